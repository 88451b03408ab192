// The screen setting writers against the in-process chassis: the blender mix once per
// output slot, fade to black in the output cards' and the AUX card's form with its one
// retry after a slot-id error, the blend-out channel, the image quality, test pattern and
// HDR handed to every output, the background colour, the no-signal switch and its scan;
// and the enable's stored sections and output ids, the selection and its count.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "BUSL_InterfaceManage.h"
#include "BUSL_ScreenManage.h"
#include "HdrBlock.h"
#include "InterfaceOnChassis.h"
#include "MIO_JSON.h"
#include "ScreenOnChassis.h"
#include "busl_ddr_manage.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::CardWrite;
using testsupport::Item;
using testsupport::Json;
using testsupport::Put16;
using testsupport::QueuedEvent;
using testsupport::TestScreen;

// Packs an output id the way the mosaic code reads it back: slot in bits 16 and up, connector in
// bits 8 to 15, and the low byte, the split id, left at 0. Slot 3 with connector 2 gives 0x30200.
constexpr std::uint32_t Id(int slot, int connector) {
  return static_cast<std::uint32_t>(slot) << 16 | static_cast<std::uint32_t>(connector) << 8;
}
// The JSON text of one entry in a mosaic's outputs array, 1920 by 1080 with its offsets at 0. It
// goes to Mosaic as it is, or is joined with commas inside a hand-written item, so it must stay a
// complete object.
std::string Full(std::uint32_t id) { return Item(id, 0, 0, 0, 0, 1920, 1080); }

// PVW2PGM_CARD, field by field.
Bytes MixBlock(int transparency, int h_end, int v_end, std::vector<int> connectors) {
  // The block is 24 bytes long: three leading bytes with the transparency last, eight 16-bit
  // values, one zero byte, then one flag for each of the four connectors. The window's start
  // values are 0, so a caller passes just its two ends.
  Bytes b = {1, 0, static_cast<std::uint8_t>(transparency)};
  for (int v : {0, h_end, 0, v_end, 0, 0, 0, 0}) Put16(b, v);
  b.push_back(0);
  for (int c : connectors) b.push_back(static_cast<std::uint8_t>(c));
  return b;
}

// Fixture with two output cards, an AUX card and a multiviewer card on the in-process chassis. A
// test notes how many requests a slot has taken with Mark, calls one setter, then compares the
// slot's later requests with address and payload pairs built through Addr. Because requests pile
// up for the length of a test, a mark has to be taken directly before the call it measures.
class ScreenWriters : public testsupport::InterfaceOnChassis {
 protected:
  static constexpr std::uint8_t kA = OUTPUT_SLOT_FIRST;      // 0x774C, with an HDR block
  static constexpr std::uint8_t kB = OUTPUT_SLOT_FIRST + 1;  // 0x7745, without
  static constexpr long kHdrBase = 0x19040000;

  void SetUp() override {
    InterfaceOnChassis::SetUp();
    // The timing is a global that outlives the test, so it is saved before the pulse length is set
    // to 0 and put back in TearDown; otherwise the changed value would leak into later tests of
    // the same process.
    saved_signal_timing_ = g_signal_timing;
    g_signal_timing.novs_pulse_ms = 0;
    Place({{kA, 0x774C}, {kB, 0x7745}, {AUX_SLOT, 0x7748}, {MVR_SLOT, 0x774C}});
  }
  void TearDown() override {
    // Runs before the base class's TearDown, while the chassis's record of requests can still be
    // read.
    ExpectNoBadRequests();
    g_signal_timing = saved_signal_timing_;
    InterfaceOnChassis::TearDown();
  }

  // The address depends on the model placed in the slot as well as on the function code and
  // channel, so Place has to come first. Two cards in the mosaic may therefore expect different
  // addresses for the same setting.
  long Addr(std::uint8_t slot, en_func_module code, int channel) {
    return GetSubCardProtoAddr(slot, Model(slot), code, static_cast<std::uint8_t>(channel), 0, 0);
  }
  // An index into the slot's request list: passing it to Writes as the starting point leaves out
  // whatever was sent earlier.
  std::size_t Mark(std::uint8_t slot) { return CardRequests(slot).size(); }
  // The slot's requests of one function code (any channel) since `from`.
  std::vector<Write> WritesOf(std::uint8_t slot, std::size_t from, en_func_module code) {
    std::vector<Write> out;
    for (const Write &w : Writes(slot, from))
      for (int channel = 0; channel < 4; ++channel)
        if (w.first == Addr(slot, code, channel)) out.push_back(w);
    return out;
  }
  // Counts back-board writes to 0x2FFFE since the chassis started, so callers subtract an earlier
  // count. The link is synchronised first, so that assignments still on their way are included.
  std::size_t SlotIdAssignments() {
    SyncLink();
    return chassis_->BackBoardWrites(0x2FFFE).size();
  }
  // Parses and prints the file again rather than comparing raw text, so the layout of the stored
  // file does not matter. The name is appended directly to the screen's path, which must already
  // end in a separator.
  static std::string StoredFile(const TestScreen &s, const char *name) {
    MIO_JSONPtr tree(MIO_JSON_FromFile((std::string(s.screen->path) + name).c_str()));
    return testsupport::Print(tree.get());
  }

 private:
  BUSL_SignalTiming saved_signal_timing_;
};

// ---------------------------------------------------------------------------------------
// The mix

TEST_F(ScreenWriters, MixGoesOncePerOutputSlotNamingItsConnectorsOverTheFirstOutputsWindow) {
  Size(kA, 2, 1920, 1080);  // the first output's preset gives the window
  TestScreen s;
  // The two connectors of kA stand on either side of kB's, so one request for kA shows that
  // outputs are grouped by slot and not just by neighbouring entries.
  s.Mosaic({Full(Id(kA, 2)), Full(Id(kB, 3)), Full(Id(kA, 1))});
  // The mix is held to 0..128 and then counted from the program's bank: 40 stays 40 in bank 0 and
  // becomes 128 - 40 = 88 in bank 1. 300 is cut to 128, and -5 is raised to 0, which bank 1 turns
  // into 128. The horizontal end is the width plus a margin set by the capacity: 1920 + 8 for SL,
  // + 16 for DL and + 32 for 4K.
  const struct {
    const char *what;
    bool pgm_index;
    int mix;
    en_intreaface_capacity_mode capacity;
    int transparency, h_end;
  } cases[] = {
      {"program in bank 0", false, 40, EN_INTERFACE_SL, 40, 1928},
      {"program in bank 1", true, 40, EN_INTERFACE_SL, 88, 1928},
      {"full mix, bank 1", true, 128, EN_INTERFACE_DL, 0, 1936},
      {"full mix, bank 0", false, 128, EN_INTERFACE_4K, 128, 1952},
      {"beyond the blender's range", false, 300, EN_INTERFACE_SL, 128, 1928},
      {"below it", true, -5, EN_INTERFACE_SL, 128, 1928},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    s.screen->PlayPGMIndex = c.pgm_index;
    s.screen->screen_src_cap = c.capacity;
    const std::size_t a = Mark(kA), b = Mark(kB);
    EXPECT_EQ(s.screen->Func_SetScreenMix(c.mix, 1), ACK_OK);
    // The vertical end is 1080 + 8 = 1088 at all three capacities. The flags are indexed by
    // connector: kA drives 1 and 2, giving {0, 1, 1, 0}, while kB drives 3, giving {0, 0, 0, 1}.
    EXPECT_EQ(Writes(kA, a),
              (std::vector<Write>{{Addr(kA, PVW2PGM_CARD, 0),
                                   MixBlock(c.transparency, c.h_end, 1088, {0, 1, 1, 0})}}));
    EXPECT_EQ(Writes(kB, b),
              (std::vector<Write>{{Addr(kB, PVW2PGM_CARD, 0),
                                   MixBlock(c.transparency, c.h_end, 1088, {0, 0, 0, 1})}}));
  }
}

// A mix of 40 with the program in bank 1 would normally give 88. With the multiviewer's AUX output
// in the mosaic the value is 0 instead, the same as a full mix to bank 1, and the other card of
// the mosaic gets it as well. The window comes from the AUX connector's preset: 1280 + 8 and 720 +
// 8.
TEST_F(ScreenWriters, TheMultiviewersFeedShowsItsProgramAloneOnTheAuxCardToo) {
  Size(AUX_SLOT, 1, 1280, 720);
  TestScreen s(AuxScreenType);
  s.Mosaic({Full(Id(AUX_SLOT, 1)), Full(MVR_AUX_OUTPUT_ID)});
  s.screen->PlayPGMIndex = true;
  const std::size_t aux = Mark(AUX_SLOT), mvr = Mark(MVR_SLOT);
  EXPECT_EQ(s.screen->Func_SetScreenMix(40, 1), ACK_OK);
  EXPECT_EQ(Writes(AUX_SLOT, aux), (std::vector<Write>{{Addr(AUX_SLOT, PVW2PGM_CARD, 0),
                                                        MixBlock(0, 1288, 728, {0, 1, 0, 0})}}));
  EXPECT_EQ(Writes(MVR_SLOT, mvr), (std::vector<Write>{{Addr(MVR_SLOT, PVW2PGM_CARD, 0),
                                                        MixBlock(0, 1288, 728, {0, 0, 0, 1})}}));
}

TEST_F(ScreenWriters, MixAnswersTheFirstRefusingSlotAndStillWritesTheOthers) {
  TestScreen s;
  // kB is listed first on purpose: the mosaic's order must not decide which slot is written first
  // or whose refusal is returned.
  s.Mosaic({Full(Id(kB, 0)), Full(Id(kA, 0))});
  Refuse(kA, Addr(kA, PVW2PGM_CARD, 0), 7);
  const std::size_t b = Mark(kB);
  // kA is written first, in slot order, and refuses; kB after it takes its request.
  EXPECT_EQ(s.screen->Func_SetScreenMix(64, 1), static_cast<en_err_code>(7));
  EXPECT_EQ(Writes(kB, b).size(), 1u);
  // Without waiting for answers nothing is refused; without outputs nothing is sent.
  Refuse(kA, Addr(kA, PVW2PGM_CARD, 0), 7);
  // The second argument chooses whether the call waits for the cards' answers. With 0 the call
  // returns ACK_OK although a refusal is waiting on kA, so a caller that needs the result has to
  // pass 1.
  EXPECT_EQ(s.screen->Func_SetScreenMix(64, 0), ACK_OK);
  s.Mosaic({});
  // The previous call did not wait, so its request may still be travelling. Without this the late
  // arrival would fall after the mark and look as if the screen without outputs had sent it.
  SyncLink();
  const std::size_t a = Mark(kA);
  EXPECT_EQ(s.screen->Func_SetScreenMix(64, 1), ACK_OK);
  SyncLink();
  EXPECT_EQ(Mark(kA), a);
}

// ---------------------------------------------------------------------------------------
// Fade to black and the blend-out channel

TEST_F(ScreenWriters, FadeToBlackGoesToEveryOutputInTheFormOfTheFirstOutputsCard) {
  // The last payload byte is 2 plus the enable: 3 for black, 2 for light. The output cards' form
  // puts the program bank in front of it, while the AUX form has no bank byte, so its payload
  // stays {3} or {2} whatever PlayPGMIndex holds.
  const struct {
    const char *what;
    EN_ScreenType type;
    std::vector<std::uint32_t> outputs;
    bool pgm_index;
    int enable;
    en_func_module code;
    Bytes payload;
  } cases[] = {
      {"black, bank 0",
       NorScreenType,
       {Id(kA, 0), Id(kB, 1), Id(kA, 3)},
       false,
       1,
       SCREEN_FTB,
       {0, 3}},
      {"black, bank 1", NorScreenType, {Id(kA, 0), Id(kB, 1)}, true, 1, SCREEN_FTB, {1, 3}},
      {"light", NorScreenType, {Id(kB, 2)}, true, 0, SCREEN_FTB, {1, 2}},
      {"AUX card, black",
       AuxScreenType,
       {Id(AUX_SLOT, 0), Id(AUX_SLOT, 2)},
       true,
       1,
       AUX_SECREN_FTB,
       {3}},
      {"AUX card, light", AuxScreenType, {Id(AUX_SLOT, 1)}, false, 0, AUX_SECREN_FTB, {2}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TestScreen s(c.type);
    std::vector<std::string> items;
    for (std::uint32_t id : c.outputs) items.push_back(Full(id));
    s.Mosaic(items);
    s.screen->PlayPGMIndex = c.pgm_index;
    // The setter takes no arguments: it reads the enable from the screen's stored fade data, so
    // that must be set before the call.
    ASSERT_TRUE(s.screen->pScreenFtbData->SetInt("enable", c.enable));
    const std::size_t a = Mark(kA), b = Mark(kB), aux = Mark(AUX_SLOT);
    EXPECT_EQ(s.screen->Func_SetScreenFtb(), ACK_OK);
    std::vector<Write> want_a, want_b, want_aux;
    // Expected writes are collected in mosaic order, one request per output and not per slot. In
    // the first case kA therefore expects connector 0 and then connector 3, both with the same
    // payload.
    for (std::uint32_t id : c.outputs) {
      const auto slot = static_cast<std::uint8_t>(id >> 16);
      const int connector = static_cast<int>(id >> 8 & 0xFF);
      (slot == kA   ? want_a
       : slot == kB ? want_b
                    : want_aux)
          .push_back({Addr(slot, c.code, connector), c.payload});
    }
    EXPECT_EQ(Writes(kA, a), want_a);
    EXPECT_EQ(Writes(kB, b), want_b);
    EXPECT_EQ(Writes(AUX_SLOT, aux), want_aux);
  }
}

TEST_F(ScreenWriters, ASlotIdErrorFromAnyOutputBringsOneAssignmentAndOneRetry) {
  const std::vector<std::uint32_t> outputs = {Id(kA, 0), Id(kB, 1), Id(kB, 2)};
  // Ack 52 is the slot-id error. Seen on any output, it causes a single assignment and a second
  // pass over all outputs, and the second pass alone decides the answer: an earlier 5 is
  // forgotten, while a repeated 52 is returned without a third pass. A 5 without a 52 is returned
  // at once, after the remaining outputs have been written.
  const struct {
    const char *what;
    std::vector<std::vector<int>> refusals;  // slot, connector, ack, count
    std::size_t assignments;
    int answer;
  } cases[] = {
      {"the first output, once", {{kA, 0, 52, 1}}, 1, 0},
      {"the middle output, twice: the retry's answer", {{kB, 1, 52, 2}}, 1, 52},
      {"behind another refusal", {{kA, 0, 5, 1}, {kB, 2, 52, 1}}, 1, 0},
      {"another refusal alone", {{kB, 1, 5, 1}}, 0, 5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TestScreen s;
    s.Mosaic({Full(outputs[0]), Full(outputs[1]), Full(outputs[2])});
    for (const std::vector<int> &r : c.refusals)
      Refuse(static_cast<std::uint8_t>(r[0]),
             Addr(static_cast<std::uint8_t>(r[0]), SCREEN_FTB, r[1]), r[2], r[3]);
    const std::size_t assigned = SlotIdAssignments();
    const std::size_t a = Mark(kA), b = Mark(kB);
    EXPECT_EQ(s.screen->Func_SetScreenFtb(), static_cast<en_err_code>(c.answer));
    EXPECT_EQ(SlotIdAssignments() - assigned, c.assignments);
    // Every output once per pass.
    const std::size_t passes = 1 + c.assignments;
    // kA has one output and kB two, so a retry gives 2 and 4 requests, and a run without one gives
    // 1 and 2. A retry that resent just the refused output would fail here.
    EXPECT_EQ(Writes(kA, a).size(), passes);
    EXPECT_EQ(Writes(kB, b).size(), 2 * passes);
    if (c.assignments == 0) continue;
    // The ids are handed out between the passes.
    const double at = chassis_->BackBoardWrites(0x2FFFE).back().t;
    const std::vector<testsupport::InProcessChassis::Request> kb = CardRequests(kB);
    // kB takes two requests per pass, so b + 1 is its last of the first pass and b + 2 its first
    // of the second. The assignment's time must lie between them, since a retry sent before the
    // ids are handed out would meet the same error.
    EXPECT_LT(kb[b + 1].t, at);
    EXPECT_GT(kb[b + 2].t, at);
  }
}

TEST_F(ScreenWriters, BlendOutChannelFollowsTheProgramBankOnEveryOutput) {
  TestScreen s;
  s.Mosaic({Full(Id(kA, 1)), Full(Id(kB, 0))});
  for (bool pgm_index : {false, true}) {
    s.screen->PlayPGMIndex = pgm_index;
    // One byte, the bank number itself: 0 while the program is in bank 0 and 1 while it is in bank
    // 1. The output's connector goes into the address, not into the payload.
    const Bytes channel = {static_cast<std::uint8_t>(pgm_index ? 1 : 0)};
    const std::size_t a = Mark(kA), b = Mark(kB);
    EXPECT_EQ(s.screen->Func_SetScreenBlendingOutCh(), ACK_OK);
    EXPECT_EQ(Writes(kA, a), (std::vector<Write>{{Addr(kA, BLEND_OUT_CH, 1), channel}}));
    EXPECT_EQ(Writes(kB, b), (std::vector<Write>{{Addr(kB, BLEND_OUT_CH, 0), channel}}));
  }
}

// ---------------------------------------------------------------------------------------
// Settings handed to the outputs

TEST_F(ScreenWriters, ImageQualityAndTestPatternReachEveryOutputAndTheFirstRefusalIsTheAnswer) {
  TestScreen s;
  s.Mosaic({Full(Id(kB, 0)), Full(Id(kA, 1))});
  ASSERT_TRUE(s.screen->pScreenImageQualityData->SetInt("gamma", 180));
  ASSERT_TRUE(s.screen->pScreenImageQualityData->SetObjectInt("contrast", "R", 70));
  ASSERT_TRUE(s.screen->pScreenTestPattenData->SetInt("enable", 1));
  ASSERT_TRUE(s.screen->pScreenTestPattenData->SetInt("type", 770));

  // The first output's card refuses whatever it is sent next.
  Refuse(kB, -1, 9);
  // kB comes first in the mosaic and refuses, so its 9 is the answer. The loop below shows that
  // the refusal neither stops the walk to kA nor undoes the setting copied into kB's own connector
  // data.
  const en_err_code quality = s.screen->Func_SetScreenImageQuality();
  EXPECT_EQ(quality, static_cast<en_err_code>(9));
  for (std::uint32_t id : {Id(kB, 0), Id(kA, 1)}) {
    DAT_DataClass *iq = data(id >> 16, id >> 8 & 0xFF).imageQualityData;
    EXPECT_EQ(iq->GetInt("gamma", -1), 180) << std::hex << id;
    EXPECT_EQ(iq->GetObjectInt("contrast", "R", -1), 70) << std::hex << id;
  }
  // The earlier refusal was used up by the image quality, so it has to be armed again for the test
  // pattern. The last two calls run with none armed and return ACK_OK.
  Refuse(kB, -1, 9);
  EXPECT_EQ(s.screen->Func_SetScreenTestPattern(), static_cast<en_err_code>(9));
  for (std::uint32_t id : {Id(kB, 0), Id(kA, 1)}) {
    DAT_DataClass *tp = data(id >> 16, id >> 8 & 0xFF).testPatternData;
    EXPECT_EQ(tp->GetInt("enable", -1), 1) << std::hex << id;
    EXPECT_EQ(tp->GetInt("type", -1), 770) << std::hex << id;
  }
  EXPECT_EQ(s.screen->Func_SetScreenImageQuality(), ACK_OK);
  EXPECT_EQ(s.screen->Func_SetScreenTestPattern(), ACK_OK);
}

// A Q 12G-SDI card whose connector 0 drives the others: after the screen's image quality
// its copies follow connector 0 again; a DF card of the same model is left alone.
TEST_F(ScreenWriters, ImageQualityOnAQSdiCardMakesItsCopiesFollowAgain) {
  for (bool q : {true, false}) {
    SCOPED_TRACE(q ? "Q" : "DF");
    Place({{kA, 0x774F, q}});
    // Copy mode is set on connector 0, the driving connector, and before the mosaic is built. Both
    // card kinds get the same record, so the placed Q flag is the one difference between the two
    // rounds.
    EditRecord(kA, [](slot_info_t &r) {
      r.connectors[0].type = EN_INTERFACE_12G_SDI;
      r.connectors[0].workMode = EN_INTERFACE_COPY;
    });
    TestScreen s;
    s.Mosaic({Full(Id(kA, 0))});
    ASSERT_TRUE(s.screen->pScreenImageQualityData->SetInt("hue", 33));
    s.screen->Func_SetScreenImageQuality();
    EXPECT_EQ(data(kA, 0).imageQualityData->GetInt("hue", -1), 33);
    // Connector 2 is not in the mosaic, so a hue of 33 can reach it just by copying connector 0.
    // On the DF card it keeps 0.
    EXPECT_EQ(data(kA, 2).imageQualityData->GetInt("hue", -1), q ? 33 : 0);
  }
}

TEST_F(ScreenWriters, HdrConvertsTheOutputCardsSdrToTheScreensRangeOnEveryOutput) {
  // The range decides which stored fields count. SDR takes its Gamma, with a peak of 1000. HLG
  // takes the grade as peak and ignores the ambient light of 120. HDR10 without tone mapping sends
  // MaxCLL 2000 and a peak of 1000, ignoring the screen's 4000; with tone mapping it sends the
  // screen's peak of 600 and a MaxCLL of 0. Preset gamuts 1, 2 and 3 become BT.709, DCI-P3 and
  // BT.2020.
  const struct {
    const char *what;
    std::string hdr;
    std::uint8_t type, gamut;
    std::uint16_t gamma, peak, ambient, max_cll;
    std::uint8_t hlg_ratio;
  } cases[] = {
      {"SDR",
       R"({"colorGamut":{"presetColorGamut":1},"dynamicRange":{"presetDynamicRange":)"
       R"({"type":0,"SDR":{"Gamma":180}}}})",
       GAMMA_T, HDR_CVT_BT709, 180, 1000, 0, 0, 0},
      {"HLG, the ratio held at 95",
       R"({"colorGamut":{"presetColorGamut":3},"dynamicRange":{"presetDynamicRange":)"
       R"({"type":2,"HLG":{"ambientLight":120,"grade":1500}}}})",
       HLG_T, HDR_CVT_BT2020, 220, 1500, 0, 0, 95},
      {"HDR10 from its MaxCLL",
       R"({"colorGamut":{"presetColorGamut":2},"dynamicRange":{"presetDynamicRange":)"
       R"({"type":1,"HDR10":{"toneMapping":0,"pqMaxCll":2000,"screenPeakBrightness":4000,)"
       R"("ambientLight":30}}}})",
       HDR10_T, HDR_CVT_DCI_P3, 220, 1000, 30, 2000, 0},
      {"HDR10 tone-mapped to the screen",
       R"({"colorGamut":{"presetColorGamut":3},"dynamicRange":{"presetDynamicRange":)"
       R"({"type":1,"HDR10":{"toneMapping":1,"pqMaxCll":2000,"screenPeakBrightness":600,)"
       R"("ambientLight":5}}}})",
       HDR10_T, HDR_CVT_BT2020, 220, 600, 5, 0, 0},
      {"automatic: SDR BT.709",
       R"({"colorGamut":{"presetColorGamut":255},"dynamicRange":{"presetDynamicRange":)"
       R"({"type":255,"SDR":{"Gamma":220}}}})",
       GAMMA_T, HDR_CVT_BT709, 220, 1000, 0, 0, 0},
  };
  // The first output's card has no HDR block and refuses; the second is written.
  TestScreen s;
  s.Mosaic({Full(Id(kB, 0)), Full(Id(kA, 2))});
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(s.screen->pScreenHdrData->JsonToData(Json(c.hdr).get()));
    const std::size_t from = CardWrites(kA).size();
    // The error comes from kB, the first output, in each case; the checks that follow show that kA
    // behind it was still written in full.
    EXPECT_EQ(s.screen->Func_SetScreenHDR(), ACK_MANAGE_PARAM_INVALID);

    testsupport::HdrBlockExpected e;
    e.in.out_dynamic_type = c.type;
    e.in.out_color_space_type = c.gamut;
    e.in.gamma_rate = c.gamma;
    e.in.screen_peak_luminance = c.peak;
    e.in.screen_env_lumiance = c.ambient;
    e.in.hlg_ratio = c.hlg_ratio;
    e.metadata.max_cll = c.max_cll;
    const std::vector<CardWrite> block = e.Block(kA, kHdrBase);
    const std::vector<CardWrite> all = CardWrites(kA);
    // Guards the iterators below, which would run past the end if too few writes had arrived. More
    // writes than the block may follow it, but the block must come first and in order.
    ASSERT_GE(all.size(), from + block.size());
    EXPECT_EQ(std::vector<CardWrite>(all.begin() + static_cast<long>(from),
                                     all.begin() + static_cast<long>(from + block.size())),
              block);
    // Both outputs keep the screen's setting.
    MIO_JSONPtr want(Json(c.hdr));
    for (std::uint32_t id : {Id(kB, 0), Id(kA, 2)}) {
      DAT_DataClass *hdr = data(id >> 16, id >> 8 & 0xFF).hdr_data;
      // The fallbacks differ, -1 for the output and -2 for the screen, so a key missing on both
      // sides cannot pass as equal.
      EXPECT_EQ(hdr->GetObject3Int("dynamicRange", "presetDynamicRange", "type", -1),
                s.screen->pScreenHdrData->GetObject3Int("dynamicRange", "presetDynamicRange",
                                                        "type", -2));
      EXPECT_EQ(hdr->GetObjectInt("colorGamut", "presetColorGamut", -1),
                s.screen->pScreenHdrData->GetObjectInt("colorGamut", "presetColorGamut", -2));
    }
  }

  // An HLG grade of 1 cannot be computed: 18 and nothing reaches an output.
  ASSERT_TRUE(s.screen->pScreenHdrData->SetObject4Int("dynamicRange", "presetDynamicRange", "HLG",
                                                      "grade", 1));
  ASSERT_TRUE(
      s.screen->pScreenHdrData->SetObject3Int("dynamicRange", "presetDynamicRange", "type", 2));
  const std::size_t from = CardWrites(kA).size();
  // The same code came back in the loop above, where kA was written all the same. The unchanged
  // write count and the stored type, still 255 from the automatic case, are what show that this
  // time the call stopped before any output.
  EXPECT_EQ(s.screen->Func_SetScreenHDR(), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(CardWrites(kA).size(), from);
  EXPECT_EQ(data(kA, 2).hdr_data->GetObject3Int("dynamicRange", "presetDynamicRange", "type", -1),
            255);
}

TEST_F(ScreenWriters, OnlyTheMultiviewerScreensDrawTheirBackgroundColour) {
  const struct {
    EN_ScreenType type;
    int drawn;
  } cases[] = {{MvrScreenType, 1}, {NorScreenType, 0}, {AuxScreenType, 0}};
  for (const auto &c : cases) {
    TestScreen s(c.type);
    s.screen->screenId = 1;  // a multiviewer screen's id is its group on the card, 0 or 1
    ASSERT_TRUE(
        s.screen->pScreenBKgroundColorData->JsonToData(Json(R"({"R":10,"G":20,"B":255})").get()));
    const std::size_t from = Mark(MVR_SLOT);
    EXPECT_EQ(s.screen->Func_SetScreenBackgroundColor(), ACK_OK) << c.type;
    std::vector<Write> drawn;
    // The colour travels as blue, green, red and a zero byte: R 10, G 20, B 255 becomes FF 14 0A
    // 00. Screen 1 uses channel 5. For the other screen types the list stays empty, yet the call
    // still answers ACK_OK.
    if (c.drawn) drawn.push_back({Addr(MVR_SLOT, PGM_PVW_BG_COLOR, 5), Bytes{0xFF, 0x14, 0x0A, 0}});
    EXPECT_EQ(Writes(MVR_SLOT, from), drawn) << c.type;
  }
}

// ---------------------------------------------------------------------------------------
// No-signal output

TEST_F(ScreenWriters, NoSignalSwitchesEveryOutputStoresTheStatusAndReportsTheScreen) {
  TestScreen s;
  s.Mosaic({Full(Id(kA, 0)), Full(Id(kB, 1))});
  s.screen->PlayPGMIndex = true;
  const std::uint32_t arg = static_cast<std::uint32_t>(s.screen->screenId) << 16 | 2u << 8;
  // Reading the queue also empties it, so events from building the screen are not mistaken for
  // those of the first step.
  Events();
  const struct {
    std::uint8_t scene, enable;
    int pgm_need, pvw_need;
  } steps[] = {{LAYER_IN_PGM, 1, 1, 0}, {LAYER_IN_PVW, 1, 1, 1}, {LAYER_IN_PGM, 0, 0, 1}};
  // The steps build on each other. Each scene keeps its own need, so switching the program off
  // leaves the preview's at 1, but the connectors and the stored status follow the latest call:
  // after the third step the outputs are off although the preview still asks.
  for (const auto &step : steps) {
    SCOPED_TRACE(std::to_string(step.scene) + " " + std::to_string(step.enable));
    EXPECT_EQ(s.screen->func_set_screen_noVS(step.scene, step.enable), ACK_OK);
    const _en_noVS_status_t want = step.enable ? NOVS_ON : NOVS_OFF;
    EXPECT_EQ(im().ConnectorData[kA * 4 + 0].noVS_status, want);
    EXPECT_EQ(im().ConnectorData[kB * 4 + 1].noVS_status, want);
    EXPECT_EQ(s.screen->SceneOf(LAYER_IN_PGM)->needNoVS, step.pgm_need);
    EXPECT_EQ(s.screen->SceneOf(LAYER_IN_PVW)->needNoVS, step.pvw_need);
    // Just the status follows the switch. The enable is the user's wish, kept separately, and
    // stays at 0.
    EXPECT_EQ(StoredFile(s, "noVS.json"),
              R"({"enable":0,"status":)" + std::to_string(step.enable) + "}");
    EXPECT_EQ(Events(), (std::vector<QueuedEvent>{{29, 0x1314, arg, 0x18}}));
  }

  // Only normal screens have it: 18, nothing changed, nothing reported.
  TestScreen aux(AuxScreenType);
  aux.Mosaic({Full(Id(AUX_SLOT, 0))});
  EXPECT_EQ(aux.screen->func_set_screen_noVS(LAYER_IN_PGM, 1), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(aux.screen->SceneOf(LAYER_IN_PGM)->needNoVS, 0);
  EXPECT_FALSE(std::filesystem::exists(std::string(aux.screen->path) + "noVS.json"));
  EXPECT_EQ(Events(), std::vector<QueuedEvent>{});
}

TEST_F(ScreenWriters, TheScanSwitchesOffWhatIsOnUnlessBothWishesAreOn) {
  // With the device or the screen switched off, a stored status of 1 switches off both scenes,
  // asked for or not, giving two events; with status 0 just the scenes whose need is set are
  // switched. With both on, the scanned scene's need is worked out again from its layers, and a
  // change from 1 to 0 gives one event while the preview keeps its 1.
  const struct {
    const char *what;
    int device, screen, status;
    std::uint8_t pgm_need, pvw_need;
    int switched;  // events, one per scene switched
    std::uint8_t pgm_after, pvw_after;
  } cases[] = {
      {"device off, status on: both scenes", 0, 1, 1, 0, 0, 2, 0, 0},
      {"screen off: the scene that asks", 1, 0, 0, 1, 0, 1, 0, 0},
      {"screen off, nothing asks", 1, 0, 0, 0, 0, 0, 0, 0},
      // No layer of the scanned program scene needs it any more.
      {"both on: the program scene walked afresh", 1, 1, 1, 1, 1, 1, 0, 1},
      {"both on, nothing needed before or now", 1, 1, 0, 0, 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TestScreen s;
    s.Mosaic({Full(Id(kA, 0))});
    ASSERT_TRUE(device().noVSEnableData->SetInt("noVSEnable", c.device));
    ASSERT_TRUE(s.screen->pScreenNoVSData->SetInt("enable", c.screen));
    ASSERT_TRUE(s.screen->pScreenNoVSData->SetInt("status", c.status));
    // The needs are set directly and the scenes hold no layers, so a fresh walk finds no need
    // whatever value was put here.
    s.screen->SceneOf(LAYER_IN_PGM)->needNoVS = c.pgm_need;
    s.screen->SceneOf(LAYER_IN_PVW)->needNoVS = c.pvw_need;
    Events();
    EXPECT_EQ(s.screen->func_scan_screen_scene_noVS(LAYER_IN_PGM), ACK_OK);
    EXPECT_EQ(Events().size(), static_cast<std::size_t>(c.switched));
    EXPECT_EQ(s.screen->SceneOf(LAYER_IN_PGM)->needNoVS, c.pgm_after);
    EXPECT_EQ(s.screen->SceneOf(LAYER_IN_PVW)->needNoVS, c.pvw_after);
  }
  TestScreen aux(AuxScreenType);
  aux.screen->SceneOf(LAYER_IN_PGM)->needNoVS = 1;
  EXPECT_EQ(aux.screen->func_scan_screen_scene_noVS(LAYER_IN_PGM), ACK_OK);
  // The scan answers ACK_OK for an AUX screen but leaves a need that is set as it was, unlike the
  // switch itself, which refuses such a screen with an error.
  EXPECT_EQ(aux.screen->SceneOf(LAYER_IN_PGM)->needNoVS, 1);
  EXPECT_EQ(Events(), std::vector<QueuedEvent>{});
}

// ---------------------------------------------------------------------------------------
// The enable's sections, the selection

TEST_F(ScreenWriters, EnableStoresEachSectionInItsFileAndTakesTheOutputIds) {
  // The multiviewer screens' first enable, as the screen lists make it.
  TestScreen s(MvrScreenType);
  s.screen->screenId = 1;  // the test screens count up; multiviewer ids stop at 1
  MIO_JSONPtr item(
      Json(R"({"screenId":1,"screenType":8,"selected":1,"general":{"name":"MVR 2"},)"
           R"("mosaic":{"type":8,"splice":{"row":1,"column":1},"size":{"width":0,"height":0},)"
           R"("outputs":[{"interfaceId":{"slotId":)" +
           std::to_string(MVR_SLOT) +
           R"(,"connectorId":1,"splitId":0},"pos":{"x":0,"y":0},)"
           R"("crop":{"x":0,"y":0,"width":1920,"height":1080},"feather":[]}]}})"));
  // The call alters the item it is given: the mosaic section is taken out of the tree, so a caller
  // cannot read it from there afterwards. The item itself is still freed by its owner here.
  EXPECT_EQ(s.screen->DAT_UpdateScreenEnable(item.get()), ACK_OK);
  // freeze and PGMEdit are not in the item; they are stored as 0 beside the three values that are.
  EXPECT_EQ(StoredFile(s, "base.json"),
            R"({"screenId":1,"screenType":8,"selected":1,"freeze":0,"PGMEdit":0})");
  EXPECT_EQ(StoredFile(s, "general.json"), testsupport::Render(s.screen->pScreenGeneralData));
  EXPECT_NE(StoredFile(s, "general.json").find(R"("name":"MVR 2")"), std::string::npos);
  EXPECT_EQ(StoredFile(s, "mosaic.json"), testsupport::Render(s.screen->pScreenMosaicData));
  EXPECT_EQ(s.screen->pScreenMosaicData->GetArray3Int("outputs", 0, "interfaceId", "slotId", -1),
            MVR_SLOT);
  // Sections the item does not carry are written at their defaults.
  EXPECT_EQ(StoredFile(s, "physicalSize.json"),
            testsupport::Render(s.screen->pScreenPhysicalSizeData));
  EXPECT_EQ(StoredFile(s, "layout.json"), testsupport::Render(s.screen->pScreenLayoutData));
  EXPECT_FALSE(std::filesystem::exists(std::string(s.screen->path) + "FTB.json"));
  EXPECT_EQ(MIO_JSON_GetObjectItem(item.get(), "mosaic"), nullptr) << "detached";
  ASSERT_EQ(s.screen->OutInterfaceNum, 1);
  EXPECT_EQ(s.screen->OutInterfaceId[0], Id(MVR_SLOT, 1));

  // A normal screen's mosaic of three outputs, then of one.
  TestScreen n;
  // The same screen is enabled twice, going from three outputs to one, so ids left from the longer
  // list would show in the count or the stored array. The first list is not in slot order, and the
  // ids must keep the mosaic's order.
  for (const std::vector<std::uint32_t> &ids :
       {std::vector<std::uint32_t>{Id(kB, 2), Id(kA, 0), Id(kA, 3)},
        std::vector<std::uint32_t>{Id(kA, 1)}}) {
    std::string outputs;
    for (std::uint32_t id : ids) outputs += (outputs.empty() ? "" : ",") + Full(id);
    MIO_JSONPtr enable(Json(R"({"screenId":4,"screenType":2,"mosaic":{"outputs":[)" + outputs +
                            R"(]},"physicalSize":{"width":3840,"height":1080}})"));
    EXPECT_EQ(n.screen->DAT_UpdateScreenEnable(enable.get()), ACK_OK);
    // Has to be an ASSERT: the count bounds the raw id array read on the next lines.
    ASSERT_EQ(n.screen->OutInterfaceNum, ids.size());
    EXPECT_EQ(
        std::vector<std::uint32_t>(n.screen->OutInterfaceId, n.screen->OutInterfaceId + ids.size()),
        ids);
    EXPECT_EQ(n.screen->pScreenMosaicData->GetArrayValidNum("outputs"),
              static_cast<int>(ids.size()));
    EXPECT_EQ(StoredFile(n, "physicalSize.json"), R"({"width":3840,"height":1080})");
  }
  // Without a mosaic the screen has no outputs; without an item nothing happens.
  MIO_JSONPtr bare(Json(R"({"screenId":4,"screenType":2})"));
  EXPECT_EQ(n.screen->DAT_UpdateScreenEnable(bare.get()), ACK_OK);
  // The screen still had one output from the loop above, so this shows that an item without a
  // mosaic clears the list rather than leaving it alone.
  EXPECT_EQ(n.screen->OutInterfaceNum, 0);
  EXPECT_EQ(n.screen->DAT_UpdateScreenEnable(nullptr), ACK_PROTOCOL_JSON_INCOMPLETE);
}

TEST_F(ScreenWriters, SelectionIsSavedWhenItChangesAndLayersAreCountedPerScene) {
  TestScreen s;
  const std::string base = std::string(s.screen->path) + "base.json";
  EXPECT_EQ(s.screen->DAT_UpdateScreenSelected(1), ACK_OK);
  EXPECT_NE(StoredFile(s, "base.json").find(R"("selected":1)"), std::string::npos);
  // The file is deleted so that a second save would be visible: repeating the same selection must
  // not bring it back, while the change to 0 below must.
  std::filesystem::remove(base);
  EXPECT_EQ(s.screen->DAT_UpdateScreenSelected(1), ACK_OK);
  EXPECT_FALSE(std::filesystem::exists(base)) << "unchanged: not written again";
  EXPECT_EQ(s.screen->DAT_UpdateScreenSelected(0), ACK_OK);
  EXPECT_NE(StoredFile(s, "base.json").find(R"("selected":0)"), std::string::npos);

  // The DDR manager is set up before any layer is created. The inner scope ends the screen that
  // holds the layers before the manager is reset at the end.
  root_->ddr_manage.reset(busl_creat_ddrmanage_struct());
  root_->ddr_manage->Init();
  {
    TestScreen layered;
    layered.screen->PlayPGMIndex = true;  // the program is scene list 1
    // List 0 has two selected layers and list 1 has three. With the program in list 1, the
    // expected counts are 3 for the program and 2 for the preview; mixing up the banks would swap
    // them.
    const std::vector<std::vector<int>> selected = {{1, 0, 1}, {0, 1, 1, 1, 0}};
    for (int list = 0; list < 2; ++list)
      for (std::size_t k = 0; k < selected[list].size(); ++k) {
        BUSL_LayerManage *layer = BUSL_CreateLayerManageStruct();
        ASSERT_NE(layer, nullptr);
        layer->layer_info.layer_Identi.layerId = static_cast<std::uint8_t>(k);
        // Selected layers get different non-zero values, 1 and 3 in list 0 and 2, 3 and 4 in list
        // 1. The count must therefore test for non-zero; adding the values up would give 4 and 9.
        layer->layer_info.selected = static_cast<std::uint8_t>(selected[list][k] ? 1 + k : 0);
        layered.screen->ScenePlayManage[list]->AddLayerNode(layer);
      }
    EXPECT_EQ(layered.screen->BUSL_GetSelectLayerNum(LAYER_IN_PGM), 3);
    EXPECT_EQ(layered.screen->BUSL_GetSelectLayerNum(LAYER_IN_PVW), 2);
    // A status that is neither program nor preview counts as 0 layers instead of falling back to
    // one of the two scenes.
    EXPECT_EQ(layered.screen->BUSL_GetSelectLayerNum(static_cast<Layer_Status_t>(3)), 0);
  }
  root_->ddr_manage.reset();
}

}  // namespace
