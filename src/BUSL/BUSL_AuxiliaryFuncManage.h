// The auxiliary-functions manager: device state (power, factory reset, restart), light
// belt, test pattern, versions and self test.
#pragma once

#include <atomic>
#include <memory>

#include "MIO_Pthread_Lock.h"

// The control card's version: "1.1.0.0" from the text "V1.1.0.0.Build0.T1", and the text.
struct _deviceVersion_t {
  char version[8];
  char brief[64];
};

// The control card's version text, as the build states it.
inline constexpr const char *CTRL_CARD_VERSION_TEXT = "V1.0.0.0.Build0.T1";

class BUSL_AuxiliaryFuncManage {
 public:
  MIO_pthread_rwlock_t rwlock{};
  _deviceVersion_t deviceVersion{};

  void Init();
  // Sets the power-on state.
  void Load();
};

std::unique_ptr<BUSL_AuxiliaryFuncManage> BUSL_CreateAuxiliaryFuncManageStruct();

// 1 while the device is powered on, 0 after the power-off operation.
int BUSL_isPowerOn();
// Powers the device off: clients are answered "powered off" and the fans wind down.
void BUSL_DevicePwrOff();
// Fills the record from the control card's version text; left alone when there is none.
void UpdateDeviceVerDateInfo(_deviceVersion_t &record);
