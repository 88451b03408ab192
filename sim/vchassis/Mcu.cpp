// MCU register map: reply layouts built from the scenario on every read, so control
// changes show at once, and the writes it keeps (fan duties, power, firmware).
#include "Mcu.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace vchassis {

// Serves the register map from its own copies of the scenario's settings. Read picks a layout by
// register and fills a zeroed block, so fields without a value read as 0. Write changes the fan
// duties, slot power and firmware progress, and a finished firmware transfer shows in the next
// state read. Temperatures pass through the sign and magnitude form made here: -5 becomes 0x8005.
uint16_t EncodeTemp(int t) {
  uint16_t mag = static_cast<uint16_t>(std::min(std::abs(t), 0x7FFF));
  return t < 0 ? static_cast<uint16_t>(0x8000 | mag) : mag;
}

namespace {

constexpr size_t kStateSize = 40;
constexpr size_t kStateFirmwareByte = 30;
constexpr uint8_t kAsksFirmware = 0x55;
constexpr size_t kConditionSize = 10;
constexpr size_t kPowerRecord = 49;
constexpr size_t kFanBlockSize = 74;
constexpr size_t kBlock256 = 256;
constexpr size_t kVersionNumbers = 4;  // four numbers, then the text
constexpr size_t kVersionText = 8;

// Byte 0 of a supply's text field is the count its management bus puts before a block
// read; the text follows it.
void PutBlockText(uint8_t *p, const std::string &text) {
  // The count and at most 14 characters fill 15 bytes, just the room between offsets 1, 16 and 31
  // in PowerBlock; a longer text would run into the next field.
  size_t n = std::min<size_t>(text.size(), 14);
  p[0] = static_cast<uint8_t>(n);
  std::copy_n(text.begin(), n, p + 1);
}

}  // namespace

Mcu::Mcu(const McuConfig &config, const std::array<PowerConfig, 2> &power,
         const std::array<FanCardConfig, 2> &fans)
    : config_(config), power_(power), fans_(fans) {
  slot_power_.fill(true);
}

Bytes Mcu::PowerBlock() const {
  Bytes out(2 * kPowerRecord, 0);
  for (int i = 0; i < 2; ++i) {
    const PowerConfig &p = power_[i];
    uint8_t *r = out.data() + i * kPowerRecord;
    // An absent supply leaves its 49 bytes zero, so the second record starts at 49 either way.
    if (!p.present) continue;
    r[0] = 1;
    PutBlockText(r + 1, p.mfrId);
    PutBlockText(r + 16, p.mfrModel);
    SetLe16(r + 31, p.volIn);
    SetLe16(r + 33, p.curIn);
    SetLe16(r + 35, p.volOut);
    SetLe16(r + 37, p.curOut);
    SetLe16(r + 39, p.temp);
    SetLe16(r + 41, p.fanSpeed);
    // Six bytes of the record remain from offset 43, so verId must not be longer.
    std::copy(p.verId.begin(), p.verId.end(), r + 43);
  }
  return out;
}

// Four 12-byte fan records fill bytes 0 to 47, four 4-byte temperature records 48 to 63, and up to
// 9 version characters follow from 64. The speed of fan 2 is thus at 24 + 6 = 30.
Bytes Mcu::FanBlock(const FanCardConfig &f) const {
  Bytes out(kFanBlockSize, 0);
  for (int i = 0; i < 4; ++i) {
    uint8_t *fan = out.data() + 12 * i;
    SetLe16(fan, static_cast<uint16_t>(i));
    SetLe16(fan + 6, f.speeds[i]);
    uint8_t *temp = out.data() + 48 + 4 * i;
    SetLe16(temp, static_cast<uint16_t>(i));
    SetLe16(temp + 2, EncodeTemp(f.temps[i]));
  }
  std::copy_n(f.version.begin(), std::min<size_t>(f.version.size(), 9), out.begin() + 64);
  return out;
}

Bytes Mcu::SelfTestBlock() const {
  Bytes out(kBlock256, 0);
  uint8_t n = 0;
  for (const PowerConfig &p : power_) {
    if (!p.present) continue;
    // Unlike in PowerBlock, present supplies are packed: if only the second is fitted, its record
    // is at 176 and the count in byte 160 is 1.
    uint8_t *r = out.data() + 176 + 16 * n++;
    r[0] = 1;
    SetLe16(r + 1, p.volIn);
    SetLe16(r + 3, p.curIn);
    SetLe16(r + 5, p.volOut);
    SetLe16(r + 7, p.curOut);
    SetLe16(r + 9, p.temp);
    SetLe16(r + 11, p.fanSpeed);
  }
  out[160] = n;
  return out;
}

McuAnswer Mcu::Read(uint16_t reg, const PhyStatus &phy) const {
  switch (reg) {
    case kMcuState: {
      Bytes s(kStateSize, 0);
      if (config_.needsFirmware) s[kStateFirmwareByte] = kAsksFirmware;
      return {0, s};
    }
    case kMcuCondition: {
      Bytes c(kConditionSize, 0);
      SetLe16(c.data(), EncodeTemp(config_.tempMcu));
      SetLe16(c.data() + 2, EncodeTemp(config_.tempFpga));
      SetLe16(c.data() + 4, EncodeTemp(config_.tempCrosspoint));
      SetLe16(c.data() + 6, static_cast<uint16_t>(config_.volt));
      SetLe16(c.data() + 8, static_cast<uint16_t>(config_.crosspointFan));
      return {0, c};
    }
    case kMcuPhyStatus:
      return {0, Bytes(phy.begin(), phy.end())};
    case kMcuPower:
      return {0, PowerBlock()};
    case kMcuFanCard1:
      return {0, FanBlock(fans_[0])};
    case kMcuFanCard2:
      return {0, FanBlock(fans_[1])};
    case kMcuSelfTest:
      return {0, SelfTestBlock()};
    case kMcuVersion: {
      Bytes v(kBlock256, 0);
      // The numbers are those of the text: "MCU-7.1" gives 7, 1, 0, 0.
      size_t n = 0;
      for (size_t i = 0; i < config_.version.size() && n < 4; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(config_.version[i]))) continue;
        unsigned value = 0;
        while (i < config_.version.size() &&
               std::isdigit(static_cast<unsigned char>(config_.version[i])))
          value = value * 10 + static_cast<unsigned>(config_.version[i++] - '0');
        v[kVersionNumbers + n++] = static_cast<uint8_t>(value);
      }
      std::copy_n(config_.version.begin(),
                  std::min(config_.version.size(), kBlock256 - kVersionText),
                  v.begin() + kVersionText);
      return {0, v};
    }
    default:
      return {kMcuAckUnknown, {}};
  }
}

bool McuWritable(uint16_t reg) {
  return reg == kMcuFanDuty || reg == kMcuReinit || reg == kMcuCondition || reg == kMcuFwLength ||
         reg == kMcuFwStart || reg == kMcuFwData;
}

// Returns the new power state only when a power control switched slots; every other write, and
// data too short or out of range, gives nullopt.
std::optional<bool> Mcu::Write(uint16_t reg, const Bytes &data) {
  switch (reg) {
    case kMcuFanDuty:
      if (data.size() >= 3 && data[0] <= 1 && data[1] <= 3) duties_[data[0]][data[1]] = data[2];
      break;
    case kMcuCondition:  // power control: type, slot, mode (0 on, 1 off)
      if (data.size() < 3 || data[2] > 1) break;
      if (data[0] == kPowerAllCards) {
        slot_power_.fill(data[2] == 0);
        return data[2] == 0;
      }
      // One input or output card; the other types reach no card slot.
      if ((data[0] == kPowerInputCard || data[0] == kPowerOutputCard) && data[1] < kMaxSlots) {
        slot_power_[data[1]] = data[2] == 0;
        return data[2] == 0;
      }
      break;
    case kMcuFwStart:
      // Clears the announced length too, so the length must be written after the start.
      fw_announced_ = fw_received_ = 0;
      break;
    case kMcuFwLength:
      if (data.size() >= 4) fw_announced_ = GetLe32(data.data());
      fw_received_ = 0;
      break;
    case kMcuFwData:
      // Blocks count only once a length other than zero is announced.
      if (fw_announced_ == 0) break;
      fw_received_ += static_cast<uint32_t>(data.size());
      // With 10000 bytes announced and blocks of 4000, the third brings the total to 12000 and
      // ends the request for firmware. Only the sizes are counted; the data is not kept.
      if (fw_received_ >= fw_announced_) config_.needsFirmware = false;
      break;
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace vchassis
