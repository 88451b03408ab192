// Per-slot scaler bookkeeping.
#include "BUSL_ScalerManage.h"

#include <new>

std::unique_ptr<BUSL_ScalerManage> BUSL_CreateScalerManageStruct() {
  return std::unique_ptr<BUSL_ScalerManage>(new (std::nothrow) BUSL_ScalerManage());
}

void BUSL_ScalerManage::Init(std::uint8_t card_index) {
  for (int &owner : AuxDDRBlockScnID) owner = -1;
  CardIndex = card_index;
  bkg_scaler_fish_flag = 1;
  MIO_pthread_lock_init(EN_LOCK_MUTEX, &mutex, nullptr, "BUSL_ScalerManage");
  auto unbind_shrink = [](ShrinkScalerInfo_t &s) {
    s.layer_id_list[0] = s.layer_id_list[1] = 0xFF;
    s.layer_type = 0;
    s.screen_id = 0xFF;
  };
  auto unbind_zoom = [](ZoomScalerInfo_t &z) {
    z.layer_id = 0xFF;
    z.screen_id = 0xFF;
  };
  for (ScalerInfo_t &s : ScalerInfo) {
    unbind_shrink(s.shrink_scaler);
    for (ZoomScalerInfo_t &z : s.zoom_scaler) unbind_zoom(z);
  }
  for (ShrinkScalerInfo_t &s : AuxScalerInfo.shrink_scaler) unbind_shrink(s);
  for (ZoomScalerInfo_t &z : AuxScalerInfo.zoom_scaler) unbind_zoom(z);
}
