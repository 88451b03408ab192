// A normal screen for tests: one output on (slot, connector) in its outputs and in its
// mosaic data, as the screen code would leave them.
#pragma once

#include <cstdint>

#include "BUSL_ScreenManage.h"
#include "MIO_JSON.h"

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

}  // namespace testsupport
