// One input frame capture of 1920 x 1080 (8,294,400 bytes) against the in-process chassis,
// for a DF and a Q input card: its card-link reads per captured MiB as a ratio to the floor
// of one 1024-byte read per KiB, and its time per MiB against as many bare 1024-byte reads
// of the capture stream in the same run (what the capture adds beyond them is its file
// writes and its progress).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "BUSL_BackBoardManage.h"
#include "BUSL_CardAddress.h"
#include "BUSL_InterfaceManage.h"
#include "BenchDevice.h"
#include "CardSlots.h"

namespace {

struct InputCard {
  std::uint8_t slot;
  std::uint16_t model;
  vchassis::Family family;
};
const InputCard kCards[] = {{INPUT_SLOT_FIRST, 0x7706, vchassis::Family::kDF},
                            {INPUT_SLOT_FIRST + 1, 0x7708, vchassis::Family::kQ}};
constexpr std::uint8_t kConnector = 0;
constexpr int kWidth = 1920, kHeight = 1080;
constexpr double kBytes = 4.0 * kWidth * kHeight;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr long kData = 0x7000200;

// Both input cards online, connector 0 made an input that shows 1080p60, the arm's wait
// gone (it is the card's, not the program's).
struct CaptureCards : benchsupport::BenchDevice {
  CaptureCards()
      : BenchDevice({[](vchassis::Scenario &s) {
                       for (const InputCard &c : kCards)
                         testsupport::AddCard(s, c.slot, c.model, c.family);
                     },
                     nullptr, true}) {
    g_capture_timing.arm_wait_ms = 0;
    chassis->runner().chassis().Edit([](vchassis::ChassisModel &m) { m.latencyUs = 0; });
    root->InterfaceManage = BUSL_CreateInterfaceManageStruct();
    root->InterfaceManage->Init("./data/Interfaces/");
    for (const InputCard &c : kCards) {
      testsupport::MarkCardOnline(device(), c.slot, c.model, c.family == vchassis::Family::kQ);
      interfaces().BUSL_CreateAndLoadInterface(c.slot, kConnector, 0, c.model, 0);
      {
        BUSL_InterfaceHold hold(interfaces(), c.slot, kConnector);
        hold.data().generalData->SetInt("type", INTERFACE_INPUT);
      }
      chassis->Signal(c.slot, {.connector = kConnector,
                               .width = static_cast<std::uint16_t>(kWidth),
                               .height = static_cast<std::uint16_t>(kHeight),
                               .refresh = 6000});
      InterfaceTimingChangeInfo change{};
      interfaces().Func_GetInterfaceActualTiming(c.slot, kConnector, 0, &change);
    }
  }
  ~CaptureCards() { g_capture_timing = BUSL_CaptureTiming{}; }
  BUSL_InterfaceManage &interfaces() { return *root->InterfaceManage; }
  // The capture stream's reads of the slot since record line `from`.
  long Reads(std::uint8_t slot, std::size_t from) const {
    chassis->Sync();
    return static_cast<long>(chassis
                                 ->CardWrites({.codes = {vchassis::kDfRead, vchassis::kQRead},
                                               .slot = slot,
                                               .addrFrom = kData,
                                               .addrTo = kData,
                                               .from = from})
                                 .size());
  }
};

void BM_CaptureInput(benchmark::State &state) {
  const InputCard &card = kCards[state.range(0)];
  CaptureCards cards;
  BUSL_InterfaceManage &im = cards.interfaces();
  const std::uint32_t id = static_cast<std::uint32_t>(card.slot) << 16;
  using Clock = std::chrono::steady_clock;
  using Millis = std::chrono::duration<double, std::milli>;
  const std::size_t from = cards.chassis->Mark();
  Millis capturing{};
  for (auto _ : state) {
    state.PauseTiming();
    im.BUSL_SetInterfaceCaptureEnable(id, 1);
    im.BUSL_SetInterfaceCaptureStatus(id, STATUS_CAPTURE_ING, 0);
    im.BUSL_SetInterfaceCapturePath(id, "./capture.src");
    state.ResumeTiming();
    const auto start = Clock::now();
    if (im._Func_CaptureInput(id) != ACK_OK) state.SkipWithError("capture failed");
    capturing += Clock::now() - start;
  }
  const double n = static_cast<double>(state.iterations());
  const double reads = static_cast<double>(cards.Reads(card.slot, from)) / n;

  // As many bare reads of the stream, 1024 bytes each, as the capture made.
  BUSL_BackBoardManage &board = *cards.device().BackBoardData;
  std::uint8_t block[1024] = {};
  const pro_subcard_t read =
      BUSL_CardRequest(INPUT_LIVECAPTURE_DATA, card.model, card.slot, CH_00, block, sizeof block);
  const long bare = static_cast<long>(reads + 0.5);
  const auto bare_start = Clock::now();
  for (long i = 0; i < bare; ++i)
    if (board.ReadInputCard(&read) != ACK_OK) state.SkipWithError("not acknowledged");
  const Millis bare_time = Clock::now() - bare_start;

  const double mib = kBytes / kMiB;
  state.counters["reads_per_MiB"] = reads / mib;
  state.counters["reads_floor_per_MiB"] = 1024;
  state.counters["read_ratio"] = reads / mib / 1024;
  state.counters["ms_per_MiB"] = capturing.count() / n / mib;
  state.counters["bare_ms_per_MiB"] = bare_time.count() / mib;
  state.counters["time_ratio"] = capturing.count() / n / bare_time.count();
}
BENCHMARK(BM_CaptureInput)
    ->ArgName("q")
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
