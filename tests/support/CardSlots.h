// Cards for tests with the in-process chassis: a card in the scenario, and the slot record
// identification would leave for it.
#pragma once

#include <cstdint>

#include "BUSL_DeviceManage.h"
#include "Scenario.h"

namespace testsupport {

// Adds a card of that model and family to the scenario; the rest at its defaults.
vchassis::CardConfig &AddCard(vchassis::Scenario &scenario, int slot, std::uint16_t model,
                              vchassis::Family family);
// Stores the slot's record as identification leaves it (the model's first layout, online)
// and its card family.
en_err_code MarkCardOnline(BUSL_DeviceManage &device, std::uint8_t slot, std::uint16_t model,
                           bool q);

}  // namespace testsupport
