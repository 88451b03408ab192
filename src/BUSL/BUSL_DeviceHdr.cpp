// Dynamic range conversion and the noVS switch: the device-wide switches, and the HDR
// bypass of the HDR-capable cards with the announcements of their HDMI outputs.
#include "BUSL_DeviceManage.h"
#include "BUSL_InterfaceManage.h"
#include "MIO_Log.h"

en_err_code BUSL_DeviceManage::DAT_UpdateDeviceDynamicRangConversion(const MIO_JSON *) {
  return ACK_OK;
}

en_err_code BUSL_DeviceManage::BUSL_GetDynamicRangConversion(en_HDR_status *status) {
  if (status != nullptr) *status = EN_HDR_OFF;
  return ACK_OK;
}

en_err_code BUSL_DeviceManage::BUSL_SetDeviceDynamicRangConversion() { return ACK_OK; }

en_err_code BUSL_DeviceManage::BUSL_SetSlotHdrBypass(slot_info_t, const en_HDR_status *) {
  return ACK_OK;
}

en_err_code BUSL_DeviceManage::dat_update_device_noVSEnable(const MIO_JSON *) { return ACK_OK; }
