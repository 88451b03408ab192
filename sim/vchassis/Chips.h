// The chips the program reaches through the platform's register-access call: the crosspoint
// switch (index 2; pages 0, 1, 12 and 14) and the two clock generators (index and device
// type 15 and 16). Takes one request record, checks it as the platform would, and carries
// it out. Not locked: the chassis calls it under its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vchassis {

inline constexpr size_t kSpiRecordSize = 548;
inline constexpr size_t kI2cRecordSize = 232;
inline constexpr int kCrosspointIndex = 2;
inline constexpr int kCrosspointPorts = 160;
inline constexpr int kClockIndexFirst = 15;
inline constexpr int kClockIndexLast = 16;
inline constexpr int kClockRegisters = 22;  // 0-20 programmed, 21 the status

struct ClockChip {
  std::map<int, uint16_t> regs;
  int resets = 0;              // soft resets released (register 3 bit 6 set again after clearing)
  bool holding = false;        // register 3 bit 6 clear: held in reset
  uint32_t unlockedReads = 0;  // reads of register 21 still to show bit 2
};

// What a request was, for its record line.
struct ChipRequest {
  bool bad = false;
  std::string reason;
  bool spi = false;  // the crosspoint; else a clock chip
  int index = 0;
  bool write = false;
  int page = 0;  // crosspoint
  int reg = 0;
  uint32_t value = 0;  // written, or read back
  uint32_t match = 0;  // the register a fault names: page << 8 | register, or the register
};

class Chips {
 public:
  Chips(uint8_t chip_code, uint32_t unlocked_reads);

  // Checks the record; the request it names, marked bad with a reason when it is not one
  // the chips take.
  ChipRequest Parse(const uint8_t *p, size_t n) const;
  // Carries a good request out; a read's value goes into the request and the record.
  void Apply(ChipRequest &req, uint8_t *record);

  // The connections in force, (input, output) by output: the source page names the input
  // and both the input's and the output's enables are set.
  std::vector<std::pair<int, int>> Routes() const;
  const ClockChip *Clock(int index) const;
  uint8_t Crosspoint(int page, int reg) const;

 private:
  uint8_t chip_code_;
  std::map<uint32_t, uint8_t> xp_;  // page << 8 | register
  std::map<int, ClockChip> clocks_;
};

}  // namespace vchassis
