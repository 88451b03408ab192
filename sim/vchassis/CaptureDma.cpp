// The capture DMA engine's band stream. A port whose card channel was not set up streams
// zeros in its place, so the program's line assembly still lines up.
#include "CaptureDma.h"

#include <algorithm>

namespace vchassis {

// Reads a packed little-endian record, in which the 16-bit model starts at odd offset 1. The
// caller must supply kAuxDmaPortSize bytes, as the last field is byte 20.
DmaPort ParseDmaPort(const uint8_t *p) {
  DmaPort d;
  d.slot = p[0];
  d.model = GetLe16(p + 1);
  d.code = p[3];
  d.channel = p[4];
  d.ddr = GetLe32(p + 5);
  d.cropX = GetLe16(p + 9);
  d.cropY = GetLe16(p + 11);
  d.width = GetLe16(p + 13);
  d.height = GetLe16(p + 15);
  d.totalWidth = GetLe16(p + 17);
  d.hRatio = p[19];
  d.vRatio = p[20];
  return d;
}

// Slot 3, channel 1 at (0x123, 0x245) gives 0D 23 45 12. Coordinates repeat from 4096 on, as only
// 12 bits of each are kept.
std::array<uint8_t, 4> CapturePixel(int slot, int channel, uint32_t x, uint32_t y) {
  return {static_cast<uint8_t>(slot << 2 | (channel & 3)), static_cast<uint8_t>(x),
          static_cast<uint8_t>(y), static_cast<uint8_t>((x >> 8 & 0xF) << 4 | (y >> 8 & 0xF))};
}

void CaptureDma::Begin(const std::map<uint32_t, uint8_t> &backboard, const SetUpCheck &set_up) {
  auto byte = [&](uint32_t a) {
    auto it = backboard.find(a);
    return it == backboard.end() ? uint8_t{0} : it->second;
  };
  // Addresses never written read as 0, so a missing count gives an empty band.
  const int num = std::min<int>(byte(kAuxDmaNum), kAuxDmaMaxPorts);
  ports_.clear();
  ok_.clear();
  lines_ = 0;
  for (int i = 0; i < num; ++i) {
    uint8_t rec[kAuxDmaPortSize];
    for (size_t k = 0; k < kAuxDmaPortSize; ++k)
      rec[k] = byte(kAuxDmaPorts + i * kAuxDmaPortStep + static_cast<uint32_t>(k));
    ports_.push_back(ParseDmaPort(rec));
    ok_.push_back(set_up(ports_.back()));
    lines_ = std::max(lines_, Lines(ports_.back()));
  }
  named_.assign(ports_.size(), false);
  running_ = true;
  line_ = 0;
  port_ = 0;
  pixel_ = 0;
  byte_ = 0;
}

// On true, port_ is a valid index with a pixel left on this line. A port with a zero ratio has no
// pixels and is skipped.
bool CaptureDma::Settle() {
  while (line_ < lines_) {
    if (port_ < ports_.size() &&
        (pixel_ >= Pixels(ports_[port_]) || line_ >= Lines(ports_[port_]))) {
      ++port_;
      pixel_ = 0;
      continue;
    }
    if (port_ < ports_.size()) return true;
    ++line_;
    port_ = 0;
  }
  return false;
}

// The cursor lasts between calls, so a read may stop inside a pixel: after 6 bytes, the next call
// starts at byte 2 of pixel 1.
CaptureDma::Chunk CaptureDma::Next(size_t n) {
  Chunk out;
  out.bytes.assign(n, 0);
  out.noBand = !running_;
  for (size_t i = 0; i < n; ++i) {
    if (!running_ || !Settle()) break;
    const DmaPort &p = ports_[port_];
    if (ok_[port_]) {
      out.bytes[i] = CapturePixel(p.slot, p.channel, p.cropX + pixel_ * p.hRatio,
                                  p.cropY + line_ * p.vRatio)[byte_];
    } else if (!named_[port_]) {
      named_[port_] = true;
      out.unset.push_back(static_cast<int>(port_));
    }
    // Advances for ports that were not set up too, which keeps later ports at their offsets.
    if (++byte_ == 4) {
      byte_ = 0;
      ++pixel_;
    }
  }
  return out;
}

}  // namespace vchassis
