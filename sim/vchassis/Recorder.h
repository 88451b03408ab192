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

  const char *link;  // "eth" | "serial" | "plat"
  // "backboard" | "card" | "broadcast" | "mcu" | "update" | "crosspoint" | "clock" | "bad"
  const char *kind;
  std::optional<int> slot;
  std::optional<uint32_t> addr;
  std::optional<int> code;
  std::optional<int> len;
  std::optional<int> model;
  std::string data;    // hex
  std::string reason;  // why a "bad" input was refused
  std::string fault;   // the faults applied to it, as "drop" or "slot,delay", or "silent"

  // A card setting written, waiting for the next update.
  bool pending = false;
  // A read of an input card's capture stream: "frame", "end" or "zeros" (CardAnswer).
  const char *capture = nullptr;
  // An update: the slots whose cards took their pending settings over.
  std::optional<std::vector<int>> slots;

  // A platform request: device index, "read" or "write", crosspoint page, register, the
  // value written or read, and the call's result.
  std::optional<int> dev;
  const char *cmd = nullptr;
  std::optional<int> page;
  std::optional<int> reg;
  std::optional<uint32_t> value;
  std::optional<int> result;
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
