// Logo layers: the window cut against every output channel's canvas, the image's part
// for each, and one blender block per channel. The logo file's record is read under
// "rwlock_File" held for reading (taken a second time, nested, by the block conversion);
// every size and count is checked before the first division and the first card write.
#include <algorithm>
#include <cstring>
#include <optional>

#include "BUSL_BoxManage.h"
#include "BUSL_FileManage.h"
#include "BUSL_HVSplitScalers.h"
#include "MIO_Log.h"

namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

constexpr i64 kOne = 65536;  // 1.0 in 16.16
// The input phase has 6 fraction bits.
constexpr i64 kPhaseScale = 1024;
// The blocks' image fields are 16 bits wide.
constexpr int kImageSizeMax = 0xFFFF;

// The bank of a layer in the program or preview scene; none in another scene.
std::optional<std::uint8_t> LogoBank(const BUSL_ScreenManage &screen, _en_Layer_Status_t scene) {
  // The two scenes take opposite banks: with PlayPGMIndex nonzero the program is in bank 1 and the
  // preview in bank 0, and with zero it is the other way round.
  if (scene == LAYER_IN_PGM) return screen.PlayPGMIndex ? 1 : 0;
  if (scene == LAYER_IN_PVW) return screen.PlayPGMIndex ? 0 : 1;
  return std::nullopt;
}

// The code follows the bank and not the scene: a program layer held in bank 1 is sent with
// LOGO_PVW_BLENDER.
en_func_module BankCode(std::uint8_t bank) {
  return bank == 0 ? LOGO_PGM_BLENDER : LOGO_PVW_BLENDER;
}

// Also the range check for tables indexed by slot - OUTPUT_SLOT_FIRST.
bool OutputSlot(int slot) { return slot >= OUTPUT_SLOT_FIRST && slot <= OUTPUT_SLOT_LAST; }

// The slot is in bits 16 to 23 of the id: 0x00050200 gives 5.
std::uint8_t SlotOf(std::uint32_t interface_id) {
  return static_cast<std::uint8_t>(interface_id >> 16 & 0xFF);
}

// "rwlock_File" held for reading while it lives, so that no way out of a calculation
// leaves it held; nothing is held without a file store.
class LogoFileHold {
 public:
  LogoFileHold() : files_(gpBoxManage != nullptr ? gpBoxManage->FileManage.get() : nullptr) {
    if (files_ != nullptr) guard_.emplace(files_->rwlock_File, files_->rwlock_File_name, EN_LOCK_R);
  }
  // The layer's logo file (the source id's low byte), or none, logged.
  BUSL_FileData *Find(std::uint32_t source_id) const {
    const auto id = static_cast<std::uint8_t>(source_id & 0xFF);
    // The order of the tests matters: the guard exists only when there is a file store. The record
    // found is to be used only while this object lives, since the lock goes with it.
    BUSL_FileData *file = files_ != nullptr && guard_->Held()
                              ? files_->Func_FileSearch(EN_OPT_NULL, FILE_LOGO, id)
                              : nullptr;
    if (file == nullptr) MLOG_ERROR("fileData is NULL Error (LogoID = %d)", id);
    return file;
  }

 private:
  BUSL_FileManage *files_;
  std::optional<MIO_LockGuard> guard_;
};

struct ImageSize {
  int width = 0;
  int height = 0;
};
// A missing width or height reads as 0, which Logo_CalcPara refuses.
ImageSize SizeOf(const BUSL_FileData &file) {
  return {MIO_JSON_GetObjectItemInt(file.sizeData.get(), "width", 0),
          MIO_JSON_GetObjectItemInt(file.sizeData.get(), "height", 0)};
}

// A zeroed work area (from the split hooks' allocator when a test sets one), or none.
MIO_UniqueBuffer<ScalerAllParam_forBox_T> NewLogoWork() {
  void *(*alloc)(std::size_t) = g_split_stage_hooks.alloc ? g_split_stage_hooks.alloc : MIO_Malloc;
  MIO_UniqueBuffer<ScalerAllParam_forBox_T> work(
      static_cast<ScalerAllParam_forBox_T *>(alloc(sizeof(ScalerAllParam_forBox_T))));
  // The zeros are needed: the box count and each box's part counts are appended to from their
  // current values, and a box the layer misses is recognised by its counts of 0.
  if (work) std::memset(work.get(), 0, sizeof(ScalerAllParam_forBox_T));
  return work;
}

// Calls visit(box, h part, v part) for every part of the layer that lies inside its box.
template <typename Visit>
void ForEachInsidePart(const ScalerAllParam_forBox_T &work, Visit &&visit) {
  const int boxes = std::min<int>(work.Split_inparam.box_num, SCREEN_OUTPUT_NUM);
  for (int c = 0; c < boxes; ++c) {
    const _box_info_t &box = work.Split_inparam.box[c];
    const ScalerAllParam_T &b = work.ScalerAllParam_forBox[c];
    const _split_sub_pos_size_t &s = b.Split_outparam;
    const int hn = std::min<int>(b.tmp_zoom_scaler_num.hscaler_num, SPLIT_CELL_NUM);
    const int vn = std::min<int>(b.tmp_zoom_scaler_num.vscaler_num, SPLIT_CELL_NUM);
    for (int i = 0; i < hn; ++i) {
      // CutAxis gives a part left of the box a negative start and a part right of it a start equal
      // to the box's width, so this test leaves the piece in between. The vertical test does the
      // same with the height.
      if (s.out_sub_x[i] < 0 || s.out_sub_x[i] >= box.h_width) continue;
      for (int j = 0; j < vn; ++j) {
        if (s.out_sub_y[j] < 0 || s.out_sub_y[j] >= box.v_height) continue;
        if (s.out_sub_interface_id_x[i] != s.out_sub_interface_id_y[j]) continue;
        visit(c, i, j);
      }
    }
  }
}

// False (logged) when an output card would get more inside parts than it has channels: its
// record holds no more, nor would its blenders show them.
bool PartsFitCards(const ScalerAllParam_forBox_T &work) {
  int parts[OUTPUT_SLOT_NUM] = {};
  bool fit = true;
  ForEachInsidePart(work, [&](int c, int, int) {
    const std::uint8_t slot = work.Split_inparam.box[c].slot_id;
    // A part on a slot that is no output card also fails the check. The slot is tested first
    // because it forms the index.
    if (!OutputSlot(slot) || ++parts[slot - OUTPUT_SLOT_FIRST] > LOGO_CARD_PART_NUM) fit = false;
  });
  if (!fit) MLOG_ERROR("FAULT: the logo has more than %d parts on one card", LOGO_CARD_PART_NUM);
  return fit;
}

// One block to an output card's channel; what the card answers is not looked at.
void SendLogoBlock(std::uint8_t slot, std::uint8_t channel, en_func_module code,
                   logo_blender_info_t block) {
  if (!OutputSlot(slot)) {
    MLOG_ERROR("FAULT: logo blender of slot %d is on no output card", slot);
    return;
  }
  BUSL_SendScalerBlock(code, slot, channel, &block, sizeof block, "LogoBlenderSend");
}

// One part of the layer on one axis: its start relative to the box, its start inside the
// box and its size.
struct AxisPart {
  i64 rel, pos, size;
};
// The layer [lo, hi) cut against the box [b0, b1), which it meets: 1 to 3 parts.
int CutAxis(i64 lo, i64 hi, i64 b0, i64 b1, AxisPart *parts) {
  int n = 0;
  if (lo < b0) {
    parts[n++] = {lo - b0, 0, b0 - lo};
    if (hi <= b1) {
      parts[n++] = {0, 0, hi - b0};
    } else {
      parts[n++] = {0, 0, b1 - b0};
      parts[n++] = {b1 - b0, 0, hi - b1};
    }
  } else if (hi <= b1) {
    parts[n++] = {lo - b0, lo - b0, hi - lo};
  } else {
    parts[n++] = {lo - b0, lo - b0, b1 - lo};
    parts[n++] = {b1 - b0, 0, hi - b1};
  }
  return n;
}

// One axis of the split analysis.
struct AxisIn {
  i64 in, out;
  i64 phase;  // 6 fraction bits
  i64 num;
  const i32 *sizes;
  bool step_back;  // a later part steps back over the output samples of its first input one
};
struct AxisOut {
  i32 *phase, *vin_disp, *vout_disp, *vin_start, *unvld, *vout_start;
};
// Finds for each part the input samples it reads, its starting phase and where its output begins.
// Positions are in 16.16 and the products are taken in 64 bits, as a ratio times a width can pass
// 32 bits. A refusal writes nothing through the output pointers.
bool AnalyseAxis(const AxisIn &a, const AxisOut &o, std::int64_t *ratio) {
  if (a.in <= 0 || a.out <= 0 || a.num < 1 || a.num > SPLIT_CELL_NUM) return false;
  i64 sum = 0;
  for (int k = 0; k < a.num; ++k) {
    if (a.sizes[k] <= 0) return false;
    sum += a.sizes[k];
  }
  if (sum != a.out) return false;
  // Input samples per output sample, rounded down: 1920 to 960 gives 131072, which is 2.0, and 100
  // to 300 gives 21845.
  const i64 r = a.in * kOne / a.out;
  const i64 p0 = a.phase * kPhaseScale;
  // A ratio of 0 would never step; a phase is a fraction of one input sample.
  if (r == 0 || p0 < 0 || (p0 >> 16) >= 1) return false;
  *ratio = r;
  const i64 w0 = a.sizes[0];
  o.phase[0] = static_cast<i32>(p0);
  o.vin_start[0] = static_cast<i32>(p0 >> 16);
  o.unvld[0] = 0;
  // The last output sample's input position sets the length. With ratio 2.0, phase 0 and 480
  // output samples, that position is 2 * 479 = 958, so the part reads 958 + 3 = 961 samples.
  o.vin_disp[0] = static_cast<i32>(((r * (w0 - 1) + p0) >> 16) - o.vin_start[0] + 3);
  o.vout_disp[0] = static_cast<i32>(w0);
  o.vout_start[0] = 0;
  // A single part takes the exact input and output sizes in place of the estimate above.
  if (a.num == 1) {
    o.vin_disp[0] = static_cast<i32>(a.in);
    o.vout_disp[0] = static_cast<i32>(a.out);
  }
  // Counts the output samples of the parts already done, which is also where the next part begins.
  i64 before = w0;
  for (int k = 1; k < a.num; ++k) {
    const i64 wk = a.sizes[k];
    i64 unvld = 1;
    // A later part starts on the last output sample of the part before it, so one sample is
    // already counted as not valid.
    i64 pos = r * (before - 1) + p0;
    if (a.step_back) {
      // Runs only when enlarging, where neighbouring output samples can share an input sample.
      // With ratio 0.25, phase 0 and 202 samples before, pos starts at 50.25 and steps to 50.0 and
      // then 49.75, where the next sample falls on another input one. That leaves start 49, phase
      // 49152 and unvld 3. The test against 0 keeps the position from going below the image.
      while ((pos >> 16) == ((pos + r) >> 16) && pos - r >= 0) {
        pos -= r;
        ++unvld;
      }
    }
    const i64 start = pos >> 16;
    o.vin_start[k] = static_cast<i32>(start);
    o.phase[k] = static_cast<i32>(pos & 0xFFFF);
    o.unvld[k] = static_cast<i32>(unvld);
    // The last part reads through to the end of the input, so rounding in the ratio loses no
    // samples there.
    o.vin_disp[k] = static_cast<i32>(
        k == a.num - 1 ? a.in - start : ((r * (before + wk - 1) + p0) >> 16) - start + 3);
    // Includes the samples that are not valid; the blender conversion subtracts them again.
    o.vout_disp[k] = static_cast<i32>(unvld + wk);
    o.vout_start[k] = static_cast<i32>(before);
    before += wk;
  }
  return true;
}

}  // namespace

// Treats the axes separately, and the vertical one only once the horizontal one is accepted. Only
// the horizontal axis steps back over shared input samples. The result is complete or all zero, so
// a ratio of 0 tells a later stage that there is no analysis.
en_err_code HVSplitAnalysisParm(const N_SCALER_PARM_T *in, N_SCALER_T *out) {
  if (in == nullptr || out == nullptr) return ACK_MANAGE_PARAM_INVALID;
  std::memset(out, 0, sizeof *out);
  out->coeff_lut_sel = in->coeff_lut_sel;
  const bool h = AnalyseAxis(
      {in->in_width, in->out_width, in->init_h_phase, in->scaler_h_num, in->out_sub_width, true},
      {out->init_h_phase, out->vin_h_disp, out->vout_h_disp, out->vin_start_h_pos,
       out->lft_pix_unvld_num, out->vout_start_h_pos},
      &out->h_ratio);
  const bool v =
      h && AnalyseAxis({in->in_height, in->out_height, in->init_v_phase, in->scaler_v_num,
                        in->out_sub_height, false},
                       {out->init_v_phase, out->vin_v_disp, out->vout_v_disp, out->vin_start_v_pos,
                        out->top_line_unvld_num, out->vout_start_v_pos},
                       &out->v_ratio);
  if (!v) {
    MLOG_ERROR("HVSplitAnalysisParm: %d x %d to %d x %d in %d x %d parts refused", in->in_width,
               in->in_height, in->out_width, in->out_height, in->scaler_h_num, in->scaler_v_num);
    // The horizontal half may already be filled in when the vertical one is refused.
    std::memset(out, 0, sizeof *out);
    return ACK_MANAGE_PARAM_INVALID;
  }
  return ACK_OK;
}

// Called for the channels of an output, and appends one box to the work area for each. A refusal
// is also stored through parameter2, because Logo_CalcPara only logs the iteration's own result
// and decides by that stored code.
en_err_code _ForeachSubChannelGetInfo(BUSL_ScreenManage *pScreen, output_info_t outputInfo,
                                      output_channel_info_t channelInfo, void *parameter1,
                                      void *parameter2) {
  auto *work = static_cast<ScalerAllParam_forBox_T *>(parameter1);
  if (pScreen == nullptr || work == nullptr) {
    MLOG_ERROR("POINT NULL check Error");
    return ACK_MANAGE_RAM_ERROR;
  }
  _Layer_Spilit_InParam_t &in = work->Split_inparam;
  const std::uint8_t slot = SlotOf(outputInfo.interfaceId);
  if (!OutputSlot(slot) || in.box_num >= SCREEN_OUTPUT_NUM || outputInfo.channelNum == 0) {
    MLOG_ERROR("FAULT: output 0x%x channel %d has no logo box (slot %d, %d boxes)",
               outputInfo.interfaceId, channelInfo.channelID, slot, in.box_num);
    if (parameter2 != nullptr) *static_cast<en_err_code *>(parameter2) = ACK_MANAGE_PARAM_INVALID;
    return ACK_MANAGE_PARAM_INVALID;
  }
  const i64 n = outputInfo.channelNum;
  const i64 width = outputInfo.posInfo.width;
  _box_info_t &box = in.box[in.box_num++];
  box = {};
  // Multiplying before dividing keeps rounding from adding up: 1000 pixels on 3 channels start at
  // 0, 333 and 666. The 64-bit operands keep the product from overflowing.
  box.x = static_cast<i32>(outputInfo.posInfo.x + channelInfo.index * width / n);
  box.y = outputInfo.posInfo.y;
  // The box is wider by a margin on both sides while its start stays put; LayerSplitParamCalc
  // moves the layer by one margin to match.
  box.h_width = static_cast<i32>(width / n + 2 * LOGO_BOX_MARGIN);
  box.v_height =
      static_cast<i32>(static_cast<i64>(outputInfo.posInfo.height) + 2 * LOGO_BOX_MARGIN);
  box.interfaceId = outputInfo.interfaceId;
  box.slot_id = slot;
  box.intf_pos = channelInfo.channelID;
  return ACK_OK;
}

// Appends one box's parts to the counts in num, so these must be 0 for a fresh box. A refusal
// leaves both out and num untouched, and Logo_CalcPara passes over that box.
en_err_code LayerSplitParamCalc(const _Layer_Spilit_InParam_t *in, _split_sub_pos_size_t *out,
                                _Scaler_Num_t *num, std::uint8_t box_index) {
  if (in == nullptr || out == nullptr || num == nullptr) return ACK_MANAGE_RAM_ERROR;
  if (box_index >= in->box_num || box_index >= SCREEN_OUTPUT_NUM) return ACK_MANAGE_PARAM_INVALID;
  const _box_info_t &box = in->box[box_index];
  const i64 l = static_cast<i64>(in->x) + LOGO_BOX_MARGIN, r = l + in->h;
  const i64 t = static_cast<i64>(in->y) + LOGO_BOX_MARGIN, b = t + in->v;
  const i64 x0 = box.x, x1 = x0 + box.h_width;
  const i64 y0 = box.y, y1 = y0 + box.v_height;
  // The ranges are half open, so a layer that ends exactly where the box starts does not meet it.
  if (x0 == x1 || y0 == y1 || r <= x0 || x1 <= l || b <= y0 || y1 <= t)
    return ACK_MANAGE_PARAM_INVALID;
  AxisPart h[3], v[3];
  const int nh = CutAxis(l, r, x0, x1, h);
  const int nv = CutAxis(t, b, y0, y1, v);
  // Checked for both axes before the first write, so that no half-filled list is left behind.
  if (num->hscaler_num + nh > SPLIT_CELL_NUM || num->vscaler_num + nv > SPLIT_CELL_NUM) {
    MLOG_ERROR("FAULT: the logo needs more than %d parts on an axis", SPLIT_CELL_NUM);
    return ACK_MANAGE_PARAM_INVALID;
  }
  for (int k = 0; k < nh; ++k) {
    const int n = num->hscaler_num++;
    // Parts outside the box are stored too: the zoom analysis needs the sizes of the whole layer,
    // and ForEachInsidePart drops them later.
    out->out_sub_x[n] = static_cast<i32>(h[k].rel);
    out->out_sub_h_pos[n] = static_cast<i32>(h[k].pos);
    out->out_sub_width[n] = static_cast<i32>(h[k].size);
    out->out_sub_interface_id_x[n] = box.interfaceId;
    out->out_sub_intf_pos_x[n] = box.intf_pos;
  }
  for (int k = 0; k < nv; ++k) {
    const int n = num->vscaler_num++;
    out->out_sub_y[n] = static_cast<i32>(v[k].rel);
    out->out_sub_v_pos[n] = static_cast<i32>(v[k].pos);
    out->out_sub_height[n] = static_cast<i32>(v[k].size);
    out->out_sub_interface_id_y[n] = box.interfaceId;
    out->out_sub_intf_pos_y[n] = box.intf_pos;
  }
  return ACK_OK;
}

// Plans the shrink stage, which brings the image to the smaller of source and layer on each axis
// and so does not enlarge. A 1920 wide image in a 960 wide window shrinks to 960; in a 3840 wide
// window it stays 1920 and the zoom stage does the rest. Success is 1 and not ACK_OK, so a caller
// has to compare with 1.
int RecSplitParamCalc(const _RecScaler_InParam_t *in, _RecScaler_OutParam_t *out,
                      _Scaler_Num_t *num, en_intreaface_capacity_mode src_cap,
                      ScalerAllParam_T *box) {
  if (in == nullptr || out == nullptr || num == nullptr || box == nullptr)
    return ACK_MANAGE_RAM_ERROR;
  const int columns = BUSL_CapacityStrips(src_cap);
  const int rows = 1;
  if (columns == 0) return ACK_MANAGE_PARAM_INVALID;
  const i64 w = std::min(in->layer_width, in->src_width);
  const i64 h = std::min(in->layer_height, in->src_height);
  // Rounded up, with the last column taking what is left: 1001 in two columns gives 501 and 500.
  const i64 step = (w + columns - 1) / columns;
  *out = {};
  out->h_num = static_cast<std::uint8_t>(columns);
  out->v_num = static_cast<std::uint8_t>(rows);
  for (int k = 0; k < columns; ++k) {
    out->h_pos[k] = static_cast<i32>(k * step);
    out->width[k] = static_cast<i32>(k == columns - 1 ? w - k * step : step);
  }
  for (int k = 0; k < rows; ++k) {
    out->v_pos[k] = static_cast<i32>(k * (h / rows));
    out->height[k] = static_cast<i32>(k == rows - 1 ? h - k * (h / rows) : h / rows);
  }
  // Overwrites the counts, unlike LayerSplitParamCalc, so one counter can serve box after box.
  num->hscaler_num = out->h_num;
  num->vscaler_num = out->v_num;
  N_SCALER_PARM_T &p = box->HVS_In_Shrink_Para;
  p = {};
  p.scaler_h_num = columns;
  p.scaler_v_num = rows;
  p.in_width = in->src_width;
  p.in_height = in->src_height;
  p.out_width = static_cast<i32>(w);
  p.out_height = static_cast<i32>(h);
  std::copy(out->width, out->width + columns, p.out_sub_width);
  std::copy(out->height, out->height + rows, p.out_sub_height);
  return HVSplitAnalysisParm(&p, &box->HVS_Out_Shrink_Para) == ACK_OK ? 1
                                                                      : ACK_MANAGE_PARAM_INVALID;
}

// Plans the zoom stage from the shrink result to the layer's size, and has to run after
// RecSplitParamCalc and LayerSplitParamCalc on the same box. Success is 1 here as well.
int OutSplitParamCalc(const _OutScaler_InParam_t *in, _Scaler_Num_t *num,
                      en_intreaface_capacity_mode, ScalerAllParam_T *box) {
  if (in == nullptr || num == nullptr || box == nullptr || in->split == nullptr)
    return ACK_MANAGE_RAM_ERROR;
  const N_SCALER_T &shrink = box->HVS_Out_Shrink_Para;
  // A refused shrink analysis is all zero, and these ratios are divisors below.
  if (shrink.h_ratio <= 0 || shrink.v_ratio <= 0) {
    MLOG_ERROR("FAULT: OutSplitParamCalc: no shrink ratio");
    return ACK_MANAGE_PARAM_INVALID;
  }
  N_SCALER_PARM_T &p = box->HVS_In_Zoom_Para;
  p = {};
  p.scaler_h_num = num->hscaler_num;
  p.scaler_v_num = num->vscaler_num;
  // Recovers the shrunk size from the ratio: 1920 * 65536 / 131072 is 960.
  p.in_width = static_cast<i32>(static_cast<i64>(in->src_width) * kOne / shrink.h_ratio);
  p.in_height = static_cast<i32>(static_cast<i64>(in->src_height) * kOne / shrink.v_ratio);
  p.out_width = in->layer_width;
  p.out_height = in->layer_height;
  const int hn = std::min<int>(num->hscaler_num, SPLIT_CELL_NUM);
  const int vn = std::min<int>(num->vscaler_num, SPLIT_CELL_NUM);
  // These sizes come from the cut against the box and add up to the layer's size, as the analysis
  // demands.
  std::copy(in->split->out_sub_width, in->split->out_sub_width + hn, p.out_sub_width);
  std::copy(in->split->out_sub_height, in->split->out_sub_height + vn, p.out_sub_height);
  return HVSplitAnalysisParm(&p, &box->HVS_Out_Zoom_Para) == ACK_OK ? 1 : ACK_MANAGE_PARAM_INVALID;
}

// Sends a switch-off block for each entry in use. It works on a copy, so the layer's own list
// still shows the entries as used until the block conversion clears it.
void ReleaseLogoSrc(layer_Scaler_info_t info, std::uint8_t bank) {
  for (const layer_interface_t &e : info.old_intf) {
    if (e.on_used == 0) continue;
    // A zeroed block has logo_en 0; only the layer number is needed to address the blender.
    logo_blender_info_t off{};
    off.layer_no = e.scaler_no;
    SendLogoBlock(e.slot_id, e.interface_pos, BankCode(bank), off);
  }
}

// Lists each card with an inside part once, in the order in which they first appear: parts on one
// card, then another, then the first again give two entries. It returns 0 for success and 1 for a
// null argument.
int SplitCrossCardCount(BUSL_ScreenManage *pScreen, ScalerAllParam_forBox_T *work) {
  if (pScreen == nullptr || work == nullptr) return 1;
  split_crosscard_info &cross = work->Split_Cross_Card_Info;
  cross = {};
  ForEachInsidePart(*work, [&](int c, int, int) {
    const std::uint8_t slot = work->Split_inparam.box[c].slot_id;
    std::uint8_t *end = cross.cross_card_slot + cross.cross_card_num;
    if (std::find(cross.cross_card_slot, end, slot) == end &&
        cross.cross_card_num < OUTPUT_SLOT_NUM)
      cross.cross_card_slot[cross.cross_card_num++] = slot;
  });
  return 0;
}

// Groups the inside parts by card, then writes one block, one target and one release entry for
// each under the same index. It erases the layer's release list, so the old blocks have to be
// switched off before the call.
en_err_code _Image_BlenderParamConvert(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer,
                                       ScalerAllParam_forBox_T *work) {
  if (pScreen == nullptr || pLayer == nullptr || work == nullptr) {
    MLOG_ERROR("POINT NULL check Error");
    return ACK_MANAGE_RAM_ERROR;
  }
  const LogoFileHold hold;
  const BUSL_FileData *file = hold.Find(pLayer->layer_info.layer_source.id);
  if (file == nullptr) return ACK_MANAGE_RAM_ERROR;
  const ImageSize image = SizeOf(*file);
  // Has to come before the grouping: it guarantees that each slot is a valid index and that no
  // card's part list overflows.
  if (!PartsFitCards(*work)) return ACK_MANAGE_PARAM_INVALID;
  SplitCrossCardCount(pScreen, work);
  // The part counts are incremented from here and must start at 0.
  std::memset(work->Split_Card_Info, 0, sizeof work->Split_Card_Info);
  ForEachInsidePart(*work, [&](int c, int i, int j) {
    const std::uint8_t slot = work->Split_inparam.box[c].slot_id;
    split_card_info &card = work->Split_Card_Info[slot - OUTPUT_SLOT_FIRST];
    const int n = card.part_num++;
    card.slot_id = slot;
    card.part_intf[n] = work->ScalerAllParam_forBox[c].Split_outparam.out_sub_intf_pos_x[i];
    card.part_scaler[n] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(j)};
    card.box_index[n] = static_cast<std::uint8_t>(c);
    card.intf_num = card.part_num;
  });

  layer_Scaler_info_t &record = pLayer->layerScalerInfo;
  std::memset(record.old_intf, 0, sizeof record.old_intf);
  record.old_intf_num = 0;
  _Image_Calc_OutParam_t &blenders = work->Image_Calc_OutParam;
  blenders.used_blender_num = 0;
  // This field carries the logo's bank, set by Logo_CalcPara.
  const std::uint8_t bank = work->Scaler_calc_inparam.vpu_src_type;
  const std::uint32_t pitch = BUSL_ScalerLineLength(image.width);
  const split_crosscard_info &cross = work->Split_Cross_Card_Info;
  for (int s = 0; s < cross.cross_card_num; ++s) {
    const split_card_info &card =
        work->Split_Card_Info[cross.cross_card_slot[s] - OUTPUT_SLOT_FIRST];
    for (int p = 0; p < card.part_num; ++p) {
      const int i = card.part_scaler[p].h, j = card.part_scaler[p].v;
      const ScalerAllParam_T &box = work->ScalerAllParam_forBox[card.box_index[p]];
      const N_SCALER_T &z = box.HVS_Out_Zoom_Para;
      const _split_sub_pos_size_t &split = box.Split_outparam;
      const int n = blenders.used_blender_num++;
      logo_blender_info_t &b = blenders.logo_blender[n];
      b = {};
      // Skips the overlap that the analysis added. At 1:1 with 500 samples before the part, it
      // starts at input 499 with 1 sample not valid, so the visible image begins at 500.
      const std::uint32_t hinpos =
          static_cast<std::uint32_t>(z.vin_start_h_pos[i] + z.lft_pix_unvld_num[i]);
      const std::uint32_t vinpos =
          static_cast<std::uint32_t>(z.vin_start_v_pos[j] + z.top_line_unvld_num[j]);
      // Keeps the two banks apart on a channel: bank 1 lies LOGO_BANK_LAYER_STEP above bank 0.
      b.layer_no = static_cast<std::uint8_t>(card.part_intf[p] + LOGO_BANK_LAYER_STEP * bank);
      b.logo_membaseaddr = file->ddrInfo.AddrStart + hinpos / 16 * 8 + vinpos * (pitch / 16) * 8;
      b.logo_hinpos = static_cast<std::uint16_t>(hinpos);
      // Leaves just the part's own output width, since vout_h_disp was stored as that width plus
      // the samples that are not valid.
      b.logo_hindisp = static_cast<std::uint16_t>(z.vout_h_disp[i] - z.lft_pix_unvld_num[i]);
      b.logo_htotal = static_cast<std::uint16_t>(image.width);
      b.logo_vinpos = static_cast<std::uint16_t>(vinpos);
      b.logo_vindisp = static_cast<std::uint16_t>(z.vout_v_disp[j] - z.top_line_unvld_num[j]);
      b.logo_vtotal = static_cast<std::uint16_t>(image.height);
      b.logo_configure_done = 1;
      b.logo_global_alpha = LOGO_GLOBAL_ALPHA;
      b.logo_hori_pos = static_cast<std::uint16_t>(split.out_sub_h_pos[i]);
      b.logo_vert_pos = static_cast<std::uint16_t>(split.out_sub_v_pos[j]);
      // The end is exclusive: a part at 50 with width 100 ends at 150.
      b.logo_hori_end = static_cast<std::uint16_t>(split.out_sub_h_pos[i] + split.out_sub_width[i]);
      b.logo_vert_end =
          static_cast<std::uint16_t>(split.out_sub_v_pos[j] + split.out_sub_height[j]);
      b.logo_en = 1;
      work->Out_intf_list[n] = {card.slot_id, card.part_intf[p]};
      // The layer number is kept because a release has to name the same blender; the leading 1
      // marks the entry as used.
      record.old_intf[n] = {1, card.slot_id, card.part_intf[p], b.layer_no, b.layer_no};
    }
  }
  record.old_intf_num = blenders.used_blender_num;
  return ACK_OK;
}

// Block k goes to target k, so both lists must come from the same conversion. A block for a slot
// outside the output cards is logged and dropped, and the result is still ACK_OK.
en_err_code ImageBlenderParam_Send2Subcard(const _Image_Calc_OutParam_t *blenders,
                                           const _interface_pos_t *intf_list,
                                           en_func_module func_code,
                                           const ScalerAllParam_forBox_T *) {
  if (blenders == nullptr || intf_list == nullptr) return ACK_MANAGE_RAM_ERROR;
  const int n = std::min<int>(blenders->used_blender_num, SCREEN_OUTPUT_NUM);
  for (int k = 0; k < n; ++k)
    SendLogoBlock(intf_list[k].slot_id, intf_list[k].interface_pos, func_code,
                  blenders->logo_blender[k]);
  return ACK_OK;
}

// Checks and calculates everything first, and only then switches the old blocks off and sends the
// new ones, so a refused source, window or screen leaves the current picture alone. The steps
// build on each other: channels become boxes, the layer is cut against each box, shrink and zoom
// are planned, and the blocks are made from the inside parts.
en_err_code Logo_CalcPara(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer,
                          Layer_Identi_t layer_identi) {
  MLOG_INFO("Begian Logo_CalcPara");
  if (pScreen == nullptr || pLayer == nullptr) {
    MLOG_ERROR("POINT NULL check Error");
    return ACK_MANAGE_RAM_ERROR;
  }
  const layer_source_t &source = pLayer->layer_info.layer_source;
  if (source.type != SOURCE_LOGO) {
    MLOG_ERROR("sourceType error (sourceType = %d)", source.type);
    return ACK_MANAGE_PARAM_INVALID;
  }
  MIO_UniqueBuffer<ScalerAllParam_forBox_T> area = NewLogoWork();
  if (!area) {
    MLOG_ERROR("ScalerParamForBox is NULL");
    return ACK_MANAGE_PARAM_INVALID;
  }
  ScalerAllParam_forBox_T *work = area.get();
  // Lives until the return, so the file record stays put from the size check to the last block
  // sent.
  const LogoFileHold hold;
  const BUSL_FileData *file = hold.Find(source.id);
  if (file == nullptr) return ACK_MANAGE_RAM_ERROR;
  const ImageSize image = SizeOf(*file);
  MLOG_INFO("Qmcu logo interfaceId:0x%x", pScreen->OutInterfaceId[0]);
  // The upper limit makes the image's sizes fit the 16-bit block fields without being cut off.
  if (image.width <= 0 || image.height <= 0 || image.width > kImageSizeMax ||
      image.height > kImageSizeMax) {
    MLOG_ERROR("FAULT: logo %d: image of %d x %d", source.id & 0xFF, image.width, image.height);
    return ACK_MANAGE_PARAM_INVALID;
  }
  const std::optional<std::uint8_t> bank = LogoBank(*pScreen, layer_identi.sceneType);
  if (!bank) {
    MLOG_ERROR("FAULT: logo layer %d is in no scene (%d)", layer_identi.layerId,
               layer_identi.sceneType);
    return ACK_MANAGE_PARAM_INVALID;
  }

  size_pos_info_t win{};
  if (en_err_code r = BUSL_GetLayerWindowInfo(pLayer, &win); r != ACK_OK) {
    MLOG_ERROR("BUSL_GetLayerWindowInfo Error");
    return r;
  }
  _Layer_Spilit_InParam_t &in = work->Split_inparam;
  in.x = win.h_start;
  in.y = win.v_start;
  in.h = win.h_width;
  in.v = win.v_width;
  DAT_DataClass *mosaic = pScreen->pScreenMosaicData;
  // A screen without mosaic data gets 0 and is refused below.
  in.h_res = mosaic != nullptr ? mosaic->GetObjectInt("window", "width", 0) : 0;
  in.v_res = mosaic != nullptr ? mosaic->GetObjectInt("window", "height", 0) : 0;
  in.src_h = image.width;
  in.src_v = image.height;
  if (in.h <= 0 || in.v <= 0) {
    MLOG_ERROR("the width or height of image is 0.");
    return ACK_MANAGE_PARAM_INVALID;
  }
  if (in.h_res <= 0 || in.v_res <= 0) {
    MLOG_ERROR("FAULT: screen %d: window of %d x %d", pScreen->screenId, in.h_res, in.v_res);
    return ACK_MANAGE_PARAM_INVALID;
  }

  // Every output's channels become boxes; one that has no place refuses the whole screen.
  if (pScreen->OutInterfaceNum > SCREEN_OUTPUT_NUM) {
    MLOG_ERROR("FAULT: screen %d has %d outputs", pScreen->screenId, pScreen->OutInterfaceNum);
    return ACK_MANAGE_PARAM_INVALID;
  }
  // Set by the callback when a channel finds no place; the loop goes on to the remaining outputs
  // and the result is judged after it.
  en_err_code refused = ACK_OK;
  for (std::uint8_t k = 0; k < pScreen->OutInterfaceNum; ++k)
    if (pScreen->BUSL_ForeachInterfaceSubChannel(pScreen->OutInterfaceId[k], k, work, &refused,
                                                 _ForeachSubChannelGetInfo) != ACK_OK)
      MLOG_ERROR("BUSL_ForeachInterfaceSubChannel Error.");
  if (refused != ACK_OK) return ACK_MANAGE_PARAM_INVALID;

  for (std::uint8_t c = 0; c < in.box_num; ++c) {
    ScalerAllParam_T &box = work->ScalerAllParam_forBox[c];
    // The layer need not meet every box; one it misses keeps its counts of 0 and yields no part.
    if (LayerSplitParamCalc(&in, &box.Split_outparam, &box.tmp_zoom_scaler_num, c) != ACK_OK)
      continue;
    // The whole image from 0, 0 is the source rectangle, whatever part of the layer falls into
    // this box.
    const _RecScaler_InParam_t rect = {0, 0, image.width, image.height, in.x, in.y, in.h, in.v};
    box.RecScaler_InParam = rect;
    box.OutScaler_InParam = {rect.src_x,       rect.src_y,        rect.src_width,
                             rect.src_height,  rect.layer_x,      rect.layer_y,
                             rect.layer_width, rect.layer_height, &box.Split_outparam};
    // With every size checked above neither refuses; a refusal would leave the box's
    // analysis empty, so it ends the calculation before anything is written.
    if (RecSplitParamCalc(&box.RecScaler_InParam, &box.RecScaler_OutParam,
                          &work->tmp_shrink_scaler_num, EN_INTERFACE_SL, &box) != 1 ||
        OutSplitParamCalc(&box.OutScaler_InParam, &box.tmp_zoom_scaler_num, EN_INTERFACE_SL,
                          &box) != 1)
      return ACK_MANAGE_PARAM_INVALID;
  }
  MLOG_DEBUG("End CalcPara");
  // The conversion makes the same check, but by then the old blocks are already off.
  if (!PartsFitCards(*work)) return ACK_MANAGE_PARAM_INVALID;

  // Must precede the conversion, which erases the list this reads. The blocks go to the bank the
  // layer's scene has now.
  ReleaseLogoSrc(pLayer->layerScalerInfo, *bank);
  _Scaler_Calc_InParam_t &calc = work->Scaler_calc_inparam;
  calc.h_res = in.h_res;
  calc.v_res = in.v_res;
  calc.vpu_src_type = *bank;
  // Points into the same work area, so it is valid only as long as that area.
  calc.vpu_used_intf = work->Out_intf_list;
  calc.src_cap = 0;
  calc.src_h = image.width;
  calc.src_v = image.height;
  if (en_err_code r = _Image_BlenderParamConvert(pScreen, pLayer, work); r != ACK_OK) {
    MLOG_ERROR("Apply Scaler defeated:ret = %d", r);
    return r;
  }
  ImageBlenderParam_Send2Subcard(&work->Image_Calc_OutParam, work->Out_intf_list, BankCode(*bank),
                                 work);
  return ACK_OK;
}

// Switches the layer's blocks off and marks the entries unused, so a second call sends nothing.
// Unlike ReleaseLogoSrc it changes the layer's own list.
en_err_code LogoScalerChannalRelaese(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer) {
  if (pScreen == nullptr || pLayer == nullptr) {
    MLOG_ERROR("FAULT: MIO_Point_Assert check error.");
    return ACK_MANAGE_RAM_ERROR;
  }
  const Layer_Identi_t &identi = pLayer->layer_info.layer_Identi;
  const std::optional<std::uint8_t> bank = LogoBank(*pScreen, identi.sceneType);
  // Without a scene there is no bank to switch off; the list stays for a later release.
  if (!bank) {
    MLOG_ERROR("FAULT: logo layer %d is in no scene (%d)", identi.layerId, identi.sceneType);
    return ACK_MANAGE_PARAM_INVALID;
  }
  // Walks the whole array and goes by on_used, not by old_intf_num.
  for (layer_interface_t &e : pLayer->layerScalerInfo.old_intf) {
    if (e.on_used == 0) continue;
    e.on_used = 0;
    logo_blender_info_t off{};
    off.layer_no = e.scaler_no;
    SendLogoBlock(e.slot_id, e.interface_pos, BankCode(*bank), off);
  }
  return ACK_OK;
}
