// The multiviewer output card: its switch between multiviewer and plain output, the fixed
// scaler, blend and resolution set-up it composes the picture with, its background colour,
// and the per-channel genlock primitives that every output card's genlock uses. Card
// refusals are logged; only the primitives answer them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>

#include "BUSL_AuxiliaryFuncManage.h"
#include "BUSL_BackBoardManage.h"
#include "BUSL_BoxManage.h"
#include "BUSL_CrossManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_HVSplitCalcParm.h"
#include "BUSL_HVSplitScalers.h"
#include "BUSL_InterfaceManage.h"
#include "BUSL_ScalerManage.h"
#include "BUSL_ScreenManage.h"
#include "MIO_Log.h"

namespace {

// The multiviewer's own raster, fixed in the program: progressive 1080p60.
using mvr_timing_t = video_timing_t;
// The lines and pixels add up as the standard 1080p60 raster: 1920 active + 88 front porch + 44
// sync + 148 back porch = 2200, and 1080 + 4 + 5 + 36 = 1125. The back porches are not stored
// here; _SetAuxFPGAMVRTiming gets them by subtraction, so a change to one value must keep these
// sums.
constexpr mvr_timing_t _gMvr_default_timing = {0, 2200, 44, 1920,     88,   POSITIVE, 1125,
                                               5, 1080, 4,  POSITIVE, 6000, 0};

#pragma pack(push, 1)
// The auxiliary FPGA's multiviewer timing.
struct auxfpga_mvr_timing_t {
  // Field order and width are the register layout: _SetAuxFPGAMVRTiming writes the whole struct as
  // one run of bytes from kTimingReg.
  std::uint16_t h_total;
  std::uint16_t h_active;
  std::uint16_t h_sync;
  std::uint16_t h_de_start;
  std::uint16_t h_de_end;
  std::uint16_t v_total;
  std::uint16_t v_active;
  std::uint16_t v_sync;
  std::uint16_t v_de_start;
  std::uint16_t v_de_end;
};
// MVR_RES: the multiviewer canvas of an input card, or the picture size of an output card.
struct input_mvr_res_info_t {
  std::uint16_t mvr_out_h;
  std::uint16_t mvr_out_v;
  std::uint8_t mvr_init_ch;  // 1 on the card that starts the input chain
  std::uint32_t mvr_bk_color;
};
using output_mvr_res_info_t = input_mvr_res_info_t;
// TLV_GENLOCK_SET: one channel's genlock on a Q card.
struct _q_genlock_set_t {
  std::uint8_t interface_id;
  std::uint8_t gen_enable;
  std::uint8_t gen_synctype;
  std::uint32_t gen_phase;
  std::uint16_t gen_htotal;
  std::uint16_t gen_vtotal;
  std::uint16_t gen_freq;
  std::uint8_t gen_adjust;
};
// The same on a DF card, at its FPGA register kDfGenlockAddr.
struct df_genlock_set_t {
  std::uint8_t channel;
  std::uint8_t enable;
  std::uint8_t synctype;
  std::uint8_t adjust;
};
// PGM_PVW_BG_COLOR.
struct _Pgm_Pvw_BgColor_t {
  std::uint32_t bg_color;  // 0xRRGGBB
};
#pragma pack(pop)
using output_gamma_info_t = interface_gamma_info_t;
// These blocks leave as raw bytes, so a changed field type or lost packing would shift everything
// behind it. For example, _q_genlock_set_t is 3 single bytes, a 4-byte phase, three 2-byte values
// and one last byte: 3 + 4 + 6 + 1 = 14.
static_assert(sizeof(auxfpga_mvr_timing_t) == 20 && sizeof(input_mvr_res_info_t) == 9 &&
              sizeof(_q_genlock_set_t) == 14 && sizeof(df_genlock_set_t) == 4 &&
              sizeof(output_gamma_info_t) == 4 && sizeof(_Pgm_Pvw_BgColor_t) == 4);
// A size check alone would miss two fields that swapped places or padding that moved, so the
// offsets behind odd-length runs of bytes are pinned as well.
static_assert(offsetof(input_mvr_res_info_t, mvr_bk_color) == 5 &&
              offsetof(aux_pvw2pgm_t, effect_hs_startpos) == 3 &&
              offsetof(aux_pvw2pgm_t, rsvd) == 19 && offsetof(_q_genlock_set_t, gen_phase) == 3 &&
              offsetof(_q_genlock_set_t, gen_adjust) == 13 &&
              offsetof(output_csc_info_t, hue) == 11);

constexpr std::uint32_t kTimingReg = 0x100;
// Card FPGA registers.
constexpr std::uint32_t kEnableAddr = 0x1900000E;
constexpr std::uint32_t kGenlockMaskAddr = 0x190003F0;
constexpr std::uint32_t kGenlockResetAddr = 0x1900000B;
constexpr std::uint32_t kDfGenlockAddr = 0x3000;

// The card's memory: the input canvas at the base, the picture of output card k at k
// steps on, and the canvas's lower half where its second zoom reads.
constexpr std::uint32_t kCanvasBase = 0x1000000;
// Wide enough to keep neighbours apart: at the 960 addresses a line that kCanvasLowerHalf implies,
// the canvas of 2160 lines takes 0x1FA400, well under one step.
constexpr std::uint32_t kPictureStep = 0x900000;
// The offset from kCanvasBase is 0xFD200 = 1036800, which is 1080 lines of 960 addresses, or half
// an address for each of 1920 pixels. It follows from the raster and must change with it.
constexpr std::uint32_t kCanvasLowerHalf = 0x10FD200;
constexpr std::uint32_t kUnitStep = 0x10000;  // 16.16: one to one
// The picture does not start at 0 in the blend window but 4 in from the left and top. kBlendWidth
// and kBlendHeight are the raster plus 4 on both sides: 1920 + 8 = 1928 and 1080 + 8 = 1088.
constexpr std::uint16_t kZoomStart = 4;
constexpr std::uint8_t kFullAlpha = 128;
constexpr std::uint8_t kTopPriority = 7;
// The scalers are used as two equal banks, and scaler k of the first has its twin at k +
// kSecondBank. Entry 0 of each bank belongs to the input canvas, so output cards start at 1.
constexpr std::uint8_t kSecondBank = SCALER_NUM / 2;
// The output cards beside the multiviewer card's own share the second bank with it.
static_assert(OUTPUT_SLOT_NUM - 1 < kSecondBank);

constexpr int kLayerNum = 16;
constexpr int kColourChannels = 3;
constexpr int kTestPatternChannels = 4;
constexpr std::uint8_t kNeutral = 50;
constexpr std::uint8_t kQOutputColour = 6;
constexpr std::uint16_t kTestPatternOff = 0x200;
constexpr std::uint16_t kGammaUnit = 100;
constexpr std::uint8_t kHalfTransparent = 0x80;
constexpr std::uint16_t kBlendWidth = 1928;
constexpr std::uint16_t kBlendHeight = 1088;
// The same grey that ResetBackgroundColor stores as R, G and B: 0x32 is 50, the value of kNeutral.
// If one changes alone, the stored colour and the colour on the card part ways.
constexpr std::uint32_t kResetGrey = 0x323232;
constexpr int kGroupNum = 3;
// Output ids count four channels to a slot, so id / 4 gives the slot back and id % 4 the channel.
constexpr std::uint8_t kMvrFirstOutput = MVR_SLOT * 4;

bool IsModel(std::uint16_t model, std::initializer_list<std::uint16_t> models) {
  for (std::uint16_t m : models)
    if (m == model) return true;
  return false;
}
// Models that cannot compose a multiviewer picture.
bool PlainOnly(std::uint16_t model) { return IsModel(model, {0x7747, 0x774C, 0x774D, 0x7501}); }
// Models whose group-0 background sits on channel 4 and whose blend channel 1 mixes.
bool MixingModel(std::uint16_t model) {
  // 0x7747 and 0x774D are in PlainOnly too, yet they matter here: switching them to plain output
  // still blanks group 0 through func_SetMVRBgColor, which picks the channel by this list.
  return IsModel(model, {0x774B, 0x774A, 0x774E, 0x7747, 0x774D, 0x774F});
}

// Both conditions count: a record may keep its card type while the card is not online, and the
// type of MVR_SLOT itself changes between output and multiviewer through StoreCardType.
bool OnlineCard(const slot_info_t &record, en_slot_card_type type) {
  return record.cardType == type && record.online == EN_CARD_ONLINE;
}

// One block by function code to a card, with its slot record's model.
en_err_code ToCard(en_func_module code, std::uint8_t slot, std::uint8_t channel, void *block,
                   std::uint32_t length, const char *name) {
  return BUSL_SendScalerBlock(code, slot, channel, block, length, name);
}
en_err_code ToMvrCard(en_func_module code, std::uint8_t channel, void *block, std::uint32_t length,
                      const char *name) {
  return ToCard(code, MVR_SLOT, channel, block, length, name);
}
// Bytes at a raw FPGA register of a card.
en_err_code ToCardFpga(std::uint8_t slot, std::uint32_t addr, void *data, std::uint32_t length,
                       const char *name) {
  // Without the backboard manager nothing is sent and the caller gets a RAM error, unlike
  // ToBackBoard, which has no result and can only log.
  BUSL_BackBoardManage *board = BUSL_RootBackBoard();
  if (board == nullptr) {
    MLOG_ERROR("FAULT: BUSL_BackBoardManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  // The request always names CH_00 because the target is chosen by addr; a register that serves
  // one channel carries the channel number or bit in its data.
  const pro_subcard_t request = BUSL_CardRequest(RES, BUSL_ScreenSlotRecord(slot).modelId, slot,
                                                 CH_00, static_cast<std::uint8_t *>(data), length);
  const en_err_code sent = board->WriteCard_FPGA(&request, addr);
  if (sent != ACK_OK) MLOG_ERROR("FAULT: %s WriteCard_FPGA 0x%x Error (%d)", name, addr, sent);
  return sent;
}
void ToBackBoard(std::uint32_t reg, const void *data, std::uint16_t length) {
  BUSL_BackBoardManage *board = BUSL_RootBackBoard();
  if (board == nullptr) {
    MLOG_ERROR("FAULT: BUSL_BackBoardManage is NULL");
    return;
  }
  const en_err_code sent =
      board->writeBackBoard(reg, static_cast<const std::uint8_t *>(data), length);
  if (sent != ACK_OK) MLOG_ERROR("FAULT: writeBackBoard 0x%x Error (%d)", reg, sent);
}

// Input and output sizes are equal and the ratio is one, so this scaler only copies its picture
// into memory at addr. The line length in memory stays at the raster's width, which the zoom
// scalers use when they read it back.
_ShrinkScalerParam_t Shrink(std::uint16_t width, std::uint16_t height, std::uint32_t addr) {
  _ShrinkScalerParam_t b{};
  b.scaler_down_h_ratio = b.scaler_down_v_ratio = kUnitStep;
  b.scaler_down_vin_h_disp = b.scaler_down_vout_h_disp = b.scaler_down_h_len = width;
  b.scaler_down_vin_v_disp = b.scaler_down_vout_v_disp = b.scaler_down_v_len = height;
  b.scaler_down_wrh_len = _gMvr_default_timing.HActive;
  b.scaler_down_membase_addr = addr;
  return b;
}
// Reads one full raster from addr and shows it unscaled as an opaque layer. The window and the
// inner edge of its border run from 4 to 1924 across and from 4 to 1084 down, while the mask is
// given relative to the picture, 0 to 1920 and 0 to 1080.
_ZoomScalerParam_t Zoom(std::uint32_t addr, std::uint8_t priority) {
  const std::uint16_t w = _gMvr_default_timing.HActive, h = _gMvr_default_timing.VActive;
  _ZoomScalerParam_t b{};
  b.scaler_up_h_ratio = b.scaler_up_v_ratio = kUnitStep;
  b.scaler_up_vin_h_disp = b.scaler_up_vout_h_disp = w;
  b.scaler_up_vin_v_disp = b.scaler_up_vout_v_disp = h;
  b.scaler_up_h_pos = b.scaler_up_v_pos = kZoomStart;
  b.scaler_up_wrh_len = w;
  // Despite its name, in a zoom block this is the address the picture is read from; it must match
  // the address given to the Shrink block that writes it.
  b.scaler_down_membase_addr = addr;
  b.scaler_up_blend_en = 1;
  b.scaler_up_layer_alpha = kFullAlpha;
  b.scaler_up_layer_pri = priority;
  b.scaler_up_mask_h_end = w;
  b.scaler_up_mask_v_end = h;
  b.border.scaler_border_in_h_pos = b.border.scaler_border_in_v_pos = kZoomStart;
  b.border.scaler_border_in_h_end = static_cast<std::uint16_t>(w + kZoomStart);
  b.border.scaler_border_in_v_end = static_cast<std::uint16_t>(h + kZoomStart);
  b.border.scaler_border_en = 1;
  b.border.scaler_border_mode = 1;
  return b;
}

// Calls `each(slot, k)` for the output slots beside the multiviewer card's, k counting them
// from 1 in slot order: output card k's picture takes shrink scalers k and k + 8.
template <typename Each>
void ForEachOtherOutputSlot(Each &&each) {
  // k depends on the slot alone and not on which cards are online, so set-up and tear-down reach
  // the same scalers for a card even if others came or went in between.
  for (int slot = OUTPUT_SLOT_FIRST; slot <= OUTPUT_SLOT_LAST; ++slot)
    if (slot != MVR_SLOT)
      each(static_cast<std::uint8_t>(slot),
           static_cast<std::uint8_t>(slot - OUTPUT_SLOT_FIRST + 1));
}

// Fields not named here, hue among them, stay zero. The output channels and the layers both start
// from this block.
output_csc_info_t NeutralCsc() {
  output_csc_info_t b{};
  b.brightness = b.brightness_r = b.brightness_g = b.brightness_b = kNeutral;
  b.contrast = b.contrast_r = b.contrast_g = b.contrast_b = kNeutral;
  b.saturation = kNeutral;
  return b;
}

bool TestPatternOn() {
  BUSL_AuxiliaryFuncManage *aux =
      gpBoxManage != nullptr ? gpBoxManage->AuxiliaryManage.get() : nullptr;
  if (aux == nullptr) return false;
  // The flag is copied out under the read lock and the lock ends with the return, so callers act
  // on a snapshot and may take other locks afterwards.
  MIO_LockGuard lock(aux->rwlock, "BUSL_AuxiliaryFuncManage", EN_LOCK_R);
  return aux->set_interface_test_pattern_stru.test_pattern_stru.enable == 1;
}

// Only the identity part is stored: a layout another request stores meanwhile stays.
void StoreCardType(BUSL_DeviceManage &device, en_slot_card_type type) {
  // The record is read first so that the other identity values go back as they were; if that read
  // fails, nothing is stored rather than a mostly zero record.
  slot_info_t record{};
  if (device.BUSL_GetSlotInfoFromData(MVR_SLOT, &record) != ACK_OK) return;
  record.cardType = type;
  device.BUSL_SetSlotIdentityToData(MVR_SLOT, &record);
}

}  // namespace

void _SetAuxFPGAMVRTiming() {
  const mvr_timing_t &t = _gMvr_default_timing;
  auxfpga_mvr_timing_t b{};
  b.h_total = t.HTotal;
  b.h_active = t.HActive;
  b.h_sync = t.HSync;
  // What is left of the line after active, front porch and sync is the back porch, where the
  // picture starts: 2200 - 88 - 44 - 1920 = 148, so it ends at 148 + 1920 = 2068.
  b.h_de_start = static_cast<std::uint16_t>(t.HTotal - t.HFrontporch - t.HSync - t.HActive);
  b.h_de_end = static_cast<std::uint16_t>(t.HActive + b.h_de_start);
  b.v_total = t.VTotal;
  b.v_active = t.VActive;
  b.v_sync = t.VSync;
  // The same for lines: 1125 - 4 - 5 - 1080 = 36, with the end at 36 + 1080 = 1116.
  b.v_de_start = static_cast<std::uint16_t>(t.VTotal - t.VFrontporch - t.VSync - t.VActive);
  b.v_de_end = static_cast<std::uint16_t>(t.VActive + b.v_de_start);
  ToBackBoard(kTimingReg, &b, sizeof b);
}

// Shrink scalers first write the pictures to memory, then zoom scalers read them back, and last
// the test pattern, colour and gamma are put to neutral. A refused block does not stop the rest,
// and the result is the answer to the final gamma block.
std::uint8_t _SetMVRCardScalerInit() {
  const std::uint16_t w = _gMvr_default_timing.HActive, h = _gMvr_default_timing.VActive;
  en_err_code last = ACK_OK;
  // Read once, so that a card changing state meanwhile cannot get shrink blocks without
  // their zoom blocks.
  bool online[OUTPUT_SLOT_NUM] = {};
  ForEachOtherOutputSlot([&](std::uint8_t slot, std::uint8_t) {
    online[slot - OUTPUT_SLOT_FIRST] = OnlineCard(BUSL_ScreenSlotRecord(slot), EN_CARD_OUTPUT);
  });
  // The input canvas, two pictures high.
  for (std::uint8_t s : {std::uint8_t{0}, kSecondBank})
    last = ShrinkScalerParamSend(MVR_SLOT, s,
                                 Shrink(w, static_cast<std::uint16_t>(2 * h), kCanvasBase));
  ForEachOtherOutputSlot([&](std::uint8_t slot, std::uint8_t k) {
    if (!online[slot - OUTPUT_SLOT_FIRST]) return;
    // Card 1 lands at 0x1000000 + 0x900000 = 0x1900000 and card 2 at 0x2200000. Both banks are
    // given the same address, since the two zoom scalers of a card show one picture.
    const _ShrinkScalerParam_t picture = Shrink(w, h, kCanvasBase + k * kPictureStep);
    last = ShrinkScalerParamSend(MVR_SLOT, k, picture);
    last = ShrinkScalerParamSend(MVR_SLOT, static_cast<std::uint8_t>(k + kSecondBank), picture);
  });
  // The third argument separates three pictures: 0 shows the upper canvas half and 1 the lower,
  // each joined below by the other output cards, and 2 shows the upper half alone, taken from the
  // second bank.
  last = ZoomScalerParamSend(MVR_SLOT, 0, 0, Zoom(kCanvasBase, kTopPriority));
  last = ZoomScalerParamSend(MVR_SLOT, 0, 1, Zoom(kCanvasLowerHalf, kTopPriority));
  last = ZoomScalerParamSend(MVR_SLOT, kSecondBank, 2, Zoom(kCanvasBase, kTopPriority));
  ForEachOtherOutputSlot([&](std::uint8_t slot, std::uint8_t k) {
    const auto second = static_cast<std::uint8_t>(k + kSecondBank);
    if (online[slot - OUTPUT_SLOT_FIRST]) {
      // Each card gets its own layer priority below the canvas at 7: card 1 has 6, card 2 has 5.
      // The static_assert on OUTPUT_SLOT_NUM keeps k below 8, so 7 - k cannot go under zero and
      // wrap.
      const _ZoomScalerParam_t picture =
          Zoom(kCanvasBase + k * kPictureStep, static_cast<std::uint8_t>(kTopPriority - k));
      last = ZoomScalerParamSend(MVR_SLOT, k, 0, picture);
      last = ZoomScalerParamSend(MVR_SLOT, second, 1, picture);
      return;
    }
    // A card that is not online gets zeroed blocks, so that a picture from an earlier set-up does
    // not stay on screen after its card has gone.
    last = ShrinkScalerParamSend(MVR_SLOT, k, _ShrinkScalerParam_t{});
    last = ShrinkScalerParamSend(MVR_SLOT, second, _ShrinkScalerParam_t{});
    last = ZoomScalerParamSend(MVR_SLOT, k, 0, _ZoomScalerParam_t{});
    last = ZoomScalerParamSend(MVR_SLOT, second, 1, _ZoomScalerParam_t{});
  });

  output_test_pattern_info_t pattern{};
  pattern.mode = kTestPatternOff;
  for (std::uint8_t ch = 0; ch < kTestPatternChannels; ++ch)
    last = ToMvrCard(TEST_PATTERN, ch, &pattern, sizeof pattern, "MVR TEST_PATTERN");

  // A Q card takes a different colour block, with the channel and an output colour inside it, and
  // its layers have their own function code. Asked once, as the answer serves both loops.
  const bool q = func_check_card_sys_version(MVR_SLOT) == EN_CARD_VERSION_Q;
  output_csc_info_t csc = NeutralCsc();
  for (std::uint8_t ch = 0; ch < kColourChannels; ++ch) {
    if (!q) {
      last = ToMvrCard(CSC, ch, &csc, sizeof csc, "MVR CSC");
      continue;
    }
    q_interface_csc_info_t qcsc{};
    qcsc.interface_id = ch;
    qcsc.output_color = kQOutputColour;
    qcsc.brightness = qcsc.brightness_r = qcsc.brightness_g = qcsc.brightness_b = kNeutral;
    qcsc.contrast = qcsc.contrast_r = qcsc.contrast_g = qcsc.contrast_b = kNeutral;
    qcsc.saturation = kNeutral;
    last = ToMvrCard(CSC, ch, &qcsc, sizeof qcsc, "MVR CSC");
  }
  layer_csc_info_t layer = NeutralCsc();
  // Layers are addressed in steps of four channels, so 16 layers go to 0, 4, 8 and on to 60.
  for (int n = 0; n < kLayerNum; ++n)
    last = ToMvrCard(q ? Q_LAYER_CSC : LAYER_CSC, static_cast<std::uint8_t>(n * 4), &layer,
                     sizeof layer, "MVR LAYER_CSC");

  output_gamma_info_t gamma{0, 0, kGammaUnit};
  for (std::uint8_t ch = 0; ch < kColourChannels; ++ch)
    last = ToMvrCard(GAMMA_CMD, ch, &gamma, sizeof gamma, "MVR GAMMA_CMD");
  return static_cast<std::uint8_t>(last);
}

// Zeroes the scalers without asking which cards are online, since a card may have left after the
// set-up used its scalers. Answers are dropped and the result is always 0; a new scaler in
// _SetMVRCardScalerInit needs its counterpart here.
std::uint8_t _SetMVRCardScalerDeInit() {
  for (std::uint8_t s = 0; s < SCALER_NUM; ++s)
    ShrinkScalerParamSend(MVR_SLOT, s, _ShrinkScalerParam_t{});
  // The zoom scalers the set-up may have taken.
  ZoomScalerParamSend(MVR_SLOT, 0, 0, _ZoomScalerParam_t{});
  ForEachOtherOutputSlot([](std::uint8_t, std::uint8_t k) {
    ZoomScalerParamSend(MVR_SLOT, k, 0, _ZoomScalerParam_t{});
  });
  ZoomScalerParamSend(MVR_SLOT, 0, 1, _ZoomScalerParam_t{});
  ForEachOtherOutputSlot([](std::uint8_t, std::uint8_t k) {
    ZoomScalerParamSend(MVR_SLOT, static_cast<std::uint8_t>(k + kSecondBank), 1,
                        _ZoomScalerParam_t{});
  });
  ZoomScalerParamSend(MVR_SLOT, kSecondBank, 2, _ZoomScalerParam_t{});
  return 0;
}

void _SetMVRBlenderMode(std::uint8_t mvr_id, std::uint8_t blender_mode) {
  MLOG_INFO("SCREEN: SetMvrBlenderMode.");
  ToMvrCard(MVR_BLENDER_MODE, mvr_id, &blender_mode, 1, "MVR_BLENDER_MODE");
}

// blend_ch is only a switch: any value but 0 makes the channel half transparent, and 0 leaves the
// transparency at 0. The effect is enabled either way and spans the whole blend window from
// position 0.
void _SetMVRcardBlendChannelInit(std::uint8_t mvr_ch, std::uint8_t blend_ch) {
  aux_pvw2pgm_t b{};
  b.effect_en = 1;
  b.effect_transparency = blend_ch != 0 ? kHalfTransparent : 0;
  b.effect_hs_endpos = kBlendWidth;
  b.effect_vs_endpos = kBlendHeight;
  ToMvrCard(PVW2PGM, mvr_ch, &b, sizeof b, "MVR PVW2PGM");
}

void _SetMVRCrosspointChnnalSwith() {
  BUSL_CrossManage *cross = gpBoxManage != nullptr ? gpBoxManage->CrossManage.get() : nullptr;
  if (cross == nullptr) {
    MLOG_ERROR("FAULT: POINT: CrossManage is NULL");
    return;
  }
  // Online input cards are packed in slot order without gaps. _SetMVRResConfig scans in the same
  // order, so the first card here is the one it marks as the start of the chain; with no input
  // card online, count is 0 and both switches are still called.
  std::uint8_t chain[INPUT_SLOT_NUM] = {};
  std::uint8_t count = 0;
  for (int slot = INPUT_SLOT_FIRST; slot <= INPUT_SLOT_LAST; ++slot)
    if (OnlineCard(BUSL_ScreenSlotRecord(static_cast<std::uint8_t>(slot)), EN_CARD_INPUT))
      chain[count++] = static_cast<std::uint8_t>(slot);
  cross->InputCard_Mvr_Channel_Switch(chain, count);
  cross->OutputCard_Mvr_Channel_Switch();
}

en_err_code _SetMVRResConfig(std::uint8_t mvr_group) {
  BUSL_BackBoardManage *board = BUSL_RootBackBoard();
  if (board == nullptr) {
    MLOG_ERROR("FAULT: BUSL_BackBoardManage is NULL");
    return ACK_OK;
  }
  const mvr_timing_t &t = _gMvr_default_timing;
  // The canvas is 1920 by 2160, two pictures on top of each other, to match the height given to
  // the canvas shrink scalers.
  input_mvr_res_info_t canvas{t.HActive, static_cast<std::uint16_t>(2 * t.VActive), 1, 0};
  // Groups 0 and 1 share the first input channel and group 2 has the second. Group 2 ends after
  // the input cards and sends no picture size to output cards.
  const en_ch_num input_channel = mvr_group > 1 ? CH_01 : CH_00;
  for (int slot = INPUT_SLOT_FIRST; slot <= INPUT_SLOT_LAST; ++slot) {
    const auto s = static_cast<std::uint8_t>(slot);
    const slot_info_t record = BUSL_ScreenSlotRecord(s);
    if (!OnlineCard(record, EN_CARD_INPUT)) continue;
    const pro_subcard_t request =
        BUSL_CardRequest(MVR_RES, record.modelId, s, input_channel,
                         reinterpret_cast<std::uint8_t *>(&canvas), sizeof canvas);
    if (const en_err_code sent = board->WriteInputCard(&request))
      MLOG_ERROR("FAULT: MVR_RES to input slot %d Error (%d)", slot, sent);
    // Cleared after the first online card, so a single card starts the chain in each call however
    // many follow.
    canvas.mvr_init_ch = 0;
  }
  if (mvr_group > 1) return ACK_OK;
  output_mvr_res_info_t picture{t.HActive, t.VActive, 0, 0};
  for (int slot = OUTPUT_SLOT_FIRST; slot <= OUTPUT_SLOT_LAST; ++slot) {
    const auto s = static_cast<std::uint8_t>(slot);
    if (OnlineCard(BUSL_ScreenSlotRecord(s), EN_CARD_OUTPUT))
      ToCard(MVR_RES, s, mvr_group, &picture, sizeof picture, "MVR_RES");
  }
  return ACK_OK;
}

// Sends one channel's sync type in the form its card understands: Q cards get a full block with
// line and frame counts, all others the short register block. Whether the channel takes part at
// all is set apart from this, by the masks of Func_SubOutput_GenlockENSta.
en_err_code Func_SubOutput_genlock_synctype(std::uint8_t output_id, std::uint8_t status,
                                            std::uint8_t synctype,
                                            en_extSignalIn_status genlock_status) {
  if (!IsGenlockOutputId(output_id)) {
    MLOG_ERROR("FAULT: output_id ERROR");
    return ACK_MANAGE_PARAM_INVALID;
  }
  const auto slot = static_cast<std::uint8_t>(output_id / 4);
  const auto channel = static_cast<std::uint8_t>(output_id % 4);
  // Only a failed genlock signal turns adjustment off; every other status leaves it on.
  const std::uint8_t adjust = genlock_status != EN_GENLOCK_SIGNAL_FAILED ? 1 : 0;
  if (func_check_card_sys_version(slot) != EN_CARD_VERSION_Q) {
    df_genlock_set_t b{channel, status, synctype, adjust};
    return ToCardFpga(slot, kDfGenlockAddr, &b, sizeof b, "genlock");
  }
  // Starts zeroed because the block is sent even if no preset timing is found, which is logged.
  video_timing_t timing{};
  BUSL_InterfaceManage *im = BUSL_RootInterfaces();
  const std::uint32_t id = BUSL_JoinOutputId(slot, channel);
  if (im == nullptr || im->BUSL_GetInterfacePreTiming(id, &timing) != ACK_OK)
    MLOG_ERROR("FAULT: genlock: no preset timing of interface 0x%x", id);
  // The 12G-SDI card counts its genlock in active lines.
  const bool active = BUSL_ScreenSlotRecord(slot).modelId == 0x774F;
  _q_genlock_set_t b{};
  b.interface_id = channel;
  b.gen_enable = status;
  b.gen_synctype = synctype;
  // For a 1080p60 preset this is 2200 by 1125 on most Q cards, but 1920 by 1080 on the 0x774F.
  b.gen_htotal = active ? timing.HActive : timing.HTotal;
  b.gen_vtotal = active ? timing.VActive : timing.VTotal;
  b.gen_freq = timing.freq;
  b.gen_adjust = adjust;
  MLOG_INFO("Qmcu genlock: gen_htotal:%d, gen_vtotal:%d, gen_freq:%d", b.gen_htotal, b.gen_vtotal,
            b.gen_freq);
  MLOG_INFO("Qmcu genlock: set status:%d, synctype:%d, gen_adjust:%d", status, synctype, adjust);
  // The channel argument stays 0 here, as the real channel travels in interface_id.
  return ToCard(TLV_GENLOCK_SET, slot, 0, &b, sizeof b, "TLV_GENLOCK_SET");
}

// Keeps one byte of genlock bits and one of reset bits for each card and sends the whole byte, so
// the other three channels keep their state. A status other than 1 counts as off.
en_err_code Func_SubOutput_GenlockENSta(std::uint8_t output_id, std::uint8_t status) {
  // The masks are indexed by the card's slot: any other id would land outside them.
  if (!IsGenlockOutputId(output_id)) {
    MLOG_ERROR("FAULT: output_id ERROR (%d): not a channel of the AUX or an output card",
               output_id);
    return ACK_MANAGE_PARAM_INVALID;
  }
  if (gpBoxManage == nullptr) return ACK_MANAGE_RAM_ERROR;
  BUSL_BoxManage &root = *gpBoxManage;
  const auto slot = static_cast<std::uint8_t>(output_id / 4);
  const int channel = output_id % 4;
  const slot_info_t record = BUSL_ScreenSlotRecord(slot);
  const bool df = func_check_card_sys_version(slot) == EN_CARD_VERSION_DF;

  // Held until the function returns, sends included: two channels of one card share a byte, and
  // releasing it earlier could let an older mask reach the card after a newer one.
  MIO_LockGuard guard(root.genlock_mask_mutex, "genlock_mask_mutex");
  const bool aux = slot == AUX_SLOT;
  std::uint8_t &genlock =
      aux ? root.auxCard_genlockEnsta : root.subCard_genlockEnsta[slot - OUTPUT_SLOT_FIRST];
  std::uint8_t &reset =
      aux ? root.auxCard_OutputRestEn : root.subCard_OutputRestEn[slot - OUTPUT_SLOT_FIRST];
  const auto bit = static_cast<std::uint8_t>(1u << channel);
  // Reset bits sit in the upper half of their byte. Channel 2, for example, is 0x04 in the genlock
  // mask and 0x40 in the reset mask.
  const auto reset_bit = static_cast<std::uint8_t>(1u << (channel + 4));
  if (status == 1) {
    genlock |= bit;
    reset |= reset_bit;
  } else {
    genlock &= static_cast<std::uint8_t>(~bit);
    reset &= static_cast<std::uint8_t>(~reset_bit);
  }
  MLOG_INFO("SCREEN: subCard_genlockEnsta = %d, outputId = %d", genlock, output_id);
  MLOG_INFO("SCREEN: subCard_OutputRestEn = %d, outputId = %d", reset, output_id);
  en_err_code last = ACK_OK;
  // These models take no genlock mask.
  if (record.modelId != 0x774C && record.modelId != 0x774D) {
    std::uint8_t byte = genlock;
    last = ToCardFpga(slot, kGenlockMaskAddr, &byte, 1, "genlock mask");
  }
  // The reset mask goes out only when a channel is switched on, and only to DF cards; switching
  // off just updates the stored byte, which the next switch-on sends.
  if (status == 1 && df) {
    std::uint8_t byte = reset;
    last = ToCardFpga(slot, kGenlockResetAddr, &byte, 1, "genlock reset");
  }
  return last;
}

// Each port has one byte in both register rows, at its own number: the code of its reference and
// its own index. Callers write all ports first and then call BUSL_ApplyGenlockPorts once.
void BUSL_SetGenlockPortRef(int port, std::uint8_t code) {
  const auto index = static_cast<std::uint8_t>(port);
  ToBackBoard(GENLOCK_PORT_REF_REG + index, &code, 1);
  ToBackBoard(GENLOCK_PORT_INDEX_REG + index, &index, 1);
}

void BUSL_ApplyGenlockPorts() {
  const std::uint8_t apply = 1;
  ToBackBoard(GENLOCK_APPLY_REG, &apply, 1);
}

// Clears the stored reset bits of the output cards only. The genlock bits and the AUX card's masks
// stay, and nothing is sent to a card.
void BUSL_ClearGenlockResetMasks() {
  if (gpBoxManage == nullptr) return;
  MIO_LockGuard guard(gpBoxManage->genlock_mask_mutex, "genlock_mask_mutex");
  std::fill(std::begin(gpBoxManage->subCard_OutputRestEn),
            std::end(gpBoxManage->subCard_OutputRestEn), 0);
}

// On, the references are routed and applied before any channel is enabled, so that a channel does
// not start on its old reference. Off skips the routing and only clears the four channels. Answers
// of the single steps are not passed on; only a value above 1 is refused.
en_err_code _SetMVRGenlockSetting(std::uint8_t genlockEn) {
  if (genlockEn > 1) {
    MLOG_ERROR("FAULT: genlockEn > 1");
    return ACK_MANAGE_PARAM_INVALID;
  }
  if (genlockEn == 0) {
    for (std::uint8_t k = 0; k < 4; ++k) {
      const auto id = static_cast<std::uint8_t>(kMvrFirstOutput + k);
      Func_SubOutput_GenlockENSta(id, 0);
      Func_SubOutput_genlock_synctype(id, 0, 0, BUSL_DeviceGenlockStatus());
    }
    return ACK_OK;
  }
  // The card's four channels follow its first.
  const auto code = static_cast<std::uint8_t>(GENLOCK_PORT_CODE_BASE + GenlockPort(MVR_SLOT, 0));
  if (BUSL_InterfaceManage *im = BUSL_RootInterfaces()) {
    // The hold ends with this block, so the interface data is not kept during the slower backboard
    // writes below.
    BUSL_InterfaceHold hold(*im, MVR_SLOT, 0);
    hold.data().refVS_sta = 1;
    hold.data().refVS_value = code;
  }
  for (int k = 0; k < 4; ++k) BUSL_SetGenlockPortRef(GenlockPort(MVR_SLOT, k), code);
  BUSL_ApplyGenlockPorts();
  for (std::uint8_t k = 0; k < 4; ++k) {
    const auto id = static_cast<std::uint8_t>(kMvrFirstOutput + k);
    Func_SubOutput_GenlockENSta(id, 1);
    // Channel 0 supplies the reference and gets sync type 0; the three that follow it get 1.
    Func_SubOutput_genlock_synctype(id, 1, k == 0 ? 0 : 1, BUSL_DeviceGenlockStatus());
  }
  return ACK_OK;
}

en_err_code func_SetMVRBgColor(std::uint8_t group, std::uint32_t color) {
  MLOG_INFO("FUNCTION: func_SetMVRBgColor(group=%d,color=0x%06x)", group, color);
  if (group >= kGroupNum) {
    MLOG_ERROR("FAULT: func_SetMVRBgColor: the multiviewer has no group %d", group);
    return ACK_MANAGE_PARAM_INVALID;
  }
  // Groups 1 and 2 have fixed channels 5 and 6, while group 0 depends on the card model and is 4
  // or 0.
  std::uint8_t channel = group == 1 ? 5 : 6;
  if (group == 0) channel = MixingModel(BUSL_ScreenSlotRecord(MVR_SLOT).modelId) ? 4 : 0;
  _Pgm_Pvw_BgColor_t b{color};
  ToMvrCard(PGM_PVW_BG_COLOR, channel, &b, sizeof b, "PGM_PVW_BG_COLOR");
  return ACK_OK;
}

// Packs to 0xRRGGBB, the form func_SetMVRBgColor takes: 50, 50, 50 gives 0x323232. A null colour
// gives black.
std::uint32_t color_convet(const rgb_val_t *color) {
  if (color == nullptr) return 0;
  return static_cast<std::uint32_t>(color->r_val) << 16 |
         static_cast<std::uint32_t>(color->g_val) << 8 | color->b_val;
}

int ResetBackgroundColor(BUSL_ScreenManage *screen, int mvrNo) {
  // Checked as an int before the cast below, where 256 would otherwise wrap to group 0.
  if (mvrNo < 0 || mvrNo >= kGroupNum) return -1;
  DAT_DataClass *data = screen != nullptr ? screen->pScreenBKgroundColorData : nullptr;
  if (data == nullptr) {
    MLOG_ERROR("FAULT: DAT_DataClass data is NULL");
    return -1;
  }
  // The three keys are shared by all groups, so resetting any group stores the same single colour;
  // mvrNo only selects where it is shown.
  for (const char *key : {"R", "G", "B"}) data->SetInt(key, kNeutral);
  _SaveDataInScreen(data);
  func_SetMVRBgColor(static_cast<std::uint8_t>(mvrNo), kResetGrey);
  return 0;
}

// Switches the card one way or the other and sets the enable register after the picture set-up, so
// the card does not show a half-built picture. Once the screen and device checks pass, the answer
// is ACK_OK even if a card refused a block.
en_err_code MVR_SetEnable(BUSL_ScreenManage *screen, std::uint8_t flag) {
  MLOG_INFO("FUNCTION: MVR_SetEnable(screenId=%d,flag=%d)",
            screen != nullptr ? screen->screenId : 255, flag);
  if (screen == nullptr) {
    MLOG_ERROR("FAULT: BUSL_ScreenManage is NULL");
    return ACK_PROTOCOL_JSON_INCOMPLETE;
  }
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (device == nullptr) {
    MLOG_ERROR("FAULT: POINT: BUSL_DeviceManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  const std::uint16_t model = BUSL_ScreenSlotRecord(MVR_SLOT).modelId;
  if (flag != 0 && PlainOnly(model)) {
    MLOG_WARN("SCREEN: card 0x%x in slot %d composes no multiviewer: plain output", model,
              MVR_SLOT);
    // The request is turned into a switch to plain output instead of being refused, so the whole
    // plain path below runs and the caller still gets ACK_OK.
    flag = 0;
  }
  std::uint8_t enable = 0;
  if (flag == 0) {
    _SetMVRGenlockSetting(0);
    _SetAuxFPGAMVRTiming();
    _SetMVRCardScalerDeInit();
    for (std::uint8_t group = 0; group < kGroupNum; ++group) func_SetMVRBgColor(group, 0);
    // The plain path sets channels 0 and 2 half transparent and channel 1 not; the multiviewer
    // path differs in channel 2, which is 0, and in channel 1, which follows the model.
    _SetMVRcardBlendChannelInit(0, 1);
    _SetMVRcardBlendChannelInit(1, 0);
    _SetMVRcardBlendChannelInit(2, 1);
    _SetMVRBlenderMode(1, 0);
    StoreCardType(*device, EN_CARD_OUTPUT);
    if (TestPatternOn()) {
      MLOG_INFO("mydebug: MVR_en: close MVR");
      Func_SlotMapping(device, MVR_SLOT, 2);
    }
  } else {
    for (std::uint8_t group = 0; group < kGroupNum; ++group) _SetMVRResConfig(group);
    _SetMVRCrosspointChnnalSwith();
    _SetMVRcardBlendChannelInit(0, 1);
    _SetMVRcardBlendChannelInit(1, MixingModel(model) ? 1 : 0);
    _SetMVRcardBlendChannelInit(2, 0);
    _SetMVRBlenderMode(1, 1);
    _SetMVRCardScalerInit();
    _SetMVRGenlockSetting(1);
    // Only groups 0 and 1 are put to grey; group 2 gets no colour on this path.
    ResetBackgroundColor(screen, 0);
    ResetBackgroundColor(screen, 1);
    // The type changes only after the steps above, because _SetMVRResConfig looks for cards of the
    // output type: a card coming from plain output still counts as one there and gets its picture
    // size.
    StoreCardType(*device, EN_CARD_MVR);
    if (TestPatternOn()) Func_SlotMapping(device, MVR_SLOT, 0);
    enable = 1;
  }
  // Sends the local 0 or 1 and not the flag itself, so any non-zero flag becomes 1 and a model
  // that was forced to plain output sends 0.
  ToCardFpga(MVR_SLOT, kEnableAddr, &enable, 1, "MVR enable");
  device->BUSL_SetSlotInterfaceCopyMode(MVR_SLOT, 1);
  return ACK_OK;
}

// Returns a copy, zeroed to begin with. Without a device manager, model 0 matches none of the
// model lists in this code, so callers need no null check of their own.
slot_info_t BUSL_ScreenSlotRecord(std::uint8_t slot) {
  slot_info_t record{};
  if (BUSL_DeviceManage *device = BUSL_RootDevice())
    device->BUSL_GetSlotInfoFromData(slot, &record);
  return record;
}

// Without a device manager this is the status of a zeroed record; Func_SubOutput_genlock_synctype
// compares it with EN_GENLOCK_SIGNAL_FAILED to choose the adjust flag.
en_extSignalIn_status BUSL_DeviceGenlockStatus() {
  genlockSignal_info_t signal{};
  if (BUSL_DeviceManage *device = BUSL_RootDevice())
    device->BUSL_GetGenlockSignalInfoFromData(&signal);
  return signal.status;
}
