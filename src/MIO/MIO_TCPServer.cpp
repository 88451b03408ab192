// TCP servers and their connections.
#include "MIO_TCPServer.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "MIO_Log.h"
#include "MIO_Net.h"
#include "MIO_Time.h"

namespace {

// A frame is an 18-byte header, the data and a 2-byte checksum, so the shortest whole frame has 20
// bytes. The length checks below all rest on these two sizes.
constexpr std::size_t kHeaderSize = 18;
constexpr std::size_t kFrameOverhead = kHeaderSize + 2;  // header and checksum
constexpr std::uint8_t kAppRequest = 0x30;
constexpr std::uint8_t kEventFrame = 0x32;
constexpr int kLegacyPort = 5200;
constexpr int kControlPort = 5400;

// The data length sits in header bytes 16 and 17, low byte first: 0x2C 0x01 reads as 0x012C, or
// 300. At least 18 bytes must be held before this is called.
std::size_t DataLength(const std::uint8_t *b) {
  return static_cast<std::size_t>(b[16]) | static_cast<std::size_t>(b[17]) << 8;
}

// A legacy read asks for DataLength bytes and carries none; every other frame carries its
// DataLength bytes.
std::size_t NeededLength(const std::uint8_t *b) {
  // Only a frame with code 0 and a packet type other than the two named ones counts as a read,
  // whole at 20 bytes even if its length field says 300. With any other code the same field makes
  // it 320 bytes.
  const std::uint8_t code = b[10], packet_type = b[11];
  const bool carries_data = packet_type == kAppRequest || packet_type == kEventFrame || code != 0;
  return carries_data ? DataLength(b) + kFrameOverhead : kFrameOverhead;
}

std::string PeerText(const sockaddr_in &peer) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  return text;
}

}  // namespace

MIO_TCPTiming g_tcp_timing;

// The two magic bytes are judged as soon as they are there, so a stream that starts wrongly is
// refused without waiting for a header. NeededLength reads up to byte 17 and is therefore reached
// only once 20 bytes are held.
int MIO_CheckPackLength(const std::uint8_t *buffer, std::size_t received) {
  if (buffer == nullptr || received < 2) return PACK_INCOMPLETE;
  const bool magic =
      (buffer[0] == 0x55 && buffer[1] == 0xAA) || (buffer[0] == 0xAA && buffer[1] == 0x55);
  if (!magic) return PACK_BAD_MAGIC;
  if (received < kFrameOverhead) return PACK_INCOMPLETE;
  return received >= NeededLength(buffer) ? PACK_COMPLETE : PACK_INCOMPLETE;
}

// `start` walks over the whole frames and the rest is moved to the front once at the end. With 50
// bytes that hold two 20-byte reads and 10 bytes of a third frame, `take` runs twice, `held`
// becomes 10 and those 10 bytes move to offset 0, where the next receive appends to them.
bool MIO_CutFrames(std::uint8_t *buffer, std::size_t &held,
                   const std::function<bool(const std::uint8_t *frame, std::size_t len)> &take) {
  std::size_t start = 0;
  bool keep_open = true;
  while (keep_open) {
    const int state = MIO_CheckPackLength(buffer + start, held - start);
    if (state == PACK_BAD_MAGIC) {
      MLOG_ERROR("CONNECT: recv data error,total len = %d", static_cast<int>(held - start));
      // With the magic bytes wrong there is no length to skip by, so everything still held is
      // dropped and the connection stays open.
      start = held;
      break;
    }
    if (state != PACK_COMPLETE) break;
    const std::size_t len = NeededLength(buffer + start);
    keep_open = take(buffer + start, len);
    // A frame that `take` refused is counted as used up too, so it is not handed over a second
    // time.
    start += len;
  }
  held -= start;
  // Source and target may overlap, which memmove allows and memcpy does not.
  std::memmove(buffer, buffer + start, held);
  return keep_open;
}

// One accepted connection. The descriptor is closed when the last user lets go, so a
// sender that still holds the connection never writes to a reused descriptor.
struct MIO_TCPConnection {
  int fd;
  sockaddr_in peer;
  std::mutex send_lock;
  pthread_t thread{};
  std::mutex done_lock;
  std::condition_variable done_cv;
  bool done = false;

  MIO_TCPConnection(int f, const sockaddr_in &p) : fd(f), peer(p) {}
  ~MIO_TCPConnection() { close(fd); }
  void Finish() {
    std::lock_guard lock(done_lock);
    done = true;
    done_cv.notify_all();
  }
  // The `done` flag is tested under the lock, so a Finish that came before the wait is not missed.
  void WaitDone() {
    std::unique_lock lock(done_lock);
    done_cv.wait(lock, [this] { return done; });
  }
};

namespace {
// Carries the arguments into a new receive thread. Its shared pointer keeps the connection alive
// until that thread has taken over.
struct RecvStart {
  MIO_TCPServer *server;
  std::shared_ptr<MIO_TCPConnection> conn;
};
}  // namespace

void *MIO_TCPServerRecv(void *arg);

MIO_TCPServer *MIO_TCPServerCreate() { return new (std::nothrow) MIO_TCPServer(); }

bool MIO_TCPServer::Init(int listen_port) {
  MLOG_NOTICE("CONNECT: TCP Server Started at port %d!", listen_port);
  port = listen_port;
  return Listen(htonl(INADDR_ANY), listen_port, "MIO_TCPServer");
}

bool MIO_TCPServer::InitLoopback(int listen_port) {
  MLOG_NOTICE("CONNECT: TCP Server Started at port %d (loopback only)!", listen_port);
  port = listen_port;
  return Listen(htonl(INADDR_LOOPBACK), listen_port, "MIO_TCPServer");
}

bool MIO_TCPServer::Init2(const char *address_text, int listen_port) {
  in_addr addr{};
  if (address_text == nullptr || inet_pton(AF_INET, address_text, &addr) != 1) return false;
  return Listen(addr.s_addr, listen_port, "MIO_TCPServer2");
}

// Expects the address in network byte order. `connEnable` becomes 1 only once the socket listens;
// on failure `sockfd` goes back to -1, which BoundPort, AcceptLoop and Dispose read as having no
// socket.
bool MIO_TCPServer::Listen(in_addr_t addr, int listen_port, const char *lock_name) {
  MIO_pthread_lock_init(EN_LOCK_MUTEX, &mutex, nullptr, lock_name);
  sockfd = MIO_BoundSocket(SOCK_STREAM, addr, listen_port, &address);
  if (sockfd < 0 || listen(sockfd, 4) != 0) {
    MLOG_ERROR("CONNECT: bind/listen on port %d: %s", listen_port, strerror(errno));
    if (sockfd >= 0) close(sockfd);
    sockfd = -1;
    return false;
  }
  connEnable = 1;
  MLOG_NOTICE("CONNECT: TCP Server Init finish");
  return true;
}

// Asks the socket itself, because Init2 does not record a port and port 0 leaves the choice to the
// system. Answers 0 when there is no socket.
int MIO_TCPServer::BoundPort() const {
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (sockfd < 0 || getsockname(sockfd, reinterpret_cast<sockaddr *>(&bound), &len) != 0) return 0;
  return ntohs(bound.sin_port);
}

void *MIO_TCPServerAccept(void *arg) {
  MIO_SetThreadName("MIO_TCPServerAccept");
  static_cast<MIO_TCPServer *>(arg)->AcceptLoop();
  return nullptr;
}

void MIO_TCPServer::StartListen() {
  // Dispose joins the accept thread only if this is true, since a thread that was not created
  // cannot be joined.
  thread_started_ =
      MIO_Phread_create(&thread, nullptr, MIO_TCPServerAccept, this, "TCPServerAccept") == 0;
}

void MIO_TCPServer::AcceptLoop() {
  MLOG_INFO("Create thread: MIO_TCPServerAccept[%d]", static_cast<int>(getpid()));
  isrunning = 1;
  while (!stopping_) {
    if (sockfd < 0) {
      MLOG_ERROR("CONNECT: error port %d", port);
      MIO_Sleep_ms(1000);
      continue;
    }
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd = accept4(sockfd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      // Dispose sets `stopping_` before it shuts the socket down, so an accept that fails for that
      // reason ends the loop here without an error line or a pause.
      if (stopping_) break;
      MLOG_ERROR("CONNECT: error port %d: accept this time: %s", port, strerror(errno));
      MIO_Sleep_ms(1000);
      continue;
    }
    // Keepalive finds a peer that vanished without closing: after 20 idle seconds up to 5 probes
    // go out 2 seconds apart, so the connection fails after about 30 seconds and its receive
    // thread ends.
    const int on = 1, idle = 20, interval = 2, count = 5;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    MLOG_INFO("CONNECT: MIO_TCPServerAccept:client ip=%s,port=%d\n", PeerText(peer).c_str(),
              ntohs(peer.sin_port));
    connfd = fd;
    auto conn = std::make_shared<MIO_TCPConnection>(fd, peer);
    // The lock is held from the `connEnable` test until the slot is filled. Otherwise
    // setConnEnable(0) could run in between and miss a connection that is about to be served. The
    // accept check is therefore called with `mutex` held.
    MIO_LockGuard lock(mutex, "MIO_TCPServer", LOG_OFF);
    if (connEnable == 0) {
      MLOG_WARN("CONNECT: port %d is unnable to be connected", port);
      continue;  // the connection closes with its last owner
    }
    // Without its registration check the control port serves no one.
    if (port == kControlPort &&
        (CallbackAcceptCheck == nullptr || !CallbackAcceptCheck(this, peer))) {
      MLOG_WARN(
          "MultiControl: client ip(%s), port(%d) is unnable to be connected to port(%d), "
          "unregister!",
          PeerText(peer).c_str(), ntohs(peer.sin_port), port);
      continue;
    }
    int slot = -1;
    if (port == kLegacyPort) {
      // The newest legacy client takes the one slot; the older one is ended.
      if (conn_fds[0].conn) {
        MLOG_WARN("CONNECT: warning -- 5200 client %s has been closed. port = %d",
                  PeerText(conn_fds[0].conn->peer).c_str(), port);
        // Only shut down, not closed: the older receive thread still uses the descriptor. Its
        // later Release compares connection objects, so it does not clear the slot that the newer
        // client has taken by then.
        shutdown(conn_fds[0].conn->fd, SHUT_RDWR);
      }
      slot = 0;
    } else {
      for (int i = 0; i < TCP_CONN_MAX && slot < 0; ++i)
        if (!conn_fds[i].conn) slot = i;
      if (slot < 0) continue;  // all four slots are taken
    }
    // The new thread owns this object and frees it; it is deleted here only when no thread was
    // created.
    auto *start = new RecvStart{this, conn};
    if (MIO_Phread_create(&conn->thread, nullptr, MIO_TCPServerRecv, start, "TCPSerRecv") != 0) {
      delete start;
      continue;
    }
    MIO_Phread_detach(conn->thread, "TCPSerRecv");
    // The receive thread may already be running, but its Release needs `mutex`, so it cannot look
    // for its slot before the slot is filled here.
    conn_fds[slot].conn = conn;
    conn_fds[slot].conn_fd = fd;
    MLOG_INFO("CONNECT: ***TEST***  accept  index = %d, port = %d", slot, port);
    // Released before the pause, so that senders and ending connections do not wait 100 ms for the
    // lock.
    lock.Unlock();
    MIO_Sleep_ms(100);
  }
}

void *MIO_TCPServerRecv(void *arg) {
  MIO_SetThreadName("MIO_TCPServerRecv");
  std::unique_ptr<RecvStart> start(static_cast<RecvStart *>(arg));
  start->server->Serve(start->conn);
  // Nothing of the server is touched after this: its Dispose may be waiting for it.
  start->conn->Finish();
  return nullptr;
}

void MIO_ClientIp(const sockaddr_in &peer, std::uint8_t ip[4]) {
  const auto *b = reinterpret_cast<const std::uint8_t *>(&peer.sin_addr.s_addr);
  for (int i = 0; i < 4; ++i) ip[i] = b[3 - i];
}

// The port is compared in host byte order. The test of `ctrlByte` keeps leftover or zero bytes in
// a free record from matching a client.
bool MIO_ClientMatches(const _clientArray_t &record, const std::uint8_t ip[4], std::uint16_t port) {
  return record.ctrlByte != 0 && std::memcmp(record.IpAddr, ip, 4) == 0 && record.IpSrcPort == port;
}

// Runs `f` under `mutex` on the first record that matches the peer, or on a null pointer when none
// does, so each `f` has to handle null. The return type is deduced from the body, so this
// definition must stay above its callers.
template <typename F>
auto MIO_TCPServer::WithRecord(const sockaddr_in &peer, F &&f) {
  std::uint8_t ip[4];
  MIO_ClientIp(peer, ip);
  const std::uint16_t peer_port = ntohs(peer.sin_port);
  MIO_LockGuard lock(mutex, "MIO_TCPServer", LOG_OFF);
  for (_clientArray_t &r : linkInfo.clientArray)
    if (MIO_ClientMatches(r, ip, peer_port)) return f(&r);
  return f(static_cast<_clientArray_t *>(nullptr));
}

bool MIO_TCPServer::dataVersion_add(const sockaddr_in &peer) {
  return WithRecord(peer, [](_clientArray_t *r) {
    if (r != nullptr) ++r->dataVersion;
    return r != nullptr;
  });
}

bool MIO_TCPServer::dataVersion_set(const sockaddr_in &peer, std::uint32_t version) {
  return WithRecord(peer, [version](_clientArray_t *r) {
    if (r != nullptr) r->dataVersion = version;
    return r != nullptr;
  });
}

bool MIO_TCPServer::dataVersion_clear(const sockaddr_in &peer) {
  return WithRecord(peer, [](_clientArray_t *r) {
    if (r != nullptr) MLOG_DEBUG("dataVersion: client keeps %u", r->dataVersion);
    return r != nullptr;
  });
}

// The Companion test comes before the versions, so such a client is equal whatever it holds. For
// others, client 7 against device 9 gives 255, and client 9 against device 7 gives 1.
int MIO_TCPServer::dataVersion_compare(const sockaddr_in &peer, std::uint32_t version) {
  return WithRecord(peer, [version](_clientArray_t *r) {
    if (r == nullptr) return 254;
    if ((r->ctrlByte & CLIENT_COMPANION) != 0) return 0;
    if (r->dataVersion == version) return 0;
    MLOG_WARN("dataVersion: client %u, device %u", r->dataVersion, version);
    return r->dataVersion > version ? 1 : 255;
  });
}

void MIO_TCPServer::Serve(const std::shared_ptr<MIO_TCPConnection> &conn) {
  MLOG_INFO("CONNECT: Create thread: MIO_TCPServerRecv[%d]", static_cast<int>(getpid()));
  std::unique_ptr<std::uint8_t[]> recv_buf(new (std::nothrow) std::uint8_t[TCP_FRAME_MAX]);
  // Frames are handed over in a buffer of their own because the callback may write its reply
  // there; in `recv_buf` that would overwrite the frames that follow.
  std::unique_ptr<std::uint8_t[]> work(new (std::nothrow) std::uint8_t[TCP_WORK_BUFFER_SIZE]);
  if (!recv_buf || !work) {
    MLOG_ERROR("CONNECT: Malloc recv_buf Error");
    Release(conn);
    return;
  }
  // A reconnecting client keeps its version; the write gate still compares it with the
  // device's.
  dataVersion_clear(conn->peer);
  std::size_t held = 0;
  while (connEnable != 0) {
    // New bytes go behind the incomplete frame that MIO_CutFrames left. If a frame is too long for
    // the buffer, the room shrinks to 0, and recv's answer of 0 then ends the connection as a
    // close by the peer does.
    const ssize_t n = recv(conn->fd, recv_buf.get() + held, TCP_FRAME_MAX - held, 0);
    // `connEnable` is read again because it may have changed while recv was blocked; bytes
    // received after it went to 0 are not processed.
    if (n == 0 || connEnable == 0) break;
    if (n < 0) {
      MLOG_ERROR("CONNECT: recv data,len = %d, errno = %d, %s", static_cast<int>(n), errno,
                 strerror(errno));
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    held += static_cast<std::size_t>(n);
    const bool keep_open =
        MIO_CutFrames(recv_buf.get(), held, [&](const std::uint8_t *frame, std::size_t len) {
          std::memcpy(work.get(), frame, len);
          // Without a callback the frame is dropped and the connection stays open.
          return CallbackReceiveData == nullptr ||
                 CallbackReceiveData(this, conn->fd, work.get(), static_cast<int>(len)) >= 0;
        });
    if (!keep_open) break;
  }
  Release(conn);
}

// The shutdown tells the peer at once, while the descriptor stays open until the last holder lets
// go. If setConnEnable or a newer legacy client has already taken the connection out of its slot,
// no slot matches and nothing is cleared.
void MIO_TCPServer::Release(const std::shared_ptr<MIO_TCPConnection> &conn) {
  shutdown(conn->fd, SHUT_RDWR);
  MIO_LockGuard lock(mutex, "MIO_TCPServer", LOG_OFF);
  for (int i = 0; i < TCP_CONN_MAX; ++i) {
    if (conn_fds[i].conn == conn) {
      conn_fds[i].conn.reset();
      conn_fds[i].conn_fd = 0;
      MLOG_INFO("CONNECT: ***TEST***  close conn  index = %d, port = %d", i, port);
    }
  }
}

// Returns a shared pointer, so the descriptor stays open for the caller even if the slot is
// cleared right after the lock is released.
std::shared_ptr<MIO_TCPConnection> MIO_TCPServer::Find(int conn) {
  MIO_LockGuard lock(mutex, "MIO_TCPServer", LOG_OFF);
  for (const conn_fd_info &slot : conn_fds)
    if (slot.conn && slot.conn->fd == conn) return slot.conn;
  return nullptr;
}

long MIO_TCPServer::SendData(int conn, const void *buffer, std::size_t length) {
  // Answers 0 for these arguments; a descriptor found in no slot gives a null pointer, which the
  // overload answers with -1.
  if (buffer == nullptr || conn <= 0) {
    MLOG_ERROR("CONNECT: TCP send data error: ptr is null");
    return 0;
  }
  return SendData(Find(conn), buffer, length);
}

long MIO_TCPServer::SendData(const std::shared_ptr<MIO_TCPConnection> &c, const void *buffer,
                             std::size_t length) {
  if (!c || buffer == nullptr) return -1;
  std::lock_guard one_frame_at_a_time(c->send_lock);
  const auto *p = static_cast<const std::uint8_t *>(buffer);
  // Taken after the send lock, so waiting for another writer does not count. One deadline covers
  // the whole buffer: if the socket is full 1200 ms into a limit of 5000, poll waits at most 3800
  // ms more.
  const std::uint64_t deadline = MIO_GetMonotonic_ms() + g_tcp_timing.send_timeout_ms;
  std::size_t sent = 0;
  while (sent < length) {
    // MSG_DONTWAIT makes a full socket answer EAGAIN instead of blocking past the deadline, and
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that could end the
    // process.
    const ssize_t n = send(c->fd, p + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const std::uint64_t now = MIO_GetMonotonic_ms();
      if (now < deadline) {
        pollfd out{c->fd, POLLOUT, 0};
        poll(&out, 1, static_cast<int>(deadline - now));
        continue;
      }
      // Shut down, so that its receive thread ends too and the slot comes free.
      MLOG_ERROR("CONNECT: send to client %s:%d timed out after %u ms, connection closed",
                 PeerText(c->peer).c_str(), ntohs(c->peer.sin_port), g_tcp_timing.send_timeout_ms);
      shutdown(c->fd, SHUT_RDWR);
    }
    return -1;
  }
  return static_cast<long>(sent);
}

bool MIO_TCPServer::SlotPeer(int slot, sockaddr_in *peer) const {
  if (slot < 0 || slot >= TCP_CONN_MAX || peer == nullptr || !conn_fds[slot].conn) return false;
  *peer = conn_fds[slot].conn->peer;
  return true;
}

int MIO_TCPServer::getConnNum() {
  MIO_LockGuard lock(mutex, "MIO_TCPServer", LOG_OFF);
  int n = 0;
  for (const conn_fd_info &slot : conn_fds) n += slot.conn != nullptr;
  return n;
}

void MIO_TCPServer::setConnEnable(int value) {
  // The connections are moved out under the lock but waited for after it is released. Each receive
  // thread takes `mutex` in Release before it reports that it is done, so waiting with the lock
  // held would deadlock.
  std::vector<std::shared_ptr<MIO_TCPConnection>> closing;
  {
    MIO_LockGuard lock(mutex, "MIO_TCPServer", LOG_OFF);
    connEnable = value;
    if (value != 0) return;
    for (conn_fd_info &slot : conn_fds) {
      if (!slot.conn) continue;
      shutdown(slot.conn->fd, SHUT_RDWR);
      closing.push_back(std::move(slot.conn));
      slot.conn_fd = 0;
    }
  }
  // The receive threads end at their next receive; a handler that turns its own server
  // off runs on one of them and must not wait for itself.
  for (const auto &c : closing)
    if (!pthread_equal(c->thread, pthread_self())) c->WaitDone();
}

void MIO_TCPServer::setR47ConnEnable(int value) {
  MIO_LockGuard lock(mutex, "MIO_TCPServer", LOG_OFF);
  connEnable = value;
}

// The order matters: connections end first, because their threads use the server, then the accept
// thread is joined, and only then is the listening descriptor closed, so accept never runs on a
// reused number. The object frees itself, so the pointer is invalid afterwards.
void MIO_TCPServer::Dispose() {
  setConnEnable(0);
  stopping_ = true;
  if (sockfd >= 0) shutdown(sockfd, SHUT_RDWR);
  if (thread_started_) MIO_Phread_join(thread, nullptr, "TCPServerAccept");
  if (sockfd >= 0) close(sockfd);
  MIO_pthread_lock_destroy(EN_LOCK_MUTEX, &mutex, "MIO_TCPServer");
  delete this;
}
