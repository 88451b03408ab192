// Data objects over a node-file fixture: limits on every path, arrays and their positions,
// merges of value files and payloads, saves.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "DAT_DataStruct.h"
#include "MIO_SDFile.h"
#include "TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// The fixture directory comes in as a string literal from the build, so one side has to be a
// std::string before "+" can join the two.
const std::string kNode = std::string(QUELMAR_TEST_FIXTURES) + "/node/sample.json";

// Objects from DAT_DataClassCreate are given back through Dispose(), not delete. unique_ptr skips
// the call when it holds null.
struct DataDeleter {
  void operator()(DAT_DataClass *d) const { d->Dispose(); }
};
using DataPtr = std::unique_ptr<DAT_DataClass, DataDeleter>;

// The file name has to be in place before Init(), which takes the node description from it. The
// result of Init() is not checked here, so a missing node file still yields an object, just one
// without values.
DataPtr MakeData(const std::string &node = kNode) {
  DataPtr data(DAT_DataClassCreate());
  std::snprintf(data->filename, sizeof data->filename, "%s", node.c_str());
  data->Init();
  return data;
}

// Prints without whitespace, so tests can compare whole objects as text, member order included.
// The returned string is a copy, made before the two owners free the tree and the printed text.
std::string Json(const DAT_DataClass &data) {
  MIO_JSONPtr tree(data.DataToJson());
  MIO_JSONText text(MIO_JSON_PrintUnformatted(tree.get()));
  return text.get();
}

MIO_JSONPtr Parse(const char *text) { return MIO_JSONPtr(MIO_JSON_Parse(text)); }

// The exact print of an untouched object. Members stand in the order of the node file, arrays
// start empty, and "leaf" is the deepest object, reached as general.inner.leaf.
const char *kFresh =
    R"({"level":50,"name":"in","list":[],"general":{"mode":2,"label":"main","inner":{"depth":4,)"
    R"("leaf":{"z":1,"s":"ab"}}},"badDefault":0,"slots":[]})";

// Each test gets its own object and its own save list. The destructor body runs before the members
// are destroyed, so the list is disposed of while the data object still exists.
class Data : public ::testing::Test {
 protected:
  DataPtr data = MakeData();
  ZListClass *save_list = ZListClassCreateSimple();
  ~Data() override { save_list->Dispose(); }
};

TEST_F(Data, NodeFileGivesValuesInOrderAtTheirDefaults) {
  EXPECT_EQ(Json(*data), kFresh);
  // Members of unknown type and names of 32 characters give no value.
  EXPECT_EQ(data->properties->count, 6);
  // The getter hands back its last argument when there is no such value, so -7 shows that the name
  // was dropped rather than stored with some default.
  EXPECT_EQ(data->GetInt("nameOfThirtyTwoCharactersInTotal", -7), -7);
  EXPECT_EQ(data->SearchProerty("nameOfThirtyTwoCharactersInTotal"), nullptr);
  // A default out of range starts at 0.
  EXPECT_EQ(data->GetInt("badDefault", -1), 0);
  // The fallback -1 tells the two cases apart: badDefault exists and holds 0, while unknownType
  // does not exist at all.
  EXPECT_EQ(data->GetInt("unknownType", -1), -1);

  // A node file that cannot be found leaves an object with no members: it prints as {} and refuses
  // writes, because there is no "level" to write to.
  DataPtr missing = MakeData("/no/such/node.json");
  EXPECT_EQ(Json(*missing), "{}");
  EXPECT_FALSE(missing->SetInt("level", 1));
}

// One table drives the setters for plain members, nested objects, arrays and arrays inside array
// elements, so a limit kept on one path but lost on another shows up under its own label.
TEST_F(Data, LimitsHoldOnEveryPath) {
  struct Case {
    const char *what;
    std::function<bool(DAT_DataClass &)> set;
    bool accepted;
  };
  // The pairs mark the edges: level takes 0 and 100 but not -1 or 101, name takes 8 characters but
  // not 9. Positions count from 0, so position 3 of "list" is already the fourth element and is
  // refused. SetValue reads text as a decimal number: 4200 parses but is above 100.
  const Case cases[] = {
      {"int at max", [](auto &d) { return d.SetInt("level", 100); }, true},
      {"int at min", [](auto &d) { return d.SetInt("level", 0); }, true},
      {"int above max", [](auto &d) { return d.SetInt("level", 101); }, false},
      {"int below min", [](auto &d) { return d.SetInt("level", -1); }, false},
      {"string at length", [](auto &d) { return d.SetString("name", "12345678"); }, true},
      {"string beyond length", [](auto &d) { return d.SetString("name", "123456789"); }, false},
      {"string into int", [](auto &d) { return d.SetString("level", "1"); }, false},
      {"int into string", [](auto &d) { return d.SetInt("name", 0); }, false},
      {"unknown name", [](auto &d) { return d.SetInt("nope", 1); }, false},
      {"object int", [](auto &d) { return d.SetObjectInt("general", "mode", 3); }, true},
      {"object int beyond", [](auto &d) { return d.SetObjectInt("general", "mode", 4); }, false},
      {"object string beyond",
       [](auto &d) { return d.SetObjectString("general", "label", "1234567"); }, false},
      {"three levels", [](auto &d) { return d.SetObject3Int("general", "inner", "depth", 9); },
       true},
      {"four levels",
       [](auto &d) { return d.SetObject4Int("general", "inner", "leaf", "z", 2); }, false},
      {"four levels string",
       [](auto &d) { return d.SetObject4String("general", "inner", "leaf", "s", "xy"); }, true},
      {"array int", [](auto &d) { return d.SetArrayInt("list", 0, "x", -5); }, true},
      {"array int beyond", [](auto &d) { return d.SetArrayInt("list", 0, "x", 6); }, false},
      {"array position at maxNum", [](auto &d) { return d.SetArrayInt("list", 3, "x", 0); },
       false},
      {"array string beyond",
       [](auto &d) { return d.SetArrayString("list", 0, "tag", "12345"); }, false},
      {"array object", [](auto &d) { return d.SetArray3Int("slots", 0, "cfg", "w", 4096); },
       true},
      {"inner array", [](auto &d) { return d.Set2ArrayInt("slots", 1, "ports", 1, "on", 1); },
       true},
      {"inner array beyond maxNum",
       [](auto &d) { return d.Set2ArrayInt("slots", 0, "ports", 2, "on", 1); }, false},
      {"decimal text", [](auto &d) { return d.SetValue("level", "42abc"); }, true},
      {"decimal text out of range", [](auto &d) { return d.SetValue("level", "4200"); }, false},
  };
  // A new object for each case keeps an accepted write from changing the starting values of the
  // next one.
  for (const auto &c : cases) {
    DataPtr d = MakeData();
    const std::string before = Json(*d);
    EXPECT_EQ(c.set(*d), c.accepted) << c.what;
    if (!c.accepted) {
      // A refused write leaves the old values; only array positions it walked may exist.
      MIO_JSONPtr tree(d->DataToJson());
      // 50 is the default from the node file, so a refused 101, -1 or "4200" must leave exactly
      // this number behind.
      EXPECT_EQ(MIO_JSON_GetObjectItemInt(tree.get(), "level", -1), 50) << c.what;
      EXPECT_STREQ(MIO_JSON_GetObject2ItemStr(tree.get(), "general", "label"), "main") << c.what;
    }
  }
  // The table only checks that "42abc" is accepted. Reading it back shows what was stored: the
  // leading digits give 42 and the letters after them are dropped.
  EXPECT_TRUE(data->SetValue("level", "42abc"));
  EXPECT_EQ(data->GetInt("level", -1), 42);
}

// The size passed in counts the terminating zero. "in" needs 2 + 1 = 3 bytes, so 3 succeeds and 2
// is refused instead of returning a shortened text.
TEST_F(Data, StringGettersNeedRoomForTheTerminator) {
  char buf[16];
  EXPECT_TRUE(data->GetString("name", buf, 3));
  EXPECT_STREQ(buf, "in");
  EXPECT_FALSE(data->GetString("name", buf, 2));
  // An int member is not converted to text here; ToString does that.
  EXPECT_FALSE(data->GetString("level", buf, sizeof buf));
  EXPECT_TRUE(data->GetObject4String("general", "inner", "leaf", "s", buf, sizeof buf));
  EXPECT_STREQ(buf, "ab");
  // The walk fails at the missing middle object, although an "s" exists elsewhere in the tree.
  EXPECT_FALSE(data->GetObject3String("general", "missing", "s", buf, sizeof buf));
  EXPECT_FALSE(data->GetString("name", nullptr, 4));
}

// Reads of array positions are not free of side effects: a position below maxNum that does not
// exist yet creates an element. Code that only wants to look should ask GetArrayValidNum first.
TEST_F(Data, ReadingAnArrayPositionAppendsOneElement) {
  EXPECT_EQ(data->GetArrayValidNum("list"), 0);
  // The list is empty and position 2 is asked for, yet one element is added, not three. The answer
  // 1 is the default of x in that new element, not the fallback -9.
  EXPECT_EQ(data->GetArrayInt("list", 2, "x", -9), 1) << "a new element at its defaults";
  EXPECT_EQ(data->GetArrayValidNum("list"), 1);
  // Position 3 is refused before anything is appended, so the count of 1 still holds in the check
  // on the printed tree below.
  EXPECT_EQ(data->GetArrayInt("list", 3, "x", -9), -9) << "position at maxNum";
  EXPECT_EQ(data->GetArrayValidNum("level"), 0);
  EXPECT_EQ(data->GetArrayValidNum("nope"), 0);
  MIO_JSONPtr tree(data->DataToJson());
  EXPECT_EQ(MIO_JSON_GetArraySize(MIO_JSON_GetObjectItem(tree.get(), "list")), 1);
  // Arrays are found below the top level too, inside existing elements.
  EXPECT_EQ(data->Get2ArrayInt("slots", 0, "ports", 0, "on", -1), 0);
  // "ports" is found by its bare name although it lives inside an element of "slots". That element
  // exists because the line above has just read slots[0].
  EXPECT_EQ(data->GetArrayInt("ports", 0, "on", -1), 0);
}

// Unlike a read, a write fills the gap: writing position 2 of an empty list first creates elements
// 0 and 1 at their defaults, so the value ends up at the position that was asked for.
TEST_F(Data, WritingAnArrayPositionNeverLandsInAnotherElement) {
  ASSERT_TRUE(data->SetArrayInt("list", 2, "x", 5));
  EXPECT_EQ(data->GetArrayValidNum("list"), 3);
  EXPECT_EQ(data->GetArrayInt("list", 0, "x", -9), 1);
  EXPECT_EQ(data->GetArrayInt("list", 1, "x", -9), 1);
  EXPECT_EQ(data->GetArrayInt("list", 2, "x", -9), 5);
  // The same rule for an object inside an array element: writing slots[1] also creates slots[0],
  // whose cfg.n then reads as its default "x".
  ASSERT_TRUE(data->SetArray3String("slots", 1, "cfg", "n", "abc"));
  char buf[8];
  ASSERT_TRUE(data->GetArray3String("slots", 1, "cfg", "n", buf, sizeof buf));
  EXPECT_STREQ(buf, "abc");
  EXPECT_TRUE(data->GetArray3String("slots", 0, "cfg", "n", buf, sizeof buf));
  EXPECT_STREQ(buf, "x");
}

// Members of a payload are judged one by one. Those that fit are applied, the others keep their
// old value and go into the report with their path and reason, in payload order.
TEST_F(Data, MergeAppliesWhatFitsAndReportsTheRest) {
  struct Case {
    const char *payload;
    const char *level_name;  // "level/name" after the merge
    int list_size;           // elements of "list" after the merge
    const char *skipped;     // the report
  };
  // Three elements fit "list", four do not, and then the whole array is refused and the old single
  // element stays. One bad member inside an element is skipped alone: x = 9 is reported as
  // list[0].x. In the last case leaf.z = 0 is applied while its neighbour s is refused, so only s
  // is reported.
  const Case cases[] = {
      {R"({"level":101,"name":"ok"})", "50/ok", 1, "level (out of range)"},
      {R"({"name":"123456789","level":7})", "7/in", 1, "name (too long)"},
      {R"({"list":[{"x":2},{"x":3},{"x":4}]})", "50/in", 3, ""},
      {R"({"list":[{},{},{},{}]})", "50/in", 1, "list (too many elements)"},
      {R"({"list":[{"x":9}]})", "50/in", 1, "list[0].x (out of range)"},
      {R"({"nope":1,"level":3})", "3/in", 1, "nope (unknown key)"},
      {R"({"level":"5","name":5,"general":[],"list":{}})", "50/in", 1,
       "level (wrong type), name (wrong type), general (wrong type), list (wrong type)"},
      {R"({"level":true,"general":{"inner":{"leaf":{"s":"abc","z":0}}}})", "50/in", 1,
       "level (wrong type), general.inner.leaf.s (too long)"},
  };
  // Each case starts from a fresh object whose "list" holds one element.
  for (const auto &c : cases) {
    DataPtr d = MakeData();
    // One element to start with lets the size tell the outcomes apart: 1 means the refused array
    // was left alone, 0 would mean it had been emptied.
    d->SetArrayInt("list", 0, "x", 0);
    DAT_MergeReport report;
    MIO_JSONPtr payload = Parse(c.payload);
    // The merge answers true even when every member was skipped. A caller who needs to know must
    // look at the report.
    ASSERT_TRUE(d->JsonToData(payload.get(), &report)) << c.payload;
    // Starting from an empty text makes a failed read visible as "50/" in the comparison below.
    char name[16] = "";
    d->GetString("name", name, sizeof name);
    EXPECT_EQ(std::to_string(d->GetInt("level", -1)) + "/" + name, c.level_name) << c.payload;
    EXPECT_EQ(d->GetArrayValidNum("list"), c.list_size) << c.payload;
    EXPECT_EQ(report.Describe(), c.skipped) << c.payload;
  }
  // A null payload is an error, unlike a payload with nothing usable in it. The report argument
  // may be left out.
  EXPECT_FALSE(data->JsonToData(nullptr));
  EXPECT_FALSE(data->DAT_LoadDataFromMioJson(nullptr));
}

TEST_F(Data, ArraysReplaceWholeAndKeepEntriesOrder) {
  MIO_JSONPtr first = Parse(R"({"list":[{"x":1,"tag":"a"},{"x":2,"tag":"b"},{"x":3}]})");
  ASSERT_TRUE(data->JsonToData(first.get()));
  // One element replaces all three, so nothing of tags "a" and "b" survives. The payload names
  // only "tag", yet the result also has x = 1, printed first as in the node file.
  MIO_JSONPtr second = Parse(R"({"list":[{"tag":"z"}]})");
  ASSERT_TRUE(data->JsonToData(second.get()));
  MIO_JSONPtr tree(data->DataToJson());
  MIO_JSONText list(MIO_JSON_PrintUnformatted(MIO_JSON_GetObjectItem(tree.get(), "list")));
  EXPECT_STREQ(list.get(), R"([{"x":1,"tag":"z"}])") << "fresh elements at their defaults";
}

TEST_F(Data, ValueFilesLoadAndSave) {
  TempDir dir;
  const std::string path = dir / "data/Sample/sample.json";
  // Save() takes its target from this member, so it must be filled in before the call further
  // down.
  std::snprintf(data->dataFileName, DAT_DataClass::kDataFileNameSize, "%s", path.c_str());

  EXPECT_FALSE(data->LoadDataFromJSON(path.c_str())) << "missing: defaults stay";
  EXPECT_EQ(Json(*data), kFresh);
  // Without a save list the save is refused before anything is written, which the check for the
  // file confirms.
  EXPECT_FALSE(data->SaveDataToJSON(nullptr, nullptr)) << "the save list must be given";
  EXPECT_FALSE(std::filesystem::exists(path));

  data->SetInt("level", 9);
  // Writing position 1 also creates element 0 at its defaults, so the saved file covers both a
  // filled-in element and a written one.
  data->SetArrayString("list", 1, "tag", "t");
  ASSERT_TRUE(data->Save(save_list));
  DataPtr back = MakeData();
  DAT_MergeReport report;
  ASSERT_TRUE(back->LoadDataFromJSON(path.c_str(), &report));
  EXPECT_TRUE(report.empty()) << report.Describe();
  EXPECT_EQ(Json(*back), Json(*data));
  // The file holds the unformatted print byte for byte, with nothing added around it.
  EXPECT_EQ(ReadFile(path), Json(*data));

  // Keys the node file lacks are ignored; a file that does not parse changes nothing.
  WriteFile(path, R"({"level":77,"retired":1})");
  DataPtr old = MakeData();
  ASSERT_TRUE(old->LoadDataFromJSON(path.c_str()));
  EXPECT_EQ(old->GetInt("level", -1), 77);
  // The closing brace is missing. The level of 1 must not get through, so the object still answers
  // 77 from the load before.
  WriteFile(path, R"({"level":1)");
  EXPECT_FALSE(old->LoadDataFromJSON(path.c_str()));
  EXPECT_EQ(old->GetInt("level", -1), 77);

  const std::string other = dir / "elsewhere.json";
  // A path given here takes precedence over dataFileName.
  ASSERT_TRUE(data->SaveDataToJSON(save_list, other.c_str()));
  EXPECT_EQ(ReadFile(other), Json(*data));
}

// Free content: a named member takes any JSON value whole, and the rest member keeps every
// member the description does not name, exactly as given, through merges and value files.
TEST_F(Data, FreeContentIsKeptAsGiven) {
  // Type 9 marks free content, with or without a default. "*" is the rest member of the object it
  // stands in, so the top level and "general" each collect their own unnamed members.
  MIO_JSONPtr description = Parse(
      R"({"level":{"type":0,"min":0,"max":9,"default":1},"extra":{"type":9,"default":{"a":1}},)"
      R"("*":{"type":9},"general":{"type":7,"param":{"*":{"type":9}}}})");
  DataPtr loose(DAT_DataClassCreate());
  ASSERT_TRUE(loose->InitFromJson(description.get()));
  // An empty rest member prints nothing, not even a "*" key.
  EXPECT_EQ(Json(*loose), R"({"level":1,"extra":{"a":1},"general":{}})");

  struct Case {
    const char *payload;
    const char *after;
    const char *skipped;
  };
  // Each merge goes on from the last one's result.
  const Case cases[] = {
      {R"({"mode":3,"cells":[1,2],"level":12,"extra":[true,"x"]})",
       R"({"level":1,"extra":[true,"x"],"mode":3,"cells":[1,2],"general":{}})",
       "level (out of range)"},
      // A kept member is replaced whole; keys differ by case; a given "*" is kept too.
      {R"({"cells":{"n":null},"Mode":"a","*":0,"general":{"deep":{"x":[]}}})",
       R"({"level":1,"extra":[true,"x"],"mode":3,"cells":{"n":null},"Mode":"a","*":0,)"
       R"("general":{"deep":{"x":[]}}})",
       ""},
  };
  for (const Case &c : cases) {
    DAT_MergeReport report;
    // The parsed payload is a temporary that is freed at the end of this statement, so the object
    // must have its own copy of free content by then; the print below relies on it.
    ASSERT_TRUE(loose->JsonToData(Parse(c.payload).get(), &report)) << c.payload;
    // Rest members print where "*" stands in the description, between "extra" and "general", and
    // in the order they first arrived.
    EXPECT_EQ(Json(*loose), c.after) << c.payload;
    EXPECT_EQ(report.Describe(), c.skipped) << c.payload;
  }

  TempDir dir;
  const std::string path = dir / "free.json";
  ASSERT_TRUE(loose->SaveDataToJSON(save_list, path.c_str()));
  EXPECT_EQ(ReadFile(path), Json(*loose));
  DataPtr back(DAT_DataClassCreate());
  // The same description tree sets up a second object, so InitFromJson has to leave it intact.
  ASSERT_TRUE(back->InitFromJson(description.get()));
  ASSERT_TRUE(back->LoadDataFromJSON(path.c_str()));
  EXPECT_EQ(Json(*back), Json(*loose));
  MIO_JSONPtr extra(back->GetObject("extra"));
  EXPECT_EQ(MIO_JSON_GetArraySize(extra.get()), 2);
  // Free content has no number or text of its own.
  EXPECT_FALSE(back->SetInt("extra", 1));
  // The file did bring mode = 3 back, but as free content, so the number getter answers with its
  // fallback.
  EXPECT_EQ(back->GetInt("mode", -1), -1);
}

TEST_F(Data, ObjectReadsAndSaveListRemoval) {
  MIO_JSONPtr general(data->GetObject("general"));
  EXPECT_EQ(MIO_JSON_GetObject2ItemInt(general.get(), "inner", "depth", -1), 4);
  // An array without elements gives null, not an empty JSON array.
  EXPECT_EQ(data->GetArray("list"), nullptr);
  EXPECT_EQ(data->GetObject("nope"), nullptr);
  EXPECT_EQ(data->GetObject3Int("general", "inner", "depth", -1), 4);
  EXPECT_EQ(data->GetObject4Int("general", "inner", "leaf", "z", -1), 1);
  // No slot exists yet: the read appends slots[0] and answers with the default width.
  EXPECT_EQ(data->GetArray3Int("slots", 0, "cfg", "w", -1), 1920);
  char text[8] = "";
  data->ToString("level", text, sizeof text);
  EXPECT_STREQ(text, "50");

  save_list->AppendNode(ZNodeClassCreateSimple(data.get(), nullptr));
  EXPECT_TRUE(data->RemoveDataFromSaveList(save_list));
  EXPECT_EQ(save_list->count, 0);
  // Removing an object that is no longer listed still counts as success, so callers need not check
  // first. Only a missing list is an error.
  EXPECT_TRUE(data->RemoveDataFromSaveList(save_list));
  EXPECT_FALSE(data->RemoveDataFromSaveList(nullptr));
}

}  // namespace
