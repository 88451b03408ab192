// The screen object's files: what Init, Load, the start-up card check and Dispose leave in
// the screen directory, against output cards on the in-process chassis.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "BUSL_ScreenManage.h"
#include "InterfaceOnChassis.h"
#include "MIO_Bytes.h"
#include "MIO_JSON.h"
#include "TestSupport.h"

namespace {

using testsupport::Json;
using testsupport::ReadFile;
using testsupport::WriteFile;

constexpr std::uint8_t kSl = OUTPUT_SLOT_FIRST;          // 0x7746
constexpr std::uint8_t kDpHdmi = OUTPUT_SLOT_FIRST + 1;  // 0x774C
constexpr std::uint8_t kDvi = OUTPUT_SLOT_FIRST + 2;     // 0x7747
constexpr std::uint8_t kEmpty = OUTPUT_SLOT_FIRST + 3;   // no card
const char *const kDir = "./data/ScreenList/NorScreen/NorScreen3/";

constexpr std::uint32_t Id(int slot, int connector) {
  return static_cast<std::uint32_t>(slot) << 16 | static_cast<std::uint32_t>(connector) << 8;
}

struct Output {
  int slot;
  int connector;
  int x, y;           // pos
  int cx, cy;         // crop origin
  int width, height;  // crop size
};

std::string OutputsJson(const std::vector<Output> &outputs) {
  std::string text = "[";
  for (const Output &o : outputs) {
    if (text.size() > 1) text += ",";
    text += R"({"interfaceId":{"slotId":)" + std::to_string(o.slot) + R"(,"connectorId":)" +
            std::to_string(o.connector) + R"(,"splitId":0},"pos":{"x":)" + std::to_string(o.x) +
            R"(,"y":)" + std::to_string(o.y) + R"(},"crop":{"x":)" + std::to_string(o.cx) +
            R"(,"y":)" + std::to_string(o.cy) + R"(,"width":)" + std::to_string(o.width) +
            R"(,"height":)" + std::to_string(o.height) + "}}";
  }
  return text + "]";
}

std::string MosaicJson(const std::vector<Output> &outputs, int width, int height) {
  return R"({"outputs":)" + OutputsJson(outputs) + R"(,"window":{"x":0,"y":0,"width":)" +
         std::to_string(width) + R"(,"height":)" + std::to_string(height) + "}}";
}

// The model ids of "ScreenMosicModeID", one little-endian u16 per output.
std::string ModelFile(const std::vector<std::uint16_t> &models) {
  std::string bytes(2 * models.size(), '\0');
  for (std::size_t i = 0; i < models.size(); ++i)
    MIO_StoreU16(reinterpret_cast<std::uint8_t *>(bytes.data()) + 2 * i, models[i]);
  return bytes;
}

// Every file below a directory, relative to it, sorted; none when it does not exist.
std::vector<std::string> FilesBelow(const std::string &dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) out.push_back(std::filesystem::relative(it->path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

class ScreenFiles : public testsupport::InterfaceOnChassis {
 protected:
  void SetUp() override {
    InterfaceOnChassis::SetUp();
    Place({{kSl, 0x7746}, {kDpHdmi, 0x774C}, {kDvi, 0x7747}});
    std::filesystem::create_directories(kDir);
  }
  void TearDown() override {
    if (screen_ != nullptr) screen_->Dispose();
    InterfaceOnChassis::TearDown();
  }

  BUSL_ScreenManage &NewScreen(EN_ScreenType type = NorScreenType) {
    screen_ = BUSL_CreateScreenManageStruct();
    EXPECT_EQ(screen_->Init(kDir, 3, type), ACK_OK);
    return *screen_;
  }
  // Disposes the screen now, as its list does on deletion.
  void DisposeScreen() {
    screen_->Dispose();
    screen_ = nullptr;
  }
  static std::string File(const char *name) { return std::string(kDir) + "/" + name; }
  static void Store(const char *name, const std::string &json) { WriteFile(File(name), json); }
  static int StoredInt(const char *name, const char *key) {
    MIO_JSONPtr tree(MIO_JSON_FromFile(File(name).c_str()));
    return MIO_JSON_GetObjectItemInt(tree.get(), key, -1);
  }
  std::vector<std::uint32_t> MosaicIds() {
    std::vector<std::uint32_t> ids;
    DAT_DataClass &m = *screen_->pScreenMosaicData;
    for (int i = 0; i < m.GetArrayValidNum("outputs"); ++i)
      ids.push_back(Id(m.GetArray3Int("outputs", i, "interfaceId", "slotId", -1),
                       m.GetArray3Int("outputs", i, "interfaceId", "connectorId", -1)));
    return ids;
  }

  BUSL_ScreenManage *screen_ = nullptr;
};

TEST_F(ScreenFiles, InitMakesTheSettingObjectsAndWritesNoFile) {
  BUSL_ScreenManage &s = NewScreen();
  for (const BUSL_ScreenManage::ClassFile &c : BUSL_ScreenManage::kClassFiles) {
    ASSERT_NE(s.*c.field, nullptr) << c.node;
    EXPECT_EQ(std::string((s.*c.field)->dataFileName), File(c.file));
  }
  EXPECT_EQ(s.Tbar_finish, 1);
  EXPECT_EQ(FilesBelow("./data/ScreenList"), std::vector<std::string>{});
  // Nothing was ever stored: disposal has nothing to empty either.
  DisposeScreen();
  EXPECT_EQ(FilesBelow("./data/ScreenList"), std::vector<std::string>{});
}

TEST_F(ScreenFiles, InitReportsASettingObjectItCouldNotMake) {
  std::filesystem::remove("node/screenTbar.json");
  screen_ = BUSL_CreateScreenManageStruct();
  EXPECT_EQ(screen_->Init(kDir, 3, NorScreenType), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(screen_->pScreenTbarData, nullptr);
  EXPECT_NE(screen_->pScreenNoVSData, nullptr);
  EXPECT_NE(screen_->ScenePlayManage[1], nullptr);
}

TEST_F(ScreenFiles, LoadCreatesMissingRawFilesAndStartsShownWhateverWasStored) {
  Store("base.json", R"({"screenId":3,"screenType":2,"selected":1,"freeze":1})");
  Store("FTB.json", R"({"enable":1})");
  Store("testPattern.json", R"({"enable":1,"type":768})");
  Store("mosaic.json", MosaicJson({{kSl, 0, 0, 0, 0, 0, 1920, 1080}}, 1920, 1080));
  BUSL_ScreenManage &s = NewScreen();
  s.Load();

  EXPECT_EQ(ReadFile(File(SCREEN_MOSAIC_MODE_FILE)), std::string(1, '\0'));
  EXPECT_EQ(ReadFile(File(SCREEN_BLEND_INDEX_FILE)), std::string(1, '\0'));
  EXPECT_FALSE(s.PlayPGMIndex);
  EXPECT_EQ(StoredInt("FTB.json", "enable"), 0);
  EXPECT_EQ(StoredInt("testPattern.json", "enable"), 0);
  EXPECT_EQ(StoredInt("testPattern.json", "type"), 65535);
  EXPECT_EQ(StoredInt("base.json", "freeze"), 0);
  EXPECT_EQ(StoredInt("base.json", "selected"), 1);
  ASSERT_EQ(s.OutInterfaceNum, 1);
  EXPECT_EQ(s.OutInterfaceId[0], Id(kSl, 0));
}

TEST_F(ScreenFiles, LoadTakesTheStoredRawFiles) {
  WriteFile(File(SCREEN_BLEND_INDEX_FILE), std::string(1, '\1'));
  // A short file gives only the first entries.
  WriteFile(File(SCREEN_MOSAIC_MODE_FILE), ModelFile({0x7746}));
  Store("mosaic.json", MosaicJson({{kSl, 0, 0, 0, 0, 0, 1920, 1080}}, 1920, 1080));
  BUSL_ScreenManage &s = NewScreen();
  s.MosicModeID[1] = 0x1234;
  s.Load();
  EXPECT_TRUE(s.PlayPGMIndex);
  EXPECT_EQ(s.SceneOf(LAYER_IN_PGM), s.ScenePlayManage[1]);
  EXPECT_EQ(s.MosicModeID[0], 0x7746);
  EXPECT_EQ(s.MosicModeID[1], 0x1234);
  EXPECT_EQ(s.OutInterfaceNum, 1);
}

TEST_F(ScreenFiles, MatchDealDropsOfflineAndChangedCardsAndShrinksTheScreenInMemory) {
  struct Case {
    Output output;
    std::uint16_t stored_model;
    bool kept;
  };
  const std::vector<Case> cases = {
      {{kSl, 0, 0, 0, 0, 0, 1920, 1080}, 0x7746, true},       // the model stored
      {{kDpHdmi, 0, 1920, 0, 0, 0, 1920, 1080}, 0, true},     // 0 accepts any card
      {{kDvi, 0, 3840, 0, 0, 0, 1920, 1080}, 0x7746, false},  // another card now
      {{kEmpty, 0, 5760, 0, 0, 0, 1920, 1080}, 0, false},     // no card
      {{200, 0, 0, 2160, 0, 0, 1920, 1080}, 0, false},        // no such slot
      {{kSl, 1, 0, 1080, 100, 0, 1820, 1080}, 0x7746, true},
  };
  std::vector<Output> outputs;
  std::vector<std::uint16_t> models;
  std::vector<std::uint32_t> kept;
  for (const Case &c : cases) {
    outputs.push_back(c.output);
    models.push_back(c.stored_model);
    if (c.kept) kept.push_back(Id(c.output.slot, c.output.connector));
  }
  WriteFile(File(SCREEN_MOSAIC_MODE_FILE), ModelFile(models));
  BUSL_ScreenManage &s = NewScreen();
  ASSERT_TRUE(s.pScreenMosaicData->JsonToData(Json(MosaicJson(outputs, 7680, 3240)).get()));
  s.ScreenMatchDeal();

  EXPECT_EQ(MosaicIds(), kept);
  EXPECT_EQ(s.OutInterfaceNum, kept.size());
  // The kept outputs span x 0-3840 and y 0-2160.
  EXPECT_EQ(s.pScreenMosaicData->GetObjectInt("window", "width", -1), 3840);
  EXPECT_EQ(s.pScreenMosaicData->GetObjectInt("window", "height", -1), 2160);
  EXPECT_EQ(s.pScreenPhysicalSizeData->GetInt("width", -1), 3840);
  EXPECT_EQ(s.pScreenPhysicalSizeData->GetInt("height", -1), 2160);
  EXPECT_EQ(log_.Count("Card DisMatch :slotId=" + std::to_string(kDvi)), 1);
  EXPECT_EQ(log_.Count("Card Not online:slotId=" + std::to_string(kEmpty)), 1);
  EXPECT_EQ(log_.Count("Card Not online:slotId=200"), 1);
  // Every start checks the stored outputs again.
  EXPECT_EQ(FilesBelow(kDir), std::vector<std::string>{SCREEN_MOSAIC_MODE_FILE});
}

// With every output dropped the screen is empty where its window was, and the new size is
// taken (a negative one would be refused and leave the old size).
TEST_F(ScreenFiles, MatchDealDroppingEveryOutputLeavesAnEmptyScreen) {
  const struct {
    int x, y;
  } windows[] = {{0, 0}, {100, 0}, {0, 50}, {100, 50}, {-100, -50}};
  for (const auto &w : windows) {
    SCOPED_TRACE(std::to_string(w.x) + "," + std::to_string(w.y));
    Store("mosaic.json", R"({"outputs":)" + OutputsJson({{kEmpty, 0, 0, 0, 0, 0, 1920, 1080}}) +
                             R"(,"window":{"x":)" + std::to_string(w.x) + R"(,"y":)" +
                             std::to_string(w.y) + R"(,"width":1920,"height":1080}})");
    Store("physicalSize.json", R"({"width":1920,"height":1080})");
    BUSL_ScreenManage &s = NewScreen();
    s.Load();
    EXPECT_EQ(s.OutInterfaceNum, 0);
    EXPECT_EQ(s.screen_x, w.x);
    EXPECT_EQ(s.screen_y, w.y);
    EXPECT_EQ(s.pScreenMosaicData->GetObjectInt("window", "width", -1), 0);
    EXPECT_EQ(s.pScreenMosaicData->GetObjectInt("window", "height", -1), 0);
    EXPECT_EQ(s.pScreenPhysicalSizeData->GetInt("width", -1), 0);
    EXPECT_EQ(s.pScreenPhysicalSizeData->GetInt("height", -1), 0);
    DisposeScreen();
  }
}

TEST_F(ScreenFiles, MatchDealLeavesMultiviewerScreensAsStored) {
  BUSL_ScreenManage &s = NewScreen(MvrScreenType);
  ASSERT_TRUE(s.pScreenMosaicData->JsonToData(
      Json(MosaicJson({{kEmpty, 0, 0, 0, 0, 0, 1920, 1080}}, 1920, 1080)).get()));
  s.ScreenMatchDeal();
  EXPECT_EQ(MosaicIds(), std::vector<std::uint32_t>{Id(kEmpty, 0)});
  EXPECT_EQ(FilesBelow(kDir), std::vector<std::string>{});
}

TEST_F(ScreenFiles, MultiviewerScreenZeroRemakesTheCardsOutputsWithTheirHdcp) {
  Place({{kSl, 0x7746}, {MVR_SLOT, 0x774C}});
  for (std::uint8_t k = 0; k < 3; ++k) {
    BUSL_InterfaceHold hold(im(), MVR_SLOT, k);
    ASSERT_TRUE(hold.data().HDCPData->SetInt("enable", 1));
    ASSERT_TRUE(hold.data().HDCPData->SetInt("presetType", k + 1));
  }
  root_->ScreenListManage = BUSL_CreateScreenListManageStruct();
  root_->ScreenListManage->MVR_en = 3;
  BUSL_ScreenManage &s = NewScreen(MvrScreenType);
  s.screenId = 0;
  s.Load();
  root_->ScreenListManage.reset();

  for (std::uint8_t k = 0; k < 3; ++k) {
    BUSL_InterfaceHold hold(im(), MVR_SLOT, k);
    EXPECT_EQ(hold.record().IsCreate, 1);
    EXPECT_EQ(hold.data().HDCPData->GetInt("presetType", -1), k + 1);
    // Stored as well: the interface's directory went with the old interface.
    EXPECT_EQ(testsupport::Stored(hold.data().HDCPData), testsupport::Render(hold.data().HDCPData));
  }
  EXPECT_EQ(log_.Count("FUNCTION: MVR_SetEnable(screenId=0,flag=1)"), 1);
}

TEST_F(ScreenFiles, DisposeLeavesEveryFileEmptyButTheModels) {
  Store("mosaic.json", MosaicJson({{kSl, 0, 0, 0, 0, 0, 1920, 1080}}, 1920, 1080));
  BUSL_ScreenManage &s = NewScreen();
  s.Load();
  for (const BUSL_ScreenManage::ClassFile &c : BUSL_ScreenManage::kClassFiles)
    ASSERT_TRUE((s.*c.field)->Save(root_->pDataList)) << c.file;
  s.MosicModeID[0] = 0x7746;
  s.SaveMosicModeID();
  DisposeScreen();

  for (const BUSL_ScreenManage::ClassFile &c : BUSL_ScreenManage::kClassFiles)
    EXPECT_EQ(ReadFile(File(c.file)), "") << c.file;
  EXPECT_EQ(ReadFile(File(SCREEN_BLEND_INDEX_FILE)), "");
  EXPECT_EQ(ReadFile(File(SCREEN_MOSAIC_MODE_FILE)).size(),
            static_cast<std::size_t>(SCREEN_MOSAIC_MODE_BYTES));
}

// Clearing the lists at teardown frees the screens and keeps them for the next start.
TEST_F(ScreenFiles, ClearingAListKeepsItsScreensFiles) {
  Store("mosaic.json", MosaicJson({{kSl, 0, 0, 0, 0, 0, 1920, 1080}}, 1920, 1080));
  BUSL_ScreenManage &s = NewScreen();
  s.Load();
  for (const BUSL_ScreenManage::ClassFile &c : BUSL_ScreenManage::kClassFiles)
    ASSERT_TRUE((s.*c.field)->Save(root_->pDataList)) << c.file;
  s.SaveMosicModeID();
  auto contents = [] {
    std::vector<std::string> out;
    for (const std::string &f : FilesBelow(kDir))
      out.push_back(f + ": " + ReadFile(File(f.c_str())));
    return out;
  };
  const std::vector<std::string> before = contents();
  ASSERT_EQ(before.size(), BUSL_ScreenManage::kClassNum + 2u);

  root_->ScreenListManage = BUSL_CreateScreenListManageStruct();
  root_->ScreenListManage->p_Normal_ScreenHead = ZListClassCreateSimple();
  root_->ScreenListManage->p_Normal_ScreenHead->AppendNode(
      ZNodeClassCreateSimple(screen_, _DisposeScreen));
  screen_ = nullptr;
  root_->ScreenListManage.reset();
  EXPECT_EQ(contents(), before);
}

// A stored mosaic longer than the chassis drives keeps its first outputs at start.
TEST_F(ScreenFiles, LoadKeepsTheFirstOutputsTheChassisDrives) {
  for (const int n : {SCREEN_OUTPUT_NUM - 1, SCREEN_OUTPUT_NUM, SCREEN_OUTPUT_NUM + 1, 40}) {
    SCOPED_TRACE(n);
    std::vector<Output> outputs;
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < n; ++i) {
      outputs.push_back({kSl, i % 4, 1920 * i, 0, 0, 0, 1920, 1080});
      if (i < SCREEN_OUTPUT_NUM) ids.push_back(Id(kSl, i % 4));
    }
    Store("mosaic.json", MosaicJson(outputs, 1920 * n, 1080));
    const int warned = log_.Count("outputs, keeps the first");
    BUSL_ScreenManage &s = NewScreen();
    s.Load();
    const int kept = std::min(n, SCREEN_OUTPUT_NUM);
    EXPECT_EQ(s.OutInterfaceNum, kept);
    EXPECT_EQ(MosaicIds(), ids);
    EXPECT_EQ(s.pScreenMosaicData->GetArray3Int("outputs", kept - 1, "pos", "x", -1),
              1920 * (kept - 1));
    EXPECT_EQ(log_.Count("outputs, keeps the first") - warned, n > SCREEN_OUTPUT_NUM ? 1 : 0);
    DisposeScreen();
  }
}

TEST_F(ScreenFiles, TheChassisSetsTheOutputCountAndTheModelFileSize) {
  EXPECT_EQ(SCREEN_OUTPUT_NUM, CHASSIS_ID == 15 ? 24 : 32);
  EXPECT_EQ(SCREEN_MOSAIC_MODE_BYTES, CHASSIS_ID == 15 ? 48 : 64);
  // More outputs stored than the chassis takes: the first SCREEN_OUTPUT_NUM count.
  std::vector<Output> outputs;
  for (int i = 0; i < 30; ++i) outputs.push_back({kSl, i % 4, 0, 0, 0, 0, 1920, 1080});
  Store("mosaic.json", MosaicJson(outputs, 1920, 1080));
  // A whole C17 file; the last entry a C15 screen reads is its 24th.
  std::vector<std::uint16_t> models(32, 0x7746);
  models[SCREEN_OUTPUT_NUM - 1] = 0;
  WriteFile(File(SCREEN_MOSAIC_MODE_FILE), ModelFile(models));
  BUSL_ScreenManage &s = NewScreen();
  s.Load();
  EXPECT_EQ(s.OutInterfaceNum, std::min(30, SCREEN_OUTPUT_NUM));
  EXPECT_EQ(s.MosicModeID[SCREEN_OUTPUT_NUM - 2], 0x7746);
  EXPECT_EQ(s.MosicModeID[SCREEN_OUTPUT_NUM - 1], 0);
  s.SaveMosicModeID();
  models.resize(SCREEN_OUTPUT_NUM);
  EXPECT_EQ(ReadFile(File(SCREEN_MOSAIC_MODE_FILE)), ModelFile(models));
}

// A screen never given a colour shows the grey its readers fall back to.
TEST_F(ScreenFiles, TheBackgroundColourStartsAtTheReadersDefault) {
  BUSL_ScreenManage &s = NewScreen();
  s.Load();
  EXPECT_EQ(testsupport::Render(s.pScreenBKgroundColorData), R"({"R":50,"G":50,"B":50})");
}

// Any direction byte is stored: the take itself switches nothing for one it does not know.
TEST_F(ScreenFiles, TheSwitchEffectStoresAnyDirectionByte) {
  const struct {
    int direction;
    bool stored;
  } cases[] = {{0, true}, {1, true}, {2, true}, {255, true}, {256, false}, {-1, false}};
  BUSL_ScreenManage &s = NewScreen();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.direction);
    ASSERT_TRUE(s.pScreenSwitchEffectData->SetInt("direction", 0));
    DAT_MergeReport report;
    ASSERT_TRUE(s.pScreenSwitchEffectData->JsonToData(
        Json(R"({"direction":)" + std::to_string(c.direction) + "}").get(), &report));
    EXPECT_EQ(report.empty(), c.stored);
    EXPECT_EQ(s.pScreenSwitchEffectData->GetInt("direction", -2), c.stored ? c.direction : 0);
  }
}

// A feather item the mosaic does not hold names no side, and reading the items at start
// leaves the stored array as it was.
TEST_F(ScreenFiles, LoadFeathersOnlyOutputsWhoseFourItemsNameTheFourSides) {
  struct Case {
    const char *feather;
    int walks;  // sub-channel walks: the crop, then one per feather side
  };
  const Case cases[] = {
      {"[]", 1},
      {R"([{"type":1,"width":100},{"type":2,"width":100},{"type":3,"width":100}])", 1},
      {R"([{"type":0},{"type":1},{"type":2},{"type":3}])", 5},
      // The types add up to 6, but name two sides.
      {R"([{"type":0},{"type":0},{"type":3},{"type":3}])", 1},
  };
  for (const Case &c : cases) {
    Store("mosaic.json", R"({"outputs":[{"interfaceId":{"slotId":)" + std::to_string(kSl) +
                             R"(,"connectorId":0,"splitId":0},"crop":{"width":1920,"height":1080},)"
                             R"("feather":)" +
                             std::string(c.feather) + "}]}");
    const std::size_t from = CardRequests(kSl).size();
    BUSL_ScreenManage &s = NewScreen();
    s.Load();
    // Every walk sends the single strip's crop and feather block.
    const std::uint32_t block = GetSubCardProtoAddr(kSl, 0x7746, BORDER_FEATHER_ENABLE, 0, 0, 0);
    const std::vector<Write> writes = Writes(kSl, from);
    EXPECT_EQ(std::count_if(writes.begin(), writes.end(),
                            [&](const Write &w) { return w.first == block; }),
              c.walks)
        << c.feather;
    MIO_JSONPtr mosaic(s.pScreenMosaicData->DataToJson());
    MIO_JSON *item = MIO_JSON_GetArrayItem(MIO_JSON_GetObjectItem(mosaic.get(), "outputs"), 0);
    EXPECT_EQ(MIO_JSON_GetArraySize(MIO_JSON_GetObjectItem(item, "feather")),
              MIO_JSON_GetArraySize(Json(c.feather).get()))
        << c.feather;
    DisposeScreen();
  }
}

// At start every output's crop reaches its strip, the maps only the sides of an output
// that names all four, and the stored mosaic stays as it was.
TEST_F(ScreenFiles, LoadSendsEveryCropAndOnlyTheFeatheredOutputsMaps) {
  const std::string sl = std::to_string(kSl);
  const std::string mosaic =
      R"({"outputs":[{"interfaceId":{"slotId":)" + sl +
      R"(,"connectorId":0,"splitId":0},"crop":{"width":1920,"height":1080},"feather":[)"
      R"({"type":0,"enable":0,"gamma":220,"width":0},{"type":1,"enable":0,"gamma":220,"width":0},)"
      R"({"type":2,"enable":1,"gamma":220,"width":200},)"
      R"({"type":3,"enable":1,"gamma":150,"width":100}]},)"
      R"({"interfaceId":{"slotId":)" +
      sl +
      R"(,"connectorId":1,"splitId":0},"pos":{"x":1820,"y":0},)"
      R"("crop":{"x":100,"y":0,"width":1820,"height":1080}}],)"
      R"("window":{"x":0,"y":0,"width":3640,"height":1080}})";
  Store("mosaic.json", mosaic);
  const std::size_t from = CardRequests(kSl).size();
  BUSL_ScreenManage &s = NewScreen();
  s.Load();
  ASSERT_EQ(s.OutInterfaceNum, 2);

  const std::vector<Write> writes = Writes(kSl, from);
  auto blocks = [&](int connector) {
    const long at = GetSubCardProtoAddr(kSl, 0x7746, BORDER_FEATHER_ENABLE, connector, 0, 0);
    std::vector<std::vector<std::uint8_t>> out;
    for (const Write &w : writes)
      if (w.first == at) out.push_back(w.second);
    return out;
  };
  auto maps = [&](int connector, int side) {
    const long at = GetSubCardProtoAddr(kSl, 0x7746, BORDER_FEATHER_ALPHA, connector, 0x1000, side);
    return std::count_if(writes.begin(), writes.end(),
                         [&](const Write &w) { return w.first == at; });
  };
  // The crop block, then one per side walk for the feathered output.
  const std::vector<std::vector<std::uint8_t>> feathered = blocks(0), plain = blocks(1);
  ASSERT_EQ(feathered.size(), 5u);
  ASSERT_EQ(plain.size(), 1u);
  const struct {
    const std::vector<std::uint8_t> &block;
    int cropX, cropW, left, right, enable;
  } sent[] = {{feathered[0], 0, 1920, 0, 0, 0},
              {feathered[1], 0, 1920, 200, 100, 0xC},
              {plain[0], 100, 1820, 0, 0, 0}};
  for (const auto &b : sent) {
    ASSERT_EQ(b.block.size(), 22u);
    EXPECT_EQ(MIO_LoadU16(&b.block[0]), 1080);
    EXPECT_EQ(MIO_LoadU16(&b.block[2]), 1920);
    EXPECT_EQ(MIO_LoadU16(&b.block[5]), b.cropX);
    EXPECT_EQ(MIO_LoadU16(&b.block[9]), b.cropW);
    EXPECT_EQ(MIO_LoadU16(&b.block[11]), 1080);
    EXPECT_EQ(MIO_LoadU16(&b.block[17]), b.left);
    EXPECT_EQ(MIO_LoadU16(&b.block[19]), b.right);
    EXPECT_EQ(b.block[21], b.enable);
  }
  // Maps for the two bands that have a width, none for the output without items.
  for (int side = 0; side < FEATHER_SIDE_NUM; ++side) {
    SCOPED_TRACE(side);
    EXPECT_EQ(maps(0, side), side == FEATHER_LEFT || side == FEATHER_RIGHT ? 1 : 0);
    EXPECT_EQ(maps(1, side), 0);
  }

  DAT_DataClass *stored = DAT_DataClassCreateFromNode("./node/screenMosaic.json");
  const bool loaded = stored->LoadDataFromJSON(File("mosaic.json").c_str());
  const std::string want = testsupport::Render(stored);
  stored->Dispose();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(testsupport::Render(s.pScreenMosaicData), want);
}

// The layout is the client's: stored and returned as it was sent.
TEST_F(ScreenFiles, TheLayoutKeepsWhatTheClientSent) {
  BUSL_ScreenManage &s = NewScreen();
  ASSERT_TRUE(s.pScreenLayoutData->JsonToData(Json(R"({"mode":3,"cells":[1,2]})").get()));
  MIO_JSONPtr layout(s.pScreenLayoutData->DataToJson());
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(layout.get(), "mode", -1), 3);
  // Stored and loaded at the next start as it was sent.
  ASSERT_TRUE(s.pScreenLayoutData->Save(root_->pDataList));
  EXPECT_EQ(ReadFile(File("layout.json")), R"({"mode":3,"cells":[1,2]})");
  DAT_DataClass *back = DAT_DataClassCreateFromNode("./node/screenLayout.json");
  EXPECT_TRUE(back->LoadDataFromJSON(File("layout.json").c_str()));
  EXPECT_EQ(testsupport::Render(back), R"({"mode":3,"cells":[1,2]})");
  back->Dispose();
}

// Disposal empties the screen's own files only: a link is not followed out of the
// directory, and a fifo does not hold the deleting thread.
TEST_F(ScreenFiles, DisposeEmptiesNothingOutsideTheScreenDirectory) {
  WriteFile("./outside.json", R"({"keep":1})");
  std::filesystem::create_symlink(std::filesystem::absolute("./outside.json"), File("base.json"));
  // A second name of a file elsewhere: its entry here is replaced, the file keeps its content.
  WriteFile("./shared.json", R"({"keep":2})");
  std::filesystem::create_hard_link("./shared.json", File("general.json"));
  NewScreen();
  DisposeScreen();
  EXPECT_EQ(ReadFile("./outside.json"), R"({"keep":1})");
  EXPECT_TRUE(std::filesystem::is_symlink(File("base.json")));
  EXPECT_EQ(log_.Count("base.json is not a regular file: left as it is"), 1);
  EXPECT_EQ(ReadFile("./shared.json"), R"({"keep":2})");
  EXPECT_EQ(ReadFile(File("general.json")), "");
}

TEST_F(ScreenFiles, DisposeDoesNotWaitOnAFifo) {
  ASSERT_EQ(mkfifo(File("FTB.json").c_str(), 0666), 0);
  NewScreen();
  BUSL_ScreenManage *screen = screen_;
  screen_ = nullptr;
  auto done = std::async(std::launch::async, [screen] { screen->Dispose(); });
  const bool finished = done.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
  if (!finished) {
    // A reader releases the blocked writer, so that the test can end.
    const int fd = open(File("FTB.json").c_str(), O_RDONLY | O_NONBLOCK);
    done.wait();
    if (fd >= 0) close(fd);
  }
  EXPECT_TRUE(finished) << "Dispose waited on the fifo";
  EXPECT_TRUE(std::filesystem::is_fifo(File("FTB.json")));
}

}  // namespace
