// The serial line under the MCU: replies paced at the rate the program set, one after
// another on the wire; the terminal settings checked as bytes arrive; the serial faults.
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

// The requests of a test arrive at the same instant, kArrival, so a later reply's delay includes
// the time earlier replies occupy the wire. The default line is one the chassis answers, paced at
// 115200 baud.
std::vector<Outgoing> Send(Bench &b, const Bytes &request, const SerialLine &line = {}) {
  return b.chassis->OnSerialBytes(request.data(), request.size(), line, kArrival);
}

// The record lines of one kind, parsed.
std::vector<vchassis::JsonPtr> RecordsOf(Bench &b, const std::string &kind) {
  std::vector<vchassis::JsonPtr> out;
  for (const std::string &line : b.chassis->Records()) {
    vchassis::JsonPtr rec(cJSON_Parse(line.c_str()));
    // The matching record is moved into the result, which then owns the parsed tree; a record of
    // another kind is released at the end of its pass.
    if (Str(rec.get(), "kind") == kind) out.push_back(std::move(rec));
  }
  return out;
}

termios Raw(speed_t speed) {
  // The zeroed start matters: cfmakeraw changes only certain flags and would leave others as it
  // found them. It sets eight data bits and clears parity itself.
  termios t{};
  cfmakeraw(&t);
  t.c_cflag |= CREAD | CLOCAL;
  cfsetspeed(&t, speed);
  return t;
}

// What the kernel gives a new terminal.
termios Cooked() {
  // ONLCR, HUPCL and the ECHOE, ECHOK, ECHOCTL and ECHOKE flags are set as well, yet the problem
  // text expected for this terminal names none of them.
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
    // 256 data bytes and 14 of framing make 270, so chunks of at most 8 bytes need at least 34.
    EXPECT_GT(chunks.size(), 10u);
    EXPECT_EQ(wire::ReadMcu(Stream(chunks)).data.size(), 256u);
    size_t crossed = 0;
    for (const Outgoing &o : chunks) {
      EXPECT_LE(o.bytes.size(), 8u);
      // The sum includes the current chunk, as a chunk is due when its last byte is over. Eight
      // bytes are due after about 694 us at 115200 baud and about 8333 us at 9600; the tolerance
      // of 1 covers rounding to whole microseconds.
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
  // Both requests share one arrival time, so without a queue the short reply would start at once,
  // in the middle of the 270 bytes of the first.
  EXPECT_GT(second.front().delay_us, first.back().delay_us);
  EXPECT_EQ(wire::ReadMcu(Stream(second)).label, 2u);

  // A reply delayed by 10 ms keeps its own span: a short one asked after it fits before
  // it, a long one does not and follows it.
  Bench d("{}");
  ASSERT_TRUE(d.CommandOk(R"({"cmd":"fault","link":"serial","mode":"delay","ms":10})"));
  // At 115200 baud the 270-byte reply takes about 23.4 ms and the 18-byte one about 1.6 ms, so
  // only the short one fits into the 10 ms before the delayed reply starts.
  const auto delayed = Send(d, wire::McuRead(1, 0x010B, 256));
  const auto passing = Send(d, wire::McuRead(2, 0x0105, 4));
  const auto following = Send(d, wire::McuRead(3, 0x010B, 256));
  EXPECT_GT(delayed.front().delay_us, 10000u);
  // This also shows that the fault, set without a count, leaves the second reply alone: delayed by
  // 10 ms too, it could not end before the first begins.
  EXPECT_LT(passing.back().delay_us, delayed.front().delay_us);
  EXPECT_GT(following.front().delay_us, delayed.back().delay_us);
  // The order of the spans is not enough: each reply's own chunks must join into one whole frame.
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
  // The settings come in by value and go out as a changed copy, so calls can be nested. The member
  // pointer picks the flag word to extend.
  auto with = [](termios t, tcflag_t termios::*field, tcflag_t set) {
    t.*field |= set;
    return t;
  };
  termios seven = Raw(B115200);
  // CSIZE is a mask over several bits, so it has to be cleared first: CS7 ORed onto CS8 would
  // still read as CS8.
  seven.c_cflag = (seven.c_cflag & ~CSIZE) | CS7;
  // Problems are listed in a fixed order, whatever the order of setting: the parity row sets
  // PARENB first and still expects ISTRIP INPCK PARENB. PARODD is not named. A speed of 0 is
  // reported, but the pace falls back to 115200, since no byte could be timed at 0 baud.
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
  // Each Step keeps a reference to one of these, so they have to outlive the table.
  const SerialLine cooked = LineOf(Cooked());
  const SerialLine slow = LineOf(Raw(B38400));
  const SerialLine raw = LineOf(Raw(B115200));
  struct Step {
    const SerialLine &line;
    bool answered;
    const char *reason;  // of the bad line it adds, nullptr: none
  };
  // The last step is the telling one: cooked comes back after two other settings and still adds no
  // record, so the settings already reported are remembered, not just the latest. The slow line is
  // reported but answered, because it does not echo.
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
    // The count before the request is the baseline, so a step checks what it adds itself and not
    // what earlier steps left.
    const size_t bad = RecordsOf(b, "bad").size();
    const auto out = Send(b, wire::McuRead(++label, 0x0105, 4), s.line);
    EXPECT_EQ(!out.empty(), s.answered);
    const auto lines = RecordsOf(b, "bad");
    // An ASSERT, because lines.back() below needs at least one record.
    ASSERT_EQ(lines.size(), bad + (s.reason ? 1 : 0));
    if (s.reason) {
      EXPECT_EQ(Str(lines.back().get(), "reason"), s.reason);
      EXPECT_EQ(Str(lines.back().get(), "link"), "serial");
    }
    // The label equals the number of requests sent so far, so this count also covers those that
    // got no answer.
    EXPECT_EQ(RecordsOf(b, "mcu").size(), label);  // the request itself is recorded
  }
}

TEST(SerialFaults, CoalescedRepliesAreHeldAndGoOutInOneWrite) {
  Bench b("{}");
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"fault","link":"serial","mode":"coalesce","count":3})"));
  // A held reply leaves nothing to send yet, hence the empty result; the chassis keeps it until
  // the count of 3 is reached.
  EXPECT_TRUE(Send(b, wire::McuRead(1, 0x0105, 4)).empty());
  EXPECT_TRUE(Send(b, wire::McuWrite(2, 0x0103, {1})).empty());
  const auto together = Send(b, wire::McuRead(3, 0x010B, 256));
  // One Outgoing carries all three frames, well past the 8 bytes of a paced chunk, with the labels
  // in the order asked.
  ASSERT_EQ(together.size(), 1u);
  const auto frames = wire::McuFrames(together[0].bytes);
  ASSERT_EQ(frames.size(), 3u);
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(wire::ReadMcu(frames[i]).label, i + 1);
  // Written when its last byte would have crossed the line.
  EXPECT_NEAR(together[0].delay_us, together[0].bytes.size() * 1e7 / 115200, 1.0);
  // The first two replies were held and the third set them free, yet all three records name the
  // fault.
  for (const auto &rec : RecordsOf(b, "mcu")) EXPECT_EQ(Str(rec.get(), "fault"), "coalesce");

  const auto next = Send(b, wire::McuRead(4, 0x010B, 256));
  EXPECT_GT(next.size(), 1u);  // paced again
  // The count is spent, but the line is still busy with the joined replies, so the fourth has to
  // wait for them.
  EXPECT_GT(next.front().delay_us, together[0].delay_us);
  EXPECT_FALSE(vchassis_test::Has(b.LastRecord().get(), "fault"));
}

TEST(SerialFaults, ASplitReplyPausesBetweenItsHalvesAndKeepsTheLine) {
  Bench b("{}");
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"fault","link":"serial","mode":"split","ms":30})"));
  // Half of the 112 bytes is 56, the point where the pause falls in the checks below.
  const auto split = Send(b, wire::McuRead(1, 0x0106, 98));  // 112 bytes
  const auto after = Send(b, wire::McuRead(2, 0x0105, 4));
  EXPECT_EQ(wire::ReadMcu(Stream(split)).data.size(), 98u);
  EXPECT_EQ(Str(RecordsOf(b, "mcu")[0].get(), "fault"), "split");
  size_t sent = 0;
  uint32_t last_before = 0, first_after = 0;
  for (const Outgoing &o : split) {
    const size_t end = sent + o.bytes.size();
    // A chunk may end at byte 56 or start there, but one reaching over it would carry bytes from
    // both sides of the pause.
    EXPECT_FALSE(sent < 56 && end > 56) << "a chunk spans the pause";
    // last_before is overwritten until the chunk that ends the first half; first_after keeps its
    // first value, with 0 meaning not set yet.
    if (end <= 56)
      last_before = o.delay_us;
    else if (first_after == 0)
      first_after = o.delay_us;
    sent = end;
  }
  // 56 bytes take about 4.9 ms, so the first half has to leave without waiting for the 30 ms.
  EXPECT_LT(last_before, 30000u);
  EXPECT_GE(first_after - last_before, 30000u);
  // The 18-byte reply would fit into the pause, at about 1.6 ms, but must not be sent there: it
  // would land inside the split frame.
  EXPECT_GT(after.front().delay_us, split.back().delay_us);
}

TEST(SerialFaults, StrayBytesOrAnOversizeFrameGoJustBeforeTheReply) {
  struct Case {
    const char *mode;
    size_t prefix;
  };
  for (const Case &c : {Case{"stray", 4}, Case{"oversize", 500}}) {
    SCOPED_TRACE(c.mode);
    Bench b("{}");
    ASSERT_TRUE(b.CommandOk(std::string(R"({"cmd":"fault","link":"serial","mode":")") + c.mode +
                            R"(","count":2})"));
    for (uint8_t label = 1; label <= 3; ++label) {
      const bool faulty = label <= 2;  // the count is spent after two
      const Bytes stream = Stream(Send(b, wire::McuRead(label, 0x0104, 10)));
      // 24 is the reply itself, 10 data bytes and 14 of framing; the faulty part comes on top, 4
      // or 500 bytes.
      ASSERT_EQ(stream.size(), (faulty ? c.prefix : 0) + 24);
      // Taken from the end, because the extra bytes come first and the reply must follow them
      // undamaged.
      const Bytes reply(stream.end() - 24, stream.end());
      EXPECT_EQ(wire::ReadMcu(reply).label, label);
      EXPECT_EQ(Str(b.LastRecord().get(), "fault"), faulty ? c.mode : "<none>");
    }
  }

  Bench stray(R"({"faults":[{"link":"serial","mode":"stray"}]})");  // preset by the scenario
  const Bytes s = Stream(Send(stray, wire::McuRead(1, 0x0105, 4)));
  ASSERT_EQ(s.size(), 4u + 18u);
  // Three neighbouring pairs lie within the four stray bytes. AA 55 among them would look like the
  // start of a frame and could swallow the real reply.
  for (size_t i = 0; i + 1 < 4; ++i)
    EXPECT_FALSE(s[i] == 0xAA && s[i + 1] == 0x55) << "a frame start among the stray bytes";
  EXPECT_EQ(wire::ReadMcu(Bytes(s.begin() + 4, s.end())).label, 1u);

  Bench oversize(R"({"faults":[{"link":"serial","mode":"oversize"}]})");
  const Bytes o = Stream(Send(oversize, wire::McuRead(1, 0x0105, 4)));
  ASSERT_EQ(o.size(), 500u + 18u);
  const Bytes big(o.begin(), o.begin() + 500);
  EXPECT_EQ(wire::Get16(big, 10), 486u);  // the header's own length makes 500 bytes
  // The checksum covers bytes 2 to 497, from after the AA 55 start up to the checksum itself. The
  // frame is therefore well formed and wrong only in its size.
  EXPECT_EQ(wire::Get16(big, 498), wire::Sum(big, 2, 498));
  EXPECT_EQ(wire::ReadMcu(Bytes(o.begin() + 500, o.end())).data, (Bytes{0, 0, 0, 0x20}));
}

}  // namespace
