// The auxiliary-functions manager: device state (power, factory reset, restart), light
// belt, test pattern, versions and self test.
#pragma once

#include <atomic>
#include <memory>

#include "MIO_Pthread_Lock.h"

class BUSL_AuxiliaryFuncManage {
 public:
  MIO_pthread_rwlock_t rwlock{};

  void Init();
  // Sets the power-on state.
  void Load();
};

std::unique_ptr<BUSL_AuxiliaryFuncManage> BUSL_CreateAuxiliaryFuncManageStruct();

// 1 while the device is powered on, 0 after the power-off operation.
int BUSL_isPowerOn();
