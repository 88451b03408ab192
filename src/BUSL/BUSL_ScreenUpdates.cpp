// Screen setting updates: the enable (outputs and mosaic), general, colour, selection,
// HDR and no-signal sections, the scaler freeze, the layer queries, the clearing of a
// screen at deletion and its HDCP state. The enable stores its sections and takes the
// output ids; the selection and its count are whole; the others log and answer 0 for
// now, without card traffic.
#include "BUSL_ScreenManage.h"

#include "BUSL_BoxManage.h"
#include "MIO_Log.h"

namespace {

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

}  // namespace

void _SaveDataInScreen(DAT_DataClass *data) {
  ZListClass *saves = gpBoxManage != nullptr ? gpBoxManage->pDataList : nullptr;
  if (data != nullptr && !data->Save(saves))
    MLOG_ERROR("FAULT: SaveDataToJSON Error (%s)", data->dataFileName);
}

en_err_code BUSL_ScreenManage::DAT_UpdateScreenEnable(MIO_JSON *item) {
  if (item == nullptr) {
    MLOG_ERROR("FAULT: MIO_JSON pJson is NULL");
    return ACK_PROTOCOL_JSON_INCOMPLETE;
  }
  MLOG_INFO("FUNCTION: DAT_UpdateScreenEnable(screenId=%d,screenType=%d)", screenId, screen_Type);
  // The four sections have objects of their own; what is left of the item is the base.
  MIO_JSONPtr mosaic(MIO_JSON_DetachItemFromObject(item, "mosaic"));
  MIO_JSONPtr general(MIO_JSON_DetachItemFromObject(item, "general"));
  MIO_JSONPtr physical(MIO_JSON_DetachItemFromObject(item, "physicalSize"));
  MIO_JSONPtr layout(MIO_JSON_DetachItemFromObject(item, "layout"));
  StoreAndSave(pScreenBaseData, item);
  StoreAndSave(pScreenGeneralData, general.get());
  StoreAndSave(pScreenMosaicData, mosaic.get());
  StoreAndSave(pScreenPhysicalSizeData, physical.get());
  StoreAndSave(pScreenLayoutData, layout.get());

  const MIO_JSON *outputs = MIO_JSON_GetObjectItem(mosaic.get(), "outputs");
  int count = cJSON_IsArray(outputs) ? MIO_JSON_GetArraySize(outputs) : 0;
  if (count > SCREEN_OUTPUT_NUM) {
    MLOG_WARN("SCREEN: screen %d is given %d outputs, takes the first %d", screenId, count,
              SCREEN_OUTPUT_NUM);
    count = SCREEN_OUTPUT_NUM;
  }
  // The ids come from what the mosaic object took, which may have refused the array.
  const int stored =
      pScreenMosaicData != nullptr ? pScreenMosaicData->GetArrayValidNum("outputs") : 0;
  if (stored < count) {
    MLOG_ERROR("FAULT: screen %d: the mosaic kept %d of %d outputs", screenId, stored, count);
    count = stored;
  }
  OutInterfaceNum = static_cast<std::uint8_t>(count);
  for (int i = 0; i < count; ++i) {
    auto part = [&](const char *key) {
      return pScreenMosaicData->GetArray3Int("outputs", i, "interfaceId", key, 0);
    };
    OutInterfaceId[i] = InterfaceIdOf(part("slotId"), part("connectorId"), part("splitId"));
  }
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::DAT_UpdateScreenGeneral(const MIO_JSON *) {
  MLOG_INFO("FUNCTION: DAT_UpdateScreenGeneral(screenId=%d)", screenId);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::DAT_UpdateScreenBackgroundColor(const MIO_JSON *) {
  MLOG_INFO("FUNCTION: DAT_UpdateScreenBackgroundColor(screenId=%d)", screenId);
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

en_err_code BUSL_ScreenManage::DAT_UpdateScreenHDR(const MIO_JSON *) {
  MLOG_INFO("FUNCTION: DAT_UpdateScreenHDR(screenId=%d)", screenId);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::dat_update_screen_noVS(const MIO_JSON *) {
  MLOG_INFO("FUNCTION: dat_update_screen_noVS(screenId=%d)", screenId);
  return ACK_OK;
}

void BUSL_ScreenManage::BUSL_GetLayerFullDetailInScreen(std::uint8_t sceneMask,
                                                        std::uint8_t layerId, MIO_JSON *) {
  MLOG_INFO("FUNCTION: BUSL_GetLayerFullDetailInScreen(screenId=%d,scene=%d,layerId=%d)", screenId,
            sceneMask, layerId);
}

en_err_code BUSL_ScreenManage::BUSL_FreezeLayerScalerAndNoUsedScaler(std::uint8_t layerId,
                                                                     std::uint8_t scene,
                                                                     std::uint8_t freeze) {
  MLOG_INFO(
      "FUNCTION: BUSL_FreezeLayerScalerAndNoUsedScaler(screenId=%d,layerId=%d,scene=%d,"
      "freeze=%d)",
      screenId, layerId, scene, freeze);
  return ACK_OK;
}

int BUSL_ScreenManage::BUSL_GetSelectLayerNum(Layer_Status_t scene) {
  BUSL_ScenePlayManage *list = SceneOf(scene);
  if (list == nullptr || list->pLayerList == nullptr) return 0;
  int count = 0;
  list->pLayerList->Foreach(&count, nullptr, CountSelected);
  return count;
}

en_err_code BUSL_ScreenManage::Func_DisposeScreen() {
  MLOG_INFO("FUNCTION: Func_DisposeScreen(screenId=%d,screenType=%d)", screenId, screen_Type);
  return ACK_OK;
}

// The outputs' HDCP patterns are not driven yet; the screen is only logged.
en_err_code BUSL_ScreenManage::Func_UpdateScreenHdcpState() {
  MLOG_INFO("FUNCTION: Func_UpdateScreenHdcpState(screenId=%d,screenType=%d)", screenId,
            screen_Type);
  return ACK_OK;
}

en_err_code Func_UpdateInterfaceScreenHdcpState(std::uint8_t slotId, std::uint8_t connectorId,
                                                std::uint8_t splitId) {
  MLOG_INFO("FUNCTION: Func_UpdateInterfaceScreenHdcpState(%d,%d,%d)", slotId, connectorId,
            splitId);
  return ACK_OK;
}

BUSL_ScreenManage *Func_GetScreenByInterFace(std::uint8_t slotId, std::uint8_t connectorId) {
  MLOG_INFO("FUNCTION: Func_GetScreenByInterFace(%d,%d)", slotId, connectorId);
  return nullptr;
}

bool Func_GetScreenLayerSrcHDCPState(BUSL_ScreenManage *, std::uint8_t scene, hdcp_info_t *) {
  MLOG_INFO("FUNCTION: Func_GetScreenLayerSrcHDCPState(scene=%d)", scene);
  return false;
}
