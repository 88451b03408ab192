// Cost of one short log line written to a log file, on a thread that has never logged a
// large message beside one that has just logged a JSON answer of the largest size.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "MIO_Log.h"
#include "TestSupport.h"

namespace {

// The largest JSON answer a port-5400 receive thread dumps.
constexpr size_t kLargeMessage = 409600;

// zlog set up with one category writing to a size-rotated file, for one benchmark.
class LogToFile {
 public:
  LogToFile() {
    const std::string conf = dir_ / "zlog.conf";
    testsupport::WriteFile(conf, "[rules]\nbench.* \"" + (dir_ / "short.log") + "\", 10MB * 1\n");
    zlog_fini();
    zlog_init(conf.c_str());
    midware_log_rules.store(zlog_get_category("bench"));
  }
  ~LogToFile() {
    midware_log_rules.store(nullptr);
    zlog_fini();
  }

 private:
  testsupport::TempDir dir_;
};

// The timed loop runs on a thread of its own, so that nothing an earlier benchmark logged
// on the main thread is carried over in that thread's log buffers.
void ShortLines(benchmark::State &state, bool after_large) {
  LogToFile log;
  std::thread([&state, after_large] {
    if (after_large) MLOG_INFO("WRITE: %s", std::string(kLargeMessage, 'x').c_str());
    for (auto _ : state) MLOG_INFO("slot %d answered in %d ms", 3, 12);
  }).join();
}

void BM_LogShortLine(benchmark::State &state) { ShortLines(state, false); }
BENCHMARK(BM_LogShortLine);

void BM_LogShortLineAfterLargeMessage(benchmark::State &state) { ShortLines(state, true); }
BENCHMARK(BM_LogShortLineAfterLargeMessage);

}  // namespace
