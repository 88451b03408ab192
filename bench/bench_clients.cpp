// From a client's first discovery request to its first accepted write on the control port:
// discovery, link request, connect from the announced port (the accept check), and the
// write through the control and data-version gates. The protocol manager serves on the
// loopback address; the device's deliberate answer pacing (1 s after each datagram, 1 s
// more before a link answer) is set to 0 here, so what is left is the processing; on the
// device a client waits those 2 s on top.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "BUSL_AuxiliaryFuncManage.h"
#include "BUSL_BoxManage.h"
#include "DAT_ProtocolHelper.h"
#include "DAT_ProtocolQuor.h"
#include "DAT_ProtocolUdp.h"
#include "TestClient.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

int BenchWrite(DAT_ProtocolQuor *) { return ACK_OK; }

// One request to the discovery port and its answer.
bool Ask(qclient::UdpSocket &udp, int udp_port, const Bytes &datagram) {
  return udp.Send("127.0.0.1", static_cast<std::uint16_t>(udp_port), datagram) &&
         udp.Receive(2000).has_value();
}

void BM_DiscoveryToFirstWrite(benchmark::State &state) {
  static const DAT_ProcessorStru rows[] = {
      {0x01, "Bench write", nullptr, BenchWrite, nullptr, nullptr, nullptr, nullptr}};
  static const bool once = [] {
    DAT_RegisterProcessor(0xEF, rows, 1);
    return true;
  }();
  (void)once;
  const DAT_UdpTiming saved = g_udp_timing;
  g_udp_timing.after_datagram_ms = g_udp_timing.before_link_answer_ms = 0;
  BUSL_ProtocolListenOnLoopbackForTests(true);
  gpBoxManage = BUSL_CreateBoxManageStruct();
  BUSL_BoxManage &root = *gpBoxManage;
  MIO_pthread_lock_init(EN_LOCK_RW, &root.rwlock_aux_tcp, nullptr, ROOT_LOCK_NAME);
  root.AuxiliaryManage = BUSL_CreateAuxiliaryFuncManageStruct();
  root.AuxiliaryManage->Load();
  root.ProjectManage = BUSL_CreateProjectManageStruct();
  root.UpgradeManage = BUSL_CreateUpgradeManageStruct();
  root.ProtocolManage = BUSL_CreateProtocolManageStruct();
  root.ProtocolManage->Init();
  BUSL_ProtocolManage &manager = *root.ProtocolManage;
  const int control_port = manager.TCPServer2->BoundPort();
  const int udp_port = manager.UDPReceiver->BoundPort();

  qclient::Request write;
  write.code = 1;
  write.access = qclient::kJsonWrite;
  write.base = 0xEF;
  write.sel = 0x01;
  write.payload = "{}";
  const char *discovery = "reqQUORVEST:";
  const Bytes discover(discovery, discovery + std::strlen(discovery));
  for (auto _ : state) {
    state.PauseTiming();
    // Every round is a first client on a fresh device: no records, version 0.
    {
      MIO_LockGuard lock(manager.TCPServer2->mutex, "MIO_TCPServer", LOG_OFF);
      for (_clientArray_t &r : manager.TCPServer2->linkInfo.clientArray) r = _clientArray_t{};
    }
    manager.mainDataVersion = 0;
    qclient::UdpSocket udp;
    const std::uint16_t port = qclient::FreeTcpPort();
    const Bytes link = qclient::RegistrationDatagram("reqQUORVEST_LINK:", port);
    qclient::Connection c;
    // The accept loop rests 100 ms after each connection: a lone client never meets that.
    std::this_thread::sleep_for(std::chrono::milliseconds(110));
    state.ResumeTiming();

    bool ok = Ask(udp, udp_port, discover) && Ask(udp, udp_port, link) &&
              c.Connect("127.0.0.1", static_cast<std::uint16_t>(control_port), port);
    const auto reply = ok ? c.Call(write) : std::nullopt;
    if (!reply || reply->ack != ACK_OK) {
      state.SkipWithError("the first write was not accepted");
      break;
    }
  }
  root.ProtocolManage.reset();
  root.Dispose();
  gpBoxManage = nullptr;
  BUSL_ProtocolListenOnLoopbackForTests(false);
  g_udp_timing = saved;
}
BENCHMARK(BM_DiscoveryToFirstWrite)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(50);

}  // namespace
