// The MCU's serial frames: cutting requests (55 AA) out of a byte stream that may split
// or join them, and building replies (AA 55).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Wire.h"

namespace vchassis {

inline constexpr size_t kMcuHeader = 12;  // magic + 10-byte header
inline constexpr size_t kMcuOverhead = 14;
// Firmware blocks are the largest requests: the sender builds frames of at most 4096 bytes.
inline constexpr size_t kMaxMcuFrame = 4096;

struct McuRequest {
  uint8_t label = 0;
  uint8_t code = 0;  // 0 read, 1 write
  uint8_t source = 0;
  uint8_t dest = 0;
  uint16_t reg = 0;
  uint16_t length = 0;  // read: bytes asked; write: data bytes
  Bytes data;
};

// A request cut from the stream, or bytes that were not one (with the reason).
struct SerialEvent {
  std::optional<McuRequest> request;
  std::string reason;
  Bytes raw;
};

class SerialFramer {
 public:
  // Events in stream order. An incomplete frame stays buffered for the next call.
  std::vector<SerialEvent> Feed(const uint8_t *p, size_t n);

 private:
  void Skip(uint8_t b);
  void FlushJunk(std::vector<SerialEvent> &out);

  Bytes buf_;
  Bytes junk_;
  // Bytes of a frame just refused for its checksum: the search walks over them again
  // (a real frame may start inside), but they are not reported twice.
  size_t quiet_ = 0;
};

// A reply frame; source and destination are the request's, swapped.
Bytes BuildMcuReply(const McuRequest &req, uint8_t ack, const Bytes &data);

}  // namespace vchassis
