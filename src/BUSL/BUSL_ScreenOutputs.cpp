// A screen's outputs: their records, the split into card strips, crop and edge blending
// per strip, the reference output's timing and colour, mosaic changes, the AUX timing sync
// and the queries on the output list.
#include "BUSL_ScreenManage.h"

#include "MIO_Log.h"

en_err_code _GetOutputInfoInScreen(BUSL_ScreenManage *, std::uint8_t index) {
  MLOG_INFO("FUNCTION: _GetOutputInfoInScreen(index=%d)", index);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::BUSL_ForeachInterfaceSubChannel(std::uint32_t interfaceId,
                                                               std::uint8_t index, void *, void *,
                                                               InterfaceSubChannelProcessor) {
  MLOG_INFO("FUNCTION: BUSL_ForeachInterfaceSubChannel(interfaceId=0x%x,index=%d)", interfaceId,
            index);
  return ACK_OK;
}

en_err_code _SetInterfaceCropInScreen(BUSL_ScreenManage *, output_info_t output,
                                      output_channel_info_t, void *, void *) {
  MLOG_INFO("FUNCTION: _SetInterfaceCropInScreen(interfaceId=0x%x)", output.interfaceId);
  return ACK_OK;
}

en_err_code _SetInterfaceFeatherInScreen(BUSL_ScreenManage *, output_info_t output,
                                         output_channel_info_t, void *, void *) {
  MLOG_INFO("FUNCTION: _SetInterfaceFeatherInScreen(interfaceId=0x%x)", output.interfaceId);
  return ACK_OK;
}

void _EDGE_blending_function(int width, double *) {
  MLOG_INFO("FUNCTION: _EDGE_blending_function(width=%d)", width);
}

en_err_code _CalcFeatherGammaMap(std::uint8_t side, output_info_t, std::uint16_t *) {
  MLOG_INFO("FUNCTION: _CalcFeatherGammaMap(side=%d)", side);
  return ACK_OK;
}

en_err_code _CheckOutputsParaInScreen(BUSL_ScreenManage *) {
  MLOG_INFO("FUNCTION: _CheckOutputsParaInScreen");
  return ACK_OK;
}

en_err_code _JsonTimingToStruct(const MIO_JSON *, video_timing_t *) {
  MLOG_INFO("FUNCTION: _mosaicTimingDataToStruct");
  return ACK_OK;
}

en_err_code _CheckMosaicOutputsChange(BUSL_ScreenManage *, std::uint8_t oldNum,
                                      const std::uint32_t *, const output_info_t *,
                                      outputs_change_Symbol_t *) {
  MLOG_INFO("FUNCTION: _CheckMosaicOutputsChange(oldNum=%d)", oldNum);
  return ACK_OK;
}

en_err_code _SyncAuxScreenTiming(BUSL_ScreenManage *) {
  MLOG_INFO("FUNCTION: _SyncAuxScreenTiming");
  return ACK_OK;
}

en_err_code _WriteSubcardInScreen(BUSL_ScreenManage *, en_func_module func, std::uint16_t len,
                                  std::uint8_t *, std::uint8_t) {
  MLOG_INFO("FUNCTION: _WriteSubcardInScreen(func=%d,len=%d)", func, len);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::Func_getScreenCrossSlot(std::uint8_t *count, std::uint8_t *) {
  MLOG_INFO("FUNCTION: Func_ScreenCrossSlotCacl");
  if (count != nullptr) *count = 0;
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::Func_GetOutInterfaceInfo(std::uint32_t interfaceId, slot_info_t *) {
  MLOG_INFO("FUNCTION: Func_GetOutInterfaceInfo(interfaceId=0x%x)", interfaceId);
  return ACK_OK;
}

bool BUSL_ScreenManage::BUSL_isMVRAuxScreen() const {
  MLOG_INFO("FUNCTION: BUSL_isMVRAuxScreen");
  return false;
}
