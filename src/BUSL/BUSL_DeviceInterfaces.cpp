// Card interface objects and the connect status of output connectors: the device manager
// makes and removes a slot's interfaces through the interface manager and keeps an
// output's actual timing in step with what its card reports as plugged in.
#include <cstring>
#include <mutex>

#include "BUSL_BoxManage.h"
#include "BUSL_CardAddress.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_InterfaceManage.h"
#include "BUSL_ScreenListManage.h"
#include "BUSL_ScreenManage.h"
#include "MIO_Log.h"
#include "MIO_Time.h"

namespace {

// Connectors per slot. It also is the stride of the use table, so changing it moves every index
// there.
constexpr int kConnectorNum = 4;

// These kinds get all connectors and a refresh of their connect status; a new output-like card
// type has to be added here to get both.
bool IsOutputKind(en_slot_card_type type) {
  return type == EN_CARD_OUTPUT || type == EN_CARD_AUX || type == EN_CARD_MVR;
}

// Output cards get every connector; input cards those their layout gives a type.
bool HasInterface(const slot_info_t &record, std::uint8_t connector) {
  // Decided before the connector's type is looked at, so an output connector of invalid type still
  // gets an interface.
  if (IsOutputKind(record.cardType)) return true;
  return record.cardType == EN_CARD_INPUT &&
         record.connectors[connector].type != EN_INTERFACE_INVAILD;
}

// Creates the interfaces of the connectors [first, last] and refreshes an output card's
// connect status; the result of the last creation (0 when none was made).
en_err_code CreateInterfaces(BUSL_DeviceManage *stu, std::uint8_t slotID, std::uint8_t first,
                             std::uint8_t last, std::uint8_t load_en) {
  // A failed read ends the call with its own code, before any interface is made.
  slot_info_t record{};
  if (const en_err_code read = stu->BUSL_GetSlotInfoFromData(slotID, &record)) return read;
  BUSL_InterfaceManage *interfaces = BUSL_RootInterfaces();
  if (interfaces == nullptr) {
    MLOG_ERROR("FAULT: POINT: BUSL_InterfaceManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  en_err_code result = ACK_OK;
  // The range includes last, so first equal to last handles exactly one connector. A failure does
  // not stop the loop; the remaining connectors are still tried.
  for (std::uint8_t k = first; k <= last; ++k) {
    if (!HasInterface(record, k)) continue;
    result = interfaces->BUSL_CreateAndLoadInterface(slotID, k, 0, record.modelId, load_en);
    if (result != ACK_OK) MLOG_ERROR("FAULT: BUSL_CreateAndLoadInterface Error");
  }
  // Done once after the loop, because the refresh compares against the interfaces just made and
  // one card read covers all four connectors. Its result is not passed on.
  if (IsOutputKind(record.cardType)) _UpdateInterfaceConnectStatus(stu, slotID);
  return result;
}

// Does not consult the slot's record, so connectors that never got an interface are handed to the
// manager too. The result is that of the last deletion.
en_err_code DeleteInterfaces(std::uint8_t slotID, std::uint8_t first, std::uint8_t last,
                             std::uint8_t resetEn, std::uint8_t rm_en) {
  BUSL_InterfaceManage *interfaces = BUSL_RootInterfaces();
  if (interfaces == nullptr) {
    MLOG_ERROR("FAULT: POINT: BUSL_InterfaceManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  en_err_code result = ACK_OK;
  for (std::uint8_t k = first; k <= last; ++k)
    result = interfaces->BUSL_DeleteInterface(slotID, k, 0, resetEn, rm_en);
  return result;
}

}  // namespace

en_err_code BUSL_DeviceManage::CreateSlotInterfaces(std::uint8_t slotID, std::uint8_t load_en) {
  return _CreateSlotInterfaces(this, slotID, load_en);
}

en_err_code BUSL_DeviceManage::DeleteSlotInterfaces(std::uint8_t slotID, std::uint8_t resetEn,
                                                    std::uint8_t rm_en) {
  return _DeleteSlotInterfaces(this, slotID, resetEn, rm_en);
}

en_err_code _CreateSlotInterfaces(BUSL_DeviceManage *stu, std::uint8_t slotID,
                                  std::uint8_t load_en) {
  MLOG_INFO("FUNCTION: _CreateSlotInterfaces (slotID = %d)", slotID);
  if (stu == nullptr) {
    MLOG_ERROR("FAULT: POINT: BUSL_DeviceManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  return CreateInterfaces(stu, slotID, 0, kConnectorNum - 1, load_en);
}

// Makes a single connector by passing it as both ends of the range. On an output card the connect
// status of all four connectors is refreshed nevertheless.
en_err_code _CreateOneInterfaces(BUSL_DeviceManage *stu, std::uint8_t slotID,
                                 std::uint8_t connectorID, std::uint8_t load_en) {
  MLOG_INFO("FUNCTION: _CreateOneInterfaces (slotID = %d;connectorID = %d)", slotID, connectorID);
  if (stu == nullptr) {
    MLOG_ERROR("FAULT: POINT: BUSL_DeviceManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  // Must come before CreateInterfaces, which indexes the record's connectors with this number for
  // input cards.
  if (connectorID >= kConnectorNum) {
    MLOG_ERROR("FAULT: connectorID(%d) error", connectorID);
    return ACK_PROTOCOL_VERIFY_ERROR;
  }
  return CreateInterfaces(stu, slotID, connectorID, connectorID, load_en);
}

// The device manager is only checked for null; the deletion itself goes through the root interface
// manager.
en_err_code _DeleteSlotInterfaces(BUSL_DeviceManage *stu, std::uint8_t slotID, std::uint8_t resetEn,
                                  std::uint8_t rm_en) {
  if (stu == nullptr) {
    MLOG_ERROR("FAULT: POINT: BUSL_DeviceManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  return DeleteInterfaces(slotID, 0, kConnectorNum - 1, resetEn, rm_en);
}

en_err_code _DeleteOneInterface(BUSL_DeviceManage *stu, std::uint8_t slotID,
                                std::uint8_t connectorID, std::uint8_t resetEn,
                                std::uint8_t rm_en) {
  if (stu == nullptr) {
    MLOG_ERROR("FAULT: POINT: BUSL_DeviceManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  return DeleteInterfaces(slotID, connectorID, connectorID, resetEn, rm_en);
}

// Reads the connect bytes of the card in one request and passes on only those that differ from
// what the interfaces hold. Any error before the loop leaves every interface as it was.
en_err_code _UpdateInterfaceConnectStatus(BUSL_DeviceManage *stu, std::uint8_t slotId) {
  MLOG_INFO("FUNCTION: _UpdateInterfaceConnectStatus(slotId=%d)", slotId);
  if (stu == nullptr) {
    MLOG_ERROR("FAULT: POINT: BUSL_DeviceManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  if (slotId >= SLOT_NUM) {
    MLOG_ERROR("FAULT: slotId >= SLOT_NUM");
    return ACK_MANAGE_PARAM_INVALID;
  }
  BUSL_InterfaceManage *interfaces = BUSL_RootInterfaces();
  if (interfaces == nullptr || stu->BackBoardData == nullptr) {
    MLOG_ERROR("FAULT: POINT: BUSL_InterfaceManage or BUSL_BackBoardManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  slot_info_t record{};
  if (const en_err_code read = stu->BUSL_GetSlotInfoFromData(slotId, &record)) return read;
  // The request points at this buffer and the read fills it. Eight bytes are asked for, of which
  // the loop below uses the first four.
  std::uint8_t connect[8] = {};
  pro_subcard_t request = BUSL_CardRequest(OUTPUT_INTERFACE_CONNECT, record.modelId, slotId, CH_00,
                                           connect, sizeof connect);
  request.subcard_info.q_read_len = sizeof connect;
  // Blocks the calling thread, so creating the interfaces of an output card takes at least this
  // long as well.
  MIO_Sleep_ms(g_online_timing.connect_read_delay_ms);
  if (stu->BackBoardData->ReadOutputCard(&request) != ACK_OK) {
    MLOG_ERROR("FAULT: ReadOutputCard err!");
    return ACK_MANAGE_PARAM_INVALID;
  }
  for (std::uint8_t k = 0; k < kConnectorNum; ++k) {
    // The card's byte is reduced to zero or non-zero before comparing. With a held signal of 1 a
    // byte of 1 is skipped; with a held signal of 0 it goes to the setter.
    if (interfaces->BUSL_GetInterfaceiSignal(slotId, k, 0) == (connect[k] != 0)) continue;
    MLOG_INFO("UpdateInterfaceConnectStatus : slotId=%d,connect[%d]=%d\n", slotId, k, connect[k]);
    interfaces->BUSL_SetInterfaceOutputiSignal(slotId, k, 0, connect[k]);
  }
  return ACK_OK;
}

namespace {

// One counter per connector, at slot * 4 + connector. Callers of the analysis must bring an array
// of exactly this size.
constexpr int kUsedTableSize = SLOT_NUM * kConnectorNum;

// The last complete use analysis, handed out whenever one cannot complete.
std::mutex g_used_table_lock;
// Starts as all zeros, which is what a caller gets if no analysis has completed yet. Read and
// written only under g_used_table_lock.
int g_used_table[kUsedTableSize] = {};

// A shared hold taken without waiting; released by the destructor when held.
class TryReadLock {
 public:
  TryReadLock(MIO_pthread_rwlock_t &lock, const char *name) : lock_(lock), name_(name) {
    // A busy lock is not an error here; the caller has to ask Held() before it reads anything the
    // lock protects.
    held_ = MIO_pthread_trylock(EN_LOCK_RW, &lock_, name_, EN_LOCK_R, LOG_OFF) == ACK_OK;
  }
  ~TryReadLock() {
    if (held_) MIO_pthread_unlock(EN_LOCK_RW, &lock_, name_, LOG_OFF);
  }
  // A copy would release the same hold a second time in its destructor.
  TryReadLock(const TryReadLock &) = delete;
  TryReadLock &operator=(const TryReadLock &) = delete;
  bool Held() const { return held_; }

 private:
  MIO_pthread_rwlock_t &lock_;
  const char *name_;
  bool held_;
};

// Takes the slot from bits 16 to 23 and the connector from bits 8 to 15; the low byte is ignored.
// 0x00050200 is slot 5, connector 2, and raises counter 5 * 4 + 2 = 22.
void CountInterface(int *table, std::uint32_t interfaceId) {
  // A connector number above 3 names no connector (not the next slot's).
  const int connector = static_cast<int>((interfaceId >> 8) & 0xFF);
  const int index = static_cast<int>((interfaceId >> 16) & 0xFF) * kConnectorNum + connector;
  // Both tests are needed: connector 4 of slot 5 would give 24, a valid index that belongs to slot
  // 6. Ids outside the table are dropped silently.
  if (connector < kConnectorNum && index < kUsedTableSize) ++table[index];
}

// Counts one screen's outputs and the inputs its layers show; false when the screen
// cannot be read whole. The caller holds the screen's lock.
bool CountScreen(int *table, const BUSL_ScreenManage &screen) {
  // Bounded by the array as well as by the stored number, so a number that is too large cannot
  // read past the ids.
  for (int i = 0; i < screen.OutInterfaceNum && i < SCREEN_OUTPUT_NUM; ++i)
    CountInterface(table, screen.OutInterfaceId[i]);
  // Walks all scenes of the screen, so an input used in any one of them counts as used. One
  // missing scene or layer list makes the whole screen unreadable.
  for (BUSL_ScenePlayManage *scene : screen.ScenePlayManage) {
    if (scene == nullptr || scene->pLayerList == nullptr) {
      MLOG_ERROR("FAULT: POINT: BUSL_ScenePlayManage is NULL");
      return false;
    }
    for (int k = 0; k < scene->pLayerList->count; ++k) {
      ZNodeClass *node = scene->pLayerList->SearchNode(k);
      if (node == nullptr) {
        MLOG_ERROR("FAULT: POINT: ZNodeClass is NULL");
        return false;
      }
      const auto *layer = static_cast<const BUSL_LayerManage *>(node->content);
      if (layer == nullptr) {
        MLOG_ERROR("FAULT: POINT: layer is NULL");
        return false;
      }
      // The id is an interface id only for an input source. Two layers showing the same input add
      // 2 to its counter.
      if (layer->layer_info.layer_source.type == SOURCE_INPUT)
        CountInterface(table, layer->layer_info.layer_source.id);
    }
  }
  return true;
}

// Counts the screens of one list, every lock tried without waiting.
bool CountList(int *table, ZListClass *list, MIO_pthread_rwlock_t &lock, const char *name) {
  if (list == nullptr) return false;
  // Held until the function returns, so the list stays locked while its screens are counted.
  TryReadLock list_lock(lock, name);
  if (!list_lock.Held()) return false;
  for (int i = 0; i < list->count; ++i) {
    BUSL_ScreenManage *screen = BUSL_ScreenListManage::Func_SearchScreen_index(list, i);
    if (screen == nullptr) {
      MLOG_ERROR("FAULT: POINT: ZNodeClass is NULL");
      return false;
    }
    // Taken inside the list's hold and released at the end of each turn. Since neither lock is
    // waited for, this order cannot deadlock with a thread that takes them the other way round.
    TryReadLock screen_lock(screen->rwlock, screen->lock_name);
    if (!screen_lock.Held() || !CountScreen(table, *screen)) return false;
  }
  return true;
}

}  // namespace

// Counts into a local table and publishes it only if all three screen lists were read whole.
// Otherwise the caller's array receives the previous complete counts together with
// ACK_MANAGE_MIO_ERROR, so the array is filled in both cases.
en_err_code BUSL_DeviceManage::BUSL_InterfaceUsedAnalysis(int *interfaceUsedTable, int array_size) {
  if (interfaceUsedTable == nullptr) {
    MLOG_ERROR("FAULT: POINT: interfaceUsedTable is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  if (array_size != kUsedTableSize) {
    MLOG_ERROR("FAULT: array_size(%d) error", array_size);
    return ACK_MANAGE_PARAM_INVALID;
  }
  // Local, so a count broken off halfway never reaches the shared table.
  int table[kUsedTableSize] = {};
  BUSL_ScreenListManage *screens =
      gpBoxManage == nullptr ? nullptr : gpBoxManage->ScreenListManage.get();
  // The chain stops at the first list that fails; the lists after it are not locked at all.
  const bool complete =
      screens != nullptr &&
      CountList(table, screens->p_Normal_ScreenHead, screens->rwlock_normal,
                screens->rwlock_normal_name) &&
      CountList(table, screens->p_MVR_ScreenHead, screens->rwlock_MVR, screens->rwlock_MVR_name) &&
      CountList(table, screens->p_AUX_ScreenHead, screens->rwlock_AUX, screens->rwlock_AUX_name);
  // Taken after the list and screen locks are released, and held only for the two copies.
  std::lock_guard lock(g_used_table_lock);
  if (complete) std::memcpy(g_used_table, table, sizeof table);
  std::memcpy(interfaceUsedTable, g_used_table, sizeof g_used_table);
  return complete ? ACK_OK : ACK_MANAGE_MIO_ERROR;
}
