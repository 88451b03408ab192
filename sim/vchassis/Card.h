// One card in a slot: its register memory (as written, and as taken over at the last
// update), identity, hardware information, log window and clock, its memory-erase and
// background-scaler handshakes, and its answer to a checked card request.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "CardCapture.h"
#include "CardFrame.h"
#include "RecordQuery.h"
#include "Scenario.h"
#include "Signals.h"
#include "Wire.h"

namespace vchassis {

// Card addresses the card gives a meaning to.
inline constexpr uint32_t kCardHardInfo = 0;  // Q: device_hard_info_t
inline constexpr uint32_t kCardIdentity = 2;  // DF: 65 bytes; also the slot-id assignment
inline constexpr uint32_t kCardBoardId = 7;
inline constexpr uint32_t kCardClock = 0x1000;
inline constexpr uint32_t kCardLogSize = 0x1050;
inline constexpr uint32_t kCardLogOffset = 0x1054;
inline constexpr uint32_t kCardLogData = 0x1060;
inline constexpr uint32_t kQDirectLog = 0xEF100000;  // Q cards also see the window here
inline constexpr uint32_t kEraseStart = 0x19060008;  // AUX memory erase; done flag next
inline constexpr size_t kDfIdentitySize = 65;
inline constexpr size_t kQHardInfoSize = 24;

// The erase engine's first register (width and address come before the start), and the
// AUX card's own update pair.
inline constexpr uint32_t kEraseSetup = 0x19060000;
inline constexpr uint32_t kCardUpdateArm = 0x190000FE;
inline constexpr uint32_t kCardUpdateGo = 0x190000FF;

// An output card's background-scaler window: records in 64-byte cells from its base, and
// the byte that starts a batch and shows it done at base + kBkgDone. The base follows the
// card model.
inline constexpr uint32_t kBkgWindowLow = 0x19900000;
inline constexpr uint32_t kBkgWindowHigh = 0x1A0D0000;
inline constexpr uint32_t kBkgWindowSize = 0x10000;
inline constexpr uint32_t kBkgDone = 0xFFF0;
uint32_t BkgWindowBase(uint16_t model);

// An input card's frame capture: a kCaptureRequestSize-byte write at kCaptureStart + c (a
// Q card's also at kQCaptureStart + c) whose first byte is 1 freezes connector c's frame at
// its signal's size; reads at kCaptureData then stream it, zeros before a start and past
// its end.
inline constexpr uint32_t kCaptureStart = 0x7000100;
inline constexpr uint32_t kQCaptureStart = 0xEF070100;
inline constexpr uint32_t kCaptureData = 0x7000200;
inline constexpr size_t kCaptureRequestSize = 20;

// The frame a capture start froze: the picture of the connector's source (Picture.h).
struct FrozenFrame {
  int connector = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint64_t size() const { return uint64_t{width} * height * 4; }
};

// Acknowledgements the card sends besides 0.
inline constexpr uint8_t kAckWrongDialect = 1;
inline constexpr uint8_t kAckBadRequest = 2;

struct CardAnswer {
  uint8_t ack = 0;
  Bytes data;  // reply data as sent: for Q reads the 8-byte head and the record
  // A setting written, taken over at the next update.
  bool pending = false;
  // The frame was in the other family's dialect.
  bool otherFamily = false;
  // Why the card refused the address (ack 2).
  const char *refused = nullptr;
  // A read of the capture stream: "frame" (all from the frozen frame), "end" (the frame
  // ended inside it, zeros after) or "zeros" (no frame, or past its end).
  const char *capture = nullptr;
};

class Card {
 public:
  explicit Card(const CardConfig &config);

  const CardConfig &config() const { return config_; }
  void set_model(uint16_t model) { config_.model = model; }
  // A log of `size` bytes given by position from now on, read from its start.
  void set_log_size(uint32_t size) {
    config_.log.clear();
    config_.logSize = size;
    log_offset_ = 0;
  }
  // How the background scaler finishes the batches started from now on.
  void set_bkg(std::optional<int> polls, std::optional<bool> done) {
    if (polls) config_.bkgPolls = *polls;
    if (done) config_.bkgDone = *done;
  }

  // `any_dialect`: broadcasts and slot-id assignment reach every card in whatever dialect
  // they were sent, at any address; otherwise a frame of the other family is answered
  // with an ack (otherFamily set) and an address the family never receives is refused.
  // `reads_applied`: memory reads answer the applied settings instead of the last written.
  CardAnswer Handle(const CardRequest &req, bool any_dialect, bool reads_applied = false);

  // Raw register memory, zeros where never written. `fpga` selects Q record memory;
  // `applied` the settings taken over at the last update.
  Bytes ReadMemory(uint32_t addr, size_t len, std::optional<uint8_t> fpga,
                   bool applied = false) const;

  // What the card answers from now on at that memory, as written and as applied (tests
  // set replies with it; nothing is pending).
  void WriteMemory(uint32_t addr, const Bytes &data, std::optional<uint8_t> fpga);

  // An input card's signal on one connector and an output card's lock state, in memory
  // at once (what the card sees is no setting of the program's).
  void SetSignal(const InputSignal &signal);
  void SetLock(int connector, uint8_t state);
  bool IsInput() const { return IsInputModel(config_.model); }
  // An output card's capture channels as the program set them up.
  const CardCapture &capture() const { return capture_; }

  // The frame the last capture start froze, and how much of it has been read.
  const std::optional<FrozenFrame> &frame() const { return frame_; }
  uint64_t streamed() const { return streamed_; }
  // Byte `pos` of the frozen frame.
  uint8_t FrameByte(uint64_t pos) const;

  // Takes every pending setting over; false when none was pending.
  bool ApplyPending();
  size_t pending() const { return pending_.size(); }
  // The card's own update pair: 0xFF to kCardUpdateArm, then 1 to kCardUpdateGo. True
  // when this write completes it.
  bool UpdateWrite(uint32_t addr, const Bytes &data);

  // Slot ids: an unassigned card reports the scenario's slot, an assigned one its own;
  // a card with an identity slot reports that one always.
  void Assign() { assigned_ = true; }
  int ReportedSlot() const;

 private:
  using Memory = std::unordered_map<uint64_t, uint8_t>;
  struct PendingWrite {
    uint64_t space;
    uint32_t addr;
    Bytes data;
  };

  Bytes Read(uint64_t space, uint32_t addr, size_t len, bool applied) const;
  // Replaces the first `n` bytes of a register read whole.
  void StoreRegister(uint32_t addr, const uint8_t *p, size_t n);
  // A Q card's answer to the genlock status read of the connector the request names.
  Bytes QLockAnswer(const Bytes &request, size_t len) const;
  // Stores a register write; answers true when it waits for the next update.
  bool Write(uint64_t space, uint32_t addr, const uint8_t *p, size_t n);

  // The engines a 1 at their start register sets going, which show done at their flag.
  enum EngineKind { kErase = 0, kBkg = 1, kEngineKinds = 2 };
  struct EngineAt {
    uint32_t start;
    uint32_t flag;
    bool done;  // false: never done
    int polls;  // flag reads that still show it running
  };
  // Where the engine lies in `space`, if the card has it there.
  std::optional<EngineAt> EngineIn(EngineKind kind, uint64_t space) const;
  // Background cells and handshake byte: card memory, never held for the update.
  bool InBkgWindow(uint64_t space, uint32_t addr) const;
  // A read by the program that takes in an engine's flag counts as one poll of it.
  void PollEngines(uint64_t space, uint32_t addr, size_t len);
  uint32_t LogSize() const {
    return config_.logSize ? *config_.logSize : static_cast<uint32_t>(config_.log.size());
  }
  // The capture's start (true when `addr` is one of its registers) and its stream.
  bool HandleCaptureWrite(uint32_t addr, const Bytes &data);
  Bytes StreamFrame(size_t len, const char **what);
  bool HandleWindowRead(uint32_t addr, size_t len, Bytes *out);
  bool HandleWindowWrite(uint32_t addr, const Bytes &data);
  CardAnswer HandleDf(const CardRequest &req, bool reads_applied);
  CardAnswer HandleQ(const CardRequest &req, bool reads_applied);
  Bytes Identity(size_t len) const;
  Bytes HardInfo(size_t len) const;

  CardConfig config_;
  // Registers read whole at their own address (SignalRegisterSize): their addresses step
  // by one per connector, so they cannot share the byte memory.
  std::map<uint32_t, Bytes> registers_;
  Memory mem_;      // as last written
  Memory applied_;  // as taken over at the last update
  std::vector<PendingWrite> pending_;
  bool update_armed_ = false;
  bool assigned_ = false;
  uint32_t log_offset_ = 0;
  std::optional<FrozenFrame> frame_;
  uint64_t streamed_ = 0;
  struct EngineRun {
    std::optional<uint64_t> space;  // of the run going on
    int polls = 0;                  // flag reads since it started
  };
  std::array<EngineRun, kEngineKinds> runs_{};
  CardCapture capture_;
  std::array<uint8_t, 9> clock_{0xE8, 0x07, 1, 1, 0, 0, 0, 0, 0};  // 2024-01-01
};

}  // namespace vchassis
