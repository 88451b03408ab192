// The interface manager: one record per connector position, the timing settings of each
// interface and their files, the output signal state and the input-capture listener.
#include "BUSL_InterfaceManage.h"

#include <cstdio>
#include <new>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "MIO_Log.h"
#include "MIO_Pthread_Lock.h"
#include "MIO_SDFile.h"
#include "nq_sigslot.h"

namespace {

constexpr const char *kLockName = "InterfaceManage";
constexpr const char *kPresetTimingNode = "./node/interfacePresetTiming.json";
constexpr const char *kActualTimingNode = "./node/interfaceActualTiming.json";
constexpr const char *kPresetTimingFile = "presetTiming.json";
constexpr const char *kActualTimingFile = "actualTiming.json";

// The timing keys an output's signal state moves between preset and actual timing
// ("compatMode" stays).
constexpr const char *kTimingTopKeys[] = {"interlaced", "refresh"};
constexpr const char *kTimingSides[] = {"horizontal", "vertical"};
constexpr const char *kTimingSideKeys[] = {"totalTime", "sync", "addTime", "frontPorch",
                                           "syncPolarity"};

void CaptureInput_Handle(gpointer /*request*/) { MLOG_INFO("FUNCTION: CaptureInput_Handle"); }

void *thread_CaptureInput(void *) {
  MIO_SetThreadName("thread_CaptureInput");
  NQThreadContext *context = nq_thread_context_new();
  nq_sigslot_listen(context, NQ_SIGNAL_CAPTURE_INPUT, CaptureInput_Handle);
  nq_sigslot_run(context);
}

std::uint8_t DeviceByte() {
  return gpBoxManage != nullptr ? static_cast<std::uint8_t>(gpBoxManage->DeviceID) : 0;
}

// A valid (slot, connector, split); otherwise logged for the operation `what`.
bool ValidTriple(const char *what, std::uint8_t slot, std::uint8_t connector, std::uint8_t split) {
  if (slot < SLOT_NUM && connector < 4 && split == 0) return true;
  MLOG_ERROR("%s: interface id info Error: slotId = %d, connectorId = %d, splitId = %d", what, slot,
             connector, split);
  return false;
}

// The slots whose connectors are outputs: the AUX card's and the output cards'.
bool IsOutputSlot(std::uint8_t slot) {
  return slot == AUX_SLOT || (slot >= OUTPUT_SLOT_FIRST && slot <= OUTPUT_SLOT_LAST);
}

DAT_DataClass *FromTemplate(const char *node_file) {
  DAT_DataClass *data = DAT_DataClassCreateFromNode(node_file);
  if (data == nullptr) MLOG_ERROR("FAULT: POINT: DAT_DataClass %s is NULL", node_file);
  return data;
}

// Replaces the values of `data` by its template's and saves it; 19 when either is missing.
en_err_code ResetToTemplate(DAT_DataClass *data, const char *node_file) {
  if (data == nullptr) return ACK_MANAGE_RAM_ERROR;
  DAT_DataClass *fresh = FromTemplate(node_file);
  if (fresh == nullptr) return ACK_MANAGE_RAM_ERROR;
  MIO_JSONPtr values(fresh->DataToJson());
  fresh->Dispose();
  if (!values) return ACK_MANAGE_RAM_ERROR;
  data->JsonToData(values.get());
  data->Save(BUSL_DeviceSaveList());
  return ACK_OK;
}

}  // namespace

std::unique_ptr<BUSL_InterfaceManage> BUSL_CreateInterfaceManageStruct() {
  return std::unique_ptr<BUSL_InterfaceManage>(new (std::nothrow) BUSL_InterfaceManage());
}

BUSL_InterfaceManage *BUSL_RootInterfaces() {
  return gpBoxManage != nullptr ? gpBoxManage->InterfaceManage.get() : nullptr;
}

BUSL_InterfaceManage::~BUSL_InterfaceManage() {
  for (BUSL_ConnectorData &record : ConnectorData) {
    for (BUSL_InterfaceData &interface : record.InterfaceData) {
      for (DAT_DataClass **data : {&interface.presetTimingData, &interface.actualTimingData}) {
        if (*data != nullptr) (*data)->Dispose();
        *data = nullptr;
      }
    }
  }
}

void BUSL_InterfaceManage::Init(const char *data_dir) {
  if (data_dir == nullptr) {
    MLOG_ERROR("%s: NULL check Error", __func__);
    return;
  }
  {
    MIO_LockGuard lock(mutex_, kLockName);
    std::snprintf(path, sizeof path, "%s", data_dir);
    for (int r = 0; r < INTERFACE_CONNECTOR_NUM; ++r) {
      BUSL_ConnectorData &record = ConnectorData[r];
      record.IsCreate = 0;
      BUSL_InterfaceData &interface = record.InterfaceData[0];
      interface.slotID = static_cast<std::uint8_t>(r / 4);
      interface.connectorID = static_cast<std::uint8_t>(r % 4);
      interface.splitID = 0;
      char dir[320];
      InterfaceDirectory(interface.slotID, interface.connectorID, 0, dir, sizeof dir);
      const struct {
        DAT_DataClass **data;
        const char *node;
        const char *file;
      } classes[] = {{&interface.presetTimingData, kPresetTimingNode, kPresetTimingFile},
                     {&interface.actualTimingData, kActualTimingNode, kActualTimingFile}};
      for (const auto &c : classes) {
        if (*c.data != nullptr) (*c.data)->Dispose();
        *c.data = FromTemplate(c.node);
        if (*c.data != nullptr && (*c.data)->dataFileName != nullptr)
          std::snprintf((*c.data)->dataFileName, DAT_DataClass::kDataFileNameSize, "%s%s", dir,
                        c.file);
      }
    }
  }
  MIO_pthread_t thread;
  if (MIO_Phread_create(&thread, nullptr, thread_CaptureInput, this, "thread_CaptureInput") == 0)
    MIO_Phread_detach(thread, "thread_CaptureInput");
}

en_err_code BUSL_InterfaceManage::BUSL_CreateAndLoadInterface(std::uint8_t slotID,
                                                              std::uint8_t connectorID,
                                                              std::uint8_t splitID,
                                                              std::uint16_t modelID,
                                                              std::uint8_t /*load_en*/) {
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  {
    MIO_LockGuard lock(mutex_, kLockName);
    BUSL_ConnectorData &record = ConnectorData[slotID * 4 + connectorID];
    if (record.IsCreate) {
      MLOG_ERROR("%s: the interface has been created.", __func__);
      return ACK_MANAGE_RAM_ERROR;
    }
    record.IsCreate = 1;
    record.modelID = modelID;
  }
  // The card follows the stored dynamic-range switch. The bypass reads interface settings
  // through the copy mode, so the records are unlocked by now.
  BUSL_DeviceManage *device = BUSL_RootDevice();
  slot_info_t slot{};
  if (device != nullptr && device->BUSL_GetSlotInfoFromData(slotID, &slot) == ACK_OK) {
    const en_err_code bypass = device->BUSL_SetSlotHdrBypass(slot, nullptr);
    if (bypass != ACK_OK) MLOG_WARN("HDR: bypass of slot %d answered %d", slotID, bypass);
  }
  return ACK_OK;
}

en_err_code BUSL_InterfaceManage::ResetTimingsLocked(BUSL_InterfaceData &interface) {
  ResetToTemplate(interface.presetTimingData, kPresetTimingNode);
  DAT_DataClass *actual = interface.actualTimingData;
  if (actual == nullptr) return ACK_MANAGE_RAM_ERROR;
  // No signal, whatever the template holds.
  actual->SetObjectInt("horizontal", "addTime", 0);
  actual->SetObjectInt("vertical", "addTime", 0);
  actual->SetInt("refresh", 0);
  return ResetToTemplate(actual, kActualTimingNode);
}

en_err_code BUSL_InterfaceManage::BUSL_DeleteInterface(std::uint8_t slotID,
                                                       std::uint8_t connectorID,
                                                       std::uint8_t splitID, std::uint8_t resetEn,
                                                       std::uint8_t rm_en) {
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  MIO_LockGuard lock(mutex_, kLockName);
  BUSL_ConnectorData &record = ConnectorData[slotID * 4 + connectorID];
  if (!record.IsCreate) {
    MLOG_WARN("NO SUPPORT: the interface has been deleted.");
    return ACK_MANAGE_RAM_ERROR;
  }
  record.IsCreate = 0;
  en_err_code result = ACK_OK;
  if (resetEn) {
    record.InterfaceData[0].settings = BUSL_DefaultInterfaceSettings();
    result = ResetTimingsLocked(record.InterfaceData[0]);
  }
  if (rm_en) {
    char dir[320];
    InterfaceDirectory(slotID, connectorID, splitID, dir, sizeof dir);
    // Links inside are removed, never followed, so nothing outside the directory goes.
    if (!MIO_DeleteDirectory(dir)) MLOG_ERROR("FAULT: %s not removed", dir);
  }
  return result;
}

bool BUSL_InterfaceManage::BUSL_GetInterfaceiSignal(std::uint8_t slotID, std::uint8_t connectorID,
                                                    std::uint8_t splitID) {
  if (slotID >= SLOT_NUM || connectorID >= 4 || splitID != 0) return false;
  MIO_LockGuard lock(mutex_, kLockName);
  DAT_DataClass *actual = Interface(slotID, connectorID).actualTimingData;
  if (actual == nullptr) return false;
  return actual->GetInt("refresh", 60) != 0 &&
         actual->GetObjectInt("horizontal", "addTime", 1920) != 0 &&
         actual->GetObjectInt("vertical", "addTime", 1080) != 0;
}

en_err_code BUSL_InterfaceManage::BUSL_SetInterfaceOutputiSignal(std::uint8_t slotID,
                                                                 std::uint8_t connectorID,
                                                                 std::uint8_t splitID,
                                                                 std::uint8_t iSignal) {
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  if (!IsOutputSlot(slotID)) {
    MLOG_WARN("NO SUPPORT: slot %d has no output interfaces", slotID);
    return ACK_OK;
  }
  {
    MIO_LockGuard lock(mutex_, kLockName);
    BUSL_InterfaceData &interface = Interface(slotID, connectorID);
    DAT_DataClass *actual = interface.actualTimingData;
    DAT_DataClass *preset = interface.presetTimingData;
    if (actual == nullptr || preset == nullptr) return ACK_MANAGE_RAM_ERROR;
    for (const char *key : kTimingTopKeys)
      actual->SetInt(key, iSignal ? preset->GetInt(key, 0) : 0);
    for (const char *side : kTimingSides)
      for (const char *key : kTimingSideKeys)
        actual->SetObjectInt(side, key, iSignal ? preset->GetObjectInt(side, key, 0) : 0);
    actual->Save(BUSL_DeviceSaveList());
  }
  if (gpBoxManage != nullptr && gpBoxManage->ProtocolManage != nullptr)
    gpBoxManage->ProtocolManage->EventReport(
        EVENT_REPORT_TIMING_CHANGED, 0x1204,
        static_cast<std::uint32_t>(connectorID) << 8 | static_cast<std::uint32_t>(slotID) << 16,
        0x18);
  return ACK_OK;
}

en_err_code BUSL_InterfaceManage::Func_GetInterfaceActualTiming(
    std::uint8_t slotID, std::uint8_t connectorID, std::uint8_t splitID,
    InterfaceTimingChangeInfo * /*change*/) {
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  MIO_LockGuard lock(mutex_, kLockName);
  if (!ConnectorData[slotID * 4 + connectorID].IsCreate) return ACK_MANAGE_RAM_ERROR;
  return ACK_OK;
}

void BUSL_InterfaceManage::InterfaceDirectory(std::uint8_t slotID, std::uint8_t connectorID,
                                              std::uint8_t splitID, char *out,
                                              std::size_t size) const {
  std::snprintf(out, size, "%sInterface%02x%02x%02x%02x/", path, DeviceByte(), slotID, connectorID,
                splitID);
}

bool BUSL_InterfaceManage::MeasuredTiming(unsigned index, BUSL_MeasuredTiming *out) {
  if (out == nullptr || index >= INTERFACE_CONNECTOR_NUM) return false;
  MIO_LockGuard lock(mutex_, kLockName);
  DAT_DataClass *actual = ConnectorData[index].InterfaceData[0].actualTimingData;
  if (actual == nullptr) return true;
  out->refresh = actual->GetInt("refresh", out->refresh);
  out->width = actual->GetObjectInt("horizontal", "addTime", out->width);
  out->height = actual->GetObjectInt("vertical", "addTime", out->height);
  return true;
}

en_err_code UpdateInterfaceGenlockStatus(BUSL_DeviceManage *, std::uint8_t) { return ACK_OK; }

en_err_code BUSL_InterfaceManage::func_send_intf_interfaceRelation(std::uint32_t interfaceA,
                                                                   std::uint32_t interfaceB,
                                                                   std::uint8_t on) {
  const std::uint32_t ids[2] = {interfaceA, interfaceB};
  slot_info_t records[2] = {};
  BUSL_DeviceManage *device = BUSL_RootDevice();
  for (int n = 0; n < 2; ++n) {
    const auto slot = static_cast<std::uint8_t>(ids[n] >> 16);
    const auto connector = static_cast<std::uint8_t>(ids[n] >> 8);
    if (!ValidTriple(__func__, slot, connector, static_cast<std::uint8_t>(ids[n])))
      return ACK_PROTOCOL_VERIFY_ERROR;
    if (device == nullptr || device->BUSL_GetSlotInfoFromData(slot, &records[n]) != ACK_OK ||
        records[n].cardType != EN_CARD_INPUT) {
      MLOG_ERROR("%s: slot %d holds no input card", __func__, slot);
      return ACK_PROTOCOL_VERIFY_ERROR;
    }
  }
  for (int n = 0; n < 2; ++n) {
    if (records[n].connectors[ids[n] >> 8 & 0xFF].workMode != EN_INTERFACE_MAIN) {
      MLOG_ERROR("%s: interface 0x%x is not in main work mode", __func__, ids[n]);
      return ACK_MANAGE_DATA_MISMATCH;
    }
  }
  MIO_LockGuard lock(mutex_, kLockName);
  for (std::uint32_t id : ids)
    ConnectorData[(id >> 16 & 0xFF) * 4 + (id >> 8 & 0xFF)].inputbackup_status = on;
  // No card write yet: the connector masks come with the cards' input-backup layouts.
  return ACK_OK;
}

en_err_code BUSL_InterfaceManage::Func_GetInputSrcHdcpState(std::uint8_t slotID,
                                                            std::uint8_t connectorID,
                                                            std::uint8_t splitID,
                                                            hdcp_info_t *info) {
  if (info == nullptr) return ACK_MANAGE_RAM_ERROR;
  info->src_hdcp_state = 0;
  info->interface_state = 0;
  if (slotID >= SLOT_NUM || connectorID >= 4 || splitID != 0) return ACK_MANAGE_PARAM_INVALID;
  MIO_LockGuard lock(mutex_, kLockName);
  const hdcp_info_t &state = ConnectorData[slotID * 4 + connectorID].hdcpState;
  info->src_hdcp_state = state.src_hdcp_state;
  info->interface_state = state.interface_state;
  return ACK_OK;
}

BUSL_InterfaceSettings BUSL_DefaultInterfaceSettings() {
  BUSL_InterfaceSettings s{};
  s.hdcp = {1, 0, 0};
  // Category 3: no pattern; sized like the preset timing's template.
  s.testPattern = {0x300, 0, 0, 0, 1920, 1080, 0};
  s.imageQuality.gamma = 220;
  s.imageQuality.hue = 0;
  s.imageQuality.saturation = 50;
  s.imageQuality.brightness = {50, 50, 50, 50};
  s.imageQuality.contrast = {50, 50, 50, 50};
  s.color = {0, 0, 0};
  // 255: the gamut and the dynamic range follow the source.
  s.hdr = {};
  s.hdr.presetColorGamut = 255;
  s.hdr.presetType = 255;
  return s;
}

namespace {

void TimingFromData(DAT_DataClass &d, video_timing_t &t) {
  t.interlaced = static_cast<std::uint8_t>(d.GetInt("interlaced", 0));
  t.HTotal = static_cast<std::uint16_t>(d.GetObjectInt("horizontal", "totalTime", 0));
  t.HSync = static_cast<std::uint16_t>(d.GetObjectInt("horizontal", "sync", 0));
  t.HActive = static_cast<std::uint16_t>(d.GetObjectInt("horizontal", "addTime", 0));
  t.HFrontporch = static_cast<std::uint16_t>(d.GetObjectInt("horizontal", "frontPorch", 0));
  t.HPolarity = static_cast<en_sync_polarity>(d.GetObjectInt("horizontal", "syncPolarity", 0));
  t.VTotal = static_cast<std::uint16_t>(d.GetObjectInt("vertical", "totalTime", 0));
  t.VSync = static_cast<std::uint16_t>(d.GetObjectInt("vertical", "sync", 0));
  t.VActive = static_cast<std::uint16_t>(d.GetObjectInt("vertical", "addTime", 0));
  t.VFrontporch = static_cast<std::uint16_t>(d.GetObjectInt("vertical", "frontPorch", 0));
  t.VPolarity = static_cast<en_sync_polarity>(d.GetObjectInt("vertical", "syncPolarity", 0));
  t.freq = static_cast<std::uint16_t>(d.GetInt("refresh", 0));
  t.CompatMode = static_cast<std::uint8_t>(d.GetInt("compatMode", 0));
}

void TimingToData(const video_timing_t &t, DAT_DataClass &d) {
  d.SetInt("interlaced", t.interlaced);
  d.SetObjectInt("horizontal", "totalTime", t.HTotal);
  d.SetObjectInt("horizontal", "sync", t.HSync);
  d.SetObjectInt("horizontal", "addTime", t.HActive);
  d.SetObjectInt("horizontal", "frontPorch", t.HFrontporch);
  d.SetObjectInt("horizontal", "syncPolarity", static_cast<int>(t.HPolarity));
  d.SetObjectInt("vertical", "totalTime", t.VTotal);
  d.SetObjectInt("vertical", "sync", t.VSync);
  d.SetObjectInt("vertical", "addTime", t.VActive);
  d.SetObjectInt("vertical", "frontPorch", t.VFrontporch);
  d.SetObjectInt("vertical", "syncPolarity", static_cast<int>(t.VPolarity));
  d.SetInt("refresh", t.freq);
  d.SetInt("compatMode", t.CompatMode);
}

// The image-quality values a copy compares, gamma aside.
bool SameImageQuality(const interface_image_quality_t &a, const interface_image_quality_t &b) {
  interface_image_quality_t without_gamma = a;
  without_gamma.gamma = b.gamma;
  return without_gamma == b;
}

}  // namespace

en_err_code BUSL_InterfaceManage::func_timingDataToStruct(DAT_DataClass *dataTiming,
                                                          video_timing_t *structTiming) {
  if (dataTiming == nullptr || structTiming == nullptr) return ACK_MANAGE_RAM_ERROR;
  MIO_LockGuard lock(mutex_, kLockName);
  TimingFromData(*dataTiming, *structTiming);
  return ACK_OK;
}

en_err_code BUSL_InterfaceManage::func_copy_timing_struct_2_data(
    const video_timing_t *str_timing, DAT_DataClass *data_preset_timing) {
  if (str_timing == nullptr || data_preset_timing == nullptr) return ACK_MANAGE_RAM_ERROR;
  MIO_LockGuard lock(mutex_, kLockName);
  TimingToData(*str_timing, *data_preset_timing);
  data_preset_timing->Save(BUSL_DeviceSaveList());
  return ACK_OK;
}

en_err_code BUSL_InterfaceManage::Func_GetInterfaceHdcpPara(std::uint8_t slotID,
                                                            std::uint8_t connectorID,
                                                            std::uint8_t splitID,
                                                            interface_hdcp_para_t *para) {
  if (para == nullptr) return ACK_MANAGE_RAM_ERROR;
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  MIO_LockGuard lock(mutex_, kLockName);
  *para = Interface(slotID, connectorID).settings.hdcp;
  return ACK_OK;
}

en_err_code BUSL_InterfaceManage::Func_SetInterfaceHdcpParaAndUpdate(
    std::uint8_t slotID, std::uint8_t connectorID, std::uint8_t splitID,
    const interface_hdcp_para_t *para) {
  if (para == nullptr) return ACK_MANAGE_RAM_ERROR;
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  {
    MIO_LockGuard lock(mutex_, kLockName);
    Interface(slotID, connectorID).settings.hdcp = *para;
  }
  MLOG_INFO("FUNCTION: %s (%d, %d)", __func__, slotID, connectorID);
  return ACK_OK;
}

en_err_code BUSL_InterfaceManage::Func_GetInterfaceTestPatternPara(
    std::uint8_t slotID, std::uint8_t connectorID, std::uint8_t splitID,
    output_test_pattern_info_t *para) {
  if (para == nullptr) return ACK_MANAGE_RAM_ERROR;
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  MIO_LockGuard lock(mutex_, kLockName);
  BUSL_InterfaceData &interface = Interface(slotID, connectorID);
  if (interface.presetTimingData == nullptr) return ACK_MANAGE_RAM_ERROR;
  *para = interface.settings.testPattern;
  // The pattern is sized by the connector's preset timing.
  para->HActive = static_cast<std::uint16_t>(
      interface.presetTimingData->GetObjectInt("horizontal", "addTime", 1920));
  para->VActive = static_cast<std::uint16_t>(
      interface.presetTimingData->GetObjectInt("vertical", "addTime", 1080));
  return ACK_OK;
}

en_err_code BUSL_InterfaceManage::Func_SetInterfaceTestPatternParaAndUpdate(
    std::uint8_t slotID, std::uint8_t connectorID, std::uint8_t splitID,
    const output_test_pattern_info_t *para) {
  if (para == nullptr) return ACK_MANAGE_RAM_ERROR;
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  {
    MIO_LockGuard lock(mutex_, kLockName);
    // The size stays the preset timing's.
    output_test_pattern_info_t &stored = Interface(slotID, connectorID).settings.testPattern;
    stored.mode = para->mode;
    stored.bright = para->bright;
    stored.grid_width = para->grid_width;
    stored.speed = para->speed;
    stored.grid = para->grid;
  }
  MLOG_INFO("FUNCTION: %s (%d, %d)", __func__, slotID, connectorID);
  return ACK_OK;
}

en_err_code BUSL_InterfaceManage::Func_CopyInterfaceImageQualityPara(
    std::uint8_t dstSlot, std::uint8_t dstConnector, std::uint8_t dstSplit, std::uint8_t srcSlot,
    std::uint8_t srcConnector, std::uint8_t srcSplit, std::uint8_t *gammaChanged) {
  if (!ValidTriple(__func__, srcSlot, srcConnector, srcSplit) ||
      !ValidTriple(__func__, dstSlot, dstConnector, dstSplit))
    return ACK_PROTOCOL_VERIFY_ERROR;
  // Read before the manager's lock: the device manager is never called under it.
  slot_info_t record{};
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (device != nullptr && device->BUSL_GetSlotInfoFromData(srcSlot, &record) == ACK_OK &&
      (record.connectors[srcConnector].capacityMode == EN_INTERFACE_CAPACITY_MODE_UNVAILD ||
       record.connectors[dstConnector].capacityMode == EN_INTERFACE_CAPACITY_MODE_UNVAILD))
    return ACK_OK;
  // Only DF cards take a gamma.
  const bool df = func_check_card_sys_version(srcSlot) == EN_CARD_VERSION_DF;
  MIO_LockGuard lock(mutex_, kLockName);
  const interface_image_quality_t &src = Interface(srcSlot, srcConnector).settings.imageQuality;
  interface_image_quality_t &dst = Interface(dstSlot, dstConnector).settings.imageQuality;
  if (df && src.gamma != dst.gamma) {
    dst.gamma = src.gamma;
    if (gammaChanged != nullptr) *gammaChanged = 1;
  }
  if (SameImageQuality(src, dst)) return ACK_OK;
  MLOG_INFO("PARA DIFF: image quality is diff!!");
  const std::uint16_t gamma = dst.gamma;
  dst = src;
  dst.gamma = gamma;
  return ACK_MANAGE_DATA_MISMATCH;
}

en_err_code BUSL_InterfaceManage::DAT_CopyInterfaceColorPara(
    std::uint8_t dstSlot, std::uint8_t dstConnector, std::uint8_t dstSplit, std::uint8_t srcSlot,
    std::uint8_t srcConnector, std::uint8_t srcSplit) {
  if (!ValidTriple(__func__, srcSlot, srcConnector, srcSplit) ||
      !ValidTriple(__func__, dstSlot, dstConnector, dstSplit))
    return ACK_PROTOCOL_VERIFY_ERROR;
  MIO_LockGuard lock(mutex_, kLockName);
  const interface_color_para_t &src = Interface(srcSlot, srcConnector).settings.color;
  interface_color_para_t &dst = Interface(dstSlot, dstConnector).settings.color;
  if (src == dst) return ACK_OK;
  dst = src;
  return ACK_MANAGE_DATA_MISMATCH;
}

en_err_code BUSL_InterfaceManage::Func_SetInterfaceImageInfo(std::uint8_t slotID,
                                                             std::uint8_t connectorID,
                                                             std::uint8_t splitID) {
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  MLOG_INFO("FUNCTION: %s (%d, %d)", __func__, slotID, connectorID);
  return ACK_OK;
}

en_err_code BUSL_InterfaceManage::dat_copy_interface_hdr_Para(
    std::uint8_t dstSlot, std::uint8_t dstConnector, std::uint8_t dstSplit, std::uint8_t srcSlot,
    std::uint8_t srcConnector, std::uint8_t srcSplit) {
  if (srcSlot >= SLOT_NUM || srcConnector >= 4 || srcSplit != 0) {
    MLOG_ERROR("%s: interface id info Error: slot_id = %d, connector_id = %d, split_id = %d",
               __func__, srcSlot, srcConnector, srcSplit);
    return ACK_PROTOCOL_VERIFY_ERROR;
  }
  if (!ValidTriple(__func__, dstSlot, dstConnector, dstSplit)) return ACK_PROTOCOL_VERIFY_ERROR;
  MIO_LockGuard lock(mutex_, kLockName);
  const BUSL_InterfaceSettings &src = Interface(srcSlot, srcConnector).settings;
  BUSL_InterfaceSettings &dst = Interface(dstSlot, dstConnector).settings;
  if (src.color.presetColorDepth == dst.color.presetColorDepth && src.hdr == dst.hdr) return ACK_OK;
  MLOG_INFO("PARA DIFF: hdr info is diff.");
  dst.color.presetColorDepth = src.color.presetColorDepth;
  dst.hdr = src.hdr;
  return ACK_MANAGE_DATA_MISMATCH;
}

en_err_code BUSL_InterfaceManage::Func_SetInterfaceCopyTiming(const slot_info_t *slot,
                                                              std::uint8_t connector) {
  if (slot == nullptr) return ACK_MANAGE_RAM_ERROR;
  if (connector >= SLOT_CONNECTOR_NUM) return ACK_PROTOCOL_VERIFY_ERROR;
  const std::uint32_t copyId = slot->connectors[connector].copyId;
  const auto mainSlot = static_cast<std::uint8_t>(copyId >> 16);
  const auto mainConnector = static_cast<std::uint8_t>(copyId >> 8);
  if (!ValidTriple(__func__, mainSlot, mainConnector, static_cast<std::uint8_t>(copyId)))
    return ACK_PROTOCOL_VERIFY_ERROR;
  // The card pairs each main connector with a fixed copying one.
  std::uint8_t copying = static_cast<std::uint8_t>(mainConnector - 1);
  if (slot->modelId == 0x7747) copying = static_cast<std::uint8_t>(mainConnector + 2);
  if (slot->modelId == 0x774F) copying = connector;
  if (!ValidTriple(__func__, mainSlot, copying, 0)) return ACK_PROTOCOL_VERIFY_ERROR;
  DAT_DataClass *main = Interface(mainSlot, mainConnector).presetTimingData;
  DAT_DataClass *copy = Interface(mainSlot, copying).presetTimingData;
  if (main == nullptr || copy == nullptr) return ACK_MANAGE_RAM_ERROR;
  video_timing_t timing{};
  func_timingDataToStruct(main, &timing);
  MLOG_INFO("FUNCTION: %s (%d, %d)", __func__, mainSlot, copying);
  func_copy_timing_struct_2_data(&timing, copy);
  BUSL_SetInterfaceOutputiSignal(mainSlot, copying, 0,
                                 BUSL_GetInterfaceiSignal(mainSlot, copying, 0) ? 1 : 0);
  return ACK_OK;
}

int BUSL_InterfaceManage::func_set_hdr_subcard_ic_cal_verify(const std::uint8_t *buf) {
  if (buf == nullptr) {
    MLOG_ERROR("FAULT: cal hdr verify , buf is NULL");
    return -1;
  }
  unsigned sum = 0;
  for (int k = 0; k <= 30; ++k)
    if (k != 3) sum += buf[k];
  return static_cast<int>((0x100 - (sum & 0xFF)) & 0xFF);
}

bool BUSL_InterfaceManage::ReadSettings(std::uint8_t slotID, std::uint8_t connectorID,
                                        BUSL_InterfaceSettings *out, hdr_set_ic_para_t *hdr) {
  if (slotID >= SLOT_NUM || connectorID >= 4 || out == nullptr) return false;
  MIO_LockGuard lock(mutex_, kLockName);
  const BUSL_InterfaceData &interface = Interface(slotID, connectorID);
  *out = interface.settings;
  if (hdr != nullptr) *hdr = interface.hdr_set_ic_para;
  return true;
}

bool BUSL_InterfaceManage::WriteSettings(std::uint8_t slotID, std::uint8_t connectorID,
                                         const BUSL_InterfaceSettings &in,
                                         const hdr_set_ic_para_t *hdr) {
  if (slotID >= SLOT_NUM || connectorID >= 4) return false;
  MIO_LockGuard lock(mutex_, kLockName);
  BUSL_InterfaceData &interface = Interface(slotID, connectorID);
  interface.settings = in;
  if (hdr != nullptr) interface.hdr_set_ic_para = *hdr;
  return true;
}
