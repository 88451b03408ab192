// The screen object: one output wall, its outputs, its program and preview scenes and
// its lock.
#pragma once

#include <cstdint>

#include "BUSL_ScenePlayManage.h"
#include "BUSL_Types.h"
#include "Chassis.h"
#include "DAT_DataStruct.h"
#include "MIO_ErrCode.h"
#include "MIO_Pthread_Lock.h"

class BUSL_ScreenManage {
 public:
  char path[256] = {};
  MIO_pthread_rwlock_t rwlock{};
  char lock_name[512] = "BUSL_ScreenManage";
  std::uint32_t refInterfaceId = 0;
  std::uint32_t OutInterfaceId[SCREEN_OUTPUT_NUM] = {};
  std::uint8_t OutInterfaceNum = 0;
  // Which scene list is the program; the other is the preview.
  bool PlayPGMIndex = false;
  std::uint8_t screenId = 0;
  EN_ScreenType screen_Type = UnvaildScreenType;
  // 1 while no T-bar transition is under way.
  std::uint8_t Tbar_finish = 0;
  // "outputs"[i]."interfaceId" with "slotId" and "connectorId".
  DAT_DataClass *pScreenMosaicData = nullptr;
  BUSL_ScenePlayManage *ScenePlayManage[2] = {};

  // Keeps the directory, creates the lock and the two scene lists (ScenePlay0/ and
  // ScenePlay1/ under it).
  en_err_code Init(const char *dir, std::uint8_t id, EN_ScreenType type);
  // Frees the scene lists (their layers go back to the pool), the lock and the screen.
  void Dispose();

  // The scene list of the program (LAYER_IN_PGM) or preview (LAYER_IN_PVW) scene.
  BUSL_ScenePlayManage *SceneOf(Layer_Status_t scene) const;

  // Sets the HDCP pattern of the outputs from the HDCP state of the layer sources.
  en_err_code Func_UpdateScreenHdcpState();
  // Rescans whether a scene (2 program, else preview) needs the no-signal handling.
  en_err_code func_scan_screen_scene_noVS(std::uint8_t scene);
  // Rechecks the input backup of the layers of both scenes.
  en_err_code func_scan_screen_inputbackup();

 private:
  friend BUSL_ScreenManage *BUSL_CreateScreenManageStruct();
  BUSL_ScreenManage() = default;
  ~BUSL_ScreenManage() = default;
};

// A zeroed screen, not yet initialised.
BUSL_ScreenManage *BUSL_CreateScreenManageStruct();
// A screen-list node's content release.
void _DisposeScreen(void *content);
