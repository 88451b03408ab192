// The file store's picture captures: the input and program requests and what they leave
// for the capture, the refusals, the cancel by deleting the capture's file, and the
// progress thread that copies each capture's status and percent into its operation.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BUSL_FileManage.h"
#include "CaptureListeners.h"
#include "ProtocolFrames.h"
#include "ScreenListOnChassis.h"

namespace {

// Input slot that SetUp puts a card in; the tests below address its connectors 0 to 3.
constexpr std::uint8_t kIn = INPUT_SLOT_FIRST;
// Packs an interface id with the slot in bits 16 to 23 and the connector in bits 8 to 15, leaving
// the low byte zero: slot 2, connector 3 gives 0x00020300. The casts widen both values before the
// shifts.
std::uint32_t Id(std::uint8_t slot, std::uint8_t connector) {
  return static_cast<std::uint32_t>(slot) << 16 | static_cast<std::uint32_t>(connector) << 8;
}
// Builds the smallest request item for an input capture. Source type 2 ends up as CAPTURE_Input in
// the operation, while type 1, used further down, ends up as CAPTURE_PGM and takes a screen number
// as its id.
std::string InputItem(std::uint32_t id) {
  return R"({"source":{"type":2,"id":)" + std::to_string(id) + "}}";
}

// Fixture with one input card and a file store of its own. Tests drive the store through Request
// or Operation, then compare two records: the store's operation, read by Running, and the
// interface's own capture record, read by Capture. The store's progress thread runs beside the
// test, so the operation has to be read under the list's lock.
class CaptureStore : public testsupport::ScreenListOnChassis {
 protected:
  void SetUp() override {
    ScreenListOnChassis::SetUp();
    // The three timing records are globals that outlive the test, so they are saved before the
    // first change and put back in TearDown; otherwise one test's short waits would carry over
    // into the next.
    saved_files_ = g_file_timing;
    saved_capture_ = g_capture_timing;
    saved_pgm_ = g_pgm_capture_timing;
    // Set before the store is created and initialised below, so that it works with the 1 ms
    // interval from the beginning.
    g_file_timing.progress_ms = 1;
    // A capture being stopped gets up to 2 s to end (a loaded machine may be slow to run it).
    g_capture_timing.stop_poll_ms = 1;
    g_capture_timing.stop_polls = 2000;
    // The program capture's status is not part of the store built here, so a result left by an
    // earlier test has to be cleared by hand.
    CapturePgm_WithStatus([](CapturePgm_ProcessStatus &s) { s = {}; });
    Place({{kIn, 0x7706}});
    root_->FileManage = BUSL_CreatefileManageStruct();
    files().Init("./data/file/");
  }
  void TearDown() override {
    // The captures the requests signalled have ended before their managers go.
    testsupport::DrainInputCaptures(im(), *device().BackBoardData, Id(INPUT_SLOT_LAST, 3));
    testsupport::DrainProgramCaptures();
    // The store goes only after both drains, and while the test's timing and the base fixture's
    // objects still stand.
    root_->FileManage.reset();
    g_file_timing = saved_files_;
    g_capture_timing = saved_capture_;
    g_pgm_capture_timing = saved_pgm_;
    ScreenListOnChassis::TearDown();
  }
  BUSL_FileManage &files() { return *root_->FileManage; }
  // Sends one item through the store's create call and returns its answer. The parsed JSON is a
  // temporary that lives until the call returns. The file id comes first here, although the
  // store's call takes the kind first.
  en_err_code Request(std::uint8_t id, const std::string &item, std::uint8_t kind = FILE_BKG) {
    return files().DAT_W_Json_CreatBKG(kind, id, testsupport::Json(item).get());
  }
  // The running capture's operation, copied out under the list's lock.
  struct Op {
    bool found = false;
    // Filled field by field in Running; the size is kept as text in the member below, so it can
    // still be read once the lock is gone.
    BUSL_TempFile copy;  // without its size
    std::string size;    // printed
  };
  // Returns a snapshot, so callers never hold a pointer into the list after the unlock. With no
  // capture operation, found stays false and the other fields keep their defaults, which is why
  // tests check found before relying on the rest.
  Op Running() {
    Op out;
    const BUSL_TempFile *op = files().Func_TempFileSearchByTempType(EN_OPT_R_LOCK, T_CREAT_PIC);
    if (op != nullptr) {
      out.found = true;
      out.copy.sourceId = op->sourceId;
      out.copy.sourceType = op->sourceType;
      out.copy.fileType = op->fileType;
      out.copy.fileId = op->fileId;
      out.copy.percent = op->percent;
      out.copy.status = op->status;
      std::snprintf(out.copy.srcPath, sizeof out.copy.srcPath, "%s", op->srcPath);
      out.size = testsupport::Print(op->sizeData.get());
    }
    // Outside the if on purpose: the search leaves the list locked even when it finds nothing, so
    // a return before this point would keep the lock held.
    files().func_unlock_tempfile(__func__, __LINE__);
    return out;
  }
  inputCapture_info_t Capture(std::uint32_t id) {
    inputCapture_info_t info{};
    EXPECT_EQ(im().BUSL_GetInterfaceCaptureInfo(id, &info), ACK_OK);
    return info;
  }
  // An operation as a request leaves it, without the request's signal.
  void Operation(source_type_t source, std::uint32_t id) {
    // Only the source and its id are set; file type and id stay as the create call leaves them. A
    // later call takes the place of the earlier operation as the one Running finds.
    BUSL_TempFile *op = files().Func_TempFileCreat(EN_OPT_W_LOCK, T_CREAT_PIC);
    ASSERT_NE(op, nullptr);
    op->sourceType = source;
    op->sourceId = id;
    files().func_unlock_tempfile(__func__, __LINE__);
  }

 private:
  BUSL_FileTiming saved_files_;
  BUSL_CaptureTiming saved_capture_;
  pgm_capture_timing_t saved_pgm_;
};

TEST_F(CaptureStore, AnInputRequestArmsTheInterfaceAndANewOneStopsIt) {
  const std::uint32_t first = Id(kIn, 0), second = Id(kIn, 1);
  ASSERT_EQ(Request(7, InputItem(first)), ACK_OK);
  inputCapture_info_t info = Capture(first);
  EXPECT_EQ(info.enable, 1);
  EXPECT_STREQ(info.path, "./data/file/BKG/7/file.src");
  EXPECT_TRUE(std::filesystem::is_directory("./data/file/BKG/7"));
  Op op = Running();
  ASSERT_TRUE(op.found);
  EXPECT_EQ(op.copy.sourceType, CAPTURE_Input);
  EXPECT_EQ(op.copy.sourceId, first);
  EXPECT_EQ(op.copy.fileType, FILE_BKG);
  EXPECT_EQ(op.copy.fileId, 7);
  EXPECT_STREQ(op.copy.srcPath, "./data/file/BKG/7/file.src");

  // The second request differs in both interface and file, so the stopped capture and the replaced
  // operation can be told apart.
  ASSERT_EQ(Request(8, InputItem(second)), ACK_OK);
  EXPECT_EQ(Capture(first).enable, 0) << "the running capture is stopped first";
  EXPECT_EQ(Capture(second).enable, 1);
  op = Running();
  EXPECT_EQ(op.copy.fileId, 8);
  EXPECT_EQ(op.copy.sourceId, second);
}

TEST_F(CaptureStore, RefusedRequestsStartNoCapture) {
  const std::uint32_t id = Id(kIn, 2);
  const struct {
    const char *what;
    std::uint8_t kind, file;
    std::string item;
    en_err_code expected;
  } cases[] = {
      {"no source", FILE_BKG, 1, R"({"general":{}})", ACK_PROTOCOL_JSON_INCOMPLETE},
      {"an idle source", FILE_BKG, 1, R"({"source":{"type":0,"id":0}})",
       ACK_PROTOCOL_JSON_INCOMPLETE},
      {"an unknown source", FILE_BKG, 1, R"({"source":{"type":3,"id":0}})",
       ACK_PROTOCOL_JSON_INCOMPLETE},
      {"a logo", FILE_LOGO, 1, InputItem(id), ACK_MANAGE_PARAM_INVALID},
      {"id 255", FILE_BKG, FILE_ID_ALL, InputItem(id), ACK_MANAGE_PARAM_INVALID},
  };
  // These refusals must come before an operation is made, hence found is false and not merely a
  // failed status.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Request(c.file, c.item, c.kind), c.expected);
    EXPECT_FALSE(Running().found);
    EXPECT_EQ(Capture(id).enable, 0);
  }
  // An interface id the interfaces refuse: their answer, the operation failed.
  EXPECT_EQ(Request(1, InputItem(Id(SLOT_NUM, 0))), ACK_PROTOCOL_VERIFY_ERROR);
  // Unlike the cases in the table, this refusal leaves an operation behind, marked failed.
  EXPECT_EQ(Running().copy.status, TRANSMIT_FAIL);
}

// A capture goes only into a file of the store: a link on its way leads out of the store,
// and a pipe at its place would hold the capture up for good. The request is refused and
// nothing outside is made or touched.
TEST_F(CaptureStore, ACapturePathThatLeadsOutOfTheStoreOrToNoFileIsRefused) {
  namespace fs = std::filesystem;
  const std::uint32_t id = Id(kIn, 0);
  const struct {
    const char *what;
    // Puts the obstacle in place. A relative link target is resolved from the folder holding the
    // link, so the number of steps up varies: from ./data/file/BKG three steps reach the working
    // folder, from ./data/file two, from ./data/file/BKG/3 four. All of them arrive at ./outside.
    std::function<void()> make;
  } cases[] = {
      {"its folder a link",
       [] { fs::create_directory_symlink("../../../outside", "./data/file/BKG/3"); }},
      {"the kind's folder a link",
       [] {
         // The folder made by the loop has to go first, since a link cannot be created under a
         // name already in use.
         fs::remove_all("./data/file/BKG");
         fs::create_directory_symlink("../../outside", "./data/file/BKG");
       }},
      {"its file a link",
       [] {
         fs::create_directories("./data/file/BKG/3");
         fs::create_symlink("../../../../outside/kept", "./data/file/BKG/3/file.src");
       }},
      {"its file a pipe",
       [] {
         fs::create_directories("./data/file/BKG/3");
         ASSERT_EQ(mkfifo("./data/file/BKG/3/file.src", 0600), 0);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all deletes a link itself and does not follow it, so clearing the previous case's
    // link leaves its target alone. The outside folder is then rebuilt, which makes the listing at
    // the end exact.
    fs::remove_all("./data/file/BKG");
    fs::remove_all("./outside");
    fs::create_directories("./data/file/BKG");
    fs::create_directories("./outside");
    testsupport::WriteFile("./outside/kept", "kept");
    c.make();
    // Both sources must meet the same path check. The test creates no screen, yet the program item
    // has to be answered with the path's refusal and not with ACK_PROTOCOL_ID_NOTEXIST.
    for (const std::string &item :
         {InputItem(id), std::string(R"({"source":{"type":1,"id":0}})")}) {
      EXPECT_EQ(Request(3, item), ACK_MANAGE_RAM_ERROR) << item;
      EXPECT_EQ(Running().copy.status, TRANSMIT_FAIL);
    }
    EXPECT_EQ(Capture(id).enable, 0);
    EXPECT_EQ(Capture(id).status, STATUS_CAPTURE_FAIL);
    EXPECT_EQ(testsupport::ReadFile("./outside/kept"), "kept");
    // The whole listing is compared, so a folder or file made through a link shows up even if the
    // kept file is unchanged.
    std::vector<std::string> outside;
    for (const auto &e : fs::directory_iterator("./outside"))
      outside.push_back(e.path().filename());
    EXPECT_EQ(outside, std::vector<std::string>{"kept"});
  }
}

TEST_F(CaptureStore, AProgramRequestFillsTheScreenListsRequestOrFailsWithoutTheScreen) {
  BUSL_ScreenManage &screen = Create(0, NorScreenType);
  // The window size stored with the screen is what the operation's size is worked out from.
  ASSERT_TRUE(screen.pScreenMosaicData->SetObjectInt("window", "width", 3840));
  ASSERT_TRUE(screen.pScreenMosaicData->SetObjectInt("window", "height", 2160));
  // The item without zoomRatio runs second, so its expected 1 also shows that the earlier
  // request's 2 does not linger in the shared request record.
  for (const auto &[item, zoom] : {std::pair{R"({"source":{"type":1,"id":0},"zoomRatio":2})", 2u},
                                   std::pair{R"({"source":{"type":1,"id":0}})", 1u}}) {
    SCOPED_TRACE(item);
    ASSERT_EQ(Request(5, item), ACK_OK);
    const PgmCaptureFileInfo_t &request = lists().PgmCaptureFileInfo;
    ASSERT_NE(request.path, nullptr);
    EXPECT_STREQ(request.path, "./data/file/BKG/5/file.src");
    EXPECT_EQ(request.objectId, 0);
    EXPECT_EQ(request.screenId, 0);
    EXPECT_EQ(request.Zoomratio, zoom);
    EXPECT_EQ(request.stu, &lists());
    EXPECT_EQ(request.screenType, NorScreenType);
    const Op op = Running();
    EXPECT_EQ(op.copy.sourceType, CAPTURE_PGM);
    // The length is four bytes per pixel: 3840 x 2160 x 4 = 33177600. It is the same for both zoom
    // ratios, so the zoom does not enter into the size.
    EXPECT_EQ(op.size, R"({"width":3840,"height":2160,"length":33177600})");
    EXPECT_TRUE(std::filesystem::is_directory("./data/file/BKG/5"));
  }
  const CapturePgm_ProcessStatus started =
      CapturePgm_WithStatus([](CapturePgm_ProcessStatus &s) { return s; });
  EXPECT_EQ(started.PGMCapture_rate, 0);
  // The store allows the capture; the listener's run, which may have begun by now, clears
  // the whole record as it starts. Only a stop left standing would be wrong.
  EXPECT_TRUE(started.stop_pgmcapture == STATUS_PGMCAPTURE_START ||
              started.stop_pgmcapture == 0)
      << static_cast<int>(started.stop_pgmcapture);

  // Screen 3 was never created: the failure has to reach the answer, the program capture's status
  // and the store's operation alike.
  EXPECT_EQ(Request(5, R"({"source":{"type":1,"id":3}})"), ACK_PROTOCOL_ID_NOTEXIST);
  EXPECT_EQ(CapturePgm_WithStatus([](CapturePgm_ProcessStatus &s) { return s.PGMCapture_status; }),
            STATUS_PGMCAPTURE_FAIL);
  EXPECT_EQ(Running().copy.status, TRANSMIT_FAIL);
}

TEST_F(CaptureStore, TheProgressPassCopiesEachCapturesStatusWithItsPercent) {
  const std::uint32_t id = Id(kIn, 1);
  // Made without a request, so no capture thread is signalled that could overwrite the statuses
  // set by hand below.
  Operation(CAPTURE_Input, id);
  const struct {
    capture_status_t status;
    std::uint8_t percent;
  } steps[] = {{STATUS_CAPTURE_ING, 42}, {STATUS_CAPTURE_SUCCESS, 100}};
  for (const auto &s : steps) {
    ASSERT_EQ(im().BUSL_SetInterfaceCaptureStatus(id, s.status, s.percent), ACK_OK);
    // Calling the pass directly makes the checks independent of when the store's thread runs; a
    // pass by that thread in between copies the same values.
    files().Func_TempFileProgressPass();
    EXPECT_EQ(Running().copy.status, s.status);
    EXPECT_EQ(Running().copy.percent, s.percent);
  }
  // The store's own thread makes the same passes.
  ASSERT_EQ(im().BUSL_SetInterfaceCaptureStatus(id, STATUS_CAPTURE_FAIL, 0), ACK_OK);
  // Waits up to about 5 s and leaves as soon as the status arrives; the check after the loop
  // reports a timeout.
  for (int i = 0; i < 5000 && Running().copy.status != STATUS_CAPTURE_FAIL; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(Running().copy.status, STATUS_CAPTURE_FAIL);

  Create(0, NorScreenType);
  Operation(CAPTURE_PGM, 0);
  CapturePgm_WithStatus([](CapturePgm_ProcessStatus &s) {
    s.PGMCapture_status = STATUS_PGMCAPTURE_ING;
    s.PGMCapture_rate = 60;
  });
  files().Func_TempFileProgressPass();
  EXPECT_EQ(Running().copy.status, STATUS_PGMCAPTURE_ING);
  EXPECT_EQ(Running().copy.percent, 60);
  // The program status still says running at 60 percent, so the failure can only come from the
  // absent screen.
  Operation(CAPTURE_PGM, 9);  // no such screen
  files().Func_TempFileProgressPass();
  EXPECT_EQ(Running().copy.status, TRANSMIT_FAIL);
}

TEST_F(CaptureStore, DeletingTheCapturesFileStopsTheCapture) {
  const std::uint32_t id = Id(kIn, 3);
  ASSERT_EQ(Request(7, InputItem(id)), ACK_OK);
  // Each pair shares just one half with the running capture, background file 7: the first has its
  // kind, the second its id. Both must match before a delete stops the capture.
  for (const auto &[kind, file] : {std::pair{FILE_BKG, 6}, std::pair{FILE_LOGO, 7}}) {
    EXPECT_EQ(files().DAT_W_Json_FileDel(kind, static_cast<std::uint8_t>(file)), ACK_OK);
    EXPECT_TRUE(Running().found);
    EXPECT_EQ(Capture(id).enable, 1);
  }
  EXPECT_EQ(files().DAT_W_Json_FileDel(FILE_BKG, 7), ACK_OK);
  EXPECT_FALSE(Running().found);
  EXPECT_EQ(Capture(id).enable, 0);

  // The id for all files covers file 9 too, so deleting the whole kind also ends the capture.
  ASSERT_EQ(Request(9, InputItem(id)), ACK_OK);
  EXPECT_EQ(files().DAT_W_Json_FileDel(FILE_BKG, FILE_ID_ALL), ACK_OK);
  EXPECT_FALSE(Running().found);
}

TEST_F(CaptureStore, ACaptureThatDoesNotStopKeepsItsOperationAndIsAnsweredBusy) {
  // Three polls of 1 ms keep the refusals below quick; with the fixture's 2000 polls each would
  // wait about 2 s.
  g_capture_timing.stop_polls = 3;
  g_pgm_capture_timing.stop_polls = 3;
  g_pgm_capture_timing.stop_poll_ms = 1;
  const std::uint32_t running = Id(kIn, 2), next = Id(kIn, 1);
  Create(4, NorScreenType);  // the progress pass fails a program capture without its screen
  // Each source's record says running, and no capture thread is there to end it.
  const struct {
    const char *name;
    source_type_t source;
    std::uint32_t id;
    // Called with true it marks the source as running, with false as ended in failure, standing in
    // for the capture thread.
    std::function<void(bool)> run;
  } cases[] = {
      {"input", CAPTURE_Input, running,
       [&](bool on) {
         if (on) {
           ASSERT_EQ(im().BUSL_SetInterfaceCaptureEnable(running, 1), ACK_OK);
         }
         ASSERT_EQ(im().BUSL_SetInterfaceCaptureStatus(
                       running, on ? STATUS_CAPTURE_ING : STATUS_CAPTURE_FAIL, 0),
                   ACK_OK);
       }},
      {"program", CAPTURE_PGM, 4,
       [](bool on) {
         CapturePgm_WithStatus([on](CapturePgm_ProcessStatus &s) {
           s.PGMCapture_status = on ? STATUS_PGMCAPTURE_ING : STATUS_PGMCAPTURE_FAIL;
         });
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Operation(c.source, c.id);
    c.run(true);
    // The stop is tried first and runs out of polls, so the new request has to be turned away
    // before it arms its own interface.
    EXPECT_EQ(Request(8, InputItem(next)), ACK_DEVICE_BUSY);
    EXPECT_EQ(files().DAT_W_Json_FileDel(FILE_BKG, 0), ACK_DEVICE_BUSY);
    // A delete of several files answers the refusal, not the last file's success.
    EXPECT_EQ(testsupport::GroupRequest(0xFA, JSON_WRITE, 0x01,
                                        R"([{"fileType":0,"fileId":0},{"fileType":0,"fileId":9}])")
                  .Run(),
              ACK_DEVICE_BUSY);
    const Op op = Running();
    EXPECT_TRUE(op.found && op.copy.sourceType == c.source && op.copy.sourceId == c.id)
        << "the running capture keeps its operation";
    EXPECT_EQ(Capture(next).enable, 0) << "no second capture armed";
    c.run(false);
    // The same delete that was refused succeeds once the status no longer says running, and it
    // leaves no operation for the next case.
    EXPECT_EQ(files().DAT_W_Json_FileDel(FILE_BKG, 0), ACK_OK);
    EXPECT_FALSE(Running().found);
  }
}

}  // namespace
