// Card frames as they travel inside auxiliary writes to 0x20000: checking and cutting
// a DF or Q request, and building the reply a card sends back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Scenario.h"
#include "Wire.h"

namespace vchassis {

// Request codes per dialect.
inline constexpr uint8_t kDfRead = 0;
inline constexpr uint8_t kDfWrite = 1;
inline constexpr uint8_t kQRead = 2;
inline constexpr uint8_t kQWrite = 3;

inline constexpr size_t kDfOverhead = 15;  // 13-byte head + checksum
inline constexpr size_t kQOverhead = 23;   // 21-byte head + checksum
inline constexpr size_t kReplyOverhead = 16;
inline constexpr size_t kQReplyHead = 8;

// One checked request. For DF, `length` is the length field (bytes asked or written);
// for Q it is the data length n of the Q head, and `data` holds those n bytes.
struct CardRequest {
  Family dialect = Family::kDF;
  uint16_t model = 0;
  uint8_t slot = 0;
  uint8_t code = 0;
  uint32_t addr = 0;
  uint16_t length = 0;
  Bytes data;

  bool IsRead() const { return code == kDfRead || code == kQRead; }
};

// Checks magic, code, length and checksum; trailing bytes after the frame are ignored.
// On failure answers nullopt and a short reason for the record.
std::optional<CardRequest> ParseCardFrame(const uint8_t *p, size_t n, std::string *reason);

// Reply frame: AA 55 (DF) or BB 55 (Q), ack, model, slot, 0, code, addr, length, data,
// checksum over everything after the magic. `length_field` stands in the length field
// instead of the data's size (a DF write reply states the length written, with no data).
Bytes BuildCardReply(Family dialect, uint8_t ack, uint16_t model, uint8_t slot, uint8_t code,
                     uint32_t addr, const Bytes &data,
                     std::optional<uint16_t> length_field = std::nullopt);

}  // namespace vchassis
