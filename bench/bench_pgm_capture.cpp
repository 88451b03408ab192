// One program-output capture of a 1920 x 1080 output at zoom 4 against the virtual chassis
// played in-process: its capture-data reads per captured byte against the floor of one
// 1024-byte read per KiB ("ratio" 1: no read beyond them), and its time per byte beside
// bare 1024-byte capture-data reads of the same amount in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "BUSL_AuxiliaryFuncManage.h"
#include "BUSL_BackBoardManage.h"
#include "BUSL_ScreenListManage.h"
#include "BenchScreens.h"
#include "MIO_AuxFPGA.h"
#include "busl_ddr_manage.h"

namespace {

constexpr std::uint32_t kZoom = 4;
constexpr std::int64_t kBytes = 1920 / kZoom * (1080 / kZoom) * 4;

struct Wall : benchsupport::OutputCardWall {
  Wall() {
    root->ddr_manage.reset(busl_creat_ddrmanage_struct());
    root->ddr_manage->Init();
    root->AuxiliaryManage = BUSL_CreateAuxiliaryFuncManageStruct();
    root->AuxiliaryManage->Init();
    root->BoxManage_LoadFinshFlag = 1;
    root->ScreenListManage = BUSL_CreateScreenListManageStruct();
    root->ScreenListManage->Init();
    screen = root->ScreenListManage->Func_CreateScreen(3, NorScreenType);
    screen->OutInterfaceNum = 1;
    screen->OutInterfaceId[0] = BUSL_JoinOutputId(OUTPUT_SLOT_FIRST, 0);
    screen->outputInfos[0].posInfo = {0, 0, 1920, 1080};
    screen->outputInfos[0].cropInfo = {0, 0, 1920, 1080};
    screen->pScreenMosaicData->SetObjectInt("window", "width", 1920);
    screen->pScreenMosaicData->SetObjectInt("window", "height", 1080);
    g_pgm_capture_timing.sleep_us = [](std::uint32_t) {};
  }
  ~Wall() {
    g_pgm_capture_timing = pgm_capture_timing_t{};
    root->ScreenListManage.reset();
    root->AuxiliaryManage.reset();
    root->ddr_manage.reset();
  }
  long DataReads() const {
    long n = 0;
    for (const auto &r : chassis->Requests("backboard"))
      n += r.addr == AUX_ADDR_CAPTURE && r.code == 0;
    return n;
  }
  BUSL_ScreenManage *screen = nullptr;
};

void BM_PgmCapture(benchmark::State &state) {
  Wall w;
  char path[] = "./data/file/BKG/1/file.src";
  PgmCaptureFileInfo_t request{};
  request.path = path;
  request.objectId = 3;
  request.Zoomratio = kZoom;
  request.stu = w.root->ScreenListManage.get();
  request.screenId = 3;
  request.screenType = NorScreenType;
  const long before = w.DataReads();
  for (auto _ : state)
    if (w.screen->Func_PgmCpatureFileProt(request) != ACK_OK)
      state.SkipWithError("the capture failed");
  const double reads =
      static_cast<double>(w.DataReads() - before) / static_cast<double>(state.iterations());
  const double floor = static_cast<double>((kBytes + 1023) / 1024);
  state.counters["reads"] = reads;
  state.counters["floor"] = floor;
  state.counters["ratio"] = reads / floor;
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_PgmCapture)->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor: the same bytes as bare 1024-byte capture-data reads on the same link.
void BM_PgmCaptureBareReads(benchmark::State &state) {
  Wall w;
  MIO_AuxFPGAClass &link = *BUSL_RootBackBoard()->auxFPGA;
  std::vector<std::uint8_t> block(1024);
  for (auto _ : state)
    for (std::int64_t done = 0; done < kBytes; done += 1024)
      if (link.readBackBoard(AUX_ADDR_CAPTURE, block.data(), 1024) != 0)
        state.SkipWithError("read failed");
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_PgmCaptureBareReads)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
