// A data object of slot-record size (five integers and eight connectors of five): merging
// a whole value payload into it, and merging and saving it as a manager does per change.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "DAT_DataStruct.h"
#include "TestSupport.h"

namespace {

// Type 0 entries are integers with a range and default; the type 8 entry is an array of up to
// maxNum elements, each shaped by "param".
const char *kSlotNode = R"({
  "slotId": {"type": 0, "min": 0, "max": 16, "default": 0},
  "modelId": {"type": 0, "min": 0, "max": 65535, "default": 0},
  "boardId": {"type": 0, "min": 0, "max": 255, "default": 0},
  "cardType": {"type": 0, "min": 0, "max": 7, "default": 0},
  "online": {"type": 0, "min": 0, "max": 5, "default": 0},
  "connectors": {"type": 8, "maxNum": 8, "param": {
    "id": {"type": 0, "min": 0, "max": 7, "default": 0},
    "type": {"type": 0, "min": 0, "max": 24, "default": 0},
    "copyId": {"type": 0, "min": 0, "max": 2147483647, "default": 0},
    "workMode": {"type": 0, "min": 0, "max": 4, "default": 0},
    "capacityMode": {"type": 0, "min": 0, "max": 255, "default": 255}}}})";

// Each value lies within the range its node declares, and the eight connectors fill maxNum
// exactly, so one payload carries 5 + 8 * 5 = 45 integers.
std::string SlotPayload() {
  std::string p =
      R"({"slotId":3,"modelId":30534,"boardId":3,"cardType":3,"online":1,"connectors":[)";
  // The comma goes before each element but the first, which keeps the array valid JSON.
  for (int i = 0; i < 8; ++i)
    p += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i) +
         R"(,"type":2,"copyId":0,"workMode":0,"capacityMode":0})";
  return p + "]}";
}

// The payload is parsed once here, so parsing stays out of the timed loops. The two raw pointers
// are released by Dispose in the destructor body, which runs before the temporary directory is
// removed.
struct Fixture {
  DAT_DataClass *data = DAT_DataClassCreate();
  ZListClass *save_list = ZListClassCreateSimple();
  MIO_JSONPtr payload{MIO_JSON_Parse(SlotPayload().c_str())};
  testsupport::TempDir dir;
  Fixture() {
    MIO_JSONPtr node(MIO_JSON_Parse(kSlotNode));
    data->InitFromJson(node.get());
    std::snprintf(data->dataFileName, DAT_DataClass::kDataFileNameSize, "%s/slot3.json",
                  dir.path().c_str());
  }
  ~Fixture() {
    data->Dispose();
    save_list->Dispose();
  }
};

// The object is not reset between rounds: from the second on, the merge brings values it was
// already given.
void BM_SlotRecordMerge(benchmark::State &state) {
  Fixture f;
  for (auto _ : state) benchmark::DoNotOptimize(f.data->JsonToData(f.payload.get()));
}
BENCHMARK(BM_SlotRecordMerge);

void BM_SlotRecordMergeAndSave(benchmark::State &state) {
  Fixture f;
  for (auto _ : state) {
    // Same merge as in BM_SlotRecordMerge, so the difference between the two times is the save's
    // share.
    f.data->JsonToData(f.payload.get());
    benchmark::DoNotOptimize(f.data->Save(f.save_list));
  }
}
BENCHMARK(BM_SlotRecordMergeAndSave);

}  // namespace
