// The auxiliary-functions manager: device state (power, factory reset, restart), light
// belt, test pattern, versions and self test.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "MIO_ErrCode.h"
#include "MIO_Pthread_Lock.h"

// The control card's version: "1.1.0.0" from the text "V1.1.0.0.Build0.T1", and the text.
struct _deviceVersion_t {
  char version[8];
  char brief[64];
};

// The control card's version text, as the build states it.
inline constexpr const char *CTRL_CARD_VERSION_TEXT = "V1.0.0.0.Build0.T1";

// The interface test pattern in force.
struct set_interface_test_pattern_stru_def {
  struct {
    std::uint8_t type;
  } general_stru;
  struct {
    std::uint8_t enable;
    std::uint16_t type;
    std::uint16_t bright;
    std::uint16_t grid;
    std::uint16_t gridType;
    std::uint16_t speed;
  } test_pattern_stru;
};

class BUSL_AuxiliaryFuncManage {
 public:
  MIO_pthread_rwlock_t rwlock{};
  _deviceVersion_t deviceVersion{};
  set_interface_test_pattern_stru_def set_interface_test_pattern_stru{};

  void Init();
  // Sets the power-on state.
  void Load();
};

std::unique_ptr<BUSL_AuxiliaryFuncManage> BUSL_CreateAuxiliaryFuncManageStruct();

// Applies the record's test pattern to the output slots; 19 without manager or record.
en_err_code BUSL_SetTestPattern(BUSL_AuxiliaryFuncManage *stu,
                                const set_interface_test_pattern_stru_def *record);

// 1 while the device is powered on, 0 after the power-off operation.
int BUSL_isPowerOn();
// Powers the device off: clients are answered "powered off" and the fans wind down.
void BUSL_DevicePwrOff();
// Fills the record from the control card's version text; left alone when there is none.
void UpdateDeviceVerDateInfo(_deviceVersion_t &record);

// The self-test report "selfTest.json" in the card-log directory, written anew; it holds
// an empty object until the self test is built.
void updateSelfTestData();
