// The named-signal bus: a thread that notices an event emits a signal with a datum, and
// every thread listening for that name handles it on its own queue. Emitters never wait.
#pragma once

#include <glib.h>

using NQSigSlotCallback = void (*)(gpointer user_data);

struct NQThreadContext;

// Signal names of the system.
inline constexpr const char *NQ_SIGNAL_CAPTURE_INPUT = "capture_Input";
inline constexpr const char *NQ_SIGNAL_CAPTURE_PGM = "capture_Pgm";
inline constexpr const char *NQ_SIGNAL_LOG_EXPORT = "log_Export";
inline constexpr const char *NQ_SIGNAL_AUX_ERR = "aux-err";

// Creates the signal-name table; once, before any manager exists (later calls do nothing).
void nq_sigslot_init();
// A listener context: one queue, read by one thread.
NQThreadContext *nq_thread_context_new();
// Registers the context for the name. A second registration of the same context for the
// same name is refused (each message would otherwise be handled twice).
void nq_sigslot_listen(NQThreadContext *context, const char *sig_name, NQSigSlotCallback callback);
// Queues the datum for every registration of the name; with none it is released at once
// (when a release routine is given) and not kept for a later listener.
void nq_sigslot_emit(const char *sig_name, gpointer user_data, GDestroyNotify destroy);
// Handles the context's messages for ever.
[[noreturn]] void nq_sigslot_run(NQThreadContext *context);
// Handles at most one message, waiting up to `timeout_us` for it; true when one was handled.
bool nq_sigslot_dispatch_one(NQThreadContext *context, guint64 timeout_us);

void ulog_hex_enbale(int on);
bool ulog_get_hex_enbale();
