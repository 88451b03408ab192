// The C17 chassis's crosspoint wiring: AUX card in slot 0, input cards in slots 1-8,
// output cards in 9-16 with the multiviewer card in 16; its multiviewer links and
// program routes.
#include "BUSL_CrossLanes.h"
#include "MIO_Log.h"

namespace {

// Holds the lane tables for a chassis whose AUX card comes first, and routes output cards to the
// multiviewer and AUX cards. Both methods pick the column of a table by the source card's current
// lane set, then switch input to output through CrosspointChannelSwitch. kCrossLanes gathers the
// tables and the fixed lanes under one name. Input and output numbers are separate ranges: 129 is
// a lane of input slot 1 and also a lane of output slot 9.
constexpr std::array<std::uint8_t, 9> kInputLanes[] = {
    {1, 129, 153, 147, 113, 155, 154, 152, 145}, {2, 123, 131, 144, 136, 137, 130, 128, 139},
    {3, 105, 97, 120, 104, 107, 114, 112, 115},  {4, 75, 83, 96, 88, 89, 81, 98, 91},
    {5, 65, 57, 80, 72, 59, 51, 82, 67},         {6, 27, 35, 64, 56, 49, 34, 66, 43},
    {7, 17, 40, 48, 42, 19, 18, 32, 33},         {8, 3, 8, 24, 26, 1, 2, 0, 11},
};

// Row position does not follow the slot number: the AUX card's row, slot 0, stands last, so a row
// has to be found by its first value.
constexpr std::array<std::uint8_t, 17> kOutputLanes[] = {
    {9, 57, 59, 130, 129, 41, 26, 114, 115, 42, 158, 147, 146, 145, 99, 131, 83},
    {10, 105, 106, 144, 97, 89, 67, 75, 73, 91, 142, 139, 128, 156, 143, 113, 155},
    {11, 127, 124, 51, 65, 153, 154, 137, 136, 140, 94, 111, 108, 110, 126, 81, 121},
    {12, 150, 79, 19, 33, 93, 95, 109, 76, 159, 62, 77, 46, 78, 92, 49, 35},
    {13, 100, 47, 148, 151, 125, 60, 63, 44, 102, 118, 30, 141, 134, 157, 17, 34},
    {14, 119, 116, 117, 103, 135, 28, 54, 70, 133, 31, 149, 132, 84, 86, 112, 123},
    {15, 55, 85, 53, 39, 71, 14, 45, 52, 69, 12, 87, 101, 61, 68, 98, 107},
    {16, 7, 36, 4, 5, 21, 15, 13, 22, 20, 6, 23, 37, 29, 38, 82, 96},
    {0, 3, 9, 0, 18, 11, 2, 1, 16, 27, 80, 32, 66, 43, 64, 48, 50},
};

constexpr CrossMvrSerdes_t kMvrSerdes[] = {
    {1, {25, 8}, {138, 146}},  {2, {24, 10}, {122, 121}}, {3, {56, 40}, {106, 99}},
    {4, {72, 58}, {90, 73}},   {5, {88, 74}, {74, 50}},   {6, {152, 138}, {58, 41}},
    {7, {122, 120}, {16, 25}}, {8, {104, 90}, {10, 9}},
};

constexpr int kOutputFirst = 9;
constexpr int kOutputLast = 16;
// The multiviewer card in slot 16 counts as an output card for program routes but has no link to
// itself, so the link range ends one slot earlier.
constexpr int kMvrLinkLast = 15;
constexpr std::uint8_t kMvrCardSlot = 16;

// Program lanes of an output card: [slot - 9][channel][lane set A, B].
constexpr std::uint8_t kProgramLanes[8][4][2] = {
    {{7, 52}, {13, 36}, {60, 20}, {68, 12}},
    {{39, 15}, {31, 29}, {23, 84}, {45, 76}},
    {{87, 55}, {79, 47}, {71, 100}, {63, 92}},
    {{135, 103}, {125, 127}, {119, 140}, {148, 111}},
    {{159, 143}, {117, 124}, {151, 116}, {126, 95}},
    {{54, 22}, {44, 4}, {38, 133}, {28, 142}},
    {{102, 70}, {94, 62}, {86, 158}, {78, 141}},
    {{150, 118}, {156, 108}, {134, 157}, {132, 149}},
};

// The multiviewer card's program lanes for its scaler ids 12-15.
constexpr std::uint8_t kMvrCardScalerLanes[4] = {84, 86, 112, 123};

// The two routes of a slot keep their outputs in either lane set. Their inputs are the channel 0
// and 1 lanes that kProgramLanes lists for the other set, so program and multiviewer feeds do not
// share a lane. A change in one table needs the matching change in the other.
struct MvrLink {
  std::uint8_t in;
  std::uint8_t out;
};
// Multiviewer links of output slots 9-15: [slot - 9][lane set A, B][route].
constexpr MvrLink kMvrLinks[7][2][2] = {
    {{{52, 36}, {36, 6}}, {{7, 36}, {13, 6}}},
    {{{15, 4}, {29, 23}}, {{39, 4}, {31, 23}}},
    {{{55, 5}, {47, 37}}, {{87, 5}, {79, 37}}},
    {{{103, 21}, {127, 29}}, {{135, 21}, {125, 29}}},
    {{{143, 15}, {124, 38}}, {{159, 15}, {117, 38}}},
    {{{22, 13}, {4, 82}}, {{54, 13}, {44, 82}}},
    {{{70, 22}, {62, 96}}, {{102, 22}, {94, 96}}},
};

}  // namespace

// The values 7 and 20 repeat the first and ninth lanes of slot 16, lcd_in repeats its program
// channels 0 and 1, and 129 is the first lane of input slot 1.
const CrossLaneMaps_t kCrossLanes = {
    .input_lanes = kInputLanes,
    .output_lanes = kOutputLanes,
    .mvr_serdes = kMvrSerdes,
    .chain_start = {24, 10},
    .web_chain_start = {0, 10},
    .mvr_end_ch1 = 7,
    .mvr_end_ch2 = 20,
    .web_end_ch2 = 25,
    .lcd_slot = kMvrCardSlot,
    .lcd_out = 8,
    .lcd_in = {{150, 118}, {156, 108}},
    .test_in = 129,
    .test_out_slot = 11,
};

// Makes 14 switches, two for each of seven slots. Slot 12 on set B, for example, connects 135 to
// 21 and 125 to 29.
void BUSL_CrossManage::OutputCard_Mvr_Channel_Switch() {
  for (int slot = kOutputFirst; slot <= kMvrLinkLast; ++slot) {
    const int lane_set = CrossLaneSetB(static_cast<std::uint8_t>(slot)) ? 1 : 0;
    for (const MvrLink &link : kMvrLinks[slot - kOutputFirst][lane_set])
      CrosspointChannelSwitch(link.in, link.out);
  }
}

void BUSL_CrossManage::PGM2AUX_Channel_Switch(std::uint8_t pgm_slotid, std::uint8_t ch_in,
                                              std::uint8_t aux_slotid, std::uint8_t scaler_id) {
  // The slot and channel index kProgramLanes directly, so slots outside 9-16 or channels above 3
  // must stop here.
  if (pgm_slotid < kOutputFirst || pgm_slotid > kOutputLast || ch_in > 3) return;
  std::uint8_t out = 0;
  if (aux_slotid == kMvrCardSlot) {
    if (scaler_id < 12 || scaler_id > 15) return;
    out = kMvrCardScalerLanes[scaler_id - 12];
  } else if (aux_slotid != 0 || !CrossOutputLane(aux_slotid, scaler_id, &out)) {
    return;
  }
  // The set is looked up for the source card, not the destination. Slot 12, channel 2 leaves on
  // input 119 with set A and on 140 with set B.
  const int lane_set = CrossLaneSetB(pgm_slotid) ? 1 : 0;
  const std::uint8_t in = kProgramLanes[pgm_slotid - kOutputFirst][ch_in][lane_set];
  MLOG_INFO("IN:%d,OUT:%d \n", in, out);
  CrosspointChannelSwitch(in, out);
}
