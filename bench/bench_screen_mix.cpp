// The blender mix of a 32-output screen (every connector of the eight output cards) beside
// as many bare acknowledged card writes as the screen has output slots, in the same run,
// with the requests the mix really sends per call: one per slot, however many of the
// slot's connectors the screen holds.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "BUSL_ScreenManage.h"
#include "BenchCards.h"
#include "BenchScreens.h"

namespace {

static_assert(OUTPUT_SLOT_NUM * 4 == SCREEN_OUTPUT_NUM);

struct MixWall : benchsupport::OutputCardWall {
  MixWall() {
    screen->Init("./data/ScreenList/NorScreen/NorScreen0/", 0, NorScreenType);
    for (int i = 0; i < SCREEN_OUTPUT_NUM; ++i)
      screen->OutInterfaceId[i] = static_cast<std::uint32_t>(OUTPUT_SLOT_FIRST + i / 4) << 16 |
                                  static_cast<std::uint32_t>(i % 4) << 8;
    screen->OutInterfaceNum = SCREEN_OUTPUT_NUM;
  }
  ~MixWall() { screen->Dispose(); }

  BUSL_ScreenManage *screen = BUSL_CreateScreenManageStruct();
};

// One step of a T-bar: a new mix, acknowledged by every slot.
void BM_ScreenMix32Outputs(benchmark::State &state) {
  MixWall wall;
  const long before = wall.CardRequests();
  int mix = 0;
  for (auto _ : state)
    if (wall.screen->Func_SetScreenMix(mix++ & 127, 1) != ACK_OK)
      state.SkipWithError("mix not acknowledged");
  state.counters["requests"] = benchmark::Counter(static_cast<double>(wall.CardRequests() - before),
                                                  benchmark::Counter::kAvgIterations);
  state.counters["slots"] = OUTPUT_SLOT_NUM;
}
BENCHMARK(BM_ScreenMix32Outputs)->UseRealTime();

// Its floor: one bare acknowledged write per output slot.
void BM_BareCardWritesPerOutputSlot(benchmark::State &state) {
  benchsupport::BareCardWrites(state, benchsupport::kDfCardSlot, 0x7746, OUTPUT_SLOT_NUM);
}
BENCHMARK(BM_BareCardWritesPerOutputSlot)->UseRealTime();

}  // namespace
