// What an input card sees arriving on a connector (its RES and SOURCE_INFO registers) and
// the lock state an output card reports per connector, as the `signal` and `lock` commands
// and the scenario's card keys give them, and where they sit in card memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct cJSON;

namespace vchassis {

// An input card's registers per connector: base + connector, each read whole.
inline constexpr uint32_t kInputRes = 0x1000000;         // width, height, refresh: u16 LE
inline constexpr uint32_t kInputSourceInfo = 0x1000200;  // the 40-byte source record
inline constexpr size_t kResSize = 6;
inline constexpr size_t kSourceInfoSize = 40;
inline constexpr size_t kHdrInfoAt = 8;  // the DRM InfoFrame in the source record
inline constexpr size_t kHdrInfoSize = 32;
inline constexpr int kSignalConnectors = 8;

// An output card's lock state per connector, one byte each from here, read whole; a Q
// card answers per connector at kQLockRead instead.
inline constexpr uint32_t kOutputLock = 0xC0;
inline constexpr int kLockConnectors = 8;
inline constexpr uint32_t kQLockRead = 0x1010100;
// Lock states as the program keeps them.
inline constexpr uint8_t kLockNone = 0;
inline constexpr uint8_t kLockLocked = 1;
inline constexpr uint8_t kLockFailed = 3;

// The states a `lock` command and the scenario's "locks" take.
inline bool IsLockState(int64_t v) {
  return v == kLockNone || v == kLockLocked || v == kLockFailed;
}
inline constexpr const char *kLockStateRule = "must be 0 (not locked), 1 (locked) or 3 (failed)";
inline bool IsInputModel(uint16_t model) { return (model & 0xFFF0) == 0x7700; }
// Output cards: 0x7745-0x7747 and 0x774A-0x774F (0x7748 and 0x7749 are AUX cards).
inline bool IsOutputModel(uint16_t model) {
  return (model >= 0x7745 && model <= 0x7747) || (model >= 0x774A && model <= 0x774F);
}

// The size of the register read whole at `addr`, when it is one of an input card's.
std::optional<size_t> SignalRegisterSize(uint32_t addr);

// The Q card's code for a lock state: 1 not locked, 2 locked, 3 failed (the program maps
// them back); any other byte goes as it is.
uint8_t QLockCode(uint8_t state);

// One connector's signal: each member given replaces that field, the others keep what the
// card has (zeros on a fresh card: no signal).
struct InputSignal {
  int connector = 0;
  // Initialised each, so that designated initialisers may leave any of them out.
  std::optional<uint16_t> width{}, height{}, refresh{};  // refresh in Hz x 100
  std::optional<uint8_t> hdcp{}, colorSpace{}, capacity{}, colorDepth{}, interlace{}, range{};
  std::optional<uint16_t> colorimetry{};
  std::optional<std::vector<uint8_t>> hdr{};  // the whole InfoFrame, zero-padded to 32 bytes
  std::optional<uint8_t> eotf{};              // InfoFrame byte 4
  std::optional<uint16_t> maxCll{};           // InfoFrame bytes 26-27, LE

  // The registers with the given fields laid over their present content.
  void Apply(std::vector<uint8_t> &res, std::vector<uint8_t> &source) const;
};

// The `signal` control command that sets `signal` on the card in `slot`.
std::string SignalCommand(int slot, const InputSignal &signal);

// A signal from a JSON object: "connector" (required), "width", "height", "refresh", or
// "off": true for no signal, "hdcp", "colorSpace", "capacity", "colorDepth", "interlace",
// "range", "colorimetry", "hdr" (hex text, or {"eotf", "maxCll"}). Members outside these
// and `also` are refused, so a misspelt field is not taken for a field left out. The
// error, empty when it is usable.
std::string ReadSignal(const cJSON *obj, const std::vector<const char *> &also, InputSignal *out);

}  // namespace vchassis
