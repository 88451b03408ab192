// One all-screen genlock pass, as a genlock change or the reference poll runs it, over one
// normal screen per output connector (OUTPUT_SLOT_NUM x 4 of them: 32 on the C17 chassis, 24
// on the C15), each a single-link output of a DF 0x7746 card genlocked to a 60 Hz external
// reference: its card requests and back-board writes per pass against those its algorithm
// requires, and its time beside as many bare acknowledged card writes in the same run (the
// back board answers none of its writes).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "BUSL_BackBoardManage.h"
#include "BUSL_CardAddress.h"
#include "BUSL_ScreenGenlock.h"
#include "BUSL_ScreenListManage.h"
#include "BenchScreens.h"

namespace {

constexpr int kScreens = OUTPUT_SLOT_NUM * 4;
static_assert(kScreens <= NOR_SCREEN_MAX_ID + 1);
// What the algorithm writes for one such screen. To its output card: the blanking, the
// channel's sync type, its genlock mask and its reset byte. To the back board: the global
// update after the blanking (two latches), the port's reference and number, and the apply.
constexpr long kCardWritesPerScreen = 4;
constexpr long kBoardWritesPerScreen = 5;
constexpr std::uint32_t k60HzCount = 2083333;  // the reference period in 125 MHz ticks

struct GenlockWall : benchsupport::OutputCardWall {
  GenlockWall() {
    root->BoxManage_LoadFinshFlag = 1;
    root->ScreenListManage = BUSL_CreateScreenListManageStruct();
    root->ScreenListManage->Init();
    int id = 0;
    for (std::uint8_t slot = OUTPUT_SLOT_FIRST; slot <= OUTPUT_SLOT_LAST; ++slot)
      for (std::uint8_t k = 0; k < 4; ++k, ++id) {
        BUSL_ScreenManage *screen =
            root->ScreenListManage->Func_CreateScreen(static_cast<std::uint8_t>(id), NorScreenType);
        if (screen == nullptr) continue;
        screen->OutInterfaceNum = 1;
        screen->OutInterfaceId[0] = BUSL_JoinOutputId(slot, k);
        screen->screen_src_cap = EN_INTERFACE_SL;
      }
    chassis->Command(R"({"cmd":"genlock","stable":1,"count":)" + std::to_string(k60HzCount) + "}");
    device().InquireExtGenlockSignal_Pass();
    device().genlockData->SetInt("type", EN_GENLOCK_GENLOCK);
    g_genlock_last_freq = 0;
  }
  ~GenlockWall() {
    root->ScreenListManage.reset();
    g_genlock_last_freq = 0;
  }
  int Screens() const { return root->ScreenListManage->p_Normal_ScreenHead->count; }
  // Every card request, and the back board's writes (its reads carry no data: the sync
  // that has the unanswered writes recorded is one).
  long CardRequests() const {
    chassis->Sync();
    return static_cast<long>(chassis->Requests("card").size());
  }
  long BoardWrites() const {
    chassis->Sync();
    long n = 0;
    for (const auto &r : chassis->Requests("backboard")) n += r.data.empty() ? 0 : 1;
    return n;
  }
};

void BM_AllScreenGenlockPass(benchmark::State &state) {
  GenlockWall wall;
  if (wall.Screens() != kScreens) state.SkipWithError("screens not made");
  using Clock = std::chrono::steady_clock;
  using Micros = std::chrono::duration<double, std::micro>;
  const long cards_before = wall.CardRequests();
  const long board_before = wall.BoardWrites();
  const auto start = Clock::now();
  for (auto _ : state) wall.device().BUSL_SetSlotInterfaceGenlock();
  const Micros passing = Clock::now() - start;
  const double n = static_cast<double>(state.iterations());
  const double cards = static_cast<double>(wall.CardRequests() - cards_before) / n;
  const double board = static_cast<double>(wall.BoardWrites() - board_before) / n;
  genlockSignal_info_t signal{};
  wall.device().BUSL_GetGenlockSignalInfoFromData(&signal);
  if (signal.status != EN_GENLOCK_SIGNAL_SYNCING) state.SkipWithError("the screens did not sync");

  // As many acknowledged writes of the blanking block as the pass's card writes.
  const long card_writes = kCardWritesPerScreen * kScreens;
  std::uint8_t blank[2] = {0, IT_BLACK};
  const pro_subcard_t request = BUSL_CardRequest(GEN_FTB, benchsupport::OutputCardWall::kOutputCard,
                                                 OUTPUT_SLOT_FIRST, CH_00, blank, 2);
  BUSL_BackBoardManage &board_link = *wall.device().BackBoardData;
  const auto write_start = Clock::now();
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i)
    for (long w = 0; w < card_writes; ++w)
      if (board_link.WriteOutputCard(&request) != ACK_OK) state.SkipWithError("not acknowledged");
  const Micros writing = Clock::now() - write_start;

  state.counters["screens"] = kScreens;
  state.counters["card_requests"] = cards;
  state.counters["card_listed"] = static_cast<double>(card_writes);
  state.counters["card_ratio"] = cards / static_cast<double>(card_writes);
  state.counters["board_writes"] = board;
  state.counters["board_listed"] = static_cast<double>(kBoardWritesPerScreen * kScreens);
  state.counters["board_ratio"] = board / static_cast<double>(kBoardWritesPerScreen * kScreens);
  state.counters["pass_us"] = passing.count() / n;
  state.counters["writes_us"] = writing.count() / n;
  state.counters["time_ratio"] = writing.count() > 0 ? passing.count() / writing.count() : 0;
}
BENCHMARK(BM_AllScreenGenlockPass)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
