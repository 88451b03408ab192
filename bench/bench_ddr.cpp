// One full save of the layer record pool (about 700 KB: unit table, records, trailer,
// through a temporary file, sync and rename) beside a bare write and rename of the same
// bytes without the sync.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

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
  const std::vector<char> image(DDR_FILE_SIZE, 0x5A);
  for (auto _ : state) {
    const int fd = open("ddrfile.tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    benchmark::DoNotOptimize(write(fd, image.data(), image.size()));
    close(fd);
    rename("ddrfile.tmp", "ddrfile.struct");
  }
  state.SetBytesProcessed(state.iterations() * DDR_FILE_SIZE);
}
BENCHMARK(BM_BareWriteRenamePoolImage);

}  // namespace
