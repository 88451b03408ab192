// Request and reply exchanges per second through the card link's one-at-a-time lock,
// against the virtual chassis played in-process over a socket pair.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "MIO_AuxFPGA.h"
#include "Runner.h"
#include "Scenario.h"

namespace {

struct InProcessChassis {
  std::unique_ptr<vchassis::Runner> runner;
  MIO_AuxFPGAClass *link = nullptr;
  int pair[2] = {-1, -1};
  InProcessChassis() {
    std::string error;
    auto scenario =
        vchassis::LoadScenarioFile(std::string(QUELMAR_SCENARIOS) + "/c17-default.json", &error);
    socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair);
    runner = std::make_unique<vchassis::Runner>(*scenario);
    runner->AttachEthernet(pair[1]);
    const std::uint8_t mac[6] = {2, 0, 0, 0, 0, 9};
    link = MIO_AuxFPGAClassCreateOnFd(pair[0], mac);
  }
  ~InProcessChassis() {
    link->Dispose();
    runner->Stop();
    close(pair[1]);
  }
};

void BM_BackBoardRead(benchmark::State &state) {
  InProcessChassis c;
  std::uint8_t version[7];
  for (auto _ : state)
    if (c.link->readBackBoard(AUX_ADDR_VERSION, version, 7) != AUX_OK) state.SkipWithError("no reply");
}
BENCHMARK(BM_BackBoardRead)->UseRealTime();

void BM_CardWriteWithAck(benchmark::State &state) {
  InProcessChassis c;
  const std::uint8_t colour[3] = {0x1E, 0x1E, 0x1E};
  for (auto _ : state)
    if (c.link->write(0x7706, 1, 0x1900053D, 3, colour) != AUX_OK) state.SkipWithError("no ack");
}
BENCHMARK(BM_CardWriteWithAck)->UseRealTime();

}  // namespace
