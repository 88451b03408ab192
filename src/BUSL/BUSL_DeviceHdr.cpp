// Dynamic range conversion and the noVS switch: the device-wide switches, and the HDR
// bypass of the HDR-capable cards with the announcements of their HDMI outputs.
#include <cstring>

#include "BUSL_CardAddress.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_InterfaceManage.h"
#include "MIO_Log.h"

namespace {

// The conversion's registers of an HDR-capable model: the bypass byte goes to each bypass
// register, then 1 to each apply register, in this order.
struct HdrRegisters {
  std::uint16_t model;
  // Number of used entries in bypass and apply. Only 0x770A has 2; for the others the second entry
  // is 0 and must not be written.
  int count;
  std::uint32_t bypass[2];
  std::uint32_t apply[2];
};
// A model without a row here counts as not HDR-capable, both in the device-wide walk and in the
// setting of a single slot.
constexpr HdrRegisters kHdrRegisters[] = {
    {0x7709, 1, {0x19240001}, {0x19240000}},
    {0x770A, 2, {0x19240001, 0x19242001}, {0x19240000, 0x19242000}},
    {0x774C, 1, {0x19040001}, {0x19040000}},
    {0x774D, 1, {0x19040001}, {0x19040000}},
    {0x774F, 1, {0x19040001}, {0x19040000}},
};

// Points into the static table, so the result stays valid; nullptr doubles as the test for an
// unsupported model.
const HdrRegisters *HdrRegistersOf(std::uint16_t model) {
  for (const HdrRegisters &r : kHdrRegisters)
    if (r.model == model) return &r;
  return nullptr;
}

// What the HDMI outputs announce while the conversion is off: BT.2020 primaries, D65,
// traditional gamma at SDR range. Byte 3, the checksum, is computed before sending.
constexpr std::uint8_t kSdrGamut = 2;
constexpr std::uint8_t kSdrInfoFrame[HDR_DRM_BUF_LEN] = {
    0x87, 0x01, 0x1A, 0x00, 0x00, 0x00, 0x47, 0x8A, 0x07, 0x39, 0x34, 0x21, 0xAA, 0x9B, 0x96, 0x19,
    0xFC, 0x08, 0x12, 0x3D, 0x42, 0x40, 0x54, 0x00, 0x00, 0x00, 0x64, 0x00, 0x32, 0x00, 0x00, 0x00};

// Only HDMI connectors in the main work mode are sent a gamut and an info frame.
bool AnnouncesHdr(const card_connectors_info_t &c) {
  return (c.type == EN_INTERFACE_DL_HDMI1_4 || c.type == EN_INTERFACE_HDMI2_0) &&
         c.workMode == EN_INTERFACE_MAIN;
}

// The first failure of a run of card writes; the writes after it still go out.
struct FirstFailure {
  en_err_code result = ACK_OK;
  // Returns its own argument, not the stored result, so the caller can log each failure. The
  // sequence OK, A, OK, B leaves A in result.
  en_err_code Note(en_err_code r) {
    if (result == ACK_OK) result = r;
    return r;
  }
};

}  // namespace

// A failure to store hides the result of the cards; applied starts as ACK_OK so that it reports
// nothing when no card result was written to it.
en_err_code BUSL_DeviceManage::DAT_UpdateDeviceDynamicRangConversion(const MIO_JSON *json) {
  en_err_code applied = ACK_OK;
  const en_err_code stored =
      UpdateAndSave(*this, dynamicRangConversionData, "dynamicRangConversionData", json,
                    &BUSL_DeviceManage::BUSL_SetDeviceDynamicRangConversion, nullptr, &applied);
  return stored != ACK_OK ? stored : applied;
}

// Folds every stored value other than EN_HDR_OFF into EN_HDR_ON. On an error *status is left
// untouched, so callers set their own default first.
en_err_code BUSL_DeviceManage::BUSL_GetDynamicRangConversion(en_HDR_status *status) {
  if (dynamicRangConversionData == nullptr || status == nullptr) {
    MLOG_ERROR("FAULT: POINT: dynamicRangConversionData or HDR_Status is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  *status = dynamicRangConversionData->GetInt("enable", 0) == EN_HDR_OFF ? EN_HDR_OFF : EN_HDR_ON;
  return ACK_OK;
}

en_err_code BUSL_DeviceManage::BUSL_SetDeviceDynamicRangConversion() {
  en_HDR_status status = EN_HDR_OFF;
  // Without the data object status keeps EN_HDR_OFF, and the cards are then put into bypass.
  BUSL_GetDynamicRangConversion(&status);
  FirstFailure first;
  for (int n = 0; n < SLOT_NUM; ++n) {
    if (n == AUX_SLOT) continue;
    slot_info_t slot{};
    // An unreadable or offline slot is passed over and does not count as a failure.
    if (BUSL_GetSlotInfoFromData(static_cast<std::uint8_t>(n), &slot) != ACK_OK ||
        slot.online != EN_CARD_ONLINE)
      continue;
    // Filtered here because BUSL_SetSlotHdrBypass answers an unknown model with
    // ACK_MANAGE_PARAM_INVALID, which would become the result of the whole walk.
    if (HdrRegistersOf(slot.modelId) == nullptr) {
      MLOG_INFO("HDR Debug: modelID:0x%x not support, skip", slot.modelId);
      continue;
    }
    first.Note(BUSL_SetSlotHdrBypass(slot, &status));
  }
  return first.result;
}

// A null status means the stored switch decides; a caller that has already read it passes it in,
// as the device-wide walk does.
en_err_code BUSL_DeviceManage::BUSL_SetSlotHdrBypass(slot_info_t slot,
                                                     const en_HDR_status *status) {
  en_HDR_status hdr = EN_HDR_OFF;
  if (status != nullptr) {
    hdr = *status;
  } else {
    MLOG_INFO("HDR_Status is NULL, get config from data.");
    BUSL_GetDynamicRangConversion(&hdr);
  }
  const HdrRegisters *registers = HdrRegistersOf(slot.modelId);
  if (registers == nullptr) {
    MLOG_WARN("HDR Debug: modelID:0x%x not support", slot.modelId);
    return ACK_MANAGE_PARAM_INVALID;
  }
  if (!BackBoardData) {
    MLOG_ERROR("FAULT: POINT: BackBoardData is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  BUSL_BackBoardManage &board = *BackBoardData;
  FirstFailure first;
  // The request is built around the address of the lambda's own value parameter, so it may not
  // outlive this call.
  auto write_byte = [&](std::uint32_t addr, std::uint8_t value) {
    const pro_subcard_t request =
        BUSL_CardRequest(RES, slot.modelId, slot.slotId, CH_00, &value, 1);
    if (first.Note(board.WriteCard_FPGA(&request, addr)) != ACK_OK)
      MLOG_ERROR("FAULT: HDR register 0x%x of slot %d not written", addr, slot.slotId);
  };
  // The register is a bypass, so the sense is inverted: conversion off writes 1, conversion on
  // writes 0.
  const std::uint8_t bypass = hdr == EN_HDR_OFF ? 1 : 0;
  for (int i = 0; i < registers->count; ++i) write_byte(registers->bypass[i], bypass);
  // A separate loop, so that every bypass byte is written before the first apply. For 0x770A that
  // is 0x19240001, 0x19242001, then 0x19240000, 0x19242000.
  for (int i = 0; i < registers->count; ++i) write_byte(registers->apply[i], 1);

  if (slot.slotId >= OUTPUT_SLOT_FIRST && slot.slotId <= OUTPUT_SLOT_LAST) {
    for (std::uint8_t c = 0; c < 4; ++c) {
      if (!AnnouncesHdr(slot.connectors[c])) continue;
      hdr_set_ic_para_t para{};
      if (hdr == EN_HDR_OFF) {
        para.color_gamut = kSdrGamut;
        std::memcpy(para.drm_buf, kSdrInfoFrame, sizeof para.drm_buf);
        para.drm_buf[3] = static_cast<std::uint8_t>(
            BUSL_InterfaceManage::func_set_hdr_subcard_ic_cal_verify(para.drm_buf));
      } else {
        // With the conversion on, gamut and info frame come from the connector's interface. If
        // there are none, the connector is skipped and logged, without changing the returned
        // result.
        BUSL_InterfaceManage *interfaces = BUSL_RootInterfaces();
        if (interfaces == nullptr || !interfaces->HdrIcPara(slot.slotId, c, &para)) {
          MLOG_ERROR("FAULT: no HDR parameters of slot %d connector %d", slot.slotId, c);
          continue;
        }
      }
      const auto channel = static_cast<en_ch_num>(c);
      const pro_subcard_t gamut = BUSL_CardRequest(OUTPUT_HDR_GAMUT, slot.modelId, slot.slotId,
                                                   channel, &para.color_gamut, 1);
      if (first.Note(board.WriteOutputCard(&gamut)) != ACK_OK)
        MLOG_ERROR("FAULT: WriteOutputCard HDR Config Error");
      // Sent even when the gamut write failed; the first error is already held in first.
      const pro_subcard_t drm = BUSL_CardRequest(OUTPUT_HDR_DRM, slot.modelId, slot.slotId, channel,
                                                 para.drm_buf, sizeof para.drm_buf);
      if (first.Note(board.WriteOutputCard(&drm)) != ACK_OK)
        MLOG_ERROR("FAULT: WriteOutputCard HDR Config Error");
    }
    BUSL_SetSlotInterfaceCopyMode(slot.slotId, 0);
  }
  // Reached for input and output slots alike, and also after failed writes.
  board.FpgaGlobalUpdate();
  return first.result;
}

// No setter is passed here, unlike in the dynamic range update, so the result speaks only for the
// stored data.
en_err_code BUSL_DeviceManage::dat_update_device_noVSEnable(const MIO_JSON *json) {
  return UpdateAndSave(*this, noVSEnableData, "noVSEnableData", json);
}
