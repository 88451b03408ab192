// Layers as the layer code will make them, for the unit fixtures and the system-test
// program alike: a record of the layer record pool addressed to one scene of a screen, its
// source, its crop entries and its window.
#pragma once

#include <cstdint>

#include "BUSL_LayerManage.h"
#include "BUSL_ScreenManage.h"

namespace testsupport {

// The scene a scene list (0 or 1) of the screen is: the program at PlayPGMIndex.
inline Layer_Status_t SceneOfList(const BUSL_ScreenManage &screen, int list) {
  return list == (screen.PlayPGMIndex ? 1 : 0) ? LAYER_IN_PGM : LAYER_IN_PVW;
}
// The scene list (0 or 1) that holds a program or preview scene.
inline int ListOfScene(const BUSL_ScreenManage &screen, Layer_Status_t scene) {
  const int program = screen.PlayPGMIndex ? 1 : 0;
  return scene == LAYER_IN_PGM ? program : 1 - program;
}

// A record from the pool addressed to scene list `list` of the screen, not yet in it; none
// when the pool has no free record.
inline BUSL_LayerManage *NewLayer(const BUSL_ScreenManage &screen, int list, std::uint8_t layerId,
                                  EN_LAYER_TYPE layerType) {
  BUSL_LayerManage *layer = BUSL_CreateLayerManageStruct();
  if (layer == nullptr) return nullptr;
  Layer_Identi_t &identi = layer->layer_info.layer_Identi;
  identi.screenID = screen.screenId;
  identi.screenType = screen.screen_Type;
  identi.sceneType = SceneOfList(screen, list);
  identi.layerId = layerId;
  identi.layerType = layerType;
  return layer;
}

// A layer's source, its crop entry for a source (in 1/100000 of the source) and its window.
inline void SetSource(BUSL_LayerManage &layer, Layer_Source_type type, std::uint32_t id = 0) {
  layer.layer_info.layer_source.type = type;
  layer.layer_info.layer_source.id = id;
}
// False, with nothing added, when the layer holds every entry it can.
inline bool AddCropEntry(BUSL_LayerManage &layer, std::uint32_t id, Layer_Source_type type,
                         bool enable, std::uint32_t w = 100000, std::uint32_t h = 100000,
                         std::uint32_t x = 0, std::uint32_t y = 0) {
  layer_source_t &s = layer.layer_info.layer_source;
  if (s.crop_num >= LAYER_SOURCE_CROP_NUM) return false;
  s.layer_source_crop[s.crop_num++] = {id, type, {}, enable, {}, w, h, x, y};
  return true;
}
inline void SetWindow(BUSL_LayerManage &layer, int w, int h, int x = 0, int y = 0) {
  layer.layer_info.layer_window = {w, h, x, y};
}

}  // namespace testsupport
