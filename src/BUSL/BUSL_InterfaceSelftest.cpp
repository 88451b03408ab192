// The card register dump of the self-test report: the register tables of the card kinds
// and the walk that reads them from every slot's card into the log.
#include "BUSL_InterfaceSelftest.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "BUSL_BackBoardManage.h"
#include "BUSL_CardAddress.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_InterfaceManage.h"
#include "Chassis.h"
#include "MIO_Log.h"

namespace {

// Upper bound in bytes of one card read. A block's item size must not exceed it, because the walk
// puts only whole items in a read.
constexpr std::size_t kChunkMax = 1024;
// Must stay at least kChunkMax, since one read fills up to that many bytes of the buffer.
constexpr std::size_t kReadBufferSize = 1280;
// A full line takes 16 bytes of 5 characters each, 80 plus the terminator, so a larger kLineBytes
// needs this checked again.
constexpr std::size_t kLineBufferSize = 256;
constexpr std::size_t kLineBytes = 16;
// The rows a walk reads of an entry.
constexpr int kRowsRead = 14;

// The entry of the 0x7745 and 0x7746 output cards, which share their blocks.
constexpr _card_selftest_fpga_reg_para_t QuadOutputEntry(std::uint16_t model) {
  // Rows left out here are zero-initialised, and the walk takes their zero read_num as "no block".
  return {model,
          {{"fpga_A now back sacler", 0x19070000, 128, 32},
           {"fpga_B now back sacler", 0x1A070000, 128, 32},
           {"fpga_A front mcu scaler", 0x19A00000, 64, 8},
           {"fpga_A back mcu scaler", 0x19A01000, 128, 32},
           {"fpga_B front mcu scaler", 0x1A210000, 64, 8},
           {"fpga_B back mcu scaler", 0x1A211000, 128, 32},
           {"fpga_B 16 src para", 0x1A0C0010, 16, 16},
           {"fpga_A recv src para", 0x19000030, 16, 8},
           {"PGM monitor para", 0x1902A000, 384, 1},
           {"PVW monitor para", 0x1902B000, 384, 1},
           {"fpga_A 4 interface timing", 0x19036000, 32, 4},
           {"fpga_A selfcheck para", 0x19000170, 64, 1},
           {"fpga_B selfcheck para", 0x1A0C0110, 64, 1}}};
}

}  // namespace

// The catch-all row differs from the two above it in more than the model: 8 source items instead
// of 16, monitor blocks of 400 bytes at other addresses, and the timing block as one item of 144
// bytes instead of four of 32.
const _card_selftest_fpga_reg_para_t st_out_fpga_reg_para[SELFTEST_CARD_KINDS] = {
    QuadOutputEntry(0x7745),
    QuadOutputEntry(0x7746),
    {SELFTEST_ANY_MODEL,
     {{"fpga_A now back sacler", 0x19070000, 128, 32},
      {"fpga_B now back sacler", 0x1A070000, 128, 32},
      {"fpga_A front mcu scaler", 0x19A00000, 64, 8},
      {"fpga_A back mcu scaler", 0x19A01000, 128, 32},
      {"fpga_B front mcu scaler", 0x1A210000, 64, 8},
      {"fpga_B back mcu scaler", 0x1A211000, 128, 32},
      {"fpga_B 8 src para", 0x1A0C0010, 16, 8},
      {"fpga_A recv src para", 0x19000030, 16, 8},
      {"PGM monitor para", 0x1A0A0000, 400, 1},
      {"PVW monitor para", 0x1A0A1000, 400, 1},
      {"fpga_A 4 timing+mode", 0x19036000, 144, 1},
      {"fpga_A selfcheck para", 0x19000170, 64, 1},
      {"fpga_B selfcheck para", 0x1A0C0110, 64, 1}}},
};

// Kinds list different numbers of blocks, and the unfilled rows stay zero. Names may repeat within
// a kind, so the logged address is what tells such blocks apart.
const _card_selftest_fpga_reg_para_t st_in_fpga_reg_para[SELFTEST_CARD_KINDS] = {
    {0x770A,
     {{"in src res", 0x19030000, 64, 1},
      {"in src res", 0x19031000, 64, 1},
      {"src split ", 0x19090000, 32, 1},
      {"src split ", 0x19091000, 32, 1},
      {"monitor", 0x190A0000, 384, 1},
      {"back mvr", 0x190A1000, 384, 1},
      {"serdes T/R", 0x190D0000, 80, 1},
      {"self check", 0x191B0000, 64, 1}}},
    {0x770C,
     {{"in src res", 0x19030000, 64, 1},
      {"in src res", 0x19031000, 64, 1},
      {"in src res", 0x19032000, 64, 1},
      {"in src res", 0x19033000, 64, 1},
      {"src split ", 0x19090000, 32, 1},
      {"src split ", 0x19092000, 32, 1},
      {"monitor", 0x19140000, 256, 1},
      {"back mvr", 0x19150200, 256, 1},
      {"serdes T/R", 0x190D0000, 80, 1},
      {"self check", 0x191B0000, 64, 1}}},
    {SELFTEST_ANY_MODEL,
     {{"in src res", 0x19100600, 64, 1},
      {"CSC", 0x19120500, 256, 1},
      {"src split", 0x19170A00, 64, 1},
      {"monitor", 0x19140000, 272, 1},
      {"back mvr", 0x19150200, 256, 1},
      {"serdes T/R", 0x190D0000, 16, 1},
      {"self check", 0x191B0000, 112, 1}}},
};

const _card_selftest_fpga_reg_para_t &BUSL_SelftestEntry(std::uint16_t model) {
  // The mask drops the low digit: 0x770C gives 0x7700 and picks the input table, while 0x7745
  // gives 0x7740 and picks the output table.
  const _card_selftest_fpga_reg_para_t(&table)[SELFTEST_CARD_KINDS] =
      (model & 0xFFF0) == 0x7700 ? st_in_fpga_reg_para : st_out_fpga_reg_para;
  for (const _card_selftest_fpga_reg_para_t &entry : table)
    if (entry.model_id == model) return entry;
  // A second pass, so that an exact match wins wherever the catch-all row stands in the table.
  for (const _card_selftest_fpga_reg_para_t &entry : table)
    if (entry.model_id == SELFTEST_ANY_MODEL) return entry;
  return table[SELFTEST_CARD_KINDS - 1];
}

void BUSL_SelftestDumpLines(const std::uint8_t *data, std::size_t len) {
  if (data == nullptr) return;
  for (std::size_t line = 0; line * kLineBytes < len; ++line) {
    char text[kLineBufferSize] = {};
    std::size_t used = 0;
    // The bound on len cuts the last line short: 40 bytes give lines of 16, 16 and 8. Each print
    // starts at the terminator of the one before.
    for (std::size_t k = line * kLineBytes; k < len && k < (line + 1) * kLineBytes; ++k)
      used += static_cast<std::size_t>(
          std::snprintf(text + used, sizeof text - used, "| %2x ", data[k]));
    MLOG_INFO("[%2x]\t%s |", static_cast<unsigned>(line), text);
  }
}

en_err_code Func_StorageFpgaSelftestReg() {
  // The nothrow form returns null on failure, which the test below relies on; the smart pointer
  // frees the buffer on every return path.
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kReadBufferSize]);
  if (!buffer) {
    MLOG_ERROR("FAULT: MIO_Malloc ERROR");
    return ACK_MANAGE_RAM_ERROR;
  }
  BUSL_InterfaceManage *interfaces = BUSL_RootInterfaces();
  BUSL_DeviceManage *device = BUSL_RootDevice();
  // A missing device gives a null board, so the check below covers both. The pointer is borrowed
  // and must not be freed here.
  BUSL_BackBoardManage *board = device != nullptr ? device->BackBoardData.get() : nullptr;
  if (interfaces == nullptr || board == nullptr) {
    MLOG_ERROR("FAULT: POINT: BUSL_InterfaceManage or BUSL_BackBoardManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  en_err_code result = ACK_OK;
  for (int slot = 0; slot < SLOT_NUM; ++slot) {
    std::uint16_t model = 0;
    {
      // The inner block ends the hold once the model is copied out, before the card reads begin.
      BUSL_InterfaceHold hold(*interfaces, static_cast<std::uint8_t>(slot), 0);
      model = hold.record().modelID;
    }
    if (model == 0) {
      MLOG_INFO("FPGA REG: slot=%d card model is %d !!", slot, model);
      continue;
    }
    const _card_selftest_fpga_reg_para_t &entry = BUSL_SelftestEntry(model);
    MLOG_INFO(
        "------------------------------------SLOT[%d] BEGIN--------------------------------------",
        slot);
    for (int row = 0; row < kRowsRead; ++row) {
      const _selftest_fpga_reg_para_t &reg = entry.fpga_reg[row];
      // Besides skipping empty rows, this protects the arithmetic below: a zero item size would
      // divide by zero, and one above kChunkMax would give zero items per read and a loop that
      // never advances.
      if (reg.read_num == 0 || reg.offset == 0 || reg.offset > kChunkMax) continue;
      const std::uint32_t per_chunk = kChunkMax / reg.offset;
      // For 32 items of 128 bytes, 8 fit in a read, so four reads start at 0x19070000, 0x19070400,
      // 0x19070800 and 0x19070C00.
      for (std::uint32_t done = 0; done < reg.read_num;) {
        const std::uint32_t items = std::min(per_chunk, reg.read_num - done);
        const std::uint32_t addr = reg.addr + done * reg.offset;
        const std::uint32_t len = items * reg.offset;
        const pro_subcard_t request =
            BUSL_CardRequest(RES, model, static_cast<std::uint8_t>(slot), CH_00, buffer.get(), len);
        result = board->ReadCard_FPGA(&request, addr);
        if (result == ACK_OK) {
          MLOG_INFO("FPGA Key Reg,slot=%d modelid=0x%x para(%s) addr(0x%x : size:0x%x :index:%d)",
                    slot, model, reg.name, addr, reg.offset, done);
          BUSL_SelftestDumpLines(buffer.get(), len);
        } else {
          MLOG_ERROR("%s: Read card fpga para error: ack(%d)", "FAULT", result);
        }
        // Advances after a failed read too, so the walk goes on to the next chunk instead of
        // retrying.
        done += items;
      }
    }
    MLOG_INFO(
        "--------------------------------------SLOT[%d] "
        "END------------------------------------------",
        slot);
  }
  return result;
}
