// eventwatchprobe: a client in control on the control port that prints every event frame
// it receives as it comes, for system tests that count events between markers of their
// own (run in the program's network namespace). Prints "control" once it is registered and
// served, then one line "event CODE ARGUMENT ACK FLAG" per event (CODE four hex digits,
// base then row), until the program closes the connection or the probe is ended.
//   eventwatchprobe DEVICE_ADDRESS

#include <cstdio>
#include <optional>
#include <string>

#include "TestClient.h"

namespace {

constexpr std::uint16_t kUdpPort = 3800, kControlPort = 5400;

qclient::Request GroupInfosRead() {
  qclient::Request r;
  r.label = 1;
  r.base = 0x11;
  r.sel = 0x0A;
  return r;
}

void Print(const qclient::Reply &e) {
  if (!e.IsEvent()) return;
  std::printf("event %02x%02x 0x%08x %u 0x%02x\n", e.base, e.sel, e.arg, e.ack, e.code);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: eventwatchprobe DEVICE_ADDRESS\n");
    return 2;
  }
  const std::string device = argv[1];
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
  for (const qclient::Reply &e : c.events()) Print(e);
  c.events().clear();
  while (!c.peer_closed()) {
    std::optional<qclient::Reply> e = c.Receive(1000);
    if (e) Print(*e);
  }
  return 0;
}
