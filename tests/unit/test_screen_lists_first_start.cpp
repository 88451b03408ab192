// The multiviewer screens of a first start beside a multiviewer screen already stored:
// a project import may bring "MVRScreen0" without the "MVR_en" state file. Fails while
// the first-start creation makes every multiviewer screen without looking for it first.
#include <gtest/gtest.h>

#include <vector>

#include "BUSL_ScreenListManage.h"
#include "ScreenListOnChassis.h"

namespace {

class ScreenListsFirstStart : public testsupport::ScreenListOnChassis {};

TEST_F(ScreenListsFirstStart, AStoredMultiviewerScreenIsNotMadeASecondTime) {
  Place({{MVR_SLOT, 0x7746}});
  StoreScreen("MVRScreen", "MVRScreen0");
  lists().Load();
  // Found today: { 0, 0, 1 }, two screens 0 sharing one directory.
  EXPECT_EQ(Ids(lists().p_MVR_ScreenHead), (std::vector<int>{0, 1}));
  EXPECT_EQ(lists().MVR_en, 3);
}

}  // namespace
