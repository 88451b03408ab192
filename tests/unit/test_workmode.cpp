// Slot work modes and copy modes against the in-process chassis: which connectors a layout
// write makes again, the genlock set aside meanwhile, the identity it keeps, the slot
// function's bytes and answers, each copy rule (settings, timing, copy registers), the
// interface manager's copy operations, and the device-wide test pattern.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BUSL_AuxiliaryFuncManage.h"
#include "BUSL_CardAddress.h"
#include "BUSL_InterfaceManage.h"
#include "BUSL_SlotCatalogue.h"
#include "DeviceOnChassis.h"
#include "InterfaceSettings.h"
#include "MIO_JSON.h"
#include "TestSupport.h"

namespace {

using testsupport::ReadFile;
using Request = testsupport::InProcessChassis::Request;

// Begin picks the interface kind from the slot's range, so the slot a case names decides whether
// its connectors count as outputs or inputs.
constexpr std::uint8_t kOut = OUTPUT_SLOT_FIRST;
constexpr std::uint8_t kIn = INPUT_SLOT_FIRST;

// One connector of a layout; `from` is the connector a copy connector repeats (none: a
// copyId of 0, as the catalogue has it).
struct Conn {
  en_intreaface_type type;
  en_intreaface_work_mode mode;
  en_intreaface_capacity_mode cap;
  int from = -1;
};
using Layout = std::vector<Conn>;  // connectors 0-3; empty: the model's first layout

constexpr auto SL = EN_INTERFACE_SL;
constexpr auto DL = EN_INTERFACE_DL;
constexpr auto K4 = EN_INTERFACE_4K;
constexpr auto MAIN = EN_INTERFACE_MAIN;
constexpr auto COPY = EN_INTERFACE_COPY;
constexpr auto NO_OUT = EN_INTERFACE_NO_OUT;

// Connector ids carry the slot from bit 16 up and the connector in bits 8-15, with the low byte 0.
// Slot 2, connector 3 gives 0x20300. Copy sources, the genlock source and the expected copyIds use
// the same form.
std::uint32_t Id(int slot, int connector) {
  return static_cast<std::uint32_t>(slot) << 16 | static_cast<std::uint32_t>(connector) << 8;
}
// A `from` of -1 becomes 0. That is also Id(0, 0), so a copy from connector 0 of slot 0 could not
// be told from no copy. On an output slot a `from` of 0 stays distinct, because the slot number
// sits in the upper bits.
std::uint32_t CopyId(int slot, int from) { return from < 0 ? 0 : Id(slot, from); }

// A field of a packed record as a value: gtest may not bind a reference to it.
template <typename T>
T Val(T value) {
  return value;
}

// Settings that differ from the defaults and from every other seed in each group.
BUSL_InterfaceSettings Distinct(int seed) {
  const auto n = static_cast<std::uint8_t>(seed);
  // Fields not set below keep their defaults and are the same for each seed, so only the fields
  // listed here can show that a copy took place.
  BUSL_InterfaceSettings s = BUSL_DefaultInterfaceSettings();
  // The HDCP value cycles through 0-3. Four consecutive seeds therefore differ in each group,
  // which is why Seed uses 1-4; seed 5 would share its HDCP value with seed 1.
  s.hdcp = {0, static_cast<std::uint8_t>((n - 1) & 3), 0};
  s.testPattern.mode = static_cast<std::uint16_t>(0x100 + n);
  s.testPattern.grid = n;
  s.imageQuality.gamma = static_cast<std::uint16_t>(200 + n);
  s.imageQuality.brightness.R = static_cast<std::uint16_t>(60 + n);
  s.color = {n, 1, 2};
  s.hdr.presetColorGamut = n;
  s.hdr.hdr10PqMaxCll = static_cast<std::uint16_t>(100 + n);
  return s;
}

// The groups of two settings that are equal.
struct Same {
  bool hdcp, pattern, quality, color, hdr;
  // Comparing all five flags makes an expected value state both what must match and what must
  // differ: {true, true, true, true, false} fails if the HDR settings were copied as well.
  bool operator==(const Same &) const = default;
};
Same Compare(const BUSL_InterfaceSettings &a, const BUSL_InterfaceSettings &b) {
  // HDCP and test pattern are compared as raw bytes, so any padding would count too; the other
  // three groups go through their own equality operators.
  return {std::memcmp(&a.hdcp, &b.hdcp, sizeof a.hdcp) == 0,
          std::memcmp(&a.testPattern, &b.testPattern, sizeof a.testPattern) == 0,
          a.imageQuality == b.imageQuality, a.color == b.color, a.hdr == b.hdr};
}
// gtest finds this operator by argument-dependent lookup and prints the flags by name when a
// comparison fails. It has to stay in the same namespace as Same for that.
std::ostream &operator<<(std::ostream &os, const Same &s) {
  return os << "{hdcp " << s.hdcp << ", pattern " << s.pattern << ", quality " << s.quality
            << ", color " << s.color << ", hdr " << s.hdr << "}";
}
const Same kAll{true, true, true, true, true};

// The copy source is put on the written slot, so a layout cannot name a connector of another card.
// The id goes in unchecked: tests pass -1 and SLOT_CONNECTOR_NUM to have a write refused. The
// fixed text and five numbers of at most 11 characters each fit well within the 200 bytes.
std::string Element(int id, const Conn &c, int slot) {
  char out[200];
  std::snprintf(out, sizeof out,
                R"({"id":%d,"type":%d,"copyId":%u,"workMode":%d,"capacityMode":%d})", id,
                static_cast<int>(c.type), CopyId(slot, c.from), static_cast<int>(c.mode),
                static_cast<int>(c.cap));
  return out;
}

// A test typically calls Begin, gives the slot a starting record with SetLayout, marks the
// connectors with Seed, runs one device call, and then looks at the stored record, the settings
// and timings, and the requests the card received. Begin builds a new chassis, so SetLayout and
// Seed have to come after it. The log runs on through a test, which is why counts and line
// positions are taken before the call and compared afterwards.
class WorkMode : public testsupport::DeviceOnChassis {
 protected:
  // A fresh chassis with these cards, identified with their first layouts, and an
  // interface manager with every connector's interface made.
  void Begin(const std::vector<Card> &cards) {
    Start(cards);
    // Begin runs once per case in the table tests, and a new manager each time keeps the interface
    // objects of one case out of the next.
    root_->InterfaceManage = BUSL_CreateInterfaceManageStruct();
    root_->InterfaceManage->Init("./data/Interfaces/");
    for (const Card &c : cards) {
      Online(static_cast<std::uint8_t>(c.slot), c.model);
      device().CreateSlotInterfaces(static_cast<std::uint8_t>(c.slot), 0);
      // Creation names the kinds once it loads the settings; the copies look at them.
      const int kind = c.slot == AUX_SLOT            ? INTERFACE_AUX_OUTPUT
                       : c.slot >= OUTPUT_SLOT_FIRST ? INTERFACE_OUTPUT
                                                     : INTERFACE_INPUT;
      for (int k = 0; k < 4; ++k)
        im().ConnectorData[c.slot * 4 + k].InterfaceData[0].generalData->SetInt("type", kind);
    }
  }
  BUSL_InterfaceManage &im() { return *root_->InterfaceManage; }

  // The slot's connectors 0-3 replaced by the layout, with copy sources on the same slot.
  void SetLayout(std::uint8_t slot, const Layout &layout) {
    // This stores the record directly instead of going through the layout write under test.
    // Connectors past the end of `layout` keep what identification gave them, so an empty layout
    // leaves the record's connectors as they were. A failed ASSERT leaves this helper, not the
    // test that called it.
    slot_info_t record{};
    ASSERT_EQ(device().BUSL_GetSlotInfoFromData(slot, &record), ACK_OK);
    for (std::size_t k = 0; k < layout.size(); ++k) {
      card_connectors_info_t &c = record.connectors[k];
      c.type = layout[k].type;
      c.workMode = layout[k].mode;
      c.capacityMode = layout[k].cap;
      c.copyId = CopyId(slot, layout[k].from);
    }
    ASSERT_EQ(device().BUSL_SetSlotInfoToData(slot, &record), ACK_OK);
  }
  slot_info_t Record(std::uint8_t slot) {
    // Zeroed first, so a slot the device refuses gives zeros instead of leftover bytes, and two
    // records can be compared whole with memcmp.
    slot_info_t record{};
    device().BUSL_GetSlotInfoFromData(slot, &record);
    return record;
  }

  // Every connector of the slot with Distinct(connector + 1) and a timing of its own.
  void Seed(std::uint8_t slot) {
    // Each connector gets values that identify it wherever they are copied. Connector 2 holds
    // Distinct(3), HDR gamut 12, an InfoFrame of bytes 2, 3, 4 and so on, and a width of 1002. A
    // test finds the source of a copy by looking for these values on the destination.
    for (std::uint8_t k = 0; k < 4; ++k) {
      hdr_set_ic_para_t hdr{};
      hdr.color_gamut = static_cast<std::uint8_t>(10 + k);
      for (int i = 0; i < HDR_DRM_BUF_LEN; ++i) hdr.drm_buf[i] = static_cast<std::uint8_t>(k + i);
      ASSERT_TRUE(testsupport::WriteSettings(im(), slot, k, Distinct(k + 1), &hdr));
      Preset(slot, k)->SetObjectInt("horizontal", "addTime", 1000 + k);
    }
  }
  BUSL_InterfaceSettings Settings(std::uint8_t slot, std::uint8_t k) {
    BUSL_InterfaceSettings s{};
    // ASSERT needs a function returning void, so a failed read is reported here and the test goes
    // on with whatever was filled in.
    EXPECT_TRUE(testsupport::ReadSettings(im(), slot, k, &s));
    return s;
  }
  DAT_DataClass *Preset(std::uint8_t slot, int k) {
    // ConnectorData is one flat array with four entries per slot: connector 3 of slot 2 is entry
    // 11. An index past connector 3 therefore lands on the next slot's connectors.
    return im().ConnectorData[slot * 4 + k].InterfaceData[0].presetTimingData;
  }
  int Width(std::uint8_t slot, int k) {
    // The -1 stands in for a missing key and cannot be mistaken for a seeded width, which lies
    // between 1000 and 1003.
    return Preset(slot, k)->GetObjectInt("horizontal", "addTime", -1);
  }

  en_err_code Write(std::uint8_t slot, const std::string &json) {
    // The tree belongs to this function and is freed on return; the device call borrows it. Text
    // that does not parse is reported, and a null tree then goes to the device, which answers it
    // with ACK_MANAGE_RAM_ERROR.
    MIO_JSONPtr tree(MIO_JSON_Parse(json.c_str()));
    EXPECT_TRUE(tree) << json;
    return device().DAT_UpdateDeviceSlotInterfaceWorkMode(slot, tree.get());
  }
  // A write of some connectors of the slot.
  en_err_code WriteConnectors(std::uint8_t slot, const std::vector<std::pair<int, Conn>> &conns,
                              const std::string &extra = "") {
    // `extra` goes in front of the connectors key, so it must consist of complete members each
    // followed by a comma, such as "online":1, with the comma included. The connectors are written
    // in the order given, which lets a test list them out of order.
    std::string json = "{" + extra + R"("connectors":[)";
    for (std::size_t i = 0; i < conns.size(); ++i)
      json += (i ? "," : "") + Element(conns[i].first, conns[i].second, slot);
    return Write(slot, json + "]}");
  }

  // The connectors whose interface was made from log line `from` on.
  std::vector<int> Recreated(std::size_t from, int slot) {
    // The log line of interface creation is the evidence here, so a change to its wording makes
    // this list come out empty. `from` must be the number of log lines before the action, since
    // Begin creates interfaces too. Order and repeats are kept, so a connector made twice appears
    // twice.
    std::vector<int> out;
    const std::vector<std::string> lines = log_.Lines();
    const std::string prefix =
        "FUNCTION: _CreateOneInterfaces (slotID = " + std::to_string(slot) + ";connectorID = ";
    for (std::size_t i = from; i < lines.size(); ++i) {
      const auto at = lines[i].find(prefix);
      // The prefix ends just before the connector number and stoi stops at the first character
      // that is no digit. The semicolon after the slot keeps slot 1 from matching slot 10.
      if (at != std::string::npos) out.push_back(std::stoi(lines[i].substr(at + prefix.size())));
    }
    return out;
  }

  // The card writes of a slot to one function code and channel (DF addresses).
  std::vector<std::vector<std::uint8_t>> Writes(std::uint8_t slot, std::uint16_t model,
                                                en_func_module code, int channel = 0) {
    const long addr =
        GetSubCardProtoAddr(slot, model, code, static_cast<std::uint8_t>(channel), 0, 0);
    return WritesAt(slot, addr);
  }
  std::vector<std::vector<std::uint8_t>> WritesAt(std::uint8_t slot, long addr) {
    // Requests are matched by address alone and counted since the card's chassis was started,
    // setup included. A test interested in its own writes takes the count beforehand or looks at
    // the last entry.
    std::vector<std::vector<std::uint8_t>> out;
    for (const Request &r : CardRequests(slot))
      if (r.addr == addr) out.push_back(r.data);
    return out;
  }
};

TEST_F(WorkMode, ExactlyTheConnectorsWhoseLayoutChangedAreMadeAgain) {
  // The expected lists show that not every difference counts. A new copyId alone makes nothing
  // again, nor does a switch between main and copy while both are single link and of one type. A
  // dual-link main that becomes a single-link copy is left alone although type and capacity
  // change, while a dual-link copy that becomes a single-link main is made again.
  const Conn main_sl{EN_INTERFACE_HDMI1_4, MAIN, SL};
  const Conn main_dl{EN_INTERFACE_DL_HDMI1_4, MAIN, DL};
  const Conn copy_dl{EN_INTERFACE_DL_HDMI1_4, COPY, DL, 2};
  const struct {
    const char *name;
    Conn old_, now;
    std::vector<int> recreated;
  } cases[] = {
      {"nothing", main_sl, main_sl, {}},
      {"copyId only", main_sl, {EN_INTERFACE_HDMI1_4, MAIN, SL, 2}, {}},
      {"main to copy with its source, single link",
       main_sl,
       {EN_INTERFACE_HDMI1_4, COPY, SL, 2},
       {}},
      {"copy to main, single link", {EN_INTERFACE_HDMI1_4, COPY, SL, 2}, main_sl, {}},
      {"dual link to a single-link copy", main_dl, {EN_INTERFACE_HDMI1_4, COPY, SL, 2}, {}},
      {"dual-link copy to a single-link main", copy_dl, {EN_INTERFACE_HDMI1_4, MAIN, SL, 3}, {1}},
      {"main to a dual-link copy", main_sl, {EN_INTERFACE_HDMI1_4, COPY, DL, 2}, {1}},
      {"work mode only", main_sl, {EN_INTERFACE_HDMI1_4, NO_OUT, SL}, {1}},
      {"type only", main_sl, {EN_INTERFACE_DL_HDMI1_4, MAIN, SL}, {1}},
      {"capacity only", main_sl, {EN_INTERFACE_HDMI1_4, MAIN, DL}, {1}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Begin({{kOut, 0x774B}});
    SetLayout(kOut, {main_sl, c.old_, main_sl, main_sl});
    // Taken after Begin and SetLayout, because bringing the card up logs the same creation lines
    // that Recreated looks for.
    const std::size_t from = log_.Lines().size();
    EXPECT_EQ(WriteConnectors(kOut, {{1, c.now}}), ACK_OK);
    EXPECT_EQ(Recreated(from, kOut), c.recreated);
    // The record must take the new layout in each case, including those where no interface is made
    // again.
    const card_connectors_info_t stored = Record(kOut).connectors[1];
    EXPECT_EQ(Val(stored.index), 1);
    EXPECT_EQ(Val(stored.type), c.now.type);
    EXPECT_EQ(Val(stored.workMode), c.now.mode);
    EXPECT_EQ(Val(stored.capacityMode), c.now.cap);
    EXPECT_EQ(Val(stored.copyId), CopyId(kOut, c.now.from));
  }

  // Several connectors in one write: the changed ones in connector order.
  Begin({{kOut, 0x774B}});
  const std::size_t from = log_.Lines().size();
  // The write lists connectors 3, 1 and 0 while the expected order is 0, 3, so the order of the
  // request does not decide. Connector 1 changes its copyId alone and is therefore missing from
  // the list.
  EXPECT_EQ(WriteConnectors(kOut, {{3, {EN_INTERFACE_HDMI1_4, NO_OUT, SL}},
                                   {1, {EN_INTERFACE_HDMI1_4, MAIN, SL, 2}},
                                   {0, {EN_INTERFACE_HDMI1_4, MAIN, DL}}}),
            ACK_OK);
  EXPECT_EQ(Recreated(from, kOut), (std::vector<int>{0, 3}));
}

TEST_F(WorkMode, ANewCopySourceIsCopiedFromWithoutMakingTheInterfaceAgain) {
  Begin({{kOut, 0x7745}});
  const Conn main{EN_INTERFACE_HDMI1_3, MAIN, SL};
  SetLayout(kOut, {{EN_INTERFACE_HDMI1_3, COPY, SL, 1}, main, main, main});
  Seed(kOut);
  const std::size_t from = log_.Lines().size();
  // The source moves from connector 1 to connector 3 while type, mode and capacity stay the same.
  // No interface is made, so the new settings can reach connector 0 only if the layout write
  // itself runs the copy.
  EXPECT_EQ(WriteConnectors(kOut, {{0, {EN_INTERFACE_HDMI1_3, COPY, SL, 3}}}), ACK_OK);
  EXPECT_EQ(Recreated(from, kOut), std::vector<int>{});
  // Everything but the HDR settings, which this card does not copy.
  const Same plain{true, true, true, true, false};
  // Connector 3 was seeded with Distinct(4), so connector 0 now matches that seed except in HDR,
  // where it keeps its own gamut of 1 against 4. Connector 1, the former source, must still hold
  // its own Distinct(2).
  EXPECT_EQ(Compare(Settings(kOut, 0), Distinct(4)), plain);
  EXPECT_EQ(Compare(Settings(kOut, 1), Distinct(2)), kAll);
  // The copy registers name connector 0.
  EXPECT_EQ(WritesAt(kOut, 0x19036080), (std::vector<std::vector<std::uint8_t>>{{1}}));
}

TEST_F(WorkMode, A4KLayoutOfThe12GCardGivesConnectors2And3TheSourceOfConnector1) {
  const struct {
    en_intreaface_capacity_mode cap0;
    std::uint32_t expected;  // copyId of connectors 2 and 3
  } cases[] = {{K4, Id(kOut, 0)}, {SL, Id(kOut, 2)}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cap0);
    Begin({{kOut, 0x774F}});
    // Connectors 2 and 3 ask for connector 2 as their source in both cases. With a 4K layout the
    // write replaces that with connector 1's source, connector 0; with single link the client's
    // value stays.
    EXPECT_EQ(WriteConnectors(kOut, {{0, {EN_INTERFACE_12G_SDI, MAIN, c.cap0}},
                                     {1, {EN_INTERFACE_12G_SDI, COPY, c.cap0, 0}},
                                     {2, {EN_INTERFACE_12G_SDI, NO_OUT, c.cap0, 2}},
                                     {3, {EN_INTERFACE_12G_SDI, NO_OUT, c.cap0, 2}}}),
              ACK_OK);
    const slot_info_t record = Record(kOut);
    EXPECT_EQ(Val(record.connectors[1].copyId), Id(kOut, 0));
    EXPECT_EQ(Val(record.connectors[2].copyId), c.expected);
    EXPECT_EQ(Val(record.connectors[3].copyId), c.expected);
  }
}

TEST_F(WorkMode, TheGenlockSourcesLayoutChangeSetsGenlockAsideAndBackToFollowInput) {
  const struct {
    int connector;
    int applied;  // times the device genlock was applied
  } cases[] = {{1, 2}, {2, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.connector);
    Begin({{kIn, 0x7706}});
    device().genlockData->SetInt("type", EN_GENLOCK_INPUT);
    // Genlock follows connector 1 of the input card. Of the two cases, changing connector 1
    // touches the source, and changing connector 2 must leave genlock alone.
    device().genlockData->SetInt("interfaceId", static_cast<int>(Id(kIn, 1)));
    // No screens exist in this fixture, so applying the device genlock leaves this line each time,
    // which makes it a counter. The source's own change gives two: once to set genlock aside and
    // once to put it back.
    const int before = log_.Count("ERR: pScreenList is NULL");
    EXPECT_EQ(WriteConnectors(kIn, {{c.connector, {EN_INTERFACE_HDMI1_3, NO_OUT, SL}}}), ACK_OK);
    EXPECT_EQ(log_.Count("ERR: pScreenList is NULL") - before, c.applied);
    genlock_info_t genlock{};
    ASSERT_EQ(device().BUSL_GetGenlockInfoFromData(&genlock), ACK_OK);
    // Whatever was applied in between, the stored genlock type must end as follow-input, or the
    // user's choice would be lost through a layout write.
    EXPECT_EQ(genlock.type, EN_GENLOCK_INPUT);
    genlockSignal_info_t signal{};
    device().BUSL_GetGenlockSignalInfoFromData(&signal);
    // Applied last with follow-input: without screens that cannot be followed.
    if (c.applied) {
      EXPECT_EQ(signal.status, EN_GENLOCK_SIGNAL_FAILED);
    }
  }
}

TEST_F(WorkMode, TheClientSetsTheLayoutOnlyAndConnectorIdsOutsideTheRecordRefuseTheWrite) {
  Begin({{kOut, 0x774B}});
  const slot_info_t before = Record(kOut);
  const std::size_t requests = CardRequests(kOut).size();
  const std::size_t from = log_.Lines().size();
  // The valid connector comes before the one just past the record. A write that applied elements
  // as it read them would already have changed connector 1, so the ids must be checked before
  // anything is stored, logged or sent.
  EXPECT_EQ(WriteConnectors(kOut, {{1, {EN_INTERFACE_HDMI1_4, NO_OUT, SL}},
                                   {SLOT_CONNECTOR_NUM, {EN_INTERFACE_HDMI1_4, NO_OUT, SL}}}),
            ACK_MANAGE_PARAM_INVALID);
  const slot_info_t after = Record(kOut);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "nothing applied";
  EXPECT_EQ(Recreated(from, kOut), std::vector<int>{});
  EXPECT_EQ(CardRequests(kOut).size(), requests);
  EXPECT_EQ(WriteConnectors(kOut, {{-1, {EN_INTERFACE_HDMI1_4, NO_OUT, SL}}}),
            ACK_MANAGE_PARAM_INVALID);

  // The identity stays identification's, for an online card and for an empty slot.
  const std::string identity = R"("modelId":30534,"cardType":2,"online":1,)";  // 0x7746
  // The client claims model 0x7746 and online for a slot holding 0x774B and for an empty slot.
  // Both must keep their own model, card type and online flag, while the layout part of the same
  // write still goes into the record.
  for (std::uint8_t slot : {kOut, static_cast<std::uint8_t>(kOut + 1)}) {
    SCOPED_TRACE(slot);
    const slot_info_t was = Record(slot);
    EXPECT_EQ(WriteConnectors(slot, {{2, {EN_INTERFACE_HDMI1_4, NO_OUT, SL}}}, identity), ACK_OK);
    const slot_info_t now = Record(slot);
    EXPECT_EQ(Val(now.modelId), Val(was.modelId));
    EXPECT_EQ(Val(now.cardType), Val(was.cardType));
    EXPECT_EQ(Val(now.online), Val(was.online));
    EXPECT_EQ(Val(now.connectors[2].workMode), NO_OUT);
  }
  // A layout write to an empty slot is stored without anything being sent.
  EXPECT_TRUE(CardRequests(kOut + 1).empty());

  EXPECT_EQ(device().DAT_UpdateDeviceSlotInterfaceWorkMode(kOut, nullptr), ACK_MANAGE_RAM_ERROR);
  // The tree is valid here, so the slot number is the one reason for the refusal.
  EXPECT_EQ(Write(SLOT_NUM, "{}"), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(log_.Count("FAULT: slotId(" + std::to_string(SLOT_NUM) + ") >= SLOT_NUM"), 1);
}

TEST_F(WorkMode, SlotFunctionSendsTheLayoutsCodeAndTheOutputChoice) {
  const std::vector<std::uint8_t> input_table = {0, 4,   0, 0, 1, 4,   0, 0, 2,   4,  0,
                                                 0, 3,   4, 0, 0, 4,   0, 2, 255, 5,  0,
                                                 2, 255, 6, 0, 2, 255, 7, 0, 2,   255};
  const Conn dl_copy{EN_INTERFACE_DL_HDMI1_4, COPY, DL};
  const Conn dl_main{EN_INTERFACE_DL_HDMI1_4, MAIN, DL};
  const Conn dp_main{EN_INTERFACE_DL_DP1_1, MAIN, DL};
  const Conn dp_copy{EN_INTERFACE_DL_DP1_1, COPY, DL};
  using Bytes = std::vector<std::vector<std::uint8_t>>;
  // `function` and `choice` list the data of each write expected at the two function codes; an
  // empty list means that no such write may go out. In the AUX_SLOT case the slot function is sent
  // first and the output choice refused afterwards, so a refused answer does not mean that the
  // card received nothing.
  const struct {
    const char *name;
    std::uint8_t slot;
    std::uint16_t model;
    Layout layout;
    en_err_code answer;
    Bytes function, choice;
  } cases[] = {
      {"input card: the connector table", kIn, 0x7706, {}, ACK_OK, {input_table}, {}},
      {"dual-link layout", kOut, 0x774B, {dl_copy, dl_main, dl_copy, dl_main}, ACK_OK, {{1}}, {}},
      {"HDMI and DP outputs",
       kOut,
       0x774C,
       {dp_main, dp_copy, dl_main, dl_copy},
       ACK_OK,
       {{0}},
       {{static_cast<std::uint8_t>(EN_INTERFACE_HDMIDP)}}},
      {"an output choice outside the output slots",
       AUX_SLOT,
       0x774C,
       {},
       ACK_MANAGE_PARAM_INVALID,
       {{0}},
       {}},
      {"a layout the catalogue lacks", kOut, 0x7746, {dl_main}, ACK_MANAGE_PARAM_INVALID, {}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Begin({{c.slot, c.model}});
    SetLayout(c.slot, c.layout);
    EXPECT_EQ(device().BUSL_SetSlotInterfaceWorkMode(c.slot), c.answer);
    EXPECT_EQ(Writes(c.slot, c.model, SLOT_FUNCTION), c.function);
    EXPECT_EQ(Writes(c.slot, c.model, OUTPUT_INTERFACE_MODE), c.choice);
  }
  // One of the five cases has a layout the catalogue lacks, and that one logs the failed lookup.
  // The check stands before the call on the empty slot, which fails to match as well.
  EXPECT_EQ(log_.Count("FAULT: GetInterfaceModeBySlotInfo err"), 1);
  EXPECT_EQ(device().BUSL_SetSlotInterfaceWorkMode(SLOT_NUM), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(log_.Count("slotId >= SLOT_NUM"), 1);
  // An empty slot's record matches nothing.
  EXPECT_EQ(device().BUSL_SetSlotInterfaceWorkMode(kOut + 1), ACK_MANAGE_PARAM_INVALID);
}

TEST_F(WorkMode, ACardThatRefusesOrMissesTheSlotFunctionIsTheWritesAnswer) {
  // Layouts the catalogue has, so that the slot function goes out.
  using Write = std::vector<std::pair<int, Conn>>;
  const Write input = {{1, {EN_INTERFACE_HDMI1_3, NO_OUT, SL}}};
  const Write dual_link = {{0, {EN_INTERFACE_DL_HDMI1_4, COPY, DL}},
                           {1, {EN_INTERFACE_DL_HDMI1_4, MAIN, DL}},
                           {2, {EN_INTERFACE_DL_HDMI1_4, COPY, DL}},
                           {3, {EN_INTERFACE_DL_HDMI1_4, MAIN, DL}}};
  const struct {
    const char *name;
    std::uint8_t slot;
    std::uint16_t model;
    Write write;
    std::string fault;  // the slot follows
    en_err_code answer;
  } cases[] = {
      {"input card refuses", kIn, 0x7706, input, R"({"cmd":"refuse","ack":3,"slot":)",
       static_cast<en_err_code>(3)},
      {"output card refuses", kOut, 0x774B, dual_link, R"({"cmd":"refuse","ack":3,"slot":)",
       static_cast<en_err_code>(3)},
      {"output card silent", kOut, 0x774B, dual_link,
       R"({"cmd":"fault","link":"eth","mode":"drop","slot":)", ACK_SUBCARD_TIMEOUT},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Begin({{c.slot, c.model}});
    // Only the slot function is refused: deleting the old interfaces resets their cards too.
    const std::uint32_t addr = GetSubCardProtoAddr(c.slot, c.model, SLOT_FUNCTION, 0, 0, 0);
    // Each case's text stops right after the slot key; the slot, the address and the closing brace
    // are added here. A command the chassis rejected would leave the card working and the case
    // would test nothing, so the test ends there.
    ASSERT_EQ(
        chassis_
            ->Command(c.fault + std::to_string(c.slot) + ",\"addr\":" + std::to_string(addr) + "}")
            .find("error"),
        std::string::npos);
    const int failed = log_.Count("FAULT: SLOT_FUNCTION cfg failed");
    const std::size_t from = log_.Lines().size();
    // A refusing card's own code, 3, comes back unchanged as the answer of the write, and a silent
    // card gives ACK_SUBCARD_TIMEOUT.
    EXPECT_EQ(WriteConnectors(c.slot, c.write), c.answer);
    EXPECT_EQ(log_.Count("FAULT: SLOT_FUNCTION cfg failed") - failed, 1);
    // The layout is kept and the rest of the write done.
    std::vector<int> written;
    // A failed slot function does not roll the write back: the record keeps the new modes, and the
    // interfaces of the written connectors are still made again, in connector order.
    for (const auto &[k, conn] : c.write) {
      EXPECT_EQ(Val(Record(c.slot).connectors[k].workMode), conn.mode) << k;
      EXPECT_EQ(Val(Record(c.slot).connectors[k].capacityMode), conn.cap) << k;
      written.push_back(k);
    }
    EXPECT_EQ(Recreated(from, c.slot), written);
  }
}

// The copy rules, each from a card whose connectors all hold settings and timings of their
// own (Seed): which connectors end with which source's settings and timing, and the copy
// registers.
TEST_F(WorkMode, EachCopyRuleCopiesItsConnectorsAndSetsItsRegisters) {
  const Conn sl3{EN_INTERFACE_HDMI1_3, MAIN, SL};
  const Conn dvi{EN_INTERFACE_DL_DVI1_4, MAIN, DL};
  const Conn none{EN_INTERFACE_INVAILD, NO_OUT, EN_INTERFACE_CAPACITY_MODE_UNVAILD};
  const Conn sdi12{EN_INTERFACE_12G_SDI, MAIN, K4};
  struct Copy {
    int src, dst;
    // The copies modelled below consult the hdcp and hdr flags alone; pattern, image quality and
    // colour are taken over in each copy listed.
    Same what;
  };
  const Same no_hdcp{false, true, true, true, false};
  const Same with_hdr{true, true, true, true, true};
  const Same plain{true, true, true, true, false};
  const struct {
    const char *name;
    std::uint8_t slot;
    std::uint16_t model;
    Layout layout;
    std::uint8_t copyMode;
    bool mvr;
    // The answer does not tell on each card whether something was copied: the 0x7745 row copies
    // settings and timing and answers ACK_OK, while the 0x774A row answers
    // ACK_MANAGE_DATA_MISMATCH for its copies.
    en_err_code answer;
    std::vector<Copy> copies;                  // settings, in order
    std::vector<std::pair<int, int>> timings;  // (source, destination)
    // 0 and -1 are different expectations. With 0 both registers are written with an empty mask,
    // as for the connector that copies itself; with -1 neither register may be touched.
    int mask;                                  // -1: no register write
  } cases[] = {
      {"0x7745 both candidates",
       kOut,
       0x7745,
       {{EN_INTERFACE_HDMI1_3, COPY, SL, 1}, sl3, {EN_INTERFACE_HDMI1_3, COPY, SL, 3}, sl3},
       1,
       false,
       ACK_OK,
       {{1, 0, plain}, {3, 2, plain}},
       {{1, 0}, {3, 2}},
       3},
      {"0x774E settings only with copy mode 0",
       kOut,
       0x774E,
       {{EN_INTERFACE_3G_SDI, MAIN, SL},
        {EN_INTERFACE_3G_SDI, MAIN, SL},
        {EN_INTERFACE_3G_SDI, COPY, SL, 1},
        {EN_INTERFACE_3G_SDI, MAIN, SL}},
       0,
       false,
       ACK_OK,
       {{1, 2, plain}},
       {},
       -1},
      {"0x7746 a connector copying itself",
       kOut,
       0x7746,
       {{EN_INTERFACE_SL_DVI, COPY, SL, 0},
        {EN_INTERFACE_SL_DVI, MAIN, SL},
        {EN_INTERFACE_INVAILD, COPY, SL, 1},
        {EN_INTERFACE_SL_DVI, MAIN, SL}},
       1,
       false,
       ACK_OK,
       {},
       {},
       0},
      {"0x7747 both candidates write 1",
       kOut,
       0x7747,
       {none, {EN_INTERFACE_DL_DVI1_4, COPY, DL, 3}, none, {EN_INTERFACE_DL_DVI1_4, COPY, DL, 1}},
       1,
       false,
       ACK_OK,
       {{3, 1, plain}, {1, 3, plain}},
       {},
       1},
      {"the multiviewer card",
       MVR_SLOT,
       0x7745,
       {{EN_INTERFACE_HDMI1_3, COPY, SL, 1}, sl3, sl3, sl3},
       1,
       true,
       ACK_OK,
       {{1, 0, plain}},
       {},
       0},
      {"0x774A dual link",
       kOut,
       0x774A,
       {{EN_INTERFACE_DL_DVI1_4, COPY, DL}, dvi, {EN_INTERFACE_DL_DVI1_4, COPY, DL}, dvi},
       1,
       false,
       ACK_MANAGE_DATA_MISMATCH,
       {{1, 0, plain}, {3, 2, plain}},
       {{1, 0}, {3, 2}},
       -1},
      {"0x774C the HDMI copy only",
       kOut,
       0x774C,
       {{EN_INTERFACE_DL_DP1_1, MAIN, DL},
        {EN_INTERFACE_DL_DP1_1, COPY, DL},
        {EN_INTERFACE_DL_HDMI1_4, MAIN, DL},
        {EN_INTERFACE_DL_HDMI1_4, COPY, DL}},
       1,
       false,
       ACK_MANAGE_DATA_MISMATCH,
       {{2, 3, with_hdr}},
       {{2, 3}},
       -1},
      {"0x774F the first 12G copy connector, to 1-3",
       kOut,
       0x774F,
       {sdi12,
        {EN_INTERFACE_12G_SDI, COPY, K4},
        {EN_INTERFACE_12G_SDI, COPY, K4},
        {EN_INTERFACE_12G_SDI, NO_OUT, K4}},
       1,
       false,
       ACK_MANAGE_DATA_MISMATCH,
       {{0, 1, no_hdcp}, {0, 2, no_hdcp}, {0, 3, no_hdcp}},
       {{0, 1}, {0, 2}, {0, 3}},
       -1},
      {"0x774F 3G-SDI copies nothing",
       kOut,
       0x774F,
       {{EN_INTERFACE_3G_SDI, COPY, SL},
        {EN_INTERFACE_3G_SDI, COPY, SL},
        {EN_INTERFACE_3G_SDI, MAIN, SL},
        {EN_INTERFACE_3G_SDI, MAIN, SL}},
       1,
       false,
       ACK_OK,
       {},
       {},
       -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Begin({{c.slot, c.model}});
    SetLayout(c.slot, c.layout);
    // The multiviewer type is put into the record by hand after the layout. With it, a 0x7745 card
    // copies settings but no timing and writes a mask of 0, unlike the same model in the first
    // row.
    if (c.mvr) {
      slot_info_t record = Record(c.slot);
      record.cardType = EN_CARD_MVR;
      ASSERT_EQ(device().BUSL_SetSlotInfoToData(c.slot, &record), ACK_OK);
    }
    Seed(c.slot);
    BUSL_InterfaceSettings expected[4];
    int width[4];
    for (std::uint8_t k = 0; k < 4; ++k) {
      expected[k] = Distinct(k + 1);
      width[k] = 1000 + k;
    }
    // The copies are replayed in order on a model of the four connectors, because a later copy can
    // read what an earlier one wrote. For 0x7747, connector 1 first takes the settings of
    // connector 3 (seed 4), and the copy from 1 to 3 then brings those same values back, so
    // connector 3 ends as it began.
    for (const Copy &copy : c.copies) {
      BUSL_InterfaceSettings &d = expected[copy.dst];
      const BUSL_InterfaceSettings &s = expected[copy.src];
      if (copy.what.hdcp) d.hdcp = s.hdcp;
      d.testPattern = s.testPattern;
      d.imageQuality = s.imageQuality;
      d.color = s.color;
      if (copy.what.hdr) d.hdr = s.hdr;
    }
    for (const auto &[src, dst] : c.timings) width[dst] = width[src];

    // Begin has already sent requests, possibly timings among them; the order check further down
    // must leave those out.
    const std::size_t from = CardRequests(c.slot).size();
    EXPECT_EQ(device().BUSL_SetSlotInterfaceCopyMode(c.slot, c.copyMode), c.answer);
    // All four connectors are checked, so a copy that also reached a connector outside the case's
    // list shows up as well.
    for (std::uint8_t k = 0; k < 4; ++k) {
      EXPECT_EQ(Compare(Settings(c.slot, k), expected[k]), kAll) << "connector " << int(k);
      EXPECT_EQ(Width(c.slot, k), width[k]) << "connector " << int(k);
    }
    using Bytes = std::vector<std::vector<std::uint8_t>>;
    const Bytes mask = c.mask < 0 ? Bytes{} : Bytes{{static_cast<std::uint8_t>(c.mask)}};
    // Both registers take the same mask and must be written once. For 0x7745 bit 0 stands for
    // connector 0 and bit 1 for connector 2, so both copies together give 3. The count runs from
    // Begin, so a mask sent during setup would fail here too.
    EXPECT_EQ(WritesAt(c.slot, 0x19036080), mask);
    EXPECT_EQ(WritesAt(c.slot, 0x1A0E0080), mask);
    if (c.mask >= 0) {
      // The two mask registers together; the copied timing comes after them.
      auto requests = CardRequests(c.slot);
      requests.erase(requests.begin(), requests.begin() + static_cast<long>(from));
      auto mask_at = std::find_if(requests.begin(), requests.end(),
                                  [](const auto &r) { return r.addr == 0x19036080; });
      ASSERT_NE(mask_at, requests.end());
      // This also guards the next line, which reads the request after the mask: the second
      // register has to follow the first with nothing in between.
      ASSERT_NE(mask_at + 1, requests.end());
      EXPECT_EQ((mask_at + 1)->addr, 0x1A0E0080);
      // A timing write on any of the four channels before the mask would mean that timing was
      // copied while the card still had its old copy registers.
      for (std::uint8_t k = 0; k < 4; ++k)
        for (auto r = requests.begin(); r != mask_at; ++r)
          EXPECT_NE(r->addr, GetSubCardProtoAddr(c.slot, c.model, TIMING, k, 0, 0));
    }
  }
}

TEST_F(WorkMode, SettingsCopiesRunInOrderAndTheHdrCopyProgramsTheCopyConnector) {
  Begin({{kOut, 0x774C}});
  SetLayout(kOut, {{EN_INTERFACE_DL_DP1_1, MAIN, DL},
                   {EN_INTERFACE_DL_DP1_1, MAIN, DL},
                   {EN_INTERFACE_DL_HDMI1_4, MAIN, DL},
                   {EN_INTERFACE_DL_HDMI1_4, COPY, DL}});
  Seed(kOut);
  // Interface creation announced standard range on connector 3 already; only what the
  // copy adds counts.
  const std::size_t gamuts_before = Writes(kOut, 0x774C, OUTPUT_HDR_GAMUT, 3).size();
  const std::size_t drms_before = Writes(kOut, 0x774C, OUTPUT_HDR_DRM, 3).size();
  const std::size_t from = log_.Lines().size();
  const std::size_t sent_before = CardRequests(kOut).size();
  // Copy mode 0 copies settings without timing. ACK_MANAGE_DATA_MISMATCH says here that connector
  // 3 changed.
  ASSERT_EQ(device().BUSL_SetSlotInterfaceCopyMode(kOut, 0), ACK_MANAGE_DATA_MISMATCH);
  const char *markers[] = {"image quality is diff", "hdr info is diff"};
  std::vector<std::string> seen;
  const std::vector<std::string> lines = log_.Lines();
  // The log shows that image quality is handled before HDR, each once. HDCP is not among these
  // markers, so its place is checked through the card's requests below.
  for (std::size_t i = from; i < lines.size(); ++i)
    for (const char *m : markers)
      if (lines[i].find(m) != std::string::npos) seen.push_back(m);
  EXPECT_EQ(seen, std::vector<std::string>(std::begin(markers), std::end(markers)));
  // The HDCP copy goes first: connector 3 has its HDCP request before its HDR gamut.
  const long hdcp = GetSubCardProtoAddr(kOut, 0x774C, HDCPENCRYPTION, 3, 0, 0);
  const long hdr_gamut = GetSubCardProtoAddr(kOut, 0x774C, OUTPUT_HDR_GAMUT, 3, 0, 0);
  std::vector<long> order;
  const auto sent = CardRequests(kOut);
  for (std::size_t i = sent_before; i < sent.size(); ++i)
    if (sent[i].addr == hdcp || sent[i].addr == hdr_gamut) order.push_back(sent[i].addr);
  // The whole list is compared, so a second HDCP or gamut request would fail as well as a wrong
  // order.
  EXPECT_EQ(order, (std::vector<long>{hdcp, hdr_gamut}));
  // Connector 2's HDR card parameters to connector 3: the gamut, then the InfoFrame.
  std::vector<std::uint8_t> drm;
  // Seed gave connector 2 the gamut 10 + 2 and InfoFrame bytes starting at 2, so 12 and 2, 3, 4
  // and so on prove that the parameters came from the source and not from connector 3, whose own
  // would be 13 and 3, 4, 5.
  for (int i = 0; i < HDR_DRM_BUF_LEN; ++i) drm.push_back(static_cast<std::uint8_t>(2 + i));
  const auto gamuts = Writes(kOut, 0x774C, OUTPUT_HDR_GAMUT, 3);
  const auto drms = Writes(kOut, 0x774C, OUTPUT_HDR_DRM, 3);
  // The counts are asserted first because back() on an empty list is undefined.
  ASSERT_EQ(gamuts.size(), gamuts_before + 1);
  ASSERT_EQ(drms.size(), drms_before + 1);
  EXPECT_EQ(gamuts.back(), (std::vector<std::uint8_t>{12}));
  EXPECT_EQ(drms.back(), drm);

  // Equal now: nothing more.
  const std::size_t requests = CardRequests(kOut).size();
  // With source and destination equal the same call answers ACK_OK and sends nothing, so repeating
  // a copy costs the card no traffic.
  EXPECT_EQ(device().BUSL_SetSlotInterfaceCopyMode(kOut, 0), ACK_OK);
  EXPECT_EQ(CardRequests(kOut).size(), requests);

  // The gamut write's failure is logged; the InfoFrame still goes and answers.
  const long gamut = GetSubCardProtoAddr(kOut, 0x774C, OUTPUT_HDR_GAMUT, 3, 0, 0);
  chassis_->Command(R"({"cmd":"refuse","slot":)" + std::to_string(kOut) + R"(,"addr":)" +
                    std::to_string(gamut) + R"(,"ack":3})");
  // The destination comes first in the arguments and the source second: connector 3 takes
  // connector 2's parameters. With the gamut refused, the result is that of the InfoFrame write,
  // so ACK_OK here does not mean that both were accepted.
  EXPECT_EQ(func_copy_set_hdr_subcard_ic(&im(), kOut, 3, 0, kOut, 2, 0), ACK_OK);
  EXPECT_EQ(Writes(kOut, 0x774C, OUTPUT_HDR_DRM, 3).size(), drms_before + 2);
  EXPECT_EQ(log_.Count("FAULT: WriteOutputCard HDR Config Error"), 1);
  EXPECT_EQ(func_copy_set_hdr_subcard_ic(nullptr, kOut, 3, 0, kOut, 2, 0), ACK_MANAGE_RAM_ERROR);
}

TEST_F(WorkMode, CopySourcesOutsideTheVideoConnectorsAreSkippedAndLogged) {
  const struct {
    const char *name;
    std::uint16_t model;
    Layout layout;
    int mask;
  } cases[] = {
      {"0x774B connector 3",
       0x774B,
       {{EN_INTERFACE_HDMI1_4, MAIN, SL},
        {EN_INTERFACE_HDMI1_4, MAIN, SL},
        {EN_INTERFACE_HDMI1_4, MAIN, SL},
        {EN_INTERFACE_HDMI1_4, COPY, SL}},
       -1},
      {"0x774D HDMI connector 0",
       0x774D,
       {{EN_INTERFACE_DL_HDMI1_4, COPY, DL},
        {EN_INTERFACE_DL_DP1_1, MAIN, DL},
        {EN_INTERFACE_DL_HDMI1_4, MAIN, DL},
        {EN_INTERFACE_DL_HDMI1_4, MAIN, DL}},
       -1},
      {"0x7745 a copyId above connector 3",
       0x7745,
       {{EN_INTERFACE_HDMI1_3, COPY, SL, 4},
        {EN_INTERFACE_HDMI1_3, MAIN, SL},
        {EN_INTERFACE_HDMI1_3, MAIN, SL},
        {EN_INTERFACE_HDMI1_3, MAIN, SL}},
       0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The neighbouring slot holds a card with seeded settings. Since entry slot * 4 + 4 is that
    // card's connector 0, a source past connector 3 would find real data there instead of nothing,
    // and the copy has to be refused by its connector number.
    Begin({{kOut, c.model}, {kOut + 1, 0x7745}});
    SetLayout(kOut, c.layout);
    Seed(kOut);
    Seed(kOut + 1);
    const int skipped = log_.Count("skipped");
    const int lookups = log_.Count("interface id info Error");
    EXPECT_EQ(device().BUSL_SetSlotInterfaceCopyMode(kOut, 1), ACK_OK);
    // The skip must be logged once, and no failed id lookup may appear: the source is turned down
    // before the interface manager is asked for it.
    EXPECT_EQ(log_.Count("skipped") - skipped, 1);
    EXPECT_EQ(log_.Count("interface id info Error") - lookups, 0) << "never looked up";
    for (std::uint8_t k = 0; k < 4; ++k) {
      EXPECT_EQ(Compare(Settings(kOut, k), Distinct(k + 1)), kAll) << int(k);
      EXPECT_EQ(Width(kOut, k), 1000 + k);
    }
    using Bytes = std::vector<std::vector<std::uint8_t>>;
    // The 0x7745 card still gets its mask registers written, with 0, although its one candidate
    // was skipped; the other two cards get no register write.
    EXPECT_EQ(WritesAt(kOut, 0x19036080),
              c.mask < 0 ? Bytes{} : Bytes{{static_cast<std::uint8_t>(c.mask)}});
  }
}

TEST_F(WorkMode, CopyModeOfCardsWithoutOneAnswers18AndChangesNothing) {
  const struct {
    std::uint8_t slot;
    std::uint16_t model;
  } cases[] = {{kIn, 0x7706}, {AUX_SLOT, 0x7749}, {kOut, 0x1234}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.model);
    Begin({{c.slot, c.model}});
    slot_info_t record = Record(c.slot);
    // The model is written into the record by hand, so that 0x1234 is what the copy sees whatever
    // identification made of the card.
    record.modelId = c.model;
    // Connector 0 is made a copy of connector 1, so there is something to copy and unchanged
    // settings show that the card's model, not the layout, stopped it.
    record.connectors[0].workMode = COPY;
    record.connectors[0].copyId = Id(c.slot, 1);
    ASSERT_EQ(device().BUSL_SetSlotInfoToData(c.slot, &record), ACK_OK);
    Seed(c.slot);
    // Counted over the whole chassis, so a request sent to another slot by mistake would be
    // noticed too.
    const std::size_t requests = CardRequests().size();
    EXPECT_EQ(device().BUSL_SetSlotInterfaceCopyMode(c.slot, 1), ACK_MANAGE_PARAM_INVALID);
    EXPECT_EQ(Compare(Settings(c.slot, 0), Distinct(1)), kAll);
    EXPECT_EQ(CardRequests().size(), requests);
  }
  EXPECT_EQ(device().BUSL_SetSlotInterfaceCopyMode(SLOT_NUM, 1), ACK_MANAGE_PARAM_INVALID);
}

TEST_F(WorkMode, InterfaceModeLookupFollowsTheCatalogue) {
  Begin({{kOut, 0x774C}});
  SetLayout(kOut, {{EN_INTERFACE_DL_DP1_1, MAIN, DL},
                   {EN_INTERFACE_DL_DP1_1, COPY, DL},
                   {EN_INTERFACE_DL_HDMI1_4, MAIN, DL},
                   {EN_INTERFACE_DL_HDMI1_4, COPY, DL}});
  // Both fields start with values other than the expected 0 and EN_INTERFACE_HDMIDP, so a lookup
  // that left one unset would show.
  Subcard_Interface_Mode_t mode{7, EN_INTERFACE_DP};
  EXPECT_EQ(device().BUSL_GetSubcardInterfaceMode(kOut, &mode), ACK_OK);
  EXPECT_EQ(mode.type_function, 0);
  EXPECT_EQ(mode.interface_choose_mode, EN_INTERFACE_HDMIDP);
  // Replacing connector 0 with a single-link HDMI 1.3 main makes a layout the catalogue does not
  // have. The caller's structure must then keep the answer of the lookup before.
  SetLayout(kOut, {{EN_INTERFACE_HDMI1_3, MAIN, SL}});
  EXPECT_EQ(device().BUSL_GetSubcardInterfaceMode(kOut, &mode), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(mode.interface_choose_mode, EN_INTERFACE_HDMIDP) << "left as it was";
  EXPECT_EQ(device().BUSL_GetSubcardInterfaceMode(kOut, nullptr), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(device().BUSL_GetSubcardInterfaceMode(SLOT_NUM, &mode), ACK_MANAGE_PARAM_INVALID);
}

// The interface manager's copy operations on their own.
TEST_F(WorkMode, TimingRecordsConvertEveryKeyBothWays) {
  // No card is needed: the timing data of the connectors exists once the interface manager is
  // initialised.
  Begin({});
  DAT_DataClass *src = Preset(kOut, 0);
  DAT_DataClass *dst = Preset(kOut, 1);
  // A null `side` means the key stands at the top level; otherwise it belongs to the horizontal or
  // vertical object. The time values differ from one another, so two swapped fields would show up
  // in the checks.
  const struct {
    const char *side, *key;
    int value;
  } keys[] = {{nullptr, "interlaced", 1},        {"horizontal", "totalTime", 4400},
              {"horizontal", "sync", 88},        {"horizontal", "addTime", 3840},
              {"horizontal", "frontPorch", 176}, {"horizontal", "syncPolarity", 1},
              {"vertical", "totalTime", 2250},   {"vertical", "sync", 10},
              {"vertical", "addTime", 2160},     {"vertical", "frontPorch", 8},
              {"vertical", "syncPolarity", 1},   {nullptr, "refresh", 3000},
              {nullptr, "compatMode", 7}};
  for (const auto &k : keys)
    ASSERT_TRUE(k.side ? src->SetObjectInt(k.side, k.key, k.value) : src->SetInt(k.key, k.value));
  video_timing_t t{};
  // The numbers go over unscaled, but polarity is translated: a syncPolarity of 1 becomes NEGATIVE
  // in the structure and must come back as 1 in the second half of the test.
  ASSERT_EQ(im().func_timingDataToStruct(src, &t), ACK_OK);
  EXPECT_EQ(Val(t.interlaced), 1);
  EXPECT_EQ(Val(t.HTotal), 4400);
  EXPECT_EQ(Val(t.HSync), 88);
  EXPECT_EQ(Val(t.HActive), 3840);
  EXPECT_EQ(Val(t.HFrontporch), 176);
  EXPECT_EQ(Val(t.HPolarity), NEGATIVE);
  EXPECT_EQ(Val(t.VTotal), 2250);
  EXPECT_EQ(Val(t.VSync), 10);
  EXPECT_EQ(Val(t.VActive), 2160);
  EXPECT_EQ(Val(t.VFrontporch), 8);
  EXPECT_EQ(Val(t.VPolarity), NEGATIVE);
  EXPECT_EQ(Val(t.freq), 3000);
  EXPECT_EQ(Val(t.CompatMode), 7);

  ASSERT_EQ(im().func_copy_timing_struct_2_data(&t, dst), ACK_OK);
  // The file is read on its own, since the data object would return the values from memory even if
  // nothing had been saved.
  MIO_JSONPtr stored(MIO_JSON_FromFile(dst->dataFileName));
  ASSERT_TRUE(stored) << "saved at once";
  for (const auto &k : keys) {
    SCOPED_TRACE(k.key);
    EXPECT_EQ(k.side ? dst->GetObjectInt(k.side, k.key, -1) : dst->GetInt(k.key, -1), k.value);
    const MIO_JSON *parent = k.side ? MIO_JSON_GetObjectItem(stored.get(), k.side) : stored.get();
    EXPECT_EQ(MIO_JSON_GetObjectItemInt(parent, k.key, -1), k.value);
  }
  EXPECT_EQ(im().func_timingDataToStruct(nullptr, &t), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(im().func_copy_timing_struct_2_data(&t, nullptr), ACK_MANAGE_RAM_ERROR);

  // The copy: 17 when it changed the destination, then 0; 19 for what is missing.
  Preset(kOut, 2)->SetObjectInt("vertical", "addTime", 1200);
  EXPECT_EQ(func_update_copy_interface_timing(kOut, 2, 3), ACK_MANAGE_DATA_MISMATCH);
  EXPECT_EQ(Preset(kOut, 3)->GetObjectInt("vertical", "addTime", -1), 1200);
  EXPECT_EQ(func_update_copy_interface_timing(kOut, 2, 3), ACK_OK);
  // Connector 4 and slot SLOT_NUM have no timing to copy; both are answered as missing data and
  // not as a change.
  EXPECT_EQ(func_update_copy_interface_timing(kOut, 2, 4), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(func_update_copy_interface_timing(SLOT_NUM, 0, 1), ACK_MANAGE_RAM_ERROR);
}

TEST_F(WorkMode, InterfaceCopiesAnswerWhetherTheyChangedTheDestination) {
  Begin({{kOut, 0x7745}});
  const struct {
    const char *name;
    std::function<en_err_code()> copy;
  } copies[] = {
      {"colour", [&] { return im().DAT_CopyInterfaceColorPara(kOut, 0, 0, kOut, 1, 0); }},
      {"image quality",
       [&] { return im().Func_CopyInterfaceImageQualityPara(kOut, 0, 0, kOut, 1, 0, nullptr); }},
      {"hdr", [&] { return im().dat_copy_interface_hdr_Para(kOut, 0, 0, kOut, 1, 0); }},
  };
  for (const auto &c : copies) {
    SCOPED_TRACE(c.name);
    // Seeding again for each operation makes the two connectors differ once more, so the first
    // call has something to change and the second finds them equal.
    Seed(kOut);
    EXPECT_EQ(c.copy(), ACK_MANAGE_DATA_MISMATCH);
    EXPECT_EQ(c.copy(), ACK_OK);
  }
  // The destination is named first in these calls. Here the source is what lies outside the range,
  // once by connector and once by slot, and both give the same answer.
  EXPECT_EQ(im().DAT_CopyInterfaceColorPara(kOut, 0, 0, kOut, 4, 0), ACK_PROTOCOL_VERIFY_ERROR);
  EXPECT_EQ(im().dat_copy_interface_hdr_Para(kOut, 0, 0, SLOT_NUM, 0, 0),
            ACK_PROTOCOL_VERIFY_ERROR);
  EXPECT_EQ(log_.Count("interface id info Error: slot_id = " + std::to_string(SLOT_NUM)), 1);

  // Gamma alone: taken from a DF card (the flag says so) and not from a Q card; no answer
  // 17 either way.
  for (bool q : {false, true}) {
    SCOPED_TRACE(q ? "Q" : "DF");
    Seed(kOut);
    // Connector 0 gets the settings of its source, connector 1, with gamma as the one difference:
    // 90 against 202. On a DF card the copy brings 202 and sets the flag; on a Q card gamma stays
    // 90 and the flag stays 0. The answer is ACK_OK in both, so the flag is what tells a caller
    // about a gamma change.
    BUSL_InterfaceSettings dst = Distinct(2);
    dst.imageQuality.gamma = 90;
    testsupport::WriteSettings(im(), kOut, 0, dst);
    device().protocol_version[kOut] = q ? 1 : 0;
    std::uint8_t changed = 0;
    EXPECT_EQ(im().Func_CopyInterfaceImageQualityPara(kOut, 0, 0, kOut, 1, 0, &changed), ACK_OK);
    EXPECT_EQ(changed, q ? 0 : 1);
    EXPECT_EQ(Settings(kOut, 0).imageQuality.gamma, q ? 90 : Distinct(2).imageQuality.gamma);
  }
  // Back to DF before the last check, so that connector 0 keeping its image quality there cannot
  // be put down to the Q rule for gamma.
  device().protocol_version[kOut] = 0;
  // A connector that carries no picture takes no image quality.
  Seed(kOut);
  SetLayout(kOut, {{EN_INTERFACE_HDMI1_3, MAIN, EN_INTERFACE_CAPACITY_MODE_UNVAILD}});
  EXPECT_EQ(im().Func_CopyInterfaceImageQualityPara(kOut, 0, 0, kOut, 1, 0, nullptr), ACK_OK);
  EXPECT_EQ(Settings(kOut, 0).imageQuality, Distinct(1).imageQuality);
}

TEST_F(WorkMode, CopyTimingFollowsTheCardsPairingOfConnectors) {
  Begin({{kOut, 0x7745}});
  Seed(kOut);
  // This is a local copy that is handed to the function and never stored, so its model and copyIds
  // can be changed from call to call while the card stays a 0x7745.
  slot_info_t record = Record(kOut);
  record.connectors[2].copyId = Id(kOut, 3);
  EXPECT_EQ(im().Func_SetInterfaceCopyTiming(&record, 2), ACK_OK);
  EXPECT_EQ(Width(kOut, 2), 1003);
  // On a 0x7747 record connectors 1 and 3 form the pair. The call names connector 1, which is also
  // the source, yet the timing lands on connector 3 (1001 instead of 1003), so the connector
  // passed in is not always the destination.
  record.modelId = 0x7747;
  record.connectors[1].copyId = Id(kOut, 1);
  EXPECT_EQ(im().Func_SetInterfaceCopyTiming(&record, 1), ACK_OK);
  EXPECT_EQ(Width(kOut, 3), 1001);
  record.modelId = 0x7745;
  record.connectors[0].copyId = Id(kOut, 0);  // no connector before 0
  EXPECT_EQ(im().Func_SetInterfaceCopyTiming(&record, 0), ACK_MANAGE_PARAM_INVALID);
  record.connectors[0].copyId = Id(SLOT_NUM, 1);
  EXPECT_EQ(im().Func_SetInterfaceCopyTiming(&record, 0), ACK_PROTOCOL_VERIFY_ERROR);
  // Neither of the two refused calls may have touched the timing of connector 0.
  EXPECT_EQ(Width(kOut, 0), 1000);
  EXPECT_EQ(im().Func_SetInterfaceCopyTiming(nullptr, 0), ACK_MANAGE_RAM_ERROR);
}

TEST_F(WorkMode, DeletionWithResetPutsTheSettingsBackToTheirDefaults) {
  Begin({{kOut, 0x7745}});
  Seed(kOut);
  // The fourth argument asks for the reset. Connector 0 is deleted without it and must keep
  // Distinct(1), which shows that deletion alone leaves the settings in place.
  ASSERT_EQ(im().BUSL_DeleteInterface(kOut, 0, 0, 0, 0), ACK_OK);
  // The HDR reset comes last and finds the interface no longer live: its answer, 19.
  ASSERT_EQ(im().BUSL_DeleteInterface(kOut, 1, 0, 1, 0), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(Compare(Settings(kOut, 0), Distinct(1)), kAll);
  // An output's reset is 8-bit RGB whatever the templates say; its range is not reset.
  BUSL_InterfaceSettings reset = BUSL_DefaultInterfaceSettings();
  // Connector 1 was seeded with the colour values 2, 1, 2. The first goes to 8 and the last to 0,
  // while the range keeps the seed's 1.
  reset.color = {8, Distinct(2).color.presetColorRange, 0};
  EXPECT_EQ(Compare(Settings(kOut, 1), reset), kAll);
}

TEST_F(WorkMode, TestPatternTakesItsDefaultsAndIsSavedWhateverTheAnswer) {
  Begin({});
  root_->AuxiliaryManage = BUSL_CreateAuxiliaryFuncManageStruct();
  root_->AuxiliaryManage->Init();
  const std::string file = "./data/Device/interfaceMapping.json";
  // The path goes into a fixed-size buffer inside the data object, hence the bounded write.
  // Setting it here makes the file that the update saves known to the checks below.
  std::snprintf(device().interfaceMappingData->dataFileName, DAT_DataClass::kDataFileNameSize, "%s",
                file.c_str());
  // The first request gives nothing but `enable`, so the other values expected are the defaults.
  // The second gives each remaining key a value unlike its default, so a key that was ignored
  // would show.
  const struct {
    const char *json;
    set_interface_test_pattern_stru_def expected;
  } cases[] = {
      {R"({"testPattern":{"enable":1}})", {{0}, {1, 0x300, 3, 5, 0, 4}}},
      {R"({"general":{"type":2},"testPattern":{"enable":1,"type":257,"bright":1,"grid":9,)"
       R"("gridType":2,"speed":6}})",
       {{2}, {1, 257, 1, 9, 2, 6}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.json);
    MIO_JSONPtr json(MIO_JSON_Parse(c.json));
    EXPECT_EQ(device().DAT_UpdateDeviceTestPattern(json.get()), ACK_OK);
    const set_interface_test_pattern_stru_def &r =
        root_->AuxiliaryManage->set_interface_test_pattern_stru;
    const auto &got = r.test_pattern_stru;
    const auto &want = c.expected.test_pattern_stru;
    EXPECT_EQ(r.general_stru.type, c.expected.general_stru.type);
    EXPECT_EQ(got.enable, want.enable);
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.bright, want.bright);
    EXPECT_EQ(got.grid, want.grid);
    EXPECT_EQ(got.gridType, want.gridType);
    EXPECT_EQ(got.speed, want.speed);
    // In the first case the request has no type, so finding 0x300 in the file shows that the
    // defaults are saved along with what the client sent.
    MIO_JSONPtr stored(MIO_JSON_FromFile(file.c_str()));
    EXPECT_EQ(
        MIO_JSON_GetObjectItemInt(MIO_JSON_GetObjectItem(stored.get(), "testPattern"), "type", -1),
        c.expected.test_pattern_stru.type);
  }

  // Without the auxiliary-functions manager the answer is 19; the file is saved still.
  root_->AuxiliaryManage.reset();
  MIO_JSONPtr json(MIO_JSON_Parse(R"({"testPattern":{"type":513}})"));
  EXPECT_EQ(device().DAT_UpdateDeviceTestPattern(json.get()), ACK_MANAGE_RAM_ERROR);
  MIO_JSONPtr stored(MIO_JSON_FromFile(file.c_str()));
  EXPECT_EQ(
      MIO_JSON_GetObjectItemInt(MIO_JSON_GetObjectItem(stored.get(), "testPattern"), "type", -1),
      513);
  EXPECT_EQ(device().DAT_UpdateDeviceTestPattern(nullptr), ACK_MANAGE_RAM_ERROR);
}

}  // namespace

// Identification reads a card between reading its slot record and storing it; a layout
// written meanwhile stays, and the identity the client's write leaves alone is the one
// identification found.
TEST_F(WorkMode, ALayoutWrittenWhileTheCardIsIdentifiedStays) {
  Begin({{kOut, 0x7745}});
  // The unanswered read waits this long for its reply, which is the window in which the layout
  // write below has to land.
  g_aux_timing.reply_wait_ms = 1500;
  // The board-id read (card address 7) goes unanswered, which holds identification after
  // its first read of the record.
  chassis_->Command(R"({"cmd":"fault","link":"eth","mode":"drop","slot":)" + std::to_string(kOut) +
                    R"(,"addr":7})");
  // Begin has identified the card once already, so earlier reads of address 7 must not count as
  // the one that is waited for.
  const std::size_t before = CardRequests(kOut).size();
  std::thread identify([&] { GetSubcardDeviceInfor(&device(), kOut); });
  // This polls for at least five seconds in total until the board-id read has reached the card; by
  // then identification holds the old slot record. If the read never appears, the test goes on to
  // the write regardless.
  for (int i = 0; i < 5000; ++i) {
    const std::vector<Request> seen = CardRequests(kOut);
    bool reading = false;
    for (std::size_t n = before; n < seen.size(); ++n) reading |= seen[n].addr == 7;
    if (reading) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // EXPECT and not ASSERT: leaving the test here with the thread still running would destroy a
  // joinable std::thread and end the whole program.
  EXPECT_EQ(WriteConnectors(kOut, {{0, Conn{EN_INTERFACE_HDMI1_3, NO_OUT, SL}}}), ACK_OK);
  // Joined before the record is read, because identification stores its own result last and that
  // is the step that could overwrite the new layout.
  identify.join();
  const slot_info_t record = Record(kOut);
  // Packed fields, read by value.
  const int mode = record.connectors[0].workMode, online = record.online, model = record.modelId;
  EXPECT_EQ(mode, NO_OUT);
  EXPECT_EQ(online, EN_CARD_ONLINE);
  EXPECT_EQ(model, 0x7745);
  // The slot's data object is read directly as well as through the record, so the layout must have
  // survived in the stored data itself.
  EXPECT_EQ(device().slotsData[kOut]->GetArrayInt("connectors", 0, "workMode", -1), NO_OUT);
}
