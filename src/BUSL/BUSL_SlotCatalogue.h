// The card catalogue: every supported card model with its card type and the connector
// layouts it allows, each with the card function code that configures it; and the
// lookups over it. Constant, read without a lock.
#pragma once

#include <cstdint>

#include "BUSL_DeviceTypes.h"
#include "MIO_ErrCode.h"

inline constexpr int SLOT_INFO_LIST_NUM = 40;
// One row per allowed layout of a model, models in catalogue order.
extern const slot_info_t gSlotInfoList[SLOT_INFO_LIST_NUM];
// The same rows with the function code and output choice of each layout.
extern const Subcard_type_for_card_t gSubcardTypeList[SLOT_INFO_LIST_NUM];

// 0 when the catalogue accepts the record (any layout of an input model; for other
// models all eight connectors must match one of the model's rows), 17 when it does not,
// 19 for a null record.
en_err_code SlotInfoValidCheck(const slot_info_t *info);
// The model's card type; EN_CARD_UNVAILD for a model the catalogue lacks.
en_slot_card_type GetSubCardType(std::uint16_t modelId);
// Replaces the record, all but its slot id, by the model's first layout (online, board
// id 0); leaves it as it is for a model the catalogue lacks.
void SlotInfoRecover(slot_info_t *info);
// The function code and output choice of the record's layout: 0, 17 when no row
// matches (the answer is then 0 and 0), 19 for a null argument.
en_err_code GetInterfaceModeBySlotInfo(const slot_info_t *info, Subcard_Interface_Mode_t *mode);
// The connector's first serdes lane among the card's lanes.
std::uint8_t SlotInfoStartSerdes(const slot_info_t &info, std::uint8_t connectorId);
// The connector type the model offers at its largest capacity (above SL) on that
// connector; the record's own type when no row offers more than SL there.
en_intreaface_type SlotInfoMaxCapacityType(const slot_info_t &info, std::uint8_t connector_id);
// The same for the card in a slot, read through the root object's device manager.
en_intreaface_type BUSL_GetCardInterfaceMaxCapacityType(std::uint8_t slot_id,
                                                        std::uint8_t connector_id);
