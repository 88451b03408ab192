// The file store's records of stored files: search, replace and delete by kind and id,
// which paths count as the store's own, and the lock that nests read holds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "BUSL_FileManage.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Each test starts with a newly created store rooted at "./data/file/". Members are destroyed in
// reverse order, so the store goes before the log capture and the temporary directory.
class FileStoreRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = BUSL_CreatefileManageStruct();
    std::snprintf(files_->path, sizeof files_->path, "%s", "./data/file/");
  }
  BUSL_FileManage &files() { return *files_; }
  // The content is written before its record is added, so a later delete has a real file to
  // remove. The path is handed back for the existence checks.
  std::string Add(file_type_t type, std::uint8_t id, const std::string &path, bool write = true) {
    if (write) testsupport::WriteFile(path, "content");
    EXPECT_NE(files().Func_FileRecordAdd(EN_OPT_SELF_LOCK, type, id, path.c_str()), nullptr);
    return path;
  }

  testsupport::TempDir dir_{true};
  testsupport::LogCapture log_;
  std::unique_ptr<BUSL_FileManage> files_;
};

TEST_F(FileStoreRecords, SearchFindsTheRecordOfItsKindAndIdOnly) {
  Add(FILE_EDID, 11, "./data/file/EDID/11/file.src");
  Add(FILE_BKG, 11, "./data/file/BKG/11/file.src");
  const BUSL_FileData *edid = files().Func_FileSearch(EN_OPT_SELF_LOCK, FILE_EDID, 11);
  ASSERT_NE(edid, nullptr);
  EXPECT_STREQ(edid->srcPath, "./data/file/EDID/11/file.src");
  EXPECT_EQ(files().Func_FileSearch(EN_OPT_SELF_LOCK, FILE_EDID, 12), nullptr);
  EXPECT_EQ(files().Func_FileSearch(EN_OPT_SELF_LOCK, FILE_TYPE_MAX, 11), nullptr);
  // FILE_ID_ALL covers several records only in a delete: a search with it finds nothing although
  // id 11 exists, and an add with it is refused below.
  EXPECT_EQ(files().Func_FileSearch(EN_OPT_SELF_LOCK, FILE_EDID, FILE_ID_ALL), nullptr);
  // A second record of the kind and id replaces the first.
  Add(FILE_EDID, 11, "./data/file/EDID/11/other.src");
  EXPECT_STREQ(files().Func_FileSearch(EN_OPT_SELF_LOCK, FILE_EDID, 11)->srcPath,
               "./data/file/EDID/11/other.src");
  EXPECT_EQ(files().Func_FileRecordAdd(EN_OPT_SELF_LOCK, FILE_EDID, FILE_ID_ALL, "./x"), nullptr);
  // A path of 600 characters gets no record at all, rather than one with a shortened path that
  // would name another file.
  EXPECT_EQ(
      files().Func_FileRecordAdd(EN_OPT_SELF_LOCK, FILE_EDID, 3, std::string(600, 'a').c_str()),
      nullptr);
}

TEST_F(FileStoreRecords, DeleteRemovesRecordsAndOnlyTheStoresOwnContent) {
  const std::string a = Add(FILE_EDID, 8, "./data/file/EDID/8/file.src");
  const std::string b = Add(FILE_EDID, 9, "./data/file/EDID/9/file.src");
  const std::string logo = Add(FILE_LOGO, 8, "./data/file/Logo/8/file.src");
  // Kind and id must both match: EDID 9 and logo 8 each share one of the two with this record and
  // keep their files.
  EXPECT_EQ(files().Func_FileDel(EN_OPT_SELF_LOCK, FILE_EDID, 8), ACK_OK);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
  EXPECT_EQ(files().Func_FileSearch(EN_OPT_SELF_LOCK, FILE_EDID, 8), nullptr);
  EXPECT_EQ(files().Func_FileDel(EN_OPT_SELF_LOCK, FILE_EDID, 8), ACK_OK) << "none left: no fault";
  // A kind outside the range is an error, whereas a valid kind with no matching record is not.
  EXPECT_EQ(files().Func_FileDel(EN_OPT_SELF_LOCK, FILE_TYPE_MAX, 8), ACK_MANAGE_RAM_ERROR);

  // A record naming a file elsewhere loses its record; the file stays.
  const std::string outside = Add(FILE_EDID, 10, "./data/file/../outside.src");
  // Record 10's path begins with the store's directory, but its ".." leads to ./data/outside.src,
  // so a plain prefix test would have deleted that file.
  EXPECT_EQ(files().Func_FileDel(EN_OPT_SELF_LOCK, FILE_EDID, FILE_ID_ALL), ACK_OK);
  EXPECT_TRUE(fs::exists("./data/outside.src"));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_EQ(files().Func_FileSearch(EN_OPT_SELF_LOCK, FILE_EDID, 9), nullptr);
  EXPECT_EQ(files().Func_FileSearch(EN_OPT_SELF_LOCK, FILE_EDID, 10), nullptr);
  EXPECT_NE(files().Func_FileSearch(EN_OPT_SELF_LOCK, FILE_LOGO, 8), nullptr);
  EXPECT_TRUE(fs::exists(logo));
}

TEST_F(FileStoreRecords, OnlyPathsBelowTheStoreThatClimbNothingAreItsOwn) {
  // A path is the store's own if its text begins with the directory including the closing slash,
  // something follows, and no part is "..". The spelling counts: "data/file/x" is refused although
  // it names the same place as "./data/file/x".
  const struct {
    const char *path;
    bool own;
  } cases[] = {
      {"./data/file/EDID/11/file.src", true},
      {"./data/file/x", true},
      {"./data/file/", false},
      {"./data/filex/y", false},
      {"./data/file/../y", false},
      {"./data/file/EDID/../../y", false},
      {"./data/file/EDID/..", false},
      {"/etc/passwd", false},
      {"data/file/x", false},
      {nullptr, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path ? c.path : "(null)");
    EXPECT_EQ(files().InStore(c.path), c.own);
  }
  BUSL_FileManage unset;
  EXPECT_FALSE(unset.InStore("./data/file/x")) << "a store without a directory owns nothing";
}

TEST_F(FileStoreRecords, ReadHoldsNestWhileAWriterWaitsAndAnUncountedReleaseDoesNothing) {
  // This thread takes the read lock twice. If a waiting writer could block new readers, the second
  // hold would wait for the writer and the writer for the first hold, forever.
  files().func_lock_file(__func__, __LINE__, EN_OPT_R_LOCK);
  std::atomic<bool> written{false};
  std::thread writer([&] {
    files().func_lock_file("writer", __LINE__, EN_OPT_W_LOCK);
    written = true;
    files().func_unlock_file("writer", __LINE__);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the writer is waiting
  // The second hold comes, with the writer waiting, as the logo calculation takes it.
  files().func_lock_file(__func__, __LINE__, EN_OPT_R_LOCK);
  EXPECT_FALSE(written);
  files().func_unlock_file(__func__, __LINE__);
  // Two holds need two releases; only after this one can the writer finish and the join return.
  files().func_unlock_file(__func__, __LINE__);
  writer.join();
  EXPECT_TRUE(written);
  // Nothing held: the release is not made.
  files().func_unlock_file(__func__, __LINE__);
  // Three releases are logged: the two read holds and the writer's. The fourth call found a count
  // of zero.
  EXPECT_EQ(log_.Count("UN_LOCK,stu->times_rwlock_file"), 3);
  // The options that take nothing leave nothing to release.
  files().func_lock_file(__func__, __LINE__, EN_OPT_NULL);
  files().func_lock_file(__func__, __LINE__, EN_OPT_SELF_LOCK);
  files().func_unlock_file(__func__, __LINE__);
  EXPECT_EQ(log_.Count("UN_LOCK,stu->times_rwlock_file"), 3);
}

}  // namespace
