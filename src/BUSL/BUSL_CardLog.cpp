// A card's clock, and reading its log through the card's log window.
#include "BUSL_DeviceManage.h"
#include "MIO_Log.h"

en_err_code BUSL_DeviceManage::BUSL_SetSubCardDate(slot_info_t) { return ACK_OK; }
en_err_code BUSL_DeviceManage::BUSL_GetSlotLogSize(slot_info_t, std::uint32_t *) { return ACK_OK; }
en_err_code BUSL_DeviceManage::BUSL_SetSlotLogOffset(slot_info_t, std::uint32_t) { return ACK_OK; }
en_err_code BUSL_DeviceManage::BUSL_GetSlotLogData(slot_info_t, std::uint32_t) { return ACK_OK; }
void cardlog(std::uint8_t, char **) {}
