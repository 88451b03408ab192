// An input card's frame capture: the start that freezes a connector's frame, the reads
// that stream it in either family, the zeros around it and how the record names them.
#include <gtest/gtest.h>

#include <string>

#include "Fixture.h"

namespace {

using vchassis_test::Bench;
using vchassis_test::Str;
using wire::Bytes;

constexpr const char *kCards = R"({"chassis":"C17","cards":[
  {"slot":0,"model":"0x7749"},
  {"slot":1,"model":"0x7706"},
  {"slot":2,"model":"0x7708","family":"Q"},
  {"slot":9,"model":"0x7746"}]})";

Bytes Request(uint8_t first) {
  Bytes r(20, 0);
  r[0] = first;
  return r;
}

// The documented pattern, pixel by pixel.
Bytes Pattern(int slot, int connector, unsigned width, unsigned height) {
  Bytes out;
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x)
      out.insert(out.end(), {static_cast<uint8_t>(x & 255), static_cast<uint8_t>(y & 255),
                             static_cast<uint8_t>((x >> 8 & 15) | (y >> 8 & 15) << 4),
                             static_cast<uint8_t>(slot << 2 | connector)});
  return out;
}

struct Family {
  const char *what;
  uint8_t slot;
  unsigned model;
  bool q;
};
constexpr Family kFamilies[] = {{"DF", 1, 0x7706, false}, {"Q", 2, 0x7708, true}};

wire::CardReply Write(Bench &b, const Family &f, uint32_t addr, const Bytes &data) {
  return b.Card(f.q ? wire::QFrame(f.model, f.slot, 3, addr, data)
                    : wire::DfWrite(f.model, f.slot, addr, data));
}
// One read of the stream: the bytes and what the record says of them.
std::pair<Bytes, std::string> Read(Bench &b, const Family &f, unsigned len) {
  wire::CardReply r = b.Card(f.q ? wire::QFrame(f.model, f.slot, 2, 0x7000200, Bytes(len, 0xAB))
                                 : wire::DfRead(f.model, f.slot, 0x7000200, len));
  EXPECT_EQ(r.ack, 0u);
  return {f.q ? wire::QRecordOf(r.data) : r.data, Str(b.LastRecord().get(), "capture")};
}

TEST(InputCapture, AStartFreezesTheConnectorsFrameWhichReadsStreamWithZerosAround) {
  for (const Family &f : kFamilies) {
    SCOPED_TRACE(f.what);
    Bench b{kCards};
    const std::string s = std::to_string(f.slot);
    // 300 wide, so that columns 256 on show in the third byte.
    ASSERT_TRUE(b.CommandOk(R"({"cmd":"signal","slot":)" + s +
                            R"(,"connector":1,"width":300,"height":2,"refresh":6000})"));
    EXPECT_EQ(Read(b, f, 16), std::make_pair(Bytes(16, 0), std::string("zeros")));
    // The program's arm (first byte 0; a Q card's at its direct address) freezes nothing.
    EXPECT_EQ(Write(b, f, f.q ? 0xEF070101 : 0x7000101, Request(0)).ack, 0u);
    EXPECT_EQ(Read(b, f, 16).second, "zeros");
    EXPECT_EQ(Write(b, f, 0x7000101, Request(1)).ack, 0u);
    EXPECT_FALSE(cJSON_IsTrue(cJSON_GetObjectItem(b.LastRecord().get(), "pending")));
    // What arrives later is not what was frozen.
    ASSERT_TRUE(b.CommandOk(R"({"cmd":"signal","slot":)" + s + R"(,"connector":1,"width":8})"));

    const Bytes frame = Pattern(f.slot, 1, 300, 2);  // 2400 bytes
    Bytes got;
    for (int i = 0; i < 2; ++i) {
      auto [bytes, what] = Read(b, f, 1024);
      EXPECT_EQ(what, "frame");
      got.insert(got.end(), bytes.begin(), bytes.end());
    }
    auto [last, what] = Read(b, f, 1024);
    EXPECT_EQ(what, "end");
    got.insert(got.end(), last.begin(), last.end());
    Bytes want = frame;
    want.resize(3 * 1024, 0);
    EXPECT_EQ(got, want);
    EXPECT_EQ(Read(b, f, 8), std::make_pair(Bytes(8, 0), std::string("zeros")));

    auto state = b.Command(R"({"cmd":"frame","slot":)" + s + "}");
    EXPECT_EQ(cJSON_GetObjectItem(state.get(), "width")->valueint, 300);
    EXPECT_EQ(cJSON_GetObjectItem(state.get(), "source")->valueint, f.slot << 2 | 1);
    EXPECT_EQ(cJSON_GetObjectItem(state.get(), "streamed")->valueint, 2400);

    // A new start freezes again, from the beginning, at the size now arriving.
    EXPECT_EQ(Write(b, f, f.q ? 0xEF070101 : 0x7000101, Request(1)).ack, 0u);
    EXPECT_EQ(Read(b, f, 64).first, Pattern(f.slot, 1, 8, 2));
  }
}

TEST(InputCapture, OnlyInputCardsCaptureAndADfCardNeverTakesTheQAddress) {
  Bench b{kCards};
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"signal","slot":1,"connector":0,"width":4,"height":4})"));
  EXPECT_EQ(Write(b, kFamilies[0], 0xEF070100, Request(1)).ack, 2u);
  EXPECT_EQ(Str(b.LastRecord().get(), "kind"), "bad");
  EXPECT_EQ(Read(b, kFamilies[0], 4).second, "zeros");

  // An output card's 0x7000100 is a blender setting and 0x7000200 memory.
  EXPECT_EQ(b.Card(wire::DfWrite(0x7746, 9, 0x7000100, Request(1))).ack, 0u);
  EXPECT_EQ(b.Card(wire::DfRead(0x7746, 9, 0x7000200, 4)).data, Bytes(4, 0));
  EXPECT_EQ(Str(b.LastRecord().get(), "capture"), "<none>");
  EXPECT_EQ(Str(b.Command(R"({"cmd":"frame","slot":9})").get(), "error"),
            "slot 9 holds no input card");
  EXPECT_EQ(Str(b.Command(R"({"cmd":"frame","slot":1})").get(), "error"),
            "slot 1 has frozen no frame");
}

}  // namespace
