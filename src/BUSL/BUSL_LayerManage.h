// The layer object: one record of the layer record pool, kept as a flat block of the
// pool's record size so that the pool can save it raw and find it again after a restart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "BUSL_Types.h"
#include "Chassis.h"
#include "MIO_ErrCode.h"

// A layer's address. Two layers are the same layer when all 16 bytes are equal, so the
// padding stays zero.
struct Layer_Identi_t {
  std::uint8_t screenID = 0;
  std::uint8_t screenType = 0;  // EN_ScreenType
  std::uint8_t pad0[2] = {};
  Layer_Status_t sceneType = static_cast<Layer_Status_t>(0);
  std::uint8_t pad1[3] = {};
  std::uint8_t layerId = 0;
  std::uint8_t pad2[3] = {};
  EN_LAYER_TYPE layerType = static_cast<EN_LAYER_TYPE>(0);
  std::uint8_t pad3[3] = {};
};
static_assert(sizeof(Layer_Identi_t) == 16);

// The layer's current source: an interface id (slot << 16 | connector << 8 | split) for
// an input, the id of the screen shown for PGM and PVW.
struct layer_source_t {
  Layer_Source_type type;
  std::uint8_t pad[3];
  std::uint32_t id;
  std::uint8_t crops[900];  // per-source crops, filled by the layer code
};
static_assert(sizeof(layer_source_t) == 908);

struct layer_cutFill_t {
  std::uint8_t enable;
  std::uint8_t isBinding;
  std::uint8_t n_shrink_scaler_sort_region;
};

// The persistent layer record; the bytes between the named fields belong to settings the
// layer code keeps (general, window, mask, colour, labels).
struct layer_info_t {
  Layer_Identi_t layer_Identi;
  std::uint8_t zorder;
  std::uint8_t selected;
  std::uint8_t opacity;
  std::uint8_t layer_general[55];
  std::uint8_t pad[2];
  layer_source_t layer_source;
  std::uint8_t settings[161];
  layer_cutFill_t layer_cutFill;
};
static_assert(sizeof(layer_info_t) == 1148);
static_assert(offsetof(layer_info_t, zorder) == 16);
static_assert(offsetof(layer_info_t, layer_source) == 76);
static_assert(offsetof(layer_info_t, layer_cutFill) == 1145);

inline constexpr int LAYER_INFO_OFFSET = 260;

struct BUSL_LayerManage {
  char path[256];
  std::uint8_t scaler_less;
  std::uint8_t pad[3];
  layer_info_t layer_info;
  // Scaler bookkeeping and input-backup state of the layer code.
  std::uint8_t rest[LAYER_RECORD_SIZE - LAYER_INFO_OFFSET - sizeof(layer_info_t)];

  // Returns the record to the pool (zeroed there).
  void Dispose();
  // Recomputes a multiviewer window from its source (size, position, label) and sends it.
  en_err_code _MVRWindowCalcParam();
};
static_assert(sizeof(BUSL_LayerManage) == LAYER_RECORD_SIZE);
static_assert(offsetof(BUSL_LayerManage, layer_info) == LAYER_INFO_OFFSET);
static_assert(std::is_trivially_copyable_v<BUSL_LayerManage>);

class ZListClass;
class ZNodeClass;
// Walks over a scene's layer list (`owner` the scene), answering 0 to go on.
// Sets the scene's needNoVS when the layer shows an input without signal and without a
// live backup.
int _ForeachLayerForNoVS(ZListClass *list, ZNodeClass *node, int index, void *owner, void *arg1,
                         void *arg2);
// Recalculates a layer whose input switched to or from its backup.
int _foreach_layer_inputbackup(ZListClass *list, ZNodeClass *node, int index, void *owner,
                               void *arg1, void *arg2);

// A free record of the pool, now this layer's; none when the pool is full or missing.
BUSL_LayerManage *BUSL_CreateLayerManageStruct();
// Sets the operations of a record taken from the pool or found again after a restart.
void BUSL_InitPtrFunction(BUSL_LayerManage *layer);

// Each byte of the text as two upper-case hexadecimal digits into `out`, as many as fit
// before its closing NUL; twice the bytes written, 0 for a missing argument or no room.
int ascii_stringtohex(const char *text, char *out, std::size_t size);
