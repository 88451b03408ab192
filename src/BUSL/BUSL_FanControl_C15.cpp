// The C15 chassis's query thread and fan speed. Its fan control, driven by the cards'
// temperatures, comes with the C15 chassis's own reports; until then the thread keeps
// the status schedule and sends no fan duty.
#include <atomic>

#include "BUSL_BackBoardManage.h"

namespace {
// The level shown before the fan control first ran.
constexpr int kInitialFanspeed = 50;
std::atomic<int> NOW_Fanspeed{kInitialFanspeed};
}  // namespace

int BUSL_BackBoardManage::GetFanspeed() const { return NOW_Fanspeed.load(); }

void BUSL_ResetFanControlForTests() {
  NOW_Fanspeed.store(kInitialFanspeed);
  BUSL_turnOnFan();
}

void *QueryBackboard_Pthread(void *arg) { return BUSL_RunQueryThread(arg, nullptr); }
