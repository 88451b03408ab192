// A DF card (0x7746) and a Q card (0x774C) in the first two output slots of the
// in-process chassis, with only the device manager's slot records and the back board
// around them, and the bare acknowledged card write that the card benchmarks time: the
// floor of every operation that ends in card requests.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <tuple>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_SlotCatalogue.h"
#include "InProcessChassis.h"

namespace benchsupport {

inline constexpr std::uint8_t kDfCardSlot = OUTPUT_SLOT_FIRST;
inline constexpr std::uint8_t kQCardSlot = OUTPUT_SLOT_FIRST + 1;

struct BareCards {
  testsupport::InProcessChassis chassis{[](vchassis::Scenario &s) {
    s.cards.clear();
    vchassis::CardConfig df, q;
    df.slot = kDfCardSlot;
    df.model = 0x7746;
    q.slot = kQCardSlot;
    q.model = 0x774C;
    q.family = vchassis::Family::kQ;
    s.cards = {df, q};
  }};
  BUSL_BackBoardManage *board = nullptr;

  BareCards() {
    gpBoxManage = BUSL_CreateBoxManageStruct();
    gpBoxManage->DeviceManage = BUSL_CreateDeviceManageStruct();
    BUSL_DeviceManage &device = *gpBoxManage->DeviceManage;
    for (auto [slot, model, q] :
         {std::tuple{kDfCardSlot, 0x7746, false}, std::tuple{kQCardSlot, 0x774C, true}}) {
      DAT_DataClass *data = DAT_DataClassCreate();
      std::snprintf(data->filename, sizeof data->filename, "%s/deviceSlot.json", QUELMAR_NODE_DIR);
      data->Init();
      device.slotsData[slot] = data;
      slot_info_t record{};
      record.modelId = static_cast<std::uint16_t>(model);
      SlotInfoRecover(&record);
      record.slotId = slot;
      device.BUSL_SetSlotInfoToData(slot, &record);
      device.protocol_version[slot] = q ? 1 : 0;
    }
    device.BackBoardData = BUS_BackBoardManageCreate();
    board = device.BackBoardData.get();
    board->auxFPGA = chassis.link();
    board->auxFPGA->CardFamily = func_check_card_sys_version;
  }
  ~BareCards() {
    gpBoxManage->DeviceManage.reset();
    gpBoxManage->Dispose();
    gpBoxManage = nullptr;
  }
  BareCards(const BareCards &) = delete;
  BareCards &operator=(const BareCards &) = delete;
};

// `writes` acknowledged writes of one 64-byte block to the card in `slot` per iteration.
inline void BareCardWrites(benchmark::State &state, std::uint8_t slot, std::uint16_t model,
                           int writes = 1) {
  BareCards cards;
  std::uint8_t alpha[64] = {};
  pro_subcard_t request{};
  request.func_code = BORDER_FEATHER_ALPHA;
  request.subcard_info.model_id = model;
  request.subcard_info.slot_id = slot;
  request.subcard_info.data_len = sizeof alpha;
  request.subcard_info.pdata = alpha;
  for (auto _ : state)
    for (int n = 0; n < writes; ++n)
      if (cards.board->WriteOutputCard(&request) != ACK_OK) state.SkipWithError("not acknowledged");
}

}  // namespace benchsupport
