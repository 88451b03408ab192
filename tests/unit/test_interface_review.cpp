// Faults found in review of the interface command group and interface creation; each
// test states what should hold and fails while the fault stands.
#include <gtest/gtest.h>

#include <string>

#include "BUSL_AuxiliaryFuncManage.h"
#include "BUSL_FileManage.h"
#include "InterfaceOnChassis.h"
#include "ProtocolFrames.h"
#include "TestSupport.h"

namespace {

constexpr std::uint8_t kIn = INPUT_SLOT_FIRST;    // 0x7701
constexpr std::uint8_t kOut = OUTPUT_SLOT_FIRST;  // 0x7746

class InterfaceReview : public testsupport::InterfaceOnChassis {
 protected:
  void SetUp() override {
    InterfaceOnChassis::SetUp();
    root_->BoxManage_LoadFinshFlag = 1;
    root_->FileManage = BUSL_CreatefileManageStruct();
    root_->FileManage->Init("./data/file/");
    root_->AuxiliaryManage = BUSL_CreateAuxiliaryFuncManageStruct();
    root_->AuxiliaryManage->Init();
    Place({{kIn, 0x7701}, {kOut, 0x7746}});
  }
  void TearDown() override {
    root_->AuxiliaryManage.reset();
    root_->FileManage.reset();
    InterfaceOnChassis::TearDown();
  }
  std::string Name(std::uint8_t slot, std::uint8_t k) {
    char out[64] = {};
    data(slot, k).generalData->GetString("name", out, sizeof out);
    return out;
  }
};

// A "splitId" that is there but not a number is not a missing one: refused like a bad
// slot or connector, not read as split 0.
TEST_F(InterfaceReview, ASplitThatIsNoNumberIsRefused) {
  const std::string slot = std::to_string(kOut);
  for (const char *split : {"\"1\"", "null", "true", "{}"}) {
    SCOPED_TRACE(split);
    const std::string p = "[{\"slotId\":" + slot + ",\"connectorId\":1,\"splitId\":" + split +
                          ",\"general\":{\"name\":\"odd split\"}}]";
    EXPECT_NE(testsupport::GroupRequest(0x12, JSON_WRITE, 0x01, p).Run(), ACK_OK);
    EXPECT_EQ(Name(kOut, 1), "Output 1-2");
  }
}

}  // namespace
