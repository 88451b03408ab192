// The system's character-device calls, and the set a test put in their place.
#include "MIO_DevCalls.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <utility>

namespace {

MIO_DevCalls SystemCalls() {
  MIO_DevCalls c;
  // Adds O_CLOEXEC to the caller's flags, so programs started by this process do not inherit the
  // device descriptor.
  c.open = [](const char *path, int flags) { return ::open(path, flags | O_CLOEXEC); };
  c.ioctl = [](int fd, unsigned long request, unsigned long arg) {
    return ::ioctl(fd, request, arg);
  };
  c.read = [](int fd, void *buf, size_t n) { return ::read(fd, buf, n); };
  c.write = [](int fd, const void *buf, size_t n) { return ::write(fd, buf, n); };
  c.close = [](int fd) { return ::close(fd); };
  return c;
}

MIO_DevCalls &Calls() {
  // Built on first use, so calls made during another file's static initialisation still find a
  // complete set.
  static MIO_DevCalls calls = SystemCalls();
  return calls;
}

}  // namespace

const MIO_DevCalls &MIO_GetDevCalls() { return Calls(); }

MIO_DevCalls MIO_SetDevCalls(MIO_DevCalls calls) {
  const MIO_DevCalls system = SystemCalls();
  // Calling an empty std::function throws, so each gap is filled before the swap. Passing the
  // returned set back in restores the earlier state.
  if (!calls.open) calls.open = system.open;
  if (!calls.ioctl) calls.ioctl = system.ioctl;
  if (!calls.read) calls.read = system.read;
  if (!calls.write) calls.write = system.write;
  if (!calls.close) calls.close = system.close;
  return std::exchange(Calls(), std::move(calls));
}
