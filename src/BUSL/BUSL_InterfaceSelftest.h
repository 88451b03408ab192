// The card register dump of the self-test report: fixed FPGA register blocks of every
// input and output card, read and written to the log as hexadecimal lines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MIO_ErrCode.h"

// One register block of a card kind: `read_num` items of `offset` bytes from `addr`, the
// item size also the address step.
struct _selftest_fpga_reg_para_t {
  const char *name;
  std::uint32_t addr;
  std::uint32_t offset;
  std::uint32_t read_num;
};
inline constexpr int SELFTEST_FPGA_REG_ROWS = 15;
// The blocks of one card model; model 0xFFFF serves every model without its own entry.
struct _card_selftest_fpga_reg_para_t {
  std::uint16_t model_id;
  _selftest_fpga_reg_para_t fpga_reg[SELFTEST_FPGA_REG_ROWS];
};
inline constexpr std::uint16_t SELFTEST_ANY_MODEL = 0xFFFF;
inline constexpr int SELFTEST_CARD_KINDS = 3;
extern const _card_selftest_fpga_reg_para_t st_in_fpga_reg_para[SELFTEST_CARD_KINDS];
extern const _card_selftest_fpga_reg_para_t st_out_fpga_reg_para[SELFTEST_CARD_KINDS];

// Reads the blocks of every slot's card (the model its connector 0 was made with) in
// reads of at most 1024 bytes and logs them. 19 without work buffers, else the last
// read's answer (0 when none was made).
en_err_code Func_StorageFpgaSelftestReg();

// The table entry of a card model: the input table for models 0x770x, else the output one.
const _card_selftest_fpga_reg_para_t &BUSL_SelftestEntry(std::uint16_t model);
// Logs bytes 16 to a line, each line numbered from 0.
void BUSL_SelftestDumpLines(const std::uint8_t *data, std::size_t len);
