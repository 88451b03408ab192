// The layer object and its place in the layer record pool.
#include "BUSL_LayerManage.h"

#include "MIO_Log.h"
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
