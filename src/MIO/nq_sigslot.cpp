// The named-signal bus over GLib queues and hash tables.
#include "nq_sigslot.h"

#include "MIO_Log.h"

// GLib is not built with ThreadSanitizer, so the order its locks and queues give is told to
// it here: a source made (and its name stored) before a lookup, what a listener registers
// before an emit, and what an emitter writes before a message is handled, come before.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#define NQ_TSAN_ACQUIRE(p) __tsan_acquire(p)
#define NQ_TSAN_RELEASE(p) __tsan_release(p)
#else
#define NQ_TSAN_ACQUIRE(p) ((void)(p))
#define NQ_TSAN_RELEASE(p) ((void)(p))
#endif

struct NQThreadContext {
  GAsyncQueue *asyncQueue;
};

namespace {

struct NQSigSlotContext {
  NQThreadContext *threadContext;
  NQSigSlotCallback callback;
};

struct NQSigSource {
  GList *sigslotContextList;  // NQSigSlotContext, in registration order
  GRWLock lock;
};

struct NQSigSlotMessage {
  gchar *sigName;
  gpointer userData;
  GDestroyNotify destroy;
  int refCount;
  GMutex refCountMutex;
};

// Name -> source. Sources are never removed, so a pointer taken under the table's lock
// stays valid; the lock only guards lookups and insertions, which start-up threads make
// while the link may already emit.
GHashTable *g_signal_table = nullptr;
GMutex g_table_lock;

NQSigSource *FindSource(const char *name, bool create) {
  g_mutex_lock(&g_table_lock);
  NQ_TSAN_ACQUIRE(&g_table_lock);
  if (g_signal_table == nullptr)
    g_signal_table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr);
  auto *source = static_cast<NQSigSource *>(g_hash_table_lookup(g_signal_table, name));
  if (source == nullptr && create) {
    source = g_new0(NQSigSource, 1);
    g_rw_lock_init(&source->lock);
    g_hash_table_insert(g_signal_table, g_strdup(name), source);
  }
  NQ_TSAN_RELEASE(&g_table_lock);
  g_mutex_unlock(&g_table_lock);
  return source;
}

void DropReference(NQSigSlotMessage *message) {
  g_mutex_lock(&message->refCountMutex);
  const bool last = --message->refCount == 0;
  g_mutex_unlock(&message->refCountMutex);
  if (!last) return;
  g_free(message->sigName);
  if (message->destroy != nullptr) message->destroy(message->userData);
  g_mutex_clear(&message->refCountMutex);
  g_free(message);
}

void Dispatch(NQThreadContext *context, NQSigSlotMessage *message) {
  NQ_TSAN_ACQUIRE(message);
  NQSigSource *source = FindSource(message->sigName, false);
  if (source == nullptr) return;  // cannot happen: the message came from this source
  g_rw_lock_reader_lock(&source->lock);
  NQ_TSAN_ACQUIRE(source);
  for (GList *l = source->sigslotContextList; l != nullptr; l = l->next) {
    auto *slot = static_cast<NQSigSlotContext *>(l->data);
    if (slot->threadContext != context || slot->callback == nullptr) continue;
    slot->callback(message->userData);
    DropReference(message);
  }
  g_rw_lock_reader_unlock(&source->lock);
}

}  // namespace

void nq_sigslot_init() { FindSource("", false); }

NQThreadContext *nq_thread_context_new() {
  auto *context = g_new0(NQThreadContext, 1);
  context->asyncQueue = g_async_queue_new();
  return context;
}

void nq_sigslot_listen(NQThreadContext *context, const char *sig_name,
                       NQSigSlotCallback callback) {
  if (context == nullptr || sig_name == nullptr) return;
  NQSigSource *source = FindSource(sig_name, true);
  g_rw_lock_writer_lock(&source->lock);
  NQ_TSAN_ACQUIRE(source);
  bool known = false;
  for (GList *l = source->sigslotContextList; l != nullptr; l = l->next)
    known = known || static_cast<NQSigSlotContext *>(l->data)->threadContext == context;
  if (!known) {
    auto *slot = g_new0(NQSigSlotContext, 1);
    slot->threadContext = context;
    slot->callback = callback;
    source->sigslotContextList = g_list_append(source->sigslotContextList, slot);
  }
  NQ_TSAN_RELEASE(source);
  g_rw_lock_writer_unlock(&source->lock);
  if (known) MLOG_ERROR("ERROR: %s is already listened to by this thread", sig_name);
}

void nq_sigslot_emit(const char *sig_name, gpointer user_data, GDestroyNotify destroy) {
  NQSigSource *source = sig_name ? FindSource(sig_name, false) : nullptr;
  if (source == nullptr) {
    if (destroy != nullptr) destroy(user_data);
    return;
  }
  g_rw_lock_reader_lock(&source->lock);
  NQ_TSAN_ACQUIRE(source);
  const guint n = g_list_length(source->sigslotContextList);
  if (n == 0) {
    g_rw_lock_reader_unlock(&source->lock);
    if (destroy != nullptr) destroy(user_data);
    return;
  }
  auto *message = g_new0(NQSigSlotMessage, 1);
  message->sigName = g_strdup(sig_name);
  message->userData = user_data;
  message->destroy = destroy;
  message->refCount = static_cast<int>(n);
  g_mutex_init(&message->refCountMutex);
  NQ_TSAN_RELEASE(message);
  for (GList *l = source->sigslotContextList; l != nullptr; l = l->next)
    g_async_queue_push(static_cast<NQSigSlotContext *>(l->data)->threadContext->asyncQueue,
                       message);
  g_rw_lock_reader_unlock(&source->lock);
}

bool nq_sigslot_dispatch_one(NQThreadContext *context, guint64 timeout_us) {
  if (context == nullptr) return false;
  auto *message =
      static_cast<NQSigSlotMessage *>(g_async_queue_timeout_pop(context->asyncQueue, timeout_us));
  if (message == nullptr) return false;
  Dispatch(context, message);
  return true;
}

void nq_sigslot_run(NQThreadContext *context) {
  for (;;) {
    auto *message = static_cast<NQSigSlotMessage *>(g_async_queue_pop(context->asyncQueue));
    Dispatch(context, message);
  }
}

void ulog_hex_enbale(int /*on*/) {}

bool ulog_get_hex_enbale() { return false; }
