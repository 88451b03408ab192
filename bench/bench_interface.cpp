// One setting update of a live output interface (item merged under the record's lock, card
// programming, value file saved) beside a bare write and rename of the bytes that save
// writes, in the same run.
#include <benchmark/benchmark.h>

#include <string>

#include "BUSL_InterfaceManage.h"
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

}  // namespace
