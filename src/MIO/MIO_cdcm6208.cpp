// The clock generators.
#include "MIO_cdcm6208.h"

#include <new>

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

void MIO_CDCM6208Class::Init2(unsigned chip_id, const _Reg_List_t * /*list*/) {
  flag_init = 2;
  id = chip_id;
}
