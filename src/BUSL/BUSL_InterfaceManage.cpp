// The interface manager.
#include "BUSL_InterfaceManage.h"

#include <cstdio>
#include <new>

#include "MIO_Log.h"
#include "MIO_Pthread_Lock.h"
#include "nq_sigslot.h"

namespace {

void CaptureInput_Handle(gpointer /*request*/) { MLOG_INFO("FUNCTION: CaptureInput_Handle"); }

void *thread_CaptureInput(void *) {
  MIO_SetThreadName("thread_CaptureInput");
  NQThreadContext *context = nq_thread_context_new();
  nq_sigslot_listen(context, NQ_SIGNAL_CAPTURE_INPUT, CaptureInput_Handle);
  nq_sigslot_run(context);
}

}  // namespace

std::unique_ptr<BUSL_InterfaceManage> BUSL_CreateInterfaceManageStruct() {
  return std::unique_ptr<BUSL_InterfaceManage>(new (std::nothrow) BUSL_InterfaceManage());
}

void BUSL_InterfaceManage::Init(const char *data_dir) {
  std::snprintf(path, sizeof path, "%s", data_dir ? data_dir : "");
  MIO_pthread_t thread;
  if (MIO_Phread_create(&thread, nullptr, thread_CaptureInput, this, "thread_CaptureInput") == 0)
    MIO_Phread_detach(thread, "thread_CaptureInput");
}
