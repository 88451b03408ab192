// Request dispatch of the virtual chassis: auxiliary frames to back-board registers,
// capture blocks and cards; serial frames to the MCU; then faults and the record.
#include "Chassis.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vchassis {

namespace {

// The device pads what it sends to the Ethernet minimum; lengths come from the headers.
void PadFrame(Bytes &f) {
  if (f.size() < kMinEthFrame) f.resize(kMinEthFrame, 0);
}

// The slot-id assignment: one byte, the AUX card's slot, written to address 2 as any model.
bool IsAssignment(const CardRequest &req, int aux_slot) {
  return !req.IsRead() && req.addr == kCardIdentity && req.model == 0xFFFF &&
         req.data.size() == 1 && req.data[0] == aux_slot;
}

// A card reply's fields, for the faults that change them.
struct ReplyFields {
  Family dialect;
  uint8_t ack;
  uint16_t model;
  uint8_t slot;
  uint8_t code;
  uint32_t addr;
  Bytes data;
  std::optional<uint16_t> length;  // a length field that is not the data's (DF write replies)
};

void Alter(ReplyFields &r, FaultMode m) {
  if (m == FaultMode::kLength) {
    // A DF write reply carries no data whatever its length field says: only the field.
    if (r.length)
      ++*r.length;
    else
      r.data.push_back(0);
  }
  if (m == FaultMode::kSlot) r.slot = static_cast<uint8_t>(r.slot + 1);
  if (m == FaultMode::kAddr) r.addr += 1;
  if (m == FaultMode::kCode) r.code ^= 1;  // the other of read and write, same dialect
}

Bytes Build(const ReplyFields &r) {
  return BuildCardReply(r.dialect, r.ack, r.model, r.slot, r.code, r.addr, r.data, r.length);
}

}  // namespace

const char *FaultName(FaultMode m) {
  switch (m) {
    case FaultMode::kDrop:
      return "drop";
    case FaultMode::kDelay:
      return "delay";
    case FaultMode::kCorrupt:
      return "corrupt";
    case FaultMode::kDuplicate:
      return "duplicate";
    case FaultMode::kRefuse:
      return "refuse";
    case FaultMode::kLength:
      return "length";
    case FaultMode::kSlot:
      return "slot";
    case FaultMode::kAddr:
      return "addr";
    case FaultMode::kCode:
      return "code";
    case FaultMode::kStray:
      return "stray";
    case FaultMode::kMute:
      return "mute";
    case FaultMode::kCoalesce:
      return "coalesce";
    case FaultMode::kSplit:
      return "split";
    case FaultMode::kOversize:
      return "oversize";
    default:
      return "none";
  }
}

bool IsCardFault(FaultMode m) {
  switch (m) {
    case FaultMode::kRefuse:
    case FaultMode::kLength:
    case FaultMode::kSlot:
    case FaultMode::kAddr:
    case FaultMode::kCode:
    case FaultMode::kStray:
    case FaultMode::kMute:
      return true;
    default:
      return false;
  }
}

bool SerialOnly(FaultMode m) {
  return m == FaultMode::kCoalesce || m == FaultMode::kSplit || m == FaultMode::kOversize;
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
      mcu(s.mcu, s.power, s.fanCards),
      readsApplied(s.readsApplied),
      cardReplyAddress(s.cardReplyAddress),
      captureNotReady(s.captureNotReady),
      otherFamily(s.otherFamily),
      latencyUs(s.latencyUs),
      powerUpMs(s.powerUpMs),
      chips(s.crosspointChipCode, s.clockUnlockedReads) {
  for (const CardConfig &c : s.cards) cards.emplace(c.slot, Card(c));
  hadPower.fill(true);
}

bool ChassisModel::Powered(int slot) const {
  return powered && slot >= 0 && slot < kMaxSlots && mcu.SlotPowered(slot);
}

void ChassisModel::NotePower() {
  for (int s = 0; s < kMaxSlots; ++s) {
    const bool on = Powered(s);
    if (on && !hadPower[s]) awake[s] = now + std::chrono::milliseconds(powerUpMs);
    hadPower[s] = on;
  }
}

Card *ChassisModel::Answering(int slot) {
  if (!Powered(slot) || now < awake[slot]) return nullptr;
  auto it = cards.find(slot);
  return it == cards.end() ? nullptr : &it->second;
}

PhyStatus ChassisModel::Phy() const {
  PhyStatus phy{};
  phy[3] = mcu.config().gigaLinkError ? 0x10 : 0x20;
  for (const auto &[slot, card] : cards) {
    if (!Powered(slot)) continue;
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

std::vector<std::string> Chassis::Records(size_t from) const {
  std::lock_guard<std::mutex> lock(mu_);
  const std::vector<std::string> &lines = recorder_.lines();
  if (from <= 1) return lines;
  if (from > lines.size()) return {};
  return {lines.begin() + static_cast<std::ptrdiff_t>(from - 1), lines.end()};
}

void Chassis::SetMac(const Mac &mac) {
  std::lock_guard<std::mutex> lock(mu_);
  mac_ = mac;
}

void Chassis::SetClock(std::function<Clock::time_point()> clock) {
  std::lock_guard<std::mutex> lock(mu_);
  clock_ = std::move(clock);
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

std::vector<Fault> Chassis::TakeFaults(Link link, Record &rec, bool card) {
  std::vector<Fault> taken;
  for (Fault &f : model_.faults) {
    // A stray on the serial link is stray bytes, shaped with the line's other faults.
    const bool card_fault = f.link == Link::kEth && IsCardFault(f.mode);
    if (f.link != link || f.count <= 0 || card_fault != card) continue;
    if ((f.slot && rec.slot != f.slot) || (f.addr && rec.addr != f.addr)) continue;
    taken.push_back(f);
    --f.count;
    if (!rec.fault.empty()) rec.fault += ",";
    rec.fault += FaultName(f.mode);
  }
  std::erase_if(model_.faults, [](const Fault &f) { return f.count <= 0; });
  return taken;
}

std::vector<Outgoing> Chassis::Finish(Link link, Record &rec, std::vector<Outgoing> replies,
                                      std::vector<Fault> *taken) {
  if (!replies.empty() && model_.silent) {
    rec.fault = "silent";
    replies.clear();
  } else if (!replies.empty()) {
    const std::vector<Fault> faults = TakeFaults(link, rec, false);
    if (taken) *taken = faults;
    for (const Fault &f : faults) {
      if (f.mode == FaultMode::kDrop) replies.clear();
      if (f.mode == FaultMode::kDuplicate) {
        const std::vector<Outgoing> once = replies;
        replies.insert(replies.end(), once.begin(), once.end());
      }
      for (Outgoing &o : replies) {
        if (f.mode == FaultMode::kDelay) {
          // Stacked delays saturate rather than wrap round to an early reply.
          const uint64_t us = uint64_t{o.delay_us} + uint64_t{f.ms} * 1000;
          o.delay_us = static_cast<uint32_t>(std::min<uint64_t>(us, UINT32_MAX));
        }
        // The last byte is the checksum's high byte in every frame that carries one.
        if (f.mode == FaultMode::kCorrupt && !o.bytes.empty()) o.bytes.back() ^= 0xFF;
      }
    }
  }
  if (link == Link::kEth) {
    for (Outgoing &o : replies) o.delay_us += model_.latencyUs;
  }
  if (link == Link::kEth) {
    for (Outgoing &o : replies) PadFrame(o.bytes);
  }
  Log(rec);
  return replies;
}

std::vector<Outgoing> Chassis::OnPlatRequest(const uint8_t *p, size_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  model_.now = clock_();
  ChipRequest req = model_.chips.Parse(p, n);
  Bytes answer(sizeof(int32_t) + n);
  std::memcpy(answer.data() + sizeof(int32_t), p, n);
  int32_t result = 0;
  Record rec("plat", req.bad ? "bad" : (req.spi ? "crosspoint" : "clock"));
  if (req.bad) {
    rec.reason = req.reason;
    rec.data = ToHex(p, n);
    result = -EINVAL;
  } else {
    rec.dev = req.index;
    rec.cmd = req.write ? "write" : "read";
    if (req.spi) rec.page = req.page;
    rec.reg = req.reg;
  }
  std::vector<Fault> faults;
  if (!req.bad) {
    // Faults match on the device (as "slot") and the register (as "addr").
    rec.slot = req.index;
    rec.addr = req.match;
    faults = TakeFaults(Link::kPlat, rec, false);
    rec.slot.reset();
    rec.addr.reset();
  }
  uint64_t delay_us = 0;
  bool dropped = false;
  for (const Fault &f : faults) {
    if (f.mode == FaultMode::kDrop) dropped = true;
    if (f.mode == FaultMode::kDelay) delay_us += uint64_t{f.ms} * 1000;
  }
  if (dropped) {
    result = -EIO;
  } else if (!req.bad) {
    model_.chips.Apply(req, answer.data() + sizeof(int32_t));
  }
  if (!req.bad) rec.value = req.value;
  rec.result = result;
  std::memcpy(answer.data(), &result, sizeof(result));
  Log(rec);
  // Stacked delays saturate rather than wrap round to an early answer.
  return {
      Outgoing{std::move(answer), static_cast<uint32_t>(std::min<uint64_t>(delay_us, UINT32_MAX))}};
}

std::vector<Outgoing> Chassis::OnEthernetFrame(const uint8_t *frame, size_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  model_.now = clock_();
  return HandleAux(frame, n);
}

std::vector<Outgoing> Chassis::HandleAux(const uint8_t *f, size_t n) {
  if (n < kEthHeaderSize) {
    Bad(Link::kEth, "short frame", f, n);
    return {};
  }
  // Whatever else shares the interface is not ours.
  if ((f[12] << 8 | f[13]) != kEtherTypeRequest) return {};
  // Requests go to the broadcast address; another one is answered all the same, so the
  // rest of a test runs, but recorded.
  if (!std::all_of(f, f + 6, [](uint8_t b) { return b == 0xFF; })) {
    Bad(Link::kEth, "destination MAC", f, n);
  }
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
    if (addr == kAuxPowerDown && len >= 1) {
      model_.powered = data[0] == 0;
      model_.NotePower();
    }
    CaptureWrite(addr, len);
    std::vector<Outgoing> out = Finish(Link::kEth, rec, {});
    BackboardWrite(addr, data, len);
    // Write replies answer nothing the program waits for (its next read drops them), so
    // reply faults stay for the replies it does wait for. The data echoes what was written.
    if (!model_.silent) {
      out.push_back(AuxFrame(peer, addr, kAuxWrite, Bytes(data, data + len)));
      out.back().delay_us = model_.latencyUs;
      PadFrame(out.back().bytes);
    }
    return out;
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
    // Whole blocks of the band, each in a frame of its own.
    const size_t blocks = (len + kCaptureBlock - 1) / kCaptureBlock;
    const Bytes stream = CaptureRead(blocks * kCaptureBlock);
    for (size_t b = 0; b < blocks; ++b) {
      const auto from = stream.begin() + static_cast<std::ptrdiff_t>(b * kCaptureBlock);
      replies.push_back(AuxFrame(peer, kAuxCaptureData, code, Bytes(from, from + kCaptureBlock)));
    }
  } else {
    Bytes value = model_.BackboardRead(addr, len);
    if (model_.captureNotReady > 0 && kAuxCaptureStatus >= addr && kAuxCaptureStatus - addr < len) {
      value[kAuxCaptureStatus - addr] = 1;
      --model_.captureNotReady;
    }
    replies.push_back(AuxFrame(peer, addr, code, value));
  }
  return Finish(Link::kEth, rec, std::move(replies));
}

void Chassis::CaptureWrite(uint32_t addr, size_t len) {
  if (addr <= kAuxCaptureEnd && kAuxCaptureEnd - addr < len) dma_.End();
  const uint32_t begin = kAuxDmaNum + 3;
  if (addr > begin || begin - addr >= len || model_.backboard[begin] != 1) return;
  dma_.Begin(model_.backboard, [this](const DmaPort &p) {
    const Card *card = model_.Answering(p.slot);
    if (card == nullptr || p.channel >= kCaptureChannels ||
        p.ddr != kCaptureMemory + p.channel * kCaptureMemoryStep)
      return false;
    return card->capture().SetUp(CaptureOnSecondFpga(card->config().model) ? 1 : 0, p.channel);
  });
}

Bytes Chassis::CaptureRead(size_t len) {
  CaptureDma::Chunk chunk = dma_.Next(len);
  for (int port : chunk.unset) {
    const std::string reason = "capture port " + std::to_string(port) + " names a channel not set up";
    Bad(Link::kEth, reason.c_str(), nullptr, 0, kAuxCaptureData);
  }
  if (chunk.noBand) Bad(Link::kEth, "capture read with no band begun", nullptr, 0, kAuxCaptureData);
  return std::move(chunk.bytes);
}

void Chassis::BackboardWrite(uint32_t addr, const uint8_t *data, size_t len) {
  if (addr == kAuxUpdateArm) {
    model_.updateArmed = len == 1 && data[0] == 0xFF;
  } else if (addr == kAuxUpdateGo) {
    bool go = model_.updateArmed && len == 1 && data[0] == 0xFF;
    model_.updateArmed = false;
    if (go) Update(false);
  } else if (addr == kAuxSlotAssign) {
    if (len != 1 || data[0] != kSlotAssign) {
      Bad(Link::kEth, "slot-id assignment value", data, len, addr);
      return;
    }
    for (auto &[slot, card] : model_.cards) card.Assign();
  }
}

// The back board's pair latches every card but the AUX card, which takes its settings
// over at its own pair (FpgaGlobalUpdate sends that first, while the AUX card is online):
// so a program that skips either leaves the settings it concerns pending.
void Chassis::Update(bool aux_card) {
  Record rec("eth", "update");
  rec.slots.emplace();
  const int aux = AuxSlot(model_.kind);
  for (auto &[slot, card] : model_.cards) {
    if ((slot == aux) != aux_card) continue;
    if (card.ApplyPending()) rec.slots->push_back(slot);
  }
  Log(rec);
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
      CardAnswer a = card->Handle(*req, true, model_.readsApplied);
      rec.pending = rec.pending || a.pending;
      int i = c17 ? s - 1 : s;
      if (i >= 0) results[i] = a.ack;
    }
    replies.push_back(AuxFrame(peer, kAuxBroadcastReply, kAuxWrite, results));
    return Finish(Link::kEth, rec, std::move(replies));
  }
  bool assign = req->slot == kSlotAssign;
  int aux = AuxSlot(model_.kind);
  int slot = assign ? aux : req->slot;
  Card *card = model_.Answering(slot);
  if (!card) return Finish(Link::kEth, rec, {});
  std::vector<Fault> faults;
  if (!model_.silent) faults = TakeFaults(Link::kEth, rec, true);
  auto first = [&faults](FaultMode m) -> const Fault * {
    auto it =
        std::find_if(faults.begin(), faults.end(), [m](const Fault &f) { return f.mode == m; });
    return it == faults.end() ? nullptr : &*it;
  };
  CardAnswer a;
  if (const Fault *refuse = first(FaultMode::kRefuse)) {
    a.ack = refuse->ack;  // a card that refuses a request does not carry it out
  } else if (assign && !IsAssignment(*req, aux)) {
    a.ack = kAckBadRequest;
    a.refused = "slot-id assignment form";
  } else {
    a = card->Handle(*req, assign, model_.readsApplied);
  }
  if (a.refused) {
    rec.kind = "bad";
    rec.reason = a.refused;
  }
  rec.pending = a.pending;
  rec.capture = a.capture;
  bool accepted_write = !req->IsRead() && a.ack == 0;
  if (assign && accepted_write) card->Assign();
  bool own_update = slot == aux && accepted_write && card->UpdateWrite(req->addr, req->data);
  if (!a.otherFamily || model_.otherFamily == OtherFamily::kAck) {
    ReplyFields r{req->dialect, a.ack,     card->config().model, static_cast<uint8_t>(slot),
                  req->code,    req->addr, std::move(a.data),    std::nullopt};
    // A DF write reply states the length written and carries no data.
    if (req->dialect == Family::kDF && req->code == kDfWrite) r.length = req->length;
    for (const Fault &f : faults) Alter(r, f.mode);
    for (const Fault &f : faults) {
      if (f.mode != FaultMode::kStray) continue;
      ReplyFields stray = r;
      stray.ack = 0;
      Alter(stray, f.as);
      for (uint8_t &b : stray.data) b = static_cast<uint8_t>(~b);
      replies.push_back(AuxFrame(peer, model_.cardReplyAddress, kAuxWrite, Build(stray)));
    }
    if (!first(FaultMode::kMute)) {
      replies.push_back(AuxFrame(peer, model_.cardReplyAddress, kAuxWrite, Build(r)));
    }
  }
  replies = Finish(Link::kEth, rec, std::move(replies));
  if (own_update) Update(true);
  return replies;
}

std::vector<Outgoing> Chassis::OnSerialBytes(const uint8_t *p, size_t n, const SerialLine &line,
                                             std::chrono::steady_clock::time_point at) {
  std::lock_guard<std::mutex> lock(mu_);
  model_.now = clock_();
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
      if (model_.mcu.Write(req.reg, req.data)) model_.NotePower();
      replies.push_back({BuildMcuReply(req, McuWritable(req.reg) ? 0 : kMcuAckUnknown, {}), 0});
    }
    // An echoing terminal hands every reply back to us; answering nothing keeps the
    // chassis from feeding itself.
    if (line.echo) replies.clear();
    std::vector<Fault> taken;
    std::vector<Outgoing> done = Finish(Link::kSerial, rec, std::move(replies), &taken);
    // The line-shaping fault this reply used up, if any.
    FaultMode shaping = FaultMode::kNone;
    uint32_t fault_ms = 0;
    bool last_held = false;  // the coalesce fault is used up with this reply
    for (const Fault &f : taken) {
      if (!SerialOnly(f.mode) && f.mode != FaultMode::kStray) continue;
      shaping = f.mode;
      fault_ms = f.ms;
      last_held = f.count == 1;
    }
    // Held replies go out before anything that is not held with them.
    if (shaping != FaultMode::kCoalesce && !coalesced_.empty())
      emit(Pace(std::exchange(coalesced_, {}), line, at, 0, 0, {}, true));
    for (Outgoing &o : done) emit(SerialReply(shaping, req, std::move(o), fault_ms, line, at));
    if (shaping == FaultMode::kCoalesce && last_held)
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
    PadFrame(unsolicited_.back().bytes);
    notify = notify_;
  }
  if (notify) notify();
  return {};
}

}  // namespace vchassis
