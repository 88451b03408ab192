// One card in a slot: its register memory, identity, hardware information, log window
// and clock, and its answer to a checked card request.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "CardFrame.h"
#include "Scenario.h"
#include "Wire.h"

namespace vchassis {

// Card addresses the card gives a meaning to.
inline constexpr uint32_t kCardHardInfo = 0;  // Q: device_hard_info_t
inline constexpr uint32_t kCardIdentity = 2;  // DF: 65 bytes; also the slot-id assignment
inline constexpr uint32_t kCardBoardId = 7;
inline constexpr uint32_t kCardClock = 0x1000;
inline constexpr uint32_t kCardLogSize = 0x1050;
inline constexpr uint32_t kCardLogOffset = 0x1054;
inline constexpr uint32_t kCardLogData = 0x1060;
inline constexpr uint32_t kQDirectLog = 0xEF100000;  // Q cards also see the window here
inline constexpr uint32_t kEraseStart = 0x19060008;  // AUX memory erase; done flag next
inline constexpr uint32_t kQRecordWrite = 0xA0000000;
inline constexpr uint32_t kQRecordRead = 0xA0000001;
inline constexpr size_t kQRecordHead = 7;
inline constexpr size_t kDfIdentitySize = 65;
inline constexpr size_t kQHardInfoSize = 24;

// Acknowledgements the card sends besides 0.
inline constexpr uint8_t kAckWrongDialect = 1;
inline constexpr uint8_t kAckBadRequest = 2;

struct CardAnswer {
  uint8_t ack = 0;
  Bytes data;  // reply data as sent: for Q reads the 8-byte head and the record
};

class Card {
 public:
  explicit Card(const CardConfig &config);

  const CardConfig &config() const { return config_; }
  void set_model(uint16_t model) { config_.model = model; }

  // `any_dialect`: broadcasts and slot-id assignment reach every card in whatever dialect
  // they were sent; otherwise a frame of the other family is refused with an ack.
  CardAnswer Handle(const CardRequest &req, bool any_dialect);

  // Raw register memory, zeros where never written. `fpga` selects Q record memory.
  Bytes ReadMemory(uint32_t addr, size_t len, std::optional<uint8_t> fpga) const;

 private:
  Bytes Read(uint64_t space, uint32_t addr, size_t len) const;
  void Write(uint64_t space, uint32_t addr, const uint8_t *p, size_t n);
  // A read by the program that takes in the erase done flag counts as one poll of it.
  void PollErase(uint64_t space, uint32_t addr, size_t len);
  bool HandleWindowRead(uint32_t addr, size_t len, Bytes *out);
  bool HandleWindowWrite(uint32_t addr, const Bytes &data);
  CardAnswer HandleDf(const CardRequest &req);
  CardAnswer HandleQ(const CardRequest &req);
  Bytes Identity(size_t len) const;
  Bytes HardInfo(size_t len) const;

  CardConfig config_;
  std::unordered_map<uint64_t, uint8_t> mem_;
  uint32_t log_offset_ = 0;
  std::optional<uint64_t> erasing_;  // the space of the erase running
  int erase_polls_ = 0;
  std::array<uint8_t, 9> clock_{0xE8, 0x07, 1, 1, 0, 0, 0, 0, 0};  // 2024-01-01
};

}  // namespace vchassis
