// Input signals and output lock states: what the signal and lock commands and the
// scenario's card keys set, and how each family's card answers the reads of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Fixture.h"
#include "Signals.h"

namespace {

using vchassis_test::Bench;
using vchassis_test::Str;
using wire::Bytes;

// DF and Q input cards in slots 1 and 2, DF and Q output cards in slots 9 and 10.
constexpr const char *kCards = R"({"chassis":"C17","cards":[
  {"slot":0,"model":"0x7749"},
  {"slot":1,"model":"0x7706"},
  {"slot":2,"model":"0x7708","family":"Q"},
  {"slot":9,"model":"0x7746"},
  {"slot":10,"model":"0x774C","family":"Q"}]})";

Bytes Le16s(std::initializer_list<unsigned> values) {
  Bytes b;
  for (unsigned v : values) wire::Le16(b, v);
  return b;
}

// What a card answers a read with: a DF reply's data, a Q reply's record.
Bytes DfAnswer(Bench &b, uint8_t slot, uint32_t addr, unsigned len) {
  return b.Card(wire::DfRead(0x7706, slot, addr, len)).data;
}
Bytes QAnswer(Bench &b, uint8_t slot, uint32_t addr, const Bytes &request) {
  wire::CardReply r = b.Card(wire::QFrame(0x7708, slot, 2, addr, request));
  EXPECT_EQ(r.ack, 0u);
  return wire::QRecordOf(r.data);
}

Bytes SourceInfo(const Bytes &head, uint16_t colorimetry, const Bytes &frame) {
  Bytes s = head;
  wire::Le16(s, colorimetry);
  s.insert(s.end(), frame.begin(), frame.end());
  s.resize(vchassis::kSourceInfoSize, 0);
  return s;
}

TEST(Signals, ReadsAnswerEachConnectorsSignalInTheFormOfTheRead) {
  Bench b{kCards};
  for (int slot : {1, 2}) {
    const std::string s = std::to_string(slot);
    ASSERT_TRUE(b.CommandOk(R"({"cmd":"signal","slot":)" + s +
                            R"(,"connector":0,"width":1920,"height":1080,"refresh":6000,"hdcp":1,)"
                            R"("colorSpace":2,"capacity":3,"colorDepth":1,"interlace":0,)"
                            R"("range":1,"colorimetry":2,"hdr":{"eotf":2,"maxCll":1000}})"));
    ASSERT_TRUE(b.CommandOk(R"({"cmd":"signal","slot":)" + s +
                            R"(,"connector":1,"width":3840,"height":2160,"refresh":5994,)"
                            R"("hdr":"0102"})"));
  }
  Bytes frame(32, 0);
  frame[4] = 2;
  frame[26] = 1000 & 0xFF;
  frame[27] = 1000 >> 8;
  const Bytes res0 = Le16s({1920, 1080, 6000}), res1 = Le16s({3840, 2160, 5994});
  const Bytes source0 = SourceInfo({1, 2, 3, 1, 0, 1}, 2, frame);
  const Bytes source1 = SourceInfo({0, 0, 0, 0, 0, 0}, 0, {1, 2});
  const Bytes head(7, 0);  // a record-form read: the head alone, the address unconverted
  auto with_head = [&head](const Bytes &value) {
    Bytes out = head;
    out.insert(out.end(), value.begin(), value.end());
    return out;
  };
  struct Case {
    const char *what;
    Bytes got, expected;
  };
  const Case cases[] = {
      // Connector registers step by one address: each is read whole at its own.
      {"DF RES 0", DfAnswer(b, 1, 0x1000000, 6), res0},
      {"DF RES 1", DfAnswer(b, 1, 0x1000001, 6), res1},
      {"DF SOURCE_INFO 0", DfAnswer(b, 1, 0x1000200, 40), source0},
      {"DF SOURCE_INFO 1", DfAnswer(b, 1, 0x1000201, 40), source1},
      {"DF RES of a connector without a signal", DfAnswer(b, 1, 0x1000002, 6), Bytes(6, 0)},
      {"Q RES 0, direct", QAnswer(b, 2, 0x1000000, Bytes(6, 0xFF)), res0},
      {"Q SOURCE_INFO 1, direct", QAnswer(b, 2, 0x1000201, Bytes(40, 0xFE)), source1},
      {"Q RES 1, record form", QAnswer(b, 2, 0x1000001, head), with_head(res1)},
      {"Q SOURCE_INFO 0, record form", QAnswer(b, 2, 0x1000200, head), with_head(source0)},
  };
  for (const Case &c : cases) EXPECT_EQ(wire::Hex(c.got), wire::Hex(c.expected)) << c.what;
  // read_mem answers the registers as the card does.
  EXPECT_EQ(b.Memory(2, 0x1000001, 6, false), wire::Hex(res1));
  EXPECT_EQ(b.Memory(1, 0x1000200, 40, true), wire::Hex(source0));
}

TEST(Signals, FieldsLeftOutKeepTheirValuesAndOffIsNoSignal) {
  Bench b{kCards};
  ASSERT_TRUE(b.CommandOk(
      R"({"cmd":"signal","slot":1,"connector":2,"width":1920,"height":1080,"refresh":6000,"hdcp":1})"));
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"signal","slot":1,"connector":2,"refresh":5995,"hdcp":2})"));
  EXPECT_EQ(b.Memory(1, 0x1000002, 6, false), wire::Hex(Le16s({1920, 1080, 5995})));
  EXPECT_EQ(DfAnswer(b, 1, 0x1000202, 1), Bytes{2});
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"signal","slot":1,"connector":2,"off":true})"));
  EXPECT_EQ(DfAnswer(b, 1, 0x1000002, 6), Bytes(6, 0));
  EXPECT_EQ(DfAnswer(b, 1, 0x1000202, 1), Bytes{2}) << "the source record stays";
  // The signal is the card's own at once: nothing waits for the update.
  EXPECT_EQ(b.Pending(1), 0);
  EXPECT_EQ(b.Memory(1, 0x1000202, 1, true), "02");
}

TEST(Signals, WriteMemReachesTheRegistersAndReadsAppliedStillSeesThem) {
  vchassis::Scenario s = vchassis_test::ScenarioOf(kCards);
  s.readsApplied = true;
  Bench b{s};
  const Bytes res = Le16s({1280, 720, 5000});
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"write_mem","slot":2,"addr":16777219,"data":")" +
                          wire::Hex(res) + R"("})"));
  EXPECT_EQ(QAnswer(b, 2, 0x1000003, Bytes(6, 0xFF)), res);
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"signal","slot":1,"connector":3,"colorDepth":3})"));
  EXPECT_EQ(DfAnswer(b, 1, 0x1000203, 4), (Bytes{0, 0, 0, 3}));
}

TEST(Signals, CommandsRefuseWhatNoCardReports) {
  Bench b{kCards};
  struct Case {
    const char *command;
    const char *error;
  };
  const Case cases[] = {
      {R"({"cmd":"signal","slot":1,"width":1920})", "connector missing"},
      {R"({"cmd":"signal","slot":1,"connector":8})", "connector out of range"},
      {R"({"cmd":"signal","slot":1,"connector":0,"colourSpace":1})", "unknown member colourSpace"},
      {R"({"cmd":"signal","slot":1,"connector":0,"refresh":70000})", "refresh out of range"},
      {R"({"cmd":"signal","slot":1,"connector":0,"hdcp":256})", "hdcp out of range"},
      {R"({"cmd":"signal","slot":1,"connector":0,"off":true,"width":1})", "off excludes"},
      {R"({"cmd":"signal","slot":1,"connector":0,"hdr":"zz"})", "hdr must be"},
      {R"({"cmd":"signal","slot":1,"connector":0,"hdr":{"eotf":1,"max":2}})",
       "unknown member hdr.max"},
      {R"({"cmd":"signal","slot":3,"connector":0})", "slot 3 is empty"},
      {R"({"cmd":"signal","slot":9,"connector":0})", "slot 9 holds no input card"},
      {R"({"cmd":"lock","slot":9,"connector":0,"state":2})", "state must be 0"},
      {R"({"cmd":"lock","slot":9,"connector":8,"state":1})", "connector out of range"},
      {R"({"cmd":"lock","slot":9,"connector":0})", "state missing"},
      {R"({"cmd":"lock","slot":9,"states":[1,1,1,1,1,1,1,1,1]})", "1 to 8 states"},
      {R"({"cmd":"lock","slot":9,"states":[1],"state":1})", "states excludes"},
      {R"({"cmd":"lock","slot":1,"connector":0,"state":1})", "slot 1 holds no output card"},
  };
  for (const Case &c : cases) {
    auto answer = b.Command(c.command);
    EXPECT_NE(Str(answer.get(), "error").find(c.error), std::string::npos)
        << c.command << ": " << Str(answer.get(), "error");
  }
}

// The program's conversion of a Q card's lock code back to its own states.
uint8_t ProgramState(uint8_t q_code) { return q_code == 3 ? 3 : q_code == 1 ? 0 : 1; }

TEST(Locks, DfCardsAnswerAllEightAndQCardsOneConnectorInTheirCodes) {
  Bench b{kCards};
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"lock","slot":9,"states":[1,0,3,1,0,0,1,3]})"));
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"lock","slot":10,"states":[1,0,3]})"));
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"lock","slot":10,"connector":3,"state":1})"));
  EXPECT_EQ(wire::Hex(b.Card(wire::DfRead(0x7746, 9, 0xC0, 8)).data), "0100030100000103");
  const struct {
    uint8_t connector, q_code, state;
  } cases[] = {{0, 2, 1}, {1, 1, 0}, {2, 3, 3}, {3, 2, 1}, {7, 1, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.connector));
    // One byte asked, the buffer's first byte the connector: that byte and the code answer.
    wire::CardReply r = b.Card(wire::QFrame(0x774C, 10, 2, 0x1010100, {c.connector}));
    ASSERT_EQ(r.ack, 0u);
    EXPECT_EQ(wire::QRecordOf(r.data), (Bytes{c.connector, c.q_code}));
    EXPECT_EQ(ProgramState(c.q_code), c.state);
  }
  // The states are memory at 0xC0 on either family, where write_mem reaches them.
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"write_mem","slot":10,"addr":193,"data":"03"})"));
  EXPECT_EQ(wire::QRecordOf(b.Card(wire::QFrame(0x774C, 10, 2, 0x1010100, {1})).data),
            (Bytes{1, 3}));
  EXPECT_EQ(b.Memory(10, 0xC0, 4, false), "01030301");
}

TEST(Signals, ScenarioKeysSetTheCardsFromTheStart) {
  Bench b{R"({"chassis":"C15","cards":[
    {"slot":0,"model":"0x7708","family":"Q","signals":[
      {"connector":0,"width":1920,"height":1080,"refresh":6000},
      {"connector":1,"off":true,"hdcp":1}]},
    {"slot":8,"model":"0x774C","family":"Q","locks":[1,3]}]})"};
  EXPECT_EQ(QAnswer(b, 0, 0x1000000, Bytes(6, 0)), Le16s({1920, 1080, 6000}));
  EXPECT_EQ(QAnswer(b, 0, 0x1000201, Bytes(1, 0)), Bytes{1});
  EXPECT_EQ(b.Memory(8, 0xC0, 2, true), "0103");
  EXPECT_EQ(b.Pending(0), 0);
}

}  // namespace

namespace {

// The command a test helper builds carries every field it was given: a whole InfoFrame with
// its EOTF byte and MaxCLL laid over it, as the card's own signal would be.
TEST(Signals, TheCommandOfASignalKeepsTheFieldsLaidOverItsInfoFrame) {
  Bench b{kCards};
  vchassis::InputSignal s;
  s.connector = 0;
  s.hdr = Bytes{0x87, 0x01, 0x1A};
  s.eotf = 2;
  s.maxCll = 1000;
  ASSERT_TRUE(b.CommandOk(vchassis::SignalCommand(1, s)));
  std::vector<uint8_t> res, source;
  s.Apply(res, source);
  EXPECT_EQ(DfAnswer(b, 1, 0x1000200, 40), source);
}

}  // namespace
