// The pixel clock of an input card's timing is a 16-bit count of 10 kHz: the largest
// clock that rounds to 65535 still reaches the card, one that rounds past it is refused
// before anything is sent.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "BUSL_CardAddress.h"
#include "BUSL_InterfaceManage.h"
#include "CardSlots.h"
#include "DeviceOnChassis.h"
#include "MIO_Bytes.h"
#include "MIO_JSON.h"
#include "QueuedEvents.h"

namespace {

constexpr std::uint8_t kInput = INPUT_SLOT_FIRST;
constexpr std::uint16_t kModel = 0x7701;

class InputTimingClock : public testsupport::DeviceOnChassis {
 protected:
  void SetUp() override {
    DeviceOnChassis::SetUp();
    root_->ProtocolManage = testsupport::UndrainedProtocolManage();
    Start({{kInput, kModel}});
    root_->InterfaceManage = BUSL_CreateInterfaceManageStruct();
    im().Init("./data/Interfaces/");
    Online(kInput, kModel);
    ASSERT_EQ(im().BUSL_CreateAndLoadInterface(kInput, 0, 0, kModel, 0), ACK_OK);
    MIO_JSONPtr general(MIO_JSON_Parse(R"({"type":2})"));
    ASSERT_EQ(im().DAT_UpdateInterfaceGeneral(kInput, 0, 0, general.get()), ACK_OK);
  }
  BUSL_InterfaceManage &im() { return *root_->InterfaceManage; }
};

TEST_F(InputTimingClock, SixteenBitsHoldTheClockUpToItsRoundingPastThem) {
  // Active, sync and front porch fixed and small, so only totals and rate move the clock.
  const struct {
    int htotal, vtotal, refresh;
    en_err_code ack;
    int clock;  // the request's pixel_clk; -1 no request
  } kCases[] = {
      {2200, 1125, 6000, ACK_OK, 14850},
      {4369, 2500, 6000, ACK_OK, 65535},                 // exactly 655.35 MHz: the last that fits
      {4833, 2260, 6000, ACK_OK, 65535},                 // 65535.48 rounds down to it
      {4096, 3200, 5000, ACK_MANAGE_PARAM_INVALID, -1},  // 65536
  };
  const std::uint32_t timing_at = GetSubCardProtoAddr(kInput, kModel, TIMING, 0, 0, 0);
  for (const auto &c : kCases) {
    SCOPED_TRACE(std::to_string(c.htotal) + "x" + std::to_string(c.vtotal) + "@" +
                 std::to_string(c.refresh));
    const std::string item = "{\"refresh\":" + std::to_string(c.refresh) +
                             ",\"horizontal\":{\"addTime\":1920,\"frontPorch\":88,\"sync\":44,"
                             "\"totalTime\":" +
                             std::to_string(c.htotal) +
                             "},\"vertical\":{\"addTime\":1080,\"frontPorch\":4,\"sync\":5,"
                             "\"totalTime\":" +
                             std::to_string(c.vtotal) + "}}";
    MIO_JSONPtr json(MIO_JSON_Parse(item.c_str()));
    const std::size_t from = CardRequests(kInput).size();
    EXPECT_EQ(im().DAT_UpdateInterfacePresetTiming(kInput, 0, 0, json.get()), c.ack);
    const auto requests = CardRequests(kInput);
    int sent = 0;
    for (std::size_t n = from; n < requests.size(); ++n) {
      if (requests[n].addr != static_cast<long>(timing_at)) continue;
      ++sent;
      ASSERT_EQ(requests[n].data.size(), sizeof(input_timing_info_t));
      EXPECT_EQ(MIO_LoadU16(requests[n].data.data()), c.clock);
    }
    EXPECT_EQ(sent, c.clock < 0 ? 0 : 1);
  }
}

}  // namespace
