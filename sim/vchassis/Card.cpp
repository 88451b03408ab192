// Card behaviour: memory per card address (DF) or per FPGA and register (Q records),
// settings held back until the update, the identity and hardware-information replies,
// the log window and the clock, the input signals and lock states with their Q answers,
// the memory erase and the background scaler's batch handshake, an input card's frame
// capture, and the addresses each family refuses.
#include "Card.h"

#include <algorithm>
#include <utility>

#include "Picture.h"

namespace vchassis {

namespace {

// Direct addresses and Q record registers live in one map, apart by their key space.
constexpr uint64_t kDirect = 0;
uint64_t RecordSpace(uint8_t fpga) { return (1ull << 40) | (static_cast<uint64_t>(fpga) << 32); }

// The largest reply data that still fits one Ethernet frame with its card frame around it.
constexpr size_t kMaxReplyData = kMaxAuxData - kReplyOverhead;

Bytes QReadReply(const Bytes &record) {
  Bytes out(kQReplyHead, 0);  // error u32 0, second error u16 0, record length
  SetLe16(out.data() + 6, static_cast<uint16_t>(record.size()));
  out.insert(out.end(), record.begin(), record.end());
  return out;
}

bool InErase(uint32_t addr, uint32_t base) { return addr >= base && addr <= base + 9; }

// Writes that act at once instead of waiting for the update: the slot-id assignment
// (address 2), the clock, the memory-erase engine (setup, start, done flag) and the
// card's own update pair. The log window never reaches memory. Every other register
// write, direct or record, broadcast or not, is a setting.
bool ActsAtOnce(uint64_t space, uint32_t addr) {
  if (space == kDirect) {
    return addr == kCardIdentity || addr == kCardClock || addr == kCardUpdateArm ||
           addr == kCardUpdateGo || InErase(addr, kEraseSetup);
  }
  return space == RecordSpace(0) && InErase(addr, kEraseSetup & 0xFFFFFF);
}

// Plain addresses that Q cards take unchanged: those the direct function codes use on
// them (CSC, the input cards' HDCP range, SDI interlace, the genlock TLVs, the file
// attribute TLV), the input mosaic's channel records (input cards are written without
// conversion) and the AUX card's update pair, which goes out unconverted.
bool QTakesPlain(uint32_t a) {
  return a == 0x1000B00 || (a & 0xFFFFFF00) == 0x1000400 || a == 0x1000700 || a == 0x1010000 ||
         a == 0x1010100 || a == 0x2000100 || (a & 0xFFFFFFF8) == 0x2000000 || a == kCardUpdateArm ||
         a == kCardUpdateGo;
}

// What an input card is sent goes out unconverted, so a Q input card also takes the plain
// addresses of the codes that have no Q form of their own: the cutout and its pixel probe,
// the colour depth and the colour range, on any channel, and the frame capture's start.
bool QInputTakesPlain(uint32_t a) {
  if (a - kCaptureStart < 4) return true;
  switch (a & 0xFFFFFF00) {
    case 0x2000800:
    case 0x2000900:
    case 0x2000A00:
    case 0x2001700:
      return true;
    default:
      return false;
  }
}

// A Q card receives only what the Q write and read conversions leave: direct 0xEF forms
// and records in place of the plain addresses they convert.
bool QRefuses(const CardRequest &req, bool input_card) {
  const uint32_t a = req.addr;
  if (QTakesPlain(a)) return false;
  if (input_card && req.code == kQWrite && QInputTakesPlain(a)) return false;
  const uint32_t top = a >> 24;
  if (req.code == kQWrite) {
    switch (top) {
      case 0x01:
      case 0x02:
      case 0x04:
      case 0x05:
      case 0x06:
      case 0x07:
      case 0x08:
      case 0x19:
      case 0x1A:
        return true;
      default:
        return a == 0x3000 || a == 0xF600000B || a == kCardLogOffset;
    }
  }
  return top == 0x02 || top == 0x19 || top == 0x1A || a == kCardLogSize || a == kCardLogData;
}

// A DF card never receives Q records or Q direct addresses, except the two function
// codes whose DF base is itself an 0xEF address (Q_NOVS_RESET_IC, Q_LAYER_CSC).
bool DfRefuses(const CardRequest &req) {
  const uint32_t a = req.addr;
  if (a == kQRecordWrite || a == kQRecordRead) return true;
  if ((a & 0xFFE00000) != 0xEF000000) return false;
  return (a & 0xFFFFFF00) != 0xEF002600 && (a & 0xFFFFFF00) != 0xEF000900;
}

}  // namespace

Card::Card(const CardConfig &config) : config_(config) {
  for (const InputSignal &signal : config_.signals) SetSignal(signal);
  for (size_t c = 0; c < config_.locks.size(); ++c) SetLock(static_cast<int>(c), config_.locks[c]);
}

Bytes Card::Read(uint64_t space, uint32_t addr, size_t len, bool applied) const {
  if (space == kDirect && SignalRegisterSize(addr)) {
    auto it = registers_.find(addr);
    Bytes out = it == registers_.end() ? Bytes{} : it->second;
    out.resize(len, 0);
    return out;
  }
  const Memory &mem = applied ? applied_ : mem_;
  Bytes out(len, 0);
  for (size_t i = 0; i < len; ++i) {
    auto it = mem.find(space | static_cast<uint32_t>(addr + i));
    if (it != mem.end()) out[i] = it->second;
  }
  return out;
}

uint32_t BkgWindowBase(uint16_t model) {
  switch (model) {
    case 0x7747:
    case 0x774A:
    case 0x774B:
    case 0x774D:
    case 0x774E:
    case 0x774F:
      return kBkgWindowLow;
    default:
      return kBkgWindowHigh;
  }
}

// A 0x19 or 0x1A address in the spaces it is reached through: itself directly (DF), and
// as the register of a record of FPGA 0 or 1 (Q).
static std::optional<uint32_t> CardRegisterIn(uint64_t space, uint32_t addr) {
  if (space == kDirect) return addr;
  if (space == RecordSpace((addr >> 24) == 0x1A ? 1 : 0)) return addr & 0xFFFFFF;
  return std::nullopt;
}

std::optional<Card::EngineAt> Card::EngineIn(EngineKind kind, uint64_t space) const {
  if (kind == kErase) {
    // The done flag follows the start register.
    auto start = CardRegisterIn(space, kEraseStart);
    if (!start) return std::nullopt;
    return EngineAt{*start, *start + 1, config_.eraseDone, config_.erasePolls};
  }
  if (!IsOutputModel(config_.model)) return std::nullopt;
  // One byte both starts the batch and shows it done.
  auto base = CardRegisterIn(space, BkgWindowBase(config_.model));
  if (!base) return std::nullopt;
  return EngineAt{*base + kBkgDone, *base + kBkgDone, config_.bkgDone, config_.bkgPolls};
}

bool Card::InBkgWindow(uint64_t space, uint32_t addr) const {
  if (!IsOutputModel(config_.model)) return false;
  auto base = CardRegisterIn(space, BkgWindowBase(config_.model));
  return base && addr >= *base && addr - *base < kBkgWindowSize;
}

void Card::StoreRegister(uint32_t addr, const uint8_t *p, size_t n) {
  Bytes &r = registers_[addr];
  if (r.size() < n) r.resize(n, 0);
  std::copy_n(p, n, r.begin());
}

void Card::SetSignal(const InputSignal &signal) {
  const uint32_t res_at = kInputRes + static_cast<uint32_t>(signal.connector);
  const uint32_t source_at = kInputSourceInfo + static_cast<uint32_t>(signal.connector);
  Bytes res = Read(kDirect, res_at, kResSize, false);
  Bytes source = Read(kDirect, source_at, kSourceInfoSize, false);
  signal.Apply(res, source);
  StoreRegister(res_at, res.data(), res.size());
  StoreRegister(source_at, source.data(), source.size());
}

void Card::SetLock(int connector, uint8_t state) {
  WriteMemory(kOutputLock + static_cast<uint32_t>(connector), {state}, std::nullopt);
}

Bytes Card::QLockAnswer(const Bytes &request, size_t len) const {
  const uint8_t connector = request.empty() ? 0 : request[0];
  Bytes out(std::max<size_t>(len, 2), 0);
  out[0] = connector;
  out[1] = QLockCode(Read(kDirect, kOutputLock + connector, 1, false)[0]);
  return out;
}

bool Card::Write(uint64_t space, uint32_t addr, const uint8_t *p, size_t n) {
  // What the card sees arrive is its own, not a setting held for the update.
  if (space == kDirect && SignalRegisterSize(addr)) {
    StoreRegister(addr, p, n);
    return false;
  }
  capture_.Note(space == kDirect ? std::nullopt
                                 : std::optional<uint8_t>(static_cast<uint8_t>(space >> 32)),
                addr, p, n);
  const bool now = ActsAtOnce(space, addr) || InBkgWindow(space, addr);
  auto set = [&](uint64_t key, uint8_t v) {
    mem_[key] = v;
    if (now) applied_[key] = v;
  };
  for (size_t i = 0; i < n; ++i) set(space | static_cast<uint32_t>(addr + i), p[i]);
  if (!now) pending_.push_back({space, addr, Bytes(p, p + n)});
  // 1 at an engine's start register starts it, done (unless the scenario says otherwise)
  // at the first poll of its flag after the scenario's number of polls; any other value
  // stops it, its flag clear.
  for (int k = 0; k < kEngineKinds; ++k) {
    const auto engine = EngineIn(static_cast<EngineKind>(k), space);
    if (!engine || engine->start < addr || engine->start - addr >= n) continue;
    const bool runs = p[engine->start - addr] == 1 && engine->done;
    set(space | engine->flag, runs && engine->polls == 0 ? 1 : 0);
    runs_[k].space = runs && engine->polls > 0 ? std::optional<uint64_t>(space) : std::nullopt;
    runs_[k].polls = 0;
  }
  return !now;
}

void Card::PollEngines(uint64_t space, uint32_t addr, size_t len) {
  for (int k = 0; k < kEngineKinds; ++k) {
    EngineRun &run = runs_[k];
    if (!run.space || *run.space != space) continue;
    const auto engine = EngineIn(static_cast<EngineKind>(k), space);
    if (!engine || engine->flag < addr || engine->flag - addr >= len) continue;
    if (++run.polls <= engine->polls) continue;
    mem_[space | engine->flag] = applied_[space | engine->flag] = 1;  // engines act at once
    run.space.reset();
  }
}

Bytes Card::ReadMemory(uint32_t addr, size_t len, std::optional<uint8_t> fpga, bool applied) const {
  return Read(fpga ? RecordSpace(*fpga) : kDirect, addr, len, applied);
}

void Card::WriteMemory(uint32_t addr, const Bytes &data, std::optional<uint8_t> fpga) {
  if (!fpga && SignalRegisterSize(addr)) return StoreRegister(addr, data.data(), data.size());
  const uint64_t space = fpga ? RecordSpace(*fpga) : kDirect;
  for (size_t i = 0; i < data.size(); ++i) {
    const uint64_t key = space | static_cast<uint32_t>(addr + i);
    mem_[key] = applied_[key] = data[i];
  }
}

bool Card::ApplyPending() {
  for (const PendingWrite &w : pending_) {
    for (size_t i = 0; i < w.data.size(); ++i) {
      applied_[w.space | static_cast<uint32_t>(w.addr + i)] = w.data[i];
    }
  }
  return !std::exchange(pending_, {}).empty();
}

bool Card::UpdateWrite(uint32_t addr, const Bytes &data) {
  bool one = data.size() == 1;
  if (addr == kCardUpdateArm) {
    update_armed_ = one && data[0] == 0xFF;
    return false;
  }
  if (addr != kCardUpdateGo) return false;
  bool done = update_armed_ && one && data[0] == 1;
  update_armed_ = false;
  return done;
}

int Card::ReportedSlot() const {
  if (config_.identitySlot) return *config_.identitySlot;
  return assigned_ ? config_.slot : config_.reportsSlot.value_or(config_.slot);
}

Bytes Card::Identity(size_t len) const {
  Bytes id(std::max(len, kDfIdentitySize), 0);
  SetLe16(id.data(), config_.model);
  id[2] = static_cast<uint8_t>(ReportedSlot());
  id.resize(len);
  return id;
}

Bytes Card::HardInfo(size_t len) const {
  Bytes info(std::max(len, kQHardInfoSize), 0);
  SetLe32(info.data() + 1, static_cast<uint32_t>(config_.modelHigh) << 16 | config_.model);
  info[5] = static_cast<uint8_t>(ReportedSlot());
  std::copy(config_.hwVer.begin(), config_.hwVer.end(), info.begin() + 6);
  SetLe16(info.data() + 9, config_.boardId);
  std::copy(clock_.begin(), clock_.end(), info.begin() + 11);  // the date, as last set
  return info;
}

uint8_t Card::FrameByte(uint64_t pos) const {
  if (!frame_ || pos >= frame_->size()) return 0;
  return PatternByte(InputSource(config_.slot, frame_->connector), frame_->width, pos);
}

// The capture's registers are card memory at once, never held for the update: the start
// does its work when it arrives.
bool Card::HandleCaptureWrite(uint32_t addr, const Bytes &data) {
  if (!IsInput()) return false;
  uint32_t connector = addr - kCaptureStart;
  if (connector >= 4 && config_.family == Family::kQ) connector = addr - kQCaptureStart;
  if (connector >= 4) return false;
  WriteMemory(addr, data, std::nullopt);
  if (data.size() != kCaptureRequestSize || data[0] != 1) return true;
  const Bytes res = Read(kDirect, kInputRes + connector, kResSize, false);
  frame_ = FrozenFrame{static_cast<int>(connector), GetLe16(res.data()), GetLe16(res.data() + 2)};
  streamed_ = 0;
  return true;
}

Bytes Card::StreamFrame(size_t len, const char **what) {
  Bytes out(len, 0);
  const uint64_t size = frame_ ? frame_->size() : 0;
  const uint64_t n = streamed_ < size ? std::min<uint64_t>(len, size - streamed_) : 0;
  for (uint64_t i = 0; i < n; ++i) out[i] = FrameByte(streamed_ + i);
  streamed_ += n;
  *what = n == 0 && len > 0 ? "zeros" : n < len ? "end" : "frame";
  return out;
}

// The log window answers at its plain addresses and, for Q cards, at the direct ones.
static bool IsWindow(uint32_t addr, uint32_t reg) {
  return addr == reg || addr == (kQDirectLog | reg);
}

bool Card::HandleWindowRead(uint32_t addr, size_t len, Bytes *out) {
  if (IsWindow(addr, kCardLogSize)) {
    Bytes size(std::max<size_t>(len, 4), 0);
    SetLe32(size.data(), LogSize());
    size.resize(len);
    *out = std::move(size);
    return true;
  }
  if (IsWindow(addr, kCardLogData)) {
    Bytes chunk(len, 0);
    size_t from = std::min<size_t>(log_offset_, LogSize());
    size_t n = std::min(len, LogSize() - from);
    for (size_t i = 0; i < n; ++i) {
      const size_t at = from + i;
      chunk[i] = config_.logSize ? SizedLogByte(static_cast<uint32_t>(at))
                                 : static_cast<uint8_t>(config_.log[at]);
    }
    log_offset_ = static_cast<uint32_t>(from + n);
    *out = std::move(chunk);
    return true;
  }
  return false;
}

bool Card::HandleWindowWrite(uint32_t addr, const Bytes &data) {
  if (IsWindow(addr, kCardLogOffset)) {
    if (data.size() >= 4) log_offset_ = GetLe32(data.data());
    return true;
  }
  if (addr == kCardClock && data.size() >= clock_.size()) {
    std::copy_n(data.begin(), clock_.size(), clock_.begin());
  }
  return false;  // the clock is stored in memory as well
}

CardAnswer Card::HandleDf(const CardRequest &req, bool reads_applied) {
  CardAnswer a;
  if (req.code == kDfWrite) {
    if (!HandleCaptureWrite(req.addr, req.data) && !HandleWindowWrite(req.addr, req.data)) {
      a.pending = Write(kDirect, req.addr, req.data.data(), req.data.size());
    }
    return a;
  }
  if (req.length > kMaxReplyData) return {kAckBadRequest, {}};
  if (req.addr == kCardIdentity) {
    a.data = Identity(req.length);
  } else if (IsInput() && req.addr == kCaptureData) {
    a.data = StreamFrame(req.length, &a.capture);
  } else if (req.addr == kCardBoardId && req.length >= 1) {
    a.data.assign(req.length, 0);
    a.data[0] = config_.boardId;
  } else if (!HandleWindowRead(req.addr, req.length, &a.data)) {
    PollEngines(kDirect, req.addr, req.length);
    a.data = Read(kDirect, req.addr, req.length, reads_applied);
  }
  return a;
}

CardAnswer Card::HandleQ(const CardRequest &req, bool reads_applied) {
  const Bytes &d = req.data;
  if (req.code == kQWrite) {
    CardAnswer a;
    if (req.addr == kQRecordWrite) {
      auto head = ParseQRecord(d.data(), d.size());
      if (!head) return {kAckBadRequest, {}};
      // The first chunk of a long write states the whole length; keep what came.
      a.pending = Write(RecordSpace(head->fpga), head->reg, d.data() + kQRecordHead, head->present);
    } else if (!HandleCaptureWrite(req.addr, d) && !HandleWindowWrite(req.addr, d)) {
      a.pending = Write(kDirect, req.addr, d.data(), d.size());
    }
    return a;
  }
  Bytes record;
  const char *capture = nullptr;
  if (IsInput() && req.addr == kCaptureData) {
    if (req.length + kQReplyHead > kMaxReplyData) return {kAckBadRequest, {}};
    record = StreamFrame(req.length, &capture);
  } else if (req.addr == kQRecordRead) {
    auto head = ParseQRecord(d.data(), d.size());
    if (!head) return {kAckBadRequest, {}};
    const size_t k = head->length;
    if (kQRecordHead + k + kQReplyHead > kMaxReplyData) return {kAckBadRequest, {}};
    record.assign(d.begin(), d.begin() + kQRecordHead);
    PollEngines(RecordSpace(head->fpga), head->reg, k);
    Bytes value = Read(RecordSpace(head->fpga), head->reg, k, reads_applied);
    record.insert(record.end(), value.begin(), value.end());
  } else {
    if (req.length + kQReplyHead > kMaxReplyData) return {kAckBadRequest, {}};
    if (req.addr == kCardHardInfo) {
      record = HardInfo(req.length);
    } else if (req.addr == kCardBoardId) {
      record.assign(std::max<size_t>(req.length, 1), 0);
      record[0] = config_.boardId;
    } else if (req.addr == kQLockRead) {
      record = QLockAnswer(d, req.length);
    } else if (SignalRegisterSize(req.addr) && req.length == kQRecordHead) {
      // Read through the Q conversion, a code without a Q form keeps its address and asks
      // for a record head alone: the register follows the head as it came.
      record = d;
      Bytes value = Read(kDirect, req.addr, *SignalRegisterSize(req.addr), reads_applied);
      record.insert(record.end(), value.begin(), value.end());
    } else if (!HandleWindowRead(req.addr, req.length, &record)) {
      PollEngines(kDirect, req.addr, req.length);
      record = Read(kDirect, req.addr, req.length, reads_applied);
    }
  }
  CardAnswer a{0, QReadReply(record)};
  a.capture = capture;
  return a;
}

CardAnswer Card::Handle(const CardRequest &req, bool any_dialect, bool reads_applied) {
  if (!any_dialect && req.dialect != config_.family) {
    CardAnswer a{kAckWrongDialect, {}};
    a.otherFamily = true;
    return a;
  }
  if (!any_dialect && (config_.family == Family::kQ ? QRefuses(req, IsInput()) : DfRefuses(req))) {
    CardAnswer a{kAckBadRequest, {}};
    a.refused =
        config_.family == Family::kQ ? "address not for a Q card" : "address not for a DF card";
    return a;
  }
  return req.dialect == Family::kDF ? HandleDf(req, reads_applied) : HandleQ(req, reads_applied);
}

}  // namespace vchassis
