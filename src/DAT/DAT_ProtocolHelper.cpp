// The command registry and dispatch.
#include "DAT_ProtocolHelper.h"

#include <cstring>
#include <map>

#include "MIO_JSON.h"
#include "MIO_Log.h"

namespace {

// Maps a command to its handler and runs it for a received request. Registration fills two maps,
// one for handlers and one for row names, that share a packed key of group, command and column.
// The dispatch looks up both, calls the handler and turns its result into the acknowledge code and
// reply length. Handlers print their JSON answer straight into the request's payload area, where
// the dispatch measures it afterwards.
constexpr std::uint8_t kInfoColumn = DAT_PROCESSOR_INFO_COLUMN;
constexpr std::uint8_t kFrontPanelGroup = 0xFB;

// Filled on the main thread before any server starts, read-only afterwards.
std::map<std::uint32_t, DAT_FuncProtocolProcessor> &Processors() {
  // Constructed at the first call, so the map exists whenever the first group registers.
  static std::map<std::uint32_t, DAT_FuncProtocolProcessor> processors;
  return processors;
}

std::map<std::uint32_t, const char *> &Infos() {
  static std::map<std::uint32_t, const char *> infos;
  return infos;
}

// Each part has its own byte, so keys cannot collide. Group 0x12, command 0x0D, column 2 gives
// 0x120D02, and the name of that row lies under 0x120D0F.
std::uint32_t Key(std::uint8_t base, std::uint8_t sel, std::uint8_t column) {
  return static_cast<std::uint32_t>(base) << 16 | static_cast<std::uint32_t>(sel) << 8 | column;
}

// The request's or the answer's JSON in the log; parsed only while logging is on.
void LogJson(bool answer, const std::uint8_t *text, std::size_t len) {
  if (MIO_LogCategory() == nullptr) return;
  // Parsing is bounded by the length, so the text needs no terminating NUL.
  MIO_JSONPtr tree(cJSON_ParseWithLength(reinterpret_cast<const char *>(text), len));
  if (!tree) {
    MLOG_DEBUG("FAULT: MIO_JSON is NULL");
    return;
  }
  if (answer)
    MIO_JSON_DEBUG_WRITE(tree.get());
  else
    MIO_JSON_DEBUG_READ(tree.get());
}

}  // namespace

void DAT_RegisterProcessor(std::uint8_t base_code, const DAT_ProcessorStru *rows, int count) {
  for (int i = 0; rows != nullptr && i < count; ++i) {
    const DAT_ProcessorStru &row = rows[i];
    const DAT_FuncProtocolProcessor columns[] = {row.func_r,     row.func_w,   row.func_r_raw,
                                                 row.func_w_raw, row.func_e_r, row.func_e_w};
    // Array index c becomes column c + 1, which equals the access code: func_w at index 1 is found
    // under 2. Empty columns get no entry, and the lookup then returns null.
    for (std::uint8_t c = 0; c < 6; ++c)
      if (columns[c] != nullptr)
        Processors().emplace(Key(base_code, row.func_code, c + 1), columns[c]);
    Infos().emplace(Key(base_code, row.func_code, kInfoColumn), row.code_info);
  }
}

DAT_FuncProtocolProcessor DAT_GetProcessor(std::uint8_t base_code, std::uint8_t func_code,
                                           std::uint8_t column) {
  const auto it = Processors().find(Key(base_code, func_code, column));
  return it == Processors().end() ? nullptr : it->second;
}

const char *DAT_GetProcessor_info(std::uint8_t base_code, std::uint8_t func_code,
                                  std::uint8_t column) {
  const auto it = Infos().find(Key(base_code, func_code, column));
  return it == Infos().end() ? nullptr : it->second;
}

int CommonClassProcess(DAT_ProtocolQuor *request) {
  const cAppFuction &a = request->App4th;
  const std::uint8_t code = *a.AproCode4th, base = *a.AproFucntionBase4th,
                     sel = *a.AproFucntionSel4th;
  const DAT_FuncProtocolProcessor handler = DAT_GetProcessor(base, sel, code);
  const char *info = DAT_GetProcessor_info(base, sel, kInfoColumn);
  // Writes are logged before the handler check, so an unregistered command shows up in the log
  // too, with an empty name.
  if (code == JSON_WRITE) {
    MLOG_DUMP("CLIENT: 0x%02x 0x%02x %s", base, sel, info ? info : "");
    LogJson(false, a.apro_data, a.OpValidLength4th);
  }
  if (handler == nullptr) {
    request->Ack = ACK_PROTOCOL_NOTVALIDCMD;
    return ACK_PROTOCOL_NOTVALIDCMD;
  }
  // Zero marks the length as not set. A handler that sets its own length, for instance for binary
  // data, keeps it, as the measuring below runs only when it is still zero.
  request->AproDataLen = 0;
  const int result = handler(request);
  // Ack holds only the low byte, while the caller gets the full result.
  request->Ack = static_cast<std::uint8_t>(result & 0xFF);
  if (request->AproDataLen == 0 && (code == JSON_READ || code == JSON_EVENT_READ) && result == 0) {
    // The space from the payload's start to the buffer's end bounds the search for the NUL, so the
    // scan cannot leave the buffer.
    const std::size_t room = TCP_WORK_BUFFER_SIZE - (a.apro_data - request->Buf);
    request->AproDataLen =
        static_cast<std::uint32_t>(strnlen(reinterpret_cast<const char *>(a.apro_data), room));
    if (base != kFrontPanelGroup) {
      MLOG_DUMP("CLIENT: 0x%02x 0x%02x %s", base, sel, info ? info : "");
      LogJson(true, a.apro_data, request->AproDataLen);
    }
  }
  return result;
}

namespace {
// cJSON asks for a few bytes beyond the text and its NUL while it prints; the frame buffer
// has them past the cap whatever the extension data's length.
constexpr std::size_t kPrintSlack = 5;
static_assert(PROTOCOL_HEAD_SIZE + PROTOCOL_APP_HEAD_SIZE + 255 + PROTOCOL_REPLY_PAYLOAD_MAX +
                  kPrintSlack <=
              TCP_WORK_BUFFER_SIZE);
}  // namespace

bool DAT_PrintReplyInPlace(DAT_ProtocolQuor *request, const cJSON *doc) {
  char *out = reinterpret_cast<char *>(request->App4th.apro_data);
  // The printer gets the slack on top of the cap, so the text length must be checked again:
  // PROTOCOL_REPLY_PAYLOAD_MAX bytes pass, one more fails. After a failure the payload area may
  // hold partial text.
  return MIO_JSON_PrintPreallocated(const_cast<cJSON *>(doc), out,
                                    static_cast<int>(PROTOCOL_REPLY_PAYLOAD_MAX + kPrintSlack)) &&
         strnlen(out, PROTOCOL_REPLY_PAYLOAD_MAX + 1) <= PROTOCOL_REPLY_PAYLOAD_MAX;
}

int DAT_AnswerJson(DAT_ProtocolQuor *request, const cJSON *doc, int too_large) {
  if (DAT_PrintReplyInPlace(request, doc)) return ACK_OK;
  MLOG_ERROR("FAULT: MIO_JSON_PrintPreallocated ERROR!!!");
  return too_large;
}

bool DAT_JsonPut(cJSON *container, const char *key, MIO_JSONPtr item) {
  // A null item is a plain failure, so callers can pass the result of a create call unchecked and
  // chain several puts with &&.
  if (!item) return false;
  const bool added = key != nullptr ? MIO_JSON_AddItemToObject(container, key, item.get())
                                    : MIO_JSON_AddItemToArray(container, item.get());
  // Ownership moves only once the container has accepted the item. Without the release both would
  // free it.
  if (added) item.release();
  return added;
}
