// Fibre outputs of dual-link and 4K screens: the parameter block that tells a fibre card
// which part of the screen an output carries and with which timing, the mode block that
// pairs the HDMI and DP paths of the HDMI/DP fibre cards, and the card sub-channel
// numbering of an output. Both blocks live in the output's interface record; every send
// rewrites its fields there and sends the whole block. Card refusals are only logged.
#include <cstddef>
#include <cstdint>

#include "BUSL_BackBoardManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_InterfaceManage.h"
#include "BUSL_ScreenManage.h"
#include "MIO_Log.h"

// The cards take both blocks byte for byte.
static_assert(offsetof(FiberOptic_param_Info_t, modle_id) == 0 &&
              offsetof(FiberOptic_param_Info_t, device_version) == 2 &&
              offsetof(FiberOptic_param_Info_t, SLorDL) == 4 &&
              offsetof(FiberOptic_param_Info_t, SideIndex) == 5 &&
              offsetof(FiberOptic_param_Info_t, h_res) == 6 &&
              offsetof(FiberOptic_param_Info_t, v_res) == 8 &&
              offsetof(FiberOptic_param_Info_t, frame_rate) == 10 &&
              offsetof(FiberOptic_param_Info_t, color_space) == 12 &&
              offsetof(FiberOptic_param_Info_t, bit_depth) == 14 &&
              offsetof(FiberOptic_param_Info_t, color_gamut) == 16 &&
              offsetof(FiberOptic_param_Info_t, sync_pol) == 18 &&
              offsetof(FiberOptic_param_Info_t, port_index) == 20 &&
              offsetof(FiberOptic_param_Info_t, portToScreen_x_start) == 22 &&
              offsetof(FiberOptic_param_Info_t, portToscreen_x_end) == 24 &&
              offsetof(FiberOptic_param_Info_t, portToScreen_y_start) == 26 &&
              offsetof(FiberOptic_param_Info_t, portToscreen_y_end) == 28 &&
              offsetof(FiberOptic_param_Info_t, port_valid_x_start) == 30 &&
              offsetof(FiberOptic_param_Info_t, port_valid_x_end) == 32 &&
              offsetof(FiberOptic_param_Info_t, port_valid_y_start) == 34 &&
              offsetof(FiberOptic_param_Info_t, port_valid_y_end) == 36 &&
              offsetof(FiberOptic_param_Info_t, fiber_linkstatus) == 38 &&
              offsetof(FiberOptic_param_Info_t, temp) == 39 &&
              offsetof(FiberOptic_param_Info_t, capacity) == 41 &&
              offsetof(FiberOptic_param_Info_t, HTotal) == 42 &&
              offsetof(FiberOptic_param_Info_t, HSync) == 44 &&
              offsetof(FiberOptic_param_Info_t, HFrontProch) == 46 &&
              offsetof(FiberOptic_param_Info_t, HBackProch) == 48 &&
              offsetof(FiberOptic_param_Info_t, VTotal) == 50 &&
              offsetof(FiberOptic_param_Info_t, VSync) == 52 &&
              offsetof(FiberOptic_param_Info_t, VFrontProch) == 54 &&
              offsetof(FiberOptic_param_Info_t, VBackProch) == 56 &&
              offsetof(FiberOptic_param_Info_t, n_stable) == 58 &&
              offsetof(FiberOptic_param_Info_t, n_ppcnum) == 59 &&
              offsetof(FiberOptic_param_Info_t, update) == 60 &&
              sizeof(FiberOptic_param_Info_t) == 62);
static_assert(offsetof(FiberMode_param_Info_t, output_mode) == 0 &&
              offsetof(FiberMode_param_Info_t, hdmi_mode) == 1 &&
              offsetof(FiberMode_param_Info_t, dp_mode) == 2 &&
              offsetof(FiberMode_param_Info_t, hdmi_de) == 3 &&
              offsetof(FiberMode_param_Info_t, dp_de) == 5 &&
              offsetof(FiberMode_param_Info_t, hdmi_active) == 7 &&
              offsetof(FiberMode_param_Info_t, dp_active) == 9 &&
              sizeof(FiberMode_param_Info_t) == 11);

namespace {

// Capacity codes of the parameter block.
constexpr std::uint8_t kCapacityDl = 0x11;
constexpr std::uint8_t kCapacity4k = 0x12;
// The parameter block's fixed values.
constexpr std::uint16_t kColorSpace = 4;
constexpr std::uint16_t kBitDepth = 1;
// The mode block's path modes.
constexpr std::uint8_t kModeDl = 0;
constexpr std::uint8_t kMode4k = 1;
constexpr std::uint8_t kPathPair = 2;
constexpr std::uint8_t kHdmiPath4k = 4;
constexpr std::uint8_t kDpPath4k = 0;

// One output of the screen on a card that may carry fibre.
struct FibreOutput {
  std::uint8_t index;  // position in the screen's output list
  screen_output_id_t id;
  std::uint16_t model;  // as the connector record keeps it
};

// The output at position `index` when it is on a card of the models `wanted` takes in an
// output-card slot, with its card model from the connector record. An id the records do
// not hold, and such a card outside the output-card slots (whose per-slot tables have no
// place for it), are logged and skipped.
bool FibreOutputAt(BUSL_ScreenManage &screen, BUSL_InterfaceManage &im, std::uint8_t index,
                   bool (*wanted)(std::uint16_t), FibreOutput *out) {
  const screen_output_id_t o = BUSL_SplitOutputId(screen.OutInterfaceId[index]);
  if (o.slot >= SLOT_NUM || o.connector >= SLOT_VIDEO_CONNECTOR_NUM || o.split != 0) {
    MLOG_ERROR("FAULT: interface id info Error: slotId = %d, connectorId = %d, splitId = %d",
               o.slot, o.connector, o.split);
    return false;
  }
  std::uint16_t model = 0;
  {
    BUSL_InterfaceHold hold(im, o.slot, o.connector);
    model = hold.record().modelID;
  }
  if (!wanted(model)) return false;
  if (o.slot < OUTPUT_SLOT_FIRST || o.slot > OUTPUT_SLOT_LAST) {
    MLOG_ERROR(
        "FAULT: fibre output %d of screen %d is in slot %d, not an output-card slot: "
        "skipped",
        index, screen.screenId, o.slot);
    return false;
  }
  *out = {index, o, model};
  return true;
}

constexpr std::uint32_t InterfaceId(const screen_output_id_t &o) {
  return BUSL_JoinOutputId(o.slot, o.connector);
}

// max(0, a - b), in 32 bits as the card geometry is computed.
std::uint32_t FromOrigin(int a, int b) {
  return a > b ? static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b) : 0u;
}

void SendBlock(BUSL_BackBoardManage &board, en_func_module code, const FibreOutput &out,
               std::uint8_t channel, std::uint8_t screenId, void *block, std::uint32_t len) {
  const pro_subcard_t request =
      BUSL_CardRequest(code, out.model, out.id.slot, static_cast<en_ch_num>(channel),
                       static_cast<std::uint8_t *>(block), len);
  if (board.WriteOutputCard(&request) == ACK_OK)
    MLOG_INFO(
        "SCREEN: FIBEROPTIC_PARAM WriteOutputCard OK. slotId = %d, slot_pos = %d, "
        "screenId = %d",
        out.id.slot, out.id.connector, screenId);
  else
    MLOG_ERROR(
        "FAULT: FIBEROPTIC_PARAM WriteOutputCard Error. slotId = %d, slot_pos = %d, "
        "screenId = %d",
        out.id.slot, out.id.connector, screenId);
}

// The active width of connector `connector + step` of the output's card, read through the
// interface getter, which refuses a connector the card does not have: then 0, logged, so
// that nothing of a neighbour's records or of an earlier send goes out.
std::uint16_t PathWidth(BUSL_InterfaceManage &im, const screen_output_id_t &o, int step) {
  // Connector + step stays within one byte, so the id never reaches the next slot.
  const std::uint32_t id = InterfaceId(o) + static_cast<std::uint32_t>(step * 0x100);
  video_timing_t timing{};
  if (im.BUSL_GetInterfacePreTiming(id, &timing) != ACK_OK) {
    MLOG_ERROR("FAULT: fibre mode of slot %d connector %d names connector %d: width sent as 0",
               o.slot, o.connector, o.connector + step);
    return 0;
  }
  return timing.HActive;
}

}  // namespace

en_err_code BUSL_ScreenManage::Func_SetScreenFiberOptParam() {
  BUSL_InterfaceManage *im = BUSL_RootInterfaces();
  BUSL_BackBoardManage *board = BUSL_RootBackBoard();
  if (im == nullptr || board == nullptr) {
    MLOG_ERROR("FAULT: fibre parameters of screen %d: no interface or back-board manager",
               screenId);
    return ACK_OK;
  }
  // The fibre outputs in screen order, counted per output-card slot: their place among
  // those of their slot goes to the card.
  FibreOutput outputs[SCREEN_OUTPUT_NUM];
  int num = 0;
  std::uint8_t per_slot[OUTPUT_SLOT_NUM] = {};
  for (std::uint8_t i = 0; i < OutInterfaceNum && i < SCREEN_OUTPUT_NUM; ++i) {
    FibreOutput out{};
    if (!FibreOutputAt(*this, *im, i, BUSL_IsFibreModel, &out)) continue;
    ++per_slot[out.id.slot - OUTPUT_SLOT_FIRST];
    outputs[num++] = out;
  }
  if (screen_src_cap != EN_INTERFACE_DL && screen_src_cap != EN_INTERFACE_4K) {
    MLOG_INFO("SCREEN: This screen is not DL, dont need send FiberOpt_Param. screenId = %d",
              screenId);
    return ACK_OK;
  }

  std::uint8_t sequence[OUTPUT_SLOT_NUM] = {};
  for (int n = 0; n < num; ++n) {
    const FibreOutput &out = outputs[n];
    const int s = out.id.slot - OUTPUT_SLOT_FIRST;
    const std::uint8_t place = sequence[s]++;
    video_timing_t t{};
    if (im->BUSL_GetInterfacePreTiming(InterfaceId(out.id), &t) != ACK_OK) {
      MLOG_ERROR("FAULT: BUSL_GetInterfacePreTiming Error (interfaceId = 0x%x)",
                 InterfaceId(out.id));
      continue;
    }
    const output_info_t &info = outputInfos[out.index];
    const std::uint32_t dx = FromOrigin(info.posInfo.x, screen_x);
    const std::uint32_t dy = FromOrigin(info.posInfo.y, screen_y);
    const auto crop_x = static_cast<std::uint32_t>(info.cropInfo.cropX);
    const auto crop_y = static_cast<std::uint32_t>(info.cropInfo.cropY);
    const auto u16 = [](std::uint32_t v) { return static_cast<std::uint16_t>(v); };

    FiberOptic_param_Info_t block{};
    {
      BUSL_InterfaceHold hold(*im, out.id.slot, out.id.connector);
      FiberOptic_param_Info_t &p = hold.data().FiberOptic_param;
      p.modle_id = out.model == FIBRE_HDMI_DP_TWIN_MODEL ? FIBRE_HDMI_DP_MODEL : out.model;
      p.device_version = 0;
      p.SLorDL = 1;
      p.SideIndex = 0;
      p.h_res = t.HActive;
      p.v_res = t.VActive;
      p.frame_rate = u16(static_cast<std::uint32_t>(frame_rate));
      p.color_space = kColorSpace;
      p.bit_depth = kBitDepth;
      p.color_gamut = 0;
      p.sync_pol = 0;
      p.port_index = static_cast<std::uint16_t>(per_slot[s] << 8 | place);
      p.portToScreen_x_start = u16(dx);
      p.portToscreen_x_end = u16(info.posInfo.width + dx);
      p.portToScreen_y_start = u16(dy);
      p.portToscreen_y_end = u16(info.posInfo.height + dy);
      p.port_valid_x_start = u16(crop_x);
      p.port_valid_x_end = u16(crop_x + info.cropInfo.cropW);
      p.port_valid_y_start = u16(crop_y);
      p.port_valid_y_end = u16(crop_y + info.cropInfo.cropH);
      p.fiber_linkstatus = 0;
      p.temp = 0;
      p.capacity = screen_src_cap == EN_INTERFACE_4K ? kCapacity4k : kCapacityDl;
      p.HTotal = t.HTotal;
      p.HSync = t.HSync;
      p.HFrontProch = t.HFrontporch;
      p.HBackProch =
          u16(static_cast<std::uint32_t>(t.HTotal) - t.HSync - t.HFrontporch - t.HActive);
      p.VTotal = t.VTotal;
      p.VSync = t.VSync;
      p.VFrontProch = t.VFrontporch;
      p.VBackProch =
          u16(static_cast<std::uint32_t>(t.VTotal) - t.VSync - t.VFrontporch - t.VActive);
      // n_stable is the card's own: whatever the record held goes back.
      p.n_ppcnum = 0;
      p.update = 1;
      block = p;
    }
    // The HDMI/DP cards drive connectors 2 and 3 through their first two fibre channels.
    const std::uint8_t channel = BUSL_IsFibreHdmiDpModel(out.model) && out.id.connector >= 2
                                     ? out.id.connector - 2
                                     : out.id.connector;
    SendBlock(*board, FIBEROPTIC_PARAM, out, channel, screenId, &block, sizeof block);
  }
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::Func_SetScreenFiberOptModeParam() {
  BUSL_InterfaceManage *im = BUSL_RootInterfaces();
  BUSL_BackBoardManage *board = BUSL_RootBackBoard();
  if (im == nullptr || board == nullptr) {
    MLOG_ERROR("FAULT: fibre modes of screen %d: no interface or back-board manager", screenId);
    return ACK_OK;
  }
  BUSL_DeviceManage *device = BUSL_RootDevice();
  for (std::uint8_t i = 0; i < OutInterfaceNum && i < SCREEN_OUTPUT_NUM; ++i) {
    FibreOutput out{};
    if (!FibreOutputAt(*this, *im, i, BUSL_IsFibreHdmiDpModel, &out)) continue;
    const screen_output_id_t &o = out.id;
    // Widths are read before the record is held: the getter holds it itself.
    bool widths = false;
    std::uint16_t hdmi = 0, dp = 0;
    if (screen_src_cap == EN_INTERFACE_DL) {
      Subcard_Interface_Mode_t mode{};
      mode.interface_choose_mode = EN_INTERFACE_CHOOSE_UNVAILD;
      if (device != nullptr) device->BUSL_GetSubcardInterfaceMode(o.slot, &mode);
      int hdmi_step = 2, dp_step = 3;
      if (mode.interface_choose_mode == EN_INTERFACE_HDMI) {
        // slot x 4 + connector is odd only for connectors 1 and 3, so I - 1 stays on the card.
        const bool even = (o.slot * 4 + o.connector) % 2 == 0;
        hdmi_step = even ? 0 : -1;
        dp_step = even ? 1 : 0;
      } else if (mode.interface_choose_mode == EN_INTERFACE_HDMIDP) {
        hdmi_step = 0;
        dp_step = 2;
      }
      hdmi = PathWidth(*im, o, hdmi_step);
      dp = PathWidth(*im, o, dp_step);
      widths = true;
    } else if (screen_src_cap == EN_INTERFACE_4K) {
      hdmi = dp = PathWidth(*im, o, 0);
      widths = true;
    }

    FiberMode_param_Info_t block{};
    {
      BUSL_InterfaceHold hold(*im, o.slot, o.connector);
      FiberMode_param_Info_t &m = hold.data().FiberMode_param;
      if (screen_src_cap == EN_INTERFACE_DL) {
        m.output_mode = kModeDl;
        m.hdmi_mode = kPathPair;
        m.dp_mode = kPathPair;
      } else if (screen_src_cap == EN_INTERFACE_4K) {
        m.output_mode = kMode4k;
        m.hdmi_mode = kHdmiPath4k;
        m.dp_mode = kDpPath4k;
      } else {
        // A single-link screen only says so; the paths keep what the card was told last.
        m.output_mode = kModeDl;
      }
      if (widths) {
        m.hdmi_active = hdmi;
        m.dp_active = dp;
        m.hdmi_de = hdmi;
        m.dp_de = dp;
      }
      block = m;
    }
    SendBlock(*board, FIBEROPTIC_MODE_PARAM, out, 0, screenId, &block, sizeof block);
  }
  return ACK_OK;
}

std::uint32_t getSubCardSplitIndex(BUSL_ScreenManage *screen, std::uint8_t splitNum,
                                   std::uint32_t index, std::uint8_t splitId,
                                   Subcard_Interface_Mode_t Interface_mode) {
  if (screen == nullptr) {
    MLOG_ERROR("FAULT: BUSL_ScreenManage is NULL");
    return 255;
  }
  // A position the output list does not hold has no connector to number.
  if (index >= screen->OutInterfaceNum || index >= SCREEN_OUTPUT_NUM) {
    MLOG_ERROR("FAULT: screen %d has no output at position %u", screen->screenId, index);
    return 255;
  }
  const std::uint32_t c = BUSL_SplitOutputId(screen->OutInterfaceId[index]).connector;
  // The mosaic is not checked when it is read: a connector past the card's would number a
  // channel of the next slot's card.
  if (c >= static_cast<std::uint32_t>(SLOT_VIDEO_CONNECTOR_NUM)) {
    MLOG_ERROR("FAULT: screen %d output %u is on connector %u, which no card has", screen->screenId,
               index, c);
    return 255;
  }
  return getConnectorSplitIndex(c, splitNum, splitId, Interface_mode);
}

std::uint32_t getConnectorSplitIndex(std::uint32_t connector, std::uint8_t splitNum,
                                     std::uint8_t splitId,
                                     Subcard_Interface_Mode_t Interface_mode) {
  if (connector >= static_cast<std::uint32_t>(SLOT_VIDEO_CONNECTOR_NUM)) {
    MLOG_ERROR("FAULT: connector %u, which no card has, carries no sub-channel", connector);
    return 255;
  }
  if (splitNum == 4) return splitId;
  if (splitNum == 2) {
    // HDMI and DP cards interleave a dual-link pair's channels, the others take them in
    // pairs.
    const en_intreaface_choose_mode m = Interface_mode.interface_choose_mode;
    if (m == EN_INTERFACE_HDMI || m == EN_INTERFACE_DP) return connector % 2 + 2u * splitId;
    return 2u * (connector / 2) + splitId;
  }
  return connector;
}
