// Screen setting updates: the enable (outputs and mosaic), general, colour, selection,
// HDR and no-signal sections, the scaler freeze, the layer queries, the clearing of a
// screen at deletion and its HDCP state. Each logs and answers 0 for now, without card
// traffic.
#include "BUSL_ScreenManage.h"

#include "MIO_Log.h"

en_err_code BUSL_ScreenManage::DAT_UpdateScreenEnable(MIO_JSON *) {
  MLOG_INFO("FUNCTION: DAT_UpdateScreenEnable(screenId=%d,screenType=%d)", screenId, screen_Type);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::DAT_UpdateScreenGeneral(const MIO_JSON *) {
  MLOG_INFO("FUNCTION: DAT_UpdateScreenGeneral(screenId=%d)", screenId);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::DAT_UpdateScreenBackgroundColor(const MIO_JSON *) {
  MLOG_INFO("FUNCTION: DAT_UpdateScreenBackgroundColor(screenId=%d)", screenId);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::DAT_UpdateScreenSelected(std::uint8_t selected) {
  MLOG_INFO("FUNCTION: DAT_UpdateScreenSelected(screenId=%d,selected=%d)", screenId, selected);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::DAT_UpdateScreenHDR(const MIO_JSON *) {
  MLOG_INFO("FUNCTION: DAT_UpdateScreenHDR(screenId=%d)", screenId);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::dat_update_screen_noVS(const MIO_JSON *) {
  MLOG_INFO("FUNCTION: dat_update_screen_noVS(screenId=%d)", screenId);
  return ACK_OK;
}

void BUSL_ScreenManage::BUSL_GetLayerFullDetailInScreen(std::uint8_t sceneMask,
                                                        std::uint8_t layerId, MIO_JSON *) {
  MLOG_INFO("FUNCTION: BUSL_GetLayerFullDetailInScreen(screenId=%d,scene=%d,layerId=%d)", screenId,
            sceneMask, layerId);
}

en_err_code BUSL_ScreenManage::BUSL_FreezeLayerScalerAndNoUsedScaler(std::uint8_t layerId,
                                                                     std::uint8_t scene,
                                                                     std::uint8_t freeze) {
  MLOG_INFO(
      "FUNCTION: BUSL_FreezeLayerScalerAndNoUsedScaler(screenId=%d,layerId=%d,scene=%d,"
      "freeze=%d)",
      screenId, layerId, scene, freeze);
  return ACK_OK;
}

int BUSL_ScreenManage::BUSL_GetSelectLayerNum(Layer_Status_t scene) {
  MLOG_INFO("FUNCTION: BUSL_GetSelectLayerNum(screenId=%d,scene=%d)", screenId, scene);
  return 0;
}

en_err_code BUSL_ScreenManage::Func_DisposeScreen() {
  MLOG_INFO("FUNCTION: Func_DisposeScreen(screenId=%d,screenType=%d)", screenId, screen_Type);
  return ACK_OK;
}

// The outputs' HDCP patterns are not driven yet; the screen is only logged.
en_err_code BUSL_ScreenManage::Func_UpdateScreenHdcpState() {
  MLOG_INFO("FUNCTION: Func_UpdateScreenHdcpState(screenId=%d,screenType=%d)", screenId,
            screen_Type);
  return ACK_OK;
}

en_err_code Func_UpdateInterfaceScreenHdcpState(std::uint8_t slotId, std::uint8_t connectorId,
                                                std::uint8_t splitId) {
  MLOG_INFO("FUNCTION: Func_UpdateInterfaceScreenHdcpState(%d,%d,%d)", slotId, connectorId,
            splitId);
  return ACK_OK;
}

BUSL_ScreenManage *Func_GetScreenByInterFace(std::uint8_t slotId, std::uint8_t connectorId) {
  MLOG_INFO("FUNCTION: Func_GetScreenByInterFace(%d,%d)", slotId, connectorId);
  return nullptr;
}

bool Func_GetScreenLayerSrcHDCPState(BUSL_ScreenManage *, std::uint8_t scene, hdcp_info_t *) {
  MLOG_INFO("FUNCTION: Func_GetScreenLayerSrcHDCPState(scene=%d)", scene);
  return false;
}
