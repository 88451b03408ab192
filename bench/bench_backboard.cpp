// The back board's serial side: replies cut and dispatched per second (in memory, and
// through the reader thread over a pseudo-terminal), and how stale the power-supply
// record gets while requests hold the main-run flag back to back, when the query thread
// skips its cycles.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "BUSL_BackBoardManage.h"
#include "BUSL_BoxManage.h"
#include "InProcessChassis.h"
#include "MIO_Paths.h"
#include "MIO_Time.h"
#include "TestSupport.h"
#include "busl_ddr_manage.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kBatch = 50;

// A started back board against the in-process chassis, its fixed paths in a scratch
// directory; queries run only when asked for.
struct Board {
  testsupport::TempDir dir;
  testsupport::FakeCommandRunner commands;  // the power cycle's crosspoint tool
  std::unique_ptr<testsupport::InProcessChassis> chassis;
  BUSL_BoxManage *root = nullptr;
  std::unique_ptr<BUSL_BackBoardManage> board;
  explicit Board(unsigned query_period_ms = 1000) {
    MIO_SetPathRoot(dir.path());
    g_backboard_timing.power_cycle_pause_ms = 1;
    g_backboard_timing.query_period_ms = query_period_ms;
    root = BUSL_CreateBoxManageStruct();
    gpBoxManage = root;
    chassis = std::make_unique<testsupport::InProcessChassis>();
    MIO_PathsForTests().back_mcu_port = chassis->serial_path();
    board = BUS_BackBoardManageCreate();
    board->Init();
  }
  ~Board() {
    board->Dispose();
    board.reset();
    chassis.reset();
    gpBoxManage = nullptr;
    root->Dispose();
    g_backboard_timing = BUSL_BackBoardTiming{};
    MIO_SetPathRoot("");
  }
};

Bytes PhyReply(std::uint8_t input, std::uint8_t output) {
  return testsupport::McuReply(MCU_REG_PHY, {input, output, 0, 0x20});
}

void BM_CutAndDispatchInMemory(benchmark::State &state) {
  ByteBufferClass *ring = ByteBufferClassCreate();
  BytesClass *packet = BytesClassCreate();
  ring->Init(2000);
  packet->Init(1000);
  auto board = BUS_BackBoardManageCreate();
  Bytes chunk;
  for (int i = 0; i < kBatch; ++i) {
    const Bytes r = PhyReply(static_cast<std::uint8_t>(i), 0);
    chunk.insert(chunk.end(), r.begin(), r.end());
  }
  for (auto _ : state) {
    ring->Write(chunk.data(), static_cast<int>(chunk.size()));
    while (ring->GetPacket(packet) > 0) board->Execute(*packet);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  ring->Dispose();
  packet->Dispose();
}
BENCHMARK(BM_CutAndDispatchInMemory);

void BM_ReaderThroughThePort(benchmark::State &state) {
  Board b;
  Bytes batch;
  std::uint8_t round = 0;
  for (auto _ : state) {
    ++round;
    batch.clear();
    for (int i = 0; i < kBatch; ++i) {
      const Bytes r = PhyReply(static_cast<std::uint8_t>(i), round);
      batch.insert(batch.end(), r.begin(), r.end());
    }
    b.chassis->InjectSerial(batch);
    const std::uint64_t give_up = MIO_GetMonotonic_ms() + 5000;
    for (;;) {
      const PHY_LinkStatus_t phy = b.board->PHYLinkStatus();
      if (phy.InputPHY == kBatch - 1 && phy.OutputPHY == round) break;
      if (MIO_GetMonotonic_ms() > give_up) {
        state.SkipWithError("replies not dispatched");
        return;
      }
      std::this_thread::yield();
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ReaderThroughThePort)->UseRealTime();

// Arguments: how long each request holds the flag and the gap before the next one, in
// microseconds; (0, 0) is the device without requests. The query period is 10 ms here
// instead of the device's second, so the ages are also given in periods.
void BM_PresenceAgeWhileTheMainRunFlagIsHeld(benchmark::State &state) {
  const auto hold_us = static_cast<unsigned>(state.range(0));
  const auto gap_us = static_cast<unsigned>(state.range(1));
  constexpr unsigned kPeriodMs = 10;
  constexpr unsigned kRunMs = 2000;
  Board b(kPeriodMs);
  for (auto _ : state) {
    const auto before = b.chassis->Requests("mcu");
    const double start = before.empty() ? 0 : before.back().t;
    std::atomic<bool> done{false};
    std::thread requests([&] {
      while (hold_us > 0 && !done) {
        cfg_mainrun_flag(1, EN_MAINRUN_PRI_MID);
        std::this_thread::sleep_for(std::chrono::microseconds(hold_us));
        cfg_mainrun_flag(0, EN_MAINRUN_PRI_MID);
        std::this_thread::sleep_for(std::chrono::microseconds(gap_us));
      }
    });
    b.root->IsRunning = 1;
    MIO_Sleep_ms(kRunMs);
    b.root->IsRunning = 0;
    done = true;
    requests.join();

    std::vector<double> asked = {start};
    for (const auto &r : b.chassis->Requests("mcu"))
      if (r.code == 0 && r.addr == MCU_REG_POWER && r.t > start) asked.push_back(r.t);
    asked.push_back(start + kRunMs / 1000.0);
    double worst = 0;
    for (size_t i = 1; i < asked.size(); ++i) worst = std::max(worst, asked[i] - asked[i - 1]);
    state.counters["power_reads"] = static_cast<double>(asked.size() - 2);
    state.counters["max_age_ms"] = worst * 1000;
    state.counters["max_age_periods"] = worst * 1000 / kPeriodMs;
    state.counters["mean_age_ms"] = kRunMs / static_cast<double>(asked.size() - 1);
  }
}
BENCHMARK(BM_PresenceAgeWhileTheMainRunFlagIsHeld)
    ->Args({0, 0})
    ->Args({1000, 1000})
    ->Args({10000, 100})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
