// Card interface objects and the connect status of output connectors.
#include "BUSL_DeviceManage.h"
#include "BUSL_InterfaceManage.h"
#include "MIO_Log.h"

en_err_code BUSL_DeviceManage::CreateSlotInterfaces(std::uint8_t slotID, std::uint8_t load_en) {
  return _CreateSlotInterfaces(this, slotID, load_en);
}

en_err_code BUSL_DeviceManage::DeleteSlotInterfaces(std::uint8_t slotID, std::uint8_t resetEn,
                                                    std::uint8_t rm_en) {
  return _DeleteSlotInterfaces(this, slotID, resetEn, rm_en);
}

en_err_code _CreateSlotInterfaces(BUSL_DeviceManage *, std::uint8_t, std::uint8_t) { return ACK_OK; }
en_err_code _CreateOneInterfaces(BUSL_DeviceManage *, std::uint8_t, std::uint8_t, std::uint8_t) {
  return ACK_OK;
}
en_err_code _DeleteSlotInterfaces(BUSL_DeviceManage *, std::uint8_t, std::uint8_t, std::uint8_t) {
  return ACK_OK;
}
en_err_code _DeleteOneInterface(BUSL_DeviceManage *, std::uint8_t, std::uint8_t, std::uint8_t,
                                std::uint8_t) {
  return ACK_OK;
}
en_err_code _UpdateInterfaceConnectStatus(BUSL_DeviceManage *, std::uint8_t) { return ACK_OK; }

en_err_code BUSL_DeviceManage::BUSL_InterfaceUsedAnalysis(int *interfaceUsedTable,
                                                          int array_size) {
  if (interfaceUsedTable == nullptr) {
    MLOG_ERROR("FAULT: POINT: interfaceUsedTable is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  if (array_size != SLOT_NUM * 4) {
    MLOG_ERROR("FAULT: array_size(%d) error", array_size);
    return ACK_MANAGE_PARAM_INVALID;
  }
  // No screens use connectors yet.
  for (int i = 0; i < array_size; ++i) interfaceUsedTable[i] = 0;
  return ACK_OK;
}
