// The gamma map of one 1920-pixel feather band beside a bare loop of 1920 pow calls in the
// same run: the map needs the blending ramp (a power per pixel) and its gamma (another), so
// about twice the bare loop is its floor.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "BUSL_ScreenManage.h"

namespace {

constexpr int kWidth = 1920;

void BM_CalcFeatherGammaMap(benchmark::State &state) {
  output_info_t output{};
  output.featherInfo[FEATHER_LEFT] = {1, FEATHER_LEFT, 220, kWidth};
  std::vector<std::uint16_t> map(kWidth);
  for (auto _ : state) {
    if (_CalcFeatherGammaMap(FEATHER_LEFT, output, map.data()) != ACK_OK)
      state.SkipWithError("not computed");
    benchmark::DoNotOptimize(map.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth);
}
BENCHMARK(BM_CalcFeatherGammaMap);

// Its floor: one gamma power per pixel of the band.
void BM_BarePow1920(benchmark::State &state) {
  std::vector<std::uint16_t> map(kWidth);
  for (auto _ : state) {
    for (int i = 0; i < kWidth; ++i)
      map[i] = static_cast<std::uint16_t>(
          std::lround(4096 * std::pow(static_cast<double>(i) / kWidth, 1 / 2.2)));
    benchmark::DoNotOptimize(map.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth);
}
BENCHMARK(BM_BarePow1920);

}  // namespace
