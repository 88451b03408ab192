// What the scaler stages of the window calculation share: the card pools, the bank of
// shrink scalers a scene's layers use, the test of a scaler bound to a layer, and the one
// card write every scaler block goes out with.
#pragma once

#include <cstdint>

#include "BUSL_CardAddress.h"
#include "BUSL_HVSplitCalcParm.h"
#include "BUSL_LayerManage.h"
#include "BUSL_ScalerManage.h"
#include "BUSL_ScreenManage.h"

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

// One scaler block to the card in `slot` on `channel`: the card's answer (logged as
// "<name> ERROR (n)" when it refuses).
en_err_code BUSL_SendScalerBlock(en_func_module code, std::uint8_t slot, std::uint8_t channel,
                                 void *block, std::uint32_t length, const char *name);
