// The back board's two CDCM6208 clock generators, programmed at start from fixed register
// lists through the platform's register-access call.
#pragma once

#include <cstdint>
#include <memory>

#include "MIO_I2C.h"

struct _Reg_List_t {
  std::uint16_t reg_addr;
  std::uint16_t reg_value;
};

inline constexpr int CDCM6208_REG_NUM = 21;
extern const _Reg_List_t Reg_list3[CDCM6208_REG_NUM];  // the control card's chip, id 0
extern const _Reg_List_t Reg_list1[CDCM6208_REG_NUM];  // the back board's chip, id 1

class MIO_CDCM6208Class {
 public:
  std::unique_ptr<MIO_I2CClass> i2c;  // the direct path only
  unsigned id = 0;
  // 1 direct I2C path, 2 platform path.
  unsigned flag_init = 0;

  // The direct path over an I2C device at a 7-bit bus address; nothing calls it.
  void Init(const char *path, std::uint16_t bus_addr, const _Reg_List_t *list);
  // The platform path: keeps the chip id and programs the chip with the list.
  void Init2(unsigned chip_id, const _Reg_List_t *list);
  // Gives up the I2C device; the owner's pointer frees the object.
  void Dispose();

  // Non-zero when the write failed.
  int CDCM_6208_WriteByteData(std::uint16_t reg, std::uint16_t value);
  // Stores the value read (0 when the read failed) and answers 1.
  int CDCM_6208_ReadByteData(std::uint16_t reg, std::uint16_t *value);

 private:
  bool ReadReg(std::uint16_t reg, std::uint16_t *value);
  void Program(const _Reg_List_t *list);
  void WriteList(const _Reg_List_t *list);
  void SoftReset();
};

std::unique_ptr<MIO_CDCM6208Class> MIO_CDCM6208ClassCreate();
