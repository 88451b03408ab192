// Logging control: set-up at start from "./zlog.conf" and the stored level in
// "./data/Log/Log.json", the level table that picks the category every log call writes
// through, and command group 0xFD (log overview, level write, log files).
#pragma once

#include <cstdint>

struct DAT_ProtocolQuor;

inline constexpr int LOG_FILE_LIST_MAX = 50;
inline constexpr int LOG_FILE_NAME_MAX = 128;

// The log files of the program's and of the front end's log directories, rebuilt by each
// overview read.
struct Log_Manage {
  int midware_log_num;
  int gui_log_num;
  char midware_file_name[LOG_FILE_LIST_MAX][LOG_FILE_NAME_MAX];
  char gui_log_file_name[LOG_FILE_LIST_MAX][LOG_FILE_NAME_MAX];
};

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
// Fills `info` with the names that "find" lists in the two log directories, at most 50
// of each. Always 0.
int get_log_file(Log_Manage &info);

int Logs_ALL_R(DAT_ProtocolQuor *request);
int LogParaSet_W(DAT_ProtocolQuor *request);
int LogsFilesDel_W(DAT_ProtocolQuor *request);
int LogsFilesThumbnailData_R(DAT_ProtocolQuor *request);
int LogsFilesThumbnailData_R_Dat(DAT_ProtocolQuor *request);
