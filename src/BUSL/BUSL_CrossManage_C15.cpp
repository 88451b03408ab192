// The C15 chassis's crosspoint wiring: input cards in slots 0-7, output cards in 8-13
// with the multiviewer card in 13, AUX card in slot 14; its multiviewer links and program
// routes.
#include "BUSL_CrossLanes.h"
#include "MIO_Log.h"

namespace {

// Sets the crosspoint lane numbers for this chassis and the two routes that depend on them. Each
// routing method turns slots, channels and scaler ids into an input and an output lane, asks
// CrossLaneSetB which of two lane sets a card uses, and hands the pair to CrosspointChannelSwitch.
// The remaining tables leave through kCrossLanes. A row holds its slot number first, then its
// lanes. Inputs and outputs are numbered separately, so 48 is both a lane of input slot 3 and a
// lane of output slot 8.
constexpr std::array<std::uint8_t, 9> kInputLanes[] = {
    {0, 5, 23, 29, 14, 30, 150, 15, 45},     {1, 134, 7, 31, 9, 132, 13, 102, 6},
    {2, 25, 24, 26, 0, 18, 10, 78, 94},      {3, 48, 42, 38, 44, 54, 41, 49, 70},
    {4, 57, 65, 4, 82, 58, 28, 74, 50},      {5, 112, 106, 51, 43, 73, 98, 97, 81},
    {6, 35, 27, 33, 19, 128, 105, 130, 114}, {7, 17, 11, 1, 3, 138, 137, 154, 152},
};

constexpr std::array<std::uint8_t, 17> kOutputLanes[] = {
    {8, 48, 50, 126, 110, 32, 16, 0, 156, 43, 142, 64, 80, 30, 31, 12, 15},
    {9, 107, 92, 108, 78, 96, 94, 84, 70, 82, 98, 123, 112, 47, 60, 54, 68},
    {10, 155, 44, 28, 14, 139, 46, 62, 76, 128, 144, 158, 143, 140, 102, 100, 86},
    {11, 132, 124, 134, 141, 148, 149, 116, 135, 151, 127, 111, 109, 77, 63, 118, 125},
    {12, 103, 95, 93, 79, 119, 133, 4, 5, 117, 101, 75, 89, 91, 105, 106, 121},
    {13, 53, 159, 150, 157, 69, 71, 85, 87, 55, 39, 37, 23, 36, 21, 20, 7},
    {14, 73, 6, 59, 13, 57, 29, 22, 42, 41, 38, 26, 45, 25, 52, 8, 61},
};

constexpr CrossMvrSerdes_t kMvrSerdes[] = {
    {0, {137, 136}, {21, 156}}, {1, {147, 145}, {108, 118}}, {2, {97, 113}, {86, 2}},
    {3, {129, 131}, {34, 62}},  {4, {81, 65}, {66, 22}},     {5, {33, 49}, {89, 90}},
    {6, {3, 17}, {121, 122}},   {7, {2, 1}, {153, 146}},
};

constexpr int kOutputFirst = 8;
constexpr int kOutputLast = 13;
// Slot 13 can be a program source, so kOutputLast includes it, but the link loop stops at 12
// because the multiviewer card is where the links end.
constexpr int kMvrLinkLast = 12;
constexpr std::uint8_t kMvrCardSlot = 13;
constexpr std::uint8_t kAuxCardSlot = 14;

// Program lanes of an output card: [slot - 8][channel][lane set A, B].
constexpr std::uint8_t kProgramLanes[6][4][2] = {
    {{63, 37}, {55, 46}, {47, 71}, {39, 79}},
    {{103, 95}, {69, 87}, {61, 139}, {53, 113}},
    {{125, 135}, {85, 127}, {101, 119}, {77, 111}},
    {{159, 157}, {109, 151}, {110, 141}, {93, 143}},
    {{144, 145}, {136, 155}, {117, 147}, {126, 129}},
    {{104, 149}, {120, 158}, {96, 133}, {88, 142}},
};

// The multiviewer card's program lanes for its scaler ids 12-15.
constexpr std::uint8_t kMvrCardScalerLanes[4] = {36, 21, 20, 7};

// The outputs are the same for both lane sets and only the inputs differ. They are the card's
// channel 0 and 1 lanes from the opposite column of kProgramLanes: slot 8 on set A sends its
// program on 63 and 55 and its links on 37 and 46.
struct MvrLink {
  std::uint8_t in;
  std::uint8_t out;
};
// Multiviewer links of output slots 8-12: [slot - 8][lane set A, B][route].
constexpr MvrLink kMvrLinks[5][2][2] = {
    {{{37, 159}, {46, 39}}, {{63, 159}, {55, 39}}},
    {{{95, 150}, {87, 37}}, {{103, 150}, {69, 37}}},
    {{{135, 157}, {127, 23}}, {{125, 157}, {85, 23}}},
    {{{157, 69}, {151, 36}}, {{159, 69}, {109, 36}}},
    {{{145, 71}, {155, 21}}, {{144, 71}, {136, 21}}},
};

}  // namespace

// Some values repeat the tables and must change with them: 53 and 55 are the first and ninth lanes
// of slot 13, and lcd_in holds that slot's program channels 0 and 1.
const CrossLaneMaps_t kCrossLanes = {
    .input_lanes = kInputLanes,
    .output_lanes = kOutputLanes,
    .mvr_serdes = kMvrSerdes,
    .chain_start = {147, 145},
    .web_chain_start = {0, 145},
    .mvr_end_ch1 = 53,
    .mvr_end_ch2 = 55,
    .web_end_ch2 = 137,
    .lcd_slot = kMvrCardSlot,
    .lcd_out = 136,
    .lcd_in = {{104, 149}, {120, 158}},
    .test_in = 5,
    .test_out_slot = 10,
};

// The lane set is read afresh for each slot, so a card that changes sets keeps its old links until
// this runs again.
void BUSL_CrossManage::OutputCard_Mvr_Channel_Switch() {
  for (int slot = kOutputFirst; slot <= kMvrLinkLast; ++slot) {
    const int lane_set = CrossLaneSetB(static_cast<std::uint8_t>(slot)) ? 1 : 0;
    for (const MvrLink &link : kMvrLinks[slot - kOutputFirst][lane_set])
      CrosspointChannelSwitch(link.in, link.out);
  }
}

// A channel or scaler id the tables do not list switches nothing, as on the C17 chassis.
void BUSL_CrossManage::PGM2AUX_Channel_Switch(std::uint8_t pgm_slotid, std::uint8_t ch_in,
                                              std::uint8_t aux_slotid, std::uint8_t scaler_id) {
  if (pgm_slotid < kOutputFirst || pgm_slotid > kOutputLast || ch_in > 3) return;
  std::uint8_t out = 0;
  if (aux_slotid == kMvrCardSlot) {
    if (scaler_id < 12 || scaler_id > 15) return;
    out = kMvrCardScalerLanes[scaler_id - 12];
  } else if (aux_slotid != kAuxCardSlot || !CrossOutputLane(aux_slotid, scaler_id, &out)) {
    return;
  }
  // Slot 9, channel 1 to scaler 13 of slot 13 gives output 21, and input 69 on set A or 87 on set
  // B.
  const int lane_set = CrossLaneSetB(pgm_slotid) ? 1 : 0;
  const std::uint8_t in = kProgramLanes[pgm_slotid - kOutputFirst][ch_in][lane_set];
  MLOG_INFO("IN:%d,OUT:%d \n", in, out);
  CrosspointChannelSwitch(in, out);
}
