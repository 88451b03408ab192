// The screen object: one output wall, its outputs with their mosaic geometry, its fourteen
// setting objects and raw files under its directory, its program and preview scenes and
// its lock. Operations are split by concern over the BUSL_Screen*.cpp files.
#pragma once

#include <cstdint>

#include "BUSL_CardAddress.h"
#include "BUSL_DeviceTypes.h"
#include "BUSL_ScenePlayManage.h"
#include "BUSL_Types.h"
#include "Chassis.h"
#include "DAT_DataStruct.h"
#include "MIO_ErrCode.h"
#include "MIO_JSON.h"
#include "MIO_Pthread_Lock.h"

struct video_timing_t;
struct hdcp_info_t;
class BUSL_DeviceManage;
class BUSL_ScreenListManage;

// The screen directory's raw files.
inline constexpr const char *SCREEN_MOSAIC_MODE_FILE = "ScreenMosicModeID";
inline constexpr const char *SCREEN_BLEND_INDEX_FILE = "ScreenBlendeIndex";
// "ScreenMosicModeID": one little-endian u16 card model per output.
inline constexpr int SCREEN_MOSAIC_MODE_BYTES = SCREEN_OUTPUT_NUM * 2;
// Feather sides, the index of output_info_t::featherInfo.
enum en_feather_side : std::uint8_t {
  FEATHER_TOP = 0,
  FEATHER_BOTTOM = 1,
  FEATHER_LEFT = 2,
  FEATHER_RIGHT = 3,
};
inline constexpr int FEATHER_SIDE_NUM = 4;
// One change-table entry per connector position (slot * 4 + connector).
inline constexpr int SCREEN_CHANGE_TABLE_NUM = SLOT_NUM * 4;
// The output of the multiviewer card that makes an AUX screen the multiviewer's feed.
inline constexpr std::uint32_t MVR_AUX_OUTPUT_ID =
    static_cast<std::uint32_t>(MVR_SLOT) << 16 | 3u << 8;

// An output's interface id (slot << 16 | connector << 8 | split) taken apart.
struct screen_output_id_t {
  std::uint8_t slot;
  std::uint8_t connector;
  std::uint8_t split;
};
inline screen_output_id_t BUSL_SplitOutputId(std::uint32_t id) {
  return {static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 8),
          static_cast<std::uint8_t>(id)};
}
inline constexpr std::uint32_t BUSL_JoinOutputId(std::uint8_t slot, std::uint8_t connector,
                                                 std::uint8_t split = 0) {
  return static_cast<std::uint32_t>(slot) << 16 | static_cast<std::uint32_t>(connector) << 8 |
         split;
}

struct output_pos_info_t {
  int x;
  int y;
  std::uint32_t width;
  std::uint32_t height;
};
struct output_crop_info_t {
  int cropX;
  int cropY;
  std::uint32_t cropW;
  std::uint32_t cropH;
};
struct output_feather_info_t {
  std::uint8_t enable;
  std::uint8_t type;    // the side; equals the entry's index
  std::uint16_t gamma;  // x 100: 220 is 2.2
  std::uint32_t width;  // ramp pixels, at most half the output's size across the side
};
// One output of a screen: where its raster lies in the screen, the part of it that shows
// the screen, and its four feather sides.
struct output_info_t {
  std::uint32_t interfaceId;
  std::uint8_t index;       // position in the screen's output list
  std::uint8_t channelNum;  // card channels driving it: 1 SL, 2 DL, 4 4K; 0 never computed
  output_pos_info_t posInfo;
  output_crop_info_t cropInfo;
  output_feather_info_t featherInfo[FEATHER_SIDE_NUM];
};
// One card channel of an output: the vertical strip of the raster it drives, the visible
// part of the strip (in screen and in strip coordinates) and the feather falling inside it.
struct output_channel_info_t {
  std::uint8_t channelID;
  std::uint8_t index;  // strip number, left to right
  int x;
  int y;
  std::uint32_t width;
  std::uint32_t height;
  int cropX;
  int cropY;
  std::uint32_t cropW;
  std::uint32_t cropH;
  std::uint8_t feather_enable;  // always 0: the side enables travel in the output record
  std::uint16_t feather_up_width;
  std::uint16_t feather_down_width;
  std::uint16_t feather_left_width;
  std::uint16_t feather_right_width;
};

// Why a screen cannot genlock.
enum en_genlock_fail : std::uint32_t {
  EN_NORMAL = 0,
  EN_PSCREEN_ABNORMAL = 1,
  EN_BANDWIDTH_ABNORMAL = 2,
  EN_FREQ_DIFF_ABNORMAL = 3,
  EN_FREQ_0_ABNORMAL = 4,
  EN_FREQ_UNSTABLE = 5,
};
struct screen_genlock_info_t {
  genlock_info_t genlock_info;  // the setting the screen runs with; type OFF when it failed
  genlockSignal_info_t genlock_signal_info;
  en_genlock_fail genlock_fail;
};

// Fade and genlock blanking of the outputs.
enum ftb_mode : std::uint8_t {
  IT_LIGHT = 0,
  IT_BLACK = 1,
  FT_LIGHT = 2,
  FT_BLACK = 3,
};

// What a new mosaic changed for one connector position.
enum : int {
  SCREEN_OUTPUT_REMOVED = -1,
  SCREEN_OUTPUT_ADDED = 1,
  SCREEN_CHANGE_CROP = 0x2,
  SCREEN_CHANGE_FEATHER = 0x4,
  SCREEN_CHANGE_POS = 0x8,
  SCREEN_CHANGE_FEATHER_SIDE = 0x10,  // shifted left by the side
};
struct outputs_change_Symbol_t {
  int changeType;
  std::uint32_t interfaceId;
  std::uint8_t index;  // in the new mosaic
};

// Program-output capture: the request the file store leaves in the screen list, and the
// process's one status record.
enum Pgmcapture_status_t : std::uint8_t {
  STATUS_PGMCAPTURE_SUCCESS = 0,
  STATUS_PGMCAPTURE_ING = 1,
  STATUS_PGMCAPTURE_FAIL = 2,
  STATUS_PGMCAPTURE_STOP = 3,
  STATUS_PGMCAPTURE_START = 4,
};
struct PgmCaptureFileInfo_t {
  char *path;
  char *fileName;
  std::uint8_t objectId;
  std::uint8_t objectType;
  std::uint32_t Zoomratio;
  BUSL_ScreenListManage *stu;
  std::uint8_t screenId;
  std::uint8_t screenType;
};
struct CapturePgm_ProcessStatus {
  Pgmcapture_status_t PVWCapture_status;
  std::uint8_t PVWCapture_rate;
  Pgmcapture_status_t PGMCapture_status;
  std::uint8_t PGMCapture_rate;
  std::uint8_t senddata_status;
  std::uint8_t senddata_rate;
  std::uint8_t create_type;
  std::uint8_t stop_pgmcapture;
};

class BUSL_ScreenManage;

// Called once per card strip of one output, strips left to right; parameters 1 and 2 pass
// through untouched.
using InterfaceSubChannelProcessor = en_err_code (*)(BUSL_ScreenManage *screen,
                                                     output_info_t output,
                                                     output_channel_info_t channel, void *param1,
                                                     void *param2);

// Parameter 1 of the feather callback: one side of one output, walked strip by strip. A
// left or right band that spans strips continues in the next strip from the map offset
// reached so far; the offsets live with the walk (zeroed by its caller) so that two
// outputs fed at once, from two ports, never move each other's.
struct screen_feather_walk_t {
  int side;
  std::uint32_t left_offset;
  std::uint32_t right_offset;
};

class BUSL_ScreenManage {
 public:
  // "./data/ScreenList/<List>/<List><id>/".
  char path[256] = {};
  MIO_pthread_rwlock_t rwlock{};
  char lock_name[512] = "BUSL_ScreenManage";
  std::uint32_t refInterfaceId = 0;
  // Mosaic order.
  std::uint32_t OutInterfaceId[SCREEN_OUTPUT_NUM] = {};
  // The card model each output's slot held when the output was configured; 0 accepts any.
  std::uint16_t MosicModeID[SCREEN_OUTPUT_NUM] = {};
  std::uint8_t OutInterfaceNum = 0;
  // The mosaic "window" origin.
  int screen_x = 0;
  int screen_y = 0;
  screen_genlock_info_t screen_genlock_info{};
  // Which scene list is the program; the other is the preview.
  bool PlayPGMIndex = false;
  std::uint8_t screenId = 0;
  std::uint8_t screenIndex = 0;
  std::uint8_t need_freeze = 0;
  // While set, the scaler freeze does nothing (around layer work on the whole screen).
  std::uint8_t is_unvalid_freeze = 0;
  // Set while a layer of the screen lacks scalers.
  std::uint8_t scaler_less = 0;
  // Capacity of the outputs, from the last output processed.
  en_intreaface_capacity_mode screen_src_cap = EN_INTERFACE_SL;
  EN_ScreenType screen_Type = UnvaildScreenType;
  std::uint8_t reference_VS = 0;
  // Hundredths of a hertz: the preset "refresh" of the last output processed.
  int frame_rate = 0;
  std::uint8_t take_tbar_noVS = 0;
  // 1 while no T-bar transition is under way.
  std::uint8_t Tbar_finish = 0;
  // Same order as OutInterfaceId.
  output_info_t outputInfos[SCREEN_OUTPUT_NUM] = {};

  // The setting objects, in the order of kClassFiles.
  DAT_DataClass *pScreenBaseData = nullptr;
  DAT_DataClass *pScreenGeneralData = nullptr;
  DAT_DataClass *pScreenBKgroundColorData = nullptr;
  DAT_DataClass *pScreenFtbData = nullptr;
  DAT_DataClass *pScreenImageQualityData = nullptr;
  DAT_DataClass *pScreenLayoutData = nullptr;
  DAT_DataClass *pScreenMosaicData = nullptr;
  DAT_DataClass *pScreenPhysicalSizeData = nullptr;
  DAT_DataClass *pScreenSwitchEffectData = nullptr;
  DAT_DataClass *pScreenTbarData = nullptr;
  DAT_DataClass *pScreenTestPattenData = nullptr;
  DAT_DataClass *pScreenHdrData = nullptr;
  DAT_DataClass *p_screen_genlockSignal_data = nullptr;
  DAT_DataClass *pScreenNoVSData = nullptr;
  // Entry PlayPGMIndex is the program.
  BUSL_ScenePlayManage *ScenePlayManage[2] = {};

  // The setting objects with their node files and data files.
  struct ClassFile {
    DAT_DataClass *BUSL_ScreenManage::*field;
    const char *node;
    const char *file;
  };
  static constexpr int kClassNum = 14;
  static const ClassFile kClassFiles[kClassNum];

  // --- Life of a screen (BUSL_ScreenManage.cpp) ---
  // Identity, lock, setting objects at their node defaults and the two scene lists; reads
  // no file. 19 when a setting object or a scene list could not be made (the rest is kept,
  // so Dispose frees it), so that the lists can refuse the screen.
  en_err_code Init(const char *dir, std::uint8_t id, EN_ScreenType type);
  // A screen found at start: its files, the outputs still there, every output's geometry
  // on the cards, unfrozen, no fade and no test pattern, then the scenes' layers.
  void Load();
  // Drops, in memory only, the outputs whose card is offline or another model than stored.
  void ScreenMatchDeal();
  // Deletion: drops the setting objects from the save list, empties their files and
  // "ScreenBlendeIndex", frees everything and the screen.
  void Dispose();
  // The same, leaving every file as it is: a list that is cleared or disposed (teardown)
  // keeps its screens for the next start.
  void Release();
  void LoadMosicModeID();
  void SaveMosicModeID();
  void BUSL_SavePlayPGMIndex();
  void BUSL_LoadPlayPGMIndex();
  // The root's clean list of paths; nothing reads it.
  static void BUSL_AddPathToCleanList(const char *file_path);
  static void BUSL_RemovePathToCleanList(const char *file_path);

  // The scene list of the program (LAYER_IN_PGM) or preview (LAYER_IN_PVW) scene.
  BUSL_ScenePlayManage *SceneOf(Layer_Status_t scene) const;

  // --- Outputs (BUSL_ScreenOutputs.cpp) ---
  // Calls `processor` once per card strip of output `index`, whose record must have been
  // computed since the mosaic changed; `interfaceId` (the output's own) chooses the
  // channels. The last callback's result, 0 when none ran; a failure does not stop it.
  en_err_code BUSL_ForeachInterfaceSubChannel(std::uint32_t interfaceId, std::uint8_t index,
                                              void *param1, void *param2,
                                              InterfaceSubChannelProcessor processor);
  // The distinct slots of the outputs in order of first appearance (at most SLOT_NUM).
  en_err_code Func_getScreenCrossSlot(std::uint8_t *count, std::uint8_t *slots);
  // The slot record of an output's slot: 1 for a bad id, 19 without the mosaic or `out`.
  en_err_code Func_GetOutInterfaceInfo(std::uint32_t interfaceId, slot_info_t *out);
  // An AUX screen with the multiviewer card's connector 3 among its outputs.
  bool BUSL_isMVRAuxScreen() const;

  // --- Setting updates (BUSL_ScreenUpdates.cpp) ---
  // Creates or reconfigures the screen from an enable item: refused (18) as
  // BUSL_CheckScreenEnableItem refuses, before anything is stored; else stores the item
  // (its base keys and its mosaic, general, physical-size and layout sections, which are
  // detached from it), saves each object, takes the output ids and brings the outputs, the
  // layers that show the screen, fade, mix and genlock in line with the new mosaic. 0, 4
  // without an item, the fade's refusal (which ends it), or 18 for a multiviewer id above 1
  // (the rest applied).
  en_err_code DAT_UpdateScreenEnable(MIO_JSON *item);
  // Stores and saves the section; a new name redraws the multiviewer windows of the screen.
  en_err_code DAT_UpdateScreenGeneral(const MIO_JSON *general);
  // Stores and saves the section; the card is Func_SetScreenBackgroundColor's.
  en_err_code DAT_UpdateScreenBackgroundColor(const MIO_JSON *color);
  // Stores and saves base "selected" when it changes.
  en_err_code DAT_UpdateScreenSelected(std::uint8_t selected);
  // Stores and saves the section; the outputs are Func_SetScreenHDR's.
  en_err_code DAT_UpdateScreenHDR(const MIO_JSON *hdr);
  // Stores and saves the wish ("enable"); the applied "status" stays as the scans left it.
  en_err_code dat_update_screen_noVS(const MIO_JSON *noVS);
  // Appends the full detail of the layers of the masked scenes (2 program, 4 preview; layer
  // 255: every layer), under the screen's lock for reading.
  void BUSL_GetLayerFullDetailInScreen(std::uint8_t sceneMask, std::uint8_t layerId,
                                       MIO_JSON *array);
  // Freezes or releases, on every output slot, the scalers of a scene's bank that are free
  // or bound to this screen's layer (255: any of its layers); nothing while
  // is_unvalid_freeze is set. 17 for a multiviewer screen.
  en_err_code BUSL_FreezeLayerScalerAndNoUsedScaler(std::uint8_t layerId, std::uint8_t scene,
                                                    std::uint8_t freeze);
  // The selected layers of the program or preview scene; 0 for another scene.
  int BUSL_GetSelectLayerNum(Layer_Status_t scene);
  // Clears the screen's layers, the layers of other screens that show it, its genlock and
  // its outputs' settings before the list removes it. Runs under the list's write lock and
  // takes no screen-list lock.
  en_err_code Func_DisposeScreen();

  // --- HDCP (BUSL_ScreenHdcp.cpp) ---
  // Sets the HDCP pattern of the outputs from the HDCP state of the program's layers; 19
  // when the program has no layer (every pattern cleared).
  en_err_code Func_UpdateScreenHdcpState();

  // --- Setting writers (BUSL_ScreenWriters.cpp) ---
  en_err_code Func_RemoveLayer(Layer_Identi_t identi);
  // Program/preview mix of the blenders, 0-128.
  en_err_code Func_SetScreenMix(int mix, std::uint8_t needAck);
  // Applies the stored base "freeze" to the program bank.
  en_err_code Func_SetScreenFreeze();
  // Applies the stored FTB "enable".
  en_err_code Func_SetScreenFtb();
  en_err_code Func_SetScreenBlendingOutCh();
  en_err_code Func_SetScreenImageQuality();
  en_err_code Func_SetScreenTestPattern();
  en_err_code Func_SetScreenHDR();
  en_err_code Func_SetScreenBackgroundColor();
  // Scene 2 the program, any other the preview.
  en_err_code func_set_screen_noVS(std::uint8_t scene, std::uint8_t enable);
  // Rescans whether a scene (2 program, else preview) needs the no-signal handling.
  en_err_code func_scan_screen_scene_noVS(std::uint8_t scene);
  en_err_code func_update_screen_take_tbar_noVS();
  // Rechecks the input backup of the layers of both scenes.
  en_err_code func_scan_screen_inputbackup();

  // --- Genlock (BUSL_ScreenGenlock.cpp) ---
  // The outputs' ports follow the reference of the setting (the external reference, the
  // reference input's slot) and their channels are genlocked; with genlock off the screen
  // runs free on its first output. 0; 19 without a signal.
  en_err_code Func_SetScreenGenlock(genlockSignal_info_t *signal, genlock_info_t genlock,
                                    std::uint16_t input_refreshRate);
  // Whether the screen can follow the reference frequency: its status SYNCING, or FAILED
  // with the reason in genlock_fail and its own setting OFF (a failure also marks *signal
  // FAILED). Func_CheckTimingParamForSync's answer.
  en_err_code Func_check_screen_genlock(genlockSignal_info_t *signal, genlock_info_t genlock,
                                        std::uint16_t freq);
  // The screen's outputs released from genlock, at its deletion. Takes the screen's lock
  // for writing only around its own fields: the caller holds it in neither way.
  en_err_code Func_CleanScreenGenlock();
  // The screen's genlock status from the lock states its outputs on slot `onauxerr_slotid`
  // report, the screen shown again once it resolves, free-run when a 12G-SDI card became
  // unstable; marks *signal FAILED when the screen failed. 0; 19 without a signal.
  en_err_code func_check_screen_gen_sta(std::uint8_t onauxerr_slotid, genlockSignal_info_t *signal);
  // The genlock blanking of every output (IT_BLACK while the lock is acquired, IT_LIGHT to
  // show it again), then one global update: the last card's answer.
  en_err_code func_set_screen_gen_ftb(ftb_mode mode);
  // 17 outside the frequency tolerance, 18 beyond the output cards' pixel clock.
  en_err_code Func_CheckTimingParamForSync(genlockSignal_info_t *signal, std::uint16_t freq,
                                           genlock_info_t genlock);

  // --- Fibre outputs (BUSL_ScreenFiber.cpp; the models below) ---
  // The parameter block of every output on a fibre card (dual-link and 4K screens only),
  // and the mode block of every output on an HDMI/DP fibre card (any screen). A refusal is
  // only logged: both answer 0.
  en_err_code Func_SetScreenFiberOptParam();
  en_err_code Func_SetScreenFiberOptModeParam();

  // --- Program-output capture (BUSL_ScreenCapture.cpp) ---
  // Finds its screen itself (the request's objectId, under the normal list), so it needs no
  // screen that a deletion could free before the call.
  static en_err_code Func_PgmCpatureFileProt(PgmCaptureFileInfo_t request);
  en_err_code Func_GetPgmCaptureInfo(CapturePgm_ProcessStatus *status);
  // The process's one program capture, whichever screen it reads.
  static en_err_code FUNC_PgmCaptureEnable(std::uint8_t enable_status);

 private:
  friend BUSL_ScreenManage *BUSL_CreateScreenManageStruct();
  BUSL_ScreenManage() = default;
  ~BUSL_ScreenManage() = default;
  void Free(bool empty_files);
};

// A zeroed screen, not yet initialised.
BUSL_ScreenManage *BUSL_CreateScreenManageStruct();
// A screen-list node's content release: Release, so that clearing a list keeps the screens'
// files. Deletion runs the screen's Dispose and then frees its node without the content.
void _DisposeScreen(void *content);
// A new setting object from the node file, its data file in the screen's directory; none
// for a missing argument or when it cannot be made.
DAT_DataClass *_initDataClassInScreen(BUSL_ScreenManage *screen, const char *nodeFilePath,
                                      const char *dataFileName);
void _DisposeDataClassInScreen(DAT_DataClass *data);
// Computes one side's gamma map of output `index` and sends it strip by strip (nothing for
// a side of width 0): the last send's answer, or the computation's refusal with nothing
// sent.
en_err_code _SendOutputFeatherSideInScreen(BUSL_ScreenManage *screen, std::uint8_t index, int side);

// The whole geometry of output `index` as at start: its record computed, its crop sent
// strip by strip, then its four feather maps when mosaic item `item` names the four sides.
void _SendOutputGeometryInScreen(BUSL_ScreenManage *screen, std::uint8_t index,
                                 const MIO_JSON *item);
// The multiviewer card's three outputs deleted (settings reset, directories removed), the
// card switched to the multiviewer (1) or back (0), and the slot's interfaces made again.
void _ResetMvrCardInterfaces(BUSL_ScreenManage *screen, std::uint8_t enable);

// --- Outputs, mosaic, crop and edge blending (BUSL_ScreenOutputs.cpp) ---
// Record `index` of outputInfos from OutInterfaceId, the slot record, the preset timing and
// mosaic item `index`: 1 for a bad id, 19 without screen or mosaic, and then the record is
// zeroed (no strips). A feather item whose "type" is above 3 is left out, with a warning.
en_err_code _GetOutputInfoInScreen(BUSL_ScreenManage *screen, std::uint8_t index);
// Sub-channel callbacks: the strip's crop alone, or crop and feather block followed by
// the strip's part of the side's gamma map (param1 screen_feather_walk_t*, param2 the map
// or none).
en_err_code _SetInterfaceCropInScreen(BUSL_ScreenManage *screen, output_info_t output,
                                      output_channel_info_t channel, void *param1, void *param2);
en_err_code _SetInterfaceFeatherInScreen(BUSL_ScreenManage *screen, output_info_t output,
                                         output_channel_info_t channel, void *param1, void *param2);
// The blending ramp, `width` values from 0 to 1, non-decreasing.
void _EDGE_blending_function(int width, double *y);
// The side's width entries of 12-bit gamma-corrected ramp (rising for top and left,
// falling for bottom and right) into `map`, which holds 2 x width bytes. A band wider
// than a mosaic names (8192) is refused, the map left as it was.
en_err_code _CalcFeatherGammaMap(std::uint8_t side, output_info_t output, std::uint16_t *map);
// Gives every output the timing and colour of the mosaic's "refOutputPara".
en_err_code _CheckOutputsParaInScreen(BUSL_ScreenManage *screen);
// 19 for a missing argument.
en_err_code _JsonTimingToStruct(const MIO_JSON *timing, video_timing_t *out);
// Fills the zeroed `table` (SCREEN_CHANGE_TABLE_NUM entries) with what the new mosaic
// changed against the old outputs, and recomputes the output records and screen origin.
en_err_code _CheckMosaicOutputsChange(BUSL_ScreenManage *screen, std::uint8_t oldNum,
                                      const std::uint32_t *oldIds, const output_info_t *oldInfos,
                                      outputs_change_Symbol_t *table);
// The AUX card's timing sync mask from the connectors of an AUX-card screen.
en_err_code _SyncAuxScreenTiming(BUSL_ScreenManage *screen);
// One request to every output (channel = its connector): the first refusal, every
// output written. `answers`, when given, takes each output's own (OutInterfaceNum
// entries, at most SCREEN_OUTPUT_NUM).
en_err_code _WriteSubcardInScreen(BUSL_ScreenManage *screen, en_func_module func, std::uint16_t len,
                                  std::uint8_t *data, std::uint8_t needAck,
                                  en_err_code *answers = nullptr);

// --- Setting updates (BUSL_ScreenUpdates.cpp) ---
// Writes a setting object of a screen to its file now, through the root's save list; a
// failure is logged.
void _SaveDataInScreen(DAT_DataClass *data);
// Whether an enable item's mosaic fits the chassis: 18 for more than SCREEN_OUTPUT_NUM
// outputs, an output id outside it (slot, connector below 4, split 0) or a feather side
// other than 0-3; else 0 (also for an item without outputs).
en_err_code BUSL_CheckScreenEnableItem(const MIO_JSON *item);

// --- HDCP (BUSL_ScreenHdcp.cpp) ---
// The HDCP pattern of the screen that has the output, found and updated under its list's
// read lock; 0 when no screen has it.
en_err_code Func_UpdateInterfaceScreenHdcpState(std::uint8_t slotId, std::uint8_t connectorId,
                                                std::uint8_t splitId);
// The first screen, normal, then multiviewer, then AUX, that has the connector among its
// outputs, or none. Takes no screen-list lock: the caller holds what keeps it.
BUSL_ScreenManage *Func_GetScreenByInterFace(std::uint8_t slotId, std::uint8_t connectorId);
// A deleted normal screen's multiviewer windows and AUX layers removed (the first of each
// kind showing it); run without any screen-list lock held.
void BUSL_RemoveLayersShowingScreen(std::uint8_t normalScreenId);
// Stores the genlock signal state in the device and raises event 12 / 0x1105 when it differs
// from the one reported last (always with `always`); the last reported one is process-wide.
void BUSL_ReportScreenGenlockStatus(BUSL_DeviceManage &device, genlockSignal_info_t &signal,
                                    bool always);
// The HDCP state the top layer carrying HDCP brings into the program (scene 3), preview
// (4) or each scene (any other), counted in src_num (65535 for a scene without layers);
// true when src_num is not 0. The caller zeroes `info`.
bool Func_GetScreenLayerSrcHDCPState(BUSL_ScreenManage *screen, std::uint8_t scene,
                                     hdcp_info_t *info);

// --- Genlock (BUSL_ScreenGenlock.cpp) ---
// Every output of the screen follows the first sub-channel of its first output, with that
// one's sync type 0. 0; 19 without a screen or a signal.
en_err_code Func_SetScreenFreeRun(BUSL_ScreenManage *screen, genlockSignal_info_t *signal,
                                  genlock_info_t genlock, std::uint16_t input_refreshRate,
                                  std::uint8_t splitNum);
// Releases the genlock state of one output (a mosaic change removed it). The caller, the
// enable, holds the screen for writing.
en_err_code Func_CleanOutputGenlock(BUSL_ScreenManage *screen, std::uint32_t interfaceId);

// --- Fibre outputs (BUSL_ScreenFiber.cpp) ---
// The card sub-channel (0-3) that carries part `splitId` of output position `index`; 255
// without a screen or without an output at that position.
std::uint32_t getSubCardSplitIndex(BUSL_ScreenManage *screen, std::uint8_t splitNum,
                                   std::uint32_t index, std::uint8_t splitId,
                                   Subcard_Interface_Mode_t Interface_mode);
// The same for an output on connector `connector` of its card, whether or not the screen
// still lists it; 255 (logged) for a connector no card has.
std::uint32_t getConnectorSplitIndex(std::uint32_t connector, std::uint8_t splitNum,
                                     std::uint8_t splitId, Subcard_Interface_Mode_t Interface_mode);

// --- Multiviewer card (BUSL_ScreenMvr.cpp) ---
// Vertical-sync routing of the output ports on the auxiliary FPGA: port p (slot -
// OUTPUT_SLOT_FIRST) x 4 + split follows reference code 0x23 + p names (0 the external
// reference, an input slot's number, or GENLOCK_PORT_CODE_BASE + q for output port q), is
// told its own number at 0x43 + p, and 1 at the apply register takes the routing over.
inline constexpr std::uint32_t GENLOCK_PORT_REF_REG = 0x23;
inline constexpr std::uint32_t GENLOCK_PORT_INDEX_REG = 0x43;
inline constexpr std::uint32_t GENLOCK_APPLY_REG = 0x02;
inline constexpr int GENLOCK_PORT_CODE_BASE = 9;
constexpr int GenlockPort(int slot, int split) { return (slot - OUTPUT_SLOT_FIRST) * 4 + split; }
// An output channel id (slot x 4 + channel) of the AUX card or an output card: the only ones
// the genlock primitives take.
constexpr bool IsGenlockOutputId(int id) {
  return id >= 0 &&
         (id / 4 == AUX_SLOT || (id >= OUTPUT_SLOT_FIRST * 4 && id < (OUTPUT_SLOT_LAST + 1) * 4));
}

#pragma pack(push, 1)
// PVW2PGM: a blender's mix over a window of the picture (transparency 0-128); an output
// card's PVW2PGM_CARD block is this followed by the slot's connectors.
struct aux_pvw2pgm_t {
  std::uint8_t effect_en;
  std::uint8_t effect_mode;
  std::uint8_t effect_transparency;
  std::uint16_t effect_hs_startpos;
  std::uint16_t effect_hs_endpos;
  std::uint16_t effect_vs_startpos;
  std::uint16_t effect_vs_endpos;
  std::uint16_t effect_param0;
  std::uint16_t effect_param1;
  std::uint16_t effect_param2;
  std::uint16_t effect_param3;
  std::uint8_t rsvd;
};
#pragma pack(pop)
static_assert(sizeof(aux_pvw2pgm_t) == 20);

// A colour as the screen settings hold it; `all` is not read.
struct rgb_val_t {
  std::uint8_t r_val;
  std::uint8_t g_val;
  std::uint8_t b_val;
  std::uint32_t all;
};

// Switches the multiviewer card to the multiviewer (1) or to plain output (0; models that
// cannot compose one are always switched so) and stores its slot record's card type. 4
// without a screen, 19 without the device manager; card refusals are logged, not answered.
en_err_code MVR_SetEnable(BUSL_ScreenManage *screen, std::uint8_t flag);
// The background colour (0xRRGGBB) of multiviewer group 0-2; 18 for another group, with
// nothing sent. A card refusal is logged and answered 0.
en_err_code func_SetMVRBgColor(std::uint8_t group, std::uint32_t color);
// The colour as 0xRRGGBB; 0 for none.
std::uint32_t color_convet(const rgb_val_t *color);
// Group `mvrNo`'s background back to grey 50,50,50 in the screen's setting (saved) and on
// the card: 0, or -1 for a group above 2 or a screen without the setting.
int ResetBackgroundColor(BUSL_ScreenManage *screen, int mvrNo);
// The multiviewer's 1080p60 timing block at back-board register 0x100.
void _SetAuxFPGAMVRTiming();
// The card's fixed scaler set: one 1920 x 2160 canvas of the inputs and one 1080p picture
// per online output card, then its test pattern, colour and gamma. The last write's answer.
std::uint8_t _SetMVRCardScalerInit();
// Every scaler of the set switched off; 0.
std::uint8_t _SetMVRCardScalerDeInit();
void _SetMVRBlenderMode(std::uint8_t mvr_id, std::uint8_t blender_mode);
// Blend channel `mvr_ch` over the whole picture, half transparent unless `blend_ch` is 0.
void _SetMVRcardBlendChannelInit(std::uint8_t mvr_ch, std::uint8_t blend_ch);
// The online input cards' multiviewer chain and the output cards' links to the card.
void _SetMVRCrosspointChnnalSwith();
// The multiviewer canvas to the online input cards (channel 1 for a group above 1, else 0)
// and, for groups 0 and 1, the output picture size to the online output cards on channel
// `mvr_group`. 0.
en_err_code _SetMVRResConfig(std::uint8_t mvr_group);
// One output channel's genlock block: enable, sync type and (unless the reference failed)
// adjust, with the preset timing's totals (active sizes on 0x774F) on Q cards. 18 for an id
// the genlock does not take, with nothing sent; else the card's answer.
en_err_code Func_SubOutput_genlock_synctype(std::uint8_t output_id, std::uint8_t status,
                                            std::uint8_t synctype,
                                            en_extSignalIn_status genlock_status);
// The fibre cards: two dual-link DVI connectors, or two DP and two HDMI connectors; the
// second HDMI/DP model has the first one's layouts and is announced to the card as it. Their
// parameter block carries the screen's frame rate; the HDMI/DP ones also take the mode block.
inline constexpr std::uint16_t FIBRE_DVI_MODEL = 0x7747;
inline constexpr std::uint16_t FIBRE_HDMI_DP_MODEL = 0x774C;
inline constexpr std::uint16_t FIBRE_HDMI_DP_TWIN_MODEL = 0x774D;
constexpr bool BUSL_IsFibreHdmiDpModel(std::uint16_t model) {
  return model == FIBRE_HDMI_DP_MODEL || model == FIBRE_HDMI_DP_TWIN_MODEL;
}
constexpr bool BUSL_IsFibreModel(std::uint16_t model) {
  return model == FIBRE_DVI_MODEL || BUSL_IsFibreHdmiDpModel(model);
}
// The slot record as the device stores it (zeroed without a device manager), and the
// device's genlock signal status (OFF without one): what the screen files read of them.
slot_info_t BUSL_ScreenSlotRecord(std::uint8_t slot);
en_extSignalIn_status BUSL_DeviceGenlockStatus();
// Marks one output channel genlocked (status 1) or not in the root's masks and sends its
// card the slot's mask byte (and, when marked on a DF card, the reset byte). 18 for an id
// the genlock does not take, with no mask changed and nothing sent; else the last write's
// answer, 0 when nothing was written.
en_err_code Func_SubOutput_GenlockENSta(std::uint8_t output_id, std::uint8_t status);
// Port p (0 to OUTPUT_SLOT_NUM x 4 - 1) follows reference code `code`: the code to 0x23 + p,
// p to 0x43 + p. Nothing changes on the ports until the routing is applied.
void BUSL_SetGenlockPortRef(int port, std::uint8_t code);
// The port routing written since taken over (1 at the apply register).
void BUSL_ApplyGenlockPorts();
// Every output slot's reset byte of the root's masks cleared, before genlock is enabled
// again; nothing is sent.
void BUSL_ClearGenlockResetMasks();
// The multiviewer card's four channels genlocked to its own first channel (1) or released
// (0); 18 for another value.
en_err_code _SetMVRGenlockSetting(std::uint8_t genlockEn);
