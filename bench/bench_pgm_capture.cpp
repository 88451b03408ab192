// One program-output capture of a 1920 x 1080 output at zoom 4 against the virtual chassis
// played in-process: its capture-data reads per captured MiB against the floor of one
// 1024-byte read per KiB ("read_ratio" 1: no read beyond them), and its time per MiB against
// bare 1024-byte capture-data reads of the same bytes on the same link in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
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
  using Clock = std::chrono::steady_clock;
  using Millis = std::chrono::duration<double, std::milli>;
  const long before = w.DataReads();
  Millis capturing{};
  for (auto _ : state) {
    const auto start = Clock::now();
    if (w.screen->Func_PgmCpatureFileProt(request) != ACK_OK)
      state.SkipWithError("the capture failed");
    capturing += Clock::now() - start;
  }
  const double n = static_cast<double>(state.iterations());
  const double reads = static_cast<double>(w.DataReads() - before) / n;

  // The floor: the same bytes as bare 1024-byte capture-data reads on the same link.
  MIO_AuxFPGAClass &link = *BUSL_RootBackBoard()->auxFPGA;
  std::vector<std::uint8_t> block(1024);
  const auto bare_start = Clock::now();
  for (std::int64_t done = 0; done < kBytes; done += 1024)
    if (link.readBackBoard(AUX_ADDR_CAPTURE, block.data(), 1024) != 0)
      state.SkipWithError("read failed");
  const Millis bare_time = Clock::now() - bare_start;

  const double mib = static_cast<double>(kBytes) / (1024.0 * 1024.0);
  state.counters["reads_per_MiB"] = reads / mib;
  state.counters["reads_floor_per_MiB"] = 1024;
  state.counters["read_ratio"] = reads / (static_cast<double>((kBytes + 1023) / 1024));
  state.counters["ms_per_MiB"] = capturing.count() / n / mib;
  state.counters["bare_ms_per_MiB"] = bare_time.count() / mib;
  state.counters["time_ratio"] = capturing.count() / n / bare_time.count();
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_PgmCapture)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
