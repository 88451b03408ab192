// A device manager in a temporary working tree, talking to the in-process virtual chassis
// holding the test's cards: for tests of device operations that reach cards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "CardSlots.h"
#include "InProcessChassis.h"
#include "MIO_Net.h"
#include "MIO_Paths.h"
#include "QueuedEvents.h"
#include "TestSupport.h"

namespace testsupport {

// One card write as the chassis saw it.
struct CardWrite {
  int slot;
  long addr;
  std::vector<std::uint8_t> data;
  bool operator==(const CardWrite &o) const {
    return slot == o.slot && addr == o.addr && data == o.data;
  }
};
inline std::ostream &operator<<(std::ostream &os, const CardWrite &w) {
  os << "{slot " << w.slot << ", 0x" << std::hex << w.addr << ":";
  for (std::uint8_t b : w.data) os << " " << static_cast<int>(b);
  return os << std::dec << "}";
}

class DeviceOnChassis : public ::testing::Test {
 protected:
  struct Card {
    int slot;
    std::uint16_t model;
    std::string log = {};
    bool q = false;  // the Q protocol, else DF
  };

  void SetUp() override {
    InstallNodeFiles(dir_.path());
    MIO_SetPathRoot(dir_.path() + "/root");
    saved_link_timing_ = g_aux_timing;
    saved_board_timing_ = g_backboard_timing;
    g_aux_timing.reply_wait_ms = 200;  // replies the chassis is told to drop
    g_backboard_timing.state_retry_ms = 1;
    g_backboard_timing.reply_wait_ms = 1;
    g_backboard_timing.power_cycle_pause_ms = 1;
    MIO_SetHwAddrReaderForTests(NoInterface);
    root_ = BUSL_CreateBoxManageStruct();
    root_->pDataList = ZListClassCreateSimple();
    gpBoxManage = root_;
  }
  void TearDown() override {
    root_->CrossManage.reset();
    root_->InterfaceManage.reset();
    root_->DeviceManage.reset();
    chassis_.reset();
    gpBoxManage = nullptr;
    root_->Dispose();
    MIO_SetHwAddrReaderForTests(nullptr);
    g_aux_timing = saved_link_timing_;
    g_backboard_timing = saved_board_timing_;
    MIO_SetPathRoot("");
  }

  // The chassis with these cards only (DF unless marked Q); the device manager started
  // against it, every slot offline until the test marks it online.
  // Called again, it starts over with a fresh chassis and device manager.
  // `edit` changes the rest of the scenario.
  void Start(const std::vector<Card> &cards,
             const std::function<void(vchassis::Scenario &)> &edit = nullptr) {
    root_->DeviceManage.reset();
    chassis_.reset();
    chassis_ = std::make_unique<InProcessChassis>([&](vchassis::Scenario &s) {
      s.cards.clear();
      for (const Card &card : cards)
        AddCard(s, card.slot, card.model, card.q ? vchassis::Family::kQ : vchassis::Family::kDF)
            .log = card.log;
      if (edit) edit(s);
    });
    root_->DeviceManage = BUSL_CreateDeviceManageStruct();
    root_->DeviceManage->Init("./data/Device/");
  }
  BUSL_DeviceManage &device() { return *root_->DeviceManage; }

  // The slot's record as identification leaves it: online, the model's first layout.
  slot_info_t Online(std::uint8_t slot, std::uint16_t model, bool q = false) {
    EXPECT_EQ(MarkCardOnline(device(), slot, model, q), ACK_OK);
    slot_info_t record{};
    device().BUSL_GetSlotInfoFromData(slot, &record);
    return record;
  }

  // The card requests the chassis recorded, of one slot or of all.
  std::vector<InProcessChassis::Request> CardRequests(int slot = -1) const {
    std::vector<InProcessChassis::Request> out;
    for (InProcessChassis::Request &r : chassis_->Requests("card"))
      if (slot < 0 || r.slot == slot) out.push_back(r);
    return out;
  }

  // Back-board writes are not answered: a read behind them has them recorded.
  void SyncLink() {
    std::uint8_t version[7];
    chassis_->link()->readBackBoard(AUX_ADDR_VERSION, version, sizeof version);
  }
  // The card writes the chassis recorded, in order, of one slot or of all.
  std::vector<CardWrite> CardWrites(int slot = -1) {
    SyncLink();
    std::vector<CardWrite> out;
    for (const InProcessChassis::Request &r : chassis_->Requests("card"))
      if (r.code == 1 && (slot < 0 || r.slot == slot)) out.push_back({r.slot, r.addr, r.data});
    return out;
  }
  // The global updates the back board made (each a pair of latch writes).
  std::size_t GlobalUpdates() {
    SyncLink();
    return chassis_->BackBoardWrites(0x2FFFD).size();
  }

  // Genlock: the back board's measurement of the external reference (the poll takes it
  // over), the device's choice, its stored signal state and an input's measured timing.
  void Reference(int stable, std::uint32_t count) {
    const std::string answer =
        chassis_->Command(R"({"cmd":"genlock","stable":)" + std::to_string(stable) +
                          R"(,"count":)" + std::to_string(count) + "}");
    ASSERT_EQ(answer.find("error"), std::string::npos) << answer;
  }
  void Choose(en_genlock_type type, std::uint32_t interfaceId = 0) {
    device().genlockData->SetInt("type", static_cast<int>(type));
    device().genlockData->SetInt("interfaceId", static_cast<int>(interfaceId));
  }
  void StoreSignal(std::uint32_t extSignalIn, en_extSignalIn_status status) {
    const genlockSignal_info_t s{extSignalIn, status};
    ASSERT_EQ(device().BUSL_SetGenlockSignalInfoToData(&s), ACK_OK);
  }
  genlockSignal_info_t StoredSignal() {
    genlockSignal_info_t s{};
    device().BUSL_GetGenlockSignalInfoFromData(&s);
    return s;
  }
  void Measured(int slot, int connector, int refresh, int width, int height) {
    DAT_DataClass *t = root_->InterfaceManage->ConnectorData[slot * 4 + connector]
                           .InterfaceData[0]
                           .actualTimingData;
    ASSERT_TRUE(t->SetInt("refresh", refresh));
    ASSERT_TRUE(t->SetObjectInt("horizontal", "addTime", width));
    ASSERT_TRUE(t->SetObjectInt("vertical", "addTime", height));
  }

  TempDir dir_{true};
  FakeCommandRunner runner_;
  LogCapture log_;
  BUSL_BoxManage *root_ = nullptr;
  std::unique_ptr<InProcessChassis> chassis_;

 private:
  static bool NoInterface(const char *, std::uint8_t *) { return false; }
  MIO_AuxTiming saved_link_timing_;
  BUSL_BackBoardTiming saved_board_timing_;
};

}  // namespace testsupport
