// The capture side of the chassis: output cards keep what the program sets up per capture
// channel (DF and Q, either FPGA), and the DMA engine streams a band from the records,
// line by line and port by port, sampled by the ratios, zeros where a port names a channel
// not set up (with a record line), until the band ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CaptureDma.h"
#include "Fixture.h"

namespace {

using vchassis_test::Bench;
using vchassis_test::Str;
using wire::Bytes;

constexpr uint8_t kDfSlot = 9, kQSlot = 10;
const char *kScenario = R"({"cards":[{"slot":9,"model":"0x7745"},
  {"slot":10,"model":"0x774D","family":"Q"}]})";

Bytes Le16s(std::initializer_list<unsigned> v) {
  Bytes b;
  for (unsigned x : v) wire::Le16(b, x);
  return b;
}
Bytes Le32(uint32_t v) {
  Bytes b;
  wire::Le32(b, v);
  return b;
}
Bytes Crop(unsigned x, unsigned y, unsigned w, unsigned h) {
  Bytes b = {1};
  for (unsigned v : {x, y, w, h}) wire::Le16(b, v);
  return b;
}
uint32_t Memory(int ch) { return vchassis::kCaptureMemory + ch * vchassis::kCaptureMemoryStep; }

// Channels 0 and 1 of the DF card, first FPGA, as the program sets them up.
void SetUpDf(Bench &b) {
  for (int ch = 0; ch < 2; ++ch) {
    b.Card(wire::DfWrite(0x7745, kDfSlot, 0x1902A018 + ch * 0x60, Le16s({960, 540})));
    b.Card(wire::DfWrite(0x7745, kDfSlot, 0x1902A03B + ch * 0x60, Crop(0, 0, 960, 540)));
    b.Card(wire::DfWrite(0x7745, kDfSlot, 0x1902A200 + ch * 0x20, Le32(Memory(ch))));
  }
  b.Card(wire::DfWrite(0x7745, kDfSlot, 0x19000000, {0x0F}));
  b.Card(wire::DfWrite(0x7745, kDfSlot, 0x19000002, {0x0F}));
}

Bytes Port(uint8_t slot, uint16_t model, uint8_t ch, uint32_t ddr, unsigned cx, unsigned cy,
           unsigned w, unsigned h, uint8_t ratio) {
  Bytes r = {slot};
  wire::Le16(r, model);
  r.push_back(0);
  r.push_back(ch);
  wire::Le32(r, ddr);
  for (unsigned v : {cx, cy, w, h, 0x800u}) wire::Le16(r, v);
  r.push_back(ratio);
  r.push_back(ratio);
  return r;
}

void Band(Bench &b, const std::vector<Bytes> &ports) {
  for (size_t i = 0; i < ports.size(); ++i)
    b.Eth(wire::BackboardWrite(0xB0000 + static_cast<uint32_t>(i) * 0x20, ports[i]));
  b.Eth(wire::BackboardWrite(0xB1000, {static_cast<uint8_t>(ports.size()), 0, 0, 1}));
}

Bytes Read(Bench &b, unsigned len) {
  Bytes all;
  for (const Bytes &f : b.Eth(wire::BackboardRead(0xD0000, len))) {
    wire::AuxReply r = wire::ReadAux(f);
    EXPECT_EQ(r.data.size(), 1024u);
    all.insert(all.end(), r.data.begin(), r.data.end());
  }
  return all;
}

void Pixel(Bytes &out, int slot, int ch, uint32_t x, uint32_t y) {
  const auto p = vchassis::CapturePixel(slot, ch, x, y);
  out.insert(out.end(), p.begin(), p.end());
}

int BadLines(Bench &b, const std::string &reason) {
  int n = 0;
  for (const std::string &line : b.chassis->Records()) {
    vchassis::JsonPtr rec(cJSON_Parse(line.c_str()));
    n += Str(rec.get(), "kind") == "bad" &&
         Str(rec.get(), "reason").find(reason) != std::string::npos;
  }
  return n;
}

TEST(Capture, BandStreamsLinesPortByPortSampledByTheRatios) {
  Bench b(kScenario);
  SetUpDf(b);
  // Port 0: width 5 reduced by the program to 4, so two pixels a line at ratio 2; port 1
  // one pixel from x 10; two lines from y 2 and 4.
  Band(b, {Port(kDfSlot, 0x7745, 0, Memory(0), 0, 2, 4, 4, 2),
           Port(kDfSlot, 0x7745, 1, Memory(1), 10, 2, 2, 4, 2)});
  Bytes want;
  for (uint32_t y : {2u, 4u}) {
    Pixel(want, kDfSlot, 0, 0, y);
    Pixel(want, kDfSlot, 0, 2, y);
    Pixel(want, kDfSlot, 1, 10, y);
  }
  want.resize(2048, 0);  // past the band: zeros
  EXPECT_EQ(Read(b, 2048), want);
  EXPECT_EQ(BadLines(b, "capture"), 0);

  // The band ended: the next read has no band to stream.
  b.Eth(wire::BackboardWrite(0xB1009, {1}));
  EXPECT_EQ(Read(b, 1024), Bytes(1024, 0));
  EXPECT_EQ(BadLines(b, "no band begun"), 1);
}

TEST(Capture, PortOfAChannelNotSetUpStreamsZerosAndIsRecorded) {
  Bench b(kScenario);
  SetUpDf(b);
  // Channel 2 never set up; channel 1's record names another channel's memory.
  Band(b, {Port(kDfSlot, 0x7745, 2, Memory(2), 0, 0, 2, 1, 1),
           Port(kDfSlot, 0x7745, 1, Memory(0), 0, 0, 1, 1, 1),
           Port(kDfSlot, 0x7745, 0, Memory(0), 300, 256, 1, 1, 1)});
  Bytes want(12, 0);
  Pixel(want, kDfSlot, 0, 300, 256);
  want.resize(1024, 0);
  EXPECT_EQ(Read(b, 1024), want);
  EXPECT_EQ(BadLines(b, "port 0 names a channel not set up"), 1);
  EXPECT_EQ(BadLines(b, "port 1 names a channel not set up"), 1);
  EXPECT_EQ(BadLines(b, "port 2"), 0);
}

TEST(Capture, QCardKeepsItsSecondFpgaChannelsAndOnlyEnabledOnesStream) {
  Bench b(kScenario);
  auto q = [&](uint8_t fpga, uint32_t reg, const Bytes &data) {
    b.Card(wire::QFrame(0x774D, kQSlot, 3, 0xA0000000,
                        wire::Record(fpga, reg, static_cast<unsigned>(data.size()), data)));
  };
  for (int ch = 0; ch < 4; ++ch) {
    q(1, 0x0A0018 + ch * 0x60, Le16s({480, 270}));
    q(1, 0x0A003B + ch * 0x60, Crop(0, 0, 480, 270));
    q(1, 0x1A0A0200, Le32(Memory(ch)));  // one register: the address names the channel
  }
  q(1, 0x0C0300, {0x0F});
  q(1, 0x0C0302, {0x03});  // channels 0 and 1 enabled
  b.chassis->Edit([](vchassis::ChassisModel &m) {
    const vchassis::CardCapture &c = m.cards.at(kQSlot).capture();
    EXPECT_EQ(c.channel(1, 3).addr, Memory(3));
    EXPECT_EQ(c.channel(1, 2).width, 480);
    EXPECT_EQ(c.channel(1, 2).cropH, 270);
    EXPECT_TRUE(c.SetUp(1, 1));
    EXPECT_FALSE(c.SetUp(1, 2));
    EXPECT_FALSE(c.SetUp(0, 0)) << "nothing went to the first FPGA";
  });
  Band(b, {Port(kQSlot, 0x774D, 1, Memory(1), 7, 9, 1, 1, 1),
           Port(kQSlot, 0x774D, 3, Memory(3), 0, 0, 1, 1, 1)});
  Bytes want;
  Pixel(want, kQSlot, 1, 7, 9);
  want.resize(1024, 0);
  EXPECT_EQ(Read(b, 1024), want);
  EXPECT_EQ(BadLines(b, "port 1 names"), 1);
}

}  // namespace
