// One converted card write: a function code turned into a Q register record for the
// card's first FPGA and written with its acknowledgement, against the virtual chassis
// played in-process; beside it the same write to a DF card, which needs no conversion.
#include <benchmark/benchmark.h>

#include "BenchCards.h"

namespace {

using benchsupport::BareCardWrites;

void BM_CardWriteQRecord(benchmark::State &state) {
  BareCardWrites(state, benchsupport::kQCardSlot, 0x774C);
}
void BM_CardWriteDf(benchmark::State &state) {
  BareCardWrites(state, benchsupport::kDfCardSlot, 0x7746);
}
BENCHMARK(BM_CardWriteQRecord)->UseRealTime();
BENCHMARK(BM_CardWriteDf)->UseRealTime();

}  // namespace
