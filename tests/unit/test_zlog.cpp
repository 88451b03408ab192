// The zlog layer: configuration files, rule selection, formats, rotation and concurrent
// writers. Every test initialises zlog from a configuration in its own temporary directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "zlog/zlog.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Passes literal lengths without the terminating NUL, since sizeof counts it for both the file
// name and __func__. Inside a test body __func__ is "TestBody", which the test of the shipped
// configuration looks for in its output.
#define TLOG(category, level, ...)                                                                \
  zlog(category, __FILE__, sizeof(__FILE__) - 1, __func__, sizeof(__func__) - 1, __LINE__, level, \
       __VA_ARGS__)

// zlog's state belongs to the whole process while gtest builds a new fixture for each test, so
// both hooks reset it and dir_ gives every test its own files.
class Zlog : public ::testing::Test {
 protected:
  void SetUp() override { zlog_fini(); }  // whatever an earlier test left initialised
  // Runs even when an ASSERT has left the test body early, and before dir_ is destroyed, so zlog
  // is shut down while its directory still exists.
  void TearDown() override { zlog_fini(); }

  // Writes the configuration, "@/" standing for the temporary directory, to a file.
  std::string Conf(std::string text, const std::string &name = "zlog.conf") const {
    // Replaces just the "@" and keeps the slash: with the directory /tmp/t, "@/x.log" becomes
    // "/tmp/t/x.log". The search starts again from the front each time, so it ends only if the
    // directory path itself brings in no new "@/".
    for (size_t at; (at = text.find("@/")) != std::string::npos;) text.replace(at, 1, dir_.path());
    WriteFile(dir_ / name, text);
    return dir_ / name;
  }
  // Writes zlog.conf again on each call. The file stays on disk afterwards, so a test can pass the
  // same path to zlog_init later.
  int Init(const std::string &text) { return zlog_init(Conf(text).c_str()); }
  std::string Path(const std::string &name) const { return dir_ / name; }

  TempDir dir_;
};

// A local time as %d writes it by default (POSIX extended regular expression).
const std::string kDate = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";

// A 30-byte line "<tag> ........" with the newline that the format "%m%n" adds.
std::string Line30(const std::string &tag) { return tag + std::string(29 - tag.size(), '.'); }

// Runs one rule at a time against eight levels and compares the exact sequence of level names that
// got through.
TEST_F(Zlog, RuleSelectorsChooseCategoriesAndLevels) {
  struct Case {
    const char *selector, *category;
    const char *logged;  // nullptr: zlog_get_category finds nothing
  };
  // A bare level is a threshold, "=" takes that level alone and "!" takes all but it. A category
  // with a trailing underscore covers the name without it, the name itself and longer names after
  // the underscore: app_ takes app, app_ and app_net, but neither apple nor ap.
  const Case cases[] = {
      {"app.*", "app", "DEBUG 33 INFO NOTICE DUMP WARN ERROR FATAL "},
      {"app.INFO", "app", "INFO NOTICE DUMP WARN ERROR FATAL "},
      {"app.notice", "app", "NOTICE DUMP WARN ERROR FATAL "},  // 70 passes NOTICE...
      {"app.WARN", "app", "WARN ERROR FATAL "},                // ...and not WARN
      {"app.=WARN", "app", "WARN "},
      {"app.=Dump", "app", "DUMP "},
      {"app.!WARN", "app", "DEBUG 33 INFO NOTICE DUMP ERROR FATAL "},
      {"*.ERROR", "anything", "ERROR FATAL "},
      {"app_.FATAL", "app_net", "FATAL "},
      {"app_.FATAL", "app_", "FATAL "},
      {"app_.FATAL", "app", "FATAL "},
      {"app_.*", "apple", nullptr},
      {"app_.*", "ap", nullptr},
      {"app.*", "app_net", nullptr},
      {"app.*", "APP", nullptr},
  };
  // 33 has no name, so %V prints the number. 70 is the DUMP that the configuration declares; it
  // lies between NOTICE at 60 and WARN at 80.
  const int levels[] = {20, 33, 40, 60, 70, 80, 100, 120};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.selector) + " for " + c.category);
    // All cases log to the same file and zlog appends to what it finds there, so text left from
    // the last case would spoil the comparison.
    std::remove(Path("out.log").c_str());
    ASSERT_EQ(Init("[levels]\nDUMP = 70, LOG_INFO\n[formats]\nname = \"%V \"\n[rules]\n" +
                   std::string(c.selector) + " \"@/out.log\"; name\n"),
              0);
    zlog_category_t *category = zlog_get_category(c.category);
    if (c.logged == nullptr) {
      EXPECT_EQ(category, nullptr);
    } else {
      ASSERT_NE(category, nullptr);
      for (int level : levels) TLOG(category, level, "x");
      // The format has no newline, so the calls leave a single string with a space after each
      // name.
      EXPECT_EQ(ReadFile(Path("out.log")), c.logged);
    }
    // zlog_init fails while zlog is initialised, so each case has to end with zlog_fini before the
    // next one starts.
    zlog_fini();
  }
}

// Follows each message through four rules. "one" at INFO passes only net.*; "two" at ERROR passes
// all four and so appears twice in all.log, once on stdout and once on stderr; "three" reaches
// stdout through the wildcard rule alone.
TEST_F(Zlog, EveryMatchingRuleWritesAndRulesShareTheirFile) {
  // The text also checks the parser: a "#" inside quotes is part of the value, while one after it
  // starts a comment, and indentation, a carriage return and blanks around ";" are accepted. The
  // two spellings of all.log must lead to one file, with lines in rule order.
  ASSERT_EQ(Init("# outputs of the net category\n\n"
                 "[formats]\n"
                 "a = \"A %m%n\"   # a comment after a value\n"
                 "hash = \"#%m%n\"\n"
                 "  [rules]\r\n"
                 "net.* \"@/all.log\"; a\n"
                 "net.ERROR \"@/sub/../all.log\" ;hash\n"
                 "*.WARN >stdout; a\n"
                 "net_.=ERROR >stderr ; hash\n"),
            0);
  zlog_category_t *net = zlog_get_category("net");
  zlog_category_t *other = zlog_get_category("other");
  ASSERT_NE(net, nullptr);
  ASSERT_NE(other, nullptr);
  // gtest redirects the file descriptors themselves, so output is caught although zlog was
  // initialised before the capture began.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  TLOG(net, ZLOG_LEVEL_INFO, "one");
  TLOG(net, ZLOG_LEVEL_ERROR, "two");
  TLOG(other, ZLOG_LEVEL_WARN, "three");
  TLOG(other, ZLOG_LEVEL_INFO, "filtered");
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadFile(Path("all.log")), "A one\nA two\n#two\n");
  EXPECT_EQ(out, "A two\nA three\n");
  EXPECT_EQ(err, "#two\n");
}

// One message goes through every pattern at once: each case has its own format, rule and file, so
// a single zlog call fills all the files.
TEST_F(Zlog, FormatConversions) {
  std::ostringstream hex;
  // %t is expected to print the thread id in hexadecimal and %T in decimal. Both are taken from
  // the current thread, so the log call must stay on this thread.
  hex << std::hex << static_cast<unsigned long>(pthread_self());
  struct Case {
    std::string pattern, expected;
    bool regex;
  };
  // A width pads but never cuts, so %2V still prints WARN. A precision cuts first and the width
  // then pads: %5.1m turns "v=7" into "v" and then into four blanks and "v". A minus sign pads on
  // the right.
  const Case cases[] = {
      {"%m", "v=7", false},
      {"%V|%v", "WARN|warn", false},
      {"%F|%f", "src/MIO/demo.cpp|demo.cpp", false},  // only filelen bytes of the name
      {"%U:%L", "Handler:42", false},
      {"[%-6V][%6V][%2V]", "[WARN  ][  WARN][WARN]", false},
      {"[%.2m][%5.1m][%-4.3m]", "[v=][    v][v=7 ]", false},
      {"%c 100%% a%nb", "fmt 100% a\nb", false},
      {"%p %T %t %k",
       std::to_string(getpid()) + " " + std::to_string(pthread_self()) + " " + hex.str() + " " +
           std::to_string(gettid()),
       false},
      {"%d", kDate, true},
      {"%d(%H:%M).%ms.%us", "[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\.[0-9]{6}", true},
      // The format config/zlog.conf ships.
      {"%d(%F %T).%ms %-6V [%p:%U:%f:%L] %m%n",
       kDate + "\\.[0-9]{3} WARN   \\[[0-9]+:Handler:demo\\.cpp:42\\] v=7\n", true},
      // No format named: zlog's default.
      {"", kDate + " WARN \\[[0-9]+:src/MIO/demo\\.cpp:42\\] v=7\n", true},
  };
  std::string formats = "[formats]\n", rules = "[rules]\n";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "f" + std::to_string(i);
    // An empty pattern defines no format, and its rule names none, which makes zlog fall back to
    // its default.
    if (!cases[i].pattern.empty()) formats += name + " = \"" + cases[i].pattern + "\"\n";
    rules += "fmt.* \"@/" + name + ".log\"" + (cases[i].pattern.empty() ? "" : "; " + name) + "\n";
  }
  ASSERT_EQ(Init(formats + rules), 0);
  zlog_category_t *fmt = zlog_get_category("fmt");
  ASSERT_NE(fmt, nullptr);
  // The lengths are shorter than the strings on purpose: 16 bytes end after "src/MIO/demo.cpp" and
  // 7 after "Handler". Printing ".junk" or "()" would mean that zlog had read up to the NUL
  // instead.
  zlog(fmt, "src/MIO/demo.cpp.junk", 16, "Handler()", 7, 42, ZLOG_LEVEL_WARN, "v=%d", 7);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string got = ReadFile(Path("f" + std::to_string(i) + ".log"));
    // MatchesRegex has to match the whole text, so extra output before or after the line also
    // fails.
    if (cases[i].regex)
      EXPECT_THAT(got, testing::MatchesRegex(cases[i].expected)) << cases[i].pattern;
    else
      EXPECT_EQ(got, cases[i].expected) << cases[i].pattern;
  }
}

// The limit covers the formatted line, not just the message. With 64 bytes, "[" and the newline
// leave room for 62 of the 1000 x; the closing bracket is lost but the newline is kept, so the
// next message still starts on its own line.
TEST_F(Zlog, LongMessagesAreCutAtBufferMax) {
  ASSERT_EQ(Init("[global]\nbuffer min = 16\nbuffer max = 64\n[formats]\nplain = \"[%m]%n\"\n"
                 "[rules]\nbig.* \"@/big.log\"; plain\n"),
            0);
  zlog_category_t *big = zlog_get_category("big");
  ASSERT_NE(big, nullptr);
  TLOG(big, ZLOG_LEVEL_INFO, "%s", std::string(1000, 'x').c_str());
  // This line takes 43 bytes with its brackets and newline, so the buffer has to grow from 16
  // without reaching the limit of 64.
  TLOG(big, ZLOG_LEVEL_INFO, "%s", std::string(40, 'y').c_str());  // beyond buffer min
  EXPECT_EQ(ReadFile(Path("big.log")),
            "[" + std::string(62, 'x') + "\n[" + std::string(40, 'y') + "]\n");
}

TEST_F(Zlog, GlobalSettingsAndMissingDirectories) {
  // umask can only be read by setting it, so it is set to 0 for a moment and put back at once.
  const mode_t mask = umask(0);
  umask(mask);
  struct Case {
    const char *global;
    mode_t mode;
    const char *logged;
  };
  // The first case gives the permissions in octal and replaces the default format. The second sets
  // neither, so it expects mode 0600 and skips the content, which would begin with the current
  // time.
  const Case cases[] = {
      {"file perms = 640\ndefault format = \"<%m>%n\"\n", 0640, "<v>\n"},
      {"strict init = true\nreload conf period = 10M\n", 0600, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.global);
    // Removing the tree makes zlog create the directories and the file again, so the mode checked
    // below comes from this case's settings.
    std::filesystem::remove_all(Path("a"));
    ASSERT_EQ(Init(std::string("[global]\n") + c.global + "[rules]\napp.* \"@/a/b/c/app.log\"\n"),
              0);
    zlog_category_t *app = zlog_get_category("app");
    ASSERT_NE(app, nullptr);
    TLOG(app, ZLOG_LEVEL_INFO, "v");
    struct stat st {};
    ASSERT_EQ(stat(Path("a/b/c/app.log").c_str(), &st), 0);
    // The process umask still applies to the configured mode: with a umask of 077, 0640 would come
    // out as 0600.
    EXPECT_EQ(st.st_mode & 0777, c.mode & ~mask);
    if (c.logged) {
      EXPECT_EQ(ReadFile(Path("a/b/c/app.log")), c.logged);
    }
    zlog_fini();
  }
}

// A category pointer stays usable after zlog_fini. A later zlog_init binds it to the new rules, or
// to none if no rule matches its name, and logging through it while it is unbound writes nothing.
TEST_F(Zlog, CategoriesOutliveFiniAndFollowTheNextInit) {
  EXPECT_EQ(zlog_get_category("app"), nullptr) << "before zlog_init";
  TLOG(nullptr, ZLOG_LEVEL_FATAL, "nowhere");
  const std::string plain = "[formats]\nplain = \"%m%n\"\n[rules]\n";
  ASSERT_EQ(Init(plain + "app.* \"@/first.log\"; plain\n"), 0);
  zlog_category_t *app = zlog_get_category("app");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(zlog_get_category("app"), app);
  EXPECT_EQ(zlog_get_category("other"), nullptr);
  EXPECT_EQ(zlog_get_category(nullptr), nullptr);
  TLOG(nullptr, ZLOG_LEVEL_FATAL, "nowhere");
  TLOG(app, ZLOG_LEVEL_INFO, "one");
  // 256 and -1 lie just outside the accepted levels. Both calls must be dropped, although the rule
  // lets every level through.
  TLOG(app, 256, "no such level");
  TLOG(app, -1, "no such level");
  zlog_fini();
  EXPECT_EQ(zlog_get_category("app"), nullptr) << "after zlog_fini";
  TLOG(app, ZLOG_LEVEL_FATAL, "after fini");
  // A second zlog_fini in a row must do no harm; the fixture depends on this too, since it calls
  // zlog_fini whether or not zlog is up.
  zlog_fini();

  ASSERT_EQ(Init(plain + "app.ERROR \"@/second.log\"; plain\n"), 0);
  // The same pointer comes back, so callers that kept it need not look it up again after a
  // restart.
  EXPECT_EQ(zlog_get_category("app"), app);
  TLOG(app, ZLOG_LEVEL_INFO, "below the new threshold");
  TLOG(app, ZLOG_LEVEL_ERROR, "two");
  zlog_fini();

  ASSERT_EQ(Init(plain + "other.* \"@/third.log\"; plain\n"), 0);
  EXPECT_EQ(zlog_get_category("app"), nullptr) << "no rule names app any more";
  TLOG(app, ZLOG_LEVEL_FATAL, "unbound");
  EXPECT_EQ(ReadFile(Path("first.log")), "one\n");
  EXPECT_EQ(ReadFile(Path("second.log")), "two\n");
  // Empty rather than "<missing>": the file is created although nothing was logged to it.
  EXPECT_EQ(ReadFile(Path("third.log")), "");
}

// The second zlog_init must change nothing: the old category keeps its pointer and its output, and
// the new configuration's category does not exist.
TEST_F(Zlog, InitFailsWhileInitialisedAndKeepsTheFirstConfiguration) {
  ASSERT_EQ(Init("[rules]\napp.* \"@/app.log\"\n"), 0);
  zlog_category_t *app = zlog_get_category("app");
  const std::string other = Conf("[rules]\nother.* \"@/other.log\"\n", "other.conf");
  testing::internal::CaptureStderr();
  EXPECT_EQ(zlog_init(other.c_str()), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  // rfind with position 0 tests for a prefix, without searching the rest of the text.
  EXPECT_EQ(err.rfind("zlog: ", 0), 0u) << err;
  EXPECT_EQ(zlog_get_category("app"), app);
  EXPECT_EQ(zlog_get_category("other"), nullptr);
  TLOG(app, ZLOG_LEVEL_INFO, "still here");
  // The rule names no format, so the default one puts a date in front and only the end of the line
  // can be compared.
  EXPECT_THAT(ReadFile(Path("app.log")), testing::EndsWith("still here\n"));
}

TEST_F(Zlog, InitRejectsBadConfigurations) {
  struct Case {
    const char *what;
    std::string conf;
  };
  // Each entry has a single mistake. "@/zlog.conf/x.log" cannot be opened because zlog.conf is a
  // regular file used as a directory. The last entry shows that a misplaced section stays an error
  // even when strict init is off.
  const Case cases[] = {
      {"unknown level", "[rules]\napp.LOUD >stdout\n"},
      {"no level", "[rules]\napp >stdout\n"},
      {"empty level", "[rules]\napp. >stdout\n"},
      {"bad category", "[rules]\na/b.* >stdout\n"},
      {"no output", "[rules]\napp.*\n"},
      {"unknown output", "[rules]\napp.* >printer\n"},
      {"size on stdout", "[rules]\napp.* >stdout, 1MB\n"},
      {"bad size unit", "[rules]\napp.* \"@/x.log\", 10XB\n"},
      {"bad count", "[rules]\napp.* \"@/x.log\", 10MB * many\n"},
      {"unterminated path", "[rules]\napp.* \"@/x.log\n"},
      {"unknown format", "[rules]\napp.* >stdout; nosuch\n"},
      {"trailing text", "[rules]\napp.* >stdout junk\n"},
      {"file cannot be opened", "[rules]\napp.* \"@/zlog.conf/x.log\"\n"},
      {"unknown conversion", "[formats]\nf = \"%Q\"\n"},
      {"dangling percent", "[formats]\nf = \"abc%-5\"\n"},
      {"unterminated date", "[formats]\nf = \"%d(%H\"\n"},
      {"unquoted format", "[formats]\nf = %m\n"},
      {"level out of range", "[levels]\nLOUD = 300\n"},
      {"level without number", "[levels]\nLOUD\n"},
      {"unknown syslog level", "[levels]\nLOUD = 70, LOG_LOUD\n"},
      {"perms not octal", "[global]\nfile perms = 999\n"},
      {"strict init not boolean", "[global]\nstrict init = maybe\n"},
      {"bad buffer size", "[global]\nbuffer max = lots\n"},
      {"unknown section", "[bogus]\n"},
      {"sections out of order", "[rules]\napp.* >stdout\n[global]\n"},
      {"repeated section", "[rules]\n[rules]\n"},
      {"line outside a section", "app.* >stdout\n"},
      {"misplaced section without strict init",
       "[global]\nstrict init = false\n[rules]\n[levels]\n"},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(Init(c.conf), -1) << c.what;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("zlog: ", 0), 0u) << c.what << ": " << err;
    // Exactly one newline means one message for each rejected file, so an error must not set off
    // further reports.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what << ": " << err;
    EXPECT_EQ(zlog_get_category("app"), nullptr) << c.what;
    // Also called after a failed zlog_init, to start the next case from the same state.
    zlog_fini();
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(zlog_init(Path("missing.conf").c_str()), -1);
  EXPECT_EQ(zlog_init(dir_.path().c_str()), -1) << "a directory";
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("zlog: cannot read", 0), 0u);
}

TEST_F(Zlog, WithoutStrictInitBadFormatsAndRulesAreSkipped) {
  testing::internal::CaptureStderr();
  ASSERT_EQ(Init("[global]\nstrict init = false\n"
                 "[formats]\nbad = \"%Q\"\nplain = \"%m%n\"\n"
                 "[rules]\napp.LOUD >stdout\napp.* \"@/app.log\"; bad\n"
                 "app.* \"@/app.log\"; plain\n"),
            0);
  const std::string err = testing::internal::GetCapturedStderr();
  // Three reports are expected: the format with %Q, the rule with the unknown level LOUD, and the
  // rule that names the format just skipped. Only the last rule survives, so "kept" is written
  // once.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
  zlog_category_t *app = zlog_get_category("app");
  ASSERT_NE(app, nullptr);
  TLOG(app, ZLOG_LEVEL_DEBUG, "kept");
  EXPECT_EQ(ReadFile(Path("app.log")), "kept\n");
}

// Each line is 30 bytes with its newline and the limit is 100, so a file holds three lines. The
// two old lines and m1 make 90; m2 would make 120, so the file is rotated before m2 is written. m2
// to m4, m5 to m7 and m8 to m10 follow in the same way.
TEST_F(Zlog, RotationKeepsCountArchives) {
  struct Case {
    const char *size;
    std::vector<std::string> files;  // r.log, r.log.1, ...; the last one must not exist
  };
  auto lines = [](int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += Line30("m" + std::to_string(i)) + "\n";
    return s;
  };
  // The number after "*" is how many archives to keep, and leaving it out keeps one. With 0 a full
  // file is dropped without an archive. In no case does the file with the old lines survive.
  const Case cases[] = {
      {"100 * 2", {lines(8, 10), lines(5, 7), lines(2, 4), "<missing>"}},
      {"100", {lines(8, 10), lines(5, 7), "<missing>"}},
      {"100 * 0", {lines(8, 10), "<missing>"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.size);
    // Removes the archives of the last case, which would otherwise be found where "<missing>" is
    // expected.
    for (int i = 0; i < 4; ++i) std::remove((Path("r.log") + "." + std::to_string(i)).c_str());
    // What the file already holds counts towards its size.
    WriteFile(Path("r.log"), Line30("old") + "\n" + Line30("old") + "\n");
    ASSERT_EQ(Init("[formats]\nplain = \"%m%n\"\n[rules]\nrot.* \"@/r.log\", " +
                   std::string(c.size) + "; plain\n"),
              0);
    zlog_category_t *rot = zlog_get_category("rot");
    ASSERT_NE(rot, nullptr);
    for (int i = 1; i <= 10; ++i)
      TLOG(rot, ZLOG_LEVEL_INFO, "%s", Line30("m" + std::to_string(i)).c_str());
    for (size_t i = 0; i < c.files.size(); ++i)
      EXPECT_EQ(ReadFile(Path("r.log") + (i ? "." + std::to_string(i) : "")), c.files[i]) << i;
    zlog_fini();
  }
}

// a1, b1 and a2 fill 90 bytes between them, so b2 triggers the rotation. If each rule counted only
// its own lines, both would stop at 60 and nothing would rotate. The "./" checks that the file is
// recognised under another spelling.
TEST_F(Zlog, RulesOfOneFileShareItsSizeCount) {
  ASSERT_EQ(Init("[formats]\nplain = \"%m%n\"\n[rules]\n"
                 "a.* \"@/s.log\", 100 * 1; plain\n"
                 "b.* \"@/./s.log\", 100 * 1; plain\n"),
            0);
  zlog_category_t *a = zlog_get_category("a"), *b = zlog_get_category("b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  for (const char *tag : {"a1", "b1", "a2", "b2"})
    TLOG(tag[0] == 'a' ? a : b, ZLOG_LEVEL_INFO, "%s", Line30(tag).c_str());
  EXPECT_EQ(ReadFile(Path("s.log.1")),
            Line30("a1") + "\n" + Line30("b1") + "\n" + Line30("a2") + "\n");
  EXPECT_EQ(ReadFile(Path("s.log")), Line30("b2") + "\n");
}

TEST_F(Zlog, AFileRemovedOrReplacedFromOutsideIsReopened) {
  struct Case {
    const char *what;
    void (*change)(const std::string &dir);
    std::string log, archive;  // r.log and r.log.1 after the change and three more lines
  };
  const std::string m345 = Line30("m3") + "\n" + Line30("m4") + "\n" + Line30("m5") + "\n";
  const Case cases[] = {
      // The new file starts the size count again: 90 bytes stay below the 100 of the rule.
      {"file removed", [](const std::string &dir) { std::remove((dir + "/r.log").c_str()); }, m345,
       "<missing>"},
      {"directory removed", [](const std::string &dir) { std::filesystem::remove_all(dir); }, m345,
       "<missing>"},
      // What the replacing file holds counts: it rotates at the third line.
      {"file replaced",
       [](const std::string &dir) {
         // Writing a second file and renaming it over r.log puts a different file under that name,
         // while the one zlog had open loses its name. Writing into r.log directly would not test
         // this.
         WriteFile(dir + "/other", Line30("other") + "\n");
         std::rename((dir + "/other").c_str(), (dir + "/r.log").c_str());
       },
       Line30("m5") + "\n", Line30("other") + "\n" + Line30("m3") + "\n" + Line30("m4") + "\n"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.what);
    // A directory for each case lets one of them delete the whole directory without touching
    // zlog.conf or the other cases.
    const std::string dir = Path("d" + std::to_string(i));
    ASSERT_EQ(
        Init("[formats]\nplain = \"%m%n\"\n[rules]\nre.* \"" + dir + "/r.log\", 100 * 1; plain\n"),
        0);
    zlog_category_t *re = zlog_get_category("re");
    ASSERT_NE(re, nullptr);
    TLOG(re, ZLOG_LEVEL_INFO, "%s", Line30("m1").c_str());
    TLOG(re, ZLOG_LEVEL_INFO, "%s", Line30("m2").c_str());
    c.change(dir);
    for (const char *tag : {"m3", "m4", "m5"}) TLOG(re, ZLOG_LEVEL_INFO, "%s", Line30(tag).c_str());
    EXPECT_EQ(ReadFile(dir + "/r.log"), c.log);
    EXPECT_EQ(ReadFile(dir + "/r.log.1"), c.archive);
    zlog_fini();
  }
}

// The newline makes the two messages 990 and 20 bytes, 1010 together. The units ignore case, and
// only the "b" decides between 1000 and 1024.
TEST_F(Zlog, SizeUnits) {
  // 990 bytes and then 20 more: past 1k = 1000, within 1kb = 1024.
  const std::pair<const char *, bool> cases[] = {{"1k", true},   {"1K", true},   {"1kb", false},
                                                 {"1KB", false}, {"1Kb", false}, {"1m", false}};
  for (const auto &[size, rotates] : cases) {
    SCOPED_TRACE(size);
    std::remove(Path("u.log").c_str());
    // An archive left by an earlier case would look like a rotation in this one.
    std::remove(Path("u.log.1").c_str());
    ASSERT_EQ(Init("[formats]\nplain = \"%m%n\"\n[rules]\nu.* \"@/u.log\", " + std::string(size) +
                   "; plain\n"),
              0);
    zlog_category_t *u = zlog_get_category("u");
    ASSERT_NE(u, nullptr);
    TLOG(u, ZLOG_LEVEL_INFO, "%s", std::string(989, 'a').c_str());
    TLOG(u, ZLOG_LEVEL_INFO, "%s", std::string(19, 'b').c_str());
    EXPECT_EQ(ReadFile(Path("u.log.1")) != "<missing>", rotates);
    zlog_fini();
  }
}

TEST_F(Zlog, TheShippedConfigurationParses) {
  // Found relative to this source file, so the test skips itself where the source tree is not
  // present at run time.
  const auto shipped = std::filesystem::path(__FILE__).parent_path() / "../../config/zlog.conf";
  std::string conf = ReadFile(shipped.string());
  if (conf == "<missing>") GTEST_SKIP() << "no " << shipped;
  // Its log file moves into the temporary directory.
  for (size_t at; (at = conf.find("/var/log/apipc")) != std::string::npos;)
    conf.replace(at, 14, dir_.path());
  ASSERT_EQ(Init(conf), 0);
  const char *categories[] = {"midware_debug", "midware_info",  "midware_notice",
                              "midware_warn",  "midware_error", "midware_fatal"};
  for (const char *name : categories) {
    zlog_category_t *category = zlog_get_category(name);
    ASSERT_NE(category, nullptr) << name;
    // 70 is above NOTICE and below WARN, so the debug, info and notice categories write the
    // message and the other three filter it out. The name DUMP has to come from the shipped file,
    // as the test declares no levels.
    TLOG(category, 70, "dump from %s", name);
  }
  std::string expected;
  for (const char *name : {"debug", "info", "notice"})
    expected += kDate + "\\.[0-9]{3} DUMP   \\[[0-9]+:TestBody:test_zlog\\.cpp:[0-9]+\\] " +
                "dump from midware_" + name + "\n";
  EXPECT_THAT(ReadFile(Path("Quelmar.log")), testing::MatchesRegex(expected));
}

// Message n of thread t: "T<t> N<n> " and then a run of one letter whose length depends on n,
// up to beyond PIPE_BUF.
std::string ThreadMessage(int t, int n) {
  // The text depends only on t and n, so a reader can rebuild it from the prefix. The run has 1 to
  // 6000 letters: n = 0 gives 1, n = 15 gives 5956, and n = 16 wraps round to 353.
  return "T" + std::to_string(t) + " N" + std::to_string(n) + " " +
         std::string(1 + (n * 397) % 6000, static_cast<char>('a' + t));
}

// Eight threads write to one rotating file through two rules, then every file is read back to
// check that each line is whole and present the right number of times.
TEST_F(Zlog, ConcurrentWritersProduceOnlyWholeLines) {
  constexpr int kThreads = 8, kMessages = 400;
  // The count of 200 must be high enough that no archive is dropped. Even threads write twice,
  // which makes 4800 lines of at most 6009 bytes, under 29 MB, or fewer than 150 files of 200kb.
  ASSERT_EQ(Init("[formats]\nplain = \"%m%n\"\n[rules]\n"
                 "mt.* \"@/mt.log\", 200kb * 200; plain\n"
                 "mt_.* \"@/mt.log\", 200kb * 200; plain\n"),
            0);
  zlog_category_t *mt = zlog_get_category("mt"), *mt_b = zlog_get_category("mt_b");
  ASSERT_NE(mt, nullptr);
  ASSERT_NE(mt_b, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int n = 0; n < kMessages; ++n)
        TLOG(t % 2 ? mt_b : mt, ZLOG_LEVEL_INFO, "%s", ThreadMessage(t, n).c_str());
    });
  for (auto &thread : threads) thread.join();
  zlog_fini();

  // mt writes through both rules; mt_b through the prefix rule only.
  std::vector<std::vector<int>> seen(kThreads, std::vector<int>(kMessages));
  // Counts the files found, as the walk goes from mt.log to mt.log.1 and on until a name is
  // missing. A result of 1 would mean that nothing had rotated.
  int files = 0;
  for (std::string name = "mt.log"; std::filesystem::exists(Path(name));
       name = "mt.log." + std::to_string(++files)) {
    std::istringstream in(ReadFile(Path(name)));
    for (std::string line; std::getline(in, line);) {
      int t = -1, n = -1;
      ASSERT_EQ(std::sscanf(line.c_str(), "T%d N%d ", &t, &n), 2) << line.substr(0, 40);
      // The numbers come from the file, so they must be checked before they index seen.
      ASSERT_TRUE(t >= 0 && t < kThreads && n >= 0 && n < kMessages) << line.substr(0, 40);
      // Comparing with the rebuilt message catches lines that were cut or mixed with another
      // thread's, even if their prefix is intact.
      EXPECT_EQ(line, ThreadMessage(t, n));
      ++seen[t][n];
    }
  }
  EXPECT_GT(files, 1) << "the writers should have rotated the file";
  // Even threads log through mt, which both rules match, so each of their messages appears twice;
  // those of odd threads appear once.
  for (int t = 0; t < kThreads; ++t)
    for (int n = 0; n < kMessages; ++n) ASSERT_EQ(seen[t][n], t % 2 ? 1 : 2) << t << " " << n;
}

// Four threads keep logging through one category pointer while this thread shuts zlog down and
// starts it again. Messages that arrive while it is down may be lost, but no line may be damaged.
TEST_F(Zlog, LoggingWhileAnotherThreadRestartsZlog) {
  const std::string conf = "[formats]\nplain = \"%m%n\"\n[rules]\nfl.* \"@/fl.log\"; plain\n";
  ASSERT_EQ(Init(conf), 0);
  zlog_category_t *fl = zlog_get_category("fl");
  ASSERT_NE(fl, nullptr);
  const std::string payload(100, 'z');
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      while (!stop.load()) TLOG(fl, ZLOG_LEVEL_INFO, "%s", payload.c_str());
    });
  constexpr int kCycles = 100, kOwnLines = 20;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    // Lines of this thread too, so that the others write while zlog is up.
    for (int n = 0; n < kOwnLines; ++n) TLOG(fl, ZLOG_LEVEL_INFO, "%s", payload.c_str());
    zlog_fini();
    // EXPECT rather than ASSERT here: leaving the test early would destroy threads that are still
    // joinable, and that terminates the process.
    EXPECT_EQ(zlog_init(Path("zlog.conf").c_str()), 0);
    EXPECT_EQ(zlog_get_category("fl"), fl);
  }
  // Must come before the joins, because the writers loop until they see it.
  stop = true;
  for (auto &thread : threads) thread.join();
  zlog_fini();
  std::istringstream in(ReadFile(Path("fl.log")));
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) ASSERT_EQ(line, payload) << lines;
  // Only this thread's lines are certain, as it logs only while zlog is up: 100 cycles of 20 make
  // 2000. What the other threads add varies from run to run.
  EXPECT_GE(lines, kCycles * kOwnLines);
}

// A null or an empty path must fail and leave zlog uninitialised, so no category can be found
// afterwards.
TEST_F(Zlog, InitNeedsAConfigurationFile) {
  EXPECT_EQ(zlog_init(nullptr), -1);
  EXPECT_EQ(zlog_init(""), -1);
  EXPECT_EQ(zlog_get_category("anything"), nullptr);
}

}  // namespace
