// The root object: the root lock, the wait for the cards, the device-wide flags and one
// pointer to every top-level manager. Init creates and starts the managers in a fixed
// order; a manager may rely on every manager started before it.
#pragma once

#include <semaphore.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "BUSL_AuxiliaryFuncManage.h"
#include "BUSL_CrossManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_FileManage.h"
#include "BUSL_InterfaceManage.h"
#include "BUSL_LcdManage.h"
#include "BUSL_PresetManage.h"
#include "BUSL_ProjectManage.h"
#include "BUSL_ProtocolManage.h"
#include "BUSL_ScalerManage.h"
#include "BUSL_ScreenListManage.h"
#include "BUSL_Types.h"
#include "BUSL_UpgradeManage.h"
#include "Chassis.h"
#include "MIO_Pthread_Lock.h"
#include "MIO_cdcm6208.h"
#include "ZListClass.h"
#include "busl_ddr_manage.h"

inline constexpr const char *ROOT_LOCK_NAME = "rwlock_onaux_tcp";

class BUSL_BoxManage {
 public:
  // Taken shared by every client write and by the screen load at start, exclusively by
  // the card-error handler while it brings the cards back.
  MIO_pthread_rwlock_t rwlock_aux_tcp{};
  // Posted by card polling once the slots have been steady.
  sem_t semSubCardOnlineFlag{};
  // 0 on the way to a restart: polling threads then idle.
  std::atomic<int> IsRunning{0};
  en_dev_type DeviceID = MASTER;
  // 1 once Init has started every manager; global FPGA updates send nothing before.
  std::atomic<std::uint8_t> BoxManage_LoadFinshFlag{0};

  std::unique_ptr<BUSL_AuxiliaryFuncManage> AuxiliaryManage;
  std::unique_ptr<BUSL_DeviceManage> DeviceManage;
  std::unique_ptr<BUSL_InterfaceManage> InterfaceManage;
  std::unique_ptr<BUSL_ScreenListManage> ScreenListManage;
  std::array<std::unique_ptr<BUSL_ScalerManage>, SLOT_NUM> ScalerManage;
  std::unique_ptr<BUSL_PresetManage> PresetManage;
  std::unique_ptr<BUSL_ProjectManage> ProjectManage;
  std::unique_ptr<BUSL_FileManage> FileManage;
  std::unique_ptr<BUSL_ProtocolManage> ProtocolManage;
  std::unique_ptr<BUSL_UpgradeManage> UpgradeManage;
  std::unique_ptr<BUSL_LcdManage> LcdManage;
  std::unique_ptr<BUSL_CrossManage> CrossManage;
  std::unique_ptr<busl_ddrmanage> ddr_manage;
  std::unique_ptr<MIO_CDCM6208Class> CtrlCdcm6208;
  std::unique_ptr<MIO_CDCM6208Class> BackCdcm6208;
  // Handed to every data object's save; nothing is ever added to it.
  ZListClass *pDataList = nullptr;
  // File paths kept by the screen code.
  ZListClass *pCleanDataList = nullptr;

  // Genlocked channels of each output card (indexed by slot - OUTPUT_SLOT_FIRST) and of the
  // AUX card: bit c of a genlock byte for channel c, bit c + 4 of the reset byte with it.
  std::uint8_t subCard_genlockEnsta[OUTPUT_SLOT_NUM] = {};
  std::uint8_t subCard_OutputRestEn[OUTPUT_SLOT_NUM] = {};
  std::uint8_t auxCard_genlockEnsta = 0;
  std::uint8_t auxCard_OutputRestEn = 0;
  // Held around a mask byte's change and its write to the card, so that the byte a card
  // gets last holds every channel marked: request threads of several ports and the genlock
  // and card-error threads all mark channels.
  MIO_pthread_mutex_t genlock_mask_mutex = PTHREAD_MUTEX_INITIALIZER;

  // The waits for the cards; tests shorten them.
  unsigned wait_online_ms = 60000;
  unsigned write_disabled_pause_ms = 5000;

  // Starts every manager. False when a manager cannot be created: start-up stops there
  // (logged at fatal level), since every later step relies on the ones before.
  bool Init();
  void Dispose();
  // Waits for the cards to come online, up to wait_online_ms.
  void WaitSubOnline();
};

// The root object of the process, set by main.
extern BUSL_BoxManage *gpBoxManage;

BUSL_BoxManage *BUSL_CreateBoxManageStruct();
