// Our stand-in for the platform's register-access call: a request goes to the handler a
// test installed, or over the Unix socket the sandbox names in the environment to the
// virtual chassis, one request at a time; with neither, every call fails.
// On the socket each request is one message (the record); the answer is one message, the
// call's result (int32, little-endian) followed by the record as the far end left it.
#include "MIO_PlatReg.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "MIO_Fd.h"
#include "MIO_Log.h"

namespace {

constexpr std::uint32_t kMaxRecord = 4096;

struct PlatRegState {
  std::mutex mu;  // one request at a time, as the platform's drivers take them
  MIO_PlatRegHandler handler;
  std::string path;
  bool path_set = false;
  MIO_Fd fd;
  int answer_wait_ms = PLATREG_ANSWER_WAIT_MS;
  bool reported = false;  // the missing platform is logged once
};

PlatRegState &State() {
  static PlatRegState state;
  return state;
}

std::string SocketPath(PlatRegState &s) {
  if (s.path_set) return s.path;
  const char *env = std::getenv(PLATREG_SOCKET_ENV);
  return env != nullptr ? env : "";
}

bool Connect(PlatRegState &s, const std::string &path) {
  sockaddr_un addr{};
  if (path.size() >= sizeof(addr.sun_path)) return false;
  MIO_Fd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) return false;
  // A far end that stops reading or answering fails the call instead of holding every
  // caller of the chips for ever.
  const timeval wait{s.answer_wait_ms / 1000, (s.answer_wait_ms % 1000) * 1000};
  if (setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait)) != 0 ||
      setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait)) != 0) {
    return false;
  }
  s.fd = std::move(fd);
  return true;
}

enum class Sent { kNot, kUnanswered, kAnswered };

// One exchange on the open connection.
Sent Exchange(PlatRegState &s, void *request, std::uint32_t length, int *result) {
  ssize_t n;
  do {
    n = send(s.fd.get(), request, length, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(length)) return Sent::kNot;
  std::vector<std::uint8_t> answer(sizeof(std::int32_t) + length);
  do {
    n = recv(s.fd.get(), answer.data(), answer.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(answer.size())) return Sent::kUnanswered;
  std::int32_t r;
  std::memcpy(&r, answer.data(), sizeof(r));
  std::memcpy(request, answer.data() + sizeof(r), length);
  *result = r;
  return Sent::kAnswered;
}

}  // namespace

MIO_PlatRegHandler MIO_SetPlatRegHandler(MIO_PlatRegHandler handler) {
  PlatRegState &s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  std::swap(s.handler, handler);
  return handler;
}

void MIO_SetPlatRegSocket(const std::string &path, int answer_wait_ms) {
  PlatRegState &s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.path = path;
  s.answer_wait_ms = answer_wait_ms > 0 ? answer_wait_ms : PLATREG_ANSWER_WAIT_MS;
  s.path_set = !path.empty();
  s.fd.reset();
  s.reported = false;
}

extern "C" int PlatRegAccess(std::uint32_t length, std::uint32_t /*count*/, void *request) {
  if (request == nullptr || length < sizeof(comif_ioctl_t) || length > kMaxRecord) return -EINVAL;
  PlatRegState &s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.handler) return s.handler(request, length);
  const std::string path = SocketPath(s);
  if (path.empty()) {
    if (!s.reported) MLOG_ERROR("PlatRegAccess: no platform register access here; requests fail");
    s.reported = true;
    return -ENODEV;
  }
  // A request that could not be sent on a connection the far end dropped goes once more on
  // a new one; one that was sent is never repeated. A connection whose answer did not come
  // is dropped, so a late answer is never taken for the next request's.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!s.fd.valid() && !Connect(s, path)) break;
    int result = 0;
    const Sent sent = Exchange(s, request, length, &result);
    if (sent == Sent::kAnswered) return result;
    s.fd.reset();
    if (sent == Sent::kUnanswered) break;
  }
  if (!s.reported) MLOG_ERROR("PlatRegAccess: %s does not answer; requests fail", path.c_str());
  s.reported = true;
  return -EIO;
}
