// Control commands of the virtual chassis: one JSON command object in, one JSON answer
// out ({"ok":true,...} or {"ok":false,"error":"..."}), acting on a Chassis.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Chassis.h"

namespace vchassis {

class Control {
 public:
  explicit Control(Chassis &chassis) : chassis_(chassis) {}

  // `line` holds one object whose "cmd" names the command; the answer is one line.
  std::string Handle(std::string_view line);
  // Sets a scenario's preset faults, each the members of a "fault" command; the first
  // refusal ("faults[i]: why"), or empty.
  std::string PresetFaults(const std::vector<std::string> &faults);

 private:
  Chassis &chassis_;
};

}  // namespace vchassis
