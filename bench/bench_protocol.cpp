// Round trips of a trivial read through the request processor on a front-panel server
// (the full read path: header check, gates, registry, reply), beside a bare loopback
// echo of the same frame, measured in the same run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "BUSL_AuxiliaryFuncManage.h"
#include "BUSL_BoxManage.h"
#include "DAT_ProtocolHelper.h"
#include "DAT_ProtocolQuor.h"
#include "ProtocolFrames.h"

namespace {

int TrivialRead(DAT_ProtocolQuor *r) {
  std::strcpy(reinterpret_cast<char *>(r->App4th.apro_data), "{}");
  return 0;
}

std::vector<std::uint8_t> ReadFrame() { return testsupport::AppFrame(0, 1, 0xF0, 0x01, ""); }

int ConnectTo(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  return fd;
}

bool ReadExactly(int fd, std::uint8_t *buf, std::size_t n) {
  for (std::size_t got = 0; got < n;) {
    const ssize_t r = read(fd, buf + got, n - got);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// One request, one whole reply (its length from its header).
bool RoundTrip(int fd, const std::vector<std::uint8_t> &frame, std::uint8_t *reply) {
  if (write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return false;
  if (!ReadExactly(fd, reply, 18)) return false;
  const std::size_t rest = static_cast<std::size_t>(reply[16] | reply[17] << 8) + 2;
  return ReadExactly(fd, reply + 18, rest);
}

void BM_PanelReadRoundTrip(benchmark::State &state) {
  static const DAT_ProcessorStru rows[] = {
      {0x01, "Bench Read", TrivialRead, nullptr, nullptr, nullptr, nullptr, nullptr}};
  static bool once = [] {
    DAT_RegisterProcessor(0xF0, rows, 1);
    gpBoxManage = BUSL_CreateBoxManageStruct();
    BUSL_CreateAuxiliaryFuncManageStruct()->Load();  // powered on
    return true;
  }();
  (void)once;
  MIO_TCPServer *server = MIO_TCPServerCreate();
  server->Init2("127.0.0.1", 0);
  const int port = server->BoundPort();
  server->port = PORT_PANEL;  // the front panel's rules, on a free loopback port
  server->CallbackReceiveData = DAT_ProtocolQuorProcess;
  server->StartListen();
  const int fd = ConnectTo(port);
  const auto frame = ReadFrame();
  std::vector<std::uint8_t> reply(65536);
  for (auto _ : state)
    if (!RoundTrip(fd, frame, reply.data())) state.SkipWithError("no reply");
  close(fd);
  server->Dispose();
}
BENCHMARK(BM_PanelReadRoundTrip)->UseRealTime();

void BM_BareLoopbackEcho(benchmark::State &state) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a);
  listen(listener, 1);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
  std::thread echo([listener] {
    const int c = accept(listener, nullptr, nullptr);
    const int on = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::uint8_t buf[4096];
    for (ssize_t n; (n = read(c, buf, sizeof buf)) > 0;) write(c, buf, static_cast<std::size_t>(n));
    close(c);
  });
  const int fd = ConnectTo(ntohs(a.sin_port));
  const auto frame = ReadFrame();
  std::vector<std::uint8_t> reply(65536);
  for (auto _ : state)
    if (!RoundTrip(fd, frame, reply.data())) state.SkipWithError("no echo");
  close(fd);
  echo.join();
  close(listener);
}
BENCHMARK(BM_BareLoopbackEcho)->UseRealTime();

}  // namespace
