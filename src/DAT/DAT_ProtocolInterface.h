// The interface command group 0x12: the protocol face of the interface manager.
#pragma once

#include <cstdint>

#include "MIO_ErrCode.h"
#include "MIO_JSON.h"

// Registers the group's commands with the registry; once, from the interface manager's Init.
void DAT_Protocol_Interface_Init();

// The interface an item names: "slotId", "connectorId" and "splitId" (low bytes), read in
// that order up to the first that is missing or no number; 18 then, or for no item.
en_err_code _GetInterfaceIdInfoFormJSON(const MIO_JSON *item, std::uint8_t *slot,
                                        std::uint8_t *connector, std::uint8_t *split);
