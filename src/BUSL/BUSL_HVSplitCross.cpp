// Crosspoint switching of a layer: the serial lanes of its source (an input card's
// connector, or the output cards of a screen it shows) to the input lanes of the shrink
// scalers it holds for each source part. Each card's bindings are copied under the card's
// mutex and routed after it is released.
#include <algorithm>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_HVSplitScalers.h"
#include "BUSL_ScreenListManage.h"
#include "MIO_Log.h"

// ---------------------------------------------------------------------------------------
// Source lanes, shared with the AUX pipeline

bool SourceLanes::Add(std::uint8_t lane_no, std::uint8_t slot) {
  // A part's number is its position in the list, so the order of the calls decides which lane
  // carries which part. A full list refuses the lane and stays unchanged.
  if (num == kSourceLaneNum) return false;
  lane[num] = {static_cast<std::uint8_t>(num), lane_no, slot};
  ++num;
  return true;
}

// Parts are numbered through the outputs in order, with the strips of one output next to each
// other: two outputs of two strips give parts 0 and 1, then 2 and 3. A caller has to pass an empty
// list for the numbers to start at 0.
void BUSL_ScreenSourceLanes(const BUSL_ScreenManage &source, BUSL_DeviceManage *device,
                            SourceLanes *out) {
  const int strips = std::max(1, BUSL_CapacityStrips(source.screen_src_cap));
  const int outputs = std::min<int>(source.OutInterfaceNum, SCREEN_OUTPUT_NUM);
  for (int i = 0; i < outputs; ++i) {
    const screen_output_id_t o = BUSL_SplitOutputId(source.OutInterfaceId[i]);
    Subcard_Interface_Mode_t mode{};
    // Set before the query, so that without a device the output falls under the pair rule.
    mode.interface_choose_mode = EN_INTERFACE_CHOOSE_UNVAILD;
    if (device != nullptr) device->BUSL_GetSubcardInterfaceMode(o.slot, &mode);
    // Dual-link connectors of HDMI and DP cards take alternate lanes, the others pairs.
    const bool by_parity = mode.interface_choose_mode == EN_INTERFACE_HDMI ||
                           mode.interface_choose_mode == EN_INTERFACE_DP;
    for (int j = 0; j < strips; ++j) {
      int lane = o.connector;
      if (strips == 4) lane = j;
      // With two strips, connector 3 takes lanes 1 and 3 by parity, and lanes 2 and 3 as a pair.
      // With four strips the connector number plays no part, as the output takes lanes 0 to 3.
      if (strips == 2) lane = by_parity ? j * 2 + o.connector % 2 : j + o.connector / 2 * 2;
      if (!out->Add(static_cast<std::uint8_t>(lane), o.slot)) return;
    }
  }
}

en_err_code BUSL_ProgramSourceLanes(std::uint32_t source_id, BUSL_DeviceManage *device,
                                    SourceLanes *out) {
  // Only the low byte of the source id selects the screen.
  const auto id = static_cast<std::uint8_t>(source_id);
  BUSL_ScreenListManage *screens =
      gpBoxManage != nullptr ? gpBoxManage->ScreenListManage.get() : nullptr;
  BUSL_ScreenManage *source =
      screens != nullptr ? screens->Func_SearchScreen(id, NorScreenType) : nullptr;
  if (source == nullptr) {
    MLOG_ERROR("SOURCE_PGM : pNomalScreen is NULL (%d)", id);
    return ACK_MANAGE_RAM_ERROR;
  }
  BUSL_ScreenSourceLanes(*source, device, out);
  return ACK_OK;
}

// Returns nothing: on a bad source or a capacity of no strips the list is left as it came, and
// SwitchCrossPoint turns an empty one into an error. The parts take consecutive lanes, so a
// connector starting at lane 4 with two strips puts part 0 on lane 4 and part 1 on lane 5.
void BUSL_InputSourceLanes(std::uint32_t source_id, BUSL_DeviceManage *device, SourceLanes *out) {
  const screen_output_id_t src = BUSL_SplitOutputId(source_id);
  if (device == nullptr || src.slot >= SLOT_NUM || src.connector >= 4) {
    MLOG_ERROR("FAULT: source 0x%x outside the chassis", source_id);
    return;
  }
  slot_info_t record{};
  device->BUSL_GetSlotInfoFromData(src.slot, &record);
  const std::uint8_t first = device->BUSL_GetStartSerdesByConnector(src.slot, src.connector);
  const int parts = BUSL_CapacityStrips(record.connectors[src.connector].capacityMode);
  if (parts == 0) MLOG_ERROR("INVALID capacityMode, set src_port_num = 0.");
  for (int n = 0; n < parts; ++n) out->Add(static_cast<std::uint8_t>(first + n), src.slot);
}

namespace {

// A shrink scaler of a card bound to the layer, and the part it takes.
struct Holding {
  std::uint8_t scaler;
  std::uint8_t part;
};

}  // namespace

// Works in three steps: list the source's lanes by part, find the cards the layer's calculation
// touches, then connect each scaler bound to the layer with the lane of its part. The bindings
// must therefore be in the pools before the call. An empty bank counts as success.
en_err_code SwitchCrossPoint(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer,
                             _LayerCalc_t *calc, _en_Layer_Status_t layer_stata) {
  if (pScreen == nullptr || pLayer == nullptr || calc == nullptr) {
    MLOG_ERROR("FAULT: SwitchCrossPoint: NULL check Error");
    return ACK_MANAGE_RAM_ERROR;
  }
  if (const auto &hook = g_split_stage_hooks.SwitchCrossPoint)
    return hook(*pLayer, *calc, layer_stata);
  const ScalerBank bank = BUSL_SceneScalerBank(*pScreen, layer_stata, true);
  if (bank.empty()) return ACK_OK;
  const layer_info_t &info = pLayer->layer_info;
  const Layer_Source_type type = info.layer_source.type;
  const bool cut = info.layer_Identi.layerType == en_CutLayer;
  BUSL_DeviceManage *device = BUSL_RootDevice();

  SourceLanes lanes;
  std::uint8_t input_slot = 0;
  if (type == SOURCE_PGM) {
    if (en_err_code r = BUSL_ProgramSourceLanes(info.layer_source.id, device, &lanes); r != ACK_OK)
      return r;
  } else if (type == SOURCE_NO_SOURCE && cut && info.layer_cutFill.enable != 0) {
    lanes.Add(0, 0);  // nothing to route: the cut layer keys a plain picture
  } else if (type == SOURCE_INPUT || type == SOURCE_NO_SOURCE) {
    BUSL_InputSourceLanes(info.layer_source.id, device, &lanes);
    input_slot = BUSL_SplitOutputId(info.layer_source.id).slot;
  } else {
    return ACK_MANAGE_PARAM_INVALID;
  }

  std::uint8_t slots[LAYER_CALC_PORT_NUM];
  std::uint8_t slot_num = 0;
  _LayerCrossSlotCacl(&slot_num, slots, calc);
  // The slot list has been filled by now, but this kind of layer has no signal to route. The
  // return also keeps the placeholder lane 0 of slot 0 from being switched.
  if (cut && type == SOURCE_NO_SOURCE) {
    MLOG_DEBUG("CutFill_DEBUG: NO_SOURCE cut layer, skip cp switch");
    return ACK_OK;
  }
  if (lanes.num == 0) {
    MLOG_ERROR("src_port_num == 0");
    return ACK_MANAGE_DATA_MISMATCH;
  }
  BUSL_CrossManage *cross = gpBoxManage != nullptr ? gpBoxManage->CrossManage.get() : nullptr;
  if (cross == nullptr) {
    MLOG_ERROR("FAULT: BUSL_CrossManage is NULL");
    return ACK_OK;
  }
  for (int c = 0; c < slot_num; ++c) {
    const std::uint8_t slot = slots[c];
    BUSL_ScalerManage *pool = BUSL_CardScalers(slot);
    if (pool == nullptr) continue;
    // Sized for a whole card, so the copy has room even if each scaler of the bank is bound to
    // this layer.
    Holding held[SCALER_NUM];
    int held_num = 0;
    {
      MIO_LockGuard lock(pool->mutex, SCALER_POOL_LOCK);
      for (int k = bank.first; k <= bank.last; ++k) {
        const ShrinkScalerInfo_t &s = pool->ScalerInfo[k].shrink_scaler;
        if (BUSL_ScalerBoundTo(s, pScreen->screenId, *pLayer))
          held[held_num++] = {static_cast<std::uint8_t>(k), s.src_part_id};
      }
    }
    for (int h = 0; h < held_num; ++h) {
      for (int n = 0; n < lanes.num; ++n) {
        const SourceLane &l = lanes.lane[n];
        // Scalers that hold the same part are all fed from the same lane; a part without a listed
        // lane gets no switch call.
        if (l.part != held[h].part) continue;
        // A program source can spread over several output cards, so each lane brings its own slot;
        // an input source sits on the one card taken from its id.
        if (type == SOURCE_PGM)
          cross->PGM2AUX_Channel_Switch(l.slot, l.lane, slot, held[h].scaler);
        else
          cross->Source_Channel_Switch(input_slot, l.lane, slot, held[h].scaler, 0);
      }
    }
  }
  return ACK_OK;
}
