// One Load of the device manager: every value file read, the 17 slot records checked
// against the catalogue and written back, the identity read (from stand-in answers).
#include <benchmark/benchmark.h>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_SlotCatalogue.h"
#include "MIO_Net.h"
#include "MIO_Paths.h"
#include "TestSupport.h"

namespace {

bool NoInterface(const char *, std::uint8_t *) { return false; }

void BM_DeviceLoad(benchmark::State &state) {
  testsupport::TempDir dir(true);
  testsupport::InstallNodeFiles(dir.path());
  testsupport::FakeCommandRunner commands;
  commands.On("sysconfig get device_sn", {0, "0123456789abcdef\n"});
  MIO_SetPathRoot(dir.path() + "/root");
  testsupport::WriteFile(MIO_Paths().fpga_write_unenable, "");
  MIO_SetHwAddrReaderForTests(NoInterface);
  g_backboard_timing.state_retry_ms = 1;
  g_backboard_timing.reply_wait_ms = 1;
  BUSL_BoxManage *root = BUSL_CreateBoxManageStruct();
  root->pDataList = ZListClassCreateSimple();
  gpBoxManage = root;
  root->DeviceManage = BUSL_CreateDeviceManageStruct();
  BUSL_DeviceManage &device = *root->DeviceManage;
  device.Init("./data/Device/");
  device.Load();
  // Every slot holds a card of the catalogue, as a full chassis would.
  for (int n = 0; n < SLOT_NUM; ++n) {
    slot_info_t record = gSlotInfoList[(n * 7) % SLOT_INFO_LIST_NUM];
    record.slotId = static_cast<std::uint8_t>(n);
    device.BUSL_SetSlotInfoToData(static_cast<std::uint8_t>(n), &record);
  }
  for (auto _ : state) device.Load();
  root->DeviceManage.reset();
  gpBoxManage = nullptr;
  root->Dispose();
  MIO_SetHwAddrReaderForTests(nullptr);
  g_backboard_timing = BUSL_BackBoardTiming{};
  MIO_SetPathRoot("");
}
BENCHMARK(BM_DeviceLoad)->Unit(benchmark::kMillisecond);

}  // namespace
