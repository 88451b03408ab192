// Layers from the layer record pool on a screen's scenes, as the scene lists hold them,
// and a scene's layers read back; for tests of the walks over screens and scenes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "BUSL_LayerManage.h"
#include "BUSL_ScreenManage.h"
#include "LayerRecords.h"
#include "busl_ddr_manage.h"

namespace testsupport {

// Appends a layer to scene list `scene` (0 or 1) of the screen; its address names the
// screen and the scene that list is (program at PlayPGMIndex).
inline BUSL_LayerManage *AddLayer(BUSL_ScreenManage *screen, int scene, std::uint8_t layerId,
                                  Layer_Source_type type, std::uint32_t id,
                                  EN_LAYER_TYPE layerType = en_NorLayer, std::uint8_t zorder = 0) {
  BUSL_LayerManage *layer = NewLayer(*screen, scene, layerId, layerType);
  EXPECT_NE(layer, nullptr);
  if (layer == nullptr) return nullptr;
  SetSource(*layer, type, id);
  layer->layer_info.zorder = zorder;
  screen->ScenePlayManage[scene]->AddLayerNode(layer);
  return layer;
}

// The layers of a scene list in list order, as (layer id, layer type, z-order).
inline std::vector<std::vector<int>> Layers(BUSL_ScreenManage *screen, int scene) {
  std::vector<std::vector<int>> out;
  ZListClass *list = screen->ScenePlayManage[scene]->pLayerList;
  for (int i = 0; i < list->count; ++i) {
    auto *l = static_cast<BUSL_LayerManage *>(list->SearchNode(i)->content);
    out.push_back({l->layer_info.layer_Identi.layerId, l->layer_info.layer_Identi.layerType,
                   l->layer_info.zorder});
  }
  return out;
}

// The records of the layer record pool in use.
inline int PoolInUse(busl_ddrmanage &pool) {
  int n = 0;
  for (int i = 0; i < DDR_LAYER_UNIT_NUM; ++i) n += pool.ddr_search(EN_DDR_LAYER, i) != nullptr;
  return n;
}

}  // namespace testsupport
