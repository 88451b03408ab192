// The blender mix of a 32-output screen (every connector of the eight output cards) beside
// as many bare acknowledged card writes as the screen has output slots, in the same run,
// with the requests the mix really sends per call: one per slot, however many of the
// slot's connectors the screen holds.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "BUSL_InterfaceManage.h"
#include "BUSL_ScreenManage.h"
#include "BenchCards.h"
#include "BenchDevice.h"
#include "CardSlots.h"

namespace {

constexpr std::uint16_t kOutputCard = 0x7746;
static_assert(OUTPUT_SLOT_NUM * 4 == SCREEN_OUTPUT_NUM);

struct MixWall : benchsupport::BenchDevice {
  MixWall()
      : BenchDevice({[](vchassis::Scenario &s) {
                       for (int slot = OUTPUT_SLOT_FIRST; slot <= OUTPUT_SLOT_LAST; ++slot)
                         testsupport::AddCard(s, slot, kOutputCard, vchassis::Family::kDF);
                     },
                     nullptr, true}) {
    root->InterfaceManage = BUSL_CreateInterfaceManageStruct();
    root->InterfaceManage->Init("./data/Interfaces/");
    for (std::uint8_t slot = OUTPUT_SLOT_FIRST; slot <= OUTPUT_SLOT_LAST; ++slot) {
      testsupport::MarkCardOnline(device(), slot, kOutputCard, false);
      for (std::uint8_t k = 0; k < 4; ++k)
        root->InterfaceManage->BUSL_CreateAndLoadInterface(slot, k, 0, kOutputCard, 0);
    }
    screen->Init("./data/ScreenList/NorScreen/NorScreen0/", 0, NorScreenType);
    for (int i = 0; i < SCREEN_OUTPUT_NUM; ++i)
      screen->OutInterfaceId[i] = static_cast<std::uint32_t>(OUTPUT_SLOT_FIRST + i / 4) << 16 |
                                  static_cast<std::uint32_t>(i % 4) << 8;
    screen->OutInterfaceNum = SCREEN_OUTPUT_NUM;
  }
  ~MixWall() { screen->Dispose(); }
  long CardRequests() const { return static_cast<long>(chassis->Requests("card").size()); }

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
