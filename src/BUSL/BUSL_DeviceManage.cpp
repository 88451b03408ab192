// The device manager.
#include "BUSL_DeviceManage.h"

#include <cstdio>
#include <new>

#include "BUSL_BoxManage.h"
#include "MIO_ErrCode.h"
#include "MIO_Log.h"

namespace {
constexpr std::uint32_t kInputBackupHoldOff_s = 15;
}

std::unique_ptr<BUSL_DeviceManage> BUSL_CreateDeviceManageStruct() {
  return std::unique_ptr<BUSL_DeviceManage>(new (std::nothrow) BUSL_DeviceManage());
}

void BUSL_DeviceManage::Init(const char *data_dir) {
  std::snprintf(path, sizeof path, "%s", data_dir ? data_dir : "");
  MIO_pthread_lock_init(EN_LOCK_RW, &rwlock, nullptr, rwlock_name);
  MIO_pthread_lock_init(EN_LOCK_RW, &rwlock_inputbackup_timer, nullptr,
                        rwlock_inputbackup_timer_name);
  BackBoardData = BUS_BackBoardManageCreate();
  if (BackBoardData == nullptr) {
    MLOG_FATAL("FAULT: BUSL_BackBoardManage is NULL");
    return;
  }
  BackBoardData->Init();
  func_inputbackup_timer_reset();
}

void BUSL_DeviceManage::Load() {}

bool BUSL_DeviceManage::func_inputbackup_refresh_info() { return true; }

int BUSL_DeviceManage::func_send_device_interfaceRelation() { return ACK_OK; }

void BUSL_DeviceManage::func_inputbackup_timer_reset() {
  MIO_LockGuard lock(rwlock_inputbackup_timer, rwlock_inputbackup_timer_name, EN_LOCK_W);
  inputbackup_timer = kInputBackupHoldOff_s;
}

std::uint32_t BUSL_DeviceManage::func_inputbackup_timer_get() {
  BUSL_DeviceManage *device = gpBoxManage ? gpBoxManage->DeviceManage.get() : nullptr;
  return device ? device->inputbackup_timer.load() : 0;
}

void BUSL_DeviceManage::func_inputbackup_timer() {
  BUSL_DeviceManage *device = gpBoxManage ? gpBoxManage->DeviceManage.get() : nullptr;
  if (device == nullptr || device->inputbackup_timer == 0) return;
  bool expired;
  {
    MIO_LockGuard lock(device->rwlock_inputbackup_timer, device->rwlock_inputbackup_timer_name,
                       EN_LOCK_W);
    if (device->inputbackup_timer > 0) --device->inputbackup_timer;
    expired = device->inputbackup_timer == 0;
  }
  if (expired) MLOG_INFO("inputbackup: timer become 0. refresh inputbackup and noVS");
}

en_card_sys_version func_check_card_sys_version(std::uint8_t slotid) {
  BUSL_DeviceManage *device = gpBoxManage ? gpBoxManage->DeviceManage.get() : nullptr;
  if (device == nullptr || slotid >= SLOT_NUM) return EN_CARD_VERSION_DF;
  return device->protocol_version[slotid] != 0 ? EN_CARD_VERSION_Q : EN_CARD_VERSION_DF;
}

void BUSL_SetCardProtocolVersion(std::uint8_t slotid, std::uint8_t version) {
  BUSL_DeviceManage *device = gpBoxManage ? gpBoxManage->DeviceManage.get() : nullptr;
  if (device != nullptr && slotid < SLOT_NUM) device->protocol_version[slotid] = version;
}
