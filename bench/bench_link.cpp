// Request and reply exchanges per second through the card link's one-at-a-time lock,
// against the virtual chassis played in-process over a socket pair.
#include <benchmark/benchmark.h>

#include "InProcessChassis.h"
#include "MIO_AuxFPGA.h"

namespace {

void BM_BackBoardRead(benchmark::State &state) {
  testsupport::InProcessChassis c(nullptr, false);
  std::uint8_t version[7];
  for (auto _ : state)
    if (c.link()->readBackBoard(AUX_ADDR_VERSION, version, 7) != AUX_OK)
      state.SkipWithError("no reply");
}
BENCHMARK(BM_BackBoardRead)->UseRealTime();

void BM_CardWriteWithAck(benchmark::State &state) {
  testsupport::InProcessChassis c(nullptr, false);
  const std::uint8_t colour[3] = {0x1E, 0x1E, 0x1E};
  for (auto _ : state)
    if (c.link()->write(0x7706, 1, 0x1900053D, 3, colour) != AUX_OK) state.SkipWithError("no ack");
}
BENCHMARK(BM_CardWriteWithAck)->UseRealTime();

}  // namespace
