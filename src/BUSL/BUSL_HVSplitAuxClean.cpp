// The AUX screens' frame memory clean after a switch. Until the AUX-card layer pipeline
// is built the memory is left as it is: the screen is only checked.
#include "BUSL_HVSplitCalcParm.h"
#include "BUSL_ScreenManage.h"
#include "MIO_Log.h"

en_err_code AuxFreezeDdrClean(BUSL_ScreenManage *pScreen, _en_Layer_Status_t) {
  if (pScreen == nullptr || pScreen->screen_Type != AuxScreenType ||
      pScreen->BUSL_isMVRAuxScreen()) {
    MLOG_ERROR("FAULT: AuxFreezeDdrClean: no AUX screen of the AUX card");
    return ACK_MANAGE_RAM_ERROR;
  }
  MLOG_INFO("FUNCTION: AuxFreezeDdrClean (screen %d)", pScreen->screenId);
  return ACK_OK;
}
