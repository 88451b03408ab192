// Logging set-up: the stored level file, the level table and failures of zlog.
#include <gtest/gtest.h>

#include "DAT_ProtocolLog.h"
#include "MIO_Log.h"
#include "TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr const char *kCategories[] = {"midware_debug", "midware_info",  "midware_notice",
                                       "midware_warn",  "midware_error", "midware_fatal"};

// A working directory with a zlog.conf whose six categories write into one log file.
class LogControl : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string conf = "[formats]\nplain = \"%c %V %m%n\"\n[rules]\n";
    for (const char *c : kCategories) conf += std::string(c) + ".* \"./log/q.log\"; plain\n";
    WriteFile(dir_ / "zlog.conf", conf);
  }
  void TearDown() override {
    midware_log_rules.store(nullptr);
    log_enable.store(1);
    zlog_fini();
  }
  bool Chose(const char *category) {
    return midware_log_rules.load() != nullptr &&
           midware_log_rules.load() == zlog_get_category(category);
  }
  TempDir dir_{true};
};

TEST_F(LogControl, WithoutLevelFileLogsThroughDebug) {
  ASSERT_EQ(log_init(), 0);
  EXPECT_TRUE(Chose("midware_debug"));
  EXPECT_EQ(log_enable.load(), 1);
  MLOG_DEBUG("hello %d", 1);
  EXPECT_EQ(ReadFile(dir_ / "log/q.log"), "midware_debug DEBUG hello 1\n");
}

TEST_F(LogControl, StoredLevelsApplyInOrder) {
  struct Case {
    const char *file;
    const char *category;
    int enabled;
  };
  const Case cases[] = {
      {R"([{"levels":3}])", "midware_warn", 1},
      // Every element counts at start, a missing key as 0: the last one wins.
      {R"([{"levels":3},{"x":1},{"levels":5}])", "midware_fatal", 1},
      {R"([{"levels":2},{"x":1}])", "midware_debug", 1},
      {R"([{"levels":6}])", "midware_debug", 0},
      {R"([{"levels":1},{"levels":6}])", "midware_info", 0},
      // Nothing chosen (only levels of 7 and above, or an unreadable file): debug.
      {R"([{"levels":9}])", "midware_debug", 1},
      {R"([{"levels":)", "midware_debug", 1},
      {"[]", "midware_debug", 1},
  };
  for (const auto &c : cases) {
    WriteFile(dir_ / "data/Log/Log.json", c.file);
    ASSERT_EQ(log_init(), 0) << c.file;
    EXPECT_TRUE(Chose(c.category)) << c.file;
    EXPECT_EQ(log_enable.load(), c.enabled) << c.file;
    zlog_fini();
  }
}

TEST_F(LogControl, LevelTable) {
  ASSERT_EQ(log_init(), 0);
  for (int level = 0; level < 6; ++level) {
    log_enable.store(0);
    EXPECT_EQ(update_log_level(static_cast<std::uint8_t>(level)), 0);
    EXPECT_TRUE(Chose(kCategories[level])) << level;
    EXPECT_EQ(log_enable.load(), 1) << level;
  }
  EXPECT_EQ(update_log_level(6), 0);
  EXPECT_EQ(log_enable.load(), 0);
  EXPECT_TRUE(Chose("midware_fatal"));  // the category stays
  EXPECT_EQ(update_log_level(7), 0);
  EXPECT_EQ(update_log_level(255), 0);
  EXPECT_EQ(log_enable.load(), 0);
  EXPECT_TRUE(Chose("midware_fatal"));
}

TEST_F(LogControl, FailuresLeaveTheProgramWithoutLogging) {
  // A configuration without the warn category: choosing it shuts zlog down.
  WriteFile(dir_ / "zlog.conf", "[rules]\nmidware_debug.* \"./log/q.log\"\n");
  WriteFile(dir_ / "data/Log/Log.json", R"([{"levels":3}])");
  EXPECT_EQ(log_init(), -2);
  EXPECT_EQ(midware_log_rules.load(), nullptr);
  EXPECT_EQ(zlog_get_category("midware_debug"), nullptr) << "zlog was shut down";

  std::remove((dir_ / "zlog.conf").c_str());
  EXPECT_EQ(log_init(), -1);
  EXPECT_EQ(midware_log_rules.load(), nullptr);
  MLOG_ERROR("nowhere to go");  // must be harmless
  DAT_LOG_Init();               // reports the failure and goes on
}

}  // namespace
