// Request record lines: built with cJSON so text fields are escaped, written with one
// write() each so a reader never sees half a line.
#include "Recorder.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "Json.h"

namespace vchassis {

// A record file that fails to take a line must not stop the chassis answering.
static void WriteLine(int fd, const std::string &s) {
  // write() may take only part of the line, so `off` tracks what has gone out. An interrupted call
  // is retried; any other failure drops the rest of the line.
  size_t off = 0;
  while (off < s.size()) {
    ssize_t w = write(fd, s.data() + off, s.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    off += static_cast<size_t>(w);
  }
}

// Times count from construction, not from Open, on a clock that changes to the system time do not
// move.
Recorder::Recorder() : start_(std::chrono::steady_clock::now()) {}

double Recorder::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

bool Recorder::Open(const std::string &path, std::string *error) {
  // The descriptor goes into a local first, so a failed open leaves a file already in use in
  // place. O_APPEND keeps earlier contents and puts each write at the end.
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!fd.valid()) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  file_ = std::move(fd);
  return true;
}

void Recorder::Write(const Record &r) {
  JsonPtr obj(cJSON_CreateObject());
  cJSON *o = obj.get();
  cJSON_AddNumberToObject(o, "t", Seconds());
  cJSON_AddStringToObject(o, "link", r.link);
  cJSON_AddStringToObject(o, "kind", r.kind);
  // The optionals are tested for presence, not value: slot 0 is written, while an unset slot
  // leaves the key out.
  if (r.slot) cJSON_AddNumberToObject(o, "slot", *r.slot);
  if (r.addr) cJSON_AddNumberToObject(o, "addr", *r.addr);
  if (r.code) cJSON_AddNumberToObject(o, "code", *r.code);
  if (r.len) cJSON_AddNumberToObject(o, "len", *r.len);
  if (r.model) cJSON_AddNumberToObject(o, "model", *r.model);
  cJSON_AddStringToObject(o, "data", r.data.c_str());
  if (!r.reason.empty()) cJSON_AddStringToObject(o, "reason", r.reason.c_str());
  if (!r.fault.empty()) cJSON_AddStringToObject(o, "fault", r.fault.c_str());
  if (r.pending) cJSON_AddTrueToObject(o, "pending");
  if (r.capture) cJSON_AddStringToObject(o, "capture", r.capture);
  // An empty list still writes an empty array, distinct from a record with no list.
  if (r.slots) {
    cJSON *slots = cJSON_AddArrayToObject(o, "slots");
    for (int s : *r.slots) cJSON_AddItemToArray(slots, cJSON_CreateNumber(s));
  }
  if (r.dev) cJSON_AddNumberToObject(o, "dev", *r.dev);
  if (r.cmd) cJSON_AddStringToObject(o, "cmd", r.cmd);
  if (r.page) cJSON_AddNumberToObject(o, "page", *r.page);
  if (r.reg) cJSON_AddNumberToObject(o, "reg", *r.reg);
  if (r.value) cJSON_AddNumberToObject(o, "value", *r.value);
  if (r.result) cJSON_AddNumberToObject(o, "result", *r.result);
  std::string line = JsonToLine(o);
  // Only the file copy gets the newline, and it must be written before the move below gives up the
  // text. With no file open, the line is still kept in memory.
  if (file_.valid()) WriteLine(file_.get(), line + "\n");
  lines_.push_back(std::move(line));
}

}  // namespace vchassis
