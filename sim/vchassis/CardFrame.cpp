// Card request checking and card reply building, DF and Q dialects. A frame is refused
// whole, with the reason the record shows, rather than answered from a guess.
#include "CardFrame.h"

namespace vchassis {

// Cuts a raw DF or Q request into its fields and lays out replies, keeping no state between calls.
// The second magic byte selects the dialect, which then fixes the head size, the allowed codes and
// where the data length is found. Each size check comes before the reads that depend on it.
std::optional<CardRequest> ParseCardFrame(const uint8_t *p, size_t n, std::string *reason) {
  auto fail = [&](const char *why) -> std::optional<CardRequest> {
    *reason = why;
    return std::nullopt;
  };
  if (n < 2) return fail("short frame");
  if (p[0] != 0x55 || (p[1] != 0xAA && p[1] != 0xBB)) return fail("bad magic");
  CardRequest req;
  req.dialect = p[1] == 0xAA ? Family::kDF : Family::kQ;
  // Head size without the checksum: 13 bytes for DF, 21 for Q, so the data starts at p + head.
  size_t head = req.dialect == Family::kDF ? kDfOverhead - 2 : kQOverhead - 2;
  if (n < head + 2) return fail("short frame");
  req.model = GetLe16(p + 2);
  req.slot = p[4];
  req.code = p[6];
  req.addr = GetLe32(p + 7);
  uint16_t len_field = GetLe16(p + 11);
  size_t data_len = 0;
  if (req.dialect == Family::kDF) {
    if (req.code != kDfRead && req.code != kDfWrite) return fail("bad code");
    req.length = len_field;
    // A DF read only states how many bytes it wants, so its frame is 15 bytes whatever the length.
    data_len = req.code == kDfWrite ? len_field : 0;
  } else {
    if (req.code != kQRead && req.code != kQWrite) return fail("bad code");
    req.length = GetLe16(p + 19);
    // The outer length also counts the repeated address and inner length: 4 data bytes give 12.
    if (len_field != req.length + 8u) return fail("length mismatch");
    if (GetLe32(p + 13) != req.addr) return fail("address mismatch");
    data_len = req.length;
  }
  size_t total = head + data_len + 2;
  if (n < total) return fail("short frame");
  // A one-byte DF write totals 16 bytes, of which the 12 from p + 2 are summed.
  if (GetLe16(p + total - 2) != Checksum(p + 2, total - 4)) return fail("bad checksum");
  req.data.assign(p + head, p + head + data_len);
  return req;
}

Bytes BuildCardReply(Family dialect, uint8_t ack, uint16_t model, uint8_t slot, uint8_t code,
                     uint32_t addr, const Bytes &data, std::optional<uint16_t> length_field) {
  Bytes out;
  out.reserve(kReplyOverhead + data.size());
  out.push_back(dialect == Family::kDF ? 0xAA : 0xBB);
  out.push_back(0x55);
  out.push_back(ack);
  PutLe16(out, model);
  out.push_back(slot);
  out.push_back(0);
  out.push_back(code);
  PutLe32(out, addr);
  PutLe16(out, length_field.value_or(static_cast<uint16_t>(data.size())));
  out.insert(out.end(), data.begin(), data.end());
  AppendChecksum(out, 2);
  return out;
}

}  // namespace vchassis
