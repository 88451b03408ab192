// Command group 0x12 through the registry against the in-process chassis: the full-detail
// array (its slot range, members and mirrors), the write loop (count, ids, early stop and
// the one global update), each write's follow-ups, the refusals of every write, and the
// event reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BUSL_AuxiliaryFuncManage.h"
#include "BUSL_CardAddress.h"
#include "BUSL_FileManage.h"
#include "BUSL_ScreenListManage.h"
#include "BUSL_ScreenManage.h"
#include "DAT_ProtocolHelper.h"
#include "DAT_ProtocolInterface.h"
#include "DAT_ProtocolQuor4th.h"
#include "InterfaceOnChassis.h"
#include "MIO_JSON.h"
#include "ProtocolFrames.h"
#include "TestSupport.h"
#include "busl_ddr_manage.h"

namespace {

using testsupport::AppFrame;
using testsupport::Json;
using testsupport::Print;
using testsupport::Render;
using testsupport::Stored;
using D = BUSL_InterfaceData;

// Access codes of a request: kRead fetches the full-detail array, kWrite goes through Submit, and
// kEventRead asks for one class of one interface.
constexpr std::uint8_t kRead = 1, kWrite = 2, kEventRead = 5;
// The five slots get one card model each in SetUp. Their numbers rise in the order listed here,
// and the full-detail test relies on that for the order of its expected objects.
constexpr std::uint8_t kIn = INPUT_SLOT_FIRST;           // 0x7701
constexpr std::uint8_t kIn06 = INPUT_SLOT_FIRST + 1;     // 0x7706
constexpr std::uint8_t kOut = OUTPUT_SLOT_FIRST;         // 0x7746
constexpr std::uint8_t kDpHdmi = OUTPUT_SLOT_FIRST + 1;  // 0x774C
constexpr std::uint8_t kTriple = OUTPUT_SLOT_FIRST + 2;  // 0x7747

// A request of the group, its argument in the four argument bytes.
struct Request : testsupport::GroupRequest {
  // A write carries its target in the JSON payload and leaves the argument at 0. A read does the
  // reverse, with an empty payload and its slots packed in the argument.
  Request(std::uint8_t access, std::uint8_t sel, const std::string &payload = "",
          std::uint32_t arg = 0)
      : GroupRequest(0x12, access, sel, payload, arg) {}
};

// Only the answer code comes back. A test that needs the reply text builds a Request itself, as
// the event-read test does.
int Submit(std::uint8_t sel, const std::string &payload) {
  return Request(kWrite, sel, payload).Run();
}

// One write item: the interface's keys (a negative value leaves the key out) and the
// setting.
std::string Item(int slot, int connector, int split, const std::string &key,
                 const std::string &value) {
  // The value is pasted in raw, so a string value has to bring its own quotes. Item(9, 2, -1,
  // "crop", "{}") gives {"slotId":9,"connectorId":2,"crop":{}}.
  std::string out = "{";
  // Each id ends in a comma of its own, which stays valid JSON because the setting follows
  // whichever ids were left out.
  const auto id = [&](const char *name, int v) {
    if (v >= 0) out += "\"" + std::string(name) + "\":" + std::to_string(v) + ",";
  };
  id("slotId", slot);
  id("connectorId", connector);
  id("splitId", split);
  return out + "\"" + key + "\":" + value + "}";
}
std::string Items(const std::vector<std::string> &items) {
  std::string out = "[";
  // The comma goes in front of each item but the first, so an empty list gives "[]" and one item
  // gives no stray comma.
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "]";
}
// The name is not escaped, so it must hold no quote and no backslash.
std::string Named(const std::string &name) { return R"({"name":")" + name + "\"}"; }

// Keys come back in document order, which lets a test pin the order of the members and not just
// their presence. A null object gives an empty list, so a failed lookup shows up as a mismatch
// instead of a crash.
std::vector<std::string> Keys(const MIO_JSON *object) {
  std::vector<std::string> keys;
  for (const MIO_JSON *c = object != nullptr ? object->child : nullptr; c != nullptr; c = c->next)
    keys.emplace_back(c->string);
  return keys;
}

class InterfaceGroup : public testsupport::InterfaceOnChassis {
 protected:
  // The base set-up runs first because the lines after it already use root_. The cards are placed
  // once the file and auxiliary managers exist.
  void SetUp() override {
    InterfaceOnChassis::SetUp();
    root_->BoxManage_LoadFinshFlag = 1;
    root_->FileManage = BUSL_CreatefileManageStruct();
    root_->FileManage->Init("./data/file/");
    root_->AuxiliaryManage = BUSL_CreateAuxiliaryFuncManageStruct();
    root_->AuxiliaryManage->Init();
    Place({{kIn, 0x7701}, {kIn06, 0x7706}, {kOut, 0x7746}, {kDpHdmi, 0x774C}, {kTriple, 0x7747}});
    Events();
  }
  // The managers go before the base tears down what root_ belongs to. The screen list and ddr
  // manager exist only after MvrScreen; in the other tests resetting the empty pointers does
  // nothing.
  void TearDown() override {
    root_->ScreenListManage.reset();
    root_->ddr_manage.reset();
    root_->AuxiliaryManage.reset();
    root_->FileManage.reset();
    InterfaceOnChassis::TearDown();
  }

  // Runs a full-detail read over the slots from first to last, both included. The first slot sits
  // in bits 16 to 23 of the argument and the last in bits 8 to 15, so FullDetail(5, 2) sends
  // 0x00050200 and FullDetail(0, 255) sends 0x0000FF00.
  MIO_JSONPtr FullDetail(int first, int last, int *answer = nullptr) {
    Request req(kRead, 0x00, "", static_cast<std::uint32_t>(first << 16 | last << 8));
    const int ack = req.Run();
    if (answer != nullptr) *answer = ack;
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void. After a failure the caller still gets whatever was parsed.
    EXPECT_EQ(ack, ACK_OK);
    MIO_JSONPtr doc = Json(req.Text());
    EXPECT_TRUE(cJSON_IsArray(doc.get())) << req.Text();
    return doc;
  }
  // The (slot, connector) of every object of a full-detail array.
  static std::vector<std::pair<int, int>> Ids(const MIO_JSON *array) {
    // A missing id reads as -1, which no expected pair holds, so an object without its
    // "interfaceId" fails the comparison. The split is not looked at.
    std::vector<std::pair<int, int>> out;
    for (const MIO_JSON *o = array != nullptr ? array->child : nullptr; o != nullptr; o = o->next) {
      const MIO_JSON *id = MIO_JSON_GetObjectItem(o, "interfaceId");
      out.emplace_back(MIO_JSON_GetObjectItemInt(id, "slotId", -1),
                       MIO_JSON_GetObjectItemInt(id, "connectorId", -1));
    }
    return out;
  }
  std::string Name(std::uint8_t slot, std::uint8_t k) {
    // The buffer starts zeroed, so the result is a terminated string even if the read writes
    // nothing. A name of 64 characters or more does not fit.
    char out[64] = {};
    data(slot, k).generalData->GetString("name", out, sizeof out);
    return out;
  }
  // The global updates the chassis has seen.
  std::size_t Updates() {
    // Sync comes before the count, so that the requests of the write just made are in it. The
    // number is a running total: tests take it before a write and compare with that value plus
    // one.
    chassis_->Sync();
    return chassis_->Requests("update").size();
  }
  // The multiviewer screen list with one screen whose first scene shows these inputs.
  void MvrScreen(const std::vector<std::uint32_t> &sources) {
    // Every source becomes one layer of screen 7, in list order. Tests that do not need a
    // multiviewer leave this out and run without a screen list.
    root_->ddr_manage.reset(busl_creat_ddrmanage_struct());
    root_->ddr_manage->Init();
    root_->ScreenListManage = BUSL_CreateScreenListManageStruct();
    BUSL_ScreenListManage &m = *root_->ScreenListManage;
    // The list object is only created here, so its lock and its list head are set up by hand
    // before a screen is appended.
    MIO_pthread_lock_init(EN_LOCK_RW, &m.rwlock_MVR, nullptr, m.rwlock_MVR_name);
    m.p_MVR_ScreenHead = ZListClassCreateSimple();
    BUSL_ScreenManage *screen = BUSL_CreateScreenManageStruct();
    ASSERT_EQ(screen->Init("./data/ScreenList/", 7, MvrScreenType), ACK_OK);
    // The node carries _DisposeScreen as its disposer; nothing in the fixture deletes the screen
    // directly.
    m.p_MVR_ScreenHead->AppendNode(ZNodeClassCreateSimple(screen, _DisposeScreen));
    for (std::size_t n = 0; n < sources.size(); ++n) {
      BUSL_LayerManage *layer = BUSL_CreateLayerManageStruct();
      ASSERT_NE(layer, nullptr);
      layer->layer_info.layer_Identi.screenID = 7;
      // Layer ids start at 1, so sources[1] becomes layer 2. The recompute test looks for that
      // number in the log.
      layer->layer_info.layer_Identi.layerId = static_cast<std::uint8_t>(n + 1);
      layer->layer_info.layer_Identi.layerType = en_MvrLayer;
      layer->layer_info.layer_source.type = SOURCE_INPUT;
      layer->layer_info.layer_source.id = sources[n];
      // The layers go into the play scene at index 0 only; other scenes stay as Init left them.
      screen->ScenePlayManage[0]->AddLayerNode(layer);
    }
  }
};

// The packed id of an interface: slot in bits 16 to 23, connector in bits 8 to 15 and split in the
// low byte, here 0. Source(9, 2) is 0x00090200, and OR-ing 1 into it names split 1.
std::uint32_t Source(int slot, int connector) {
  return static_cast<std::uint32_t>(slot) << 16 | static_cast<std::uint32_t>(connector) << 8;
}

// ---------------------------------------------------------------------------------------
// Full detail

TEST_F(InterfaceGroup, FullDetailTakesTheLiveInterfacesOfItsSlotRange) {
  // Equal bounds select one slot, which shows that the range includes both of its ends.
  EXPECT_EQ(Ids(FullDetail(kIn, kIn).get()),
            (std::vector<std::pair<int, int>>{{kIn, 0}, {kIn, 1}, {kIn, 2}, {kIn, 3}}));
  // A range whose first slot lies after its last is no error: the answer is still ACK_OK, checked
  // inside FullDetail, with an empty array.
  EXPECT_EQ(Print(FullDetail(5, 2).get()), "[]");
  // Deleting connector 2 leaves a hole in the middle of a card. The list below must skip it and
  // still go on to connector 3, so a loop that stopped at the first dead interface would fail.
  ASSERT_EQ(im().BUSL_DeleteInterface(kIn06, 2, 0, 0, 0), ACK_OK);
  // The mirrors of 0x774C (its DisplayPort pair) and 0x7747 (its connectors without a
  // port) are left out.
  EXPECT_EQ(Ids(FullDetail(kIn06, kTriple).get()),
            (std::vector<std::pair<int, int>>{{kIn06, 0},
                                              {kIn06, 1},
                                              {kIn06, 3},
                                              {kOut, 0},
                                              {kOut, 1},
                                              {kOut, 2},
                                              {kOut, 3},
                                              {kDpHdmi, 2},
                                              {kDpHdmi, 3},
                                              {kTriple, 1},
                                              {kTriple, 3}}));
}

TEST_F(InterfaceGroup, FullDetailGivesEveryClassInItsOrder) {
  // The format mapping is set to a known number first, because it is checked below against the
  // literal 2 and not against a rendering.
  ASSERT_TRUE(data(kOut, 2).format_mapping->SetInt("formatMapping", 2));
  MIO_JSONPtr doc = FullDetail(kOut, kOut);
  // The four connectors of this card come in order, so index 2 is connector 2, the interface whose
  // data is compared below.
  const MIO_JSON *object = MIO_JSON_GetArrayItem(doc.get(), 2);
  ASSERT_NE(object, nullptr);
  // The key order is part of what is checked: moving a member in the reply fails here even if its
  // content stays the same.
  EXPECT_EQ(Keys(object), (std::vector<std::string>{
                              "interfaceId", "general", "colorDepths", "colorSpaces", "colorRanges",
                              "formatMapping", "HDCP", "HDR", "testPattern", "presetTiming",
                              "actualTiming", "imageQuality", "crop", "cutoutGeneral"}));
  const D &d = data(kOut, 2);
  // The format mapping is left out of this table because the reply carries it as a bare number,
  // while the others are objects equal to the rendering of their class.
  const struct {
    const char *key;
    const DAT_DataClass *data;
  } classes[] = {{"interfaceId", d.idData},
                 {"general", d.generalData},
                 {"colorDepths", d.color_depth_data},
                 {"colorSpaces", d.color_space_data},
                 {"colorRanges", d.color_range_data},
                 {"HDCP", d.HDCPData},
                 {"HDR", d.hdr_data},
                 {"testPattern", d.testPatternData},
                 {"presetTiming", d.presetTimingData},
                 {"actualTiming", d.actualTimingData},
                 {"imageQuality", d.imageQualityData},
                 {"crop", d.cropData},
                 {"cutoutGeneral", d.cutoutGeneralData}};
  // The reply's member is printed back to text and compared with the rendering of the live class,
  // so a missing, stale or extra key shows up along with the class it belongs to.
  for (const auto &c : classes)
    EXPECT_EQ(Print(MIO_JSON_GetObjectItem(object, c.key)), Render(c.data)) << c.key;
  EXPECT_EQ(Print(MIO_JSON_GetObjectItem(object, "formatMapping")), "2");
  // The whole chassis comes as one array of the same objects.
  EXPECT_EQ(Ids(FullDetail(0, 255).get()).size(), 4u + 4u + 4u + 2u + 2u);
}

// ---------------------------------------------------------------------------------------
// The write loop

TEST_F(InterfaceGroup, EveryItemOfAWriteIsTakenHoweverMany) {
  // The counts lie at and beyond the range of one byte. A count kept in eight bits would read 256
  // as 0, 257 as 1 and 300 as 44, and the write would stop early.
  for (int count : {256, 257, 300}) {
    SCOPED_TRACE(count);
    std::vector<std::string> items;
    // The items go round the four connectors, so each is renamed many times and ends with the name
    // from its last item.
    for (int i = 0; i < count; ++i)
      items.push_back(Item(kOut, i % 4, 0, "general", Named("n" + std::to_string(i))));
    const std::size_t updates = Updates();
    EXPECT_EQ(Submit(0x01, Items(items)), ACK_OK);
    // With 257 items the last index is 256. Connector 0 keeps n256, while connectors 1, 2 and 3
    // step back to n253, n254 and n255.
    for (int k = 0; k < 4; ++k) {
      // The last item on each connector is the one before the end that names it.
      int last = count - 1;
      while (last % 4 != k) --last;
      EXPECT_EQ(Name(kOut, static_cast<std::uint8_t>(k)), "n" + std::to_string(last)) << k;
    }
    // One global update for the whole write, however many items it held. An update per item would
    // raise the total by the item count.
    EXPECT_EQ(Updates(), updates + 1);
  }
  // No item: nothing changes, and the cards are latched all the same.
  const std::size_t updates = Updates();
  // An empty array still parses as an array, so it succeeds and reaches the update at the end of
  // the loop.
  EXPECT_EQ(Submit(0x01, "[]"), ACK_OK);
  EXPECT_EQ(Updates(), updates + 1);
}

TEST_F(InterfaceGroup, AnItemWithoutItsSlotOrConnectorIsRefusedAndEndsTheWrite) {
  // Each case is the middle item of a three-item write whose first and third items are valid. A
  // missing slot or connector answers ACK_MANAGE_PARAM_INVALID, while ids that are there but name
  // no interface answer ACK_PROTOCOL_VERIFY_ERROR.
  const struct {
    int slot, connector, split;
    int answer;
    bool applied;
  } cases[] = {
      {kOut, 1, -1, ACK_OK, true},  // the only split there is
      {kOut, -1, 0, ACK_MANAGE_PARAM_INVALID, false},
      {-1, 1, 0, ACK_MANAGE_PARAM_INVALID, false},
      {-1, -1, -1, ACK_MANAGE_PARAM_INVALID, false},
      {kOut, 1, 1, ACK_PROTOCOL_VERIFY_ERROR, false},
      {SLOT_NUM, 1, 0, ACK_PROTOCOL_VERIFY_ERROR, false},
      {kOut + 256, 1, 0, ACK_OK, true},  // the low byte is taken
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(n);
    // The round number is part of each name, so a name left over from an earlier case cannot pass
    // for one written by this case.
    const std::string first = "first" + std::to_string(n), second = "second" + std::to_string(n),
                      third = "third" + std::to_string(n);
    ++n;
    const std::string before = Name(kOut, 1);
    const std::size_t updates = Updates();
    EXPECT_EQ(Submit(0x01, Items({Item(kOut, 0, 0, "general", Named(first)),
                                  Item(c.slot, c.connector, c.split, "general", Named(second)),
                                  Item(kOut, 2, 0, "general", Named(third))})),
              c.answer);
    // Items before the refused one stay applied; the write does not roll back.
    EXPECT_EQ(Name(kOut, 0), first);
    EXPECT_EQ(Name(kOut, 1), c.applied ? second : before);
    // The third item is valid on its own, so whether it lands depends only on whether the middle
    // one was accepted.
    EXPECT_EQ(Name(kOut, 2) == third, c.applied);
    // Nothing of it landed on the previous item's interface either.
    EXPECT_NE(Name(kOut, 0), second);
    // Even a write that ended early sends its one update, which is how the first item's change
    // gets latched.
    EXPECT_EQ(Updates(), updates + 1);
  }
}

TEST_F(InterfaceGroup, ACardsRefusalEndsTheWriteAfterLatchingTheItemsBefore) {
  const std::string timing =
      R"({"refresh":5000,"horizontal":{"addTime":1280,"totalTime":1980,"frontPorch":440,)"
      R"("sync":40},"vertical":{"addTime":720,"totalTime":750,"frontPorch":5,"sync":5}})";
  // The refusal is tied to the timing address of connector 1 alone. Connectors 0 and 2 would
  // accept the same payload, so only the early stop can keep connector 2 unchanged.
  Refuse(kOut, GetSubCardProtoAddr(kOut, 0x7746, TIMING, 1, 0, 0), ACK_SUBCARD_TIMEOUT);
  // The stored form is kept as well as the value in memory, so a write that reached only the file
  // of connector 2 would be noticed.
  const std::string third = Stored(data(kOut, 2).presetTimingData);
  const std::size_t updates = Updates();
  // The same timing goes to three connectors in order. The answer of the refusing card becomes the
  // answer of the write unchanged.
  EXPECT_EQ(Submit(0x03, Items({Item(kOut, 0, 0, "presetTiming", timing),
                                Item(kOut, 1, 0, "presetTiming", timing),
                                Item(kOut, 2, 0, "presetTiming", timing)})),
            ACK_SUBCARD_TIMEOUT);
  EXPECT_EQ(data(kOut, 0).presetTimingData->GetObjectInt("horizontal", "addTime", -1), 1280);
  // The refused item is stored as an update stores it; the one after it is not touched.
  EXPECT_EQ(data(kOut, 1).presetTimingData->GetObjectInt("horizontal", "addTime", -1), 1280);
  // 1920 is the width connector 2 had before. Reading 1280 here would mean the loop went on after
  // the refusal.
  EXPECT_EQ(data(kOut, 2).presetTimingData->GetObjectInt("horizontal", "addTime", -1), 1920);
  EXPECT_EQ(Stored(data(kOut, 2).presetTimingData), third);
  EXPECT_EQ(Updates(), updates + 1);
}

TEST_F(InterfaceGroup, APayloadThatIsNoJsonAnswersFourButTheHdrWritesNineteen) {
  // The payload is cut off in the middle of an item. The selectors run from 0x01 to 0x0D, and only
  // the last one, the HDR write, answers with the other code.
  for (std::uint8_t sel = 0x01; sel <= 0x0D; ++sel) {
    SCOPED_TRACE(static_cast<int>(sel));
    const std::size_t updates = Updates();
    EXPECT_EQ(Submit(sel, "[{\"slotId\":"),
              sel == 0x0D ? ACK_MANAGE_RAM_ERROR : ACK_PROTOCOL_JSON_INCOMPLETE);
    // Nothing is latched here, unlike the empty array, because the write is refused before its
    // loop starts.
    EXPECT_EQ(Updates(), updates);
  }
}

// A write that would apply nothing of an item does not answer success: a setting that is
// not an object is refused with 18 after the items before it, which are latched; a payload
// that is not an array answers as one that does not parse.
TEST_F(InterfaceGroup, AWriteThatWouldApplyNothingIsRefused) {
  // A valid item placed ahead of the bad one in some cases. Its name shows whether the items
  // before a refusal were applied.
  const std::string before = Item(kOut, 0, 0, "general", Named("before"));
  // Each child of this object would be a valid item, so a loop that walked the children without
  // checking for an array would apply it and answer success.
  const std::string object = "{\"a\":" + before + "}";  // members that look like items
  const struct {
    std::uint8_t sel;
    std::string payload;
    int answer;
    bool first_applied;
  } cases[] = {
      {0x01, Items({before, Item(kOut, 1, 0, "general", R"([{"name":"array"}])")}),
       ACK_MANAGE_PARAM_INVALID, true},
      {0x01, Items({before, Item(kOut, 1, 0, "general", R"("text")")}), ACK_MANAGE_PARAM_INVALID,
       true},
      {0x01, Items({before, Item(kOut, 1, 0, "general", "7")}), ACK_MANAGE_PARAM_INVALID, true},
      {0x01, Items({before, Item(kOut, 1, 0, "general", "null")}), ACK_MANAGE_PARAM_INVALID, true},
      {0x03, Items({Item(kOut, 1, 0, "presetTiming", "[]")}), ACK_MANAGE_PARAM_INVALID, false},
      {0x0D, Items({Item(kDpHdmi, 2, 0, "HDR", "[]")}), ACK_MANAGE_PARAM_INVALID, false},
      // The format mapping alone is a plain number, and refuses anything else.
      {0x0C, Items({Item(kOut, 1, 0, "formatMapping", "{}")}), ACK_MANAGE_PARAM_INVALID, false},
      {0x01, object, ACK_PROTOCOL_JSON_INCOMPLETE, false},
      {0x01, R"("text")", ACK_PROTOCOL_JSON_INCOMPLETE, false},
      {0x01, "7", ACK_PROTOCOL_JSON_INCOMPLETE, false},
      {0x0D, object, ACK_MANAGE_RAM_ERROR, false},
  };
  // Everything the refused items name, as it stands before them.
  const auto all = [&] {
    // Both the stored and the rendered form of four classes are joined into one text, so a change
    // that reached only the file or only the memory still shows.
    std::string out;
    for (const auto &[slot, k] : {std::pair{kOut, 1}, std::pair{kDpHdmi, 2}}) {
      const D &d = data(slot, k);
      for (const DAT_DataClass *c :
           {d.generalData, d.presetTimingData, d.hdr_data, d.format_mapping})
        out += Stored(c) + Render(c);
    }
    return out;
  };
  // Taken once before the first case and compared after each one, so a trace left by an earlier
  // refusal would also fail the later cases.
  const std::string untouched = all();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.payload);
    // The name is put back for each case; otherwise the "before" written by the first case would
    // make the later ones look applied.
    ASSERT_TRUE(data(kOut, 0).generalData->SetString("name", "Output 1-1"));
    const std::size_t updates = Updates();
    EXPECT_EQ(Submit(c.sel, c.payload), c.answer);
    EXPECT_EQ(Name(kOut, 0), c.first_applied ? "before" : "Output 1-1");
    EXPECT_EQ(all(), untouched);
    // The payload's first character tells the two refusals apart. An array enters the loop and is
    // latched even when an item is refused; an object, a string or a number is refused earlier and
    // sends no update.
    const bool array = c.payload.front() == '[';
    EXPECT_EQ(Updates(), updates + (array ? 1 : 0));
  }
}

// A "splitId" that is there must be a number; only a missing one reads as 0.
TEST_F(InterfaceGroup, ASplitThatIsThereButNoNumberIsRefused) {
  for (const char *split : {"\"0\"", "null", "true", "{}", "[]"}) {
    SCOPED_TRACE(split);
    const std::size_t updates = Updates();
    // The payload is written out by hand because Item takes the split only as an integer. The
    // quoted "0" shows that digits in a string do not count as a number.
    EXPECT_EQ(Submit(0x01, "[{\"slotId\":" + std::to_string(kOut) +
                               ",\"connectorId\":1,\"splitId\":" + split +
                               ",\"general\":" + Named("odd split") + "}]"),
              ACK_MANAGE_PARAM_INVALID);
    // "Output 1-2" is the name this connector starts with. It must survive every round, since none
    // of the writes may apply.
    EXPECT_EQ(Name(kOut, 1), "Output 1-2");
    EXPECT_EQ(Updates(), updates + 1);
  }
}

TEST_F(InterfaceGroup, AnItemWithoutItsSettingAnswersNineteen) {
  // Selector 0x05 looks for "imageQuality", so "quality" counts as missing. That answers
  // differently from a setting that is there with the wrong type, which gets
  // ACK_MANAGE_PARAM_INVALID.
  EXPECT_EQ(Submit(0x05, Items({Item(kOut, 0, 0, "quality", "{}")})), ACK_MANAGE_RAM_ERROR);
}

// ---------------------------------------------------------------------------------------
// What each write does

TEST_F(InterfaceGroup, EachWriteStoresItsClassAndTheActualTimingIsTheCards) {
  // One row for each write selector but two: 0x01 is covered by the loop tests, and 0x04 is
  // refused and checked after the loop. Each row names the class it must change and one member to
  // read back.
  const struct {
    std::uint8_t sel;
    std::uint8_t slot;
    const char *key;
    const char *value;
    BUSL_InterfaceClass field;
    const char *member;  // "object.key" read back
    int expected;
  } cases[] = {
      {0x02, kOut, "testPattern", R"({"enable":1,"type":3})", &D::testPatternData, "type", 3},
      {0x03, kOut, "presetTiming", R"({"refresh":5000})", &D::presetTimingData, "refresh", 5000},
      {0x05, kOut, "imageQuality", R"({"saturation":40})", &D::imageQualityData, "saturation", 40},
      {0x06, kIn, "crop", R"({"enable":1,"xRatio":500})", &D::cropData, "xRatio", 500},
      {0x07, kIn, "cutoutGeneral", R"({"type":1})", &D::cutoutGeneralData, "type", 1},
      {0x08, kOut, "HDCP", R"({"enable":0})", &D::HDCPData, "enable", 0},
      {0x09, kOut, "colorDepths", R"({"presetColorDepth":10})", &D::color_depth_data,
       "presetColorDepth", 10},
      {0x0A, kOut, "colorSpaces", R"({"presetColorSpace":1})", &D::color_space_data,
       "presetColorSpace", 1},
      {0x0B, kOut, "colorRanges", R"({"presetColorRange":0})", &D::color_range_data,
       "presetColorRange", 0},
      {0x0C, kOut, "formatMapping", "2", &D::format_mapping, "formatMapping", 2},
      {0x0D, kDpHdmi, "HDR", R"({"colorGamut":{"presetColorGamut":2}})", &D::hdr_data,
       "colorGamut.presetColorGamut", 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    // Connector 3 is used in each row because it has live data of its own on these cards; on
    // 0x774C connectors 0 and 1 are mirrors.
    EXPECT_EQ(Submit(c.sel, Items({Item(c.slot, 3, 0, c.key, c.value)})), ACK_OK);
    DAT_DataClass *d = data(c.slot, 3).*c.field;
    const std::string member = c.member;
    // A dot means the value sits one object deeper. "colorGamut.presetColorGamut" has its dot at
    // index 10 and splits into the object "colorGamut" and the key "presetColorGamut"; the other
    // names are read directly.
    const auto dot = member.find('.');
    const int value =
        dot == std::string::npos
            ? d->GetInt(c.member, -1)
            : d->GetObjectInt(member.substr(0, dot).c_str(), member.substr(dot + 1).c_str(), -1);
    EXPECT_EQ(value, c.expected);
    // The stored form equals the rendering of the class in memory, so the write reached the file
    // as well.
    EXPECT_EQ(Stored(d), Render(d));
  }
  const std::string actual = Stored(data(kOut, 3).actualTimingData);
  // The count is taken before the refused write, so that a request to the card would be noticed
  // even if the stored data stayed the same.
  const std::size_t sent = CardRequests(kOut).size();
  EXPECT_EQ(Submit(0x04, Items({Item(kOut, 3, 0, "actualTiming", R"({"refresh":2500})")})),
            ACK_MANAGE_DATA_MISMATCH);
  // The actual timing is what the card reports, so a client's value must reach neither the memory,
  // the file nor the card.
  EXPECT_NE(data(kOut, 3).actualTimingData->GetInt("refresh", -1), 2500);
  EXPECT_EQ(Stored(data(kOut, 3).actualTimingData), actual);
  EXPECT_EQ(CardRequests(kOut).size(), sent);
}

TEST_F(InterfaceGroup, APresetTimingOnAnInputDeletesItsEdidAndRestartsTheBackupCountdown) {
  BUSL_FileManage &files = *root_->FileManage;
  // An EDID file id is the slot shifted left by three with the connector in the low bits. Slot 1,
  // for example, gives 8 for connector 0 and 9 for connector 1.
  const auto edid = static_cast<std::uint8_t>(kIn << 3);
  const auto other = static_cast<std::uint8_t>(kIn << 3 | 1);
  // Both connectors get a file and a record, so the deletion can be seen to hit the one that was
  // written and spare its neighbour.
  for (std::uint8_t id : {edid, other}) {
    const std::string path = "./data/file/EDID/" + std::to_string(id) + "/file.src";
    testsupport::WriteFile(path, std::string(256, 'e'));
    ASSERT_NE(files.Func_FileRecordAdd(EN_OPT_SELF_LOCK, FILE_EDID, id, path.c_str()), nullptr);
  }
  // Connector 0 of the two input cards become backup partners, given as packed ids. Connector 1 is
  // left without a partner for the second half of the test.
  MIO_JSONPtr relation(MIO_JSON_Parse(
      ("{\"enable\":1,\"relation\":[{\"type\":1,\"interfaceA\":" + std::to_string(Source(kIn, 0)) +
       ",\"interfaceB\":" + std::to_string(Source(kIn06, 0)) + ",\"actualInterface\":0}]}")
          .c_str()));
  ASSERT_EQ(device().dat_update_device_interfaceRelation(relation.get()), ACK_OK);
  // The countdown is run down to 0 first, so that the 15 seen after the write can only come from
  // the write.
  while (BUSL_DeviceManage::func_inputbackup_timer_get() != 0)
    BUSL_DeviceManage::func_inputbackup_timer();

  EXPECT_EQ(Submit(0x03, Items({Item(kIn, 0, 0, "presetTiming", R"({"refresh":5000})")})), ACK_OK);
  // Only the record of the connector that got the preset timing is gone.
  EXPECT_EQ(files.Func_FileSearch(EN_OPT_SELF_LOCK, FILE_EDID, edid), nullptr);
  EXPECT_NE(files.Func_FileSearch(EN_OPT_SELF_LOCK, FILE_EDID, other), nullptr);
  EXPECT_EQ(BUSL_DeviceManage::func_inputbackup_timer_get(), 15u);

  // An output has no EDID; an input without a backup partner leaves the countdown.
  while (BUSL_DeviceManage::func_inputbackup_timer_get() != 0)
    BUSL_DeviceManage::func_inputbackup_timer();
  // Connector 1 still has its EDID record, so this write deletes it, while neither item may start
  // the countdown.
  EXPECT_EQ(Submit(0x03, Items({Item(kIn, 1, 0, "presetTiming", R"({"refresh":5000})"),
                                Item(kOut, 1, 0, "presetTiming", R"({"refresh":5000})")})),
            ACK_OK);
  EXPECT_EQ(files.Func_FileSearch(EN_OPT_SELF_LOCK, FILE_EDID, other), nullptr);
  EXPECT_EQ(BUSL_DeviceManage::func_inputbackup_timer_get(), 0u);
}

TEST_F(InterfaceGroup, APresetTimingDrawsTheDeviceTestPatternAgainWhenItIsOn) {
  // The redraw is counted by its log line. The log is a running total, so a count that stays the
  // same means no further redraw.
  const char *again = "FUNCTION: test pattern drawn again over the outputs";
  EXPECT_EQ(Submit(0x03, Items({Item(kOut, 0, 0, "presetTiming", R"({"refresh":5000})")})), ACK_OK);
  EXPECT_EQ(log_.Count(again), 0);
  // The flag is set directly and nothing else changes between the two writes, so the flag alone
  // decides whether the redraw happens.
  root_->AuxiliaryManage->set_interface_test_pattern_stru.test_pattern_stru.enable = 1;
  EXPECT_EQ(Submit(0x03, Items({Item(kOut, 0, 0, "presetTiming", R"({"refresh":6000})")})), ACK_OK);
  EXPECT_EQ(log_.Count(again), 1);
  // A refused write stops before it.
  EXPECT_EQ(Submit(0x03, Items({Item(kOut, 4, 0, "presetTiming", "{}")})),
            ACK_PROTOCOL_VERIFY_ERROR);
  // The card's connectors are 0 to 3, so connector 4 is refused. The count stays at the one redraw
  // from before although the pattern is still on.
  EXPECT_EQ(log_.Count(again), 1);
}

// A copy connector takes its main connector's settings again after each write of those.
TEST_F(InterfaceGroup, CopyConnectorsFollowTheirMainAfterItsWrites) {
  // On this model connectors 0 and 2 are the ones that can copy.
  EditRecord(kOut, [](slot_info_t &r) {
    // Connector 2 becomes a copy of connector 1. The main is given as a packed id, the same form
    // as in a request argument.
    r.connectors[2].workMode = EN_INTERFACE_COPY;
    r.connectors[2].copyId = Source(kOut, 1);
  });
  // Each value is sent to connector 1 and read back on connector 2. The HDCP row switches it off
  // but sends a preset too, because the preset is the member read back.
  const struct {
    std::uint8_t sel;
    const char *key;
    const char *value;
    BUSL_InterfaceClass field;
    const char *copied;
    int expected;
  } cases[] = {
      {0x02, "testPattern", R"({"enable":1,"type":2})", &D::testPatternData, "type", 2},
      {0x05, "imageQuality", R"({"saturation":44})", &D::imageQualityData, "saturation", 44},
      {0x08, "HDCP", R"({"enable":0,"presetType":2})", &D::HDCPData, "presetType", 2},
      {0x09, "colorDepths", R"({"presetColorDepth":10})", &D::color_depth_data, "presetColorDepth",
       10},
      {0x0A, "colorSpaces", R"({"presetColorSpace":2})", &D::color_space_data, "presetColorSpace",
       2},
      {0x0B, "colorRanges", R"({"presetColorRange":0})", &D::color_range_data, "presetColorRange",
       0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Submit(c.sel, Items({Item(kOut, 1, 0, c.key, c.value)})), ACK_OK);
    // No item names connector 2, so the expected value can only have come through the copy.
    EXPECT_EQ((data(kOut, 2).*c.field)->GetInt(c.copied, -1), c.expected);
  }
}

TEST_F(InterfaceGroup, AGeneralWriteOnAnInputRecomputesTheMultiviewerWindowsShowingIt) {
  // Layer 1 shows connector 1; layers 2 and 3 both show connector 0, the input written below.
  MvrScreen({Source(kIn, 1), Source(kIn, 0), Source(kIn, 0)});
  // The text stops before the layer number, so it counts a recompute of whichever layer of screen
  // 7.
  const char *window = "FUNCTION: _MVRWindowCalcParam (screen 7, layer ";
  EXPECT_EQ(Submit(0x01, Items({Item(kIn, 0, 0, "general", Named("camera"))})), ACK_OK);
  // Two layers show the input, but one recompute is logged. The next check tells which of the two
  // it was.
  EXPECT_EQ(log_.Count(window), 1);
  EXPECT_EQ(log_.Count(std::string(window) + "2)"), 1);  // the first that shows it
  EXPECT_EQ(Submit(0x01, Items({Item(kIn, 2, 0, "general", Named("none shows it")),
                                Item(kOut, 1, 0, "general", Named("an output"))})),
            ACK_OK);
  // Connector 2 is shown by no layer and the other item is an output, so the total does not move.
  EXPECT_EQ(log_.Count(window), 1);
}

// ---------------------------------------------------------------------------------------
// Event reads

TEST_F(InterfaceGroup, AnEventReadAnswersItsInterfacesClass) {
  ASSERT_EQ(im().BUSL_SetInterfaceOutputiSignal(kOut, 1, 0, 1), ACK_OK);
  // Each row ties a selector to the key in the reply and to the class its value must equal.
  const struct {
    std::uint8_t sel;
    const char *key;
    BUSL_InterfaceClass field;
  } cases[] = {{0x01, "general", &D::generalData},
               {0x04, "actualTiming", &D::actualTimingData},
               {0x06, "crop", &D::cropData},
               {0x08, "HDCP", &D::HDCPData},
               {0x09, "colorDepths", &D::color_depth_data},
               {0x0A, "colorSpaces", &D::color_space_data},
               {0x0B, "colorRanges", &D::color_range_data},
               {0x0D, "HDR", &D::hdr_data}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    // The device byte of the argument is not looked at.
    Request req(kEventRead, c.sel, "", 0x5A000000 | Source(kOut, 1));
    ASSERT_EQ(req.Run(), ACK_OK);
    // The reply is an array of one item with its three ids ahead of the class, the same shape that
    // a write takes.
    EXPECT_EQ(req.Text(), "[{\"slotId\":" + std::to_string(kOut) +
                              ",\"connectorId\":1,\"splitId\":0,\"" + c.key +
                              "\":" + Render(data(kOut, 1).*c.field) + "}]");
  }
  // The loop compares the reply with the class's own rendering, which would also match if both
  // were empty. This literal shows that the actual timing really holds data.
  EXPECT_EQ(data(kOut, 1).actualTimingData->GetObjectInt("horizontal", "addTime", -1), 1920);
  // One bad id for each part: a slot past the last, connector 4 on a card with connectors 0 to 3,
  // and split 1 in the low byte.
  for (std::uint32_t bad : {Source(SLOT_NUM, 0), Source(kOut, 4), Source(kOut, 0) | 1}) {
    Request req(kEventRead, 0x04, "", bad);
    EXPECT_EQ(req.Run(), ACK_PROTOCOL_VERIFY_ERROR) << std::hex << bad;
    // A refused read carries no data, so a client cannot take an empty or partial item for an
    // answer.
    EXPECT_EQ(req.r.AproDataLen, 0u);
  }
}

TEST_F(InterfaceGroup, TheIdReaderStopsAtTheFirstMissingKey) {
  // 77 marks an output that was not written. 265 is 256 + 9 and reads as slot 9; 256 reads as
  // split 0. In the third case the slot is written before the missing connector ends the reading,
  // so the split stays 77 although its key is there.
  const struct {
    const char *item;
    int answer;
    int slot, connector, split;
  } cases[] = {
      {R"({"slotId":9,"connectorId":2,"splitId":0})", ACK_OK, 9, 2, 0},
      {R"({"slotId":265,"connectorId":2,"splitId":256})", ACK_OK, 9, 2, 0},
      {R"({"slotId":9,"splitId":1})", ACK_MANAGE_PARAM_INVALID, 9, 77, 77},
      {R"({"connectorId":2})", ACK_MANAGE_PARAM_INVALID, 77, 77, 77},
      {R"({"slotId":"9","connectorId":2,"splitId":0})", ACK_MANAGE_PARAM_INVALID, 77, 77, 77},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.item);
    // The marks are set again for each case, so a value from the case before cannot hide an output
    // that was left alone.
    std::uint8_t slot = 77, connector = 77, split = 77;
    MIO_JSONPtr item = Json(c.item);
    EXPECT_EQ(_GetInterfaceIdInfoFormJSON(item.get(), &slot, &connector, &split), c.answer);
    EXPECT_EQ(slot, c.slot);
    EXPECT_EQ(connector, c.connector);
    EXPECT_EQ(split, c.split);
  }
  // A null item is refused like one without its slot.
  std::uint8_t slot = 0, connector = 0, split = 0;
  EXPECT_EQ(_GetInterfaceIdInfoFormJSON(nullptr, &slot, &connector, &split),
            ACK_MANAGE_PARAM_INVALID);
}

}  // namespace
