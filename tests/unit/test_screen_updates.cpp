// A screen's setting updates against the in-process chassis: what an enable sends for a
// mosaic sent again, an output added, removed, cropped or only the window moved, a new
// reference refresh and the device genlock; the refusals of an enable that does not fit
// the chassis; the scaler freeze of each kind of screen; the clearing of a screen at its
// deletion; the general, no-signal and layer-detail sections; and the HDCP state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "BUSL_CardAddress.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_LayerManage.h"
#include "BUSL_ScalerManage.h"
#include "BUSL_ScreenListManage.h"
#include "BUSL_ScreenManage.h"
#include "MIO_JSON.h"
#include "ScreenLayers.h"
#include "ScreenListOnChassis.h"
#include "ScreenOnChassis.h"

namespace {

using testsupport::AddLayer;
using testsupport::EnableItem;
using testsupport::FullItem;
using testsupport::Item;
using testsupport::Json;
using testsupport::OutputId;
using testsupport::QueuedEvent;
using Names = std::vector<std::string>;

// A layer recalculation as the layer code is asked for it.
struct Recalc {
  // Names a layer by its screen's type and id and its own id. Layer ids repeat across screens in
  // these tests, so all three fields are needed to tell one recalculation from another.
  int screenType, screenId, layerId;
  // Memberwise equality lets a test compare a whole vector of recalculations at once, so their
  // order and any duplicate count too.
  bool operator==(const Recalc &) const = default;
};
// GoogleTest finds this through argument-dependent lookup when a comparison fails, so it has to
// stay in the namespace of Recalc. Without it a mismatch would print raw bytes.
std::ostream &operator<<(std::ostream &os, const Recalc &r) {
  return os << "{" << r.screenType << ", " << r.screenId << ", " << r.layerId << "}";
}

// The tests share one pattern: set up a screen, take a Mark of a slot and clear the log or the
// recalculations, run one update, then check what came after that point. Card writes are compared
// by name through Kinds, log lines through Logged, and layer recalculations through recalcs_,
// which the hook fills in place of the real calculation.
class ScreenUpdates : public testsupport::ScreenListOnChassis {
 protected:
  static constexpr std::uint8_t kA = OUTPUT_SLOT_FIRST;      // 0x7746, copy registers
  static constexpr std::uint8_t kB = OUTPUT_SLOT_FIRST + 1;  // 0x7746
  static constexpr std::uint8_t kIn = INPUT_SLOT_FIRST;      // 0x7706

  void SetUp() override {
    ScreenListOnChassis::SetUp();
    // The timing is a global that outlives the test, so the copy taken here is put back in
    // TearDown. Otherwise the zero pulse set next would carry over into other tests of the
    // process.
    saved_signal_timing_ = g_signal_timing;
    g_signal_timing.novs_pulse_ms = 0;
    Place({{kA, 0x7746}, {kB, 0x7746}, {kIn, 0x7706}, {MVR_SLOT, 0x774C}, {AUX_SLOT, 0x7748}});
    // Stands in for the layer calculation: it notes the layer, ignores the third argument and
    // answers success, so a test sees which layers were asked for without any layer writes. It
    // captures this, so it must not be called once the fixture is gone.
    g_layer_hooks.Func_setLayerCalcParam = [this](BUSL_LayerManage &, Layer_Identi_t id,
                                                  std::uint8_t) {
      recalcs_.push_back({id.screenType, id.screenID, id.layerId});
      return ACK_OK;
    };
  }
  // The check for bad requests comes first, while the base class still has its chassis up.
  void TearDown() override {
    ExpectNoBadRequests();
    g_signal_timing = saved_signal_timing_;
    ScreenListOnChassis::TearDown();
  }

  // Builds the item from the screen's own id and type and runs the update on it. `mosaic` is raw
  // JSON text of further members without outer braces, such as "window":{...}. The item is owned
  // here and freed on return.
  en_err_code Enable(BUSL_ScreenManage &s, const std::vector<std::string> &outputs,
                     const std::string &mosaic = "") {
    MIO_JSONPtr item(Json(EnableItem(s.screenId, s.screen_Type, outputs, mosaic)));
    return s.DAT_UpdateScreenEnable(item.get());
  }
  // The number of requests the slot has had so far. Take it before the action under test and pass
  // it to Kinds as `from`, so that only later traffic is named.
  std::size_t Mark(std::uint8_t slot) { return CardRequests(slot).size(); }
  // The slot's card writes since `from`, each named by what it is (with its channel).
  Names Kinds(std::uint8_t slot, std::size_t from) {
    // Register addresses depend on the slot and the model placed there, so the table of names is
    // built anew for the slot asked about.
    const std::uint16_t model = Model(slot);
    const auto at = [&](en_func_module code, int ch, std::uint16_t size = 0, std::uint16_t n = 0) {
      return static_cast<long>(
          GetSubCardProtoAddr(slot, model, code, static_cast<std::uint8_t>(ch), size, n));
    };
    std::map<long, std::string> names;
    // A slot has four output channels, and the channel becomes the suffix of the name: "ftb2" is
    // the fade of output 2.
    for (int ch = 0; ch < 4; ++ch) {
      const std::string c = std::to_string(ch);
      names[at(SCREEN_FTB, ch)] = "ftb" + c;
      names[at(BLEND_OUT_CH, ch)] = "blend" + c;
      names[at(BORDER_FEATHER_ENABLE, ch)] = "crop" + c;
      // The four sides have separate map addresses but share one name per channel, so "alpha1"
      // tells that a map of output 1 was sent, not which side's.
      for (std::uint16_t side = 0; side < 4; ++side)
        names[at(BORDER_FEATHER_ALPHA, ch, 0x1000, side)] = "alpha" + c;
    }
    // The mix has no suffix because it is looked up for the card with channel 0. A test therefore
    // expects it once per slot, however many outputs the slot has.
    names[at(PVW2PGM_CARD, 0)] = "mix";
    // Two fixed addresses share a name here and in the next line, so a test sees "copy" or
    // "freeze" twice in a row and can't tell the addresses apart.
    names[0x19036080] = names[0x1A0E0080] = "copy";
    names[0x19039FF4] = names[0x1A039FF4] = "freeze";
    Names out;
    // A write is matched by its exact address. One that isn't in the table becomes "other" instead
    // of being dropped, so a comparison of the full list also fails on a write nobody expected.
    for (const Write &w : Writes(slot, from)) {
      const auto it = names.find(w.first);
      out.push_back(it != names.end() ? it->second : "other");
    }
    return out;
  }
  // Counts exact names, so "crop1" doesn't count the writes of another channel.
  static long Count(const Names &names, const std::string &name) {
    return std::count(names.begin(), names.end(), name);
  }
  // The names in `names` that are among `kinds`, in order.
  static Names Only(const Names &names, const Names &kinds) {
    // Filters without sorting or removing repeats, so a test can still check the order of the
    // steps it cares about while ignoring unrelated writes between them.
    Names out;
    for (const std::string &n : names)
      if (std::find(kinds.begin(), kinds.end(), n) != kinds.end()) out.push_back(n);
    return out;
  }
  // Creates and initialises the slot's scaler manager on first use, and the root owns it. After a
  // reset of that pointer the next call gives a manager in its initial state, and references from
  // before the reset are dangling.
  BUSL_ScalerManage &Scalers(std::uint8_t slot) {
    if (!root_->ScalerManage[slot]) {
      root_->ScalerManage[slot] = BUSL_CreateScalerManageStruct();
      root_->ScalerManage[slot]->Init(slot);
    }
    return *root_->ScalerManage[slot];
  }

  // The log from here on, for Logged.
  void ClearLog() { mark_ = log_.Lines().size(); }
  // Counts log lines from the mark that contain the text, a line once even if it holds the text
  // twice. Before any ClearLog the mark is 0, so the whole log counts. It is a substring search:
  // text ending in an open number also matches a longer number.
  int Logged(const std::string &text) const {
    const std::vector<std::string> lines = log_.Lines();
    return static_cast<int>(
        std::count_if(lines.begin() + static_cast<long>(mark_), lines.end(),
                      [&](const std::string &l) { return l.find(text) != std::string::npos; }));
  }
  // Lower case, without prefix or leading zeros. A 32-bit value needs at most eight digits and the
  // terminator, so the buffer is large enough.
  static std::string Hex(std::uint32_t v) {
    char out[16];
    std::snprintf(out, sizeof out, "%x", v);
    return out;
  }

  // Grows through the hook in the order of the calls. A test clears it after its setup so that the
  // setup's own recalculations don't count.
  std::vector<Recalc> recalcs_;

 private:
  std::size_t mark_ = 0;
  BUSL_SignalTiming saved_signal_timing_;
};

// ---------------------------------------------------------------------------------------
// The enable

TEST_F(ScreenUpdates, TheSameMosaicAgainWritesOnlyFadeBlendOutAndMix) {
  BUSL_ScreenManage &s = Create(0, NorScreenType);
  AddLayer(&s, 0, 1, SOURCE_INPUT, OutputId(kIn, 0));
  // Two outputs share slot kA and one is on kB, to show the per-output writes and the per-card mix
  // apart. In the feather lists the first width is the top side and the third the left, so output
  // 1 of kA has a left feather of 100.
  const std::vector<std::string> mosaic = {
      FullItem(OutputId(kA, 0)), Item(OutputId(kA, 1), 1920, 0, 0, 0, 1920, 1080, {0, 0, 100, 0}),
      FullItem(OutputId(kB, 2))};
  ASSERT_EQ(Enable(s, mosaic), ACK_OK);
  // Marks, recalculations and log are taken after the first enable, whose full setup would
  // otherwise hide what the repeat sends.
  const std::size_t a = Mark(kA), b = Mark(kB);
  recalcs_.clear();
  ClearLog();
  ASSERT_EQ(Enable(s, mosaic), ACK_OK);
  // The order is part of the check: fades of the slot's outputs, then their blends, then one mix.
  // Being a full list, it also rules out a crop, feather or copy write.
  EXPECT_EQ(Kinds(kA, a), (Names{"ftb0", "ftb1", "blend0", "blend1", "mix"}));
  EXPECT_EQ(Kinds(kB, b), (Names{"ftb2", "blend2", "mix"}));
  EXPECT_EQ(recalcs_, std::vector<Recalc>{});
  EXPECT_EQ(Logged("updateScreenEnable status_old"), 0) << "no genlock pass";
}

TEST_F(ScreenUpdates, AnAddedOutputGetsCopyModeCropAndFeatherAndTheLayersShowingTheScreenFollow) {
  BUSL_ScreenManage &s = Create(0, NorScreenType);
  BUSL_ScreenManage &mvr = Create(0, MvrScreenType);
  BUSL_ScreenManage &aux = Create(0, AuxScreenType);
  // The screen gets a layer in each of its two scene lists, because both must be recalculated when
  // its outputs change, not only the one on air.
  AddLayer(&s, 0, 1, SOURCE_INPUT, OutputId(kIn, 0));
  AddLayer(&s, 1, 2, SOURCE_INPUT, OutputId(kIn, 1));
  AddLayer(&mvr, 0, 3, SOURCE_PGM, 0, en_MvrLayer);
  AddLayer(&mvr, 0, 4, SOURCE_PVW, 0, en_MvrLayer);
  AddLayer(&mvr, 0, 5, SOURCE_PGM, 7, en_MvrLayer);  // another screen's
  AddLayer(&aux, 0, 6, SOURCE_PGM, 0, en_AuxLayer);
  ASSERT_EQ(Enable(s, {FullItem(OutputId(kA, 0))}), ACK_OK);
  const std::size_t a = Mark(kA), b = Mark(kB);
  recalcs_.clear();
  ClearLog();
  ASSERT_EQ(Enable(s, {FullItem(OutputId(kA, 0)),
                       Item(OutputId(kB, 1), 1920, 0, 0, 0, 1920, 1080, {0, 0, 100, 0})}),
            ACK_OK);
  // The new output: copy mode, its crop, then the four sides' blocks and the left map.
  const Names added = Only(Kinds(kB, b), {"copy", "crop1", "alpha1", "ftb1", "blend1", "mix"});
  // The five "crop1" entries are the crop itself and one block for each of the four sides. The map
  // follows its own side's block: only the third side has a width, 100, so "alpha1" stands after
  // the fourth "crop1" and before the last side's block.
  EXPECT_EQ(added, (Names{"copy", "copy", "crop1", "crop1", "crop1", "crop1", "alpha1", "crop1",
                          "ftb1", "blend1", "mix"}));
  EXPECT_EQ(Logged("mydebug copy: screen add new itfc, slotid:" + std::to_string(kB)), 1);
  EXPECT_EQ(Count(Kinds(kA, a), "crop0"), 0) << "the output kept";
  // Its layers, then the multiviewer windows of its program and preview; no AUX layer.
  EXPECT_EQ(recalcs_, (std::vector<Recalc>{{NorScreenType, 0, 1},
                                           {NorScreenType, 0, 2},
                                           {MvrScreenType, 0, 3},
                                           {MvrScreenType, 0, 4}}));
  // In contrast to a repeated mosaic, which logs no genlock pass, a changed set of outputs causes
  // exactly one.
  EXPECT_EQ(Logged("updateScreenEnable status_old"), 1) << "the genlock applied again";
}

TEST_F(ScreenUpdates, ARemovedOutputIsResetSwitchedOffAndLeavesTheGenlock) {
  BUSL_ScreenManage &s = Create(0, NorScreenType);
  ASSERT_EQ(Enable(s, {FullItem(OutputId(kA, 0)), FullItem(OutputId(kB, 1))}), ACK_OK);
  // The output is first given states that differ from a reset one: no-signal, test pattern and
  // saturation. Without them the checks after the removal would pass even if nothing had been
  // reset.
  ASSERT_EQ(im().Func_SetInterfacenoVS(kB, 1, 0, 1), ACK_OK);
  ASSERT_TRUE(data(kB, 1).testPatternData->SetInt("enable", 1));
  ASSERT_TRUE(data(kB, 1).imageQualityData->SetInt("saturation", 70));
  const std::size_t b = Mark(kB);
  ClearLog();
  ASSERT_EQ(Enable(s, {FullItem(OutputId(kA, 0))}), ACK_OK);
  // Connectors lie in one array, four to a slot, so output 1 of kB is at kB * 4 + 1.
  EXPECT_EQ(im().ConnectorData[kB * 4 + 1].noVS_status, NOVS_OFF);
  EXPECT_EQ(data(kB, 1).testPatternData->GetInt("enable", -1), 0);
  // Checks only that the value set above is gone, so the test doesn't depend on what the default
  // saturation is.
  EXPECT_NE(data(kB, 1).imageQualityData->GetInt("saturation", -1), 70);
  EXPECT_EQ(Count(Kinds(kB, b), "crop1"), 1) << "the full frame again, no feather";
  EXPECT_EQ(
      Logged("Func_CleanOutputGenlock(screenId=0,interfaceId=0x" + Hex(OutputId(kB, 1)) + ")"), 1);
  // The count comes from the new mosaic, which lists one output, so the removed one is no longer
  // part of the screen.
  EXPECT_EQ(s.OutInterfaceNum, 1);
}

TEST_F(ScreenUpdates, ACropChangeSendsThatOutputsCropThenItsFeatherMapsAndNothingElse) {
  BUSL_ScreenManage &s = Create(0, NorScreenType);
  // The second output is the same text in both enables. It must get its fade and blend only, which
  // proves that the crop change is judged per output.
  const std::string kept = Item(OutputId(kA, 1), 1920, 0, 0, 0, 1920, 1080, {0, 0, 100, 0});
  ASSERT_EQ(Enable(s, {Item(OutputId(kA, 0), 0, 0, 0, 0, 1920, 1080, {0, 0, 0, 100}), kept}),
            ACK_OK);
  const std::size_t a = Mark(kA);
  recalcs_.clear();
  // Only the crop width differs, 1920 to 1900; the feather stays at 100 on the fourth side. The
  // crop write is followed by the four side blocks and that side's map, which gives five "crop0"
  // and then "alpha0".
  ASSERT_EQ(Enable(s, {Item(OutputId(kA, 0), 0, 0, 0, 0, 1900, 1080, {0, 0, 0, 100}), kept}),
            ACK_OK);
  // Before the fix the crop block went alone and left the card's feather off.
  EXPECT_EQ(Kinds(kA, a), (Names{"crop0", "crop0", "crop0", "crop0", "crop0", "alpha0", "ftb0",
                                 "ftb1", "blend0", "blend1", "mix"}));
}

TEST_F(ScreenUpdates, AFeatherChangeSendsTheSidesThatChangedAndTheWindowAloneNothing) {
  BUSL_ScreenManage &s = Create(0, NorScreenType);
  ASSERT_EQ(Enable(s, {Item(OutputId(kA, 0), 0, 0, 0, 0, 1920, 1080, {0, 0, 0, 100})}), ACK_OK);
  std::size_t a = Mark(kA);
  // The first width goes from 0 to 50 and the fourth keeps its 100. One side block and one map are
  // sent, with no crop write and nothing for the unchanged side.
  ASSERT_EQ(Enable(s, {Item(OutputId(kA, 0), 0, 0, 0, 0, 1920, 1080, {50, 0, 0, 100})}), ACK_OK);
  EXPECT_EQ(Kinds(kA, a), (Names{"crop0", "alpha0", "ftb0", "blend0", "mix"})) << "the top side";
  a = Mark(kA);
  // The mosaic is the same as before and only the window is new. Its position is stored in the
  // screen, but the card gets no more than the fade, blend and mix that a repeated enable sends.
  ASSERT_EQ(Enable(s, {Item(OutputId(kA, 0), 0, 0, 0, 0, 1920, 1080, {50, 0, 0, 100})},
                   R"("window":{"x":100,"y":50,"width":1920,"height":1080})"),
            ACK_OK);
  EXPECT_EQ(Kinds(kA, a), (Names{"ftb0", "blend0", "mix"}));
  EXPECT_EQ(s.screen_x, 100);
  EXPECT_EQ(s.screen_y, 50);
}

TEST_F(ScreenUpdates, ANewReferenceRefreshBlanksTheScreenAndSetsItsGenlockOffFirst) {
  BUSL_ScreenManage &s = Create(0, NorScreenType);
  // Gives the raw member text that Enable puts in the item, so the calls below differ in the
  // refresh alone.
  const auto refresh = [](int r) {
    return R"("refOutputPara":{"timing":{"refresh":)" + std::to_string(r) + "}}";
  };
  ASSERT_EQ(Enable(s, {FullItem(OutputId(kA, 0))}, refresh(6000)), ACK_OK);
  ClearLog();
  // The same refresh again is the control: no blanking is logged. The log isn't cleared after it,
  // so the counts of 2 below include this enable, yet both blankings belong to the change to 5000.
  ASSERT_EQ(Enable(s, {FullItem(OutputId(kA, 0))}, refresh(6000)), ACK_OK);
  EXPECT_EQ(Logged("func_set_screen_gen_ftb(screenId=0,mode=1)"), 0);
  ASSERT_EQ(Enable(s, {FullItem(OutputId(kA, 0))}, refresh(5000)), ACK_OK);
  // Off first, then the device's choice (off here) applied again.
  EXPECT_EQ(Logged("func_set_screen_gen_ftb(screenId=0,mode=1)"), 2);
  EXPECT_EQ(Logged("Func_SetScreenGenlock(screenId=0,type=0,refresh=0)"), 2);
  // Old and new status are both 0 because the device's genlock is off, and the pass still runs
  // once: the new refresh triggers it, not a change of status.
  EXPECT_EQ(Logged("updateScreenEnable status_old:0, status:0"), 1);
}

TEST_F(ScreenUpdates, TheDeviceGenlockStateIsReportedOnceWhenAnEnableChangesIt) {
  // An input reference: its measured refresh is the frequency, the outputs' preset one.
  ASSERT_TRUE(data(kIn, 0).actualTimingData->SetInt("refresh", 6000));
  // The device follows input 0 of kIn and its stored state starts as synced, so the syncing state
  // that the enable computes is a change to report.
  ASSERT_TRUE(device().genlockData->SetInt("type", EN_GENLOCK_INPUT));
  ASSERT_TRUE(device().genlockData->SetInt("interfaceId", static_cast<int>(OutputId(kIn, 0))));
  genlockSignal_info_t signal{};
  signal.status = EN_GENLOCK_SIGNAL_SYNCED;
  ASSERT_EQ(device().BUSL_SetGenlockSignalInfoToData(&signal), ACK_OK);
  BUSL_ScreenManage &s = Create(0, NorScreenType);
  // Called for its effect: taking the events empties the queue, so those of the setup don't mix
  // with those of the enable.
  Events();
  ASSERT_EQ(Enable(s, {FullItem(OutputId(kA, 0))}), ACK_OK);
  EXPECT_EQ(Events(), (std::vector<QueuedEvent>{{EVENT_REPORT_GENLOCK_SYNC, 0x1105, 0, 0x18}}));
  genlockSignal_info_t stored{};
  device().BUSL_GetGenlockSignalInfoFromData(&stored);
  // The new state is held twice, in the device's data and in the screen's own genlock info, and
  // the enable must bring both to syncing.
  EXPECT_EQ(stored.status, EN_GENLOCK_SIGNAL_SYNCING);
  EXPECT_EQ(s.screen_genlock_info.genlock_signal_info.status, EN_GENLOCK_SIGNAL_SYNCING);
  // Another output on another screen: the same state, not reported again.
  BUSL_ScreenManage &other = Create(1, NorScreenType);
  // These two enables do change sets of outputs, so genlock is applied again, but the result is
  // still syncing. An event goes out only when the state differs from the stored one.
  ASSERT_EQ(Enable(other, {FullItem(OutputId(kB, 0))}), ACK_OK);
  ASSERT_EQ(Enable(s, {FullItem(OutputId(kA, 0)), FullItem(OutputId(kA, 1))}), ACK_OK);
  EXPECT_EQ(Events(), std::vector<QueuedEvent>{});
  // The last normal screen deleted fails the state and reports it; the next enable that
  // syncs compares with that, so stores and reports its own.
  ASSERT_EQ(lists().Func_DeleteScreen(1, NorScreenType), ACK_OK);
  // The order matters: with screen 1 already gone, this deletion removes the last normal screen,
  // which is what turns the stored state to failed.
  ASSERT_EQ(lists().Func_DeleteScreen(0, NorScreenType), ACK_OK);
  device().BUSL_GetGenlockSignalInfoFromData(&stored);
  EXPECT_EQ(stored.status, EN_GENLOCK_SIGNAL_FAILED);
  Events();
  BUSL_ScreenManage &again = Create(0, NorScreenType);
  // The stored state is now failed, so the same syncing result that was silent above counts as a
  // change and is reported once more.
  ASSERT_EQ(Enable(again, {FullItem(OutputId(kA, 0))}), ACK_OK);
  EXPECT_EQ(Events(), (std::vector<QueuedEvent>{{EVENT_REPORT_GENLOCK_SYNC, 0x1105, 0, 0x18}}));
  device().BUSL_GetGenlockSignalInfoFromData(&stored);
  EXPECT_EQ(stored.status, EN_GENLOCK_SIGNAL_SYNCING);
}

TEST_F(ScreenUpdates, ARefusedFadeEndsTheEnableWithItsAnswer) {
  BUSL_ScreenManage &s = Create(0, NorScreenType);
  ASSERT_EQ(Enable(s, {FullItem(OutputId(kA, 0))}), ACK_OK);
  const long ftb = static_cast<long>(GetSubCardProtoAddr(kA, Model(kA), SCREEN_FTB, 0, 0, 0));
  // Makes the card answer 7 to the fade of output 0. The first enable has already succeeded, so
  // the refusal hits only the one below.
  Refuse(kA, ftb, 7);
  const std::size_t a = Mark(kA);
  // The card's answer comes back unchanged as the result of the enable. The mix is the last step
  // and is not reached, while the mosaic was stored before the sending began.
  EXPECT_EQ(Enable(s, {FullItem(OutputId(kA, 0))}), 7);
  EXPECT_EQ(Count(Kinds(kA, a), "mix"), 0);
  EXPECT_EQ(s.OutInterfaceNum, 1) << "stored all the same";
}

TEST_F(ScreenUpdates, AnEnableThatDoesNotFitTheChassisIsRefusedBeforeAnythingIsStored) {
  std::vector<std::string> most;
  // Fills slot after slot, four connectors each: i = 5 gives the second output slot, connector 1.
  // The modulo wraps to the first slot should the limit exceed the output slots' connectors.
  for (int i = 0; i < SCREEN_OUTPUT_NUM; ++i)
    most.push_back(FullItem(OutputId(OUTPUT_SLOT_FIRST + i / 4 % OUTPUT_SLOT_NUM, i % 4)));
  std::vector<std::string> too_many = most;
  too_many.push_back(FullItem(OutputId(kA, 0)));
  // Sides run from 0 to 3, so 4 and the -1 below are the nearest values outside at either end.
  const std::string side4 =
      testsupport::WithFeather(FullItem(OutputId(kA, 0)), R"([{"type":4,"enable":1,"width":10}])");
  const std::string side_neg =
      testsupport::WithFeather(FullItem(OutputId(kA, 0)), R"([{"type":-1,"enable":1,"width":10}])");
  // Each type here is valid by itself; the list is refused because it has more entries than there
  // are sides.
  const std::string five_sides = testsupport::WithFeather(
      FullItem(OutputId(kA, 0)),
      R"([{"type":0},{"type":1},{"type":2},{"type":3},{"type":0}])");
  const std::string slot_neg = R"({"interfaceId":{"slotId":-1,"connectorId":0,"splitId":0}})";
  // Refusals stand next to the largest values that still fit, SLOT_NUM - 1 with connector 3 and
  // exactly SCREEN_OUTPUT_NUM outputs, so a limit that is off by one in either direction fails a
  // case.
  const struct {
    const char *what;
    std::vector<std::string> outputs;
    en_err_code answer;
  } cases[] = {
      {"one output more than a screen has", too_many, ACK_MANAGE_PARAM_INVALID},
      {"a slot beyond the chassis", {FullItem(OutputId(SLOT_NUM, 0))}, ACK_MANAGE_PARAM_INVALID},
      {"a negative slot", {slot_neg}, ACK_MANAGE_PARAM_INVALID},
      {"connector 4", {FullItem(OutputId(kA, 4))}, ACK_MANAGE_PARAM_INVALID},
      {"split 1", {FullItem(OutputId(kA, 0) | 1)}, ACK_MANAGE_PARAM_INVALID},
      {"feather side 4", {side4}, ACK_MANAGE_PARAM_INVALID},
      {"feather side -1", {side_neg}, ACK_MANAGE_PARAM_INVALID},
      {"five feather sides", {five_sides}, ACK_MANAGE_PARAM_INVALID},
      {"the last slot and connector", {FullItem(OutputId(SLOT_NUM - 1, 3))}, ACK_OK},
      {"as many outputs as a screen has", most, ACK_OK},
  };
  std::uint8_t id = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // A new screen id for each case keeps a mosaic.json stored by one case from being taken for
    // the result of another.
    BUSL_ScreenManage &s = Create(id++, NorScreenType);
    MIO_JSONPtr item(Json(EnableItem(s.screenId, NorScreenType, c.outputs)));
    // The check and the update get the same item and must agree. The check runs first and has to
    // leave the item intact, or the update after it would have no mosaic to store.
    EXPECT_EQ(BUSL_CheckScreenEnableItem(item.get()), c.answer);
    EXPECT_EQ(s.DAT_UpdateScreenEnable(item.get()), c.answer);
    const bool stored = std::filesystem::exists(std::string(s.path) + "mosaic.json");
    EXPECT_EQ(stored, c.answer == ACK_OK);
    EXPECT_EQ(s.OutInterfaceNum, c.answer == ACK_OK ? c.outputs.size() : 0u);
    // An accepted enable takes "mosaic" out of the item, so it is no longer found there; a refused
    // one leaves it in place. The caller must not count on that member after a success.
    EXPECT_NE(MIO_JSON_GetObjectItem(item.get(), "mosaic") == nullptr, c.answer != ACK_OK);
  }
}

// ---------------------------------------------------------------------------------------
// The scaler freeze

TEST_F(ScreenUpdates, FreezeTakesTheScenesBankFreeScalersAndThoseOfTheScreensLayer) {
  BUSL_ScreenManage &s = Create(3, NorScreenType);
  ASSERT_EQ(Enable(s, {FullItem(OutputId(kA, 0)), FullItem(OutputId(kB, 0))}), ACK_OK);
  // Marks a shrink scaler as used once, by the given layer of the given screen, by writing its
  // fields directly. Scalers without such a binding count as free.
  const auto bind = [](BUSL_ScalerManage &m, int scaler, int screen, int layer) {
    ShrinkScalerInfo_t &shrink = m.ScalerInfo[scaler].shrink_scaler;
    shrink.bind_times = 1;
    shrink.screen_id = static_cast<std::uint8_t>(screen);
    shrink.layer_id_list[0] = static_cast<std::uint8_t>(layer);
  };
  // PlayPGMIndex and the scene choose the bank: with false the program uses scalers 8-15 and the
  // preview 0-7, with true they swap. Layer 255 means any layer of the screen. In the third row
  // layer 6 is asked for, so 9 (another screen) and 10 (layer 4) drop out of 8-15 and the rest are
  // frozen.
  const struct {
    bool pgm_index;
    std::uint8_t scene, layer;
    std::vector<int> frozen;  // on slot kA
  } cases[] = {
      // Scaler 9 serves another screen, 10 layer 4 of this one, 2 layer 5.
      {false, LAYER_IN_PGM, 255, {8, 10, 11, 12, 13, 14, 15}},
      {false, LAYER_IN_PGM, 4, {8, 10, 11, 12, 13, 14, 15}},
      {false, LAYER_IN_PGM, 6, {8, 11, 12, 13, 14, 15}},
      {true, LAYER_IN_PGM, 255, {0, 1, 2, 3, 4, 5, 6, 7}},
      {false, LAYER_IN_PVW, 4, {0, 1, 3, 4, 5, 6, 7}},
      {true, LAYER_IN_PVW, 255, {8, 10, 11, 12, 13, 14, 15}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.pgm_index) + " " + std::to_string(c.scene) + " " +
                 std::to_string(c.layer));
    // The managers are made anew for each case, since the freeze flags of the case before would
    // otherwise show up in its list.
    for (std::uint8_t slot : {kA, kB}) {
      root_->ScalerManage[slot].reset();
      Scalers(slot);
    }
    // Bindings exist on kA only. They decide which scalers are frozen, but kB still gets its two
    // freeze writes.
    bind(Scalers(kA), 9, 7, 4);
    bind(Scalers(kA), 10, 3, 4);
    bind(Scalers(kA), 2, 3, 5);
    s.PlayPGMIndex = c.pgm_index;
    const std::size_t a = Mark(kA), b = Mark(kB);
    // The layer comes before the scene in this call, the reverse of the order in the case table.
    EXPECT_EQ(s.BUSL_FreezeLayerScalerAndNoUsedScaler(c.layer, c.scene, 1), ACK_OK);
    std::vector<int> frozen;
    // Here isFreee is the freeze flag, not a sign that the scaler is unbound: a bound scaler of
    // the screen's layer gets it too.
    for (int i = 0; i < SCALER_NUM; ++i)
      if (Scalers(kA).ScalerInfo[i].shrink_scaler.isFreee != 0) frozen.push_back(i);
    EXPECT_EQ(frozen, c.frozen);
    EXPECT_EQ(Kinds(kA, a), (Names{"freeze", "freeze"}));
    EXPECT_EQ(Kinds(kB, b), (Names{"freeze", "freeze"})) << "every output slot";
  }
  // Released, the selection frames come back.
  ClearLog();
  // A last argument of 0 releases. Layer 255 and the program scene cover the screen's whole bank.
  EXPECT_EQ(s.BUSL_FreezeLayerScalerAndNoUsedScaler(255, LAYER_IN_PGM, 0), ACK_OK);
  EXPECT_EQ(Logged("screen (screenId = 3, screenType = 2) PGM selectNum"), 1);
  // While the layer code holds it, a freeze does nothing.
  s.is_unvalid_freeze = 1;
  const std::size_t a = Mark(kA);
  // The call still answers ACK_OK while it is held off, so a caller can't tell from the answer
  // that nothing was frozen; the log line and the absence of card writes show it.
  EXPECT_EQ(s.BUSL_FreezeLayerScalerAndNoUsedScaler(255, LAYER_IN_PGM, 1), ACK_OK);
  EXPECT_EQ(Kinds(kA, a), Names{});
  EXPECT_EQ(Logged("is_unvalid_freeze == 1"), 1);
}

TEST_F(ScreenUpdates, FreezeOfAuxScreensAndTheMultiviewersFeed) {
  for (int slot : {AUX_SLOT, MVR_SLOT}) Scalers(static_cast<std::uint8_t>(slot));
  BUSL_ScreenManage &aux = Create(0, AuxScreenType);
  // An AUX screen freezes zoom scalers instead of shrink scalers, and the connector is the index:
  // outputs 1 and 3 give the flags 0, 1, 0, 1.
  Outputs(aux, {OutputId(AUX_SLOT, 1), OutputId(AUX_SLOT, 3)});
  EXPECT_EQ(aux.BUSL_FreezeLayerScalerAndNoUsedScaler(255, LAYER_IN_PGM, 1), ACK_OK);
  const AuxScalerInfo_t &zoom = Scalers(AUX_SLOT).AuxScalerInfo;
  EXPECT_EQ((std::vector<int>{zoom.zoom_scaler[0].isFreee, zoom.zoom_scaler[1].isFreee,
                              zoom.zoom_scaler[2].isFreee, zoom.zoom_scaler[3].isFreee}),
            (std::vector<int>{0, 1, 0, 1}));
  // The feed freezes shrink scalers 12-15 of its slots, whatever the scene.
  BUSL_ScreenManage &feed = Create(1, AuxScreenType);
  // Having MVR_AUX_OUTPUT_ID among its outputs is what makes this AUX screen the feed. It then
  // takes the shrink scalers on both slots, not the zoom scaler of its output 0.
  Outputs(feed, {OutputId(AUX_SLOT, 0), MVR_AUX_OUTPUT_ID});
  EXPECT_EQ(feed.BUSL_FreezeLayerScalerAndNoUsedScaler(255, LAYER_IN_PVW, 1), ACK_OK);
  for (std::uint8_t slot :
       {static_cast<std::uint8_t>(AUX_SLOT), static_cast<std::uint8_t>(MVR_SLOT)})
    for (int i = 0; i < SCALER_NUM; ++i)
      EXPECT_EQ(Scalers(slot).ScalerInfo[i].shrink_scaler.isFreee, i >= 12 ? 1 : 0)
          << int(slot) << " " << i;
  BUSL_ScreenManage &mvr = Create(0, MvrScreenType);
  // A multiviewer screen has no freeze of its own, so the request is refused instead of being
  // ignored with a success.
  EXPECT_EQ(mvr.BUSL_FreezeLayerScalerAndNoUsedScaler(255, LAYER_IN_PGM, 1),
            ACK_MANAGE_DATA_MISMATCH);
}

// ---------------------------------------------------------------------------------------
// Deletion

TEST_F(ScreenUpdates, ADeletedScreenTakesTheFirstLayersShowingItAndResetsItsOutputs) {
  BUSL_ScreenManage &s = Create(2, NorScreenType);
  ASSERT_EQ(Enable(s, {FullItem(OutputId(kA, 0))}), ACK_OK);
  // Switched on beforehand so that the 0 checked at the end proves a reset of the output.
  ASSERT_TRUE(data(kA, 0).testPatternData->SetInt("enable", 1));
  AddLayer(&s, 0, 1, SOURCE_INPUT, OutputId(kIn, 0));
  BUSL_ScreenManage &mvr = Create(0, MvrScreenType);
  AddLayer(&mvr, 0, 1, SOURCE_PGM, 2, en_MvrLayer);
  AddLayer(&mvr, 0, 2, SOURCE_PVW, 2, en_MvrLayer);
  AddLayer(&mvr, 0, 3, SOURCE_PGM, 2, en_MvrLayer);  // only the first goes
  AddLayer(&mvr, 0, 4, SOURCE_PGM, 5, en_MvrLayer);
  BUSL_ScreenManage &aux = Create(0, AuxScreenType);
  AddLayer(&aux, 0, 1, SOURCE_PGM, 2, en_AuxLayer);
  AddLayer(&aux, 1, 2, SOURCE_PGM, 2, en_AuxLayer);
  AddLayer(&aux, 1, 3, SOURCE_PVW, 2, en_AuxLayer);
  ClearLog();
  ASSERT_EQ(lists().Func_DeleteScreen(2, NorScreenType), ACK_OK);
  // Lists the layer ids left in one scene list of a screen, taken from the first element of each
  // layer's row.
  const auto ids = [](BUSL_ScreenManage &screen, int list) {
    std::vector<int> out;
    for (const std::vector<int> &l : testsupport::Layers(&screen, list)) out.push_back(l[0]);
    return out;
  };
  // Layer 1 was the first program window and layer 2 the first preview window, so both go. Layer 3
  // is a second program window and layer 4 shows screen 5, so they stay.
  EXPECT_EQ(ids(mvr, 0), (std::vector<int>{3, 4}));
  EXPECT_EQ(ids(aux, 0), std::vector<int>{});
  // On an AUX screen both scene lists are searched, but for the program only: layer 2 goes from
  // list 1, while layer 3, which shows the preview, stays.
  EXPECT_EQ(ids(aux, 1), std::vector<int>{3});
  EXPECT_EQ(Logged("Func_CleanScreenGenlock(screenId=2)"), 1);
  // The text stops before the index, so calls for different scenes are counted together.
  EXPECT_EQ(Logged("BUSL_CloseAllLayer(SceneIndex="), 2);
  EXPECT_EQ(data(kA, 0).testPatternData->GetInt("enable", -1), 0);
}

TEST_F(ScreenUpdates, TheLastMultiviewerScreenGivesTheCardItsOutputsBack) {
  BUSL_ScreenManage &first = Create(0, MvrScreenType);
  Create(1, MvrScreenType);
  AddLayer(&first, 0, 1, SOURCE_INPUT, OutputId(kIn, 0), en_MvrLayer);
  // Screens 0 and 1 together give 3, that is 1 | 2, so deleting one of them leaves the value
  // non-zero.
  ASSERT_EQ(lists().MVR_en, 3);
  ASSERT_EQ(lists().Func_DeleteScreen(0, MvrScreenType), ACK_OK);
  // No ClearLog was called, so this covers the log from the start of the test.
  EXPECT_EQ(Logged("MVR_SetEnable(screenId=0,flag=0)"), 0) << "screen 1 still shows";
  ASSERT_EQ(lists().Func_DeleteScreen(1, MvrScreenType), ACK_OK);
  EXPECT_EQ(Logged("MVR_SetEnable(screenId=1,flag=0)"), 1);
  // Connector 0 of the multiviewer slot, checked only after the last multiviewer screen is gone.
  EXPECT_TRUE(im().ConnectorData[MVR_SLOT * 4].IsCreate) << "made again";
}

// ---------------------------------------------------------------------------------------
// The other sections

TEST_F(ScreenUpdates, ANewNameRedrawsTheMultiviewerWindowsOfTheScreen) {
  BUSL_ScreenManage &s = Create(4, NorScreenType);
  BUSL_ScreenManage &mvr = Create(1, MvrScreenType);
  AddLayer(&mvr, 0, 1, SOURCE_PGM, 4, en_MvrLayer);
  AddLayer(&mvr, 0, 2, SOURCE_PVW, 4, en_MvrLayer);
  AddLayer(&mvr, 0, 3, SOURCE_PGM, 4, en_MvrLayer);  // only the first of each
  MIO_JSONPtr named(Json(R"({"name":"Wall"})"));
  EXPECT_EQ(s.DAT_UpdateScreenGeneral(named.get()), ACK_OK);
  // The entries carry the multiviewer's type and id 1, not those of the renamed screen 4, since it
  // is the windows that are redrawn: first the program's, then the preview's.
  EXPECT_EQ(recalcs_, (std::vector<Recalc>{{MvrScreenType, 1, 1}, {MvrScreenType, 1, 2}}));
  recalcs_.clear();
  // The name is present but unchanged, so no window is redrawn, while the new index in the same
  // item must still be stored.
  MIO_JSONPtr same(Json(R"({"name":"Wall","index":3})"));
  EXPECT_EQ(s.DAT_UpdateScreenGeneral(same.get()), ACK_OK);
  EXPECT_EQ(recalcs_, std::vector<Recalc>{});
  EXPECT_EQ(s.pScreenGeneralData->GetInt("index", -1), 3);
  EXPECT_EQ(s.DAT_UpdateScreenGeneral(nullptr), ACK_PROTOCOL_JSON_INCOMPLETE);
}

TEST_F(ScreenUpdates, NoSignalKeepsItsAppliedStatusAndHdrAndColourAreStored) {
  BUSL_ScreenManage &s = Create(0, NorScreenType);
  // Status is what has been applied, not a setting. The request below carries 0 for it, yet the
  // stored 1 has to survive while "enable" is taken over.
  ASSERT_TRUE(s.pScreenNoVSData->SetInt("status", 1));
  MIO_JSONPtr wish(Json(R"({"enable":1,"status":0})"));
  EXPECT_EQ(s.dat_update_screen_noVS(wish.get()), ACK_OK);
  EXPECT_EQ(testsupport::Stored(s.pScreenNoVSData), R"({"enable":1,"status":1})");
  MIO_JSONPtr hdr(Json(R"({"colorGamut":{"presetColorGamut":2}})"));
  EXPECT_EQ(s.DAT_UpdateScreenHDR(hdr.get()), ACK_OK);
  EXPECT_EQ(s.pScreenHdrData->GetObjectInt("colorGamut", "presetColorGamut", -1), 2);
  MIO_JSONPtr colour(Json(R"({"R":1,"G":2,"B":3})"));
  EXPECT_EQ(s.DAT_UpdateScreenBackgroundColor(colour.get()), ACK_OK);
  EXPECT_EQ(testsupport::Stored(s.pScreenBKgroundColorData), R"({"R":1,"G":2,"B":3})");
  // The three updates share one signature, so a single loop checks that each refuses a null item.
  for (auto update :
       {&BUSL_ScreenManage::dat_update_screen_noVS, &BUSL_ScreenManage::DAT_UpdateScreenHDR,
        &BUSL_ScreenManage::DAT_UpdateScreenBackgroundColor})
    EXPECT_EQ((s.*update)(nullptr), ACK_PROTOCOL_JSON_INCOMPLETE);
}

TEST_F(ScreenUpdates, LayerDetailTakesTheMaskedScenesAndTheLayerAsked) {
  BUSL_ScreenManage &s = Create(0, NorScreenType);
  // With true the preview is scene list 0, so the layers added to list 1 must come back as program
  // layers and the one in list 0 as a preview layer.
  s.PlayPGMIndex = true;  // the program is scene list 1
  AddLayer(&s, 1, 1, SOURCE_INPUT, 0);
  AddLayer(&s, 1, 2, SOURCE_INPUT, 0);
  AddLayer(&s, 0, 2, SOURCE_INPUT, 0);
  // In the mask the value 2 selects the program and 4 the preview, and 6 takes both; 1 selects
  // neither, so the result is empty. Layer 255 takes any layer. The third row asks for layer 2,
  // which exists in both scenes, so it comes back twice, program first.
  const struct {
    std::uint8_t mask, layer;
    std::vector<std::pair<int, int>> got;  // (scene, layer)
  } cases[] = {
      {2, 255, {{LAYER_IN_PGM, 1}, {LAYER_IN_PGM, 2}}},
      {4, 255, {{LAYER_IN_PVW, 2}}},
      {6, 2, {{LAYER_IN_PGM, 2}, {LAYER_IN_PVW, 2}}},
      {1, 255, {}},
  };
  for (const auto &c : cases) {
    // A new array for each case, since the call adds its layers to the array it is given.
    MIO_JSONPtr array(MIO_JSON_CreateArray());
    s.BUSL_GetLayerFullDetailInScreen(c.mask, c.layer, array.get());
    std::vector<std::pair<int, int>> got;
    // Walks the array's linked list directly. A missing member reads as -1 and so can't match an
    // expected pair.
    for (const MIO_JSON *l = array->child; l != nullptr; l = l->next)
      got.emplace_back(MIO_JSON_GetObjectItemInt(l, "sceneType", -1),
                       MIO_JSON_GetObjectItemInt(l, "layerId", -1));
    EXPECT_EQ(got, c.got) << int(c.mask) << " " << int(c.layer);
  }
}

// ---------------------------------------------------------------------------------------
// HDCP

TEST_F(ScreenUpdates, AnEncryptedProgramLayerPatternsTheOutputsWithoutHdcp) {
  BUSL_ScreenManage &s = Create(0, NorScreenType);
  ASSERT_EQ(Enable(s, {FullItem(OutputId(kA, 0)), FullItem(OutputId(kA, 1))}), ACK_OK);
  // Only bit 0 of the flags is looked at, so other bits don't affect the result.
  const auto patterned = [&](int k) {
    return im().HdcpPatternFlags(kA, static_cast<std::uint8_t>(k)) & 1;
  };
  // No program layer: every pattern off, and 19.
  ASSERT_TRUE(im().Func_SetHdcpPatternState(kA, 0, SOURCE_INPUT, 1) == false);
  // An error answer doesn't mean that nothing was done: the pattern set just above has been
  // switched off by this call.
  EXPECT_EQ(s.Func_UpdateScreenHdcpState(), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(patterned(0), 0);
  // An encrypted input under a plain one; output 1 has HDCP of its own.
  AddLayer(&s, 0, 1, SOURCE_INPUT, OutputId(kIn, 0));
  AddLayer(&s, 0, 2, SOURCE_INPUT, OutputId(kIn, 1));
  // The tuples are connector, actual type and enable. Input 0 is encrypted with actual type 1 and
  // input 1 is plain with 0, though HDCP is enabled on both, so the two differ only in the actual
  // type.
  for (auto [k, actual, enable] : {std::tuple{0, 1, 1}, std::tuple{1, 0, 1}}) {
    ASSERT_TRUE(data(kIn, k).HDCPData->SetInt("actualType", actual));
    ASSERT_TRUE(data(kIn, k).HDCPData->SetInt("enable", enable));
    ASSERT_TRUE(data(kIn, k).HDCPData->SetInt("presetType", 1));
  }
  // The outputs differ in HDCP alone: off on output 0, on with a preset type on output 1. So the
  // encrypted layer must pattern the first and leave the second showing the picture.
  ASSERT_TRUE(data(kA, 0).HDCPData->SetInt("enable", 0));
  ASSERT_TRUE(data(kA, 1).HDCPData->SetInt("enable", 1));
  ASSERT_TRUE(data(kA, 1).HDCPData->SetInt("presetType", 1));
  hdcp_info_t state{};
  EXPECT_TRUE(Func_GetScreenLayerSrcHDCPState(&s, SOURCE_PGM, &state));
  // Two layers are in the program but one source is counted, the encrypted one, even though it
  // lies under the plain layer.
  EXPECT_EQ(state.src_num, 1u);
  EXPECT_EQ(s.Func_UpdateScreenHdcpState(), ACK_OK);
  EXPECT_EQ(patterned(0), 1);
  EXPECT_EQ(patterned(1), 0);
  // The preview has no layer: the no-layer mark.
  hdcp_info_t preview{};
  EXPECT_TRUE(Func_GetScreenLayerSrcHDCPState(&s, SOURCE_PVW, &preview));
  EXPECT_EQ(preview.src_num, 65535u);
  // Found by its output, under its list's lock; an output no screen has changes nothing.
  ASSERT_TRUE(data(kIn, 0).HDCPData->SetInt("actualType", 0));
  // The input has just become plain, but output 3 of kB belongs to no screen. The call still
  // succeeds, and the old pattern stays until the screen itself is updated.
  EXPECT_EQ(Func_UpdateInterfaceScreenHdcpState(kB, 3, 0), ACK_OK);
  EXPECT_EQ(patterned(0), 1);
  // Asked for through output 1, the update covers the whole screen, so the pattern on output 0
  // goes as well.
  EXPECT_EQ(Func_UpdateInterfaceScreenHdcpState(kA, 1, 0), ACK_OK);
  EXPECT_EQ(patterned(0), 0);
}

TEST_F(ScreenUpdates, AScreenIsFoundByItsOutputNormalThenMultiviewerThenAux) {
  // The screens are created in the reverse of the order in which they are searched, so a result
  // that followed creation order would fail.
  BUSL_ScreenManage &aux = Create(0, AuxScreenType);
  BUSL_ScreenManage &mvr = Create(0, MvrScreenType);
  BUSL_ScreenManage &nor = Create(5, NorScreenType);
  Outputs(aux, {OutputId(kA, 0), OutputId(kB, 0)});
  Outputs(mvr, {OutputId(kB, 0), OutputId(MVR_SLOT, 0)});
  Outputs(nor, {OutputId(kA, 2), OutputId(kB, 0)});
  // Output 0 of kB is in all three screens, so the normal one wins. The next two outputs belong to
  // one screen each and show that the search goes on to the other lists; the last belongs to none
  // and gives null.
  EXPECT_EQ(Func_GetScreenByInterFace(kB, 0), &nor);
  EXPECT_EQ(Func_GetScreenByInterFace(MVR_SLOT, 0), &mvr);
  EXPECT_EQ(Func_GetScreenByInterFace(kA, 0), &aux);
  EXPECT_EQ(Func_GetScreenByInterFace(kA, 3), nullptr);
}

}  // namespace
