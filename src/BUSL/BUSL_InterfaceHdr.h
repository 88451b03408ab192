// The HDR code domains and the records the interface HDR programming hands around: the
// conversion's parameter block for a card and an input card's report of its source.
#pragma once

#include <cstdint>
#include <functional>

#include "MIO_ErrCode.h"

class DAT_DataClass;

// Where an HDR code comes from or goes to.
enum en_hdr_paratype_t : std::uint8_t {
  EN_HDR_MID = 0,  // the setting class and the control protocol
  EN_HDR_MCU = 1,  // what the cards report and receive
  EN_HDR_CVT = 2,  // the HDR mathematics
};

enum en_dynamic_range_type_t : std::uint8_t {
  EN_DYNAMIC_RANGE_SDR = 0,
  EN_DYNAMIC_RANGE_HDR10 = 1,
  EN_DYNAMIC_RANGE_HLG = 2,
  EN_DYNAMIC_RANGE_AUTO = 255,
};

enum en_gamut_t : std::uint8_t {
  EN_GAMUT_REC_601 = 0,
  EN_GAMUT_REC_709 = 1,
  EN_GAMUT_DCI_P3 = 2,
  EN_GAMUT_REC_2020 = 3,
  EN_GAMUT_AUTO = 255,
};

// Entries of each HDR table a card's block holds.
inline constexpr int HDR_LUT_LEN = 1024;

#pragma pack(push, 1)
// One conversion for a card: codes in the mathematics' domain, the matrix x 1024 and the
// three tables (HDR_LUT_LEN entries each, the caller's).
struct interface_hdr_cvt_para_t {
  std::uint8_t src_dynamic_range;
  std::uint8_t dest_dynamic_range;
  std::uint8_t src_gamut;
  std::uint8_t dest_gamut;
  std::uint8_t gamut_changed;  // the stored preset gamut changed in this update
  std::uint16_t meta_max_cll;
  std::uint16_t meta_max_fall;
  std::uint16_t screen_peak_luminance;
  std::uint16_t screen_env_luminance;
  std::uint16_t screen_dark_luminance;
  std::uint16_t gamma_rate;
  std::int16_t color_coef[9];
  std::uint16_t *eotf_lut;
  std::uint16_t *ootf_lut;
  std::uint16_t *oetf_lut;
};

// What an input card reports of its source; the low byte of colorimetry is the card's
// gamut code, hdr_drm_info the source's DRM InfoFrame (byte 4 its EOTF).
struct inputcard_interface_info_t {
  std::uint8_t encrypte_state;
  std::uint8_t color_space;
  std::uint8_t interface_capacity;
  std::uint8_t color_deep;
  std::uint8_t interlace;
  std::uint8_t range;
  std::uint16_t colorimetry;
  std::uint8_t hdr_drm_info[32];
};
#pragma pack(pop)
static_assert(sizeof(interface_hdr_cvt_para_t) == 35 + 3 * sizeof(std::uint16_t *));
static_assert(sizeof(inputcard_interface_info_t) == 40);

// The conversion from the output cards' SDR BT.709 intermediate to the preset of an HDR
// setting object (an output interface's or a screen's; "automatic" reads as SDR BT.709),
// handed to `use` as one card block with its tables, which live for the call only. 19
// when a table cannot be had and 18 when the preset cannot be computed, `use` not called
// then; otherwise what `use` answers. `tag` names the caller in the log.
en_err_code BUSL_WithOutputHdrConversion(
    DAT_DataClass &hdr, const char *tag,
    const std::function<en_err_code(interface_hdr_cvt_para_t &)> &use);
