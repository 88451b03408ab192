// The record query: the lines are parsed as they are asked for, so the record stays the
// one copy of what was received; decoding rewrites a Q card request into its DF form.
#include "RecordQuery.h"

#include <algorithm>
#include <cstring>

#include "CardFrame.h"

namespace vchassis {

// The bytes present are capped both by the stated length and by what follows the head: 27 bytes
// whose head states 1000 give length 1000 and present 20. The size check comes first because n -
// kQRecordHead is unsigned and would wrap for a shorter input.
std::optional<QRecord> ParseQRecord(const uint8_t *p, size_t n) {
  if (p == nullptr || n < kQRecordHead) return std::nullopt;
  QRecord r;
  r.fpga = p[0];
  r.reg = GetLe32(p + 1);
  r.length = GetLe16(p + 5);
  r.present = std::min<size_t>(r.length, n - kQRecordHead);
  return r;
}

uint32_t DfAddressOfQDirect(uint32_t addr) {
  // The upper 16 bits pick the form and the lower 16 carry over, so 0xEF010024 becomes 0x01000024.
  // DecodeRecord relies on other addresses coming back unchanged to tell that there is nothing to
  // rewrite.
  switch (addr >> 16) {
    case 0xEF01:
      return 0x1000000 | (addr & 0xFFFF);
    case 0xEF00:
      return 0x2000000 | (addr & 0xFFFF);
    default:
      return addr;
  }
}

uint32_t DfAddressOfQRecord(uint8_t fpga, uint32_t reg) {
  // The mask keeps the register's top byte out of the prefix: FPGA 1 with register 0x1234 gives
  // 0x1A001234.
  return (fpga == 1 ? 0x1Au : 0x19u) << 24 | (reg & 0xFFFFFF);
}

namespace {

std::optional<double> Number(const cJSON *o, const char *key) {
  const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, key);
  return cJSON_IsNumber(v) ? std::optional<double>(v->valuedouble) : std::nullopt;
}

const char *Text(const cJSON *o, const char *key) {
  const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, key);
  return cJSON_IsString(v) ? v->valuestring : nullptr;
}

// Takes ownership of `value`. An existing member is replaced because a plain add would append a
// second one under the same key, and lookups would still find the first.
void Set(cJSON *o, const char *key, cJSON *value) {
  if (cJSON_HasObjectItem(o, key))
    cJSON_ReplaceItemInObjectCaseSensitive(o, key, value);
  else
    cJSON_AddItemToObject(o, key, value);
}

bool IsCardKind(const char *kind) {
  return kind != nullptr && (std::strcmp(kind, "card") == 0 || std::strcmp(kind, "broadcast") == 0);
}

// Every condition that is set must hold, and a record lacking the field a condition asks about
// fails it.
bool Matches(const cJSON *r, const RecordFilter &f) {
  if (f.link) {
    const char *link = Text(r, "link");
    if (link == nullptr || *f.link != link) return false;
  }
  if (!f.kinds.empty()) {
    const char *kind = Text(r, "kind");
    if (kind == nullptr || std::find(f.kinds.begin(), f.kinds.end(), kind) == f.kinds.end())
      return false;
  }
  if (!f.codes.empty()) {
    auto code = Number(r, "code");
    if (!code ||
        std::find(f.codes.begin(), f.codes.end(), static_cast<int>(*code)) == f.codes.end())
      return false;
  }
  if (f.slot) {
    auto slot = Number(r, "slot");
    if (!slot || static_cast<int>(*slot) != *f.slot) return false;
  }
  // Either bound works alone. A 32-bit address is exact as a double, so equal bounds match just
  // that address.
  if (f.addrFrom || f.addrTo) {
    auto addr = Number(r, "addr");
    if (!addr) return false;
    if (f.addrFrom && *addr < *f.addrFrom) return false;
    if (f.addrTo && *addr > *f.addrTo) return false;
  }
  return true;
}

}  // namespace

void DecodeRecord(cJSON *record) {
  if (!IsCardKind(Text(record, "kind"))) return;
  auto code = Number(record, "code");
  auto addr = Number(record, "addr");
  if (!code || !addr || (*code != kQRead && *code != kQWrite)) return;
  const auto sent = static_cast<uint32_t>(*addr);
  uint32_t df = DfAddressOfQDirect(sent);
  if (sent == kQRecordWrite || sent == kQRecordRead) {
    Bytes data;
    const char *hex = Text(record, "data");
    // Nothing has been changed yet, so leaving here on bad hex or a short head keeps the record
    // whole.
    if (hex == nullptr || !FromHex(hex, &data)) return;
    auto head = ParseQRecord(data.data(), data.size());
    if (!head) return;
    df = DfAddressOfQRecord(head->fpga, head->reg);
    Set(record, "fpga", cJSON_CreateNumber(head->fpga));
    const std::string payload = ToHex(data.data() + kQRecordHead, head->present);
    Set(record, "data", cJSON_CreateString(payload.c_str()));
  }
  if (df == sent) return;
  Set(record, "sent", cJSON_CreateNumber(sent));
  Set(record, "addr", cJSON_CreateNumber(df));
}

std::vector<JsonPtr> QueryRecords(const std::vector<std::string> &lines, size_t first,
                                  const RecordFilter &filter) {
  std::vector<JsonPtr> out;
  // Lines count from 1: a `first` or `from` below it stands for the record's first line.
  first = std::max<size_t>(first, 1);
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t n = first + i;
    if (n < filter.from) continue;
    JsonPtr r(cJSON_Parse(lines[i].c_str()));
    // A line that does not parse is skipped but still counted, since n comes from its position.
    if (!r || !cJSON_IsObject(r.get())) continue;
    // Decoding must precede matching, or address bounds given in DF form would miss Q requests.
    DecodeRecord(r.get());
    if (!Matches(r.get(), filter)) continue;
    cJSON_AddNumberToObject(r.get(), "n", static_cast<double>(n));
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace vchassis
