// Capture registers of an output card, by side (first FPGA 0x19..., second 0x1A...):
// size 4 bytes and crop 9 bytes every 0x60 per channel, the address at +0x200 (DF: every
// 0x20 per channel; Q: one register, the channel named by the address itself), init and
// enable one byte each.
#include "CardCapture.h"

#include "Wire.h"

namespace vchassis {

namespace {

struct SideRegs {
  uint32_t size, crop, addr, init, enable;
};
constexpr SideRegs kSides[2] = {
    {0x02A018, 0x02A03B, 0x02A200, 0x000000, 0x000002},
    {0x0A0018, 0x0A003B, 0x0A0200, 0x0C0300, 0x0C0302},
};
constexpr uint32_t kChannelStep = 0x60;
constexpr uint32_t kDfAddrStep = 0x20;

uint16_t Le16At(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

bool CaptureOnSecondFpga(uint16_t model) {
  switch (model) {
    case 0x774A:
    case 0x774B:
    case 0x774E:
    case 0x7747:
    case 0x774D:
    case 0x774F:
      return true;
    default:
      return false;
  }
}

void CardCapture::Note(std::optional<uint8_t> fpga, uint32_t addr, const uint8_t *p, size_t n) {
  int side = 0;
  if (fpga) {
    side = *fpga == 1 ? 1 : 0;
  } else if ((addr >> 24) == 0x1A) {
    side = 1;
  } else if ((addr >> 24) != 0x19) {
    return;
  }
  const uint32_t reg = addr & 0xFFFFFF;
  const SideRegs &r = kSides[side];
  for (int ch = 0; ch < kCaptureChannels; ++ch) {
    CaptureChannel &c = channels_[side][ch];
    if (reg == r.size + ch * kChannelStep && n >= 4) {
      c.sized = true;
      c.width = Le16At(p);
      c.height = Le16At(p + 2);
    } else if (reg == r.crop + ch * kChannelStep && n >= 9) {
      c.cropped = true;
      c.cropEn = p[0];
      c.cropX = Le16At(p + 1);
      c.cropY = Le16At(p + 3);
      c.cropW = Le16At(p + 5);
      c.cropH = Le16At(p + 7);
    } else if (!fpga && reg == r.addr + ch * kDfAddrStep && n >= 4) {
      c.addressed = true;
      c.addr = GetLe32(p);
    }
  }
  if (fpga && reg == r.addr && n >= 4) {
    const uint32_t value = GetLe32(p);
    const uint32_t ch = (value - kCaptureMemory) / kCaptureMemoryStep;
    if (value >= kCaptureMemory && ch < kCaptureChannels) {
      channels_[side][ch].addressed = true;
      channels_[side][ch].addr = value;
    }
  }
  if (reg == r.init && n >= 1) init_[side] = p[0];
  if (reg == r.enable && n >= 1) enable_[side] = p[0];
}

bool CardCapture::SetUp(int side, int ch) const {
  if (side < 0 || side > 1 || ch < 0 || ch >= kCaptureChannels) return false;
  const CaptureChannel &c = channels_[side][ch];
  return c.sized && c.addressed && c.addr == kCaptureMemory + ch * kCaptureMemoryStep &&
         enabled(side, ch);
}

}  // namespace vchassis
