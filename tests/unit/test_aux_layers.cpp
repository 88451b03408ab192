// Program layers of AUX screens on the in-process chassis: the outputs a window covers, the
// AUX card's shrink and zoom blocks and memory, the source routes, the refusals that leave
// the screen holding nothing, the erases of the screen's frame buffers, the layer change's
// freezes, latches and frame waits, the release, and two screens changed from two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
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

namespace {

using u32 = std::uint32_t;
using testsupport::WallOutput;
using Route = std::pair<int, int>;
using Erase = std::pair<u32, u32>;

// The tests use four cards: the first input slot as source, the AUX card under test, an output
// card for the normal screens, and the MVR card, whose AUX output must not be taken for an output
// of the AUX card.
constexpr std::uint8_t kIn = INPUT_SLOT_FIRST;
constexpr std::uint8_t kOut = OUTPUT_SLOT_FIRST;
constexpr std::uint8_t kAux = AUX_SLOT;
constexpr std::uint8_t kMvr = MVR_SLOT;
constexpr std::uint16_t kAuxModel = CHASSIS_ID == 17 ? 0x7749 : 0x7748;
constexpr u32 kMiB = 0x100000;
// Packs a connector's address with the slot from bit 16 up, the connector in bits 8 to 15 and the
// low byte left at zero. Slot 2, connector 1 gives 0x20100.
constexpr u32 Id(int slot, int connector) { return static_cast<u32>(slot << 16 | connector << 8); }

// Places the cards and replaces the layer change's frame sleep with a recorder, so a test can tell
// what had been written and latched when each wait began. The hook and the poll interval are
// globals that outlive a test, so TearDown has to put both back.
class AuxLayers : public testsupport::LayerOnChassis {
 protected:
  void SetUp() override {
    LayerOnChassis::SetUp();
    Place({{kIn, 0x7701}, {kAux, kAuxModel}, {kOut, 0x7746}, {kMvr, 0x7746}});
    Crosspoint();
    // All four input connectors start as 1920 x 1080 single link, a source of one part. A test
    // that needs several parts raises the capacity of its connector afterwards, before it
    // calculates the layer.
    for (std::uint8_t c = 0; c < 4; ++c) {
      Actual(kIn, c, 1920, 1080);
      Capacity(kIn, c, EN_INTERFACE_SL);
    }
    saved_poll_ = BUSL_ScalerManage::erase_poll_ms;
    BUSL_ScalerManage::erase_poll_ms = 0;
    // The pointer is set before the hook is installed, because Record dereferences it without a
    // check.
    recording_ = this;
    g_layer_timing.frame_sleep_ms = Record;
  }
  void TearDown() override {
    // Reverse order of SetUp: the default timing comes back first, so no wait can reach Record
    // once the pointer is null.
    g_layer_timing = BUSL_LayerTiming{};
    recording_ = nullptr;
    BUSL_ScalerManage::erase_poll_ms = saved_poll_;
    LayerOnChassis::TearDown();
  }

  // Connectors 1 and 2 of the AUX card side by side, 1920 x 1080 each.
  BUSL_ScreenManage &TwoOutputs(std::uint8_t id = 0, std::uint8_t first = 1) {
    // The outputs form one 3840 x 1080 wall. The defaults leave connector 0 out, so a mix-up
    // between an output's index in the screen and its connector shows: index 0 is connector 1.
    return AuxScreen(
        id, {{Id(kAux, first), 0, 0, 1920, 1080}, {Id(kAux, first + 1), 1920, 0, 1920, 1080}});
  }
  // A program layer of the screen showing input connector `c` whole.
  static BUSL_LayerManage &ProgramLayer(BUSL_ScreenManage &s, std::uint8_t id, std::uint8_t c,
                                        int w = 1920, int h = 1080, int x = 0, int y = 0) {
    // Picks the scene that PlayPGMIndex marks as program, so the layer counts as LAYER_IN_PGM
    // whichever of the two scenes is playing. A layer put in the other scene is a preview layer,
    // which the AUX calculation refuses.
    BUSL_LayerManage *l = testsupport::AddLayer(&s, s.PlayPGMIndex ? 1 : 0, id, SOURCE_INPUT,
                                                Id(kIn, c), en_AuxLayer);
    testsupport::AddCropEntry(*l, Id(kIn, c), SOURCE_INPUT, false);
    testsupport::SetWindow(*l, w, h, x, y);
    return *l;
  }
  static en_err_code Calc(BUSL_ScreenManage &s, BUSL_LayerManage &l) {
    // Runs the calculation alone, without the freezes and frame waits that Change goes through. It
    // passes the identity stored in the layer, so a test can alter that field to have the call
    // refused.
    return AuxCalcWinParam(&s, &l, l.layer_info.layer_Identi);
  }
  static en_err_code Change(BUSL_LayerManage &l) {
    return l.Func_setLayerCalcParam(l.layer_info.layer_Identi, 1);
  }
  // The source jobs and covered outputs of a layer in a work area of the test's.
  static std::unique_ptr<_LayerCalc_t> Geometry(BUSL_ScreenManage &s, BUSL_LayerManage &l) {
    // The stages run in pipeline order on a zeroed work area: the output split copies the shrunk
    // size that ShrinkParamCalc left for part 0, and ZoomParamCalc has nothing but the work area
    // to go by. The result supplies expected values to hold against the blocks the pipeline really
    // sent.
    auto calc = std::make_unique<_LayerCalc_t>();
    std::memset(calc.get(), 0, sizeof *calc);
    EXPECT_EQ(ShrinkParamCalc(&s, &l, calc.get()), ACK_OK);
    EXPECT_EQ(AUX_SpiteCalc(&s, &l, calc.get()), ACK_OK);
    ZoomParamCalc(calc.get());
    return calc;
  }
  _AUXShrinkScalerParam_t ShrinkBlock(int s) {
    return Decode<_AUXShrinkScalerParam_t>(LastBlocks(kAux, SHRINK_PARAM)[s]);
  }
  _AUXZoomScalerParam_t ZoomBlock(int z) {
    return Decode<_AUXZoomScalerParam_t>(LastBlocks(kAux, ZOOM_PARAM)[z]);
  }
  std::set<Route> RouteSet() {
    const std::vector<Route> r = chassis_->Routes();
    return {r.begin(), r.end()};
  }
  // The routes made since `before`.
  std::set<Route> NewRoutes(const std::set<Route> &before) {
    // A set difference, so a route that was already there and is made again does not appear, nor
    // does one that was taken away. Tests that may reuse a route must also look at the full set.
    std::set<Route> out;
    for (const Route &r : RouteSet())
      if (before.count(r) == 0) out.insert(r);
    return out;
  }
  static Route InputRoute(std::uint8_t lane, std::uint8_t scaler) {
    // Translates a source lane and a shrink scaler into the crosspoint's own input and output
    // numbers. The lookups are checked with EXPECT because gtest's ASSERT macros cannot be used in
    // a function that returns a value; a failed lookup leaves 0 in the pair.
    std::uint8_t in = 0, out = 0;
    EXPECT_TRUE(CrossInputLane(kIn, lane, &in));
    EXPECT_TRUE(CrossOutputLane(kAux, scaler, &out));
    return {in, out};
  }
  void ExpectPlacedNothing(BUSL_ScreenManage &s, BUSL_LayerManage &l, int other_scalers);
  std::uint8_t FirstLane(std::uint8_t c) { return device().BUSL_GetStartSerdesByConnector(kIn, c); }
  std::vector<int> Owners() {
    // Copies the owner table, one screen id per memory block and -1 for a free one. Being a copy,
    // it stays as it was when later calls change the pool.
    const int *o = AuxPool().AuxDDRBlockScnID;
    return {o, o + AUX_DDR_BLOCK_NUM};
  }
  // The AUX card's freeze mask as written, in order.
  std::vector<int> FreezeMasks(std::size_t from = 0) {
    // The mask has one bit per connector, so a screen on connectors 1 and 2 freezes with 0b0110
    // and unfreezes with 0. Single-byte writes are taken, in the order sent, from write number
    // `from` on.
    std::vector<int> out;
    const std::vector<testsupport::CardWrite> all = AnyWrites(kAux);
    for (std::size_t n = from; n < all.size(); ++n)
      if (all[n].addr == kAuxFreeze && all[n].data.size() == 1) out.push_back(all[n].data[0]);
    return out;
  }

  // One frame wait of a layer change and what the cards had taken when it began.
  struct Wait {
    unsigned ms;
    // Both counts are positions in running totals. The writes between two waits are the slice from
    // one aux_writes to the next, and the latches between them are the difference of the updates.
    std::size_t aux_writes;
    std::size_t updates;
  };
  static void Record(unsigned ms) {
    // Returns at once instead of sleeping, so the tests check durations without spending them. The
    // function is static and therefore finds the running fixture through recording_.
    recording_->waits_.push_back(
        {ms, recording_->AnyWrites(kAux).size(), recording_->GlobalUpdates()});
  }

  static constexpr long kAuxFreeze = 0x19000080;
  static inline AuxLayers *recording_ = nullptr;
  std::vector<Wait> waits_;
  // Holds the global interval from SetUp until TearDown restores it.
  unsigned saved_poll_ = 10;
};

// ---------------------------------------------------------------------------------------
// The outputs a window covers

TEST_F(AuxLayers, EachCoveredOutputIsOnePortCutWhereTheWindowCrossesIt) {
  // The wall spans columns 0 to 3839. Each case gives a window and the cuts expected from it, in
  // output order; outputs the window misses are left out of the list.
  BUSL_ScreenManage &s = TwoOutputs();
  struct Port {
    int connector;
    int layer_h, layer_v;  // where the output's part starts in the layer
    int out_h, out_v;      // and on the output
    int w, h;
    int left, right, up, down;
  };
  // For the window at 960 of width 1920, output 1 shows 960 columns from its column 960, and
  // output 2 shows the rest from its column 0, starting at layer column 960. A border flag is 1
  // where the window's own edge lies on that output and 0 where the picture was cut. An edge
  // exactly on the output's edge counts as lying on it: 1840 + 2000 = 3840 gives right = 1, while
  // -40 + 4000 = 3960 gives 0.
  const struct {
    const char *name;
    int w, h, x, y;
    std::vector<Port> ports;
  } cases[] = {
      {"inside the first output", 800, 600, 100, 50, {{1, 0, 0, 100, 50, 800, 600, 1, 1, 1, 1}}},
      {"over both outputs",
       1920,
       1080,
       960,
       0,
       {{1, 0, 0, 960, 0, 960, 1080, 1, 0, 1, 1}, {2, 960, 0, 0, 0, 960, 1080, 0, 1, 1, 1}}},
      {"starting left of and above the first output",
       400,
       400,
       -100,
       -150,
       {{1, 100, 150, 0, 0, 300, 250, 0, 1, 0, 1}}},
      {"missing the first output",
       1000,
       500,
       2500,
       300,
       {{2, 0, 0, 580, 300, 1000, 500, 1, 1, 1, 1}}},
      {"wider than both",
       4000,
       1080,
       -40,
       0,
       {{1, 40, 0, 0, 0, 1920, 1080, 0, 0, 1, 1}, {2, 1960, 0, 0, 0, 1920, 1080, 0, 0, 1, 1}}},
      {"ending on the second output's edge",
       2000,
       1080,
       1840,
       0,
       {{1, 0, 0, 1840, 0, 80, 1080, 1, 0, 1, 1}, {2, 80, 0, 0, 0, 1920, 1080, 0, 1, 1, 1}}},
      {"right of both", 100, 100, 3840, 0, {}},
      {"of no width", 0, 100, 10, 0, {}},
  };
  // Each case adds another layer to the same screen, so each needs an id of its own.
  std::uint8_t id = 1;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    BUSL_LayerManage &l = ProgramLayer(s, id++, 0, c.w, c.h, c.x, c.y);
    auto calc = std::make_unique<_LayerCalc_t>();
    std::memset(calc.get(), 0, sizeof *calc);
    // A shrunk size that matches no window or output in the table. Finding 1234 x 567 again as the
    // zoom input shows that it was taken from part 0 and not worked out from the window.
    calc->shrink_in_para[0].src_out_width = 1234;
    calc->shrink_in_para[0].src_out_height = 567;
    // A window that covers nothing is still answered with ACK_OK; the count of 0 is the sole sign.
    // The count is asserted because the loop below uses it to index the work area.
    ASSERT_EQ(AUX_SpiteCalc(&s, &l, calc.get()), ACK_OK);
    ASSERT_EQ(calc->valid_port_num, c.ports.size());
    for (std::size_t k = 0; k < c.ports.size(); ++k) {
      const Port &want = c.ports[k];
      const _PortScalerCalc_t &p = calc->port_scaler_calc[k];
      const _ZoomScalerIn_t &z = p.zoom_scaler_in[0];
      EXPECT_EQ(std::vector<int>({p.slot_id, p.output_id, p.output_pos, p.out_sub_num}),
                std::vector<int>({kAux, want.connector, want.connector, 1}));
      // The start within the layer is kept twice, for the middle stage and for the zoom stage, and
      // both must agree. For the window at -100, -150 it is 100, 150, while the place on the
      // output is 0, 0.
      EXPECT_EQ(std::vector<int>({p.middle_in_para.layer_h_pos, p.middle_in_para.layer_v_pos,
                                  z.out_sub_hstart_pos, z.out_sub_vstart_pos, p.layer_out_hpos,
                                  p.layer_out_vpos, z.out_sub_width, z.out_sub_height}),
                std::vector<int>({want.layer_h, want.layer_v, want.layer_h, want.layer_v,
                                  want.out_h, want.out_v, want.w, want.h}))
          << k;
      EXPECT_EQ(
          std::vector<int>({z.src_left_bord, z.src_right_bord, z.src_up_bord, z.src_down_bord}),
          std::vector<int>({want.left, want.right, want.up, want.down}))
          << k;
      // The shrunk picture in, the window out, one extra line right and down.
      EXPECT_EQ(std::vector<int>({z.src_in_width, z.src_in_height, z.src_out_width,
                                  z.src_out_height, z.scaler_l_extra_data, z.scaler_r_extra_data,
                                  z.scaler_u_extra_data, z.scaler_d_extra_data, z.mirror_en}),
                std::vector<int>({1234, 567, c.w, c.h, 0, 1, 0, 1, 0}))
          << k;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Blocks, memory and routes

TEST_F(AuxLayers, WindowOverTwoOutputsZoomsFromTheScreensMemoryOnEachConnectorsScaler) {
  BUSL_ScreenManage &s = TwoOutputs(0, 1);
  BUSL_LayerManage &l = ProgramLayer(s, 3, 0, 1920, 1080, 960, 100);
  // A connector's zoom scaler is its screen's, whoever the bookkeeping says held it.
  AuxPool().AuxScalerInfo.zoom_scaler[1] = {1, 120, 1, 250, LAYER_IN_PGM, 0};
  // Taken before the calculation so that the routes it adds can be told from those already in the
  // crosspoint.
  const std::set<Route> before = RouteSet();
  ASSERT_EQ(Calc(s, l), ACK_OK);

  // One part, on the first free shrink scaler; a block of memory per output.
  EXPECT_EQ(AuxShrinkOf(0), std::vector<int>({0}));
  const ShrinkScalerInfo_t &x = AuxPool().AuxScalerInfo.shrink_scaler[0];
  EXPECT_EQ(std::vector<int>({x.layer_id_list[0], x.src_part_id, x.scaler_id, x.layer_status}),
            std::vector<int>({3, 0, 0, LAYER_IN_PGM}));
  // Two outputs take two neighbouring blocks from the start of the table; -1 marks the four that
  // stay free.
  EXPECT_EQ(Owners(), std::vector<int>({0, 0, -1, -1, -1, -1}));
  // Two blocks of 8 MiB make 16 MiB, split evenly into four frame buffers of 4 MiB. The shrink
  // scaler's four base addresses are therefore 0, 4, 8 and 12 MiB.
  const u32 quarter = 16 * kMiB / 4;
  const _AUXShrinkScalerParam_t shrink = ShrinkBlock(0);
  // The single part fills the picture, so there is no crop and it is written from column 0 of a
  // 1920 column line. The output selection 0b0110 names connectors 1 and 2, the two the screen
  // owns.
  EXPECT_EQ(std::vector<int>({shrink.scaler_down_vin_h_disp, shrink.scaler_down_vin_v_disp,
                              shrink.scaler_down_crop_x, shrink.scaler_down_crop_y,
                              shrink.scaler_down_crop_width, shrink.scaler_down_crop_height,
                              shrink.scaler_down_wrh_len, shrink.scaler_down_ddr_pos,
                              shrink.scaler_down_inf_sel, shrink.scaler_down_lut_sel}),
            std::vector<int>({1920, 1080, 0, 0, 1920, 1080, 1920, 0, 0b0110, 0}));
  EXPECT_EQ(std::vector<u32>({shrink.scaler_down_membase_addr0, shrink.scaler_down_membase_addr1,
                              shrink.scaler_down_membase_addr2, shrink.scaler_down_membase_addr3}),
            std::vector<u32>({0, quarter, 2 * quarter, 3 * quarter}));

  // The zoom scaler of each connector; the right output reads from column 960 on, both
  // the window's 980 lines left on the outputs.
  EXPECT_EQ(AuxZoomOf(0), std::vector<int>({1, 2}));
  const struct {
    int zoom, h_pos, v_pos, width, read_from;
  } zooms[] = {{1, 960, 100, 960, 0}, {2, 0, 100, 960, 960}};
  for (const auto &z : zooms) {
    SCOPED_TRACE(z.zoom);
    const _AUXZoomScalerParam_t b = ZoomBlock(z.zoom);
    // Both outputs share the line length of 1920 of the stored picture and differ in where they
    // start reading: output 1 at column 0, output 2 at column 960.
    EXPECT_EQ(
        std::vector<int>({b.scaler_up_h_pos, b.scaler_up_v_pos, b.scaler_up_wrh_pos,
                          b.scaler_up_wrh_len, b.scaler_up_vin_v_disp, b.scaler_up_vout_v_disp}),
        std::vector<int>({z.h_pos, z.v_pos, z.read_from, 1920, 980, 980}));
    // The width is held to a lower bound only: the scaler may put out more columns than the output
    // shows, but fewer would leave part of the window unfilled. The unary plus hands gtest a plain
    // value instead of a reference to the block's field.
    EXPECT_GE(+b.scaler_up_vout_h_disp, z.width);
    // Sixteen columns take 8 address steps, so reading from column 960 starts 960 / 16 * 8 = 480
    // into each frame buffer. The same offset is added to all four bases, or the picture would
    // jump from one frame to the next.
    const u32 at = static_cast<u32>(z.read_from) / 16 * 8;
    EXPECT_EQ(std::vector<u32>({b.scaler_up_membase_addr0, b.scaler_up_membase_addr1,
                                b.scaler_up_membase_addr2, b.scaler_up_membase_addr3}),
              std::vector<u32>({at, quarter + at, 2 * quarter + at, 3 * quarter + at}));
    const ZoomScalerInfo_t &info = AuxPool().AuxScalerInfo.zoom_scaler[z.zoom];
    EXPECT_EQ(std::vector<int>({info.layer_id, info.scaler_id}), std::vector<int>({3, z.zoom}));
  }
  // The layer's output list names both; the source's one lane feeds the shrink scaler.
  const layer_Scaler_info_t &lists = l.layerScalerInfo;
  // Asserted before the loop indexes the list. Position, scaler and blender all equal the
  // connector, 1 and 2, and not the entry's index.
  ASSERT_EQ(lists.old_intf_num, 2);
  for (int k = 0; k < 2; ++k) {
    const layer_interface_t &e = lists.old_intf[k];
    EXPECT_EQ(std::vector<int>({e.on_used, e.slot_id, e.interface_pos, e.scaler_no, e.blender_no}),
              std::vector<int>({1, kAux, k + 1, k + 1, k + 1}));
  }
  EXPECT_EQ(NewRoutes(before), std::set<Route>({InputRoute(FirstLane(0), 0)}));
  ExpectNoBadRequests();
}

TEST_F(AuxLayers, SourcePartsBindAShrinkScalerAndALaneEach) {
  BUSL_ScreenManage &s = TwoOutputs();
  // The capacity decides into how many parts a source is split: a single link is one part, 4K is
  // four. Both cases run on one screen, so the second also shows that the first case's scaler is
  // given up and used again.
  const struct {
    const char *name;
    en_intreaface_capacity_mode capacity;
    int parts;
  } cases[] = {{"single link", EN_INTERFACE_SL, 1}, {"4K", EN_INTERFACE_4K, 4}};
  std::uint8_t id = 1;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Capacity(kIn, 0, c.capacity);
    Actual(kIn, 0, c.parts == 4 ? 3840 : 1920, c.parts == 4 ? 2160 : 1080);
    BUSL_LayerManage &l = ProgramLayer(s, id++, 0, 1920, 1080, 960, 0);
    // The starting points for routes and writes are taken per case, so that the second case is not
    // credited with what the first one sent.
    const std::set<Route> before = RouteSet();
    const std::size_t written = AnyWrites(kAux).size();
    ASSERT_EQ(Calc(s, l), ACK_OK);
    std::vector<int> scalers, parts;
    std::set<Route> routes;
    // Part k is expected on scaler k, fed by the k-th lane after the connector's first. The order
    // matters, since swapped lanes would put a quarter of the picture in the wrong place.
    for (int k = 0; k < c.parts; ++k) {
      scalers.push_back(k);
      routes.insert(
          InputRoute(static_cast<std::uint8_t>(FirstLane(0) + k), static_cast<std::uint8_t>(k)));
    }
    EXPECT_EQ(AuxShrinkOf(0), scalers);
    for (int k = 0; k < c.parts; ++k)
      EXPECT_EQ(AuxPool().AuxScalerInfo.shrink_scaler[k].src_part_id, k);
    // Two checks are needed because the 4K case reuses the first case's route from lane 0 to
    // scaler 0, which then does not count as new. The full set must hold every expected route, and
    // the new ones must hold no other.
    const std::set<Route> made = RouteSet();
    for (const Route &r : routes) EXPECT_EQ(made.count(r), 1u) << r.first << "->" << r.second;
    for (const Route &r : NewRoutes(before)) EXPECT_EQ(routes.count(r), 1u);
    // The earlier layer's scalers went with its screen's release: each part has one block.
    std::set<int> channels;
    // Zero blocks are the switch-off of the earlier layer's scalers and are skipped; what remains
    // are the scalers really in use.
    for (const auto &[channel, block] : Blocks(kAux, SHRINK_PARAM, written))
      if (!Zero(block)) channels.insert(channel);
    EXPECT_EQ(channels, std::set<int>(scalers.begin(), scalers.end()));
    // The checks below compare neighbouring parts and have nothing to say about a source of one
    // part.
    if (c.parts != 4) continue;
    // A part inside the source reads four columns before its own, from its strip's start;
    // its picture lies at its own column of each frame buffer (a quarter of two blocks).
    const std::unique_ptr<_LayerCalc_t> calc = Geometry(s, l);
    for (int k = 0; k < 2; ++k) {
      const _ShrinkScalerIn_t &in = calc->shrink_in_para[k];
      const _ShrinkScalerOut_t &o = calc->shrink_out_para[k];
      const _AUXShrinkScalerParam_t b = ShrinkBlock(k);
      // The column where the part starts reading is counted from its strip, so the strip's own
      // start is subtracted. Part 1 has a neighbour on its left and starts four columns later in
      // that count; part 0 has none.
      EXPECT_EQ(+b.scaler_down_crop_x,
                in.layer_crop_h_pos + o.scaler_hin_pos - in.src_split_sub_h_pos + (k ? 4 : 0));
      EXPECT_EQ(std::vector<int>({b.scaler_down_vin_h_disp, b.scaler_down_crop_width,
                                  b.scaler_down_ddr_pos, b.scaler_down_wrh_len}),
                std::vector<int>({o.scaler_hin_dis, o.scaler_hin_dis, o.scaler_hout_pos, 1920}));
      const u32 at = static_cast<u32>(o.scaler_vout_pos) * (1920 / 16) * 8 +
                     static_cast<u32>(o.scaler_hout_pos) / 16 * 8;
      EXPECT_EQ(std::vector<u32>({b.scaler_down_membase_addr0, b.scaler_down_membase_addr3}),
                std::vector<u32>({at, 12 * kMiB + at}));
    }
  }
}

TEST_F(AuxLayers, ProgramOfANormalScreenIsRoutedFromItsOutputCardsProgramLanes) {
  // Screen 4 is the source: its two outputs on the output card are what the AUX layer below shows.
  // Each becomes one part, hence the two shrink scalers 0 and 1.
  NormalScreen(4, {{Id(kOut, 0), 0, 0, 1920, 1080}, {Id(kOut, 1), 1920, 0, 1920, 1080}});
  BUSL_ScreenManage &s = TwoOutputs();
  BUSL_LayerManage *l = testsupport::AddLayer(&s, 0, 2, SOURCE_PGM, 4, en_AuxLayer);
  testsupport::AddCropEntry(*l, 4, SOURCE_PGM, false);
  testsupport::SetWindow(*l, 3840, 1080);
  ASSERT_EQ(Calc(s, *l), ACK_OK);
  EXPECT_EQ(AuxShrinkOf(0), std::vector<int>({0, 1}));
  // A screen's program carries the extra columns at its edges too.
  EXPECT_EQ(+ShrinkBlock(0).scaler_down_crop_x, 4);
  // The routes the pipeline made are those of each output's program channel.
  const std::set<Route> made = RouteSet();
  // Making the expected routes again by hand must change nothing. Had the pipeline chosen other
  // lanes, these calls would add or replace a route and the set would differ.
  root_->CrossManage->PGM2AUX_Channel_Switch(kOut, 0, kAux, 0);
  root_->CrossManage->PGM2AUX_Channel_Switch(kOut, 1, kAux, 1);
  EXPECT_EQ(RouteSet(), made);
  // A missing source screen is 19, an empty source 18; neither routes anything.
  auto calc = Geometry(s, *l);
  // Id 9 belongs to no screen of this test. The work area stays valid throughout, so the changed
  // source is the one reason for each refusal below, and preview as a source is refused just as an
  // empty one is.
  l->layer_info.layer_source.id = 9;
  EXPECT_EQ(AUXSwitchCrossPoint(&s, l, calc.get(), LAYER_IN_PGM), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(log_.Count("SOURCE_PGM : pNomalScreen is NULL (9)"), 1);
  l->layer_info.layer_source.type = SOURCE_EMPTY;
  EXPECT_EQ(AUXSwitchCrossPoint(&s, l, calc.get(), LAYER_IN_PGM), ACK_MANAGE_PARAM_INVALID);
  l->layer_info.layer_source.type = SOURCE_PVW;
  EXPECT_EQ(AUXSwitchCrossPoint(&s, l, calc.get(), LAYER_IN_PGM), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(RouteSet(), made);
}

// ---------------------------------------------------------------------------------------
// Refusals that leave the screen holding nothing

// The screen was placed once (scaler 0, zoom scalers 1 and 2, blocks of its own); its next
// calculation cannot be placed: the old blocks are switched off, nothing new is sent or
// routed, and the screen holds no AUX scaler and no memory.
void AuxLayers::ExpectPlacedNothing(BUSL_ScreenManage &s, BUSL_LayerManage &l, int other_scalers) {
  // The caller must have placed the layer once and then taken away what its next calculation
  // needs. Counting from here keeps the blocks of that first placement out of the checks.
  const std::size_t from = AnyWrites(kAux).size();
  const std::set<Route> before = RouteSet();
  EXPECT_EQ(Calc(s, l), ACK_MANAGE_PARAM_INVALID);
  EXPECT_TRUE(AuxShrinkOf(0).empty());
  EXPECT_TRUE(AuxZoomOf(0).empty());
  for (int owner : Owners()) EXPECT_NE(owner, 0);
  // Screen id 250 stands for the scalers that OccupyAux took. Their number must not change, or the
  // clean-up has freed what belongs to another screen.
  EXPECT_EQ(static_cast<int>(AuxShrinkOf(250).size()), other_scalers);
  // Shrink channels are listed as they are and zoom channels with 100 added, so one list covers
  // both: 0 is shrink scaler 0, 101 and 102 are zoom scalers 1 and 2. A list also catches a block
  // that is sent twice, which a set would hide.
  std::vector<int> zeroed;
  for (const auto &[channel, block] : Blocks(kAux, SHRINK_PARAM, from)) {
    EXPECT_TRUE(Zero(block)) << channel;
    zeroed.push_back(channel);
  }
  for (const auto &[channel, block] : Blocks(kAux, ZOOM_PARAM, from)) {
    EXPECT_TRUE(Zero(block)) << channel;
    zeroed.push_back(100 + channel);
  }
  EXPECT_EQ(zeroed, std::vector<int>({0, 101, 102}));
  // The crosspoint keeps the old route as well: giving up the scalers does not take a route away.
  EXPECT_EQ(RouteSet(), before);
  EXPECT_EQ(l.layerScalerInfo.old_intf_num, 0);
}

TEST_F(AuxLayers, DualLinkSourceWithFifteenScalersBoundBindsNothing) {
  BUSL_ScreenManage &s = TwoOutputs();
  BUSL_LayerManage &l = ProgramLayer(s, 3, 0, 3840, 1080);
  ASSERT_EQ(Calc(s, l), ACK_OK);
  ASSERT_EQ(AuxShrinkOf(0), std::vector<int>({0}));
  // Everything but scaler 0 is taken. The new calculation frees scaler 0 first, so one is free
  // where a dual link source needs two, and that one must not stay bound to the screen.
  for (int k = 1; k < SCALER_NUM; ++k) OccupyAux(k);
  Capacity(kIn, 0, EN_INTERFACE_DL);
  ExpectPlacedNothing(s, l, 15);
}

TEST_F(AuxLayers, ScreenWithoutARunOfFreeBlocksBindsNothing) {
  BUSL_ScreenManage &s = TwoOutputs();
  // The window spans both outputs, so zoom scalers 1 and 2 are in use, as ExpectPlacedNothing
  // requires.
  BUSL_LayerManage &l = ProgramLayer(s, 3, 0, 3840, 1080);
  ASSERT_EQ(Calc(s, l), ACK_OK);
  // Its own blocks apart: freed, they still make no run of two.
  const int owners[AUX_DDR_BLOCK_NUM] = {0, 7, 0, 7, -1, 7};
  // Written over the pool after a good placement. Once the screen's blocks 0 and 2 are freed,
  // blocks 0, 2 and 4 are free: three in number, but no two side by side, and two outputs need a
  // run of two.
  std::copy(owners, owners + AUX_DDR_BLOCK_NUM, AuxPool().AuxDDRBlockScnID);
  ExpectPlacedNothing(s, l, 0);
  EXPECT_EQ(Owners(), std::vector<int>({-1, 7, -1, 7, -1, 7}));
}

TEST_F(AuxLayers, CalculationRefusesWhatIsNotAProgramLayerOfAnAuxScreenBeforeAnyChange) {
  BUSL_ScreenManage &s = TwoOutputs();
  BUSL_LayerManage &l = ProgramLayer(s, 3, 0);
  ASSERT_EQ(Calc(s, l), ACK_OK);
  // The count is compared again after the refused calculations and at the very end, so a single
  // write by any refused call fails the test.
  const std::size_t writes = AnyWrites(kAux).size();
  EXPECT_EQ(AuxCalcWinParam(nullptr, &l, l.layer_info.layer_Identi), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(AuxCalcWinParam(&s, nullptr, l.layer_info.layer_Identi), ACK_MANAGE_RAM_ERROR);
  // A copy is altered here, so the layer itself still says program: the scene handed in as an
  // argument is what gets refused. The next case changes the layer's own screen type and has to
  // restore it afterwards.
  Layer_Identi_t preview = l.layer_info.layer_Identi;
  preview.sceneType = LAYER_IN_PVW;
  EXPECT_EQ(AuxCalcWinParam(&s, &l, preview), ACK_MANAGE_PARAM_INVALID);
  l.layer_info.layer_Identi.screenType = NorScreenType;
  EXPECT_EQ(Calc(s, l), ACK_MANAGE_RAM_ERROR);
  l.layer_info.layer_Identi.screenType = AuxScreenType;
  // No work area: 19.
  g_split_stage_hooks.alloc = [](std::size_t) -> void * { return nullptr; };
  EXPECT_EQ(Calc(s, l), ACK_MANAGE_RAM_ERROR);
  // The hook is global and has to be cleared before Geometry and the stages below run.
  g_split_stage_hooks.alloc = nullptr;
  EXPECT_EQ(AnyWrites(kAux).size(), writes);
  EXPECT_EQ(AuxShrinkOf(0), std::vector<int>({0}));
  EXPECT_EQ(AuxZoomOf(0), std::vector<int>({1}));
  // The stages refuse what they cannot place, binding nothing.
  std::uint8_t list[16];
  // A request for no parts and one for sixteen are both refused. The screen still holds scaler 0,
  // so sixteen could not be met in any case, and the later check for screen 1 shows that no
  // partial binding was left behind.
  EXPECT_EQ(_AUXShrinkPoolAlloc(1, 4, LAYER_IN_PGM, 0, list), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(_AUXShrinkPoolAlloc(1, 4, LAYER_IN_PGM, 16, list), ACK_MANAGE_PARAM_INVALID);
  auto calc = Geometry(s, l);
  // The AUX card has four connectors, at positions 0 to 3. Five ports are one too many, and so is
  // a port at position 4, even when the port count itself is fine.
  calc->valid_port_num = 5;
  EXPECT_EQ(_AUXZoomPoolAlloc(1, 4, 5, list, calc.get()), ACK_MANAGE_PARAM_INVALID);
  calc->port_scaler_calc[1].output_pos = 4;
  EXPECT_EQ(_AUXZoomPoolAlloc(1, 4, 2, list, calc.get()), ACK_MANAGE_PARAM_INVALID);
  EXPECT_TRUE(AuxShrinkOf(1).empty());
  EXPECT_TRUE(AuxZoomOf(1).empty());
  // This screen is set up but was not calculated, so it owns no memory block for a zoom scaler to
  // read from.
  BUSL_ScreenManage &bare = AuxScreen(1, {{Id(kAux, 3), 0, 0, 1920, 1080}});
  EXPECT_EQ(AUXZoomScalerChannalApply(&bare, &l, calc.get(), LAYER_IN_PGM),
            ACK_MANAGE_PARAM_INVALID);  // no memory: no zoom scaler bound
  EXPECT_TRUE(AuxZoomOf(1).empty());
  // Channels 16 and 4 are the first past the end of the shrink and zoom scalers, which catches a
  // bound that is off by one.
  EXPECT_EQ(AUXShrinkScalerParamSend(16, {}), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(AUXZoomScalerParamSend(4, {}), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(AnyWrites(kAux).size(), writes);
}

// ---------------------------------------------------------------------------------------
// Frame memory

TEST_F(AuxLayers, EraseRangesCoverEachScreensFourFrameBuffersWithTwoScreensInterleaved) {
  // Screen 0 takes two blocks and screen 1 one, so their memories differ in both start and size:
  // 16 MiB from 0, and 8 MiB from 16 MiB.
  BUSL_ScreenManage &a = TwoOutputs(0, 0);
  BUSL_ScreenManage &b = AuxScreen(1, {{Id(kAux, 2), 0, 0, 1920, 1080}});
  BUSL_LayerManage &la = ProgramLayer(a, 1, 0);
  BUSL_LayerManage &lb = ProgramLayer(b, 2, 1);
  ASSERT_EQ(Calc(a, la), ACK_OK);
  ASSERT_EQ(Calc(b, lb), ACK_OK);
  ASSERT_EQ(Owners(), std::vector<int>({0, 0, 1, -1, -1, -1}));
  const std::size_t from = AnyWrites(kAux).size();
  // The calls alternate between the screens, so a range remembered from the call before would show
  // as the wrong screen's memory. Step 0 covers the first three frame buffers and step 1 the
  // fourth: 12 + 4 MiB for screen 0, 6 + 2 MiB for screen 1.
  Aux_ddr_use_ease(&la, 0);
  Aux_ddr_use_ease(&lb, 0);
  Aux_ddr_use_ease(&la, 1);
  Aux_ddr_use_ease(&lb, 1);
  const u32 b_start = 16 * kMiB;
  EXPECT_EQ(Erases(from), std::vector<Erase>({{0, 12 * kMiB},
                                              {b_start, 6 * kMiB},
                                              {12 * kMiB, 4 * kMiB},
                                              {b_start + 6 * kMiB, 2 * kMiB}}));
  // A screen without memory, or with no range left, erases nothing.
  BUSL_ScreenManage &c = AuxScreen(2, {{Id(kAux, 3), 0, 0, 1920, 1080}});
  // The layer is added but not calculated, so its screen has no block.
  BUSL_LayerManage &lc = ProgramLayer(c, 3, 2);
  const std::size_t later = AnyWrites(kAux).size();
  Aux_ddr_use_ease(&lc, 0);
  Aux_ddr_use_ease(&lc, 1);
  Aux_ddr_use_ease(nullptr, 0);
  EXPECT_TRUE(Erases(later).empty());
}

TEST_F(AuxLayers, FreezeCleanErasesTheLastFrameBufferFiveTimesOnAuxCardScreensOnly) {
  BUSL_ScreenManage &s = TwoOutputs();
  BUSL_LayerManage &l = ProgramLayer(s, 1, 0);
  ASSERT_EQ(Calc(s, l), ACK_OK);
  std::size_t from = AnyWrites(kAux).size();
  // The screen has 16 MiB, so its last frame buffer is the 4 MiB from 12 MiB on. The expected list
  // holds that same range five times and nothing of the first three buffers.
  EXPECT_EQ(AuxFreezeDdrClean(&s, LAYER_IN_PGM), ACK_OK);
  EXPECT_EQ(Erases(from), std::vector<Erase>(5, {12 * kMiB, 4 * kMiB}));

  BUSL_ScreenManage &mvr = Create(1, AuxScreenType);
  // This screen has the AUX type too, but its output is on the MVR card. The type alone therefore
  // must not decide whether the AUX card's memory is erased.
  Wall(mvr, {{MVR_AUX_OUTPUT_ID, 0, 0, 1920, 1080}});
  BUSL_ScreenManage &normal = NormalScreen(2, {{Id(kOut, 0), 0, 0, 1920, 1080}});
  // Blocks in their names, so that only the refusal keeps them from being erased.
  AuxPool().AuxDDRBlockScnID[4] = 1;
  AuxPool().AuxDDRBlockScnID[5] = 2;
  from = AnyWrites(kAux).size();
  EXPECT_EQ(AuxFreezeDdrClean(&mvr, LAYER_IN_PGM), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(AuxFreezeDdrClean(&normal, LAYER_IN_PGM), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(AuxFreezeDdrClean(nullptr, LAYER_IN_PGM), ACK_MANAGE_RAM_ERROR);
  EXPECT_TRUE(Erases(from).empty());
}

// ---------------------------------------------------------------------------------------
// The layer manager

TEST_F(AuxLayers, LayerChangeFreezesLatchesAndErasesOverElevenFramePeriods) {
  // The rate is in hundredths of a hertz: 5000 is 50 Hz and 1000 / 50 = 20 ms; 6000 gives 16.67,
  // cut to 16. Zero and negative rates fall back to 16, and 24000, which would come to 4 ms, is
  // held at 8.
  const struct {
    int rate;
    unsigned frame_ms;
  } rates[] = {{6000, 16}, {5000, 20}, {0, 16}, {-300, 16}, {24000, 8}};
  std::uint8_t id = 0;
  for (const auto &r : rates) {
    SCOPED_TRACE(r.rate);
    // Each rate gets a new screen on the same connectors; the layer of the round before must be
    // closed by then, since zoom scalers go with connectors.
    BUSL_ScreenManage &s = TwoOutputs(id, 1);
    s.frame_rate = r.rate;
    BUSL_LayerManage &l = ProgramLayer(s, 1, 0);
    waits_.clear();
    const std::size_t from = AnyWrites(kAux).size();
    const std::size_t updates = GlobalUpdates();
    ASSERT_EQ(Change(l), ACK_OK);
    const unsigned t = r.frame_ms;
    // The waits are indexed from here on, so the test stops if the change made a different number.
    // They add up to 3 + 2 + 3 + 3 = 11 periods.
    ASSERT_EQ(waits_.size(), 4u);
    EXPECT_EQ(std::vector<unsigned>({waits_[0].ms, waits_[1].ms, waits_[2].ms, waits_[3].ms}),
              std::vector<unsigned>({3 * t, 2 * t, 3 * t, 3 * t}));
    // Each step is latched before its wait: freeze, blocks, (erase), unfreeze.
    EXPECT_EQ(std::vector<std::size_t>({waits_[0].updates - updates, waits_[1].updates - updates,
                                        waits_[2].updates - updates, waits_[3].updates - updates}),
              std::vector<std::size_t>({1, 2, 2, 3}));
    const std::vector<testsupport::CardWrite> all = AnyWrites(kAux);
    // Cuts the AUX card's writes into the steps between waits, using the counts that Record kept.
    // The end is not included, so neighbouring parts share no write.
    const auto part = [&](std::size_t a, std::size_t b) {
      return std::vector<testsupport::CardWrite>(all.begin() + static_cast<long>(a),
                                                 all.begin() + static_cast<long>(b));
    };
    const auto masks = [&](const std::vector<testsupport::CardWrite> &w) {
      std::vector<int> out;
      for (const auto &x : w)
        if (x.addr == kAuxFreeze) out.push_back(x.data[0]);
      return out;
    };
    // Scaler blocks are told from other writes by their length alone, 54 or 49 bytes.
    const auto blocks = [&](const std::vector<testsupport::CardWrite> &w) {
      int n = 0;
      for (const auto &x : w) n += x.data.size() == 54 || x.data.size() == 49;
      return n;
    };
    // The window covers one output, but memory goes by the outputs of the screen: two blocks, 16
    // MiB, and so 4 MiB per frame buffer.
    const u32 q = 4 * kMiB;
    const std::vector<testsupport::CardWrite> before_calc = part(from, waits_[0].aux_writes);
    const std::vector<testsupport::CardWrite> calc =
        part(waits_[0].aux_writes, waits_[1].aux_writes);
    EXPECT_EQ(masks(before_calc), std::vector<int>({0b0110}));
    EXPECT_EQ(blocks(before_calc), 0);
    EXPECT_EQ(blocks(calc), 2);  // the shrink block and the covered output's zoom block
    // The first three frame buffers after the blocks settle, the last once unfrozen.
    const std::vector<Erase> both = {{0, 3 * q}, {3 * q, q}};
    // Counting from three later points pins each erase between two waits. Both ranges come after
    // the second wait has begun, the first is done before the third begins, and the last buffer
    // follows the start of the fourth, when the outputs are no longer frozen.
    EXPECT_EQ(Erases(from), both);
    EXPECT_EQ(Erases(waits_[1].aux_writes), both);
    EXPECT_EQ(Erases(waits_[2].aux_writes), std::vector<Erase>({{3 * q, q}}));
    EXPECT_EQ(Erases(waits_[3].aux_writes), std::vector<Erase>({{3 * q, q}}));
    EXPECT_EQ(masks(part(waits_[2].aux_writes, waits_[3].aux_writes)), std::vector<int>({0}));
    EXPECT_EQ(GlobalUpdates() - updates, 3u);
    // Frees the scalers and blocks, so the next screen starts from an empty pool and again gets
    // memory from address 0; otherwise the expected ranges would shift.
    ASSERT_EQ(l.Func_CloseLayer(), ACK_OK);
    ++id;
  }
}

TEST_F(AuxLayers, LayerChangeThatCannotPlaceStillUnfreezesAndAnswersTheRefusal) {
  BUSL_ScreenManage &s = TwoOutputs();
  BUSL_LayerManage &l = ProgramLayer(s, 1, 0);
  // With all shrink scalers taken by another owner, even a source of one part cannot be placed.
  for (int k = 0; k < SCALER_NUM; ++k) OccupyAux(k);
  const std::size_t from = AnyWrites(kAux).size();
  EXPECT_EQ(Change(l), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(log_.Count("FAULT: AuxCalcWinParam Error"), 1);
  // The unfreeze has to follow a failed calculation too, or the screen's outputs would stand still
  // until some later change. The four waits are gone through just as in a change that succeeds.
  EXPECT_EQ(FreezeMasks(from), std::vector<int>({0b0110, 0}));
  EXPECT_EQ(waits_.size(), 4u);
  EXPECT_TRUE(Erases(from).empty());  // the screen has no memory
}

TEST_F(AuxLayers, OnlyProgramLayersOfAuxCardScreensTakeTheAuxPipeline) {
  BUSL_ScreenManage &s = TwoOutputs();
  BUSL_LayerManage *preview =
      testsupport::AddLayer(&s, 1, 4, SOURCE_INPUT, Id(kIn, 0), en_AuxLayer);
  testsupport::SetWindow(*preview, 1920, 1080);
  // Makes sure that scene 1 really is the preview here; otherwise the test would pass or fail for
  // the wrong reason.
  ASSERT_EQ(preview->layer_info.layer_Identi.sceneType, LAYER_IN_PVW);
  // A logo layer takes its own pipeline, which has no blenders on the AUX card: refused
  // with nothing written to any card.
  StoredImage(FILE_LOGO, 1, 400, 200, 0x2000000);
  ASSERT_TRUE(s.pScreenMosaicData->SetObjectInt("window", "width", 3840));
  ASSERT_TRUE(s.pScreenMosaicData->SetObjectInt("window", "height", 1080));
  BUSL_LayerManage *logo = testsupport::AddLayer(&s, 0, 5, SOURCE_LOGO, 1, en_LogoLayer);
  testsupport::SetWindow(*logo, 400, 200, 100, 100);
  // A normal layer in the program of an AUX screen is no AUX layer: nothing is placed for it.
  BUSL_LayerManage *normal = testsupport::AddLayer(&s, 0, 6, SOURCE_INPUT, Id(kIn, 0), en_NorLayer);
  testsupport::AddCropEntry(*normal, Id(kIn, 0), SOURCE_INPUT, false);
  testsupport::SetWindow(*normal, 1920, 1080);
  ASSERT_EQ(normal->layer_info.layer_Identi.sceneType, LAYER_IN_PGM);
  const std::size_t from = AnyWrites(kAux).size();
  const std::size_t updates = GlobalUpdates();
  // The preview and the normal layer are answered with ACK_OK although nothing is placed on the
  // AUX card, while the logo is refused. Closing must also work for a layer that holds no AUX
  // scaler.
  for (BUSL_LayerManage *l : {preview, logo, normal}) {
    SCOPED_TRACE(l->layer_info.layer_Identi.layerId);
    const std::size_t all = AnyWrites().size();
    EXPECT_EQ(Change(*l), l == logo ? ACK_MANAGE_PARAM_INVALID : ACK_OK);
    EXPECT_EQ(l->Func_CloseLayer(), ACK_OK);
    if (l == logo) {
      EXPECT_EQ(AnyWrites().size(), all);
    }
  }
  EXPECT_EQ(log_.Count("FAULT: Logo_CalcPara Error"), 1);
  EXPECT_EQ(log_.Count("has no logo box"), 2);  // for each of its outputs
  // No recorded wait means that none of the three went through the freeze sequence, which would
  // have waited four times.
  EXPECT_TRUE(waits_.empty());
  EXPECT_EQ(AnyWrites(kAux).size(), from);
  EXPECT_EQ(GlobalUpdates(), updates);
  EXPECT_TRUE(AuxShrinkOf(0).empty());
  EXPECT_EQ(Owners(), std::vector<int>(AUX_DDR_BLOCK_NUM, -1));
}

TEST_F(AuxLayers, ReleaseFreesEveryAuxScalerAndBlockOfTheScreenWhicheverLayerBoundThem) {
  BUSL_ScreenManage &s = TwoOutputs(0, 1);
  BUSL_ScreenManage &other = AuxScreen(1, {{Id(kAux, 0), 0, 0, 1920, 1080}});
  BUSL_LayerManage &first = ProgramLayer(s, 1, 0);
  // The second window starts at column 1920 and lies wholly on connector 2, so its zoom scaler is
  // 2, while the first layer uses zoom scaler 1.
  BUSL_LayerManage &second = ProgramLayer(s, 2, 1, 1920, 1080, 1920, 0);
  BUSL_LayerManage &kept = ProgramLayer(other, 3, 2);
  // A dual link source has two parts. The first layer therefore takes shrink scalers 0 and 1, and
  // the other screen's layer gets 2, which shows later whether a release reaches too far.
  Capacity(kIn, 0, EN_INTERFACE_DL);
  ASSERT_EQ(Change(first), ACK_OK);
  ASSERT_EQ(Change(kept), ACK_OK);
  ASSERT_EQ(AuxShrinkOf(0), std::vector<int>({0, 1}));
  // One program layer per AUX screen: the second layer's change frees the first's.
  ASSERT_EQ(Change(second), ACK_OK);
  EXPECT_EQ(AuxShrinkOf(0), std::vector<int>({0}));
  EXPECT_EQ(AuxPool().AuxScalerInfo.shrink_scaler[0].layer_id_list[0], 2);
  EXPECT_EQ(AuxZoomOf(0), std::vector<int>({2}));
  EXPECT_EQ(AuxShrinkOf(1), std::vector<int>({2}));

  const std::size_t from = AnyWrites(kAux).size();
  // The layer being closed holds nothing any more; the second one does. Release goes by screen, so
  // closing the first switches off the second's picture as well.
  EXPECT_EQ(first.Func_CloseLayer(), ACK_OK);  // any program layer of the screen frees all
  EXPECT_TRUE(AuxShrinkOf(0).empty());
  EXPECT_TRUE(AuxZoomOf(0).empty());
  EXPECT_EQ(Owners(), std::vector<int>({-1, -1, 1, -1, -1, -1}));
  const auto zero_shrinks = Blocks(kAux, SHRINK_PARAM, from);
  const auto zero_zooms = Blocks(kAux, ZOOM_PARAM, from);
  // Exactly one zero block of each kind is sent, for the scalers still held. Shrink scaler 1,
  // given up at the second layer's change, is not switched off again.
  ASSERT_EQ(zero_shrinks.size(), 1u);
  EXPECT_EQ(zero_shrinks[0].first, 0);
  EXPECT_TRUE(Zero(zero_shrinks[0].second));
  ASSERT_EQ(zero_zooms.size(), 1u);
  EXPECT_EQ(zero_zooms[0].first, 2);
  EXPECT_TRUE(Zero(zero_zooms[0].second));
  EXPECT_EQ(first.layerScalerInfo.old_intf_num, 0);
  // The other screen keeps its scalers and memory.
  EXPECT_EQ(AuxShrinkOf(1), std::vector<int>({2}));
  EXPECT_EQ(AuxZoomOf(1), std::vector<int>({0}));
  // Release answers a preview scene and a missing screen with the same refusal.
  EXPECT_EQ(AUXLayerScalerChannalRelaese(&s, &first, LAYER_IN_PVW), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(AUXLayerScalerChannalRelaese(nullptr, &first, LAYER_IN_PGM), ACK_MANAGE_PARAM_INVALID);
}

// ---------------------------------------------------------------------------------------
// Threads

class AuxPoolThreads : public AuxLayers {};

// Two AUX screens changed at once from two threads share the AUX card's pool and memory:
// each ends holding its own scalers and blocks, never one of the other's.
TEST_F(AuxPoolThreads, TwoScreensPlacedAtOnceEachHoldTheirOwn) {
  // The screens need different amounts, two scalers and two blocks against one of each, so a
  // mix-up between them shows in the counts.
  BUSL_ScreenManage &a = TwoOutputs(0, 0);
  BUSL_ScreenManage &b = AuxScreen(1, {{Id(kAux, 2), 0, 0, 1920, 1080}});
  BUSL_LayerManage &la = ProgramLayer(a, 1, 0, 3840, 1080);
  BUSL_LayerManage &lb = ProgramLayer(b, 2, 1);
  Capacity(kIn, 0, EN_INTERFACE_DL);
  // Both threads add to it, so it is atomic. The result is checked once, after the join, and not
  // inside the threads.
  std::atomic<int> failed{0};
  auto run = [&failed](BUSL_ScreenManage &s, BUSL_LayerManage &l) {
    // Each round gives up what the screen held and takes it anew, so the threads meet again and
    // again in the pool. The erases in between also make them compete for the card's erase engine.
    for (int i = 0; i < 15; ++i) {
      if (AuxCalcWinParam(&s, &l, l.layer_info.layer_Identi) != ACK_OK) ++failed;
      Aux_ddr_use_ease(&l, 0);
      Aux_ddr_use_ease(&l, 1);
    }
  };
  // std::thread copies its arguments, so the screen and the layer are passed by std::ref to have
  // the thread work on the real objects.
  std::thread other(run, std::ref(b), std::ref(lb));
  run(a, la);
  // The pool is read only after the join; reading it earlier would race with the other thread.
  other.join();
  EXPECT_EQ(failed, 0);
  const std::vector<int> sa = AuxShrinkOf(0), sb = AuxShrinkOf(1);
  EXPECT_EQ(sa.size(), 2u);
  EXPECT_EQ(sb.size(), 1u);
  // The sizes show that neither screen lost a scaler, this check that none is held by both. Which
  // numbers each ends with depends on how the threads interleave, so they are not fixed here.
  for (int x : sa) EXPECT_EQ(std::count(sb.begin(), sb.end(), x), 0);
  // Zoom scalers go with connectors, so these sets are the same whatever the interleaving.
  EXPECT_EQ(AuxZoomOf(0), std::vector<int>({0, 1}));
  EXPECT_EQ(AuxZoomOf(1), std::vector<int>({2}));
  std::vector<int> owners = Owners();
  // Blocks are counted per owner and not by position, for the same reason as the shrink scalers:
  // two for the screen with two outputs, one for the other.
  EXPECT_EQ(std::count(owners.begin(), owners.end(), 0), 2);
  EXPECT_EQ(std::count(owners.begin(), owners.end(), 1), 1);
}

}  // namespace
