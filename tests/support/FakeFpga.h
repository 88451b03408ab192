// A scripted auxiliary FPGA on one end of a socket pair, for the link's unit tests: it
// records every request frame and answers with what the test's handler returns. Its
// frames are built here by hand from the wire tables.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

inline void Put16(Bytes &b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Put32(Bytes &b, std::uint32_t v) {
  Put16(b, v);
  Put16(b, v >> 16);
}
inline std::uint32_t Get32(const std::uint8_t *p) {
  return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint16_t Get16(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// 0x5555 plus the sum of the bytes, little-endian.
inline void PutSum(Bytes &b, std::size_t from) {
  std::uint32_t s = 0x5555;
  for (std::size_t i = from; i < b.size(); ++i) s += b[i];
  Put16(b, s);
}

// An Ethernet frame from the FPGA: EtherType 0xA001, the auxiliary payload.
inline Bytes AuxFrame(std::uint32_t addr, std::uint8_t code, const Bytes &data,
                      int length_field = -1) {
  Bytes f(6, 0xFF);
  for (int i = 0; i < 6; ++i) f.push_back(static_cast<std::uint8_t>(0x10 + i));
  f.push_back(0xA0);
  f.push_back(0x01);
  f.push_back(0xFD);
  Put32(f, addr);
  f.push_back(code);
  Put16(f, length_field < 0 ? static_cast<std::uint32_t>(data.size()) : static_cast<std::uint32_t>(length_field));
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

// A card's reply frame: AA 55 (DF) or BB 55 (Q), ack, model, slot, 0, code, address,
// length, data, checksum over bytes 2 to the end of the data.
inline Bytes CardReply(bool q, std::uint8_t ack, std::uint16_t model, std::uint8_t slot,
                       std::uint8_t code, std::uint32_t addr, const Bytes &data, int length_field = -1) {
  Bytes r = {static_cast<std::uint8_t>(q ? 0xBB : 0xAA), 0x55, ack};
  Put16(r, model);
  r.push_back(slot);
  r.push_back(0);
  r.push_back(code);
  Put32(r, addr);
  Put16(r, length_field < 0 ? static_cast<std::uint32_t>(data.size()) : static_cast<std::uint32_t>(length_field));
  r.insert(r.end(), data.begin(), data.end());
  PutSum(r, 2);
  return r;
}

// The data of a Q read reply: two error codes, the record length, the record.
inline Bytes QReplyData(const Bytes &record, int record_length_field = -1) {
  Bytes d;
  Put32(d, 0);
  Put16(d, 0);
  Put16(d, record_length_field < 0 ? static_cast<std::uint32_t>(record.size()) : static_cast<std::uint32_t>(record_length_field));
  d.insert(d.end(), record.begin(), record.end());
  return d;
}

class ScriptedFpga {
 public:
  using Handler = std::function<std::vector<Bytes>(const Bytes &request)>;
  explicit ScriptedFpga(int fd) : fd_(fd), thread_([this] { Loop(); }) {}
  ~ScriptedFpga() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
  }
  void SetHandler(Handler h) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(h);
  }
  std::vector<Bytes> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void Send(const Bytes &frame) { send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL); }

  // The request's auxiliary fields.
  static std::uint32_t Addr(const Bytes &f) { return Get32(&f[15]); }
  static std::uint8_t Code(const Bytes &f) { return f[19]; }
  static std::uint16_t Length(const Bytes &f) { return Get16(&f[20]); }
  static Bytes Data(const Bytes &f) { return Bytes(f.begin() + 22, f.end()); }

 private:
  void Loop() {
    std::uint8_t buf[2048];
    while (!stop_) {
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return;
      Bytes request(buf, buf + n);
      Handler h;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        h = handler_;
      }
      if (h)
        for (const Bytes &reply : h(request)) Send(reply);
    }
  }
  int fd_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  Handler handler_;
  std::vector<Bytes> requests_;
  std::thread thread_;
};

}  // namespace testsupport
