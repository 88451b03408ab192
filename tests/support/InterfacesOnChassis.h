// The device manager on the in-process chassis with the interface manager beside it and
// every connector of the test's cards live: for tests of interface operations that reach
// the cards.
#pragma once

#include <cstdint>
#include <vector>

#include "BUSL_InterfaceManage.h"
#include "DeviceOnChassis.h"
#include "MIO_JSON.h"
#include "QueuedEvents.h"

namespace testsupport {

class InterfacesOnChassis : public DeviceOnChassis {
 protected:
  // The chassis with these cards, each marked online, and their four connectors made
  // live with the general type of their slot (input 2, any other 4). Events are queued
  // and never sent.
  void StartInterfaces(const std::vector<Card> &cards) {
    root_->ProtocolManage = UndrainedProtocolManage();
    Start(cards);
    root_->InterfaceManage = BUSL_CreateInterfaceManageStruct();
    im().Init("./data/Interfaces/");
    for (const Card &card : cards) {
      const auto slot = static_cast<std::uint8_t>(card.slot);
      Online(slot, card.model, card.q);
      const bool input = slot >= INPUT_SLOT_FIRST && slot <= INPUT_SLOT_LAST;
      for (std::uint8_t k = 0; k < 4; ++k) {
        ASSERT_EQ(im().BUSL_CreateAndLoadInterface(slot, k, 0, card.model, 0), ACK_OK);
        MIO_JSONPtr general(MIO_JSON_Parse(input ? R"({"type":2})" : R"({"type":4})"));
        ASSERT_EQ(im().DAT_UpdateInterfaceGeneral(slot, k, 0, general.get()), ACK_OK);
      }
    }
  }
  BUSL_InterfaceManage &im() { return *root_->InterfaceManage; }
  BUSL_InterfaceData &data(int slot, int connector) {
    return im().ConnectorData[slot * 4 + connector].InterfaceData[0];
  }
};

}  // namespace testsupport
