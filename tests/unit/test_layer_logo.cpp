// Logo layers: the split analysis as a table and the window cut against one canvas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "BUSL_HVSplitCalcParm.h"

namespace {

using u32 = std::uint32_t;

constexpr std::uint8_t kA = OUTPUT_SLOT_FIRST;
constexpr u32 Id(int slot, int connector) { return static_cast<u32>(slot << 16 | connector << 8); }

// ---------------------------------------------------------------------------------------
// The split analysis

N_SCALER_PARM_T Analysis(int iw, int ow, std::vector<int> widths, int ih, int oh,
                         std::vector<int> heights, int h_phase = 0, int v_phase = 0) {
  N_SCALER_PARM_T p{};
  p.coeff_lut_sel = 7;
  p.in_width = iw;
  p.out_width = ow;
  p.in_height = ih;
  p.out_height = oh;
  p.init_h_phase = h_phase;
  p.init_v_phase = v_phase;
  p.scaler_h_num = static_cast<int>(widths.size());
  p.scaler_v_num = static_cast<int>(heights.size());
  for (std::size_t k = 0; k < widths.size() && k < SPLIT_CELL_NUM; ++k)
    p.out_sub_width[k] = widths[k];
  for (std::size_t k = 0; k < heights.size() && k < SPLIT_CELL_NUM; ++k)
    p.out_sub_height[k] = heights[k];
  return p;
}
// Per part: phase, input start, input size, unused output samples, output size, output
// start.
using Parts = std::vector<std::vector<int>>;
Parts HParts(const N_SCALER_T &r, int n) {
  Parts out;
  for (int k = 0; k < n; ++k)
    out.push_back({r.init_h_phase[k], r.vin_start_h_pos[k], r.vin_h_disp[k], r.lft_pix_unvld_num[k],
                   r.vout_h_disp[k], r.vout_start_h_pos[k]});
  return out;
}
Parts VParts(const N_SCALER_T &r, int n) {
  Parts out;
  for (int k = 0; k < n; ++k)
    out.push_back({r.init_v_phase[k], r.vin_start_v_pos[k], r.vin_v_disp[k],
                   r.top_line_unvld_num[k], r.vout_v_disp[k], r.vout_start_v_pos[k]});
  return out;
}

TEST(LogoSplitAnalysis, PartsOfEachAxis) {
  const struct {
    const char *name;
    N_SCALER_PARM_T in;
    std::int64_t h_ratio, v_ratio;
    Parts h, v;
  } cases[] = {
      {"one part each way reads and writes the whole",
       Analysis(400, 400, {400}, 200, 200, {200}),
       65536,
       65536,
       {{0, 0, 400, 0, 400, 0}},
       {{0, 0, 200, 0, 200, 0}}},
      // 100 samples to 300 (16.16 step 21845): the third column steps back over the two
      // output samples its first input sample also gives; rows never step back.
      {"three parts of an enlargement",
       Analysis(100, 300, {100, 100, 100}, 100, 300, {100, 100, 100}),
       21845,
       21845,
       {{0, 0, 35, 0, 100, 0}, {65503, 32, 37, 1, 101, 100}, {65470, 65, 35, 2, 102, 200}},
       {{0, 0, 35, 0, 100, 0}, {65503, 32, 37, 1, 101, 100}, {21779, 66, 34, 1, 101, 200}}},
      // 1920 to 1000 (step 125829) from a phase of 10/64 of a sample.
      {"three parts of a reduction with a phase",
       Analysis(1920, 1000, {300, 300, 400}, 200, 200, {200}, 10),
       125829,
       65536,
       {{10240, 0, 577, 0, 300, 0},
        {15447, 574, 579, 1, 301, 300},
        {15411, 1150, 770, 1, 401, 600}},
       {{0, 0, 200, 0, 200, 0}}},
      {"two parts at one to one",
       Analysis(400, 400, {124, 276}, 200, 200, {84, 116}),
       65536,
       65536,
       {{0, 0, 126, 0, 124, 0}, {0, 123, 277, 1, 277, 124}},
       {{0, 0, 86, 0, 84, 0}, {0, 83, 117, 1, 117, 84}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    N_SCALER_T r{};
    ASSERT_EQ(HVSplitAnalysisParm(&c.in, &r), ACK_OK);
    EXPECT_EQ(r.h_ratio, c.h_ratio);
    EXPECT_EQ(r.v_ratio, c.v_ratio);
    EXPECT_EQ(r.coeff_lut_sel, 7);
    EXPECT_EQ(HParts(r, c.in.scaler_h_num), c.h);
    EXPECT_EQ(VParts(r, c.in.scaler_v_num), c.v);
  }
}

TEST(LogoSplitAnalysis, RefusalsClearTheResult) {
  std::vector<int> too_many(SPLIT_CELL_NUM + 1, 1);
  const struct {
    const char *name;
    N_SCALER_PARM_T in;
  } cases[] = {
      {"widths not adding up", Analysis(400, 400, {200, 199}, 200, 200, {200})},
      {"heights not adding up", Analysis(400, 400, {400}, 200, 200, {100, 101})},
      {"a phase of one sample", Analysis(400, 400, {400}, 200, 200, {200}, 64)},
      {"a vertical phase of one sample", Analysis(400, 400, {400}, 200, 200, {200}, 0, 64)},
      {"a negative phase", Analysis(400, 400, {400}, 200, 200, {200}, -1)},
      {"input width 0", Analysis(0, 400, {400}, 200, 200, {200})},
      {"output width 0", Analysis(400, 0, {}, 200, 200, {200})},
      {"input height 0", Analysis(400, 400, {400}, 0, 200, {200})},
      {"output height 0", Analysis(400, 400, {400}, 200, 0, {})},
      {"a part of width 0", Analysis(400, 400, {400, 0}, 200, 200, {200})},
      {"a part of negative width", Analysis(400, 400, {500, -100}, 200, 200, {200})},
      {"more parts than the records hold",
       Analysis(400, SPLIT_CELL_NUM + 1, too_many, 200, 200, {200})},
      // 1 sample to 65537: a step of 0 would never move on.
      {"a step of 0", Analysis(1, 65537, {65537}, 200, 200, {200})},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    N_SCALER_T r;
    std::memset(&r, 0xA5, sizeof r);
    EXPECT_EQ(HVSplitAnalysisParm(&c.in, &r), ACK_MANAGE_PARAM_INVALID);
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(&r);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof r, [](std::uint8_t b) { return b == 0; }));
  }
  // The largest phase below one sample is taken.
  N_SCALER_T r{};
  const N_SCALER_PARM_T p = Analysis(400, 400, {400}, 200, 200, {200}, 63, 63);
  EXPECT_EQ(HVSplitAnalysisParm(&p, &r), ACK_OK);
  EXPECT_EQ(r.init_h_phase[0], 63 * 1024);
  EXPECT_EQ(HVSplitAnalysisParm(nullptr, &r), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(HVSplitAnalysisParm(&p, nullptr), ACK_MANAGE_PARAM_INVALID);
}

TEST(LogoSplit, LayerCutAgainstABoxByWhereItsEdgesFall) {
  // A box of 100 x 50 at (1000, 500); the layer in canvas coordinates is 4 further on.
  _Layer_Spilit_InParam_t in{};
  in.box_num = 1;
  in.box[0] = {1000, 500, 100, 50, Id(kA, 2), kA, 2, 0, 0, 0, 0};
  const struct {
    const char *name;
    int x, w;
    std::vector<std::vector<int>> parts;  // (relative start, start inside, width)
  } cases[] = {
      {"inside", 1006, 50, {{10, 10, 50}}},
      {"over the left edge", 976, 50, {{-20, 0, 20}, {0, 0, 30}}},
      {"over both edges", 976, 200, {{-20, 0, 20}, {0, 0, 100}, {100, 0, 80}}},
      {"over the right edge", 1046, 100, {{50, 50, 50}, {100, 0, 50}}},
      {"up to the right edge", 1046, 50, {{50, 50, 50}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    in.x = c.x;
    in.y = 496;
    in.h = c.w;
    in.v = 50;
    _split_sub_pos_size_t out{};
    _Scaler_Num_t num{};
    ASSERT_EQ(LayerSplitParamCalc(&in, &out, &num, 0), ACK_OK);
    std::vector<std::vector<int>> parts;
    for (int k = 0; k < num.hscaler_num; ++k) {
      parts.push_back({out.out_sub_x[k], out.out_sub_h_pos[k], out.out_sub_width[k]});
      EXPECT_EQ(out.out_sub_interface_id_x[k], Id(kA, 2));
      EXPECT_EQ(out.out_sub_intf_pos_x[k], 2);
    }
    EXPECT_EQ(parts, c.parts);
    // Vertically it lies from the box's top line over its whole height.
    EXPECT_EQ(std::vector<int>(
                  {num.vscaler_num, out.out_sub_y[0], out.out_sub_v_pos[0], out.out_sub_height[0]}),
              std::vector<int>({1, 0, 0, 50}));
  }
  // A layer that ends where the box starts, or starts where it ends, meets it not.
  for (const int x : {946, 1096}) {
    SCOPED_TRACE(x);
    in.x = x;
    _split_sub_pos_size_t out{};
    _Scaler_Num_t num{};
    EXPECT_EQ(LayerSplitParamCalc(&in, &out, &num, 0), ACK_MANAGE_PARAM_INVALID);
    EXPECT_EQ(num.hscaler_num + num.vscaler_num, 0);
  }
}

TEST(LogoSplit, PartsBeyondTheRecordsOrABoxBeyondTheBoxesAreRefusedWithNothingAppended) {
  _Layer_Spilit_InParam_t in{};
  in.box_num = 1;
  in.box[0] = {1000, 500, 100, 50, Id(kA, 0), kA, 0, 0, 0, 0, 0};
  in.x = 976;  // three parts across, one down
  in.y = 496;
  in.h = 200;
  in.v = 50;
  _split_sub_pos_size_t out{};
  _Scaler_Num_t num{static_cast<std::uint8_t>(SPLIT_CELL_NUM - 2), 0};
  EXPECT_EQ(LayerSplitParamCalc(&in, &out, &num, 0), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(num.hscaler_num, SPLIT_CELL_NUM - 2);
  EXPECT_EQ(num.vscaler_num, 0);
  num = {0, static_cast<std::uint8_t>(SPLIT_CELL_NUM)};
  EXPECT_EQ(LayerSplitParamCalc(&in, &out, &num, 0), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(num.hscaler_num, 0);
  num = {static_cast<std::uint8_t>(SPLIT_CELL_NUM - 3),
         static_cast<std::uint8_t>(SPLIT_CELL_NUM - 1)};
  EXPECT_EQ(LayerSplitParamCalc(&in, &out, &num, 0), ACK_OK);
  EXPECT_EQ(num.hscaler_num, SPLIT_CELL_NUM);
  EXPECT_EQ(num.vscaler_num, SPLIT_CELL_NUM);
  EXPECT_EQ(out.out_sub_width[SPLIT_CELL_NUM - 1], 80);
  num = {};
  EXPECT_EQ(LayerSplitParamCalc(&in, &out, &num, 1), ACK_MANAGE_PARAM_INVALID);
  in.box_num = SCREEN_OUTPUT_NUM + 1;
  EXPECT_EQ(LayerSplitParamCalc(&in, &out, &num, SCREEN_OUTPUT_NUM), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(num.hscaler_num, 0);
  EXPECT_EQ(LayerSplitParamCalc(nullptr, &out, &num, 0), ACK_MANAGE_RAM_ERROR);
}

TEST(LogoSplit, ImagePartsByCapacityAndTheZoomFromTheirShrink) {
  // 1000 x 300 of image into a window of 600 x 400: the image is shrunk to 600 x 300.
  const _RecScaler_InParam_t rect = {0, 0, 1000, 300, 10, 20, 600, 400};
  const struct {
    en_intreaface_capacity_mode cap;
    std::vector<int> starts, widths;
  } cases[] = {
      {EN_INTERFACE_SL, {0}, {600}},
      {EN_INTERFACE_DL, {0, 300}, {300, 300}},
      {EN_INTERFACE_4K, {0, 150, 300, 450}, {150, 150, 150, 150}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cap);
    ScalerAllParam_T box{};
    _RecScaler_OutParam_t out{};
    _Scaler_Num_t num{};
    ASSERT_EQ(RecSplitParamCalc(&rect, &out, &num, c.cap, &box), 1);
    EXPECT_EQ(std::vector<int>(out.h_pos, out.h_pos + out.h_num), c.starts);
    EXPECT_EQ(std::vector<int>(out.width, out.width + out.h_num), c.widths);
    EXPECT_EQ(std::vector<int>({num.hscaler_num, num.vscaler_num, out.v_pos[0], out.height[0]}),
              std::vector<int>({static_cast<int>(c.widths.size()), 1, 0, 300}));
    EXPECT_EQ(box.HVS_Out_Shrink_Para.h_ratio, 1000 * 65536 / 600);
    EXPECT_EQ(box.HVS_Out_Shrink_Para.v_ratio, 65536);
  }
  ScalerAllParam_T box{};
  _RecScaler_OutParam_t out{};
  _Scaler_Num_t num{};
  EXPECT_EQ(RecSplitParamCalc(&rect, &out, &num, EN_INTERFACE_CAPACITY_MODE_UNVAILD, &box),
            ACK_MANAGE_PARAM_INVALID);

  // The zoom takes the shrunk size back from the ratio: 600 x 300 onto 600 x 400.
  ASSERT_EQ(RecSplitParamCalc(&rect, &out, &num, EN_INTERFACE_SL, &box), 1);
  _split_sub_pos_size_t split{};
  split.out_sub_width[0] = 200;
  split.out_sub_width[1] = 400;
  split.out_sub_height[0] = 400;
  _Scaler_Num_t parts{2, 1};
  const _OutScaler_InParam_t zoom = {0, 0, 1000, 300, 10, 20, 600, 400, &split};
  ASSERT_EQ(OutSplitParamCalc(&zoom, &parts, EN_INTERFACE_SL, &box), 1);
  EXPECT_EQ(std::vector<int>({box.HVS_In_Zoom_Para.in_width, box.HVS_In_Zoom_Para.in_height,
                              box.HVS_In_Zoom_Para.out_width, box.HVS_In_Zoom_Para.out_height,
                              box.HVS_In_Zoom_Para.scaler_h_num}),
            std::vector<int>({600, 300, 600, 400, 2}));
  EXPECT_EQ(box.HVS_Out_Zoom_Para.h_ratio, 65536);
  EXPECT_EQ(box.HVS_Out_Zoom_Para.v_ratio, 300 * 65536 / 400);
  // Without a shrink ratio there is nothing to divide by.
  box.HVS_Out_Shrink_Para.h_ratio = 0;
  EXPECT_EQ(OutSplitParamCalc(&zoom, &parts, EN_INTERFACE_SL, &box), ACK_MANAGE_PARAM_INVALID);
}

}  // namespace
