// Genlock of all normal screens: the passes over the normal screen list, the screens'
// tolerance test and the reference frequency the last pass set the screens to.
#pragma once

#include <atomic>
#include <cstdint>

#include "BUSL_DeviceTypes.h"
#include "MIO_ErrCode.h"
#include "ZListClass.h"

// The reference frequency of the previous set pass (hundredths of a hertz, 0 at start), for
// the whole process; tests set it back to 0.
extern std::atomic<std::uint16_t> g_genlock_last_freq;

// Checks the reference for the genlock choice, stores the signal state (OFF, SYNCING when
// every screen can follow, else FAILED), programs the genlock of every normal screen and
// raises event 12 / 0x1105. 19 without the device manager or a signal.
en_err_code Func_SetAllScreenGenlock(ZListClass *list, genlockSignal_info_t *signal,
                                     genlock_info_t choice);
// Checks every screen of the list against the reference; sets *fail to -1 when a screen
// cannot follow it. The last screen's answer; 19 (signal FAILED) for no screen.
en_err_code func_check_all_screen_genlock(ZListClass *list, genlockSignal_info_t *signal,
                                          genlock_info_t genlock, std::uint16_t freq, int *fail);
// Blanks each screen (with a reference frequency) and programs its genlock, or its free-run
// when it failed its check; then remembers freq. 0.
en_err_code func_set_all_screen_genlock(ZListClass *list, genlockSignal_info_t *signal,
                                        genlock_info_t genlock, std::uint16_t freq);
// An output's refresh against the reference frequency: 0 within 0.6 %, else 17.
en_err_code func_check_genlock_freq(std::uint16_t itfc_freq, std::uint16_t input_freq);
