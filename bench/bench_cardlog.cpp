// One card log read as the log export reads it (size, then offset and data under the
// slot's card-log lock) against the virtual chassis played in-process: its card-link
// requests against the floor of ceil(size / 1024) data reads and the size read and offset
// write; "ratio" 1 means no request beyond them.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "BenchDevice.h"
#include "CardSlots.h"
#include "MIO_SDFile.h"

namespace {

constexpr std::uint8_t kSlot = INPUT_SLOT_FIRST;
constexpr std::uint16_t kModel = 0x7706;

// The device with one input card online whose log holds `log_size` bytes.
struct Device : benchsupport::BenchDevice {
  slot_info_t card{};

  explicit Device(std::size_t log_size)
      : BenchDevice({[log_size](vchassis::Scenario &s) {
                       s.latencyUs = 0;
                       testsupport::AddCard(s, kSlot, kModel, vchassis::Family::kDF).log =
                           std::string(log_size, 'x');
                     },
                     nullptr, true}) {
    testsupport::MarkCardOnline(device(), kSlot, kModel, false);
    device().BUSL_GetSlotInfoFromData(kSlot, &card);
    MIO_CreateDirectory(MIO_Paths().subcard_log_dir.c_str());
  }
};

void BM_CardLogRead(benchmark::State &state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  Device d(size);
  BUSL_DeviceManage &device = *d.root->DeviceManage;
  const std::string file =
      MIO_Paths().subcard_log_dir + "subcard_" + std::to_string(kSlot) + ".log";
  const std::size_t before = d.chassis->Requests("card").size();
  for (auto _ : state) {
    state.PauseTiming();
    MIO_DeleteFile(file.c_str());
    state.ResumeTiming();
    std::uint32_t got = 0;
    if (device.BUSL_GetSlotLogSize(d.card, &got) != ACK_OK ||
        device.BUSL_ReadSlotLogWindow(d.card, 0, got) != ACK_OK)
      state.SkipWithError("the log was not read");
  }
  const double requests = static_cast<double>(d.chassis->Requests("card").size() - before) /
                          static_cast<double>(state.iterations());
  const double floor = static_cast<double>((size + 1023) / 1024 + 2);
  state.counters["requests"] = requests;
  state.counters["floor"] = floor;
  state.counters["ratio"] = requests / floor;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_CardLogRead)->Arg(2500)->Arg(1 << 20)->UseRealTime();

}  // namespace
