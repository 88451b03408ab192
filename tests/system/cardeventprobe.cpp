// cardeventprobe: a client in control on the control port that prints the card events it
// receives, for the cards system test (run in the program's network namespace). It prints
// "control" once it is registered and served, then one line "event SLOT ARGUMENT ACK" per
// card event (0x1102) until COUNT have come or none comes for TIMEOUT_MS, then, after a
// round trip, "extra N" for the card events that came beyond COUNT. Exits 0 when COUNT
// came, 1 otherwise.
//   cardeventprobe DEVICE_ADDRESS COUNT TIMEOUT_MS

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "TestClient.h"

namespace {

constexpr std::uint16_t kUdpPort = 3800, kControlPort = 5400;
constexpr std::uint16_t kCardEvent = 0x1102;

qclient::Request GroupInfosRead() {
  static std::uint8_t label = 0;
  qclient::Request r;
  r.label = ++label;
  r.base = 0x11;
  r.sel = 0x0A;
  return r;
}

bool IsCardEvent(const qclient::Reply &r) {
  return r.IsEvent() && (r.base << 8 | r.sel) == kCardEvent;
}

// Prints a card event; the argument holds the slot in bits 16-23.
void Print(const qclient::Reply &e) {
  std::printf("event %u 0x%08x %u\n", (e.arg >> 16) & 0xFF, e.arg, e.ack);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: cardeventprobe DEVICE_ADDRESS COUNT TIMEOUT_MS\n");
    return 2;
  }
  const std::string device = argv[1];
  const int count = std::atoi(argv[2]);
  const int timeout_ms = std::atoi(argv[3]);

  // The first client registered from its announced port holds control.
  qclient::UdpSocket udp(device);
  const std::uint16_t port = qclient::FreeTcpPort();
  udp.Send(device, kUdpPort, qclient::RegistrationDatagram("reqQUORVEST_LINK:", port));
  qclient::Connection c;
  if (!udp.Receive(5000) || !c.Connect(device, kControlPort, port) || !c.Call(GroupInfosRead())) {
    std::printf("no control\n");
    return 1;
  }
  std::printf("control\n");
  std::fflush(stdout);

  int seen = 0;
  auto take = [&](const qclient::Reply &e) {
    if (!IsCardEvent(e)) return;
    if (seen < count) Print(e);
    ++seen;
  };
  // Events that came with the first reply, then every frame as it comes.
  auto take_kept = [&] {
    for (const qclient::Reply &e : c.events()) take(e);
    c.events().clear();
  };
  take_kept();
  while (seen < count) {
    std::optional<qclient::Reply> e = c.Receive(timeout_ms);
    if (!e) break;
    take(*e);
  }
  const bool all = seen >= count;
  c.Call(GroupInfosRead());
  take_kept();
  std::printf("extra %d\n", seen > count ? seen - count : 0);
  return all ? 0 : 1;
}
