// The upgrade manager: firmware upgrade of the cards and the back-board microcontroller.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "MIO_Pthread_Lock.h"
#include "ZListClass.h"

enum : std::uint8_t { NO_UPGRADE = 0, UPGRADEING = 1, UPGRADE_END = 2, UPGRADE_FAILED = 3 };

// The client that started the running upgrade.
struct _ctrlClient_t {
  std::uint8_t IpAddr[4];  // reversed, as the client records keep it
  std::uint16_t IpSrcPort;
};

class BUSL_UpgradeManage {
 public:
  // NO_UPGRADE, UPGRADEING, UPGRADE_END or UPGRADE_FAILED.
  std::atomic<std::uint8_t> sta{NO_UPGRADE};
  // 1 once the writing of card firmware has started.
  std::atomic<std::uint8_t> subcard_start_flag{0};
  _ctrlClient_t ctrlClient{};
  ZListClass *cfgList = nullptr;
  MIO_pthread_mutex_t mutex{};

  void Init();
};

std::unique_ptr<BUSL_UpgradeManage> BUSL_CreateUpgradeManageStruct();

// Reprograms the back-board microcontroller from the stored copy of its firmware: 0 when
// it was sent, 1 otherwise.
int Update_back_mcu();
