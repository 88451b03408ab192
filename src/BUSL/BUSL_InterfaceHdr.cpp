// Interface HDR: the code maps between the settings, the cards and the mathematics, an
// input card's report of its source, the update that computes a conversion from the HDR
// class, and the card's HDR register block with an output's DRM InfoFrame. Every table
// of an update is owned here and released on every path.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "BUSL_BackBoardManage.h"
#include "BUSL_CardAddress.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_InterfaceInternal.h"
#include "BUSL_InterfaceManage.h"
#include "MIO_JSON.h"
#include "MIO_Log.h"
#include "hdr_cvt.h"

using busl_interface::ValidHdrTriple;

// ---------------------------------------------------------------------------------------
// Code maps

std::uint8_t BUSL_InterfaceManage::BUSL_GetHdrType(en_hdr_paratype_t target,
                                                   en_hdr_paratype_t origin, std::uint8_t code) {
  // The parameter order is target first, then origin. Codes 0 and 1 both become SDR, 2 is HDR10
  // and 3 is HLG, the numbering of the EOTF byte of a DRM InfoFrame, which is what
  // _InputHdrChangeStatus passes in.
  if (origin == EN_HDR_MCU && target == EN_HDR_MID) {
    switch (code) {
      case 0:
      case 1:
        return EN_DYNAMIC_RANGE_SDR;
      case 2:
        return EN_DYNAMIC_RANGE_HDR10;
      case 3:
        return EN_DYNAMIC_RANGE_HLG;
      default:
        break;
    }
  } else if (origin == EN_HDR_MID && target == EN_HDR_CVT) {
    // "Automatic" has no entry here, so callers replace it with a concrete range before they ask
    // for the mathematics' code.
    switch (code) {
      case EN_DYNAMIC_RANGE_SDR:
        return GAMMA_T;
      case EN_DYNAMIC_RANGE_HDR10:
        return HDR10_T;
      case EN_DYNAMIC_RANGE_HLG:
        return HLG_T;
      default:
        break;
    }
  } else {
    // A pair of code spaces without a map gives 0, the same value as a code that a map does not
    // know; only the log tells the two apart.
    MLOG_WARN("FUNCTION: BUSL_GetHdrType Operation Not Support!");
    return 0;
  }
  // Reached by the break of either switch, so an unknown code gives a warning and 0.
  MLOG_WARN("Value OriginType not valid: %d", code);
  return 0;
}

std::uint8_t BUSL_InterfaceManage::BUSL_GetHdrGamut(en_hdr_paratype_t target,
                                                    en_hdr_paratype_t origin, std::uint8_t code) {
  if (origin == EN_HDR_MID && target == EN_HDR_CVT) {
    // Indexed by the settings' gamut code, so the order of the entries is part of the map: code 1,
    // the outputs' default, gives HDR_CVT_BT709. The automatic code 255 lies past the end and
    // falls through to the warning; callers resolve it first.
    constexpr std::uint8_t kCvt[] = {HDR_CVT_BT601, HDR_CVT_BT709, HDR_CVT_DCI_P3, HDR_CVT_BT2020};
    if (code < std::size(kCvt)) return kCvt[code];
  } else if (origin == EN_HDR_CVT && target == EN_HDR_MCU) {
    // Indexed by the mathematics' gamut code, so the entries must stay in the numerical order of
    // the HDR_CVT_ constants. The branch below reads the same four card codes back: 1 as Rec. 601,
    // 2 as Rec. 709, 9 as Rec. 2020 and 11 as DCI-P3.
    constexpr std::uint8_t kMcu[] = {1, 2, 9, 11};
    if (code < std::size(kMcu)) return kMcu[code];
  } else if (origin == EN_HDR_MCU && target == EN_HDR_MID) {
    // Several card codes share one gamut, so this direction loses detail: 1, 3, 5 and 6 all become
    // Rec. 601. Code 7 is automatic without a warning. Unlike the other maps, an unknown code here
    // gives automatic and not 0.
    switch (code) {
      case 1:
      case 3:
      case 5:
      case 6:
        return EN_GAMUT_REC_601;
      case 2:
      case 4:
        return EN_GAMUT_REC_709;
      case 8:
      case 9:
        return EN_GAMUT_REC_2020;
      case 11:
        return EN_GAMUT_DCI_P3;
      case 7:
        return EN_GAMUT_AUTO;
      case 0:
      case 255:
        MLOG_WARN("HDR Debug: Subcard MCU get invalid gamut!");
        return EN_GAMUT_AUTO;
      default:
        MLOG_WARN("HDR Debug: Subcard MCU get unsupported gamut!");
        return EN_GAMUT_AUTO;
    }
  } else {
    MLOG_WARN("FUNCTION: BUSL_GetHdrGamut Operation Not Support!");
    return 0;
  }
  MLOG_WARN("Value OriginGamut not valid: %d", code);
  return 0;
}

// ---------------------------------------------------------------------------------------
// An input card's report of its source

bool BUSL_InterfaceManage::_InputHdrChangeStatus(const inputcard_interface_info_t *interface_info,
                                                 DAT_DataClass *hdrData) {
  // Compares the report with the "actual" values stored in the class and writes only what differs.
  // The object is neither saved nor converted here; the result tells the caller whether anything
  // moved.
  if (interface_info == nullptr || hdrData == nullptr) {
    MLOG_ERROR("Pointers: interface_info or hdrData is NULL.");
    return false;
  }
  // Holds the InfoFrame with its three header bytes and checksum in front, the layout DrmInfoFrame
  // builds: the EOTF is at 4 and the maximum content light level at 26 and 27.
  const std::uint8_t *drm = interface_info->hdr_drm_info;
  const int gamut = BUSL_GetHdrGamut(EN_HDR_MID, EN_HDR_MCU,
                                     static_cast<std::uint8_t>(interface_info->colorimetry & 0xFF));
  const int type = BUSL_GetHdrType(EN_HDR_MID, EN_HDR_MCU, drm[4]);
  // Low byte first: 0xE8 and 0x03 give 1000.
  const int max_cll = drm[26] | drm[27] << 8;
  // Both previous values must be read before the stores below, which overwrite the same keys. A
  // missing key reads as 0.
  const int previous_gamut = hdrData->GetObjectInt("colorGamut", "actualColorGamut", 0);
  const int previous_type = hdrData->GetObject3Int("dynamicRange", "actualDynamicRange", "type", 0);
  bool changed = false;
  if (gamut != previous_gamut) {
    MLOG_INFO("FUNCTION: Color Gamut Changed: current %d, previous %d", gamut, previous_gamut);
    hdrData->SetObjectInt("colorGamut", "actualColorGamut", gamut);
    changed = true;
  }
  auto store_max_cll = [&] {
    hdrData->SetObject4Int("dynamicRange", "actualDynamicRange", "HDR10", "pqMaxCll", max_cll);
  };
  // With the type unchanged, a new light level counts as a change only for HDR10. A report going
  // from HDR10 at 1000 to HDR10 at 600 returns true, while the same difference under HLG is
  // ignored.
  if (type == previous_type) {
    if (type == EN_DYNAMIC_RANGE_HDR10 &&
        hdrData->GetObject4Int("dynamicRange", "actualDynamicRange", "HDR10", "pqMaxCll", 0) !=
            max_cll) {
      store_max_cll();
      changed = true;
    } else if (type > EN_DYNAMIC_RANGE_HLG) {
      MLOG_WARN("HDR Debug: Dynamic Range not support.");
    }
  } else {
    MLOG_INFO("FUNCTION: Dynamic Range Changed: current %d, previous %d", type, previous_type);
    hdrData->SetObject3Int("dynamicRange", "actualDynamicRange", "type", type);
    // Stored with the type, so a switch to HDR10 never leaves the level of an earlier source in
    // place. For other types the old level stays in the class unused by this comparison.
    if (type == EN_DYNAMIC_RANGE_HDR10) store_max_cll();
    changed = true;
  }
  MLOG_INFO("HDR_Debug: HDR Change Status %d.", changed ? 1 : 0);
  return changed;
}

// ---------------------------------------------------------------------------------------
// The update

namespace {

// Everything one computed update needs, zeroed, released with it.
struct HdrUpdateTables {
  // Its three table pointers lead into the buffers below, so the block is usable only while this
  // struct lives.
  std::unique_ptr<interface_hdr_cvt_para_t> para;
  // The 16-bit copies that the card takes of the 32-bit EOTF and OOTF maps. The OETF map is 16
  // bits wide already and needs no copy.
  std::unique_ptr<std::uint16_t[]> eotf_lut;
  std::unique_ptr<std::uint16_t[]> ootf_lut;
  // HDR_CVT_MCU_IN holds a plain pointer to this, so it must be allocated before StartingInput
  // runs.
  std::unique_ptr<HDR10_METADATA_PARAM> metadata;
  std::unique_ptr<std::uint32_t[]> eotf_map;
  std::unique_ptr<std::uint16_t[]> oetf_map;
  std::unique_ptr<std::uint32_t[]> ootf_map;
  // Scratch space for HdrCvtMcuProcess, sized by the library's own answer and not by the table
  // length.
  std::unique_ptr<std::uint8_t[]> work;

  // False, the failed one logged, when one cannot be had.
  bool Allocate() {
    // Stops at the first failure; what was allocated before it is released with the struct.
    return Get(para, "FAULT: p_hdr_cvt_para is NULL") &&
           Get(eotf_lut, HDR_LUT_LEN, "FAULT: p_hdr_cvt_para->eotf_lut is NULL") &&
           Get(ootf_lut, HDR_LUT_LEN, "FAULT: p_hdr_cvt_para->ootf_lut is NULL") &&
           Get(metadata, "FAULT: mcu_in.hdr10_metadata is NULL") &&
           Get(eotf_map, HDR_LUT_LEN, "FAULT: mcu_out.eotf_map is NULL") &&
           Get(oetf_map, HDR_LUT_LEN, "FAULT: mcu_out.oetf_map is NULL") &&
           Get(ootf_map, HDR_LUT_LEN, "FAULT: mcu_out.ootf_map is NULL") &&
           Get(work, GetHdrCvtMcuBufLens(), "FAULT: tmp_buf is NULL");
  }

 private:
  template <typename T>
  static bool Get(std::unique_ptr<T> &p, const char *fault) {
    // The parentheses zero the object, and nothrow turns a lack of memory into a null pointer that
    // the caller gets as false.
    p.reset(new (std::nothrow) T());
    if (!p) MLOG_ERROR("%s", fault);
    return static_cast<bool>(p);
  }
  template <typename T>
  static bool Get(std::unique_ptr<T[]> &p, std::size_t n, const char *fault) {
    // The trailing () zeroes the array; without it the tables would start with indeterminate
    // values.
    p.reset(new (std::nothrow) T[n]());
    if (!p) MLOG_ERROR("%s", fault);
    return static_cast<bool>(p);
  }
};

// Reads through hdr10_metadata, so the input must come from StartingInput or have that pointer
// set.
void LogInput(const HDR_CVT_MCU_IN &in, const char *tag) {
  MLOG_INFO("HDR_CVT_PARA:%s", tag);
  MLOG_INFO("hdr_cvt_para bit_lens             %5d", in.bit_lens);
  MLOG_INFO("hdr_cvt_para in_dynamic_type      %5d", in.in_dynamic_type);
  MLOG_INFO("hdr_cvt_para out_dynamic_type     %5d", in.out_dynamic_type);
  MLOG_INFO("hdr_cvt_para in_color_space_type  %5d", in.in_color_space_type);
  MLOG_INFO("hdr_cvt_para out_color_space_type %5d", in.out_color_space_type);
  MLOG_INFO("hdr_cvt_para screen_peak_luminance%5d", in.screen_peak_luminance);
  MLOG_INFO("hdr_cvt_para screen_env_lumiance  %5d", in.screen_env_lumiance);
  MLOG_INFO("hdr_cvt_para hlg_ratio            %5d", in.hlg_ratio);
  MLOG_INFO("hdr_cvt_para gamma_rate           %5d", in.gamma_rate);
  MLOG_INFO("hdr_cvt_para max_cll              %5d", in.hdr10_metadata->max_cll);
  MLOG_INFO("hdr_cvt_para max_fall             %5d", in.hdr10_metadata->max_fall);
}

// Byte and Word keep the low 8 or 16 bits and do not clamp: Word(70000) is 4464. A value that
// needs a limit has to be limited before the call, as the HLG ratio is.
std::uint8_t Byte(int v) { return static_cast<std::uint8_t>(v); }
std::uint16_t Word(int v) { return static_cast<std::uint16_t>(v); }

// Upper limit of the HLG ratio: an ambient light of 120 in the preset is passed on as 95.
constexpr int kHlgRatioMost = 95;

// The parameters of the HDR side of the conversion (the source on inputs, the result on
// outputs), from the class's preset. The caller holds the record's lock.
void HdrSideParameters(DAT_DataClass &hdr, std::uint8_t type, HDR_CVT_MCU_IN *in) {
  // Takes the mathematics' type code, not the settings' one. Each case sets only the fields its
  // transfer function uses, and the rest keep the values of StartingInput, so that must have run
  // before.
  auto preset = [&](const char *group, const char *key, int def) {
    return hdr.GetObject4Int("dynamicRange", "presetDynamicRange", group, key, def);
  };
  switch (type) {
    case HLG_T:
      // The minimum is taken on the int, before Byte narrows it; the other way round, 300 would
      // become 44 and pass the limit.
      in->hlg_ratio = Byte(std::min(preset("HLG", "ambientLight", 0), kHlgRatioMost));
      in->screen_peak_luminance = Word(preset("HLG", "grade", 0));
      break;
    case HDR10_T:
      // Without tone mapping the content level comes from the preset and the screen peak stays at
      // 1000; with it the screen peak comes from the preset and the content level stays 0. The
      // ambient light is taken in both cases.
      if (preset("HDR10", "toneMapping", 0) == 0)
        in->hdr10_metadata->max_cll = Word(preset("HDR10", "pqMaxCll", 0));
      else
        in->screen_peak_luminance = Word(preset("HDR10", "screenPeakBrightness", 0));
      in->screen_env_lumiance = Word(preset("HDR10", "ambientLight", 0));
      break;
    case GAMMA_T:
      // In hundredths: 220 is a gamma of 2.2.
      in->gamma_rate = Word(preset("SDR", "Gamma", 220));
      break;
    default:
      MLOG_WARN("HDR_DEBUG: Not Valid Dynamic Type");
      break;
  }
}

// SDR BT.709 to the preset of an output's HDR object. An output has no source to follow:
// "automatic" (the template's 255) is SDR BT.709.
void OutputConversionInput(DAT_DataClass &hdr, HDR_CVT_MCU_IN *in) {
  using M = BUSL_InterfaceManage;
  MLOG_INFO("HDR_Debug: caculate para for outputcard, convert intermediate to output.");
  int type = hdr.GetObject3Int("dynamicRange", "presetDynamicRange", "type", 0);
  // Automatic has to be replaced before the code maps below, which have no entry for it. With both
  // settings at 255, type becomes 0 and gamut 1, so the result is GAMMA_T with HDR_CVT_BT709,
  // equal to the source side.
  if (type == EN_DYNAMIC_RANGE_AUTO) type = 0;
  int gamut = hdr.GetObjectInt("colorGamut", "presetColorGamut", 1);
  if (gamut == EN_GAMUT_AUTO) gamut = 1;
  in->in_dynamic_type = GAMMA_T;
  in->in_color_space_type = HDR_CVT_BT709;
  in->out_dynamic_type = M::BUSL_GetHdrType(EN_HDR_CVT, EN_HDR_MID, Byte(type));
  in->out_color_space_type = M::BUSL_GetHdrGamut(EN_HDR_CVT, EN_HDR_MID, Byte(gamut));
  // On an output the result is the HDR side, so its type selects which preset group is read.
  HdrSideParameters(hdr, in->out_dynamic_type, in);
}

// The conversion of an input (its source to SDR BT.709) or an output (SDR BT.709 to its
// preset) from the class; false for a slot of neither kind.
bool ConversionInput(DAT_DataClass &hdr, std::uint8_t slot, HDR_CVT_MCU_IN *in) {
  using M = BUSL_InterfaceManage;
  std::uint8_t hdr_side = GAMMA_T;
  if (busl_interface::IsInputSlot(slot)) {
    MLOG_INFO("HDR_Debug: caculate para for inputcard, convert input to intermediate.");
    // A concrete preset wins over what the source reports. Automatic falls back to the "actual"
    // value that _InputHdrChangeStatus stored: preset 255 with a reported HLG converts from HLG.
    // The gamut is resolved separately in the same way, so one can be forced while the other
    // follows the source.
    int type = hdr.GetObject3Int("dynamicRange", "presetDynamicRange", "type", 255);
    if (type == EN_DYNAMIC_RANGE_AUTO)
      type = hdr.GetObject3Int("dynamicRange", "actualDynamicRange", "type", 0);
    int gamut = hdr.GetObjectInt("colorGamut", "presetColorGamut", 255);
    if (gamut == EN_GAMUT_AUTO) gamut = hdr.GetObjectInt("colorGamut", "actualColorGamut", 1);
    in->in_dynamic_type = M::BUSL_GetHdrType(EN_HDR_CVT, EN_HDR_MID, Byte(type));
    in->in_color_space_type = M::BUSL_GetHdrGamut(EN_HDR_CVT, EN_HDR_MID, Byte(gamut));
    in->out_dynamic_type = GAMMA_T;
    in->out_color_space_type = HDR_CVT_BT709;
    // On an input the source is the HDR side; the result is fixed to SDR BT.709.
    hdr_side = in->in_dynamic_type;
  } else if (slot >= OUTPUT_SLOT_FIRST && slot <= OUTPUT_SLOT_LAST) {
    // Returns at once because this call has already read the HDR side parameters; the call at the
    // end serves inputs alone.
    OutputConversionInput(hdr, in);
    return true;
  } else {
    return false;
  }
  HdrSideParameters(hdr, hdr_side, in);
  return true;
}

// The update's starting values: power gamma 2.2, peak 1000, no metadata.
HDR_CVT_MCU_IN StartingInput(HdrUpdateTables &t) {
  // Needs t allocated, and the result must not outlive t, since it points at t's metadata. That
  // metadata was zeroed by Allocate, which is what "no metadata" rests on.
  HDR_CVT_MCU_IN in{};
  in.bit_lens = 10;
  in.gamma_rate = 220;
  in.screen_peak_luminance = 1000;
  in.hdr10_metadata = t.metadata.get();
  return in;
}

// Runs the mathematics and fills t's parameter block with its tables; false when the
// input cannot be computed (the block then stays zero).
bool ComputeBlock(const HDR_CVT_MCU_IN &in, HdrUpdateTables &t) {
  HDR_CVT_MCU_OUT out{};
  // The library writes into t's buffers through these pointers, so the maps need no copying out of
  // the local out struct.
  out.eotf_map = t.eotf_map.get();
  out.oetf_map = t.oetf_map.get();
  out.ootf_map = t.ootf_map.get();
  // Must come before the block is touched: a failed computation then leaves every field of it
  // zero, with null table pointers, which Func_SetInterfaceHDR would refuse.
  if (!HdrCvtMcuProcess(&in, &out, t.work.get())) return false;
  interface_hdr_cvt_para_t &p = *t.para;
  p.src_dynamic_range = in.in_dynamic_type;
  p.dest_dynamic_range = in.out_dynamic_type;
  p.src_gamut = in.in_color_space_type;
  p.dest_gamut = in.out_color_space_type;
  p.meta_max_cll = in.hdr10_metadata->max_cll;
  p.meta_max_fall = in.hdr10_metadata->max_fall;
  p.screen_peak_luminance = in.screen_peak_luminance;
  p.screen_env_luminance = in.screen_env_lumiance;
  p.screen_dark_luminance = 0;
  p.gamma_rate = in.gamma_rate;
  // The size is that of the destination, so the matrix in the block decides how many bytes are
  // copied.
  std::memcpy(p.color_coef, out.trans_matrix_buf, sizeof p.color_coef);
  for (int i = 0; i < HDR_LUT_LEN; ++i) {
    // Narrowed to the low 16 bits, the width of the card's table entries.
    t.eotf_lut[i] = static_cast<std::uint16_t>(out.eotf_map[i]);
    t.ootf_lut[i] = static_cast<std::uint16_t>(out.ootf_map[i]);
  }
  // The block borrows these tables from t and owns none of them.
  p.eotf_lut = t.eotf_lut.get();
  p.ootf_lut = t.ootf_lut.get();
  p.oetf_lut = t.oetf_map.get();
  return true;
}

}  // namespace

// Stores the settings first and programs the card second, so an error from the later steps does
// not undo the stored class. With a block passed in, its parameters go to the card as they are;
// with null they are computed from the class.
en_err_code BUSL_InterfaceManage::DAT_UpdateInterfaceHDR(std::uint8_t slotID,
                                                         std::uint8_t connectorID,
                                                         std::uint8_t splitID, const MIO_JSON *json,
                                                         interface_hdr_cvt_para_t *p_hdr_cvt_para) {
  if (json == nullptr) return ACK_MANAGE_RAM_ERROR;
  if (!ValidHdrTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  bool gamut_changed = false;
  {
    // The record's lock covers the merge and the save and ends with this scope. It is not held
    // across the card writes, where func_set_hdr_subcard_ic takes it itself.
    BUSL_InterfaceHold hold(*this, slotID, connectorID);
    DAT_DataClass *hdr = hold.data().hdr_data;
    if (hdr == nullptr) {
      MLOG_ERROR("%s: p_data_hdr is NULL", __func__);
      return ACK_MANAGE_RAM_ERROR;
    }
    if (hold.data().color_depth_data == nullptr) {
      MLOG_ERROR("%s: p_data_depth is NULL", __func__);
      return ACK_MANAGE_RAM_ERROR;
    }
    // Read before JsonToData overwrites it. Only the preset gamut is compared: going from 1 to 3
    // sets the flag, while JSON that repeats 1 or leaves the key out does not.
    const int before = hdr->GetObjectInt("colorGamut", "presetColorGamut", 255);
    hdr->JsonToData(json);
    busl_interface::Save(hdr);
    gamut_changed = hdr->GetObjectInt("colorGamut", "presetColorGamut", 255) != before;
  }
  if (gamut_changed) MLOG_INFO("Interface Gamut Changed.");

  // The screens' own parameters.
  if (p_hdr_cvt_para != nullptr) {
    if (slotID < OUTPUT_SLOT_FIRST) MLOG_WARN("HDR_Debug: illegal operation!");
    // Overwrites the flag in the caller's block, so a value the caller put there has no effect.
    p_hdr_cvt_para->gamut_changed = gamut_changed ? 1 : 0;
    return Func_SetInterfaceHDR(slotID, connectorID, splitID, p_hdr_cvt_para);
  }

  MLOG_INFO("HDR_Debug: p_hdr_cvt_para is NULL，caculate para for interface.");
  // Declared at this level because the tables must outlive the call to Func_SetInterfaceHDR at the
  // end.
  HdrUpdateTables t;
  if (!t.Allocate()) return ACK_MANAGE_RAM_ERROR;
  HDR_CVT_MCU_IN in = StartingInput(t);
  bool supported = false;
  {
    // A second, short hold: the inputs are copied into in, and the mathematics then runs without
    // the lock. The conversion follows the class as it is at this moment.
    BUSL_InterfaceHold hold(*this, slotID, connectorID);
    supported = ConversionInput(*hold.data().hdr_data, slotID, &in);
  }
  if (!supported) {
    MLOG_WARN("%s: Card Type Not Support: slot_id = %d, connector_id = %d, split_id = %d",
              "NO SUPPORT", slotID, connectorID, splitID);
    return ACK_PROTOCOL_VERIFY_ERROR;
  }
  LogInput(in, "INTERFACE");
  if (!ComputeBlock(in, t)) {
    // Nothing half-computed reaches the card; the class stays stored.
    MLOG_ERROR("FAULT: %s: the HDR parameters of (%d, %d) cannot be computed", __func__, slotID,
               connectorID);
    return ACK_MANAGE_PARAM_INVALID;
  }
  // ComputeBlock leaves the flag alone. It decides whether an output card is also sent its gamut
  // code.
  t.para->gamut_changed = gamut_changed ? 1 : 0;
  return Func_SetInterfaceHDR(slotID, connectorID, splitID, t.para.get());
}

// The output conversion without a slot: nothing is stored, no lock is taken and no card is written
// here. The block and its tables live only until use returns, so use must not keep pointers to
// them; its gamut_changed stays 0 unless use sets it. On an allocation or computation error use is
// not called.
en_err_code BUSL_WithOutputHdrConversion(
    DAT_DataClass &hdr, const char *tag,
    const std::function<en_err_code(interface_hdr_cvt_para_t &)> &use) {
  HdrUpdateTables t;
  if (!t.Allocate()) return ACK_MANAGE_RAM_ERROR;
  HDR_CVT_MCU_IN in = StartingInput(t);
  OutputConversionInput(hdr, &in);
  LogInput(in, tag);
  if (!ComputeBlock(in, t)) {
    MLOG_ERROR("FAULT: %s: the HDR parameters of its preset cannot be computed", tag);
    return ACK_MANAGE_PARAM_INVALID;
  }
  return use(*t.para);
}

// ---------------------------------------------------------------------------------------
// The card

namespace {

// The HDR register block of a card model: where it starts for a connector; 0 for a model
// without one.
std::uint32_t HdrBlockBase(std::uint16_t model, std::uint8_t connector) {
  switch (model) {
    case 0x7709:
      return 0x19240000;
    case 0x770A:
      // This model has one block for each pair of connectors: 0 and 1 share the first, 2 and 3 the
      // second, so the later of two updates within a pair is the one that stays.
      return connector < 2 ? 0x19240000 : 0x19242000;
    case 0x774C:
    case 0x774D:
    case 0x774F:
      return 0x19040000;
    default:
      return 0;
  }
}

#pragma pack(push, 1)
// The block's configuration at base + 0x2.
struct HdrConfigBlock {
  // Sent as raw bytes, so field order, widths and packing are the register layout itself.
  std::uint8_t src_dynamic_range;
  std::uint8_t dest_dynamic_range;
  std::uint16_t meta_max_cll;
  std::uint16_t meta_max_fall;
  std::uint16_t screen_peak_luminance;
  std::uint16_t screen_env_luminance;
  std::uint16_t screen_dark_luminance;
};
#pragma pack(pop)
// Two single bytes and five 16-bit values make 12, so from 0x2 the configuration ends right where
// the coefficients begin, at 0xE.
static_assert(sizeof(HdrConfigBlock) == 12);

// A table goes out as two writes of 512 entries of 2 bytes each. That is 0x400, the step between
// the table offsets 0x20, 0x420, 0x820 and so on up to 0x1420.
constexpr std::uint32_t kHalfTable = HDR_LUT_LEN / 2 * sizeof(std::uint16_t);
static_assert(kHalfTable == 1024);

void LogBlock(const interface_hdr_cvt_para_t &p) {
  MLOG_INFO("HDR_CVT_PARA: src_dynamic_range %d, dest_dynamic_range %d, src_gamut %d, "
            "dest_gamut %d, gamut_changed %d",
            p.src_dynamic_range, p.dest_dynamic_range, p.src_gamut, p.dest_gamut,
            p.gamut_changed);
  MLOG_INFO("HDR_CVT_PARA: meta_max_cll %d, meta_max_fall %d, screen_peak_luminance %d, "
            "screen_env_luminance %d, screen_dark_luminance %d, gamma_rate %d",
            p.meta_max_cll, p.meta_max_fall, p.screen_peak_luminance, p.screen_env_luminance,
            p.screen_dark_luminance, p.gamma_rate);
  MLOG_INFO("HDR_CVT_PARA: color_coef %d %d %d, %d %d %d, %d %d %d", p.color_coef[0],
            p.color_coef[1], p.color_coef[2], p.color_coef[3], p.color_coef[4], p.color_coef[5],
            p.color_coef[6], p.color_coef[7], p.color_coef[8]);
}

}  // namespace

// Logs the block, writes it to the card's registers, announces the result on an output and then
// triggers the global update. Nothing is stored in the HDR class here, and the tables stay the
// caller's.
en_err_code BUSL_InterfaceManage::Func_SetInterfaceHDR(std::uint8_t slotID,
                                                       std::uint8_t connectorID,
                                                       std::uint8_t splitID,
                                                       interface_hdr_cvt_para_t *p_hdr_cvt_para) {
  if (!ValidHdrTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  std::uint16_t model = 0;
  if (!busl_interface::LiveModel(*this, slotID, connectorID, __func__, &model))
    return ACK_MANAGE_RAM_ERROR;
  // All three tables are needed, because the write list below does arithmetic on each pointer.
  if (p_hdr_cvt_para == nullptr || p_hdr_cvt_para->eotf_lut == nullptr ||
      p_hdr_cvt_para->ootf_lut == nullptr || p_hdr_cvt_para->oetf_lut == nullptr) {
    MLOG_ERROR("%s: p_hdr_cvt_para is NULL", __func__);
    return ACK_MANAGE_RAM_ERROR;
  }
  const interface_hdr_cvt_para_t &p = *p_hdr_cvt_para;
  LogBlock(p);
  // Counts as success with nothing written. It stands after the checks above, so a bad block is
  // still refused for such a connector.
  if (busl_interface::Unusable(slotID, connectorID)) return ACK_OK;

  BUSL_DeviceManage *device = BUSL_RootDevice();
  // Starts as off, so a missing device manager leads to the warning below and not to an early
  // return.
  en_HDR_status conversion = EN_HDR_OFF;
  if (device != nullptr) device->BUSL_GetDynamicRangConversion(&conversion);
  // The card is programmed anyway, so that switching the conversion on needs no update.
  if (conversion == EN_HDR_OFF)
    MLOG_WARN(
        "DynamicRangeConverion function not turned on, HDR parameters configured with no "
        "effect!");

  // Resolved before any write, so an unsupported model leaves the card untouched.
  const std::uint32_t base = HdrBlockBase(model, connectorID);
  if (base == 0) {
    MLOG_WARN("HDR Debug: modelID:0x%x not support", model);
    return ACK_MANAGE_PARAM_INVALID;
  }
  BUSL_BackBoardManage *board = BUSL_RootBackBoard();
  if (board == nullptr) {
    MLOG_ERROR("FAULT: %s: BackBoardData is NULL", __func__);
    return ACK_MANAGE_RAM_ERROR;
  }

  HdrConfigBlock config{p.src_dynamic_range,     p.dest_dynamic_range,   p.meta_max_cll,
                        p.meta_max_fall,         p.screen_peak_luminance, p.screen_env_luminance,
                        p.screen_dark_luminance};
  // Nine 16-bit coefficients are 18 bytes, 0x12, which fills the space from 0xE up to the first
  // table at 0x20.
  std::int16_t coef[9];
  std::memcpy(coef, p.color_coef, sizeof coef);
  std::uint8_t commit = 1;
  // Casts const away because the request is filled with a plain byte pointer.
  auto bytes = [](const void *at) {
    return static_cast<std::uint8_t *>(const_cast<void *>(at));
  };
  // Sent in the order listed. The commit at offset 0x0 has to stay last, or it would close the
  // configuration before its tables are in.
  const struct {
    std::uint32_t offset;
    std::uint8_t *data;
    std::uint32_t len;
    const char *fault;
  } writes[] = {
      {0x2, bytes(&config), sizeof config, "FAULT: WriteCard_FPGA HDR Config Error"},
      {0xE, bytes(coef), sizeof coef, "FAULT: WriteCard_FPGA HDR ColorCoef Error"},
      {0x20, bytes(p.eotf_lut), kHalfTable, "FAULT: WriteCard_FPGA HDR EOTF Error"},
      {0x420, bytes(p.eotf_lut + HDR_LUT_LEN / 2), kHalfTable,
       "FAULT: WriteCard_FPGA HDR EOTF Error"},
      {0x820, bytes(p.ootf_lut), kHalfTable, "FAULT: WriteCard_FPGA HDR OOTF Error"},
      {0xC20, bytes(p.ootf_lut + HDR_LUT_LEN / 2), kHalfTable,
       "FAULT: WriteCard_FPGA HDR OOTF Error"},
      {0x1020, bytes(p.oetf_lut), kHalfTable, "FAULT: WriteCard_FPGA HDR OETF Error"},
      {0x1420, bytes(p.oetf_lut + HDR_LUT_LEN / 2), kHalfTable,
       "FAULT: WriteCard_FPGA HDR OETF Error"},
      {0x0, &commit, 1, "FAULT: WriteCard_FPGA Set HDR config end error"},
  };
  // Every write goes out; a refused table must not read as success behind a good commit.
  en_err_code result = ACK_OK;
  for (const auto &w : writes) {
    // The channel is CH_00 for every connector, since the connector has already been taken into
    // account in base.
    const pro_subcard_t request = BUSL_CardRequest(RES, model, slotID, CH_00, w.data, w.len);
    const en_err_code ack = board->WriteCard_FPGA(&request, base + w.offset);
    if (ack == ACK_OK) continue;
    MLOG_ERROR("%s (ack = %d)", w.fault, ack);
    // Keeps the first refusal: if the second and fifth writes fail, the second one's code is
    // returned and both are logged.
    if (result == ACK_OK) result = ack;
  }
  // The InfoFrame and the global update follow even after a refused write above; for an input slot
  // this call returns ACK_OK and sends nothing.
  const en_err_code announced = func_set_hdr_subcard_ic(slotID, connectorID, splitID, &p);
  if (device != nullptr) device->BUSL_SetSlotInterfaceCopyMode(slotID, 0);
  board->FpgaGlobalUpdate();
  // A refused register write takes precedence over a failure to announce the result.
  return result != ACK_OK ? result : announced;
}

namespace {

// Low byte first, as InfoFrame fields require: 1000 is stored as 0xE8, 0x03, the order in which
// _InputHdrChangeStatus reads a source's level back.
void Put16(std::uint8_t *at, int v) {
  at[0] = static_cast<std::uint8_t>(v & 0xFF);
  at[1] = static_cast<std::uint8_t>(v >> 8 & 0xFF);
}

// The CTA-861.3 DRM InfoFrame of a result; false (buffer left zero) for an unknown type.
// It always announces the BT.2020 primaries and D65, where a display reads its mastering
// display; an SDR result's mastering peak is 84 cd/m².
bool DrmInfoFrame(const interface_hdr_cvt_para_t &p, std::uint8_t buf[HDR_DRM_BUF_LEN]) {
  // SDR and HLG announce fixed figures; HDR10 announces the block's own peak and content level.
  // For a computed block with tone mapping off and a preset level of 600, that is a peak of 1000
  // and a level of 600.
  int eotf = 0, mastering_peak = 0, max_cll = 0, max_fall = 0;
  switch (p.dest_dynamic_range) {
    case GAMMA_T:
      eotf = 0, mastering_peak = 84, max_cll = 100, max_fall = 50;
      break;
    case HLG_T:
      eotf = 3, mastering_peak = 1000, max_cll = 1000, max_fall = 500;
      break;
    case HDR10_T:
      eotf = 2, mastering_peak = p.screen_peak_luminance, max_cll = p.meta_max_cll, max_fall = 500;
      break;
    default:
      MLOG_ERROR("FAULT: HDR Dest Dynamic Range err.");
      return false;
  }
  // Primaries red, green, blue and the white point, x and y in units of 0.00002.
  constexpr int kChromaticities[] = {35399, 14599, 8500, 39850, 6550, 2300, 15634, 16450};
  // Byte 3, the checksum, is not written here. The caller has to pass a zeroed buffer and fill
  // that byte once the others are in place.
  buf[0] = 0x87;  // DRM InfoFrame, version 1, 26 bytes
  buf[1] = 0x01;
  buf[2] = 0x1A;
  buf[4] = static_cast<std::uint8_t>(eotf);
  buf[5] = 0;  // static metadata descriptor 1
  // Two bytes each from byte 6 on: k = 0 puts red x, 35399 or about 0.708, in bytes 6 and 7, and k
  // = 7 puts white y, 16450 or 0.329, in bytes 20 and 21.
  for (int k = 0; k < 8; ++k) Put16(buf + 6 + 2 * k, kChromaticities[k]);
  Put16(buf + 22, mastering_peak);
  // The mastering display's minimum luminance, announced as 0.
  Put16(buf + 24, 0);
  Put16(buf + 26, max_cll);
  Put16(buf + 28, max_fall);
  return true;
}

}  // namespace

en_err_code BUSL_InterfaceManage::func_set_hdr_subcard_ic(
    std::uint8_t slotID, std::uint8_t connectorID, std::uint8_t splitID,
    const interface_hdr_cvt_para_t *p_hdr_cvt_para) {
  if (!ValidHdrTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  if (p_hdr_cvt_para == nullptr) return ACK_MANAGE_RAM_ERROR;
  // Func_SetInterfaceHDR calls this for inputs too, so a slot outside the output range is a
  // success without work.
  if (slotID < OUTPUT_SLOT_FIRST || slotID > OUTPUT_SLOT_LAST) {
    MLOG_INFO("mydebug hdr: inputcard can not set ic");
    return ACK_OK;
  }
  const interface_hdr_cvt_para_t &p = *p_hdr_cvt_para;
  hdr_set_ic_para_t ic{};
  // The card has its own gamut numbering, so the mathematics' code is translated before it is
  // stored or sent.
  ic.color_gamut = BUSL_GetHdrGamut(EN_HDR_MCU, EN_HDR_CVT, p.dest_gamut);
  if (DrmInfoFrame(p, ic.drm_buf)) {
    // Computed last, over the finished frame with byte 3 still 0; a later change to any byte would
    // make it stale.
    ic.drm_buf[3] = static_cast<std::uint8_t>(func_set_hdr_subcard_ic_cal_verify(ic.drm_buf));
    if (p.dest_dynamic_range == HDR10_T)
      MLOG_INFO(
          "HDR IC SET: verify:0x%x,maxdml_lsb:0x%x,maxdml_msb:0x%x,maxcll_lsb:0x%x,"
          "maxcll_msb:0x%x",
          ic.drm_buf[3], ic.drm_buf[22], ic.drm_buf[23], ic.drm_buf[26], ic.drm_buf[27]);
  }
  std::uint16_t model = 0;
  {
    // The record gets its copy and the model is read under one hold. The writes below use the
    // local ic, so the lock is free while the card answers.
    BUSL_InterfaceHold hold(*this, slotID, connectorID);
    hold.data().hdr_set_ic_para = ic;
    model = hold.record().modelID;
  }
  BUSL_BackBoardManage *board = BUSL_RootBackBoard();
  if (board == nullptr) return ACK_MANAGE_RAM_ERROR;
  const auto channel = static_cast<en_ch_num>(connectorID);
  en_err_code ack = ACK_OK;
  // The gamut code goes out only when the preset gamut changed, whereas the InfoFrame is sent on
  // every call.
  if (p.gamut_changed) {
    const pro_subcard_t gamut =
        BUSL_CardRequest(OUTPUT_HDR_GAMUT, model, slotID, channel, &ic.color_gamut, 1);
    ack = board->WriteOutputCard(&gamut);
    if (ack != ACK_OK) MLOG_ERROR("FAULT: WriteOutputCard HDR Config Error");
  }
  const pro_subcard_t drm =
      BUSL_CardRequest(OUTPUT_HDR_DRM, model, slotID, channel, ic.drm_buf, sizeof ic.drm_buf);
  // Both go out; a refused gamut must not read as success behind a good InfoFrame.
  const en_err_code frame = board->WriteOutputCard(&drm);
  if (frame != ACK_OK) MLOG_ERROR("FAULT: WriteOutputCard HDR Config Error");
  // The gamut's error comes first when both are refused; the log has a line for each.
  return ack != ACK_OK ? ack : frame;
}
