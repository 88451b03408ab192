// From a client's first discovery request to its first accepted write on the control port:
// discovery, link request, connect from the announced port (the accept check), and the
// write through the control and data-version gates. The protocol manager serves on the
// loopback address; the device's deliberate answer pacing (1 s after each datagram, 1 s
// more before a link answer) is set to 0 here, so what is left is the processing; on the
// device a client waits those 2 s on top.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "BUSL_AuxiliaryFuncManage.h"
#include "BUSL_BoxManage.h"
#include "DAT_ProtocolHelper.h"
#include "DAT_ProtocolQuor.h"
#include "DAT_ProtocolUdp.h"
#include "MIO_Fd.h"
#include "TestClient.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

int BenchWrite(DAT_ProtocolQuor *) { return ACK_OK; }

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

std::uint16_t FreePort() {
  MIO_Fd s(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a = Loopback(0);
  bind(s.get(), reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s.get(), reinterpret_cast<sockaddr *>(&a), &len);
  return ntohs(a.sin_port);
}

bool Ask(int sock, int udp_port, const Bytes &datagram) {
  const sockaddr_in to = Loopback(static_cast<std::uint16_t>(udp_port));
  sendto(sock, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&to),
         sizeof to);
  pollfd p{sock, POLLIN, 0};
  std::uint8_t answer[512];
  return poll(&p, 1, 2000) == 1 && recv(sock, answer, sizeof answer, 0) > 0;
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
    MIO_Fd udp(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in local = Loopback(0);
    bind(udp.get(), reinterpret_cast<const sockaddr *>(&local), sizeof local);
    const std::uint16_t port = FreePort();
    const char *keyword = "reqQUORVEST_LINK:";
    Bytes link(keyword, keyword + std::strlen(keyword) + 1);
    link.insert(link.end(), {0x00, 0x03, static_cast<std::uint8_t>(port),
                             static_cast<std::uint8_t>(port >> 8)});
    qclient::Connection c;
    // The accept loop rests 100 ms after each connection: a lone client never meets that.
    std::this_thread::sleep_for(std::chrono::milliseconds(110));
    state.ResumeTiming();

    bool ok = Ask(udp.get(), udp_port, discover) && Ask(udp.get(), udp_port, link) &&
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
