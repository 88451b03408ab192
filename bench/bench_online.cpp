// Card identification and presence polling against the virtual chassis played in-process.
// Identification of a DF input card, a Q input card and an output card, each counted in
// card requests against the fewest the register map allows: the identity read(s), the
// board id read and the writes its online steps make ("ratio" 1 means no request beyond
// them). And a poll whose presence word is unchanged, which must cost no card request,
// beside the bare word comparison.
#include <benchmark/benchmark.h>
#include <semaphore.h>

#include <memory>

#include "BUSL_DeviceOnline.h"
#include "BenchDevice.h"

namespace {

struct Chassis : benchsupport::BenchDevice {
  std::unique_ptr<BUSL_SlotPoll> poll;

  Chassis(int slot, std::uint16_t model, vchassis::Family family)
      : BenchDevice({[&](vchassis::Scenario &s) {
                       vchassis::CardConfig c;
                       c.slot = slot;
                       c.model = model;
                       c.family = family;
                       s.cards = {c};
                     },
                     [this] {
                       sem_init(&root->semSubCardOnlineFlag, 0, 0);
                       root->IsRunning = 1;
                     },
                     true}) {
    std::uint8_t version[7];
    chassis->link()->readBackBoard(AUX_ADDR_VERSION, version, sizeof version);
    poll = std::make_unique<BUSL_SlotPoll>(device());
    // The back board reports the chassis's presence, as its query thread would.
    testsupport::ReportPresence(*chassis, *device().BackBoardData);
  }
  ~Chassis() { poll.reset(); }
  // Card requests recorded so far: all, and the writes among them.
  void Count(long *all, long *writes) const {
    *all = *writes = 0;
    for (const auto &r : chassis->Requests("card")) {
      ++*all;
      if (r.code == 1 || r.code == 3) ++*writes;  // DF write, Q write
    }
  }
};

void Identify(benchmark::State &state, int slot, std::uint16_t model, vchassis::Family family) {
  Chassis c(slot, model, family);
  const auto s = static_cast<std::uint8_t>(slot);
  // The slot holds this model already: every identification below is a re-identification.
  if (GetSubcardDeviceInfor(c.root->DeviceManage.get(), s) != ACK_OK)
    state.SkipWithError("not identified");
  long all0, writes0;
  c.Count(&all0, &writes0);
  for (auto _ : state)
    if (GetSubcardDeviceInfor(c.root->DeviceManage.get(), s) != ACK_OK)
      state.SkipWithError("not identified");
  long all, writes;
  c.Count(&all, &writes);
  const double n = static_cast<double>(state.iterations());
  const double identity_reads = family == vchassis::Family::kQ ? 2 : 1;  // Q: the DF try first
  const double floor = identity_reads + 1 + static_cast<double>(writes - writes0) / n;
  const double requests = static_cast<double>(all - all0) / n;
  state.counters["requests"] = requests;
  state.counters["floor"] = floor;
  state.counters["ratio"] = requests / floor;
}

void BM_IdentifyDfInput(benchmark::State &state) {
  Identify(state, INPUT_SLOT_FIRST, 0x7706, vchassis::Family::kDF);
}
void BM_IdentifyQInput(benchmark::State &state) {
  Identify(state, INPUT_SLOT_FIRST, 0x770C, vchassis::Family::kQ);
}
void BM_IdentifyOutput(benchmark::State &state) {
  Identify(state, OUTPUT_SLOT_FIRST, 0x7746, vchassis::Family::kDF);
}
BENCHMARK(BM_IdentifyDfInput)->UseRealTime();
BENCHMARK(BM_IdentifyQInput)->UseRealTime();
BENCHMARK(BM_IdentifyOutput)->UseRealTime();

// A poll that finds the presence word as it was: no card request at all.
void BM_UnchangedPoll(benchmark::State &state) {
  Chassis c(OUTPUT_SLOT_FIRST, 0x7746, vchassis::Family::kDF);
  c.poll->Poll();  // identifies the card
  long all0, writes0;
  c.Count(&all0, &writes0);
  for (auto _ : state) c.poll->Poll();
  long all, writes;
  c.Count(&all, &writes);
  state.counters["card_requests"] = static_cast<double>(all - all0);
}
// Its floor: the word read from the back board's status and compared.
void BM_PresenceWordComparison(benchmark::State &state) {
  Chassis c(OUTPUT_SLOT_FIRST, 0x7746, vchassis::Family::kDF);
  c.poll->Poll();
  const BUSL_BackBoardManage &board = *c.root->DeviceManage->BackBoardData;
  for (auto _ : state) {
    const bool changed = BUSL_PresenceWord(board.PHYLinkStatus()) != c.poll->old_phy_state();
    benchmark::DoNotOptimize(changed);
  }
}
BENCHMARK(BM_UnchangedPoll);
BENCHMARK(BM_PresenceWordComparison);

}  // namespace
