// The byte examples of the wire formats, end to end: the hand-made request bytes match the
// examples, and the chassis answers them with exactly the reply bytes the formats give.
#include <gtest/gtest.h>

#include "Fixture.h"
#include "Wire.h"

namespace {

using vchassis_test::Bench;
using wire::Bytes;

TEST(Frames, ChecksumOfAbcIs567BSentLowByteFirst) {
  const Bytes abc = {0x61, 0x62, 0x63};
  EXPECT_EQ(wire::Sum(abc, 0, abc.size()), 0x567Bu);
  EXPECT_EQ(vchassis::Checksum(abc.data(), abc.size()), 0x567B);
  vchassis::Bytes framed = {0xAA, 0x55, 0x61, 0x62, 0x63};
  vchassis::AppendChecksum(framed, 2);
  EXPECT_EQ(framed, (vchassis::Bytes{0xAA, 0x55, 0x61, 0x62, 0x63, 0x7B, 0x56}));
}

TEST(Frames, DfWriteToSlot3AndItsReplyAreTheExampleBytes) {
  const Bytes request = {0x55, 0xAA, 0x46, 0x77, 0x03, 0x00, 0x01, 0x00, 0x16, 0x00,
                         0x02, 0x04, 0x00, 0x01, 0x02, 0x03, 0x04, 0x3C, 0x56};
  ASSERT_EQ(wire::DfWrite(0x7746, 3, 0x2001600, {1, 2, 3, 4}), request);

  Bench b(R"({"cards":[{"slot":3,"model":"0x7746"}]})");
  b.chassis->SetMac({0x02, 0, 0, 0, 0, 0x09});
  auto out = b.Eth(wire::CardWrite(request));
  ASSERT_EQ(out.size(), 1u);
  // Ethernet header back to the requester, then the auxiliary head at 0x20000, code 1,
  // and the DF write reply: the length written (4) and no data, so the checksum over
  // bytes 2 to 13 stands at offset 14; zeros pad the frame to the Ethernet minimum.
  Bytes expected = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02, 0x00, 0x00, 0x00, 0x00, 0x09, 0xA0,
                    0x01, 0xFD, 0x00, 0x00, 0x02, 0x00, 0x01, 0x10, 0x00, 0xAA, 0x55, 0x00, 0x46,
                    0x77, 0x03, 0x00, 0x01, 0x00, 0x16, 0x00, 0x02, 0x04, 0x00, 0x32, 0x56};
  expected.resize(60, 0);
  EXPECT_EQ(wire::Hex(out[0]), wire::Hex(expected));

  auto mem = b.Command(R"({"cmd":"read_mem","slot":3,"addr":33560064,"len":4})");
  EXPECT_EQ(vchassis_test::Str(mem.get(), "data"), "01020304");
}

TEST(Frames, QReadOfARecordHeadIsA30ByteFrameAnsweredWithHeadAndRecord) {
  Bench b(vchassis_test::kC17Mixed);
  // Write 4 bytes to register 0x1234 of the card's first FPGA, then read them back.
  b.Card(wire::QFrame(0x770C, 5, 3, 0xA0000000, wire::Record(0, 0x1234, 4, {9, 8, 7, 6})));
  Bytes read = wire::QFrame(0x770C, 5, 2, 0xA0000001, wire::Record(0, 0x1234, 4));
  ASSERT_EQ(read.size(), 30u);
  EXPECT_EQ(read[6], 2);
  EXPECT_EQ(wire::Get16(read, 11), 15u);

  wire::CardReply r = b.Card(read);
  EXPECT_EQ(r.magic, 0xBB55u);
  EXPECT_EQ(r.ack, 0u);
  EXPECT_EQ(r.slot, 5u);
  EXPECT_EQ(r.code, 2u);
  EXPECT_EQ(r.addr, 0xA0000001u);
  EXPECT_EQ(wire::QRecordOf(r.data), wire::Record(0, 0x1234, 4, {9, 8, 7, 6}));
}

TEST(Frames, McuPhyStatusReadAndItsReplyAreTheExampleBytes) {
  const Bytes request = {0x55, 0xAA, 0x00, 0x07, 0x00, 0x00, 0x00,
                         0x01, 0x05, 0x01, 0x04, 0x00, 0x67, 0x55};
  ASSERT_EQ(wire::McuRead(7, 0x0105, 4), request);

  Bench b(R"({"cards":[{"slot":0,"model":"0x7749"},{"slot":3,"model":"0x7706"},
                       {"slot":12,"model":"0x7746"}]})");
  auto out = b.Serial(request);
  ASSERT_EQ(out.size(), 1u);
  // Input PHY bit 2 (slot 3), output PHY bit 3 (slot 12), GigaPHY link up + AUX present.
  const Bytes expected = {0xAA, 0x55, 0x00, 0x07, 0x00, 0x00, 0x01, 0x00, 0x05,
                          0x01, 0x04, 0x00, 0x04, 0x08, 0x00, 0x21, 0x94, 0x55};
  EXPECT_EQ(wire::Hex(out[0]), wire::Hex(expected));
}

}  // namespace
