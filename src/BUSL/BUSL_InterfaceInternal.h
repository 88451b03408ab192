// What the interface manager's source files share: id checks and the slot kinds.
#pragma once

#include <cstdint>

#include "BUSL_CardAddress.h"
#include "BUSL_DeviceTypes.h"
#include "BUSL_InterfaceManage.h"
#include "Chassis.h"
#include "DAT_DataStruct.h"
#include "MIO_ErrCode.h"
#include "MIO_Pthread_Lock.h"

class BUSL_BackBoardManage;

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

// The card model of a live interface into *model; false, logged for the operation `what`,
// when the interface is not live. Takes ids the caller has checked.
bool LiveModel(BUSL_InterfaceManage &m, std::uint8_t slot, std::uint8_t connector, const char *what,
               std::uint16_t *model);

// Writes a setting object to its value file at once; false when it could not be.
bool Save(DAT_DataClass *data);

// A timing object as the packed record (missing keys give 0); the caller holds the
// record's lock.
void TimingFromData(DAT_DataClass &d, video_timing_t &t);

// Puts one setting object of the interface back to its template's values, made by the
// factory that made it at Init; false (values kept) when the template cannot be made. The
// caller holds the record's lock.
bool ResetToTemplate(BUSL_InterfaceManage &m, std::uint8_t slot, std::uint8_t connector,
                     BUSL_InterfaceClass field, DAT_DataClass &data);

// The slot record from the device manager; false without one.
bool SlotRecord(std::uint8_t slot, slot_info_t *out);

// The root object's back-board manager, or none.
BUSL_BackBoardManage *Board();
// One request to a card through WriteInputCard (`input`) or WriteOutputCard; the payload
// is the caller's. A refusal is logged for the operation `what`.
en_err_code Send(bool input, en_func_module code, std::uint16_t model, std::uint8_t slot,
                 std::uint8_t channel, void *payload, std::uint32_t len, const char *what);
// The connector is not usable in its card's current layout, so nothing is sent to it; the
// slot record read lands in `record` when given. False when the record cannot be read.
bool Unusable(std::uint8_t slot, std::uint8_t connector, slot_info_t *record = nullptr);

// One byte to a card FPGA register (WriteCard_FPGA): the card's answer, 0 for a card that
// is not online (it counts as written).
en_err_code WriteMaskByte(std::uint16_t model, std::uint8_t slot, std::uint8_t channel,
                          std::uint32_t addr, std::uint8_t value, const char *what);
// An input card whose layout the input-backup mask cannot place: a 0x7701 or 0x7706 card
// whose connector 1 or 3 is neither single- nor dual-link.
bool InputBackupLayoutRefused(const slot_info_t &record);
// The input-backup mask of the card, from the statuses of the slot's connectors.
std::uint8_t InputBackupMask(const slot_info_t &record, BUSL_SlotHold &slot);

// Starts the process's one "capture_Input" listener (once, whoever asks first).
MIO_pthread_t StartCaptureListener();

}  // namespace busl_interface
