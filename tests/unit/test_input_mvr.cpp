// The input cards' mosaic against the in-process chassis: the cells of this build's
// chassis, the canvas records and the crosspoint chain of the online input cards, the
// channel records with their source sizes, and the layouts whose connectors carry nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "BUSL_CardAddress.h"
#include "BUSL_CrossManage.h"
#include "BUSL_InterfaceManage.h"
#include "DeviceOnChassis.h"
#include "MIO_M21167.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Request = testsupport::InProcessChassis::Request;
using Routes = std::vector<std::pair<int, int>>;

constexpr bool kC17 = CHASSIS_ID == 17;
constexpr std::uint16_t kQuad = 0x7706;  // four HDMI inputs
constexpr std::uint8_t kFirst = 2, kSecond = 5;

// A channel record: cell, source size, the 0xF0 mark.
Bytes Channel(int h, int v, int width = 1920, int height = 1080) {
  Bytes b(32, 0);
  const int fields[] = {h, v, 320, 180, width, height};
  for (int i = 0; i < 6; ++i) {
    b[2 * i] = std::uint8_t(fields[i]);
    b[2 * i + 1] = std::uint8_t(fields[i] >> 8);
  }
  b[12] = 0xF0;
  return b;
}

std::uint32_t Address(std::uint16_t model, en_func_module code, int channel) {
  std::uint32_t addr = 0;
  EXPECT_TRUE(
      BUSL_FuncCodeAddress(EN_CARD_VERSION_DF, model, code, std::uint8_t(channel), 0, 0, &addr));
  return addr;
}

class Mosaic : public testsupport::DeviceOnChassis {
 protected:
  void WithCrosspoint() {
    root_->CrossManage = BUSL_CreateCrossManageStruct();
    root_->CrossManage->M21167 = MIO_M21167ClassCreate();
  }
  // What one slot received under the function code's address for that channel.
  std::vector<Bytes> Sent(int slot, std::uint16_t model, en_func_module code, int channel) {
    std::vector<Bytes> out;
    for (const Request &r : CardRequests(slot))
      if (r.addr == long(Address(model, code, channel))) out.push_back(r.data);
    return out;
  }
};

TEST_F(Mosaic, CellsOfTheChassis) {
  struct Case {
    int src;
    en_err_code rc;
    int h = 0, v = 0;
  };
  // Source index = slot * 4 + connector; the cell is that less the first input slot's.
  const std::vector<Case> c17 = {{4, ACK_OK, 0, 0},
                                 {11, ACK_OK, 320, 180},
                                 {31, ACK_OK, 960, 720},
                                 {32, ACK_OK, 0, 900},
                                 {35, ACK_OK, 960, 900},
                                 {27, ACK_OK, 1600, 540},
                                 {36, ACK_MANAGE_DATA_MISMATCH},
                                 {0, ACK_MANAGE_DATA_MISMATCH},
                                 {3, ACK_MANAGE_DATA_MISMATCH}};
  const std::vector<Case> c15 = {{0, ACK_OK, 0, 0},
                                 {31, ACK_OK, 960, 900},
                                 {27, ACK_OK, 960, 720},
                                 {28, ACK_OK, 0, 900},
                                 {23, ACK_OK, 1600, 540},
                                 {32, ACK_MANAGE_DATA_MISMATCH},
                                 {255, ACK_MANAGE_DATA_MISMATCH}};
  for (const Case &c : kC17 ? c17 : c15) {
    size_pos_info_t pos{7, 7, 7, 7};
    EXPECT_EQ(_CaclInputMvrPos(std::uint8_t(c.src), &pos), c.rc) << c.src;
    const bool ok = c.rc == ACK_OK;
    EXPECT_EQ(pos.h_width, ok ? 320 : 0) << c.src;
    EXPECT_EQ(pos.v_width, ok ? 180 : 0) << c.src;
    EXPECT_EQ(pos.h_start, c.h) << c.src;
    EXPECT_EQ(pos.v_start, c.v) << c.src;
  }
  EXPECT_EQ(_CaclInputMvrPos(INPUT_SLOT_FIRST * 4, nullptr), ACK_MANAGE_RAM_ERROR);
}

// Only the online input cards are chained and told the canvas, the first of them as the
// mosaic's start; each of their connectors gets its cell.
TEST_F(Mosaic, TwoInputCardsCanvasChainAndCells) {
  Start({{kFirst, kQuad}, {kSecond, kQuad}, {kFirst + 1, kQuad}, {OUTPUT_SLOT_FIRST, 0x7746}});
  WithCrosspoint();
  Online(kFirst, kQuad);
  Online(kSecond, kQuad);
  Online(OUTPUT_SLOT_FIRST, 0x7746);  // not an input card
  BUSL_Init_MVR2_ForInput();

  std::vector<std::pair<int, Bytes>> canvas;
  for (const Request &r : CardRequests())
    if (r.addr == long(Address(kQuad, MVR_RES, 1))) canvas.push_back({r.slot, r.data});
  const Bytes head = {0x80, 0x07, 0x70, 0x08};
  auto record = [&](std::uint8_t first) {
    Bytes b = head;
    b.insert(b.end(), {first, 0, 0, 0, 0});
    return b;
  };
  EXPECT_EQ(canvas,
            (std::vector<std::pair<int, Bytes>>{{kFirst, record(1)}, {kSecond, record(0)}}));
  // Slot 2's lanes into slot 5's, and slot 5's out to the web multiviewer.
  const Routes chain =
      kC17 ? Routes{{122, 88}, {121, 74}, {50, 25}} : Routes{{86, 33}, {2, 49}, {90, 137}};
  Routes routes = chassis_->Routes();
  std::sort(routes.begin(), routes.end());
  Routes expected = chain;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(routes, expected);

  for (int slot : {int(kFirst), int(kSecond)}) {
    const int n0 = (slot - INPUT_SLOT_FIRST) * 4;
    for (int k = 0; k < 4; ++k) {
      const int n = n0 + k;
      EXPECT_EQ(Sent(slot, kQuad, INPUT_MVR, 4 + k),
                std::vector<Bytes>{Channel(n % 6 * 320, n / 6 * 180)})
          << slot << "/" << k;
    }
  }
  EXPECT_TRUE(CardRequests(kFirst + 1).empty());
  EXPECT_TRUE(CardRequests(OUTPUT_SLOT_FIRST).empty());
}

TEST_F(Mosaic, WithoutCrosspointTheCellsStillGo) {
  Start({{kFirst, kQuad}});
  Online(kFirst, kQuad);
  EXPECT_EQ(_SetMVR2ResConfig_ForInput(1), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(log_.Count("FAULT: POINT: CrossManage is NULL"), 1);
  BUSL_Init_MVR2_ForInput();
  EXPECT_TRUE(Sent(kFirst, kQuad, MVR_RES, 1).empty());
  for (int k = 0; k < 4; ++k) EXPECT_EQ(Sent(kFirst, kQuad, INPUT_MVR, 4 + k).size(), 1u) << k;
}

// The source size is the input's measured active size; when either half reads 0 the card
// is told 1920 x 1080.
TEST_F(Mosaic, SourceSizeFromTheMeasuredTiming) {
  Start({{kFirst, kQuad}});
  Online(kFirst, kQuad);
  root_->InterfaceManage = BUSL_CreateInterfaceManageStruct();
  root_->InterfaceManage->Init("./data/Interfaces/");
  const int measured[4][2] = {{3840, 2160}, {0, 0}, {1280, 0}, {0, 720}};
  const int told[4][2] = {{3840, 2160}, {1920, 1080}, {1920, 1080}, {1920, 1080}};
  for (int k = 0; k < 4; ++k) {
    DAT_DataClass *timing =
        root_->InterfaceManage->ConnectorData[kFirst * 4 + k].InterfaceData[0].actualTimingData;
    ASSERT_NE(timing, nullptr);
    timing->SetObjectInt("horizontal", "addTime", measured[k][0]);
    timing->SetObjectInt("vertical", "addTime", measured[k][1]);
  }
  for (int k = 0; k < 4; ++k) {
    const int src = kFirst * 4 + k, n = src - INPUT_SLOT_FIRST * 4;
    EXPECT_EQ(_SetMVR2ChannelConfig_ForInput(2, std::uint8_t(src)), ACK_OK);
    EXPECT_EQ(Sent(kFirst, kQuad, INPUT_MVR, 4 + k),
              std::vector<Bytes>{Channel(n % 6 * 320, n / 6 * 180, told[k][0], told[k][1])})
        << k;
  }
}

// The mosaic reads an input's measured size while another thread resets that interface
// through the interface manager (a work-mode change does so from a client's thread).
TEST_F(Mosaic, SourceSizeReadBesideAnInterfaceReset) {
  Start({{kFirst, kQuad}});
  Online(kFirst, kQuad);
  root_->InterfaceManage = BUSL_CreateInterfaceManageStruct();
  root_->InterfaceManage->Init("./data/Interfaces/");
  BUSL_InterfaceManage &interfaces = *root_->InterfaceManage;
  std::thread resets([&] {
    for (int i = 0; i < 20; ++i) {
      interfaces.BUSL_CreateAndLoadInterface(kFirst, 0, 0, kQuad, 0);
      interfaces.BUSL_DeleteInterface(kFirst, 0, 0, 1, 0);
    }
  });
  for (int i = 0; i < 20; ++i) _SetMVR2ChannelConfig_ForInput(2, std::uint8_t(kFirst * 4));
  resets.join();
  const int n = (kFirst - INPUT_SLOT_FIRST) * 4;
  for (const Bytes &sent : Sent(kFirst, kQuad, INPUT_MVR, 4))
    EXPECT_EQ(sent, Channel(n % 6 * 320, n / 6 * 180));
}

// A 4K card in its first layout has one live connector and gets one record; a DVI card in
// its dual-link layout gets four, the two connectors that carry nothing all zeros.
TEST_F(Mosaic, LayoutsWithConnectorsThatCarryNothing) {
  constexpr std::uint16_t k4k = 0x7709, kDvi = 0x7701;
  Start({{kFirst, k4k}, {kSecond, kDvi}});
  Online(kFirst, k4k);
  slot_info_t dual = Online(kSecond, kDvi);
  for (int k : {0, 2}) dual.connectors[k].capacityMode = EN_INTERFACE_CAPACITY_MODE_UNVAILD;
  for (int k : {1, 3}) dual.connectors[k].capacityMode = EN_INTERFACE_DL;
  device().BUSL_SetSlotInfoToData(kSecond, &dual);
  BUSL_Init_MVR2_ForInput();

  const int n4k = (kFirst - INPUT_SLOT_FIRST) * 4;
  EXPECT_EQ(Sent(kFirst, k4k, INPUT_MVR, 4),
            std::vector<Bytes>{Channel(n4k % 6 * 320, n4k / 6 * 180)});
  for (int k = 1; k < 4; ++k) EXPECT_TRUE(Sent(kFirst, k4k, INPUT_MVR, 4 + k).empty()) << k;
  const int n = (kSecond - INPUT_SLOT_FIRST) * 4;
  const Bytes zero(32, 0);
  const Bytes expected[4] = {zero, Channel((n + 1) % 6 * 320, (n + 1) / 6 * 180), zero,
                             Channel((n + 3) % 6 * 320, (n + 3) / 6 * 180)};
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(Sent(kSecond, kDvi, INPUT_MVR, 4 + k), std::vector<Bytes>{expected[k]}) << k;
}

TEST_F(Mosaic, ChannelRecordRefusals) {
  Start({{INPUT_SLOT_FIRST, kQuad}, {INPUT_SLOT_LAST, kQuad}});
  Online(INPUT_SLOT_FIRST, kQuad);
  Online(INPUT_SLOT_LAST, kQuad);
  const int first = INPUT_SLOT_FIRST * 4, last = INPUT_SLOT_LAST * 4 + 3;
  const struct {
    int mvr, src;
  } refused[] = {{1, first}, {3, first}, {2, first - 1}, {2, last + 1}};
  for (const auto &c : refused)
    EXPECT_EQ(_SetMVR2ChannelConfig_ForInput(std::uint8_t(c.mvr), std::uint8_t(c.src)),
              ACK_MANAGE_DATA_MISMATCH)
        << c.mvr << " " << c.src;
  EXPECT_TRUE(CardRequests().empty());
  EXPECT_EQ(log_.Count("FAULT: mvr_id=1 "), 1);
  // The ends of the range are taken.
  EXPECT_EQ(_SetMVR2ChannelConfig_ForInput(2, std::uint8_t(first)), ACK_OK);
  EXPECT_EQ(_SetMVR2ChannelConfig_ForInput(2, std::uint8_t(last)), ACK_OK);
  EXPECT_EQ(Sent(INPUT_SLOT_LAST, kQuad, INPUT_MVR, 7), std::vector<Bytes>{Channel(960, 900)});
}

}  // namespace
