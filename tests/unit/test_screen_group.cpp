// Command group 0x13 through the registry against the in-process chassis: each write's
// section and answers, the two ways of answering a missing screen, freeze and fade to
// black of the selected screens, the selection, deletion with its copy mode and the
// renumbering, the enable's creation, refusals and answer, the latch after a failing
// item, the read of all screens and the event reads; and a deletion on one port while
// the other updates the same screen.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BUSL_ScreenListManage.h"
#include "BUSL_ScreenManage.h"
#include "DAT_ProtocolQuor4th.h"
#include "DAT_ProtocolScreen.h"
#include "MIO_JSON.h"
#include "ProtocolFrames.h"
#include "ScreenLayers.h"
#include "ScreenListOnChassis.h"
#include "ScreenOnChassis.h"

namespace {

using testsupport::EnableItem;
using testsupport::FullItem;
using testsupport::Json;
using testsupport::OutputId;
using testsupport::Print;
using testsupport::Render;

constexpr std::uint8_t kRead = 1, kWrite = 2, kEventRead = 5;

struct Request : testsupport::GroupRequest {
  Request(std::uint8_t access, std::uint8_t sel, const std::string &payload = "",
          std::uint32_t arg = 0)
      : GroupRequest(0x13, access, sel, payload, arg) {}
};

// Runs one write request on group 0x13 and returns its answer code. The request argument keeps its
// default of 0, so everything a write needs travels in the payload.
int Submit(std::uint8_t sel, const std::string &payload) {
  return Request(kWrite, sel, payload).Run();
}

std::string Items(const std::vector<std::string> &items) {
  // The strings are joined as they are, without any check, so a test can also pass an element that
  // is no object, such as "3". An empty vector gives "[]".
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "]";
}
// An item naming screen (id, type), with `rest` (members) after the screen.
std::string Of(int id, int type, const std::string &rest = "") {
  // Of(1, 2, R"("freeze":1)") gives {"screenId":1,"screenType":2,"freeze":1}. With an empty rest
  // the comma is left out too, so the text stays valid JSON.
  return R"({"screenId":)" + std::to_string(id) + R"(,"screenType":)" + std::to_string(type) +
         (rest.empty() ? "" : "," + rest) + "}";
}

// Gives each test a chassis with one card of model 0x7746 in each of the first two output slots.
// Screens are made through the group itself with Enabled and then inspected directly in the lists.
class ScreenGroup : public testsupport::ScreenListOnChassis {
 protected:
  static constexpr std::uint8_t kA = OUTPUT_SLOT_FIRST;      // 0x7746
  static constexpr std::uint8_t kB = OUTPUT_SLOT_FIRST + 1;  // 0x7746

  void SetUp() override {
    ScreenListOnChassis::SetUp();
    // The timing is a global shared by every test in the process, so it is kept here and put back
    // in TearDown. Otherwise the zero pulse would leak into later tests.
    saved_signal_timing_ = g_signal_timing;
    g_signal_timing.novs_pulse_ms = 0;
    Place({{kA, 0x7746}, {kB, 0x7746}});
    Events();
  }
  void TearDown() override {
    g_signal_timing = saved_signal_timing_;
    ScreenListOnChassis::TearDown();
  }
  // A normal screen enabled through the group on one output.
  BUSL_ScreenManage &Enabled(int id, std::uint32_t output, int type = NorScreenType) {
    // The function returns a reference, and the gtest ASSERT macros compile only in functions
    // returning void, hence EXPECT.
    EXPECT_EQ(Submit(0x01, Items({EnableItem(id, type, {FullItem(output)})})), ACK_OK);
    // The reference handed out is to the object in the list, not a copy, so a test sees later
    // writes through it. It must not be used once the screen has been deleted.
    BUSL_ScreenManage *s =
        lists().Func_SearchScreen(static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(type));
    EXPECT_NE(s, nullptr);
    return *s;
  }
  // The fallback of -1 keeps a missing key apart from a stored 0, which many checks below expect.
  static int Base(const BUSL_ScreenManage &s, const char *key) {
    return s.pScreenBaseData->GetInt(key, -1);
  }
  static int FtbOf(const BUSL_ScreenManage &s) { return s.pScreenFtbData->GetInt("enable", -1); }

 private:
  BUSL_SignalTiming saved_signal_timing_;
};

// ---------------------------------------------------------------------------------------
// The write frame

TEST_F(ScreenGroup, EachWriteStoresItsSectionAndAnswersZero) {
  BUSL_ScreenManage &s = Enabled(0, OutputId(kA, 0));
  const struct {
    std::uint8_t code;
    const char *key;
    std::string value;
    // Pointer to the data member the command should fill. It lets one loop check a different
    // section for each row through s.*c.field.
    DAT_DataClass *BUSL_ScreenManage::*field;
    // With nullptr only the comparison of the stored text with the object in memory is made.
    const char *member;  // a key the section sets, and its stored value
    // Can differ from the value sent: the screenNoVS row sends status 1 and expects 0, so a write
    // does not set that status.
    int stored;
    int answer = ACK_OK;
  } cases[] = {
      {0x02, "general", R"({"index":4})", &BUSL_ScreenManage::pScreenGeneralData, "index", 4},
      {0x03, "backgroundColor", R"({"R":9})", &BUSL_ScreenManage::pScreenBKgroundColorData, "R", 9},
      {0x04, "layout", R"({"column":3})", &BUSL_ScreenManage::pScreenLayoutData, nullptr, 0},
      {0x05, "physicalSize", R"({"width":640})", &BUSL_ScreenManage::pScreenPhysicalSizeData,
       "width", 640},
      {0x08, "imageQuality", R"({"gamma":180})", &BUSL_ScreenManage::pScreenImageQualityData,
       "gamma", 180},
      {0x0B, "testPattern", R"({"enable":1})", &BUSL_ScreenManage::pScreenTestPattenData, "enable",
       1},
      {0x0C, "switchEffect", R"({"time":200})", &BUSL_ScreenManage::pScreenSwitchEffectData,
       nullptr, 0},
      // This card has no HDR block: its refusal is the answer, the section stored all the same.
      {0x10, "HDR", R"({"colorGamut":{"presetColorGamut":2}})", &BUSL_ScreenManage::pScreenHdrData,
       nullptr, 0, ACK_MANAGE_PARAM_INVALID},
      {0x14, "screenNoVS", R"({"enable":1,"status":1})", &BUSL_ScreenManage::pScreenNoVSData,
       "status", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    // For the backgroundColor row the payload is
    // [{"screenId":0,"screenType":2,"backgroundColor":{"R":9}}].
    EXPECT_EQ(
        Submit(c.code, Items({Of(0, NorScreenType, "\"" + std::string(c.key) + "\":" + c.value)})),
        c.answer);
    DAT_DataClass *data = s.*c.field;
    // Compares the stored text with the object in memory. This runs for the HDR row as well, where
    // the answer is a refusal.
    EXPECT_EQ(testsupport::Stored(data), Render(data)) << "saved";
    if (c.member != nullptr) {
      EXPECT_EQ(data->GetInt(c.member, -1), c.stored);
    }
    // The section missing, the screen unnamed, the payload no array of items.
    EXPECT_EQ(Submit(c.code, Items({Of(0, NorScreenType)})), ACK_PROTOCOL_JSON_INCOMPLETE);
    // The section is present here and only the id is missing, which gets a different code from a
    // missing section.
    EXPECT_EQ(Submit(c.code, Items({R"({"screenType":2,")" + std::string(c.key) + "\":{}}"})),
              ACK_MANAGE_RAM_ERROR);
    EXPECT_EQ(Submit(c.code, "[{"), ACK_PROTOCOL_JSON_INCOMPLETE);
    // Well-formed JSON this time, but a bare object: without the enclosing array it is answered
    // like text that does not parse.
    EXPECT_EQ(Submit(c.code, Of(0, NorScreenType, "\"" + std::string(c.key) + "\":{}")),
              ACK_PROTOCOL_JSON_INCOMPLETE);
  }
  // The program edit takes the whole item into the base object.
  EXPECT_EQ(Submit(0x06, Items({Of(0, NorScreenType, R"("PGMEdit":1)")})), ACK_OK);
  // PGMEdit stands directly in the item instead of in a section of its own, so it is read back
  // from the base data.
  EXPECT_EQ(Base(s, "PGMEdit"), 1);
  EXPECT_EQ(Submit(0x06, Items({Of(0, NorScreenType)})), ACK_PROTOCOL_JSON_INCOMPLETE);
  // Take and T-bar need their sections too.
  EXPECT_EQ(Submit(0x0D, Items({Of(0, NorScreenType)})), ACK_PROTOCOL_JSON_INCOMPLETE);
  EXPECT_EQ(Submit(0x0E, Items({Of(0, NorScreenType)})), ACK_PROTOCOL_JSON_INCOMPLETE);
}

TEST_F(ScreenGroup, AMissingScreenIsPassedOverOrEndsTheListByCommand) {
  BUSL_ScreenManage &s = Enabled(1, OutputId(kA, 0));
  const struct {
    std::uint8_t code;
    std::string section;
    // True where the command skips an item whose screen is missing and goes on with the next.
    // False where such an item ends the list and its error becomes the answer.
    bool passed_over;
  } cases[] = {
      {0x02, R"("general":{"index":6})", true},
      {0x03, R"("backgroundColor":{"G":8})", true},
      {0x04, R"("layout":{"row":2})", true},
      {0x05, R"("physicalSize":{"height":480})", true},
      {0x06, R"("PGMEdit":1)", true},
      {0x09, R"("freeze":1)", true},
      {0x0A, R"("FTB":{"enable":1})", true},
      {0x07, R"("selected":1)", false},
      {0x08, R"("imageQuality":{"gamma":150})", false},
      {0x0B, R"("testPattern":{"type":3})", false},
      {0x0C, R"("switchEffect":{"time":100})", false},
      {0x10, R"("HDR":{"colorGamut":{"presetColorGamut":1}})", false},
      {0x14, R"("screenNoVS":{"enable":1})", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.section);
    // The screen's files as they are before the request.
    std::vector<std::string> before;
    // All files of the class are rendered, not just the section being written, so a change in an
    // unexpected section shows as well.
    for (const auto &cf : BUSL_ScreenManage::kClassFiles) before.push_back(Render(s.*cf.field));
    // Screen 9 does not exist and screen 1 does. The missing one has to come first: only then does
    // a change to screen 1 tell whether the list went on after it.
    const int answer =
        Submit(c.code, Items({Of(9, NorScreenType, c.section), Of(1, NorScreenType, c.section)}));
    std::vector<std::string> after;
    for (const auto &cf : BUSL_ScreenManage::kClassFiles) after.push_back(Render(s.*cf.field));
    EXPECT_EQ(answer, c.passed_over ? ACK_OK : ACK_PROTOCOL_ID_NOTEXIST);
    // A skipping row must change something, so its value has to differ from what screen 1 already
    // holds. In the other rows no file may change at all.
    EXPECT_EQ(before != after, c.passed_over) << "the second item applied";
  }
  // The last item's status is the answer.
  EXPECT_EQ(Submit(0x02, Items({Of(1, NorScreenType, R"("general":{})"),
                                Of(9, NorScreenType, R"("general":{})")})),
            ACK_PROTOCOL_ID_NOTEXIST);
}

TEST_F(ScreenGroup, AFailingItemStillLatchesTheItemsBeforeItAndTheCountIsNotCutToAByte) {
  Enabled(0, OutputId(kA, 0));
  // Taken before the request, so that the check below counts only the update this request causes.
  std::size_t updates = GlobalUpdates();
  // The first item is complete and the second lacks its layout. The answer reports the second,
  // while the first must still be stored and latched.
  EXPECT_EQ(
      Submit(0x04, Items({Of(0, NorScreenType, R"("layout":{"row":2})"), Of(0, NorScreenType)})),
      ACK_PROTOCOL_JSON_INCOMPLETE);
  EXPECT_EQ(GlobalUpdates(), updates + 1);
  EXPECT_NE(
      Render(lists().Func_SearchScreen(0, NorScreenType)->pScreenLayoutData).find(R"("row":2)"),
      std::string::npos);
  // 257 items: cut to a byte, only the first would be read.
  std::vector<std::string> items(256, Of(0, NorScreenType, R"("layout":{"row":3})"));
  // The incomplete item is number 257, and 257 modulo 256 is 1. A count held in a byte would stop
  // after the first, valid item and answer ACK_OK, so the error answer proves that the last item
  // was reached.
  items.push_back(Of(0, NorScreenType));
  EXPECT_EQ(Submit(0x04, Items(items)), ACK_PROTOCOL_JSON_INCOMPLETE);
  // An empty list is latched too.
  updates = GlobalUpdates();
  EXPECT_EQ(Submit(0x04, "[]"), ACK_OK);
  EXPECT_EQ(GlobalUpdates(), updates + 1);
}

// ---------------------------------------------------------------------------------------
// Freeze, fade to black and the selection

TEST_F(ScreenGroup, FreezeAndFadeOfEveryScreenTakeTheSelectedOnesAndEndEachOther) {
  // Two screens on the first card and one on the second. Screen 2 is left unselected below, to
  // show that requests for the selection do not touch it.
  BUSL_ScreenManage &s0 = Enabled(0, OutputId(kA, 0));
  BUSL_ScreenManage &s1 = Enabled(1, OutputId(kA, 1));
  BUSL_ScreenManage &s2 = Enabled(2, OutputId(kB, 0));
  EXPECT_EQ(Submit(0x07, Items({Of(0, NorScreenType, R"("selected":1)"),
                                Of(1, NorScreenType, R"("selected":1)")})),
            ACK_OK);
  // Fades one selected screen (0) and one unselected screen (2), so the freeze that follows has a
  // fade to end and a fade to leave alone.
  EXPECT_EQ(Submit(0x0A, Items({Of(0, NorScreenType, R"("FTB":{"enable":1})"),
                                Of(2, NorScreenType, R"("FTB":{"enable":1})")})),
            ACK_OK);
  // Id 255 names no single screen here: it addresses the selected ones, in this case 0 and 1.
  EXPECT_EQ(Submit(0x09, Items({Of(255, NorScreenType, R"("freeze":1)")})), ACK_OK);
  EXPECT_EQ((std::vector<int>{Base(s0, "freeze"), Base(s1, "freeze"), Base(s2, "freeze")}),
            (std::vector<int>{1, 1, 0}));
  // The freeze ended the fade of screen 0. Screen 2 was not selected and keeps the fade it was
  // given by id.
  EXPECT_EQ((std::vector<int>{FtbOf(s0), FtbOf(s1), FtbOf(s2)}), (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(Submit(0x0A, Items({Of(255, NorScreenType, R"("FTB":{"enable":1})")})), ACK_OK);
  EXPECT_EQ((std::vector<int>{Base(s0, "freeze"), Base(s1, "freeze"), Base(s2, "freeze")}),
            (std::vector<int>{0, 0, 0}));
  // Screens 0 and 1 were faded by this request and lost their freeze to it. The 1 of screen 2 is
  // still the one from the earlier request by id.
  EXPECT_EQ((std::vector<int>{FtbOf(s0), FtbOf(s1), FtbOf(s2)}), (std::vector<int>{1, 1, 1}));
  // One screen by its id: the other setting stays.
  EXPECT_EQ(Submit(0x09, Items({Of(2, NorScreenType, R"("freeze":1)")})), ACK_OK);
  EXPECT_EQ(Base(s2, "freeze"), 1);
  // Unlike the request with id 255, a freeze by id does not end the fade, so both settings are on
  // together.
  EXPECT_EQ(FtbOf(s2), 1);
  EXPECT_EQ(Submit(0x0A, Items({Of(2, NorScreenType, R"("FTB":{"enable":0})")})), ACK_OK);
  EXPECT_EQ(Base(s2, "freeze"), 1);
  // A fade without its enable, of every screen or one.
  EXPECT_EQ(Submit(0x0A, Items({Of(255, NorScreenType, R"("FTB":{})")})),
            ACK_PROTOCOL_JSON_INCOMPLETE);
  // Here FTB is a number instead of an object, which is answered the same way as an object without
  // enable.
  EXPECT_EQ(Submit(0x0A, Items({Of(2, NorScreenType, R"("FTB":1)")})),
            ACK_PROTOCOL_JSON_INCOMPLETE);
}

TEST_F(ScreenGroup, FadeModeAndFreezeMasksReachTheCards) {
  Enabled(0, OutputId(kA, 2));
  // The address carries output 2, the output the screen was enabled on. It is cast to long to
  // match the address type in the recorded writes.
  const long ftb = static_cast<long>(GetSubCardProtoAddr(kA, Model(kA), SCREEN_FTB, 2, 0, 0));
  // The enable has already sent requests to this card, so its log is read only from this position
  // on.
  std::size_t from = CardRequests(kA).size();
  EXPECT_EQ(Submit(0x0A, Items({Of(0, NorScreenType, R"("FTB":{"enable":1})")})), ACK_OK);
  EXPECT_EQ(Writes(kA, from), (std::vector<Write>{{ftb, {0, FT_BLACK}}}));
  // The second half expects masks for the scalers of this slot, so the slot gets its scaler
  // manager, initialised with its own slot number, before the freeze is sent.
  root_->ScalerManage[kA] = BUSL_CreateScalerManageStruct();
  root_->ScalerManage[kA]->Init(kA);
  from = CardRequests(kA).size();
  EXPECT_EQ(Submit(0x09, Items({Of(0, NorScreenType, R"("freeze":1)")})), ACK_OK);
  // Every scaler of the program's bank (8-15) is free: all frozen.
  const std::vector<Write> masks = Writes(kA, from);
  // Must be an ASSERT, because the lines below index both writes.
  ASSERT_EQ(masks.size(), 2u);
  EXPECT_EQ(masks[0].second.size() + masks[1].second.size(), 2u);
  // The two mask bytes are combined, so the test does not depend on the order of the writes or on
  // which scalers each covers. 0x0F with 0xF0 would pass, for example; a scaler left out would
  // leave a 0 bit.
  EXPECT_EQ(masks[0].second[0] | masks[1].second[0], 0xFF);
}

TEST_F(ScreenGroup, SelectClearsEverySelectionFirstEvenWhenItsItemsFail) {
  BUSL_ScreenManage &s0 = Enabled(0, OutputId(kA, 0));
  // Has the same id as the normal screen. Ids are counted per type, so the pair of id and type
  // tells the two apart.
  BUSL_ScreenManage &aux = Enabled(0, OutputId(AUX_SLOT, 0), AuxScreenType);
  ASSERT_EQ(Submit(0x07, Items({Of(0, NorScreenType, R"("selected":1)"),
                                Of(0, AuxScreenType, R"("selected":1)")})),
            ACK_OK);
  EXPECT_EQ(Submit(0x07, Items({Of(0, AuxScreenType, R"("selected":1)")})), ACK_OK);
  // The request named only the AUX screen, yet the normal screen lost its selection: clearing
  // covers both lists.
  EXPECT_EQ(Base(s0, "selected"), 0);
  EXPECT_EQ(Base(aux, "selected"), 1);
  // The value is a string where a number is needed, so the item fails. The clearing came first and
  // is not undone, which leaves no screen selected.
  EXPECT_EQ(Submit(0x07, Items({Of(0, AuxScreenType, R"("selected":"yes")")})),
            ACK_PROTOCOL_JSON_INCOMPLETE);
  EXPECT_EQ(Base(aux, "selected"), 0);
}

// ---------------------------------------------------------------------------------------
// Deletion

TEST_F(ScreenGroup, DeletingRenumbersTheScreensAndGivesTheirSlotsCopyModeAgain) {
  BUSL_ScreenManage &s0 = Enabled(0, OutputId(kA, 0));
  Enabled(1, OutputId(kA, 1));
  BUSL_ScreenManage &s2 = Enabled(2, OutputId(kB, 1));
  // Screen 1 exists already, so this enable updates it to four outputs. Their order matters: the
  // slots kA, kA, kB, kA form the three runs counted below.
  ASSERT_EQ(Submit(0x01, Items({EnableItem(1, NorScreenType,
                                           {FullItem(OutputId(kA, 1)), FullItem(OutputId(kA, 2)),
                                            FullItem(OutputId(kB, 0)), FullItem(OutputId(kA, 3))},
                                           "", R"("general":{"index":0})")})),
            ACK_OK);
  // Sets the indices directly, with gaps and against the order of the ids. After the screen with
  // index 0 is gone, the rest are numbered by their old index: s2 goes from 2 to 0 and s0 from 5
  // to 1.
  for (auto [screen, index] : {std::pair{&s0, 5}, std::pair{&s2, 2}})
    ASSERT_TRUE(screen->pScreenGeneralData->SetInt("index", index));
  // The path is copied before the deletion, since the screen can no longer be looked up
  // afterwards.
  const std::string base =
      std::string(lists().Func_SearchScreen(1, NorScreenType)->path) + "base.json";
  const int copies = log_.Count("mydebug copy: update screen slotid:");
  // Screen 7 does not exist. Even as the last item it does not spoil the answer, unlike in a write
  // of a section.
  EXPECT_EQ(Submit(0x0F, Items({Of(1, NorScreenType), Of(7, NorScreenType)})), ACK_OK);
  EXPECT_EQ(lists().Func_SearchScreen(1, NorScreenType), nullptr);
  // The file remains on disk with length 0; it is not removed.
  EXPECT_EQ(std::filesystem::file_size(base), 0u) << "emptied";
  // Slots kA, kA, kB, kA: three copy-mode passes, one per run of a slot.
  EXPECT_EQ(log_.Count("mydebug copy: update screen slotid:") - copies, 3);
  EXPECT_EQ(s2.pScreenGeneralData->GetInt("index", -1), 0);
  EXPECT_EQ(s0.pScreenGeneralData->GetInt("index", -1), 1);
  // The new index must reach the stored file too, not only the object in memory.
  EXPECT_EQ(testsupport::Stored(s0.pScreenGeneralData), Render(s0.pScreenGeneralData));
  // A screen that is not there answers 0; an item without id 19.
  EXPECT_EQ(Submit(0x0F, Items({Of(1, NorScreenType)})), ACK_OK);
  // This item has an id but no type, so it names no screen. Screen 0, whose id it carries, must
  // survive, as the last check shows.
  EXPECT_EQ(Submit(0x0F, Items({R"({"screenId":0})"})), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(Submit(0x0F, Items({"3"})), ACK_PROTOCOL_JSON_INCOMPLETE);
  EXPECT_NE(lists().Func_SearchScreen(0, NorScreenType), nullptr);
}

// ---------------------------------------------------------------------------------------
// The enable

TEST_F(ScreenGroup, AnEnableCreatesItsScreenOnceAndAnswersWhatTheUpdateAnswered) {
  const std::string item = EnableItem(3, NorScreenType, {FullItem(OutputId(kA, 0))});
  EXPECT_EQ(Submit(0x01, Items({item, item})), ACK_OK);
  // Both items name screen 3, which did not exist before the request, so a second creation would
  // make the count 2.
  EXPECT_EQ(lists().p_Normal_ScreenHead->count, 1) << "the second item updates it";
  BUSL_ScreenManage *s = lists().Func_SearchScreen(3, NorScreenType);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->OutInterfaceNum, 1);
  // A refused fade ends the update; the answer is its refusal, the screen stays.
  Refuse(kA, static_cast<long>(GetSubCardProtoAddr(kA, Model(kA), SCREEN_FTB, 0, 0, 0)), 7);
  // The card now answers 7 to the fade write of output 0. That code comes back unchanged as the
  // answer to the whole enable.
  EXPECT_EQ(
      Submit(0x01, Items({EnableItem(3, NorScreenType,
                                     {FullItem(OutputId(kA, 0)), FullItem(OutputId(kA, 1))})})),
      7);
  // Comparing the pointers shows that the refused update neither removed the screen nor replaced
  // it with a new object.
  EXPECT_EQ(lists().Func_SearchScreen(3, NorScreenType), s);
  // The second output was taken over although the update ended with a refusal, so a refusal from a
  // card does not roll the screen back.
  EXPECT_EQ(s->OutInterfaceNum, 2);
}

TEST_F(ScreenGroup, AnEnableThatDoesNotFitIsRefusedWithNoScreenMadeAndNoFileChanged) {
  BUSL_ScreenManage &kept = Enabled(0, OutputId(kA, 0));
  // Snapshot for the row that enables existing screen 0 on output 5: its refusal must leave the
  // stored mosaic as it was.
  const std::string mosaic = testsupport::Stored(kept.pScreenMosaicData);
  // One output more than a screen may have, the smallest number that must be refused.
  std::vector<std::string> too_many(SCREEN_OUTPUT_NUM + 1, FullItem(OutputId(kA, 0)));
  const struct {
    const char *what;
    std::string payload;
    int answer;
  } cases[] = {
      {"too many outputs", Items({EnableItem(5, NorScreenType, too_many)}),
       ACK_MANAGE_PARAM_INVALID},
      {"slot beyond the chassis",
       Items({EnableItem(5, NorScreenType, {FullItem(OutputId(SLOT_NUM, 0))})}),
       ACK_MANAGE_PARAM_INVALID},
      {"an existing screen", Items({EnableItem(0, NorScreenType, {FullItem(OutputId(kA, 5))})}),
       ACK_MANAGE_PARAM_INVALID},
      {"no mosaic", Items({Of(5, NorScreenType, R"("physicalSize":{})")}), ACK_MANAGE_RAM_ERROR},
      {"no physical size", Items({Of(5, NorScreenType, R"("mosaic":{"outputs":[]})")}),
       ACK_MANAGE_RAM_ERROR},
      {"no item", Items({"7"}), ACK_MANAGE_RAM_ERROR},
      {"no screen id", Items({R"({"screenType":2,"mosaic":{},"physicalSize":{}})"}),
       ACK_MANAGE_RAM_ERROR},
      {"an id no list takes", Items({EnableItem(40, NorScreenType, {})}), ACK_MANAGE_RAM_ERROR},
      {"not JSON", "enable", ACK_PROTOCOL_JSON_INCOMPLETE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Submit(0x01, c.payload), c.answer);
    // Only the screen made at the start may remain. The count also covers rows with another id or
    // none, which the directory check for screen 5 would miss.
    EXPECT_EQ(lists().p_Normal_ScreenHead->count, 1);
    EXPECT_FALSE(std::filesystem::exists(std::string(SCREEN_LIST_DIR) + "NorScreen/NorScreen5"));
    EXPECT_EQ(testsupport::Stored(kept.pScreenMosaicData), mosaic);
  }
}

// ---------------------------------------------------------------------------------------
// Reads

TEST_F(ScreenGroup, TheReadOfAllScreensTakesTheKindsAndIdsAskedInOrderWithEverySection) {
  // Created in the order 2, 0, so a reply listing 0 before 2 shows sorting by id and not by
  // creation.
  Enabled(2, OutputId(kA, 0));
  Enabled(0, OutputId(kA, 1));
  Enabled(1, OutputId(AUX_SLOT, 0), AuxScreenType);
  const auto read = [](int kinds, int first, int last) {
    // The argument packs the kinds into the top byte, then the first and the last id. read(0x06,
    // 0, 31) sends 0x06001F00.
    Request req(kRead, 0x00, "", static_cast<std::uint32_t>(kinds << 24 | first << 16 | last << 8));
    EXPECT_EQ(req.Run(), ACK_OK);
    std::vector<std::pair<int, int>> ids;
    MIO_JSONPtr doc = req.Reply();
    for (const MIO_JSON *s = doc ? doc->child : nullptr; s != nullptr; s = s->next)
      ids.emplace_back(MIO_JSON_GetObjectItemInt(s, "screenType", -1),
                       MIO_JSON_GetObjectItemInt(s, "screenId", -1));
    // The document is handed back with the ids because the caller still walks its nodes; otherwise
    // they would be freed on return.
    return std::pair{ids, std::move(doc)};
  };
  // 0x06 combines the bits 0x02 and 0x04, which ask for screen types 2 and 4.
  auto [ids, doc] = read(0x06, 0, 31);
  EXPECT_EQ(ids, (std::vector<std::pair<int, int>>{{2, 0}, {2, 2}, {4, 1}}));
  // Both ends of the range count: ids 1 to 2 leave out screen 0 and keep screen 2.
  EXPECT_EQ(read(0x02, 1, 2).first, (std::vector<std::pair<int, int>>{{2, 2}}));
  // The only AUX screen has id 1, so nothing matches. That is no error: the helper still expects
  // ACK_OK, and the list is empty.
  EXPECT_EQ(read(0x04, 0, 0).first, (std::vector<std::pair<int, int>>{}));
  EXPECT_EQ(read(0x18, 0, 255).first, (std::vector<std::pair<int, int>>{}));
  std::vector<std::string> keys;
  // The first child is a screen and its children are the members, so this collects the member
  // names in the order they were sent.
  for (const MIO_JSON *c = doc->child->child; c != nullptr; c = c->next)
    keys.emplace_back(c->string);
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "screenId", "screenType", "selected", "freeze", "PGMEdit", "general", "mosaic",
                "backgroundColor", "layout", "physicalSize", "imageQuality", "testPattern", "FTB",
                "switchEffect", "tbar", "HDR", "genlockSignal", "screenNoVS"}));
}

TEST_F(ScreenGroup, AReadThatDoesNotFitIsAnsweredTwenty) {
  // The node may declare more than the program reads; it travels along.
  testsupport::WriteFile("node/screenGeneral.json", R"({
    "name": {"type": 2, "length": 127, "default": ""},
    "index": {"type": 0, "min": 0, "max": 255, "default": 0},
    "notes": {"type": 2, "length": 500000, "default": ""}})");
  // The node file with the notes member has to be in place before the screen is created, since
  // notes is set right after.
  BUSL_ScreenManage &s = Enabled(0, OutputId(kA, 0));
  ASSERT_TRUE(s.pScreenGeneralData->SetString("notes", std::string(1000, 'n').c_str()));
  // The argument is 0x02001F00: normal screens with ids 0 to 31.
  Request small(kRead, 0x00, "", 0x02u << 24 | 0 << 16 | 31 << 8);
  EXPECT_EQ(small.Run(), ACK_OK);
  // The notes text alone is as long as the largest reply payload, so the quotes, brackets and
  // other members around it push the reply over the limit.
  ASSERT_TRUE(s.pScreenGeneralData->SetString(
      "notes", std::string(PROTOCOL_REPLY_PAYLOAD_MAX, 'n').c_str()));
  Request large(kRead, 0x00, "", 0x02u << 24 | 0 << 16 | 31 << 8);
  EXPECT_EQ(large.Run(), ACK_MANAGE_MIO_ERROR);
  // A reply that does not fit carries no data at all, not a cut-off text.
  EXPECT_EQ(large.r.AproDataLen, 0u);
  // Exactly one message for the two reads, so the small one was printed without a fault.
  EXPECT_EQ(log_.Count("FAULT: MIO_JSON_PrintPreallocated ERROR!!!"), 1);
}

TEST_F(ScreenGroup, TheEventReadsAnswerTheScreensGenlockSignalAndNoSignal) {
  BUSL_ScreenManage &s = Enabled(4, OutputId(kA, 0));
  // Set on the object itself, because a write through the group stores status as 0 even when 1 is
  // sent.
  ASSERT_TRUE(s.pScreenNoVSData->SetInt("status", 1));
  const auto event = [](std::uint8_t code, int id, int type, int *answer) {
    // The id goes into bits 16 to 23 and the type into bits 8 to 15: screen 4 of type 2 gives
    // 0x00040200.
    Request req(kEventRead, code, "", static_cast<std::uint32_t>(id << 16 | type << 8));
    *answer = req.Run();
    return req.Text();
  };
  int answer = -1;
  // The genlock part is taken from the object's own JSON, so this checks the frame around it and
  // that the right screen answered, not particular values.
  EXPECT_EQ(event(0x13, 4, NorScreenType, &answer),
            R"([{"screenId":4,"screenType":2,"genlockSignal":)" +
                Print(MIO_JSONPtr(s.p_screen_genlockSignal_data->DataToJson()).get()) + "}]");
  EXPECT_EQ(answer, ACK_OK);
  EXPECT_EQ(event(0x14, 4, NorScreenType, &answer),
            R"([{"screenId":4,"screenType":2,"screenNoVS":{"enable":0,"status":1}}])");
  EXPECT_EQ(answer, ACK_OK);
  event(0x14, 5, NorScreenType, &answer);
  EXPECT_EQ(answer, ACK_PROTOCOL_ID_NOTEXIST);
  // Id 4 exists only as a normal screen, so asking for it as an AUX screen must fail.
  event(0x13, 4, AuxScreenType, &answer);
  EXPECT_EQ(answer, ACK_PROTOCOL_ID_NOTEXIST);
}

// ---------------------------------------------------------------------------------------
// Two ports at once

class ScreenGroupThreads : public ScreenGroup {};

TEST_F(ScreenGroupThreads, ADeletionOnOnePortWhileTheOtherUpdatesTheSameScreen) {
  constexpr int kRounds = 25;
  const std::string enable = Items({EnableItem(0, NorScreenType, {FullItem(OutputId(kA, 0))})});
  const std::string general = Items({Of(0, NorScreenType, R"("general":{"name":"A"})")});
  const std::string colour = Items({Of(0, NorScreenType, R"("backgroundColor":{"R":1})")});
  // Both threads count unexpected answers here, so it has to be atomic.
  std::atomic<int> odd{0};
  std::thread updater([&] {
    for (int n = 0; n < kRounds; ++n)
      for (const std::string *p : {&enable, &general, &colour}) {
        // The address of the payload selects the command: 0x01 for the enable, 0x02 for general
        // and 0x03 for the colour.
        const int answer = Submit(p == &enable ? 0x01 : p == &general ? 0x02 : 0x03, *p);
        // The other thread may delete the screen between the enable and a section write, so a
        // missing screen is a valid answer. Anything else counts as odd.
        if (answer != ACK_OK && answer != ACK_PROTOCOL_ID_NOTEXIST) ++odd;
      }
  });
  std::thread deleter([&] {
    for (int n = 0; n < kRounds; ++n) {
      // Deleting a screen that is not there also answers ACK_OK, so this holds whichever thread
      // comes first.
      if (Submit(0x0F, Items({Of(0, NorScreenType)})) != ACK_OK) ++odd;
      Request read(kRead, 0x00, "", 0x02u << 24 | 0 << 16 | 31 << 8);
      if (read.Run() != ACK_OK) ++odd;
    }
  });
  // Both threads use locals of this test by reference and change the lists, so they must have
  // ended before the checks.
  updater.join();
  deleter.join();
  EXPECT_EQ(odd, 0);
  // Whether the screen is left depends on which thread acts last, so 0 and 1 are both right. More
  // would mean that an enable created it twice.
  EXPECT_LE(lists().p_Normal_ScreenHead->count, 1);
}

// A normal screen's deletion reaches the AUX screens' layers while an AUX screen's own
// writes hold that screen and read the normal list: neither may wait for the other.
TEST_F(ScreenGroupThreads, ADeletionWhileAnAuxScreenIsWritten) {
  constexpr int kRounds = 25;
  const std::string normal = Items({EnableItem(0, NorScreenType, {FullItem(OutputId(kA, 0))})});
  const std::string aux = Items({EnableItem(0, AuxScreenType, {FullItem(OutputId(kB, 0))})});
  const std::string freeze = Items({Of(0, AuxScreenType, R"("freeze":1)")});
  std::atomic<int> odd{0};
  std::thread writer([&] {
    for (int n = 0; n < kRounds; ++n) {
      // No thread deletes the AUX screen, so only ACK_OK is accepted here, unlike in the test
      // above.
      if (Submit(0x01, aux) != ACK_OK) ++odd;
      if (Submit(0x09, freeze) != ACK_OK) ++odd;
    }
  });
  std::thread deleter([&] {
    for (int n = 0; n < kRounds; ++n) {
      // The same thread creates and then deletes the normal screen, so every round ends without it
      // and the final count is certain.
      if (Submit(0x01, normal) != ACK_OK) ++odd;
      if (Submit(0x0F, Items({Of(0, NorScreenType)})) != ACK_OK) ++odd;
    }
  });
  // Should the two threads wait for each other, the test would hang at these joins instead of
  // failing a check.
  writer.join();
  deleter.join();
  EXPECT_EQ(odd, 0);
  EXPECT_EQ(lists().p_Normal_ScreenHead->count, 0);
  // The repeated enables update the one AUX screen, so 25 rounds still leave a count of 1.
  EXPECT_EQ(lists().p_AUX_ScreenHead->count, 1);
}

}  // namespace
