// The log export against the in-process chassis with a recording command runner, in a
// temporary root: the steps and their periods for each kind of request, the card logs with
// their progress file, the result, the cancel in each step, the failures that end an
// export, the archive password, the progress formula, the file group's requests that start
// and stop an export, and one export with real tools that builds the archive.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BUSL_FileManage.h"
#include "BUSL_ProtocolManage.h"
#include "DAT_ProtocolHelper.h"
#include "DAT_ProtocolQuor4th.h"
#include "DeviceOnChassis.h"
#include "MIO_Archive.h"
#include "MIO_SDFile.h"
#include "ProtocolFrames.h"
#include "nq_sigslot.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FakeCommandRunner;
using testsupport::ReadFile;
using testsupport::WriteFile;
using Request = testsupport::InProcessChassis::Request;
using Step = std::pair<std::string, int>;  // a command and the period it ran in

constexpr std::uint16_t kInput = 0x7706;
constexpr std::uint16_t kOutput = 0x7746;
constexpr int kA = INPUT_SLOT_FIRST, kB = INPUT_SLOT_FIRST + 1, kC = OUTPUT_SLOT_FIRST;

std::string Log(std::size_t size) {
  std::string log(size, '\0');
  for (std::size_t i = 0; i < size; ++i) log[i] = char('a' + i % 23 + i / 1024 % 3);
  return log;
}

struct Part {
  std::uint8_t type, slot;
};
CreartLogInfo_t Ask(const std::vector<Part> &parts) {
  CreartLogInfo_t info{};
  info.Parts_Num = static_cast<std::uint8_t>(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    info.Parts_type[i] = parts[i].type;
    info.parts_slotId[i] = parts[i].slot;
  }
  return info;
}

// The contents the progress file had before each of its rewrites, and the rewrite that is
// to fail (0: none).
std::vector<std::string> g_rate_before;
int g_rate_writes = 0;
int g_rate_fail_at = 0;
bool RateHook(MIO_FileStage stage, const char *path) {
  if (stage != MIO_FileStage::Write || !std::string(path).ends_with("/Rate.json")) return false;
  g_rate_before.push_back(ReadFile(path));
  return ++g_rate_writes == g_rate_fail_at;
}

class LogExport : public testsupport::DeviceOnChassis {
 protected:
  void SetUp() override {
    DeviceOnChassis::SetUp();
    nq_sigslot_init();
    saved_timing_ = g_log_export_timing;
    g_log_export_timing = {20, 5, 1000};
    root_->ProtocolManage = BUSL_CreateProtocolManageStruct();
    root_->FileManage = BUSL_CreatefileManageStruct();
    root_->FileManage->Init("./data/file/");
    g_rate_before.clear();
    g_rate_writes = 0;
    g_rate_fail_at = 0;
    MIO_SetFileFaultHook(RateHook);
    runner_.on_command = [this](const std::string &line) {
      std::lock_guard lock(steps_lock_);
      steps_.push_back({line, device().LogExport.period.load()});
      busy_seen_.push_back(Status() == EN_DEVICE_LOGEXPORT &&
                           root_->ProtocolManage->isThreadBusy.load() == 1);
    };
  }
  void TearDown() override {
    MIO_SetFileFaultHook(nullptr);
    runner_.on_command = nullptr;
    root_->DeviceManage.reset();
    root_->FileManage.reset();
    root_->ProtocolManage.reset();
    g_log_export_timing = saved_timing_;
    DeviceOnChassis::TearDown();
  }
  // The chassis's replies without their delay, for long logs.
  void StartFast(const std::vector<Card> &cards) {
    Start(cards, [](vchassis::Scenario &s) { s.latencyUs = 0; });
  }

  int Status() { return device().generalData->GetInt("status", -1); }
  std::vector<Step> Steps() {
    std::lock_guard lock(steps_lock_);
    return steps_;
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (const Step &s : Steps()) out.push_back(s.first);
    return out;
  }
  bool Ran(const std::string &prefix) {
    for (const std::string &l : Lines())
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
  // Sets the counter the create-log request sets, and runs one export here.
  en_err_code Export(const std::vector<Part> &parts) {
    int cards = 0;
    for (const Part &p : parts) cards += p.type == 2 || p.type == 3;
    device().subcards_log_num = static_cast<std::uint8_t>(cards);
    device().subcards_logFinish_num = 0;
    device().subcards_logFinishFail_num = 0;
    Forget();
    return DAT_LogExport(Ask(parts));
  }
  // The commands so far are not the export's.
  void Forget() {
    std::lock_guard lock(steps_lock_);
    steps_.clear();
    busy_seen_.clear();
  }
  // Waits for the progress thread to close the export (period 23 and 100 %).
  bool Closed() {
    for (int i = 0; i < 2000; ++i) {
      if (device().LogExport.period.load() == LOGEXPORT_PERIOD_FINISH &&
          device().LogExport.percent.load() == 100.0f &&
          device().LogExport.result.load() >= LOGEXPORT_STS_FINISH_OK)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // The device is free again: not exporting, status 1, the protocol service not busy.
  void ExpectFree() {
    EXPECT_EQ(device().LogExport.isLogExporting.load(), LOGEXPORT_IS_IDLE);
    EXPECT_EQ(Status(), EN_DEVICE_NOMAL);
    EXPECT_EQ(root_->ProtocolManage->isThreadBusy.load(), 0);
  }
  std::vector<int> DataReads(int slot) const {
    std::vector<int> out;
    for (const Request &r : CardRequests(slot))
      if (r.addr == 0x1060) out.push_back(r.len);
    return out;
  }

  static std::string S() { return MIO_Paths().log_export_dir; }
  static std::string CardDir() { return MIO_Paths().subcard_log_dir; }
  static std::string CardFile(int slot) {
    return CardDir() + "subcard_" + std::to_string(slot) + ".log";
  }
  static std::vector<Step> Prepare() {
    return {{"rm -rf " + S() + "log.zip", 16},
            {"mkdir -p " + S() + "log/apipc " + S() + "log/gui " + S() + "log/subcard", 16},
            {"mkdir -p " + S() + "data/Middleware/ " + S() + "data/C17_Panel_GUI/ " + S() +
                 "data/Upgrade/",
             16},
            {"mkdir -p " + S() + "core/Middleware/ " + S() + "core/C17_Panel_GUI/ " + S() +
                 "core/webd/",
             16},
            {"echo 7507 > " + S() + "info", 16}};
  }
  static std::vector<Step> Publish() {
    const std::string web = MIO_Paths().web_dir;
    return {{"zip -q -r " + S() + "log.zip " + S(), 22},
            {"rm -rf " + S() + "core " + S() + "data " + S() + "info " + S() + "log", 22},
            {"mkdir -p  " + web, 22},
            {"mv " + S() + "log.zip " + web, 22}};
  }

  std::mutex steps_lock_;
  std::vector<Step> steps_;
  std::vector<bool> busy_seen_;

 private:
  BUSL_LogExportTiming saved_timing_;
};

std::vector<Step> Join(std::vector<std::vector<Step>> parts) {
  std::vector<Step> out;
  for (auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The control card alone: the card-log directory is left alone, the copies run in their
// periods from the install directory, and the archive is built in the staging tree by zip
// with the password in its environment only, then published.
TEST_F(LogExport, ControlCardAlone) {
  StartFast({});
  const MIO_DevicePaths &p = MIO_Paths();
  EXPECT_EQ(Export({{1, 0}}), ACK_OK);
  const std::string &in = p.install_dir;
  const std::vector<Step> copies = {
      {"cp -rf " + in + "/data " + S() + "data/Middleware/", 20},
      {"cp " + p.panel_dir + "*.json " + S() + "data/C17_Panel_GUI/", 20},
      {"cp " + p.upgrade_dir + "*.json " + S() + "data/Upgrade/", 20},
      {"cp " + in + "/core* " + S() + "core/Middleware/", 21},
      {"cp " + p.panel_dir + "core* " + S() + "core/C17_Panel_GUI/", 21},
      {"cp " + p.bin_dir + "core* " + S() + "core/webd/", 21},
      {"cp " + p.gui_log_dir + "C17_Panel_GUI.* " + S() + "log/gui/", 19},
      {"cp " + p.syslog + " " + S() + "log/", 19},
      {"cp " + p.kern_log + " " + S() + "log/", 19},
      {"cp " + p.apipc_log_dir + "Quelmar.* " + S() + "log/apipc/", 19}};
  EXPECT_EQ(Steps(), Join({Prepare(), copies, Publish()}));
  EXPECT_EQ(busy_seen_, std::vector<bool>(Steps().size(), true));
  EXPECT_FALSE(fs::exists(CardDir()));
  EXPECT_EQ(device().LogExport.result.load(), LOGEXPORT_STS_FINISH_OK);
  EXPECT_EQ(device().LogExport.period.load(), LOGEXPORT_PERIOD_FINISH);
  EXPECT_EQ(device().LogExport.percent.load(), 100.0f);
  ExpectFree();

  // Copies, moves and zip each lead a group of their own; only zip has the password.
  const std::string password = MIO_ArchivePassword();
  ASSERT_FALSE(password.empty());
  bool zip_seen = false;
  for (const FakeCommandRunner::Child &c : runner_.children) {
    EXPECT_TRUE(c.own_group) << c.line;
    if (c.line.rfind("zip ", 0) == 0) {
      zip_seen = true;
      EXPECT_EQ(c.env, std::vector<std::string>{"ZIPOPT=-P " + password});
      EXPECT_EQ(c.cwd, S());
    } else {
      EXPECT_TRUE(c.env.empty()) << c.line;
    }
  }
  EXPECT_TRUE(zip_seen);
  for (const auto &argv : runner_.argvs)
    for (const std::string &a : argv) EXPECT_EQ(a.find(password), std::string::npos) << a;
  for (const std::string &line : log_.Lines())
    EXPECT_EQ(line.find(password), std::string::npos) << line;
  EXPECT_EQ(log_.Count("cp " + p.syslog + " " + S() + "log/ OK"), 1);
}

// Card logs alone, with a control-card part of another slot that asks for nothing: each
// online card's log is read into its file and moved to the staging tree, and the progress
// file is rewritten after each card.
TEST_F(LogExport, CardLogsAlone) {
  const std::string a = Log(2500), c = Log(3000);
  StartFast({{kA, kInput, a}, {kC, kOutput, c}});
  Online(kA, kInput);
  Online(kC, kOutput);
  fs::create_directories(CardDir());
  WriteFile(CardDir() + "old.txt", "stale");
  EXPECT_EQ(Export({{1, 3}, {2, kA}, {3, kC}}), ACK_OK);
  const std::vector<Step> move = {{"mv " + CardDir() + "subcard* " + S() + "log/subcard/", 18}};
  EXPECT_EQ(Steps(), Join({Prepare(), move, Publish()}));
  EXPECT_TRUE(ReadFile(CardFile(kA)) == a);
  EXPECT_TRUE(ReadFile(CardFile(kC)) == c);
  EXPECT_FALSE(fs::exists(CardDir() + "old.txt"));
  EXPECT_EQ(ReadFile(CardDir() + "selfTest.json"), "{}");
  EXPECT_EQ(g_rate_before,
            (std::vector<std::string>{"<missing>", R"({"total":2,"finish":0,"percent":0})",
                                      R"({"total":2,"finish":1,"percent":0})"}));
  EXPECT_EQ(ReadFile(CardDir() + "Rate.json"), R"({"total":2,"finish":2,"percent":0})");
  EXPECT_EQ(device().LogExport.result.load(), LOGEXPORT_STS_FINISH_OK);
  ExpectFree();
}

// A 40 MiB log is read from 8 MiB on, its last 32 MiB in 1024-byte blocks.
TEST_F(LogExport, OnlyALogsLast32MiBAreRead) {
  const std::string log = Log(40u << 20);
  StartFast({{kA, kInput, log}});
  Online(kA, kInput);
  EXPECT_EQ(Export({{2, kA}}), ACK_OK);
  std::vector<std::uint32_t> offsets;
  for (const Request &r : CardRequests(kA))
    if (r.addr == 0x1054 && r.data.size() == 4)
      offsets.push_back(std::uint32_t(r.data[0] | r.data[1] << 8 | r.data[2] << 16) |
                        std::uint32_t(r.data[3]) << 24);
  EXPECT_EQ(offsets, std::vector<std::uint32_t>{8u << 20});
  const std::vector<int> reads = DataReads(kA);
  EXPECT_EQ(reads.size(), 32768u);
  EXPECT_EQ(fs::file_size(CardFile(kA)), 32u << 20);
  EXPECT_TRUE(ReadFile(CardFile(kA)) == log.substr(8u << 20));
}

// An online card with an empty log counts as failed and is not read; an offline card
// counts neither way. A failure makes the result an error even when a later card is read
// well, and the archive is still published.
TEST_F(LogExport, EmptyAndOfflineCards) {
  const std::string c = Log(1500);
  StartFast({{kA, kInput, ""}, {kB, kInput, Log(100)}, {kC, kOutput, c}});
  Online(kA, kInput);
  Online(kC, kOutput);
  EXPECT_EQ(Export({{2, kA}, {2, kB}, {3, kC}}), ACK_OK);
  EXPECT_TRUE(DataReads(kA).empty());
  EXPECT_TRUE(CardRequests(kB).empty());
  EXPECT_EQ(device().subcards_logFinish_num, 1);
  EXPECT_EQ(device().subcards_logFinishFail_num, 1);
  EXPECT_EQ(ReadFile(CardDir() + "Rate.json"), R"({"total":3,"finish":1,"percent":0})");
  EXPECT_FALSE(fs::exists(CardFile(kA)));
  EXPECT_TRUE(Ran("mv " + S() + "log.zip "));
  EXPECT_EQ(log_.Count("SBUCARD_LOG: slotId=" + std::to_string(kB) + " is not online, continue..."),
            1);
  EXPECT_EQ(device().LogExport.result.load(), LOGEXPORT_STS_FINISH_WITH_ERR);
  EXPECT_EQ(device().LogExport.period.load(), LOGEXPORT_PERIOD_FINISH);
  ExpectFree();
}

// A zip that fails: the export answers 20 with result 3, the staging tree stays, the move
// into the web folder is still made.
TEST_F(LogExport, ZipFailing) {
  StartFast({});
  runner_.On("zip ", {256, ""});
  EXPECT_EQ(Export({{1, 0}}), ACK_MANAGE_MIO_ERROR);
  EXPECT_FALSE(Ran("rm -rf " + S() + "core "));
  EXPECT_TRUE(Ran("mv " + S() + "log.zip "));
  EXPECT_EQ(log_.Count("ifexited:1, subprocess exited, exit code: 1"), 1);
  EXPECT_EQ(device().LogExport.result.load(), LOGEXPORT_STS_FINISH_WITH_ERR);
  EXPECT_EQ(device().LogExport.period.load(), LOGEXPORT_PERIOD_FINISH);
  ExpectFree();
}

// A progress file that cannot be made, or rewritten after a card, ends the export with 18,
// result 3 and the device free; the listener then runs the next export to its end.
TEST_F(LogExport, ProgressFileFailing) {
  for (int fail_at : {1, 2}) {
    SCOPED_TRACE(fail_at);
    StartFast({{kA, kInput, Log(2000)}});
    Online(kA, kInput);
    g_rate_writes = 0;
    g_rate_fail_at = fail_at;
    EXPECT_EQ(Export({{2, kA}, {1, 0}}), ACK_MANAGE_PARAM_INVALID);
    EXPECT_EQ(log_.Count("FAULT: MIO_FILE is NULL"), fail_at);
    EXPECT_EQ(DataReads(kA).empty(), fail_at == 1);
    EXPECT_FALSE(Ran("cp ") || Ran("zip "));
    EXPECT_EQ(device().LogExport.result.load(), LOGEXPORT_STS_FINISH_WITH_ERR);
    ExpectFree();
    EXPECT_TRUE(Closed());

    g_rate_fail_at = 0;
    fs::remove_all(CardDir());
    device().subcards_log_num = 1;
    device().subcards_logFinish_num = 0;
    device().CreartLogInfo = Ask({{2, kA}});
    device().LogExport.result = LOGEXPORT_STS_NO;
    nq_sigslot_emit(NQ_SIGNAL_LOG_EXPORT, &device().CreartLogInfo, nullptr);
    EXPECT_TRUE(Closed());
    EXPECT_EQ(device().LogExport.result.load(), LOGEXPORT_STS_FINISH_OK);
    EXPECT_EQ(ReadFile(CardDir() + "Rate.json"), R"({"total":1,"finish":1,"percent":0})");
    ExpectFree();
  }
}

// A cancel while a card's log is read stops the read at the next block; the export
// acknowledges it and publishes nothing, the cancel answers 0 and sets the result, and the
// progress thread closes the export.
TEST_F(LogExport, CancelDuringACardRead) {
  const std::string log = Log(4u << 20);
  Start({{kA, kInput, log}});
  Online(kA, kInput);
  en_err_code rc = ACK_MANAGE_RAM_ERROR;
  std::thread exporter([&] { rc = Export({{2, kA}, {1, 0}}); });
  while (DataReads(kA).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(BUSL_DeviceManage::Func_LogExportCancel(), ACK_OK);
  exporter.join();
  EXPECT_EQ(rc, ACK_OK);
  EXPECT_LT(DataReads(kA).size(), 4096u);
  EXPECT_FALSE(fs::exists(CardFile(kA)));
  EXPECT_FALSE(Ran("mv ") || Ran("cp ") || Ran("zip "));
  EXPECT_EQ(log_.Count("LogExport is canceled, quit DAT_LogExport"), 1);
  EXPECT_EQ(log_.Count("LogExport: cancle success."), 1);
  EXPECT_TRUE(Closed());
  EXPECT_EQ(device().LogExport.result.load(), LOGEXPORT_STS_FINISH_OK);
  EXPECT_EQ(device().LogExport.cancel.load(), 0);
  ExpectFree();
}

// A cancel while a copy, zip or the clean-up after zip runs ends that child's group only;
// the export skips what follows, publishes nothing and acknowledges, so the cancel
// answers 0.
TEST_F(LogExport, CancelDuringACopyAndAZip) {
  const MIO_DevicePaths &p = MIO_Paths();
  struct Case {
    std::string held;  // the command that runs until it is ended
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"cp " + p.upgrade_dir, {"cp " + p.install_dir + "/core", "zip ", "mv "}},
      {"zip ", {"rm -rf " + S() + "core ", "mv "}},
      {"rm -rf " + S() + "core ", {"mv "}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.held);
    StartFast({});
    runner_.On(c.held, {0, "", true});
    en_err_code rc = ACK_MANAGE_RAM_ERROR;
    std::thread exporter([&] { rc = Export({{1, 0}}); });
    ASSERT_TRUE(runner_.WaitForHeld(10000));
    EXPECT_EQ(BUSL_DeviceManage::Func_LogExportCancel(), ACK_OK);
    exporter.join();
    EXPECT_EQ(rc, ACK_OK);
    for (const std::string &a : c.absent) EXPECT_FALSE(Ran(a)) << a;
    EXPECT_TRUE(Closed());
    EXPECT_EQ(device().LogExport.result.load(), LOGEXPORT_STS_FINISH_OK);
    ExpectFree();
    runner_.On(c.held, {0, ""});
  }
}

// A cancel without an export waits out its polls and answers 20; the next export starts
// with the cancel cleared and runs every step to its end.
TEST_F(LogExport, CancelWithoutAnExport) {
  StartFast({});
  g_log_export_timing.cancel_polls = 3;
  EXPECT_EQ(BUSL_DeviceManage::Func_LogExportCancel(), ACK_MANAGE_MIO_ERROR);
  EXPECT_EQ(log_.Count("LogExport: cancle timeout."), 1);
  EXPECT_EQ(Export({{1, 0}}), ACK_OK);
  EXPECT_TRUE(Ran("mv " + S() + "log.zip "));
  EXPECT_EQ(device().LogExport.result.load(), LOGEXPORT_STS_FINISH_OK);
  EXPECT_EQ(device().LogExport.cancel.load(), 0);
  EXPECT_EQ(log_.Count(" Error"), 0);
}

// A cancel that comes after the create-log request but before its export starts stops
// that export before it copies or publishes anything, and the cancel is acknowledged.
TEST_F(LogExport, ACancelBeforeTheExportStartsStopsIt) {
  StartFast({});
  device().LogExport.cancel = 1;
  EXPECT_EQ(Export({{1, 0}}), ACK_OK);
  EXPECT_FALSE(Ran("mv ") || Ran("cp ") || Ran("zip "));
  EXPECT_EQ(log_.Count("LogExport is canceled, quit DAT_LogExport"), 1);
  EXPECT_EQ(device().LogExport.cancel.load(), 0);
  ExpectFree();
}

// One second of progress in each step: the step's ceiling, the card bands of 80 / T from
// 5 with a creep of 1 / T, a jump to the next band's floor, no change without cards or
// after a failed zip.
TEST(LogExportRate, OneSecondInEachStep) {
  struct Case {
    int period;
    float percent;
    int total, finished;
    float want;
  };
  const Case cases[] = {
      {16, 0, 0, 0, 1},           {16, 4.5f, 0, 0, 5},   {16, 5, 0, 0, 5},
      {17, 0, 3, 0, 5 + 1.f / 3}, {17, 30.9f, 3, 0, 31}, {18, 6, 3, 1, 31 + 1.f / 3},
      {18, 84.9f, 3, 2, 85},      {18, 40, 4, 4, 85},    {17, 12, 0, 0, 12},
      {20, 85, 3, 3, 86},         {20, 88, 3, 3, 88},    {21, 91.5f, 0, 0, 92},
      {19, 94, 0, 0, 95},         {19, 95, 0, 0, 95},    {22, 98.5f, 0, 0, 99},
      {246, 50, 0, 0, 50},        {23, 100, 0, 0, 100},
  };
  for (const Case &c : cases)
    EXPECT_FLOAT_EQ(LogExportRateStep(c.period, c.percent, c.total, c.finished), c.want)
        << c.period << " " << c.percent << " " << c.total << " " << c.finished;
}

// The file group: the create-log write starts an export on the listener thread and opens
// the log's running operation; it is refused while an export runs and above 16 parts;
// deleting the log file while the export's zip runs cancels the export.
TEST_F(LogExport, FileGroupStartsAndStopsAnExport) {
  StartFast({{kA, kInput, Log(1200)}});
  Online(kA, kInput);
  auto write = [](std::uint8_t sel, const std::string &payload) {
    const auto frame = testsupport::AppFrame(1, 2, 0xFA, sel, payload);
    std::vector<std::uint8_t> buf(TCP_WORK_BUFFER_SIZE);
    std::memcpy(buf.data(), frame.data(), frame.size());
    DAT_ProtocolQuor r;
    r.Buf = buf.data();
    std::memcpy(&r.Head3th, frame.data(), 18);
    ExtractOrrinData2Buffer(r.Buf + 18, &r);
    return CommonClassProcess(&r);
  };
  auto create = [](int parts) {
    std::string list;
    for (int i = 0; i < parts; ++i)
      list += std::string(i ? "," : "") + R"({"type":2,"slotId":)" + std::to_string(kA) + "}";
    return R"([{"fileId":255,"fileType":14,"general":{"name":"log"},"parts":[)" + list +
           R"(]},{"fileId":255,"fileType":14,"general":{},"parts":[{"type":1,"slotId":0}]}])";
  };
  BUSL_FileManage &files = *root_->FileManage;

  device().subcards_log_num = 7;
  EXPECT_EQ(write(0x09, create(16)), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(device().subcards_log_num, 7);
  EXPECT_EQ(files.Func_TempFileSearchByTempType(EN_OPT_SELF_LOCK, T_CREAT_LOG), nullptr);
  EXPECT_EQ(write(0x09, "not json"), ACK_PROTOCOL_JSON_INCOMPLETE);

  runner_.On("zip ", {0, "", true});
  EXPECT_EQ(write(0x09, create(2)), ACK_OK);
  EXPECT_NE(files.Func_TempFileSearchByTempType(EN_OPT_SELF_LOCK, T_CREAT_LOG), nullptr);
  ASSERT_TRUE(runner_.WaitForHeld(10000));
  EXPECT_EQ(device().subcards_log_num, 2);
  EXPECT_EQ(device().log_export_info.n_log_num, 3);
  EXPECT_EQ(device().CreartLogInfo.Parts_Num, 3);
  EXPECT_EQ(device().CreartLogInfo.Parts_type[2], EN_LOG_MAINCONTROL);
  EXPECT_EQ(write(0x09, create(1)), ACK_DEVICE_BUSY);
  EXPECT_EQ(log_.Count("LogExport is busy."), 1);

  // Another kind, or the log file by its own id, cancels nothing.
  EXPECT_EQ(write(0x01, R"([{"fileType":13,"fileId":255},{"fileType":14,"fileId":3}])"), ACK_OK);
  EXPECT_EQ(device().LogExport.isLogExporting.load(), LOGEXPORT_IS_CREATE);
  EXPECT_EQ(write(0x01, R"([{"fileType":14,"fileId":255}])"), ACK_OK);
  EXPECT_EQ(log_.Count("USER:stop T_CREAT_LOG"), 1);
  EXPECT_EQ(files.Func_TempFileSearchByTempType(EN_OPT_SELF_LOCK, T_CREAT_LOG), nullptr);
  EXPECT_TRUE(Closed());
  EXPECT_EQ(device().LogExport.result.load(), LOGEXPORT_STS_FINISH_OK);
  EXPECT_FALSE(Ran("mv " + S() + "log.zip "));
  EXPECT_EQ(device().subcards_logFinish_num, 2);  // the second part found the first's file
  ExpectFree();
}

// With the real tools: the archive published in the web folder opens with the password
// only, holds the staged paths under their names, the card logs as the cards hold them
// and the copied sources, and the staging tree is gone.
TEST_F(LogExport, ArchiveWithRealTools) {
  const std::string log = Log(5000);
  StartFast({{kA, kInput, log}});
  Online(kA, kInput);
  const MIO_DevicePaths &p = MIO_Paths();
  WriteFile(p.install_dir + "/data/Device/general.json", "{\"name\":\"Hall\"}");
  WriteFile(p.panel_dir + "Panel.json", "{}");
  WriteFile(p.syslog, "system log\n");
  WriteFile(p.apipc_log_dir + "Quelmar.log", "program log\n");
  fs::create_directories(S());
  MIO_CommandRunner *fake = MIO_SetCommandRunner(&MIO_GetDefaultCommandRunner());
  const en_err_code rc = Export({{2, kA}, {1, 0}});
  MIO_SetCommandRunner(fake);
  ASSERT_EQ(rc, ACK_OK);
  const std::string zip = p.web_dir + "log.zip";
  ASSERT_TRUE(fs::exists(zip));
  EXPECT_TRUE(fs::is_empty(S()));
  const std::string inner = S().substr(1);  // the staged paths without their leading "/"
  const std::string out = dir_ / "out";
  auto unzip = [&](const std::string &password) {
    fs::remove_all(out);
    return MIO_GetDefaultCommandRunner().Exec({"unzip", "-q", "-P", password, zip, "-d", out},
                                              nullptr, 0);
  };
  EXPECT_FALSE(MIO_CommandSucceeded(unzip("wrong")));
  ASSERT_TRUE(MIO_CommandSucceeded(unzip(MIO_ArchivePassword())));
  const std::string got = out + "/" + inner;
  EXPECT_EQ(ReadFile(got + "info"), "7507\n");
  EXPECT_TRUE(ReadFile(got + "log/subcard/subcard_" + std::to_string(kA) + ".log") == log);
  EXPECT_EQ(ReadFile(got + "data/Middleware/data/Device/general.json"), "{\"name\":\"Hall\"}");
  EXPECT_EQ(ReadFile(got + "data/C17_Panel_GUI/Panel.json"), "{}");
  EXPECT_EQ(ReadFile(got + "log/syslog"), "system log\n");
  EXPECT_EQ(ReadFile(got + "log/apipc/Quelmar.log"), "program log\n");
  for (const char *d :
       {"log/gui", "data/Upgrade", "core/Middleware", "core/C17_Panel_GUI", "core/webd"})
    EXPECT_TRUE(fs::is_directory(got + d)) << d;
  EXPECT_FALSE(fs::exists(got + "log.zip"));
  EXPECT_EQ(device().LogExport.result.load(), LOGEXPORT_STS_FINISH_OK);
}

}  // namespace
