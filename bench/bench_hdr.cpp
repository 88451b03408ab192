// One dynamic range switch applied to the HDR chassis's cards, against the virtual chassis
// played in-process (the value file's save, measured with the data objects, left out): its
// card-link requests against the floor the register table allows (each HDR card's bypass
// and apply bytes, two announcement writes per main HDMI-type connector of an output card,
// one global update of two back-board latches per HDR card; "ratio" 1 means no request
// beyond them), and its time beside as many bare acknowledged card writes to the same cards.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "BUSL_InterfaceManage.h"
#include "BenchDevice.h"
#include "CardSlots.h"

namespace {

struct HdrCard {
  int slot;
  std::uint16_t model;
  vchassis::Family family;
};
// The HDR chassis's cards (the AUX card aside): HDR inputs and outputs, models without HDR
// and an output card in the multiviewer slot.
const std::vector<HdrCard> kCards = {
    {1, 0x7709, vchassis::Family::kDF},  {2, 0x770A, vchassis::Family::kQ},
    {9, 0x774C, vchassis::Family::kQ},   {10, 0x774D, vchassis::Family::kDF},
    {11, 0x774F, vchassis::Family::kQ},  {12, 0x7745, vchassis::Family::kDF},
    {13, 0x7747, vchassis::Family::kDF}, {14, 0x774E, vchassis::Family::kDF},
    {16, 0x774C, vchassis::Family::kDF},
};

// Bypass registers per model (each has an apply register too); 0 for a model without HDR.
int HdrRegisterCount(std::uint16_t model) {
  switch (model) {
    case 0x770A:
      return 2;
    case 0x7709:
    case 0x774C:
    case 0x774D:
    case 0x774F:
      return 1;
    default:
      return 0;
  }
}

struct Device : benchsupport::BenchDevice {
  Device()
      : BenchDevice({[](vchassis::Scenario &s) {
                       for (const HdrCard &c : kCards)
                         testsupport::AddCard(s, c.slot, c.model, c.family);
                     },
                     nullptr, true}) {
    root->InterfaceManage = BUSL_CreateInterfaceManageStruct();
    root->InterfaceManage->Init("./data/Interfaces/");
    for (const HdrCard &c : kCards)
      testsupport::MarkCardOnline(device(), static_cast<std::uint8_t>(c.slot), c.model,
                                  c.family == vchassis::Family::kQ);
    root->BoxManage_LoadFinshFlag = 1;  // global updates go out
  }
  // Card-link requests but the reads of the back board, one of which each count makes:
  // a read behind the back-board writes, which are not answered, has them recorded.
  long RequestsSent() {
    std::uint8_t version[7];
    chassis->link()->readBackBoard(AUX_ADDR_VERSION, version, sizeof version);
    long n =
        static_cast<long>(chassis->Requests("card").size() + chassis->Requests("broadcast").size());
    for (const testsupport::InProcessChassis::Request &r : chassis->Requests("backboard"))
      if (r.code == 1) ++n;  // a write
    return n;
  }
};

// The acknowledged card writes one switch needs for a card: its bypass and apply bytes,
// and on an output slot two per main HDMI-type connector of its record.
long FloorWrites(BUSL_DeviceManage &device, const HdrCard &card) {
  long writes = 2 * HdrRegisterCount(card.model);
  if (writes == 0 || card.slot < OUTPUT_SLOT_FIRST || card.slot > OUTPUT_SLOT_LAST) return writes;
  slot_info_t record{};
  device.BUSL_GetSlotInfoFromData(static_cast<std::uint8_t>(card.slot), &record);
  for (int k = 0; k < 4; ++k) {
    const card_connectors_info_t &connector = record.connectors[k];
    if ((connector.type == EN_INTERFACE_DL_HDMI1_4 || connector.type == EN_INTERFACE_HDMI2_0) &&
        connector.workMode == EN_INTERFACE_MAIN)
      writes += 2;
  }
  return writes;
}

// The stored switch turned over, off and on in turn, and applied to every card.
void BM_DynamicRangeSwitch(benchmark::State &state) {
  Device d;
  const long before = d.RequestsSent();
  int enable = 0;
  for (auto _ : state) {
    enable = 1 - enable;
    d.device().dynamicRangConversionData->SetInt("enable", enable);
    if (d.device().BUSL_SetDeviceDynamicRangConversion() != ACK_OK)
      state.SkipWithError("a card refused");
  }
  const double n = static_cast<double>(state.iterations());
  long card_writes = 0, updates = 0;
  for (const HdrCard &c : kCards) {
    card_writes += FloorWrites(d.device(), c);
    if (HdrRegisterCount(c.model) != 0) ++updates;
  }
  const double requests = static_cast<double>(d.RequestsSent() - before) / n;
  const double floor = static_cast<double>(card_writes + 2 * updates);
  state.counters["requests"] = requests;
  state.counters["floor"] = floor;
  state.counters["ratio"] = requests / floor;
}
BENCHMARK(BM_DynamicRangeSwitch)->UseRealTime();

// Its time floor: the floor's card writes as bare acknowledged one-byte writes, each HDR card
// taking as many as the switch writes to it.
void BM_BareCardWritesOfOneSwitch(benchmark::State &state) {
  Device d;
  struct Target {
    pro_subcard_t request;
    long count;
  };
  std::vector<Target> targets;
  std::uint8_t byte = 1;
  for (const HdrCard &c : kCards) {
    const long count = FloorWrites(d.device(), c);
    if (count == 0) continue;
    targets.push_back(
        {BUSL_CardRequest(RES, c.model, static_cast<std::uint8_t>(c.slot), CH_00, &byte, 1),
         count});
  }
  BUSL_BackBoardManage &board = *d.device().BackBoardData;
  long writes = 0;
  for (auto _ : state)
    for (const Target &t : targets)
      for (long i = 0; i < t.count; ++i, ++writes)
        if (board.WriteCard_FPGA(&t.request, 0x19040001) != ACK_OK)
          state.SkipWithError("not acknowledged");
  state.counters["writes"] = static_cast<double>(writes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BareCardWritesOfOneSwitch)->UseRealTime();

}  // namespace
