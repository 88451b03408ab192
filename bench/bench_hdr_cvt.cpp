// The HDR mathematics of one conversion beside one bare 1024-entry power table built in the
// same run, and one interface HDR change on an output card with the bytes it sends to the
// card against the size of the card's HDR register block ("ratio" 1 means nothing beyond
// the block; the InfoFrame and its gamut make the rest).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "BUSL_InterfaceManage.h"
#include "BenchDevice.h"
#include "CardSlots.h"
#include "MIO_JSON.h"
#include "hdr_cvt.h"

namespace {

struct Case {
  const char *name;
  std::uint8_t from, to, from_gamut, to_gamut;
  std::uint16_t max_cll;
};
// What the interfaces compute: inputs into SDR BT.709, SDR BT.709 out to the outputs.
const Case kCases[] = {
    {"SDR to SDR", GAMMA_T, GAMMA_T, HDR_CVT_BT709, HDR_CVT_BT709, 0},
    {"HLG to SDR", HLG_T, GAMMA_T, HDR_CVT_BT2020, HDR_CVT_BT709, 0},
    {"PQ with MaxCLL to SDR", HDR10_T, GAMMA_T, HDR_CVT_BT2020, HDR_CVT_BT709, 1000},
    {"SDR to the screen's PQ", GAMMA_T, HDR10_T, HDR_CVT_BT709, HDR_CVT_BT2020, 0},
    {"SDR to HLG", GAMMA_T, HLG_T, HDR_CVT_BT709, HDR_CVT_BT2020, 0},
};

void BM_HdrCvtMcuProcess(benchmark::State &state) {
  const Case &c = kCases[state.range(0)];
  state.SetLabel(c.name);
  HDR10_METADATA_PARAM metadata{c.max_cll, 0};
  HDR_CVT_MCU_IN in{10,   c.from, c.to, c.from_gamut, c.to_gamut, 1000, 0, 0, 220,
                    &metadata};
  std::vector<std::uint32_t> eotf(HDR_CVT_TABLE_LEN), ootf(HDR_CVT_TABLE_LEN);
  std::vector<std::uint16_t> oetf(HDR_CVT_TABLE_LEN);
  std::vector<std::uint8_t> work(GetHdrCvtMcuBufLens());
  HDR_CVT_MCU_OUT out{eotf.data(), oetf.data(), ootf.data(), {}};
  for (auto _ : state) {
    if (!HdrCvtMcuProcess(&in, &out, work.data())) state.SkipWithError("not computed");
    benchmark::DoNotOptimize(eotf.data());
    benchmark::DoNotOptimize(oetf.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_HdrCvtMcuProcess)->DenseRange(0, static_cast<int>(std::size(kCases)) - 1);

// Its floor: one power-gamma table, one pow per entry.
void BM_BarePowerTable(benchmark::State &state) {
  std::vector<std::uint32_t> table(HDR_CVT_TABLE_LEN);
  for (auto _ : state) {
    for (std::uint32_t i = 0; i < HDR_CVT_TABLE_LEN; ++i)
      table[i] = static_cast<std::uint32_t>(
          65536 * std::pow(static_cast<double>(i) / HDR_CVT_TABLE_LEN, 2.2) + 0.5);
    benchmark::DoNotOptimize(table.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BarePowerTable);

constexpr std::uint8_t kSlot = OUTPUT_SLOT_FIRST;
constexpr std::uint8_t kConnector = 2;
constexpr std::uint16_t kHdrOutputCard = 0x774C;
// The block: configuration, matrix, the EOTF, OOTF and OETF tables, the commit byte.
constexpr long kBlockBytes = 12 + 18 + 6 * 1024 + 1;

// An HDR output card in the first output slot with its connector 2 live.
struct LiveHdrOutput : benchsupport::BenchDevice {
  LiveHdrOutput()
      : BenchDevice({[](vchassis::Scenario &s) {
                       testsupport::AddCard(s, kSlot, kHdrOutputCard, vchassis::Family::kDF);
                     },
                     nullptr, true}) {
    root->InterfaceManage = BUSL_CreateInterfaceManageStruct();
    root->InterfaceManage->Init("./data/Interfaces/");
    testsupport::MarkCardOnline(device(), kSlot, kHdrOutputCard, false);
    root->InterfaceManage->BUSL_CreateAndLoadInterface(kSlot, kConnector, 0, kHdrOutputCard, 0);
  }
  // SDR in BT.709 and HLG in BT.2020 in turn, so that every update is a change.
  en_err_code Update(long n) {
    return root->InterfaceManage->DAT_UpdateInterfaceHDR(kSlot, kConnector, 0,
                                                         items[n & 1].get());
  }
  long CardBytes() const {
    long n = 0;
    for (const testsupport::InProcessChassis::Request &r : chassis->Requests("card"))
      n += static_cast<long>(r.data.size());
    return n;
  }
  MIO_JSONPtr items[2] = {
      MIO_JSONPtr(MIO_JSON_Parse(
          R"({"colorGamut":{"presetColorGamut":1},"dynamicRange":{"presetDynamicRange":{"type":0}}})")),
      MIO_JSONPtr(MIO_JSON_Parse(
          R"({"colorGamut":{"presetColorGamut":3},"dynamicRange":{"presetDynamicRange":{"type":2}}})"))};
};

void BM_InterfaceHdrChange(benchmark::State &state) {
  LiveHdrOutput output;
  const long before = output.CardBytes();
  long n = 0;
  for (auto _ : state)
    if (output.Update(n++) != ACK_OK) state.SkipWithError("HDR not acknowledged");
  const double bytes =
      static_cast<double>(output.CardBytes() - before) / static_cast<double>(state.iterations());
  state.counters["bytes"] = bytes;
  state.counters["block"] = static_cast<double>(kBlockBytes);
  state.counters["ratio"] = bytes / static_cast<double>(kBlockBytes);
}
BENCHMARK(BM_InterfaceHdrChange)->UseRealTime();

}  // namespace
