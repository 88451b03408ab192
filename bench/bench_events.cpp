// From EventReport to the event frame at the connected control-port client that holds
// control: the queue, the sender thread, the event read through the request processor and
// the send. The sender's deliberate pauses (1 s before genlock-sync and group-infos
// events, 10 ms after each event) are set to 0. Beside it, the floor: a bare loopback send
// of the same bytes to the same kind of client, measured in the same run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "BUSL_AuxiliaryFuncManage.h"
#include "BUSL_BoxManage.h"
#include "DAT_ProtocolHelper.h"
#include "DAT_ProtocolQuor.h"
#include "TestClient.h"

namespace {

constexpr std::uint8_t kBenchGroup = 0xF1;
constexpr std::uint16_t kBenchEvent = kBenchGroup << 8 | 0x01;

int BenchEventRead(DAT_ProtocolQuor *r) {
  std::strcpy(reinterpret_cast<char *>(r->App4th.apro_data), "{}");
  return ACK_OK;
}

// The frame the client receives: the event frame's headers with the handler's "{}".
std::vector<std::uint8_t> EventReplyBytes() {
  std::vector<std::uint8_t> f(EVENT_FRAME_SIZE + 2);
  BUSL_BuildEventFrame(f.data(), kBenchEvent, 0, 0x18, 1);
  f[16] = 18 + 2;  // DataLength
  f[36] = '{';
  f[37] = '}';
  DAT_SetFrameChecksum(f.data(), f.size());
  return f;
}

void BM_EventReportToClient(benchmark::State &state) {
  static const DAT_ProcessorStru rows[] = {
      {0x01, "Bench event", nullptr, nullptr, nullptr, nullptr, BenchEventRead, nullptr}};
  static const bool once = [] {
    DAT_RegisterProcessor(kBenchGroup, rows, 1);
    return true;
  }();
  (void)once;
  const BUSL_EventTiming saved = g_event_timing;
  g_event_timing.before_slow_kind_ms = g_event_timing.after_event_ms = 0;
  BUSL_ProtocolListenOnLoopbackForTests(true);
  BUSL_BoxManage *previous = gpBoxManage;
  gpBoxManage = BUSL_CreateBoxManageStruct();
  BUSL_BoxManage &root = *gpBoxManage;
  root.AuxiliaryManage = BUSL_CreateAuxiliaryFuncManageStruct();
  root.AuxiliaryManage->Load();  // powered on
  root.ProtocolManage = BUSL_CreateProtocolManageStruct();
  root.ProtocolManage->Init();
  BUSL_ProtocolManage &manager = *root.ProtocolManage;

  // The one client, registered (and so in control) and connected.
  const std::uint16_t port = qclient::FreeTcpPort();
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  {
    MIO_LockGuard lock(manager.TCPServer2->mutex, "MIO_TCPServer", LOG_OFF);
    link_register(loopback, port);
  }
  qclient::Connection client;
  qclient::Request probe;
  probe.base = 0x11;
  probe.sel = 0x0A;
  if (!client.Connect("127.0.0.1", static_cast<std::uint16_t>(manager.TCPServer2->BoundPort()),
                      port) ||
      !client.Call(probe)) {
    state.SkipWithError("the client was not served");
  } else {
    const std::size_t expected = EventReplyBytes().size();
    for (auto _ : state) {
      manager.EventReport(EVENT_REPORT_SUBCARD_ONLINE, kBenchEvent, 0, 0x18);
      const auto frame = client.Receive(2000);
      if (!frame || !frame->IsEvent() || frame->raw.size() != expected) {
        state.SkipWithError("no event frame");
        break;
      }
    }
  }
  client.Close();
  root.ProtocolManage.reset();
  root.Dispose();
  gpBoxManage = previous;
  BUSL_ProtocolListenOnLoopbackForTests(false);
  g_event_timing = saved;
}
BENCHMARK(BM_EventReportToClient)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BareLoopbackSendToClient(benchmark::State &state) {
  const std::vector<std::uint8_t> frame = EventReplyBytes();
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a);
  listen(listener, 1);
  getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
  qclient::Connection client;
  client.Connect("127.0.0.1", ntohs(a.sin_port));
  const int sender = accept(listener, nullptr, nullptr);
  const int on = 1;
  setsockopt(sender, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  for (auto _ : state) {
    if (write(sender, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()) ||
        !client.Receive(2000)) {
      state.SkipWithError("the frame did not arrive");
      break;
    }
  }
  client.Close();
  close(sender);
  close(listener);
}
BENCHMARK(BM_BareLoopbackSendToClient)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
