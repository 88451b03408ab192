// The screen command group 0x13. Its handlers are not built yet, so the group stays
// unregistered.
#include "DAT_ProtocolScreen.h"

#include "MIO_Log.h"

void DAT_Protocol_Screen_Init() { MLOG_INFO("FUNCTION: DAT_Protocol_Screen_Init (no handlers)"); }
