// Back-board registers of the auxiliary FPGA: reads answered from its memory and the
// registers it gives a meaning to, writes kept and recorded, capture blocks.
#include <gtest/gtest.h>

#include "Fixture.h"

namespace {

using vchassis_test::Bench;
using vchassis_test::Num;
using vchassis_test::Str;
using wire::Bytes;

const char *kScenario = R"({"auxFpga":{"version":[1,2,3,4,33,18,49]},
  "genlock":{"stable":1,"inputStable":1,"count":2083333}})";

TEST(Backboard, ReadIsAnsweredToTheRequesterWithTheSameAddressCodeAndLength) {
  Bench b(kScenario);
  b.chassis->SetMac({0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE});
  auto out = b.Eth(wire::BackboardRead(0x300, 3));
  ASSERT_EQ(out.size(), 1u);
  wire::AuxReply r = wire::ReadAux(out[0]);
  EXPECT_EQ(r.dst, wire::kProgramMac);
  EXPECT_EQ(r.src, (Bytes{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}));
  EXPECT_EQ(r.ether_type, 0xA001u);
  EXPECT_EQ(r.addr, 0x300u);
  EXPECT_EQ(r.code, 0u);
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

TEST(Backboard, WritesAreKeptRecordedAndNotAnswered) {
  Bench b(kScenario);
  EXPECT_TRUE(b.Eth(wire::BackboardWrite(547, {0})).empty());
  EXPECT_EQ(b.BackboardRead(547, 1), Bytes{0});
  EXPECT_TRUE(b.Eth(wire::BackboardWrite(547, {1})).empty());
  EXPECT_EQ(b.BackboardRead(547, 1), Bytes{1});

  Bytes presence(16, 0);
  presence[2] = presence[11] = 1;
  EXPECT_TRUE(b.Eth(wire::BackboardWrite(0xE0000, presence)).empty());
  auto rec = b.LastRecord();
  EXPECT_EQ(Str(rec.get(), "kind"), "backboard");
  EXPECT_EQ(Num(rec.get(), "addr"), 0xE0000);
  EXPECT_EQ(Num(rec.get(), "code"), 1);
  EXPECT_EQ(Num(rec.get(), "len"), 16);
  EXPECT_EQ(Str(rec.get(), "data"), wire::Hex(presence));
  EXPECT_FALSE(vchassis_test::Has(rec.get(), "slot"));
  auto mem = b.Command(R"({"cmd":"read_mem","addr":917504,"len":16})");
  EXPECT_EQ(Str(mem.get(), "data"), wire::Hex(presence));
}

TEST(Backboard, CaptureReadIsAnsweredByNumberedBlocksOf1024Bytes) {
  Bench b(kScenario);
  auto first = b.Eth(wire::BackboardRead(0xD0000, 2048));
  ASSERT_EQ(first.size(), 2u);
  std::vector<Bytes> blocks;
  for (const Bytes &f : first) {
    wire::AuxReply r = wire::ReadAux(f);
    EXPECT_EQ(r.addr, 0xD0000u);
    EXPECT_EQ(r.data.size(), 1024u);
    blocks.push_back(r.data);
  }
  auto more = b.Eth(wire::BackboardRead(0xD0000, 1024));
  ASSERT_EQ(more.size(), 1u);
  blocks.push_back(wire::ReadAux(more[0]).data);
  EXPECT_NE(blocks[0], blocks[1]);
  EXPECT_NE(blocks[1], blocks[2]);
  // The capture end starts the pattern again, so a capture is reproducible.
  b.Eth(wire::BackboardWrite(0xB1009, {1}));
  auto again = b.Eth(wire::BackboardRead(0xD0000, 1024));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(wire::ReadAux(again[0]).data, blocks[0]);
}

}  // namespace
