// The card register dump against the in-process chassis: which blocks each card kind is
// read for, how the reads are cut, what the log holds, and cards that are missing or do
// not answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "BUSL_InterfaceSelftest.h"
#include "InterfaceOnChassis.h"
#include "TestSupport.h"

namespace {

constexpr std::uint8_t kIn07 = INPUT_SLOT_FIRST;        // 0x7707
constexpr std::uint8_t kIn0A = INPUT_SLOT_FIRST + 1;    // 0x770A
constexpr std::uint8_t kIn0C = INPUT_SLOT_FIRST + 2;    // 0x770C
constexpr std::uint8_t kOut45 = OUTPUT_SLOT_FIRST;      // 0x7745
constexpr std::uint8_t kOut4C = OUTPUT_SLOT_FIRST + 1;  // 0x774C
constexpr int kCards = 5;

// A read as (address, length).
using Read = std::pair<long, int>;

// `n` reads of `len` bytes from `addr` on.
std::vector<Read> Block(long addr, int len, int n = 1) {
  std::vector<Read> out;
  for (int i = 0; i < n; ++i) out.push_back({addr + static_cast<long>(i) * len, len});
  return out;
}
std::vector<Read> Join(const std::vector<std::vector<Read>> &parts) {
  std::vector<Read> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The blocks every output card shares: 32 items of 128 bytes in four reads of 1024, 8 of 64
// in one of 512.
const std::vector<Read> kOutputScalers =
    Join({Block(0x19070000, 1024, 4), Block(0x1A070000, 1024, 4), Block(0x19A00000, 512),
          Block(0x19A01000, 1024, 4), Block(0x1A210000, 512), Block(0x1A211000, 1024, 4)});

class InterfaceSelftest : public testsupport::InterfaceOnChassis {
 protected:
  void SetUp() override {
    InterfaceOnChassis::SetUp();
    Place({{kIn07, 0x7707}, {kIn0A, 0x770A}, {kIn0C, 0x770C}, {kOut45, 0x7745}, {kOut4C, 0x774C}});
  }
  // The slot's reads from request `from` on.
  std::vector<Read> Reads(std::uint8_t slot, std::size_t from) const {
    std::vector<Read> out;
    const auto all = CardRequests(slot);
    for (std::size_t n = from; n < all.size(); ++n) out.push_back({all[n].addr, all[n].len});
    return out;
  }
};

TEST_F(InterfaceSelftest, EachCardIsReadForTheBlocksOfItsKindInReadsOfAtMost1024Bytes) {
  const struct {
    std::uint8_t slot;
    std::vector<Read> reads;
  } cases[] = {
      // Its own entry: 16 items of 16 bytes in one read of 256, 384-byte items one a read.
      {kOut45, Join({kOutputScalers, Block(0x1A0C0010, 256), Block(0x19000030, 128),
                     Block(0x1902A000, 384), Block(0x1902B000, 384), Block(0x19036000, 128),
                     Block(0x19000170, 64), Block(0x1A0C0110, 64)})},
      // The entry of every other output card.
      {kOut4C, Join({kOutputScalers, Block(0x1A0C0010, 128), Block(0x19000030, 128),
                     Block(0x1A0A0000, 400), Block(0x1A0A1000, 400), Block(0x19036000, 144),
                     Block(0x19000170, 64), Block(0x1A0C0110, 64)})},
      // The entry of every other input card: 7 rows.
      {kIn07, Join({Block(0x19100600, 64), Block(0x19120500, 256), Block(0x19170A00, 64),
                    Block(0x19140000, 272), Block(0x19150200, 256), Block(0x190D0000, 16),
                    Block(0x191B0000, 112)})},
      {kIn0A, Join({Block(0x19030000, 64), Block(0x19031000, 64), Block(0x19090000, 32),
                    Block(0x19091000, 32), Block(0x190A0000, 384), Block(0x190A1000, 384),
                    Block(0x190D0000, 80), Block(0x191B0000, 64)})},
      {kIn0C, Join({Block(0x19030000, 64), Block(0x19031000, 64), Block(0x19032000, 64),
                    Block(0x19033000, 64), Block(0x19090000, 32), Block(0x19092000, 32),
                    Block(0x19140000, 256), Block(0x19150200, 256), Block(0x190D0000, 80),
                    Block(0x191B0000, 64)})},
  };
  std::vector<std::size_t> from;
  for (const auto &c : cases) from.push_back(CardRequests(c.slot).size());
  const std::size_t all = CardRequests().size();
  EXPECT_EQ(Func_StorageFpgaSelftestReg(), ACK_OK);
  std::size_t reads = 0;
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    SCOPED_TRACE(static_cast<int>(cases[n].slot));
    EXPECT_EQ(Reads(cases[n].slot, from[n]), cases[n].reads);
    reads += cases[n].reads.size();
    const std::string slot = std::to_string(cases[n].slot);
    EXPECT_EQ(log_.Count("------SLOT[" + slot + "] BEGIN------"), 1);
    EXPECT_EQ(log_.Count("------SLOT[" + slot + "] END------"), 1);
  }
  // Empty slots are named and not read.
  EXPECT_EQ(CardRequests().size() - all, reads);
  EXPECT_EQ(log_.Count("FPGA REG: slot="), SLOT_NUM - kCards);
  EXPECT_EQ(log_.Count("FPGA REG: slot=" + std::to_string(AUX_SLOT) + " card model is 0 !!"), 1);
  EXPECT_EQ(log_.Count("BEGIN"), kCards);
}

TEST_F(InterfaceSelftest, EveryReadIsLoggedWithItsPlaceThenItsBytesSixteenToALine) {
  std::vector<std::uint8_t> bytes(64);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  ASSERT_TRUE(chassis_->SetMemory(kOut45, 0x1A0C0110, bytes));
  EXPECT_EQ(Func_StorageFpgaSelftestReg(), ACK_OK);
  EXPECT_EQ(log_.Count("FPGA Key Reg,slot=" + std::to_string(kOut45) +
                       " modelid=0x7745 para(fpga_A now back sacler) addr(0x19070800 : "
                       "size:0x80 :index:16)"),
            1);
  EXPECT_EQ(log_.Count("slot=" + std::to_string(kOut45) +
                       " modelid=0x7745 para(fpga_B selfcheck para) addr(0x1a0c0110 : size:0x40 "
                       ":index:0)"),
            1);
  EXPECT_EQ(log_.Count("[ 1]\t| 10 | 11 | 12 | 13 | 14 | 15 | 16 | 17 | 18 | 19 | 1a | 1b | 1c | "
                       "1d | 1e | 1f  |"),
            1);
  EXPECT_EQ(log_.Count("[ 3]\t| 30 | 31 |"), 1);
  // 1024 bytes make 64 lines, the last numbered 0x3f.
  EXPECT_GT(log_.Count("[3f]\t"), 0);
  EXPECT_EQ(log_.Count("[40]\t"), 0);
}

TEST_F(InterfaceSelftest, ALineOfFewerBytesEndsTheDump) {
  std::vector<std::uint8_t> bytes(20);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  BUSL_SelftestDumpLines(bytes.data(), bytes.size());
  const std::vector<std::string> lines = log_.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2],
            "INFO [ 0]\t| a0 | a1 | a2 | a3 | a4 | a5 | a6 | a7 | a8 | a9 | aa | ab | ac | ad | "
            "ae | af  |");
  EXPECT_EQ(lines.back(), "INFO [ 1]\t| b0 | b1 | b2 | b3  |");
}

TEST_F(InterfaceSelftest, ACardThatDoesNotAnswerGivesOneErrorLineARead) {
  Refuse(kOut45, 0x19070400, ACK_SUBCARD_VERIFY_ERROR);
  SetOnline(kOut4C, false);
  const std::size_t from = CardRequests(kOut4C).size();
  // The card in the last slot read is not there: its answer is the dump's.
  EXPECT_EQ(Func_StorageFpgaSelftestReg(), ACK_SUBCARD_TIMEOUT);
  EXPECT_EQ(log_.Count("FAULT: Read card fpga para error: ack(50)"), 1);
  EXPECT_EQ(log_.Count("FAULT: Read card fpga para error: ack(49)"),
            static_cast<int>(kOutputScalers.size()) + 7);
  EXPECT_EQ(CardRequests(kOut4C).size(), from);
  // The refused read is left out of the log, the ones after it are in.
  EXPECT_EQ(log_.Count("addr(0x19070400 "), 0);
  EXPECT_EQ(log_.Count("addr(0x19070800 "), 1);
  EXPECT_EQ(log_.Count("SLOT[" + std::to_string(kOut4C) + "] END"), 1);
}

}  // namespace
