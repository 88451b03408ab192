// File and directory functions on a temporary tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "MIO_SDFile.h"
#include "TestSupport.h"
#include "ZListClass.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(FileOpen, RWNewFileCreatesTheWholeDirectoryChain) {
  TempDir dir;
  const std::string path = dir / "a/b/c/d/value.json";
  FILE *fp = MIO_OpenRWNewFile(path.c_str());
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(MIO_WriteCharToSD(fp, 0, 3, "abc"), 1);
  EXPECT_TRUE(MIO_CloseFile(fp));
  EXPECT_EQ(ReadFile(path), "abc");
  EXPECT_EQ(MIO_OpenRWNewFile(nullptr), nullptr);
  EXPECT_EQ(MIO_OpenReadFile((dir / "missing").c_str()), nullptr);
  EXPECT_FALSE(mio_filefd_assert(nullptr, "x"));
}

TEST(FileOpen, RecordsAtOffsets) {
  TempDir dir;
  const std::string path = dir / "records.bin";
  FILE *fp = MIO_OpenRWNewBinFile(path.c_str());
  ASSERT_NE(fp, nullptr);
  const int a = 0x11223344, b = 0x55667788;
  EXPECT_EQ(MIO_WriteStructToSD(fp, 0, sizeof a, &a), 1);
  EXPECT_EQ(MIO_WriteStructToSD(fp, 8, sizeof b, &b), 1);
  int got = 0;
  EXPECT_EQ(MIO_ReadStructFromSD(fp, 8, sizeof got, &got), 1);
  EXPECT_EQ(got, b);
  EXPECT_EQ(MIO_ReadStructFromSD(fp, 10, sizeof got, &got), 0);  // only 2 bytes left
  char bytes[16];
  EXPECT_EQ(MIO_ReadCharFromSD(fp, 0, sizeof bytes, bytes), 12);
  EXPECT_TRUE(MIO_CloseFile(fp));
  EXPECT_EQ(MIO_ReadStructFromSD(nullptr, 0, 4, &got), -1);
  EXPECT_EQ(MIO_ReadCharFromSD(nullptr, 0, 4, bytes), -1);
  EXPECT_EQ(MIO_WriteCharToSD(nullptr, 0, 4, bytes), 0);
  EXPECT_EQ(MIO_GetFileSize(path.c_str()), 12);
  EXPECT_EQ(MIO_GetFileSize((dir / "missing").c_str()), -1);
}

TEST(FilePath, DirnameAndFiledir) {
  struct Case {
    const char *path, *dirname, *filedir;
  };
  for (const auto &c : {Case{"a/b/c.json", "a/b/", "a/b"}, Case{"c.json", "c.json", ""},
                        Case{"/c.json", "/", ""}, Case{"./data/", "./data/", "./data"}}) {
    char out[64];
    EXPECT_EQ(MIO_GetDirname(c.path, out, sizeof out), 1) << c.path;
    EXPECT_STREQ(out, c.dirname) << c.path;
    EXPECT_EQ(MIO_GetFiledir(c.path, out, sizeof out), 0) << c.path;
    EXPECT_STREQ(out, c.filedir) << c.path;
  }
  char small[4];
  EXPECT_EQ(MIO_GetFiledir("abcd/e", small, sizeof small), -1);
  EXPECT_EQ(MIO_GetFiledir(nullptr, small, sizeof small), -1);
}

TEST(FileDirectory, CreateExistAndList) {
  TempDir dir;
  EXPECT_TRUE(MIO_CreateDirectory((dir / "x/y/z").c_str()));
  EXPECT_TRUE(MIO_DirectoryExist((dir / "x/y/z").c_str()));
  EXPECT_FALSE(MIO_CreateDirectory(nullptr));
  WriteFile(dir / "plain", "1");
  EXPECT_FALSE(MIO_CreateDirectory((dir / "plain/sub").c_str()));  // a file is in the way
  EXPECT_TRUE(MIO_FileExist((dir / "plain").c_str()));
  EXPECT_FALSE(MIO_DirectoryExist((dir / "plain").c_str()));
  EXPECT_TRUE(is_file((dir / "plain").c_str()));
  symlink((dir / "plain").c_str(), (dir / "link").c_str());
  EXPECT_FALSE(is_file((dir / "link").c_str()));

  for (const char *name : {"b", "C", "a", "b2"}) fs::create_directory(dir / name);
  ZListClass *list = ZListClassCreateSimple();
  EXPECT_EQ(MIO_GetDirectories(dir.path().c_str(), list), 5);
  std::vector<std::string> names;
  for (int i = 0; i < list->count; ++i)
    names.emplace_back(static_cast<char *>(list->SearchNode(i)->content));
  EXPECT_EQ(names, (std::vector<std::string>{"C", "a", "b", "b2", "x"}));
  EXPECT_EQ(MIO_GetDirectories((dir / "missing").c_str(), list), 0);
  list->Clear();
  list->Dispose();
}

TEST(FileDirectory, ClearRemovesVisibleEntriesOnly) {
  TempDir dir;
  WriteFile(dir / "d/one", "1");
  WriteFile(dir / "d/sub/two", "2");
  WriteFile(dir / "d/.hidden", "h");
  EXPECT_TRUE(MIO_ClearDirectory((dir.path() + "/d/").c_str()));
  EXPECT_FALSE(fs::exists(dir / "d/one"));
  EXPECT_FALSE(fs::exists(dir / "d/sub"));
  EXPECT_TRUE(fs::exists(dir / "d/.hidden"));
  EXPECT_TRUE(fs::exists(dir / "d"));

  // Without the trailing slash the last part is a prefix, as the shell pattern has it.
  WriteFile(dir / "e/log1", "1");
  WriteFile(dir / "e/log2", "2");
  WriteFile(dir / "e/keep", "3");
  EXPECT_TRUE(MIO_ClearDirectory((dir.path() + "/e/log").c_str()));
  EXPECT_FALSE(fs::exists(dir / "e/log1"));
  EXPECT_FALSE(fs::exists(dir / "e/log2"));
  EXPECT_TRUE(fs::exists(dir / "e/keep"));
}

TEST(FileDirectory, ClearRefusesPatternsThatMeanEverything) {
  TempDir dir(true);  // refusals that failed would clear only this directory
  WriteFile(dir / "stays", "1");
  for (const char *p : {"", "*", "\\*"}) EXPECT_FALSE(MIO_ClearDirectory(p)) << p;
  EXPECT_FALSE(MIO_ClearDirectory(nullptr));
  EXPECT_TRUE(fs::exists(dir / "stays"));
}

// The root itself is refused. Checked in a child process jailed in a temporary
// directory, so that a refusal that failed could only empty that directory.
TEST(FileDirectory, ClearRefusesTheRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to chroot into a scratch root";
  TempDir jail;
  WriteFile(jail / "usr/stays", "1");
  WriteFile(jail / "u1", "1");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chroot(jail.path().c_str()) != 0 || chdir("/") != 0) _exit(99);
    int refused = 0;
    for (const char *p : {"/", "/*", "//", "/.", "/u", "/./"}) refused += !MIO_ClearDirectory(p);
    _exit(refused);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 6);
  EXPECT_TRUE(fs::exists(jail / "usr/stays"));
  EXPECT_TRUE(fs::exists(jail / "u1"));
}

TEST(FileDirectory, DeleteLeavesLinksAndWhatHoldsThem) {
  TempDir dir;
  WriteFile(dir / "outside", "keep me");
  WriteFile(dir / "tree/a/file", "1");
  WriteFile(dir / "tree/b/c/file", "2");
  fs::create_directories(dir / "tree/withlink");
  symlink((dir / "outside").c_str(), (dir / "tree/withlink/ln").c_str());
  EXPECT_TRUE(MIO_DeleteDirectory((dir / "tree").c_str()));
  EXPECT_FALSE(fs::exists(dir / "tree/a"));
  EXPECT_FALSE(fs::exists(dir / "tree/b"));
  EXPECT_TRUE(fs::is_symlink(dir / "tree/withlink/ln"));
  EXPECT_EQ(ReadFile(dir / "outside"), "keep me");

  WriteFile(dir / "single", "x");
  EXPECT_TRUE(MIO_DeleteDirectory((dir / "single").c_str()));
  EXPECT_FALSE(fs::exists(dir / "single"));
}

TEST(FileCopy, CopiesWholeFilesOfAnySize) {
  TempDir dir;
  for (size_t size : {size_t{0}, size_t{1}, size_t{2047}, size_t{2048}, size_t{2049},
                      size_t{200000}}) {
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7);
    WriteFile(dir / "src", content);
    const std::string dst = dir / ("new/dir/copy" + std::to_string(size));
    EXPECT_TRUE(MIO_CopyFile((dir / "src").c_str(), dst.c_str())) << size;
    EXPECT_EQ(ReadFile(dst), content) << size;
  }
}

TEST(FileCopy, FailedCopyLeavesTheDestinationAsItWas) {
  TempDir dir;
  WriteFile(dir / "dst", "previous");
  EXPECT_FALSE(MIO_CopyFile((dir / "missing").c_str(), (dir / "dst").c_str()));
  EXPECT_EQ(ReadFile(dir / "dst"), "previous");
  EXPECT_FALSE(MIO_CopyFile((dir / "missing").c_str(), (dir / "none").c_str()));
  EXPECT_FALSE(fs::exists(dir / "none"));

  WriteFile(dir / "src", "new content");
  MIO_SetFileFaultHook([](MIO_FileStage stage, const char *) { return stage == MIO_FileStage::Write; });
  EXPECT_FALSE(MIO_CopyFile((dir / "src").c_str(), (dir / "dst").c_str()));
  MIO_SetFileFaultHook(nullptr);
  EXPECT_EQ(ReadFile(dir / "dst"), "previous");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
      << "no temporary file is left behind";
}

TEST(FileCopy, CopyDirectoryTrees) {
  TempDir dir;
  WriteFile(dir / "src/a", "1");
  WriteFile(dir / "src/sub/b", "2");
  EXPECT_TRUE(MIO_cp_dir((dir / "src").c_str(), (dir / "dst1").c_str()));
  EXPECT_EQ(ReadFile(dir / "dst1/src/sub/b"), "2");
  EXPECT_TRUE(MIO_cp_dir((dir.path() + "/src/").c_str(), (dir / "dst2").c_str()));
  EXPECT_EQ(ReadFile(dir / "dst2/a"), "1");
  EXPECT_EQ(ReadFile(dir / "dst2/sub/b"), "2");
  EXPECT_FALSE(MIO_cp_dir((dir / "missing").c_str(), (dir / "dst3").c_str()));
  const std::string long_path(512, 'a');
  EXPECT_FALSE(MIO_cp_dir(long_path.c_str(), (dir / "dst4").c_str()));
  EXPECT_FALSE(MIO_cp_dir((dir / "src").c_str(), long_path.c_str()));
}

TEST(FileMove, MovesLikeMv) {
  TempDir dir;
  WriteFile(dir / "f", "1");
  EXPECT_TRUE(MIO_MoveFile((dir / "f").c_str(), (dir / "g").c_str()));
  EXPECT_EQ(ReadFile(dir / "g"), "1");
  EXPECT_FALSE(fs::exists(dir / "f"));

  // Into an existing directory, a source with a trailing slash included.
  WriteFile(dir / "data/file/BKG/1/file.json", "{}");
  fs::create_directories(dir / "keep/file");
  EXPECT_TRUE(MIO_MoveFile((dir.path() + "/data/file/BKG/").c_str(), (dir / "keep/file").c_str()));
  EXPECT_EQ(ReadFile(dir / "keep/file/BKG/1/file.json"), "{}");
  EXPECT_FALSE(MIO_MoveFile((dir / "data/file/Logo/").c_str(), (dir / "keep/file").c_str()));
}

TEST(FileClear, TruncatesOrCreates) {
  TempDir dir;
  WriteFile(dir / "f", "content");
  EXPECT_TRUE(MIO_ClearFile((dir / "f").c_str()));
  EXPECT_EQ(MIO_GetFileSize((dir / "f").c_str()), 0);
  EXPECT_TRUE(MIO_ClearFile((dir / "new").c_str()));
  EXPECT_TRUE(fs::exists(dir / "new"));
  EXPECT_FALSE(MIO_ClearFile((dir / "no/such/dir/f").c_str()));
  EXPECT_TRUE(MIO_DeleteFile((dir / "new").c_str()));
  EXPECT_FALSE(MIO_DeleteFile((dir / "new").c_str()));
}

TEST(FileAtomic, FailedStepsKeepTheOldContentAndLeaveNoTemporary) {
  TempDir dir;
  const std::string path = dir / "v.json";
  ASSERT_TRUE(MIO_WriteFileAtomic(path.c_str(), "old", 3));
  chmod(path.c_str(), 0640);
  static MIO_FileStage failing;
  for (MIO_FileStage stage : {MIO_FileStage::Write, MIO_FileStage::Sync, MIO_FileStage::Rename}) {
    failing = stage;
    MIO_SetFileFaultHook([](MIO_FileStage s, const char *) { return s == failing; });
    EXPECT_FALSE(MIO_WriteFileAtomic(path.c_str(), "new", 3));
    MIO_SetFileFaultHook(nullptr);
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
  ASSERT_TRUE(MIO_WriteFileAtomic(path.c_str(), "new", 3));
  EXPECT_EQ(ReadFile(path), "new");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A crash between the write and the rename: the child process dies where the rename
// would come; the file holds the previous content whole.
TEST(FileAtomic, CrashBeforeRenameLeavesThePreviousFile) {
  TempDir dir;
  const std::string path = dir / "deep/v.json";
  ASSERT_TRUE(MIO_WriteFileAtomic(path.c_str(), "previous", 8));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    MIO_SetFileFaultHook([](MIO_FileStage stage, const char *) -> bool {
      if (stage == MIO_FileStage::Rename) _exit(0);
      return false;
    });
    const std::string big(100000, 'n');
    MIO_WriteFileAtomic(path.c_str(), big.data(), big.size());
    _exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the child did not reach the rename";
  EXPECT_EQ(ReadFile(path), "previous");
}

}  // namespace
