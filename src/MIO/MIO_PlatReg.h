// The platform's register-access call and its request records. The chips on the back
// board (crosspoint, clock generators) are reached only through `PlatRegAccess`; here, where
// the platform's call is missing, our layer stands behind that name (see MIO_PlatReg.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

enum comif_type_e : std::uint32_t { T_SPIDEV = 0, T_I2CDEV = 1 };
enum comif_cmd_e : std::uint32_t { COMIF_READ = 1, COMIF_WRITE = 2 };

inline constexpr std::uint32_t T_SPIDEV_REG = 0;
inline constexpr std::uint32_t T_I2CDEV_DEVICES = 0;
inline constexpr std::uint32_t T_I2CDEV_DEVTYPE_CDCM6208_U1 = 15;
inline constexpr std::uint32_t T_I2CDEV_DEVTYPE_CDCM6208_U2 = 16;
inline constexpr std::uint32_t PLAT_CROSSPOINT_INDEX = 2;

struct comif_ioctl_t {
  std::uint32_t length;
  std::uint32_t type;
  std::uint32_t cmd;
  std::uint32_t index;
  std::uint32_t error;
  std::uint32_t data_len;
};

struct spidev_ioctl_t {
  std::uint32_t subtype;
};

struct spidev_ioctl_access_t {
  comif_ioctl_t header;
  std::uint32_t value[64];
  std::uint32_t mask[64];
  struct {
    spidev_ioctl_t spi;
    std::uint32_t offset;  // page << 8 | register
    std::uint32_t length;
  } extra;
};

struct i2cdev_ioctl_t {
  std::uint32_t subtype;
  std::uint32_t devtype;
};

struct i2cdev_ioctl_access_t {
  comif_ioctl_t header;
  std::uint32_t value[24];
  std::uint32_t mask[24];
  struct {
    i2cdev_ioctl_t i2c;
    std::uint32_t addr;
    std::uint32_t length;
  } extra;
};

// The records cross to the platform's drivers byte for byte.
static_assert(sizeof(comif_ioctl_t) == 24);
static_assert(sizeof(spidev_ioctl_access_t) == 548);
static_assert(offsetof(spidev_ioctl_access_t, value) == 24);
static_assert(offsetof(spidev_ioctl_access_t, mask) == 280);
static_assert(offsetof(spidev_ioctl_access_t, extra.spi.subtype) == 536);
static_assert(offsetof(spidev_ioctl_access_t, extra.offset) == 540);
static_assert(offsetof(spidev_ioctl_access_t, extra.length) == 544);
static_assert(sizeof(i2cdev_ioctl_access_t) == 232);
static_assert(offsetof(i2cdev_ioctl_access_t, value) == 24);
static_assert(offsetof(i2cdev_ioctl_access_t, mask) == 120);
static_assert(offsetof(i2cdev_ioctl_access_t, extra.i2c.subtype) == 216);
static_assert(offsetof(i2cdev_ioctl_access_t, extra.i2c.devtype) == 220);
static_assert(offsetof(i2cdev_ioctl_access_t, extra.addr) == 224);
static_assert(offsetof(i2cdev_ioctl_access_t, extra.length) == 228);

// Performs one request record of `length` bytes (`count` is 1); 0 on success, and a read's
// answer is in the record's `value`[0] when it returns.
extern "C" int PlatRegAccess(std::uint32_t length, std::uint32_t count, void *request);

// Our layer only (absent when the platform's call is linked):
// The environment variable that names the Unix socket the requests go over.
inline constexpr const char *PLATREG_SOCKET_ENV = "QUELMAR_PLATREG_SOCKET";
// Tests: requests go to `handler` (record, length) instead of the socket; empty restores
// the socket path. Answers the handler that was in place.
using MIO_PlatRegHandler = std::function<int(void *request, std::uint32_t length)>;
MIO_PlatRegHandler MIO_SetPlatRegHandler(MIO_PlatRegHandler handler);
// How long a request waits for the far end's answer before the call fails.
inline constexpr int PLATREG_ANSWER_WAIT_MS = 5000;
// The socket the requests go to; empty: the environment's. Drops an open connection, and
// the next failure is logged again.
void MIO_SetPlatRegSocket(const std::string &path, int answer_wait_ms = PLATREG_ANSWER_WAIT_MS);
