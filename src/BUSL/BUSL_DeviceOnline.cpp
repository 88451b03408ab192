// Card presence polling and identification.
#include <unistd.h>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "MIO_Log.h"
#include "MIO_Time.h"

BUSL_OnlineTiming g_online_timing;

void *GetSlotOnlineSta_Pthread(void *arg) {
  auto *device = static_cast<BUSL_DeviceManage *>(arg);
  MLOG_INFO("SUBCARD: Create thread: GetSlotOnlineSta[%d]", static_cast<int>(getpid()));
  MIO_SetThreadName("GetSlotOnlineSta");
  device->checkEn = 1;
  device->hotplugEn = 1;
  while (!device->stop_threads_.load()) MIO_Sleep_ms(100);
  return nullptr;
}

std::uint8_t GetSubcardDeviceInfor(BUSL_DeviceManage *stu, std::uint8_t /*slotId*/) {
  if (stu == nullptr) return ACK_MANAGE_RAM_ERROR;
  return ACK_MANAGE_PARAM_INVALID;
}
