// A layer moved on a 2 x 2 wall of single-link outputs (two output cards, two outputs each)
// showing a 1080p input over all four: the card requests and crosspoint connections of one
// move against the fewest the register map allows (a SHRINK_PARAM per card and part, a
// ZOOM_PARAM per zoom job, a route per bound scaler, a zero block only for a scaler that
// ends up free), as their ratio; and the move's time beside one acknowledged card write
// (a SHRINK_PARAM block) in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "BUSL_HVSplitCalcParm.h"
#include "BUSL_ScreenListManage.h"
#include "BenchCards.h"
#include "BenchDevice.h"

namespace {

constexpr std::uint8_t kInput = INPUT_SLOT_FIRST;
constexpr std::uint8_t kCards[2] = {OUTPUT_SLOT_FIRST, OUTPUT_SLOT_FIRST + 1};
constexpr std::uint16_t kInputCard = 0x7701;
constexpr std::uint16_t kOutputCard = 0x7746;
constexpr std::uint8_t kLayerId = 1;

using Scalers = std::set<std::pair<int, int>>;  // (slot, scaler)

struct LayerOnWall : benchsupport::BenchDevice {
  static std::vector<benchsupport::BenchCard> Outputs() {
    return {{kCards[0], kOutputCard}, {kCards[1], kOutputCard}};
  }

  LayerOnWall()
      : BenchDevice(
            {benchsupport::LayerRoad::Cards({kInput, kInputCard}, Outputs()), nullptr, true}) {
    // Card A's outputs above card B's.
    screen = root->ScreenListManage->Func_CreateScreen(0, NorScreenType);
    screen->OutInterfaceNum = 4;
    screen->screen_src_cap = EN_INTERFACE_SL;
    for (int i = 0; i < 4; ++i) {
      const auto id = static_cast<std::uint32_t>(kCards[i / 2] << 16 | (i % 2) << 8);
      screen->OutInterfaceId[i] = id;
      screen->outputInfos[i] = {id,
                                static_cast<std::uint8_t>(i),
                                1,
                                {1920 * (i % 2), 1080 * (i / 2), 1920, 1080},
                                {0, 0, 1920, 1080},
                                {}};
    }
    layer = road.AddInputLayer(*screen, NorScreenType, kLayerId, en_NorLayer);
  }

  // The layer over the middle of the wall, a sample or two apart each time.
  en_err_code Move(int step) {
    layer->layer_info.layer_window = {1920, 1080, 960 + step % 2, 540 + step % 2};
    return layer->Func_setLayerCalcParam(layer->layer_info.layer_Identi, 1);
  }
  Scalers Shrinks() const {
    Scalers out;
    for (std::uint8_t slot : kCards)
      for (int s = 0; s < SCALER_NUM; ++s) {
        const ShrinkScalerInfo_t &x = root->ScalerManage[slot]->ScalerInfo[s].shrink_scaler;
        if (x.bind_times != 0 && x.layer_id_list[0] == kLayerId) out.insert({slot, s});
      }
    return out;
  }
  long Zooms() const {
    long n = 0;
    for (std::uint8_t slot : kCards)
      for (const ScalerInfo_t &s : root->ScalerManage[slot]->ScalerInfo)
        for (const ZoomScalerInfo_t &z : s.zoom_scaler) n += z.bind_sta != 0;
    return n;
  }
  long CardRequests() const { return static_cast<long>(chassis->Requests("card").size()); }
  long CrosspointWrites() const {
    long n = 0;
    for (const auto &r : chassis->PlatRequests()) n += r.kind == "crosspoint" && r.cmd == "write";
    return n;
  }

  benchsupport::LayerRoad road{*root, {kInput, kInputCard}, Outputs()};
  BUSL_ScreenManage *screen = nullptr;
  BUSL_LayerManage *layer = nullptr;
};

void BM_LayerMoveOnTwoByTwoWall(benchmark::State &state) {
  LayerOnWall wall;
  if (wall.Move(0) != ACK_OK) state.SkipWithError("the first placement failed");
  // The crosspoint writes of one connection, to count the routes by.
  const long before_route = wall.CrosspointWrites();
  wall.root->CrossManage->Source_Channel_Switch(kInput, 0, kCards[0], 15, 0);
  const long per_route = wall.CrosspointWrites() - before_route;
  const Scalers held = wall.Shrinks();
  if (held.size() != 2 || wall.Zooms() != 4 || per_route <= 0)
    state.SkipWithError("the layer did not take one scaler and two outputs per card");

  using Clock = std::chrono::steady_clock;
  using Micros = std::chrono::duration<double, std::micro>;
  const long requests_before = wall.CardRequests();
  const long routes_before = wall.CrosspointWrites();
  int step = 1;
  const auto start = Clock::now();
  for (auto _ : state)
    if (wall.Move(step++) != ACK_OK) state.SkipWithError("a move failed");
  const Micros moving = Clock::now() - start;
  const long requests = wall.CardRequests() - requests_before;
  const long routes = (wall.CrosspointWrites() - routes_before) / per_route;

  // The floor: what changes hands and what must be written for the layer where it is now.
  const Scalers after = wall.Shrinks();
  long freed = 0;
  for (const auto &s : held) freed += after.count(s) == 0;
  const long floor =
      static_cast<long>(after.size()) + wall.Zooms() + static_cast<long>(after.size());

  // One acknowledged card write, as many times: a block to a scaler nobody holds.
  const auto write_start = Clock::now();
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i)
    if (ShrinkScalerParamSend(kCards[1], 7, _ShrinkScalerParam_t{}) != ACK_OK)
      state.SkipWithError("the write was not acknowledged");
  const Micros writing = Clock::now() - write_start;

  const auto n = static_cast<double>(state.iterations());
  const double per_move = (static_cast<double>(requests) + static_cast<double>(routes)) / n;
  state.counters["card_requests"] = static_cast<double>(requests) / n;
  state.counters["routes"] = static_cast<double>(routes) / n;
  state.counters["floor"] = static_cast<double>(floor + freed);
  state.counters["ratio"] = per_move / static_cast<double>(floor + freed);
  state.counters["move_us"] = moving.count() / n;
  state.counters["write_us"] = writing.count() / n;
  state.counters["time_ratio"] = writing.count() > 0 ? moving.count() / writing.count() : 0;
}
BENCHMARK(BM_LayerMoveOnTwoByTwoWall)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
