// The subset of zlog's interface that the program uses. Built against our own small
// implementation (zlog.cpp) unless the real library is linked (QUELMAR_SYSTEM_ZLOG).
#pragma once

#include <cstddef>

extern "C" {

typedef struct zlog_category_s zlog_category_t;

// zlog's standard levels; a configuration may define more in its [levels] section.
enum {
  ZLOG_LEVEL_DEBUG = 20,
  ZLOG_LEVEL_INFO = 40,
  ZLOG_LEVEL_NOTICE = 60,
  ZLOG_LEVEL_WARN = 80,
  ZLOG_LEVEL_ERROR = 100,
  ZLOG_LEVEL_FATAL = 120,
};

// Reads the configuration file; 0 on success, -1 when it cannot be read or parsed or
// logging is already initialised.
int zlog_init(const char *confpath);

// The category of that name, or NULL before zlog_init, after zlog_fini, or when no rule
// of the configuration names it.
zlog_category_t *zlog_get_category(const char *cname);

// Writes one message through every rule of the category that takes the level. Does
// nothing for a NULL category or while logging is not initialised.
void zlog(zlog_category_t *category, const char *file, size_t filelen, const char *func,
          size_t funclen, long line, int level, const char *format, ...)
    __attribute__((format(printf, 8, 9)));

// Closes every output; later calls of zlog do nothing until the next zlog_init.
void zlog_fini(void);
}
