// Screen setting writers: the program/preview mix, freeze, fade to black, blender output
// channel, background colour, the outputs' image quality, test pattern and HDR, the
// no-signal writers and the input-backup rescan. A writer over several outputs writes
// every one and answers the first refusal.
#include <cstdint>

#include "BUSL_BackBoardManage.h"
#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_InterfaceManage.h"
#include "BUSL_ScreenManage.h"
#include "MIO_JSON.h"
#include "MIO_Log.h"

namespace {

// The blender's mix at full program.
constexpr int kMixFull = 128;
// The card whose copy connectors must follow the image quality of their sources again.
constexpr std::uint16_t kCopyModeModel = 0x774F;
constexpr int kDefaultColour = 50;

#pragma pack(push, 1)
// PVW2PGM_CARD: one slot's blender mix over the screen's active area.
struct slot_pvw2pgm_t {
  aux_pvw2pgm_t effect;
  std::uint8_t interface_num[4];  // 1 for each connector of the slot in the screen
};
// SCREEN_FTB.
struct aux_ftb_t {
  std::uint8_t blending_ch;
  std::uint8_t ftb_mode;
};
#pragma pack(pop)
static_assert(sizeof(slot_pvw2pgm_t) == 24);
static_assert(sizeof(aux_ftb_t) == 2);

using OutputId = screen_output_id_t;

en_err_code FirstRefusal(en_err_code sofar, en_err_code now) {
  return sofar != ACK_OK ? sofar : now;
}

// The mix window runs past the active width by the blender's margin of the capacity.
std::uint16_t MixMargin(en_intreaface_capacity_mode capacity) {
  switch (capacity) {
    case EN_INTERFACE_4K:
      return 32;
    case EN_INTERFACE_DL:
      return 16;
    default:
      return 8;
  }
}

// Hands a copy of a screen setting object to every output's interface update; the first
// refusal, every output updated.
using InterfaceUpdate = en_err_code (BUSL_InterfaceManage::*)(std::uint8_t, std::uint8_t,
                                                              std::uint8_t, const MIO_JSON *);
en_err_code UpdateEveryOutput(const BUSL_ScreenManage &screen, DAT_DataClass *setting,
                              const char *what, InterfaceUpdate update) {
  BUSL_InterfaceManage *im = BUSL_RootInterfaces();
  if (im == nullptr) {
    MLOG_ERROR("FAULT: BUSL_InterfaceManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  if (setting == nullptr) {
    MLOG_ERROR("FAULT: DAT_DataClass %s is NULL", what);
    return ACK_MANAGE_RAM_ERROR;
  }
  MIO_JSONPtr copy(setting->DataToJson());
  if (!copy) {
    MLOG_ERROR("FAULT: MIO_JSON %s copy is NULL", what);
    return ACK_MANAGE_RAM_ERROR;
  }
  en_err_code result = ACK_OK;
  for (int i = 0; i < screen.OutInterfaceNum && i < SCREEN_OUTPUT_NUM; ++i) {
    const OutputId o = BUSL_SplitOutputId(screen.OutInterfaceId[i]);
    result = FirstRefusal(result, (im->*update)(o.slot, o.connector, o.split, copy.get()));
  }
  return result;
}

// Whether a scene's layers need the no-signal handling, walked afresh.
std::uint8_t WalkNoVS(BUSL_ScenePlayManage *scene) {
  if (scene == nullptr) return 0;
  scene->needNoVS = 0;
  if (scene->pLayerList != nullptr)
    scene->pLayerList->Foreach(nullptr, nullptr, _ForeachLayerForNoVS);
  return scene->needNoVS;
}

}  // namespace

en_err_code BUSL_ScreenManage::Func_RemoveLayer(Layer_Identi_t identi) {
  if (identi.sceneType != LAYER_IN_PGM && identi.sceneType != LAYER_IN_PVW) {
    MLOG_ERROR("FUNCTION: Func_ScreenFTB,layer_type error");
    return ACK_MANAGE_PARAM_INVALID;
  }
  if (BUSL_ScenePlayManage *scene = SceneOf(static_cast<Layer_Status_t>(identi.sceneType)))
    scene->Func_RemoveLayer(identi);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::Func_SetScreenMix(int mix, std::uint8_t needAck) {
  BUSL_BackBoardManage *board = BUSL_RootBackBoard();
  BUSL_InterfaceManage *im = BUSL_RootInterfaces();
  if (board == nullptr || im == nullptr) {
    MLOG_ERROR("FAULT: BUSL_BackBoardManage or BUSL_InterfaceManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  const int n = OutInterfaceNum < SCREEN_OUTPUT_NUM ? OutInterfaceNum : SCREEN_OUTPUT_NUM;
  if (n == 0) return ACK_OK;

  // A mix outside the blender's range would wrap in the byte.
  const int m = mix < 0 ? 0 : mix > kMixFull ? kMixFull : mix;
  aux_pvw2pgm_t effect{};
  effect.effect_en = 1;
  // The multiviewer's feed always shows its program alone.
  if (!BUSL_isMVRAuxScreen())
    effect.effect_transparency = static_cast<std::uint8_t>(PlayPGMIndex ? kMixFull - m : m);
  video_timing_t timing{};
  if (im->BUSL_GetInterfacePreTiming(OutInterfaceId[0], &timing) != ACK_OK)
    MLOG_ERROR("FAULT: BUSL_GetInterfacePreTiming Error (interfaceId = 0x%x)", OutInterfaceId[0]);
  effect.effect_hs_endpos = static_cast<std::uint16_t>(timing.HActive + MixMargin(screen_src_cap));
  effect.effect_vs_endpos = static_cast<std::uint16_t>(timing.VActive + 8);

  // One request per output slot, naming every connector of the slot in the screen.
  slot_pvw2pgm_t slots[SLOT_NUM] = {};
  en_err_code result = ACK_OK;
  for (int i = 0; i < n; ++i) {
    const OutputId o = BUSL_SplitOutputId(OutInterfaceId[i]);
    if (o.slot >= SLOT_NUM || o.connector >= 4) {
      MLOG_ERROR("FAULT: interface id info Error: slotId = %d, connectorId = %d", o.slot,
                 o.connector);
      result = FirstRefusal(result, ACK_PROTOCOL_VERIFY_ERROR);
      continue;
    }
    slots[o.slot].interface_num[o.connector] = 1;
    slots[o.slot].effect = effect;
  }
  for (std::uint8_t slot = 0; slot < SLOT_NUM; ++slot) {
    slot_pvw2pgm_t &entry = slots[slot];
    if (entry.effect.effect_en == 0) continue;
    std::uint8_t lowest = 0;
    while (lowest < 3 && entry.interface_num[lowest] == 0) ++lowest;
    std::uint16_t model = 0;
    {
      BUSL_InterfaceHold hold(*im, slot, lowest);
      model = hold.record().modelID;
    }
    const pro_subcard_t request = BUSL_CardRequest(
        PVW2PGM_CARD, model, slot, CH_00, reinterpret_cast<std::uint8_t *>(&entry), sizeof entry);
    const en_err_code r = needAck != 0 ? board->WriteOutputCard(&request)
                                       : board->WriteOutputCardForWithoutResponse(&request);
    result = FirstRefusal(result, r);
  }
  return result;
}

en_err_code BUSL_ScreenManage::Func_SetScreenFreeze() {
  const int freeze = pScreenBaseData != nullptr ? pScreenBaseData->GetInt("freeze", 0) : 0;
  return BUSL_FreezeLayerScalerAndNoUsedScaler(255, LAYER_IN_PGM,
                                               static_cast<std::uint8_t>(freeze));
}

en_err_code BUSL_ScreenManage::Func_SetScreenFtb() {
  if (pScreenFtbData == nullptr) {
    MLOG_ERROR("FAULT: DAT_DataClass pScreenFtbData is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  const ftb_mode mode = pScreenFtbData->GetInt("enable", 0) == 1 ? FT_BLACK : FT_LIGHT;
  aux_ftb_t ftb{static_cast<std::uint8_t>(PlayPGMIndex ? 1 : 0), mode};
  // A screen of the AUX card fades through its own code, without the blender channel.
  const bool aux_card =
      OutInterfaceNum > 0 && BUSL_SplitOutputId(OutInterfaceId[0]).slot == AUX_SLOT;
  if (aux_card)
    MLOG_INFO("SCREEN: ftb.ftb_mode=%d,ftb.blending_ch=%d", ftb.ftb_mode, ftb.blending_ch);
  auto send = [&](en_err_code *answers) {
    return aux_card ? _WriteSubcardInScreen(this, AUX_SECREN_FTB, 1, &ftb.ftb_mode, 1, answers)
                    : _WriteSubcardInScreen(this, SCREEN_FTB, sizeof ftb,
                                            reinterpret_cast<std::uint8_t *>(&ftb), 1, answers);
  };
  en_err_code answers[SCREEN_OUTPUT_NUM] = {};
  const en_err_code first = send(answers);
  const int n = OutInterfaceNum < SCREEN_OUTPUT_NUM ? OutInterfaceNum : SCREEN_OUTPUT_NUM;
  bool slot_id_error = false;
  for (int i = 0; i < n; ++i)
    slot_id_error = slot_id_error || answers[i] == ACK_SUBCARD_SLOTID_ERROR;
  if (!slot_id_error) return first;
  // A card that lost its slot id refuses everything until the back board hands the ids
  // out again; once is enough for all of them.
  MLOG_WARN("SCREEN: screen %d FTB met a card without its slot id: ids assigned, sent again",
            screenId);
  if (BUSL_BackBoardManage *board = BUSL_RootBackBoard()) board->AllotSubcardSlotID(0);
  return send(nullptr);
}

en_err_code BUSL_ScreenManage::Func_SetScreenBlendingOutCh() {
  std::uint8_t channel = PlayPGMIndex ? 1 : 0;
  return _WriteSubcardInScreen(this, BLEND_OUT_CH, 1, &channel, 1);
}

en_err_code BUSL_ScreenManage::Func_SetScreenImageQuality() {
  const en_err_code result =
      UpdateEveryOutput(*this, pScreenImageQualityData, "pScreenImageQualityData",
                        &BUSL_InterfaceManage::DAT_UpdateInterfaceImageQuality);
  // This card's copy connectors keep their own image quality unless told to follow again.
  BUSL_DeviceManage *device = BUSL_RootDevice();
  std::uint8_t count = 0;
  std::uint8_t slots[SLOT_NUM] = {};
  if (device == nullptr || Func_getScreenCrossSlot(&count, slots) != ACK_OK) return result;
  for (std::uint8_t k = 0; k < count; ++k) {
    slot_info_t record{};
    if (func_check_card_sys_version(slots[k]) != EN_CARD_VERSION_Q ||
        device->BUSL_GetSlotInfoFromData(slots[k], &record) != ACK_OK ||
        record.modelId != kCopyModeModel)
      continue;
    device->BUSL_SetSlotInterfaceCopyMode(slots[k], 0);
  }
  return result;
}

en_err_code BUSL_ScreenManage::Func_SetScreenTestPattern() {
  return UpdateEveryOutput(*this, pScreenTestPattenData, "pScreenTestPattenData",
                           &BUSL_InterfaceManage::DAT_UpdateInterfaceTestPattern);
}

en_err_code BUSL_ScreenManage::Func_SetScreenHDR() {
  BUSL_InterfaceManage *im = BUSL_RootInterfaces();
  if (im == nullptr || pScreenHdrData == nullptr) {
    MLOG_ERROR("FAULT: BUSL_InterfaceManage or pScreenHdrData is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  MIO_JSONPtr copy(pScreenHdrData->DataToJson());
  if (!copy) {
    MLOG_ERROR("FAULT: MIO_JSON pScreenHdrData copy is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  // The output cards work in SDR BT.709; every output converts it to the screen's range.
  return BUSL_WithOutputHdrConversion(
      *pScreenHdrData, "SCREEN", [&](interface_hdr_cvt_para_t &para) {
        en_err_code result = ACK_OK;
        for (int i = 0; i < OutInterfaceNum && i < SCREEN_OUTPUT_NUM; ++i) {
          const OutputId o = BUSL_SplitOutputId(OutInterfaceId[i]);
          result = FirstRefusal(
              result, im->DAT_UpdateInterfaceHDR(o.slot, o.connector, o.split, copy.get(), &para));
        }
        return result;
      });
}

en_err_code BUSL_ScreenManage::Func_SetScreenBackgroundColor() {
  if (pScreenBKgroundColorData == nullptr) {
    MLOG_ERROR("FAULT: DAT_DataClass pScreenBKgroundColorData is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  // Only the multiviewer draws a background of its own; the other screens' is the layers'.
  if (screen_Type != MvrScreenType) return ACK_OK;
  const int r = pScreenBKgroundColorData->GetInt("R", kDefaultColour);
  const int g = pScreenBKgroundColorData->GetInt("G", kDefaultColour);
  const int b = pScreenBKgroundColorData->GetInt("B", kDefaultColour);
  MLOG_INFO("R[%d],G[%d],B[%d]", r, g, b);
  const rgb_val_t colour{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                         static_cast<std::uint8_t>(b), 0};
  return func_SetMVRBgColor(screenId, color_convet(&colour));
}

en_err_code BUSL_ScreenManage::func_set_screen_noVS(std::uint8_t scene, std::uint8_t enable) {
  if (BUSL_RootDevice() == nullptr) {
    MLOG_ERROR("POINT: noVS: p_device is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  BUSL_InterfaceManage *im = BUSL_RootInterfaces();
  if (im == nullptr) {
    MLOG_ERROR("POINT: noVS: p_interface is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  if (screen_Type != NorScreenType) {
    MLOG_ERROR("noVS: screen_type(%d) don't support noVS", screen_Type);
    return ACK_MANAGE_PARAM_INVALID;
  }
  for (int i = 0; i < OutInterfaceNum && i < SCREEN_OUTPUT_NUM; ++i) {
    const OutputId o = BUSL_SplitOutputId(OutInterfaceId[i]);
    if (im->Func_SetInterfacenoVS(o.slot, o.connector, 0, enable) != ACK_OK)
      MLOG_ERROR("FAULT: noVS: Func_SetInterfacenoVS Error (slot %d, connector %d)", o.slot,
                 o.connector);
  }
  if (BUSL_ScenePlayManage *list = SceneOf(scene == LAYER_IN_PGM ? LAYER_IN_PGM : LAYER_IN_PVW))
    list->needNoVS = enable;
  if (pScreenNoVSData != nullptr) {
    pScreenNoVSData->SetInt("status", enable);
    _SaveDataInScreen(pScreenNoVSData);
  }
  if (gpBoxManage != nullptr && gpBoxManage->ProtocolManage != nullptr)
    gpBoxManage->ProtocolManage->EventReport(EVENT_REPORT_SCREEN_NOVS, 0x1314,
                                             static_cast<std::uint32_t>(gpBoxManage->DeviceID)
                                                     << 24 |
                                                 static_cast<std::uint32_t>(screenId) << 16 |
                                                 static_cast<std::uint32_t>(screen_Type) << 8,
                                             0x18);
  return ACK_OK;
}

namespace {

// The device's and the screen's no-signal wishes and the screen's applied state.
struct NoVSState {
  int device;
  int screen;
  int status;
};

NoVSState ReadNoVS(BUSL_DeviceManage &device, DAT_DataClass *screenNoVS) {
  NoVSState s{0, 0, 0};
  device.BUSL_GetNoVSEnableFromData(&s.device);
  if (screenNoVS != nullptr) {
    s.screen = screenNoVS->GetInt("enable", 0);
    s.status = screenNoVS->GetInt("status", 0);
  }
  return s;
}

// With the wish off, whatever is on comes off: both scenes when the stored state says so,
// else each scene that still asks for it.
void SwitchNoVSOff(BUSL_ScreenManage &s, const NoVSState &state) {
  MLOG_INFO("noVS: deviceNoVS[%d] or screenNoVS[%d] is not enable", state.device, state.screen);
  if (state.status == 1) {
    MLOG_INFO("noVS: screen_noVS_status is enable, disable PVW and PGM noVS");
    s.func_set_screen_noVS(LAYER_IN_PGM, 0);
    s.func_set_screen_noVS(LAYER_IN_PVW, 0);
    return;
  }
  BUSL_ScenePlayManage *pgm = s.SceneOf(LAYER_IN_PGM);
  BUSL_ScenePlayManage *pvw = s.SceneOf(LAYER_IN_PVW);
  if (pgm != nullptr && pgm->needNoVS == 1) {
    MLOG_INFO("noVS: PGM needNoVS is enable, disable PGM noVS");
    s.func_set_screen_noVS(LAYER_IN_PGM, 0);
  }
  if (pvw != nullptr && pvw->needNoVS == 1) {
    MLOG_INFO("noVS: PVW needNoVS is enable, disable PVW noVS");
    s.func_set_screen_noVS(LAYER_IN_PVW, 0);
  }
}

}  // namespace

en_err_code BUSL_ScreenManage::func_scan_screen_scene_noVS(std::uint8_t scene) {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (device == nullptr) {
    MLOG_ERROR("noVS: BUSL_ScreenManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  if (screen_Type != NorScreenType) {
    MLOG_INFO("noVS: screen_type(%d) don't support noVS", screen_Type);
    return ACK_OK;
  }
  const NoVSState state = ReadNoVS(*device, pScreenNoVSData);
  if (state.device == 0 || state.screen == 0) {
    SwitchNoVSOff(*this, state);
    return ACK_OK;
  }
  const Layer_Status_t which = scene == LAYER_IN_PGM ? LAYER_IN_PGM : LAYER_IN_PVW;
  BUSL_ScenePlayManage *list = SceneOf(which);
  if (list == nullptr) return ACK_OK;
  const bool before = list->needNoVS != 0;
  const std::uint8_t now = WalkNoVS(list);
  if ((now != 0) != before) func_set_screen_noVS(which, now);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::func_update_screen_take_tbar_noVS() {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (device == nullptr) {
    MLOG_ERROR("noVS: BUSL_ScreenManage is NULL");
    return ACK_OK;
  }
  const NoVSState state = ReadNoVS(*device, pScreenNoVSData);
  if (state.device == 0 || state.screen == 0) {
    SwitchNoVSOff(*this, state);
    take_tbar_noVS = 0;
    return ACK_OK;
  }
  const std::uint8_t pgm = WalkNoVS(SceneOf(LAYER_IN_PGM));
  const std::uint8_t pvw = WalkNoVS(SceneOf(LAYER_IN_PVW));
  // What the swap of the scenes will have to switch: 2 off, 1 on.
  take_tbar_noVS = pvw == 0 && pgm == 1 ? 2 : pvw == 1 && pgm == 0 ? 1 : 0;
  MLOG_INFO("noVS: stu->take_tbar_noVS = %d", take_tbar_noVS);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::func_scan_screen_inputbackup() {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (device == nullptr) {
    MLOG_ERROR("inputbackup: gpBoxManage->DeviceManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  int enable = 0;
  if (device->BUSL_GetInputBackupEnableFromData(&enable) != ACK_OK) {
    MLOG_ERROR("inputbackup: interfaceRelationData is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  if (enable != 1) return ACK_OK;
  MLOG_INFO("inputbackup: inputbackup is enable.");
  for (Layer_Status_t which : {LAYER_IN_PGM, LAYER_IN_PVW}) {
    BUSL_ScenePlayManage *list = SceneOf(which);
    if (list != nullptr && list->pLayerList != nullptr)
      list->pLayerList->Foreach(nullptr, nullptr, _foreach_layer_inputbackup);
  }
  return ACK_OK;
}
