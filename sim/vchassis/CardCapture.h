// An output card's program-capture channels as the program sets them up: per FPGA side and
// capture channel the size, crop and card-memory address it sent, and the channel mask of
// the init and enable bytes. Fed with every register write the card takes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vchassis {

inline constexpr int kCaptureChannels = 4;
// Where a channel writes its picture in card memory.
inline constexpr uint32_t kCaptureMemory = 0x4400000;
inline constexpr uint32_t kCaptureMemoryStep = 0x800000;

struct CaptureChannel {
  bool sized = false;
  bool cropped = false;
  bool addressed = false;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t cropEn = 0;
  uint16_t cropX = 0;
  uint16_t cropY = 0;
  uint16_t cropW = 0;
  uint16_t cropH = 0;
  uint32_t addr = 0;
};

// The output models that keep their capture registers in the second FPGA.
bool CaptureOnSecondFpga(uint16_t model);

class CardCapture {
 public:
  // A write the card took: a direct address (`fpga` none) or a Q record of that FPGA.
  void Note(std::optional<uint8_t> fpga, uint32_t addr, const uint8_t *p, size_t n);
  const CaptureChannel &channel(int side, int ch) const { return channels_[side][ch]; }
  // Both the init and the enable byte of the side carry the channel's bit.
  bool enabled(int side, int ch) const { return (init_[side] & enable_[side] & (1u << ch)) != 0; }
  // Sized, addressed at its own memory and enabled.
  bool SetUp(int side, int ch) const;

 private:
  std::array<std::array<CaptureChannel, kCaptureChannels>, 2> channels_{};
  std::array<uint8_t, 2> init_{};
  std::array<uint8_t, 2> enable_{};
};

}  // namespace vchassis
