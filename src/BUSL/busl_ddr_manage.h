// The layer record pool: every layer of every screen lives in one of 316 fixed-size
// records of one memory block, saved whole to "./data/ddrfile.struct" and restored at
// start. Also the process-wide main-run flag that pauses polling threads while a request
// or a long card transfer runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Chassis.h"

enum en_ddr_type_t : std::uint8_t {
  EN_DDR_LAYER = 0,
  EN_DDR_TYPE_NUM = 1,
  EN_DDR_TYPE_INVALID = 255,
};

inline constexpr int DDR_LAYER_UNIT_NUM = 316;
inline constexpr int DDR_UNIT_ENTRY_SIZE = 8;
inline constexpr int DDR_UNIT_TABLE_SIZE = DDR_LAYER_UNIT_NUM * DDR_UNIT_ENTRY_SIZE;
inline constexpr const char *DDR_FILE_PATH = "./data/ddrfile.struct";
inline constexpr std::uint8_t DDR_TRAILER[2] = {0x86, 0xAE};

// ddr_file_process modes.
enum : std::uint8_t {
  DDR_FILE_WRITE = 0,  // write the image when marked, then clear the mark
  DDR_FILE_READ = 1,   // load the image
  DDR_FILE_MARK = 2,   // mark the image to be written
};

struct ddr_mange_base_t {
  std::uint32_t all_size;  // every record plus the two-byte trailer
  std::uint8_t *start_addr;
};

struct ddr_unit_mange_t {
  std::uint8_t is_use;
  std::uint8_t *start_addr;
};

class busl_ddrmanage {
 public:
  // Marked and written by the handlers of two ports at once.
  std::atomic<std::uint8_t> save_flag{0};
  ddr_mange_base_t base{};
  ddr_unit_mange_t unit[EN_DDR_TYPE_NUM][DDR_LAYER_UNIT_NUM]{};

  // Allocates the block and loads the image.
  void Init();
  // A free record, now in use (its content as it was: zero, or loaded from the image);
  // none when all are in use or for another type. Safe from several threads.
  void *ddr_register(en_ddr_type_t type);
  // Frees and zeroes an in-use record; ACK_MANAGE_RAM_ERROR for anything else.
  int ddr_unregister(en_ddr_type_t type, void *record);
  // The record of that index when it is in use. Takes no lock.
  void *ddr_search(en_ddr_type_t type, int index);
  int ddr_file_process(std::uint8_t mode);
  // Marks the image and writes it at once.
  int SaveLayerFullDetail();

  ~busl_ddrmanage();

 private:
  friend busl_ddrmanage *busl_creat_ddrmanage_struct();
  busl_ddrmanage() = default;
  int Write();
  int Read();
  std::mutex units_lock_;  // one record never goes to two layers
  std::mutex file_lock_;   // one image write at a time
};

// The pool object, also kept in p_busl_ddrmanage.
busl_ddrmanage *busl_creat_ddrmanage_struct();
extern busl_ddrmanage *p_busl_ddrmanage;

enum en_mainrun_pri_t : std::uint8_t {
  EN_MAINRUN_PRI_HIGH = 0,
  EN_MAINRUN_PRI_MID = 1,
  EN_MAINRUN_PRI_LOW = 2,
  EN_MAINRUN_PRI_NUM = 3,
  EN_MAINRUN_PRI_INVALID = 4,
};

// Mode 1 takes the flag at a priority, any other mode gives it back. Holders are counted
// per priority, so the flag stays set until the last holder has given it back; a clear at
// a lower priority than the highest holder's changes nothing that holder sees.
void cfg_mainrun_flag(std::uint8_t mode, en_mainrun_pri_t pri);
bool get_mainrun_flag();
// The highest priority among the holders; EN_MAINRUN_PRI_INVALID when there is none.
en_mainrun_pri_t get_mainrun_flag_pri();
