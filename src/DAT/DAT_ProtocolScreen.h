// The screen command group 0x13.
#pragma once

// Registers the group's handlers; none are built yet, so nothing is registered.
void DAT_Protocol_Screen_Init();
