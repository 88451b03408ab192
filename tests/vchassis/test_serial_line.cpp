// The serial line under the MCU: replies paced at the rate the program set, one after
// another on the wire; the terminal settings checked as bytes arrive.
#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>

#include "Fixture.h"
#include "SerialLine.h"

namespace {

using vchassis::LineOf;
using vchassis::Outgoing;
using vchassis::SerialLine;
using vchassis_test::Bench;
using vchassis_test::Str;
using vchassis_test::Stream;
using wire::Bytes;
using Clock = std::chrono::steady_clock;

// Any moment will do: the delays count from the moment the request arrived.
const Clock::time_point kArrival{std::chrono::hours(1)};

std::vector<Outgoing> Send(Bench &b, const Bytes &request, const SerialLine &line = {}) {
  return b.chassis->OnSerialBytes(request.data(), request.size(), line, kArrival);
}

// The record lines of one kind, parsed.
std::vector<vchassis::JsonPtr> RecordsOf(Bench &b, const std::string &kind) {
  std::vector<vchassis::JsonPtr> out;
  for (const std::string &line : b.chassis->Records()) {
    vchassis::JsonPtr rec(cJSON_Parse(line.c_str()));
    if (Str(rec.get(), "kind") == kind) out.push_back(std::move(rec));
  }
  return out;
}

termios Raw(speed_t speed) {
  termios t{};
  cfmakeraw(&t);
  t.c_cflag |= CREAD | CLOCAL;
  cfsetspeed(&t, speed);
  return t;
}

// What the kernel gives a new terminal.
termios Cooked() {
  termios t{};
  t.c_iflag = ICRNL | IXON;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS8 | CREAD | HUPCL;
  t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
  cfsetspeed(&t, B38400);
  return t;
}

TEST(SerialLine, AReplyCrossesTheLineInChunksOfAFewBytesAtTheRateSet) {
  for (const uint32_t baud : {115200u, 9600u}) {
    SCOPED_TRACE(std::to_string(baud) + " baud");
    Bench b("{}");
    SerialLine line;
    line.baud = baud;
    const std::vector<Outgoing> chunks = Send(b, wire::McuRead(1, 0x010B, 256), line);
    EXPECT_GT(chunks.size(), 10u);
    EXPECT_EQ(wire::ReadMcu(Stream(chunks)).data.size(), 256u);
    size_t crossed = 0;
    for (const Outgoing &o : chunks) {
      EXPECT_LE(o.bytes.size(), 8u);
      crossed += o.bytes.size();
      // Due once its last byte is over: 10 bits a byte.
      EXPECT_NEAR(o.delay_us, crossed * 1e7 / baud, 1.0);
    }
  }
}

TEST(SerialLine, RepliesNeverShareTheWireAndOnlyADelayedOneIsPassed) {
  Bench b("{}");
  // Asked at the same moment: the second reply starts once the first has gone.
  const auto first = Send(b, wire::McuRead(1, 0x010B, 256));
  const auto second = Send(b, wire::McuRead(2, 0x0105, 4));
  EXPECT_GT(second.front().delay_us, first.back().delay_us);
  EXPECT_EQ(wire::ReadMcu(Stream(second)).label, 2u);

  // A reply delayed by 10 ms keeps its own span: a short one asked after it fits before
  // it, a long one does not and follows it.
  Bench d("{}");
  ASSERT_TRUE(d.CommandOk(R"({"cmd":"fault","link":"serial","mode":"delay","ms":10})"));
  const auto delayed = Send(d, wire::McuRead(1, 0x010B, 256));
  const auto passing = Send(d, wire::McuRead(2, 0x0105, 4));
  const auto following = Send(d, wire::McuRead(3, 0x010B, 256));
  EXPECT_GT(delayed.front().delay_us, 10000u);
  EXPECT_LT(passing.back().delay_us, delayed.front().delay_us);
  EXPECT_GT(following.front().delay_us, delayed.back().delay_us);
  for (const auto *reply : {&delayed, &passing, &following})
    EXPECT_EQ(wire::McuFrames(Stream(*reply)).size(), 1u);
}

TEST(SerialLine, TerminalSettingsOtherThanRaw115200With8N1AreNamed) {
  struct Case {
    const char *name;
    termios settings;
    const char *problems;
    bool echo;
    uint32_t baud;
  };
  auto with = [](termios t, tcflag_t termios::*field, tcflag_t set) {
    t.*field |= set;
    return t;
  };
  termios seven = Raw(B115200);
  seven.c_cflag = (seven.c_cflag & ~CSIZE) | CS7;
  const Case cases[] = {
      {"raw 115200 8N1", Raw(B115200), "", false, 115200},
      {"a new terminal", Cooked(), "ICANON ECHO ISIG IEXTEN IXON ICRNL OPOST 38400 baud", true,
       38400},
      {"raw at 9600", Raw(B9600), "9600 baud", false, 9600},
      {"echo alone", with(Raw(B115200), &termios::c_lflag, ECHO), "ECHO", true, 115200},
      {"odd parity",
       with(with(Raw(B115200), &termios::c_cflag, PARENB | PARODD), &termios::c_iflag,
            INPCK | ISTRIP),
       "ISTRIP INPCK PARENB", false, 115200},
      {"two stop bits", with(Raw(B115200), &termios::c_cflag, CSTOPB), "CSTOPB", false, 115200},
      {"seven data bits", seven, "CS7", false, 115200},
      {"flow control and break", with(Raw(B115200), &termios::c_iflag, IXON | BRKINT),
       "IXON BRKINT", false, 115200},
      {"no speed", Raw(B0), "0 baud", false, 115200},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const SerialLine line = LineOf(c.settings);
    EXPECT_EQ(line.problems, c.problems);
    EXPECT_EQ(line.echo, c.echo);
    EXPECT_EQ(line.baud, c.baud);
  }
}

TEST(SerialLine, AWrongTerminalIsRecordedOncePerSettingAndAnEchoingOneIsNotAnswered) {
  const SerialLine cooked = LineOf(Cooked());
  const SerialLine slow = LineOf(Raw(B38400));
  const SerialLine raw = LineOf(Raw(B115200));
  struct Step {
    const SerialLine &line;
    bool answered;
    const char *reason;  // of the bad line it adds, nullptr: none
  };
  const Step steps[] = {
      {cooked, false,
       "terminal not raw 115200 8N1: ICANON ECHO ISIG IEXTEN IXON ICRNL OPOST 38400 baud"},
      {cooked, false, nullptr},
      {slow, true, "terminal not raw 115200 8N1: 38400 baud"},
      {raw, true, nullptr},
      {cooked, false, nullptr},
  };
  Bench b("{}");
  uint8_t label = 0;
  for (const Step &s : steps) {
    SCOPED_TRACE("request " + std::to_string(label + 1));
    const size_t bad = RecordsOf(b, "bad").size();
    const auto out = Send(b, wire::McuRead(++label, 0x0105, 4), s.line);
    EXPECT_EQ(!out.empty(), s.answered);
    const auto lines = RecordsOf(b, "bad");
    ASSERT_EQ(lines.size(), bad + (s.reason ? 1 : 0));
    if (s.reason) {
      EXPECT_EQ(Str(lines.back().get(), "reason"), s.reason);
      EXPECT_EQ(Str(lines.back().get(), "link"), "serial");
    }
    EXPECT_EQ(RecordsOf(b, "mcu").size(), label);  // the request itself is recorded
  }
}

}  // namespace
