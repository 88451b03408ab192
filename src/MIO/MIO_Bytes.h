// Little-endian fields of the wire frames, and the frames' 0x5555-based byte sum.
#pragma once

#include <cstddef>
#include <cstdint>

inline std::uint16_t MIO_LoadU16(const std::uint8_t *p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t MIO_LoadU32(const std::uint8_t *p) {
  return static_cast<std::uint32_t>(MIO_LoadU16(p)) | static_cast<std::uint32_t>(MIO_LoadU16(p + 2))
                                                          << 16;
}

inline void MIO_StoreU16(std::uint8_t *p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void MIO_StoreU32(std::uint8_t *p, std::uint32_t v) {
  MIO_StoreU16(p, static_cast<std::uint16_t>(v));
  MIO_StoreU16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

// 0x5555 plus the n bytes from p, modulo 65,536.
inline std::uint16_t MIO_Sum5555(const std::uint8_t *p, std::size_t n) {
  std::uint32_t sum = 0x5555;
  for (std::size_t i = 0; i < n; ++i) sum += p[i];
  return static_cast<std::uint16_t>(sum);
}
