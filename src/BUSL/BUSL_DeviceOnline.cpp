// Card presence polling and identification: the thread "GetSlotOnlineSta", one poll of the
// presence word, and the identification of one card (family, model, board id, slot
// record, card event, and the steps that bring an online card into use).
#include "BUSL_DeviceOnline.h"

#include <semaphore.h>
#include <unistd.h>

#include <algorithm>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_SlotCatalogue.h"
#include "MIO_Log.h"
#include "MIO_Time.h"

// Keeps the slot records in step with the cards physically present. A thread owns one
// BUSL_SlotPoll and calls Poll at a fixed pace; Poll compares the presence word with the one it
// kept and hands each new bit to Arrived and each lost bit to Missing. Arrived relies on
// GetSubcardDeviceInfor, which identifies the card, stores its record, reports it and programs it.
// The kept word is also the retry mechanism: a bit deliberately left out of it looks new again at
// the next poll, and a lost bit left in it looks lost again.
BUSL_OnlineTiming g_online_timing;

namespace {

constexpr std::uint16_t kAnyModel = 0xFFFF;
constexpr std::uint32_t kDfIdentityAddr = 2;
constexpr int kDfIdentitySize = 65;
constexpr std::uint32_t kQHardInfoAddr = 0;
constexpr std::uint32_t kBoardIdAddr = 7;
constexpr std::uint32_t kPresenceAddr = 0xE0000;
constexpr std::uint32_t kBackgroundColourAddr = 0x1900053D;
constexpr std::uint8_t kFailuresBeforeGivingUp = 9;
constexpr std::uint8_t kMissingPollsTolerated = 4;
constexpr std::uint32_t kAuxEraseWidth = 0x3000000;
constexpr std::uint16_t kCardEventCode = 0x1102;
constexpr std::uint8_t kEventFlags = 0x18;

std::uint8_t UpgradeState() {
  const BUSL_UpgradeManage *upgrade = gpBoxManage ? gpBoxManage->UpgradeManage.get() : nullptr;
  return upgrade ? upgrade->sta.load() : 0;
}
// Set while card firmware is being written: no identification, slot ids or update then.
std::uint8_t CardUpgradeState() {
  const BUSL_UpgradeManage *upgrade = gpBoxManage ? gpBoxManage->UpgradeManage.get() : nullptr;
  return upgrade ? upgrade->subcard_start_flag.load() : 0;
}

// The argument carries the device id in the top byte and the slot in the byte below: device 1,
// slot 5 gives 0x01050000. Without the root object or its protocol manager the event is dropped,
// not queued.
void CardEvent(int kind, std::uint8_t slot) {
  if (gpBoxManage == nullptr || gpBoxManage->ProtocolManage == nullptr) return;
  const std::uint32_t argument = static_cast<std::uint32_t>(slot) << 16 |
                                 static_cast<std::uint32_t>(gpBoxManage->DeviceID) << 24;
  gpBoxManage->ProtocolManage->EventReport(kind, kCardEventCode, argument, kEventFlags);
}

bool OutputPair(std::uint16_t model) { return model == 0x774C || model == 0x774D; }

// Folds 0, 1, 3 and 255 into 3 and keeps other values, so 2 stays 2.
std::uint8_t StoredBoardId(std::uint8_t read) {
  return read == 0 || read == 1 || read == 3 || read == 255 ? 3 : read;
}

// The refresh of the input mosaic and of the output cards' multiviewer links after a card
// went online or offline.
void RefreshLayout() {
  if (gpBoxManage == nullptr || gpBoxManage->CrossManage == nullptr) return;
  BUSL_Init_MVR2_ForInput();
  gpBoxManage->CrossManage->OutputCard_Mvr_Channel_Switch();
}

}  // namespace

// Bit 0 is the GigaPHY link, the input links start at bit 1 and the output links at bit 9. With
// the lowest bit set in all three fields the word is 1 | 2 | 0x200 = 0x203. Bits from
// PRESENCE_BIT_NUM up are cut off, as they belong to no slot.
std::uint32_t BUSL_PresenceWord(const PHY_LinkStatus_t &phy) {
  const std::uint32_t word = (phy.GigaPHY & 1u) | static_cast<std::uint32_t>(phy.InputPHY) << 1 |
                             static_cast<std::uint32_t>(phy.OutputPHY) << 9;
  return word & ((1u << PRESENCE_BIT_NUM) - 1);
}

BUSL_SlotPoll::BUSL_SlotPoll(BUSL_DeviceManage &device) : device_(device) {
  device_.hotplugEn = 1;
  device_.checkEn = 1;
  device_.checking = 0;
}

void BUSL_SlotPoll::Poll() {
  // Raised before checkEn is read, so that a pause which clears checkEn after the read
  // still waits for this poll; an unchanged word lowers it again below.
  device_.checking = 1;
  BUSL_BackBoardManage *board = device_.BackBoardData.get();
  if (device_.checkEn == 0 || board == nullptr) {
    device_.checking = 0;
    return;
  }
  const bool card_upgrade = CardUpgradeState() != 0;
  const std::uint32_t word = BUSL_PresenceWord(board->PHYLinkStatus());
  // After a changed word checking stays 1 beyond this poll, until a later poll finds the word
  // unchanged or checkEn cleared. Whoever pauses polling therefore also waits out the retries of a
  // card that does not identify.
  if (word == old_phy_state_) device_.checking = 0;

  // Only consecutive missing polls count: a card seen again starts from nothing.
  if ((missing_counted_ & word) != 0) {
    for (int bit = 0; bit < PRESENCE_BIT_NUM; ++bit)
      if ((missing_counted_ & word & 1u << bit) != 0) offlineLinkTimes[PresenceBitSlot(bit)] = 0;
    missing_counted_ &= ~word;
  }

  std::uint32_t new_online = 0, new_offline = 0;
  if (word != old_phy_state_) {
    MLOG_INFO("INT: old_phy_state[0x%x],new_phy_state[0x%x]", old_phy_state_, word);
    if (UpgradeState() == 0) {
      // Bit 0 is left out, so entry k holds presence bit k + 1: the word 0x203 sets entries 0 and
      // 8.
      std::uint8_t presence[PRESENCE_BIT_NUM - 1];
      for (int k = 0; k < PRESENCE_BIT_NUM - 1; ++k) presence[k] = (word >> (k + 1)) & 1u;
      board->writeBackBoard(kPresenceAddr, presence, sizeof presence);
    }
    // With an old word of 0110 and a new one of 0011, arrived is 0001, missing is 0100 and stayed
    // is 0010. Arrived and Missing may add their own bit to stayed, which becomes the old word of
    // the next poll.
    const std::uint32_t arrived = word & ~old_phy_state_;
    const std::uint32_t missing = old_phy_state_ & ~word;
    std::uint32_t stayed = word & old_phy_state_;
    // Slot ids are handed out before the loop because identification addresses a card by its slot
    // and rejects a DF card that answers with another id.
    if (!card_upgrade) board->AllotSubcardSlotID(arrived & 1u);
    // During a card upgrade an arrived bit is neither handled nor added to stayed, so it counts as
    // arrived again once the upgrade is over. Missing bits are still counted meanwhile.
    for (int bit = 0; bit < PRESENCE_BIT_NUM; ++bit) {
      if ((arrived & 1u << bit) != 0 && !card_upgrade)
        Arrived(bit, &stayed, &new_online);
      else if ((missing & 1u << bit) != 0)
        Missing(bit, &stayed, &new_offline);
    }
    old_phy_state_ = stayed;
    if (!card_upgrade) board->FpgaGlobalUpdate();
  }

  // A failed identification or a tolerated missing poll also counts as quiet, since neither sets a
  // bit here.
  if (new_online == 0 && new_offline == 0) {
    if (word != 0) {
      // The test comes before the increment: from a count of 0 and a limit of 25, the 27th quiet
      // poll posts. The count then goes on from 1, so later posts follow every 26 quiet polls,
      // about 13 s at 500 ms.
      if (phyNoChangeNum > g_online_timing.quiet_polls) {
        if (gpBoxManage != nullptr) sem_post(&gpBoxManage->semSubCardOnlineFlag);
        phyNoChangeNum = 0;
      }
      ++phyNoChangeNum;
    }
  } else {
    if (!card_upgrade) RefreshLayout();
    phyNoChangeNum = 0;
  }
}

void BUSL_SlotPoll::Arrived(int bit, std::uint32_t *stayed, std::uint32_t *new_online) {
  const auto slot = static_cast<std::uint8_t>(PresenceBitSlot(bit));
  offlineLinkTimes[slot] = 0;
  missing_counted_ &= ~(1u << bit);
  // On failure the bit stays out of stayed, so the card is tried again at the next poll.
  if (GetSubcardDeviceInfor(&device_, slot) != ACK_OK) {
    // After the tenth failure in a row the card is left alone until it is seen again.
    if (++connErrTimes[slot] > kFailuresBeforeGivingUp) {
      connErrTimes[slot] = 0;
      *stayed |= 1u << bit;
    }
    return;
  }
  *stayed |= 1u << bit;
  *new_online |= 1u << bit;
  connErrTimes[slot] = 0;
  if (gpBoxManage != nullptr && gpBoxManage->BoxManage_LoadFinshFlag == 0) {
    if (BUSL_InterfaceManage *interfaces = BUSL_RootInterfaces()) {
      InterfaceTimingChangeInfo change{};
      for (std::uint8_t connector = 0; connector < SLOT_VIDEO_CONNECTOR_NUM; ++connector)
        interfaces->Func_GetInterfaceActualTiming(slot, connector, 0, &change);
      if (change.changeStatu != 0) BUSL_Init_MVR2_ForInput();
    }
  }
  // Bit 0 is the AUX card. This runs at each of its arrivals, which the watch allows because a
  // repeated start finds it running.
  if (bit == 0) {
    if (gpBoxManage != nullptr && gpBoxManage->ScalerManage[AUX_SLOT] != nullptr)
      gpBoxManage->ScalerManage[AUX_SLOT]->FPGAErase(0, kAuxEraseWidth);
    device_.StartAuxConnectWatch();
  }
}

// Four missing polls in a row are tolerated by keeping the bit in stayed; the fifth takes the card
// offline, about 2 s after the first at 500 ms a poll. A brief loss of link thus changes no record
// and sends no event.
void BUSL_SlotPoll::Missing(int bit, std::uint32_t *stayed, std::uint32_t *new_offline) {
  const auto slot = static_cast<std::uint8_t>(PresenceBitSlot(bit));
  if (offlineLinkTimes[slot] < kMissingPollsTolerated) {
    ++offlineLinkTimes[slot];
    missing_counted_ |= 1u << bit;
    MLOG_INFO("offlineLinkTimes[%d] = %d", slot, offlineLinkTimes[slot]);
    *stayed |= 1u << bit;
    return;
  }
  *new_offline |= 1u << bit;
  // The bit is already in new_offline, so the layout is refreshed even when the early return below
  // is taken.
  slot_info_t record{};
  device_.BUSL_GetSlotInfoFromData(slot, &record);
  if (record.cardType == EN_CARD_UNVAILD) return;  // never identified, or offline already
  if (device_.hotplugEn == 1) BUSL_UpdateSlotHdpInfo(&device_, slot, EN_CARD_HPD_NO);
  MLOG_INFO("INT: OFFLINE: slotID[%d], modelId[0x%x], online[%d]", slot, record.modelId,
            static_cast<int>(record.online));
  // modelId is kept on purpose of comparison: when the same model comes back, identification sees
  // no change and leaves the stored layout and the interface objects in place.
  record.online = EN_CARD_OFFLINE;
  record.cardType = EN_CARD_UNVAILD;
  device_.BUSL_SetSlotIdentityToData(slot, &record);
  // An interface id holds the slot from bit 16 and the connector from bit 8: slot 3, connector 2
  // is 0x030200.
  for (std::uint32_t connector = 0; connector < SLOT_VIDEO_CONNECTOR_NUM; ++connector)
    func_inputbackup_search_clear_intf(static_cast<std::uint32_t>(slot) << 16 | connector << 8);
  if (gpBoxManage != nullptr && gpBoxManage->ProtocolManage != nullptr) {
    MLOG_INFO("REPORT: offline slotID=%d", slot);
    CardEvent(EVENT_REPORT_SUBCARD_OFFLINE, slot);
  }
}

// Sleeps in slices of at most 20 ms so that a stop request is noticed soon even in a long pause.
// The monotonic deadline keeps the total right when the system time is changed.
bool BUSL_DeviceManage::PauseThread(unsigned ms) const {
  const std::uint64_t deadline = MIO_GetMonotonic_ms() + ms;
  while (!stop_threads_.load()) {
    const std::uint64_t now = MIO_GetMonotonic_ms();
    if (now >= deadline) return true;
    MIO_Sleep_ms(static_cast<unsigned>(std::min<std::uint64_t>(deadline - now, 20)));
  }
  return false;
}

void *GetSlotOnlineSta_Pthread(void *arg) {
  MLOG_INFO("Create thread: GetSlotOnlineSta[%d]", static_cast<int>(getpid()));
  MIO_SetThreadName("GetSlotOnlineSta");
  auto *device = static_cast<BUSL_DeviceManage *>(arg);
  if (device == nullptr) {
    MLOG_ERROR("FAULT: POINT: BUSL_DeviceManage is NULL");
    return nullptr;
  }
  // The counters and the kept word live as long as the thread. Constructing it switches hot-plug
  // handling and polling on, even while the box is not yet running.
  BUSL_SlotPoll poll(*device);
  while (!device->stop_threads_.load()) {
    if (gpBoxManage == nullptr || gpBoxManage->IsRunning.load() == 0) {
      device->PauseThread(g_online_timing.poll_ms);
      continue;
    }
    poll.Poll();
    device->PauseThread(g_online_timing.poll_ms);
  }
  return nullptr;
}

// Returns ACK_OK only for a card that ends up online. Once the arguments and the link have passed
// their checks, a failed attempt still stores its state in the record and is reported.
std::uint8_t GetSubcardDeviceInfor(BUSL_DeviceManage *stu, std::uint8_t slotId) {
  if (stu == nullptr) {
    MLOG_ERROR("FAULT: POINT: BUSL_DeviceManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  if (slotId >= SLOT_NUM) {
    MLOG_ERROR("FAULT: slotId ERROR. %d", slotId);
    return ACK_MANAGE_PARAM_INVALID;
  }
  BUSL_BackBoardManage *board = stu->BackBoardData.get();
  MIO_AuxFPGAClass *link = board != nullptr ? board->auxFPGA : nullptr;
  if (link == nullptr) {
    MLOG_ERROR("FAULT: POINT: BUSL_BackBoardManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  slot_info_t copy{};
  stu->BUSL_GetSlotInfoFromData(slotId, &copy);

  // Stays a link error when neither family answers or a DF card names another slot.
  en_slot_online_state state = EN_CARD_LINK_ERROR;
  bool load = false;
  bool identified = false;  // family and model known: the model steps follow
  std::uint16_t model = 0;
  bool changed = false;
  bool pair_swap = false;

  // The card is tried as DF first and marked Q when that read fails; the mark stays Q even if the
  // Q read fails too.
  stu->protocol_version[slotId] = 0;
  std::uint8_t identity[kDfIdentitySize] = {};
  int ack = link->read(kAnyModel, slotId, kDfIdentityAddr, kDfIdentitySize, identity);
  if (ack == AUX_OK) {
    MLOG_INFO("Qmcu: slotId[%d] is DF, protocol_version:%d", slotId, 0);
    if (identity[2] != slotId) {
      MLOG_ERROR("ERROR:ack=%d,slotId[%d]=%d", ack, slotId, identity[2]);
      copy.slotId = slotId;
    } else {
      // Low byte first: 0x4C then 0x77 gives 0x774C. A model whose high byte is not 0x77 is
      // refused, and the record keeps its earlier model.
      model = static_cast<std::uint16_t>(identity[0] | identity[1] << 8);
      if ((model & 0xFF00) != 0x7700) {
        state = EN_CARD_TYPE_ERROR;
      } else {
        state = EN_CARD_ONLINE;
        identified = true;
        // The two fibre output models share their layouts: the slot keeps its own.
        if (model != copy.modelId && OutputPair(model) && OutputPair(copy.modelId)) {
          // Taking the new model here makes the comparison below find no change, so the catalogue
          // layout is not loaded. pair_swap still has the old interface objects removed.
          copy.modelId = model;
          pair_swap = true;
        }
        changed = model != copy.modelId;
      }
    }
  } else {
    MLOG_INFO("Qmcu:ack=%d,slotId[%d]=%d is not df", ack, slotId, identity[2]);
    stu->protocol_version[slotId] = 1;
    device_hard_info_t info{};
    ack = link->read(kAnyModel, slotId, kQHardInfoAddr, 1, reinterpret_cast<std::uint8_t *>(&info),
                     sizeof info);
    if (ack == AUX_OK) {
      MLOG_INFO("Qmcu: slotId[%d] is Q, protocol_version:%d", slotId, 1);
      state = EN_CARD_ONLINE;
      identified = true;
      // The model is the record's low half; its high half says nothing about the model.
      model = static_cast<std::uint16_t>(info.modelid & 0xFFFF);
      changed = model != copy.modelId;
    } else {
      MLOG_ERROR("ERROR:ack=%d,slotId[%d]=%d", ack, slotId, info.slotid);
      copy.slotId = slotId;
    }
  }

  if (identified) {
    if (changed || pair_swap) stu->DeleteSlotInterfaces(slotId, 0, 1);
    copy.modelId = model;
    copy.slotId = slotId;
    if (!changed) {
      // load is set only for an unchanged model with hot-plug handling on; a new model gets its
      // interfaces created without it.
      if (stu->hotplugEn == 1) {
        load = true;
        BUSL_UpdateSlotHdpInfo(stu, slotId, EN_CARD_HPD_ENABLE);
      }
    } else {
      // The record is the only argument, so modelId must already hold the new model here.
      SlotInfoRecover(&copy);
      if (slotId >= INPUT_SLOT_FIRST && slotId <= INPUT_SLOT_LAST)
        stu->inputcard_change_info.slot_change_flag[slotId - INPUT_SLOT_FIRST] = 1;
    }
  }

  // Starts at 0, so a read that delivers nothing is stored as board id 3.
  std::uint8_t board_id = 0;
  link->read(kAnyModel, slotId, kBoardIdAddr, 1, &board_id);
  copy.boardId = StoredBoardId(board_id);
  copy.online = state;
  // After a failed identification modelId is still the earlier one, so cardType follows that model
  // while online holds the failure.
  copy.cardType = GetSubCardType(copy.modelId);
  // A new model brings its catalogue layout; otherwise the layout stays as stored, which a
  // client may have changed while the card was read.
  if (changed)
    stu->BUSL_SetSlotInfoToData(slotId, &copy);
  else
    stu->BUSL_SetSlotIdentityToData(slotId, &copy);

  // Clients hear of every attempt, the failed ones too.
  if (gpBoxManage != nullptr && gpBoxManage->ProtocolManage != nullptr) {
    MLOG_INFO("REPORT: online slotID=%d", slotId);
    CardEvent(EVENT_REPORT_SUBCARD_ONLINE, slotId);
  }
  if (state != EN_CARD_ONLINE) return ACK_MANAGE_PARAM_INVALID;

  if (copy.cardType == EN_CARD_INPUT) {
    std::uint8_t colour[3] = {0x1E, 0x1E, 0x1E};
    const pro_subcard_t request =
        BUSL_CardRequest(RES, copy.modelId, slotId, CH_00, colour, sizeof colour);
    board->WriteCard_FPGA(&request, kBackgroundColourAddr);
  }
  // The work mode is programmed from the stored layout, so the record has to be written before
  // this point.
  if (UpgradeState() != 0)
    MLOG_INFO("at Upgrade Period, don't SetSlotFunction");
  else
    stu->BUSL_SetSlotInterfaceWorkMode(slotId);
  stu->CreateSlotInterfaces(slotId, load ? 1 : 0);
  stu->BUSL_SetSubCardDate(copy);
  return ACK_OK;
}
