// The tests' own frame bytes, written out from the wire tables and kept apart from the
// library's builders, so a wrong builder cannot pass its own test. Also small readers for
// what the chassis sends back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wire {

using Bytes = std::vector<uint8_t>;

inline void Le16(Bytes &b, unsigned v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
inline void Le32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}
inline unsigned Get16(const Bytes &b, size_t at) { return b.at(at) | (b.at(at + 1) << 8); }
inline uint32_t Get32(const Bytes &b, size_t at) {
  return b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) | (uint32_t(b.at(at + 3)) << 24);
}

// 0x5555 plus the byte sum, modulo 65536.
inline unsigned Sum(const Bytes &b, size_t from, size_t to) {
  unsigned s = 0x5555;
  for (size_t i = from; i < to; ++i) s += b[i];
  return s & 0xFFFF;
}
inline void AddSum(Bytes &b) { Le16(b, Sum(b, 2, b.size())); }

inline const Bytes kProgramMac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// Ethernet header (broadcast destination, EtherType 0xA000) and auxiliary payload.
inline Bytes Aux(uint32_t addr, uint8_t code, unsigned len, const Bytes &data = {},
                 unsigned ether_type = 0xA000) {
  Bytes f(6, 0xFF);
  f.insert(f.end(), kProgramMac.begin(), kProgramMac.end());
  f.push_back(ether_type >> 8);
  f.push_back(ether_type & 0xFF);
  f.push_back(0xFD);
  Le32(f, addr);
  f.push_back(code);
  Le16(f, len);
  f.insert(f.end(), data.begin(), data.end());
  return f;
}
inline Bytes BackboardRead(uint32_t addr, unsigned len) { return Aux(addr, 0, len); }
inline Bytes BackboardWrite(uint32_t addr, const Bytes &data) {
  return Aux(addr, 1, data.size(), data);
}
inline Bytes CardWrite(const Bytes &card_frame) { return BackboardWrite(0x20000, card_frame); }

inline Bytes DfFrame(unsigned model, uint8_t slot, uint8_t code, uint32_t addr, unsigned len,
                     const Bytes &data = {}) {
  Bytes f = {0x55, 0xAA};
  Le16(f, model);
  f.push_back(slot);
  f.push_back(0);
  f.push_back(code);
  Le32(f, addr);
  Le16(f, len);
  f.insert(f.end(), data.begin(), data.end());
  AddSum(f);
  return f;
}
inline Bytes DfRead(unsigned model, uint8_t slot, uint32_t addr, unsigned len) {
  return DfFrame(model, slot, 0, addr, len);
}
inline Bytes DfWrite(unsigned model, uint8_t slot, uint32_t addr, const Bytes &data) {
  return DfFrame(model, slot, 1, addr, data.size(), data);
}

inline Bytes QFrame(unsigned model, uint8_t slot, uint8_t code, uint32_t addr, const Bytes &data) {
  Bytes f = {0x55, 0xBB};
  Le16(f, model);
  f.push_back(slot);
  f.push_back(0);
  f.push_back(code);
  Le32(f, addr);
  Le16(f, data.size() + 8);
  Le32(f, addr);
  Le16(f, 0);
  Le16(f, data.size());
  f.insert(f.end(), data.begin(), data.end());
  AddSum(f);
  return f;
}

// Q register record head: FPGA index, register address, data length.
inline Bytes Record(uint8_t fpga, uint32_t reg, unsigned len, const Bytes &data = {}) {
  Bytes r = {fpga};
  Le32(r, reg);
  Le16(r, len);
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

inline Bytes McuFrame(uint8_t label, uint8_t code, unsigned reg, unsigned len,
                      const Bytes &data = {}) {
  Bytes f = {0x55, 0xAA, 0, label, code, 0, 0, 1};
  Le16(f, reg);
  Le16(f, len);
  f.insert(f.end(), data.begin(), data.end());
  AddSum(f);
  return f;
}
inline Bytes McuRead(uint8_t label, unsigned reg, unsigned len) {
  return McuFrame(label, 0, reg, len);
}
inline Bytes McuWrite(uint8_t label, unsigned reg, const Bytes &data) {
  return McuFrame(label, 1, reg, data.size(), data);
}

// A frame the chassis sent on the Ethernet link: padded with zeros to the Ethernet
// minimum of 60 bytes, its data as long as the auxiliary length field says.
struct AuxReply {
  Bytes dst, src;
  unsigned ether_type = 0;
  uint32_t addr = 0;
  unsigned code = 0, len = 0;
  Bytes data;
};
inline AuxReply ReadAux(const Bytes &f) {
  AuxReply r;
  EXPECT_GE(f.size(), 60u);
  if (f.size() < 22) return r;
  r.dst.assign(f.begin(), f.begin() + 6);
  r.src.assign(f.begin() + 6, f.begin() + 12);
  r.ether_type = f[12] << 8 | f[13];
  r.addr = Get32(f, 15);
  r.code = f[19];
  r.len = Get16(f, 20);
  EXPECT_EQ(f.size(), std::max<size_t>(60, 22 + r.len));
  if (f.size() < 22 + r.len) return r;
  r.data.assign(f.begin() + 22, f.begin() + 22 + r.len);
  EXPECT_EQ(Bytes(f.begin() + 22 + r.len, f.end()), Bytes(f.size() - 22 - r.len, 0)) << "padding";
  return r;
}

// A card reply inside an auxiliary frame, checksum verified. A DF write reply carries no
// data whatever its length field says.
struct CardReply {
  unsigned magic = 0, ack = 0, model = 0, slot = 0, code = 0;
  uint32_t addr = 0;
  unsigned length = 0;  // the length field
  Bytes data;
};
inline CardReply ReadCard(const Bytes &f) {
  CardReply c;
  EXPECT_GE(f.size(), 16u);
  if (f.size() < 16) return c;
  c.magic = f[0] << 8 | f[1];
  c.ack = f[2];
  c.model = Get16(f, 3);
  c.slot = f[5];
  c.code = f[7];
  c.addr = Get32(f, 8);
  c.length = Get16(f, 12);
  // Told apart by its size: a reply whose code was changed on the way still carries data.
  const bool df_write = c.magic == 0xAA55 && c.code == 1 && f.size() == 16;
  unsigned m = df_write ? 0 : c.length;
  EXPECT_EQ(f.size(), 16u + m);
  if (f.size() != 16u + m) return c;
  EXPECT_EQ(Get16(f, 14 + m), Sum(f, 2, 14 + m)) << "card reply checksum";
  c.data.assign(f.begin() + 14, f.begin() + 14 + m);
  return c;
}

// Q read reply data: 8-byte head (error u32, error u16, record length L), then L bytes.
inline Bytes QRecordOf(const Bytes &data) {
  EXPECT_GE(data.size(), 8u);
  if (data.size() < 8) return {};
  EXPECT_EQ(Get32(data, 0), 0u);
  EXPECT_EQ(Get16(data, 4), 0u);
  EXPECT_EQ(Get16(data, 6), data.size() - 8);
  return Bytes(data.begin() + 8, data.end());
}

struct McuReply {
  unsigned ack = 0, label = 0, code = 0, reg = 0;
  Bytes data;
};
inline McuReply ReadMcu(const Bytes &f) {
  McuReply r;
  EXPECT_GE(f.size(), 14u);
  if (f.size() < 14) return r;
  EXPECT_EQ(f[0], 0xAA);
  EXPECT_EQ(f[1], 0x55);
  r.ack = f[2];
  r.label = f[3];
  r.code = f[4];
  r.reg = Get16(f, 8);
  unsigned n = Get16(f, 10);
  EXPECT_EQ(f.size(), 14u + n);
  if (f.size() != 14u + n) return r;
  EXPECT_EQ(Get16(f, 12 + n), Sum(f, 2, 12 + n)) << "MCU reply checksum";
  r.data.assign(f.begin() + 12, f.begin() + 12 + n);
  return r;
}

// The MCU frames of a byte stream, each cut by the length in its header; bytes that do
// not start a frame fail the test.
inline std::vector<Bytes> McuFrames(const Bytes &stream) {
  std::vector<Bytes> frames;
  for (size_t at = 0; at < stream.size();) {
    if (stream.size() - at < 14 || stream[at] != 0xAA || stream[at + 1] != 0x55) {
      ADD_FAILURE() << "no MCU frame at byte " << at << " of " << stream.size();
      break;
    }
    const size_t end = std::min(stream.size(), at + 14 + Get16(stream, at + 10));
    frames.emplace_back(stream.begin() + static_cast<long>(at),
                        stream.begin() + static_cast<long>(end));
    at = end;
  }
  return frames;
}

inline std::string Hex(const Bytes &b) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) {
    s += d[x >> 4];
    s += d[x & 15];
  }
  return s;
}

}  // namespace wire
