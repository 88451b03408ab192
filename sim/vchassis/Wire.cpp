// Byte-level helpers: little-endian fields, the additive checksum and hex text, used by
// every frame the chassis reads or builds.
#include "Wire.h"

namespace vchassis {

// Converts between integers and little-endian bytes, sums frames and translates hex text. The Put
// functions append to a buffer, while the Set functions overwrite bytes the caller must already
// have room for.
uint16_t GetLe16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t GetLe32(const uint8_t *p) {
  // Widened before shifting, since a byte promotes to signed int and a high top byte would reach
  // the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void PutLe16(Bytes &out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutLe32(Bytes &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void SetLe16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void SetLe32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t Checksum(const uint8_t *p, size_t n) {
  uint32_t sum = 0x5555;
  for (size_t i = 0; i < n; ++i) sum += p[i];
  // Keeps the low 16 bits: bytes 01 02 give 0x5558.
  return static_cast<uint16_t>(sum);
}

void AppendChecksum(Bytes &out, size_t from) {
  // The sum is taken before anything is appended, so it does not cover itself. from must not
  // exceed out.size().
  PutLe16(out, Checksum(out.data() + from, out.size() - from));
}

std::string ToHex(const uint8_t *p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    s.push_back(kDigits[p[i] >> 4]);
    s.push_back(kDigits[p[i] & 0xF]);
  }
  return s;
}

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool FromHex(std::string_view text, Bytes *out) {
  if (text.size() % 2) return false;
  // Built aside, so *out stays untouched when a digit is bad.
  Bytes b;
  b.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    // "b7" gives 11 and 7, hence 0xB7.
    b.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  *out = std::move(b);
  return true;
}

}  // namespace vchassis
