// Screens for tests on the in-process chassis: a mosaic item as a client sends it, and a
// screen made as its list makes it, with a mosaic and its output list as the screen's load
// leaves them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "BUSL_ScreenManage.h"
#include "MIO_JSON.h"

namespace testsupport {

// One mosaic item: the output's id, position and crop, and the four feather sides (width
// 0 off) with their gamma.
inline std::string Item(std::uint32_t id, int x, int y, int cx, int cy, int cw, int ch,
                        std::vector<int> sides = {0, 0, 0, 0}, int gamma = 220) {
  std::string feather;
  for (int s = 0; s < 4; ++s)
    feather += std::string(s ? "," : "") + R"({"type":)" + std::to_string(s) + R"(,"enable":)" +
               (sides[s] ? "1" : "0") + R"(,"gamma":)" + std::to_string(gamma) + R"(,"width":)" +
               std::to_string(sides[s]) + "}";
  return R"({"interfaceId":{"slotId":)" + std::to_string(id >> 16) + R"(,"connectorId":)" +
         std::to_string(id >> 8 & 0xFF) + R"(,"splitId":)" + std::to_string(id & 0xFF) +
         R"(},"pos":{"x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) +
         R"(},"crop":{"x":)" + std::to_string(cx) + R"(,"y":)" + std::to_string(cy) +
         R"(,"width":)" + std::to_string(cw) + R"(,"height":)" + std::to_string(ch) +
         R"(},"feather":[)" + feather + "]}";
}

// An output's interface id.
constexpr std::uint32_t OutputId(int slot, int connector) {
  return static_cast<std::uint32_t>(slot) << 16 | static_cast<std::uint32_t>(connector) << 8;
}
// A mosaic item of the whole 1920 x 1080 raster at the origin, no feather.
inline std::string FullItem(std::uint32_t id) { return Item(id, 0, 0, 0, 0, 1920, 1080); }

// An enable item, as a client sends it, of screen (id, type) with these mosaic items; `mosaic`
// adds members to the mosaic ("window", "refOutputPara", ...), `more` to the item.
inline std::string EnableItem(int id, int type, const std::vector<std::string> &outputs,
                              const std::string &mosaic = "", const std::string &more = "") {
  std::string text = R"({"screenId":)" + std::to_string(id) + R"(,"screenType":)" +
                     std::to_string(type) + R"(,"mosaic":{"outputs":[)";
  for (std::size_t i = 0; i < outputs.size(); ++i) text += (i ? "," : "") + outputs[i];
  text += "]" + (mosaic.empty() ? "" : "," + mosaic) +
          R"(},"physicalSize":{"width":1920,"height":1080})" + (more.empty() ? "" : "," + more) +
          "}";
  return text;
}

// The item with its feather array replaced by `items`.
inline std::string WithFeather(std::string item, const std::string &items) {
  const std::string key = R"("feather":)";
  return item.replace(item.find(key) + key.size(), std::string::npos, items + "}");
}

// A screen of one kind under "./data/ScreenList/Screen<n>/", disposed with the object.
class TestScreen {
 public:
  explicit TestScreen(EN_ScreenType type = NorScreenType) {
    static std::uint8_t next_id = 0;
    const std::uint8_t id = next_id++;
    const std::string dir = "./data/ScreenList/Screen" + std::to_string(id) + "/";
    EXPECT_EQ(screen->Init(dir.c_str(), id, type), ACK_OK);
  }
  ~TestScreen() { screen->Dispose(); }
  TestScreen(const TestScreen &) = delete;
  TestScreen &operator=(const TestScreen &) = delete;

  // A fresh mosaic of these items (and `more`, other top-level keys), the ids in order.
  void Mosaic(const std::vector<std::string> &items, const std::string &more = "") {
    _DisposeDataClassInScreen(screen->pScreenMosaicData);
    screen->pScreenMosaicData =
        _initDataClassInScreen(screen, "./node/screenMosaic.json", "mosaic.json");
    ASSERT_NE(screen->pScreenMosaicData, nullptr);
    std::string text = R"({"outputs":[)";
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? "," : "") + items[i];
    text += "]" + (more.empty() ? "" : "," + more) + "}";
    MIO_JSONPtr mosaic(MIO_JSON_Parse(text.c_str()));
    ASSERT_TRUE(mosaic) << text;
    ASSERT_TRUE(screen->pScreenMosaicData->JsonToData(mosaic.get()));
    screen->OutInterfaceNum = static_cast<std::uint8_t>(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      MIO_JSONPtr item(MIO_JSON_Parse(items[i].c_str()));
      screen->OutInterfaceId[i] = static_cast<std::uint32_t>(
          MIO_JSON_GetObject2ItemInt(item.get(), "interfaceId", "slotId", 0) << 16 |
          MIO_JSON_GetObject2ItemInt(item.get(), "interfaceId", "connectorId", 0) << 8 |
          MIO_JSON_GetObject2ItemInt(item.get(), "interfaceId", "splitId", 0));
    }
  }
  // Every output's record computed.
  void Records() {
    for (std::uint8_t i = 0; i < screen->OutInterfaceNum; ++i)
      ASSERT_EQ(_GetOutputInfoInScreen(screen, i), ACK_OK) << int(i);
  }
  // Output i's crop sent strip by strip, then each side's map, as the screen sends them.
  void SendCrop(std::uint8_t i) {
    screen->BUSL_ForeachInterfaceSubChannel(screen->OutInterfaceId[i], i, nullptr, nullptr,
                                            _SetInterfaceCropInScreen);
  }
  void SendFeather(std::uint8_t i) {
    for (int side = 0; side < FEATHER_SIDE_NUM; ++side)
      _SendOutputFeatherSideInScreen(screen, i, side);
  }

  BUSL_ScreenManage *screen = BUSL_CreateScreenManageStruct();
};

}  // namespace testsupport
