// The HDR register block a card is written for one conversion, computed by the test from
// the conversion's input with the mathematics itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "DeviceOnChassis.h"
#include "hdr_cvt.h"

namespace testsupport {

inline void Put16(std::vector<std::uint8_t> &b, int v) {
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
  b.push_back(static_cast<std::uint8_t>(v >> 8 & 0xFF));
}
// One half (512 entries) of a table, little-endian 16-bit.
template <typename T>
std::vector<std::uint8_t> Half16(const std::vector<T> &table, int half) {
  std::vector<std::uint8_t> b;
  for (int i = half * 512; i < half * 512 + 512; ++i) Put16(b, static_cast<int>(table[i] & 0xFFFF));
  return b;
}

// What the mathematics gives for one input, and the nine block writes it makes at `base`.
struct HdrBlockExpected {
  HDR10_METADATA_PARAM metadata{};
  HDR_CVT_MCU_IN in{};
  std::vector<std::uint32_t> eotf = std::vector<std::uint32_t>(1024);
  std::vector<std::uint16_t> oetf = std::vector<std::uint16_t>(1024);
  std::vector<std::uint32_t> ootf = std::vector<std::uint32_t>(1024);
  HDR_CVT_MCU_OUT out{};

  // The update's starting values: power gamma 2.2, peak 1000, SDR BT.709 on both sides.
  HdrBlockExpected() {
    in.bit_lens = 10;
    in.in_color_space_type = in.out_color_space_type = HDR_CVT_BT709;
    in.screen_peak_luminance = 1000;
    in.gamma_rate = 220;
    in.hdr10_metadata = &metadata;
  }
  std::vector<CardWrite> Block(int slot, long base) {
    out.eotf_map = eotf.data();
    out.oetf_map = oetf.data();
    out.ootf_map = ootf.data();
    std::vector<std::uint8_t> work(GetHdrCvtMcuBufLens());
    EXPECT_TRUE(HdrCvtMcuProcess(&in, &out, work.data()));
    std::vector<std::uint8_t> config = {in.in_dynamic_type, in.out_dynamic_type};
    for (int v :
         {static_cast<int>(metadata.max_cll), static_cast<int>(metadata.max_fall),
          static_cast<int>(in.screen_peak_luminance), static_cast<int>(in.screen_env_lumiance), 0})
      Put16(config, v);
    std::vector<std::uint8_t> coef;
    for (std::int16_t c : out.trans_matrix_buf) Put16(coef, c);
    return {{slot, base + 0x2, config},
            {slot, base + 0xE, coef},
            {slot, base + 0x20, Half16(eotf, 0)},
            {slot, base + 0x420, Half16(eotf, 1)},
            {slot, base + 0x820, Half16(ootf, 0)},
            {slot, base + 0xC20, Half16(ootf, 1)},
            {slot, base + 0x1020, Half16(oetf, 0)},
            {slot, base + 0x1420, Half16(oetf, 1)},
            {slot, base + 0x0, {1}}};
  }
};

}  // namespace testsupport
