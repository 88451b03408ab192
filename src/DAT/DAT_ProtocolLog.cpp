// Logging control and the log command group 0xFD.
#include "DAT_ProtocolLog.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "DAT_ProtocolHelper.h"
#include "DAT_ProtocolQuor.h"
#include "MIO_JSON.h"
#include "MIO_Log.h"
#include "MIO_Paths.h"
#include "MIO_SDFile.h"
#include "MIO_System.h"

namespace {

constexpr const char *kZlogConf = "./zlog.conf";
constexpr const char *kLevelFile = "./data/Log/Log.json";
constexpr const char *kLevelCategory[] = {"midware_debug", "midware_info",  "midware_notice",
                                          "midware_warn",  "midware_error", "midware_fatal"};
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
        const int level =
            cJSON_IsObject(element) ? MIO_JSON_GetObjectItemInt(element, "levels", 0) : 0;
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

namespace {

constexpr std::uint8_t kLogGroup = 0xFD;
constexpr int kNotDone = 1;

// Overview reads of two clients share the one list: one at a time.
std::mutex g_log_info_lock;
Log_Manage log_info;

void ListLogFiles(const std::string &dir, char (*names)[LOG_FILE_NAME_MAX], int &count) {
  count = 0;
  std::string out;
  const std::string line = "/usr/bin/find " + dir + " -maxdepth 1 -name '*.log*'";
  if (MIO_ReadCommandOutput(line.c_str(), out) == -1) return;
  size_t start = 0;
  while (start < out.size() && count < LOG_FILE_LIST_MAX) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string name = out.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    // A name that would not fit could not be found again for its size.
    if (name.size() >= LOG_FILE_NAME_MAX) continue;
    std::memcpy(names[count], name.c_str(), name.size() + 1);
    ++count;
  }
}

MIO_JSON *DefaultLevelDocument(int device_id) {
  MIO_JSON *doc = MIO_JSON_CreateArray();
  MIO_JSON *element = MIO_JSON_CreateObject();
  MIO_JSON_AddItemToObject(element, "deviceId", MIO_JSON_CreateNumber(device_id));
  MIO_JSON_AddItemToObject(element, "levels", MIO_JSON_CreateNumber(0));
  MIO_JSON *debug = MIO_JSON_CreateObject();
  MIO_JSON_AddItemToObject(debug, "levels", MIO_JSON_CreateNumber(0));
  MIO_JSON_AddItemToObject(debug, "type", MIO_JSON_CreateNumber(0));
  MIO_JSON_AddItemToObject(debug, "para", MIO_JSON_CreateNumber(0));
  MIO_JSON_AddItemToObject(element, "debug", debug);
  MIO_JSON_AddItemToArray(doc, element);
  return doc;
}

bool AddFiles(MIO_JSON *files, const char (*names)[LOG_FILE_NAME_MAX], int count) {
  for (int i = 0; i < count; ++i) {
    const long long size = MIO_GetFileSize(names[i]);
    if (size < 0) return false;
    MIO_JSON *file = MIO_JSON_CreateObject();
    MIO_JSON_AddItemToObject(file, "filename", MIO_JSON_CreateString(names[i]));
    MIO_JSON_AddItemToObject(file, "filesize", MIO_JSON_CreateNumber(static_cast<double>(size)));
    MIO_JSON_AddItemToArray(files, file);
  }
  return true;
}

// Row 4's write of this group; it only shares its name with the front panel's.
int ParserLcd_LogSubCard_W(DAT_ProtocolQuor * /*request*/) {
  MLOG_INFO("FUNCTION: ParserLcd_LogSubCard_W");
  return ACK_OK;
}

const DAT_ProcessorStru kLogRows[] = {
    {0x00, "Log All", Logs_ALL_R, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x01, "Log Para Set", nullptr, LogParaSet_W, nullptr, nullptr, nullptr, nullptr},
    {0x02, "Logs Files Delete", nullptr, LogsFilesDel_W, nullptr, nullptr, nullptr, nullptr},
    {0x03, "Log Files Read", LogsFilesThumbnailData_R, nullptr, LogsFilesThumbnailData_R_Dat,
     nullptr, nullptr, nullptr},
    {0x04, "Log Files Read", nullptr, ParserLcd_LogSubCard_W, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

int get_log_file(Log_Manage &info) {
  ListLogFiles(MIO_Paths().apipc_log_dir, info.midware_file_name, info.midware_log_num);
  ListLogFiles(MIO_Paths().gui_log_dir, info.gui_log_file_name, info.gui_log_num);
  return 0;
}

int Logs_ALL_R(DAT_ProtocolQuor *request) {
  const int device_id = request->App4th.AproArg1 ? *request->App4th.AproArg1 : 0;
  MIO_JSONPtr doc(MIO_FileExist(kLevelFile) ? MIO_JSON_FromFile(kLevelFile)
                                            : DefaultLevelDocument(device_id));
  if (!doc) return kNotDone;
  std::lock_guard lock(g_log_info_lock);
  get_log_file(log_info);
  MIO_JSONPtr files(MIO_JSON_CreateArray());
  if (!AddFiles(files.get(), log_info.midware_file_name, log_info.midware_log_num) ||
      !AddFiles(files.get(), log_info.gui_log_file_name, log_info.gui_log_num))
    return kNotDone;
  // The level write stores any JSON; a document without an object first is answered as
  // it stands.
  MIO_JSON *first = cJSON_IsArray(doc.get()) ? MIO_JSON_GetArrayItem(doc.get(), 0) : nullptr;
  if (cJSON_IsObject(first)) {
    MIO_JSON_DeleteItemFromObject(first, "files");
    MIO_JSON_AddItemToObject(first, "files", files.release());
  }
  if (!DAT_PrintReplyInPlace(request, doc.get())) return kNotDone;
  return ACK_OK;
}

// The level comes from the elements up to the first one without "levels"; the whole
// payload is kept as the level file.
int LogParaSet_W(DAT_ProtocolQuor *request) {
  MIO_JSONPtr payload(MIO_JSON_Parse(reinterpret_cast<const char *>(request->App4th.apro_data)));
  if (!payload) return ACK_PROTOCOL_JSON_INCOMPLETE;
  int level = 0;
  const int n = cJSON_IsArray(payload.get()) ? MIO_JSON_GetArraySize(payload.get()) : 0;
  for (int i = 0; i < n; ++i) {
    const MIO_JSON *levels = cJSON_GetObjectItem(MIO_JSON_GetArrayItem(payload.get(), i), "levels");
    if (!cJSON_IsNumber(levels)) break;
    level = levels->valueint;
  }
  if (!MIO_JSON_ToFileRetrying(kLevelFile, payload.get())) return ACK_MANAGE_MIO_ERROR;
  return update_log_level(static_cast<std::uint8_t>(level)) == 0 ? ACK_OK : kNotDone;
}

int LogsFilesDel_W(DAT_ProtocolQuor * /*request*/) { return kNotDone; }
int LogsFilesThumbnailData_R(DAT_ProtocolQuor * /*request*/) { return kNotDone; }
int LogsFilesThumbnailData_R_Dat(DAT_ProtocolQuor * /*request*/) { return kNotDone; }

void DAT_Protocol_Log_Init() { DAT_RegisterProcessor(kLogGroup, kLogRows, 5); }
