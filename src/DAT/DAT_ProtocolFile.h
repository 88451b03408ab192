// The file command group 0xFA: so far the log archive's creation (0x09) and the delete
// (0x01), through which a client cancels a running log export.
#pragma once

#include "DAT_ProtocolQuor.h"

void DAT_Protocol_File_Init();
int Parser_W_Json_FileDel(DAT_ProtocolQuor *request);
int Parser_W_Json_CreatLog(DAT_ProtocolQuor *request);
