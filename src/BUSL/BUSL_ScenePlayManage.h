// A scene layer list: one of a screen's two scenes (program or preview) and the layers it
// owns, each a record of the layer record pool.
#pragma once

#include <cstdint>

#include "BUSL_LayerManage.h"
#include "MIO_ErrCode.h"
#include "ZListClass.h"

class BUSL_ScreenManage;

class BUSL_ScenePlayManage {
 public:
  char path[256] = {};
  // Node content: BUSL_LayerManage*; disposing a node returns its record to the pool.
  ZListClass *pLayerList = nullptr;
  BUSL_ScreenManage *pFatherScreen = nullptr;
  int SceneIndex = 0;
  std::uint8_t Aux_Take_flag = 0;
  std::uint8_t needNoVS = 0;

  // Keeps the directory and the screen, creates the layer list; false when it could not be
  // made.
  bool Init(const char *dir, BUSL_ScreenManage *father, int index);
  // Takes this scene's layers of its screen from the layer record pool; the pool gives
  // the scenes none yet.
  void Load();
  // Returns every layer to the pool and frees the scene list.
  void Dispose();
  // Appends a layer; the list owns it from now on.
  void AddLayerNode(BUSL_LayerManage *layer);
  // The first layer with that layer id and type; none (logged) when there is none.
  BUSL_LayerManage *Func_SearchLayer(int layerId, EN_LAYER_TYPE layerType);
  // The layer at that 0-based position; none (logged) outside the list.
  BUSL_LayerManage *Func_SearchLayer_index(int index);
  // The first layer that shows that source, or none.
  BUSL_LayerManage *Func_SearchLayer_sourceId(int sourceId, Layer_Source_type sourceType);
  // Removes the layer and its cut-and-fill partner; 17 when the list has no such layer.
  en_err_code Func_RemoveLayer(Layer_Identi_t identi);
  // Removes, from the last layer to the first, every layer showing that source; answers
  // how many it removed.
  int Func_SearchAndDeleteLayer_sourceId(int sourceId, Layer_Source_type sourceType);
  // Orders the layers by z-order and renumbers it 0, 1, 2, ... in list order.
  void BUSL_SortLayerByZorder();
  // Releases the scalers of the scene's layers on the cards, the layers staying listed:
  // one RELEASE_SCALER request per output slot that had any, in slot order; multiviewer,
  // background and logo layers are closed one by one. The last request's answer, 0 when
  // none was sent.
  en_err_code BUSL_CloseAllLayer();

  // Walks of a scene's layer list (ZListClass::Foreach; the owner is the walked scene).
  // Sets the layer's scene kind to *(u8 *)kind and recalculates it; 0.
  static int Func_ForeachCalcLayerParam(ZListClass *list, ZNodeClass *node, int index, void *owner,
                                        void *kind, void *unused);
  // Copies the layer into scene `dest` as kind *(u8 *)kind (the walked layer takes the other
  // kind); a cut&fill pair is recalculated once its second member is in. 0, the pair's
  // recalculation's answer, 17 for a layer of no known kind, 19 for missing arguments or a
  // full record pool.
  static int Func_ForeachDeepCopyLayerList(ZListClass *list, ZNodeClass *node, int index,
                                           void *owner, void *dest, void *kind);

 private:
  friend BUSL_ScenePlayManage *BUSL_CreateScenePlayManageStruct();
  BUSL_ScenePlayManage() = default;
  ~BUSL_ScenePlayManage() = default;
  ZNodeClass *FindNode(int layerId, EN_LAYER_TYPE layerType);
};

BUSL_ScenePlayManage *BUSL_CreateScenePlayManageStruct();
