// The auxiliary-functions manager: device state (power, factory reset, restart), light
// belt, test pattern, versions and self test.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "BUSL_CardAddress.h"
#include "BUSL_DeviceTypes.h"
#include "Chassis.h"
#include "MIO_ErrCode.h"
#include "MIO_Pthread_Lock.h"

class BUSL_DeviceManage;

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

// Four values per connector, as the card takes them (16-bit, little-endian).
#pragma pack(push, 1)
struct aoi_pos_stru_def {
  std::uint16_t aoi_x[4];
  std::uint16_t aoi_y[4];
};
struct aoi_len_stru_def {
  std::uint16_t h_len[4];
  std::uint16_t v_len[4];
};
#pragma pack(pop)

// Where each output connector of one slot lies on the screens (its area of interest) and
// its timing's active size.
struct xypos_info_buf_def {
  std::uint8_t en_screen_flag[4];  // 1: the output belongs to a screen
  aoi_pos_stru_def aoi_pos_stru;
  aoi_len_stru_def aoi_len_stru;
  struct {
    std::uint16_t h[4];
    std::uint16_t v[4];
  } timing_hv_stru;
};
struct mapping_xypos_info_stru_def {
  xypos_info_buf_def xypos_info_buf[SLOT_NUM];
};

// The test-pattern label overlay of one card, as the card takes it (78 bytes).
#pragma pack(push, 1)
struct mapping_font_stru_def {
  std::uint8_t out_str[4];
  std::uint8_t slotid;
  std::uint8_t word;
  std::uint8_t connectid;
};
struct mapping_write_stru_def {
  std::uint8_t enable;  // bit c: label c shown
  mapping_font_stru_def mapping_font_stru[4];
  struct {
    std::uint16_t pos_x[4];
    std::uint16_t pos_y[4];
  } mapping_pos_stru;
  aoi_pos_stru_def aoi_pos_stru;
  aoi_len_stru_def aoi_len_stru;
  std::uint8_t en_aoi_flag;  // bit c: label c lies on a screen
};
#pragma pack(pop)
static_assert(sizeof(mapping_write_stru_def) == 78);

class BUSL_AuxiliaryFuncManage {
 public:
  MIO_pthread_rwlock_t rwlock{};
  _deviceVersion_t deviceVersion{};
  set_interface_test_pattern_stru_def set_interface_test_pattern_stru{};
  mapping_xypos_info_stru_def mapping_xypos_info_stru{};
  // The last overlay built for each slot.
  mapping_write_stru_def mapping_write_stru[SLOT_NUM]{};

  void Init();
  // Sets the power-on state.
  void Load();
};

std::unique_ptr<BUSL_AuxiliaryFuncManage> BUSL_CreateAuxiliaryFuncManageStruct();

// Applies the record's test pattern to the output slots; 19 without manager or record.
en_err_code BUSL_SetTestPattern(BUSL_AuxiliaryFuncManage *stu,
                                const set_interface_test_pattern_stru_def *record);

// While the device-wide interface test pattern is on, draws it again over the outputs as
// they are now (their timings, the screens' outputs); 0 while it is off or without manager.
en_err_code BUSL_TestPatternAgain(BUSL_AuxiliaryFuncManage *stu);

// The overlay of one slot's connectors from its stored connector data, written to the
// card. The overlay calculation is not built: it answers 0 and writes nothing.
en_err_code Func_SlotMapping(BUSL_DeviceManage *device, std::uint8_t slot, std::uint8_t a_enable);
// Recomputes connector `connector`'s label in one slot's overlay record; the calculation
// is not built, so the record is left as it is and 0 answered.
en_err_code func_slot_mapping_calc(std::uint8_t a_enable, mapping_write_stru_def *record,
                                   std::uint8_t slot, std::uint8_t connector,
                                   const slot_info_t *slot_info);
// Sends one slot's overlay record to its card: one SLOT_FUNCTION request of the 78 bytes.
// The card's answer; 19 for a missing argument or back board.
en_err_code func_slot_mapping_write(const slot_info_t *slot_info, pro_subcard_t *request,
                                    std::uint8_t a_enable, mapping_write_stru_def *record);

// 1 while the device is powered on, 0 after the power-off operation.
int BUSL_isPowerOn();
// Powers the device off: clients are answered "powered off" and the fans wind down.
void BUSL_DevicePwrOff();
// Fills the record from the control card's version text; left alone when there is none.
void UpdateDeviceVerDateInfo(_deviceVersion_t &record);

// The self-test report "selfTest.json" in the card-log directory, written anew; it holds
// an empty object until the self test is built.
void updateSelfTestData();
