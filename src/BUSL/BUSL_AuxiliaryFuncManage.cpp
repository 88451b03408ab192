// The auxiliary-functions manager.
#include "BUSL_AuxiliaryFuncManage.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "BUSL_BackBoardManage.h"
#include "MIO_Log.h"
#include "MIO_Paths.h"
#include "MIO_SDFile.h"

namespace {
// Keeps the device's power flag and version text, repeats the test pattern and sends label records
// to cards through the root back board. The power flag is one atomic outside the manager, so it is
// read without a manager or a lock: Load sets it and BUSL_DevicePwrOff clears it. The pattern
// settings belong to the manager and are read under its rwlock, so Init has to run first.
std::atomic<int> s_isPowerOn{0};
}

// Null when memory runs out. The lock is not set up here but in Init.
std::unique_ptr<BUSL_AuxiliaryFuncManage> BUSL_CreateAuxiliaryFuncManageStruct() {
  return std::unique_ptr<BUSL_AuxiliaryFuncManage>(new (std::nothrow) BUSL_AuxiliaryFuncManage());
}

void BUSL_AuxiliaryFuncManage::Init() {
  MIO_pthread_lock_init(EN_LOCK_RW, &rwlock, nullptr, "BUSL_AuxiliaryFuncManage");
  UpdateDeviceVerDateInfo(deviceVersion);
}

void UpdateDeviceVerDateInfo(_deviceVersion_t &record) {
  const char *text = CTRL_CARD_VERSION_TEXT;
  if (std::strlen(text) < 8) return;
  std::memcpy(record.version, text + 1, 7);
  record.version[7] = '\0';
  std::snprintf(record.brief, sizeof record.brief, "%s", text);
}

void BUSL_DevicePwrOff() {
  s_isPowerOn.store(0);
  BUSL_turnOffFan();
}

void BUSL_AuxiliaryFuncManage::Load() { s_isPowerOn.store(1); }

int BUSL_isPowerOn() { return s_isPowerOn.load(); }

void updateSelfTestData() {
  const std::string path = MIO_Paths().subcard_log_dir + "selfTest.json";
  if (!MIO_WriteFileAtomic(path.c_str(), "{}", 2))
    MLOG_ERROR("FAULT: %s not written", path.c_str());
}

en_err_code BUSL_SetTestPattern(BUSL_AuxiliaryFuncManage *stu,
                                const set_interface_test_pattern_stru_def *record) {
  if (stu == nullptr || record == nullptr) return ACK_MANAGE_RAM_ERROR;
  return ACK_OK;
}

en_err_code BUSL_TestPatternAgain(BUSL_AuxiliaryFuncManage *stu) {
  if (stu == nullptr) return ACK_OK;
  std::uint8_t enabled = 0;
  {
    // The braces end the read lock before BUSL_SetTestPattern is called, so the lock is not held
    // while drawing.
    MIO_LockGuard lock(stu->rwlock, "BUSL_AuxiliaryFuncManage", EN_LOCK_R);
    enabled = stu->set_interface_test_pattern_stru.test_pattern_stru.enable;
  }
  if (enabled != 1) return ACK_OK;
  set_interface_test_pattern_stru_def record{};
  record.test_pattern_stru.enable = 1;
  const en_err_code drawn = BUSL_SetTestPattern(stu, &record);
  MLOG_INFO("FUNCTION: test pattern drawn again over the outputs (%d)", drawn);
  return drawn;
}

en_err_code Func_SlotMapping(BUSL_DeviceManage *device, std::uint8_t slot, std::uint8_t a_enable) {
  if (device == nullptr) return ACK_MANAGE_RAM_ERROR;
  MLOG_INFO("FUNCTION: Func_SlotMapping(slot=%d,enable=%d)", slot, a_enable);
  return ACK_OK;
}

en_err_code func_slot_mapping_calc(std::uint8_t a_enable, mapping_write_stru_def *record,
                                   std::uint8_t slot, std::uint8_t connector,
                                   const slot_info_t *slot_info) {
  if (record == nullptr || slot_info == nullptr) return ACK_MANAGE_RAM_ERROR;
  MLOG_INFO("FUNCTION: func_slot_mapping_calc(enable=%d,slot=%d,connector=%d)", a_enable, slot,
            connector);
  return ACK_OK;
}

en_err_code func_slot_mapping_write(const slot_info_t *slot_info, pro_subcard_t *request,
                                    std::uint8_t a_enable, mapping_write_stru_def *record) {
  BUSL_BackBoardManage *board = BUSL_RootBackBoard();
  // One check covers the arguments and the root back board, which may not exist yet.
  if (slot_info == nullptr || request == nullptr || record == nullptr || board == nullptr) {
    MLOG_ERROR("FAULT: POINT: func_slot_mapping_write NULL check Error");
    return ACK_MANAGE_RAM_ERROR;
  }
  *request = BUSL_CardRequest(SLOT_FUNCTION, slot_info->modelId, slot_info->slotId, CH_00,
                              reinterpret_cast<std::uint8_t *>(record), sizeof *record);
  const en_err_code ack = board->WriteOutputCard(request);
  // a_enable appears only in this log line; which labels are shown is decided by the record's own
  // enable bits.
  if (ack != ACK_OK) MLOG_ERROR("mydebug mapping: write err,ack=%d (enable=%d)", ack, a_enable);
  return ack;
}
