// The clock generators.
#include "MIO_cdcm6208.h"

#include <new>

#include "MIO_Log.h"
#include "MIO_PlatReg.h"
#include "MIO_Time.h"

namespace {

// Programs a clock chip by writing a 21-entry register list, pulsing its reset bit and checking a
// status register, then repeats the write and the reset once if the status reports no lock. Init
// and Init2 choose the transport by setting flag_init, which the register reads and writes
// consult, so one of them must run before an access can reach the chip. Both transports meet in
// ReadReg and CDCM_6208_WriteByteData, on which the programming steps rest.
constexpr std::uint16_t kRegReset = 3;
constexpr std::uint16_t kResetBit = 0x40;  // cleared holds the chip in reset
constexpr std::uint16_t kRegStatus = 21;
constexpr std::uint16_t kStatusUnlocked = 0x04;
constexpr unsigned kResetPauseUs = 20;
constexpr std::uint8_t kSevenBitAddressing = 0;

}  // namespace

const _Reg_List_t Reg_list3[CDCM6208_REG_NUM] = {
    {0, 0x01B1},  {1, 0x0004},  {2, 0x0026},  {3, 0x00F5},  {4, 0x30EF},  {5, 0x0001},
    {6, 0x0002},  {7, 0x0001},  {8, 0x0002},  {9, 0x0253},  {10, 0x003E}, {11, 0x0000},
    {12, 0x0003}, {13, 0x0020}, {14, 0x0000}, {15, 0x0003}, {16, 0x0020}, {17, 0x0000},
    {18, 0x0003}, {19, 0x0020}, {20, 0x0000},
};

const _Reg_List_t Reg_list1[CDCM6208_REG_NUM] = {
    {0, 0x01B1},  {1, 0x0000},  {2, 0x000F},  {3, 0x00FA},  {4, 0x30EB},  {5, 0x0001},
    {6, 0x0000},  {7, 0x0001},  {8, 0x0000},  {9, 0x02D3},  {10, 0x0005}, {11, 0x8C80},
    {12, 0x02D1}, {13, 0x0005}, {14, 0x8C80}, {15, 0x02D3}, {16, 0x0005}, {17, 0x8C80},
    {18, 0x02D3}, {19, 0x0005}, {20, 0x8C80},
};

std::unique_ptr<MIO_CDCM6208Class> MIO_CDCM6208ClassCreate() {
  return std::unique_ptr<MIO_CDCM6208Class>(new (std::nothrow) MIO_CDCM6208Class());
}

void MIO_CDCM6208Class::Init(const char *path, std::uint16_t bus_addr, const _Reg_List_t *list) {
  // Set before Program runs, because the register accessors pick their path from it. If no I2C
  // object can be created it stays 1, and later writes answer 1 through their null check.
  flag_init = 1;
  i2c = MIO_I2CClassCreate();
  if (!i2c) return;
  i2c->Init(path, kSevenBitAddressing);
  i2c->Open(bus_addr);
  Program(list);
}

void MIO_CDCM6208Class::Init2(unsigned chip_id, const _Reg_List_t *list) {
  flag_init = 2;
  id = chip_id;
  Program(list);
}

void MIO_CDCM6208Class::Dispose() {
  if (i2c) i2c->Dispose();
  i2c.reset();
}

namespace {

// The value goes both ways: it is sent with the request and overwritten from it afterwards even
// when the call fails, so callers test the result, where 0 is success, before using it.
int PlatformAccess(unsigned id, std::uint32_t cmd, std::uint16_t reg, std::uint32_t *value) {
  // Id 1 selects U2; every other id, including the default 0, selects U1.
  const std::uint32_t device =
      id == 1 ? T_I2CDEV_DEVTYPE_CDCM6208_U2 : T_I2CDEV_DEVTYPE_CDCM6208_U1;
  i2cdev_ioctl_access_t req{};
  req.header.length = sizeof(req);
  req.header.type = T_I2CDEV;
  req.header.cmd = cmd;
  req.header.index = device;
  req.value[0] = *value;
  req.extra.i2c.subtype = T_I2CDEV_DEVICES;
  req.extra.i2c.devtype = device;
  req.extra.addr = reg;
  req.extra.length = 2;
  const int result = PlatRegAccess(sizeof(req), 1, &req);
  *value = req.value[0];
  return result;
}

}  // namespace

int MIO_CDCM6208Class::CDCM_6208_WriteByteData(std::uint16_t reg, std::uint16_t value) {
  if (flag_init == 1) return i2c && i2c->WriteShortOne(reg, value) == 1 ? 0 : 1;
  if (flag_init == 2) {
    std::uint32_t v = value;
    return PlatformAccess(id, COMIF_WRITE, reg, &v) == 0 ? 0 : 1;
  }
  return 0;
}

int MIO_CDCM6208Class::CDCM_6208_ReadByteData(std::uint16_t reg, std::uint16_t *value) {
  if (flag_init != 1 && flag_init != 2) return 1;
  if (!ReadReg(reg, value)) *value = 0;
  return 1;
}

// The programming steps need to know a read failed, which the answer of
// CDCM_6208_ReadByteData does not tell.
bool MIO_CDCM6208Class::ReadReg(std::uint16_t reg, std::uint16_t *value) {
  if (flag_init == 1) return i2c && i2c->ReadShort(reg, value, 1) == 1;
  if (flag_init != 2) return false;
  std::uint32_t v = 0;
  if (PlatformAccess(id, COMIF_READ, reg, &v) != 0) return false;
  *value = static_cast<std::uint16_t>(v & 0xFFFF);
  return true;
}

void MIO_CDCM6208Class::WriteList(const _Reg_List_t *list) {
  for (int i = 0; i < CDCM6208_REG_NUM; ++i)
    CDCM_6208_WriteByteData(list[i].reg_addr, list[i].reg_value);
}

void MIO_CDCM6208Class::SoftReset() {
  std::uint16_t value = 0;
  // Writing back a value never read would program register 3 with it.
  if (!ReadReg(kRegReset, &value)) {
    MLOG_ERROR("CDCM6208 %u: register 3 cannot be read, soft reset skipped", id);
    return;
  }
  // With register 3 at 0x00FA, as Reg_list1 sets it, this writes 0x00BA to enter reset, and the
  // write after the pause restores 0x00FA to leave it.
  CDCM_6208_WriteByteData(kRegReset, value & ~kResetBit);
  MIO_Sleep_us(kResetPauseUs);
  CDCM_6208_WriteByteData(kRegReset, value);
}

void MIO_CDCM6208Class::Program(const _Reg_List_t *list) {
  WriteList(list);
  SoftReset();
  std::uint16_t status = 0;
  if (!ReadReg(kRegStatus, &status)) {
    MLOG_ERROR("CDCM6208 %u: register 21 cannot be read, not programmed again", id);
    return;
  }
  // A status of 0x0003 has bit 0x04 clear and ends here, while 0x0004 brings one more pass, whose
  // outcome is not checked again.
  if ((status & kStatusUnlocked) == 0) return;
  WriteList(list);
  SoftReset();
}
