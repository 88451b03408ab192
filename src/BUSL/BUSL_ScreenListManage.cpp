// The screen-list manager.
#include "BUSL_ScreenListManage.h"

#include <new>

#include "MIO_Log.h"
#include "nq_sigslot.h"

namespace {

void Func_PgmCaptureHandle(gpointer /*request*/) { MLOG_INFO("FUNCTION: Func_PgmCaptureHandle"); }

void *thread_CapturePgm(void *) {
  MIO_SetThreadName("thread_CapturePgm");
  NQThreadContext *context = nq_thread_context_new();
  nq_sigslot_listen(context, NQ_SIGNAL_CAPTURE_PGM, Func_PgmCaptureHandle);
  nq_sigslot_run(context);
}

}  // namespace

std::unique_ptr<BUSL_ScreenListManage> BUSL_CreateScreenListManageStruct() {
  return std::unique_ptr<BUSL_ScreenListManage>(new (std::nothrow) BUSL_ScreenListManage());
}

void BUSL_ScreenListManage::Init() {
  MIO_pthread_lock_init(EN_LOCK_RW, &rwlock_normal, nullptr, rwlock_normal_name);
  MIO_pthread_lock_init(EN_LOCK_RW, &rwlock_MVR, nullptr, rwlock_MVR_name);
  MIO_pthread_lock_init(EN_LOCK_RW, &rwlock_AUX, nullptr, rwlock_AUX_name);
  p_Normal_ScreenHead = ZListClassCreateSimple();
  p_MVR_ScreenHead = ZListClassCreateSimple();
  p_AUX_ScreenHead = ZListClassCreateSimple();
  MIO_pthread_t thread;
  if (MIO_Phread_create(&thread, nullptr, thread_CapturePgm, this, "thread_CapturePgm") == 0)
    MIO_Phread_detach(thread, "thread_CapturePgm");
}

void BUSL_ScreenListManage::Load() {}

en_err_code BUSL_ScreenListManage::Func_CalcParamScreenLayerForSource(std::uint8_t, std::uint8_t,
                                                                      std::uint32_t,
                                                                      std::uint8_t) {
  return ACK_OK;
}

en_err_code BUSL_ScreenListManage::Func_CalcParamScreenLayerUmdForSource(std::uint8_t,
                                                                         std::uint8_t,
                                                                         std::uint32_t,
                                                                         std::uint8_t) {
  return ACK_OK;
}

int BUSL_ScreenListManage::busl_scan_all_screen_scene_noVS(std::uint8_t) { return 0; }

int BUSL_ScreenListManage::busl_scan_all_screen_for_inputbackup() { return 0; }
