// Cards behind the auxiliary FPGA: who answers, identity and hardware information, DF and
// Q memory, the log window, broadcasts, slot-id assignment and card power.
#include <gtest/gtest.h>

#include "Fixture.h"

namespace {

using vchassis_test::Bench;
using vchassis_test::kC17Mixed;
using vchassis_test::Num;
using vchassis_test::Str;
using wire::Bytes;

TEST(Cards, AbsentCardStaysSilentButIsRecorded) {
  Bench b(kC17Mixed);
  EXPECT_TRUE(b.Eth(wire::CardWrite(wire::DfRead(0x7706, 4, 2, 65))).empty());
  auto rec = b.LastRecord();
  EXPECT_EQ(Str(rec.get(), "kind"), "card");
  EXPECT_EQ(Num(rec.get(), "slot"), 4);
  EXPECT_EQ(Num(rec.get(), "addr"), 2);
  EXPECT_EQ(Num(rec.get(), "len"), 65);
  EXPECT_EQ(Num(rec.get(), "model"), 0x7706);
}

TEST(Cards, MalformedInputIsRecordedAsBadAndNotAnswered) {
  Bytes bad_sum = wire::DfRead(0x7746, 3, 2, 65);
  bad_sum.back() ^= 1;
  Bytes bad_magic = wire::DfRead(0x7746, 3, 2, 65);
  bad_magic[1] = 0xCC;
  Bytes short_card = wire::DfWrite(0x7746, 3, 0x100, {1, 2, 3, 4});
  short_card.resize(short_card.size() - 3);
  Bytes q_len = wire::QFrame(0x770C, 5, 2, 0x100, {0, 0, 0, 0});
  q_len[11] = 9;  // must be data length + 8
  Bytes aux_short = wire::BackboardWrite(0x200, {1, 2, 3});
  aux_short.pop_back();
  Bytes aux_magic = wire::BackboardRead(0x200, 4);
  aux_magic[14] = 0xFE;
  Bytes no_head = wire::BackboardRead(0x200, 4);
  no_head.resize(18);
  struct Case {
    const char *name;
    Bytes frame;
    const char *reason;
  };
  const Case cases[] = {
      {"card checksum", wire::CardWrite(bad_sum), "bad checksum"},
      {"card magic", wire::CardWrite(bad_magic), "bad magic"},
      {"card cut short", wire::CardWrite(short_card), "short frame"},
      {"Q length fields disagree", wire::CardWrite(q_len), "length mismatch"},
      {"auxiliary data cut short", aux_short, "short frame"},
      {"auxiliary command", aux_magic, "bad magic"},
      {"no auxiliary head", no_head, "short frame"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bench b(kC17Mixed);
    EXPECT_TRUE(b.Eth(c.frame).empty());
    auto rec = b.LastRecord();
    EXPECT_EQ(Str(rec.get(), "link"), "eth");
    EXPECT_EQ(Str(rec.get(), "kind"), "bad");
    EXPECT_EQ(Str(rec.get(), "reason"), c.reason);
  }
}

TEST(Cards, FramesOfAnotherEtherTypeAreNeitherAnsweredNorRecorded) {
  Bench b(kC17Mixed);
  EXPECT_TRUE(b.Eth(wire::Aux(0xFF8, 0, 6, {}, 0x0800)).empty());
  EXPECT_TRUE(b.Eth(wire::Aux(0xFF8, 0, 6, {}, 0xA001)).empty());
  EXPECT_TRUE(b.chassis->Records().empty());
}

TEST(Cards, IdentificationAnswersPerFamily) {
  Bench b(kC17Mixed);
  // DF identity: 65 bytes, model id LE, the slot the card reports.
  wire::CardReply df = b.Card(wire::DfRead(0xFFFF, 3, 2, 65));
  EXPECT_EQ(df.magic, 0xAA55u);
  EXPECT_EQ(df.ack, 0u);
  ASSERT_EQ(df.data.size(), 65u);
  EXPECT_EQ(wire::Get16(df.data, 0), 0x7746u);
  EXPECT_EQ(df.data[2], 3);
  EXPECT_EQ(b.Card(wire::DfRead(0xFFFF, 3, 7, 1)).data, Bytes{2});

  // A Q card refuses the DF identity read, so the program goes on to the Q one.
  EXPECT_NE(b.Card(wire::DfRead(0xFFFF, 5, 2, 65)).ack, 0u);
  wire::CardReply q = b.Card(wire::QFrame(0xFFFF, 5, 2, 0, {0}));
  EXPECT_EQ(q.magic, 0xBB55u);
  Bytes info = wire::QRecordOf(q.data);
  ASSERT_EQ(info.size(), 24u);
  EXPECT_EQ(wire::Get32(info, 1), 0x770Cu);                                // modelid
  EXPECT_EQ(info[5], 5);                                                   // slotid
  EXPECT_EQ(Bytes(info.begin() + 6, info.begin() + 9), (Bytes{2, 1, 0}));  // hw_ver
  EXPECT_EQ(wire::Get16(info, 9), 4u);                                     // hw_boardid
  EXPECT_EQ(wire::QRecordOf(b.Card(wire::QFrame(0xFFFF, 5, 2, 7, {0})).data), Bytes{4});
}

TEST(Cards, ClockWriteIsKeptAndShowsInTheHardwareInformation) {
  Bench b(kC17Mixed);
  const Bytes date = {0xE8, 0x07, 0x03, 0x05, 0x0E, 0x07, 0x09, 0xE8, 0x03};
  EXPECT_EQ(b.Card(wire::QFrame(0x770C, 5, 3, 0x1000, date)).ack, 0u);
  Bytes info = wire::QRecordOf(b.Card(wire::QFrame(0x770C, 5, 2, 0, {0})).data);
  ASSERT_EQ(info.size(), 24u);
  EXPECT_EQ(Bytes(info.begin() + 11, info.begin() + 20), date);
  EXPECT_EQ(b.Card(wire::DfWrite(0x7746, 3, 0x1000, date)).ack, 0u);
  auto mem = b.Command(R"({"cmd":"read_mem","slot":3,"addr":4096,"len":9})");
  EXPECT_EQ(Str(mem.get(), "data"), wire::Hex(date));
}

TEST(Cards, DfMemoryReadsBackWhatWasWrittenAndZerosElsewhere) {
  Bench b(kC17Mixed);
  wire::CardReply w = b.Card(wire::DfWrite(0x7746, 3, 0x2000700, {0xA1, 0xA2, 0xA3}));
  EXPECT_EQ(w.code, 1u);
  EXPECT_TRUE(w.data.empty());
  wire::CardReply r = b.Card(wire::DfRead(0x7746, 3, 0x20006FF, 5));
  EXPECT_EQ(r.code, 0u);
  EXPECT_EQ(r.addr, 0x20006FFu);
  EXPECT_EQ(r.data, (Bytes{0, 0xA1, 0xA2, 0xA3, 0}));
}

TEST(Cards, QRecordsAreKeptPerFpgaAndApartFromDirectAddresses) {
  Bench b(kC17Mixed);
  b.Card(wire::QFrame(0x770C, 5, 3, 0xA0000000, wire::Record(0, 0x0B0000, 2, {1, 2})));
  b.Card(wire::QFrame(0x770C, 5, 3, 0xA0000000, wire::Record(1, 0x0B0000, 2, {3, 4})));
  b.Card(wire::QFrame(0x770C, 5, 3, 0xEF001A00, {5, 6}));
  auto read = [&](uint8_t fpga) {
    return wire::QRecordOf(
        b.Card(wire::QFrame(0x770C, 5, 2, 0xA0000001, wire::Record(fpga, 0x0B0000, 3))).data);
  };
  EXPECT_EQ(read(0), wire::Record(0, 0x0B0000, 3, {1, 2, 0}));
  EXPECT_EQ(read(1), wire::Record(1, 0x0B0000, 3, {3, 4, 0}));
  EXPECT_EQ(wire::QRecordOf(b.Card(wire::QFrame(0x770C, 5, 2, 0xEF001A00, {0, 0, 0})).data),
            (Bytes{5, 6, 0}));
  auto mem = b.Command(R"({"cmd":"read_mem","slot":5,"addr":720896,"len":2,"fpga":1})");
  EXPECT_EQ(Str(mem.get(), "data"), "0304");
}

TEST(Cards, FirstChunkOfALongQWriteKeepsOnlyTheBytesItCarries) {
  Bench b(kC17Mixed);
  // The head states 1024 data bytes; this chunk carries 3 of them.
  EXPECT_EQ(
      b.Card(wire::QFrame(0x770C, 5, 3, 0xA0000000, wire::Record(0, 0x10, 1024, {7, 8, 9}))).ack,
      0u);
  auto mem = b.Command(R"({"cmd":"read_mem","slot":5,"addr":16,"len":4,"fpga":0})");
  EXPECT_EQ(Str(mem.get(), "data"), "07080900");
}

TEST(Cards, LogWindowReadsSizeThenAdvancingBlocksFromTheOffset) {
  struct Case {
    const char *name;
    int slot;
    bool q;
    uint32_t size_addr, offset_addr, data_addr;
    const char *log;
  };
  const Case cases[] = {
      {"DF", 3, false, 0x1050, 0x1054, 0x1060, "0123456789"},
      {"Q plain addresses", 5, true, 0x1050, 0x1054, 0x1060, "abcdefghij"},
      {"Q direct addresses", 5, true, 0xEF101050, 0xEF101054, 0xEF101060, "abcdefghij"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bench b(kC17Mixed);
    unsigned model = c.q ? 0x770C : 0x7746;
    auto read = [&](uint32_t addr, unsigned n) {
      if (!c.q) return b.Card(wire::DfRead(model, c.slot, addr, n)).data;
      return wire::QRecordOf(b.Card(wire::QFrame(model, c.slot, 2, addr, Bytes(n, 0))).data);
    };
    auto write = [&](uint32_t addr, const Bytes &d) {
      return c.q ? b.Card(wire::QFrame(model, c.slot, 3, addr, d)).ack
                 : b.Card(wire::DfWrite(model, c.slot, addr, d)).ack;
    };
    EXPECT_EQ(read(c.size_addr, 4), (Bytes{10, 0, 0, 0}));
    EXPECT_EQ(write(c.offset_addr, {2, 0, 0, 0}), 0u);
    std::string log(c.log);
    EXPECT_EQ(read(c.data_addr, 4), Bytes(log.begin() + 2, log.begin() + 6));
    EXPECT_EQ(read(c.data_addr, 4), Bytes(log.begin() + 6, log.begin() + 10));
    EXPECT_EQ(read(c.data_addr, 2), (Bytes{0, 0}));  // past the end
  }
}

TEST(Cards, BroadcastIsAppliedByEveryCardAndAnsweredOnceWithOneByteASlot) {
  struct Case {
    const char *name;
    const char *scenario;
    size_t bytes;
  };
  const Case cases[] = {
      {"C17: byte i is slot i + 1",
       R"({"chassis":"C17","cards":[{"slot":0,"model":"0x7749"},{"slot":1,"model":"0x7706"},
          {"slot":16,"model":"0x774B","family":"Q"}]})",
       16},
      {"C15: byte i is slot i",
       R"({"chassis":"C15","cards":[{"slot":0,"model":"0x7706"},{"slot":13,"model":"0x774B"},
          {"slot":14,"model":"0x7748","family":"Q"}]})",
       15},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bench b(c.scenario);
    auto out = b.Eth(wire::CardWrite(wire::DfWrite(0xFFFF, 255, 0x18000000, {0x11, 0x22})));
    ASSERT_EQ(out.size(), 1u);
    wire::AuxReply aux = wire::ReadAux(out[0]);
    EXPECT_EQ(aux.addr, 0xE0100u);
    EXPECT_EQ(aux.data, Bytes(c.bytes, 0));
    EXPECT_EQ(Str(b.LastRecord().get(), "kind"), "broadcast");
    for (int slot : {0, 1, 13, 14, 16}) {
      auto mem = b.Command(R"({"cmd":"read_mem","slot":)" + std::to_string(slot) +
                           R"(,"addr":402653184,"len":2})");
      if (cJSON_IsTrue(cJSON_GetObjectItem(mem.get(), "ok"))) {
        EXPECT_EQ(Str(mem.get(), "data"), "1122") << "slot " << slot;
      }
    }
  }
}

TEST(Cards, SlotIdAssignmentIsAnsweredByTheAuxSlotAlone) {
  struct Case {
    const char *name;
    const char *scenario;
    int answering_slot;  // -1: nobody
  };
  const Case cases[] = {
      {"C17 AUX in slot 0",
       R"({"chassis":"C17","cards":[{"slot":0,"model":"0x7749"},{"slot":1,"model":"0x7706"}]})", 0},
      {"C15 AUX in slot 14",
       R"({"chassis":"C15","cards":[{"slot":0,"model":"0x7706"},{"slot":14,"model":"0x7748","family":"Q"}]})",
       14},
      {"no AUX card", R"({"chassis":"C17","cards":[{"slot":1,"model":"0x7706"}]})", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bench b(c.scenario);
    auto out = b.Eth(wire::CardWrite(wire::DfWrite(0xFFFF, 254, 2, {0})));
    if (c.answering_slot < 0) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    ASSERT_EQ(out.size(), 1u);
    wire::CardReply r = wire::ReadCard(wire::ReadAux(out[0]).data);
    EXPECT_EQ(r.ack, 0u);
    EXPECT_EQ(r.slot, static_cast<unsigned>(c.answering_slot));
  }
}

TEST(Cards, PowerDownRegisterSilencesEveryCardUntilPoweredAgain) {
  Bench b(kC17Mixed);
  const Bytes id = wire::CardWrite(wire::DfRead(0xFFFF, 3, 2, 65));
  b.Eth(wire::BackboardWrite(512, {0x5A}));
  EXPECT_TRUE(b.Eth(id).empty());
  EXPECT_EQ(b.BackboardRead(512, 1), Bytes{0x5A});
  b.Eth(wire::BackboardWrite(512, {0x00}));
  EXPECT_EQ(b.Eth(id).size(), 1u);
}

}  // namespace
