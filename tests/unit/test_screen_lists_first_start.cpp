// The multiviewer screens of a first start beside what a project import may leave: a
// stored multiviewer screen without the "MVR_en" state file, or an empty state file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "BUSL_ScreenListManage.h"
#include "ScreenListOnChassis.h"

namespace {

class ScreenListsFirstStart : public testsupport::ScreenListOnChassis {};

TEST_F(ScreenListsFirstStart, OnlyTheMissingMultiviewerScreensAreMade) {
  struct Case {
    const char *what;
    std::vector<std::string> stored;
    bool empty_state_file;
  };
  const std::vector<Case> cases = {
      {"screen 0 stored", {"MVRScreen0"}, false},
      {"screen 1 stored", {"MVRScreen1"}, false},
      {"an empty state file", {}, true},
  };
  const std::string state = std::string(SCREEN_LIST_DIR) + "/" + MVR_EN_FILE;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Place({{MVR_SLOT, 0x7746}});
    std::filesystem::remove_all(SCREEN_LIST_DIR);
    for (const std::string &name : c.stored) StoreScreen("MVRScreen", name);
    if (c.empty_state_file) testsupport::WriteFile(state, "");
    NewLists();
    lists().Load();
    std::vector<int> ids = Ids(lists().p_MVR_ScreenHead);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{0, 1}));
    EXPECT_EQ(lists().MVR_en, 3);
    EXPECT_EQ(testsupport::ReadFile(state), std::string(1, '\3'));
  }
}

}  // namespace
