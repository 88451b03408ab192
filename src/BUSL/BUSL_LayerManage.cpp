// The layer object and its place in the layer record pool.
#include "BUSL_LayerManage.h"

#include <utility>

#include "BUSL_ScenePlayManage.h"
#include "MIO_JSON.h"
#include "MIO_Log.h"
#include "ZListClass.h"
#include "busl_ddr_manage.h"

void BUSL_LayerManage::Dispose() {
  if (p_busl_ddrmanage != nullptr) p_busl_ddrmanage->ddr_unregister(EN_DDR_LAYER, this);
}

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

BUSL_LayerHooks g_layer_hooks;

namespace {

// Least forms of the layer code: each logs the layer and answers through its hook, 0
// without one.
template <class Hook, class... Args>
en_err_code Answer(const Hook &hook, Args &&...args) {
  return hook ? hook(std::forward<Args>(args)...) : ACK_OK;
}

}  // namespace

en_err_code BUSL_LayerManage::Func_setLayerCalcParam(Layer_Identi_t identi,
                                                     std::uint8_t scaler_less_calc) {
  MLOG_INFO("FUNCTION: Func_setLayerCalcParam (screen %d/%d, layer %d/%d, scene %d, flag %d)",
            identi.screenID, identi.screenType, identi.layerId, identi.layerType, identi.sceneType,
            scaler_less_calc);
  return Answer(g_layer_hooks.Func_setLayerCalcParam, *this, identi, scaler_less_calc);
}

en_err_code BUSL_LayerManage::Func_CloseLayer() {
  MLOG_INFO("FUNCTION: Func_CloseLayer (screen %d, layer %d)", layer_info.layer_Identi.screenID,
            layer_info.layer_Identi.layerId);
  return Answer(g_layer_hooks.Func_CloseLayer, *this);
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
  for (const auto &f : fields)
    if (!detail || !MIO_JSON_AddItemToObject(detail.get(), f.key, MIO_JSON_CreateNumber(f.value)))
      return nullptr;
  return detail.release();
}

en_err_code Func_UpdateMvrLayerHdcp(BUSL_ScreenManage *screen, BUSL_LayerManage *layer) {
  if (layer == nullptr) return ACK_MANAGE_RAM_ERROR;
  MLOG_INFO("FUNCTION: Func_UpdateMvrLayerHdcp (layer %d)", layer->layer_info.layer_Identi.layerId);
  return Answer(g_layer_hooks.Func_UpdateMvrLayerHdcp, screen, *layer);
}

int _ForeachLayerForNoVS(ZListClass *, ZNodeClass *node, int, void *owner, void *, void *) {
  auto *layer = node == nullptr ? nullptr : static_cast<BUSL_LayerManage *>(node->content);
  if (layer == nullptr || owner == nullptr) return 0;
  const auto &hook = g_layer_hooks._ForeachLayerForNoVS;
  if (hook && hook(*layer)) static_cast<BUSL_ScenePlayManage *>(owner)->needNoVS = 1;
  return 0;
}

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

int ascii_stringtohex(const char *text, char *out, std::size_t size) {
  if (text == nullptr || out == nullptr || size == 0) return 0;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::size_t n = 0;
  for (const char *c = text; *c != '\0' && n + 2 < size; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    out[n++] = kDigits[byte >> 4];
    out[n++] = kDigits[byte & 0x0F];
  }
  out[n] = '\0';
  return static_cast<int>(n);
}
