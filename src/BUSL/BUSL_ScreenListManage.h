// The screen-list manager: the lists of normal, AUX and multiviewer screens, their loading
// from "./data/ScreenList/", creation and deletion, the "MVR_en" file, and the operations
// that carry one change to every screen or layer of a kind (BUSL_ScreenListManage.cpp),
// with take and T-bar, genlock and capture over the lists in their own files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "BUSL_ScreenManage.h"
#include "Chassis.h"
#include "MIO_ErrCode.h"
#include "MIO_JSON.h"
#include "MIO_Pthread_Lock.h"
#include "MIO_Time.h"
#include "ZListClass.h"

// The layer framed on the multiviewer; 255 each while none is.
struct MVR_frame_info_t {
  std::uint8_t selectScreenId;
  std::uint8_t selectLayerId;
  std::uint8_t selectSceneType;
  std::uint8_t MVRId;
};

// The freeze walk's parameter: the source whose layers are frozen (1) or released (0),
// and the smallest screen frame rate seen (hundredths of a hertz), kept by the walk.
struct FreezeLayerForSource_info_t {
  std::uint32_t sourceId;
  std::uint8_t sourceType;
  std::uint8_t freezeEn;
  std::uint16_t *p_miniFrame;
};

// The crop reset's settle waits (three frame periods of the slowest normal screen) go
// through here; tests put a recorder in place of the sleep.
struct BUSL_ScreenListTiming {
  void (*settle_sleep_ms)(unsigned int ms) = MIO_Sleep_ms;
};
extern BUSL_ScreenListTiming g_screenlist_timing;

// The clock and the sleeps of a switch (the fade's steps, the frame waits of the freeze and
// of the copy exchange); tests put a clock of their own that the sleeps move on.
struct BUSL_SwitchTiming {
  void (*sleep_ms)(unsigned int ms) = MIO_Sleep_ms;
  std::uint64_t (*now_ms)() = MIO_GetMonotonic_ms;
};
extern BUSL_SwitchTiming g_switch_timing;

// The switch engine's kinds.
enum EN_Switch_type : std::uint8_t {
  en_Take = 0,
  en_Tbar = 1,
  en_PgmMatch = 2,
};
// The switch effect's "type": the engine performs the first two.
enum en_switch_effect : std::uint8_t {
  EFFECT_CUT = 0,
  EFFECT_FADE = 1,
};
// One switch takes at most this many normal screens and this many others (frozen), and a
// request collects at most the sum.
inline constexpr int SWITCH_NORMAL_MAX = 32;
inline constexpr int SWITCH_FREEZE_MAX = 5;
inline constexpr int SWITCH_SCREEN_MAX = SWITCH_NORMAL_MAX + SWITCH_FREEZE_MAX;

// The process's one program-capture status record (BUSL_ScreenCapture.cpp), and its own
// lock: the capture, the screen operations and the file store's progress thread publish
// and read its status and rate together.
extern CapturePgm_ProcessStatus g_CapturePgm_ProcessStatus;
extern MIO_pthread_mutex_t g_CapturePgm_ProcessStatus_lock;
// Runs `f` on the record under its lock; `f` calls into no manager.
template <typename F>
auto CapturePgm_WithStatus(F &&f) {
  MIO_LockGuard hold(g_CapturePgm_ProcessStatus_lock, "CapturePgm_ProcessStatus");
  return f(g_CapturePgm_ProcessStatus);
}
// True while a program capture request runs (BUSL_ScreenCapture.cpp), from its start to its
// end published, whatever its status reads.
bool BUSL_PgmCaptureRuns();
// The program capture's waits: the cards' fill time, the pacing of the set-up writes, the
// stop request's polls and the pause after a band. Tests shorten them, and may act where
// the capture has found its screen and not yet taken its lock (`screen_found`, none here).
struct pgm_capture_timing_t {
  static void DefaultSleep(std::uint32_t us);
  std::uint32_t fill_wait_ms = 500;
  std::uint32_t pace_us = 20;
  std::uint32_t stop_polls = 80;
  std::uint32_t stop_poll_ms = 100;
  std::uint32_t end_wait_ms = 2;
  void (*sleep_us)(std::uint32_t) = DefaultSleep;
  void (*screen_found)() = nullptr;
};
extern pgm_capture_timing_t g_pgm_capture_timing;

// Screen ids a list takes: normal 0-31, AUX 0-4, multiviewer 0-1.
inline constexpr int NOR_SCREEN_MAX_ID = 31;
inline constexpr int AUX_SCREEN_MAX_ID = 4;
inline constexpr int MVR_SCREEN_MAX_ID = 1;
inline constexpr const char *SCREEN_LIST_DIR = "./data/ScreenList/";
inline constexpr const char *MVR_EN_FILE = "MVR_en";

class BUSL_ScreenListManage {
 public:
  char path[256] = {};
  ZListClass *p_Normal_ScreenHead = nullptr;
  ZListClass *p_MVR_ScreenHead = nullptr;
  ZListClass *p_AUX_ScreenHead = nullptr;
  int sem_id = 0;       // unused
  int take_sem_id = 0;  // unused
  MIO_pthread_t thread_CapturePgm{};
  MIO_pthread_rwlock_t rwlock_normal{};
  MIO_pthread_rwlock_t rwlock_MVR{};
  MIO_pthread_rwlock_t rwlock_AUX{};
  // The program-capture request the file store leaves before it signals "capture_Pgm".
  PgmCaptureFileInfo_t PgmCaptureFileInfo{};
  char rwlock_normal_name[64] = "BUSL_NorScreenListManage";
  char rwlock_MVR_name[64] = "BUSL_MVRScreenListManage";
  char rwlock_AUX_name[64] = "BUSL_AUXScreenListManage";
  MVR_frame_info_t MVRFrameInfo{};
  // Background blender use flags per output card slot, kept by the background scaling.
  std::uint8_t _gBKG_Blend0_Use_Flag[OUTPUT_SLOT_NUM][8] = {};
  std::uint8_t _gBKG_Blend1_Use_Flag[OUTPUT_SLOT_NUM][8] = {};
  // Bit n set while multiviewer screen n exists: 3 with both. Kept in the raw file "MVR_en".
  std::uint8_t MVR_en = 0;

  // Disposes every screen still listed, with the lists and locks.
  ~BUSL_ScreenListManage();

  // --- The lists (BUSL_ScreenListManage.cpp) ---
  // Locks, lists, the framed layer none, the screen and layer command groups and the
  // program-capture listener.
  void Init();
  // The stored screens, the multiviewer screens at first start, then the selection
  // frames, test pattern off, copy modes, orphan layer records, HDCP and genlock. Runs
  // under the root lock held shared.
  void Load();
  void SaveAllScreenMosicModeID();
  void BUSL_SaveMVR_en();
  // False (logged) when the file does not exist.
  bool BUSL_LoadMVR_en();
  // 1 through `enable` while both multiviewer screens exist; 18 without a pointer.
  en_err_code BUSL_GertMvrEnState(std::uint8_t *enable);
  // A new screen at the end of its list; none for an id outside its kind's range, another
  // type or a screen whose Init failed. Does not look for an existing one.
  BUSL_ScreenManage *Func_CreateScreen(std::uint8_t screenId, std::uint8_t screenType);
  // The screen of that id and type, created as above when there is none, both under the
  // list's write lock so that two requests never make one screen twice. `created` tells
  // which. The caller holds no lock of the list; the screen may go once it returns.
  BUSL_ScreenManage *Func_SearchOrCreateScreen(std::uint8_t screenId, std::uint8_t screenType,
                                               bool *created = nullptr);
  // Releases the screen, empties its files and drops it from its list, then its share of
  // the genlock state, test pattern and HDCP patterns; 5 when there is no such screen.
  en_err_code Func_DeleteScreen(std::uint8_t screenId, std::uint8_t screenType);
  // 1 when the node's screen has that id.
  static int Func_ScreenAssertID(ZNodeClass *node, long screenId);
  // The screen of that id and type, or none. Takes no screen-list lock.
  BUSL_ScreenManage *Func_SearchScreen(std::uint8_t screenId, std::uint8_t screenType);
  // The screen at that position of a list; none for a missing list or (logged) a position
  // outside it. Takes no lock.
  static BUSL_ScreenManage *Func_SearchScreen_index(ZListClass *list, int index);
  // Frees the layer records whose screen does not exist.
  en_err_code func_layer_check();
  // Renumbers the display order ("index") of the normal and AUX screens 0, 1, ... by their
  // stored index, equal ones keeping their list order, and saves it. Takes each list's
  // read lock and each screen's own lock, one at a time: the caller holds none.
  en_err_code func_sort_screens_index();

  // --- Fan-outs (BUSL_ScreenListManage.cpp) ---
  // Source selectors: type 255 with id 0xFFFFFFFF matches every layer, type 255 any type
  // of that id, id 255 with a type every layer of that type.
  // Recalculates the layers showing a source on one screen (screenId < 255) or on every
  // screen of the kind, each of those screens' HDCP state following with id 255; a layer
  // whose lost input has the given one as live backup is recalculated too.
  en_err_code Func_CalcParamScreenLayerForSource(std::uint8_t screenType, std::uint8_t screenId,
                                                 std::uint32_t sourceId, std::uint8_t sourceType);
  // Refreshes the AUX tags of the layers showing a source, on every screen of the kind
  // (screenId 255 only; any other id does nothing).
  en_err_code Func_CalcParamScreenLayerUmdForSource(std::uint8_t screenType, std::uint8_t screenId,
                                                    std::uint32_t sourceId,
                                                    std::uint8_t sourceType);
  // Resets, on every screen of one kind, the crop that layers keep for a source; normal
  // screens freeze those layers around it, waiting three frame periods after each step.
  en_err_code Func_ResetAllScreenLayerCropForSource(std::uint8_t screenType, std::uint32_t sourceId,
                                                    std::uint8_t sourceType);
  // Freezes or releases the scalers of the layers showing exactly that source, on one
  // screen or every screen of the kind (255), and lowers *p_miniFrame to their frame rate.
  en_err_code Func_FreezeScreenLayerForSource(std::uint8_t screenType, std::uint8_t screenId,
                                              std::uint32_t sourceId, std::uint8_t sourceType,
                                              std::uint8_t freezeEn, std::uint16_t *p_miniFrame);
  // Removes the layers showing a picture from the normal screens' scenes, re-sorting and
  // latching a scene that lost any. Under the normal list's lock.
  static en_err_code Func_removeLayerByPicID(int picId, std::uint8_t sourceType);
  // The selection of every screen (normal, AUX and multiviewer; or normal and AUX) off,
  // under each list's read lock and each screen's own lock in turn: the caller holds none.
  en_err_code BUSL_CancelALLScreenSelect();
  en_err_code BUSL_CancelNormalandAuxScreenSelect();
  // The selection of every layer of every screen off.
  en_err_code BUSL_CancelALLScreenLayerSelect();
  // Draws again the selection frame of a scene's layer where exactly one is selected, on
  // one normal screen or all (255); 17 for a normal screen id that does not exist.
  en_err_code BUSL_LoadNorScreenLayerSelect(std::uint8_t screenId);
  // Sends the multiviewer the empty frame: with a scene type, only while the framed layer
  // is in that scene of its screen; nothing while no layer is framed.
  en_err_code Func_CloseMVRFrameSelect(std::uint8_t sceneType);
  // Rescans the no-signal state of the normal screens' program (2) or preview scenes,
  // skipping screens in a T-bar movement; and the layers' input backup.
  en_err_code busl_scan_all_screen_scene_noVS(std::uint8_t scene);
  en_err_code busl_scan_all_screen_for_inputbackup();
  // The program scenes' no-signal output of every normal screen on or off.
  en_err_code busl_set_all_screen_noVS(std::uint8_t enable);

  // --- Take and T-bar (BUSL_ScreenSwitch.cpp) ---
  // A take (the first screen's "direction" 0) or a program copied back to preview (1) of
  // the screens, then their HDCP state, each screen held for reading: the engine's answer.
  // The caller holds the screens' lists for reading and none of the screens' own locks.
  static en_err_code Func_Take(BUSL_ScreenManage **screens, std::uint8_t count);
  // The screens' T-bar positions applied, then their HDCP state: the engine's answer.
  // Locks as Func_Take.
  static en_err_code Func_Tbar(BUSL_ScreenManage **screens, std::uint8_t count);

  // --- Genlock over the lists (BUSL_ScreenGenlock.cpp; the passes over one list are
  // Func_SetAllScreenGenlock and its kin in BUSL_ScreenGenlock.h) ---
  en_err_code Func_BlackAllScreen();

  // --- Program-output capture (BUSL_ScreenCapture.cpp) ---
  // The "capture_Pgm" slot: `request` is the manager's PgmCaptureFileInfo.
  static void Func_PgmCaptureHandle(void *request);
  // The capture status through the screen; a missing screen marks the capture failed (19).
  en_err_code Func_GetPgmCaptureInfo(CapturePgm_ProcessStatus *status, std::uint8_t screenId,
                                     std::uint8_t screenType);

  // The list of a screen kind with its lock; no list for another kind.
  struct ListLock {
    ZListClass *list;
    MIO_pthread_rwlock_t *lock;
    const char *name;
  };
  ListLock ListOf(std::uint8_t screenType);

 private:
  // Loads one kind's screens from <path><kind>/ into its list.
  void _LoadScreenList(EN_ScreenType type, const char *kind);
  // Func_CreateScreen's work; the caller holds the list's write lock.
  BUSL_ScreenManage *CreateInHeldList(std::uint8_t screenId, std::uint8_t screenType);
  bool locks_made_ = false;
};

std::unique_ptr<BUSL_ScreenListManage> BUSL_CreateScreenListManageStruct();

// "BUSL_NorScreenListManage" held for reading when `list` is the screen lists' normal list
// (nothing held for another list), so that no creation or deletion changes the list or frees
// a screen meanwhile. The lock is readers-first: the holder may take it for reading again,
// but must not hold it for writing, nor wait for a screen's own lock while it holds it (a
// deletion waits for that one under the list's write lock).
MIO_LockGuard BUSL_ReadNormalScreenList(ZListClass *list);
// Calls fn for every entry of a normal-screen list in order (null for an empty entry), the
// list held as BUSL_ReadNormalScreenList holds it.
void BUSL_ForEachNormalScreen(ZListClass *list,
                              const std::function<void(BUSL_ScreenManage *screen)> &fn);

// The switch engine: mixes the normal screens to program (cut, fade or the T-bar position),
// freezes the others, and exchanges every screen's scenes by the device's swap mode. 0; 17
// for an effect other than cut and fade (checked before anything is written); 18 for more
// screens than a switch takes; 19 for no array; 20 when a mix the card must acknowledge is
// refused.
en_err_code Blend_switch(BUSL_ScreenManage **screens, std::uint8_t count, EN_Switch_type kind);

// The built-in setting of multiviewer screen `id` (0 or 1): named "MVR <id + 1>", shown on
// the multiviewer card's connector `connector`.
MIO_JSON *_gCreateMVRJSON(std::uint8_t id, int number, std::uint8_t slot, std::uint8_t connector);
