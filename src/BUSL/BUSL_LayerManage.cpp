// The layer object and its place in the layer record pool.
#include "BUSL_LayerManage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "BUSL_BackBoardManage.h"
#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_HVSplitCalcParm.h"
#include "BUSL_HVSplitScalers.h"
#include "BUSL_ScenePlayManage.h"
#include "BUSL_ScreenListManage.h"
#include "MIO_JSON.h"
#include "MIO_Log.h"
#include "MIO_Malloc.h"
#include "ZListClass.h"
#include "busl_ddr_manage.h"

// The counterpart of BUSL_CreateLayerManageStruct. The record came from the DDR pool under
// EN_DDR_LAYER, so it is handed back under that same kind. With no pool the call does nothing.
void BUSL_LayerManage::Dispose() {
  if (p_busl_ddrmanage != nullptr) p_busl_ddrmanage->ddr_unregister(EN_DDR_LAYER, this);
}

// Takes a fresh record from the pool. The result is null both when the pool does not exist and
// when it has no record to give, so callers must test it, as BUSL_LayerManageDeepCopy does.
BUSL_LayerManage *BUSL_CreateLayerManageStruct() {
  if (p_busl_ddrmanage == nullptr) {
    MLOG_ERROR("FAULT: POINT: busl_ddrmanage is NULL");
    return nullptr;
  }
  auto *layer = static_cast<BUSL_LayerManage *>(p_busl_ddrmanage->ddr_register(EN_DDR_LAYER));
  if (layer == nullptr) return nullptr;
  BUSL_InitPtrFunction(layer);
  return layer;
}

// The layer's operations are member functions; nothing in the record needs setting yet.
void BUSL_InitPtrFunction(BUSL_LayerManage *) {}

// Shared by the whole file. A hook that is set takes over its operation completely. Placing and
// closing a layer look here before they look at the screen, so with a hook set the built-in
// pipelines never run.
BUSL_LayerHooks g_layer_hooks;

namespace {

// Least forms of the layer code: each logs the layer and answers through its hook, 0
// without one.
template <class Hook, class... Args>
en_err_code Answer(const Hook &hook, Args &&...args) {
  return hook ? hook(std::forward<Args>(args)...) : ACK_OK;
}

// Which pipeline places a layer: a background or logo layer its own, on any screen; the
// window calculation for a normal or cut layer of a normal screen and for a layer of the
// multiviewer's AUX screen; the AUX card's for an AUX layer in the program of another AUX
// screen (its preview is on no card); none for the rest, a normal layer on such a screen
// included.
enum class Pipeline { kNone, kWindow, kAux, kBkg, kLogo };

// The screen the layer's address names, or none.
BUSL_ScreenManage *AddressedScreen(const Layer_Identi_t &identi) {
  // The box or its screen lists may be absent. Both cases end in the same null as a screen that is
  // not found, so callers need only one test.
  BUSL_ScreenListManage *lists =
      gpBoxManage != nullptr ? gpBoxManage->ScreenListManage.get() : nullptr;
  return lists != nullptr ? lists->Func_SearchScreen(identi.screenID, identi.screenType) : nullptr;
}

// The layer's pipeline on its screen; none (logged) when the screen does not exist.
Pipeline LayerPipeline(const BUSL_ScreenManage *screen, const Layer_Identi_t &identi) {
  if (screen == nullptr) {
    MLOG_ERROR("FAULT: screen %d/%d of layer %d not found", identi.screenID, identi.screenType,
               identi.layerId);
    return Pipeline::kNone;
  }
  if (identi.layerType == en_BkgLayer) return Pipeline::kBkg;
  if (identi.layerType == en_LogoLayer) return Pipeline::kLogo;
  if (screen->screen_Type == NorScreenType &&
      (identi.layerType == en_NorLayer || identi.layerType == en_CutLayer))
    return Pipeline::kWindow;
  // Asked before the AUX card test, so a multiviewer screen never reaches that card, whatever its
  // screen_Type. Neither the layer type nor the scene matters here, since background and logo
  // layers have already left.
  if (screen->BUSL_isMVRAuxScreen()) return Pipeline::kWindow;
  if (screen->screen_Type == AuxScreenType && identi.layerType == en_AuxLayer &&
      identi.sceneType == LAYER_IN_PGM)
    return Pipeline::kAux;
  return Pipeline::kNone;
}

// An AUX layer change: the screen's outputs frozen while the AUX card's scalers are
// rewritten, its frame memory erased before and after they show again, each step latched
// and given frame periods of the screen (8 ms at least) to settle.
en_err_code AuxLayerChange(BUSL_ScreenManage &screen, BUSL_LayerManage &layer,
                           Layer_Identi_t identi) {
  // The rate is in hundredths of a hertz: 5000 gives 100000 / 5000 = 20 ms a frame. A rate of zero
  // or less counts as 6000, which gives 16 ms after integer division. The cap of 12000 is what
  // keeps the period from falling below 8 ms.
  const int rate = screen.frame_rate <= 0 ? 6000 : std::min(screen.frame_rate, 12000);
  const unsigned frame_ms = 100000u / static_cast<unsigned>(rate);
  BUSL_BackBoardManage *board = BUSL_RootBackBoard();
  // Without a backboard the latch is skipped, but the sequence and its waits still run to the end.
  const auto update = [board] {
    if (board != nullptr) board->FpgaGlobalUpdate();
  };
  const auto wait = [frame_ms](unsigned frames) {
    g_layer_timing.frame_sleep_ms(frames * frame_ms);
  };
  // The freeze (1) must be latched and given its three frames before AuxCalcWinParam runs, or the
  // scaler rewrite could show on the outputs. The same call with 0 further down undoes it, so the
  // two must stay paired with the same layer and scene.
  screen.BUSL_FreezeLayerScalerAndNoUsedScaler(identi.layerId, identi.sceneType, 1);
  update();
  wait(3);
  // A failure is only kept and logged here. Returning now would leave the outputs frozen, so the
  // thaw and the second erase still run and the error is returned at the end.
  const en_err_code placed = AuxCalcWinParam(&screen, &layer, identi);
  if (placed != ACK_OK) MLOG_ERROR("FAULT: AuxCalcWinParam Error");
  update();
  wait(2);
  Aux_ddr_use_ease(&layer, 0);
  wait(3);
  screen.BUSL_FreezeLayerScalerAndNoUsedScaler(identi.layerId, identi.sceneType, 0);
  update();
  wait(3);
  // The second erase comes only after the thaw has been latched and has settled. By then the
  // caller has been blocked for 3 + 2 + 3 + 3 = 11 frame periods, about 176 ms at 16 ms a frame.
  Aux_ddr_use_ease(&layer, 1);
  return placed;
}

}  // namespace

// AuxLayerChange sleeps only through frame_sleep_ms of this object, so replacing that member
// changes every wait in the sequence.
BUSL_LayerTiming g_layer_timing;

// Places the layer at the address passed in, which is not read back from layer_info. The hook is
// tried first, then the screen is looked up and LayerPipeline picks the one calculation to run.
en_err_code BUSL_LayerManage::Func_setLayerCalcParam(Layer_Identi_t identi,
                                                     std::uint8_t scaler_less_calc) {
  MLOG_INFO("FUNCTION: Func_setLayerCalcParam (screen %d/%d, layer %d/%d, scene %d, flag %d)",
            identi.screenID, identi.screenType, identi.layerId, identi.layerType, identi.sceneType,
            scaler_less_calc);
  if (g_layer_hooks.Func_setLayerCalcParam)
    return g_layer_hooks.Func_setLayerCalcParam(*this, identi, scaler_less_calc);
  BUSL_ScreenManage *screen = AddressedScreen(identi);
  const Pipeline pipeline = LayerPipeline(screen, identi);
  // LayerPipeline answers kNone both for a missing screen and for a layer that no pipeline places.
  // This test tells them apart: the first is an error, the second ends in ACK_OK. It also guards
  // the dereference of screen in the AUX case.
  if (screen == nullptr) return ACK_MANAGE_RAM_ERROR;
  switch (pipeline) {
    case Pipeline::kWindow:
      return CalcWinParam(screen, this, identi);
    case Pipeline::kAux:
      return AuxLayerChange(*screen, *this, identi);
    case Pipeline::kBkg: {
      const en_err_code placed = BKG_CalcPara_New(screen, this, identi);
      if (placed != ACK_OK) MLOG_ERROR("FAULT: BKG_CalcPara_New Error");
      return placed;
    }
    case Pipeline::kLogo: {
      const en_err_code placed = Logo_CalcPara(screen, this, identi);
      if (placed != ACK_OK) MLOG_ERROR("FAULT: Logo_CalcPara Error");
      return placed;
    }
    case Pipeline::kNone:
      break;
  }
  return ACK_OK;
}

// Closes the layer at the address stored in its own layer_info. A lookup that fails passes null
// on, and the form that takes the screen turns it into ACK_MANAGE_RAM_ERROR.
en_err_code BUSL_LayerManage::Func_CloseLayer() {
  // A hook answers without the screen being looked for.
  return Func_CloseLayer(g_layer_hooks.Func_CloseLayer ? nullptr
                                                       : AddressedScreen(layer_info.layer_Identi));
}

// For callers that already hold the screen. It chooses through the same LayerPipeline as
// Func_setLayerCalcParam, so a layer is released by the pipeline that its current address selects.
// A new pipeline needs a case in both switches.
en_err_code BUSL_LayerManage::Func_CloseLayer(BUSL_ScreenManage *screen) {
  const Layer_Identi_t &identi = layer_info.layer_Identi;
  MLOG_INFO("FUNCTION: Func_CloseLayer (screen %d, layer %d)", identi.screenID, identi.layerId);
  if (g_layer_hooks.Func_CloseLayer) return g_layer_hooks.Func_CloseLayer(*this);
  const Pipeline pipeline = LayerPipeline(screen, identi);
  if (screen == nullptr) return ACK_MANAGE_RAM_ERROR;
  switch (pipeline) {
    case Pipeline::kWindow:
      return LayerScalerChannalRelaese(screen, this, identi.sceneType);
    case Pipeline::kAux:
      // LayerPipeline gives kAux only to a layer whose scene is LAYER_IN_PGM, so the constant
      // equals identi.sceneType here.
      return AUXLayerScalerChannalRelaese(screen, this, LAYER_IN_PGM);
    case Pipeline::kBkg:
      return BKGConfigInfoRelease(screen, this);
    case Pipeline::kLogo:
      return LogoScalerChannalRelaese(screen, this);
    case Pipeline::kNone:
      break;
  }
  return ACK_OK;
}

en_err_code BUSL_LayerManage::Func_setLayerAuxUmdParam(Layer_Identi_t identi) {
  MLOG_INFO("FUNCTION: Func_setLayerAuxUmdParam (screen %d, layer %d)", identi.screenID,
            identi.layerId);
  return Answer(g_layer_hooks.Func_setLayerAuxUmdParam, *this, identi);
}

en_err_code BUSL_LayerManage::DAT_UpdateLayerSelect(std::uint8_t select, Layer_Identi_t identi,
                                                    std::uint8_t setEn) {
  MLOG_INFO("FUNCTION: DAT_UpdateLayerSelect (screen %d, layer %d, select %d, setEn %d)",
            identi.screenID, identi.layerId, select, setEn);
  return Answer(g_layer_hooks.DAT_UpdateLayerSelect, *this, select, identi, setEn);
}

en_err_code BUSL_LayerManage::Func_setLayerSelect(std::uint8_t selected, Layer_Identi_t identi) {
  MLOG_INFO("FUNCTION: Func_setLayerSelect (screen %d, layer %d, selected %d)", identi.screenID,
            identi.layerId, selected);
  return Answer(g_layer_hooks.Func_setLayerSelect, *this, selected, identi);
}

en_err_code BUSL_ResetLayerCrop(BUSL_LayerManage *layer, std::uint32_t sourceId,
                                std::uint8_t sourceType) {
  if (layer == nullptr) {
    MLOG_ERROR("FAULT: POINT: BUSL_LayerManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  MLOG_INFO("FUNCTION: BUSL_ResetLayerCrop (layer %d, sourceId 0x%x, sourceType %d)",
            layer->layer_info.layer_Identi.layerId, sourceId, sourceType);
  return Answer(g_layer_hooks.BUSL_ResetLayerCrop, *layer, sourceId, sourceType);
}

// The caller owns the returned object and must free it. A null result means a null layer or a
// failed allocation or insertion. With a hook set, the hook's object is returned as it is.
MIO_JSON *BUSL_GetLayerFullDetail(BUSL_LayerManage *layer) {
  if (layer == nullptr) return nullptr;
  if (const auto &hook = g_layer_hooks.BUSL_GetLayerFullDetail) return hook(*layer);
  const Layer_Identi_t &identi = layer->layer_info.layer_Identi;
  const layer_source_t &source = layer->layer_info.layer_source;
  MIO_JSONPtr detail(MIO_JSON_CreateObject());
  const struct {
    const char *key;
    std::uint32_t value;
  } fields[] = {{"screenId", identi.screenID},   {"screenType", identi.screenType},
                {"sceneType", identi.sceneType}, {"layerId", identi.layerId},
                {"layerType", identi.layerType}, {"sourceType", source.type},
                {"sourceId", source.id}};
  // Testing detail inside the loop also covers a failed MIO_JSON_CreateObject, as the table is
  // never empty and the first pass returns. On an early return the smart pointer frees the partly
  // built object.
  for (const auto &f : fields)
    if (!detail || !MIO_JSON_AddItemToObject(detail.get(), f.key, MIO_JSON_CreateNumber(f.value)))
      return nullptr;
  return detail.release();
}

// Only the layer is checked. The screen goes to the hook as given, so a hook must be ready for a
// null one.
en_err_code Func_UpdateMvrLayerHdcp(BUSL_ScreenManage *screen, BUSL_LayerManage *layer) {
  if (layer == nullptr) return ACK_MANAGE_RAM_ERROR;
  MLOG_INFO("FUNCTION: Func_UpdateMvrLayerHdcp (layer %d)", layer->layer_info.layer_Identi.layerId);
  return Answer(g_layer_hooks.Func_UpdateMvrLayerHdcp, screen, *layer);
}

en_err_code BUSL_GetLayerWindowInfo(const BUSL_LayerManage *layer, size_pos_info_t *out) {
  if (layer == nullptr || out == nullptr) {
    MLOG_ERROR("FAULT:  NULL check Error");
    return ACK_MANAGE_RAM_ERROR;
  }
  // The braces below fill size_pos_info_t by position, size first and then place. Reordering that
  // struct's members would silently swap the values.
  const layer_window_t &w = layer->layer_info.layer_window;
  *out = {w.width, w.height, w.x, w.y};
  return ACK_OK;
}

// The result points into the layer's own record and is not a copy: writing through it changes the
// layer, and it must not outlive the record. Id and type must both match, the first matching entry
// wins, and null means there is none.
layer_source_crop_t *BUSL_GetLayerCropInfo(BUSL_LayerManage *layer, std::uint32_t sourceId,
                                           std::uint8_t sourceType) {
  if (layer == nullptr) return nullptr;
  layer_source_t &source = layer->layer_info.layer_source;
  // The count comes back from the pool image; it never reaches past the entries.
  const int n = std::min<int>(source.crop_num, LAYER_SOURCE_CROP_NUM);
  for (int i = 0; i < n; ++i) {
    layer_source_crop_t &crop = source.layer_source_crop[i];
    if (crop.id == sourceId && static_cast<std::uint8_t>(crop.type) == sourceType) return &crop;
  }
  return nullptr;
}

en_err_code BUSL_GetLayerBorderInfo(const BUSL_LayerManage *layer, layer_border_basic_info_t *out) {
  if (!MIO_Point_Assert(layer, "stu") || !MIO_Point_Assert(out, "borderInfo"))
    return ACK_MANAGE_RAM_ERROR;
  const layer_border_info_t &b = layer->layer_info.layer_border;
  out->enable = b.enable;
  out->type = b.type;
  // hWidth becomes the width and vWidth the height. Both are narrowed to 8 bits, so they come
  // through exactly only up to 255.
  out->width = static_cast<std::uint8_t>(b.hWidth);
  out->height = static_cast<std::uint8_t>(b.vWidth);
  out->border_color = {b.opacity, b.R, b.G, b.B};
  return ACK_OK;
}

// A list visitor. The owner pointer is cast without a check, so the walk must be started with a
// BUSL_ScenePlayManage. needNoVS is only ever raised here, so the caller has to clear it before
// the walk for the result to reflect this walk alone.
int _ForeachLayerForNoVS(ZListClass *, ZNodeClass *node, int, void *owner, void *, void *) {
  auto *layer = node == nullptr ? nullptr : static_cast<BUSL_LayerManage *>(node->content);
  if (layer == nullptr || owner == nullptr) return 0;
  const auto &hook = g_layer_hooks._ForeachLayerForNoVS;
  if (hook && hook(*layer)) static_cast<BUSL_ScenePlayManage *>(owner)->needNoVS = 1;
  return 0;
}

// The same kind of visitor, but the hook's answer is not used and the walk needs no owner. Empty
// nodes are passed over.
int _foreach_layer_inputbackup(ZListClass *, ZNodeClass *node, int, void *, void *, void *) {
  auto *layer = node == nullptr ? nullptr : static_cast<BUSL_LayerManage *>(node->content);
  if (layer == nullptr) return 0;
  if (const auto &hook = g_layer_hooks._foreach_layer_inputbackup) hook(*layer);
  return 0;
}

// The window calculation comes with the multiviewer layers; until then it is only logged.
en_err_code BUSL_LayerManage::_MVRWindowCalcParam() {
  MLOG_INFO("FUNCTION: _MVRWindowCalcParam (screen %d, layer %d)", layer_info.layer_Identi.screenID,
            layer_info.layer_Identi.layerId);
  return ACK_OK;
}

namespace {

// Frees the layer's bindings among shrink scalers [first, last] of one output card (whose
// mutex the caller holds), marking what came free in the slot's entry. A zoom scaler is
// freed only behind a shrink scaler that held this layer: layer ids repeat across screens,
// and another screen's layer may sit on the same card.
void CleanCardBank(BUSL_ScalerManage &pool, std::uint8_t slot, const ScalerBank &bank,
                   const BUSL_LayerManage &layer, CardUsedScalerInfo_t &entry) {
  const Layer_Identi_t &id = layer.layer_info.layer_Identi;
  for (int k = bank.first; k <= bank.last; ++k) {
    ShrinkScalerInfo_t &x = pool.ScalerInfo[k].shrink_scaler;
    if (x.bind_times == 0 || x.screen_id != id.screenID) continue;
    // Keeps the search and the shift below within the first two list entries, even if the stored
    // count is larger.
    const int bound = std::min<int>(x.bind_times, 2);
    int e = 0;
    while (e < bound && x.layer_id_list[e] != id.layerId) ++e;
    if (e == bound) continue;
    // Closes the gap so that the bound ids stay at the front. With ids {7, 9}, removing 7 gives
    // {9, SCALER_UNBOUND} and bind_times 1.
    for (; e + 1 < bound; ++e) x.layer_id_list[e] = x.layer_id_list[e + 1];
    x.layer_id_list[bound - 1] = SCALER_UNBOUND;
    x.bind_times = static_cast<std::uint8_t>(bound - 1);
    // Only the last layer to leave frees the shrink scaler. In the {7, 9} case it still serves
    // layer 9, so it keeps its screen and is not marked in the entry.
    if (x.bind_times == 0) {
      MLOG_INFO("release shrink_scaler  slot_id = %d scalerId = %d\n", slot, k);
      entry.is_used = 1;
      entry.slotId = slot;
      entry.usedScalerInfo[k].shrinkScalerId = 1;
      x.screen_id = SCALER_UNBOUND;
    }
    // Runs even when another layer keeps the shrink scaler, because each zoom scaler belongs to a
    // single layer and this layer's can be freed on its own.
    for (int j = 0; j < ZOOM_SCALER_NUM; ++j) {
      ZoomScalerInfo_t &zoom = pool.ScalerInfo[k].zoom_scaler[j];
      if (zoom.bind_sta != 1 || zoom.layer_id != id.layerId) continue;
      zoom.bind_sta = 0;
      zoom.layer_id = SCALER_UNBOUND;
      entry.is_used = 1;
      entry.slotId = slot;
      entry.usedScalerInfo[k].zoomScalerId[j] = 1;
      MLOG_INFO(
          "release zoom_scaler send   slot_id = %d  pos = %d   shrink scaler id = %d   zoom "
          "scaler id = %d\n",
          slot, j, k, j);
    }
  }
}

// A program layer of an AUX screen on the AUX card: every AUX scaler and memory block of
// its screen comes free.
void CleanAuxCard(const BUSL_LayerManage &layer, CardUsedScalerInfo_t &entry) {
  BUSL_ScalerManage *pool = BUSL_CardScalers(AUX_SLOT);
  if (pool == nullptr) return;
  const std::uint8_t screen = layer.layer_info.layer_Identi.screenID;
  // Unlike CleanCardBank, this function takes the card's mutex itself, so the caller must not
  // already hold it. The lock lasts to the return and also covers DDRRecordFree.
  MIO_LockGuard lock(pool->mutex, SCALER_POOL_LOCK);
  AuxScalerInfo_t &aux = pool->AuxScalerInfo;
  // Zoom scalers are recorded under the last shrink scaler freed, or under 0 if none was. If 2 and
  // 5 come free, the zoom scaler at position 1 is marked in usedScalerInfo[5].zoomScalerId[1].
  int last_freed = 0;
  for (int k = 0; k < SCALER_NUM; ++k) {
    ShrinkScalerInfo_t &x = aux.shrink_scaler[k];
    if (x.bind_times == 0 || x.screen_id != screen) continue;
    x.bind_times = 0;
    x.screen_id = 0;
    entry.is_used = 1;
    entry.slotId = AUX_SLOT;
    entry.usedScalerInfo[k].shrinkScalerId = 1;
    last_freed = k;
  }
  pool->DDRRecordFree(screen);
  const layer_Scaler_info_t &lists = layer.layerScalerInfo;
  const int n = std::min<int>(lists.old_intf_num, LAYER_OLD_INTF_NUM);
  for (int i = 0; i < n; ++i) {
    const std::uint8_t pos = lists.old_intf[i].interface_pos;
    // The AUX card has one zoom scaler per connector.
    if (pos >= ZOOM_SCALER_NUM) {
      MLOG_WARN("AUX output position %d has no zoom scaler", pos);
      continue;
    }
    aux.zoom_scaler[pos].bind_sta = 0;
    aux.zoom_scaler[pos].screen_id = 0;
    entry.is_used = 1;
    entry.slotId = AUX_SLOT;
    entry.usedScalerInfo[last_freed].zoomScalerId[pos] = 1;
  }
}

}  // namespace

en_err_code BUSL_GetLayerUsedScalerInfoAndClean(BUSL_LayerManage *layer,
                                                CardUsedScalerInfo_t *table, std::uint8_t count) {
  // The arguments are checked, in their order, by the form that takes the screen.
  const bool usable = layer != nullptr && table != nullptr && count == SLOT_NUM;
  // The lookup reads the layer, so it is skipped when an argument is bad. The null screen passed
  // instead does no harm to the report, because the other form tests the arguments before the
  // screen.
  BUSL_ScreenManage *screen = usable ? AddressedScreen(layer->layer_info.layer_Identi) : nullptr;
  return BUSL_GetLayerUsedScalerInfoAndClean(screen, layer, table, count);
}

// Frees the scalers the layer held on the cards in its old lists and notes them in the table,
// which is indexed by slot number. Marks are only added, never cleared, so the caller must start
// from a zeroed table and may collect several layers in it.
en_err_code BUSL_GetLayerUsedScalerInfoAndClean(BUSL_ScreenManage *screen, BUSL_LayerManage *layer,
                                                CardUsedScalerInfo_t *table, std::uint8_t count) {
  if (layer == nullptr || table == nullptr) {
    MLOG_ERROR("POINT NULL check Error");
    return ACK_MANAGE_RAM_ERROR;
  }
  if (count != SLOT_NUM) {
    MLOG_ERROR("FAULT: pUsedScalerInfo_len check Error (%d)", count);
    return ACK_MANAGE_DATA_MISMATCH;
  }
  if (screen == nullptr) {
    MLOG_ERROR("FAULT:  pFatherScreen in pScenePlayManage is NULL.");
    return ACK_MANAGE_RAM_ERROR;
  }
  const Layer_Identi_t &id = layer->layer_info.layer_Identi;
  const auto scene = static_cast<_en_Layer_Status_t>(id.sceneType);
  const bool mvr_feed = screen->BUSL_isMVRAuxScreen();
  if (screen->screen_Type == NorScreenType || mvr_feed) {
    if (mvr_feed && scene == LAYER_IN_PVW) return ACK_OK;
    ScalerBank bank = BUSL_SceneScalerBank(*screen, scene, false);
    // An AUX layer in program uses this bank in place of the one its scene gives. Both ends count,
    // so it covers four scalers, 12 to 15.
    if (scene == LAYER_IN_PGM && id.layerType == en_AuxLayer) bank = {12, 15};
    // With no bank there is nothing to free, and the old lists are left as they were.
    if (bank.empty()) return ACK_OK;
    layer_Scaler_info_t &lists_of = layer->layerScalerInfo;
    const int slots = std::min<int>(lists_of.old_slot_num, OUTPUT_SLOT_NUM);
    for (int i = 0; i < slots; ++i) {
      const std::uint8_t slot = lists_of.old_slot[i];
      BUSL_ScalerManage *pool = BUSL_CardScalers(slot);
      if (pool == nullptr) continue;
      // Each card is locked only for its own pass, so no two card mutexes are held at once by this
      // loop.
      MIO_LockGuard lock(pool->mutex, SCALER_POOL_LOCK);
      CleanCardBank(*pool, slot, bank, *layer, table[slot]);
    }
    // The bindings are gone, so the lists that led to them are emptied. A second call then finds
    // no slots and frees nothing.
    lists_of.old_slot_num = 0;
    std::memset(lists_of.old_slot, 0, sizeof lists_of.old_slot);
    lists_of.old_intf_num = 0;
    std::memset(lists_of.old_intf, 0, sizeof lists_of.old_intf);
    return ACK_OK;
  }
  if (screen->screen_Type == AuxScreenType && scene == LAYER_IN_PGM)
    CleanAuxCard(*layer, table[AUX_SLOT]);
  return ACK_OK;
}

// Makes a second layer for another scene. The scaler lists are not copied, so the source's scaler
// bindings stay with the source alone. The copy is a pool record of its own and goes back through
// Dispose.
BUSL_LayerManage *BUSL_LayerManageDeepCopy(const BUSL_LayerManage *src, const char *path,
                                           std::uint8_t sceneType) {
  if (src == nullptr || path == nullptr) {
    MLOG_ERROR("FAULT:  check error");
    return nullptr;
  }
  BUSL_LayerManage *copy = BUSL_CreateLayerManageStruct();
  if (copy == nullptr) {
    MLOG_ERROR("FAULT: pLayerManage is NULL");
    return nullptr;
  }
  // A path longer than the field is cut to fit and still ends in a terminator.
  std::snprintf(copy->path, sizeof copy->path, "%s", path);
  copy->layer_info = src->layer_info;
  copy->layerMaskRatio = src->layerMaskRatio;
  copy->source_width = src->source_width;
  copy->source_height = src->source_height;
  // Must follow the copy of layer_info, which would otherwise overwrite it with the source's
  // scene.
  copy->layer_info.layer_Identi.sceneType = static_cast<Layer_Status_t>(sceneType);
  return copy;
}

// Writes each byte of the text as two hex digits, so "A1" becomes "4131", and returns the number
// of digits without the terminator. Null pointers or a zero size give 0 and leave out untouched.
int ascii_stringtohex(const char *text, char *out, std::size_t size) {
  if (text == nullptr || out == nullptr || size == 0) return 0;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::size_t n = 0;
  // Room is needed for a whole pair and the terminator. With size 6, two bytes fit as four digits
  // and a third is dropped, so the output never ends in half a byte.
  for (const char *c = text; *c != '\0' && n + 2 < size; ++c) {
    // Where char is signed, a byte of 0x80 or more would be negative and the shift would give a
    // negative index into kDigits.
    const auto byte = static_cast<unsigned char>(*c);
    out[n++] = kDigits[byte >> 4];
    out[n++] = kDigits[byte & 0x0F];
  }
  out[n] = '\0';
  return static_cast<int>(n);
}
