// The scenario a virtual chassis plays: chassis kind, auxiliary FPGA, genlock, MCU,
// power supplies, fan cards and the cards in their slots, read from a JSON file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Signals.h"

namespace vchassis {

enum class ChassisKind { kC17, kC15 };
enum class Family { kDF, kQ };
enum class OtherFamily { kAck, kSilent };

const char *FamilyName(Family f);
const char *ChassisName(ChassisKind k);

// Slot positions: C17 has 17 (AUX in 0), C15 has 15 (AUX in 14).
int SlotCount(ChassisKind k);
inline constexpr int kMaxSlots = 17;
int AuxSlot(ChassisKind k);

struct CardConfig {
  int slot = 0;
  uint16_t model = 0;
  Family family = Family::kDF;
  uint8_t boardId = 2;
  std::string log;
  // A log of this many bytes in place of `log`, byte i being SizedLogByte(i).
  std::optional<uint32_t> logSize;
  std::array<uint8_t, 3> hwVer{1, 0, 0};
  // The memory-erase engine reports each erase done (false: it never does)...
  bool eraseDone = true;
  // ...once its done flag has been read this many times.
  int erasePolls = 0;
  // Output cards: the background scaler finishes each batch (false: it never does)...
  bool bkgDone = true;
  // ...once its handshake byte has been read this many times after the start.
  int bkgPolls = 0;
  // The slot its identity reports until slot ids are assigned (unset: its own slot).
  std::optional<int> reportsSlot;
  // The slot its identity reports whatever the assignment (a card that never takes its id).
  std::optional<int> identitySlot;
  // Q cards: the high 16 bits of the hardware record's 32-bit modelid.
  uint16_t modelHigh = 0;
  // Input cards: what arrives on their connectors from the start.
  std::vector<InputSignal> signals;
  // Output cards: the lock state of connectors 0, 1, ... from the start.
  std::vector<uint8_t> locks;
};

// Byte `pos` of a log given by size: the top byte of a multiplicative hash of the
// position, so that a block read from the wrong offset never reads the same.
inline uint8_t SizedLogByte(uint32_t pos) {
  return static_cast<uint8_t>((pos * 2654435761u) >> 24);
}

struct GenlockConfig {
  uint8_t stable = 1;
  uint8_t inputStable = 0;
  uint32_t count = 2083333;
};

struct McuConfig {
  bool needsFirmware = false;
  std::string version = "MCU-1.0.0";
  int tempMcu = 45;
  int tempFpga = 50;
  int tempCrosspoint = 48;
  int volt = 12;
  int crosspointFan = 3000;
  bool gigaLinkError = false;
};

struct PowerConfig {
  bool present = true;
  std::string mfrId = "Great Wall";
  std::string mfrModel = "GW-CRPS800N2";
  std::array<uint8_t, 6> verId{};
  uint16_t volIn = 220;
  uint16_t curIn = 2;
  uint16_t volOut = 12;
  uint16_t curOut = 30;
  uint16_t temp = 40;
  uint16_t fanSpeed = 5000;
};

struct FanCardConfig {
  std::array<int, 4> temps{35, 36, 37, 38};
  std::string version = "FAN-1.0.0";
  std::array<uint16_t, 4> speeds{3000, 3000, 3000, 3000};
};

struct Scenario {
  ChassisKind chassis = ChassisKind::kC17;
  std::array<uint8_t, 7> auxVersion{3, 3, 1, 1, 0x20, 0x03, 0x25};
  GenlockConfig genlock;
  McuConfig mcu;
  std::array<PowerConfig, 2> power;
  std::array<FanCardConfig, 2> fanCards;
  std::vector<CardConfig> cards;
  // Card reads answer the settings taken over at the last update, not the last written.
  bool readsApplied = false;
  // The auxiliary address card replies come back with: 0x20000 or 0x10000.
  uint32_t cardReplyAddress = 0x20000;
  // Reads of the capture-buffer status that answer not ready before it is ready.
  uint32_t captureNotReady = 0;
  // How a card answers a frame of the other family: acknowledgement 1, or not at all.
  OtherFamily otherFamily = OtherFamily::kAck;
  uint32_t latencyUs = 300;  // of every reply on the card link
  uint32_t powerUpMs = 0;    // a card's silence after its power returns
  // The crosspoint's chip code (page 0, register 1).
  uint8_t crosspointChipCode = 0x67;
  // Reads of each clock chip's register 21 that show bit 2 (not locked) first.
  uint32_t clockUnlockedReads = 0;
  // "fault" control commands (JSON objects without "cmd") set when the chassis starts.
  std::vector<std::string> faults;
};

// nullopt with a message naming the offending key when the text is not a usable scenario.
std::optional<Scenario> ParseScenario(std::string_view json, std::string *error);
std::optional<Scenario> LoadScenarioFile(const std::string &path, std::string *error);

// A card model id as written in scenarios and commands: a number or "0x7706".
std::optional<uint16_t> ParseModel(std::string_view text);

}  // namespace vchassis
