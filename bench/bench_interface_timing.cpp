// The timing poll of one input connector, as a card-error interrupt runs it, against the
// in-process chassis: its card requests per poll beside the floor of two (the resolution and
// the source information), for a DF and a Q input card, with the source steady (nothing
// changes, only the actual timing's file is written again) and with its rate changing every
// poll; and its time beside two bare acknowledged reads of the same registers in the same run
// (a steady poll's time beyond them is that file's write).
#include <benchmark/benchmark.h>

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
const InputCard kCards[] = {{INPUT_SLOT_FIRST, 0x7701, vchassis::Family::kDF},
                            {INPUT_SLOT_FIRST + 1, 0x770A, vchassis::Family::kQ}};
constexpr std::uint8_t kConnector = 0;
constexpr double kFloorRequests = 2;

// Both input cards online with their connector made an input showing 1080p60.
struct PollCards : benchsupport::BenchDevice {
  PollCards()
      : BenchDevice({[](vchassis::Scenario &s) {
                       for (const InputCard &c : kCards)
                         testsupport::AddCard(s, c.slot, c.model, c.family);
                     },
                     nullptr, true}) {
    root->InterfaceManage = BUSL_CreateInterfaceManageStruct();
    root->InterfaceManage->Init("./data/Interfaces/");
    for (const InputCard &c : kCards) {
      testsupport::MarkCardOnline(device(), c.slot, c.model, c.family == vchassis::Family::kQ);
      interfaces().BUSL_CreateAndLoadInterface(c.slot, kConnector, 0, c.model, 0);
      BUSL_InterfaceHold hold(interfaces(), c.slot, kConnector);
      hold.data().generalData->SetInt("type", INTERFACE_INPUT);
      Rate(c.slot, 6000);
    }
  }
  BUSL_InterfaceManage &interfaces() { return *root->InterfaceManage; }
  bool Rate(std::uint8_t slot, std::uint16_t refresh) {
    return chassis->Signal(slot, {.connector = kConnector,
                                  .width = 1920,
                                  .height = 1080,
                                  .refresh = refresh,
                                  .colorDepth = 0,
                                  .colorimetry = 2});
  }
  long CardRequests(std::uint8_t slot) const {
    long n = 0;
    for (const auto &r : chassis->Requests("card"))
      if (r.slot == slot) ++n;
    return n;
  }
};

void BM_InputTimingPoll(benchmark::State &state) {
  const InputCard &card = kCards[state.range(0)];
  const bool changing = state.range(1) != 0;
  PollCards cards;
  InterfaceTimingChangeInfo change{};
  if (cards.interfaces().Func_GetInterfaceActualTiming(card.slot, kConnector, 0, &change) != ACK_OK)
    state.SkipWithError("first poll refused");
  long changes = 0;
  std::uint16_t rate = 6000;
  // The rate is set outside the measure; the chassis's control command is not the poll's.
  const long before = cards.CardRequests(card.slot);
  for (auto _ : state) {
    if (changing) {
      state.PauseTiming();
      rate = rate == 6000 ? 5000 : 6000;
      cards.Rate(card.slot, rate);
      state.ResumeTiming();
    }
    change = {};
    if (cards.interfaces().Func_GetInterfaceActualTiming(card.slot, kConnector, 0, &change) !=
        ACK_OK)
      state.SkipWithError("poll refused");
    changes += change.changeStatu;
  }
  const double n = static_cast<double>(state.iterations());
  const double requests = static_cast<double>(cards.CardRequests(card.slot) - before) / n;
  state.counters["requests"] = requests;
  state.counters["floor"] = kFloorRequests;
  state.counters["ratio"] = requests / kFloorRequests;
  state.counters["changes"] = static_cast<double>(changes) / n;
}
BENCHMARK(BM_InputTimingPoll)
    ->ArgNames({"q", "changing"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->UseRealTime();

// Its time floor: the same two reads of the same card, bare.
void BM_BareResAndSourceReads(benchmark::State &state) {
  const InputCard &card = kCards[state.range(0)];
  PollCards cards;
  BUSL_BackBoardManage &board = *cards.device().BackBoardData;
  std::uint8_t res[6] = {};
  inputcard_interface_info_t source{};
  const pro_subcard_t reads[] = {
      BUSL_CardRequest(RES, card.model, card.slot, CH_00, res, sizeof res),
      BUSL_CardRequest(SOURCE_INFO, card.model, card.slot, CH_00,
                       reinterpret_cast<std::uint8_t *>(&source), sizeof source)};
  for (auto _ : state)
    for (const pro_subcard_t &r : reads)
      if (board.ReadInputCard(&r) != ACK_OK) state.SkipWithError("not acknowledged");
}
BENCHMARK(BM_BareResAndSourceReads)->ArgName("q")->DenseRange(0, 1)->UseRealTime();

}  // namespace
