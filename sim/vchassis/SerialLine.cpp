// Terminal settings read as the MCU's side of the line sees them, and the line's schedule.
#include "SerialLine.h"

#include <algorithm>

namespace vchassis {

namespace {

// Turns terminal settings into the pace and faults of the serial line, and hands out sending times
// on it. LineOfFd reads a descriptor's settings and passes them to LineOf, which checks them
// against two tables, one of speeds and one of flags that must be clear. LineSchedule::Reserve is
// separate and keeps state between calls: the spans already booked and the end of the last
// in-order one.
struct Speed {
  speed_t code;
  uint32_t baud;
};
constexpr Speed kSpeeds[] = {
    {B50, 50},         {B75, 75},         {B110, 110},         {B134, 134},       {B150, 150},
    {B200, 200},       {B300, 300},       {B600, 600},         {B1200, 1200},     {B1800, 1800},
    {B2400, 2400},     {B4800, 4800},     {B9600, 9600},       {B19200, 19200},   {B38400, 38400},
    {B57600, 57600},   {B115200, 115200}, {B230400, 230400},   {B460800, 460800}, {B500000, 500000},
    {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000},
};

uint32_t BaudOf(speed_t code) {
  for (const Speed &s : kSpeeds)
    if (s.code == code) return s.baud;
  return 0;
}

struct Flag {
  tcflag_t termios::*field;
  tcflag_t bit;
  const char *name;
};
// Each of these, when set, changes or holds back bytes of a binary frame.
constexpr Flag kMustBeOff[] = {
    {&termios::c_lflag, ICANON, "ICANON"}, {&termios::c_lflag, ECHO, "ECHO"},
    {&termios::c_lflag, ISIG, "ISIG"},     {&termios::c_lflag, IEXTEN, "IEXTEN"},
    {&termios::c_iflag, IXON, "IXON"},     {&termios::c_iflag, ICRNL, "ICRNL"},
    {&termios::c_iflag, ISTRIP, "ISTRIP"}, {&termios::c_iflag, INPCK, "INPCK"},
    {&termios::c_iflag, BRKINT, "BRKINT"}, {&termios::c_oflag, OPOST, "OPOST"},
    {&termios::c_cflag, PARENB, "PARENB"}, {&termios::c_cflag, CSTOPB, "CSTOPB"},
};

void Add(std::string &list, const std::string &item) {
  if (!list.empty()) list += ' ';
  list += item;
}

}  // namespace

SerialLine LineOf(const termios &t) {
  SerialLine line;
  line.echo = (t.c_lflag & ECHO) != 0;
  for (const Flag &f : kMustBeOff)
    if ((t.*f.field & f.bit) != 0) Add(line.problems, f.name);
  switch (t.c_cflag & CSIZE) {
    case CS8:
      break;
    case CS7:
      Add(line.problems, "CS7");
      break;
    case CS6:
      Add(line.problems, "CS6");
      break;
    default:
      Add(line.problems, "CS5");
      break;
  }
  // Replies travel in; an input speed of 0 means "as the output speed".
  const speed_t in = cfgetispeed(&t) == B0 ? cfgetospeed(&t) : cfgetispeed(&t);
  const uint32_t baud = BaudOf(in);
  // An unknown speed is listed as "0 baud", while line.baud keeps its default, so a pace worked
  // out from it never divides by zero.
  if (baud != kMcuBaud) Add(line.problems, std::to_string(baud) + " baud");
  if (baud != 0) line.baud = baud;
  return line;
}

SerialLine LineOfFd(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return {};
  return LineOf(t);
}

LineSchedule::Clock::time_point LineSchedule::Reserve(Clock::time_point now,
                                                      Clock::time_point earliest,
                                                      Clock::duration length, bool in_order) {
  // Booked spans never overlap, so the map's order by start is also their order by end, and the
  // ended ones form a prefix.
  busy_.erase(busy_.begin(), std::find_if(busy_.begin(), busy_.end(),
                                          [now](const auto &span) { return span.second > now; }));
  Clock::time_point start = in_order ? std::max(earliest, order_end_) : earliest;
  for (const auto &[from, to] : busy_) {
    // With 10-20 and 25-40 booked, a length of 5 from 12 moves to 20 and fits exactly before 25.
    if (to <= start) continue;
    if (from >= start + length) break;  // the gap before this span fits
    start = to;
  }
  // An empty span takes no line time, so it is not stored.
  if (length > Clock::duration::zero()) busy_.emplace(start, start + length);
  // Held-back spans leave order_end_ alone, which lets later in-order replies start before them.
  if (in_order) order_end_ = start + length;
  return start;
}

}  // namespace vchassis
