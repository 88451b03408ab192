// Bookkeeping of one slot's scalers (16 shrink scalers with 4 zoom scalers each) and, for
// the AUX card, of its 16 shrink and 4 zoom scalers and its six 8 MB memory blocks.
#pragma once

#include <cstdint>
#include <memory>

#include "BUSL_Types.h"
#include "MIO_Pthread_Lock.h"

struct ShrinkScalerInfo_t {
  std::uint8_t bind_times;        // layers bound; 0 = free
  std::uint8_t layer_id_list[2];  // the first is the owner
  std::uint8_t layer_type;
  std::uint8_t src_part_id;
  std::uint8_t scaler_id;
  std::uint8_t screen_id;  // 255 when free
  _en_Layer_Status_t layer_status;
  std::uint8_t isFreee;  // frozen
  std::uint8_t isInputBackup;
  std::uint8_t cutfill_offset;
};

struct ZoomScalerInfo_t {
  std::uint8_t bind_sta;
  std::uint8_t layer_id;
  std::uint8_t scaler_id;
  std::uint8_t screen_id;
  _en_Layer_Status_t layer_status;
  std::uint8_t isFreee;
};

struct ScalerInfo_t {
  ShrinkScalerInfo_t shrink_scaler;
  ZoomScalerInfo_t zoom_scaler[4];
};

struct AuxScalerInfo_t {
  ShrinkScalerInfo_t shrink_scaler[16];
  ZoomScalerInfo_t zoom_scaler[4];
};

inline constexpr int SCALER_NUM = 16;
inline constexpr int AUX_DDR_BLOCK_NUM = 6;

class BUSL_ScalerManage {
 public:
  // Taken by the scaler allocation and release while they bind and unbind.
  MIO_pthread_mutex_t mutex{};
  std::uint8_t CardIndex = 0;
  ScalerInfo_t ScalerInfo[SCALER_NUM]{};
  AuxScalerInfo_t AuxScalerInfo{};
  std::uint8_t FPGA_A_Freeze = 0;
  std::uint8_t FPGA_B_Freeze = 0;
  std::uint8_t bkg_scaler_fish_flag = 0;
  // Owner (screen id) of each AUX memory block, -1 when free; block i starts at
  // i * 0x800000.
  int AuxDDRBlockScnID[AUX_DDR_BLOCK_NUM]{};

  void Init(std::uint8_t card_index);
};

std::unique_ptr<BUSL_ScalerManage> BUSL_CreateScalerManageStruct();
