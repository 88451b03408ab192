// Logging control and the log command group 0xFD.
#include "DAT_ProtocolLog.h"

#include <cstdio>

#include "MIO_JSON.h"
#include "MIO_Log.h"
#include "MIO_SDFile.h"

namespace {

constexpr const char *kZlogConf = "./zlog.conf";
constexpr const char *kLevelFile = "./data/Log/Log.json";
constexpr const char *kLevelCategory[] = {"midware_debug",  "midware_info",  "midware_notice",
                                          "midware_warn",   "midware_error", "midware_fatal"};
constexpr std::uint8_t kLevelOff = 6;

// Chooses a category; on failure zlog is shut down and nothing logs from then on.
int SelectCategory(const char *name) {
  zlog_category_t *category = zlog_get_category(name);
  if (category == nullptr) {
    std::fprintf(stderr, "get cat fail\n");
    midware_log_rules.store(nullptr);
    zlog_fini();
    return -2;
  }
  midware_log_rules.store(category);
  return 0;
}

}  // namespace

int update_log_level(std::uint8_t level) {
  if (level < kLevelOff) {
    log_enable.store(1);
    return SelectCategory(kLevelCategory[level]);
  }
  if (level == kLevelOff) log_enable.store(0);
  return 0;
}

int log_init() {
  log_enable.store(1);
  midware_log_rules.store(nullptr);
  if (zlog_init(kZlogConf) != 0) {
    std::fprintf(stderr, "init failed\n");
    return -1;
  }
  if (MIO_FileExist(kLevelFile)) {
    MIO_JSONPtr levels(MIO_JSON_FromFile(kLevelFile));
    if (levels && cJSON_IsArray(levels.get())) {
      const int n = MIO_JSON_GetArraySize(levels.get());
      for (int i = 0; i < n; ++i) {
        const MIO_JSON *element = MIO_JSON_GetArrayItem(levels.get(), i);
        const int level = cJSON_IsObject(element)
                              ? MIO_JSON_GetObjectItemInt(element, "levels", 0)
                              : 0;
        if (update_log_level(static_cast<std::uint8_t>(level)) != 0) return -2;
      }
    }
  }
  // No stored level, or one that chose no category (unreadable file, only levels of 6
  // and above): write through the debug category; a stored "off" stays off.
  if (midware_log_rules.load() == nullptr) return SelectCategory(kLevelCategory[0]);
  return 0;
}

void DAT_LOG_Init() {
  if (log_init() != 0) std::fprintf(stderr, "log_init error\n");
  DAT_Protocol_Log_Init();
}

void DAT_Protocol_Log_Init() {
  // Command group 0xFD (log overview, level write, log files) is registered here once the
  // command registry exists.
}
