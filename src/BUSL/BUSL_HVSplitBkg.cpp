// Background layers: the image cut into pieces the background scalers can take, the
// scaler records sent to the output cards in batches, and the compositors switched over.
// The file store's lock is held for reading over a whole change; one card's batch (its
// cells, start byte and completion poll) holds that card's background mutex alone.
#include <algorithm>
#include <cstring>
#include <optional>

#include "BUSL_BackBoardManage.h"
#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_FileManage.h"
#include "BUSL_HVSplitScalers.h"
#include "BUSL_InterfaceManage.h"
#include "BUSL_ScreenListManage.h"
#include "MIO_Log.h"

// SendCard takes its number of polls, the wait between them and the sleep function itself from
// here, so the timing can be changed without touching the code that sends.
BUSL_BkgTiming g_bkg_timing;

namespace {

using u32 = std::uint32_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

// BKG_SpiteCalc adds ports without checking for room. That holds because CheckOutputs limits the
// pieces to SCREEN_OUTPUT_NUM and this assertion makes the port array at least as large.
static_assert(LAYER_CALC_PORT_NUM >= SCREEN_OUTPUT_NUM, "a piece per port");
// BKG_CalcPara_New casts its batch start to 16 bits, and Send_BKG_Scaler_Para takes it as such.
static_assert(BKG_SCALER_NUM <= 0xFFFF, "record indexes are 16-bit");

// Every record starts with this code; Send_BKG_Scaler_Para replaces it by kOptLast in the final
// record of each card's batch.
constexpr std::uint8_t kOptMore = 0x82;
constexpr std::uint8_t kOptLast = 2;
constexpr std::uint8_t kAlpha = 128;
// Largest 16.16 step a record's 24-bit field holds.
constexpr u32 kStepMax = 0xFFFFFF;
constexpr const char *kBatchLock = "BUSL_ScalerManage bkg";
// Buffer 0 and buffer 1 of channel 0 in each bank; a channel's are this far on.
constexpr u32 kBuffer[2][2] = {{0x5000000, 0x5300000}, {0x6800000, 0x6B00000}};
// The two buffers of a channel are 0x300000 apart, half of this step. Four channels of bank 0 end
// at 0x5000000 + 4 * 0x600000 = 0x6800000, exactly where bank 1 begins, so a channel number above
// 3 would run into the other bank.
constexpr u32 kBufferStep = 0x600000;

// The card window the records go to.
u32 WindowBase(std::uint16_t model) {
  return BUSL_OutputModelSetB(model) ? 0x19900000u : 0x1A0D0000u;
}

// A scene's bank: the index of the screen's scene list that holds it; none for another.
std::optional<int> BankOf(const BUSL_ScreenManage &screen, _en_Layer_Status_t scene) {
  // The program's bank follows PlayPGMIndex and the preview has the other one. With PlayPGMIndex
  // at 1, the program uses bank 1 and the preview bank 0.
  const int program = screen.PlayPGMIndex ? 1 : 0;
  if (scene == LAYER_IN_PGM) return program;
  if (scene == LAYER_IN_PVW) return 1 - program;
  MLOG_ERROR("FAULT: background in neither scene (%d): no bank", scene);
  return std::nullopt;
}
// Bank 1, channel 2, buffer 1 gives 0x6B00000 + 2 * 0x600000 = 0x7700000. Any nonzero value of
// which selects buffer 1.
u32 BufferOf(int bank, int ch, int which) {
  return kBuffer[bank][which != 0 ? 1 : 0] + static_cast<u32>(ch) * kBufferStep;
}
// The requests number the compositors across both banks: channels 0 to 3 of bank 0 are sent as 4
// to 7, those of bank 1 as 0 to 3.
std::uint8_t RequestChannel(int bank, int ch) {
  return static_cast<std::uint8_t>(bank == 0 ? ch + 4 : ch);
}
// Which buffer of (slot, ch) in the bank is filled and shown next.
std::uint8_t &FlagOf(BUSL_ScreenListManage &lists, int bank, std::uint8_t slot, int ch) {
  // Returned by reference because Configure flips the flag in place. The slot must be an output
  // card's, or the index falls outside the array; CheckOutputs sees to that before either user
  // gets here.
  auto &flags = bank == 0 ? lists._gBKG_Blend0_Use_Flag : lists._gBKG_Blend1_Use_Flag;
  return flags[slot - OUTPUT_SLOT_FIRST][ch];
}

BUSL_ScreenListManage *ScreenLists() {
  return gpBoxManage != nullptr ? gpBoxManage->ScreenListManage.get() : nullptr;
}
BUSL_FileManage *FileStore() {
  return gpBoxManage != nullptr ? gpBoxManage->FileManage.get() : nullptr;
}

// Without a device manager, or if nothing is filled in, the record stays zeroed and the model id
// reads 0.
slot_info_t SlotRecord(std::uint8_t slot) {
  slot_info_t record{};
  if (BUSL_DeviceManage *device = BUSL_RootDevice()) device->BUSL_GetSlotInfoFromData(slot, &record);
  return record;
}

struct Size {
  i64 w = 0, h = 0;
};
// A missing mosaic or missing values give a size of 0, which BKG_SpiteCalc refuses before dividing
// by it.
Size WindowOf(const BUSL_ScreenManage &screen) {
  DAT_DataClass *mosaic = screen.pScreenMosaicData;
  if (mosaic == nullptr) return {};
  return {mosaic->GetObjectInt("window", "width", 0), mosaic->GetObjectInt("window", "height", 0)};
}
Size ImageOf(const BUSL_FileData &file) {
  return {MIO_JSON_GetObjectItemInt(file.sizeData.get(), "width", 0),
          MIO_JSON_GetObjectItemInt(file.sizeData.get(), "height", 0)};
}
// An output interface's active size, from its preset timing.
Size ActiveOf(std::uint8_t slot, std::uint8_t connector) {
  BUSL_InterfaceManage *interfaces = BUSL_RootInterfaces();
  if (interfaces == nullptr) return {};
  // The hold lives until the function returns, so the preset is read while the interface is still
  // held.
  BUSL_InterfaceHold hold(*interfaces, slot, connector);
  DAT_DataClass *preset = hold.data().presetTimingData;
  if (preset == nullptr) return {};
  return {preset->GetObjectInt("horizontal", "addTime", 0),
          preset->GetObjectInt("vertical", "addTime", 0)};
}

// Pieces of each output: 1, 2 or 4 by the screen's capacity.
int PiecesPerOutput(const BUSL_ScreenManage &screen) {
  // At least 1, because the result is used as a divisor for the output's width.
  return std::max(1, BUSL_CapacityStrips(screen.screen_src_cap));
}

// Every output on an output card's connector and no more pieces than a screen holds; the
// piece, channel and flag arrays are sized for nothing else. 18 (logged) otherwise.
en_err_code CheckOutputs(const BUSL_ScreenManage &screen) {
  // Both the split and the configuration call this first, as Set_BKG_Config_Info reaches Configure
  // without any split before it. The checks on slot and connector are what make the later indexing
  // by slot and channel valid.
  const int outputs = screen.OutInterfaceNum;
  if (outputs * PiecesPerOutput(screen) > SCREEN_OUTPUT_NUM) {
    MLOG_ERROR("FAULT: screen %d has %d outputs of %d pieces (room for %d)", screen.screenId,
               outputs, PiecesPerOutput(screen), SCREEN_OUTPUT_NUM);
    return ACK_MANAGE_PARAM_INVALID;
  }
  for (int i = 0; i < outputs; ++i) {
    const screen_output_id_t id = BUSL_SplitOutputId(screen.OutInterfaceId[i]);
    if (id.slot < OUTPUT_SLOT_FIRST || id.slot > OUTPUT_SLOT_LAST ||
        id.connector >= SLOT_VIDEO_CONNECTOR_NUM) {
      MLOG_ERROR("FAULT: output 0x%x of screen %d is not an output card's", screen.OutInterfaceId[i],
                 screen.screenId);
      return ACK_MANAGE_PARAM_INVALID;
    }
  }
  return ACK_OK;
}

// The compositor channel of piece k of an output, by the card's interface choose mode.
int ConfigChannel(int pieces, int k, std::uint8_t connector, en_intreaface_choose_mode mode) {
  // Four pieces take all four channels, whatever the connector. Two pieces on connector 1 use
  // channels 1 and 3 in HDMI or DP mode and 0 and 1 otherwise. The records are placed by
  // BUSL_StripPosition instead, so both must name the same channel for a piece, or its compositor
  // shows a buffer that was not filled.
  if (pieces == 4) return k;
  if (pieces == 2) {
    const bool by_parity = mode == EN_INTERFACE_HDMI || mode == EN_INTERFACE_DP;
    return by_parity ? k * 2 + connector % 2 : k + connector / 2 * 2;
  }
  return connector;
}

// Rows or columns of a piece: one up to BKG_SUB_SRC_MAX source pixels, else enough for it.
i64 Cuts(i64 source) {
  // Rounds up: BKG_SUB_SRC_MAX pixels make one cut and a single pixel more makes two. A source of
  // 0 also gives 1, so the result can be used as a divisor.
  const i64 max = BKG_SUB_SRC_MAX;
  return source <= max ? 1 : (source + max - 1) / max;
}
i64 CeilDiv(i64 a, i64 b) { return (a + b - 1) / b; }

// The read hold of the file store's lock over one change, released on every way out.
class FileReadHold {
 public:
  // Without a file store there is nothing to lock, and the release checks for the same null. The
  // store is only borrowed, not owned.
  explicit FileReadHold(BUSL_FileManage *files) : files_(files) {
    if (files_ != nullptr) files_->func_lock_file(__func__, __LINE__, EN_OPT_R_LOCK);
  }
  ~FileReadHold() {
    if (files_ != nullptr) files_->func_unlock_file(__func__, __LINE__);
  }
  // A copy would unlock a second time when destroyed, hence no copying.
  FileReadHold(const FileReadHold &) = delete;
  FileReadHold &operator=(const FileReadHold &) = delete;

 private:
  BUSL_FileManage *files_;
};

// The record area of one change, zeroed; none (logged) when it cannot be had.
MIO_UniqueBuffer<_BKG_Out_Scaler_t> NewRecords(std::uint8_t layer_id) {
  MIO_UniqueBuffer<_BKG_Out_Scaler_t> area(
      static_cast<_BKG_Out_Scaler_t *>(BUSL_SplitAllocZeroed(sizeof(_BKG_Out_Scaler_t))));
  if (!area) MLOG_ERROR("FAULT: no memory for the background records of layer %d", layer_id);
  return area;
}

// The record of sub-area z of piece p, into the bank's buffer the flag names.
_BKG_Scaler_t Record(const _PortScalerCalc_t &p, const _ZoomScalerOut_t &z, u32 image_addr,
                     std::uint16_t rd_feed, std::uint16_t wr_feed, u32 buffer) {
  // Combines the zoom result with two addresses: where the sub-area is read from the image in card
  // memory, and where it is written in the channel's canvas. The input and output sizes must be
  // above zero, since they are divided below; FillRecords checks that.
  _BKG_Scaler_t r{};
  r.opt_code = kOptMore;
  r.h_ratio.Set(static_cast<u32>(z.scaler_h_ratio));
  r.v_ratio.Set(static_cast<u32>(z.scaler_v_ratio));
  r.h_phase.Set(static_cast<u32>(z.scaler_h_phase));
  r.v_phase.Set(static_cast<u32>(z.scaler_v_phase));
  r.src_width = static_cast<std::uint16_t>(z.scaler_hin_dis);
  r.src_height = static_cast<std::uint16_t>(z.scaler_vin_dis);
  r.dst_width = static_cast<std::uint16_t>(z.scaler_hout_dis);
  r.dst_height = static_cast<std::uint16_t>(z.scaler_vout_dis);
  // The exact read column is kept here, because the read address below is rounded down to a group
  // of 16 pixels.
  r.rd_h_pos = static_cast<std::uint16_t>(z.scaler_hin_pos);
  r.rd_h_feedwith = rd_feed;
  // Memory is addressed in units of 16 pixels, 8 address units each.
  r.rd_mem_addr = image_addr + static_cast<u32>(z.scaler_vin_pos) * (rd_feed / 16u) * 8u +
                  static_cast<u32>(z.scaler_hin_pos) / 16u * 8u;
  // Starts at 0 because ScalerFilterCalc only adds bits to it. The percentages are output over
  // input, cut to whole numbers: 1920 to 1728 gives 90 and 1080 to 1080 gives 100, so the value
  // becomes 3. Even 99.9 percent is cut to 99 and counts as a shrink.
  std::uint8_t lut = 0;
  ScalerFilterCalc(static_cast<u32>(100.0 * r.dst_width / r.src_width),
                   static_cast<u32>(100.0 * r.dst_height / r.src_height), 1, &lut);
  r.rec_lut = lut;
  const _MiddleModleCalcIn_t &m = p.middle_in_para;
  // The output position counts from the window's start, so the start of this piece is taken off
  // and its place on the canvas added. The line below is worked out in the same way.
  r.wr_h_pos = static_cast<std::uint16_t>(static_cast<u32>(p.layer_out_hpos) +
                                          static_cast<u32>(z.scaler_hout_pos) -
                                          static_cast<u32>(m.layer_h_pos));
  const u32 line = static_cast<u32>(p.layer_out_vpos) + static_cast<u32>(z.scaler_vout_pos) -
                   static_cast<u32>(m.layer_v_pos);
  r.wr_h_feedwith = wr_feed;
  r.wr_mem_addr = buffer + (wr_feed / 16u) * 8u * line + r.wr_h_pos / 16u * 8u;
  return r;
}

// The records of every sub-area of every piece, in order. 18 (nothing sent yet) for a
// sub-area the split left without a size: a window too small to scale.
en_err_code FillRecords(const BUSL_ScreenManage &screen, const _LayerCalc_t &calc, int bank,
                        const BUSL_FileData &file, BUSL_ScreenListManage &lists,
                        _BKG_Out_Scaler_t &out) {
  // The record's line pitch is 16 bits: an image wider than 65520 pixels has no pitch.
  const i64 image_w = ImageOf(file).w;
  // 65520 is itself a multiple of 16 and passes; 65521 would round up to 65536, one more than the
  // field can hold.
  if ((image_w + 15) / 16 * 16 > 0xFFFF) {
    MLOG_ERROR("FAULT: background image %lld pixels wide has no line pitch",
               static_cast<long long>(image_w));
    return ACK_MANAGE_PARAM_INVALID;
  }
  const std::uint16_t rd_feed = BUSL_ScalerLineLength(static_cast<i32>(image_w));
  const int pieces = PiecesPerOutput(screen);
  const int ports = std::min<int>(calc.valid_port_num, LAYER_CALC_PORT_NUM);
  // Counts the records as they are added, across all pieces, so the index runs on from one piece
  // to the next.
  out.used_scaler_num = 0;
  for (int p = 0; p < ports; ++p) {
    const _PortScalerCalc_t &port = calc.port_scaler_calc[p];
    // The canvas its compositor reads: the piece of its own output's raster.
    const Size active = ActiveOf(port.slot_id, port.output_id);
    // Configure works out the pitch it gives the compositor with the same expression. The two must
    // change together, or the canvas is written with one line length and read with another.
    const std::uint16_t wr_feed =
        BUSL_ScalerLineLength(static_cast<i32>(active.w / pieces + 2 * BKG_CANVAS_MARGIN));
    const int ch = port.output_pos;
    // The flag still names the hidden buffer at this point. Configure shows that buffer and flips
    // the flag, so the records have to be filled before it runs.
    const u32 buffer = BufferOf(bank, ch, FlagOf(lists, bank, port.slot_id, ch));
    const int jobs = std::min<int>(port.out_sub_num, LAYER_CALC_ZOOM_NUM);
    for (int j = 0; j < jobs; ++j) {
      const _ZoomScalerOut_t &z = port.zoom_scaler_out[j];
      // Besides describing nothing, a size of zero would make Record divide by zero when it picks
      // the filter.
      if (z.scaler_hin_dis <= 0 || z.scaler_vin_dis <= 0 || z.scaler_hout_dis <= 0 ||
          z.scaler_vout_dis <= 0) {
        MLOG_ERROR("FAULT: background sub-area %d of piece %d has no size", j, p);
        return ACK_MANAGE_PARAM_INVALID;
      }
      // The steps are 24 bits of 16.16: a shrink of 256 or more would wrap.
      if (static_cast<u32>(z.scaler_h_ratio) > kStepMax ||
          static_cast<u32>(z.scaler_v_ratio) > kStepMax) {
        MLOG_ERROR("FAULT: background sub-area %d of piece %d shrinks 256 times or more", j, p);
        return ACK_MANAGE_PARAM_INVALID;
      }
      const int k = out.used_scaler_num;
      if (k >= BKG_SCALER_NUM) return ACK_MANAGE_PARAM_INVALID;
      out.BKG_scaler[k] = Record(port, z, file.ddrInfo.AddrStart, rd_feed, wr_feed, buffer);
      // Kept in parallel with the records, since a record does not name its card;
      // Send_BKG_Scaler_Para sorts them by this list.
      out.scaler_slotid_list[k] = port.slot_id;
      ++out.used_scaler_num;
    }
  }
  return ACK_OK;
}

// One card's part of a batch: its cells from cell 0, the start byte, the completion poll.
en_err_code SendCard(BUSL_ScalerManage &pool, std::uint8_t slot, _BKG_Scaler_t_send *cells,
                     int n) {
  // Each card goes through three stages here, and any failed transfer ends them. When a cell
  // cannot be written the start byte is not sent, so the card is not started on an incomplete
  // batch.
  BUSL_BackBoardManage *board = BUSL_RootBackBoard();
  if (board == nullptr) {
    MLOG_ERROR("FAULT: BUSL_BackBoardManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  const std::uint16_t model = SlotRecord(slot).modelId;
  const u32 base = WindowBase(model);
  // The request only points at the caller's bytes, so cells, start byte and poll byte must stay
  // alive until their transfer returns.
  const auto request = [&](void *data, u32 len) {
    return BUSL_CardRequest(BKG_SCALER_PARA, model, slot, CH_00, static_cast<std::uint8_t *>(data),
                            len);
  };
  // Each batch begins at cell 0 of the same window. Without the mutex a second batch could
  // overwrite cells that the card has not finished with.
  MIO_LockGuard batch(pool.bkg_mutex, kBatchLock);
  pool.bkg_scaler_fish_flag = 0;
  for (int t = 0; t < n; ++t) {
    const pro_subcard_t cell = request(&cells[t], BKG_CELL_SIZE);
    if (const en_err_code rc = board->WriteCard_FPGA(&cell, base + t * BKG_CELL_SIZE); rc != ACK_OK) {
      MLOG_ERROR("Send_BKG_Scaler_Para error : %d", rc);
      return rc;
    }
  }
  std::uint8_t start = 1;
  const pro_subcard_t go = request(&start, 1);
  // The start byte goes to the same offset that is polled afterwards, and it must follow the last
  // cell.
  if (const en_err_code rc = board->WriteCard_FPGA(&go, base + BKG_DONE_OFFSET); rc != ACK_OK) {
    MLOG_ERROR("Send_BKG_Scaler_Para error : %d", rc);
    return rc;
  }
  // Sleeps only between reads, not after the last one: a poll_max of 3 means up to three reads and
  // two waits before the timeout is reported.
  for (int read = 1; read <= g_bkg_timing.poll_max; ++read) {
    std::uint8_t done = 0;
    const pro_subcard_t poll = request(&done, 1);
    if (const en_err_code rc = board->ReadCard_FPGA(&poll, base + BKG_DONE_OFFSET); rc != ACK_OK) {
      MLOG_ERROR("Send_BKG_Scaler_Para error : %d", rc);
      return rc;
    }
    // The pool keeps the last byte read, cleared at the start of each batch; any nonzero value
    // counts as finished.
    pool.bkg_scaler_fish_flag = done;
    MLOG_DEBUG("Qmcu: bkg_scaler_fish_flag:%d, times:%d", done, read);
    if (done != 0) return ACK_OK;
    if (read < g_bkg_timing.poll_max) g_bkg_timing.poll_sleep_ms(g_bkg_timing.poll_ms);
  }
  MLOG_ERROR("Send_BKG_Scaler_Para timeout");
  return ACK_SUBCARD_TIMEOUT;
}

void LogConfig(int piece, const _BKG_Config_t &c) {
  MLOG_NOTICE("Set_BKG_Config_Info1 (%d): BKG_rd_len %d", piece, c.BKG_rd_len);
  MLOG_NOTICE("Set_BKG_Config_Info2 (%d): BKG_rd_pos %d", piece, c.BKG_rd_pos);
  MLOG_NOTICE("Set_BKG_Config_Info3 (%d): BKG_rd_width %d", piece, c.BKG_rd_width);
  MLOG_NOTICE("Set_BKG_Config_Info4 (%d): BKG_rd_height %d", piece, c.BKG_rd_height);
  MLOG_NOTICE("Set_BKG_Config_Info5 (%d): BKG_rd_mem_addr0 %u", piece, c.BKG_rd_mem_addr0);
  MLOG_NOTICE("Set_BKG_Config_Info6 (%d): BKG_rd_mem_addr1 %u", piece, c.BKG_rd_mem_addr1);
  MLOG_NOTICE("Set_BKG_Config_Info7 (%d): BKG_alpha %d", piece, c.BKG_alpha);
  MLOG_NOTICE("Set_BKG_Config_Info8 (%d): BKG_h_pos %d", piece, c.BKG_h_pos);
  MLOG_NOTICE("Set_BKG_Config_Info9 (%d): BKG_v_pos %d", piece, c.BKG_v_pos);
  MLOG_NOTICE("Set_BKG_Config_Info10 (%d): BKG_h_end %d", piece, c.BKG_h_end);
  MLOG_NOTICE("Set_BKG_Config_Info11 (%d): BKG_v_end %d", piece, c.BKG_v_end);
  MLOG_NOTICE("Set_BKG_Config_Info12 (%d): BKG_selcet %d", piece, c.BKG_selcet);
  MLOG_NOTICE("Set_BKG_Config_Info13 (%d): BKG_rd_en %d", piece, c.BKG_rd_en);
}

// Every piece of the screen shows buffer the bank's flag names, which then names the other.
en_err_code Configure(BUSL_ScreenManage &screen, BUSL_LayerManage &layer, int bank) {
  // Builds and sends one compositor setting per piece, flips that channel's buffer flag and
  // rebuilds the layer's list of used channels. The outcome of a single send does not stop the
  // others.
  if (const en_err_code r = CheckOutputs(screen); r != ACK_OK) return r;
  BUSL_ScreenListManage *lists = ScreenLists();
  if (lists == nullptr) {
    MLOG_ERROR("POINT NULL check Error");
    return ACK_MANAGE_RAM_ERROR;
  }
  layer_Scaler_info_t &used = layer.layerScalerInfo;
  std::memset(used.old_intf, 0, sizeof used.old_intf);
  used.old_intf_num = 0;
  const int pieces = PiecesPerOutput(screen);
  for (int i = 0; i < screen.OutInterfaceNum; ++i) {
    const screen_output_id_t id = BUSL_SplitOutputId(screen.OutInterfaceId[i]);
    // If the mode cannot be read it stays at this invalid choice, and ConfigChannel then uses the
    // rule for modes other than HDMI and DP.
    Subcard_Interface_Mode_t mode{0, EN_INTERFACE_CHOOSE_UNVAILD};
    if (BUSL_DeviceManage *device = BUSL_RootDevice())
      device->BUSL_GetSubcardInterfaceMode(id.slot, &mode);
    const Size active = ActiveOf(id.slot, id.connector);
    // The canvas is one piece of the active width plus a margin on both sides. The height is not
    // divided, since pieces are vertical strips of an output.
    const auto canvas_w = static_cast<std::uint16_t>(active.w / pieces + 2 * BKG_CANVAS_MARGIN);
    const auto canvas_h = static_cast<std::uint16_t>(active.h + 2 * BKG_CANVAS_MARGIN);
    for (int k = 0; k < pieces; ++k) {
      const int ch = ConfigChannel(pieces, k, id.connector, mode.interface_choose_mode);
      std::uint8_t &flag = FlagOf(*lists, bank, id.slot, ch);
      _BKG_Config_t c{};
      c.BKG_rd_len = BUSL_ScalerLineLength(canvas_w);
      // The positions stay 0 from the zeroed struct, so width and end are equal and the canvas is
      // shown in full.
      c.BKG_rd_width = c.BKG_h_end = canvas_w;
      c.BKG_rd_height = c.BKG_v_end = canvas_h;
      // Both buffer addresses go out every time; BKG_selcet alone decides which of them is shown.
      c.BKG_rd_mem_addr0 = BufferOf(bank, ch, 0);
      c.BKG_rd_mem_addr1 = BufferOf(bank, ch, 1);
      c.BKG_alpha = kAlpha;
      c.BKG_selcet = flag;
      c.BKG_rd_en = 1;
      // The change was written into the buffer the flag named: show it, fill the other next.
      flag = flag == 0 ? 1 : 0;
      LogConfig(i * pieces + k, c);
      const std::uint8_t channel = RequestChannel(bank, ch);
      BUSL_SendScalerBlock(BKG_SCALER_CONFIG, id.slot, channel, &c, sizeof c,
                           "Set_BKG_Config_Info");
      // The list keeps the number used in the request, with the bank already worked in, so
      // BKGConfigInfoRelease can switch the channel off without knowing the scene.
      used.old_intf[used.old_intf_num++] = {1, id.slot, channel, 0, 0};
    }
  }
  return ACK_OK;
}

}  // namespace

// Picks a filter table for each axis from the output size as a percentage of the input: the
// horizontal one in the low four bits, the vertical one in the high four. 90 and 60 percent give 3
// and 6, so 0x63. The bits are added to *psel, which the caller must have set to 0. For a
// zoominout other than 1 it is left alone.
en_err_code ScalerFilterCalc(std::uint32_t h_ratio, std::uint32_t v_ratio, std::uint8_t zoominout,
                             std::uint8_t *psel) {
  if (psel == nullptr) return ACK_MANAGE_RAM_ERROR;
  if (zoominout != 1) return ACK_OK;
  const auto table = [](u32 ratio) -> std::uint8_t {
    // Exactly 100 is tested first, so that an unscaled axis gets table 0. Enlargements above 100
    // fall into the next test and share table 3 with slight shrinks.
    if (ratio == 100) return 0;
    if (ratio >= 85) return 3;
    if (ratio >= 80) return 5;
    if (ratio >= 50) return 6;
    return 7;
  };
  *psel = static_cast<std::uint8_t>(*psel | table(h_ratio) | table(v_ratio) << 4);
  return ACK_OK;
}

// Cuts one piece into a grid of sub-areas so that each reads roughly BKG_SUB_SRC_MAX source pixels
// or fewer per axis. A piece 1000 wide in a window of 2000 over an image of 4000 covers 2000
// source pixels. If that takes three columns, they are 334, 334 and 332 wide.
en_err_code HV_BKG_MiddleCalcParm(_MiddleModleCalcIn_t m, _ZoomScalerIn_t *pzoom_in,
                                  std::uint16_t *psub_num, const _LayerCalc_t *calc) {
  if (pzoom_in == nullptr || psub_num == nullptr || calc == nullptr) {
    MLOG_ERROR("POINT NULL check Error");
    return ACK_MANAGE_RAM_ERROR;
  }
  const i64 HW = m.layer_h_width, VH = m.layer_v_height;
  const i64 lw = m.layer_width, lh = m.layer_height;
  // Holds the size of the whole image, put there by BKG_SpiteCalc; a background has no shrink
  // stage before the zoom.
  const i64 img_w = calc->shrink_in_para[0].src_out_width;
  const i64 img_h = calc->shrink_in_para[0].src_out_height;
  // The window's width and height are divisors below, so zero must be turned away here.
  if (HW <= 0 || VH <= 0 || lw <= 0 || lh <= 0 || img_w <= 0 || img_h <= 0) {
    MLOG_ERROR("FAULT: background piece of no size (%d x %d of %d x %d, image %d x %d)",
               static_cast<int>(lw), static_cast<int>(lh), static_cast<int>(HW),
               static_cast<int>(VH), static_cast<int>(img_w), static_cast<int>(img_h));
    return ACK_MANAGE_PARAM_INVALID;
  }
  const i64 hn = Cuts(lw * img_w / HW), vn = Cuts(lh * img_h / VH);
  const i64 col = CeilDiv(lw, hn), row = CeilDiv(lh, vn);
  const i64 last_col = lw - col * (hn - 1), last_row = lh - row * (vn - 1);
  // Rounding the columns up can use up a very small piece early: 5 pixels in 4 columns make
  // columns of 2 and leave 5 - 6 = -1 for the last. Such a piece is refused, as is a grid with
  // more cells than zoom_scaler_in holds.
  if (hn * vn > LAYER_CALC_ZOOM_NUM || last_col <= 0 || last_row <= 0) {
    MLOG_ERROR("FAULT: background piece cut %d x %d (room for %d sub-areas)", static_cast<int>(hn),
               static_cast<int>(vn), LAYER_CALC_ZOOM_NUM);
    return ACK_MANAGE_PARAM_INVALID;
  }
  int n = 0;
  for (i64 r = 0; r < vn; ++r) {
    for (i64 c = 0; c < hn; ++c) {
      _ZoomScalerIn_t &z = pzoom_in[n++];
      z = {};
      // Positions count from the window's start, not from the piece's, because the zoom is
      // calculated over the whole window.
      z.out_sub_hstart_pos = static_cast<i32>(m.layer_h_pos + c * col);
      z.out_sub_vstart_pos = static_cast<i32>(m.layer_v_pos + r * row);
      z.out_sub_width = static_cast<i32>(c == hn - 1 ? last_col : col);
      z.out_sub_height = static_cast<i32>(r == vn - 1 ? last_row : row);
      // The border flags refer to the window's edges. A cut inside a piece, or between two pieces,
      // is no border, since the image goes on beyond it.
      z.src_left_bord = m.layer_h_pos == 0 && c == 0;
      z.src_up_bord = m.layer_v_pos == 0 && r == 0;
      z.src_right_bord = z.out_sub_hstart_pos + z.out_sub_width == HW;
      z.src_down_bord = z.out_sub_vstart_pos + z.out_sub_height == VH;
      z.src_in_width = static_cast<i32>(img_w);
      z.src_in_height = static_cast<i32>(img_h);
      z.src_out_width = static_cast<i32>(HW);
      z.src_out_height = static_cast<i32>(VH);
      z.scaler_r_extra_data = 1;
      z.scaler_d_extra_data = 1;
      z.supportShrinkEn = 1;
      z.src_port_index = static_cast<i32>(r);
    }
  }
  *psub_num = static_cast<std::uint16_t>(n);
  return ACK_OK;
}

// Finds the pieces that show part of the window and gives each a port entry with its place in the
// window, its place on the canvas and its sub-areas. An error in any piece ends the split, and the
// ports counted up to then are not to be used.
en_err_code BKG_SpiteCalc(BUSL_ScreenManage *pScreen, const BUSL_FileData *pFile,
                          _LayerCalc_t *calc) {
  if (pScreen == nullptr || pFile == nullptr || calc == nullptr) {
    MLOG_ERROR("POINT NULL check Error");
    return ACK_MANAGE_RAM_ERROR;
  }
  const BUSL_ScreenManage &s = *pScreen;
  if (const en_err_code r = CheckOutputs(s); r != ACK_OK) return r;
  const Size win = WindowOf(s), img = ImageOf(*pFile);
  if (win.w <= 0 || win.h <= 0 || img.w <= 0 || img.h <= 0) {
    MLOG_ERROR("FAULT: background of no size: window %d x %d, image %d x %d",
               static_cast<int>(win.w), static_cast<int>(win.h), static_cast<int>(img.w),
               static_cast<int>(img.h));
    return ACK_MANAGE_PARAM_INVALID;
  }
  // The multiviewer's AUX screen feeds one card: its pieces need no blending margin.
  const i64 m = s.BUSL_isMVRAuxScreen() ? 0 : BKG_CANVAS_MARGIN;
  // The window is moved by the margin because a canvas begins that far before its picture. A
  // window and an output that both start at 0 therefore place the image m pixels into the canvas.
  const i64 L = s.screen_x + m, R = L + win.w, T = s.screen_y + m, B = T + win.h;
  // The image size is stored where a layer's shrunk size would be, as HV_BKG_MiddleCalcParm reads
  // it from there.
  calc->shrink_in_para[0].src_out_width = static_cast<i32>(img.w);
  calc->shrink_in_para[0].src_out_height = static_cast<i32>(img.h);
  calc->valid_port_num = 0;
  const int pieces = PiecesPerOutput(s);
  for (int i = 0; i < s.OutInterfaceNum; ++i) {
    const screen_output_id_t id = BUSL_SplitOutputId(s.OutInterfaceId[i]);
    const std::uint16_t model = SlotRecord(id.slot).modelId;
    const output_info_t &o = s.outputInfos[i];
    const i64 x = o.posInfo.x, y = o.posInfo.y, h = o.posInfo.height;
    const i64 pw = o.posInfo.width / static_cast<u32>(pieces);
    const i64 cx0 = x + o.cropInfo.cropX, cy0 = y + o.cropInfo.cropY;
    const i64 cx1 = cx0 + o.cropInfo.cropW, cy1 = cy0 + o.cropInfo.cropH;
    for (int k = 0; k < pieces; ++k) {
      // Each strip is widened by twice the margin, so neighbours overlap. With pieces 1920 wide,
      // the first runs from 0 to 1920 + 2m and the second from 1920 to 3840 + 2m.
      const i64 oL = x + k * pw, oR = x + (k + 1) * pw + 2 * m, oT = y, oB = y + h + 2 * m;
      // The margins are taken off again for this test, so a piece counts only if its real picture
      // area meets the window. A window that reaches into the margin alone adds no port.
      const bool meets = oL < R - m && L - m < oR - 2 * m && oT < B - m && T - m < oB - 2 * m;
      // Tests the output's crop rectangle as a whole, not the single piece: if the cropped output
      // lies outside the window, all its pieces are dropped.
      const bool shown = s.screen_x < cx1 && s.screen_y < cy1 && cx0 < s.screen_x + win.w &&
                         cy0 < s.screen_y + win.h;
      if (!meets || !shown) continue;
      _PortScalerCalc_t &port = calc->port_scaler_calc[calc->valid_port_num];
      port.slot_id = id.slot;
      port.output_id = id.connector;
      // This is the channel whose flag and buffer FillRecords uses for the piece.
      port.output_pos = BUSL_StripPosition(pieces, k, id.connector, model);
      _MiddleModleCalcIn_t &mp = port.middle_in_para;
      mp = {};
      // Width and height of the whole window go in as the scaling target, while position and size
      // below describe only this piece's share of it.
      mp.layer_h_width = static_cast<i32>(win.w);
      mp.layer_v_height = static_cast<i32>(win.h);
      const BUSL_StripPlacement ph = BUSL_PlaceOnStrip(L, R, oL, oR, false);
      const BUSL_StripPlacement pv = BUSL_PlaceOnStrip(T, B, oT, oB, false);
      mp.layer_h_pos = static_cast<i32>(ph.pos);
      mp.layer_width = static_cast<i32>(ph.size);
      mp.layer_v_pos = static_cast<i32>(pv.pos);
      mp.layer_height = static_cast<i32>(pv.size);
      // Counted from the canvas's first column, so the margin is included.
      port.layer_out_hpos = static_cast<std::uint16_t>(ph.out_pos);
      port.layer_out_vpos = static_cast<std::uint16_t>(pv.out_pos);
      port.out_sub_num = 0;
      if (const en_err_code r = HV_BKG_MiddleCalcParm(mp, port.zoom_scaler_in, &port.out_sub_num, calc);
          r != ACK_OK)
        return r;
      ++calc->valid_port_num;
    }
  }
  return ACK_OK;
}

// Sends at most BKG_BATCH_NUM records from start_index, sorted by card. The limit covers the
// records of all cards together, so one card's share always fits its cells. An index at or past
// the last record is refused.
en_err_code Send_BKG_Scaler_Para(_BKG_Out_Scaler_t *pOut, std::uint16_t start_index,
                                 std::uint16_t num_index) {
  if (pOut == nullptr || pOut->used_scaler_num == 0 ||
      start_index >= std::min<int>(pOut->used_scaler_num, BKG_SCALER_NUM)) {
    MLOG_ERROR("Send_BKG_Scaler_Para: no records from %d", start_index);
    return ACK_MANAGE_RAM_ERROR;
  }
  // The smallest of the three limits wins: with 10 records in all and a start of 8, only records 8
  // and 9 are sent, however many were asked for.
  const int end = start_index + std::min({static_cast<int>(num_index),
                                          std::min<int>(pOut->used_scaler_num, BKG_SCALER_NUM) -
                                              start_index,
                                          BKG_BATCH_NUM});
  for (int slot = OUTPUT_SLOT_FIRST; slot <= OUTPUT_SLOT_LAST; ++slot) {
    // Cleared for each slot, so no card receives cells left from the one before.
    _BKG_Scaler_t_send cells[BKG_BATCH_NUM] = {};
    int n = 0;
    for (int i = start_index; i < end; ++i)
      if (pOut->scaler_slotid_list[i] == slot) cells[n++].BKG_scaler = pOut->BKG_scaler[i];
    BUSL_ScalerManage *pool = BUSL_CardScalers(static_cast<std::uint8_t>(slot));
    // Cards without records in this batch are passed over; the test also keeps the index n - 1
    // below from going negative.
    if (n == 0 || pool == nullptr) continue;
    // Set after the sorting, because only now is it known which record is the last for this card.
    // Each batch has its own last record on each card.
    cells[n - 1].BKG_scaler.opt_code = kOptLast;
    // The first card that fails ends this batch, and cards in later slots do not get their records
    // from it.
    if (const en_err_code r = SendCard(*pool, static_cast<std::uint8_t>(slot), cells, n);
        r != ACK_OK)
      return r;
  }
  return ACK_OK;
}

// Switches the compositors over without sending any records. The scene comes from the layer's own
// identity. A successful call moves the buffer flags on, so it belongs after the hidden buffers
// have been filled.
en_err_code Set_BKG_Config_Info(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer) {
  if (pScreen == nullptr || pLayer == nullptr) {
    MLOG_ERROR("FAULT: pScreen == NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  const std::optional<int> bank = BankOf(*pScreen, pLayer->layer_info.layer_Identi.sceneType);
  if (!bank) return ACK_MANAGE_PARAM_INVALID;
  return Configure(*pScreen, *pLayer, *bank);
}

// Switches off every compositor channel that Configure listed for the layer. The list itself is
// not cleared, so a repeated call sends the same requests again.
en_err_code BKGConfigInfoRelease(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer) {
  if (pScreen == nullptr || pLayer == nullptr) {
    MLOG_ERROR("FAULT: MIO_Point_Assert check error.");
    return ACK_MANAGE_RAM_ERROR;
  }
  const layer_Scaler_info_t &used = pLayer->layerScalerInfo;
  // The stored count is capped at the array's size before it is used as a loop limit.
  const int n = std::min<int>(used.old_intf_num, LAYER_OLD_INTF_NUM);
  for (int i = 0; i < n; ++i) {
    const layer_interface_t &e = used.old_intf[i];
    // The list comes back from the pool image too.
    if (e.slot_id < OUTPUT_SLOT_FIRST || e.slot_id > OUTPUT_SLOT_LAST) continue;
    // An all-zero setting has BKG_rd_en at 0, which Configure sets to 1 to have the canvas read.
    _BKG_Config_t off{};
    BUSL_SendScalerBlock(BKG_SCALER_CONFIG, e.slot_id, e.interface_pos, &off, sizeof off,
                         "BKGConfigInfoRelease");
  }
  return ACK_OK;
}

// Goes from the background image to the picture on the outputs: split, zoom calculation, records,
// batches, switch-over. Everything that can be refused is checked before the first record goes
// out, so those errors leave the cards and the buffer flags unchanged.
en_err_code BKG_CalcPara_New(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer,
                             Layer_Identi_t layer_identi) {
  MIO_UniqueBuffer<_LayerCalc_t> area = BUSL_NewLayerCalc(layer_identi.layerId);
  MIO_UniqueBuffer<_BKG_Out_Scaler_t> records = NewRecords(layer_identi.layerId);
  if (!area || !records) return ACK_MANAGE_RAM_ERROR;
  BUSL_ScreenListManage *lists = ScreenLists();
  if (pScreen == nullptr || pLayer == nullptr || lists == nullptr) {
    MLOG_ERROR("POINT NULL check Error");
    return ACK_MANAGE_RAM_ERROR;
  }
  const layer_source_t &source = pLayer->layer_info.layer_source;
  if (source.type != SOURCE_BKG) {
    MLOG_ERROR("source_type is not BKG Error (source_type = %d)", source.type);
    return ACK_MANAGE_RAM_ERROR;
  }
  // Chosen once and used for both the records and the configuration, so both work on the same
  // buffers.
  const std::optional<int> bank = BankOf(*pScreen, layer_identi.sceneType);
  if (!bank) return ACK_MANAGE_PARAM_INVALID;

  BUSL_FileManage *files = FileStore();
  // Taken before the search and held until the return: the file entry found below belongs to the
  // store and is read right up to the filling of the records.
  FileReadHold hold(files);
  // Only the low 8 bits of the source id select the file.
  const auto file_id = static_cast<std::uint8_t>(source.id);
  const BUSL_FileData *file =
      files != nullptr ? files->Func_FileSearch(EN_OPT_NULL, FILE_BKG, file_id) : nullptr;
  if (file == nullptr) {
    MLOG_ERROR("fileData is NULL Error (BkgID = %d)", file_id);
    return ACK_MANAGE_RAM_ERROR;
  }
  _LayerCalc_t *calc = area.get();
  if (const en_err_code r = BKG_SpiteCalc(pScreen, file, calc); r != ACK_OK) {
    MLOG_ERROR("BKG_SpiteCalc Error");
    return r;
  }
  if (const en_err_code r = ZoomParamCalc(calc); r != ACK_OK) {
    MLOG_ERROR("BKG_SpiteCalc Error");
    return r;
  }
  // Adds up the sub-areas of all pieces before any record is built. At most BKG_SCALER_NUM - 1 are
  // let through, so the capacity test in FillRecords is a second guard.
  int needed = 0;
  for (int p = 0; p < calc->valid_port_num; ++p) needed += calc->port_scaler_calc[p].out_sub_num;
  if (needed >= BKG_SCALER_NUM) {
    MLOG_ERROR("data check Error");
    return ACK_MANAGE_PARAM_INVALID;
  }
  _BKG_Out_Scaler_t &out = *records;
  if (const en_err_code r = FillRecords(*pScreen, *calc, *bank, *file, *lists, out); r != ACK_OK)
    return r;

  // Every batch goes, whatever the one before met; the first failure is the answer.
  en_err_code first = ACK_OK;
  // Steps through the records by index, so one batch may hold records of several cards and one
  // card may take part in several batches.
  for (int start = 0; start < out.used_scaler_num; start += BKG_BATCH_NUM) {
    const en_err_code sent = Send_BKG_Scaler_Para(&out, static_cast<std::uint16_t>(start),
                                                  static_cast<std::uint16_t>(BKG_BATCH_NUM));
    if (first == ACK_OK) first = sent;
  }
  // Runs after the last batch, since it brings the filled buffers on screen and flips the flags.
  // It runs even if a batch failed, and its own result does not change the answer.
  Configure(*pScreen, *pLayer, *bank);
  return first;
}
