// The log calls every file of the program uses. One process-wide category, chosen by the
// log level, and one on/off switch; both are set only by the logging control.
#pragma once

#include <atomic>

#include "zlog/zlog.h"

// 1 while logging is on; level 6 turns it off.
extern std::atomic<int> log_enable;
// The category every log call writes through; none until logging is set up.
extern std::atomic<zlog_category_t *> midware_log_rules;

// Level of the JSON request and answer dumps, between notice and warn.
inline constexpr int MIO_LOG_LEVEL_DUMP = 70;

// The category the log calls write through now, or none while logging is off; callers
// that prepare costly log text ask it first.
inline zlog_category_t *MIO_LogCategory() {
  return log_enable.load(std::memory_order_relaxed) == 1
             ? midware_log_rules.load(std::memory_order_relaxed)
             : nullptr;
}

#define MIO_LOG(level, ...)                                                                        \
  do {                                                                                             \
    if (zlog_category_t *mio_log_cat_ = MIO_LogCategory())                                         \
      zlog(mio_log_cat_, __FILE__, sizeof(__FILE__) - 1, __func__, sizeof(__func__) - 1, __LINE__, \
           (level), __VA_ARGS__);                                                                  \
  } while (0)

#define MLOG_DEBUG(...) MIO_LOG(ZLOG_LEVEL_DEBUG, __VA_ARGS__)
#define MLOG_INFO(...) MIO_LOG(ZLOG_LEVEL_INFO, __VA_ARGS__)
#define MLOG_NOTICE(...) MIO_LOG(ZLOG_LEVEL_NOTICE, __VA_ARGS__)
#define MLOG_DUMP(...) MIO_LOG(MIO_LOG_LEVEL_DUMP, __VA_ARGS__)
#define MLOG_WARN(...) MIO_LOG(ZLOG_LEVEL_WARN, __VA_ARGS__)
#define MLOG_ERROR(...) MIO_LOG(ZLOG_LEVEL_ERROR, __VA_ARGS__)
#define MLOG_FATAL(...) MIO_LOG(ZLOG_LEVEL_FATAL, __VA_ARGS__)
