// The crosspoint switch: each operation is a few single-register requests to the platform.
// Failed requests are not retried; the connections made of them do not check the results.
#include "MIO_M21167.h"

#include <new>

#include "Chassis.h"
#include "MIO_AuxFPGA.h"
#include "MIO_Log.h"
#include "MIO_PlatReg.h"

namespace {

// Controls the crosspoint switch by packing single-register reads and writes into platform access
// requests. The class methods go through crosspoint_write_reg or crosspoint_read_reg, and both end
// in Request; the write side first asks whether writes are enabled, the read side does not.
// Connections are sets of three writes made by Connect. The class holds no state of its own, so
// what it reports is read from the chip each time.
constexpr std::uint8_t kPageSetup = 0;
constexpr std::uint8_t kPageSource = 1;  // register n: the input that feeds output n
constexpr std::uint8_t kPageInput = 12;
constexpr std::uint8_t kPageOutput = 14;
constexpr std::uint8_t kRegChipCode = 1;

// The value travels both ways: it goes out in the request, and whatever the request holds after
// the call is copied back, even when the call failed.
int Request(std::uint32_t cmd, std::uint8_t page, std::uint8_t reg, std::uint32_t *value) {
  spidev_ioctl_access_t req{};
  req.header.length = sizeof(req);
  req.header.type = T_SPIDEV;
  req.header.cmd = cmd;
  req.header.index = PLAT_CROSSPOINT_INDEX;
  req.value[0] = *value;
  req.extra.spi.subtype = T_SPIDEV_REG;
  // The page sits above the low byte: page 12, register 5 gives 0x0C00 | 0x05 = 0x0C05.
  req.extra.offset = static_cast<std::uint32_t>(page) << 8 | reg;
  req.extra.length = 1;
  const int result = PlatRegAccess(sizeof(req), 1, &req);
  *value = req.value[0];
  return result;
}

// A connection: the source page names the input, then both ends are enabled.
void Connect(std::uint8_t in, std::uint8_t out, std::uint8_t output_mode) {
  // Connect(109, 3, 0x04) writes 109 to register 3 of page 1, 0x20 to register 109 of page 12, and
  // 0x04 to register 3 of page 14.
  crosspoint_write_reg(kPageSource, out, in);
  crosspoint_write_reg(kPageInput, in, 0x20);
  crosspoint_write_reg(kPageOutput, out, output_mode);
}

}  // namespace

int crosspoint_write_reg(std::uint8_t page, std::uint8_t reg, std::uint8_t data) {
  if (!MIO_AuxWriteEnabled()) return 0;
  std::uint32_t value = data;
  return Request(COMIF_WRITE, page, reg, &value);
}

// The output byte is set even on failure, so the result must be checked before the byte is used.
int crosspoint_read_reg(std::uint8_t page, std::uint8_t reg, std::uint8_t *out) {
  std::uint32_t value = 0;
  const int result = Request(COMIF_READ, page, reg, &value);
  *out = static_cast<std::uint8_t>(value & 0xFF);
  return result;
}

std::unique_ptr<MIO_M21167Class> MIO_M21167ClassCreate() {
  return std::unique_ptr<MIO_M21167Class>(new (std::nothrow) MIO_M21167Class());
}

void MIO_M21167Class::Init() {
  Write_Random(kPageSetup, 0, 0xAA);
  Write_Random(kPageSetup, 0, 0x00);
  Write_Random(kPageSetup, 9, 0x07);
  Write_Random(kPageSetup, 11, 0x04);
  Write_Random(kPageSetup, 3, 0x88);
  // The writes above drop their results, so this line is logged even when writes are disabled or
  // failed; a code of 0 can mean a failed read.
  MLOG_INFO("M211xx ChipCode is 0x%x.", Read_ChipCode());
}

void MIO_M21167Class::Dispose() {}

int MIO_M21167Class::Write_Random(std::uint8_t page, std::uint8_t reg, std::uint8_t data) {
  return crosspoint_write_reg(page, reg, data);
}

int MIO_M21167Class::Write_Sequent(std::uint8_t page, std::uint8_t reg, const std::uint8_t *data,
                                   std::uint32_t /*count*/) {
  return crosspoint_write_reg(page, reg, data[0]);
}

int MIO_M21167Class::Read_Random(std::uint8_t page, std::uint8_t reg, std::uint8_t *out) {
  // Turns the convention round: the platform's 0 for success becomes 1 here.
  return crosspoint_read_reg(page, reg, out) == 0 ? 1 : 0;
}

int MIO_M21167Class::Read_Sequent(std::uint8_t page, std::uint8_t reg, std::uint8_t *out,
                                  std::uint32_t /*count*/) {
  return crosspoint_read_reg(page, reg, out) == 0 ? 1 : 0;
}

void MIO_M21167Class::SignelChannel_Enable(std::uint8_t in, std::uint8_t out) {
  Connect(in, out, 0x04);
}

int MIO_M21167Class::Read_ASC_Channel(std::uint8_t out, std::uint8_t *in) {
  return Read_Random(kPageSource, out, in);
}

void MIO_M21167Class::LinkCard_Channel_Enable() {
  // Each pair is input, then output. No output appears twice; a repeat would overwrite the source
  // register set by the earlier pair.
  static constexpr std::uint8_t kLinks[16][2] = {
      {109, 3}, {110, 18}, {93, 1}, {101, 2}, {6, 80},  {5, 66},  {14, 64}, {21, 50},
      {85, 48}, {77, 9},   {30, 0}, {37, 43}, {69, 11}, {46, 32}, {53, 16}, {61, 27},
  };
  for (const auto &link : kLinks) SignelChannel_Enable(link[0], link[1]);
}

void MIO_M21167Class::SignelChannel_LinkCard_Enable(std::uint8_t in, std::uint8_t out) {
  // Differs from the plain connection only in the top bit of the output value: 0x04 | 0x80 = 0x84.
  Connect(in, out, 0x84);
}

void MIO_M21167Class::Serdes_Channel_Enable() {
  for (const auto &link : CROSSPOINT_SERDES_LINKS) SignelChannel_Enable(link[0], link[1]);
}

std::uint8_t MIO_M21167Class::Read_ChipCode() {
  std::uint8_t code = 0;
  if (Read_Random(kPageSetup, kRegChipCode, &code) != 1) return 0;
  return code;
}
