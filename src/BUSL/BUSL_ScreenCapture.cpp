// Program-output capture of a normal screen into a file: the "capture_Pgm" slot, the
// process's status record and its reading. The capture itself is not built: it logs and
// answers without card traffic.
#include "BUSL_ScreenListManage.h"
#include "BUSL_ScreenManage.h"
#include "MIO_Log.h"

CapturePgm_ProcessStatus g_CapturePgm_ProcessStatus{};
MIO_pthread_mutex_t g_CapturePgm_ProcessStatus_lock = PTHREAD_MUTEX_INITIALIZER;

en_err_code BUSL_ScreenManage::Func_PgmCpatureFileProt(PgmCaptureFileInfo_t request) {
  MLOG_INFO("SCREEN: PATH=%s,FileName=%s,screenId=%d,Zoomratio=%d",
            request.path != nullptr ? request.path : "",
            request.fileName != nullptr ? request.fileName : "", request.screenId,
            request.Zoomratio);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::Func_GetPgmCaptureInfo(CapturePgm_ProcessStatus *status) {
  if (status == nullptr) return ACK_MANAGE_RAM_ERROR;
  *status = CapturePgm_WithStatus([](CapturePgm_ProcessStatus &record) {
    // A capture just asked for reads as running.
    if (record.PGMCapture_rate == 0 && record.PGMCapture_status == STATUS_PGMCAPTURE_SUCCESS)
      record.PGMCapture_status = STATUS_PGMCAPTURE_ING;
    return record;
  });
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::FUNC_PgmCaptureEnable(std::uint8_t enable_status) {
  MLOG_INFO("FUNCTION: FUNC_PgmCaptureEnable(enable=%d)", enable_status);
  return ACK_OK;
}

void BUSL_ScreenListManage::Func_PgmCaptureHandle(void *request) {
  if (request == nullptr) return;
  const PgmCaptureFileInfo_t copy = *static_cast<const PgmCaptureFileInfo_t *>(request);
  MLOG_INFO("Func_PgmCaptureHandle:screenId=%d,screenType=%d", copy.screenId, copy.screenType);
  BUSL_ScreenManage *screen =
      copy.stu != nullptr ? copy.stu->Func_SearchScreen(copy.screenId, copy.screenType) : nullptr;
  if (screen == nullptr) {
    CapturePgm_WithStatus([](CapturePgm_ProcessStatus &record) {
      record.PGMCapture_status = STATUS_PGMCAPTURE_FAIL;
    });
    return;
  }
  screen->Func_PgmCpatureFileProt(copy);
}

en_err_code BUSL_ScreenListManage::Func_GetPgmCaptureInfo(CapturePgm_ProcessStatus *status,
                                                          std::uint8_t screenId,
                                                          std::uint8_t screenType) {
  BUSL_ScreenManage *screen = Func_SearchScreen(screenId, screenType);
  if (screen == nullptr) {
    CapturePgm_WithStatus([](CapturePgm_ProcessStatus &record) {
      record.PGMCapture_status = STATUS_PGMCAPTURE_FAIL;
    });
    return ACK_MANAGE_RAM_ERROR;
  }
  return screen->Func_GetPgmCaptureInfo(status);
}
