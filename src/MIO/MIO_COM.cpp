// The serial port.
#include "MIO_COM.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "MIO_Fd.h"
#include "MIO_Log.h"

namespace {
constexpr const char *kLockName = "MIO_ComClass";
// Indexed by the speed setting, so the order is fixed and SetSpeed's upper bound of 6 must match
// the last entry; index 3 gives B19200.
constexpr speed_t kSpeeds[] = {B2400, B4800, B9600, B19200, B38400, B57600, B115200};
}  // namespace

MIO_ComClass *MIO_ComClassCreate() { return new (std::nothrow) MIO_ComClass(); }

// Until Open succeeds the setters only edit newtio, and Open then applies the whole record at
// once; afterwards each change reaches the line immediately.
void MIO_ComClass::Apply() {
  if (isopen) tcsetattr(fd, TCSANOW, &newtio);
}

void MIO_ComClass::SetSpeed(int index) {
  if (index < 0 || index > 6) return;
  speed = index;
  // Before a successful Init only the index is kept. Init fills newtio from the device, so a
  // setting must be made after it to take effect.
  if (!isinit) return;
  cfsetispeed(&newtio, kSpeeds[index]);
  cfsetospeed(&newtio, kSpeeds[index]);
  Apply();
}

void MIO_ComClass::SetParity(int index) {
  parity = index;
  if (!isinit) return;
  if (index == 1 || index == 2) {
    newtio.c_cflag |= PARENB;
    if (index == 1)
      newtio.c_cflag |= PARODD;
    else
      newtio.c_cflag &= ~static_cast<tcflag_t>(PARODD);
    newtio.c_iflag |= INPCK | ISTRIP;
  } else {
    newtio.c_cflag &= ~static_cast<tcflag_t>(PARENB);
  }
  newtio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  Apply();
}

void MIO_ComClass::SetStopbits(int index) {
  stopbits = index;
  if (!isinit) return;
  if (index == 1)
    newtio.c_cflag |= CSTOPB;
  else
    newtio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
  Apply();
}

void MIO_ComClass::SetDatabits(int index) {
  databits = index;
  if (!isinit) return;
  // The character size is a field of several bits; without clearing it first, the old and new
  // sizes would mix.
  newtio.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
  newtio.c_cflag |= index == 1 ? CS7 : index == 2 ? CS6 : index == 3 ? CS5 : CS8;
  Apply();
}

void MIO_ComClass::SetTimeout(int tenths) {
  timeout = tenths;
  if (!isinit) return;
  // With VMIN 0, a read returns as soon as a byte arrives, or 0 once VTIME runs out; tenths = 5
  // waits up to half a second.
  newtio.c_cc[VMIN] = 0;
  newtio.c_cc[VTIME] = static_cast<cc_t>(tenths);
  Apply();
}

void MIO_ComClass::Init(const char *device) {
  MIO_pthread_lock_init(EN_LOCK_MUTEX, &mutex, nullptr, kLockName);
  isopen = false;
  std::snprintf(name, sizeof name, "%s", device ? device : "");
  // O_NONBLOCK keeps open from hanging until a modem carrier appears; the F_SETFL below clears it
  // again so that reads wait.
  fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    MLOG_ERROR("BACKBOARD: open %s failed: %s", name, strerror(errno));
    return;
  }
  if (fcntl(fd, F_SETFL, 0) < 0 || tcgetattr(fd, &newtio) != 0) {
    MLOG_ERROR("BACKBOARD: set up %s failed: %s", name, strerror(errno));
    close(fd);
    fd = -1;
    return;
  }
  // Drops input that arrived before set-up, so the first Read does not return stale bytes.
  tcflush(fd, TCIFLUSH);
  isinit = true;
  MLOG_INFO("BACKBOARD: %s opened", name);
}

int MIO_ComClass::Open() {
  if (!isinit) return -1;
  newtio.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  newtio.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | ISTRIP | INPCK | BRKINT);
  if (tcsetattr(fd, TCSANOW, &newtio) != 0) return -1;
  isopen = true;
  return 0;
}

int MIO_ComClass::Read(std::uint8_t *buffer, int len) {
  if (!isopen || buffer == nullptr || len <= 0) return -1;
  ssize_t n;
  do {
    n = read(fd, buffer, static_cast<size_t>(len));
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int>(n);
}

bool MIO_ComClass::WaitReadable(int ms) {
  if (!isopen) return false;
  pollfd p{fd, POLLIN, 0};
  int n;
  do {
    n = poll(&p, 1, ms);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

int MIO_ComClass::Write(const std::uint8_t *buffer, int len) {
  if (!isopen || buffer == nullptr || len < 0) return -1;
  // Held across all the partial writes, so messages from two threads cannot interleave. After an
  // error the result can be less than len.
  MIO_LockGuard lock(mutex, kLockName, LOG_OFF);
  return static_cast<int>(MIO_WriteAll(fd, buffer, static_cast<std::size_t>(len)));
}

void MIO_ComClass::Dispose() {
  MIO_pthread_lock_destroy(EN_LOCK_MUTEX, &mutex, kLockName);
  // Tests isinit rather than isopen, because Init already holds the descriptor even if Open was
  // never called. The pointer is dead after this call.
  if (isinit) close(fd);
  delete this;
}
