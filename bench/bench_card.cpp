// One converted card write: a function code turned into a Q register record for the
// card's first FPGA and written with its acknowledgement, against the virtual chassis
// played in-process; beside it the same write to a DF card, which needs no conversion.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_SlotCatalogue.h"
#include "InProcessChassis.h"

namespace {

constexpr std::uint8_t kDfSlot = OUTPUT_SLOT_FIRST;
constexpr std::uint8_t kQSlot = OUTPUT_SLOT_FIRST + 1;

struct Cards {
  testsupport::InProcessChassis chassis{[](vchassis::Scenario &s) {
    s.cards.clear();
    vchassis::CardConfig df, q;
    df.slot = kDfSlot;
    df.model = 0x7746;
    q.slot = kQSlot;
    q.model = 0x774C;
    q.family = vchassis::Family::kQ;
    s.cards = {df, q};
  }};
  BUSL_BackBoardManage *board = nullptr;

  Cards() {
    gpBoxManage = BUSL_CreateBoxManageStruct();
    gpBoxManage->DeviceManage = BUSL_CreateDeviceManageStruct();
    BUSL_DeviceManage &device = *gpBoxManage->DeviceManage;
    for (auto [slot, model, q] :
         {std::tuple{kDfSlot, 0x7746, false}, std::tuple{kQSlot, 0x774C, true}}) {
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
  ~Cards() {
    gpBoxManage->DeviceManage.reset();
    gpBoxManage->Dispose();
    gpBoxManage = nullptr;
  }
};

void Write(benchmark::State &state, std::uint8_t slot, std::uint16_t model) {
  Cards cards;
  std::uint8_t alpha[64] = {};
  pro_subcard_t request{};
  request.func_code = BORDER_FEATHER_ALPHA;
  request.subcard_info.model_id = model;
  request.subcard_info.slot_id = slot;
  request.subcard_info.data_len = sizeof alpha;
  request.subcard_info.pdata = alpha;
  for (auto _ : state)
    if (cards.board->WriteOutputCard(&request) != ACK_OK) state.SkipWithError("not acknowledged");
}

void BM_CardWriteQRecord(benchmark::State &state) { Write(state, kQSlot, 0x774C); }
void BM_CardWriteDf(benchmark::State &state) { Write(state, kDfSlot, 0x7746); }
BENCHMARK(BM_CardWriteQRecord)->UseRealTime();
BENCHMARK(BM_CardWriteDf)->UseRealTime();

}  // namespace
