// The Runner in-process over a socketpair (Ethernet) and an openpty pair (serial): real
// exchanges through the link threads, delayed replies, unsolicited reports, the record file.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Fd.h"
#include "Fixture.h"
#include "Runner.h"

namespace {

using vchassis::UniqueFd;
using vchassis_test::ScenarioOf;
using vchassis_test::Str;
using wire::Bytes;

// Upper bound for a reply to show up; only there so a broken link fails instead of hanging.
constexpr int kPatienceMs = 5000;

// A sequenced-packet socket keeps message boundaries, so one send arrives as one frame, as on an
// Ethernet link. A stream socket could join two frames or cut one.
struct SocketPair {
  SocketPair() {
    int fds[2];
    // Fatal assertions return from the function they stand in and do not compile in a constructor,
    // so a failure here is noted and the test goes on.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    program.Reset(fds[0]);
    chassis.Reset(fds[1]);
  }
  UniqueFd program, chassis;
};

// The serial port as a correct program leaves it (raw, 115200 8N1), or as the kernel
// makes a new terminal.
struct PtyPair {
  // Without the raw step the pair keeps the kernel's default terminal settings, because openpty is
  // given no settings of its own. The cooked-terminal test depends on that.
  explicit PtyPair(bool raw = true) {
    int m, s;
    EXPECT_EQ(openpty(&m, &s, nullptr, nullptr, nullptr), 0);
    master.Reset(m);
    slave.Reset(s);
    if (raw) MakeRaw();
  }
  // The current settings are read first because cfmakeraw changes just some of the flags. It sets
  // 8 data bits without parity but leaves the speed alone, which is why the speed is set
  // separately.
  void MakeRaw() {
    termios t{};
    tcgetattr(slave.get(), &t);
    cfmakeraw(&t);
    cfsetspeed(&t, B115200);
    EXPECT_EQ(tcsetattr(slave.get(), TCSANOW, &t), 0);
  }
  UniqueFd master, slave;
};

// One poll and one recv are enough, since a packet socket delivers a whole frame at once. The
// buffer is larger than a standard Ethernet frame. A timeout, an error or a closed peer gives an
// empty result.
std::optional<Bytes> ReceiveFrame(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, kPatienceMs) != 1) return std::nullopt;
  Bytes buf(2048);
  ssize_t n = recv(fd, buf.data(), buf.size(), 0);
  if (n <= 0) return std::nullopt;
  buf.resize(static_cast<size_t>(n));
  return buf;
}

// A terminal is a byte stream, so a reply may come in pieces and is gathered until n bytes are
// there. The time limit applies to each wait, not to the total, and a timeout returns what has
// come so far.
Bytes ReceiveBytes(int fd, size_t n) {
  Bytes out;
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kPatienceMs) != 1) break;
    uint8_t buf[512];
    // Reading no more than is still missing leaves the bytes of a following reply in the terminal
    // for the next call.
    ssize_t got = read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (got <= 0) break;
    out.insert(out.end(), buf, buf + got);
  }
  return out;
}

// A failed assertion leaves just this helper, not the test that called it.
void Send(int fd, const Bytes &frame) {
  ASSERT_EQ(send(fd, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
}

struct TempDir {
  TempDir() {
    // This has to be a writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/vchassis-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string path;
};

const char *kScenario = R"({"cards":[{"slot":3,"model":"0x7746"}]})";

TEST(Runner, AnswersARealExchangeOnBothLinks) {
  SocketPair eth;  // the links outlive the Runner that borrows them
  PtyPair pty;
  vchassis::Runner r(ScenarioOf(kScenario));
  r.AttachEthernet(eth.chassis.get());
  r.AttachSerial(pty.master.get());

  // The request names model 0xFFFF rather than the card's own, and the card in slot 3 still
  // answers. Its first two data bytes give the real model, 0x7746.
  Send(eth.program.get(), wire::CardWrite(wire::DfRead(0xFFFF, 3, 2, 65)));
  auto frame = ReceiveFrame(eth.program.get());
  ASSERT_TRUE(frame);
  wire::CardReply card = wire::ReadCard(wire::ReadAux(*frame).data);
  EXPECT_EQ(card.ack, 0u);
  ASSERT_EQ(card.data.size(), 65u);
  EXPECT_EQ(wire::Get16(card.data, 0), 0x7746u);

  // The request reaches the MCU in two writes; the reply comes back whole.
  Bytes req = wire::McuRead(0x21, 0x0105, 4);
  ASSERT_EQ(write(pty.slave.get(), req.data(), 5), 5);
  ASSERT_EQ(write(pty.slave.get(), req.data() + 5, req.size() - 5),
            static_cast<ssize_t>(req.size() - 5));
  // An MCU read reply has 14 bytes around its data, so 4 data bytes make 18.
  wire::McuReply mcu = wire::ReadMcu(ReceiveBytes(pty.slave.get(), 18));
  EXPECT_EQ(mcu.label, 0x21u);
  // Slot 3 is bit 2 of the first byte, giving 0x04. The last byte is 0x20 because this scenario
  // has no AUX card, which would add bit 0.
  EXPECT_EQ(mcu.data, (Bytes{0x04, 0, 0, 0x20}));
}

void Write(int fd, const Bytes &bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// The reasons come back in record order, so a test can compare both their number and their
// wording.
std::vector<std::string> BadReasons(vchassis::Runner &r) {
  std::vector<std::string> reasons;
  for (const std::string &line : r.chassis().Records()) {
    vchassis::JsonPtr rec(cJSON_Parse(line.c_str()));
    if (Str(rec.get(), "kind") == "bad") reasons.push_back(Str(rec.get(), "reason"));
  }
  return reasons;
}

TEST(Runner, PacedRepliesArriveWholeAndInOrder) {
  PtyPair pty;
  vchassis::Runner r(ScenarioOf(kScenario));
  r.AttachSerial(pty.master.get());
  // Four requests go out in one write, with two short replies between two long ones. The labels 1
  // to 4 show whether a short reply overtook a long one or cut into it.
  Bytes requests = wire::McuRead(1, 0x010B, 256);
  for (const Bytes &more :
       {wire::McuRead(2, 0x0105, 4), wire::McuWrite(3, 0x0103, {1}), wire::McuRead(4, 0x010A, 256)})
    requests.insert(requests.end(), more.begin(), more.end());
  Write(pty.slave.get(), requests);
  // The sum is the 14 bytes around each reply plus its data: 256, 4, none for the write, and 256.
  const auto frames = wire::McuFrames(ReceiveBytes(pty.slave.get(), 270 + 18 + 14 + 270));
  ASSERT_EQ(frames.size(), 4u);
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(wire::ReadMcu(frames[i]).label, i + 1);
  EXPECT_TRUE(BadReasons(r).empty());
}

TEST(Runner, ATerminalLeftCookedIsRecordedAndGetsNoAnswerUntilItIsRaw) {
  PtyPair pty(false);
  vchassis::Runner r(ScenarioOf(kScenario));
  r.AttachSerial(pty.master.get());
  Write(pty.slave.get(), wire::McuRead(1, 0x0105, 4));
  Write(pty.slave.get(), wire::McuRead(2, 0x0105, 4));
  // The second request is handled once the chassis has recorded two requests.
  for (int i = 0; i < kPatienceMs && r.chassis().Records().size() < 3; i += 10) usleep(10000);
  // Two requests came in, yet one reason is listed: the terminal's state is recorded once, not per
  // request.
  ASSERT_EQ(BadReasons(r),
            (std::vector<std::string>{"terminal not raw 115200 8N1: ICANON ECHO ISIG IEXTEN IXON "
                                      "ICRNL OPOST 38400 baud"}));
  pty.MakeRaw();
  Write(pty.slave.get(), wire::McuRead(3, 0x0105, 4));
  // Only the answer to the third request comes: nothing was sent before it.
  EXPECT_EQ(wire::ReadMcu(ReceiveBytes(pty.slave.get(), 18)).label, 3u);
  EXPECT_EQ(BadReasons(r).size(), 1u);
}

TEST(Runner, DelayedReplyIsOvertakenByTheNextOne) {
  SocketPair eth;
  vchassis::Runner r(ScenarioOf(kScenario));
  r.AttachEthernet(eth.chassis.get());
  // The count of 1 spends the delay on the first request, so the second is answered at once. The
  // fault must be in force before anything is sent.
  auto answer = r.Command(R"({"cmd":"fault","link":"eth","mode":"delay","count":1,"ms":300})");
  ASSERT_NE(answer.find("\"ok\":true"), std::string::npos) << answer;
  Send(eth.program.get(), wire::BackboardRead(0xFF8, 6));
  Send(eth.program.get(), wire::BackboardRead(4080, 7));
  auto first = ReceiveFrame(eth.program.get());
  auto second = ReceiveFrame(eth.program.get());
  ASSERT_TRUE(first && second);
  // The two reads use different addresses, which tells the replies apart: 4080 is 0xFF0, the
  // second request.
  EXPECT_EQ(wire::ReadAux(*first).addr, 4080u);
  EXPECT_EQ(wire::ReadAux(*second).addr, 0xFF8u);
}

TEST(Runner, CardErrorReportGoesOutUnasked) {
  SocketPair eth;
  vchassis::Runner r(ScenarioOf(kScenario));
  r.AttachEthernet(eth.chassis.get());
  ASSERT_NE(r.Command(R"({"cmd":"card_error","slots":[3]})").find("\"ok\":true"),
            std::string::npos);
  auto frame = ReceiveFrame(eth.program.get());
  ASSERT_TRUE(frame);
  wire::AuxReply report = wire::ReadAux(*frame);
  EXPECT_EQ(report.dst, Bytes(6, 0xFF));  // nobody has asked anything yet
  EXPECT_EQ(report.addr, 0x1FFF2u);
  // Slot 3 is reported as bit 2 of the first byte.
  EXPECT_EQ(report.data, (Bytes{0x04, 0x00}));
}

TEST(Runner, RecordFileHoldsOneFlushedLinePerRequestWhileRunning) {
  TempDir dir;
  std::string path = dir.path + "/record.jsonl";
  SocketPair eth;
  vchassis::Runner r(ScenarioOf(kScenario));
  std::string error;
  // The file is opened before the link is attached, so the first request cannot arrive too early
  // to be written.
  ASSERT_TRUE(r.chassis().OpenRecordFile(path, &error)) << error;
  r.AttachEthernet(eth.chassis.get());
  Send(eth.program.get(), wire::BackboardWrite(0x2FFFC, {0xFF}));
  Send(eth.program.get(), wire::BackboardRead(0xFF8, 6));
  ASSERT_TRUE(ReceiveFrame(eth.program.get()));  // the write's echo
  ASSERT_TRUE(ReceiveFrame(eth.program.get()));  // both requests are handled by now

  // The Runner is still alive here, so the lines can be read back because each was flushed, not
  // because the file was closed.
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  vchassis::JsonPtr write(cJSON_Parse(lines[0].c_str()));
  vchassis::JsonPtr read(cJSON_Parse(lines[1].c_str()));
  ASSERT_TRUE(write && read);
  EXPECT_EQ(Str(write.get(), "link"), "eth");
  EXPECT_EQ(Str(write.get(), "kind"), "backboard");
  EXPECT_EQ(vchassis_test::Num(write.get(), "addr"), 0x2FFFC);
  EXPECT_EQ(Str(write.get(), "data"), "ff");
  EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItem(write.get(), "t")));
  EXPECT_LE(vchassis_test::Num(write.get(), "t"), vchassis_test::Num(read.get(), "t"));
  // The file and the chassis's own list must hold the same text, line for line.
  EXPECT_EQ(r.chassis().Records(), lines);
}

TEST(Runner, StopsWithAReplyStillWaitingAndAPeerThatHungUp) {
  SocketPair eth;  // the links outlive the Runner that borrows them
  PtyPair pty;
  vchassis::Runner r(ScenarioOf(kScenario));
  r.AttachEthernet(eth.chassis.get());
  r.AttachSerial(pty.master.get());
  // The reply is held back for ten minutes, so stopping must drop it rather than wait for it.
  r.Command(R"({"cmd":"fault","link":"eth","mode":"delay","count":1,"ms":600000})");
  Send(eth.program.get(), wire::BackboardRead(0xFF8, 6));
  pty.slave.Reset();  // the serial peer goes away
  eth.program.Reset();
  r.Stop();
  // The test passes by getting here: a link thread that failed to end would hang in the stop call
  // instead.
  SUCCEED();
}

}  // namespace
