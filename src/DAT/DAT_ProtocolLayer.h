// The layer command group 0x14.
#pragma once

// Registers the group's handlers; none are built yet, so nothing is registered.
void DAT_Protocol_Layer_Init();
