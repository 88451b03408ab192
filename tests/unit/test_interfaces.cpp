// Interface objects: the interface manager's records, timing templates and files, its id
// checks, creation and deletion (with reset and directory removal), the output signal
// state and its event; and the device manager's slot-level creation, deletion and output
// connect status against the in-process chassis.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_InterfaceManage.h"
#include "CardSlots.h"
#include "InProcessChassis.h"
#include "MIO_JSON.h"
#include "MIO_Net.h"
#include "MIO_Paths.h"
#include "QueuedEvents.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::InProcessChassis;
using testsupport::LogCapture;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// The hardware address reader that CardInterfaces installs: it answers false and leaves the buffer
// untouched, so the tests do not depend on the network interfaces of the machine they run on.
bool NoInterface(const char *, std::uint8_t *) { return false; }

using Event = testsupport::QueuedEvent;

// Builds the event a test expects for one connector. The connector goes into bits 8 and up, the
// slot into bits 16 and up: slot 2, connector 3 gives 0x00020300. Shifts bind tighter than the
// "or", so the expression needs no inner brackets.
Event TimingChanged(int slot, int connector) {
  return {EVENT_REPORT_TIMING_CHANGED, 0x1204,
          static_cast<std::uint32_t>(connector << 8 | slot << 16), 0x18};
}

// The twelve timing keys an output's signal moves, with "compatMode", as "side.key".
const std::vector<std::string> kTimingKeys = {"interlaced",
                                              "refresh",
                                              "compatMode",
                                              "horizontal.totalTime",
                                              "horizontal.sync",
                                              "horizontal.addTime",
                                              "horizontal.frontPorch",
                                              "horizontal.syncPolarity",
                                              "vertical.totalTime",
                                              "vertical.sync",
                                              "vertical.addTime",
                                              "vertical.frontPorch",
                                              "vertical.syncPolarity"};

// A name without a dot is read at the top level, any other is split at the dot: "vertical.sync"
// reads "sync" inside "vertical". The default handed down is -1, so a missing key does not pass
// for a stored 0.
int Get(DAT_DataClass *d, const std::string &key) {
  const auto dot = key.find('.');
  if (dot == std::string::npos) return d->GetInt(key.c_str(), -1);
  return d->GetObjectInt(key.substr(0, dot).c_str(), key.substr(dot + 1).c_str(), -1);
}
// Splits the name as Get does. The assertions return from this helper only, which is why it has to
// be void; the calling test records the failure but runs on.
void Set(DAT_DataClass *d, const std::string &key, int value) {
  const auto dot = key.find('.');
  if (dot == std::string::npos)
    ASSERT_TRUE(d->SetInt(key.c_str(), value)) << key;
  else
    ASSERT_TRUE(d->SetObjectInt(key.substr(0, dot).c_str(), key.substr(dot + 1).c_str(), value))
        << key;
}
// Takes a snapshot of the whole timing, so one comparison covers every key and a copy kept by a
// test does not follow later changes of the data object.
std::map<std::string, int> Values(DAT_DataClass *d) {
  std::map<std::string, int> out;
  for (const std::string &k : kTimingKeys) out[k] = Get(d, k);
  return out;
}
// The same keys as a value file holds them; -1 for what is missing.
std::map<std::string, int> StoredValues(const std::string &file) {
  // Reads the JSON file itself instead of asking the data object, so a test can tell a value that
  // was saved from one that only changed in memory.
  std::map<std::string, int> out;
  // A file that is missing or does not parse gives an empty tree. Every key then reads -1, which
  // equals neither the zero timing nor the default one.
  MIO_JSONPtr tree(MIO_JSON_FromFile(file.c_str()));
  for (const std::string &k : kTimingKeys) {
    const auto dot = k.find('.');
    const MIO_JSON *item = tree.get();
    // For a dotted key the search first steps into the side object; a top-level key stays at the
    // root.
    if (item != nullptr && dot != std::string::npos)
      item = MIO_JSON_GetObjectItem(item, k.substr(0, dot).c_str());
    // The item is null here when the tree or the side object is missing, and the lookup is then
    // skipped.
    if (item != nullptr)
      item =
          MIO_JSON_GetObjectItem(item, (dot == std::string::npos ? k : k.substr(dot + 1)).c_str());
    // A value stored with another type, such as a string, counts as missing too.
    out[k] = item != nullptr && cJSON_IsNumber(item) ? item->valueint : -1;
  }
  return out;
}
// The values a preset timing starts with and returns to on reset. Horizontally 2200 - 1920 - 88 -
// 44 leaves 148, and vertically 1125 - 1080 - 4 - 5 leaves 36, for the back porch, which has no
// key of its own.
std::map<std::string, int> OutputDefault() {
  return {{"interlaced", 0},
          {"refresh", 6000},
          {"compatMode", 0},
          {"horizontal.totalTime", 2200},
          {"horizontal.sync", 44},
          {"horizontal.addTime", 1920},
          {"horizontal.frontPorch", 88},
          {"horizontal.syncPolarity", 0},
          {"vertical.totalTime", 1125},
          {"vertical.sync", 5},
          {"vertical.addTime", 1080},
          {"vertical.frontPorch", 4},
          {"vertical.syncPolarity", 0}};
}
// The timing of a connector without a signal. Its keys are present with the value 0, which differs
// from the -1 that Get and StoredValues give for absent ones.
std::map<std::string, int> AllZero() {
  std::map<std::string, int> out;
  for (const std::string &k : kTimingKeys) out[k] = 0;
  return out;
}

// The root with an interface manager and a protocol manager whose event queue nobody
// drains, so that tests read what was queued.
class Interfaces : public ::testing::Test {
 protected:
  // The path root is set before anything is created, because the managers work with relative
  // "./data/" paths. The root object is published in gpBoxManage before the managers are attached
  // to it, and Init runs once the interface manager is in its place.
  void SetUp() override {
    testsupport::InstallNodeFiles(dir_.path());
    MIO_SetPathRoot(dir_.path() + "/root");
    root_ = BUSL_CreateBoxManageStruct();
    root_->pDataList = ZListClassCreateSimple();
    gpBoxManage = root_;
    root_->ProtocolManage = testsupport::UndrainedProtocolManage();
    root_->InterfaceManage = BUSL_CreateInterfaceManageStruct();
    root_->InterfaceManage->Init("./data/Interfaces/");
  }
  // The managers go first, while gpBoxManage still points to a live root, and the chassis outlives
  // the device manager that talks to it. The global is cleared before the root is disposed of, so
  // it does not dangle. Plain Interfaces tests have no device manager or chassis, and resetting
  // those empty pointers does nothing.
  void TearDown() override {
    root_->InterfaceManage.reset();
    root_->DeviceManage.reset();
    chassis_.reset();
    gpBoxManage = nullptr;
    root_->Dispose();
    MIO_SetPathRoot("");
  }

  BUSL_InterfaceManage &im() { return *root_->InterfaceManage; }
  // Records lie in one flat array, four to a slot: slot 1, connector 2 is index 6. There is no
  // range check, so connector 4 of slot 0 would yield index 4, the first record of slot 1.
  BUSL_ConnectorData &record(int slot, int connector) {
    return im().ConnectorData[slot * 4 + connector];
  }
  // The tests work with split 0 only, hence the fixed first entry.
  BUSL_InterfaceData &data(int slot, int connector) {
    return record(slot, connector).InterfaceData[0];
  }
  // The returned path ends with a slash, so callers append a file name directly.
  std::string Directory(int slot, int connector) {
    char out[320];
    im().InterfaceDirectory(static_cast<std::uint8_t>(slot), static_cast<std::uint8_t>(connector),
                            0, out, sizeof out);
    return out;
  }
  // Takes the events out of the queue, so each call shows only what was queued since the call
  // before. Tests rely on this to tie events to a single step.
  std::vector<Event> Events() { return testsupport::TakeQueuedEvents(*root_->ProtocolManage); }
  // Lists the connectors marked as created, in ascending order, so a test can compare a whole slot
  // at once.
  std::vector<int> Live(int slot) {
    std::vector<int> out;
    for (int k = 0; k < 4; ++k)
      if (record(slot, k).IsCreate) out.push_back(k);
    return out;
  }

  TempDir dir_{true};
  LogCapture log_;
  BUSL_BoxManage *root_ = nullptr;
  // Stays empty in tests that use the interface manager alone; CardInterfaces fills it in its own
  // SetUp.
  std::unique_ptr<InProcessChassis> chassis_;
};

TEST_F(Interfaces, InitGivesEveryRecordItsTimingTemplatesAndFilesWithoutWritingAny) {
  // The expected ids follow from the index: record 6 must say slot 6 / 4 = 1 and connector 6 % 4 =
  // 2.
  for (int r = 0; r < INTERFACE_CONNECTOR_NUM; ++r) {
    const BUSL_ConnectorData &c = im().ConnectorData[r];
    SCOPED_TRACE(r);
    EXPECT_EQ(c.IsCreate, 0);
    EXPECT_EQ(c.InterfaceData[0].slotID, r / 4);
    EXPECT_EQ(c.InterfaceData[0].connectorID, r % 4);
    // The pointers are asserted, not just expected, because Values below dereferences them.
    ASSERT_NE(c.InterfaceData[0].presetTimingData, nullptr);
    ASSERT_NE(c.InterfaceData[0].actualTimingData, nullptr);
    EXPECT_EQ(Values(c.InterfaceData[0].presetTimingData), OutputDefault());
    EXPECT_EQ(Values(c.InterfaceData[0].actualTimingData), AllZero());
  }
  // The directory name strings together device, slot, connector and split with two digits each:
  // 00, 01, 02, 00.
  EXPECT_STREQ(data(1, 2).presetTimingData->dataFileName,
               "./data/Interfaces/Interface00010200/presetTiming.json");
  EXPECT_STREQ(data(1, 2).actualTimingData->dataFileName,
               "./data/Interfaces/Interface00010200/actualTiming.json");
  // Init has set the file names and values by now, yet no directory may exist: files appear only
  // with a later save.
  EXPECT_FALSE(fs::exists("data/Interfaces"));

  // The directory names carry the root's device id.
  root_->DeviceID = SLAVE;
  // A second manager is built after the id has changed, so that its Init forms the names with the
  // new id; only the first two digits differ, 01 instead of 00.
  root_->InterfaceManage = BUSL_CreateInterfaceManageStruct();
  root_->InterfaceManage->Init("./data/Interfaces/");
  EXPECT_STREQ(data(1, 2).actualTimingData->dataFileName,
               "./data/Interfaces/Interface01010200/actualTiming.json");
}

TEST_F(Interfaces, IdsOutsideTheChassisAreRefusedAndChangeNothing) {
  // Each case breaks one limit: the first slot past the end, the first connector past the four,
  // and a split other than 0 on an otherwise valid output slot.
  const struct {
    int slot, connector, split;
  } cases[] = {{SLOT_NUM, 0, 0}, {0, 4, 0}, {OUTPUT_SLOT_FIRST, 0, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.slot) + "/" + std::to_string(c.connector) + "/" +
                 std::to_string(c.split));
    const auto s = static_cast<std::uint8_t>(c.slot);
    const auto k = static_cast<std::uint8_t>(c.connector);
    const auto p = static_cast<std::uint8_t>(c.split);
    // The text carries the three ids, so each case has a line of its own and the counts do not add
    // up across the loop.
    const std::string line = "interface id info Error: slotId = " + std::to_string(c.slot) +
                             ", connectorId = " + std::to_string(c.connector) +
                             ", splitId = " + std::to_string(c.split);
    EXPECT_EQ(im().BUSL_CreateAndLoadInterface(s, k, p, 0x7746, 0), ACK_PROTOCOL_VERIFY_ERROR);
    EXPECT_EQ(im().BUSL_DeleteInterface(s, k, p, 1, 1), ACK_PROTOCOL_VERIFY_ERROR);
    EXPECT_EQ(im().BUSL_SetInterfaceOutputiSignal(s, k, p, 1), ACK_PROTOCOL_VERIFY_ERROR);
    InterfaceTimingChangeInfo change{};
    EXPECT_EQ(im().Func_GetInterfaceActualTiming(s, k, p, &change), ACK_PROTOCOL_VERIFY_ERROR);
    // This call answers a plain bool, so a refused id looks the same as a connector without
    // signal.
    EXPECT_FALSE(im().BUSL_GetInterfaceiSignal(s, k, p));
    // Five calls were refused but only four lines are expected: one of them turns the id down
    // without logging this text.
    EXPECT_EQ(log_.Count(line), 4);
  }
  // Connector 4 of slot 0 is not the record of slot 1, connector 0.
  for (const BUSL_ConnectorData &c : im().ConnectorData) EXPECT_EQ(c.IsCreate, 0);
  EXPECT_EQ(Values(data(1, 0).actualTimingData), AllZero());
  EXPECT_TRUE(Events().empty());
}

// Follows one interface through its life. IsCreate decides the answers: creating needs it clear,
// deleting and reading the actual timing need it set, and a call in the wrong state gets
// ACK_MANAGE_RAM_ERROR.
TEST_F(Interfaces, CreationAndDeletionAreRefusedTwice) {
  const std::uint8_t s = OUTPUT_SLOT_FIRST;
  InterfaceTimingChangeInfo change{};
  EXPECT_EQ(im().Func_GetInterfaceActualTiming(s, 1, 0, &change), ACK_MANAGE_RAM_ERROR);

  ASSERT_EQ(im().BUSL_CreateAndLoadInterface(s, 1, 0, 0x774C, 1), ACK_OK);
  EXPECT_EQ(record(s, 1).IsCreate, 1);
  EXPECT_EQ(record(s, 1).modelID, 0x774C);
  // The second attempt names another model on purpose: the record still holding 0x774C afterwards
  // shows that the refused call wrote nothing.
  EXPECT_EQ(im().BUSL_CreateAndLoadInterface(s, 1, 0, 0x7746, 1), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(log_.Count("BUSL_CreateAndLoadInterface: the interface has been created."), 1);
  EXPECT_EQ(record(s, 1).modelID, 0x774C);
  EXPECT_EQ(im().Func_GetInterfaceActualTiming(s, 1, 0, &change), ACK_OK);
  EXPECT_EQ(change.changeStatu, 0);

  // With both flags at 0 neither the reset nor the directory removal runs, so a live interface is
  // deleted with a plain ACK_OK.
  EXPECT_EQ(im().BUSL_DeleteInterface(s, 1, 0, 0, 0), ACK_OK);
  EXPECT_EQ(record(s, 1).IsCreate, 0);
  EXPECT_EQ(im().BUSL_DeleteInterface(s, 1, 0, 0, 0), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(log_.Count("NO SUPPORT: the interface has been deleted."), 1);
  EXPECT_EQ(im().Func_GetInterfaceActualTiming(s, 1, 0, &change), ACK_MANAGE_RAM_ERROR);
}

// The signal state is worked out from the actual timing whenever it is asked for, not kept as a
// flag. Writing the values directly is enough to change the answer, even on an interface that has
// not been created. One zero among the three values means no signal.
TEST_F(Interfaces, SignalNeedsARefreshAndBothActiveSizes) {
  const struct {
    int refresh, width, height;
    bool signal;
  } cases[] = {{6000, 1920, 1080, true},
               {0, 1920, 1080, false},
               {6000, 0, 1080, false},
               {6000, 1920, 0, false}};
  for (const auto &c : cases) {
    DAT_DataClass *actual = data(INPUT_SLOT_FIRST, 3).actualTimingData;
    Set(actual, "refresh", c.refresh);
    Set(actual, "horizontal.addTime", c.width);
    Set(actual, "vertical.addTime", c.height);
    EXPECT_EQ(im().BUSL_GetInterfaceiSignal(INPUT_SLOT_FIRST, 3, 0), c.signal)
        << c.refresh << " " << c.width << "x" << c.height;
  }
}

// Switching the signal on copies the preset timing into the actual one, saves it and queues one
// event; switching it off does the same with zeros. None of this needs a created interface, as the
// test never creates one.
TEST_F(Interfaces, OutputSignalMovesThePresetTimingOnOutputAndAuxSlotsOnly) {
  const struct {
    int slot;
    bool output;
  } cases[] = {{AUX_SLOT, true},
               {OUTPUT_SLOT_FIRST, true},
               {OUTPUT_SLOT_LAST, true},
               {INPUT_SLOT_FIRST, false},
               {INPUT_SLOT_LAST, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.slot);
    const auto s = static_cast<std::uint8_t>(c.slot);
    // Distinct numbers reveal a value copied to the wrong key: "refresh" has index 1 and becomes
    // 101, "horizontal.totalTime" has index 3 and becomes 103. The polarities and "interlaced" get
    // 1, which still differs from the cleared timing.
    DAT_DataClass *preset = data(s, 2).presetTimingData;
    // A preset with a value of its own in every key.
    for (std::size_t i = 0; i < kTimingKeys.size(); ++i)
      Set(preset, kTimingKeys[i],
          kTimingKeys[i].find("Polarity") != std::string::npos || kTimingKeys[i] == "interlaced"
              ? 1
              : static_cast<int>(100 + i));
    const std::string file = Directory(s, 2) + "actualTiming.json";

    // Input slots answer ACK_OK as well, so a caller cannot tell from the code that nothing was
    // done. The checks below look at the timing, the file and the queue instead.
    EXPECT_EQ(im().BUSL_SetInterfaceOutputiSignal(s, 2, 0, 1), ACK_OK);
    if (!c.output) {
      EXPECT_FALSE(im().BUSL_GetInterfaceiSignal(s, 2, 0));
      EXPECT_EQ(Values(data(s, 2).actualTimingData), AllZero());
      EXPECT_FALSE(fs::exists(file));
      EXPECT_TRUE(Events().empty());
      continue;
    }
    // The preset holds 102 for "compatMode" at this point, while the actual timing must keep its
    // 0.
    std::map<std::string, int> copied = Values(preset);
    copied["compatMode"] = 0;  // not part of the signal
    EXPECT_TRUE(im().BUSL_GetInterfaceiSignal(s, 2, 0));
    EXPECT_EQ(Values(data(s, 2).actualTimingData), copied);
    // The file already agrees with memory when the call returns; no separate save is needed.
    EXPECT_EQ(StoredValues(file), copied);
    EXPECT_EQ(Events(), std::vector<Event>{TimingChanged(c.slot, 2)});

    EXPECT_EQ(im().BUSL_SetInterfaceOutputiSignal(s, 2, 0, 0), ACK_OK);
    EXPECT_FALSE(im().BUSL_GetInterfaceiSignal(s, 2, 0));
    EXPECT_EQ(Values(data(s, 2).actualTimingData), AllZero());
    EXPECT_EQ(StoredValues(file), AllZero());
    // The event of the switch-on was taken above, so this one belongs to the switch-off alone.
    EXPECT_EQ(Events(), std::vector<Event>{TimingChanged(c.slot, 2)});
  }
  // One line for each of the two input slots; the three other slots log none.
  EXPECT_EQ(log_.Count("NO SUPPORT"), 2);
}

TEST_F(Interfaces, DeleteWithResetPutsBothTimingsBackToTheirTemplates) {
  const std::uint8_t s = OUTPUT_SLOT_FIRST;
  ASSERT_EQ(im().BUSL_CreateAndLoadInterface(s, 0, 0, 0x7746, 1), ACK_OK);
  DAT_DataClass *preset = data(s, 0).presetTimingData;
  // Both values move away from the template, as a reset of an untouched preset would prove
  // nothing.
  Set(preset, "horizontal.addTime", 3840);
  Set(preset, "refresh", 5000);
  ASSERT_EQ(im().BUSL_SetInterfaceOutputiSignal(s, 0, 0, 1), ACK_OK);
  ASSERT_TRUE(im().BUSL_GetInterfaceiSignal(s, 0, 0));

  // The HDR reset comes last and finds the interface no longer live: its answer, 19.
  EXPECT_EQ(im().BUSL_DeleteInterface(s, 0, 0, 1, 0), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(record(s, 0).IsCreate, 0);
  // The pointer fetched before the deletion is still good: deleting an interface keeps its data
  // objects, and the reset writes the template values into them.
  EXPECT_EQ(Values(preset), OutputDefault());
  EXPECT_EQ(Values(data(s, 0).actualTimingData), AllZero());
  // The reset reaches the files as well, so a later load does not bring the old timing back.
  EXPECT_EQ(StoredValues(Directory(s, 0) + "presetTiming.json"), OutputDefault());
  EXPECT_EQ(StoredValues(Directory(s, 0) + "actualTiming.json"), AllZero());
}

// Removal must delete a link itself and not what it points to. The test covers a link inside the
// directory, a link in place of the directory, and a neighbour that has to stay.
TEST_F(Interfaces, DeleteWithRemovalTakesOnlyThatInterfacesDirectory) {
  const std::uint8_t s = OUTPUT_SLOT_FIRST;
  const std::string outside = dir_ / "outside";
  WriteFile(outside + "/keep.json", "{}");
  // Connector 1's directory holds a link out of it; connector 3's directory is one.
  WriteFile(Directory(s, 1) + "presetTiming.json", "{}");
  // A file one level down makes sure that the removal works on nested directories.
  WriteFile(Directory(s, 1) + "sub/more.json", "{}");
  ASSERT_EQ(symlink(outside.c_str(), (Directory(s, 1) + "escape").c_str()), 0);
  // The trailing slash is cut off because symlink needs the name of the link itself.
  const std::string link3 = Directory(s, 3).substr(0, Directory(s, 3).size() - 1);
  ASSERT_EQ(symlink(outside.c_str(), link3.c_str()), 0);
  WriteFile(Directory(s, 2) + "presetTiming.json", "{\"neighbour\":1}");
  for (std::uint8_t k : {1, 2, 3})
    ASSERT_EQ(im().BUSL_CreateAndLoadInterface(s, k, 0, 0x7746, 1), ACK_OK);

  // The last two arguments ask for no reset but for removal of the directory.
  EXPECT_EQ(im().BUSL_DeleteInterface(s, 1, 0, 0, 1), ACK_OK);
  EXPECT_EQ(im().BUSL_DeleteInterface(s, 3, 0, 0, 1), ACK_OK);
  // symlink_status looks at the entry without following it. A plain exists would follow a link,
  // and would miss one left behind with its target gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Directory(s, 1))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link3)));
  // Checked after both deletions, since each of them had a link to this directory in its way.
  EXPECT_EQ(ReadFile(outside + "/keep.json"), "{}");
  EXPECT_EQ(ReadFile(Directory(s, 2) + "presetTiming.json"), "{\"neighbour\":1}");
  EXPECT_EQ(record(s, 2).IsCreate, 1);
}

// The device manager's slot operations, with the cards in the in-process chassis.
class CardInterfaces : public Interfaces {
 protected:
  static constexpr std::uint8_t kInput7709 = INPUT_SLOT_FIRST;
  static constexpr std::uint8_t kInput7701 = INPUT_SLOT_FIRST + 1;
  static constexpr std::uint8_t kDfOutput = OUTPUT_SLOT_FIRST;
  static constexpr std::uint8_t kQFibre = OUTPUT_SLOT_FIRST + 1;
  // Sits directly after the fibre card on purpose: ports 4-7 counted from that card's first record
  // would land in this slot's four records.
  static constexpr std::uint8_t kEmpty = OUTPUT_SLOT_FIRST + 2;

  // Builds on the base fixture, whose root and path root the device manager needs. The chassis is
  // started before the device manager, and the cards are marked online last, when both exist. A
  // failed assertion here skips the test body, but TearDown still runs and restores the globals.
  void SetUp() override {
    Interfaces::SetUp();
    MIO_SetHwAddrReaderForTests(NoInterface);
    // The timings are global variables shared with other tests in the same process, so whole
    // copies are kept for TearDown.
    saved_timing_ = g_backboard_timing;
    saved_link_timing_ = g_aux_timing;
    saved_online_timing_ = g_online_timing;
    g_aux_timing.reply_wait_ms = 500;
    // Waits of one millisecond keep retries and power cycles from slowing the tests down.
    g_backboard_timing.state_retry_ms = 1;
    g_backboard_timing.reply_wait_ms = 1;
    g_backboard_timing.power_cycle_pause_ms = 1;
    // With no delay the connect state is read as soon as the interfaces are created.
    g_online_timing.connect_read_delay_ms = 0;
    const struct {
      std::uint8_t slot;
      std::uint16_t model;
      bool q;
    } cards[] = {{AUX_SLOT, 0x7749, false},
                 {kInput7709, 0x7709, false},
                 {kInput7701, 0x7701, false},
                 {kDfOutput, 0x7746, false},
                 {kQFibre, 0x774C, true}};
    chassis_ = std::make_unique<InProcessChassis>([&](vchassis::Scenario &sc) {
      // Clearing the list first leaves just the five cards above, so kEmpty really has none.
      sc.cards.clear();
      for (const auto &c : cards)
        testsupport::AddCard(sc, c.slot, c.model,
                             c.q ? vchassis::Family::kQ : vchassis::Family::kDF);
    });
    root_->DeviceManage = BUSL_CreateDeviceManageStruct();
    root_->DeviceManage->Init("./data/Device/");
    for (const auto &c : cards)
      ASSERT_EQ(testsupport::MarkCardOnline(*dm(), c.slot, c.model, c.q), ACK_OK);
  }
  // The base fixture takes down the managers and the chassis first, so they are gone before the
  // address reader and the timings change back.
  void TearDown() override {
    Interfaces::TearDown();
    MIO_SetHwAddrReaderForTests(nullptr);
    g_backboard_timing = saved_timing_;
    g_aux_timing = saved_link_timing_;
    g_online_timing = saved_online_timing_;
  }
  BUSL_DeviceManage *dm() { return root_->DeviceManage.get(); }
  // Puts bytes into a card's memory for the next read of that address to return. Two hex digits
  // make one byte, so a text of 16 digits fills the eight bytes of a connect state.
  void Reply(int slot, std::uint32_t addr, const std::string &hex) {
    const std::string answer =
        chassis_->Command(R"({"cmd":"write_mem","slot":)" + std::to_string(slot) + R"(,"addr":)" +
                          std::to_string(addr) + R"(,"data":")" + hex + "\"}");
    ASSERT_EQ(answer.find("error"), std::string::npos) << answer;
  }
  // Compares the start address exactly: a read that begins lower and runs across it is not
  // counted.
  std::vector<InProcessChassis::Request> Reads(int slot, long addr) {
    std::vector<InProcessChassis::Request> out;
    for (const auto &r : chassis_->Requests("card"))
      if (r.slot == slot && r.addr == addr) out.push_back(r);
    return out;
  }

  BUSL_BackBoardTiming saved_timing_;
  MIO_AuxTiming saved_link_timing_;
  BUSL_OnlineTiming saved_online_timing_;
};

TEST_F(CardInterfaces, CreationFollowsTheCardKindAndItsLayout) {
  const struct {
    std::uint8_t slot;
    std::uint16_t model;
    std::vector<int> live;
  } cases[] = {
      {kInput7709, 0x7709, {0, 1}},  // connectors 2 and 3 carry no type in its first layout
      {kInput7701, 0x7701, {0, 1, 2, 3}}, {kDfOutput, 0x7746, {0, 1, 2, 3}},
      {kQFibre, 0x774C, {0, 1, 2, 3}},  // and nothing for its fibre ports
      {AUX_SLOT, 0x7749, {0, 1, 2, 3}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.slot);
    // The answer is ACK_OK for the 7709 card too, though two of its connectors are left out: a
    // connector without a type is skipped, not treated as a failure.
    EXPECT_EQ(dm()->CreateSlotInterfaces(c.slot, 1), ACK_OK);
    EXPECT_EQ(Live(c.slot), c.live);
    for (int k : c.live) EXPECT_EQ(record(c.slot, k).modelID, c.model);
  }
  // The fibre card's ports 4-7 are not the next slot's connectors.
  EXPECT_EQ(Live(kEmpty), std::vector<int>{});
  // A slot whose card the catalogue does not know gets none.
  slot_info_t unknown{};
  // The slot holds no card, so its information is written by hand to give it a model number.
  unknown.slotId = kEmpty;
  unknown.modelId = 0x1234;
  ASSERT_EQ(dm()->BUSL_SetSlotInfoToData(kEmpty, &unknown), ACK_OK);
  // An unknown model is no error for the caller; the empty list on the next line is the only sign
  // of it.
  EXPECT_EQ(dm()->CreateSlotInterfaces(kEmpty, 1), ACK_OK);
  EXPECT_EQ(Live(kEmpty), std::vector<int>{});
  // Only the output cards' connect state was read.
  EXPECT_EQ(Reads(kDfOutput, 0x2000D00).size(), 1u);
  EXPECT_EQ(Reads(kInput7701, 0x2000D00).size(), 0u);
}

TEST_F(CardInterfaces, SlotOperationsAnswerTheLastConnectorAndAFailureStopsNoOther) {
  // Makes connector 1 ahead of the others, so that the slot-wide creation below meets one
  // interface that already exists.
  ASSERT_EQ(_CreateOneInterfaces(dm(), kDfOutput, 1, 1), ACK_OK);
  EXPECT_EQ(Live(kDfOutput), (std::vector<int>{1}));
  // Connector 1 is refused; the others are still made, and the last one answers.
  EXPECT_EQ(_CreateSlotInterfaces(dm(), kDfOutput, 1), ACK_OK);
  EXPECT_EQ(log_.Count("FAULT: BUSL_CreateAndLoadInterface Error"), 1);
  EXPECT_EQ(Live(kDfOutput), (std::vector<int>{0, 1, 2, 3}));

  // Connector 3 goes first, so the slot-wide deletion ends on a refusal. Its answer is that of
  // connector 3, although connectors 0 to 2 were deleted properly.
  EXPECT_EQ(_DeleteOneInterface(dm(), kDfOutput, 3, 0, 0), ACK_OK);
  EXPECT_EQ(_DeleteSlotInterfaces(dm(), kDfOutput, 0, 0), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(Live(kDfOutput), std::vector<int>{});
  // Connector 4 would be the next slot's first record by plain index arithmetic; the id check
  // refuses it before that.
  EXPECT_EQ(_CreateOneInterfaces(dm(), kDfOutput, 4, 1), ACK_PROTOCOL_VERIFY_ERROR);
  EXPECT_EQ(Live(kDfOutput + 1), std::vector<int>{});

  // The five calls run before the loop starts, as they fill its list. Each must turn down a null
  // device manager by itself.
  for (const auto &answer : {_CreateSlotInterfaces(nullptr, kDfOutput, 1),
                             _CreateOneInterfaces(nullptr, kDfOutput, 0, 1),
                             _DeleteSlotInterfaces(nullptr, kDfOutput, 0, 0),
                             _DeleteOneInterface(nullptr, kDfOutput, 0, 0, 0),
                             _UpdateInterfaceConnectStatus(nullptr, kDfOutput)})
    EXPECT_EQ(answer, ACK_MANAGE_RAM_ERROR);
}

// The read state is compared with each connector's current signal, and only a difference leads to
// a signal change. Timing, files and events of the other connectors stay untouched.
TEST_F(CardInterfaces, ConnectStateSetsTheConnectorsWhoseSignalDiffers) {
  // The two card families keep the connect state at different addresses, so the right one has to
  // be chosen for the slot.
  const struct {
    std::uint8_t slot;
    std::uint32_t addr;
  } cases[] = {{kDfOutput, 0x2000D00}, {kQFibre, 0xEF000D00}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.slot);
    ASSERT_EQ(dm()->CreateSlotInterfaces(c.slot, 1), ACK_OK);
    // Each connector's default timing is reported; nothing plugged in changes more.
    ASSERT_EQ(Events(), (std::vector<Event>{TimingChanged(c.slot, 0), TimingChanged(c.slot, 1),
                                            TimingChanged(c.slot, 2), TimingChanged(c.slot, 3)}));

    // One byte for each connector, starting with connector 0: 01 00 01 00 means that 0 and 2 are
    // plugged in.
    Reply(c.slot, c.addr, "0100010000000000");
    EXPECT_EQ(_UpdateInterfaceConnectStatus(dm(), c.slot), ACK_OK);
    for (int k = 0; k < 4; ++k) {
      const bool plugged = k == 0 || k == 2;
      EXPECT_EQ(im().BUSL_GetInterfaceiSignal(c.slot, k, 0), plugged) << k;
      // A plugged connector shows the default timing of its capacity.
      EXPECT_EQ(Values(data(c.slot, k).actualTimingData),
                plugged ? Values(data(c.slot, k).presetTimingData) : AllZero())
          << k;
    }
    // The preset depends on the card: 1920 wide on the first, 3840 on the fibre card.
    EXPECT_EQ(Values(data(c.slot, 0).presetTimingData)["horizontal.addTime"],
              c.slot == kDfOutput ? 1920 : 3840);
    // Connectors 1 and 3 had no signal before and have none now, so they queue nothing.
    EXPECT_EQ(Events(), (std::vector<Event>{TimingChanged(c.slot, 0), TimingChanged(c.slot, 2)}));
    const auto reads = Reads(c.slot, c.addr);
    ASSERT_EQ(reads.size(), 2u);  // at creation and now
    EXPECT_EQ(reads.back().len, 8);

    // The same state again changes nothing; a new one only what differs.
    EXPECT_EQ(_UpdateInterfaceConnectStatus(dm(), c.slot), ACK_OK);
    EXPECT_TRUE(Events().empty());
    // Now the bytes say 00 01 00 00: connectors 0 and 2 lose their signal, 1 gains one and 3 stays
    // off, which makes three events.
    Reply(c.slot, c.addr, "0001000000000000");
    EXPECT_EQ(_UpdateInterfaceConnectStatus(dm(), c.slot), ACK_OK);
    EXPECT_EQ(Events(), (std::vector<Event>{TimingChanged(c.slot, 0), TimingChanged(c.slot, 1),
                                            TimingChanged(c.slot, 2)}));
    // Losing the signal does not delete an interface; all four are still there.
    EXPECT_EQ(Live(c.slot), (std::vector<int>{0, 1, 2, 3}));
  }
}

TEST_F(CardInterfaces, AConnectStateThatCannotBeReadChangesNothing) {
  // A slot number past the end is refused with a code and a log line of its own.
  EXPECT_EQ(_UpdateInterfaceConnectStatus(dm(), SLOT_NUM), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(log_.Count("FAULT: slotId >= SLOT_NUM"), 1);

  ASSERT_EQ(dm()->CreateSlotInterfaces(kDfOutput, 1), ACK_OK);
  Reply(kDfOutput, 0x2000D00, "0100010000000000");
  ASSERT_EQ(_UpdateInterfaceConnectStatus(dm(), kDfOutput), ACK_OK);
  // Throws away the events of the setup, so the final check sees only what the failed read caused.
  Events();
  // These bytes are the exact opposite of the current state. Had they been used, all four
  // connectors would have changed.
  Reply(kDfOutput, 0x2000D00, "0001000100000000");
  // The card now turns requests down, so the new bytes sit in its memory but cannot be read.
  chassis_->Command(R"({"cmd":"refuse","slot":)" + std::to_string(kDfOutput) + R"(,"ack":3})");
  EXPECT_EQ(_UpdateInterfaceConnectStatus(dm(), kDfOutput), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(log_.Count("FAULT: ReadOutputCard err!"), 1);
  // The state of the last good read still holds: 0 and 2 on, 1 and 3 off.
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(im().BUSL_GetInterfaceiSignal(kDfOutput, k, 0), k == 0 || k == 2) << k;
  EXPECT_TRUE(Events().empty());
}

}  // namespace
