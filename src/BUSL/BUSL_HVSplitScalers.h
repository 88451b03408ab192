// What the scaler stages of the window calculation and the AUX pipeline share: the card
// pools, the bank of shrink scalers a scene's layers use, the test of a scaler bound to a
// layer, the source lanes a layer's parts are routed from, and the one card write every
// scaler block goes out with.
#pragma once

#include <cstddef>
#include <cstdint>

#include "BUSL_CardAddress.h"
#include "BUSL_HVSplitCalcParm.h"
#include "BUSL_LayerManage.h"
#include "BUSL_ScalerManage.h"
#include "BUSL_ScreenManage.h"
#include "MIO_Malloc.h"

class BUSL_DeviceManage;

inline constexpr const char *SCALER_POOL_LOCK = "BUSL_ScalerManage";
// A vacated layer entry, a free scaler's screen.
inline constexpr std::uint8_t SCALER_UNBOUND = 0xFF;

// The pool of the card in `slot`; none outside the chassis or while the root has none.
BUSL_ScalerManage *BUSL_CardScalers(std::uint8_t slot);

// Shrink scalers first to last, both included; empty when last < first.
struct ScalerBank {
  int first = 0;
  int last = -1;
  bool empty() const { return last < first; }
};
// The bank of a scene of this screen: the program's is 0-7 while PlayPGMIndex is 1, the
// preview's the other; with `mvr_all_16` the program of the multiviewer's AUX screen spans
// all 16. Empty for an idle layer (or any status but the two scenes).
ScalerBank BUSL_SceneScalerBank(const BUSL_ScreenManage &screen, _en_Layer_Status_t scene,
                                bool mvr_all_16);

// The shrink scaler is bound to the layer (one of its bound entries) on this screen.
bool BUSL_ScalerBoundTo(const ShrinkScalerInfo_t &scaler, std::uint8_t screen_id,
                        const BUSL_LayerManage &layer);

// A width rounded up to a multiple of 16, in 16 bits: a scaler's memory line length.
std::uint16_t BUSL_ScalerLineLength(std::int32_t width);
// The same in 32 bits, for lines that may round up to 65536 (a stored image's).
std::uint32_t BUSL_LineLength32(std::int32_t width);

// One scaler block to the card in `slot` on `channel`: the card's answer (logged as
// "<name> ERROR (n)" when it refuses).
en_err_code BUSL_SendScalerBlock(en_func_module code, std::uint8_t slot, std::uint8_t channel,
                                 void *block, std::uint32_t length, const char *name);

// One source part: its number, its lane on the source card and that card's slot.
struct SourceLane {
  std::uint8_t part;
  std::uint8_t lane;
  std::uint8_t slot;
};
// The lanes a card has for shrink scalers: no source gives more parts.
inline constexpr int kSourceLaneNum = 16;
struct SourceLanes {
  SourceLane lane[kSourceLaneNum];
  int num = 0;
  // The next part's lane; false once the lanes are all given.
  bool Add(std::uint8_t lane_no, std::uint8_t slot);
};
// A normal screen's program: each output's strips (by the screen's capacity), in output
// order, from its card's program lanes.
void BUSL_ScreenSourceLanes(const BUSL_ScreenManage &source, BUSL_DeviceManage *device,
                            SourceLanes *out);
// The program of the normal screen whose id is the source id's low byte; 19 (logged) when
// there is no such screen.
en_err_code BUSL_ProgramSourceLanes(std::uint32_t source_id, BUSL_DeviceManage *device,
                                    SourceLanes *out);
// An input connector's parts: 1, 2 or 4 lanes from its first, by the connector's capacity in
// its slot record; none for a source outside the chassis.
void BUSL_InputSourceLanes(std::uint32_t source_id, BUSL_DeviceManage *device, SourceLanes *out);

// Where one axis of an output's strip [b0, b1) lies against a layer [l0, l1) it overlaps,
// both widened by the strip margin: the layer part's start and size (counted from the far
// end under a flip), and where it starts on the strip.
struct BUSL_StripPlacement {
  std::int64_t pos, size, out_pos;
};
BUSL_StripPlacement BUSL_PlaceOnStrip(std::int64_t l0, std::int64_t l1, std::int64_t b0,
                                      std::int64_t b1, bool flip);
// The card position (channel) of strip `strip` of an output on `connector` when each output
// spans `strips`: the strip itself for 4, by connector otherwise; for 2 the pairing depends
// on the card model.
std::uint8_t BUSL_StripPosition(int strips, int strip, std::uint8_t connector,
                                std::uint16_t model);

// `size` zeroed bytes from the split hooks' allocator when a test sets one, else the heap;
// none when they cannot be had.
void *BUSL_SplitAllocZeroed(std::size_t size);
// A zeroed work area for one layer calculation; none, logged, when it cannot be had.
MIO_UniqueBuffer<_LayerCalc_t> BUSL_NewLayerCalc(std::uint8_t layer_id);
