// Back-board registers of the auxiliary FPGA: reads answered from its memory and the
// registers it gives a meaning to, writes kept and recorded, capture blocks.
#include <gtest/gtest.h>

#include "Fixture.h"

namespace {

using vchassis_test::Bench;
using vchassis_test::Num;
using vchassis_test::Str;
using wire::Bytes;

// The count 2083333 is 0x1FCA05; its bytes all differ, so a reply in the wrong byte order would
// show.
const char *kScenario = R"({"auxFpga":{"version":[1,2,3,4,33,18,49]},
  "genlock":{"stable":1,"inputStable":1,"count":2083333}})";

TEST(Backboard, ReadIsAnsweredToTheRequesterWithTheSameAddressCodeAndLength) {
  Bench b(kScenario);
  // Requests go to the broadcast address, so the reply's source cannot be copied from them; it has
  // to come from the MAC set here.
  b.chassis->SetMac({0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE});
  auto out = b.Eth(wire::BackboardRead(0x300, 3));
  ASSERT_EQ(out.size(), 1u);
  wire::AuxReply r = wire::ReadAux(out[0]);
  EXPECT_EQ(r.dst, wire::kProgramMac);
  EXPECT_EQ(r.src, (Bytes{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}));
  EXPECT_EQ(r.ether_type, 0xA001u);
  EXPECT_EQ(r.addr, 0x300u);
  EXPECT_EQ(r.code, 0u);
  // ReadAux cuts the data by the length field, so three bytes here also prove that the length came
  // back as 3.
  EXPECT_EQ(r.data, (Bytes{0, 0, 0}));  // never written
}

TEST(Backboard, RegistersWithAMeaningAnswerFromTheScenario) {
  Bench b(kScenario);
  struct Case {
    const char *name;
    uint32_t addr;
    unsigned len;
    Bytes expected;
  };
  // Expected bytes are in wire order: the two genlock flags, then 0x1FCA05 low byte first as 05 CA
  // 1F 00. At 0xB1004 zero means ready.
  const Case cases[] = {
      {"genlock: stable, input stable, count LE", 0xFF8, 6, {1, 1, 0x05, 0xCA, 0x1F, 0x00}},
      {"auxiliary FPGA version", 4080, 7, {1, 2, 3, 4, 33, 18, 49}},
      {"capture buffer ready", 0xB1004, 1, {0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(b.BackboardRead(c.addr, c.len), c.expected);
  }
}

TEST(Backboard, WritesAreKeptRecordedAndAnsweredWithWhatWasWritten) {
  Bench b(kScenario);
  // The answer goes where the program's reads are answered: the address, code 1, the
  // length and the bytes written.
  auto echo = [&](uint32_t addr, const Bytes &data) {
    auto out = b.Eth(wire::BackboardWrite(addr, data));
    EXPECT_EQ(out.size(), 1u);
    // Leaves only the lambda, so out[0] is not touched on a missing reply and the test goes on.
    if (out.size() != 1) return;
    wire::AuxReply r = wire::ReadAux(out[0]);
    EXPECT_EQ(r.dst, wire::kProgramMac);
    EXPECT_EQ(r.addr, addr);
    EXPECT_EQ(r.code, 1u);
    EXPECT_EQ(r.data, data);
  };
  // Memory never written also reads as zero, so only the later write of 1 shows that the value is
  // really kept.
  echo(547, {0});
  EXPECT_EQ(b.BackboardRead(547, 1), Bytes{0});
  echo(547, {1});
  EXPECT_EQ(b.BackboardRead(547, 1), Bytes{1});

  Bytes presence(16, 0);
  presence[2] = presence[11] = 1;
  echo(0xE0000, presence);
  // Fetched before any other request, because each one adds a record of its own and LastRecord
  // takes the newest.
  auto rec = b.LastRecord();
  EXPECT_EQ(Str(rec.get(), "kind"), "backboard");
  EXPECT_EQ(Num(rec.get(), "addr"), 0xE0000);
  EXPECT_EQ(Num(rec.get(), "code"), 1);
  EXPECT_EQ(Num(rec.get(), "len"), 16);
  EXPECT_EQ(Str(rec.get(), "data"), wire::Hex(presence));
  EXPECT_FALSE(vchassis_test::Has(rec.get(), "slot"));
  // 917504 is 0xE0000, as JSON has no hex numbers. Without a slot the command reads back-board
  // memory, not a card's.
  auto mem = b.Command(R"({"cmd":"read_mem","addr":917504,"len":16})");
  EXPECT_EQ(Str(mem.get(), "data"), wire::Hex(presence));
}

TEST(Backboard, CaptureReadIsAnsweredInBlocksOf1024Bytes) {
  Bench b(kScenario);
  // Whole blocks, each a frame of its own; with no band begun, zeros.
  auto first = b.Eth(wire::BackboardRead(0xD0000, 1500));
  // 1500 bytes are rounded up to two blocks, 2048 bytes in all. Both replies carry the requested
  // address; it does not advance by block.
  ASSERT_EQ(first.size(), 2u);
  for (const Bytes &f : first) {
    wire::AuxReply r = wire::ReadAux(f);
    EXPECT_EQ(r.addr, 0xD0000u);
    EXPECT_EQ(r.data, Bytes(1024, 0));
  }
}

TEST(Backboard, ARequestNotSentToTheBroadcastAddressIsRecordedAsBadAndStillAnswered) {
  Bench b(R"({"cards":[{"slot":3,"model":"0x7746"}]})");
  // One register read and one card frame, taken by value because the loop overwrites the
  // destination.
  for (Bytes frame :
       {wire::BackboardRead(4080, 7), wire::CardWrite(wire::DfRead(0xFFFF, 3, 2, 65))}) {
    std::fill(frame.begin(), frame.begin() + 6, 0x02);  // the chassis end's own address
    EXPECT_EQ(b.Eth(frame).size(), 1u);
    // The bad line is written before the request's own, so it is the last but one.
    auto bad = b.RecordBefore(1);
    EXPECT_EQ(Str(bad.get(), "kind"), "bad");
    EXPECT_EQ(Str(bad.get(), "reason"), "destination MAC");
    EXPECT_NE(Str(b.LastRecord().get(), "kind"), "bad");  // the request itself, as ever
  }
  // The counter-check: a broadcast request adds exactly one line, with no bad record beside it.
  const size_t lines = b.chassis->Records().size();
  b.Eth(wire::BackboardRead(4080, 7));
  EXPECT_EQ(b.chassis->Records().size(), lines + 1);
}

TEST(Backboard, EveryFrameIsPaddedToTheEthernetMinimum) {
  Bench b(R"({"cards":[{"slot":3,"model":"0x7746"}]})");
  struct Case {
    const char *name;
    Bytes request;
    size_t size;  // of the one frame sent back
  };
  // The auxiliary header takes 22 bytes and a card reply 16 more than its data. Reading 20 bytes
  // gives 22 + 36 = 58, padded to 60; reading 30 gives 68, which needs no padding.
  const Case cases[] = {
      {"one-byte register read", wire::BackboardRead(0xB1004, 1), 60},
      {"register write echo", wire::BackboardWrite(547, {1}), 60},
      {"DF write reply", wire::CardWrite(wire::DfWrite(0x7746, 3, 0x2001A00, {1})), 60},
      {"card read of 20 bytes", wire::CardWrite(wire::DfRead(0x7746, 3, 0x2001A00, 20)), 60},
      {"card read of 30 bytes", wire::CardWrite(wire::DfRead(0x7746, 3, 0x2001A00, 30)), 22 + 46},
      {"broadcast reply", wire::CardWrite(wire::DfWrite(0xFFFF, 255, 0x18000000, {1})), 60},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto out = b.Eth(c.request);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].size(), c.size);
    wire::ReadAux(out[0]);  // the padding is zeros after the data
  }
  b.Eth(wire::BackboardRead(0xFF8, 6));
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"card_error","slots":[3]})"));
  // The report answers no Ethernet request, so it is collected here rather than returned by Eth.
  auto report = b.chassis->TakeUnsolicited();
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0].bytes.size(), 60u);
}

TEST(Backboard, CaptureBufferReadsNotReadyForTheChosenNumberOfPolls) {
  Bench b(R"({"captureNotReady":2})");
  // Uses up the first of the two not-ready polls.
  EXPECT_EQ(b.BackboardRead(0xB1004, 1), Bytes{1});
  // read_mem looks without polling.
  EXPECT_EQ(Str(b.Command(R"({"cmd":"read_mem","addr":724996,"len":1})").get(), "data"), "00");
  // The flag is at offset 4 of this read, and covering it counts as the second poll.
  EXPECT_EQ(b.BackboardRead(0xB1000, 8), (Bytes{0, 0, 0, 0, 1, 0, 0, 0}));  // a read covering it
  EXPECT_EQ(b.BackboardRead(0xB1004, 1), Bytes{0});
  EXPECT_EQ(b.BackboardRead(0xB1004, 1), Bytes{0});
  // The command sets the count again on a running chassis, so one more poll reads not ready.
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"capture_not_ready","polls":1})"));
  EXPECT_EQ(b.BackboardRead(0xB1004, 1), Bytes{1});
  EXPECT_EQ(b.BackboardRead(0xB1004, 1), Bytes{0});
}

}  // namespace
