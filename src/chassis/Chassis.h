// Chassis profile of this build: selects the C17 or C15 header. Everything that differs
// between the two chassis (counts, table sizes, names, paths) lives in those headers.
#pragma once

#if defined(QUELMAR_CHASSIS_C17) == defined(QUELMAR_CHASSIS_C15)
#error "define exactly one of QUELMAR_CHASSIS_C17 and QUELMAR_CHASSIS_C15"
#endif

#if defined(QUELMAR_CHASSIS_C17)
#include "Chassis_C17.h"
#else
#include "Chassis_C15.h"
#endif

namespace chassis_check {
// The layer record pool image: unit table, 316 records, two-byte trailer.
inline constexpr int kDdrUnitNum = 316;
inline constexpr int kDdrUnitTableBytes = kDdrUnitNum * 8;
static_assert(DDR_FILE_SIZE == kDdrUnitTableBytes + kDdrUnitNum * LAYER_RECORD_SIZE + 2);
static_assert(INPUT_SLOT_LAST - INPUT_SLOT_FIRST + 1 == INPUT_SLOT_NUM);
static_assert(OUTPUT_SLOT_LAST - OUTPUT_SLOT_FIRST + 1 == OUTPUT_SLOT_NUM);
static_assert(MVR_SLOT >= OUTPUT_SLOT_FIRST && MVR_SLOT <= OUTPUT_SLOT_LAST);
static_assert(AUX_SLOT >= 0 && AUX_SLOT < SLOT_NUM && INPUT_SLOT_LAST < SLOT_NUM && OUTPUT_SLOT_LAST < SLOT_NUM);
static_assert(BKG_SCALER_NUM == SPLIT_CELL_NUM * SPLIT_CELL_NUM);
// A layer record keeps a two-byte previous-scaler entry per output card slot: that is the
// only size difference between the chassis.
static_assert(LAYER_RECORD_SIZE - 2 * OUTPUT_SLOT_NUM == 2264 - 2 * 8);
}  // namespace chassis_check
