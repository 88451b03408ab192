// Command group 0xFD: the log overview, the level write and its file, the stub rows.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "DAT_ProtocolHelper.h"
#include "DAT_ProtocolLog.h"
#include "DAT_ProtocolQuor4th.h"
#include "MIO_JSON.h"
#include "MIO_Log.h"
#include "MIO_Paths.h"
#include "ProtocolFrames.h"
#include "TestSupport.h"

namespace {

using testsupport::AppFrame;
using testsupport::FakeCommandRunner;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Holds one group 0xFD command from frame to answer, without a socket. The constructor builds the
// frame, copies it into a zeroed work buffer, fills the 18-byte head and has the rest decoded into
// the request context. Run hands that context to the dispatcher and returns its result code; Reply
// parses the text the handler left in apro_data, so it is of use only after Run. The context
// points into the buffer, which the struct owns, so both live equally long.
struct Request {
  std::unique_ptr<std::uint8_t[]> buf{new std::uint8_t[TCP_WORK_BUFFER_SIZE]()};
  DAT_ProtocolQuor r;
  Request(std::uint8_t code, std::uint8_t access, std::uint8_t sel, const std::string &payload,
          std::uint8_t device_id = 0) {
    auto frame = AppFrame(code, access, 0xFD, sel, payload);
    // Byte 34 lies in the application header, which fills bytes 18 to 35, ahead of the payload at
    // 36.
    frame[34] = device_id;  // AproArg1
    std::memcpy(buf.get(), frame.data(), frame.size());
    r.Buf = buf.get();
    std::memcpy(&r.Head3th, frame.data(), 18);
    ExtractOrrinData2Buffer(r.Buf + 18, &r);
  }
  int Run() { return CommonClassProcess(&r); }
  MIO_JSONPtr Reply() const {
    return MIO_JSONPtr(MIO_JSON_Parse(reinterpret_cast<const char *>(r.App4th.apro_data)));
  }
};

class LogGroup : public ::testing::Test {
 protected:
  // The path root is set and the zlog configuration written before DAT_LOG_Init, which needs both
  // in place. Each of the six categories gets a rule of its own, so a level write can switch to
  // any of them; all write to the same file.
  void SetUp() override {
    MIO_SetPathRoot(dir_.path() + "/root");
    std::string conf = "[rules]\n";
    for (const char *c : {"midware_debug", "midware_info", "midware_notice", "midware_warn",
                          "midware_error", "midware_fatal"})
      conf += std::string(c) + ".* \"./log/q.log\"\n";
    WriteFile("zlog.conf", conf);
    DAT_LOG_Init();
  }
  // The category pointer and the enable flag are globals that outlive a test. The pointer is
  // cleared before zlog_fini, which frees the categories it would otherwise still point to, and
  // the flag goes back to 1 because a level of 6 leaves it at 0.
  void TearDown() override {
    midware_log_rules.store(nullptr);
    log_enable.store(1);
    zlog_fini();
    MIO_SetPathRoot("");
  }
  TempDir dir_{true};
  FakeCommandRunner runner_;
};

TEST_F(LogGroup, OverviewWithoutLevelFileListsTheLogFiles) {
  const std::string apipc = MIO_Paths().apipc_log_dir, gui = MIO_Paths().gui_log_dir;
  WriteFile(apipc + "Quelmar.log", "12345");
  WriteFile(gui + "gui.log.1", "12");
  // The listing ends in an extra empty line, which must not become an entry: the reply is expected
  // to hold two files, one from each directory.
  runner_.On("/usr/bin/find " + apipc, {0, apipc + "Quelmar.log\n\n"});
  runner_.On("/usr/bin/find " + gui, {0, gui + "gui.log.1\n"});
  Request req(0, 1, 0x00, "", 3);
  ASSERT_EQ(req.Run(), 0);
  MIO_JSONPtr reply = req.Reply();
  ASSERT_EQ(MIO_JSON_GetArraySize(reply.get()), 1);
  MIO_JSON *first = MIO_JSON_GetArrayItem(reply.get(), 0);
  // The device id comes back from byte 34 of the request. With no level stored, the reply falls
  // back to level 0 and a debug para of 0.
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(first, "deviceId", -1), 3);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(first, "levels", -1), 0);
  EXPECT_EQ(MIO_JSON_GetObject2ItemInt(first, "debug", "para", -1), 0);
  MIO_JSON *files = MIO_JSON_GetObjectItem(first, "files");
  ASSERT_EQ(MIO_JSON_GetArraySize(files), 2);
  EXPECT_EQ(std::string(MIO_JSON_GetObjectItemStr(MIO_JSON_GetArrayItem(files, 0), "filename")),
            apipc + "Quelmar.log");
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(MIO_JSON_GetArrayItem(files, 0), "filesize", -1), 5);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(MIO_JSON_GetArrayItem(files, 1), "filesize", -1), 2);
  EXPECT_EQ(req.r.AproDataLen, std::strlen(reinterpret_cast<char *>(req.r.App4th.apro_data)));
}

// The limit applies to each directory by itself: 60 listed files are cut to 50, and the one file
// of the second directory still follows at index 50, which makes 51.
TEST_F(LogGroup, OverviewListsAtMostFiftyFilesPerDirectory) {
  const std::string apipc = MIO_Paths().apipc_log_dir, gui = MIO_Paths().gui_log_dir;
  std::string listing;
  for (int i = 0; i < 60; ++i) {
    const std::string name = apipc + "q" + std::to_string(i) + ".log";
    WriteFile(name, "x");
    listing += name + "\n";
  }
  WriteFile(gui + "g.log", "x");
  runner_.On("/usr/bin/find " + apipc, {0, listing});
  runner_.On("/usr/bin/find " + gui, {0, gui + "g.log\n"});
  Request req(0, 1, 0x00, "");
  ASSERT_EQ(req.Run(), 0);
  MIO_JSONPtr reply = req.Reply();
  MIO_JSON *files = MIO_JSON_GetObjectItem(MIO_JSON_GetArrayItem(reply.get(), 0), "files");
  ASSERT_EQ(MIO_JSON_GetArraySize(files), 51);
  EXPECT_EQ(std::string(MIO_JSON_GetObjectItemStr(MIO_JSON_GetArrayItem(files, 50), "filename")),
            gui + "g.log");
}

TEST_F(LogGroup, OverviewFailsOnAFileWithoutSize) {
  const std::string apipc = MIO_Paths().apipc_log_dir;
  // The listing names a file that was never created, so its size cannot be read. The whole
  // overview then answers 1 instead of leaving the entry out.
  runner_.On("/usr/bin/find " + apipc, {0, apipc + "gone.log\n"});
  Request req(0, 1, 0x00, "");
  EXPECT_EQ(req.Run(), 1);
  WriteFile("data/Log/Log.json", "[{\"levels\":");
  Request unreadable(0, 1, 0x00, "");
  EXPECT_EQ(unreadable.Run(), 1);
}

// Whatever a level write stored, the overview answers; "files" goes only into a first
// element that is an object.
TEST_F(LogGroup, OverviewAfterAnyStoredLevelDocument) {
  const std::string apipc = MIO_Paths().apipc_log_dir;
  WriteFile(apipc + "Quelmar.log", "12345");
  runner_.On("/usr/bin/find " + apipc, {0, apipc + "Quelmar.log\n"});
  const std::string files = R"("files":[{"filename":")" + apipc + R"(Quelmar.log","filesize":5}])";
  struct Case {
    const char *stored;
    std::string reply;
  };
  // Replies are compared as text, so key order counts. In the last case the stored "files":7 is
  // dropped and the real list added at the end, which puts "levels" first. A top-level object, an
  // empty array, or a first element that is a number or an array comes back as stored.
  const Case cases[] = {
      {R"({"levels":3})", R"({"levels":3})"},
      {"[]", "[]"},
      {"[5]", "[5]"},
      {R"([[{"levels":1}],{"levels":2}])", R"([[{"levels":1}],{"levels":2}])"},
      {R"([{"levels":2,"x":1},{"levels":4}])",
       R"([{"levels":2,"x":1,)" + files + R"(},{"levels":4}])"},
      {R"([{"files":7,"levels":1}])", R"([{"levels":1,)" + files + "}]"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.stored);
    // Storing goes through the real level write, which accepts every one of these shapes with 0,
    // even those without a usable level.
    ASSERT_EQ(Request(1, 2, 0x01, c.stored).Run(), 0);
    Request overview(0, 1, 0x00, "");
    ASSERT_EQ(overview.Run(), 0);
    MIO_JSONPtr reply = overview.Reply();
    ASSERT_TRUE(reply);
    MIO_JSONText text(MIO_JSON_PrintUnformatted(reply.get()));
    EXPECT_EQ(std::string(text.get()), c.reply);
  }
}

TEST_F(LogGroup, LevelWrites) {
  struct Case {
    const char *payload;
    int answer;
    int enabled;
    const char *category;  // the category in use afterwards, or none for unchanged
  };
  // The first element decides. Its level counts through the category list of SetUp from 0, so 3
  // selects midware_warn and the later 5 has no effect; a missing level counts as 0,
  // midware_debug. Level 6 turns logging off and keeps the category. Level 9 changes neither but
  // is still stored, while cut-off JSON is refused.
  const Case cases[] = {
      {R"([{"levels":6}])", 0, 0, nullptr},
      {R"([{"levels":3},{"x":1},{"levels":5}])", 0, 1, "midware_warn"},
      {R"([{"levels":9}])", 0, 1, nullptr},
      {R"([{"x":1}])", 0, 1, "midware_debug"},
      {R"([{"levels":)", ACK_PROTOCOL_JSON_INCOMPLETE, 1, nullptr},
  };
  for (const auto &c : cases) {
    // Every round starts from logging on and midware_info, a category no case selects, so an
    // unchanged state can be told from a switched one.
    log_enable.store(1);
    midware_log_rules.store(zlog_get_category("midware_info"));
    const std::string before = ReadFile("data/Log/Log.json");
    Request req(1, 2, 0x01, c.payload);
    EXPECT_EQ(req.Run(), c.answer) << c.payload;
    EXPECT_EQ(log_enable.load(), c.enabled) << c.payload;
    EXPECT_EQ(midware_log_rules.load(), zlog_get_category(c.category ? c.category : "midware_info"))
        << c.payload;
    if (c.answer == 0) {
      // The file holds the whole document printed without spaces, including elements and values
      // that had no effect on the level.
      MIO_JSONPtr sent(MIO_JSON_Parse(c.payload));
      MIO_JSONText text(MIO_JSON_PrintUnformatted(sent.get()));
      EXPECT_EQ(ReadFile("data/Log/Log.json"), text.get()) << c.payload;
    } else {
      EXPECT_EQ(ReadFile("data/Log/Log.json"), before) << c.payload;
    }
  }
  // The stored level is the one the next start applies.
  Request off(1, 2, 0x01, R"([{"levels":6}])");
  off.Run();
  // zlog has to be shut down before log_init can set it up again; TearDown then closes this second
  // session.
  zlog_fini();
  ASSERT_EQ(log_init(), 0);
  EXPECT_EQ(log_enable.load(), 0);
}

// Selector 0x03 has a row for access 1 and for access 3, both answering 1, whereas the write to
// 0x04 is accepted with 0. Selector 0x01 has no read handler, so reading it is refused as an
// invalid command.
TEST_F(LogGroup, StubRowsAnswerOne) {
  EXPECT_EQ(Request(1, 2, 0x02, "[]").Run(), 1);
  EXPECT_EQ(Request(0, 1, 0x03, "").Run(), 1);
  EXPECT_EQ(Request(0, 3, 0x03, "").Run(), 1);
  EXPECT_EQ(Request(1, 2, 0x04, "[]").Run(), 0);
  EXPECT_EQ(Request(0, 1, 0x01, "").Run(), ACK_PROTOCOL_NOTVALIDCMD);
}

}  // namespace
