// The crosspoint manager's routes, seen as the connections the chip receives: every lane
// table of this build against its own transcription below, the route examples, the chains
// and the fixed routes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "BUSL_BoxManage.h"
#include "BUSL_CrossManage.h"
#include "BUSL_DeviceManage.h"
#include "Chassis.h"
#include "InProcessChassis.h"
#include "MIO_M21167.h"
#include "MIO_Paths.h"
#include "MIO_PlatReg.h"
#include "TestSupport.h"

namespace {

using testsupport::LogCapture;
using Route = std::pair<int, int>;  // crosspoint input, output
using Routes = std::vector<Route>;
using Rows = std::vector<std::vector<int>>;

// The chassis is fixed when the test is built, and the tests branch on it with ordinary
// conditionals, so the expectations for both chassis have to compile in either build.
constexpr bool kC17 = CHASSIS_ID == 17;
constexpr std::uint16_t kModelA = 0x7746;  // an output card of lane set A
constexpr std::uint16_t kModelB = 0x774A;  // one of lane set B

// Every number of every line; a line without one is skipped.
Rows Numbers(const char *text) {
  // The tables below are text, and whatever is not a digit only separates numbers: "| 9 | 7 / 52 |
  // 13 / 36 |" becomes {9, 7, 52, 13, 36}. Words and arrows in a row are harmless, but a digit
  // inside a label would shift every column after it. There is no sign and no overflow check, so
  // only small non-negative numbers can be written.
  Rows rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<int> row;
    // The header has no increment because both branches of the body advance i: past one separator,
    // or past a whole run of digits.
    for (std::size_t i = 0; i < line.size();) {
      if (line[i] < '0' || line[i] > '9') {
        ++i;
        continue;
      }
      int v = 0;
      while (i < line.size() && line[i] >= '0' && line[i] <= '9') v = v * 10 + (line[i++] - '0');
      row.push_back(v);
    }
    // Each raw string starts with a line break, so its first line is empty. Dropping it makes
    // rows[0] the first table row, which the tests index directly.
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

// Input-card lanes: slot, then the crosspoint input of lanes 0-7.
const char *const kInputLanesC17 = R"(
| 1 | 129 | 153 | 147 | 113 | 155 | 154 | 152 | 145 |
| 2 | 123 | 131 | 144 | 136 | 137 | 130 | 128 | 139 |
| 3 | 105 | 97 | 120 | 104 | 107 | 114 | 112 | 115 |
| 4 | 75 | 83 | 96 | 88 | 89 | 81 | 98 | 91 |
| 5 | 65 | 57 | 80 | 72 | 59 | 51 | 82 | 67 |
| 6 | 27 | 35 | 64 | 56 | 49 | 34 | 66 | 43 |
| 7 | 17 | 40 | 48 | 42 | 19 | 18 | 32 | 33 |
| 8 | 3 | 8 | 24 | 26 | 1 | 2 | 0 | 11 |
)";
const char *const kInputLanesC15 = R"(
| 0 | 5 | 23 | 29 | 14 | 30 | 150 | 15 | 45 |
| 1 | 134 | 7 | 31 | 9 | 132 | 13 | 102 | 6 |
| 2 | 25 | 24 | 26 | 0 | 18 | 10 | 78 | 94 |
| 3 | 48 | 42 | 38 | 44 | 54 | 41 | 49 | 70 |
| 4 | 57 | 65 | 4 | 82 | 58 | 28 | 74 | 50 |
| 5 | 112 | 106 | 51 | 43 | 73 | 98 | 97 | 81 |
| 6 | 35 | 27 | 33 | 19 | 128 | 105 | 130 | 114 |
| 7 | 17 | 11 | 1 | 3 | 138 | 137 | 154 | 152 |
)";
// Output-card and AUX-card lanes: slot, then the crosspoint output of lanes 0-15.
const char *const kOutputLanesC17 = R"(
| 9 | 57 | 59 | 130 | 129 | 41 | 26 | 114 | 115 | 42 | 158 | 147 | 146 | 145 | 99 | 131 | 83 |
| 10 | 105 | 106 | 144 | 97 | 89 | 67 | 75 | 73 | 91 | 142 | 139 | 128 | 156 | 143 | 113 | 155 |
| 11 | 127 | 124 | 51 | 65 | 153 | 154 | 137 | 136 | 140 | 94 | 111 | 108 | 110 | 126 | 81 | 121 |
| 12 | 150 | 79 | 19 | 33 | 93 | 95 | 109 | 76 | 159 | 62 | 77 | 46 | 78 | 92 | 49 | 35 |
| 13 | 100 | 47 | 148 | 151 | 125 | 60 | 63 | 44 | 102 | 118 | 30 | 141 | 134 | 157 | 17 | 34 |
| 14 | 119 | 116 | 117 | 103 | 135 | 28 | 54 | 70 | 133 | 31 | 149 | 132 | 84 | 86 | 112 | 123 |
| 15 | 55 | 85 | 53 | 39 | 71 | 14 | 45 | 52 | 69 | 12 | 87 | 101 | 61 | 68 | 98 | 107 |
| 16 | 7 | 36 | 4 | 5 | 21 | 15 | 13 | 22 | 20 | 6 | 23 | 37 | 29 | 38 | 82 | 96 |
| 0 | 3 | 9 | 0 | 18 | 11 | 2 | 1 | 16 | 27 | 80 | 32 | 66 | 43 | 64 | 48 | 50 |
)";
const char *const kOutputLanesC15 = R"(
| 8 | 48 | 50 | 126 | 110 | 32 | 16 | 0 | 156 | 43 | 142 | 64 | 80 | 30 | 31 | 12 | 15 |
| 9 | 107 | 92 | 108 | 78 | 96 | 94 | 84 | 70 | 82 | 98 | 123 | 112 | 47 | 60 | 54 | 68 |
| 10 | 155 | 44 | 28 | 14 | 139 | 46 | 62 | 76 | 128 | 144 | 158 | 143 | 140 | 102 | 100 | 86 |
| 11 | 132 | 124 | 134 | 141 | 148 | 149 | 116 | 135 | 151 | 127 | 111 | 109 | 77 | 63 | 118 | 125 |
| 12 | 103 | 95 | 93 | 79 | 119 | 133 | 4 | 5 | 117 | 101 | 75 | 89 | 91 | 105 | 106 | 121 |
| 13 | 53 | 159 | 150 | 157 | 69 | 71 | 85 | 87 | 55 | 39 | 37 | 23 | 36 | 21 | 20 | 7 |
| 14 | 73 | 6 | 59 | 13 | 57 | 29 | 22 | 42 | 41 | 38 | 26 | 45 | 25 | 52 | 8 | 61 |
)";
// Program lanes: slot, then channel 0-3 as lane set A / lane set B.
const char *const kProgramLanesC17 = R"(
| 9 | 7 / 52 | 13 / 36 | 60 / 20 | 68 / 12 |
| 10 | 39 / 15 | 31 / 29 | 23 / 84 | 45 / 76 |
| 11 | 87 / 55 | 79 / 47 | 71 / 100 | 63 / 92 |
| 12 | 135 / 103 | 125 / 127 | 119 / 140 | 148 / 111 |
| 13 | 159 / 143 | 117 / 124 | 151 / 116 | 126 / 95 |
| 14 | 54 / 22 | 44 / 4 | 38 / 133 | 28 / 142 |
| 15 | 102 / 70 | 94 / 62 | 86 / 158 | 78 / 141 |
| 16 | 150 / 118 | 156 / 108 | 134 / 157 | 132 / 149 |
)";
const char *const kProgramLanesC15 = R"(
| 8 | 63 / 37 | 55 / 46 | 47 / 71 | 39 / 79 |
| 9 | 103 / 95 | 69 / 87 | 61 / 139 | 53 / 113 |
| 10 | 125 / 135 | 85 / 127 | 101 / 119 | 77 / 111 |
| 11 | 159 / 157 | 109 / 151 | 110 / 141 | 93 / 143 |
| 12 | 144 / 145 | 136 / 155 | 117 / 147 | 126 / 129 |
| 13 | 104 / 149 | 120 / 158 | 96 / 133 | 88 / 142 |
)";
// The C15 program targets: slot, then scaler id: output lane pairs.
const char *const kProgramTargetsC15 = R"(
| multiviewer card, slot 13 | 12: 36, 13: 21, 14: 20, 15: 7 |
| AUX card, slot 14 | 0: 73, 1: 6, 2: 59, 3: 13, 4: 57, 5: 29, 6: 22, 7: 42, 8: 41, 9: 38, 10: 26, 11: 45, 12: 25, 13: 52, 14: 8, 15: 61 |
)";
// Output cards' multiviewer links: slot, two routes of lane set A, two of lane set B.
const char *const kMvrLinksC17 = R"(
| 9 | 52 → 36, 36 → 6 | 7 → 36, 13 → 6 |
| 10 | 15 → 4, 29 → 23 | 39 → 4, 31 → 23 |
| 11 | 55 → 5, 47 → 37 | 87 → 5, 79 → 37 |
| 12 | 103 → 21, 127 → 29 | 135 → 21, 125 → 29 |
| 13 | 143 → 15, 124 → 38 | 159 → 15, 117 → 38 |
| 14 | 22 → 13, 4 → 82 | 54 → 13, 44 → 82 |
| 15 | 70 → 22, 62 → 96 | 102 → 22, 94 → 96 |
)";
// On C15 the listed models (lane set B) come first.
const char *const kMvrLinksC15 = R"(
| 8 | 63 to 159, 55 to 39 | 37 to 159, 46 to 39 |
| 9 | 103 to 150, 69 to 37 | 95 to 150, 87 to 37 |
| 10 | 125 to 157, 85 to 23 | 135 to 157, 127 to 23 |
| 11 | 159 to 69, 109 to 36 | 157 to 69, 151 to 36 |
| 12 | 144 to 71, 136 to 21 | 145 to 71, 155 to 21 |
)";
// Input cards' multiviewer lanes: row, C17 slot, into card, out of card, C15 slot, into
// card, out of card.
const char *const kMvrSerdes = R"(
| 1 | 1 | 25, 8 | 138, 146 | 0 | 137, 136 | 21, 156 |
| 2 | 2 | 24, 10 | 122, 121 | 1 | 147, 145 | 108, 118 |
| 3 | 3 | 56, 40 | 106, 99 | 2 | 97, 113 | 86, 2 |
| 4 | 4 | 72, 58 | 90, 73 | 3 | 129, 131 | 34, 62 |
| 5 | 5 | 88, 74 | 74, 50 | 4 | 81, 65 | 66, 22 |
| 6 | 6 | 152, 138 | 58, 41 | 5 | 33, 49 | 89, 90 |
| 7 | 7 | 122, 120 | 16, 25 | 6 | 3, 17 | 121, 122 |
| 8 | 8 | 104, 90 | 10, 9 | 7 | 2, 1 | 153, 146 |
)";
// Processing-card lanes: row, input lanes 0-15 (crosspoint outputs), output lanes 0-5.
const char *const kVpuLanes = R"(
| 0 | 57 59 115 129 41 26 155 144 42 158 147 146 145 130 131 114 | 7 13 68 60 52 36 |
| 1 | 106 121 83 97 91 89 75 73 105 142 139 128 156 143 113 99 | 39 31 23 45 15 29 |
| 2 | 127 124 51 65 153 154 137 136 140 94 111 108 110 126 81 67 | 87 79 71 63 55 47 |
| 3 | 150 79 19 33 93 95 109 76 159 62 77 46 78 92 49 35 | 135 127 119 111 103 95 |
| 4 | 100 47 148 151 125 60 63 44 102 118 30 141 134 157 17 34 | 159 157 151 141 143 125 |
| 5 | 119 116 117 103 135 28 54 70 133 31 149 132 84 86 112 123 | 54 44 38 28 22 4 |
| 6 | 55 85 53 39 71 14 45 52 69 12 87 101 61 68 98 107 | 102 94 86 78 70 62 |
| 7 | 7 36 4 5 21 15 13 22 20 6 23 37 29 38 82 96 | 150 156 134 132 118 108 |
)";

// One input card's multiviewer lanes in this build.
struct Serdes {
  int slot;
  // Unlike other values of this type, neither pair is an input with its output. The into pair
  // holds two crosspoint outputs, which feed the card, and the out pair two crosspoint inputs,
  // which come from it. A link from one card to the next joins out.first to into.first and
  // out.second to into.second.
  Route into;
  Route out;
};
std::vector<Serdes> MvrSerdes() {
  std::vector<Serdes> rows;
  // A row parses to eleven numbers: the row number, five for C17 and five for C15. The first gives
  // {1, 1, 25, 8, 138, 146, 0, 137, 136, 21, 156}, so C17 reads slot 1 from column 1 and C15 reads
  // slot 0 from column 6.
  for (const auto &r : Numbers(kMvrSerdes)) {
    if (kC17)
      rows.push_back({r[1], {r[2], r[3]}, {r[4], r[5]}});
    else
      rows.push_back({r[6], {r[7], r[8]}, {r[9], r[10]}});
  }
  return rows;
}
Serdes SerdesOf(int slot) {
  for (const Serdes &s : MvrSerdes())
    if (s.slot == slot) return s;
  // This failure is not fatal: the test is marked failed and goes on with an all-zero entry, so a
  // route through lane 0 in later output may only be a result of the missing slot.
  ADD_FAILURE() << "no multiviewer lanes for slot " << slot;
  return {};
}

// The crosspoint behind the platform call: its register pages and the connections that
// were completed (the third write of a connection enables the output).
class FakeCrosspoint {
 public:
  // The handler captures this, so the object must stay where it is for as long as it is installed.
  // The earlier handler is kept and put back by the destructor, which lets fakes nest if they are
  // destroyed in reverse order.
  FakeCrosspoint() {
    previous_ = MIO_SetPlatRegHandler(
        [this](void *request, std::uint32_t length) { return Handle(request, length); });
  }
  ~FakeCrosspoint() { MIO_SetPlatRegHandler(previous_); }

  // Repeated connections are kept as well, so comparing this list checks both the number and the
  // order of the connections.
  Routes routes;  // in the order they were made
  int reads = 0;
  int writes = 0;
  std::uint8_t reg[16][256] = {};

 private:
  int Handle(void *request, std::uint32_t length) {
    // A request of another size is refused before the cast, since the fields read below would not
    // be there.
    if (length != sizeof(spidev_ioctl_access_t)) return -1;
    auto *r = static_cast<spidev_ioctl_access_t *>(request);
    // The offset carries the page in bits 8-11 and the register in the low byte: 0xE08 is page 14,
    // register 8.
    const unsigned page = r->extra.offset >> 8 & 0xF;
    const unsigned addr = r->extra.offset & 0xFF;
    if (r->header.cmd == COMIF_READ) {
      ++reads;
      r->value[0] = reg[page][addr];
      return 0;
    }
    ++writes;
    reg[page][addr] = static_cast<std::uint8_t>(r->value[0]);
    // Page 14 is indexed by output, and bit 0x04 completes the connection. The input is taken from
    // page 1 at that moment, so page 1 has to be written first: 150 in page 1 at 8, then 0x04 in
    // page 14 at 8, records {150, 8}. If page 14 came first, the output's previous input would be
    // recorded.
    if (page == 14 && (r->value[0] & 0x04) != 0) routes.push_back({reg[1][addr], int(addr)});
    return 0;
  }
  MIO_PlatRegHandler previous_;
};

// The fake chip is a member, so its handler is installed before SetUp runs and stays until after
// TearDown. Register contents, read and write counts and the connection map therefore start afresh
// in each test.
class Cross : public ::testing::Test {
 protected:
  void SetUp() override {
    // The path root is moved to the temporary directory before the managers are created, so that
    // paths resolved from here on stay inside it.
    MIO_SetPathRoot(dir_.path());
    gpBoxManage = BUSL_CreateBoxManageStruct();
    gpBoxManage->DeviceManage = BUSL_CreateDeviceManageStruct();
    cross_ = BUSL_CreateCrossManageStruct();
    // Most of these tests never call Init, so the chip driver object is attached by hand.
    cross_->M21167 = MIO_M21167ClassCreate();
  }
  void TearDown() override {
    // The cross manager goes first, while the global box manager still exists. The device manager
    // is released before the box is disposed, and the global is cleared so that the next test
    // cannot find the old one.
    cross_.reset();
    gpBoxManage->DeviceManage.reset();
    gpBoxManage->Dispose();
    gpBoxManage = nullptr;
    MIO_SetPathRoot("");
  }
  void Model(int slot, std::uint16_t model) {
    // The model id is what selects lane set A or B for a card, so tests change it between calls to
    // move the same slot from one set to the other.
    gpBoxManage->DeviceManage->slot_info[slot].modelId = model;
  }
  void AllOutputs(std::uint16_t model) {
    for (int slot = OUTPUT_SLOT_FIRST; slot <= OUTPUT_SLOT_LAST; ++slot) Model(slot, model);
  }
  // The routes the call made, forgotten afterwards.
  template <class F>
  Routes Made(F &&call) {
    // Only the list of routes is cleared. The chip's registers and its read and write counts carry
    // over from one call to the next within a test, which is why checks on chip_.writes are totals
    // for the whole test.
    chip_.routes.clear();
    call();
    Routes made = chip_.routes;
    chip_.routes.clear();
    return made;
  }

  testsupport::TempDir dir_;
  FakeCrosspoint chip_;
  std::unique_ptr<BUSL_CrossManage> cross_;
};

TEST_F(Cross, SourceRoutesFollowBothLaneTables) {
  const Rows inputs = Numbers(kC17 ? kInputLanesC17 : kInputLanesC15);
  const Rows outputs = Numbers(kC17 ? kOutputLanesC17 : kOutputLanesC15);
  ASSERT_EQ(inputs.size(), 8u);
  ASSERT_EQ(outputs.size(), kC17 ? 9u : 7u);
  // One side is held at the first row while the other is swept, so each lane of both tables is
  // tried without trying every combination. The last argument is 0 in the first sweep and 1 in the
  // second, and the expected routes do not depend on it.
  const auto first_out = static_cast<std::uint8_t>(outputs[0][0]);
  for (const auto &row : inputs)
    for (int lane = 0; lane < 8; ++lane)
      EXPECT_EQ(Made([&] {
                  cross_->Source_Channel_Switch(std::uint8_t(row[0]), std::uint8_t(lane), first_out,
                                                0, 0);
                }),
                Routes({{row[1 + lane], outputs[0][1]}}))
          << "input slot " << row[0] << " lane " << lane;
  const auto first_in = static_cast<std::uint8_t>(inputs[0][0]);
  for (const auto &row : outputs)
    for (int lane = 0; lane < 16; ++lane)
      EXPECT_EQ(Made([&] {
                  cross_->Source_Channel_Switch(first_in, 0, std::uint8_t(row[0]),
                                                std::uint8_t(lane), 1);
                }),
                Routes({{inputs[0][1], row[1 + lane]}}))
          << "output slot " << row[0] << " lane " << lane;
}

TEST_F(Cross, SourceRouteExampleAndLanesOutsideTheTables) {
  if (kC17) {
    // Slot 3, lane 1 is input 97 and slot 12, lane 8 is output 159 in the tables above.
    EXPECT_EQ(Made([&] { cross_->Source_Channel_Switch(3, 1, 12, 8, 0); }), Routes({{97, 159}}));
  }
  const auto in = static_cast<std::uint8_t>(INPUT_SLOT_FIRST);
  const auto out = static_cast<std::uint8_t>(OUTPUT_SLOT_FIRST);
  const std::uint8_t not_input = kC17 ? 9 : 8;   // an output slot
  const std::uint8_t not_output = kC17 ? 1 : 0;  // an input slot
  // The first four cases each break one argument and leave the others valid, so no check can hide
  // behind another. Lane 8 and scaler 16 are the first values past the end of their tables.
  const struct {
    std::uint8_t in_slot, lane, out_slot, scaler;
  } cases[] = {{in, 8, out, 0},        {in, 0, out, 16},    {not_input, 0, out, 0},
               {in, 0, not_output, 0}, {in, 255, out, 255}, {200, 0, 200, 0}};
  for (const auto &c : cases)
    EXPECT_TRUE(Made([&] {
                  cross_->Source_Channel_Switch(c.in_slot, c.lane, c.out_slot, c.scaler, 0);
                }).empty())
        << int(c.in_slot) << "/" << int(c.lane) << " to " << int(c.out_slot) << "/"
        << int(c.scaler);
  // The three writes on C17 belong to the one valid route at the top of the test. The total shows
  // that the refused calls left the registers alone too, which an empty route list would not
  // prove.
  EXPECT_EQ(chip_.writes, kC17 ? 3 : 0);
}

TEST_F(Cross, ProgramRoutesFollowTheProgramLanesByLaneSet) {
  const Rows program = Numbers(kC17 ? kProgramLanesC17 : kProgramLanesC15);
  const Rows outputs = Numbers(kC17 ? kOutputLanesC17 : kOutputLanesC15);
  // The AUX card's row must stay last in both output lane tables, since it is picked by position.
  // The assertion below catches a reordered table.
  const std::vector<int> &aux_row = outputs.back();
  ASSERT_EQ(aux_row[0], AUX_SLOT);
  ASSERT_EQ(program.size(), std::size_t(OUTPUT_SLOT_NUM));
  for (const std::uint16_t model : {kModelA, kModelB}) {
    AllOutputs(model);
    // Each channel takes two columns after the slot, lane set A first, so the input is at 1 + 2 *
    // channel + set. For slot 9, channel 2, lane set B on C17 that is column 6, which holds 20.
    const int set = model == kModelB ? 1 : 0;
    for (const auto &row : program)
      for (int ch = 0; ch < 4; ++ch)
        for (int scaler = 0; scaler < 16; ++scaler)
          EXPECT_EQ(Made([&] {
                      cross_->PGM2AUX_Channel_Switch(std::uint8_t(row[0]), std::uint8_t(ch),
                                                     AUX_SLOT, std::uint8_t(scaler));
                    }),
                    Routes({{row[1 + 2 * ch + set], aux_row[1 + scaler]}}))
              << "slot " << row[0] << " channel " << ch << " scaler " << scaler << " set " << set;
  }
}

TEST_F(Cross, ProgramRouteExamples) {
  if (kC17) {
    Model(9, kModelA);
    // Changing the card's model moves the same channel from input 60 to input 20, while the output
    // stays at lane 9 of the AUX row, 80.
    EXPECT_EQ(Made([&] { cross_->PGM2AUX_Channel_Switch(9, 2, 0, 9); }), Routes({{60, 80}}));
    Model(9, kModelB);
    EXPECT_EQ(Made([&] { cross_->PGM2AUX_Channel_Switch(9, 2, 0, 9); }), Routes({{20, 80}}));
    // Target slot 16 with scaler 14 leads to output 112. In kOutputLanesC17 that number is lane 14
    // of slot 14, while slot 16 has 82 there, so these targets cannot be looked up by the target's
    // own slot.
    EXPECT_EQ(Made([&] { cross_->PGM2AUX_Channel_Switch(9, 2, 16, 14); }), Routes({{20, 112}}));
  } else {
    Model(9, kModelB);
    EXPECT_EQ(Made([&] { cross_->PGM2AUX_Channel_Switch(9, 2, 14, 5); }), Routes({{139, 29}}));
  }
}

// The multiviewer card takes program lanes on its scaler ids 12-15 only.
TEST_F(Cross, ProgramRoutesToTheMultiviewerCard) {
  // The two chassis give this list different shapes. C17 has the four output lanes only, while the
  // C15 row parses to the slot followed by pairs of scaler id and lane: {13, 12, 36, 13, 21, 14,
  // 20, 15, 7}.
  const std::vector<int> lanes =
      kC17 ? std::vector<int>{84, 86, 112, 123} : Numbers(kProgramTargetsC15)[0];
  std::vector<int> expected;  // output lane per scaler id 12-15
  if (kC17) {
    expected = lanes;
  } else {
    ASSERT_EQ(lanes[0], MVR_SLOT);
    // The step of two skips the scaler ids and keeps the lanes 36, 21, 20 and 7. The position in
    // the result is then the scaler id minus 12, which holds only while the table lists the ids in
    // order.
    for (std::size_t i = 1; i + 1 < lanes.size(); i += 2) expected.push_back(lanes[i + 1]);
  }
  ASSERT_EQ(expected.size(), 4u);
  const Rows program = Numbers(kC17 ? kProgramLanesC17 : kProgramLanesC15);
  AllOutputs(kModelA);
  const auto slot = std::uint8_t(program[0][0]);
  // The sweep runs past 15 to cover ids on both sides of the accepted range. The expected input is
  // column 3, channel 1 of lane set A: 13 on C17 and 55 on C15.
  for (int scaler = 0; scaler < 20; ++scaler) {
    const Routes made =
        Made([&] { cross_->PGM2AUX_Channel_Switch(slot, 1, MVR_SLOT, std::uint8_t(scaler)); });
    if (scaler >= 12 && scaler <= 15)
      EXPECT_EQ(made, Routes({{program[0][3], expected[scaler - 12]}})) << scaler;
    else
      EXPECT_TRUE(made.empty()) << scaler;
  }
}

TEST_F(Cross, C15ProgramTargetsMatchTheAuxLanes) {
  if (kC17) GTEST_SKIP() << "the C15 chassis lists its program targets";
  // After the slot come pairs of scaler id and lane, so the lane of a scaler is at 2 + 2 * scaler:
  // scaler 0 is column 2, output 73. The input 63 below is slot 8, channel 0 of lane set A.
  const std::vector<int> aux = Numbers(kProgramTargetsC15)[1];
  ASSERT_EQ(aux[0], AUX_SLOT);
  AllOutputs(kModelA);
  for (int scaler = 0; scaler < 16; ++scaler)
    EXPECT_EQ(Made([&] { cross_->PGM2AUX_Channel_Switch(8, 0, AUX_SLOT, std::uint8_t(scaler)); }),
              Routes({{63, aux[2 + 2 * scaler]}}))
        << scaler;
}

// A channel, slot or scaler id outside the tables switches nothing, on both chassis.
TEST_F(Cross, ProgramRoutesOutsideTheTablesSwitchNothing) {
  AllOutputs(kModelA);
  const auto pgm = std::uint8_t(OUTPUT_SLOT_FIRST);
  const auto aux = std::uint8_t(AUX_SLOT);
  const auto mvr = std::uint8_t(MVR_SLOT);
  // This is an output card's slot, which is neither the AUX nor the multiviewer target, so a valid
  // source does not help it.
  const std::uint8_t other_target = kC17 ? 9 : 8;
  // The multiviewer cases probe both edges of its range: 11 and 16 lie just outside 12-15, and 3
  // would be valid for the AUX card. The last three break the source slot just below the range,
  // just above it and far outside.
  const struct {
    std::uint8_t pgm, ch, target, scaler;
  } cases[] = {
      {pgm, 4, aux, 0},
      {pgm, 255, aux, 0},
      {pgm, 0, aux, 16},
      {pgm, 0, aux, 255},
      {pgm, 4, mvr, 12},
      {pgm, 0, mvr, 11},
      {pgm, 0, mvr, 16},
      {pgm, 0, mvr, 3},
      {pgm, 0, other_target, 0},
      {std::uint8_t(pgm - 1), 0, aux, 0},
      {std::uint8_t(OUTPUT_SLOT_LAST + 1), 0, aux, 0},
      {255, 0, aux, 0},
  };
  for (const auto &c : cases)
    EXPECT_TRUE(
        Made([&] { cross_->PGM2AUX_Channel_Switch(c.pgm, c.ch, c.target, c.scaler); }).empty())
        << int(c.pgm) << "/" << int(c.ch) << " to " << int(c.target) << "/" << int(c.scaler);
  // No valid route is made in this test, so even a single register write by a refused call would
  // show here.
  EXPECT_EQ(chip_.writes, 0);
}

TEST_F(Cross, OutputCardsMultiviewerLinksByEachCardsLaneSet) {
  // The inputs are the channel 0 and 1 program lanes of the opposite lane set. Slot 9 on C17 has 7
  // and 13 as program lanes in set A and 52 and 36 in set B, and its set A links start from 52 and
  // 36. A change to one table therefore has to be checked against the other.
  const Rows links = Numbers(kC17 ? kMvrLinksC17 : kMvrLinksC15);
  // Columns: A routes at 1-4, B at 5-8 (C15 lists B first).
  const int a = kC17 ? 1 : 5;
  const int b = kC17 ? 5 : 1;
  // The expectation is built in table order, two routes for each card, so the order in which the
  // cards are switched is checked as well. The argument is a predicate that tells whether a slot
  // holds a card of lane set B.
  auto expect_for = [&](auto lane_set_b_of) {
    Routes expected;
    for (const auto &row : links) {
      const int c = lane_set_b_of(row[0]) ? b : a;
      expected.push_back({row[c], row[c + 1]});
      expected.push_back({row[c + 2], row[c + 3]});
    }
    return expected;
  };
  AllOutputs(kModelA);
  EXPECT_EQ(Made([&] { cross_->OutputCard_Mvr_Channel_Switch(); }),
            expect_for([](int) { return false; }));
  AllOutputs(kModelB);
  EXPECT_EQ(Made([&] { cross_->OutputCard_Mvr_Channel_Switch(); }),
            expect_for([](int) { return true; }));
  // Every model of lane set B, the others and an empty slot, mixed.
  const std::uint16_t models[] = {0x7747, 0x774A, 0x774B, 0x774D, 0x774E,
                                  0x774F, 0x7746, 0x774C, 0,      0x7748};
  std::set<int> b_slots;
  // Stepping by three through ten models gives each slot a different one and mixes the sets:
  // indexes 0, 3, 6, 9, 2 and so on. Those below 6 are lane set B, so the third card, with 0x7746,
  // is expected on lane set A.
  for (std::size_t i = 0; i < links.size(); ++i) {
    Model(links[i][0], models[(i * 3) % std::size(models)]);
    if ((i * 3) % std::size(models) < 6) b_slots.insert(links[i][0]);
  }
  EXPECT_EQ(Made([&] { cross_->OutputCard_Mvr_Channel_Switch(); }),
            expect_for([&](int slot) { return b_slots.count(slot) != 0; }));
  if (!kC17) {
    // An empty slot is still switched and takes lane set A. Slot 10 is the third card, and with
    // two routes for each card its own are at positions 4 and 5.
    Model(10, 0);
    const Routes made = Made([&] { cross_->OutputCard_Mvr_Channel_Switch(); });
    EXPECT_EQ(Routes(made.begin() + 4, made.begin() + 6), Routes({{135, 157}, {127, 23}}));
  }
}

TEST_F(Cross, InputChainExamples) {
  if (!kC17) GTEST_SKIP() << "the examples name the C17 slots";
  const std::uint8_t three[] = {1, 3, 4};
  // Card 1 leaves on 138 and 146 into card 3 at 56 and 40, card 3 leaves on 106 and 99 into card 4
  // at 72 and 58, and card 4 ends the chain on the fixed outputs 7 and 20.
  EXPECT_EQ(Made([&] { cross_->InputCard_Mvr_Channel_Switch(three, 3); }),
            Routes({{138, 56}, {146, 40}, {106, 72}, {99, 58}, {90, 7}, {73, 20}}));
  const std::uint8_t one[] = {5};
  EXPECT_EQ(Made([&] { cross_->InputCard_Mvr_Channel_Switch(one, 1); }),
            Routes({{74, 7}, {50, 20}}));
  // With a count of zero the slot in the list is ignored, and the chain's end is fed from slot 2's
  // lanes, 122 and 121. The web form below switches nothing in that case.
  EXPECT_EQ(Made([&] { cross_->InputCard_Mvr_Channel_Switch(one, 0); }),
            Routes({{122, 7}, {121, 20}}));
  EXPECT_TRUE(Made([&] { cross_->InputCard_WebMvr_Channel_Switch_forInput(one, 0); }).empty());
}

// Chains of one, three and no slots, and of every input card, in all three forms.
TEST_F(Cross, InputChainsFollowTheMultiviewerLanes) {
  const std::vector<Serdes> rows = MvrSerdes();
  // These are the crosspoint outputs at the end of a chain. They are the same whichever card comes
  // last.
  const int mvr1 = kC17 ? 7 : 53, mvr2 = kC17 ? 20 : 55, web = kC17 ? 25 : 137;
  // An empty chain ends at the card in the second row of the lane table, which is slot 2 on C17
  // and slot 1 on C15.
  const Serdes empty_end = SerdesOf(kC17 ? 2 : 1);
  // The three operations differ only in which end outputs they feed and in what they do with no
  // slots, so the flags describe that and one loop covers them all.
  struct Form {
    const char *name;
    void (BUSL_CrossManage::*op)(const std::uint8_t *, std::uint8_t);
    bool web, mvr, empty_switches;
  };
  const Form forms[] = {
      {"mvr", &BUSL_CrossManage::InputCard_Mvr_Channel_Switch, false, true, true},
      {"web", &BUSL_CrossManage::InputCard_WebMvr_Channel_Switch_forInput, true, false, false},
      {"both", &BUSL_CrossManage::InputCard_Mvr_WebMvr_Channel_Switch, true, true, true},
  };
  auto end_routes = [&](const Form &f, Route out) {
    Routes r;
    // The web route is made before the two multiviewer routes. It shares the card's second lane
    // with mvr2, so in the combined form one crosspoint input feeds two outputs.
    if (f.web) r.push_back({out.second, web});
    if (f.mvr) {
      r.push_back({out.first, mvr1});
      r.push_back({out.second, mvr2});
    }
    return r;
  };
  std::vector<std::uint8_t> all;
  for (const Serdes &s : rows) all.push_back(std::uint8_t(s.slot));
  // The slots are deliberately out of ascending order: 7, 3, 6 on C17. A chain must follow the
  // caller's order and not the table's.
  const std::vector<std::uint8_t> three = {all[6], all[2], all[5]};
  for (const Form &f : forms) {
    auto chain = [&](const std::vector<std::uint8_t> &slots) {
      // An empty vector may return a null data pointer, and null is a separate error case. A dummy
      // element keeps this a test of the zero count alone.
      const std::uint8_t none[1] = {};
      const std::uint8_t *list = slots.empty() ? none : slots.data();
      return Made([&] { (cross_.get()->*f.op)(list, std::uint8_t(slots.size())); });
    };
    for (const Serdes &s : rows)
      EXPECT_EQ(chain({std::uint8_t(s.slot)}), end_routes(f, s.out)) << f.name << " " << s.slot;
    for (const auto &slots : {all, three, std::vector<std::uint8_t>{all[1], all[0]}}) {
      Routes expected;
      // A chain of n cards has n - 1 links of two routes each, followed by the end routes of its
      // last card. A single card has no links.
      for (std::size_t i = 0; i + 1 < slots.size(); ++i) {
        const Serdes from = SerdesOf(slots[i]), to = SerdesOf(slots[i + 1]);
        expected.push_back({from.out.first, to.into.first});
        expected.push_back({from.out.second, to.into.second});
      }
      const Routes tail = end_routes(f, SerdesOf(slots.back()).out);
      expected.insert(expected.end(), tail.begin(), tail.end());
      EXPECT_EQ(chain(slots), expected) << f.name << " chain of " << slots.size();
    }
    EXPECT_EQ(chain({}), f.empty_switches ? end_routes(f, empty_end.out) : Routes())
        << f.name << " empty";
  }
}

TEST_F(Cross, InputChainWithSlotsOutsideTheTable) {
  const auto first = std::uint8_t(SerdesOf(INPUT_SLOT_FIRST).slot);
  const std::uint8_t outside = kC17 ? 0 : 8;
  const Serdes empty_end = SerdesOf(kC17 ? 2 : 1);
  const int mvr1 = kC17 ? 7 : 53, mvr2 = kC17 ? 20 : 55;
  // One unknown slot: the chain's start stands.
  const std::uint8_t one[] = {outside};
  EXPECT_EQ(Made([&] { cross_->InputCard_Mvr_Channel_Switch(one, 1); }),
            Routes({{int(empty_end.out.first), mvr1}, {int(empty_end.out.second), mvr2}}));
  // A link with an unknown slot is left out; the rest of the chain is made.
  const Serdes s = SerdesOf(first);
  // The last slot decides the chain's end. When it is unknown, the end falls back to the same card
  // as for an empty chain and not to the last known slot before it.
  const std::uint8_t two[] = {first, outside};
  EXPECT_EQ(Made([&] { cross_->InputCard_Mvr_Channel_Switch(two, 2); }),
            Routes({{int(empty_end.out.first), mvr1}, {int(empty_end.out.second), mvr2}}));
  // Only the link out of the unknown slot is dropped. A slot listed twice is not refused, so the
  // second link connects the card's output lanes to its own input lanes.
  const std::uint8_t three[] = {outside, first, first};
  EXPECT_EQ(Made([&] { cross_->InputCard_Mvr_Channel_Switch(three, 3); }),
            Routes({{s.out.first, s.into.first},
                    {s.out.second, s.into.second},
                    {s.out.first, mvr1},
                    {s.out.second, mvr2}}));
  // The capture starts just before the call, so the count covers this one null list.
  LogCapture log;
  EXPECT_TRUE(Made([&] { cross_->InputCard_Mvr_Channel_Switch(nullptr, 2); }).empty());
  EXPECT_EQ(log.Count("NULL pointers"), 1);
}

TEST_F(Cross, FrontPanelRouteByMultiviewerAndLaneSet) {
  const int out = kC17 ? 8 : 136;
  // Indexed by multiviewer id, then lane set. The numbers are channels 0 and 1 of the last row of
  // the program lane table: 150 / 118 and 156 / 108 for slot 16 on C17. An empty slot counts as
  // lane set A.
  const int in[2][2] = {{kC17 ? 150 : 104, kC17 ? 118 : 149}, {kC17 ? 156 : 120, kC17 ? 108 : 158}};
  for (const std::uint16_t model : {kModelA, kModelB, std::uint16_t(0)}) {
    Model(MVR_SLOT, model);
    const int set = model == kModelB ? 1 : 0;
    for (std::uint8_t id = 0; id < 2; ++id)
      EXPECT_EQ(Made([&] { cross_->Lcd_Mvr_Channel_Switch(id); }), Routes({{in[id][set], out}}))
          << "model " << model << " id " << int(id);
  }
  LogCapture log;
  EXPECT_TRUE(Made([&] { cross_->Lcd_Mvr_Channel_Switch(2); }).empty());
  EXPECT_EQ(log.Count("Lcd_Mvr_Channel_Switch, mvrId is invalid"), 1);
}

// The front-panel route of start-up is lane set A's whatever the multiviewer card.
TEST_F(Cross, InitMakesTheFixedLanesThenTheFrontPanelRoute) {
  Model(MVR_SLOT, kModelB);
  const Routes made = Made([&] { cross_->Init(); });
  ASSERT_EQ(made.size(), 9u);
  // One input card's lanes 0-3 are sent twice to the first output card, to its lanes 0-3 and again
  // to its lanes 8-11. On C17 that is slot 4 (75, 83, 96, 88) to slot 9, and on C15 slot 3 (48,
  // 42, 38, 44) to slot 8.
  const Routes serdes = kC17 ? Routes({{75, 57},
                                       {83, 59},
                                       {96, 130},
                                       {88, 129},
                                       {75, 42},
                                       {83, 158},
                                       {96, 147},
                                       {88, 146}})
                             : Routes({{48, 48},
                                       {42, 50},
                                       {38, 126},
                                       {44, 110},
                                       {48, 43},
                                       {42, 142},
                                       {38, 64},
                                       {44, 80}});
  EXPECT_EQ(Routes(made.begin(), made.begin() + 8), serdes);
  EXPECT_EQ(made.back(), kC17 ? Route(150, 8) : Route(104, 136));
  // InMapping is indexed by input, then output, and 255 marks a connection in force.
  EXPECT_EQ(cross_->InMapping[made.back().first][made.back().second], 255);
}

TEST_F(Cross, ARerouteClearsTheOldConnection) {
  const int out = kC17 ? 8 : 136;
  const int old_in = kC17 ? 118 : 149;
  const int new_in = kC17 ? 150 : 104;
  // Changing the model between two calls with the same id moves the input but not the output: on
  // C17 output 8 goes from 118 to 150. The first cell must return to 0, or the map would show two
  // inputs on one output.
  Model(MVR_SLOT, kModelB);
  cross_->Lcd_Mvr_Channel_Switch(0);
  ASSERT_EQ(cross_->InMapping[old_in][out], 255);
  Model(MVR_SLOT, kModelA);
  cross_->Lcd_Mvr_Channel_Switch(0);
  EXPECT_EQ(cross_->InMapping[old_in][out], 0);
  EXPECT_EQ(cross_->InMapping[new_in][out], 255);
  EXPECT_EQ(chip_.reg[1][out], new_in);
  // Routes to other outputs keep their cells.
  cross_->CrosspointChannelSwitch(std::uint8_t(old_in), 9);
  cross_->CrosspointChannelSwitch(std::uint8_t(new_in), 10);
  EXPECT_EQ(cross_->InMapping[old_in][9], 255);
  EXPECT_EQ(cross_->InMapping[new_in][out], 255);
  int set = 0;
  for (auto &row : cross_->InMapping)
    for (std::uint8_t cell : row) set += cell == 255;
  // The three marks are the front-panel route and the two made just above. An input may feed
  // several outputs, as new_in does here, while each output has one input.
  EXPECT_EQ(set, 3);
}

// Each connection asks the chip which input fed the output, then writes the three pages.
TEST_F(Cross, OneConnectionIsOneReadAndThreeWrites) {
  EXPECT_EQ(cross_->CrosspointChannelSwitch(150, 8), 0);
  EXPECT_EQ(chip_.reads, 1);
  EXPECT_EQ(chip_.writes, 3);
  // Pages 1 and 14 are indexed by the output and page 12 by the input, so the same connection
  // touches register 8 in two pages and register 150 in the third.
  EXPECT_EQ(chip_.reg[1][8], 150);
  EXPECT_EQ(chip_.reg[12][150], 0x20);
  EXPECT_EQ(chip_.reg[14][8], 0x04);
}

TEST_F(Cross, BenchRoutineFeedsOneLaneToEveryScalerOfOneCard) {
  const Rows outputs = Numbers(kC17 ? kOutputLanesC17 : kOutputLanesC15);
  const int slot = kC17 ? 11 : 10;
  // The source is lane 0 of the first input card: 129 on C17 and 5 on C15.
  const int in = Numbers(kC17 ? kInputLanesC17 : kInputLanesC15)[0][1];
  Routes expected;
  for (const auto &row : outputs)
    if (row[0] == slot)
      for (int lane = 0; lane < 16; ++lane) expected.push_back({in, row[1 + lane]});
  EXPECT_EQ(Made([&] { cross_->test_cross(); }), expected);
}

// Processing cards: output lanes 0-3 to input lanes 0, 1, 8, 9 (preview) and 2, 3, 10, 11
// (program) of another row.
TEST_F(Cross, ProcessingCardRoutes) {
  // This table serves both builds. A row parses to 23 numbers: the row number, input lanes 0-15 at
  // columns 1-16 and output lanes 0-5 at columns 17-22.
  const Rows rows = Numbers(kVpuLanes);
  ASSERT_EQ(rows.size(), 8u);
  // The n-th output lane of one card goes to the n-th listed input lane of the other. From row 0
  // to row 3 with {0, 1, 8, 9} this gives {7, 150}, {13, 79}, {68, 159} and {60, 62}.
  auto lanes = [&](int from, int to, std::initializer_list<int> in_lanes) {
    Routes r;
    int i = 0;
    for (int lane : in_lanes) r.push_back({rows[from][17 + i++], rows[to][1 + lane]});
    return r;
  };
  for (int from = 0; from < 8; ++from) {
    // The offsets 3 and 5 keep the program, preview and receiving cards different from each other
    // for every start row, so swapped arguments would give other routes.
    const int to = (from + 3) % 8;
    EXPECT_EQ(Made([&] {
                EXPECT_EQ(cross_->VpucardChannelSwitch(std::uint8_t(from), std::uint8_t(to)), 0);
              }),
              lanes(from, to, {0, 1, 8, 9}))
        << from;
    const int pvw = (from + 5) % 8;
    // The program routes come first, although the preview card is the first argument of the call.
    Routes both = lanes(from, to, {2, 3, 10, 11});
    const Routes pvw_routes = lanes(pvw, to, {0, 1, 8, 9});
    both.insert(both.end(), pvw_routes.begin(), pvw_routes.end());
    EXPECT_EQ(Made([&] {
                EXPECT_EQ(cross_->Vpucard2OutputcardChannelSwitch(
                              std::uint8_t(pvw), std::uint8_t(from), std::uint8_t(to)),
                          0);
              }),
              both)
        << from;
  }
  // With 255 for both cards nothing is switched and the call returns 1. With 255 for the program
  // card alone, the preview routes are still made and it returns 0.
  EXPECT_EQ(Made([&] { EXPECT_EQ(cross_->Vpucard2OutputcardChannelSwitch(255, 255, 0), 1); }),
            Routes());
  EXPECT_EQ(Made([&] { EXPECT_EQ(cross_->Vpucard2OutputcardChannelSwitch(2, 255, 0), 0); }),
            lanes(2, 0, {0, 1, 8, 9}));
  // A row past the end of the table makes no routes, yet the call still returns 0, so the return
  // value does not tell whether anything was switched.
  EXPECT_EQ(Made([&] { EXPECT_EQ(cross_->VpucardChannelSwitch(8, 0), 0); }), Routes());
}

// Against the in-process chassis's crosspoint: what the chip holds after start-up's routes
// and a three-card chain.
TEST(CrossOnChassis, StartUpAndChainRoutesAreInForce) {
  testsupport::TempDir dir;
  MIO_SetPathRoot(dir.path());
  gpBoxManage = BUSL_CreateBoxManageStruct();
  gpBoxManage->DeviceManage = BUSL_CreateDeviceManageStruct();
  {
    // The inner scope ends the chassis before the global managers are taken down, and the cross
    // manager is released before the chassis goes.
    testsupport::InProcessChassis chassis;
    auto cross = BUSL_CreateCrossManageStruct();
    cross->Init();
    const std::uint8_t c17_chain[] = {1, 3, 4}, c15_chain[] = {0, 2, 3};
    cross->InputCard_Mvr_Channel_Switch(kC17 ? c17_chain : c15_chain, 3);
    // The first entry is the front-panel route that Init makes, and the rest is the chain. On C15
    // card 0 leaves on 21 and 156 into card 2 at 97 and 113, card 2 on 86 and 2 into card 3 at 129
    // and 131, and card 3 ends on 53 and 55.
    const Routes expected =
        kC17 ? Routes({{150, 8}, {138, 56}, {146, 40}, {106, 72}, {99, 58}, {90, 7}, {73, 20}})
             : Routes({{104, 136}, {21, 97}, {156, 113}, {86, 129}, {2, 131}, {34, 53}, {62, 55}});
    const Routes routes = chassis.Routes();
    const std::set<Route> in_force(routes.begin(), routes.end());
    for (const Route &r : expected)
      EXPECT_EQ(in_force.count(r), 1u) << r.first << " -> " << r.second;
    // The total works because no output is used twice by the fixed lanes, the front-panel route
    // and the chain, so nothing has been replaced: 8 + 7 = 15.
    EXPECT_EQ(routes.size(), 8u + expected.size());  // with the eight fixed serdes lanes
    cross.reset();
  }
  gpBoxManage->DeviceManage.reset();
  gpBoxManage->Dispose();
  gpBoxManage = nullptr;
  MIO_SetPathRoot("");
}

}  // namespace
