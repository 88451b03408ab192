// Genlock of all normal screens.
#include "BUSL_ScreenGenlock.h"

en_err_code Func_SetAllScreenGenlock(ZListClass *, genlockSignal_info_t *, genlock_info_t) {
  return ACK_OK;
}
