// Take and T-bar through the screen group against the in-process chassis, on a clock that
// only the switch's sleeps move: the cut's one acknowledged mix per output slot, the fade's
// rising unacknowledged steps each latched once, the refused effects, the T-bar's start,
// end and exchange, the freeze group, the swap and copy exchanges with their scaler
// release and deep copy, the program copied back to preview, and the requests' screens
// (id 255, repeated, missing, too many).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BUSL_CardAddress.h"
#include "BUSL_ScreenListManage.h"
#include "BUSL_ScreenManage.h"
#include "LayerOnChassis.h"
#include "MIO_JSON.h"
#include "ProtocolFrames.h"
#include "ScreenLayers.h"
#include "ScreenOnChassis.h"
#include "busl_ddr_manage.h"

namespace {

using testsupport::AddLayer;
using testsupport::CardWrite;
using testsupport::InProcessChassis;
using testsupport::Json;
using testsupport::OutputId;

constexpr std::uint8_t kTbar = 0x0D, kTake = 0x0E;
constexpr long kUpdateLatch = 0x2FFFD;

int Submit(std::uint8_t sel, const std::string &payload) {
  return testsupport::GroupRequest(0x13, 2, sel, payload).Run();
}
std::string Items(const std::vector<std::string> &items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "]";
}
std::string Take(int id, int type, int effect, int time = 0, int direction = 0) {
  return R"({"screenId":)" + std::to_string(id) + R"(,"screenType":)" + std::to_string(type) +
         R"(,"switchEffect":{"type":)" + std::to_string(effect) + R"(,"direction":)" +
         std::to_string(direction) + R"(,"time":)" + std::to_string(time) + "}}";
}
std::string Bar(int id, int type, int percent) {
  return R"({"screenId":)" + std::to_string(id) + R"(,"screenType":)" + std::to_string(type) +
         R"(,"tbar":{"percent":)" + std::to_string(percent) + "}}";
}

// The switch's clock: it moves only when the switch sleeps.
std::uint64_t g_now = 0;
std::vector<unsigned> g_sleeps;
void FakeSleep(unsigned ms) {
  g_sleeps.push_back(ms);
  g_now += ms;
}
std::uint64_t FakeNow() { return g_now; }

class ScreenSwitch : public testsupport::LayerOnChassis {
 protected:
  static constexpr std::uint8_t kA = OUTPUT_SLOT_FIRST;
  static constexpr std::uint8_t kB = OUTPUT_SLOT_FIRST + 1;

  void SetUp() override {
    LayerOnChassis::SetUp();
    saved_timing_ = g_switch_timing;
    g_switch_timing = {FakeSleep, FakeNow};
    g_now = 1000;
    g_sleeps.clear();
    saved_signal_timing_ = g_signal_timing;
    g_signal_timing.novs_pulse_ms = 0;
  }
  void TearDown() override {
    ExpectNoBadRequests();
    g_switch_timing = saved_timing_;
    g_signal_timing = saved_signal_timing_;
    LayerOnChassis::TearDown();
  }
  void TwoCards(bool aux = false) {
    std::vector<Placed> cards = {{kA, 0x7746}, {kB, 0x7746}};
    if (aux) cards.push_back({AUX_SLOT, 0x7748});
    Place(cards);
  }
  // A normal screen on connector `connector` of both cards, at 60 Hz.
  BUSL_ScreenManage &Normal(std::uint8_t id, std::uint8_t connector = 0) {
    BUSL_ScreenManage &s = Create(id, NorScreenType);
    Outputs(s, {OutputId(kA, connector), OutputId(kB, connector)});
    s.frame_rate = 6000;
    return s;
  }
  BUSL_ScreenManage &Aux(std::uint8_t id, int rate = 6000) {
    BUSL_ScreenManage &s = Create(id, AuxScreenType);
    Outputs(s, {OutputId(AUX_SLOT, id % 4)});
    s.frame_rate = rate;
    return s;
  }
  void Swap(int mode) {
    ASSERT_EQ(device().DAT_UpdateDeviceSwap(Json(R"({"swap":)" + std::to_string(mode) + "}").get()),
              ACK_OK);
  }

  long Addr(std::uint8_t slot, en_func_module code, int channel = 0) {
    return GetSubCardProtoAddr(slot, Model(slot), code, static_cast<std::uint8_t>(channel), 0, 0);
  }
  std::size_t Mark() {
    SyncLink();
    return chassis_->RequestsOf({"card", "backboard"}).size();
  }
  // From request `from` on, what the switch is made of, in order: "mix <slot> <transparency>",
  // "blend <slot>", "release <slot>" and "update" (a global update); the rest left out.
  std::vector<std::string> Timeline(std::size_t from = 0) {
    SyncLink();
    std::vector<std::string> out;
    const auto all = chassis_->RequestsOf({"card", "backboard"});
    for (std::size_t n = from; n < all.size(); ++n) {
      const InProcessChassis::Request &r = all[n];
      if (r.kind == "backboard") {
        if (r.addr == kUpdateLatch) out.push_back("update");
        continue;
      }
      if (r.slot != kA && r.slot != kB) continue;
      const auto slot = static_cast<std::uint8_t>(r.slot);
      const std::string at = std::to_string(r.slot);
      if (r.addr == Addr(slot, PVW2PGM_CARD) && r.data.size() == 24)
        out.push_back("mix " + at + " " + std::to_string(r.data[2]));
      else if (r.addr >= Addr(slot, BLEND_OUT_CH, 0) && r.addr <= Addr(slot, BLEND_OUT_CH, 3))
        out.push_back("blend " + at);
      else if (r.addr == Addr(slot, RELEASE_SCALER))
        out.push_back("release " + at);
    }
    return out;
  }
  // The mixes of one slot from request `from` on.
  std::vector<int> Mixes(std::uint8_t slot, std::size_t from = 0) {
    std::vector<int> out;
    const std::string prefix = "mix " + std::to_string(slot) + " ";
    for (const std::string &line : Timeline(from))
      if (line.rfind(prefix, 0) == 0) out.push_back(std::stoi(line.substr(prefix.size())));
    return out;
  }
  std::size_t CardRequestsOf(std::uint8_t slot) { return CardRequests(slot).size(); }
  static int StoredIndex(const BUSL_ScreenManage &s) {
    const std::string bytes = testsupport::ReadFile(std::string(s.path) + SCREEN_BLEND_INDEX_FILE);
    return bytes.size() == 1 ? bytes[0] : -1;
  }
  static std::vector<int> Kinds(BUSL_ScreenManage &s, Layer_Status_t scene) {
    std::vector<int> out;
    ZListClass *list = s.SceneOf(scene)->pLayerList;
    for (int i = 0; i < list->count; ++i)
      out.push_back(static_cast<BUSL_LayerManage *>(list->SearchNode(i)->content)
                        ->layer_info.layer_Identi.sceneType);
    return out;
  }

 private:
  BUSL_SwitchTiming saved_timing_;
  BUSL_SignalTiming saved_signal_timing_;
};

// ---------------------------------------------------------------------------------------
// Take: the mix

TEST_F(ScreenSwitch, CutWritesOneAcknowledgedFullMixPerSlotThenTheExchange) {
  TwoCards();
  BUSL_ScreenManage &s = Normal(0);
  const std::size_t from = Mark();
  ASSERT_EQ(Submit(kTake, Items({Take(0, NorScreenType, 0, 10)})), ACK_OK);
  // One step, latched, then the blenders' output channel per output and the latch.
  const std::vector<std::string> timeline = Timeline(from);
  const std::vector<std::string> head(timeline.begin(), timeline.begin() + 3);
  EXPECT_EQ(head, (std::vector<std::string>{"mix " + std::to_string(kA) + " 128",
                                            "mix " + std::to_string(kB) + " 128", "update"}));
  EXPECT_EQ(Mixes(kA, from), std::vector<int>{128});
  const std::vector<std::string> tail(timeline.end() - 4, timeline.end() - 1);
  EXPECT_EQ(tail, (std::vector<std::string>{"blend " + std::to_string(kA),
                                            "blend " + std::to_string(kB), "update"}));
  EXPECT_TRUE(s.PlayPGMIndex);
  EXPECT_EQ(StoredIndex(s), 1);
  // The program is now bank 1: the full mix is transparency 0 there.
  const std::size_t second = Mark();
  ASSERT_EQ(Submit(kTake, Items({Take(0, NorScreenType, 0)})), ACK_OK);
  EXPECT_EQ(Mixes(kA, second), std::vector<int>{0});
  EXPECT_FALSE(s.PlayPGMIndex);

  // A slot that refuses the cut: 20 reaches the client, nothing changes hands, and what was
  // sent is latched all the same.
  Refuse(kA, Addr(kA, PVW2PGM_CARD), 7);
  const std::size_t refused = Mark();
  EXPECT_EQ(Submit(kTake, Items({Take(0, NorScreenType, 0)})), ACK_MANAGE_MIO_ERROR);
  EXPECT_FALSE(s.PlayPGMIndex);
  EXPECT_EQ(StoredIndex(s), 0);
  EXPECT_EQ(Timeline(refused).back(), "update");
}

TEST_F(ScreenSwitch, FadeStepsRiseToFullEachLatchedOnceWithoutWaitingForTheCards) {
  TwoCards();
  BUSL_ScreenManage &s = Normal(0);
  // The cards' refusals go unnoticed: a fade does not wait for their answers.
  Refuse(kA, Addr(kA, PVW2PGM_CARD), 7, 1000);
  const std::size_t from = Mark();
  const std::uint64_t start = g_now;
  ASSERT_EQ(Submit(kTake, Items({Take(0, NorScreenType, 1, 10)})), ACK_OK);
  const std::vector<int> a = Mixes(kA, from);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a.back(), 128);
  EXPECT_LE(a.size(), 128u);
  EXPECT_GT(a.size(), 50u);
  for (std::size_t i = 1; i < a.size(); ++i) EXPECT_LT(a[i - 1], a[i]) << i;
  EXPECT_EQ(Mixes(kB, from), a);
  // Every step: both slots, then one update; at least 10 ms apart, done near one second.
  const std::vector<std::string> timeline = Timeline(from);
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(timeline[3 * i + 2], "update") << i;
    EXPECT_EQ(timeline[3 * i], "mix " + std::to_string(kA) + " " + std::to_string(a[i]));
  }
  EXPECT_GE(g_now - start, 1000u);
  EXPECT_LT(g_now - start, 1100u);
  EXPECT_TRUE(s.PlayPGMIndex);
}

TEST_F(ScreenSwitch, FadeOfNoTimeIsFullAtOnceAndOtherEffectsAreRefusedUntouched) {
  TwoCards();
  BUSL_ScreenManage &s = Normal(0);
  std::size_t from = Mark();
  ASSERT_EQ(Submit(kTake, Items({Take(0, NorScreenType, 1, 0)})), ACK_OK);
  EXPECT_EQ(Mixes(kA, from), std::vector<int>{128});
  EXPECT_TRUE(s.PlayPGMIndex);
  // A wipe: 17, no card request and no scene change.
  for (int effect : {2, 12, 24}) {
    SCOPED_TRACE(effect);
    const std::size_t a = CardRequestsOf(kA), b = CardRequestsOf(kB), sleeps = g_sleeps.size();
    EXPECT_EQ(Submit(kTake, Items({Take(0, NorScreenType, effect, 5)})), ACK_MANAGE_DATA_MISMATCH);
    EXPECT_EQ(CardRequestsOf(kA), a);
    EXPECT_EQ(CardRequestsOf(kB), b);
    EXPECT_TRUE(s.PlayPGMIndex);
    EXPECT_EQ(g_sleeps.size(), sleeps);
    EXPECT_EQ(s.pScreenSwitchEffectData->GetInt("type", -1), effect) << "kept as stored";
  }
}

// ---------------------------------------------------------------------------------------
// T-bar

TEST_F(ScreenSwitch, TbarMovesTheMixAndExchangesAtTheEndOrRescansOnAReturnToZero) {
  TwoCards();
  BUSL_ScreenManage &s = Normal(0);
  AddLayer(&s, 0, 1, SOURCE_INPUT, 0x10000);
  AddLayer(&s, 1, 2, SOURCE_INPUT, 0x10100);
  const std::string stored_bar = testsupport::Stored(s.pScreenTbarData);
  ASSERT_TRUE(device().noVSEnableData->SetInt("noVSEnable", 1));
  ASSERT_TRUE(s.pScreenNoVSData->SetInt("enable", 1));
  std::vector<int> walked;
  g_layer_hooks._ForeachLayerForNoVS = [&](BUSL_LayerManage &l) {
    walked.push_back(l.layer_info.layer_Identi.layerId);
    return false;
  };
  struct Step {
    int percent;
    int mix;
    bool exchanged;
    std::vector<int> walked;  // the layers the no-signal state was looked up for
  };
  const Step steps[] = {
      {0, 0, false, {}},        // at rest, nothing starts
      {50, 64, false, {1, 2}},  // the movement starts: both scenes looked at
      {0, 0, false, {1}},       // back to 0: it ends, the program rescanned
      {50, 64, false, {1, 2}}, {100, 128, true, {1, 2}},  // the end: the scenes change hands
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.percent);
    walked.clear();
    const bool before = s.PlayPGMIndex;
    const std::size_t from = Mark();
    ASSERT_EQ(Submit(kTbar, Items({Bar(0, NorScreenType, step.percent)})), ACK_OK);
    // The mix of bank 0's program is its transparency.
    EXPECT_EQ(Mixes(kA, from), std::vector<int>{step.mix});
    EXPECT_EQ(s.PlayPGMIndex != before, step.exchanged);
    EXPECT_EQ(walked, step.walked);
  }
  EXPECT_EQ(s.Tbar_finish, 1);
  EXPECT_EQ(StoredIndex(s), 1);
  // Positions are not stored: the bar moves too often.
  EXPECT_EQ(testsupport::Stored(s.pScreenTbarData), stored_bar);
  EXPECT_EQ(s.pScreenTbarData->GetInt("percent", -1), 100);
  // A refused position reaches the client.
  Refuse(kB, Addr(kB, PVW2PGM_CARD), 7);
  EXPECT_EQ(Submit(kTbar, Items({Bar(0, NorScreenType, 30)})), ACK_MANAGE_MIO_ERROR);
}

TEST_F(ScreenSwitch, AuxScreensAloneChangeOnlyAtTheEndFrozenForThreeFramesAroundTheExchange) {
  TwoCards(true);
  BUSL_ScreenManage &a = Aux(0);
  BUSL_ScreenManage &b = Aux(1, 5000);
  // The AUX card's freeze mask, bit n for connector n, as written.
  auto masks = [&] {
    std::vector<int> out;
    for (const CardWrite &w : AnyWrites(AUX_SLOT))
      if (w.addr == 0x19000080 && w.data.size() == 1) out.push_back(w.data[0]);
    return out;
  };
  ASSERT_EQ(Submit(kTbar, Items({Bar(0, AuxScreenType, 50), Bar(1, AuxScreenType, 50)})), ACK_OK);
  // One at the end and one not: none is frozen.
  ASSERT_EQ(Submit(kTbar, Items({Bar(0, AuxScreenType, 100), Bar(1, AuxScreenType, 50)})), ACK_OK);
  EXPECT_FALSE(a.PlayPGMIndex);
  EXPECT_FALSE(b.PlayPGMIndex);
  EXPECT_TRUE(g_sleeps.empty());
  EXPECT_TRUE(masks().empty());

  ASSERT_EQ(Submit(kTbar, Items({Bar(0, AuxScreenType, 100), Bar(1, AuxScreenType, 100)})), ACK_OK);
  EXPECT_TRUE(a.PlayPGMIndex);
  EXPECT_TRUE(b.PlayPGMIndex);
  EXPECT_EQ(StoredIndex(a), 1);
  // Both frozen; each copy exchange freezes its screen again and releases it; then both
  // are released: none is left frozen.
  EXPECT_EQ(masks(), (std::vector<int>{1, 3, 3, 2, 2, 0, 0, 0}));
  // Three frames of the slowest (50 Hz: 60 ms) after the freeze, each screen's copy
  // exchange (one frame, then three, at its own rate), then three after the exchange and
  // three after the release.
  EXPECT_EQ(g_sleeps, (std::vector<unsigned>{60, 16, 50, 20, 60, 60, 60}));
}

TEST_F(ScreenSwitch, FrozenScreensSwapUnderTheirLockAndAreRecalculatedWithoutIt) {
  TwoCards(true);
  Swap(SWAP_TAKE_MODE);
  // 10 Hz: three frames are 300 ms, past what a byte holds.
  BUSL_ScreenManage &a = Aux(0, 1000);
  AddLayer(&a, 0, 1, SOURCE_INPUT, 0x10000, en_AuxLayer);
  AddLayer(&a, 1, 2, SOURCE_INPUT, 0x10100, en_AuxLayer);
  std::vector<std::vector<int>> placed;
  g_layer_hooks.Func_setLayerCalcParam = [&](BUSL_LayerManage &, Layer_Identi_t id, std::uint8_t) {
    const bool free = pthread_rwlock_trywrlock(&a.rwlock) == 0;
    if (free) pthread_rwlock_unlock(&a.rwlock);
    placed.push_back({id.layerId, id.sceneType, free});
    return ACK_OK;
  };
  ASSERT_EQ(Submit(kTbar, Items({Bar(0, AuxScreenType, 100)})), ACK_OK);
  EXPECT_TRUE(a.PlayPGMIndex);
  EXPECT_EQ(StoredIndex(a), 1);
  EXPECT_EQ(Kinds(a, LAYER_IN_PGM), std::vector<int>{LAYER_IN_PGM});
  EXPECT_EQ(testsupport::Layers(&a, 1)[0][0], 2);
  // Every layer of the screen recalculated with its new scene, the screen's lock free.
  EXPECT_EQ(placed, (std::vector<std::vector<int>>{{1, LAYER_IN_PVW, 1}, {2, LAYER_IN_PGM, 1}}));
  EXPECT_EQ(g_sleeps, (std::vector<unsigned>{300, 300, 300}));
}

// Another port's take may be switching the same screen: its HDCP state is read while the
// screen is held for reading, and not for writing.
TEST_F(ScreenSwitch, HdcpStateIsUpdatedUnderTheScreensReadLock) {
  TwoCards(true);
  BUSL_ScreenManage &mvr = Create(0, MvrScreenType);
  // In both scenes: the exchange leaves the program a layer whichever way it runs.
  AddLayer(&mvr, 0, 1, SOURCE_INPUT, 0x10000, en_MvrLayer);
  AddLayer(&mvr, 1, 2, SOURCE_INPUT, 0x10000, en_MvrLayer);
  std::vector<std::string> held;
  g_layer_hooks.Func_UpdateMvrLayerHdcp = [&](BUSL_ScreenManage *s, BUSL_LayerManage &) {
    const bool no_writer = pthread_rwlock_trywrlock(&s->rwlock) != 0;
    const bool readable = pthread_rwlock_tryrdlock(&s->rwlock) == 0;
    if (!no_writer) pthread_rwlock_unlock(&s->rwlock);
    if (readable) pthread_rwlock_unlock(&s->rwlock);
    held.push_back(no_writer && readable ? "read" : no_writer ? "write" : "none");
    return ACK_OK;
  };
  for (const auto &[code, item] : {std::pair{kTake, Take(0, MvrScreenType, 0)},
                                   std::pair{kTbar, Bar(0, MvrScreenType, 100)}}) {
    SCOPED_TRACE(item);
    held.clear();
    ASSERT_EQ(Submit(code, Items({item})), ACK_OK);
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(held, std::vector<std::string>(held.size(), "read"));
  }
}

// ---------------------------------------------------------------------------------------
// The exchanges

TEST_F(ScreenSwitch, CopyExchangePromotesThePreviewReleasesTheOldProgramAndCopiesItAfresh) {
  TwoCards();
  BUSL_ScreenManage &s = Normal(0);
  // The program (scene list 0, bank 8-15) holds scalers on both cards.
  BUSL_LayerManage *old = AddLayer(&s, 0, 1, SOURCE_INPUT, 0x10000);
  old->layerScalerInfo.old_slot[0] = kA;
  old->layerScalerInfo.old_slot[1] = kB;
  old->layerScalerInfo.old_slot_num = 2;
  Occupy(kA, 8, 0, 1);
  Occupy(kB, 9, 0, 1);
  Pool(kA).ScalerInfo[8].zoom_scaler[2] = {1, 1, 0, 0, LAYER_IN_PGM, 0};
  // The preview: a plain layer and a bound cut&fill pair, the cut layer first.
  AddLayer(&s, 1, 4, SOURCE_INPUT, 0x10100);
  AddLayer(&s, 1, 5, SOURCE_NO_SOURCE, 0, en_CutLayer)->layer_info.layer_cutFill.enable = 1;
  AddLayer(&s, 1, 5, SOURCE_INPUT, 0x10200)->layer_info.layer_cutFill.enable = 1;
  std::vector<std::vector<int>> placed;
  g_layer_hooks.Func_setLayerCalcParam = [&](BUSL_LayerManage &, Layer_Identi_t id,
                                             std::uint8_t f) {
    placed.push_back({id.layerId, id.layerType, id.sceneType, f});
    return ACK_OK;
  };
  const int records = PoolInUse();
  const std::size_t from = Mark();
  ASSERT_EQ(Submit(kTake, Items({Take(0, NorScreenType, 0)})), ACK_OK);

  EXPECT_TRUE(s.PlayPGMIndex);
  EXPECT_EQ(StoredIndex(s), 1);
  EXPECT_EQ(testsupport::Layers(&s, 1), testsupport::Layers(&s, 0));
  EXPECT_EQ(Kinds(s, LAYER_IN_PGM), (std::vector<int>{2, 2, 2}));
  EXPECT_EQ(Kinds(s, LAYER_IN_PVW), (std::vector<int>{4, 4, 4}));
  // The old program's record went back, the copies took three.
  EXPECT_EQ(PoolInUse(), records - 1 + 3);
  auto *copy =
      static_cast<BUSL_LayerManage *>(s.ScenePlayManage[0]->pLayerList->SearchNode(0)->content);
  EXPECT_EQ(std::string(copy->path),
            std::string(s.ScenePlayManage[0]->path) + "NorLayer/NorLayer4/");
  EXPECT_EQ(copy->layer_info.layer_source.id, 0x10100u);
  // The pair was placed once, by its fill member, once both copies were in.
  EXPECT_EQ(placed, (std::vector<std::vector<int>>{{5, en_NorLayer, LAYER_IN_PVW, 1}}));
  // One release per slot, in slot order, naming the freed scalers.
  std::vector<std::string> releases;
  for (const std::string &line : Timeline(from))
    if (line.rfind("release", 0) == 0) releases.push_back(line);
  EXPECT_EQ(releases, (std::vector<std::string>{"release " + std::to_string(kA),
                                                "release " + std::to_string(kB)}));
  std::vector<std::uint8_t> expect(80, 0);
  expect[8 * 5] = 1;
  expect[8 * 5 + 1 + 2] = 1;
  std::vector<std::uint8_t> got;
  for (const CardWrite &w : WritesAt(kA, Addr(kA, RELEASE_SCALER))) got = w.data;
  EXPECT_EQ(got, expect);
  EXPECT_TRUE(AllFree(kA));
  EXPECT_TRUE(AllFree(kB));
  // The copy waits a frame after the freeze and three before the release of the preview.
  EXPECT_EQ(std::vector<unsigned>(g_sleeps.end() - 2, g_sleeps.end()),
            (std::vector<unsigned>{16, 50}));
}

TEST_F(ScreenSwitch, SwapExchangeRelabelsBothScenesAndTwoTakesRestoreTheIndex) {
  TwoCards();
  Swap(SWAP_TAKE_MODE);
  BUSL_ScreenManage &s = Normal(0);
  AddLayer(&s, 0, 1, SOURCE_INPUT, 0x10000);
  AddLayer(&s, 1, 2, SOURCE_INPUT, 0x10100);
  AddLayer(&s, 1, 3, SOURCE_INPUT, 0x10200);
  const int records = PoolInUse();
  const std::size_t from = Mark();
  ASSERT_EQ(Submit(kTake, Items({Take(0, NorScreenType, 0)})), ACK_OK);
  EXPECT_TRUE(s.PlayPGMIndex);
  EXPECT_EQ(StoredIndex(s), 1);
  EXPECT_EQ(testsupport::Layers(&s, 1), (std::vector<std::vector<int>>{{2, 2, 0}, {3, 2, 0}}));
  EXPECT_EQ(Kinds(s, LAYER_IN_PGM), (std::vector<int>{2, 2}));
  EXPECT_EQ(Kinds(s, LAYER_IN_PVW), (std::vector<int>{4}));
  EXPECT_EQ(PoolInUse(), records);
  for (const std::string &line : Timeline(from))
    EXPECT_EQ(line.rfind("release", 0), std::string::npos);
  ASSERT_EQ(Submit(kTake, Items({Take(0, NorScreenType, 1, 2)})), ACK_OK);
  EXPECT_FALSE(s.PlayPGMIndex);
  EXPECT_EQ(StoredIndex(s), 0);
  EXPECT_EQ(Kinds(s, LAYER_IN_PGM), (std::vector<int>{2}));
}

TEST_F(ScreenSwitch, ProgramMatchRebuildsThePreviewAsACopyAndKeepsTheIndex) {
  TwoCards();
  BUSL_ScreenManage &s = Normal(0);
  AddLayer(&s, 0, 1, SOURCE_INPUT, 0x10000);
  BUSL_LayerManage *stale = AddLayer(&s, 1, 7, SOURCE_INPUT, 0x10100);
  stale->layerScalerInfo.old_slot[0] = kB;
  stale->layerScalerInfo.old_slot_num = 1;
  Occupy(kB, 2, 0, 7);  // the preview's bank while PlayPGMIndex is 0
  const std::string leftover = std::string(s.ScenePlayManage[1]->path) + "NorLayer/old";
  testsupport::WriteFile(leftover, "x");
  const std::size_t from = Mark();
  ASSERT_EQ(Submit(kTake, Items({Take(0, NorScreenType, 0, 0, 1)})), ACK_OK);
  EXPECT_FALSE(s.PlayPGMIndex);
  EXPECT_EQ(testsupport::Layers(&s, 1), (std::vector<std::vector<int>>{{1, 2, 0}}));
  EXPECT_EQ(Kinds(s, LAYER_IN_PVW), (std::vector<int>{4}));
  EXPECT_EQ(Kinds(s, LAYER_IN_PGM), (std::vector<int>{2}));
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_TRUE(Mixes(kA, from).empty()) << "no mix stage";
  std::vector<std::string> releases;
  for (const std::string &line : Timeline(from))
    if (line.rfind("release", 0) == 0) releases.push_back(line);
  EXPECT_EQ(releases, std::vector<std::string>{"release " + std::to_string(kB)});
  EXPECT_TRUE(AllFree(kB));
}

// ---------------------------------------------------------------------------------------
// The request's screens

TEST_F(ScreenSwitch, AllScreensTakeTheSelectedUnfrozenOnesOnceEach) {
  TwoCards();
  Swap(SWAP_TAKE_MODE);
  BUSL_ScreenManage &on = Normal(0);
  BUSL_ScreenManage &frozen = Normal(1, 1);
  BUSL_ScreenManage &off = Normal(2, 2);
  ASSERT_TRUE(on.pScreenBaseData->SetInt("selected", 1));
  ASSERT_TRUE(frozen.pScreenBaseData->SetInt("selected", 1));
  ASSERT_TRUE(frozen.pScreenBaseData->SetInt("freeze", 1));
  // Named through 255 and again by id: the swap runs once (twice would restore it).
  ASSERT_EQ(Submit(kTake, Items({Take(255, NorScreenType, 1), Take(0, NorScreenType, 1, 3),
                                 Take(255, MvrScreenType, 1)})),
            ACK_OK);
  EXPECT_TRUE(on.PlayPGMIndex);
  EXPECT_FALSE(frozen.PlayPGMIndex);
  EXPECT_FALSE(off.PlayPGMIndex);
  EXPECT_EQ(testsupport::Stored(on.pScreenSwitchEffectData),
            R"({"type":1,"direction":0,"time":3})");
  EXPECT_EQ(frozen.pScreenSwitchEffectData->GetInt("type", -1), 0);
  EXPECT_EQ(off.pScreenSwitchEffectData->GetInt("type", -1), 0);
}

TEST_F(ScreenSwitch, RequestsThatCannotBeSwitchedWholeSwitchNothing) {
  TwoCards(true);
  BUSL_ScreenManage &s = Normal(0);
  std::vector<BUSL_ScreenManage *> aux_screens;
  for (std::uint8_t id = 0; id <= AUX_SCREEN_MAX_ID; ++id) {
    aux_screens.push_back(&Aux(id));
    ASSERT_TRUE(aux_screens.back()->pScreenBaseData->SetInt("selected", 1));
  }
  BUSL_ScreenManage &mvr = Create(0, MvrScreenType);
  std::vector<std::string> many_takes, many_bars;
  for (int i = 0; i < SWITCH_SCREEN_MAX + 1; ++i) {
    many_takes.push_back(Take(0, NorScreenType, 0));
    many_bars.push_back(Bar(0, NorScreenType, 100));
  }
  const struct {
    const char *what;
    std::uint8_t code;
    std::string payload;
    int answer;
    // The setting object of the screen refused for want of room: kept, in memory and file.
    DAT_DataClass *refused = nullptr;
  } cases[] = {
      {"38 take items", kTake, Items(many_takes), ACK_PROTOCOL_JSON_INCOMPLETE},
      {"38 T-bar items", kTbar, Items(many_bars), ACK_PROTOCOL_LENGTH_ERROR},
      {"six screens to freeze", kTake,
       Items(
           {Take(0, NorScreenType, 0), Take(255, AuxScreenType, 0), Take(0, MvrScreenType, 1, 9)}),
       ACK_PROTOCOL_JSON_INCOMPLETE, mvr.pScreenSwitchEffectData},
      {"six screens to freeze, the last in the id 255 walk", kTake,
       Items({Take(0, MvrScreenType, 0), Take(255, AuxScreenType, 1, 9)}),
       ACK_PROTOCOL_JSON_INCOMPLETE, aux_screens.back()->pScreenSwitchEffectData},
      {"six screens to freeze, T-bar", kTbar,
       Items({Bar(0, AuxScreenType, 100), Bar(1, AuxScreenType, 100), Bar(2, AuxScreenType, 100),
              Bar(3, AuxScreenType, 100), Bar(4, AuxScreenType, 100), Bar(0, MvrScreenType, 40)}),
       ACK_PROTOCOL_LENGTH_ERROR, mvr.pScreenTbarData},
      {"a missing screen", kTake, Items({Take(0, NorScreenType, 1, 7), Take(9, NorScreenType, 0)}),
       ACK_PROTOCOL_ID_NOTEXIST},
      {"a missing screen, T-bar", kTbar,
       Items({Bar(0, NorScreenType, 100), Bar(9, NorScreenType, 1)}), ACK_PROTOCOL_ID_NOTEXIST},
      {"no effect type", kTake,
       Items({R"({"screenId":0,"screenType":2,"switchEffect":{"direction":0}})"}),
       ACK_PROTOCOL_JSON_INCOMPLETE},
      {"no screen type", kTbar, Items({R"({"screenId":0,"tbar":{"percent":100}})"}),
       ACK_MANAGE_RAM_ERROR},
      {"no T-bar section", kTbar, Items({R"({"screenId":0,"screenType":2})"}),
       ACK_PROTOCOL_JSON_INCOMPLETE},
      {"no array", kTake, "{", ACK_PROTOCOL_JSON_INCOMPLETE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t a = CardRequestsOf(kA), aux = CardRequestsOf(AUX_SLOT);
    const std::size_t updates = GlobalUpdates();
    const auto file = [&]() -> std::string {
      return c.refused != nullptr ? testsupport::Stored(c.refused) : "";
    };
    const std::string kept = testsupport::Render(c.refused), kept_file = file();
    EXPECT_EQ(Submit(c.code, c.payload), c.answer);
    EXPECT_EQ(testsupport::Render(c.refused), kept);
    EXPECT_EQ(file(), kept_file);
    EXPECT_EQ(CardRequestsOf(kA), a);
    EXPECT_EQ(CardRequestsOf(AUX_SLOT), aux);
    EXPECT_EQ(GlobalUpdates(), updates);
    EXPECT_FALSE(s.PlayPGMIndex);
    EXPECT_FALSE(mvr.PlayPGMIndex);
    EXPECT_TRUE(g_sleeps.empty());
  }
  // The items before the missing screen keep their stored effect.
  EXPECT_EQ(testsupport::Stored(s.pScreenSwitchEffectData), R"({"type":1,"direction":0,"time":7})");
}

// ---------------------------------------------------------------------------------------
// The scene list's release of its scalers

TEST_F(ScreenSwitch, ClosingAllLayersReportsWhatCameFreeAndClosesTheOtherKindsOneByOne) {
  TwoCards(true);
  BUSL_ScreenManage &s = Normal(0);
  BUSL_ScenePlayManage &pgm = *s.SceneOf(LAYER_IN_PGM);
  EXPECT_EQ(pgm.BUSL_CloseAllLayer(), ACK_OK);
  EXPECT_TRUE(WritesAt(kA, Addr(kA, RELEASE_SCALER)).empty());

  // A cut&fill pair sharing scaler 10 of kA, and a background layer.
  BUSL_LayerManage *fill = AddLayer(&s, 0, 3, SOURCE_INPUT, 0x10000);
  BUSL_LayerManage *cut = AddLayer(&s, 0, 4, SOURCE_NO_SOURCE, 0, en_CutLayer);
  AddLayer(&s, 0, 9, SOURCE_BKG, 1, en_BkgLayer);
  for (BUSL_LayerManage *l : {fill, cut}) {
    l->layerScalerInfo.old_slot[0] = kA;
    l->layerScalerInfo.old_slot_num = 1;
  }
  ShrinkScalerInfo_t &shared = Pool(kA).ScalerInfo[10].shrink_scaler;
  Occupy(kA, 10, 0, 3);
  shared.bind_times = 2;
  shared.layer_id_list[1] = 4;
  // Refused with a table of another length, nothing changed.
  CardUsedScalerInfo_t table[SLOT_NUM] = {};
  EXPECT_EQ(BUSL_GetLayerUsedScalerInfoAndClean(fill, table, SLOT_NUM - 1),
            ACK_MANAGE_DATA_MISMATCH);
  EXPECT_EQ(shared.bind_times, 2);
  // One binding goes: the scaler is not free yet.
  EXPECT_EQ(BUSL_GetLayerUsedScalerInfoAndClean(fill, table, SLOT_NUM), ACK_OK);
  EXPECT_EQ(shared.bind_times, 1);
  EXPECT_EQ(shared.layer_id_list[0], 4);
  EXPECT_EQ(table[kA].is_used, 0);
  EXPECT_EQ(fill->layerScalerInfo.old_slot_num, 0);

  std::vector<int> closed;
  g_layer_hooks.Func_CloseLayer = [&](BUSL_LayerManage &l) {
    closed.push_back(l.layer_info.layer_Identi.layerId);
    return ACK_OK;
  };
  EXPECT_EQ(pgm.BUSL_CloseAllLayer(), ACK_OK);
  EXPECT_EQ(closed, std::vector<int>{9});
  const std::vector<CardWrite> sent = WritesAt(kA, Addr(kA, RELEASE_SCALER));
  ASSERT_EQ(sent.size(), 1u);
  std::vector<std::uint8_t> expect(80, 0);
  expect[10 * 5] = 1;
  EXPECT_EQ(sent[0].data, expect);
  EXPECT_EQ(shared.screen_id, 0xFF);
  EXPECT_EQ(pgm.pLayerList->count, 3) << "the layers stay";
  // A refusal is the answer.
  cut->layerScalerInfo.old_slot[0] = kB;
  cut->layerScalerInfo.old_slot_num = 1;
  Occupy(kB, 12, 0, 4);
  Refuse(kB, Addr(kB, RELEASE_SCALER), 7);
  EXPECT_EQ(pgm.BUSL_CloseAllLayer(), 7);

  // An AUX screen's program layer frees every AUX scaler and memory block of its screen,
  // and the zoom scaler of each output position it had.
  BUSL_ScreenManage &a = Aux(2);
  BUSL_LayerManage *aux = AddLayer(&a, 0, 1, SOURCE_INPUT, 0x10000, en_AuxLayer);
  aux->layerScalerInfo.old_intf[0].interface_pos = 3;
  aux->layerScalerInfo.old_intf[1].interface_pos = 6;  // beyond the card's zoom scalers
  aux->layerScalerInfo.old_intf_num = 2;
  AuxScalerInfo_t &card = Pool(AUX_SLOT).AuxScalerInfo;
  card.shrink_scaler[1] = {1, {1, 0xFF}, en_AuxLayer, 0, 1, 2, LAYER_IN_PGM, 0, 0, 0};
  card.shrink_scaler[5] = {1, {1, 0xFF}, en_AuxLayer, 0, 5, 2, LAYER_IN_PGM, 0, 0, 0};
  card.shrink_scaler[6] = {1, {1, 0xFF}, en_AuxLayer, 0, 6, 3, LAYER_IN_PGM, 0, 0, 0};
  card.zoom_scaler[3] = {1, 1, 3, 2, LAYER_IN_PGM, 0};
  ASSERT_EQ(Pool(AUX_SLOT).DDRBlockAlloc(2, 2), 0);
  CardUsedScalerInfo_t aux_table[SLOT_NUM] = {};
  EXPECT_EQ(BUSL_GetLayerUsedScalerInfoAndClean(aux, aux_table, SLOT_NUM), ACK_OK);
  EXPECT_EQ(card.shrink_scaler[1].bind_times, 0);
  EXPECT_EQ(card.shrink_scaler[5].bind_times, 0);
  EXPECT_EQ(card.shrink_scaler[6].bind_times, 1) << "another screen's";
  EXPECT_EQ(card.zoom_scaler[3].bind_sta, 0);
  std::uint32_t start = 0;
  EXPECT_EQ(Pool(AUX_SLOT).DDRBlockInfoGet(2, &start), 0);
  const CardUsedScalerInfo_t &e = aux_table[AUX_SLOT];
  EXPECT_EQ(e.is_used, 1);
  EXPECT_EQ(e.slotId, AUX_SLOT);
  EXPECT_EQ(e.usedScalerInfo[1].shrinkScalerId, 1);
  EXPECT_EQ(e.usedScalerInfo[5].shrinkScalerId, 1);
  EXPECT_EQ(e.usedScalerInfo[5].zoomScalerId[3], 1) << "behind the last shrink scaler freed";
  EXPECT_EQ(e.usedScalerInfo[6].shrinkScalerId, 0);
}

// Without hooks, each kind of layer goes its own way on the scene's screen: the AUX layer's
// scalers are reported to the AUX card, the logo layer is closed, and no layer's screen goes
// missing. (Under TSan: the screen is found before the walk takes the layer list's lock.)
TEST_F(ScreenSwitch, ClosingAllLayersOfAnAuxScreenFreesItsAuxScalersAndClosesTheRest) {
  TwoCards(true);
  BUSL_ScreenManage &a = Aux(2);
  AddLayer(&a, 0, 1, SOURCE_INPUT, 0x10000, en_AuxLayer);
  AddLayer(&a, 0, 2, SOURCE_LOGO, 1, en_LogoLayer);
  Pool(AUX_SLOT).AuxScalerInfo.shrink_scaler[4] = {1, {1, 0xFF},    en_AuxLayer, 0, 4,
                                                   2, LAYER_IN_PGM, 0,           0, 0};
  EXPECT_EQ(a.SceneOf(LAYER_IN_PGM)->BUSL_CloseAllLayer(), ACK_OK);
  EXPECT_EQ(Pool(AUX_SLOT).AuxScalerInfo.shrink_scaler[4].bind_times, 0);
  const std::vector<CardWrite> sent = WritesAt(AUX_SLOT, Addr(AUX_SLOT, RELEASE_SCALER));
  ASSERT_EQ(sent.size(), 1u);
  std::vector<std::uint8_t> expect(80, 0);
  expect[4 * 5] = 1;
  EXPECT_EQ(sent[0].data, expect);
  EXPECT_EQ(log_.Count("FUNCTION: Func_CloseLayer (screen 2, layer 2)"), 1);
  EXPECT_EQ(log_.Count("not found"), 0);
}

// Two screens on one card, each with a program layer of the same id: closing the one leaves
// the other's zoom scalers bound and unreported.
TEST_F(ScreenSwitch, ClosingALayerLeavesTheZoomScalersOfAnotherScreensLayerOfTheSameId) {
  TwoCards();
  BUSL_ScreenManage &a = Normal(0, 0);
  Normal(1, 1);
  BUSL_LayerManage *mine = AddLayer(&a, 0, 1, SOURCE_INPUT, 0x10000);
  mine->layerScalerInfo.old_slot[0] = kA;
  mine->layerScalerInfo.old_slot_num = 1;
  Occupy(kA, 8, 0, 1);
  Pool(kA).ScalerInfo[8].zoom_scaler[0] = {1, 1, 0, 0, LAYER_IN_PGM, 0};
  // Screen 1's own program layer 1 on scaler 9 of the same bank.
  Occupy(kA, 9, 1, 1);
  Pool(kA).ScalerInfo[9].zoom_scaler[1] = {1, 1, 1, 1, LAYER_IN_PGM, 0};
  CardUsedScalerInfo_t table[SLOT_NUM] = {};
  ASSERT_EQ(BUSL_GetLayerUsedScalerInfoAndClean(mine, table, SLOT_NUM), ACK_OK);
  EXPECT_EQ(table[kA].usedScalerInfo[8].shrinkScalerId, 1);
  EXPECT_EQ(table[kA].usedScalerInfo[8].zoomScalerId[0], 1);
  EXPECT_EQ(Shrink(kA, 9).bind_times, 1);
  EXPECT_EQ(Pool(kA).ScalerInfo[9].zoom_scaler[1].bind_sta, 1) << "screen 1's zoom scaler";
  EXPECT_EQ(table[kA].usedScalerInfo[9].zoomScalerId[1], 0) << "nor sent to the card";
}

TEST_F(ScreenSwitch, DeepCopyRefusesALayerOfNoKnownKind) {
  TwoCards();
  BUSL_ScreenManage &s = Normal(0);
  AddLayer(&s, 0, 1, SOURCE_INPUT, 0x10000, static_cast<EN_LAYER_TYPE>(3));
  std::uint8_t kind = LAYER_IN_PVW;
  ZListClass *from = s.ScenePlayManage[0]->pLayerList;
  EXPECT_EQ(BUSL_ScenePlayManage::Func_ForeachDeepCopyLayerList(
                from, from->SearchNode(0), 0, s.ScenePlayManage[0], s.ScenePlayManage[1], &kind),
            ACK_MANAGE_DATA_MISMATCH);
  EXPECT_EQ(s.ScenePlayManage[1]->pLayerList->count, 0);
  EXPECT_EQ(BUSL_ScenePlayManage::Func_ForeachDeepCopyLayerList(from, from->SearchNode(0), 0,
                                                                nullptr, nullptr, &kind),
            ACK_MANAGE_RAM_ERROR);
}

}  // namespace

namespace {

// A deletion from the other port while a take runs: the take holds the screen's list, so
// the deletion waits for its end and the screen is never freed under it.
class ScreenSwitchThreads : public ScreenSwitch {};

std::function<void()> g_first_sleep;
void SleepStartingOnce(unsigned ms) {
  if (g_first_sleep) {
    auto start = std::move(g_first_sleep);
    g_first_sleep = nullptr;
    start();
  }
  FakeSleep(ms);
}

TEST_F(ScreenSwitchThreads, ADeletionWaitsForTheTakeThatNamesTheScreen) {
  TwoCards();
  BUSL_ScreenManage &s = Normal(0);
  AddLayer(&s, 1, 2, SOURCE_INPUT, 0x10100);
  std::atomic<bool> deleted{false};
  std::thread deletion;
  g_first_sleep = [&] {
    deletion = std::thread([&] {
      EXPECT_EQ(lists().Func_DeleteScreen(0, NorScreenType), ACK_OK);
      deleted = true;
    });
    // Long enough for the deletion to reach the list's lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(deleted);
  };
  g_switch_timing.sleep_ms = SleepStartingOnce;
  const std::size_t from = Mark();
  ASSERT_EQ(Submit(kTake, Items({Take(0, NorScreenType, 1, 3)})), ACK_OK);
  deletion.join();
  EXPECT_TRUE(deleted);
  // The fade ran to its end and the exchange followed, before the deletion.
  EXPECT_EQ(Mixes(kA, from).back(), 128);
  const std::vector<std::string> timeline = Timeline(from);
  EXPECT_NE(std::find(timeline.begin(), timeline.end(), "blend " + std::to_string(kA)),
            timeline.end());
  EXPECT_EQ(lists().Func_SearchScreen(0, NorScreenType), nullptr);
}

}  // namespace
