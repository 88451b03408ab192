// Card presence polling: the presence word from the back board's PHY status, the poll's
// own state, and one poll as a step of its own (the thread "GetSlotOnlineSta" repeats it;
// tests call it directly).
#pragma once

#include <cstdint>

#include "BUSL_BackBoardManage.h"
#include "Chassis.h"

class BUSL_DeviceManage;

#pragma pack(push, 1)
// A Q card's hardware record, read whole from card address 0; only modelid is used.
struct device_hard_info_t {
  std::uint8_t device_index;
  std::uint32_t modelid;
  std::uint8_t slotid;
  std::uint8_t hw_ver[3];
  std::uint16_t hw_boardid;
  std::uint16_t year;
  std::uint8_t month;
  std::uint8_t day;
  std::uint8_t hour;
  std::uint8_t minute;
  std::uint8_t second;
  std::uint16_t msec;
  std::uint32_t tick;
};
#pragma pack(pop)
static_assert(sizeof(device_hard_info_t) == 24);

// The presence word of a PHY status (bits above the chassis's slots dropped).
std::uint32_t BUSL_PresenceWord(const PHY_LinkStatus_t &phy);

class BUSL_SlotPoll {
 public:
  // Turns hot-plug handling and polling on; every slot starts absent.
  explicit BUSL_SlotPoll(BUSL_DeviceManage &device);

  // One poll: compares the presence word with the last accepted one, identifies newly
  // present cards, takes cards offline that stayed missing, and posts the card wait once
  // the slots have been quiet long enough. Does nothing while polling is paused.
  void Poll();

  // The word as last accepted: a slot whose bit is set counts as present.
  std::uint32_t old_phy_state() const { return old_phy_state_; }

 private:
  void Arrived(int bit, std::uint32_t *stayed, std::uint32_t *new_online);
  void Missing(int bit, std::uint32_t *stayed, std::uint32_t *new_offline);

  BUSL_DeviceManage &device_;
  std::uint32_t old_phy_state_ = 0;
  std::uint8_t connErrTimes[SLOT_NUM] = {};
  std::uint8_t offlineLinkTimes[SLOT_NUM] = {};
  // Bits whose offlineLinkTimes is not 0, so that an unchanged poll touches no counter.
  std::uint32_t missing_counted_ = 0;
  std::uint8_t phyNoChangeNum = 0;
};
