// Each build carries its own chassis profile.
#include <gtest/gtest.h>

#include <string>

#include "Chassis.h"

namespace {

// Holds the expected constants of both chassis side by side and checks the ones compiled into this
// build against the matching set. A value changed on purpose in one chassis profile has to be
// changed here as well.
TEST(Chassis, ProfileOfThisBuild) {
  struct Profile {
    int id, slots, aux, in_first, out_first, out_num, mvr, connectors, outputs;
    unsigned ctrl;
    int record, pool;
    const char *front_end, *install;
  };
  const Profile c17{17, 17, 0, 1, 9, 8, 16, 68, 32, 0x7507, 2264, 717954, "C17_Panel_GUI",
                    "/usr/c17/bin/Middleware"};
  const Profile c15{15, 15, 14, 0, 8, 6, 13, 60, 24, 0x7502, 2260, 716690, "C15_GUI",
                    "/usr/c17/bin/C15_Middleware"};
  // An id other than 17 falls through to the C15 values, so a further chassis needs its own
  // profile and a branch here.
  const Profile &p = CHASSIS_ID == 17 ? c17 : c15;
  EXPECT_EQ(SLOT_NUM, p.slots);
  EXPECT_EQ(AUX_SLOT, p.aux);
  EXPECT_EQ(INPUT_SLOT_FIRST, p.in_first);
  EXPECT_EQ(OUTPUT_SLOT_FIRST, p.out_first);
  EXPECT_EQ(OUTPUT_SLOT_NUM, p.out_num);
  EXPECT_EQ(MVR_SLOT, p.mvr);
  EXPECT_EQ(CONNECTOR_DATA_NUM, p.connectors);
  EXPECT_EQ(SCREEN_OUTPUT_NUM, p.outputs);
  EXPECT_EQ(CTRL_CARD, p.ctrl);
  EXPECT_EQ(LAYER_RECORD_SIZE, p.record);
  EXPECT_EQ(DDR_FILE_SIZE, p.pool);
  EXPECT_STREQ(FRONT_END_PROGRAM, p.front_end);
  EXPECT_STREQ(INSTALL_DIR, p.install);
  EXPECT_NE(std::string(BACK_MCU_FIRMWARE_FILE).find(CHASSIS_NAME), std::string::npos);
}

}  // namespace
