// Command group 0xEE of the system-test program only: a read whose answer needs several
// pieces, a read whose answer just fits one frame (for a client that never reads), a plain
// write, a write (sent on the panel port, which has no gates) that puts the device into
// the states the control port's gates look at, an event row that would show if a
// client's frame were ever taken for an internal event, a write that queues the event its
// JSON names (whose own event answers with its argument), and a row that hands its JSON to
// the network update as the device command group will, and a row that runs the crosspoint
// operation its JSON names with the arguments it lists, a row that hands its JSON to the
// genlock choice's update, a row that writes the input-backup relations, and a row that
// runs the interface operation its JSON names on one interface.
// Until the layer command group exists, four rows make a layer in a screen's program or
// preview scene from one layer item of JSON (its address in "layerIdenti", then source
// with crop entries, window, flip, mask, border, opacity, z-order, test colour, cut&fill),
// recalculate it, change it from the same JSON and close it, each as the window
// calculation and the layer close do it and latched by a global update; a read gives
// the scaler pools' bindings. Until the file command group stores images, a write enters a
// stored background or logo image (kind, id, card-memory address, size), which background
// (source type 5, layer type 16) and logo (6, 32) layers of those rows then show. Until
// the file command group asks for picture captures, rows start one, cancel it (the delete
// of its file) and read its progress and a screen's program-capture status.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "BUSL_AuxiliaryFuncManage.h"
#include "BUSL_BackBoardManage.h"
#include "BUSL_BoxManage.h"
#include "BUSL_CrossManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_FileManage.h"
#include "BUSL_InterfaceManage.h"
#include "BUSL_InterfaceSelftest.h"
#include "BUSL_LayerManage.h"
#include "BUSL_ScalerManage.h"
#include "BUSL_ScenePlayManage.h"
#include "BUSL_ScreenListManage.h"
#include "DAT_ProtocolHelper.h"
#include "DAT_ProtocolScreen.h"
#include "LayerRecords.h"
#include "MIO_Bytes.h"
#include "MIO_JSON.h"
#include "MIO_Log.h"
#include "MIO_M21167.h"

namespace {

constexpr std::uint8_t kTestGroup = 0xEE;
constexpr std::size_t kHugeReply = 100000;
constexpr std::size_t kFrameReply = 60000;

// A JSON string of `length` bytes in the reply.
void StringReply(DAT_ProtocolQuor *request, std::size_t length) {
  char *out = reinterpret_cast<char *>(request->App4th.apro_data);
  out[0] = '"';
  std::memset(out + 1, 'q', length - 2);
  out[length - 1] = '"';
  out[length] = '\0';
}

int HugeRead(DAT_ProtocolQuor *request) {
  StringReply(request, kHugeReply);
  return ACK_OK;
}

int FrameRead(DAT_ProtocolQuor *request) {
  StringReply(request, kFrameReply);
  return ACK_OK;
}

int PlainWrite(DAT_ProtocolQuor *) {
  MLOG_NOTICE("SYSTEST: write accepted");
  return ACK_OK;
}

// {"busy":1|0} takes or gives back one hold of the busy state; "projecting" and
// "upgrading" set those states; {"power":0} powers the device off.
int StateWrite(DAT_ProtocolQuor *request) {
  MIO_JSONPtr doc(MIO_JSON_Parse(reinterpret_cast<const char *>(request->App4th.apro_data)));
  if (!doc) return ACK_PROTOCOL_JSON_INCOMPLETE;
  const int busy = MIO_JSON_GetObjectItemInt(doc.get(), "busy", -1);
  if (busy >= 0) BUSL_ProtocolManage::thread_busy_set(busy == 1 ? 1 : 0);
  const int projecting = MIO_JSON_GetObjectItemInt(doc.get(), "projecting", -1);
  if (projecting >= 0) gpBoxManage->ProjectManage->project.isProjecting = projecting;
  const int upgrading = MIO_JSON_GetObjectItemInt(doc.get(), "upgrading", -1);
  if (upgrading >= 0) gpBoxManage->UpgradeManage->sta = upgrading ? UPGRADEING : NO_UPGRADE;
  if (MIO_JSON_GetObjectItemInt(doc.get(), "power", 1) == 0) BUSL_DevicePwrOff();
  return ACK_OK;
}

int EventRead(DAT_ProtocolQuor *request) {
  MLOG_NOTICE("SYSTEST: event row ran");
  std::strcpy(reinterpret_cast<char *>(request->App4th.apro_data), "{\"event\":1}");
  return ACK_OK;
}

// The event of this row's own code answers with the argument it carries.
int ArgumentRead(DAT_ProtocolQuor *request) {
  // The argument's four bytes, bits 0-7 first.
  const std::uint32_t argument = MIO_LoadU32(request->App4th.AproArg4);
  std::snprintf(reinterpret_cast<char *>(request->App4th.apro_data), 32, "{\"argument\":%u}",
                argument);
  return ACK_OK;
}

// {"kind":k,"code":c,"argument":a,"flag":f}: queues that event report.
int EventWrite(DAT_ProtocolQuor *request) {
  MIO_JSONPtr doc(MIO_JSON_Parse(reinterpret_cast<const char *>(request->App4th.apro_data)));
  if (!doc) return ACK_PROTOCOL_JSON_INCOMPLETE;
  const int kind = MIO_JSON_GetObjectItemInt(doc.get(), "kind", -1);
  const int code = MIO_JSON_GetObjectItemInt(doc.get(), "code", -1);
  const int argument = MIO_JSON_GetObjectItemInt(doc.get(), "argument", 0);
  const int flag = MIO_JSON_GetObjectItemInt(doc.get(), "flag", 0x18);
  if (kind < 0 || code < 0 || code > 0xFFFF || gpBoxManage->ProtocolManage == nullptr)
    return ACK_MANAGE_PARAM_INVALID;
  gpBoxManage->ProtocolManage->EventReport(kind, static_cast<std::uint32_t>(code),
                                           static_cast<std::uint32_t>(argument),
                                           static_cast<std::uint8_t>(flag));
  return ACK_OK;
}

int NetworkWrite(DAT_ProtocolQuor *request) {
  MIO_JSONPtr doc(MIO_JSON_Parse(reinterpret_cast<const char *>(request->App4th.apro_data)));
  if (!doc) return ACK_PROTOCOL_JSON_INCOMPLETE;
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (device == nullptr) return ACK_MANAGE_RAM_ERROR;
  return device->DAT_UpdateDeviceNetWorks(doc.get(), 0);
}

// {"type":t,"interfaceId":id}: the genlock choice, written and applied.
int GenlockWrite(DAT_ProtocolQuor *request) {
  MIO_JSONPtr doc(MIO_JSON_Parse(reinterpret_cast<const char *>(request->App4th.apro_data)));
  if (!doc) return ACK_PROTOCOL_JSON_INCOMPLETE;
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (device == nullptr) return ACK_MANAGE_RAM_ERROR;
  return device->DAT_UpdateDeviceGenlock(doc.get());
}

// The numbers of the request's "args" (each 0-255) into `out`: how many; -1 when one is
// not such a number or there are more than `size`.
int ByteArgs(const MIO_JSON *doc, std::uint8_t *out, std::size_t size) {
  const MIO_JSON *list = MIO_JSON_GetObjectItem(doc, "args");
  const int n = list != nullptr ? MIO_JSON_GetArraySize(list) : 0;
  if (n > static_cast<int>(size)) return -1;
  for (int i = 0; i < n; ++i) {
    const MIO_JSON *item = MIO_JSON_GetArrayItem(list, i);
    if (item == nullptr || MIO_JSON_GetTypeFormItem(item) != MIO_JSON_NUMBER ||
        item->valueint < 0 || item->valueint > 255)
      return -1;
    out[i] = static_cast<std::uint8_t>(item->valueint);
  }
  return n;
}

// {"op":name,"args":[...]}: runs that crosspoint operation. "connect" [in, out] is the
// chip's own connection; "switch" [in, out] the manager's primitive; "source" [input slot,
// lane, output slot, scaler id]; "pgm2aux" [program slot, channel, target slot, scaler id];
// "output_mvr" []; "input_mvr", "input_webmvr", "input_mvr_webmvr" [slots...]; "lcd"
// [multiviewer id].
int CrossWrite(DAT_ProtocolQuor *request) {
  MIO_JSONPtr doc(MIO_JSON_Parse(reinterpret_cast<const char *>(request->App4th.apro_data)));
  if (!doc) return ACK_PROTOCOL_JSON_INCOMPLETE;
  BUSL_CrossManage *cross = gpBoxManage->CrossManage.get();
  const char *op = MIO_JSON_GetObjectItemStr(doc.get(), "op");
  if (cross == nullptr || op == nullptr) return ACK_MANAGE_PARAM_INVALID;
  std::uint8_t a[16] = {};
  const int n = ByteArgs(doc.get(), a, std::size(a));
  if (n < 0) return ACK_MANAGE_PARAM_INVALID;
  const auto count = static_cast<std::uint8_t>(n);
  const std::string name = op;
  auto needs = [n](int wanted) { return n == wanted; };
  if (name == "connect" && needs(2) && cross->M21167 != nullptr) {
    cross->M21167->SignelChannel_Enable(a[0], a[1]);
  } else if (name == "switch" && needs(2)) {
    cross->CrosspointChannelSwitch(a[0], a[1]);
  } else if (name == "source" && needs(4)) {
    cross->Source_Channel_Switch(a[0], a[1], a[2], a[3], 0);
  } else if (name == "pgm2aux" && needs(4)) {
    cross->PGM2AUX_Channel_Switch(a[0], a[1], a[2], a[3]);
  } else if (name == "output_mvr" && needs(0)) {
    cross->OutputCard_Mvr_Channel_Switch();
  } else if (name == "input_mvr") {
    cross->InputCard_Mvr_Channel_Switch(a, count);
  } else if (name == "input_webmvr") {
    cross->InputCard_WebMvr_Channel_Switch_forInput(a, count);
  } else if (name == "input_mvr_webmvr") {
    cross->InputCard_Mvr_WebMvr_Channel_Switch(a, count);
  } else if (name == "lcd" && needs(1)) {
    cross->Lcd_Mvr_Channel_Switch(a[0]);
  } else {
    return ACK_MANAGE_PARAM_INVALID;
  }
  MLOG_NOTICE("SYSTEST: crosspoint %s done", op);
  return ACK_OK;
}

// {"interfaceRelation":{...}}: the pairs cleared (the cards first) and then written, as the
// device command group's relation write does; the answer is the write's.
int RelationWrite(DAT_ProtocolQuor *request) {
  MIO_JSONPtr doc(MIO_JSON_Parse(reinterpret_cast<const char *>(request->App4th.apro_data)));
  if (!doc) return ACK_PROTOCOL_JSON_INCOMPLETE;
  const MIO_JSON *relation = MIO_JSON_GetObjectItem(doc.get(), "interfaceRelation");
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (relation == nullptr || device == nullptr) return ACK_MANAGE_RAM_ERROR;
  device->dat_clear_device_interfaceRelation();
  return device->dat_update_device_interfaceRelation(relation);
}

using Interfaces = BUSL_InterfaceManage;

// One interface operation's inputs: the interface, the update's item and the numbers that
// follow the interface in the operation's arguments.
struct InterfaceCall {
  std::uint8_t slot, connector, split;
  const MIO_JSON *json;
  std::uint8_t args[3];
};
using InterfaceRun = en_err_code (*)(Interfaces &, const InterfaceCall &);

template <en_err_code (Interfaces::*Op)(std::uint8_t, std::uint8_t, std::uint8_t, const MIO_JSON *)>
en_err_code Update(Interfaces &m, const InterfaceCall &c) {
  return (m.*Op)(c.slot, c.connector, c.split, c.json);
}
template <en_err_code (Interfaces::*Op)(std::uint8_t, std::uint8_t, std::uint8_t)>
en_err_code Plain(Interfaces &m, const InterfaceCall &c) {
  return (m.*Op)(c.slot, c.connector, c.split);
}
en_err_code UpdateHdr(Interfaces &m, const InterfaceCall &c) {
  return m.DAT_UpdateInterfaceHDR(c.slot, c.connector, c.split, c.json, nullptr);
}
en_err_code Delete(Interfaces &m, const InterfaceCall &c) {
  return m.BUSL_DeleteInterface(c.slot, c.connector, c.split, c.args[0], c.args[1]);
}
en_err_code SetOutputSignal(Interfaces &m, const InterfaceCall &c) {
  return m.BUSL_SetInterfaceOutputiSignal(c.slot, c.connector, c.split, c.args[0]);
}
// [gammaChanged]
en_err_code SetImageQuality(Interfaces &m, const InterfaceCall &c) {
  return m.Func_SetInterfaceImageQuality(c.slot, c.connector, c.split, c.args[0]);
}
// [flag]
en_err_code SetTestPattern(Interfaces &m, const InterfaceCall &c) {
  return m.Func_SetInterfaceTestPattern(c.slot, c.connector, c.split, c.args[0]);
}
// The slot's own record, as the device manager's copy mode passes it; the split is not used.
en_err_code SetCopyTiming(Interfaces &m, const InterfaceCall &c) {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (device == nullptr) return ACK_MANAGE_RAM_ERROR;
  slot_info_t record{};
  if (const en_err_code read = device->BUSL_GetSlotInfoFromData(c.slot, &record)) return read;
  return m.Func_SetInterfaceCopyTiming(&record, c.connector);
}
// The interface is the destination; [source slot, connector, split].
en_err_code CopyImageQuality(Interfaces &m, const InterfaceCall &c) {
  std::uint8_t gammaChanged = 0;
  return m.Func_CopyInterfaceImageQualityPara(c.slot, c.connector, c.split, c.args[0], c.args[1],
                                              c.args[2], &gammaChanged);
}
// The interface is the main connector; [copying connector].
en_err_code ColorCopy(Interfaces &m, const InterfaceCall &c) {
  return m.func_set_color_copy(c.slot, c.connector, c.args[0], c.split);
}
en_err_code SetNoVS(Interfaces &m, const InterfaceCall &c) {
  return m.Func_SetInterfacenoVS(c.slot, c.connector, c.split, c.args[0]);
}
// [source type, state]: the operation answers nothing, so the row answers 0.
en_err_code SetHdcpPattern(Interfaces &m, const InterfaceCall &c) {
  m.Func_SetHdcpPatternState(c.slot, c.connector, static_cast<Layer_Source_type>(c.args[0]),
                             c.args[1]);
  return ACK_OK;
}
// The interface is A; "json" {"interfaceB": id}; [enable].
en_err_code SendRelation(Interfaces &m, const InterfaceCall &c) {
  const int b = MIO_JSON_GetObjectItemInt(c.json, "interfaceB", -1);
  if (b < 0) return ACK_MANAGE_PARAM_INVALID;
  const std::uint32_t a = static_cast<std::uint32_t>(c.slot) << 16 |
                          static_cast<std::uint32_t>(c.connector) << 8 | c.split;
  return m.func_send_intf_interfaceRelation(a, static_cast<std::uint32_t>(b), c.args[0]);
}
// "json": the block's fields by their names, 0 where absent.
en_err_code SetFeather(Interfaces &m, const InterfaceCall &c) {
  auto field = [&](const char *key) { return MIO_JSON_GetObjectItemInt(c.json, key, 0); };
  interface_Feather_info_t f{};
  f.disp_v_active = static_cast<std::uint16_t>(field("disp_v_active"));
  f.disp_h_active = static_cast<std::uint16_t>(field("disp_h_active"));
  f.crop_en = static_cast<std::uint8_t>(field("crop_en"));
  f.crop_x = static_cast<std::uint16_t>(field("crop_x"));
  f.crop_y = static_cast<std::uint16_t>(field("crop_y"));
  f.crop_width = static_cast<std::uint16_t>(field("crop_width"));
  f.crop_height = static_cast<std::uint16_t>(field("crop_height"));
  f.up_width = static_cast<std::uint16_t>(field("up_width"));
  f.down_width = static_cast<std::uint16_t>(field("down_width"));
  f.left_width = static_cast<std::uint16_t>(field("left_width"));
  f.right_width = static_cast<std::uint16_t>(field("right_width"));
  f.enable = static_cast<std::uint8_t>(field("enable"));
  return m.Func_SetInterfaceAOIAndFeather(c.slot, c.connector, c.split, &f);
}
// [FPGA system]; "json" {"h_active", "v_active"}.
en_err_code CropFpga(Interfaces &m, const InterfaceCall &c) {
  advance_timing_rw_t t{};
  t.h_active = static_cast<std::uint16_t>(MIO_JSON_GetObjectItemInt(c.json, "h_active", 0));
  t.v_active = static_cast<std::uint16_t>(MIO_JSON_GetObjectItemInt(c.json, "v_active", 0));
  return m.func_itfc_crop_write_fpga(static_cast<en_fpga_sys_t>(c.args[0]), c.slot, c.connector,
                                     &t);
}
// The id names the slot in five bits: a slot past the chassis would name another one.
bool EdidFileId(const InterfaceCall &c, std::uint8_t *id) {
  if (c.slot >= SLOT_NUM) return false;
  *id = static_cast<std::uint8_t>(c.slot << 3 | (c.connector & 7));
  return true;
}
// Under the store's read lock, as the store's own callers hold it.
en_err_code SetEdid(Interfaces &m, const InterfaceCall &c) {
  BUSL_FileManage *files = gpBoxManage->FileManage.get();
  if (files == nullptr) return ACK_MANAGE_RAM_ERROR;
  std::uint8_t id = 0;
  if (!EdidFileId(c, &id)) return ACK_PROTOCOL_VERIFY_ERROR;
  files->func_lock_file(__func__, __LINE__, EN_OPT_R_LOCK);
  const en_err_code result = m.func_set_interface_edid(id);
  files->func_unlock_file(__func__, __LINE__);
  return result;
}
// The export lands where the store keeps that EDID file: no path is taken from the client.
en_err_code GetEdid(Interfaces &m, const InterfaceCall &c) {
  BUSL_FileManage *files = gpBoxManage->FileManage.get();
  if (files == nullptr) return ACK_MANAGE_RAM_ERROR;
  std::uint8_t id = 0;
  if (!EdidFileId(c, &id)) return ACK_PROTOCOL_VERIFY_ERROR;
  char path[512];
  std::snprintf(path, sizeof path, "%sEDID/%d/file.src", files->path, id);
  return m.func_get_interface_edid(path, id);
}
// Under the store's write lock: the delete changes the store's list.
en_err_code DelEdid(Interfaces &m, const InterfaceCall &c) {
  BUSL_FileManage *files = gpBoxManage->FileManage.get();
  if (files == nullptr) return ACK_MANAGE_RAM_ERROR;
  files->func_lock_file(__func__, __LINE__, EN_OPT_W_LOCK);
  const en_err_code result = m.func_del_edid_file(c.slot, c.connector);
  files->func_unlock_file(__func__, __LINE__);
  return result;
}

// The interface is the destination; [source slot, connector, split].
en_err_code CopyHdr(Interfaces &m, const InterfaceCall &c) {
  return m.dat_copy_interface_hdr_Para(c.slot, c.connector, c.split, c.args[0], c.args[1],
                                       c.args[2]);
}
// [target domain, origin domain, code]: the mapped code is the answer; the interface is
// not looked at.
en_err_code HdrType(Interfaces &, const InterfaceCall &c) {
  return static_cast<en_err_code>(Interfaces::BUSL_GetHdrType(
      static_cast<en_hdr_paratype_t>(c.args[0]), static_cast<en_hdr_paratype_t>(c.args[1]),
      c.args[2]));
}
en_err_code HdrGamut(Interfaces &, const InterfaceCall &c) {
  return static_cast<en_err_code>(Interfaces::BUSL_GetHdrGamut(
      static_cast<en_hdr_paratype_t>(c.args[0]), static_cast<en_hdr_paratype_t>(c.args[1]),
      c.args[2]));
}
// [card gamut code, EOTF], with "json" {"maxCll": n}: the report an input card gives of its
// source, taken into the HDR class and saved as the timing poll does; 1 when it changed
// the class, 0 when not, 19 without the class.
en_err_code InputHdrReport(Interfaces &m, const InterfaceCall &c) {
  inputcard_interface_info_t info{};
  info.colorimetry = c.args[0];
  info.hdr_drm_info[4] = c.args[1];
  const int max_cll = MIO_JSON_GetObjectItemInt(c.json, "maxCll", 0);
  info.hdr_drm_info[26] = static_cast<std::uint8_t>(max_cll & 0xFF);
  info.hdr_drm_info[27] = static_cast<std::uint8_t>(max_cll >> 8 & 0xFF);
  if (c.slot >= SLOT_NUM || c.connector >= 4) return ACK_PROTOCOL_VERIFY_ERROR;
  BUSL_InterfaceHold hold(m, c.slot, c.connector);
  DAT_DataClass *hdr = hold.data().hdr_data;
  if (hdr == nullptr) return ACK_MANAGE_RAM_ERROR;
  const bool changed = Interfaces::_InputHdrChangeStatus(&info, hdr);
  if (changed) hdr->Save(BUSL_DeviceSaveList());
  return static_cast<en_err_code>(changed ? 1 : 0);
}
// The card register dump of every slot; the interface named is not used.
en_err_code SelftestDump(Interfaces &, const InterfaceCall &) {
  return Func_StorageFpgaSelftestReg();
}

// The operations by name, with how many "args" each takes.
const struct {
  const char *name;
  int args;
  InterfaceRun run;
} kInterfaceOps[] = {
    {"DAT_UpdateInterfaceGeneral", 0, Update<&Interfaces::DAT_UpdateInterfaceGeneral>},
    {"DAT_UpdateInterfaceTestPattern", 0, Update<&Interfaces::DAT_UpdateInterfaceTestPattern>},
    {"DAT_UpdateInterfacePresetTiming", 0, Update<&Interfaces::DAT_UpdateInterfacePresetTiming>},
    {"DAT_UpdateInterfaceImageQuality", 0, Update<&Interfaces::DAT_UpdateInterfaceImageQuality>},
    {"DAT_UpdateInterfaceCrop", 0, Update<&Interfaces::DAT_UpdateInterfaceCrop>},
    {"DAT_UpdateInterfaceCutoutGeneral", 0, Update<&Interfaces::DAT_UpdateInterfaceCutoutGeneral>},
    {"DAT_UpdateInterfaceHDCP", 0, Update<&Interfaces::DAT_UpdateInterfaceHDCP>},
    {"DAT_UpdateInterfaceColorDepth", 0, Update<&Interfaces::DAT_UpdateInterfaceColorDepth>},
    {"DAT_UpdateInterfaceColorSpace", 0, Update<&Interfaces::DAT_UpdateInterfaceColorSpace>},
    {"DAT_UpdateInterfaceColorRange", 0, Update<&Interfaces::DAT_UpdateInterfaceColorRange>},
    {"DAT_UpdateInterfaceFormatMapping", 0, Update<&Interfaces::DAT_UpdateInterfaceFormatMapping>},
    {"DAT_UpdateInterfaceHDR", 0, UpdateHdr},
    {"BUSL_ResetInterfaceImageInfo", 0, Plain<&Interfaces::BUSL_ResetInterfaceImageInfo>},
    {"BUSL_ResetInterfaceTestPattern", 0, Plain<&Interfaces::BUSL_ResetInterfaceTestPattern>},
    {"BUSL_ResetInterfacePresetTiming", 0, Plain<&Interfaces::BUSL_ResetInterfacePresetTiming>},
    {"BUSL_ResetInterfaceActualTiming", 0, Plain<&Interfaces::BUSL_ResetInterfaceActualTiming>},
    {"BUSL_ResetInterfaceImageQuality", 0, Plain<&Interfaces::BUSL_ResetInterfaceImageQuality>},
    {"BUSL_ResetInterfaceCrop", 0, Plain<&Interfaces::BUSL_ResetInterfaceCrop>},
    {"BUSL_ResetInterfaceCutoutGeneral", 0, Plain<&Interfaces::BUSL_ResetInterfaceCutoutGeneral>},
    {"BUSL_ResetInterfaceAOIAndFeather", 0, Plain<&Interfaces::BUSL_ResetInterfaceAOIAndFeather>},
    {"BUSL_ResetInterfaceHDCP", 0, Plain<&Interfaces::BUSL_ResetInterfaceHDCP>},
    {"BUSL_ResetInterfaceHDR", 0, Plain<&Interfaces::BUSL_ResetInterfaceHDR>},
    {"BUSL_DeleteInterface", 2, Delete},
    {"BUSL_SetInterfaceOutputiSignal", 1, SetOutputSignal},
    {"Func_SetInterfaceImageInfo", 0, Plain<&Interfaces::Func_SetInterfaceImageInfo>},
    {"Func_SetInterfaceImageQuality", 1, SetImageQuality},
    {"func_set_interface_color_range", 0, Plain<&Interfaces::func_set_interface_color_range>},
    {"Func_CopyInterfaceImageQualityPara", 3, CopyImageQuality},
    {"func_set_color_copy", 1, ColorCopy},
    {"Func_SetInterfaceTestPattern", 1, SetTestPattern},
    {"Func_SetInterfacePresetTiming", 0, Plain<&Interfaces::Func_SetInterfacePresetTiming>},
    {"Func_SetInterfaceCopyTiming", 0, SetCopyTiming},
    {"Func_SetInterface3GSDILevel", 0, Plain<&Interfaces::Func_SetInterface3GSDILevel>},
    {"Func_SetInterfaceHDCP", 0, Plain<&Interfaces::Func_SetInterfaceHDCP>},
    {"Func_SetInterfaceCutoutGeneral", 0, Plain<&Interfaces::Func_SetInterfaceCutoutGeneral>},
    {"Func_SetInterfacenoVS", 1, SetNoVS},
    {"Func_SetHdcpPatternState", 2, SetHdcpPattern},
    {"func_send_intf_interfaceRelation", 1, SendRelation},
    {"Func_SetInterfaceAOIAndFeather", 0, SetFeather},
    {"func_itfc_crop_write_fpga", 1, CropFpga},
    {"func_set_interface_edid", 0, SetEdid},
    {"func_get_interface_edid", 0, GetEdid},
    {"func_del_edid_file", 0, DelEdid},
    {"dat_copy_interface_hdr_Para", 3, CopyHdr},
    {"BUSL_GetHdrType", 3, HdrType},
    {"BUSL_GetHdrGamut", 3, HdrGamut},
    {"_InputHdrChangeStatus", 2, InputHdrReport},
    {"Func_StorageFpgaSelftestReg", 0, SelftestDump},
};

// {"op":name,"slotId":s,"connectorId":c,"splitId":p,"json":item,"args":[...]}: runs that
// interface operation and answers its result; 18 for an unknown operation, ids that are no
// bytes or "args" that are not the operation's.
int InterfaceWrite(DAT_ProtocolQuor *request) {
  MIO_JSONPtr doc(MIO_JSON_Parse(reinterpret_cast<const char *>(request->App4th.apro_data)));
  if (!doc) return ACK_PROTOCOL_JSON_INCOMPLETE;
  BUSL_InterfaceManage *interfaces = BUSL_RootInterfaces();
  const char *op = MIO_JSON_GetObjectItemStr(doc.get(), "op");
  if (interfaces == nullptr || op == nullptr) return ACK_MANAGE_PARAM_INVALID;
  InterfaceCall call{};
  std::uint8_t *ids[] = {&call.slot, &call.connector, &call.split};
  const char *keys[] = {"slotId", "connectorId", "splitId"};
  for (std::size_t k = 0; k < std::size(ids); ++k) {
    const int id = MIO_JSON_GetObjectItemInt(doc.get(), keys[k], -1);
    if (id < 0 || id > 255) return ACK_MANAGE_PARAM_INVALID;
    *ids[k] = static_cast<std::uint8_t>(id);
  }
  call.json = MIO_JSON_GetObjectItem(doc.get(), "json");
  const int n = ByteArgs(doc.get(), call.args, std::size(call.args));
  for (const auto &o : kInterfaceOps) {
    if (std::strcmp(o.name, op) != 0) continue;
    if (n != o.args) return ACK_MANAGE_PARAM_INVALID;
    const en_err_code result = o.run(*interfaces, call);
    MLOG_NOTICE("SYSTEST: %s (%d, %d, %d) answered %d", op, call.slot, call.connector, call.split,
                result);
    return result;
  }
  return ACK_MANAGE_PARAM_INVALID;
}

// --- Layers, until the layer command group exists ---

// A number of a JSON object, or `def` when the key is missing or holds no number.
int Num(const MIO_JSON *object, const char *key, int def) {
  const MIO_JSON *n = MIO_JSON_GetObjectItem(object, key);
  return cJSON_IsNumber(n) ? n->valueint : def;
}
// The low bits that a field of type T keeps.
template <typename T>
T Low(int value) {
  return static_cast<T>(value);
}

// The address in an item's "layerIdenti": all five keys numbers (their low bytes taken),
// the scene the program (2) or the preview (4).
bool LayerIdentity(const MIO_JSON *item, Layer_Identi_t *identi) {
  const MIO_JSON *address = MIO_JSON_GetObjectItem(item, "layerIdenti");
  const char *keys[] = {"screenId", "screenType", "layerId", "layerType", "sceneType"};
  int v[std::size(keys)] = {};
  for (std::size_t k = 0; k < std::size(keys); ++k) {
    const MIO_JSON *n = MIO_JSON_GetObjectItem(address, keys[k]);
    if (!cJSON_IsNumber(n)) return false;
    v[k] = n->valueint & 0xFF;
  }
  if (v[4] != LAYER_IN_PGM && v[4] != LAYER_IN_PVW) return false;
  identi->screenID = Low<std::uint8_t>(v[0]);
  identi->screenType = Low<std::uint8_t>(v[1]);
  identi->layerId = Low<std::uint8_t>(v[2]);
  identi->layerType = Low<EN_LAYER_TYPE>(v[3]);
  identi->sceneType = Low<Layer_Status_t>(v[4]);
  return true;
}

// What a new record holds before its item's sections: the layer code's defaults of the
// fields the scaler stages read.
void LayerDefaults(layer_info_t &info) {
  info.opacity = 100;
  for (layer_source_crop_t &crop : info.layer_source.layer_source_crop)
    crop.widthRatio = crop.heightRatio = 100000;
  info.layer_border.R = info.layer_border.G = info.layer_border.B = 50;
  info.layer_border.opacity = 100;
  info.layer_cutFill = {0, 1, 8};
}

// The fields an item's sections give, into `layer`: a section the item lacks leaves its
// fields as they are, a key a section lacks takes its default. The source's crop list
// replaces the layer's. False for more crop entries than a layer keeps.
bool TakeSections(const MIO_JSON *item, BUSL_LayerManage &layer) {
  layer_info_t &info = layer.layer_info;
  auto section = [item](const char *key) { return MIO_JSON_GetObjectItem(item, key); };
  if (section("zorder") != nullptr) info.zorder = Low<std::uint8_t>(Num(item, "zorder", 0));
  if (section("opacity") != nullptr) info.opacity = Low<std::uint8_t>(Num(item, "opacity", 100));
  if (const MIO_JSON *g = section("general")) {
    info.layer_general.flipType = Low<std::uint8_t>(Num(g, "flipType", 0));
    info.layer_general.isInverse = Low<std::uint8_t>(Num(g, "isInverse", 0));
  }
  if (const MIO_JSON *source = section("source")) {
    const MIO_JSON *crops = MIO_JSON_GetObjectItem(source, "crop");
    const int n = MIO_JSON_GetArraySize(crops);
    if (n > LAYER_SOURCE_CROP_NUM) return false;
    const MIO_JSON *general = MIO_JSON_GetObjectItem(source, "general");
    testsupport::SetSource(layer, Low<Layer_Source_type>(Num(general, "type", 0)),
                           static_cast<std::uint32_t>(Num(general, "id", 0)));
    layer_source_t &s = info.layer_source;
    s.crop_num = 0;
    for (layer_source_crop_t &crop : s.layer_source_crop)
      crop = {0, SOURCE_EMPTY, {}, 0, {}, 100000, 100000, 0, 0};
    for (int i = 0; i < n; ++i) {
      const MIO_JSON *c = MIO_JSON_GetArrayItem(crops, i);
      auto ratio = [c](const char *key, int def) {
        return static_cast<std::uint32_t>(Num(c, key, def));
      };
      testsupport::AddCropEntry(layer, ratio("id", 0), Low<Layer_Source_type>(Num(c, "type", 0)),
                                Num(c, "enable", 0) != 0, ratio("widthRatio", 100000),
                                ratio("heightRatio", 100000), ratio("xRatio", 0),
                                ratio("yRatio", 0));
    }
  }
  if (const MIO_JSON *w = section("window"))
    testsupport::SetWindow(layer, Num(w, "width", 0), Num(w, "height", 0), Num(w, "x", 0),
                           Num(w, "y", 0));
  if (const MIO_JSON *m = section("mask")) {
    info.layer_mask.enable = Low<std::uint8_t>(Num(m, "enable", 0));
    info.layer_mask.left = Num(m, "left", 0);
    info.layer_mask.right = Num(m, "right", 0);
    info.layer_mask.top = Num(m, "top", 0);
    info.layer_mask.bottom = Num(m, "bottom", 0);
  }
  if (const MIO_JSON *t = section("testColor")) {
    info.layer_testColor = {Low<std::uint8_t>(Num(t, "enable", 0)),
                            Low<std::uint8_t>(Num(t, "R", 0)), Low<std::uint8_t>(Num(t, "G", 0)),
                            Low<std::uint8_t>(Num(t, "B", 0))};
  }
  if (const MIO_JSON *b = section("border")) {
    const MIO_JSON *size = MIO_JSON_GetObjectItem(b, "size");
    const MIO_JSON *color = MIO_JSON_GetObjectItem(b, "color");
    layer_border_info_t &border = info.layer_border;
    border.enable = Low<std::uint8_t>(Num(b, "enable", 0));
    border.type = Low<std::uint8_t>(Num(b, "type", 0));
    border.hWidth = Num(size, "hWidth", 0);
    border.vWidth = Num(size, "vWidth", 0);
    border.R = Low<std::uint8_t>(Num(color, "R", 50));
    border.G = Low<std::uint8_t>(Num(color, "G", 50));
    border.B = Low<std::uint8_t>(Num(color, "B", 50));
    border.opacity = Low<std::uint8_t>(Num(color, "opacity", 100));
  }
  // "sortRegion" stands for the size of the scaler region a cut&fill pair is placed in,
  // which the layer code sets to 8.
  if (const MIO_JSON *c = section("cutFill")) {
    info.layer_cutFill = {Low<std::uint8_t>(Num(c, "enable", 0)),
                          Low<std::uint8_t>(Num(c, "isBinding", 0)),
                          Low<std::uint8_t>(Num(c, "sortRegion", 8))};
  }
  return true;
}

// A layer row's outcome: its answer, and whether the cards are latched after it.
struct LayerStep {
  int status;
  bool latch = false;
};
using LayerWork = LayerStep (*)(const MIO_JSON *item, const Layer_Identi_t &identi,
                                BUSL_ScreenManage &screen, int list);

// The request's layer item, its screen held as the layer handlers will hold it (its list
// for reading, itself for writing) while `work` runs, then the global update when the
// work changed the layer. 4 for a payload that is no JSON object, 18 for an address that
// is not complete or names no program or preview scene, 5 for a screen that does not
// exist; nothing is changed then.
int LayerRow(DAT_ProtocolQuor *request, LayerWork work) {
  MIO_JSONPtr doc(MIO_JSON_Parse(reinterpret_cast<const char *>(request->App4th.apro_data)));
  if (!doc || !cJSON_IsObject(doc.get())) return ACK_PROTOCOL_JSON_INCOMPLETE;
  Layer_Identi_t identi{};
  if (!LayerIdentity(doc.get(), &identi)) {
    MLOG_ERROR("SYSTEST: layerIdenti incomplete");
    return ACK_MANAGE_PARAM_INVALID;
  }
  LayerStep step{ACK_OK};
  {
    DAT_ScreenHold held(identi.screenID, identi.screenType, EN_LOCK_W);
    if (held.screen == nullptr) {
      MLOG_ERROR("SYSTEST: screen %d/%d not found", identi.screenID, identi.screenType);
      return ACK_PROTOCOL_ID_NOTEXIST;
    }
    const int list = testsupport::ListOfScene(*held.screen, identi.sceneType);
    if (held.screen->ScenePlayManage[list] == nullptr) return ACK_MANAGE_RAM_ERROR;
    step = work(doc.get(), identi, *held.screen, list);
  }
  if (step.latch) {
    if (BUSL_BackBoardManage *board = BUSL_RootBackBoard()) board->FpgaGlobalUpdate();
  }
  MLOG_NOTICE("SYSTEST: layer %d/%d of screen %d/%d, scene %d: %d", identi.layerId,
              identi.layerType, identi.screenID, identi.screenType, identi.sceneType, step.status);
  return step.status;
}

BUSL_LayerManage *SceneLayer(BUSL_ScreenManage &screen, int list, std::uint8_t id,
                             EN_LAYER_TYPE type) {
  return screen.ScenePlayManage[list]->Func_SearchLayer(id, type);
}

// A new layer from the pool in the scene, placed: 6 when the scene has that layer, 18 for
// sections a layer cannot take, 19 without a free record; else the calculation's answer.
LayerStep Create(const MIO_JSON *item, const Layer_Identi_t &identi, BUSL_ScreenManage &screen,
                 int list) {
  if (SceneLayer(screen, list, identi.layerId, identi.layerType) != nullptr)
    return {ACK_PROTOCOL_ID_ALREADYEXIST};
  BUSL_LayerManage *layer = testsupport::NewLayer(screen, list, identi.layerId, identi.layerType);
  if (layer == nullptr) return {ACK_MANAGE_RAM_ERROR};
  LayerDefaults(layer->layer_info);
  if (!TakeSections(item, *layer)) {
    layer->Dispose();
    return {ACK_MANAGE_PARAM_INVALID};
  }
  screen.ScenePlayManage[list]->AddLayerNode(layer);
  return {layer->Func_setLayerCalcParam(identi, 1), true};
}

// The layer placed again as it is: 5 when the scene has no such layer.
LayerStep Recalc(const MIO_JSON *, const Layer_Identi_t &identi, BUSL_ScreenManage &screen,
                 int list) {
  BUSL_LayerManage *layer = SceneLayer(screen, list, identi.layerId, identi.layerType);
  if (layer == nullptr) return {ACK_PROTOCOL_ID_NOTEXIST};
  return {layer->Func_setLayerCalcParam(identi, 1), true};
}

// The item's sections taken by the layer, then placed again: 5 when the scene has no
// such layer, 18 (the layer unchanged) for sections it cannot take.
LayerStep Change(const MIO_JSON *item, const Layer_Identi_t &identi, BUSL_ScreenManage &screen,
                 int list) {
  BUSL_LayerManage *layer = SceneLayer(screen, list, identi.layerId, identi.layerType);
  if (layer == nullptr) return {ACK_PROTOCOL_ID_NOTEXIST};
  BUSL_LayerManage draft = *layer;
  if (!TakeSections(item, draft)) return {ACK_MANAGE_PARAM_INVALID};
  layer->layer_info = draft.layer_info;
  return {layer->Func_setLayerCalcParam(identi, 1), true};
}

// The layer's scalers given back and the layer taken from its scene. The scene's removal
// takes the cut or fill layer of the same id with it, so that one gives its scalers back
// first. 5 when the scene has no such layer; else the close's answer.
LayerStep Close(const MIO_JSON *, const Layer_Identi_t &identi, BUSL_ScreenManage &screen,
                int list) {
  BUSL_LayerManage *layer = SceneLayer(screen, list, identi.layerId, identi.layerType);
  if (layer == nullptr) return {ACK_PROTOCOL_ID_NOTEXIST};
  const en_err_code closed = layer->Func_CloseLayer();
  if (identi.layerType == en_NorLayer || identi.layerType == en_CutLayer) {
    const EN_LAYER_TYPE other = identi.layerType == en_NorLayer ? en_CutLayer : en_NorLayer;
    if (BUSL_LayerManage *partner = SceneLayer(screen, list, identi.layerId, other))
      partner->Func_CloseLayer();
  }
  const en_err_code removed = screen.ScenePlayManage[list]->Func_RemoveLayer(identi);
  return {closed != ACK_OK ? closed : removed, true};
}

int LayerCreate(DAT_ProtocolQuor *request) { return LayerRow(request, Create); }
int LayerRecalc(DAT_ProtocolQuor *request) { return LayerRow(request, Recalc); }
int LayerChange(DAT_ProtocolQuor *request) { return LayerRow(request, Change); }
int LayerClose(DAT_ProtocolQuor *request) { return LayerRow(request, Close); }

// Every slot's scalers that are bound, each pool copied under its mutex:
// [{"slot":s,"scalers":[{"scaler":k,"bindTimes":n,"layers":[ids],"layerType":t,"part":p,
// "screen":x,"scene":c,"zoom":[positions bound]}, ...]}, ...] for the slots that have one.
int ScalerPools(DAT_ProtocolQuor *request) {
  std::string out = "[";
  for (int slot = 0; slot < SLOT_NUM; ++slot) {
    BUSL_ScalerManage *pool = gpBoxManage->ScalerManage[slot].get();
    if (pool == nullptr) continue;
    ScalerInfo_t scalers[SCALER_NUM];
    {
      MIO_LockGuard lock(pool->mutex, "BUSL_ScalerManage");
      std::copy(std::begin(pool->ScalerInfo), std::end(pool->ScalerInfo), scalers);
    }
    std::string bound;
    for (int k = 0; k < SCALER_NUM; ++k) {
      const ShrinkScalerInfo_t &s = scalers[k].shrink_scaler;
      std::string zoom;
      for (int pos = 0; pos < 4; ++pos)
        if (scalers[k].zoom_scaler[pos].bind_sta != 0)
          zoom += (zoom.empty() ? "" : ",") + std::to_string(pos);
      if (s.bind_times == 0 && zoom.empty()) continue;
      std::string layers;
      for (int i = 0; i < s.bind_times && i < 2; ++i)
        layers += (i ? "," : "") + std::to_string(s.layer_id_list[i]);
      char entry[256];
      std::snprintf(entry, sizeof entry,
                    "{\"scaler\":%d,\"bindTimes\":%d,\"layers\":[%s],\"layerType\":%d,\"part\":%d,"
                    "\"screen\":%d,\"scene\":%d,\"zoom\":[%s]}",
                    k, s.bind_times, layers.c_str(), s.layer_type, s.src_part_id, s.screen_id,
                    static_cast<int>(s.layer_status), zoom.c_str());
      bound += (bound.empty() ? "" : ",") + std::string(entry);
    }
    if (bound.empty()) continue;
    out += (out.size() > 1 ? ",{\"slot\":" : "{\"slot\":") + std::to_string(slot) +
           ",\"scalers\":[" + bound + "]}";
  }
  out += "]";
  if (out.size() >= kFrameReply) return ACK_MANAGE_MIO_ERROR;
  std::memcpy(request->App4th.apro_data, out.c_str(), out.size() + 1);
  return ACK_OK;
}

// --- Stored images, until the file command group stores them ---

// {"type":t,"id":n,"addr":a,"width":w,"height":h}: a stored background (t 0) or logo (t 2)
// image record n, its content where the store keeps it, lying at card-memory address a
// with that size in pixels, as the image loading leaves it; a record of the same kind and
// id is replaced. 4 for a payload that is no JSON object, 18 for another kind, a missing
// field or one out of its range (id 0-254, address 32 bits, sizes 16 bits).
int FileRecordWrite(DAT_ProtocolQuor *request) {
  MIO_JSONPtr doc(MIO_JSON_Parse(reinterpret_cast<const char *>(request->App4th.apro_data)));
  if (!doc || !cJSON_IsObject(doc.get())) return ACK_PROTOCOL_JSON_INCOMPLETE;
  BUSL_FileManage *files = gpBoxManage->FileManage.get();
  if (files == nullptr) return ACK_MANAGE_RAM_ERROR;
  const struct {
    const char *key;
    double max;
  } fields[] = {
      {"type", 255}, {"id", 254}, {"addr", 4294967295.0}, {"width", 65535}, {"height", 65535}};
  double v[std::size(fields)] = {};
  for (std::size_t k = 0; k < std::size(fields); ++k) {
    const MIO_JSON *n = MIO_JSON_GetObjectItem(doc.get(), fields[k].key);
    if (!cJSON_IsNumber(n) || n->valuedouble < 0 || n->valuedouble > fields[k].max ||
        n->valuedouble != static_cast<double>(static_cast<std::uint32_t>(n->valuedouble)))
      return ACK_MANAGE_PARAM_INVALID;
    v[k] = n->valuedouble;
  }
  const auto type = static_cast<file_type_t>(v[0]);
  if (type != FILE_BKG && type != FILE_LOGO) return ACK_MANAGE_PARAM_INVALID;
  const auto id = static_cast<std::uint8_t>(v[1]);
  MIO_JSONPtr size(MIO_JSON_CreateObject());
  if (!size || !MIO_JSON_AddItemToObject(size.get(), "width", MIO_JSON_CreateNumber(v[3])) ||
      !MIO_JSON_AddItemToObject(size.get(), "height", MIO_JSON_CreateNumber(v[4])))
    return ACK_MANAGE_RAM_ERROR;
  char src[512];
  std::snprintf(src, sizeof src, "%s%s/%d/file.src", files->path, type == FILE_BKG ? "BKG" : "Logo",
                id);
  files->func_lock_file(__func__, __LINE__, EN_OPT_W_LOCK);
  BUSL_FileData *record = files->Func_FileRecordAdd(EN_OPT_NULL, type, id, src);
  if (record != nullptr) {
    record->ddrInfo.AddrStart = static_cast<std::uint32_t>(v[2]);
    record->sizeData = std::move(size);
  }
  files->func_unlock_file(__func__, __LINE__);
  if (record == nullptr) return ACK_MANAGE_RAM_ERROR;
  MLOG_NOTICE("SYSTEST: file %d/%d at 0x%x, %gx%g", type, id, static_cast<unsigned>(v[2]), v[3],
              v[4]);
  return ACK_OK;
}

// --- Picture captures, until the file command group asks for them ---

// The kind and id of a capture's file: "fileType" and "fileId" (0-255 each); false when
// either is missing or out of range.
bool FileOf(const MIO_JSON *doc, std::uint8_t *type, std::uint8_t *id) {
  const MIO_JSON *t = MIO_JSON_GetObjectItem(doc, "fileType");
  const MIO_JSON *i = MIO_JSON_GetObjectItem(doc, "fileId");
  for (const MIO_JSON *n : {t, i})
    if (!cJSON_IsNumber(n) || n->valuedouble < 0 || n->valuedouble > 255 ||
        n->valuedouble != static_cast<double>(static_cast<int>(n->valuedouble)))
      return false;
  *type = static_cast<std::uint8_t>(t->valueint);
  *id = static_cast<std::uint8_t>(i->valueint);
  return true;
}

// {"fileType":t,"fileId":n,"source":{"type":s,"id":i},"zoomRatio":z}: the file store's
// request of a background image captured from an input (s 2) or a screen's program (s 1);
// its answer. "armWaitMs", "fillWaitMs" and "progressMs", when given, shorten the input
// card's wait between the capture's arm and start, the output cards' fill time before a
// program capture's first read and the store's progress period from then on. 4 for a
// payload that is no JSON object, 18 without the file's kind and id.
int CaptureStart(DAT_ProtocolQuor *request) {
  MIO_JSONPtr doc(MIO_JSON_Parse(reinterpret_cast<const char *>(request->App4th.apro_data)));
  if (!doc || !cJSON_IsObject(doc.get())) return ACK_PROTOCOL_JSON_INCOMPLETE;
  BUSL_FileManage *files = gpBoxManage->FileManage.get();
  std::uint8_t type = 0, id = 0;
  if (files == nullptr) return ACK_MANAGE_RAM_ERROR;
  if (!FileOf(doc.get(), &type, &id)) return ACK_MANAGE_PARAM_INVALID;
  const int arm = MIO_JSON_GetObjectItemInt(doc.get(), "armWaitMs", -1);
  const int fill = MIO_JSON_GetObjectItemInt(doc.get(), "fillWaitMs", -1);
  const int progress = MIO_JSON_GetObjectItemInt(doc.get(), "progressMs", -1);
  if (arm >= 0) g_capture_timing.arm_wait_ms = static_cast<unsigned>(arm);
  if (fill >= 0) g_pgm_capture_timing.fill_wait_ms = static_cast<std::uint32_t>(fill);
  if (progress > 0) g_file_timing.progress_ms = static_cast<unsigned>(progress);
  return files->DAT_W_Json_CreatBKG(type, id, doc.get());
}

// {"fileType":t,"fileId":n}: the store's delete of that file, which stops a capture into it.
int CaptureCancel(DAT_ProtocolQuor *request) {
  MIO_JSONPtr doc(MIO_JSON_Parse(reinterpret_cast<const char *>(request->App4th.apro_data)));
  if (!doc || !cJSON_IsObject(doc.get())) return ACK_PROTOCOL_JSON_INCOMPLETE;
  BUSL_FileManage *files = gpBoxManage->FileManage.get();
  std::uint8_t type = 0, id = 0;
  if (files == nullptr) return ACK_MANAGE_RAM_ERROR;
  if (!FileOf(doc.get(), &type, &id)) return ACK_MANAGE_PARAM_INVALID;
  return files->DAT_W_Json_FileDel(type, id);
}

// Read, payload {"interfaceId":i}, {"screenId":n} or none: {"operation":{"fileType",
// "fileId","sourceType","sourceId","percent","status","path"} of the running capture as the
// store's progress thread last copied it, or null; with an interface id also
// "capture":{"enable","status","percent","path"}, that interface's capture record; with a
// screen id also "program":{"answer","status","percent","stop"}: the answer of the screen
// lists' status query for normal screen n as the progress thread asks it, then the
// program capture's status record}.
int CaptureProgress(DAT_ProtocolQuor *request) {
  MIO_JSONPtr doc(MIO_JSON_Parse(reinterpret_cast<const char *>(request->App4th.apro_data)));
  BUSL_FileManage *files = gpBoxManage->FileManage.get();
  if (files == nullptr) return ACK_MANAGE_RAM_ERROR;
  char op[700] = "null";
  const BUSL_TempFile *capture = files->Func_TempFileSearchByTempType(EN_OPT_R_LOCK, T_CREAT_PIC);
  if (capture != nullptr)
    std::snprintf(op, sizeof op,
                  "{\"fileType\":%d,\"fileId\":%d,\"sourceType\":%d,\"sourceId\":%u,"
                  "\"percent\":%d,\"status\":%d,\"path\":\"%s\"}",
                  capture->fileType, capture->fileId, capture->sourceType, capture->sourceId,
                  capture->percent, capture->status, capture->srcPath);
  files->func_unlock_tempfile(__func__, __LINE__);
  std::string out = std::string("{\"operation\":") + op;
  const MIO_JSON *id = MIO_JSON_GetObjectItem(doc.get(), "interfaceId");
  if (cJSON_IsNumber(id)) {
    BUSL_InterfaceManage *interfaces = gpBoxManage->InterfaceManage.get();
    inputCapture_info_t info{};
    if (interfaces == nullptr || interfaces->BUSL_GetInterfaceCaptureInfo(
                                     static_cast<std::uint32_t>(id->valuedouble), &info) != ACK_OK)
      return ACK_MANAGE_PARAM_INVALID;
    char record[700];
    std::snprintf(record, sizeof record,
                  ",\"capture\":{\"enable\":%d,\"status\":%d,\"percent\":%d,\"path\":\"%s\"}",
                  info.enable, info.status, info.percent, info.path);
    out += record;
  }
  const MIO_JSON *screen = MIO_JSON_GetObjectItem(doc.get(), "screenId");
  if (cJSON_IsNumber(screen)) {
    BUSL_ScreenListManage *lists = gpBoxManage->ScreenListManage.get();
    if (lists == nullptr || screen->valuedouble < 0 || screen->valuedouble > 255)
      return ACK_MANAGE_PARAM_INVALID;
    CapturePgm_ProcessStatus asked{};
    en_err_code answer = ACK_OK;
    {
      MIO_LockGuard list(lists->rwlock_normal, lists->rwlock_normal_name, EN_LOCK_R);
      answer = lists->Func_GetPgmCaptureInfo(&asked, static_cast<std::uint8_t>(screen->valueint),
                                             NorScreenType);
    }
    const CapturePgm_ProcessStatus now =
        CapturePgm_WithStatus([](CapturePgm_ProcessStatus &r) { return r; });
    char program[160];
    std::snprintf(program, sizeof program,
                  ",\"program\":{\"answer\":%d,\"status\":%d,\"percent\":%d,\"stop\":%d}", answer,
                  now.PGMCapture_status, now.PGMCapture_rate, now.stop_pgmcapture);
    out += program;
  }
  out += "}";
  std::memcpy(request->App4th.apro_data, out.c_str(), out.size() + 1);
  return ACK_OK;
}

const DAT_ProcessorStru kTestRows[] = {
    {0x01, "Test huge read", HugeRead, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x02, "Test write", nullptr, PlainWrite, nullptr, nullptr, EventRead, nullptr},
    {0x03, "Test device state", nullptr, StateWrite, nullptr, nullptr, nullptr, nullptr},
    {0x04, "Test frame read", FrameRead, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x05, "Test event report", nullptr, EventWrite, nullptr, nullptr, ArgumentRead, nullptr},
    {0x06, "Test network update", nullptr, NetworkWrite, nullptr, nullptr, nullptr, nullptr},
    {0x07, "Test crosspoint", nullptr, CrossWrite, nullptr, nullptr, nullptr, nullptr},
    {0x08, "Test genlock update", nullptr, GenlockWrite, nullptr, nullptr, nullptr, nullptr},
    {0x09, "Test interface relation", nullptr, RelationWrite, nullptr, nullptr, nullptr, nullptr},
    {0x10, "Interface operation", nullptr, InterfaceWrite, nullptr, nullptr, nullptr, nullptr},
    {0x11, "Test layer create", nullptr, LayerCreate, nullptr, nullptr, nullptr, nullptr},
    {0x12, "Test layer recalculation", nullptr, LayerRecalc, nullptr, nullptr, nullptr, nullptr},
    {0x13, "Test layer change", nullptr, LayerChange, nullptr, nullptr, nullptr, nullptr},
    {0x14, "Test layer close", nullptr, LayerClose, nullptr, nullptr, nullptr, nullptr},
    {0x15, "Test scaler pools", ScalerPools, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x16, "Test file record", nullptr, FileRecordWrite, nullptr, nullptr, nullptr, nullptr},
    {0x17, "Test capture start", nullptr, CaptureStart, nullptr, nullptr, nullptr, nullptr},
    {0x18, "Test capture cancel", nullptr, CaptureCancel, nullptr, nullptr, nullptr, nullptr},
    {0x19, "Test capture progress", CaptureProgress, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The registry is built on first use, so the rows can go in before main runs.
const struct Registrar {
  Registrar() {
    DAT_RegisterProcessor(kTestGroup, kTestRows, static_cast<int>(std::size(kTestRows)));
  }
} registrar;

}  // namespace
