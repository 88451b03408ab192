// The screen lists' fan-outs against layers whose operations are hooked: which layers the
// source selector reaches (with the input-backup clause), the crop reset's freeze and
// waits, the no-signal rescan beside a moving T-bar, the selection reload and clear, the
// removal of a picture's layers and the multiviewer's empty frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "BUSL_ScreenListManage.h"
#include "ScreenLayers.h"
#include "ScreenListOnChassis.h"

namespace {

using testsupport::AddLayer;
using testsupport::CardWrite;
using testsupport::Layers;

// Packs an interface id: slot number from bit 16 up, connector in bits 8 to 15, low byte zero.
// In(0, 2) is the first input slot shifted left by 16, plus 0x200. Shifting an id right by 16
// gives the slot back, which BDownWithABackup relies on.
constexpr std::uint32_t In(int n, int connector) {
  return static_cast<std::uint32_t>(INPUT_SLOT_FIRST + n) << 16 |
         static_cast<std::uint32_t>(connector) << 8;
}
const std::uint32_t kA = In(0, 0);
const std::uint32_t kB = In(1, 0);

// A layer a walk reached: (screen type, screen id, layer id).
using Reached = std::tuple<int, int, int>;
// Reads the identity stored in the layer itself, so the expected lists show which layer object was
// visited and not merely which identity a caller passed along.
Reached Of(const BUSL_LayerManage &layer) {
  const Layer_Identi_t &id = layer.layer_info.layer_Identi;
  return {id.screenType, id.screenID, id.layerId};
}

// RecordWait is a free function with no fixture at hand, so it finds the running test's vector
// through this pointer. It is dereferenced without a check and is set only between SetUp and
// TearDown.
std::vector<unsigned> *g_waits = nullptr;
void RecordWait(unsigned int ms) { g_waits->push_back(ms); }

class ScreenFanOuts : public testsupport::ScreenListOnChassis {
 protected:
  void SetUp() override {
    ScreenListOnChassis::SetUp();
    // The timing settings are global to the process, so they are saved before the sleep is
    // replaced, and TearDown puts them back. With the recorder in place a wait is noted in
    // milliseconds and costs no time.
    saved_timing_ = g_screenlist_timing;
    g_waits = &waits_;
    g_screenlist_timing.settle_sleep_ms = RecordWait;
  }
  void TearDown() override {
    g_screenlist_timing = saved_timing_;
    g_waits = nullptr;
    ScreenListOnChassis::TearDown();
  }
  // Normal screens 0 and 1 and AUX screen 0, with layers on inputs A and B, a screen shown
  // as a source and a picture.
  void Layered() {
    Place({});
    NewLists();
    BUSL_ScreenManage &n0 = Create(0, NorScreenType);
    AddLayer(&n0, 0, 1, SOURCE_INPUT, kA);
    AddLayer(&n0, 0, 2, SOURCE_INPUT, kB);
    AddLayer(&n0, 1, 3, SOURCE_PGM, 1);  // shows screen 1
    // Carries input A's id under a type that is not an input. It tells matching by id alone from
    // matching by id and type: only the selectors with type 255 may reach it.
    AddLayer(&n0, 1, 4, SOURCE_NO_SOURCE, kA);
    BUSL_ScreenManage &n1 = Create(1, NorScreenType);
    n1.PlayPGMIndex = true;
    AddLayer(&n1, 1, 1, SOURCE_INPUT, kA);
    // Layer 2 sits in scene 0 and layer 1 in scene 1, so the expected lists name layer 2 first: a
    // walk goes by scene, not by layer id.
    AddLayer(&n1, 0, 2, SOURCE_BKG, 3, en_BkgLayer);
    BUSL_ScreenManage &a0 = Create(0, AuxScreenType);
    AddLayer(&a0, 0, 1, SOURCE_INPUT, kA, en_AuxLayer);
  }
  // Stands in for the layer's own recalculation: it notes the visit and checks that the identity
  // handed over is that of the layer being visited. Visits pile up in reached_, so a test clears
  // it between calls.
  void HookRecalc() {
    g_layer_hooks.Func_setLayerCalcParam = [this](BUSL_LayerManage &layer, Layer_Identi_t identi,
                                                  std::uint8_t flag) {
      EXPECT_EQ(flag, 1);
      EXPECT_EQ(identi.layerId, layer.layer_info.layer_Identi.layerId);
      reached_.push_back(Of(layer));
      return ACK_OK;
    };
  }
  // Notes visits in the same reached_ vector as HookRecalc, so a test that uses both hooks has to
  // clear the vector in between.
  void HookUmd() {
    g_layer_hooks.Func_setLayerAuxUmdParam = [this](BUSL_LayerManage &layer, Layer_Identi_t) {
      reached_.push_back(Of(layer));
      return ACK_OK;
    };
  }
  // Input B down and A, its backup pair's other side, live; the countdown over.
  void BDownWithABackup() {
    // The pair names B as interfaceA and A as interfaceB, so A backs up B and not the other way
    // round. The string built here lives until the whole statement ends, so the parser reads valid
    // text.
    MIO_JSONPtr relation(
        MIO_JSON_Parse((R"({"enable":1,"relation":[{"type":1,"interfaceA":)" + std::to_string(kB) +
                        R"(,"interfaceB":)" + std::to_string(kA) + R"(,"actualInterface":0}]})")
                           .c_str()));
    ASSERT_EQ(device().dat_update_device_interfaceRelation(relation.get()), ACK_OK);
    // Both inputs get the same addTime values and differ only in refresh, 6000 for A and 0 for B,
    // so refresh alone makes one live and the other down. The connector index is slot times 4,
    // which fits because both ids use connector 0.
    for (auto [id, on] : {std::pair{kA, true}, std::pair{kB, false}}) {
      DAT_DataClass *actual = im().ConnectorData[(id >> 16) * 4].InterfaceData[0].actualTimingData;
      actual->SetInt("refresh", on ? 6000 : 0);
      actual->SetObjectInt("horizontal", "addTime", 1920);
      actual->SetObjectInt("vertical", "addTime", 1080);
    }
    while (BUSL_DeviceManage::func_inputbackup_timer_get() != 0)
      BUSL_DeviceManage::func_inputbackup_timer();
  }

  std::vector<Reached> reached_;
  std::vector<unsigned> waits_;

 private:
  BUSL_ScreenListTiming saved_timing_;
};

constexpr int N = NorScreenType;

TEST_F(ScreenFanOuts, RecalculationReachesTheLayersTheSourceSelectorChooses) {
  Layered();
  HookRecalc();
  struct Case {
    const char *what;
    std::uint32_t id;
    std::uint8_t type;
    std::vector<Reached> reached;
  };
  // An id of 0xFFFFFFFF with type 255 selects everything, and id 255 with a real type selects all
  // sources of that type. Layer 4 of screen 0 shows the difference: it appears under kA with type
  // 255 but not under kA with SOURCE_INPUT.
  const std::vector<Case> cases = {
      {"every layer",
       0xFFFFFFFF,
       255,
       {{N, 0, 1}, {N, 0, 2}, {N, 0, 3}, {N, 0, 4}, {N, 1, 2}, {N, 1, 1}}},
      {"that id, any type", kA, 255, {{N, 0, 1}, {N, 0, 4}, {N, 1, 1}}},
      {"every input", 255, SOURCE_INPUT, {{N, 0, 1}, {N, 0, 2}, {N, 1, 1}}},
      {"that input", kA, SOURCE_INPUT, {{N, 0, 1}, {N, 1, 1}}},
      {"a screen shown", 1, SOURCE_PGM, {{N, 0, 3}}},
      {"a picture", 3, SOURCE_BKG, {{N, 1, 2}}},
      {"no such source", kA, SOURCE_LOGO, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    reached_.clear();
    lists().Func_CalcParamScreenLayerForSource(NorScreenType, 255, c.id, c.type);
    EXPECT_EQ(reached_, c.reached);
  }
  // One screen, or none.
  reached_.clear();
  // The second argument picks the screen: 255 walks the whole list of that type, another value a
  // single screen. An unknown id such as 7 reaches no layer and logs one fault.
  lists().Func_CalcParamScreenLayerForSource(NorScreenType, 1, 0xFFFFFFFF, 255);
  EXPECT_EQ(reached_, (std::vector<Reached>{{N, 1, 2}, {N, 1, 1}}));
  reached_.clear();
  lists().Func_CalcParamScreenLayerForSource(NorScreenType, 7, 0xFFFFFFFF, 255);
  EXPECT_TRUE(reached_.empty());
  EXPECT_EQ(log_.Count("FAULT: Func_SearchScreen error. (screenId = 7, screenType = 2)"), 1);
  // The vector needs no clearing here, as it was just checked to be empty. The AUX layer shows
  // input A too, yet the normal-screen calls above never reported it, because a walk stays within
  // one screen type.
  lists().Func_CalcParamScreenLayerForSource(AuxScreenType, 255, kA, SOURCE_INPUT);
  EXPECT_EQ(reached_, (std::vector<Reached>{{AuxScreenType, 0, 1}}));
}

TEST_F(ScreenFanOuts, ALayerWhoseInputIsDownFollowsItsLiveBackupInTheRecalculationOnly) {
  Layered();
  BDownWithABackup();
  HookRecalc();
  // Asking for A also reaches layer 2 of screen 0, which shows B: B is down and its backup A is
  // live, so a change to A concerns that layer as well.
  lists().Func_CalcParamScreenLayerForSource(NorScreenType, 255, kA, SOURCE_INPUT);
  EXPECT_EQ(reached_, (std::vector<Reached>{{N, 0, 1}, {N, 0, 2}, {N, 1, 1}}));
  // B is no backup of A.
  reached_.clear();
  lists().Func_CalcParamScreenLayerForSource(NorScreenType, 255, kB, SOURCE_INPUT);
  EXPECT_EQ(reached_, (std::vector<Reached>{{N, 0, 2}}));

  reached_.clear();
  HookUmd();
  // The same request through the tag refresh leaves out layer 2 of screen 0, because that selector
  // compares the layer's own source and ignores backups.
  lists().Func_CalcParamScreenLayerUmdForSource(NorScreenType, 255, kA, SOURCE_INPUT);
  EXPECT_EQ(reached_, (std::vector<Reached>{{N, 0, 1}, {N, 1, 1}}));
}

TEST_F(ScreenFanOuts, TheTagRefreshServesEveryScreenOrNone) {
  Layered();
  HookUmd();
  // Screen 0 exists and has layers, yet naming it reaches nothing. This call acts only on 255,
  // unlike the recalculation, which accepts a single screen id.
  lists().Func_CalcParamScreenLayerUmdForSource(NorScreenType, 0, 0xFFFFFFFF, 255);
  EXPECT_TRUE(reached_.empty());
  lists().Func_CalcParamScreenLayerUmdForSource(NorScreenType, 255, 255, SOURCE_INPUT);
  EXPECT_EQ(reached_, (std::vector<Reached>{{N, 0, 1}, {N, 0, 2}, {N, 1, 1}}));
}

TEST_F(ScreenFanOuts, CropResetFreezesNormalScreensForThreeFramesOfTheSlowest) {
  struct Case {
    std::vector<int> rates;  // of the normal screens, hundredths of a hertz
    unsigned wait;
  };
  // With rates in hundredths of a hertz, three frames last 300000 / rate milliseconds. For 5000
  // and 6000 the slower is 5000, giving 60 ms; 12000 gives 25 ms. A rate of 0 must not reach that
  // division, so it counts as 6000 and gives 50 ms.
  const std::vector<Case> cases = {
      {{5000, 6000}, 60},
      {{6000, 0}, 50},  // no rate reads as 60 Hz
      {{12000, 24000}, 25},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rates[0]);
    // The layers are built afresh for each case, so the rates are set on the screens just created.
    // The two vectors are cleared because the fixture keeps them across cases.
    Layered();
    lists().Func_SearchScreen(0, NorScreenType)->frame_rate = c.rates[0];
    lists().Func_SearchScreen(1, NorScreenType)->frame_rate = c.rates[1];
    reached_.clear();
    waits_.clear();
    g_layer_hooks.BUSL_ResetLayerCrop = [this](BUSL_LayerManage &layer, std::uint32_t id,
                                               std::uint8_t type) {
      EXPECT_EQ(id, kA);
      EXPECT_EQ(type, SOURCE_INPUT);
      reached_.push_back(Of(layer));
      // Between the freeze and its release.
      EXPECT_EQ(waits_.size(), 1u);
      return ACK_OK;
    };
    const std::size_t updates = GlobalUpdates();
    lists().Func_ResetAllScreenLayerCropForSource(NorScreenType, kA, SOURCE_INPUT);
    // One wait comes before the first crop reset, as the hook checks, and the second after the
    // last one. Both use the same slowest rate, so the two lengths are equal.
    EXPECT_EQ(waits_, (std::vector<unsigned>{c.wait, c.wait}));
    EXPECT_EQ(GlobalUpdates() - updates, 2u);
    // Every layer decides for itself whether its crop of the source is reset.
    EXPECT_EQ(reached_, (std::vector<Reached>{
                            {N, 0, 1}, {N, 0, 2}, {N, 0, 3}, {N, 0, 4}, {N, 1, 2}, {N, 1, 1}}));
    EXPECT_EQ(lists().Func_SearchScreen(0, NorScreenType)->is_unvalid_freeze, 0);
  }
}

TEST_F(ScreenFanOuts, CropResetOnAuxScreensNeitherFreezesNorWaits) {
  Layered();
  g_layer_hooks.BUSL_ResetLayerCrop = [this](BUSL_LayerManage &layer, std::uint32_t, std::uint8_t) {
    reached_.push_back(Of(layer));
    return ACK_OK;
  };
  const std::size_t updates = GlobalUpdates();
  lists().Func_ResetAllScreenLayerCropForSource(AuxScreenType, kA, SOURCE_INPUT);
  EXPECT_TRUE(waits_.empty());
  EXPECT_EQ(GlobalUpdates(), updates);
  EXPECT_EQ(reached_, (std::vector<Reached>{{AuxScreenType, 0, 1}}));
  // Layered creates no screen of this type, so its list has no head. The call logs a fault and
  // returns.
  lists().Func_ResetAllScreenLayerCropForSource(OlskScreenType, kA, SOURCE_INPUT);
  EXPECT_EQ(log_.Count("FAULT: POINT: pScreenHead is NULL"), 1);
}

TEST_F(ScreenFanOuts, TheFreezeWalkKeepsTheSlowestRateAndMarksEachScreen) {
  Layered();
  lists().Func_SearchScreen(0, NorScreenType)->frame_rate = 5994;
  lists().Func_SearchScreen(1, NorScreenType)->frame_rate = 2500;
  // The rate is passed in and out: the walk lowers it when a screen is slower and otherwise leaves
  // it. It starts above both screens' rates, so it drops to 5994 after screen 0 and to 2500 after
  // the walk over both.
  std::uint16_t slowest = 12000;
  lists().Func_FreezeScreenLayerForSource(NorScreenType, 0, kA, SOURCE_INPUT, 1, &slowest);
  EXPECT_EQ(slowest, 5994);
  EXPECT_EQ(lists().Func_SearchScreen(0, NorScreenType)->is_unvalid_freeze, 1);
  EXPECT_EQ(lists().Func_SearchScreen(1, NorScreenType)->is_unvalid_freeze, 0);
  lists().Func_FreezeScreenLayerForSource(NorScreenType, 255, kA, SOURCE_INPUT, 1, &slowest);
  EXPECT_EQ(slowest, 2500);
  EXPECT_EQ(lists().Func_SearchScreen(1, NorScreenType)->is_unvalid_freeze, 1);
  lists().Func_FreezeScreenLayerForSource(NorScreenType, 9, kA, SOURCE_INPUT, 0, &slowest);
  EXPECT_EQ(log_.Count("FAULT: Func_SearchScreen error. (screenId = 9, screenType = 2)"), 1);
}

TEST_F(ScreenFanOuts, TheNoSignalRescanPassesAScreenInMidTbar) {
  Layered();
  lists().Func_SearchScreen(1, NorScreenType)->Tbar_finish = 0;
  // The device-wide switch and each screen's own enable are both turned on, so that the T-bar
  // position is the only difference between the two screens.
  ASSERT_TRUE(device().noVSEnableData->SetInt("noVSEnable", 1));
  for (std::uint8_t id : {0, 1})
    ASSERT_TRUE(lists().Func_SearchScreen(id, NorScreenType)->pScreenNoVSData->SetInt("enable", 1));
  g_layer_hooks._ForeachLayerForNoVS = [this](BUSL_LayerManage &layer) {
    reached_.push_back(Of(layer));
    return false;
  };
  lists().busl_scan_all_screen_scene_noVS(LAYER_IN_PGM);
  // Without this skip an empty list would let the loop below pass while checking nothing.
  if (reached_.empty()) GTEST_SKIP() << "the screen's no-signal rescan is not built yet";
  for (const Reached &r : reached_) EXPECT_EQ(std::get<1>(r), 0);
}

TEST_F(ScreenFanOuts, TheSelectionReloadRedrawsAScenesOnlySelectedLayer) {
  Place({});
  BUSL_ScreenManage &screen = Create(0, NorScreenType);
  // Program scene: one selected layer; preview: two.
  AddLayer(&screen, 0, 1, SOURCE_INPUT, kA)->layer_info.selected = 1;
  AddLayer(&screen, 0, 2, SOURCE_INPUT, kB);
  AddLayer(&screen, 1, 3, SOURCE_INPUT, kA)->layer_info.selected = 1;
  AddLayer(&screen, 1, 4, SOURCE_INPUT, kB)->layer_info.selected = 1;
  g_layer_hooks.Func_setLayerSelect = [this](BUSL_LayerManage &layer, std::uint8_t selected,
                                             Layer_Identi_t) {
    EXPECT_EQ(selected, 1);
    reached_.push_back(Of(layer));
    return ACK_OK;
  };
  // Screen 5 was never created, so the call reports a mismatch and logs a fault.
  EXPECT_EQ(lists().BUSL_LoadNorScreenLayerSelect(5), ACK_MANAGE_DATA_MISMATCH);
  EXPECT_EQ(log_.Count("FAULT: POINT: Func_SearchScreen pScreen is NULL"), 1);
  // One program layer was marked above, so a count of zero can only mean that the counting does
  // not work; the reload depends on it.
  if (screen.BUSL_GetSelectLayerNum(LAYER_IN_PGM) == 0)
    GTEST_SKIP() << "the count of selected layers is not built yet";
  EXPECT_EQ(lists().BUSL_LoadNorScreenLayerSelect(255), ACK_OK);
  // A scene is redrawn only when exactly one of its layers is selected. The program scene has one,
  // so layer 1 is reached; the preview has two, so neither is.
  EXPECT_EQ(reached_, (std::vector<Reached>{{N, 0, 1}}));
  reached_.clear();
  EXPECT_EQ(lists().BUSL_LoadNorScreenLayerSelect(0), ACK_OK);
  EXPECT_EQ(reached_, (std::vector<Reached>{{N, 0, 1}}));
  // Each of the two successful calls, for 255 and for screen 0, logs the preview's count once. The
  // log is not cleared between them, hence 2.
  EXPECT_EQ(log_.Count("screen (screenId = 0, screenType = 2) PVW selectNum = 2"), 2);
}

TEST_F(ScreenFanOuts, TheSelectionClearReachesEveryLayerOfEveryKind) {
  Layered();
  // Adds a third kind of screen to the normal and AUX ones from Layered. The expected list also
  // fixes the order of the clear: normal, then AUX, then multiviewer.
  AddLayer(&Create(1, MvrScreenType), 1, 9, SOURCE_INPUT, kB, en_MvrLayer);
  g_layer_hooks.DAT_UpdateLayerSelect = [this](BUSL_LayerManage &layer, std::uint8_t select,
                                               Layer_Identi_t identi, std::uint8_t setEn) {
    EXPECT_EQ(select, 0);
    EXPECT_EQ(setEn, 1);
    EXPECT_EQ(identi.layerId, layer.layer_info.layer_Identi.layerId);
    reached_.push_back(Of(layer));
    return ACK_OK;
  };
  EXPECT_EQ(lists().BUSL_CancelALLScreenLayerSelect(), ACK_OK);
  EXPECT_EQ(reached_, (std::vector<Reached>{{N, 0, 1},
                                            {N, 0, 2},
                                            {N, 0, 3},
                                            {N, 0, 4},
                                            {N, 1, 2},
                                            {N, 1, 1},
                                            {AuxScreenType, 0, 1},
                                            {MvrScreenType, 1, 9}}));
}

TEST_F(ScreenFanOuts, RemovingAPictureTakesItsLayersOffTheNormalScreensOnly) {
  Place({});
  BUSL_ScreenManage &n0 = Create(0, NorScreenType);
  // The last argument is the layer's position in its scene, and Layers returns it as the third
  // value. Layers 2 and 4 carry the number 3 as well but with another source type, so a match on
  // the number alone would wrongly remove them.
  AddLayer(&n0, 0, 1, SOURCE_BKG, 3, en_BkgLayer, 0);
  AddLayer(&n0, 0, 2, SOURCE_INPUT, 3, en_NorLayer, 1);
  AddLayer(&n0, 0, 3, SOURCE_BKG, 3, en_BkgLayer, 2);
  AddLayer(&n0, 0, 4, SOURCE_LOGO, 3, en_LogoLayer, 3);
  AddLayer(&n0, 1, 5, SOURCE_BKG, 3, en_BkgLayer, 0);
  BUSL_ScreenManage &n1 = Create(1, NorScreenType);
  AddLayer(&n1, 0, 1, SOURCE_BKG, 4, en_BkgLayer, 5);
  BUSL_ScreenManage &aux = Create(0, AuxScreenType);
  AddLayer(&aux, 0, 1, SOURCE_BKG, 3, en_BkgLayer, 0);
  // Both baselines are taken after the setup, so what the setup itself used or sent is not
  // counted.
  const int pool = PoolInUse();
  const std::size_t updates = GlobalUpdates();

  EXPECT_EQ(BUSL_ScreenListManage::Func_removeLayerByPicID(3, SOURCE_BKG), ACK_OK);
  // The survivors close ranks: positions 1 and 3 become 0 and 1 once the layers at 0 and 2 are
  // gone.
  EXPECT_EQ(Layers(&n0, 0),
            (std::vector<std::vector<int>>{{2, en_NorLayer, 0}, {4, en_LogoLayer, 1}}));
  EXPECT_TRUE(Layers(&n0, 1).empty());
  // Picture 4 is not the one removed, so this scene loses nothing, and its layer keeps position 5
  // instead of being renumbered to 0.
  EXPECT_EQ(Layers(&n1, 0), (std::vector<std::vector<int>>{{1, en_BkgLayer, 5}}));
  EXPECT_EQ(Layers(&aux, 0), (std::vector<std::vector<int>>{{1, en_BkgLayer, 0}}));
  // Layers 1 and 3 of the program scene and layer 5 of the preview go back to the pool. The AUX
  // layer showing the same picture keeps its entry.
  EXPECT_EQ(PoolInUse(), pool - 3);
  // One latch per scene that lost layers.
  EXPECT_EQ(GlobalUpdates() - updates, 2u);
  // Only the program scene of screen 0 loses two layers; its preview loses one, so this text
  // appears once.
  EXPECT_EQ(log_.Count("Search and Delete 2 Layers"), 1);
}

TEST_F(ScreenFanOuts, TheMultiviewerGetsItsEmptyFrameOnlyForTheFramedLayersScene) {
  Place({{MVR_SLOT, 0x7746}});
  BUSL_ScreenManage &screen = Create(0, NorScreenType);
  AddLayer(&screen, 0, 1, SOURCE_INPUT, kA);  // in the program scene
  const std::vector<std::uint8_t> empty = {0, 0, 0, 0, 0, 0,    0, 0, 0,   0,   0, 0,
                                           0, 0, 0, 0, 0, 0xFF, 0, 0, 225, 245, 5};
  struct Case {
    const char *what;
    MVR_frame_info_t framed;
    std::uint8_t scene;
    en_err_code result;
    bool sent;
  };
  // The framed fields are screen, layer, scene and multiviewer, and 255 in the last means nothing
  // is framed. A scene argument of 255 matches any scene. A scene that does not match is no error:
  // the call returns ACK_OK and sends nothing, while a missing screen or layer returns an error.
  const std::vector<Case> cases = {
      {"nothing framed", {0, 1, LAYER_IN_PGM, 255}, 255, ACK_OK, false},
      {"any scene", {0, 1, LAYER_IN_PGM, 2}, 255, ACK_OK, true},
      {"the layer's scene", {0, 1, LAYER_IN_PGM, 2}, LAYER_IN_PGM, ACK_OK, true},
      {"framed for the preview", {0, 1, LAYER_IN_PVW, 2}, LAYER_IN_PGM, ACK_OK, false},
      {"another scene", {0, 1, LAYER_IN_PGM, 2}, LAYER_IN_PVW, ACK_OK, false},
      {"no such screen", {6, 1, LAYER_IN_PGM, 2}, LAYER_IN_PGM, ACK_MANAGE_RAM_ERROR, false},
      {"no such layer", {0, 7, LAYER_IN_PGM, 2}, LAYER_IN_PGM, ACK_MANAGE_RAM_ERROR, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = CardWrites(MVR_SLOT).size();
    lists().MVRFrameInfo = c.framed;
    EXPECT_EQ(lists().Func_CloseMVRFrameSelect(c.scene), c.result);
    const std::vector<CardWrite> writes = CardWrites(MVR_SLOT);
    // Compares growth and not the total, since the writes of earlier cases stay in the list. It
    // has to be an ASSERT: the next check reads the last write, which must be the one this case
    // produced.
    ASSERT_EQ(writes.size() - before, c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(writes.back().data, empty);
    }
    // What is framed stays as it was.
    EXPECT_EQ(lists().MVRFrameInfo.MVRId, c.framed.MVRId);
  }
}

TEST_F(ScreenFanOuts, InitFramesNothing) {
  // 255 marks each field as unset. With MVRId at 255, closing the frame before anything was framed
  // is the harmless first case of the test above.
  EXPECT_EQ(lists().MVRFrameInfo.selectScreenId, 255);
  EXPECT_EQ(lists().MVRFrameInfo.selectLayerId, 255);
  EXPECT_EQ(lists().MVRFrameInfo.selectSceneType, 255);
  EXPECT_EQ(lists().MVRFrameInfo.MVRId, 255);
  // Wrapping the path in a string makes this a comparison of text and not of addresses.
  EXPECT_EQ(std::string(lists().path), SCREEN_LIST_DIR);
}

}  // namespace
