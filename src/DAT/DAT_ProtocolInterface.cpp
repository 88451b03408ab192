// The interface command group 0x12: the settings of every live interface as one array,
// the writes of one setting class to a list of interfaces, and the answers of the
// interface event reports. Writes latch the cards with one global update at the end.
#include "DAT_ProtocolInterface.h"

#include <cstdint>
#include <iterator>
#include <vector>

#include "BUSL_AuxiliaryFuncManage.h"
#include "BUSL_BackBoardManage.h"
#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_FileManage.h"
#include "BUSL_InterfaceManage.h"
#include "BUSL_LayerManage.h"
#include "BUSL_ScenePlayManage.h"
#include "BUSL_ScreenListManage.h"
#include "BUSL_ScreenManage.h"
#include "DAT_ProtocolHelper.h"
#include "MIO_JSON.h"
#include "MIO_Log.h"

namespace {

// Reads and writes the settings of the device's interfaces for clients. The write handlers each
// describe their setting in a WriteRow and share WriteItems, which checks an item, calls the
// interface manager's update and runs the follow-up steps. The reads build JSON from the manager's
// records while holding them, then print it into the request buffer. The table near the end ties
// commands and access codes to these handlers, and the init function registers it.
constexpr std::uint8_t kInterfaceGroup = 0x12;

using Interfaces = BUSL_InterfaceManage;
using Update = en_err_code (*)(Interfaces &, std::uint8_t, std::uint8_t, std::uint8_t,
                               const MIO_JSON *);

template <en_err_code (Interfaces::*update)(std::uint8_t, std::uint8_t, std::uint8_t,
                                            const MIO_JSON *)>
en_err_code Through(Interfaces &m, std::uint8_t slot, std::uint8_t connector, std::uint8_t split,
                    const MIO_JSON *json) {
  // The member function is a template argument, so each instance is an ordinary function of type
  // Update. That lets a WriteRow hold it in the same field as the free function UpdateHdr.
  return (m.*update)(slot, connector, split, json);
}

Interfaces *Manager() {
  Interfaces *interfaces = BUSL_RootInterfaces();
  if (interfaces == nullptr) MLOG_ERROR("FAULT: POINT: BUSL_InterfaceManage is NULL");
  return interfaces;
}

// What a write does besides its update, for each item and after the last one.
enum class FollowUp {
  kNone,
  kLabels,  // general: the multiviewer labels of an input
  kCopy,    // the output copy mode again, without timing
  kTiming,  // preset timing: input backup, copy mode with timing, EDID, test pattern
  kColour,  // the copy mode again after the last item
};

struct WriteRow {
  // The key names the setting inside each item and is also used in the error messages.
  const char *key;
  Update update;
  FollowUp follow;
  // The setting is an object of the class's keys; only the format mapping is a number.
  bool object = true;
};

// The HDR write takes no precomputed conversion.
en_err_code UpdateHdr(Interfaces &m, std::uint8_t slot, std::uint8_t connector, std::uint8_t split,
                      const MIO_JSON *json) {
  return m.DAT_UpdateInterfaceHDR(slot, connector, split, json, nullptr);
}

// The interface a write names: "slotId" and "connectorId" must be there; a missing
// "splitId" reads as 0, the only split there is, but one that is no number is refused.
en_err_code ItemId(const MIO_JSON *item, std::uint8_t *slot, std::uint8_t *connector,
                   std::uint8_t *split) {
  *split = 0;
  // The strict read needs all three ids, but stores slot and connector before it reaches the
  // split. The second test accepts exactly the case where only "splitId" is absent:
  // {"slotId":3,"connectorId":1} gives slot 3, connector 1, split 0.
  const en_err_code read = _GetInterfaceIdInfoFormJSON(item, slot, connector, split);
  if (read == ACK_OK) return ACK_OK;
  if (cJSON_IsNumber(MIO_JSON_GetObjectItem(item, "slotId")) &&
      cJSON_IsNumber(MIO_JSON_GetObjectItem(item, "connectorId")) &&
      MIO_JSON_GetObjectItem(item, "splitId") == nullptr)
    return ACK_OK;
  MLOG_ERROR("FAULT: interface id of an item is missing or not a number");
  return ACK_MANAGE_PARAM_INVALID;
}

// One byte each for device, slot, connector and split, from high to low. Device 1, slot 3,
// connector 2, split 0 gives 0x01030200. Without a box manager the device byte is 0.
std::uint32_t InterfaceId(std::uint8_t slot, std::uint8_t connector, std::uint8_t split) {
  const auto device =
      static_cast<std::uint32_t>(gpBoxManage != nullptr ? gpBoxManage->DeviceID : 0);
  return device << 24 | static_cast<std::uint32_t>(slot) << 16 |
         static_cast<std::uint32_t>(connector) << 8 | split;
}

// Both bounds are inclusive.
bool InputSlot(std::uint8_t slot) { return slot >= INPUT_SLOT_FIRST && slot <= INPUT_SLOT_LAST; }

// The multiviewer windows that show an input follow its new name. The windows are found
// under the list's lock and recomputed after it, as the calculation reaches other managers
// and the cards.
void RefreshLabels(std::uint8_t slot, std::uint8_t connector, std::uint8_t split) {
  BUSL_ScreenListManage *screens =
      gpBoxManage != nullptr ? gpBoxManage->ScreenListManage.get() : nullptr;
  if (screens == nullptr || !InputSlot(slot)) return;
  // The source id used by layers has no device byte, unlike InterfaceId: slot 3, connector 2,
  // split 0 gives 0x030200.
  const int source = slot << 16 | connector << 8 | split;
  std::vector<BUSL_LayerManage *> windows;
  {
    MIO_LockGuard lock(screens->rwlock_MVR, screens->rwlock_MVR_name, EN_LOCK_R);
    ZListClass *list = screens->p_MVR_ScreenHead;
    for (int i = 0; list != nullptr && i < list->count; ++i) {
      BUSL_ScreenManage *screen = BUSL_ScreenListManage::Func_SearchScreen_index(list, i);
      // Only the scene at index 0 of a screen is searched, and it adds at most one layer to the
      // list.
      BUSL_ScenePlayManage *scene = screen != nullptr ? screen->ScenePlayManage[0] : nullptr;
      if (scene == nullptr) continue;
      if (BUSL_LayerManage *layer = scene->Func_SearchLayer_sourceId(source, SOURCE_INPUT))
        windows.push_back(layer);
    }
  }
  for (BUSL_LayerManage *layer : windows) layer->_MVRWindowCalcParam();
}

// Mode 1 includes the timing and mode 0 leaves it out. The result is not reported, so a write's
// answer does not depend on this step.
void CopyMode(std::uint8_t slot, std::uint8_t mode) {
  if (BUSL_DeviceManage *device = BUSL_RootDevice())
    device->BUSL_SetSlotInterfaceCopyMode(slot, mode);
}

void GlobalUpdate() {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  // Without a device or its backboard data there is nothing to latch, and the call does nothing.
  if (device != nullptr && device->BackBoardData != nullptr)
    device->BackBoardData->FpgaGlobalUpdate();
}

// An input's stored EDID no longer describes its timing. The deletion expects the file
// store's lock held.
void DeleteEdid(Interfaces &interfaces, std::uint8_t slot, std::uint8_t connector) {
  BUSL_FileManage *files = gpBoxManage != nullptr ? gpBoxManage->FileManage.get() : nullptr;
  if (files == nullptr) {
    MLOG_ERROR("FAULT: POINT: BUSL_FileManage is NULL");
    return;
  }
  MIO_LockGuard lock(files->rwlock_File, files->rwlock_File_name, EN_LOCK_W);
  const en_err_code deleted = interfaces.func_del_edid_file(slot, connector);
  // A failed deletion is only logged. The timing was already updated, so the write goes on and can
  // still answer success.
  if (deleted != ACK_OK)
    MLOG_ERROR("FAULT: EDID of (%d, %d) not deleted: %d", slot, connector, deleted);
}

// One update per item in order. The first refusal ends the list, but what the items
// before it sent is latched all the same.
int WriteItems(DAT_ProtocolQuor *request, const WriteRow &row, en_err_code not_json) {
  // The steps for an item run in a fixed order: id, kind of setting, backup timer for timings,
  // update, follow-up. The loop stops at the first failure, the global update runs in either case,
  // and the steps for the whole list run only after full success. The not_json argument is the
  // answer for a payload that cannot be used.
  Interfaces *interfaces = Manager();
  if (interfaces == nullptr) return ACK_MANAGE_RAM_ERROR;
  MIO_JSONPtr items(MIO_JSON_Parse(reinterpret_cast<const char *>(request->App4th.apro_data)));
  if (!items) {
    MLOG_ERROR("FAULT: POINT: MIO_JSON is NULL");
    return not_json;
  }
  // An object's members would pass for items; anything but the array of items is refused
  // like a payload that does not parse.
  if (!cJSON_IsArray(items.get())) {
    MLOG_ERROR("FAULT: the items of a write are not an array");
    return not_json;
  }
  const int count = MIO_JSON_GetArraySize(items.get());
  // Declared outside the loop because the colour follow-up needs the slot of the last item after
  // the loop has ended.
  std::uint8_t slot = 0, connector = 0, split = 0;
  en_err_code result = ACK_OK;
  for (int i = 0; i < count && result == ACK_OK; ++i) {
    const MIO_JSON *item = MIO_JSON_GetArrayItem(items.get(), i);
    if (item == nullptr) {
      result = ACK_MANAGE_RAM_ERROR;
      break;
    }
    result = ItemId(item, &slot, &connector, &split);
    if (result != ACK_OK) break;
    // A setting of another kind would merge nothing and answer success.
    const MIO_JSON *setting = MIO_JSON_GetObjectItem(item, row.key);
    // A missing setting is not refused here: the update receives a null pointer and its result
    // decides.
    if (row.object && setting != nullptr && !cJSON_IsObject(setting)) {
      MLOG_ERROR("FAULT: %s of (%d, %d, %d) is not an object", row.key, slot, connector, split);
      result = ACK_MANAGE_PARAM_INVALID;
      break;
    }
    // This comes before the update, so the backup timer restarts before the timing changes. Only
    // whether the input has a backup partner matters, and the partner's id is not used afterwards.
    if (row.follow == FollowUp::kTiming) {
      std::uint32_t partner = 0;
      if (BUSL_DeviceManage::func_inputbackup_search_backup_intf(
              InterfaceId(slot, connector, split), &partner))
        if (BUSL_DeviceManage *device = BUSL_RootDevice()) device->func_inputbackup_timer_reset();
    }
    // Updates made for earlier items are not undone when this one is refused. With three items and
    // the second refused, the first stays applied, the third is never tried, and the client gets
    // the second one's code.
    result = row.update(*interfaces, slot, connector, split, setting);
    if (result != ACK_OK) {
      MLOG_ERROR("FAULT: %s of (%d, %d, %d) answered %d", row.key, slot, connector, split, result);
      break;
    }
    // Reached only after a successful update. kColour falls under default here because its copy
    // step belongs after the loop.
    switch (row.follow) {
      case FollowUp::kLabels:
        RefreshLabels(slot, connector, split);
        break;
      case FollowUp::kCopy:
        CopyMode(slot, 0);
        break;
      case FollowUp::kTiming:
        // The copy mode is applied to any slot, but the EDID is deleted for input slots only.
        CopyMode(slot, 1);
        if (InputSlot(slot)) DeleteEdid(*interfaces, slot, connector);
        break;
      default:
        break;
    }
  }
  // Placed before the result check so that the early return cannot skip it. It also runs for an
  // empty array, which then answers ACK_OK.
  GlobalUpdate();
  if (result != ACK_OK) return result;
  // One call with the last item's slot. The count test matters because slot is still 0 after an
  // empty array, and slot 0 would be addressed without having been named.
  if (row.follow == FollowUp::kColour && count > 0) CopyMode(slot, 0);
  // Runs once per request, after the global update, however many timings were written.
  if (row.follow == FollowUp::kTiming)
    BUSL_TestPatternAgain(gpBoxManage != nullptr ? gpBoxManage->AuxiliaryManage.get() : nullptr);
  return ACK_OK;
}

// The usual answer for an unusable payload. The HDR write calls WriteItems directly because it
// answers with another code.
int Write(DAT_ProtocolQuor *request, const WriteRow &row) {
  return WriteItems(request, row, ACK_PROTOCOL_JSON_INCOMPLETE);
}

// The members of a full-detail object, in the order clients read them.
struct Member {
  const char *key;
  BUSL_InterfaceClass field;
};
// The array order is the key order in the answer, as each member is appended in turn. The second
// column is a pointer to a data member, so one loop can fetch every class from any record. A new
// row appears in the full detail of every interface.
constexpr Member kMembers[] = {
    {"interfaceId", &BUSL_InterfaceData::idData},
    {"general", &BUSL_InterfaceData::generalData},
    {"colorDepths", &BUSL_InterfaceData::color_depth_data},
    {"colorSpaces", &BUSL_InterfaceData::color_space_data},
    {"colorRanges", &BUSL_InterfaceData::color_range_data},
    {"formatMapping", &BUSL_InterfaceData::format_mapping},
    {"HDCP", &BUSL_InterfaceData::HDCPData},
    {"HDR", &BUSL_InterfaceData::hdr_data},
    {"testPattern", &BUSL_InterfaceData::testPatternData},
    {"presetTiming", &BUSL_InterfaceData::presetTimingData},
    {"actualTiming", &BUSL_InterfaceData::actualTimingData},
    {"imageQuality", &BUSL_InterfaceData::imageQualityData},
    {"crop", &BUSL_InterfaceData::cropData},
    {"cutoutGeneral", &BUSL_InterfaceData::cutoutGeneralData},
};

// One class as JSON; the format mapping as its plain number. The caller holds the record.
MIO_JSONPtr ClassJson(BUSL_InterfaceHold &hold, const Member &m) {
  DAT_DataClass *data = hold.Class(m.field);
  // A null result passes through DAT_JsonPut as a failure, so the caller treats a missing class
  // like a failed allocation.
  if (data == nullptr) return nullptr;
  // Compared by member pointer, so the exception depends on which field is asked for and not on
  // its key text.
  if (m.field == &BUSL_InterfaceData::format_mapping)
    return MIO_JSONPtr(MIO_JSON_CreateNumber(data->GetInt("formatMapping", 0)));
  return MIO_JSONPtr(data->DataToJson());
}

// Connectors that only repeat another one's picture.
bool IsMirror(const slot_info_t &slot, std::uint8_t connector) {
  const en_intreaface_type type = slot.connectors[connector].type;
  // The rule depends on the card model, since the same connector type can be an ordinary connector
  // on another card. Models not named here have no mirrors. The connector must be a valid index
  // into the slot's connectors.
  if (slot.modelId == 0x7747) return type == EN_INTERFACE_INVAILD;
  if (slot.modelId == 0x774C || slot.modelId == 0x774D)
    return type == EN_INTERFACE_DP1_2 || type == EN_INTERFACE_DL_DP1_1;
  return false;
}

// Collects one object per interface and prints the array at the end. Interfaces that do not apply
// are skipped silently, so clients must match entries by "interfaceId" and not by position.
int ParserInterface_FullDetail_R(DAT_ProtocolQuor *request) {
  Interfaces *interfaces = Manager();
  if (interfaces == nullptr) return ACK_MANAGE_RAM_ERROR;
  MIO_JSONPtr all(MIO_JSON_CreateArray());
  if (!all) return ACK_MANAGE_RAM_ERROR;
  // The arguments give an inclusive slot range. First 2 and last 2 return the connectors of slot 2
  // alone, and a first above the last gives an empty array.
  const std::uint8_t first = *request->App4th.AproArg2;
  const std::uint8_t last = *request->App4th.AproArg3;
  BUSL_DeviceManage *device = BUSL_RootDevice();
  for (int index = 0; index < INTERFACE_CONNECTOR_NUM; ++index) {
    // Four connectors per slot are numbered in sequence: index 13 is slot 3, connector 1.
    const auto slot = static_cast<std::uint8_t>(index / 4);
    const auto connector = static_cast<std::uint8_t>(index % 4);
    if (slot < first || slot > last) continue;
    slot_info_t record{};
    // A slot whose information cannot be read is skipped and not reported as an error, as are all
    // slots when there is no device.
    if (device == nullptr || device->BUSL_GetSlotInfoFromData(slot, &record) != ACK_OK) continue;
    if (IsMirror(record, connector)) continue;
    MIO_JSONPtr object(MIO_JSON_CreateObject());
    bool whole = object != nullptr;
    {
      // The record is held only while its classes are turned into JSON. The block ends the hold
      // before the logging and the append, and the continue inside it releases the hold as well.
      BUSL_InterfaceHold hold(*interfaces, slot, connector);
      if (!hold.record().IsCreate) continue;
      // After the first failure the && stops further conversions, but whole stays false and the
      // object is dropped below.
      for (const Member &m : kMembers)
        whole = whole && DAT_JsonPut(object.get(), m.key, ClassJson(hold, m));
    }
    // An object with missing members is never sent. The unfinished one is freed at the end of the
    // turn, and the other interfaces are still answered.
    if (!whole) {
      MLOG_ERROR("FAULT: interface (%d, %d) left out of the full detail", slot, connector);
      continue;
    }
    // The array owns the object only after a successful append, so the pointer lets go of it only
    // then.
    if (MIO_JSON_AddItemToArray(all.get(), object.get())) object.release();
  }
  return DAT_AnswerJson(request, all.get(), ACK_MANAGE_MIO_ERROR);
}

// The event's interface and one of its classes, as a one-object array.
int EventRead(DAT_ProtocolQuor *request, const char *key, BUSL_InterfaceClass field) {
  Interfaces *interfaces = Manager();
  if (interfaces == nullptr) return ACK_MANAGE_RAM_ERROR;
  const cAppFuction &a = request->App4th;
  // The interface comes from the request's argument fields and not from its payload.
  const std::uint8_t slot = *a.AproArg2, connector = *a.AproArg3, split = *a.AproArg4;
  // Checked before the record is held, as slot and connector select it. Valid are slots 0 to
  // SLOT_NUM - 1, connectors 0 to 3, and split 0.
  if (slot >= SLOT_NUM || connector > 3 || split != 0) {
    MLOG_ERROR("FAULT: event interface (%d, %d, %d) out of range", slot, connector, split);
    return ACK_PROTOCOL_VERIFY_ERROR;
  }
  MIO_JSONPtr array(MIO_JSON_CreateArray());
  MIO_JSONPtr object(MIO_JSON_CreateObject());
  if (!array || !object) return ACK_MANAGE_RAM_ERROR;
  // The chain stops at the first failed put, and the single flag is checked once after the class
  // has been added.
  bool whole =
      DAT_JsonPut(object.get(), "slotId", MIO_JSONPtr(MIO_JSON_CreateNumber(slot))) &&
      DAT_JsonPut(object.get(), "connectorId", MIO_JSONPtr(MIO_JSON_CreateNumber(connector))) &&
      DAT_JsonPut(object.get(), "splitId", MIO_JSONPtr(MIO_JSON_CreateNumber(split)));
  {
    BUSL_InterfaceHold hold(*interfaces, slot, connector);
    DAT_DataClass *data = hold.Class(field);
    whole =
        whole && data != nullptr && DAT_JsonPut(object.get(), key, MIO_JSONPtr(data->DataToJson()));
  }
  // Unlike the full detail, which drops a single interface, this read has only one to give, so a
  // missing part fails the whole request.
  if (!whole || !MIO_JSON_AddItemToArray(array.get(), object.get())) return ACK_MANAGE_RAM_ERROR;
  object.release();
  return DAT_AnswerJson(request, array.get(), ACK_MANAGE_MIO_ERROR);
}

// ---------------------------------------------------------------------------------------
// The rows' handlers

int ParserInterface_General_W(DAT_ProtocolQuor *r) {
  // The label refresh does nothing for output slots, so this row serves inputs and outputs alike.
  return Write(r, {"general", Through<&Interfaces::DAT_UpdateInterfaceGeneral>, FollowUp::kLabels});
}
int ParserInterface_TestPattern_W(DAT_ProtocolQuor *r) {
  return Write(
      r, {"testPattern", Through<&Interfaces::DAT_UpdateInterfaceTestPattern>, FollowUp::kCopy});
}
int ParserInterface_PresetTiming_W(DAT_ProtocolQuor *r) {
  // The only row with the timing follow-up, and so the only write that touches the backup timer,
  // stored EDIDs and the test pattern after the list.
  return Write(r, {"presetTiming", Through<&Interfaces::DAT_UpdateInterfacePresetTiming>,
                   FollowUp::kTiming});
}
int ParserInterface_ActualResolution_W(DAT_ProtocolQuor *r) {
  return Write(r, {"actualTiming", Through<&Interfaces::DAT_UpdateInterfaceActualResolution>,
                   FollowUp::kNone});
}
int ParserInterface_ImageQuality_W(DAT_ProtocolQuor *r) {
  return Write(
      r, {"imageQuality", Through<&Interfaces::DAT_UpdateInterfaceImageQuality>, FollowUp::kCopy});
}
int ParserInterface_Crop_W(DAT_ProtocolQuor *r) {
  return Write(r, {"crop", Through<&Interfaces::DAT_UpdateInterfaceCrop>, FollowUp::kNone});
}
int ParserInterface_CutoutGeneral_W(DAT_ProtocolQuor *r) {
  return Write(r, {"cutoutGeneral", Through<&Interfaces::DAT_UpdateInterfaceCutoutGeneral>,
                   FollowUp::kNone});
}
int ParserInterface_HDCP_W(DAT_ProtocolQuor *r) {
  return Write(r, {"HDCP", Through<&Interfaces::DAT_UpdateInterfaceHDCP>, FollowUp::kCopy});
}
int parser_interface_color_depth_w(DAT_ProtocolQuor *r) {
  // The three colour writes share the follow-up that applies the copy mode once after the list,
  // where kCopy would repeat it for each item.
  return Write(
      r, {"colorDepths", Through<&Interfaces::DAT_UpdateInterfaceColorDepth>, FollowUp::kColour});
}
int parser_interface_color_space_w(DAT_ProtocolQuor *r) {
  return Write(
      r, {"colorSpaces", Through<&Interfaces::DAT_UpdateInterfaceColorSpace>, FollowUp::kColour});
}
int parser_interface_color_range_w(DAT_ProtocolQuor *r) {
  return Write(
      r, {"colorRanges", Through<&Interfaces::DAT_UpdateInterfaceColorRange>, FollowUp::kColour});
}
int parser_interface_format_mapping_w(DAT_ProtocolQuor *r) {
  // The false turns off the object check, which would otherwise refuse every valid number.
  return Write(r, {"formatMapping", Through<&Interfaces::DAT_UpdateInterfaceFormatMapping>,
                   FollowUp::kNone, false});
}
// A payload that is not JSON answers 19 here, as the clients know it.
int ParserInterface_HDR_W(DAT_ProtocolQuor *r) {
  return WriteItems(r, {"HDR", UpdateHdr, FollowUp::kNone}, ACK_MANAGE_RAM_ERROR);
}

// The event reads differ only in key and class. Each key equals the one in kMembers, so a client
// finds a setting under the same name in an event answer and in the full detail.
int ParserInterface_General_E_R(DAT_ProtocolQuor *r) {
  return EventRead(r, "general", &BUSL_InterfaceData::generalData);
}
int ParserInterface_ActualResolution_E_R(DAT_ProtocolQuor *r) {
  return EventRead(r, "actualTiming", &BUSL_InterfaceData::actualTimingData);
}
int ParserInterface_Crop_E_R(DAT_ProtocolQuor *r) {
  return EventRead(r, "crop", &BUSL_InterfaceData::cropData);
}
int ParserInterface_HDCP_E_R(DAT_ProtocolQuor *r) {
  return EventRead(r, "HDCP", &BUSL_InterfaceData::HDCPData);
}
int parser_interface_color_depth_e_r(DAT_ProtocolQuor *r) {
  return EventRead(r, "colorDepths", &BUSL_InterfaceData::color_depth_data);
}
int parser_interface_color_space_e_r(DAT_ProtocolQuor *r) {
  return EventRead(r, "colorSpaces", &BUSL_InterfaceData::color_space_data);
}
int parser_interface_color_range_e_r(DAT_ProtocolQuor *r) {
  return EventRead(r, "colorRanges", &BUSL_InterfaceData::color_range_data);
}
int ParserInterface_HDR_E_R(DAT_ProtocolQuor *r) {
  return EventRead(r, "HDR", &BUSL_InterfaceData::hdr_data);
}

// The full detail sits in column 1, writes in column 2 and event reads in column 5. Command 0x06
// with access code 5 therefore runs ParserInterface_Crop_E_R. A handler placed in the wrong column
// would answer another access code.
const DAT_ProcessorStru kInterfaceRows[] = {
    {0x00, "Interface Full Detail", ParserInterface_FullDetail_R, nullptr, nullptr, nullptr,
     nullptr, nullptr},
    {0x01, "Interface General", nullptr, ParserInterface_General_W, nullptr, nullptr,
     ParserInterface_General_E_R, nullptr},
    {0x02, "Interface TestPattern", nullptr, ParserInterface_TestPattern_W, nullptr, nullptr,
     nullptr, nullptr},
    {0x03, "Interface PresetTiming", nullptr, ParserInterface_PresetTiming_W, nullptr, nullptr,
     nullptr, nullptr},
    {0x04, "Interface ActualResolution", nullptr, ParserInterface_ActualResolution_W, nullptr,
     nullptr, ParserInterface_ActualResolution_E_R, nullptr},
    {0x05, "Interface ImageQuality", nullptr, ParserInterface_ImageQuality_W, nullptr, nullptr,
     nullptr, nullptr},
    {0x06, "Interface Crop", nullptr, ParserInterface_Crop_W, nullptr, nullptr,
     ParserInterface_Crop_E_R, nullptr},
    {0x07, "Interface CutoutGeneral", nullptr, ParserInterface_CutoutGeneral_W, nullptr, nullptr,
     nullptr, nullptr},
    {0x08, "Interface HDCP", nullptr, ParserInterface_HDCP_W, nullptr, nullptr,
     ParserInterface_HDCP_E_R, nullptr},
    {0x09, "Interface ColorDepth", nullptr, parser_interface_color_depth_w, nullptr, nullptr,
     parser_interface_color_depth_e_r, nullptr},
    {0x0A, "Interface ColorSpace", nullptr, parser_interface_color_space_w, nullptr, nullptr,
     parser_interface_color_space_e_r, nullptr},
    {0x0B, "Interface ColorRange", nullptr, parser_interface_color_range_w, nullptr, nullptr,
     parser_interface_color_range_e_r, nullptr},
    {0x0C, "Interface FormatMapping", nullptr, parser_interface_format_mapping_w, nullptr, nullptr,
     nullptr, nullptr},
    {0x0D, "Interface HDR", nullptr, ParserInterface_HDR_W, nullptr, nullptr,
     ParserInterface_HDR_E_R, nullptr},
};

}  // namespace

// Reads the ids in the order slot, connector, split and stops at the first one that is not a
// number. Outputs before that point are already written and later ones are untouched. ItemId
// relies on both, so the order of the keys must stay.
en_err_code _GetInterfaceIdInfoFormJSON(const MIO_JSON *item, std::uint8_t *slot,
                                        std::uint8_t *connector, std::uint8_t *split) {
  if (item == nullptr || slot == nullptr || connector == nullptr || split == nullptr)
    return ACK_MANAGE_PARAM_INVALID;
  std::uint8_t *const out[] = {slot, connector, split};
  const char *const keys[] = {"slotId", "connectorId", "splitId"};
  for (std::size_t k = 0; k < std::size(keys); ++k) {
    const MIO_JSON *id = MIO_JSON_GetObjectItem(item, keys[k]);
    // A missing key gives a null item, which cJSON_IsNumber rejects like a wrong type. Accepted
    // values are cut to their low byte, so 258 is stored as 2.
    if (!cJSON_IsNumber(id)) return ACK_MANAGE_PARAM_INVALID;
    *out[k] = static_cast<std::uint8_t>(id->valueint & 0xFF);
  }
  return ACK_OK;
}

// Must run before requests are served, since the registry is filled without a lock. A second call
// changes nothing, because existing keys are kept.
void DAT_Protocol_Interface_Init() {
  DAT_RegisterProcessor(kInterfaceGroup, kInterfaceRows,
                        static_cast<int>(sizeof kInterfaceRows / sizeof kInterfaceRows[0]));
}
