// Slot work modes and interface copy modes: a client's connector layout, a card's slot
// function from its layout, and the copy connectors of output cards made equal to their
// sources; the device-wide interface test pattern.
#include "BUSL_AuxiliaryFuncManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_InterfaceManage.h"
#include "MIO_Log.h"

en_err_code BUSL_DeviceManage::DAT_UpdateDeviceSlotInterfaceWorkMode(std::uint8_t,
                                                                     const MIO_JSON *) {
  return ACK_OK;
}

en_err_code BUSL_DeviceManage::BUSL_SetSlotInterfaceWorkMode(std::uint8_t slotId) {
  MLOG_INFO("FUNCTION: BUSL_SetSlotInterfaceWorkMode (slotId = %d)", slotId);
  return ACK_OK;
}

en_err_code BUSL_DeviceManage::BUSL_SetSlotInterfaceCopyMode(std::uint8_t, std::uint8_t) {
  return ACK_OK;
}

en_err_code BUSL_DeviceManage::BUSL_GetSubcardInterfaceMode(std::uint8_t,
                                                            Subcard_Interface_Mode_t *) {
  return ACK_OK;
}

en_err_code BUSL_DeviceManage::DAT_UpdateDeviceTestPattern(const MIO_JSON *) { return ACK_OK; }

en_err_code func_update_copy_interface_timing(std::uint8_t, std::uint8_t, std::uint8_t) {
  return ACK_OK;
}
en_err_code BUSL_InterfaceHdcpCopy(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t,
                                   std::uint8_t, std::uint8_t) {
  return ACK_OK;
}
en_err_code BUSL_InterfaceTestpatternCopy(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t,
                                          std::uint8_t, std::uint8_t) {
  return ACK_OK;
}
en_err_code BUSL_InterfaceImageQualityCopy(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t,
                                           std::uint8_t, std::uint8_t) {
  return ACK_OK;
}
en_err_code BUSL_InterfaceColorParaCopy(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t,
                                        std::uint8_t, std::uint8_t) {
  return ACK_OK;
}
en_err_code busl_interface_hdr_copy(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t,
                                    std::uint8_t, std::uint8_t) {
  return ACK_OK;
}
en_err_code func_copy_set_hdr_subcard_ic(BUSL_InterfaceManage *, std::uint8_t, std::uint8_t,
                                         std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t) {
  return ACK_OK;
}
en_err_code Func_UpdataFPGATiming(const slot_info_t *, std::uint8_t) { return ACK_OK; }
en_err_code Func_UpdataFPGATiming_Check(const slot_info_t *, std::uint8_t, std::uint8_t) {
  return ACK_OK;
}
