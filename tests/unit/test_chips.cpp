// The crosspoint and clock chips through the platform call, against the in-process chips
// (or a recording handler where the exact request bytes matter), and the platform layer
// itself: the handler, the socket to the chassis, and no platform at all.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Chassis.h"
#include "InProcessChassis.h"
#include "MIO_AuxFPGA.h"
#include "MIO_Fd.h"
#include "MIO_M21167.h"
#include "MIO_Paths.h"
#include "MIO_PlatReg.h"
#include "MIO_SDFile.h"
#include "MIO_cdcm6208.h"
#include "Runner.h"
#include "TestSupport.h"

namespace {

using testsupport::InProcessChassis;
using testsupport::LogCapture;
using testsupport::TempDir;
using testsupport::WriteFile;
using Plat = InProcessChassis::PlatRequest;

// Puts a handler in place for the scope and gives the previous one back.
class ScopedHandler {
 public:
  // Installing returns the handler that was there, and the destructor puts that one back. Scopes
  // therefore have to end in reverse order of creation; the tests declare the chassis before this
  // object, so its handler is restored while the chassis still exists.
  explicit ScopedHandler(MIO_PlatRegHandler h) : previous_(MIO_SetPlatRegHandler(std::move(h))) {}
  ~ScopedHandler() { MIO_SetPlatRegHandler(std::move(previous_)); }
  // Lets a test wrap the chassis's own handler and forward to it, as ClockFailedReads does.
  const MIO_PlatRegHandler &previous() const { return previous_; }

 private:
  MIO_PlatRegHandler previous_;
};

// Every record the handler saw, answered with `result` and, for reads, `read_value`.
struct Recording {
  std::vector<std::vector<std::uint8_t>> records;
  int result = 0;
  std::uint32_t read_value = 0;
  MIO_PlatRegHandler Handler() {
    // The lambda captures this, so the Recording must outlive its installation. The tests declare
    // it before the ScopedHandler, which is then destroyed first.
    return [this](void *request, std::uint32_t length) {
      auto *p = static_cast<std::uint8_t *>(request);
      // The copy is taken before a read value is filled in, so records hold each request as it was
      // sent. That is why a recorded read shows 0 at offset 24 even when read_value is 0xA596.
      records.emplace_back(p, p + length);
      comif_ioctl_t header;
      std::memcpy(&header, p, sizeof(header));
      // Offset 24 is where the value starts in both the 548-byte SPI and the 232-byte I2C record,
      // so one handler serves both chips. The value is stored even when result reports a failure.
      if (header.cmd == COMIF_READ) std::memcpy(p + 24, &read_value, 4);
      return result;
    };
  }
};

// Copies four bytes in host order, which avoids an unaligned or aliased access. There is no bounds
// check: off + 4 must lie within the record.
std::uint32_t U32(const std::vector<std::uint8_t> &r, std::size_t off) {
  std::uint32_t v;
  std::memcpy(&v, r.data() + off, 4);
  return v;
}

// The range is half open: 28 to 536 checks bytes 28 through 535 and leaves the field at 536 to its
// own expectation.
bool ZeroFrom(const std::vector<std::uint8_t> &r, std::size_t from, std::size_t to) {
  return std::all_of(r.begin() + static_cast<long>(from), r.begin() + static_cast<long>(to),
                     [](std::uint8_t b) { return b == 0; });
}

class Chips : public ::testing::Test {
 protected:
  void SetUp() override { MIO_SetPathRoot(dir_.path()); }
  void TearDown() override { MIO_SetPathRoot(""); }
  // The presence of the file is what disables writes. It takes effect on chip objects that already
  // exist, and deleting it enables writes again.
  void DisableWrites() { WriteFile(MIO_Paths().fpga_write_unenable, ""); }

  TempDir dir_;
};

// The crosspoint's requests byte for byte.
TEST_F(Chips, CrosspointRequestLayout) {
  auto xp = MIO_M21167ClassCreate();
  InProcessChassis chassis;
  Recording rec;
  // Placed over the chassis's handler, so the requests end in the recorder and never reach the
  // simulated chips.
  ScopedHandler h(rec.Handler());
  xp->SignelChannel_Enable(150, 8);
  ASSERT_EQ(rec.records.size(), 3u);
  // Register address and value of the three writes that connect input 150 to output 8. The high
  // byte is the page, the low byte the register: 0x0108 gives output 8 its source, 0x0C96 is
  // indexed by the input (0x96 is 150), and 0x0E08 by the output again.
  const std::uint32_t expect[3][2] = {{0x0108, 150}, {0x0C96, 0x20}, {0x0E08, 0x04}};
  for (int i = 0; i < 3; ++i) {
    const auto &r = rec.records[static_cast<std::size_t>(i)];
    ASSERT_EQ(r.size(), 548u);
    EXPECT_EQ(U32(r, 0), 548u);
    EXPECT_EQ(U32(r, 4), 0u);  // SPI
    EXPECT_EQ(U32(r, 8), 2u);  // write
    EXPECT_EQ(U32(r, 12), 2u);
    EXPECT_TRUE(ZeroFrom(r, 16, 24));
    EXPECT_EQ(U32(r, 24), expect[i][1]);
    EXPECT_TRUE(ZeroFrom(r, 28, 536)) << "rest of value and the mask";
    EXPECT_EQ(U32(r, 536), 0u);
    EXPECT_EQ(U32(r, 540), expect[i][0]);
    EXPECT_EQ(U32(r, 544), 1u);
  }

  rec.records.clear();
  rec.read_value = 0xA596;  // only the low byte is the register
  std::uint8_t in = 0;
  EXPECT_EQ(xp->Read_ASC_Channel(8, &in), 1);
  EXPECT_EQ(in, 0x96);
  ASSERT_EQ(rec.records.size(), 1u);
  EXPECT_EQ(U32(rec.records[0], 8), 1u);
  EXPECT_EQ(U32(rec.records[0], 540), 0x0108u);
  EXPECT_EQ(U32(rec.records[0], 24), 0u);

  rec.records.clear();
  xp->SignelChannel_LinkCard_Enable(5, 66);
  ASSERT_EQ(rec.records.size(), 3u);
  // 0x42 is output 66. The link-card variant differs from the plain one in this last value, 0x84
  // instead of 0x04.
  EXPECT_EQ(U32(rec.records[2], 540), 0x0E42u);
  EXPECT_EQ(U32(rec.records[2], 24), 0x84u);

  rec.records.clear();
  const std::uint8_t bytes[3] = {7, 8, 9};
  xp->Write_Sequent(1, 4, bytes, 3);  // the first byte only
  ASSERT_EQ(rec.records.size(), 1u);
  EXPECT_EQ(U32(rec.records[0], 540), 0x0104u);
  EXPECT_EQ(U32(rec.records[0], 24), 7u);
}

// Reads answer 1 when the call succeeded and 0 when it failed; writes pass its result on.
TEST_F(Chips, CrosspointResults) {
  auto xp = MIO_M21167ClassCreate();
  InProcessChassis chassis;
  Recording rec;
  ScopedHandler h(rec.Handler());
  // A positive result counts as a failure just like a negative one: 3 makes both reads answer 0,
  // while the write hands 3 back unchanged.
  for (int result : {0, -5, 3}) {
    SCOPED_TRACE(result);
    rec.result = result;
    std::uint8_t b = 0;
    EXPECT_EQ(xp->Read_Random(0, 1, &b), result == 0 ? 1 : 0);
    EXPECT_EQ(xp->Read_Sequent(0, 1, &b, 4), result == 0 ? 1 : 0);
    EXPECT_EQ(xp->Write_Random(0, 3, 0x88), result);
  }
}

TEST_F(Chips, CrosspointInitAndChipCode) {
  for (bool writes : {true, false}) {
    SCOPED_TRACE(writes ? "writes enabled" : "writes disabled");
    InProcessChassis chassis([](vchassis::Scenario &s) { s.crosspointChipCode = 0x5C; });
    // The flag has to be in place before Init, whose writes it is meant to hold back. The chip
    // code read is expected in both passes.
    if (!writes) DisableWrites();
    LogCapture log;
    auto xp = MIO_M21167ClassCreate();
    xp->Init();
    std::vector<std::pair<int, long>> page0;
    std::vector<Plat> reads;
    for (const Plat &p : chassis.PlatRequests()) {
      ASSERT_EQ(p.kind, "crosspoint");
      if (p.cmd == "write") {
        EXPECT_EQ(p.page, 0);
        page0.emplace_back(p.reg, p.value);
      } else {
        reads.push_back(p);
      }
    }
    // Compared as a sequence, so the order counts: register 0 gets 0xAA and then 0x00 before the
    // other three registers are written.
    const std::vector<std::pair<int, long>> expect = {
        {0, 0xAA}, {0, 0x00}, {9, 0x07}, {11, 0x04}, {3, 0x88}};
    EXPECT_EQ(page0, (writes ? expect : std::vector<std::pair<int, long>>{}));
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].page, 0);
    EXPECT_EQ(reads[0].reg, 1);
    EXPECT_EQ(reads[0].value, 0x5C);
    EXPECT_EQ(log.Count("M211xx ChipCode is 0x5c."), 1);
    // The directory belongs to the fixture and outlives a pass, so a flag left behind would also
    // disable the writes of a pass that follows.
    MIO_DeleteFile(MIO_Paths().fpga_write_unenable.c_str());
  }
}

// A connection is in force only once all three writes are made; a later source write for
// the same output moves it.
TEST_F(Chips, CrosspointRoutesInForce) {
  InProcessChassis chassis;
  auto xp = MIO_M21167ClassCreate();
  xp->SignelChannel_Enable(150, 8);
  xp->SignelChannel_LinkCard_Enable(5, 66);
  EXPECT_EQ(chassis.Routes(), (std::vector<std::pair<int, int>>{{150, 8}, {5, 66}}));
  // Output 8 can have one source only, so input 151 replaces 150 and the number of routes stays at
  // two.
  xp->SignelChannel_Enable(151, 8);
  EXPECT_EQ(chassis.Routes(), (std::vector<std::pair<int, int>>{{151, 8}, {5, 66}}));
  std::uint8_t in = 0;
  EXPECT_EQ(xp->Read_ASC_Channel(8, &in), 1);
  EXPECT_EQ(in, 151);
  xp->Write_Random(1, 9, 150);  // a source alone, output 9 not enabled
  EXPECT_EQ(chassis.Routes().size(), 2u);
}

// Connections made while writes are disabled never reach the chip, and are not made later.
TEST_F(Chips, CrosspointRoutesWhileWritesDisabledAreNotReplayed) {
  InProcessChassis chassis;
  auto xp = MIO_M21167ClassCreate();
  DisableWrites();
  xp->SignelChannel_Enable(150, 8);
  // A suppressed write still returns 0, so the caller cannot tell it from one that reached the
  // chip.
  EXPECT_EQ(xp->Write_Random(1, 9, 150), 0);
  MIO_DeleteFile(MIO_Paths().fpga_write_unenable.c_str());
  // One more request after writes are enabled again gives any queued write its chance to go out.
  // Only the read may show up.
  xp->Read_ChipCode();
  EXPECT_TRUE(chassis.Routes().empty());
  for (const Plat &p : chassis.PlatRequests()) EXPECT_EQ(p.cmd, "read");
}

TEST_F(Chips, CrosspointFixedConnections) {
#ifdef QUELMAR_CHASSIS_C15
  // Pairs are input, then output. An input may feed several outputs, as 48 feeds 48 and 43, but an
  // output appears once, since a second entry would replace the first.
  const std::set<std::pair<int, int>> serdes = {{48, 48}, {42, 50},  {38, 126}, {44, 110},
                                                {48, 43}, {42, 142}, {38, 64},  {44, 80}};
#else
  const std::set<std::pair<int, int>> serdes = {{75, 57}, {83, 59},  {96, 130}, {88, 129},
                                                {75, 42}, {83, 158}, {96, 147}, {88, 146}};
#endif
  const std::set<std::pair<int, int>> aux = {
      {109, 3}, {110, 18}, {93, 1}, {101, 2}, {6, 80},  {5, 66},  {14, 64}, {21, 50},
      {85, 48}, {77, 9},   {30, 0}, {37, 43}, {69, 11}, {46, 32}, {53, 16}, {61, 27}};
  {
    // Each group gets a chassis of its own. On the C15 the two groups share outputs such as 48 and
    // 80, so on one chip the second group would move routes of the first and neither set would
    // match.
    InProcessChassis chassis;
    MIO_M21167ClassCreate()->Serdes_Channel_Enable();
    const auto routes = chassis.Routes();
    EXPECT_EQ((std::set<std::pair<int, int>>(routes.begin(), routes.end())), serdes);
    // Eight connections at three writes each, with no reads in between.
    EXPECT_EQ(chassis.PlatRequests().size(), 24u);
  }
  {
    InProcessChassis chassis;
    MIO_M21167ClassCreate()->LinkCard_Channel_Enable();
    const auto routes = chassis.Routes();
    EXPECT_EQ((std::set<std::pair<int, int>>(routes.begin(), routes.end())), aux);
  }
}

std::vector<std::pair<int, long>> Writes(const std::vector<Plat> &requests, int dev) {
  std::vector<std::pair<int, long>> out;
  for (const Plat &p : requests)
    if (p.dev == dev && p.cmd == "write") out.emplace_back(p.reg, p.value);
  return out;
}

// Reads exactly CDCM6208_REG_NUM entries, so the list passed in must have at least that many.
std::vector<std::pair<int, long>> ListWrites(const _Reg_List_t *list) {
  std::vector<std::pair<int, long>> out;
  for (int i = 0; i < CDCM6208_REG_NUM; ++i) out.emplace_back(list[i].reg_addr, list[i].reg_value);
  return out;
}

TEST_F(Chips, ClockRequestLayout) {
  InProcessChassis chassis;
  Recording rec;
  ScopedHandler h(rec.Handler());
  for (unsigned id : {0u, 1u}) {
    rec.records.clear();
    MIO_CDCM6208ClassCreate()->Init2(id, Reg_list1);
    ASSERT_FALSE(rec.records.empty());
    // The id picks the chip: 0 is device 15 and 1 is device 16. The number appears twice in the
    // record, as the header's index at offset 12 and as the device type at 220.
    const std::uint32_t device = id == 1 ? 16 : 15;
    const auto &r = rec.records[1];  // register 1 := 0x0000 of the list
    ASSERT_EQ(r.size(), 232u);
    EXPECT_EQ(U32(r, 0), 232u);
    EXPECT_EQ(U32(r, 4), 1u);  // I2C
    EXPECT_EQ(U32(r, 8), 2u);
    EXPECT_EQ(U32(r, 12), device);
    EXPECT_TRUE(ZeroFrom(r, 16, 24));
    EXPECT_TRUE(ZeroFrom(r, 28, 216)) << "rest of value and the mask";
    EXPECT_EQ(U32(r, 216), 0u);
    EXPECT_EQ(U32(r, 220), device);
    EXPECT_EQ(U32(r, 224), 1u);
    EXPECT_EQ(U32(r, 228), 2u);
    // The list goes out first, one write per entry, so record 9 carries entry 9. The recorder
    // answers reads with 0, which leaves bit 2 of register 21 clear.
    EXPECT_EQ(U32(rec.records[9], 24), 0x02D3u);
  }
}

// Both lists in order to their chips; the soft reset; register 21's bit 2 brings one
// re-programming and never a second.
TEST_F(Chips, ClockProgramming) {
  struct Case {
    std::uint32_t unlocked_reads;
    int lists;
  };
  // With 0 unlocked reads the list is written once. With 1 the first look at register 21 shows bit
  // 2 and the list goes out again; 2 and 5 end the same way, because register 21 is not looked at
  // after the second pass.
  for (const Case c : {Case{0, 1}, Case{1, 2}, Case{2, 2}, Case{5, 2}}) {
    SCOPED_TRACE(c.unlocked_reads);
    InProcessChassis chassis(
        [&](vchassis::Scenario &s) { s.clockUnlockedReads = c.unlocked_reads; });
    auto ctrl = MIO_CDCM6208ClassCreate();
    ctrl->Init2(0, Reg_list3);
    auto back = MIO_CDCM6208ClassCreate();
    back->Init2(1, Reg_list1);
    EXPECT_EQ(ctrl->flag_init, 2u);
    EXPECT_EQ(back->id, 1u);
    const auto requests = chassis.PlatRequests();
    for (const auto &[dev, list] : {std::pair{15, Reg_list3}, std::pair{16, Reg_list1}}) {
      SCOPED_TRACE(dev);
      std::vector<std::pair<int, long>> expect;
      const long reg3 = list[3].reg_value;
      for (int n = 0; n < c.lists; ++n) {
        const auto l = ListWrites(list);
        expect.insert(expect.end(), l.begin(), l.end());
        // The soft reset after each list: register 3 is written with bit 6 cleared and then with
        // its list value. A value of 0xF0, for example, would go out as 0xB0 and then 0xF0.
        expect.insert(expect.end(), {{3, reg3 & ~0x40L}, {3, reg3}});
      }
      EXPECT_EQ(Writes(requests, dev), expect);
      std::vector<int> reads;
      for (const Plat &p : requests)
        if (p.dev == dev && p.cmd == "read") reads.push_back(p.reg);
      // Register 3 is read before each reset, register 21 only after the first. A second 21 at the
      // end would mean the lock is checked again and could start another round.
      EXPECT_EQ(reads, (c.lists == 1 ? std::vector<int>{3, 21} : std::vector<int>{3, 21, 3}));
      const std::string state =
          chassis.Command("{\"cmd\":\"clock\",\"index\":" + std::to_string(dev) + "}");
      EXPECT_NE(state.find("\"resets\":" + std::to_string(c.lists)), std::string::npos) << state;
    }
    for (const Plat &p : requests) EXPECT_EQ(p.kind, "clock");
  }
}

// Reads of register 3 or 21 that fail while the chip answers the rest: the first skips
// that reset (register 3 keeps its list value), the second brings no re-programming
// whatever the failed call left in the record.
TEST_F(Chips, ClockFailedReads) {
  struct Case {
    int failing_reg;
    int lists;
    int resets;
    const char *logged;
  };
  // With register 3 unreadable, register 21 still shows bit 2 once, so the list is written twice,
  // with no reset and two log lines. With register 21 unreadable, one list and one reset remain,
  // with one log line.
  for (const Case c : {Case{3, 2, 0, "register 3 cannot be read, soft reset skipped"},
                       Case{21, 1, 1, "register 21 cannot be read, not programmed again"}}) {
    SCOPED_TRACE(c.failing_reg);
    // Register 21 would show bit 2 at the first read.
    InProcessChassis chassis([](vchassis::Scenario &s) { s.clockUnlockedReads = 1; });
    // Taking the handler out first is how the test gets hold of the chassis's own one. The wrapper
    // below is installed directly, and the destructor of h still restores the original.
    ScopedHandler h(nullptr);
    const MIO_PlatRegHandler chips = h.previous();
    MIO_SetPlatRegHandler([&](void *request, std::uint32_t length) {
      i2cdev_ioctl_access_t r;
      std::memcpy(&r, request, sizeof(r));
      if (r.header.cmd == COMIF_READ && r.extra.addr == static_cast<std::uint32_t>(c.failing_reg)) {
        // Written through the caller's pointer, since r is only a copy. 0xFFFF has bit 2 set, so
        // code that looked at the value without checking the result would program the chip again.
        static_cast<i2cdev_ioctl_access_t *>(request)->value[0] = 0xFFFF;
        return -5;
      }
      return chips(request, length);
    });
    LogCapture log;
    MIO_CDCM6208ClassCreate()->Init2(0, Reg_list3);
    const auto writes = Writes(chassis.PlatRequests(), 15);
    const long reg3 = Reg_list3[3].reg_value;
    std::vector<std::pair<int, long>> expect;
    for (int n = 0; n < c.lists; ++n) {
      const auto l = ListWrites(Reg_list3);
      expect.insert(expect.end(), l.begin(), l.end());
      // Adds the reset pair to the first c.resets lists: none for register 3, and the only one for
      // register 21.
      if (c.resets > n) expect.insert(expect.end(), {{3, reg3 & ~0x40L}, {3, reg3}});
    }
    EXPECT_EQ(writes, expect);
    EXPECT_EQ(log.Count(c.logged), c.lists);
  }
}

// What the chips refuse: recorded as bad, the call fails, nothing changes.
TEST_F(Chips, ChassisRefusesBadRecords) {
  // Builds a record the chips accept, addressed to page 1 register 5. Each case then spoils one
  // field, so the reason recorded can come only from that field.
  auto spi = [] {
    spidev_ioctl_access_t r{};
    r.header.length = sizeof(r);
    r.header.type = T_SPIDEV;
    r.header.cmd = COMIF_WRITE;
    r.header.index = 2;
    r.value[0] = 7;
    r.extra.offset = 0x0105;
    r.extra.length = 1;
    return r;
  };
  auto i2c = [] {
    i2cdev_ioctl_access_t r{};
    r.header.length = sizeof(r);
    r.header.type = T_I2CDEV;
    r.header.cmd = COMIF_WRITE;
    r.header.index = 15;
    r.extra.i2c.devtype = 15;
    r.extra.addr = 4;
    r.extra.length = 2;
    return r;
  };
  // Exactly one of s and i is set, and it decides which kind of record is built. Calling the
  // other, an empty std::function, would throw.
  struct Case {
    const char *name;
    std::function<void(spidev_ioctl_access_t &)> s;
    std::function<void(i2cdev_ioctl_access_t &)> i;
    const char *reason;
  };
  // The length is judged against the type: a 548-byte SPI record relabelled as I2C is refused for
  // its length, not its type. Index 15 is right for a clock and wrong for the crosspoint, and 2
  // the other way round.
  const Case cases[] = {
      {"spi length field", [](auto &r) { r.header.length = 232; }, nullptr, "length"},
      {"spi as i2c", [](auto &r) { r.header.type = T_I2CDEV; }, nullptr, "length"},
      {"type", [](auto &r) { r.header.type = 2; }, nullptr, "type"},
      {"command", [](auto &r) { r.header.cmd = 3; }, nullptr, "command"},
      {"spi index", [](auto &r) { r.header.index = 15; }, nullptr, "index"},
      {"page", [](auto &r) { r.extra.offset = 0x0205; }, nullptr, "page"},
      {"spi extra length", [](auto &r) { r.extra.length = 2; }, nullptr, "extra length"},
      {"i2c index", nullptr, [](auto &r) { r.header.index = 2; }, "index"},
      {"device type", nullptr, [](auto &r) { r.extra.i2c.devtype = 16; }, "device type"},
      {"i2c extra length", nullptr, [](auto &r) { r.extra.length = 1; }, "extra length"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    InProcessChassis chassis;
    int result;
    if (c.s) {
      auto r = spi();
      c.s(r);
      result = PlatRegAccess(sizeof(r), 1, &r);
    } else {
      auto r = i2c();
      c.i(r);
      result = PlatRegAccess(sizeof(r), 1, &r);
    }
    EXPECT_NE(result, 0);
    const auto requests = chassis.PlatRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, "bad");
    EXPECT_EQ(requests[0].reason, c.reason);
    // The chassis has to record the same result the caller received.
    EXPECT_EQ(requests[0].result, result);
    EXPECT_TRUE(chassis.Routes().empty());
  }
  InProcessChassis chassis;  // the good ones are taken
  // Proves the unspoiled templates are accepted. Without this, the refusals above could stem from
  // a mistake in the templates themselves.
  auto s = spi();
  EXPECT_EQ(PlatRegAccess(sizeof(s), 1, &s), 0);
  auto i = i2c();
  EXPECT_EQ(PlatRegAccess(sizeof(i), 1, &i), 0);
  EXPECT_EQ(chassis.PlatRequests()[0].kind, "crosspoint");
  EXPECT_EQ(chassis.PlatRequests()[1].kind, "clock");
}

// The chassis's fault command on this link: the request named fails and is not carried out.
TEST_F(Chips, ChassisFaultOnPlatformLink) {
  InProcessChassis chassis;
  // Slot 2 is the index the crosspoint's requests carry, and 270 is 0x010E. The fault is used up
  // by one request, so the same write succeeds the second time.
  EXPECT_EQ(chassis.Command(R"({"cmd":"fault","link":"plat","mode":"drop","slot":2,"addr":270})"),
            "{\"ok\":true}");
  auto xp = MIO_M21167ClassCreate();
  EXPECT_NE(xp->Write_Random(1, 14, 3), 0);  // page 1 register 14: 0x010E
  EXPECT_EQ(xp->Write_Random(1, 14, 3), 0);
  const auto requests = chassis.PlatRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].fault, "drop");
  EXPECT_NE(requests[0].result, 0);
  EXPECT_EQ(requests[1].fault, "");
}

TEST(PlatReg, WithoutPlatformCallsFailLoggedOnce) {
  ScopedHandler h(nullptr);
  MIO_SetPlatRegSocket("");
  // A socket named in the environment would give the calls a far end, so the test stops here
  // rather than report a misleading failure.
  const char *env = std::getenv(PLATREG_SOCKET_ENV);
  ASSERT_EQ(env, nullptr) << "the tests run without a platform socket";
  LogCapture log;
  spidev_ioctl_access_t r{};
  r.header.length = sizeof(r);
  EXPECT_NE(PlatRegAccess(sizeof(r), 1, &r), 0);
  EXPECT_NE(PlatRegAccess(sizeof(r), 1, &r), 0);
  EXPECT_EQ(log.Count("PlatRegAccess"), 1);
}

// Requests over the socket reach the chassis's chips and come back, one at a time, and a
// far end that went away and came back is found again.
TEST(PlatReg, OverTheSocket) {
  TempDir dir;
  const std::string path = dir / "platreg.sock";
  // SOCK_SEQPACKET keeps message boundaries, so one receive yields one whole record.
  MIO_Fd listener(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
  // Listening starts before any call is made, so a connection attempt is queued even if the
  // accepting thread has not run yet.
  ASSERT_EQ(listen(listener.get(), 2), 0);

  std::string error;
  auto scenario = vchassis::LoadScenarioFile(testsupport::DefaultScenarioPath(), &error);
  ASSERT_TRUE(scenario) << error;
  scenario->crosspointChipCode = 0x33;
  vchassis::Runner runner(*scenario);
  ScopedHandler h(nullptr);
  MIO_SetPlatRegSocket(path);

  std::vector<MIO_Fd> served;
  std::mutex served_lock;
  std::condition_variable stored;
  std::thread accepter([&] {
    // Two connections are expected: one before the far end goes away and one after it. With fewer,
    // the join below would wait forever.
    for (int i = 0; i < 2; ++i) {
      MIO_Fd fd(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!fd.valid()) return;
      // The runner gets only the descriptor number. Ownership stays with the MIO_Fd, which has to
      // remain open in served for as long as the runner uses it.
      runner.AttachPlat(fd.get());
      std::lock_guard<std::mutex> lock(served_lock);
      served.push_back(std::move(fd));
      stored.notify_all();
    }
  });
  auto xp = MIO_M21167ClassCreate();
  EXPECT_EQ(xp->Read_ChipCode(), 0x33);
  EXPECT_EQ(xp->Write_Random(1, 8, 150), 0);
  runner.Stop();  // the far end goes
  {
    // The first connection is stored once it has been attached; only then can it go.
    std::unique_lock<std::mutex> lock(served_lock);
    stored.wait(lock, [&] { return !served.empty(); });
    // Closing the accepted end is what breaks the client's connection. The block then releases the
    // lock, which the accepting thread needs to store the second one.
    served.clear();
  }
  std::uint8_t in = 0;
  EXPECT_EQ(xp->Read_ASC_Channel(8, &in), 1) << "a new connection";
  // Written before the break and read after it: the chips' state belongs to the runner and
  // survives Stop and a new AttachPlat.
  EXPECT_EQ(in, 150);
  accepter.join();
  MIO_SetPlatRegSocket("");
  runner.Stop();
  // The chip code read, the write and the read back, each carried out once, so reconnecting did
  // not repeat a request.
  EXPECT_EQ(runner.chassis().Records().size(), 3u);
}

// A far end that takes a request and never answers fails the call, logged, and its late
// answer is not taken for the next request, which goes on a new connection.
TEST(PlatReg, AFarEndThatStopsAnsweringFailsTheCall) {
  TempDir dir;
  const std::string path = dir / "platreg.sock";
  MIO_Fd listener(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(listener.get(), 2), 0);
  ScopedHandler h(nullptr);
  MIO_SetPlatRegSocket(path, 50);

  // Atomic because both threads use it while they run. gave_up can be a plain bool, since it is
  // read only after the join.
  std::atomic<bool> returned{false};
  bool gave_up = false;
  std::thread peer([&] {
    MIO_Fd first(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    // An answer is a 32-bit result followed by the whole record. The request is received behind
    // the first four bytes, which stay 0 and so report success.
    std::vector<std::uint8_t> late(sizeof(std::int32_t) + sizeof(spidev_ioctl_access_t));
    recv(first.get(), late.data() + sizeof(std::int32_t), sizeof(spidev_ioctl_access_t), 0);
    // Silent until the call has come back, or for long enough to tell that it never does.
    for (int i = 0; i < 3000 && !returned; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // True only if the loop ran out, after about 30 seconds (3000 waits of 10 ms), with the first
    // call still pending.
    gave_up = !returned;
    late[sizeof(std::int32_t) + 24] = 0x11;
    // The caller may have closed this connection already. MSG_NOSIGNAL turns the resulting
    // SIGPIPE, which would end the test program, into a plain error.
    send(first.get(), late.data(), late.size(), MSG_NOSIGNAL);
    first.reset();
    MIO_Fd second(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    std::vector<std::uint8_t> buf(sizeof(std::int32_t) + sizeof(spidev_ioctl_access_t));
    recv(second.get(), buf.data() + sizeof(std::int32_t), sizeof(spidev_ioctl_access_t), 0);
    // Offset 4 + 24 is the first value byte behind the result. The late answer has 0x11 there and
    // this one 0x22, so the value read tells which answer was taken.
    buf[sizeof(std::int32_t) + 24] = 0x22;
    send(second.get(), buf.data(), buf.size(), MSG_NOSIGNAL);
  });
  LogCapture log;
  auto xp = MIO_M21167ClassCreate();
  std::uint8_t in = 0;
  EXPECT_EQ(xp->Read_ASC_Channel(8, &in), 0);
  // Releases the peer's late answer only once the first call has failed, so it can arrive just as
  // the second request is made.
  returned = true;
  EXPECT_EQ(xp->Read_ASC_Channel(8, &in), 1);
  EXPECT_EQ(in, 0x22) << "the answer of the second request";
  peer.join();
  EXPECT_FALSE(gave_up) << "the call waited for the silent far end";
  EXPECT_EQ(log.Count("does not answer"), 1);
  MIO_SetPlatRegSocket("");
}

}  // namespace
