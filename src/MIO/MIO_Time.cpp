// Sleeping and clocks.
#include "MIO_Time.h"

#include <cerrno>
#include <ctime>

namespace {
// nanosleep writes the time left back into `ts`, so after a signal the loop sleeps only the
// remainder.
void SleepFor(timespec ts) {
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}
}  // namespace

void MIO_Sleep_ms(unsigned int ms) {
  SleepFor({static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L});
}

void MIO_Sleep_us(unsigned int us) {
  SleepFor({static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000L});
}

std::uint64_t MIO_GetMonotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

// Both nanosecond parts are below one second, so one carry is enough: 2.8 s plus 1500 ms gives 3 s
// and 1300000000 ns, which becomes 4.3 s.
timespec MIO_DeadlineIn(clockid_t clock, unsigned int ms) {
  timespec t{};
  clock_gettime(clock, &t);
  t.tv_sec += static_cast<time_t>(ms / 1000);
  t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    ++t.tv_sec;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}
