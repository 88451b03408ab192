// A root object with a device manager in a temporary working tree, on the in-process
// chassis when the benchmark gives it cards: the set-up of the benchmarks of device
// operations.
#pragma once

#include <functional>
#include <memory>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "InProcessChassis.h"
#include "MIO_Net.h"
#include "MIO_Paths.h"
#include "Scenario.h"
#include "TestSupport.h"

namespace benchsupport {

struct BenchDeviceSetup {
  // The chassis's scenario, its cards cleared first; none: no chassis (the quiet link).
  std::function<void(vchassis::Scenario &)> cards;
  // Runs in the working tree before the device manager's Init.
  std::function<void()> before_init;
  bool with_chassis = true;
};

class BenchDevice {
 public:
  explicit BenchDevice(const BenchDeviceSetup &setup = {}) {
    testsupport::InstallNodeFiles(dir.path());
    MIO_SetPathRoot(dir.path() + "/root");
    MIO_SetHwAddrReaderForTests(NoInterface);
    g_backboard_timing.state_retry_ms = 1;
    g_backboard_timing.reply_wait_ms = 1;
    g_backboard_timing.power_cycle_pause_ms = 1;
    if (setup.with_chassis)
      chassis = std::make_unique<testsupport::InProcessChassis>([&](vchassis::Scenario &s) {
        s.cards.clear();
        if (setup.cards) setup.cards(s);
      });
    root = BUSL_CreateBoxManageStruct();
    root->pDataList = ZListClassCreateSimple();
    gpBoxManage = root;
    if (setup.before_init) setup.before_init();
    root->DeviceManage = BUSL_CreateDeviceManageStruct();
    root->DeviceManage->Init("./data/Device/");
  }
  ~BenchDevice() {
    root->InterfaceManage.reset();
    root->DeviceManage.reset();
    chassis.reset();
    gpBoxManage = nullptr;
    root->Dispose();
    MIO_SetHwAddrReaderForTests(nullptr);
    g_backboard_timing = BUSL_BackBoardTiming{};
    MIO_SetPathRoot("");
  }
  BenchDevice(const BenchDevice &) = delete;
  BenchDevice &operator=(const BenchDevice &) = delete;

  BUSL_DeviceManage &device() { return *root->DeviceManage; }
  // Every request the chassis recorded on the card link: back board, cards, broadcasts.
  long LinkRequests() const {
    long n = 0;
    for (const char *kind : {"backboard", "card", "broadcast"})
      n += static_cast<long>(chassis->Requests(kind).size());
    return n;
  }

  testsupport::TempDir dir{true};
  testsupport::FakeCommandRunner commands;
  std::unique_ptr<testsupport::InProcessChassis> chassis;
  BUSL_BoxManage *root = nullptr;

 private:
  static bool NoInterface(const char *, std::uint8_t *) { return false; }
};

}  // namespace benchsupport
