// What the interface manager's source files share: id checks and the slot kinds.
#pragma once

#include <cstdint>

#include "BUSL_DeviceTypes.h"
#include "BUSL_InterfaceManage.h"
#include "Chassis.h"
#include "DAT_DataStruct.h"
#include "MIO_ErrCode.h"

namespace busl_interface {

// A valid (slot, connector, split); otherwise logged for the operation `what`.
bool ValidTriple(const char *what, std::uint8_t slot, std::uint8_t connector, std::uint8_t split);
// The same check with the log wording of the HDR operations.
bool ValidHdrTriple(const char *what, std::uint8_t slot, std::uint8_t connector,
                    std::uint8_t split);

// The slots whose connectors are outputs: the AUX card's and the output cards'.
inline bool IsOutputSlot(std::uint8_t slot) {
  return slot == AUX_SLOT || (slot >= OUTPUT_SLOT_FIRST && slot <= OUTPUT_SLOT_LAST);
}
inline bool IsInputSlot(std::uint8_t slot) {
  return slot >= INPUT_SLOT_FIRST && slot <= INPUT_SLOT_LAST;
}

// Writes a setting object to its value file at once; false when it could not be.
bool Save(DAT_DataClass *data);

// A timing object as the packed record (missing keys give 0); the caller holds the
// record's lock.
void TimingFromData(DAT_DataClass &d, video_timing_t &t);

// The slot record from the device manager; false without one.
bool SlotRecord(std::uint8_t slot, slot_info_t *out);

// The connector is not usable in its card's current layout (logged): nothing is sent to
// it. The slot record read goes to `record` when given.
bool Unusable(std::uint8_t slot, std::uint8_t connector, slot_info_t *record = nullptr);

}  // namespace busl_interface
