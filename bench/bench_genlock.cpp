// The external genlock poll against the virtual chassis played in-process: card-link
// requests per pass, steady and with the reference moving every pass (each then applies
// the genlock again), against the register map's floor of one six-byte back-board read
// ("ratio" 1 means no request beyond it).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "InProcessChassis.h"
#include "MIO_Net.h"
#include "MIO_Paths.h"
#include "TestSupport.h"

namespace {

bool NoInterface(const char *, std::uint8_t *) { return false; }

struct Device {
  testsupport::TempDir dir{true};
  testsupport::FakeCommandRunner commands;
  std::unique_ptr<testsupport::InProcessChassis> chassis;
  BUSL_BoxManage *root = nullptr;

  Device() {
    testsupport::InstallNodeFiles(dir.path());
    MIO_SetPathRoot(dir.path() + "/root");
    MIO_SetHwAddrReaderForTests(NoInterface);
    g_backboard_timing.state_retry_ms = 1;
    g_backboard_timing.reply_wait_ms = 1;
    g_backboard_timing.power_cycle_pause_ms = 1;
    chassis = std::make_unique<testsupport::InProcessChassis>(
        [](vchassis::Scenario &s) { s.cards.clear(); });
    root = BUSL_CreateBoxManageStruct();
    root->pDataList = ZListClassCreateSimple();
    gpBoxManage = root;
    root->DeviceManage = BUSL_CreateDeviceManageStruct();
    root->DeviceManage->Init("./data/Device/");
    root->DeviceManage->genlockData->SetInt("type", EN_GENLOCK_GENLOCK);
    const genlockSignal_info_t syncing{1, EN_GENLOCK_SIGNAL_SYNCING};
    root->DeviceManage->BUSL_SetGenlockSignalInfoToData(&syncing);
  }
  ~Device() {
    root->DeviceManage.reset();
    chassis.reset();
    gpBoxManage = nullptr;
    root->Dispose();
    MIO_SetHwAddrReaderForTests(nullptr);
    g_backboard_timing = BUSL_BackBoardTiming{};
    MIO_SetPathRoot("");
  }
  long LinkRequests() const {
    long n = 0;
    for (const char *kind : {"backboard", "card", "broadcast"})
      n += static_cast<long>(chassis->Requests(kind).size());
    return n;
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
