// Capture geometry: the card sub-channel of each part of an output per model and mode,
// the port list of side-by-side, dual-link, cropped, 4K and stacked outputs, the bands
// and their ports, the refusals (too many ports, a sub-channel outside the card) and the
// line pieces of ports that reach past the picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "BUSL_ScreenCaptureGeometry.h"

namespace {

// The outputs built here share one slot, so the cases differ by connector and model alone.
constexpr std::uint8_t kSlot = OUTPUT_SLOT_FIRST;

// An output at x, y whose crop covers its whole picture; fields not set here are zero. Cropped()
// narrows the crop afterwards.
capture_output_t Out(std::uint8_t connector, std::uint16_t model, int x, int y, std::uint32_t w,
                     std::uint32_t h, en_intreaface_capacity_mode cap = EN_INTERFACE_SL,
                     en_intreaface_choose_mode mode = EN_INTERFACE_HDMI) {
  capture_output_t o{};
  o.slot = kSlot;
  o.connector = connector;
  o.model = model;
  o.capacity = cap;
  o.choose_mode = mode;
  o.info.posInfo = {x, y, w, h};
  o.info.cropInfo = {0, 0, w, h};
  return o;
}

// Works on a copy, so one base output can serve several cases. The crop counts from the output's
// own corner, not from the screen's.
capture_output_t Cropped(capture_output_t o, int cx, int cy, std::uint32_t cw, std::uint32_t ch) {
  o.info.cropInfo = {cx, cy, cw, ch};
  return o;
}

// The port fields that the tests compare, with a memberwise equality that whole lists can use.
struct Rect {
  std::uint8_t channel;
  std::uint32_t x, y, w, h;
  bool operator==(const Rect &) const = default;
};

std::vector<Rect> Rects(const SL_PORT_T *ports, std::uint32_t n) {
  std::vector<Rect> r;
  for (const SL_PORT_T &s : std::vector<SL_PORT_T>(ports, ports + n))
    r.push_back({s.Channel, s.res_h_start, s.res_v_start, s.res_h_width, s.res_v_width});
  return r;
}
std::vector<Rect> Ports(const LIVECAPTURE_T &p) { return Rects(p.sl_port, p.nums_Interface); }
// The ports of the band chosen last by UpdateReadRetanglePort(), whereas Ports() gives the full
// list.
std::vector<Rect> BandPorts(const LIVECAPTURE_T &p) {
  return Rects(p.retangle, p.retangle_port_num);
}

// GoogleTest finds this by argument type and prints rectangles instead of raw bytes. The channel
// is cast because a uint8_t would print as a character.
void PrintTo(const Rect &r, std::ostream *os) {
  *os << "{ch " << int(r.channel) << ", " << r.x << "," << r.y << " " << r.w << "x" << r.h << "}";
}

TEST(CaptureGeometry, SubChannelPerModelAndMode) {
  struct Case {
    std::uint16_t model;
    en_intreaface_choose_mode mode;
    std::uint8_t connector, N, s;
    int want;  // -1: refused
  };
  // With N = 1 the sub-channel is the connector. With N = 2 it is normally connector - 1 + s, so
  // connector 3, strip 1 gives 3, and connector 0, strip 0 gives -1 and is refused. On 0x774C and
  // 0x774D, HDMI or DP uses connector + 2s: 1 + 2 = 3 is accepted, 2 + 2 = 4 lies outside the
  // card.
  const Case cases[] = {
      {0x7745, EN_INTERFACE_HDMI, 2, 1, 0, 2},   {0x774C, EN_INTERFACE_DP, 3, 1, 0, 3},
      {0x774C, EN_INTERFACE_HDMI, 1, 2, 0, 1},   {0x774C, EN_INTERFACE_HDMI, 1, 2, 1, 3},
      {0x774D, EN_INTERFACE_DP, 1, 2, 1, 3},     {0x774D, EN_INTERFACE_DP, 2, 2, 1, -1},
      {0x774C, EN_INTERFACE_HDMIDP, 2, 2, 1, 3}, {0x774C, EN_INTERFACE_CHOOSE_UNVAILD, 3, 2, 1, 0},
      {0x7745, EN_INTERFACE_HDMI, 1, 2, 0, 0},   {0x7745, EN_INTERFACE_HDMI, 3, 2, 1, 3},
      {0x774F, EN_INTERFACE_HDMI, 1, 2, 0, 0},  // only 0x774C and 0x774D pair by mode
      {0x7745, EN_INTERFACE_HDMI, 0, 2, 0, -1},  {0x774C, EN_INTERFACE_HDMI, 0, 4, 3, 3},
      {0x774C, EN_INTERFACE_HDMI, 2, 4, 1, 1},   {0x774C, EN_INTERFACE_HDMI, 1, 4, 0, -1},
      {0x774C, EN_INTERFACE_HDMI, 3, 4, 3, -1},
  };
  for (const Case &c : cases) {
    // A mark that is no valid sub-channel, so the refused cases can show that the result is left
    // untouched.
    std::uint8_t ch = 0xEE;
    const en_err_code rc = BUSL_CaptureSubChannel(
        Out(c.connector, c.model, 0, 0, 1, 1, EN_INTERFACE_SL, c.mode), c.N, c.s, &ch);
    SCOPED_TRACE(testing::Message() << std::hex << c.model << std::dec << " mode " << c.mode << " c"
                                    << int(c.connector) << " N" << int(c.N) << " s" << int(c.s));
    if (c.want < 0) {
      EXPECT_EQ(rc, ACK_MANAGE_PARAM_INVALID);
      EXPECT_EQ(ch, 0xEE);
    } else {
      EXPECT_EQ(rc, ACK_OK);
      EXPECT_EQ(ch, c.want);
    }
  }
}

TEST(CaptureGeometry, StripCrop) {
  struct Case {
    capture_output_t out;
    std::uint8_t j;
    std::uint32_t x, y, w, h;
  };
  // A dual-link output has two strips of 3840 / 2 = 1920 pixels; this crop covers 2000 to 3000.
  // Strip 0 ends before it, so x is held at 1920 with width 0. Strip 1 holds all of it, from 80
  // on.
  const capture_output_t dl = Cropped(Out(1, 0x7745, 0, 0, 3840, 1080), 2000, 10, 1000, 500);
  // A 4K output has four strips of 960 pixels, so a crop of 0 to 500 lies wholly in strip 0. Strip
  // 1 gets width 0 but keeps the crop's height.
  const capture_output_t k4 =
      Cropped(Out(0, 0x774C, 0, 0, 3840, 2160, EN_INTERFACE_4K), 0, 0, 500, 2160);
  const Case cases[] = {
      {dl, 0, 1920, 10, 0, 500},   // crop starts after the strip
      {dl, 1, 80, 10, 1000, 500},  // 2000 - 1920
      {dl, 2, 0, 0, 0, 0},         // two strips only
      {k4, 0, 0, 0, 500, 2160},
      {k4, 1, 0, 0, 0, 2160},
      {Cropped(k4, 900, 0, 200, 2160), 1, 0, 0, 140, 2160},  // 960..1100
  };
  for (const Case &c : cases) {
    // Starting from 7 shows that all four results are written, even where the answer is zero.
    std::uint32_t x = 7, y = 7, w = 7, h = 7;
    GetCropInfo(c.out, c.j, &x, &y, &w, &h);
    EXPECT_EQ((Rect{0, x, y, w, h}), (Rect{0, c.x, c.y, c.w, c.h})) << "strip " << int(c.j);
  }
}

TEST(CaptureGeometry, PortList) {
  struct Case {
    const char *name;
    std::vector<capture_output_t> outs;
    std::uint8_t N;
    int screen_x;
    std::vector<Rect> want;
  };
  // A port's position is the output's position plus the crop's, less the screen's. In the second
  // case 100 - 100 puts strip 0 at x = 0 and strip 1 at 1920. In the third, 500 + 2000 = 2500.
  // Strips the crop does not reach give no port, so that dual-link output yields one port and the
  // 4K one yields one instead of four.
  const Case cases[] = {
      {"side by side",
       {Out(0, 0x7745, 0, 0, 1920, 1080), Out(1, 0x7745, 1920, 0, 1920, 1080)},
       1,
       0,
       {{0, 0, 0, 1920, 1080}, {1, 1920, 0, 1920, 1080}}},
      {"dual link at the origin",
       {Out(1, 0x7745, 100, 50, 3840, 1080)},
       2,
       100,
       {{0, 0, 50, 1920, 1080}, {1, 1920, 50, 1920, 1080}}},
      {"dual link cropped into strip 1",
       {Cropped(Out(3, 0x7745, 500, 0, 3840, 1080), 2000, 0, 1000, 1080)},
       2,
       0,
       {{3, 2500, 0, 1000, 1080}}},
      {"4K cropped into strip 0",
       {Cropped(Out(0, 0x774C, 0, 0, 3840, 2160, EN_INTERFACE_4K), 0, 0, 500, 2160)},
       4,
       0,
       {{0, 0, 0, 500, 2160}}},
      {"single link cropped",
       {Cropped(Out(2, 0x7745, 10, 20, 1920, 1080), 100, 200, 800, 600)},
       1,
       0,
       {{2, 110, 220, 800, 600}}},
  };
  for (const Case &c : cases) {
    LIVECAPTURE_T p{};
    ASSERT_EQ(BUSL_CaptureBuildPorts(&p, c.outs.data(), static_cast<int>(c.outs.size()), 3840, 2160,
                                     c.screen_x, 0, c.N, 2),
              ACK_OK)
        << c.name;
    EXPECT_EQ(Ports(p), c.want) << c.name;
    EXPECT_EQ(p.hres_width, 3840u);
    // The zoom is only stored here; the ports above keep their unzoomed sizes.
    EXPECT_EQ(p.zoom_ratio, 2u);
  }
}

TEST(CaptureGeometry, BandsOfStackedOutputs) {
  // Two outputs stacked on the left beside one of full height, so the right-hand port has to
  // appear in both bands.
  const std::vector<capture_output_t> outs = {Out(0, 0x7745, 0, 0, 1920, 1080),
                                              Out(1, 0x7745, 0, 1080, 1920, 1080),
                                              Out(2, 0x7745, 1920, 0, 1920, 2160)};
  LIVECAPTURE_T p{};
  ASSERT_EQ(BUSL_CaptureBuildPorts(&p, outs.data(), 3, 3840, 2160, 0, 0, 1, 1), ACK_OK);
  ASSERT_EQ(SortInterfaceRange(&p), ACK_OK);
  EXPECT_EQ(Ports(p)[1], (Rect{1, 0, 1080, 1920, 1080}));  // order kept
  ASSERT_EQ(GetVerticalRetangleStart(&p), ACK_OK);
  ASSERT_EQ(p.retangle_start_num, 3u);
  // The band limits are the distinct tops and bottoms of the ports, in rising order: 0 and 1080
  // occur more than once but are listed once.
  EXPECT_EQ(std::vector<std::uint32_t>(p.retangle_start, p.retangle_start + 3),
            (std::vector<std::uint32_t>{0, 1080, 2160}));

  ASSERT_EQ(UpdateReadRetanglePort(&p, 0, 1080), ACK_OK);
  EXPECT_EQ(BandPorts(p), (std::vector<Rect>{{0, 0, 0, 1920, 1080}, {2, 1920, 0, 1920, 1080}}));
  ASSERT_EQ(UpdateReadRetanglePort(&p, 1080, 2160), ACK_OK);
  // In a band, y is the line inside the port at which the band begins: 1080 - 1080 = 0 for port 1,
  // and 1080 - 0 = 1080 for port 2, which began at the top.
  EXPECT_EQ(BandPorts(p), (std::vector<Rect>{{1, 0, 0, 1920, 1080}, {2, 1920, 1080, 1920, 1080}}));

  // One line below the lowest port, so no port covers the band in full.
  EXPECT_EQ(UpdateReadRetanglePort(&p, 1080, 2161), ACK_MANAGE_RAM_ERROR);
}

TEST(CaptureGeometry, RefusalsLeaveNoPorts) {
  // One port too many: each dual-link output gives two.
  std::vector<capture_output_t> outs;
  for (int i = 0; i < CAPTURE_PORT_NUM / 2 + 1; ++i)
    outs.push_back(Out(1, 0x7745, i * 3840, 0, 3840, 1080));
  LIVECAPTURE_T p{};
  // Exactly CAPTURE_PORT_NUM ports must still fit. This also fills p, so the zero count after the
  // refusal below shows that the old ports were dropped.
  EXPECT_EQ(BUSL_CaptureBuildPorts(&p, outs.data(), CAPTURE_PORT_NUM / 2, 3840, 1080, 0, 0, 2, 1),
            ACK_OK);
  EXPECT_EQ(p.nums_Interface, static_cast<std::uint32_t>(CAPTURE_PORT_NUM));
  EXPECT_EQ(BUSL_CaptureBuildPorts(&p, outs.data(), static_cast<int>(outs.size()), 3840, 1080, 0, 0,
                                   2, 1),
            ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(p.nums_Interface, 0u);

  // A dual-link output on connector 0 would name sub-channel -1.
  const capture_output_t bad[] = {Out(1, 0x7745, 0, 0, 3840, 1080),
                                  Out(0, 0x7745, 0, 0, 3840, 1080)};
  // The first output is valid and would give two ports by itself; the refusal of the second must
  // discard those as well.
  EXPECT_EQ(BUSL_CaptureBuildPorts(&p, bad, 2, 3840, 1080, 0, 0, 2, 1), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(p.nums_Interface, 0u);
  // Even where the strip shows nothing: the card set-up writes every sub-channel.
  const capture_output_t hidden = Cropped(Out(0, 0x7745, 0, 0, 3840, 1080), 2000, 0, 100, 1080);
  // The crop, 2000 to 2100, lies in strip 1, whose sub-channel 0 - 1 + 1 = 0 would be valid. The
  // refusal comes from the empty strip 0.
  EXPECT_EQ(BUSL_CaptureBuildPorts(&p, &hidden, 1, 3840, 1080, 0, 0, 2, 1),
            ACK_MANAGE_PARAM_INVALID);

  // Only the valid first output is passed, so the zoom of 0 is what gets refused.
  EXPECT_EQ(BUSL_CaptureBuildPorts(&p, bad, 1, 3840, 1080, 0, 0, 2, 0), ACK_MANAGE_PARAM_INVALID);
}

TEST(CaptureGeometry, LinePieces) {
  struct Case {
    const char *name;
    std::uint32_t start, width, zoom, line_px;
    capture_piece_t want;
  };
  // Port starts are unsigned, so a position left of the origin is held as its wrapped 32-bit
  // value.
  const std::uint32_t minus100 = static_cast<std::uint32_t>(-100);
  // Sizes are in bytes, 4 per pixel after zoom. A start of -101 at zoom 2 skips 50.5 pixels,
  // rounded up to 51, so 204 bytes, and copies 3840 - 204 = 3636. A width of 1921 at zoom 2 leaves
  // one pixel over and sets repeat at 3840; for 3841 that place would be 7680, the end of the
  // line, so repeat stays false. A piece wholly outside still reports its stream length with
  // nothing to copy.
  const Case cases[] = {
      {"inside", 1920, 1920, 2, 1920, {3840, 0, 3840, 3840, false, 0}},
      {"zoom leaves a pixel", 0, 1921, 2, 1920, {3840, 0, 3840, 0, true, 3840}},
      {"left of the origin", minus100, 1920, 1, 1920, {7680, 400, 7280, 0, false, 0}},
      {"left, odd start",
       static_cast<std::uint32_t>(-101),
       1920,
       2,
       1920,
       {3840, 204, 3636, 0, false, 0}},
      {"past the right edge", 1800, 1920, 1, 1920, {7680, 0, 480, 7200, false, 0}},
      {"repeat past the edge", 0, 3841, 2, 1920, {7680, 0, 7680, 0, false, 0}},
      {"wholly outside", minus100, 100, 1, 1920, {400, 0, 0, 0, false, 0}},
  };
  for (const Case &c : cases) {
    SL_PORT_T port{};
    port.res_h_start = c.start;
    port.res_h_width = c.width;
    const capture_piece_t got = BUSL_CapturePiece(port, c.zoom, c.line_px * 4);
    EXPECT_EQ(got.stream, c.want.stream) << c.name;
    EXPECT_EQ(got.skip, c.want.skip) << c.name;
    EXPECT_EQ(got.copy, c.want.copy) << c.name;
    EXPECT_EQ(got.dst, c.want.dst) << c.name;
    EXPECT_EQ(got.repeat, c.want.repeat) << c.name;
    // Without repeat, its position has no meaning and is not compared.
    if (c.want.repeat) {
      EXPECT_EQ(got.repeat_dst, c.want.repeat_dst) << c.name;
    }
    // The rule behind the cases: a copy must not run past the end of the line.
    EXPECT_LE(got.dst + got.copy, c.line_px * 4) << c.name;
  }
}

}  // namespace
