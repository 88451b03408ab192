// One full save of the layer record pool (about 700 KB: unit table, records, trailer,
// through a temporary file, sync and rename) beside a bare write and rename of the same
// bytes without the sync.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "BenchFiles.h"
#include "TestSupport.h"
#include "busl_ddr_manage.h"

namespace {

void BM_SaveLayerFullDetail(benchmark::State &state) {
  testsupport::TempDir cwd(true);  // the pool's file is relative to the working directory
  std::unique_ptr<busl_ddrmanage> pool(busl_creat_ddrmanage_struct());
  pool->Init();
  for (int i = 0; i < 40; ++i) std::memset(pool->ddr_register(EN_DDR_LAYER), i, LAYER_RECORD_SIZE);
  for (auto _ : state) benchmark::DoNotOptimize(pool->SaveLayerFullDetail());
  state.SetBytesProcessed(state.iterations() * DDR_FILE_SIZE);
}
BENCHMARK(BM_SaveLayerFullDetail);

void BM_BareWriteRenamePoolImage(benchmark::State &state) {
  testsupport::TempDir cwd(true);  // the pool's file is relative to the working directory
  benchsupport::BareWriteRename(state, std::string(DDR_FILE_SIZE, 0x5A), "ddrfile.struct");
}
BENCHMARK(BM_BareWriteRenamePoolImage);

}  // namespace
