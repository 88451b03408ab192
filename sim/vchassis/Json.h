// cJSON trees owned by smart pointers, and the typed look-ups the scenario reader and
// the control commands share (numbers, hex strings, byte arrays).
#pragma once

#include <cJSON.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vchassis {

struct JsonDeleter {
  void operator()(cJSON *item) const { cJSON_Delete(item); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// Unformatted text of a tree (one line); empty when printing fails.
std::string JsonToLine(const cJSON *item);

// A member as an integer: a JSON number, or a string in decimal or "0x" hex (model ids
// are written both ways). nullopt when missing; `bad` set when present but unusable.
std::optional<int64_t> JsonInt(const cJSON *obj, const char *key, bool *bad);
// The same for an item itself (an array's member); nullopt when unusable.
std::optional<int64_t> JsonIntValue(const cJSON *item);
std::optional<std::string> JsonString(const cJSON *obj, const char *key, bool *bad);
std::optional<bool> JsonBool(const cJSON *obj, const char *key, bool *bad);

}  // namespace vchassis
