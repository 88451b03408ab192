// One setting update of a live output interface (item merged under the record's lock, card
// programming, value file saved) beside a bare write and rename of the bytes that save
// writes, in the same run; and a preset-timing update of an output beside the four bare
// acknowledged card writes its sequence needs (timing, test pattern, serial-link timing,
// pose), with the requests it really sends per change.
#include <benchmark/benchmark.h>

#include <string>

#include "BUSL_InterfaceManage.h"
#include "BenchCards.h"
#include "BenchDevice.h"
#include "BenchFiles.h"
#include "CardSlots.h"
#include "MIO_JSON.h"

namespace {

constexpr std::uint8_t kSlot = 9;
static_assert(kSlot >= OUTPUT_SLOT_FIRST && kSlot <= OUTPUT_SLOT_LAST);
constexpr std::uint16_t kOutputCard = 0x7746;
constexpr const char *kSavedFile = "./data/Interfaces/Interface00090000/imageQuality.json";

// A device whose output card in slot 9 is identified and whose connector 0 is live.
struct LiveOutput : benchsupport::BenchDevice {
  LiveOutput()
      : BenchDevice({[](vchassis::Scenario &s) {
                       testsupport::AddCard(s, kSlot, kOutputCard, vchassis::Family::kDF);
                     },
                     nullptr, true}) {
    root->InterfaceManage = BUSL_CreateInterfaceManageStruct();
    root->InterfaceManage->Init("./data/Interfaces/");
    testsupport::MarkCardOnline(device(), kSlot, kOutputCard, false);
    interfaces().BUSL_CreateAndLoadInterface(kSlot, 0, 0, kOutputCard, 0);
  }
  BUSL_InterfaceManage &interfaces() { return *root->InterfaceManage; }
  // Two items taken in turn, so that every update changes what is stored, gamma included.
  en_err_code Update(long n) {
    return interfaces().DAT_UpdateInterfaceImageQuality(kSlot, 0, 0, items[n & 1].get());
  }
  MIO_JSONPtr items[2] = {MIO_JSONPtr(MIO_JSON_Parse(R"({"gamma":240,"brightness":{"all":60}})")),
                          MIO_JSONPtr(MIO_JSON_Parse(R"({"gamma":200,"brightness":{"all":40}})"))};
};

void BM_InterfaceImageQualityUpdate(benchmark::State &state) {
  LiveOutput output;
  long n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(output.Update(n++));
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(testsupport::ReadFile(kSavedFile).size()));
}
BENCHMARK(BM_InterfaceImageQualityUpdate);

// Its floor: the bytes one such update saves, written and renamed in place.
void BM_BareWriteRenameInterfaceImageQuality(benchmark::State &state) {
  LiveOutput output;
  output.Update(0);
  benchsupport::BareWriteRename(state, testsupport::ReadFile(kSavedFile), kSavedFile);
}
BENCHMARK(BM_BareWriteRenameInterfaceImageQuality);

constexpr const char *kTiming1080 = R"({"refresh":6000,
  "horizontal":{"addTime":1920,"frontPorch":88,"sync":44,"totalTime":2200},
  "vertical":{"addTime":1080,"frontPorch":4,"sync":5,"totalTime":1125}})";
constexpr const char *kTiming720 = R"({"refresh":6000,
  "horizontal":{"addTime":1280,"frontPorch":110,"sync":40,"totalTime":1650},
  "vertical":{"addTime":720,"frontPorch":5,"sync":5,"totalTime":750}})";

// The same output with the general type of an output, so that a timing reaches its card.
struct LiveOutputTiming : LiveOutput {
  LiveOutputTiming() {
    MIO_JSONPtr general(MIO_JSON_Parse(R"({"type":4})"));
    interfaces().DAT_UpdateInterfaceGeneral(kSlot, 0, 0, general.get());
  }
  // 1080p and 720p in turn, so that every update changes the timing.
  en_err_code Update(long n) {
    return interfaces().DAT_UpdateInterfacePresetTiming(kSlot, 0, 0, timings[n & 1].get());
  }
  long CardRequests() const { return static_cast<long>(chassis->Requests("card").size()); }
  MIO_JSONPtr timings[2] = {MIO_JSONPtr(MIO_JSON_Parse(kTiming1080)),
                            MIO_JSONPtr(MIO_JSON_Parse(kTiming720))};
};

// The requests a timing change takes against the four it needs.
constexpr int kTimingRequests = 4;

void BM_InterfacePresetTimingUpdate(benchmark::State &state) {
  LiveOutputTiming output;
  const long before = output.CardRequests();
  long n = 0;
  for (auto _ : state)
    if (output.Update(n++) != ACK_OK) state.SkipWithError("timing not acknowledged");
  state.counters["requests"] = benchmark::Counter(
      static_cast<double>(output.CardRequests() - before), benchmark::Counter::kAvgIterations);
  state.counters["needed"] = kTimingRequests;
}
BENCHMARK(BM_InterfacePresetTimingUpdate)->UseRealTime();

// Its floor: the sequence's four requests as bare acknowledged writes to the same card.
void BM_BareFourCardWritesDf(benchmark::State &state) {
  static_assert(benchsupport::kDfCardSlot == kSlot);
  benchsupport::BareCardWrites(state, benchsupport::kDfCardSlot, kOutputCard, kTimingRequests);
}
BENCHMARK(BM_BareFourCardWritesDf)->UseRealTime();

}  // namespace
