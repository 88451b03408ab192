// Genlock of all normal screens: the passes over the normal screen list.
#pragma once

#include "BUSL_DeviceTypes.h"
#include "MIO_ErrCode.h"
#include "ZListClass.h"

// Checks the reference for the genlock choice, stores the signal state and programs the
// genlock of every normal screen.
en_err_code Func_SetAllScreenGenlock(ZListClass *list, genlockSignal_info_t *signal,
                                     genlock_info_t choice);
// Checks every screen of the list against the reference; sets *fail to -1 when a screen
// cannot follow it. The screens' checks are not built: it answers 0 and leaves *fail.
en_err_code func_check_all_screen_genlock(ZListClass *list, genlockSignal_info_t *signal,
                                          genlock_info_t genlock, std::uint16_t freq, int *fail);
// Programs the genlock of every screen of the list; not built: answers 0.
en_err_code func_set_all_screen_genlock(ZListClass *list, genlockSignal_info_t *signal,
                                        genlock_info_t genlock, std::uint16_t freq);
