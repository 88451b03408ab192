// eventprobe: event reports and legacy register requests as the clients see them, against
// the system-test program in the sandbox (run in its network namespace). Two control-port
// clients (the first holds control), one legacy-port and one panel-port client; events
// queued through the test group and raised by a power supply the virtual chassis removes
// and puts back; legacy reads on the three ports and a serial-number write on the legacy
// port. Prints one line per check and exits with the number of failed checks.
//   eventprobe DEVICE_ADDRESS VCHASSIS_CTL CONTROL_SOCKET

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TestClient.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kOk = 0, kPowerOff = 66;
constexpr std::uint16_t kUdpPort = 3800, kLegacyPort = 5200, kControlPort = 5400, kPanelPort = 8082;
constexpr std::uint8_t kTestGroup = 0xEE, kEventRow = 0x05, kStateRow = 0x03;
constexpr int kSubcardOnline = 1, kGroupInfosChanged = 25;
constexpr std::uint8_t kLegacyPacket = 0x00;
// The serial number the probe writes, as the command log and the files show it.
const Bytes kNewSn = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

int failures = 0;
void Check(const std::string &what, bool ok) {
  std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
}

std::uint8_t NextLabel() {
  static std::uint8_t label = 0;
  return ++label;
}

qclient::Request Write(std::uint8_t sel, const std::string &payload) {
  qclient::Request r;
  r.code = 1;
  r.label = NextLabel();
  r.access = qclient::kJsonWrite;
  r.base = kTestGroup;
  r.sel = sel;
  r.payload = payload;
  return r;
}

qclient::Request GroupInfosRead() {
  qclient::Request r;
  r.label = NextLabel();
  r.base = 0x11;
  r.sel = 0x0A;
  return r;
}

class Probe {
 public:
  Probe(const char *device, std::string ctl, std::string socket)
      : device_(device), ctl_(std::move(ctl)), socket_(std::move(socket)) {}
  void Run();

 private:
  // Registers with a fresh announced port and connects from it.
  std::unique_ptr<qclient::Connection> Join() {
    qclient::UdpSocket udp(device_);
    const std::uint16_t port = qclient::FreeTcpPort();
    udp.Send(device_, kUdpPort, qclient::RegistrationDatagram("reqQUORVEST_LINK:", port));
    Check("link request answered", udp.Receive(5000).has_value());
    auto c = std::make_unique<qclient::Connection>();
    Check("connects from the announced port", c->Connect(device_, kControlPort, port));
    Check("and is served", c->Call(GroupInfosRead()).has_value());
    return c;
  }
  // Queues an event through the test group on the panel port.
  bool Queue(int kind, std::uint16_t code, std::uint32_t argument) {
    const std::string json = "{\"kind\":" + std::to_string(kind) +
                             ",\"code\":" + std::to_string(code) +
                             ",\"argument\":" + std::to_string(argument) + ",\"flag\":24}";
    auto reply = panel_.Call(Write(kEventRow, json));
    return reply && reply->ack == kOk;
  }
  // The next event with this code, passing over others (the device raises its own).
  static std::optional<qclient::Reply> WaitEvent(qclient::Connection &c, std::uint16_t code,
                                                 int timeout_ms = 10000) {
    for (;;) {
      std::optional<qclient::Reply> e;
      if (!c.events().empty()) {
        e = c.events().front();
        c.events().pop_front();
      } else {
        e = c.Receive(timeout_ms);
      }
      if (!e) return std::nullopt;
      if (e->IsEvent() && (e->base << 8 | e->sel) == code) return e;
      std::printf("note: passed over a frame, group 0x%02x command 0x%02x\n", e->base, e->sel);
    }
  }
  // A round trip on the connection: whatever the device sent it before comes first.
  static bool NothingElse(qclient::Connection &c) {
    const bool answered = c.Call(GroupInfosRead()).has_value();
    const bool none = c.events().empty() && c.unmatched().empty();
    c.events().clear();
    return answered && none;
  }
  static std::optional<qclient::Reply> Legacy(qclient::Connection &c, std::uint8_t code,
                                              std::uint32_t reg, std::uint16_t length,
                                              const Bytes &data = {}) {
    qclient::Request r;
    r.code = code;
    r.packet_type = kLegacyPacket;
    r.label = NextLabel();
    r.reg_address = reg;
    r.payload.assign(data.begin(), data.end());
    if (!c.Send(qclient::BuildLegacyFrame(r, length))) return std::nullopt;
    return c.WaitReply(r.label, 3000);
  }
  bool Chassis(const std::string &json) {
    const std::string command = ctl_ + " " + socket_ + " '" + json + "' >/dev/null";
    return std::system(command.c_str()) == 0;
  }

  const char *device_;
  std::string ctl_, socket_;
  qclient::Connection panel_, legacy_;
};

void Probe::Run() {
  auto controller = Join();
  auto other = Join();
  Check("the legacy port serves on eth1's address", legacy_.Connect(device_, kLegacyPort));
  Check("the panel port serves on the loopback address", panel_.Connect("127.0.0.1", kPanelPort));
  qclient::Connection outside;
  Check("the panel port does not serve on eth1's address",
        !outside.Connect(device_, kPanelPort, 0, 1000));
  Check("legacy client served", legacy_.Call(GroupInfosRead()).has_value());
  Check("panel client served", panel_.Call(GroupInfosRead()).has_value());

  // A card event goes to the client in control only, the group-infos event to both
  // control-port clients; the last event shows the others have gone everywhere they go.
  const std::uint16_t test_event = kTestGroup << 8 | kEventRow;
  Check("test-row event queued", Queue(kSubcardOnline, test_event, 1234));
  Check("group-infos event queued", Queue(kGroupInfosChanged, 0x110A, 0));
  Check("closing event queued", Queue(kSubcardOnline, test_event, 5678));
  auto first = WaitEvent(*controller, test_event);
  Check("the controller receives the test-row event",
        first && first->ack == kOk && first->payload == "{\"argument\":1234}");
  Check("as the reply to an event frame",
        first && first->access == qclient::kJsonEventRead && first->checksum_ok);
  Check("the controller receives the group-infos event",
        WaitEvent(*controller, 0x110A).has_value());
  auto closing = WaitEvent(*controller, test_event);
  Check("the controller receives the closing event",
        closing && closing->payload == "{\"argument\":5678}");
  std::optional<qclient::Reply> to_other;
  if (other->events().empty()) {
    to_other = other->Receive(5000);
  } else {
    to_other = other->events().front();
    other->events().pop_front();
  }
  Check("the other control-port client's first event is the group-infos event",
        to_other && to_other->IsEvent() && to_other->base == 0x11 && to_other->sel == 0x0A);
  Check("and it has no other", NothingElse(*other));
  Check("the panel client receives no event", NothingElse(panel_));
  Check("the legacy client receives no event", NothingElse(legacy_));

  // A power supply taken out reaches the controller with the supplies' states.
  Check("power supply 0 removed", Chassis("{\"cmd\":\"power\",\"index\":0,\"present\":false}"));
  auto removed = WaitEvent(*controller, 0x1103);
  Check("the controller receives the power event", removed.has_value());
  Check("answered by its event read",
        removed && removed->ack == kOk && removed->payload.find("\"powers\"") != std::string::npos);
  Check("the other client does not receive it", NothingElse(*other));

  // Powered off, the event read does not run: the frame carries 66 and no payload.
  auto off = panel_.Call(Write(kStateRow, "{\"power\":0}"));
  Check("powered off through the test group", off && off->ack == kOk);
  Check("power supply 0 back", Chassis("{\"cmd\":\"power\",\"index\":0,\"present\":true}"));
  auto back = WaitEvent(*controller, 0x1103);
  Check("the power event while powered off carries 66",
        back && back->ack == kPowerOff && back->payload.empty());

  // Legacy reads pass every gate on every port: the other client holds no control and the
  // device is powered off.
  qclient::Connection *ports[] = {&legacy_, other.get(), &panel_};
  const char *names[] = {"5200", "5400 without control", "8082"};
  for (int i = 0; i < 3; ++i) {
    auto model = Legacy(*ports[i], 0, 0, 4);
    Check(std::string("legacy read of the basic record on ") + names[i],
          model && model->ack == kOk && model->payload.size() == 4 &&
              static_cast<std::uint8_t>(model->payload[0]) == 0x09 &&
              static_cast<std::uint8_t>(model->payload[1]) == 0x36 &&
              static_cast<std::uint8_t>(model->payload[3]) == 0x75);
  }

  // The serial number written on the legacy port is read back at once.
  Bytes record(256, 0);
  std::copy(kNewSn.begin(), kNewSn.end(), record.begin() + 22);
  auto written = Legacy(legacy_, 1, 0, 0, record);
  Check("serial-number write answered 0",
        written && written->ack == kOk && written->data_length == 0);
  auto sn = Legacy(legacy_, 0, 0x16, 8);
  Check("the new serial number is read back",
        sn && sn->ack == kOk && Bytes(sn->payload.begin(), sn->payload.end()) == kNewSn);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: eventprobe DEVICE_ADDRESS VCHASSIS_CTL CONTROL_SOCKET\n");
    return 2;
  }
  Probe(argv[1], argv[2], argv[3]).Run();
  std::printf("%d check(s) failed\n", failures);
  return failures;
}
