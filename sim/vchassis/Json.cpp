// cJSON ownership and typed member look-ups: numbers arrive as JSON numbers or as text
// (model ids are often written in hex), anything else is reported as unusable.
#include "Json.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace vchassis {

// Turns cJSON trees into text and their members into typed optionals. The look-ups by key return
// nullopt for a missing member, and also set `bad` when it is present but unusable. They never
// clear `bad`, so one flag, false at first, can collect the result of several look-ups.
std::string JsonToLine(const cJSON *item) {
  char *text = cJSON_PrintUnformatted(item);
  if (!text) return {};
  std::string s(text);
  cJSON_free(text);
  return s;
}

static std::optional<int64_t> ParseIntText(const char *text) {
  if (!text || !*text) return std::nullopt;
  errno = 0;
  char *end = nullptr;
  // Base 0 takes the radix from the prefix: "0x1F" and "31" both give 31. The check of *end below
  // refuses trailing text, as in "31k".
  long long v = std::strtoll(text, &end, 0);
  if (errno || *end) return std::nullopt;
  return v;
}

std::optional<int64_t> JsonInt(const cJSON *obj, const char *key, bool *bad) {
  const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key);
  if (!item) return std::nullopt;
  auto v = JsonIntValue(item);
  if (!v) *bad = true;
  return v;
}

std::optional<int64_t> JsonIntValue(const cJSON *item) {
  if (cJSON_IsNumber(item)) {
    double d = item->valuedouble;
    // The limit lies below 2^53, up to which a double holds every integer exactly; 1.5 is refused,
    // not rounded.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15) {
      return static_cast<int64_t>(d);
    }
  } else if (cJSON_IsBool(item)) {
    return cJSON_IsTrue(item) ? 1 : 0;
  } else if (cJSON_IsString(item)) {
    if (auto v = ParseIntText(item->valuestring)) return v;
  }
  return std::nullopt;
}

std::optional<std::string> JsonString(const cJSON *obj, const char *key, bool *bad) {
  const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key);
  if (!item) return std::nullopt;
  if (cJSON_IsString(item)) return std::string(item->valuestring);
  *bad = true;
  return std::nullopt;
}

std::optional<bool> JsonBool(const cJSON *obj, const char *key, bool *bad) {
  const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key);
  if (!item) return std::nullopt;
  if (cJSON_IsBool(item)) return cJSON_IsTrue(item) != 0;
  if (cJSON_IsNumber(item)) return item->valuedouble != 0;
  *bad = true;
  return std::nullopt;
}

}  // namespace vchassis
