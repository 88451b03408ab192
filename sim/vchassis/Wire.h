// Byte-level helpers shared by every frame the chassis reads or writes: little-endian
// fields, the additive checksum, hex text, and the link constants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vchassis {

using Bytes = std::vector<uint8_t>;

// Ethernet link to the auxiliary FPGA.
inline constexpr uint16_t kEtherTypeRequest = 0xA000;
inline constexpr uint16_t kEtherTypeReply = 0xA001;
inline constexpr size_t kEthHeaderSize = 14;
inline constexpr size_t kAuxHeaderSize = 8;
inline constexpr uint8_t kAuxCommand = 0xFD;
inline constexpr size_t kMaxEthFrame = 1514;
inline constexpr size_t kMaxAuxData = kMaxEthFrame - kEthHeaderSize - kAuxHeaderSize;
inline constexpr size_t kMinEthFrame = 60;  // without the frame check sequence

inline constexpr uint8_t kAuxRead = 0;
inline constexpr uint8_t kAuxWrite = 1;

// Auxiliary-FPGA addresses with a meaning of their own.
inline constexpr uint32_t kAuxCardFrames = 0x20000;
inline constexpr uint32_t kAuxBroadcastReply = 0xE0100;
inline constexpr uint32_t kAuxCaptureData = 0xD0000;
inline constexpr uint32_t kAuxCardErrorReport = 0x1FFF2;
inline constexpr uint32_t kAuxCaptureStatus = 0xB1004;
inline constexpr uint32_t kAuxCaptureEnd = 0xB1009;
inline constexpr uint32_t kAuxVersion = 4080;
inline constexpr uint32_t kAuxGenlock = 0xFF8;
inline constexpr uint32_t kAuxPresence = 0xE0000;
inline constexpr uint32_t kAuxPowerDown = 512;
inline constexpr uint32_t kAuxReset = 547;
inline constexpr uint32_t kAuxUpdateArm = 0x2FFFC;  // 0xFF here, then 0xFF to the next
inline constexpr uint32_t kAuxUpdateGo = 0x2FFFD;
inline constexpr uint32_t kAuxSlotAssign = 0x2FFFE;  // 254 here assigns the slot ids
inline constexpr size_t kCaptureBlock = 1024;

inline constexpr uint8_t kSlotAssign = 254;
inline constexpr uint8_t kSlotBroadcast = 255;

uint16_t GetLe16(const uint8_t *p);
uint32_t GetLe32(const uint8_t *p);
void PutLe16(Bytes &out, uint16_t v);
void PutLe32(Bytes &out, uint32_t v);
void SetLe16(uint8_t *p, uint16_t v);
void SetLe32(uint8_t *p, uint32_t v);

// 0x5555 plus the sum of the bytes, modulo 65536: card frames and MCU frames alike.
uint16_t Checksum(const uint8_t *p, size_t n);
// Appends the checksum of out[from..] low byte first.
void AppendChecksum(Bytes &out, size_t from);

std::string ToHex(const uint8_t *p, size_t n);
inline std::string ToHex(const Bytes &b) { return ToHex(b.data(), b.size()); }
// Accepts upper or lower case, no separators; false on odd length or a bad digit.
bool FromHex(std::string_view text, Bytes *out);

}  // namespace vchassis
