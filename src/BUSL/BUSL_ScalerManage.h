// Bookkeeping of one slot's scalers (16 shrink scalers with 4 zoom scalers each) and, for
// the AUX card, of its 16 shrink and 4 zoom scalers and its six 8 MB memory blocks.
#pragma once

#include <cstdint>
#include <memory>

#include "BUSL_Types.h"
#include "MIO_ErrCode.h"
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

// A range of the AUX card's memory left to erase.
struct aux_erase_range_t {
  std::uint32_t start;
  std::uint32_t length;  // 0: none
};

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
  // One background batch at a time on this card, from its first cell to the last poll
  // (the cells, the start byte and bkg_scaler_fish_flag are shared). Never taken with
  // `mutex` or another card's.
  MIO_pthread_mutex_t bkg_mutex = PTHREAD_MUTEX_INITIALIZER;
  // Owner (screen id) of each AUX memory block, -1 when free; block i starts at
  // i * 0x800000.
  int AuxDDRBlockScnID[AUX_DDR_BLOCK_NUM]{};
  // By screen id: the last frame buffer an AUX layer change left to erase once the screen
  // is unfrozen. Changed under the mutex.
  aux_erase_range_t AuxEraseRange[256]{};

  void Init(std::uint8_t card_index);
  // Releases the lock; the owner frees the object.
  void Dispose();

  // Erases a range of the AUX card's memory, whatever slot this object is for: 0, a card
  // operation's failure, or ACK_SUBCARD_TIMEOUT when the card never reported it done. One
  // erase at a time, whoever asks (see erase_mutex).
  en_err_code FPGAErase(std::uint32_t EraseAddr, std::uint32_t EraseWidth);
  // AUX memory blocks of a screen.
  void DDRRecordFree(int screen_id);
  // The number of blocks the screen owns; *start gets its first block's address.
  int DDRBlockInfoGet(int screen_id, std::uint32_t *start);
  en_err_code screenErase(int screen_id);
  // Adds to *counter the free blocks that follow one another from `index`.
  void checkSeriesSpace(int index, int *counter);
  // The first run of n free blocks, after freeing the screen's own: 0, or -1 when there
  // is none (the screen then owns no block).
  int DDRBlockAlloc(int screen_id, int n);
  // Freezes or releases the listed scalers of a normal screen's output card, or the zoom
  // scalers of the AUX card, and sends the card's whole mask.
  en_err_code ScalerFreeze(std::uint8_t screen_type, std::uint8_t slot_id,
                           const std::uint8_t *scaler_index, std::uint8_t scaler_num,
                           std::uint8_t enable);

  // The pause between the polls of the erase's done flag (tests shorten it).
  static unsigned erase_poll_ms;
  // The AUX card has one erase engine: its range, start and done flag belong to one erase
  // from the range's write to the last poll. Shared by every slot's object, since any of
  // them erases that card; not the binding mutex, which an erase's seconds of polling must
  // not hold up.
  static MIO_pthread_mutex_t erase_mutex;
};

std::unique_ptr<BUSL_ScalerManage> BUSL_CreateScalerManageStruct();
