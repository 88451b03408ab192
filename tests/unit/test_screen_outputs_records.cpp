// Output records that a mosaic item cannot fill: feather arrays with fewer than four items,
// and an id the chassis does not have at a place that held an output before. Both fail
// until the record code mends them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "BUSL_ScreenManage.h"
#include "InterfaceOnChassis.h"
#include "MIO_JSON.h"

namespace {

class ScreenOutputRecords : public testsupport::InterfaceOnChassis {
 protected:
  static constexpr std::uint8_t kSl = OUTPUT_SLOT_FIRST + 1;
  void SetUp() override {
    InterfaceOnChassis::SetUp();
    Place({{kSl, 0x7745}});
    Size(kSl, 0, 1920, 1080);
    ASSERT_EQ(screen_->Init("./data/ScreenList/NorScreen/NorScreen7/", 7, NorScreenType), ACK_OK);
  }
  void TearDown() override {
    screen_->Dispose();
    InterfaceOnChassis::TearDown();
  }
  void Mosaic(const std::string &text) {
    MIO_JSONPtr mosaic(MIO_JSON_Parse(text.c_str()));
    ASSERT_TRUE(mosaic) << text;
    ASSERT_TRUE(screen_->pScreenMosaicData->JsonToData(mosaic.get()));
    screen_->OutInterfaceNum = 1;
    screen_->OutInterfaceId[0] = static_cast<std::uint32_t>(kSl) << 16;
  }
  BUSL_ScreenManage *screen_ = BUSL_CreateScreenManageStruct();
};

TEST_F(ScreenOutputRecords, AFeatherItemThatIsNotThereClearsNoSide) {
  // Two items; items 2 and 3 are missing, and their "type" must not read as the top.
  Mosaic(R"({"outputs":[{"crop":{"width":1920,"height":1080},"feather":[)"
         R"({"type":0,"enable":1,"gamma":100,"width":100},)"
         R"({"type":2,"enable":1,"gamma":100,"width":50}]}]})");
  ASSERT_EQ(_GetOutputInfoInScreen(screen_, 0), ACK_OK);
  const output_info_t &o = screen_->outputInfos[0];
  EXPECT_EQ(o.featherInfo[FEATHER_LEFT].width, 50u);
  EXPECT_EQ(o.featherInfo[FEATHER_TOP].width, 100u);
  EXPECT_EQ(o.featherInfo[FEATHER_TOP].enable, 1);
}

en_err_code CountStrips(BUSL_ScreenManage *, output_info_t, output_channel_info_t, void *count,
                        void *) {
  ++*static_cast<int *>(count);
  return ACK_OK;
}

TEST_F(ScreenOutputRecords, ARecordThatCannotBeComputedIsNotWalkedWithTheOneBefore) {
  Mosaic(R"({"outputs":[{"crop":{"width":1920,"height":1080}}]})");
  ASSERT_EQ(_GetOutputInfoInScreen(screen_, 0), ACK_OK);
  // The next mosaic names a connector outside the chassis at the same place.
  screen_->OutInterfaceId[0] = static_cast<std::uint32_t>(SLOT_NUM) << 16 | 1u << 8;
  EXPECT_EQ(_GetOutputInfoInScreen(screen_, 0), ACK_PROTOCOL_VERIFY_ERROR);
  int strips = 0;
  screen_->BUSL_ForeachInterfaceSubChannel(screen_->OutInterfaceId[0], 0, &strips, nullptr,
                                           CountStrips);
  EXPECT_EQ(strips, 0) << "walked with the record of the output that was there before";
}

}  // namespace
