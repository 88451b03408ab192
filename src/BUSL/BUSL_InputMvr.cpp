// The input cards' multiviewer mosaic: every online input card learns the shared canvas,
// the input cards are chained in the crosspoint in slot order, and each input connector
// is told its cell and its source size. Card write results are ignored: the next refresh
// sends everything again.
#include <cstring>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_InterfaceManage.h"
#include "MIO_Bytes.h"
#include "MIO_Log.h"

namespace {

constexpr std::uint16_t kCanvasWidth = 1920;
constexpr std::uint16_t kCanvasHeight = 2160;
constexpr int kCellWidth = 320;
constexpr int kCellHeight = 180;
constexpr int kCellsPerRow = 6;
constexpr int kLastCell = 31;
// Cells from here on sit in the last row, two columns further on.
constexpr int kLastRowCell = 28;
constexpr std::uint16_t kDefaultSourceWidth = 1920;
constexpr std::uint16_t kDefaultSourceHeight = 1080;
constexpr std::uint8_t kMosaicChannel = 2;
constexpr std::uint8_t kFirstSource = INPUT_SLOT_FIRST * 4;
constexpr std::uint8_t kLastSource = INPUT_SLOT_LAST * 4 + 3;

// The records of the online input cards, in slot order; how many.
std::uint8_t OnlineInputCards(slot_info_t cards[INPUT_SLOT_NUM]) {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  std::uint8_t count = 0;
  for (std::uint8_t slot = INPUT_SLOT_FIRST; device != nullptr && slot <= INPUT_SLOT_LAST; ++slot) {
    slot_info_t info{};
    if (device->BUSL_GetSlotInfoFromData(slot, &info) != ACK_OK) continue;
    if (info.cardType != EN_CARD_INPUT || info.online != EN_CARD_ONLINE) continue;
    info.slotId = slot;
    cards[count++] = info;
  }
  return count;
}

// Models whose layouts leave connectors without a picture: only the live ones get a cell.
bool LiveConnectorsOnly(std::uint16_t model) {
  return model == 0x7709 || model == 0x770A || model == 0x770C;
}

// The measured active size of an input; the defaults when nothing was measured.
void SourceSize(std::uint8_t slot, std::uint8_t connector, std::uint16_t *width,
                std::uint16_t *height) {
  // Missing values read as 0, so that either one missing or 0 gives both defaults.
  BUSL_MeasuredTiming timing{0, 0, 0};
  if (BUSL_InterfaceManage *interfaces = BUSL_RootInterfaces())
    interfaces->MeasuredTiming(slot * 4u + connector, &timing);
  int w = timing.width, h = timing.height;
  if (w <= 0 || h <= 0) {
    w = kDefaultSourceWidth;
    h = kDefaultSourceHeight;
  }
  *width = static_cast<std::uint16_t>(w);
  *height = static_cast<std::uint16_t>(h);
}

}  // namespace

void BUSL_Init_MVR2_ForInput() {
  MLOG_DEBUG("FUNCTION: BUSL_Init_MVR2_ForInput");
  // Without a crosspoint the cells are still worth sending.
  _SetMVR2ResConfig_ForInput(1);
  slot_info_t cards[INPUT_SLOT_NUM];
  const std::uint8_t count = OnlineInputCards(cards);
  for (std::uint8_t i = 0; i < count; ++i) {
    const slot_info_t &info = cards[i];
    const bool live_only = LiveConnectorsOnly(info.modelId);
    for (std::uint8_t k = 0; k < 4; ++k) {
      if (live_only && info.connectors[k].capacityMode == EN_INTERFACE_CAPACITY_MODE_UNVAILD)
        continue;
      _SetMVR2ChannelConfig_ForInput(kMosaicChannel,
                                     static_cast<std::uint8_t>(info.slotId * 4 + k));
    }
  }
}

en_err_code _SetMVR2ResConfig_ForInput(std::uint8_t mvr_group) {
  slot_info_t cards[INPUT_SLOT_NUM];
  const std::uint8_t count = OnlineInputCards(cards);
  std::uint8_t chain[INPUT_SLOT_NUM] = {};
  for (std::uint8_t i = 0; i < count; ++i) chain[i] = cards[i].slotId;
  BUSL_CrossManage *cross = gpBoxManage != nullptr ? gpBoxManage->CrossManage.get() : nullptr;
  if (cross == nullptr) {
    MLOG_ERROR("FAULT: POINT: CrossManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  cross->InputCard_WebMvr_Channel_Switch_forInput(chain, count);
  BUSL_BackBoardManage *board = BUSL_RootBackBoard();
  for (std::uint8_t i = 0; board != nullptr && i < count; ++i) {
    std::uint8_t record[9] = {};
    MIO_StoreU16(record, kCanvasWidth);
    MIO_StoreU16(record + 2, kCanvasHeight);
    record[4] = i == 0 ? 1 : 0;  // the first card of the chain starts the mosaic
    const pro_subcard_t request =
        BUSL_CardRequest(MVR_RES, cards[i].modelId, chain[i],
                         static_cast<en_ch_num>(mvr_group), record, sizeof record);
    board->WriteInputCard(&request);
  }
  return ACK_OK;
}

en_err_code _CaclInputMvrPos(std::uint8_t src_id, size_pos_info_t *winPos) {
  if (winPos == nullptr) {
    MLOG_ERROR("FAULT: POINT: winPos is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  std::memset(winPos, 0, sizeof *winPos);
  // Below the first input slot the number wraps, which is as far out of range.
  const int n = src_id - kFirstSource;
  if (n < 0 || n > kLastCell) return ACK_MANAGE_DATA_MISMATCH;
  const int place = n < kLastRowCell ? n : n + 2;
  winPos->h_width = kCellWidth;
  winPos->v_width = kCellHeight;
  winPos->h_start = (place % kCellsPerRow) * kCellWidth;
  winPos->v_start = (place / kCellsPerRow) * kCellHeight;
  return ACK_OK;
}

en_err_code _SetMVR2ChannelConfig_ForInput(std::uint8_t mvr_id, std::uint8_t src_id) {
  if (mvr_id != kMosaicChannel) {
    MLOG_ERROR("FAULT: mvr_id=%d ", mvr_id);
    return ACK_MANAGE_DATA_MISMATCH;
  }
  if (src_id < kFirstSource || src_id > kLastSource) return ACK_MANAGE_DATA_MISMATCH;
  BUSL_DeviceManage *device = BUSL_RootDevice();
  BUSL_BackBoardManage *board = device != nullptr ? device->BackBoardData.get() : nullptr;
  if (board == nullptr) return ACK_MANAGE_RAM_ERROR;
  const std::uint8_t slot = src_id / 4, k = src_id % 4;
  slot_info_t info{};
  if (device->BUSL_GetSlotInfoFromData(slot, &info) != ACK_OK) return ACK_MANAGE_RAM_ERROR;
  std::uint8_t record[32] = {};
  if (info.connectors[k].capacityMode != EN_INTERFACE_CAPACITY_MODE_UNVAILD) {
    size_pos_info_t cell{};
    _CaclInputMvrPos(src_id, &cell);
    std::uint16_t width = 0, height = 0;
    SourceSize(slot, k, &width, &height);
    MIO_StoreU16(record, static_cast<std::uint16_t>(cell.h_start));
    MIO_StoreU16(record + 2, static_cast<std::uint16_t>(cell.v_start));
    MIO_StoreU16(record + 4, static_cast<std::uint16_t>(cell.h_width));
    MIO_StoreU16(record + 6, static_cast<std::uint16_t>(cell.v_width));
    MIO_StoreU16(record + 8, width);
    MIO_StoreU16(record + 10, height);
    record[12] = 0xF0;
  }
  const pro_subcard_t request = BUSL_CardRequest(
      INPUT_MVR, info.modelId, slot, static_cast<en_ch_num>(CH_04 + k), record, sizeof record);
  board->WriteInputCard(&request);
  return ACK_OK;
}
