// Card error recovery against the virtual chassis played in-process: an output card's
// interrupt, counted in card requests against the fewest its register map allows, one
// read of the connect-status block and, where the handler reads it, one of the genlock
// status ("ratio" 1 means no request beyond them).
#include <benchmark/benchmark.h>

#include <memory>

#include "BUSL_BoxManage.h"
#include "BUSL_CardAddress.h"
#include "BUSL_DeviceAuxErr.h"
#include "BUSL_DeviceManage.h"
#include "CardSlots.h"
#include "InProcessChassis.h"
#include "MIO_Net.h"
#include "MIO_Paths.h"
#include "TestSupport.h"

namespace {

// Fails for whichever interface is asked and leaves the buffer untouched, so the host's own
// hardware address does not enter the run.
bool NoInterface(const char *, std::uint8_t *) { return false; }

constexpr std::uint16_t kOutputCard = 0x7746;
constexpr int kSlot = OUTPUT_SLOT_FIRST + 3;

void BM_OutputCardInterrupt(benchmark::State &state) {
  testsupport::TempDir dir(true);
  testsupport::FakeCommandRunner commands;
  testsupport::InstallNodeFiles(dir.path());
  MIO_SetPathRoot(dir.path() + "/root");
  MIO_SetHwAddrReaderForTests(NoInterface);
  // The timing is a process-wide global, so it is saved here and put back at the end; otherwise
  // later benchmarks in the same process would run with a zero delay.
  const BUSL_OnlineTiming saved_online = g_online_timing;
  g_online_timing.connect_read_delay_ms = 0;
  auto chassis = std::make_unique<testsupport::InProcessChassis>([](vchassis::Scenario &s) {
    s.cards.clear();
    testsupport::AddCard(s, kSlot, kOutputCard, vchassis::Family::kDF);
  });
  BUSL_BoxManage *root = BUSL_CreateBoxManageStruct();
  root->pDataList = ZListClassCreateSimple();
  root->IsRunning = 1;
  gpBoxManage = root;
  root->DeviceManage = BUSL_CreateDeviceManageStruct();
  root->DeviceManage->Init("./data/Device/");
  root->InterfaceManage = BUSL_CreateInterfaceManageStruct();
  root->InterfaceManage->Init("./data/Interfaces/");
  testsupport::MarkCardOnline(*root->DeviceManage, kSlot, kOutputCard, false);

  std::uint32_t genlock = 0;
  BUSL_FuncCodeAddress(EN_CARD_VERSION_DF, kOutputCard, OUTPUT_GENLOCK_STATUS, 0, 0, 0, &genlock);
  // Requests recorded during the set-up lie below this index and are left out of the count.
  const std::size_t before = chassis->Requests("card").size();
  // The slot number travels in the pointer value itself, so there is no storage to keep alive or
  // free.
  void *datum = reinterpret_cast<void *>(static_cast<std::intptr_t>(kSlot));
  for (auto _ : state) OnAuxError(datum);
  const auto requests = chassis->Requests("card");
  double all = 0, genlock_reads = 0;
  for (std::size_t i = before; i < requests.size(); ++i) {
    ++all;
    if (requests[i].addr == static_cast<long>(genlock)) ++genlock_reads;
  }
  const double n = static_cast<double>(state.iterations());
  // The second read joins the floor once a genlock read was seen. Ten interrupts with ten block
  // reads and ten genlock reads give 20 / 10 / 2 = 1; one extra request per interrupt gives 1.5.
  const double floor = 1 + (genlock_reads > 0 ? 1 : 0);
  state.counters["requests"] = all / n;
  state.counters["floor"] = floor;
  state.counters["ratio"] = all / n / floor;

  // Both managers are released while the chassis still exists, and the global pointer is cleared
  // before the root it points to is disposed.
  root->InterfaceManage.reset();
  root->DeviceManage.reset();
  chassis.reset();
  gpBoxManage = nullptr;
  root->Dispose();
  g_online_timing = saved_online;
  MIO_SetHwAddrReaderForTests(nullptr);
  MIO_SetPathRoot("");
}
BENCHMARK(BM_OutputCardInterrupt)->UseRealTime();

}  // namespace
