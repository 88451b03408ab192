// A program layer of an AUX screen (two connectors of the AUX card, 60 Hz) showing a 1080p
// input over both outputs, moved a sample back and forth: the layer change's time (freeze,
// AUX scaler blocks, memory erases, unfreeze, with the device's real frame waits and erase
// polling) against the eleven frame periods it waits, as their ratio, and its card requests.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "BUSL_HVSplitCalcParm.h"
#include "BUSL_ScreenListManage.h"
#include "BenchCards.h"
#include "BenchDevice.h"

namespace {

constexpr std::uint8_t kInput = INPUT_SLOT_FIRST;
constexpr std::uint8_t kAux = AUX_SLOT;
constexpr std::uint16_t kInputCard = 0x7701;
constexpr std::uint16_t kAuxCard = 0x7749;
constexpr int kRate = 6000;
// The waits of one change: 3 + 2 + 3 + 3 frame periods.
constexpr int kFrameWaits = 11;

struct LayerOnAuxScreen : benchsupport::BenchDevice {
  LayerOnAuxScreen()
      : BenchDevice({benchsupport::LayerRoad::Cards({kInput, kInputCard}, {{kAux, kAuxCard}}),
                     nullptr, true}) {
    screen = root->ScreenListManage->Func_CreateScreen(0, AuxScreenType);
    screen->OutInterfaceNum = 2;
    screen->frame_rate = kRate;
    for (int i = 0; i < 2; ++i) {
      const auto id = static_cast<std::uint32_t>(kAux << 16 | i << 8);
      screen->OutInterfaceId[i] = id;
      screen->outputInfos[i] = {
          id, static_cast<std::uint8_t>(i), 1, {1920 * i, 0, 1920, 1080}, {0, 0, 1920, 1080}, {}};
    }
    layer = road.AddInputLayer(*screen, AuxScreenType, 1, en_AuxLayer);
  }

  // The layer over the seam of the two outputs, a sample apart each time.
  en_err_code Move(int step) {
    layer->layer_info.layer_window = {1920, 1080, 960 + step % 2, 0};
    return layer->Func_setLayerCalcParam(layer->layer_info.layer_Identi, 1);
  }
  long CardRequests() const { return static_cast<long>(chassis->Requests("card").size()); }

  benchsupport::LayerRoad road{*root, {kInput, kInputCard}, {{kAux, kAuxCard}}};
  BUSL_ScreenManage *screen = nullptr;
  BUSL_LayerManage *layer = nullptr;
};

void BM_AuxLayerChange(benchmark::State &state) {
  LayerOnAuxScreen aux;
  if (aux.Move(0) != ACK_OK) state.SkipWithError("the first placement failed");
  using Clock = std::chrono::steady_clock;
  using Millis = std::chrono::duration<double, std::milli>;
  const long requests_before = aux.CardRequests();
  int step = 1;
  const auto start = Clock::now();
  for (auto _ : state)
    if (aux.Move(step++) != ACK_OK) state.SkipWithError("a change failed");
  const Millis changing = Clock::now() - start;
  const auto n = static_cast<double>(state.iterations());
  const double frames_ms = kFrameWaits * static_cast<double>(100000 / kRate);
  state.counters["change_ms"] = changing.count() / n;
  state.counters["frames_ms"] = frames_ms;
  state.counters["ratio"] = changing.count() / n / frames_ms;
  state.counters["card_requests"] = static_cast<double>(aux.CardRequests() - requests_before) / n;
}
BENCHMARK(BM_AuxLayerChange)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
