// The card logs' TFTP server as the protocol manager starts it (loopback, a free port),
// driven with raw datagrams: reads in blocks with the options standard clients send,
// writes, refused names and options, transfers held to the peer that started them, reads
// that fail mid-file, and an online card's log pulled before it is served.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "BUSL_ProtocolManage.h"
#include "DeviceOnChassis.h"
#include "TestClient.h"
#include "mio_net_tftp.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Options = std::vector<std::pair<std::string, std::string>>;
using testsupport::ReadFile;
using testsupport::WriteFile;

constexpr std::uint16_t kInput = 0x7706;
constexpr int kNone = -1;
const char kNoSize[] = "unable analysis file size";
const char kWriteError[] = "Error occured while writing the file.";
const char kReadError[] = "Error occured while reading the file.";

// Bytes that tell their position.
std::string Log(std::size_t size, char salt = 'a') {
  std::string log(size, '\0');
  for (std::size_t i = 0; i < size; ++i) log[i] = char(salt + i % 23 + i / 512);
  return log;
}

Bytes Request(std::uint16_t opcode, const std::string &name, const Options &options = {}) {
  Bytes b{0, static_cast<std::uint8_t>(opcode)};
  auto put = [&](const std::string &s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
  };
  put(name);
  put("octet");
  for (const auto &[key, value] : options) {
    put(key);
    put(value);
  }
  return b;
}
Bytes Rrq(const std::string &name, const Options &options = {}) {
  return Request(EN_TFTP_RRQ, name, options);
}
Bytes Wrq(const std::string &name, const Options &options = {}) {
  return Request(EN_TFTP_WRQ, name, options);
}
Bytes Numbered(std::uint16_t opcode, std::uint16_t n, const std::string &data = "") {
  Bytes b{0, static_cast<std::uint8_t>(opcode), static_cast<std::uint8_t>(n >> 8),
          static_cast<std::uint8_t>(n)};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
Bytes Ack(std::uint16_t n) { return Numbered(EN_TFTP_ACK, n); }
Bytes Data(std::uint16_t n, const std::string &data) { return Numbered(EN_TFTP_DATA, n, data); }

// An answer: opcode, block number or error code, and the rest (data, message, options).
struct Packet {
  int opcode = kNone;
  int number = kNone;
  std::string body;
};
Packet Parse(const Bytes &b) {
  Packet p;
  if (b.size() >= 2) p.opcode = b[0] << 8 | b[1];
  if (p.opcode == EN_TFTP_OACK) {
    p.body.assign(b.begin() + 2, b.end());
    return p;
  }
  if (b.size() >= 4) {
    p.number = b[2] << 8 | b[3];
    p.body.assign(b.begin() + 4, b.end());
  }
  // An error message comes with its terminating zero.
  if (p.opcode == EN_TFTP_ERROR && !p.body.empty() && p.body.back() == '\0') p.body.pop_back();
  return p;
}
std::map<std::string, std::string> OackOptions(const Packet &p) {
  std::map<std::string, std::string> out;
  std::vector<std::string> parts;
  std::string part;
  for (char c : p.body) {
    if (c == '\0') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) out[parts[i]] = parts[i + 1];
  return out;
}

// Logs compared without printing them whole.
::testing::AssertionResult SameLog(const std::string &got, const std::string &want) {
  if (got == want) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return ::testing::AssertionFailure()
         << got.size() << " bytes, not " << want.size() << ", first differing at " << at;
}

class Tftp : public testsupport::DeviceOnChassis {
 protected:
  void SetUp() override {
    DeviceOnChassis::SetUp();
    fs::create_directories(Dir());
    BUSL_ProtocolListenOnLoopbackForTests(true);
  }
  void TearDown() override {
    root_->ProtocolManage.reset();
    BUSL_ProtocolListenOnLoopbackForTests(false);
    DeviceOnChassis::TearDown();
  }

  // The chassis with these cards, online, and the protocol manager serving.
  void Serve(const std::vector<Card> &cards = {}) {
    root_->ProtocolManage.reset();
    Start(cards);
    for (const Card &c : cards) Online(static_cast<std::uint8_t>(c.slot), c.model);
    root_->ProtocolManage = BUSL_CreateProtocolManageStruct();
    root_->ProtocolManage->Init();
    ASSERT_NE(root_->ProtocolManage->tftp, nullptr);
    port_ = static_cast<std::uint16_t>(root_->ProtocolManage->tftp->BoundPort());
  }
  static std::string Dir() { return MIO_Paths().subcard_log_dir; }
  static std::set<std::string> Files() {
    std::set<std::string> out;
    for (const auto &e : fs::directory_iterator(Dir())) out.insert(e.path().filename().string());
    return out;
  }

  void Send(qclient::UdpSocket &udp, const Bytes &datagram) {
    udp.Send("127.0.0.1", port_, datagram);
  }
  Packet Ask(qclient::UdpSocket &udp, const Bytes &datagram) {
    Send(udp, datagram);
    auto answer = udp.Receive(10000);
    EXPECT_TRUE(answer.has_value()) << "no answer";
    return answer ? Parse(*answer) : Packet{};
  }
  // True when `datagram` from `udp` gets no answer, not even an empty one: the server
  // takes datagrams in order, so by the time a stranger's `probe` is answered any answer
  // to it has arrived.
  bool Unanswered(qclient::UdpSocket &udp, const Bytes &datagram, const Bytes &probe) {
    Send(udp, datagram);
    const Packet p = Ask(stranger_, probe);
    EXPECT_EQ(p.opcode, EN_TFTP_ERROR);
    return !udp.Receive(0).has_value();
  }
  // Acknowledges each block from the answer `first` on, to the block shorter than
  // `block`; the data and the block sizes. The last acknowledgement must bring nothing.
  std::string Transfer(qclient::UdpSocket &udp, Packet first, std::size_t block,
                       std::vector<std::size_t> *sizes) {
    std::string data;
    int expected = 1;
    for (Packet p = first;; p = Ask(udp, Ack(static_cast<std::uint16_t>(p.number)))) {
      if (p.opcode != EN_TFTP_DATA || p.number != expected) {
        ADD_FAILURE() << "opcode " << p.opcode << " block " << p.number << ": " << p.body;
        return data;
      }
      data += p.body;
      sizes->push_back(p.body.size());
      expected = (expected + 1) & 0xFFFF;
      if (p.body.size() < block) {
        EXPECT_TRUE(Unanswered(udp, Ack(static_cast<std::uint16_t>(p.number)), Rrq("config.txt")));
        return data;
      }
    }
  }

  std::uint16_t port_ = 0;
  qclient::UdpSocket client_;
  qclient::UdpSocket stranger_;
};

// The options in any order, unknown ones passed over; the OACK names only what was
// asked, and a read asking nothing known starts with DATA 1 in blocks of 512.
TEST_F(Tftp, ReadsInBlocks) {
  struct Case {
    const char *name;
    std::size_t size;
    Options options;
    std::map<std::string, std::string> oack;  // empty: no OACK, DATA 1 comes at once
    std::vector<std::size_t> blocks;
  };
  const Case cases[] = {
      {"subcard_05",
       1000,
       {{"blksize", "512"}, {"tsize", "0"}},
       {{"blksize", "512"}, {"tsize", "1000"}},
       {512, 488}},
      {"subcard_3.log",  // the online card's log
       1024,
       {{"blksize", "512"}, {"tsize", "0"}},
       {{"blksize", "512"}, {"tsize", "1024"}},
       {512, 512, 0}},
      {"subcard_9.log",
       2500,
       {{"tsize", "0"}, {"timeout", "6"}, {"BLKSIZE", "1000"}},
       {{"blksize", "1000"}, {"tsize", "2500"}},
       {1000, 1000, 500}},
      {"subcard_9.log", 1000, {}, {}, {512, 488}},
      {"subcard_9.log", 1000, {{"windowsize", "4"}}, {}, {512, 488}},
      {"subcard_9.log", 600, {{"tsize", "0"}}, {{"tsize", "600"}}, {512, 88}},
      {"subcard_9.log", 65474, {{"blksize", "70000"}}, {{"blksize", "65464"}}, {65464, 10}},
      {"subcard_9.log", 8, {{"blksize", "8"}}, {{"blksize", "8"}}, {8, 0}},
      {"subcard_9.log", 0, {}, {}, {0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.size));
    const std::string log = Log(c.size);
    Serve({{3, kInput, c.name == std::string("subcard_3.log") ? log : Log(10, 'z')}});
    if (c.name != std::string("subcard_3.log")) WriteFile(Dir() + c.name, log);
    Packet first = Ask(client_, Rrq(c.name, c.options));
    std::size_t block = 512;
    if (!c.oack.empty()) {
      ASSERT_EQ(first.opcode, EN_TFTP_OACK) << first.body;
      EXPECT_EQ(OackOptions(first), c.oack);
      if (c.oack.count("blksize")) block = std::stoul(c.oack.at("blksize"));
      first = Ask(client_, Ack(0));
    }
    std::vector<std::size_t> sizes;
    EXPECT_TRUE(SameLog(Transfer(client_, first, block, &sizes), log));
    EXPECT_EQ(sizes, c.blocks);
  }
}

// Block numbers run on past 65535 from 0, as clients count them.
TEST_F(Tftp, BlockNumbersWrapAround) {
  Serve();
  const std::string log = Log(65536 * 8 + 5);
  WriteFile(Dir() + "subcard_9.log", log);
  ASSERT_EQ(Ask(client_, Rrq("subcard_9.log", {{"blksize", "8"}})).opcode, EN_TFTP_OACK);
  std::vector<std::size_t> sizes;
  EXPECT_TRUE(SameLog(Transfer(client_, Ask(client_, Ack(0)), 8, &sizes), log));
  EXPECT_EQ(sizes.size(), 65537u);
}

// Refused requests get an ERROR (code 0) and make no file; a write is refused at once,
// not at its first block. Entries that are no regular file, or a file with a name outside
// too, are neither served nor written through, and a pipe without a reader does not stall
// the server.
TEST_F(Tftp, RefusedRequests) {
  Serve();
  WriteFile(Dir() + "subcard_9.log", "nine");
  const std::string outside = (fs::path(Dir()).parent_path().parent_path() / "outside").string();
  WriteFile(outside, "keep");
  ASSERT_TRUE(testsupport::MakeOddEntries(Dir(), outside));
  for (const char *entry : {"link", "pipe", "socket"})
    fs::rename(Dir() + entry, Dir() + "subcard_" + entry);
  // A second name of a file outside, which no symbolic-link check sees.
  fs::create_hard_link(outside, Dir() + "subcard_hard");
  const std::set<std::string> files = Files();
  const std::string dir = Dir();
  // The longest name whose path still fits in 250 bytes with its terminating zero.
  const std::string longest = "subcard_" + std::string(249 - dir.size() - 8, 'x');
  struct Case {
    const char *what;
    Bytes request;
    const char *message;
  };
  Bytes unterminated = Rrq("subcard_9.log");
  unterminated.resize(2 + 8);
  const Case cases[] = {
      {"another name", Rrq("config.txt"), kNoSize},
      {"a path", Rrq("subcard_1/../../config.txt"), kNoSize},
      {"a path written to", Wrq("subcard_1/x", {{"tsize", "1"}}), kNoSize},
      {"no card-log name", Wrq("notes.txt", {{"tsize", "3"}}), kNoSize},
      {"a path one byte too long", Wrq(longest + "x", {{"tsize", "1"}}), kNoSize},
      {"a name without its end", unterminated, kNoSize},
      {"a missing file", Rrq("subcard_4.log"), kNoSize},
      {"a block size below 8", Rrq("subcard_9.log", {{"blksize", "7"}}), "blksize out of range"},
      {"a block size not a number", Rrq("subcard_9.log", {{"blksize", "8x"}}),
       "blksize out of range"},
      {"a write without tsize", Wrq("subcard_6.txt", {{"blksize", "512"}}), kNoSize},
      {"a write over 32 MiB", Wrq("subcard_6.txt", {{"tsize", "33554433"}}),
       "tsize over 33554432 bytes"},
      {"a read of a link", Rrq("subcard_link"), kNoSize},
      {"a read of a pipe", Rrq("subcard_pipe"), kNoSize},
      {"a write to a link", Wrq("subcard_link", {{"tsize", "1"}}), kWriteError},
      {"a write to a pipe", Wrq("subcard_pipe", {{"tsize", "1"}}), kWriteError},
      {"a write to a socket", Wrq("subcard_socket", {{"tsize", "1"}}), kWriteError},
      {"a read of a hard link", Rrq("subcard_hard"), kNoSize},
      {"a write to a hard link", Wrq("subcard_hard", {{"tsize", "1"}}), kWriteError},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Packet p = Ask(client_, c.request);
    EXPECT_EQ(p.opcode, EN_TFTP_ERROR);
    EXPECT_EQ(p.number, 0);
    EXPECT_EQ(p.body, c.message);
    EXPECT_EQ(Files(), files);
    EXPECT_EQ(ReadFile(outside), "keep");
    EXPECT_FALSE(fs::exists(fs::path(dir).parent_path().parent_path() / "config.txt"));
  }
  // The longest name fits, and the largest write is taken.
  EXPECT_EQ(Ask(client_, Wrq(longest, {{"tsize", "1"}})).opcode, EN_TFTP_ACK);
  EXPECT_TRUE(fs::exists(dir + longest));
  EXPECT_EQ(Ask(client_, Wrq("subcard_6.txt", {{"tsize", "33554432"}})).opcode, EN_TFTP_ACK);
}

// A write lands in the log directory: block 1 replaces what was there, a repeated block
// is answered with the error, and nothing beyond "tsize" is taken.
// A client's name goes into the log with its control characters shown as '?', so it
// cannot add lines of its own.
TEST_F(Tftp, ClientNamesCannotForgeLogLines) {
  Serve();
  EXPECT_EQ(Ask(client_, Wrq("subcard_a\nFORGED line", {{"tsize", "1"}})).opcode, EN_TFTP_ACK);
  for (const std::string &line : log_.Lines()) EXPECT_NE(line.rfind("FORGED", 0), 0u) << line;
  EXPECT_EQ(log_.Count("subcard_a?FORGED line"), 1);
}

TEST_F(Tftp, Writes) {
  Serve();
  const std::string file = Dir() + "subcard_07.txt";
  Packet p = Ask(client_, Wrq("subcard_07.txt", {{"tsize", "10"}}));
  EXPECT_EQ(p.opcode, EN_TFTP_ACK);
  EXPECT_EQ(p.number, 0);
  EXPECT_EQ(ReadFile(file), "");
  p = Ask(client_, Data(1, "0123456789"));
  EXPECT_EQ(p.opcode, EN_TFTP_ACK);
  EXPECT_EQ(p.number, 1);
  EXPECT_EQ(ReadFile(file), "0123456789");
  p = Ask(client_, Data(1, "abcdefghij"));
  EXPECT_EQ(p.opcode, EN_TFTP_ERROR);
  EXPECT_EQ(p.body, kWriteError);
  EXPECT_EQ(ReadFile(file), "0123456789");

  // An OACK names the block size only; the longer old content is gone.
  WriteFile(file, std::string(40, '#'));
  p = Ask(client_, Wrq("subcard_07.txt", {{"tsize", "12"}, {"blksize", "8"}}));
  EXPECT_EQ(p.opcode, EN_TFTP_OACK);
  EXPECT_EQ(OackOptions(p), (std::map<std::string, std::string>{{"blksize", "8"}}));
  EXPECT_EQ(Ask(client_, Data(1, "ABCDEFGH")).number, 1);
  EXPECT_EQ(Ask(client_, Data(2, "IJKL")).number, 2);
  EXPECT_EQ(ReadFile(file), "ABCDEFGHIJKL");
  p = Ask(client_, Data(3, "M"));
  EXPECT_EQ(p.opcode, EN_TFTP_ERROR);
  EXPECT_EQ(p.body, kWriteError);
  EXPECT_EQ(ReadFile(file), "ABCDEFGHIJKL");
}

// DATA and ACK count only from the address and port that started the transfer, of its
// kind and block; others get ERROR 5 or nothing, and change nothing.
TEST_F(Tftp, TransfersAnswerOnlyTheirPeer) {
  Serve();
  const std::string log = Log(1000);
  WriteFile(Dir() + "subcard_9.log", log);
  const Bytes refused = Rrq("config.txt");
  for (const Bytes &stray : {Ack(0), Data(1, "x"), Numbered(9, 1), Bytes{0}}) {
    EXPECT_TRUE(Unanswered(client_, stray, refused)) << "without a transfer";
  }

  ASSERT_EQ(Ask(client_, Rrq("subcard_9.log", {{"blksize", "512"}})).opcode, EN_TFTP_OACK);
  Packet p = Ask(stranger_, Ack(0));
  EXPECT_EQ(p.opcode, EN_TFTP_ERROR);
  EXPECT_EQ(p.number, 5);
  for (const Bytes &stray : {Ack(1), Data(1, "x"), Numbered(9, 0), Numbered(EN_TFTP_ERROR, 0)}) {
    EXPECT_TRUE(Unanswered(client_, stray, Ack(0))) << "during a read";
  }
  p = Ask(client_, Ack(0));
  EXPECT_EQ(p.opcode, EN_TFTP_DATA);
  EXPECT_EQ(p.number, 1);
  EXPECT_EQ(p.body, log.substr(0, 512));

  const std::string file = Dir() + "subcard_8.txt";
  ASSERT_EQ(Ask(client_, Wrq("subcard_8.txt", {{"tsize", "3"}})).opcode, EN_TFTP_ACK);
  p = Ask(stranger_, Data(1, "bad"));
  EXPECT_EQ(p.opcode, EN_TFTP_ERROR);
  EXPECT_EQ(p.number, 5);
  EXPECT_EQ(ReadFile(file), "");
  EXPECT_TRUE(Unanswered(client_, Ack(0), Data(1, "bad"))) << "during a write";
  EXPECT_EQ(Ask(client_, Data(1, "abc")).number, 1);
  EXPECT_EQ(ReadFile(file), "abc");
}

// A file gone or cut short mid-transfer ends it with ERROR 0; no byte it lacks goes out.
TEST_F(Tftp, AReadFailingMidFileEndsWithAnError) {
  struct Case {
    const char *what;
    void (*change)(const std::string &path);
  };
  const Case cases[] = {
      {"removed", [](const std::string &path) { fs::remove(path); }},
      {"cut short", [](const std::string &path) { fs::resize_file(path, 600); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Serve();
    const std::string path = Dir() + "subcard_9.log";
    WriteFile(path, Log(1200));
    ASSERT_EQ(Ask(client_, Rrq("subcard_9.log")).number, 1);
    c.change(path);
    const Packet p = Ask(client_, Ack(1));
    EXPECT_EQ(p.opcode, EN_TFTP_ERROR);
    EXPECT_EQ(p.number, 0);
    EXPECT_EQ(p.body, kReadError);
    EXPECT_TRUE(Unanswered(client_, Ack(1), Rrq("config.txt"))) << "the transfer ended";
  }
}

// A read of an online card's log name serves the log the card holds now, not a file
// written under that name nor an earlier pull, and the same log again when asked again;
// a write pulls nothing.
TEST_F(Tftp, AnOnlineCardsReadServesItsCurrentLog) {
  const std::string first = Log(700);
  Serve({{3, kInput, first}});
  ASSERT_EQ(Ask(client_, Wrq("subcard_3.log", {{"tsize", "7"}})).opcode, EN_TFTP_ACK);
  EXPECT_EQ(Ask(client_, Data(1, "written")).number, 1);
  EXPECT_TRUE(CardRequests(3).empty());

  std::vector<std::size_t> sizes;
  EXPECT_TRUE(SameLog(Transfer(client_, Ask(client_, Rrq("subcard_3.log")), 512, &sizes), first));
  EXPECT_EQ(chassis_->Command(R"({"cmd":"log","slot":3,"size":900})").find("error"),
            std::string::npos);
  std::string now;
  for (std::uint32_t i = 0; i < 900; ++i) now += char(vchassis::SizedLogByte(i));
  EXPECT_TRUE(SameLog(Transfer(client_, Ask(client_, Rrq("subcard_3.log")), 512, &sizes), now));
  EXPECT_TRUE(SameLog(Transfer(client_, Ask(client_, Rrq("subcard_3.log")), 512, &sizes), now));
}

}  // namespace
