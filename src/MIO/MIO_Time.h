// Sleeping and clocks.
#pragma once

#include <time.h>

#include <cstdint>

// Sleeps the calling thread, resuming after signals until the time has passed.
void MIO_Sleep_ms(unsigned int ms);
void MIO_Sleep_us(unsigned int us);
// Milliseconds of the monotonic clock, for deadlines and intervals.
std::uint64_t MIO_GetMonotonic_ms();
// The time `ms` milliseconds from now on `clock`, for the timed waits.
timespec MIO_DeadlineIn(clockid_t clock, unsigned int ms);
