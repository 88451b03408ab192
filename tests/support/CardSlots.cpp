/*
 * Describes a test card twice, to the simulated chassis and to the device manager; nothing here
 * checks that slot, model and family agree.
 */
#include "CardSlots.h"

#include "BUSL_SlotCatalogue.h"

namespace testsupport {

vchassis::CardConfig &AddCard(vchassis::Scenario &scenario, int slot, std::uint16_t model,
                              vchassis::Family family) {
  vchassis::CardConfig c;
  c.slot = slot;
  c.model = model;
  c.family = family;
  scenario.cards.push_back(c);
  // Refers to the stored copy, so callers can set further fields; use it before adding another
  // card.
  return scenario.cards.back();
}

en_err_code MarkCardOnline(BUSL_DeviceManage &device, std::uint8_t slot, std::uint16_t model,
                           bool q) {
  slot_info_t record{};
  record.modelId = model;
  SlotInfoRecover(&record);
  // Set after the recover call, so the slot stays whatever that call fills in.
  record.slotId = slot;
  const en_err_code stored = device.BUSL_SetSlotInfoToData(slot, &record);
  // Written even if storing failed: 1 for Q, 0 for DF.
  device.protocol_version[slot] = q ? 1 : 0;
  return stored;
}

}  // namespace testsupport
