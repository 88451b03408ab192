// Genlock of all normal screens.
#pragma once

#include "BUSL_DeviceTypes.h"
#include "MIO_ErrCode.h"
#include "ZListClass.h"

// Checks the reference for the genlock choice, stores the signal state and programs the
// genlock of every normal screen.
en_err_code Func_SetAllScreenGenlock(ZListClass *list, genlockSignal_info_t *signal,
                                     genlock_info_t choice);
