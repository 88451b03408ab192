// An unchanged re-enable of a screen of every output connector (32; 24 on C15) through the
// screen group's request path against the in-process chassis: its card requests per call
// against the floor every enable repeats (fade and blend-out per output, one mix per
// output slot), and its time beside a trivial read through the same path, the screen's
// genlock-signal event read.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "BUSL_ScreenListManage.h"
#include "BenchScreens.h"
#include "DAT_ProtocolQuor4th.h"
#include "ProtocolFrames.h"
#include "ScreenOnChassis.h"
#include "busl_ddr_manage.h"

namespace {

static_assert(OUTPUT_SLOT_NUM * 4 == SCREEN_OUTPUT_NUM);

struct ScreenWall : benchsupport::OutputCardWall {
  ScreenWall() {
    root->ddr_manage.reset(busl_creat_ddrmanage_struct());
    root->ddr_manage->Init();
    root->ScreenListManage = BUSL_CreateScreenListManageStruct();
    root->ScreenListManage->Init();
    // Side by side, every connector of every output card.
    std::vector<std::string> outputs;
    for (int i = 0; i < SCREEN_OUTPUT_NUM; ++i)
      outputs.push_back(testsupport::Item(testsupport::OutputId(OUTPUT_SLOT_FIRST + i / 4, i % 4),
                                          1920 * i, 0, 0, 0, 1920, 1080));
    enable = "[" + testsupport::EnableItem(0, NorScreenType, outputs) + "]";
  }
  ~ScreenWall() {
    root->ScreenListManage.reset();
    root->ddr_manage.reset();
  }
  std::string enable;
};

void BM_ScreenUnchangedReEnable32Outputs(benchmark::State &state) {
  ScreenWall wall;
  testsupport::GroupRequest request(0x13, JSON_WRITE, 0x01, wall.enable);
  if (request.Run() != ACK_OK) state.SkipWithError("the first enable failed");

  using Clock = std::chrono::steady_clock;
  using Micros = std::chrono::duration<double, std::micro>;
  const long before = wall.CardRequests();
  const auto start = Clock::now();
  for (auto _ : state)
    if (request.Run() != ACK_OK) state.SkipWithError("the enable failed");
  const Micros enabling = Clock::now() - start;
  const long requests = wall.CardRequests() - before;

  // The trivial read, as many times.
  testsupport::GroupRequest read(0x13, JSON_EVENT_READ, 0x13, "", 0u << 16 | NorScreenType << 8);
  const auto read_start = Clock::now();
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i)
    if (read.Run() != ACK_OK) state.SkipWithError("the read failed");
  const Micros reading = Clock::now() - read_start;

  const auto n = static_cast<double>(state.iterations());
  state.counters["requests"] = static_cast<double>(requests) / n;
  state.counters["floor"] = 2 * SCREEN_OUTPUT_NUM + OUTPUT_SLOT_NUM;
  state.counters["enable_us"] = enabling.count() / n;
  state.counters["read_us"] = reading.count() / n;
  state.counters["ratio"] = reading.count() > 0 ? enabling.count() / reading.count() : 0;
}
BENCHMARK(BM_ScreenUnchangedReEnable32Outputs)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
