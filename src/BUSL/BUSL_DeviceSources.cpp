// Sources in use: walks over the normal, AUX and multiviewer screens and the layers of
// their scenes, each under its screen list's read lock (never two at once). Screens in
// list order, scenes 0 then 1, layers from the last in the list to the first.
#include "BUSL_DeviceSources.h"

#include <new>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_ScreenListManage.h"
#include "BUSL_ScreenManage.h"
#include "MIO_Log.h"

namespace {

// kRescan: the scene's layers changed (removed, resorted); walk it again from the last.
enum class Step { kNext, kRescan, kEndScene, kEndWalk };

// Gives a borrowed pointer, or null when the box manager or its screen lists are not there;
// callers must test it.
BUSL_ScreenListManage *Screens() {
  return gpBoxManage == nullptr ? nullptr : gpBoxManage->ScreenListManage.get();
}

// A screen list with its lock, or no list for a missing manager or an unknown kind.
struct ListRef {
  // A null list marks the whole reference as unusable: test it before touching lock, which may be
  // null too.
  ZListClass *list = nullptr;
  MIO_pthread_rwlock_t *lock = nullptr;
  const char *name = nullptr;
};

// Only pairs the list with its lock and name; it does not take the lock. The caller locks before
// walking and keeps the hold while it uses a screen or layer found there.
ListRef ListOf(EN_ScreenType type) {
  BUSL_ScreenListManage *m = Screens();
  if (m == nullptr) return {};
  switch (type) {
    case NorScreenType:
      return {m->p_Normal_ScreenHead, &m->rwlock_normal, m->rwlock_normal_name};
    case AuxScreenType:
      return {m->p_AUX_ScreenHead, &m->rwlock_AUX, m->rwlock_AUX_name};
    case MvrScreenType:
      return {m->p_MVR_ScreenHead, &m->rwlock_MVR, m->rwlock_MVR_name};
    default:
      return {};
  }
}

// One scene's layers from the last to the first; a missing node or layer ends the scene.
// False when fn ends the whole walk.
template <class Fn>
bool WalkScene(BUSL_ScenePlayManage *scene, Fn &&fn) {
  // A missing scene counts as walked to its end, so the caller goes on with the next one.
  if (scene == nullptr || scene->pLayerList == nullptr) return true;
  for (int i = scene->pLayerList->count - 1; i >= 0; --i) {
    ZNodeClass *node = scene->pLayerList->SearchNode(i);
    auto *layer = node == nullptr ? nullptr : static_cast<BUSL_LayerManage *>(node->content);
    if (layer == nullptr) break;
    const Step step = fn(scene, *layer);
    // The loop's own decrement follows, so the walk resumes at the new last layer: with 5 layers
    // cut to 3, i becomes 3 and then 2. An emptied scene gives 0, then -1, and ends. fn must ask
    // for a rescan only after a change that brings the scene nearer its end, or the walk never
    // finishes.
    if (step == Step::kRescan) i = scene->pLayerList->count;
    // Leaves this scene but still returns true, so the scenes after it are walked.
    if (step == Step::kEndScene) break;
    if (step == Step::kEndWalk) return false;
  }
  return true;
}

// Every screen of the list and both of its scenes; the caller holds the list's lock.
template <class Fn>
void WalkList(ZListClass *list, Fn &&fn) {
  if (list == nullptr) return;
  for (int i = 0; i < list->count; ++i) {
    BUSL_ScreenManage *screen = BUSL_ScreenListManage::Func_SearchScreen_index(list, i);
    // A missing screen is skipped and the walk continues, unlike a missing layer, which ends its
    // scene.
    if (screen == nullptr) continue;
    for (BUSL_ScenePlayManage *scene : screen->ScenePlayManage)
      if (!WalkScene(scene, fn)) return;
  }
}

// The source id holds the slot in bits 16 to 23 and the connector in bits 8 to 15. For 0x030201
// that gives slot 3 and connector 2; the low byte is not compared, so 0x030200 matches the same
// connector.
bool ShowsInput(const BUSL_LayerManage &layer, std::uint8_t slotId, std::uint32_t connectorId) {
  const layer_source_t &source = layer.layer_info.layer_source;
  return source.type == SOURCE_INPUT && ((source.id >> 16) & 0xFF) == slotId &&
         ((source.id >> 8) & 0xFF) == connectorId;
}

// The search shared by the AUX and multiviewer questions: inputs by slot and connector,
// programs by screen id; other sources, PVW included, never match.
bool Matches(const BUSL_LayerManage &layer, std::uint8_t slotId, std::uint32_t id,
             Layer_Source_type findType) {
  const layer_source_t &source = layer.layer_info.layer_source;
  if (findType == SOURCE_INPUT) return ShowsInput(layer, slotId, id);
  // A program is compared by its full id; slotId plays no part here.
  if (findType == SOURCE_PGM) return source.type == SOURCE_PGM && source.id == id;
  return false;
}

}  // namespace

en_err_code BUSL_RemoveInterfaceUsingSource(BUSL_DeviceManage *stu, std::uint8_t slotId,
                                            std::uint32_t connectorId) {
  for (EN_ScreenType type : {NorScreenType, MvrScreenType, AuxScreenType}) {
    const ListRef ref = ListOf(type);
    // A missing list skips only its own kind; the other kinds are still cleared.
    if (ref.list == nullptr) continue;
    MIO_LockGuard lock(*ref.lock, ref.name, EN_LOCK_R);
    WalkList(ref.list, [&](BUSL_ScenePlayManage *scene, BUSL_LayerManage &layer) {
      if (!ShowsInput(layer, slotId, connectorId)) return Step::kNext;
      // The layer reference must not be used after this call, since the layer it names has been
      // removed from the scene.
      scene->Func_RemoveLayer(layer.layer_info.layer_Identi);
      scene->BUSL_SortLayerByZorder();
      // The cut partner may have gone too and the sort may have moved what is left.
      return Step::kRescan;
    });
  }
  // Runs after the last list's lock is released, once for the three kinds together, and also when
  // no layer matched.
  if (stu != nullptr && stu->BackBoardData) stu->BackBoardData->FpgaGlobalUpdate();
  return ACK_OK;
}

// Adds to info rather than filling it: src_num is incremented and the states are written only on a
// find, so the caller must initialise info first. An unknown screen, or one with no suitable
// input, also returns ACK_OK and leaves info as it was.
en_err_code BUSL_GetScreenSrcHdcpState(std::uint8_t screenId, std::uint8_t type,
                                       hdcp_info_t *info) {
  const ListRef ref = ListOf(NorScreenType);
  if (ref.list == nullptr || info == nullptr) return ACK_MANAGE_RAM_ERROR;
  // Held to the return, because the screen found below and its layers are used until then.
  MIO_LockGuard lock(*ref.lock, ref.name, EN_LOCK_R);
  BUSL_ScreenManage *screen = nullptr;
  for (int i = 0; i < ref.list->count && screen == nullptr; ++i) {
    BUSL_ScreenManage *s = BUSL_ScreenListManage::Func_SearchScreen_index(ref.list, i);
    if (s != nullptr && s->screenId == screenId) screen = s;
  }
  if (screen == nullptr) return ACK_OK;
  BUSL_InterfaceManage *interfaces = BUSL_RootInterfaces();
  const auto visit = [&](BUSL_ScenePlayManage *, BUSL_LayerManage &layer) {
    const layer_source_t &source = layer.layer_info.layer_source;
    if (source.type == SOURCE_PGM || source.type == SOURCE_PVW) {
      MLOG_ERROR("ERROR: Normal Screen using PGM/PVW open Layer");
      return Step::kNext;
    }
    // Without an interface manager no input can be asked for its state, so the walk finds nothing
    // and info stays unchanged.
    if (source.type != SOURCE_INPUT || interfaces == nullptr) return Step::kNext;
    hdcp_info_t state{};
    interfaces->Func_GetInputSrcHdcpState((source.id >> 16) & 0xFF, (source.id >> 8) & 0xFF, 0,
                                          &state);
    // An input with either state at 0 does not count as found; the walk goes on to the layer below
    // it.
    if (state.interface_state == 0 || state.src_hdcp_state == 0) return Step::kNext;
    info->src_hdcp_state = state.src_hdcp_state;
    info->interface_state = state.interface_state;
    ++info->src_num;
    // Stops at the first find, so one call raises src_num by at most 1.
    return Step::kEndWalk;
  };
  // Any type other than 3 and 4 takes both scenes, and a find in the first leaves the second
  // unwalked.
  if (type == 3) {
    WalkScene(screen->SceneOf(LAYER_IN_PGM), visit);
  } else if (type == 4) {
    WalkScene(screen->SceneOf(LAYER_IN_PVW), visit);
  } else {
    for (BUSL_ScenePlayManage *scene : screen->ScenePlayManage)
      if (!WalkScene(scene, visit)) break;
  }
  return ACK_OK;
}

int BUSL_GetInterfaceUsingSourceInAux(BUSL_DeviceManage *, std::uint8_t slotId, std::uint32_t id,
                                      Layer_Source_type findType) {
  const ListRef ref = ListOf(AuxScreenType);
  if (ref.list == nullptr) return ACK_MANAGE_RAM_ERROR;
  MIO_LockGuard lock(*ref.lock, ref.name, EN_LOCK_R);
  int answer = 1;
  WalkList(ref.list, [&](BUSL_ScenePlayManage *, BUSL_LayerManage &layer) {
    if (!Matches(layer, slotId, id, findType)) return Step::kNext;
    answer = 0;
    // One matching layer settles the answer, so the remaining screens are not walked.
    return Step::kEndWalk;
  });
  return answer;
}

// The caller owns the returned list and frees it with BUSL_DelateInterfaceUsingAuxList. Null
// stands for a missing AUX list as well as for no matching layer.
layer_info_list_t *BUSL_CreatAndGetInterfaceUsingAuxList(BUSL_DeviceManage *,
                                                         Layer_Source_type findType) {
  const ListRef ref = ListOf(AuxScreenType);
  if (ref.list == nullptr) return nullptr;
  MIO_LockGuard lock(*ref.lock, ref.name, EN_LOCK_R);
  layer_info_list_t *head = nullptr;
  // tail points at the link to fill next: head at first, then the last node's next. That keeps
  // walk order without searching for the end.
  layer_info_list_t **tail = &head;
  WalkList(ref.list, [&](BUSL_ScenePlayManage *, BUSL_LayerManage &layer) {
    const layer_info_t &info = layer.layer_info;
    if (info.layer_source.type != findType) return Step::kNext;
    // The empty braces zero the node, so next is null and the list is properly ended after each
    // append.
    auto *item = new (std::nothrow) layer_info_list_t{};
    if (item == nullptr) {
      MLOG_ERROR("FAULT: layer_info_list_t alloc error");
      // Ends the walk but keeps the nodes made so far, so the caller gets a shortened list.
      return Step::kEndWalk;
    }
    // Filled by position, so the order here must follow the fields of umd_aux_layer_info_t.
    item->node = {info.layer_Identi.screenID, info.layer_Identi.screenType,
                  info.layer_Identi.layerId,  info.layer_Identi.layerType,
                  info.layer_source.type,     info.layer_source.id};
    *tail = item;
    tail = &item->next;
    return Step::kNext;
  });
  return head;
}

// Screen and layer ids are not compared: a source that has moved to another layer still counts as
// in the list. An empty list gives 0.
int BUSL_LayerSrcInList(const layer_info_list_t *list, const umd_aux_layer_info_t *node) {
  if (node == nullptr) return 0;
  for (; list != nullptr; list = list->next) {
    if (list->node.LayerSrcType == node->LayerSrcType && list->node.layerSrcId == node->layerSrcId)
      return 1;
  }
  return 0;
}

int BUSL_UpdateAuxLayerListInMvr(const layer_info_list_t *before, const layer_info_list_t *now,
                                 std::uint8_t type) {
  BUSL_ScreenListManage *screens = Screens();
  if (screens == nullptr) return 0;
  // With before holding sources 5 and 7 and now holding 7 and 9 of the same type, only 9 is
  // refreshed; 5, which has gone, is not. With now empty, before is walked against nothing, so 5
  // and 7 are both refreshed. A source listed twice is refreshed twice.
  const layer_info_list_t *walked = now != nullptr ? now : before;
  const layer_info_list_t *compared = now != nullptr ? before : nullptr;
  for (; walked != nullptr; walked = walked->next) {
    if (BUSL_LayerSrcInList(compared, &walked->node)) continue;
    screens->Func_CalcParamScreenLayerUmdForSource(MvrScreenType, 255, walked->node.layerSrcId,
                                                   type);
  }
  return 0;
}

int BUSL_DelateInterfaceUsingAuxList(layer_info_list_t *list) {
  while (list != nullptr) {
    // The link is read before the node is deleted, as it cannot be read afterwards. The caller's
    // own pointer is left unchanged and must not be used again.
    layer_info_list_t *next = list->next;
    delete list;
    list = next;
  }
  return 0;
}

en_err_code BUSL_ForeachLayerHdcpPattern(std::uint8_t layerType) {
  // Left unset on purpose: each case below assigns it, and an unknown layer type returns before it
  // is read.
  EN_ScreenType kind;
  switch (layerType) {
    case en_NorLayer:
      kind = NorScreenType;
      break;
    case en_AuxLayer:
      kind = AuxScreenType;
      break;
    case en_MvrLayer:
      kind = MvrScreenType;
      break;
    default:
      MLOG_ERROR("ERROR: default layer is error!");
      return ACK_MANAGE_RAM_ERROR;
  }
  const ListRef ref = ListOf(kind);
  if (ref.list == nullptr) return ACK_MANAGE_RAM_ERROR;
  // One hold covers the whole pass, so Func_UpdateScreenHdcpState runs with this list's read lock
  // taken.
  MIO_LockGuard lock(*ref.lock, ref.name, EN_LOCK_R);
  for (int i = 0; i < ref.list->count; ++i) {
    if (BUSL_ScreenManage *screen = BUSL_ScreenListManage::Func_SearchScreen_index(ref.list, i))
      screen->Func_UpdateScreenHdcpState();
  }
  return ACK_OK;
}

// Compares nothing, despite its name: each node's source is recalculated, repeats included. The
// save follows even for an empty list or without a screen manager.
int BUSL_LayerListCompare(const layer_info_list_t *list, std::uint8_t type) {
  if (BUSL_ScreenListManage *screens = Screens()) {
    for (; list != nullptr; list = list->next)
      screens->Func_CalcParamScreenLayerForSource(MvrScreenType, 255, list->node.layerSrcId, type);
  }
  BUSL_DeviceManage::BUSL_SaveLayerFullDetailToFlash();
  return 0;
}

// The returned layer still belongs to its scene, so the caller must not free it; the list's lock
// is released on return.
BUSL_LayerManage *BUSL_GetInterfaceUsingSourceInMVR(BUSL_DeviceManage *, std::uint8_t slotId,
                                                    std::uint32_t id, Layer_Source_type findType) {
  const ListRef ref = ListOf(MvrScreenType);
  if (ref.list == nullptr) return nullptr;
  MIO_LockGuard lock(*ref.lock, ref.name, EN_LOCK_R);
  BUSL_LayerManage *found = nullptr;
  WalkList(ref.list, [&](BUSL_ScenePlayManage *, BUSL_LayerManage &layer) {
    if (!Matches(layer, slotId, id, findType)) return Step::kNext;
    found = &layer;
    // Ends only this scene, so a match in a later one replaces found. Within a scene the match
    // nearest the end of the layer list is taken.
    return Step::kEndScene;
  });
  return found;
}
