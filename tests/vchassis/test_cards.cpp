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

// Slot 4 is empty in this scenario, so the expected result is no frame at all rather than a reply
// with an error ack. The record must still hold the decoded slot, address, length and model, which
// is how a test sees what the program asked of a card that is not there.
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
  // Flipping one bit of the last byte upsets the sum while magic, length and address stay as
  // built, so the checksum is the one check that can reject this frame.
  bad_sum.back() ^= 1;
  Bytes bad_magic = wire::DfRead(0x7746, 3, 2, 65);
  // The checksum is not redone after this change, yet the expected reason is the magic, so the
  // magic has to be judged before the sum or apart from it.
  bad_magic[1] = 0xCC;
  Bytes short_card = wire::DfWrite(0x7746, 3, 0x100, {1, 2, 3, 4});
  // The length field still states four data bytes, so cutting three bytes off the end leaves the
  // frame shorter than it claims to be.
  short_card.resize(short_card.size() - 3);
  Bytes q_len = wire::QFrame(0x770C, 5, 2, 0x100, {0, 0, 0, 0});
  // Four data bytes call for 12 in this field, so 9 contradicts the frame's other length field.
  q_len[11] = 9;  // must be data length + 8
  Bytes aux_short = wire::BackboardWrite(0x200, {1, 2, 3});
  // The auxiliary head goes on stating three data bytes while two remain.
  aux_short.pop_back();
  Bytes aux_magic = wire::BackboardRead(0x200, 4);
  // Byte 14 is the first one after the Ethernet header of two 6-byte addresses and a 2-byte type.
  // The EtherType therefore stays right, which matters because a frame of a foreign type would be
  // ignored without a record.
  aux_magic[14] = 0xFE;
  Bytes no_head = wire::BackboardRead(0x200, 4);
  // Eighteen bytes leave four after the Ethernet header, too few for an auxiliary head to be read
  // at all.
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
    // A fresh bench for each case makes sure the last record comes from this frame and not from an
    // earlier one.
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
  // 0xA001 is the type the chassis puts on its own replies, so a reply that finds its way back is
  // not taken for a request. Unlike malformed input, such traffic leaves no "bad" record either.
  EXPECT_TRUE(b.Eth(wire::Aux(0xFF8, 0, 6, {}, 0xA001)).empty());
  EXPECT_TRUE(b.chassis->Records().empty());
}

TEST(Cards, IdentificationAnswersPerFamily) {
  // Requests here carry model 0xFFFF, which a card answers whatever its own model is. This lets
  // the program ask a slot before it knows what is plugged in.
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
  // The single zero byte sent does not set the size of this answer: address 0 returns the whole
  // 24-byte hardware record. In the Q memory reads further down, the number of zero bytes sent is
  // the number of bytes returned.
  wire::CardReply q = b.Card(wire::QFrame(0xFFFF, 5, 2, 0, {0}));
  EXPECT_EQ(q.magic, 0xBB55u);
  Bytes info = wire::QRecordOf(q.data);
  ASSERT_EQ(info.size(), 24u);
  // The fields are packed without padding, so they sit at odd offsets: modelid in bytes 1 to 4,
  // slotid in byte 5, hw_ver in bytes 6 to 8, hw_boardid in bytes 9 and 10. Multi-byte values have
  // the low byte first.
  EXPECT_EQ(wire::Get32(info, 1), 0x770Cu);                                // modelid
  EXPECT_EQ(info[5], 5);                                                   // slotid
  EXPECT_EQ(Bytes(info.begin() + 6, info.begin() + 9), (Bytes{2, 1, 0}));  // hw_ver
  EXPECT_EQ(wire::Get16(info, 9), 4u);                                     // hw_boardid
  // Address 7 gives the board id on its own as one byte, the same 4 that the hardware record
  // carries in 16 bits.
  EXPECT_EQ(wire::QRecordOf(b.Card(wire::QFrame(0xFFFF, 5, 2, 7, {0})).data), Bytes{4});
}

// The hardware record's modelid is 32 bits wide; a Q card may set its high half, from
// the scenario or when inserted, while the reply header keeps the 16-bit model.
TEST(Cards, AQCardsHardwareRecordCarriesTheModelsHighBits) {
  Bench b(R"({"cards":[{"slot":5,"model":"0x770C","family":"Q","modelHigh":"0x1234"}]})");
  // The scenario gives modelHigh as a hex string and this command gives it as a number, so both
  // spellings are covered. 65535 is the largest value that fits the 16-bit half.
  ASSERT_TRUE(
      b.CommandOk(R"({"cmd":"insert","slot":10,"model":"0x774C","family":"Q","modelHigh":65535})"));
  wire::CardReply q = b.Card(wire::QFrame(0xFFFF, 5, 2, 0, {0}));
  // The high half goes on top of the model: 0x1234 shifted left by 16, joined with 0x770C, is
  // 0x1234770C.
  EXPECT_EQ(wire::Get32(wire::QRecordOf(q.data), 1), 0x1234770Cu);
  EXPECT_EQ(q.model, 0x770Cu);
  q = b.Card(wire::QFrame(0xFFFF, 10, 2, 0, {0}));
  EXPECT_EQ(wire::Get32(wire::QRecordOf(q.data), 1), 0xFFFF774Cu);
}

TEST(Cards, ClockWriteIsKeptAndShowsInTheHardwareInformation) {
  Bench b(kC17Mixed);
  const Bytes date = {0xE8, 0x07, 0x03, 0x05, 0x0E, 0x07, 0x09, 0xE8, 0x03};
  EXPECT_EQ(b.Card(wire::QFrame(0x770C, 5, 3, 0x1000, date)).ack, 0u);
  Bytes info = wire::QRecordOf(b.Card(wire::QFrame(0x770C, 5, 2, 0, {0})).data);
  ASSERT_EQ(info.size(), 24u);
  // The nine clock bytes come back unchanged in bytes 11 to 19, directly after the board id.
  EXPECT_EQ(Bytes(info.begin() + 11, info.begin() + 20), date);
  EXPECT_EQ(b.Card(wire::DfWrite(0x7746, 3, 0x1000, date)).ack, 0u);
  // For the DF card the check goes through the control command and looks at card memory itself;
  // 4096 is 0x1000, the address just written.
  auto mem = b.Command(R"({"cmd":"read_mem","slot":3,"addr":4096,"len":9})");
  EXPECT_EQ(Str(mem.get(), "data"), wire::Hex(date));
}

TEST(Cards, DfMemoryReadsBackWhatWasWrittenAndZerosElsewhere) {
  Bench b(kC17Mixed);
  wire::CardReply w = b.Card(wire::DfWrite(0x7746, 3, 0x2000700, {0xA1, 0xA2, 0xA3}));
  // A DF reply states code 1 for a write and 0 for a read, unlike Q frames, where 3 writes and 2
  // reads.
  EXPECT_EQ(w.code, 1u);
  EXPECT_TRUE(w.data.empty());
  // The read starts one byte before the written range and ends one byte after it, covering
  // 0x20006FF to 0x2000703. A write that landed one byte off or spilled over would show in the
  // outer zeros.
  wire::CardReply r = b.Card(wire::DfRead(0x7746, 3, 0x20006FF, 5));
  EXPECT_EQ(r.code, 0u);
  EXPECT_EQ(r.addr, 0x20006FFu);
  EXPECT_EQ(r.data, (Bytes{0, 0xA1, 0xA2, 0xA3, 0}));
}

TEST(Cards, QRecordsAreKeptPerFpgaAndApartFromDirectAddresses) {
  Bench b(kC17Mixed);
  // The frame address 0xA0000000 says "record write"; the real target is the FPGA number and
  // register inside the record. Both writes name register 0x0B0000, so a store keyed by the
  // register alone would lose the first one.
  b.Card(wire::QFrame(0x770C, 5, 3, 0xA0000000, wire::Record(0, 0x0B0000, 2, {1, 2})));
  b.Card(wire::QFrame(0x770C, 5, 3, 0xA0000000, wire::Record(1, 0x0B0000, 2, {3, 4})));
  b.Card(wire::QFrame(0x770C, 5, 3, 0xEF001A00, {5, 6}));
  // Reads use 0xA0000001 and ask for three bytes where two were written, so the last byte has to
  // come back as zero.
  auto read = [&](uint8_t fpga) {
    return wire::QRecordOf(
        b.Card(wire::QFrame(0x770C, 5, 2, 0xA0000001, wire::Record(fpga, 0x0B0000, 3))).data);
  };
  // The answer repeats the record head with the FPGA, the register and the length asked for,
  // followed by the data.
  EXPECT_EQ(read(0), wire::Record(0, 0x0B0000, 3, {1, 2, 0}));
  EXPECT_EQ(read(1), wire::Record(1, 0x0B0000, 3, {3, 4, 0}));
  EXPECT_EQ(wire::QRecordOf(b.Card(wire::QFrame(0x770C, 5, 2, 0xEF001A00, {0, 0, 0})).data),
            (Bytes{5, 6, 0}));
  // 720896 is 0x0B0000. The fpga member selects which FPGA's registers the address refers to.
  auto mem = b.Command(R"({"cmd":"read_mem","slot":5,"addr":720896,"len":2,"fpga":1})");
  EXPECT_EQ(Str(mem.get(), "data"), "0304");
}

TEST(Cards, FirstChunkOfALongQWriteKeepsOnlyTheBytesItCarries) {
  Bench b(kC17Mixed);
  // The head states 1024 data bytes; this chunk carries 3 of them.
  EXPECT_EQ(
      b.Card(wire::QFrame(0x770C, 5, 3, 0xA0000000, wire::Record(0, 0x10, 1024, {7, 8, 9}))).ack,
      0u);
  // The fourth byte belongs to the 1024 announced but was not in this chunk, so it must still read
  // as zero and not as something taken from beyond the frame.
  auto mem = b.Command(R"({"cmd":"read_mem","slot":5,"addr":16,"len":4,"fpga":0})");
  EXPECT_EQ(Str(mem.get(), "data"), "07080900");
}

// The window is three registers: the size, an offset the program writes, and a data address that
// hands out bytes from the offset and moves it on by the number read. Repeated reads of one
// address therefore walk through the log. The Q card has the same layout under 0xEF100000.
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
      {"Q direct addresses", 5, true, 0xEF101050, 0xEF101054, 0xEF101060, "abcdefghij"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bench b(kC17Mixed);
    unsigned model = c.q ? 0x770C : 0x7746;
    // A DF read states its length in the head, while a Q read sends as many placeholder bytes as
    // it wants back; the lambda hides this difference from the checks below.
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
    // From offset 2 the first read gives bytes 2 to 5 and moves the offset to 6, so the same
    // request then gives bytes 6 to 9 and leaves the offset at the end of the ten-byte log.
    EXPECT_EQ(read(c.data_addr, 4), Bytes(log.begin() + 2, log.begin() + 6));
    EXPECT_EQ(read(c.data_addr, 4), Bytes(log.begin() + 6, log.begin() + 10));
    EXPECT_EQ(read(c.data_addr, 2), (Bytes{0, 0}));  // past the end
  }
}

// A log given by size reads byte i as SizedLogByte(i) from the offset on, from the
// scenario and after the control command gives a present card another size.
TEST(Cards, LogGivenBySizeReadsEachByteByItsPosition) {
  Bench b(R"({"chassis":"C17","cards":[{"slot":3,"model":"0x7746","logSize":5000}]})");
  auto read = [&](uint32_t addr, unsigned n) {
    return b.Card(wire::DfRead(0x7746, 3, addr, n)).data;
  };
  // Positions at or beyond the size count as zero, which is what the window must return once a
  // read runs over the end.
  auto expected = [](uint32_t from, uint32_t n, uint32_t size) {
    Bytes out;
    for (uint32_t i = from; i < from + n; ++i)
      out.push_back(i < size ? vchassis::SizedLogByte(i) : 0);
    return out;
  };
  // 5000 is 0x1388, sent low byte first.
  EXPECT_EQ(read(0x1050, 4), (Bytes{0x88, 0x13, 0, 0}));
  EXPECT_EQ(b.Card(wire::DfWrite(0x7746, 3, 0x1054, {0xF6, 0x0F, 0, 0})).ack, 0u);  // 4086
  // These 20 bytes cover positions 4086 to 4105 and so cross 4096. The offset then stands at 4106
  // for the next read.
  EXPECT_EQ(read(0x1060, 20), expected(4086, 20, 5000));
  // Positions 4106 to 5129 are asked for: the first 894 bytes still lie in the log and the
  // remaining 130 are zeros.
  EXPECT_EQ(read(0x1060, 1024), expected(4106, 1024, 5000));  // runs past the end
  // If the pattern repeated every 1024 bytes, a reader that fetched the same block twice would go
  // unnoticed; this keeps the log data able to reveal it.
  EXPECT_NE(expected(0, 64, 5000), expected(1024, 64, 5000));

  ASSERT_TRUE(b.CommandOk(R"({"cmd":"log","slot":3,"size":3})"));
  EXPECT_EQ(read(0x1050, 4), (Bytes{3, 0, 0, 0}));
  // No offset is written after the size change, and the last read had left it at 5130. Bytes from
  // position 0 show that the command also rewinds the window; the fourth byte lies past the new
  // size of 3.
  EXPECT_EQ(read(0x1060, 4), expected(0, 4, 3));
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
    // Slot 255 addresses all cards at once, and the one answer comes at an auxiliary address of
    // its own instead of as a card reply.
    auto out = b.Eth(wire::CardWrite(wire::DfWrite(0xFFFF, 255, 0x18000000, {0x11, 0x22})));
    ASSERT_EQ(out.size(), 1u);
    wire::AuxReply aux = wire::ReadAux(out[0]);
    EXPECT_EQ(aux.addr, 0xE0100u);
    // There is one zero byte for each slot position, whether or not a card sits there: the C17
    // case has three cards and still gets 16 bytes.
    EXPECT_EQ(aux.data, Bytes(c.bytes, 0));
    EXPECT_EQ(Str(b.LastRecord().get(), "kind"), "broadcast");
    // The list joins the slots of both scenarios, so read_mem fails for those a case leaves empty
    // and they are passed over. Slot 0 of the C17 has no byte in the reply but must have taken the
    // write too. 402653184 is 0x18000000.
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
    uint8_t aux_slot;
    int answering_slot;  // -1: nobody
  };
  const Case cases[] = {
      {"C17 AUX in slot 0",
       R"({"chassis":"C17","cards":[{"slot":0,"model":"0x7749"},{"slot":1,"model":"0x7706"}]})", 0,
       0},
      {"C15 AUX in slot 14",
       R"({"chassis":"C15","cards":[{"slot":0,"model":"0x7706"},{"slot":14,"model":"0x7748","family":"Q"}]})",
       14, 14},
      {"no AUX card", R"({"chassis":"C17","cards":[{"slot":1,"model":"0x7706"}]})", 0, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bench b(c.scenario);
    // Slot 254 is the assignment address, and the data byte names the slot of the AUX card. Other
    // cards stay quiet, so there is one reply or none.
    auto out = b.Eth(wire::CardWrite(wire::DfWrite(0xFFFF, 254, 2, {c.aux_slot})));
    if (c.answering_slot < 0) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    ASSERT_EQ(out.size(), 1u);
    wire::CardReply r = wire::ReadCard(wire::ReadAux(out[0]).data);
    EXPECT_EQ(r.ack, 0u);
    // The reply carries the real slot of the AUX card, not the 254 the request was sent to.
    EXPECT_EQ(r.slot, static_cast<unsigned>(c.answering_slot));
  }
}

// The two families use different address ranges, and a card refuses what belongs to the other
// range. This catches a program that skipped its address conversion: 0x2001A00 is right for a DF
// card and refused by a Q card, and 0xEF001A00 the other way round.
TEST(Cards, EachFamilyRefusesTheAddressesItNeverReceives) {
  enum Kind { kDfWrite, kDfRead, kQWrite, kQRead };
  struct Case {
    Kind kind;
    uint32_t addr;
    bool refused;
  };
  const Case cases[] = {
      // Q writes: plain addresses the Q write conversion turns into direct forms or records.
      {kQWrite, 0x1000100, true},
      {kQWrite, 0x2001A00, true},
      {kQWrite, 0x5000000, true},
      {kQWrite, 0x7000200, true},
      {kQWrite, 0x4000000, true},
      {kQWrite, 0x6000000, true},
      {kQWrite, 0x8000300, true},
      {kQWrite, 0x190B0000, true},
      {kQWrite, 0x1A0A0200, true},
      {kQWrite, 0x3000, true},
      {kQWrite, 0xF600000B, true},
      {kQWrite, 0x1054, true},
      // ... but what the direct Q function codes send unchanged is taken.
      {kQWrite, 0x1000B00, false},  // CSC
      {kQWrite, 0x1000403, false},  // HDCP of an input card
      {kQWrite, 0x1000700, false},  // SDI interlace
      {kQWrite, 0x1010000, false},  // genlock TLV
      {kQWrite, 0x1010100, false},  // output genlock status TLV
      {kQWrite, 0x2000100, false},  // file attribute TLV
      {kQWrite, 1, false},          // version
      {kQWrite, 0xEF001A00, false},
      {kQWrite, 0xEF101054, false},
      {kQWrite, 0x190000FE, false},  // the AUX card's update pair goes out unconverted
      // The input mosaic's cells go through the input-card write, which converts nothing.
      {kQWrite, 0x2000004, false},
      {kQWrite, 0x2000007, false},
      {kQWrite, 0x2000008, true},
      // Q reads: the read conversion has rules for fewer addresses.
      {kQRead, 0x2000700, true},
      {kQRead, 0x19000170, true},
      {kQRead, 0x1A0C0110, true},
      {kQRead, 0x1050, true},
      {kQRead, 0x1060, true},
      {kQRead, 0x1000300, false},  // no 0x01 rule for reads
      {kQRead, 0x2000100, false},
      {kQRead, 0xEF101050, false},
      {kQRead, 1, false},
      // DF cards never take Q records or Q direct addresses...
      {kDfWrite, 0xA0000000, true},
      {kDfRead, 0xA0000001, true},
      {kDfWrite, 0xEF001A00, true},
      {kDfRead, 0xEF101050, true},
      {kDfWrite, 0xEF1000FF, true},
      // ... except the two codes whose DF base is an 0xEF address.
      {kDfWrite, 0xEF002602, false},  // Q_NOVS_RESET_IC
      {kDfWrite, 0xEF000901, false},  // Q_LAYER_CSC
      {kDfWrite, 0x2001A00, false},
  };
  for (const Case &c : cases) {
    const bool q = c.kind == kQWrite || c.kind == kQRead;
    SCOPED_TRACE(::testing::Message() << (q ? "Q " : "DF ") << std::hex << c.addr);
    Bench b(kC17Mixed);
    Bytes frame;
    // Writes carry 1 rather than 0, so a refused write that was stored after all would read back
    // as 01 in the last check.
    switch (c.kind) {
      case kDfWrite:
        frame = wire::DfWrite(0x7746, 3, c.addr, {1});
        break;
      case kDfRead:
        frame = wire::DfRead(0x7746, 3, c.addr, 1);
        break;
      case kQWrite:
        frame = wire::QFrame(0x770C, 5, 3, c.addr, {1});
        break;
      case kQRead:
        frame = wire::QFrame(0x770C, 5, 2, c.addr, {0});
        break;
    }
    wire::CardReply r = b.Card(frame);
    // Ack 2 stands for a refused address and differs from ack 1, which a card gives to a frame of
    // the other family.
    EXPECT_EQ(r.ack, c.refused ? 2u : 0u);
    auto rec = b.LastRecord();
    EXPECT_EQ(Str(rec.get(), "kind"), c.refused ? "bad" : "card");
    if (c.refused) {
      EXPECT_EQ(Str(rec.get(), "reason"),
                q ? "address not for a Q card" : "address not for a DF card");
      EXPECT_EQ(Num(rec.get(), "slot"), q ? 5 : 3);
      EXPECT_EQ(Num(rec.get(), "addr"), c.addr);
      EXPECT_EQ(b.Memory(q ? 5 : 3, c.addr, 1, false), "00");  // nothing stored
    }
  }
}

TEST(Cards, BroadcastsAndTheAssignmentTakeAnyAddressInEitherDialect) {
  Bench b(kC17Mixed);
  auto broadcast = [&](const Bytes &frame) {
    auto out = b.Eth(wire::CardWrite(frame));
    EXPECT_EQ(out.size(), 1u);
    // EXPECT does not stop the lambda, and ASSERT cannot be used in one that returns a value, so
    // the empty case needs this guard before the first element is touched.
    return out.empty() ? Bytes{} : wire::ReadAux(out[0]).data;
  };
  EXPECT_EQ(broadcast(wire::QFrame(0xFFFF, 255, 3, 0x2000400, {1})), Bytes(16, 0));
  // A DF card addressed by its own slot refuses 0xA0000000 with ack 2; sent as a broadcast, the
  // same address is accepted.
  EXPECT_EQ(broadcast(wire::DfWrite(0xFFFF, 255, 0xA0000000, wire::Record(0, 0x10, 1, {1}))),
            Bytes(16, 0));
  EXPECT_EQ(Str(b.LastRecord().get(), "kind"), "broadcast");
  // A Q AUX card takes the assignment in the DF dialect.
  Bench q(R"({"cards":[{"slot":0,"model":"0x7749","family":"Q"}]})");
  // Sent to an ordinary slot, a DF frame gets ack 1 from a Q card; the assignment is exempt from
  // that family check.
  EXPECT_EQ(q.Card(wire::DfWrite(0xFFFF, 254, 2, {0})).ack, 0u);
  EXPECT_EQ(Str(q.LastRecord().get(), "kind"), "card");
}

TEST(Cards, AFrameOfTheOtherFamilyIsAcknowledgedOrLeftUnanswered) {
  struct Case {
    const char *scenario_key;
    bool answered;
  };
  // Leaving the key out must behave like "ack". Each string brings its own trailing comma, so the
  // empty one still yields valid JSON.
  const Case cases[] = {
      {"", true}, {R"("otherFamily":"ack",)", true}, {R"("otherFamily":"silent",)", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scenario_key);
    Bench b(std::string("{") + c.scenario_key +
            R"("cards":[{"slot":3,"model":"0x7746"},{"slot":5,"model":"0x770C","family":"Q"}]})");
    // Both directions are tried: a DF frame to the Q card in slot 5 and a Q frame to the DF card
    // in slot 3.
    for (const Bytes &frame :
         {wire::DfRead(0xFFFF, 5, 2, 65), wire::QFrame(0xFFFF, 3, 2, 0, {0})}) {
      auto out = b.Eth(wire::CardWrite(frame));
      ASSERT_EQ(out.size(), c.answered ? 1u : 0u);
      if (c.answered) {
        EXPECT_EQ(wire::ReadCard(wire::ReadAux(out[0]).data).ack, 1u);
      }
      // The frame is well formed, so it is recorded as "card" and not "bad", even when the card
      // stays silent.
      EXPECT_EQ(Str(b.LastRecord().get(), "kind"), "card");
    }
    // Its own family is answered either way.
    EXPECT_EQ(b.Card(wire::QFrame(0xFFFF, 5, 2, 0, {0})).ack, 0u);
  }
}

TEST(Cards, ADfWriteReplyStatesTheLengthWrittenAndCarriesNoData) {
  Bench b(kC17Mixed);
  auto out = b.Eth(wire::CardWrite(wire::DfWrite(0x7746, 3, 0x2001A00, {1, 2, 3, 4, 5})));
  ASSERT_EQ(out.size(), 1u);
  const Bytes reply = wire::ReadAux(out[0]).data;
  // A 14-byte head and a 2-byte checksum make 16, although the length field says 5; with the data
  // included it would be 21.
  ASSERT_EQ(reply.size(), 16u);
  EXPECT_EQ(wire::Get16(reply, 12), 5u);
  EXPECT_EQ(wire::Get16(reply, 14), wire::Sum(reply, 2, 14)) << "checksum over bytes 2 to 13";
  // A reader that takes the length field's bytes as data runs past the reply.
  EXPECT_LT(reply.size(), 16u + wire::Get16(reply, 12));
  // A Q write reply and a DF read reply carry what their length field says.
  EXPECT_EQ(b.Card(wire::QFrame(0x770C, 5, 3, 0xEF001A00, {1, 2})).length, 0u);
  EXPECT_EQ(b.Card(wire::DfRead(0x7746, 3, 0x2001A00, 5)).data, (Bytes{1, 2, 3, 4, 5}));
}

TEST(Cards, CardRepliesComeWithTheScenariosAuxiliaryAddress) {
  struct Case {
    const char *value;  // "": the key left out
    uint32_t addr;
  };
  const Case cases[] = {
      {"", 0x20000}, {"65536", 0x10000}, {R"("0x10000")", 0x10000}, {"131072", 0x20000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    // The value is pasted in as JSON text, which lets the table cover a plain number, a quoted hex
    // string and the missing key, whose default is 0x20000.
    std::string key = *c.value ? std::string(R"("cardReplyAddress":)") + c.value + "," : "";
    Bench b("{" + key + R"("cards":[{"slot":3,"model":"0x7746"}]})");
    auto out = b.Eth(wire::CardWrite(wire::DfRead(0xFFFF, 3, 2, 65)));
    ASSERT_EQ(out.size(), 1u);
    wire::AuxReply aux = wire::ReadAux(out[0]);
    EXPECT_EQ(aux.addr, c.addr);
    EXPECT_EQ(aux.ether_type, 0xA001u);
    EXPECT_EQ(wire::ReadCard(aux.data).slot, 3u);
    // Broadcast replies keep their own address.
    auto bc = b.Eth(wire::CardWrite(wire::DfWrite(0xFFFF, 255, 0x18000000, {1})));
    ASSERT_EQ(bc.size(), 1u);
    EXPECT_EQ(wire::ReadAux(bc[0]).addr, 0xE0100u);
  }
}

TEST(Cards, PowerDownRegisterSilencesEveryCardUntilPoweredAgain) {
  Bench b(kC17Mixed);
  const Bytes id = wire::CardWrite(wire::DfRead(0xFFFF, 3, 2, 65));
  // Register 512 is 0x200 on the backboard, and 0x5A there cuts the cards' power. The backboard
  // itself goes on answering, as the read-back below shows.
  b.Eth(wire::BackboardWrite(512, {0x5A}));
  EXPECT_TRUE(b.Eth(id).empty());
  EXPECT_EQ(b.BackboardRead(512, 1), Bytes{0x5A});
  b.Eth(wire::BackboardWrite(512, {0x00}));
  EXPECT_EQ(b.Eth(id).size(), 1u);
}

}  // namespace

TEST(Cards, WrittenMemoryIsWhatReadsAnswerAtOnce) {
  Bench b(kC17Mixed);
  // The control command puts bytes straight into card memory without a frame on the link, and the
  // next read by the program must already see them.
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"write_mem","slot":3,"addr":"0x2000700","data":"01000100"})"));
  EXPECT_EQ(b.Card(wire::DfRead(0x7746, 3, 0x2000700, 4)).data, (Bytes{1, 0, 1, 0}));
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"write_mem","slot":5,"addr":720896,"data":"0a0b","fpga":1})"));
  // The command named register 720896, which is 0x0B0000, on FPGA 1, so a record read of that FPGA
  // must find the two bytes.
  EXPECT_EQ(wire::QRecordOf(
                b.Card(wire::QFrame(0x770C, 5, 2, 0xA0000001, wire::Record(1, 0x0B0000, 2))).data),
            wire::Record(1, 0x0B0000, 2, {0x0A, 0x0B}));
  // With "applied" the command reads the card's other view of its memory; a write made through the
  // control side has to show up there as well.
  auto applied = b.Command(R"({"cmd":"read_mem","slot":3,"addr":"0x2000700","len":4,"applied":true})");
  EXPECT_EQ(Str(applied.get(), "data"), "01000100");
}
