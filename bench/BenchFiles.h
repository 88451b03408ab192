// The floor of a value-file save: the same bytes written to a temporary file and renamed
// into place, with no sync, so that a save's figure shows what it costs beyond them.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace benchsupport {

inline void BareWriteRename(benchmark::State &state, const std::string &bytes,
                            const std::string &path) {
  const std::string temp = path + ".tmp";
  for (auto _ : state) {
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    benchmark::DoNotOptimize(write(fd, bytes.data(), bytes.size()));
    close(fd);
    std::rename(temp.c_str(), path.c_str());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

}  // namespace benchsupport
