// The auxiliary FPGA's capture DMA engine: the band records the program writes at
// 0xB0000 + i x 0x20 and 0xB1000, and the byte stream of one band it serves at 0xD0000,
// line by line and port by port, each port's pixels sampled from its card channel's
// picture by the record's ratios from (crop_X, crop_Y).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "Wire.h"

namespace vchassis {

inline constexpr uint32_t kAuxDmaPorts = 0xB0000;
inline constexpr uint32_t kAuxDmaPortStep = 0x20;
inline constexpr size_t kAuxDmaPortSize = 21;
inline constexpr uint32_t kAuxDmaNum = 0xB1000;
inline constexpr size_t kAuxDmaNumSize = 4;
inline constexpr int kAuxDmaMaxPorts = 32;

// One band port record.
struct DmaPort {
  uint8_t slot = 0;
  uint16_t model = 0;
  uint8_t code = 0;
  uint8_t channel = 0;
  uint32_t ddr = 0;
  uint16_t cropX = 0;
  uint16_t cropY = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t totalWidth = 0;
  uint8_t hRatio = 0;
  uint8_t vRatio = 0;
};
DmaPort ParseDmaPort(const uint8_t *p);

// The picture every card channel holds: pixel (x, y) of channel `channel` of the card in
// `slot` is {slot << 2 | channel, x & 0xFF, y & 0xFF, (x >> 8 & 0xF) << 4 | (y >> 8 & 0xF)}.
std::array<uint8_t, 4> CapturePixel(int slot, int channel, uint32_t x, uint32_t y);

class CaptureDma {
 public:
  // Whether the card channel a port names was set up to be captured.
  using SetUpCheck = std::function<bool(const DmaPort &)>;

  // The begin byte of 0xB1000: the band's records taken from the back-board memory.
  void Begin(const std::map<uint32_t, uint8_t> &backboard, const SetUpCheck &set_up);
  // 0xB1009: the band is over.
  void End() { running_ = false; }
  bool running() const { return running_; }

  struct Chunk {
    Bytes bytes;
    std::vector<int> unset;  // ports not set up, named the first time they stream
    bool noBand = false;     // read with no band begun (past a band's end is zeros)
  };
  // The next `n` bytes of the band.
  Chunk Next(size_t n);

 private:
  std::vector<DmaPort> ports_;
  std::vector<bool> ok_;
  std::vector<bool> named_;
  bool running_ = false;
  uint32_t lines_ = 0;
  // The cursor: line, port, pixel in the port's piece, byte in the pixel.
  uint32_t line_ = 0;
  size_t port_ = 0;
  uint32_t pixel_ = 0;
  uint32_t byte_ = 0;

  uint32_t Pixels(const DmaPort &p) const { return p.hRatio ? p.width / p.hRatio : 0; }
  uint32_t Lines(const DmaPort &p) const { return p.vRatio ? p.height / p.vRatio : 0; }
  // Moves the cursor to a byte that exists; false past the band.
  bool Settle();
};

}  // namespace vchassis
