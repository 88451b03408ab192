// The I2C and SPI device objects through the device-call seam: the bytes each transfer
// carries, the set-up calls, and what a short or failed transfer answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/spi/spidev.h>

#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "MIO_DevCalls.h"
#include "MIO_I2C.h"
#include "MIO_SPI.h"
#include "MIO_cdcm6208.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// An arbitrary descriptor. No real device is opened, so finding 42 in closed proves that the
// object closed what open gave it.
constexpr int kFd = 42;

// A device that records every call and answers reads from a queue.
struct FakeDevice {
  std::vector<std::string> opened;
  std::vector<std::pair<unsigned long, unsigned long>> ioctls;
  std::vector<Bytes> writes;
  std::vector<std::size_t> read_sizes;
  std::deque<Bytes> answers;  // a read gets the next one, however long
  std::vector<int> closed;
  int open_result = kFd;
  // Zero matches none of the requests used here, so by default each ioctl succeeds.
  unsigned long failing_ioctl = 0;
  // How many bytes fewer than requested a write reports.
  long write_short_by = 0;
  // SPI messages: the words sent, and the words to answer.
  std::vector<std::vector<std::uint16_t>> messages;
  std::vector<std::uint16_t> spi_answer;

  // The lambdas hold a pointer to this object, so it must neither move nor be destroyed while the
  // calls are installed. BusDevices puts the old calls back in TearDown(), before its members go.
  MIO_DevCalls Calls() {
    MIO_DevCalls c;
    c.open = [this](const char *path, int) {
      opened.push_back(path);
      return open_result;
    };
    c.ioctl = [this](int, unsigned long request, unsigned long arg) {
      // For a message the argument is the address of one spi_ioc_transfer, whose buffers are
      // addresses stored as integers.
      if (request == SPI_IOC_MESSAGE(1)) {
        const auto *t = reinterpret_cast<const spi_ioc_transfer *>(arg);
        const auto *tx = reinterpret_cast<const std::uint16_t *>(t->tx_buf);
        // len counts bytes, hence the halving to 16-bit words. They are copied now because the
        // buffer belongs to the caller.
        messages.emplace_back(tx, tx + t->len / 2);
        auto *rx = reinterpret_cast<std::uint16_t *>(t->rx_buf);
        // Stops at the shorter of the transfer and the prepared answer. With no answer set, rx is
        // not touched.
        for (std::size_t i = 0; i < t->len / 2 && i < spi_answer.size(); ++i) rx[i] = spi_answer[i];
        // Packs two settings into one number: the word size above bit 24 and the speed below it.
        // 3000000 fits, being less than 2^24 = 16777216.
        ioctls.emplace_back(request, t->bits_per_word << 24 | t->speed_hz);
        // spidev answers a message with the number of bytes transferred, not with 0.
        return static_cast<int>(t->len);
      }
      ioctls.emplace_back(request, arg);
      return request == failing_ioctl ? -5 : 0;
    };
    c.read = [this](int, void *buf, std::size_t n) -> ssize_t {
      read_sizes.push_back(n);
      // An empty queue acts as a failed read.
      if (answers.empty()) return -1;
      Bytes a = answers.front();
      answers.pop_front();
      // A queued answer shorter than the request gives a short read; a longer one loses its tail.
      const std::size_t k = std::min(n, a.size());
      std::memcpy(buf, a.data(), k);
      return static_cast<ssize_t>(k);
    };
    c.write = [this](int, const void *buf, std::size_t n) -> ssize_t {
      const auto *p = static_cast<const std::uint8_t *>(buf);
      // The full request is recorded even when the result reports fewer bytes.
      writes.emplace_back(p, p + n);
      return static_cast<ssize_t>(n) - write_short_by;
    };
    c.close = [this](int fd) {
      closed.push_back(fd);
      return 0;
    };
    return c;
  }
};

// Installs the fake for the whole process during one test. MIO_SetDevCalls() returns the calls it
// replaces, which TearDown() hands back.
class BusDevices : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = MIO_SetDevCalls(dev_.Calls()); }
  void TearDown() override { MIO_SetDevCalls(saved_); }
  std::unique_ptr<MIO_I2CClass> OpenI2C(std::uint8_t mode = 0) {
    auto i2c = MIO_I2CClassCreate();
    i2c->Init("/dev/i2c-0", mode);
    EXPECT_EQ(i2c->Open(0x54), 0);
    return i2c;
  }

  FakeDevice dev_;
  MIO_DevCalls saved_;
};

TEST_F(BusDevices, I2COpenSetsTheAdapterUp) {
  for (std::uint8_t mode : {0, 1}) {
    // Cleared in each round so that the list holds one Open() only, while opened and closed add up
    // over both rounds.
    dev_.ioctls.clear();
    auto i2c = OpenI2C(mode);
    const std::vector<std::pair<unsigned long, unsigned long>> expect = {
        {I2C_TIMEOUT, 2}, {I2C_RETRIES, 1}, {I2C_TENBIT, mode}, {I2C_SLAVE, 0x54}};
    EXPECT_EQ(dev_.ioctls, expect);
    EXPECT_EQ(i2c->fd, kFd);
    EXPECT_EQ(i2c->addr, 0x54);
    i2c->Dispose();
    EXPECT_EQ(i2c->fd, -1);
  }
  EXPECT_EQ(dev_.opened, (std::vector<std::string>{"/dev/i2c-0", "/dev/i2c-0"}));
  // Both objects are destroyed by now, so one close each also shows that destruction after
  // Dispose() does not close again.
  EXPECT_EQ(dev_.closed, (std::vector<int>{kFd, kFd}));

  // A path longer than the name holds is cut to 49 characters.
  auto i2c = MIO_I2CClassCreate();
  i2c->Init(std::string(80, 'p').c_str(), 0);
  // Reading name as a C string also needs the terminating zero to be in place after the cut.
  EXPECT_EQ(std::string(i2c->name), std::string(49, 'p'));
}

TEST_F(BusDevices, I2COpenFailures) {
  testsupport::LogCapture log;
  dev_.open_result = -2;
  EXPECT_EQ(MIO_I2CClassCreate()->Open(0x54), -2);
  EXPECT_EQ(log.Count("failed to open"), 1);
  dev_.open_result = kFd;
  // Fails a request that comes after the device has been opened. Open() must then close the
  // descriptor, reset fd to -1 and pass the -5 on.
  dev_.failing_ioctl = I2C_SLAVE;
  auto i2c = MIO_I2CClassCreate();
  EXPECT_EQ(i2c->Open(0x54), -5);
  // One close in total: the first Open() got no descriptor, so it had nothing to close.
  EXPECT_EQ(dev_.closed, std::vector<int>{kFd});
  EXPECT_EQ(i2c->fd, -1);
  EXPECT_EQ(i2c->WriteOne(1, 2), 0) << "not open";
  EXPECT_EQ(log.Count("i2c-0 is't open!"), 1);
  EXPECT_TRUE(dev_.writes.empty());
}

// The plain calls send an 8-bit register and bytes; the Short calls send a 16-bit register and
// 16-bit values, high byte first. Results count values, not bytes: WriteShort() of two values puts
// 6 bytes on the bus and answers 2.
TEST_F(BusDevices, I2CTransferBytes) {
  auto i2c = OpenI2C();
  const std::uint8_t data[3] = {0x10, 0x20, 0x30};
  EXPECT_EQ(i2c->Write(0x05, data, 3), 3);
  EXPECT_EQ(i2c->WriteOne(0x06, 0x7F), 1);
  const std::uint16_t values[2] = {0x01B1, 0x8C80};
  EXPECT_EQ(i2c->WriteShort(0x0102, values, 2), 2);
  EXPECT_EQ(i2c->WriteShortOne(0x0003, 0x00F5), 1);
  const std::vector<Bytes> written = {{0x05, 0x10, 0x20, 0x30},
                                      {0x06, 0x7F},
                                      {0x01, 0x02, 0x01, 0xB1, 0x8C, 0x80},
                                      {0x00, 0x03, 0x00, 0xF5}};
  EXPECT_EQ(dev_.writes, written);

  dev_.writes.clear();
  // One answer for each read below, in the order of the calls.
  dev_.answers = {{0xAB, 0xCD}, {0x5A}, {0x12, 0x34, 0xFE, 0xDC}, {0x02, 0x53}};
  std::uint8_t buf[2] = {};
  EXPECT_EQ(i2c->Read(0x09, buf, 2), 2);
  EXPECT_EQ(buf[0], 0xAB);
  EXPECT_EQ(buf[1], 0xCD);
  EXPECT_EQ(i2c->ReadOne(0x0A), 0x5A);
  std::uint16_t shorts[2] = {};
  EXPECT_EQ(i2c->ReadShort(0x0015, shorts, 2), 2);
  EXPECT_EQ(shorts[0], 0x1234);
  EXPECT_EQ(shorts[1], 0xFEDC);
  EXPECT_EQ(i2c->ReadShortOne(0x0009), 0x0253);
  // A read first writes the register address by itself and then fetches the data in a separate
  // transfer.
  EXPECT_EQ(dev_.writes, (std::vector<Bytes>{{0x09}, {0x0A}, {0x00, 0x15}, {0x00, 0x09}}));
  // Sizes are in bytes, so ReadShort() of two values asks for 4.
  EXPECT_EQ(dev_.read_sizes, (std::vector<std::size_t>{2, 1, 4, 2}));
}

TEST_F(BusDevices, I2CShortTransfersAnswerNothing) {
  auto i2c = OpenI2C();
  testsupport::LogCapture log;
  // WriteShortOne() sends 4 bytes and sees 3; ReadOne() sends its register byte and sees 0. Both
  // must answer 0 and log the missing acknowledge.
  dev_.write_short_by = 1;
  EXPECT_EQ(i2c->WriteShortOne(3, 0x00F5), 0);
  EXPECT_EQ(i2c->ReadOne(3), 0) << "the register byte did not go";
  EXPECT_EQ(log.Count("cc  no1 ack check the hardware"), 2);
  dev_.write_short_by = 0;
  dev_.answers = {{0x12}};  // one byte of two
  // The 0x12 that did arrive is dropped; half a value must not pass for a result.
  EXPECT_EQ(i2c->ReadShortOne(3), 0);
  EXPECT_EQ(log.Count("cc  read data error"), 1);
  EXPECT_EQ(log.Count("ret = 1"), 1);
}

// The clock chip's direct path: the whole programming in 16-bit big-endian accesses.
TEST_F(BusDevices, ClockChipDirectPath) {
  dev_.answers = {{0x00, 0xFA}, {0x00, 0x00}};  // register 3, then 21 without bit 2
  auto chip = MIO_CDCM6208ClassCreate();
  chip->Init("/dev/i2c-1", 0x54, Reg_list1);
  EXPECT_EQ(chip->flag_init, 1u);
  EXPECT_EQ(dev_.opened, std::vector<std::string>{"/dev/i2c-1"});
  // 21 table writes, the address for reading register 3, two writes to register 3 and the address
  // for reading register 21 make 25. The assert also keeps the indexes below within the vector.
  ASSERT_EQ(dev_.writes.size(), 21u + 1 + 2 + 1);
  for (int i = 0; i < CDCM6208_REG_NUM; ++i) {
    const std::uint16_t r = Reg_list1[i].reg_addr, v = Reg_list1[i].reg_value;
    EXPECT_EQ(dev_.writes[static_cast<std::size_t>(i)],
              (Bytes{static_cast<std::uint8_t>(r >> 8), static_cast<std::uint8_t>(r),
                     static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}));
  }
  EXPECT_EQ(dev_.writes[21], (Bytes{0x00, 0x03}));
  // The value read, 0xFA, goes back with bit 6 cleared (0xBA) and then with it set again, so the
  // other bits of register 3 are kept.
  EXPECT_EQ(dev_.writes[22], (Bytes{0x00, 0x03, 0x00, 0xBA}));
  EXPECT_EQ(dev_.writes[23], (Bytes{0x00, 0x03, 0x00, 0xFA}));
  EXPECT_EQ(dev_.writes[24], (Bytes{0x00, 0x15}));
  chip->Dispose();
  EXPECT_EQ(dev_.closed, std::vector<int>{kFd});
}

TEST_F(BusDevices, SpiSetUpAndWords) {
  auto spi = MIO_SpiClassCreate();
  ASSERT_EQ(spi->Init(), 0);
  EXPECT_EQ(dev_.opened, std::vector<std::string>{"/dev/spidev2.0"});
  ASSERT_EQ(dev_.ioctls.size(), 3u);
  // Only the requests are compared: spidev takes these settings through pointers, so the recorded
  // argument is an address.
  EXPECT_EQ(dev_.ioctls[0].first, SPI_IOC_WR_MODE);
  EXPECT_EQ(dev_.ioctls[1].first, SPI_IOC_WR_BITS_PER_WORD);
  EXPECT_EQ(dev_.ioctls[2].first, SPI_IOC_WR_MAX_SPEED_HZ);
  dev_.ioctls.clear();

  struct Case {
    std::uint16_t reg;
    std::vector<std::uint16_t> data;
    bool global;
    std::uint16_t command;
  };
  // The command word is the low 11 bits of the address, plus 0x0800 for a global write and 0x4000
  // for more than one data word. The last case gives 0x07FF + 0x0800 + 0x4000 = 0x4FFF.
  const Case cases[] = {
      {0x001A, {0x0001}, false, 0x001A},
      {0x001A, {0x0001}, true, 0x081A},
      {0x0123, {1, 2, 3}, false, 0x4123},
      {0x0FFF, {7, 8}, true, 0x4FFF},  // the address keeps its low 11 bits
  };
  for (const Case &c : cases) {
    dev_.messages.clear();
    EXPECT_EQ(spi->Write(c.reg, c.data.data(), static_cast<int>(c.data.size()), c.global), 0);
    std::vector<std::uint16_t> expect{c.command};
    expect.insert(expect.end(), c.data.begin(), c.data.end());
    EXPECT_EQ(dev_.messages, std::vector<std::vector<std::uint16_t>>{expect});
  }
  EXPECT_EQ(dev_.ioctls.back().second, (16UL << 24 | 3000000UL)) << "16-bit words at 3 MHz";

  dev_.messages.clear();
  // SPI sends and receives at once, so the first word comes in while the command goes out. Read()
  // must skip this 0xFFFF and return the two words after it.
  dev_.spi_answer = {0xFFFF, 0x1111, 0x2222};
  std::uint16_t in[2] = {};
  EXPECT_EQ(spi->Read(0x0005, in, 2), 0);
  // The two zero words after the command only keep the clock running for the answer.
  EXPECT_EQ(dev_.messages, (std::vector<std::vector<std::uint16_t>>{{0x4005, 0, 0}}));
  EXPECT_EQ(in[0], 0x1111);
  EXPECT_EQ(in[1], 0x2222);
}

TEST_F(BusDevices, SpiCommands) {
  auto spi = MIO_SpiClassCreate();
  ASSERT_EQ(spi->Init(), 0);
  using Words = std::vector<std::vector<std::uint16_t>>;
  // Each inner pair is a register and its value, sent as a message of its own. The order matters:
  // the log commands set register 26 first and then take register 31 to 0 and back to 1, as the
  // update command does.
  const std::pair<MIO_SPI_CMD, Words> cases[] = {
      {MIO_CMD_UPDATE_FPGA, {{31, 0}, {31, 1}}},
      {MIO_CMD_RESET_FPGA, {{30, 0}, {30, 1}}},
      {MIO_CMD_SHOW_LOG, {{26, 0}, {31, 0}, {31, 1}}},
      {MIO_CMD_HIDE_LOG, {{26, 1}, {31, 0}, {31, 1}}},
  };
  for (const auto &[cmd, words] : cases) {
    SCOPED_TRACE(cmd);
    dev_.messages.clear();
    EXPECT_EQ(spi->Command(cmd), 0);
    EXPECT_EQ(dev_.messages, words);
  }
}

}  // namespace
