// The SPI device object. Every call goes through the device-call seam.
#include "MIO_SPI.h"

#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>

#include <cstring>
#include <new>
#include <vector>

#include "MIO_DevCalls.h"
#include "MIO_Time.h"

namespace {

// Turns register reads and writes into single SPI messages. Write and Read build a transmit buffer
// and an equally long receive buffer and pass both to Message, which issues the transfer, while
// Command is made of Writes to fixed registers. The open descriptor is the state they share:
// transfers answer -1 until Init has stored it and again after Dispose.
constexpr std::uint8_t kMode = SPI_MODE_3;
constexpr std::uint8_t kBitsPerWord = 16;
constexpr std::uint32_t kSpeedHz = 3000000;
constexpr std::uint16_t kRegMask = 0x07FF;
constexpr std::uint16_t kGlobalBit = 1 << 11;
constexpr std::uint16_t kBurstBit = 1 << 14;
constexpr std::uint16_t kRegLog = 26;
constexpr std::uint16_t kRegReset = 30;
constexpr std::uint16_t kRegUpdate = 31;

}  // namespace

std::unique_ptr<MIO_SpiClass> MIO_SpiClassCreate() {
  return std::unique_ptr<MIO_SpiClass>(new (std::nothrow) MIO_SpiClass());
}

// Register 26 with three data words and the global flag gives 0x001A | 0x0800 | 0x4000 = 0x481A.
// The mask keeps a large register number out of the flag bits.
std::uint16_t MIO_SpiClass::CommandWord(std::uint16_t reg, int n, bool global_flag) {
  std::uint16_t word = reg & kRegMask;
  if (global_flag) word |= kGlobalBit;
  if (n > 1) word |= kBurstBit;
  return word;
}

int MIO_SpiClass::Init(const char *path) {
  const MIO_DevCalls &dev = MIO_GetDevCalls();
  const int d = dev.open(path, O_RDWR);
  if (d < 0) return d;
  std::uint8_t mode = kMode;
  std::uint8_t bits = kBitsPerWord;
  std::uint32_t speed = kSpeedHz;
  const std::pair<unsigned long, void *> settings[] = {{SPI_IOC_WR_MODE, &mode},
                                                       {SPI_IOC_WR_BITS_PER_WORD, &bits},
                                                       {SPI_IOC_WR_MAX_SPEED_HZ, &speed}};
  for (const auto &[request, arg] : settings) {
    const int r = dev.ioctl(d, request, reinterpret_cast<unsigned long>(arg));
    if (r < 0) {
      // The descriptor is stored only after all three settings succeed, so a failure has to close
      // it here.
      dev.close(d);
      return r;
    }
  }
  fd = d;
  return 0;
}

void MIO_SpiClass::Dispose() {
  if (fd >= 0) MIO_GetDevCalls().close(fd);
  fd = -1;
}

namespace {

int Message(int fd, std::vector<std::uint16_t> &tx, std::vector<std::uint16_t> &rx) {
  if (fd < 0) return -1;
  spi_ioc_transfer t{};
  t.tx_buf = reinterpret_cast<std::uintptr_t>(tx.data());
  t.rx_buf = reinterpret_cast<std::uintptr_t>(rx.data());
  // The length is in bytes and taken from tx alone, so rx must be at least as long; a command and
  // one data word make 4.
  t.len = static_cast<std::uint32_t>(tx.size() * sizeof(std::uint16_t));
  t.speed_hz = kSpeedHz;
  t.bits_per_word = kBitsPerWord;
  const int r =
      MIO_GetDevCalls().ioctl(fd, SPI_IOC_MESSAGE(1), reinterpret_cast<unsigned long>(&t));
  // A successful transfer answers its byte count, which becomes 0 here.
  return r < 0 ? r : 0;
}

}  // namespace

int MIO_SpiClass::Write(std::uint16_t reg, const std::uint16_t *data, int n, bool global_flag) {
  if (n < 0) return -1;
  std::vector<std::uint16_t> tx{CommandWord(reg, n, global_flag)};
  tx.insert(tx.end(), data, data + n);
  std::vector<std::uint16_t> rx(tx.size());
  return Message(fd, tx, rx);
}

int MIO_SpiClass::Read(std::uint16_t reg, std::uint16_t *data, int n, bool global_flag) {
  if (n < 0) return -1;
  std::vector<std::uint16_t> tx(1 + static_cast<std::size_t>(n), 0);
  tx[0] = CommandWord(reg, n, global_flag);
  std::vector<std::uint16_t> rx(tx.size());
  const int r = Message(fd, tx, rx);
  // The word received while the command went out is skipped. On failure the caller's buffer stays
  // untouched.
  if (r == 0) std::memcpy(data, rx.data() + 1, static_cast<std::size_t>(n) * sizeof(std::uint16_t));
  return r;
}

int MIO_SpiClass::Command(MIO_SPI_CMD cmd) {
  const std::uint16_t zero = 0, one = 1;
  // Writes 0 and then 1, stopping if the first write fails.
  auto update = [&] {
    const int r = Write(kRegUpdate, &zero, 1);
    return r != 0 ? r : Write(kRegUpdate, &one, 1);
  };
  switch (cmd) {
    case MIO_CMD_UPDATE_FPGA:
      return update();
    case MIO_CMD_RESET_FPGA: {
      const int r = Write(kRegReset, &zero, 1);
      if (r != 0) return r;
      MIO_Sleep_ms(1);
      return Write(kRegReset, &one, 1);
    }
    case MIO_CMD_SHOW_LOG:
    case MIO_CMD_HIDE_LOG: {
      // 0 shows the log and 1 hides it; the update follows only when this write succeeded.
      const int r = Write(kRegLog, cmd == MIO_CMD_SHOW_LOG ? &zero : &one, 1);
      return r != 0 ? r : update();
    }
  }
  return -1;
}
