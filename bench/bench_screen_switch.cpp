// Takes of four normal screens over the eight output cards (three over six on C15), each
// screen on two cards' eight connectors, through the screen group's request path against
// the in-process chassis: a one-second fade's step period (mean, spread, worst) as a ratio
// to its 10 ms step beside a bare loop sleeping to the same deadlines, and the card-link
// frames of a cut and of a fade, in swap and in copy mode, against the fewest the register
// map allows (per mix value one PVW2PGM_CARD per screen and output slot and one global
// update; for the exchange one BLEND_OUT_CH per output and one update).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "BUSL_BackBoardManage.h"
#include "BUSL_CardAddress.h"
#include "BUSL_ScreenListManage.h"
#include "BenchScreens.h"
#include "MIO_JSON.h"
#include "MIO_Time.h"
#include "ProtocolFrames.h"
#include "ScreenOnChassis.h"
#include "busl_ddr_manage.h"

namespace {

constexpr int kScreens = OUTPUT_SLOT_NUM / 2;
constexpr int kOutputsPerScreen = 8;
constexpr double kStepMs = 10;

struct SwitchWall : benchsupport::OutputCardWall {
  explicit SwitchWall(int swap) {
    root->BoxManage_LoadFinshFlag = 1;
    root->ddr_manage.reset(busl_creat_ddrmanage_struct());
    root->ddr_manage->Init();
    root->ScreenListManage = BUSL_CreateScreenListManageStruct();
    root->ScreenListManage->Init();
    MIO_JSONPtr mode(MIO_JSON_Parse(("{\"swap\":" + std::to_string(swap) + "}").c_str()));
    device().DAT_UpdateDeviceSwap(mode.get());
    for (int k = 0; k < kScreens; ++k) {
      BUSL_ScreenManage *s =
          root->ScreenListManage->Func_CreateScreen(static_cast<std::uint8_t>(k), NorScreenType);
      for (int i = 0; i < kOutputsPerScreen; ++i)
        s->OutInterfaceId[i] = testsupport::OutputId(OUTPUT_SLOT_FIRST + 2 * k + i / 4, i % 4);
      s->OutInterfaceNum = kOutputsPerScreen;
      s->frame_rate = 6000;
    }
  }
  ~SwitchWall() {
    root->ScreenListManage.reset();
    root->ddr_manage.reset();
  }
  // Card-link frames (back board, cards, broadcasts) once the chassis has taken every one
  // sent; the wait itself is a frame, counted in `sync`.
  long Frames() const {
    chassis->Sync();
    return LinkRequests();
  }
  // The frames of one global update, as the back board sends it here.
  long UpdateFrames() {
    const long before = Frames();
    device().BackBoardData->FpgaGlobalUpdate();
    return Frames() - before - sync;
  }
  long sync = [this] {
    const long before = Frames();
    return Frames() - before;
  }();
  // The times (s) of the mixes written to output slot `slot` (every slot when negative)
  // from card request `from` on.
  std::vector<double> MixTimes(std::size_t from, int slot) const {
    const auto mix = static_cast<long>(
        GetSubCardProtoAddr(OUTPUT_SLOT_FIRST, kOutputCard, PVW2PGM_CARD, 0, 0, 0));
    std::vector<double> out;
    const auto cards = chassis->Requests("card");
    for (std::size_t n = from; n < cards.size(); ++n)
      if (cards[n].addr == mix && (slot < 0 || cards[n].slot == slot)) out.push_back(cards[n].t);
    return out;
  }
  std::size_t CardMark() const { return chassis->Requests("card").size(); }
};

std::string TakeOfAll(int effect, int time) {
  std::string items = "[";
  for (int k = 0; k < kScreens; ++k)
    items += std::string(k ? "," : "") + R"({"screenId":)" + std::to_string(k) +
             R"(,"screenType":2,"switchEffect":{"type":)" + std::to_string(effect) +
             R"(,"direction":0,"time":)" + std::to_string(time) + "}}";
  return items + "]";
}

// Mean, standard deviation and worst of the intervals (ms) between consecutive times (s).
struct Spread {
  double mean = 0, sd = 0, worst = 0;
};
Spread Intervals(const std::vector<double> &t) {
  Spread s;
  if (t.size() < 2) return s;
  std::vector<double> d;
  for (std::size_t i = 1; i < t.size(); ++i) d.push_back((t[i] - t[i - 1]) * 1000);
  for (double x : d) s.mean += x;
  s.mean /= static_cast<double>(d.size());
  for (double x : d) s.sd += (x - s.mean) * (x - s.mean);
  s.sd = std::sqrt(s.sd / static_cast<double>(d.size()));
  s.worst = *std::max_element(d.begin(), d.end());
  return s;
}

// Runs `steps` once per iteration, each run giving the times (s) of its steps, and reports
// their period: mean and spread averaged over the runs, the worst of all, and the mean
// against the 10 ms step.
template <typename Steps>
void StepPeriod(benchmark::State &state, Steps &&steps) {
  Spread sum;
  for (auto _ : state) {
    const Spread s = Intervals(steps());
    sum.mean += s.mean;
    sum.sd += s.sd;
    sum.worst = std::max(sum.worst, s.worst);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["step_ms"] = sum.mean / n;
  state.counters["sd_ms"] = sum.sd / n;
  state.counters["worst_ms"] = sum.worst;
  state.counters["ratio"] = sum.mean / n / kStepMs;
}

// The fade's steps, one global update each: their period against the 10 ms step.
void BM_FadeStepPeriod(benchmark::State &state) {
  SwitchWall wall(SWAP_TAKE_MODE);
  testsupport::GroupRequest take(0x13, JSON_WRITE, 0x0E, TakeOfAll(1, 10));
  StepPeriod(state, [&] {
    const std::size_t from = wall.CardMark();
    if (take.Run() != ACK_OK) state.SkipWithError("the fade failed");
    wall.chassis->Sync();
    // Every step writes the first output slot once.
    std::vector<double> t = wall.MixTimes(from, OUTPUT_SLOT_FIRST);
    state.counters["steps"] = static_cast<double>(t.size());
    return t;
  });
}
BENCHMARK(BM_FadeStepPeriod)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of the step period: a loop sleeping to the same deadlines (6 ms, then the rest
// of 10 ms from the step's start), doing nothing else.
void BM_BareStepLoop(benchmark::State &state) {
  using Clock = std::chrono::steady_clock;
  StepPeriod(state, [] {
    std::vector<double> t;
    for (int step = 0; step < 100; ++step) {
      const std::uint64_t start = MIO_GetMonotonic_ms();
      MIO_Sleep_ms(6);
      t.push_back(std::chrono::duration<double>(Clock::now().time_since_epoch()).count());
      const std::uint64_t took = MIO_GetMonotonic_ms() - start;
      if (took < 10) MIO_Sleep_ms(static_cast<unsigned>(10 - took));
    }
    return t;
  });
}
BENCHMARK(BM_BareStepLoop)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Card-link frames per take against the fewest: per mix value written one PVW2PGM_CARD
// per screen and output slot and one update; then one BLEND_OUT_CH per output and one
// update. Arguments: effect (0 cut, 1 fade of 1 s), swap mode.
void BM_TakeFrames(benchmark::State &state) {
  const int effect = static_cast<int>(state.range(0));
  SwitchWall wall(static_cast<int>(state.range(1)));
  const long update = wall.UpdateFrames();
  testsupport::GroupRequest take(0x13, JSON_WRITE, 0x0E, TakeOfAll(effect, effect == 0 ? 0 : 10));
  long frames = 0, floor = 0;
  for (auto _ : state) {
    const long before = wall.Frames();
    const std::size_t from = wall.CardMark();
    if (take.Run() != ACK_OK) state.SkipWithError("the take failed");
    frames += wall.Frames() - before - wall.sync;
    // The mix values written: each went to every screen's two slots.
    const long steps = static_cast<long>(wall.MixTimes(from, -1).size()) / (kScreens * 2);
    floor += steps * (kScreens * 2 + update) + kScreens * kOutputsPerScreen + update;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["frames"] = static_cast<double>(frames) / n;
  state.counters["floor"] = static_cast<double>(floor) / n;
  state.counters["ratio"] =
      floor > 0 ? static_cast<double>(frames) / static_cast<double>(floor) : 0;
}
BENCHMARK(BM_TakeFrames)
    ->ArgsProduct({{0, 1}, {SWAP_TAKE_MODE, COPY_TAKE_MODE}})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
