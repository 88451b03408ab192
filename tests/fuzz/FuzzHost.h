// What the fuzz targets put in place of the host: a command runner that runs nothing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "MIO_System.h"

namespace fuzzhost {

// Every command succeeds without running; none is kept, so a long run holds nothing.
class NoCommands final : public MIO_CommandRunner {
 public:
  int Shell(const std::string &, std::string *, size_t) override { return 0; }
  int Exec(const std::vector<std::string> &, std::string *, size_t) override { return 0; }
};

}  // namespace fuzzhost
