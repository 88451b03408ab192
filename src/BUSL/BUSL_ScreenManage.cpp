// The screen object: its lock and its two scene lists.
#include "BUSL_ScreenManage.h"

#include <cstdio>
#include <new>

#include "MIO_Log.h"

BUSL_ScreenManage *BUSL_CreateScreenManageStruct() {
  return new (std::nothrow) BUSL_ScreenManage();
}

void _DisposeScreen(void *content) {
  if (content != nullptr) static_cast<BUSL_ScreenManage *>(content)->Dispose();
}

en_err_code BUSL_ScreenManage::Init(const char *dir, std::uint8_t id, EN_ScreenType type) {
  std::snprintf(path, sizeof path, "%s", dir == nullptr ? "" : dir);
  std::snprintf(lock_name, sizeof lock_name, "%s", "BUSL_ScreenManage");
  if (MIO_pthread_lock_init(EN_LOCK_RW, &rwlock, nullptr, lock_name) != ACK_OK)
    return ACK_MANAGE_RAM_ERROR;
  screenId = id;
  screen_Type = type;
  Tbar_finish = 1;
  for (int i = 0; i < 2; ++i) {
    ScenePlayManage[i] = BUSL_CreateScenePlayManageStruct();
    if (ScenePlayManage[i] == nullptr) return ACK_MANAGE_RAM_ERROR;
    char scene_dir[512];
    std::snprintf(scene_dir, sizeof scene_dir, "%s/%s%d/", path, "ScenePlay", i);
    ScenePlayManage[i]->Init(scene_dir, this, i);
  }
  return ACK_OK;
}

void BUSL_ScreenManage::Dispose() {
  for (BUSL_ScenePlayManage *&scene : ScenePlayManage) {
    if (scene != nullptr) scene->Dispose();
    scene = nullptr;
  }
  MIO_pthread_lock_destroy(EN_LOCK_RW, &rwlock, lock_name);
  delete this;
}

BUSL_ScenePlayManage *BUSL_ScreenManage::SceneOf(Layer_Status_t scene) const {
  const int pgm = PlayPGMIndex ? 1 : 0;
  if (scene == LAYER_IN_PGM) return ScenePlayManage[pgm];
  if (scene == LAYER_IN_PVW) return ScenePlayManage[1 - pgm];
  return nullptr;
}

// The outputs' HDCP patterns are not driven yet; the screen is only logged.
en_err_code BUSL_ScreenManage::Func_UpdateScreenHdcpState() {
  MLOG_INFO("FUNCTION: Func_UpdateScreenHdcpState(screenId=%d,screenType=%d)", screenId,
            screen_Type);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::func_scan_screen_scene_noVS(std::uint8_t) { return ACK_OK; }

en_err_code BUSL_ScreenManage::func_scan_screen_inputbackup() { return ACK_OK; }
