// Input frame capture against the in-process chassis: a frame read into its file in both
// families, the captures that fail before any card write, a stop during the transfer, a
// staging buffer that cannot be had, and a card error raised during a capture.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "BUSL_DeviceAuxErr.h"
#include "BUSL_FileManage.h"
#include "CaptureListeners.h"
#include "InterfaceOnChassis.h"
#include "MIO_AuxFPGA.h"
#include "MIO_Fd.h"
#include "TestSupport.h"

namespace {

constexpr std::uint8_t kDf = INPUT_SLOT_FIRST, kQ = INPUT_SLOT_FIRST + 1, kOut = OUTPUT_SLOT_FIRST;
constexpr long kData = 0x7000200;
std::uint32_t Id(std::uint8_t slot, std::uint8_t connector) {
  return static_cast<std::uint32_t>(slot) << 16 | static_cast<std::uint32_t>(connector) << 8;
}
const std::vector<std::uint8_t> kArm = {0x00, 0x01, 0, 0, 0, 0,    0x10, 0x05, 0, 0,
                                        0,    0,    0, 0, 0, 0x05, 0,    0,    0, 0};
const std::vector<std::uint8_t> kStart = {0x01, 0, 0, 0x01, 0, 0, 0x10, 0x05, 0, 0,
                                          0,    0, 0, 0,    0, 0, 0x03, 0,    0, 0};

// Every card error noted and every timing read the recovery made.
std::atomic<int> g_timing_reads{0};
en_err_code CountRead(BUSL_InterfaceManage &, std::uint8_t, std::uint8_t, InfaceTimingChange *) {
  ++g_timing_reads;
  return ACK_OK;
}
en_err_code NoRecalc(BUSL_ScreenListManage &, std::uint8_t, std::uint32_t) { return ACK_OK; }
int NoRescan(BUSL_ScreenListManage &) { return 0; }
en_err_code NoGenlock(BUSL_DeviceManage &) { return ACK_OK; }

class CaptureInput : public testsupport::InterfaceOnChassis {
 protected:
  void SetUp() override {
    InterfaceOnChassis::SetUp();
    saved_capture_ = g_capture_timing;
    saved_calls_ = g_auxerr_calls;
    g_capture_timing.arm_wait_ms = 0;
    g_capture_timing.stop_poll_ms = 1;
    g_capture_timing.stop_polls = 2000;
    Place({{kDf, 0x7706}, {kQ, 0x7708, true}, {kOut, 0x7746}});
    // Thousands of blocks: the link answers without the chassis's reply latency.
    chassis_->runner().chassis().Edit([](vchassis::ChassisModel &m) { m.latencyUs = 0; });
    root_->IsRunning = 1;
  }
  void TearDown() override {
    testsupport::DrainInputCaptures(im(), *device().BackBoardData, Id(INPUT_SLOT_LAST, 3));
    g_capture_timing = saved_capture_;
    g_auxerr_calls = saved_calls_;
    InterfaceOnChassis::TearDown();
  }
  // What arrives on the connector, as the program's timing read takes it.
  void Arrives(std::uint8_t slot, std::uint8_t k, int width, int height) {
    ASSERT_TRUE(chassis_->Signal(slot, {.connector = k,
                                        .width = static_cast<std::uint16_t>(width),
                                        .height = static_cast<std::uint16_t>(height),
                                        .refresh = 6000}));
    InterfaceTimingChangeInfo change{};
    ASSERT_EQ(im().Func_GetInterfaceActualTiming(slot, k, 0, &change), ACK_OK);
  }
  // The file store's side of a request: enabled, running, a path.
  void Ask(std::uint32_t id, std::uint8_t enable = 1, const std::string &path = "./capture.src") {
    ASSERT_EQ(im().BUSL_SetInterfaceCaptureEnable(id, enable), ACK_OK);
    ASSERT_EQ(im().BUSL_SetInterfaceCaptureStatus(id, STATUS_CAPTURE_ING, 0), ACK_OK);
    ASSERT_EQ(im().BUSL_SetInterfaceCapturePath(id, path.c_str()), ACK_OK);
  }
  inputCapture_info_t Info(std::uint32_t id) {
    inputCapture_info_t info{};
    EXPECT_EQ(im().BUSL_GetInterfaceCaptureInfo(id, &info), ACK_OK);
    return info;
  }
  static void Handle(std::uint32_t id) { BUSL_InterfaceManage::CaptureInput_Handle(&id); }
  // The card's frozen frame, byte by byte as the chassis streams it.
  std::string ChassisFrame(std::uint8_t slot) {
    return chassis_->runner().chassis().Edit([&](vchassis::ChassisModel &m) {
      const vchassis::Card &card = m.cards.at(slot);
      std::string out(card.frame() ? card.frame()->size() : 0, '\0');
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(card.FrameByte(i));
      return out;
    });
  }
  std::vector<testsupport::InProcessChassis::Request> Reads(std::uint8_t slot,
                                                            std::size_t from = 1) {
    SyncLink();
    std::vector<testsupport::InProcessChassis::Request> out;
    for (const testsupport::InProcessChassis::Request &r : chassis_->Requests("card"))
      if (r.slot == slot && r.addr == kData && r.code != vchassis::kDfWrite &&
          r.code != vchassis::kQWrite && r.line >= from)
        out.push_back(r);
    return out;
  }
  // Slows the slot's next `count` capture reads, so that a watcher sees the progress.
  void SlowReads(std::uint8_t slot, int count) {
    chassis_->Command(R"({"cmd":"fault","link":"eth","mode":"delay","ms":1,"count":)" +
                      std::to_string(count) + R"(,"slot":)" + std::to_string(slot) + R"(,"addr":)" +
                      std::to_string(kData) + "}");
  }

 private:
  BUSL_CaptureTiming saved_capture_;
  BUSL_AuxErrCalls saved_calls_{};
};

TEST_F(CaptureInput, AFrameIsReadInBlocksIntoItsFileInEitherFamily) {
  for (std::uint8_t slot : {kDf, kQ}) {
    SCOPED_TRACE(slot == kDf ? "DF" : "Q");
    const std::uint8_t k = slot == kDf ? 2 : 1;
    const std::uint32_t id = Id(slot, k);
    Arrives(slot, k, 1920, 1080);
    Ask(id);
    const std::size_t from = Mark();
    // Near the end the reads slow down, so that the watcher sees the last percents.
    std::vector<int> seen;
    std::atomic<bool> done{false};
    std::thread watcher([&] {
      bool slowed = false;
      while (!done.load()) {
        const int percent = Info(id).percent;
        if (seen.empty() || seen.back() != percent) seen.push_back(percent);
        if (!slowed && percent >= 97) SlowReads(slot, 300), slowed = true;
      }
    });
    Handle(id);
    done.store(true);
    watcher.join();

    const inputCapture_info_t info = Info(id);
    EXPECT_EQ(info.status, STATUS_CAPTURE_SUCCESS);
    EXPECT_EQ(info.percent, 100);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2], 99);
    EXPECT_EQ(seen.back(), 100);
    const std::string file = testsupport::ReadFile("./capture.src");
    EXPECT_EQ(file.size(), 8294400u);
    EXPECT_TRUE(file == ChassisFrame(slot)) << "the file is not the card's frame";
    const auto reads = Reads(slot, from);
    EXPECT_EQ(reads.size(), 8100u);
    int whole = 0;
    for (const auto &r : reads) whole += r.len == 1024 && r.capture == "frame";
    EXPECT_EQ(whole, 8100);
    // The arm and the start, each at the connector's register (a Q card's arm at its own).
    const auto writes = Trace(from);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], Fpga(slot, (slot == kQ ? 0xEF070100 : 0x7000100) + k, kArm));
    EXPECT_EQ(writes[1], Fpga(slot, 0x7000100 + k, kStart));
  }
  ExpectNoBadRequests();
  EXPECT_EQ(device().BackBoardData->readSubcardTemp_OFF.load(), 0);
}

TEST_F(CaptureInput, ACaptureThatCannotStartFailsWithoutACardWrite) {
  const std::uint32_t id = Id(kDf, 0), absent = Id(INPUT_SLOT_LAST, 0);
  const struct {
    const char *what;
    std::uint32_t id;
    bool off;  // nothing arrives, else width x height
    int width, height;
    std::uint8_t enable;
  } cases[] = {
      {"no signal", id, true, 0, 0, 1},
      {"no width", id, false, 0, 1080, 1},
      {"not enabled", id, false, 64, 64, 0},
      {"never made", absent, false, 64, 64, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.off) {
      ASSERT_TRUE(chassis_->NoSignal(kDf, 0));
      InterfaceTimingChangeInfo change{};
      ASSERT_EQ(im().Func_GetInterfaceActualTiming(kDf, 0, 0, &change), ACK_OK);
    } else {
      Arrives(kDf, 0, c.width, c.height);
    }
    Ask(c.id, c.enable);
    const std::size_t from = Mark();
    Handle(c.id);
    EXPECT_EQ(Info(c.id).status, STATUS_CAPTURE_FAIL);
    EXPECT_EQ(Info(c.id).percent, 0);
    EXPECT_TRUE(Trace(from).empty());
    EXPECT_TRUE(Reads(kDf, from).empty());
  }
}

TEST_F(CaptureInput, ClearingTheEnableStopsTheTransferBeforeTheNextBlock) {
  const std::uint32_t id = Id(kQ, 0);
  Arrives(kQ, 0, 256, 256);  // 256 blocks
  Ask(id);
  SlowReads(kQ, 1000);
  const std::size_t from = Mark();
  std::size_t cleared_at = 0;
  std::thread stopper([&] {
    while (Info(id).percent < 10) std::this_thread::yield();
    cleared_at = Mark();
    EXPECT_EQ(im().BUSL_SetInterfaceCaptureEnable(id, 0), ACK_OK);
  });
  Handle(id);
  stopper.join();
  EXPECT_EQ(Info(id).status, STATUS_CAPTURE_FAIL);
  EXPECT_EQ(Info(id).percent, 0);
  const std::size_t read = Reads(kQ, from).size();
  EXPECT_LE(Reads(kQ, cleared_at).size(), 1u) << "at most the block on its way";
  EXPECT_LT(read, 256u);
  // The file holds every block read, and nothing else.
  const std::string file = testsupport::ReadFile("./capture.src");
  EXPECT_EQ(file.size(), read * 1024);
  EXPECT_TRUE(file == ChassisFrame(kQ).substr(0, read * 1024));
}

// A card that goes away during the transfer fails the capture: the file holds the blocks
// read before, and no block of zeros passes for the rest of the frame.
TEST_F(CaptureInput, ACardThatGoesAwayDuringTheTransferFailsIt) {
  const MIO_AuxTiming saved_aux = g_aux_timing;
  g_aux_timing.reply_wait_ms = 50;
  const std::uint32_t id = Id(kQ, 2);
  Arrives(kQ, 2, 256, 256);  // 256 blocks
  const struct {
    const char *what;
    std::function<void()> leave;
  } cases[] = {
      {"it stops answering",
       [&] {
         chassis_->Command(R"({"cmd":"fault","link":"eth","mode":"mute","count":100000,"slot":)" +
                           std::to_string(kQ) + "}");
       }},
      {"it is taken out", [&] { SetOnline(kQ, false); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    SetOnline(kQ, true);
    chassis_->Command(R"({"cmd":"fault","link":"eth","mode":"none"})");
    Ask(id);
    SlowReads(kQ, 1000);
    std::thread leaver([&] {
      while (Info(id).percent < 10) std::this_thread::yield();
      c.leave();
    });
    Handle(id);
    leaver.join();
    EXPECT_EQ(Info(id).status, STATUS_CAPTURE_FAIL);
    EXPECT_EQ(Info(id).percent, 0);
    const std::string file = testsupport::ReadFile("./capture.src");
    EXPECT_GT(file.size(), 0u);
    EXPECT_LT(file.size(), 256u * 1024);
    EXPECT_TRUE(file == ChassisFrame(kQ).substr(0, file.size())) << "only what the card sent";
  }
  chassis_->Command(R"({"cmd":"fault","link":"eth","mode":"none"})");
  SetOnline(kQ, true);
  g_aux_timing = saved_aux;
}

void *NoMemory(std::size_t) { return nullptr; }

TEST_F(CaptureInput, AStagingBufferThatCannotBeHadEndsFailed) {
  const std::uint32_t id = Id(kDf, 1);
  Arrives(kDf, 1, 64, 64);
  Ask(id);
  g_capture_timing.alloc = NoMemory;
  const std::size_t from = Mark();
  testsupport::LogCapture log;
  Handle(id);
  EXPECT_EQ(Info(id).status, STATUS_CAPTURE_FAIL);
  EXPECT_EQ(Info(id).percent, 0);
  EXPECT_EQ(log.Count("FAULT: buff is NULL"), 1);
  EXPECT_EQ(Trace(from).size(), 2u) << "the arm and the start";
  EXPECT_TRUE(Reads(kDf, from).empty());
}

// Only an input card's connector has a live picture to freeze: an output's, whatever its
// timing shows, gets no input card's capture requests.
TEST_F(CaptureInput, AnOutputIsNoSourceOfACapture) {
  const std::uint32_t id = Id(kOut, 0);
  ASSERT_EQ(im().BUSL_SetInterfaceOutputiSignal(kOut, 0, 0, 1), ACK_OK);
  video_timing_t timing{};
  ASSERT_EQ(im().BUSL_GetInterfaceRealTiming(id, &timing), ACK_OK);
  ASSERT_GT(static_cast<int>(timing.HActive), 0);  // a packed field, taken as a value
  Ask(id);
  const std::size_t from = Mark();
  Handle(id);
  EXPECT_EQ(Info(id).status, STATUS_CAPTURE_FAIL);
  EXPECT_TRUE(Trace(from).empty());
  EXPECT_TRUE(Reads(kOut, from).empty());
}

// The capture writes only a file of its own at its path: what else is found there is left as
// it is and the capture fails before its first read.
TEST_F(CaptureInput, WhatIsNoFileOfItsOwnAtThePathIsLeftAndTheCaptureFails) {
  const std::uint32_t id = Id(kDf, 0);
  Arrives(kDf, 0, 64, 64);
  const std::string kept = "someone else's";
  const struct {
    const char *what;
    std::function<void()> make;  // puts it at ./at.src
  } cases[] = {
      {"a link to a file", [] { std::filesystem::create_symlink("victim", "at.src"); }},
      {"a link to nowhere", [] { std::filesystem::create_symlink("missing", "at.src"); }},
      {"a second name of a file", [] { std::filesystem::create_hard_link("victim", "at.src"); }},
      {"a pipe with a reader", [] { ASSERT_EQ(mkfifo("at.src", 0600), 0); }},
      {"a pipe without one", [] { ASSERT_EQ(mkfifo("at.src", 0600), 0); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("at.src");
    testsupport::WriteFile("victim", kept);
    c.make();
    // A reader that takes nothing: an open for writing would go through to the pipe.
    MIO_Fd reader(std::string_view(c.what) == "a pipe with a reader"
                      ? open("at.src", O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                      : -1);
    Ask(id, 1, "./at.src");
    const std::size_t from = Mark();
    Handle(id);
    EXPECT_EQ(Info(id).status, STATUS_CAPTURE_FAIL);
    EXPECT_TRUE(Reads(kDf, from).empty());
    EXPECT_TRUE(testsupport::ReadFile("victim") == kept) << "the file found there was changed";
    EXPECT_FALSE(std::filesystem::exists("missing"));
  }
}

// Storage that takes less than the frame: the capture fails, however late the refusal
// comes (the last bytes of a frame that is no whole number of blocks reach storage only as
// the file is closed).
TEST_F(CaptureInput, AFileThatStorageCutsShortEndsFailed) {
  const std::uint32_t id = Id(kDf, 1);
  Arrives(kDf, 1, 64, 63);  // 16128 bytes
  Ask(id);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 14000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Handle(id);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(Info(id).status, STATUS_CAPTURE_FAIL);
  EXPECT_EQ(Info(id).percent, 0);
}

// Set in the staging buffer's allocation, during the capture: a card error arrives and the
// temperature reads are paused.
std::atomic<bool> g_paused{false};
void *ErrorThenAlloc(std::size_t size) {
  OnAuxError(reinterpret_cast<void *>(static_cast<std::intptr_t>(kDf)));
  g_paused = BUSL_RootBackBoard()->readSubcardTemp_OFF.load() == 1;
  return MIO_Malloc(size);
}

TEST_F(CaptureInput, ACardErrorDuringARequestedCaptureIsHandledAfterIt) {
  g_file_timing.progress_ms = 1;
  root_->FileManage = BUSL_CreatefileManageStruct();
  root_->FileManage->Init("./data/file/");
  g_auxerr_calls = {CountRead, NoRecalc, NoRescan, NoGenlock};
  g_timing_reads = 0;
  const std::uint32_t id = Id(kDf, 3);
  Arrives(kDf, 3, 64, 32);
  g_capture_timing.alloc = ErrorThenAlloc;
  ASSERT_EQ(
      root_->FileManage->DAT_W_Json_CreatBKG(
          FILE_BKG, 4,
          testsupport::Json(R"({"source":{"type":2,"id":)" + std::to_string(id) + "}}").get()),
      ACK_OK);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Info(id).status != STATUS_CAPTURE_ING; }));
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return device().BackBoardData->readSubcardTemp_OFF.load() == 0; }));
  EXPECT_EQ(Info(id).status, STATUS_CAPTURE_SUCCESS);
  EXPECT_TRUE(g_paused.load());
  EXPECT_EQ(testsupport::ReadFile("./data/file/BKG/4/file.src"), ChassisFrame(kDf));
  // Noted during the capture, its connectors read once it ended.
  EXPECT_EQ(device().auxErr_pause.cardIdlist[kDf], 0);
  EXPECT_EQ(g_timing_reads.load(), 4);

  // Once the store has seen the capture end, a card error is handled at once.
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    const BUSL_TempFile *op =
        root_->FileManage->Func_TempFileSearchByTempType(EN_OPT_R_LOCK, T_CREAT_PIC);
    const bool ended = op != nullptr && op->status == TRANSMIT_SUCCESS;
    root_->FileManage->func_unlock_tempfile(__func__, __LINE__);
    return ended;
  }));
  OnAuxError(reinterpret_cast<void *>(static_cast<std::intptr_t>(kDf)));
  EXPECT_EQ(g_timing_reads.load(), 8);
  EXPECT_EQ(device().auxErr_pause.cardIdlist[kDf], 0);
  root_->FileManage.reset();
  g_file_timing = BUSL_FileTiming{};
}

// The capture's own end decides, not the store's copy of it: a card error that comes after
// the capture's replay but before the store's next pass is handled at once, not noted for
// a replay that will not come.
TEST_F(CaptureInput, ACardErrorAfterTheCaptureEndedIsHandledBeforeTheStoreSeesTheEnd) {
  g_file_timing.progress_ms = 600000;  // one pass at the start, none after the capture
  root_->FileManage = BUSL_CreatefileManageStruct();
  root_->FileManage->Init("./data/file/");
  g_auxerr_calls = {CountRead, NoRecalc, NoRescan, NoGenlock};
  g_timing_reads = 0;
  const std::uint32_t id = Id(kDf, 2);
  Arrives(kDf, 2, 64, 32);
  ASSERT_EQ(
      root_->FileManage->DAT_W_Json_CreatBKG(
          FILE_BKG, 5,
          testsupport::Json(R"({"source":{"type":2,"id":)" + std::to_string(id) + "}}").get()),
      ACK_OK);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Info(id).status != STATUS_CAPTURE_ING; }));
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return device().BackBoardData->readSubcardTemp_OFF.load() == 0; }));
  ASSERT_EQ(Info(id).status, STATUS_CAPTURE_SUCCESS);
  {
    const BUSL_TempFile *op =
        root_->FileManage->Func_TempFileSearchByTempType(EN_OPT_R_LOCK, T_CREAT_PIC);
    const bool copied_running = op != nullptr && op->status == TRANSMITTING;
    root_->FileManage->func_unlock_tempfile(__func__, __LINE__);
    ASSERT_TRUE(copied_running) << "the store has not copied the end yet";
  }
  OnAuxError(reinterpret_cast<void *>(static_cast<std::intptr_t>(kDf)));
  EXPECT_EQ(g_timing_reads.load(), 4);
  EXPECT_EQ(device().auxErr_pause.cardIdlist[kDf], 0);
  root_->FileManage.reset();
  g_file_timing = BUSL_FileTiming{};
}

}  // namespace
