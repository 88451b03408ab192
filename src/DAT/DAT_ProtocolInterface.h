// The interface command group 0x12: the protocol face of the interface manager.
#pragma once

// Registers the group's commands with the registry; once, from the interface manager's Init.
void DAT_Protocol_Interface_Init();
