// The chassis' links over borrowed descriptors, one thread each: read requests, hand them
// to the Chassis, write the replies (delayed ones when due). Ethernet: a datagram per frame
// (AF_PACKET socket, or a SOCK_SEQPACKET socketpair end in tests); serial: a pty master.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Chassis.h"
#include "Fd.h"

namespace vchassis {

class FdEndpoint {
 public:
  enum class Kind { kDatagram, kStream };
  using Clock = std::chrono::steady_clock;
  // The bytes read and when; the delays of what it answers count from that time.
  using Receive = std::function<std::vector<Outgoing>(const uint8_t *, size_t, Clock::time_point)>;
  using Extra = std::function<std::vector<Outgoing>(Clock::time_point)>;

  // `extra` is asked for further output each time the waker runs; its delays count from
  // the time it is given.
  FdEndpoint(int fd, Kind kind, Receive receive, Extra extra = nullptr);
  ~FdEndpoint();
  FdEndpoint(const FdEndpoint &) = delete;
  FdEndpoint &operator=(const FdEndpoint &) = delete;

  // Safe to call from any thread, even after the endpoint is gone.
  std::function<void()> Waker() const;
  void Stop();

 private:
  struct Pending {
    Bytes bytes;
    size_t sent = 0;
  };

  void Run();
  void Queue(std::vector<Outgoing> out, Clock::time_point base);
  void ReadOnce();
  void WriteReady();

  int fd_;
  Kind kind_;
  Receive receive_;
  Extra extra_;
  std::shared_ptr<UniqueFd> wake_;  // an eventfd: writing it never raises SIGPIPE
  std::atomic<bool> stop_{false};
  bool reading_ = true;
  Clock::time_point read_again_{};
  std::multimap<Clock::time_point, Bytes> delayed_;
  std::vector<Pending> ready_;
  std::thread thread_;
};

class EthernetEndpoint {
 public:
  EthernetEndpoint(int fd, Chassis &chassis);
  ~EthernetEndpoint();

 private:
  Chassis &chassis_;
  FdEndpoint ep_;
};

class SerialEndpoint {
 public:
  SerialEndpoint(int fd, Chassis &chassis);
  ~SerialEndpoint();

 private:
  Chassis &chassis_;
  FdEndpoint ep_;
};

// The platform call's requests: one record per datagram of a SOCK_SEQPACKET connection.
class PlatEndpoint {
 public:
  PlatEndpoint(int fd, Chassis &chassis);

 private:
  FdEndpoint ep_;
};

}  // namespace vchassis
