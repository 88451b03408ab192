// HDR transfer-curve mathematics: from a description of a dynamic-range and gamut
// conversion, the EOTF, OOTF and OETF tables and the gamut matrix a card's HDR block takes.
// Pure: no state, no lock, no log, no allocation; all memory is the caller's.
#pragma once

#include <cstdint>

// Transfer functions.
enum DYNAMIC_TYPE : std::uint8_t {
  GAMMA_T = 0,  // power gamma (SDR)
  HLG_T = 1,
  HDR10_T = 2,  // PQ
};

// Gamuts of the mathematics.
enum : std::uint8_t {
  HDR_CVT_BT601 = 0,
  HDR_CVT_BT709 = 1,
  HDR_CVT_BT2020 = 2,
  HDR_CVT_DCI_P3 = 3,
};

// HDR10 static metadata, cd/m².
struct HDR10_METADATA_PARAM {
  std::uint16_t max_cll;
  std::uint16_t max_fall;
};

struct HDR_CVT_MCU_IN {
  std::uint8_t bit_lens;  // tables of 2^bit_lens entries; only 10 is computed
  std::uint8_t in_dynamic_type;
  std::uint8_t out_dynamic_type;
  std::uint8_t in_color_space_type;
  std::uint8_t out_color_space_type;
  std::uint16_t screen_peak_luminance;  // screen peak for PQ, grading peak Lw for HLG
  std::uint16_t screen_env_lumiance;    // ambient light
  std::uint8_t hlg_ratio;               // percent by which the HLG peak is lowered
  std::uint16_t gamma_rate;             // power-gamma exponent x 100
  HDR10_METADATA_PARAM *hdr10_metadata;  // null reads as no metadata
};

// The caller's tables (1024 entries each) and the matrix, x 1024, row-major.
struct HDR_CVT_MCU_OUT {
  std::uint32_t *eotf_map;
  std::uint16_t *oetf_map;
  std::uint32_t *ootf_map;
  std::int16_t trans_matrix_buf[9];
};

inline constexpr std::uint32_t HDR_CVT_TABLE_LEN = 1024;

// The size of the work buffer HdrCvtMcuProcess takes: 10532 bytes.
std::uint32_t GetHdrCvtMcuBufLens();

// Fills the tables and the matrix over the caller's zeroed work buffer. The caller zeroes
// the tables first; a table the conversion does not need stays zero (the OOTF is built
// only for PQ input with metadata). False, and nothing written to the tables or the
// matrix, for input that cannot be computed: a table size other than 1024, a gamut code
// above 3, a power curve with gamma_rate 0, HLG with hlg_ratio of 100 or more or a peak
// whose system gamma is not positive (Lw of 1 or less), or a missing table or buffer.
bool HdrCvtMcuProcess(const HDR_CVT_MCU_IN *mcu_in, HDR_CVT_MCU_OUT *mcu_out,
                      std::uint8_t *buffer);

namespace hdr_cvt {

// Two steps of the mathematics that callers and tests look at on their own.
// The PQ tone-mapping target, cd/m²: 0.9 x peak lowered by ambient light, at least 150.
std::uint32_t ToneMappingTarget(std::uint16_t peak, std::uint16_t ambient);
// The linear level that scan entry `entry` of the inverse tables stands for, before the
// card's reorder (0 .. 65535).
std::uint32_t ScanLevel(std::uint32_t entry);

}  // namespace hdr_cvt
