// Waits until the process's capture listeners have handled every capture signal sent so
// far. Each listener handles its signals one at a time, in order, so the handling of a
// marker sent now shows that all before it are done; the test may then end the managers
// the captures used.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "BUSL_BackBoardManage.h"
#include "BUSL_InterfaceManage.h"
#include "BUSL_ScreenListManage.h"
#include "nq_sigslot.h"

namespace testsupport {

inline bool WaitUntil(const std::function<bool()> &done) {
  for (int i = 0; i < 20000 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

// The input listener: a capture of `spare`, a valid interface that was never made, fails at
// once; its status leaving "running" and then the end of the card-temperature pause (the
// handler's last act) show the listener done.
inline void DrainInputCaptures(BUSL_InterfaceManage &interfaces, BUSL_BackBoardManage &board,
                               std::uint32_t spare) {
  ASSERT_EQ(interfaces.BUSL_SetInterfaceCaptureEnable(spare, 1), ACK_OK);
  ASSERT_EQ(interfaces.BUSL_SetInterfaceCaptureStatus(spare, STATUS_CAPTURE_ING, 0), ACK_OK);
  auto *id = static_cast<std::uint32_t *>(g_malloc(sizeof(std::uint32_t)));
  *id = spare;
  nq_sigslot_emit(NQ_SIGNAL_CAPTURE_INPUT, id, g_free);
  EXPECT_TRUE(WaitUntil([&] {
    inputCapture_info_t info{};
    interfaces.BUSL_GetInterfaceCaptureInfo(spare, &info);
    return info.status != STATUS_CAPTURE_ING;
  }));
  EXPECT_TRUE(WaitUntil([&] { return board.readSubcardTemp_OFF.load() == 0; }));
  interfaces.BUSL_SetInterfaceCaptureEnable(spare, 0);
}

// The program listener: a request without a screen list fails at once; the bus drops the
// marker's message, calling its destroy function, only once the handler has returned (after
// its card-error replay).
inline void DrainProgramCaptures() {
  static std::atomic<bool> handled;
  handled = false;
  static PgmCaptureFileInfo_t marker{};
  nq_sigslot_emit(NQ_SIGNAL_CAPTURE_PGM, &marker, [](gpointer) { handled = true; });
  EXPECT_TRUE(WaitUntil([] { return handled.load(); }));
}

}  // namespace testsupport
