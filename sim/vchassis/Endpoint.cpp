// Link threads: poll() on the descriptor and an eventfd (stop, unsolicited output), with
// the poll time-out running delayed replies; no thread is ever cancelled.
#include "Endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vchassis {

namespace {
// A pty master without a slave open reports hang-up until someone opens it again.
constexpr auto kHangupPause = std::chrono::milliseconds(100);
constexpr size_t kReadSize = 65536;
}  // namespace

// Everything the thread needs is set up here before it starts. The eventfd is held by shared_ptr
// so that wakers given out can outlive the endpoint. The descriptor is only borrowed: it is not
// closed here and must stay open until Stop has joined the thread.
FdEndpoint::FdEndpoint(int fd, Kind kind, Receive receive, Extra extra)
    : fd_(fd),
      kind_(kind),
      receive_(std::move(receive)),
      extra_(std::move(extra)),
      wake_(std::make_shared<UniqueFd>(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))) {
  // read() and write() take no per-call flag against blocking, so a stream needs O_NONBLOCK;
  // datagrams pass MSG_DONTWAIT on each call instead.
  if (kind_ == Kind::kStream) {
    int flags = fcntl(fd_, F_GETFL);
    if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  }
  // Started in the body, once all members are initialised, because Run uses them at once.
  thread_ = std::thread([this] { Run(); });
}

FdEndpoint::~FdEndpoint() { Stop(); }

std::function<void()> FdEndpoint::Waker() const {
  std::shared_ptr<UniqueFd> wake = wake_;
  // The lambda holds the eventfd and not `this`, so calling it late writes to a descriptor that is
  // still open.
  return [wake] {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake->get(), &one, sizeof one);
  };
}

void FdEndpoint::Stop() {
  if (!thread_.joinable()) return;
  // The flag goes up before the wake, so the thread finds it set when poll() returns.
  stop_ = true;
  Waker()();
  thread_.join();
}

// Sorts replies into ready_ and delayed_, both touched by the link thread alone. A reply with
// delay_us 5000 to bytes read at T is due at T + 5 ms, however long the handler took; equal due
// times keep their insertion order.
void FdEndpoint::Queue(std::vector<Outgoing> out, Clock::time_point base) {
  // What is due by now goes before anything new that is not delayed.
  while (!delayed_.empty() && delayed_.begin()->first <= base) {
    ready_.push_back({std::move(delayed_.begin()->second)});
    delayed_.erase(delayed_.begin());
  }
  for (Outgoing &o : out) {
    if (o.delay_us == 0) {
      ready_.push_back({std::move(o.bytes)});
    } else {
      delayed_.emplace(base + std::chrono::microseconds(o.delay_us), std::move(o.bytes));
    }
  }
}

void FdEndpoint::ReadOnce() {
  static thread_local Bytes buf(kReadSize);
  const Clock::time_point at = Clock::now();
  ssize_t n = kind_ == Kind::kDatagram ? recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT)
                                       : read(fd_, buf.data(), buf.size());
  if (n > 0) {
    Queue(receive_(buf.data(), static_cast<size_t>(n), at), at);
    return;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n == 0 && kind_ == Kind::kDatagram) {
    reading_ = false;  // the socketpair's other end is closed
    return;
  }
  // End of file or an error on a stream would make poll() return at once again and again, so
  // reading rests for kHangupPause while writes and wakes go on.
  read_again_ = Clock::now() + kHangupPause;
}

// Sends from the front until the descriptor would block. If a stream takes 60 of 100 bytes, `sent`
// stays at 60 and the rest goes out first at the next POLLOUT, so replies never interleave.
void FdEndpoint::WriteReady() {
  while (!ready_.empty()) {
    Pending &p = ready_.front();
    ssize_t n;
    if (kind_ == Kind::kDatagram) {
      n = send(fd_, p.bytes.data(), p.bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      // A datagram goes out whole or not at all, so success counts as all its bytes.
      if (n >= 0) n = static_cast<ssize_t>(p.bytes.size());
    } else {
      n = write(fd_, p.bytes.data() + p.sent, p.bytes.size() - p.sent);
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) return;
      std::fprintf(stderr, "vchassis: send failed: %s; reply dropped\n", std::strerror(errno));
      n = static_cast<ssize_t>(p.bytes.size() - p.sent);
    }
    p.sent += static_cast<size_t>(n);
    if (p.sent < p.bytes.size()) return;
    ready_.erase(ready_.begin());
  }
}

void FdEndpoint::Run() {
  while (!stop_) {
    Clock::time_point now = Clock::now();
    int timeout = -1;
    auto consider = [&](Clock::time_point at) {
      // Rounded up: with 0.3 ms left, a time-out of 0 would spin until the reply is due. A time
      // already past gives 0, and -1 waits without limit.
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(at - now).count();
      int t = ms < 0 ? 0 : static_cast<int>(ms);
      if (timeout < 0 || t < timeout) timeout = t;
    };
    if (!delayed_.empty()) consider(delayed_.begin()->first);
    bool paused = read_again_ > now;
    if (paused) consider(read_again_);

    pollfd fds[2] = {{wake_->get(), POLLIN, 0}, {fd_, 0, 0}};
    if (reading_ && !paused) fds[1].events |= POLLIN;
    if (!ready_.empty()) fds[1].events |= POLLOUT;
    // poll() reports hang-up even when no events are asked for, so an idle or paused descriptor is
    // left out altogether.
    int nfds = fds[1].events ? 2 : 1;
    if (poll(fds, static_cast<nfds_t>(nfds), timeout) < 0 && errno != EINTR) {
      std::fprintf(stderr, "vchassis: poll failed: %s\n", std::strerror(errno));
      return;
    }
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      // One read clears the count of all wakes so far, so several wakes may lead to a single
      // extra_ call.
      [[maybe_unused]] ssize_t n = read(wake_->get(), &count, sizeof count);
      if (stop_) return;
      if (extra_) {
        const Clock::time_point at = Clock::now();
        Queue(extra_(at), at);
      }
    }
    if (nfds == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      if (fds[1].events & POLLIN) ReadOnce();
    }
    now = Clock::now();
    while (!delayed_.empty() && delayed_.begin()->first <= now) {
      ready_.push_back({std::move(delayed_.begin()->second)});
      delayed_.erase(delayed_.begin());
    }
    WriteReady();
  }
}

EthernetEndpoint::EthernetEndpoint(int fd, Chassis &chassis)
    : chassis_(chassis),
      ep_(
          fd, FdEndpoint::Kind::kDatagram,
          [&chassis](const uint8_t *p, size_t n, FdEndpoint::Clock::time_point) {
            return chassis.OnEthernetFrame(p, n);
          },
          [&chassis](FdEndpoint::Clock::time_point) { return chassis.TakeUnsolicited(); }) {
  // Registered before the wake below, so a report raised between the two still wakes the thread.
  chassis_.SetUnsolicitedNotify(ep_.Waker());
  ep_.Waker()();  // reports raised before the link was attached
}

// Runs before ep_ is destroyed, which then joins the thread; chassis_ must outlive both.
EthernetEndpoint::~EthernetEndpoint() { chassis_.SetUnsolicitedNotify(nullptr); }

// The terminal settings are read as each chunk arrives: the program may change them at any
// time.
SerialEndpoint::SerialEndpoint(int fd, Chassis &chassis)
    : chassis_(chassis),
      ep_(
          fd, FdEndpoint::Kind::kStream,
          [&chassis, fd](const uint8_t *p, size_t n, FdEndpoint::Clock::time_point at) {
            return chassis.OnSerialBytes(p, n, LineOfFd(fd), at);
          },
          [&chassis](FdEndpoint::Clock::time_point at) { return chassis.TakeSerialInjected(at); }) {
  chassis_.SetSerialNotify(ep_.Waker());
  ep_.Waker()();  // bytes injected before the link was attached
}

PlatEndpoint::PlatEndpoint(int fd, Chassis &chassis)
    : ep_(fd, FdEndpoint::Kind::kDatagram,
          [&chassis](const uint8_t *p, size_t n, FdEndpoint::Clock::time_point) {
            return chassis.OnPlatRequest(p, n);
          }) {}

SerialEndpoint::~SerialEndpoint() { chassis_.SetSerialNotify(nullptr); }

}  // namespace vchassis
