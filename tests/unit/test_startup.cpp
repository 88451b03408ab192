// Start-up before the root object: factory-reset and project-import markers, the card-log
// directory, and the main loop's card-log trigger. Each case runs in its own working
// directory with the device's fixed paths moved below it.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "BUS_Start.h"
#include "MIO_Paths.h"
#include "MIO_System.h"
#include "MIO_Time.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ChildChecks;
using testsupport::LogCapture;
using testsupport::MountTmpfs;
using testsupport::ReadFile;
using testsupport::RunWithPrivateMounts;
using testsupport::TempDir;
using testsupport::WriteFile;

// Plays device starts through the file system: a case lays out ./data, marker files and perhaps
// data-old.zip, calls BUS_HandleStartMarkers and checks what is left on disk. A second call in the
// same case stands for the next start, which has to carry on from the files the first one left.
// Cases that need a mount run their body through RunWithPrivateMounts and hand back the number of
// failed checks, so 0 is a pass. The last case drives BUS_MainLoopPass in the same way.
class Start : public ::testing::Test {
 protected:
  void SetUp() override { MIO_SetPathRoot(dir_.path() + "/root"); }
  void TearDown() override { MIO_SetPathRoot(""); }
  // A working data folder with user files and settings.
  void MakeData() {
    // Each file has its own content, so a check can tell which one ended up where. BKG, Logo and
    // EDID are what the reset with user data keeps; Preset and Device are there to be lost.
    WriteFile("data/file/BKG/1/file.json", "bkg");
    WriteFile("data/file/Logo/2/file.json", "logo");
    WriteFile("data/file/EDID/3/file.json", "edid");
    WriteFile("data/file/Preset/4/file.json", "preset");
    WriteFile("data/Device/general.json", "{}");
  }
  // The backup archive an import makes: "zip -r data-old.zip ./data" in the install dir;
  // `big` goes into it as data/Device/big.bin when given.
  static bool MakeBackup(const std::string &content, const std::string &big = "") {
    WriteFile("backup/data/Device/general.json", content);
    if (!big.empty()) WriteFile("backup/data/Device/big.bin", big);
    const bool made =
        MIO_CommandSucceeded(MIO_SystemOperation("cd backup && zip -qr ../data-old.zip ./data"));
    // Taken away even when zip failed. It also frees room: with a 384 KiB `big`, tree and archive
    // together take about 768 KiB, afterwards only the archive's 384 KiB.
    fs::remove_all("backup");
    return made;
  }
  // symlink_status looks at the entry itself, so a link whose target is missing still counts as
  // present; a plain fs::exists would follow it and report it gone.
  static bool Gone(const std::string &path) { return !fs::exists(fs::symlink_status(path)); }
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
  // Preset lies beside the kept folders in data/file, so the choice must be made for each
  // subfolder, not for data/file as a whole.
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
  // Logo is the only one of the three kept folders here; a missing one must neither stop the reset
  // nor, as checked for BKG, be made empty.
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
  // The three states follow the order of the reset's steps: kept folders move to data_keep one at
  // a time, the marker follows, ./data is removed, data_keep is renamed to data. A marker in
  // data_keep therefore means that the kept folder is complete and ./data may go.
  const Case cases[] = {
      {"some folders moved",
       [] {
         // BKG has moved and Logo has not, so the reset must add to the data_keep it finds;
         // starting that folder afresh would lose BKG.
         WriteFile("data/Device/general.json", "{}");
         WriteFile("data/file/Logo/2/file.json", "logo");
         WriteFile("data/restore_factory_with_userdata", "");
         WriteFile("data_keep/file/BKG/1/file.json", "bkg");
       }},
      {"marker moved, old data still there",
       [] {
         WriteFile("data/Device/general.json", "{}");
         WriteFile("data_keep/file/BKG/1/file.json", "bkg");
         WriteFile("data_keep/file/Logo/2/file.json", "logo");
         WriteFile("data_keep/restore_factory_with_userdata", "");
       }},
      {"old data removed, kept folder not yet renamed",
       [] {
         // No ./data is left, so the marker has to be looked for in data_keep as well.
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
  ASSERT_TRUE(MakeBackup("old settings"));
  WriteFile("data/Device/general.json", "half imported");
  // The archive has no Screen folder, so this file goes only if ./data is replaced; unpacking over
  // it would leave the file behind.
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
    // Starts with the signature of a zip entry, so looking at the first four bytes is not enough
    // to reject it. The \x04 escape ends at the g, which is no hex digit; text starting with a
    // digit or a to f would change that byte.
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

// A project import unpacks client archives into ./data, so links, fifos and sockets can
// be there; they go with the rest, and the kept files and the restored settings end where
// they belong, not inside a ./data that survived.
TEST_F(Start, LinksPipesAndSocketsInDataGoWithIt) {
  // Lies outside ./data and is handed to MakeOddEntries; the file survives only if removing a link
  // does not go on into its target.
  WriteFile("outside/dir/file", "keep me");
  struct Case {
    // `stray` is where the folder would land if ./data were still there: moving data_keep onto an
    // existing directory puts it inside, as data/data_keep, and the restored data folder would
    // become data/data.
    const char *marker, *kept, *content, *stray;
  };
  for (const auto &c :
       {Case{"data/restore_factory_with_userdata", "data/file/BKG/1/file.json", "bkg",
             "data/data_keep"},
        Case{"projectRMdata", "data/Device/general.json", "old settings", "data/data"}}) {
    // The first pass ends with the reset's marker in ./data; left there, it would start a reset in
    // the roll-back pass too.
    fs::remove_all("data");
    MakeData();
    ASSERT_TRUE(MakeBackup("old settings"));
    ASSERT_TRUE(testsupport::MakeOddEntries("data", dir_ / "outside/dir"));
    ASSERT_TRUE(testsupport::MakeOddEntries("data/file/Preset", dir_ / "outside/dir"));
    WriteFile(c.marker, "");
    BUS_HandleStartMarkers();
    EXPECT_EQ(ReadFile(c.kept), c.content) << c.marker;
    EXPECT_TRUE(Gone(c.stray)) << c.marker;
    EXPECT_TRUE(Gone("data/link") && Gone("data/pipe") && Gone("data/socket")) << c.marker;
    EXPECT_TRUE(Gone("data_keep") && Gone("data-rollback")) << c.marker;
    EXPECT_EQ(ReadFile("outside/dir/file"), "keep me") << c.marker;
  }
}

// A ./data that cannot be removed (here a file system is mounted in it) is not a folder to
// move into: the kept or restored folder waits, with its marker, for the next start.
TEST_F(Start, MovesIntoPlaceRefuseADataFolderThatStayed) {
  ASSERT_TRUE(MakeBackup("old settings"));
  LogCapture log;
  const int rc = RunWithPrivateMounts([&] {
    ChildChecks check;
    MakeData();
    WriteFile("data/restore_factory_with_userdata", "");
    // A directory with a file system mounted on it cannot be removed, so data/busy keeps ./data in
    // place. The codes 90 and 91 tell a failed set-up from a count of failed checks.
    if (!MountTmpfs(dir_ / "data/busy", "64k")) return 90;
    BUS_HandleStartMarkers();
    check(Gone("data/data_keep"), "the kept folder is not moved into ./data");
    check(ReadFile("data_keep/file/BKG/1/file.json") == "bkg" &&
              fs::exists("data_keep/restore_factory_with_userdata"),
          "the kept folder waits with its marker");
    umount2((dir_ / "data/busy").c_str(), 0);
    BUS_HandleStartMarkers();
    check(ReadFile("data/file/BKG/1/file.json") == "bkg" && Gone("data_keep") && Gone("data/busy"),
          "the next start finishes the reset");

    // Clears the finished reset's marker as well, so the second half tests the roll-back alone.
    fs::remove_all("data");
    WriteFile("data/Device/general.json", "half imported");
    WriteFile("projectRMdata", "");
    if (!MountTmpfs(dir_ / "data/busy", "64k")) return 91;
    BUS_HandleStartMarkers();
    check(Gone("data/data") && Gone("data/Device"), "nothing restored into ./data");
    check(fs::exists("projectRMdata") && Gone("projectFailandRollBack"), "the marker stays");
    umount2((dir_ / "data/busy").c_str(), 0);
    BUS_HandleStartMarkers();
    check(ReadFile("data/Device/general.json") == "old settings" && Gone("projectRMdata"),
          "the next start rolls back");
    return check.failures();
  });
  if (rc == testsupport::kNoMountNamespace) GTEST_SKIP() << "no private mount namespace";
  EXPECT_EQ(rc, 0);
  // Each half runs one blocked start and one that succeeds, so a count of 1 also shows that the
  // second start does not report the failure again.
  EXPECT_EQ(log.Count("ERROR RESTORE: ./data_keep not moved to ./data"), 1);
  EXPECT_EQ(log.Count("FATAL PROJECT: roll back failed"), 1);
}

// A ./data that is itself a mount point is emptied but stays: the kept or restored folder's
// entries go into it, and the reset or roll-back finishes in one start.
TEST_F(Start, ADataFolderThatIsAMountPointTakesTheEntries) {
  ASSERT_TRUE(MakeBackup("old settings"));
  const int rc = RunWithPrivateMounts([&] {
    ChildChecks check;
    fs::create_directory("data");
    if (!MountTmpfs(dir_ / "data", "1m")) return 90;
    // Must come after the mount, which would hide files written earlier. data_keep lies beside
    // ./data on another file system, so a plain rename between them fails with EXDEV.
    MakeData();
    WriteFile("data/restore_factory_with_userdata", "");
    BUS_HandleStartMarkers();
    check(ReadFile("data/file/BKG/1/file.json") == "bkg" &&
              ReadFile("data/file/EDID/3/file.json") == "edid",
          "the user's files are in ./data");
    check(Gone("data/Device") && Gone("data/file/Preset"), "the rest is gone");
    check(fs::exists("data/restore_factory_with_userdata") && Gone("data_keep"),
          "the marker is in ./data for the file store, the kept folder gone");

    // The reset's marker is still in ./data, so this start meets it together with projectRMdata,
    // and the backup must still be what ends up there.
    WriteFile("data/Device/general.json", "half imported");
    WriteFile("projectRMdata", "");
    BUS_HandleStartMarkers();
    check(ReadFile("data/Device/general.json") == "old settings", "the backup is restored");
    check(Gone("projectRMdata") && fs::exists("projectFailandRollBack") && Gone("data-rollback"),
          "the roll-back is done");
    return check.failures();
  });
  if (rc == testsupport::kNoMountNamespace) GTEST_SKIP() << "no private mount namespace";
  EXPECT_EQ(rc, 0);
}

// Nothing is removed before the user's files are in the kept folder: when it cannot be
// made, the data and the marker stay for the next start.
TEST_F(Start, KeepUserDataResetWaitsUntilTheKeptFolderCanBeMade) {
  MakeData();
  WriteFile("data/restore_factory_with_userdata", "");
  // A regular file of that name makes creating the directory fail.
  WriteFile("data_keep", "a file where the kept folder goes");
  LogCapture log;
  BUS_HandleStartMarkers();
  EXPECT_EQ(ReadFile("data/file/BKG/1/file.json"), "bkg");
  EXPECT_EQ(ReadFile("data/Device/general.json"), "{}");
  EXPECT_TRUE(fs::exists("data/restore_factory_with_userdata"));
  EXPECT_TRUE(fs::is_regular_file("data_keep"));
  EXPECT_EQ(log.Count("reset tried again at the next start"), 1);
  fs::remove("data_keep");
  BUS_HandleStartMarkers();
  EXPECT_EQ(ReadFile("data/file/BKG/1/file.json"), "bkg");
  EXPECT_TRUE(Gone("data/Device"));
}

// Random bytes hardly compress, so an archive of them is about as large as the data, which the
// sizes chosen below rely on. A fixed seed gives the same bytes on each run, and the two seeds
// used give different content.
std::string Noise(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (char &b : bytes) b = static_cast<char>(rng());
  return bytes;
}

// On a flash that holds the archive and one copy of the data, not two, the roll-back
// completes: the failed import's data goes before the archive is unpacked.
TEST_F(Start, RollBackNeedsRoomForOneCopyOfTheData) {
  fs::create_directories("flash");
  const int rc = RunWithPrivateMounts([&] {
    ChildChecks check;
    // Changes directory only after mounting: a working directory entered earlier would stay on the
    // covered folder, and the relative paths would miss the small file system.
    if (!MountTmpfs(dir_ / "flash", "1m") || chdir("flash") != 0) return 90;
    const std::string old_big = Noise(384 * 1024, 1);
    check(MakeBackup("old settings", old_big), "archive made");
    WriteFile("data/Device/general.json", "half imported");
    // Archive and imported file take about 768 KiB of the 1 MiB, leaving some 256 KiB, too little
    // for the 384 KiB to unpack. Once the import's data is gone there is room.
    WriteFile("data/Screen/big.bin", Noise(384 * 1024, 2));
    WriteFile("projectRMdata", "");
    BUS_HandleStartMarkers();
    check(ReadFile("data/Device/general.json") == "old settings", "settings restored");
    check(ReadFile("data/Device/big.bin") == old_big, "restored whole");
    check(Gone("data/Screen") && Gone("data-rollback"), "nothing else left");
    check(Gone("projectRMdata") && fs::exists("projectFailandRollBack"), "markers");
    return check.failures();
  });
  if (rc == testsupport::kNoMountNamespace) GTEST_SKIP() << "no private mount namespace";
  EXPECT_EQ(rc, 0);
}

// When even that does not fit the roll-back keeps its marker, says so at fatal level and
// is done by the next start that has the room.
TEST_F(Start, RollBackThatCannotUnpackIsTriedAgain) {
  fs::create_directories("flash");
  LogCapture log;
  const int rc = RunWithPrivateMounts([&] {
    ChildChecks check;
    const std::string flash = dir_ / "flash";
    auto resize = [&](const char *size) {
      return mount(nullptr, flash.c_str(), nullptr, MS_REMOUNT, size) == 0;
    };
    if (!MountTmpfs(flash, "1m") || chdir("flash") != 0) return 90;
    const std::string old_big = Noise(384 * 1024, 1);
    check(MakeBackup("old settings", old_big), "archive made");
    // The archive was made while there was room for it and its source tree. At 512 KiB it leaves
    // about 128 KiB, so unpacking 384 KiB fails even with ./data removed; at 1 MiB it fits again.
    if (!resize("size=512k")) return 91;
    WriteFile("data/Device/general.json", "half imported");
    WriteFile("projectRMdata", "");
    BUS_HandleStartMarkers();
    check(fs::exists("projectRMdata") && Gone("projectFailandRollBack"), "the marker stays");
    check(Gone("data-rollback") && fs::exists("data-old.zip"), "only the archive is left");
    if (!resize("size=1m")) return 92;
    BUS_HandleStartMarkers();
    check(ReadFile("data/Device/big.bin") == old_big && Gone("projectRMdata"),
          "rolled back at the next start");
    return check.failures();
  });
  if (rc == testsupport::kNoMountNamespace) GTEST_SKIP() << "no private mount namespace";
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(log.Count("FATAL PROJECT: roll back failed"), 1);
}

TEST_F(Start, BothProjectMarkers) {
  ASSERT_TRUE(MakeBackup("old settings"));
  WriteFile("data/Device/general.json", "half imported");
  WriteFile("projectRMdata", "");
  // projectPrepare must neither hold back the roll-back nor outlive it.
  WriteFile("projectPrepare", "");
  BUS_HandleStartMarkers();
  EXPECT_EQ(ReadFile("data/Device/general.json"), "old settings");
  EXPECT_FALSE(fs::exists("projectRMdata"));
  EXPECT_FALSE(fs::exists("projectPrepare"));
}

TEST_F(Start, PrepareMarkerAloneLeavesTheDataAndCardLogsAreEmptied) {
  MakeData();
  WriteFile("projectPrepare", "");
  // Read after SetUp, so the path lies below the case's directory. File names are appended without
  // a separator, so the string has to end in a slash.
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
  // A pass without a trigger comes before each one with it, so the second trigger shows that
  // taking the first did not end the watching.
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
