// Reply faults on the card link, refusals, reply latency, the memory erase's done flag, the
// background scaler's batch handshake, power per slot and the silence of a card whose
// power has just returned.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "Fixture.h"

namespace {

using vchassis_test::Bench;
using vchassis_test::Has;
using vchassis_test::kC17Mixed;
using vchassis_test::Str;
using wire::Bytes;

// The JSON commands below cannot use this constant and spell the same address in decimal as
// 33556224, so a change here has to be repeated in them.
constexpr uint32_t kValueAddr = 0x2000700;
// Four distinct nonzero bytes, so the value can be told from memory that still reads zero, from
// its own complement and from a copy with a byte added.
const Bytes kValue = {0xA1, 0xA2, 0xA3, 0xA4};

// The card replies in what the chassis sent back.
std::vector<wire::CardReply> CardReplies(const std::vector<Bytes> &frames) {
  std::vector<wire::CardReply> out;
  for (const Bytes &f : frames) {
    wire::AuxReply aux = wire::ReadAux(f);
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_EQ(aux.addr, 0x20000u);
    out.push_back(wire::ReadCard(aux.data));
  }
  return out;
}

// Reads the four bytes of kValue back over the card link. The result is empty when nothing
// answers, and it holds several entries, in the order sent, when a fault adds replies. The model
// in the request stays 0x7746 whichever slot is asked.
std::vector<wire::CardReply> ReadValue(Bench &b, uint8_t slot = 3) {
  return CardReplies(b.Eth(wire::CardWrite(wire::DfRead(0x7746, slot, kValueAddr, 4))));
}

// Each case stores kValue, queues one fault, and compares the replies to a single read field by
// field. A second read then has to come back normal, which shows that a fault without a count
// serves one request.
TEST(Faults, EachCardModeChangesTheReplyItNames) {
  struct Reply {
    unsigned slot;
    uint32_t addr;
    unsigned code, ack;
    Bytes data;
  };
  Bytes inverted;
  // The complement is computed as an int, so the cast cuts it back to a byte: 0xA1 becomes 0x5E.
  for (uint8_t v : kValue) inverted.push_back(static_cast<uint8_t>(~v));
  // The length fault on a read reply appends a zero byte, giving five bytes where four were asked
  // for.
  Bytes longer = kValue;
  longer.push_back(0);
  // The undisturbed answer, reused by the cases in which the true reply is still sent beside an
  // extra one.
  const Reply real{3, kValueAddr, 0, 0, kValue};
  struct Case {
    const char *command;
    // Names the mode alone: the three stray cases differ in their "as" member but are all recorded
    // as "stray".
    const char *fault;  // as recorded
    std::vector<Reply> replies;
  };
  // A faulted field is one off from the truth: slot 3 becomes 4, the address gains 1, code 0
  // becomes 1. A stray reply comes before the real one and carries the inverted data, so a reader
  // that accepts the first reply without checking it gets wrong bytes. "as" picks the field that
  // gives the stray away, and without it that is the slot.
  const Case cases[] = {
      {R"({"cmd":"fault","link":"eth","mode":"length"})",
       "length",
       {{3, kValueAddr, 0, 0, longer}}},
      {R"({"cmd":"fault","link":"eth","mode":"slot"})", "slot", {{4, kValueAddr, 0, 0, kValue}}},
      {R"({"cmd":"fault","link":"eth","mode":"addr"})",
       "addr",
       {{3, kValueAddr + 1, 0, 0, kValue}}},
      {R"({"cmd":"fault","link":"eth","mode":"code"})", "code", {{3, kValueAddr, 1, 0, kValue}}},
      {R"({"cmd":"fault","link":"eth","mode":"duplicate"})", "duplicate", {real, real}},
      {R"({"cmd":"fault","link":"eth","mode":"stray"})",
       "stray",
       {{4, kValueAddr, 0, 0, inverted}, real}},
      {R"({"cmd":"fault","link":"eth","mode":"stray","as":"addr"})",
       "stray",
       {{3, kValueAddr + 1, 0, 0, inverted}, real}},
      {R"({"cmd":"fault","link":"eth","mode":"stray","as":"code"})",
       "stray",
       {{3, kValueAddr, 1, 0, inverted}, real}},
      {R"({"cmd":"fault","link":"eth","mode":"mute","slot":3})", "mute", {}},
      {R"({"cmd":"refuse","slot":3,"ack":9})", "refuse", {{3, kValueAddr, 0, 9, {}}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    Bench b(kC17Mixed);
    // The value is stored before the fault is queued. In the other order this write would match
    // the fault and use it up, and the read would come back normal.
    ASSERT_EQ(b.Card(wire::DfWrite(0x7746, 3, kValueAddr, kValue)).ack, 0u);
    ASSERT_TRUE(b.CommandOk(c.command));
    auto got = ReadValue(b);
    EXPECT_EQ(Str(b.LastRecord().get(), "fault"), c.fault);
    // Fatal on a mismatch, since the loop indexes both lists by the same counter.
    ASSERT_EQ(got.size(), c.replies.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE("reply " + std::to_string(i));
      EXPECT_EQ(got[i].magic, 0xAA55u);
      EXPECT_EQ(got[i].slot, c.replies[i].slot);
      EXPECT_EQ(got[i].addr, c.replies[i].addr);
      EXPECT_EQ(got[i].code, c.replies[i].code);
      EXPECT_EQ(got[i].ack, c.replies[i].ack);
      EXPECT_EQ(got[i].data, c.replies[i].data);
    }
    // Used up: the next read is answered as ever.
    auto next = ReadValue(b);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].data, kValue);
    EXPECT_FALSE(Has(b.LastRecord().get(), "fault"));
  }
}

// A DF write reply states the length written and carries no data, its checksum at offset
// 14: its length fault is that field one off and nothing more. A Q write reply's length
// counts the data it carries, so there the fault adds a byte.
TEST(Faults, LengthFaultOnAWriteReplyKeepsTheReplysOwnForm) {
  // Both frames write the same four bytes. The DF reply keeps its 16 bytes and states length 4 + 1
  // = 5. The Q reply, which has no data of its own, grows to 17 bytes and states length 0 + 1 = 1.
  struct Case {
    const char *name;
    Bytes frame;
    unsigned magic;
    size_t size;      // of the card reply
    unsigned length;  // its length field
  };
  const Case cases[] = {
      {"DF write", wire::DfWrite(0x7746, 3, kValueAddr, kValue), 0xAA55, 16, 5},
      {"Q write", wire::QFrame(0x770C, 5, 3, 0xEF001A00, kValue), 0xBB55, 17, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bench b(kC17Mixed);
    // The fault names no slot, so the same command serves the DF card in slot 3 and the Q card in
    // slot 5.
    ASSERT_TRUE(b.CommandOk(R"({"cmd":"fault","link":"eth","mode":"length"})"));
    auto out = b.Eth(wire::CardWrite(c.frame));
    ASSERT_EQ(out.size(), 1u);
    const Bytes card = wire::ReadAux(out[0]).data;
    EXPECT_EQ(card.size(), c.size);
    wire::CardReply r = wire::ReadCard(card);
    EXPECT_EQ(r.magic, c.magic);
    EXPECT_EQ(r.ack, 0u);
    EXPECT_EQ(r.length, c.length);
  }
}

// A fault is spent by a request that matches its slot and address and also gets a reply. Anything
// else leaves its count as it was.
TEST(Faults, OnlyMatchingRequestsWithAReplyUseAFaultUp) {
  Bench b(kC17Mixed);
  ASSERT_TRUE(b.CommandOk(
      R"({"cmd":"fault","link":"eth","mode":"length","slot":3,"addr":33556224,"count":2})"));
  // These two requests each miss one condition, first the address and then the slot. Had either
  // been counted, the second ReadValue below would already return four bytes instead of five.
  auto other_addr = CardReplies(b.Eth(wire::CardWrite(wire::DfRead(0x7746, 3, 0x2000800, 4))));
  ASSERT_EQ(other_addr.size(), 1u);
  EXPECT_EQ(other_addr[0].data.size(), 4u);
  auto other_slot = CardReplies(b.Eth(wire::CardWrite(wire::DfRead(0x7749, 0, kValueAddr, 4))));
  ASSERT_EQ(other_slot.size(), 1u);
  EXPECT_EQ(other_slot[0].data.size(), 4u) << "another slot";
  EXPECT_EQ(ReadValue(b)[0].data.size(), 5u);
  EXPECT_EQ(ReadValue(b)[0].data.size(), 5u);
  EXPECT_EQ(ReadValue(b)[0].data.size(), 4u) << "count 2 used up";

  // A request that gets no reply (no card in slot 4) leaves a fault for the next one, and
  // a fault without slot or address reaches the back-board registers too.
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"fault","link":"eth","mode":"duplicate"})"));
  // The mismatch here is of another kind: the fault has no conditions, but there is no reply to
  // duplicate. It is therefore still waiting for the back-board read, which gets two replies and
  // then, once the fault is spent, one.
  EXPECT_TRUE(ReadValue(b, 4).empty());
  EXPECT_EQ(b.Eth(wire::BackboardRead(0xFF8, 6)).size(), 2u);
  EXPECT_EQ(b.Eth(wire::BackboardRead(0xFF8, 6)).size(), 1u);
}

TEST(Faults, FaultsOfTheListApplyTogetherAndNoneClearsOnlyItsLink) {
  Bench b(kC17Mixed);
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"fault","link":"eth","mode":"duplicate"})"));
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"fault","link":"eth","mode":"delay","ms":5})"));
  // "slot" as a member is the condition a request must meet, while "slot" as the mode is the field
  // to falsify. The replies below therefore claim slot 4 although the fault was set for slot 3.
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"fault","link":"eth","mode":"slot","slot":3})"));
  // EthRaw keeps the delay of each outgoing frame, which Eth leaves out of its plain bytes.
  auto out = b.EthRaw(wire::CardWrite(wire::DfRead(0x7746, 3, kValueAddr, 4)));
  // The recorded order is not the order of the commands, which was duplicate, delay, slot.
  EXPECT_EQ(Str(b.LastRecord().get(), "fault"), "slot,duplicate,delay");
  ASSERT_EQ(out.size(), 2u);
  for (const vchassis::Outgoing &o : out) {
    // The 5 ms account for 5000 of the 5300 us, so the fault adds to the delay a reply has anyway
    // instead of replacing it. Both copies carry the full delay and the wrong slot.
    EXPECT_EQ(o.delay_us, 5300u);
    EXPECT_EQ(wire::ReadCard(wire::ReadAux(o.bytes).data).slot, 4u);
  }

  // With a count of 9 neither the length fault nor the refusal can run out by itself, so a normal
  // read afterwards proves that "none" removed them. A refusal counts as belonging to the eth link
  // here.
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"fault","link":"eth","mode":"length","count":9})"));
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"refuse","slot":3,"ack":4,"count":9})"));
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"fault","link":"serial","mode":"drop"})"));
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"fault","link":"eth","mode":"none"})"));
  auto read = ReadValue(b);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].ack, 0u);
  EXPECT_EQ(read[0].data.size(), 4u);
  // The drop on the serial link outlived the "none" for eth and swallows this reply.
  EXPECT_TRUE(b.Serial(wire::McuRead(1, 0x0105, 4)).empty());
}

// The refusal is good for two matching requests, which are the write and the first read of
// kValueAddr. The write to 0x2000800 is accepted and does not count.
TEST(Faults, RefusingCardDoesNotCarryTheRequestOut) {
  Bench b(kC17Mixed);
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"refuse","slot":3,"addr":33556224,"ack":7,"count":2})"));
  EXPECT_EQ(b.Card(wire::DfWrite(0x7746, 3, 0x2000800, {1})).ack, 0u) << "another address";
  wire::CardReply w = b.Card(wire::DfWrite(0x7746, 3, kValueAddr, kValue));
  EXPECT_EQ(w.ack, 7u);
  EXPECT_TRUE(w.data.empty());
  // read_mem looks at the memory without a request on the card link, so it does not use up the
  // second refusal. Zeros here mean the refused write left no trace.
  auto mem = b.Command(R"({"cmd":"read_mem","slot":3,"addr":33556224,"len":4})");
  EXPECT_EQ(Str(mem.get(), "data"), "00000000");
  wire::CardReply r = b.Card(wire::DfRead(0x7746, 3, kValueAddr, 4));
  EXPECT_EQ(r.ack, 7u);
  EXPECT_TRUE(r.data.empty());
  // The third matching request is served again, and its four zeros confirm over the link what
  // read_mem showed.
  EXPECT_EQ(b.Card(wire::DfRead(0x7746, 3, kValueAddr, 4)).data, Bytes(4, 0));

  // A Q card refuses in its own dialect.
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"refuse","slot":5,"ack":3})"));
  wire::CardReply q = b.Card(wire::QFrame(0x770C, 5, 3, 0xEF001A00, {1, 2}));
  EXPECT_EQ(q.magic, 0xBB55u);
  EXPECT_EQ(q.ack, 3u);
}

TEST(Faults, ScenarioPresetsTheFaultList) {
  // substr(1) drops the opening brace of the stock scenario, so that its members continue the
  // object begun here with "faults".
  Bench b(std::string(R"({"faults":[{"link":"eth","mode":"mute","slot":3,"count":2}],)") +
          std::string(kC17Mixed).substr(1));
  EXPECT_TRUE(ReadValue(b).empty());
  EXPECT_TRUE(ReadValue(b).empty());
  EXPECT_EQ(ReadValue(b).size(), 1u);

  std::string error;
  // Parsing accepts a mute fault without a slot. The entry is rejected later by Preset, whose
  // message gives its index in the list.
  auto bad = vchassis::ParseScenario(R"({"faults":[{"link":"eth","mode":"mute"}]})", &error);
  ASSERT_TRUE(bad) << error;
  vchassis::Chassis chassis(*bad);
  vchassis::Control control(chassis);
  EXPECT_EQ(control.Preset(bad->faults), "faults[0]: mute needs slot");
}

// A crosspoint read record of the platform call: page 1, register 8.
Bytes CrosspointRead() {
  // The record is 548 bytes long and states that size in its first word. The vector starts zeroed,
  // so the words not set below stay 0.
  Bytes r(548, 0);
  auto put = [&r](size_t at, uint32_t v) {
    // Little-endian, low byte first: 548 is 0x224 and is stored as 24 02 00 00. The word 0x0108
    // holds the page in its second byte and the register in its first.
    for (int i = 0; i < 4; ++i) r[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0, 548);
  put(8, 1);
  put(12, 2);
  put(540, 0x0108);
  put(544, 1);
  return r;
}

// Delays on the platform link add up for one request, and the longest stack saturates
// rather than wrapping round to an answer sooner than any single delay.
TEST(Faults, PlatformDelaysStackAndSaturate) {
  struct Case {
    int faults;
    uint32_t ms;
    uint32_t delay_us;
  };
  // Eight delays of 600000 ms make 4,800,000,000 us, more than the 4,294,967,295 a uint32_t holds.
  // Wrapped round, the sum would be 505,032,704 us, about 505 s and shorter than a single 600 s
  // delay. The expected result is the maximum instead.
  for (const Case c : {Case{1, 250, 250000}, Case{3, 100, 300000}, Case{8, 600000, UINT32_MAX}}) {
    SCOPED_TRACE(c.faults);
    Bench b(kC17Mixed);
    // Each command queues a fault of its own, and one request takes them all: three of 100 ms give
    // 300000 us.
    for (int i = 0; i < c.faults; ++i) {
      ASSERT_TRUE(b.CommandOk(R"({"cmd":"fault","link":"plat","mode":"delay","ms":)" +
                              std::to_string(c.ms) + "}"));
    }
    const Bytes record = CrosspointRead();
    auto out = b.chassis->OnPlatRequest(record.data(), record.size());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].delay_us, c.delay_us);
    out = b.chassis->OnPlatRequest(record.data(), record.size());
    EXPECT_EQ(out[0].delay_us, 0u) << "each fault used up";
  }
}
TEST(Latency, EveryCardLinkReplyCarriesTheScenarioLatency) {
  // Zero is tried as well, to show that the scenario's value replaces the default and that no
  // hidden minimum is added.
  for (const uint32_t latency : {0u, 1500u}) {
    SCOPED_TRACE(latency);
    Bench b(std::string(R"({"latencyUs":)") + std::to_string(latency) + "," +
            std::string(kC17Mixed).substr(1));
    std::vector<vchassis::Outgoing> out = b.EthRaw(wire::BackboardRead(0xFF8, 6));
    for (const Bytes &frame : {wire::CardWrite(wire::DfRead(0x7746, 3, kValueAddr, 4)),
                               wire::CardWrite(wire::DfWrite(0xFFFF, 255, 0x2000700, {1})),
                               wire::BackboardRead(0xD0000, 2048)}) {
      auto more = b.EthRaw(frame);
      out.insert(out.end(), more.begin(), more.end());
    }
    // The short back-board read and the DF read bring one reply each, so the broadcast write and
    // the 2048-byte read account for the other three. The count ensures that each kind of answer
    // is present when the delays are compared.
    ASSERT_EQ(out.size(), 5u);
    for (const vchassis::Outgoing &o : out) EXPECT_EQ(o.delay_us, latency);
    // The temporary frame lives until the end of this full expression, so its pointer is valid for
    // the whole call. The 14 is the frame's length and must follow any change to the request.
    auto serial = b.chassis->OnSerialBytes(wire::McuRead(1, 0x0105, 4).data(), 14);
    // The serial link has its own pace: the reply's 18 bytes in chunks at 115200 baud.
    ASSERT_FALSE(serial.empty());
    // A byte takes ten bits on the line, about 86.8 us at 115200 baud, so 18 bytes stay below 18 *
    // 87 = 1566 us.
    EXPECT_LT(serial.back().delay_us, 18u * 87) << "no card-link latency on the serial link";
  }
}

TEST(Erase, DoneFlagShowsAfterTheScenariosNumberOfPolls) {
  struct Case {
    const char *name;
    const char *card;  // the AUX card's keys
    bool q;
    // The number of polls that still read 0 before the flag turns 1. In the "never" case
    // "eraseDone":false outweighs the erasePolls beside it.
    int zero_polls;  // -1: never done
  };
  const Case cases[] = {
      {"at once", R"("family":"DF")", false, 0},
      {"after three polls", R"("family":"DF","erasePolls":3)", false, 3},
      {"never", R"("family":"DF","eraseDone":false,"erasePolls":3)", false, -1},
      {"Q record, after two polls", R"("family":"Q","erasePolls":2)", true, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bench b(std::string(R"({"cards":[{"slot":0,"model":"0x7749",)") + c.card + "}]}");
    // Starts an erase by writing 1 to 0x19060008. A Q card gets the same register as a record,
    // with FPGA 0 and the address 0x060008 without its top byte.
    auto start = [&] {
      return c.q ? b.Card(wire::QFrame(0x7749, 0, 3, 0xA0000000, wire::Record(0, 0x060008, 1, {1})))
                 : b.Card(wire::DfWrite(0x7749, 0, 0x19060008, {1}));
    };
    // Reads the done flag one byte further on, at 0x19060009. On a Q card the value is the eighth
    // byte of the returned record, after seven bytes of header. A record of another size gives -1,
    // which matches no expected value.
    auto poll = [&]() -> int {
      if (!c.q) return b.Card(wire::DfRead(0x7749, 0, 0x19060009, 1)).data.at(0);
      Bytes rec = wire::QRecordOf(
          b.Card(wire::QFrame(0x7749, 0, 2, 0xA0000001, wire::Record(0, 0x060009, 1))).data);
      return rec.size() == 8 ? rec[7] : -1;
    };
    for (int round = 0; round < 2; ++round) {  // a second erase counts afresh
      // In the second round the flag has already been 1, so a first poll of 0 shows that the new
      // erase cleared it. The address in the read_mem below, 419823625, is 0x19060009 in decimal.
      ASSERT_EQ(start().ack, 0u);
      // Reading the memory from outside is not a poll.
      b.Command(R"({"cmd":"read_mem","slot":0,"addr":419823625,"len":1})");
      // With three polls configured, polls one to three read 0 and the fourth and fifth read 1. A
      // flag that must stay 0 is given ten polls and then one more.
      const int polls = c.zero_polls < 0 ? 10 : c.zero_polls;
      for (int i = 0; i < polls; ++i) EXPECT_EQ(poll(), 0) << "poll " << i + 1;
      EXPECT_EQ(poll(), c.zero_polls < 0 ? 0 : 1);
      if (c.zero_polls >= 0) {
        EXPECT_EQ(poll(), 1) << "done stays done";
      }
    }
  }
}

// The background window of an output card: its base by model, reached directly on DF
// cards and as records of FPGA 0 (0x19) or FPGA 1 (0x1A) on Q cards.
struct BkgCard {
  // Builds the request frames for one card in whichever dialect it speaks, so the handshake test
  // can run the same steps on both. The slot is fixed at 9, and a scenario using this type has to
  // put its card there.
  unsigned model;
  bool q;
  uint32_t base;
  // The top byte of the base chooses the FPGA: 0x1A0D0000 gives 1 and 0x19900000 gives 0.
  uint8_t fpga() const { return base >> 24 == 0x1A ? 1 : 0; }
  Bytes Write(uint32_t offset, const Bytes &data) const {
    // A DF frame takes the full address, while a Q record takes the low 24 bits plus the FPGA
    // number. Offset 0xFFF0 from 0x1A0D0000 is 0x1A0DFFF0 on a DF card and 0x0DFFF0 of FPGA 1 on a
    // Q card.
    const uint32_t at = base + offset;
    return q ? wire::QFrame(model, 9, 3, 0xA0000000,
                            wire::Record(fpga(), at & 0xFFFFFF, data.size(), data))
             : wire::DfWrite(model, 9, at, data);
  }
  Bytes Read(uint32_t offset, unsigned len) const {
    const uint32_t at = base + offset;
    return q ? wire::QFrame(model, 9, 2, 0xA0000001, wire::Record(fpga(), at & 0xFFFFFF, len))
             : wire::DfRead(model, 9, at, len);
  }
};

TEST(Bkg, HandshakeByteShowsDoneAfterTheCardsPolls) {
  struct Case {
    const char *name;
    BkgCard card;
    // Begins with a comma when not empty, because it is pasted in directly after the family.
    const char *keys;     // the card's scenario keys besides slot, model and family
    // Has no leading comma, since the text before it already ends in one. The last case sets 5
    // polls in the scenario and then "done":false by command, which shows that the command takes
    // precedence.
    const char *command;  // the members of a bkg command before the batches, or none
    int zero_polls;       // -1: never done
  };
  const Case cases[] = {
      {"DF 0x7746: at once", {0x7746, false, 0x1A0D0000}, "", nullptr, 0},
      {"DF 0x774D: 3 polls", {0x774D, false, 0x19900000}, R"(,"bkgPolls":3)", nullptr, 3},
      {"Q 0x774C, FPGA 1: 2 polls", {0x774C, true, 0x1A0D0000}, R"(,"bkgPolls":2)", nullptr, 2},
      {"Q 0x774F, FPGA 0: never", {0x774F, true, 0x19900000}, R"(,"bkgDone":false)", nullptr, -1},
      {"1 poll by command", {0x7746, false, 0x1A0D0000}, "", R"("polls":1)", 1},
      {"never by command", {0x774C, true, 0x1A0D0000}, R"(,"bkgPolls":5)", R"("done":false)", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Room for "0x", four hex digits and the terminating null, seven characters in all.
    char model[8];
    std::snprintf(model, sizeof model, "0x%04X", c.card.model);
    Bench b(std::string(R"({"cards":[{"slot":9,"model":")") + model + R"(","family":")" +
            (c.card.q ? "Q" : "DF") + "\"" + c.keys + "}]}");
    if (c.command) {
      ASSERT_TRUE(b.CommandOk(std::string(R"({"cmd":"bkg","slot":9,)") + c.command + "}"));
    }
    // Reads the handshake byte at offset 0xFFF0. A reply of unexpected size yields -1, so it fails
    // the comparison and is not mistaken for "not done".
    auto poll = [&]() -> int {
      const wire::CardReply reply = b.Card(c.card.Read(0xFFF0, 1));
      if (!c.card.q) return reply.data.size() == 1 ? reply.data[0] : -1;
      const Bytes rec = wire::QRecordOf(reply.data);
      return rec.size() == 8 ? rec[7] : -1;
    };
    for (int round = 0; round < 2; ++round) {  // each batch counts afresh
      // Writing 1 hands the batch over, and the same byte then reads 0 until the card is done. The
      // second round starts from a byte that reads 1, so it also shows that a new batch resets it.
      ASSERT_EQ(b.Card(c.card.Write(0xFFF0, {1})).ack, 0u);
      // Reading the memory from outside is not a poll.
      b.Memory(9, c.card.q ? (c.card.base & 0xFFFFFF) + 0xFFF0 : c.card.base + 0xFFF0, 1, false,
               c.card.q ? c.card.fpga() : -1);
      const int polls = c.zero_polls < 0 ? 10 : c.zero_polls;
      // With 0 polls configured this loop is skipped and the very first poll must read 1.
      for (int i = 0; i < polls; ++i) EXPECT_EQ(poll(), 0) << "poll " << i + 1;
      EXPECT_EQ(poll(), c.zero_polls < 0 ? 0 : 1);
      if (c.zero_polls >= 0) {
        EXPECT_EQ(poll(), 1) << "done stays done";
      }
    }
  }
}

TEST(Bkg, CellsAreCardMemoryAndTheOtherModelsWindowIsNot) {
  Bench b(R"({"cards":[{"slot":9,"model":"0x7746","bkgDone":false},
                       {"slot":10,"model":"0x774F","family":"Q"}]})");
  Bytes cell(64);
  // Values 1 to 64, so a shifted, shortened or unwritten cell shows up in the hex comparison. A
  // cell is 64 bytes, which puts cell 1 at offset 0x40 of the window.
  for (size_t i = 0; i < cell.size(); ++i) cell[i] = static_cast<uint8_t>(i + 1);
  const std::string hex = vchassis::ToHex(cell);
  // Cell 1 of each card: applied at once, as the card's memory, and recorded as written.
  ASSERT_EQ(b.Card(wire::DfWrite(0x7746, 9, 0x1A0D0040, cell)).ack, 0u);
  // A cell write leaves no "pending" mark in its record, unlike the plain setting written further
  // down, which has one.
  EXPECT_FALSE(Has(b.LastRecord().get(), "pending"));
  EXPECT_EQ(Str(b.LastRecord().get(), "data"), hex);
  EXPECT_EQ(b.Memory(9, 0x1A0D0040, 64, true), hex);
  ASSERT_EQ(
      b.Card(wire::QFrame(0x774F, 10, 3, 0xA0000000, wire::Record(0, 0x900040, 64, cell))).ack, 0u);
  EXPECT_FALSE(Has(b.LastRecord().get(), "pending"));
  EXPECT_EQ(b.Memory(10, 0x900040, 64, true, 0), hex);
  EXPECT_EQ(b.Pending(9), 0);
  EXPECT_EQ(b.Pending(10), 0);
  // 0x7746's window is at 0x1A0D0000: the byte at 0x1990FFF0 is a plain setting that reads
  // what was written, though this card never finishes a batch.
  ASSERT_EQ(b.Card(wire::DfWrite(0x7746, 9, 0x1990FFF0, {1})).ack, 0u);
  EXPECT_TRUE(Has(b.LastRecord().get(), "pending"));
  EXPECT_EQ(b.Card(wire::DfRead(0x7746, 9, 0x1990FFF0, 1)).data, Bytes{1});
  // The same value written to the same offset of this model's own window reads back 0, because
  // there it is a handshake and "bkgDone" is false.
  ASSERT_EQ(b.Card(wire::DfWrite(0x7746, 9, 0x1A0DFFF0, {1})).ack, 0u);
  EXPECT_EQ(b.Card(wire::DfRead(0x7746, 9, 0x1A0DFFF0, 1)).data, Bytes{0});
}

// Presence as the MCU reports it: InputPHY, OutputPHY, LinkPHY, GigaPHY.
Bytes Phy(Bench &b) { return b.Mcu(wire::McuRead(1, 0x0105, 4)).data; }

// Sends a read with model 0xFFFF, so one request fits whatever card is in the slot. Any reply
// counts as an answer and its content is not examined.
bool Answers(Bench &b, uint8_t slot) {
  return !b.Eth(wire::CardWrite(wire::DfRead(0xFFFF, slot, 2, 65))).empty();
}

// The steps run on one bench and build on each other, so each expected row depends on all the
// requests before it and the order cannot be changed freely.
TEST(Power, EachSlotFollowsTheMcuAndRegister512HoldsEveryCardDown) {
  Bench b(R"({"cards":[{"slot":0,"model":"0x7749"},{"slot":2,"model":"0x7706"},
                       {"slot":9,"model":"0x7746"}]})");
  struct Step {
    const char *name;
    Bytes request;  // on the serial link, or an auxiliary frame when `eth`
    bool eth;
    // Slot 2 shows as 0x02 in the first byte, slot 9 as 0x01 in the second and slot 0 as bit 0 of
    // the last. The 0x20 in the last byte remains even with every card down.
    Bytes phy;
    std::vector<bool> answering;  // slots 0, 2, 9
  };
  // The MCU payload is type, slot and an off flag: type 1 is an input card, 2 an output card and 5
  // all cards, with 1 for off and 0 for on. Switching all cards on while register 512 holds them
  // down has no visible effect at first, but it is remembered: when the register is released,
  // cards 2 and 9 return too, though they had been switched off singly.
  const Step steps[] = {
      {"all on", {}, false, {0x02, 0x01, 0, 0x21}, {true, true, true}},
      {"input card 2 off",
       wire::McuWrite(1, 0x0104, {1, 2, 1}),
       false,
       {0, 0x01, 0, 0x21},
       {true, false, true}},
      {"output card 9 off",
       wire::McuWrite(2, 0x0104, {2, 9, 1}),
       false,
       {0, 0, 0, 0x21},
       {true, false, false}},
      {"types 0, 3 and 4 reach no card slot",
       wire::McuWrite(3, 0x0104, {3, 9, 0}),
       false,
       {0, 0, 0, 0x21},
       {true, false, false}},
      {"output card 9 on",
       wire::McuWrite(4, 0x0104, {2, 9, 0}),
       false,
       {0, 0x01, 0, 0x21},
       {true, false, true}},
      {"register 512 down",
       wire::BackboardWrite(512, {0x5A}),
       true,
       {0, 0, 0, 0x20},
       {false, false, false}},
      {"all cards on is still held down",
       wire::McuWrite(5, 0x0104, {5, 0, 0}),
       false,
       {0, 0, 0, 0x20},
       {false, false, false}},
      {"register 512 up",
       wire::BackboardWrite(512, {0x00}),
       true,
       {0x02, 0x01, 0, 0x21},
       {true, true, true}},
      {"all cards off",
       wire::McuWrite(6, 0x0104, {5, 0, 1}),
       false,
       {0, 0, 0, 0x20},
       {false, false, false}},
      {"input card 2 on alone",
       wire::McuWrite(7, 0x0104, {1, 2, 0}),
       false,
       {0x02, 0, 0, 0x20},
       {false, true, false}},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.name);
    // The first step has no request and checks the state at start.
    if (!s.request.empty()) s.eth ? b.Eth(s.request) : b.Serial(s.request);
    EXPECT_EQ(Phy(b), s.phy);
    const uint8_t slots[] = {0, 2, 9};
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Answers(b, slots[i]), s.answering[i]) << int(slots[i]);
  }
}

TEST(Power, CardIsSilentForTheScenariosTimeAfterItsPowerReturns) {
  struct Case {
    const char *name;
    Bytes off, on;
    bool eth;        // the switch is register 512 rather than the MCU
    // Decides what slot 0 must do during the wait: stay silent if it was switched too, or keep
    // answering if only the card in slot 2 was.
    bool aux_waits;  // the AUX card in slot 0 is switched too
  };
  const Case cases[] = {
      {"MCU, all cards", wire::McuWrite(1, 0x0104, {5, 0, 1}), wire::McuWrite(2, 0x0104, {5, 0, 0}),
       false, true},
      {"MCU, one input card", wire::McuWrite(1, 0x0104, {1, 2, 1}),
       wire::McuWrite(2, 0x0104, {1, 2, 0}), false, false},
      {"register 512", wire::BackboardWrite(512, {0x5A}), wire::BackboardWrite(512, {0x00}), true,
       true},
  };
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bench b(
        R"({"powerUpMs":100,"cards":[{"slot":0,"model":"0x7749"},{"slot":2,"model":"0x7706"}]})");
    Clock::time_point now = Clock::now();
    // The chassis reads the time through this reference, so advancing `now` moves its clock and
    // the test needs no real waiting.
    b.chassis->SetClock([&now] { return now; });
    auto send = [&](const Bytes &f) { c.eth ? b.Eth(f) : b.Serial(f); };
    ASSERT_TRUE(Answers(b, 2)) << "powered from the start";
    send(c.off);
    // Far longer than the 100 ms of powerUpMs. If the wait were counted from the moment of
    // switching off, the card would answer as soon as its power returned.
    now += milliseconds(500);
    ASSERT_FALSE(Answers(b, 2));
    send(c.on);
    EXPECT_EQ(Phy(b)[0], 0x02) << "present while it powers up";
    // One millisecond short of the limit the card is still silent, and at exactly 100 ms it
    // answers.
    now += milliseconds(99);
    EXPECT_FALSE(Answers(b, 2));
    EXPECT_EQ(Answers(b, 0), !c.aux_waits);
    now += milliseconds(1);
    EXPECT_TRUE(Answers(b, 2));
    EXPECT_TRUE(Answers(b, 0));
    send(c.on);  // on again while on: no new wait
    EXPECT_TRUE(Answers(b, 2));
  }
}

}  // namespace
