// The scaler stages of the window calculation on the in-process chassis: the banks a layer
// takes, the adjacent runs of cut&fill layers and the compaction that makes them, the
// SHRINK_PARAM and ZOOM_PARAM blocks the cards take, the release, the crosspoint routes,
// the refusals that leave nothing bound, and a long random run of layers on a wall.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BUSL_CrossLanes.h"
#include "BUSL_HVSplitCalcParm.h"
#include "BUSL_LayerManage.h"
#include "BUSL_ScenePlayManage.h"
#include "LayerOnChassis.h"
#include "MIO_Malloc.h"

namespace {

using u32 = std::uint32_t;
using testsupport::CardWrite;
using testsupport::SetSource;
using testsupport::WallOutput;
using Route = std::pair<int, int>;

constexpr std::uint8_t kIn = INPUT_SLOT_FIRST;
constexpr std::uint8_t kA = OUTPUT_SLOT_FIRST;      // a DF card
constexpr std::uint8_t kB = OUTPUT_SLOT_FIRST + 1;  // a Q card
constexpr std::uint8_t kMvr = MVR_SLOT;
constexpr u32 Id(int slot, int connector) { return static_cast<u32>(slot << 16 | connector << 8); }
// Zoom block channel of shrink scaler s at output position pos.
constexpr int Zc(int s, int pos) { return s * 16 + pos; }

class Scalers : public testsupport::LayerOnChassis {
 protected:
  void SetUp() override {
    LayerOnChassis::SetUp();
    Place({{kIn, 0x7701}, {kA, 0x7746}, {kB, 0x774C, true}, {kMvr, 0x7746}});
    Crosspoint();
    for (std::uint8_t c = 0; c < 4; ++c) {
      Actual(kIn, c, 1920, 1080);
      Capacity(kIn, c, EN_INTERFACE_SL);
    }
  }

  // Card A's first two outputs above card B's, 1920 x 1080 each.
  BUSL_ScreenManage &Wall2x2(std::uint8_t id = 0, std::uint8_t first_connector = 0) {
    const std::uint8_t c = first_connector;
    return NormalScreen(id, {{Id(kA, c), 0, 0, 1920, 1080},
                             {Id(kA, c + 1), 1920, 0, 1920, 1080},
                             {Id(kB, c), 0, 1080, 1920, 1080},
                             {Id(kB, c + 1), 1920, 1080, 1920, 1080}});
  }
  // The multiviewer's AUX screen, on the multiviewer card's feed output.
  BUSL_ScreenManage &MvrAux(std::uint8_t id = 1) {
    BUSL_ScreenManage &s = Create(id, AuxScreenType);
    Wall(s, {{MVR_AUX_OUTPUT_ID, 0, 0, 1920, 1080}});
    EXPECT_TRUE(s.BUSL_isMVRAuxScreen());
    return s;
  }
  // A layer of scene list `list` (0 or 1) showing input connector `c` whole.
  static BUSL_LayerManage &InputLayer(BUSL_ScreenManage &s, int list, std::uint8_t id,
                                      std::uint8_t c, int w = 1920, int h = 1080, int x = 0,
                                      int y = 0, EN_LAYER_TYPE type = en_NorLayer) {
    BUSL_LayerManage *l = testsupport::AddLayer(&s, list, id, SOURCE_INPUT, Id(kIn, c), type);
    testsupport::AddCropEntry(*l, Id(kIn, c), SOURCE_INPUT, false);
    testsupport::SetWindow(*l, w, h, x, y);
    return *l;
  }
  static BUSL_LayerManage &EmptyLayer(BUSL_ScreenManage &s, int list, std::uint8_t id, int w, int h,
                                      int x = 0, int y = 0) {
    BUSL_LayerManage *l = testsupport::AddLayer(&s, list, id, SOURCE_EMPTY, 0);
    testsupport::SetWindow(*l, w, h, x, y);
    return *l;
  }
  // Program layers of a cut&fill pair with this sort region: the fill layer shows input
  // connector `c`, the cut layer no source.
  static BUSL_LayerManage &FillLayer(BUSL_ScreenManage &s, std::uint8_t id, std::uint8_t c,
                                     std::uint8_t region) {
    BUSL_LayerManage &l = InputLayer(s, 0, id, c);
    l.layer_info.layer_cutFill = {1, 1, region};
    return l;
  }
  static BUSL_LayerManage &CutLayer(BUSL_ScreenManage &s, std::uint8_t id, std::uint8_t region) {
    BUSL_LayerManage *l = testsupport::AddLayer(&s, 0, id, SOURCE_NO_SOURCE, 0, en_CutLayer);
    testsupport::SetWindow(*l, 1920, 1080);
    l->layer_info.layer_cutFill = {1, 1, region};
    return *l;
  }
  static en_err_code Recalc(BUSL_LayerManage &l) {
    return l.Func_setLayerCalcParam(l.layer_info.layer_Identi, 1);
  }
  // The stages up to the allocation in a work area of the test's.
  std::unique_ptr<_LayerCalc_t> Geometry(BUSL_ScreenManage &s, BUSL_LayerManage &l) {
    auto calc = std::make_unique<_LayerCalc_t>();
    std::memset(calc.get(), 0, sizeof *calc);
    EXPECT_EQ(ShrinkParamCalc(&s, &l, calc.get()), ACK_OK);
    EXPECT_EQ(SpiteCalc(&s, &l, calc.get()), ACK_OK);
    ZoomParamCalc(calc.get());
    return calc;
  }
  // A shrink or zoom block of a slot as last written.
  _ShrinkScalerParam_t ShrinkBlock(std::uint8_t slot, int s) {
    return Decode<_ShrinkScalerParam_t>(LastBlocks(slot, SHRINK_PARAM)[s]);
  }
  _ZoomScalerParam_t ZoomBlock(std::uint8_t slot, int s, int pos) {
    return Decode<_ZoomScalerParam_t>(LastBlocks(slot, ZOOM_PARAM)[Zc(s, pos)]);
  }
  std::set<Route> RouteSet() {
    const std::vector<Route> r = chassis_->Routes();
    return {r.begin(), r.end()};
  }
  // The crosspoint connection an input lane makes to a card's scaler.
  static Route InputRoute(std::uint8_t lane, std::uint8_t slot, std::uint8_t scaler) {
    std::uint8_t in = 0, out = 0;
    EXPECT_TRUE(CrossInputLane(kIn, lane, &in));
    EXPECT_TRUE(CrossOutputLane(slot, scaler, &out));
    return {in, out};
  }
  // Card A's bank with a normal layer (id 3) on 10 and 9 free, [held, -, N, -, -] in the
  // region of five of a fill layer (id 5) of two parts, which is returned unplaced.
  BUSL_LayerManage &FillBehindANormalLayer(BUSL_ScreenManage &s) {
    Occupy(kA, 8);
    Occupy(kA, 9);
    BUSL_LayerManage &normal = InputLayer(s, 0, 3, 1);
    EXPECT_EQ(Recalc(normal), ACK_OK);
    EXPECT_EQ(BoundTo(kA, 3), std::vector<int>({10}));
    Vacate(kA, 9);
    Capacity(kIn, 0, EN_INTERFACE_DL);
    return FillLayer(s, 5, 0, 5);
  }
  std::uint8_t FirstLane(std::uint8_t c) { return device().BUSL_GetStartSerdesByConnector(kIn, c); }
};

// ---------------------------------------------------------------------------------------
// Banks

TEST_F(Scalers, SceneAndPlayPgmIndexChooseTheBank) {
  const struct {
    const char *name;
    bool mvr_aux;
    bool play_pgm_index;
    int list;  // 0 or 1; the program is list PlayPGMIndex
    int first;
  } cases[] = {
      {"program, index 0", false, false, 0, 8},       {"program, index 1", false, true, 1, 0},
      {"preview, index 0", false, false, 1, 0},       {"preview, index 1", false, true, 0, 8},
      {"multiviewer AUX screen", true, false, 0, 12},
  };
  std::uint8_t id = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    BUSL_ScreenManage &s = c.mvr_aux ? MvrAux(id) : Wall2x2(id);
    ++id;
    s.PlayPGMIndex = c.play_pgm_index;
    const std::uint8_t slot = c.mvr_aux ? kMvr : kA;
    BUSL_LayerManage &l =
        InputLayer(s, c.list, 3, 0, 1920, 1080, 0, 0, c.mvr_aux ? en_AuxLayer : en_NorLayer);
    const std::size_t before = Blocks(slot, SHRINK_PARAM).size();
    ASSERT_EQ(Recalc(l), ACK_OK);
    EXPECT_EQ(BoundTo(slot, 3), std::vector<int>({c.first}));
    const auto written = Blocks(slot, SHRINK_PARAM, 0);
    ASSERT_EQ(written.size(), before + 1);
    EXPECT_EQ(written.back().first, c.first);
    EXPECT_EQ(Shrink(slot, c.first).layer_status, l.layer_info.layer_Identi.sceneType);
    EXPECT_EQ(Shrink(slot, c.first).scaler_id, c.mvr_aux ? 0 : c.first);
    ASSERT_EQ(l.Func_CloseLayer(), ACK_OK);
    EXPECT_TRUE(AllFree(slot));
  }
}

TEST_F(Scalers, TakeSwapsWhichBankTheProgramTakes) {
  BUSL_ScreenManage &s = Wall2x2();
  BUSL_LayerManage &before = InputLayer(s, 0, 1, 0);
  ASSERT_EQ(Recalc(before), ACK_OK);
  EXPECT_EQ(BoundTo(kA, 1), std::vector<int>({8}));
  // After a take that swaps the index the same scene list is the preview, on 8-15 still;
  // the new program list takes 0-7.
  s.PlayPGMIndex = true;
  BUSL_LayerManage &after = InputLayer(s, 1, 2, 0);
  ASSERT_EQ(after.layer_info.layer_Identi.sceneType, LAYER_IN_PGM);
  ASSERT_EQ(Recalc(after), ACK_OK);
  EXPECT_EQ(BoundTo(kA, 2), std::vector<int>({0}));
}

// ---------------------------------------------------------------------------------------
// Runs of free scalers and the cut&fill placement

TEST_F(Scalers, RunFinderGivesTheFirstRunLongEnough) {
  const struct {
    std::vector<std::uint8_t> bound;
    int need;
    bool found;
    int start, end;
  } cases[] = {
      {{0, 1, 0, 0, 1, 0, 0, 0}, 3, true, 5, 7},
      {{0, 1, 0, 0, 1, 0, 0, 0}, 2, true, 2, 3},
      {{0, 1, 0, 0, 1, 0, 0, 0}, 1, true, 0, 0},
      {{0, 1, 0, 0, 1, 0, 0, 0}, 4, false, 0, 0},
      {{1, 1, 1}, 1, false, 0, 0},
      {{0, 0, 0, 0, 0, 0, 0, 0}, 8, true, 0, 7},
      {{0, 0}, 0, false, 0, 0},  // a run of none is no run
  };
  for (const auto &c : cases) {
    empty_scaler_space_t space{99, 99, 99};
    EXPECT_EQ(
        find_empty_shrink_scaler_space(c.bound.data(), static_cast<std::uint8_t>(c.bound.size()),
                                       static_cast<std::uint8_t>(c.need), &space),
        c.found)
        << c.need;
    if (c.found) {
      EXPECT_EQ(std::vector<int>({space.start, space.end, space.length}),
                std::vector<int>({c.start, c.end, c.need}));
    }
  }
  const std::uint8_t nine[9] = {};
  empty_scaler_space_t space{};
  EXPECT_FALSE(find_empty_shrink_scaler_space(nine, 9, 1, &space));
  EXPECT_FALSE(find_empty_shrink_scaler_space(nine, 0, 1, &space));
  EXPECT_FALSE(find_empty_shrink_scaler_space(nullptr, 4, 1, &space));
  EXPECT_FALSE(find_empty_shrink_scaler_space(nine, 4, 1, nullptr));
  EXPECT_EQ(log_.Count("n_find_length invalid!"), 2);
}

TEST_F(Scalers, FillLayerTakesTheRunsLastScalersAndItsCutLayerTheOneBefore) {
  BUSL_ScreenManage &s = Wall2x2();
  Capacity(kIn, 0, EN_INTERFACE_DL);  // two parts
  // Bank 8-15 with 8, 9 and 13 held: the first run of three free is 10-12.
  for (int k : {8, 9, 13}) Occupy(kA, k);
  BUSL_LayerManage &fill = FillLayer(s, 5, 0, 8);
  ASSERT_EQ(Recalc(fill), ACK_OK);
  EXPECT_EQ(BoundTo(kA, 5), std::vector<int>({11, 12}));
  BUSL_LayerManage &cut = CutLayer(s, 5, 8);
  ASSERT_EQ(Recalc(cut), ACK_OK);
  EXPECT_EQ(BoundTo(kA, 5), std::vector<int>({10, 11, 12}));
  EXPECT_EQ(Shrink(kA, 10).layer_type, en_CutLayer);
  // Cut&fill type and the offset over the layer's blocks on the card.
  const struct { int scaler, type, offset; } blocks[] = {{10, 1, 0}, {11, 2, 0}, {12, 2, 1}};
  for (const auto &b : blocks) {
    const _ShrinkScalerParam_t p = ShrinkBlock(kA, b.scaler);
    EXPECT_EQ(std::vector<int>({p.scaler_down_cutfill_type, p.scaler_down_cutfill_offset}),
              std::vector<int>({b.type, b.offset}))
        << b.scaler;
  }
  // Keyed, never blended: full opacity whatever the layer's.
  EXPECT_EQ(+ZoomBlock(kA, 11, 0).scaler_up_layer_alpha, 128);
}

TEST_F(Scalers, CompactionMovesANormalLayerDownToMakeTheRun) {
  BUSL_ScreenManage &s = Wall2x2();
  BUSL_LayerManage &fill = FillBehindANormalLayer(s);
  ASSERT_EQ(Recalc(fill), ACK_OK);
  EXPECT_EQ(BoundTo(kA, 3), std::vector<int>({9}));
  EXPECT_EQ(BoundTo(kA, 5), std::vector<int>({11, 12}));
  EXPECT_EQ(log_.Count("CutFill_Debug: Reopen normal layer on Screen 0 of last scaler!"), 1);
  // The moved layer's old scaler was switched off before it took the new one.
  const auto writes = Blocks(kA, SHRINK_PARAM);
  const auto off = std::find_if(writes.begin(), writes.end(),
                                [](const auto &w) { return w.first == 10 && Zero(w.second); });
  ASSERT_NE(off, writes.end());
  EXPECT_TRUE(std::any_of(off, writes.end(), [](const auto &w) { return w.first == 9; }));
}

TEST_F(Scalers, CompactionMovesACutFillPairIntoTheNarrowerRegion) {
  BUSL_ScreenManage &s = Wall2x2();
  // The pair (id 6) on 10 (cut) and 11 (fill), in a region of six: [held, -, C, F, -, -].
  Occupy(kA, 8);
  Occupy(kA, 9);
  BUSL_LayerManage &fill6 = FillLayer(s, 6, 1, 6);
  ASSERT_EQ(Recalc(fill6), ACK_OK);
  BUSL_LayerManage &cut6 = CutLayer(s, 6, 6);
  ASSERT_EQ(Recalc(cut6), ACK_OK);
  ASSERT_EQ(BoundTo(kA, 6), std::vector<int>({10, 11}));
  Vacate(kA, 9);
  // A fill layer of two parts wants three in a row.
  Capacity(kIn, 0, EN_INTERFACE_DL);
  BUSL_LayerManage &fill5 = FillLayer(s, 5, 0, 6);
  ASSERT_EQ(Recalc(fill5), ACK_OK);
  EXPECT_EQ(log_.Count("CutFill_Debug: Move CutFill layer of last scaler!"), 1);
  // The pair went to the front of a region of 6 - 3, placed again whole: its cut layer keys
  // its fill layer from the scaler just before it.
  EXPECT_EQ(BoundTo(kA, 6), std::vector<int>({9, 10}));
  EXPECT_EQ(Shrink(kA, 9).layer_type, en_CutLayer);
  EXPECT_EQ(Shrink(kA, 10).layer_type, en_NorLayer);
  EXPECT_EQ(cut6.layerScalerInfo.old_slot_num, 1);
  EXPECT_EQ(fill6.layer_info.layer_cutFill.n_shrink_scaler_sort_region, 6);
  EXPECT_EQ(BoundTo(kA, 5), std::vector<int>({12, 13}));
}

TEST_F(Scalers, CompactionNeverMovesThePairBeingPlaced) {
  BUSL_ScreenManage &s = Wall2x2();
  // A cut layer of two parts placed before its fill layer: [held, -, C, C, -].
  Occupy(kA, 8);
  Occupy(kA, 9);
  Capacity(kIn, 1, EN_INTERFACE_DL);
  BUSL_LayerManage &cut = InputLayer(s, 0, 5, 1, 1920, 1080, 0, 0, en_CutLayer);
  cut.layer_info.layer_cutFill = {1, 1, 5};
  ASSERT_EQ(Recalc(cut), ACK_OK);
  ASSERT_EQ(BoundTo(kA, 5), std::vector<int>({10, 11}));
  Vacate(kA, 9);
  // The fill layer's two free scalers lie apart, and the last held ones are its own pair's:
  // moving them would place the fill layer again inside its own placement.
  BUSL_LayerManage &fill = FillLayer(s, 5, 0, 5);
  EXPECT_EQ(Recalc(fill), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(log_.Count("pair 5 of the last scaler is being placed"), 1);
  EXPECT_EQ(BoundTo(kA, 5), std::vector<int>({10, 11}));
  EXPECT_EQ(Shrink(kA, 10).layer_type, en_CutLayer);
}

TEST_F(Scalers, CompactionStopsAtItsDepthLimit) {
  BUSL_ScreenManage &s = Wall2x2();
  BUSL_LayerManage &fill = FillBehindANormalLayer(s);
  // Recalculations that move nothing: every attempt finds the same layer in the way.
  int moves = 0;
  g_layer_hooks.Func_setLayerCalcParam = [&](BUSL_LayerManage &l, Layer_Identi_t i, std::uint8_t) {
    if (&l == &fill) return CalcWinParam(&s, &l, i);
    ++moves;
    return ACK_OK;
  };
  EXPECT_EQ(fill.Func_setLayerCalcParam(fill.layer_info.layer_Identi, 1), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(moves, 7);  // depths 0 to 6
  EXPECT_EQ(log_.Count("apply_cutfill_shrink_scaler: function call depth exceed limit!"), 1);
  EXPECT_EQ(log_.Count("apply_cutfill_shrink_scaler failed!"), 1);
  EXPECT_TRUE(BoundTo(kA, 5).empty());
  EXPECT_EQ(BoundTo(kA, 3), std::vector<int>({10}));
}

TEST_F(Scalers, SortRegionOutsideTwoToEightIsRefused) {
  BUSL_ScreenManage &s = Wall2x2();
  const struct {
    bool cut;
    std::uint8_t region;
    bool placed;
  } cases[] = {
      {true, 0, false}, {true, 1, false},  {true, 2, true},  {true, 8, true},
      {true, 9, false}, {false, 9, false}, {false, 8, true}, {false, 255, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.cut ? "cut " : "fill ") + std::to_string(c.region));
    BUSL_LayerManage &l = c.cut ? CutLayer(s, 7, c.region) : FillLayer(s, 7, 0, c.region);
    const int refused = log_.Count("n_shrink_scaler_sort_region has invalid value!");
    EXPECT_EQ(Recalc(l), c.placed ? ACK_OK : ACK_MANAGE_PARAM_INVALID);
    EXPECT_EQ(log_.Count("n_shrink_scaler_sort_region has invalid value!"), refused + !c.placed);
    EXPECT_EQ(BoundTo(kA, 7).size(), c.placed ? 1u : 0u);
    ASSERT_EQ(l.Func_CloseLayer(), ACK_OK);
    ASSERT_EQ(s.ScenePlayManage[0]->Func_RemoveLayer(l.layer_info.layer_Identi), ACK_OK);
  }
}

// ---------------------------------------------------------------------------------------
// SHRINK_PARAM

TEST_F(Scalers, ShrinkBlockOfAnEmptySourceByteByByte) {
  BUSL_ScreenManage &s = Wall2x2();
  BUSL_LayerManage &l = EmptyLayer(s, 0, 2, 960, 540);
  ASSERT_EQ(Recalc(l), ACK_OK);
  // Steps (1919 << 16) / 959 and (1079 << 16) / 539; 1920 x 1080 into 960 x 540; lines of
  // 960; scaler 8's memory at 0x1000000.
  EXPECT_EQ(LastBlocks(kA, SHRINK_PARAM)[8],
            testsupport::FromHex("44000200790002000000000000000000"
                                 "80073804c0031c02000000008007380400c00300000001000000"));
}

TEST_F(Scalers, ShrinkPositionIsTheCropAndInputStartOnTheLanePlusTheExtraColumns) {
  BUSL_ScreenManage &s = Wall2x2();
  NormalScreen(3, {{Id(kB, 2), 0, 0, 1920, 1080}, {Id(kB, 3), 1920, 0, 1920, 1080}});
  Actual(kIn, 0, 3840, 2160);
  Capacity(kIn, 0, EN_INTERFACE_4K);
  const struct {
    const char *name;
    Layer_Source_type type;
    u32 id;
    int parts;
  } cases[] = {{"4K input", SOURCE_INPUT, Id(kIn, 0), 4}, {"screen program", SOURCE_PGM, 3, 2}};
  std::uint8_t layer_id = 1;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    BUSL_LayerManage *l = testsupport::AddLayer(&s, 0, layer_id, c.type, c.id);
    testsupport::AddCropEntry(*l, c.id, c.type, false);
    testsupport::SetWindow(*l, 1920, 1080);
    ASSERT_EQ(Recalc(*l), ACK_OK);
    const std::unique_ptr<_LayerCalc_t> calc = Geometry(s, *l);
    const std::vector<int> scalers = BoundTo(kA, layer_id);
    ASSERT_EQ(scalers.size(), static_cast<std::size_t>(c.parts));
    for (int k = 0; k < c.parts; ++k) {
      const _ShrinkScalerIn_t &in = calc->shrink_in_para[k];
      const _ShrinkScalerOut_t &o = calc->shrink_out_para[k];
      // Four more unless the part starts at the source's edge, where only a program has them.
      const int h_extra = in.src_left_bord && c.type != SOURCE_PGM ? 0 : 4;
      const int v_extra = in.src_up_bord && c.type != SOURCE_PGM ? 0 : 4;
      const _ShrinkScalerParam_t b = ShrinkBlock(kA, scalers[k]);
      EXPECT_EQ(+b.scaler_down_h_pos,
                in.layer_crop_h_pos + o.scaler_hin_pos - in.src_split_sub_h_pos + h_extra)
          << k;
      EXPECT_EQ(+b.scaler_down_v_pos,
                in.layer_crop_v_pos + o.scaler_vin_pos - in.src_split_sub_v_pos + v_extra)
          << k;
      EXPECT_EQ(+b.scaler_down_h_len, o.scaler_hin_dis);
    }
    // The first part starts at the source's corner: a program's lane still has the extras.
    const _ShrinkScalerParam_t first = ShrinkBlock(kA, scalers[0]);
    const int corner = c.type == SOURCE_PGM ? 4 : 0;
    EXPECT_EQ(std::vector<int>({first.scaler_down_h_pos, first.scaler_down_v_pos}),
              std::vector<int>({corner, corner}));
    ++layer_id;
  }
}

TEST_F(Scalers, EmptyShrinkJobHasNoPosition) {
  BUSL_ScreenManage &s = Wall2x2();
  BUSL_LayerManage &l = EmptyLayer(s, 0, 2, 1920, 1080);
  std::unique_ptr<_LayerCalc_t> calc = Geometry(s, l);
  calc->shrink_in_para[0].layer_crop_h_pos = 100;
  calc->shrink_in_para[0].layer_crop_v_pos = 50;
  ASSERT_EQ(ShrinkScalerChannalApply(&s, &l, calc.get(), 0xFF, LAYER_IN_PGM), ACK_OK);
  // The whole source from its corner, shifted by the crop offset.
  EXPECT_EQ(+ShrinkBlock(kA, 8).scaler_down_h_pos, 100);
  EXPECT_EQ(+ShrinkBlock(kA, 8).scaler_down_v_pos, 50);
  // A job the split refused has no step: no position either.
  calc->shrink_out_para[0] = {};
  LayerScalerChannalRelaese(&s, &l, LAYER_IN_PGM);
  ASSERT_EQ(ShrinkScalerChannalApply(&s, &l, calc.get(), 0xFF, LAYER_IN_PGM), ACK_OK);
  EXPECT_EQ(+ShrinkBlock(kA, 8).scaler_down_h_pos, 0);
  EXPECT_EQ(+ShrinkBlock(kA, 8).scaler_down_v_pos, 0);
}

TEST_F(Scalers, LineLengthIsTheOutputWidthUpToSixteen) {
  BUSL_ScreenManage &s = Wall2x2();
  const struct {
    int width, length;
  } cases[] = {{1000, 1008}, {1024, 1024}, {1009, 1024}, {17, 32}};
  for (const auto &c : cases) {
    BUSL_LayerManage &l = InputLayer(s, 0, 4, 0, c.width, 1080);
    ASSERT_EQ(Recalc(l), ACK_OK);
    const _ShrinkScalerParam_t b = ShrinkBlock(kA, 8);
    EXPECT_EQ(+b.scaler_down_vout_h_disp, c.width);
    EXPECT_EQ(+b.scaler_down_wrh_len, c.length) << c.width;
    EXPECT_EQ(+ZoomBlock(kA, 8, 0).scaler_up_wrh_len, c.length) << c.width;
    ASSERT_EQ(l.Func_CloseLayer(), ACK_OK);
    ASSERT_EQ(s.ScenePlayManage[0]->Func_RemoveLayer(l.layer_info.layer_Identi), ACK_OK);
  }
}

TEST_F(Scalers, ScalersOfBothBanksShareTheirMemoryEightApart) {
  BUSL_ScreenManage &s = Wall2x2();
  // Two program layers on 8 and 9, two preview layers on 0 and 1.
  for (std::uint8_t id : {1, 2}) ASSERT_EQ(Recalc(InputLayer(s, 0, id, 0)), ACK_OK);
  for (std::uint8_t id : {3, 4}) ASSERT_EQ(Recalc(InputLayer(s, 1, id, 0)), ACK_OK);
  const struct {
    int scaler;
    u32 base;
  } cases[] = {{0, 0x1000000}, {8, 0x1000000}, {1, 0x1C00000}, {9, 0x1C00000}};
  for (const auto &c : cases) {
    EXPECT_EQ(+ShrinkBlock(kA, c.scaler).scaler_down_membase_addr, c.base) << c.scaler;
    // The zoom scaler reads where its shrink scaler wrote.
    EXPECT_EQ(+ZoomBlock(kA, c.scaler, 0).scaler_down_membase_addr, c.base) << c.scaler;
  }
}

// ---------------------------------------------------------------------------------------
// ZOOM_PARAM

TEST_F(Scalers, ZoomBlockCarriesOpacityColourAndControl) {
  BUSL_ScreenManage &s = Wall2x2();
  const struct {
    const char *name;
    Layer_Source_type type;
    std::uint8_t opacity, r, g, b, inverse, flip;
    bool cut_fill;
    int alpha;
    u32 colour;
    int ctrl;
  } cases[] = {
      {"opaque", SOURCE_INPUT, 100, 0, 0, 0, 0, 0, false, 128, 0, 0},
      {"half", SOURCE_INPUT, 50, 0, 0, 0, 0, 0, false, 64, 0, 0},
      {"clear", SOURCE_INPUT, 0, 0, 0, 0, 0, 0, false, 0, 0, 0},
      {"above full", SOURCE_INPUT, 255, 0, 0, 0, 0, 0, false, 128, 0, 0},
      {"cut&fill keyed", SOURCE_INPUT, 50, 0, 0, 0, 0, 0, true, 128, 0, 0},
      {"white", SOURCE_INPUT, 100, 255, 255, 255, 0, 0, false, 128, 0xFFFFFFFF, 0},
      {"red", SOURCE_INPUT, 100, 255, 0, 0, 0, 0, false, 128, 0xFFC00000, 0},
      {"blue", SOURCE_INPUT, 100, 0, 0, 255, 0, 0, false, 128, 0x3FF, 0},
      {"no source", SOURCE_EMPTY, 100, 0, 0, 0, 0, 0, false, 128, 0, 1},
      {"inverse", SOURCE_INPUT, 100, 0, 0, 0, 1, 0, false, 128, 0, 2},
      {"vertical flip", SOURCE_INPUT, 100, 0, 0, 0, 0, 2, false, 128, 0, 8},
      {"both flips, inverse", SOURCE_INPUT, 100, 0, 0, 0, 3, 3, false, 128, 0, 14},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    BUSL_LayerManage &l = InputLayer(s, 0, 9, 0);
    SetSource(l, c.type, c.type == SOURCE_INPUT ? Id(kIn, 0) : 0);
    layer_info_t &info = l.layer_info;
    info.opacity = c.opacity;
    info.zorder = 6;
    info.layer_testColor = {1, c.r, c.g, c.b};
    info.layer_general.isInverse = c.inverse;
    info.layer_general.flipType = c.flip;
    info.layer_cutFill.enable = c.cut_fill;
    info.layer_cutFill.n_shrink_scaler_sort_region = 8;
    ASSERT_EQ(Recalc(l), ACK_OK);
    // A fill layer leaves the first scaler of its run to its cut layer.
    ASSERT_EQ(BoundTo(kA, 9).size(), 1u);
    const _ZoomScalerParam_t z = ZoomBlock(kA, BoundTo(kA, 9)[0], 0);
    EXPECT_EQ(
        std::vector<u32>({z.scaler_up_layer_alpha, z.scaler_up_image_color, z.scaler_up_image_ctrl,
                          z.scaler_up_blend_en, z.scaler_up_layer_pri}),
        std::vector<u32>({static_cast<u32>(c.alpha), c.colour, static_cast<u32>(c.ctrl), 1, 6}));
    ASSERT_EQ(l.Func_CloseLayer(), ACK_OK);
    ASSERT_EQ(s.ScenePlayManage[0]->Func_RemoveLayer(info.layer_Identi), ACK_OK);
  }
}

TEST_F(Scalers, VerticalFlipReadsFromTheLastLine) {
  BUSL_ScreenManage &s = Wall2x2();
  BUSL_LayerManage &l = InputLayer(s, 0, 9, 0);
  ASSERT_EQ(Recalc(l), ACK_OK);
  const _ZoomScalerParam_t plain = ZoomBlock(kA, 8, 0);
  // A 1:1 picture read from its first line and column.
  EXPECT_EQ(+plain.scaler_down_membase_addr, 0x1000000u);
  EXPECT_EQ(+plain.scaler_up_wrh_len, 1920);
  l.layer_info.layer_general.flipType = 2;
  ASSERT_EQ(Recalc(l), ACK_OK);
  const _ZoomScalerParam_t flipped = ZoomBlock(kA, 8, 0);
  // Lines of 1920 / 16 x 8 address units.
  EXPECT_EQ(+flipped.scaler_down_membase_addr,
            0x1000000u + (flipped.scaler_up_vin_v_disp - 1u) * 960u);
  EXPECT_EQ(+flipped.scaler_up_vin_v_disp, 1080);
}

TEST_F(Scalers, HorizontallyFlippedJobsAreLaidOutRightToLeft) {
  BUSL_ScreenManage &s = Wall2x2();
  Capacity(kIn, 0, EN_INTERFACE_DL);
  BUSL_LayerManage &l = InputLayer(s, 0, 9, 0);
  const auto positions = [&] {
    return std::vector<int>({ZoomBlock(kA, 8, 0).scaler_up_h_pos,
                             ZoomBlock(kA, 9, 0).scaler_up_h_pos,
                             ZoomBlock(kA, 9, 0).scaler_up_vout_h_disp});
  };
  ASSERT_EQ(Recalc(l), ACK_OK);
  // Part 0 then part 1, from the port's margin on.
  EXPECT_EQ(positions(), std::vector<int>({4, 964, 960}));
  l.layer_info.layer_general.flipType = 1;
  ASSERT_EQ(Recalc(l), ACK_OK);
  // The second job ends where the first starts.
  EXPECT_EQ(positions(), std::vector<int>({964, 4, 960}));
}

TEST_F(Scalers, MaskHidesAJobAndCutsIntoTheNext) {
  BUSL_ScreenManage &s = Wall2x2();
  Capacity(kIn, 0, EN_INTERFACE_DL);
  BUSL_LayerManage &l = InputLayer(s, 0, 9, 0);
  l.layer_info.layer_mask = {1, {}, 1000, 0, 0, 0};
  ASSERT_EQ(Recalc(l), ACK_OK);
  const auto mask = [&](int scaler) {
    const _ZoomScalerParam_t z = ZoomBlock(kA, scaler, 0);
    return std::vector<int>({z.scaler_up_mask_h_pos, z.scaler_up_mask_h_end, z.scaler_up_mask_v_pos,
                             z.scaler_up_mask_v_end, z.scaler_up_h_pos});
  };
  // The left part lies wholly under the mask; the right one shows from column 1000 on.
  EXPECT_EQ(mask(8), std::vector<int>({0, 0, 0, 1080, 4}));
  EXPECT_EQ(mask(9), std::vector<int>({40, 960, 0, 1080, 1004}));
  // Without a mask every job shows whole.
  l.layer_info.layer_mask.enable = 0;
  ASSERT_EQ(Recalc(l), ACK_OK);
  EXPECT_EQ(mask(8), std::vector<int>({0, 960, 0, 1080, 4}));
}

TEST_F(Scalers, BorderTypesSetTheInnerEdgeStepsAndMode) {
  BUSL_ScreenManage &s = Wall2x2();
  const struct {
    const char *name;
    std::uint8_t enable, type;
    int mode;
    u32 h_step, v_step, colour;
    std::vector<int> inner;
  } cases[] = {
      {"plain", 1, 0, 1, 0, 0, 0x04010203, {12, 8, 1916, 1080}},
      {"type 3, 8 wide", 1, 3, 2, 37376, 87210, 0x04010203, {12, 8, 1916, 1080}},
      {"type 5", 1, 5, 3, 37376, 87210, 0x04010203, {12, 8, 1916, 1080}},
      {"off", 0, 3, 0, 0, 0, 0, {4, 4, 1924, 1084}},
      {"another type", 1, 2, 0, 0, 0, 0, {4, 4, 1924, 1084}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    BUSL_LayerManage &l = InputLayer(s, 0, 9, 0);
    l.layer_info.layer_border = {c.enable, c.type, {}, 8, 4, 1, 2, 3, 4};
    ASSERT_EQ(Recalc(l), ACK_OK);
    const _ScalerBorder_t b = ZoomBlock(kA, 8, 0).border;
    EXPECT_EQ(std::vector<u32>({b.scaler_border_en, b.scaler_border_mode, b.scaler_border_h_step,
                                b.scaler_border_v_step, b.scaler_border_color}),
              std::vector<u32>({1, static_cast<u32>(c.mode), c.h_step, c.v_step, c.colour}));
    EXPECT_EQ(std::vector<int>({b.scaler_border_in_h_pos, b.scaler_border_in_v_pos,
                                b.scaler_border_in_h_end, b.scaler_border_in_v_end}),
              c.inner);
    ASSERT_EQ(l.Func_CloseLayer(), ACK_OK);
    ASSERT_EQ(s.ScenePlayManage[0]->Func_RemoveLayer(l.layer_info.layer_Identi), ACK_OK);
  }
}

// A port with one job over [x, x + w) of a layer W wide, its first column at P on the port.
struct BorderCase {
  const char *name;
  std::uint8_t type;
  int width;  // the border's
  int x, w, W, P;
  std::vector<u32> phases;  // left, right
  std::vector<int> inner;   // first column inside, end
};

TEST_F(Scalers, BorderPhasesFollowWhereTheJobMeetsTheBorder) {
  const BorderCase cases[] = {
      {"job at the left edge", 3, 8, 0, 100, 1000, 0, {0, 0}, {8, 100}},
      {"job starting inside the left border", 3, 8, 5, 100, 1000, 0, {5 * 37376u, 0}, {3, 100}},
      {"job in the middle", 3, 8, 100, 100, 1000, 20, {0, 0}, {20, 120}},
      {"job ending in the right border", 3, 8, 900, 100, 1000, 0, {0, 0}, {0, 92}},
      {"job inside the right border", 3, 8, 995, 5, 1000, 0, {0, 3 * 37376u}, {0, 0}},
      {"type 0 inside the right border", 0, 8, 995, 5, 1000, 0, {0, 0}, {0, 0}},
      {"left job within a border", 3, 8, 0, 5, 1000, 0, {0, 0}, {5, 5}},
      {"type 0 left job within a border", 0, 8, 0, 5, 1000, 0, {0, 0}, {0, 0}},
      {"one sample wide", 3, 1, 0, 100, 1000, 0, {0, 261632}, {1, 100}},
      {"none wide", 3, 0, 0, 100, 1000, 0, {0, 0}, {0, 100}},
  };
  for (const BorderCase &c : cases) {
    SCOPED_TRACE(c.name);
    auto calc = std::make_unique<_LayerCalc_t>();
    std::memset(calc.get(), 0, sizeof *calc);
    _PortScalerCalc_t &port = calc->port_scaler_calc[0];
    port.out_sub_num = 1;
    port.middle_in_para.layer_h_width = c.W;
    port.middle_in_para.layer_v_height = 500;
    _ZoomScalerOut_t &o = port.zoom_scaler_out[0];
    o.scaler_hout_pos = c.x;
    o.scaler_hout_dis = c.w;
    o.scaler_vout_pos = 100;
    o.scaler_vout_dis = 100;
    BUSL_LayerManage layer{};
    testsupport::SetWindow(layer, c.W, 500);
    layer.layer_info.layer_border = {1, c.type, {}, c.width, c.width, 0, 0, 0, 0};
    _ZoomScalerParam_t z{};
    z.scaler_up_h_pos = static_cast<std::uint16_t>(c.P);
    ASSERT_EQ(_BorderParamCalc(0, 0, &layer, &z, calc.get()), 0);
    const _ScalerBorder_t &b = z.border;
    EXPECT_EQ(std::vector<u32>({b.scaler_border_left_init_phase, b.scaler_border_right_init_phase}),
              c.phases);
    EXPECT_EQ(std::vector<int>({b.scaler_border_in_h_pos, b.scaler_border_in_h_end}), c.inner);
  }
  _ZoomScalerParam_t z{};
  EXPECT_EQ(_BorderParamCalc(0, 0, nullptr, &z, nullptr), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(log_.Count("BUSL_GetLayerBorderInfo ERROR"), 1);
}

// ---------------------------------------------------------------------------------------
// Release

TEST_F(Scalers, ReleaseZeroesEveryScalerTheLayerHeldAndEmptiesItsLists) {
  BUSL_ScreenManage &s = Wall2x2();
  Capacity(kIn, 0, EN_INTERFACE_DL);
  // Two parts over the left column: two scalers on each card.
  BUSL_LayerManage &l = InputLayer(s, 0, 4, 0, 1920, 2160);
  ASSERT_EQ(Recalc(l), ACK_OK);
  ASSERT_EQ(BoundTo(kA, 4), std::vector<int>({8, 9}));
  ASSERT_EQ(BoundTo(kB, 4), std::vector<int>({8, 9}));
  EXPECT_EQ(l.layerScalerInfo.old_slot_num, 2);
  EXPECT_EQ(l.layerScalerInfo.old_intf_num, 4);
  const std::size_t a = AnyWrites(kA).size(), b = AnyWrites(kB).size();
  ASSERT_EQ(l.Func_CloseLayer(), ACK_OK);
  for (std::uint8_t slot : {kA, kB}) {
    const std::size_t from = slot == kA ? a : b;
    std::vector<int> shrinks, zooms;
    for (const auto &[channel, data] : Blocks(slot, SHRINK_PARAM, from)) {
      EXPECT_TRUE(Zero(data));
      shrinks.push_back(channel);
    }
    for (const auto &[channel, data] : Blocks(slot, ZOOM_PARAM, from)) {
      EXPECT_TRUE(Zero(data));
      zooms.push_back(channel);
    }
    EXPECT_EQ(shrinks, std::vector<int>({8, 9})) << int(slot);
    EXPECT_EQ(zooms, std::vector<int>({Zc(8, 0), Zc(9, 0)})) << int(slot);
    EXPECT_EQ(AnyWrites(slot).size(), from + 4);
    EXPECT_TRUE(AllFree(slot));
  }
  const layer_Scaler_info_t &lists = l.layerScalerInfo;
  EXPECT_EQ(std::vector<int>({lists.old_slot_num, lists.old_intf_num, lists.old_slot[0],
                              lists.old_intf[0].on_used}),
            std::vector<int>({0, 0, 0, 0}));
  // Released again, nothing is left to send.
  ASSERT_EQ(l.Func_CloseLayer(), ACK_OK);
  EXPECT_EQ(AnyWrites(kA).size(), a + 4);
}

TEST_F(Scalers, ReleaseLeavesTheOtherLayersAndScenes) {
  BUSL_ScreenManage &s = Wall2x2();
  BUSL_LayerManage &program = InputLayer(s, 0, 4, 0);
  BUSL_LayerManage &other = InputLayer(s, 0, 5, 0);
  BUSL_LayerManage &preview = InputLayer(s, 1, 4, 0);  // the same id in the other scene
  for (BUSL_LayerManage *l : {&program, &other, &preview}) ASSERT_EQ(Recalc(*l), ACK_OK);
  ASSERT_EQ(BoundTo(kA, 4), std::vector<int>({0, 8}));
  ASSERT_EQ(program.Func_CloseLayer(), ACK_OK);
  EXPECT_EQ(BoundTo(kA, 4), std::vector<int>({0}));
  EXPECT_EQ(BoundTo(kA, 5), std::vector<int>({9}));
  EXPECT_EQ(Pool(kA).ScalerInfo[9].zoom_scaler[0].bind_sta, 1);
  // A release in no scene unbinds nothing, yet empties the lists.
  EXPECT_EQ(LayerScalerChannalRelaese(&s, &other, LAYER_IDLE), ACK_OK);
  EXPECT_EQ(other.layerScalerInfo.old_slot_num, 1);
  EXPECT_EQ(LayerScalerChannalRelaese(&s, &other, static_cast<_en_Layer_Status_t>(3)), ACK_OK);
  EXPECT_EQ(other.layerScalerInfo.old_slot_num, 0);
  EXPECT_EQ(BoundTo(kA, 5), std::vector<int>({9}));
  EXPECT_EQ(LayerScalerChannalRelaese(nullptr, &other, LAYER_IN_PGM), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(LayerScalerChannalRelaese(&s, nullptr, LAYER_IN_PGM), ACK_MANAGE_RAM_ERROR);
}

TEST_F(Scalers, CloseLayerReleasesTheLayersTheWindowCalculationPlaces) {
  BUSL_ScreenManage &s = Wall2x2(2);
  BUSL_ScreenManage &mvr = MvrAux(1);
  const struct {
    const char *name;
    BUSL_ScreenManage *screen;
    EN_LAYER_TYPE type;
    std::uint8_t slot;
    bool released;
    bool logo_offs;  // the close switches off a logo blender per entry of the layer's list
  } cases[] = {
      {"normal layer", &s, en_NorLayer, kA, true, false},
      {"cut layer", &s, en_CutLayer, kA, true, false},
      {"multiviewer AUX layer", &mvr, en_AuxLayer, kMvr, true, false},
      {"background layer", &s, en_BkgLayer, kA, false, false},
      {"logo layer", &s, en_LogoLayer, kA, false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    BUSL_LayerManage &l = InputLayer(*c.screen, 0, 11, 0, 1920, 1080, 0, 0, c.type);
    l.layer_info.layer_cutFill.n_shrink_scaler_sort_region = 8;
    // The placement as a normal layer's, whatever the kind.
    ASSERT_EQ(CalcWinParam(c.screen, &l, l.layer_info.layer_Identi), ACK_OK);
    ASSERT_FALSE(BoundTo(c.slot, 11).empty());
    std::vector<CardWrite> offs;
    for (const layer_interface_t &e : l.layerScalerInfo.old_intf)
      if (e.on_used) {
        std::vector<std::uint8_t> off(sizeof(logo_blender_info_t), 0);
        off[0] = e.scaler_no;
        offs.push_back(CardBlock(e.slot_id, LOGO_PGM_BLENDER, e.interface_pos, off));
      }
    ASSERT_FALSE(offs.empty());
    const std::size_t from = Mark();
    EXPECT_EQ(l.Func_CloseLayer(), ACK_OK);
    EXPECT_EQ(BoundTo(c.slot, 11).empty(), c.released);
    if (c.logo_offs) {
      EXPECT_EQ(Trace(from), offs);
    }
    LayerScalerChannalRelaese(c.screen, &l, l.layer_info.layer_Identi.sceneType);
    ASSERT_EQ(c.screen->ScenePlayManage[0]->Func_RemoveLayer(l.layer_info.layer_Identi), ACK_OK);
  }
  BUSL_LayerManage lost{};
  lost.layer_info.layer_Identi.screenID = 9;
  lost.layer_info.layer_Identi.screenType = NorScreenType;
  EXPECT_EQ(lost.Func_CloseLayer(), ACK_MANAGE_RAM_ERROR);
  int closed = 0;
  g_layer_hooks.Func_CloseLayer = [&](BUSL_LayerManage &) {
    ++closed;
    return ACK_MANAGE_DATA_MISMATCH;
  };
  EXPECT_EQ(lost.Func_CloseLayer(), ACK_MANAGE_DATA_MISMATCH);
  EXPECT_EQ(closed, 1);
}

// ---------------------------------------------------------------------------------------
// Crosspoint routes

TEST_F(Scalers, FourKInputRoutesItsFourLanesToThePartsScalers) {
  BUSL_ScreenManage &s = Wall2x2();
  Actual(kIn, 0, 3840, 2160);
  Capacity(kIn, 0, EN_INTERFACE_4K);
  BUSL_LayerManage &l = InputLayer(s, 0, 4, 0);
  ASSERT_EQ(Recalc(l), ACK_OK);
  ASSERT_EQ(BoundTo(kA, 4), std::vector<int>({8, 9, 10, 11}));
  const std::uint8_t f = FirstLane(0);
  const std::set<Route> routes = RouteSet();
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(Shrink(kA, 8 + k).src_part_id, k);
    EXPECT_EQ(routes.count(InputRoute(static_cast<std::uint8_t>(f + k), kA,
                                      static_cast<std::uint8_t>(8 + k))),
              1u)
        << k;
  }
}

TEST_F(Scalers, ProgramSourceRoutesFromItsScreensOutputCards) {
  // A normal screen shown on the multiviewer's AUX screen: its two outputs' program lanes
  // to the multiviewer card's scalers 12 and 13.
  NormalScreen(3, {{Id(kA, 0), 0, 0, 1920, 1080}, {Id(kA, 1), 1920, 0, 1920, 1080}});
  BUSL_ScreenManage &mvr = MvrAux(1);
  BUSL_LayerManage *l = testsupport::AddLayer(&mvr, 0, 4, SOURCE_PGM, 3, en_AuxLayer);
  testsupport::SetWindow(*l, 1920, 1080);
  // What the crosspoint manager makes of the two expected calls; then other routes on
  // those scalers' lanes.
  root_->CrossManage->PGM2AUX_Channel_Switch(kA, 0, kMvr, 12);
  root_->CrossManage->PGM2AUX_Channel_Switch(kA, 1, kMvr, 13);
  const std::vector<Route> all = chassis_->Routes();
  std::set<Route> expected(all.begin(), all.end());
  root_->CrossManage->PGM2AUX_Channel_Switch(kA, 2, kMvr, 12);
  root_->CrossManage->PGM2AUX_Channel_Switch(kA, 3, kMvr, 13);
  ASSERT_NE(RouteSet(), expected);
  ASSERT_EQ(Recalc(*l), ACK_OK);
  EXPECT_EQ(BoundTo(kMvr, 4), std::vector<int>({12, 13}));
  EXPECT_EQ(RouteSet(), expected);
  // A source screen that is not there is refused and routes nothing.
  const std::unique_ptr<_LayerCalc_t> calc = Geometry(mvr, *l);
  SetSource(*l, SOURCE_PGM, 7);
  EXPECT_EQ(SwitchCrossPoint(&mvr, l, calc.get(), LAYER_IN_PGM), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(log_.Count("SOURCE_PGM : pNomalScreen is NULL (7)"), 1);
  EXPECT_EQ(RouteSet(), expected);
}

TEST_F(Scalers, QuickSwitchOnlyReroutesTheScalersToTheNewSource) {
  BUSL_ScreenManage &s = Wall2x2();
  BUSL_LayerManage &l = InputLayer(s, 0, 4, 0);
  ASSERT_EQ(Recalc(l), ACK_OK);
  ASSERT_EQ(BoundTo(kA, 4), std::vector<int>({8}));
  EXPECT_EQ(RouteSet().count(InputRoute(FirstLane(0), kA, 8)), 1u);
  const std::size_t writes = AnyWrites().size();
  SetSource(l, SOURCE_INPUT, Id(kIn, 2));
  l.quick_switch = true;
  ASSERT_EQ(Recalc(l), ACK_OK);
  EXPECT_EQ(AnyWrites().size(), writes);
  EXPECT_EQ(BoundTo(kA, 4), std::vector<int>({8}));
  EXPECT_EQ(RouteSet().count(InputRoute(FirstLane(2), kA, 8)), 1u);
}

TEST_F(Scalers, SourcesThatRouteNothing) {
  BUSL_ScreenManage &s = Wall2x2();
  BUSL_LayerManage &l = InputLayer(s, 0, 4, 0);
  ASSERT_EQ(Recalc(l), ACK_OK);
  const std::unique_ptr<_LayerCalc_t> calc = Geometry(s, l);
  const std::set<Route> before = RouteSet();
  EXPECT_EQ(SwitchCrossPoint(&s, &l, calc.get(), LAYER_IDLE), ACK_OK);
  SetSource(l, SOURCE_EMPTY);
  EXPECT_EQ(SwitchCrossPoint(&s, &l, calc.get(), LAYER_IN_PGM), ACK_MANAGE_PARAM_INVALID);
  SetSource(l, SOURCE_INPUT, Id(kIn, 0));
  Capacity(kIn, 0, EN_INTERFACE_CAPACITY_MODE_UNVAILD);
  EXPECT_EQ(SwitchCrossPoint(&s, &l, calc.get(), LAYER_IN_PGM), ACK_MANAGE_DATA_MISMATCH);
  EXPECT_EQ(log_.Count("INVALID capacityMode, set src_port_num = 0."), 1);
  // A cut layer without a source keys a plain picture.
  l.layer_info.layer_Identi.layerType = en_CutLayer;
  l.layer_info.layer_cutFill.enable = 1;
  SetSource(l, SOURCE_NO_SOURCE);
  EXPECT_EQ(SwitchCrossPoint(&s, &l, calc.get(), LAYER_IN_PGM), ACK_OK);
  EXPECT_EQ(RouteSet(), before);
}

TEST_F(Scalers, ProgramSourceListsNoMoreThanSixteenLanes) {
  // Five 4K outputs are 20 strips: parts 16 and on have no lane.
  std::vector<WallOutput> outs;
  for (int i = 0; i < 5; ++i) outs.push_back({Id(kA, i % 4), 1920 * i, 0, 1920, 1080});
  NormalScreen(3, outs, EN_INTERFACE_4K);
  BUSL_ScreenManage &mvr = MvrAux(1);
  BUSL_LayerManage *l = testsupport::AddLayer(&mvr, 0, 4, SOURCE_PGM, 3, en_AuxLayer);
  testsupport::SetWindow(*l, 1920, 1080);
  const std::unique_ptr<_LayerCalc_t> calc = Geometry(mvr, *l);
  ASSERT_EQ(calc->valid_port_num, 1);
  // The layer's scalers as if it held parts 15 and 16.
  const auto hold = [&](int s, int part) {
    Occupy(kMvr, s, mvr.screenId, 4);
    ShrinkScalerInfo_t &x = Pool(kMvr).ScalerInfo[s].shrink_scaler;
    x.layer_type = en_AuxLayer;
    x.src_part_id = static_cast<std::uint8_t>(part);
  };
  hold(12, 15);
  hold(13, 16);
  // Part 15 is the last strip of the fourth output; part 16 has no lane and keeps its route.
  root_->CrossManage->PGM2AUX_Channel_Switch(kA, 3, kMvr, 12);
  root_->CrossManage->PGM2AUX_Channel_Switch(kA, 0, kMvr, 13);
  const std::set<Route> expected = RouteSet();
  root_->CrossManage->PGM2AUX_Channel_Switch(kA, 1, kMvr, 12);
  ASSERT_NE(RouteSet(), expected);
  ASSERT_EQ(SwitchCrossPoint(&mvr, l, calc.get(), LAYER_IN_PGM), ACK_OK);
  EXPECT_EQ(RouteSet(), expected);
}

// ---------------------------------------------------------------------------------------
// Refusals leave nothing bound

TEST_F(Scalers, ThreePartsWithTwoFreeScalersAreRefusedAndNothingIsBound) {
  BUSL_ScreenManage &s = Wall2x2();
  Actual(kIn, 0, 3840, 2160);
  Capacity(kIn, 0, EN_INTERFACE_4K);
  for (int k = 8; k < 14; ++k) Occupy(kA, k);
  // Three of the four strips.
  BUSL_LayerManage *l = testsupport::AddLayer(&s, 0, 4, SOURCE_INPUT, Id(kIn, 0));
  testsupport::AddCropEntry(*l, Id(kIn, 0), SOURCE_INPUT, true, 75000, 100000, 0, 0);
  testsupport::SetWindow(*l, 1920, 1080);
  const std::size_t writes = AnyWrites(kA).size();
  EXPECT_EQ(Recalc(*l), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(l->scaler_less, 1);
  EXPECT_EQ(s.scaler_less, 1);
  EXPECT_TRUE(BoundTo(kA, 4).empty());
  EXPECT_EQ(AnyWrites(kA).size(), writes);
  EXPECT_EQ(log_.Count("Scaler num apply Error (need 3 but has 2)"), 1);
  // Freed again, the layer takes them and is no longer short.
  Vacate(kA, 13);
  EXPECT_EQ(Recalc(*l), ACK_OK);
  EXPECT_EQ(BoundTo(kA, 4), std::vector<int>({13, 14, 15}));
  EXPECT_EQ(l->scaler_less, 0);
}

TEST_F(Scalers, CardShortOfScalersGivesBackWhatEarlierCardsTook) {
  const struct {
    const char *name;
    bool fill;
    std::vector<int> held_on_b;  // by a layer of no screen
    const char *why;
  } cases[] = {
      {"no free scaler", false, {8, 9, 10, 11, 12, 13, 14, 15}, "Scaler num apply Error"},
      // Two free but apart, and the layer in the way is nowhere to be moved.
      {"no run for a fill layer", true, {9, 11}, "apply_cutfill_shrink_scaler failed!"},
  };
  std::uint8_t id = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    BUSL_ScreenManage &s = Wall2x2(id++);
    for (int k = 8; k < 16; ++k) Vacate(kB, k);
    for (int k : c.held_on_b) Occupy(kB, k);
    // Over the left column: card A first, then card B.
    BUSL_LayerManage &l = InputLayer(s, 0, 4, 0, 1920, 2160);
    if (c.fill) l.layer_info.layer_cutFill = {1, 1, 4};
    const std::size_t writes = AnyWrites(kA).size();
    const int why = log_.Count(c.why);
    EXPECT_EQ(Recalc(l), ACK_MANAGE_PARAM_INVALID);
    EXPECT_EQ(log_.Count(c.why), why + 1);
    EXPECT_TRUE(BoundTo(kA, 4).empty());
    EXPECT_TRUE(AllFree(kA));
    // Card A's scaler was written, then switched off again.
    const auto blocks = Blocks(kA, SHRINK_PARAM, writes);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_FALSE(Zero(blocks[0].second));
    EXPECT_EQ(blocks[1].first, blocks[0].first);
    EXPECT_TRUE(Zero(blocks[1].second));
  }
}

TEST_F(Scalers, CutLayerShortOfItsOneScalerRegionBindsNothing) {
  BUSL_ScreenManage &s = Wall2x2();
  BUSL_LayerManage &fill = FillLayer(s, 5, 0, 8);
  ASSERT_EQ(Recalc(fill), ACK_OK);
  ASSERT_EQ(BoundTo(kA, 5), std::vector<int>({9}));
  // A cut layer of two parts: the region before its fill layer holds one scaler.
  Capacity(kIn, 1, EN_INTERFACE_DL);
  BUSL_LayerManage &cut = InputLayer(s, 0, 5, 1, 1920, 1080, 0, 0, en_CutLayer);
  cut.layer_info.layer_cutFill = {1, 1, 8};
  EXPECT_EQ(Recalc(cut), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(log_.Count("Scaler num apply Error (need 2 but has 1)"), 1);
  EXPECT_EQ(BoundTo(kA, 5), std::vector<int>({9}));
  EXPECT_EQ(Shrink(kA, 8).bind_times, 0);
}

TEST_F(Scalers, CardNeedingMoreThanABankIsShortOfScalers) {
  // A program of nine outputs shown on one output: nine parts on one card.
  std::vector<WallOutput> outs;
  for (int i = 0; i < 9; ++i) outs.push_back({Id(kB, i % 4), 1920 * i, 0, 1920, 1080});
  NormalScreen(3, outs);
  BUSL_ScreenManage &s = Wall2x2();
  BUSL_LayerManage *l = testsupport::AddLayer(&s, 0, 4, SOURCE_PGM, 3);
  testsupport::SetWindow(*l, 1920, 1080);
  const std::unique_ptr<_LayerCalc_t> calc = Geometry(s, *l);
  ASSERT_EQ(calc->port_scaler_calc[0].out_sub_num, 9);
  const std::size_t writes = AnyWrites(kA).size();
  EXPECT_EQ(Recalc(*l), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(l->scaler_less, 1);
  EXPECT_TRUE(AllFree(kA));
  EXPECT_EQ(AnyWrites(kA).size(), writes);
  EXPECT_EQ(log_.Count("Scaler num apply Error (need 9 but has 8)"), 1);
}

TEST_F(Scalers, LayerNeedingMoreCardsOrOutputsThanItsListsIsRefusedFirst) {
  BUSL_ScreenManage &s = Wall2x2();
  BUSL_LayerManage &l = EmptyLayer(s, 0, 4, 1920, 1080);
  const std::size_t writes = AnyWrites().size();
  const auto calc = std::make_unique<_LayerCalc_t>();
  const auto ports = [&](int n, int slots, int jobs) {
    std::memset(calc.get(), 0, sizeof *calc);
    calc->src_port_num = 8;
    calc->valid_port_num = static_cast<std::uint8_t>(n);
    for (int p = 0; p < n; ++p) {
      _PortScalerCalc_t &port = calc->port_scaler_calc[p];
      port.slot_id = static_cast<std::uint8_t>(p % slots);
      port.output_pos = 0;
      port.out_sub_num = static_cast<std::uint16_t>(jobs);
      for (int j = 0; j < jobs; ++j) port.zoom_scaler_in[j].src_port_index = j;
    }
  };
  // One card more than the slot list holds.
  ports(OUTPUT_SLOT_NUM + 1, OUTPUT_SLOT_NUM + 1, 1);
  EXPECT_EQ(ShrinkScalerChannalApply(&s, &l, calc.get(), 0xFF, LAYER_IN_PGM),
            ACK_MANAGE_PARAM_INVALID);
  // More outputs than the output list holds: the ports' jobs, eight at most each.
  const int full = LAYER_OLD_INTF_NUM / SCALER_BANK_NUM;
  ports(full + 1, 2, 12);
  EXPECT_EQ(ShrinkScalerChannalApply(&s, &l, calc.get(), 0xFF, LAYER_IN_PGM),
            ACK_MANAGE_PARAM_INVALID);
  for (int slot = 0; slot < SLOT_NUM; ++slot) EXPECT_TRUE(AllFree(static_cast<std::uint8_t>(slot)));
  EXPECT_EQ(AnyWrites().size(), writes);
  // As many as the lists hold are placed.
  ports(full, 1, 8);
  ASSERT_LE(full, LAYER_CALC_PORT_NUM);
  EXPECT_EQ(ShrinkScalerChannalApply(&s, &l, calc.get(), 0xFF, LAYER_IN_PGM), ACK_OK);
  EXPECT_EQ(BoundTo(0, 4).size(), 8u);
}

TEST_F(Scalers, CopyOfALayerIsRefused) {
  BUSL_ScreenManage &s = Wall2x2();
  BUSL_LayerManage &l = InputLayer(s, 0, 4, 0);
  const std::unique_ptr<_LayerCalc_t> calc = Geometry(s, l);
  for (int copy : {0, 5, LAYER_ID_MAX}) {
    EXPECT_EQ(
        ShrinkScalerChannalApply(&s, &l, calc.get(), static_cast<std::uint8_t>(copy), LAYER_IN_PGM),
        ACK_MANAGE_PARAM_INVALID);
    EXPECT_EQ(log_.Count("Unsupport feature, copy_layer_id=" + std::to_string(copy)), 1);
  }
  EXPECT_TRUE(AllFree(kA));
  EXPECT_EQ(ShrinkScalerChannalApply(&s, &l, calc.get(), LAYER_ID_MAX + 1, LAYER_IN_PGM), ACK_OK);
  EXPECT_EQ(BoundTo(kA, 4), std::vector<int>({8}));
  EXPECT_EQ(ShrinkScalerChannalApply(nullptr, &l, calc.get(), 0xFF, LAYER_IN_PGM),
            ACK_MANAGE_RAM_ERROR);
}

TEST_F(Scalers, ZoomStageStopsAtAScalerFoundBound) {
  BUSL_ScreenManage &s = Wall2x2();
  // Output position 0 of scaler 8 already taken.
  Pool(kA).ScalerInfo[8].zoom_scaler[0].bind_sta = 1;
  Pool(kA).ScalerInfo[8].zoom_scaler[0].layer_id = 99;
  BUSL_LayerManage &l = InputLayer(s, 0, 4, 0);
  const std::unique_ptr<_LayerCalc_t> calc = Geometry(s, l);
  ASSERT_EQ(ShrinkScalerChannalApply(&s, &l, calc.get(), 0xFF, LAYER_IN_PGM), ACK_OK);
  EXPECT_EQ(ZoomScalerChannalApply(&s, &l, calc.get(), LAYER_IN_PGM), ACK_MANAGE_DATA_MISMATCH);
  EXPECT_EQ(log_.Count("ZoomScalerChannalApply : zoom_scaler has been binded."), 1);
  EXPECT_TRUE(Blocks(kA, ZOOM_PARAM).empty());
  EXPECT_EQ(l.layerScalerInfo.old_intf_num, 0);
  // A layer id above the chassis's is refused before anything.
  l.layer_info.layer_Identi.layerId = LAYER_ID_MAX + 1;
  EXPECT_EQ(ZoomScalerChannalApply(&s, &l, calc.get(), LAYER_IN_PGM), ACK_MANAGE_DATA_MISMATCH);
}

TEST_F(Scalers, ZoomStageTakesAtMostEightJobsOfAPort) {
  BUSL_ScreenManage &mvr = MvrAux(1);
  BUSL_LayerManage *l = testsupport::AddLayer(&mvr, 0, 4, SOURCE_EMPTY, 0, en_AuxLayer);
  const auto calc = std::make_unique<_LayerCalc_t>();
  std::memset(calc.get(), 0, sizeof *calc);
  calc->valid_port_num = 1;
  _PortScalerCalc_t &port = calc->port_scaler_calc[0];
  port.slot_id = kMvr;
  port.output_pos = 3;
  port.out_sub_num = 10;
  // Ten parts, each on a scaler of the layer's (the whole card is its range here).
  for (int j = 0; j < 10; ++j) {
    port.zoom_scaler_in[j].src_port_index = j;
    Occupy(kMvr, j, mvr.screenId, 4);
    Pool(kMvr).ScalerInfo[j].shrink_scaler.layer_type = en_AuxLayer;
    Pool(kMvr).ScalerInfo[j].shrink_scaler.src_part_id = static_cast<std::uint8_t>(j);
  }
  ASSERT_EQ(ZoomScalerChannalApply(&mvr, l, calc.get(), LAYER_IN_PGM), ACK_OK);
  std::vector<int> channels;
  for (const auto &[channel, data] : Blocks(kMvr, ZOOM_PARAM)) channels.push_back(channel);
  EXPECT_EQ(channels, std::vector<int>({Zc(0, 3), Zc(1, 3), Zc(2, 3), Zc(3, 3), Zc(4, 3), Zc(5, 3),
                                        Zc(6, 3), Zc(7, 3)}));
  EXPECT_EQ(l->layerScalerInfo.old_intf_num, 8);
  EXPECT_EQ(l->layerScalerInfo.old_intf[7].scaler_no, 7);
}

TEST_F(Scalers, SendersRefuseWhatTheCardHasNot) {
  const std::size_t writes = AnyWrites().size();
  EXPECT_EQ(ShrinkScalerParamSend(SLOT_NUM, 0, {}), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(ShrinkScalerParamSend(kA, 16, {}), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(log_.Count("ShrinkScalerParamSend slot_id or scaler_id ERROR"), 2);
  EXPECT_EQ(ZoomScalerParamSend(SLOT_NUM, 0, 0, {}), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(ZoomScalerParamSend(kA, 16, 0, {}), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(ZoomScalerParamSend(kA, 0, 4, {}), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(AnyWrites().size(), writes);
  // The card's refusal is logged and answered.
  const std::string refused = "ERROR (" + std::to_string(ACK_SUBCARD_VERIFY_ERROR) + ")";
  Refuse(kA, -1, ACK_SUBCARD_VERIFY_ERROR);
  EXPECT_EQ(ShrinkScalerParamSend(kA, 15, {}), ACK_SUBCARD_VERIFY_ERROR);
  EXPECT_EQ(log_.Count("ShrinkScalerParamSend " + refused), 1);
  Refuse(kB, -1, ACK_SUBCARD_VERIFY_ERROR);
  EXPECT_EQ(ZoomScalerParamSend(kB, 15, 3, {}), ACK_SUBCARD_VERIFY_ERROR);
  EXPECT_EQ(log_.Count("ZoomScalerParamSend " + refused), 1);
  // Scaler 15's block and zoom scaler (15, 3)'s, at the last channels of their codes.
  EXPECT_EQ(ShrinkScalerParamSend(kA, 15, {}), ACK_OK);
  EXPECT_EQ(ZoomScalerParamSend(kB, 15, 3, {}), ACK_OK);
  EXPECT_EQ(LastBlocks(kA, SHRINK_PARAM).count(15), 1u);
  EXPECT_EQ(LastBlocks(kB, ZOOM_PARAM).count(Zc(15, 3)), 1u);
  ExpectNoBadRequests();
}

// ---------------------------------------------------------------------------------------
// A long random run

// Every bound scaler belongs to a layer of its screen's scene whose lists name it, in the
// scene's bank; a layer short of scalers holds none.
class ScalerRun : public Scalers {
 protected:
  void Run(bool pairs, unsigned seed);

  std::vector<BUSL_ScreenManage *> screens_;

  BUSL_LayerManage *Owner(std::uint8_t screen_id, _en_Layer_Status_t scene, std::uint8_t id,
                          std::uint8_t type) {
    for (BUSL_ScreenManage *s : screens_) {
      if (s->screenId != screen_id) continue;
      const int list = (scene == LAYER_IN_PGM) == s->PlayPGMIndex ? 1 : 0;
      ZListClass *layers = s->ScenePlayManage[list]->pLayerList;
      for (int i = 0; i < layers->count; ++i) {
        auto *l = static_cast<BUSL_LayerManage *>(layers->SearchNode(i)->content);
        if (l->layer_info.layer_Identi.layerId == id &&
            l->layer_info.layer_Identi.layerType == type)
          return l;
      }
    }
    return nullptr;
  }
  void Check(const std::string &step) {
    SCOPED_TRACE(step);
    std::map<const BUSL_LayerManage *, int> held;
    for (std::uint8_t slot : {kA, kB}) {
      for (int k = 0; k < SCALER_NUM; ++k) {
        const ScalerInfo_t &x = Pool(slot).ScalerInfo[k];
        const ShrinkScalerInfo_t &sh = x.shrink_scaler;
        if (sh.bind_times == 0) {
          for (const ZoomScalerInfo_t &z : x.zoom_scaler) ASSERT_EQ(z.bind_sta, 0) << k;
          continue;
        }
        ASSERT_EQ(sh.bind_times, 1) << k;
        BUSL_LayerManage *owner =
            Owner(sh.screen_id, sh.layer_status, sh.layer_id_list[0], sh.layer_type);
        ASSERT_NE(owner, nullptr) << "slot " << int(slot) << " scaler " << k;
        const layer_Scaler_info_t &lists = owner->layerScalerInfo;
        ASSERT_NE(std::find(lists.old_slot, lists.old_slot + lists.old_slot_num, slot),
                  lists.old_slot + lists.old_slot_num)
            << "slot " << int(slot) << " scaler " << k;
        const bool low = (sh.layer_status == LAYER_IN_PGM) == ScreenOf(sh.screen_id)->PlayPGMIndex;
        ASSERT_EQ(k < SCALER_BANK_NUM, low) << k;
        ++held[owner];
        for (std::uint8_t pos = 0; pos < ZOOM_SCALER_NUM; ++pos) {
          const ZoomScalerInfo_t &z = x.zoom_scaler[pos];
          if (z.bind_sta == 0) continue;
          ASSERT_EQ(z.layer_id, sh.layer_id_list[0]);
          bool named = false;
          for (int i = 0; i < lists.old_intf_num; ++i) {
            const layer_interface_t &e = lists.old_intf[i];
            named = named || (e.slot_id == slot && e.interface_pos == pos && e.scaler_no == k);
          }
          ASSERT_TRUE(named) << "zoom " << k << "/" << int(pos);
        }
      }
    }
    for (BUSL_ScreenManage *s : screens_)
      for (int list = 0; list < 2; ++list) {
        ZListClass *layers = s->ScenePlayManage[list]->pLayerList;
        for (int i = 0; i < layers->count; ++i) {
          auto *l = static_cast<BUSL_LayerManage *>(layers->SearchNode(i)->content);
          if (l->scaler_less) {
            ASSERT_EQ(held.count(l), 0u);
          }
        }
      }
  }
  BUSL_ScreenManage *ScreenOf(std::uint8_t id) {
    for (BUSL_ScreenManage *s : screens_)
      if (s->screenId == id) return s;
    return nullptr;
  }
};

// Opens, moves and closes of layers (with cut&fill pairs among them when `pairs` is set)
// on two 2 x 2 walls of the same two cards, some of which the banks cannot take; then
// everything closed.
void ScalerRun::Run(bool pairs, unsigned seed) {
  screens_ = {&Wall2x2(0, 0), &Wall2x2(1, 2)};
  // Sources of one, two and four parts, and an empty one.
  Capacity(kIn, 1, EN_INTERFACE_DL);
  Actual(kIn, 2, 3840, 2160);
  Capacity(kIn, 2, EN_INTERFACE_4K);
  std::mt19937 random(seed);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  struct Open {
    BUSL_ScreenManage *screen;
    int list;
    BUSL_LayerManage *layer;
    BUSL_LayerManage *cut;  // of a cut&fill pair
  };
  std::vector<Open> open;
  const auto placed = [&](BUSL_LayerManage &l) {
    const en_err_code r = Recalc(l);
    EXPECT_TRUE(r == ACK_OK || r == ACK_MANAGE_PARAM_INVALID) << r;
  };
  const auto place = [&](const Open &o) {
    BUSL_LayerManage &l = *o.layer;
    const int source = pick(4);
    if (source == 3) {
      SetSource(l, SOURCE_EMPTY);
    } else {
      SetSource(l, SOURCE_INPUT, Id(kIn, source));
      if (BUSL_GetLayerCropInfo(&l, Id(kIn, source), SOURCE_INPUT) == nullptr)
        testsupport::AddCropEntry(l, Id(kIn, source), SOURCE_INPUT, false);
    }
    testsupport::SetWindow(l, 200 + pick(3600), 200 + pick(2000), pick(3800) - 200,
                           pick(2100) - 200);
    placed(l);
    if (o.cut == nullptr) return;
    o.cut->layer_info.layer_window = l.layer_info.layer_window;
    placed(*o.cut);
  };
  int failed = 0;
  for (int step = 0; step < 400; ++step) {
    const int op = open.size() < 3 ? 0 : open.size() > 8 ? 2 : pick(3);
    if (op == 0) {
      BUSL_ScreenManage *s = screens_[pick(2)];
      const int list = pick(2);
      BUSL_ScenePlayManage *scene = s->ScenePlayManage[list];
      std::uint8_t id = 0;
      do {
        id = static_cast<std::uint8_t>(1 + pick(20));
      } while (scene->Func_SearchLayer(id, en_NorLayer) != nullptr ||
               scene->Func_SearchLayer(id, en_CutLayer) != nullptr);
      Open o{s, list, testsupport::AddLayer(s, list, id, SOURCE_EMPTY, 0), nullptr};
      if (pairs && pick(3) == 0) {
        const auto region = static_cast<std::uint8_t>(2 + pick(7));
        o.layer->layer_info.layer_cutFill = {1, 1, region};
        o.cut = testsupport::AddLayer(s, list, id, SOURCE_NO_SOURCE, 0, en_CutLayer);
        o.cut->layer_info.layer_cutFill = {1, 1, region};
      }
      place(o);
      open.push_back(o);
    } else if (op == 1) {
      place(open[pick(static_cast<int>(open.size()))]);
    } else {
      const auto it = open.begin() + pick(static_cast<int>(open.size()));
      ASSERT_EQ(it->layer->Func_CloseLayer(), ACK_OK);
      if (it->cut != nullptr) {
        ASSERT_EQ(it->cut->Func_CloseLayer(), ACK_OK);
      }
      // A fill layer takes its cut layer along.
      ASSERT_EQ(it->screen->ScenePlayManage[it->list]->Func_RemoveLayer(
                    it->layer->layer_info.layer_Identi),
                ACK_OK);
      open.erase(it);
    }
    for (const Open &o : open) failed += o.layer->scaler_less;
    Check("step " + std::to_string(step));
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(failed, 0) << "the run never ran short of scalers";
  for (const Open &o : open) {
    ASSERT_EQ(o.layer->Func_CloseLayer(), ACK_OK);
    if (o.cut != nullptr) {
      ASSERT_EQ(o.cut->Func_CloseLayer(), ACK_OK);
    }
    ASSERT_EQ(o.screen->ScenePlayManage[o.list]->Func_RemoveLayer(o.layer->layer_info.layer_Identi),
              ACK_OK);
  }
  for (std::uint8_t slot : {kA, kB}) {
    EXPECT_TRUE(AllFree(slot)) << int(slot);
    for (en_func_module code : {SHRINK_PARAM, ZOOM_PARAM})
      for (const auto &[channel, data] : LastBlocks(slot, code))
        EXPECT_TRUE(Zero(data)) << int(slot) << " " << code << " " << channel;
  }
}

TEST_F(ScalerRun, RandomOpensMovesAndClosesKeepThePoolsConsistent) { Run(false, 33); }

TEST_F(ScalerRun, RandomRunWithCutFillPairsKeepsThePoolsConsistent) { Run(true, 34); }

// ---------------------------------------------------------------------------------------
// Threads

class ScalerPoolThreads : public Scalers {};

// The crosspoint step reads a card's pool while another connection's placement binds and
// unbinds a scaler of the same card, under the pool's mutex and nothing else.
TEST_F(ScalerPoolThreads, RoutingReadsThePoolUnderItsMutex) {
  BUSL_ScreenManage &s = Wall2x2();
  BUSL_LayerManage &l = InputLayer(s, 0, 4, 0);
  ASSERT_EQ(Recalc(l), ACK_OK);
  const std::unique_ptr<_LayerCalc_t> calc = Geometry(s, l);
  BUSL_ScalerManage &pool = Pool(kA);
  std::atomic<bool> stop{false};
  std::thread placing([&] {
    for (std::uint8_t n = 0; !stop; ++n) {
      MIO_LockGuard lock(pool.mutex, "BUSL_ScalerManage");
      ShrinkScalerInfo_t &x = pool.ScalerInfo[9].shrink_scaler;
      x.bind_times = n % 2;
      x.layer_id_list[0] = n % 2 ? 5 : 0xFF;
      x.screen_id = n % 2 ? s.screenId : 0xFF;
      x.layer_type = en_NorLayer;
      x.src_part_id = 0;
    }
  });
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(SwitchCrossPoint(&s, &l, calc.get(), LAYER_IN_PGM), ACK_OK);
  stop = true;
  placing.join();
  EXPECT_EQ(RouteSet().count(InputRoute(FirstLane(0), kA, 8)), 1u);
  // Scaler 9 is another layer's whenever it is bound: never routed for this one.
  for (const Route &r : RouteSet()) EXPECT_NE(r, InputRoute(FirstLane(0), kA, 9));
}

// A pair moved aside keeps its own sort region: the placement in progress narrows it for
// the move only.
TEST_F(Scalers, CompactionGivesTheMovedPairItsOwnRegionBack) {
  BUSL_ScreenManage &s = Wall2x2();
  for (int k : {8, 9, 10, 11}) Occupy(kA, k);
  BUSL_LayerManage &fill6 = FillLayer(s, 6, 1, 8);
  ASSERT_EQ(Recalc(fill6), ACK_OK);
  BUSL_LayerManage &cut6 = CutLayer(s, 6, 8);
  ASSERT_EQ(Recalc(cut6), ACK_OK);
  ASSERT_EQ(BoundTo(kA, 6), std::vector<int>({12, 13}));
  Vacate(kA, 9);
  Vacate(kA, 11);
  // [held, -, held, -, C6, F6, -, -]: a fill layer of one part in a region of six.
  BUSL_LayerManage &fill5 = FillLayer(s, 5, 0, 6);
  ASSERT_EQ(Recalc(fill5), ACK_OK);
  ASSERT_EQ(log_.Count("CutFill_Debug: Move CutFill layer of last scaler!"), 1);
  EXPECT_EQ(fill6.layer_info.layer_cutFill.n_shrink_scaler_sort_region, 8);
  EXPECT_EQ(cut6.layer_info.layer_cutFill.n_shrink_scaler_sort_region, 8);
}

}  // namespace
