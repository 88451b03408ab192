// Reading the request record back: the Q register record's head, the DF address each Q
// form stands for, and a filter over the record lines whose card requests come out in
// one form for both families, so that a test compares DF and Q traffic alike.
#pragma once

#include <cJSON.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Json.h"
#include "Wire.h"

namespace vchassis {

// Card addresses of the Q register record, and the size of its head: FPGA index, 32-bit
// register (the top byte 0 in practice), 16-bit data length.
inline constexpr uint32_t kQRecordWrite = 0xA0000000;
inline constexpr uint32_t kQRecordRead = 0xA0000001;
inline constexpr size_t kQRecordHead = 7;

struct QRecord {
  uint8_t fpga = 0;
  uint32_t reg = 0;
  uint16_t length = 0;  // as the head states it: a long write's first chunk states the whole
  size_t present = 0;   // the data bytes that came after the head, at most `length`
};
// The head of a record's bytes; nullopt when shorter than a head.
std::optional<QRecord> ParseQRecord(const uint8_t *p, size_t n);

// The DF address a Q direct address stands for: 0xEF01xxxx is 0x0100xxxx, 0xEF00xxxx is
// 0x0200xxxx; any other address is its own.
uint32_t DfAddressOfQDirect(uint32_t addr);
// The DF register a Q record stands for: FPGA 1's records are the 0x1A registers, every
// other FPGA's the 0x19 ones (the few other DF addresses that travel as FPGA 0 records
// come back in the 0x19 form too; `fpga` and the sent address tell them apart).
uint32_t DfAddressOfQRecord(uint8_t fpga, uint32_t reg);

// Which record lines a query answers. Line numbers count from 1, as in the record file.
// Every member has an initializer, so that a test names only those it sets:
// {.slot = 9, .addrFrom = a, .addrTo = a, .from = mark}.
struct RecordFilter {
  std::optional<std::string> link{};
  std::vector<std::string> kinds{};  // any of them; empty: any kind
  std::vector<int> codes{};          // any of them; empty: any code
  std::optional<int> slot{};
  // Inclusive, on the address as decoded: exact when both are the same.
  std::optional<uint32_t> addrFrom{};
  std::optional<uint32_t> addrTo{};
  size_t from = 1;
};

// A card or broadcast record of the Q dialect in the DF form, in place: a register record
// gets "fpga" and its data without the head, a direct address the DF address it stands
// for; "addr" then holds the DF address and "sent" the card address as sent. Every other
// record (a DF request, a head too short to read) stays as it is.
void DecodeRecord(cJSON *record);

// The matching record lines from `lines` (the record's lines from line `first` on), each
// decoded and with its line number as "n".
std::vector<JsonPtr> QueryRecords(const std::vector<std::string> &lines, size_t first,
                                  const RecordFilter &filter);

}  // namespace vchassis
