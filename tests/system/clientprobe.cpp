// clientprobe: the control port's clients as PC software drives them, against the system-test
// program in the sandbox (run in its network namespace). Discovery, registration, control and
// its hand-over, the data-version, busy, project, upgrade and power gates, the Companion
// client, record maintenance, the control notice, a forged event frame, multi-packet reads.
// Device states are set through the test group on the panel port. Prints one line per check
// and exits with the number of failed checks.
//   clientprobe DEVICE_ADDRESS MAC    (MAC of the device's eth1, as aa:bb:cc:dd:ee:ff)

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestClient.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Result codes as the client sees them.
constexpr std::uint8_t kOk = 0, kBusy = 65, kPowerOff = 66, kControlled = 67, kNeedSync = 68;
constexpr std::uint16_t kUdpPort = 3800, kControlPort = 5400, kPanelPort = 8082,
                        kNoticePort = 18971, kCompanionPort = 0xFFFE;
constexpr std::uint8_t kTestGroup = 0xEE;
constexpr std::size_t kFixedAnswer = 77, kPerClient = 7;

int failures = 0;
void Check(const std::string &what, bool ok) {
  std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
}

using Udp = qclient::UdpSocket;
using qclient::ClientEntry;
using qclient::FreeTcpPort;
using qclient::RegistrationDatagram;

Bytes Plain(const char *keyword) { return Bytes(keyword, keyword + std::strlen(keyword)); }

qclient::Request Request(std::uint8_t code, std::uint8_t base, std::uint8_t sel,
                         const std::string &payload = "") {
  static std::uint8_t label = 0;
  qclient::Request r;
  r.code = code;
  r.label = ++label;
  r.access = code == 1 ? qclient::kJsonWrite : qclient::kJsonRead;
  r.base = base;
  r.sel = sel;
  r.payload = code == 1 && payload.empty() ? "{}" : payload;
  return r;
}

class Probe {
 public:
  Probe(const char *device, Bytes mac) : device_(device), mac_(std::move(mac)) {}

  // One UDP request and its answer; the device paces its answers, so this waits long.
  Bytes Ask(Udp &udp, const Bytes &datagram) {
    udp.Send(device_, kUdpPort, datagram);
    return udp.Receive(5000).value_or(Bytes{});
  }
  Bytes Discover() { return Ask(discovery_, Plain("reqQUORVEST:")); }

  // Registers with a fresh announced port and connects from it.
  std::unique_ptr<qclient::Connection> Join(Udp &udp, std::uint16_t *port_out) {
    const std::uint16_t port = FreeTcpPort();
    const Bytes answer = Ask(udp, RegistrationDatagram("reqQUORVEST_LINK:", port));
    Check("link request answered with the discovery answer",
          answer.size() >= kFixedAnswer && std::memcmp(answer.data(), "rspQUORVEST:", 13) == 0);
    auto c = std::make_unique<qclient::Connection>();
    Check("connects from the announced port", c->Connect(device_, kControlPort, port));
    *port_out = port;
    return c;
  }

  std::uint8_t AckOf(qclient::Connection &c, const qclient::Request &r) {
    const auto reply = c.Call(r);
    return reply ? reply->ack : 0xFF;
  }
  std::uint8_t Write(qclient::Connection &c, std::uint8_t base = kTestGroup,
                     std::uint8_t sel = 0x02) {
    return AckOf(c, Request(1, base, sel));
  }
  // Puts the device into a state through the test group on the panel port, which serves
  // the loopback address only.
  bool SetState(const std::string &json) {
    qclient::Connection panel;
    if (!panel.Connect("127.0.0.1", kPanelPort)) return false;
    return AckOf(panel, Request(1, kTestGroup, 0x03, json)) == kOk;
  }
  // The three notices of a granted control request.
  int Notices(const Bytes &granted) {
    int same = 0;
    for (int i = 0; i < 3; ++i) same += notice_.Receive(3000).value_or(Bytes{}) == granted;
    return same;
  }
  bool NoNotice() { return !notice_.Receive(1500).has_value(); }

  void Run();

 private:
  const char *device_;
  Bytes mac_;
  Udp discovery_{"0.0.0.0"};
  Udp notice_{"0.0.0.0", kNoticePort};
};

void Probe::Run() {
  // Discovery with no client.
  const Bytes empty = Discover();
  Check("discovery answer with no client is 77 bytes", empty.size() == kFixedAnswer);
  if (empty.size() != kFixedAnswer) return;
  Check("answer head", std::memcmp(empty.data(), "rspQUORVEST:\0\x00\x03", 15) == 0);
  Check("answer carries eth1's MAC", Bytes(empty.begin() + 25, empty.begin() + 31) == mac_);
  Check("answer lists no client", empty[76] == 0);
  const Bytes lone = Ask(discovery_, Plain("rqTalVo:"));
  Check("short discovery answered",
        lone.size() == 24 && std::memcmp(lone.data(), "rpTalVo:App,0161", 16) == 0);

  // A peer that never registered is closed.
  qclient::Connection stranger;
  Check("unregistered peer connects", stranger.Connect(device_, kControlPort));
  Check("unregistered peer is closed", stranger.Closed(3000));

  // The lone first client holds control and writes without a sync.
  Udp ua(device_), ub(device_), uc(device_), ud(device_);
  std::uint16_t pa = 0, pb = 0;
  auto a = Join(ua, &pa);
  Check("lone first client writes", Write(*a) == kOk);
  auto b = Join(ub, &pb);
  Check("second client's write refused: controlled", Write(*b) == kControlled);
  Check("second client's read refused: controlled",
        AckOf(*b, Request(0, kTestGroup, 0x01)) == kControlled);
  const Bytes two = Discover();
  Check("answer lists two clients", two.size() == kFixedAnswer + 2 * kPerClient && two[76] == 2);
  Check("first client: control and connected", ClientEntry(two, pa) == 0x03);
  Check("second client: connected", ClientEntry(two, pb) == 0x02);

  // Control handed over: noticed on port 18971, and the new holder must sync first.
  const Bytes granted = Ask(ub, RegistrationDatagram("reqQUORVEST_CTRL:", pb));
  Check("control request granted",
        ClientEntry(granted, pb) == 0x03 && ClientEntry(granted, pa) == 0x02);
  Check("control notice seen three times on port 18971", Notices(granted) == 3);
  Check("new holder is behind the device's data", Write(*b) == kNeedSync);
  Check("old holder refused", Write(*a) == kControlled);
  const std::uint8_t time_ack = Write(*b, 0xFC, 0x0C);
  Check("system-time write needs no sync", time_ack != kNeedSync && time_ack != kControlled);

  // A large read comes piece by piece.
  qclient::Reply first_piece;
  const auto all = b->ReadAll(Request(0, kTestGroup, 0x01), 3000, &first_piece);
  Check("100,000-byte read fetched whole", all && all->size() == 100000);
  Check("in two pieces", first_piece.packet_sum == 2);

  // A client's frame of the event type is never taken for an internal event.
  qclient::Request forged = Request(0, kTestGroup, 0x02);
  forged.packet_type = qclient::kEventPacket;
  forged.access = qclient::kJsonEventRead;
  Check("forged event frame sent", b->Send(qclient::BuildFrame(forged)));
  Check("forged event frame not answered", !b->Receive(500).has_value());
  Check("no event reached the other client", !a->Receive(500).has_value());
  Check("connection serves on", AckOf(*b, Request(0, kTestGroup, 0x01)) == kOk);

  // The busy state counts its holders; control is refused while one holds it.
  Check("two operations take the busy state", SetState("{\"busy\":1}") && SetState("{\"busy\":1}"));
  Check("one of them ends", SetState("{\"busy\":0}"));
  const Bytes refused = Ask(ua, RegistrationDatagram("reqQUORVEST_CTRL:", pa));
  Check("control refused while still busy", ClientEntry(refused, pa) == 0x02);
  Check("no notice for a refused request", NoNotice());
  Check("the other ends", SetState("{\"busy\":0}"));
  const Bytes regained = Ask(ua, RegistrationDatagram("reqQUORVEST_CTRL:", pa));
  Check("control granted once nothing is busy", ClientEntry(regained, pa) == 0x03);
  Notices(regained);
  Check("the new holder missed the other's system-time write", Write(*a) == kNeedSync);
  Notices(Ask(ub, RegistrationDatagram("reqQUORVEST_CTRL:", pb)));
  Check("the writer of the last write takes control back in step", Write(*b) == kOk);

  // Project and upgrade gates.
  SetState("{\"projecting\":1}");
  Check("write refused while a project is applied", Write(*b) == kBusy);
  Check("system time refused too", Write(*b, 0xFC, 0x0C) == kBusy);
  SetState("{\"projecting\":0,\"upgrading\":1}");
  Check("write refused during an upgrade", Write(*b) == kBusy);
  Check("system time passes during an upgrade", Write(*b, 0xFC, 0x0C) != kBusy);
  SetState("{\"upgrading\":0}");
  Check("writes pass again", Write(*b) == kOk);

  // The Companion client takes control with each write and is never version-checked.
  Ask(uc, RegistrationDatagram("reqQUORVEST_LINK:", kCompanionPort));
  qclient::Connection companion;
  const std::uint16_t pc = FreeTcpPort();
  Check("Companion connects from any port",
        companion.Connect(device_, kControlPort, pc) && !companion.Closed(300));
  Check("Companion's write taken without a sync", Write(companion) == kOk);
  Check("previous holder now refused", Write(*b) == kControlled);
  Check("Companion writes again", Write(companion) == kOk);
  const Bytes three = Discover();
  Check("Companion listed: control, connected, Companion",
        three[76] == 3 && ClientEntry(three, pc) == 0x07);

  // A record never connected is freed after 5 s.
  Ask(ud, RegistrationDatagram("reqQUORVEST_LINK:", FreeTcpPort()));
  Check("fourth record listed", Discover()[76] == 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(5500));
  Check("unconnected record freed after 5 s", Discover()[76] == 3);

  // Powered off: every request answered so.
  SetState("{\"power\":0}");
  Check("write answered powered off", Write(companion) == kPowerOff);
  const auto read = companion.Call(Request(0, kTestGroup, 0x01));
  Check("read answered powered off, empty",
        read && read->ack == kPowerOff && read->payload.empty());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: clientprobe DEVICE_ADDRESS MAC\n");
    return 2;
  }
  Bytes mac(6);
  if (std::sscanf(argv[2], "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &mac[0], &mac[1], &mac[2], &mac[3],
                  &mac[4], &mac[5]) != 6) {
    std::fprintf(stderr, "clientprobe: bad MAC %s\n", argv[2]);
    return 2;
  }
  Probe(argv[1], mac).Run();
  std::printf("%d check(s) failed\n", failures);
  return failures;
}
