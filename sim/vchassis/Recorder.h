// The request record: one JSON line per request received, appended to a file (flushed
// line by line, since tests read it while the chassis runs) and kept in memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Fd.h"

namespace vchassis {

struct Record {
  Record(const char *link_name, const char *kind_name) : link(link_name), kind(kind_name) {}

  const char *link;  // "eth" | "serial"
  const char *kind;  // "backboard" | "card" | "broadcast" | "mcu" | "bad"
  std::optional<int> slot;
  std::optional<uint32_t> addr;
  std::optional<int> code;
  std::optional<int> len;
  std::optional<int> model;
  std::string data;    // hex
  std::string reason;  // why a "bad" input was refused
  std::string fault;   // what happened to its reply: "drop", "delay", "corrupt", "silent", or
                       // on the serial link "coalesce", "split", "stray", "oversize"
};

// Not locked: the chassis calls it under its own lock.
class Recorder {
 public:
  Recorder();
  bool Open(const std::string &path, std::string *error);
  void Write(const Record &r);
  const std::vector<std::string> &lines() const { return lines_; }
  double Seconds() const;

 private:
  std::chrono::steady_clock::time_point start_;
  UniqueFd file_;
  std::vector<std::string> lines_;
};

}  // namespace vchassis
