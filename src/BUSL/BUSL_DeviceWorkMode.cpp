// Slot work modes and interface copy modes: a client's connector layout, a card's slot
// function from its layout, and the copy connectors of output cards made equal to their
// sources; the device-wide interface test pattern.
#include <cstring>
#include <vector>

#include "BUSL_AuxiliaryFuncManage.h"
#include "BUSL_BoxManage.h"
#include "BUSL_CardAddress.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_DeviceSources.h"
#include "BUSL_InterfaceManage.h"
#include "BUSL_SlotCatalogue.h"
#include "MIO_Log.h"

namespace {

// CopyWithRegisters sends the same mask byte to both addresses, so the two stay equal.
constexpr std::uint32_t kCopyMaskAddrs[] = {0x19036080, 0x1A0E0080};

bool IsOutputSlot(std::uint8_t slot) {
  return slot >= OUTPUT_SLOT_FIRST && slot <= OUTPUT_SLOT_LAST;
}

// The connector byte of a copy connector's source.
std::uint8_t CopySource(const card_connectors_info_t &connector) {
  // Bits 8 to 15 hold the source connector and the low byte is ignored here: copyId 0x0300 gives
  // connector 3.
  return static_cast<std::uint8_t>(connector.copyId >> 8);
}

// A source outside the video connectors is never looked up.
bool SourceInRange(std::uint8_t slot, std::uint8_t connector, int source) {
  // The source is an int on purpose: the neighbour copies pass c - 1, and for connector 0 that
  // must arrive as -1 and be refused, not wrap round to 255.
  if (source >= 0 && source < SLOT_VIDEO_CONNECTOR_NUM) return true;
  MLOG_WARN("NO SUPPORT: slot %d connector %d copies connector %d, skipped", slot, connector,
            source);
  return false;
}

// The card's slot function from the record; `card` receives a card's refusal or silence
// (0 otherwise), so that callers can tell it from a layout the catalogue lacks.
en_err_code SlotFunction(BUSL_DeviceManage &device, std::uint8_t slotId, en_err_code *card) {
  *card = ACK_OK;
  // Returns before the first card write leave `card` at ACK_OK, so a bad slot, an unreadable
  // record or a failed catalogue lookup shows up in the return value alone.
  if (slotId >= SLOT_NUM) {
    MLOG_ERROR("slotId >= SLOT_NUM");
    return ACK_MANAGE_PARAM_INVALID;
  }
  slot_info_t record{};
  if (const en_err_code read = device.BUSL_GetSlotInfoFromData(slotId, &record)) return read;
  if (device.BackBoardData == nullptr) return ACK_MANAGE_RAM_ERROR;
  BUSL_BackBoardManage &board = *device.BackBoardData;

  // Input cards take the whole connector table in one write; other cards take a function byte
  // worked out from the layout, and for some layouts an interface choice after it.
  if (GetSubCardType(record.modelId) == EN_CARD_INPUT) {
    // One row per connector entry: index, type, work mode, capacity mode.
    std::uint8_t table[SLOT_CONNECTOR_NUM * 4];
    // Row i starts at byte i * 4, so connector 2 fills bytes 8 to 11. Entries beyond the video
    // connectors are sent too, because the table spans SLOT_CONNECTOR_NUM.
    for (int i = 0; i < SLOT_CONNECTOR_NUM; ++i) {
      const card_connectors_info_t &c = record.connectors[i];
      table[i * 4] = c.index;
      table[i * 4 + 1] = static_cast<std::uint8_t>(c.type);
      table[i * 4 + 2] = static_cast<std::uint8_t>(c.workMode);
      table[i * 4 + 3] = static_cast<std::uint8_t>(c.capacityMode);
    }
    const pro_subcard_t request =
        BUSL_CardRequest(SLOT_FUNCTION, record.modelId, slotId, CH_00, table, sizeof table);
    *card = board.WriteInputCard(&request);
    if (*card != ACK_OK) MLOG_ERROR("FAULT: SLOT_FUNCTION cfg failed(ack=%d)!", *card);
    return *card;
  }

  Subcard_Interface_Mode_t mode{};
  // The lookup comes before the first write to an output card, so a layout that it refuses leaves
  // the card as it was.
  if (GetInterfaceModeBySlotInfo(&record, &mode) != ACK_OK) {
    MLOG_ERROR("FAULT: GetInterfaceModeBySlotInfo err");
    return ACK_MANAGE_PARAM_INVALID;
  }
  pro_subcard_t request =
      BUSL_CardRequest(SLOT_FUNCTION, record.modelId, slotId, CH_00, &mode.type_function, 1);
  *card = board.WriteOutputCard(&request);
  if (*card != ACK_OK) {
    MLOG_ERROR("FAULT: SLOT_FUNCTION cfg failed(ack=%d)!", *card);
    return *card;
  }
  // Layouts without an interface choice are complete after the function byte. For the rest a
  // second write follows, and it is reached only once the card has accepted the first.
  if (mode.interface_choose_mode == EN_INTERFACE_CHOOSE_UNVAILD) return ACK_OK;
  if (!IsOutputSlot(slotId)) return ACK_MANAGE_PARAM_INVALID;
  // The request is given the payload by address with a length of 1, so the enum is first narrowed
  // into a byte of its own.
  auto choose = static_cast<std::uint8_t>(mode.interface_choose_mode);
  request = BUSL_CardRequest(OUTPUT_INTERFACE_MODE, record.modelId, slotId, CH_00, &choose, 1);
  *card = board.WriteOutputCard(&request);
  return *card;
}

// One element of a work-mode write's "connectors".
struct ConnectorItem {
  // Position in slot_info_t::connectors, not the connector's own `index` field, which a client
  // cannot set.
  int id;
  card_connectors_info_t values;
};

// The elements in array order; false when one names an entry the record does not have.
bool ReadConnectorItems(const MIO_JSON *json, std::vector<ConnectorItem> *items) {
  const MIO_JSON *array = MIO_JSON_GetObjectItem(json, "connectors");
  // Without a "connectors" array the list stays empty and the read still succeeds; the caller then
  // goes on with the stored layout.
  const int n = array != nullptr ? MIO_JSON_GetArraySize(array) : 0;
  for (int i = 0; i < n; ++i) {
    const MIO_JSON *e = MIO_JSON_GetArrayItem(array, i);
    ConnectorItem item{};
    item.id = MIO_JSON_GetObjectItemInt(e, "id", 0);
    // The limit is the full record, not just the video connectors. A bad id fails the whole write:
    // the caller gives up before it applies the elements already collected.
    if (item.id < 0 || item.id >= SLOT_CONNECTOR_NUM) {
      MLOG_ERROR("FAULT: connectors[%d].id(%d) >= %d", i, item.id, SLOT_CONNECTOR_NUM);
      return false;
    }
    // Absent keys read as 0, so an element replaces all four values of its connector and does not
    // merge with the stored ones. `index` stays 0 here and is restored by the caller.
    item.values.type = static_cast<en_intreaface_type>(MIO_JSON_GetObjectItemInt(e, "type", 0));
    item.values.copyId = static_cast<std::uint32_t>(MIO_JSON_GetObjectItemInt(e, "copyId", 0));
    item.values.workMode =
        static_cast<en_intreaface_work_mode>(MIO_JSON_GetObjectItemInt(e, "workMode", 0));
    item.values.capacityMode =
        static_cast<en_intreaface_capacity_mode>(MIO_JSON_GetObjectItemInt(e, "capacityMode", 0));
    items->push_back(item);
  }
  return true;
}

// Whether a write changes the connector enough to make its interface again.
bool ConnectorChanged(const card_connectors_info_t &o, const card_connectors_info_t &n) {
  // A single-link connector switched between main and copy with its source is kept.
  if (o.copyId != n.copyId && o.workMode != n.workMode && n.capacityMode == EN_INTERFACE_SL &&
      (o.capacityMode == EN_INTERFACE_SL || n.workMode == EN_INTERFACE_COPY))
    return false;
  // A new copyId alone does not count: going from 0x0100 to 0x0200 with the rest equal returns
  // false, and the copy pass at the end of the update picks up the new source. The test above wins
  // over this one, so in the case it keeps, even a different type is not seen as a change.
  return o.index != n.index || o.type != n.type || o.workMode != n.workMode ||
         o.capacityMode != n.capacityMode;
}

// The genlock type in memory, then the device genlock applied again.
void ReapplyGenlock(BUSL_DeviceManage &device, en_genlock_type type) {
  {
    // The inner scope releases the write lock before the genlock is applied. genlockData must not
    // be null; the update method checks this before its first call, and its second call depends on
    // the first having happened.
    MIO_LockGuard lock(device.rwlock, device.rwlock_name, EN_LOCK_W);
    device.genlockData->SetInt("type", static_cast<int>(type));
  }
  device.BUSL_SetSlotInterfaceGenlock();
}

// A timing copy; a changed destination gets its output signal state refreshed.
en_err_code TimingCopy(BUSL_InterfaceManage *interfaces, std::uint8_t slot, std::uint8_t src,
                       std::uint8_t dst) {
  // ACK_MANAGE_DATA_MISMATCH is not a failure here: it says that the timings differed and the
  // destination was overwritten. Only then is the signal state read and set again with the same
  // value, as 0 or 1. The code is passed on to the caller unchanged.
  const en_err_code copied = func_update_copy_interface_timing(slot, src, dst);
  if (copied == ACK_MANAGE_DATA_MISMATCH && interfaces != nullptr)
    interfaces->BUSL_SetInterfaceOutputiSignal(
        slot, dst, 0, interfaces->BUSL_GetInterfaceiSignal(slot, dst, 0) ? 1 : 0);
  return copied;
}

// Copies the settings of split 0 between two connectors of one slot. The copy functions take the
// destination first and the source second, the reverse of this function's own parameters.
void SettingsCopy(std::uint8_t slot, std::uint8_t src, std::uint8_t dst, bool hdcp = true) {
  if (hdcp) BUSL_InterfaceHdcpCopy(slot, dst, 0, slot, src, 0);
  BUSL_InterfaceTestpatternCopy(slot, dst, 0, slot, src, 0);
  BUSL_InterfaceImageQualityCopy(slot, dst, 0, slot, src, 0);
  BUSL_InterfaceColorParaCopy(slot, dst, 0, slot, src, 0);
}

// Output cards with copy registers: the candidates copy from their copyId's connector and
// the mask of those that did goes to the card with copy mode 1.
en_err_code CopyWithRegisters(BUSL_DeviceManage &device, const slot_info_t &record,
                              std::uint8_t copyMode, const std::uint8_t (&candidates)[2]) {
  const std::uint8_t slot = record.slotId;
  // Bit i stands for position i in `candidates`, not for connector i: with {0, 2}, connector 2
  // copying alone gives mask 2, and both copying give 3.
  std::uint8_t mask = 0;
  for (int i = 0; i < 2; ++i) {
    const std::uint8_t c = candidates[i];
    const card_connectors_info_t &connector = record.connectors[c];
    if (connector.type == EN_INTERFACE_INVAILD || connector.workMode != EN_INTERFACE_COPY) continue;
    const std::uint8_t src = CopySource(connector);
    // A connector that names itself is left out, which also covers connector 0 with a copyId of 0.
    if (!SourceInRange(slot, c, src) || src == c) continue;
    SettingsCopy(slot, src, c);
    mask = static_cast<std::uint8_t>(mask | 1 << i);
  }
  // With any other copy mode the settings above are still copied, but neither the mask nor the
  // FPGA timing is touched.
  if (copyMode != 1) return ACK_OK;
  // This model uses bit 0 alone: with candidates {1, 3}, connector 3 copying by itself gives mask
  // 2, which becomes 1 here. Func_UpdataFPGATiming then tests that same bit for connector 1.
  if (record.modelId == 0x7747 && mask != 0) mask = 1;
  // A zero mask is still written below, while Func_UpdataFPGATiming returns at once for it, so
  // this slot gets no timing copy.
  if (record.cardType == EN_CARD_MVR && slot == MVR_SLOT) mask = 0;
  // The write is made for an empty mask too, so that bits sent for an earlier layout are replaced
  // when nothing copies any more.
  if (device.BackBoardData != nullptr) {
    const pro_subcard_t request = BUSL_CardRequest(RES, record.modelId, slot, CH_00, &mask, 1);
    for (std::uint32_t addr : kCopyMaskAddrs) device.BackBoardData->WriteCard_FPGA(&request, addr);
  }
  return Func_UpdataFPGATiming(&record, mask);
}

}  // namespace

// Works out the new layout and the connectors it changes, takes their users away, stores the
// layout, and rebuilds the interfaces round the card's new function. The order matters, since
// SlotFunction and the copy pass read the layout back from the stored data and not from the local
// record.
en_err_code BUSL_DeviceManage::DAT_UpdateDeviceSlotInterfaceWorkMode(std::uint8_t slotId,
                                                                     const MIO_JSON *json) {
  if (json == nullptr) return ACK_MANAGE_RAM_ERROR;
  if (slotId >= SLOT_NUM) {
    MLOG_ERROR("FAULT: slotId(%d) >= SLOT_NUM", slotId);
    return ACK_MANAGE_PARAM_INVALID;
  }
  if (slotsData[slotId] == nullptr) return ACK_MANAGE_RAM_ERROR;
  // The whole request is parsed before anything is altered, so a refused one leaves layout,
  // interfaces and card untouched.
  std::vector<ConnectorItem> items;
  if (!ReadConnectorItems(json, &items)) return ACK_MANAGE_PARAM_INVALID;

  slot_info_t old{};
  BUSL_GetSlotInfoFromData(slotId, &old);
  // The card's identity stays what identification found; a client sets only the layout.
  slot_info_t now = old;
  now.slotId = slotId;
  for (const ConnectorItem &item : items) {
    card_connectors_info_t &entry = now.connectors[item.id];
    // The parsed values carry index 0. Without putting the old one back, ConnectorChanged would
    // report every written connector whose index is not 0, and the interface calls below would be
    // given the wrong number.
    const std::uint8_t index = entry.index;
    entry = item.values;
    entry.index = index;
  }
  // In this layout connectors 2 and 3 follow connector 1's source. It runs after the client's
  // values are in, so it overrides a copyId sent for either of them.
  if (now.modelId == 0x774F && now.connectors[0].capacityMode == EN_INTERFACE_4K) {
    now.connectors[2].copyId = now.connectors[1].copyId;
    now.connectors[3].copyId = now.connectors[1].copyId;
  }

  // This snapshot is taken before the genlock is set aside, so the test in the loop keeps seeing
  // the original type and source.
  genlock_info_t genlock{};
  BUSL_GetGenlockInfoFromData(&genlock);
  // Connectors are compared by position, but the list holds their `index` values, which is what
  // the interface calls take. Entries past the video connectors are stored without their
  // interfaces being made again.
  std::vector<std::uint8_t> changed;
  for (int k = 0; k < SLOT_VIDEO_CONNECTOR_NUM; ++k)
    if (ConnectorChanged(old.connectors[k], now.connectors[k]))
      changed.push_back(now.connectors[k].index);

  bool genlock_aside = false;
  for (std::uint8_t k : changed) {
    // A genlock locked to an interface about to be deleted is switched off first and put back as
    // EN_GENLOCK_INPUT once the interface exists again.
    if (genlock.type == EN_GENLOCK_INPUT && genlock.interface.slotId == slotId &&
        genlock.interface.connectorId == k && genlockData != nullptr) {
      ReapplyGenlock(*this, EN_GENLOCK_OFF);
      genlock_aside = true;
    }
    // Uses of the interface as a source are removed while the old layout is still stored and the
    // interface still exists.
    BUSL_RemoveInterfaceUsingSource(this, slotId, k);
  }
  // Must come before SlotFunction, which reads the record from the stored data; otherwise the card
  // would be given the old layout.
  BUSL_SetSlotLayoutToData(slotId, &now);
  for (std::uint8_t k : changed) _DeleteOneInterface(this, slotId, k, 1, 0);
  en_err_code card = ACK_OK;
  // Only the card's own answer is kept. A layout that the catalogue lacks leaves `card` at ACK_OK,
  // so the client's write still succeeds.
  SlotFunction(*this, slotId, &card);
  for (std::uint8_t k : changed) _CreateOneInterfaces(this, slotId, k, 0);
  // Runs after the interfaces have been made again, because the copies read and write settings
  // through the interface manager. Mode 1 also sends the copy mask on the cards that have one.
  BUSL_SetSlotInterfaceCopyMode(slotId, 1);
  if (genlock_aside) ReapplyGenlock(*this, EN_GENLOCK_INPUT);
  BUSL_Init_MVR2_ForInput();
  {
    // The save belongs under the write lock, and comes last so that a slow card exchange does not
    // happen while the lock is held.
    MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_W);
    slotsData[slotId]->Save(BUSL_DeviceSaveList());
  }
  // The layout is stored either way; the card takes it at its next identification.
  return card;
}

en_err_code BUSL_DeviceManage::BUSL_SetSlotInterfaceWorkMode(std::uint8_t slotId) {
  en_err_code card = ACK_OK;
  // Here the full result is returned, so a caller also learns of a catalogue miss, which the
  // layout update above leaves out of its answer.
  return SlotFunction(*this, slotId, &card);
}

// The model decides where a copy's source comes from: the register cards read it from copyId,
// while the others use a fixed neighbour or connector 0 and take only the COPY work mode from the
// record.
en_err_code BUSL_DeviceManage::BUSL_SetSlotInterfaceCopyMode(std::uint8_t slotId,
                                                             std::uint8_t copyMode) {
  if (slotId >= SLOT_NUM) {
    MLOG_ERROR("slotId >= SLOT_NUM");
    return ACK_MANAGE_PARAM_INVALID;
  }
  slot_info_t record{};
  if (const en_err_code read = BUSL_GetSlotInfoFromData(slotId, &record)) return read;
  // The helpers take the slot number from the record, so it is set to the slot that was asked for.
  record.slotId = slotId;
  BUSL_InterfaceManage *interfaces = BUSL_RootInterfaces();
  const auto copying = [&](int c) { return record.connectors[c].workMode == EN_INTERFACE_COPY; };
  // The cases without registers return the result of their last timing copy: ACK_OK if nothing was
  // copied or the timing already matched, ACK_MANAGE_DATA_MISMATCH if that last copy changed its
  // destination.
  en_err_code answer = ACK_OK;
  switch (record.modelId) {
    case 0x7745:
    case 0x7746:
    case 0x774E:
      return CopyWithRegisters(*this, record, copyMode, {0, 2});
    case 0x7747:
      return CopyWithRegisters(*this, record, copyMode, {1, 3});
    case 0x774A:
    case 0x774B:
      // Each copying connector takes from the next one up: 0 from 1, 2 from 3. The last video
      // connector has no such neighbour, so SourceInRange logs it and it is skipped.
      for (std::uint8_t c = 0; c < SLOT_VIDEO_CONNECTOR_NUM; ++c) {
        if (!copying(c) || !SourceInRange(slotId, c, c + 1)) continue;
        const auto src = static_cast<std::uint8_t>(c + 1);
        answer = TimingCopy(interfaces, slotId, src, c);
        SettingsCopy(slotId, src, c);
      }
      return answer;
    case 0x774C:
    case 0x774D:
      // Here the source is the connector below. Going upwards lets a chain settle in one pass:
      // when 1 and 2 both copy, 1 first takes 0's values and 2 then takes them from 1. Connector 0
      // would need -1 and is skipped.
      for (std::uint8_t c = 0; c < SLOT_VIDEO_CONNECTOR_NUM; ++c) {
        const en_intreaface_type type = record.connectors[c].type;
        if (type != EN_INTERFACE_DL_HDMI1_4 && type != EN_INTERFACE_HDMI2_0) continue;
        if (!copying(c) || !SourceInRange(slotId, c, c - 1)) continue;
        const auto src = static_cast<std::uint8_t>(c - 1);
        answer = TimingCopy(interfaces, slotId, src, c);
        SettingsCopy(slotId, src, c);
        // Only these models copy HDR settings along with the rest.
        busl_interface_hdr_copy(slotId, c, 0, slotId, src, 0);
      }
      return answer;
    case 0x774F:
      for (int c = 0; c < SLOT_VIDEO_CONNECTOR_NUM; ++c) {
        // One copying 12G SDI connector is enough to start the copy to 1, 2 and 3; the break then
        // keeps the same work from being repeated for the other copying connectors.
        if (record.connectors[c].type != EN_INTERFACE_12G_SDI || !copying(c)) continue;
        // Connector 0 drives the other three, whatever their own work modes.
        for (std::uint8_t dst = 1; dst < SLOT_VIDEO_CONNECTOR_NUM; ++dst) {
          answer = TimingCopy(interfaces, slotId, 0, dst);
          // HDCP is left out for this card; the test pattern, image quality and colour settings
          // are still copied.
          SettingsCopy(slotId, 0, dst, false);
        }
        break;
      }
      return answer;
    default:
      // The layout update calls this method for any card and ignores the answer, so for models
      // without a copy mode this is just a log line there.
      MLOG_ERROR("NO SUPPORT: slot %d model 0x%04x has no copy mode", slotId, record.modelId);
      return ACK_MANAGE_PARAM_INVALID;
  }
}

en_err_code BUSL_DeviceManage::BUSL_GetSubcardInterfaceMode(std::uint8_t slotId,
                                                            Subcard_Interface_Mode_t *mode) {
  if (mode == nullptr) return ACK_MANAGE_RAM_ERROR;
  slot_info_t record{};
  if (const en_err_code read = BUSL_GetSlotInfoFromData(slotId, &record)) return read;
  // The lookup fills a local first, so the caller's struct keeps its contents when the method
  // fails.
  Subcard_Interface_Mode_t found{};
  if (GetInterfaceModeBySlotInfo(&record, &found) != ACK_OK) {
    MLOG_ERROR("FAULT: GetInterfaceModeBySlotInfo err");
    return ACK_MANAGE_PARAM_INVALID;
  }
  *mode = found;
  return ACK_OK;
}

// Stores the client's pattern twice, in the interface mapping data and in the auxiliary manager's
// record, then applies it and saves. Each store has its own lock, and neither is held while the
// pattern is applied.
en_err_code BUSL_DeviceManage::DAT_UpdateDeviceTestPattern(const MIO_JSON *json) {
  if (json == nullptr || interfaceMappingData == nullptr) return ACK_MANAGE_RAM_ERROR;
  {
    MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_W);
    interfaceMappingData->JsonToData(json);
  }
  BUSL_AuxiliaryFuncManage *aux =
      gpBoxManage != nullptr ? gpBoxManage->AuxiliaryManage.get() : nullptr;
  set_interface_test_pattern_stru_def *record = nullptr;
  if (aux != nullptr) {
    const MIO_JSON *general = MIO_JSON_GetObjectItem(json, "general");
    const MIO_JSON *pattern = MIO_JSON_GetObjectItem(json, "testPattern");
    // Keys the client leaves out take the default given at each call, and values are cut to 16
    // bits.
    const auto u16 = [&](const char *key, int def) {
      return static_cast<std::uint16_t>(MIO_JSON_GetObjectItemInt(pattern, key, def));
    };
    // This is the auxiliary manager's lock, not the device's. `record` points into that manager,
    // so what BUSL_SetTestPattern later receives is the shared record itself and not a copy.
    MIO_LockGuard lock(aux->rwlock, "BUSL_AuxiliaryFuncManage", EN_LOCK_W);
    record = &aux->set_interface_test_pattern_stru;
    record->general_stru.type =
        static_cast<std::uint8_t>(MIO_JSON_GetObjectItemInt(general, "type", 0));
    record->test_pattern_stru.enable =
        static_cast<std::uint8_t>(MIO_JSON_GetObjectItemInt(pattern, "enable", 0));
    record->test_pattern_stru.type = u16("type", 0x300);
    record->test_pattern_stru.bright = u16("bright", 3);
    record->test_pattern_stru.grid = u16("grid", 5);
    record->test_pattern_stru.gridType = u16("gridType", 0);
    record->test_pattern_stru.speed = u16("speed", 4);
  }
  const en_err_code answer = BUSL_SetTestPattern(aux, record);
  {
    // Saved whatever the answer was, so a pattern that could not be applied is still kept.
    MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_W);
    interfaceMappingData->Save(BUSL_DeviceSaveList());
  }
  return answer;
}

// Makes the destination's preset timing equal to the source's. ACK_OK means they already matched,
// ACK_MANAGE_DATA_MISMATCH that the destination was rewritten, and ACK_MANAGE_RAM_ERROR covers bad
// numbers as well as unreadable timings.
en_err_code func_update_copy_interface_timing(std::uint8_t slotId, std::uint8_t srcConnector,
                                              std::uint8_t dstConnector) {
  BUSL_InterfaceManage *interfaces = BUSL_RootInterfaces();
  if (interfaces == nullptr || slotId >= SLOT_NUM || srcConnector >= SLOT_VIDEO_CONNECTOR_NUM ||
      dstConnector >= SLOT_VIDEO_CONNECTOR_NUM)
    return ACK_MANAGE_RAM_ERROR;
  // Connectors of all slots lie in one array, four to a slot: slot 2, connector 3 is entry 11. The
  // range checks above keep this index within the slot's own four. Only split 0 is used.
  DAT_DataClass *src =
      interfaces->ConnectorData[slotId * 4 + srcConnector].InterfaceData[0].presetTimingData;
  DAT_DataClass *dst =
      interfaces->ConnectorData[slotId * 4 + dstConnector].InterfaceData[0].presetTimingData;
  video_timing_t from{};
  video_timing_t to{};
  if (interfaces->func_timingDataToStruct(src, &from) != ACK_OK ||
      interfaces->func_timingDataToStruct(dst, &to) != ACK_OK)
    return ACK_MANAGE_RAM_ERROR;
  if (std::memcmp(&from, &to, sizeof from) == 0) return ACK_OK;
  interfaces->func_copy_timing_struct_2_data(&from, dst);
  return ACK_MANAGE_DATA_MISMATCH;
}

namespace {

// Reads a setting of source and destination and, when they differ, writes the source's
// into the destination; what the manager cannot read is left alone.
template <typename Para>
void CopyWhenDifferent(en_err_code (BUSL_InterfaceManage::*get)(std::uint8_t, std::uint8_t,
                                                                std::uint8_t, Para *),
                       en_err_code (BUSL_InterfaceManage::*set)(std::uint8_t, std::uint8_t,
                                                                std::uint8_t, const Para *),
                       std::uint8_t dstSlot, std::uint8_t dstConnector, std::uint8_t dstSplit,
                       std::uint8_t srcSlot, std::uint8_t srcConnector, std::uint8_t srcSplit) {
  BUSL_InterfaceManage *interfaces = BUSL_RootInterfaces();
  Para src{};
  Para dst{};
  // The order of the tests matters: the manager is checked before it is called through, and both
  // reads must succeed before anything is compared, so a zeroed struct is never written as a
  // setting.
  if (interfaces == nullptr ||
      (interfaces->*get)(srcSlot, srcConnector, srcSplit, &src) != ACK_OK ||
      (interfaces->*get)(dstSlot, dstConnector, dstSplit, &dst) != ACK_OK)
    return;
  // Equal settings cause no set call, so running the copy pass again leaves an unchanged
  // destination alone.
  if (std::memcmp(&src, &dst, sizeof src) != 0)
    (interfaces->*set)(dstSlot, dstConnector, dstSplit, &src);
}

}  // namespace

en_err_code BUSL_InterfaceHdcpCopy(std::uint8_t dstSlot, std::uint8_t dstConnector,
                                   std::uint8_t dstSplit, std::uint8_t srcSlot,
                                   std::uint8_t srcConnector, std::uint8_t srcSplit) {
  CopyWhenDifferent<interface_hdcp_para_t>(
      &BUSL_InterfaceManage::Func_GetInterfaceHdcpPara,
      &BUSL_InterfaceManage::Func_SetInterfaceHdcpParaAndUpdate, dstSlot, dstConnector, dstSplit,
      srcSlot, srcConnector, srcSplit);
  // The answer does not tell whether anything was copied: a missing manager or an unreadable
  // setting gives ACK_OK too.
  return ACK_OK;
}

en_err_code BUSL_InterfaceTestpatternCopy(std::uint8_t dstSlot, std::uint8_t dstConnector,
                                          std::uint8_t dstSplit, std::uint8_t srcSlot,
                                          std::uint8_t srcConnector, std::uint8_t srcSplit) {
  CopyWhenDifferent<output_test_pattern_info_t>(
      &BUSL_InterfaceManage::Func_GetInterfaceTestPatternPara,
      &BUSL_InterfaceManage::Func_SetInterfaceTestPatternParaAndUpdate, dstSlot, dstConnector,
      dstSplit, srcSlot, srcConnector, srcSplit);
  return ACK_OK;
}

en_err_code BUSL_InterfaceImageQualityCopy(std::uint8_t dstSlot, std::uint8_t dstConnector,
                                           std::uint8_t dstSplit, std::uint8_t srcSlot,
                                           std::uint8_t srcConnector, std::uint8_t srcSplit) {
  BUSL_InterfaceManage *interfaces = BUSL_RootInterfaces();
  std::uint8_t gamma_changed = 0;
  // The manager does both the comparing and the copying here; a mismatch means that there was a
  // difference, and it is only logged.
  if (interfaces != nullptr && interfaces->Func_CopyInterfaceImageQualityPara(
                                   dstSlot, dstConnector, dstSplit, srcSlot, srcConnector, srcSplit,
                                   &gamma_changed) == ACK_MANAGE_DATA_MISMATCH)
    MLOG_INFO("PARA DIFF: slot %d connector %d takes connector %d's image quality", dstSlot,
              dstConnector, srcConnector);
  return ACK_OK;
}

en_err_code BUSL_InterfaceColorParaCopy(std::uint8_t dstSlot, std::uint8_t dstConnector,
                                        std::uint8_t dstSplit, std::uint8_t srcSlot,
                                        std::uint8_t srcConnector, std::uint8_t srcSplit) {
  BUSL_InterfaceManage *interfaces = BUSL_RootInterfaces();
  // Unlike image quality, a difference needs a second step: the image info is set for the
  // destination, which is named only by its numbers. Equal parameters skip that step.
  if (interfaces != nullptr &&
      interfaces->DAT_CopyInterfaceColorPara(dstSlot, dstConnector, dstSplit, srcSlot, srcConnector,
                                             srcSplit) == ACK_MANAGE_DATA_MISMATCH)
    interfaces->Func_SetInterfaceImageInfo(dstSlot, dstConnector, dstSplit);
  return ACK_OK;
}

en_err_code busl_interface_hdr_copy(std::uint8_t dstSlot, std::uint8_t dstConnector,
                                    std::uint8_t dstSplit, std::uint8_t srcSlot,
                                    std::uint8_t srcConnector, std::uint8_t srcSplit) {
  BUSL_InterfaceManage *interfaces = BUSL_RootInterfaces();
  // The card is written only when the parameters differed, so repeated copy passes do not send the
  // same HDR data again.
  if (interfaces != nullptr &&
      interfaces->dat_copy_interface_hdr_Para(dstSlot, dstConnector, dstSplit, srcSlot,
                                              srcConnector, srcSplit) == ACK_MANAGE_DATA_MISMATCH)
    func_copy_set_hdr_subcard_ic(interfaces, dstSlot, dstConnector, dstSplit, srcSlot, srcConnector,
                                 srcSplit);
  return ACK_OK;
}

// Sends the source connector's HDR values to the destination's card in two writes, the colour
// gamut and then the DRM block. Slot and model in the requests are the destination's; only the
// values come from the source.
en_err_code func_copy_set_hdr_subcard_ic(BUSL_InterfaceManage *interfaces, std::uint8_t dstSlot,
                                         std::uint8_t dstConnector, std::uint8_t /*dstSplit*/,
                                         std::uint8_t srcSlot, std::uint8_t srcConnector,
                                         std::uint8_t /*srcSplit*/) {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (interfaces == nullptr || device == nullptr || device->BackBoardData == nullptr)
    return ACK_MANAGE_RAM_ERROR;
  hdr_set_ic_para_t hdr{};
  slot_info_t record{};
  // The destination connector is checked here because it becomes the channel number of both
  // requests.
  if (!interfaces->HdrIcPara(srcSlot, srcConnector, &hdr) ||
      dstConnector >= SLOT_VIDEO_CONNECTOR_NUM)
    return ACK_PROTOCOL_VERIFY_ERROR;
  if (const en_err_code read = device->BUSL_GetSlotInfoFromData(dstSlot, &record)) return read;
  const auto channel = static_cast<en_ch_num>(dstConnector);
  pro_subcard_t request =
      BUSL_CardRequest(OUTPUT_HDR_GAMUT, record.modelId, dstSlot, channel, &hdr.color_gamut, 1);
  // A refused gamut write is logged and the DRM block is sent anyway; the returned code is that of
  // the DRM write alone.
  if (device->BackBoardData->WriteOutputCard(&request) != ACK_OK)
    MLOG_ERROR("FAULT: WriteOutputCard HDR Config Error");
  request = BUSL_CardRequest(OUTPUT_HDR_DRM, record.modelId, dstSlot, channel, hdr.drm_buf,
                             sizeof hdr.drm_buf);
  const en_err_code ack = device->BackBoardData->WriteOutputCard(&request);
  if (ack != ACK_OK) MLOG_ERROR("FAULT: WriteOutputCard HDR Config Error");
  return ack;
}

// Turns mask bits back into connectors, mirroring the candidate pairs: bit 0 is connector 0 and
// bit 1 connector 2, so mask 2 updates connector 2 only. For 0x7747, bit 0 is connector 1.
en_err_code Func_UpdataFPGATiming(const slot_info_t *slot, std::uint8_t mask) {
  if (slot == nullptr || mask == 0) return ACK_OK;
  if (slot->modelId == 0x7747) {
    Func_UpdataFPGATiming_Check(slot, mask & 1, 1);
  } else {
    Func_UpdataFPGATiming_Check(slot, mask & 1, 0);
    Func_UpdataFPGATiming_Check(slot, mask & 2, 2);
  }
  return ACK_OK;
}

en_err_code Func_UpdataFPGATiming_Check(const slot_info_t *slot, std::uint8_t flag,
                                        std::uint8_t connector) {
  BUSL_InterfaceManage *interfaces = BUSL_RootInterfaces();
  // The flag only has to be non-zero: the caller passes `mask & 2`, which is 2 and not 1 when the
  // bit is set.
  if (slot != nullptr && flag != 0 && interfaces != nullptr)
    interfaces->Func_SetInterfaceCopyTiming(slot, connector);
  return ACK_OK;
}
