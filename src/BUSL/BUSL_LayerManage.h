// The layer object: one record of the layer record pool, kept as a flat block of the
// pool's record size so that the pool can save it raw and find it again after a restart.
// The byte image is a file format ("./data/ddrfile.struct"); every offset is checked here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>

#include "BUSL_Types.h"
#include "Chassis.h"
#include "MIO_ErrCode.h"
#include "MIO_Time.h"

class BUSL_ScenePlayManage;
class BUSL_ScreenManage;
struct size_pos_info_t;
class ZListClass;
class ZNodeClass;
struct cJSON;
using MIO_JSON = cJSON;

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
static_assert(offsetof(Layer_Identi_t, sceneType) == 4 && offsetof(Layer_Identi_t, layerId) == 8 &&
              offsetof(Layer_Identi_t, layerType) == 12);

// The crop a layer applies to one source, in 1/100000 of the source's width or height.
struct layer_source_crop_t {
  std::uint32_t id;
  Layer_Source_type type;
  std::uint8_t pad0[3];
  std::uint8_t enable;
  std::uint8_t pad1[3];
  std::uint32_t widthRatio;
  std::uint32_t heightRatio;
  std::uint32_t xRatio;
  std::uint32_t yRatio;
};
static_assert(sizeof(layer_source_crop_t) == 28 && offsetof(layer_source_crop_t, enable) == 8 &&
              offsetof(layer_source_crop_t, widthRatio) == 12);

inline constexpr int LAYER_SOURCE_CROP_NUM = 32;
inline constexpr int LAYER_UMD_NUM = 3;

struct layer_general_t {
  char name[50];
  std::uint8_t isBackground;
  std::uint8_t isFreeze;
  std::uint8_t isMonochrome;
  std::uint8_t isInverse;
  std::uint8_t flipType;  // 0 none, 1 horizontal, 2 vertical, 3 both
};
static_assert(sizeof(layer_general_t) == 55);

// The layer's current source: an interface id (slot << 16 | connector << 8 | split) for
// an input, the id of the screen shown for PGM and PVW, the file id in the low byte for a
// picture; and one crop per source the layer has been given.
struct layer_source_t {
  Layer_Source_type type;
  std::uint8_t pad0[3];
  std::uint32_t id;
  layer_source_crop_t layer_source_crop[LAYER_SOURCE_CROP_NUM];
  std::uint8_t crop_num;
  std::uint8_t capacityMode;  // of the source connector when the source was set
  std::uint8_t pad1[2];
};
static_assert(sizeof(layer_source_t) == 908 && offsetof(layer_source_t, crop_num) == 904);

struct layer_window_t {
  int width;
  int height;
  int x;
  int y;
};
struct layer_mask_t {
  std::uint8_t enable;
  std::uint8_t pad[3];
  int left;
  int right;
  int top;
  int bottom;
};
struct layer_testColor_t {
  std::uint8_t enable;
  std::uint8_t R;
  std::uint8_t G;
  std::uint8_t B;
};
struct layer_imageQuality_t {
  std::uint8_t contrast_all, contrast_R, contrast_G, contrast_B;
  std::uint8_t brightness_all, brightness_R, brightness_G, brightness_B;
  int hue;
  int saturation;
  int gamma;
};
struct layer_shadow_t {
  std::uint8_t enable;
  std::uint8_t pad;
  std::uint16_t feather;
  int width;
  int height;
  int x;
  int y;
  std::uint8_t R, G, B, opacity;
};
struct layer_border_info_t {
  std::uint8_t enable;
  std::uint8_t type;
  std::uint8_t pad[2];
  int hWidth;
  int vWidth;
  std::uint8_t R, G, B, opacity;
};
// One text label of a multiviewer window.
struct layer_UMD_t {
  std::uint8_t index;
  std::uint8_t enable;
  std::uint8_t pad[2];
  int x;
  int y;
  std::uint8_t foregroundColor_R, foregroundColor_G, foregroundColor_B, foregroundColor_opacity;
  std::uint8_t backgroundColor_R, backgroundColor_G, backgroundColor_B, backgroundColor_opacity;
};
struct layer_cutFill_t {
  std::uint8_t enable;
  std::uint8_t isBinding;
  std::uint8_t n_shrink_scaler_sort_region;
};
static_assert(sizeof(layer_window_t) == 16 && sizeof(layer_mask_t) == 20 &&
              sizeof(layer_testColor_t) == 4 && sizeof(layer_imageQuality_t) == 20 &&
              sizeof(layer_shadow_t) == 24 && sizeof(layer_border_info_t) == 16 &&
              sizeof(layer_UMD_t) == 20 && sizeof(layer_cutFill_t) == 3);

// The persistent layer record.
struct layer_info_t {
  Layer_Identi_t layer_Identi;
  std::uint8_t zorder;
  std::uint8_t selected;
  std::uint8_t opacity;  // 0-100
  layer_general_t layer_general;
  layer_source_t layer_source;
  layer_window_t layer_window;
  layer_mask_t layer_mask;
  layer_testColor_t layer_testColor;
  layer_imageQuality_t layer_imageQuality;
  layer_shadow_t layer_shadow;
  layer_border_info_t layer_border;
  layer_UMD_t layer_UMD[LAYER_UMD_NUM];
  std::uint8_t umd_num;
  layer_cutFill_t layer_cutFill;
};
static_assert(sizeof(layer_info_t) == 1148);
static_assert(offsetof(layer_info_t, zorder) == 16 && offsetof(layer_info_t, opacity) == 18 &&
              offsetof(layer_info_t, layer_general) == 19);
static_assert(
    offsetof(layer_info_t, layer_source) == 76 && offsetof(layer_info_t, layer_window) == 984 &&
    offsetof(layer_info_t, layer_mask) == 1000 && offsetof(layer_info_t, layer_testColor) == 1020 &&
    offsetof(layer_info_t, layer_imageQuality) == 1024 &&
    offsetof(layer_info_t, layer_shadow) == 1044 && offsetof(layer_info_t, layer_border) == 1068 &&
    offsetof(layer_info_t, layer_UMD) == 1084 && offsetof(layer_info_t, umd_num) == 1144 &&
    offsetof(layer_info_t, layer_cutFill) == 1145);

// One (slot, channel) pair a layer was last written to.
struct layer_interface_t {
  std::uint8_t on_used;
  std::uint8_t slot_id;
  std::uint8_t interface_pos;
  std::uint8_t scaler_no;
  std::uint8_t blender_no;
};
inline constexpr int LAYER_OLD_INTF_NUM = 128;
// The scaler bookkeeping of the last calculation: one previous-slot byte per output card
// slot, the only part of the record that differs between the chassis.
struct layer_Scaler_info_t {
  layer_interface_t old_intf[LAYER_OLD_INTF_NUM];
  std::uint8_t old_intf_num;
  std::uint8_t old_slot[OUTPUT_SLOT_NUM];
  std::uint8_t old_slot_num;
  std::uint32_t old_sourceId;
  Layer_Source_type old_sourceType;
  std::uint8_t pad[3];
};
static_assert(sizeof(layer_interface_t) == 5);
static_assert(sizeof(layer_Scaler_info_t) == (OUTPUT_SLOT_NUM == 8 ? 660 : 656));
static_assert(offsetof(layer_Scaler_info_t, old_slot_num) == 641 + OUTPUT_SLOT_NUM);

// The mask as ratios of the window (1/100000), so that it keeps its proportions.
struct layer_mask_ratio_t {
  std::uint32_t left_ratio;
  std::uint32_t right_ratio;
  std::uint32_t top_ratio;
  std::uint32_t bottom_ratio;
};

inline constexpr int LAYER_METHOD_NUM = 40;

struct BUSL_LayerManage {
  char path[256];
  std::uint8_t scaler_less;  // 1 when a bank lacked free scalers
  std::uint8_t pad0[3];
  layer_info_t layer_info;
  layer_Scaler_info_t layerScalerInfo;
  layer_mask_ratio_t layerMaskRatio;
  // Four-byte slots of the device's image that held the parent scene and the methods; they
  // mean nothing once read back and are left as they are.
  std::uint32_t pFatherScenePlay;
  std::uint16_t ddr_index;  // never written
  bool source_backup_conf;
  std::uint8_t pad1;
  int source_width;
  int source_height;
  bool quick_switch;  // an input-backup switch that only re-routes the source lanes
  std::uint8_t pad2[3];
  std::uint32_t methods[LAYER_METHOD_NUM];

  // Returns the record to the pool (zeroed there).
  void Dispose();
  // Recomputes a multiviewer window from its source (size, position, label) and sends it.
  en_err_code _MVRWindowCalcParam();

  // The layer code's operations that the screens call; each logs and answers through its
  // hook in g_layer_hooks (0 without one) until the layer code is built.
  // Recalculates and re-programs the layer for its current source, window and scene: a
  // normal or cut layer, or a layer of the multiviewer's AUX screen, through the window
  // calculation; an AUX layer in the program of another AUX screen through the AUX card's
  // pipeline, its screen frozen and its memory erased around it over eleven frame periods
  // (the pipeline's answer). 19 when its screen does not exist; the other kinds (a normal
  // layer on such a screen among them) answer 0 for now. A hook, when set, answers instead.
  en_err_code Func_setLayerCalcParam(Layer_Identi_t identi, std::uint8_t scaler_less_calc);
  // Releases the layer's scalers: a normal or cut layer, or a layer of the multiviewer's
  // AUX screen, gives back its shrink and zoom scalers; an AUX layer in the program of
  // another AUX screen frees every AUX scaler and memory block of its screen. 19 when its
  // screen does not exist; the other kinds answer 0 for now. A hook, when set, answers
  // instead.
  en_err_code Func_CloseLayer();
  // The same on `screen`, the layer's screen as its caller found it (19 when missing): a
  // walk of a scene's layers holds its list's lock, under which the screen list's is not to
  // be taken (a screen's disposal takes them the other way round).
  en_err_code Func_CloseLayer(BUSL_ScreenManage *screen);
  // Refreshes the AUX tag that a multiviewer window shows for its source.
  en_err_code Func_setLayerAuxUmdParam(Layer_Identi_t identi);
  // Stores a new selection; a normal layer of a normal screen redraws its frame (setEn).
  en_err_code DAT_UpdateLayerSelect(std::uint8_t select, Layer_Identi_t identi, std::uint8_t setEn);
  // Draws or removes the multiviewer selection frame of the layer.
  en_err_code Func_setLayerSelect(std::uint8_t selected, Layer_Identi_t identi);
};
static_assert(sizeof(BUSL_LayerManage) == LAYER_RECORD_SIZE);
static_assert(offsetof(BUSL_LayerManage, scaler_less) == 256 &&
              offsetof(BUSL_LayerManage, layer_info) == 260 &&
              offsetof(BUSL_LayerManage, layerScalerInfo) == 1408);
static_assert(offsetof(BUSL_LayerManage, layerScalerInfo) +
                  offsetof(layer_Scaler_info_t, old_sourceId) ==
              (OUTPUT_SLOT_NUM == 8 ? 2060 : 2056));
static_assert(offsetof(BUSL_LayerManage, layerMaskRatio) == LAYER_RECORD_SIZE - 196 &&
              offsetof(BUSL_LayerManage, pFatherScenePlay) == LAYER_RECORD_SIZE - 180 &&
              offsetof(BUSL_LayerManage, ddr_index) == LAYER_RECORD_SIZE - 176 &&
              offsetof(BUSL_LayerManage, source_width) == LAYER_RECORD_SIZE - 172 &&
              offsetof(BUSL_LayerManage, quick_switch) == LAYER_RECORD_SIZE - 164 &&
              offsetof(BUSL_LayerManage, methods) == LAYER_RECORD_SIZE - 160);
static_assert(std::is_trivially_copyable_v<BUSL_LayerManage>);

// A free record of the pool, now this layer's; none when the pool is full or missing.
BUSL_LayerManage *BUSL_CreateLayerManageStruct();
// Sets the operations of a record taken from the pool or found again after a restart.
void BUSL_InitPtrFunction(BUSL_LayerManage *layer);

// The scalers of one slot that came free when a scene's layers were closed: a 1 in
// shrinkScalerId or zoomScalerId[j] of entry k means shrink scaler k, or zoom scaler j
// behind it. usedScalerInfo is the RELEASE_SCALER payload.
#pragma pack(push, 1)
struct ReleaseScalerId_t {
  std::uint8_t shrinkScalerId;
  std::uint8_t zoomScalerId[4];
};
struct CardUsedScalerInfo_t {
  std::uint8_t slotId;
  std::uint8_t is_used;
  ReleaseScalerId_t usedScalerInfo[16];
};
#pragma pack(pop)
static_assert(sizeof(ReleaseScalerId_t) == 5 && sizeof(CardUsedScalerInfo_t::usedScalerInfo) == 80);

// Removes the layer from the scaler bookkeeping of the slots it uses, without any card
// access, marking in `table` (one entry per slot position: `count` must be SLOT_NUM) the
// scalers that came free. A program layer of an AUX screen (not the multiviewer's feed)
// frees every AUX scaler and memory block of its screen. 0; 17 for another count; 19 for a
// missing argument or a layer whose screen does not exist.
en_err_code BUSL_GetLayerUsedScalerInfoAndClean(BUSL_LayerManage *layer,
                                                CardUsedScalerInfo_t *table, std::uint8_t count);
// The same for a layer of `screen` (19 when it is missing), which the caller found, as for
// Func_CloseLayer(screen).
en_err_code BUSL_GetLayerUsedScalerInfoAndClean(BUSL_ScreenManage *screen, BUSL_LayerManage *layer,
                                                CardUsedScalerInfo_t *table, std::uint8_t count);

// A new layer of the record pool holding `src`'s settings at directory `path` as scene kind
// `sceneType`, for the caller to append to its scene; it holds no scalers and is not
// recalculated. None for a missing argument or a full pool.
BUSL_LayerManage *BUSL_LayerManageDeepCopy(const BUSL_LayerManage *src, const char *path,
                                           std::uint8_t sceneType);

// A layer's border as the zoom programming takes it.
struct argb_val_t {
  std::uint8_t a_val;
  std::uint8_t r_val;
  std::uint8_t g_val;
  std::uint8_t b_val;
};
struct layer_border_basic_info_t {
  std::uint8_t enable;
  std::uint8_t type;
  argb_val_t border_color;
  std::uint8_t width;   // thickness across, low 8 bits
  std::uint8_t height;  // thickness down, low 8 bits
};

// The layer's window (width, height, x, y); 19 for a missing argument.
en_err_code BUSL_GetLayerWindowInfo(const BUSL_LayerManage *layer, size_pos_info_t *out);
// The crop the layer keeps for a source, or none (also for a null layer).
layer_source_crop_t *BUSL_GetLayerCropInfo(BUSL_LayerManage *layer, std::uint32_t sourceId,
                                           std::uint8_t sourceType);
// The layer's border; 19 for a missing argument.
en_err_code BUSL_GetLayerBorderInfo(const BUSL_LayerManage *layer, layer_border_basic_info_t *out);

// Resets the crop the layer keeps for a source (type 255 and id 0xFFFFFFFF match any) and
// recalculates the layer when it shows that source; 19 for a null layer.
en_err_code BUSL_ResetLayerCrop(BUSL_LayerManage *layer, std::uint32_t sourceId,
                                std::uint8_t sourceType);
// A new JSON object of the layer's settings, or none. Until the layer code is built it
// holds the layer's identity and source only.
MIO_JSON *BUSL_GetLayerFullDetail(BUSL_LayerManage *layer);
// Sets or clears the HDCP pattern of the multiviewer outputs that show the layer.
en_err_code Func_UpdateMvrLayerHdcp(BUSL_ScreenManage *screen, BUSL_LayerManage *layer);
// Scene-list walks (the owner is the scene list): the first sets the scene's needNoVS
// when the layer shows an input that has no signal and no backup; the second recalculates
// a layer whose input switched to or from its backup. Both answer 0.
int _ForeachLayerForNoVS(ZListClass *list, ZNodeClass *node, int index, void *owner, void *p1,
                         void *p2);
int _foreach_layer_inputbackup(ZListClass *list, ZNodeClass *node, int index, void *owner, void *p1,
                               void *p2);

// Where the layer operations above answer until the layer code is built: one hook each,
// which tests set to see which layers a walk reaches (and what it asks of them).
struct BUSL_LayerHooks {
  std::function<en_err_code(BUSL_LayerManage &, Layer_Identi_t, std::uint8_t)>
      Func_setLayerCalcParam;
  std::function<en_err_code(BUSL_LayerManage &)> Func_CloseLayer;
  std::function<en_err_code(BUSL_LayerManage &, Layer_Identi_t)> Func_setLayerAuxUmdParam;
  std::function<en_err_code(BUSL_LayerManage &, std::uint8_t, Layer_Identi_t, std::uint8_t)>
      DAT_UpdateLayerSelect;
  std::function<en_err_code(BUSL_LayerManage &, std::uint8_t, Layer_Identi_t)> Func_setLayerSelect;
  std::function<en_err_code(BUSL_LayerManage &, std::uint32_t, std::uint8_t)> BUSL_ResetLayerCrop;
  std::function<en_err_code(BUSL_ScreenManage *, BUSL_LayerManage &)> Func_UpdateMvrLayerHdcp;
  std::function<MIO_JSON *(BUSL_LayerManage &)> BUSL_GetLayerFullDetail;
  // True: the layer shows an input that has no signal and no live backup.
  std::function<bool(BUSL_LayerManage &)> _ForeachLayerForNoVS;
  std::function<void(BUSL_LayerManage &)> _foreach_layer_inputbackup;
};
extern BUSL_LayerHooks g_layer_hooks;

// The frame-period waits of an AUX layer change go through here; tests put a recorder in
// place of the sleep.
struct BUSL_LayerTiming {
  void (*frame_sleep_ms)(unsigned int ms) = MIO_Sleep_ms;
};
extern BUSL_LayerTiming g_layer_timing;

// Each byte of the text as two upper-case hexadecimal digits into `out`, as many as fit
// before its closing NUL; twice the bytes written, 0 for a missing argument or no room.
int ascii_stringtohex(const char *text, char *out, std::size_t size);
