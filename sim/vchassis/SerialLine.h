// The serial line as the program set its terminal up, and when the MCU's end of it is busy:
// the MCU's frames pass unchanged only through a raw 115200 8N1 terminal, and its replies
// take line time, 10 bits a byte, one after another.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace vchassis {

inline constexpr uint32_t kMcuBaud = 115200;

struct SerialLine {
  uint32_t baud = kMcuBaud;  // the pace of the replies
  bool echo = false;         // the terminal sends what it receives back to the MCU
  std::string problems;      // what keeps it from raw 115200 8N1; empty when nothing does
};

// The line a terminal's settings make. A speed the table does not know (or 0) is reported
// and paced as 115200.
SerialLine LineOf(const termios &t);
// The settings of the terminal behind fd (a pty master reports its slave's); the default
// line when fd is no terminal.
SerialLine LineOfFd(int fd);

// Spans of time the MCU's end of the line is sending. In-order spans follow each other;
// one held back (a delayed reply) takes the first gap that fits from its own time on, so
// later replies may pass it but no two ever share the wire.
class LineSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  // Reserves `length` from `earliest` on and answers its start. `now` lets spans that have
  // ended be forgotten.
  Clock::time_point Reserve(Clock::time_point now, Clock::time_point earliest,
                            Clock::duration length, bool in_order);

 private:
  std::map<Clock::time_point, Clock::time_point> busy_;  // start to end
  Clock::time_point order_end_{};
};

}  // namespace vchassis
