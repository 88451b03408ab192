// Round trips of a trivial read through the request processor on a front-panel server
// (the full read path: header check, gates, registry, reply), beside a bare loopback
// echo of the same frame, measured in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "BUSL_AuxiliaryFuncManage.h"
#include "BUSL_BoxManage.h"
#include "BenchLoopback.h"
#include "DAT_ProtocolHelper.h"
#include "DAT_ProtocolQuor.h"
#include "ProtocolFrames.h"

namespace {

using benchsupport::ConnectTo;
using benchsupport::ReadExactly;

int TrivialRead(DAT_ProtocolQuor *r) {
  std::strcpy(reinterpret_cast<char *>(r->App4th.apro_data), "{}");
  return 0;
}

std::vector<std::uint8_t> ReadFrame() { return testsupport::AppFrame(0, 1, 0xF0, 0x01, ""); }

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
  benchsupport::LoopbackEcho echo;
  const auto frame = ReadFrame();
  std::vector<std::uint8_t> reply(65536);
  for (auto _ : state)
    if (!RoundTrip(echo.fd(), frame, reply.data())) state.SkipWithError("no echo");
}
BENCHMARK(BM_BareLoopbackEcho)->UseRealTime();

}  // namespace
