// Command group 0x11 through the registry, with requests built as the request processor
// builds them: the full-detail document (its keys, order, filters and cap), the refusals
// of every command, the work-mode write's limits and copy check, the settings writes, the
// group-infos event, and the event reads.
#include <gtest/gtest.h>

#include <semaphore.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BUSL_AuxiliaryFuncManage.h"
#include "BUSL_ScreenListManage.h"
#include "BUSL_ScreenManage.h"
#include "DAT_ProtocolHelper.h"
#include "DAT_ProtocolQuor4th.h"
#include "DeviceOnChassis.h"
#include "FixtureScreen.h"
#include "MIO_JSON.h"
#include "ProtocolFrames.h"
#include "TestSupport.h"

namespace {

using testsupport::AppFrame;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Access codes of a request. A selector can be reached with more than one of them: 0x0A is read,
// written and event-read below, and the event reads of 0x02 and 0x0C also use the request's
// argument to pick what they report.
constexpr std::uint8_t kRead = 1, kWrite = 2, kEventRead = 5;
// Logged when a work-mode write gets as far as saving the layers, because the fixture has no
// ddr_manage. The tests count this line to tell whether the save step was reached.
constexpr const char *kLayerSave =
    "FUNCTION: BUSL_SaveLayerFullDetailToFlash ddr_manage not exist.";
constexpr const char *kPatternAgain = "FUNCTION: test pattern applied again";

// A request of the group, its argument in the four argument bytes.
struct Request : testsupport::GroupRequest {
  Request(std::uint8_t access, std::uint8_t sel, const std::string &payload = "",
          std::uint32_t arg = 0)
      : GroupRequest(0x11, access, sel, payload, arg) {}
};

int Write(std::uint8_t sel, const std::string &payload) {
  return Request(kWrite, sel, payload).Run();
}

// Keys in document order with duplicates kept, so comparing the vector also checks order. A null
// object gives an empty list, which fails the comparison instead of crashing.
std::vector<std::string> Keys(const MIO_JSON *object) {
  std::vector<std::string> keys;
  for (const MIO_JSON *c = object != nullptr ? object->child : nullptr; c != nullptr; c = c->next)
    keys.emplace_back(c->string);
  return keys;
}

std::string Printed(const MIO_JSON *tree) {
  MIO_JSONText text(MIO_JSON_PrintUnformatted(tree));
  return text ? text.get() : "<none>";
}

// `count` items {"slotId": i, "connectors": []}.
std::string SlotItems(int count) {
  std::string items;
  // The slot id wraps at 256 while the count does not: item 256 again says slotId 0. Every id
  // therefore fits a byte, and an over-long array differs from a good one in its length.
  for (int i = 0; i < count; ++i)
    items += (i ? "," : "") + std::string(R"({"slotId":)") + std::to_string(i % 256) +
             R"(,"connectors":[]})";
  return R"({"subcards":[)" + items + "]}";
}

using Screen = testsupport::FixtureScreen;

// Fixture with a device on a chassis plus the two managers the group's commands reach: the
// protocol manager, whose queue keeps raised events for Events(), and the auxiliary manager, which
// holds the test-pattern record. Tests drive the commands through Request or Write and then look
// at the reply, the stored data, the log or the queue.
class DeviceGroup : public testsupport::DeviceOnChassis {
 protected:
  void SetUp() override {
    DeviceOnChassis::SetUp();
    root_->ProtocolManage = testsupport::UndrainedProtocolManage();
    root_->AuxiliaryManage = BUSL_CreateAuxiliaryFuncManageStruct();
    root_->AuxiliaryManage->Init();
    // Started last, with both managers in place and no answering card. Tests that need a card to
    // answer, or a changed node description, call Start again.
    Start({});
  }
  // The managers go before the base fixture takes down what they hang on. Resetting an empty
  // pointer does nothing, so tests that placed no screens need no special case.
  void TearDown() override {
    root_->ScreenListManage.reset();
    root_->AuxiliaryManage.reset();
    root_->ProtocolManage.reset();
    DeviceOnChassis::TearDown();
  }

  // The normal-screen list with these screens, without the list manager's threads.
  void PlaceScreens(const std::vector<Screen *> &screens) {
    // The list receives plain pointers to the test's own screens, so these must stay alive as long
    // as commands run.
    testsupport::PlaceNormalScreens(*root_, screens);
  }

  // Takes the events out of the queue, so a second call shows only what was raised since the
  // first.
  std::vector<testsupport::QueuedEvent> Events() {
    return testsupport::TakeQueuedEvents(*root_->ProtocolManage);
  }

  // Uses EXPECT because a gtest ASSERT cannot leave a function that returns a value. The result
  // may therefore be null after a failure, and a caller that goes on to walk it should check it
  // first. The parsed document belongs to the caller and outlives the request.
  MIO_JSONPtr FullDetail() {
    Request req(kRead, 0x00);
    EXPECT_EQ(req.Run(), ACK_OK);
    MIO_JSONPtr doc = req.Reply();
    EXPECT_TRUE(doc) << req.Text();
    return doc;
  }
};

TEST_F(DeviceGroup, FullDetailHasItsSectionsInOrderWithoutEmptyEntries) {
  const auto input = static_cast<std::uint8_t>(INPUT_SLOT_FIRST);
  const auto output = static_cast<std::uint8_t>(OUTPUT_SLOT_FIRST);
  const slot_info_t in = Online(input, 0x7706);
  slot_info_t out = Online(output, 0x7746);
  // A card in any state but offline is listed.
  out.online = EN_CARD_LINK_ERROR;
  ASSERT_EQ(device().BUSL_SetSlotInfoToData(output, &out), ACK_OK);
  // An interface number carries the slot from bit 16 and the connector byte from bit 8: 65536 is
  // slot 1, 131072 slot 2, and 196864 = 3 * 65536 + 256 is slot 3 with connector byte 1. The
  // middle entry is all zero and must be missing from the document, while the third stays because
  // one side is set.
  ASSERT_EQ(Write(0x0C, R"({"interfaceRelation":{"enable":1,"relation":[
      {"type":1,"interfaceA":65536,"interfaceB":131072,"actualInterface":0},
      {"type":0,"interfaceA":0,"interfaceB":0,"actualInterface":0},
      {"type":0,"interfaceA":196864,"interfaceB":0,"actualInterface":0}]}})"),
            ACK_OK);

  MIO_JSONPtr doc = FullDetail();
  ASSERT_TRUE(doc);
  EXPECT_EQ(Keys(doc.get()),
            (std::vector<std::string>{"general", "swap", "genlock", "genlockSignal",
                                      "dynamicRangConversion", "powers", "subcards", "networks",
                                      "groupInfos", "interfaceMapping", "interfaceRelation",
                                      "noVSEnable", "presetApplyType"}));
  EXPECT_NE(MIO_JSON_GetObject2ItemStr(doc.get(), "general", "name"), nullptr);
  EXPECT_NE(MIO_JSON_GetObjectItem(MIO_JSON_GetObjectItem(doc.get(), "general"), "status"),
            nullptr);
  // These three sections are bare numbers, not objects like their neighbours.
  for (const char *number : {"swap", "noVSEnable", "presetApplyType"})
    EXPECT_TRUE(cJSON_IsNumber(MIO_JSON_GetObjectItem(doc.get(), number))) << number;
  EXPECT_EQ(MIO_JSON_GetArraySize(MIO_JSON_GetObjectItem(doc.get(), "powers")), 2);
  EXPECT_EQ(MIO_JSON_GetArraySize(MIO_JSON_GetObjectItem(doc.get(), "networks")), 1);
  // No group has been written, so the section is an empty array and not one item with empty
  // strings.
  EXPECT_EQ(Printed(MIO_JSON_GetObjectItem(doc.get(), "groupInfos")), "[]");

  const MIO_JSON *subcards = MIO_JSON_GetObjectItem(doc.get(), "subcards");
  ASSERT_EQ(MIO_JSON_GetArraySize(subcards), 2);
  // Expected order of the listed cards: the input slot, then the output slot.
  const slot_info_t *records[] = {&in, &out};
  for (int i = 0; i < 2; ++i) {
    const MIO_JSON *slot = MIO_JSON_GetArrayItem(subcards, i);
    EXPECT_EQ(MIO_JSON_GetObjectItemInt(slot, "slotId", -1), records[i]->slotId);
    // The expected number of connectors comes from the stored record, not from a constant, so the
    // check follows whatever layout the card model has.
    int kept = 0;
    for (const card_connectors_info_t &c : records[i]->connectors)
      kept += c.type != EN_INTERFACE_INVAILD;
    ASSERT_LT(kept, SLOT_CONNECTOR_NUM) << "the layout has empty entries to leave out";
    const MIO_JSON *connectors = MIO_JSON_GetObjectItem(slot, "connectors");
    ASSERT_EQ(MIO_JSON_GetArraySize(connectors), kept);
    // The default of 0 makes a missing "type" fail in the same way as an empty one.
    for (int c = 0; c < kept; ++c)
      EXPECT_NE(MIO_JSON_GetObjectItemInt(MIO_JSON_GetArrayItem(connectors, c), "type", 0), 0);
  }
  EXPECT_EQ(Printed(MIO_JSON_GetObjectItem(doc.get(), "interfaceRelation")),
            R"({"enable":1,"relation":[)"
            R"({"type":1,"interfaceA":65536,"interfaceB":131072,"actualInterface":0},)"
            R"({"type":0,"interfaceA":196864,"interfaceB":0,"actualInterface":0}]})");
  // Printed unformatted, the length taken from the text.
  Request again(kRead, 0x00);
  // Parsing the reply and printing it again must give the same bytes. Added whitespace, or a
  // length that runs past the text, would show as a difference.
  ASSERT_EQ(again.Run(), ACK_OK);
  EXPECT_EQ(again.Text(), Printed(again.Reply().get()));
}

// Finds the exact cap by padding one string. The declared length of 500000 is above the largest
// case, 409600, so the description itself does not limit the notes. The file must be written
// before the second Start, which brings the "notes" item into the device's data.
TEST_F(DeviceGroup, FullDetailOverItsCapIsAnsweredWithoutPayload) {
  // The node description may declare more than the program reads; it travels along.
  WriteFile("node/deviceGeneral.json", R"({
    "name": {"type": 2, "length": 31, "default": "Quelmar"},
    "status": {"type": 0, "min": 0, "max": 5, "default": 0},
    "notes": {"type": 2, "length": 500000, "default": ""}})");
  Start({});
  // Notes of `room` bytes bring the document to exactly the cap.
  Request bare(kRead, 0x00);
  // Measured with empty notes, so the key and its quotes are already counted. Each 'n' needs no
  // escaping and adds exactly one byte, which makes the remaining room a plain subtraction.
  ASSERT_EQ(bare.Run(), ACK_OK);
  const std::size_t room = PROTOCOL_REPLY_PAYLOAD_MAX - bare.r.AproDataLen;
  // The cap is inclusive: `room` bytes still fit and one more does not. The last case lies far
  // beyond the edge.
  const struct {
    std::size_t notes;
    bool answered;
  } cases[] = {{1000, true}, {room - 1, true}, {room, true}, {room + 1, false}, {409600, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.notes);
    ASSERT_TRUE(device().generalData->SetString("notes", std::string(c.notes, 'n').c_str()));
    testsupport::LogCapture log;
    Request req(kRead, 0x00);
    const int result = req.Run();
    if (c.answered) {
      EXPECT_EQ(result, ACK_OK);
      // The length grows by exactly the notes, so nothing was cut on the way.
      EXPECT_EQ(req.r.AproDataLen, bare.r.AproDataLen + c.notes);
    } else {
      EXPECT_EQ(result, ACK_MANAGE_RAM_ERROR);
      // A refused document leaves no partial text behind: the payload length is zero.
      EXPECT_EQ(req.r.AproDataLen, 0u);
      EXPECT_EQ(log.Count("FAULT: MIO_JSON_PrintPreallocated ERROR!!!"), 1);
    }
  }
}

TEST_F(DeviceGroup, RefusalsOfEveryCommand) {
  // One network more than the device takes. Both items ask for dhcp 1, so the stored value of 0
  // checked after the loop shows that no part of the write was applied.
  const std::string two_networks = R"({"networks":[{"dhcp":1},{"dhcp":1}]})";
  // The cases run from text that does not parse, through JSON of the wrong shape, to arrays with
  // too many items. Since many of them answer 19, the logged line is what tells which check
  // refused the request.
  const struct Case {
    std::uint8_t access, sel;
    std::string payload;
    int result;
    const char *log;
  } cases[] = {
      {kWrite, 0x01, "{", 19, "FAULT: POINT: MIO_JSON PJsonDevice is NULL"},
      {kWrite, 0x02, "[1", 19, "FAULT: POINT: MIO_JSON PJsonDevice is NULL"},
      {kWrite, 0x04, "", 19, "FAULT: POINT: MIO_JSON PJsonDevice is NULL"},
      {kWrite, 0x06, "x", 19, "FAULT: POINT: MIO_JSON PJsonDevice is NULL"},
      {kWrite, 0x07, "{\"swap\"", 19, "FAULT: POINT: MIO_JSON PJsonDevice is NULL"},
      {kWrite, 0x08, "{", 19, "FAULT: POINT: MIO_JSON PJsonDevice is NULL"},
      {kWrite, 0x09, "{", 19, "FAULT: POINT: MIO_JSON PJsonDevice is NULL"},
      {kWrite, 0x0E, "{", 19, "FAULT: POINT: MIO_JSON PJsonDevice is NULL"},
      {kWrite, 0x0A, "{", 19, "FAULT: POINT: MIO_JSON p_json_root is NULL"},
      {kWrite, 0x0C, "{", 19, "FAULT: POINT: MIO_JSON p_json_root is NULL"},
      {kWrite, 0x0D, "{", 19, "FAULT: POINT: MIO_JSON p_json_root is NULL"},
      {kWrite, 0x01, R"({"name":"x"})", 19, "FAULT: POINT: DAT_DataClass is NULL"},
      {kWrite, 0x04, R"({"type":1})", 19, "FAULT: POINT: MIO_JSON PJsonGenlockData is NULL"},
      {kWrite, 0x06, R"({"networks":{}})", 19, "FAULT: POINT: MIO_JSON PJsonNetArray is NULL"},
      {kWrite, 0x06, R"({"networks":[7]})", 19, "FAULT: POINT: MIO_JSON PJsonNet is NULL"},
      {kWrite, 0x06, two_networks, 18, "FAULT: NetNum(2) > DEVICE_NETWORKS_NUM"},
      {kWrite, 0x0A, R"({"groupInfos":{}})", 19, "FAULT: POINT: MIO_JSON p_json_rootarray is NULL"},
      {kWrite, 0x0A, R"({"groupInfos":[null]})", 19,
       "FAULT: POINT: MIO_JSON p_json_groupinfos is NULL"},
      {kWrite, 0x0A, R"({"groupInfos":[{},{}]})", 18,
       "FAULT: n_group_num(2) > DEVICE_GROUPINFOS_NUM"},
      {kWrite, 0x0C, R"({"relation":[]})", 19, "FAULT: POINT: MIO_JSON p_json_rootarray is NULL"},
      {kWrite, 0x02, R"({"subcard":[]})", 19, "FAULT: POINT: MIO_JSON pJsonSlotArray is NULL"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.sel) + " " + c.payload);
    testsupport::LogCapture log;
    // Request and log capture are new for each case, so a count of 1 belongs to this payload
    // alone.
    Request req(c.access, c.sel, c.payload);
    EXPECT_EQ(req.Run(), c.result);
    EXPECT_EQ(log.Count(c.log), 1);
  }
  // Looked at before the device manager is dropped below, as device() needs it.
  EXPECT_EQ(device().networksData->GetInt("dhcp", -1), 0);
  EXPECT_TRUE(Events().empty()) << "a refused group-infos write raises no event";

  // Without the device manager every command but the test-pattern read answers 19.
  root_->DeviceManage.reset();
  // Selector 0x08 is left out because its write logs a different line and its read still works.
  // Both are checked after the loop.
  const std::pair<std::uint8_t, std::uint8_t> commands[] = {
      {kRead, 0x00},      {kWrite, 0x01}, {kWrite, 0x02},     {kEventRead, 0x02},
      {kEventRead, 0x03}, {kWrite, 0x04}, {kEventRead, 0x05}, {kWrite, 0x06},
      {kWrite, 0x07},     {kWrite, 0x09}, {kRead, 0x0A},      {kWrite, 0x0A},
      {kEventRead, 0x0A}, {kWrite, 0x0C}, {kEventRead, 0x0C}, {kWrite, 0x0D},
      {kWrite, 0x0E}};
  for (const auto &[access, sel] : commands) {
    SCOPED_TRACE(std::to_string(access) + " " + std::to_string(sel));
    testsupport::LogCapture log;
    // The payload is valid JSON, so the missing manager, not a parse failure, is what the answer
    // reports.
    Request req(access, sel, "{}");
    EXPECT_EQ(req.Run(), ACK_MANAGE_RAM_ERROR);
    EXPECT_EQ(req.r.AproDataLen, 0u);
    EXPECT_EQ(log.Count("FAULT: POINT: BUSL_DeviceManage is NULL"), 1);
  }
  testsupport::LogCapture log;
  EXPECT_EQ(Write(0x08, "{}"), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(log.Count("FAULT: POINT: BUSL_DeviceManageFuncManage is NULL"), 1);
  // The test-pattern read takes its values from the auxiliary manager, which is still there.
  EXPECT_EQ(Request(kRead, 0x08).Run(), ACK_OK);
}

// However often or in whichever spelling a client names "status", the device keeps its own.
TEST_F(DeviceGroup, GeneralWriteLeavesTheDeviceStatus) {
  // Stores a known status first, so that a 3 or 4 taken from a client would be visible.
  ASSERT_EQ(device().busl_set_device_general_save(EN_DEVICE_NOMAL, EN_PARAM_SAVE), ACK_OK);
  // The second and third texts name the status twice, the third with a different capital. Dropping
  // only the first match, or only the exact spelling, would let the other one through. The name is
  // checked as well, to show that the rest of the write was applied and not refused.
  for (const char *general :
       {R"({"name":"Hall B","status":4})", R"({"status":3,"name":"Hall B","status":4})",
        R"({"Status":3,"name":"Hall B","status":4})"}) {
    SCOPED_TRACE(general);
    EXPECT_EQ(Write(0x01, std::string(R"({"general":)") + general + "}"), ACK_OK);
    MIO_JSONPtr doc = FullDetail();
    EXPECT_STREQ(MIO_JSON_GetObject2ItemStr(doc.get(), "general", "name"), "Hall B");
    EXPECT_EQ(MIO_JSON_GetObject2ItemInt(doc.get(), "general", "status", -1), EN_DEVICE_NOMAL);
  }
}

// The item count is the array's whole length; a refused write saves nothing.
TEST_F(DeviceGroup, WorkModeItemLimits) {
  // The two cases from 256 up guard against counting in a byte: 256 would become 0 and 256 +
  // SLOT_NUM would become SLOT_NUM, and both would pass the limit.
  const struct {
    int items;
    int result;
  } cases[] = {{SLOT_NUM, ACK_OK}, {SLOT_NUM + 1, 18}, {256, 18}, {256 + SLOT_NUM, 18}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.items);
    testsupport::LogCapture log;
    const int result = Write(0x02, SlotItems(c.items));
    // For the accepted length only the limit and the save are checked. The returned code is left
    // alone, since it reports the first item that failed on its own account.
    if (c.result == ACK_OK) {
      EXPECT_EQ(log.Count("> SLOT_NUM"), 0);
      EXPECT_EQ(log.Count(kLayerSave), 1);
    } else {
      EXPECT_EQ(result, c.result);
      // The log must show the full count, for example 256 and not 0.
      EXPECT_EQ(log.Count("FAULT: slotNum(" + std::to_string(c.items) + ") > SLOT_NUM"), 1);
      EXPECT_EQ(log.Count(kLayerSave), 0);
    }
  }
}

// A copy connector names its source with the connector byte one above the screen
// output's; naming an output a normal screen uses refuses the whole write.
TEST_F(DeviceGroup, WorkModeRefusesACopyOfAnOutputInUse) {
  const int S = OUTPUT_SLOT_FIRST, K = 1;
  // The screen that matters is second in the list, so the check has to look past the first one.
  Screen other(S + 1, 0), used(S, K);
  PlaceScreens({&other, &used});
  // Builds an item with two connectors. The first is always a plain one with copyId 0, and the
  // second carries the mode and source under test, so stopping at the first connector would miss
  // the copy.
  auto item = [](int slot, int mode, std::uint32_t copy) {
    return R"({"slotId":)" + std::to_string(slot) +
           R"(,"connectors":[{"id":0,"type":5,"copyId":0,)"
           R"("workMode":0},{"id":1,"type":5,"workMode":)" +
           std::to_string(mode) + R"(,"copyId":)" + std::to_string(copy) + "}]}";
  };
  // The source as a copy names it: slot S from bit 16 and K + 1 from bit 8. With K = 1 the
  // connector byte is 2; for a slot 10 the number would be 655360 + 512 = 655872.
  const std::uint32_t named = static_cast<std::uint32_t>(S) << 16 | (K + 1) << 8;
  // Only the first case is a conflict. It sits in the second item behind a harmless one, so all
  // items must be checked before any is applied. Subtracting 256 gives connector byte 1, which
  // does not match the used output; mode 0 is not a copy, so its source does not count; the last
  // case gives slot S + 1 with connector byte 3, while the screen there uses connector 0.
  const struct {
    const char *name;
    std::string items;
    bool refused;
  } cases[] = {
      {"copy of the used output, second item", item(S + 2, 0, 0) + "," + item(S + 3, 1, named),
       true},
      {"connector byte of the output itself", item(S + 3, 1, named - (1 << 8)), false},
      {"the same source as main", item(S + 3, 0, named), false},
      {"another slot", item(S + 3, 1, named + (1 << 16) + (1 << 8)), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::LogCapture log;
    const int result = Write(0x02, R"({"subcards":[)" + c.items + "]}");
    EXPECT_EQ(log.Count("FAULT: copy interface used."), c.refused ? 1 : 0);
    EXPECT_EQ(log.Count(kLayerSave), c.refused ? 0 : 1) << "nothing applied when refused";
    if (c.refused) {
      EXPECT_EQ(result, ACK_MANAGE_PARAM_INVALID);
    }
  }
  // Where a screen has an output, an item must have its connectors.
  testsupport::LogCapture log;
  // The screens are still placed here, which is why the item's connectors are needed for the
  // comparison.
  EXPECT_EQ(Write(0x02, R"({"subcards":[{"slotId":1}]})"), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(log.Count("FAULT: POINT: MIO_JSON pJsonConnectors is NULL"), 1);
}

TEST_F(DeviceGroup, EmptyWorkModeWriteSavesTheLayersAndReappliesAnEnabledTestPattern) {
  // The flag doubles as the expected count: 0 means the pattern line is never logged, 1 means
  // once.
  for (int enable : {0, 1}) {
    SCOPED_TRACE(enable);
    root_->AuxiliaryManage->set_interface_test_pattern_stru.test_pattern_stru.enable =
        static_cast<std::uint8_t>(enable);
    testsupport::LogCapture log;
    EXPECT_EQ(Write(0x02, R"({"subcards":[]})"), ACK_OK);
    EXPECT_EQ(log.Count(kLayerSave), 1);
    EXPECT_EQ(log.Count(kPatternAgain), enable);
  }
  // A missing item ends the write at once.
  testsupport::LogCapture log;
  // The 5 is a number where an item object belongs. The write stops there and does not reach the
  // layer save that the empty array did.
  EXPECT_EQ(Write(0x02, R"({"subcards":[5]})"), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(log.Count(kLayerSave), 0);
}

// Every item is applied, first to last; the answer is the first item's failure, which a
// later item's success does not hide.
TEST_F(DeviceGroup, WorkModeAppliesEveryItemInOrderAndAnswersTheFirstFailure) {
  const auto slot = static_cast<std::uint8_t>(OUTPUT_SLOT_FIRST);
  Start({{slot, 0x7746}});  // the card answers its slot-function write
  // The record supplies the connector types and capacity modes that the layouts below send back
  // unchanged.
  const slot_info_t before = Online(slot, 0x7746);
  // Repeats the card's video connectors as they are, with only connector 3's work mode chosen by
  // the caller. The mode read back afterwards then depends on that single difference.
  auto layout = [&](int mode) {
    std::string connectors;
    for (int c = 0; c < SLOT_VIDEO_CONNECTOR_NUM; ++c) {
      const card_connectors_info_t &k = before.connectors[c];
      connectors += (c ? "," : "") + std::string(R"({"id":)") + std::to_string(c) + R"(,"type":)" +
                    std::to_string(k.type) + R"(,"copyId":0,"workMode":)" +
                    std::to_string(c == 3 ? mode : 0) + R"(,"capacityMode":)" +
                    std::to_string(k.capacityMode) + "}";
    }
    return R"({"slotId":)" + std::to_string(slot) + R"(,"connectors":[)" + connectors + "]}";
  };
  // SLOT_NUM is the first id past the last slot, so this item is refused by its slot alone.
  const std::string refused = R"({"slotId":)" + std::to_string(SLOT_NUM) + R"(,"connectors":[]})";
  // The cases build on each other and their order matters. The first leaves connector 3 at MAIN,
  // so NO_OUT after the second shows that the item behind the refused one was applied. The third
  // goes back to MAIN, which shows that an item applied before the missing one is not undone.
  const struct {
    const char *name;
    std::string items;
    int result;
    int mode;  // connector 3's work mode afterwards
  } cases[] = {
      {"two items, the last wins", layout(EN_INTERFACE_NO_OUT) + "," + layout(EN_INTERFACE_MAIN),
       ACK_OK, EN_INTERFACE_MAIN},
      {"a refused item before a good one", refused + "," + layout(EN_INTERFACE_NO_OUT),
       ACK_MANAGE_PARAM_INVALID, EN_INTERFACE_NO_OUT},
      {"a missing item after a good one", layout(EN_INTERFACE_MAIN) + ",5", ACK_MANAGE_RAM_ERROR,
       EN_INTERFACE_MAIN},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Write(0x02, R"({"subcards":[)" + c.items + "]}"), c.result);
    slot_info_t after{};
    ASSERT_EQ(device().BUSL_GetSlotInfoFromData(slot, &after), ACK_OK);
    const int mode = after.connectors[3].workMode;  // a packed field, read by value
    EXPECT_EQ(mode, c.mode);
  }
}

// A slot id names a slot of the chassis or nothing: one 256 above a slot, below 0 or not
// a number is refused and that slot keeps its layout.
TEST_F(DeviceGroup, WorkModeSlotIdsOutsideTheChassisChangeNoSlot) {
  const auto slot = static_cast<std::uint8_t>(OUTPUT_SLOT_FIRST);
  Start({{slot, 0x7746}});
  Online(slot, 0x7746);
  // Asks connector 3 for work mode 2. A write that landed on the slot would show there in place of
  // EN_INTERFACE_MAIN.
  const std::string connectors = R"(,"connectors":[{"id":3,"type":2,"workMode":2}]})";
  // Both numbers reduce to the real slot when cut to a byte: for a slot 10 they are 266 and -246.
  // The third id is the right number, but written as a string.
  for (const std::string &id : {std::to_string(slot + 256), std::to_string(slot - 256),
                                "\"" + std::to_string(slot) + "\""}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Write(0x02, R"({"subcards":[{"slotId":)" + id + connectors + "]}"),
              ACK_MANAGE_PARAM_INVALID);
    slot_info_t after{};
    ASSERT_EQ(device().BUSL_GetSlotInfoFromData(slot, &after), ACK_OK);
    const int mode = after.connectors[3].workMode;  // a packed field, read by value
    EXPECT_EQ(mode, EN_INTERFACE_MAIN);
  }
}

TEST_F(DeviceGroup, TestPatternWriteTakesDefaultsForWhatItLeavesOut) {
  ASSERT_EQ(Write(0x08, R"({"testPattern":{"enable":1}})"), ACK_OK);
  Request req(kRead, 0x08);
  EXPECT_EQ(req.Run(), ACK_OK);
  // Only "enable" was sent, so the other pattern values are the write's defaults. Comparing the
  // whole text also fixes the key order and shows "general" in the answer although the write did
  // not name it.
  EXPECT_EQ(req.Text(), R"({"general":{"type":0},"testPattern":)"
                        R"({"enable":1,"type":768,"bright":3,"grid":5,"speed":4}})");
}

TEST_F(DeviceGroup, EmptyNetworksWriteChangesNothing) {
  // The stored networks are printed before and after, so a change in any value or key would be
  // noticed.
  const std::string before = Printed(MIO_JSONPtr(device().networksData->DataToJson()).get());
  EXPECT_EQ(Write(0x06, R"({"networks":[]})"), ACK_OK);
  EXPECT_EQ(Printed(MIO_JSONPtr(device().networksData->DataToJson()).get()), before);
  EXPECT_EQ(device().set_ip_state.load(), 0) << "no network change started";
}

TEST_F(DeviceGroup, GroupInfosWriteRaisesItsEventAndIsReadBack) {
  root_->DeviceID = SLAVE;
  // The second write must clear the group that the first one stored, so the order of the cases
  // counts.
  const struct {
    const char *payload;
    const char *read;
  } cases[] = {
      {R"({"groupInfos":[{"groupName":"North","groupId":"g7"}]})",
       R"({"groupInfos":[{"groupName":"North","groupId":"g7"}]})"},
      {R"({"groupInfos":[]})", R"({"groupInfos":[]})"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(Write(0x0A, c.payload), ACK_OK);
    // Exactly one event per write. Its code 0x110A is group 0x11 with selector 0x0A, the same read
    // that follows below.
    EXPECT_EQ(Events(), (std::vector<testsupport::QueuedEvent>{
                            {EVENT_REPORT_GROUPINFOS_CHANGED, 0x110A, 1u << 24, 0x18}}));
    for (std::uint8_t access : {kRead, kEventRead}) {
      Request read(access, 0x0A);
      EXPECT_EQ(read.Run(), ACK_OK);
      EXPECT_EQ(read.Text(), c.read);
    }
  }
  // Filled with "x" beforehand, so a GetString that left the buffers untouched could not pass for
  // an empty value.
  char name[40] = "x", id[40] = "x";
  device().groupInfosData[0]->GetString("groupName", name, sizeof name);
  device().groupInfosData[0]->GetString("groupId", id, sizeof id);
  EXPECT_STREQ(name, "");
  EXPECT_STREQ(id, "");
}

TEST_F(DeviceGroup, RelationEventReportsThePairAsItWorks) {
  // The two interfaces differ in slot and in connector byte: a has byte 0 and b has byte 1. Mixing
  // up the sides or losing the connector would change the answer.
  const std::uint32_t a = static_cast<std::uint32_t>(INPUT_SLOT_FIRST) << 16,
                      b = static_cast<std::uint32_t>(INPUT_SLOT_FIRST + 1) << 16 | 1 << 8;
  ASSERT_EQ(Write(0x0C, R"({"interfaceRelation":{"enable":1,"relation":[{"type":1,"interfaceA":)" +
                            std::to_string(a) + R"(,"interfaceB":)" + std::to_string(b) +
                            R"(,"actualInterface":)" + std::to_string(b) + "}]}}"),
            ACK_OK);
  // The relation is stored as a, b with b at work. Asked about b, the event puts b first as
  // interfaceA, moves a to interfaceB and turns type 1 into 0. The second argument has connector
  // byte 2 in a's slot and belongs to no relation, which gives an empty object with ACK_OK, not an
  // error.
  const struct {
    std::uint32_t arg;
    std::string answer;
  } cases[] = {
      {b, R"({"interfaceRelation":{"enable":1,"relation":[{"type":0,"interfaceA":)" +
              std::to_string(b) + R"(,"interfaceB":)" + std::to_string(a) +
              R"(,"actualInterface":)" + std::to_string(b) + "}]}}"},
      {a + (2 << 8), R"({"interfaceRelation":{}})"},
  };
  for (const auto &c : cases) {
    Request req(kEventRead, 0x0C, "", c.arg);
    EXPECT_EQ(req.Run(), ACK_OK);
    EXPECT_EQ(req.Text(), c.answer);
  }
}

TEST_F(DeviceGroup, TestPatternReadWidthsWithoutGridType) {
  auto &record = root_->AuxiliaryManage->set_interface_test_pattern_stru;
  EXPECT_EQ(Request(kRead, 0x08).Run(), ACK_OK);
  // The values have their top bits set to show that they are printed unsigned: 0xAB must read 171
  // and not -85, and 0x8001 must read 32769 and not -32767.
  record.general_stru.type = 0xAB;
  // The fifth value, 9, is the one the answer leaves out, and 0x7FFF after it is the speed. If the
  // 9 turned up as the speed, the fields would have been read one place off.
  record.test_pattern_stru = {1, 0xFFFF, 0x1234, 0x8001, 9, 0x7FFF};
  Request req(kRead, 0x08);
  EXPECT_EQ(req.Run(), ACK_OK);
  EXPECT_EQ(req.Text(), R"({"general":{"type":171},"testPattern":)"
                        R"({"enable":1,"type":65535,"bright":4660,"grid":32769,"speed":32767}})");
}

// The stored "extSignalIn" follows the measured reference only while it is stable.
TEST_F(DeviceGroup, ExtSignalInFollowsAStableReferenceOnly) {
  device().ext_genlock_freq = 5994;
  // Starts from 1, which is neither 0 nor 5994, so both rounds have to overwrite the stored value
  // to pass.
  const genlockSignal_info_t stored{1, EN_GENLOCK_SIGNAL_SYNCED};
  ASSERT_EQ(device().BUSL_SetGenlockSignalInfoToData(&stored), ACK_OK);
  for (int stable : {0, 1}) {
    SCOPED_TRACE(stable);
    device().BackBoardData->AuxGenlock.store({static_cast<std::uint8_t>(stable), 0, 2085418});
    const int expected = stable ? 5994 : 0;
    Request event(kEventRead, 0x05);
    EXPECT_EQ(event.Run(), ACK_OK);
    EXPECT_EQ(event.Text(), R"({"genlockSignal":{"extSignalIn":)" + std::to_string(expected) +
                                R"(,"status":2}})");
    EXPECT_EQ(device().genlockSignalData->GetInt("extSignalIn", -1), expected) << "stored";
    // Changed between the event read and the full document. Reading 6000 shows that the document
    // takes the frequency afresh and does not repeat the 5994 just stored; while the reference is
    // unstable it stays 0.
    device().ext_genlock_freq = 6000;
    MIO_JSONPtr doc = FullDetail();
    EXPECT_EQ(MIO_JSON_GetObject2ItemInt(doc.get(), "genlockSignal", "extSignalIn", -1),
              stable ? 6000 : 0);
    // Put back for the next round, whose event read expects 5994.
    device().ext_genlock_freq = 5994;
  }
}

TEST_F(DeviceGroup, PowerEventReadsBothSuppliesAfterRefreshingThem) {
  Request req(kEventRead, 0x03);
  EXPECT_EQ(req.Run(), ACK_OK);
  MIO_JSONPtr reply = req.Reply();
  const MIO_JSON *powers = MIO_JSON_GetObjectItem(reply.get(), "powers");
  ASSERT_EQ(MIO_JSON_GetArraySize(powers), 2) << req.Text();
  // The position in the array must match the powerId; the default of -1 makes a missing id fail.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(MIO_JSON_GetObjectItemInt(MIO_JSON_GetArrayItem(powers, i), "powerId", -1), i);
}

// The slot comes from the event's argument, which any client may send.
TEST_F(DeviceGroup, SlotEventReadsOnlySlotsOfTheChassis) {
  const auto slot = static_cast<std::uint8_t>(OUTPUT_SLOT_FIRST);
  slot_info_t record = Online(slot, 0x7746);
  // Stored as offline on purpose: the event still has to report the card with its model and
  // connectors.
  record.online = EN_CARD_OFFLINE;
  ASSERT_EQ(device().BUSL_SetSlotInfoToData(slot, &record), ACK_OK);
  Request offline(kEventRead, 0x02, "", static_cast<std::uint32_t>(slot) << 16);
  EXPECT_EQ(offline.Run(), ACK_OK);
  MIO_JSONPtr reply = offline.Reply();
  const MIO_JSON *card = MIO_JSON_GetArrayItem(MIO_JSON_GetObjectItem(reply.get(), "subcards"), 0);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(card, "modelId", -1), 0x7746) << "its stored state";
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(card, "online", -1), EN_CARD_OFFLINE);
  const MIO_JSON *connectors = MIO_JSON_GetObjectItem(card, "connectors");
  // Must hold before the loop, which reads connectors->child; with an empty list the loop would
  // also check nothing.
  ASSERT_GT(MIO_JSON_GetArraySize(connectors), 0);
  for (const MIO_JSON *c = connectors->child; c != nullptr; c = c->next)
    EXPECT_NE(MIO_JSON_GetObjectItemInt(c, "type", 0), 0);

  // SLOT_NUM is the first number past the chassis and 255 the largest a slot byte can hold. Both
  // travel from bit 16 of the argument, like the valid slot above.
  for (std::uint32_t beyond : {SLOT_NUM, 255}) {
    SCOPED_TRACE(beyond);
    testsupport::LogCapture log;
    Request req(kEventRead, 0x02, "", beyond << 16);
    EXPECT_EQ(req.Run(), ACK_MANAGE_PARAM_INVALID);
    EXPECT_EQ(req.r.AproDataLen, 0u);
  }
}

}  // namespace
