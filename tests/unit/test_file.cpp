// File and directory functions on a temporary tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "MIO_SDFile.h"
#include "TestSupport.h"
#include "ZListClass.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// None of the four parent folders exists beforehand, so the open can succeed only by making a, b,
// c and d first. A null path and a missing file to read both give a null stream.
TEST(FileOpen, RWNewFileCreatesTheWholeDirectoryChain) {
  TempDir dir;
  const std::string path = dir / "a/b/c/d/value.json";
  FILE *fp = MIO_OpenRWNewFile(path.c_str());
  ASSERT_NE(fp, nullptr);
  // The answer is 1 for success, not the 3 characters written.
  EXPECT_EQ(MIO_WriteCharToSD(fp, 0, 3, "abc"), 1);
  // Closing flushes the stream, so the separate read of the path below must come after it.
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
  // The first record fills bytes 0 to 3 and this one bytes 8 to 11. The untouched gap between them
  // counts towards the length, which makes the file 12 bytes long.
  EXPECT_EQ(MIO_WriteStructToSD(fp, 8, sizeof b, &b), 1);
  int got = 0;
  EXPECT_EQ(MIO_ReadStructFromSD(fp, 8, sizeof got, &got), 1);
  EXPECT_EQ(got, b);
  EXPECT_EQ(MIO_ReadStructFromSD(fp, 10, sizeof got, &got), 0);  // only 2 bytes left
  char bytes[16];
  // Unlike the record read, which answers 0 when it comes up short, the character read accepts a
  // partial result and returns how many bytes it got: 16 asked for, 12 there.
  EXPECT_EQ(MIO_ReadCharFromSD(fp, 0, sizeof bytes, bytes), 12);
  EXPECT_TRUE(MIO_CloseFile(fp));
  // On a null stream both reads answer -1, which keeps the error apart from a short read, while
  // the write answers 0.
  EXPECT_EQ(MIO_ReadStructFromSD(nullptr, 0, 4, &got), -1);
  EXPECT_EQ(MIO_ReadCharFromSD(nullptr, 0, 4, bytes), -1);
  EXPECT_EQ(MIO_WriteCharToSD(nullptr, 0, 4, bytes), 0);
  EXPECT_EQ(MIO_GetFileSize(path.c_str()), 12);
  // A missing file gives -1, so it can't be mistaken for an empty one, whose size is 0.
  EXPECT_EQ(MIO_GetFileSize((dir / "missing").c_str()), -1);
}

// The two functions differ in result and in return value. Dirname keeps everything through the
// last slash, gives back the whole path when there is no slash, and returns 1. Filedir cuts the
// last slash off too, gives an empty string when there is none, and returns 0. So "/c.json" yields
// "/" from the first and "" from the second.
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
  // The folder part "abcd" needs five bytes with its terminator and the buffer has four, so the
  // call fails with -1, as it does for a null path.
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
  // The link points to a regular file and still doesn't count as one: is_file judges the link
  // itself, not its target.
  EXPECT_FALSE(is_file((dir / "link").c_str()));

  for (const char *name : {"b", "C", "a", "b2"}) fs::create_directory(dir / name);
  ZListClass *list = ZListClassCreateSimple();
  // The five are a, b, b2, C and the x left from the first call of this test. The file "plain" and
  // the link to it are left out, and so are the nested y and z.
  EXPECT_EQ(MIO_GetDirectories(dir.path().c_str(), list), 5);
  // The names are copied into strings of their own, so the comparison doesn't depend on the list's
  // storage.
  std::vector<std::string> names;
  for (int i = 0; i < list->count; ++i)
    names.emplace_back(static_cast<char *>(list->SearchNode(i)->content));
  // The order is by byte value, not alphabetical without regard to case: "C" sorts before "a", and
  // "b" before "b2".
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
  // The last literal is two characters, a backslash and a star. All three are relative, so they
  // would apply to the working directory if they were let through.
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
  // The root change affects only the calling process, so the child makes it and the parent keeps
  // its normal view of the tree for the checks at the end.
  const pid_t pid = testsupport::ForkWhenQuiet();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // chroot leaves the working directory where it was, so chdir must follow for the process to be
    // inside the jail. The code 99 can't be confused with a count of refusals, which is 6 at most.
    if (chroot(jail.path().c_str()) != 0 || chdir("/") != 0) _exit(99);
    int refused = 0;
    // Each refusal adds one. The pattern "/u" is a prefix directly under the root and would match
    // both usr and u1, which is why those two names were made.
    for (const char *p : {"/", "/*", "//", "/.", "/u", "/./"}) refused += !MIO_ClearDirectory(p);
    // The child can only report through its exit code. _exit also keeps it from unwinding into the
    // test framework or running the TempDir destructor, which belongs to the parent.
    _exit(refused);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // The exit code has a meaning only if the child ended normally and not by a signal, so this is
  // checked first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 6);
  EXPECT_TRUE(fs::exists(jail / "usr/stays"));
  EXPECT_TRUE(fs::exists(jail / "u1"));
}

// Nothing that was a symbolic link may be gone through: what a link points to stays whole.
void ExpectOutsideWhole(const TempDir &dir) {
  EXPECT_EQ(ReadFile(dir / "outside/dir/file"), "keep me");
  EXPECT_EQ(ReadFile(dir / "outside/file"), "keep me too");
}

// The status is taken without following links. A plain exists(path) would call a dangling link
// absent although the link is still there.
bool Gone(const std::string &path) { return !fs::exists(fs::symlink_status(path)); }

TEST(FileDirectory, DeleteRemovesEveryKindOfEntryAndFollowsNoLink) {
  TempDir dir;
  WriteFile(dir / "outside/dir/file", "keep me");
  WriteFile(dir / "outside/file", "keep me too");
  WriteFile(dir / "tree/a/file", "1");
  WriteFile(dir / "tree/b/c/file", "2");
  // The odd entries go in at two depths, once with a folder outside the tree and once with a file
  // outside it, so that following a link of either sort would damage something ExpectOutsideWhole
  // looks at.
  ASSERT_TRUE(testsupport::MakeOddEntries(dir / "tree/b", dir / "outside/dir"));
  ASSERT_TRUE(testsupport::MakeOddEntries(dir / "tree", dir / "outside/file"));
  symlink("missing", (dir / "tree/a/dangling").c_str());
  EXPECT_TRUE(MIO_DeleteDirectory((dir / "tree").c_str()));
  EXPECT_TRUE(Gone(dir / "tree"));
  ExpectOutsideWhole(dir);

  // A link given as the path goes as a link, trailing slash or not.
  for (const char *suffix : {"", "/"}) {
    // The link is made anew in each pass because the previous pass removed it. With a trailing
    // slash the system would resolve "top/" to the folder behind the link, so this form needs its
    // own case.
    symlink((dir / "outside/dir").c_str(), (dir / "top").c_str());
    EXPECT_TRUE(MIO_DeleteDirectory((dir / "top" + suffix).c_str())) << suffix;
    EXPECT_TRUE(Gone(dir / "top")) << suffix;
    ExpectOutsideWhole(dir);
  }
  ASSERT_TRUE(testsupport::MakeOddEntries(dir / "lone", dir / "outside/dir"));
  for (const char *name : {"lone/link", "lone/pipe", "lone/socket"}) {
    EXPECT_TRUE(MIO_DeleteDirectory((dir / name).c_str())) << name;
    EXPECT_TRUE(Gone(dir / name)) << name;
  }
  WriteFile(dir / "single", "x");
  EXPECT_TRUE(MIO_DeleteDirectory((dir / "single").c_str()));
  EXPECT_TRUE(Gone(dir / "single"));
  // A path that doesn't exist counts as success, since nothing remains there. MIO_DeleteFile
  // differs: it answers false for a missing file.
  EXPECT_TRUE(MIO_DeleteDirectory((dir / "never was").c_str()));
  ExpectOutsideWhole(dir);
}

TEST(FileDirectory, ClearRemovesEveryKindOfEntryAndFollowsNoLink) {
  TempDir dir;
  WriteFile(dir / "outside/dir/file", "keep me");
  WriteFile(dir / "outside/file", "keep me too");
  ASSERT_TRUE(testsupport::MakeOddEntries(dir / "d", dir / "outside/dir"));
  ASSERT_TRUE(testsupport::MakeOddEntries(dir / "d/sub", dir / "outside/file"));
  WriteFile(dir / "d/.hidden", "h");
  EXPECT_TRUE(MIO_ClearDirectory((dir.path() + "/d/").c_str()));
  // The iterator skips "." and ".." but does show other dot names, so the one entry left is
  // .hidden.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "d"), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::exists(dir / "d/.hidden"));
  ExpectOutsideWhole(dir);
}

// What cannot be removed (here a folder with a file system mounted on it) makes the answer
// false; the rest goes.
TEST(FileDirectory, DeleteAndClearAnswerFalseWhenAnythingRemains) {
  TempDir dir;
  // The mounts are made in a separate process with its own mount namespace, and the number of
  // failed checks comes back as the result. So 0 means that all went well, while 90 marks a mount
  // that couldn't be set up.
  const int rc = testsupport::RunWithPrivateMounts([&] {
    testsupport::ChildChecks check;
    for (const std::string top : {"tree", "clear"}) {
      WriteFile(dir / (top + "/a/file"), "1");
      // A folder that is a mount point can't be removed while the mount is there, so "busy" and
      // its parents have to stay. Its sibling a/file can go, which shows that the work continues
      // past the failure.
      if (!testsupport::MountTmpfs(dir / (top + "/a/busy"), "64k")) return 90;
      WriteFile(dir / (top + "/a/busy/inside"), "2");
    }
    check(!MIO_DeleteDirectory((dir / "tree").c_str()), "delete answers false");
    check(fs::exists(dir / "tree/a/busy") && Gone(dir / "tree/a/file"), "delete removes the rest");
    check(!MIO_ClearDirectory((dir.path() + "/clear/").c_str()), "clear answers false");
    check(fs::exists(dir / "clear/a/busy") && Gone(dir / "clear/a/file"), "clear removes the rest");
    return check.failures();
  });
  if (rc == testsupport::kNoMountNamespace) GTEST_SKIP() << "no private mount namespace";
  EXPECT_EQ(rc, 0);
}

TEST(FileCopy, CopiesWholeFilesOfAnySize) {
  TempDir dir;
  // The sizes cover the empty file, a single byte, both sides of a 2048-byte boundary and a length
  // that needs many blocks.
  for (size_t size : {size_t{0}, size_t{1}, size_t{2047}, size_t{2048}, size_t{2049},
                      size_t{200000}}) {
    std::string content(size, '\0');
    // The cast keeps the low eight bits, so index 37 gives 259 and is stored as 3. The content
    // therefore includes zero bytes, which would cut the copy short if it were handled as text.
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
  // A missing source must not leave an empty destination behind, so the source has to be opened
  // before anything is created.
  EXPECT_FALSE(MIO_CopyFile((dir / "missing").c_str(), (dir / "none").c_str()));
  EXPECT_FALSE(fs::exists(dir / "none"));

  WriteFile(dir / "src", "new content");
  // Returning true from the hook makes that stage fail. The hook stays in force until it is
  // replaced, so it is set back to null before further file calls are made.
  MIO_SetFileFaultHook([](MIO_FileStage stage, const char *) { return stage == MIO_FileStage::Write; });
  EXPECT_FALSE(MIO_CopyFile((dir / "src").c_str(), (dir / "dst").c_str()));
  MIO_SetFileFaultHook(nullptr);
  EXPECT_EQ(ReadFile(dir / "dst"), "previous");
  // The two entries are src and dst. A third would be the partly written copy.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
      << "no temporary file is left behind";
}

TEST(FileCopy, CopyDirectoryTrees) {
  TempDir dir;
  WriteFile(dir / "src/a", "1");
  WriteFile(dir / "src/sub/b", "2");
  // Without a trailing slash the folder itself is copied, so its name appears under the
  // destination: dst1/src/sub/b. With the slash, below, only its contents are copied and "a" lands
  // directly in dst2.
  EXPECT_TRUE(MIO_cp_dir((dir / "src").c_str(), (dir / "dst1").c_str()));
  EXPECT_EQ(ReadFile(dir / "dst1/src/sub/b"), "2");
  EXPECT_TRUE(MIO_cp_dir((dir.path() + "/src/").c_str(), (dir / "dst2").c_str()));
  EXPECT_EQ(ReadFile(dir / "dst2/a"), "1");
  EXPECT_EQ(ReadFile(dir / "dst2/sub/b"), "2");
  EXPECT_FALSE(MIO_cp_dir((dir / "missing").c_str(), (dir / "dst3").c_str()));
  // A path of 512 characters is refused both as source and as destination.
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
  // keep/file already exists, so the source goes inside it under its own last name. The trailing
  // slash must be ignored when that name is taken, which gives keep/file/BKG and not an empty
  // name.
  EXPECT_TRUE(MIO_MoveFile((dir.path() + "/data/file/BKG/").c_str(), (dir / "keep/file").c_str()));
  EXPECT_EQ(ReadFile(dir / "keep/file/BKG/1/file.json"), "{}");
  EXPECT_FALSE(MIO_MoveFile((dir / "data/file/Logo/").c_str(), (dir / "keep/file").c_str()));
}

TEST(FileMove, RenameRefusesAnExistingDestination) {
  TempDir dir;
  WriteFile(dir / "f", "1");
  WriteFile(dir / "g", "2");
  fs::create_directories(dir / "d/sub");
  fs::create_directories(dir / "empty");
  EXPECT_FALSE(MIO_RenameFile((dir / "f").c_str(), (dir / "g").c_str()));
  // Refusal needs more than a plain rename, which would replace the file "g" in the case above and
  // may replace an empty folder with another folder here. Moving as mv does would put "d" inside
  // "empty" instead.
  EXPECT_FALSE(MIO_RenameFile((dir / "d").c_str(), (dir / "empty").c_str()));
  EXPECT_EQ(ReadFile(dir / "f"), "1");
  EXPECT_EQ(ReadFile(dir / "g"), "2");
  EXPECT_TRUE(fs::exists(dir / "d/sub"));
  EXPECT_TRUE(fs::is_empty(dir / "empty")) << "nothing lands inside";
  EXPECT_TRUE(MIO_RenameFile((dir.path() + "/d/").c_str(), (dir / "e").c_str()));
  EXPECT_TRUE(fs::exists(dir / "e/sub"));
  EXPECT_TRUE(Gone(dir / "d"));
  EXPECT_FALSE(MIO_RenameFile((dir / "missing").c_str(), (dir / "h").c_str()));
}

// A tree holding every kind of entry, with modes that a copy would not give by itself.
void MakeEveryKind(const std::string &src, const std::string &outside_dir) {
  WriteFile(src + "/file", "content");
  WriteFile(src + "/sub/file", "2");
  testsupport::MakeOddEntries(src + "/odd", outside_dir);
  // The target is relative to the folder holding the link, so it leads to sub/file within the same
  // tree. It must be carried as text, not resolved.
  symlink("../sub/file", (src + "/odd/relative").c_str());
  symlink("missing", (src + "/odd/dangling").c_str());
  // The modes are set by chmod after creation because the umask would otherwise alter them.
  chmod((src + "/file").c_str(), 0640);
  chmod((src + "/sub").c_str(), 0750);
  chmod((src + "/odd/pipe").c_str(), 0620);
  chmod(src.c_str(), 0751);
  // A device node where the process may make one.
  mknod((src + "/odd/null").c_str(), S_IFCHR | 0604, makedev(1, 3));
}

// Every entry below `root` and root itself, links not followed: kind, mode, and the link
// target or the content.
std::map<std::string, std::string> Describe(const std::string &root) {
  std::map<std::string, std::string> out;
  auto describe = [&](const fs::path &path) {
    const fs::file_status st = fs::symlink_status(path);
    std::string d = std::to_string(static_cast<int>(st.type())) + " " +
                    std::to_string(static_cast<int>(st.permissions()));
    if (st.type() == fs::file_type::symlink) d += " -> " + fs::read_symlink(path).string();
    // Only regular files are read. Opening a pipe for reading would wait for a writer that never
    // comes.
    if (st.type() == fs::file_type::regular) d += " " + ReadFile(path);
    out[path.lexically_relative(root).string()] = d;
  };
  describe(root);
  // By default this iterator lists a link to a folder without entering it, so nothing outside the
  // tree gets into the description.
  for (const auto &e : fs::recursive_directory_iterator(root)) describe(e.path());
  return out;
}

std::vector<std::string> Names(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  // Directory order is unspecified, so the names are sorted to allow comparison with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileMove, AcrossFileSystemsCarriesEveryKindOfEntry) {
  TempDir dir;
  WriteFile(dir / "outside/dir/file", "keep me");
  fs::create_directories(dir / "other");
  const int rc = testsupport::RunWithPrivateMounts([&] {
    testsupport::ChildChecks check;
    // The mount makes "other" a different file system. A rename can't cross that border, so the
    // move has to copy the tree and then remove the source.
    if (!testsupport::MountTmpfs(dir / "other", "4m")) return 90;
    MakeEveryKind(dir / "src", dir / "outside/dir");
    const auto before = Describe(dir / "src");
    check(MIO_MoveFile((dir / "src").c_str(), (dir / "other/moved").c_str()), "moved there");
    check(Gone(dir / "src"), "the source is gone");
    check(Describe(dir / "other/moved") == before, "every entry carried as it was");

    // Back into an existing folder, as mv does; a link given alone stays a link.
    fs::create_directories(dir / "back");
    // "back" exists, so the tree arrives as back/moved, whereas "other/moved" above didn't exist
    // and became the new name itself.
    check(MIO_MoveFile((dir / "other/moved").c_str(), (dir / "back").c_str()), "moved back");
    check(Describe(dir / "back/moved") == before, "carried back as it was");
    check(Names(dir / "other").empty(), "nothing left on the other side");
    symlink((dir / "outside/dir").c_str(), (dir / "lone").c_str());
    check(MIO_MoveFile((dir / "lone").c_str(), (dir / "other").c_str()), "link moved");
    check(fs::read_symlink(dir / "other/lone") == dir / "outside/dir" && Gone(dir / "lone"),
          "the link itself carried");

    // The rename that refuses an existing destination refuses it across too.
    fs::create_directories(dir / "other/taken");
    // The destination is an empty folder, the case in which a plain move would succeed by going
    // inside it.
    check(!MIO_RenameFile((dir / "back/moved").c_str(), (dir / "other/taken").c_str()),
          "existing destination refused");
    check(Describe(dir / "back/moved") == before && Names(dir / "other/taken").empty(),
          "refused: both as they were");
    check(MIO_RenameFile((dir / "back/moved").c_str(), (dir / "other/new").c_str()),
          "renamed across");
    check(Describe(dir / "other/new") == before && Gone(dir / "back/moved"), "renamed whole");
    check(ReadFile(dir / "outside/dir/file") == "keep me", "no link followed");
    return check.failures();
  });
  if (rc == testsupport::kNoMountNamespace) GTEST_SKIP() << "no private mount namespace";
  EXPECT_EQ(rc, 0);
}

// A copy that cannot be completed leaves the source whole and removes only what it made.
TEST(FileMove, AcrossFileSystemsFailureKeepsTheSource) {
  TempDir dir;
  WriteFile(dir / "outside/dir/file", "keep me");
  fs::create_directories(dir / "small");
  const int rc = testsupport::RunWithPrivateMounts([&] {
    testsupport::ChildChecks check;
    if (!testsupport::MountTmpfs(dir / "small", "256k")) return 90;
    WriteFile(dir / "small/before", "there before");
    fs::create_directories(dir / "small/into");
    MakeEveryKind(dir / "src", dir / "outside/dir");
    // This file takes 524288 bytes and the mount holds 262144, so the copy is bound to run out of
    // space partway.
    WriteFile(dir / "src/sub/big", std::string(512 * 1024, 'x'));
    const auto before = Describe(dir / "src");
    // The first destination is a new name, the second an existing folder that the tree would go
    // into. Cleaning up must remove the partial copy in both cases, but never the folder "into",
    // which was there before.
    for (const char *to : {"small/moved", "small/into"}) {
      check(!MIO_MoveFile((dir / "src").c_str(), (dir / to).c_str()), std::string("false: ") + to);
      check(Describe(dir / "src") == before, std::string("source whole: ") + to);
      check(Names(dir / "small") == std::vector<std::string>{"before", "into"},
            std::string("only what was there: ") + to);
      check(Names(dir / "small/into").empty(), std::string("nothing inside: ") + to);
    }
    check(!MIO_RenameFile((dir / "src").c_str(), (dir / "small/renamed").c_str()), "rename false");
    check(Describe(dir / "src") == before, "source whole after the rename");
    check(ReadFile(dir / "small/before") == "there before", "what was there stays");
    return check.failures();
  });
  if (rc == testsupport::kNoMountNamespace) GTEST_SKIP() << "no private mount namespace";
  EXPECT_EQ(rc, 0);
}

TEST(FileClear, TruncatesOrCreates) {
  TempDir dir;
  WriteFile(dir / "f", "content");
  EXPECT_TRUE(MIO_ClearFile((dir / "f").c_str()));
  EXPECT_EQ(MIO_GetFileSize((dir / "f").c_str()), 0);
  EXPECT_TRUE(MIO_ClearFile((dir / "new").c_str()));
  EXPECT_TRUE(fs::exists(dir / "new"));
  // Parent folders are not created here, unlike in MIO_OpenRWNewFile.
  EXPECT_FALSE(MIO_ClearFile((dir / "no/such/dir/f").c_str()));
  EXPECT_TRUE(MIO_DeleteFile((dir / "new").c_str()));
  EXPECT_FALSE(MIO_DeleteFile((dir / "new").c_str()));
}

TEST(FileAtomic, FailedStepsKeepTheOldContentAndLeaveNoTemporary) {
  TempDir dir;
  const std::string path = dir / "v.json";
  ASSERT_TRUE(MIO_WriteFileAtomic(path.c_str(), "old", 3));
  chmod(path.c_str(), 0640);
  // The hook is a lambda without captures, so it can't hold the current stage. A static variable
  // can be read without being captured.
  static MIO_FileStage failing;
  for (MIO_FileStage stage : {MIO_FileStage::Write, MIO_FileStage::Sync, MIO_FileStage::Rename}) {
    failing = stage;
    MIO_SetFileFaultHook([](MIO_FileStage s, const char *) { return s == failing; });
    EXPECT_FALSE(MIO_WriteFileAtomic(path.c_str(), "new", 3));
    MIO_SetFileFaultHook(nullptr);
    EXPECT_EQ(ReadFile(path), "old");
    // The only entry is v.json, so whichever stage fails, the temporary file has been removed.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
  ASSERT_TRUE(MIO_WriteFileAtomic(path.c_str(), "new", 3));
  EXPECT_EQ(ReadFile(path), "new");
  // These bits are 0640, the mode set before. The rename puts a new file in place of the old one,
  // so the mode has to be carried over explicitly.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A crash between the write and the rename: the child process dies where the rename
// would come; the file holds the previous content whole.
TEST(FileAtomic, CrashBeforeRenameLeavesThePreviousFile) {
  TempDir dir;
  const std::string path = dir / "deep/v.json";
  ASSERT_TRUE(MIO_WriteFileAtomic(path.c_str(), "previous", 8));
  const pid_t pid = testsupport::ForkWhenQuiet();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    MIO_SetFileFaultHook([](MIO_FileStage stage, const char *) -> bool {
      // Leaving from inside the hook stops the process after the write and before the rename, with
      // no cleanup, as a crash would. Code 0 shows that this point was reached; the 1 below means
      // that the write call returned instead.
      if (stage == MIO_FileStage::Rename) _exit(0);
      return false;
    });
    // The new content is far longer than the 8 bytes of "previous", so even a partial overwrite
    // would show in the final comparison.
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
