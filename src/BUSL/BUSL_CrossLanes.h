// The chassis's crosspoint wiring, shared by the crosspoint manager and the per-chassis
// files that hold it (BUSL_CrossManage_C17.cpp, BUSL_CrossManage_C15.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "BUSL_CrossManage.h"

// One input card's multiviewer lanes: those that enter its multiviewer input (crosspoint
// outputs) and those that leave its multiviewer output (crosspoint inputs).
struct CrossMvrSerdes_t {
  std::uint8_t slot;
  crosspoint_out_addr_info_t into;
  crosspoint_out_addr_info_t out;
};

struct CrossLaneMaps_t {
  // Per input slot (first byte), the crosspoint input of each of its eight lanes.
  std::span<const std::array<std::uint8_t, 9>> input_lanes;
  // Per output or AUX slot (first byte), the crosspoint output of each of its 16 lanes.
  std::span<const std::array<std::uint8_t, 17>> output_lanes;
  std::span<const CrossMvrSerdes_t> mvr_serdes;
  // The chain's lanes when no card joins it, for the multiviewer and the web forms.
  crosspoint_out_addr_info_t chain_start;
  crosspoint_out_addr_info_t web_chain_start;
  // Where the chain's last stream goes: the multiviewer card's lanes, the web output.
  std::uint8_t mvr_end_ch1;
  std::uint8_t mvr_end_ch2;
  std::uint8_t web_end_ch2;
  // The front-panel route: the multiviewer card's slot, the display's crosspoint output,
  // and the input per multiviewer id and lane set (A, B).
  std::uint8_t lcd_slot;
  std::uint8_t lcd_out;
  std::uint8_t lcd_in[2][2];
  // The bench routine's source lane and target slot.
  std::uint8_t test_in;
  std::uint8_t test_out_slot;
};

extern const CrossLaneMaps_t kCrossLanes;

// True when the card in `slot` (its slot record's model) uses lane set B.
bool CrossLaneSetB(std::uint8_t slot);
// The crosspoint output of `lane` (0-15) of an output or AUX slot; false when not listed.
bool CrossOutputLane(std::uint8_t slot, std::uint8_t lane, std::uint8_t *out);
// The crosspoint input of `lane` (0-7) of an input slot; false when not listed.
bool CrossInputLane(std::uint8_t slot, std::uint8_t lane, std::uint8_t *in);
