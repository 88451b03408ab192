// The root object's start-up: the order of the managers, the wait for the cards and its
// two forms, and the state it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include "BUSL_BoxManage.h"
#include "BUS_Start.h"
#include "MIO_Paths.h"
#include "MIO_Time.h"
#include "TestSupport.h"
#include "nq_sigslot.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FakeCommandRunner;
using testsupport::LogCapture;
using testsupport::TempDir;
using testsupport::WriteFile;

// A fresh root object for each test, over a temporary path root, a recorded command runner and a
// captured log. SetUp() creates and configures the root but leaves Init() to the test, so a test
// can still change the waits or write marker files first.
class Root : public ::testing::Test {
 protected:
  void SetUp() override {
    // The path root is set before the first use of MIO_Paths(), so that the files written from
    // here on land in the temporary directory.
    MIO_SetPathRoot(dir_.path() + "/root");
    WriteFile(MIO_Paths().fpga_cfg0, "0");
    nq_sigslot_init();
    BUSL_ProtocolListenOnLoopbackForTests(true);
    // The card link over a socket pair nobody answers: never the host's eth0.
    int pair[2];
    // The far end, pair[1], stays open, so a receive on pair[0] finds no data instead of an end of
    // file.
    socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair);
    // A first byte of 2 marks a locally administered unicast address, so it cannot equal a
    // manufacturer's address.
    const std::uint8_t mac[6] = {2, 0, 0, 0, 0, 1};
    MIO_SetAuxFPGAClassInstance(MIO_AuxFPGAClassCreateOnFd(pair[0], mac));
    root_ = BUSL_CreateBoxManageStruct();
    // 50 ms is also the lower bound that CardsThatNeverComeCostTheWaitAndLeaveTimeoutA measures,
    // so the two must change together.
    root_->wait_online_ms = 50;
    root_->write_disabled_pause_ms = 10;
    // The back board's serial port is a path under the test root that does not exist.
    saved_timing_ = g_backboard_timing;
    g_backboard_timing.state_retry_ms = 5;
    g_backboard_timing.reply_wait_ms = 5;
    g_backboard_timing.power_cycle_pause_ms = 5;
    gpBoxManage = root_;  // the managers' threads may still use it: never freed
  }
  void TearDown() override {
    // Its threads would otherwise outlive the test and read the restored device paths.
    if (root_->DeviceManage != nullptr) root_->DeviceManage->Dispose();
    // The timing is a global, so the next test in the process would inherit the short values. It
    // goes back only after Dispose().
    g_backboard_timing = saved_timing_;
    MIO_SetPathRoot("");
  }

  // Takes what follows "START: " in each captured line and keeps the order. The marker may stand
  // anywhere in the line and is 7 characters long, so a line ending in "START: presets" gives
  // "presets". Lines without it are skipped.
  std::vector<std::string> Steps() const {
    std::vector<std::string> steps;
    for (const auto &line : log_.Lines()) {
      const size_t at = line.find("START: ");
      if (at != std::string::npos) steps.push_back(line.substr(at + 7));
    }
    return steps;
  }

  TempDir dir_{true};
  FakeCommandRunner runner_;
  LogCapture log_;
  BUSL_BoxManage *root_ = nullptr;
  BUSL_BackBoardTiming saved_timing_;
};

TEST_F(Root, StartsTheManagersInTheirOrder) {
  ASSERT_TRUE(root_->Init());
  // The whole list is compared, so a missing, extra or swapped step fails. Card polling is paused
  // only after the wait for cards, because it is polling that ends that wait.
  const std::vector<std::string> expected = {"device",
                                             "back-board PHY",
                                             "interfaces",
                                             "presets",
                                             "device load",
                                             "clock chips",
                                             "crosspoint",
                                             "scalers",
                                             "wait for cards",
                                             "pause card polling",
                                             "input backup",
                                             "layer records",
                                             "file store",
                                             "auxiliary functions",
                                             "screens",
                                             "projects",
                                             "front panel",
                                             "upgrade",
                                             "protocol",
                                             "resume card polling",
                                             "global update",
                                             "images to back-board memory",
                                             "done"};
  EXPECT_EQ(Steps(), expected);
  EXPECT_EQ(root_->IsRunning, 1);
  EXPECT_EQ(root_->BoxManage_LoadFinshFlag, 1);
  EXPECT_EQ(root_->DeviceManage->checkEn, 1);
  EXPECT_EQ(root_->DeviceID, MASTER);
  EXPECT_NE(root_->LcdManage, nullptr);
  EXPECT_NE(root_->ddr_manage, nullptr);
  // The marks -1 and 0xFF differ from zero, so managers that were merely zeroed would fail here.
  for (int slot = 0; slot < SLOT_NUM; ++slot) {
    ASSERT_NE(root_->ScalerManage[slot], nullptr);
    EXPECT_EQ(root_->ScalerManage[slot]->CardIndex, slot);
    EXPECT_EQ(root_->ScalerManage[slot]->AuxDDRBlockScnID[5], -1);
    EXPECT_EQ(root_->ScalerManage[slot]->ScalerInfo[15].zoom_scaler[3].screen_id, 0xFF);
  }
  ASSERT_NE(root_->ProtocolManage->TCPServer, nullptr);
  EXPECT_EQ(root_->ProtocolManage->TCPServer->port, 5200);
  EXPECT_EQ(root_->ProtocolManage->TCPServerGUI->port, 8082);
  EXPECT_EQ(root_->CtrlCdcm6208->id, 0u);
  EXPECT_EQ(root_->BackCdcm6208->id, 1u);
}

TEST_F(Root, CardsThatNeverComeCostTheWaitAndLeaveTimeoutA) {
  // A monotonic clock is unaffected by changes to the system time. Only the lower bound is
  // checked, as a busy machine may take longer. Init() still has to return true.
  const std::uint64_t start = MIO_GetMonotonic_ms();
  ASSERT_TRUE(root_->Init());
  EXPECT_GE(MIO_GetMonotonic_ms() - start, 50u);
  EXPECT_EQ(log_.Count("WaitSubOnline timeout!"), 1);
  EXPECT_EQ(std::count(runner_.commands.begin(), runner_.commands.end(), "touch ./timeout.a"), 1);
}

TEST_F(Root, CardsOnlineEndTheWait) {
  root_->wait_online_ms = 60000;
  // Posted as card polling would, once the wait has begun.
  std::thread poster([this] {
    while (log_.Count("START: wait for cards") == 0) MIO_Sleep_ms(5);
    // A semaphore holds the post until it is taken, so the short gap between the log line and the
    // wait itself does no harm.
    sem_post(&root_->semSubCardOnlineFlag);
  });
  ASSERT_TRUE(root_->Init());
  poster.join();
  EXPECT_EQ(log_.Count("SUBCARD:WaitSubOnline OK"), 1);
  EXPECT_EQ(std::count(runner_.commands.begin(), runner_.commands.end(), "touch ./timeout.a"), 0);
}

TEST_F(Root, WithWritesDisabledItPausesInsteadAndEnablesThemAtTheEnd) {
  // The file's presence is what counts here: it is written empty, and Init() has to have removed
  // it by the time it returns.
  WriteFile(MIO_Paths().fpga_write_unenable, "");
  root_->wait_online_ms = 60000;  // would hang the test if it were used
  ASSERT_TRUE(root_->Init());
  // This text is common to the timeout message and the OK message, so a count of zero rules out
  // both.
  EXPECT_EQ(log_.Count("WaitSubOnline"), 0);
  EXPECT_FALSE(fs::exists(MIO_Paths().fpga_write_unenable));
}

TEST_F(Root, MainLoopStartsACardLogReadForEachTrigger) {
  ASSERT_TRUE(root_->Init());
  // The counter doubles as the number of reads expected so far. The second round shows that the
  // trigger works again and that one file starts one read.
  for (int i = 1; i <= 2; ++i) {
    WriteFile(MIO_Paths().subcard_log_trigger, "");
    BUS_MainLoopPass();
    EXPECT_FALSE(fs::exists(MIO_Paths().subcard_log_trigger));
    // The file must be gone as soon as the pass returns, but the log line may come later, so it is
    // polled for up to 200 times 5 ms, about one second.
    for (int wait = 0; wait < 200 && log_.Count("reading the card logs") < i; ++wait)
      MIO_Sleep_ms(5);
    EXPECT_EQ(log_.Count("reading the card logs"), i);
  }
}

TEST_F(Root, InputBackupCountdownTicksOncePerPass) {
  ASSERT_TRUE(root_->Init());
  EXPECT_EQ(BUSL_DeviceManage::func_inputbackup_timer_get(), 15u);
  for (int i = 0; i < 15; ++i) BUS_MainLoopPass();
  EXPECT_EQ(BUSL_DeviceManage::func_inputbackup_timer_get(), 0u);
  EXPECT_EQ(log_.Count("inputbackup: timer become 0"), 1);
  // A sixteenth pass at zero must not report the end of the countdown a second time.
  BUS_MainLoopPass();
  EXPECT_EQ(log_.Count("inputbackup: timer become 0"), 1);
}

}  // namespace
