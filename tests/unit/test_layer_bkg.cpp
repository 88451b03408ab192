// Background layers: the cut of each piece into sub-areas and the filter choice.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "BUSL_HVSplitCalcParm.h"

namespace {

using u32 = std::uint32_t;
using i32 = std::int32_t;

// ---------------------------------------------------------------------------------------
// The cut and the filter

TEST(LayerBkgCut, SubAreasTakeAtMost2048SourcePixelsAndTheLastColumnAndRowTakeTheRest) {
  const struct {
    const char *name;
    i32 HW, VH, lw, lh, hp, vp, img_w, img_h;
    std::vector<i32> cols, rows;
  } cases[] = {
      {"2048 either way: one", 1920, 1080, 1920, 1080, 0, 0, 2048, 2048, {1920}, {1080}},
      {"2049 across: two columns", 1920, 1080, 1920, 1080, 0, 0, 2049, 1080, {960, 960}, {1080}},
      {"4096 across: two still", 1920, 1080, 1920, 1080, 0, 0, 4096, 1080, {960, 960}, {1080}},
      {"three columns, the last the rest", 1920, 1080, 1921, 1080, 0, 0, 4097, 1080,
       {641, 641, 639}, {1080}},
      {"two rows, the last the rest", 1920, 1081, 1920, 1081, 0, 0, 1920, 2049, {1920}, {541, 540}},
      // The piece's own share of the source decides: 1924 of 3840 of 4096 is 2052.
      {"a piece inside the window", 3840, 2160, 1924, 1084, 1916, 1076, 4096, 2160, {962, 962},
       {1084}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto calc = std::make_unique<_LayerCalc_t>();
    std::memset(calc.get(), 0, sizeof *calc);
    calc->shrink_in_para[0].src_out_width = c.img_w;
    calc->shrink_in_para[0].src_out_height = c.img_h;
    _MiddleModleCalcIn_t m{};
    m.layer_h_width = c.HW;
    m.layer_v_height = c.VH;
    m.layer_width = c.lw;
    m.layer_height = c.lh;
    m.layer_h_pos = c.hp;
    m.layer_v_pos = c.vp;
    _ZoomScalerIn_t jobs[LAYER_CALC_ZOOM_NUM] = {};
    std::uint16_t n = 0;
    ASSERT_EQ(HV_BKG_MiddleCalcParm(m, jobs, &n, calc.get()), ACK_OK);
    ASSERT_EQ(n, c.cols.size() * c.rows.size());
    int j = 0;
    i32 y = c.vp;
    for (std::size_t r = 0; r < c.rows.size(); y += c.rows[r], ++r) {
      i32 x = c.hp;
      for (std::size_t k = 0; k < c.cols.size(); x += c.cols[k], ++k, ++j) {
        const _ZoomScalerIn_t &z = jobs[j];
        EXPECT_EQ(std::vector<i32>({z.out_sub_hstart_pos, z.out_sub_vstart_pos, z.out_sub_width,
                                    z.out_sub_height}),
                  std::vector<i32>({x, y, c.cols[k], c.rows[r]}))
            << r << "," << k;
        EXPECT_EQ(std::vector<i32>({z.src_left_bord, z.src_up_bord, z.src_right_bord,
                                    z.src_down_bord, z.src_port_index}),
                  std::vector<i32>({x == 0, y == 0, x + c.cols[k] == c.HW, y + c.rows[r] == c.VH,
                                    static_cast<i32>(r)}));
        EXPECT_EQ(std::vector<i32>({z.src_in_width, z.src_in_height, z.src_out_width,
                                    z.src_out_height, z.scaler_l_extra_data, z.scaler_r_extra_data,
                                    z.scaler_u_extra_data, z.scaler_d_extra_data, z.mirror_en,
                                    z.supportShrinkEn}),
                  std::vector<i32>({c.img_w, c.img_h, c.HW, c.VH, 0, 1, 0, 1, 0, 1}));
      }
    }
  }
}

TEST(LayerBkgCut, ACutWithNoSizeOrBeyondThePiecesSubAreasIsRefusedWritingNothing) {
  const struct {
    const char *name;
    i32 HW, VH, lw, lh, img_w, img_h;
    en_err_code want;
  } cases[] = {
      {"a window of no width", 0, 1080, 1920, 1080, 1920, 1080, ACK_MANAGE_PARAM_INVALID},
      {"a window of no height", 1920, 0, 1920, 1080, 1920, 1080, ACK_MANAGE_PARAM_INVALID},
      {"an image of no width", 1920, 1080, 1920, 1080, 0, 1080, ACK_MANAGE_PARAM_INVALID},
      {"an image of no height", 1920, 1080, 1920, 1080, 1920, 0, ACK_MANAGE_PARAM_INVALID},
      {"10 x 10 sub-areas fit", 1920, 1080, 1920, 1080, 2048 * 10, 2048 * 10, ACK_OK},
      {"11 x 10 do not", 1920, 1080, 1920, 1080, 2048 * 11, 2048 * 10, ACK_MANAGE_PARAM_INVALID},
      // More columns than output pixels: the last would get none.
      {"an image far wider than the piece", 4, 1080, 4, 1080, 2048 * 5, 1080,
       ACK_MANAGE_PARAM_INVALID},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto calc = std::make_unique<_LayerCalc_t>();
    std::memset(calc.get(), 0, sizeof *calc);
    calc->shrink_in_para[0].src_out_width = c.img_w;
    calc->shrink_in_para[0].src_out_height = c.img_h;
    _MiddleModleCalcIn_t m{};
    m.layer_h_width = c.HW;
    m.layer_v_height = c.VH;
    m.layer_width = c.lw;
    m.layer_height = c.lh;
    _ZoomScalerIn_t jobs[LAYER_CALC_ZOOM_NUM] = {};
    std::uint16_t n = 77;
    EXPECT_EQ(HV_BKG_MiddleCalcParm(m, jobs, &n, calc.get()), c.want);
    if (c.want != ACK_OK) {
      EXPECT_EQ(n, 77);
      EXPECT_EQ(jobs[0].out_sub_width, 0);
    }
  }
  std::uint16_t n = 0;
  _ZoomScalerIn_t job{};
  EXPECT_EQ(HV_BKG_MiddleCalcParm({}, &job, &n, nullptr), ACK_MANAGE_RAM_ERROR);
}

TEST(LayerBkgCut, FilterTablesByRatioHorizontalLowVerticalHigh) {
  const struct {
    u32 h, v;
    std::uint8_t want;
  } cases[] = {
      {100, 100, 0x00}, {90, 40, 0x73}, {85, 84, 0x53}, {80, 79, 0x65},
      {50, 49, 0x76},   {101, 100, 0x03}, {0, 99, 0x37},
  };
  for (const auto &c : cases) {
    std::uint8_t sel = 0;
    EXPECT_EQ(ScalerFilterCalc(c.h, c.v, 1, &sel), ACK_OK);
    EXPECT_EQ(sel, c.want) << c.h << " / " << c.v;
  }
  // Ored into what the selection holds; another direction adds nothing.
  std::uint8_t sel = 0x80;
  ScalerFilterCalc(90, 100, 1, &sel);
  EXPECT_EQ(sel, 0x83);
  ScalerFilterCalc(40, 40, 0, &sel);
  EXPECT_EQ(sel, 0x83);
  EXPECT_EQ(ScalerFilterCalc(40, 40, 1, nullptr), ACK_MANAGE_RAM_ERROR);
}

}  // namespace
