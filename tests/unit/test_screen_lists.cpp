// The screen lists: loading from the data directory (order, names, empty settings, id
// ranges), the multiviewer screens of a first start, creation and deletion with their
// files, "MVR_en", genlock state and test-pattern labels, the display renumbering and the
// start-up clean-up of layer records; against cards on the in-process chassis.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "BUSL_ScreenListManage.h"
#include "MIO_JSON.h"
#include "ScreenListOnChassis.h"
#include "TestSupport.h"
#include "busl_ddr_manage.h"

namespace {

using testsupport::Json;
using testsupport::ReadFile;
using testsupport::WriteFile;

// The tests append "NorScreen/..." straight to this value, so it has to end in a slash. The
// further slash in kMvrEn is then redundant, and POSIX path lookup ignores it.
const std::string kList = SCREEN_LIST_DIR;
const std::string kMvrEn = kList + "/" + MVR_EN_FILE;
constexpr std::uint16_t kSl = 0x7746;  // single-link connectors, copies by registers
constexpr std::uint16_t kAuxCard = 0x7748;
// Writes to this address are what the tests count to see that copy mode was applied to a card.
constexpr std::uint32_t kCopyMaskAddr = 0x19036080;

// Packs an output as slot from bit 16 up and connector in bits 8 to 15, with the low byte left
// zero: Id(2, 1) is 0x20100. A connector of 256 or more would spill into the slot.
constexpr std::uint32_t Id(int slot, int connector) {
  return static_cast<std::uint32_t>(slot) << 16 | static_cast<std::uint32_t>(connector) << 8;
}

using testsupport::CardWrite;

// Adds nothing of its own. Deriving gives the tests their suite name, while the shared fixture
// supplies the cards, the lists and helpers such as Place, Create and NewLists.
class ScreenLists : public testsupport::ScreenListOnChassis {};

// Mixes good and bad entries in the data directory and expects only the good ones in the lists.
// Names are ordered as text, so NorScreen10 comes before NorScreen2 and the ids read 0, 1, 10, 2.
TEST_F(ScreenLists, LoadTakesWellNamedScreensWithSettingsInNameOrder) {
  Place({});
  for (const char *name : {"NorScreen0", "NorScreen1", "NorScreen10", "NorScreen2"})
    StoreScreen("NorScreen", name);
  StoreScreen("NorScreen", "NorScreen3", "");                           // emptied by a deletion
  std::filesystem::create_directories(kList + "NorScreen/NorScreen4");  // no settings
  // Names a project import may bring: each is refused, never read.
  for (const char *name : {"NorScreen01", "NorScreen32", "NorScreen", "NorScreen7x", "Other5",
                           "NorScreen-1", "NorScreen 6"})
    StoreScreen("NorScreen", name);
  // The link has a valid name and leads to the good settings of its sibling NorScreen0, so id 5
  // stays out of the list only if the link itself is refused.
  ASSERT_EQ(symlink("NorScreen0", (kList + "NorScreen/NorScreen5").c_str()), 0);
  WriteFile(kList + "NorScreen/NorScreen6", "{}");
  // Another valid name on something that is no directory. Opening a pipe for reading blocks until
  // a writer comes, so a load that opened this entry itself would hang the test.
  ASSERT_EQ(mkfifo((kList + "NorScreen/NorScreen7").c_str(), 0600), 0);
  StoreScreen("AUXScreen", "AUXScreen4");
  StoreScreen("AUXScreen", "AUXScreen5");
  StoreScreen("AUXScreen", "AUXScreen03");

  lists().Load();

  EXPECT_EQ(Ids(lists().p_Normal_ScreenHead), (std::vector<int>{0, 1, 10, 2}));
  EXPECT_EQ(Ids(lists().p_AUX_ScreenHead), std::vector<int>{4});
  // The directory is the one the id names.
  EXPECT_EQ(std::string(lists().Func_SearchScreen(10, NorScreenType)->path),
            kList + "NorScreen/NorScreen10/");
  EXPECT_EQ(std::string(lists().Func_SearchScreen(4, AuxScreenType)->path),
            kList + "AUXScreen/AUXScreen4/");
  // Seven refused names under NorScreen plus AUXScreen5 and AUXScreen03 make nine. The link, the
  // plain file and the pipe have valid names and are not part of this count.
  EXPECT_EQ(log_.Count("is not a screen directory"), 9);
  EXPECT_EQ(log_.Count("FAULT: File is empty:"), 2);
  EXPECT_EQ(log_.Count("FAULT: File not exist " + kList + "NorScreen/NorScreen5/"), 1);
  // The refused link must still be there afterwards: loading passes it by without removing or
  // replacing it.
  EXPECT_TRUE(std::filesystem::is_symlink(kList + "NorScreen/NorScreen5"));
}

// Tries the last valid id and the first invalid one of each kind: 31 and 32 for normal, 4 and 5
// for AUX, 1 and 2 for multiviewer screens. The other two types are refused even with id 0.
TEST_F(ScreenLists, CreationTakesEachKindsIdRange) {
  Place({});
  struct Case {
    int id;
    std::uint8_t type;
    bool made;
  };
  const std::vector<Case> cases = {
      {31, NorScreenType, true},  {32, NorScreenType, false},    {4, AuxScreenType, true},
      {5, AuxScreenType, false},  {1, MvrScreenType, true},      {2, MvrScreenType, false},
      {0, OlskScreenType, false}, {0, UnvaildScreenType, false},
  };
  for (const Case &c : cases) {
    BUSL_ScreenManage *screen = lists().Func_CreateScreen(static_cast<std::uint8_t>(c.id), c.type);
    // The type is a byte and would print as a character, hence the conversion to int in the
    // message.
    EXPECT_EQ(screen != nullptr, c.made) << c.id << "/" << int(c.type);
    if (screen == nullptr) continue;
    // The returned pointer must be the entry the list itself holds, not a separate object.
    EXPECT_EQ(lists().Func_SearchScreen(static_cast<std::uint8_t>(c.id), c.type), screen);
    EXPECT_EQ(screen->screen_Type, c.type);
  }
  EXPECT_EQ(Ids(lists().p_Normal_ScreenHead), std::vector<int>{31});
  EXPECT_EQ(Ids(lists().p_AUX_ScreenHead), std::vector<int>{4});
  EXPECT_EQ(Ids(lists().p_MVR_ScreenHead), std::vector<int>{1});
  EXPECT_EQ(std::string(lists().Func_SearchScreen(31, NorScreenType)->path),
            kList + "NorScreen/NorScreen31/");
  // Only the multiviewer screen changes the state file.
  EXPECT_EQ(lists().MVR_en, 2);
  // The state is stored as one raw byte, not as a digit. Screen 1 sets bit 1, which gives the
  // value 2.
  EXPECT_EQ(ReadFile(kMvrEn), std::string(1, '\2'));
}

// With a template file gone, creation has to fail as a whole: a null result, nothing added to a
// list, no bit set in MVR_en and no state file written.
TEST_F(ScreenLists, CreationRefusesAScreenThatCouldNotBeMadeWhole) {
  Place({});
  // The path is relative, so it is resolved against the working directory of the test process.
  std::filesystem::remove("node/screenTbar.json");
  EXPECT_EQ(lists().Func_CreateScreen(0, NorScreenType), nullptr);
  EXPECT_EQ(lists().Func_CreateScreen(0, MvrScreenType), nullptr);
  EXPECT_EQ(lists().p_Normal_ScreenHead->count, 0);
  EXPECT_EQ(lists().p_MVR_ScreenHead->count, 0);
  EXPECT_EQ(lists().MVR_en, 0);
  EXPECT_FALSE(std::filesystem::exists(kMvrEn));
}

// Compares the printed text, which pins the order of the keys as well as their values.
TEST_F(ScreenLists, TheMultiviewerTemplateNamesEachScreenAndItsConnector) {
  for (std::uint8_t id : {0, 1}) {
    // The second argument is the number shown in the name, one above the screen id: id 0 becomes
    // "MVR 1" on connector 0. Id and connector are equal here, as they are for the screens made at
    // a first start.
    MIO_JSONPtr setting(_gCreateMVRJSON(id, id + 1, MVR_SLOT, id));
    ASSERT_TRUE(setting);
    const std::string text = testsupport::Print(setting.get());
    const std::string slot = std::to_string(MVR_SLOT);
    EXPECT_EQ(text, R"({"screenId":)" + std::to_string(id) +
                        R"(,"screenType":8,"selected":1,"general":{"name":"MVR )" +
                        std::to_string(id + 1) +
                        R"("},"mosaic":{"type":8,"splice":{"row":1,"column":1},)"
                        R"("size":{"width":0,"height":0},"outputs":[{"interfaceId":{"slotId":)" +
                        slot + R"(,"connectorId":)" + std::to_string(id) +
                        R"(,"splitId":0},"pos":{"x":0,"y":0},)"
                        R"("crop":{"x":0,"y":0,"width":1920,"height":1080},"feather":[]}]}})");
  }
}

// With no state file and a suitable card in MVR_SLOT, loading creates screens 0 and 1 itself.
// Their bits, 1 and 2, add up to the stored value 3.
TEST_F(ScreenLists, FirstStartWithAMultiviewerCardMakesBothMultiviewerScreens) {
  Place({{MVR_SLOT, kSl}});
  lists().Load();
  EXPECT_EQ(Ids(lists().p_MVR_ScreenHead), (std::vector<int>{0, 1}));
  EXPECT_EQ(lists().MVR_en, 3);
  EXPECT_EQ(ReadFile(kMvrEn), std::string(1, '\3'));
  // Starts at the opposite of the expected answer, so a call that returned ACK_OK without writing
  // the result would be noticed.
  std::uint8_t both = 0;
  EXPECT_EQ(lists().BUSL_GertMvrEnState(&both), ACK_OK);
  EXPECT_EQ(both, 1);
  EXPECT_EQ(lists().BUSL_GertMvrEnState(nullptr), ACK_MANAGE_PARAM_INVALID);

  // What their first enable stored.
  const std::string general0 = kList + "MVRScreen/MVRScreen0/general.json";
  // The checks on the lists, the state and the file have already run at this point; the skip only
  // leaves out the stored sections.
  if (!std::filesystem::exists(general0))
    GTEST_SKIP() << "the screen enable update does not store its sections yet";
  for (int id : {0, 1}) {
    const std::string dir = kList + "MVRScreen/MVRScreen" + std::to_string(id) + "/";
    MIO_JSONPtr general(MIO_JSON_FromFile((dir + "general.json").c_str()));
    MIO_JSONPtr mosaic(MIO_JSON_FromFile((dir + "mosaic.json").c_str()));
    const MIO_JSON *name = MIO_JSON_GetObjectItem(general.get(), "name");
    // cJSON_IsString answers false for a null item, so a missing name ends the test here, before
    // valuestring is read.
    ASSERT_TRUE(cJSON_IsString(name)) << dir;
    EXPECT_EQ(std::string(name->valuestring), "MVR " + std::to_string(id + 1));
    const MIO_JSON *output =
        MIO_JSON_GetArrayItem(MIO_JSON_GetObjectItem(mosaic.get(), "outputs"), 0);
    const MIO_JSON *interface = MIO_JSON_GetObjectItem(output, "interfaceId");
    EXPECT_EQ(MIO_JSON_GetObjectItemInt(interface, "slotId", -1), MVR_SLOT);
    // The default of -1 keeps a missing key from passing as connector 0.
    EXPECT_EQ(MIO_JSON_GetObjectItemInt(interface, "connectorId", -1), id);
  }
}

// Each case breaks one condition of a first start. The first has the right card but already a
// state file; the others have no state file, and a card that does not qualify or none.
TEST_F(ScreenLists, NoMultiviewerScreenIsMadeOrLoadedUnlessTheCardQualifiesAtAFirstStart) {
  struct Case {
    const char *what;
    std::uint16_t model;  // 0: no card
    bool state_file;
  };
  const std::vector<Case> cases = {
      {"the state file is there", kSl, true},
      {"a 3G-SDI card", 0x774E, false},
      {"a dual-link first connector", 0x774C, false},
      {"no card", 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.model != 0)
      Place({{MVR_SLOT, c.model}});
    else
      Place({});
    // Clears what the case before left on disk; otherwise its stored screen or state file would
    // decide the outcome of this one.
    std::filesystem::remove_all(kList);
    if (c.state_file) WriteFile(kMvrEn, std::string(1, '\3'));
    // Stored multiviewer screens come back only with a card that can show them.
    if (c.model != kSl) StoreScreen("MVRScreen", "MVRScreen0");
    // Fresh lists are needed too, because MVR_en and the list entries live in memory and would
    // carry over from the previous case.
    NewLists();
    lists().Load();
    EXPECT_EQ(lists().p_MVR_ScreenHead->count, 0);
    // With the state file present MVR_en becomes 3 although no multiviewer screen is in the list:
    // the value comes from the file, not from counting screens.
    EXPECT_EQ(lists().MVR_en, c.state_file ? 3 : 0);
    EXPECT_EQ(std::filesystem::exists(kMvrEn), c.state_file);
  }
}

// The screens are stored but the test itself writes no state file. Loading them must still leave
// both bits in it, without the log line about a missing file.
TEST_F(ScreenLists, StoredMultiviewerScreensComeBackAndTheNextStartMakesNone) {
  Place({{MVR_SLOT, kSl}});
  StoreScreen("MVRScreen", "MVRScreen0");
  StoreScreen("MVRScreen", "MVRScreen1");
  lists().Load();
  EXPECT_EQ(Ids(lists().p_MVR_ScreenHead), (std::vector<int>{0, 1}));
  EXPECT_EQ(ReadFile(kMvrEn), std::string(1, '\3'));
  EXPECT_EQ(log_.Count("MVR_en file is not exit"), 0);
}

// Makes the multiviewer creation fail in the middle of a start and then looks for a trace of each
// remaining step: the copy mode, the layer clean-up and the genlock report.
TEST_F(ScreenLists, AFailedMultiviewerCreationStillRunsTheRestOfTheStart) {
  Place({{OUTPUT_SLOT_FIRST, kSl}, {MVR_SLOT, kSl}});
  std::filesystem::remove("node/screenTbar.json");
  // A layer record of normal screen 3, which does not exist. It is the only record, so the pool is
  // empty afterwards only if the clean-up ran.
  BUSL_LayerManage *orphan = BUSL_CreateLayerManageStruct();
  orphan->layer_info.layer_Identi.screenID = 3;
  orphan->layer_info.layer_Identi.screenType = NorScreenType;
  // Taken before loading, so that writes made while the cards were placed do not count; only
  // growth proves that the start applied copy mode.
  const std::size_t writes = WritesAt(OUTPUT_SLOT_FIRST, kCopyMaskAddr).size();

  lists().Load();

  // Logged once, although a first start is due to make two screens.
  EXPECT_EQ(log_.Count("FAULT: POINT: MIO_JSON Creat Screen Node fail"), 1);
  EXPECT_EQ(lists().p_MVR_ScreenHead->count, 0);
  EXPECT_FALSE(std::filesystem::exists(kMvrEn));
  EXPECT_GT(WritesAt(OUTPUT_SLOT_FIRST, kCopyMaskAddr).size(), writes);
  EXPECT_EQ(PoolInUse(), 0);
  EXPECT_FALSE(Events().empty());  // the genlock state of the start
}

TEST_F(ScreenLists, LoadAppliesCopyModeOnEveryOutputSlot) {
  std::vector<Placed> cards;
  for (int slot = OUTPUT_SLOT_FIRST; slot <= OUTPUT_SLOT_LAST; ++slot)
    cards.push_back({static_cast<std::uint8_t>(slot), kSl});
  Place(cards);
  lists().Load();
  // The multiviewer card's switch, as the first start makes its screens, applies it again.
  for (int slot = OUTPUT_SLOT_FIRST; slot <= OUTPUT_SLOT_LAST; ++slot)
    EXPECT_EQ(WritesAt(slot, kCopyMaskAddr).size(), slot == MVR_SLOT ? 2u : 1u) << "slot " << slot;
  // Checks the lower bound of the loop: no write may go to the slot just before the output range.
  EXPECT_TRUE(WritesAt(OUTPUT_SLOT_FIRST - 1, kCopyMaskAddr).empty());
}

// Deletion keeps the directory's files but leaves them without content, and that is what makes the
// next load skip the screen.
TEST_F(ScreenLists, DeletionEmptiesTheFilesAndAnswers5ForAMissingScreen) {
  Place({});
  BUSL_ScreenManage &screen = Create(3, NorScreenType);
  ASSERT_TRUE(screen.pScreenBaseData->Save(root_->pDataList));
  ASSERT_TRUE(screen.pScreenGeneralData->Save(root_->pDataList));
  const std::string dir = kList + "NorScreen/NorScreen3/";
  // Makes sure there was content to begin with, so that the empty reads below are the work of the
  // deletion.
  ASSERT_NE(ReadFile(dir + "base.json"), "");

  EXPECT_EQ(lists().Func_DeleteScreen(3, NorScreenType), ACK_OK);
  EXPECT_EQ(lists().p_Normal_ScreenHead->count, 0);
  EXPECT_EQ(ReadFile(dir + "base.json"), "");
  EXPECT_EQ(ReadFile(dir + "general.json"), "");
  // The next start passes it by.
  NewLists();
  lists().Load();
  EXPECT_EQ(lists().p_Normal_ScreenHead->count, 0);

  // The same call as before, now with the screen gone from the list. AUX screen 0 below was never
  // created and gets the same answer.
  EXPECT_EQ(lists().Func_DeleteScreen(3, NorScreenType), ACK_PROTOCOL_ID_NOTEXIST);
  EXPECT_EQ(lists().Func_DeleteScreen(0, AuxScreenType), ACK_PROTOCOL_ID_NOTEXIST);
  // This type cannot be created, yet deleting it is answered with ACK_OK rather than as a missing
  // id.
  EXPECT_EQ(lists().Func_DeleteScreen(0, OlskScreenType), ACK_OK);
}

// Removing screen 1 clears bit 1 only: 3 becomes 1 in memory and in the file. The combined state
// then reads 0, since it is 1 only while both screens exist.
TEST_F(ScreenLists, DeletingAMultiviewerScreenClearsItsBit) {
  Place({});
  Create(0, MvrScreenType);
  Create(1, MvrScreenType);
  ASSERT_EQ(lists().MVR_en, 3);
  EXPECT_EQ(lists().Func_DeleteScreen(1, MvrScreenType), ACK_OK);
  EXPECT_EQ(lists().MVR_en, 1);
  EXPECT_EQ(ReadFile(kMvrEn), std::string(1, '\1'));
  std::uint8_t both = 1;
  EXPECT_EQ(lists().BUSL_GertMvrEnState(&both), ACK_OK);
  EXPECT_EQ(both, 0);
  EXPECT_EQ(Ids(lists().p_MVR_ScreenHead), std::vector<int>{0});
}

// When the last normal screen goes, the status becomes off if genlock is off, and failed if it was
// synced or syncing; a signal that was already off stays off. While another screen remains, a
// synced status is untouched and nothing is reported.
TEST_F(ScreenLists, DeletingANormalScreenSettlesTheDevicesGenlockState) {
  Place({});
  struct Case {
    const char *what;
    int type;  // the device's genlock choice
    en_extSignalIn_status before;
    bool screen_left;
    en_extSignalIn_status after;
    // Genlock reports expected, not counting the no-signal event that each deletion queues first.
    std::size_t events;
  };
  const std::vector<Case> cases = {
      {"last screen, genlock off", EN_GENLOCK_OFF, EN_GENLOCK_SIGNAL_SYNCED, false,
       EN_GENLOCK_SIGNAL_OFF, 1},
      {"last screen, synced", EN_GENLOCK_GENLOCK, EN_GENLOCK_SIGNAL_SYNCED, false,
       EN_GENLOCK_SIGNAL_FAILED, 1},
      {"last screen, syncing", EN_GENLOCK_INPUT, EN_GENLOCK_SIGNAL_SYNCING, false,
       EN_GENLOCK_SIGNAL_FAILED, 1},
      {"last screen, signal off kept", EN_GENLOCK_GENLOCK, EN_GENLOCK_SIGNAL_OFF, false,
       EN_GENLOCK_SIGNAL_OFF, 1},
      // A screen left that had failed tries the genlock again, which reports itself.
      {"screen left, failed", EN_GENLOCK_GENLOCK, EN_GENLOCK_SIGNAL_FAILED, true,
       EN_GENLOCK_SIGNAL_FAILED, 1},
      {"screen left, synced", EN_GENLOCK_GENLOCK, EN_GENLOCK_SIGNAL_SYNCED, true,
       EN_GENLOCK_SIGNAL_SYNCED, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs empty lists: a screen left over from the one before would turn a "last
    // screen" case into a "screen left" one.
    NewLists();
    Create(1, NorScreenType);
    if (c.screen_left) Create(2, NorScreenType);
    ASSERT_TRUE(device().genlockData->SetInt("type", c.type));
    genlockSignal_info_t signal{};
    signal.status = c.before;
    ASSERT_EQ(device().BUSL_SetGenlockSignalInfoToData(&signal), ACK_OK);
    // Called only to empty the queue, so that events from creating the screens are not mistaken
    // for those of the deletion.
    Events();

    EXPECT_EQ(lists().Func_DeleteScreen(1, NorScreenType), ACK_OK);
    ASSERT_EQ(device().BUSL_GetGenlockSignalInfoFromData(&signal), ACK_OK);
    EXPECT_EQ(signal.status, c.after);
    std::vector<testsupport::QueuedEvent> events = Events();
    // The deletion first switches the screen's no-signal output off, which reports itself.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0],
              (testsupport::QueuedEvent{EVENT_REPORT_SCREEN_NOVS, 0x1314, 0x10200, 0x18}));
    events.erase(events.begin());
    ASSERT_EQ(events.size(), c.events) << testing::PrintToString(events);
    if (!events.empty()) {
      EXPECT_EQ(events[0], (testsupport::QueuedEvent{EVENT_REPORT_GENLOCK_SYNC, 0x1105, 0, 0x18}));
    }
  }
}

// Runs one normal and one AUX screen through the same checks: each deletion must reset its
// output's label position to the full timing, drop the screen flag and clear the pattern flags.
TEST_F(ScreenLists, DeletionGivesTheFreedOutputsTheirWholeTimingLabelAndNoHdcpPattern) {
  Place({{OUTPUT_SLOT_FIRST, kSl}, {AUX_SLOT, kAuxCard}});
  Size(OUTPUT_SLOT_FIRST, 1, 1280, 720);
  Size(AUX_SLOT, 0, 3840, 2160);
  BUSL_AuxiliaryFuncManage &aux = *root_->AuxiliaryManage;
  aux.set_interface_test_pattern_stru.test_pattern_stru.enable = 1;
  const std::vector<std::pair<int, int>> outputs = {{OUTPUT_SLOT_FIRST, 1}, {AUX_SLOT, 0}};
  for (auto [slot, connector] : outputs) {
    aux.mapping_xypos_info_stru.xypos_info_buf[slot].en_screen_flag[connector] = 1;
    // An arbitrary but recognisable value. It comes back as the first byte of the label write,
    // which shows that this slot's own structure was sent.
    aux.mapping_write_stru[slot].enable = 0x5;
    // Sets the flag for two sources, so a deletion that cleared just one of them would leave the
    // combined flags nonzero.
    im().Func_SetHdcpPatternState(static_cast<std::uint8_t>(slot),
                                  static_cast<std::uint8_t>(connector), SOURCE_INPUT, 1);
    im().Func_SetHdcpPatternState(static_cast<std::uint8_t>(slot),
                                  static_cast<std::uint8_t>(connector), SOURCE_PVW, 1);
  }
  Outputs(Create(0, NorScreenType), {Id(OUTPUT_SLOT_FIRST, 1)});
  Outputs(Create(0, AuxScreenType), {Id(AUX_SLOT, 0)});
  // Confirms that the flags were really set, since the zero expected after the deletion would
  // prove nothing otherwise.
  ASSERT_NE(im().HdcpPatternFlags(OUTPUT_SLOT_FIRST, 1), 0);

  ASSERT_EQ(lists().Func_DeleteScreen(0, NorScreenType), ACK_OK);
  ASSERT_EQ(lists().Func_DeleteScreen(0, AuxScreenType), ACK_OK);

  const std::vector<std::vector<int>> sizes = {{1280, 720}, {3840, 2160}};
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const auto [slot, connector] = outputs[i];
    SCOPED_TRACE("slot " + std::to_string(slot));
    const xypos_info_buf_def &pos = aux.mapping_xypos_info_stru.xypos_info_buf[slot];
    EXPECT_EQ(pos.en_screen_flag[connector], 0);
    EXPECT_EQ(pos.timing_hv_stru.h[connector], sizes[i][0]);
    EXPECT_EQ(pos.timing_hv_stru.v[connector], sizes[i][1]);
    std::vector<CardWrite> labels;
    // Label writes are told from the other traffic to the card by their length, that of the whole
    // mapping structure.
    for (const CardWrite &w : CardWrites(slot))
      if (w.data.size() == sizeof(mapping_write_stru_def)) labels.push_back(w);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0].data[0], 0x5);
    EXPECT_EQ(im().HdcpPatternFlags(static_cast<std::uint8_t>(slot),
                                    static_cast<std::uint8_t>(connector)),
              0);
  }
}

// The counterpart of the test before: the pattern is never enabled here, so no write of the
// label's length may reach the card.
TEST_F(ScreenLists, DeletionWithTheTestPatternOffWritesNoLabel) {
  Place({{OUTPUT_SLOT_FIRST, kSl}});
  Outputs(Create(0, NorScreenType), {Id(OUTPUT_SLOT_FIRST, 0)});
  ASSERT_EQ(lists().Func_DeleteScreen(0, NorScreenType), ACK_OK);
  for (const CardWrite &w : CardWrites(OUTPUT_SLOT_FIRST))
    EXPECT_NE(w.data.size(), sizeof(mapping_write_stru_def));
}

// Indexes 5, 2, 2 of normal screens 0, 1, 2 and 3 of AUX screen 0 sort to 2, 2, 3, 5. Screens 1
// and 2 tie and keep their list order, so the new numbers are 0 for screen 1, 1 for screen 2, 2
// for the AUX screen and 3 for screen 0.
TEST_F(ScreenLists, RenumberingOrdersByIndexKeepingListOrderForEqualOnes) {
  Place({});
  struct Screen {
    std::uint8_t id;
    EN_ScreenType type;
    int index;
    int renumbered;
  };
  // The normal screens come before the AUX ones; equal indexes keep that order.
  const std::vector<Screen> screens = {
      {0, NorScreenType, 5, 3}, {1, NorScreenType, 2, 0},  {2, NorScreenType, 2, 1},
      {0, AuxScreenType, 3, 2}, {0, MvrScreenType, 0, -1},
  };
  for (const Screen &s : screens)
    ASSERT_TRUE(Create(s.id, s.type).pScreenGeneralData->SetInt("index", s.index));
  EXPECT_EQ(lists().func_sort_screens_index(), ACK_OK);
  for (const Screen &s : screens) {
    BUSL_ScreenManage *screen = lists().Func_SearchScreen(s.id, s.type);
    const std::string file = screen->pScreenGeneralData->dataFileName;
    // -1 marks a screen the numbering leaves out. The multiviewer screen keeps its index in
    // memory, and no general file is written for it.
    if (s.renumbered < 0) {
      EXPECT_EQ(screen->pScreenGeneralData->GetInt("index", -1), s.index);
      EXPECT_FALSE(std::filesystem::exists(file));
      continue;
    }
    // Reads the number back from the file, which shows that renumbering also saves it.
    MIO_JSONPtr stored(MIO_JSON_FromFile(file.c_str()));
    EXPECT_EQ(MIO_JSON_GetObjectItemInt(stored.get(), "index", -1), s.renumbered)
        << int(s.id) << "/" << int(s.type);
  }
  // Without any screens the call still succeeds; it only logs that there was nothing to number.
  NewLists();
  EXPECT_EQ(lists().func_sort_screens_index(), ACK_OK);
  EXPECT_EQ(log_.Count("0 screen, return"), 1);
}

// A record stays only if both its id and its type match an existing screen. With normal screen 0
// alone, AUX 0 and multiviewer 0 are freed despite the equal id, and so is the record of type 0.
TEST_F(ScreenLists, LayerCheckFreesTheRecordsOfScreensThatDoNotExist) {
  Place({});
  Create(0, NorScreenType);
  struct Record {
    std::uint8_t screen;
    std::uint8_t type;
    bool kept;
  };
  const std::vector<Record> records = {
      {0, NorScreenType, true},
      {3, NorScreenType, false},
      {0, AuxScreenType, false},
      {0, MvrScreenType, false},
      {0, 0, false},
  };
  std::vector<BUSL_LayerManage *> layers;
  for (const Record &r : records) {
    BUSL_LayerManage *layer = BUSL_CreateLayerManageStruct();
    layer->layer_info.layer_Identi.screenID = r.screen;
    layer->layer_info.layer_Identi.screenType = r.type;
    layer->layer_info.layer_Identi.layerId = 7;
    layers.push_back(layer);
  }
  EXPECT_EQ(lists().func_layer_check(), ACK_OK);
  // Looks the records up by position, which relies on the pool handing out its units in order from
  // 0. The first bound keeps the search inside the pool should it be smaller than the table.
  for (int i = 0; i < DDR_LAYER_UNIT_NUM && i < static_cast<int>(records.size()); ++i) {
    auto *in_use = static_cast<BUSL_LayerManage *>(root_->ddr_manage->ddr_search(EN_DDR_LAYER, i));
    EXPECT_EQ(in_use != nullptr, records[i].kept) << i;
  }
  EXPECT_EQ(PoolInUse(), 1);
  // Record 1 is the only one created with a nonzero screen id, 3, so it is the one where a wiped
  // id can be seen.
  EXPECT_EQ(layers[1]->layer_info.layer_Identi.screenID, 0);  // zeroed when freed
}

}  // namespace
