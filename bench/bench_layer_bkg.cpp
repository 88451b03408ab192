// A background change on a screen of one 4K output per output card (eight on the C17: 32
// pieces) against the in-process chassis, each card reading a batch as running kPolls
// times before it shows it done: its card-link frames per change against the fewest the
// formats allow (one cell per record, one start byte per card and batch, one compositor
// setting per piece; the completion polls counted apart), and its time against the cards'
// completion waits plus as many bare acknowledged link round trips as it made, in the same
// run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "BUSL_BackBoardManage.h"
#include "BUSL_CardAddress.h"
#include "BUSL_FileManage.h"
#include "BUSL_HVSplitCalcParm.h"
#include "BUSL_ScreenListManage.h"
#include "BenchScreens.h"

namespace {

constexpr int kOutputs = std::min(OUTPUT_SLOT_NUM, SCREEN_OUTPUT_NUM / 4);
constexpr int kPieces = kOutputs * 4;
// An image of 30720 x 4096 over a window of 30720 x 2160: each piece takes 968 x 4096
// pixels of it, one column of two rows.
constexpr int kImageWidth = 3840 * kOutputs, kImageHeight = 4096;
constexpr int kSubAreas = 2;
constexpr int kRecords = kPieces * kSubAreas;
// A card's records all fall in one batch, so each card is started once per change.
static_assert(BKG_BATCH_NUM % (4 * kSubAreas) == 0);
constexpr int kStarts = kOutputs;
constexpr int kPolls = 4;
constexpr std::uint8_t kImage = 1;
constexpr std::uint32_t kImageAddr = 0x2000000;
// The card's background window (model 0x7746) and its compositor setting register.
constexpr std::uint32_t kWindow = 0x1A0D0000;

struct BackgroundWall : benchsupport::OutputCardWall {
  BackgroundWall() {
    root->BoxManage_LoadFinshFlag = 1;
    for (int slot = 0; slot < SLOT_NUM; ++slot) {
      root->ScalerManage[slot] = BUSL_CreateScalerManageStruct();
      root->ScalerManage[slot]->Init(static_cast<std::uint8_t>(slot));
    }
    root->ScreenListManage = BUSL_CreateScreenListManageStruct();
    root->ScreenListManage->Init();
    root->FileManage = BUSL_CreatefileManageStruct();
    root->FileManage->Init("./data/file/");
    BUSL_FileData *file = root->FileManage->Func_FileRecordAdd(EN_OPT_SELF_LOCK, FILE_BKG, kImage,
                                                               "./data/file/BKG/1/file.src");
    if (file != nullptr) {
      file->ddrInfo.AddrStart = kImageAddr;
      file->sizeData.reset(MIO_JSON_Parse(("{\"width\":" + std::to_string(kImageWidth) +
                                           ",\"height\":" + std::to_string(kImageHeight) + "}")
                                              .c_str()));
    }
    screen = root->ScreenListManage->Func_CreateScreen(0, NorScreenType);
    if (screen == nullptr) return;
    screen->OutInterfaceNum = kOutputs;
    screen->screen_src_cap = EN_INTERFACE_4K;
    for (int i = 0; i < kOutputs; ++i) {
      const auto slot = static_cast<std::uint8_t>(OUTPUT_SLOT_FIRST + i);
      const std::uint32_t id = BUSL_JoinOutputId(slot, 0);
      screen->OutInterfaceId[i] = id;
      screen->outputInfos[i] = {
          id, static_cast<std::uint8_t>(i), 4, {3840 * i, 0, 3840, 2160}, {0, 0, 3840, 2160}, {}};
      BUSL_InterfaceHold hold(*root->InterfaceManage, slot, 0);
      hold.data().presetTimingData->SetObjectInt("horizontal", "addTime", 3840);
      hold.data().presetTimingData->SetObjectInt("vertical", "addTime", 2160);
      chassis->Command(R"({"cmd":"bkg","slot":)" + std::to_string(slot) + R"(,"polls":)" +
                       std::to_string(kPolls) + "}");
    }
    screen->pScreenMosaicData->SetObjectInt("window", "width", 3840 * kOutputs);
    screen->pScreenMosaicData->SetObjectInt("window", "height", 2160);
    Layer_Identi_t &identi = layer.layer_info.layer_Identi;
    identi = {0, NorScreenType, {}, LAYER_IN_PGM, {}, 1, {}, en_BkgLayer, {}};
    layer.layer_info.layer_source.type = SOURCE_BKG;
    layer.layer_info.layer_source.id = kImage;
  }
  ~BackgroundWall() {
    root->ScreenListManage.reset();
    root->FileManage.reset();
    for (auto &pool : root->ScalerManage)
      if (pool) {
        pool->Dispose();
        pool.reset();
      }
  }
  en_err_code Change() { return BKG_CalcPara_New(screen, &layer, layer.layer_info.layer_Identi); }

  // The background frames on the card link since record line `from`.
  struct Frames {
    long cells = 0, starts = 0, polls = 0, settings = 0;
  };
  Frames Count(std::size_t from) const {
    chassis->Sync();
    std::uint32_t setting = 0;
    BUSL_FuncCodeAddress(EN_CARD_VERSION_DF, kOutputCard, BKG_SCALER_CONFIG, 0, 0, 0, &setting);
    Frames f;
    for (const auto &w : chassis->CardWrites(
             {.codes = {vchassis::kDfRead, vchassis::kDfWrite}, .from = from})) {
      if (w.addr == kWindow + BKG_DONE_OFFSET)
        ++(w.code == vchassis::kDfRead ? f.polls : f.starts);
      else if (w.addr >= kWindow && w.addr < kWindow + BKG_DONE_OFFSET)
        ++f.cells;
      else if (w.addr >= setting && w.addr < setting + BKG_CHANNEL_NUM)
        ++f.settings;
    }
    return f;
  }

  BUSL_ScreenManage *screen = nullptr;
  BUSL_LayerManage layer{};
};

void BM_BackgroundChange(benchmark::State &state) {
  BackgroundWall wall;
  if (wall.screen == nullptr || wall.Change() != ACK_OK) state.SkipWithError("not placed");
  using Clock = std::chrono::steady_clock;
  using Millis = std::chrono::duration<double, std::milli>;
  wall.chassis->Sync();
  const std::size_t from = wall.chassis->Mark();
  const auto start = Clock::now();
  for (auto _ : state)
    if (wall.Change() != ACK_OK) state.SkipWithError("a change failed");
  const Millis changing = Clock::now() - start;
  const double n = static_cast<double>(state.iterations());
  const BackgroundWall::Frames f = wall.Count(from);
  const double cells = static_cast<double>(f.cells) / n, starts = static_cast<double>(f.starts) / n;
  const double settings = static_cast<double>(f.settings) / n;
  const double polls = static_cast<double>(f.polls) / n;

  // As many bare acknowledged round trips (a cell written to the first card) as the change
  // made, polls included, and the completion waits: each card's reads of a running batch
  // a poll interval apart.
  const long trips = static_cast<long>(cells + starts + settings + polls + 0.5);
  std::uint8_t cell[BKG_CELL_SIZE] = {};
  const pro_subcard_t request =
      BUSL_CardRequest(BKG_SCALER_PARA, benchsupport::OutputCardWall::kOutputCard,
                       OUTPUT_SLOT_FIRST, CH_00, cell, sizeof cell);
  BUSL_BackBoardManage &board = *wall.device().BackBoardData;
  const auto trip_start = Clock::now();
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i)
    for (long t = 0; t < trips; ++t)
      if (board.WriteCard_FPGA(&request, kWindow) != ACK_OK) state.SkipWithError("not acknowledged");
  const Millis tripping = Clock::now() - trip_start;
  const double waits_ms = static_cast<double>(kStarts * kPolls * g_bkg_timing.poll_ms);

  state.counters["pieces"] = kPieces;
  state.counters["cells"] = cells;
  state.counters["cells_floor"] = kRecords;
  state.counters["starts"] = starts;
  state.counters["starts_floor"] = kStarts;
  state.counters["settings"] = settings;
  state.counters["settings_floor"] = kPieces;
  state.counters["frame_ratio"] = (cells + starts + settings) / (kRecords + kStarts + kPieces);
  state.counters["polls"] = polls;
  state.counters["change_ms"] = changing.count() / n;
  state.counters["waits_ms"] = waits_ms;
  state.counters["trips_ms"] = tripping.count() / n;
  state.counters["time_ratio"] = changing.count() / n / (waits_ms + tripping.count() / n);
}
BENCHMARK(BM_BackgroundChange)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
