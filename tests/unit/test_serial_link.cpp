// The serial link's pieces: the ring buffer that cuts microcontroller replies out of the
// byte stream, and the serial port object over a pseudo-terminal and on the virtual
// chassis's line.
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DAT_ByteBufferClass.h"
#include "DAT_BytesClass.h"
#include "InProcessChassis.h"
#include "MIO_COM.h"
#include "MIO_Time.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::McuReply;

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class Ring : public ::testing::Test {
 protected:
  void SetUp() override { Make(2000); }
  void TearDown() override {
    ring_->Dispose();
    target_->Dispose();
  }
  void Make(int size) {
    if (ring_ != nullptr) ring_->Dispose();
    ring_ = ByteBufferClassCreate();
    ASSERT_TRUE(ring_->Init(size));
    if (target_ == nullptr) {
      target_ = BytesClassCreate();
      ASSERT_TRUE(target_->Init(1000));
    }
  }
  int Put(const Bytes &b) { return ring_->Write(b.data(), static_cast<int>(b.size())); }
  // Every frame the ring gives, calling until it answers 0 and holds no more bytes it
  // could still drop.
  std::vector<Bytes> CutAll() {
    std::vector<Bytes> frames;
    for (int guard = 0; guard < 1000; ++guard) {
      const int before = ring_->datalength;
      const int n = ring_->GetPacket(target_);
      if (n > 0)
        frames.emplace_back(target_->data, target_->data + n);
      else if (ring_->datalength == before)
        break;
    }
    return frames;
  }

  ByteBufferClass *ring_ = nullptr;
  BytesClass *target_ = nullptr;
};

TEST_F(Ring, CutsRepliesOutOfTheStream) {
  const Bytes phy = McuReply(0x0105, {1, 2, 3, 0x20});
  const Bytes empty = McuReply(0x0103, {});
  Bytes bad_sum = McuReply(0x0104, Bytes(10, 7));
  bad_sum.back() ^= 0xFF;
  // A header naming 486 data bytes makes a frame of 500: not a reply.
  Bytes too_long = {0xAA, 0x55, 0, 0, 0, 0, 1, 0, 0x05, 0x01, 0xE6, 0x01, 0, 0};
  // A false start whose "frame" hides a real one: only its first byte is given up.
  Bytes hides = Join({{0xAA, 0x55, 0, 0, 0, 0, 1, 0, 5, 1, 4, 0}, phy});

  struct Case {
    const char *name;
    Bytes stream;
    std::vector<Bytes> frames;
  } cases[] = {
      {"a stray byte before a 14-byte frame", Join({{0x00}, empty}), {empty}},
      {"two frames in one chunk, in order", Join({phy, empty}), {phy, empty}},
      {"a wrong checksum costs the frame, not the next one", Join({bad_sum, phy}), {phy}},
      {"a length of 500 or more is a false start", Join({too_long, phy}), {phy}},
      {"a real frame inside a false one is still found", hides, {phy}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Make(2000);
    ASSERT_EQ(Put(c.stream), static_cast<int>(c.stream.size()));
    EXPECT_EQ(CutAll(), c.frames);
  }
}

TEST_F(Ring, WaitsForTheRestOfAFrameWithoutDroppingAnything) {
  const Bytes phy = McuReply(0x0105, {1, 2, 3, 0x20});  // 18 bytes
  // 13 bytes: too few to look for a start at all.
  ASSERT_EQ(Put(Bytes(phy.begin(), phy.begin() + 13)), 13);
  EXPECT_EQ(ring_->GetPacket(target_), 0);
  EXPECT_EQ(ring_->datalength, 13);
  // 16: the start is known, the frame is not complete.
  ASSERT_EQ(Put(Bytes(phy.begin() + 13, phy.begin() + 16)), 3);
  EXPECT_EQ(ring_->GetPacket(target_), 0);
  EXPECT_EQ(ring_->datalength, 16);
  ASSERT_EQ(Put(Bytes(phy.begin() + 16, phy.end())), 2);
  ASSERT_EQ(ring_->GetPacket(target_), 18);
  EXPECT_EQ(Bytes(target_->data, target_->data + 18), phy);
  EXPECT_EQ(ring_->datalength, 0);
}

TEST_F(Ring, FramesAcrossTheEndOfTheRing) {
  Make(40);
  const Bytes phy = McuReply(0x0105, {1, 2, 3, 0x20});
  for (int round = 0; round < 7; ++round) {  // 18 bytes a round walks the ring's end
    ASSERT_EQ(Put(phy), 18);
    ASSERT_EQ(ring_->GetPacket(target_), 18) << "round " << round;
    EXPECT_EQ(Bytes(target_->data, target_->data + 18), phy);
  }
}

TEST_F(Ring, AChunkThatDoesNotFitIsRefusedWhole) {
  ASSERT_EQ(Put(Bytes(1995, 0x11)), 1995);
  EXPECT_EQ(Put(Bytes(10, 0x22)), 0);
  EXPECT_EQ(ring_->datalength, 1995);
  EXPECT_EQ(Put(Bytes(5, 0x33)), 5);
}

TEST(RingTarget, AFrameLargerThanTheTargetIsNotCopied) {
  ByteBufferClass *ring = ByteBufferClassCreate();
  BytesClass *small = BytesClassCreate();
  ASSERT_TRUE(ring->Init(2000));
  ASSERT_TRUE(small->Init(20));
  const Bytes big = McuReply(0x0106, Bytes(98, 1));
  ring->Write(big.data(), static_cast<int>(big.size()));
  EXPECT_EQ(ring->GetPacket(small), 0);
  EXPECT_EQ(small->GetDataLength(), 0);
  ring->Dispose();
  small->Dispose();
}

// A pseudo-terminal whose slave side the port opens.
class Port : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    port_ = MIO_ComClassCreate();
    port_->Init(ttyname(slave_));
  }
  void TearDown() override {
    port_->Dispose();
    close(master_);
    close(slave_);
  }
  int master_ = -1;
  int slave_ = -1;
  MIO_ComClass *port_ = nullptr;
};

TEST_F(Port, SettingsAreKeptAndAppliedByOpen) {
  ASSERT_TRUE(port_->isinit);
  EXPECT_FALSE(port_->GetIsOpen());
  port_->SetSpeed(6);
  port_->SetSpeed(7);  // outside the table: not even stored
  EXPECT_EQ(port_->GetSpeed(), 6);
  port_->SetDatabits(0);
  port_->SetTimeout(5);
  ASSERT_EQ(port_->Open(), 0);
  termios applied{};
  ASSERT_EQ(tcgetattr(slave_, &applied), 0);
  EXPECT_EQ(cfgetospeed(&applied), B115200);
  EXPECT_EQ(applied.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(applied.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(applied.c_cc[VMIN], 0);
  EXPECT_EQ(applied.c_cc[VTIME], 5);
  // Once open, a setter applies at once (a pseudo-terminal keeps 8 bits whatever it is
  // told, so the character size is checked in the kept settings).
  port_->SetDatabits(1);
  EXPECT_EQ(port_->newtio.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
  port_->SetSpeed(2);
  ASSERT_EQ(tcgetattr(slave_, &applied), 0);
  EXPECT_EQ(cfgetospeed(&applied), B9600);
}

TEST_F(Port, MovesBytesBothWays) {
  port_->SetTimeout(1);
  ASSERT_EQ(port_->Open(), 0);
  const std::uint8_t out[3] = {0x55, 0xAA, 0x0D};  // CR must pass unmapped
  ASSERT_EQ(port_->Write(out, 3), 3);
  std::uint8_t got[8] = {};
  ASSERT_EQ(read(master_, got, sizeof got), 3);
  EXPECT_EQ(Bytes(got, got + 3), Bytes(out, out + 3));
  ASSERT_EQ(write(master_, "\r\x11", 2), 2);  // no CR mapping, no XON/XOFF
  EXPECT_EQ(port_->Read(got, sizeof got), 2);
  EXPECT_EQ(Bytes(got, got + 2), (Bytes{'\r', 0x11}));
  EXPECT_EQ(port_->Read(got, sizeof got), 0);  // time-out with nothing to read
}

// The line settings in the back board's calling order, all before `Open`.
void BackBoardSettings(MIO_ComClass *p) {
  p->SetSpeed(6);
  p->SetParity(0);
  p->SetStopbits(0);
  p->SetDatabits(0);
  p->SetTimeout(5);
}

// The port set up in different ways on the chassis's fresh (cooked) terminal: only the
// back board's own calling order gives the raw 115200 8N1 line the microcontroller needs.
TEST(PortSetUp, TheChassisTellsAWrongSetUpFromTheBackBoardsOwn) {
  struct Case {
    const char *name;
    std::function<void(MIO_ComClass *)> set_up;
    const char *problems;  // nullptr: none recorded, and the request is answered
  };
  const Case cases[] = {
      {"the back board's calling order",
       [](MIO_ComClass *p) {
         BackBoardSettings(p);
         p->Open();
       },
       nullptr},
      {"Open left out", BackBoardSettings, "ICANON ECHO ISIG IEXTEN IXON ICRNL OPOST 38400 baud"},
      {"only Open", [](MIO_ComClass *p) { p->Open(); }, "OPOST 38400 baud"},
      {"settings after Open apply too",
       [](MIO_ComClass *p) {
         p->Open();
         p->SetSpeed(6);
         p->SetParity(0);
         p->SetStopbits(1);
       },
       "CSTOPB"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::InProcessChassis chassis(nullptr, false);
    MIO_ComClass *port = MIO_ComClassCreate();
    port->Init(chassis.serial_path().c_str());
    ASSERT_TRUE(port->isinit);
    c.set_up(port);
    // A read of the PHY status, written past the port when it would refuse.
    const Bytes request = {0x55, 0xAA, 0, 1, 0, 0, 0, 1, 0x05, 0x01, 0x04, 0x00, 0x61, 0x55};
    if (port->GetIsOpen()) {
      ASSERT_EQ(port->Write(request.data(), static_cast<int>(request.size())), 14);
    } else {
      ASSERT_EQ(write(port->fd, request.data(), request.size()), 14);
    }
    const std::uint64_t until = MIO_GetMonotonic_ms() + 5000;
    while (chassis.Requests("mcu").empty() && MIO_GetMonotonic_ms() < until) MIO_Sleep_ms(5);
    ASSERT_EQ(chassis.Requests("mcu").size(), 1u);
    const auto bad = chassis.Requests("bad");
    if (c.problems == nullptr) {
      EXPECT_TRUE(bad.empty()) << bad.front().reason;
      std::uint8_t reply[18] = {};
      int got = 0;
      while (got < 18 && port->WaitReadable(5000)) got += port->Read(reply + got, 18 - got);
      EXPECT_EQ(got, 18);
      EXPECT_EQ(reply[8], 0x05);
    } else {
      ASSERT_EQ(bad.size(), 1u);
      EXPECT_EQ(bad[0].reason, std::string("terminal not raw 115200 8N1: ") + c.problems);
    }
    port->Dispose();
  }
}

// What the chassis sends for three reads under a serial fault, read through the port and
// given to the ring in one piece: junk and replies together.
TEST(PortAndRing, StrayBytesAndOversizeFramesCostOnlyThemselves) {
  struct Case {
    const char *mode;
    size_t junk;  // bytes before each of the first two replies
  };
  for (const Case &c : {Case{"stray", 4}, Case{"oversize", 500}}) {
    SCOPED_TRACE(c.mode);
    testsupport::InProcessChassis chassis(nullptr, false);
    chassis.Command(std::string(R"({"cmd":"fault","link":"serial","mode":")") + c.mode +
                    R"(","count":2})");
    MIO_ComClass *port = MIO_ComClassCreate();
    port->Init(chassis.serial_path().c_str());
    BackBoardSettings(port);
    ASSERT_EQ(port->Open(), 0);
    Bytes requests;
    const std::uint16_t regs[3] = {0x0105, 0x0104, 0x0105};
    for (std::uint8_t i = 0; i < 3; ++i) {
      const std::uint8_t len = regs[i] == 0x0105 ? 4 : 10;
      Bytes r = {0x55, 0xAA, 0, i, 0, 0, 0, 1, static_cast<std::uint8_t>(regs[i]), 0x01, len, 0};
      unsigned sum = 0x5555;
      for (size_t k = 2; k < r.size(); ++k) sum += r[k];
      r.push_back(static_cast<std::uint8_t>(sum));
      r.push_back(static_cast<std::uint8_t>(sum >> 8));
      requests.insert(requests.end(), r.begin(), r.end());
    }
    ASSERT_EQ(port->Write(requests.data(), static_cast<int>(requests.size())),
              static_cast<int>(requests.size()));
    const size_t expected = 2 * c.junk + 18 + 24 + 18;
    Bytes stream(expected);
    size_t got = 0;
    while (got < expected && port->WaitReadable(5000))
      got += static_cast<size_t>(port->Read(stream.data() + got, static_cast<int>(expected - got)));
    ASSERT_EQ(got, expected);
    port->Dispose();

    ByteBufferClass *ring = ByteBufferClassCreate();
    BytesClass *packet = BytesClassCreate();
    ASSERT_TRUE(ring->Init(2000));
    ASSERT_TRUE(packet->Init(1000));
    ASSERT_EQ(ring->Write(stream.data(), static_cast<int>(stream.size())),
              static_cast<int>(stream.size()));
    std::vector<std::uint16_t> cut;
    for (int guard = 0; guard < 10000; ++guard) {
      const int before = ring->datalength;
      const int n = ring->GetPacket(packet);
      if (n > 0)
        cut.push_back(static_cast<std::uint16_t>(packet->data[8] | packet->data[9] << 8));
      else if (ring->datalength == before)
        break;
    }
    EXPECT_EQ(cut, std::vector<std::uint16_t>(regs, regs + 3));
    ring->Dispose();
    packet->Dispose();
  }
}

TEST(PortMissing, EveryCallFailsWithoutTouchingADevice) {
  MIO_ComClass *port = MIO_ComClassCreate();
  port->Init("/nonexistent/ttyS3");
  EXPECT_FALSE(port->isinit);
  port->SetSpeed(6);
  EXPECT_EQ(port->GetSpeed(), 6);
  EXPECT_EQ(port->Open(), -1);
  std::uint8_t b[4] = {};
  EXPECT_EQ(port->Read(b, 4), -1);
  EXPECT_EQ(port->Write(b, 4), -1);
  port->Dispose();
}

}  // namespace
