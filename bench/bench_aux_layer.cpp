// A program layer of an AUX screen (two connectors of the AUX card, 60 Hz) showing a 1080p
// input over both outputs, moved a sample back and forth: the layer change's time (freeze,
// AUX scaler blocks, memory erases, unfreeze, with the device's real frame waits and erase
// polling) against the eleven frame periods it waits, as their ratio, and its card requests.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "BUSL_HVSplitCalcParm.h"
#include "BUSL_InterfaceManage.h"
#include "BUSL_ScenePlayManage.h"
#include "BUSL_ScreenListManage.h"
#include "BenchDevice.h"
#include "CardSlots.h"
#include "busl_ddr_manage.h"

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
      : BenchDevice({[](vchassis::Scenario &s) {
                       testsupport::AddCard(s, kInput, kInputCard, vchassis::Family::kDF);
                       testsupport::AddCard(s, kAux, kAuxCard, vchassis::Family::kDF);
                     },
                     nullptr, true}) {
    root->InterfaceManage = BUSL_CreateInterfaceManageStruct();
    root->InterfaceManage->Init("./data/Interfaces/");
    testsupport::MarkCardOnline(device(), kInput, kInputCard, false);
    testsupport::MarkCardOnline(device(), kAux, kAuxCard, false);
    root->InterfaceManage->BUSL_CreateAndLoadInterface(kInput, 0, 0, kInputCard, 0);
    for (std::uint8_t k = 0; k < 2; ++k)
      root->InterfaceManage->BUSL_CreateAndLoadInterface(kAux, k, 0, kAuxCard, 0);
    {
      BUSL_InterfaceHold hold(*root->InterfaceManage, kInput, 0);
      hold.data().actualTimingData->SetObjectInt("horizontal", "addTime", 1920);
      hold.data().actualTimingData->SetObjectInt("vertical", "addTime", 1080);
    }
    slot_info_t record{};
    device().BUSL_GetSlotInfoFromData(kInput, &record);
    record.connectors[0].capacityMode = EN_INTERFACE_SL;
    device().BUSL_SetSlotInfoToData(kInput, &record);
    for (int slot = 0; slot < SLOT_NUM; ++slot) {
      root->ScalerManage[slot] = BUSL_CreateScalerManageStruct();
      root->ScalerManage[slot]->Init(static_cast<std::uint8_t>(slot));
    }
    root->CrossManage = BUSL_CreateCrossManageStruct();
    root->CrossManage->Init();
    root->ddr_manage.reset(busl_creat_ddrmanage_struct());
    root->ddr_manage->Init();
    root->ScreenListManage = BUSL_CreateScreenListManageStruct();
    root->ScreenListManage->Init();

    screen = root->ScreenListManage->Func_CreateScreen(0, AuxScreenType);
    screen->OutInterfaceNum = 2;
    screen->frame_rate = kRate;
    for (int i = 0; i < 2; ++i) {
      const auto id = static_cast<std::uint32_t>(kAux << 16 | i << 8);
      screen->OutInterfaceId[i] = id;
      screen->outputInfos[i] = {
          id, static_cast<std::uint8_t>(i), 1, {1920 * i, 0, 1920, 1080}, {0, 0, 1920, 1080}, {}};
    }
    layer = BUSL_CreateLayerManageStruct();
    layer_info_t &info = layer->layer_info;
    info.layer_Identi = {0, AuxScreenType, {}, LAYER_IN_PGM, {}, 1, {}, en_AuxLayer, {}};
    info.opacity = 100;
    info.layer_source.type = SOURCE_INPUT;
    info.layer_source.id = static_cast<std::uint32_t>(kInput) << 16;
    info.layer_source.layer_source_crop[0] = {
        info.layer_source.id, SOURCE_INPUT, {}, 0, {}, 100000, 100000, 0, 0};
    info.layer_source.crop_num = 1;
    screen->ScenePlayManage[0]->AddLayerNode(layer);
  }
  ~LayerOnAuxScreen() {
    root->ScreenListManage.reset();
    root->ddr_manage.reset();
    root->CrossManage.reset();
    for (auto &pool : root->ScalerManage)
      if (pool) {
        pool->Dispose();
        pool.reset();
      }
  }

  // The layer over the seam of the two outputs, a sample apart each time.
  en_err_code Move(int step) {
    layer->layer_info.layer_window = {1920, 1080, 960 + step % 2, 0};
    return layer->Func_setLayerCalcParam(layer->layer_info.layer_Identi, 1);
  }
  long CardRequests() const { return static_cast<long>(chassis->Requests("card").size()); }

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
