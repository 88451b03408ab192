// Fibre outputs against the in-process chassis: the parameter block of every output on a
// fibre card (each field at its offset, the per-slot place, the channels, the announced
// model, the geometry from the screen origin), the mode block of the HDMI/DP fibre cards
// in every pairing, the outputs that are skipped, the refusals that are only logged, and
// the card sub-channel numbering. DF and Q cards; slots from the chassis constants.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "BUSL_InterfaceManage.h"
#include "BUSL_ScreenManage.h"
#include "FakeFpga.h"
#include "InterfaceOnChassis.h"
#include "ScreenOnChassis.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::Get16;
using testsupport::Item;
using testsupport::OutputId;
using testsupport::Put16;
using testsupport::TestScreen;

constexpr long kParamDf = 0x2001F00;
constexpr long kParamQ = 0xEF001F00;
constexpr long kModeDf = 0x2002000;
constexpr long kModeQ = 0xEF002000;

// A preset timing, as the interface's setting keeps it.
struct Timing {
  int h_total, h_sync, h_front, h_active;
  int v_total, v_sync, v_front, v_active;
  int refresh;
};

// A packed block as it lies in memory.
template <typename T>
Bytes BytesOf(const T &block) {
  const auto *p = reinterpret_cast<const std::uint8_t *>(&block);
  return Bytes(p, p + sizeof block);
}

// FIBEROPTIC_MODE_PARAM, field by field.
Bytes ModeBlock(int mode, int hdmi_mode, int dp_mode, int hdmi, int dp) {
  Bytes b = {static_cast<std::uint8_t>(mode), static_cast<std::uint8_t>(hdmi_mode),
             static_cast<std::uint8_t>(dp_mode)};
  for (int v : {hdmi, dp, hdmi, dp}) Put16(b, static_cast<std::uint32_t>(v));
  return b;
}

// One card request as it reached the card, with the model its frame carried.
struct Sent {
  long addr;
  int model;
  Bytes data;
  bool operator==(const Sent &o) const {
    return addr == o.addr && model == o.model && data == o.data;
  }
};
std::ostream &operator<<(std::ostream &os, const Sent &s) {
  os << "{0x" << std::hex << s.addr << " model 0x" << s.model << ":";
  for (std::uint8_t b : s.data) os << " " << static_cast<int>(b);
  return os << std::dec << "}";
}

class ScreenFiber : public testsupport::InterfaceOnChassis {
 protected:
  // Two HDMI/DP fibre cards side by side (DF, then Q of the twin model), a DVI fibre card,
  // a card without fibre, and an HDMI/DP fibre card in the last output slot.
  static constexpr std::uint8_t kDf = OUTPUT_SLOT_FIRST;       // 0x774C
  static constexpr std::uint8_t kQ = OUTPUT_SLOT_FIRST + 1;    // 0x774D, Q
  static constexpr std::uint8_t kDvi = OUTPUT_SLOT_FIRST + 2;  // 0x7747
  static constexpr std::uint8_t kPlain = OUTPUT_SLOT_FIRST + 3;
  static constexpr std::uint8_t kLast = OUTPUT_SLOT_LAST;  // 0x774C, Q
  static_assert(kPlain < kLast);

  void SetUp() override {
    InterfaceOnChassis::SetUp();
    Place({{kDf, 0x774C},
           {kQ, 0x774D, true},
           {kDvi, 0x7747},
           {kPlain, 0x7745},
           {kLast, 0x774C, true},
           {INPUT_SLOT_FIRST, 0x7701}});
  }
  void TearDown() override {
    ExpectNoBadRequests();
    InterfaceOnChassis::TearDown();
  }

  void SetTiming(std::uint8_t slot, std::uint8_t k, const Timing &t) {
    BUSL_InterfaceHold hold(im(), slot, k);
    DAT_DataClass &d = *hold.data().presetTimingData;
    const struct {
      const char *object, *key;
      int value;
    } keys[] = {{"horizontal", "totalTime", t.h_total},  {"horizontal", "sync", t.h_sync},
                {"horizontal", "frontPorch", t.h_front}, {"horizontal", "addTime", t.h_active},
                {"vertical", "totalTime", t.v_total},    {"vertical", "sync", t.v_sync},
                {"vertical", "frontPorch", t.v_front},   {"vertical", "addTime", t.v_active}};
    for (const auto &k : keys) ASSERT_TRUE(d.SetObjectInt(k.object, k.key, k.value));
    ASSERT_TRUE(d.SetInt("refresh", t.refresh));
  }
  std::size_t Mark(std::uint8_t slot) { return CardRequests(slot).size(); }
  // The slot's card requests since `from`, with the model their frames carried.
  std::vector<Sent> SentTo(std::uint8_t slot, std::size_t from) {
    std::vector<Sent> out;
    const std::vector<testsupport::InProcessChassis::Request> all = CardRequests(slot);
    for (std::size_t n = from; n < all.size(); ++n)
      out.push_back({all[n].addr, all[n].model, all[n].data});
    return out;
  }
  FiberOptic_param_Info_t &Param(std::uint8_t slot, std::uint8_t k) {
    return data(slot, k).FiberOptic_param;
  }
  FiberMode_param_Info_t &Mode(std::uint8_t slot, std::uint8_t k) {
    return data(slot, k).FiberMode_param;
  }
};

// ---------------------------------------------------------------------------------------
// The parameter block

TEST_F(ScreenFiber, ParameterBlockHoldsEachFieldAtItsOffsetAndKeepsTheCardsOwnByte) {
  const struct {
    const char *what;
    std::uint8_t slot;
    long addr;
    int frame_model;
  } cards[] = {
      {"DF 0x774C", kDf, kParamDf + 1, 0x774C},
      // Announced as 0x774C in the block, but the frame carries the stored model.
      {"Q 0x774D", kQ, kParamQ + 1, 0x774D},
  };
  for (const auto &card : cards) {
    SCOPED_TRACE(card.what);
    SetTiming(card.slot, 3, {2080, 32, 48, 1920, 1235, 6, 3, 1200, 5994});
    TestScreen s;
    s.Mosaic({Item(OutputId(card.slot, 3), 2000, 500, 10, 20, 1900, 1100)});
    s.Records();
    s.screen->screen_x = 300;
    s.screen->screen_y = 100;
    s.screen->screen_src_cap = EN_INTERFACE_DL;
    s.screen->frame_rate = 0x12345;  // only its low 16 bits go out
    // What an earlier send or the card left: rewritten, except the card's stable flag.
    FiberOptic_param_Info_t &kept = Param(card.slot, 3);
    std::memset(&kept, 0xA5, sizeof kept);
    kept.n_stable = 0x5A;

    const std::size_t from = Mark(card.slot);
    EXPECT_EQ(s.screen->Func_SetScreenFiberOptParam(), ACK_OK);
    const std::vector<Sent> sent = SentTo(card.slot, from);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].addr, card.addr);
    EXPECT_EQ(sent[0].model, card.frame_model);
    const Bytes &b = sent[0].data;
    ASSERT_EQ(b.size(), 62u);
    const struct {
      int offset, size;
      unsigned value;
      const char *field;
    } fields[] = {
        {0, 2, 0x774C, "modle_id"},
        {2, 2, 0, "device_version"},
        {4, 1, 1, "SLorDL"},
        {5, 1, 0, "SideIndex"},
        {6, 2, 1920, "h_res"},
        {8, 2, 1200, "v_res"},
        {10, 2, 0x2345, "frame_rate"},
        {12, 2, 4, "color_space"},
        {14, 2, 1, "bit_depth"},
        {16, 2, 0, "color_gamut"},
        {18, 2, 0, "sync_pol"},
        {20, 2, 0x0100, "port_index"},
        {22, 2, 1700, "portToScreen_x_start"},
        {24, 2, 1700 + 1920, "portToscreen_x_end"},
        {26, 2, 400, "portToScreen_y_start"},
        {28, 2, 400 + 1200, "portToscreen_y_end"},
        {30, 2, 10, "port_valid_x_start"},
        {32, 2, 1910, "port_valid_x_end"},
        {34, 2, 20, "port_valid_y_start"},
        {36, 2, 1120, "port_valid_y_end"},
        {38, 1, 0, "fiber_linkstatus"},
        {39, 2, 0, "temp"},
        {41, 1, 0x11, "capacity"},
        {42, 2, 2080, "HTotal"},
        {44, 2, 32, "HSync"},
        {46, 2, 48, "HFrontProch"},
        {48, 2, 80, "HBackProch"},
        {50, 2, 1235, "VTotal"},
        {52, 2, 6, "VSync"},
        {54, 2, 3, "VFrontProch"},
        {56, 2, 26, "VBackProch"},
        {58, 1, 0x5A, "n_stable"},
        {59, 1, 0, "n_ppcnum"},
        {60, 2, 1, "update"},
    };
    int covered = 0;
    for (const auto &f : fields) {
      const unsigned got = f.size == 1 ? b[f.offset] : Get16(&b[f.offset]);
      EXPECT_EQ(got, f.value) << f.field;
      covered += f.size;
    }
    EXPECT_EQ(covered, 62);
    EXPECT_EQ(BytesOf(kept), b);  // the record keeps what was sent
  }
}

TEST_F(ScreenFiber, EachFibreOutputGetsItsPlaceInItsSlotAndItsCardsChannel) {
  // In screen order, slots interleaved; the card without fibre gets nothing.
  const struct {
    std::uint8_t slot, connector;
    long addr;
    unsigned port_index, model;
  } outputs[] = {
      {kDf, 2, kParamDf + 0, 0x0200, 0x774C},   // connectors 2, 3 on channels 0, 1
      {kDvi, 3, kParamDf + 3, 0x0100, 0x7747},  // alone, on its own connector's channel
      {kPlain, 0, -1, 0, 0},
      {kQ, 3, kParamQ + 1, 0x0100, 0x774C},  // the twin, announced as 0x774C
      {kDf, 3, kParamDf + 1, 0x0201, 0x774C},
      {kLast, 2, kParamQ + 0, 0x0100, 0x774C},  // the last output slot is counted too
  };
  const struct {
    en_intreaface_capacity_mode cap;
    unsigned capacity;
  } screens[] = {{EN_INTERFACE_DL, 0x11}, {EN_INTERFACE_4K, 0x12}};
  for (const auto &screen : screens) {
    SCOPED_TRACE(screen.capacity);
    TestScreen s;
    std::vector<std::string> items;
    for (const auto &o : outputs)
      items.push_back(Item(OutputId(o.slot, o.connector), 0, 0, 0, 0, 1920, 1080));
    s.Mosaic(items);
    s.Records();
    s.screen->screen_src_cap = screen.cap;
    std::size_t from[SLOT_NUM] = {};
    for (const auto &o : outputs) from[o.slot] = Mark(o.slot);

    EXPECT_EQ(s.screen->Func_SetScreenFiberOptParam(), ACK_OK);
    // Each card gets the blocks its records now hold, in screen order.
    std::vector<Sent> expected[SLOT_NUM];
    for (const auto &o : outputs) {
      if (o.addr < 0) continue;
      SCOPED_TRACE(std::to_string(o.slot) + "/" + std::to_string(o.connector));
      // Fields read by value: the block is packed.
      const FiberOptic_param_Info_t &p = Param(o.slot, o.connector);
      EXPECT_EQ(unsigned{p.port_index}, o.port_index);
      EXPECT_EQ(unsigned{p.modle_id}, o.model);
      EXPECT_EQ(unsigned{p.capacity}, screen.capacity);
      expected[o.slot].push_back({o.addr, static_cast<int>(Model(o.slot)), BytesOf(p)});
    }
    for (const std::uint8_t slot : {kDf, kQ, kDvi, kPlain, kLast})
      EXPECT_EQ(SentTo(slot, from[slot]), expected[slot]) << int(slot);
  }
}

TEST_F(ScreenFiber, PlaceOnTheScreenCountsFromTheOriginAndNeverBelowIt) {
  const struct {
    const char *what;
    int x, y, screen_x, screen_y;
    unsigned x_start, x_end, y_start, y_end;
  } cases[] = {
      {"right of and below the origin", 2000, 700, 300, 100, 1700, 1700 + 1280, 600, 600 + 720},
      {"left of the origin", 100, 100, 300, 100, 0, 1280, 0, 720},
      {"above it", 300, -20, 300, 100, 0, 1280, 0, 720},
      {"origin left of zero", -50, 0, -200, -10, 150, 150 + 1280, 10, 10 + 720},
      {"on it", 300, 100, 300, 100, 0, 1280, 0, 720},
  };
  Size(kDvi, 1, 1280, 720);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TestScreen s;
    s.Mosaic({Item(OutputId(kDvi, 1), c.x, c.y, 0, 0, 1280, 720)});
    s.Records();
    s.screen->screen_x = c.screen_x;
    s.screen->screen_y = c.screen_y;
    s.screen->screen_src_cap = EN_INTERFACE_DL;
    const std::size_t from = Mark(kDvi);
    s.screen->Func_SetScreenFiberOptParam();
    const std::vector<Sent> sent = SentTo(kDvi, from);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].addr, kParamDf + 1);
    EXPECT_EQ(Get16(&sent[0].data[22]), c.x_start);
    EXPECT_EQ(Get16(&sent[0].data[24]), c.x_end);
    EXPECT_EQ(Get16(&sent[0].data[26]), c.y_start);
    EXPECT_EQ(Get16(&sent[0].data[28]), c.y_end);
  }
}

TEST_F(ScreenFiber, ASingleLinkScreenGetsNoParameterBlockButItsModeBlockSaysSo) {
  TestScreen s;
  s.Mosaic({Item(OutputId(kDf, 2), 0, 0, 0, 0, 1920, 1080),
            Item(OutputId(kQ, 0), 1920, 0, 0, 0, 1920, 1080),
            Item(OutputId(kDvi, 1), 3840, 0, 0, 0, 1920, 1080)});
  s.Records();
  s.screen->screen_src_cap = EN_INTERFACE_SL;
  // What the cards were told before stays, but for the mode itself.
  Mode(kDf, 2) = {1, 4, 0, 1111, 2222, 1111, 2222};
  Mode(kQ, 0) = {1, 4, 0, 3333, 3333, 3333, 3333};
  const std::size_t df = Mark(kDf), q = Mark(kQ), dvi = Mark(kDvi);

  EXPECT_EQ(s.screen->Func_SetScreenFiberOptParam(), ACK_OK);
  EXPECT_EQ(log_.Count("This screen is not DL, dont need send FiberOpt_Param. screenId = " +
                       std::to_string(s.screen->screenId)),
            1);
  EXPECT_EQ(s.screen->Func_SetScreenFiberOptModeParam(), ACK_OK);
  EXPECT_EQ(SentTo(kDf, df),
            (std::vector<Sent>{{kModeDf, 0x774C, ModeBlock(0, 4, 0, 1111, 2222)}}));
  EXPECT_EQ(SentTo(kQ, q), (std::vector<Sent>{{kModeQ, 0x774D, ModeBlock(0, 4, 0, 3333, 3333)}}));
  EXPECT_TRUE(SentTo(kDvi, dvi).empty());  // the DVI card has no HDMI/DP paths
}

// ---------------------------------------------------------------------------------------
// The mode block

TEST_F(ScreenFiber, ModeBlockPairsThePathsByTheCardsChoiceAndSendsZeroForAConnectorItLacks) {
  // Widths per connector, distinct per card, and the card after each with widths of its
  // own that must never stand in for a connector beyond 3.
  const auto width = [](std::uint8_t slot, int k) { return 1000 + 100 * k + 10 * (slot - kDf); };
  for (const std::uint8_t slot : {kDf, kQ, kDvi})
    for (std::uint8_t k = 0; k < 4; ++k) Size(slot, k, width(slot, k), 1080);
  const struct {
    const char *what;
    en_intreaface_capacity_mode cap;
    en_intreaface_choose_mode choice;  // 255: a layout of no catalogue row
    int mode, hdmi_mode, dp_mode;
    int hdmi[4], dp[4];  // the connector feeding each path, by output connector; -1 none
  } cases[] = {
      {"dual link, HDMI", EN_INTERFACE_DL, EN_INTERFACE_HDMI, 0, 2, 2, {0, 0, 2, 2}, {1, 1, 3, 3}},
      {"dual link, DP", EN_INTERFACE_DL, EN_INTERFACE_DP, 0, 2, 2, {2, 3, -1, -1}, {3, -1, -1, -1}},
      {"dual link, HDMI and DP",
       EN_INTERFACE_DL,
       EN_INTERFACE_HDMIDP,
       0,
       2,
       2,
       {0, 1, 2, 3},
       {2, 3, -1, -1}},
      {"dual link, no known layout",
       EN_INTERFACE_DL,
       EN_INTERFACE_CHOOSE_UNVAILD,
       0,
       2,
       2,
       {2, 3, -1, -1},
       {3, -1, -1, -1}},
      {"4K", EN_INTERFACE_4K, EN_INTERFACE_DP, 1, 4, 0, {0, 1, 2, 3}, {0, 1, 2, 3}},
  };
  const struct {
    std::uint8_t slot;
    long addr;
  } cards[] = {{kDf, kModeDf}, {kQ, kModeQ}};
  for (const auto &card : cards) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", slot " + std::to_string(card.slot));
      if (c.choice == EN_INTERFACE_CHOOSE_UNVAILD) {
        Layout(card.slot, EN_INTERFACE_DL, EN_INTERFACE_HDMI);
        EditRecord(card.slot, [](slot_info_t &r) { r.connectors[0].type = EN_INTERFACE_SL_DVI; });
      } else {
        Layout(card.slot, c.cap, c.choice);
      }
      for (std::uint8_t k = 0; k < 4; ++k) {
        SCOPED_TRACE("connector " + std::to_string(k));
        TestScreen s;
        s.Mosaic({Item(OutputId(card.slot, k), 0, 0, 0, 0, 1920, 1080)});
        s.screen->screen_src_cap = c.cap;
        Mode(card.slot, k) = {9, 9, 9, 0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE};  // an earlier send
        const int zeros = log_.Count("width sent as 0");
        const std::size_t from = Mark(card.slot);
        EXPECT_EQ(s.screen->Func_SetScreenFiberOptModeParam(), ACK_OK);
        const int hdmi = c.hdmi[k] < 0 ? 0 : width(card.slot, c.hdmi[k]);
        const int dp = c.dp[k] < 0 ? 0 : width(card.slot, c.dp[k]);
        EXPECT_EQ(SentTo(card.slot, from),
                  (std::vector<Sent>{{card.addr, static_cast<int>(Model(card.slot)),
                                      ModeBlock(c.mode, c.hdmi_mode, c.dp_mode, hdmi, dp)}}));
        EXPECT_EQ(log_.Count("width sent as 0") - zeros, (c.hdmi[k] < 0) + (c.dp[k] < 0));
      }
    }
  }
}

TEST_F(ScreenFiber, ModeBlockFieldsSitAtTheirOffsetsInTheRecordAndTheFrame) {
  Size(kDf, 0, 0x1234, 1080);
  Size(kDf, 1, 0x5678, 1080);
  Layout(kDf, EN_INTERFACE_DL, EN_INTERFACE_HDMI);
  TestScreen s;
  s.Mosaic({Item(OutputId(kDf, 0), 0, 0, 0, 0, 1920, 1080)});
  s.screen->screen_src_cap = EN_INTERFACE_DL;
  const std::size_t from = Mark(kDf);
  s.screen->Func_SetScreenFiberOptModeParam();
  const Bytes expected = {0, 2, 2, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x78, 0x56};
  EXPECT_EQ(SentTo(kDf, from), (std::vector<Sent>{{kModeDf, 0x774C, expected}}));
  EXPECT_EQ(BytesOf(Mode(kDf, 0)), expected);
}

// ---------------------------------------------------------------------------------------
// Outputs that are skipped, and refusals

TEST_F(ScreenFiber, AnOutputOutsideTheOutputCardSlotsOrTheChassisIsSkippedAndLogged) {
  // An input connector whose record names a fibre card: it has no place among the output
  // slots' counts.
  im().ConnectorData[INPUT_SLOT_FIRST * 4 + 1].modelID = 0x774C;
  TestScreen s;
  s.Mosaic({Item(OutputId(INPUT_SLOT_FIRST, 1), 0, 0, 0, 0, 1920, 1080),
            Item(OutputId(kDf, 2), 0, 0, 0, 0, 1920, 1080),
            Item(OutputId(kDf, 0), 0, 0, 0, 0, 1920, 1080)});
  s.Records();
  s.screen->OutInterfaceId[2] = OutputId(kDf, 5);  // no such connector
  s.screen->screen_src_cap = EN_INTERFACE_DL;
  const std::size_t input = Mark(INPUT_SLOT_FIRST), df = Mark(kDf);

  s.screen->Func_SetScreenFiberOptParam();
  EXPECT_EQ(log_.Count("not an output-card slot: skipped"), 1);
  EXPECT_EQ(
      log_.Count("interface id info Error: slotId = " + std::to_string(kDf) + ", connectorId = 5"),
      1);
  EXPECT_TRUE(SentTo(INPUT_SLOT_FIRST, input).empty());
  const std::vector<Sent> sent = SentTo(kDf, df);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].addr, kParamDf + 0);
  EXPECT_EQ(Get16(&sent[0].data[20]), 0x0100);  // alone in its slot

  s.screen->Func_SetScreenFiberOptModeParam();
  EXPECT_EQ(log_.Count("not an output-card slot: skipped"), 2);
  EXPECT_TRUE(SentTo(INPUT_SLOT_FIRST, input).empty());
  EXPECT_EQ(SentTo(kDf, df).size(), 2u);  // the mode block of connector 2 alone
}

TEST_F(ScreenFiber, ARefusedBlockIsLoggedAndTheNextOutputStillGetsItsOwn) {
  TestScreen s;
  s.Mosaic({Item(OutputId(kDf, 2), 0, 0, 0, 0, 1920, 1080),
            Item(OutputId(kDf, 3), 1920, 0, 0, 0, 1920, 1080)});
  s.Records();
  s.screen->screen_src_cap = EN_INTERFACE_DL;
  Refuse(kDf, kParamDf + 0, 7);
  Refuse(kDf, kModeDf, 7);
  const std::size_t from = Mark(kDf);
  EXPECT_EQ(s.screen->Func_SetScreenFiberOptParam(), ACK_OK);
  EXPECT_EQ(s.screen->Func_SetScreenFiberOptModeParam(), ACK_OK);
  const std::vector<Sent> sent = SentTo(kDf, from);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1].addr, kParamDf + 1);
  EXPECT_EQ(sent[3].addr, kModeDf);
  const std::string where = "slotId = " + std::to_string(kDf) + ", slot_pos = ";
  EXPECT_EQ(log_.Count("FAULT: FIBEROPTIC_PARAM WriteOutputCard Error. " + where + "2"), 2);
  EXPECT_EQ(log_.Count("SCREEN: FIBEROPTIC_PARAM WriteOutputCard OK. " + where + "3"), 2);
  // The record keeps the refused block: the next send rewrites it anyway.
  EXPECT_EQ(unsigned{Param(kDf, 2).update}, 1u);
}

// ---------------------------------------------------------------------------------------
// Sub-channel numbering

TEST_F(ScreenFiber, SubChannelsOfEveryConnectorForEverySplitAndChoice) {
  TestScreen s;
  s.Mosaic({Item(OutputId(kDf, 0), 0, 0, 0, 0, 1920, 1080),
            Item(OutputId(kDf, 1), 0, 0, 0, 0, 1920, 1080),
            Item(OutputId(kDf, 2), 0, 0, 0, 0, 1920, 1080),
            Item(OutputId(kDf, 3), 0, 0, 0, 0, 1920, 1080)});
  const struct {
    std::uint8_t split_num;
    en_intreaface_choose_mode choice;
    std::vector<std::vector<unsigned>> by_connector;  // [connector][splitId]
  } cases[] = {
      {4, EN_INTERFACE_HDMIDP, {{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}}},
      {4, EN_INTERFACE_HDMI, {{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}}},
      {2, EN_INTERFACE_HDMI, {{0, 2}, {1, 3}, {0, 2}, {1, 3}}},
      {2, EN_INTERFACE_DP, {{0, 2}, {1, 3}, {0, 2}, {1, 3}}},
      {2, EN_INTERFACE_HDMIDP, {{0, 1}, {0, 1}, {2, 3}, {2, 3}}},
      {2, EN_INTERFACE_CHOOSE_UNVAILD, {{0, 1}, {0, 1}, {2, 3}, {2, 3}}},
      {1, EN_INTERFACE_HDMI, {{0}, {1}, {2}, {3}}},
      {3, EN_INTERFACE_DP, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}}},
      {0, EN_INTERFACE_HDMIDP, {{0}, {1}, {2}, {3}}},
  };
  for (const auto &c : cases) {
    const Subcard_Interface_Mode_t mode{0, c.choice};
    for (std::uint32_t k = 0; k < 4; ++k)
      for (std::uint8_t part = 0; part < c.by_connector[k].size(); ++part)
        EXPECT_EQ(getSubCardSplitIndex(s.screen, c.split_num, k, part, mode),
                  c.by_connector[k][part])
            << "splitNum " << int(c.split_num) << ", choice " << int(c.choice) << ", connector "
            << k << ", part " << int(part);
  }
  // The argument is the output's place in the list, not its id.
  s.Mosaic({Item(OutputId(kQ, 3), 0, 0, 0, 0, 1920, 1080)});
  EXPECT_EQ(getSubCardSplitIndex(s.screen, 2, 0, 1, {0, EN_INTERFACE_HDMIDP}), 3u);
  // No screen, or no output at that place.
  EXPECT_EQ(getSubCardSplitIndex(nullptr, 2, 0, 0, {0, EN_INTERFACE_HDMI}), 255u);
  EXPECT_EQ(getSubCardSplitIndex(s.screen, 1, 1, 0, {0, EN_INTERFACE_HDMI}), 255u);
  EXPECT_EQ(getSubCardSplitIndex(s.screen, 1, SCREEN_OUTPUT_NUM, 0, {0, EN_INTERFACE_HDMI}), 255u);
}

// A connector no card has (a mosaic item is not checked when it is read) has no card
// sub-channel: numbering it as one would name a channel of the next slot's card.
TEST_F(ScreenFiber, AConnectorTheCardLacksHasNoSubChannel) {
  TestScreen s;
  s.Mosaic({Item(OutputId(kDf, 0), 0, 0, 0, 0, 1920, 1080)});
  s.screen->OutInterfaceId[0] = OutputId(kDf, 5);
  const struct {
    std::uint8_t split_num;
    en_intreaface_choose_mode choice;
  } cases[] = {{1, EN_INTERFACE_HDMI},
               {2, EN_INTERFACE_HDMIDP},
               {2, EN_INTERFACE_DP},
               {4, EN_INTERFACE_HDMI}};
  for (const auto &c : cases)
    for (std::uint8_t part = 0; part < c.split_num; ++part)
      EXPECT_EQ(getSubCardSplitIndex(s.screen, c.split_num, 0, part, {0, c.choice}), 255u)
          << "splitNum " << int(c.split_num) << ", choice " << int(c.choice) << ", part "
          << int(part);
}

}  // namespace
