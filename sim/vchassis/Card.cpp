// Card behaviour: memory per card address (DF) or per FPGA and register (Q records),
// the identity and hardware-information replies, the log window and the clock.
#include "Card.h"

#include <algorithm>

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

}  // namespace

Card::Card(const CardConfig &config) : config_(config) {}

Bytes Card::Read(uint64_t space, uint32_t addr, size_t len) const {
  Bytes out(len, 0);
  for (size_t i = 0; i < len; ++i) {
    auto it = mem_.find(space | static_cast<uint32_t>(addr + i));
    if (it != mem_.end()) out[i] = it->second;
  }
  return out;
}

// The memory-erase engine's start register, in the spaces it is reached through; the done
// flag follows it.
static std::optional<uint32_t> EraseStartIn(uint64_t space) {
  if (space == kDirect) return kEraseStart;
  if (space == RecordSpace(0)) return kEraseStart & 0xFFFFFF;
  return std::nullopt;
}

void Card::Write(uint64_t space, uint32_t addr, const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i) mem_[space | static_cast<uint32_t>(addr + i)] = p[i];
  // 1 at the start register starts an erase, done (unless the scenario says otherwise) at
  // the first poll of the done flag.
  const auto start = EraseStartIn(space);
  if (!start) return;
  for (size_t i = 0; i < n; ++i) {
    if (static_cast<uint32_t>(addr + i) != *start) continue;
    const bool runs = p[i] == 1 && config_.eraseDone;
    mem_[space | (*start + 1)] = runs && config_.erasePolls == 0 ? 1 : 0;
    erasing_ = runs && config_.erasePolls > 0 ? std::optional<uint64_t>(space) : std::nullopt;
    erase_polls_ = 0;
  }
}

void Card::PollErase(uint64_t space, uint32_t addr, size_t len) {
  if (!erasing_ || *erasing_ != space) return;
  const uint32_t flag = *EraseStartIn(space) + 1;
  if (flag < addr || flag - addr >= len) return;
  if (++erase_polls_ <= config_.erasePolls) return;
  mem_[space | flag] = 1;
  erasing_.reset();
}

Bytes Card::ReadMemory(uint32_t addr, size_t len, std::optional<uint8_t> fpga) const {
  return Read(fpga ? RecordSpace(*fpga) : kDirect, addr, len);
}

Bytes Card::Identity(size_t len) const {
  Bytes id(std::max(len, kDfIdentitySize), 0);
  SetLe16(id.data(), config_.model);
  id[2] = static_cast<uint8_t>(config_.slot);
  id.resize(len);
  return id;
}

Bytes Card::HardInfo(size_t len) const {
  Bytes info(std::max(len, kQHardInfoSize), 0);
  SetLe32(info.data() + 1, config_.model);
  info[5] = static_cast<uint8_t>(config_.slot);
  std::copy(config_.hwVer.begin(), config_.hwVer.end(), info.begin() + 6);
  SetLe16(info.data() + 9, config_.boardId);
  std::copy(clock_.begin(), clock_.end(), info.begin() + 11);  // the date, as last set
  return info;
}

// The log window answers at its plain addresses and, for Q cards, at the direct ones.
static bool IsWindow(uint32_t addr, uint32_t reg) {
  return addr == reg || addr == (kQDirectLog | reg);
}

bool Card::HandleWindowRead(uint32_t addr, size_t len, Bytes *out) {
  if (IsWindow(addr, kCardLogSize)) {
    Bytes size(std::max<size_t>(len, 4), 0);
    SetLe32(size.data(), static_cast<uint32_t>(config_.log.size()));
    size.resize(len);
    *out = std::move(size);
    return true;
  }
  if (IsWindow(addr, kCardLogData)) {
    Bytes chunk(len, 0);
    size_t from = std::min<size_t>(log_offset_, config_.log.size());
    size_t n = std::min(len, config_.log.size() - from);
    std::copy_n(config_.log.begin() + static_cast<std::ptrdiff_t>(from), n, chunk.begin());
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

CardAnswer Card::HandleDf(const CardRequest &req) {
  CardAnswer a;
  if (req.code == kDfWrite) {
    if (!HandleWindowWrite(req.addr, req.data)) {
      Write(kDirect, req.addr, req.data.data(), req.data.size());
    }
    return a;
  }
  if (req.length > kMaxReplyData) return {kAckBadRequest, {}};
  if (req.addr == kCardIdentity) {
    a.data = Identity(req.length);
  } else if (req.addr == kCardBoardId && req.length >= 1) {
    a.data.assign(req.length, 0);
    a.data[0] = config_.boardId;
  } else if (!HandleWindowRead(req.addr, req.length, &a.data)) {
    PollErase(kDirect, req.addr, req.length);
    a.data = Read(kDirect, req.addr, req.length);
  }
  return a;
}

CardAnswer Card::HandleQ(const CardRequest &req) {
  const Bytes &d = req.data;
  if (req.code == kQWrite) {
    if (req.addr == kQRecordWrite) {
      if (d.size() < kQRecordHead) return {kAckBadRequest, {}};
      // The first chunk of a long write states the whole length; keep what came.
      size_t k = std::min<size_t>(GetLe16(d.data() + 5), d.size() - kQRecordHead);
      Write(RecordSpace(d[0]), GetLe32(d.data() + 1), d.data() + kQRecordHead, k);
    } else if (!HandleWindowWrite(req.addr, d)) {
      Write(kDirect, req.addr, d.data(), d.size());
    }
    return {};
  }
  Bytes record;
  if (req.addr == kQRecordRead) {
    if (d.size() < kQRecordHead) return {kAckBadRequest, {}};
    size_t k = GetLe16(d.data() + 5);
    if (kQRecordHead + k + kQReplyHead > kMaxReplyData) return {kAckBadRequest, {}};
    record.assign(d.begin(), d.begin() + kQRecordHead);
    PollErase(RecordSpace(d[0]), GetLe32(d.data() + 1), k);
    Bytes value = Read(RecordSpace(d[0]), GetLe32(d.data() + 1), k);
    record.insert(record.end(), value.begin(), value.end());
  } else {
    if (req.length + kQReplyHead > kMaxReplyData) return {kAckBadRequest, {}};
    if (req.addr == kCardHardInfo) {
      record = HardInfo(req.length);
    } else if (req.addr == kCardBoardId) {
      record.assign(std::max<size_t>(req.length, 1), 0);
      record[0] = config_.boardId;
    } else if (!HandleWindowRead(req.addr, req.length, &record)) {
      PollErase(kDirect, req.addr, req.length);
      record = Read(kDirect, req.addr, req.length);
    }
  }
  return {0, QReadReply(record)};
}

CardAnswer Card::Handle(const CardRequest &req, bool any_dialect) {
  if (!any_dialect && req.dialect != config_.family) return {kAckWrongDialect, {}};
  return req.dialect == Family::kDF ? HandleDf(req) : HandleQ(req);
}

}  // namespace vchassis
