// Process entry: logging first, then the one-second main loop that runs for the life of
// the process. There is no command line: everything is decided by files relative to the
// working directory, the install directory.
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "DAT_ProtocolLog.h"
#include "MIO_Log.h"
#include "MIO_Time.h"

int main() {
  DAT_LOG_Init();
  MLOG_NOTICE("Quelmar init.(Compile date:%s %s; PID:%d)", __DATE__, __TIME__,
              static_cast<int>(getpid()));
  setvbuf(stdout, nullptr, _IOLBF, 0);
  signal(SIGPIPE, SIG_IGN);

  for (;;) MIO_Sleep_ms(1000);
}
