// The I2C device object. Every transfer goes through the device-call seam.
#include "MIO_I2C.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>

#include <cstring>
#include <new>
#include <vector>

#include "MIO_DevCalls.h"
#include "MIO_Log.h"
#include "MIO_Time.h"

namespace {

// Drives one I2C character device through a descriptor, a bus address and a mutex held in the
// object. Init stores the path and the mode, Open turns them into a configured descriptor and
// creates the lock, and Dispose undoes Open. The public reads and writes build a byte buffer that
// starts with the register and hand it to Transfer, where the bus traffic happens. Init has to run
// before Open, which reads both the name and the mode.
constexpr const char *kLockName = "MIO_I2CClass";
// I2C_TIMEOUT counts in units of 10 ms, so 2 stands for 20 ms.
constexpr unsigned long kTimeout10ms = 2;
constexpr unsigned long kRetries = 1;

void PutBe16(std::vector<std::uint8_t> &out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

}  // namespace

std::unique_ptr<MIO_I2CClass> MIO_I2CClassCreate() {
  return std::unique_ptr<MIO_I2CClass>(new (std::nothrow) MIO_I2CClass());
}

void MIO_I2CClass::Init(const char *path, std::uint8_t addressing) {
  std::strncpy(name, path, sizeof(name) - 1);
  name[sizeof(name) - 1] = '\0';
  mode = addressing;
}

int MIO_I2CClass::Open(std::uint16_t address) {
  const MIO_DevCalls &dev = MIO_GetDevCalls();
  const int d = dev.open(name, O_RDWR);
  if (d < 0) {
    MLOG_ERROR("failed to open");
    return d;
  }
  // I2C_TENBIT has to precede I2C_SLAVE: the kernel checks the address against the mode in force
  // and refuses one above 0x7F while ten-bit mode is off.
  const unsigned long settings[][2] = {{I2C_TIMEOUT, kTimeout10ms},
                                       {I2C_RETRIES, kRetries},
                                       {I2C_TENBIT, mode == 1 ? 1UL : 0UL},
                                       {I2C_SLAVE, address}};
  for (const auto &s : settings) {
    const int r = dev.ioctl(d, s[0], s[1]);
    if (r < 0) {
      // The descriptor is still only in the local variable here, so returning without closing it
      // would leak it.
      dev.close(d);
      return r;
    }
  }
  fd = d;
  addr = address;
  MIO_pthread_lock_init(EN_LOCK_MUTEX, &mutex, nullptr, kLockName);
  lock_made_ = true;
  return 0;
}

void MIO_I2CClass::Dispose() {
  if (!lock_made_) return;
  {
    // The inner scope ends the guard before the destroy call below, since a mutex must not be
    // destroyed while it is held.
    MIO_LockGuard lock(mutex, kLockName);
    if (fd >= 0) MIO_GetDevCalls().close(fd);
    fd = -1;
  }
  MIO_pthread_lock_destroy(EN_LOCK_MUTEX, &mutex, kLockName);
  lock_made_ = false;
}

bool MIO_I2CClass::Transfer(const std::uint8_t *bytes, std::size_t n, std::uint8_t *in,
                            std::size_t in_n) {
  if (fd < 0 || !lock_made_) {
    MLOG_ERROR("i2c-0 is't open!\n");
    return false;
  }
  const MIO_DevCalls &dev = MIO_GetDevCalls();
  // Held over both the write and the read, so another transfer on this object cannot select a
  // different register between them.
  MIO_LockGuard lock(mutex, kLockName);
  if (in == nullptr) MIO_Sleep_us(1);
  if (dev.write(fd, bytes, n) != static_cast<ssize_t>(n)) {
    MLOG_ERROR("cc  no1 ack check the hardware\r\n");
    return false;
  }
  if (in == nullptr) return true;
  const ssize_t got = dev.read(fd, in, in_n);
  if (got != static_cast<ssize_t>(in_n)) {
    MLOG_ERROR("cc  read data error \r\n");
    MLOG_ERROR("ret = %d \n", static_cast<int>(got));
    return false;
  }
  return true;
}

int MIO_I2CClass::Write(std::uint8_t reg, const std::uint8_t *data, int n) {
  if (n < 0) return 0;
  std::vector<std::uint8_t> out{reg};
  // With n of 0 the register byte still goes out alone, and the result is 0 either way.
  out.insert(out.end(), data, data + n);
  return Transfer(out.data(), out.size(), nullptr, 0) ? n : 0;
}

int MIO_I2CClass::WriteOne(std::uint8_t reg, std::uint8_t data) { return Write(reg, &data, 1); }

int MIO_I2CClass::WriteShort(std::uint16_t reg, const std::uint16_t *values, int n) {
  if (n < 0) return 0;
  std::vector<std::uint8_t> out;
  PutBe16(out, reg);
  // Register 0x0102 with the single value 0xABCD goes out as the bytes 01 02 AB CD.
  for (int i = 0; i < n; ++i) PutBe16(out, values[i]);
  return Transfer(out.data(), out.size(), nullptr, 0) ? n : 0;
}

int MIO_I2CClass::WriteShortOne(std::uint16_t reg, std::uint16_t value) {
  return WriteShort(reg, &value, 1);
}

int MIO_I2CClass::Read(std::uint8_t reg, std::uint8_t *buf, int n) {
  if (n <= 0) return 0;
  return Transfer(&reg, 1, buf, static_cast<std::size_t>(n)) ? n : 0;
}

std::uint8_t MIO_I2CClass::ReadOne(std::uint8_t reg) {
  std::uint8_t v = 0;
  // A register that holds 0 looks the same as a failed read; a caller that must tell them apart
  // uses Read and checks its count.
  return Read(reg, &v, 1) == 1 ? v : 0;
}

int MIO_I2CClass::ReadShort(std::uint16_t reg, std::uint16_t *buf, int n) {
  if (n <= 0) return 0;
  std::vector<std::uint8_t> out;
  PutBe16(out, reg);
  std::vector<std::uint8_t> in(2 * static_cast<std::size_t>(n));
  if (!Transfer(out.data(), out.size(), in.data(), in.size())) return 0;
  // The high byte comes first: 0x12 then 0x34 gives 0x1200 | 0x34 = 0x1234.
  for (int i = 0; i < n; ++i) buf[i] = static_cast<std::uint16_t>(in[2 * i] << 8 | in[2 * i + 1]);
  return n;
}

std::uint16_t MIO_I2CClass::ReadShortOne(std::uint16_t reg) {
  std::uint16_t v = 0;
  return ReadShort(reg, &v, 1) == 1 ? v : 0;
}
