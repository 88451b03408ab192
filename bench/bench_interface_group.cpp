// The interface command group's full-detail read of a chassis with every slot filled,
// against a bare loopback echo of as many bytes in the same run; the card requests of one
// interface creation against the pushes it is made of, beside that many bare card writes;
// and the reads of one card's register dump against the fewest reads of at most 1024 bytes
// its table's blocks need.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "BUSL_InterfaceManage.h"
#include "BUSL_InterfaceSelftest.h"
#include "BenchCards.h"
#include "BenchDevice.h"
#include "BenchLoopback.h"
#include "CardSlots.h"
#include "DAT_ProtocolHelper.h"
#include "DAT_ProtocolQuor4th.h"
#include "ProtocolFrames.h"

namespace {

// Inputs 0x7706 in the input slots, outputs 0x7746 elsewhere and the AUX card, every
// interface made.
struct FullChassis : benchsupport::BenchDevice {
  static std::uint16_t ModelOf(int slot) {
    if (slot == AUX_SLOT) return 0x7749;
    return slot >= INPUT_SLOT_FIRST && slot <= INPUT_SLOT_LAST ? 0x7706 : 0x7746;
  }
  FullChassis()
      : BenchDevice({[](vchassis::Scenario &s) {
                       for (int slot = 0; slot < SLOT_NUM; ++slot)
                         testsupport::AddCard(s, slot, ModelOf(slot), vchassis::Family::kDF);
                     },
                     nullptr, true}) {
    root->InterfaceManage = BUSL_CreateInterfaceManageStruct();
    root->InterfaceManage->Init("./data/Interfaces/");
    for (int slot = 0; slot < SLOT_NUM; ++slot) {
      const auto s = static_cast<std::uint8_t>(slot);
      testsupport::MarkCardOnline(device(), s, ModelOf(slot), false);
      device().CreateSlotInterfaces(s, 0);
    }
  }
};

void BM_InterfaceFullDetailRead(benchmark::State &state) {
  FullChassis chassis;
  testsupport::GroupRequest request(0x12, JSON_READ, 0x00, "", 0 << 16 | 255 << 8);
  const std::vector<std::uint8_t> frame(request.buf.get(), request.buf.get() + 64);
  auto read = [&] {
    std::memcpy(request.buf.get(), frame.data(), frame.size());
    return request.Run();
  };
  if (read() != ACK_OK) state.SkipWithError("the full-detail read failed");
  const std::vector<std::uint8_t> answer(request.r.App4th.apro_data,
                                         request.r.App4th.apro_data + request.r.AproDataLen);

  using Clock = std::chrono::steady_clock;
  using Micros = std::chrono::duration<double, std::micro>;
  const auto handler_start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(read());
  const Micros handler = Clock::now() - handler_start;

  // The floor: the answer's bytes to a loopback echo and back, as many times.
  benchsupport::LoopbackEcho echo;
  std::vector<std::uint8_t> back(answer.size());
  const auto echo_start = Clock::now();
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i)
    if (!echo.Echo(answer.data(), answer.size(), back.data())) state.SkipWithError("no echo");
  const Micros floor = Clock::now() - echo_start;
  const auto n = static_cast<double>(state.iterations());
  state.counters["bytes"] = static_cast<double>(answer.size());
  state.counters["handler_us"] = handler.count() / n;
  state.counters["echo_us"] = floor.count() / n;
  state.counters["ratio"] = floor.count() > 0 ? handler.count() / floor.count() : 0;
}
BENCHMARK(BM_InterfaceFullDetailRead)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The pushes of a creation: image format, 3G-SDI level, HDCP, timing, cutout, colour
// range, image quality, test pattern, HDR and the slot's HDR bypass.
constexpr int kCreationPushes = 10;
// The requests they make to connector 0 of a 0x7746 card (the timing brings the test
// pattern, serial link and place with it; the cutout, colour range, HDR and bypass none).
constexpr int kCreationRequests = 11;

void BM_InterfaceCreation(benchmark::State &state) {
  constexpr std::uint8_t kSlot = benchsupport::kDfCardSlot;
  benchsupport::BenchDevice bench(
      {[](vchassis::Scenario &s) { testsupport::AddCard(s, kSlot, 0x7746, vchassis::Family::kDF); },
       nullptr, true});
  bench.root->InterfaceManage = BUSL_CreateInterfaceManageStruct();
  BUSL_InterfaceManage &interfaces = *bench.root->InterfaceManage;
  interfaces.Init("./data/Interfaces/");
  testsupport::MarkCardOnline(bench.device(), kSlot, 0x7746, false);
  const auto before = static_cast<long>(bench.chassis->Requests("card").size());
  for (auto _ : state) {
    interfaces.BUSL_DeleteInterface(kSlot, 0, 0, 0, 0);
    if (interfaces.BUSL_CreateAndLoadInterface(kSlot, 0, 0, 0x7746, 0) != ACK_OK)
      state.SkipWithError("not created");
  }
  const auto requests = static_cast<long>(bench.chassis->Requests("card").size()) - before;
  state.counters["requests"] =
      benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kAvgIterations);
  state.counters["pushes"] = kCreationPushes;
}
BENCHMARK(BM_InterfaceCreation)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Its floor: as many bare acknowledged writes to the same card as its pushes make.
void BM_BareCardWritesOfOneCreation(benchmark::State &state) {
  benchsupport::BareCardWrites(state, benchsupport::kDfCardSlot, 0x7746, kCreationRequests);
}
BENCHMARK(BM_BareCardWritesOfOneCreation)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The fewest reads of at most 1024 bytes that the blocks of a table entry need.
int ChunkMinimum(const _card_selftest_fpga_reg_para_t &entry) {
  int reads = 0;
  for (const _selftest_fpga_reg_para_t &row : entry.fpga_reg)
    reads += static_cast<int>((row.offset * row.read_num + 1023) / 1024);
  return reads;
}

void BM_SelftestDumpOfOneCard(benchmark::State &state) {
  benchsupport::BareCards cards;
  gpBoxManage->InterfaceManage = BUSL_CreateInterfaceManageStruct();
  gpBoxManage->InterfaceManage->ConnectorData[benchsupport::kDfCardSlot * 4].modelID = 0x7746;
  const auto before = static_cast<long>(cards.chassis.Requests("card").size());
  for (auto _ : state)
    if (Func_StorageFpgaSelftestReg() != ACK_OK) state.SkipWithError("a read failed");
  const auto reads = static_cast<long>(cards.chassis.Requests("card").size()) - before;
  state.counters["reads"] =
      benchmark::Counter(static_cast<double>(reads), benchmark::Counter::kAvgIterations);
  state.counters["minimum"] = ChunkMinimum(BUSL_SelftestEntry(0x7746));
  gpBoxManage->InterfaceManage.reset();
}
BENCHMARK(BM_SelftestDumpOfOneCard)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
