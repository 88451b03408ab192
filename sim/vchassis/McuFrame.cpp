// Serial request cutting and MCU reply building. The cutter resynchronises a byte at a
// time, so a bad frame never hides a good one that starts inside it.
#include "McuFrame.h"

namespace vchassis {

void SerialFramer::Skip(uint8_t b) {
  if (quiet_ > 0) {
    --quiet_;
  } else {
    junk_.push_back(b);
  }
}

void SerialFramer::FlushJunk(std::vector<SerialEvent> &out) {
  if (junk_.empty()) return;
  out.push_back({std::nullopt, "bad magic", std::move(junk_)});
  junk_.clear();
}

std::vector<SerialEvent> SerialFramer::Feed(const uint8_t *p, size_t n) {
  std::vector<SerialEvent> out;
  buf_.insert(buf_.end(), p, p + n);
  size_t pos = 0;
  while (pos < buf_.size()) {
    size_t left = buf_.size() - pos;
    const uint8_t *f = buf_.data() + pos;
    if (f[0] != 0x55 || (left >= 2 && f[1] != 0xAA)) {
      Skip(f[0]);
      ++pos;
      continue;
    }
    if (left < kMcuHeader) break;
    // A read asks for `length` bytes and carries none; anything else carries them.
    size_t total = (f[4] == 0 ? 0 : GetLe16(f + 10)) + kMcuOverhead;
    if (total > kMaxMcuFrame) {
      FlushJunk(out);
      out.push_back({std::nullopt, "too long", Bytes(f, f + kMcuHeader)});
      quiet_ = kMcuHeader - 1;
      ++pos;
      continue;
    }
    if (left < total) break;
    if (GetLe16(f + total - 2) != Checksum(f + 2, total - 4)) {
      FlushJunk(out);
      out.push_back({std::nullopt, "bad checksum", Bytes(f, f + total)});
      quiet_ = total - 1;
      ++pos;
      continue;
    }
    FlushJunk(out);
    McuRequest req;
    req.label = f[3];
    req.code = f[4];
    req.source = f[6];
    req.dest = f[7];
    req.reg = GetLe16(f + 8);
    req.length = GetLe16(f + 10);
    req.data.assign(f + kMcuHeader, f + total - 2);
    out.push_back({std::move(req), {}, Bytes(f, f + total)});
    quiet_ = 0;
    pos += total;
  }
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos));
  FlushJunk(out);
  return out;
}

Bytes BuildMcuReply(const McuRequest &req, uint8_t ack, const Bytes &data) {
  Bytes out{0xAA, 0x55, ack, req.label, req.code, 0, req.dest, req.source};
  PutLe16(out, req.reg);
  PutLe16(out, static_cast<uint16_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  AppendChecksum(out, 2);
  return out;
}

}  // namespace vchassis
