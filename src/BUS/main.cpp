// Process entry: logging first, the marker files, the root object with every manager, and
// then the one-second main loop for the life of the process. There is no command line:
// everything is decided by files relative to the working directory, the install directory.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "BUSL_BoxManage.h"
#include "BUS_Start.h"
#include "DAT_ProtocolLog.h"
#include "MIO_Log.h"
#include "MIO_Time.h"
#include "nq_sigslot.h"

int main() {
  DAT_LOG_Init();
  MLOG_NOTICE("Quelmar init.(Compile date:%s %s; PID:%d)", __DATE__, __TIME__,
              static_cast<int>(getpid()));
  setvbuf(stdout, nullptr, _IOLBF, 0);
  signal(SIGPIPE, SIG_IGN);

  BUS_HandleStartMarkers();
  nq_sigslot_init();
  gpBoxManage = BUSL_CreateBoxManageStruct();
  if (gpBoxManage == nullptr || !gpBoxManage->Init()) {
    MLOG_FATAL("FAULT: start-up stopped");
    return EXIT_FAILURE;
  }

  for (;;) {
    BUS_MainLoopPass();
    MIO_Sleep_ms(1000);
  }
}
