// The card catalogue and the lookups over it. The two tables are constant and built at
// compile time, so every thread may read them without a lock, even during start-up.
#include "BUSL_SlotCatalogue.h"

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "MIO_Log.h"

namespace {

// One connector of a catalogue layout; index and copyId follow from the position.
struct Cell {
  en_intreaface_type type;
  en_intreaface_work_mode workMode;
  // Independent of the work mode: row 38 gives its two kNoOut connectors a 4K capacity, and the
  // lookups below count it like that of a working connector.
  en_intreaface_capacity_mode capacityMode;
};

constexpr en_intreaface_work_mode kMain = EN_INTERFACE_MAIN;
constexpr en_intreaface_work_mode kCopy = EN_INTERFACE_COPY;
constexpr en_intreaface_work_mode kNoOut = EN_INTERFACE_NO_OUT;
constexpr en_intreaface_capacity_mode kSL = EN_INTERFACE_SL;
constexpr en_intreaface_capacity_mode kDL = EN_INTERFACE_DL;
constexpr en_intreaface_capacity_mode k4K = EN_INTERFACE_4K;
// Not a smallest capacity but the lack of one. LargestCapacity and SlotInfoMaxCapacityType test
// for it by name before they compare, so its place in the enumeration never affects their result.
constexpr en_intreaface_capacity_mode kNone = EN_INTERFACE_CAPACITY_MODE_UNVAILD;

// A connector that carries nothing, and the fibre port of a fibre output card, which
// repeats the card's picture.
constexpr Cell kNoPort{EN_INTERFACE_INVAILD, kNoOut, kNone};
// The capacity stays DL even in the 4K layouts, such as row 28. SlotInfoValidCheck compares ports
// 4-7 as well, so a fibre card's record has to list them exactly like this.
constexpr Cell kFibrePort{EN_INTERFACE_FIBER, kCopy, kDL};

// A layout row: the four video connectors, then the four ports 4-7, which are alike on
// every card.
constexpr slot_info_t Row(std::uint16_t modelId, en_slot_card_type cardType, Cell c0, Cell c1,
                          Cell c2, Cell c3, Cell ports) {
  // The one ports cell fills indexes 4 to 7, so a card whose ports differ from one another can't
  // be described through this function.
  const Cell cells[SLOT_CONNECTOR_NUM] = {c0, c1, c2, c3, ports, ports, ports, ports};
  slot_info_t row{};
  row.slotId = 0;
  row.modelId = modelId;
  row.boardId = 0;
  row.cardType = cardType;
  // Counts only once a row is copied out: SlotInfoRecover hands the whole row to a record, which
  // then reads as online and on board 0.
  row.online = EN_CARD_ONLINE;
  for (int i = 0; i < SLOT_CONNECTOR_NUM; ++i) {
    // The copyId is 0 in every row. ConnectorMatches relies on that: a copyId other than 0 in a
    // record marks the connector as repeating another.
    row.connectors[i] = {static_cast<std::uint8_t>(i), cells[i].type, 0, cells[i].workMode,
                         cells[i].capacityMode};
  }
  return row;
}

}  // namespace

// A model has one row for each layout it can take, and the order matters. The first row of a model
// is the one SlotInfoRecover restores, and it settles a tie in SlotInfoMaxCapacityType.
// GetSubCardType also reads only that row, so all rows of a model must share one card type.
// gSubcardTypeList refers to these rows by index, so a row inserted in the middle shifts every
// later reference. SLOT_INFO_LIST_NUM has to grow with the table; rows left without an initializer
// would be zero and answer to model 0.
constexpr slot_info_t gSlotInfoList[SLOT_INFO_LIST_NUM] = {
    /* 0 */ Row(0x7701, EN_CARD_INPUT, {EN_INTERFACE_SL_DVI, kMain, kSL},
                {EN_INTERFACE_SL_DVI, kMain, kSL}, {EN_INTERFACE_SL_DVI, kMain, kSL},
                {EN_INTERFACE_SL_DVI, kMain, kSL}, kNoPort),
    /* 1 */
    Row(0x7701, EN_CARD_INPUT, {EN_INTERFACE_DL_DVI, kNoOut, kNone},
        {EN_INTERFACE_DL_DVI, kMain, kDL}, {EN_INTERFACE_DL_DVI, kNoOut, kNone},
        {EN_INTERFACE_DL_DVI, kMain, kDL}, kNoPort),
    /* 2 */
    Row(0x7706, EN_CARD_INPUT, {EN_INTERFACE_HDMI1_3, kMain, kSL},
        {EN_INTERFACE_HDMI1_3, kMain, kSL}, {EN_INTERFACE_HDMI1_3, kMain, kSL},
        {EN_INTERFACE_HDMI1_3, kMain, kSL}, kNoPort),
    /* 3 */
    Row(0x770B, EN_CARD_INPUT, {EN_INTERFACE_DL_HDMI1_4, kMain, kDL},
        {EN_INTERFACE_DL_HDMI1_4, kMain, kDL}, {EN_INTERFACE_DL_HDMI1_4, kMain, kDL},
        {EN_INTERFACE_DL_HDMI1_4, kMain, kDL}, kNoPort),
    /* 4 */
    Row(0x770B, EN_CARD_INPUT, {EN_INTERFACE_HDMI1_4, kMain, kSL},
        {EN_INTERFACE_HDMI1_4, kMain, kSL}, {EN_INTERFACE_HDMI1_4, kMain, kSL},
        {EN_INTERFACE_HDMI1_4, kMain, kSL}, kNoPort),
    /* 5 */
    Row(0x7707, EN_CARD_INPUT, {EN_INTERFACE_3G_SDI, kMain, kSL}, {EN_INTERFACE_3G_SDI, kMain, kSL},
        {EN_INTERFACE_3G_SDI, kMain, kSL}, {EN_INTERFACE_3G_SDI, kMain, kSL}, kNoPort),
    /* 6 */
    Row(0x7708, EN_CARD_INPUT, {EN_INTERFACE_DL_DP1_1, kMain, kDL},
        {EN_INTERFACE_DL_DP1_1, kMain, kDL}, {EN_INTERFACE_DL_DP1_1, kMain, kDL},
        {EN_INTERFACE_DL_DP1_1, kMain, kDL}, kNoPort),
    /* 7 */
    Row(0x7708, EN_CARD_INPUT, {EN_INTERFACE_SL_DP1_1, kMain, kSL},
        {EN_INTERFACE_SL_DP1_1, kMain, kSL}, {EN_INTERFACE_SL_DP1_1, kMain, kSL},
        {EN_INTERFACE_SL_DP1_1, kMain, kSL}, kNoPort),
    /* 8 */
    Row(0x7709, EN_CARD_INPUT, {EN_INTERFACE_DP1_2, kMain, k4K},
        {EN_INTERFACE_HDMI2_0, kNoOut, kNone}, kNoPort, kNoPort, kNoPort),
    /* 9 */
    Row(0x7709, EN_CARD_INPUT, {EN_INTERFACE_DP1_2, kNoOut, kNone},
        {EN_INTERFACE_HDMI2_0, kMain, k4K}, kNoPort, kNoPort, kNoPort),
    /* 10 */
    Row(0x770C, EN_CARD_INPUT, {EN_INTERFACE_12G_SDI, kMain, k4K},
        {EN_INTERFACE_3G_SDI, kNoOut, kNone}, {EN_INTERFACE_12G_SDI, kMain, k4K},
        {EN_INTERFACE_3G_SDI, kNoOut, kNone}, kNoPort),
    /* 11 */
    Row(0x770C, EN_CARD_INPUT, {EN_INTERFACE_3G_SDI, kMain, kSL}, {EN_INTERFACE_3G_SDI, kMain, kSL},
        {EN_INTERFACE_3G_SDI, kMain, kSL}, {EN_INTERFACE_3G_SDI, kMain, kSL}, kNoPort),
    /* 12 */
    Row(0x770C, EN_CARD_INPUT, {EN_INTERFACE_12G_SDI, kMain, k4K},
        {EN_INTERFACE_3G_SDI, kNoOut, kNone}, {EN_INTERFACE_3G_SDI, kMain, kSL},
        {EN_INTERFACE_3G_SDI, kMain, kSL}, kNoPort),
    /* 13 */
    Row(0x770C, EN_CARD_INPUT, {EN_INTERFACE_3G_SDI, kMain, kSL}, {EN_INTERFACE_3G_SDI, kMain, kSL},
        {EN_INTERFACE_12G_SDI, kMain, k4K}, {EN_INTERFACE_3G_SDI, kNoOut, kNone}, kNoPort),
    /* 14 */
    Row(0x770A, EN_CARD_INPUT, {EN_INTERFACE_DP1_2, kMain, k4K},
        {EN_INTERFACE_HDMI2_0, kNoOut, kNone}, {EN_INTERFACE_DP1_2, kMain, k4K},
        {EN_INTERFACE_HDMI2_0, kNoOut, kNone}, kNoPort),
    /* 15 */
    Row(0x770A, EN_CARD_INPUT, {EN_INTERFACE_DP1_2, kNoOut, kNone},
        {EN_INTERFACE_HDMI2_0, kMain, k4K}, {EN_INTERFACE_DP1_2, kNoOut, kNone},
        {EN_INTERFACE_HDMI2_0, kMain, k4K}, kNoPort),
    /* 16 */
    Row(0x770A, EN_CARD_INPUT, {EN_INTERFACE_DP1_2, kNoOut, kNone},
        {EN_INTERFACE_HDMI2_0, kMain, k4K}, {EN_INTERFACE_DP1_2, kMain, k4K},
        {EN_INTERFACE_HDMI2_0, kNoOut, kNone}, kNoPort),
    /* 17 */
    Row(0x770A, EN_CARD_INPUT, {EN_INTERFACE_DP1_2, kMain, k4K},
        {EN_INTERFACE_HDMI2_0, kNoOut, kNone}, {EN_INTERFACE_DP1_2, kNoOut, kNone},
        {EN_INTERFACE_HDMI2_0, kMain, k4K}, kNoPort),
    /* 18 */
    Row(0x7746, EN_CARD_OUTPUT, {EN_INTERFACE_SL_DVI, kMain, kSL},
        {EN_INTERFACE_SL_DVI, kMain, kSL}, {EN_INTERFACE_SL_DVI, kMain, kSL},
        {EN_INTERFACE_SL_DVI, kMain, kSL}, kNoPort),
    /* 19 */
    Row(0x7745, EN_CARD_OUTPUT, {EN_INTERFACE_HDMI1_3, kMain, kSL},
        {EN_INTERFACE_HDMI1_3, kMain, kSL}, {EN_INTERFACE_HDMI1_3, kMain, kSL},
        {EN_INTERFACE_HDMI1_3, kMain, kSL}, kNoPort),
    /* 20 */
    Row(0x774B, EN_CARD_OUTPUT, {EN_INTERFACE_HDMI1_4, kMain, kSL},
        {EN_INTERFACE_HDMI1_4, kMain, kSL}, {EN_INTERFACE_HDMI1_4, kMain, kSL},
        {EN_INTERFACE_HDMI1_4, kMain, kSL}, kNoPort),
    /* 21 */
    Row(0x774B, EN_CARD_OUTPUT, {EN_INTERFACE_DL_HDMI1_4, kCopy, kDL},
        {EN_INTERFACE_DL_HDMI1_4, kMain, kDL}, {EN_INTERFACE_DL_HDMI1_4, kCopy, kDL},
        {EN_INTERFACE_DL_HDMI1_4, kMain, kDL}, kNoPort),
    /* 22 */
    Row(0x774A, EN_CARD_OUTPUT, {EN_INTERFACE_DVI1_4, kMain, kSL},
        {EN_INTERFACE_DVI1_4, kMain, kSL}, {EN_INTERFACE_DVI1_4, kMain, kSL},
        {EN_INTERFACE_DVI1_4, kMain, kSL}, kNoPort),
    /* 23 */
    Row(0x774A, EN_CARD_OUTPUT, {EN_INTERFACE_DL_DVI1_4, kCopy, kDL},
        {EN_INTERFACE_DL_DVI1_4, kMain, kDL}, {EN_INTERFACE_DL_DVI1_4, kCopy, kDL},
        {EN_INTERFACE_DL_DVI1_4, kMain, kDL}, kNoPort),
    /* 24 */
    Row(0x7747, EN_CARD_OUTPUT, kNoPort, {EN_INTERFACE_DL_DVI1_4, kMain, kDL}, kNoPort,
        {EN_INTERFACE_DL_DVI1_4, kMain, kDL}, kFibrePort),
    /* 25 */
    Row(0x774C, EN_CARD_OUTPUT, {EN_INTERFACE_DL_DP1_1, kCopy, kDL},
        {EN_INTERFACE_DL_DP1_1, kCopy, kDL}, {EN_INTERFACE_DL_HDMI1_4, kMain, kDL},
        {EN_INTERFACE_DL_HDMI1_4, kMain, kDL}, kFibrePort),
    /* 26 */
    Row(0x774C, EN_CARD_OUTPUT, {EN_INTERFACE_DL_DP1_1, kMain, kDL},
        {EN_INTERFACE_DL_DP1_1, kMain, kDL}, {EN_INTERFACE_DL_HDMI1_4, kCopy, kDL},
        {EN_INTERFACE_DL_HDMI1_4, kCopy, kDL}, kFibrePort),
    /* 27 */
    Row(0x774C, EN_CARD_OUTPUT, {EN_INTERFACE_DL_DP1_1, kMain, kDL},
        {EN_INTERFACE_DL_DP1_1, kCopy, kDL}, {EN_INTERFACE_DL_HDMI1_4, kMain, kDL},
        {EN_INTERFACE_DL_HDMI1_4, kCopy, kDL}, kFibrePort),
    /* 28 */
    Row(0x774C, EN_CARD_OUTPUT, {EN_INTERFACE_DP1_2, kCopy, k4K}, {EN_INTERFACE_DP1_2, kCopy, k4K},
        {EN_INTERFACE_HDMI2_0, kMain, k4K}, {EN_INTERFACE_HDMI2_0, kCopy, k4K}, kFibrePort),
    /* 29 */
    Row(0x774C, EN_CARD_OUTPUT, {EN_INTERFACE_DP1_2, kMain, k4K}, {EN_INTERFACE_DP1_2, kCopy, k4K},
        {EN_INTERFACE_HDMI2_0, kCopy, k4K}, {EN_INTERFACE_HDMI2_0, kCopy, k4K}, kFibrePort),
    /* 30 */
    Row(0x774D, EN_CARD_OUTPUT, {EN_INTERFACE_DL_DP1_1, kCopy, kDL},
        {EN_INTERFACE_DL_DP1_1, kCopy, kDL}, {EN_INTERFACE_DL_HDMI1_4, kMain, kDL},
        {EN_INTERFACE_DL_HDMI1_4, kMain, kDL}, kFibrePort),
    /* 31 */
    Row(0x774D, EN_CARD_OUTPUT, {EN_INTERFACE_DL_DP1_1, kMain, kDL},
        {EN_INTERFACE_DL_DP1_1, kMain, kDL}, {EN_INTERFACE_DL_HDMI1_4, kCopy, kDL},
        {EN_INTERFACE_DL_HDMI1_4, kCopy, kDL}, kFibrePort),
    /* 32 */
    Row(0x774D, EN_CARD_OUTPUT, {EN_INTERFACE_DL_DP1_1, kMain, kDL},
        {EN_INTERFACE_DL_DP1_1, kCopy, kDL}, {EN_INTERFACE_DL_HDMI1_4, kMain, kDL},
        {EN_INTERFACE_DL_HDMI1_4, kCopy, kDL}, kFibrePort),
    /* 33 */
    Row(0x774D, EN_CARD_OUTPUT, {EN_INTERFACE_DP1_2, kCopy, k4K}, {EN_INTERFACE_DP1_2, kCopy, k4K},
        {EN_INTERFACE_HDMI2_0, kMain, k4K}, {EN_INTERFACE_HDMI2_0, kCopy, k4K}, kFibrePort),
    /* 34 */
    Row(0x774D, EN_CARD_OUTPUT, {EN_INTERFACE_DP1_2, kMain, k4K}, {EN_INTERFACE_DP1_2, kCopy, k4K},
        {EN_INTERFACE_HDMI2_0, kCopy, k4K}, {EN_INTERFACE_HDMI2_0, kCopy, k4K}, kFibrePort),
    /* 35 */
    Row(0x7748, EN_CARD_AUX, {EN_INTERFACE_AUX_DVI1_3, kMain, kSL},
        {EN_INTERFACE_AUX_DVI1_3, kMain, kSL}, {EN_INTERFACE_AUX_DVI1_3, kMain, kSL},
        {EN_INTERFACE_AUX_DVI1_3, kMain, kSL}, kNoPort),
    /* 36 */
    Row(0x7749, EN_CARD_AUX, {EN_INTERFACE_AUX_HDMI1_3, kMain, kSL},
        {EN_INTERFACE_AUX_HDMI1_3, kMain, kSL}, {EN_INTERFACE_AUX_HDMI1_3, kMain, kSL},
        {EN_INTERFACE_AUX_HDMI1_3, kMain, kSL}, kNoPort),
    /* 37 */
    Row(0x774E, EN_CARD_OUTPUT, {EN_INTERFACE_3G_SDI, kMain, kSL},
        {EN_INTERFACE_3G_SDI, kMain, kSL}, {EN_INTERFACE_3G_SDI, kMain, kSL},
        {EN_INTERFACE_3G_SDI, kMain, kSL}, kNoPort),
    /* 38 */
    Row(0x774F, EN_CARD_OUTPUT, {EN_INTERFACE_12G_SDI, kMain, k4K},
        {EN_INTERFACE_12G_SDI, kCopy, k4K}, {EN_INTERFACE_12G_SDI, kNoOut, k4K},
        {EN_INTERFACE_12G_SDI, kNoOut, k4K}, kNoPort),
    /* 39 */
    Row(0x774F, EN_CARD_OUTPUT, {EN_INTERFACE_3G_SDI, kMain, kSL},
        {EN_INTERFACE_3G_SDI, kMain, kSL}, {EN_INTERFACE_3G_SDI, kMain, kSL},
        {EN_INTERFACE_3G_SDI, kMain, kSL}, kNoPort),
};

namespace {

// A function-code row takes its video connectors from the layout row it configures.
constexpr Subcard_type_for_card_t Sub(std::uint16_t modelId, std::uint8_t typeFunction,
                                      en_intreaface_choose_mode choose, const slot_info_t &layout) {
  // The model number is passed separately and isn't compared with layout.modelId, so a wrong index
  // in the table below compiles without complaint and ties a function code to another card's
  // connectors.
  Subcard_type_for_card_t row{};
  row.modelId = modelId;
  row.type_function = typeFunction;
  row.interface_choose_mode = choose;
  // Ports 4-7 are left out, so GetInterfaceModeBySlotInfo decides on the four video connectors
  // alone.
  for (int i = 0; i < SLOT_VIDEO_CONNECTOR_NUM; ++i) row.connectors[i] = layout.connectors[i];
  return row;
}

}  // namespace

// Rows 15 and 17 of model 0x770A name each other's layouts: the function codes count the
// DP/HDMI choice of the two connector pairs (DP/DP 0, DP/HDMI 1, HDMI/DP 2, HDMI/HDMI 3),
// while the layout rows list HDMI/HDMI before DP/HDMI.
constexpr Subcard_type_for_card_t gSubcardTypeList[SLOT_INFO_LIST_NUM] = {
    /* 0 */ Sub(0x7701, 0, EN_INTERFACE_CHOOSE_UNVAILD, gSlotInfoList[0]),
    /* 1 */ Sub(0x7701, 1, EN_INTERFACE_CHOOSE_UNVAILD, gSlotInfoList[1]),
    /* 2 */ Sub(0x7706, 0, EN_INTERFACE_CHOOSE_UNVAILD, gSlotInfoList[2]),
    /* 3 */ Sub(0x770B, 1, EN_INTERFACE_CHOOSE_UNVAILD, gSlotInfoList[3]),
    /* 4 */ Sub(0x770B, 0, EN_INTERFACE_CHOOSE_UNVAILD, gSlotInfoList[4]),
    /* 5 */ Sub(0x7707, 0, EN_INTERFACE_CHOOSE_UNVAILD, gSlotInfoList[5]),
    /* 6 */ Sub(0x7708, 1, EN_INTERFACE_CHOOSE_UNVAILD, gSlotInfoList[6]),
    /* 7 */ Sub(0x7708, 0, EN_INTERFACE_CHOOSE_UNVAILD, gSlotInfoList[7]),
    /* 8 */ Sub(0x7709, 0, EN_INTERFACE_CHOOSE_UNVAILD, gSlotInfoList[8]),
    /* 9 */ Sub(0x7709, 1, EN_INTERFACE_CHOOSE_UNVAILD, gSlotInfoList[9]),
    /* 10 */ Sub(0x770C, 3, EN_INTERFACE_CHOOSE_UNVAILD, gSlotInfoList[10]),
    /* 11 */ Sub(0x770C, 0, EN_INTERFACE_CHOOSE_UNVAILD, gSlotInfoList[11]),
    /* 12 */ Sub(0x770C, 1, EN_INTERFACE_CHOOSE_UNVAILD, gSlotInfoList[12]),
    /* 13 */ Sub(0x770C, 2, EN_INTERFACE_CHOOSE_UNVAILD, gSlotInfoList[13]),
    /* 14 */ Sub(0x770A, 0, EN_INTERFACE_CHOOSE_UNVAILD, gSlotInfoList[14]),
    /* 15 */ Sub(0x770A, 1, EN_INTERFACE_CHOOSE_UNVAILD, gSlotInfoList[17]),
    /* 16 */ Sub(0x770A, 2, EN_INTERFACE_CHOOSE_UNVAILD, gSlotInfoList[16]),
    /* 17 */ Sub(0x770A, 3, EN_INTERFACE_CHOOSE_UNVAILD, gSlotInfoList[15]),
    /* 18 */ Sub(0x7746, 0, EN_INTERFACE_CHOOSE_UNVAILD, gSlotInfoList[18]),
    /* 19 */ Sub(0x7745, 0, EN_INTERFACE_CHOOSE_UNVAILD, gSlotInfoList[19]),
    /* 20 */ Sub(0x774B, 0, EN_INTERFACE_CHOOSE_UNVAILD, gSlotInfoList[20]),
    /* 21 */ Sub(0x774B, 1, EN_INTERFACE_CHOOSE_UNVAILD, gSlotInfoList[21]),
    /* 22 */ Sub(0x774A, 0, EN_INTERFACE_CHOOSE_UNVAILD, gSlotInfoList[22]),
    /* 23 */ Sub(0x774A, 1, EN_INTERFACE_CHOOSE_UNVAILD, gSlotInfoList[23]),
    /* 24 */ Sub(0x7747, 0, EN_INTERFACE_CHOOSE_UNVAILD, gSlotInfoList[24]),
    /* 25 */ Sub(0x774C, 0, EN_INTERFACE_HDMI, gSlotInfoList[25]),
    /* 26 */ Sub(0x774C, 0, EN_INTERFACE_DP, gSlotInfoList[26]),
    /* 27 */ Sub(0x774C, 0, EN_INTERFACE_HDMIDP, gSlotInfoList[27]),
    /* 28 */ Sub(0x774C, 1, EN_INTERFACE_HDMI, gSlotInfoList[28]),
    /* 29 */ Sub(0x774C, 1, EN_INTERFACE_DP, gSlotInfoList[29]),
    /* 30 */ Sub(0x774D, 0, EN_INTERFACE_HDMI, gSlotInfoList[30]),
    /* 31 */ Sub(0x774D, 0, EN_INTERFACE_DP, gSlotInfoList[31]),
    /* 32 */ Sub(0x774D, 0, EN_INTERFACE_HDMIDP, gSlotInfoList[32]),
    /* 33 */ Sub(0x774D, 1, EN_INTERFACE_HDMI, gSlotInfoList[33]),
    /* 34 */ Sub(0x774D, 1, EN_INTERFACE_DP, gSlotInfoList[34]),
    /* 35 */ Sub(0x7748, 0, EN_INTERFACE_CHOOSE_UNVAILD, gSlotInfoList[35]),
    /* 36 */ Sub(0x7749, 0, EN_INTERFACE_CHOOSE_UNVAILD, gSlotInfoList[36]),
    /* 37 */ Sub(0x774E, 0, EN_INTERFACE_CHOOSE_UNVAILD, gSlotInfoList[37]),
    /* 38 */ Sub(0x774F, 2, EN_INTERFACE_CHOOSE_UNVAILD, gSlotInfoList[38]),
    /* 39 */ Sub(0x774F, 0, EN_INTERFACE_CHOOSE_UNVAILD, gSlotInfoList[39]),
};

namespace {

// A record's connector stands for a catalogue connector when index, type and capacity
// agree; a repeating connector (its copyId set) may be in another work mode.
bool ConnectorMatches(const card_connectors_info_t &record, const card_connectors_info_t &row) {
  // Example with connector 2 of row 38, a 12G SDI 4K connector in kNoOut: a record that has it in
  // kCopy is refused while its copyId is 0 and accepted once its copyId is 1. Type and capacity
  // get no such leeway, whatever the copyId.
  return record.index == row.index && record.type == row.type &&
         record.capacityMode == row.capacityMode &&
         (record.workMode == row.workMode || record.copyId != row.copyId);
}

// Gives the model's default layout, or null for a model outside the catalogue, which each caller
// has to test. The pointer leads into the constant table, so it stays valid and is not to be
// freed.
const slot_info_t *FirstRowOf(std::uint16_t modelId) {
  for (const auto &row : gSlotInfoList) {
    if (row.modelId == modelId) return &row;
  }
  return nullptr;
}

// The largest capacity any layout of the model gives a video connector; SL when none does.
en_intreaface_capacity_mode LargestCapacity(std::uint16_t modelId) {
  // Starting at SL means an unknown model and a model without any larger layout give the same
  // answer, so the caller can't tell the two apart.
  en_intreaface_capacity_mode largest = EN_INTERFACE_SL;
  for (const auto &row : gSlotInfoList) {
    if (row.modelId != modelId) continue;
    for (int i = 0; i < SLOT_VIDEO_CONNECTOR_NUM; ++i) {
      const en_intreaface_capacity_mode capacity = row.connectors[i].capacityMode;
      // Relies on the enumerators rising with the capacity, SL below DL below 4K. Every layout of
      // the model counts, not just the one in use: 0x774B gives DL from row 21 even while the card
      // runs the SL layout of row 20.
      if (capacity != EN_INTERFACE_CAPACITY_MODE_UNVAILD && capacity > largest) largest = capacity;
    }
  }
  return largest;
}

}  // namespace

// Accepts a record when one layout of its model fits on all eight connectors. Example: a 0x774F
// record with four 3G SDI main connectors fails row 38 at connector 0, where the type is 12G SDI,
// and then passes row 39 if its ports 4-7 are empty. A null record answers ACK_MANAGE_RAM_ERROR;
// an unknown model and a known model in an unlisted layout both answer ACK_MANAGE_DATA_MISMATCH.
en_err_code SlotInfoValidCheck(const slot_info_t *info) {
  if (info == nullptr) {
    MLOG_ERROR("FAULT: para is  null");
    return ACK_MANAGE_RAM_ERROR;
  }
  for (const auto &row : gSlotInfoList) {
    if (row.modelId != info->modelId) continue;
    // Input cards are configured from their own layout, so any layout of theirs will do.
    if (row.cardType == EN_CARD_INPUT) return ACK_OK;
    bool all = true;
    // Stops at the first connector that differs. That rules out this row only; the outer loop goes
    // on to the model's next layout.
    for (int i = 0; i < SLOT_CONNECTOR_NUM && all; ++i) {
      all = ConnectorMatches(info->connectors[i], row.connectors[i]);
    }
    if (all) return ACK_OK;
  }
  MLOG_ERROR("FAULT: slot_info don't support(modeid = 0x%02x)", info->modelId);
  return ACK_MANAGE_DATA_MISMATCH;
}

// The first row is enough because the layouts of a model differ in connectors, not in card type.
// An unknown model gives EN_CARD_UNVAILD.
en_slot_card_type GetSubCardType(std::uint16_t modelId) {
  const slot_info_t *row = FirstRowOf(modelId);
  if (row == nullptr) {
    MLOG_ERROR("FAULT: slot_info don't support(modeid = 0x%02x)", modelId);
    return EN_CARD_UNVAILD;
  }
  return row->cardType;
}

// Puts a record back to the first layout of its model, for instance a 0x774F card to the 12G SDI
// layout of row 38 even if it was running the 3G layout of row 39. Everything but the slot number
// is replaced, so the copyIds of repeating connectors, the board number and the online state are
// lost. The result passes SlotInfoValidCheck, being a catalogue row itself.
void SlotInfoRecover(slot_info_t *info) {
  if (info == nullptr) {
    MLOG_ERROR("FAULT: para is  null");
    return;
  }
  const slot_info_t *row = FirstRowOf(info->modelId);
  if (row == nullptr) return;  // nothing to recover to: the record stays as it is
  // Has to be read before the copy, since each catalogue row carries slot 0 and would overwrite
  // it.
  const std::uint8_t slotId = info->slotId;
  *info = *row;
  info->slotId = slotId;
}

// Finds the function code and connector choice that stand for the record's present layout.
// Example: a 0x774D record with DL DP main on connectors 0 and 1 and DL HDMI copies on 2 and 3
// fails row 30 at connector 0, which is a copy there, and fits row 31: function 0,
// EN_INTERFACE_DP. Input cards are compared too, so an input record that SlotInfoValidCheck
// accepts can still be refused here.
en_err_code GetInterfaceModeBySlotInfo(const slot_info_t *info, Subcard_Interface_Mode_t *mode) {
  if (info == nullptr || mode == nullptr) {
    MLOG_ERROR("FAULT: para is  null");
    return ACK_MANAGE_RAM_ERROR;
  }
  // Set before the search, so a mismatch leaves the caller with function 0 and HDMI beside the
  // error code. After a null argument the mode is untouched.
  mode->type_function = 0;
  mode->interface_choose_mode = EN_INTERFACE_HDMI;
  for (const auto &row : gSubcardTypeList) {
    if (row.modelId != info->modelId) continue;
    bool all = true;
    for (int i = 0; i < SLOT_VIDEO_CONNECTOR_NUM && all; ++i) {
      all = ConnectorMatches(info->connectors[i], row.connectors[i]);
    }
    if (all) {
      // The first row that fits wins. An HDMI/HDMI record of 0x770A fits row 17, which borrows
      // layout 15, and so gets function 3.
      mode->type_function = row.type_function;
      mode->interface_choose_mode = row.interface_choose_mode;
      return ACK_OK;
    }
  }
  MLOG_ERROR("FAULT: slot_info don't support(modeid = 0x%02x)", info->modelId);
  return ACK_MANAGE_DATA_MISMATCH;
}

// Works out the first serdes lane of a connector as connectorId / d * n. Some models go by the
// connector's present capacity, some have a fixed grouping, and the rest go by the largest
// capacity the catalogue lists for the model. The slot number in the record is used only for the
// log.
std::uint8_t SlotInfoStartSerdes(const slot_info_t &info, std::uint8_t connectorId) {
  // A connector beyond the record has no capacity of its own; it counts as "any other".
  const en_intreaface_capacity_mode capacity = connectorId < SLOT_CONNECTOR_NUM
                                                   ? info.connectors[connectorId].capacityMode
                                                   : EN_INTERFACE_CAPACITY_MODE_UNVAILD;
  // d connectors share a group of n lanes.
  unsigned d = 1;
  // Both stay 1 for an SL connector of 0x7701 and for a model whose largest capacity is SL, and
  // the start is then the connector number itself.
  unsigned n = 1;
  switch (info.modelId) {
    case 0x7701:
    case 0x7703:
      // In DL, connectors 2 and 3 both start at lane 2 (3 / 2 * 2). In SL, connector 3 starts at
      // lane 3.
      if (capacity == EN_INTERFACE_DL) d = n = 2;
      break;
    case 0x7709:
    case 0x770A:
      // The DP and HDMI connectors of a pair share four lanes, whichever of them is in use:
      // connectors 0 and 1 start at 0, connectors 2 and 3 at 4.
      d = 2;
      n = 4;
      break;
    case 0x770C:
      // Decided for each connector, as layouts 12 and 13 mix capacities. The two formulas agree on
      // where a pair begins: connector 2 starts at 4 in 4K (2 / 2 * 4) and also in SL (2 / 1 * 2).
      // Connector 3 in SL starts at 6.
      if (capacity == EN_INTERFACE_4K) {
        d = 2;
        n = 4;
      } else {
        n = 2;
      }
      break;
    default:
      // Uses the model's largest capacity rather than the present one, so the lanes don't move
      // when the card changes layout. Connector 3 of 0x774C starts at 12 even in a DL layout, and
      // connector 3 of 0x774B at 6 even in SL. A model outside the catalogue counts as SL.
      switch (LargestCapacity(info.modelId)) {
        case EN_INTERFACE_DL:
          n = 2;
          break;
        case EN_INTERFACE_4K:
          n = 4;
          break;
        default:
          break;
      }
      break;
  }
  // The division must come first: it drops the remainder, which is what gives connectors of one
  // group the same start. Within a record the largest result is 7 * 4 = 28, so the byte holds it.
  const auto start = static_cast<std::uint8_t>(connectorId / d * n);
  MLOG_INFO("slotId(%d)connectorId(%d):start_serdes==%d", info.slotId, connectorId, start);
  return start;
}

// Unlike LargestCapacity, this looks at one connector position across the model's layouts, and it
// accepts ports 4-7 too. Example: for connector 0 of 0x774C, row 25 raises SL to DL with DL DP
// 1.1, row 28 raises it to 4K with DP 1.2, and row 29 is only equal, so the answer is DP 1.2.
en_intreaface_type SlotInfoMaxCapacityType(const slot_info_t &info, std::uint8_t connector_id) {
  if (connector_id >= SLOT_CONNECTOR_NUM) return EN_INTERFACE_INVAILD;
  en_intreaface_capacity_mode largest = EN_INTERFACE_SL;
  // The record's own type is the answer when no layout offers more than SL at this position, and
  // also for a model outside the catalogue.
  en_intreaface_type type = info.connectors[connector_id].type;
  for (const auto &row : gSlotInfoList) {
    if (row.modelId != info.modelId) continue;
    const card_connectors_info_t &connector = row.connectors[connector_id];
    // Strictly larger, so the first row offering a capacity names its type.
    if (connector.capacityMode != EN_INTERFACE_CAPACITY_MODE_UNVAILD &&
        connector.capacityMode > largest) {
      largest = connector.capacityMode;
      type = connector.type;
    }
  }
  return type;
}

// Reads the slot's stored record and asks the catalogue about it. EN_INTERFACE_INVAILD covers
// several cases at once: no box or device manager yet, a slot whose record can't be read, and a
// connector number beyond the record. It can also be the stored type of an empty port.
en_intreaface_type BUSL_GetCardInterfaceMaxCapacityType(std::uint8_t slot_id,
                                                        std::uint8_t connector_id) {
  if (gpBoxManage == nullptr || !gpBoxManage->DeviceManage) return EN_INTERFACE_INVAILD;
  slot_info_t record{};
  if (gpBoxManage->DeviceManage->BUSL_GetSlotInfoFromData(slot_id, &record) != ACK_OK) {
    return EN_INTERFACE_INVAILD;
  }
  return SlotInfoMaxCapacityType(record, connector_id);
}
