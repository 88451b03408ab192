// Costs of the foundation's hot paths: a value-file save against a bare write and
// rename of the same bytes, and the named-lock wrapper with its logging off and on.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "BenchFiles.h"
#include "MIO_JSON.h"
#include "MIO_Log.h"
#include "MIO_Pthread_Lock.h"
#include "TestSupport.h"

namespace {

// A scratch directory for the run, removed at exit.
const std::string &ScratchDir() {
  static const testsupport::TempDir dir;
  return dir.path();
}

// A value file of about 4 KB, the size of a device settings object.
MIO_JSONPtr SampleDocument() {
  MIO_JSONPtr doc(MIO_JSON_CreateObject());
  MIO_JSON *slots = MIO_JSON_CreateArray();
  for (int i = 0; i < 17; ++i) {
    MIO_JSON *slot = MIO_JSON_CreateObject();
    MIO_JSON_AddItemToObject(slot, "slotId", MIO_JSON_CreateNumber(i));
    MIO_JSON_AddItemToObject(slot, "modelId", MIO_JSON_CreateNumber(30535 + i));
    MIO_JSON_AddItemToObject(slot, "workMode", MIO_JSON_CreateNumber(1));
    MIO_JSON_AddItemToObject(slot, "name", MIO_JSON_CreateString("input card, connector set"));
    MIO_JSON_AddItemToObject(slot, "hdcp", MIO_JSON_CreateNumber(0));
    MIO_JSON_AddItemToObject(slot, "copyMode", MIO_JSON_CreateNumber(0));
    MIO_JSON_AddItemToArray(slots, slot);
  }
  MIO_JSON_AddItemToObject(doc.get(), "slots", slots);
  return doc;
}

void BM_ValueFileSave(benchmark::State &state) {
  MIO_JSONPtr doc = SampleDocument();
  const std::string path = ScratchDir() + "/data/Device/device.json";
  for (auto _ : state) benchmark::DoNotOptimize(MIO_JSON_ToFile(path.c_str(), doc.get()));
  MIO_JSONText text(MIO_JSON_PrintUnformatted(doc.get()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::strlen(text.get())));
}
BENCHMARK(BM_ValueFileSave);

// The same bytes written and renamed into place with no sync: what the save costs beyond
// the bytes themselves.
void BM_BareWriteRename(benchmark::State &state) {
  MIO_JSONPtr doc = SampleDocument();
  MIO_JSONText text(MIO_JSON_PrintUnformatted(doc.get()));
  benchsupport::BareWriteRename(state, text.get(), ScratchDir() + "/bare.json");
}
BENCHMARK(BM_BareWriteRename);

void BM_RawMutex(benchmark::State &state) {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  for (auto _ : state) {
    pthread_mutex_lock(&mutex);
    pthread_mutex_unlock(&mutex);
  }
}
BENCHMARK(BM_RawMutex);

void BM_NamedLockLogOff(benchmark::State &state) {
  MIO_pthread_mutex_t mutex;
  MIO_pthread_lock_init(EN_LOCK_MUTEX, &mutex, nullptr, "auxIOMutex");
  for (auto _ : state) {
    MIO_pthread_lock(EN_LOCK_MUTEX, &mutex, "auxIOMutex", EN_MUTEX, LOG_OFF);
    MIO_pthread_unlock(EN_LOCK_MUTEX, &mutex, "auxIOMutex", LOG_OFF);
  }
  MIO_pthread_lock_destroy(EN_LOCK_MUTEX, &mutex, "auxIOMutex");
}
BENCHMARK(BM_NamedLockLogOff);

// Logging on, every line written to a log file: the cost of tracing a lock by name.
void BM_NamedLockLogOn(benchmark::State &state) {
  const std::string conf = ScratchDir() + "/zlog.conf";
  testsupport::WriteFile(conf, "[rules]\nbench.* \"" + ScratchDir() + "/lock.log\", 10MB * 1\n");
  zlog_fini();
  zlog_init(conf.c_str());
  midware_log_rules.store(zlog_get_category("bench"));
  MIO_pthread_mutex_t mutex;
  MIO_pthread_lock_init(EN_LOCK_MUTEX, &mutex, nullptr, "auxIOMutex");
  for (auto _ : state) {
    MIO_pthread_lock(EN_LOCK_MUTEX, &mutex, "auxIOMutex", EN_MUTEX, LOG_ON);
    MIO_pthread_unlock(EN_LOCK_MUTEX, &mutex, "auxIOMutex", LOG_ON);
  }
  MIO_pthread_lock_destroy(EN_LOCK_MUTEX, &mutex, "auxIOMutex");
  midware_log_rules.store(nullptr);
  zlog_fini();
}
BENCHMARK(BM_NamedLockLogOn);

}  // namespace
