// Screen setting updates: the enable (outputs, mosaic and what follows a change of them:
// the outputs' geometry and settings, the layers that show the screen, fade, mix and the
// genlock), the general, colour, selection, HDR and no-signal sections, the scaler freeze,
// the layer queries and the clearing of a screen at deletion. The screen's HDCP state is in
// BUSL_ScreenHdcp.cpp. The callers hold the screen's list for reading (the deletion for
// writing) and, from the command group, the screen's own lock.
#include <atomic>
#include <cstring>
#include <mutex>

#include "BUSL_AuxiliaryFuncManage.h"
#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_InterfaceManage.h"
#include "BUSL_LayerManage.h"
#include "BUSL_ScalerManage.h"
#include "BUSL_ScreenGenlock.h"
#include "BUSL_ScreenListManage.h"
#include "BUSL_ScreenManage.h"
#include "MIO_Log.h"

namespace {

constexpr std::uint8_t kAllLayers = 255;
constexpr std::uint8_t kAnyType = 255;
constexpr std::uint32_t kAnyId = 0xFFFFFFFF;
constexpr int kNameSize = 128;

// The genlock signal state reported last, for the whole process: each state is reported
// once, whichever screen's enable reaches it. One lock keeps the comparison, the device's
// copy and the event together, as two ports' enables may report at once.
std::mutex g_genlock_report_lock;
int g_reported_genlock_status = EN_GENLOCK_SIGNAL_OFF;

// Merges a section (when there is one) and writes the object's file either way, so that
// every file of an enabled screen exists.
void StoreAndSave(DAT_DataClass *data, const MIO_JSON *section) {
  if (data == nullptr) return;
  if (section != nullptr) data->JsonToData(section);
  _SaveDataInScreen(data);
}

std::uint32_t InterfaceIdOf(int slot, int connector, int split) {
  return static_cast<std::uint32_t>(slot & 0xFF) << 16 |
         static_cast<std::uint32_t>(connector & 0xFF) << 8 |
         static_cast<std::uint32_t>(split & 0xFF);
}

int CountSelected(ZListClass *, ZNodeClass *node, int, void *, void *count, void *) {
  const auto *layer =
      node != nullptr ? static_cast<const BUSL_LayerManage *>(node->content) : nullptr;
  if (layer != nullptr && layer->layer_info.selected != 0) ++*static_cast<int *>(count);
  return 0;
}

BUSL_ScreenListManage *Lists() {
  return gpBoxManage != nullptr ? gpBoxManage->ScreenListManage.get() : nullptr;
}

// Calls fn(screen) for every screen of one kind, through the list's own lock: the caller
// may hold another list's lock, never this one's for writing.
template <class Fn>
void ForEachListed(std::uint8_t type, Fn &&fn) {
  BUSL_ScreenListManage *lists = Lists();
  ZListClass *list = lists != nullptr ? lists->ListOf(type).list : nullptr;
  if (list == nullptr) return;
  list->Foreach(&fn, nullptr, [](ZListClass *, ZNodeClass *node, int, void *, void *f, void *) {
    auto *screen = node != nullptr ? static_cast<BUSL_ScreenManage *>(node->content) : nullptr;
    if (screen != nullptr) (*static_cast<std::remove_reference_t<Fn> *>(f))(*screen);
    return 1;
  });
}

// What the new mosaic asks of the layers: mark 1 also re-evaluates the outputs' settings
// and the genlock.
struct Marks {
  bool outputs = false;  // 1: an output added or removed
  bool own = false;      // 2: this screen's layers
  bool mvr = false;      // 3: the multiviewer windows showing the screen
  bool aux = false;      // 4: the AUX layers showing its program
};

// One entry of the change table: the output cards' side of an output that came, went or
// changed its crop, feather or place.
void ApplyOutputChange(BUSL_ScreenManage &s, int position, const outputs_change_Symbol_t &e,
                       const MIO_JSON *outputs, Marks &marks) {
  const auto slot = static_cast<std::uint8_t>(position / 4);
  const auto connector = static_cast<std::uint8_t>(position % 4);
  const std::uint32_t id = InterfaceIdOf(slot, connector, 0);
  BUSL_InterfaceManage *im = BUSL_RootInterfaces();
  MLOG_INFO("SCREEN: ==== i = %d === changeType = %x\n", position, e.changeType);
  if (e.changeType == SCREEN_OUTPUT_REMOVED) {
    marks.outputs = marks.own = marks.mvr = true;
    Func_CleanOutputGenlock(&s, id);
    if (im != nullptr) {
      im->Func_SetInterfacenoVS(slot, connector, 0, 0);
      im->BUSL_ResetInterfaceTestPattern(slot, connector, 0);
      im->BUSL_ResetInterfaceImageQuality(slot, connector, 0);
      im->BUSL_ResetInterfaceAOIAndFeather(slot, connector, 0);
      im->BUSL_ResetInterfaceHDR(slot, connector, 0);
    }
    return;
  }
  if (e.changeType == SCREEN_OUTPUT_ADDED) {
    marks.outputs = marks.own = marks.mvr = true;
    MLOG_INFO("mydebug copy: screen add new itfc, slotid:%d", slot);
    if (s.screen_Type == NorScreenType)
      if (BUSL_DeviceManage *device = BUSL_RootDevice())
        device->BUSL_SetSlotInterfaceCopyMode(slot, 1);
    // A new output starts without crop or feather on its card: both, as at start.
    _SendOutputGeometryInScreen(&s, e.index, MIO_JSON_GetArrayItem(outputs, e.index));
    return;
  }
  if ((e.changeType & SCREEN_CHANGE_CROP) != 0) {
    // The crop block switches the strip's feather off: the maps follow it, as at start.
    _SendOutputGeometryInScreen(&s, e.index, MIO_JSON_GetArrayItem(outputs, e.index));
    marks.own = marks.mvr = marks.aux = true;
    return;
  }
  if ((e.changeType & SCREEN_CHANGE_FEATHER) != 0) {
    for (int side = 0; side < FEATHER_SIDE_NUM; ++side)
      if ((e.changeType & SCREEN_CHANGE_FEATHER_SIDE << side) != 0)
        _SendOutputFeatherSideInScreen(&s, e.index, side);
    return;
  }
  if ((e.changeType & SCREEN_CHANGE_POS) != 0) marks.own = marks.mvr = marks.aux = true;
}

// The layers that depend on the screen's outputs, recalculated.
void Recalculate(const BUSL_ScreenManage &s, const Marks &marks) {
  BUSL_ScreenListManage *lists = Lists();
  if (lists == nullptr) return;
  if (marks.own)
    lists->Func_CalcParamScreenLayerForSource(s.screen_Type, s.screenId, kAnyId, kAnyType);
  if (marks.mvr) {
    lists->Func_CalcParamScreenLayerForSource(MvrScreenType, kAllLayers, s.screenId, SOURCE_PGM);
    lists->Func_CalcParamScreenLayerForSource(MvrScreenType, kAllLayers, s.screenId, SOURCE_PVW);
  }
  if (marks.aux)
    lists->Func_CalcParamScreenLayerForSource(AuxScreenType, kAllLayers, s.screenId, SOURCE_PGM);
}

// The output ids of the stored mosaic, and each output's capacity and card model.
void TakeOutputIds(BUSL_ScreenManage &s, int count, bool *changed) {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  for (int i = 0; i < count; ++i) {
    auto part = [&](const char *key) {
      return s.pScreenMosaicData->GetArray3Int("outputs", i, "interfaceId", key, 0);
    };
    const std::uint32_t id = InterfaceIdOf(part("slotId"), part("connectorId"), part("splitId"));
    if (changed != nullptr && id != s.OutInterfaceId[i]) *changed = true;
    s.OutInterfaceId[i] = id;
    const screen_output_id_t o = BUSL_SplitOutputId(id);
    slot_info_t record{};
    if (device == nullptr || device->BUSL_GetSlotInfoFromData(o.slot, &record) != ACK_OK ||
        o.connector >= SLOT_CONNECTOR_NUM)
      continue;
    s.screen_src_cap = record.connectors[o.connector].capacityMode;
    s.MosicModeID[i] = record.modelId;
  }
  s.SaveMosicModeID();
}

// Step 6 of the enable: a normal or AUX screen's outputs brought in line with its mosaic.
// 0, or the fade's refusal, which ends it.
en_err_code EnableOutputs(BUSL_ScreenManage &s, std::uint8_t oldNum, const std::uint32_t *oldIds,
                          const output_info_t *oldInfos, Marks &marks) {
  DAT_DataClass &mosaic = *s.pScreenMosaicData;
  s.refInterfaceId = InterfaceIdOf(mosaic.GetObjectInt("refInterfaceId", "slotId", 0),
                                   mosaic.GetObjectInt("refInterfaceId", "connectorId", 0),
                                   mosaic.GetObjectInt("refInterfaceId", "splitId", 0));
  bool ids_changed = false;
  TakeOutputIds(s, s.OutInterfaceNum, &ids_changed);
  _CheckOutputsParaInScreen(&s);
  // Kept as the cards expect it: the sync takes a screen whose last output is on the AUX
  // card, although it looks at the first.
  if (s.screen_Type == AuxScreenType && s.OutInterfaceNum > 0 &&
      BUSL_SplitOutputId(s.OutInterfaceId[s.OutInterfaceNum - 1]).slot == AUX_SLOT &&
      (ids_changed || s.OutInterfaceNum != oldNum))
    _SyncAuxScreenTiming(&s);

  outputs_change_Symbol_t table[SCREEN_CHANGE_TABLE_NUM] = {};
  _CheckMosaicOutputsChange(&s, oldNum, oldIds, oldInfos, table);
  MLOG_INFO("SCREEN: Hard Screen_x=%d,Screen_y=%d", s.screen_x, s.screen_y);
  s.screen_x = mosaic.GetObjectInt("window", "x", 0);
  s.screen_y = mosaic.GetObjectInt("window", "y", 0);
  MLOG_INFO("SCREEN: Soft Screen_x=%d,Screen_y=%d", s.screen_x, s.screen_y);

  // Read from a copy: the data class's array getters add the items a position lacks.
  MIO_JSONPtr outputs(mosaic.GetObject("outputs"));
  for (int p = 0; p < SCREEN_CHANGE_TABLE_NUM; ++p)
    if (table[p].changeType != 0) ApplyOutputChange(s, p, table[p], outputs.get(), marks);
  Recalculate(s, marks);
  BUSL_DeviceManage::BUSL_SaveLayerFullDetailToFlash();

  const en_err_code faded = s.Func_SetScreenFtb();
  if (faded != ACK_OK) {
    MLOG_ERROR("FAULT: Func_SetScreenFtb Error");
    return faded;
  }
  s.Func_SetScreenBlendingOutCh();
  s.Func_SetScreenMix(0, 1);
  if (s.screen_src_cap == EN_INTERFACE_DL || s.screen_src_cap == EN_INTERFACE_4K) {
    s.Func_SetScreenFiberOptParam();
    s.Func_SetScreenFiberOptModeParam();
  }
  if (marks.outputs) {
    s.Func_SetScreenTestPattern();
    s.Func_SetScreenImageQuality();
    s.Func_SetScreenHDR();
  }
  BUSL_TestPatternAgain(gpBoxManage != nullptr ? gpBoxManage->AuxiliaryManage.get() : nullptr);
  return ACK_OK;
}

// Step 7: a multiviewer screen takes its outputs; with both screens there (or neither)
// the multiviewer card's outputs are made again for that use.
en_err_code EnableMvrOutputs(BUSL_ScreenManage &s) {
  en_err_code result = ACK_OK;
  if (s.screenId > MVR_SCREEN_MAX_ID) {
    MLOG_ERROR("FAULT: screen_Id[%d] > MVR_SCREEN_NUM", s.screenId);
    result = ACK_MANAGE_PARAM_INVALID;
  }
  TakeOutputIds(s, s.OutInterfaceNum, nullptr);
  BUSL_ScreenListManage *lists = Lists();
  const int both = lists != nullptr ? lists->MVR_en : -1;
  if (both == 3) _ResetMvrCardInterfaces(&s, 1);
  if (both == 0) _ResetMvrCardInterfaces(&s, 0);
  return result;
}

// Step 10: the device genlock applied again to a normal screen whose outputs or rate
// changed, and the signal state reported when it is not the one reported last.
en_err_code ReevaluateGenlock(BUSL_ScreenManage &s) {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (device == nullptr) return ACK_MANAGE_RAM_ERROR;
  // The caller holds the list for reading and this screen for writing; no other pass may
  // change the signal state between its read here and the store.
  const BUSL_GenlockHold hold;
  genlock_info_t genlock{};
  genlockSignal_info_t signal{};
  std::uint16_t freq = 0;
  en_err_code e = device->BUSL_GetGenlockInfoFromData(&genlock);
  if (e == ACK_OK) e = device->BUSL_GetGenlockSignalInfoFromData(&signal);
  if (e == ACK_OK) e = device->BUSL_GetGenlockRefInfo(genlock, signal, &freq);
  int fail = 0;
  if (e == ACK_OK) {
    BUSL_ScreenListManage *lists = Lists();
    if (genlock.type == EN_GENLOCK_INPUT && freq == 0) {
      MLOG_INFO("INPUT res freq[%d]", freq);
      genlock.type = EN_GENLOCK_OFF;
    } else if (genlock.type == EN_GENLOCK_GENLOCK && freq == 0) {
      genlock.type = EN_GENLOCK_OFF;
    } else if (signal.status != EN_GENLOCK_SIGNAL_OFF && lists != nullptr) {
      const en_err_code checked =
          func_check_all_screen_genlock(lists->p_Normal_ScreenHead, &signal, genlock, freq, &fail);
      if (checked != ACK_OK || fail == -1) {
        s.func_set_screen_gen_ftb(IT_BLACK);
        signal.status = EN_GENLOCK_SIGNAL_FAILED;
        if (s.screen_genlock_info.genlock_fail != EN_NORMAL) genlock.type = EN_GENLOCK_OFF;
        device->BUSL_SetGenlockSignalInfoToData(&signal);
        MLOG_ERROR("mydebug genlock: updateScreenEnable genlock check err.");
        e = s.Func_SetScreenGenlock(&signal, genlock, freq);
        s.screen_genlock_info.genlock_signal_info.status = EN_GENLOCK_SIGNAL_FAILED;
      }
    }
  }
  if (e == ACK_OK && fail != -1 && s.OutInterfaceNum > 0) {
    s.func_set_screen_gen_ftb(IT_BLACK);
    if (genlock.type != EN_GENLOCK_OFF) signal.status = EN_GENLOCK_SIGNAL_SYNCING;
    s.Func_SetScreenGenlock(&signal, genlock, freq);
    s.screen_genlock_info.genlock_signal_info.status = signal.status;
  }
  BUSL_ReportScreenGenlockStatus(*device, signal, false);
  return ACK_OK;
}

// The multiviewer windows of one source of this screen, in a multiviewer screen's first
// scene list, recalculated (they draw the screen's name).
void RedrawMvrWindows(const BUSL_ScreenManage &s) {
  ForEachListed(MvrScreenType, [&](BUSL_ScreenManage &mvr) {
    BUSL_ScenePlayManage *scene = mvr.ScenePlayManage[0];
    if (scene == nullptr) return;
    for (Layer_Source_type source : {SOURCE_PGM, SOURCE_PVW})
      if (BUSL_LayerManage *layer = scene->Func_SearchLayer_sourceId(s.screenId, source))
        layer->Func_setLayerCalcParam(layer->layer_info.layer_Identi, 1);
  });
}

// The first layer of scene list `list` of screen `on` that shows `source` of the deleted
// screen, removed.
void RemoveFirstShowing(BUSL_ScreenManage &on, int list, std::uint8_t deleted,
                        Layer_Source_type source) {
  BUSL_ScenePlayManage *scene = on.ScenePlayManage[list];
  if (scene == nullptr) return;
  if (BUSL_LayerManage *layer = scene->Func_SearchLayer_sourceId(deleted, source))
    scene->Func_RemoveLayer(layer->layer_info.layer_Identi);
}

// The multiviewer windows of the deleted screen's program and preview.
en_err_code DeleteScreenMvrLayer(BUSL_ScreenManage &mvr, std::uint8_t deleted) {
  RemoveFirstShowing(mvr, 0, deleted, SOURCE_PGM);
  RemoveFirstShowing(mvr, 0, deleted, SOURCE_PVW);
  return ACK_OK;
}

// The AUX layers of the deleted screen's program, in both scene lists.
en_err_code Delete_NorScreenAuxLayer(BUSL_ScreenManage &aux, std::uint8_t deleted) {
  RemoveFirstShowing(aux, 0, deleted, SOURCE_PGM);
  RemoveFirstShowing(aux, 1, deleted, SOURCE_PGM);
  return ACK_OK;
}

// Each screen of a list under the list's read lock and the screen's own write lock, as the
// handlers hold them, so no handler walks the screen's layers meanwhile.
template <typename Fn>
void ForEachHeld(std::uint8_t type, Fn &&fn) {
  BUSL_ScreenListManage *lists = Lists();
  if (lists == nullptr) return;
  const BUSL_ScreenListManage::ListLock ref = lists->ListOf(type);
  if (ref.list == nullptr || ref.lock == nullptr) return;
  MIO_LockGuard list(*ref.lock, ref.name, EN_LOCK_R);
  for (int i = 0; i < ref.list->count; ++i) {
    BUSL_ScreenManage *screen = BUSL_ScreenListManage::Func_SearchScreen_index(ref.list, i);
    if (screen == nullptr) continue;
    MIO_LockGuard own(screen->rwlock, screen->lock_name, EN_LOCK_W);
    fn(*screen);
  }
}

void UnfreezeAndCloseLayers(BUSL_ScreenManage &s) {
  s.BUSL_FreezeLayerScalerAndNoUsedScaler(kAllLayers, LAYER_IN_PGM, 0);
  s.BUSL_FreezeLayerScalerAndNoUsedScaler(kAllLayers, LAYER_IN_PVW, 0);
  for (BUSL_ScenePlayManage *scene : s.ScenePlayManage)
    if (scene != nullptr) scene->BUSL_CloseAllLayer();
}

// Scalers s of scene bank `bank` (8 of them) or the multiviewer feed's 12-15.
struct ScalerRange {
  int first;
  int last;
};

}  // namespace

void _SaveDataInScreen(DAT_DataClass *data) {
  ZListClass *saves = gpBoxManage != nullptr ? gpBoxManage->pDataList : nullptr;
  if (data != nullptr && !data->Save(saves))
    MLOG_ERROR("FAULT: SaveDataToJSON Error (%s)", data->dataFileName);
}

en_err_code BUSL_CheckScreenEnableItem(const MIO_JSON *item) {
  const MIO_JSON *outputs =
      MIO_JSON_GetObjectItem(MIO_JSON_GetObjectItem(item, "mosaic"), "outputs");
  if (!cJSON_IsArray(outputs)) return ACK_OK;
  const int count = MIO_JSON_GetArraySize(outputs);
  if (count > SCREEN_OUTPUT_NUM) {
    MLOG_ERROR("FAULT: the mosaic names %d outputs, a screen has at most %d", count,
               SCREEN_OUTPUT_NUM);
    return ACK_MANAGE_PARAM_INVALID;
  }
  for (int i = 0; i < count; ++i) {
    const MIO_JSON *output = MIO_JSON_GetArrayItem(outputs, i);
    const MIO_JSON *id = MIO_JSON_GetObjectItem(output, "interfaceId");
    const int slot = MIO_JSON_GetObjectItemInt(id, "slotId", 0);
    const int connector = MIO_JSON_GetObjectItemInt(id, "connectorId", 0);
    const int split = MIO_JSON_GetObjectItemInt(id, "splitId", 0);
    if (slot < 0 || slot >= SLOT_NUM || connector < 0 || connector >= 4 || split != 0) {
      MLOG_ERROR("FAULT: outputs[%d] names (%d, %d, %d), no connector of this chassis", i, slot,
                 connector, split);
      return ACK_MANAGE_PARAM_INVALID;
    }
    const MIO_JSON *feather = MIO_JSON_GetObjectItem(output, "feather");
    // The stored mosaic would drop a longer array whole, keeping the old sides.
    if (MIO_JSON_GetArraySize(feather) > FEATHER_SIDE_NUM) {
      MLOG_ERROR("FAULT: outputs[%d] names %d feather sides, an output has %d", i,
                 MIO_JSON_GetArraySize(feather), FEATHER_SIDE_NUM);
      return ACK_MANAGE_PARAM_INVALID;
    }
    for (int k = 0; k < MIO_JSON_GetArraySize(feather); ++k) {
      const int side = MIO_JSON_GetObjectItemInt(MIO_JSON_GetArrayItem(feather, k), "type", 0);
      if (side < 0 || side >= FEATHER_SIDE_NUM) {
        MLOG_ERROR("FAULT: outputs[%d] feather %d names side %d", i, k, side);
        return ACK_MANAGE_PARAM_INVALID;
      }
    }
  }
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::DAT_UpdateScreenEnable(MIO_JSON *item) {
  if (item == nullptr) {
    MLOG_ERROR("FAULT: MIO_JSON pJson is NULL");
    return ACK_PROTOCOL_JSON_INCOMPLETE;
  }
  MLOG_INFO("FUNCTION: DAT_UpdateScreenEnable(screenId=%d,screenType=%d)", screenId, screen_Type);
  // Ids and sides index tables of the chassis's size: nothing is stored past a bad one.
  if (const en_err_code valid = BUSL_CheckScreenEnableItem(item); valid != ACK_OK) return valid;
  const std::uint8_t old_num = OutInterfaceNum;
  std::uint32_t old_ids[SCREEN_OUTPUT_NUM];
  output_info_t old_infos[SCREEN_OUTPUT_NUM];
  std::memcpy(old_ids, OutInterfaceId, sizeof old_ids);
  std::memcpy(old_infos, outputInfos, sizeof old_infos);

  // The four sections have objects of their own; what is left of the item is the base.
  MIO_JSONPtr mosaic(MIO_JSON_DetachItemFromObject(item, "mosaic"));
  MIO_JSONPtr general(MIO_JSON_DetachItemFromObject(item, "general"));
  MIO_JSONPtr physical(MIO_JSON_DetachItemFromObject(item, "physicalSize"));
  MIO_JSONPtr layout(MIO_JSON_DetachItemFromObject(item, "layout"));
  StoreAndSave(pScreenBaseData, item);
  StoreAndSave(pScreenGeneralData, general.get());
  const auto refresh = [this] {
    return pScreenMosaicData != nullptr
               ? pScreenMosaicData->GetObject3Int("refOutputPara", "timing", "refresh", 0)
               : 0;
  };
  const int refresh_before = refresh();
  StoreAndSave(pScreenMosaicData, mosaic.get());
  const int refresh_now = refresh();
  StoreAndSave(pScreenPhysicalSizeData, physical.get());
  StoreAndSave(pScreenLayoutData, layout.get());

  const MIO_JSON *outputs = MIO_JSON_GetObjectItem(mosaic.get(), "outputs");
  int count = cJSON_IsArray(outputs) ? MIO_JSON_GetArraySize(outputs) : 0;
  // The ids come from what the mosaic object took, which may have refused the array.
  const int stored =
      pScreenMosaicData != nullptr ? pScreenMosaicData->GetArrayValidNum("outputs") : 0;
  if (stored < count) {
    MLOG_ERROR("FAULT: screen %d: the mosaic kept %d of %d outputs", screenId, stored, count);
    count = stored;
  }
  OutInterfaceNum = static_cast<std::uint8_t>(count);
  mosaic.reset();
  general.reset();
  physical.reset();
  layout.reset();

  en_err_code result = ACK_OK;
  Marks marks;
  if (pScreenMosaicData != nullptr &&
      (screen_Type == NorScreenType || screen_Type == AuxScreenType)) {
    const en_err_code faded = EnableOutputs(*this, old_num, old_ids, old_infos, marks);
    if (faded != ACK_OK) return faded;
  } else if (pScreenMosaicData != nullptr && screen_Type == MvrScreenType) {
    result = EnableMvrOutputs(*this);
  }
  if (screen_Type != NorScreenType) return result;
  if (refresh_before != refresh_now) {
    marks.outputs = true;
    // Its free-run routes ports as the genlock passes do, so it is one of them.
    const BUSL_GenlockHold hold;
    func_set_screen_gen_ftb(IT_BLACK);
    genlockSignal_info_t off_signal{};
    result = Func_SetScreenGenlock(&off_signal, genlock_info_t{}, 0);
  }
  if (marks.outputs) ReevaluateGenlock(*this);
  return result;
}

en_err_code BUSL_ScreenManage::DAT_UpdateScreenGeneral(const MIO_JSON *general) {
  if (general == nullptr || pScreenGeneralData == nullptr) {
    MLOG_ERROR("FAULT: MIO_JSON pScreen is NULL");
    return ACK_PROTOCOL_JSON_INCOMPLETE;
  }
  char before[kNameSize] = {};
  char now[kNameSize] = {};
  pScreenGeneralData->GetString("name", before, sizeof before);
  pScreenGeneralData->JsonToData(general);
  _SaveDataInScreen(pScreenGeneralData);
  pScreenGeneralData->GetString("name", now, sizeof now);
  if (std::strcmp(before, now) == 0) {
    MLOG_INFO("ParaCMP:  eq s[%s], n[%s]", before, now);
    return ACK_OK;
  }
  MLOG_INFO("ParaCMP: differ s[%s], n[%s]", before, now);
  RedrawMvrWindows(*this);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::DAT_UpdateScreenBackgroundColor(const MIO_JSON *color) {
  if (color == nullptr || pScreenBKgroundColorData == nullptr) {
    MLOG_ERROR("FAULT: MIO_JSON pScreen is NULL");
    return ACK_PROTOCOL_JSON_INCOMPLETE;
  }
  pScreenBKgroundColorData->JsonToData(color);
  MLOG_INFO("SCREEN: R[%d],G[%d],B[%d]", pScreenBKgroundColorData->GetInt("R", 50),
            pScreenBKgroundColorData->GetInt("G", 50), pScreenBKgroundColorData->GetInt("B", 50));
  _SaveDataInScreen(pScreenBKgroundColorData);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::DAT_UpdateScreenSelected(std::uint8_t selected) {
  if (pScreenBaseData == nullptr) {
    MLOG_ERROR("FAULT: DAT_DataClass pScreenBaseData is NULL");
    return ACK_PROTOCOL_JSON_INCOMPLETE;
  }
  if (pScreenBaseData->GetInt("selected", 0) == selected) return ACK_OK;
  pScreenBaseData->SetInt("selected", selected);
  _SaveDataInScreen(pScreenBaseData);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::DAT_UpdateScreenHDR(const MIO_JSON *hdr) {
  if (hdr == nullptr || pScreenHdrData == nullptr) {
    MLOG_ERROR("FAULT: MIO_JSON pScreen is NULL");
    return ACK_PROTOCOL_JSON_INCOMPLETE;
  }
  pScreenHdrData->JsonToData(hdr);
  _SaveDataInScreen(pScreenHdrData);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::dat_update_screen_noVS(const MIO_JSON *noVS) {
  if (noVS == nullptr || pScreenNoVSData == nullptr) {
    MLOG_ERROR("FAULT: MIO_JSON pScreen is NULL");
    return ACK_PROTOCOL_JSON_INCOMPLETE;
  }
  // The state applied is the scan's to keep; a client only states its wish.
  const int status = pScreenNoVSData->GetInt("status", 0);
  pScreenNoVSData->JsonToData(noVS);
  pScreenNoVSData->SetInt("status", status);
  _SaveDataInScreen(pScreenNoVSData);
  return ACK_OK;
}

void BUSL_ScreenManage::BUSL_GetLayerFullDetailInScreen(std::uint8_t sceneMask,
                                                        std::uint8_t layerId, MIO_JSON *array) {
  if (array == nullptr) return;
  MIO_LockGuard lock(rwlock, lock_name, EN_LOCK_R);
  if ((sceneMask & 1) != 0) MLOG_ERROR("FAULT: sceneType Error for (not belong PGM or PVW)");
  for (Layer_Status_t scene : {LAYER_IN_PGM, LAYER_IN_PVW}) {
    BUSL_ScenePlayManage *list = (sceneMask & scene) != 0 ? SceneOf(scene) : nullptr;
    ZListClass *layers = list != nullptr ? list->pLayerList : nullptr;
    for (int i = 0; layers != nullptr && i < layers->count; ++i) {
      ZNodeClass *node = layers->SearchNode(i);
      auto *layer = node != nullptr ? static_cast<BUSL_LayerManage *>(node->content) : nullptr;
      if (layer == nullptr) {
        MLOG_ERROR("FAULT: zNode is NULL");
        continue;
      }
      if (layerId != kAllLayers && layer->layer_info.layer_Identi.layerId != layerId) continue;
      MIO_JSON *detail = BUSL_GetLayerFullDetail(layer);
      if (detail == nullptr || !MIO_JSON_AddItemToArray(array, detail)) {
        MLOG_ERROR("FAULT: _getLayerFullDetail Error");
        MIO_JSON_Delete(detail);
      }
    }
  }
}

en_err_code BUSL_ScreenManage::BUSL_FreezeLayerScalerAndNoUsedScaler(std::uint8_t layerId,
                                                                     std::uint8_t scene,
                                                                     std::uint8_t freeze) {
  if (is_unvalid_freeze != 0) {
    MLOG_INFO("is_unvalid_freeze == 1");
    return ACK_OK;
  }
  const bool mvr_feed = BUSL_isMVRAuxScreen();
  if (screen_Type == NorScreenType || mvr_feed) {
    // The program's bank is 0-7 while PlayPGMIndex is 1, the preview takes the other.
    const bool low_bank = (scene == LAYER_IN_PGM) == PlayPGMIndex;
    const ScalerRange range = mvr_feed   ? ScalerRange{12, 15}
                              : low_bank ? ScalerRange{0, 7}
                                         : ScalerRange{8, 15};
    std::uint8_t count = 0;
    std::uint8_t slots[SLOT_NUM] = {};
    Func_getScreenCrossSlot(&count, slots);
    for (std::uint8_t k = 0; k < count; ++k) {
      BUSL_ScalerManage *scalers = gpBoxManage != nullptr && slots[k] < SLOT_NUM
                                       ? gpBoxManage->ScalerManage[slots[k]].get()
                                       : nullptr;
      if (scalers == nullptr) continue;
      MIO_LockGuard lock(scalers->mutex, "BUSL_ScalerManage");
      std::uint8_t picked[SCALER_NUM];
      std::uint8_t n = 0;
      for (int i = range.first; i <= range.last; ++i) {
        const ShrinkScalerInfo_t &shrink = scalers->ScalerInfo[i].shrink_scaler;
        if (shrink.bind_times == 0) {
          MLOG_INFO("SCREEN: freeze ===== %d, state = %d, no-use", i, freeze);
        } else if ((layerId == kAllLayers || shrink.layer_id_list[0] == layerId) &&
                   shrink.screen_id == screenId) {
          MLOG_INFO("SCREEN: freeze ===== %d, state = %d, layer_id=%d", i, freeze,
                    shrink.layer_id_list[0]);
        } else {
          continue;
        }
        picked[n++] = static_cast<std::uint8_t>(i);
      }
      // Every scaler of the bank serves another screen's layers: nothing to send.
      if (n > 0) scalers->ScalerFreeze(NorScreenType, slots[k], picked, n, freeze);
    }
    if (BUSL_ScreenListManage *lists = Lists()) {
      if (freeze == 0)
        lists->BUSL_LoadNorScreenLayerSelect(screenId);
      else
        lists->Func_CloseMVRFrameSelect(LAYER_IN_PGM);
    }
    return ACK_OK;
  }
  if (screen_Type == AuxScreenType) {
    BUSL_ScalerManage *scalers =
        gpBoxManage != nullptr ? gpBoxManage->ScalerManage[AUX_SLOT].get() : nullptr;
    const int n = OutInterfaceNum < SCREEN_OUTPUT_NUM ? OutInterfaceNum : SCREEN_OUTPUT_NUM;
    if (scalers == nullptr || n == 0) return ACK_OK;
    std::uint8_t connectors[SCREEN_OUTPUT_NUM];
    for (int i = 0; i < n; ++i) {
      connectors[i] = BUSL_SplitOutputId(OutInterfaceId[i]).connector;
      MLOG_INFO("SCREEN: freeze ===== %d", connectors[i]);
    }
    MIO_LockGuard lock(scalers->mutex, "BUSL_ScalerManage");
    scalers->ScalerFreeze(AuxScreenType, BUSL_SplitOutputId(OutInterfaceId[n - 1]).slot, connectors,
                          static_cast<std::uint8_t>(n), freeze);
    return ACK_OK;
  }
  MLOG_ERROR("FAULT: the screen type do not support this function. (screen_Type = %d)",
             screen_Type);
  return ACK_MANAGE_DATA_MISMATCH;
}

int BUSL_ScreenManage::BUSL_GetSelectLayerNum(Layer_Status_t scene) {
  BUSL_ScenePlayManage *list = SceneOf(scene);
  if (list == nullptr || list->pLayerList == nullptr) return 0;
  int count = 0;
  list->pLayerList->Foreach(&count, nullptr, CountSelected);
  return count;
}

en_err_code BUSL_ScreenManage::Func_DisposeScreen() {
  // The caller holds this screen's list for writing: the walks below take the other lists'
  // own locks only, never a screen-list lock.
  switch (screen_Type) {
    case NorScreenType:
      MLOG_INFO("SCREEN: NorScreenId = %d", screenId);
      Func_CleanScreenGenlock();
      UnfreezeAndCloseLayers(*this);
      // The multiviewer and AUX layers showing it go once the deletion has released this
      // list (BUSL_RemoveLayersShowingScreen): taking those screens' locks here, under
      // this list's write lock, would meet an AUX enable that holds its screen and reads
      // this list.
      break;
    case AuxScreenType:
      MLOG_INFO("SCREEN: AuxScreenId = %d", screenId);
      UnfreezeAndCloseLayers(*this);
      break;
    case MvrScreenType: {
      MLOG_INFO("SCREEN: MvrScreenId = %d", screenId);
      if (ScenePlayManage[0] != nullptr) ScenePlayManage[0]->BUSL_CloseAllLayer();
      BUSL_ScreenListManage *lists = Lists();
      // The other multiviewer screen still shows on the card.
      if (lists == nullptr || lists->MVR_en != 0) return ACK_OK;
      _ResetMvrCardInterfaces(this, 0);
      return ACK_OK;
    }
    default:
      return ACK_OK;
  }
  BUSL_InterfaceManage *im = BUSL_RootInterfaces();
  for (int i = 0; im != nullptr && i < OutInterfaceNum && i < SCREEN_OUTPUT_NUM; ++i) {
    const screen_output_id_t o = BUSL_SplitOutputId(OutInterfaceId[i]);
    im->BUSL_ResetInterfaceImageQuality(o.slot, o.connector, o.split);
    im->BUSL_ResetInterfaceTestPattern(o.slot, o.connector, o.split);
    im->BUSL_ResetInterfaceAOIAndFeather(o.slot, o.connector, o.split);
    im->BUSL_ResetInterfaceHDR(o.slot, o.connector, o.split);
  }
  return ACK_OK;
}

void BUSL_RemoveLayersShowingScreen(std::uint8_t normalScreenId) {
  ForEachHeld(MvrScreenType,
              [&](BUSL_ScreenManage &mvr) { DeleteScreenMvrLayer(mvr, normalScreenId); });
  ForEachHeld(AuxScreenType,
              [&](BUSL_ScreenManage &aux) { Delete_NorScreenAuxLayer(aux, normalScreenId); });
}

void BUSL_ReportScreenGenlockStatus(BUSL_DeviceManage &device, genlockSignal_info_t &signal,
                                    bool always) {
  std::lock_guard<std::mutex> lock(g_genlock_report_lock);
  const int now = static_cast<int>(signal.status);
  const int before = g_reported_genlock_status;
  g_reported_genlock_status = now;
  MLOG_INFO("mydebug genlock: updateScreenEnable status_old:%d, status:%d", before, now);
  if (!always && before == now) return;
  device.BUSL_SetGenlockSignalInfoToData(&signal);
  if (gpBoxManage != nullptr && gpBoxManage->ProtocolManage != nullptr)
    gpBoxManage->ProtocolManage->EventReport(
        EVENT_REPORT_GENLOCK_SYNC, 0x1105, static_cast<std::uint32_t>(gpBoxManage->DeviceID) << 24,
        0x18);
}
