// Layers placed by the window calculation and the AUX pipeline on screens of the in-process
// chassis: the screen lists beside the scaler pools of every slot and the crosspoint
// manager, walls of outputs for the screens, the scaler blocks the cards took and the AUX
// card's memory erases (a layer's source, window and crop are set through LayerRecords.h).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BUSL_CardAddress.h"
#include "BUSL_FileManage.h"
#include "BUSL_HVSplitCalcParm.h"
#include "BUSL_LayerManage.h"
#include "BUSL_ScalerManage.h"
#include "CardFrame.h"
#include "LayerRecords.h"
#include "ScreenListOnChassis.h"

namespace testsupport {

// One output of a wall: its id, position and size, and its visible crop (all of it when
// no crop is given).
struct WallOutput {
  std::uint32_t id;
  int x, y;
  std::uint32_t w, h;
  int cx = 0, cy = 0;
  std::uint32_t cw = 0, ch = 0;
};

// Every test starts with every slot's scaler pool free and the crosspoint manager set up;
// the split stage hooks are cleared at its end.
class LayerOnChassis : public ScreenListOnChassis {
 protected:
  void SetUp() override {
    ScreenListOnChassis::SetUp();
    for (int slot = 0; slot < SLOT_NUM; ++slot) {
      root_->ScalerManage[slot] = BUSL_CreateScalerManageStruct();
      root_->ScalerManage[slot]->Init(static_cast<std::uint8_t>(slot));
    }
  }
  void TearDown() override {
    g_split_stage_hooks = BUSL_SplitStageHooks{};
    for (auto &pool : root_->ScalerManage)
      if (pool) {
        pool->Dispose();
        pool.reset();
      }
    ScreenListOnChassis::TearDown();
  }
  // The crosspoint manager on the chassis's chip (after the cards are placed).
  void Crosspoint() {
    root_->CrossManage = BUSL_CreateCrossManageStruct();
    root_->CrossManage->Init();
  }

  // The screen's outputs, every one of `capacity`.
  static void Wall(BUSL_ScreenManage &s, const std::vector<WallOutput> &outs,
                   en_intreaface_capacity_mode capacity = EN_INTERFACE_SL) {
    s.OutInterfaceNum = static_cast<std::uint8_t>(outs.size());
    s.screen_src_cap = capacity;
    const std::uint8_t channels = capacity == EN_INTERFACE_4K   ? 4
                                  : capacity == EN_INTERFACE_DL ? 2
                                                                : 1;
    for (std::size_t i = 0; i < outs.size(); ++i) {
      const WallOutput &o = outs[i];
      s.OutInterfaceId[i] = o.id;
      s.outputInfos[i] = {o.id,
                          static_cast<std::uint8_t>(i),
                          channels,
                          {o.x, o.y, o.w, o.h},
                          {o.cx, o.cy, o.cw ? o.cw : o.w, o.ch ? o.ch : o.h},
                          {}};
    }
  }
  // A normal screen of the lists with these outputs, its mosaic window their extent.
  BUSL_ScreenManage &NormalScreen(std::uint8_t id, const std::vector<WallOutput> &outs,
                                  en_intreaface_capacity_mode capacity = EN_INTERFACE_SL) {
    BUSL_ScreenManage &s = Create(id, NorScreenType);
    Wall(s, outs, capacity);
    int right = 0, bottom = 0;
    for (const WallOutput &o : outs) {
      right = std::max(right, o.x + static_cast<int>(o.w));
      bottom = std::max(bottom, o.y + static_cast<int>(o.h));
    }
    EXPECT_TRUE(s.pScreenMosaicData->SetObjectInt("window", "width", right));
    EXPECT_TRUE(s.pScreenMosaicData->SetObjectInt("window", "height", bottom));
    return s;
  }
  // An AUX screen of the lists on these outputs (of the AUX card), at 60 Hz.
  BUSL_ScreenManage &AuxScreen(std::uint8_t id, const std::vector<WallOutput> &outs) {
    BUSL_ScreenManage &s = Create(id, AuxScreenType);
    Wall(s, outs);
    s.frame_rate = 6000;
    return s;
  }
  // The live timing of an input connector.
  void Actual(std::uint8_t slot, std::uint8_t connector, int w, int h) {
    ASSERT_TRUE(data(slot, connector).actualTimingData->SetObjectInt("horizontal", "addTime", w));
    ASSERT_TRUE(data(slot, connector).actualTimingData->SetObjectInt("vertical", "addTime", h));
  }

  // A stored image of the file store (made on first use) as its loading leaves it: its
  // card-memory address and its size.
  BUSL_FileData &StoredImage(file_type_t type, std::uint8_t id, int w, int h, std::uint32_t addr) {
    if (!root_->FileManage) {
      root_->FileManage = BUSL_CreatefileManageStruct();
      root_->FileManage->Init("./data/file/");
    }
    const std::string path = "./data/file/image" + std::to_string(type) + "_" + std::to_string(id);
    BUSL_FileData *file =
        root_->FileManage->Func_FileRecordAdd(EN_OPT_SELF_LOCK, type, id, path.c_str());
    EXPECT_NE(file, nullptr);
    file->ddrInfo.AddrStart = addr;
    file->sizeData.reset(MIO_JSON_Parse(
        ("{\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) + "}").c_str()));
    return *file;
  }

  BUSL_ScalerManage &Pool(std::uint8_t slot) { return *root_->ScalerManage[slot]; }
  const ShrinkScalerInfo_t &Shrink(std::uint8_t slot, int s) {
    return Pool(slot).ScalerInfo[s].shrink_scaler;
  }
  // The shrink scalers of a slot bound to a layer id, ascending.
  std::vector<int> BoundTo(std::uint8_t slot, int layer_id) {
    std::vector<int> out;
    for (int s = 0; s < SCALER_NUM; ++s)
      if (Shrink(slot, s).bind_times != 0 && Shrink(slot, s).layer_id_list[0] == layer_id)
        out.push_back(s);
    return out;
  }
  // Shrink scaler s of a slot held by a layer that is not in any scene list.
  void Occupy(std::uint8_t slot, int s, std::uint8_t screen_id = 250, std::uint8_t layer_id = 120) {
    ShrinkScalerInfo_t &x = Pool(slot).ScalerInfo[s].shrink_scaler;
    x.bind_times = 1;
    x.layer_id_list[0] = layer_id;
    x.layer_type = en_NorLayer;
    x.screen_id = screen_id;
    x.layer_status = LAYER_IN_PGM;
  }
  // Shrink scaler s of a slot free again, as at start.
  void Vacate(std::uint8_t slot, int s) {
    ShrinkScalerInfo_t &x = Pool(slot).ScalerInfo[s].shrink_scaler;
    x = {};
    x.layer_id_list[0] = x.layer_id_list[1] = 0xFF;
    x.screen_id = 0xFF;
  }
  bool AllFree(std::uint8_t slot) {
    for (const ScalerInfo_t &s : Pool(slot).ScalerInfo) {
      if (s.shrink_scaler.bind_times != 0) return false;
      for (const ZoomScalerInfo_t &z : s.zoom_scaler)
        if (z.bind_sta != 0) return false;
    }
    return true;
  }

  // The AUX card's pool, and its shrink scalers bound to a screen, ascending.
  BUSL_ScalerManage &AuxPool() { return Pool(static_cast<std::uint8_t>(AUX_SLOT)); }
  std::vector<int> AuxShrinkOf(std::uint8_t screen_id) {
    std::vector<int> out;
    for (int s = 0; s < SCALER_NUM; ++s) {
      const ShrinkScalerInfo_t &x = AuxPool().AuxScalerInfo.shrink_scaler[s];
      if (x.bind_times != 0 && x.screen_id == screen_id) out.push_back(s);
    }
    return out;
  }
  std::vector<int> AuxZoomOf(std::uint8_t screen_id) {
    std::vector<int> out;
    for (int z = 0; z < 4; ++z) {
      const ZoomScalerInfo_t &x = AuxPool().AuxScalerInfo.zoom_scaler[z];
      if (x.bind_sta != 0 && x.screen_id == screen_id) out.push_back(z);
    }
    return out;
  }
  // AUX shrink scaler s held by a layer of another screen.
  void OccupyAux(int s, std::uint8_t screen_id = 250, std::uint8_t layer_id = 120) {
    ShrinkScalerInfo_t &x = AuxPool().AuxScalerInfo.shrink_scaler[s];
    x.bind_times = 1;
    x.layer_id_list[0] = layer_id;
    x.screen_id = screen_id;
    x.layer_status = LAYER_IN_PGM;
  }
  // The AUX card's memory erases from write `from` of the slot on, as (start, length).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Erases(std::size_t from = 0) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    const std::vector<CardWrite> all = AnyWrites(AUX_SLOT);
    for (std::size_t n = from; n < all.size(); ++n) {
      const CardWrite &w = all[n];
      if (w.addr != kAuxEraseSetup || w.data.size() != 9) continue;
      std::uint32_t length = 0, start = 0;
      std::memcpy(&length, w.data.data(), 4);
      std::memcpy(&start, w.data.data() + 4, 4);
      out.push_back({start, length});
    }
    return out;
  }
  static constexpr long kAuxEraseSetup = 0x19060000;

  // The writes the cards took, of one slot or of all, in order: DF and Q alike.
  std::vector<CardWrite> AnyWrites(int slot = -1) {
    SyncLink();
    std::vector<CardWrite> out;
    for (const InProcessChassis::Request &r : chassis_->Requests("card"))
      if ((r.code == vchassis::kDfWrite || r.code == vchassis::kQWrite) &&
          (slot < 0 || r.slot == slot))
        out.push_back({r.slot, r.addr, r.data});
    return out;
  }
  // The card address a scaler block of `code` goes to on the slot's card, channel 0.
  long BlockBase(std::uint8_t slot, en_func_module code) {
    std::uint32_t addr = 0;
    EXPECT_TRUE(
        BUSL_FuncCodeAddress(func_check_card_sys_version(slot), Model(slot), code, 0, 0, 0, &addr));
    return static_cast<long>(addr);
  }
  // The scaler blocks of `code` a slot's card took from write `from` on, by channel, in order.
  std::vector<std::pair<int, std::vector<std::uint8_t>>> Blocks(std::uint8_t slot,
                                                                en_func_module code,
                                                                std::size_t from = 0) {
    const long base = BlockBase(slot, code);
    const long channels = code == ZOOM_PARAM ? SCALER_NUM * 16 : SCALER_NUM;
    std::vector<std::pair<int, std::vector<std::uint8_t>>> out;
    const std::vector<CardWrite> all = AnyWrites(slot);
    for (std::size_t n = from; n < all.size(); ++n)
      if (all[n].addr >= base && all[n].addr < base + channels)
        out.push_back({static_cast<int>(all[n].addr - base), all[n].data});
    return out;
  }
  // The last block each channel of `code` took on the slot's card.
  std::map<int, std::vector<std::uint8_t>> LastBlocks(std::uint8_t slot, en_func_module code) {
    std::map<int, std::vector<std::uint8_t>> last;
    for (auto &[channel, data] : Blocks(slot, code)) last[channel] = data;
    return last;
  }
  static bool Zero(const std::vector<std::uint8_t> &block) {
    return std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; });
  }
  template <typename Block>
  static Block Decode(const std::vector<std::uint8_t> &bytes) {
    Block b{};
    EXPECT_EQ(bytes.size(), sizeof b);
    std::memcpy(&b, bytes.data(), std::min(bytes.size(), sizeof b));
    return b;
  }
};

}  // namespace testsupport
