// JSON wrappers: typed getters with defaults, refusals of missing arguments, files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "MIO_JSON.h"
#include "MIO_SDFile.h"
#include "TestSupport.h"

namespace {

using testsupport::LogCapture;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// The smart pointer owns the tree and frees it at the end of the test; it is empty when the text
// does not parse, so a test can assert on it.
MIO_JSONPtr Parse(const char *text) { return MIO_JSONPtr(MIO_JSON_Parse(text)); }

// Shows which values count as integers: 3.7 is cut to 3, the string "5" is not converted, and the
// key "mixed" finds "Mixed" because case is ignored. A path that runs through a string or a
// missing object ends in the default as well.
TEST(Json, IntGettersAnswerTheDefaultForMissingOrMistypedMembers) {
  MIO_JSONPtr doc = Parse(
      R"({"n":5,"s":"5","f":3.7,"neg":-2,"Mixed":1,"o":{"p":{"q":9},"r":"x"},"a":[1]})");
  ASSERT_TRUE(doc);
  // The number of keys that are not null says how deep the path goes, and with it which getter is
  // called.
  struct Case {
    const char *k1, *k2, *k3;
    int expected;
  };
  const Case cases[] = {
      {"n", nullptr, nullptr, 5},     {"s", nullptr, nullptr, -1},
      {"f", nullptr, nullptr, 3},     {"neg", nullptr, nullptr, -2},
      {"mixed", nullptr, nullptr, 1}, {"missing", nullptr, nullptr, -1},
      {"a", nullptr, nullptr, -1},    {"o", "r", nullptr, -1},
      {"o", "missing", nullptr, -1},  {"missing", "p", nullptr, -1},
      {"o", "p", "q", 9},             {"o", "p", "missing", -1},
      {"o", "r", "q", -1},
  };
  for (const auto &c : cases) {
    int got;
    // The deepest key is tested first, because a case with three keys has a second one too.
    if (c.k3 != nullptr)
      got = MIO_JSON_GetObject3ItemInt(doc.get(), c.k1, c.k2, c.k3, -1);
    else if (c.k2 != nullptr)
      got = MIO_JSON_GetObject2ItemInt(doc.get(), c.k1, c.k2, -1);
    else
      got = MIO_JSON_GetObjectItemInt(doc.get(), c.k1, -1);
    EXPECT_EQ(got, c.expected) << c.k1 << "/" << (c.k2 ? c.k2 : "") << "/" << (c.k3 ? c.k3 : "");
  }
}

// The default is 7 while the string holds "5", so a silent conversion would show. Over the two
// calls, one mistyped and one missing, each of the two messages appears once.
TEST(Json, MismatchesAreLoggedAsErrors) {
  LogCapture log;
  MIO_JSONPtr doc = Parse(R"({"s":"5"})");
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(doc.get(), "s", 7), 7);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(doc.get(), "none", 7), 7);
  EXPECT_EQ(log.Count("ERROR MIO_JSON_GetObjectItemInt type ERROR."), 1);
  EXPECT_EQ(log.Count("ERROR MIO_JSON_GetObjectItemInt string ERROR."), 1);
}

TEST(Json, StringGetters) {
  MIO_JSONPtr doc = Parse(R"({"name":"in1","n":1,"o":{"t":"x","u":2}})");
  EXPECT_STREQ(MIO_JSON_GetObjectItemStr(doc.get(), "NAME"), "in1");
  // A number is not turned into text; the getter answers null, just as for a missing key.
  EXPECT_EQ(MIO_JSON_GetObjectItemStr(doc.get(), "n"), nullptr);
  EXPECT_EQ(MIO_JSON_GetObjectItemStr(doc.get(), "missing"), nullptr);
  EXPECT_STREQ(MIO_JSON_GetObject2ItemStr(doc.get(), "o", "t"), "x");
  EXPECT_EQ(MIO_JSON_GetObject2ItemStr(doc.get(), "o", "u"), nullptr);
  EXPECT_EQ(MIO_JSON_GetObject2ItemStr(doc.get(), "x", "t"), nullptr);
}

TEST(Json, MissingArgumentsAreRefused) {
  MIO_JSONPtr obj(MIO_JSON_CreateObject());
  EXPECT_EQ(MIO_JSON_Parse(nullptr), nullptr);
  EXPECT_EQ(MIO_JSON_Print(nullptr), nullptr);
  EXPECT_EQ(MIO_JSON_GetArraySize(nullptr), 0);
  EXPECT_EQ(MIO_JSON_GetArrayItem(nullptr, 0), nullptr);
  EXPECT_EQ(MIO_JSON_GetTypeFormItem(nullptr), 0);
  EXPECT_EQ(MIO_JSON_GetKeyFormItem(nullptr), nullptr);
  EXPECT_EQ(MIO_JSON_GetObjectItem(obj.get(), nullptr), nullptr);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(nullptr, "k", 3), 3);
  // A null key in the middle of the path is enough to get the default, even with a valid object.
  EXPECT_EQ(MIO_JSON_GetObject3ItemInt(obj.get(), "a", nullptr, "c", 4), 4);
  EXPECT_EQ(MIO_JSON_CreateString(nullptr), nullptr);
  EXPECT_EQ(MIO_JSON_Copy(nullptr), nullptr);
  EXPECT_EQ(MIO_JSON_FromFile(nullptr), nullptr);
  EXPECT_FALSE(MIO_JSON_ToFile(nullptr, obj.get()));
  // Passing null has to be harmless here; the test just needs to get past this line.
  MIO_JSON_Delete(nullptr);

  // A missing item leaves the object unchanged.
  EXPECT_FALSE(MIO_JSON_AddItemToObject(obj.get(), "k", nullptr));
  EXPECT_FALSE(MIO_JSON_AddItemToArray(nullptr, nullptr));
  MIO_JSONText text(MIO_JSON_PrintUnformatted(obj.get()));
  EXPECT_STREQ(text.get(), "{}");
}

// Follows ownership through the calls: adding an item hands it to its parent, detaching hands it
// back to the caller, who must then free it.
TEST(Json, BuildDetachAndCopy) {
  MIO_JSONPtr obj(MIO_JSON_CreateObject());
  MIO_JSON *arr = MIO_JSON_CreateArray();
  MIO_JSON_AddItemToArray(arr, MIO_JSON_CreateNumber(1));
  MIO_JSON_AddItemToArray(arr, MIO_JSON_CreateString("two"));
  // From here on the object owns the array. The raw pointer stays usable for as long as the array
  // is attached, but must not be freed separately.
  MIO_JSON_AddItemToObject(obj.get(), "list", arr);
  MIO_JSON_AddItemToObject(obj.get(), "gone", MIO_JSON_CreateNumber(0));
  MIO_JSON_DeleteItemFromObject(obj.get(), "gone");
  EXPECT_EQ(MIO_JSON_GetTypeFormItem(arr), MIO_JSON_ARRAY);
  EXPECT_STREQ(MIO_JSON_GetKeyFormItem(arr), "list");

  // Copied before the array is changed. The copy keeps "two" while the source loses it, so the
  // copy is deep.
  MIO_JSONPtr copy(MIO_JSON_Copy(obj.get()));
  MIO_JSONPtr second(MIO_JSON_DetachItemFromArray(arr, 1));
  EXPECT_EQ(MIO_JSON_GetTypeFormItem(second.get()), MIO_JSON_STRING);
  MIO_JSONText a(MIO_JSON_PrintUnformatted(obj.get()));
  MIO_JSONText b(MIO_JSON_PrintUnformatted(copy.get()));
  EXPECT_STREQ(a.get(), R"({"list":[1]})");
  EXPECT_STREQ(b.get(), R"({"list":[1,"two"]})");

  MIO_JSONPtr list(MIO_JSON_DetachItemFromObject(copy.get(), "list"));
  // Still part of the list, so it is held as a raw pointer; an owning one comes only with the
  // detachment below, or it would be freed twice.
  MIO_JSON *first = MIO_JSON_GetArrayItem(list.get(), 0);
  MIO_JSONPtr detached(MIO_JSON_DetachItemViaPointer(list.get(), first));
  EXPECT_EQ(MIO_JSON_GetArraySize(list.get()), 1);
}

TEST(Json, PrintPreallocatedNeedsRoomForTheTerminator) {
  MIO_JSONPtr doc = Parse(R"({"key":"value"})");
  // Counted out: two braces, five characters for "key" with its quotes, one colon and seven for
  // "value" with its quotes make 15.
  const int needed = 16;  // 15 characters and the terminator
  std::vector<char> buf(64);
  // cJSON estimates the space it needs and can ask for slightly more than it uses, hence the five
  // extra bytes.
  EXPECT_TRUE(MIO_JSON_PrintPreallocated(doc.get(), buf.data(), needed + 5));
  EXPECT_STREQ(buf.data(), R"({"key":"value"})");
  // 15 bytes would hold the characters but not the terminator, so the call must fail.
  EXPECT_FALSE(MIO_JSON_PrintPreallocated(doc.get(), buf.data(), needed - 1));
  EXPECT_FALSE(MIO_JSON_PrintPreallocated(doc.get(), buf.data(), 0));
}

TEST(JsonFile, WriteCreatesDirectoriesAndWritesOneLine) {
  TempDir dir;
  // None of the three directories exists yet; the save has to make them.
  const std::string path = dir / "data/Device/slot/1.json";
  MIO_JSONPtr doc = Parse(R"({ "a" : [1, 2], "b" : {"c" : "d"} })");
  ASSERT_TRUE(MIO_JSON_ToFile(path.c_str(), doc.get()));
  // An exact comparison: the blanks of the source text are gone and no line end is added.
  EXPECT_EQ(ReadFile(path), R"({"a":[1,2],"b":{"c":"d"}})");
  MIO_JSONPtr back(MIO_JSON_FromFile(path.c_str()));
  EXPECT_EQ(MIO_JSON_GetObject2ItemStr(back.get(), "b", "c"), std::string("d"));
}

TEST(JsonFile, UnreadableFilesGiveNone) {
  TempDir dir;
  LogCapture log;
  WriteFile(dir / "empty.json", "");
  WriteFile(dir / "torn.json", R"({"a":[1,)");
  EXPECT_EQ(MIO_JSON_FromFile((dir / "empty.json").c_str()), nullptr);
  EXPECT_EQ(MIO_JSON_FromFile((dir / "torn.json").c_str()), nullptr);
  EXPECT_EQ(MIO_JSON_FromFile((dir / "missing.json").c_str()), nullptr);
  // The empty file and the torn one both open and then fail to parse; the missing one fails
  // earlier, with the message counted next.
  EXPECT_EQ(log.Count("cJSON_Parse error"), 2);
  EXPECT_EQ(log.Count("file open error"), 1);

  // A fifo without a writer and a folder are refused at once, not waited on or read.
  ASSERT_EQ(mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder.json");
  // Opening a fifo for reading normally blocks until a writer comes, so a missing check would hang
  // the test rather than fail it.
  EXPECT_EQ(MIO_JSON_FromFile((dir / "fifo.json").c_str()), nullptr);
  EXPECT_EQ(MIO_JSON_FromFile((dir / "folder.json").c_str()), nullptr);
  EXPECT_EQ(log.Count("is not a regular file"), 2);
}

// A save that dies between writing and renaming leaves the previous value file whole.
TEST(JsonFile, InterruptedSaveLeavesThePreviousFile) {
  TempDir dir;
  const std::string path = dir / "data/Log/Log.json";
  MIO_JSONPtr old_doc = Parse(R"([{"levels":2}])");
  ASSERT_TRUE(MIO_JSON_ToFile(path.c_str(), old_doc.get()));
  const pid_t pid = testsupport::ForkWhenQuiet();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Set in the child after the fork, so the parent's own file handling is not affected.
    MIO_SetFileFaultHook([](MIO_FileStage stage, const char *) -> bool {
      // _exit ends the child on the spot, without destructors, so the child does not delete the
      // temporary directory that the parent still needs. Status 0 tells the parent that the rename
      // stage was reached.
      if (stage == MIO_FileStage::Rename) _exit(0);
      return false;
    });
    MIO_JSONPtr new_doc = Parse(R"([{"levels":5,"debug":{"levels":1}}])");
    MIO_JSON_ToFile(path.c_str(), new_doc.get());
    // Reached only if the save returned without stopping at the rename; status 1 then fails the
    // parent's check, so the test cannot pass without the interruption.
    _exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Both parts matter: a child killed by a signal has no exit status that could be trusted.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadFile(path), R"([{"levels":2}])");
}

}  // namespace
