// Command group 0xEE of the system-test program only: a read whose answer needs several
// pieces, a read whose answer just fits one frame (for a client that never reads), a plain
// write, a write (sent on the panel port, which has no gates) that puts the device into
// the states the control port's gates look at, an event row that would show if a
// client's frame were ever taken for an internal event, a write that queues the event its
// JSON names (whose own event answers with its argument), and a row that hands its JSON to
// the network update as the device command group will, and a row that runs the crosspoint
// operation its JSON names with the arguments it lists, a row that hands its JSON to the
// genlock choice's update, and a row that writes the input-backup relations.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "BUSL_AuxiliaryFuncManage.h"
#include "BUSL_BoxManage.h"
#include "BUSL_CrossManage.h"
#include "BUSL_DeviceManage.h"
#include "DAT_ProtocolHelper.h"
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
  const MIO_JSON *list = MIO_JSON_GetObjectItem(doc.get(), "args");
  if (cross == nullptr || op == nullptr) return ACK_MANAGE_PARAM_INVALID;
  std::uint8_t a[16] = {};
  const int n = list != nullptr ? MIO_JSON_GetArraySize(list) : 0;
  if (n > static_cast<int>(std::size(a))) return ACK_MANAGE_PARAM_INVALID;
  for (int i = 0; i < n; ++i) {
    const MIO_JSON *item = MIO_JSON_GetArrayItem(list, i);
    if (item == nullptr || MIO_JSON_GetTypeFormItem(item) != MIO_JSON_NUMBER ||
        item->valueint < 0 || item->valueint > 255)
      return ACK_MANAGE_PARAM_INVALID;
    a[i] = static_cast<std::uint8_t>(item->valueint);
  }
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
};

// The registry is built on first use, so the rows can go in before main runs.
const struct Registrar {
  Registrar() {
    DAT_RegisterProcessor(kTestGroup, kTestRows, static_cast<int>(std::size(kTestRows)));
  }
} registrar;

}  // namespace
