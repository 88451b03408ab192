// Image format, colour, test pattern and timing of a connector, as card requests. Each
// operation reads what it needs under the record's lock, lets it go, and only then talks
// to the card; the answer is the card's to the last request sent.
#include <cstring>

#include "BUSL_BackBoardManage.h"
#include "BUSL_BoxManage.h"
#include "BUSL_CardAddress.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_InterfaceInternal.h"
#include "BUSL_InterfaceManage.h"
#include "MIO_Log.h"

namespace busl_interface {

// Looks the board up afresh on each call and lends a raw pointer that BackBoardData still owns, so
// callers must not delete it. Null means that there is no root device or that it has no board yet,
// and callers have to test for it.
BUSL_BackBoardManage *Board() {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  return device != nullptr ? device->BackBoardData.get() : nullptr;
}

// Wraps the payload in a card request and picks the input or output writer by `input`, not by the
// model. Without a board it gives ACK_MANAGE_RAM_ERROR and logs nothing; a refusal by the card is
// logged here under `what`, so callers can simply pass the answer on. The payload goes by pointer
// and `len` must match the layout that the card expects for `code`.
en_err_code Send(bool input, en_func_module code, std::uint16_t model, std::uint8_t slot,
                 std::uint8_t channel, void *payload, std::uint32_t len, const char *what) {
  BUSL_BackBoardManage *board = Board();
  if (board == nullptr) return ACK_MANAGE_RAM_ERROR;
  const pro_subcard_t request = BUSL_CardRequest(code, model, slot, static_cast<en_ch_num>(channel),
                                                 static_cast<std::uint8_t *>(payload), len);
  const en_err_code ack =
      input ? board->WriteInputCard(&request) : board->WriteOutputCard(&request);
  // The colour table and gamma go by the output path on every card kind, but their failure
  // is logged under the input writer's name, as the colour depth's is.
  const bool input_log = input || code == CSC || code == GAMMA_CMD;
  if (ack != ACK_OK)
    MLOG_ERROR("FAULT: %s: %s Error (ack = %d)", what,
               input_log ? "WriteInputCard" : "WriteOutputCard", ack);
  return ack;
}

// True only for a connector whose record was read and whose capacity mode is UNVAILD; callers then
// return ACK_OK without sending. False also covers a record that could not be read, so it does not
// prove that `record` was filled. The connector is used as an index unchecked, so callers run
// ValidTriple first, and they call this after their own hold has ended.
bool Unusable(std::uint8_t slot, std::uint8_t connector, slot_info_t *record) {
  slot_info_t own{};
  slot_info_t &r = record != nullptr ? *record : own;
  if (!SlotRecord(slot, &r)) return false;
  if (r.connectors[connector].capacityMode != EN_INTERFACE_CAPACITY_MODE_UNVAILD) return false;
  MLOG_INFO(
      "DEBUG_USER: slotId = %d, connectorId = %d capacityMode is "
      "EN_INTERFACE_CAPACITY_MODE_UNVAILD ",
      slot, connector);
  return true;
}

}  // namespace busl_interface

using busl_interface::Board;
using busl_interface::Send;
using busl_interface::Unusable;
using busl_interface::ValidTriple;

namespace {

// Ignores the lowest hex digit, so 0x7700 to 0x770F count as input cards, while 0x774E masks to
// 0x7740 and does not.
bool IsInputModel(std::uint16_t model) { return (model & 0xFFF0) == 0x7700; }

// What a colour operation reads of a connector, with the defaults by card kind.
struct ColourState {
  std::uint16_t model = 0;
  bool input = false;
  int depth = 0;
  int space = 0;
  int range = 0;
  // Both arrays follow the order of kRgbKeys: index 0 is the overall value, 1 to 3 are R, G and B.
  int brightness[4] = {};
  int contrast[4] = {};
  int saturation = 0;
  int hue = 0;
  int gamma = 0;
};

constexpr const char *kRgbKeys[] = {"all", "R", "G", "B"};

// 19 (logged) when a needed object is missing.
en_err_code ReadColour(BUSL_InterfaceManage &m, const char *what, std::uint8_t slot,
                       std::uint8_t connector, bool quality, ColourState *out) {
  // The hold lasts until the function returns, on the error paths too. Everything the caller needs
  // is copied into `out`, so no pointer into the connector's data outlives the lock.
  BUSL_InterfaceHold hold(m, slot, connector);
  BUSL_InterfaceData &i = hold.data();
  out->model = hold.record().modelID;
  out->input = IsInputModel(out->model);
  if (i.color_depth_data == nullptr) {
    MLOG_ERROR("FAULT: %s: p_data_color_depth NULL", what);
    return ACK_MANAGE_RAM_ERROR;
  }
  if (i.color_space_data == nullptr) {
    MLOG_ERROR("FAULT: %s: p_data_color_space NULL", what);
    return ACK_MANAGE_RAM_ERROR;
  }
  // The defaults depend on the card kind: with nothing stored, an input card gets 255 for both
  // depth and space, an output card gets depth 8 and space 0.
  out->depth = i.color_depth_data->GetInt("presetColorDepth", out->input ? 255 : 8);
  out->space = i.color_space_data->GetInt("presetColorSpace", out->input ? 255 : 0);
  // Without `quality` the remaining fields keep their zeros, not the defaults of 50 and 220 below,
  // so a caller that passes false must not use them.
  if (!quality) return ACK_OK;
  if (i.imageQualityData == nullptr) {
    MLOG_ERROR("FAULT: %s: imageQualityData NULL", what);
    return ACK_MANAGE_RAM_ERROR;
  }
  DAT_DataClass &q = *i.imageQualityData;
  for (int k = 0; k < 4; ++k) {
    out->brightness[k] = q.GetObjectInt("brightness", kRgbKeys[k], 50);
    out->contrast[k] = q.GetObjectInt("contrast", kRgbKeys[k], 50);
  }
  out->saturation = q.GetInt("saturation", 50);
  out->hue = q.GetInt("hue", 0);
  out->gamma = q.GetInt("gamma", 220);
  return ACK_OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Image format and colour

en_err_code BUSL_InterfaceManage::Func_SetInterfaceImageInfo(std::uint8_t slotID,
                                                             std::uint8_t connectorID,
                                                             std::uint8_t splitID) {
  // Sends the colour format: one depth byte to an input card, or a full SETIMAGE to an output
  // card, followed by the colour correction. The data is read before the capacity check, so a
  // missing data object is reported even for a connector that is unavailable.
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  ColourState c;
  if (const en_err_code read = ReadColour(*this, __func__, slotID, connectorID, false, &c))
    return read;
  if (Unusable(slotID, connectorID)) return ACK_OK;
  if (c.input) {
    std::uint8_t depth = static_cast<std::uint8_t>(c.depth);
    return Send(true, INPUT_COLOR_DEPTH, c.model, slotID, connectorID, &depth, 1, __func__);
  }
  // An output that never had a depth set says so with 0.
  {
    // Read again because ReadColour has already turned a missing depth into 8. SETIMAGE thus
    // carries 0 for an unset depth, while the colour correction, which goes through ReadColour,
    // carries 8.
    BUSL_InterfaceHold hold(*this, slotID, connectorID);
    c.depth = hold.data().color_depth_data->GetInt("presetColorDepth", 0);
  }
  Output_image image{};
  // One stored number selects a pair of values: 2, for instance, becomes sampling_rate 0 with
  // space_type 1, and 3 becomes sampling_rate 3 with space_type 1. 255 is passed through in both
  // fields. Any other number is refused before anything is sent, so the card keeps its format.
  switch (c.space) {
    case 0:
      image.sampling_rate = 0, image.space_type = 0;
      break;
    case 1:
      image.sampling_rate = 1, image.space_type = 1;
      break;
    case 2:
      image.sampling_rate = 0, image.space_type = 1;
      break;
    case 3:
      image.sampling_rate = 3, image.space_type = 1;
      break;
    case 255:
      image.sampling_rate = 255, image.space_type = 255;
      break;
    default:
      MLOG_ERROR("%s: the Interface not support to colorSpace. (colorSpace = %d)", __func__,
                 c.space);
      return ACK_MANAGE_DATA_MISMATCH;
  }
  image.color_deep = static_cast<std::uint32_t>(c.depth);
  const en_err_code ack =
      Send(false, SETIMAGE, c.model, slotID, connectorID, &image, sizeof image, __func__);
  // The colour correction depends on the format, so it follows whatever the card said.
  Func_SetInterfaceImageQuality(slotID, connectorID, splitID, 0);
  // The caller gets the answer to SETIMAGE; the result of the colour correction is dropped here.
  // That call passes gammaChanged 0, so a change of format does not resend the gamma.
  return ack;
}

// Sends brightness, contrast, saturation and hue in the layout that the card's system version
// calls for, then the gamma if it applies. The stored integers are narrowed to the field widths
// without a range check, so the values have to be in range when they are stored.
en_err_code BUSL_InterfaceManage::Func_SetInterfaceImageQuality(std::uint8_t slotID,
                                                                std::uint8_t connectorID,
                                                                std::uint8_t splitID,
                                                                std::uint8_t gammaChanged) {
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  ColourState c;
  if (const en_err_code read = ReadColour(*this, __func__, slotID, connectorID, true, &c))
    return read;
  if (Unusable(slotID, connectorID)) return ACK_OK;
  const bool df = func_check_card_sys_version(slotID) == EN_CARD_VERSION_DF;
  en_err_code ack = ACK_OK;
  // The DF layout also carries colour depth and space, which is why a change of format has to be
  // followed by this request. The other layout has neither, but names the connector inside the
  // payload and has a colour temperature.
  if (df) {
    interface_csc_info_t csc{};
    csc.colour.brightness = static_cast<std::uint8_t>(c.brightness[0]);
    csc.colour.brightness_r = static_cast<std::uint8_t>(c.brightness[1]);
    csc.colour.brightness_g = static_cast<std::uint8_t>(c.brightness[2]);
    csc.colour.brightness_b = static_cast<std::uint8_t>(c.brightness[3]);
    csc.colour.contrast = static_cast<std::uint8_t>(c.contrast[0]);
    csc.colour.contrast_r = static_cast<std::uint8_t>(c.contrast[1]);
    csc.colour.contrast_g = static_cast<std::uint8_t>(c.contrast[2]);
    csc.colour.contrast_b = static_cast<std::uint8_t>(c.contrast[3]);
    csc.colour.saturation = static_cast<std::uint8_t>(c.saturation);
    csc.colour.hue = static_cast<std::int16_t>(c.hue);
    csc.color_depth = static_cast<std::uint8_t>(c.depth);
    csc.color_space = static_cast<std::uint8_t>(c.space);
    ack = Send(false, CSC, c.model, slotID, connectorID, &csc, sizeof csc, __func__);
  } else {
    q_interface_csc_info_t csc{};
    csc.interface_id = connectorID;
    csc.brightness = static_cast<std::uint8_t>(c.brightness[0]);
    csc.brightness_r = static_cast<std::uint8_t>(c.brightness[1]);
    csc.brightness_g = static_cast<std::uint8_t>(c.brightness[2]);
    csc.brightness_b = static_cast<std::uint8_t>(c.brightness[3]);
    csc.contrast = static_cast<std::uint8_t>(c.contrast[0]);
    csc.contrast_r = static_cast<std::uint8_t>(c.contrast[1]);
    csc.contrast_g = static_cast<std::uint8_t>(c.contrast[2]);
    csc.contrast_b = static_cast<std::uint8_t>(c.contrast[3]);
    csc.saturation = static_cast<std::uint8_t>(c.saturation);
    csc.hue = static_cast<std::uint16_t>(c.hue);
    // A fixed value: unlike its neighbours it is not read from the connector's data.
    csc.color_temperature = 6500;
    ack = Send(false, CSC, c.model, slotID, connectorID, &csc, sizeof csc, __func__);
  }
  // Q cards keep no gamma of their own.
  if (ack != ACK_OK || !df || gammaChanged == 0) return ack;
  // Reached only on a DF card that accepted the colour correction, and only when the caller says
  // that the gamma changed. The answer to the gamma request then replaces the earlier ACK_OK.
  interface_gamma_info_t gamma{};
  gamma.coef = static_cast<std::uint16_t>(c.gamma);
  return Send(false, GAMMA_CMD, c.model, slotID, connectorID, &gamma, sizeof gamma, __func__);
}

// Sends the stored colour range to an input connector. Other interface types get ACK_OK with no
// request, so the caller cannot tell from the result whether the card was addressed. A missing
// range object is an error for all types, because it is checked before the type.
en_err_code BUSL_InterfaceManage::func_set_interface_color_range(std::uint8_t slotID,
                                                                 std::uint8_t connectorID,
                                                                 std::uint8_t splitID) {
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  int range = 0;
  std::uint16_t model = 0;
  {
    BUSL_InterfaceHold hold(*this, slotID, connectorID);
    if (hold.data().color_range_data == nullptr) {
      MLOG_ERROR("FAULT: %s: p_data_color_range NULL", __func__);
      return ACK_MANAGE_RAM_ERROR;
    }
    range = hold.data().color_range_data->GetInt("presetColorRange", 0);
    model = hold.record().modelID;
  }
  if (Unusable(slotID, connectorID)) return ACK_OK;
  const en_interface_type type = BUSL_GetInterfaceType(slotID, connectorID, splitID);
  if (type != INTERFACE_INPUT) {
    if (type == INTERFACE_OUTPUT || type == INTERFACE_AUX_OUTPUT || type == INTERFACE_MVR_OUTPUT)
      MLOG_INFO("%s: outputcard(interfaceType %d), not support func_set_interface_color_range",
                __func__, type);
    return ACK_OK;
  }
  // Only 0 and 1 pass unchanged; every other stored number, 2 and 255 alike, is sent as 2.
  std::uint8_t code = range == 0 ? 0 : range == 1 ? 1 : 2;
  return Send(true, INPUT_COLOR_RANGE, model, slotID, connectorID, &code, 1, __func__);
}

// Copies the preset and actual values of colour space, depth and range from one connector to
// another of the same slot. It changes stored data only and sends nothing to the card. The classes
// are copied one after another, so if one is missing, those before it stay copied.
en_err_code BUSL_InterfaceManage::func_set_color_copy(std::uint8_t a_slotid,
                                                      std::uint8_t a_main_connectid,
                                                      std::uint8_t a_copy_connectid,
                                                      std::uint8_t a_splitid) {
  if (!ValidTriple(__func__, a_slotid, a_main_connectid, a_splitid) ||
      !ValidTriple(__func__, a_slotid, a_copy_connectid, a_splitid))
    return ACK_PROTOCOL_VERIFY_ERROR;
  // Each row pairs a member pointer with the two keys to copy, so the loop below handles the three
  // classes alike.
  const struct {
    BUSL_InterfaceClass field;
    const char *keys[2];
  } kColours[] = {
      {&BUSL_InterfaceData::color_space_data, {"presetColorSpace", "actualColorSpace"}},
      {&BUSL_InterfaceData::color_depth_data, {"presetColorDepth", "actualColorDepth"}},
      {&BUSL_InterfaceData::color_range_data, {"presetColorRange", "actualColorRange"}},
  };
  for (const auto &c : kColours) {
    int values[2] = {};
    {
      // This hold ends with its block, before the copy's hold is taken, so the two never overlap
      // and copies in opposite directions cannot block each other. A key absent from the main
      // connector reads as 0 and is written to the copy as 0.
      BUSL_InterfaceHold hold(*this, a_slotid, a_main_connectid);
      DAT_DataClass *d = hold.Class(c.field);
      if (d == nullptr) {
        MLOG_ERROR("%s: p_data_color_depth NULL", __func__);
        return ACK_MANAGE_RAM_ERROR;
      }
      for (int k = 0; k < 2; ++k) values[k] = d->GetInt(c.keys[k], 0);
    }
    BUSL_InterfaceHold hold(*this, a_slotid, a_copy_connectid);
    DAT_DataClass *d = hold.Class(c.field);
    if (d == nullptr) {
      MLOG_ERROR("%s: p_data_color_depth NULL", __func__);
      return ACK_MANAGE_RAM_ERROR;
    }
    for (int k = 0; k < 2; ++k) d->SetInt(c.keys[k], values[k]);
  }
  return ACK_OK;
}

// ---------------------------------------------------------------------------------------
// Test pattern

en_err_code BUSL_InterfaceManage::func_testpattern_check(output_test_pattern_info_t *info) {
  if (info == nullptr) return ACK_MANAGE_RAM_ERROR;
  // Clears the fields that a mode does not use. Mode 3 with grid 16, width 2 and speed 1 ends with
  // all three at 0; mode 6 keeps the grid of 16 and loses the other two; modes above 7 keep
  // everything. Brightness and the active size are left alone.
  if (info->mode <= 4) {
    info->grid = 0;
    info->grid_width = 0;
    info->speed = 0;
  } else if (info->mode <= 7) {
    info->grid_width = 0;
    info->speed = 0;
  }
  return ACK_OK;
}

// Builds the pattern request from the stored pattern and the preset timing's active size. Types
// other than OUTPUT and AUX_OUTPUT, MVR outputs among them, get a warning and ACK_OK, so the
// timing setter can call this for any output. It takes the connector's lock itself, so callers let
// theirs go first.
en_err_code BUSL_InterfaceManage::Func_SetInterfaceTestPattern(std::uint8_t slotID,
                                                               std::uint8_t connectorID,
                                                               std::uint8_t splitID,
                                                               std::uint8_t flag) {
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  const en_interface_type type = BUSL_GetInterfaceType(slotID, connectorID, splitID);
  if (type != INTERFACE_OUTPUT && type != INTERFACE_AUX_OUTPUT) {
    MLOG_WARN("NO SUPPORT: the Interface not support to the function. (interfaceType = %d)", type);
    return ACK_OK;
  }
  output_test_pattern_info_t info{};
  std::uint16_t model = 0;
  {
    BUSL_InterfaceHold hold(*this, slotID, connectorID);
    DAT_DataClass *pattern = hold.data().testPatternData;
    DAT_DataClass *preset = hold.data().presetTimingData;
    if (pattern == nullptr || preset == nullptr) {
      MLOG_ERROR("FAULT: %s: dataGeneral NULL", __func__);
      return ACK_MANAGE_RAM_ERROR;
    }
    model = hold.record().modelID;
    // A flag of 1 sends mode 0 whatever pattern is stored, and the stored type stays as it was, so
    // a later call with another flag brings it back.
    info.mode =
        flag == 1
            ? 0
            : _output_test_mode_convert(static_cast<std::uint16_t>(pattern->GetInt("type", 0)));
    // The card's scale runs the other way: stored 0 is sent as 3 and stored 3 as 0. This counts on
    // a stored value from 0 to 3.
    info.bright = static_cast<std::uint8_t>(3 - pattern->GetInt("bright", 0));
    info.grid_width = static_cast<std::uint8_t>(pattern->GetInt("gridLineWidth", 0));
    const int speed = pattern->GetInt("speed", 0);
    // Reversed as well, except that 0 stays 0: stored 1 is sent as 4 and stored 4 as 1.
    info.speed = static_cast<std::uint8_t>(speed == 0 ? 0 : 5 - speed);
    info.HActive = static_cast<std::uint16_t>(preset->GetObjectInt("horizontal", "addTime", 1920));
    info.VActive = static_cast<std::uint16_t>(preset->GetObjectInt("vertical", "addTime", 1080));
    info.grid = static_cast<std::uint16_t>(pattern->GetInt("grid", 0));
  }
  if (Unusable(slotID, connectorID)) return ACK_OK;
  // Must come after all fields are filled, since it clears by the converted mode. Its result can
  // be ignored because it fails only on null.
  func_testpattern_check(&info);
  return Send(false, TEST_PATTERN, model, slotID, connectorID, &info, sizeof info, __func__);
}

// ---------------------------------------------------------------------------------------
// Timing

namespace {

constexpr std::uint16_t kSdi3g = 0x774E;
constexpr std::uint16_t kSdi12g = 0x774F;

// These cards get the serial link timing and the picture position without the 4-pixel border that
// other output cards have.
bool IsDpHdmiCard(std::uint16_t model) { return model == 0x774C || model == 0x774D; }

// Room the porch adjustments may add to a total (back and front porch raised to 5 each).
constexpr unsigned kPorchGrowth = 10;

// Active, sync and front porch that add up to more than the total would wrap the back
// porch the card derives; a total without room for the adjustments (and so for the serial
// link's 8 extra active pixels) would wrap what the card is sent.
bool PorchesFit(const video_timing_t &t) {
  // Equality is allowed: a back porch of 0 fits, and AdjustPorches can raise it later. For 1920
  // active, 44 sync and 88 front porch the sum is 2052, which fits a total of 2200. The largest
  // total accepted is 65525, as 65525 + 10 is 65535.
  return static_cast<unsigned>(t.HActive) + t.HSync + t.HFrontporch <= t.HTotal &&
         static_cast<unsigned>(t.VActive) + t.VSync + t.VFrontporch <= t.VTotal &&
         t.HTotal + kPorchGrowth <= 0xFFFF && t.VTotal + kPorchGrowth <= 0xFFFF;
}

output_timing_info_t OutputTiming(const video_timing_t &t) {
  output_timing_info_t o{};
  o.hs_total = t.HTotal;
  o.hs_active = t.HActive;
  o.hs_sync = t.HSync;
  o.hs_frontporch = t.HFrontporch;
  o.vs_total = t.VTotal;
  o.vs_active = t.VActive;
  o.vs_sync = t.VSync;
  o.vs_frontporch = t.VFrontporch;
  o.freqx100 = t.freq;
  // Horizontal polarity goes to bit 0 and vertical to bit 1, so both set gives 3 and vertical
  // alone gives 2. Higher bits of the stored values are masked off.
  o.sync_polarity = static_cast<std::uint8_t>((t.HPolarity & 1) | (t.VPolarity & 1) << 1);
  o.reg_pre_de_num = 2;
  return o;
}

// Back porches and front porches of at least 5, the totals growing to make room.
void AdjustPorches(video_timing_t &t) {
  // Both back porches are worked out before anything changes, and the subtraction relies on
  // PorchesFit having passed, or it would wrap to a large number and escape the test below.
  // Raising a front porch lifts the total by the same amount, so the back porch stays. With 1080
  // active, sync 5, front porch 4 and total 1125, the back porch is 36; the front porch becomes 5,
  // the total 1126, and the back porch is still 36.
  const auto h = static_cast<std::uint16_t>(t.HTotal - t.HActive - t.HSync - t.HFrontporch);
  const auto v = static_cast<std::uint16_t>(t.VTotal - t.VActive - t.VSync - t.VFrontporch);
  if (h < 5) t.HTotal = static_cast<std::uint16_t>(t.HTotal + 5 - h);
  if (v < 5) t.VTotal = static_cast<std::uint16_t>(t.VTotal + 5 - v);
  if (t.HFrontporch < 5) {
    t.HTotal = static_cast<std::uint16_t>(t.HTotal + 5 - t.HFrontporch);
    t.HFrontporch = 5;
  }
  if (t.VFrontporch < 5) {
    t.VTotal = static_cast<std::uint16_t>(t.VTotal + 5 - t.VFrontporch);
    t.VFrontporch = 5;
  }
}

// An output timing request as the card model takes it: the 3G-SDI form unchanged, else
// the 20-byte form of the adjusted timing (`t` then holds the adjusted timing). 0, or the
// 3G-SDI refusal.
struct OutputPayload {
  // Holds either form. For the shorter one callers still pass the address of `sdi` with the length
  // of `timing`, so `timing` has to stay its first member.
  output_3gsdi_timing_info_t sdi{};
  std::uint32_t len = 0;
};
en_err_code BuildOutputTiming(const char *what, std::uint16_t model, video_timing_t &t,
                              OutputPayload *out) {
  if (model == kSdi3g || model == kSdi12g) {
    // Only the 0x774E card is held to the table of SDI formats; 0x774F shares the payload form but
    // skips the check.
    if (model == kSdi3g) {
      const std::uint8_t check = BUSL_InterfaceManage::Func_CheckChange3GSDIOutTimming(&t);
      if (check != ACK_OK) {
        MLOG_ERROR("%s: Func_CheckChange3GSDIOutTimming Error (ack = %d)", what, check);
        return static_cast<en_err_code>(check);
      }
    }
    out->sdi.timing = OutputTiming(t);
    out->sdi.is_interlaced = t.interlaced;
    out->len = sizeof out->sdi;
    return ACK_OK;
  }
  // Changes the caller's `t` on purpose: the preset setter derives the serial link timing from it,
  // and the copy setter stores it, so both match what the card was sent.
  AdjustPorches(t);
  out->sdi.timing = OutputTiming(t);
  out->len = sizeof out->sdi.timing;
  return ACK_OK;
}

}  // namespace

// Accepts only listed combinations of active size and refresh rate, the rate being in hundredths
// of a hertz. The flag records the first mismatch, 1 for the height, 2 for the rate and 3 for the
// width, but reaches only the log; callers get ACK_MANAGE_PARAM_INVALID for all three. For
// example, 1280x720 at 5994 passes, while 1920x1080 interlaced at 2500 gives 2.
std::uint8_t BUSL_InterfaceManage::Func_CheckChange3GSDIOutTimming(const video_timing_t *timing) {
  if (timing == nullptr) return ACK_MANAGE_RAM_ERROR;
  static constexpr std::uint16_t kHd[] = {2398, 2400, 2500, 2997, 3000, 5000, 5994, 6000};
  static constexpr std::uint16_t kInterlaced[] = {5000, 5994, 6000};
  // Generic because the two lists differ in length. The match is exact: 5994 is found, 5995 is
  // not.
  auto among = [&](const auto &rates) {
    for (std::uint16_t r : rates)
      if (r == timing->freq) return true;
    return false;
  };
  int err_flag = 0;
  switch (timing->HActive) {
    case 720:
    case 1440:
      if (timing->VActive == 480)
        err_flag = timing->freq == 5994 ? 0 : 2;
      else if (timing->VActive == 576)
        err_flag = timing->freq == 5000 ? 0 : 2;
      else
        err_flag = 1;
      break;
    case 1280:
      err_flag = timing->VActive != 720 ? 1 : among(kHd) ? 0 : 2;
      break;
    case 1920:
      if (timing->VActive != 1080)
        err_flag = 1;
      else if (timing->interlaced == 0)
        err_flag = among(kHd) ? 0 : 2;
      else if (timing->interlaced == 1)
        err_flag = among(kInterlaced) ? 0 : 2;
      break;
    default:
      err_flag = 3;
      break;
  }
  if (err_flag == 0) return ACK_OK;
  MLOG_ERROR("mydebug timmming: Error _err_flag:%d", err_flag);
  return ACK_MANAGE_PARAM_INVALID;
}

// Applies the stored timing to the card. An input gets a single TIMING request. An output gets
// TIMING, then the test pattern, the serial link timing and the picture position, in that order. A
// failed card request ends the sequence with its answer, leaving the earlier ones in force; only
// the test pattern may fail without stopping it.
en_err_code BUSL_InterfaceManage::Func_SetInterfacePresetTiming(std::uint8_t slotID,
                                                                std::uint8_t connectorID,
                                                                std::uint8_t splitID) {
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  const en_interface_type type = BUSL_GetInterfaceType(slotID, connectorID, splitID);
  video_timing_t stored{};
  {
    BUSL_InterfaceHold hold(*this, slotID, connectorID);
    DAT_DataClass *preset = hold.data().presetTimingData;
    if (preset == nullptr) return ACK_MANAGE_RAM_ERROR;
    busl_interface::TimingFromData(*preset, stored);
  }
  slot_info_t record{};
  if (Unusable(slotID, connectorID, &record)) return ACK_OK;
  const bool output =
      type == INTERFACE_OUTPUT || type == INTERFACE_AUX_OUTPUT || type == INTERFACE_MVR_OUTPUT;
  if (type != INTERFACE_INPUT && !output) return ACK_OK;
  // Comes before both branches because the input's back porches and the output's adjustments are
  // unsigned subtractions that would wrap on an inconsistent timing.
  if (!PorchesFit(stored)) {
    MLOG_ERROR("%s: timing %dx%d in %dx%d does not fit its totals", __func__, stored.HActive,
               stored.VActive, stored.HTotal, stored.VTotal);
    return ACK_MANAGE_PARAM_INVALID;
  }
  if (type == INTERFACE_INPUT) {
    // Rounded to 10 kHz; what does not fit the card's 16 bits is refused, not wrapped.
    const auto clock = static_cast<std::uint32_t>(
        static_cast<double>(stored.HTotal) * stored.VTotal * stored.freq / 1000000.0 + 0.5);
    // With totals of 2200 by 1125 and freq 6000 the clock is 14850, that is 148.50 MHz. The limit
    // of 65535 stands for 655.35 MHz.
    if (clock > 0xFFFF) {
      MLOG_ERROR("%s: pixel clock %u0 kHz does not fit the card's timing", __func__, clock);
      return ACK_MANAGE_PARAM_INVALID;
    }
    input_timing_info_t in{};
    in.pixel_clk = static_cast<std::uint16_t>(clock);
    in.HPolarity = static_cast<std::uint8_t>(stored.HPolarity);
    in.VPolarity = static_cast<std::uint8_t>(stored.VPolarity);
    in.h_addr = stored.HActive;
    in.h_frontporch = stored.HFrontporch;
    in.h_sync = stored.HSync;
    // An input card is told its back porch outright, where an output card is given the total: 2200
    // - (44 + 88 + 1920) = 148. The porches go out as stored, without the minimum of 5.
    in.h_backporch = static_cast<std::uint16_t>(
        stored.HTotal - (stored.HSync + stored.HFrontporch + stored.HActive));
    in.v_addr = stored.VActive;
    in.v_frontporch = stored.VFrontporch;
    in.v_sync = stored.VSync;
    in.v_backporch = static_cast<std::uint16_t>(
        stored.VTotal - (stored.VSync + stored.VFrontporch + stored.VActive));
    in.CompatMode = stored.CompatMode;
    return Send(true, TIMING, record.modelId, slotID, connectorID, &in, sizeof in, __func__);
  }
  const std::uint16_t model = record.modelId;
  // A working copy, since building the payload may raise porches and totals. The adjusted timing
  // is not written back to the connector's preset.
  video_timing_t t = stored;
  OutputPayload payload;
  if (const en_err_code built = BuildOutputTiming(__func__, model, t, &payload)) return built;
  if (const en_err_code ack =
          Send(false, TIMING, model, slotID, connectorID, &payload.sdi, payload.len, __func__))
    return ack;
  // A grid line pattern keeps at least four cells across the new width.
  {
    BUSL_InterfaceHold hold(*this, slotID, connectorID);
    DAT_DataClass *pattern = hold.data().testPatternData;
    if (pattern == nullptr) return ACK_MANAGE_RAM_ERROR;
    // At 1920 active pixels the limit is 480, so a stored grid of 600 becomes 480. The stored
    // value itself is changed, and this has to happen before the call below, which reads the
    // pattern again to send it.
    if (pattern->GetInt("gridType", 0) == 1 && pattern->GetInt("grid", 0) > stored.HActive / 4)
      pattern->SetInt("grid", stored.HActive / 4);
  }
  if (const en_err_code shown = Func_SetInterfaceTestPattern(slotID, connectorID, 0, 0))
    MLOG_ERROR("%s: Func_SetInterfaceTestPattern Error (ack = %d)", __func__, shown);
  video_timing_t link = t;
  // The link frame is 8 pixels larger each way while the totals stay, so the front and back porch
  // give up 4 each: 1920 active with porches 88 and 148 becomes 1928 with 84 and 144. On cards
  // whose porches were raised to at least 5, this leaves at least 1.
  if (!IsDpHdmiCard(model)) {
    link.HActive = static_cast<std::uint16_t>(link.HActive + 8);
    link.VActive = static_cast<std::uint16_t>(link.VActive + 8);
    link.HFrontporch = static_cast<std::uint16_t>(link.HFrontporch - 4);
    link.VFrontporch = static_cast<std::uint16_t>(link.VFrontporch - 4);
  }
  output_serdes_timing_info_t serdes = OutputTiming(link);
  if (const en_err_code ack = Send(false, PGM_SERDES_TIMING, model, slotID, connectorID, &serdes,
                                   sizeof serdes, __func__))
    return ack;
  output_pose pose{};
  if (IsDpHdmiCard(model)) {
    pose = {0, 0, stored.HActive, stored.VActive};
  } else {
    // Left, top, right and bottom edges of the picture inside the link frame. For 1920x1080 this
    // gives 4, 4, 1924, 1084, centred in 1928x1088; the other cards get 0, 0, 1920, 1080.
    pose = {4, 4, static_cast<std::uint16_t>(stored.HActive + 4),
            static_cast<std::uint16_t>(stored.VActive + 4)};
  }
  return Send(false, OUTPUT_TIMING_POSE, model, slotID, connectorID, &pose, sizeof pose, __func__);
}

// Sends the main connector's timing to two channels of the card, then stores it as the preset of
// the copying connector. Neither the capacity mode nor the interface type is checked here.
en_err_code BUSL_InterfaceManage::Func_SetInterfaceCopyTiming(const slot_info_t *slot,
                                                              std::uint8_t connector) {
  if (slot == nullptr) return ACK_MANAGE_RAM_ERROR;
  if (connector >= SLOT_CONNECTOR_NUM) return ACK_PROTOCOL_VERIFY_ERROR;
  const std::uint32_t copyId = slot->connectors[connector].copyId;
  // copyId packs slot, main connector and split into its low three bytes: 0x020100 means slot 2,
  // connector 1, split 0. The slot byte is only validated; the requests go to the slot of the
  // record passed in.
  const auto main = static_cast<std::uint8_t>(copyId >> 8);
  if (!ValidTriple(__func__, static_cast<std::uint8_t>(copyId >> 16), main,
                   static_cast<std::uint8_t>(copyId)))
    return ACK_PROTOCOL_VERIFY_ERROR;
  // A copy repeats a connector of its own card: the layouts' copy ids need not carry the
  // slot.
  const std::uint8_t slotId = slot->slotId;
  if (slotId >= SLOT_NUM) return ACK_PROTOCOL_VERIFY_ERROR;
  const std::uint16_t model = slot->modelId;
  // Kept as int so that main 0 gives -1 and is caught by the range check instead of wrapping to
  // 255. Usually main 1 gives 0 for both numbers. On model 0x7747 main 1 gives 3, and on 0x774F
  // the connector passed in is the one that takes the stored copy.
  int copying = main - 1;
  int first = main - 1;
  if (model == 0x7747) copying = first = main + 2;
  if (model == kSdi12g) copying = connector;
  if (first < 0 || first > 3 || copying < 0 || copying > 3) {
    MLOG_ERROR("%s: connector %d of model 0x%x has no copying connector", __func__, main, model);
    return ACK_MANAGE_PARAM_INVALID;
  }
  video_timing_t t{};
  {
    BUSL_InterfaceHold hold(*this, slotId, main);
    DAT_DataClass *preset = hold.data().presetTimingData;
    if (preset == nullptr) return ACK_MANAGE_RAM_ERROR;
    busl_interface::TimingFromData(*preset, t);
  }
  if (!PorchesFit(t)) {
    MLOG_ERROR("%s: timing %dx%d in %dx%d does not fit its totals", __func__, t.HActive, t.VActive,
               t.HTotal, t.VTotal);
    return ACK_MANAGE_PARAM_INVALID;
  }
  OutputPayload payload;
  if (const en_err_code built = BuildOutputTiming(__func__, model, t, &payload)) return built;
  BUSL_BackBoardManage *board = Board();
  const std::uint8_t second = model == kSdi12g ? 0 : main;
  // The global update follows each accepted request, so the first channel is updated before the
  // second is sent. If the second fails, the first keeps the new timing and nothing is stored.
  for (std::uint8_t channel : {static_cast<std::uint8_t>(first), second}) {
    if (const en_err_code ack =
            Send(false, TIMING, model, slotId, channel, &payload.sdi, payload.len, __func__))
      return ack;
    if (board != nullptr) board->FpgaGlobalUpdate();
  }
  const auto c = static_cast<std::uint8_t>(copying);
  // Only the pointer is fetched under the lock, and the block ends the hold before the copy below
  // takes the same lock. What gets stored is `t` with any raised porches, so the copy's preset can
  // differ slightly from the main connector's.
  DAT_DataClass *target = nullptr;
  {
    BUSL_InterfaceHold hold(*this, slotId, c);
    target = hold.data().presetTimingData;
  }
  if (target == nullptr) return ACK_MANAGE_RAM_ERROR;
  // Takes the copying connector's lock itself.
  func_copy_timing_struct_2_data(&t, target);
  // Sets the copying connector's output signal from its own current signal state, reduced to 0 or
  // 1, once its new timing is in place.
  BUSL_SetInterfaceOutputiSignal(slotId, c, 0, BUSL_GetInterfaceiSignal(slotId, c, 0) ? 1 : 0);
  return ACK_OK;
}

// Sends the SDI level of a connector. Only a stored formatMapping of 2 selects level B; a missing
// key or any other number gives level A. Neither the card model nor the interface type is checked,
// so choosing a suitable connector is up to the caller.
en_err_code BUSL_InterfaceManage::Func_SetInterface3GSDILevel(std::uint8_t slotID,
                                                              std::uint8_t connectorID,
                                                              std::uint8_t splitID) {
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  FormatMapping3GSDI_enum level = _3GSDI_LEVELA;
  std::uint16_t model = 0;
  {
    BUSL_InterfaceHold hold(*this, slotID, connectorID);
    DAT_DataClass *mapping = hold.data().format_mapping;
    if (mapping == nullptr) return ACK_MANAGE_RAM_ERROR;
    if (mapping->GetInt("formatMapping", 0) == 2) level = _3GSDI_LEVELB;
    model = hold.record().modelID;
  }
  if (Unusable(slotID, connectorID)) return ACK_OK;
  // The enum variable itself is the payload, so the length sent follows its underlying type;
  // changing that type would change the request.
  return Send(false, SET3GSDILEVEL, model, slotID, connectorID, &level, sizeof level, __func__);
}
