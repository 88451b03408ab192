// Request dispatch of the virtual chassis: auxiliary frames to back-board registers,
// capture blocks and cards; serial frames to the MCU; then faults and the record.
#include "Chassis.h"

#include <algorithm>

namespace vchassis {

const char *FaultName(FaultMode m) {
  switch (m) {
    case FaultMode::kDrop:
      return "drop";
    case FaultMode::kDelay:
      return "delay";
    case FaultMode::kCorrupt:
      return "corrupt";
    case FaultMode::kCoalesce:
      return "coalesce";
    case FaultMode::kSplit:
      return "split";
    case FaultMode::kStray:
      return "stray";
    case FaultMode::kOversize:
      return "oversize";
    default:
      return "none";
  }
}

bool SerialOnly(FaultMode m) {
  return m == FaultMode::kCoalesce || m == FaultMode::kSplit || m == FaultMode::kStray ||
         m == FaultMode::kOversize;
}

namespace {

// A few bytes a write, so a long reply reaches the program across many reads.
constexpr size_t kPaceChunk = 8;
// Line noise before a reply: no AA 55 among them, and the last one runs into the reply's.
const Bytes kStrayBytes = {0x55, 0xAA, 0x00, 0xAA};
// Data bytes that make a reply frame of 500 bytes, one too many for a reply.
constexpr size_t kOversizeData = 486;

}  // namespace

ChassisModel::ChassisModel(const Scenario &s)
    : kind(s.chassis),
      auxVersion(s.auxVersion),
      genlock(s.genlock),
      mcu(s.mcu, s.power, s.fanCards) {
  for (const CardConfig &c : s.cards) cards.emplace(c.slot, Card(c));
}

Card *ChassisModel::Answering(int slot) {
  if (!powered) return nullptr;
  auto it = cards.find(slot);
  return it == cards.end() ? nullptr : &it->second;
}

PhyStatus ChassisModel::Phy() const {
  PhyStatus phy{};
  phy[3] = mcu.config().gigaLinkError ? 0x10 : 0x20;
  if (!powered) return phy;
  for (const auto &[slot, card] : cards) {
    if (slot == AuxSlot(kind)) {
      phy[3] |= 1;
    } else if (kind == ChassisKind::kC17) {
      int i = slot - 1;  // inputs 1-8, outputs 9-16
      phy[i / 8] |= static_cast<uint8_t>(1 << (i % 8));
    } else {
      int i = slot;  // inputs 0-7, outputs 8-13
      phy[i / 8] |= static_cast<uint8_t>(1 << (i % 8));
    }
  }
  return phy;
}

Bytes ChassisModel::BackboardRead(uint32_t addr, size_t len) const {
  uint8_t genlock_regs[6] = {genlock.stable, genlock.inputStable};
  SetLe32(genlock_regs + 2, genlock.count);
  Bytes out(len, 0);
  for (size_t i = 0; i < len; ++i) {
    uint32_t a = static_cast<uint32_t>(addr + i);
    if (a >= kAuxGenlock && a < kAuxGenlock + 6) {
      out[i] = genlock_regs[a - kAuxGenlock];
    } else if (a >= kAuxVersion && a < kAuxVersion + auxVersion.size()) {
      out[i] = auxVersion[a - kAuxVersion];
    } else if (a == kAuxCaptureStatus) {
      out[i] = 0;  // a group of capture blocks is always ready
    } else if (auto it = backboard.find(a); it != backboard.end()) {
      out[i] = it->second;
    }
  }
  return out;
}

Chassis::Chassis(const Scenario &scenario) : model_(scenario) {}

bool Chassis::OpenRecordFile(const std::string &path, std::string *error) {
  std::lock_guard<std::mutex> lock(mu_);
  return recorder_.Open(path, error);
}

std::vector<std::string> Chassis::Records() const {
  std::lock_guard<std::mutex> lock(mu_);
  return recorder_.lines();
}

void Chassis::SetMac(const Mac &mac) {
  std::lock_guard<std::mutex> lock(mu_);
  mac_ = mac;
}

std::vector<Outgoing> Chassis::TakeUnsolicited() {
  std::lock_guard<std::mutex> lock(mu_);
  return std::exchange(unsolicited_, {});
}

void Chassis::SetUnsolicitedNotify(std::function<void()> notify) {
  std::lock_guard<std::mutex> lock(mu_);
  notify_ = std::move(notify);
}

void Chassis::Bad(Link link, const char *reason, const uint8_t *p, size_t n,
                  std::optional<uint32_t> addr) {
  Record rec(link == Link::kEth ? "eth" : "serial", "bad");
  rec.addr = addr;
  rec.reason = reason;
  rec.data = ToHex(p, n);
  Log(rec);
}

void Chassis::Log(const Record &rec) {
  ++model_.counts[rec.link];
  ++model_.counts[rec.kind];
  recorder_.Write(rec);
}

Outgoing Chassis::AuxFrame(const Mac &dst, uint32_t addr, uint8_t code, const Bytes &data) const {
  Outgoing o;
  Bytes &f = o.bytes;
  f.reserve(kEthHeaderSize + kAuxHeaderSize + data.size());
  f.insert(f.end(), dst.begin(), dst.end());
  f.insert(f.end(), mac_.begin(), mac_.end());
  f.push_back(kEtherTypeReply >> 8);
  f.push_back(kEtherTypeReply & 0xFF);
  f.push_back(kAuxCommand);
  PutLe32(f, addr);
  f.push_back(code);
  PutLe16(f, static_cast<uint16_t>(data.size()));
  f.insert(f.end(), data.begin(), data.end());
  return o;
}

std::vector<Outgoing> Chassis::Finish(Link link, Record &rec, std::vector<Outgoing> replies) {
  Fault &fault = model_.faults[static_cast<int>(link)];
  if (!replies.empty() && model_.silent) {
    rec.fault = "silent";
    replies.clear();
  } else if (!replies.empty() && fault.count > 0 && fault.mode != FaultMode::kNone) {
    rec.fault = FaultName(fault.mode);
    if (fault.mode == FaultMode::kDrop) {
      replies.clear();
    } else {
      for (Outgoing &o : replies) {
        if (fault.mode == FaultMode::kDelay) o.delay_us = fault.ms * 1000;
        // The last byte is the checksum's high byte in every frame that carries one.
        if (fault.mode == FaultMode::kCorrupt && !o.bytes.empty()) o.bytes.back() ^= 0xFF;
      }
    }
    if (--fault.count == 0) fault.mode = FaultMode::kNone;
  }
  Log(rec);
  return replies;
}

std::vector<Outgoing> Chassis::OnEthernetFrame(const uint8_t *frame, size_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  return HandleAux(frame, n);
}

std::vector<Outgoing> Chassis::HandleAux(const uint8_t *f, size_t n) {
  if (n < kEthHeaderSize) {
    Bad(Link::kEth, "short frame", f, n);
    return {};
  }
  // Whatever else shares the interface is not ours.
  if ((f[12] << 8 | f[13]) != kEtherTypeRequest) return {};
  Mac peer;
  std::copy_n(f + 6, 6, peer.begin());
  peer_ = peer;
  const uint8_t *aux = f + kEthHeaderSize;
  size_t aux_n = n - kEthHeaderSize;
  if (aux_n < kAuxHeaderSize) {
    Bad(Link::kEth, "short frame", f, n);
    return {};
  }
  if (aux[0] != kAuxCommand) {
    Bad(Link::kEth, "bad magic", aux, aux_n);
    return {};
  }
  uint32_t addr = GetLe32(aux + 1);
  uint8_t code = aux[5];
  uint16_t len = GetLe16(aux + 6);
  const uint8_t *data = aux + kAuxHeaderSize;

  if (code == kAuxWrite) {
    if (aux_n < kAuxHeaderSize + len) {
      Bad(Link::kEth, "short frame", aux, aux_n, addr);
      return {};
    }
    if (addr == kAuxCardFrames) return HandleCardFrame(peer, data, len);
    Record rec("eth", "backboard");
    rec.addr = addr;
    rec.code = code;
    rec.len = len;
    rec.data = ToHex(data, len);
    for (size_t i = 0; i < len; ++i) model_.backboard[static_cast<uint32_t>(addr + i)] = data[i];
    if (addr == kAuxPowerDown && len >= 1) model_.powered = data[0] == 0;
    if (addr == kAuxCaptureEnd) capture_block_ = 0;
    return Finish(Link::kEth, rec, {});
  }
  if (code != kAuxRead) {
    Bad(Link::kEth, "bad code", aux, aux_n, addr);
    return {};
  }
  // Capture blocks come as frames of their own; any other answer must fit one frame.
  if (len > kMaxAuxData && addr != kAuxCaptureData) {
    Bad(Link::kEth, "read too long", aux, aux_n, addr);
    return {};
  }
  Record rec("eth", "backboard");
  rec.addr = addr;
  rec.code = code;
  rec.len = len;
  std::vector<Outgoing> replies;
  if (addr == kAuxCaptureData) {
    // Each block carries its sequence number in its pattern, so order and loss show.
    for (size_t done = 0; done < len; done += kCaptureBlock) {
      Bytes block(kCaptureBlock);
      for (size_t i = 0; i < kCaptureBlock; ++i) {
        block[i] = static_cast<uint8_t>(capture_block_ + i);
      }
      ++capture_block_;
      replies.push_back(AuxFrame(peer, kAuxCaptureData, code, block));
    }
  } else {
    replies.push_back(AuxFrame(peer, addr, code, model_.BackboardRead(addr, len)));
  }
  return Finish(Link::kEth, rec, std::move(replies));
}

std::vector<Outgoing> Chassis::HandleCardFrame(const Mac &peer, const uint8_t *p, size_t n) {
  std::string reason;
  auto req = ParseCardFrame(p, n, &reason);
  if (!req) {
    Bad(Link::kEth, reason.c_str(), p, n, kAuxCardFrames);
    return {};
  }
  bool broadcast = req->slot == kSlotBroadcast;
  Record rec("eth", broadcast ? "broadcast" : "card");
  rec.slot = req->slot;
  rec.addr = req->addr;
  rec.code = req->code;
  rec.len = req->length;
  rec.model = req->model;
  rec.data = ToHex(req->data);
  std::vector<Outgoing> replies;
  if (broadcast) {
    // One result byte per slot: C17 byte i is slot i + 1, C15 byte i is slot i.
    bool c17 = model_.kind == ChassisKind::kC17;
    int slots = SlotCount(model_.kind);
    Bytes results(c17 ? slots - 1 : slots, 0);
    for (int s = 0; s < slots; ++s) {
      Card *card = model_.Answering(s);
      if (!card) continue;
      uint8_t ack = card->Handle(*req, true).ack;
      int i = c17 ? s - 1 : s;
      if (i >= 0) results[i] = ack;
    }
    replies.push_back(AuxFrame(peer, kAuxBroadcastReply, kAuxWrite, results));
  } else {
    bool assign = req->slot == kSlotAssign;
    int slot = assign ? AuxSlot(model_.kind) : req->slot;
    if (Card *card = model_.Answering(slot)) {
      CardAnswer a = card->Handle(*req, assign);
      Bytes reply = BuildCardReply(req->dialect, a.ack, card->config().model,
                                   static_cast<uint8_t>(slot), req->code, req->addr, a.data);
      replies.push_back(AuxFrame(peer, kAuxCardFrames, kAuxWrite, reply));
    }
  }
  return Finish(Link::kEth, rec, std::move(replies));
}

std::vector<Outgoing> Chassis::OnSerialBytes(const uint8_t *p, size_t n, const SerialLine &line,
                                             std::chrono::steady_clock::time_point at) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Outgoing> out;
  auto emit = [&out](std::vector<Outgoing> more) {
    for (Outgoing &o : more) out.push_back(std::move(o));
  };
  if (!line.problems.empty() && line_reports_.insert(line.problems).second) {
    const std::string reason = "terminal not raw 115200 8N1: " + line.problems;
    Bad(Link::kSerial, reason.c_str(), p, n);
  }
  for (SerialEvent &ev : framer_.Feed(p, n)) {
    if (!ev.request) {
      Bad(Link::kSerial, ev.reason.c_str(), ev.raw.data(), ev.raw.size());
      continue;
    }
    const McuRequest &req = *ev.request;
    Record rec("serial", "mcu");
    rec.addr = req.reg;
    rec.code = req.code;
    rec.len = req.length;
    rec.data = ToHex(req.data);
    std::vector<Outgoing> replies;
    if (req.code == 0) {
      McuAnswer a = model_.mcu.Read(req.reg, model_.Phy());
      // As many bytes as were asked: the block's first ones, zeros past its end.
      if (a.ack == 0) a.data.resize(req.length, 0);
      replies.push_back({BuildMcuReply(req, a.ack, a.data), 0});
    } else if (req.code == 1) {
      if (auto powered = model_.mcu.Write(req.reg, req.data)) model_.powered = *powered;
      replies.push_back({BuildMcuReply(req, McuWritable(req.reg) ? 0 : kMcuAckUnknown, {}), 0});
    }
    // An echoing terminal hands every reply back to us; answering nothing keeps the
    // chassis from feeding itself.
    if (line.echo) replies.clear();
    const Fault &fault = model_.faults[static_cast<int>(Link::kSerial)];
    const FaultMode shaping =
        !replies.empty() && !model_.silent && fault.count > 0 ? fault.mode : FaultMode::kNone;
    const uint32_t fault_ms = fault.ms;
    std::vector<Outgoing> done = Finish(Link::kSerial, rec, std::move(replies));
    // Held replies go out before anything that is not held with them.
    if (shaping != FaultMode::kCoalesce && !coalesced_.empty())
      emit(Pace(std::exchange(coalesced_, {}), line, at, 0, 0, {}, true));
    for (Outgoing &o : done) emit(SerialReply(shaping, req, std::move(o), fault_ms, line, at));
    if (shaping == FaultMode::kCoalesce && fault.count == 0)
      emit(Pace(std::exchange(coalesced_, {}), line, at, 0, 0, {}, true));
  }
  return out;
}

std::vector<Outgoing> Chassis::SerialReply(FaultMode mode, const McuRequest &req, Outgoing reply,
                                           uint32_t fault_ms, const SerialLine &line,
                                           LineSchedule::Clock::time_point at) {
  Bytes bytes;
  switch (mode) {
    case FaultMode::kCoalesce:
      coalesced_.insert(coalesced_.end(), reply.bytes.begin(), reply.bytes.end());
      return {};
    case FaultMode::kSplit: {
      size_t half = reply.bytes.size() / 2;
      return Pace(std::move(reply.bytes), line, at, reply.delay_us, half,
                  std::chrono::milliseconds(fault_ms));
    }
    case FaultMode::kStray:
      bytes = kStrayBytes;
      break;
    case FaultMode::kOversize:
      bytes = BuildMcuReply(req, 0, Bytes(kOversizeData, 0));
      break;
    default:
      break;
  }
  bytes.insert(bytes.end(), reply.bytes.begin(), reply.bytes.end());
  return Pace(std::move(bytes), line, at, reply.delay_us);
}

std::vector<Outgoing> Chassis::Pace(Bytes bytes, const SerialLine &line,
                                    LineSchedule::Clock::time_point at, uint32_t delay_us,
                                    size_t pause_at, std::chrono::microseconds pause,
                                    bool one_write) {
  using std::chrono::nanoseconds;
  const nanoseconds per_byte(10'000'000'000LL / line.baud);  // 10 bits: start, 8 data, stop
  const nanoseconds length = per_byte * static_cast<int64_t>(bytes.size()) + pause;
  const auto start =
      line_schedule_.Reserve(at, at + std::chrono::microseconds(delay_us), length, delay_us == 0);
  auto delay_of = [at](LineSchedule::Clock::time_point due) {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(due - at).count());
  };
  std::vector<Outgoing> out;
  if (one_write) {
    if (!bytes.empty()) out.push_back({std::move(bytes), delay_of(start + length)});
    return out;
  }
  for (size_t from = 0; from < bytes.size();) {
    size_t to = std::min(from + kPaceChunk, bytes.size());
    if (from < pause_at && to > pause_at) to = pause_at;  // no chunk spans the pause
    const auto due =
        start + per_byte * static_cast<int64_t>(to) + (from >= pause_at ? pause : nanoseconds{});
    out.push_back({Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                         bytes.begin() + static_cast<std::ptrdiff_t>(to)),
                   delay_of(due)});
    from = to;
  }
  return out;
}

void Chassis::InjectSerial(Bytes bytes) {
  std::function<void()> notify;
  {
    std::lock_guard<std::mutex> lock(mu_);
    injected_.push_back(std::move(bytes));
    notify = serial_notify_;
  }
  if (notify) notify();
}

std::vector<Outgoing> Chassis::TakeSerialInjected(std::chrono::steady_clock::time_point at) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Outgoing> out;
  for (Bytes &bytes : std::exchange(injected_, {})) {
    // A test's bytes arrive as fast as it writes them: they hold the line only a
    // microsecond, and go at its end, so whole microseconds of delay still put them after
    // the last chunk before them.
    const std::chrono::microseconds span(1);
    const auto start = line_schedule_.Reserve(at, at, span, true);
    const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(start + span - at);
    out.push_back({std::move(bytes), static_cast<uint32_t>(delay.count())});
  }
  return out;
}

void Chassis::SetSerialNotify(std::function<void()> notify) {
  std::lock_guard<std::mutex> lock(mu_);
  serial_notify_ = std::move(notify);
}

std::string Chassis::RaiseCardError(const std::vector<int> &slots) {
  std::function<void()> notify;
  {
    std::lock_guard<std::mutex> lock(mu_);
    bool c17 = model_.kind == ChassisKind::kC17;
    uint16_t bitmap = 0;
    for (int s : slots) {
      // C17: bit n is slot n + 1 (no bit for the AUX slot 0); C15: bit n is slot n, 0-13.
      int bit = c17 ? s - 1 : s;
      if (bit < 0 || bit > (c17 ? 15 : 13)) return "slot " + std::to_string(s) + " has no bit";
      bitmap = static_cast<uint16_t>(bitmap | (1u << bit));
    }
    Bytes data;
    PutLe16(data, bitmap);
    Mac dst = peer_.value_or(Mac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    unsolicited_.push_back(AuxFrame(dst, kAuxCardErrorReport, kAuxWrite, data));
    notify = notify_;
  }
  if (notify) notify();
  return {};
}

}  // namespace vchassis
