// The crosspoint manager: every route is one connection through the switching primitive,
// which keeps InMapping in step with the chip. What differs by chassis (the lane tables,
// the fixed routes, the output cards' multiviewer links and program routes) lives in
// BUSL_CrossManage_C17.cpp and BUSL_CrossManage_C15.cpp.
#include "BUSL_CrossManage.h"

#include <algorithm>
#include <new>

#include "BUSL_CrossLanes.h"
#include "BUSL_DeviceManage.h"
#include "MIO_Log.h"
#include "MIO_M21167.h"

namespace {

// Processing-card lanes, one row per output card in slot order: the crosspoint outputs
// of its input lanes 0-15, the crosspoint inputs of its output lanes 0-5, two zero bytes.
constexpr int kVpuRows = 8;
// Columns 0-15 of a row are the input lanes, so output lane 0 sits in column 16 (7 in row 0). The
// two zeros in columns 22 and 23 only fill the row and must not be used as ports.
constexpr int kVpuOutLane0 = 16;
// The row is the card number 0-7, not a chassis slot. Crosspoint inputs and outputs are numbered
// separately, so a value may stand in both halves: 7 is an input in row 0, column 16, and an
// output in row 7, column 0.
const std::uint8_t _gOutputcardSerdesDetail[kVpuRows][24] = {
    {57,  59,  115, 129, 41, 26, 155, 144, 42, 158, 147, 146,
     145, 130, 131, 114, 7,  13, 68,  60,  52, 36,  0,   0},
    {106, 121, 83,  97, 91, 89, 75, 73, 105, 142, 139, 128,
     156, 143, 113, 99, 39, 31, 23, 45, 15,  29,  0,   0},
    {127, 124, 51, 65, 153, 154, 137, 136, 140, 94, 111, 108,
     110, 126, 81, 67, 87,  79,  71,  63,  55,  47, 0,   0},
    {150, 79, 19, 33, 93,  95,  109, 76,  159, 62, 77, 46,
     78,  92, 49, 35, 135, 127, 119, 111, 103, 95, 0,  0},
    {100, 47,  148, 151, 125, 60,  63,  44,  102, 118, 30, 141,
     134, 157, 17,  34,  159, 157, 151, 141, 143, 125, 0,  0},
    {119, 116, 117, 103, 135, 28, 54, 70, 133, 31, 149, 132,
     84,  86,  112, 123, 54,  44, 38, 28, 22,  4,  0,   0},
    {55, 85, 53, 39,  71,  14, 45, 52, 69, 12, 87, 101,
     61, 68, 98, 107, 102, 94, 86, 78, 70, 62, 0,  0},
    {7,  36, 4,  5,  21,  15,  13,  22,  20,  6,   23, 37,
     29, 38, 82, 96, 150, 156, 134, 132, 118, 108, 0,  0},
};

// Routes output lanes 0-3 of processing card `from` onto the input lanes `to_lanes` of
// processing card `to`.
void SwitchVpuLanes(BUSL_CrossManage *stu, std::uint8_t from, std::uint8_t to,
                    const std::uint8_t (&to_lanes)[4]) {
  // Both numbers index the table, so a card number of 8 or more, 255 included, drops the whole
  // request without a log.
  if (from >= kVpuRows || to >= kVpuRows) return;
  // For example, card 0 to card 1 on lanes {0, 1, 8, 9} connects 7 to 106, 13 to 121, 68 to 105
  // and 60 to 142.
  for (int i = 0; i < 4; ++i)
    stu->CrosspointChannelSwitch(_gOutputcardSerdesDetail[from][kVpuOutLane0 + i],
                                 _gOutputcardSerdesDetail[to][to_lanes[i]]);
}

}  // namespace

// The answer follows the slot record at the moment of the call. Without a root device the zeroed
// record is judged, that is, model id 0.
bool CrossLaneSetB(std::uint8_t slot) {
  slot_info_t record{};
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (device != nullptr) device->BUSL_GetSlotInfoFromData(slot, &record);
  return BUSL_OutputModelSetB(record.modelId);
}

namespace {

// A lane table's rows are the slot, then the chip port of each lane.
template <typename Rows>
bool LaneOf(const Rows &rows, std::uint8_t slot, std::uint8_t lane, std::uint8_t *port) {
  for (const auto &row : rows) {
    // Adding 1u widens the sum, so lane 255 becomes 256 and cannot wrap to column 0. In a 9-byte
    // row lane 7 passes (8 < 9) and lane 8 does not.
    if (row[0] != slot || lane + 1u >= row.size()) continue;
    *port = row[1 + lane];
    return true;
  }
  // The caller's port is left untouched here, so it may be used only after a true result.
  return false;
}

}  // namespace

bool CrossOutputLane(std::uint8_t slot, std::uint8_t lane, std::uint8_t *out) {
  return LaneOf(kCrossLanes.output_lanes, slot, lane, out);
}

bool CrossInputLane(std::uint8_t slot, std::uint8_t lane, std::uint8_t *in) {
  return LaneOf(kCrossLanes.input_lanes, slot, lane, in);
}

// Gives a null pointer when memory runs out, so the caller has to check it. Init must still run
// before a route can be made.
std::unique_ptr<BUSL_CrossManage> BUSL_CreateCrossManageStruct() {
  return std::unique_ptr<BUSL_CrossManage>(new (std::nothrow) BUSL_CrossManage());
}

BUSL_CrossManage::BUSL_CrossManage() = default;
BUSL_CrossManage::~BUSL_CrossManage() = default;

// The chip object is created, initialised and its lanes enabled before the first route goes
// through it. If creation fails, M21167 stays null and later switch calls only log and return.
void BUSL_CrossManage::Init() {
  M21167 = MIO_M21167ClassCreate();
  if (M21167 == nullptr) {
    MLOG_ERROR("NULL pointers: %p", static_cast<void *>(M21167.get()));
    return;
  }
  M21167->Init();
  M21167->Serdes_Channel_Enable();
  // Multiviewer 0 of a lane-set-A multiviewer card, whatever card is there.
  CrosspointChannelSwitch(kCrossLanes.lcd_in[0][0], kCrossLanes.lcd_out);
}

void BUSL_CrossManage::Dispose() { M21167.reset(); }

// Returns 0 on every path, so the result does not tell a caller whether the connection was made.
int BUSL_CrossManage::CrosspointChannelSwitch(std::uint8_t in_ch, std::uint8_t out_ch) {
  MLOG_DEBUG("inch>>outch:%d>>%d", in_ch, out_ch);
  if (M21167 == nullptr) {
    MLOG_ERROR("NULL pointers: %p", static_cast<void *>(M21167.get()));
    return 0;
  }
  if (in_ch >= CROSSPOINT_PORT_NUM || out_ch >= CROSSPOINT_PORT_NUM) return 0;
  // An output has one input at a time, so the old input is read from the chip before the switch
  // replaces it. Moving output 20 from input 5 to 9 clears InMapping[5][20] and sets
  // InMapping[9][20] to 255. Clearing comes first so that selecting the same input again still
  // ends at 255.
  std::uint8_t old_in = 0;
  if (M21167->Read_ASC_Channel(out_ch, &old_in) == 1 && old_in < CROSSPOINT_PORT_NUM)
    InMapping[old_in][out_ch] = 0;
  M21167->SignelChannel_Enable(in_ch, out_ch);
  InMapping[in_ch][out_ch] = 255;
  return 0;
}

// Here scaler_id is the output slot's lane, 0-15, and ch_in the input slot's lane, 0-7. Both are
// looked up before anything is switched, so an unlisted slot or lane leaves the routes as they
// were.
void BUSL_CrossManage::Source_Channel_Switch(std::uint8_t inputcard_slotid, std::uint8_t ch_in,
                                             std::uint8_t outputcard_slotid, std::uint8_t scaler_id,
                                             std::uint8_t /*data_type*/) {
  std::uint8_t in = 0;
  std::uint8_t out = 0;
  if (!CrossInputLane(inputcard_slotid, ch_in, &in)) return;
  if (!CrossOutputLane(outputcard_slotid, scaler_id, &out)) return;
  MLOG_INFO("IN:%d,OUT:%d \n", in, out);
  CrosspointChannelSwitch(in, out);
}

// Leaves *into alone when the slot is not listed; SwitchMvrChain relies on this to keep its
// default start.
bool BUSL_CrossManage::Search_Mvr_Serdes(std::uint8_t slot,
                                         crosspoint_out_addr_info_t *into) const {
  for (const CrossMvrSerdes_t &row : kCrossLanes.mvr_serdes) {
    if (row.slot != slot) continue;
    *into = row.into;
    return true;
  }
  return false;
}

// Goes from the lane that enters a card to the lanes that leave the same card. Only ch1 is
// compared, so each row's entering ch1 must be unique for the right card to be found.
bool BUSL_CrossManage::MvrSerdesChTableLookup(std::uint32_t ch1,
                                              crosspoint_out_addr_info_t *out) const {
  for (const CrossMvrSerdes_t &row : kCrossLanes.mvr_serdes) {
    if (row.into.ch1_out_addr != ch1) continue;
    *out = row.out;
    return true;
  }
  return false;
}

bool BUSL_CrossManage::InputCard_Mvr_Signel_Channel_Switch(std::uint8_t from_slot,
                                                           std::uint8_t to_slot,
                                                           crosspoint_out_addr_info_t *into) {
  const auto from =
      std::find_if(kCrossLanes.mvr_serdes.begin(), kCrossLanes.mvr_serdes.end(),
                   [from_slot](const CrossMvrSerdes_t &r) { return r.slot == from_slot; });
  crosspoint_out_addr_info_t to{};
  // Both ends are resolved before the first switch, so a link is never made for one channel only.
  if (from == kCrossLanes.mvr_serdes.end() || !Search_Mvr_Serdes(to_slot, &to)) return false;
  CrosspointChannelSwitch(static_cast<std::uint8_t>(from->out.ch1_out_addr),
                          static_cast<std::uint8_t>(to.ch1_out_addr));
  CrosspointChannelSwitch(static_cast<std::uint8_t>(from->out.ch2_out_addr),
                          static_cast<std::uint8_t>(to.ch2_out_addr));
  *into = to;
  return true;
}

// Links each card's leaving lanes to the next card's entering lanes, then sends the last card's
// output to the chosen end. Slots a, b, c give a to b and b to c; `last` then holds the lanes
// entering c.
void BUSL_CrossManage::SwitchMvrChain(const std::uint8_t *pmvr_table, std::uint8_t num,
                                      ChainEnd end) {
  if (pmvr_table == nullptr) {
    MLOG_ERROR("NULL pointers: %p", static_cast<const void *>(pmvr_table));
    return;
  }
  crosspoint_out_addr_info_t last =
      end == ChainEnd::kWeb ? kCrossLanes.web_chain_start : kCrossLanes.chain_start;
  // A single card needs no link, but its entering lanes are the key to its leaving ones below.
  // With num 0 the default start remains.
  if (num == 1) Search_Mvr_Serdes(pmvr_table[0], &last);
  for (int i = 0; i + 1 < num; ++i)
    InputCard_Mvr_Signel_Channel_Switch(pmvr_table[i], pmvr_table[i + 1], &last);

  crosspoint_out_addr_info_t tail{};
  if (!MvrSerdesChTableLookup(last.ch1_out_addr, &tail)) return;
  const auto ch1 = static_cast<std::uint8_t>(tail.ch1_out_addr);
  const auto ch2 = static_cast<std::uint8_t>(tail.ch2_out_addr);
  // The combined end takes both branches, so ch2 feeds the web output and the multiviewer card at
  // once. The web end uses no ch1.
  if (end != ChainEnd::kMvr) CrosspointChannelSwitch(ch2, kCrossLanes.web_end_ch2);
  if (end != ChainEnd::kWeb) {
    CrosspointChannelSwitch(ch1, kCrossLanes.mvr_end_ch1);
    CrosspointChannelSwitch(ch2, kCrossLanes.mvr_end_ch2);
  }
}

void BUSL_CrossManage::InputCard_Mvr_Channel_Switch(const std::uint8_t *pmvr_table,
                                                    std::uint8_t num) {
  SwitchMvrChain(pmvr_table, num, ChainEnd::kMvr);
}

void BUSL_CrossManage::InputCard_WebMvr_Channel_Switch_forInput(const std::uint8_t *pmvr_table,
                                                                std::uint8_t num) {
  SwitchMvrChain(pmvr_table, num, ChainEnd::kWeb);
}

void BUSL_CrossManage::InputCard_Mvr_WebMvr_Channel_Switch(const std::uint8_t *pmvr_table,
                                                           std::uint8_t num) {
  SwitchMvrChain(pmvr_table, num, ChainEnd::kMvrWeb);
}

void BUSL_CrossManage::Lcd_Mvr_Channel_Switch(std::uint8_t mvrId) {
  if (mvrId > 1) {
    MLOG_ERROR("Lcd_Mvr_Channel_Switch, mvrId is invalid");
    return;
  }
  // Read afresh on each call, so after the card in that slot changes, the route follows its lane
  // set only when this is called again.
  const int lane_set = CrossLaneSetB(kCrossLanes.lcd_slot) ? 1 : 0;
  CrosspointChannelSwitch(kCrossLanes.lcd_in[mvrId][lane_set], kCrossLanes.lcd_out);
}

// These are the same input lanes a preview source takes in Vpucard2OutputcardChannelSwitch, so on
// one target card the later call replaces the earlier.
int BUSL_CrossManage::VpucardChannelSwitch(std::uint8_t card1, std::uint8_t card2) {
  SwitchVpuLanes(this, card1, card2, {0, 1, 8, 9});
  return 0;
}

// 255 means no source, and 1 is returned when neither is given. Program uses input lanes 2, 3, 10
// and 11 and preview 0, 1, 8 and 9, so the two do not displace each other, and one card may serve
// as both.
int BUSL_CrossManage::Vpucard2OutputcardChannelSwitch(std::uint8_t last_pvw_vpu_card,
                                                      std::uint8_t last_pgm_vpu_card,
                                                      std::uint8_t output_card) {
  constexpr std::uint8_t kNone = 255;
  if (last_pvw_vpu_card == kNone && last_pgm_vpu_card == kNone) return 1;
  if (last_pgm_vpu_card != kNone)
    SwitchVpuLanes(this, last_pgm_vpu_card, output_card, {2, 3, 10, 11});
  if (last_pvw_vpu_card != kNone)
    SwitchVpuLanes(this, last_pvw_vpu_card, output_card, {0, 1, 8, 9});
  return 0;
}

// Puts one source on every listed lane of the target slot. The routes it replaces are not restored
// afterwards.
void BUSL_CrossManage::test_cross() {
  for (std::uint8_t lane = 0; lane < 16; ++lane) {
    std::uint8_t out = 0;
    if (CrossOutputLane(kCrossLanes.test_out_slot, lane, &out))
      CrosspointChannelSwitch(kCrossLanes.test_in, out);
  }
}
