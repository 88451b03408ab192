// Two AUX screens erasing their memory at once share the AUX card's one erase engine.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "BUSL_HVSplitCalcParm.h"
#include "BUSL_LayerManage.h"
#include "LayerOnChassis.h"

namespace {

constexpr std::uint8_t kIn = INPUT_SLOT_FIRST;
constexpr std::uint8_t kAux = AUX_SLOT;
constexpr std::uint16_t kAuxModel = CHASSIS_ID == 17 ? 0x7749 : 0x7748;
constexpr std::uint32_t Id(int slot, int connector) {
  return static_cast<std::uint32_t>(slot << 16 | connector << 8);
}

class AuxEraseThreads : public testsupport::LayerOnChassis {
 protected:
  void SetUp() override {
    LayerOnChassis::SetUp();
    Place({{kIn, 0x7701}, {kAux, kAuxModel}});
    Crosspoint();
    Actual(kIn, 0, 1920, 1080);
    Capacity(kIn, 0, EN_INTERFACE_SL);
    saved_poll_ = BUSL_ScalerManage::erase_poll_ms;
    BUSL_ScalerManage::erase_poll_ms = 0;
  }
  void TearDown() override {
    BUSL_ScalerManage::erase_poll_ms = saved_poll_;
    LayerOnChassis::TearDown();
  }
  BUSL_LayerManage &Placed(BUSL_ScreenManage &s, std::uint8_t id) {
    BUSL_LayerManage *l = testsupport::AddLayer(&s, s.PlayPGMIndex ? 1 : 0, id, SOURCE_INPUT,
                                                Id(kIn, 0), en_AuxLayer);
    testsupport::AddCropEntry(*l, Id(kIn, 0), SOURCE_INPUT, false);
    testsupport::SetWindow(*l, 1920, 1080, 0, 0);
    EXPECT_EQ(AuxCalcWinParam(&s, l, l->layer_info.layer_Identi), ACK_OK);
    return *l;
  }
  unsigned saved_poll_ = 10;
};

// Each erase is its range written, then started, then waited for: a second screen's range
// written between the first's range and its start erases the second range twice and the
// first never.
TEST_F(AuxEraseThreads, EachRangeIsStartedBeforeTheNextIsWritten) {
  BUSL_ScreenManage &a = AuxScreen(0, {{Id(kAux, 0), 0, 0, 1920, 1080}});
  BUSL_ScreenManage &b = AuxScreen(1, {{Id(kAux, 1), 0, 0, 1920, 1080}});
  BUSL_LayerManage &la = Placed(a, 1);
  BUSL_LayerManage &lb = Placed(b, 2);
  const std::size_t from = AnyWrites(kAux).size();
  auto run = [](BUSL_LayerManage &l) {
    for (int i = 0; i < 40; ++i) Aux_ddr_use_ease(&l, 0);
  };
  std::thread other(run, std::ref(lb));
  run(la);
  other.join();
  const std::vector<testsupport::CardWrite> all = AnyWrites(kAux);
  long last = 0;
  int overwritten = 0;
  for (std::size_t n = from; n < all.size(); ++n) {
    if (all[n].addr != 0x19060000 && all[n].addr != 0x19060008) continue;
    if (all[n].addr == 0x19060000 && last == 0x19060000) ++overwritten;
    last = all[n].addr;
  }
  EXPECT_EQ(overwritten, 0);
}

}  // namespace
