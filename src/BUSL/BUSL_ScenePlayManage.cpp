// A scene layer list: adding, finding, removing and ordering the layers of one scene.
#include "BUSL_ScenePlayManage.h"

#include <cstdio>
#include <new>

#include "BUSL_BackBoardManage.h"
#include "BUSL_BoxManage.h"
#include "BUSL_CardAddress.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_ScreenListManage.h"
#include "MIO_Log.h"

namespace {

// Manages one scene's layers through a list whose nodes carry this disposer, so a layer's lifetime
// follows its node. Init creates the list and must succeed before layers can be added; Dispose
// empties it and then deletes the scene itself. Layers are found by a packed key of id and type,
// or by walking the list for a source. A normal layer and a cut layer with the same id form a
// pair: removing one removes the other, and a deep copy places them once both have arrived.
// Closing, by contrast, releases what the layers use on the cards and leaves them in the list.
void DisposeLayer(void *content) { static_cast<BUSL_LayerManage *>(content)->Dispose(); }

BUSL_LayerManage *LayerOf(ZNodeClass *node) {
  return node == nullptr ? nullptr : static_cast<BUSL_LayerManage *>(node->content);
}

// The search key packs the layer id and type.
long LayerKey(int layerId, EN_LAYER_TYPE layerType) {
  // Id 3 with a type of value 1 gives 0x301. Only the low 8 bits of the id count, so ids 0 and 256
  // share a key, and the type has to fit in the low byte to stay clear of the id.
  return (static_cast<long>(layerId & 0xFF) << 8) | layerType;
}

// A source sought through the scene's layers, and the first layer found showing it.
struct SourceSearch {
  std::uint32_t id;
  Layer_Source_type type;
  BUSL_LayerManage *found;
};

// Id and type must both match, as the same id can occur under another type. The -1 asks the list
// to stop walking, so `found` keeps the first match and not a later one.
int MatchSource(ZListClass *, ZNodeClass *node, int, void *, void *search, void *) {
  auto &s = *static_cast<SourceSearch *>(search);
  BUSL_LayerManage *layer = LayerOf(node);
  if (layer == nullptr || layer->layer_info.layer_source.id != s.id ||
      layer->layer_info.layer_source.type != s.type)
    return 0;
  s.found = layer;
  return -1;
}

int MatchLayer(ZNodeClass *node, long key) {
  const BUSL_LayerManage *layer = LayerOf(node);
  if (layer == nullptr) return 0;
  const Layer_Identi_t &id = layer->layer_info.layer_Identi;
  return LayerKey(id.layerId, id.layerType) == key ? 1 : 0;
}

// The directory word of each layer kind.
const char *KindWord(EN_LAYER_TYPE type) {
  // A value outside these cases falls through to the null return, which the deep copy takes as its
  // signal to refuse the layer.
  switch (type) {
    case en_NorLayer:
      return "NorLayer";
    case en_AuxLayer:
      return "AuxLayer";
    case en_MvrLayer:
      return "MvrLayer";
    case en_BkgLayer:
      return "BkgLayer";
    case en_LogoLayer:
      return "LogoLayer";
    case en_CutLayer:
      return "CutLayer";
  }
  return nullptr;
}

}  // namespace

BUSL_ScenePlayManage *BUSL_CreateScenePlayManageStruct() {
  return new (std::nothrow) BUSL_ScenePlayManage();
}

// A null directory becomes an empty path, and one longer than the buffer is cut short. False means
// the list could not be created; the methods here test for that missing list before using it.
bool BUSL_ScenePlayManage::Init(const char *dir, BUSL_ScreenManage *father, int index) {
  std::snprintf(path, sizeof path, "%s", dir == nullptr ? "" : dir);
  pLayerList = ZListClassCreateSimple();
  if (pLayerList != nullptr) pLayerList->owner = this;
  pFatherScreen = father;
  SceneIndex = index;
  Aux_Take_flag = 0;
  needNoVS = 0;
  if (pLayerList == nullptr) MLOG_ERROR("FAULT: POINT: pLayerList is NULL (%s)", path);
  return pLayerList != nullptr;
}

void BUSL_ScenePlayManage::Load() {
  MLOG_INFO("FUNCTION: BUSL_ScenePlayManage Load(SceneIndex=%d,path=%s)", SceneIndex, path);
}

// The scene deletes itself, so it must have come from the create function above, and a pointer to
// it is dead after this call.
void BUSL_ScenePlayManage::Dispose() {
  if (pLayerList != nullptr) {
    pLayerList->Clear();
    pLayerList->Dispose();
    pLayerList = nullptr;
  }
  delete this;
}

void BUSL_ScenePlayManage::AddLayerNode(BUSL_LayerManage *layer) {
  if (layer == nullptr || pLayerList == nullptr) {
    MLOG_ERROR("FAULT: BUSL_ScenePlayManage is NULL or BUSL_LayerManage is NULL");
    return;
  }
  // Passing the disposer with the layer hands the layer's lifetime to the list. No search is made
  // for a layer with the same id and type, so keeping them unique is up to the caller.
  ZNodeClass *node = ZNodeClassCreateSimple(layer, DisposeLayer);
  if (node == nullptr) return;
  pLayerList->AppendNode(node);
}

ZNodeClass *BUSL_ScenePlayManage::FindNode(int layerId, EN_LAYER_TYPE layerType) {
  if (pLayerList == nullptr) return nullptr;
  return pLayerList->ForeachSearchID(MatchLayer, LayerKey(layerId, layerType));
}

// Logs a miss as an error, while FindNode stays silent for callers to whom a missing layer is
// normal.
BUSL_LayerManage *BUSL_ScenePlayManage::Func_SearchLayer(int layerId, EN_LAYER_TYPE layerType) {
  BUSL_LayerManage *layer = LayerOf(FindNode(layerId, layerType));
  if (layer == nullptr) MLOG_ERROR("FAULT: ZNodeClass is NULL");
  return layer;
}

BUSL_LayerManage *BUSL_ScenePlayManage::Func_SearchLayer_index(int index) {
  BUSL_LayerManage *layer =
      pLayerList == nullptr ? nullptr : LayerOf(pLayerList->SearchNode(index));
  if (layer == nullptr) MLOG_ERROR("FAULT: ZNodeClass is NULL");
  return layer;
}

BUSL_LayerManage *BUSL_ScenePlayManage::Func_SearchLayer_sourceId(int sourceId,
                                                                  Layer_Source_type sourceType) {
  if (pLayerList == nullptr) return nullptr;
  SourceSearch search{static_cast<std::uint32_t>(sourceId), sourceType, nullptr};
  pLayerList->Foreach(&search, nullptr, MatchSource);
  return search.found;
}

// Takes out the layer and, for a normal or cut layer, its partner through one more call to itself.
// Removing normal layer 5 leads to a call for cut layer 5; that call looks for normal layer 5,
// which has already left the list, and so the recursion ends with ACK_OK.
en_err_code BUSL_ScenePlayManage::Func_RemoveLayer(Layer_Identi_t identi) {
  ZNodeClass *node = FindNode(identi.layerId, identi.layerType);
  BUSL_LayerManage *layer = LayerOf(node);
  if (layer == nullptr) {
    MLOG_ERROR("FAULT: ZNodeClass is NULL");
    return ACK_MANAGE_DATA_MISMATCH;
  }
  layer->layer_info.layer_cutFill.enable = 0;
  // Copied out now because disposing of the node below may free the layer, while the log, the
  // source update and the partner search still need these values.
  const Layer_Source_type sourceType = layer->layer_info.layer_source.type;
  const std::uint32_t sourceId = layer->layer_info.layer_source.id;
  const EN_LAYER_TYPE layerType = layer->layer_info.layer_Identi.layerType;
  const std::uint8_t layerId = layer->layer_info.layer_Identi.layerId;
  pLayerList->DeleteNode(node);
  node->Dispose();
  MLOG_INFO("layertype=%d,ID=%d ; screenType=%d,id=%d ", layerType, layerId, identi.screenType,
            identi.screenID);

  // Multiviewer windows of a source that leaves an AUX screen lose their AUX tag.
  if (layerType == en_AuxLayer && gpBoxManage != nullptr && gpBoxManage->ScreenListManage) {
    // Runs after the node has left the list, so a recalculation no longer meets the removed layer
    // here. A source type other than input is passed on as SOURCE_PGM.
    gpBoxManage->ScreenListManage->Func_CalcParamScreenLayerForSource(
        MvrScreenType, 255, sourceId, sourceType == SOURCE_INPUT ? SOURCE_INPUT : SOURCE_PGM);
  }

  EN_LAYER_TYPE partnerType;
  if (layerType == en_NorLayer) {
    MLOG_INFO("CutFill_Debug: Delete relative cut layer");
    partnerType = en_CutLayer;
  } else if (layerType == en_CutLayer) {
    MLOG_INFO("CutFill_Debug: Delete relative fill layer");
    partnerType = en_NorLayer;
  } else {
    return ACK_OK;
  }
  // The partner is matched by id and type alone, whatever its cutFill.enable says.
  BUSL_LayerManage *partner = Func_SearchLayer(layerId, partnerType);
  if (partner == nullptr) {
    MLOG_INFO(
        "CutFill_Debug: Pointer p_layer_cutfill is NULL, perhaps previous delete cut "
        "layer or data mismatch.");
    return ACK_OK;
  }
  partner->layer_info.layer_cutFill.enable = 0;
  // The identity is passed by value, so the call can go on using it after the layer that held it
  // has been disposed of.
  Func_RemoveLayer(partner->layer_info.layer_Identi);
  return ACK_OK;
}

int BUSL_ScenePlayManage::Func_SearchAndDeleteLayer_sourceId(int sourceId,
                                                             Layer_Source_type sourceType) {
  if (pLayerList == nullptr) return 0;
  int removed = 0;
  // A partner's removal may shorten the list below the position walked next.
  for (int i = pLayerList->count - 1; i >= 0; --i) {
    // With layers A, P, B, M and a match at M whose partner is P, one removal leaves A and B. The
    // walk goes on at position 2, which no longer exists, then reaches B at 1 and A at 0, so none
    // is missed. An empty position is therefore no sign of a damaged list.
    BUSL_LayerManage *layer = LayerOf(pLayerList->SearchNode(i));
    if (layer == nullptr) {
      MLOG_ERROR("FAULT: ZNodeClass is NULL");
      continue;
    }
    const layer_source_t &source = layer->layer_info.layer_source;
    if (source.id != static_cast<std::uint32_t>(sourceId) || source.type != sourceType) continue;
    const en_err_code ack = Func_RemoveLayer(layer->layer_info.layer_Identi);
    if (ack != ACK_OK) MLOG_ERROR("FAULT: Func_RemoveLayer ERROR, ack[%d]", ack);
    // Counts matches, not layers gone: a partner removed along with a match is not added.
    ++removed;
  }
  MLOG_INFO("Search and Delete %d Layers", removed);
  return removed;
}

// Works in two passes: the walk gathers the scalers in use into a table by card, then each card
// that appears there gets one release request. The layers themselves stay in the list.
en_err_code BUSL_ScenePlayManage::BUSL_CloseAllLayer() {
  if (pLayerList == nullptr) {
    MLOG_ERROR("FAULT: BUSL_ScenePlayManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  MLOG_INFO("FUNCTION: BUSL_CloseAllLayer(SceneIndex=%d, layers=%d)", SceneIndex,
            pLayerList->count.load());
  // The scene's layers are its screen's; the screen is found before the walk takes the
  // layer list's lock, since a screen's disposal takes the screen list's lock first.
  BUSL_ScreenListManage *lists =
      gpBoxManage != nullptr ? gpBoxManage->ScreenListManage.get() : nullptr;
  BUSL_ScreenManage *screen =
      lists != nullptr && pFatherScreen != nullptr
          ? lists->Func_SearchScreen(pFatherScreen->screenId, pFatherScreen->screen_Type)
          : nullptr;
  // Zeroed so that a slot no layer used keeps is_used at 0 and is passed over in the second pass.
  CardUsedScalerInfo_t table[SLOT_NUM] = {};
  pLayerList->Foreach(
      table, screen, [](ZListClass *, ZNodeClass *node, int, void *, void *t, void *s) {
        BUSL_LayerManage *layer = LayerOf(node);
        if (layer == nullptr) return 0;
        // Normal, cut and AUX layers add their scalers to the shared table, which lets one request
        // release many. The other kinds are closed on the spot, one at a time.
        switch (layer->layer_info.layer_Identi.layerType) {
          case en_NorLayer:
          case en_CutLayer:
          case en_AuxLayer:
            BUSL_GetLayerUsedScalerInfoAndClean(static_cast<BUSL_ScreenManage *>(s), layer,
                                                static_cast<CardUsedScalerInfo_t *>(t), SLOT_NUM);
            break;
          default:
            layer->Func_CloseLayer(static_cast<BUSL_ScreenManage *>(s));
            break;
        }
        return 0;
      });
  BUSL_BackBoardManage *board = BUSL_RootBackBoard();
  BUSL_DeviceManage *device = BUSL_RootDevice();
  en_err_code result = ACK_OK;
  for (CardUsedScalerInfo_t &entry : table) {
    if (entry.is_used == 0 || board == nullptr || device == nullptr) continue;
    slot_info_t record{};
    device->BUSL_GetSlotInfoFromData(entry.slotId, &record);
    // The array is sent as raw bytes, so its element type and order are part of what the card
    // receives and cannot be changed on this side alone.
    const pro_subcard_t request = BUSL_CardRequest(
        RELEASE_SCALER, record.modelId, entry.slotId, CH_00,
        reinterpret_cast<std::uint8_t *>(entry.usedScalerInfo), sizeof entry.usedScalerInfo);
    result = board->WriteOutputCard(&request);
    if (result != ACK_OK) MLOG_ERROR("WriteOutputCard Error");
  }
  return result;
}

int BUSL_ScenePlayManage::Func_ForeachCalcLayerParam(ZListClass *, ZNodeClass *node, int, void *,
                                                     void *kind, void *) {
  BUSL_LayerManage *layer = LayerOf(node);
  if (layer == nullptr || kind == nullptr) return 0;
  Layer_Identi_t &identi = layer->layer_info.layer_Identi;
  // The scene type is stored in the layer before the calculation, which is given that same
  // identity and so works with the new value. `kind` points to a single byte.
  identi.sceneType = static_cast<Layer_Status_t>(*static_cast<std::uint8_t *>(kind));
  layer->Func_setLayerCalcParam(identi, 1);
  return 0;
}

// Copies one layer of the walked list into the scene given by `dest`; `kind` points to a byte
// holding the destination's kind.
int BUSL_ScenePlayManage::Func_ForeachDeepCopyLayerList(ZListClass *, ZNodeClass *node, int, void *,
                                                        void *dest, void *kind) {
  if (dest == nullptr || kind == nullptr || node == nullptr) {
    MLOG_ERROR("POINT check error");
    return ACK_MANAGE_RAM_ERROR;
  }
  BUSL_LayerManage *layer = LayerOf(node);
  if (layer == nullptr) {
    MLOG_ERROR("FAULT: pLayer == NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  auto *to = static_cast<BUSL_ScenePlayManage *>(dest);
  const std::uint8_t to_kind = *static_cast<std::uint8_t *>(kind);
  Layer_Identi_t &identi = layer->layer_info.layer_Identi;
  // This retags the source layer, not the copy, with the side opposite to the destination: a copy
  // into PGM leaves its source marked PVW. Other kinds leave the source's tag alone.
  if (to_kind == LAYER_IN_PGM) identi.sceneType = LAYER_IN_PVW;
  if (to_kind == LAYER_IN_PVW) identi.sceneType = LAYER_IN_PGM;
  const char *word = KindWord(identi.layerType);
  if (word == nullptr) {
    MLOG_ERROR("the layer type error. (layerType = %d)", identi.layerType);
    return ACK_MANAGE_DATA_MISMATCH;
  }
  char dir[512];
  // No separator is added after the scene's path, so that path must end in a slash: "s/" and
  // normal layer 3 give "s/NorLayer/NorLayer3/".
  std::snprintf(dir, sizeof dir, "%s%s/%s%d/", to->path, word, word, identi.layerId);
  BUSL_LayerManage *copy = BUSL_LayerManageDeepCopy(layer, dir, to_kind);
  if (copy == nullptr) return ACK_MANAGE_RAM_ERROR;
  // Added before the partner search, so that whichever half of a pair arrives second finds both in
  // the list.
  to->AddLayerNode(copy);

  const Layer_Identi_t &mine = copy->layer_info.layer_Identi;
  if (copy->layer_info.layer_cutFill.enable == 0 ||
      (mine.layerType != en_NorLayer && mine.layerType != en_CutLayer))
    return ACK_OK;
  const EN_LAYER_TYPE other = mine.layerType == en_NorLayer ? en_CutLayer : en_NorLayer;
  MLOG_INFO("CutFill_Debug: check related layer data,current type =%d, related layer type=%d.",
            mine.layerType, other);
  // A miss is normal for the first half. If normal layer 2 is copied first, it finds no cut layer
  // 2 and returns ACK_OK; when cut layer 2 follows, it finds the normal one and the pair is
  // calculated.
  BUSL_LayerManage *partner = LayerOf(to->FindNode(mine.layerId, other));
  if (partner == nullptr) {
    MLOG_WARN("WARNING: cant't find related nor layer, device data not ready!");
    return ACK_OK;
  }
  // The pair is placed once both are in, through its fill (normal) member.
  BUSL_LayerManage *fill = mine.layerType == en_NorLayer ? copy : partner;
  const en_err_code result = fill->Func_setLayerCalcParam(fill->layer_info.layer_Identi, 1);
  if (result != ACK_OK) MLOG_ERROR("FAULT: Func_setLayerCalcParam Error");
  return result;
}

// Sorts by exchanging the nodes' contents while the nodes stay linked as they were, so a node
// pointer kept from before may lead to a different layer afterwards. Layers with zorders 5, 2 and
// 9 end up in the order 2, 5, 9 and are then renumbered 0, 1, 2.
void BUSL_ScenePlayManage::BUSL_SortLayerByZorder() {
  if (pLayerList == nullptr) return;
  const int count = pLayerList->count;
  for (int i = 0; i < count; ++i) {
    ZNodeClass *a = pLayerList->SearchNode(i);
    for (int j = i + 1; j < count; ++j) {
      ZNodeClass *b = pLayerList->SearchNode(j);
      if (a == nullptr || b == nullptr || a->content == nullptr || b->content == nullptr) continue;
      // Equal values are not exchanged with each other, but their order can still change: 5a, 5b,
      // 2 becomes 2, 5b, 5a when the 2 moves to the front.
      if (LayerOf(a)->layer_info.zorder > LayerOf(b)->layer_info.zorder) {
        void *content = a->content;
        a->content = b->content;
        b->content = content;
      }
    }
  }
  // Renumbering removes gaps and ties, so that a layer's zorder equals its position in the list.
  // As zorder is stored in a byte, this holds for up to 256 layers.
  for (int k = 0; k < count; ++k) {
    if (BUSL_LayerManage *layer = LayerOf(pLayerList->SearchNode(k)))
      layer->layer_info.zorder = static_cast<std::uint8_t>(k);
  }
}
