// The multiviewer output card: its enable and background colour. Logs and answers 0 for
// now, without card traffic.
#include "BUSL_ScreenManage.h"

#include "MIO_Log.h"

en_err_code MVR_SetEnable(BUSL_ScreenManage *screen, std::uint8_t flag) {
  MLOG_INFO("FUNCTION: MVR_SetEnable(screenId=%d,flag=%d)",
            screen != nullptr ? screen->screenId : 255, flag);
  return ACK_OK;
}

en_err_code func_SetMVRBgColor(std::uint8_t group, std::uint32_t color) {
  MLOG_INFO("FUNCTION: func_SetMVRBgColor(group=%d,color=0x%06x)", group, color);
  return ACK_OK;
}
