// The record query: a Q card request in its DF form (register records and 0xEF direct
// addresses), and the filter over the record lines, through the records command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Fixture.h"
#include "RecordQuery.h"

namespace {

using vchassis_test::Bench;
using vchassis_test::Has;
using vchassis_test::kC17Mixed;
using vchassis_test::Num;
using vchassis_test::Str;
using wire::Bytes;

// Each case hands one stored line to the decoder and checks the four members it may change. The
// cases pair up around the rule: code 2 or 3 from a card or broadcast is decoded, while other
// codes, back-board requests and heads that are too short come out as they went in.
TEST(Records, QRequestsComeInTheirDfForm) {
  struct Case {
    const char *what;
    const char *record;
    double addr;
    const char *data;
    int fpga;     // -1: none
    double sent;  // -1: none (the address is its own)
  };
  // In the first case 2684354560 is 0xA0000000 and the data opens with a 7-byte head: 00 is the
  // FPGA, 00 40 0b 00 the register 0x0B4000 low byte first, 03 00 the length 3. FPGA 0 adds
  // 0x19000000 and FPGA 1 adds 0x1A000000, hence 0x190B4000. Direct addresses move by block:
  // 0xEF00xxxx becomes 0x200xxxx and 0xEF01xxxx becomes 0x100xxxx, while 0xEF10xxxx stays.
  const Case cases[] = {
      {"record, FPGA 0",
       R"({"kind":"card","code":3,"addr":2684354560,"data":"0000400b000300a1a2a3"})", 0x190B4000,
       "a1a2a3", 0, 0xA0000000},
      {"record, FPGA 1", R"({"kind":"card","code":3,"addr":2684354560,"data":"0110010c00010007"})",
       0x1A0C0110, "07", 1, 0xA0000000},
      {"a long record's first chunk states the whole length",
       R"({"kind":"card","code":3,"addr":2684354560,"data":"00000100000a00010203"})", 0x19000100,
       "010203", 0, 0xA0000000},
      {"data beyond the stated length is not the record's",
       R"({"kind":"card","code":3,"addr":2684354560,"data":"00000100000100010203"})", 0x19000100,
       "01", 0, 0xA0000000},
      {"a read record", R"({"kind":"card","code":2,"addr":2684354561,"data":"01000000000200abcd"})",
       0x1A000000, "abcd", 1, 0xA0000001},
      {"a broadcast record",
       R"({"kind":"broadcast","code":3,"addr":2684354560,"data":"00fe0000000100ff"})", 0x190000FE,
       "ff", 0, 0xA0000000},
      {"a head too short stays", R"({"kind":"card","code":3,"addr":2684354560,"data":"00000100"})",
       0xA0000000, "00000100", -1, -1},
      {"direct, output block", R"({"kind":"card","code":3,"addr":4009761552,"data":"0102"})",
       0x2001B10, "0102", -1, 0xEF001B10},
      {"direct, card block", R"({"kind":"card","code":3,"addr":4009820928,"data":"05"})", 0x1000300,
       "05", -1, 0xEF010300},
      {"direct read", R"({"kind":"card","code":2,"addr":4009754880,"data":""})", 0x2000100, "", -1,
       0xEF000100},
      {"the log window is its own", R"({"kind":"card","code":3,"addr":4010807380,"data":"00"})",
       0xEF101054, "00", -1, -1},
      {"plain addresses a Q card takes", R"({"kind":"card","code":3,"addr":16780032,"data":"00"})",
       0x1000B00, "00", -1, -1},
      {"a DF request is never decoded", R"({"kind":"card","code":1,"addr":4009764352,"data":"01"})",
       0xEF002600, "01", -1, -1},
      {"nor a back-board request", R"({"kind":"backboard","code":3,"addr":4009761552,"data":"01"})",
       0xEF001B10, "01", -1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    vchassis::JsonPtr r(cJSON_Parse(c.record));
    ASSERT_TRUE(r);
    // The decoder rewrites the object in place, so the checks below read the same object that was
    // parsed.
    vchassis::DecodeRecord(r.get());
    EXPECT_EQ(Num(r.get(), "addr"), c.addr);
    EXPECT_EQ(Str(r.get(), "data"), c.data);
    // A missing member reads as -1 here, so the -1 cases prove that neither "fpga" nor "sent" was
    // added to an undecoded record.
    EXPECT_EQ(Num(r.get(), "fpga"), c.fpga);
    EXPECT_EQ(Num(r.get(), "sent"), c.sent);
  }
}

// Lines count from 1: a first line or a "from" of 0 stands for the record's first line, so
// that no line is numbered one too small.
TEST(Records, LinesCountFromOne) {
  // The three lines are identical on purpose: the numbers in the answer come from their position,
  // not from their content.
  const std::vector<std::string> lines = {R"({"kind":"card"})", R"({"kind":"card"})",
                                          R"({"kind":"card"})"};
  const struct {
    size_t first;
    size_t from;
    const char *numbers;
  } cases[] = {{0, 0, "1 2 3"}, {0, 1, "1 2 3"}, {1, 0, "1 2 3"}, {0, 2, "2 3"}, {4, 5, "5 6"}};
  for (const auto &c : cases) {
    std::string numbers;
    // Naming just "from" leaves the other filter members at their defaults, which match all three
    // lines.
    for (const vchassis::JsonPtr &r : vchassis::QueryRecords(lines, c.first, {.from = c.from}))
      numbers += (numbers.empty() ? "" : " ") + std::to_string(static_cast<int>(Num(r.get(), "n")));
    EXPECT_EQ(numbers, c.numbers) << "first " << c.first << ", from " << c.from;
  }
}

// The head states a length of 5 but two data bytes follow, so the stated length and the bytes
// present must be kept apart. A long record's first chunk looks like this.
TEST(Records, TheHeadReadsAsTheCardReadsIt) {
  const Bytes head = wire::Record(1, 0x0A0200, 5, {1, 2});
  auto r = vchassis::ParseQRecord(head.data(), head.size());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fpga, 1);
  EXPECT_EQ(r->reg, 0x0A0200u);
  EXPECT_EQ(r->length, 5);
  EXPECT_EQ(r->present, 2u);
  // Six bytes are one short of the 7-byte head. The null case below passes a sufficient size, so
  // there it is the pointer alone that causes the refusal.
  EXPECT_FALSE(vchassis::ParseQRecord(head.data(), 6));
  EXPECT_FALSE(vchassis::ParseQRecord(nullptr, 7));
}

// A DF output card in slot 3 and a Q card in slot 5 get the same settings in their own
// forms; the filter sees them alike.
class Query : public ::testing::Test {
 protected:
  void SetUp() override {
    b.Card(wire::DfWrite(0x7746, 3, 0x2001B10, {1, 2}));                                   // 1
    b.Card(wire::QFrame(0x770C, 5, 3, 0xEF001B10, {1, 2}));                                // 2
    b.Card(wire::QFrame(0x770C, 5, 3, 0xA0000000, wire::Record(0, 0x0B4000, 2, {3, 4})));  // 3
    b.Card(wire::DfWrite(0x7746, 3, 0x190B4000, {3, 4}));                                  // 4
    b.Eth(wire::BackboardWrite(0x2FFFC, {0xFF}));                                          // 5
    b.Card(wire::QFrame(0x770C, 5, 2, 0xA0000001, wire::Record(1, 0x0C0110, 1)));          // 6
    b.Card(wire::DfRead(0x7746, 3, 0x2001B10, 2));                                         // 7
  }

  // The line numbers the command answers, or the error.
  std::string Lines(const std::string &members) {
    // The members are spliced in as raw JSON text, so a non-empty string has to begin with a
    // comma.
    auto a = b.Command(R"({"cmd":"records")" + members + "}");
    if (!cJSON_IsTrue(cJSON_GetObjectItem(a.get(), "ok"))) return "error: " + Str(a.get(), "error");
    std::string out;
    const cJSON *r = nullptr;
    cJSON_ArrayForEach(r, cJSON_GetObjectItem(a.get(), "records")) {
      out += (out.empty() ? "" : " ") + std::to_string(static_cast<int>(Num(r, "n")));
    }
    return out;
  }

  // The framework builds a new fixture for each test, so line numbering starts again from 1 with a
  // fresh chassis.
  Bench b{kC17Mixed};
};

TEST_F(Query, FiltersByLinkKindCodeSlotAndDecodedAddress) {
  struct Case {
    const char *members;
    const char *lines;
  };
  const Case cases[] = {
      {"", "1 2 3 4 5 6 7"},
      {R"(,"link":"eth")", "1 2 3 4 5 6 7"},
      {R"(,"link":"serial")", ""},
      {R"(,"kind":"backboard")", "5"},
      {R"(,"kind":["card","backboard"],"code":[1,3])", "1 2 3 4 5"},
      {R"(,"code":2)", "6"},
      {R"(,"slot":5)", "2 3 6"},
      {R"(,"slot":4)", ""},
      // Both families' forms of one address, exact or in a range.
      {R"(,"addr":33561360)", "1 2 7"},
      {R"(,"addr":"0x190B4000")", "3 4"},
      {R"(,"addr":["0x19000000","0x1AFFFFFF"],"slot":5)", "3 6"},
      {R"(,"addr":["0x2001B10","0x190B4000"],"code":[1,3])", "1 2 3 4"},
      // The sent Q address is not the decoded one.
      {R"(,"addr":"0xEF001B10")", ""},
      {R"(,"from":4)", "4 5 6 7"},
      {R"(,"from":8)", ""},
      {R"(,"from":4,"slot":3,"code":1)", "4"},
  };
  for (const Case &c : cases) EXPECT_EQ(Lines(c.members), c.lines) << c.members;
}

TEST_F(Query, AnswersTheDecodedRecordAndTheNextLine) {
  auto a = b.Command(R"({"cmd":"records","slot":5,"code":3,"from":3})");
  ASSERT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(a.get(), "records")), 1);
  const cJSON *r = cJSON_GetArrayItem(cJSON_GetObjectItem(a.get(), "records"), 0);
  EXPECT_EQ(Num(r, "n"), 3);
  EXPECT_EQ(Num(r, "addr"), 0x190B4000);
  EXPECT_EQ(Num(r, "sent"), 0xA0000000);
  EXPECT_EQ(Num(r, "fpga"), 0);
  EXPECT_EQ(Str(r, "data"), "0304");
  EXPECT_EQ(Str(r, "kind"), "card");
  EXPECT_TRUE(Has(r, "t"));
  EXPECT_EQ(Num(a.get(), "next"), 8);
  // The record itself keeps what was received.
  EXPECT_EQ(b.chassis->Records(3).size(), 5u);
  // Parsing the stored line again shows that the query decoded a copy: the address is still the
  // one sent.
  vchassis::JsonPtr kept(cJSON_Parse(b.chassis->Records(3).front().c_str()));
  EXPECT_EQ(Num(kept.get(), "addr"), 0xA0000000);
  EXPECT_FALSE(Has(kept.get(), "fpga"));
  // A start beyond the end is given back unchanged, so "next" never falls behind what the caller
  // asked for.
  EXPECT_EQ(Num(b.Command(R"({"cmd":"records","from":20})").get(), "next"), 20);
}

TEST_F(Query, MembersAreChecked) {
  struct Case {
    const char *members;
    const char *error;
  };
  const Case cases[] = {
      {R"(,"kind":3)", "kind must be a string or an array of strings"},
      {R"(,"kind":["card",3])", "kind must be a string or an array of strings"},
      {R"(,"link":1)", "link must be a string"},
      {R"(,"code":[1,"x"])", "code holds a value out of range"},
      {R"(,"code":256)", "code out of range"},
      {R"(,"addr":[1,2,3])", "addr needs one address or two"},
      {R"(,"addr":[])", "addr needs one address or two"},
      {R"(,"addr":[5,4])", "addr range is empty"},
      {R"(,"addr":-1)", "addr out of range"},
      {R"(,"from":0)", "from out of range"},
      // An empty list or an unknown member would otherwise match every line.
      {R"(,"kind":[])", "kind needs one kind or more"},
      {R"(,"code":[])", "code needs one code or more"},
      {R"(,"slots":5)", "unknown member slots"},
      {R"(,"slot":5,"adr":1)", "unknown member adr"},
  };
  // The whole message is compared, not a part of it, so a change of wording in the command's
  // errors must be made here too.
  for (const Case &c : cases) EXPECT_EQ(Lines(c.members), std::string("error: ") + c.error);
}

}  // namespace
