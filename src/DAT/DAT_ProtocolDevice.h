// The device command group 0x11: the protocol face of the device manager.
#pragma once

// Registers the group's commands with the registry; once, from the device manager's Init.
void DAT_Protocol_Device_Init();
