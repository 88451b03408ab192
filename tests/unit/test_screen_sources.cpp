// Sources in use by screens: removing the layers of an input connector, the HDCP state of
// a screen shown as a source, AUX use and the AUX source lists, the HDCP pass per screen
// kind, and the connector use analysis; over screens, scenes and layers from the pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "BUSL_DeviceSources.h"
#include "BUSL_InterfaceManage.h"
#include "BUSL_ScreenListManage.h"
#include "BUSL_ScreenManage.h"
#include "DeviceOnChassis.h"
#include "ScreenLayers.h"
#include "busl_ddr_manage.h"

namespace {

using testsupport::AddLayer;
using testsupport::Layers;

// Packs a connector id as the cards and screens use it here: slot from bit 16 up, connector in
// bits 8 to 15, and a low byte of 0 for the first split. In(2, 1) is 0x20100.
constexpr std::uint32_t In(int slot, int connector) {
  return static_cast<std::uint32_t>(slot << 16 | connector << 8);
}

// Lower case and without padding, to match the ids in the log lines: In(2, 1) becomes "0x20100".
// The longest text, "0x" with eight digits and the end mark, takes 11 of the 16 bytes.
std::string Hex(std::uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", id);
  return text;
}

// Gives each test its own interface manager, layer pool and three empty screen lists. Tests fill
// them through AddScreen and AddLayer, call the code under test, then judge it by the lists, the
// pool count and the lines in log_.
class ScreenSources : public testsupport::DeviceOnChassis {
 protected:
  // The base class steps come first because the managers made after them are hung on root_.
  void SetUp() override {
    DeviceOnChassis::SetUp();
    Start({});
    root_->InterfaceManage = BUSL_CreateInterfaceManageStruct();
    root_->InterfaceManage->Init("./data/Interfaces/");
    // ddr_manage owns the pool that layers are drawn from, so it has to be set up before a test
    // adds its first layer.
    root_->ddr_manage.reset(busl_creat_ddrmanage_struct());
    root_->ddr_manage->Init();
    // The lists and locks of the screen-list manager, without its capture listener.
    root_->ScreenListManage = BUSL_CreateScreenListManageStruct();
    BUSL_ScreenListManage &m = screens();
    // Each of the three lists has a read-write lock of its own. The use analysis test holds
    // rwlock_AUX later to make the analysis give up, so the locks must be real and initialised.
    MIO_pthread_lock_init(EN_LOCK_RW, &m.rwlock_normal, nullptr, m.rwlock_normal_name);
    MIO_pthread_lock_init(EN_LOCK_RW, &m.rwlock_MVR, nullptr, m.rwlock_MVR_name);
    MIO_pthread_lock_init(EN_LOCK_RW, &m.rwlock_AUX, nullptr, m.rwlock_AUX_name);
    m.p_Normal_ScreenHead = ZListClassCreateSimple();
    m.p_MVR_ScreenHead = ZListClassCreateSimple();
    m.p_AUX_ScreenHead = ZListClassCreateSimple();
  }
  // The screen-list manager goes before the pool, because the layers on its screens occupy pool
  // entries. The base class goes last, as both hang on root_.
  void TearDown() override {
    root_->ScreenListManage.reset();
    root_->ddr_manage.reset();
    DeviceOnChassis::TearDown();
  }
  BUSL_ScreenListManage &screens() { return *root_->ScreenListManage; }

  // A type that is neither normal nor AUX gets the multiviewer list. The head is read on each
  // call, so a test that sets a head to null gets null from here afterwards.
  ZListClass *ListOf(EN_ScreenType type) {
    return type == NorScreenType   ? screens().p_Normal_ScreenHead
           : type == AuxScreenType ? screens().p_AUX_ScreenHead
                                   : screens().p_MVR_ScreenHead;
  }
  // Screens are appended, so a screen's position is the order of adding and has nothing to do with
  // its id. The node carries _DisposeScreen, which leaves disposal to the list; callers only
  // borrow the returned pointer. With pgm_index true, scene 1 is the program and scene 0 the
  // preview. Init is checked with EXPECT because a gtest ASSERT cannot be used in a function that
  // returns a value.
  BUSL_ScreenManage *AddScreen(EN_ScreenType type, std::uint8_t id, bool pgm_index = false) {
    BUSL_ScreenManage *screen = BUSL_CreateScreenManageStruct();
    EXPECT_EQ(screen->Init("./data/ScreenList/", id, type), ACK_OK);
    screen->PlayPGMIndex = pgm_index;
    ListOf(type)->AppendNode(ZNodeClassCreateSimple(screen, _DisposeScreen));
    return screen;
  }
  // Removal tests compare this with the number of layers they added, which shows that a layer gone
  // from a scene has also given back its pool entry.
  int PoolInUse() { return testsupport::PoolInUse(*root_->ddr_manage); }
  // ConnectorData is flat with four connectors per slot, so slot 2, connector 1 is entry 9; only
  // its first split is set. An intf of 0 switches "enable" off and leaves "presetType" as it was.
  void SetHdcp(int slot, int connector, std::uint8_t src, std::uint8_t intf) {
    // The source's state as the card reports it; a pattern is wanted where HDCP is on.
    DAT_DataClass *hdcp =
        root_->InterfaceManage->ConnectorData[slot * 4 + connector].InterfaceData[0].HDCPData;
    hdcp->SetInt("actualType", src);
    hdcp->SetInt("enable", intf != 0 ? 1 : 0);
    if (intf != 0) hdcp->SetInt("presetType", intf);
  }
  // The log only grows, so callers take the difference between two counts. The comma after the id
  // ends the match, which keeps 0x10000 from also matching a longer id that starts the same way.
  int UmdRefreshes(std::uint32_t id) {
    return log_.Count("Func_CalcParamScreenLayerUmdForSource(screenType=8,screenId=255,sourceId=" +
                      Hex(id) + ",");
  }
};

// Eight layers go in and five must go: fill layer 1 with its cut partner, the layer in scene 1,
// multiviewer layer 7 and AUX layer 4. They are spread over four scenes and three screen kinds, so
// a walk that skips one of these shows up.
TEST_F(ScreenSources, RemovingAConnectorTakesItsLayersOffEveryScreenAndScene) {
  BUSL_ScreenManage *nor = AddScreen(NorScreenType, 1);
  AddLayer(nor, 0, 1, SOURCE_INPUT, In(2, 1), en_NorLayer, 3);
  AddLayer(nor, 0, 1, SOURCE_NO_SOURCE, 0, en_CutLayer, 2);  // its cut partner
  AddLayer(nor, 0, 2, SOURCE_INPUT, In(2, 0), en_NorLayer, 5);
  AddLayer(nor, 0, 3, SOURCE_NO_SOURCE, In(2, 1), en_NorLayer, 4);  // not an input source
  AddLayer(nor, 1, 1, SOURCE_INPUT, In(2, 1) | 1);                  // another split counts
  BUSL_ScreenManage *mvr = AddScreen(MvrScreenType, 0);
  AddLayer(mvr, 1, 7, SOURCE_INPUT, In(2, 1), en_MvrLayer);
  AddLayer(mvr, 1, 8, SOURCE_INPUT, In(3, 1), en_MvrLayer);
  BUSL_ScreenManage *aux = AddScreen(AuxScreenType, 0);
  AddLayer(aux, 0, 4, SOURCE_INPUT, In(2, 1), en_AuxLayer);
  ASSERT_EQ(PoolInUse(), 8);

  EXPECT_EQ(BUSL_RemoveInterfaceUsingSource(&device(), 2, 1), ACK_OK);
  // The rest keeps its order by z-order, renumbered from 0.
  EXPECT_EQ(Layers(nor, 0),
            (std::vector<std::vector<int>>{{3, en_NorLayer, 0}, {2, en_NorLayer, 1}}));
  EXPECT_TRUE(Layers(nor, 1).empty());
  EXPECT_EQ(Layers(mvr, 1), (std::vector<std::vector<int>>{{8, en_MvrLayer, 0}}));
  EXPECT_TRUE(Layers(aux, 0).empty());
  // Left are normal layers 2 and 3 and multiviewer layer 8.
  EXPECT_EQ(PoolInUse(), 3);
  // The update is made once for the whole call, not once per layer, scene or screen.
  EXPECT_EQ(log_.Count("FUNCTION: FpgaGlobalUpdate"), 1);
  // The AUX layer's source leaves the multiviewer windows' AUX tag.
  EXPECT_EQ(log_.Count("Func_CalcParamScreenLayerForSource(screenType=8,screenId=255,sourceId=" +
                       Hex(In(2, 1)) + ",sourceType=2)"),
            1);

  // With the connector already gone the call still answers ACK_OK, so callers may repeat it.
  EXPECT_EQ(BUSL_RemoveInterfaceUsingSource(&device(), 2, 1), ACK_OK);
  EXPECT_EQ(PoolInUse(), 3);
  EXPECT_EQ(log_.Count("FUNCTION: FpgaGlobalUpdate"), 2) << "one update even with nothing gone";
}

// A removal that shrinks or reorders the scene (a cut partner below the layer, or the sort
// moving a layer not yet looked at above the walk) still leaves no layer of the connector.
TEST_F(ScreenSources, AScreenByPositionIsNoneAndLoggedOutsideItsList) {
  // The ids 4 and 2 tell position from id: a search by id would find the second screen at index 2,
  // where the list has ended. They also fall, so a list sorted by id would swap the first two
  // answers.
  BUSL_ScreenManage *first = AddScreen(NorScreenType, 4);
  BUSL_ScreenManage *second = AddScreen(NorScreenType, 2);
  const char *fault = "FAULT: POINT: ZNodeClass is NULL";
  const struct {
    int index;
    BUSL_ScreenManage *screen;
  } cases[] = {{0, first}, {1, second}, {2, nullptr}, {-1, nullptr}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.index);
    // Counted before each search, because the lines of earlier cases stay in the log. A miss adds
    // exactly one line and a hit adds none.
    const int lines = log_.Count(fault);
    EXPECT_EQ(BUSL_ScreenListManage::Func_SearchScreen_index(ListOf(NorScreenType), c.index),
              c.screen);
    EXPECT_EQ(log_.Count(fault), lines + (c.screen == nullptr ? 1 : 0));
  }
  EXPECT_EQ(BUSL_ScreenListManage::Func_SearchScreen_index(nullptr, 0), nullptr);
}

// In the first scene, removing position 2 also takes position 1, so the list drops from three
// layers to one while layer 2 still waits at position 0. In the second, removing layer 2 triggers
// a sort to 3, 1, which lifts layer 1 from position 0 to 1, where a plain downward walk has
// already been.
TEST_F(ScreenSources, RemovingAConnectorReachesLayersTheRemovalsMove) {
  struct Layer {
    std::uint8_t id;
    Layer_Source_type type;
    std::uint32_t source;
    EN_LAYER_TYPE layerType;
    std::uint8_t zorder;
  };
  const std::vector<std::vector<Layer>> scenes = {
      // Fill layer 1 at the top takes its cut layer, beneath it, along.
      {{2, SOURCE_INPUT, In(2, 1), en_NorLayer, 0},
       {1, SOURCE_NO_SOURCE, 0, en_CutLayer, 1},
       {1, SOURCE_INPUT, In(2, 1), en_NorLayer, 2}},
      // After layer 2 goes, the sort puts layer 1 (z-order 9) above layer 3.
      {{1, SOURCE_INPUT, In(2, 1), en_NorLayer, 9},
       {2, SOURCE_INPUT, In(2, 1), en_NorLayer, 5},
       {3, SOURCE_NO_SOURCE, 0, en_NorLayer, 0}},
  };
  for (std::size_t n = 0; n < scenes.size(); ++n) {
    // Screen n gets id n and also lands at position n, so the search by position below finds the
    // screen built from scenes[n].
    BUSL_ScreenManage *nor = AddScreen(NorScreenType, static_cast<std::uint8_t>(n));
    for (const Layer &l : scenes[n])
      AddLayer(nor, 0, l.id, l.type, l.source, l.layerType, l.zorder);
  }
  EXPECT_EQ(BUSL_RemoveInterfaceUsingSource(&device(), 2, 1), ACK_OK);
  for (std::size_t n = 0; n < scenes.size(); ++n) {
    BUSL_ScreenManage *nor =
        BUSL_ScreenListManage::Func_SearchScreen_index(ListOf(NorScreenType), static_cast<int>(n));
    ZListClass *list = nor->ScenePlayManage[0]->pLayerList;
    for (int i = 0; i < list->count; ++i) {
      const auto *layer = static_cast<BUSL_LayerManage *>(list->SearchNode(i)->content);
      // Checking the type is enough: the rows above use no other input connector, so an input
      // layer still present would be one that should have gone.
      EXPECT_NE(layer->layer_info.layer_source.type, SOURCE_INPUT)
          << "scene " << n << " keeps layer " << int(layer->layer_info.layer_Identi.layerId);
    }
  }
  // Layer 3 of the second scene is the one survivor of six.
  EXPECT_EQ(PoolInUse(), 1);
}

TEST_F(ScreenSources, SceneListRemovalAndZorderSort) {
  BUSL_ScreenManage *nor = AddScreen(NorScreenType, 1);
  BUSL_ScenePlayManage *scene = nor->ScenePlayManage[0];
  AddLayer(nor, 0, 1, SOURCE_INPUT, In(1, 0), en_NorLayer, 2);  // X
  AddLayer(nor, 0, 2, SOURCE_INPUT, In(1, 1), en_NorLayer, 2);  // Y
  AddLayer(nor, 0, 3, SOURCE_INPUT, In(1, 2), en_NorLayer, 1);  // Z
  // Equal z-orders do not keep their order: X, Y, Z with 2, 2, 1 become Z, Y, X.
  scene->BUSL_SortLayerByZorder();
  // The z-orders 1, 2, 2 come out as 0, 1, 2, so the sort also removes ties.
  EXPECT_EQ(Layers(nor, 0), (std::vector<std::vector<int>>{
                                {3, en_NorLayer, 0}, {2, en_NorLayer, 1}, {1, en_NorLayer, 2}}));

  // Shares layerId 2 with the fill layer and differs in layerType; a layer is identified by the
  // two together.
  AddLayer(nor, 0, 2, SOURCE_NO_SOURCE, 0, en_CutLayer, 0);
  Layer_Identi_t cut{};
  cut.layerId = 2;
  cut.layerType = en_CutLayer;
  EXPECT_EQ(scene->Func_RemoveLayer(cut), ACK_OK) << "the cut layer takes its fill layer along";
  // Func_RemoveLayer does not renumber: layer 1 keeps z-order 2 and a gap stays at 1. The removal
  // by connector, in contrast, closes such gaps.
  EXPECT_EQ(Layers(nor, 0),
            (std::vector<std::vector<int>>{{3, en_NorLayer, 0}, {1, en_NorLayer, 2}}));
  // A layer that is not in the scene is an error here, and the list and pool stay as they were.
  EXPECT_EQ(scene->Func_RemoveLayer(cut), ACK_MANAGE_DATA_MISMATCH);
  EXPECT_EQ(PoolInUse(), 2);
}

TEST_F(ScreenSources, SceneSearchesByPositionAndDeletionBySource) {
  BUSL_ScreenManage *nor = AddScreen(NorScreenType, 1);
  BUSL_ScenePlayManage *scene = nor->ScenePlayManage[0];
  AddLayer(nor, 0, 1, SOURCE_BKG, 3, en_BkgLayer, 0);
  AddLayer(nor, 0, 2, SOURCE_INPUT, In(1, 0), en_NorLayer, 1);
  AddLayer(nor, 0, 2, SOURCE_BKG, 3, en_CutLayer, 2);  // the normal layer's partner
  // Has the same source id 3 as the background layers but another source type, so it must survive
  // the deletion below, which matches on both.
  AddLayer(nor, 0, 4, SOURCE_LOGO, 3, en_LogoLayer, 3);
  // The positions just outside the four layers, 0 to 3.
  for (int index : {-1, 4}) EXPECT_EQ(scene->Func_SearchLayer_index(index), nullptr) << index;
  EXPECT_EQ(scene->Func_SearchLayer_index(3)->layer_info.layer_Identi.layerId, 4);

  // The cut layer takes its normal partner along (uncounted), shrinking the list under
  // the walk, which still reaches the first layer.
  EXPECT_EQ(scene->Func_SearchAndDeleteLayer_sourceId(3, SOURCE_BKG), 2);
  EXPECT_EQ(Layers(nor, 0), (std::vector<std::vector<int>>{{4, en_LogoLayer, 3}}));
  EXPECT_EQ(scene->Func_SearchAndDeleteLayer_sourceId(3, SOURCE_BKG), 0);
  // Closing is not removing: the logo layer is still in the list afterwards.
  EXPECT_EQ(scene->BUSL_CloseAllLayer(), ACK_OK);
  EXPECT_EQ(Layers(nor, 0).size(), 1u);
}

TEST_F(ScreenSources, HdcpStateOfAScreenShownAsASource) {
  // Screen 3's program is scene 1; from the top down: a PGM source (skipped), an input
  // with half an HDCP state (skipped), an encrypted input.
  BUSL_ScreenManage *s3 = AddScreen(NorScreenType, 3, true);
  AddLayer(s3, 1, 1, SOURCE_INPUT, In(1, 0));
  AddLayer(s3, 1, 2, SOURCE_INPUT, In(1, 1));
  AddLayer(s3, 1, 3, SOURCE_PGM, 2);
  // The preview, scene 0, has the same trap the other way round: its top layer has an interface
  // state but a source state of 0, so the answer must come from In(2, 0) below it, with 3 and 1.
  AddLayer(s3, 0, 1, SOURCE_INPUT, In(2, 0));
  AddLayer(s3, 0, 2, SOURCE_INPUT, In(2, 1));
  SetHdcp(1, 0, 1, 2);
  SetHdcp(1, 1, 3, 0);
  SetHdcp(2, 0, 3, 1);
  SetHdcp(2, 1, 0, 2);

  struct Case {
    std::uint8_t screen, type, src, intf;
    std::uint32_t num;
  };
  const std::vector<Case> cases = {
      {3, 3, 1, 2, 1},     // program scene only
      {3, 4, 3, 1, 1},     // preview scene only
      {3, 0, 3, 1, 1},     // both, scene 0 first, and the walk ends at the first found
      {4, 3, 99, 99, 10},  // no such screen: the record stays as it was
  };
  for (const Case &c : cases) {
    // The odd start values show that a screen that is not found writes nothing. Screen 3 starts
    // from zeros instead, so its src_num of 1 comes from the call.
    hdcp_info_t info{99, 99, 10};
    if (c.screen == 3) info = {};
    EXPECT_EQ(BUSL_GetScreenSrcHdcpState(c.screen, c.type, &info), ACK_OK);
    EXPECT_EQ(info.src_hdcp_state, c.src) << int(c.screen) << "/" << int(c.type);
    EXPECT_EQ(info.interface_state, c.intf) << int(c.screen) << "/" << int(c.type);
    EXPECT_EQ(info.src_num, c.num) << int(c.screen) << "/" << int(c.type);
  }
  // Only the first case meets the PGM layer. The case for both scenes finds its answer in scene 0
  // and never reaches scene 1, where that layer is.
  EXPECT_EQ(log_.Count("ERROR: Normal Screen using PGM/PVW open Layer"), 1);

  // The head is set to null only after the list is cleared and disposed, since ListOf reads it and
  // TearDown must not meet a disposed list. A null list is an error, while a screen id not in the
  // list is not.
  ListOf(NorScreenType)->Clear();
  ListOf(NorScreenType)->Dispose();
  screens().p_Normal_ScreenHead = nullptr;
  hdcp_info_t info{};
  EXPECT_EQ(BUSL_GetScreenSrcHdcpState(3, 3, &info), ACK_MANAGE_RAM_ERROR);
}

TEST_F(ScreenSources, SourcesOnAuxAndMultiviewerScreens) {
  BUSL_ScreenManage *aux = AddScreen(AuxScreenType, 0);
  AddLayer(aux, 1, 1, SOURCE_INPUT, In(2, 1), en_AuxLayer);
  AddLayer(aux, 0, 2, SOURCE_PGM, 5, en_AuxLayer);
  AddLayer(aux, 0, 3, SOURCE_PVW, 6, en_AuxLayer);
  AddLayer(aux, 0, 4, SOURCE_NO_SOURCE, In(4, 0), en_AuxLayer);
  // An answer of 0 means the source is in use and 1 that it is not. For an input, slot and id are
  // the slot and connector numbers; for PGM and PVW the slot is 0 and id is the screen's number.
  struct Case {
    std::uint8_t slot;
    std::uint32_t id;
    Layer_Source_type type;
    int answer;
  };
  const std::vector<Case> cases = {
      {2, 1, SOURCE_INPUT, 0}, {2, 0, SOURCE_INPUT, 1}, {3, 1, SOURCE_INPUT, 1},
      {4, 0, SOURCE_INPUT, 1},  // a no-source layer keeps an id but shows nothing
      {0, 5, SOURCE_PGM, 0},   {0, 6, SOURCE_PGM, 1},  // a screen's PVW never counts
      {0, 6, SOURCE_PVW, 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(BUSL_GetInterfaceUsingSourceInAux(&device(), c.slot, c.id, c.type), c.answer)
        << int(c.slot) << "/" << c.id << "/" << int(c.type);

  // Multiviewer: a match ends only its scene's walk, so the last scene's match wins.
  BUSL_ScreenManage *mvr = AddScreen(MvrScreenType, 0);
  BUSL_LayerManage *bottom = AddLayer(mvr, 0, 1, SOURCE_INPUT, In(2, 1), en_MvrLayer);
  BUSL_LayerManage *top = AddLayer(mvr, 0, 2, SOURCE_INPUT, In(2, 1), en_MvrLayer);
  // Both layers match; each scene is walked from the top down, so the upper one is returned.
  EXPECT_EQ(BUSL_GetInterfaceUsingSourceInMVR(&device(), 2, 1, SOURCE_INPUT), top);
  BUSL_LayerManage *later = AddLayer(mvr, 1, 3, SOURCE_INPUT, In(2, 1), en_MvrLayer);
  EXPECT_EQ(BUSL_GetInterfaceUsingSourceInMVR(&device(), 2, 1, SOURCE_INPUT), later);
  EXPECT_NE(bottom, nullptr);
  EXPECT_EQ(BUSL_GetInterfaceUsingSourceInMVR(&device(), 2, 2, SOURCE_INPUT), nullptr);

  ListOf(AuxScreenType)->Clear();
  ListOf(AuxScreenType)->Dispose();
  screens().p_AUX_ScreenHead = nullptr;
  // With no AUX list the first call answers with an error code, neither 0 nor 1, so a caller
  // testing for nonzero would take it for "not in use". The list call returns null, the same as
  // for a source type that no layer uses.
  EXPECT_EQ(BUSL_GetInterfaceUsingSourceInAux(&device(), 2, 1, SOURCE_INPUT), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(BUSL_CreatAndGetInterfaceUsingAuxList(&device(), SOURCE_INPUT), nullptr);
}

TEST_F(ScreenSources, AuxSourceListsInWalkOrderAndTheMultiviewerRefresh) {
  BUSL_ScreenManage *a0 = AddScreen(AuxScreenType, 0);
  BUSL_ScreenManage *a1 = AddScreen(AuxScreenType, 1);
  // Added first but in scene 1, so it must come after the scene 0 layers of this screen in the
  // result.
  AddLayer(a0, 1, 1, SOURCE_INPUT, In(1, 0), en_AuxLayer);
  AddLayer(a0, 0, 2, SOURCE_INPUT, In(1, 1), en_AuxLayer);
  AddLayer(a0, 0, 3, SOURCE_PGM, 4, en_AuxLayer);
  AddLayer(a0, 0, 4, SOURCE_INPUT, In(1, 2), en_AuxLayer);
  AddLayer(a1, 0, 5, SOURCE_INPUT, In(1, 3), en_AuxLayer);

  // The caller owns the nodes and must hand them back through BUSL_DelateInterfaceUsingAuxList, as
  // the end of the test does.
  layer_info_list_t *inputs = BUSL_CreatAndGetInterfaceUsingAuxList(&device(), SOURCE_INPUT);
  std::vector<std::vector<std::uint32_t>> seen;
  for (const layer_info_list_t *n = inputs; n != nullptr; n = n->next)
    seen.push_back({n->node.screenID, n->node.screenType, n->node.layerID, n->node.layerType,
                    n->node.LayerSrcType, n->node.layerSrcId});
  // Screens in order, scene 0 before 1, layers from the last to the first.
  const std::vector<std::vector<std::uint32_t>> expected = {
      {0, AuxScreenType, 4, en_AuxLayer, SOURCE_INPUT, In(1, 2)},
      {0, AuxScreenType, 2, en_AuxLayer, SOURCE_INPUT, In(1, 1)},
      {0, AuxScreenType, 1, en_AuxLayer, SOURCE_INPUT, In(1, 0)},
      {1, AuxScreenType, 5, en_AuxLayer, SOURCE_INPUT, In(1, 3)},
  };
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(BUSL_CreatAndGetInterfaceUsingAuxList(&device(), SOURCE_PVW), nullptr);

  // A list that keeps In(1, 1) and In(1, 3) and gains In(2, 0).
  layer_info_list_t *now = nullptr;
  // Each node is put in front, so the finished list runs In(1, 3), In(1, 1), In(2, 0), unlike the
  // order of the ids here.
  for (std::uint32_t id : {In(2, 0), In(1, 1), In(1, 3)})
    now = new layer_info_list_t{{0, AuxScreenType, 1, en_AuxLayer, SOURCE_INPUT, id}, now};
  // now->next is the node for In(1, 1). Its contents are copied, so kept shares no node with now
  // and the two lists are freed separately.
  layer_info_list_t *kept = new layer_info_list_t{now->next->node, nullptr};

  struct Case {
    const layer_info_list_t *before, *now;
    std::vector<std::uint32_t> refreshed;
  };
  const std::vector<Case> cases = {
      {inputs, now, {In(2, 0)}},                                    // only the newcomer
      {inputs, kept, {}},                                           // a source that left: none
      {inputs, nullptr, {In(1, 2), In(1, 1), In(1, 0), In(1, 3)}},  // all AUX emptied
      {nullptr, nullptr, {}},
  };
  const std::vector<std::uint32_t> all = {In(1, 0), In(1, 1), In(1, 2), In(1, 3), In(2, 0)};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The log keeps the refreshes of earlier cases, so each case is measured against counts taken
    // just before its call.
    std::vector<int> before;
    for (std::uint32_t id : all) before.push_back(UmdRefreshes(id));
    EXPECT_EQ(BUSL_UpdateAuxLayerListInMvr(cases[i].before, cases[i].now, SOURCE_INPUT), 0);
    for (std::size_t k = 0; k < all.size(); ++k) {
      const bool wanted = std::count(cases[i].refreshed.begin(), cases[i].refreshed.end(), all[k]);
      // Checks the ids that must stay quiet as well as the wanted ones, and that a wanted id is
      // refreshed once, not twice. The order of the refreshes is not checked.
      EXPECT_EQ(UmdRefreshes(all[k]) - before[k], wanted ? 1 : 0) << "case " << i << " " << k;
    }
  }
  EXPECT_EQ(BUSL_DelateInterfaceUsingAuxList(inputs), 0);
  EXPECT_EQ(BUSL_DelateInterfaceUsingAuxList(now), 0);
  EXPECT_EQ(BUSL_DelateInterfaceUsingAuxList(kept), 0);
  EXPECT_EQ(BUSL_DelateInterfaceUsingAuxList(nullptr), 0);
}

TEST_F(ScreenSources, HdcpPassPerScreenKind) {
  AddScreen(NorScreenType, 1);
  AddScreen(NorScreenType, 2);
  AddScreen(AuxScreenType, 3);
  AddScreen(MvrScreenType, 4);
  // The log shows the screen type as a number: 2 is normal, 4 AUX and 8 multiviewer. The pass
  // itself is chosen by layer type.
  const auto passes = [&](int id, int type) {
    return log_.Count("Func_UpdateScreenHdcpState(screenId=" + std::to_string(id) +
                      ",screenType=" + std::to_string(type) + ")");
  };
  EXPECT_EQ(BUSL_ForeachLayerHdcpPattern(en_NorLayer), ACK_OK);
  EXPECT_EQ(passes(1, 2) + passes(2, 2), 2);
  // The normal pass must leave the AUX and multiviewer screens alone.
  EXPECT_EQ(passes(3, 4) + passes(4, 8), 0);
  EXPECT_EQ(BUSL_ForeachLayerHdcpPattern(en_AuxLayer), ACK_OK);
  EXPECT_EQ(BUSL_ForeachLayerHdcpPattern(en_MvrLayer), ACK_OK);
  EXPECT_EQ(passes(3, 4), 1);
  EXPECT_EQ(passes(4, 8), 1);
  // Background layers have no screen kind of their own, so this type is refused with an error and
  // a log line.
  EXPECT_EQ(BUSL_ForeachLayerHdcpPattern(en_BkgLayer), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(log_.Count("ERROR: default layer is error!"), 1);
  EXPECT_EQ(log_.Count("Func_UpdateScreenHdcpState("), 4) << "the background touches nothing";
}

// The table has four counts per slot, at slot * 4 + connector. An unchecked In(8, 4) would land on
// 8 * 4 + 4 = 36, the entry of In(9, 0), and make it 2.
TEST_F(ScreenSources, UseAnalysisAnswersTheLastCompleteTableWhileALockIsHeld) {
  BUSL_ScreenManage *nor = AddScreen(NorScreenType, 1);
  nor->OutInterfaceNum = 3;
  nor->OutInterfaceId[0] = In(9, 0);
  nor->OutInterfaceId[1] = In(SLOT_NUM, 0);  // outside the table: not counted
  nor->OutInterfaceId[2] = In(8, 4);         // no connector, not slot 9's connector 0
  nor->OutInterfaceId[3] = In(9, 3);         // beyond OutInterfaceNum
  AddLayer(nor, 0, 1, SOURCE_INPUT, In(1, 2));
  AddLayer(nor, 1, 1, SOURCE_INPUT, In(1, 2));
  // Carries an id that looks like a connector, but its source is PGM, so entry 1 * 4 + 3 must stay
  // 0.
  AddLayer(nor, 1, 2, SOURCE_PGM, In(1, 3));
  BUSL_ScreenManage *aux = AddScreen(AuxScreenType, 0);
  aux->OutInterfaceNum = 1;
  aux->OutInterfaceId[0] = In(0, 1);

  const int size = SLOT_NUM * 4;
  // No count is negative, so a -1 left over marks an entry the call did not write.
  std::vector<int> table(size, -1);
  std::vector<int> expected(size, 0);
  expected[1 * 4 + 2] = 2;
  expected[9 * 4 + 0] = 1;
  expected[0 * 4 + 1] = 1;
  EXPECT_EQ(device().BUSL_InterfaceUsedAnalysis(table.data(), size), ACK_OK);
  EXPECT_EQ(table, expected);

  // Brings In(9, 3) into use, so a fresh table would differ from the last one at entry 39. Without
  // this change the loop below could not tell an old table from a new one.
  nor->OutInterfaceNum = 4;
  // One lock belongs to a single screen and the other to the AUX list; either must stop the
  // analysis. The test holds them on its own thread, so a call that waited without limit would
  // hang here.
  for (MIO_pthread_rwlock_t *lock : {&nor->rwlock, &screens().rwlock_AUX}) {
    ASSERT_EQ(MIO_pthread_lock(EN_LOCK_RW, lock, "held", EN_LOCK_W, LOG_OFF), ACK_OK);
    std::fill(table.begin(), table.end(), -1);
    EXPECT_NE(device().BUSL_InterfaceUsedAnalysis(table.data(), size), ACK_OK);
    // The table is filled even though the call fails, so callers must look at the return code to
    // know that the counts are old.
    EXPECT_EQ(table, expected) << "the previous complete table";
    MIO_pthread_unlock(EN_LOCK_RW, lock, "held", LOG_OFF);
  }
  // With the locks free again, the output added before the loop is counted.
  expected[9 * 4 + 3] = 1;
  EXPECT_EQ(device().BUSL_InterfaceUsedAnalysis(table.data(), size), ACK_OK);
  EXPECT_EQ(table, expected);

  std::fill(table.begin(), table.end(), -1);
  // The size must match exactly. Unlike a held lock, a wrong size does not even deliver the
  // previous table.
  EXPECT_NE(device().BUSL_InterfaceUsedAnalysis(table.data(), size - 1), ACK_OK);
  EXPECT_EQ(table, std::vector<int>(size, -1)) << "a wrong size leaves the table";
}

}  // namespace
