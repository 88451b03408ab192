// The MCU on the serial link: cutting requests out of a stream however it is chunked, the
// register layouts, presence bits per chassis and card power, firmware update.
#include <gtest/gtest.h>

#include "Fixture.h"

namespace {

using vchassis_test::Bench;
using vchassis_test::Num;
using vchassis_test::Str;
using wire::Bytes;

// The first argument is copied, so neither input changes and calls can be nested to chain three
// pieces into one stream.
Bytes Cat(const Bytes &a, const Bytes &b) {
  Bytes c = a;
  c.insert(c.end(), b.begin(), b.end());
  return c;
}

// Half-open range: the byte at from is included, the one at to is not. Nothing checks the bounds,
// so both must lie within b, with from no greater than to.
Bytes Slice(const Bytes &b, size_t from, size_t to) {
  return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

// Record kinds come out in the order the chassis logged them, so a comparison with a literal list
// checks both order and count.
std::vector<std::string> Kinds(Bench &b) {
  std::vector<std::string> kinds;
  for (const std::string &line : b.chassis->Records()) {
    vchassis::JsonPtr rec(cJSON_Parse(line.c_str()));
    kinds.push_back(Str(rec.get(), "kind"));
  }
  return kinds;
}

TEST(Serial, StreamSplitAtEveryByteBoundaryIsCutIntoTheSameRequests) {
  // A fan-duty write followed by a PHY read: both answered, in order.
  const Bytes stream = Cat(wire::McuWrite(1, 0x0102, {0, 2, 55}), wire::McuRead(2, 0x0105, 4));
  // The cut runs from 1 to size - 1, so neither half is empty. A new Bench for each cut keeps
  // leftover bytes and records from reaching the next one.
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    Bench b("{}");
    auto first = b.Serial(Slice(stream, 0, cut));
    auto second = b.Serial(Slice(stream, cut, stream.size()));
    // How many replies the first half yields depends on the cut: none while the first request is
    // incomplete, one once it is whole. Joining the two results makes the checks the same for
    // both.
    first.insert(first.end(), second.begin(), second.end());
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(wire::ReadMcu(first[0]).label, 1u);
    EXPECT_EQ(wire::ReadMcu(first[1]).label, 2u);
    EXPECT_EQ(Kinds(b), (std::vector<std::string>{"mcu", "mcu"}));
  }
  Bench b("{}");
  size_t replies = 0;
  // The extreme case: a chunk per byte. Only the replies are counted here; the duty read below
  // shows that the write took effect as well.
  for (uint8_t byte : stream) replies += b.Serial({byte}).size();
  EXPECT_EQ(replies, 2u);
  auto state = b.Command(R"({"cmd":"state"})");
  cJSON *duties = cJSON_GetObjectItem(state.get(), "fanDuties");
  // The write's data {0, 2, 55} is fan card 0, fan 2, duty 55, hence row 0, column 2.
  EXPECT_EQ(cJSON_GetArrayItem(cJSON_GetArrayItem(duties, 0), 2)->valueint, 55);
}

TEST(Serial, TwoFramesInOneChunkAreBothAnsweredInOrder) {
  Bench b("{}");
  // Label and register both differ between the two requests, so swapped replies or a repeated one
  // would show.
  auto out = b.Serial(Cat(wire::McuRead(8, 0x0105, 4), wire::McuRead(9, 0x0104, 10)));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(wire::ReadMcu(out[0]).reg, 0x0105u);
  EXPECT_EQ(wire::ReadMcu(out[0]).label, 8u);
  EXPECT_EQ(wire::ReadMcu(out[1]).reg, 0x0104u);
  EXPECT_EQ(wire::ReadMcu(out[1]).label, 9u);
}

TEST(Serial, BadChecksumIsRecordedOnceAndTheStreamRecoversAtTheNextFrame) {
  Bench b("{}");
  Bytes bad = wire::McuRead(3, 0x0105, 4);
  // The checksum ends the frame, so flipping a bit in the last byte leaves the length intact and
  // the bad frame can still be cut out whole.
  bad.back() ^= 0x40;
  // The junk has a 0x55 but no 0xAA before it, so it contains no AA 55 frame start.
  const Bytes junk = {0x00, 0x13, 0x55, 0x00};
  auto out = b.Serial(Cat(Cat(bad, junk), wire::McuRead(4, 0x0105, 4)));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(wire::ReadMcu(out[0]).label, 4u);
  // Two bad records for two causes: the frame with the wrong checksum, then the run of four junk
  // bytes as a single record. The good request follows as mcu.
  EXPECT_EQ(Kinds(b), (std::vector<std::string>{"bad", "bad", "mcu"}));
  vchassis::JsonPtr first(cJSON_Parse(b.chassis->Records()[0].c_str()));
  EXPECT_EQ(Str(first.get(), "reason"), "bad checksum");
  EXPECT_EQ(Str(first.get(), "link"), "serial");
  vchassis::JsonPtr second(cJSON_Parse(b.chassis->Records()[1].c_str()));
  EXPECT_EQ(Str(second.get(), "data"), wire::Hex(junk));
}

TEST(Serial, UnknownRegisterIsRefusedWithAckOneAndWritesAreRecorded) {
  Bench b("{}");
  // A refused read still echoes its label and register, so the caller can match the refusal to its
  // request; the data is empty even though 8 bytes were asked for.
  wire::McuReply r = b.Mcu(wire::McuRead(0x42, 0x0109, 8));
  EXPECT_EQ(r.ack, 1u);
  EXPECT_EQ(r.label, 0x42u);
  EXPECT_EQ(r.reg, 0x0109u);
  EXPECT_TRUE(r.data.empty());

  b.Serial(wire::McuWrite(5, 0x0103, {1}));
  // In the record, code 1 marks a write, len counts data bytes and data is their hex text, so the
  // single byte 1 becomes "01".
  auto rec = b.LastRecord();
  EXPECT_EQ(Str(rec.get(), "kind"), "mcu");
  EXPECT_EQ(Num(rec.get(), "addr"), 0x0103);
  EXPECT_EQ(Num(rec.get(), "code"), 1);
  EXPECT_EQ(Num(rec.get(), "len"), 1);
  EXPECT_EQ(Str(rec.get(), "data"), "01");
  EXPECT_FALSE(vchassis_test::Has(rec.get(), "slot"));
}

TEST(Serial, EveryWriteIsAnsweredWithItsLabelCodeAndRegisterAndNoData) {
  struct Case {
    const char *name;
    unsigned reg;
    Bytes data;
    unsigned ack;
  };
  Bytes fw_length;
  // Le32 appends to the vector, which therefore has to start empty. 4096 is twice the 2048-byte
  // data row below, so that row does not complete the update.
  wire::Le32(fw_length, 4096);
  const Case cases[] = {
      {"fan duty", 0x0102, {1, 3, 40}, 0},
      {"re-initialisation", 0x0103, {1}, 0},
      {"power control", 0x0104, {2, 9, 1}, 0},
      {"firmware length", 0x0500, fw_length, 0},
      {"firmware start", 0x0501, {0}, 0},
      {"firmware data", 0x0600, Bytes(2048, 0x5A), 0},
      {"a register only read", 0x0105, {1, 2, 3, 4}, 1},
      {"a register outside the map", 0x0109, {1}, 1},
  };
  // One Bench serves the whole table, so the rows run in order on the same state: the firmware
  // length and start come before the data.
  Bench b("{}");
  uint8_t label = 0x30;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The label goes up before it is used, so the first request carries 0x31, and a late reply to
    // an earlier row could not pass for this one.
    wire::McuReply r = b.Mcu(wire::McuWrite(++label, c.reg, c.data));
    EXPECT_EQ(r.ack, c.ack);
    EXPECT_EQ(r.label, label);
    EXPECT_EQ(r.code, 1u);
    EXPECT_EQ(r.reg, c.reg);
    EXPECT_TRUE(r.data.empty());
  }
}

TEST(Serial, AReadIsAnsweredWithTheLengthItAsked) {
  struct Case {
    const char *name;
    unsigned reg, block, asked;
  };
  const Case cases[] = {
      {"fewer than the PHY status holds", 0x0105, 4, 2},
      {"more than the condition holds: zeros after it", 0x0104, 10, 16},
      {"the first bytes of the version block", 0x010B, 256, 8},
      {"nothing", 0x0106, 98, 0},
      {"the state block as it is", 0x0000, 40, 40},
  };
  // The scenario fills the blocks with something other than zeros: the firmware request, a version
  // text and a card in slot 1. Otherwise a reply of plain zeros could pass.
  Bench b(R"({"mcu":{"needsFirmware":true,"version":"MCU-3.4"},"cards":[{"slot":1,"model":1}]})");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes block = b.Mcu(wire::McuRead(1, c.reg, c.block)).data;
    ASSERT_EQ(block.size(), c.block);
    // The full block is the reference, cut or zero-filled to the length asked: 2 of the 4 PHY
    // bytes, or the 10 condition bytes followed by 6 zeros.
    block.resize(c.asked, 0);
    EXPECT_EQ(b.Mcu(wire::McuRead(2, c.reg, c.asked)).data, block);
  }
}

TEST(Serial, PresenceBitsFollowTheChassisSlotMap) {
  struct Case {
    const char *name;
    const char *scenario;
    Bytes phy;  // InputPHY, OutputPHY, LinkPHY, GigaPHY
  };
  // Bits count from the first slot of a group. On C17, inputs 1 and 8 are bits 0 and 7, giving
  // 0x81; on C15, outputs 8 and 13 are bits 0 and 5, giving 0x21. In the last byte, bit 0 is the
  // AUX card, 0x20 the gigabit link in order and 0x10 the link in error.
  const Case cases[] = {
      {"C17: AUX 0, inputs 1-8, outputs 9-16",
       R"({"chassis":"C17","cards":[{"slot":0,"model":1},{"slot":1,"model":1},{"slot":8,"model":1},
          {"slot":9,"model":1},{"slot":16,"model":1}]})",
       {0x81, 0x81, 0x00, 0x21}},
      {"C15: inputs 0-7, outputs 8-13, AUX 14",
       R"({"chassis":"C15","cards":[{"slot":0,"model":1},{"slot":7,"model":1},{"slot":8,"model":1},
          {"slot":13,"model":1},{"slot":14,"model":1}]})",
       {0x81, 0x21, 0x00, 0x21}},
      {"empty chassis, gigabit link in error",
       R"({"chassis":"C17","mcu":{"gigaLinkError":true}})",
       {0, 0, 0, 0x10}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bench b(c.scenario);
    EXPECT_EQ(b.Mcu(wire::McuRead(1, 0x0105, 4)).data, c.phy);
  }
}

TEST(Serial, PowerControlForAllCardsDropsAndRestoresPresenceAndAnswers) {
  Bench b(R"({"cards":[{"slot":0,"model":"0x7749"},{"slot":2,"model":"0x7706"}]})");
  const Bytes phy_read = wire::McuRead(1, 0x0105, 4);
  const Bytes card_read = wire::CardWrite(wire::DfRead(0xFFFF, 2, 2, 65));
  // Slot 2 is the second input, hence bit 1 and 0x02; the AUX card in slot 0 adds bit 0 to the
  // link's 0x20.
  EXPECT_EQ(b.Mcu(phy_read).data, (Bytes{0x02, 0, 0, 0x21}));

  EXPECT_EQ(b.Mcu(wire::McuWrite(2, 0x0104, {5, 0, 1})).code, 1u);  // all cards off
  // The AUX bit goes with the rest, while the link bit 0x20 stays, as it does not depend on a
  // card.
  EXPECT_EQ(b.Mcu(phy_read).data, (Bytes{0, 0, 0, 0x20}));
  EXPECT_TRUE(b.Eth(card_read).empty());

  b.Serial(wire::McuWrite(3, 0x0104, {2, 9, 1}));  // one output slot: not all cards
  EXPECT_EQ(b.Mcu(phy_read).data, (Bytes{0, 0, 0, 0x20}));
  // The third byte is the switch: 1 turned the cards off, 0 turns them on again. Presence and the
  // card's answers must come back together.
  b.Serial(wire::McuWrite(4, 0x0104, {5, 0, 0}));
  EXPECT_EQ(b.Mcu(phy_read).data, (Bytes{0x02, 0, 0, 0x21}));
  EXPECT_EQ(b.Eth(card_read).size(), 1u);
}

TEST(Serial, FirmwareUpdateClearsTheRequestOnceTheAnnouncedLengthHasArrived) {
  Bench b(R"({"mcu":{"needsFirmware":true}})");
  // Byte 30 of the state block is 0x55 while firmware is wanted. The lambda returns a value, so it
  // cannot use ASSERT; the size test in the return keeps a short reply from being indexed out of
  // range.
  auto state_byte = [&] {
    wire::McuReply r = b.Mcu(wire::McuRead(1, 0x0000, 40));
    EXPECT_EQ(r.data.size(), 40u);
    return r.data.size() == 40 ? r.data[30] : 0;
  };
  EXPECT_EQ(state_byte(), 0x55);
  b.Serial(wire::McuWrite(2, 0x0600, Bytes(100, 1)));  // data before the length: ignored
  EXPECT_EQ(state_byte(), 0x55);
  b.Serial(wire::McuWrite(3, 0x0501, {0}));
  Bytes length;
  wire::Le32(length, 3000);
  // The start register was written before the length here, and the update must complete in that
  // order too.
  b.Serial(wire::McuWrite(4, 0x0500, length));
  EXPECT_EQ(b.Mcu(wire::McuWrite(5, 0x0600, Bytes(2048, 0xA5))).ack, 0u);
  EXPECT_EQ(state_byte(), 0x55);
  // 2048 + 952 = 3000, exactly the announced length. After the first block alone the request had
  // to stand.
  b.Serial(wire::McuWrite(6, 0x0600, Bytes(952, 0x5A)));
  EXPECT_NE(state_byte(), 0x55);
  auto state = b.Command(R"({"cmd":"state"})");
  EXPECT_FALSE(cJSON_IsTrue(cJSON_GetObjectItem(state.get(), "needsFirmware")));
}

TEST(Serial, RegisterLayoutsCarryTheScenario) {
  Bench b(R"({"mcu":{"version":"MCU-7.1","temps":{"mcu":-5,"fpga":51,"crosspoint":49},
      "volt":12,"crosspointFan":2900},
    "power":[{"mfrId":"Great Wall","mfrModel":"GW-CRPS800N2","verId":[6,0,5,0,0,5],
      "volIn":230,"curIn":3,"volOut":12,"curOut":31,"temp":41,"fanSpeed":5100}],
    "fanCards":[{"temps":[35,36,-5,80],"version":"FAN-2.0.1","speeds":[3000,3100,3200,3300]},
      {"temps":[30,30,30,30]}]})");

  // Five 16-bit values fill the 10 bytes: the MCU, FPGA and crosspoint temperatures, the voltage
  // and the crosspoint fan speed.
  Bytes cond = b.Mcu(wire::McuRead(1, 0x0104, 10)).data;
  ASSERT_EQ(cond.size(), 10u);
  EXPECT_EQ(wire::Get16(cond, 0), 0x8005u);  // -5: sign bit and magnitude
  EXPECT_EQ(wire::Get16(cond, 2), 51u);
  EXPECT_EQ(wire::Get16(cond, 4), 49u);
  EXPECT_EQ(wire::Get16(cond, 6), 12u);
  EXPECT_EQ(wire::Get16(cond, 8), 2900u);

  Bytes pwr = b.Mcu(wire::McuRead(2, 0x0106, 98)).data;
  ASSERT_EQ(pwr.size(), 98u);
  EXPECT_EQ(pwr[0], 1);
  EXPECT_EQ(pwr[1], 10);  // the text's byte count, then the text
  EXPECT_EQ(std::string(pwr.begin() + 2, pwr.begin() + 12), "Great Wall");
  EXPECT_EQ(std::string(pwr.begin() + 17, pwr.begin() + 29), "GW-CRPS800N2");
  // Six 16-bit values run from 31 to 42, then six version bytes from 43 to 48. One supply thus
  // takes 49 bytes and two make the 98 of the block.
  EXPECT_EQ(wire::Get16(pwr, 31), 230u);
  EXPECT_EQ(wire::Get16(pwr, 33), 3u);
  EXPECT_EQ(wire::Get16(pwr, 35), 12u);
  EXPECT_EQ(wire::Get16(pwr, 37), 31u);
  EXPECT_EQ(wire::Get16(pwr, 39), 41u);
  EXPECT_EQ(wire::Get16(pwr, 41), 5100u);
  EXPECT_EQ(Slice(pwr, 43, 49), (Bytes{6, 0, 5, 0, 0, 5}));
  EXPECT_EQ(Slice(pwr, 49, 98), Bytes(49, 0));  // a shorter list leaves supply 1 out

  Bytes fan = b.Mcu(wire::McuRead(3, 0x0107, 74)).data;
  ASSERT_EQ(fan.size(), 74u);
  // Four 12-byte fan entries come first, with the index at 0 and the speed at 6, then four 4-byte
  // temperature entries from 48. Fan 2 has its speed at 30, and sensor 2 its index at 56 and its
  // value at 58.
  for (unsigned i = 0; i < 4; ++i) {
    EXPECT_EQ(wire::Get16(fan, 12 * i), i);
    EXPECT_EQ(wire::Get16(fan, 12 * i + 6), 3000 + 100 * i);
    EXPECT_EQ(wire::Get16(fan, 48 + 4 * i), i);
  }
  EXPECT_EQ(wire::Get16(fan, 48 + 2), 35u);
  EXPECT_EQ(wire::Get16(fan, 48 + 10), 0x8005u);
  EXPECT_EQ(wire::Get16(fan, 48 + 14), 80u);
  EXPECT_EQ(std::string(fan.begin() + 64, fan.begin() + 73), "FAN-2.0.1");
  // The second fan card has its own register with the same layout. Its scenario gives temperatures
  // alone, and sensor 0 must read 30, not the first card's 35.
  Bytes fan2 = b.Mcu(wire::McuRead(4, 0x0108, 74)).data;
  ASSERT_EQ(fan2.size(), 74u);
  EXPECT_EQ(wire::Get16(fan2, 48 + 2), 30u);

  Bytes version = b.Mcu(wire::McuRead(5, 0x010B, 256)).data;
  ASSERT_EQ(version.size(), 256u);
  // The numbers in the version text are also given as bytes: "MCU-7.1" yields 7, 1, then zeros.
  EXPECT_EQ(Bytes(version.begin() + 4, version.begin() + 8), (Bytes{7, 1, 0, 0}));
  // The explicit length 8 keeps the closing zero in the expected string; built from the literal
  // alone it would end after 7 characters.
  EXPECT_EQ(std::string(version.begin() + 8, version.begin() + 16), std::string("MCU-7.1\0", 8));
  Bytes self = b.Mcu(wire::McuRead(6, 0x010A, 256)).data;
  ASSERT_EQ(self.size(), 256u);
  EXPECT_EQ(self[160], 1);  // one supply fitted
  EXPECT_EQ(wire::Get16(self, 177), 230u);
  // With no needsFirmware in the scenario the whole state block is zero, byte 30 included.
  EXPECT_EQ(b.Mcu(wire::McuRead(7, 0x0000, 40)).data, Bytes(40, 0));
}

}  // namespace
