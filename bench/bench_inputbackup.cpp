// Input backup's partner lookup, which layer recalculations make for every input layer: the
// last member of 16 stored pairs (every entry tested, the device lock taken shared), beside
// its floor, a plain scan of 16 entries for the same id.
#include <benchmark/benchmark.h>

#include <string>

#include "BenchDevice.h"
#include "MIO_JSON.h"

namespace {

// Pair i joins connector i % 4 of two input slots; the last one is looked up from its B side.
std::uint32_t Member(int i, int side) {
  const int slot = INPUT_SLOT_FIRST + (2 * (i / 4) + side) % INPUT_SLOT_NUM;
  return static_cast<std::uint32_t>(slot) << 16 | static_cast<std::uint32_t>(i % 4) << 8;
}
const std::uint32_t kWanted = Member(INPUTBACKUP_RELATION_NUM - 1, 1);

// The device with 16 pairs, writes to the cards disabled, the countdown run out.
struct Device : benchsupport::BenchDevice {
  Device()
      : BenchDevice(
            {nullptr, [] { testsupport::WriteFile(MIO_Paths().fpga_write_unenable, ""); }, false}) {
    std::string json = "{\"enable\":1,\"relation\":[";
    for (int i = 0; i < INPUTBACKUP_RELATION_NUM; ++i)
      json += (i ? "," : "") + std::string("{\"type\":1,\"interfaceA\":") +
              std::to_string(Member(i, 0)) + ",\"interfaceB\":" + std::to_string(Member(i, 1)) +
              "}";
    MIO_JSONPtr tree(MIO_JSON_Parse((json + "]}").c_str()));
    device().dat_update_device_interfaceRelation(tree.get());
    while (BUSL_DeviceManage::func_inputbackup_timer_get() != 0)
      BUSL_DeviceManage::func_inputbackup_timer();
  }
};

void BM_PartnerLookup16(benchmark::State &state) {
  Device d;
  std::uint32_t partner = 0;
  if (!BUSL_DeviceManage::func_inputbackup_search_backup_intf(kWanted, &partner))
    state.SkipWithError("no partner");
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        BUSL_DeviceManage::func_inputbackup_search_backup_intf(kWanted, &partner));
    benchmark::DoNotOptimize(partner);
  }
}
BENCHMARK(BM_PartnerLookup16);

// The floor: the same 16 pairs in a plain array, scanned both sides per entry.
void BM_PlainScan16(benchmark::State &state) {
  inputbackup_relation_t table[INPUTBACKUP_RELATION_NUM];
  for (int i = 0; i < INPUTBACKUP_RELATION_NUM; ++i) table[i] = {1, Member(i, 0), Member(i, 1), 0};
  std::uint32_t wanted = kWanted;
  for (auto _ : state) {
    benchmark::DoNotOptimize(wanted);
    std::uint32_t partner = 0;
    for (const inputbackup_relation_t &entry : table) {
      if (entry.type != 1) continue;
      if (entry.interfaceA == wanted) {
        partner = entry.interfaceB;
        break;
      }
      if (entry.interfaceB == wanted) {
        partner = entry.interfaceA;
        break;
      }
    }
    benchmark::DoNotOptimize(partner);
  }
}
BENCHMARK(BM_PlainScan16);

}  // namespace
