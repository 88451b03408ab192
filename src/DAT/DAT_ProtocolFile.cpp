// The file command group 0xFA. The create-log write collects the parts asked for into the
// device manager's export request and hands it to the log export's thread; the delete of
// the log file stops that export.
#include "DAT_ProtocolFile.h"

#include <cstring>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_FileManage.h"
#include "DAT_ProtocolHelper.h"
#include "MIO_JSON.h"
#include "MIO_Log.h"
#include "nq_sigslot.h"

namespace {

// Serves two write commands on files, with the payload read as a JSON array of objects. The delete
// passes each entry to the file manager. The log creation works in two passes: it counts the parts
// of all entries, then clears the device's log_export_info and fills it under the device lock. A
// copy in CreartLogInfo then goes out with a signal. What a handler returns becomes the client's
// acknowledge code through the command dispatch.
constexpr std::uint8_t kFileGroup = 0xFA;

BUSL_FileManage *Files() {
  BUSL_FileManage *files = gpBoxManage != nullptr ? gpBoxManage->FileManage.get() : nullptr;
  if (files == nullptr) MLOG_ERROR("FAULT: FileManage is NULL");
  return files;
}

// The returned pointer is borrowed from root, which owns the parsed tree. The caller keeps root in
// its own scope for as long as it reads items.
MIO_JSON *PayloadArray(DAT_ProtocolQuor *request, MIO_JSONPtr &root) {
  root.reset(MIO_JSON_Parse(reinterpret_cast<const char *>(request->App4th.apro_data)));
  if (!root || !cJSON_IsArray(root.get())) {
    MLOG_ERROR("FAULT: JsonRootArray is NULL");
    return nullptr;
  }
  return root.get();
}

// The cast keeps the low 8 bits, so a value of 257 comes back as 1.
std::uint8_t U8(const MIO_JSON *item, const char *key) {
  return static_cast<std::uint8_t>(MIO_JSON_GetObjectItemInt(item, key, 0));
}

// Both rows fill only the second handler column, so a request with another access code finds no
// handler and is answered with ACK_PROTOCOL_NOTVALIDCMD.
const DAT_ProcessorStru kFileRows[] = {
    {0x01, "SelFile_Del", nullptr, Parser_W_Json_FileDel, nullptr, nullptr, nullptr, nullptr},
    {0x09, "SelFile_Creat_Log", nullptr, Parser_W_Json_CreatLog, nullptr, nullptr, nullptr,
     nullptr},
};

}  // namespace

// Deletes in array order. An entry that is no object ends the loop at once, while the deletions
// before it stay done. An empty array answers ACK_OK.
int Parser_W_Json_FileDel(DAT_ProtocolQuor *request) {
  BUSL_FileManage *files = Files();
  if (files == nullptr) return ACK_MANAGE_RAM_ERROR;
  MIO_JSONPtr root;
  MIO_JSON *items = PayloadArray(request, root);
  if (items == nullptr) return ACK_PROTOCOL_JSON_INCOMPLETE;
  int rc = ACK_OK;
  const int n = MIO_JSON_GetArraySize(items);
  for (int i = 0; i < n; ++i) {
    const MIO_JSON *item = MIO_JSON_GetArrayItem(items, i);
    if (!cJSON_IsObject(item)) {
      MLOG_ERROR("FAULT: GetArrayItem, pNode is NULL, i = %d", i);
      return ACK_PROTOCOL_JSON_INCOMPLETE;
    }
    const std::uint8_t type = U8(item, "fileType"), id = U8(item, "fileId");
    const int item_rc = files->DAT_W_Json_FileDel(type, id);
    if (item_rc != ACK_OK) MLOG_ERROR("del,fileType=%d,fileId=%d,ack=%d", type, id, item_rc);
    // The others are still deleted; the first refusal is the answer, so that a later
    // success does not hide it.
    if (rc == ACK_OK) rc = item_rc;
  }
  return rc;
}

int Parser_W_Json_CreatLog(DAT_ProtocolQuor *request) {
  BUSL_FileManage *files = Files();
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (files == nullptr) return ACK_MANAGE_RAM_ERROR;
  if (device == nullptr) {
    MLOG_ERROR("FAULT: POINT: BUSL_DeviceManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  // Tested before anything is cleared, because the reset below would wipe the part table and the
  // counters of an export in progress.
  if (device->LogExport.isLogExporting.load() == LOGEXPORT_IS_CREATE) {
    MLOG_WARN("LogExport is busy.");
    return ACK_DEVICE_BUSY;
  }
  MIO_JSONPtr root;
  MIO_JSON *items = PayloadArray(request, root);
  if (items == nullptr) return ACK_PROTOCOL_JSON_INCOMPLETE;
  const int n = MIO_JSON_GetArraySize(items);
  // The export's tables hold 16 parts: a request for more is refused whole.
  int parts = 0;
  for (int i = 0; i < n; ++i) {
    const MIO_JSON *item = MIO_JSON_GetArrayItem(items, i);
    if (!cJSON_IsObject(item)) {
      MLOG_ERROR("FAULT: GetArrayItem, pJsonItem is NULL, i = %d", i);
      return ACK_PROTOCOL_JSON_INCOMPLETE;
    }
    // This pass only counts, so a refusal leaves the previous request data untouched. Two entries
    // with 10 and 7 parts give 17 and are refused.
    parts += MIO_JSON_GetArraySize(MIO_JSON_GetObjectItem(item, "parts"));
  }
  if (parts > LOG_EXPORT_PARTS_MAX) {
    MLOG_ERROR("FAULT: log parts(%d) > %d", parts, LOG_EXPORT_PARTS_MAX);
    return ACK_MANAGE_PARAM_INVALID;
  }
  {
    MIO_LockGuard lock(device->rwlock, device->rwlock_name, EN_LOCK_W, LOG_OFF);
    std::memset(&device->log_export_info, 0, sizeof device->log_export_info);
    device->subcards_log_num = 0;
    device->subcards_logFinish_num = 0;
    device->subcards_logFinishFail_num = 0;
  }
  for (int i = 0; i < n; ++i) {
    const MIO_JSON *item = MIO_JSON_GetArrayItem(items, i);
    const std::uint8_t type = U8(item, "fileType"), id = U8(item, "fileId");
    const MIO_JSON *list = MIO_JSON_GetObjectItem(item, "parts");
    const int count = MIO_JSON_GetArraySize(list);
    for (int j = 0; j < count; ++j) {
      const MIO_JSON *part = MIO_JSON_GetArrayItem(list, j);
      if (!cJSON_IsObject(part)) {
        MLOG_ERROR("FAULT: GetArrayItem, pJsonItemPart is NULL, i = %d", j);
        return ACK_PROTOCOL_JSON_INCOMPLETE;
      }
      MIO_LockGuard lock(device->rwlock, device->rwlock_name, EN_LOCK_W, LOG_OFF);
      log_export_info_stru_t &info = device->log_export_info;
      // The index runs on across entries: if the first has 2 parts, they take 0 and 1 and the
      // second entry starts at 2. The count taken above keeps it inside the tables.
      const std::uint8_t k = info.n_log_num++;
      info.n_log_type[k] = U8(part, "type");
      info.n_log_slotid[k] = U8(part, "slotId");
      info.n_log_fileid[k] = id;
      info.n_log_status[k] = 1;
      if (info.n_log_type[k] == EN_LOG_INPUTCARD || info.n_log_type[k] == EN_LOG_OUTPUTCARD)
        ++device->subcards_log_num;
    }
    // The part lock is released by now. A refusal here returns before the signal, so no export is
    // requested, and the collected parts stay until the next creation clears them.
    const en_err_code rc = files->DAT_W_Json_CreatLog(type, id, item);
    if (rc != ACK_OK) {
      MLOG_ERROR("FAULT: DAT_W_Json_CreatLog Failed!");
      return rc;
    }
  }
  {
    MIO_LockGuard lock(device->rwlock, device->rwlock_name, EN_LOCK_W, LOG_OFF);
    const log_export_info_stru_t &info = device->log_export_info;
    CreartLogInfo_t &ask = device->CreartLogInfo;
    ask.Parts_Num = info.n_log_num;
    std::memcpy(ask.Parts_type, info.n_log_type, sizeof ask.Parts_type);
    std::memcpy(ask.parts_slotId, info.n_log_slotid, sizeof ask.parts_slotId);
  }
  // The signal carries a pointer to the device's own structure, not to a local copy. ACK_OK
  // therefore means that the request was handed over, not that the log is finished.
  nq_sigslot_emit(NQ_SIGNAL_LOG_EXPORT, &device->CreartLogInfo, nullptr);
  return ACK_OK;
}

void DAT_Protocol_File_Init() {
  DAT_RegisterProcessor(kFileGroup, kFileRows, sizeof kFileRows / sizeof kFileRows[0]);
}
