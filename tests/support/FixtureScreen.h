// A normal screen for tests: one output on (slot, connector) in its outputs and in its
// mosaic data, as the screen code would leave them.
#pragma once

#include <cstdint>
#include <vector>

#include "BUSL_BoxManage.h"
#include "BUSL_ScreenListManage.h"
#include "BUSL_ScreenManage.h"
#include "MIO_JSON.h"
#include "MIO_Pthread_Lock.h"

namespace testsupport {

struct FixtureScreen {
  BUSL_ScreenManage *screen = BUSL_CreateScreenManageStruct();
  explicit FixtureScreen(int slot, int connector = 0) {
    MIO_JSONPtr node(MIO_JSON_Parse(R"({"outputs": {"type": 8, "maxNum": 16, "param": {
        "interfaceId": {"type": 7, "param": {
          "slotId": {"type": 0, "min": 0, "max": 255, "default": 0},
          "connectorId": {"type": 0, "min": 0, "max": 255, "default": 0}}}}}})"));
    screen->pScreenMosaicData = DAT_DataClassCreate();
    screen->pScreenMosaicData->InitFromJson(node.get());
    screen->pScreenMosaicData->SetArray3Int("outputs", 0, "interfaceId", "slotId", slot);
    screen->pScreenMosaicData->SetArray3Int("outputs", 0, "interfaceId", "connectorId", connector);
    screen->OutInterfaceNum = 1;
    screen->OutInterfaceId[0] =
        static_cast<std::uint32_t>(slot) << 16 | static_cast<std::uint32_t>(connector) << 8;
  }
  // The screen owns its setting objects.
  ~FixtureScreen() { screen->Dispose(); }
  FixtureScreen(const FixtureScreen &) = delete;
  FixtureScreen &operator=(const FixtureScreen &) = delete;
};

// The root's screen-list manager with these screens (still the caller's) in its normal list
// and that list's lock, without the manager's threads.
inline void PlaceNormalScreens(BUSL_BoxManage &root, const std::vector<FixtureScreen *> &screens) {
  root.ScreenListManage = BUSL_CreateScreenListManageStruct();
  BUSL_ScreenListManage &list = *root.ScreenListManage;
  MIO_pthread_lock_init(EN_LOCK_RW, &list.rwlock_normal, nullptr, list.rwlock_normal_name);
  list.p_Normal_ScreenHead = ZListClassCreateSimple();
  for (FixtureScreen *s : screens)
    list.p_Normal_ScreenHead->AppendNode(ZNodeClassCreateSimple(s->screen, nullptr));
}

}  // namespace testsupport
