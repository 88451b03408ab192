// Start-up before the root object: factory-reset and project-import markers, the card-log
// directory, and the main loop's card-log trigger. Each case runs in its own working
// directory with the device's fixed paths moved below it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "BUS_Start.h"
#include "MIO_Paths.h"
#include "MIO_System.h"
#include "MIO_Time.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::LogCapture;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

class Start : public ::testing::Test {
 protected:
  void SetUp() override { MIO_SetPathRoot(dir_.path() + "/root"); }
  void TearDown() override { MIO_SetPathRoot(""); }
  // A working data folder with user files and settings.
  void MakeData() {
    WriteFile("data/file/BKG/1/file.json", "bkg");
    WriteFile("data/file/Logo/2/file.json", "logo");
    WriteFile("data/file/EDID/3/file.json", "edid");
    WriteFile("data/file/Preset/4/file.json", "preset");
    WriteFile("data/Device/general.json", "{}");
  }
  // The backup archive an import makes: "zip -r data-old.zip ./data" in the install dir.
  void MakeBackup(const std::string &content) {
    WriteFile("backup/data/Device/general.json", content);
    ASSERT_TRUE(MIO_CommandSucceeded(
        MIO_SystemOperation("cd backup && zip -qr ../data-old.zip ./data")));
    fs::remove_all("backup");
  }
  TempDir dir_{true};
};

TEST_F(Start, FactoryResetRemovesTheDataFolder) {
  MakeData();
  WriteFile("data/restore_factory", "");
  BUS_HandleStartMarkers();
  EXPECT_FALSE(fs::exists("data"));
}

TEST_F(Start, KeepUserDataResetKeepsImagesAndEdidOnly) {
  MakeData();
  WriteFile("data/restore_factory_with_userdata", "");
  BUS_HandleStartMarkers();
  EXPECT_EQ(ReadFile("data/file/BKG/1/file.json"), "bkg");
  EXPECT_EQ(ReadFile("data/file/Logo/2/file.json"), "logo");
  EXPECT_EQ(ReadFile("data/file/EDID/3/file.json"), "edid");
  EXPECT_FALSE(fs::exists("data/file/Preset"));
  EXPECT_FALSE(fs::exists("data/Device"));
  EXPECT_TRUE(fs::exists("data/restore_factory_with_userdata")) << "the file store ends it";
  EXPECT_FALSE(fs::exists("data_keep"));
}

TEST_F(Start, BothFactoryMarkersMeanTheFullReset) {
  MakeData();
  WriteFile("data/restore_factory", "");
  WriteFile("data/restore_factory_with_userdata", "");
  BUS_HandleStartMarkers();
  EXPECT_FALSE(fs::exists("data"));
}

TEST_F(Start, KeepUserDataResetWithoutUserFiles) {
  WriteFile("data/Device/general.json", "{}");
  WriteFile("data/file/Logo/2/file.json", "logo");
  WriteFile("data/restore_factory_with_userdata", "");
  BUS_HandleStartMarkers();
  EXPECT_EQ(ReadFile("data/file/Logo/2/file.json"), "logo");
  EXPECT_FALSE(fs::exists("data/file/BKG"));
  EXPECT_FALSE(fs::exists("data/Device"));
  EXPECT_TRUE(fs::exists("data/restore_factory_with_userdata"));
}

// A power cut can stop the reset after any step; the next start finishes it.
TEST_F(Start, KeepUserDataResetResumesAfterAPowerCut) {
  struct Case {
    const char *what;
    std::function<void()> state;
  };
  const Case cases[] = {
      {"some folders moved", [] {
         WriteFile("data/Device/general.json", "{}");
         WriteFile("data/file/Logo/2/file.json", "logo");
         WriteFile("data/restore_factory_with_userdata", "");
         WriteFile("data_keep/file/BKG/1/file.json", "bkg");
       }},
      {"marker moved, old data still there", [] {
         WriteFile("data/Device/general.json", "{}");
         WriteFile("data_keep/file/BKG/1/file.json", "bkg");
         WriteFile("data_keep/file/Logo/2/file.json", "logo");
         WriteFile("data_keep/restore_factory_with_userdata", "");
       }},
      {"old data removed, kept folder not yet renamed", [] {
         WriteFile("data_keep/file/BKG/1/file.json", "bkg");
         WriteFile("data_keep/file/Logo/2/file.json", "logo");
         WriteFile("data_keep/restore_factory_with_userdata", "");
       }},
  };
  for (const auto &c : cases) {
    fs::remove_all("data");
    fs::remove_all("data_keep");
    c.state();
    BUS_HandleStartMarkers();
    EXPECT_EQ(ReadFile("data/file/BKG/1/file.json"), "bkg") << c.what;
    EXPECT_EQ(ReadFile("data/file/Logo/2/file.json"), "logo") << c.what;
    EXPECT_FALSE(fs::exists("data/Device")) << c.what;
    EXPECT_FALSE(fs::exists("data_keep")) << c.what;
  }
}

TEST_F(Start, RollBackRestoresTheBackupOfAFailedImport) {
  MakeBackup("old settings");
  WriteFile("data/Device/general.json", "half imported");
  WriteFile("data/Screen/x.json", "from the import");
  WriteFile("projectRMdata", "");
  BUS_HandleStartMarkers();
  EXPECT_EQ(ReadFile("data/Device/general.json"), "old settings");
  EXPECT_FALSE(fs::exists("data/Screen"));
  EXPECT_FALSE(fs::exists("projectRMdata"));
  EXPECT_TRUE(fs::exists("projectFailandRollBack"));
  EXPECT_FALSE(fs::exists("data-rollback"));
}

TEST_F(Start, RollBackWithoutAGoodArchiveLosesNothing) {
  for (const char *archive : {"missing", "not a zip"}) {
    fs::remove("data-old.zip");
    if (std::string(archive) == "not a zip") WriteFile("data-old.zip", "PK\x03\x04garbage");
    WriteFile("data/Device/general.json", "what there is");
    WriteFile("projectRMdata", "");
    LogCapture log;
    BUS_HandleStartMarkers();
    EXPECT_EQ(ReadFile("data/Device/general.json"), "what there is") << archive;
    EXPECT_TRUE(fs::exists("projectRMdata")) << archive;
    EXPECT_FALSE(fs::exists("projectFailandRollBack")) << archive;
    EXPECT_EQ(log.Count("roll back not possible"), 1) << archive;
  }
}

TEST_F(Start, BothProjectMarkers) {
  MakeBackup("old settings");
  WriteFile("data/Device/general.json", "half imported");
  WriteFile("projectRMdata", "");
  WriteFile("projectPrepare", "");
  BUS_HandleStartMarkers();
  EXPECT_EQ(ReadFile("data/Device/general.json"), "old settings");
  EXPECT_FALSE(fs::exists("projectRMdata"));
  EXPECT_FALSE(fs::exists("projectPrepare"));
}

TEST_F(Start, PrepareMarkerAloneLeavesTheDataAndCardLogsAreEmptied) {
  MakeData();
  WriteFile("projectPrepare", "");
  const std::string logs = MIO_Paths().subcard_log_dir;
  WriteFile(logs + "subcard_3.log", "old");
  WriteFile(logs + ".keep", "");
  BUS_HandleStartMarkers();
  EXPECT_FALSE(fs::exists("projectPrepare"));
  EXPECT_EQ(ReadFile("data/Device/general.json"), "{}");
  EXPECT_FALSE(fs::exists(logs + "subcard_3.log"));
  EXPECT_TRUE(fs::exists(logs + ".keep"));
}

TEST_F(Start, CardLogTriggerIsTakenOnEachPass) {
  LogCapture log;
  const std::string trigger = MIO_Paths().subcard_log_trigger;
  BUS_MainLoopPass();
  WriteFile(trigger, "");
  BUS_MainLoopPass();
  EXPECT_FALSE(fs::exists(trigger));
  BUS_MainLoopPass();
  WriteFile(trigger, "");
  BUS_MainLoopPass();
  EXPECT_FALSE(fs::exists(trigger));
}

}  // namespace
