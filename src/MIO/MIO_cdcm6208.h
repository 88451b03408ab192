// The back board's two CDCM6208 clock generators, programmed at start from fixed register
// lists through the platform's register-access call.
#pragma once

#include <cstdint>
#include <memory>

struct _Reg_List_t {
  std::uint16_t reg_addr;
  std::uint16_t reg_value;
};

inline constexpr int CDCM6208_REG_NUM = 21;
extern const _Reg_List_t Reg_list3[CDCM6208_REG_NUM];  // the control card's chip, id 0
extern const _Reg_List_t Reg_list1[CDCM6208_REG_NUM];  // the back board's chip, id 1

class MIO_CDCM6208Class {
 public:
  unsigned id = 0;
  // 1 direct I2C path, 2 platform path.
  unsigned flag_init = 0;

  // The platform path: keeps the chip id and programs the chip with the list.
  void Init2(unsigned chip_id, const _Reg_List_t *list);
};

std::unique_ptr<MIO_CDCM6208Class> MIO_CDCM6208ClassCreate();
