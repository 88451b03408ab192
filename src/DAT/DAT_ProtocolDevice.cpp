// The device command group 0x11: the whole device state as one document, the device
// settings written one part at a time, and the answers of the device's event reports.
#include "DAT_ProtocolDevice.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "BUSL_AuxiliaryFuncManage.h"
#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_ScreenListManage.h"
#include "BUSL_ScreenManage.h"
#include "DAT_ProtocolHelper.h"
#include "MIO_JSON.h"
#include "MIO_Log.h"

namespace {

constexpr std::uint8_t kDeviceGroup = 0x11;
// The high byte equals kDeviceGroup and the low byte is the 0x0A row of kDeviceRows, the group
// infos.
constexpr std::uint16_t kGroupInfosEvent = 0x110A;
constexpr std::uint8_t kEventNoAck = 0x18;
constexpr std::uint8_t kProgramScene = 2;

constexpr const char *kNoDevice = "FAULT: POINT: BUSL_DeviceManage is NULL";
constexpr const char *kNoData = "FAULT: POINT: DAT_DataClass is NULL";
// The texts of a payload that does not parse, by command.
constexpr const char *kNotJson = "FAULT: POINT: MIO_JSON PJsonDevice is NULL";
constexpr const char *kNotJsonRoot = "FAULT: POINT: MIO_JSON p_json_root is NULL";
constexpr const char *kNoRootArray = "FAULT: POINT: MIO_JSON p_json_rootarray is NULL";

// The caller can pass its own log text for a missing device manager; the null result is the same
// either way.
BUSL_DeviceManage *Device(const char *missing = kNoDevice) {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (device == nullptr) MLOG_ERROR("%s", missing);
  return device;
}

// The request's JSON; none (logged) when it does not parse.
MIO_JSONPtr Payload(const DAT_ProtocolQuor *request, const char *not_json) {
  // The parser is given no length, so the end of the text has to come from the payload itself.
  MIO_JSONPtr json(MIO_JSON_Parse(reinterpret_cast<const char *>(request->App4th.apro_data)));
  if (!json) MLOG_ERROR("%s", not_json);
  return json;
}

// A write's device manager and parsed payload; false (answer 19, logged) without either.
struct WriteRequest {
  // This member must stay before json: members are initialised in declaration order, and the
  // initialiser of json tests device to avoid parsing a payload that cannot be used.
  BUSL_DeviceManage *device;
  MIO_JSONPtr json;
  WriteRequest(const DAT_ProtocolQuor *request, const char *not_json,
               const char *missing = kNoDevice)
      : device(Device(missing)), json(device != nullptr ? Payload(request, not_json) : nullptr) {}
  explicit operator bool() const { return device != nullptr && json != nullptr; }
};

// The member when it is an object (or, with `array`, an array); none (logged) otherwise.
MIO_JSON *Member(const MIO_JSON *json, const char *key, bool array, const char *missing) {
  // The cJSON type tests are false for null, so a missing member and one of the wrong type take
  // the same path. The result still belongs to the parsed payload and is valid only as long as
  // that lives.
  MIO_JSON *item = MIO_JSON_GetObjectItem(json, key);
  if (array ? cJSON_IsArray(item) : cJSON_IsObject(item)) return item;
  MLOG_ERROR("%s", missing);
  return nullptr;
}

MIO_JSON *Item(const MIO_JSON *array, int i, const char *missing) {
  MIO_JSON *item = MIO_JSON_GetArrayItem(array, i);
  if (cJSON_IsObject(item)) return item;
  MLOG_ERROR("%s", missing);
  return nullptr;
}

// A double holds 32-bit values exactly, so interface ids pass through it without rounding.
MIO_JSONPtr Number(double value) { return MIO_JSONPtr(MIO_JSON_CreateNumber(value)); }

// A data object's copy; the caller holds the device lock. None (logged) for a missing
// object or a copy that came back empty.
MIO_JSONPtr CopyLocked(const DAT_DataClass *data) {
  if (data == nullptr) {
    MLOG_ERROR("%s", kNoData);
    return nullptr;
  }
  MIO_JSONPtr copy(data->DataToJson());
  // A copy without a first member is treated as a failure, so callers can rely on a returned
  // object having content.
  if (!copy || copy->child == nullptr) {
    MLOG_ERROR("FAULT: POINT: copy of %s is empty", data->filename);
    return nullptr;
  }
  return copy;
}

// The lock covers just the copying. Callers edit and print the returned tree after it is released,
// which keeps the hold short. Code that already holds the lock uses CopyLocked instead.
MIO_JSONPtr Copy(BUSL_DeviceManage &device, const DAT_DataClass *data) {
  MIO_LockGuard lock(device.rwlock, device.rwlock_name, EN_LOCK_R);
  return CopyLocked(data);
}

// One integer property (0 when absent), under the device lock; false for a missing object.
bool ReadInt(BUSL_DeviceManage &device, DAT_DataClass *data, const char *key, int *value) {
  // On false the caller's variable keeps its old value, so the result must be checked before the
  // number is used.
  if (data == nullptr) {
    MLOG_ERROR("%s", kNoData);
    return false;
  }
  MIO_LockGuard lock(device.rwlock, device.rwlock_name, EN_LOCK_R);
  *value = data->GetInt(key, 0);
  return true;
}

MIO_JSONPtr Property(BUSL_DeviceManage &device, DAT_DataClass *data, const char *key) {
  int value = 0;
  return ReadInt(device, data, key, &value) ? Number(value) : nullptr;
}

// Drops the empty connector entries ("type" 0) of a slot copy; false when it has no
// "connectors".
bool DropEmptyConnectors(MIO_JSON *slot) {
  MIO_JSON *connectors = MIO_JSON_GetObjectItem(slot, "connectors");
  if (!cJSON_IsArray(connectors)) return false;
  for (MIO_JSON *entry = connectors->child; entry != nullptr;) {
    // The next pointer is read before the entry can go: a detached entry is freed when dropped
    // leaves its scope, and its links with it.
    MIO_JSON *next = entry->next;
    // An entry without a "type" reads as the default 0 and is dropped too.
    if (MIO_JSON_GetObjectItemInt(entry, "type", 0) == EN_INTERFACE_INVAILD) {
      MIO_JSONPtr dropped(MIO_JSON_DetachItemViaPointer(connectors, entry));
    }
    entry = next;
  }
  return true;
}

// "extSignalIn" follows the measured reference while it is stable, else reads 0; a
// stored value changes, so the lock is held for writing.
bool RefreshExtSignal(BUSL_DeviceManage &device) {
  if (device.genlockSignalData == nullptr) {
    MLOG_ERROR("%s", kNoData);
    return false;
  }
  // Without back board data the reference counts as not stable, so the stored value becomes 0
  // instead of keeping an old frequency.
  const bool stable =
      device.BackBoardData != nullptr && device.BackBoardData->AuxGenlock.load().ext_stable != 0;
  MIO_LockGuard lock(device.rwlock, device.rwlock_name, EN_LOCK_W);
  device.genlockSignalData->SetInt("extSignalIn", stable ? device.ext_genlock_freq.load() : 0);
  return true;
}

MIO_JSONPtr GenlockSignal(BUSL_DeviceManage &device) {
  // The write hold ends when RefreshExtSignal returns, before Copy takes the read hold. The two
  // follow each other and are not nested.
  if (!RefreshExtSignal(device)) return nullptr;
  return Copy(device, device.genlockSignalData);
}

MIO_JSONPtr Powers(BUSL_DeviceManage &device) {
  // This call comes before the read lock is taken, so the copies below show the values as they
  // stand after it.
  device.BUSL_GetPowerInfo();
  MIO_JSONPtr powers(MIO_JSON_CreateArray());
  if (!powers) return nullptr;
  // One hold spans the whole loop, so the entries belong to the same moment; that is why the loop
  // uses CopyLocked and not Copy.
  MIO_LockGuard lock(device.rwlock, device.rwlock_name, EN_LOCK_R);
  for (const DAT_DataClass *power : device.powersData)
    if (!DAT_JsonPut(powers.get(), nullptr, CopyLocked(power))) return nullptr;
  return powers;
}

// The online slots in slot order, without their empty connector entries. A slot without
// its data object or its connectors is left out without failing the document.
MIO_JSONPtr Subcards(BUSL_DeviceManage &device) {
  MIO_JSONPtr subcards(MIO_JSON_CreateArray());
  if (!subcards) return nullptr;
  // Offline slots leave no gap: with just slots 0 and 3 online, the entry at position 1 is slot 3.
  // A position in the answer is therefore not a slot index.
  for (DAT_DataClass *data : device.slotsData) {
    if (data == nullptr) {
      MLOG_ERROR("%s", kNoData);
      continue;
    }
    // Declared outside the locked block so that the copy outlives the hold and can be trimmed
    // without it. The continue for an offline slot also leaves the block and releases the lock.
    MIO_JSONPtr slot;
    {
      MIO_LockGuard lock(device.rwlock, device.rwlock_name, EN_LOCK_R);
      if (data->GetInt("online", 0) == EN_CARD_OFFLINE) continue;
      slot = CopyLocked(data);
    }
    // A failed copy of an online slot gives up the whole section, unlike a missing data object or
    // missing connectors, which cost only that slot.
    if (!slot) return nullptr;
    if (!DropEmptyConnectors(slot.get())) {
      MLOG_ERROR("FAULT: POINT: PJsonConnectorsArray is NULL");
      continue;
    }
    if (!DAT_JsonPut(subcards.get(), nullptr, std::move(slot))) return nullptr;
  }
  return subcards;
}

MIO_JSONPtr Networks(BUSL_DeviceManage &device) {
  device.BUSL_GetInternetInfoFromDevice();
  MIO_JSONPtr networks(MIO_JSON_CreateArray());
  // The network settings are one data object, wrapped here in an array with a single element.
  if (!networks || !DAT_JsonPut(networks.get(), nullptr, Copy(device, device.networksData)))
    return nullptr;
  return networks;
}

// [] while both texts are empty, else [the group's copy].
MIO_JSONPtr GroupInfos(BUSL_DeviceManage &device) {
  MIO_JSONPtr copy = Copy(device, device.groupInfosData[0]);
  MIO_JSONPtr infos(MIO_JSON_CreateArray());
  if (!copy || !infos) return nullptr;
  const char *name = MIO_JSON_GetObjectItemStr(copy.get(), "groupName");
  const char *id = MIO_JSON_GetObjectItemStr(copy.get(), "groupId");
  // A missing text counts like an empty one: name "" with id "7" is still reported, while both
  // empty give []. The texts point into the copy, so this has to be worked out before the copy is
  // moved.
  const bool empty = (name == nullptr || name[0] == '\0') && (id == nullptr || id[0] == '\0');
  if (!empty && !DAT_JsonPut(infos.get(), nullptr, std::move(copy))) return nullptr;
  return infos;
}

// {"enable", "relation"} with the entries that are not all zeros, in table order.
MIO_JSONPtr InterfaceRelation(BUSL_DeviceManage &device) {
  MIO_JSONPtr stored = Copy(device, device.interfaceRelationData);
  MIO_JSONPtr relation(MIO_JSON_CreateObject()), entries(MIO_JSON_CreateArray());
  if (!stored || !relation || !entries) return nullptr;
  const MIO_JSON *table = MIO_JSON_GetObjectItem(stored.get(), "relation");
  // The loop runs over the fixed table size, and unused entries are left out by the zero test
  // below. Positions in the answer can therefore differ from those in the stored table.
  for (int i = 0; i < INPUTBACKUP_RELATION_NUM; ++i) {
    const MIO_JSON *e = cJSON_IsArray(table) ? MIO_JSON_GetArrayItem(table, i) : nullptr;
    // Ids are made unsigned so that one with its top bit set is printed as a positive number: a
    // stored -2147483648 becomes 2147483648. The type keeps its low byte, so 256 counts as 0 in
    // the zero test.
    const std::uint32_t values[] = {
        static_cast<std::uint32_t>(MIO_JSON_GetObjectItemInt(e, "type", 0)) & 0xFF,
        static_cast<std::uint32_t>(MIO_JSON_GetObjectItemInt(e, "interfaceA", 0)),
        static_cast<std::uint32_t>(MIO_JSON_GetObjectItemInt(e, "interfaceB", 0)),
        static_cast<std::uint32_t>(MIO_JSON_GetObjectItemInt(e, "actualInterface", 0))};
    if ((values[0] | values[1] | values[2] | values[3]) == 0) continue;
    MIO_JSONPtr entry(MIO_JSON_CreateObject());
    if (!entry) return nullptr;
    // The keys must stay in the same order as the values above, since both are walked with one
    // index.
    const char *keys[] = {"type", "interfaceA", "interfaceB", "actualInterface"};
    for (int k = 0; k < 4; ++k)
      if (!DAT_JsonPut(entry.get(), keys[k], Number(values[k]))) return nullptr;
    if (!DAT_JsonPut(entries.get(), nullptr, std::move(entry))) return nullptr;
  }
  if (!DAT_JsonPut(relation.get(), "enable",
                   Number(MIO_JSON_GetObjectItemInt(stored.get(), "enable", 0))) ||
      !DAT_JsonPut(relation.get(), "relation", std::move(entries)))
    return nullptr;
  return relation;
}

// The document's sections are built one after the other, each under its own hold of the
// device lock; after a failure the rest still run (they refresh stored values) but add
// nothing.
struct Document {
  // root must stay the first member, because the initialiser of result reads it.
  MIO_JSONPtr root{MIO_JSON_CreateObject()};
  int result = root ? ACK_OK : ACK_MANAGE_RAM_ERROR;

  // The section is an argument, so it is built before this function looks at result. That is why
  // sections after a failure still run, and why the first failure stays the answer.
  void Add(const char *key, MIO_JSONPtr section) {
    if (result == ACK_OK && !DAT_JsonPut(root.get(), key, std::move(section)))
      result = ACK_MANAGE_RAM_ERROR;
  }
  // After a failure the code is returned without printing, so a half-built document is not sent.
  int Answer(DAT_ProtocolQuor *request) {
    return result == ACK_OK ? DAT_AnswerJson(request, root.get(), ACK_MANAGE_RAM_ERROR) : result;
  }
};

// Each section takes the lock for itself, so a change made by another thread between two sections
// can show in the later one and not in the earlier one.
int ParserDevice_FullDetail_R(DAT_ProtocolQuor *request) {
  BUSL_DeviceManage *device = Device();
  if (device == nullptr) return ACK_MANAGE_RAM_ERROR;
  Document doc;
  doc.Add("general", Copy(*device, device->generalData));
  doc.Add("swap", Property(*device, device->swapData, "swap"));
  doc.Add("genlock", Copy(*device, device->genlockData));
  doc.Add("genlockSignal", GenlockSignal(*device));
  doc.Add("dynamicRangConversion", Copy(*device, device->dynamicRangConversionData));
  doc.Add("powers", Powers(*device));
  doc.Add("subcards", Subcards(*device));
  doc.Add("networks", Networks(*device));
  doc.Add("groupInfos", GroupInfos(*device));
  doc.Add("interfaceMapping", Copy(*device, device->interfaceMappingData));
  doc.Add("interfaceRelation", InterfaceRelation(*device));
  doc.Add("noVSEnable", Property(*device, device->noVSEnableData, "noVSEnable"));
  doc.Add("presetApplyType", Property(*device, device->presetApplyTypeData, "presetApplyType"));
  return doc.Answer(request);
}

// {key: section}, printed as the answer.
int AnswerWith(DAT_ProtocolQuor *request, const char *key, MIO_JSONPtr section) {
  // A single section goes through Document as well, so its failures give the same answer code as
  // those of the full document.
  Document doc;
  doc.Add(key, std::move(section));
  return doc.Answer(request);
}

// The event argument's slot; the card events carry only slots of the chassis, a client
// may send any.
int ParserDevice_Subcard_OnlineState_E_R(DAT_ProtocolQuor *request) {
  BUSL_DeviceManage *device = Device();
  if (device == nullptr) return ACK_MANAGE_RAM_ERROR;
  const std::uint8_t slot = *request->App4th.AproArg2;
  // The number indexes slotsData directly below, so it has to be checked first.
  if (slot >= SLOT_NUM) {
    MLOG_ERROR("FAULT: slotId(%d) >= SLOT_NUM", slot);
    return ACK_MANAGE_PARAM_INVALID;
  }
  // An offline card is reported with its stored state.
  MIO_JSONPtr copy = Copy(*device, device->slotsData[slot]);
  if (!copy) return ACK_MANAGE_RAM_ERROR;
  // Here missing connectors fail the request, whereas Subcards just skips the slot: this answer is
  // about one card, and without it there would be nothing to report.
  if (!DropEmptyConnectors(copy.get())) {
    MLOG_ERROR("FAULT: POINT: PJsonConnectorsArray is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  MIO_JSONPtr subcards(MIO_JSON_CreateArray());
  if (!subcards || !DAT_JsonPut(subcards.get(), nullptr, std::move(copy)))
    return ACK_MANAGE_RAM_ERROR;
  return AnswerWith(request, "subcards", std::move(subcards));
}

// The answer holds the whole power list, not just the supply that changed, in the same form as in
// the full document.
int ParserDevice_Power_OnlineState_E_R(DAT_ProtocolQuor *request) {
  BUSL_DeviceManage *device = Device();
  if (device == nullptr) return ACK_MANAGE_RAM_ERROR;
  return AnswerWith(request, "powers", Powers(*device));
}

// GenlockSignal first brings the stored "extSignalIn" up to date, so this read also writes to the
// device data.
int ParserDevice_Power_Genlock_E_R(DAT_ProtocolQuor *request) {
  BUSL_DeviceManage *device = Device();
  if (device == nullptr) return ACK_MANAGE_RAM_ERROR;
  return AnswerWith(request, "genlockSignal", GenlockSignal(*device));
}

int ParserDevice_GroupInfos_R(DAT_ProtocolQuor *request) {
  BUSL_DeviceManage *device = Device();
  if (device == nullptr) return ACK_MANAGE_RAM_ERROR;
  return AnswerWith(request, "groupInfos", GroupInfos(*device));
}

int ParserDevice_GroupInfos_E_R(DAT_ProtocolQuor *request) {
  return ParserDevice_GroupInfos_R(request);
}

int ParserDevice_InterfaceRelation_E_R(DAT_ProtocolQuor *request) {
  BUSL_DeviceManage *device = Device();
  if (device == nullptr) return ACK_MANAGE_RAM_ERROR;
  const cAppFuction &a = request->App4th;
  // The four argument bytes form the id with the highest first: 0x01, 0x02, 0x03, 0x04 give
  // 0x01020304. The cast comes before the shift so that a first byte of 0x80 or more does not run
  // into the sign bit of an int.
  const std::uint32_t id = static_cast<std::uint32_t>(*a.AproArg1) << 24 |
                           static_cast<std::uint32_t>(*a.AproArg2) << 16 |
                           static_cast<std::uint32_t>(*a.AproArg3) << 8 | *a.AproArg4;
  MIO_JSONPtr relation(MIO_JSON_CreateObject());
  if (!relation) return ACK_MANAGE_RAM_ERROR;
  std::uint32_t partner = 0, actual = 0;
  // When the interface has no pair, the relation stays empty and the answer is
  // {"interfaceRelation": {}}, not an error.
  if (BUSL_DeviceManage::func_inputbackup_search_backup_actual_intf(id, &partner, &actual)) {
    int enable = 0;
    if (!ReadInt(*device, device->interfaceRelationData, "enable", &enable))
      return ACK_MANAGE_RAM_ERROR;
    // One entry: the pair as it works now, whatever type it was stored with.
    MIO_JSONPtr entries(MIO_JSON_CreateArray()), entry(MIO_JSON_CreateObject());
    // The order of the chain matters: the entry is filled before it is moved into the array, and
    // the array receives it before being moved into the relation. The first failing step stops the
    // rest.
    if (!entries || !entry || !DAT_JsonPut(entry.get(), "type", Number(0)) ||
        !DAT_JsonPut(entry.get(), "interfaceA", Number(id)) ||
        !DAT_JsonPut(entry.get(), "interfaceB", Number(partner)) ||
        !DAT_JsonPut(entry.get(), "actualInterface", Number(actual)) ||
        !DAT_JsonPut(entries.get(), nullptr, std::move(entry)) ||
        !DAT_JsonPut(relation.get(), "enable", Number(enable & 0xFF)) ||
        !DAT_JsonPut(relation.get(), "relation", std::move(entries)))
      return ACK_MANAGE_RAM_ERROR;
  }
  return AnswerWith(request, "interfaceRelation", std::move(relation));
}

int ParserDevice_InterfaceTestPattern_R(DAT_ProtocolQuor *request) {
  BUSL_AuxiliaryFuncManage *aux =
      gpBoxManage != nullptr ? gpBoxManage->AuxiliaryManage.get() : nullptr;
  if (aux == nullptr) {
    MLOG_ERROR("FAULT: POINT: BUSL_AuxiliaryFuncManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  set_interface_test_pattern_stru_def record{};
  {
    MIO_LockGuard lock(aux->rwlock, "BUSL_AuxiliaryFuncManage", EN_LOCK_R);
    // The record is copied under the lock so that the JSON can be built from one consistent state
    // without holding it.
    record = aux->set_interface_test_pattern_stru;
  }
  const auto &p = record.test_pattern_stru;
  MIO_JSONPtr general(MIO_JSON_CreateObject()), pattern(MIO_JSON_CreateObject());
  if (!general || !pattern ||
      !DAT_JsonPut(general.get(), "type", Number(record.general_stru.type)) ||
      !DAT_JsonPut(pattern.get(), "enable", Number(p.enable)) ||
      !DAT_JsonPut(pattern.get(), "type", Number(p.type)) ||
      !DAT_JsonPut(pattern.get(), "bright", Number(p.bright)) ||
      !DAT_JsonPut(pattern.get(), "grid", Number(p.grid)) ||
      !DAT_JsonPut(pattern.get(), "speed", Number(p.speed)))
    return ACK_MANAGE_RAM_ERROR;
  // The two sections stand side by side at the top of the answer, without a common key around
  // them.
  Document doc;
  doc.Add("general", std::move(general));
  doc.Add("testPattern", std::move(pattern));
  return doc.Answer(request);
}

// Writes whose whole payload is the data object's new properties.
int WholePayload(DAT_ProtocolQuor *request,
                 en_err_code (BUSL_DeviceManage::*update)(const MIO_JSON *),
                 const char *missing = kNoDevice) {
  // The parsed payload belongs to w and is freed on return, after the update has finished with it.
  // The update's own code is passed on unchanged.
  WriteRequest w(request, kNotJson, missing);
  if (!w) return ACK_MANAGE_RAM_ERROR;
  return (w.device->*update)(w.json.get());
}

// The device's busy status is the device's own: a client's "status" is not taken. The
// merge takes every member whose key matches exactly, so each such member goes.
int ParserDevice_General_W(DAT_ProtocolQuor *request) {
  WriteRequest w(request, kNotJson);
  if (!w) return ACK_MANAGE_RAM_ERROR;
  MIO_JSON *general = Member(w.json.get(), "general", false, kNoData);
  if (general == nullptr) return ACK_MANAGE_RAM_ERROR;
  for (MIO_JSON *member = general->child; member != nullptr;) {
    // The next member is read first, because a dropped one is freed at once. The loop does not
    // stop at the first hit, so a payload with two "status" members loses both.
    MIO_JSON *next = member->next;
    if (member->string != nullptr && std::strcmp(member->string, "status") == 0)
      MIO_JSONPtr dropped(MIO_JSON_DetachItemViaPointer(general, member));
    member = next;
  }
  return w.device->DAT_UpdateDeviceGeneral(general);
}

int ParserDevice_Genlock_Cfg_W(DAT_ProtocolQuor *request) {
  WriteRequest w(request, kNotJson);
  if (!w) return ACK_MANAGE_RAM_ERROR;
  MIO_JSON *genlock =
      Member(w.json.get(), "genlock", false, "FAULT: POINT: MIO_JSON PJsonGenlockData is NULL");
  if (genlock == nullptr) return ACK_MANAGE_RAM_ERROR;
  return w.device->DAT_UpdateDeviceGenlock(genlock);
}

int ParserDevice_Net_Cfg_W(DAT_ProtocolQuor *request) {
  WriteRequest w(request, kNotJson);
  if (!w) return ACK_MANAGE_RAM_ERROR;
  MIO_JSON *networks =
      Member(w.json.get(), "networks", true, "FAULT: POINT: MIO_JSON PJsonNetArray is NULL");
  if (networks == nullptr) return ACK_MANAGE_RAM_ERROR;
  const int n = MIO_JSON_GetArraySize(networks);
  // The count is checked before the loop, so an oversized list is refused with no network changed.
  if (n > DEVICE_NETWORKS_NUM) {
    MLOG_ERROR("FAULT: NetNum(%d) > DEVICE_NETWORKS_NUM", n);
    return ACK_MANAGE_PARAM_INVALID;
  }
  int result = ACK_OK;
  for (int i = 0; i < n; ++i) {
    MIO_JSON *network = Item(networks, i, "FAULT: POINT: MIO_JSON PJsonNet is NULL");
    if (network == nullptr) return ACK_MANAGE_RAM_ERROR;
    // An entry's position in the list is the index of the network it is written to, so the
    // client's order decides which one changes.
    result = w.device->DAT_UpdateDeviceNetWorks(network, static_cast<std::uint8_t>(i));
  }
  return result;
}

int ParserDevice_Swap_W(DAT_ProtocolQuor *request) {
  return WholePayload(request, &BUSL_DeviceManage::DAT_UpdateDeviceSwap);
}

int ParserDevice_InterfaceTestPattern_W(DAT_ProtocolQuor *request) {
  return WholePayload(request, &BUSL_DeviceManage::DAT_UpdateDeviceTestPattern,
                      "FAULT: POINT: BUSL_DeviceManageFuncManage is NULL");
}

int ParserDevice_DynamicRangConversion_W(DAT_ProtocolQuor *request) {
  return WholePayload(request, &BUSL_DeviceManage::DAT_UpdateDeviceDynamicRangConversion);
}

int ParserDevice_PresetApplyType_W(DAT_ProtocolQuor *request) {
  return WholePayload(request, &BUSL_DeviceManage::dat_update_device_preset_apply_type);
}

int ParserDevice_GroupInfos_W(DAT_ProtocolQuor *request) {
  WriteRequest w(request, kNotJsonRoot);
  if (!w) return ACK_MANAGE_RAM_ERROR;
  MIO_JSON *groups = Member(w.json.get(), "groupInfos", true, kNoRootArray);
  if (groups == nullptr) return ACK_MANAGE_RAM_ERROR;
  const int n = MIO_JSON_GetArraySize(groups);
  if (n > DEVICE_GROUPINFOS_NUM) {
    MLOG_ERROR("FAULT: n_group_num(%d) > DEVICE_GROUPINFOS_NUM", n);
    return ACK_MANAGE_PARAM_INVALID;
  }
  en_err_code result = ACK_OK;
  // An empty list clears the stored group. It mirrors the read side, where GroupInfos answers []
  // while the name and the id are both empty.
  if (n == 0) {
    result = w.device->dat_clear_device_groupinfos();
  } else {
    MIO_JSON *group = Item(groups, 0, "FAULT: POINT: MIO_JSON p_json_groupinfos is NULL");
    if (group == nullptr) return ACK_MANAGE_RAM_ERROR;
    result = w.device->dat_update_device_groupinfos(group, 0);
  }
  // The report follows the write, so a client that reads on receiving it gets the new state, and
  // it goes out whatever the result was. The device id is put in the top byte: id 2 gives
  // 0x02000000.
  if (BUSL_ProtocolManage *protocol = gpBoxManage->ProtocolManage.get())
    protocol->EventReport(EVENT_REPORT_GROUPINFOS_CHANGED, kGroupInfosEvent,
                          static_cast<std::uint32_t>(gpBoxManage->DeviceID) << 24, kEventNoAck);
  return result;
}

int ParserDevice_InterfaceRelation_W(DAT_ProtocolQuor *request) {
  WriteRequest w(request, kNotJsonRoot);
  if (!w) return ACK_MANAGE_RAM_ERROR;
  MIO_JSON *relation = Member(w.json.get(), "interfaceRelation", false, kNoRootArray);
  if (relation == nullptr) return ACK_MANAGE_RAM_ERROR;
  // The stored relation is cleared so that the new one replaces it and no old pair remains. This
  // comes after the payload checks, so a request without a relation object leaves the stored one
  // alone.
  w.device->dat_clear_device_interfaceRelation();
  return w.device->dat_update_device_interfaceRelation(relation);
}

int ParserDevice_noVS_Enable_W(DAT_ProtocolQuor *request) {
  WriteRequest w(request, kNotJsonRoot);
  if (!w) return ACK_MANAGE_RAM_ERROR;
  const en_err_code result = w.device->dat_update_device_noVSEnable(w.json.get());
  // The scan runs after the update so that it sees the new setting, and it runs even if the update
  // returned an error. The answer is still the update's result.
  if (BUSL_ScreenListManage *screens = gpBoxManage->ScreenListManage.get())
    screens->busl_scan_all_screen_scene_noVS(kProgramScene);
  return result;
}

// Whether an item's copy connectors name an output that a normal screen uses: 18 when
// one does, else 0. A copy connector's "copyId" names its source with the connector byte
// one above the screen output's. Items are judged against the screens' outputs: where there
// is one, a missing item or an item without connectors answers 19; where there is none,
// such an item is left to the apply step.
int func_check_screen_enable(int n, const MIO_JSON *slots) {
  // Without a screen list no output can be in use, so the check passes.
  BUSL_ScreenListManage *list =
      gpBoxManage != nullptr ? gpBoxManage->ScreenListManage.get() : nullptr;
  if (list == nullptr) return ACK_OK;
  int result = ACK_OK;
  // No screen goes while its mosaic data is read.
  MIO_LockGuard lock(list->rwlock_normal, list->rwlock_normal_name, EN_LOCK_R);
  ZListClass *screens = list->p_Normal_ScreenHead;
  for (int i = 0; i < n; ++i) {
    const MIO_JSON *slot = MIO_JSON_GetArrayItem(slots, i);
    for (int s = 0; screens != nullptr && s < screens->count; ++s) {
      BUSL_ScreenManage *screen = BUSL_ScreenListManage::Func_SearchScreen_index(screens, s);
      if (screen == nullptr) continue;
      // An output counter above the stored number is possible here, which is why the number of
      // stored outputs is taken apart from OutInterfaceNum.
      DAT_DataClass *mosaic = screen->pScreenMosaicData;
      // Reading past the outputs would add one to the screen's data.
      const int outputs = mosaic != nullptr ? mosaic->GetArrayValidNum("outputs") : 0;
      for (int k = 0; k < screen->OutInterfaceNum; ++k) {
        const int S =
            k < outputs ? mosaic->GetArray3Int("outputs", k, "interfaceId", "slotId", 0) : 0;
        const int K =
            k < outputs ? mosaic->GetArray3Int("outputs", k, "interfaceId", "connectorId", 0) : 0;
        if (!cJSON_IsObject(slot)) {
          MLOG_ERROR("FAULT: POINT: MIO_JSON PJsonSlot is NULL");
          return ACK_MANAGE_RAM_ERROR;
        }
        const MIO_JSON *connectors = MIO_JSON_GetObjectItem(slot, "connectors");
        if (!cJSON_IsArray(connectors)) {
          MLOG_ERROR("FAULT: POINT: MIO_JSON pJsonConnectors is NULL");
          return ACK_MANAGE_RAM_ERROR;
        }
        for (const MIO_JSON *c = connectors->child; c != nullptr; c = c->next) {
          // For copyId 0x00020300 the slot byte is 2 and the connector byte 3, so it names output
          // connector 2 of slot 2. A connector byte of 0 gives -1, below the first connector. The
          // value is made unsigned so that the shifts do not carry a sign.
          const auto copy = static_cast<std::uint32_t>(MIO_JSON_GetObjectItemInt(c, "copyId", 0));
          if (MIO_JSON_GetObjectItemInt(c, "workMode", 0) == EN_INTERFACE_COPY &&
              static_cast<int>(copy >> 16 & 0xFF) == S &&
              static_cast<int>(copy >> 8 & 0xFF) - 1 == K) {
            result = ACK_MANAGE_PARAM_INVALID;
            // This leaves the connector loop alone. The scan goes on over the remaining outputs,
            // screens and items, so a malformed item found later can still turn the answer into
            // 19.
            break;
          }
        }
      }
    }
  }
  return result;
}

int ParserDevice_Subcard_WorkMode_W(DAT_ProtocolQuor *request) {
  WriteRequest w(request, kNotJson);
  if (!w) return ACK_MANAGE_RAM_ERROR;
  MIO_JSON *slots =
      Member(w.json.get(), "subcards", true, "FAULT: POINT: MIO_JSON pJsonSlotArray is NULL");
  if (slots == nullptr) return ACK_MANAGE_RAM_ERROR;
  // Every item counts: a longer request is refused whole.
  const int n = MIO_JSON_GetArraySize(slots);
  if (n > SLOT_NUM) {
    MLOG_ERROR("FAULT: slotNum(%d) > SLOT_NUM", n);
    return ACK_MANAGE_PARAM_INVALID;
  }
  // A malformed item reported by the check as 19 also ends here, so the client gets 18 for both
  // cases. Nothing has been applied at this point.
  if (func_check_screen_enable(n, slots) != ACK_OK) {
    MLOG_ERROR("FAULT: copy interface used.");
    return ACK_MANAGE_PARAM_INVALID;
  }
  // Every item is applied in order; the first failure is the answer, so a later success
  // cannot hide it.
  en_err_code result = ACK_OK;
  for (int i = 0; i < n; ++i) {
    const MIO_JSON *slot = Item(slots, i, "FAULT: POINT: MIO_JSON PJsonSlot is NULL");
    if (slot == nullptr) return ACK_MANAGE_RAM_ERROR;
    // A slot id outside the chassis (or not a number) must not wrap onto another slot.
    const int raw = MIO_JSON_GetObjectItemInt(slot, "slotId", 0);
    // An absent "slotId" means slot 0, while one that is present but not a number becomes -1 and
    // so 0xFF. Without the range test below, 259 would be narrowed to 3 and change the wrong card.
    const int given =
        cJSON_HasObjectItem(slot, "slotId") && !cJSON_IsNumber(cJSON_GetObjectItem(slot, "slotId"))
            ? -1
            : raw;
    const auto id = static_cast<std::uint8_t>(given >= 0 && given < SLOT_NUM ? given : 0xFF);
    // Later items are applied even after one has failed; result just remembers the first code that
    // was not OK.
    const en_err_code applied = w.device->DAT_UpdateDeviceSlotInterfaceWorkMode(id, slot);
    if (result == ACK_OK) result = applied;
  }
  // Saved once after the loop, so the stored state includes the whole request and not one save per
  // item.
  BUSL_DeviceManage::BUSL_SaveLayerFullDetailToFlash();
  // The test pattern follows the new connector layout.
  BUSL_AuxiliaryFuncManage *aux = gpBoxManage->AuxiliaryManage.get();
  if (aux != nullptr) {
    // The flag is copied out so that the lock is released before BUSL_SetTestPattern is called
    // with the same manager.
    std::uint8_t enabled = 0;
    {
      MIO_LockGuard lock(aux->rwlock, "BUSL_AuxiliaryFuncManage", EN_LOCK_R);
      enabled = aux->set_interface_test_pattern_stru.test_pattern_stru.enable;
    }
    if (enabled == 1) {
      set_interface_test_pattern_stru_def record{};
      // Only the enable flag is set; the other fields keep their initial values. The outcome is
      // logged and does not change the answer, which is about the work modes.
      record.test_pattern_stru.enable = 1;
      const en_err_code applied = BUSL_SetTestPattern(aux, &record);
      MLOG_INFO("FUNCTION: test pattern applied again to the new layout (%d)", applied);
    }
  }
  return result;
}

// The columns are positional: after the name come the read handler, the write handler, two columns
// unused here, the handler for event reports and one more unused. A handler shifted by one nullptr
// would serve another kind of request. Command 0x0B has no row.
const DAT_ProcessorStru kDeviceRows[] = {
    {0x00, "Device Full Detail", ParserDevice_FullDetail_R, nullptr, nullptr, nullptr, nullptr,
     nullptr},
    {0x01, "Device General Info", nullptr, ParserDevice_General_W, nullptr, nullptr, nullptr,
     nullptr},
    {0x02, "Device SubCard WorkMode", nullptr, ParserDevice_Subcard_WorkMode_W, nullptr, nullptr,
     ParserDevice_Subcard_OnlineState_E_R, nullptr},
    {0x03, "Device Power Info", nullptr, nullptr, nullptr, nullptr,
     ParserDevice_Power_OnlineState_E_R, nullptr},
    {0x04, "Device Genlock Cfg", nullptr, ParserDevice_Genlock_Cfg_W, nullptr, nullptr, nullptr,
     nullptr},
    {0x05, "Device Genlock State", nullptr, nullptr, nullptr, nullptr,
     ParserDevice_Power_Genlock_E_R, nullptr},
    {0x06, "Device Net Cfg", nullptr, ParserDevice_Net_Cfg_W, nullptr, nullptr, nullptr, nullptr},
    {0x07, "Device Swap Cfg", nullptr, ParserDevice_Swap_W, nullptr, nullptr, nullptr, nullptr},
    {0x08, "Device InterfaceTestPattern", ParserDevice_InterfaceTestPattern_R,
     ParserDevice_InterfaceTestPattern_W, nullptr, nullptr, nullptr, nullptr},
    {0x09, "Device DynamicRangConversion", nullptr, ParserDevice_DynamicRangConversion_W, nullptr,
     nullptr, nullptr, nullptr},
    {0x0A, "Device Group Infos", ParserDevice_GroupInfos_R, ParserDevice_GroupInfos_W, nullptr,
     nullptr, ParserDevice_GroupInfos_E_R, nullptr},
    {0x0C, "Device InterfaceRelation", nullptr, ParserDevice_InterfaceRelation_W, nullptr, nullptr,
     ParserDevice_InterfaceRelation_E_R, nullptr},
    {0x0D, "Device noVS Enable", nullptr, ParserDevice_noVS_Enable_W, nullptr, nullptr, nullptr,
     nullptr},
    {0x0E, "Device Preset apply type", nullptr, ParserDevice_PresetApplyType_W, nullptr, nullptr,
     nullptr, nullptr},
};

}  // namespace

// The handlers above have internal linkage, so this registration is their only way to be reached.
// The row count comes from the array's size, so a new row needs no change here.
void DAT_Protocol_Device_Init() {
  DAT_RegisterProcessor(kDeviceGroup, kDeviceRows,
                        static_cast<int>(sizeof kDeviceRows / sizeof kDeviceRows[0]));
}
