// The geometric stages of one layer calculation (a 4K input in four strips over a wall of
// every output a screen takes, single-link, one output card slot per column) against
// allocating and clearing one work area, the floor every calculation pays, measured in
// the same run ("ratio" 1 would mean the stages cost no more than their work area).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "BUSL_HVSplitCalcParm.h"
#include "BUSL_InterfaceManage.h"
#include "BUSL_ScreenManage.h"
#include "BenchDevice.h"
#include "CardSlots.h"
#include "MIO_Malloc.h"

namespace {

constexpr std::uint8_t kInputSlot = INPUT_SLOT_FIRST;
constexpr std::uint16_t kInputCard = 0x7701;
constexpr int kColumns = OUTPUT_SLOT_NUM;
constexpr int kRows = SCREEN_OUTPUT_NUM / kColumns;
static_assert(kColumns * kRows == SCREEN_OUTPUT_NUM);

// A live 3840 x 2160 input of 4K capacity, a normal screen of kColumns x kRows outputs of
// 1920 x 1080, and a layer showing the input over the whole wall.
struct FourKOverWall : benchsupport::BenchDevice {
  FourKOverWall()
      : BenchDevice({[](vchassis::Scenario &s) {
                       testsupport::AddCard(s, kInputSlot, kInputCard, vchassis::Family::kDF);
                     },
                     nullptr, true}) {
    root->InterfaceManage = BUSL_CreateInterfaceManageStruct();
    root->InterfaceManage->Init("./data/Interfaces/");
    testsupport::MarkCardOnline(device(), kInputSlot, kInputCard, false);
    root->InterfaceManage->BUSL_CreateAndLoadInterface(kInputSlot, 0, 0, kInputCard, 0);
    {
      BUSL_InterfaceHold hold(*root->InterfaceManage, kInputSlot, 0);
      hold.data().actualTimingData->SetObjectInt("horizontal", "addTime", 3840);
      hold.data().actualTimingData->SetObjectInt("vertical", "addTime", 2160);
    }
    slot_info_t record{};
    device().BUSL_GetSlotInfoFromData(kInputSlot, &record);
    record.connectors[0].capacityMode = EN_INTERFACE_4K;
    device().BUSL_SetSlotInfoToData(kInputSlot, &record);

    screen->Init("./data/ScreenList/Screen0/", 0, NorScreenType);
    screen->OutInterfaceNum = SCREEN_OUTPUT_NUM;
    screen->screen_src_cap = EN_INTERFACE_SL;
    for (int i = 0; i < SCREEN_OUTPUT_NUM; ++i) {
      const int column = i % kColumns, row = i / kColumns;
      const std::uint32_t id =
          static_cast<std::uint32_t>((OUTPUT_SLOT_FIRST + column) << 16 | row << 8);
      screen->OutInterfaceId[i] = id;
      screen->outputInfos[i] = {id,
                                static_cast<std::uint8_t>(i),
                                1,
                                {1920 * column, 1080 * row, 1920, 1080},
                                {0, 0, 1920, 1080},
                                {}};
    }

    layer_info_t &info = layer->layer_info;
    info.layer_Identi = {0, NorScreenType, {}, LAYER_IN_PGM, {}, 1, {}, en_NorLayer, {}};
    info.layer_source.type = SOURCE_INPUT;
    info.layer_source.id = static_cast<std::uint32_t>(kInputSlot) << 16;
    info.layer_source.layer_source_crop[0] = {
        info.layer_source.id, SOURCE_INPUT, {}, 0, {}, 100000, 100000, 0, 0};
    info.layer_source.crop_num = 1;
    info.layer_window = {1920 * kColumns, 1080 * kRows, 0, 0};
  }
  ~FourKOverWall() { screen->Dispose(); }

  // The stages up to the scaler allocation, in the work area given.
  bool Stages(_LayerCalc_t *calc) {
    return ShrinkParamCalc(screen, layer.get(), calc) == ACK_OK &&
           SpiteCalc(screen, layer.get(), calc) == ACK_OK && ZoomParamCalc(calc) == ACK_OK;
  }

  BUSL_ScreenManage *screen = BUSL_CreateScreenManageStruct();
  std::unique_ptr<BUSL_LayerManage> layer = std::make_unique<BUSL_LayerManage>();
};

void BM_LayerGeometricStages(benchmark::State &state) {
  FourKOverWall wall;
  MIO_UniqueBuffer<_LayerCalc_t> calc(
      static_cast<_LayerCalc_t *>(MIO_Malloc(sizeof(_LayerCalc_t))));
  std::memset(calc.get(), 0, sizeof(_LayerCalc_t));
  if (!wall.Stages(calc.get()) || calc->src_port_num != 4 ||
      calc->valid_port_num != SCREEN_OUTPUT_NUM)
    state.SkipWithError("the layer was not split over the wall");
  long jobs = 0;
  for (int p = 0; p < calc->valid_port_num; ++p) jobs += calc->port_scaler_calc[p].out_sub_num;

  using Clock = std::chrono::steady_clock;
  using Micros = std::chrono::duration<double, std::micro>;
  const auto stages_start = Clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(wall.Stages(calc.get()));
    benchmark::ClobberMemory();
  }
  const Micros stages = Clock::now() - stages_start;

  // The floor: one work area allocated, cleared and freed, as many times.
  const auto floor_start = Clock::now();
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) {
    void *area = MIO_Malloc(sizeof(_LayerCalc_t));
    std::memset(area, 0, sizeof(_LayerCalc_t));
    benchmark::DoNotOptimize(area);
    benchmark::ClobberMemory();
    MIO_Free(area);
  }
  const Micros floor = Clock::now() - floor_start;
  const auto n = static_cast<double>(state.iterations());
  state.counters["ports"] = calc->valid_port_num;
  state.counters["zoom_jobs"] = static_cast<double>(jobs);
  state.counters["work_area_kb"] = sizeof(_LayerCalc_t) / 1024.0;
  state.counters["stages_us"] = stages.count() / n;
  state.counters["floor_us"] = floor.count() / n;
  state.counters["ratio"] = floor.count() > 0 ? stages.count() / floor.count() : 0;
}
BENCHMARK(BM_LayerGeometricStages)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
