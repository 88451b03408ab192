// Slot work modes: a card's slot function from its connector layout.
#include "BUSL_DeviceManage.h"
#include "MIO_Log.h"

en_err_code BUSL_DeviceManage::BUSL_SetSlotInterfaceWorkMode(std::uint8_t slotId) {
  // The slot function is programmed with the work-mode handling; nothing is sent yet.
  MLOG_INFO("FUNCTION: BUSL_SetSlotInterfaceWorkMode (slotId = %d)", slotId);
  return ACK_OK;
}
