// The multiviewer card switched on in a full chassis (an input card in every input slot, an
// output card in every other output slot, a DF 0x774B multiviewer card): its card,
// back-board and crosspoint writes matched by target against the writes the switch is made
// of (listed, recorded, repeats beyond the listed ones, missing ones, and recorded / listed
// as the ratio), and its time beside as many acknowledged card writes in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <compare>
#include <cstdint>
#include <map>
#include <vector>

#include "BUSL_AuxiliaryFuncManage.h"
#include "BUSL_BackBoardManage.h"
#include "BUSL_CardAddress.h"
#include "BUSL_CrossManage.h"
#include "BUSL_InterfaceManage.h"
#include "BUSL_ScreenManage.h"
#include "BenchDevice.h"
#include "CardFrame.h"
#include "CardSlots.h"
#include "MIO_M21167.h"

namespace {

constexpr std::uint16_t kInputCard = 0x7701;
constexpr std::uint16_t kOutputCard = 0x7746;
constexpr std::uint16_t kMvrCard = 0x774B;

// The multiviewer card's own FPGA registers the switch writes.
constexpr std::uint32_t kEnableAddr = 0x1900000E;
constexpr std::uint32_t kMaskAddr = 0x190003F0;
constexpr std::uint32_t kResetAddr = 0x1900000B;
constexpr std::uint32_t kDfGenlockAddr = 0x3000;  // its block's first byte is the channel

// Where one write goes. Two writes with the same target set the same thing.
constexpr int kBoard = -1;       // the slot of a back-board write
constexpr int kCrosspoint = -2;  // the slot of a crosspoint write
struct Target {
  int slot;
  std::uint32_t addr;  // card address in the DF form, board or crosspoint register
  int channel;         // crosspoint page, the channel of a DF genlock block, else -1
  auto operator<=>(const Target &) const = default;
};
using Targets = std::map<Target, long>;  // target: how many writes

Target CardTarget(int slot, std::uint16_t model, en_func_module code, int channel) {
  std::uint32_t addr = 0;
  BUSL_FuncCodeAddress(EN_CARD_VERSION_DF, model, code, static_cast<std::uint8_t>(channel), 0, 0,
                       &addr);
  return {slot, addr, -1};
}
Target MvrTarget(en_func_module code, int channel) {
  return CardTarget(MVR_SLOT, kMvrCard, code, channel);
}

// The card and back-board writes of one switch to the multiviewer, step by step, with every
// slot online and the card already in multiviewer use (so that it is no output card of the
// resolution step).
Targets ListedCardWrites() {
  Targets t;
  std::vector<int> others;  // the output slots beside the multiviewer card, k from 1
  for (int slot = OUTPUT_SLOT_FIRST; slot <= OUTPUT_SLOT_LAST; ++slot)
    if (slot != MVR_SLOT) others.push_back(slot);
  for (int group = 0; group < 3; ++group) {  // resolution: inputs in all, outputs in 0 and 1
    for (int slot = INPUT_SLOT_FIRST; slot <= INPUT_SLOT_LAST; ++slot)
      ++t[CardTarget(slot, kInputCard, MVR_RES, group > 1 ? 1 : 0)];
    if (group > 1) continue;
    for (int slot : others) ++t[CardTarget(slot, kOutputCard, MVR_RES, group)];
  }
  for (int ch = 0; ch < 3; ++ch) ++t[MvrTarget(PVW2PGM, ch)];
  ++t[MvrTarget(MVR_BLENDER_MODE, 1)];
  // Scalers: the canvas and each output's picture, their zoom scalers.
  ++t[MvrTarget(SHRINK_PARAM, 0)];
  ++t[MvrTarget(SHRINK_PARAM, 8)];
  for (int k = 1; k <= static_cast<int>(others.size()); ++k) {
    ++t[MvrTarget(SHRINK_PARAM, k)];
    ++t[MvrTarget(SHRINK_PARAM, k + 8)];
    ++t[MvrTarget(ZOOM_PARAM, k * 16)];
    ++t[MvrTarget(ZOOM_PARAM, (k + 8) * 16 + 1)];
  }
  for (int zoom : {0, 1, 8 * 16 + 2}) ++t[MvrTarget(ZOOM_PARAM, zoom)];
  for (int ch = 0; ch < 4; ++ch) ++t[MvrTarget(TEST_PATTERN, ch)];
  for (int ch = 0; ch < 3; ++ch) ++t[MvrTarget(CSC, ch)];
  for (int layer = 0; layer < 16; ++layer) ++t[MvrTarget(LAYER_CSC, layer * 4)];
  for (int ch = 0; ch < 3; ++ch) ++t[MvrTarget(GAMMA_CMD, ch)];
  // Genlock: each port's reference and number, the apply; each channel's mask, reset byte
  // and sync type.
  for (int split = 0; split < 4; ++split) {
    const auto p = static_cast<std::uint32_t>(GenlockPort(MVR_SLOT, split));
    ++t[{kBoard, GENLOCK_PORT_REF_REG + p, -1}];
    ++t[{kBoard, GENLOCK_PORT_INDEX_REG + p, -1}];
    ++t[{MVR_SLOT, kMaskAddr, -1}];
    ++t[{MVR_SLOT, kResetAddr, -1}];
    ++t[{MVR_SLOT, kDfGenlockAddr, split}];
  }
  ++t[{kBoard, 0x02, -1}];
  ++t[MvrTarget(PGM_PVW_BG_COLOR, 4)];  // the groups' backgrounds on a mixing card
  ++t[MvrTarget(PGM_PVW_BG_COLOR, 5)];
  ++t[{MVR_SLOT, kEnableAddr, -1}];
  return t;
}

long Total(const Targets &t) {
  long n = 0;
  for (const auto &[target, count] : t) n += count;
  return n;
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
  // The record's next line and the crosspoint's next request: where a run's writes start.
  struct Mark {
    std::size_t line;
    std::size_t plat;
  };
  Mark Now() const { return {chassis->Mark(), chassis->PlatRequests().size()}; }
  // The card, back-board and crosspoint writes since `from` (the back board answers none of
  // its writes; its reads wait behind them, so one read first has them all recorded).
  Targets Writes(const Mark &from) const {
    chassis->Sync();
    Targets t;
    for (const auto &w : chassis->CardWrites(
             {.kinds = {"card", "backboard"}, .codes = {vchassis::kDfWrite}, .from = from.line})) {
      const int channel = w.addr == kDfGenlockAddr && !w.data.empty() ? w.data[0] : -1;
      ++t[{w.slot, w.addr, channel}];
    }
    const std::vector<testsupport::InProcessChassis::PlatRequest> plat = chassis->PlatRequests();
    for (std::size_t n = from.plat; n < plat.size(); ++n)
      if (plat[n].kind == "crosspoint" && plat[n].cmd == "write")
        ++t[{kCrosspoint, static_cast<std::uint32_t>(plat[n].reg), plat[n].page}];
    return t;
  }
  // The crosspoint writes of the multiviewer's connections made on their own.
  Targets ListedCrosspointWrites() {
    std::vector<std::uint8_t> inputs;
    for (int slot = INPUT_SLOT_FIRST; slot <= INPUT_SLOT_LAST; ++slot)
      inputs.push_back(static_cast<std::uint8_t>(slot));
    const Mark from = Now();
    root->CrossManage->InputCard_Mvr_Channel_Switch(inputs.data(),
                                                    static_cast<std::uint8_t>(inputs.size()));
    root->CrossManage->OutputCard_Mvr_Channel_Switch();
    Targets t = Writes(from);
    for (auto it = t.begin(); it != t.end();)
      it = it->first.slot == kCrosspoint ? ++it : t.erase(it);
    return t;
  }

  BUSL_ScreenManage *screen = nullptr;
};

void BM_MvrEnableOnAFullChassis(benchmark::State &state) {
  FullChassis c;
  // The first switch turns the card from an output card into the multiviewer.
  if (MVR_SetEnable(c.screen, 1) != ACK_OK) state.SkipWithError("the first switch failed");
  const Targets card_listed = ListedCardWrites();
  Targets listed = card_listed;
  const Targets crosspoint = c.ListedCrosspointWrites();
  listed.insert(crosspoint.begin(), crosspoint.end());
  using Clock = std::chrono::steady_clock;
  using Micros = std::chrono::duration<double, std::micro>;
  const FullChassis::Mark before = c.Now();
  const auto start = Clock::now();
  for (auto _ : state)
    if (MVR_SetEnable(c.screen, 1) != ACK_OK) state.SkipWithError("a switch failed");
  const Micros switching = Clock::now() - start;
  const Targets recorded = c.Writes(before);

  // Matched by target over all the switches: writes beyond the listed ones are repeats,
  // those short of them missing, so that neither hides the other.
  const auto iterations = static_cast<long>(state.iterations());
  long repeats = 0, missing = 0;
  for (const auto &[target, count] : recorded) {
    const auto it = listed.find(target);
    const long want = it == listed.end() ? 0 : it->second * iterations;
    if (count > want) repeats += count - want;
  }
  for (const auto &[target, count] : listed) {
    const auto it = recorded.find(target);
    const long got = it == recorded.end() ? 0 : it->second;
    if (got < count * iterations) missing += count * iterations - got;
  }

  // As many acknowledged writes of one block to the multiviewer card as the switch's card
  // and back-board writes.
  const long card_writes = Total(card_listed);
  std::uint8_t block[42] = {};
  const pro_subcard_t request =
      BUSL_CardRequest(SHRINK_PARAM, kMvrCard, MVR_SLOT, CH_00, block, sizeof block);
  BUSL_BackBoardManage *board = c.device().BackBoardData.get();
  const auto write_start = Clock::now();
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i)
    for (long n = 0; n < card_writes; ++n)
      if (board->WriteOutputCard(&request) != ACK_OK) state.SkipWithError("not acknowledged");
  const Micros writing = Clock::now() - write_start;

  const auto n = static_cast<double>(state.iterations());
  state.counters["listed"] = static_cast<double>(Total(listed));
  state.counters["recorded"] = static_cast<double>(Total(recorded)) / n;
  state.counters["crosspoint"] = static_cast<double>(Total(crosspoint));
  state.counters["repeats"] = static_cast<double>(repeats) / n;
  state.counters["missing"] = static_cast<double>(missing) / n;
  state.counters["ratio"] =
      static_cast<double>(Total(recorded)) / n / static_cast<double>(Total(listed));
  state.counters["switch_us"] = switching.count() / n;
  state.counters["writes_us"] = writing.count() / n;
  state.counters["time_ratio"] = writing.count() > 0 ? switching.count() / writing.count() : 0;
}
BENCHMARK(BM_MvrEnableOnAFullChassis)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
