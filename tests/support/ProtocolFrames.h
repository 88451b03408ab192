// Frames built by hand from the protocol's tables, for the tests of the request
// processor and the servers (independent of the code under test); and one such frame
// handed to the command registry as the request processor hands it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DAT_ProtocolHelper.h"
#include "DAT_ProtocolQuor.h"
#include "DAT_ProtocolQuor4th.h"
#include "MIO_JSON.h"

namespace testsupport {

// A request: the 18-byte header, the 18-byte application header, extension data and
// payload, and the checksum.
inline std::vector<std::uint8_t> AppFrame(std::uint8_t code, std::uint8_t access, std::uint8_t base,
                                          std::uint8_t sel, const std::string &payload,
                                          std::uint8_t label = 1, const std::string &ext = "",
                                          std::uint32_t sum = 0, std::uint32_t seq = 0,
                                          std::uint8_t dev_type = 0, std::uint8_t packet_type = 0x30) {
  const std::size_t data_length = 18 + ext.size() + payload.size();
  std::vector<std::uint8_t> f(18 + data_length + 2, 0);
  f[0] = 0x55;
  f[1] = 0xAA;
  f[3] = label;
  f[6] = dev_type;
  f[10] = code;
  f[11] = packet_type;
  f[16] = static_cast<std::uint8_t>(data_length);
  f[17] = static_cast<std::uint8_t>(data_length >> 8);
  f[20] = access;
  for (int i = 0; i < 4; ++i) {
    f[21 + i] = static_cast<std::uint8_t>(sum >> (8 * i));
    f[25 + i] = static_cast<std::uint8_t>(seq >> (8 * i));
  }
  f[29] = sel;
  f[30] = base;
  f[35] = static_cast<std::uint8_t>(ext.size());
  std::copy(ext.begin(), ext.end(), f.begin() + 36);
  std::copy(payload.begin(), payload.end(), f.begin() + 36 + static_cast<long>(ext.size()));
  std::uint32_t checksum = 0x5555;
  for (std::size_t i = 2; i + 2 < f.size(); ++i) checksum += f[i];
  f[f.size() - 2] = static_cast<std::uint8_t>(checksum);
  f[f.size() - 1] = static_cast<std::uint8_t>(checksum >> 8);
  return f;
}

inline std::uint16_t FrameU16(const std::uint8_t *p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t FrameU32(const std::uint8_t *p) {
  return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
}
// True when the frame's last two bytes hold its checksum.
inline bool ChecksumOk(const std::uint8_t *f, std::size_t len) {
  std::uint32_t sum = 0x5555;
  for (std::size_t i = 2; i + 2 < len; ++i) sum += f[i];
  return FrameU16(f + len - 2) == static_cast<std::uint16_t>(sum);
}

// A request of one command group in a full-size frame buffer, its argument in the four
// argument bytes (bits 0-7 in the fourth), run through the registry as the request
// processor runs it.
struct GroupRequest {
  std::unique_ptr<std::uint8_t[]> buf{new std::uint8_t[TCP_WORK_BUFFER_SIZE]()};
  DAT_ProtocolQuor r;
  GroupRequest(std::uint8_t group, std::uint8_t access, std::uint8_t sel,
               const std::string &payload = "", std::uint32_t arg = 0) {
    auto frame = AppFrame(access == JSON_WRITE ? 1 : 0, access, group, sel, payload);
    for (int i = 0; i < 4; ++i) frame[31 + i] = static_cast<std::uint8_t>(arg >> (8 * i));
    std::memcpy(buf.get(), frame.data(), frame.size());
    r.Buf = buf.get();
    std::memcpy(&r.Head3th, frame.data(), 18);
    ExtractOrrinData2Buffer(r.Buf + 18, &r);
  }
  int Run() { return CommonClassProcess(&r); }
  std::string Text() const {
    return std::string(reinterpret_cast<const char *>(r.App4th.apro_data), r.AproDataLen);
  }
  MIO_JSONPtr Reply() const { return MIO_JSONPtr(MIO_JSON_Parse(Text().c_str())); }
};

}  // namespace testsupport
