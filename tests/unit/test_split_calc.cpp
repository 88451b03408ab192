// The split arithmetic of the scaler pipelines: the front (shrink) and back (zoom) splits
// of one axis, the two-axis job analyses, and the middle stage that places source parts in
// layer coordinates and cuts them into one port's zoom jobs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BUSL_HVSplitCalcParm.h"

namespace {

using u32 = std::uint32_t;

// What a front split gives, in one comparable row.
struct Front {
  u32 step, phase, in_start, in_size, out_start, out_size, left, right;
  bool operator==(const Front &) const = default;
};
std::ostream &operator<<(std::ostream &os, const Front &f) {
  return os << "{step " << f.step << ", phase " << f.phase << ", in " << f.in_start << "+"
            << f.in_size << ", out " << f.out_start << "+" << f.out_size << ", extras " << f.left
            << "/" << f.right << "}";
}

// One cell: borders, source size, wanted size, cell start and length; cut extras 4 and
// filter extras 1 and 2 unless given, as the shrink jobs ask.
struct FrontCell {
  bool left, right;
  u32 in, out, s, len;
  std::uint8_t eL = 4, eR = 4, fL = 1, fR = 2;
  bool magnify = false;
};

DDR_FRONT_SPLIT_PARM_IN FrontIn(const FrontCell &c) {
  return {c.left, c.right, c.in, c.out, c.s, c.len, c.eL, c.eR, c.fL, c.fR, c.magnify};
}

Front RunFront(const FrontCell &c) {
  const DDR_FRONT_SPLIT_PARM_IN in = FrontIn(c);
  DDR_FRONT_SPLIT_PARM_OUT r{};
  EXPECT_EQ(DDRFrontSplit(&in, &r), TT_OK);
  return {r.OutFrontScalerHStep,    r.OutFrontScalerHInitPhase, r.OutSrcInHStartPos,
          r.OutFrontScalerHInSize,  r.OutSrcOutHStartPos,       r.OutFrontScalerHOutSize,
          r.OutCellLeftExtraOutNum, r.OutCellRightExtraOutNum};
}

struct FrontCase {
  const char *name;
  FrontCell cell;
  Front want;
};

void ExpectFront(const std::vector<FrontCase> &cases) {
  for (const FrontCase &c : cases) EXPECT_EQ(RunFront(c.cell), c.want) << c.name;
}

TEST(SplitFront, WholeCellShrinksWithTheWholeStep) {
  // (1919 << 16) / 959.
  ExpectFront(
      {{"1920 to 960", {true, true, 1920, 960, 0, 1920}, {131140, 0, 0, 1920, 0, 960, 0, 0}},
       {"equal sizes", {true, true, 1920, 1920, 0, 1920}, {65536, 0, 0, 1920, 0, 1920, 0, 0}}});
}

TEST(SplitFront, UnscaledCellsGrowByTheCutExtrasWhereTheSourceHasSamples) {
  // A source of 100, every row of the table; the input window is the output window.
  const std::vector<FrontCase> cases = {
      {"both borders", {true, true, 100, 100, 0, 100}, {65536, 0, 0, 100, 0, 100, 0, 0}},
      {"left, past the end", {true, false, 100, 100, 0, 98}, {65536, 0, 0, 100, 0, 100, 0, 2}},
      {"left", {true, false, 100, 100, 0, 50}, {65536, 0, 0, 54, 0, 54, 0, 4}},
      {"right, extra before the source",
       {false, true, 100, 100, 3, 97},
       {65536, 0, 0, 100, 0, 100, 3, 0}},
      {"right", {false, true, 100, 100, 50, 50}, {65536, 0, 46, 54, 46, 54, 4, 0}},
      {"middle, before the start and past the end",
       {false, false, 100, 100, 2, 96},
       {65536, 0, 0, 100, 0, 100, 2, 2}},
      {"middle, before the start", {false, false, 100, 100, 2, 50}, {65536, 0, 0, 56, 0, 56, 2, 4}},
      {"middle, inside", {false, false, 100, 100, 30, 40}, {65536, 0, 26, 48, 26, 48, 4, 4}},
      {"middle, past the end", {false, false, 100, 100, 60, 38}, {65536, 0, 56, 44, 56, 44, 4, 2}},
  };
  ExpectFront(cases);
}

TEST(SplitFront, ScaledCellsLieOnTheWholeLayersGrid) {
  // 1920 to 960 in four cells of 480, and a middle cell whose left cut reaches the start.
  // Step 131140: output sample k lies at source k x 131140 / 65536.
  const std::vector<FrontCase> cases = {
      // 241 outputs up to p(240) = 480, the window to 480 + fR; one output beyond the cell.
      {"left", {true, false, 1920, 960, 0, 480}, {131140, 0, 0, 483, 0, 241, 0, 1}},
      // First output 239 at 478.25: window from 477, phase fL + 0.25.
      {"middle", {false, false, 1920, 960, 480, 480}, {131140, 81788, 477, 486, 239, 242, 1, 1}},
      {"middle, cut reaching the start (eL >= s)",
       {false, false, 1920, 960, 4, 476},
       {131140, 0, 0, 483, 0, 241, 2, 1}},
      // First output 719 at 1438.75, the last (959) at 1918.99: the window is cut at the end.
      {"right", {false, true, 1920, 960, 1440, 480}, {131140, 114428, 1437, 483, 719, 241, 1, 0}},
      {"right, cut reaching the start (eL >= s)",
       {false, true, 1920, 960, 4, 1916},
       {131140, 0, 0, 1920, 0, 960, 2, 0}},
      {"left, cut past the end",
       {true, false, 1920, 960, 0, 1917},
       {131140, 0, 0, 1920, 0, 960, 0, 1}},
  };
  ExpectFront(cases);
}

TEST(SplitFront, MiddleCellAtTheSourceEndCarriesTheRestInThePhase) {
  // 100 to 50 (step 132409), a cell of 2 at 97 without cut extras: its first output (49,
  // at 98.9997) leaves too few samples after it, so the window starts at in - fL - fR - 1
  // and the phase's integer part (2) carries the rest.
  const Front f = RunFront({false, false, 100, 50, 97, 2, 0, 0, 1, 2});
  EXPECT_EQ(f, (Front{132409, 2 * 65536 + 65513, 96, 4, 49, 1, 0, 1}));
  EXPECT_EQ(f.in_start, 100u - 1 - 2 - 1);
  // Window start plus phase is the output sample's place in the source.
  EXPECT_EQ((u32{96} << 16) + f.phase, 49u * 132409);
}

TEST(SplitFront, EnlargementNeedsTheMagnifyFlag) {
  // Without it the scaler passes the source through for the zoom stage to enlarge.
  EXPECT_EQ(RunFront({true, true, 960, 1920, 0, 960}), (Front{65536, 0, 0, 960, 0, 960, 0, 0}));
  FrontCell magnify{true, true, 960, 1920, 0, 960};
  magnify.magnify = true;
  // (959 << 16) / 1919.
  EXPECT_EQ(RunFront(magnify), (Front{32750, 0, 0, 960, 0, 1920, 0, 0}));
  // One sample enlarged: no step, but a whole cell is still the whole picture.
  FrontCell single{true, true, 1, 4, 0, 1};
  single.magnify = true;
  EXPECT_EQ(RunFront(single), (Front{0, 0, 0, 1, 0, 4, 0, 0}));
}

TEST(SplitFront, RefusalsLeaveTheOutputUntouched) {
  FrontCell one_enlarged{true, false, 1, 4, 0, 1};
  one_enlarged.magnify = true;
  const struct {
    const char *name;
    FrontCell cell;
  } cases[] = {
      {"source size 0", {true, true, 0, 960, 0, 1}},
      {"wanted size 0", {true, true, 1920, 0, 0, 1920}},
      {"cell size 0", {true, false, 1920, 960, 0, 0}},
      {"effective output 1", {true, true, 1920, 1, 0, 1920}},
      {"one sample enlarged, not a whole cell", one_enlarged},
  };
  for (const auto &c : cases) {
    const DDR_FRONT_SPLIT_PARM_IN in = FrontIn(c.cell);
    DDR_FRONT_SPLIT_PARM_OUT out;
    std::memset(&out, 0xAB, sizeof out);
    EXPECT_EQ(DDRFrontSplit(&in, &out), TT_ERROR_FRONT_IN_PARM) << c.name;
    EXPECT_EQ(out.OutFrontScalerHStep, 0xABABABABu) << c.name;
    EXPECT_EQ(out.OutCellRightExtraOutNum, 0xAB) << c.name;
  }
}

// What a back split gives.
struct Back {
  u32 step, phase, in_start, in_size, out_start, out_size;
  bool operator==(const Back &) const = default;
};
std::ostream &operator<<(std::ostream &os, const Back &b) {
  return os << "{step " << b.step << ", phase " << b.phase << ", in " << b.in_start << "+"
            << b.in_size << ", out " << b.out_start << "+" << b.out_size << "}";
}
// One output cell; filter extras 0 and 1, as the zoom jobs ask.
struct BackCell {
  bool left, right;
  u32 in, out, os, oc;
  bool shrink = false, mirror = false;
  std::uint8_t fL = 0, fR = 1;
};
DDR_BACK_SPLIT_PARM_IN BackIn(const BackCell &c) {
  return {c.left, c.right, c.in, c.out, c.os, c.oc, c.fL, c.fR, 0, c.shrink, c.mirror};
}
Back RunBack(const BackCell &c) {
  const DDR_BACK_SPLIT_PARM_IN in = BackIn(c);
  DDR_BACK_SPLIT_PARM_OUT r;
  std::memset(&r, 0xAB, sizeof r);
  EXPECT_EQ(DDRBackSplit(&in, &r), TT_OK);
  EXPECT_EQ(r.OutBackOutLeftUnVldNum, 0);
  EXPECT_EQ(r.OutBackOutRightUnVldNum, 0);
  return {r.OutBackScalerHStep,   r.OutBackScalerHInitPhase, r.OutBackInHStartPos,
          r.OutBackScalerHInSize, r.OutBackOutHStartPos,     r.OutBackScalerHOutSize};
}

TEST(SplitBack, CellsReadTheirPieceOfTheShrunkImage) {
  // 960 enlarged to 1920: step (959 << 16) / 1919 = 32750.
  BackCell mirrored_left{true, false, 960, 1920, 0, 964};
  mirrored_left.mirror = true;
  BackCell mirrored_middle{false, false, 960, 1920, 956, 968};
  mirrored_middle.mirror = true;
  const struct {
    const char *name;
    BackCell cell;
    Back want;
  } cases[] = {
      {"both borders", {true, true, 960, 1920, 0, 1920}, {32750, 0, 0, 960, 0, 1920}},
      // The last output 963 reads up to 481, plus the filter's one.
      {"left", {true, false, 960, 1920, 0, 964}, {32750, 0, 0, 483, 0, 964}},
      {"left, mirrored", mirrored_left, {32750, 0, 477, 483, 0, 964}},
      // From 956 x 32750 = 477.74 x 65536; cut at the image end.
      {"middle", {false, false, 960, 1920, 956, 968}, {32750, 48328, 477, 483, 956, 968}},
      {"middle, mirrored", mirrored_middle, {32750, 48328, 0, 483, 956, 968}},
      {"right", {false, true, 960, 1920, 1916, 4}, {32750, 31048, 957, 3, 1916, 4}},
      // 1918 x 32750 lies at 958.47: too few samples remain, the window ends at the end.
      {"right at the end", {false, true, 960, 1920, 1918, 2}, {32750, 31012, 958, 2, 1918, 2}},
  };
  for (const auto &c : cases) EXPECT_EQ(RunBack(c.cell), c.want) << c.name;
}

TEST(SplitBack, WithoutShrinkALargerImageIsReadUnscaledCutToTheCell) {
  // 1920 onto 1000: read 1:1, the cell's own samples (mirrored: from the other end of the
  // 1000 that are read).
  BackCell mirrored{false, false, 1920, 1000, 100, 300};
  mirrored.mirror = true;
  EXPECT_EQ(RunBack({false, false, 1920, 1000, 100, 300}), (Back{65536, 0, 100, 300, 100, 300}));
  EXPECT_EQ(RunBack(mirrored), (Back{65536, 0, 600, 300, 100, 300}));
  // With it the same image is reduced: (1919 << 16) / 999.
  BackCell shrink{true, true, 1920, 1000, 0, 1000};
  shrink.shrink = true;
  EXPECT_EQ(RunBack(shrink), (Back{125889, 0, 0, 1920, 0, 1000}));
  // Equal sizes are unscaled either way.
  BackCell equal{false, false, 1000, 1000, 100, 300};
  equal.shrink = true;
  EXPECT_EQ(RunBack(equal), (Back{65536, 0, 100, 300, 100, 300}));
}

TEST(SplitBack, RefusalsLeaveTheOutputUntouched) {
  const BackCell cases[] = {
      {true, true, 0, 1920, 0, 1920},
      {true, true, 960, 0, 0, 1},
      {true, false, 960, 1920, 0, 0},
      {true, true, 960, 1, 0, 1},
  };
  for (const BackCell &c : cases) {
    const DDR_BACK_SPLIT_PARM_IN in = BackIn(c);
    DDR_BACK_SPLIT_PARM_OUT out;
    std::memset(&out, 0xAB, sizeof out);
    EXPECT_EQ(DDRBackSplit(&in, &out), TT_ERROR_FRONT_IN_PARM) << c.in << " " << c.out;
    EXPECT_EQ(out.OutBackScalerHStep, 0xABABABABu);
  }
}

// Cells of a grid over every size from 8 samples: each input window lies in the source and
// each output window in the output, with the extras every pipeline passes (cut extras of 2
// and more).
TEST(SplitSweep, NoInputWindowLeavesTheSource) {
  const std::pair<std::uint8_t, std::uint8_t> filters[] = {{1, 2}, {0, 1}, {2, 2}};
  long cells = 0;
  for (u32 in = 8; in <= 700; ++in) {
    for (u32 out : {2u, in / 3, in / 2, in - 1, in, in + 1, 2 * in, 3 * in + 7}) {
      if (out < 2) continue;
      for (u32 grid = 1; grid <= 6; ++grid) {
        for (u32 i = 0; i < grid; ++i) {
          const u32 s = i * in / grid, end = (i + 1) * in / grid;
          const u32 os = i * out / grid, oend = (i + 1) * out / grid;
          for (const auto &[fL, fR] : filters) {
            for (std::uint8_t extra : {2, 4, 8}) {
              for (bool magnify : {false, true}) {
                if (end == s) continue;
                const DDR_FRONT_SPLIT_PARM_IN f{i == 0, i == grid - 1, in, out, s,      end - s,
                                                extra,  extra,         fL, fR,  magnify};
                DDR_FRONT_SPLIT_PARM_OUT r{};
                ++cells;
                ASSERT_EQ(DDRFrontSplit(&f, &r), TT_OK);
                const u32 o = magnify || in >= out ? out : in;
                ASSERT_TRUE(r.OutFrontScalerHInSize > 0 && r.OutSrcInHStartPos < in &&
                            r.OutSrcInHStartPos + r.OutFrontScalerHInSize <= in &&
                            r.OutSrcOutHStartPos + r.OutFrontScalerHOutSize <= o)
                    << "front: source " << in << " to " << out << ", cell " << i << " of " << grid
                    << ", extras " << int(extra) << "/" << int(fL) << "/" << int(fR) << ": in "
                    << r.OutSrcInHStartPos << "+" << r.OutFrontScalerHInSize << ", out "
                    << r.OutSrcOutHStartPos << "+" << r.OutFrontScalerHOutSize;
              }
            }
            for (bool shrink : {false, true}) {
              for (bool mirror : {false, true}) {
                if (oend == os) continue;
                // The shrunk image of `in` samples onto an output of `out`.
                const DDR_BACK_SPLIT_PARM_IN b{
                    i == 0, i == grid - 1, in, out, os, oend - os, fL, fR, 0, shrink, mirror};
                DDR_BACK_SPLIT_PARM_OUT r{};
                ASSERT_EQ(DDRBackSplit(&b, &r), TT_OK);
                ASSERT_TRUE(r.OutBackScalerHInSize > 0 && r.OutBackInHStartPos < in &&
                            r.OutBackInHStartPos + r.OutBackScalerHInSize <= in)
                    << "back: image " << in << " onto " << out << ", cell " << i << " of " << grid
                    << (mirror ? ", mirrored" : "") << ": in " << r.OutBackInHStartPos << "+"
                    << r.OutBackScalerHInSize;
              }
            }
          }
        }
      }
    }
  }
  EXPECT_GT(cells, 1000000);
}

// ---------------------------------------------------------------------------------------
// Both axes of one job

_ShrinkScalerIn_t ShrinkJob(int in_w, int out_w, int in_h, int out_h) {
  _ShrinkScalerIn_t j{};
  j.src_left_bord = j.src_right_bord = j.src_up_bord = j.src_down_bord = 1;
  j.src_in_width = in_w;
  j.src_out_width = out_w;
  j.in_sub_width = in_w;
  j.src_in_height = in_h;
  j.src_out_height = out_h;
  j.in_sub_height = in_h;
  j.src_in_extra_data = 4;
  j.scaler_l_extra_data = j.scaler_u_extra_data = 1;
  j.scaler_r_extra_data = j.scaler_d_extra_data = 2;
  return j;
}

TEST(SplitJobs, ShrinkJobTakesBothAxes) {
  _ShrinkScalerIn_t j = ShrinkJob(1920, 960, 1080, 1080);
  // A middle strip horizontally.
  j.src_left_bord = j.src_right_bord = 0;
  j.in_sub_hstart_pos = 480;
  j.in_sub_width = 480;
  _ShrinkScalerOut_t o;
  std::memset(&o, 0xAB, sizeof o);
  EXPECT_EQ(HVShrinkAnalysisParm(&j, &o), 0);
  EXPECT_EQ(std::vector<int>({o.scaler_h_ratio, o.scaler_h_phase, o.scaler_hin_dis,
                              o.scaler_hout_dis, o.scaler_hin_pos, o.scaler_hout_pos}),
            std::vector<int>({131140, 81788, 486, 242, 477, 239}));
  EXPECT_EQ(std::vector<int>({o.scaler_v_ratio, o.scaler_v_phase, o.scaler_vin_dis,
                              o.scaler_vout_dis, o.scaler_vin_pos, o.scaler_vout_pos}),
            std::vector<int>({65536, 0, 1080, 1080, 0, 0}));
  EXPECT_EQ(std::vector<int>({o.scaler_out_l_extra_data, o.scaler_out_r_extra_data,
                              o.scaler_out_u_extra_data, o.scaler_out_d_extra_data}),
            std::vector<int>({1, 1, 0, 0}));
}

TEST(SplitJobs, RefusedJobsComeOutEmpty) {
  // A layer window of width 0 (which the layer's range allows) asks for 0 samples; a
  // shrunk image onto one output line leaves no step.
  _ShrinkScalerIn_t shrink = ShrinkJob(1920, 0, 1080, 1080);
  _ShrinkScalerOut_t so;
  std::memset(&so, 0xAB, sizeof so);
  EXPECT_EQ(HVShrinkAnalysisParm(&shrink, &so), 0);
  const _ShrinkScalerOut_t empty_shrink{};
  EXPECT_EQ(std::memcmp(&so, &empty_shrink, sizeof so), 0);

  _ZoomScalerIn_t zoom{};
  zoom.src_left_bord = zoom.src_right_bord = zoom.src_up_bord = zoom.src_down_bord = 1;
  zoom.src_in_width = zoom.out_sub_width = 960;
  zoom.src_out_width = 1920;
  zoom.src_in_height = 540;
  zoom.src_out_height = 1;
  zoom.out_sub_height = 1;
  _ZoomScalerOut_t zo;
  std::memset(&zo, 0xAB, sizeof zo);
  EXPECT_EQ(HVZoomAnalysisParm(&zoom, &zo), 0);
  const _ZoomScalerOut_t empty_zoom{};
  EXPECT_EQ(std::memcmp(&zo, &empty_zoom, sizeof zo), 0);
}

TEST(SplitJobs, ZoomJobMirrorsOnlyTheHorizontalAxis) {
  _ZoomScalerIn_t z{};
  z.src_left_bord = z.src_up_bord = 1;
  z.src_in_width = 960;
  z.src_out_width = 1920;
  z.out_sub_width = 964;
  z.src_in_height = 540;
  z.src_out_height = 1080;
  z.out_sub_height = 964;
  z.scaler_r_extra_data = z.scaler_d_extra_data = 1;
  z.mirror_en = 1;
  _ZoomScalerOut_t o{};
  EXPECT_EQ(HVZoomAnalysisParm(&z, &o), 0);
  EXPECT_EQ(std::vector<int>({o.scaler_h_ratio, o.scaler_hin_pos, o.scaler_hin_dis,
                              o.scaler_hout_pos, o.scaler_hout_dis}),
            std::vector<int>({32750, 477, 483, 0, 964}));
  // (539 << 16) / 1079 = 32737; the last line 963 reads up to 481, plus one.
  EXPECT_EQ(std::vector<int>({o.scaler_v_ratio, o.scaler_vin_pos, o.scaler_vin_dis,
                              o.scaler_vout_pos, o.scaler_vout_dis}),
            std::vector<int>({32737, 0, 483, 0, 964}));
}

// ---------------------------------------------------------------------------------------
// The middle stage

struct Part {
  int first, last, pos, dis;
};

// Parts with the same values on both axes.
std::unique_ptr<_MiddleCalcIn_t> MiddleIn(int I, int O, const std::vector<Part> &parts) {
  auto in = std::make_unique<_MiddleCalcIn_t>();
  in->src_in_width = in->src_in_height = I;
  in->src_out_width = in->src_out_height = O;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    in->src_left_bord[i] = in->src_up_bord[i] = parts[i].first;
    in->src_right_bord[i] = in->src_down_bord[i] = parts[i].last;
    in->scaler_hin_pos[i] = in->scaler_vin_pos[i] = parts[i].pos;
    in->scaler_hin_dis[i] = in->scaler_vin_dis[i] = parts[i].dis;
  }
  return in;
}
std::unique_ptr<_MiddleCalcOut_t> Filled() {
  auto out = std::make_unique<_MiddleCalcOut_t>();
  std::memset(out.get(), 0x7F, sizeof *out);
  return out;
}
constexpr int kUnwritten = 0x7F7F7F7F;

TEST(SplitMiddle, HorizontalStepHasMinusOneTermsAndVerticalNone) {
  // 3 shrunk samples onto 9: H step 2 x 65536 / 8 = 16384, V step 3 x 65536 / 9 = 21845.
  const auto in = MiddleIn(3, 9, {{1, 0, 0, 1}, {0, 0, 1, 1}, {0, 1, 2, 1}});
  auto out = Filled();
  ASSERT_EQ(HVMiddleCalcParmOne(in.get(), out.get(), 3), 0);
  // Left border: from its position, (dis << 16) / step; middle: both ends by the step;
  // right border: from (pos << 16) / step to the end.
  EXPECT_EQ(std::vector<int>(out->out_sub_hstart_pos, out->out_sub_hstart_pos + 3),
            std::vector<int>({0, 4, 8}));
  EXPECT_EQ(std::vector<int>(out->out_sub_width, out->out_sub_width + 3),
            std::vector<int>({4, 4, 1}));
  EXPECT_EQ(std::vector<int>(out->out_sub_vstart_pos, out->out_sub_vstart_pos + 3),
            std::vector<int>({0, 3, 6}));
  EXPECT_EQ(std::vector<int>(out->out_sub_height, out->out_sub_height + 3),
            std::vector<int>({3, 3, 3}));
  EXPECT_EQ(std::vector<int>(out->src_right_bord, out->src_right_bord + 3),
            std::vector<int>({0, 0, 1}));
  EXPECT_EQ(std::vector<int>(out->src_up_bord, out->src_up_bord + 3), std::vector<int>({1, 0, 0}));
}

TEST(SplitMiddle, NoEnlargementKeepsThePartsAndAnEmptyPartIsZero) {
  const auto in = MiddleIn(960, 960, {{1, 0, 0, 480}, {0, 1, 482, 0}, {1, 1, 7, 9}});
  auto out = Filled();
  ASSERT_EQ(HVMiddleCalcParmOne(in.get(), out.get(), 3), 0);
  EXPECT_EQ(std::vector<int>(out->out_sub_hstart_pos, out->out_sub_hstart_pos + 3),
            std::vector<int>({0, 0, 7}));
  EXPECT_EQ(std::vector<int>(out->out_sub_width, out->out_sub_width + 3),
            std::vector<int>({480, 0, 9}));
  // The empty part's borders are not copied.
  EXPECT_EQ(out->src_right_bord[1], kUnwritten);
  EXPECT_EQ(out->src_down_bord[1], kUnwritten);
}

TEST(SplitMiddle, RefusalsAnswer18) {
  // A zero size writes nothing.
  for (auto [I, O] : {std::pair{0, 1920}, std::pair{960, 0}}) {
    const auto in = MiddleIn(I, O, {{1, 1, 0, 960}});
    auto out = Filled();
    EXPECT_EQ(HVMiddleCalcParmOne(in.get(), out.get(), 1), ACK_MANAGE_PARAM_INVALID)
        << I << " " << O;
    EXPECT_EQ(out->out_sub_width[0], kUnwritten);
  }
  // One shrunk sample enlarged: the whole part needs no step, the next one does.
  const auto in = MiddleIn(1, 1920, {{1, 1, 0, 1}, {1, 0, 0, 1}});
  auto out = Filled();
  EXPECT_EQ(HVMiddleCalcParmOne(in.get(), out.get(), 2), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(out->out_sub_width[0], 1920);
  EXPECT_EQ(out->out_sub_width[1], kUnwritten);
  EXPECT_EQ(out->src_left_bord[1], kUnwritten);
  // No parts: nothing to do.
  auto untouched = Filled();
  EXPECT_EQ(HVMiddleCalcParmOne(in.get(), untouched.get(), 0), 0);
  EXPECT_EQ(untouched->out_sub_width[0], kUnwritten);
}

// A work area whose middle stage placed these parts (h start, v start, width, height,
// borders left/right/up/down), every part shrunk to 960 x 540.
struct Placed {
  int hs, vs, w, h, l, r, u, d;
};
std::unique_ptr<_LayerCalc_t> PlacedParts(const std::vector<Placed> &parts) {
  auto calc = std::make_unique<_LayerCalc_t>();
  calc->src_port_num = static_cast<std::uint16_t>(parts.size());
  calc->shrink_in_para[0].src_out_width = 960;
  calc->shrink_in_para[0].src_out_height = 540;
  _MiddleCalcOut_t &m = calc->middle_calc_param_out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    m.out_sub_hstart_pos[i] = parts[i].hs;
    m.out_sub_vstart_pos[i] = parts[i].vs;
    m.out_sub_width[i] = parts[i].w;
    m.out_sub_height[i] = parts[i].h;
    m.src_left_bord[i] = parts[i].l;
    m.src_right_bord[i] = parts[i].r;
    m.src_up_bord[i] = parts[i].u;
    m.src_down_bord[i] = parts[i].d;
  }
  return calc;
}

_MiddleModleCalcIn_t PortRect(int x, int w, int y, int h) {
  _MiddleModleCalcIn_t m{};
  m.layer_h_width = 1920;
  m.layer_v_height = 1080;
  m.layer_h_pos = x;
  m.layer_width = w;
  m.layer_v_pos = y;
  m.layer_height = h;
  return m;
}

TEST(SplitMiddle, PortGetsAJobPerPartOnItsRectangleClippedToIt) {
  // Two halves of a 1920 x 1080 layer; a port from 956, 968 wide, over the lower 1000 lines.
  const auto calc = PlacedParts({{0, 0, 960, 1080, 1, 0, 1, 1}, {960, 0, 960, 1080, 0, 1, 1, 1}});
  std::vector<_ZoomScalerIn_t> jobs(LAYER_CALC_ZOOM_NUM);
  std::uint16_t n = 99;
  EXPECT_EQ(HVMiddleCalcParmTwo(PortRect(956, 968, 80, 1000), jobs.data(), &n, calc.get()), 0);
  ASSERT_EQ(n, 2);
  const auto row = [](const _ZoomScalerIn_t &z) {
    return std::vector<int>({z.out_sub_hstart_pos, z.out_sub_width, z.out_sub_vstart_pos,
                             z.out_sub_height, z.src_left_bord, z.src_right_bord, z.src_up_bord,
                             z.src_down_bord, z.src_port_index});
  };
  // Cut by the port the part loses that border; its own ends keep theirs.
  EXPECT_EQ(row(jobs[0]), std::vector<int>({956, 4, 80, 1000, 0, 0, 0, 1, 0}));
  EXPECT_EQ(row(jobs[1]), std::vector<int>({960, 960, 80, 1000, 0, 1, 0, 1, 1}));
  for (const _ZoomScalerIn_t &z : {jobs[0], jobs[1]}) {
    EXPECT_EQ(
        std::vector<int>({z.src_in_width, z.src_in_height, z.src_out_width, z.src_out_height}),
        std::vector<int>({960, 540, 1920, 1080}));
    EXPECT_EQ(std::vector<int>({z.scaler_l_extra_data, z.scaler_r_extra_data, z.scaler_u_extra_data,
                                z.scaler_d_extra_data, z.mirror_en, z.supportShrinkEn}),
              std::vector<int>({0, 1, 0, 1, 0, 0}));
  }
}

TEST(SplitMiddle, PartThatOnlyTouchesThePortMakesNoJob) {
  const auto calc = PlacedParts({{0, 0, 960, 1080, 1, 0, 1, 1}, {960, 0, 960, 1080, 0, 1, 1, 1}});
  std::vector<_ZoomScalerIn_t> jobs(LAYER_CALC_ZOOM_NUM);
  std::uint16_t n = 0;
  const struct {
    _MiddleModleCalcIn_t port;
    int jobs, first_part;
  } cases[] = {
      {PortRect(960, 100, 0, 1080), 1, 1},  // the first part ends where the port begins
      {PortRect(860, 100, 0, 1080), 1, 0},  // the port ends where the second part begins
      {PortRect(0, 1920, 1080, 10), 0, 0},  // below the parts
  };
  for (const auto &c : cases) {
    HVMiddleCalcParmTwo(c.port, jobs.data(), &n, calc.get());
    EXPECT_EQ(n, c.jobs) << c.port.layer_h_pos;
    if (n > 0) {
      EXPECT_EQ(jobs[0].src_port_index, c.first_part);
    }
  }
}

}  // namespace
