// Per-slot scaler bookkeeping.
#include "BUSL_ScalerManage.h"

#include <new>

#include "BUSL_BackBoardManage.h"
#include "BUSL_BoxManage.h"
#include "BUSL_CardAddress.h"
#include "BUSL_DeviceManage.h"
#include "MIO_Log.h"
#include "MIO_Time.h"

// Keeps one card's record of scaler bindings, freeze bits and AUX memory blocks, and turns changes
// into register writes through the back board. Init must run before use, because the zeroed tables
// would otherwise read as belonging to screen 0. Block ownership lives in one table: allocation
// claims a run of blocks in it, and a screen's erase looks the run up, clears that memory and
// gives it back. The freeze masks last between calls, so a request changes just its own bits and
// still sends the whole byte.
std::unique_ptr<BUSL_ScalerManage> BUSL_CreateScalerManageStruct() {
  return std::unique_ptr<BUSL_ScalerManage>(new (std::nothrow) BUSL_ScalerManage());
}

void BUSL_ScalerManage::Init(std::uint8_t card_index) {
  for (int &owner : AuxDDRBlockScnID) owner = -1;
  CardIndex = card_index;
  bkg_scaler_fish_flag = 1;
  MIO_pthread_lock_init(EN_LOCK_MUTEX, &mutex, nullptr, "BUSL_ScalerManage");
  // 0xFF stands for no layer and no screen, since 0 could be a real id. The bind counts are not
  // reset here; they rely on the object having been created zeroed.
  auto unbind_shrink = [](ShrinkScalerInfo_t &s) {
    s.layer_id_list[0] = s.layer_id_list[1] = 0xFF;
    s.layer_type = 0;
    s.screen_id = 0xFF;
  };
  auto unbind_zoom = [](ZoomScalerInfo_t &z) {
    z.layer_id = 0xFF;
    z.screen_id = 0xFF;
  };
  for (ScalerInfo_t &s : ScalerInfo) {
    unbind_shrink(s.shrink_scaler);
    for (ZoomScalerInfo_t &z : s.zoom_scaler) unbind_zoom(z);
  }
  for (ShrinkScalerInfo_t &s : AuxScalerInfo.shrink_scaler) unbind_shrink(s);
  for (ZoomScalerInfo_t &z : AuxScalerInfo.zoom_scaler) unbind_zoom(z);
}

void BUSL_ScalerManage::Dispose() {
  MIO_pthread_lock_destroy(EN_LOCK_MUTEX, &mutex, "BUSL_ScalerManage");
}

namespace {

constexpr std::uint32_t kBlockSize = 0x800000;
constexpr std::uint32_t kEraseSetup = 0x19060000;
constexpr std::uint32_t kEraseStart = 0x19060008;
constexpr std::uint32_t kEraseDone = 0x19060009;
// With the default pause of 10 ms, 300 polls give an erase about 3 seconds.
constexpr int kErasePolls = 300;
constexpr std::uint32_t kFreezeA = 0x19039FF4;
constexpr std::uint32_t kFreezeB = 0x1A039FF4;
constexpr std::uint32_t kAuxFreeze = 0x19000080;

// A one-request card access to the AUX card or a given slot.
pro_subcard_t Request(en_func_module code, std::uint16_t model, std::uint8_t slot,
                      std::uint8_t *data, std::uint32_t len) {
  return BUSL_CardRequest(code, model, slot, CH_00, data, len);
}

// Without a device the zeroed record is used, so the model comes back as 0 rather than as an
// error.
std::uint16_t ModelOf(std::uint8_t slot) {
  slot_info_t record{};
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (device != nullptr) device->BUSL_GetSlotInfoFromData(slot, &record);
  return record.modelId;
}

}  // namespace

unsigned BUSL_ScalerManage::erase_poll_ms = 10;
MIO_pthread_mutex_t BUSL_ScalerManage::erase_mutex = PTHREAD_MUTEX_INITIALIZER;

en_err_code BUSL_ScalerManage::FPGAErase(std::uint32_t EraseAddr, std::uint32_t EraseWidth) {
  MLOG_INFO("FPGAErase: EraseAddr = %x, EraseWidth = %d", EraseAddr, EraseWidth);
  BUSL_BackBoardManage *board = BUSL_RootBackBoard();
  if (board == nullptr) return ACK_MANAGE_RAM_ERROR;
  const std::uint16_t model = ModelOf(AUX_SLOT);
  MIO_LockGuard engine(erase_mutex, "BUSL_ScalerManage");
  std::uint8_t setup[9];
  // Both values go out low byte first, the width in bytes 0 to 3 and the address in 4 to 7: a
  // width of 0x1000000 is sent as 00 00 00 01.
  for (int i = 0; i < 4; ++i) {
    setup[i] = static_cast<std::uint8_t>(EraseWidth >> (8 * i));
    setup[4 + i] = static_cast<std::uint8_t>(EraseAddr >> (8 * i));
  }
  setup[8] = 0;
  pro_subcard_t request = Request(RES, model, AUX_SLOT, setup, sizeof setup);
  en_err_code rc = board->WriteCard_FPGA(&request, kEraseSetup);
  // The start byte follows only an accepted range; otherwise the card could start on a range from
  // an earlier request.
  if (rc == ACK_OK) {
    std::uint8_t start = 1;
    request = Request(RES, model, AUX_SLOT, &start, 1);
    rc = board->WriteCard_FPGA(&request, kEraseStart);
  }
  if (rc != ACK_OK) {
    MLOG_ERROR("Erase DDR error : %d", rc);
    return rc;
  }
  // The pause comes before each read, so even a quick erase costs one pause. A failed read ends
  // the wait at once instead of using up the remaining polls.
  for (int poll = 0; poll < kErasePolls; ++poll) {
    MIO_Sleep_ms(erase_poll_ms);
    std::uint8_t done = 0;
    request = Request(RES, model, AUX_SLOT, &done, 1);
    rc = board->ReadCard_FPGA(&request, kEraseDone);
    if (rc != ACK_OK) {
      MLOG_ERROR("Get Erase DDR done flag error : %d", rc);
      return rc;
    }
    if (done != 0) return ACK_OK;
  }
  // An erase the card never finished is not a finished erase.
  MLOG_ERROR("Erase DDR error : done flag never came");
  return ACK_SUBCARD_TIMEOUT;
}

void BUSL_ScalerManage::DDRRecordFree(int screen_id) {
  for (int &owner : AuxDDRBlockScnID)
    if (owner == screen_id) owner = -1;
}

// The first block's address describes the whole range only because DDRBlockAlloc hands out
// adjacent blocks. Owning blocks 2 and 3 gives a count of 2 and a start of 0x1000000. When the
// screen owns none, *start keeps its old value.
int BUSL_ScalerManage::DDRBlockInfoGet(int screen_id, std::uint32_t *start) {
  int count = 0;
  int first = -1;
  for (int i = 0; i < AUX_DDR_BLOCK_NUM; ++i) {
    if (AuxDDRBlockScnID[i] != screen_id) continue;
    if (first < 0) first = i;
    ++count;
  }
  if (count > 0 && start != nullptr) *start = static_cast<std::uint32_t>(first) * kBlockSize;
  return count;
}

// Ownership is dropped whether or not the erase worked, so the result is the caller's only sign of
// a failure. A screen without blocks returns ACK_OK and the card is not touched.
en_err_code BUSL_ScalerManage::screenErase(int screen_id) {
  std::uint32_t start = 0;
  const int count = DDRBlockInfoGet(screen_id, &start);
  en_err_code rc = ACK_OK;
  if (count > 0) rc = FPGAErase(start, static_cast<std::uint32_t>(count) * kBlockSize);
  DDRRecordFree(screen_id);
  return rc;
}

// The count is added to, not set, so the caller starts it at zero. An index outside the table adds
// nothing.
void BUSL_ScalerManage::checkSeriesSpace(int index, int *counter) {
  if (counter == nullptr) return;
  for (; index >= 0 && index < AUX_DDR_BLOCK_NUM && AuxDDRBlockScnID[index] == -1; ++index)
    ++*counter;
}

// First fit: with blocks 0 and 3 taken, a request for 2 finds a run of 0 at block 0, then a run of
// 2 at block 1, and claims blocks 1 and 2. The screen's old blocks are freed first so that they
// can be part of the new run; a request for zero or fewer returns earlier and keeps them.
int BUSL_ScalerManage::DDRBlockAlloc(int screen_id, int n) {
  if (n <= 0) return -1;
  DDRRecordFree(screen_id);
  for (int i = 0; i + n <= AUX_DDR_BLOCK_NUM; ++i) {
    int run = 0;
    checkSeriesSpace(i, &run);
    if (run < n) continue;
    for (int k = i; k < i + n; ++k) AuxDDRBlockScnID[k] = screen_id;
    return 0;
  }
  return -1;
}

en_err_code BUSL_ScalerManage::ScalerFreeze(std::uint8_t screen_type, std::uint8_t slot_id,
                                            const std::uint8_t *scaler_index,
                                            std::uint8_t scaler_num, std::uint8_t enable) {
  // The list must hold 1 to 15 entries. A single bad index further down is logged and skipped, and
  // the mask is still sent for the others.
  if (scaler_num < 1 || scaler_num > 15 || scaler_index == nullptr) {
    MLOG_ERROR("scaler_num is error. (%d)", scaler_num);
    return ACK_MANAGE_DATA_MISMATCH;
  }
  BUSL_BackBoardManage *board = BUSL_RootBackBoard();
  if (board == nullptr) return ACK_MANAGE_RAM_ERROR;
  const std::uint16_t model = ModelOf(slot_id);
  auto set_bit = [enable](std::uint8_t &mask, int bit) {
    if (enable != 0)
      mask = static_cast<std::uint8_t>(mask | 1u << bit);
    else
      mask = static_cast<std::uint8_t>(mask & ~(1u << bit));
  };
  if (screen_type == NorScreenType) {
    const bool low_on_a = BUSL_OutputModelSetB(model);
    for (int i = 0; i < scaler_num; ++i) {
      const std::uint8_t s = scaler_index[i];
      if (s >= SCALER_NUM) {
        MLOG_ERROR("ERROR: scaler_index = %d is err", s);
        continue;
      }
      ScalerInfo[s].shrink_scaler.isFreee = enable;
      // Each FPGA holds eight scalers, and the model decides which half is on A. With low_on_a
      // true, scaler 3 is bit 3 of A and scaler 11 is bit 3 of B; with it false, the two masks
      // swap.
      const bool on_a = (s < 8) == low_on_a;
      set_bit(on_a ? FPGA_A_Freeze : FPGA_B_Freeze, s % 8);
    }
    std::uint8_t mask = FPGA_A_Freeze;
    pro_subcard_t request = Request(FREEZE, model, slot_id, &mask, 1);
    en_err_code rc = board->WriteCard_FPGA(&request, kFreezeA);
    if (rc != ACK_OK) MLOG_ERROR("set FPGA A Freeze ERROR: ack(%d)", rc);
    mask = FPGA_B_Freeze;
    request = Request(FREEZE, model, slot_id, &mask, 1);
    rc = board->WriteCard_FPGA(&request, kFreezeB);
    if (rc != ACK_OK) MLOG_ERROR("set FPGA B Freeze ERROR: ack(%d)", rc);
    return rc;
  }
  if (screen_type == AuxScreenType) {
    for (int i = 0; i < scaler_num; ++i) {
      const std::uint8_t s = scaler_index[i];
      if (s >= 4) {
        MLOG_ERROR("ERROR: scaler_index = %d is err", s);
        continue;
      }
      AuxScalerInfo.zoom_scaler[s].isFreee = enable;
      // The AUX card's mask is kept in FPGA_A_Freeze, one bit for each of four zoom scalers:
      // freezing 0 and 2 from a clear mask sends 0x05.
      set_bit(FPGA_A_Freeze, s);
    }
    std::uint8_t mask = FPGA_A_Freeze;
    pro_subcard_t request = Request(RES, model, AUX_SLOT, &mask, 1);
    const en_err_code rc = board->WriteCard_FPGA(&request, kAuxFreeze);
    if (rc != ACK_OK) MLOG_ERROR("set Aux Freeze ERROR: ack(%d)", rc);
    return rc;
  }
  return ACK_OK;
}
