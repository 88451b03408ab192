// A screen's HDCP state: what the top layer carrying HDCP brings into a scene, and the
// HDCP pattern of the outputs that would show an encrypted source without HDCP of their
// own; and the screen that has a given connector among its outputs.
#include "BUSL_BoxManage.h"
#include "BUSL_DeviceSources.h"
#include "BUSL_InterfaceManage.h"
#include "BUSL_LayerManage.h"
#include "BUSL_ScreenListManage.h"
#include "BUSL_ScreenManage.h"
#include "MIO_Log.h"

namespace {

// The no-layer mark of a scene's HDCP state.
constexpr std::uint32_t kNoLayer = 65535;

BUSL_LayerManage *LayerAt(ZListClass *layers, int i) {
  ZNodeClass *node = layers->SearchNode(i);
  return node != nullptr ? static_cast<BUSL_LayerManage *>(node->content) : nullptr;
}

// The first layer from the top of one scene that carries HDCP, into `out`.
void SceneHdcpState(BUSL_ScenePlayManage *scene, hdcp_info_t *out) {
  ZListClass *layers = scene != nullptr ? scene->pLayerList : nullptr;
  if (layers == nullptr || layers->count == 0) {
    MLOG_INFO("find this screen not found any layer!");
    out->src_num = kNoLayer;
    return;
  }
  BUSL_InterfaceManage *im = BUSL_RootInterfaces();
  for (int i = layers->count - 1; i >= 0; --i) {
    const BUSL_LayerManage *layer = LayerAt(layers, i);
    if (layer == nullptr) continue;
    const layer_source_t &source = layer->layer_info.layer_source;
    hdcp_info_t found{};
    if (source.type == SOURCE_INPUT && im != nullptr) {
      const auto slot = static_cast<std::uint8_t>(source.id >> 16);
      const auto connector = static_cast<std::uint8_t>(source.id >> 8);
      im->Func_GetInputSrcHdcpState(slot, connector, 0, &found);
      if (found.src_hdcp_state == 0 || found.interface_state == 0) continue;
      MLOG_INFO(" inputsrc scren:  source_type(%d),source_id(%d),hdcp(if=%d, src=%d)", source.type,
                source.id, found.interface_state, found.src_hdcp_state);
    } else if (source.type == SOURCE_PGM || source.type == SOURCE_PVW) {
      // The source screen's own layers, under the normal list's read lock (again, where the
      // caller holds it already: the list lets readers in past a waiting writer).
      BUSL_GetScreenSrcHdcpState(static_cast<std::uint8_t>(source.id), source.type, &found);
      if (found.src_num == 0) continue;
    } else {
      continue;
    }
    out->src_hdcp_state = found.src_hdcp_state;
    out->interface_state = found.interface_state;
    ++out->src_num;
    return;
  }
}

bool HasOutput(const BUSL_ScreenManage &screen, int i, std::uint8_t slot, std::uint8_t connector) {
  for (int j = 0; j < screen.OutInterfaceNum && j < SCREEN_OUTPUT_NUM; ++j) {
    const screen_output_id_t o = BUSL_SplitOutputId(screen.OutInterfaceId[j]);
    MLOG_DEBUG("screen i = %d, j=%d ,id = %d, interfaceID = %x", i, j, screen.screenId,
               screen.OutInterfaceId[j]);
    if (o.slot == slot && o.connector == connector) return true;
  }
  return false;
}

// The first screen of the list, in list order, with (slot, connector) among its outputs.
// Through the list's own lock only.
BUSL_ScreenManage *FindByOutput(ZListClass *list, std::uint8_t slot, std::uint8_t connector) {
  for (int i = 0; list != nullptr && i < list->count; ++i) {
    BUSL_ScreenManage *screen = BUSL_ScreenListManage::Func_SearchScreen_index(list, i);
    if (screen != nullptr && HasOutput(*screen, i, slot, connector)) return screen;
  }
  return nullptr;
}

}  // namespace

bool Func_GetScreenLayerSrcHDCPState(BUSL_ScreenManage *screen, std::uint8_t scene,
                                     hdcp_info_t *info) {
  if (screen == nullptr || info == nullptr) {
    MLOG_ERROR("ERROR: Func_GetScreenLayerSrcHDCPState is null input.");
    return false;
  }
  if (scene == SOURCE_PGM) {
    SceneHdcpState(screen->SceneOf(LAYER_IN_PGM), info);
  } else if (scene == SOURCE_PVW) {
    SceneHdcpState(screen->SceneOf(LAYER_IN_PVW), info);
  } else {
    SceneHdcpState(screen->SceneOf(LAYER_IN_PGM), info);
    SceneHdcpState(screen->SceneOf(LAYER_IN_PVW), info);
  }
  return info->src_num != 0;
}

en_err_code BUSL_ScreenManage::Func_UpdateScreenHdcpState() {
  MLOG_INFO("FUNCTION: Func_UpdateScreenHdcpState(screenId=%d,screenType=%d)", screenId,
            screen_Type);
  if (screen_Type == MvrScreenType) {
    for (BUSL_ScenePlayManage *scene : ScenePlayManage) {
      ZListClass *layers = scene != nullptr ? scene->pLayerList : nullptr;
      for (int i = layers != nullptr ? layers->count - 1 : -1; i >= 0; --i) {
        if (layers->SearchNode(i) == nullptr) {
          MLOG_ERROR("LayerNode is NULL ptr!");
          break;
        }
        BUSL_LayerManage *layer = LayerAt(layers, i);
        if (layer == nullptr) {
          MLOG_ERROR("Layer is NULL ptr!");
          break;
        }
        Func_UpdateMvrLayerHdcp(this, layer);
      }
    }
    return ACK_OK;
  }
  if (screen_Type != NorScreenType && screen_Type != AuxScreenType) return ACK_OK;
  BUSL_InterfaceManage *im = BUSL_RootInterfaces();
  if (im == nullptr) return ACK_OK;
  hdcp_info_t source{};
  Func_GetScreenLayerSrcHDCPState(this, SOURCE_PGM, &source);
  const int n = OutInterfaceNum < SCREEN_OUTPUT_NUM ? OutInterfaceNum : SCREEN_OUTPUT_NUM;
  if (source.src_num == kNoLayer) {
    for (int i = 0; i < n; ++i) {
      const screen_output_id_t o = BUSL_SplitOutputId(OutInterfaceId[i]);
      im->Func_SetHdcpPatternState(o.slot, o.connector, SOURCE_INPUT, 0);
    }
    MLOG_INFO("Func_GetScreenLayerSrcHDCPState not found any src!!");
    return ACK_MANAGE_RAM_ERROR;
  }
  for (int i = 0; i < n; ++i) {
    const screen_output_id_t o = BUSL_SplitOutputId(OutInterfaceId[i]);
    hdcp_info_t own{};
    im->Func_GetInputSrcHdcpState(o.slot, o.connector, o.split, &own);
    MLOG_INFO("NOR win hdcp update,num [%d]. out if[0x%x]\thdcp-state[%d], hdcp-inter[%d]",
              source.src_num, OutInterfaceId[i], own.src_hdcp_state, own.interface_state);
    // An encrypted source shown on an output without HDCP of its own.
    const bool pattern =
        source.interface_state != 0 && source.src_hdcp_state != 0 && own.interface_state == 0;
    im->Func_SetHdcpPatternState(o.slot, o.connector, SOURCE_INPUT, pattern ? 1 : 0);
  }
  return ACK_OK;
}

BUSL_ScreenManage *Func_GetScreenByInterFace(std::uint8_t slotId, std::uint8_t connectorId) {
  BUSL_ScreenListManage *lists =
      gpBoxManage != nullptr ? gpBoxManage->ScreenListManage.get() : nullptr;
  if (lists == nullptr) return nullptr;
  for (std::uint8_t type : {NorScreenType, MvrScreenType, AuxScreenType})
    if (BUSL_ScreenManage *screen = FindByOutput(lists->ListOf(type).list, slotId, connectorId))
      return screen;
  return nullptr;
}

en_err_code Func_UpdateInterfaceScreenHdcpState(std::uint8_t slotId, std::uint8_t connectorId,
                                                std::uint8_t splitId) {
  BUSL_ScreenListManage *lists =
      gpBoxManage != nullptr ? gpBoxManage->ScreenListManage.get() : nullptr;
  if (lists == nullptr) return ACK_OK;
  MLOG_INFO("FUNCTION: Func_UpdateInterfaceScreenHdcpState(%d,%d,%d)", slotId, connectorId,
            splitId);
  // Found and updated under its list's read lock, so that no deletion frees it meanwhile,
  // and each screen looked at under its own lock for reading, so that no enable changes
  // its outputs meanwhile; one list's lock at a time.
  for (std::uint8_t type : {NorScreenType, MvrScreenType, AuxScreenType}) {
    const BUSL_ScreenListManage::ListLock ref = lists->ListOf(type);
    if (ref.list == nullptr) continue;
    MIO_LockGuard lock(*ref.lock, ref.name, EN_LOCK_R);
    for (int i = 0; i < ref.list->count; ++i) {
      BUSL_ScreenManage *screen = BUSL_ScreenListManage::Func_SearchScreen_index(ref.list, i);
      if (screen == nullptr) continue;
      MIO_LockGuard own(screen->rwlock, screen->lock_name, EN_LOCK_R);
      if (HasOutput(*screen, i, slotId, connectorId)) return screen->Func_UpdateScreenHdcpState();
    }
  }
  return ACK_OK;
}
