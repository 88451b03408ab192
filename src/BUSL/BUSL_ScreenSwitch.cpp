// Preview-to-program switching of a set of screens: take (cut or timed fade), T-bar, and
// the program copied back to the preview. Normal screens mix through their blenders; every
// other screen is frozen, exchanged and unfrozen. Then the scenes change hands: swapped, or
// the preview promoted to program and a fresh copy of it made the preview.
#include <cstdio>

#include "BUSL_BackBoardManage.h"
#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_HVSplitCalcParm.h"
#include "BUSL_ScreenListManage.h"
#include "MIO_Log.h"
#include "MIO_SDFile.h"

BUSL_SwitchTiming g_switch_timing;

namespace {

constexpr int kMixFull = 128;
constexpr std::uint8_t kAllLayers = 255;
constexpr int kRateMax = 12000;
constexpr int kRateDefault = 6000;
// A fade step: the settle after the writes, and the least length of a step.
constexpr unsigned kStepSettleMs = 6;
constexpr unsigned kStepMs = 10;

void Sleep(unsigned ms) { g_switch_timing.sleep_ms(ms); }
std::uint64_t Now() { return g_switch_timing.now_ms(); }

void GlobalUpdate() {
  if (BUSL_BackBoardManage *board = BUSL_RootBackBoard()) board->FpgaGlobalUpdate();
}

BUSL_ScreenListManage *Lists() {
  return gpBoxManage != nullptr ? gpBoxManage->ScreenListManage.get() : nullptr;
}

// `frames` frame periods (ms) of a rate in hundredths of a hertz, 0 (or less) read as 60 Hz.
unsigned FramesMs(int rate, unsigned frames) {
  const int r = rate <= 0 ? kRateDefault : rate;
  return frames * 100000u / static_cast<unsigned>(r);
}

int SwitchInt(const BUSL_ScreenManage &s, const char *key, int fallback) {
  return s.pScreenSwitchEffectData != nullptr ? s.pScreenSwitchEffectData->GetInt(key, fallback)
                                              : fallback;
}

int TbarPercent(const BUSL_ScreenManage &s) {
  return s.pScreenTbarData != nullptr ? s.pScreenTbarData->GetInt("percent", 100) : 100;
}

// Every layer of a scene takes the scene kind.
void Relabel(BUSL_ScenePlayManage *scene, Layer_Status_t kind) {
  if (scene == nullptr || scene->pLayerList == nullptr) return;
  for (int i = 0; i < scene->pLayerList->count; ++i) {
    BUSL_LayerManage *layer = scene->Func_SearchLayer_index(i);
    if (layer == nullptr) {
      MLOG_ERROR("pLayerTemp is NULL");
      continue;
    }
    layer->layer_info.layer_Identi.sceneType = kind;
  }
}

// The scenes swap roles: PlayPGMIndex flips (and is stored) and the layers take their
// scene's new kind, as one step under the screen's write lock.
void SwapScenes(BUSL_ScreenManage &s) {
  MIO_LockGuard own(s.rwlock, s.lock_name, EN_LOCK_W);
  s.PlayPGMIndex = !s.PlayPGMIndex;
  s.BUSL_SavePlayPGMIndex();
  Relabel(s.SceneOf(LAYER_IN_PVW), LAYER_IN_PVW);
  Relabel(s.SceneOf(LAYER_IN_PGM), LAYER_IN_PGM);
}

en_err_code Swap_BlenderLayerDataSwitch(BUSL_ScreenManage &s) {
  SwapScenes(s);
  return ACK_OK;
}

// A new scene list in the place (index and directory) of one that was disposed.
BUSL_ScenePlayManage *NewScene(BUSL_ScreenManage &s, int index, const char *dir) {
  BUSL_ScenePlayManage *scene = BUSL_CreateScenePlayManageStruct();
  if (scene == nullptr || !scene->Init(dir, &s, index)) {
    MLOG_ERROR("FAULT: POINT: BUSL_ScenePlayManage is NULL");
    if (scene != nullptr) scene->Dispose();
    return nullptr;
  }
  s.ScenePlayManage[index] = scene;
  return scene;
}

// Releases the scalers of scene list `index` and disposes it; `dir` takes its directory.
void DropScene(BUSL_ScreenManage &s, int index, char (&dir)[512]) {
  BUSL_ScenePlayManage *old = s.ScenePlayManage[index];
  if (old == nullptr) {
    std::snprintf(dir, sizeof dir, "%s/%s%d/", s.path, "ScenePlay", index);
    return;
  }
  std::snprintf(dir, sizeof dir, "%s", old->path);
  old->BUSL_CloseAllLayer();
  old->Dispose();
  s.ScenePlayManage[index] = nullptr;
}

void DeepCopy(BUSL_ScenePlayManage *from, BUSL_ScenePlayManage *to) {
  if (from == nullptr || to == nullptr || from->pLayerList == nullptr) return;
  std::uint8_t kind = LAYER_IN_PVW;
  from->pLayerList->Foreach(to, &kind, BUSL_ScenePlayManage::Func_ForeachDeepCopyLayerList);
}

// direction 0: the preview becomes the program and a copy of it the new preview; 2 (PGM
// match): the preview is made again as a copy of the program.
en_err_code Copy_BlenderLayerDataSwitch(BUSL_ScreenManage &screen, std::uint8_t direction) {
  BUSL_ScreenListManage *lists = Lists();
  BUSL_ScreenManage *found =
      lists != nullptr ? lists->Func_SearchScreen(screen.screenId, screen.screen_Type) : nullptr;
  if (found == nullptr) {
    MLOG_ERROR("FAULT: POINT: pScreenManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  BUSL_ScreenManage &s = *found;
  s.is_unvalid_freeze = 0;
  s.BUSL_FreezeLayerScalerAndNoUsedScaler(kAllLayers, direction == 0 ? LAYER_IN_PGM : LAYER_IN_PVW,
                                          1);
  s.is_unvalid_freeze = 1;
  const int rate = s.frame_rate > kRateMax ? kRateMax : s.frame_rate;
  GlobalUpdate();
  Sleep(FramesMs(rate, 1));
  {
    MIO_LockGuard own(s.rwlock, s.lock_name, EN_LOCK_W);
    char dir[512];
    if (direction == 0) {
      const int old_pgm = s.PlayPGMIndex ? 1 : 0;
      DropScene(s, old_pgm, dir);
      s.PlayPGMIndex = !s.PlayPGMIndex;
      s.BUSL_SavePlayPGMIndex();
      BUSL_ScenePlayManage *pgm = s.SceneOf(LAYER_IN_PGM);
      if (s.screen_Type == AuxScreenType && pgm != nullptr && pgm->pLayerList != nullptr) {
        MLOG_INFO("XXXX_aux");
        std::uint8_t kind = LAYER_IN_PGM;
        pgm->pLayerList->Foreach(&kind, nullptr, BUSL_ScenePlayManage::Func_ForeachCalcLayerParam);
      }
      DeepCopy(pgm, NewScene(s, old_pgm, dir));
    } else {
      const int pvw = s.PlayPGMIndex ? 0 : 1;
      DropScene(s, pvw, dir);
      MIO_ClearDirectory(dir);
      DeepCopy(s.SceneOf(LAYER_IN_PGM), NewScene(s, pvw, dir));
    }
  }
  GlobalUpdate();
  Sleep(FramesMs(rate, 3));
  s.is_unvalid_freeze = 0;
  s.BUSL_FreezeLayerScalerAndNoUsedScaler(kAllLayers, LAYER_IN_PVW, 0);
  return ACK_OK;
}

struct Groups {
  BUSL_ScreenManage *normal[SWITCH_NORMAL_MAX] = {};
  int normal_num = 0;
  BUSL_ScreenManage *frozen[SWITCH_FREEZE_MAX] = {};
  int frozen_num = 0;
};

// The normal group's mix on the T-bar's positions. Done: the last screen reached 128.
en_err_code TbarMix(const Groups &g, bool *done) {
  int mix = kMixFull;
  for (int i = 0; i < g.normal_num; ++i) {
    BUSL_ScreenManage &s = *g.normal[i];
    mix = TbarPercent(s) * kMixFull / 100;
    bool start = false, end = false;
    if (s.Tbar_finish == 1 && mix != 0) {
      start = true;
      s.Tbar_finish = 0;
    } else if (s.Tbar_finish == 0 && mix == 0) {
      end = true;
      s.Tbar_finish = 1;
    }
    if (mix >= kMixFull) s.Tbar_finish = 1;
    if (start || mix >= kMixFull) s.func_update_screen_take_tbar_noVS();
    if (start && s.take_tbar_noVS == 1) s.func_set_screen_noVS(LAYER_IN_PGM, 1);
    const en_err_code written = s.Func_SetScreenMix(mix, 1);
    if (s.take_tbar_noVS == 2 && mix >= kMixFull) s.func_set_screen_noVS(LAYER_IN_PVW, 0);
    if (end) s.func_scan_screen_scene_noVS(LAYER_IN_PGM);
    if (written != ACK_OK) {
      MLOG_ERROR("FAULT: Tbar False");
      return ACK_MANAGE_MIO_ERROR;
    }
  }
  GlobalUpdate();
  *done = mix >= kMixFull;
  return ACK_OK;
}

// The normal group's timed mix: a step whenever the mix the clock gives changes, each step
// writing every screen, latched once, and lasting at least 10 ms; a cut is one step of 128.
en_err_code TakeMix(const Groups &g, int effect) {
  for (int i = 0; i < g.normal_num; ++i) {
    g.normal[i]->func_update_screen_take_tbar_noVS();
    if (g.normal[i]->take_tbar_noVS == 1) g.normal[i]->func_set_screen_noVS(LAYER_IN_PGM, 1);
  }
  const std::uint64_t switch_ms =
      static_cast<std::uint64_t>(SwitchInt(*g.normal[0], "time", 0)) * 100;
  MLOG_INFO("switch_ms=%d", static_cast<int>(switch_ms));
  const std::uint64_t t0 = Now();
  int old_mix = 0;
  while (old_mix < kMixFull) {
    const std::uint64_t elapsed = Now() - t0;
    int mix = kMixFull;
    if (switch_ms > 0 && elapsed * kMixFull / switch_ms < kMixFull)
      mix = static_cast<int>(elapsed * kMixFull / switch_ms);
    if (elapsed == 0) mix = 0;
    if (mix == old_mix) {
      // Asleep until the millisecond the mix next changes.
      const std::uint64_t next =
          switch_ms == 0
              ? 1
              : (static_cast<std::uint64_t>(old_mix + 1) * switch_ms + kMixFull - 1) / kMixFull;
      Sleep(static_cast<unsigned>(next > elapsed ? next - elapsed : 1));
      continue;
    }
    const std::uint64_t step_start = Now();
    MLOG_DEBUG("===== during_ms = %d, mix = %d, old_mix = %d, switch_ms = %d",
               static_cast<int>(elapsed), mix, old_mix, static_cast<int>(switch_ms));
    for (int i = 0; i < g.normal_num; ++i) {
      if (effect == EFFECT_CUT) {
        mix = kMixFull;
        if (g.normal[i]->Func_SetScreenMix(kMixFull, 1) != ACK_OK) {
          MLOG_ERROR("FAULT: cut Take error");
          return ACK_MANAGE_MIO_ERROR;
        }
      } else {
        g.normal[i]->Func_SetScreenMix(mix, 0);
      }
    }
    old_mix = mix;
    MLOG_DEBUG("usleep 6ms");
    Sleep(kStepSettleMs);
    GlobalUpdate();
    const std::uint64_t took = Now() - step_start;
    if (took < kStepMs) Sleep(static_cast<unsigned>(kStepMs - took));
  }
  for (int i = 0; i < g.normal_num; ++i)
    if (g.normal[i]->take_tbar_noVS == 2) g.normal[i]->func_set_screen_noVS(LAYER_IN_PVW, 0);
  return ACK_OK;
}

// The freeze group: frozen, exchanged after three frame periods of the slowest, unfrozen
// and its frozen memory cleaned.
en_err_code FreezeExchange(const Groups &g, EN_Switch_type kind, en_Switch_status swap) {
  // A T-bar call that does not bring every one of them to the end freezes none.
  if (kind == en_Tbar)
    for (int i = 0; i < g.frozen_num; ++i)
      if (TbarPercent(*g.frozen[i]) < 100) return ACK_OK;
  int rate = kRateMax;
  for (int i = 0; i < g.frozen_num; ++i) {
    BUSL_ScreenManage &s = *g.frozen[i];
    if (kind != en_PgmMatch) {
      MLOG_INFO("i=%d,AUX_ScreenId=%d, start freeze", i, s.screenId);
      s.BUSL_FreezeLayerScalerAndNoUsedScaler(kAllLayers, LAYER_IN_PGM, 1);
    }
    if (s.frame_rate < rate) rate = s.frame_rate;
  }
  const unsigned wait = FramesMs(rate, 3);
  MLOG_INFO("mydebug auxScreen: aux freeze:1 delay time:%u ms", wait);
  GlobalUpdate();
  Sleep(wait);
  BUSL_ScreenListManage *lists = Lists();
  for (int i = 0; i < g.frozen_num; ++i) {
    BUSL_ScreenManage &s = *g.frozen[i];
    if (kind == en_PgmMatch) {
      Copy_BlenderLayerDataSwitch(s, 2);
    } else if (swap == COPY_TAKE_MODE) {
      Copy_BlenderLayerDataSwitch(s, 0);
    } else {
      {
        MIO_LockGuard own(s.rwlock, s.lock_name, EN_LOCK_W);
        if (BUSL_ScenePlayManage *pgm = s.SceneOf(LAYER_IN_PGM)) pgm->BUSL_CloseAllLayer();
        Relabel(s.SceneOf(LAYER_IN_PGM), LAYER_IN_PVW);
        Relabel(s.SceneOf(LAYER_IN_PVW), LAYER_IN_PGM);
        s.PlayPGMIndex = !s.PlayPGMIndex;
        s.BUSL_SavePlayPGMIndex();
      }
      if (lists != nullptr)
        lists->Func_CalcParamScreenLayerForSource(s.screen_Type, s.screenId, 0xFFFFFFFF, 255);
    }
  }
  GlobalUpdate();
  if (kind == en_PgmMatch) return ACK_OK;
  Sleep(wait);
  for (int i = 0; i < g.frozen_num; ++i) {
    MLOG_INFO("i=%d,AUX_ScreenId=%d, end freeze", i, g.frozen[i]->screenId);
    g.frozen[i]->BUSL_FreezeLayerScalerAndNoUsedScaler(kAllLayers, LAYER_IN_PGM, 0);
  }
  GlobalUpdate();
  Sleep(wait);
  for (int i = 0; i < g.frozen_num; ++i) AuxFreezeDdrClean(g.frozen[i], LAYER_IN_PGM);
  return ACK_OK;
}

// Each screen's HDCP state under its own lock for reading, so that a switch from another
// port (or an enable) does not change its scenes or outputs meanwhile. The caller holds the
// lists for reading, taken before any screen's lock.
void UpdateHdcp(BUSL_ScreenManage **screens, std::uint8_t count) {
  for (std::uint8_t i = 0; i < count; ++i) {
    BUSL_ScreenManage *screen = screens[i];
    if (screen == nullptr) continue;
    MIO_LockGuard own(screen->rwlock, screen->lock_name, EN_LOCK_R);
    screen->Func_UpdateScreenHdcpState();
  }
}

}  // namespace

en_err_code Blend_switch(BUSL_ScreenManage **screens, std::uint8_t count, EN_Switch_type kind) {
  if (screens == nullptr) {
    MLOG_ERROR("FAULT: Take stu == NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  en_Switch_status swap = COPY_TAKE_MODE;
  if (BUSL_DeviceManage *device = BUSL_RootDevice()) device->BUSL_GetSwapMode(&swap);

  Groups g;
  for (std::uint8_t i = 0; i < count; ++i) {
    BUSL_ScreenManage *s = screens[i];
    if (s == nullptr) continue;
    const bool normal = s->screen_Type == NorScreenType;
    if ((normal && g.normal_num == SWITCH_NORMAL_MAX) ||
        (!normal && g.frozen_num == SWITCH_FREEZE_MAX)) {
      MLOG_ERROR("FAULT: more screens than a switch takes (%d)", count);
      return ACK_MANAGE_PARAM_INVALID;
    }
    if (normal)
      g.normal[g.normal_num++] = s;
    else
      g.frozen[g.frozen_num++] = s;
  }
  // Refused before any card or no-signal output changes.
  const int effect = g.normal_num > 0 ? SwitchInt(*g.normal[0], "type", EFFECT_CUT) : EFFECT_CUT;
  if (kind == en_Take && effect != EFFECT_CUT && effect != EFFECT_FADE) {
    MLOG_ERROR("FAULT: effect_type error. (effect_type = %d)", effect);
    return ACK_MANAGE_DATA_MISMATCH;
  }
  BUSL_ScreenListManage *lists = Lists();
  for (int i = 0; i < g.normal_num; ++i) {
    BUSL_ScreenManage &s = *g.normal[i];
    if (s.frame_rate < 1) s.frame_rate = kRateDefault;
    if (lists != nullptr && lists->MVRFrameInfo.selectScreenId == s.screenId)
      lists->Func_CloseMVRFrameSelect(255);
  }

  if (kind == en_Tbar && g.normal_num > 0) {
    bool done = false;
    if (const en_err_code r = TbarMix(g, &done); r != ACK_OK || !done) return r;
  } else if (kind == en_Take && g.normal_num > 0) {
    if (const en_err_code r = TakeMix(g, effect); r != ACK_OK) return r;
  }

  if (g.normal_num > 0) {
    for (int i = 0; i < g.normal_num; ++i) {
      BUSL_ScreenManage &s = *g.normal[i];
      if (kind == en_PgmMatch)
        Copy_BlenderLayerDataSwitch(s, 2);
      else if (swap == SWAP_TAKE_MODE)
        Swap_BlenderLayerDataSwitch(s);
      else
        Copy_BlenderLayerDataSwitch(s, 0);
    }
    for (int i = 0; i < g.normal_num; ++i) g.normal[i]->Func_SetScreenBlendingOutCh();
    GlobalUpdate();
  }
  if (g.frozen_num > 0) return FreezeExchange(g, kind, swap);
  return ACK_OK;
}

en_err_code BUSL_ScreenListManage::Func_Take(BUSL_ScreenManage **screens, std::uint8_t count) {
  if (screens == nullptr || count == 0 || screens[0] == nullptr) return ACK_OK;
  const int direction = SwitchInt(*screens[0], "direction", 0);
  en_err_code result = ACK_OK;
  if (direction == 0)
    result = Blend_switch(screens, count, en_Take);
  else if (direction == 1)
    result = Blend_switch(screens, count, en_PgmMatch);
  UpdateHdcp(screens, count);
  return result;
}

en_err_code BUSL_ScreenListManage::Func_Tbar(BUSL_ScreenManage **screens, std::uint8_t count) {
  if (screens == nullptr) return ACK_OK;
  for (std::uint8_t i = 0; i < count; ++i) {
    BUSL_ScreenManage *screen = screens[i];
    if (screen == nullptr) {
      MLOG_ERROR("FAULT: POINT: pScreen is NULL");
      return ACK_OK;
    }
    MIO_LockGuard lock(screen->rwlock, screen->lock_name, EN_LOCK_R);
    MLOG_INFO("Tbar(ScreenId = %d,ScreenId_type = %d )", screen->screenId, screen->screen_Type);
  }
  const en_err_code result = Blend_switch(screens, count, en_Tbar);
  UpdateHdcp(screens, count);
  return result;
}
