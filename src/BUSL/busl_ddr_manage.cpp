// The layer record pool and the main-run flag.
#include "busl_ddr_manage.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "MIO_ErrCode.h"
#include "MIO_Log.h"
#include "MIO_SDFile.h"

// Hands out fixed-size layer records from one zeroed block and mirrors that block, with its in-use
// flags, to a file. Init allocates the block and restores the image; before it has run, the unit
// addresses are null and registration finds no free record. One mutex guards the in-use flags,
// another lets one image be written at a time. Apart from the pool, holder counts per priority are
// kept under their own mutex, and the result is published in two atomics that the getters read
// without locking.
busl_ddrmanage *p_busl_ddrmanage = nullptr;

namespace {

constexpr std::uint32_t kRecordSize = LAYER_RECORD_SIZE;

std::atomic<std::uint8_t> main_run_flag{0};
std::atomic<std::uint8_t> main_run_flag_pri{EN_MAINRUN_PRI_INVALID};
std::mutex g_mainrun_lock;
int g_mainrun_holders[EN_MAINRUN_PRI_NUM] = {};

}  // namespace

busl_ddrmanage *busl_creat_ddrmanage_struct() {
  auto *pool = new (std::nothrow) busl_ddrmanage();
  p_busl_ddrmanage = pool;
  return pool;
}

busl_ddrmanage::~busl_ddrmanage() {
  // Layers disposed later (screens outlive the pool at shutdown) must not reach it.
  if (p_busl_ddrmanage == this) p_busl_ddrmanage = nullptr;
  std::free(base.start_addr);
}

void busl_ddrmanage::Init() {
  base.all_size = DDR_LAYER_UNIT_NUM * kRecordSize;
  MLOG_DEBUG("unit %d ram %u  total %u \r\n", DDR_LAYER_UNIT_NUM, kRecordSize, base.all_size);
  // The trailer lies inside the block, behind the last record, so records and trailer are saved
  // and loaded as one piece.
  base.all_size += sizeof DDR_TRAILER;
  base.start_addr = static_cast<std::uint8_t *>(std::calloc(1, base.all_size));
  // Without the block the unit addresses stay null, so ddr_register answers null and Write
  // refuses.
  if (base.start_addr == nullptr) {
    MLOG_ERROR("ddr_init mem over limit ");
    return;
  }
  for (int i = 0; i < DDR_LAYER_UNIT_NUM; ++i) {
    unit[EN_DDR_LAYER][i].is_use = 0;
    unit[EN_DDR_LAYER][i].start_addr = base.start_addr + static_cast<size_t>(i) * kRecordSize;
  }
  ddr_file_process(DDR_FILE_READ);
  ddr_file_process(3);  // clears the mark
}

// First fit: the lowest free index wins. Units without an address are passed over.
void *busl_ddrmanage::ddr_register(en_ddr_type_t type) {
  if (type != EN_DDR_LAYER) {
    MLOG_ERROR("ddr_blk_register type over limit ");
    return nullptr;
  }
  std::lock_guard lock(units_lock_);
  for (auto &u : unit[EN_DDR_LAYER]) {
    if (u.is_use == 0 && u.start_addr != nullptr) {
      u.is_use = 1;
      return u.start_addr;
    }
  }
  return nullptr;
}

int busl_ddrmanage::ddr_unregister(en_ddr_type_t type, void *record) {
  if (type != EN_DDR_LAYER) return ACK_MANAGE_RAM_ERROR;
  std::lock_guard lock(units_lock_);
  for (auto &u : unit[EN_DDR_LAYER]) {
    if (u.is_use == 1 && u.start_addr != nullptr && u.start_addr == record) {
      // Zeroed under the lock and before the flag drops, so the next owner cannot see old content.
      std::memset(u.start_addr, 0, kRecordSize);
      u.is_use = 0;
      return ACK_OK;
    }
  }
  MLOG_ERROR("ddr_blk_unregister %d %p error\r\n", type, record);
  return ACK_MANAGE_RAM_ERROR;
}

void *busl_ddrmanage::ddr_search(en_ddr_type_t type, int index) {
  if (type != EN_DDR_LAYER) {
    MLOG_ERROR("ddr_search type%d error", type);
    return nullptr;
  }
  if (index < 0 || index >= DDR_LAYER_UNIT_NUM) return nullptr;
  const ddr_unit_mange_t &u = unit[EN_DDR_LAYER][index];
  return u.is_use == 1 ? u.start_addr : nullptr;
}

int busl_ddrmanage::ddr_file_process(std::uint8_t mode) {
  switch (mode) {
    case DDR_FILE_WRITE:
      // An unmarked write breaks out to the clearing below and answers ACK_OK with no file
      // touched.
      if (save_flag == 1) return Write();
      break;
    case DDR_FILE_READ:
      return Read();
    case DDR_FILE_MARK:
      save_flag = 1;
      return ACK_OK;
  }
  save_flag = 0;
  return ACK_OK;
}

// Written through a temporary file and a rename, so that a power cut leaves the previous
// image or the new one, never a torn one.
int busl_ddrmanage::Write() {
  // Cleared before the image is gathered, so a mark set by another thread during the write
  // survives it.
  save_flag = 0;
  if (base.start_addr == nullptr) return ACK_MANAGE_RAM_ERROR;
  std::lock_guard file(file_lock_);
  std::uint8_t table[DDR_UNIT_TABLE_SIZE] = {};
  {
    std::lock_guard lock(units_lock_);
    for (int i = 0; i < DDR_LAYER_UNIT_NUM; ++i) {
      std::uint8_t *entry = table + i * DDR_UNIT_ENTRY_SIZE;
      entry[0] = unit[EN_DDR_LAYER][i].is_use;
      // The entry keeps the low 32 bits of the address, lowest byte first, in bytes 4 to 7; Read
      // uses byte 0 alone.
      const auto addr = static_cast<std::uint32_t>(
          reinterpret_cast<std::uintptr_t>(unit[EN_DDR_LAYER][i].start_addr));
      for (int b = 0; b < 4; ++b) entry[4 + b] = static_cast<std::uint8_t>(addr >> (8 * b));
    }
  }
  std::memcpy(base.start_addr + base.all_size - sizeof DDR_TRAILER, DDR_TRAILER,
              sizeof DDR_TRAILER);
  const MIO_FilePiece pieces[] = {{table, sizeof table}, {base.start_addr, base.all_size}};
  if (!MIO_WriteFilePiecesAtomic(DDR_FILE_PATH, pieces, 2)) {
    MLOG_ERROR("ERROR: %s not written", DDR_FILE_PATH);
    return ACK_MANAGE_RAM_ERROR;  // the pool answers only 0 or this code
  }
  return ACK_OK;
}

int busl_ddrmanage::Read() {
  // The size must match exactly: 316 entries of 8 bytes make 2528, plus the block. A file saved
  // with another record size is refused, and the pool stays as it was.
  const long long expected = DDR_UNIT_TABLE_SIZE + static_cast<long long>(base.all_size);
  if (MIO_GetFileSize(DDR_FILE_PATH) != expected) {
    MLOG_ERROR("ddr_file_process filesize != stu struct size\r\n");
    return ACK_MANAGE_RAM_ERROR;
  }
  std::vector<std::uint8_t> image(static_cast<size_t>(expected));
  FILE *fp = MIO_OpenReadFile(DDR_FILE_PATH);
  const int got = MIO_ReadCharFromSD(fp, 0, image.size(), image.data());
  MIO_CloseFile(fp);
  if (got != expected || base.start_addr == nullptr ||
      std::memcmp(image.data() + expected - 2, DDR_TRAILER, 2) != 0) {
    MLOG_ERROR("ddr_file_process file flag not ok\r\n");
    return ACK_MANAGE_RAM_ERROR;
  }
  std::lock_guard lock(units_lock_);
  for (int i = 0; i < DDR_LAYER_UNIT_NUM; ++i)
    unit[EN_DDR_LAYER][i].is_use = image[static_cast<size_t>(i) * DDR_UNIT_ENTRY_SIZE] ? 1 : 0;
  std::memcpy(base.start_addr, image.data() + DDR_UNIT_TABLE_SIZE, base.all_size);
  return ACK_OK;
}

int busl_ddrmanage::SaveLayerFullDetail() {
  MLOG_DEBUG("FUNCTION: SaveLayerFullDetail");
  // The mark must come first, because DDR_FILE_WRITE without it writes nothing.
  ddr_file_process(DDR_FILE_MARK);
  return ddr_file_process(DDR_FILE_WRITE);
}

// Recomputes both atomics from the counts after each change. With one holder at priority 0 and one
// at 2, releasing 2 leaves priority 0 and flag 1; releasing 0 as well gives EN_MAINRUN_PRI_INVALID
// and flag 0. A release without a holder is ignored, so a count cannot go negative.
void cfg_mainrun_flag(std::uint8_t mode, en_mainrun_pri_t pri) {
  if (pri >= EN_MAINRUN_PRI_NUM) return;
  std::lock_guard lock(g_mainrun_lock);
  if (mode == 1) {
    ++g_mainrun_holders[pri];
  } else if (g_mainrun_holders[pri] > 0) {
    --g_mainrun_holders[pri];
  }
  std::uint8_t highest = EN_MAINRUN_PRI_INVALID;
  for (std::uint8_t p = EN_MAINRUN_PRI_HIGH; p < EN_MAINRUN_PRI_NUM; ++p) {
    if (g_mainrun_holders[p] > 0) {
      highest = p;
      break;
    }
  }
  main_run_flag_pri.store(highest);
  main_run_flag.store(highest != EN_MAINRUN_PRI_INVALID ? 1 : 0);
}

bool get_mainrun_flag() { return main_run_flag.load(std::memory_order_relaxed) != 0; }

en_mainrun_pri_t get_mainrun_flag_pri() {
  return static_cast<en_mainrun_pri_t>(main_run_flag_pri.load(std::memory_order_relaxed));
}
