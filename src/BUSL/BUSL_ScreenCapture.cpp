// Program-output capture of a normal screen into a file. Logs and answers for now; no
// capture runs.
#include "BUSL_ScreenManage.h"

#include "MIO_Log.h"

en_err_code BUSL_ScreenManage::Func_PgmCpatureFileProt(PgmCaptureFileInfo_t request) {
  MLOG_INFO("SCREEN: PATH=%s,FileName=%s,screenId=%d,Zoomratio=%d",
            request.path != nullptr ? request.path : "",
            request.fileName != nullptr ? request.fileName : "", request.screenId,
            request.Zoomratio);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::Func_GetPgmCaptureInfo(CapturePgm_ProcessStatus *status) {
  if (status == nullptr) return ACK_MANAGE_RAM_ERROR;
  MLOG_INFO("FUNCTION: Func_GetPgmCaptureInfo(screenId=%d)", screenId);
  *status = CapturePgm_ProcessStatus{};
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::FUNC_PgmCaptureEnable(std::uint8_t enable_status) {
  MLOG_INFO("FUNCTION: FUNC_PgmCaptureEnable(enable=%d)", enable_status);
  return ACK_OK;
}
