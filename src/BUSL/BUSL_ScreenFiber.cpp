// Fibre outputs of dual-link and 4K screens: the parameter and mode blocks of the fibre
// cards, and the card sub-channel numbering of an output. The senders log and answer 0 for
// now, without card traffic.
#include "BUSL_ScreenManage.h"

#include "MIO_Log.h"

en_err_code BUSL_ScreenManage::Func_SetScreenFiberOptParam() {
  MLOG_INFO("FUNCTION: Func_SetScreenFiberOptParam(screenId=%d)", screenId);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::Func_SetScreenFiberOptModeParam() {
  MLOG_INFO("FUNCTION: Func_SetScreenFiberOptModeParam(screenId=%d)", screenId);
  return ACK_OK;
}

std::uint32_t getSubCardSplitIndex(BUSL_ScreenManage *screen, std::uint8_t splitNum,
                                   std::uint32_t index, std::uint8_t splitId,
                                   Subcard_Interface_Mode_t) {
  MLOG_INFO("FUNCTION: getSubCardSplitIndex(splitNum=%d,index=%u,splitId=%d)", splitNum, index,
            splitId);
  return screen == nullptr ? 255 : 0;
}
