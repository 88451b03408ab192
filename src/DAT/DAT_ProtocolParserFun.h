// The power gate in front of every registered command.
#pragma once

#include "DAT_ProtocolQuor.h"

// Runs the command while the device is powered on; otherwise answers
// ACK_DEVICE_POWER_OFF with an empty payload. Always true.
bool BaseFunctionsParser(DAT_ProtocolQuor *request);
