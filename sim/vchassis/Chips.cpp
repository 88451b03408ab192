// The crosspoint and clock chips behind the platform call.
#include "Chips.h"

#include <cstring>

#include "Wire.h"

namespace vchassis {

namespace {

// Turns a raw register-access record into a checked request and carries it out on register maps
// held in memory. Parse makes the range checks and changes nothing; Apply repeats none of them, so
// a request marked bad must not reach it. Routes, Clock and Crosspoint read the state that Apply
// leaves behind.
constexpr uint32_t kTypeSpi = 0;
constexpr uint32_t kTypeI2c = 1;
constexpr uint32_t kRead = 1;
constexpr uint32_t kWrite = 2;
constexpr size_t kHeaderSize = 24;
constexpr size_t kValueOffset = 24;
// The trailing block runs to the end of the record: 536 plus three 32-bit fields gives 548 bytes,
// and 216 plus four gives 232 for I2C.
constexpr size_t kSpiExtra = 536;
constexpr size_t kI2cExtra = 216;
constexpr int kPageSetup = 0, kPageSource = 1, kPageInput = 12, kPageOutput = 14;
constexpr uint8_t kInputEnable = 0x20;
constexpr uint8_t kOutputEnable = 0x04;
constexpr int kRegReset = 3;
constexpr uint16_t kResetBit = 0x40;
constexpr int kRegStatus = 21;
constexpr uint16_t kStatusUnlocked = 0x04;

// Starts from a fresh request, so fields parsed before the failure are dropped.
ChipRequest Bad(const char *reason) {
  ChipRequest r;
  r.bad = true;
  r.reason = reason;
  return r;
}

}  // namespace

// Creates both clock entries up front, so Clock finds them before any register is written.
Chips::Chips(uint8_t chip_code, uint32_t unlocked_reads) : chip_code_(chip_code) {
  for (int i = kClockIndexFirst; i <= kClockIndexLast; ++i)
    clocks_[i].unlockedReads = unlocked_reads;
}

ChipRequest Chips::Parse(const uint8_t *p, size_t n) const {
  // Must come first: the header fields are read right after it.
  if (n < kHeaderSize) return Bad("short record");
  const uint32_t length = GetLe32(p), type = GetLe32(p + 4), cmd = GetLe32(p + 8),
                 index = GetLe32(p + 12);
  if (length != n) return Bad("length");
  if (type != kTypeSpi && type != kTypeI2c) return Bad("type");
  // The exact size per type keeps the fixed-offset reads below inside the record.
  if (n != (type == kTypeSpi ? kSpiRecordSize : kI2cRecordSize)) return Bad("length");
  if (cmd != kRead && cmd != kWrite) return Bad("command");
  ChipRequest r;
  r.write = cmd == kWrite;
  r.value = GetLe32(p + kValueOffset);
  r.index = static_cast<int>(index);
  if (type == kTypeSpi) {
    r.spi = true;
    if (index != kCrosspointIndex) return Bad("index");
    if (GetLe32(p + kSpiExtra) != 0) return Bad("subtype");
    if (GetLe32(p + kSpiExtra + 8) != 1) return Bad("extra length");
    const uint32_t offset = GetLe32(p + kSpiExtra + 4);
    // Offset 0x0E05 is page 14, register 5. Higher bits stay in the page, so 0x10E05 gives page
    // 270 and is refused.
    r.page = static_cast<int>(offset >> 8);
    r.reg = static_cast<int>(offset & 0xFF);
    r.match = offset;
    if (r.page != kPageSetup && r.page != kPageSource && r.page != kPageInput &&
        r.page != kPageOutput) {
      return Bad("page");
    }
    if (r.page != kPageSetup && r.reg >= kCrosspointPorts) return Bad("register");
    if (r.write && r.value > 0xFF) return Bad("value");
    // A source value is itself an input port number, which Routes later uses as a register.
    if (r.write && r.page == kPageSource && r.value >= kCrosspointPorts) return Bad("value");
    return r;
  }
  if (index < kClockIndexFirst || index > kClockIndexLast) return Bad("index");
  if (GetLe32(p + kI2cExtra) != 0) return Bad("subtype");
  if (GetLe32(p + kI2cExtra + 4) != index) return Bad("device type");
  if (GetLe32(p + kI2cExtra + 12) != 2) return Bad("extra length");
  const uint32_t reg = GetLe32(p + kI2cExtra + 8);
  if (reg >= kClockRegisters || (r.write && reg == kRegStatus)) return Bad("register");
  if (r.write && r.value > 0xFFFF) return Bad("value");
  r.reg = static_cast<int>(reg);
  r.match = reg;
  return r;
}

void Chips::Apply(ChipRequest &req, uint8_t *record) {
  if (req.spi) {
    const uint32_t key = static_cast<uint32_t>(req.page) << 8 | static_cast<uint32_t>(req.reg);
    if (req.write) {
      xp_[key] = static_cast<uint8_t>(req.value);
    } else {
      // Setup register 1 answers the chip code even after a write to it.
      req.value =
          req.page == kPageSetup && req.reg == 1 ? chip_code_ : Crosspoint(req.page, req.reg);
      SetLe32(record + kValueOffset, req.value);
    }
    return;
  }
  ClockChip &chip = clocks_[req.index];
  if (req.write) {
    const auto v = static_cast<uint16_t>(req.value);
    // A reset counts on release, once per hold: writing 0x40, 0, 0, 0x40 adds one.
    if (req.reg == kRegReset) {
      if ((v & kResetBit) == 0) {
        chip.holding = true;
      } else if (chip.holding) {
        chip.holding = false;
        ++chip.resets;
      }
    }
    chip.regs[req.reg] = v;
    return;
  }
  auto it = chip.regs.find(req.reg);
  uint16_t v = it == chip.regs.end() ? 0 : it->second;
  // The bit goes into the answer, not the stored register. With unlockedReads at 2, two status
  // reads show 0x04 and the third does not.
  if (req.reg == kRegStatus && chip.unlockedReads > 0) {
    v |= kStatusUnlocked;
    --chip.unlockedReads;
  }
  req.value = v;
  SetLe32(record + kValueOffset, v);
}

// A register never written reads as 0, so its enable bits count as off.
uint8_t Chips::Crosspoint(int page, int reg) const {
  auto it = xp_.find(static_cast<uint32_t>(page) << 8 | static_cast<uint32_t>(reg));
  return it == xp_.end() ? 0 : it->second;
}

std::vector<std::pair<int, int>> Chips::Routes() const {
  std::vector<std::pair<int, int>> routes;
  for (int out = 0; out < kCrosspointPorts; ++out) {
    auto src = xp_.find(static_cast<uint32_t>(kPageSource) << 8 | static_cast<uint32_t>(out));
    // Without this skip, an output with no source written would seem to be fed by input 0.
    if (src == xp_.end()) continue;
    const int in = src->second;
    if ((Crosspoint(kPageInput, in) & kInputEnable) == 0) continue;
    if ((Crosspoint(kPageOutput, out) & kOutputEnable) == 0) continue;
    routes.emplace_back(in, out);
  }
  return routes;
}

// Null for an index other than 15 or 16; otherwise it points at the live entry, which later Apply
// calls change.
const ClockChip *Chips::Clock(int index) const {
  auto it = clocks_.find(index);
  return it == clocks_.end() ? nullptr : &it->second;
}

}  // namespace vchassis
