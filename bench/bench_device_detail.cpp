// The device full-detail read with every slot online: the handler's time (its copies under
// the device lock, the filters, the refreshes and the print in place) against printing the
// same document with cJSON alone, measured in the same run ("ratio" 1 would mean the
// handler costs no more than the print).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "BUSL_SlotCatalogue.h"
#include "BenchDevice.h"
#include "DAT_ProtocolHelper.h"
#include "DAT_ProtocolQuor4th.h"
#include "MIO_JSON.h"
#include "ProtocolFrames.h"

namespace {

void BM_DeviceFullDetailRead(benchmark::State &state) {
  benchsupport::BenchDevice bench(
      {nullptr, [] { testsupport::WriteFile(MIO_Paths().fpga_write_unenable, ""); }, false});
  BUSL_DeviceManage &device = bench.device();
  for (int n = 0; n < SLOT_NUM; ++n) {
    slot_info_t record = gSlotInfoList[(n * 7) % SLOT_INFO_LIST_NUM];
    record.slotId = static_cast<std::uint8_t>(n);
    record.online = EN_CARD_ONLINE;
    device.BUSL_SetSlotInfoToData(static_cast<std::uint8_t>(n), &record);
  }

  const std::vector<std::uint8_t> frame = testsupport::AppFrame(0, 1, 0x11, 0x00, "");
  std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[TCP_WORK_BUFFER_SIZE]());
  DAT_ProtocolQuor r;
  auto read = [&] {
    std::memcpy(buf.get(), frame.data(), frame.size());
    r = DAT_ProtocolQuor{};
    r.Buf = buf.get();
    std::memcpy(&r.Head3th, frame.data(), 18);
    ExtractOrrinData2Buffer(r.Buf + 18, &r);
    return CommonClassProcess(&r);
  };
  if (read() != ACK_OK) state.SkipWithError("the full-detail read failed");
  MIO_JSONPtr doc(MIO_JSON_Parse(reinterpret_cast<const char *>(r.App4th.apro_data)));
  const std::size_t bytes = r.AproDataLen;

  using Clock = std::chrono::steady_clock;
  using Micros = std::chrono::duration<double, std::micro>;
  const auto handler_start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(read());
  const Micros handler = Clock::now() - handler_start;

  // The floor: the same document printed unformatted into the same room, as many times.
  std::unique_ptr<char[]> out(new char[PROTOCOL_REPLY_PAYLOAD_MAX]);
  const auto print_start = Clock::now();
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i)
    benchmark::DoNotOptimize(
        cJSON_PrintPreallocated(doc.get(), out.get(), PROTOCOL_REPLY_PAYLOAD_MAX, 0));
  const Micros print = Clock::now() - print_start;
  const auto n = static_cast<double>(state.iterations());
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["handler_us"] = handler.count() / n;
  state.counters["floor_us"] = print.count() / n;
  state.counters["ratio"] = print.count() > 0 ? handler.count() / print.count() : 0;
}
BENCHMARK(BM_DeviceFullDetailRead)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
