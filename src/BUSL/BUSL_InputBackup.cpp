// Input backup: the pairs of input connectors in the relation data, what the cards are told
// of them, the partner lookups of the layer code, and the hold-off countdown after which
// every screen is rescanned. The pairs are read and changed under the device lock, which is
// never held across a call into the interface manager or the screens.
#include <cstdint>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "MIO_Log.h"

namespace {

constexpr const char *kRelation = "relation";
// ReadRelationTable fills each table entry by position from this list, so the order has to match
// the member order of inputbackup_relation_t. Swapping two names would swap their values without
// any error.
constexpr const char *kFields[] = {"type", "interfaceA", "interfaceB", "actualInterface"};
constexpr std::uint8_t kProgramScene = 2;

// The slot sits in bits 16 to 23 of an id and the connector in bits 8 to 15: 0x00030200 is slot 3,
// connector 2. Bits above 23 are ignored here, but FindPair compares the whole id.
bool InputSlot(std::uint32_t interfaceId) {
  const std::uint32_t slot = interfaceId >> 16 & 0xFF;
  return slot >= INPUT_SLOT_FIRST && slot <= INPUT_SLOT_LAST;
}

// One non-zero field is enough to make an entry count. A pair whose type is not 1 is therefore
// still sent to the cards, although FindPair passes over it.
bool Empty(const inputbackup_relation_t &entry) {
  return entry.type == 0 && entry.interfaceA == 0 && entry.interfaceB == 0 &&
         entry.actualInterface == 0;
}

// The first pair of type 1 naming the id, A side before B side; none when no pair does.
const inputbackup_relation_t *FindPair(
    const inputbackup_relation_t (&table)[INPUTBACKUP_RELATION_NUM], std::uint32_t interfaceId,
    std::uint32_t *partner) {
  for (const inputbackup_relation_t &entry : table) {
    // Cleared entries have type 0 and are skipped here, so an id of 0 cannot match their zeroed
    // sides.
    if (entry.type != 1) continue;
    if (entry.interfaceA == interfaceId) {
      *partner = entry.interfaceB;
      return &entry;
    }
    if (entry.interfaceB == interfaceId) {
      *partner = entry.interfaceA;
      return &entry;
    }
  }
  // The partner is left untouched when nothing matched, so callers must test the result before
  // using it.
  return nullptr;
}

// The pairs' four fields set to 0 in the data object and the table; device lock held.
void ZeroEntry(DAT_DataClass &data, inputbackup_relation_t &entry, int index) {
  // Data object and table change together: lookups read the table, while saving and the next
  // ReadRelationTable work from the data.
  for (const char *field : kFields) data.SetArrayInt(kRelation, index, field, 0);
  entry = {};
}

// A failed save is only logged. The change stays in memory and the callers report success all the
// same.
void Save(DAT_DataClass &data) {
  if (!data.Save(BUSL_DeviceSaveList())) MLOG_ERROR("FAULT: interfaceRelationData not saved");
}

// The signals of A and then B, when B is A's partner; false otherwise.
bool PairSignals(std::uint32_t interfaceA, std::uint32_t interfaceB, bool *signalA, bool *signalB) {
  BUSL_InterfaceManage *interfaces = BUSL_RootInterfaces();
  if (interfaces == nullptr) return false;
  std::uint32_t partner = 0;
  // This lookup also fails while the hold-off countdown runs or the backup is disabled, so both
  // signal tests below answer false then.
  if (!BUSL_DeviceManage::func_inputbackup_search_backup_intf(interfaceA, &partner) ||
      partner != interfaceB)
    return false;
  // The signals are asked for after the lookup has released the device lock. Each id is cut into
  // its three bytes: 0x00030200 gives 3, 2 and 0.
  auto signal = [interfaces](std::uint32_t id) {
    return interfaces->BUSL_GetInterfaceiSignal(static_cast<std::uint8_t>(id >> 16),
                                                static_cast<std::uint8_t>(id >> 8),
                                                static_cast<std::uint8_t>(id));
  };
  *signalA = signal(interfaceA);
  *signalB = signal(interfaceB);
  return true;
}

}  // namespace

// Rebuilds the enable flag and the table from the data object. It takes no lock itself, so the
// caller must hold the device lock for writing.
void BUSL_DeviceManage::ReadRelationTable() {
  DAT_DataClass *data = interfaceRelationData;
  if (data == nullptr) {
    // Without data the lookups must find nothing, so the flag and the old pairs go too.
    relation_enable_ = 0;
    for (inputbackup_relation_t &entry : relation_table_) entry = {};
    return;
  }
  relation_enable_ = data->GetInt("enable", 0);
  // Reads beyond the stored elements would add elements; those read as 0 anyway.
  const int stored = data->GetArrayValidNum(kRelation);
  for (int i = 0; i < INPUTBACKUP_RELATION_NUM; ++i) {
    // Entries past the stored ones keep these zeros: with 3 stored, indexes 0 to 2 are read and
    // the rest become empty.
    std::uint32_t values[4] = {};
    if (i < stored)
      for (int f = 0; f < 4; ++f)
        values[f] = static_cast<std::uint32_t>(data->GetArrayInt(kRelation, i, kFields[f], 0));
    relation_table_[i] = {values[0], values[1], values[2], values[3]};
  }
}

// Shared by both public lookups, which differ in whether the countdown blocks them. The outputs
// are written only when a pair is found, and actual may be null.
bool BUSL_DeviceManage::SearchPartner(std::uint32_t interfaceId, std::uint32_t *partner,
                                      std::uint32_t *actual) {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (device == nullptr) return false;
  if (!InputSlot(interfaceId)) {
    MLOG_ERROR("inputbackup: intf_a(%d) is invalid", static_cast<int>(interfaceId));
    return false;
  }
  MIO_LockGuard lock(device->rwlock, device->rwlock_name, EN_LOCK_R, LOG_OFF);
  if (device->interfaceRelationData == nullptr) return false;
  // Only the value 1 enables the backup; any other stored number counts as disabled.
  if (device->relation_enable_ != 1) {
    MLOG_INFO("inputbackup: inputbackup is disable.");
    return false;
  }
  const inputbackup_relation_t *entry = FindPair(device->relation_table_, interfaceId, partner);
  if (entry == nullptr) return false;
  if (actual != nullptr) *actual = entry->actualInterface;
  return true;
}

en_err_code BUSL_DeviceManage::dat_update_device_interfaceRelation(const MIO_JSON *json) {
  if (json == nullptr || interfaceRelationData == nullptr) {
    MLOG_ERROR("FAULT: POINT: interfaceRelationData is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  {
    // Merge and table rebuild share one write lock, so no lookup sees new data beside old pairs.
    // The scope ends before the sending, because SendRelations takes the same lock for reading.
    MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_W, LOG_OFF);
    DAT_MergeReport report;
    interfaceRelationData->JsonToData(json, &report);
    if (!report.empty()) MLOG_WARN("interfaceRelation: left out %s", report.Describe().c_str());
    ReadRelationTable();
  }
  func_send_device_interfaceRelation();
  MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_W, LOG_OFF);
  // The lock was released during the sending, so the pointer is tested again before the save.
  if (interfaceRelationData != nullptr) Save(*interfaceRelationData);
  return ACK_OK;
}

en_err_code BUSL_DeviceManage::dat_clear_device_interfaceRelation() {
  if (interfaceRelationData == nullptr) {
    MLOG_ERROR("FAULT: POINT: interfaceRelationData is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  // The cards drop the old pairs while the data still names them.
  func_clear_device_interfaceRelation();
  // Taken only now because SendRelations locks for itself. The data pointer is read afresh under
  // the lock, since the earlier test was made without it.
  MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_W, LOG_OFF);
  DAT_DataClass *data = interfaceRelationData;
  if (data == nullptr) return ACK_MANAGE_RAM_ERROR;
  data->SetInt("enable", 0);
  relation_enable_ = 0;
  for (int i = 0; i < INPUTBACKUP_RELATION_NUM; ++i) ZeroEntry(*data, relation_table_[i], i);
  Save(*data);
  return ACK_OK;
}

// Tells the cards to set up (1) or drop (0) every non-empty pair, whether or not the backup is
// enabled.
en_err_code BUSL_DeviceManage::SendRelations(std::uint8_t on) {
  BUSL_InterfaceManage *interfaces = BUSL_RootInterfaces();
  if (interfaces == nullptr || interfaceRelationData == nullptr) {
    MLOG_ERROR("FAULT: POINT: InterfaceManage or interfaceRelationData is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  // The pairs are copied under the read lock and sent from the copy, so slow card traffic does not
  // block the table. The copy has room for every table entry.
  inputbackup_relation_t pairs[INPUTBACKUP_RELATION_NUM];
  int count = 0;
  {
    MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_R, LOG_OFF);
    for (const inputbackup_relation_t &entry : relation_table_)
      if (!Empty(entry)) pairs[count++] = entry;
  }
  for (int i = 0; i < count; ++i)
    interfaces->func_send_intf_interfaceRelation(pairs[i].interfaceA, pairs[i].interfaceB, on);
  return ACK_OK;
}

en_err_code BUSL_DeviceManage::func_send_device_interfaceRelation() { return SendRelations(1); }

en_err_code BUSL_DeviceManage::func_clear_device_interfaceRelation() { return SendRelations(0); }

// Drops the pairs that name a connector of an input card no longer online. No lock is held here,
// since each clearing call takes the write lock itself. True means the scan ran, not that a pair
// was dropped.
bool BUSL_DeviceManage::func_inputbackup_refresh_info() {
  if (interfaceRelationData == nullptr) return false;
  for (int slot = INPUT_SLOT_FIRST; slot <= INPUT_SLOT_LAST; ++slot) {
    slot_info_t record{};
    if (BUSL_GetSlotInfoFromData(static_cast<std::uint8_t>(slot), &record) != ACK_OK) continue;
    // Only a slot still recorded as an input card but not online passes. Its connector 2 in slot 3
    // becomes id 0x00030200; the low byte is always 0.
    if (record.cardType != EN_CARD_INPUT || record.online == EN_CARD_ONLINE) continue;
    for (std::uint32_t connector = 0; connector < SLOT_VIDEO_CONNECTOR_NUM; ++connector)
      func_inputbackup_search_clear_intf(static_cast<std::uint32_t>(slot) << 16 | connector << 8);
  }
  return true;
}

// Clears the first pair naming the id on either side, even while the backup is disabled or the
// countdown runs.
bool func_inputbackup_search_clear_intf(std::uint32_t interfaceId) {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (device == nullptr || !InputSlot(interfaceId)) return false;
  MIO_LockGuard lock(device->rwlock, device->rwlock_name, EN_LOCK_W, LOG_OFF);
  DAT_DataClass *data = device->interfaceRelationData;
  if (data == nullptr) return false;
  std::uint32_t partner = 0;
  const inputbackup_relation_t *entry = FindPair(device->relation_table_, interfaceId, &partner);
  if (entry != nullptr) {
    // FindPair returns a pointer into the table, so the difference is the entry's index, which is
    // also its index in the data array.
    const int index = static_cast<int>(entry - device->relation_table_);
    ZeroEntry(*data, device->relation_table_[index], index);
  }
  Save(*data);
  // True only when a pair was cleared; the save above happens either way.
  return entry != nullptr;
}

bool BUSL_DeviceManage::func_inputbackup_search_backup_intf(std::uint32_t interfaceId,
                                                            std::uint32_t *partner) {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (device == nullptr || device->interfaceRelationData == nullptr) return false;
  // While the countdown runs no partner is reported, which holds back everything that decides
  // through this lookup.
  if (func_inputbackup_timer_get() != 0) {
    MLOG_INFO("inputbackup is pause");
    return false;
  }
  if (partner == nullptr) return false;
  return SearchPartner(interfaceId, partner, nullptr);
}

// Unlike the plain lookup, this one ignores the countdown and also answers during the hold-off.
bool BUSL_DeviceManage::func_inputbackup_search_backup_actual_intf(std::uint32_t interfaceId,
                                                                   std::uint32_t *partner,
                                                                   std::uint32_t *actual) {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (device == nullptr || device->interfaceRelationData == nullptr) return false;
  if (partner == nullptr || actual == nullptr) return false;
  return SearchPartner(interfaceId, partner, actual);
}

bool BUSL_DeviceManage::func_inputbackup_a_down_b_up(std::uint32_t interfaceA,
                                                     std::uint32_t interfaceB) {
  bool a = false, b = false;
  // False also covers a failed lookup or a B that is not A's partner, so it does not prove that A
  // has a signal.
  return PairSignals(interfaceA, interfaceB, &a, &b) && !a && b;
}

bool BUSL_DeviceManage::func_inputbackup_a_down_b_down(std::uint32_t interfaceA,
                                                       std::uint32_t interfaceB) {
  bool a = false, b = false;
  return PairSignals(interfaceA, interfaceB, &a, &b) && !a && !b;
}

// Records which connector is in use for A's pair, in the data and the table, without saving. A may
// be either side of the pair.
bool BUSL_DeviceManage::func_inputbackup_set_actual_intf(std::uint32_t interfaceA,
                                                         std::uint32_t /*interfaceB*/,
                                                         std::uint32_t actual) {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (device == nullptr || !InputSlot(interfaceA)) return false;
  MIO_LockGuard lock(device->rwlock, device->rwlock_name, EN_LOCK_W, LOG_OFF);
  DAT_DataClass *data = device->interfaceRelationData;
  if (data == nullptr || device->relation_enable_ != 1) return false;
  std::uint32_t partner = 0;
  const inputbackup_relation_t *entry = FindPair(device->relation_table_, interfaceA, &partner);
  if (entry != nullptr) {
    const int index = static_cast<int>(entry - device->relation_table_);
    data->SetArrayInt(kRelation, index, "actualInterface", static_cast<int>(actual));
    device->relation_table_[index].actualInterface = actual;
  }
  // True is returned even when no pair names the connector; false means a bad id, missing data or
  // a disabled backup.
  return true;
}

void BUSL_DeviceManage::func_inputbackup_timer_reset() {
  // Keeps a restart from falling between the test and the decrement in func_inputbackup_timer;
  // during the rescans it waits for them to end.
  MIO_LockGuard lock(rwlock_inputbackup_timer, rwlock_inputbackup_timer_name, EN_LOCK_W);
  inputbackup_timer = INPUTBACKUP_HOLD_OFF_S;
}

// Reads the atomic without the timer lock, because the rescans get here while that lock is held.
// Without a device it gives 0, meaning not paused.
std::uint32_t BUSL_DeviceManage::func_inputbackup_timer_get() {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  return device ? device->inputbackup_timer.load() : 0;
}

void BUSL_DeviceManage::func_inputbackup_timer() {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  // An idle countdown returns here without touching the lock.
  if (device == nullptr || device->inputbackup_timer == 0) return;
  // Held through both rescans; what they reach reads the countdown without it.
  MIO_LockGuard lock(device->rwlock_inputbackup_timer, device->rwlock_inputbackup_timer_name,
                     EN_LOCK_W);
  // Tested again under the lock, as decrementing a 0 would start a new countdown. From 2, one call
  // leaves 1 and returns, the next reaches 0 and rescans, and later calls stop at the first test.
  if (device->inputbackup_timer == 0 || --device->inputbackup_timer != 0) return;
  MLOG_INFO("inputbackup: timer become 0. refresh inputbackup and noVS");
  BUSL_ScreenListManage *screens =
      gpBoxManage != nullptr ? gpBoxManage->ScreenListManage.get() : nullptr;
  if (screens == nullptr) return;
  // The countdown is already 0 here, so partner lookups made by the rescans are no longer refused
  // as paused.
  screens->busl_scan_all_screen_for_inputbackup();
  screens->busl_scan_all_screen_scene_noVS(kProgramScene);
}
