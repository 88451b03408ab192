// The normal screens' genlock against the in-process chassis and the device manager: the
// tolerance and pixel-clock check, the all-screen pass, the order of a screen's set and
// free-run writes, the card-reported lock state, the release of a screen and of an output,
// and the outputs the genlock does not take.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BUSL_ScreenGenlock.h"
#include "BUSL_ScreenListManage.h"
#include "BUSL_ScreenManage.h"
#include "ScreenListOnChassis.h"
#include "ScreenOnChassis.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::CardWrite;
using testsupport::OutputId;

constexpr long kMaskAddr = 0x190003F0;
constexpr long kResetAddr = 0x1900000B;
constexpr long kDfGenlockAddr = 0x3000;
constexpr int kPorts = OUTPUT_SLOT_NUM * 4;

class ScreenGenlock : public testsupport::ScreenListOnChassis {
 protected:
  static constexpr std::uint8_t kA = OUTPUT_SLOT_FIRST;      // 0x7746, single-link
  static constexpr std::uint8_t kB = OUTPUT_SLOT_FIRST + 1;  // 0x7746
  static constexpr std::uint8_t kIn = INPUT_SLOT_FIRST;      // 0x7701

  void SetUp() override {
    ScreenListOnChassis::SetUp();
    g_genlock_last_freq = 0;
  }
  void TearDown() override {
    ExpectNoBadRequests();
    g_genlock_last_freq = 0;
    ScreenListOnChassis::TearDown();
  }

  // The output connector's preset totals and refresh.
  void Timing(std::uint8_t slot, std::uint8_t k, int htotal, int vtotal, int refresh) {
    BUSL_InterfaceHold hold(im(), slot, k);
    DAT_DataClass *t = hold.data().presetTimingData;
    ASSERT_TRUE(t->SetObjectInt("horizontal", "totalTime", htotal));
    ASSERT_TRUE(t->SetObjectInt("vertical", "totalTime", vtotal));
    ASSERT_TRUE(t->SetInt("refresh", refresh));
  }
  static Bytes Byte(int v) { return {static_cast<std::uint8_t>(v)}; }
  // A DF card's genlock block of channel `k`.
  static CardWrite DfSync(std::uint8_t slot, int k, int enable, int sync, int adjust = 1) {
    return Fpga(slot, kDfGenlockAddr,
                {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(enable),
                 static_cast<std::uint8_t>(sync), static_cast<std::uint8_t>(adjust)});
  }
  // Port p follows `code`.
  static std::vector<CardWrite> Port(int p, int code) {
    return {Board(0x23 + p, Byte(code)), Board(0x43 + p, Byte(p))};
  }
  static void Append(std::vector<CardWrite> &to, const std::vector<CardWrite> &more) {
    to.insert(to.end(), more.begin(), more.end());
  }
};

// ---------------------------------------------------------------------------------------
// The check

TEST_F(ScreenGenlock, TheCheckTakesTheRefreshWithinToleranceAndThePixelClockWithinCapacity) {
  Place({{kA, 0x7746}});
  BUSL_ScreenManage &s = Create(0, NorScreenType);
  Outputs(s, {OutputId(kA, 0)});
  const struct {
    const char *what;
    int htotal, vtotal, refresh;
    std::uint16_t freq;
    en_intreaface_capacity_mode capacity;
    en_err_code answer;
    en_genlock_fail fail;
  } cases[] = {
      {"the same rate", 2200, 1125, 6000, 6000, EN_INTERFACE_SL, ACK_OK, EN_NORMAL},
      {"59.94 Hz under 60: 1 in 1000", 2200, 1125, 5994, 6000, EN_INTERFACE_SL, ACK_OK, EN_NORMAL},
      {"50.30 Hz over 50: 6 in 1000", 2200, 1125, 5000, 5030, EN_INTERFACE_SL,
       ACK_MANAGE_DATA_MISMATCH, EN_FREQ_DIFF_ABNORMAL},
      {"50.29 Hz over 50: 5 in 1000", 2200, 1125, 5000, 5029, EN_INTERFACE_SL, ACK_OK, EN_NORMAL},
      {"no refresh stored", 2200, 1125, 0, 6000, EN_INTERFACE_SL, ACK_MANAGE_DATA_MISMATCH,
       EN_FREQ_DIFF_ABNORMAL},
      {"148,500,000 on single link", 2200, 1125, 6000, 6000, EN_INTERFACE_SL, ACK_OK, EN_NORMAL},
      {"594,000,000 on 4K", 4400, 2250, 6000, 6000, EN_INTERFACE_4K, ACK_OK, EN_NORMAL},
      {"594,000,000 on dual link", 4400, 2250, 6000, 6000, EN_INTERFACE_DL,
       ACK_MANAGE_PARAM_INVALID, EN_BANDWIDTH_ABNORMAL},
      {"24,999,999 on 4K", 4999, 5001, 100, 100, EN_INTERFACE_4K, ACK_MANAGE_PARAM_INVALID,
       EN_BANDWIDTH_ABNORMAL},
      {"25,000,000 is the floor", 5000, 5000, 100, 100, EN_INTERFACE_SL, ACK_OK, EN_NORMAL},
      {"165,000,000 is the single-link ceiling", 2750, 1000, 6000, 6000, EN_INTERFACE_SL, ACK_OK,
       EN_NORMAL},
      {"165,060,000 is past it", 2751, 1000, 6000, 6000, EN_INTERFACE_SL, ACK_MANAGE_PARAM_INVALID,
       EN_BANDWIDTH_ABNORMAL},
      {"59.94 Hz counts as 59", 2790, 1000, 5994, 5994, EN_INTERFACE_SL, ACK_OK, EN_NORMAL},
      {"59.95 Hz counts as 60", 2790, 1000, 5995, 5995, EN_INTERFACE_SL, ACK_MANAGE_PARAM_INVALID,
       EN_BANDWIDTH_ABNORMAL},
      {"totals whose clock wraps 32 bits into range", 65535, 1118, 6000, 6000, EN_INTERFACE_4K,
       ACK_MANAGE_PARAM_INVALID, EN_BANDWIDTH_ABNORMAL},
      {"no horizontal total", 0, 1125, 6000, 6000, EN_INTERFACE_SL, ACK_MANAGE_PARAM_INVALID,
       EN_BANDWIDTH_ABNORMAL},
      {"a capacity without a ceiling", 2200, 1125, 6000, 6000, EN_INTERFACE_CAPACITY_MODE_UNVAILD,
       ACK_MANAGE_PARAM_INVALID, EN_BANDWIDTH_ABNORMAL},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Timing(kA, 0, c.htotal, c.vtotal, c.refresh);
    Capacity(kA, 0, c.capacity);
    s.screen_genlock_info.genlock_fail = EN_NORMAL;
    genlockSignal_info_t signal{0, EN_GENLOCK_SIGNAL_SYNCING};
    const genlock_info_t external{EN_GENLOCK_GENLOCK, {}, 0};
    EXPECT_EQ(s.Func_check_screen_genlock(&signal, external, c.freq), c.answer);
    EXPECT_EQ(s.screen_genlock_info.genlock_fail, c.fail);
    const bool ok = c.answer == ACK_OK;
    EXPECT_EQ(signal.status, ok ? EN_GENLOCK_SIGNAL_SYNCING : EN_GENLOCK_SIGNAL_FAILED);
    EXPECT_EQ(s.screen_genlock_info.genlock_signal_info.status,
              ok ? EN_GENLOCK_SIGNAL_SYNCING : EN_GENLOCK_SIGNAL_FAILED);
    // A screen that cannot follow runs with genlock off.
    EXPECT_EQ(s.screen_genlock_info.genlock_info.type, ok ? EN_GENLOCK_GENLOCK : EN_GENLOCK_OFF);
  }
}

// ---------------------------------------------------------------------------------------
// Outputs the genlock does not take

TEST_F(ScreenGenlock, AnOutputOutsideTheOutputCardsIsSkippedAndLoggedByEveryGenlockLoop) {
  Place({{kA, 0x7746}, {kIn, 0x7701}, {AUX_SLOT, 0x7748}});
  BUSL_ScreenManage &s = Create(0, NorScreenType);
  Outputs(s, {OutputId(kA, 0), OutputId(AUX_SLOT, 1), OutputId(kIn, 2)});
  const std::string skipped = "is not on an output card: skipped";
  genlockSignal_info_t signal{0, EN_GENLOCK_SIGNAL_SYNCING};
  const genlock_info_t external{EN_GENLOCK_GENLOCK, {}, 0};
  const int p = GenlockPort(kA, 0);
  const struct {
    const char *what;
    std::function<void()> run;
    std::vector<CardWrite> kA_writes;  // the first output's, in order
    int skips;                         // once per loop over the outputs
  } cases[] = {
      {"check",
       [&] { EXPECT_EQ(s.Func_check_screen_genlock(&signal, external, 6000), ACK_OK); },
       {},
       2},
      {"set",
       [&] { EXPECT_EQ(s.Func_SetScreenGenlock(&signal, external, 6000), ACK_OK); },
       {Board(0x23 + p, Byte(0)), Board(0x43 + p, Byte(p)), DfSync(kA, 0, 1, 1),
        Board(0x02, Byte(1)), Fpga(kA, kMaskAddr, Byte(0x01)), Fpga(kA, kResetAddr, Byte(0x10))},
       4},
      {"free-run",
       [&] { EXPECT_EQ(Func_SetScreenFreeRun(&s, &signal, external, 6000, 1), ACK_OK); },
       {Board(0x23 + p, Byte(9 + p)), Board(0x43 + p, Byte(p)), Board(0x02, Byte(1)),
        Fpga(kA, kMaskAddr, Byte(0x01)), Fpga(kA, kResetAddr, Byte(0x10)), DfSync(kA, 0, 1, 0)},
       4},
      {"release",
       [&] { EXPECT_EQ(s.Func_CleanScreenGenlock(), ACK_OK); },
       {Fpga(kA, kMaskAddr, Byte(0)), DfSync(kA, 0, 0, 0)},
       2},
      {"release of the AUX output",
       [&] { EXPECT_EQ(Func_CleanOutputGenlock(&s, OutputId(AUX_SLOT, 1)), ACK_OK); },
       {},
       1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const int logged = log_.Count(skipped);
    const std::vector<CardWrite> trace = TraceOf(c.run);
    EXPECT_EQ(trace, c.kA_writes);
    EXPECT_EQ(log_.Count(skipped) - logged, c.skips);
  }
  // A screen whose first output the genlock does not take has no output to run free on.
  Outputs(s, {OutputId(AUX_SLOT, 1), OutputId(kA, 0)});
  EXPECT_EQ(TraceOf([&] { Func_SetScreenFreeRun(&s, &signal, external, 6000, 1); }),
            std::vector<CardWrite>{});
  EXPECT_EQ(data(AUX_SLOT, 1).needGenLock, 0);
}

// ---------------------------------------------------------------------------------------
// Threads

class ScreenGenlockThreads : public ScreenGenlock {};

// The passes walk the normal list while another thread creates and deletes screens: a
// deletion waits for the walk, a walk never reads a screen being freed.
TEST_F(ScreenGenlockThreads, PassesWalkTheNormalListWhileScreensAreCreatedAndDeleted) {
  constexpr int kRounds = 20;
  Place({{kA, 0x7746}});
  ASSERT_TRUE(chassis_->Command(R"({"cmd":"genlock","stable":1,"count":2083333})").find("error") ==
              std::string::npos);
  device().InquireExtGenlockSignal_Pass();
  ASSERT_TRUE(device().genlockData->SetInt("type", EN_GENLOCK_GENLOCK));
  Outputs(Create(0, NorScreenType), {OutputId(kA, 0)});
  std::thread lists_thread([&] {
    for (int n = 0; n < kRounds; ++n) {
      BUSL_ScreenManage *made = lists().Func_CreateScreen(1, NorScreenType);
      if (made == nullptr) continue;
      {
        // As a load fills a screen's outputs: under the list's write lock.
        MIO_LockGuard own(lists().rwlock_normal, lists().rwlock_normal_name, EN_LOCK_W);
        Outputs(*made, {OutputId(kA, 1)});
      }
      EXPECT_EQ(lists().Func_DeleteScreen(1, NorScreenType), ACK_OK);
    }
  });
  std::thread passes([&] {
    for (int n = 0; n < kRounds; ++n) {
      EXPECT_EQ(device().BUSL_SetSlotInterfaceGenlock(), ACK_OK);
      std::uint32_t freq = 6000;
      device().Func_Check3GSDIGenlockStatus(lists().p_Normal_ScreenHead, &freq, {});
    }
  });
  lists_thread.join();
  passes.join();
  EXPECT_EQ(Ids(lists().p_Normal_ScreenHead), std::vector<int>{0});
  genlockSignal_info_t stored{};
  device().BUSL_GetGenlockSignalInfoFromData(&stored);
  EXPECT_EQ(stored.status, EN_GENLOCK_SIGNAL_SYNCING);
}

}  // namespace
