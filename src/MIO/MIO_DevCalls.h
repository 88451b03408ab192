// The character-device calls of the I2C and SPI device objects, behind one seam: no bus
// exists on a PC, so tests put their own in place of the system's.
#pragma once

#include <sys/types.h>

#include <functional>

struct MIO_DevCalls {
  std::function<int(const char *path, int flags)> open;
  std::function<int(int fd, unsigned long request, unsigned long arg)> ioctl;
  std::function<ssize_t(int fd, void *buf, size_t n)> read;
  std::function<ssize_t(int fd, const void *buf, size_t n)> write;
  std::function<int(int fd)> close;
};

// The calls in force: the system's unless a test set others.
const MIO_DevCalls &MIO_GetDevCalls();
// Puts `calls` in force (empty members keep the system's); answers those it replaced.
MIO_DevCalls MIO_SetDevCalls(MIO_DevCalls calls);
