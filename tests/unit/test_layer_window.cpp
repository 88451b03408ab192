// The normal-layer window calculation on the in-process chassis: a layer's source as shrink
// jobs (empty, input, a screen's program), the output ports its window covers with their
// zoom jobs, the pipeline's order of stages and its refusals, the layer getters the stages
// read and the layer manager's branch into the pipeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BUSL_HVSplitCalcParm.h"
#include "BUSL_LayerManage.h"
#include "LayerOnChassis.h"

namespace {

using u32 = std::uint32_t;

constexpr std::uint8_t kIn = INPUT_SLOT_FIRST;
constexpr std::uint8_t kOutA = OUTPUT_SLOT_FIRST;      // a card that numbers DL ports by parity
constexpr std::uint8_t kOutB = OUTPUT_SLOT_FIRST + 1;  // one that numbers them by pair
constexpr std::uint16_t kModelA = 0x774C;
constexpr std::uint16_t kModelB = 0x774A;
// The slot goes into bits 16 and up and the connector into bits 8 to 15, with the low byte left
// zero: slot 2, connector 3 gives 0x20300.
constexpr u32 Id(int slot, int connector) { return static_cast<u32>(slot << 16 | connector << 8); }
const u32 kInput = Id(kIn, 0);

using Out = testsupport::WallOutput;

// Fixture that drives the stages directly or through the pipeline. The direct helpers share calc_,
// so a later stage reads what an earlier one left there, while CalcWinParam works without calc_
// and is observed through the recording hooks. The layer record in layer_ is the input to both.
class LayerWindow : public testsupport::LayerOnChassis {
 protected:
  void SetUp() override {
    LayerOnChassis::SetUp();
    // The two output cards need different models because the model decides how a dual-link output
    // maps to port positions.
    Place({{kIn, 0x7701}, {kOutA, kModelA}, {kOutB, kModelB}});
    calc_ = std::make_unique<_LayerCalc_t>();
    layer_ = std::make_unique<BUSL_LayerManage>();
    // Tests start as a normal layer in the program scene of screen 0; those that need another
    // kind, screen or scene call Identity again.
    Identity(0, NorScreenType, en_NorLayer, LAYER_IN_PGM);
  }

  void Identity(std::uint8_t screen, std::uint8_t type, EN_LAYER_TYPE kind, Layer_Status_t scene) {
    Layer_Identi_t &i = layer_->layer_info.layer_Identi;
    i.screenID = screen;
    i.screenType = type;
    i.layerId = 7;
    i.layerType = kind;
    i.sceneType = scene;
  }
  // Returns a copy of the identity in the record, so the argument handed to CalcWinParam or
  // Func_setLayerCalcParam agrees with the layer itself.
  Layer_Identi_t identi() const { return layer_->layer_info.layer_Identi; }
  void Source(Layer_Source_type type, u32 id = 0) { testsupport::SetSource(*layer_, type, id); }
  // Size comes first and position second, the reverse of the wall outputs, which list x and y
  // before width and height.
  void Window(int w, int h, int x = 0, int y = 0) { testsupport::SetWindow(*layer_, w, h, x, y); }
  // A crop entry of the layer for (id, type), in 1/100000 of the source.
  void CropEntry(u32 id, Layer_Source_type type, bool enable, u32 w = 100000, u32 h = 100000,
                 u32 x = 0, u32 y = 0) {
    // Entries are appended and counted in crop_num. A test that wants its own entry to be the only
    // one sets crop_num to 0 first, since Input has already added one.
    testsupport::AddCropEntry(*layer_, id, type, enable, w, h, x, y);
  }
  void Actual(int w, int h) { LayerOnChassis::Actual(kIn, 0, w, h); }
  // An input of that size and capacity, shown whole.
  void Input(int w, int h, en_intreaface_capacity_mode capacity) {
    // The live timing, the capacity, the source and a crop entry have to agree on the same
    // connector. The entry is needed even though it is disabled: without one the crop rectangle
    // comes out empty instead of whole.
    Actual(w, h);
    Capacity(kIn, 0, capacity);
    Source(SOURCE_INPUT, kInput);
    CropEntry(kInput, SOURCE_INPUT, false);
  }
  // Two 1920 x 1080 outputs side by side.
  static std::vector<Out> TwoOutputs() {
    return {{Id(kOutA, 0), 0, 0, 1920, 1080}, {Id(kOutA, 1), 1920, 0, 1920, 1080}};
  }

  // Runs the shrink stage alone. It sets src_port_num and fills one input and one output record
  // per source part in calc_.
  en_err_code Shrink(BUSL_ScreenManage &s) {
    return ShrinkParamCalc(&s, layer_.get(), calc_.get());
  }
  // Runs the port stage alone on the same calc_. It turns the shrink jobs already there into zoom
  // jobs per port, so Shrink has to run first whenever those jobs matter.
  en_err_code Spite(BUSL_ScreenManage &s) { return SpiteCalc(&s, layer_.get(), calc_.get()); }
  const _ShrinkScalerIn_t &in(int k) const { return calc_->shrink_in_para[k]; }
  const _ShrinkScalerOut_t &out(int k) const { return calc_->shrink_out_para[k]; }
  const _PortScalerCalc_t &port(int p) const { return calc_->port_scaler_calc[p]; }
  static bool Empty(const _ShrinkScalerOut_t &o) {
    // Compares the whole record, so one field that was not cleared is enough to fail. After Dirty
    // this shows that the stage zeroed the job itself.
    const _ShrinkScalerOut_t zero{};
    return std::memcmp(&o, &zero, sizeof o) == 0;
  }
  // Leftovers of an earlier calculation, which no stage may take for its own.
  void Dirty() { std::memset(calc_.get(), 0x5A, sizeof *calc_); }

  // Records the scaler stages as they run.
  void RecordStages() {
    // The hooks are global and each lambda writes into this fixture. Calling RecordStages again
    // installs the same hooks anew and does not clear stages_.
    auto &h = g_split_stage_hooks;
    h.LayerScalerChannalRelaese = [this](BUSL_LayerManage &, _en_Layer_Status_t s) {
      // The scene is logged as its number, which the tests expect to be 2 for LAYER_IN_PGM and 4
      // for LAYER_IN_PVW.
      stages_.push_back("release " + std::to_string(s));
      return ACK_OK;
    };
    h.ShrinkScalerChannalApply = [this](BUSL_LayerManage &, const _LayerCalc_t &c,
                                        std::uint8_t copy, _en_Layer_Status_t s) {
      stages_.push_back("shrink " + std::to_string(copy) + " " + std::to_string(s));
      // The pipeline's work area is not calc_, so the counts are copied out here while the hook
      // can still see it.
      parts_seen_ = c.src_port_num;
      ports_seen_ = c.valid_port_num;
      // This answer can be set by the test because it decides whether the pipeline goes on to the
      // zoom and crosspoint stages.
      return shrink_answer_;
    };
    h.ZoomScalerChannalApply = [this](BUSL_LayerManage &, const _LayerCalc_t &,
                                      _en_Layer_Status_t) {
      stages_.push_back("zoom");
      return ACK_MANAGE_DATA_MISMATCH;  // not examined
    };
    h.SwitchCrossPoint = [this](BUSL_LayerManage &, const _LayerCalc_t &c, _en_Layer_Status_t) {
      stages_.push_back("cross");
      // The port count is taken here as well, since a quick switch reaches this hook without
      // passing the shrink one.
      ports_seen_ = c.valid_port_num;
      return ACK_MANAGE_DATA_MISMATCH;  // not examined
    };
  }

  std::unique_ptr<_LayerCalc_t> calc_;
  std::unique_ptr<BUSL_LayerManage> layer_;
  std::vector<std::string> stages_;
  en_err_code shrink_answer_ = ACK_OK;
  // -1 means that no hook has run, which keeps it apart from a real count of 0.
  int parts_seen_ = -1, ports_seen_ = -1;
};

// ---------------------------------------------------------------------------------------
// The source as shrink jobs

TEST_F(LayerWindow, EmptySourceIsOneWholeJobShrunkToTheWindow) {
  BUSL_ScreenManage &s = NormalScreen(0, TwoOutputs());
  Source(SOURCE_EMPTY);
  // The step is ((in - 1) << 16) / (out - 1): (1919 << 16) / 959 = 131140 for a window of 960. The
  // larger window stops at the source's 1920 x 1080 with step 65536, exactly 1.0, because this
  // stage only shrinks and enlarging is left to the zoom jobs.
  const struct {
    int w, h, out_w, out_h, step;
  } cases[] = {{960, 540, 960, 540, 131140}, {3840, 2160, 1920, 1080, 65536}};
  for (const auto &c : cases) {
    Window(c.w, c.h);
    ASSERT_EQ(Shrink(s), ACK_OK);
    ASSERT_EQ(calc_->src_port_num, 1);
    // The single part touches all four edges of the picture, so every border flag is set.
    EXPECT_EQ(std::vector<int>({in(0).src_left_bord, in(0).src_right_bord, in(0).src_up_bord,
                                in(0).src_down_bord}),
              std::vector<int>({1, 1, 1, 1}));
    EXPECT_EQ(std::vector<int>({in(0).src_in_width, in(0).src_in_height, in(0).src_out_width,
                                in(0).src_out_height, in(0).in_sub_width, in(0).in_sub_height}),
              std::vector<int>({1920, 1080, c.out_w, c.out_h, 1920, 1080}));
    EXPECT_EQ(out(0).scaler_h_ratio, c.step);
    EXPECT_EQ(out(0).scaler_hout_dis, c.out_w);
  }
}

TEST_F(LayerWindow, FourKInputGivesFourStripsAndACropClearsTheStripsItMisses) {
  BUSL_ScreenManage &s = NormalScreen(0, TwoOutputs());
  Input(3840, 2160, EN_INTERFACE_4K);
  // The right half of the picture: strips 2 and 3.
  layer_->layer_info.layer_source.crop_num = 0;
  // The ratios come as width, height, x, y. 3840 x 50000 / 100000 = 1920 gives both the width and
  // the left edge of the crop.
  CropEntry(kInput, SOURCE_INPUT, true, 50000, 100000, 50000, 0);
  // The window has the size of the crop, so nothing is scaled and the expected positions below can
  // be read as plain pixels.
  Window(1920, 2160);
  // Strips 0 and 1 get no picture, and their output records must be zeroed rather than keep old
  // bytes.
  Dirty();
  ASSERT_EQ(Shrink(s), ACK_OK);
  ASSERT_EQ(calc_->src_port_num, 4);
  for (int k = 0; k < 4; ++k) {
    // Strip positions are columns of the full source, 3840 / 4 = 960 apart, and are filled in even
    // for strips the crop misses.
    EXPECT_EQ(in(k).src_split_sub_h_pos, 960 * k) << k;
    EXPECT_EQ(in(k).src_split_sub_width, 960) << k;
    EXPECT_EQ(in(k).layer_crop_h_pos, 1920) << k;
    EXPECT_EQ(in(k).src_in_width, 1920) << k;
  }
  // Strips 0 and 1 cover columns 0 to 1919 and the crop starts at 1920, so they share no column
  // with it.
  EXPECT_EQ(in(0).in_sub_width, 0);
  EXPECT_EQ(in(1).in_sub_width, 0);
  EXPECT_TRUE(Empty(out(0)));
  EXPECT_TRUE(Empty(out(1)));
  // In the crop's coordinates, each strip with the cut extras the source has beside it.
  EXPECT_EQ(std::vector<int>({in(2).in_sub_hstart_pos, in(2).in_sub_width, in(3).in_sub_hstart_pos,
                              in(3).in_sub_width}),
            std::vector<int>({0, 960, 960, 960}));
  // Strip 2 starts at the crop's left edge and has nothing to borrow there, but takes 4 columns
  // from strip 3 on its right: 960 + 4 = 964.
  EXPECT_EQ(std::vector<int>({out(2).scaler_hin_pos, out(2).scaler_hin_dis,
                              out(2).scaler_out_l_extra_data, out(2).scaler_out_r_extra_data}),
            std::vector<int>({0, 964, 0, 4}));
  // Strip 3 is the mirror case: it starts 4 columns early, 960 - 4 = 956, and has no extra on the
  // right, where the crop ends.
  EXPECT_EQ(std::vector<int>({out(3).scaler_hin_pos, out(3).scaler_hin_dis,
                              out(3).scaler_out_l_extra_data, out(3).scaler_out_r_extra_data}),
            std::vector<int>({956, 964, 4, 0}));
}

TEST_F(LayerWindow, InputWithoutLiveTimingTakesThePresetOne) {
  BUSL_ScreenManage &s = NormalScreen(0, TwoOutputs());
  // A live size of 0 x 0 stands for an input without timing; the size set on the next line is what
  // the stage must fall back to.
  Input(0, 0, EN_INTERFACE_SL);
  Size(kIn, 0, 1280, 720);
  Window(1920, 1080);
  ASSERT_EQ(Shrink(s), ACK_OK);
  ASSERT_EQ(calc_->src_port_num, 1);
  EXPECT_EQ(std::vector<int>({in(0).src_in_width, in(0).src_in_height, in(0).in_sub_width,
                              in(0).src_split_sub_width}),
            std::vector<int>({1280, 720, 1280, 1280}));
  EXPECT_EQ(log_.Count("4KResource: Resolution = 0"), 1);
}

TEST_F(LayerWindow, MissingLayerCropEntryGivesAnEmptyRectangle) {
  BUSL_ScreenManage &s = NormalScreen(0, TwoOutputs());
  Input(3840, 2160, EN_INTERFACE_DL);
  layer_->layer_info.layer_source.crop_num = 0;
  // The id matches and the type does not, so this fails if the lookup compares the id alone.
  CropEntry(kInput, SOURCE_PGM, true);  // another source's entry
  Window(1920, 1080);
  Dirty();
  ASSERT_EQ(Shrink(s), ACK_OK);
  // The number of parts follows from the capacity, two for dual link, and not from the crop. An
  // empty rectangle therefore still yields two parts, both without picture.
  ASSERT_EQ(calc_->src_port_num, 2);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(in(k).src_in_width, 0);
    EXPECT_EQ(in(k).in_sub_width, 0);
    EXPECT_TRUE(Empty(out(k))) << k;
  }
}

// Each edge is size x ratio / 100000, rounded half up, with the product kept in 32 bits. The input
// connector's crop applies unless the layer's own entry is enabled, and with neither enabled the
// rectangle is the whole source.
TEST_F(LayerWindow, CropRatiosRoundHalfUpOverA32BitProduct) {
  BUSL_ScreenManage &s = NormalScreen(0, TwoOutputs());
  Window(1920, 1080);
  const struct {
    const char *name;
    int W, H;
    // The input's crop lists enable, x, y, width, height, whereas the layer entry below lists
    // width and height before x and y. In the first case 33333 gives x 640 and 66667 gives width
    // 1280.
    input_crop_info_t input;
    bool layer_crop;
    u32 w, h, x, y;      // the layer entry's ratios
    int rw, rh, rx, ry;  // the rectangle
  } cases[] = {
      // 1920 x 33333 = 639.99, x 66667 = 1280.01; 1080 x 12345 = 133.33.
      {"input crop",
       1920,
       1080,
       {1, 33333, 12345, 66667, 50000},
       false,
       0,
       0,
       0,
       0,
       1280,
       540,
       640,
       133},
      // 1000 x 150 / 100000 is 1.5 (up to 2), x 149 is 1.49 (down to 1).
      {"half up", 1000, 1000, {1, 150, 149, 100000, 100000}, false, 0, 0, 0, 0, 1000, 1000, 2, 1},
      // 50000 x 100000 wraps to 705032704: 7050.33.
      {"wrapped product",
       50000,
       1000,
       {1, 0, 0, 100000, 100000},
       false,
       0,
       0,
       0,
       0,
       7050,
       1000,
       0,
       0},
      // The layer's own crop replaces the input's, all four values.
      {"layer crop",
       1920,
       1080,
       {1, 33333, 12345, 66667, 50000},
       true,
       25000,
       50000,
       50000,
       25000,
       480,
       540,
       960,
       270},
      {"no crop", 1920, 1080, {0, 33333, 12345, 66667, 50000}, false, 0, 0, 0, 0, 1920, 1080, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Actual(c.W, c.H);
    Source(SOURCE_INPUT, kInput);
    // Entries are appended, so without this reset the entries of earlier cases would still be
    // counted and could be found first.
    layer_->layer_info.layer_source.crop_num = 0;
    CropEntry(kInput, SOURCE_INPUT, c.layer_crop, c.w, c.h, c.x, c.y);
    // Connector records lie in one flat array with four per slot, so this is connector 0 of the
    // input card.
    im().ConnectorData[kIn * 4].crop_info = c.input;
    ASSERT_EQ(Shrink(s), ACK_OK);
    ASSERT_EQ(calc_->src_port_num, 1);
    EXPECT_EQ(std::vector<int>({in(0).src_in_width, in(0).src_in_height, in(0).layer_crop_h_pos,
                                in(0).layer_crop_v_pos}),
              std::vector<int>({c.rw, c.rh, c.rx, c.ry}));
    // The strip keeps the full source width whatever the crop is; the crop narrows only the
    // rectangle.
    EXPECT_EQ(in(0).src_split_sub_width, c.W);
  }
}

TEST_F(LayerWindow, CutLayerWithoutSourceIsAPlainSingleLinkPicture) {
  BUSL_ScreenManage &s = NormalScreen(0, TwoOutputs());
  Identity(0, NorScreenType, en_CutLayer, LAYER_IN_PGM);
  layer_->layer_info.layer_cutFill.enable = 1;
  // With 4K left in place the source would be cut into four strips. The stage has to replace it
  // before it counts parts.
  layer_->layer_info.layer_source.capacityMode = EN_INTERFACE_4K;
  // Its source id names nothing; it is not read.
  Source(SOURCE_NO_SOURCE, Id(SLOT_NUM, 9));
  Window(960, 540);
  ASSERT_EQ(Shrink(s), ACK_OK);
  // The shrink stage writes this into the layer record itself, so the call is not free of side
  // effects on the layer.
  EXPECT_EQ(layer_->layer_info.layer_source.capacityMode, EN_INTERFACE_SL);
  ASSERT_EQ(calc_->src_port_num, 1);
  EXPECT_EQ(std::vector<int>({in(0).src_in_width, in(0).src_in_height, in(0).src_out_width}),
            std::vector<int>({1920, 1080, 960}));
  EXPECT_EQ(log_.Count("Source is NO_SOURCE CUT layer, set to SL capacity"), 1);
}

TEST_F(LayerWindow, SourcesGivingNoPartsAnswer0) {
  BUSL_ScreenManage &s = NormalScreen(0, TwoOutputs());
  Window(1920, 1080);
  // None of these is an error to the shrink stage: it answers ACK_OK with a part count of 0, and
  // the caller has to look at the count to tell.
  const struct {
    const char *name;
    Layer_Source_type type;
    u32 id;
    en_intreaface_capacity_mode capacity;
    const char *log;
  } cases[] = {
      // Layer records come back from the pool image: an id outside the chassis is refused
      // before it indexes the connector records.
      {"slot outside the chassis", SOURCE_INPUT, Id(SLOT_NUM, 0), EN_INTERFACE_SL,
       "outside the chassis"},
      {"connector 4", SOURCE_INPUT, Id(kIn, 4), EN_INTERFACE_SL, "outside the chassis"},
      {"unusable capacity", SOURCE_INPUT, kInput, EN_INTERFACE_CAPACITY_MODE_UNVAILD,
       "has capacity 255"},
      {"a picture source", SOURCE_BKG, 3, EN_INTERFACE_SL, nullptr},
      {"a missing program screen", SOURCE_PGM, 5, EN_INTERFACE_SL, "pNomalScreen is NULL (5)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Actual(1920, 1080);
    Capacity(kIn, 0, c.capacity);
    Source(c.type, c.id);
    // A stale count of 9 shows that the stage writes the 0 itself.
    calc_->src_port_num = 9;
    // The log grows over the loop and two cases share the same text, so the check is for one more
    // line than before.
    const int logged = c.log ? log_.Count(c.log) : 0;
    EXPECT_EQ(Shrink(s), ACK_OK);
    EXPECT_EQ(calc_->src_port_num, 0);
    if (c.log) {
      EXPECT_EQ(log_.Count(c.log), logged + 1);
    }
  }
}

TEST_F(LayerWindow, ProgramSourceTakesOneJobPerStripOfTheSourceScreen) {
  BUSL_ScreenManage &s = NormalScreen(0, TwoOutputs());
  // The second output shows from its column 200 on.
  NormalScreen(
      3, {{Id(kOutB, 0), 0, 0, 1920, 1080}, {Id(kOutB, 1), 1920, 0, 1920, 1080, 200, 0, 1720}});
  Source(SOURCE_PGM, 3);
  Window(1920, 540);
  ASSERT_EQ(Shrink(s), ACK_OK);
  ASSERT_EQ(calc_->src_port_num, 2);
  const auto row = [](const _ShrinkScalerIn_t &j) {
    // The order matters for reading the rows below: left and right border, source width in and
    // out, start and width of the visible part, strip position, crop offset, height out.
    return std::vector<int>({j.src_left_bord, j.src_right_bord, j.src_in_width, j.src_out_width,
                             j.in_sub_hstart_pos, j.in_sub_width, j.src_split_sub_h_pos,
                             j.layer_crop_h_pos, j.src_out_height});
  };
  EXPECT_EQ(row(in(0)), std::vector<int>({1, 0, 3840, 1920, 0, 1920, 0, 0, 540}));
  // The second output starts at 1920 and hides its first 200 columns, so its part starts at 1920 +
  // 200 = 2120 and is 1720 wide. The 200 also appears as the offset within the strip.
  EXPECT_EQ(row(in(1)), std::vector<int>({0, 1, 3840, 1920, 2120, 1720, 2120, 200, 540}));
  EXPECT_FALSE(Empty(out(1)));
}

TEST_F(LayerWindow, ProgramSourceOfDualLinkOutputsNumbersJobsByOutputAndStrip) {
  BUSL_ScreenManage &s = NormalScreen(0, TwoOutputs());
  NormalScreen(3, {{Id(kOutB, 0), 0, 0, 1920, 1080}, {Id(kOutB, 2), 1920, 0, 1920, 1080}},
               EN_INTERFACE_DL);
  Source(SOURCE_PGM, 3);
  Window(3840, 1080);
  ASSERT_EQ(Shrink(s), ACK_OK);
  ASSERT_EQ(calc_->src_port_num, 4);
  // Job output x 2 + strip; each strip's crop offset within its own strip.
  for (int k = 0; k < 4; ++k) {
    // Two outputs of two strips make four jobs in left to right order: job 3 is output 1, strip 1,
    // and starts at 1920 + 960 = 2880.
    EXPECT_EQ(in(k).in_sub_hstart_pos, 960 * k) << k;
    EXPECT_EQ(in(k).layer_crop_h_pos, 0) << k;
  }
  // Border flags belong to the edges of the whole source screen, so the inner strips have neither
  // side set.
  EXPECT_EQ(std::vector<int>({in(0).src_left_bord, in(1).src_left_bord, in(3).src_right_bord}),
            std::vector<int>({1, 0, 1}));
}

TEST_F(LayerWindow, ProgramSourceBeyondTheScreensALayerShowsIsRefusedWith17) {
  // Pinned per chassis: the limit and the work area's size are separate constants.
#ifdef QUELMAR_CHASSIS_C15
  constexpr int kLast = 23, kWorkAreaParts = 24;
#else
  constexpr int kLast = 31, kWorkAreaParts = 32;
#endif
  // Ids start at 0, so a last id of 31 means 32 screens. The check stops the build when one of
  // these constants changes without the others.
  static_assert(LAYER_PGM_SOURCE_MAX_ID == kLast && LAYER_CALC_SRC_NUM == kWorkAreaParts &&
                LAYER_CALC_PORT_NUM == kWorkAreaParts);
  BUSL_ScreenManage &s = NormalScreen(0, TwoOutputs());
  Source(SOURCE_PGM, kLast + 1);
  EXPECT_EQ(Shrink(s), ACK_MANAGE_DATA_MISMATCH);
  EXPECT_EQ(log_.Count("SOURCE_PGM : error sourceId (" + std::to_string(kLast + 1) + ")"), 1);
  // The last one it can show is only looked for.
  Source(SOURCE_PGM, kLast);
  // No screen with this id exists, so the stage takes the path of a missing screen: ACK_OK, unlike
  // the mismatch answered for the id one higher.
  EXPECT_EQ(Shrink(s), ACK_OK);
}

TEST_F(LayerWindow, WindowOfWidthZeroGivesEmptyJobs) {
  BUSL_ScreenManage &s = NormalScreen(0, TwoOutputs());
  Input(1920, 1080, EN_INTERFACE_DL);
  Window(0, 1080);
  Dirty();
  ASSERT_EQ(Shrink(s), ACK_OK);
  ASSERT_EQ(calc_->src_port_num, 2);
  // The source side is still described, 1920 / 2 = 960 columns per strip. Only the output records
  // are empty, since there is no width to scale to.
  EXPECT_EQ(in(0).in_sub_width, 960);
  EXPECT_TRUE(Empty(out(0)));
  EXPECT_TRUE(Empty(out(1)));
}

// ---------------------------------------------------------------------------------------
// The ports and their zoom jobs

TEST_F(LayerWindow, WindowOverTwoOutputsGivesEachPortItsStripWidenedByTheMargin) {
  BUSL_ScreenManage &s = NormalScreen(0, TwoOutputs());
  Source(SOURCE_EMPTY);
  Window(3840, 1080);
  ASSERT_EQ(Shrink(s), ACK_OK);
  ASSERT_EQ(Spite(s), ACK_OK);
  ASSERT_EQ(calc_->valid_port_num, 2);
  const auto row = [](const _PortScalerCalc_t &p) {
    const _MiddleModleCalcIn_t &m = p.middle_in_para;
    return std::vector<int>({p.slot_id, p.output_id, p.output_pos, m.layer_h_pos, m.layer_width,
                             p.layer_out_hpos, m.layer_v_pos, m.layer_height, p.layer_out_vpos,
                             m.layer_h_width, m.layer_v_height});
  };
  // The first port shows columns 0 to 1919 and adds 4 on its right, where the layer goes on: 1924.
  // It has no margin on the left or above, so the layer starts 4 into the widened output in both
  // directions.
  EXPECT_EQ(row(port(0)), std::vector<int>({kOutA, 0, 0, 0, 1924, 4, 0, 1080, 4, 3840, 1080}));
  // The second port takes its margin on the left, 1920 - 4 = 1916. The layer therefore starts at 0
  // in the widened output, while vertically it still starts at 4.
  EXPECT_EQ(row(port(1)), std::vector<int>({kOutA, 1, 1, 1916, 1924, 0, 0, 1080, 4, 3840, 1080}));
  // One zoom job each: the whole picture enlarged from 1920 to 3840, the port's piece.
  ASSERT_EQ(port(0).out_sub_num, 1);
  // The number of zoom jobs per port follows the source parts it needs, and this source has a
  // single part.
  ASSERT_EQ(port(1).out_sub_num, 1);
  const _ZoomScalerIn_t &z = port(1).zoom_scaler_in[0];
  EXPECT_EQ(std::vector<int>({z.out_sub_hstart_pos, z.out_sub_width, z.src_left_bord,
                              z.src_right_bord, z.src_in_width, z.src_out_width}),
            std::vector<int>({1916, 1924, 0, 1, 1920, 3840}));
  ASSERT_EQ(ZoomParamCalc(calc_.get()), ACK_OK);
  // (1919 << 16) / 3839; the first port's last sample 1923 reads up to 961, plus one.
  const _ZoomScalerOut_t &zo = port(0).zoom_scaler_out[0];
  // Source columns 0 to 962 make an input width of 963.
  EXPECT_EQ(std::vector<int>(
                {zo.scaler_h_ratio, zo.scaler_hin_pos, zo.scaler_hin_dis, zo.scaler_hout_dis}),
            std::vector<int>({32759, 0, 963, 1924}));
}

TEST_F(LayerWindow, FlipGivesTheFirstPortTheFarEndOfTheLayer) {
  BUSL_ScreenManage &s = NormalScreen(0, TwoOutputs());
  Source(SOURCE_EMPTY);
  Window(3840, 1080);
  // Bit 0 of the flip type mirrors horizontally and bit 1 vertically, so 3 does both. Only the
  // horizontal bit swaps the two ports' positions.
  const struct {
    std::uint8_t flip;
    int h0, h1, v0;
  } cases[] = {{0, 0, 1916, 0}, {1, 1916, 0, 0}, {2, 0, 1916, 0}, {3, 1916, 0, 0}};
  for (const auto &c : cases) {
    layer_->layer_info.layer_general.flipType = c.flip;
    ASSERT_EQ(Shrink(s), ACK_OK);
    ASSERT_EQ(Spite(s), ACK_OK);
    ASSERT_EQ(calc_->valid_port_num, 2);
    EXPECT_EQ(port(0).middle_in_para.layer_h_pos, c.h0) << int(c.flip);
    EXPECT_EQ(port(1).middle_in_para.layer_h_pos, c.h1) << int(c.flip);
    // The layer fits each output vertically: no flip moves it.
    EXPECT_EQ(port(0).middle_in_para.layer_v_pos, c.v0) << int(c.flip);
  }
  // A window over three outputs, off-centre: the middle port's part counts from the far end.
  BUSL_ScreenManage &three = NormalScreen(2, {{Id(kOutA, 0), 0, 0, 1920, 1080},
                                              {Id(kOutA, 1), 1920, 0, 1920, 1080},
                                              {Id(kOutA, 2), 3840, 0, 1920, 1080}});
  // The layer covers columns 400 to 5399, and the middle output with its margins 1916 to 3843,
  // which is 1928 wide. Unflipped it starts at 1916 - 400 = 1516; flipped it counts from the right
  // end, 5400 - 3844 = 1556.
  Window(5000, 1080, 400);
  for (std::uint8_t flip : {0, 1}) {
    layer_->layer_info.layer_general.flipType = flip;
    // Shrink is not repeated for the new window. The jobs from the loop above are still in calc_,
    // and only port positions, which come from the window and the wall, are checked.
    ASSERT_EQ(Spite(three), ACK_OK);
    ASSERT_EQ(calc_->valid_port_num, 3);
    EXPECT_EQ(port(1).middle_in_para.layer_h_pos, flip ? 5404 - 3848 : 1920 - 404) << int(flip);
    EXPECT_EQ(port(1).middle_in_para.layer_width, 1928);
  }
  // A layer taller than its output takes the lower end with a vertical flip.
  Window(1920, 2160);
  BUSL_ScreenManage &tall = NormalScreen(1, {{Id(kOutA, 0), 0, 0, 1920, 1080}});
  for (std::uint8_t flip : {0, 2}) {
    layer_->layer_info.layer_general.flipType = flip;
    ASSERT_EQ(Spite(tall), ACK_OK);
    ASSERT_EQ(calc_->valid_port_num, 1);
    // The output needs 1080 rows plus 4 below, 1084 of 2160. Flipped it takes them from the other
    // end: 2160 - 1084 = 1076.
    EXPECT_EQ(port(0).middle_in_para.layer_v_pos, flip ? 2164 - 1088 : 0) << int(flip);
    EXPECT_EQ(port(0).middle_in_para.layer_height, 1084);
  }
}

TEST_F(LayerWindow, MultiviewerAuxScreenTakesNoMargin) {
  BUSL_ScreenManage &aux = Create(1, AuxScreenType);
  Wall(aux, {{MVR_AUX_OUTPUT_ID, 0, 0, 1920, 1080}, {Id(kOutA, 1), 1920, 0, 1920, 1080}});
  // The wall must already hold MVR_AUX_OUTPUT_ID for the screen to count as this kind, and without
  // that the margins would come back.
  ASSERT_TRUE(aux.BUSL_isMVRAuxScreen());
  Source(SOURCE_EMPTY);
  Window(3840, 1080);
  ASSERT_EQ(Shrink(aux), ACK_OK);
  ASSERT_EQ(Spite(aux), ACK_OK);
  ASSERT_EQ(calc_->valid_port_num, 2);
  // The width stays 1920 and the layer starts at 0 in the output instead of 4. The second port is
  // on an ordinary card and gets no margin either, so the screen decides this and not the output.
  EXPECT_EQ(
      std::vector<int>({port(0).middle_in_para.layer_h_pos, port(0).middle_in_para.layer_width,
                        port(0).layer_out_hpos, port(0).layer_out_vpos}),
      std::vector<int>({0, 1920, 0, 0}));
  EXPECT_EQ(std::vector<int>({port(1).middle_in_para.layer_h_pos,
                              port(1).middle_in_para.layer_width, port(1).layer_out_hpos}),
            std::vector<int>({1920, 1920, 0}));
}

TEST_F(LayerWindow, PortPositionsFollowTheCapacityAndTheCardModel) {
  Source(SOURCE_EMPTY);
  Window(1920, 1080);
  const struct {
    const char *name;
    u32 output;
    en_intreaface_capacity_mode capacity;
    // Single link uses the connector number itself. By parity, connector 1 takes ports 1 and 3 and
    // connector 2 takes 0 and 2; by pair, connector 1 belongs to 0 and 1 and connector 2 to 2 and
    // 3. 4K takes the whole card.
    std::vector<int> positions;
  } cases[] = {
      {"SL", Id(kOutB, 3), EN_INTERFACE_SL, {3}},
      {"DL by parity", Id(kOutA, 1), EN_INTERFACE_DL, {1, 3}},
      {"DL by parity, even", Id(kOutA, 2), EN_INTERFACE_DL, {0, 2}},
      {"DL by pair", Id(kOutB, 1), EN_INTERFACE_DL, {0, 1}},
      {"DL by pair, second pair", Id(kOutB, 2), EN_INTERFACE_DL, {2, 3}},
      {"4K", Id(kOutB, 0), EN_INTERFACE_4K, {0, 1, 2, 3}},
  };
  std::uint8_t id = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    BUSL_ScreenManage &s = Create(id++, NorScreenType);
    Wall(s, {{c.output, 0, 0, 1920, 1080}}, c.capacity);
    ASSERT_EQ(Shrink(s), ACK_OK);
    ASSERT_EQ(Spite(s), ACK_OK);
    std::vector<int> positions;
    // Positions are collected in port order, so the comparison checks the order of the strips as
    // well as their numbers.
    for (int p = 0; p < calc_->valid_port_num; ++p) positions.push_back(port(p).output_pos);
    EXPECT_EQ(positions, c.positions);
  }
}

TEST_F(LayerWindow, OnlyTheVisiblePartOfAnOutputMakesAPort) {
  // The second output shows only its first 100 columns; the window lies right of them.
  BUSL_ScreenManage &s = NormalScreen(
      0, {{Id(kOutA, 0), 0, 0, 1920, 1080}, {Id(kOutA, 1), 1920, 0, 1920, 1080, 0, 0, 100}});
  Source(SOURCE_EMPTY);
  // The visible columns of the second output are 1920 to 2019. The first window covers 2100 to
  // 2599 and misses them, the second covers 1000 to 2499 and reaches them, and the third ends at
  // 599.
  const struct {
    int x, w;
    std::vector<int> connectors;
  } cases[] = {
      {2100, 500, {}},       // over the hidden part only
      {1000, 1500, {0, 1}},  // reaching into the visible columns
      {100, 500, {0}},
  };
  for (const auto &c : cases) {
    Window(c.w, 1080, c.x);
    ASSERT_EQ(Shrink(s), ACK_OK);
    // A window that meets no visible output is not an error: the answer is ACK_OK with no ports.
    ASSERT_EQ(Spite(s), ACK_OK);
    std::vector<int> connectors;
    for (int p = 0; p < calc_->valid_port_num; ++p) connectors.push_back(port(p).output_id);
    EXPECT_EQ(connectors, c.connectors) << c.x;
  }
}

TEST_F(LayerWindow, RefusedMiddleStageLeavesEveryPortWithoutJobs) {
  // No crop entry for the input: an empty rectangle, which the middle stage refuses.
  BUSL_ScreenManage &s = NormalScreen(0, TwoOutputs());
  Input(1920, 1080, EN_INTERFACE_SL);
  layer_->layer_info.layer_source.crop_num = 0;
  Window(3840, 1080);
  // The job counts start as garbage, so the zeros expected below must come from the port stage.
  Dirty();
  ASSERT_EQ(Shrink(s), ACK_OK);
  ASSERT_EQ(Spite(s), ACK_OK);
  // The ports themselves stay listed; the refusal takes away their zoom jobs and not their place
  // on the wall.
  ASSERT_EQ(calc_->valid_port_num, 2);
  EXPECT_EQ(port(0).out_sub_num, 0);
  EXPECT_EQ(port(1).out_sub_num, 0);
  // The zoom stage has to accept ports whose job count is 0.
  ASSERT_EQ(ZoomParamCalc(calc_.get()), ACK_OK);
}

// The work area is filled by hand, since only the port count and the slots matter here.
TEST_F(LayerWindow, CrossSlotsAreTheDistinctSlotsOfThePortsInOrder) {
  calc_->valid_port_num = 4;
  const std::uint8_t slots[] = {kOutB, kOutA, kOutB, kOutA + 2};
  for (int p = 0; p < 4; ++p) calc_->port_scaler_calc[p].slot_id = slots[p];
  std::uint8_t n = 0;
  std::uint8_t list[LAYER_CALC_PORT_NUM] = {};
  ASSERT_EQ(_LayerCrossSlotCacl(&n, list, calc_.get()), ACK_OK);
  // A slot is listed where it first appears, so the second kOutB adds nothing and the list is not
  // sorted.
  EXPECT_EQ(std::vector<int>(list, list + n), std::vector<int>({kOutB, kOutA, kOutA + 2}));
  // No ports: the count stays.
  calc_->valid_port_num = 0;
  n = 77;
  ASSERT_EQ(_LayerCrossSlotCacl(&n, list, calc_.get()), ACK_OK);
  // The function does not reset the count when there are no ports, so a caller has to set it to 0
  // beforehand, as the first call does.
  EXPECT_EQ(n, 77);
}

// ---------------------------------------------------------------------------------------
// The pipeline

TEST_F(LayerWindow, PipelineRunsTheScalerStagesInOrder) {
  BUSL_ScreenManage &s = NormalScreen(0, TwoOutputs());
  RecordStages();
  Source(SOURCE_EMPTY);
  Window(3840, 1080);
  Identity(0, NorScreenType, en_NorLayer, LAYER_IN_PVW);
  // The zoom and crosspoint answers are not looked at.
  EXPECT_EQ(CalcWinParam(&s, layer_.get(), identi()), ACK_OK);
  // The old scalers are released before new ones are asked for, and the preview scene, 4, is
  // passed to both stages.
  EXPECT_EQ(stages_, std::vector<std::string>({"release 4", "shrink 255 4", "zoom", "cross"}));
  EXPECT_EQ(parts_seen_, 1);
  EXPECT_EQ(ports_seen_, 2);
}

TEST_F(LayerWindow, PipelineStopsWhenNoShrinkScalersAreFree) {
  BUSL_ScreenManage &s = NormalScreen(0, TwoOutputs());
  RecordStages();
  shrink_answer_ = ACK_MANAGE_PARAM_INVALID;
  Source(SOURCE_EMPTY);
  Window(1920, 1080);
  EXPECT_EQ(CalcWinParam(&s, layer_.get(), identi()), ACK_MANAGE_PARAM_INVALID);
  // By the time the shrink stage refuses, the old scalers are already released. The refusal is
  // handed to the caller unchanged and neither zoom nor crosspoint runs.
  EXPECT_EQ(stages_, std::vector<std::string>({"release 2", "shrink 255 2"}));
}

TEST_F(LayerWindow, QuickSwitchOnlyReroutesTheSource) {
  BUSL_ScreenManage &s = NormalScreen(0, TwoOutputs());
  RecordStages();
  Source(SOURCE_EMPTY);
  Window(3840, 1080);
  layer_->quick_switch = true;
  EXPECT_EQ(CalcWinParam(&s, layer_.get(), identi()), ACK_OK);
  EXPECT_EQ(stages_, std::vector<std::string>({"cross"}));
  // The ports are still calculated for a quick switch, as the crosspoint stage needs them; only
  // the scaler stages are left out.
  EXPECT_EQ(ports_seen_, 2);
  EXPECT_EQ(log_.Count("inputbackup: quick switch CalcWinParam begin"), 1);
  EXPECT_EQ(log_.Count("inputbackup: quick switch CalcWinParam finish"), 1);
}

TEST_F(LayerWindow, SourcesWithoutPartsStillReleaseTheOldScalers) {
  // Kept as it is: the layer leaves its outputs and takes no new scalers.
  BUSL_ScreenManage &s = NormalScreen(0, TwoOutputs());
  RecordStages();
  Source(SOURCE_PGM, 5);
  Window(1920, 1080);
  EXPECT_EQ(CalcWinParam(&s, layer_.get(), identi()), ACK_OK);
  EXPECT_EQ(stages_, std::vector<std::string>({"release 2", "shrink 255 2", "zoom", "cross"}));
  // 0 rather than -1: the shrink stage was called, with nothing to apply.
  EXPECT_EQ(parts_seen_, 0);
}

// Both calculations have to finish before the first scaler is released. A refusal found later
// would leave the layer without the scalers it is showing with.
TEST_F(LayerWindow, PipelineRefusalsKeepWhatTheLayerShows) {
  BUSL_ScreenManage &s = NormalScreen(0, TwoOutputs());
  // A wall of 4K outputs with one more than the work area has ports for.
  BUSL_ScreenManage &wide = Create(1, NorScreenType);
  std::vector<Out> outs;
  // One output beyond what fits at four ports each: with 32 ports this is 9 outputs, or 36 ports.
  const int n = LAYER_CALC_PORT_NUM / 4 + 1;
  ASSERT_LE(n, SCREEN_OUTPUT_NUM);
  for (int i = 0; i < n; ++i)
    outs.push_back({Id(OUTPUT_SLOT_FIRST + i / 4, i % 4), 1920 * i, 0, 1920, 1080});
  Wall(wide, outs, EN_INTERFACE_4K);
  // A program source of dual-link outputs with more strips than the work area has parts.
  const int dl = LAYER_CALC_SRC_NUM / 2 + 1;
  ASSERT_LE(dl, SCREEN_OUTPUT_NUM);
  std::vector<Out> dl_outs;
  for (int i = 0; i < dl; ++i)
    dl_outs.push_back({Id(OUTPUT_SLOT_FIRST + i / 4, i % 4), 1920 * i, 0, 1920, 1080});
  NormalScreen(4, dl_outs, EN_INTERFACE_DL);

  const struct {
    const char *name;
    BUSL_ScreenManage *screen;
    Layer_Source_type type;
    u32 id;
    int width;
    en_err_code want;
  } cases[] = {
      {"more ports than the work area", &wide, SOURCE_EMPTY, 0, 1920 * n, ACK_MANAGE_PARAM_INVALID},
      {"more parts than the work area", &s, SOURCE_PGM, 4, 1920, ACK_MANAGE_PARAM_INVALID},
      {"a program screen beyond the ids", &s, SOURCE_PGM, LAYER_PGM_SOURCE_MAX_ID + 1, 1920,
       ACK_MANAGE_DATA_MISMATCH},
      {"no screen", nullptr, SOURCE_EMPTY, 0, 1920, ACK_MANAGE_RAM_ERROR},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RecordStages();
    stages_.clear();
    Source(c.type, c.id);
    Window(c.width, 1080);
    // The byte copy catches a change to any field of the layer record, including ones this test
    // does not name.
    const BUSL_LayerManage before = *layer_;
    EXPECT_EQ(CalcWinParam(c.screen, layer_.get(), identi()), c.want);
    EXPECT_TRUE(stages_.empty());
    EXPECT_EQ(std::memcmp(&before, layer_.get(), sizeof before), 0);
  }
  EXPECT_EQ(CalcWinParam(&s, nullptr, identi()), ACK_MANAGE_RAM_ERROR);

  // Straight into the stages, the limits hold the same: the ports stop at the work area's.
  Source(SOURCE_EMPTY);
  Window(1920 * n, 1080);
  ASSERT_EQ(Shrink(wide), ACK_OK);
  EXPECT_EQ(Spite(wide), ACK_MANAGE_PARAM_INVALID);
  // The count stops at the size of the port array, so the refused output has not been written past
  // its end.
  EXPECT_EQ(calc_->valid_port_num, LAYER_CALC_PORT_NUM);
}

TEST_F(LayerWindow, FailedAllocationAnswers19AndChangesNothing) {
  BUSL_ScreenManage &s = NormalScreen(0, TwoOutputs());
  RecordStages();
  // Makes the request for the pipeline's work area fail, which must be noticed before any stage
  // touches the layer.
  g_split_stage_hooks.alloc = [](std::size_t) -> void * { return nullptr; };
  // A cut layer without a source would have its capacity set by the shrink stage.
  Identity(0, NorScreenType, en_CutLayer, LAYER_IN_PGM);
  layer_->layer_info.layer_cutFill.enable = 1;
  layer_->layer_info.layer_source.capacityMode = EN_INTERFACE_4K;
  Source(SOURCE_NO_SOURCE);
  Window(1920, 1080);
  const BUSL_LayerManage before = *layer_;
  EXPECT_EQ(CalcWinParam(&s, layer_.get(), identi()), ACK_MANAGE_RAM_ERROR);
  EXPECT_TRUE(stages_.empty());
  // A capacity turned from 4K to single link would show up in this comparison.
  EXPECT_EQ(std::memcmp(&before, layer_.get(), sizeof before), 0);
}

// ---------------------------------------------------------------------------------------
// The layer manager's side

TEST_F(LayerWindow, LayerGettersReadTheRecord) {
  layer_info_t &info = layer_->layer_info;
  info.layer_window = {640, 360, -20, 30};
  size_pos_info_t win{};
  ASSERT_EQ(BUSL_GetLayerWindowInfo(layer_.get(), &win), ACK_OK);
  EXPECT_EQ(std::vector<int>({win.h_width, win.v_width, win.h_start, win.v_start}),
            std::vector<int>({640, 360, -20, 30}));
  EXPECT_EQ(BUSL_GetLayerWindowInfo(nullptr, &win), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(BUSL_GetLayerWindowInfo(layer_.get(), nullptr), ACK_MANAGE_RAM_ERROR);

  // Width and height are stored in 16 bits but only the low byte is read: 0x1234 gives 0x34 and
  // 0x0105 gives 0x05. The last four values are red, green, blue and alpha, while the check below
  // lists alpha first.
  info.layer_border = {1, 2, {}, 0x1234, 0x0105, 10, 20, 30, 40};
  layer_border_basic_info_t border{};
  ASSERT_EQ(BUSL_GetLayerBorderInfo(layer_.get(), &border), ACK_OK);
  EXPECT_EQ(std::vector<int>({border.enable, border.type, border.width, border.height,
                              border.border_color.a_val, border.border_color.r_val,
                              border.border_color.g_val, border.border_color.b_val}),
            std::vector<int>({1, 2, 0x34, 0x05, 40, 10, 20, 30}));
  EXPECT_EQ(BUSL_GetLayerBorderInfo(nullptr, &border), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(BUSL_GetLayerBorderInfo(layer_.get(), nullptr), ACK_MANAGE_RAM_ERROR);
}

TEST_F(LayerWindow, CropEntryIsFoundByIdAndTypeAmongTheCountedOnes) {
  CropEntry(kInput, SOURCE_PGM, true);
  CropEntry(kInput, SOURCE_INPUT, true);
  CropEntry(3, SOURCE_PGM, true);
  layer_source_t &src = layer_->layer_info.layer_source;
  // Entry 0 has the same id with another type, so the match has to skip it and land on entry 1.
  EXPECT_EQ(BUSL_GetLayerCropInfo(layer_.get(), kInput, SOURCE_INPUT), &src.layer_source_crop[1]);
  EXPECT_EQ(BUSL_GetLayerCropInfo(layer_.get(), 3, SOURCE_PGM), &src.layer_source_crop[2]);
  EXPECT_EQ(BUSL_GetLayerCropInfo(layer_.get(), 3, SOURCE_INPUT), nullptr);
  EXPECT_EQ(BUSL_GetLayerCropInfo(nullptr, 3, SOURCE_PGM), nullptr);
  // Only the counted entries, and never past the entries a record has.
  src.crop_num = 2;
  // The third entry still holds its data, but with a count of 2 it lies outside the search.
  EXPECT_EQ(BUSL_GetLayerCropInfo(layer_.get(), 3, SOURCE_PGM), nullptr);
  src.crop_num = 255;
  // An id that is not there forces the search to its end, so a count of 255 would run off the
  // array if it were not capped.
  EXPECT_EQ(BUSL_GetLayerCropInfo(layer_.get(), 99, SOURCE_PGM), nullptr);
}

TEST_F(LayerWindow, LayerCalculationRunsThePipelineForNormalCutAndMultiviewerAuxLayers) {
  // Screen id 2 is used twice, once as a normal and once as an AUX screen, so the layer's screen
  // type has to take part in finding the screen.
  NormalScreen(2, TwoOutputs());
  BUSL_ScreenManage &mvr_aux = Create(1, AuxScreenType);
  Wall(mvr_aux, {{MVR_AUX_OUTPUT_ID, 0, 0, 1920, 1080}});
  BUSL_ScreenManage &aux = Create(2, AuxScreenType);
  Wall(aux, {{Id(AUX_SLOT, 0), 0, 0, 1920, 1080}});
  RecordStages();
  Source(SOURCE_EMPTY);
  Window(1920, 1080);
  // An AUX layer runs the pipeline only on the multiviewer AUX screen. Layers that do not belong
  // here are passed over with ACK_OK, so the recorded stages and not the answer tell whether the
  // pipeline ran.
  const struct {
    const char *name;
    std::uint8_t screen, type;
    EN_LAYER_TYPE kind;
    bool runs;
    en_err_code want;
  } cases[] = {
      {"normal layer", 2, NorScreenType, en_NorLayer, true, ACK_OK},
      {"cut layer", 2, NorScreenType, en_CutLayer, true, ACK_OK},
      {"multiviewer AUX screen", 1, AuxScreenType, en_AuxLayer, true, ACK_OK},
      {"background layer", 2, NorScreenType, en_BkgLayer, false, ACK_OK},
      // Its own pipeline, which refuses a source that is no logo.
      {"logo layer", 2, NorScreenType, en_LogoLayer, false, ACK_MANAGE_PARAM_INVALID},
      {"another AUX screen", 2, AuxScreenType, en_AuxLayer, false, ACK_OK},
      {"no such screen", 9, NorScreenType, en_NorLayer, false, ACK_MANAGE_RAM_ERROR},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    stages_.clear();
    Identity(c.screen, c.type, c.kind, LAYER_IN_PVW);
    EXPECT_EQ(layer_->Func_setLayerCalcParam(identi(), 1), c.want);
    EXPECT_EQ(!stages_.empty(), c.runs);
    if (c.runs) {
      EXPECT_EQ(stages_.front(), "release 4");
    }
  }
  // A test's hook answers instead.
  g_layer_hooks.Func_setLayerCalcParam = [](BUSL_LayerManage &, Layer_Identi_t, std::uint8_t) {
    return ACK_MANAGE_DATA_MISMATCH;
  };
  stages_.clear();
  Identity(2, NorScreenType, en_NorLayer, LAYER_IN_PGM);
  EXPECT_EQ(layer_->Func_setLayerCalcParam(identi(), 1), ACK_MANAGE_DATA_MISMATCH);
  EXPECT_TRUE(stages_.empty());
}

}  // namespace
