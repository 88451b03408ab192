// The multiviewer card switched on in a full chassis (an input card in every input slot, an
// output card in every other output slot, a DF 0x774B multiviewer card): its card and
// back-board writes against the writes the switch is made of, as their ratio (1.0 when
// nothing is sent twice), and its time beside as many acknowledged card writes in the same
// run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "BUSL_AuxiliaryFuncManage.h"
#include "BUSL_BackBoardManage.h"
#include "BUSL_CrossManage.h"
#include "BUSL_InterfaceManage.h"
#include "BUSL_ScreenManage.h"
#include "BenchDevice.h"
#include "CardSlots.h"
#include "MIO_M21167.h"

namespace {

constexpr std::uint16_t kInputCard = 0x7701;
constexpr std::uint16_t kOutputCard = 0x7746;
constexpr std::uint16_t kMvrCard = 0x774B;

// The writes of one switch to the multiviewer, step by step, with every slot online and the
// card already in multiviewer use (so that it is no output card of the resolution step).
long ListedWrites() {
  const long inputs = INPUT_SLOT_NUM;
  const long others = OUTPUT_SLOT_NUM - 1;          // the output cards beside the multiviewer card
  const long resolution = 3 * inputs + 2 * others;  // groups 0, 1, 2; outputs in 0 and 1
  const long blend = 3 + 1;                         // three channels, the blender mode
  const long scalers = 2 + 2 * others               // the canvas, each output's picture
                       + 3 + 2 * others             // their zoom scalers
                       + 4 + 3 + 16 + 3;            // test pattern, colour, layers, gamma
  const long genlock = 4 * 2 + 1                    // port registers, the apply
                       + 4 * 3;                     // mask, reset byte, sync type per channel
  const long background = 2;
  const long enable = 1;
  return resolution + blend + scalers + genlock + background + enable;
}

struct FullChassis : benchsupport::BenchDevice {
  FullChassis()
      : BenchDevice({[](vchassis::Scenario &s) {
                       for (int slot = INPUT_SLOT_FIRST; slot <= INPUT_SLOT_LAST; ++slot)
                         testsupport::AddCard(s, slot, kInputCard, vchassis::Family::kDF);
                       for (int slot = OUTPUT_SLOT_FIRST; slot <= OUTPUT_SLOT_LAST; ++slot)
                         testsupport::AddCard(s, slot, slot == MVR_SLOT ? kMvrCard : kOutputCard,
                                              vchassis::Family::kDF);
                     },
                     nullptr, true}) {
    root->InterfaceManage = BUSL_CreateInterfaceManageStruct();
    root->InterfaceManage->Init("./data/Interfaces/");
    for (std::uint8_t slot = INPUT_SLOT_FIRST; slot <= INPUT_SLOT_LAST; ++slot)
      testsupport::MarkCardOnline(device(), slot, kInputCard, false);
    for (std::uint8_t slot = OUTPUT_SLOT_FIRST; slot <= OUTPUT_SLOT_LAST; ++slot) {
      const std::uint16_t model = slot == MVR_SLOT ? kMvrCard : kOutputCard;
      testsupport::MarkCardOnline(device(), slot, model, false);
      for (std::uint8_t k = 0; k < 4; ++k)
        root->InterfaceManage->BUSL_CreateAndLoadInterface(slot, k, 0, model, 0);
    }
    root->CrossManage = BUSL_CreateCrossManageStruct();
    root->CrossManage->M21167 = MIO_M21167ClassCreate();
    root->AuxiliaryManage = BUSL_CreateAuxiliaryFuncManageStruct();
    root->AuxiliaryManage->Init();
    screen = BUSL_CreateScreenManageStruct();
    screen->Init("./data/ScreenList/MVRScreen/MVRScreen0/", 0, MvrScreenType);
  }
  ~FullChassis() {
    screen->Release();
    root->AuxiliaryManage.reset();
    root->CrossManage.reset();
  }
  // Card writes and back-board writes (the back board answers none; its reads wait behind
  // them, so one read first has them all recorded).
  long Writes() {
    std::uint8_t version[7];
    chassis->link()->readBackBoard(AUX_ADDR_VERSION, version, sizeof version);
    long n = static_cast<long>(chassis->Requests("card").size());
    for (const auto &r : chassis->Requests("backboard")) n += r.code == 1;
    return n;
  }

  BUSL_ScreenManage *screen = nullptr;
};

void BM_MvrEnableOnAFullChassis(benchmark::State &state) {
  FullChassis c;
  // The first switch turns the card from an output card into the multiviewer.
  if (MVR_SetEnable(c.screen, 1) != ACK_OK) state.SkipWithError("the first switch failed");
  using Clock = std::chrono::steady_clock;
  using Micros = std::chrono::duration<double, std::micro>;
  const long before = c.Writes();
  const auto start = Clock::now();
  for (auto _ : state)
    if (MVR_SetEnable(c.screen, 1) != ACK_OK) state.SkipWithError("a switch failed");
  const Micros switching = Clock::now() - start;
  const long writes = c.Writes() - before;

  // As many acknowledged writes of one block to the multiviewer card.
  const long listed = ListedWrites();
  std::uint8_t block[42] = {};
  const pro_subcard_t request =
      BUSL_CardRequest(SHRINK_PARAM, kMvrCard, MVR_SLOT, CH_00, block, sizeof block);
  BUSL_BackBoardManage *board = c.device().BackBoardData.get();
  const auto write_start = Clock::now();
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i)
    for (long n = 0; n < listed; ++n)
      if (board->WriteOutputCard(&request) != ACK_OK) state.SkipWithError("not acknowledged");
  const Micros writing = Clock::now() - write_start;

  const auto n = static_cast<double>(state.iterations());
  state.counters["writes"] = static_cast<double>(writes) / n;
  state.counters["listed"] = static_cast<double>(listed);
  state.counters["ratio"] = static_cast<double>(writes) / n / static_cast<double>(listed);
  state.counters["switch_us"] = switching.count() / n;
  state.counters["writes_us"] = writing.count() / n;
  state.counters["time_ratio"] = writing.count() > 0 ? switching.count() / writing.count() : 0;
}
BENCHMARK(BM_MvrEnableOnAFullChassis)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
