// The card catalogue: both tables row by row, the connector match behind the validity
// check and the card-mode lookup, the recovery of a record, the first serdes lane of a
// connector and the connector type of a model's largest capacity.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>

#include "BUSL_SlotCatalogue.h"
#include "TestSupport.h"

namespace {

using testsupport::LogCapture;

// Plain copies of the packed records, so that gtest can compare and print them.
struct Conn {
  // The fields are widened to int or unsigned, so operator== works on aligned members and a
  // one-byte index prints as a number, not as a character.
  int index;
  int type;
  unsigned copyId;
  int workMode;
  int capacityMode;
  bool operator==(const Conn &) const = default;
};
// gtest finds this overload by argument-dependent lookup when an expectation fails, so it has to
// stay in the namespace of Conn. Without it a failure would show the raw bytes of the object.
void PrintTo(const Conn &c, std::ostream *os) {
  *os << "{index " << c.index << ", type " << c.type << ", copyId " << c.copyId << ", workMode "
      << c.workMode << ", capacity " << c.capacityMode << "}";
}
// Enums are cast to int because the braces reject an implicit narrowing conversion. The field
// order must follow Conn: type, workMode and capacityMode are all int there, so a swap would still
// compile and would mislabel the printout.
Conn Plain(const card_connectors_info_t &c) {
  return {c.index, static_cast<int>(c.type), c.copyId, static_cast<int>(c.workMode),
          static_cast<int>(c.capacityMode)};
}

// Equality covers the whole record, slot, board and online state included. A test that expects a
// field to be ignored therefore has to set it alike on both sides.
struct Record {
  int slotId;
  int modelId;
  int boardId;
  int cardType;
  int online;
  std::array<Conn, SLOT_CONNECTOR_NUM> connectors;
  bool operator==(const Record &) const = default;
};
// The model id is printed in hex to match the way the tables write it. std::dec must follow it,
// because the base is sticky and would otherwise turn the board, type and connector numbers into
// hex as well.
void PrintTo(const Record &r, std::ostream *os) {
  *os << "{slot " << r.slotId << ", model 0x" << std::hex << r.modelId << std::dec << ", board "
      << r.boardId << ", type " << r.cardType << ", online " << r.online << ", connectors";
  for (const auto &c : r.connectors) PrintTo(c, os);
  *os << "}";
}
// Record's connectors start out zeroed by the empty braces, and the loop then fills them through
// the Conn overload of Plain, as std::array offers no conversion from the packed array.
Record Plain(const slot_info_t &r) {
  Record out{
      r.slotId, r.modelId, r.boardId, static_cast<int>(r.cardType), static_cast<int>(r.online), {}};
  for (int i = 0; i < SLOT_CONNECTOR_NUM; ++i) out.connectors[i] = Plain(r.connectors[i]);
  return out;
}

// A connector written as the layout tables write it: "type workMode capacity", the
// prefix EN_INTERFACE_ left off and "-" for no capacity.
card_connectors_info_t Parse(const std::string &text, int index) {
  // The maps are static, so they are built once although Parse runs eight times for a table row. A
  // new connector type used in kLayouts needs an entry here first.
  static const std::map<std::string, en_intreaface_type> types = {
      {"INVAILD", EN_INTERFACE_INVAILD},         {"SL_DVI", EN_INTERFACE_SL_DVI},
      {"DL_DVI", EN_INTERFACE_DL_DVI},           {"HDMI1_3", EN_INTERFACE_HDMI1_3},
      {"HDMI1_4", EN_INTERFACE_HDMI1_4},         {"HDMI2_0", EN_INTERFACE_HDMI2_0},
      {"SL_DP1_1", EN_INTERFACE_SL_DP1_1},       {"DP1_2", EN_INTERFACE_DP1_2},
      {"3G_SDI", EN_INTERFACE_3G_SDI},           {"12G_SDI", EN_INTERFACE_12G_SDI},
      {"DL_DP1_1", EN_INTERFACE_DL_DP1_1},       {"FIBER", EN_INTERFACE_FIBER},
      {"DVI1_4", EN_INTERFACE_DVI1_4},           {"DL_DVI1_4", EN_INTERFACE_DL_DVI1_4},
      {"DL_HDMI1_4", EN_INTERFACE_DL_HDMI1_4},   {"AUX_DVI1_3", EN_INTERFACE_AUX_DVI1_3},
      {"AUX_HDMI1_3", EN_INTERFACE_AUX_HDMI1_3},
  };
  static const std::map<std::string, en_intreaface_work_mode> modes = {
      {"MAIN", EN_INTERFACE_MAIN}, {"COPY", EN_INTERFACE_COPY}, {"NO_OUT", EN_INTERFACE_NO_OUT}};
  static const std::map<std::string, en_intreaface_capacity_mode> capacities = {
      {"SL", EN_INTERFACE_SL},
      {"DL", EN_INTERFACE_DL},
      {"4K", EN_INTERFACE_4K},
      {"-", EN_INTERFACE_CAPACITY_MODE_UNVAILD}};
  // Extraction splits on white space, so a text must hold exactly three words in the order type,
  // work mode, capacity. A missing capacity is written "-", since leaving it out would give an
  // empty string, which the map lacks.
  std::istringstream in(text);
  std::string type, mode, capacity;
  in >> type >> mode >> capacity;
  // at() throws std::out_of_range for a word the maps lack, so a typing error in a table fails the
  // test instead of passing as some default. The copy source is 0, meaning no repeating. "DL_DVI
  // MAIN DL" with index 3 becomes {3, DL_DVI, 0, MAIN, DL}.
  return {static_cast<std::uint8_t>(index), types.at(type), 0, modes.at(mode),
          capacities.at(capacity)};
}

// One expected catalogue row. The four video connectors are spelled out singly, while one text
// serves the remaining ports, and Expected turns the row into a full record.
struct LayoutRow {
  std::uint16_t modelId;
  en_slot_card_type cardType;
  const char *video[SLOT_VIDEO_CONNECTOR_NUM];
  const char *ports;  // connectors 4-7, alike
};

// The layouts every card model allows, in catalogue order.
const LayoutRow kLayouts[SLOT_INFO_LIST_NUM] = {
    {0x7701,
     EN_CARD_INPUT,
     {"SL_DVI MAIN SL", "SL_DVI MAIN SL", "SL_DVI MAIN SL", "SL_DVI MAIN SL"},
     "INVAILD NO_OUT -"},  // 0
    {0x7701,
     EN_CARD_INPUT,
     {"DL_DVI NO_OUT -", "DL_DVI MAIN DL", "DL_DVI NO_OUT -", "DL_DVI MAIN DL"},
     "INVAILD NO_OUT -"},  // 1
    {0x7706,
     EN_CARD_INPUT,
     {"HDMI1_3 MAIN SL", "HDMI1_3 MAIN SL", "HDMI1_3 MAIN SL", "HDMI1_3 MAIN SL"},
     "INVAILD NO_OUT -"},  // 2
    {0x770B,
     EN_CARD_INPUT,
     {"DL_HDMI1_4 MAIN DL", "DL_HDMI1_4 MAIN DL", "DL_HDMI1_4 MAIN DL", "DL_HDMI1_4 MAIN DL"},
     "INVAILD NO_OUT -"},  // 3
    {0x770B,
     EN_CARD_INPUT,
     {"HDMI1_4 MAIN SL", "HDMI1_4 MAIN SL", "HDMI1_4 MAIN SL", "HDMI1_4 MAIN SL"},
     "INVAILD NO_OUT -"},  // 4
    {0x7707,
     EN_CARD_INPUT,
     {"3G_SDI MAIN SL", "3G_SDI MAIN SL", "3G_SDI MAIN SL", "3G_SDI MAIN SL"},
     "INVAILD NO_OUT -"},  // 5
    {0x7708,
     EN_CARD_INPUT,
     {"DL_DP1_1 MAIN DL", "DL_DP1_1 MAIN DL", "DL_DP1_1 MAIN DL", "DL_DP1_1 MAIN DL"},
     "INVAILD NO_OUT -"},  // 6
    {0x7708,
     EN_CARD_INPUT,
     {"SL_DP1_1 MAIN SL", "SL_DP1_1 MAIN SL", "SL_DP1_1 MAIN SL", "SL_DP1_1 MAIN SL"},
     "INVAILD NO_OUT -"},  // 7
    {0x7709,
     EN_CARD_INPUT,
     {"DP1_2 MAIN 4K", "HDMI2_0 NO_OUT -", "INVAILD NO_OUT -", "INVAILD NO_OUT -"},
     "INVAILD NO_OUT -"},  // 8
    {0x7709,
     EN_CARD_INPUT,
     {"DP1_2 NO_OUT -", "HDMI2_0 MAIN 4K", "INVAILD NO_OUT -", "INVAILD NO_OUT -"},
     "INVAILD NO_OUT -"},  // 9
    {0x770C,
     EN_CARD_INPUT,
     {"12G_SDI MAIN 4K", "3G_SDI NO_OUT -", "12G_SDI MAIN 4K", "3G_SDI NO_OUT -"},
     "INVAILD NO_OUT -"},  // 10
    {0x770C,
     EN_CARD_INPUT,
     {"3G_SDI MAIN SL", "3G_SDI MAIN SL", "3G_SDI MAIN SL", "3G_SDI MAIN SL"},
     "INVAILD NO_OUT -"},  // 11
    {0x770C,
     EN_CARD_INPUT,
     {"12G_SDI MAIN 4K", "3G_SDI NO_OUT -", "3G_SDI MAIN SL", "3G_SDI MAIN SL"},
     "INVAILD NO_OUT -"},  // 12
    {0x770C,
     EN_CARD_INPUT,
     {"3G_SDI MAIN SL", "3G_SDI MAIN SL", "12G_SDI MAIN 4K", "3G_SDI NO_OUT -"},
     "INVAILD NO_OUT -"},  // 13
    {0x770A,
     EN_CARD_INPUT,
     {"DP1_2 MAIN 4K", "HDMI2_0 NO_OUT -", "DP1_2 MAIN 4K", "HDMI2_0 NO_OUT -"},
     "INVAILD NO_OUT -"},  // 14
    {0x770A,
     EN_CARD_INPUT,
     {"DP1_2 NO_OUT -", "HDMI2_0 MAIN 4K", "DP1_2 NO_OUT -", "HDMI2_0 MAIN 4K"},
     "INVAILD NO_OUT -"},  // 15
    {0x770A,
     EN_CARD_INPUT,
     {"DP1_2 NO_OUT -", "HDMI2_0 MAIN 4K", "DP1_2 MAIN 4K", "HDMI2_0 NO_OUT -"},
     "INVAILD NO_OUT -"},  // 16
    {0x770A,
     EN_CARD_INPUT,
     {"DP1_2 MAIN 4K", "HDMI2_0 NO_OUT -", "DP1_2 NO_OUT -", "HDMI2_0 MAIN 4K"},
     "INVAILD NO_OUT -"},  // 17
    {0x7746,
     EN_CARD_OUTPUT,
     {"SL_DVI MAIN SL", "SL_DVI MAIN SL", "SL_DVI MAIN SL", "SL_DVI MAIN SL"},
     "INVAILD NO_OUT -"},  // 18
    {0x7745,
     EN_CARD_OUTPUT,
     {"HDMI1_3 MAIN SL", "HDMI1_3 MAIN SL", "HDMI1_3 MAIN SL", "HDMI1_3 MAIN SL"},
     "INVAILD NO_OUT -"},  // 19
    {0x774B,
     EN_CARD_OUTPUT,
     {"HDMI1_4 MAIN SL", "HDMI1_4 MAIN SL", "HDMI1_4 MAIN SL", "HDMI1_4 MAIN SL"},
     "INVAILD NO_OUT -"},  // 20
    {0x774B,
     EN_CARD_OUTPUT,
     {"DL_HDMI1_4 COPY DL", "DL_HDMI1_4 MAIN DL", "DL_HDMI1_4 COPY DL", "DL_HDMI1_4 MAIN DL"},
     "INVAILD NO_OUT -"},  // 21
    {0x774A,
     EN_CARD_OUTPUT,
     {"DVI1_4 MAIN SL", "DVI1_4 MAIN SL", "DVI1_4 MAIN SL", "DVI1_4 MAIN SL"},
     "INVAILD NO_OUT -"},  // 22
    {0x774A,
     EN_CARD_OUTPUT,
     {"DL_DVI1_4 COPY DL", "DL_DVI1_4 MAIN DL", "DL_DVI1_4 COPY DL", "DL_DVI1_4 MAIN DL"},
     "INVAILD NO_OUT -"},  // 23
    {0x7747,
     EN_CARD_OUTPUT,
     {"INVAILD NO_OUT -", "DL_DVI1_4 MAIN DL", "INVAILD NO_OUT -", "DL_DVI1_4 MAIN DL"},
     "FIBER COPY DL"},  // 24
    {0x774C,
     EN_CARD_OUTPUT,
     {"DL_DP1_1 COPY DL", "DL_DP1_1 COPY DL", "DL_HDMI1_4 MAIN DL", "DL_HDMI1_4 MAIN DL"},
     "FIBER COPY DL"},  // 25
    {0x774C,
     EN_CARD_OUTPUT,
     {"DL_DP1_1 MAIN DL", "DL_DP1_1 MAIN DL", "DL_HDMI1_4 COPY DL", "DL_HDMI1_4 COPY DL"},
     "FIBER COPY DL"},  // 26
    {0x774C,
     EN_CARD_OUTPUT,
     {"DL_DP1_1 MAIN DL", "DL_DP1_1 COPY DL", "DL_HDMI1_4 MAIN DL", "DL_HDMI1_4 COPY DL"},
     "FIBER COPY DL"},  // 27
    {0x774C,
     EN_CARD_OUTPUT,
     {"DP1_2 COPY 4K", "DP1_2 COPY 4K", "HDMI2_0 MAIN 4K", "HDMI2_0 COPY 4K"},
     "FIBER COPY DL"},  // 28
    {0x774C,
     EN_CARD_OUTPUT,
     {"DP1_2 MAIN 4K", "DP1_2 COPY 4K", "HDMI2_0 COPY 4K", "HDMI2_0 COPY 4K"},
     "FIBER COPY DL"},  // 29
    {0x774D,
     EN_CARD_OUTPUT,
     {"DL_DP1_1 COPY DL", "DL_DP1_1 COPY DL", "DL_HDMI1_4 MAIN DL", "DL_HDMI1_4 MAIN DL"},
     "FIBER COPY DL"},  // 30
    {0x774D,
     EN_CARD_OUTPUT,
     {"DL_DP1_1 MAIN DL", "DL_DP1_1 MAIN DL", "DL_HDMI1_4 COPY DL", "DL_HDMI1_4 COPY DL"},
     "FIBER COPY DL"},  // 31
    {0x774D,
     EN_CARD_OUTPUT,
     {"DL_DP1_1 MAIN DL", "DL_DP1_1 COPY DL", "DL_HDMI1_4 MAIN DL", "DL_HDMI1_4 COPY DL"},
     "FIBER COPY DL"},  // 32
    {0x774D,
     EN_CARD_OUTPUT,
     {"DP1_2 COPY 4K", "DP1_2 COPY 4K", "HDMI2_0 MAIN 4K", "HDMI2_0 COPY 4K"},
     "FIBER COPY DL"},  // 33
    {0x774D,
     EN_CARD_OUTPUT,
     {"DP1_2 MAIN 4K", "DP1_2 COPY 4K", "HDMI2_0 COPY 4K", "HDMI2_0 COPY 4K"},
     "FIBER COPY DL"},  // 34
    {0x7748,
     EN_CARD_AUX,
     {"AUX_DVI1_3 MAIN SL", "AUX_DVI1_3 MAIN SL", "AUX_DVI1_3 MAIN SL", "AUX_DVI1_3 MAIN SL"},
     "INVAILD NO_OUT -"},  // 35
    {0x7749,
     EN_CARD_AUX,
     {"AUX_HDMI1_3 MAIN SL", "AUX_HDMI1_3 MAIN SL", "AUX_HDMI1_3 MAIN SL", "AUX_HDMI1_3 MAIN SL"},
     "INVAILD NO_OUT -"},  // 36
    {0x774E,
     EN_CARD_OUTPUT,
     {"3G_SDI MAIN SL", "3G_SDI MAIN SL", "3G_SDI MAIN SL", "3G_SDI MAIN SL"},
     "INVAILD NO_OUT -"},  // 37
    {0x774F,
     EN_CARD_OUTPUT,
     {"12G_SDI MAIN 4K", "12G_SDI COPY 4K", "12G_SDI NO_OUT 4K", "12G_SDI NO_OUT 4K"},
     "INVAILD NO_OUT -"},  // 38
    {0x774F,
     EN_CARD_OUTPUT,
     {"3G_SDI MAIN SL", "3G_SDI MAIN SL", "3G_SDI MAIN SL", "3G_SDI MAIN SL"},
     "INVAILD NO_OUT -"},  // 39
};

// Builds the record that a catalogue row should hold, independently of gSlotInfoList, so the two
// can be compared.
slot_info_t Expected(const LayoutRow &row) {
  // Value-initialisation leaves slotId and boardId at 0. That matters because the comparison
  // covers these fields too: a catalogue row must not carry a slot or board number.
  slot_info_t r{};
  r.modelId = row.modelId;
  r.cardType = row.cardType;
  r.online = EN_CARD_ONLINE;
  for (int i = 0; i < SLOT_CONNECTOR_NUM; ++i) {
    // The position is passed as the connector index, so index and place agree. In layout row 24,
    // connector 1 comes from video[1], "DL_DVI1_4 MAIN DL", and connector 5 from ports, giving
    // FIBER COPY DL with index 5.
    r.connectors[i] = Parse(i < SLOT_VIDEO_CONNECTOR_NUM ? row.video[i] : row.ports, i);
  }
  return r;
}

// The expected answer of the card-mode lookup for one layout. Model, typeFunction and choose
// together tell the rows apart: rows 25, 26 and 27 share model 0x774C and code 0 and differ only
// in choose.
struct FunctionRow {
  std::uint16_t modelId;
  std::uint8_t typeFunction;
  en_intreaface_choose_mode choose;
  int layout;  // the layout row whose connectors 0-3 it configures
};

// The position in this table is the position in gSubcardTypeList, so the order is part of what is
// tested. The codes need not rise with the row: model 0x770B has code 1 in row 3 and code 0 in row
// 4. Only models 0x774C and 0x774D use a choose mode other than EN_INTERFACE_CHOOSE_UNVAILD.
const FunctionRow kFunctions[SLOT_INFO_LIST_NUM] = {
    {0x7701, 0, EN_INTERFACE_CHOOSE_UNVAILD, 0},   // 0
    {0x7701, 1, EN_INTERFACE_CHOOSE_UNVAILD, 1},   // 1
    {0x7706, 0, EN_INTERFACE_CHOOSE_UNVAILD, 2},   // 2
    {0x770B, 1, EN_INTERFACE_CHOOSE_UNVAILD, 3},   // 3
    {0x770B, 0, EN_INTERFACE_CHOOSE_UNVAILD, 4},   // 4
    {0x7707, 0, EN_INTERFACE_CHOOSE_UNVAILD, 5},   // 5
    {0x7708, 1, EN_INTERFACE_CHOOSE_UNVAILD, 6},   // 6
    {0x7708, 0, EN_INTERFACE_CHOOSE_UNVAILD, 7},   // 7
    {0x7709, 0, EN_INTERFACE_CHOOSE_UNVAILD, 8},   // 8
    {0x7709, 1, EN_INTERFACE_CHOOSE_UNVAILD, 9},   // 9
    {0x770C, 3, EN_INTERFACE_CHOOSE_UNVAILD, 10},  // 10
    {0x770C, 0, EN_INTERFACE_CHOOSE_UNVAILD, 11},  // 11
    {0x770C, 1, EN_INTERFACE_CHOOSE_UNVAILD, 12},  // 12
    {0x770C, 2, EN_INTERFACE_CHOOSE_UNVAILD, 13},  // 13
    {0x770A, 0, EN_INTERFACE_CHOOSE_UNVAILD, 14},  // 14
    {0x770A, 1, EN_INTERFACE_CHOOSE_UNVAILD, 17},  // 15
    {0x770A, 2, EN_INTERFACE_CHOOSE_UNVAILD, 16},  // 16
    {0x770A, 3, EN_INTERFACE_CHOOSE_UNVAILD, 15},  // 17
    {0x7746, 0, EN_INTERFACE_CHOOSE_UNVAILD, 18},  // 18
    {0x7745, 0, EN_INTERFACE_CHOOSE_UNVAILD, 19},  // 19
    {0x774B, 0, EN_INTERFACE_CHOOSE_UNVAILD, 20},  // 20
    {0x774B, 1, EN_INTERFACE_CHOOSE_UNVAILD, 21},  // 21
    {0x774A, 0, EN_INTERFACE_CHOOSE_UNVAILD, 22},  // 22
    {0x774A, 1, EN_INTERFACE_CHOOSE_UNVAILD, 23},  // 23
    {0x7747, 0, EN_INTERFACE_CHOOSE_UNVAILD, 24},  // 24
    {0x774C, 0, EN_INTERFACE_HDMI, 25},            // 25
    {0x774C, 0, EN_INTERFACE_DP, 26},              // 26
    {0x774C, 0, EN_INTERFACE_HDMIDP, 27},          // 27
    {0x774C, 1, EN_INTERFACE_HDMI, 28},            // 28
    {0x774C, 1, EN_INTERFACE_DP, 29},              // 29
    {0x774D, 0, EN_INTERFACE_HDMI, 30},            // 30
    {0x774D, 0, EN_INTERFACE_DP, 31},              // 31
    {0x774D, 0, EN_INTERFACE_HDMIDP, 32},          // 32
    {0x774D, 1, EN_INTERFACE_HDMI, 33},            // 33
    {0x774D, 1, EN_INTERFACE_DP, 34},              // 34
    {0x7748, 0, EN_INTERFACE_CHOOSE_UNVAILD, 35},  // 35
    {0x7749, 0, EN_INTERFACE_CHOOSE_UNVAILD, 36},  // 36
    {0x774E, 0, EN_INTERFACE_CHOOSE_UNVAILD, 37},  // 37
    {0x774F, 2, EN_INTERFACE_CHOOSE_UNVAILD, 38},  // 38
    {0x774F, 0, EN_INTERFACE_CHOOSE_UNVAILD, 39},  // 39
};

// Returns a copy, so the tests can alter the record without touching the shared catalogue. The row
// is used as an index unchecked and must lie from 0 to SLOT_INFO_LIST_NUM - 1.
slot_info_t Layout(int row, std::uint8_t slotId = 0) {
  slot_info_t r = gSlotInfoList[row];
  r.slotId = slotId;
  return r;
}

TEST(CatalogueTables, LayoutRowsAreTheCardsLayouts) {
  for (int i = 0; i < SLOT_INFO_LIST_NUM; ++i) {
    // The trace adds the row number to a failure, which the values alone would not reveal, as
    // several models have more than one row.
    SCOPED_TRACE("row " + std::to_string(i));
    // Both sides go through Plain, so a mismatch prints two readable records. The order of the
    // rows is tested with their content, because recovery depends on which row of a model comes
    // first.
    EXPECT_EQ(Plain(gSlotInfoList[i]), Plain(Expected(kLayouts[i])));
  }
}

// Ties the second table to the first: a function row must configure connectors 0-3 exactly as the
// layout row named in kFunctions does.
TEST(CatalogueTables, FunctionRowsCarryTheirCodeAndTheNamedLayout) {
  for (int i = 0; i < SLOT_INFO_LIST_NUM; ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    const Subcard_type_for_card_t &row = gSubcardTypeList[i];
    const FunctionRow &want = kFunctions[i];
    // The unary plus yields a temporary int. EXPECT_EQ takes its arguments by reference, and a
    // reference cannot bind to a multi-byte field of a packed record.
    EXPECT_EQ(+row.modelId, want.modelId);
    EXPECT_EQ(row.type_function, want.typeFunction);
    EXPECT_EQ(row.interface_choose_mode, want.choose);
    // Guards the expectation itself: a layout number that pointed to another model's row would
    // make the connector comparison below meaningless.
    EXPECT_EQ(+gSlotInfoList[want.layout].modelId, want.modelId);
    for (int c = 0; c < SLOT_VIDEO_CONNECTOR_NUM; ++c) {
      // Only the video connectors are compared, as FunctionRow describes just these. The stream
      // text names the connector, since the trace gives only the row.
      EXPECT_EQ(Plain(row.connectors[c]), Plain(gSlotInfoList[want.layout].connectors[c]))
          << "connector " << c;
    }
  }
  // Only model 0x770A's rows 15 and 17 name another row's layout.
  for (int i = 0; i < SLOT_INFO_LIST_NUM; ++i) {
    // The swap follows from the codes. Function row 15 has code 1, DP on the first pair and HDMI
    // on the second, which is layout row 17. Function row 17 has code 3, HDMI on both pairs, which
    // is layout row 15.
    EXPECT_EQ(kFunctions[i].layout, i == 15 ? 17 : i == 17 ? 15 : i);
  }
}

TEST(CatalogueRows, EveryLayoutIsValidAsItIsAndAfterRecovery) {
  for (int i = 0; i < SLOT_INFO_LIST_NUM; ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    // A slot number other than 0 is used so that a recovery that copied the catalogue's slotId of
    // 0 over it would show.
    slot_info_t record = Layout(i, 7);
    EXPECT_EQ(SlotInfoValidCheck(&record), ACK_OK);
    // The card type is looked up by model id alone and must agree with the type in the expected
    // row.
    EXPECT_EQ(GetSubCardType(record.modelId), kLayouts[i].cardType);

    // Recovery works in place and goes by the model, so a record that already holds a valid later
    // layout is still set back to the model's first one.
    SlotInfoRecover(&record);
    // Finds the row that recovery should have taken. The scan needs no bound as long as the tables
    // agree, because it stops at row i at the latest. For i = 29, model 0x774C, it stops at 25.
    int first = 0;
    while (gSlotInfoList[first].modelId != kLayouts[i].modelId) ++first;
    EXPECT_EQ(Plain(record), Plain(Layout(first, 7)));
    // The result of a recovery must itself pass the check, otherwise a recovered record would be
    // refused again.
    EXPECT_EQ(SlotInfoValidCheck(&record), ACK_OK);
  }
}

// The reverse direction of the table test: a record made from a layout must lead back to the
// function row that names it. Function row 15 starts from layout 17 and expects code 1. Each
// layout is named once, so there is just one right answer.
TEST(CatalogueRows, EveryFunctionRowIsFoundFromTheLayoutItNames) {
  for (int i = 0; i < SLOT_INFO_LIST_NUM; ++i) {
    SCOPED_TRACE("function row " + std::to_string(i));
    const slot_info_t record = Layout(kFunctions[i].layout, 3);
    Subcard_Interface_Mode_t mode{};
    EXPECT_EQ(GetInterfaceModeBySlotInfo(&record, &mode), ACK_OK);
    EXPECT_EQ(mode.type_function, kFunctions[i].typeFunction);
    EXPECT_EQ(mode.interface_choose_mode, kFunctions[i].choose);
  }
}

// One validity case: the record starts as a copy of a valid layout row, change alters it in place,
// and valid is the code that SlotInfoValidCheck must then return.
struct Change {
  const char *name;
  int row;  // the layout row the record starts from
  std::function<void(slot_info_t &)> change;
  en_err_code valid;
};

TEST(CatalogueValidity, InputModelsTakeAnyLayoutOthersOnlyACatalogueOne) {
  // A zeroed connector, which has index 0 wherever it is placed. It is captured by reference below
  // and so must outlive the case table.
  const card_connectors_info_t none{};
  const Change cases[] = {
      {"input card with an output card's layout", 0,
       [](slot_info_t &r) {
         // The assignment replaces the whole record, so the model id is saved and put back. The
         // record then says EN_CARD_OUTPUT under input model 0x7701 and is still accepted, which
         // shows that the model decides, not the cardType stored in the record.
         const std::uint16_t model = r.modelId;
         r = gSlotInfoList[25];
         r.modelId = model;
       },
       ACK_OK},
      {"input card with empty connectors", 10,
       [&](slot_info_t &r) {
         // All eight connectors are emptied, index included, so no row of model 0x770C can match.
         // The record passes only because input models are not held to a layout.
         for (auto &c : r.connectors) c = none;
       },
       ACK_OK},
      {"identity and state are not compared", 25,
       [](slot_info_t &r) {
         // An output model is used here because its connectors are compared. Acceptance thus shows
         // that a match ignores these three fields.
         r.boardId = 9;
         r.cardType = EN_CARD_UNVAILD;
         r.online = EN_CARD_OFFLINE;
       },
       ACK_OK},
      {"fibre port differs", 25,
       [](slot_info_t &r) { r.connectors[5].type = EN_INTERFACE_INVAILD; },
       ACK_MANAGE_DATA_MISMATCH},
      {"fibre card without its fibre ports", 24,
       [](slot_info_t &r) {
         // Row 0 supplies ports of type INVAILD with NO_OUT and no capacity. The video connectors
         // still fit row 24, so the ports alone cause the refusal.
         for (int i = 4; i < SLOT_CONNECTOR_NUM; ++i)
           r.connectors[i] = gSlotInfoList[0].connectors[i];
       },
       ACK_MANAGE_DATA_MISMATCH},
      {"work mode differs, no copy source", 25,
       [](slot_info_t &r) { r.connectors[0].workMode = EN_INTERFACE_MAIN; },
       ACK_MANAGE_DATA_MISMATCH},
      {"work mode differs on a repeating connector", 25,
       [](slot_info_t &r) {
         // Row 25 has COPY on connector 0, so MAIN fits no row: row 27 has MAIN there but COPY on
         // connector 3. The case before this one is refused for that reason, and the copy source
         // set next makes the difference.
         r.connectors[0].workMode = EN_INTERFACE_MAIN;
         // A copyId other than 0 marks the connector as repeating, and its work mode is then left
         // out of the match.
         r.connectors[0].copyId = 0x000A0200;
       },
       ACK_OK},
      {"repeating connector in the row's own mode", 25,
       [](slot_info_t &r) { r.connectors[0].copyId = 0x000A0200; }, ACK_OK},
      {"repeating connector of another type", 25,
       [](slot_info_t &r) {
         // The copy source waives the work mode only. DP1_2 with capacity DL appears in no row of
         // model 0x774C, so the type still has to fit.
         r.connectors[0].copyId = 0x000A0200;
         r.connectors[0].type = EN_INTERFACE_DP1_2;
       },
       ACK_MANAGE_DATA_MISMATCH},
      {"repeating connector of another capacity", 25,
       [](slot_info_t &r) {
         // The capacity is not waived either: the model pairs DL_DP1_1 with DL and never with 4K.
         r.connectors[0].copyId = 0x000A0200;
         r.connectors[0].capacityMode = EN_INTERFACE_4K;
       },
       ACK_MANAGE_DATA_MISMATCH},
      {"connector index out of place", 25, [](slot_info_t &r) { r.connectors[3].index = 2; },
       ACK_MANAGE_DATA_MISMATCH},
      {"halves of two layouts", 25,
       [](slot_info_t &r) {
         // Connectors 0-1 of row 25 and 2-3 of row 26 are all COPY. Each half exists in the
         // catalogue but no row has both, so a match must hold for one row as a whole and not
         // connector by connector across rows.
         r.connectors[2] = gSlotInfoList[26].connectors[2];
         r.connectors[3] = gSlotInfoList[26].connectors[3];
       },
       ACK_MANAGE_DATA_MISMATCH},
      {"another model's layout", 30, [](slot_info_t &r) { r.modelId = 0x774B; },
       ACK_MANAGE_DATA_MISMATCH},
      {"AUX card with one connector of the other AUX model", 35,
       [](slot_info_t &r) { r.connectors[3].type = EN_INTERFACE_AUX_HDMI1_3; },
       ACK_MANAGE_DATA_MISMATCH},
      {"model the catalogue lacks", 0, [](slot_info_t &r) { r.modelId = 0x1234; },
       ACK_MANAGE_DATA_MISMATCH},
  };
  for (const auto &c : cases) {
    // A fresh copy is made for each case, so no change carries over to the next one.
    slot_info_t record = Layout(c.row, 4);
    c.change(record);
    EXPECT_EQ(SlotInfoValidCheck(&record), c.valid) << c.name;
  }
}

// A model without a catalogue row has no layout to fall back on, so recovery must leave the record
// as it was, odd board number and offline state included.
TEST(CatalogueValidity, UnknownModelIsRefusedAndKeptAsItIs) {
  // The capture has to exist before the calls, as the messages are counted at the end.
  LogCapture log;
  slot_info_t record = Layout(25, 11);
  record.modelId = 0x1234;
  record.boardId = 3;
  record.online = EN_CARD_OFFLINE;
  // The snapshot is taken after the edits, so it holds the state that recovery must preserve.
  const slot_info_t before = record;

  EXPECT_EQ(SlotInfoValidCheck(&record), ACK_MANAGE_DATA_MISMATCH);
  EXPECT_EQ(GetSubCardType(0x1234), EN_CARD_UNVAILD);
  SlotInfoRecover(&record);
  EXPECT_EQ(Plain(record), Plain(before));
  // Three calls above meet the unknown model, yet exactly two messages are expected. Adding or
  // removing a log line on these paths changes the count.
  EXPECT_EQ(log.Count("ERROR FAULT: slot_info don't support(modeid = 0x1234)"), 2);
}

// Starts from row 29, a 4K layout, so that the step back to row 25, the first of model 0x774C, is
// visible in the connectors.
TEST(CatalogueRecovery, TakesTheModelsFirstLayoutAndKeepsTheSlot) {
  slot_info_t record = Layout(29, 12);
  record.boardId = 5;
  record.cardType = EN_CARD_UNVAILD;
  record.online = EN_CARD_OFFLINE;
  // A copy source left on a connector must go too: the expected record has copyId 0 throughout.
  record.connectors[1].copyId = 0x000C0000;
  SlotInfoRecover(&record);

  // The expectation is built from kLayouts and not from gSlotInfoList, so a damaged catalogue row
  // could not confirm itself. Board number 0, the card type and the online state all come from the
  // row; only the slot is carried over.
  slot_info_t want = Expected(kLayouts[25]);
  want.slotId = 12;
  EXPECT_EQ(want.cardType, EN_CARD_OUTPUT);
  EXPECT_EQ(Plain(record), Plain(want));
}

// Builds the records by hand from the four connector states instead of copying layout rows, so the
// meaning of each code is checked apart from the row order. cardType and connectors 4-7 stay zero,
// and the lookup must do without them.
TEST(CatalogueCardMode, ModelWithTwoConnectorPairs) {
  const card_connectors_info_t dpOn = Parse("DP1_2 MAIN 4K", 0);
  const card_connectors_info_t dpOff = Parse("DP1_2 NO_OUT -", 0);
  const card_connectors_info_t hdmiOn = Parse("HDMI2_0 MAIN 4K", 1);
  const card_connectors_info_t hdmiOff = Parse("HDMI2_0 NO_OUT -", 1);
  struct Case {
    const char *name;  // the kind driven on connector pair 0-1, then on pair 2-3
    bool firstHdmi;
    bool secondHdmi;
    std::uint8_t typeFunction;
  };
  // The code reads as two bits, the first pair counting 2 and the second 1. HDMI/DP is therefore 2
  // and HDMI/HDMI is 2 + 1 = 3.
  const Case cases[] = {{"DP/DP", false, false, 0},
                        {"DP/HDMI", false, true, 1},
                        {"HDMI/DP", true, false, 2},
                        {"HDMI/HDMI", true, true, 3}};
  for (const auto &c : cases) {
    slot_info_t record{};
    record.modelId = 0x770A;
    const bool hdmi[2] = {c.firstHdmi, c.secondHdmi};
    for (int pair = 0; pair < 2; ++pair) {
      // Within a pair exactly one connector is MAIN with 4K and the other is NO_OUT without a
      // capacity, since DP and HDMI of a pair are alternatives in this model's layouts.
      card_connectors_info_t dp = hdmi[pair] ? dpOff : dpOn;
      card_connectors_info_t hd = hdmi[pair] ? hdmiOn : hdmiOff;
      // Parse gave the templates index 0 and 1, which fit the first pair only. For pair 1 they
      // become 2 and 3, because the index takes part in the match.
      dp.index = static_cast<std::uint8_t>(2 * pair);
      hd.index = static_cast<std::uint8_t>(2 * pair + 1);
      record.connectors[2 * pair] = dp;
      record.connectors[2 * pair + 1] = hd;
    }
    Subcard_Interface_Mode_t mode{};
    EXPECT_EQ(GetInterfaceModeBySlotInfo(&record, &mode), ACK_OK) << c.name;
    EXPECT_EQ(mode.type_function, c.typeFunction) << c.name;
  }
}

// The lookup is stricter than the validity check for input cards: a 0x7701 record with a DL
// capacity on a single-link connector has no mode. It is looser for fibre cards, as it looks at
// the video connectors only.
TEST(CatalogueCardMode, LookupCases) {
  struct Case {
    const char *name;
    int row;
    std::function<void(slot_info_t &)> change;
    en_err_code result;
    std::uint8_t typeFunction;
    en_intreaface_choose_mode choose;
  };
  const Case cases[] = {
      {"fibre card driving one DP and one HDMI pair", 27, [](slot_info_t &) {}, ACK_OK, 0,
       EN_INTERFACE_HDMIDP},
      {"fibre ports are not compared", 25,
       [](slot_info_t &r) {
         // The same ports would make the record fail SlotInfoValidCheck, but they have no part in
         // choosing the card mode.
         for (int i = 4; i < SLOT_CONNECTOR_NUM; ++i) r.connectors[i] = card_connectors_info_t{};
       },
       ACK_OK, 0, EN_INTERFACE_HDMI},
      {"repeating connector passes in another work mode", 26,
       [](slot_info_t &r) {
         // Row 26 has MAIN on connector 0. With a copy source set, COPY is accepted in its place
         // and the other connectors still single out row 26, so the answer stays DP.
         r.connectors[0].workMode = EN_INTERFACE_COPY;
         r.connectors[0].copyId = 0x000A0100;
       },
       ACK_OK, 0, EN_INTERFACE_DP},
      {"halves of two layouts", 25,
       [](slot_info_t &r) {
         // Gives COPY on all four video connectors, a combination in no row of the model. The
         // expected 0 and EN_INTERFACE_HDMI are the cleared answer, not a mode that was found.
         r.connectors[2] = gSlotInfoList[26].connectors[2];
         r.connectors[3] = gSlotInfoList[26].connectors[3];
       },
       ACK_MANAGE_DATA_MISMATCH, 0, EN_INTERFACE_HDMI},
      {"input card outside its layouts", 0,
       [](slot_info_t &r) { r.connectors[2].capacityMode = EN_INTERFACE_DL; },
       ACK_MANAGE_DATA_MISMATCH, 0, EN_INTERFACE_HDMI},
      {"model the catalogue lacks", 0, [](slot_info_t &r) { r.modelId = 0x1234; },
       ACK_MANAGE_DATA_MISMATCH, 0, EN_INTERFACE_HDMI},
  };
  for (const auto &c : cases) {
    slot_info_t record = Layout(c.row, 10);
    c.change(record);
    // A failed lookup must still clear the answer.
    Subcard_Interface_Mode_t mode{9, EN_INTERFACE_CHOOSE_UNVAILD};
    // The mode starts as 9 and EN_INTERFACE_CHOOSE_UNVAILD, which no failing case expects, so an
    // answer left untouched is caught by the two comparisons that follow.
    EXPECT_EQ(GetInterfaceModeBySlotInfo(&record, &mode), c.result) << c.name;
    EXPECT_EQ(mode.type_function, c.typeFunction) << c.name;
    EXPECT_EQ(mode.interface_choose_mode, c.choose) << c.name;
  }
}

// Lanes are spaced by capacity. The output cases fit connector times 1, 2 or 4 for a model whose
// largest capacity is SL, DL or 4K: row 18 gives 3 * 1 = 3, row 20 gives 2 * 2 = 4 and row 25
// gives 3 * 4 = 12, although rows 20 and 25 themselves use less than that.
TEST(CatalogueSerdes, FirstLaneOfAConnector) {
  struct Case {
    const char *name;
    int row;  // -1: a record of a model the catalogue lacks
    std::uint16_t modelId;
    std::uint8_t connector;
    std::uint8_t lane;
  };
  // On inputs, connectors can share a first lane: in dual link, DVI connectors 2 and 3 both start
  // at 2, and on the two-pair 4K card connectors 2 and 3 both start at 4. The SDI input keeps 2
  // lanes per connector in single link as well as beside a 4K one, so connector 3 starts at 6.
  const Case cases[] = {
      {"DVI input, single link", 0, 0, 3, 3},
      {"DVI input, dual link", 1, 0, 3, 2},
      {"DVI input, connector unused in dual link", 1, 0, 2, 2},
      {"DVI input of the sister model, dual link", 1, 0x7703, 3, 2},
      {"two-pair 4K input, second pair", 14, 0, 2, 4},
      {"two-pair 4K input, first pair", 14, 0, 1, 0},
      {"two-pair 4K input, last connector", 15, 0, 3, 4},
      {"one-pair 4K input", 9, 0, 1, 0},
      {"SDI input, single link", 11, 0, 3, 6},
      {"SDI input, 4K connector", 10, 0, 2, 4},
      {"SDI input, connector unused beside a 4K one", 10, 0, 1, 2},
      {"fibre card: its largest capacity is 4K", 25, 0, 3, 12},
      {"single-link output card", 18, 0, 3, 3},
      {"dual-link output card in single link", 20, 0, 2, 4},
      {"AUX card", 36, 0, 2, 2},
      {"model the catalogue lacks", 0, 0x1234, 3, 3},
  };
  for (const auto &c : cases) {
    slot_info_t record = Layout(c.row, 9);
    // A modelId of 0 keeps the id of the layout row. Other values put a foreign id on known
    // connectors: 0x7703 has no row in the tables, yet is expected to follow the dual-link spacing
    // of row 1.
    if (c.modelId != 0) record.modelId = c.modelId;
    EXPECT_EQ(SlotInfoStartSerdes(record, c.connector), c.lane) << c.name;
  }

  // The capture starts only after the loop, because the loop already makes this very call with
  // slot 9, row 25 and connector 3, and its message would be counted as well.
  LogCapture log;
  EXPECT_EQ(SlotInfoStartSerdes(Layout(25, 9), 3), 12);
  EXPECT_EQ(log.Count("slotId(9)connectorId(3):start_serdes==12"), 1);
}

// The search covers the rows of the record's model at one connector position. Connector 1 of row 0
// finds DL_DVI in row 1, whereas connector 0 is unused there, so SL remains the largest and the
// record's own type is returned.
TEST(CatalogueMaxCapacity, TypeOfTheLargestCapacityOnAConnector) {
  struct Case {
    const char *name;
    int row;
    std::uint8_t connector;
    std::function<void(slot_info_t &)> change;
    en_intreaface_type type;
  };
  const auto keep = [](slot_info_t &) {};
  // The rows are picked so that the largest capacity lies before or after the record's own row:
  // row 25 is dual link and finds 4K in row 28, while SDI row 11 finds it in the earlier row 10.
  // The last case passes SLOT_CONNECTOR_NUM, one past the highest valid index, and must get
  // EN_INTERFACE_INVAILD.
  const Case cases[] = {
      {"DVI input: dual link on a later row", 0, 1, keep, EN_INTERFACE_DL_DVI},
      {"DVI input: single link only, own type", 0, 0, keep, EN_INTERFACE_SL_DVI},
      {"own type even when the catalogue's differs", 0, 0,
       [](slot_info_t &r) { r.connectors[0].type = EN_INTERFACE_HDMI1_3; }, EN_INTERFACE_HDMI1_3},
      {"4K beats the dual link of an earlier row", 25, 0, keep, EN_INTERFACE_DP1_2},
      {"4K beats the dual link of an earlier row, HDMI side", 25, 2, keep, EN_INTERFACE_HDMI2_0},
      {"fibre port", 25, 5, keep, EN_INTERFACE_FIBER},
      {"dual-link output card", 20, 1, keep, EN_INTERFACE_DL_HDMI1_4},
      {"SDI input: 4K on connector 2", 11, 2, keep, EN_INTERFACE_12G_SDI},
      {"SDI input: never above SL on connector 1", 10, 1, keep, EN_INTERFACE_3G_SDI},
      {"connector beyond the record", 25, SLOT_CONNECTOR_NUM, keep, EN_INTERFACE_INVAILD},
  };
  for (const auto &c : cases) {
    slot_info_t record = Layout(c.row, 2);
    // The change is applied before the query, since one case swaps the record's own type to
    // HDMI1_3 and expects it back although the catalogue has SL_DVI there.
    c.change(record);
    EXPECT_EQ(SlotInfoMaxCapacityType(record, c.connector), c.type) << c.name;
  }
}

TEST(CatalogueArguments, NullPointersAreRefused) {
  LogCapture log;
  // A valid record is needed for the call with a null mode, so that the refusal can come only from
  // the missing output pointer.
  const slot_info_t record = Layout(0);
  Subcard_Interface_Mode_t mode{};
  EXPECT_EQ(SlotInfoValidCheck(nullptr), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(GetInterfaceModeBySlotInfo(nullptr, &mode), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(GetInterfaceModeBySlotInfo(&record, nullptr), ACK_MANAGE_RAM_ERROR);
  // Recovery returns no code, so the log is the one place where its refusal shows.
  SlotInfoRecover(nullptr);
  // One message per refused call: one from the validity check, two from the lookup, once for each
  // of its pointers, and one from recovery.
  EXPECT_EQ(log.Count("ERROR FAULT: para is  null"), 4);
}

}  // namespace
