// The back-board MCU: its register map (state, condition, PHY status, power supplies,
// fan cards, self test, version), fan duties, card power and its firmware update.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "Scenario.h"
#include "Wire.h"

namespace vchassis {

inline constexpr uint16_t kMcuState = 0x0000;
inline constexpr uint16_t kMcuFanDuty = 0x0102;
inline constexpr uint16_t kMcuReinit = 0x0103;
inline constexpr uint16_t kMcuCondition = 0x0104;  // read: condition; write: power control
inline constexpr uint16_t kMcuPhyStatus = 0x0105;
inline constexpr uint16_t kMcuPower = 0x0106;
inline constexpr uint16_t kMcuFanCard1 = 0x0107;
inline constexpr uint16_t kMcuFanCard2 = 0x0108;
inline constexpr uint16_t kMcuSelfTest = 0x010A;
inline constexpr uint16_t kMcuVersion = 0x010B;
inline constexpr uint16_t kMcuFwLength = 0x0500;
inline constexpr uint16_t kMcuFwStart = 0x0501;
inline constexpr uint16_t kMcuFwData = 0x0600;

inline constexpr uint8_t kMcuAckUnknown = 1;
inline constexpr uint8_t kPowerInputCard = 1;
inline constexpr uint8_t kPowerOutputCard = 2;
inline constexpr uint8_t kPowerAllCards = 5;

// PHY link status as the MCU reports it.
using PhyStatus = std::array<uint8_t, 4>;  // InputPHY, OutputPHY, LinkPHY, GigaPHY

struct McuAnswer {
  uint8_t ack = 0;
  Bytes data;
};

class Mcu {
 public:
  Mcu(const McuConfig &config, const std::array<PowerConfig, 2> &power,
      const std::array<FanCardConfig, 2> &fans);

  McuAnswer Read(uint16_t reg, const PhyStatus &phy) const;
  // Writes of the registers it takes are answered (McuWritable); a power control that
  // switched slots answers their new state.
  std::optional<bool> Write(uint16_t reg, const Bytes &data);
  // Whether the MCU gives the slot power (its power control switches one slot or all).
  bool SlotPowered(int slot) const { return slot_power_[static_cast<size_t>(slot)]; }

  McuConfig &config() { return config_; }
  const McuConfig &config() const { return config_; }
  PowerConfig &power(int i) { return power_[i]; }
  FanCardConfig &fan(int i) { return fans_[i]; }
  // Duties last written, by fan card id and fan id.
  const std::array<std::array<uint8_t, 4>, 2> &duties() const { return duties_; }

 private:
  Bytes PowerBlock() const;
  Bytes FanBlock(const FanCardConfig &f) const;
  Bytes SelfTestBlock() const;

  McuConfig config_;
  std::array<PowerConfig, 2> power_;
  std::array<FanCardConfig, 2> fans_;
  std::array<std::array<uint8_t, 4>, 2> duties_{};
  uint32_t fw_announced_ = 0;
  uint32_t fw_received_ = 0;
  std::array<bool, kMaxSlots> slot_power_;
};

// The registers the MCU takes writes of: fan duty, re-initialisation, power control and
// its firmware.
bool McuWritable(uint16_t reg);

// Temperatures travel as sign and magnitude: bit 15 set means minus the low 15 bits.
uint16_t EncodeTemp(int t);

}  // namespace vchassis
