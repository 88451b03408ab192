// Control protocol test client: frame layout, checksum, stream cutting and the TCP connection
// with label matching, multi-packet reads and event acknowledgements.

#include "TestClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace qclient {
namespace {

using Clock = std::chrono::steady_clock;

// Limits each wait for the socket to become writable, not the whole send, so a slow peer that
// keeps taking bytes can hold SendRaw longer than this.
constexpr int kSendTimeoutMs = 5000;
// With kPieceSize bytes in each piece, 1024 pieces come to 60 MiB, the most ReadAll would gather
// at that piece size.
constexpr uint32_t kMaxPieces = 1024;  // guards against a corrupt piece count

// Overwrites in place, low byte first, so 0x1234 is stored as 34 12. The vector must already reach
// past at + 1, because nothing here grows it.
void Put16(std::vector<uint8_t> &f, size_t at, uint16_t v) {
  f[at] = static_cast<uint8_t>(v);
  f[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(std::vector<uint8_t> &f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t Get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Get32(const uint8_t *p) {
  // Each byte is widened before its shift; otherwise a top byte of 0x80 or more would be shifted
  // into the sign bit of an int.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool IsMagic(uint8_t a, uint8_t b) { return (a == 0x55 && b == 0xAA) || (a == 0xAA && b == 0x55); }

// 18-byte request header; PortAdd and BoardAdd stay 0.
std::vector<uint8_t> Header(const Request &req, uint16_t data_length) {
  // The zero fill also leaves the ACK byte at offset 2 at 0 in what is sent.
  std::vector<uint8_t> f(kHeaderSize, 0);
  f[0] = 0x55;
  f[1] = 0xAA;
  f[3] = req.label;
  f[4] = req.source_add;
  f[5] = req.dest_add;
  f[6] = req.dev_type;
  f[10] = req.code;
  f[11] = req.packet_type;
  Put32(f, 12, req.reg_address);
  Put16(f, 16, data_length);
  return f;
}

// Must be the last step in building a frame, since a byte changed afterwards no longer agrees with
// the sum. The frame grows first because Checksum expects the full length and leaves out the last
// two bytes itself.
void Seal(std::vector<uint8_t> &f) {
  f.resize(f.size() + kChecksumSize);
  Put16(f, f.size() - kChecksumSize, Checksum(f.data(), f.size()));
}

int RemainingMs(Clock::time_point deadline) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Clamped at 0 because poll() takes a negative timeout as "wait forever".
  return ms > 0 ? static_cast<int>(ms) : 0;
}

}  // namespace

uint16_t Checksum(const uint8_t *frame, size_t frame_len) {
  if (frame == nullptr) return 0;
  uint32_t sum = 0x5555;
  // The two magic bytes are left out, so 55 AA and AA 55 frames with equal contents have equal
  // sums. Writing the bound as i + 2 < frame_len avoids an unsigned wrap on tiny lengths; 4 bytes
  // or fewer simply give 0x5555.
  for (size_t i = 2; i + 2 < frame_len; ++i) sum += frame[i];
  return static_cast<uint16_t>(sum);
}

const char *AckName(uint8_t ack) {
  switch (ack) {
    case 0:
      return "ACK_OK";
    case 1:
      return "ACK_PROTOCOL_VERIFY_ERROR";
    case 2:
      return "ACK_PROTOCOL_LENGTH_ERROR";
    case 3:
      return "ACK_PROTOCOL_NOTVALIDCMD";
    case 4:
      return "ACK_PROTOCOL_JSON_INCOMPLETE";
    case 5:
      return "ACK_PROTOCOL_ID_NOTEXIST";
    case 6:
      return "ACK_PROTOCOL_ID_ALREADYEXIST";
    case 17:
      return "ACK_MANAGE_DATA_MISMATCH";
    case 18:
      return "ACK_MANAGE_PARAM_INVALID";
    case 19:
      return "ACK_MANAGE_RAM_ERROR";
    case 20:
      return "ACK_MANAGE_MIO_ERROR";
    case 33:
      return "ACK_BACKBOARD_FPGA_ERROR";
    case 34:
      return "ACK_BACKBOARD_MCU_ERROR";
    case 49:
      return "ACK_SUBCARD_TIMEOUT";
    case 50:
      return "ACK_SUBCARD_VERIFY_ERROR";
    case 51:
      return "ACK_SUBCARD_MODELID_ERROR";
    case 52:
      return "ACK_SUBCARD_SLOTID_ERROR";
    case 65:
      return "ACK_DEVICE_BUSY";
    case 66:
      return "ACK_DEVICE_POWER_OFF";
    case 67:
      return "ACK_DEVICE_IS_CONTROLLED";
    case 68:
      return "ACK_NEED_SYNC";
    default:
      return "ACK_UNKNOWN";
  }
}

std::vector<uint8_t> BuildFrame(const Request &req) {
  // Counts everything between the frame header and the checksum. With 3 extension bytes and 10
  // payload bytes it is 18 + 3 + 10 = 31, and the finished frame has 18 + 31 + 2 = 51 bytes.
  const size_t data_length = kAppHeaderSize + req.ext.size() + req.payload.size();
  std::vector<uint8_t> f = Header(req, static_cast<uint16_t>(data_length));
  f.resize(kHeaderSize + kAppHeaderSize, 0);
  // Offsets 18-19 (DataLength2) are not interpreted and stay 0.
  f[20] = req.access;
  Put32(f, 21, req.packet_sum);
  Put32(f, 25, req.packet_seq);
  f[29] = req.sel;
  f[30] = req.base;
  Put32(f, 31, req.arg);
  // An extension of 300 bytes is announced as 44. ParseFrame would then take 44 bytes as extension
  // data and count the other 256 as the start of the payload.
  f[35] = static_cast<uint8_t>(req.ext.size());
  f.insert(f.end(), req.ext.begin(), req.ext.end());
  f.insert(f.end(), req.payload.begin(), req.payload.end());
  Seal(f);
  return f;
}

std::vector<uint8_t> BuildLegacyFrame(const Request &req, uint16_t read_length) {
  // Any code other than 0 counts as a write. A read frame is 20 bytes long whatever read_length it
  // announces, as that length describes data wanted and not data carried.
  const bool write = req.code != 0;
  std::vector<uint8_t> f =
      Header(req, write ? static_cast<uint16_t>(req.payload.size()) : read_length);
  if (write) f.insert(f.end(), req.payload.begin(), req.payload.end());
  Seal(f);
  return f;
}

std::optional<Reply> ParseFrame(const uint8_t *data, size_t len, size_t *consumed) {
  size_t ignored = 0;
  // Gives the code below one place to store the count, whether or not the caller passed a pointer.
  size_t &used = consumed != nullptr ? *consumed : ignored;
  used = 0;
  if (data == nullptr || len < 2) return std::nullopt;
  if (!IsMagic(data[0], data[1])) {
    // Skip to the next place a frame could start (a lone last byte may be half a magic).
    size_t i = 1;
    // The search starts at index 1, so at least one byte is dropped and a calling loop makes
    // progress. For 00 11 55 AA it stops at 2; for 00 55 it stops at 1 and keeps the 55 until the
    // next byte arrives.
    while (i < len &&
           !(i + 1 < len ? IsMagic(data[i], data[i + 1]) : (data[i] == 0x55 || data[i] == 0xAA)))
      ++i;
    used = i;
    return std::nullopt;
  }
  // 20 bytes is the shortest possible frame, and having them guarantees that the length field at
  // offset 16 can be read.
  if (len < kHeaderSize + kChecksumSize) return std::nullopt;
  const uint16_t data_length = Get16(data + 16);
  const size_t total = kHeaderSize + data_length + kChecksumSize;
  if (len < total) return std::nullopt;

  Reply r;
  r.head0 = data[0];
  r.head1 = data[1];
  r.ack = data[2];
  r.label = data[3];
  r.source_add = data[4];
  r.dest_add = data[5];
  r.dev_type = data[6];
  r.port_add = data[7];
  r.board_add = Get16(data + 8);
  r.code = data[10];
  r.packet_type = data[11];
  r.reg_address = Get32(data + 12);
  r.data_length = data_length;
  r.raw.assign(data, data + total);
  // A wrong checksum does not reject the frame. It is still cut from the stream and returned, so a
  // caller that cares has to test checksum_ok.
  r.checksum_ok = Get16(data + total - kChecksumSize) == Checksum(data, total);

  const uint8_t *area = data + kHeaderSize;
  size_t skip = 0;
  if ((r.packet_type == kApplicationPacket || r.packet_type == kEventPacket) &&
      data_length >= kAppHeaderSize) {
    r.has_app_header = true;
    r.data_length2 = Get16(area);
    r.access = area[2];
    r.packet_sum = Get32(area + 3);
    r.packet_seq = Get32(area + 7);
    r.sel = area[11];
    r.base = area[12];
    r.arg = Get32(area + 13);
    // The cut keeps skip within the data area, so the payload length below cannot wrap. With
    // data_length 20 and an announced extension of 5, ext gets 2 bytes and the payload is empty.
    const size_t ext_len = std::min<size_t>(area[17], data_length - kAppHeaderSize);
    r.ext.assign(reinterpret_cast<const char *>(area + kAppHeaderSize), ext_len);
    skip = kAppHeaderSize + ext_len;
  }
  r.payload.assign(reinterpret_cast<const char *>(area + skip), data_length - skip);
  used = total;
  return r;
}

Connection::~Connection() { Close(); }

// May be called repeatedly. Bytes already in in_ stay, so Receive can still hand out complete
// frames after a close; Connect is what empties the buffer.
void Connection::Close() {
  if (fd_ < 0) return;
  if (reset_on_close_) {
    // Linger switched on with zero seconds makes close() drop unsent data and send a reset, which
    // keeps the local port out of TIME_WAIT.
    linger lg{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  }
  ::close(fd_);
  fd_ = -1;
}

bool Connection::Connect(const std::string &host, uint16_t port, uint16_t local_port,
                         int timeout_ms) {
  // The old socket goes first, while reset_on_close_ still describes it. The buffer is then
  // cleared, since leftover bytes would otherwise be parsed as the start of the new stream.
  Close();
  in_.clear();
  peer_closed_ = false;
  discarded_ = 0;
  events_.clear();
  unmatched_.clear();

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  sockaddr_in peer = *reinterpret_cast<const sockaddr_in *>(found->ai_addr);
  freeaddrinfo(found);
  peer.sin_port = htons(port);

  // Non-blocking mode lets timeout_ms bound the connect, and makes a full send buffer show up as
  // EAGAIN, which both sending loops rely on.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return false;
  const int one = 1;
  // Split sends must leave as separate segments.
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (receive_buffer_ > 0)
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer_, sizeof receive_buffer_);
  reset_on_close_ = local_port != 0;
  if (local_port != 0) {
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(local_port);
    if (::bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
      Close();
      return false;
    }
  }
  if (::connect(fd_, reinterpret_cast<sockaddr *>(&peer), sizeof peer) != 0) {
    if (errno != EINPROGRESS) {
      Close();
      return false;
    }
    // The socket turns writable when the attempt ends, whether it worked or not, so SO_ERROR must
    // be read to tell the two apart. A timeout or an interrupted poll counts as failure.
    pollfd p{fd_, POLLOUT, 0};
    int err = 0;
    socklen_t err_len = sizeof err;
    if (::poll(&p, 1, timeout_ms) != 1 ||
        getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &err_len) != 0 || err != 0) {
      Close();
      return false;
    }
  }
  return true;
}

// Repeats until all bytes are handed to the system, as one send() may take only some. After a
// false result part of the data may have left already, so the stream can stand in the middle of a
// frame. MSG_NOSIGNAL turns a broken connection into an error return in place of SIGPIPE.
bool Connection::SendRaw(const void *bytes, size_t len) {
  if (fd_ < 0) return false;
  const auto *p = static_cast<const uint8_t *>(bytes);
  while (len > 0) {
    ssize_t n = ::send(fd_, p, len, MSG_NOSIGNAL);
    if (n > 0) {
      p += n;
      len -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pf{fd_, POLLOUT, 0};
      if (::poll(&pf, 1, kSendTimeoutMs) != 1) return false;
    } else {
      return false;
    }
  }
  return true;
}

long Connection::SendUntilStalled(const std::vector<uint8_t> &frame, int stall_ms,
                                  long max_frames) {
  if (fd_ < 0 || frame.empty()) return -1;
  // The counter rises only after a frame has gone out whole. If the stall comes halfway through
  // the fourth frame the answer is 3, and the peer is left with a partial frame.
  for (long frames = 0; frames < max_frames; ++frames) {
    for (size_t done = 0; done < frame.size();) {
      const ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd pf{fd_, POLLOUT, 0};
        const int ready = ::poll(&pf, 1, stall_ms);
        if (ready == 0) return frames;
        // An interrupted poll leaves revents at 0, so control falls through to another send() and
        // the next wait gets the full stall_ms again.
        if (ready < 0 && errno != EINTR) return -1;
        if ((pf.revents & (POLLERR | POLLHUP)) != 0) return -1;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return -1;
      }
    }
  }
  return -1;
}

bool Connection::EndedUnread(int timeout_ms) {
  if (fd_ < 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    // POLLRDHUP reports the peer's shutdown even while unread data is queued, which a read would
    // only reveal after draining it. Errors and hang-ups are reported without being asked for.
    pollfd p{fd_, POLLRDHUP, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 0) return true;
  }
}

bool Connection::Send(const std::vector<uint8_t> &frame) {
  return SendRaw(frame.data(), frame.size());
}

bool Connection::SendSplit(const std::vector<uint8_t> &bytes, size_t split_at) {
  // A split point past the end sends everything in the first part, and the second send then
  // succeeds with zero bytes.
  split_at = std::min(split_at, bytes.size());
  if (!SendRaw(bytes.data(), split_at)) return false;
  // Long enough for the first part to be read on its own by the peer.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return SendRaw(bytes.data() + split_at, bytes.size() - split_at);
}

// Does at most one recv() and appends what it got to in_. True means "try again" and not "data
// arrived": an interrupted call also returns true, so callers keep their own deadline.
bool Connection::ReadSome(int timeout_ms) {
  if (fd_ < 0 || peer_closed_) return false;
  pollfd p{fd_, POLLIN, 0};
  int ready = ::poll(&p, 1, timeout_ms);
  if (ready < 0 && errno == EINTR) return true;
  if (ready == 0) return false;
  if (ready < 0) {
    Close();  // the socket is unusable; later calls fail at once
    return false;
  }
  uint8_t chunk[65536];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n > 0) {
    in_.insert(in_.end(), chunk, chunk + n);
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  peer_closed_ = true;  // orderly close or reset
  return false;
}

std::optional<Reply> Connection::Receive(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    size_t used = 0;
    // Parsing comes before reading, so frames already buffered are delivered even with a timeout
    // of 0 or after the peer has closed.
    std::optional<Reply> r = ParseFrame(in_.data(), in_.size(), &used);
    if (used > 0) in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(used));
    if (r) return r;
    if (used > 0) {
      discarded_ += used;
      // Skipped bytes may be followed by a complete frame, so the buffer is parsed again before
      // waiting on the socket.
      continue;
    }
    if (fd_ < 0 || peer_closed_) return std::nullopt;
    // With no time left, ReadSome still polls once and picks up data that has already arrived. If
    // the peer closes early, the loop goes round once more and ends at the check above.
    if (!ReadSome(RemainingMs(deadline)) && RemainingMs(deadline) == 0) return std::nullopt;
  }
}

// Has to read in order to notice the close, because recv() reports the end of the stream only
// after the data queued before it.
bool Connection::Closed(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!peer_closed_ && fd_ >= 0) {
    if (!ReadSome(RemainingMs(deadline)) && RemainingMs(deadline) == 0) break;
  }
  return peer_closed_;
}

std::optional<Reply> Connection::WaitReply(uint8_t label, int timeout_ms, bool event_request) {
  // One deadline covers the whole wait, so unrelated frames do not extend it. Frames set aside by
  // an earlier wait are not searched here.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    std::optional<Reply> r = Receive(RemainingMs(deadline));
    if (!r) return std::nullopt;
    if (r->label == label && (event_request || !r->IsEvent())) return r;
    (r->IsEvent() ? events_ : unmatched_).push_back(std::move(*r));
  }
}

// Matching rests on the label alone, so requests whose answers may overlap need different labels.
std::optional<Reply> Connection::Call(const Request &req, int timeout_ms) {
  if (!Send(BuildFrame(req))) return std::nullopt;
  return WaitReply(req.label, timeout_ms, req.packet_type == kEventPacket);
}

std::optional<std::string> Connection::ReadAll(Request req, int timeout_ms, Reply *first) {
  // The request was passed by value, so its piece fields can be changed freely. For an answer with
  // packet_sum 3 the calls carry packet_seq 0, 1 and 2, each with its own timeout_ms.
  req.packet_seq = 0;
  std::optional<Reply> r = Call(req, timeout_ms);
  if (!r) return std::nullopt;
  if (first != nullptr) *first = *r;
  std::string all = std::move(r->payload);
  // A refused read also returns here, with whatever payload came along and not nullopt. Callers
  // tell the two apart by the ack in *first, as JoinAsPc does.
  if (r->ack != 0 || r->packet_sum <= 1) return all;
  const uint32_t sum = r->packet_sum;
  if (sum > kMaxPieces) return std::nullopt;
  req.packet_sum = sum;
  for (uint32_t k = 1; k < sum; ++k) {
    req.packet_seq = k;
    std::optional<Reply> piece = Call(req, timeout_ms);
    // Each piece must repeat the sum of the first answer; a changed sum would mean the pieces do
    // not belong to one reply.
    if (!piece || piece->ack != 0 || piece->packet_seq != k || piece->packet_sum != sum)
      return std::nullopt;
    all += piece->payload;
  }
  return all;
}

bool Connection::AckEvent(const Reply &event, uint8_t ack) {
  if (event.raw.size() < kHeaderSize) return false;
  // Starting from the event's own header carries its addresses, code and register address back
  // unchanged. Only the 18 header bytes are copied, so the event's data and old checksum stay
  // behind.
  std::vector<uint8_t> f(event.raw.begin(), event.raw.begin() + kHeaderSize);
  f[0] = 0xAA;
  f[1] = 0x55;
  f[2] = ack;
  f[3] = event.label;
  f[11] = kEventPacket;
  // No data: complete at 20 bytes however the peer measures frame completeness.
  Put16(f, 16, 0);
  Seal(f);
  return Send(f);
}

std::vector<uint8_t> RegistrationDatagram(const char *keyword, uint16_t port, uint8_t version) {
  // The + 1 includes the terminating 0 byte. For port 5000 (0x1388) and version 3 the bytes after
  // the keyword are 00 00 03 88 13.
  std::vector<uint8_t> d(keyword, keyword + std::strlen(keyword) + 1);
  d.push_back(0x00);
  d.push_back(version);
  d.push_back(static_cast<uint8_t>(port));
  d.push_back(static_cast<uint8_t>(port >> 8));
  return d;
}

// Binding to port 0 makes the system choose a free port, which getsockname then reveals. The port
// is not reserved once the socket is closed, so it should be used soon. Returns 0 on failure.
uint16_t FreeTcpPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

// The constructor reports no failure. If no socket could be made, fd_ stays negative, port()
// answers 0 and the destructor has nothing to close.
UdpSocket::UdpSocket(const std::string &local, uint16_t port)
    : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
  // Only for a port of our choosing: with address reuse on, a port the system picks may be
  // one another reusing socket holds already, which then takes our answers.
  const int on = 1;
  if (port != 0) setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, local.c_str(), &a.sin_addr);
  ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
}

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

uint16_t UdpSocket::port() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

bool UdpSocket::Send(const std::string &to, uint16_t to_port,
                     const std::vector<uint8_t> &datagram) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(to_port);
  if (inet_pton(AF_INET, to.c_str(), &a.sin_addr) != 1) return false;
  return ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&a),
                  sizeof a) == static_cast<ssize_t>(datagram.size());
}

std::optional<std::vector<uint8_t>> UdpSocket::Receive(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) != 1) return std::nullopt;
  // Larger than any UDP payload, so a datagram is not cut short. An empty datagram gives an empty
  // vector, which differs from the nullopt of a timeout.
  std::vector<uint8_t> b(65536);
  const ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
  if (n < 0) return std::nullopt;
  b.resize(static_cast<size_t>(n));
  return b;
}

int ClientEntry(const std::vector<uint8_t> &answer, uint16_t port) {
  // Entries of 7 bytes follow 77 fixed bytes, with the port at entry offset 4 and the ctrlByte at
  // 6. The second entry starts at 84, has its port in bytes 88-89 and its ctrlByte in 90, so it
  // needs an answer of at least 91 bytes.
  constexpr size_t kFixed = 77, kPerClient = 7;
  for (size_t at = kFixed; at + kPerClient <= answer.size(); at += kPerClient)
    if (Get16(&answer[at + 4]) == port) return answer[at + 6];
  return -1;
}

const char *PcJoinStepName(PcJoin::Step step) {
  switch (step) {
    case PcJoin::kDone:
      return "done";
    case PcJoin::kLink:
      return "link";
    case PcJoin::kConnect:
      return "connect";
    case PcJoin::kControl:
      return "control";
    case PcJoin::kSync:
      return "sync";
  }
  return "?";
}

PcJoin JoinAsPc(Connection &conn, const std::string &host, uint16_t udp_port, uint16_t tcp_port,
                int timeout_ms, int udp_wait_ms) {
  constexpr uint8_t kControlConnected = 0x03;
  PcJoin join;
  UdpSocket udp("0.0.0.0");
  join.port = FreeTcpPort();
  // A failed send and a missing answer both become an empty vector, for which ClientEntry returns
  // -1, so each request needs only one check.
  auto ask = [&](const char *keyword) {
    if (!udp.Send(host, udp_port, RegistrationDatagram(keyword, join.port)))
      return std::vector<uint8_t>{};
    return udp.Receive(udp_wait_ms).value_or(std::vector<uint8_t>{});
  };
  // At this step it is enough that the announced port is listed; its ctrlByte may have any value.
  if (ClientEntry(ask("reqQUORVEST_LINK:"), join.port) < 0) {
    join.failed_at = PcJoin::kLink;
    return join;
  }
  // Connecting from the announced port ties the TCP connection to the entry just registered, since
  // entries are looked up by port.
  if (!conn.Connect(host, tcp_port, join.port, timeout_ms)) {
    join.failed_at = PcJoin::kConnect;
    return join;
  }
  // The comparison is exact: control and connected must be set and no other bit, so 0x07 fails
  // too. From here on a failure leaves conn open for the caller.
  if (ClientEntry(ask("reqQUORVEST_CTRL:"), join.port) != kControlConnected) {
    join.failed_at = PcJoin::kControl;
    return join;
  }
  Request full_detail;
  full_detail.label = 1;
  full_detail.access = kJsonRead;
  full_detail.base = 0x11;
  full_detail.sel = 0x00;
  std::optional<std::string> all = conn.ReadAll(full_detail, timeout_ms, &join.sync);
  // The ack needs its own test because ReadAll returns a value even when the device refused the
  // read.
  if (!all || join.sync.ack != 0) {
    join.failed_at = PcJoin::kSync;
    return join;
  }
  join.full_detail = std::move(*all);
  return join;
}

}  // namespace qclient
