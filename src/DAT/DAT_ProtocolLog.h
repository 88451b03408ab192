// Logging control: set-up at start from "./zlog.conf" and the stored level in
// "./data/Log/Log.json", and the level table that picks the category every log call
// writes through.
#pragma once

#include <cstdint>

// Sets logging up and registers the log command group; a failed set-up leaves the
// program running without logging.
void DAT_LOG_Init();
// 0, -1 when zlog cannot be initialised, -2 when a category cannot be found (zlog is
// then shut down).
int log_init();
// Levels 0-5 switch logging on and choose the category, 6 switches it off, others change
// nothing. 0, or -2 when the category cannot be found.
int update_log_level(std::uint8_t level);
// Registers command group 0xFD with the command registry.
void DAT_Protocol_Log_Init();
