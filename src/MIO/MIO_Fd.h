// An owned file descriptor, closed when it goes out of scope.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <utility>

class MIO_Fd {
 public:
  explicit MIO_Fd(int fd = -1) : fd_(fd) {}
  ~MIO_Fd() { reset(); }
  MIO_Fd(MIO_Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  MIO_Fd &operator=(MIO_Fd &&other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  MIO_Fd(const MIO_Fd &) = delete;
  MIO_Fd &operator=(const MIO_Fd &) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Writes until all `len` bytes are out, an error, or a write that takes nothing;
// interrupted writes are retried. Answers the bytes written.
inline std::size_t MIO_WriteAll(int fd, const void *data, std::size_t len) {
  const char *p = static_cast<const char *>(data);
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = write(fd, p + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}
