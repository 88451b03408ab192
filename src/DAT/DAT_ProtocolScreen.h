// The screen command group 0x13: the protocol face of the screen lists and screens.
#pragma once

#include <cstdint>

#include "MIO_ErrCode.h"
#include "MIO_JSON.h"

// Registers the group's commands with the registry; once, from the screen lists' Init.
void DAT_Protocol_Screen_Init();

// The screen an item names: the low bytes of its "screenId" and "screenType"; 18 for no
// item or when either is missing or no number.
en_err_code _get_screen_id_type_from_json(const MIO_JSON *item, std::uint8_t *id,
                                          std::uint8_t *type);
