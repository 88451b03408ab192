// A logo layer moved a pixel back and forth on a wall of every output connector (one column
// of four single-link 1080p outputs per output card, a DF 0x7746 in every output slot), the
// logo over the seams of four columns and two rows: its card requests per move against one
// release per blender it showed on plus one block per blender it shows on now, and its time
// against as many bare acknowledged blender writes in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "BUSL_BackBoardManage.h"
#include "BUSL_CardAddress.h"
#include "BUSL_FileManage.h"
#include "BUSL_HVSplitCalcParm.h"
#include "BUSL_ScenePlayManage.h"
#include "BUSL_ScreenListManage.h"
#include "BenchScreens.h"
#include "busl_ddr_manage.h"

namespace {

constexpr int kRows = 4;
constexpr int kOutW = 1920;
constexpr int kOutH = 1080;
constexpr std::uint8_t kLogoId = 1;
constexpr int kLogoW = 4000;
constexpr int kLogoH = 1200;
static_assert(OUTPUT_SLOT_NUM * kRows <= SCREEN_OUTPUT_NUM);

struct LogoWall : benchsupport::OutputCardWall {
  LogoWall() {
    root->BoxManage_LoadFinshFlag = 1;
    root->ddr_manage.reset(busl_creat_ddrmanage_struct());
    root->ddr_manage->Init();
    root->FileManage = BUSL_CreatefileManageStruct();
    root->FileManage->Init("./data/file/");
    BUSL_FileData *file = root->FileManage->Func_FileRecordAdd(EN_OPT_SELF_LOCK, FILE_LOGO, kLogoId,
                                                               "./data/file/logo");
    file->ddrInfo.AddrStart = 0x2000000;
    file->sizeData.reset(MIO_JSON_Parse(R"({"width":4000,"height":1200})"));
    root->ScreenListManage = BUSL_CreateScreenListManageStruct();
    root->ScreenListManage->Init();
    screen = root->ScreenListManage->Func_CreateScreen(0, NorScreenType);
    if (screen == nullptr) return;
    int n = 0;
    for (int column = 0; column < OUTPUT_SLOT_NUM; ++column)
      for (int row = 0; row < kRows; ++row, ++n) {
        const std::uint32_t id = BUSL_JoinOutputId(
            static_cast<std::uint8_t>(OUTPUT_SLOT_FIRST + column), static_cast<std::uint8_t>(row));
        screen->OutInterfaceId[n] = id;
        screen->outputInfos[n] = {id,
                                  static_cast<std::uint8_t>(n),
                                  1,
                                  {kOutW * column, kOutH * row, kOutW, kOutH},
                                  {0, 0, kOutW, kOutH},
                                  {}};
      }
    screen->OutInterfaceNum = static_cast<std::uint8_t>(n);
    screen->pScreenMosaicData->SetObjectInt("window", "width", kOutW * OUTPUT_SLOT_NUM);
    screen->pScreenMosaicData->SetObjectInt("window", "height", kOutH * kRows);
    logo = BUSL_CreateLayerManageStruct();
    layer_info_t &info = logo->layer_info;
    info.layer_Identi = {0, NorScreenType, {}, LAYER_IN_PGM, {}, 3, {}, en_LogoLayer, {}};
    info.layer_source.type = SOURCE_LOGO;
    info.layer_source.id = kLogoId;
    screen->ScenePlayManage[0]->AddLayerNode(logo);
  }
  ~LogoWall() {
    root->ScreenListManage.reset();
    root->ddr_manage.reset();
  }

  // Over columns 0-3 and rows 0-1, a pixel further right on odd steps.
  en_err_code Move(int step) {
    logo->layer_info.layer_window = {kLogoW, kLogoH, 1800 + step % 2, 900};
    return logo->Func_setLayerCalcParam(logo->layer_info.layer_Identi, 1);
  }
  int Blenders() const {
    int n = 0;
    for (const layer_interface_t &e : logo->layerScalerInfo.old_intf) n += e.on_used;
    return n;
  }

  BUSL_ScreenManage *screen = nullptr;
  BUSL_LayerManage *logo = nullptr;
};

void BM_LogoLayerMove(benchmark::State &state) {
  LogoWall wall;
  if (wall.screen == nullptr || wall.Move(0) != ACK_OK) state.SkipWithError("not placed");
  using Clock = std::chrono::steady_clock;
  using Micros = std::chrono::duration<double, std::micro>;
  long listed = 0;
  int step = 1;
  const long before = wall.CardRequests();
  const auto start = Clock::now();
  for (auto _ : state) {
    const int old_blenders = wall.Blenders();
    if (wall.Move(step++) != ACK_OK) state.SkipWithError("a move failed");
    listed += old_blenders + wall.Blenders();
  }
  const Micros moving = Clock::now() - start;
  const double n = static_cast<double>(state.iterations());
  const double requests = static_cast<double>(wall.CardRequests() - before) / n;
  const double floor = static_cast<double>(listed) / n;

  // As many acknowledged blender writes as the moves listed.
  logo_blender_info_t block{};
  const pro_subcard_t request = BUSL_CardRequest(
      LOGO_PGM_BLENDER, benchsupport::OutputCardWall::kOutputCard, OUTPUT_SLOT_FIRST, CH_00,
      reinterpret_cast<std::uint8_t *>(&block), sizeof block);
  BUSL_BackBoardManage &board = *wall.device().BackBoardData;
  const auto write_start = Clock::now();
  for (long w = 0; w < listed; ++w)
    if (board.WriteOutputCard(&request) != ACK_OK) state.SkipWithError("not acknowledged");
  const Micros writing = Clock::now() - write_start;

  state.counters["blenders"] = wall.Blenders();
  state.counters["card_requests"] = requests;
  state.counters["card_listed"] = floor;
  state.counters["card_ratio"] = floor > 0 ? requests / floor : 0;
  state.counters["move_us"] = moving.count() / n;
  state.counters["writes_us"] = writing.count() / n;
  state.counters["time_ratio"] = writing.count() > 0 ? moving.count() / writing.count() : 0;
}
BENCHMARK(BM_LogoLayerMove)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
