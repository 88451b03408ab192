// The device manager: device-wide settings, the slot records, the back-board manager
// through which every card request travels, and the device's worker threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "BUSL_BackBoardManage.h"
#include "Chassis.h"
#include "MIO_Pthread_Lock.h"

class BUSL_DeviceManage {
 public:
  // The data directory given to Init ("./data/Device/").
  char path[256] = {};
  // Card polling's switches: hot-plug handling, may act, is handling a change. The root
  // object pauses polling by clearing checkEn and waiting for checking to fall.
  std::atomic<std::uint8_t> hotplugEn{0};
  std::atomic<std::uint8_t> checkEn{0};
  std::atomic<std::uint8_t> checking{0};
  // Input-backup hold-off countdown in seconds; changed under "inputbackup", read without.
  std::atomic<std::uint32_t> inputbackup_timer{0};
  MIO_pthread_rwlock_t rwlock{};
  char rwlock_name[50] = "BUSL_DeviceManage";
  MIO_pthread_rwlock_t rwlock_inputbackup_timer{};
  char rwlock_inputbackup_timer_name[50] = "inputbackup";
  // Card protocol family per slot: 0 DF, any other value Q.
  std::atomic<std::uint8_t> protocol_version[SLOT_NUM] = {};
  std::unique_ptr<BUSL_BackBoardManage> BackBoardData;
  MIO_pthread_t thread_subCardLog{};

  void Init(const char *data_dir);
  void Load();

  // Input backup (the relation of inputs that stand in for each other).
  bool func_inputbackup_refresh_info();
  int func_send_device_interfaceRelation();
  void func_inputbackup_timer_reset();
  static std::uint32_t func_inputbackup_timer_get();
  // The one-second tick of the countdown, from the main loop.
  static void func_inputbackup_timer();
};

std::unique_ptr<BUSL_DeviceManage> BUSL_CreateDeviceManageStruct();

// A slot's card family (through the root object): Q when its protocol_version entry is
// not 0, DF otherwise and for slots outside the chassis.
en_card_sys_version func_check_card_sys_version(std::uint8_t slotid);
// Records the family a card showed (0 DF, 1 Q); ids outside the chassis are ignored.
void BUSL_SetCardProtocolVersion(std::uint8_t slotid, std::uint8_t version);
