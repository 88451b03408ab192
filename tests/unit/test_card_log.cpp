// A card's clock and its log against the in-process chassis: the date record at a fixed
// time, the log read in blocks through the log window, the files it leaves, reads that
// fail or are cancelled, and the TFTP server's hook with its arguments.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DeviceOnChassis.h"
#include "MIO_SDFile.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Request = testsupport::InProcessChassis::Request;
using testsupport::ReadFile;

constexpr std::uint16_t kInput = 0x7706;
constexpr std::uint16_t kOutput = 0x7746;
constexpr long kLogData = 0x1060;

timeval g_fixed_time{};
void FixedTime(timeval *now) { *now = g_fixed_time; }

// A log whose bytes tell their position.
std::string Log(std::size_t size) {
  std::string log(size, '\0');
  for (std::size_t i = 0; i < size; ++i) log[i] = char('a' + i % 23 + i / 1024);
  return log;
}

class CardLog : public testsupport::DeviceOnChassis {
 protected:
  void SetUp() override {
    DeviceOnChassis::SetUp();
    fs::create_directories(Dir());
  }
  static std::string Dir() { return MIO_Paths().subcard_log_dir; }
  static std::string LogFile(int slot) {
    return Dir() + "subcard_" + std::to_string(slot) + ".log";
  }
  static std::set<std::string> Files() {
    std::set<std::string> out;
    for (const auto &e : fs::directory_iterator(Dir())) out.insert(e.path().filename().string());
    return out;
  }
  // The lengths of the data-port reads, in order.
  std::vector<int> DataReads(int slot) const {
    std::vector<int> out;
    for (const Request &r : CardRequests(slot))
      if (r.addr == kLogData) out.push_back(r.len);
    return out;
  }
};

TEST_F(CardLog, DateRecordAtAFixedLocalTime) {
  Start({{INPUT_SLOT_FIRST, kInput}});
  const slot_info_t card = Online(INPUT_SLOT_FIRST, kInput);
  std::tm local{};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 5;
  local.tm_hour = 14;
  local.tm_min = 7;
  local.tm_sec = 9;
  local.tm_isdst = -1;
  g_fixed_time = {std::mktime(&local), 999600};
  const BUSL_CardClock saved = g_card_clock;
  g_card_clock.now = FixedTime;
  EXPECT_EQ(device().BUSL_SetSubCardDate(card), ACK_OK);
  g_card_clock = saved;
  const std::vector<Request> sent = CardRequests(INPUT_SLOT_FIRST);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].addr, 0x1000);
  // The milliseconds round up to 1000.
  EXPECT_EQ(sent[0].data, (Bytes{0xE8, 0x07, 0x03, 0x05, 0x0E, 0x07, 0x09, 0xE8, 0x03}));
  EXPECT_EQ(log_.Count("TIMER: 2024-3-5-14-7-9.1000"), 1);
}

// 2500 bytes from offset 0 come in blocks of 1024, 1024 and 452; a file that exists is
// not read again; an offset starts the reads further on; an empty log leaves an empty file.
TEST_F(CardLog, SizeOffsetAndBlocks) {
  const std::string log = Log(2600);
  Start({{INPUT_SLOT_FIRST, kInput, log}, {INPUT_SLOT_FIRST + 1, kInput, ""}});
  const slot_info_t card = Online(INPUT_SLOT_FIRST, kInput);
  const slot_info_t empty = Online(INPUT_SLOT_FIRST + 1, kInput);
  std::uint32_t size = 0;
  EXPECT_EQ(device().BUSL_GetSlotLogSize(card, &size), ACK_OK);
  EXPECT_EQ(size, 2600u);
  EXPECT_EQ(device().BUSL_GetSlotLogSize(card, nullptr), ACK_MANAGE_RAM_ERROR);

  EXPECT_EQ(device().BUSL_SetSlotLogOffset(card, 100), ACK_OK);
  EXPECT_EQ(device().BUSL_GetSlotLogData(card, 2500), ACK_OK);
  EXPECT_EQ(DataReads(INPUT_SLOT_FIRST), (std::vector<int>{1024, 1024, 452}));
  EXPECT_EQ(ReadFile(LogFile(INPUT_SLOT_FIRST)), log.substr(100));
  EXPECT_EQ(Files(), std::set<std::string>{"subcard_" + std::to_string(INPUT_SLOT_FIRST) + ".log"});

  const std::size_t before = CardRequests().size();
  EXPECT_EQ(device().BUSL_GetSlotLogData(card, 2500), ACK_OK);
  EXPECT_EQ(CardRequests().size(), before);
  EXPECT_EQ(log_.Count(LogFile(INPUT_SLOT_FIRST) + " exist do not creat"), 1);

  EXPECT_EQ(device().BUSL_GetSlotLogData(empty, 0), ACK_OK);
  EXPECT_TRUE(DataReads(INPUT_SLOT_FIRST + 1).empty());
  EXPECT_TRUE(fs::is_regular_file(LogFile(INPUT_SLOT_FIRST + 1)));
  EXPECT_EQ(fs::file_size(LogFile(INPUT_SLOT_FIRST + 1)), 0u);
}

// A read that fails or is cancelled leaves nothing under the slot's log name, so the next
// read goes to the card again and stores the whole log.
TEST_F(CardLog, AnUnfinishedReadLeavesNoLog) {
  const std::string log = Log(2500);
  const int slot = INPUT_SLOT_FIRST;
  struct Case {
    const char *name;
    std::string command;  // for the chassis, before the read
    bool cancel;
    en_err_code rc;
    std::vector<int> reads;
  };
  const std::string on_data = R"(,"slot":)" + std::to_string(slot) + R"(,"addr":4192)";
  const Case cases[] = {
      {"refused",
       R"({"cmd":"refuse","ack":7)" + on_data + "}",
       false,
       static_cast<en_err_code>(7),
       {1024}},
      {"dropped",
       R"({"cmd":"fault","link":"eth","mode":"drop")" + on_data + "}",
       false,
       ACK_SUBCARD_TIMEOUT,
       {1024}},
      {"cancelled", "", true, ACK_OK, {1024}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Start({{slot, kInput, log}});
    const slot_info_t card = Online(std::uint8_t(slot), kInput);
    if (!c.command.empty()) {
      EXPECT_EQ(chassis_->Command(c.command).find("error"), std::string::npos);
    }
    device().LogExport.cancel = c.cancel ? 1 : 0;
    EXPECT_EQ(device().BUSL_GetSlotLogData(card, 2500), c.rc);
    EXPECT_EQ(DataReads(slot), c.reads);
    EXPECT_EQ(device().LogExport.cancel, c.cancel ? 2 : 0);
    EXPECT_TRUE(Files().empty());

    device().LogExport.cancel = 0;
    EXPECT_EQ(device().BUSL_SetSlotLogOffset(card, 0), ACK_OK);
    EXPECT_EQ(device().BUSL_GetSlotLogData(card, 2500), ACK_OK);
    EXPECT_EQ(ReadFile(LogFile(slot)), log);
    fs::remove(LogFile(slot));
  }
}

// A link already in the log directory, under a name a partial log might take, is neither
// written through nor turned into the slot's log.
TEST_F(CardLog, ThePartialLogIsANewFileOfItsOwn) {
  const std::string log = Log(1500);
  const int slot = INPUT_SLOT_FIRST;
  Start({{slot, kInput, log}});
  const slot_info_t card = Online(std::uint8_t(slot), kInput);
  const std::string outside = (fs::path(Dir()).parent_path().parent_path() / "outside").string();
  testsupport::WriteFile(outside, "keep");
  const std::string planted = Dir() + "tmp_subcard_" + std::to_string(slot) + ".log";
  fs::create_symlink(outside, planted);
  EXPECT_EQ(device().BUSL_GetSlotLogData(card, 1500), ACK_OK);
  EXPECT_EQ(ReadFile(outside), "keep");
  EXPECT_FALSE(fs::is_symlink(LogFile(slot)));
  EXPECT_EQ(ReadFile(LogFile(slot)), log);
  EXPECT_TRUE(fs::is_symlink(planted));
}

// Without the log directory nothing is read: it is the device's, not made here.
TEST_F(CardLog, NoDirectoryNoRead) {
  Start({{INPUT_SLOT_FIRST, kInput, Log(10)}});
  const slot_info_t card = Online(INPUT_SLOT_FIRST, kInput);
  fs::remove_all(Dir());
  EXPECT_EQ(device().BUSL_GetSlotLogData(card, 10), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(log_.Count("FAULT: POINT: MIO_FILE is NULL"), 1);
  EXPECT_TRUE(CardRequests().empty());
  EXPECT_FALSE(fs::exists(Dir()));
}

// The TFTP server passes the two characters after "subcard_"; the slot is their leading
// digits, and only an online card with a log is read.
TEST_F(CardLog, HookArguments) {
  constexpr int kOffline = INPUT_SLOT_FIRST + 2, kEmpty = INPUT_SLOT_FIRST + 3;
  const std::string twelve = Log(1500), one = Log(30);
  const std::string offline = std::to_string(kOffline), empty = std::to_string(kEmpty);
  struct Case {
    std::vector<const char *> argv;
    int read;  // the slot whose log is read, or -1
  };
  const Case cases[] = {
      {{"cardlog", "12"}, 12},          {{"cardlog", "1."}, 1},
      {{"cardlog", "-1"}, -1},          {{"cardlog", "17"}, -1},
      {{"cardlog", "x"}, -1},           {{"cardlog"}, -1},
      {{"cardlog", "12", "1."}, -1},    {{"cardlog", offline.c_str()}, -1},
      {{"cardlog", empty.c_str()}, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.argv.size() > 1 ? c.argv[1] : "(one argument)");
    Start({{12, kOutput, twelve}, {1, kInput, one}, {kOffline, kInput, one}, {kEmpty, kInput, ""}});
    Online(12, kOutput);
    Online(1, kInput);
    Online(kEmpty, kInput);
    std::vector<char *> argv;
    for (const char *a : c.argv) argv.push_back(const_cast<char *>(a));
    cardlog(std::uint8_t(argv.size()), argv.data());
    if (c.read < 0) {
      EXPECT_TRUE(Files().empty());
      for (int slot : {12, 1, kOffline}) EXPECT_TRUE(DataReads(slot).empty()) << slot;
    } else {
      EXPECT_EQ(Files(), std::set<std::string>{"subcard_" + std::to_string(c.read) + ".log"});
      EXPECT_EQ(ReadFile(LogFile(c.read)), c.read == 12 ? twelve : one);
      fs::remove(LogFile(c.read));
    }
  }
}

// The hook serves the card's log as it is now: an older file under the slot's name is
// replaced, and the read starts at the log's beginning wherever an earlier read left the
// card's window.
TEST_F(CardLog, HookReadsTheCardsCurrentLog) {
  const std::string log = Log(3000);
  const int slot = INPUT_SLOT_FIRST;
  Start({{slot, kInput, log}});
  const slot_info_t card = Online(std::uint8_t(slot), kInput);
  ASSERT_EQ(device().BUSL_ReadSlotLogWindow(card, 1000, 2000), ACK_OK);
  ASSERT_TRUE(ReadFile(LogFile(slot)) == log.substr(1000));
  std::string arg = std::to_string(slot);
  char *argv[] = {const_cast<char *>("cardlog"), arg.data()};
  cardlog(2, argv);
  EXPECT_TRUE(ReadFile(LogFile(slot)) == log);
  testsupport::WriteFile(LogFile(slot), "written by a client");
  cardlog(2, argv);
  EXPECT_TRUE(ReadFile(LogFile(slot)) == log);
}

// A cancelled log export is the export's to see: a TFTP pull meanwhile reads the whole log
// and leaves the request for the export's own read.
TEST_F(CardLog, TheHookLeavesTheExportsCancel) {
  const std::string log = Log(3000);
  const int slot = INPUT_SLOT_FIRST;
  Start({{slot, kInput, log}});
  Online(std::uint8_t(slot), kInput);
  device().LogExport.cancel = 1;
  std::string arg = std::to_string(slot);
  char *argv[] = {const_cast<char *>("cardlog"), arg.data()};
  cardlog(2, argv);
  EXPECT_TRUE(ReadFile(LogFile(slot)) == log);
  EXPECT_EQ(device().LogExport.cancel.load(), 1);
}

// Two readers of one card's log, the hook and a windowed read as the export makes it,
// never interleave on the card's window: whichever stores the slot's file stores the
// card's bytes.
TEST_F(CardLog, OneReaderOfASlotAtATime) {
  const std::string log = Log(48 * 1024);
  const int slot = INPUT_SLOT_FIRST;
  Start({{slot, kInput, log}});
  const slot_info_t card = Online(std::uint8_t(slot), kInput);
  std::string arg = std::to_string(slot);
  char *argv[] = {const_cast<char *>("cardlog"), arg.data()};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    fs::remove(LogFile(slot));
    std::thread hook([&] { cardlog(2, argv); });
    const en_err_code rc = device().BUSL_ReadSlotLogWindow(card, 0, std::uint32_t(log.size()));
    hook.join();
    EXPECT_EQ(rc, ACK_OK);
    EXPECT_TRUE(ReadFile(LogFile(slot)) == log);
  }
}

}  // namespace
