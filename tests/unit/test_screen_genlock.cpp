// The normal screens' genlock against the in-process chassis and the device manager: the
// tolerance and pixel-clock check, the all-screen pass, the order of a screen's set and
// free-run writes, the card-reported lock state, the release of a screen and of an output,
// and the outputs the genlock does not take.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BUSL_ScreenGenlock.h"
#include "BUSL_ScreenListManage.h"
#include "BUSL_ScreenManage.h"
#include "FakeFpga.h"
#include "ScreenListOnChassis.h"
#include "ScreenOnChassis.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::CardWrite;
using testsupport::OutputId;

// These addresses are written out as literals, so a write that the code under test sends elsewhere
// shows up as a mismatch in the traces. The first five are used with Fpga() and belong to a slot's
// card; the last two are used with Board() and belong to the board itself.
constexpr long kMaskAddr = 0x190003F0;
constexpr long kResetAddr = 0x1900000B;
constexpr long kDfGenlockAddr = 0x3000;
constexpr long kRefSelectAddr = 0x190007FF;
constexpr long kRefSelectPairAddr = 0x19000010;
constexpr long kBackBoardUpdateA = 0x2FFFC;
constexpr long kBackBoardUpdateB = 0x2FFFD;

// Fixture for the genlock tests. Its helpers build the writes a pass should cause, and TraceOf()
// records the writes it did cause. The two lists are compared element by element, so the order
// inside each helper is part of the expectation. DfSync and QSync are the two card families' forms
// of the same channel setting; a slot placed with `true` takes the Q form.
class ScreenGenlock : public testsupport::ScreenListOnChassis {
 protected:
  static constexpr std::uint8_t kA = OUTPUT_SLOT_FIRST;      // 0x7746, single-link
  static constexpr std::uint8_t kB = OUTPUT_SLOT_FIRST + 1;  // 0x7746
  static constexpr std::uint8_t kIn = INPUT_SLOT_FIRST;      // 0x7701

  void SetUp() override {
    ScreenListOnChassis::SetUp();
    // The last reference frequency is a global that outlives a test. Whether a 12G-SDI screen is
    // set or has to wait a pass depends on it, so a value left by one test would change the writes
    // of the next. It is cleared on both sides for that reason.
    g_genlock_last_freq = 0;
  }
  void TearDown() override {
    ExpectNoBadRequests();
    g_genlock_last_freq = 0;
    ScreenListOnChassis::TearDown();
  }

  // The output connector's preset totals and refresh.
  void Timing(std::uint8_t slot, std::uint8_t k, int htotal, int vtotal, int refresh) {
    // The hold spans all three writes, so the totals and the refresh change together. A failed
    // ASSERT leaves only this helper, not the calling test, which then carries on with an
    // incomplete timing.
    BUSL_InterfaceHold hold(im(), slot, k);
    DAT_DataClass *t = hold.data().presetTimingData;
    ASSERT_TRUE(t->SetObjectInt("horizontal", "totalTime", htotal));
    ASSERT_TRUE(t->SetObjectInt("vertical", "totalTime", vtotal));
    ASSERT_TRUE(t->SetInt("refresh", refresh));
  }
  static Bytes Byte(int v) { return {static_cast<std::uint8_t>(v)}; }
  // A DF card's genlock block of channel `k`.
  static CardWrite DfSync(std::uint8_t slot, int k, int enable, int sync, int adjust = 1) {
    // Four bytes: channel, enable, sync type, adjust. Sync type 1 follows the reference and 0 runs
    // free. Adjust is 1 by default; the free-run test under a failed signal expects 0 instead.
    return Fpga(slot, kDfGenlockAddr,
                {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(enable),
                 static_cast<std::uint8_t>(sync), static_cast<std::uint8_t>(adjust)});
  }
  // Port p follows `code`.
  static std::vector<CardWrite> Port(int p, int code) {
    // A port takes two board writes, first the code it follows and then its own number. Port 5
    // following code 2 gives 2 at 0x28, then 5 at 0x48. The code is 0 for the external reference,
    // the slot number for an input card, and 9 plus a port number for free-run.
    return {Board(0x23 + p, Byte(code)), Board(0x43 + p, Byte(p))};
  }
  static void Append(std::vector<CardWrite> &to, const std::vector<CardWrite> &more) {
    to.insert(to.end(), more.begin(), more.end());
  }
  // A Q card's genlock block of channel `k`, with that connector's preset totals.
  CardWrite QSync(std::uint8_t slot, int k, int enable, int sync, int htotal = 2200,
                  int vtotal = 1125, int freq = 6000, int adjust = 1) {
    // The block is 14 bytes: three single bytes, a 32-bit zero, three 16-bit values and the adjust
    // byte. The default totals of 2200 and 1125 are what a set pass sends for an output whose
    // timing the test has left alone, so a test that calls Timing() on a Q output must pass its
    // own.
    Bytes b = {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(enable),
               static_cast<std::uint8_t>(sync)};
    testsupport::Put32(b, 0);
    testsupport::Put16(b, htotal);
    testsupport::Put16(b, vtotal);
    testsupport::Put16(b, freq);
    b.push_back(static_cast<std::uint8_t>(adjust));
    return CardBlock(slot, TLV_GENLOCK_SET, 0, b);
  }
  // The genlock blanking of an output, and the global update after a screen's.
  CardWrite Ftb(std::uint8_t slot, int connector, ftb_mode mode) {
    return CardBlock(slot, GEN_FTB, 0, {static_cast<std::uint8_t>(connector), mode});
  }
  static std::vector<CardWrite> Update() {
    // Sent once after all of a screen's blanking writes, not once per output: two outputs give two
    // Ftb writes and then this pair.
    return {Board(kBackBoardUpdateA, Byte(0xFF)), Board(kBackBoardUpdateB, Byte(0xFF))};
  }
  // The writes of a trace that `keep` takes, in order.
  template <class Keep>
  static std::vector<CardWrite> Only(const std::vector<CardWrite> &trace, Keep &&keep) {
    // Filtering keeps the relative order, so a comparison of the result still checks the sequence
    // of the kept writes. It says nothing about the writes dropped, nor about where the kept ones
    // stood among them.
    std::vector<CardWrite> out;
    for (const CardWrite &w : trace)
      if (keep(w)) out.push_back(w);
    return out;
  }
  // The ports (0x23 + p) a trace routes, with their codes, in order.
  static std::vector<std::pair<int, int>> Routes(const std::vector<CardWrite> &trace) {
    std::vector<std::pair<int, int>> out;
    // Four ports are reserved per output slot, so the range ends at OUTPUT_SLOT_NUM * 4. Only the
    // code half of a port's pair is collected here; the tests that list whole traces check the
    // other half. A write without data would throw from at(0) rather than pass unnoticed.
    for (const CardWrite &w : trace)
      if (w.slot == kBoard && w.addr >= 0x23 && w.addr < 0x23 + OUTPUT_SLOT_NUM * 4)
        out.push_back({static_cast<int>(w.addr - 0x23), w.data.at(0)});
    return out;
  }
  // The screen's outputs as its enable leaves them, with their capacity.
  static void Outputs(BUSL_ScreenManage &s, const std::vector<std::uint32_t> &ids,
                      en_intreaface_capacity_mode capacity = EN_INTERFACE_SL) {
    // The qualified name matters. An unqualified Outputs(s, ids) would find this function again
    // through its default capacity and recurse without end.
    ScreenListOnChassis::Outputs(s, ids);
    s.screen_src_cap = capacity;
  }
  // Every connector's genlock flags of one slot, as (needGenLock, genLockType).
  std::vector<std::pair<int, int>> Flags(std::uint8_t slot) {
    // The position in the result is the connector number, so Flags(slot)[2] is connector 2.
    std::vector<std::pair<int, int>> out;
    for (std::uint8_t k = 0; k < 4; ++k)
      out.push_back({data(slot, k).needGenLock, data(slot, k).genLockType});
    return out;
  }
  void LockState(std::uint8_t slot, std::uint8_t k, int need, int type, int status) {
    // Plants the state that a card and an earlier pass would have left. In the lock-state test a
    // status of 0 is not locked, 1 is locked and 3 is unstable. All three flags are written under
    // one hold, so no reader that takes the hold sees half of them.
    BUSL_InterfaceHold hold(im(), slot, k);
    hold.data().needGenLock = static_cast<std::uint8_t>(need);
    hold.data().genLockType = static_cast<std::uint8_t>(type);
    hold.data().genLockStatus = static_cast<std::uint8_t>(status);
  }
};

// ---------------------------------------------------------------------------------------
// The check

TEST_F(ScreenGenlock, TheCheckTakesTheRefreshWithinToleranceAndThePixelClockWithinCapacity) {
  Place({{kA, 0x7746}});
  BUSL_ScreenManage &s = Create(0, NorScreenType);
  Outputs(s, {OutputId(kA, 0)});
  // The deviation is taken in whole thousandths of the stored refresh. Against 5000, 5030 gives 30
  // * 1000 / 5000 = 6 and is refused, while 5029 gives 5.8, counted as 5, and passes. The pixel
  // clock is the two totals times whole hertz: 2200 * 1125 * 60 = 148,500,000. Hertz round at .95:
  // 2790 * 1000 * 59 = 164,610,000 fits single link, but the same totals at 60 give 167,400,000
  // and do not.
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
  // The wrapping row needs a product wider than 32 bits. 65535 * 1118 * 60 is 4,396,087,800, which
  // cut to 32 bits becomes 101,120,504 and would look like a valid 4K clock.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Timing(kA, 0, c.htotal, c.vtotal, c.refresh);
    Capacity(kA, 0, c.capacity);
    // All rows share one screen, so the reason is reset first. Otherwise the failure of the row
    // before could satisfy this one.
    s.screen_genlock_info.genlock_fail = EN_NORMAL;
    // Starting at SYNCING makes both outcomes visible: an accepted screen leaves the caller's
    // status as it was, and a refused one turns it to FAILED. The screen's own copy has to agree
    // with it.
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

// Each missing object answers 19 and names itself in the log, before anything is written.
TEST_F(ScreenGenlock, EachMissingObjectIsLoggedByItsOwnName) {
  Place({{kA, 0x7746}});
  BUSL_ScreenManage &s = Create(0, NorScreenType);
  Outputs(s, {OutputId(kA, 0)});
  enum Missing { kSignal, kDevice, kInterfaces };
  const std::map<Missing, std::string> messages = {
      {kSignal, "FAULT: genlockSignal_info is NULL"},
      {kDevice, "FAULT: POINT: BUSL_DeviceManage is NULL"},
      {kInterfaces, "FAULT: pInterfaceManage is NULL"}};
  const genlock_info_t external{EN_GENLOCK_GENLOCK, {}, 0};
  const struct {
    const char *what;
    Missing missing;
    std::function<en_err_code(genlockSignal_info_t *)> call;
  } cases[] = {
      {"all-screen pass, no signal", kSignal,
       [&](genlockSignal_info_t *g) {
         return Func_SetAllScreenGenlock(lists().p_Normal_ScreenHead, g, external);
       }},
      {"all-screen pass, no device", kDevice,
       [&](genlockSignal_info_t *g) {
         return Func_SetAllScreenGenlock(lists().p_Normal_ScreenHead, g, external);
       }},
      {"screen check, no signal", kSignal,
       [&](genlockSignal_info_t *g) { return s.Func_check_screen_genlock(g, external, 6000); }},
      {"screen check, no device", kDevice,
       [&](genlockSignal_info_t *g) { return s.Func_check_screen_genlock(g, external, 6000); }},
      {"timing check, no interfaces", kInterfaces,
       [&](genlockSignal_info_t *g) { return s.Func_CheckTimingParamForSync(g, 6000, external); }},
      {"lock state, no signal", kSignal,
       [&](genlockSignal_info_t *g) { return s.func_check_screen_gen_sta(kA, g); }},
      {"lock state, no device", kDevice,
       [&](genlockSignal_info_t *g) { return s.func_check_screen_gen_sta(kA, g); }},
      {"lock state, no interfaces", kInterfaces,
       [&](genlockSignal_info_t *g) { return s.func_check_screen_gen_sta(kA, g); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The log keeps growing over the rows, so only the difference counts. The missing object must
    // add exactly one message and the other two none, which also catches a check that blames the
    // wrong object.
    std::map<Missing, int> before;
    for (const auto &[m, text] : messages) before[m] = log_.Count(text);
    genlockSignal_info_t signal{0, EN_GENLOCK_SIGNAL_SYNCING};
    // Taken away for the call alone; its threads go on and it comes back whole.
    std::unique_ptr<BUSL_DeviceManage> device;
    std::unique_ptr<BUSL_InterfaceManage> interfaces;
    if (c.missing == kDevice) device = std::move(root_->DeviceManage);
    if (c.missing == kInterfaces) interfaces = std::move(root_->InterfaceManage);
    // The null signal is passed only in the rows about the signal. Elsewhere a valid one goes in,
    // so that the call gets past that check and reaches the object that was moved away.
    const std::vector<CardWrite> trace = TraceOf(
        [&] { EXPECT_EQ(c.call(c.missing == kSignal ? nullptr : &signal), ACK_MANAGE_RAM_ERROR); });
    if (device) root_->DeviceManage = std::move(device);
    if (interfaces) root_->InterfaceManage = std::move(interfaces);
    // The manager is put back before the comparison, so whatever the outcome here, the rest of the
    // test and TearDown find the root complete.
    EXPECT_EQ(trace, std::vector<CardWrite>{});
    for (const auto &[m, text] : messages)
      EXPECT_EQ(log_.Count(text) - before[m], m == c.missing ? 1 : 0) << text;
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
  // Two of the three outputs are not on an output card, so each loop over the outputs logs two
  // skips. Check and release walk the outputs once and give 2; set and free-run walk them twice
  // and give 4. Set sends the channel block before the board write at 0x02, whereas free-run sends
  // it last, after the mask and the reset.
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
  // The rows run in this order on the same screen. Release comes after set and free-run, which
  // both leave channel 0's bit 0x01 in the card's mask, and it brings the mask back to 0 before it
  // disables the channel.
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
  // The skipped output's record must stay untouched as well: no pass may mark it as wanting
  // genlock.
  EXPECT_EQ(data(AUX_SLOT, 1).needGenLock, 0);
}

// ---------------------------------------------------------------------------------------
// The all-screen pass

TEST_F(ScreenGenlock, GenlockOffChecksNoScreenAndRunsEveryScreenFreeOnItsFirstOutput) {
  Place({{kA, 0x7746}, {kB, 0x7746}});
  Choose(EN_GENLOCK_OFF);
  BUSL_ScreenManage &first = Create(0, NorScreenType);
  BUSL_ScreenManage &second = Create(1, NorScreenType);
  Outputs(first, {OutputId(kA, 2), OutputId(kB, 0)});
  Outputs(second, {OutputId(kB, 3)});
  // Taken before the pass so that the later comparison proves no screen was checked. With genlock
  // off there is no reference to measure a screen against.
  const int checks = log_.Count("FUNCTION: Func_check_screen_genlock");
  // Reading the events also empties the queue. This call drops whatever the setup queued, so the
  // later read shows only what the pass itself reported.
  Events();
  const std::vector<CardWrite> trace =
      TraceOf([&] { EXPECT_EQ(device().BUSL_SetSlotInterfaceGenlock(), ACK_OK); });
  EXPECT_EQ(log_.Count("FUNCTION: Func_check_screen_genlock"), checks);
  EXPECT_EQ(StoredSignal().status, EN_GENLOCK_SIGNAL_OFF);
  EXPECT_EQ(Events(),
            (std::vector<testsupport::QueuedEvent>{{EVENT_REPORT_GENLOCK_SYNC, 0x1105, 0, 0x18}}));
  // Each screen's outputs follow its first output's port; nothing is blanked.
  const int a = GenlockPort(kA, 2), b0 = GenlockPort(kB, 0), b3 = GenlockPort(kB, 3);
  // The code is 9 plus the port of the screen's first output. The first screen's two outputs
  // therefore share 9 + a although they sit on different cards, and the second screen follows its
  // own port b3.
  EXPECT_EQ(Routes(trace),
            (std::vector<std::pair<int, int>>{{a, 9 + a}, {b0, 9 + a}, {b3, 9 + b3}}));
  // 0x2002700 is where a DF card receives its blanking write. Both cards here are DF, so an empty
  // result means that no output was blanked.
  EXPECT_EQ(Only(trace, [](const CardWrite &w) { return w.addr == 0x2002700; }),
            std::vector<CardWrite>{});
  // The followed code is kept in two places, on the screen and in the record of the output that
  // supplies it.
  EXPECT_EQ(first.reference_VS, 9 + a);
  EXPECT_EQ(data(kA, 2).refVS_sta, 1);
  EXPECT_EQ(data(kA, 2).refVS_value, 9 + a);
  EXPECT_EQ(Flags(kB), (std::vector<std::pair<int, int>>{{0, 0}, {0, 0}, {0, 0}, {0, 0}}));
  EXPECT_EQ(g_genlock_last_freq.load(), 0) << "no reference while genlock is off";
}

TEST_F(ScreenGenlock, AReferenceWithoutFrequencyFailsEveryScreenWithoutBlankingAny) {
  Place({{kA, 0x7746}});
  // One screen has an output and the other has none. Both must fail, but with different reasons:
  // only a screen with outputs gets as far as the per-output timing check, which then replaces the
  // zero-frequency reason.
  BUSL_ScreenManage &with = Create(0, NorScreenType);
  BUSL_ScreenManage &without = Create(1, NorScreenType);
  Outputs(with, {OutputId(kA, 0)});
  for (en_genlock_type type : {EN_GENLOCK_GENLOCK, EN_GENLOCK_INPUT}) {
    SCOPED_TRACE(type);
    // Both kinds of reference are silenced, the external one by an unstable signal with count 0
    // and the input connector by a measured rate of 0. Each round of the loop then meets a
    // frequency of 0 whichever type it chooses.
    Reference(0, 0);
    device().InquireExtGenlockSignal_Pass();
    Measured(kIn, 0, 0, 1920, 1080);
    Choose(type, OutputId(kIn, 0));
    Events();
    const std::vector<CardWrite> trace =
        TraceOf([&] { EXPECT_EQ(device().BUSL_SetSlotInterfaceGenlock(), ACK_OK); });
    EXPECT_EQ(StoredSignal().status, EN_GENLOCK_SIGNAL_FAILED);
    // Its tolerance test against 0 fails after the check marked the frequency.
    EXPECT_EQ(with.screen_genlock_info.genlock_fail, EN_FREQ_DIFF_ABNORMAL);
    EXPECT_EQ(without.screen_genlock_info.genlock_fail, EN_FREQ_0_ABNORMAL);
    for (BUSL_ScreenManage *s : {&with, &without}) {
      EXPECT_EQ(s->screen_genlock_info.genlock_signal_info.status, EN_GENLOCK_SIGNAL_FAILED);
      EXPECT_EQ(s->screen_genlock_info.genlock_info.type, EN_GENLOCK_OFF);
    }
    const int p = GenlockPort(kA, 0);
    EXPECT_EQ(Routes(trace), (std::vector<std::pair<int, int>>{{p, 9 + p}})) << "free-running";
    EXPECT_EQ(Only(trace, [](const CardWrite &w) { return w.addr == 0x2002700; }),
              std::vector<CardWrite>{});
    // One pass queues one report, however many screens failed in it.
    EXPECT_EQ(Events().size(), 1u);
  }
}

TEST_F(ScreenGenlock, WithoutANormalScreenTheCheckAnswers19AndTheStateFails) {
  Place({{kA, 0x7746}});
  Reference(1, 2083333);
  device().InquireExtGenlockSignal_Pass();
  Choose(EN_GENLOCK_GENLOCK);
  // The signal starts with a usable rate and a hopeful status, so the FAILED below can only come
  // from the empty list. The flag must stay 0, as no screen asked for anything.
  genlockSignal_info_t signal{6000, EN_GENLOCK_SIGNAL_SYNCING};
  int flag = 0;
  EXPECT_EQ(func_check_all_screen_genlock(lists().p_Normal_ScreenHead, &signal,
                                          {EN_GENLOCK_GENLOCK, {}, 0}, 6000, &flag),
            ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(signal.status, EN_GENLOCK_SIGNAL_FAILED);
  EXPECT_EQ(flag, 0);
  // The whole pass answers ACK_OK although the check inside it does not. The failure is visible
  // only in the stored signal state, so a caller cannot learn it from the return value.
  EXPECT_EQ(TraceOf([&] { EXPECT_EQ(device().BUSL_SetSlotInterfaceGenlock(), ACK_OK); }),
            std::vector<CardWrite>{});
  EXPECT_EQ(StoredSignal().status, EN_GENLOCK_SIGNAL_FAILED);
}

TEST_F(ScreenGenlock, A12GSdiScreenWaitsOnePassAfterTheReferenceComes) {
  constexpr std::uint8_t kSdi = OUTPUT_SLOT_FIRST + 2;
  Place({{kA, 0x7746}, {kSdi, 0x774F}});
  Reference(1, 2083333);  // 60 Hz
  device().InquireExtGenlockSignal_Pass();
  Choose(EN_GENLOCK_GENLOCK);
  BUSL_ScreenManage &sdi = Create(0, NorScreenType);
  BUSL_ScreenManage &plain = Create(1, NorScreenType);
  Outputs(sdi, {OutputId(kSdi, 0)});
  Outputs(plain, {OutputId(kA, 0)});
  const auto touched = [&](const std::vector<CardWrite> &trace, std::uint8_t slot) {
    return !Only(trace, [&](const CardWrite &w) { return w.slot == slot; }).empty();
  };
  // A 12G-SDI screen is held back only when three things meet: the remembered rate differs from
  // the reference's 6000, start-up is over and genlock is on. Each later row takes away one of
  // these, and the screen is then set in the same pass.
  const struct {
    const char *what;
    std::uint16_t remembered;
    std::uint8_t load_finished;
    en_genlock_type type;
    bool sdi_set;
  } cases[] = {
      {"the first pass with the reference", 0, 1, EN_GENLOCK_GENLOCK, false},
      {"the next pass", 6000, 1, EN_GENLOCK_GENLOCK, true},
      {"during start-up", 0, 0, EN_GENLOCK_GENLOCK, true},
      {"genlock off", 0, 1, EN_GENLOCK_OFF, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Set anew for each row, because a pass stores the reference's rate here itself. Without this
    // the second pass of the test would already count as the next one.
    g_genlock_last_freq = c.remembered;
    root_->BoxManage_LoadFinshFlag = c.load_finished;
    Choose(c.type);
    const std::vector<CardWrite> trace =
        TraceOf([&] { EXPECT_EQ(device().BUSL_SetSlotInterfaceGenlock(), ACK_OK); });
    EXPECT_EQ(touched(trace, kSdi), c.sdi_set);
    EXPECT_TRUE(touched(trace, kA)) << "the other screen is set";
  }
  root_->BoxManage_LoadFinshFlag = 1;
}

// ---------------------------------------------------------------------------------------
// A screen's setting and free-run

TEST_F(ScreenGenlock, ASetPassBlanksSelectsTheReferenceRoutesThePortsThenEnablesTheChannels) {
  constexpr std::uint8_t kRef = INPUT_SLOT_FIRST + 1;
  // Both rows choose connector 3 of an input card as the reference. The card model decides the
  // address of the selection write and the number sent in it: 3 for the first card, 1 for the
  // second.
  const struct {
    std::uint16_t model;
    long select;
    int connector;  // as sent, for reference connector 3
  } cards[] = {{0x7701, kRefSelectAddr, 3}, {0x770A, kRefSelectPairAddr, 1}};
  for (const auto &card : cards) {
    SCOPED_TRACE(card.model);
    Place({{kA, 0x7746}, {kB, 0x7746, true}, {kRef, card.model}});
    // New lists let screen 0 be created again in the second round without the screen of the first.
    NewLists();
    Measured(kRef, 3, 6000, 1920, 1080);
    Choose(EN_GENLOCK_INPUT, OutputId(kRef, 3));
    BUSL_ScreenManage &s = Create(0, NorScreenType);
    Outputs(s, {OutputId(kA, 1), OutputId(kB, 2)});
    const int pa = GenlockPort(kA, 1), pb = GenlockPort(kB, 2);
    // The whole sequence of one pass. Both outputs go black and the update takes effect before
    // anything about the reference changes. The source is selected next, then every port is routed
    // and its channel set, and only at the end are the channels enabled in the masks. Swapping any
    // two steps fails the comparison.
    std::vector<CardWrite> want = {Ftb(kA, 1, IT_BLACK), Ftb(kB, 2, IT_BLACK)};
    Append(want, Update());
    want.push_back(Fpga(kRef, card.select, Byte(card.connector)));
    Append(want, Port(pa, kRef));
    want.push_back(DfSync(kA, 1, 1, 1));
    Append(want, Port(pb, kRef));
    want.push_back(QSync(kB, 2, 1, 1));
    want.push_back(Board(0x02, Byte(1)));
    // A channel k is bit k in the mask and bit k + 4 in the reset. Channel 1 of kA gives 0x02 and
    // 0x20, and channel 2 of kB gives 0x04. The Q card gets no reset write here; its reset bit is
    // kept in subCard_OutputRestEn.
    Append(want, {Fpga(kA, kMaskAddr, Byte(0x02)), Fpga(kA, kResetAddr, Byte(0x20)),
                  Fpga(kB, kMaskAddr, Byte(0x04))});
    root_->subCard_OutputRestEn[kB - OUTPUT_SLOT_FIRST] = 0xF0;  // cleared before the enables
    Events();
    EXPECT_EQ(TraceOf([&] { EXPECT_EQ(device().BUSL_SetSlotInterfaceGenlock(), ACK_OK); }), want);
    // Channel 2's reset bit alone, 1 << (2 + 4) = 0x40. The 0xF0 planted before the pass would
    // still show in the upper bits if the pass had only added to the old value.
    EXPECT_EQ(root_->subCard_OutputRestEn[kB - OUTPUT_SLOT_FIRST], 0x40);
    EXPECT_EQ(StoredSignal().status, EN_GENLOCK_SIGNAL_SYNCING);
    EXPECT_EQ(s.screen_genlock_info.genlock_signal_info.status, EN_GENLOCK_SIGNAL_SYNCING);
    // For an input reference the code that the ports follow is the slot number of the input card,
    // and the screen remembers that same number.
    EXPECT_EQ(s.reference_VS, kRef);
    EXPECT_EQ(Flags(kA)[1], (std::pair<int, int>{1, 1}));
    EXPECT_EQ(Flags(kB)[2], (std::pair<int, int>{1, 1}));
    EXPECT_EQ(
        Events(),
        (std::vector<testsupport::QueuedEvent>{{EVENT_REPORT_GENLOCK_SYNC, 0x1105, 0, 0x18}}));
    EXPECT_EQ(g_genlock_last_freq.load(), 6000);
    g_genlock_last_freq = 0;
  }
}

TEST_F(ScreenGenlock, FreeRunGivesSyncType0ToTheFirstOutputOrOnSomeCardsToItsFirstChannelOnly) {
  // The inner lists are flat pairs of channel and sync type. In the second row connector 2 comes
  // first in the screen, so its channels 2 and 3 get type 0 and those of connector 0 get type 1:
  // the order of the outputs decides, not the connector number. On 0x774C, 0x774D and 0x774F only
  // the very first channel gets type 0.
  const struct {
    std::uint16_t model;
    en_intreaface_capacity_mode capacity;
    en_intreaface_choose_mode choice;
    std::vector<std::uint8_t> connectors;  // of the screen's outputs, on one card
    std::vector<std::vector<int>> sync;    // per output, per sub-channel (channel, type)
  } cases[] = {
      {0x774B, EN_INTERFACE_DL, EN_INTERFACE_CHOOSE_UNVAILD, {0, 2}, {{0, 0, 1, 0}, {2, 1, 3, 1}}},
      {0x774A, EN_INTERFACE_DL, EN_INTERFACE_CHOOSE_UNVAILD, {2, 0}, {{2, 0, 3, 0}, {0, 1, 1, 1}}},
      {0x774C, EN_INTERFACE_DL, EN_INTERFACE_HDMIDP, {0, 2}, {{0, 0, 1, 1}, {2, 1, 3, 1}}},
      {0x774D, EN_INTERFACE_DL, EN_INTERFACE_HDMIDP, {0, 2}, {{0, 0, 1, 1}, {2, 1, 3, 1}}},
      {0x774F, EN_INTERFACE_4K, EN_INTERFACE_CHOOSE_UNVAILD, {0}, {{0, 0, 1, 1, 2, 1, 3, 1}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.model);
    Place({{kA, c.model}});
    Layout(kA, c.capacity, c.choice);
    BUSL_ScreenManage &s = Create(0, NorScreenType);
    std::vector<std::uint32_t> ids;
    for (std::uint8_t k : c.connectors) ids.push_back(OutputId(kA, k));
    Outputs(s, ids, c.capacity);
    genlockSignal_info_t signal{0, EN_GENLOCK_SIGNAL_FAILED};
    // The caller supplies the split, and it has to match the layout: four sub-channels for the 4K
    // row and two for the dual-link rows, as many as there are pairs per output above.
    const std::uint8_t split = c.capacity == EN_INTERFACE_4K ? 4 : 2;
    const std::vector<CardWrite> trace =
        TraceOf([&] { EXPECT_EQ(Func_SetScreenFreeRun(&s, &signal, {}, 0, split), ACK_OK); });
    std::vector<CardWrite> want;
    for (const std::vector<int> &output : c.sync)
      for (std::size_t n = 0; n < output.size(); n += 2)
        want.push_back(DfSync(kA, output[n], 1, output[n + 1], 0));  // a failed reference
    EXPECT_EQ(Only(trace, [](const CardWrite &w) { return w.addr == kDfGenlockAddr; }), want);
    // Every port follows the first output's first channel.
    const int code = 9 + GenlockPort(kA, c.sync[0][0]);
    for (const auto &[port, followed] : Routes(trace)) EXPECT_EQ(followed, code) << port;
    // One route per channel block. Without this count the loop above would also pass on a trace
    // that routes nothing.
    EXPECT_EQ(Routes(trace).size(), want.size());
    // Every row creates screen 0 again in the same list, so it has to be gone first.
    lists().Func_DeleteScreen(0, NorScreenType);
  }
}

TEST_F(ScreenGenlock, ADualLinkHdmiAndDpOutputGivesItsTwoPortsOneCode) {
  // The layout decides which two sub-channels connector 1 owns: 0 and 1 in the HDMI and DP layout,
  // 1 and 3 in the HDMI layout. Routing the wrong pair would disturb another connector's output.
  const struct {
    en_intreaface_choose_mode choice;
    int first, second;  // the sub-channels of connector 1
  } cases[] = {{EN_INTERFACE_HDMIDP, 0, 1}, {EN_INTERFACE_HDMI, 1, 3}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.choice);
    Place({{kA, 0x774C}});
    Layout(kA, EN_INTERFACE_DL, c.choice);
    BUSL_ScreenManage &s = Create(0, NorScreenType);
    Outputs(s, {OutputId(kA, 1)}, EN_INTERFACE_DL);
    const int p = GenlockPort(kA, c.first), q = GenlockPort(kA, c.second);
    genlockSignal_info_t signal{0, EN_GENLOCK_SIGNAL_SYNCING};
    // The second port follows 9 + p, not its own 9 + q. The two halves of one picture must run on
    // the same sync.
    EXPECT_EQ(Routes(TraceOf([&] { Func_SetScreenFreeRun(&s, &signal, {}, 0, 2); })),
              (std::vector<std::pair<int, int>>{{p, 9 + p}, {q, 9 + p}}));
    const genlock_info_t input{EN_GENLOCK_INPUT, {kIn, 0, 0}, OutputId(kIn, 0)};
    const std::vector<CardWrite> set =
        TraceOf([&] { s.Func_SetScreenGenlock(&signal, input, 5000); });
    EXPECT_EQ(Routes(set), (std::vector<std::pair<int, int>>{{p, kIn}, {q, kIn}}));
    // The fibre card is told the reference's rate.
    const CardWrite param = CardBlock(kA, FIBEROPTIC_PARAM, 1, {});
    const std::vector<CardWrite> fibre =
        Only(set, [&](const CardWrite &w) { return w.slot == kA && w.addr == param.addr; });
    // One block per output, even though this output has two sub-channels and so two routed ports.
    ASSERT_EQ(fibre.size(), 1u);
    // Bytes 10 and 11 hold the frame rate, low byte first: 5000 is 0x1388 and arrives as 0x88,
    // 0x13.
    EXPECT_EQ(fibre[0].data.at(10) | fibre[0].data.at(11) << 8, 5000);
    lists().Func_DeleteScreen(0, NorScreenType);
  }
}

// ---------------------------------------------------------------------------------------
// The lock state the cards report

TEST_F(ScreenGenlock, TheCardsLockStateGivesTheScreenItsStatusByTheFirstRuleThatApplies) {
  constexpr std::uint8_t kSdi = OUTPUT_SLOT_FIRST + 2;
  Place({{kA, 0x7746}, {kSdi, 0x774F}});
  enum Shown { kStays, kLight };
  // The rules are tried in order, and the first two rows show why that matters. The card reports
  // locked in both, yet the screen fails, because a contradiction between its flags and the
  // device's choice outranks the card's report. The picture is lit again in every outcome except
  // waiting for lock and an unstable 12G-SDI card.
  const struct {
    const char *what;
    std::uint8_t slot;
    en_genlock_type device_type;
    int need, type, status;  // the output connector's flags and card lock state
    en_extSignalIn_status screen;
    Shown shown;
    int json;  // GenlockSignal.json "status" afterwards; -1 untouched
  } cases[] = {
      {"4: wants genlock without a type", kA, EN_GENLOCK_GENLOCK, 1, 0, 1, EN_GENLOCK_SIGNAL_FAILED,
       kLight, -1},
      {"4: runs free while the device genlocks", kA, EN_GENLOCK_INPUT, 0, 0, 1,
       EN_GENLOCK_SIGNAL_FAILED, kLight, -1},
      {"2: genlocked, not yet locked", kA, EN_GENLOCK_GENLOCK, 1, 1, 0, EN_GENLOCK_SIGNAL_SYNCING,
       kStays, -1},
      {"2: free, the card not locked", kA, EN_GENLOCK_OFF, 0, 0, 0, EN_GENLOCK_SIGNAL_SYNCING,
       kStays, -1},
      {"1: locked", kA, EN_GENLOCK_GENLOCK, 1, 1, 1, EN_GENLOCK_SIGNAL_SYNCED, kLight, -1},
      {"1: locked while the device is off", kA, EN_GENLOCK_OFF, 1, 1, 1, EN_GENLOCK_SIGNAL_OFF,
       kLight, -1},
      {"none: free and locked", kA, EN_GENLOCK_OFF, 0, 0, 1, EN_GENLOCK_SIGNAL_OFF, kLight, -1},
      {"8: the 12G-SDI card unstable", kSdi, EN_GENLOCK_GENLOCK, 1, 1, 3, EN_GENLOCK_SIGNAL_FAILED,
       kStays, 3},
      {"1 on the 12G-SDI card", kSdi, EN_GENLOCK_GENLOCK, 1, 1, 1, EN_GENLOCK_SIGNAL_SYNCED, kLight,
       2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    NewLists();
    BUSL_ScreenManage &s = Create(0, NorScreenType);
    Outputs(s, {OutputId(c.slot, 0)});
    // Starting values that make a missing write visible. The fail reason must survive on the
    // ordinary card and be replaced on the 12G-SDI card, and the JSON status of 0 must survive
    // wherever the row says -1.
    s.screen_genlock_info.genlock_signal_info.status = EN_GENLOCK_SIGNAL_SYNCING;
    s.screen_genlock_info.genlock_fail = EN_FREQ_DIFF_ABNORMAL;
    s.p_screen_genlockSignal_data->SetInt("status", 0);
    Choose(c.device_type);
    LockState(c.slot, 0, c.need, c.type, c.status);
    // The caller's signal starts as SYNCED and may only be pulled down. A screen that fails turns
    // it to FAILED; one that is merely waiting or off leaves it alone.
    genlockSignal_info_t signal{0, EN_GENLOCK_SIGNAL_SYNCED};
    const std::vector<CardWrite> trace =
        TraceOf([&] { EXPECT_EQ(s.func_check_screen_gen_sta(c.slot, &signal), ACK_OK); });
    EXPECT_EQ(s.screen_genlock_info.genlock_signal_info.status, c.screen);
    EXPECT_EQ(signal.status, c.screen == EN_GENLOCK_SIGNAL_FAILED ? EN_GENLOCK_SIGNAL_FAILED
                                                                  : EN_GENLOCK_SIGNAL_SYNCED);
    std::vector<CardWrite> light;
    if (c.shown == kLight) {
      light.push_back(Ftb(c.slot, 0, IT_LIGHT));
      Append(light, Update());
    }
    // Narrowed to the blanking and update writes, because the unstable row also produces the
    // routes and channel blocks of a free-run. Those are checked separately below.
    EXPECT_EQ(Only(trace,
                   [](const CardWrite &w) {
                     return w.addr == 0x2002700 || w.addr == kBackBoardUpdateA ||
                            w.addr == kBackBoardUpdateB;
                   }),
              light);
    EXPECT_EQ(s.p_screen_genlockSignal_data->GetInt("status", -1), c.json < 0 ? 0 : c.json);
    if (c.json >= 0) {
      // GetInt reads the object in memory, whereas this looks at the stored text. Both are needed
      // to tell a value that was set from one that was also saved.
      EXPECT_NE(testsupport::Stored(s.p_screen_genlockSignal_data)
                    .find("\"status\":" + std::to_string(c.json)),
                std::string::npos)
          << "saved at once";
    }
    if (c.slot == kSdi && c.status == 3) {
      // Free-run on the card's first channel, whatever the device's choice.
      EXPECT_EQ(s.screen_genlock_info.genlock_fail, EN_FREQ_UNSTABLE);
      const int p = GenlockPort(kSdi, 0);
      EXPECT_EQ(Routes(trace), (std::vector<std::pair<int, int>>{{p, 9 + p}}));
    } else if (c.slot == kSdi) {
      EXPECT_EQ(s.screen_genlock_info.genlock_fail, EN_NORMAL);
    } else {
      EXPECT_EQ(s.screen_genlock_info.genlock_fail, EN_FREQ_DIFF_ABNORMAL);
    }
  }
  // A slot none of the screen's outputs is on changes nothing.
  BUSL_ScreenManage &s = Create(1, NorScreenType);
  // The screen sits on kA while the report below names kSdi. A report for one card must not touch
  // a screen that has no output there, so neither a write nor a changed status is expected.
  Outputs(s, {OutputId(kA, 0)});
  s.screen_genlock_info.genlock_signal_info.status = EN_GENLOCK_SIGNAL_SYNCING;
  genlockSignal_info_t signal{0, EN_GENLOCK_SIGNAL_SYNCED};
  EXPECT_EQ(TraceOf([&] { EXPECT_EQ(s.func_check_screen_gen_sta(kSdi, &signal), ACK_OK); }),
            std::vector<CardWrite>{});
  EXPECT_EQ(s.screen_genlock_info.genlock_signal_info.status, EN_GENLOCK_SIGNAL_SYNCING);
}

// An unstable 12G-SDI card forces free-run with one sub-channel per output unless the
// screen is 4K; a screen whose last output is dual-link still routes one port per output.
TEST_F(ScreenGenlock, AnUnstable12GSdiCardRunsANon4KScreenFreeOnOneSubChannelPerOutput) {
  constexpr std::uint8_t kSdi = OUTPUT_SLOT_FIRST + 2;
  Place({{kSdi, 0x774F}, {kA, 0x774B}});
  Layout(kA, EN_INTERFACE_DL, EN_INTERFACE_CHOOSE_UNVAILD);
  BUSL_ScreenManage &s = Create(0, NorScreenType);
  // The 12G-SDI output stands first, so its port is the one that both routes below must follow.
  Outputs(s, {OutputId(kSdi, 0), OutputId(kA, 0)}, EN_INTERFACE_DL);
  Choose(EN_GENLOCK_GENLOCK);
  LockState(kSdi, 0, 1, 1, 3);
  genlockSignal_info_t signal{0, EN_GENLOCK_SIGNAL_SYNCED};
  const std::vector<CardWrite> trace =
      TraceOf([&] { EXPECT_EQ(s.func_check_screen_gen_sta(kSdi, &signal), ACK_OK); });
  const int p = GenlockPort(kSdi, 0), q = GenlockPort(kA, 0);
  EXPECT_EQ(Routes(trace), (std::vector<std::pair<int, int>>{{p, 9 + p}, {q, 9 + p}}));
}

// ---------------------------------------------------------------------------------------
// Release

TEST_F(ScreenGenlock, AReleaseClearsTheChannelsAndTellsAFibreCardTheMeasuredFrameRate) {
  constexpr std::uint8_t kFibre = OUTPUT_SLOT_FIRST + 2;
  Place({{kA, 0x774B}, {kFibre, 0x7747}});
  Layout(kA, EN_INTERFACE_DL, EN_INTERFACE_CHOOSE_UNVAILD);
  BUSL_ScreenManage &s = Create(0, NorScreenType);
  Outputs(s, {OutputId(kA, 0), OutputId(kFibre, 1)}, EN_INTERFACE_DL);
  s.reference_VS = 5;
  s.frame_rate = 6000;
  // The measured refresh differs from the screen's frame rate of 6000, so the test can tell which
  // of the two a release hands on.
  ASSERT_TRUE(data(kFibre, 1).actualTimingData->SetInt("refresh", 5994));
  LockState(kA, 0, 1, 1, 1);
  LockState(kFibre, 1, 1, 1, 1);
  // All four channels of the card start enabled. The release then has to clear just its own bits:
  // 0x0F becomes 0x0E for channel 0 and 0x0C for channel 1. Starting from 0 would hide a release
  // that wipes the whole mask.
  root_->subCard_genlockEnsta[kA - OUTPUT_SLOT_FIRST] = 0x0F;
  const std::vector<CardWrite> trace =
      TraceOf([&] { EXPECT_EQ(s.Func_CleanScreenGenlock(), ACK_OK); });
  EXPECT_EQ(s.reference_VS, 0);
  EXPECT_EQ(s.frame_rate, 5994);
  const std::vector<CardWrite> channels =
      Only(trace, [](const CardWrite &w) { return w.slot == kA; });
  // Each channel leaves the mask first and is then disabled by its own block, one channel after
  // the other.
  EXPECT_EQ(channels,
            (std::vector<CardWrite>{Fpga(kA, kMaskAddr, Byte(0x0E)), DfSync(kA, 0, 0, 0),
                                    Fpga(kA, kMaskAddr, Byte(0x0C)), DfSync(kA, 1, 0, 0)}));
  const CardWrite param = CardBlock(kFibre, FIBEROPTIC_PARAM, 1, {});
  const std::vector<CardWrite> fibre =
      Only(trace, [&](const CardWrite &w) { return w.slot == kFibre && w.addr == param.addr; });
  ASSERT_EQ(fibre.size(), 1u);
  // 5994 is 0x176A, sent as 0x6A, 0x17.
  EXPECT_EQ(fibre[0].data.at(10) | fibre[0].data.at(11) << 8, 5994);
  EXPECT_EQ(Flags(kA)[0], (std::pair<int, int>{0, 0}));
  EXPECT_EQ(Flags(kFibre)[1], (std::pair<int, int>{0, 0}));

  // One output the enable took out: its channels from its connector, the others untouched.
  Outputs(s, {OutputId(kFibre, 1)}, EN_INTERFACE_DL);
  // The mask is filled again, as the release above left 0x0C. Connector 2 owns channels 2 and 3
  // here, so the mask goes from 0x0F to 0x0B and then to 0x03. The screen no longer lists this
  // output, so the channels have to come from the id passed in.
  root_->subCard_genlockEnsta[kA - OUTPUT_SLOT_FIRST] = 0x0F;
  LockState(kA, 2, 1, 1, 1);
  EXPECT_EQ(Only(TraceOf([&] { EXPECT_EQ(Func_CleanOutputGenlock(&s, OutputId(kA, 2)), ACK_OK); }),
                 [](const CardWrite &w) { return w.slot == kA; }),
            (std::vector<CardWrite>{Fpga(kA, kMaskAddr, Byte(0x0B)), DfSync(kA, 2, 0, 0),
                                    Fpga(kA, kMaskAddr, Byte(0x03)), DfSync(kA, 3, 0, 0)}));
  EXPECT_EQ(Flags(kA)[2], (std::pair<int, int>{0, 0}));

  // A capacity that has no sub-channels releases nothing.
  s.screen_src_cap = EN_INTERFACE_CAPACITY_MODE_UNVAILD;
  const int unvalid = log_.Count("screen_src_cap[255] is unvalid");
  // Both release calls refuse before the first write, and each logs the capacity once, which makes
  // the two messages counted at the end.
  EXPECT_EQ(TraceOf([&] { EXPECT_EQ(s.Func_CleanScreenGenlock(), ACK_MANAGE_PARAM_INVALID); }),
            std::vector<CardWrite>{});
  EXPECT_EQ(TraceOf([&] {
              EXPECT_EQ(Func_CleanOutputGenlock(&s, OutputId(kFibre, 1)), ACK_MANAGE_PARAM_INVALID);
            }),
            std::vector<CardWrite>{});
  EXPECT_EQ(log_.Count("screen_src_cap[255] is unvalid") - unvalid, 2);
}

// ---------------------------------------------------------------------------------------
// Threads

class ScreenGenlockThreads : public ScreenGenlock {
 protected:
  // Screen 0 on connector 0 of kA, the device genlocked to a measured external reference.
  void OneScreenOnTheReference() {
  Place({{kA, 0x7746}});
  // The reply is searched for the word "error", because a refused command would otherwise go
  // unnoticed and leave the device without a reference.
  ASSERT_TRUE(chassis_->Command(R"({"cmd":"genlock","stable":1,"count":2083333})").find("error") ==
              std::string::npos);
  // The poll has to come after the chassis is given its signal, and before genlock is chosen, so
  // that the first pass already finds a measured rate.
  device().InquireExtGenlockSignal_Pass();
  ASSERT_TRUE(device().genlockData->SetInt("type", EN_GENLOCK_GENLOCK));
  Outputs(Create(0, NorScreenType), {OutputId(kA, 0)});
  }
};

// The passes walk the normal list while another thread creates and deletes screens: a
// deletion waits for the walk, a walk never reads a screen being freed.
TEST_F(ScreenGenlockThreads, PassesWalkTheNormalListWhileScreensAreCreatedAndDeleted) {
  constexpr int kRounds = 20;
  // The ASSERTs in the helper leave only the helper. This wrapper makes a failed setup end the
  // test before any thread starts.
  ASSERT_NO_FATAL_FAILURE(OneScreenOnTheReference());
  std::thread lists_thread([&] {
    for (int n = 0; n < kRounds; ++n) {
      BUSL_ScreenManage *made = lists().Func_CreateScreen(1, NorScreenType);
      if (made == nullptr) continue;
      {
        // As a load fills a screen's outputs: under the list's write lock.
        MIO_LockGuard own(lists().rwlock_normal, lists().rwlock_normal_name, EN_LOCK_W);
        // The inner block ends the write lock before the deletion below, which must itself wait
        // for the passes walking this list and could not do so while this thread still held it.
        Outputs(*made, {OutputId(kA, 1)});
      }
      EXPECT_EQ(lists().Func_DeleteScreen(1, NorScreenType), ACK_OK);
    }
  });
  std::thread passes([&] {
    for (int n = 0; n < kRounds; ++n) {
      EXPECT_EQ(device().BUSL_SetSlotInterfaceGenlock(), ACK_OK);
      // A fresh copy each round, since the call gets a pointer to it and could otherwise carry a
      // changed rate into the next one.
      std::uint32_t freq = 6000;
      device().Func_Check3GSDIGenlockStatus(lists().p_Normal_ScreenHead, &freq, {});
    }
  });
  lists_thread.join();
  passes.join();
  // Checked after both joins, when nothing else touches the list. Each screen 1 that was created
  // has been deleted again, so only the screen from the setup may be left.
  EXPECT_EQ(Ids(lists().p_Normal_ScreenHead), std::vector<int>{0});
  genlockSignal_info_t stored{};
  device().BUSL_GetGenlockSignalInfoFromData(&stored);
  // Screen 0 can follow the reference, so the last pass must leave the state at SYNCING whatever
  // the other thread did in between.
  EXPECT_EQ(stored.status, EN_GENLOCK_SIGNAL_SYNCING);
}

// Two all-screen passes at once (the reference poll and a card error's recovery): the
// list's read lock lets both in, and both write the screens' genlock state.
TEST_F(ScreenGenlockThreads, TwoPassesAtOnceDoNotRaceOnTheScreens) {
  constexpr int kRounds = 20;
  ASSERT_NO_FATAL_FAILURE(OneScreenOnTheReference());
  // Both threads run the same lambda, which changes no captured state; whatever they share is
  // inside the device and the screens. Apart from the ACK_OK answers there is nothing to compare,
  // so a race shows as a crash or under a thread sanitizer.
  const auto passes = [&] {
    for (int n = 0; n < kRounds; ++n) EXPECT_EQ(device().BUSL_SetSlotInterfaceGenlock(), ACK_OK);
  };
  std::thread one(passes), two(passes);
  one.join();
  two.join();
}

// A card error's lock-state update and the reference poll beside the all-screen passes:
// each reads the stored signal state and the screens' genlock state and stores them again.
TEST_F(ScreenGenlockThreads, TheLockStateUpdateAndThePollDoNotRaceWithThePasses) {
  constexpr int kRounds = 20;
  ASSERT_NO_FATAL_FAILURE(OneScreenOnTheReference());
  std::thread passes([&] {
    for (int n = 0; n < kRounds; ++n) EXPECT_EQ(device().BUSL_SetSlotInterfaceGenlock(), ACK_OK);
  });
  std::thread updates([&] {
    for (int n = 0; n < kRounds; ++n) {
      // The update and the poll take turns in one thread, so each of them overlaps with passes at
      // changing points. All three calls go through the same stored signal state.
      EXPECT_EQ(UpdateInterfaceGenlockStatus(&device(), kA), ACK_OK);
      device().InquireExtGenlockSignal_Pass();
    }
  });
  passes.join();
  updates.join();
}

}  // namespace
