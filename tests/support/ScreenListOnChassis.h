// The screen-list manager on the in-process chassis: started beside the device, the
// interfaces, the layer record pool and the auxiliary functions it works with, for tests of
// the lists, their walks and what they send.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "BUSL_LayerManage.h"
#include "BUSL_ScreenListManage.h"
#include "InterfaceOnChassis.h"
#include "ScreenLayers.h"
#include "TestSupport.h"
#include "busl_ddr_manage.h"

namespace testsupport {

// Every layer hook is cleared at the end of each test.
class ScreenListOnChassis : public InterfaceOnChassis {
 protected:
  void SetUp() override {
    InterfaceOnChassis::SetUp();
    root_->ddr_manage.reset(busl_creat_ddrmanage_struct());
    root_->ddr_manage->Init();
    root_->AuxiliaryManage = BUSL_CreateAuxiliaryFuncManageStruct();
    root_->AuxiliaryManage->Init();
    root_->BoxManage_LoadFinshFlag = 1;
    NewLists();
  }
  void TearDown() override {
    root_->ScreenListManage.reset();
    root_->AuxiliaryManage.reset();
    root_->ddr_manage.reset();
    g_layer_hooks = BUSL_LayerHooks{};
    InterfaceOnChassis::TearDown();
  }
  // A fresh manager, as at a start.
  void NewLists() {
    root_->ScreenListManage = BUSL_CreateScreenListManageStruct();
    lists().Init();
  }
  BUSL_ScreenListManage &lists() { return *root_->ScreenListManage; }

  static std::vector<int> Ids(ZListClass *list) {
    std::vector<int> ids;
    for (int i = 0; i < list->count; ++i)
      ids.push_back(BUSL_ScreenListManage::Func_SearchScreen_index(list, i)->screenId);
    return ids;
  }
  // A screen directory as a stored screen leaves it: its "base.json" (empty when `base`
  // is) below <list>/<kind>/<name>/.
  static void StoreScreen(const std::string &kind, const std::string &name,
                          const std::string &base = R"({"selected":0})") {
    WriteFile(std::string(SCREEN_LIST_DIR) + kind + "/" + name + "/base.json", base);
  }
  BUSL_ScreenManage &Create(std::uint8_t id, EN_ScreenType type) {
    BUSL_ScreenManage *screen = lists().Func_CreateScreen(id, type);
    EXPECT_NE(screen, nullptr);
    return *screen;
  }
  // The screen shows on these outputs, as its enable leaves it.
  static void Outputs(BUSL_ScreenManage &screen, const std::vector<std::uint32_t> &ids) {
    screen.OutInterfaceNum = static_cast<std::uint8_t>(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) screen.OutInterfaceId[i] = ids[i];
  }
  // Writes of one slot at one address, in order.
  std::vector<CardWrite> WritesAt(int slot, long addr) {
    std::vector<CardWrite> out;
    for (const CardWrite &w : CardWrites(slot))
      if (w.addr == addr) out.push_back(w);
    return out;
  }
  int PoolInUse() { return testsupport::PoolInUse(*root_->ddr_manage); }
};

}  // namespace testsupport
