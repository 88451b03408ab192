// A screen's outputs: the blending ramp and its gamma maps, the output records and their
// split into card strips, the crop and feather traffic per strip, the reference output's
// colour and timing, the mosaic change table, the AUX timing sync, one request to every
// output, the queries on the output list, and two screens feathered at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BUSL_InterfaceManage.h"
#include "BUSL_ScreenManage.h"
#include "FakeFpga.h"
#include "InterfaceOnChassis.h"
#include "MIO_JSON.h"
#include "ScreenOnChassis.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::Get16;
using testsupport::Get32;
using testsupport::Item;
using testsupport::TestScreen;
using testsupport::WithFeather;

constexpr std::uint32_t Id(int slot, int connector) {
  return static_cast<std::uint32_t>(slot << 16 | connector << 8);
}

// ---------------------------------------------------------------------------------------
// The blending ramp and its gamma maps

std::vector<double> Curve(int width) {
  std::vector<double> y(static_cast<std::size_t>(width), -1.0);
  _EDGE_blending_function(width, y.data());
  return y;
}

std::vector<std::uint16_t> Map(std::uint8_t side, int width, int gamma) {
  output_info_t output{};
  output.featherInfo[side] = {1, side, static_cast<std::uint16_t>(gamma),
                              static_cast<std::uint32_t>(width)};
  std::vector<std::uint16_t> map(static_cast<std::size_t>(width));
  EXPECT_EQ(_CalcFeatherGammaMap(side, output, map.data()), ACK_OK);
  return map;
}

TEST(ScreenBlend, CurveRisesToOneForEveryWidthUpTo8192) {
  std::vector<double> y(8192);
  for (int width = 1; width <= 8192; ++width) {
    _EDGE_blending_function(width, y.data());
    ASSERT_EQ(y[width - 1], 1.0) << width;
    if (width >= 10) {
      ASSERT_EQ(y[0], 0.0) << width;
    }
    for (int i = 1; i < width; ++i) ASSERT_LE(y[i - 1], y[i]) << width << " at " << i;
  }
}

TEST(ScreenBlend, NarrowCurvesAreTheSegmentsThemselves) {
  // Below ten pixels the first segment is empty and no join dips: 1 - cos^p of (i + 1) / W
  // quarter turns, p 2.1 up to W / 3, 2.0 up to W / 2, then 1.95, and 1 at the end.
  const struct {
    int width;
    std::vector<double> y;
  } cases[] = {
      {1, {1.0}},
      {2, {0.5, 1.0}},
      {3, {0.260711, 0.741184, 1.0}},
      {5, {0.100019, 0.345492, 0.645206, 0.898734, 1.0}},
      {9, {0.031637, 0.122453, 0.260711, 0.413176, 0.577593, 0.741184, 0.876576, 0.967088, 1.0}},
  };
  for (const auto &c : cases) {
    const std::vector<double> y = Curve(c.width);
    for (int i = 0; i < c.width; ++i) EXPECT_NEAR(y[i], c.y[i], 1e-6) << c.width << " at " << i;
  }
  // The first value of widths 3 to 9 is the 2.1 segment's at 1.
  EXPECT_NEAR(Curve(7)[0], 1 - std::pow(std::cos(1.0 / 7 * 3.141592654 / 2), 2.1), 1e-12);
}

TEST(ScreenBlend, GammaMapsRiseForTopAndLeftAndFallForBottomAndRight) {
  const struct {
    int width, gamma;
    std::vector<std::uint16_t> rising, falling;
  } cases[] = {
      {1, 100, {4096}, {0}},
      {1, 220, {4096}, {0}},
      {2, 100, {2048, 4096}, {2048, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " gamma " + std::to_string(c.gamma));
    EXPECT_EQ(Map(FEATHER_TOP, c.width, c.gamma), c.rising);
    EXPECT_EQ(Map(FEATHER_LEFT, c.width, c.gamma), c.rising);
    EXPECT_EQ(Map(FEATHER_BOTTOM, c.width, c.gamma), c.falling);
    EXPECT_EQ(Map(FEATHER_RIGHT, c.width, c.gamma), c.falling);
  }
}

TEST(ScreenBlend, GammaOneIsTheCurveAndTwoPointTwoLiftsTheMiddle) {
  constexpr int kWidth = 300;
  const std::vector<double> y = Curve(kWidth);
  const std::vector<std::uint16_t> plain = Map(FEATHER_LEFT, kWidth, 100);
  const std::vector<std::uint16_t> lifted = Map(FEATHER_LEFT, kWidth, 220);
  const std::vector<std::uint16_t> falling = Map(FEATHER_RIGHT, kWidth, 220);
  for (int i = 0; i < kWidth; ++i) {
    EXPECT_EQ(plain[i], std::lround(y[i] * 4096)) << i;
    EXPECT_GE(lifted[i], plain[i]) << i;
    EXPECT_EQ(falling[i], std::lround(std::pow(1 - y[i], 100.0 / 220) * 4096)) << i;
  }
  EXPECT_EQ(lifted.front(), 0);
  EXPECT_EQ(lifted.back(), 4096);
  // Half-way the ramp is at 0.5: 2048 plain, 0.5^(1/2.2) lifted.
  const int mid = kWidth / 2 - 1;
  EXPECT_NEAR(plain[mid], 2048, 41);
  EXPECT_NEAR(lifted[mid], std::pow(plain[mid] / 4096.0, 1 / 2.2) * 4096, 1);
  EXPECT_GT(lifted[mid] - plain[mid], 700);
}

TEST(ScreenBlend, TimingObjectToRecord) {
  MIO_JSONPtr timing(MIO_JSON_Parse(
      R"({"interlaced":1,"refresh":5994,"compatMode":7,)"
      R"("horizontal":{"totalTime":2200,"sync":44,"addTime":1920,"frontPorch":88,"syncPolarity":1},)"
      R"("vertical":{"totalTime":1125,"sync":5,"addTime":1080,"frontPorch":4}})"));
  video_timing_t t{};
  t.CompatMode = 3;
  ASSERT_EQ(_JsonTimingToStruct(timing.get(), &t), ACK_OK);
  // Each field by copy: the record is packed.
  EXPECT_EQ(+t.interlaced, 1);
  EXPECT_EQ(+t.freq, 5994);
  EXPECT_EQ(+t.HTotal, 2200);
  EXPECT_EQ(+t.HSync, 44);
  EXPECT_EQ(+t.HActive, 1920);
  EXPECT_EQ(+t.HFrontporch, 88);
  EXPECT_EQ(+t.HPolarity, +NEGATIVE);
  EXPECT_EQ(+t.VTotal, 1125);
  EXPECT_EQ(+t.VSync, 5);
  EXPECT_EQ(+t.VActive, 1080);
  EXPECT_EQ(+t.VFrontporch, 4);
  EXPECT_EQ(+t.VPolarity, +POSITIVE);  // missing: 0
  EXPECT_EQ(+t.CompatMode, 3) << "not the timing object's to set";
  EXPECT_EQ(_JsonTimingToStruct(nullptr, &t), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(_JsonTimingToStruct(timing.get(), nullptr), ACK_MANAGE_RAM_ERROR);
}

// ---------------------------------------------------------------------------------------
// Screens on the in-process chassis

// Keeps every strip the walk passes.
en_err_code Keep(BUSL_ScreenManage *, output_info_t, output_channel_info_t channel, void *param1,
                 void *) {
  static_cast<std::vector<output_channel_info_t> *>(param1)->push_back(channel);
  return ACK_OK;
}

// One card write as the card's memory takes it: Q records (and the chunks a long write is
// cut into) joined back into the write they carry. DF writes have fpga -1.
struct Landed {
  int fpga;
  std::uint32_t addr;
  Bytes data;
  bool operator==(const Landed &o) const {
    return fpga == o.fpga && addr == o.addr && data == o.data;
  }
};
std::ostream &operator<<(std::ostream &os, const Landed &w) {
  return os << "{fpga " << w.fpga << ", 0x" << std::hex << w.addr << std::dec << ", "
            << w.data.size() << " bytes}";
}

// A 22-byte crop and feather block, field by field.
Bytes Block(int width, int height, int cx, int cy, int cw, int ch, int up = 0, int down = 0,
            int left = 0, int right = 0, int enable = 0) {
  Bytes b(22, 0);
  auto put16 = [&](int at, int v) {
    b[at] = static_cast<std::uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8 & 0xFF);
  };
  put16(0, height);
  put16(2, width);
  b[4] = 1;  // crop on
  put16(5, cx);
  put16(7, cy);
  put16(9, cw);
  put16(11, ch);
  put16(13, up);
  put16(15, down);
  put16(17, left);
  put16(19, right);
  b[21] = static_cast<std::uint8_t>(enable);
  return b;
}

class ScreenOutputs : public testsupport::InterfaceOnChassis {
 protected:
  // A Q card with 4K connectors and a DF card with single-link ones.
  static constexpr std::uint8_t kQ4k = OUTPUT_SLOT_FIRST;       // 0x774C
  static constexpr std::uint8_t kDfSl = OUTPUT_SLOT_FIRST + 1;  // 0x7745

  void SetUp() override {
    InterfaceOnChassis::SetUp();
    Place({{kQ4k, 0x774C, true}, {kDfSl, 0x7745}});
    LayoutRow(kQ4k, 29);  // every connector 4K
  }
  void TearDown() override {
    ExpectNoBadRequests();
    InterfaceOnChassis::TearDown();
  }

  // Where a write of `len` bytes with this function code, channel and packet lands.
  Landed Expect(std::uint8_t slot, en_func_module code, int channel, Bytes data,
                std::uint16_t pack_size = 0, std::uint16_t pack_num = 0) {
    pro_subcard_t r = BUSL_CardRequest(code, Model(slot), slot, static_cast<en_ch_num>(channel),
                                       data.data(), static_cast<std::uint32_t>(data.size()));
    r.pack_size = pack_size;
    r.pack_num = pack_num;
    Bytes work(data.size() + Q_RECORD_HEAD);
    std::uint32_t addr = 0;
    EXPECT_EQ(write_analyse_conv_addr_data(r, get_subcard_sys_version(r), &addr, work.data(),
                                           work.size()),
              ACK_OK);
    if (addr != Q_RECORD_WRITE_ADDR) return {-1, addr, std::move(data)};
    return {work[0], Get32(&work[1]), std::move(data)};
  }
  // The slot's card writes from request `from` on, as they land.
  std::vector<Landed> LandedOn(std::uint8_t slot, std::size_t from) {
    std::vector<Landed> out;
    const std::vector<Write> writes = Writes(slot, from);
    for (const Write &w : writes) {
      Landed l{-1, static_cast<std::uint32_t>(w.first), w.second};
      if (w.first == Q_RECORD_WRITE_ADDR && w.second.size() >= Q_RECORD_HEAD) {
        l = {w.second[0], Get32(&w.second[1]),
             Bytes(w.second.begin() + Q_RECORD_HEAD, w.second.end())};
      }
      // A chunk that goes on where the last write ended is that write's.
      if (!out.empty() && out.back().fpga == l.fpga &&
          out.back().addr + out.back().data.size() == l.addr) {
        out.back().data.insert(out.back().data.end(), l.data.begin(), l.data.end());
        continue;
      }
      out.push_back(std::move(l));
    }
    return out;
  }
  std::size_t Mark(std::uint8_t slot) { return CardRequests(slot).size(); }

  // The strips of output `index` of `screen` as the walk passes them.
  static std::vector<output_channel_info_t> Strips(TestScreen &s, std::uint8_t index) {
    std::vector<output_channel_info_t> strips;
    s.screen->BUSL_ForeachInterfaceSubChannel(s.screen->OutInterfaceId[index], index, &strips,
                                              nullptr, Keep);
    return strips;
  }
};

// ---------------------------------------------------------------------------------------
// Output records and their strips

TEST_F(ScreenOutputs, RecordTakesSizeFromThePresetAndCapsFeatherAtHalfTheOutput) {
  Size(kQ4k, 0, 3840, 2160);
  Size(kDfSl, 2, 1280, 720);
  TestScreen s;
  // Widths beyond half the output; the DF output's items name the sides out of order and
  // once a side that does not exist.
  const std::string odd = WithFeather(
      Item(Id(kDfSl, 2), -50, 20, 0, 0, 1280, 720),
      R"([{"type":3,"enable":1,"gamma":180,"width":900},{"type":7,"enable":1,"width":50},)"
      R"({"type":0,"enable":1,"gamma":250,"width":400},{"type":2,"width":20}])");
  s.Mosaic({Item(Id(kQ4k, 0), 100, 200, 10, 20, 3800, 2100, {2000, 1000, 5000, 300}, 150), odd});
  s.Records();
  EXPECT_EQ(log_.Count("names side 7: ignored"), 1);

  const output_info_t &q = s.screen->outputInfos[0];
  EXPECT_EQ(q.interfaceId, Id(kQ4k, 0));
  EXPECT_EQ(q.index, 0);
  EXPECT_EQ(q.channelNum, 4);
  EXPECT_EQ(q.posInfo.x, 100);
  EXPECT_EQ(q.posInfo.y, 200);
  EXPECT_EQ(q.posInfo.width, 3840u);
  EXPECT_EQ(q.posInfo.height, 2160u);
  EXPECT_EQ(q.cropInfo.cropX, 10);
  EXPECT_EQ(q.cropInfo.cropY, 20);
  EXPECT_EQ(q.cropInfo.cropW, 3800u);
  EXPECT_EQ(q.cropInfo.cropH, 2100u);
  const struct {
    int output, side, enable, gamma;
    std::uint32_t width;
  } sides[] = {
      {0, FEATHER_TOP, 1, 150, 1080},  // 2000 cut to half the height
      {0, FEATHER_BOTTOM, 1, 150, 1000},
      {0, FEATHER_LEFT, 1, 150, 1920},  // 5000 cut to half the width
      {0, FEATHER_RIGHT, 1, 150, 300},
      {1, FEATHER_TOP, 1, 250, 360},
      {1, FEATHER_BOTTOM, 0, 0, 0},   // named by no item
      {1, FEATHER_LEFT, 0, 220, 20},  // enable and gamma missing: the template's
      {1, FEATHER_RIGHT, 1, 180, 640},
  };
  for (const auto &c : sides) {
    SCOPED_TRACE(std::to_string(c.output) + " side " + std::to_string(c.side));
    const output_feather_info_t &f = s.screen->outputInfos[c.output].featherInfo[c.side];
    EXPECT_EQ(f.type, c.side);
    EXPECT_EQ(f.enable, c.enable);
    EXPECT_EQ(f.gamma, c.gamma);
    EXPECT_EQ(f.width, c.width);
  }
  const output_info_t &sl = s.screen->outputInfos[1];
  EXPECT_EQ(sl.index, 1);
  EXPECT_EQ(sl.channelNum, 1);
  EXPECT_EQ(sl.posInfo.x, -50);

  // A bad id, and no mosaic.
  s.screen->OutInterfaceId[1] = Id(SLOT_NUM, 0);
  EXPECT_EQ(_GetOutputInfoInScreen(s.screen, 1), ACK_PROTOCOL_VERIFY_ERROR);
  s.screen->OutInterfaceId[1] = Id(kDfSl, 0) | 1;
  EXPECT_EQ(_GetOutputInfoInScreen(s.screen, 1), ACK_PROTOCOL_VERIFY_ERROR);
  EXPECT_EQ(log_.Count("FAULT: interface id info Error"), 2);
  _DisposeDataClassInScreen(s.screen->pScreenMosaicData);
  s.screen->pScreenMosaicData = nullptr;
  EXPECT_EQ(_GetOutputInfoInScreen(s.screen, 0), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(_GetOutputInfoInScreen(nullptr, 0), ACK_MANAGE_RAM_ERROR);
}

TEST_F(ScreenOutputs, AFeatherItemThatIsNotThereNamesNoSide) {
  Size(kDfSl, 0, 1920, 1080);
  TestScreen s;
  // Two items; items 2 and 3 are missing, and their "type" must not read as the top.
  s.Mosaic({WithFeather(Item(Id(kDfSl, 0), 0, 0, 0, 0, 1920, 1080),
                        R"([{"type":0,"enable":1,"gamma":100,"width":100},)"
                        R"({"type":2,"enable":1,"gamma":100,"width":50}])")});
  const std::string stored = testsupport::Render(s.screen->pScreenMosaicData);
  ASSERT_EQ(_GetOutputInfoInScreen(s.screen, 0), ACK_OK);
  const output_info_t &o = s.screen->outputInfos[0];
  EXPECT_EQ(o.featherInfo[FEATHER_LEFT].width, 50u);
  EXPECT_EQ(o.featherInfo[FEATHER_TOP].width, 100u);
  EXPECT_EQ(o.featherInfo[FEATHER_TOP].enable, 1);
  for (int side : {FEATHER_BOTTOM, FEATHER_RIGHT}) {
    EXPECT_EQ(o.featherInfo[side].type, side);
    EXPECT_EQ(o.featherInfo[side].enable, 0);
    EXPECT_EQ(o.featherInfo[side].width, 0u);
  }
  // A place past the mosaic's outputs reads as an empty item.
  s.screen->OutInterfaceId[1] = Id(kDfSl, 0);
  ASSERT_EQ(_GetOutputInfoInScreen(s.screen, 1), ACK_OK);
  EXPECT_EQ(s.screen->outputInfos[1].cropInfo.cropW, 0u);
  // Reading the records changed nothing of the mosaic: no item was added.
  EXPECT_EQ(testsupport::Render(s.screen->pScreenMosaicData), stored);
}

TEST_F(ScreenOutputs, ARecordThatCannotBeComputedIsNotWalkedWithTheOneBefore) {
  Size(kDfSl, 0, 1920, 1080);
  const struct {
    const char *what;
    std::uint32_t id;
    bool mosaic;
    en_err_code result;
  } cases[] = {
      {"a connector outside the chassis", Id(SLOT_NUM, 1), true, ACK_PROTOCOL_VERIFY_ERROR},
      {"a split", Id(kDfSl, 0) | 1, true, ACK_PROTOCOL_VERIFY_ERROR},
      {"no mosaic", Id(kDfSl, 0), false, ACK_MANAGE_RAM_ERROR},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TestScreen s;
    s.Mosaic({Item(Id(kDfSl, 0), 0, 0, 0, 0, 1920, 1080)});
    ASSERT_EQ(_GetOutputInfoInScreen(s.screen, 0), ACK_OK);
    ASSERT_EQ(Strips(s, 0).size(), 1u);
    // What the next mosaic has at the same place.
    s.screen->OutInterfaceId[0] = c.id;
    if (!c.mosaic) {
      _DisposeDataClassInScreen(s.screen->pScreenMosaicData);
      s.screen->pScreenMosaicData = nullptr;
    }
    EXPECT_EQ(_GetOutputInfoInScreen(s.screen, 0), c.result);
    EXPECT_EQ(s.screen->outputInfos[0].channelNum, 0);
    EXPECT_EQ(Strips(s, 0).size(), 0u)
        << "walked with the record of the output that was there before";
  }
}

TEST_F(ScreenOutputs, StripsCutTheCropAndTheSideBandsAcrossTheCardChannels) {
  struct Strip {
    int channel, x;
    std::uint32_t width;
    int cropX;
    std::uint32_t cropW;
    int left, right;
  };
  const struct {
    const char *what;
    std::uint32_t id;
    int width, px, cx, cw, left, right;
    std::vector<Strip> strips;
  } cases[] = {
      // 960-pixel strips; the left band of 1000 is 860 in strip 0 then 140, the right band
      // of 1000 is 80 in strip 2 then the whole visible 920 of strip 3.
      {"4K crop 100 wide 3700",
       Id(kQ4k, 1),
       3840,
       1000,
       100,
       3700,
       1000,
       1000,
       {{0, 1100, 860, 100, 860, 860, 0},
        {1, 1960, 960, 0, 960, 140, 0},
        {2, 2920, 960, 0, 960, 0, 80},
        {3, 3880, 920, 0, 920, 0, 920}}},
      // Inside strip 2 only: the others still come, empty.
      {"4K crop inside one strip",
       Id(kQ4k, 2),
       3840,
       0,
       2000,
       500,
       100,
       50,
       {{0, 0, 0, 0, 0, 0, 0},
        {1, 960, 0, 0, 0, 0, 0},
        {2, 2000, 500, 80, 500, 100, 50},
        {3, 2880, 0, 0, 0, 0, 0}}},
      {"4K full",
       Id(kQ4k, 0),
       3840,
       -10,
       0,
       3840,
       0,
       0,
       {{0, -10, 960, 0, 960, 0, 0},
        {1, 950, 960, 0, 960, 0, 0},
        {2, 1910, 960, 0, 960, 0, 0},
        {3, 2870, 960, 0, 960, 0, 0}}},
      // Single link: one strip on the connector's own channel.
      {"SL", Id(kDfSl, 3), 1920, 50, 20, 1800, 400, 300, {{3, 70, 1800, 20, 1800, 400, 300}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Size(static_cast<std::uint8_t>(c.id >> 16), static_cast<std::uint8_t>(c.id >> 8), c.width,
         2160);
    TestScreen s;
    s.Mosaic({Item(c.id, c.px, 30, c.cx, 40, c.cw, 2000, {600, 500, c.left, c.right})});
    s.Records();
    const std::vector<output_channel_info_t> strips = Strips(s, 0);
    ASSERT_EQ(strips.size(), c.strips.size());
    for (std::size_t k = 0; k < strips.size(); ++k) {
      SCOPED_TRACE(k);
      const output_channel_info_t &got = strips[k];
      const Strip &want = c.strips[k];
      EXPECT_EQ(got.index, k);
      EXPECT_EQ(got.channelID, want.channel);
      EXPECT_EQ(got.x, want.x);
      EXPECT_EQ(got.width, want.width);
      EXPECT_EQ(got.cropX, want.cropX);
      EXPECT_EQ(got.cropW, want.cropW);
      EXPECT_EQ(got.feather_left_width, want.left);
      EXPECT_EQ(got.feather_right_width, want.right);
      // Vertically every strip is the crop; top and bottom bands run through all.
      EXPECT_EQ(got.y, 70);
      EXPECT_EQ(got.height, 2000u);
      EXPECT_EQ(got.cropY, 40);
      EXPECT_EQ(got.cropH, 2000u);
      EXPECT_EQ(got.feather_up_width, 600);
      EXPECT_EQ(got.feather_down_width, 500);
      EXPECT_EQ(got.feather_enable, 0);
    }
  }
}

TEST_F(ScreenOutputs, DualLinkChannelsFollowTheCardsOutputChoice) {
  const struct {
    en_intreaface_choose_mode choice;
    std::vector<std::vector<int>> channels;  // by connector
  } cases[] = {
      // HDMI or DP: the connector's parity, then two on.
      {EN_INTERFACE_HDMI, {{0, 2}, {1, 3}, {0, 2}, {1, 3}}},
      {EN_INTERFACE_DP, {{0, 2}, {1, 3}, {0, 2}, {1, 3}}},
      // Either: the connector's pair.
      {EN_INTERFACE_HDMIDP, {{0, 1}, {0, 1}, {2, 3}, {2, 3}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.choice);
    Layout(kQ4k, EN_INTERFACE_DL, c.choice);
    for (int k = 0; k < 4; ++k) {
      SCOPED_TRACE(k);
      Size(kQ4k, static_cast<std::uint8_t>(k), 1920, 1080);
      TestScreen s;
      s.Mosaic({Item(Id(kQ4k, k), 0, 0, 0, 0, 1920, 1080)});
      s.Records();
      ASSERT_EQ(s.screen->outputInfos[0].channelNum, 2);
      const std::vector<output_channel_info_t> strips = Strips(s, 0);
      ASSERT_EQ(strips.size(), 2u);
      EXPECT_EQ(strips[0].channelID, c.channels[k][0]);
      EXPECT_EQ(strips[1].channelID, c.channels[k][1]);
      EXPECT_EQ(strips[1].x, 960);
    }
  }
}

// Counts the strips and answers 10 + the strip's index.
en_err_code AnswerIndex(BUSL_ScreenManage *, output_info_t, output_channel_info_t channel,
                        void *param1, void *) {
  ++*static_cast<int *>(param1);
  return static_cast<en_err_code>(10 + channel.index);
}

TEST_F(ScreenOutputs, WalkGoesOnAfterAFailureAndAnswersTheLastStrip) {
  TestScreen s;
  s.Mosaic({Item(Id(kQ4k, 0), 0, 0, 0, 0, 1920, 1080)});
  s.Records();
  int calls = 0;
  EXPECT_EQ(s.screen->BUSL_ForeachInterfaceSubChannel(Id(kQ4k, 0), 0, &calls, nullptr, AnswerIndex),
            static_cast<en_err_code>(13));
  EXPECT_EQ(calls, 4);
  // A record never computed has no strips.
  calls = 0;
  EXPECT_EQ(s.screen->BUSL_ForeachInterfaceSubChannel(Id(kQ4k, 0), 1, &calls, nullptr, AnswerIndex),
            ACK_OK);
  EXPECT_EQ(calls, 0);
}

// ---------------------------------------------------------------------------------------
// Crop and feather on the cards

TEST_F(ScreenOutputs, OneCropBlockPerStripThenFeatherBlocksAndMapsByModel) {
  Size(kQ4k, 0, 3840, 2160);
  Size(kDfSl, 1, 1920, 1080);
  TestScreen s;
  s.Mosaic({Item(Id(kQ4k, 0), 0, 0, 100, 0, 3700, 2160, {0, 300, 1000, 0}, 220),
            Item(Id(kDfSl, 1), 3700, 0, 0, 10, 1920, 1060, {50, 0, 200, 0}, 180)});
  s.Records();
  const std::uint16_t q_model = Model(kQ4k), df_model = Model(kDfSl);
  ASSERT_EQ(q_model, 0x774C);
  ASSERT_EQ(df_model, 0x7745);

  std::size_t q_from = Mark(kQ4k), df_from = Mark(kDfSl);
  s.SendCrop(0);
  s.SendCrop(1);
  // The crop alone: 960-wide strips of the 4K output, feathers off.
  EXPECT_EQ(LandedOn(kQ4k, q_from),
            (std::vector<Landed>{
                Expect(kQ4k, BORDER_FEATHER_ENABLE, 0, Block(960, 2160, 100, 0, 860, 2160)),
                Expect(kQ4k, BORDER_FEATHER_ENABLE, 1, Block(960, 2160, 0, 0, 960, 2160)),
                Expect(kQ4k, BORDER_FEATHER_ENABLE, 2, Block(960, 2160, 0, 0, 960, 2160)),
                Expect(kQ4k, BORDER_FEATHER_ENABLE, 3, Block(960, 2160, 0, 0, 920, 2160))}));
  EXPECT_EQ(LandedOn(kDfSl, df_from),
            (std::vector<Landed>{
                Expect(kDfSl, BORDER_FEATHER_ENABLE, 1, Block(1920, 1080, 0, 10, 1920, 1060))}));

  q_from = Mark(kQ4k);
  df_from = Mark(kDfSl);
  s.SendFeather(0);
  s.SendFeather(1);
  const output_info_t q = s.screen->outputInfos[0], df = s.screen->outputInfos[1];
  auto slice = [](const output_info_t &o, int side, std::size_t from, std::size_t n) {
    std::vector<std::uint16_t> map(o.featherInfo[side].width);
    _CalcFeatherGammaMap(static_cast<std::uint8_t>(side), o, map.data());
    Bytes bytes(n * 2);
    std::memcpy(bytes.data(), map.data() + from, bytes.size());
    return bytes;
  };
  // Q 0x774C: the wide table (50), packet 4096, packet number side << 4. Bottom and left on
  // (enable 0b0110); sides walked top to right, every strip's block before its map.
  const auto qblock = [&](int ch, int cx, int cw, int left) {
    return Expect(kQ4k, BORDER_FEATHER_ENABLE, ch,
                  Block(960, 2160, cx, 0, cw, 2160, 0, 300, left, 0, 6));
  };
  const auto qmap = [&](int ch, int side, std::size_t from, std::size_t n) {
    return Expect(kQ4k, BORDER_FEATHER_ALPHA_TARN, ch, slice(q, side, from, n), 0x1000,
                  static_cast<std::uint16_t>(side << 4));
  };
  const Landed qb[] = {qblock(0, 100, 860, 860), qblock(1, 0, 960, 140), qblock(2, 0, 960, 0),
                       qblock(3, 0, 920, 0)};
  EXPECT_EQ(LandedOn(kQ4k, q_from), (std::vector<Landed>{qb[0], qb[1],
                                                         qb[2], qb[3],  // top: none
                                                         qb[0], qmap(0, 1, 0, 300),
                                                         qb[1], qmap(1, 1, 0, 300),  // bottom
                                                         qb[2], qmap(2, 1, 0, 300),
                                                         qb[3], qmap(3, 1, 0, 300),
                                                         qb[0], qmap(0, 2, 0, 860),
                                                         qb[1], qmap(1, 2, 860, 140),
                                                         qb[2], qb[3],  // left
                                                         qb[0], qb[1],
                                                         qb[2], qb[3]}));  // right
  // DF 0x7745: the narrow table (49), packet number the side.
  const Landed dfb = Expect(kDfSl, BORDER_FEATHER_ENABLE, 1,
                            Block(1920, 1080, 0, 10, 1920, 1060, 50, 0, 200, 0, 5));
  EXPECT_EQ(
      LandedOn(kDfSl, df_from),
      (std::vector<Landed>{
          dfb, Expect(kDfSl, BORDER_FEATHER_ALPHA, 1, slice(df, 0, 0, 50), 0x1000, 0), dfb, dfb,
          Expect(kDfSl, BORDER_FEATHER_ALPHA, 1, slice(df, 2, 0, 200), 0x1000, 2), dfb}));
  // Q: top on every strip, left on two, right on every one; DF: bottom and right.
  EXPECT_EQ(log_.Count("SCREEN: Do not need send Gamma map."), 4 + 2 + 4 + 2);
}

TEST_F(ScreenOutputs, FeatherAnswersTheMapsRefusalAndWithoutAWalkNothing) {
  Size(kDfSl, 0, 1920, 1080);
  TestScreen s;
  s.Mosaic({Item(Id(kDfSl, 0), 0, 0, 0, 0, 1920, 1080, {0, 0, 100, 0})});
  s.Records();
  const output_info_t &o = s.screen->outputInfos[0];
  std::vector<std::uint16_t> map(100);
  _CalcFeatherGammaMap(FEATHER_LEFT, o, map.data());
  screen_feather_walk_t walk{FEATHER_LEFT, 0, 0};
  // A long write tries each chunk twice.
  const long left_map = GetSubCardProtoAddr(kDfSl, 0x7745, BORDER_FEATHER_ALPHA, 0, 0x1000, 2);
  chassis_->Command(R"({"cmd":"refuse","slot":)" + std::to_string(kDfSl) + R"(,"addr":)" +
                    std::to_string(left_map) + R"(,"ack":3,"count":2})");
  EXPECT_EQ(s.screen->BUSL_ForeachInterfaceSubChannel(Id(kDfSl, 0), 0, &walk, map.data(),
                                                      _SetInterfaceFeatherInScreen),
            static_cast<en_err_code>(3));
  EXPECT_EQ(log_.Count("FAULT: WriteOutputCard Feather Alpha Error, ack = 0x3"), 1);
  const std::size_t from = Mark(kDfSl);
  EXPECT_EQ(s.screen->BUSL_ForeachInterfaceSubChannel(Id(kDfSl, 0), 0, nullptr, map.data(),
                                                      _SetInterfaceFeatherInScreen),
            ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(_SetInterfaceCropInScreen(nullptr, o, {}, nullptr, nullptr), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(Mark(kDfSl), from);
}

TEST_F(ScreenOutputs, AMapThatCannotBeComputedIsNotSent) {
  Size(kDfSl, 0, 1920, 1080);
  TestScreen s;
  s.Mosaic({Item(Id(kDfSl, 0), 0, 0, 0, 0, 1920, 1080, {0, 0, 100, 0})});
  s.Records();
  // Bands wider than a mosaic names, as only a record written by code can hold; one that
  // does not fit an int used to pass as empty, its map unfilled.
  output_info_t o = s.screen->outputInfos[0];
  const struct {
    std::uint32_t width;
    en_err_code result;
  } cases[] = {
      {8192, ACK_OK}, {8193, ACK_MANAGE_PARAM_INVALID}, {0x80000000u, ACK_MANAGE_PARAM_INVALID}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.width);
    o.featherInfo[FEATHER_LEFT].width = c.width;
    std::vector<std::uint16_t> map(8192, 0xBEEF);
    EXPECT_EQ(_CalcFeatherGammaMap(FEATHER_LEFT, o, map.data()), c.result);
    EXPECT_EQ(map.back(), c.result == ACK_OK ? 4096 : 0xBEEF);
  }
  // Through the side walk: neither the strip's block nor a map reaches the card.
  s.screen->outputInfos[0].featherInfo[FEATHER_LEFT].width = 8193;
  const std::size_t from = Mark(kDfSl);
  EXPECT_EQ(_SendOutputFeatherSideInScreen(s.screen, 0, FEATHER_LEFT), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(Mark(kDfSl), from);
}

// ---------------------------------------------------------------------------------------
// The reference output's colour and timing

TEST_F(ScreenOutputs, ReferenceColourAndTimingReachEveryOutputWithTheirCopyModes) {
  // Three cards that copy: connector 2 repeats connector 0.
  constexpr std::uint8_t kColour = OUTPUT_SLOT_FIRST + 2, kTiming = OUTPUT_SLOT_FIRST + 3,
                         kSame = OUTPUT_SLOT_FIRST + 4;
  Place({{kColour, 0x7745}, {kTiming, 0x7745}, {kSame, 0x7745}});
  for (std::uint8_t slot : {kColour, kTiming, kSame})
    EditRecord(slot, [&](slot_info_t &r) {
      r.connectors[2].workMode = EN_INTERFACE_COPY;
      r.connectors[2].copyId = Id(slot, 0);
    });
  const char *kRef = R"("refOutputPara":{"colorDepth":{"presetColorDepth":10},)"
                     R"("colorSpace":{"presetColorSpace":1},"colorRange":{"presetColorRange":2}})";
  auto colour = [&](std::uint8_t slot, int connector) {
    BUSL_InterfaceData &d = data(slot, connector);
    return std::vector<int>{d.color_depth_data->GetInt("presetColorDepth", -1),
                            d.color_space_data->GetInt("presetColorSpace", -1),
                            d.color_range_data->GetInt("presetColorRange", -1)};
  };
  const std::vector<int> ref = {10, 1, 2};
  for (std::uint8_t slot : {kTiming, kSame}) {
    ASSERT_TRUE(data(slot, 0).color_depth_data->SetInt("presetColorDepth", 10));
    ASSERT_TRUE(data(slot, 0).color_space_data->SetInt("presetColorSpace", 1));
    ASSERT_TRUE(data(slot, 0).color_range_data->SetInt("presetColorRange", 2));
  }
  Size(kTiming, 0, 1280, 720);  // the reference timing is the template's 1920 x 1080
  ASSERT_NE(colour(kColour, 0), ref);
  ASSERT_NE(colour(kColour, 2), ref);

  TestScreen s;
  s.Mosaic({Item(Id(kColour, 0), 0, 0, 0, 0, 1920, 1080),
            Item(Id(kTiming, 0), 1920, 0, 0, 0, 1920, 1080),
            Item(Id(kSame, 0), 3840, 0, 0, 0, 1920, 1080)},
           kRef);
  const std::size_t colour_from = Mark(kColour), timing_from = Mark(kTiming),
                    same_from = Mark(kSame);
  EXPECT_EQ(_CheckOutputsParaInScreen(s.screen), ACK_OK);

  // Each value through its own update, kept and saved; copy mode 0 hands it to the copy.
  EXPECT_EQ(colour(kColour, 0), ref);
  EXPECT_EQ(testsupport::Stored(data(kColour, 0).color_depth_data),
            testsupport::Render(data(kColour, 0).color_depth_data));
  EXPECT_EQ(colour(kColour, 2), ref);
  // The timing through the preset update, then copy mode 1 writes the copy mask.
  EXPECT_EQ(data(kTiming, 0).presetTimingData->GetObjectInt("horizontal", "addTime", 0), 1920);
  EXPECT_EQ(data(kTiming, 0).presetTimingData->GetObjectInt("vertical", "addTime", 0), 1080);
  EXPECT_EQ(log_.Count("mydebug copy: screen ref slotid:" + std::to_string(kTiming)), 1);
  auto mask_writes = [&](std::uint8_t slot, std::size_t from) {
    int n = 0;
    for (const Write &w : Writes(slot, from)) n += w.first == 0x19036080 || w.first == 0x1A0E0080;
    return n;
  };
  EXPECT_EQ(mask_writes(kTiming, timing_from), 2);
  EXPECT_EQ(mask_writes(kColour, colour_from), 0);
  EXPECT_GT(Mark(kColour), colour_from);
  EXPECT_EQ(log_.Count("mydebug copy: screen ref slotid:" + std::to_string(kColour)), 0);
  // What already matches is left alone.
  EXPECT_EQ(Mark(kSame), same_from);

  // Without outputs: 0; without a mosaic: 19.
  s.Mosaic({}, kRef);
  EXPECT_EQ(_CheckOutputsParaInScreen(s.screen), ACK_OK);
  _DisposeDataClassInScreen(s.screen->pScreenMosaicData);
  s.screen->pScreenMosaicData = nullptr;
  EXPECT_EQ(_CheckOutputsParaInScreen(s.screen), ACK_MANAGE_RAM_ERROR);
}

// ---------------------------------------------------------------------------------------
// What a new mosaic changed

TEST_F(ScreenOutputs, ChangeTableFlagsAddedRemovedCropFeatherSideAndPosition) {
  for (std::uint8_t k = 0; k < 4; ++k) Size(kDfSl, k, 1920, 1080);
  Size(kQ4k, 0, 1920, 1080);
  const std::uint32_t kGone = Id(kDfSl, 0), kCrop = Id(kDfSl, 1), kFeather = Id(kDfSl, 2),
                      kKept = Id(kDfSl, 3), kNew = Id(kQ4k, 0), kOutside = Id(SLOT_NUM, 1);
  TestScreen s;
  s.Mosaic({Item(kGone, 0, 0, 0, 0, 1920, 1080), Item(kCrop, 1920, 0, 0, 0, 1920, 1080),
            Item(kFeather, 0, 1080, 0, 0, 1920, 1080, {10, 0, 100, 0}),
            Item(kKept, 1920, 1080, 0, 0, 1920, 1080, {0, 0, 0, 40})});
  s.Records();
  s.screen->OutInterfaceId[s.screen->OutInterfaceNum++] = kOutside;
  const std::uint8_t old_num = s.screen->OutInterfaceNum;
  std::vector<std::uint32_t> old_ids(s.screen->OutInterfaceId, s.screen->OutInterfaceId + old_num);
  std::vector<output_info_t> old_infos(s.screen->outputInfos, s.screen->outputInfos + old_num);

  ASSERT_TRUE(data(kQ4k, 0).presetTimingData->SetInt("refresh", 5000));
  s.Mosaic({Item(kCrop, 1920, 0, 8, 0, 1900, 1080),                       // crop
            Item(kFeather, 0, 1070, 0, 0, 1920, 1080, {30, 0, 100, 60}),  // y; top and right
            Item(kOutside, 0, 0, 0, 0, 10, 10),                           // no entry
            Item(kKept, 1920, 1080, 0, 0, 1920, 1080, {0, 0, 0, 40}),
            Item(kNew, -100, -50, 20, 0, 1880, 1080)});
  s.screen->screen_x = 0;
  s.screen->screen_y = 0;
  std::vector<outputs_change_Symbol_t> table(SCREEN_CHANGE_TABLE_NUM);
  EXPECT_EQ(
      _CheckMosaicOutputsChange(s.screen, old_num, old_ids.data(), old_infos.data(), table.data()),
      ACK_OK);
  const struct {
    std::uint32_t id;
    int changeType, index;
  } expected[] = {
      {kGone, SCREEN_OUTPUT_REMOVED, 0},
      {kCrop, SCREEN_CHANGE_CROP, 0},
      {kFeather, SCREEN_CHANGE_FEATHER | 0x10 | 0x80 | SCREEN_CHANGE_POS, 1},
      {kKept, 0, 3},
      {kNew, SCREEN_OUTPUT_ADDED, 4},
  };
  std::vector<outputs_change_Symbol_t> want(SCREEN_CHANGE_TABLE_NUM);
  for (const auto &e : expected)
    want[(e.id >> 16) * 4 + (e.id >> 8 & 0xFF)] = {e.changeType, e.id,
                                                   static_cast<std::uint8_t>(e.index)};
  for (int n = 0; n < SCREEN_CHANGE_TABLE_NUM; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(table[n].changeType, want[n].changeType);
    EXPECT_EQ(table[n].interfaceId, want[n].interfaceId);
    EXPECT_EQ(table[n].index, want[n].index);
  }
  // The outside id is skipped, old and new; its record fails like any bad id.
  EXPECT_EQ(log_.Count("outside the chassis"), 2);
  EXPECT_EQ(log_.Count("FAULT: BUSL_GetOutputInfoInScreen Error"), 1);
  // The records follow the new mosaic; the origin is the leftmost and topmost shown point.
  EXPECT_EQ(s.screen->outputInfos[1].featherInfo[FEATHER_RIGHT].width, 60u);
  EXPECT_EQ(s.screen->screen_x, -80);
  EXPECT_EQ(s.screen->screen_y, -50);
  EXPECT_EQ(s.screen->frame_rate, 5000);
}

// ---------------------------------------------------------------------------------------
// The AUX timing sync and one request to every output

TEST_F(ScreenOutputs, AuxSyncArmsTheAuxCardThenSendsTheConnectorMask) {
  Place({{AUX_SLOT, 0x7748}, {kDfSl, 0x7745}});
  const struct {
    const char *what;
    EN_ScreenType type;
    std::vector<std::uint32_t> outputs;
    std::vector<testsupport::CardWrite> writes;
  } cases[] = {
      {"connectors 1 and 3",
       AuxScreenType,
       {Id(AUX_SLOT, 1), Id(AUX_SLOT, 3)},
       {{AUX_SLOT, 0x190000FE, {0xFF}}, {AUX_SLOT, 0x190000FF, {0xA0}}}},
      {"all four",
       AuxScreenType,
       {Id(AUX_SLOT, 0), Id(AUX_SLOT, 1), Id(AUX_SLOT, 2), Id(AUX_SLOT, 3)},
       {{AUX_SLOT, 0x190000FE, {0xFF}}, {AUX_SLOT, 0x190000FF, {0xF0}}}},
      // The first output decides, even when a later one is on the AUX card.
      {"first elsewhere", AuxScreenType, {Id(kDfSl, 0), Id(AUX_SLOT, 2)}, {}},
      {"normal screen", NorScreenType, {Id(AUX_SLOT, 0)}, {}},
      {"no outputs", AuxScreenType, {}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TestScreen s(c.type);
    std::vector<std::string> items;
    for (std::uint32_t id : c.outputs) items.push_back(Item(id, 0, 0, 0, 0, 1920, 1080));
    s.Mosaic(items);
    const std::size_t from = CardWrites().size();
    EXPECT_EQ(_SyncAuxScreenTiming(s.screen), ACK_OK);
    const std::vector<testsupport::CardWrite> all = CardWrites();
    EXPECT_EQ(std::vector<testsupport::CardWrite>(all.begin() + static_cast<long>(from), all.end()),
              c.writes);
  }
  EXPECT_EQ(log_.Count("FUNCTION:SyncAuxScreenTiming sync_dat =0xa0"), 1);
}

TEST_F(ScreenOutputs, EveryOutputGetsTheRequestAndTheFirstRefusalIsTheAnswer) {
  TestScreen s;
  s.Mosaic({Item(Id(kDfSl, 0), 0, 0, 0, 0, 1920, 1080), Item(Id(kDfSl, 1), 0, 0, 0, 0, 1920, 1080),
            Item(Id(kQ4k, 2), 0, 0, 0, 0, 1920, 1080), Item(Id(kDfSl, 3), 0, 0, 0, 0, 1920, 1080)});
  Bytes payload = {1, 2, 3};
  const long second = GetSubCardProtoAddr(kDfSl, 0x7745, SCREEN_FTB, 1, 0, 0);
  const long last = GetSubCardProtoAddr(kDfSl, 0x7745, SCREEN_FTB, 3, 0, 0);
  Refuse(kDfSl, second, 5);
  Refuse(kDfSl, last, 7);
  const std::size_t df_from = Mark(kDfSl), q_from = Mark(kQ4k);
  EXPECT_EQ(_WriteSubcardInScreen(s.screen, SCREEN_FTB, 3, payload.data(), 1),
            static_cast<en_err_code>(5));
  // Channel = connector, model = the interface's.
  EXPECT_EQ(LandedOn(kDfSl, df_from), (std::vector<Landed>{Expect(kDfSl, SCREEN_FTB, 0, payload),
                                                           Expect(kDfSl, SCREEN_FTB, 1, payload),
                                                           Expect(kDfSl, SCREEN_FTB, 3, payload)}));
  EXPECT_EQ(LandedOn(kQ4k, q_from), (std::vector<Landed>{Expect(kQ4k, SCREEN_FTB, 2, payload)}));
  // Without waiting for answers nothing is refused; a screen without outputs answers 0.
  EXPECT_EQ(_WriteSubcardInScreen(s.screen, SCREEN_FTB, 3, payload.data(), 0), ACK_OK);
  SyncLink();
  EXPECT_EQ(Mark(kDfSl), df_from + 6);
  s.Mosaic({});
  EXPECT_EQ(_WriteSubcardInScreen(s.screen, SCREEN_FTB, 3, payload.data(), 1), ACK_OK);
}

// ---------------------------------------------------------------------------------------
// Queries on the output list

TEST_F(ScreenOutputs, QueriesOnTheOutputList) {
  TestScreen s(AuxScreenType);
  s.Mosaic({Item(Id(kDfSl, 0), 0, 0, 0, 0, 1, 1), Item(Id(kQ4k, 1), 0, 0, 0, 0, 1, 1),
            Item(Id(kDfSl, 2), 0, 0, 0, 0, 1, 1), Item(Id(AUX_SLOT, 3), 0, 0, 0, 0, 1, 1)});
  std::uint8_t count = 99, slots[SLOT_NUM] = {};
  ASSERT_EQ(s.screen->Func_getScreenCrossSlot(&count, slots), ACK_OK);
  EXPECT_EQ(std::vector<int>(slots, slots + count), (std::vector<int>{kDfSl, kQ4k, AUX_SLOT}));
  EXPECT_EQ(s.screen->Func_getScreenCrossSlot(nullptr, slots), ACK_MANAGE_RAM_ERROR);

  slot_info_t record{};
  ASSERT_EQ(s.screen->Func_GetOutInterfaceInfo(Id(kQ4k, 1), &record), ACK_OK);
  EXPECT_EQ(+record.modelId, 0x774C);  // a copy: the record is packed
  EXPECT_EQ(s.screen->Func_GetOutInterfaceInfo(Id(kQ4k, 4), &record), ACK_PROTOCOL_VERIFY_ERROR);
  EXPECT_EQ(s.screen->Func_GetOutInterfaceInfo(Id(kQ4k, 1), nullptr), ACK_MANAGE_RAM_ERROR);

  // The multiviewer's feed: an AUX screen with the multiviewer card's connector 3.
  const struct {
    EN_ScreenType type;
    std::uint32_t output;
    bool feeds;
  } cases[] = {{AuxScreenType, MVR_AUX_OUTPUT_ID, true},
               {AuxScreenType, Id(MVR_SLOT, 2), false},
               {NorScreenType, MVR_AUX_OUTPUT_ID, false}};
  for (const auto &c : cases) {
    TestScreen m(c.type);
    m.Mosaic({Item(Id(AUX_SLOT, 0), 0, 0, 0, 0, 1, 1), Item(c.output, 0, 0, 0, 0, 1, 1)});
    EXPECT_EQ(m.screen->BUSL_isMVRAuxScreen(), c.feeds) << std::hex << c.output;
  }
  EXPECT_EQ(MVR_AUX_OUTPUT_ID, Id(MVR_SLOT, 3));
  _DisposeDataClassInScreen(s.screen->pScreenMosaicData);
  s.screen->pScreenMosaicData = nullptr;
  EXPECT_EQ(s.screen->Func_GetOutInterfaceInfo(Id(kQ4k, 1), &record), ACK_MANAGE_RAM_ERROR);
}

// ---------------------------------------------------------------------------------------
// Two screens feathered at once, as two ports can

class ScreenFeatherThreads : public ScreenOutputs {};

TEST_F(ScreenFeatherThreads, TwoScreensAtOnceSendTheMapsOfOneAfterTheOther) {
  constexpr std::uint8_t kOther = OUTPUT_SLOT_FIRST + 2;
  Place({{kQ4k, 0x774C, true}, {kOther, 0x774C, true}});
  LayoutRow(kQ4k, 29);
  LayoutRow(kOther, 29);
  Size(kQ4k, 0, 3840, 2160);
  Size(kOther, 1, 3840, 2160);
  // Bands across strips on both sides, each screen its own widths.
  TestScreen a, b;
  a.Mosaic({Item(Id(kQ4k, 0), 0, 0, 100, 0, 3700, 2160, {0, 0, 1500, 1100})});
  b.Mosaic({Item(Id(kOther, 1), 3700, 0, 0, 0, 3840, 2160, {0, 0, 1300, 1700}, 150)});
  a.Records();
  b.Records();

  std::size_t a_from = Mark(kQ4k), b_from = Mark(kOther);
  a.SendFeather(0);
  b.SendFeather(0);
  const std::vector<Landed> a_once = LandedOn(kQ4k, a_from), b_once = LandedOn(kOther, b_from);
  ASSERT_EQ(a_once.size(), 4u * 4 + 2 + 2);  // a block per strip and side, and the maps
  ASSERT_EQ(b_once.size(), 4u * 4 + 2 + 2);

  constexpr int kRounds = 6;
  a_from = Mark(kQ4k);
  b_from = Mark(kOther);
  std::thread first([&] {
    for (int n = 0; n < kRounds; ++n) a.SendFeather(0);
  });
  std::thread second([&] {
    for (int n = 0; n < kRounds; ++n) b.SendFeather(0);
  });
  first.join();
  second.join();
  std::vector<Landed> a_want, b_want;
  for (int n = 0; n < kRounds; ++n) {
    a_want.insert(a_want.end(), a_once.begin(), a_once.end());
    b_want.insert(b_want.end(), b_once.begin(), b_once.end());
  }
  EXPECT_EQ(LandedOn(kQ4k, a_from), a_want);
  EXPECT_EQ(LandedOn(kOther, b_from), b_want);
}

}  // namespace
