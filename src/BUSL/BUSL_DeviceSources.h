// Who shows an input connector or a screen as a layer source: walks over the three screen
// lists and their scenes' layers, kept with the device manager but holding no state.
#pragma once

#include <cstdint>

#include "BUSL_InterfaceManage.h"
#include "BUSL_LayerManage.h"
#include "BUSL_Types.h"
#include "MIO_ErrCode.h"

class BUSL_DeviceManage;

struct umd_aux_layer_info_t {
  std::uint8_t screenID;
  std::uint8_t screenType;
  std::uint8_t layerID;
  EN_LAYER_TYPE layerType;
  Layer_Source_type LayerSrcType;
  std::uint32_t layerSrcId;
};

// An AUX source list; each node allocated on its own, freed with
// BUSL_DelateInterfaceUsingAuxList.
struct layer_info_list_t {
  umd_aux_layer_info_t node;
  layer_info_list_t *next;
};

// Removes every layer, on every screen, that shows that input connector; then one global
// update. Always 0.
en_err_code BUSL_RemoveInterfaceUsingSource(BUSL_DeviceManage *stu, std::uint8_t slotId,
                                            std::uint32_t connectorId);
// The HDCP state of the first input found, from the top layer down, on the program (3),
// preview (4) or both scenes of a normal screen; src_num counts it. 19 without the list.
en_err_code BUSL_GetScreenSrcHdcpState(std::uint8_t screenId, std::uint8_t type, hdcp_info_t *info);
// 0 when an AUX screen shows the input (find type 2, slot and connector) or the screen's
// program (find type 3, screen id); 1 when none does; 19 without the AUX list.
int BUSL_GetInterfaceUsingSourceInAux(BUSL_DeviceManage *stu, std::uint8_t slotId, std::uint32_t id,
                                      Layer_Source_type findType);
// Every AUX-screen layer whose source is of that type, in walk order; none when there is
// none.
layer_info_list_t *BUSL_CreatAndGetInterfaceUsingAuxList(BUSL_DeviceManage *stu,
                                                         Layer_Source_type findType);
// 1 when a node of the list has the same source type and id.
int BUSL_LayerSrcInList(const layer_info_list_t *list, const umd_aux_layer_info_t *node);
// Refreshes the multiviewer windows of the sources that newly appear in `now`; with an
// empty `now`, those of every source of `before`.
int BUSL_UpdateAuxLayerListInMvr(const layer_info_list_t *before, const layer_info_list_t *now,
                                 std::uint8_t type);
int BUSL_DelateInterfaceUsingAuxList(layer_info_list_t *list);
// Recomputes the HDCP state of every screen of one kind (2 normal, 4 AUX, 8 multiviewer).
en_err_code BUSL_ForeachLayerHdcpPattern(std::uint8_t layerType);
// Recalculates the multiviewer layers of every source of the list, then saves the layers.
int BUSL_LayerListCompare(const layer_info_list_t *list, std::uint8_t type);
// The AUX search over the multiviewer screens: the matching layer (the last scene's
// match wins), or none.
BUSL_LayerManage *BUSL_GetInterfaceUsingSourceInMVR(BUSL_DeviceManage *stu, std::uint8_t slotId,
                                                    std::uint32_t id, Layer_Source_type findType);
