// A DF card (0x7746) and a Q card (0x774C) in the first two output slots of the
// in-process chassis, with only the device manager's slot records and the back board
// around them, and the bare acknowledged card write that the card benchmarks time: the
// floor of every operation that ends in card requests. Also the cards and managers a
// layer change reaches, for the layer benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <tuple>
#include <vector>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_InterfaceManage.h"
#include "BUSL_ScenePlayManage.h"
#include "BUSL_ScreenListManage.h"
#include "BUSL_SlotCatalogue.h"
#include "CardSlots.h"
#include "InProcessChassis.h"
#include "busl_ddr_manage.h"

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

// A DF card the layer benchmarks place.
struct BenchCard {
  std::uint8_t slot;
  std::uint16_t model;
};

// The road of a layer change on a bench device: an input card showing 1080p on its first
// connector (single-link) and output cards with two connectors each, online in the device's
// records, and the managers a layer change reaches (interfaces, every slot's scaler pool,
// crosspoint, memory, screen lists). A member of the benchmark's BenchDevice, so that it
// releases them, screen lists first, before the device manager goes.
struct LayerRoad {
  // The same cards for the chassis's scenario (BenchDeviceSetup::cards).
  static std::function<void(vchassis::Scenario &)> Cards(BenchCard input,
                                                         std::vector<BenchCard> outputs) {
    return [input, outputs](vchassis::Scenario &s) {
      testsupport::AddCard(s, input.slot, input.model, vchassis::Family::kDF);
      for (const BenchCard &card : outputs)
        testsupport::AddCard(s, card.slot, card.model, vchassis::Family::kDF);
    };
  }

  LayerRoad(BUSL_BoxManage &box, BenchCard input, const std::vector<BenchCard> &outputs)
      : root(box), input_slot(input.slot) {
    BUSL_DeviceManage &device = *root.DeviceManage;
    root.InterfaceManage = BUSL_CreateInterfaceManageStruct();
    root.InterfaceManage->Init("./data/Interfaces/");
    testsupport::MarkCardOnline(device, input.slot, input.model, false);
    root.InterfaceManage->BUSL_CreateAndLoadInterface(input.slot, 0, 0, input.model, 0);
    for (const BenchCard &card : outputs) {
      testsupport::MarkCardOnline(device, card.slot, card.model, false);
      for (std::uint8_t k = 0; k < 2; ++k)
        root.InterfaceManage->BUSL_CreateAndLoadInterface(card.slot, k, 0, card.model, 0);
    }
    {
      BUSL_InterfaceHold hold(*root.InterfaceManage, input.slot, 0);
      hold.data().actualTimingData->SetObjectInt("horizontal", "addTime", 1920);
      hold.data().actualTimingData->SetObjectInt("vertical", "addTime", 1080);
    }
    slot_info_t record{};
    device.BUSL_GetSlotInfoFromData(input.slot, &record);
    record.connectors[0].capacityMode = EN_INTERFACE_SL;
    device.BUSL_SetSlotInfoToData(input.slot, &record);
    for (int slot = 0; slot < SLOT_NUM; ++slot) {
      root.ScalerManage[slot] = BUSL_CreateScalerManageStruct();
      root.ScalerManage[slot]->Init(static_cast<std::uint8_t>(slot));
    }
    root.CrossManage = BUSL_CreateCrossManageStruct();
    root.CrossManage->Init();
    root.ddr_manage.reset(busl_creat_ddrmanage_struct());
    root.ddr_manage->Init();
    root.ScreenListManage = BUSL_CreateScreenListManageStruct();
    root.ScreenListManage->Init();
  }
  ~LayerRoad() {
    root.ScreenListManage.reset();
    root.ddr_manage.reset();
    root.CrossManage.reset();
    for (auto &pool : root.ScalerManage)
      if (pool) {
        pool->Dispose();
        pool.reset();
      }
  }
  LayerRoad(const LayerRoad &) = delete;
  LayerRoad &operator=(const LayerRoad &) = delete;

  // A layer in PGM on screen 0 of `screen_type` (`screen`, its first scene owning it),
  // showing the input card's first connector whole.
  BUSL_LayerManage *AddInputLayer(BUSL_ScreenManage &screen, std::uint8_t screen_type,
                                  std::uint8_t layer_id, EN_LAYER_TYPE type) const {
    BUSL_LayerManage *layer = BUSL_CreateLayerManageStruct();
    layer_info_t &info = layer->layer_info;
    info.layer_Identi = {0, screen_type, {}, LAYER_IN_PGM, {}, layer_id, {}, type, {}};
    info.opacity = 100;
    info.layer_source.type = SOURCE_INPUT;
    info.layer_source.id = static_cast<std::uint32_t>(input_slot) << 16;
    info.layer_source.layer_source_crop[0] = {
        info.layer_source.id, SOURCE_INPUT, {}, 0, {}, 100000, 100000, 0, 0};
    info.layer_source.crop_num = 1;
    screen.ScenePlayManage[0]->AddLayerNode(layer);
    return layer;
  }

  BUSL_BoxManage &root;
  std::uint8_t input_slot;
};

}  // namespace benchsupport
