// The HDR transfer-curve mathematics, exactly: the gamut matrices, the tone-mapping
// target, the screen PQ curve's black, the ambient-light OOTF with the inverse tables'
// two-segment scan and card order, the HLG EETF below its knee, the power gamma, the
// inversion of the forward tables, and the input that cannot be computed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hdr_cvt.h"

namespace {

constexpr int kN = 1024;

// One conversion's input, its tables and work buffer, zeroed as the callers zero them.
struct Conversion {
  HDR10_METADATA_PARAM metadata{};
  HDR_CVT_MCU_IN in{};
  std::vector<std::uint32_t> eotf = std::vector<std::uint32_t>(kN);
  std::vector<std::uint16_t> oetf = std::vector<std::uint16_t>(kN);
  std::vector<std::uint32_t> ootf = std::vector<std::uint32_t>(kN);
  std::vector<std::uint8_t> work = std::vector<std::uint8_t>(GetHdrCvtMcuBufLens());
  HDR_CVT_MCU_OUT out{};
  bool without_oetf = false;

  Conversion(std::uint8_t from, std::uint8_t to, std::uint8_t from_gamut = HDR_CVT_BT709,
             std::uint8_t to_gamut = HDR_CVT_BT709) {
    in.bit_lens = 10;
    in.in_dynamic_type = from;
    in.out_dynamic_type = to;
    in.in_color_space_type = from_gamut;
    in.out_color_space_type = to_gamut;
    in.screen_peak_luminance = 1000;
    in.gamma_rate = 220;
    in.hdr10_metadata = &metadata;
  }
  bool Run() {
    out.eotf_map = eotf.data();
    out.oetf_map = without_oetf ? nullptr : oetf.data();
    out.ootf_map = ootf.data();
    return HdrCvtMcuProcess(&in, &out, work.data());
  }
  std::vector<std::int16_t> Matrix() const {
    return {out.trans_matrix_buf, out.trans_matrix_buf + 9};
  }
  // `n` entries of a table the work buffer holds at `offset`.
  template <typename T>
  std::vector<T> Scratch(std::size_t offset, int n) const {
    std::vector<T> v(static_cast<std::size_t>(n));
    std::memcpy(v.data(), work.data() + offset, v.size() * sizeof(T));
    return v;
  }
};

template <typename T>
bool NonDecreasing(const std::vector<T> &v) {
  return std::is_sorted(v.begin(), v.end());
}
template <typename T>
bool AllZero(const std::vector<T> &v) {
  return std::all_of(v.begin(), v.end(), [](T x) { return x == 0; });
}

// The linear level behind entry k of an inverse table in the card's order: the even scan
// entries first, then the odd ones.
std::uint32_t CardOrderLevel(int k) {
  const int scan = k < kN / 2 ? 2 * k : 2 * (k - kN / 2) + 1;
  return hdr_cvt::ScanLevel(static_cast<std::uint32_t>(scan));
}

// The BT.2100 HLG inverse OETF, written out here from the standard.
double HlgInverseOetf(double signal) {
  const double a = 0.17883277, b = 1 - 4 * a, c = 0.5 - a * std::log(4 * a);
  return signal <= 0.5 ? signal * signal / 3 : (std::exp((signal - c) / a) + b) / 12;
}

TEST(HdrCvt, WorkBufferIsTheTenThousandFiveHundredThirtyTwoBytesOfItsLayout) {
  EXPECT_EQ(GetHdrCvtMcuBufLens(), 10532u);
  // The forward table of an inverted result sits at 6432 with its sentinel 65536 behind.
  Conversion c(GAMMA_T, HDR10_T);
  ASSERT_TRUE(c.Run());
  const auto forward = c.Scratch<std::uint32_t>(6432, kN + 1);
  EXPECT_EQ(forward[kN], 65536u);
  EXPECT_TRUE(NonDecreasing(forward));
}

TEST(HdrCvt, GamutMatricesFromTheFixedPrimaries) {
  const struct {
    std::uint8_t from, to;
    std::vector<std::int16_t> matrix;
  } cases[] = {
      {HDR_CVT_BT709, HDR_CVT_BT709, {1024, 0, 0, 0, 1024, 0, 0, 0, 1024}},
      {HDR_CVT_BT2020, HDR_CVT_BT2020, {1024, 0, 0, 0, 1024, 0, 0, 0, 1024}},
      {HDR_CVT_BT709, HDR_CVT_BT2020, {642, 337, 44, 71, 942, 12, 17, 90, 917}},
      {HDR_CVT_BT2020, HDR_CVT_BT709, {1700, -601, -74, -127, 1160, -8, -18, -102, 1146}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(std::to_string(k.from) + " to " + std::to_string(k.to));
    Conversion c(GAMMA_T, GAMMA_T, k.from, k.to);
    ASSERT_TRUE(c.Run());
    EXPECT_EQ(c.Matrix(), k.matrix);
  }
}

TEST(HdrCvt, ToneMappingTargetIsNineTenthsOfThePeakLoweredByAmbientAndAtLeast150) {
  const struct {
    std::uint16_t peak, ambient;
    std::uint32_t target;
  } cases[] = {
      {100, 0, 150},  // 90 is below the floor
      {0, 0, 150},       {166, 0, 150},  // 149.4
      {168, 0, 151},     {1000, 0, 900},  {1000, 200, 529},
      {10000, 10000, 3582},
  };
  for (const auto &k : cases)
    EXPECT_EQ(hdr_cvt::ToneMappingTarget(k.peak, k.ambient), k.target)
        << k.peak << " / " << k.ambient;
  // The target is all the screen curve takes of the peak.
  Conversion at100(HDR10_T, GAMMA_T), at166(HDR10_T, GAMMA_T), at168(HDR10_T, GAMMA_T);
  at100.in.screen_peak_luminance = 100;
  at166.in.screen_peak_luminance = 166;
  at168.in.screen_peak_luminance = 168;
  ASSERT_TRUE(at100.Run() && at166.Run() && at168.Run());
  EXPECT_EQ(at100.eotf, at166.eotf);
  EXPECT_NE(at100.eotf, at168.eotf);
}

TEST(HdrCvt, ScreenPqCurveStartsAtBlackAndNeverFalls) {
  for (std::uint16_t peak : {100, 600, 1000, 4000, 10000}) {
    for (std::uint16_t ambient : {0, 50, 200}) {
      SCOPED_TRACE(std::to_string(peak) + " / " + std::to_string(ambient));
      Conversion c(HDR10_T, GAMMA_T);  // no metadata: the screen's curve
      c.in.screen_peak_luminance = peak;
      c.in.screen_env_lumiance = ambient;
      ASSERT_TRUE(c.Run());
      EXPECT_EQ(c.eotf[0], 0u);
      EXPECT_TRUE(NonDecreasing(c.eotf));
      EXPECT_LE(c.eotf[kN - 1], 65535u);
      EXPECT_TRUE(AllZero(c.ootf)) << "the OOTF needs metadata";
    }
  }
}

TEST(HdrCvt, InverseTablesSampleTwoSegmentsStep128InCardOrder) {
  // The first half level by level, then every 128th level from 512; past the last level
  // below 65536 (65408, entry 1019) the entries repeat it.
  const struct {
    std::uint32_t entry, level;
  } scan[] = {{0, 0},         {511, 511},     {512, 512},     {513, 640},
              {600, 11776},   {1019, 65408},  {1020, 65408},  {1023, 65408}};
  for (const auto &s : scan) EXPECT_EQ(hdr_cvt::ScanLevel(s.entry), s.level) << s.entry;

  // With no ambient light the OOTF is the identity, so it shows the scan in card order:
  // new[k] = old[2k], new[512 + k] = old[2k + 1].
  Conversion c(HDR10_T, GAMMA_T);
  c.metadata.max_cll = 1000;
  ASSERT_TRUE(c.Run());
  for (int k = 0; k < kN / 2; ++k) {
    ASSERT_EQ(c.ootf[k], hdr_cvt::ScanLevel(2 * k)) << k;
    ASSERT_EQ(c.ootf[kN / 2 + k], hdr_cvt::ScanLevel(2 * k + 1)) << k;
  }
  EXPECT_EQ(c.ootf[255], 510u);
  EXPECT_EQ(c.ootf[256], 512u);
  EXPECT_EQ(c.ootf[257], 768u);
  EXPECT_EQ(c.ootf[512 + 255], 511u);
  EXPECT_EQ(c.ootf[512 + 256], 640u);
}

TEST(HdrCvt, AmbientLightBendsTheOotfUpToItsLimitOf200) {
  auto ootf = [](std::uint16_t ambient) {
    Conversion c(HDR10_T, GAMMA_T);
    c.metadata.max_cll = 1000;
    c.in.screen_env_lumiance = ambient;
    EXPECT_TRUE(c.Run());
    return c.ootf;
  };
  const auto at200 = ootf(200);
  EXPECT_EQ(ootf(250), at200);
  EXPECT_EQ(ootf(65535), at200);
  EXPECT_NE(ootf(100), at200);
  // 3x - 3x² + x³ at full ambient: the curve lifts the darks; 0 stays 0.
  EXPECT_EQ(at200[0], 0u);
  EXPECT_EQ(at200[1], 6u);  // level 2: 3 x 2 = 6
  for (int k = 1; k < kN; ++k) EXPECT_GE(at200[k], CardOrderLevel(k)) << k;
}

TEST(HdrCvt, HlgEetfLeavesLevelsBelowTheKneeAsTheyWereAndLowersThePeak) {
  // Ratio 0: the knee is at 0.9999, so every code but the last keeps its scene level.
  Conversion c(HLG_T, GAMMA_T);
  ASSERT_TRUE(c.Run());
  const auto scene = c.Scratch<std::int32_t>(288, kN);
  for (int i = 0; i < kN - 1; ++i)
    ASSERT_EQ(scene[i], static_cast<std::int32_t>(65535 * HlgInverseOetf(i / 1023.0))) << i;
  EXPECT_TRUE(NonDecreasing(c.eotf));
  EXPECT_EQ(c.eotf[0], 0u);
  EXPECT_EQ(c.eotf[kN - 1], 65535u);

  // A ratio lowers the top to the OETF of (1 - ratio), the levels below the knee kept.
  for (std::uint8_t ratio : {20, 50, 95}) {
    SCOPED_TRACE(ratio);
    Conversion r(HLG_T, GAMMA_T);
    r.in.hlg_ratio = ratio;
    ASSERT_TRUE(r.Run());
    const auto lowered = r.Scratch<std::int32_t>(288, kN);
    EXPECT_EQ(lowered[kN - 1], static_cast<std::int32_t>(65535 * (1 - ratio / 100.0)));
    EXPECT_EQ(lowered[50], scene[50]);  // below every one of these knees
    EXPECT_TRUE(NonDecreasing(r.eotf));
  }
}

TEST(HdrCvt, PowerGamma22) {
  Conversion c(GAMMA_T, GAMMA_T);
  ASSERT_TRUE(c.Run());
  EXPECT_EQ(c.eotf[0], 0u);
  EXPECT_EQ(c.eotf[kN - 1], 65395u);  // 65536 x (1023/1024)^2.2, rounded
  EXPECT_TRUE(NonDecreasing(c.eotf));
  EXPECT_EQ(c.oetf[0], 0u);
  EXPECT_EQ(c.oetf[kN - 1], 1023u);
  EXPECT_TRUE(AllZero(c.ootf));
  // Each OETF entry is the code of its level: 1024 x (level / 65536)^(1/2.2), rounded.
  for (int k = 0; k < kN - 1; ++k) {
    const double code = 1024 * std::pow(CardOrderLevel(k) / 65536.0, 1 / 2.2);
    ASSERT_EQ(c.oetf[k], std::min(1023, static_cast<int>(code + 0.5))) << k;
  }
}

TEST(HdrCvt, ForwardTablesNeverFallAndTheirInverseIsTheNearestCode) {
  const struct {
    const char *name;
    std::uint8_t to;
    std::uint16_t max_cll;
  } cases[] = {{"PQ with metadata", HDR10_T, 1000},
               {"PQ of the screen", HDR10_T, 0},
               {"HLG", HLG_T, 0}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    Conversion c(GAMMA_T, k.to);
    c.metadata.max_cll = k.max_cll;
    ASSERT_TRUE(c.Run());
    const auto forward = c.Scratch<std::uint32_t>(6432, kN + 1);
    ASSERT_TRUE(NonDecreasing(forward));
    // Also as an EOTF of the same source kind.
    Conversion e(k.to, GAMMA_T);
    e.metadata.max_cll = k.max_cll;
    ASSERT_TRUE(e.Run());
    EXPECT_TRUE(NonDecreasing(e.eotf));
    for (int i = 0; i < kN; ++i) ASSERT_EQ(e.eotf[i], forward[i]) << i;
    // No code lies nearer to an entry's level than the entry's own (the last four are
    // pinned to the top code).
    for (int n = 0; n < kN - 4; ++n) {
      const auto v = static_cast<long>(CardOrderLevel(n));
      const int code = c.oetf[n];
      const long own = std::labs(static_cast<long>(forward[code]) - v);
      for (int other = 0; other < kN; ++other)
        ASSERT_LE(own, std::labs(static_cast<long>(forward[other]) - v)) << n << " / " << other;
    }
    for (int n = kN - 4; n < kN; ++n) EXPECT_EQ(c.oetf[n], 1023u);
  }
}

TEST(HdrCvt, InputThatCannotBeComputedAnswersFalseAndLeavesTheTablesZero) {
  const struct {
    const char *name;
    std::uint8_t from, to;
    void (*edit)(Conversion &);
    bool computed;
  } cases[] = {
      {"table size 9", GAMMA_T, GAMMA_T, [](Conversion &c) { c.in.bit_lens = 9; }, false},
      {"table size 11", GAMMA_T, GAMMA_T, [](Conversion &c) { c.in.bit_lens = 11; }, false},
      {"HLG source, peak 0", HLG_T, GAMMA_T, [](Conversion &c) { c.in.screen_peak_luminance = 0; },
       false},
      {"HLG result, peak 0", GAMMA_T, HLG_T, [](Conversion &c) { c.in.screen_peak_luminance = 0; },
       false},
      // System gamma 1.2 + 0.42 log10(1/1000) is below 0.
      {"HLG, peak 1", HLG_T, GAMMA_T, [](Conversion &c) { c.in.screen_peak_luminance = 1; },
       false},
      {"HLG, peak 2", HLG_T, GAMMA_T, [](Conversion &c) { c.in.screen_peak_luminance = 2; }, true},
      {"HLG ratio 100", HLG_T, GAMMA_T, [](Conversion &c) { c.in.hlg_ratio = 100; }, false},
      {"HLG result ratio 255", GAMMA_T, HLG_T, [](Conversion &c) { c.in.hlg_ratio = 255; },
       false},
      {"HLG ratio 99", HLG_T, GAMMA_T, [](Conversion &c) { c.in.hlg_ratio = 99; }, true},
      {"power source, gamma 0", GAMMA_T, HDR10_T, [](Conversion &c) { c.in.gamma_rate = 0; },
       false},
      {"power result, gamma 0", HDR10_T, GAMMA_T, [](Conversion &c) { c.in.gamma_rate = 0; },
       false},
      {"unknown source kind, gamma 0", 7, HDR10_T, [](Conversion &c) { c.in.gamma_rate = 0; },
       false},
      {"gamut 4", GAMMA_T, GAMMA_T, [](Conversion &c) { c.in.out_color_space_type = 4; }, false},
      {"no OETF table", GAMMA_T, GAMMA_T, [](Conversion &c) { c.without_oetf = true; }, false},
      // Values the conversion does not use do not matter.
      {"PQ to PQ, gamma 0", HDR10_T, HDR10_T, [](Conversion &c) { c.in.gamma_rate = 0; }, true},
      {"SDR, HLG values off", GAMMA_T, GAMMA_T,
       [](Conversion &c) {
         c.in.hlg_ratio = 200;
         c.in.screen_peak_luminance = 0;
       },
       true},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    Conversion c(k.from, k.to);
    k.edit(c);
    EXPECT_EQ(c.Run(), k.computed);
    if (k.computed) continue;
    EXPECT_TRUE(AllZero(c.eotf));
    EXPECT_TRUE(AllZero(c.oetf));
    EXPECT_TRUE(AllZero(c.ootf));
    EXPECT_TRUE(AllZero(c.Matrix()));
  }
  Conversion c(GAMMA_T, GAMMA_T);
  EXPECT_FALSE(HdrCvtMcuProcess(nullptr, &c.out, c.work.data()));
  EXPECT_FALSE(HdrCvtMcuProcess(&c.in, nullptr, c.work.data()));
  c.out.eotf_map = c.eotf.data();
  c.out.oetf_map = c.oetf.data();
  c.out.ootf_map = c.ootf.data();
  EXPECT_FALSE(HdrCvtMcuProcess(&c.in, &c.out, nullptr));
}

TEST(HdrCvt, OnlyTheTablesOfTheConversionAreBuilt) {
  // A result kind the mathematics does not know gets no OETF; the EOTF is still built.
  Conversion c(HDR10_T, 3);
  c.metadata.max_cll = 4000;
  ASSERT_TRUE(c.Run());
  EXPECT_TRUE(AllZero(c.oetf));
  EXPECT_FALSE(AllZero(c.ootf));
  EXPECT_EQ(c.eotf[kN - 1], 65535u);  // MaxCLL is full scale
  EXPECT_TRUE(NonDecreasing(c.eotf));
}

}  // namespace
