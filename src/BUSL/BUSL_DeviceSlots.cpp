// The device manager's slot records: their copy in the slot value files, the online and
// hot-plug states, and the lookups that need a slot's record.
#include <cstring>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_SlotCatalogue.h"
#include "MIO_Log.h"
#include "busl_ddr_manage.h"

namespace {

// Special ids that are not slots: slot-id assignment, and broadcast writes.
constexpr std::uint8_t kSlotIdAssign = 254;
constexpr std::uint8_t kSlotBroadcast = 255;

// The refusals every slot operation shares: a missing pointer (19), then a slot outside
// the chassis (18).
en_err_code CheckSlot(std::uint8_t slotId, const void *pointer, const char *missing) {
  if (pointer == nullptr) {
    MLOG_ERROR("%s", missing);
    return ACK_MANAGE_RAM_ERROR;
  }
  if (slotId >= SLOT_NUM) {
    MLOG_ERROR("FAULT: slotId >= SLOT_NUM");
    return ACK_MANAGE_PARAM_INVALID;
  }
  return ACK_OK;
}

}  // namespace

// Copies the whole record out under the read lock, so the caller holds a snapshot: later changes
// do not show in it, and edits to it reach the manager only through the store calls.
en_err_code BUSL_DeviceManage::BUSL_GetSlotInfoFromData(std::uint8_t slotId, slot_info_t *info) {
  // The refusal is declared inside the condition and so tested as a number: ACK_OK must stay zero
  // for a good call to pass on to the copy.
  if (const en_err_code refused = CheckSlot(slotId, info, "FAULT: POINT: slot_info_t is NULL"))
    return refused;
  MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_R, LOG_OFF);
  *info = slot_info[slotId];
  return ACK_OK;
}

// Replaces both parts of the record, so the caller must have filled the identity fields and all
// the connectors; with only one part at hand, the layout or identity call keeps the other.
en_err_code BUSL_DeviceManage::BUSL_SetSlotInfoToData(std::uint8_t slotId,
                                                      const slot_info_t *info) {
  return StoreSlot(slotId, info, true, true);
}

// Takes only the connectors from info; its identity fields are ignored and may be left unset.
en_err_code BUSL_DeviceManage::BUSL_SetSlotLayoutToData(std::uint8_t slotId,
                                                        const slot_info_t *info) {
  return StoreSlot(slotId, info, false, true);
}

// Takes only the ids, card type and online state from info; its connectors are ignored.
en_err_code BUSL_DeviceManage::BUSL_SetSlotIdentityToData(std::uint8_t slotId,
                                                          const slot_info_t *info) {
  return StoreSlot(slotId, info, true, false);
}

// The single write path behind the three setters. It merges the chosen parts into a copy of the
// current record, then brings the value file, the record in memory and the online mirror to that
// same content before saving.
en_err_code BUSL_DeviceManage::StoreSlot(std::uint8_t slotId, const slot_info_t *info,
                                         bool identity, bool layout) {
  if (const en_err_code refused = CheckSlot(slotId, info, "FAULT: POINT: slot_info_t is NULL"))
    return refused;
  DAT_DataClass *data = slotsData[slotId];
  if (data == nullptr) {
    MLOG_ERROR("FAULT: POINT: data is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  // The write lock is held to the return, so readers of slot_info get the record from before or
  // after the store, never a half-written one, and two stores of a slot cannot mix their values in
  // its file.
  MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_W, LOG_OFF);
  // The part not given is taken from the record as it stands under this same hold, so a
  // layout write and identification running side by side keep each other's changes.
  slot_info_t record = slot_info[slotId];
  if (identity) {
    // The index picks the record, while the id kept in it comes from info, so callers must fill
    // info->slotId as well.
    record.slotId = info->slotId;
    record.modelId = info->modelId;
    record.boardId = info->boardId;
    record.cardType = info->cardType;
    record.online = info->online;
  }
  // The size covers all the connector entries, fibre ports included: 8 of 17 bytes, 136 in all.
  if (layout) std::memcpy(record.connectors, info->connectors, sizeof record.connectors);
  // These key names must stay the same as the ones _slotsDataToStruct reads, or a stored value
  // will not come back at the next load.
  data->SetInt("slotId", record.slotId);
  data->SetInt("modelId", record.modelId);
  data->SetInt("boardId", record.boardId);
  data->SetInt("cardType", static_cast<int>(record.cardType));
  data->SetInt("online", static_cast<int>(record.online));
  slot_info[slotId] = record;
  // Mirror of the online state for BUSL_GetSlotOnlineInfoFromData, which reads it without the
  // lock. It has to follow each change of record.online; relaxed order is enough because no other
  // data is published through it.
  slot_online_[slotId].store(record.online, std::memory_order_relaxed);
  for (int i = 0; i < SLOT_CONNECTOR_NUM; ++i) {
    const card_connectors_info_t &c = record.connectors[i];
    // The connector's index is stored under the key "id", not under its field name.
    data->SetArrayInt("connectors", i, "id", c.index);
    data->SetArrayInt("connectors", i, "type", static_cast<int>(c.type));
    data->SetArrayInt("connectors", i, "copyId", static_cast<int>(c.copyId));
    data->SetArrayInt("connectors", i, "workMode", static_cast<int>(c.workMode));
    data->SetArrayInt("connectors", i, "capacityMode", static_cast<int>(c.capacityMode));
  }
  data->Save(BUSL_DeviceSaveList());
  return ACK_OK;
}

// The reverse of StoreSlot: loads one slot's value file into the record in memory. It writes
// nothing back and leaves the hot-plug state alone.
en_err_code _slotsDataToStruct(BUSL_DeviceManage *stu, std::uint8_t slotId) {
  if (stu == nullptr) {
    MLOG_ERROR("FAULT: BUSL_DeviceManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  if (slotId >= SLOT_NUM) {
    MLOG_ERROR("slotId check error. (%d)", slotId);
    return ACK_MANAGE_PARAM_INVALID;
  }
  DAT_DataClass *data = stu->slotsData[slotId];
  if (data == nullptr) {
    MLOG_ERROR("FAULT: data is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  // The live record is filled field by field below, so the write lock must cover the whole load;
  // otherwise a reader could copy new ids with old connectors.
  MIO_LockGuard lock(stu->rwlock, stu->rwlock_name, EN_LOCK_W, LOG_OFF);
  slot_info_t &r = stu->slot_info[slotId];
  r.slotId = static_cast<std::uint8_t>(data->GetInt("slotId", 0));
  r.modelId = static_cast<std::uint16_t>(data->GetInt("modelId", 0));
  r.boardId = static_cast<std::uint8_t>(data->GetInt("boardId", 0));
  r.cardType = static_cast<en_slot_card_type>(data->GetInt("cardType", 0));
  r.online = static_cast<en_slot_online_state>(data->GetInt("online", 0));
  for (int i = 0; i < SLOT_CONNECTOR_NUM; ++i) {
    card_connectors_info_t &c = r.connectors[i];
    c.index = static_cast<std::uint8_t>(data->GetArrayInt("connectors", i, "id", 0));
    c.type = static_cast<en_intreaface_type>(data->GetArrayInt("connectors", i, "type", 0));
    c.copyId = static_cast<std::uint32_t>(data->GetArrayInt("connectors", i, "copyId", 0));
    c.workMode =
        static_cast<en_intreaface_work_mode>(data->GetArrayInt("connectors", i, "workMode", 0));
    c.capacityMode = static_cast<en_intreaface_capacity_mode>(
        data->GetArrayInt("connectors", i, "capacityMode", 0));
  }
  // Without this the lock-free online query would go on answering with the state from before the
  // load.
  stu->slot_online_[slotId].store(r.online, std::memory_order_relaxed);
  return ACK_OK;
}

// Answers from the atomic mirror, so frequent callers never wait for a store in progress. It does
// not use CheckSlot because ids 254 and 255 must pass as online; a refused id still gets
// EN_CARD_OFFLINE written to its output.
en_err_code BUSL_DeviceManage::BUSL_GetSlotOnlineInfoFromData(std::uint8_t slotId,
                                                              en_slot_online_state *online) {
  if (online == nullptr) {
    MLOG_ERROR("FAULT: POINT: online is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  if (slotId >= SLOT_NUM) {
    // Only the two special ids pass; any other id outside the chassis is refused by the
    // card access that asks.
    const bool special = slotId == kSlotIdAssign || slotId == kSlotBroadcast;
    *online = special ? EN_CARD_ONLINE : EN_CARD_OFFLINE;
    return special ? ACK_OK : ACK_MANAGE_PARAM_INVALID;
  }
  *online = slot_online_[slotId].load(std::memory_order_relaxed);
  return ACK_OK;
}

en_err_code BUSL_DeviceManage::BUSL_GetSlotHdpInfo(std::uint8_t slotId, en_cardHpd_t *hpd) {
  if (const en_err_code refused = CheckSlot(slotId, hpd, "FAULT: POINT: *hpd is NULL"))
    return refused;
  MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_R, LOG_OFF);
  *hpd = hotPlugCardState[slotId];
  return ACK_OK;
}

// Changes the state in memory only: neither the slot record nor its value file is touched, so
// nothing is saved here.
en_err_code BUSL_UpdateSlotHdpInfo(BUSL_DeviceManage *stu, std::uint8_t slotId, en_cardHpd_t hpd) {
  if (const en_err_code refused = CheckSlot(slotId, stu, "FAULT: POINT: BUSL_DeviceManage is NULL"))
    return refused;
  MIO_LockGuard lock(stu->rwlock, stu->rwlock_name, EN_LOCK_W, LOG_OFF);
  stu->hotPlugCardState[slotId] = hpd;
  MLOG_INFO("HDP: slotId[%d],hpd[%d]", slotId, static_cast<int>(hpd));
  return ACK_OK;
}

// Works on a copy of the record, so the lock is already released when the lane is worked out. A
// refused slot gives 0, without an error code.
std::uint8_t BUSL_DeviceManage::BUSL_GetStartSerdesByConnector(std::uint8_t slotId,
                                                               std::uint8_t connectorId) {
  slot_info_t record{};
  if (BUSL_GetSlotInfoFromData(slotId, &record) != ACK_OK) return 0;
  return SlotInfoStartSerdes(record, connectorId);
}

// Thread body of the AUX connector watch; arg is the device manager, which must outlive the
// thread. The stop flag is read once a round, so a check already under way finishes first.
void *AuxCard_intf_conn_status_Pthread(void *arg) {
  if (arg == nullptr) {
    MLOG_ERROR("FAULT: POINT: void *arg is NULL");
    return nullptr;
  }
  auto *device = static_cast<BUSL_DeviceManage *>(arg);
  while (!device->stop_threads_.load()) {
    // Client requests and long card transfers go first.
    if (!get_mainrun_flag()) auxcard_connect_check(device);
    // The pause also follows a skipped round, so the loop does not spin while the main run flag is
    // set.
    device->PauseThread(g_online_timing.aux_watch_ms);
  }
  return nullptr;
}

// Only EN_CARD_ONLINE leads to an update; a card in link error or type error is passed over like
// an absent one. The record is a copy, so its read lock is not held during the update.
void auxcard_connect_check(BUSL_DeviceManage *stu) {
  if (stu == nullptr) return;
  slot_info_t record{};
  if (stu->BUSL_GetSlotInfoFromData(AUX_SLOT, &record) != ACK_OK) return;
  if (record.online == EN_CARD_ONLINE) _UpdateInterfaceConnectStatus(stu, AUX_SLOT);
}

void BUSL_DeviceManage::StartAuxConnectWatch() {
  // exchange sets the flag and returns its old value in one step, so of several callers at once
  // only one creates the thread.
  if (aux_watch_started_.exchange(true)) return;
  if (MIO_Phread_create(&thread_AuxConnect_, nullptr, AuxCard_intf_conn_status_Pthread, this,
                        "AuxCardConnect") != 0) {
    MLOG_ERROR("FAULT: the AUX card's connector watch did not start");
    // Clearing the flag lets a later call try again; left set, it would block every further start.
    aux_watch_started_ = false;
  }
}
