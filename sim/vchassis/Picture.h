// The pictures the chassis makes up: every pixel a pattern of its source and its place,
// so that a picture read back from the wrong place, source or offset shows where. Header
// only, so that vchassis-ctl writes the same bytes to a file.
#pragma once

#include <array>
#include <cstdint>

namespace vchassis {

// Pixel (x, y) of the picture of `source` (an input card's slot << 2 | connector): four
// bytes, x & 0xFF, y & 0xFF, (x >> 8 & 0xF) | (y >> 8 & 0xF) << 4, source. In Python:
// bytes([x & 255, y & 255, (x >> 8 & 15) | (y >> 8 & 15) << 4, source]).
inline std::array<uint8_t, 4> PatternPixel(uint8_t source, uint32_t x, uint32_t y) {
  return {static_cast<uint8_t>(x), static_cast<uint8_t>(y),
          static_cast<uint8_t>(((x >> 8) & 0xF) | ((y >> 8) & 0xF) << 4), source};
}

// Byte `pos` of a `width`-pixel-wide picture of `source`, four bytes a pixel, line by line.
inline uint8_t PatternByte(uint8_t source, uint32_t width, uint64_t pos) {
  const uint64_t pixel = pos / 4;
  return PatternPixel(source, static_cast<uint32_t>(pixel % width),
                      static_cast<uint32_t>(pixel / width))[pos % 4];
}

inline uint8_t InputSource(int slot, int connector) {
  return static_cast<uint8_t>(slot << 2 | (connector & 3));
}

}  // namespace vchassis
