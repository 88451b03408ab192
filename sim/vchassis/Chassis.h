// The virtual chassis behind both links: the auxiliary FPGA with its back-board registers
// and the cards it forwards to, the MCU on the serial link, reply faults and the record.
// Transport-agnostic and thread-safe: whole Ethernet frames and serial bytes in, bytes out.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CaptureDma.h"
#include "Card.h"
#include "Chips.h"
#include "Mcu.h"
#include "McuFrame.h"
#include "Recorder.h"
#include "Scenario.h"
#include "SerialLine.h"
#include "Wire.h"

namespace vchassis {

using Mac = std::array<uint8_t, 6>;
using Clock = std::chrono::steady_clock;

// Bytes to send on a link, `delay_us` microseconds after they were produced.
struct Outgoing {
  Bytes bytes;
  uint32_t delay_us = 0;
};

enum class Link { kEth = 0, kSerial = 1, kPlat = 2 };
// On the card link `kDuplicate` sends every reply twice; the modes after it change what a
// card answers (card requests only): `kRefuse` answers `ack` and no data; `kLength`,
// `kSlot`, `kAddr` and `kCode` put another value in that reply field; `kStray` sends
// another request's reply before the real one (on the serial link: stray bytes before
// it); `kMute` sends nothing.
enum class FaultMode {
  kNone,
  kDrop,
  kDelay,
  kCorrupt,
  kDuplicate,
  kRefuse,
  kLength,
  kSlot,
  kAddr,
  kCode,
  kStray,
  kMute,
  // The serial link's own: replies held and written together, a reply in two halves with
  // a pause, a frame too long to be a reply before one.
  kCoalesce,
  kSplit,
  kOversize,
};

const char *FaultName(FaultMode m);
// The modes that change what a card answers, rather than how a reply travels.
bool IsCardFault(FaultMode m);
// The modes that shape the serial line only.
bool SerialOnly(FaultMode m);

// Applied to the next `count` requests with a reply that match it: its link, and its slot
// and address where given (a card's address, or a register).
struct Fault {
  FaultMode mode = FaultMode::kNone;
  int count = 0;
  uint32_t ms = 0;
  Link link = Link::kEth;
  std::optional<int> slot;
  std::optional<uint32_t> addr;
  uint8_t ack = 0;                  // kRefuse
  FaultMode as = FaultMode::kSlot;  // kStray: the field in which the stray reply differs
};

// Everything the chassis plays, as the control commands see and change it.
struct ChassisModel {
  explicit ChassisModel(const Scenario &s);

  ChassisKind kind;
  std::array<uint8_t, 7> auxVersion;
  GenlockConfig genlock;
  std::map<int, Card> cards;
  Mcu mcu;
  bool powered = true;  // back-board register 512: 0x5A holds every card down
  bool silent = false;
  std::vector<Fault> faults;  // in the order set, each gone once used up
  std::map<uint32_t, uint8_t> backboard;
  std::map<std::string, uint64_t> counts;
  bool readsApplied;
  uint32_t cardReplyAddress;
  uint32_t captureNotReady;  // status reads still to answer not ready
  OtherFamily otherFamily;
  bool updateArmed = false;  // 0xFF went to the first update register
  uint32_t latencyUs;        // of every reply on the card link
  uint32_t powerUpMs;        // a card's silence after its power returns
  Clock::time_point now{};   // of the request in hand
  std::array<bool, kMaxSlots> hadPower;
  std::array<Clock::time_point, kMaxSlots> awake{};  // a slot's card answers from then on
  Chips chips;                                       // behind the platform's register-access call

  // A card that answers: present in the slot, powered, and done powering up.
  Card *Answering(int slot);
  // Power at the slot: neither register 512 nor the MCU holds it down.
  bool Powered(int slot) const;
  // After every power switch: a slot whose power has come back starts its power-up.
  void NotePower();
  PhyStatus Phy() const;
  // Back-board registers: memory with the genlock and version registers laid over it.
  Bytes BackboardRead(uint32_t addr, size_t len) const;
};

class Chassis {
 public:
  explicit Chassis(const Scenario &scenario);

  std::vector<Outgoing> OnEthernetFrame(const uint8_t *frame, size_t n);
  // Bytes that arrived at `at` on a line set up as `line`; the replies' delays count from
  // `at`, each reply paced at the line's rate in chunks of a few bytes.
  std::vector<Outgoing> OnSerialBytes(
      const uint8_t *p, size_t n, const SerialLine &line = {},
      std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now());

  // One request record of the platform's register-access call; the answer is the call's
  // result (int32, little-endian) then the record as the chips leave it.
  std::vector<Outgoing> OnPlatRequest(const uint8_t *p, size_t n);

  bool OpenRecordFile(const std::string &path, std::string *error);
  // The record's lines from line `from` on (counted from 1, as in the record file).
  std::vector<std::string> Records(size_t from = 1) const;
  // The chassis end's own MAC, the source of every frame it sends.
  void SetMac(const Mac &mac);

  // Frames raised by control calls rather than by a request (card-error reports), for the
  // Ethernet side; `notify` runs (outside the lock) whenever some are waiting.
  std::vector<Outgoing> TakeUnsolicited();
  void SetUnsolicitedNotify(std::function<void()> notify);

  // Bytes for the serial link as if the MCU had sent them, written in one go once the
  // line is free (never inside a reply); `notify` runs whenever some are waiting.
  void InjectSerial(Bytes bytes);
  std::vector<Outgoing> TakeSerialInjected(std::chrono::steady_clock::time_point at);
  void SetSerialNotify(std::function<void()> notify);

  // Card-error report for the slots given; refuses a slot the bitmap has no bit for.
  std::string RaiseCardError(const std::vector<int> &slots);

  // The time the chassis goes by (tests set their own).
  void SetClock(std::function<Clock::time_point()> clock);

  // Runs `f` on the model under the chassis lock.
  template <typename F>
  auto Edit(F &&f) {
    std::lock_guard<std::mutex> lock(mu_);
    return f(model_);
  }

 private:
  std::vector<Outgoing> HandleAux(const uint8_t *frame, size_t n);
  std::vector<Outgoing> HandleCardFrame(const Mac &peer, const uint8_t *p, size_t n);
  void BackboardWrite(uint32_t addr, const uint8_t *data, size_t len);
  // The capture engine's records and band end among a back-board write.
  void CaptureWrite(uint32_t addr, size_t len);
  // The next `len` bytes of the capture band, noting in the record what a correct
  // program never reads.
  Bytes CaptureRead(size_t len);
  // Takes the pending settings of the cards over (every card but the AUX card, or the
  // AUX card alone) and records the update.
  void Update(bool aux_card);
  // `taken`, when given, receives the faults used up on the replies.
  std::vector<Outgoing> Finish(Link link, Record &rec, std::vector<Outgoing> replies,
                               std::vector<Fault> *taken = nullptr);
  // Uses up the faults that apply to a request with a reply and names them in its record:
  // the card faults (`card`) or the others.
  std::vector<Fault> TakeFaults(Link link, Record &rec, bool card);
  Outgoing AuxFrame(const Mac &dst, uint32_t addr, uint8_t code, const Bytes &data) const;
  void Log(const Record &rec);  // writes the record line and counts it by link and kind
  void Bad(Link link, const char *reason, const uint8_t *p, size_t n,
           std::optional<uint32_t> addr = std::nullopt);
  // A reply shaped by the serial fault `mode` and laid on the line.
  std::vector<Outgoing> SerialReply(FaultMode mode, const McuRequest &req, Outgoing reply,
                                    uint32_t fault_ms, const SerialLine &line,
                                    LineSchedule::Clock::time_point at);
  // Bytes on the line from `at` + `delay_us` (and after the replies before them, unless
  // delayed), in chunks each due when its last byte has crossed; a pause of `pause` after
  // the first `pause_at` bytes; `one_write`: all in one write once the last is due.
  std::vector<Outgoing> Pace(Bytes bytes, const SerialLine &line,
                             LineSchedule::Clock::time_point at, uint32_t delay_us,
                             size_t pause_at = 0, std::chrono::microseconds pause = {},
                             bool one_write = false);

  mutable std::mutex mu_;
  ChassisModel model_;
  Recorder recorder_;
  SerialFramer framer_;
  LineSchedule line_schedule_;
  Bytes coalesced_;                     // replies held for one write
  std::set<std::string> line_reports_;  // terminal problems already recorded
  std::vector<Bytes> injected_;
  std::function<void()> serial_notify_;
  Mac mac_{0x02, 0x56, 0x43, 0x48, 0x00, 0x01};
  std::optional<Mac> peer_;  // the last requester, where unsolicited frames go
  CaptureDma dma_;
  std::vector<Outgoing> unsolicited_;
  std::function<void()> notify_;
  std::function<Clock::time_point()> clock_ = [] { return Clock::now(); };
};

}  // namespace vchassis
