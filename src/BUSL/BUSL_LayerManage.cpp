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
