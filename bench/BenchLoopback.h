// A bare TCP echo on the loopback address: the floor of every benchmark whose answer
// crosses a connection, for a frame or for any number of bytes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <thread>

namespace benchsupport {

inline int ConnectTo(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  return fd;
}

inline bool ReadExactly(int fd, std::uint8_t *buf, std::size_t n) {
  for (std::size_t got = 0; got < n;) {
    const ssize_t r = read(fd, buf + got, n - got);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// A connection to a thread that sends back whatever it reads, for the object's life.
class LoopbackEcho {
 public:
  LoopbackEcho() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(listener_, 1);
    socklen_t len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len);
    echo_ = std::thread([this] {
      const int c = accept(listener_, nullptr, nullptr);
      const int on = 1;
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::uint8_t buf[4096];
      for (ssize_t n; (n = read(c, buf, sizeof buf)) > 0;)
        write(c, buf, static_cast<std::size_t>(n));
      close(c);
    });
    fd_ = ConnectTo(ntohs(a.sin_port));
  }
  ~LoopbackEcho() {
    close(fd_);
    echo_.join();
    close(listener_);
  }
  LoopbackEcho(const LoopbackEcho &) = delete;
  LoopbackEcho &operator=(const LoopbackEcho &) = delete;

  int fd() const { return fd_; }
  // `n` bytes out and the same `n` back into `back`; the writes go from a thread of their
  // own, so that an answer larger than the socket buffers cannot stall both ends.
  bool Echo(const std::uint8_t *data, std::size_t n, std::uint8_t *back) {
    bool sent = true;
    std::thread writer([&] {
      for (std::size_t done = 0; done < n;) {
        const ssize_t w = write(fd_, data + done, n - done);
        if (w <= 0) {
          sent = false;
          return;
        }
        done += static_cast<std::size_t>(w);
      }
    });
    const bool got = ReadExactly(fd_, back, n);
    writer.join();
    return sent && got;
  }

 private:
  int listener_ = -1;
  int fd_ = -1;
  std::thread echo_;
};

}  // namespace benchsupport
