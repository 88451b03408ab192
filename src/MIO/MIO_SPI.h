// An SPI character-device driver for an FPGA on "/dev/spidev2.0": each transfer is one
// full-duplex message of 16-bit words, a command word then the data words. Nothing in the
// program creates it.
#pragma once

#include <cstdint>
#include <memory>

enum MIO_SPI_CMD : std::uint32_t {
  MIO_CMD_UPDATE_FPGA = 0,
  MIO_CMD_RESET_FPGA = 1,
  MIO_CMD_SHOW_LOG = 2,
  MIO_CMD_HIDE_LOG = 3,
};

class MIO_SpiClass {
 public:
  int fd = -1;

  // Opens the device and sets mode 3, 16 bits a word, 3 MHz: 0, or the failed call's result.
  int Init(const char *path = "/dev/spidev2.0");
  void Dispose();
  // One message: the command word, then `n` data words out (Write) or in (Read): 0 on
  // success, else the transfer's result.
  int Write(std::uint16_t reg, const std::uint16_t *data, int n, bool global_flag = false);
  int Read(std::uint16_t reg, std::uint16_t *data, int n, bool global_flag = false);
  int Command(MIO_SPI_CMD cmd);

  // The command word for register `reg` followed by `n` data words.
  static std::uint16_t CommandWord(std::uint16_t reg, int n, bool global_flag);
};

std::unique_ptr<MIO_SpiClass> MIO_SpiClassCreate();
