// The HDCP-pattern setter, which the layer and screen code call whenever what a connector
// shows may have changed: its card requests per call beside the changes of the slot's
// packed flags per call, for a repeated call (no change), a toggle (a change every call)
// and a pass over an 0x7747 pair, whose other connector follows the one set. And a relation
// write (both input cards' masks and the global update) beside two bare acknowledged card
// writes, in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "BUSL_InterfaceManage.h"
#include "BenchCards.h"
#include "BenchDevice.h"
#include "CardSlots.h"

namespace {

constexpr std::uint8_t kPatternSlot = OUTPUT_SLOT_FIRST;
constexpr std::uint16_t kPatternCard = 0x7747;
// Two DF input cards; connector 0 is main in the first layout of both.
constexpr std::uint8_t kSlotA = INPUT_SLOT_FIRST;
constexpr std::uint8_t kSlotB = INPUT_SLOT_FIRST + 1;
constexpr std::uint16_t kCardA = 0x7707;
constexpr std::uint16_t kCardB = 0x7708;
constexpr std::uint16_t kAuxCard = 0x7749;
constexpr int kBoardWrite = 1;  // the chassis's code of a back-board register write

// The pattern card's connectors made, the two input cards and the AUX card online, global
// updates going out as after start-up.
struct SignalCards : benchsupport::BenchDevice {
  SignalCards()
      : BenchDevice({[](vchassis::Scenario &s) {
                       testsupport::AddCard(s, kPatternSlot, kPatternCard, vchassis::Family::kDF);
                       testsupport::AddCard(s, kSlotA, kCardA, vchassis::Family::kDF);
                       testsupport::AddCard(s, kSlotB, kCardB, vchassis::Family::kDF);
                       testsupport::AddCard(s, AUX_SLOT, kAuxCard, vchassis::Family::kDF);
                     },
                     nullptr, true}) {
    const std::pair<std::uint8_t, std::uint16_t> online[] = {
        {kPatternSlot, kPatternCard}, {kSlotA, kCardA}, {kSlotB, kCardB}, {AUX_SLOT, kAuxCard}};
    for (auto [slot, model] : online) testsupport::MarkCardOnline(device(), slot, model, false);
    root->InterfaceManage = BUSL_CreateInterfaceManageStruct();
    root->InterfaceManage->Init("./data/Interfaces/");
    for (std::uint8_t k = 0; k < 4; ++k)
      interfaces().BUSL_CreateAndLoadInterface(kPatternSlot, k, 0, kPatternCard, 0);
    root->BoxManage_LoadFinshFlag = 1;
  }
  BUSL_InterfaceManage &interfaces() { return *root->InterfaceManage; }
  // Once the chassis has taken every frame sent so far, the writes without answer too.
  long CardRequests() {
    chassis->Sync();
    return static_cast<long>(chassis->Requests("card").size());
  }
  // The card requests and the back board's register writes (the sync's read left out).
  long CardAndBoardWrites() {
    long n = CardRequests();
    for (const auto &r : chassis->Requests("backboard"))
      if (r.code == kBoardWrite) ++n;
    return n;
  }
  // The own-path flags of the pattern card's four connectors, bit n for connector n.
  std::uint8_t Packed() {
    std::uint8_t v = 0;
    for (std::uint8_t k = 0; k < 4; ++k)
      if (interfaces().HdcpPatternFlags(kPatternSlot, k) & 1)
        v = static_cast<std::uint8_t>(v | 1 << k);
    return v;
  }
};

struct PatternCall {
  std::uint8_t connector;
  std::uint8_t state;
};
struct PatternCase {
  std::vector<PatternCall> before;  // made once, outside the measure
  std::vector<PatternCall> pass;    // repeated; it ends where it starts
};
const PatternCase kPatternCases[] = {
    {{{1, 1}}, {{1, 1}}},                    // the same state again
    {{}, {{1, 1}, {1, 0}}},                  // on and off
    {{}, {{0, 1}, {1, 1}, {0, 0}, {1, 0}}},  // the pair's second call finds it set
};

void BM_HdcpPatternState(benchmark::State &state) {
  const PatternCase &c = kPatternCases[state.range(0)];
  SignalCards cards;
  auto call = [&](const PatternCall &p) {
    cards.interfaces().Func_SetHdcpPatternState(kPatternSlot, p.connector, SOURCE_INPUT, p.state);
  };
  for (const PatternCall &p : c.before) call(p);
  // One pass outside the measure counts the packed-value changes it makes.
  const std::uint8_t start = cards.Packed();
  long changes = 0;
  for (const PatternCall &p : c.pass) {
    const std::uint8_t was = cards.Packed();
    call(p);
    if (cards.Packed() != was) ++changes;
  }
  if (cards.Packed() != start) state.SkipWithError("the pass does not end where it starts");
  const long before = cards.CardRequests();
  std::size_t n = 0;
  for (auto _ : state) call(c.pass[n++ % c.pass.size()]);
  // A change of the own path takes two requests on an output card: its own register and
  // the combined one. A run that stops inside a pass moves "requests" off by that part.
  state.counters["requests"] = benchmark::Counter(
      static_cast<double>(cards.CardRequests() - before), benchmark::Counter::kAvgIterations);
  state.counters["changes"] = static_cast<double>(changes) / static_cast<double>(c.pass.size());
}
BENCHMARK(BM_HdcpPatternState)->ArgName("case")->DenseRange(0, 2)->UseRealTime();

void BM_InputBackupRelationWrite(benchmark::State &state) {
  SignalCards cards;
  constexpr std::uint32_t a = std::uint32_t{kSlotA} << 16;
  constexpr std::uint32_t b = std::uint32_t{kSlotB} << 16;
  const long before = cards.CardAndBoardWrites();
  for (auto _ : state)
    if (cards.interfaces().func_send_intf_interfaceRelation(a, b, 1) != ACK_OK)
      state.SkipWithError("relation not acknowledged");
  // Two masks, then the update: two latch writes to the AUX card, two to the back board.
  state.counters["requests"] = benchmark::Counter(
      static_cast<double>(cards.CardAndBoardWrites() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_InputBackupRelationWrite)->UseRealTime();

// Its floor: the two masks as bare acknowledged writes.
void BM_BareTwoCardWritesDf(benchmark::State &state) {
  benchsupport::BareCardWrites(state, benchsupport::kDfCardSlot, 0x7746, 2);
}
BENCHMARK(BM_BareTwoCardWritesDf)->UseRealTime();

}  // namespace
