// The auxiliary-FPGA link: Ethernet frames, back-board registers, card frames of both
// families, reply lists and waits, card-error reports.
#include "MIO_AuxFPGA.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "MIO_Bytes.h"
#include "MIO_Fd.h"
#include "MIO_Log.h"
#include "MIO_Net.h"
#include "MIO_Paths.h"
#include "MIO_SDFile.h"
#include "MIO_Time.h"
#include "nq_sigslot.h"

namespace {

constexpr const char *kInterface = "eth0";
constexpr std::uint16_t kRequestType = 0xA000;
constexpr std::uint16_t kReplyType = 0xA001;
constexpr std::uint8_t kCommand = 0xFD;
constexpr std::uint8_t kSignalCode = 3;
constexpr std::size_t kEthHeader = 14;
constexpr std::size_t kAuxHeader = 8;
constexpr int kBackBoardLengthLimit = 1493;
constexpr int kCardWriteLengthLimit = 1478;
constexpr int kCardChunk = 1024;
constexpr int kCaptureBlock = 1024;
constexpr std::uint32_t kSlotFunctionAddr = 0x1000300;
constexpr std::uint32_t kInputTimingFirst = 0x1000100;
constexpr std::uint32_t kInputTimingLast = 0x1000103;
constexpr std::uint32_t kUpgradeAddrs[] = {0x18000000, 0x18200000, 0x18200002, 0x1F00000,
                                           0x1F0000C};

bool IsUpgradeAddr(std::uint32_t addr) {
  return std::find(std::begin(kUpgradeAddrs), std::end(kUpgradeAddrs), addr) !=
         std::end(kUpgradeAddrs);
}

void Put16(std::vector<std::uint8_t> &v, std::uint32_t x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}

void Put32(std::vector<std::uint8_t> &v, std::uint32_t x) {
  Put16(v, x);
  Put16(v, x >> 16);
}

MIO_AuxFPGAClass *g_instance = nullptr;
pthread_mutex_t g_instance_lock = PTHREAD_MUTEX_INITIALIZER;

int KernelIfRequest(int fd, unsigned long request, ifreq *ifr) { return ioctl(fd, request, ifr); }
std::atomic<MIO_AuxIfRequestFn> g_if_request{KernelIfRequest};

}  // namespace

MIO_AuxTiming g_aux_timing;

// The three reply lists: whole frames answering back-board reads, the data of card
// replies, broadcast replies and capture blocks, and whole signal frames. Each has one
// mutex and one condition; a waiter takes the oldest entry of the kind it waits for and
// drops the others, which answer no request outstanding.
struct MIO_AuxFPGAClass::Lists {
  enum Kind : std::uint8_t { kBase, kCard, kBroadcast, kCapture, kSignal };
  struct Entry {
    Kind kind;
    std::vector<std::uint8_t> bytes;
  };
  static constexpr std::size_t kMaxHeld = 64;
  struct List {
    MIO_pthread_mutex_t mutex{};
    const char *name;
    pthread_cond_t cond{};
    std::deque<Entry> entries;
    explicit List(const char *n) : name(n) {
      MIO_pthread_lock_init(EN_LOCK_MUTEX, &mutex, nullptr, name);
      pthread_condattr_t attr;
      pthread_condattr_init(&attr);
      pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
      pthread_cond_init(&cond, &attr);
      pthread_condattr_destroy(&attr);
    }
    void Push(Kind kind, const std::uint8_t *p, std::size_t n) {
      MIO_LockGuard lock(mutex, name, LOG_OFF);
      // One request is outstanding at a time and takes at most a few entries: a peer that
      // floods the link costs its oldest frames, not memory without end.
      if (entries.size() >= kMaxHeld) entries.pop_front();
      entries.push_back({kind, std::vector<std::uint8_t>(p, p + n)});
      pthread_cond_broadcast(&cond);
    }
    void Clear() {
      MIO_LockGuard lock(mutex, name, LOG_OFF);
      entries.clear();
    }
  };
  List base{"baseResponsePkgListMutex"};
  List sub{"subResponsePkgListMutex"};
  List signal{"aux_signal_pkglist_mutex"};

  // Waits until the deadline for the oldest entry of `kind` (entries of other kinds are
  // dropped); AUX_ERR_TIMEOUT or AUX_ERR_WAIT when none comes. `stop` ends the wait.
  static int Take(List &l, Kind kind, const timespec &deadline, Entry *out,
                  const std::atomic<bool> &stop) {
    MIO_LockGuard lock(l.mutex, l.name, LOG_OFF);
    bool timed_out = false;
    for (;;) {
      while (!l.entries.empty()) {
        Entry e = std::move(l.entries.front());
        l.entries.pop_front();
        if (e.kind == kind) {
          *out = std::move(e);
          return AUX_OK;
        }
      }
      if (timed_out) return AUX_ERR_TIMEOUT;
      if (stop) return AUX_ERR_WAIT;
      const int rc = pthread_cond_timedwait(&l.cond, &l.mutex, &deadline);
      if (rc == ETIMEDOUT)
        timed_out = true;
      else if (rc != 0)
        return AUX_ERR_WAIT;
    }
  }
};

void *AuxETHRecv(void *arg) {
  MIO_SetThreadName("AuxETHRecv");
  static_cast<MIO_AuxFPGAClass *>(arg)->ReceiveLoop();
  return nullptr;
}

void *aux_signal_process(void *arg) {
  MIO_SetThreadName("aux_signal_process");
  static_cast<MIO_AuxFPGAClass *>(arg)->SignalLoop();
  return nullptr;
}

namespace {

// Opens the raw socket on "eth0" and makes the interface take in every frame (replies
// come to the broadcast address). A failed step is logged and closes the socket again:
// false, with the socket -1.
bool OpenRawSocket(MIO_AuxFPGAClass &link) {
  link.socket = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
  if (link.socket < 0) {
    MLOG_ERROR("SUBCARD: create aux fpga socket error!!");
    return false;
  }
  auto fail = [&link](const char *message) {
    MLOG_ERROR("%s", message);
    close(link.socket);
    link.socket = -1;
    return false;
  };
  const MIO_AuxIfRequestFn if_request = g_if_request.load();
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", kInterface);
  if (if_request(link.socket, SIOCGIFINDEX, &ifr) != 0)
    return fail("SUBCARD: get aux fpga socket interface index error!!");
  link.socket_addr.sll_family = AF_PACKET;
  link.socket_addr.sll_ifindex = ifr.ifr_ifindex;
  link.socket_addr.sll_halen = ETH_ALEN;
  std::memset(link.socket_addr.sll_addr, 0xFF, ETH_ALEN);
  if (if_request(link.socket, SIOCGIFFLAGS, &ifr) != 0)
    return fail("SUBCARD: get aux fpga socket interface flags error!!");
  ifr.ifr_flags |= IFF_PROMISC;
  if (if_request(link.socket, SIOCSIFFLAGS, &ifr) != 0)
    return fail("SUBCARD: set aux fpga socket promiscuous error!!");
  sockaddr_ll bind_addr{};
  bind_addr.sll_family = AF_PACKET;
  bind_addr.sll_protocol = htons(ETH_P_ALL);
  bind_addr.sll_ifindex = link.socket_addr.sll_ifindex;
  if (bind(link.socket, reinterpret_cast<sockaddr *>(&bind_addr), sizeof bind_addr) != 0)
    MLOG_ERROR("SUBCARD: %s:%d:bind failed", __func__, __LINE__);
  return true;
}

}  // namespace

// Without its socket the link has no reply lists and no threads: every request then
// fails at once with a send error.
MIO_AuxFPGAClass *MIO_GetAuxFPGAClassInstance() {
  pthread_mutex_lock(&g_instance_lock);
  if (g_instance == nullptr) {
    auto *link = new MIO_AuxFPGAClass();
    MIO_pthread_lock_init(EN_LOCK_MUTEX, &link->auxIOMutex, nullptr, "auxIOMutex");
    if (OpenRawSocket(*link)) link->Start();
    g_instance = link;
  }
  MIO_AuxFPGAClass *link = g_instance;
  pthread_mutex_unlock(&g_instance_lock);
  return link;
}

MIO_AuxFPGAClass *MIO_AuxFPGAClassCreateOnFd(int fd, const std::uint8_t mac[6]) {
  auto *link = new MIO_AuxFPGAClass();
  MIO_pthread_lock_init(EN_LOCK_MUTEX, &link->auxIOMutex, nullptr, "auxIOMutex");
  link->socket = fd;
  link->raw_ = false;
  std::memcpy(link->mac_, mac, 6);
  link->mac_known_ = true;
  link->Start();
  return link;
}

void MIO_SetAuxFPGAClassInstance(MIO_AuxFPGAClass *link) {
  pthread_mutex_lock(&g_instance_lock);
  g_instance = link;
  pthread_mutex_unlock(&g_instance_lock);
}

void MIO_SetAuxFPGAIfRequestForTests(MIO_AuxIfRequestFn fn) {
  g_if_request.store(fn != nullptr ? fn : KernelIfRequest);
}

bool MIO_AuxFPGAClass::Start() {
  lists_ = new Lists();
  if (pthread_create(&recv_thread_, nullptr, AuxETHRecv, this) != 0 ||
      pthread_create(&signal_thread_, nullptr, aux_signal_process, this) != 0) {
    MLOG_ERROR("SUBCARD: aux fpga threads not started");
    return false;
  }
  MLOG_INFO("SUBCARD: init aux fpga socket success.");
  return true;
}

void MIO_AuxFPGAClass::Dispose() {
  stopping_ = true;
  if (socket >= 0) shutdown(socket, SHUT_RDWR);
  if (lists_ != nullptr) {
    {
      MIO_LockGuard lock(lists_->signal.mutex, lists_->signal.name, LOG_OFF);
      pthread_cond_broadcast(&lists_->signal.cond);
    }
    pthread_join(recv_thread_, nullptr);
    pthread_join(signal_thread_, nullptr);
    delete lists_;
  }
  // The link owns its descriptor; nothing reads it any more.
  if (socket >= 0) close(socket);
  delete this;
}

bool MIO_AuxFPGAClass::LocalMac(std::uint8_t mac[6]) {
  if (!mac_known_ && raw_) mac_known_ = MIO_GetInterfaceHwAddr(kInterface, mac_);
  // Until it can be read, frames go out with an all-zero source address.
  if (mac_known_)
    std::memcpy(mac, mac_, 6);
  else
    std::memset(mac, 0, 6);
  return mac_known_;
}

int MIO_AuxFPGAClass::SendAux(std::uint32_t addr, std::uint8_t code, const std::uint8_t *data,
                              std::uint16_t len) {
  if (socket < 0 || lists_ == nullptr) return AUX_ERR_SEND;
  std::vector<std::uint8_t> f(6, 0xFF);
  std::uint8_t mac[6];
  LocalMac(mac);
  f.insert(f.end(), mac, mac + 6);
  f.push_back(kRequestType >> 8);
  f.push_back(kRequestType & 0xFF);
  f.push_back(kCommand);
  Put32(f, addr);
  f.push_back(code);
  Put16(f, len);
  if (data != nullptr) f.insert(f.end(), data, data + len);
  const ssize_t n =
      raw_ ? sendto(socket, f.data(), f.size(), 0, reinterpret_cast<const sockaddr *>(&socket_addr),
                    sizeof socket_addr)
           : send(socket, f.data(), f.size(), MSG_NOSIGNAL);
  if (n < 0) return AUX_ERR_SEND;
  return static_cast<std::size_t>(n) == f.size() ? AUX_OK : AUX_ERR_WAIT;
}

void MIO_AuxFPGAClass::ReceiveLoop() {
  std::uint8_t frame[AUX_FRAME_MAX];
  while (!stopping_) {
    const ssize_t n = recv(socket, frame, sizeof frame, 0);
    if (n <= 0) {
      if (stopping_) break;
      MIO_Sleep_ms(1000);
      continue;
    }
    Dispatch(frame, static_cast<std::size_t>(n));
  }
}

void MIO_AuxFPGAClass::Dispatch(const std::uint8_t *frame, std::size_t len) {
  if (len < kEthHeader + kAuxHeader) return;
  if ((frame[12] << 8 | frame[13]) != kReplyType) return;
  const std::uint8_t *aux = frame + kEthHeader;
  const std::uint32_t addr = MIO_LoadU32(aux + 1);
  const std::uint8_t code = aux[5];
  const std::uint16_t length = MIO_LoadU16(aux + 6);
  // The length field may not claim more than the frame holds.
  if (kEthHeader + kAuxHeader + length > len) {
    MLOG_ERROR("SUBCARD: aux frame of %u bytes claims %u data bytes, dropped",
               static_cast<unsigned>(len), length);
    return;
  }
  const std::uint8_t *data = aux + kAuxHeader;
  // Frames come padded to the Ethernet minimum: what is kept ends where the data does.
  const std::size_t used = kEthHeader + kAuxHeader + length;
  if (code == kSignalCode) {
    lists_->signal.Push(Lists::kSignal, frame, used);
  } else if (addr == AUX_ADDR_CARD || addr == AUX_ADDR_CARD_REPLY) {
    lists_->sub.Push(Lists::kCard, data, length);
  } else if (addr == AUX_ADDR_BROADCAST) {
    lists_->sub.Push(Lists::kBroadcast, data, length);
  } else if (addr == AUX_ADDR_CAPTURE) {
    lists_->sub.Push(Lists::kCapture, data, length);
  } else if (addr == AUX_ADDR_CARD_ERROR) {
    CardErrorReport(data, length);
  } else {
    lists_->base.Push(Lists::kBase, frame, used);
  }
}

void MIO_AuxFPGAClass::CardErrorReport(const std::uint8_t *data, std::size_t len) {
  if (len < 2) return;
  const std::uint16_t bitmap = MIO_LoadU16(data);
  for (int bit = 0; bit < ERR_BITMAP_BITS; ++bit) {
    if ((bitmap & (1u << bit)) == 0) continue;
    const int slot = bit + ERR_BITMAP_SLOT_OFFSET;
    const std::uint32_t count = ++slotCounter[slot];
    MLOG_WARN("INT: xxxxxxxxxxxxxx Recive AuxError-slot cardID(%d) count = %u", slot, count);
    nq_sigslot_emit(NQ_SIGNAL_AUX_ERR, reinterpret_cast<gpointer>(static_cast<std::intptr_t>(slot)),
                    nullptr);
  }
}

std::size_t MIO_AuxFPGAClass::HeldReplies() const {
  if (lists_ == nullptr) return 0;
  std::size_t n = 0;
  for (Lists::List *l : {&lists_->base, &lists_->sub}) {
    MIO_LockGuard lock(l->mutex, l->name, LOG_OFF);
    n += l->entries.size();
  }
  return n;
}

std::uint32_t MIO_AuxFPGAClass::SlotErrorCount(int slot) const {
  return slot >= 0 && slot < SLOT_NUM ? slotCounter[slot].load() : 0;
}

void MIO_AuxFPGAClass::SignalLoop() {
  while (!stopping_) {
    Lists::Entry e;
    {
      MIO_LockGuard lock(lists_->signal.mutex, lists_->signal.name, LOG_OFF);
      while (lists_->signal.entries.empty() && !stopping_)
        pthread_cond_wait(&lists_->signal.cond, &lists_->signal.mutex);
      if (stopping_) break;
      e = std::move(lists_->signal.entries.front());
      lists_->signal.entries.pop_front();
    }
    MLOG_INFO("Qmcu: a new aux_signal");
    const std::uint16_t length = MIO_LoadU16(e.bytes.data() + kEthHeader + 6);
    if (length > 14) {
      MLOG_INFO("Qmcu: aux_signal: start");
      for (std::size_t i = kEthHeader + kAuxHeader; i < e.bytes.size(); ++i)
        MLOG_INFO("Qmcu: aux_signal: 0x%02x ", e.bytes[i]);
      MLOG_INFO("Qmcu: aux_signal: end");
    }
    MIO_Sleep_ms(1000);
  }
}

bool MIO_AuxFPGAClass::getWriteEnable() { return MIO_AuxWriteEnabled(); }

bool MIO_AuxWriteEnabled() {
  if (!MIO_FileExist(MIO_Paths().fpga_write_unenable.c_str())) return true;
  MLOG_DEBUG("FUNCTION: getWriteEnable %d (not support send data to subCard)", 0);
  return false;
}

void MIO_AuxFPGAClass::setWriteEnable(bool enable) {
  const std::string &marker = MIO_Paths().fpga_write_unenable;
  if (enable) {
    MIO_DeleteFile(marker.c_str());
    return;
  }
  // The marker must survive a power cut that follows at once.
  MIO_Fd fd(open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (fd.valid()) fsync(fd.get());
}

int MIO_AuxFPGAClass::writeBackBoard(std::uint32_t addr, const std::uint8_t *data,
                                     std::uint16_t length) {
  if (!getWriteEnable()) return AUX_OK;
  MIO_LockGuard lock(auxIOMutex, "auxIOMutex", LOG_OFF);
  if (length >= kBackBoardLengthLimit) return AUX_ERR_LENGTH;
  // Nothing waits for back-board replies now (a read holds the request lock for its
  // wait): what is held are the echoes of earlier writes, which would only pile up.
  if (lists_ != nullptr) lists_->base.Clear();
  return SendAux(addr, 1, data, length);
}

int MIO_AuxFPGAClass::writeBackBoardByte(std::uint32_t addr, std::uint8_t byte) {
  return writeBackBoard(addr, &byte, 1);
}

int MIO_AuxFPGAClass::readBackBoard(std::uint32_t addr, std::uint8_t *buffer,
                                    std::uint16_t length) {
  if (lists_ == nullptr) return AUX_ERR_SEND;
  MIO_LockGuard lock(auxIOMutex, "auxIOMutex", LOG_OFF);
  lists_->base.Clear();
  if (length >= kBackBoardLengthLimit) return AUX_ERR_LENGTH;
  const int sent = SendAux(addr, 0, nullptr, length);
  sendInfo.aux_addr = addr;
  sendInfo.aux_code = 0;
  if (sent != AUX_OK) return sent;
  return addr == AUX_ADDR_CAPTURE ? WaitCapture(buffer, length) : WaitBase(buffer, length);
}

int MIO_AuxFPGAClass::WaitBase(std::uint8_t *buffer, std::uint16_t length) {
  const timespec deadline = MIO_DeadlineIn(CLOCK_MONOTONIC, g_aux_timing.reply_wait_ms);
  for (;;) {
    Lists::Entry e;
    const int rc = Lists::Take(lists_->base, Lists::kBase, deadline, &e, stopping_);
    if (rc == AUX_ERR_TIMEOUT) MLOG_ERROR("SUBCARD: AuxBaseRead: timeout");
    if (rc != AUX_OK) return rc;
    const std::uint8_t *aux = e.bytes.data() + kEthHeader;
    const std::uint32_t addr = MIO_LoadU32(aux + 1);
    const std::uint8_t code = aux[5];
    const std::uint16_t got = MIO_LoadU16(aux + 6);
    if (addr == sendInfo.aux_addr && code == sendInfo.aux_code) {
      if (got != length) return AUX_ERR_REPLY_LENGTH;
      if (buffer != nullptr) std::memcpy(buffer, aux + kAuxHeader, length);
      return AUX_OK;
    }
    MLOG_ERROR("SUBCARD: AuxBaseRead: addr is invalid\n");
    MLOG_ERROR("SUBCARD: desire aux_addr:%x(%d),recv addr:%x(%d)\n", sendInfo.aux_addr,
               sendInfo.aux_code, addr, code);
  }
}

int MIO_AuxFPGAClass::WaitCapture(std::uint8_t *buffer, std::uint16_t length) {
  const timespec deadline = MIO_DeadlineIn(CLOCK_MONOTONIC, g_aux_timing.reply_wait_ms);
  for (int pos = 0; pos < length; pos += kCaptureBlock) {
    Lists::Entry e;
    const int rc = Lists::Take(lists_->sub, Lists::kCapture, deadline, &e, stopping_);
    if (rc == AUX_ERR_TIMEOUT) MLOG_ERROR("SUBCARD: AuxFPGAResponse: timeout\n");
    if (rc == AUX_ERR_WAIT) MLOG_ERROR("SUBCARD: AuxFPGAResponse: UNKOWN_ERR\n");
    if (rc != AUX_OK) return rc;
    const std::size_t n =
        std::min<std::size_t>({static_cast<std::size_t>(kCaptureBlock), e.bytes.size(),
                               static_cast<std::size_t>(length - pos)});
    if (buffer != nullptr) std::memcpy(buffer + pos, e.bytes.data(), n);
  }
  return AUX_OK;
}

int MIO_AuxFPGAClass::readPGMCaptureData(int length, std::uint8_t *buffer, std::uint32_t base,
                                         int /*rate*/) {
  MLOG_DEBUG("SUBCARD: readPGMCaptureData base %u", base);
  if (lists_ == nullptr) return AUX_ERR_SEND;
  {
    // Card reads and capture-block waits hold the request lock until their reply is in
    // hand, so emptying the list under it never takes a reply from a waiting request.
    MIO_LockGuard lock(auxIOMutex, "auxIOMutex", LOG_OFF);
    lists_->sub.Clear();
  }
  int pos = 0;
  while (pos < length) {
    for (int not_ready = 0;;) {
      std::uint8_t status = 1;
      const int rc = static_cast<std::uint8_t>(readBackBoard(AUX_ADDR_CAPTURE_STATUS, &status, 1));
      if (rc == 0 && status == 0) break;
      if (++not_ready >= 5) {
        MLOG_ERROR("SUBCARD: buff_full is full for 3 times");
        writeBackBoardByte(AUX_ADDR_CAPTURE_END, 1);
        return AUX_ERR_TIMEOUT;
      }
      MIO_Sleep_ms(20);
    }
    for (int block = 0; block < 4; ++block) {
      if (pos >= length) {
        writeBackBoardByte(AUX_ADDR_CAPTURE_END, 1);
        return AUX_OK;
      }
      // Blocks are whole; a last one that the caller's length cuts short goes through a
      // block of our own, so that nothing is written past the caller's buffer.
      std::uint8_t last[kCaptureBlock] = {};
      const bool whole = length - pos >= kCaptureBlock;
      // What a short block does not fill keeps the caller's bytes, as in a whole one.
      if (!whole) std::memcpy(last, buffer + pos, static_cast<std::size_t>(length - pos));
      const int rc =
          static_cast<std::uint8_t>(readBackBoard(AUX_ADDR_CAPTURE, whole ? buffer + pos : last,
                                                  static_cast<std::uint16_t>(kCaptureBlock)));
      if (rc != 0) {
        MLOG_ERROR("SUBCARD: ret:%d", rc);
        writeBackBoardByte(AUX_ADDR_CAPTURE_END, 1);
        return rc;
      }
      if (!whole) std::memcpy(buffer + pos, last, static_cast<std::size_t>(length - pos));
      pos += kCaptureBlock;
    }
  }
  return AUX_OK;
}

en_card_sys_version MIO_AuxFPGAClass::FamilyOf(std::uint8_t slot, std::uint32_t addr) const {
  if (slot == CARD_SLOT_BROADCAST)
    return addr == 0x2000100 || addr == 0x2000400 ? EN_CARD_VERSION_Q : EN_CARD_VERSION_DF;
  if (slot < SLOT_NUM && CardFamily != nullptr) return CardFamily(slot);
  return EN_CARD_VERSION_DF;
}

int MIO_AuxFPGAClass::SendCard(std::uint16_t model, std::uint8_t slot, std::uint32_t addr,
                               bool is_write, const std::uint8_t *data, int length) {
  const bool q = FamilyOf(slot, addr) == EN_CARD_VERSION_Q;
  if (q && data == nullptr && length > 0) {
    MLOG_ERROR("NULL pointers: %p ", static_cast<const void *>(data));
    return AUX_ERR_WAIT;
  }
  std::vector<std::uint8_t> f = {0x55, static_cast<std::uint8_t>(q ? 0xBB : 0xAA)};
  Put16(f, model);
  f.push_back(slot);
  f.push_back(0);
  const std::uint8_t code = q ? (is_write ? 3 : 2) : (is_write ? 1 : 0);
  f.push_back(code);
  Put32(f, addr);
  if (q) {
    Put16(f, static_cast<std::uint32_t>(length + 8));
    Put32(f, addr);
    Put16(f, 0);
    Put16(f, static_cast<std::uint32_t>(length));
    if (length > 0) f.insert(f.end(), data, data + length);
  } else {
    Put16(f, static_cast<std::uint32_t>(length));
    if (is_write && length > 0) f.insert(f.end(), data, data + length);
  }
  Put16(f, MIO_Sum5555(f.data() + 2, f.size() - 2));
  const int rc = SendAux(AUX_ADDR_CARD, 1, f.data(), static_cast<std::uint16_t>(f.size()));
  sendInfo.sub_addr = addr;
  sendInfo.modelId = model;
  sendInfo.slotId = slot;
  sendInfo.sub_code = code;
  return rc;
}

// Waits for the reply of the card request in sendInfo. The deadline is fixed from the
// request: replies that match nothing are dropped without extending it.
int MIO_AuxFPGAClass::WaitCard(bool is_write, std::uint8_t *buffer, int length, int capacity) {
  unsigned wait_ms = g_aux_timing.reply_wait_ms;
  if (sendInfo.sub_addr == kSlotFunctionAddr) {
    wait_ms = g_aux_timing.slot_function_wait_ms;
    MLOG_INFO("SUBCARD: This time is SetSlotFunction, AuxFPGA_TIMEOUT change to 10s temporarily");
  } else if (sendInfo.sub_addr >= kInputTimingFirst && sendInfo.sub_addr <= kInputTimingLast) {
    wait_ms = g_aux_timing.input_timing_wait_ms;
    MLOG_INFO("SUBCARD: This time is SetInputTiming, AuxFPGA_TIMEOUT change to 7s temporarily");
  }
  const timespec deadline = MIO_DeadlineIn(CLOCK_MONOTONIC, wait_ms);
  for (;;) {
    Lists::Entry e;
    const int rc = Lists::Take(lists_->sub, Lists::kCard, deadline, &e, stopping_);
    if (rc == AUX_ERR_TIMEOUT) MLOG_ERROR("SUBCARD: AuxFPGAResponse: timeout");
    if (rc != AUX_OK) return rc;
    const std::vector<std::uint8_t> &r = e.bytes;
    if (r.size() < 16) {
      MLOG_ERROR("SUBCARD: card reply of %u bytes dropped", static_cast<unsigned>(r.size()));
      continue;
    }
    const bool df_magic = r[0] == 0xAA && r[1] == 0x55, q_magic = r[0] == 0xBB && r[1] == 0x55;
    if (!df_magic && !q_magic) {
      MLOG_ERROR("mydebug upgrade: flag err: 0x%x", r[0] << 8 | r[1]);
      continue;
    }
    const std::uint8_t ack = r[2], slot = r[5], code = r[7];
    const std::uint32_t addr = MIO_LoadU32(&r[8]);
    const bool any_slot =
        sendInfo.slotId == CARD_SLOT_BROADCAST || sendInfo.slotId == CARD_SLOT_ANY;
    if ((!any_slot && slot != sendInfo.slotId) || code != sendInfo.sub_code ||
        addr != sendInfo.sub_addr) {
      MLOG_WARN("SUBCARD: Recv aux sub card response invalid");
      MLOG_WARN("SUBCARD: Desire slotId(%d),code(%d),addr(%08x)", sendInfo.slotId,
                sendInfo.sub_code, sendInfo.sub_addr);
      MLOG_WARN("SUBCARD: Recv   slotId(%d),code(%d),addr(%08x)", slot, code, addr);
      continue;
    }
    const bool slot_q = FamilyOf(slot, addr) == EN_CARD_VERSION_Q;
    // A DF card's write reply carries no data, whatever its length field says.
    const std::size_t m = is_write && !slot_q ? 0 : MIO_LoadU16(&r[12]);
    if (14 + m + 2 > r.size()) {
      MLOG_ERROR("SUBCARD: card reply claims %u data bytes, holds %u", static_cast<unsigned>(m),
                 static_cast<unsigned>(r.size() - 16));
      return AUX_ERR_REPLY_LENGTH;
    }
    if (MIO_LoadU16(&r[14 + m]) != MIO_Sum5555(&r[2], 12 + m)) {
      MLOG_ERROR("SUBCARD: checksum err(%d):", static_cast<int>(m));
      MLOG_ERROR("SUBCARD: my : %02x ,their : %02x", MIO_Sum5555(&r[2], 12 + m) & 0xFF, r[14 + m]);
      const std::size_t dump = std::min<std::size_t>(r.size(), 128);
      for (std::size_t i = 0; i < dump; ++i)
        MLOG_ERROR("SUBCARD: frame[%d]=0x%02x ", static_cast<int>(i), r[i]);
      if (r.size() > 128)
        MLOG_ERROR("SUBCARD: frame[..] > 128, all=%d", static_cast<int>(r.size()));
      return AUX_ERR_CHECKSUM;
    }
    if (ack != 0) {
      MLOG_ERROR("Qmcu: ack err:%d", ack);
      return AUX_CARD_ACK + ack;
    }
    if (is_write) return AUX_OK;
    if (!slot_q && m != static_cast<std::size_t>(length)) return AUX_ERR_REPLY_LENGTH;
    if (buffer == nullptr) {
      MLOG_ERROR("Qmcu: buff is NULL");
      return AUX_OK;
    }
    if (df_magic) {
      std::memcpy(buffer, &r[14], std::min<std::size_t>(m, static_cast<std::size_t>(capacity)));
      if (slot < SLOT_NUM && SetCardFamily != nullptr) {
        SetCardFamily(slot, 0);
        MLOG_DEBUG("Qmcu: slotId[%d] is a DFmcu subcard", slot);
      }
      return AUX_OK;
    }
    // A Q reply: an 8-byte head (two error codes, the record length L), then L bytes.
    const std::size_t record = m >= 8 ? MIO_LoadU16(&r[14 + 6]) : 0;
    if (m < 8 || m != record + 8 || record > static_cast<std::size_t>(capacity)) {
      MLOG_ERROR("Qmcu: func_Qmcu_receive_data_convert error[%d]", static_cast<int>(m));
      return AUX_ERR_REPLY_LENGTH;
    }
    MLOG_DEBUG("Qmcu: reply errors %u %u", MIO_LoadU32(&r[14]), MIO_LoadU16(&r[18]));
    std::memcpy(buffer, &r[22], record);
    if (addr == 0 && slot < SLOT_NUM && SetCardFamily != nullptr) {
      SetCardFamily(slot, 1);
      MLOG_DEBUG("Qmcu: slotId[%d] is a Qmcu subcard", slot);
    }
    return AUX_OK;
  }
}

// Waits for the reply to a broadcast write. With `per_slot`, the answer is the first
// failing result among the slots of the upgrade in progress.
int MIO_AuxFPGAClass::WaitBroadcast(bool per_slot) {
  const timespec deadline = MIO_DeadlineIn(CLOCK_MONOTONIC, g_aux_timing.reply_wait_ms);
  Lists::Entry e;
  int rc;
  // An empty entry holds no results: the reply is the first one with content.
  do {
    rc = Lists::Take(lists_->sub, Lists::kBroadcast, deadline, &e, stopping_);
  } while (rc == AUX_OK && e.bytes.empty());
  if (rc == AUX_ERR_TIMEOUT) MLOG_ERROR("SUBCARD: AuxFPGAResponse: timeout");
  if (rc != AUX_OK || !per_slot) return rc;
  std::uint8_t slots[SLOT_NUM];
  const int n = UpgradeSlots ? UpgradeSlots(slots, SLOT_NUM) : 0;
  for (int i = 0; i < n; ++i) {
    const int index = slots[i] - BROADCAST_SLOT_OFFSET;
    const std::uint8_t result =
        index >= 0 && static_cast<std::size_t>(index) < e.bytes.size() ? e.bytes[index] : 0;
    MLOG_INFO("SUBCARD: slotId:%d,ret :%d", slots[i], result);
    if (result != 0) {
      MLOG_ERROR("SUBCARD: slot id %d err ,err code :%d", slots[i], result);
      return result;
    }
  }
  return AUX_OK;
}

int MIO_AuxFPGAClass::read(std::uint16_t model, std::uint8_t slot, std::uint32_t addr, int length,
                           std::uint8_t *buffer, int capacity) {
  if (model == CARD_MODEL_NONE || buffer == nullptr) return AUX_OK;
  if (lists_ == nullptr) return AUX_ERR_SEND;
  if (capacity < 0) capacity = length;
  MIO_LockGuard lock(auxIOMutex, "auxIOMutex", LOG_OFF);
  lists_->sub.Clear();
  int rc = AUX_OK;
  for (int offset = 0; rc == AUX_OK && offset < length;) {
    const int n = std::min(length - offset, kCardChunk);
    // A Q request carries the bytes it asks for (the record head) in its data area.
    rc =
        SendCard(model, slot, addr + static_cast<std::uint32_t>(offset), false, buffer + offset, n);
    if (rc == AUX_OK) rc = WaitCard(false, buffer + offset, n, capacity - offset);
    offset += n;
  }
  if (rc == AUX_ERR_TIMEOUT)
    MLOG_ERROR("SUBCARD: MIO_AuxFPGA_read: timeout(modelId=%x,slotId=%d,addr=%x)", model, slot,
               addr);
  else if (rc == AUX_OK)
    MLOG_DEBUG("SUBCARD: (OK):MIO_AuxFPGA_read: ok(modelId=%x,slotId=%d,addr=%x)", model, slot,
               addr);
  return rc;
}

int MIO_AuxFPGAClass::write(std::uint16_t model, std::uint8_t slot, std::uint32_t addr, int length,
                            const std::uint8_t *data) {
  if (model == CARD_MODEL_NONE) return AUX_ERR_WAIT;
  if (!getWriteEnable()) return AUX_OK;
  if (lists_ == nullptr) return AUX_ERR_SEND;
  int rc;
  {
    MIO_LockGuard lock(auxIOMutex, "auxIOMutex", LOG_OFF);
    if (length >= kCardWriteLengthLimit) {
      MLOG_ERROR("SUBCARD: send length is too long");
      rc = AUX_ERR_LENGTH;
    } else {
      // Card frames carry no sequence number: a reply left by an earlier request to this
      // slot and address (sent twice, or to a write that did not wait) would match.
      lists_->sub.Clear();
      rc = SendCard(model, slot, addr, true, data, length);
      if (rc == AUX_OK && slot != CARD_SLOT_BROADCAST) {
        rc = WaitCard(true, nullptr, 0, 0);
      } else if (rc == AUX_OK) {
        // Only an upgrade's broadcast answers with its slots' results; any other answers
        // its send once the reply has been waited for.
        const bool upgrade = IsUpgradeAddr(addr);
        const int waited = WaitBroadcast(upgrade);
        if (upgrade) rc = waited;
      }
    }
    if (rc == AUX_ERR_TIMEOUT)
      MLOG_ERROR("SUBCARD: MIO_AuxFPGA_write: timeout(modelId=%x,slotId=%d,addr=%x)", model, slot,
                 addr);
  }
  MLOG_DEBUG("SUBCARD: FUNCTION:MIO_AuxFPGA_write_END,ACK = %d", rc);
  return rc;
}

int MIO_AuxFPGAClass::writeWithoutResponse(std::uint16_t model, std::uint8_t slot,
                                           std::uint32_t addr, int length,
                                           const std::uint8_t *data) {
  if (model == CARD_MODEL_NONE) return AUX_ERR_WAIT;
  if (!getWriteEnable()) return AUX_OK;
  MIO_LockGuard lock(auxIOMutex, "auxIOMutex", LOG_OFF);
  if (length >= kCardWriteLengthLimit) return AUX_ERR_LENGTH;
  // Held card replies answer no request in progress; without this, the answers to writes
  // that do not wait would pile up until the next read.
  if (lists_ != nullptr) lists_->sub.Clear();
  return SendCard(model, slot, addr, true, data, length);
}

int MIO_AuxFPGAClass::write_long(std::uint16_t model, std::uint8_t slot, std::uint32_t addr,
                                 int length, const std::uint8_t *buffer, std::uint8_t flag) {
  const bool q = FamilyOf(slot, addr) == EN_CARD_VERSION_Q;
  int rc = AUX_OK;
  auto send_piece = [&](std::uint32_t to, const std::uint8_t *p, int n) {
    rc = write(model, slot, to, n, p);
    if (rc != AUX_OK) rc = write(model, slot, to, n, p);  // one retry
  };
  std::uint32_t to = addr;
  for (int offset = 0; rc == AUX_OK && offset < length;) {
    int n = std::min(length - offset, kCardChunk);
    if (offset > 0) usleep(900);
    if (!q || offset == 0) {
      send_piece(to, buffer + offset, n);
      if (!q && flag == 1) to += static_cast<std::uint32_t>(n);
    } else {
      // Every later piece of a Q record is a record of its own.
      n = std::min(n, kCardChunk - 7);
      std::vector<std::uint8_t> record = {buffer[0]};
      Put32(record, MIO_LoadU32(buffer + 1) + static_cast<std::uint32_t>(offset) - 7);
      Put16(record, static_cast<std::uint32_t>(n));
      record.insert(record.end(), buffer + offset, buffer + offset + n);
      send_piece(to, record.data(), static_cast<int>(record.size()));
    }
    offset += n;
  }
  return rc;
}

std::uint32_t GetTargetCardPHYposition(std::uint16_t /*model*/, std::uint8_t slot) {
  return CardPhyBit(slot);
}
