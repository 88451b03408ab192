// Screen setting writers: the program/preview mix, freeze, fade to black, blender output
// channel, background colour, the outputs' image quality, test pattern and HDR, the
// no-signal writers and the input-backup rescan. The card writers log and answer 0 for
// now, without card traffic.
#include "BUSL_ScreenManage.h"

#include "MIO_Log.h"

en_err_code BUSL_ScreenManage::Func_RemoveLayer(Layer_Identi_t identi) {
  if (identi.sceneType != LAYER_IN_PGM && identi.sceneType != LAYER_IN_PVW) {
    MLOG_ERROR("FUNCTION: Func_ScreenFTB,layer_type error");
    return ACK_MANAGE_PARAM_INVALID;
  }
  if (BUSL_ScenePlayManage *scene = SceneOf(static_cast<Layer_Status_t>(identi.sceneType)))
    scene->Func_RemoveLayer(identi);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::Func_SetScreenMix(int mix, std::uint8_t needAck) {
  MLOG_INFO("FUNCTION: Func_SetScreenMix(screenId=%d,mix=%d,needAck=%d)", screenId, mix, needAck);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::Func_SetScreenFreeze() {
  MLOG_INFO("FUNCTION: Func_SetScreenPGMFreeze(screenId=%d)", screenId);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::Func_SetScreenFtb() {
  MLOG_INFO("FUNCTION: Func_SetScreenFtb(screenId=%d)", screenId);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::Func_SetScreenBlendingOutCh() {
  MLOG_INFO("FUNCTION: Func_SetScreenBlendingOutCh(screenId=%d)", screenId);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::Func_SetScreenImageQuality() {
  MLOG_INFO("FUNCTION: Func_SetScreenImageQuality(screenId=%d)", screenId);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::Func_SetScreenTestPattern() {
  MLOG_INFO("FUNCTION: Func_SetScreenTestPattern(screenId=%d)", screenId);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::Func_SetScreenHDR() {
  MLOG_INFO("FUNCTION: Func_SetScreenHDR(screenId=%d)", screenId);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::Func_SetScreenBackgroundColor() {
  MLOG_INFO("FUNCTION: Func_SetScreenBackgroundColor(screenId=%d,screenType=%d)", screenId,
            screen_Type);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::func_set_screen_noVS(std::uint8_t scene, std::uint8_t enable) {
  MLOG_INFO("FUNCTION: func_set_screen_noVS(screenId=%d,scene=%d,enable=%d)", screenId, scene,
            enable);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::func_scan_screen_scene_noVS(std::uint8_t) { return ACK_OK; }

en_err_code BUSL_ScreenManage::func_update_screen_take_tbar_noVS() { return ACK_OK; }

en_err_code BUSL_ScreenManage::func_scan_screen_inputbackup() { return ACK_OK; }
