// The layer command group 0x14. Its handlers are not built yet, so the group stays
// unregistered.
#include "DAT_ProtocolLayer.h"

#include "MIO_Log.h"

void DAT_Protocol_Layer_Init() { MLOG_INFO("FUNCTION: DAT_Protocol_Layer_Init (no handlers)"); }
