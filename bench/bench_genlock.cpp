// The external genlock poll against the virtual chassis played in-process: card-link
// requests per pass, steady and with the reference moving every pass (each then applies
// the genlock again), against the register map's floor of one six-byte back-board read
// ("ratio" 1 means no request beyond it).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "BenchDevice.h"

namespace {

// The device with the genlock to the external reference, its signal syncing.
struct Device : benchsupport::BenchDevice {
  Device() {
    device().genlockData->SetInt("type", EN_GENLOCK_GENLOCK);
    const genlockSignal_info_t syncing{1, EN_GENLOCK_SIGNAL_SYNCING};
    device().BUSL_SetGenlockSignalInfoToData(&syncing);
  }
};

void Passes(benchmark::State &state, bool moving) {
  Device d;
  BUSL_DeviceManage &device = *d.root->DeviceManage;
  device.InquireExtGenlockSignal_Pass();
  const long before = d.LinkRequests();
  std::uint32_t count = 2083333;
  for (auto _ : state) {
    if (moving) {
      state.PauseTiming();
      count = count == 2083333 ? 2083433 : 2083333;
      d.chassis->Command(R"({"cmd":"genlock","stable":1,"count":)" + std::to_string(count) + "}");
      state.ResumeTiming();
    }
    device.InquireExtGenlockSignal_Pass();
  }
  const double requests =
      static_cast<double>(d.LinkRequests() - before) / static_cast<double>(state.iterations());
  const double floor = 1;  // the reference measurement's one read
  state.counters["requests"] = requests;
  state.counters["floor"] = floor;
  state.counters["ratio"] = requests / floor;
}

void BM_GenlockPassSteady(benchmark::State &state) { Passes(state, false); }
void BM_GenlockPassReapplying(benchmark::State &state) { Passes(state, true); }
BENCHMARK(BM_GenlockPassSteady)->UseRealTime();
BENCHMARK(BM_GenlockPassReapplying)->UseRealTime();

}  // namespace
