// Program-output capture against the in-process chassis: the file a screen's capture
// writes equals the picture built from the test's own layout and the chassis's channel
// pattern (DF and Q cards, first and second FPGA), background where no output is, the
// refusals before any card write, a stop during the read, busy capture data and the
// status the file store reads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "BUSL_DeviceManage.h"
#include "BUSL_ScreenListManage.h"
#include "CaptureDma.h"
#include "MIO_SDFile.h"
#include "ScreenListOnChassis.h"
#include "ScreenOnChassis.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::OutputId;

constexpr std::uint8_t kDf = OUTPUT_SLOT_FIRST;       // 0x7745, first FPGA
constexpr std::uint8_t kQ = OUTPUT_SLOT_FIRST + 1;    // 0x774D, Q, second FPGA
constexpr std::uint8_t kDfB = OUTPUT_SLOT_FIRST + 2;  // 0x7747, DF, second FPGA
const char *kPath = "./data/file/BKG/7/file.src";

struct Out {
  std::uint8_t slot, connector;
  int x, y;
};

class ScreenCapture : public testsupport::ScreenListOnChassis {
 protected:
  void SetUp() override {
    ScreenListOnChassis::SetUp();
    Place({{kDf, 0x7745}, {kQ, 0x774D, true}, {kDfB, 0x7747}});
    saved_ = g_pgm_capture_timing;
    g_pgm_capture_timing.sleep_us = [](std::uint32_t) {};
    g_CapturePgm_ProcessStatus = {};
  }
  void TearDown() override {
    g_pgm_capture_timing = saved_;
    ScreenListOnChassis::TearDown();
  }

  // A normal screen of single-link 1920 x 1080 outputs, window w x h at the origin.
  BUSL_ScreenManage &Screen(const std::vector<Out> &outs, int w, int h) {
    BUSL_ScreenManage &s = Create(3, NorScreenType);
    s.OutInterfaceNum = static_cast<std::uint8_t>(outs.size());
    for (std::size_t i = 0; i < outs.size(); ++i) {
      s.OutInterfaceId[i] = OutputId(outs[i].slot, outs[i].connector);
      output_info_t &o = s.outputInfos[i];
      o.interfaceId = s.OutInterfaceId[i];
      o.index = static_cast<std::uint8_t>(i);
      o.channelNum = 1;
      o.posInfo = {outs[i].x, outs[i].y, 1920, 1080};
      o.cropInfo = {0, 0, 1920, 1080};
    }
    s.screen_src_cap = EN_INTERFACE_SL;
    EXPECT_TRUE(s.pScreenMosaicData->SetObjectInt("window", "width", w));
    EXPECT_TRUE(s.pScreenMosaicData->SetObjectInt("window", "height", h));
    return s;
  }
  PgmCaptureFileInfo_t Request(std::uint32_t zoom) {
    PgmCaptureFileInfo_t r{};
    r.path = path_;
    r.objectId = 3;
    r.Zoomratio = zoom;
    r.stu = &lists();
    r.screenId = 3;
    r.screenType = NorScreenType;
    return r;
  }
  // The picture from the layout: each output's channel pattern, sampled by the zoom.
  static Bytes Expected(const std::vector<Out> &outs, int w, int h, int zoom) {
    const int pw = w / zoom, ph = h / zoom;
    Bytes pic(static_cast<std::size_t>(pw) * ph * 4, 0);
    for (std::size_t i = 3; i < pic.size(); i += 4) pic[i] = 0xFF;
    for (const Out &o : outs)
      for (int y = 0; y < 1080 / zoom; ++y)
        for (int x = 0; x < 1920 / zoom; ++x) {
          const int px = o.x / zoom + x, py = o.y / zoom + y;
          if (px < 0 || py < 0 || px >= pw || py >= ph) continue;
          const auto p = vchassis::CapturePixel(o.slot, o.connector, x * zoom, y * zoom);
          std::copy(p.begin(), p.end(), pic.begin() + (static_cast<std::size_t>(py) * pw + px) * 4);
          // A zoom that does not divide the width repeats the last pixel after it.
          if (x == 1920 / zoom - 1 && 1920 % zoom != 0 && px + 1 < pw)
            std::copy(p.begin(), p.end(),
                      pic.begin() + (static_cast<std::size_t>(py) * pw + px + 1) * 4);
        }
    return pic;
  }
  static Bytes File() {
    std::ifstream in(kPath, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  static void ExpectSame(const Bytes &got, const Bytes &want, int pw) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
      if (got[i] != want[i]) {
        const std::size_t px = i / 4;
        FAIL() << "first difference at pixel (" << px % pw << ", " << px / pw << ") byte " << i % 4
               << ": " << int(got[i]) << " != " << int(want[i]);
      }
  }
  std::size_t CardWriteCount() { return CardWrites().size(); }

  char path_[128] = "./data/file/BKG/7/file.src";
  pgm_capture_timing_t saved_{};
};

TEST_F(ScreenCapture, FileIsTheLayoutsPictureOnEveryFamilyAndSide) {
  struct Case {
    const char *name;
    std::vector<Out> outs;
    int w, h;
  };
  const Case cases[] = {
      // 2 x 2 outputs on the three cards; the window wider than they are.
      {"2 x 2, window wider",
       {{kDf, 0, 0, 0}, {kQ, 1, 1920, 0}, {kDfB, 2, 0, 1080}, {kQ, 3, 1920, 1080}},
       3840 + 480,
       2160},
      // The first output starts left of the window: only its part inside is copied.
      {"output left of the window", {{kDf, 0, -160, 0}, {kQ, 1, 1760, 0}}, 3200, 1080},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BUSL_ScreenManage &s = Screen(c.outs, c.w, c.h);
    ASSERT_EQ(s.Func_PgmCpatureFileProt(Request(8)), ACK_OK);
    ExpectSame(File(), Expected(c.outs, c.w, c.h, 8), c.w / 8);
    CapturePgm_ProcessStatus st{};
    ASSERT_EQ(lists().Func_GetPgmCaptureInfo(&st, 3, NorScreenType), ACK_OK);
    EXPECT_EQ(st.PGMCapture_status, STATUS_PGMCAPTURE_SUCCESS);
    EXPECT_EQ(st.PGMCapture_rate, 100);
    lists().Func_DeleteScreen(3, NorScreenType);
  }
  ExpectNoBadRequests();
}

TEST_F(ScreenCapture, RowsNoOutputCoversAreBackgroundAndTheOthersKeepTheirPlace) {
  struct Case {
    const char *name;
    std::vector<Out> outs;
    int w, h;
  };
  // Zoom 8: 270 is no multiple of it.
  const Case cases[] = {
      {"top rows uncovered", {{kDf, 0, 0, 270}}, 1920, 1350},
      {"top and bottom rows uncovered", {{kDf, 0, 0, 270}}, 1920, 1620},
      {"one output lower than the other", {{kDf, 0, 0, 160}, {kQ, 1, 1920, 400}}, 3840, 1480},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BUSL_ScreenManage &s = Screen(c.outs, c.w, c.h);
    ASSERT_EQ(s.Func_PgmCpatureFileProt(Request(8)), ACK_OK);
    ExpectSame(File(), Expected(c.outs, c.w, c.h, 8), c.w / 8);
    lists().Func_DeleteScreen(3, NorScreenType);
  }
}

TEST_F(ScreenCapture, BandsOfStackedOutputsAndTheRepeatedPixelProgressBelow100) {
  // Zoom 7 leaves 2 of 1920 columns: the last pixel is repeated into the background.
  const std::vector<Out> outs = {{kDf, 0, 0, 0}, {kQ, 1, 0, 1080}};
  BUSL_ScreenManage &s = Screen(outs, 1990, 2160);
  static std::vector<int> rates;
  rates.clear();
  g_pgm_capture_timing.sleep_us = [](std::uint32_t us) {
    if (us == g_pgm_capture_timing.end_wait_ms * 1000)
      rates.push_back(g_CapturePgm_ProcessStatus.PGMCapture_status == STATUS_PGMCAPTURE_ING
                          ? g_CapturePgm_ProcessStatus.PGMCapture_rate
                          : -1);
  };
  ASSERT_EQ(s.Func_PgmCpatureFileProt(Request(7)), ACK_OK);
  ExpectSame(File(), Expected(outs, 1990, 2160, 7), 1990 / 7);
  EXPECT_EQ(rates, (std::vector<int>{50, 99})) << "one row per band, running";
  EXPECT_EQ(g_CapturePgm_ProcessStatus.PGMCapture_rate, 100);
}

TEST_F(ScreenCapture, ZoomsTheCardsCannotTakeAndMissingScreensAreRefusedBeforeAnyWrite) {
  BUSL_ScreenManage &s = Screen({{kDf, 0, 0, 0}}, 1920, 1080);
  const std::size_t before = CardWriteCount();
  // 0 would divide by it; the band records carry the ratio in one byte.
  for (const std::uint32_t zoom : {0u, 256u, 300u}) {
    g_CapturePgm_ProcessStatus = {};
    EXPECT_EQ(s.Func_PgmCpatureFileProt(Request(zoom)), ACK_MANAGE_PARAM_INVALID) << zoom;
    EXPECT_EQ(g_CapturePgm_ProcessStatus.PGMCapture_status, STATUS_PGMCAPTURE_FAIL) << zoom;
  }
  PgmCaptureFileInfo_t gone = Request(2);
  gone.objectId = 9;
  EXPECT_EQ(s.Func_PgmCpatureFileProt(gone), ACK_PROTOCOL_ID_NOTEXIST);
  EXPECT_EQ(CardWriteCount(), before);

  g_CapturePgm_ProcessStatus = {};
  CapturePgm_ProcessStatus st{};
  EXPECT_EQ(lists().Func_GetPgmCaptureInfo(&st, 9, NorScreenType), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(g_CapturePgm_ProcessStatus.PGMCapture_status, STATUS_PGMCAPTURE_FAIL);
  // Nothing running: a stop answers at once.
  EXPECT_EQ(s.FUNC_PgmCaptureEnable(0), ACK_OK);

  // Card errors noted while the request waited are handled after a refusal too.
  root_->IsRunning = 1;
  std::uint8_t &noted = BUSL_RootDevice()->auxErr_pause.cardIdlist[SLOT_NUM - 1];
  noted = 1;
  g_CapturePgm_ProcessStatus = {};
  EXPECT_EQ(s.Func_PgmCpatureFileProt(Request(0)), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(noted, 0);
}

TEST_F(ScreenCapture, ScreenWithoutAnyPortIsRefusedBeforeAnyWrite) {
  struct Case {
    const char *name;
    std::vector<Out> outs;
    std::uint32_t capacity;
  };
  const Case cases[] = {
      {"no outputs", {}, EN_INTERFACE_SL},
      {"a capacity of no pieces", {{kDf, 0, 0, 0}}, EN_INTERFACE_CAPACITY_MODE_UNVAILD},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BUSL_ScreenManage &s = Screen(c.outs, 1920, 1080);
    s.screen_src_cap = static_cast<en_intreaface_capacity_mode>(c.capacity);
    // Nothing would be written: a success would leave the file as it was.
    g_CapturePgm_ProcessStatus = {};
    const std::size_t from = Mark();
    EXPECT_EQ(s.Func_PgmCpatureFileProt(Request(8)), ACK_MANAGE_RAM_ERROR);
    EXPECT_EQ(g_CapturePgm_ProcessStatus.PGMCapture_status, STATUS_PGMCAPTURE_FAIL);
    EXPECT_EQ(Trace(from).size(), 0u) << "a card or the back board written";
    lists().Func_DeleteScreen(3, NorScreenType);
  }
}

TEST_F(ScreenCapture, FreshRequestReadsAsRunning) {
  BUSL_ScreenManage &s = Screen({{kDf, 0, 0, 0}}, 1920, 1080);
  CapturePgm_ProcessStatus st{};
  ASSERT_EQ(s.Func_GetPgmCaptureInfo(&st), ACK_OK);
  EXPECT_EQ(st.PGMCapture_status, STATUS_PGMCAPTURE_ING);
  EXPECT_EQ(s.Func_GetPgmCaptureInfo(nullptr), ACK_MANAGE_RAM_ERROR);
}

TEST_F(ScreenCapture, StopDuringTheReadEndsItFailed) {
  BUSL_ScreenManage &s = Screen({{kDf, 0, 0, 0}}, 1920, 1080);
  // The stop arrives while the first lines are read: the pacing hook asks for it.
  static BUSL_ScreenManage *screen = nullptr;
  screen = &s;
  g_pgm_capture_timing.sleep_us = [](std::uint32_t us) {
    if (us == g_pgm_capture_timing.fill_wait_ms * 1000)
      g_CapturePgm_ProcessStatus.stop_pgmcapture = STATUS_PGMCAPTURE_STOP;
  };
  EXPECT_NE(s.Func_PgmCpatureFileProt(Request(4)), ACK_OK);
  EXPECT_EQ(g_CapturePgm_ProcessStatus.PGMCapture_status, STATUS_PGMCAPTURE_FAIL);
  EXPECT_EQ(screen->FUNC_PgmCaptureEnable(0), ACK_OK);
  // The band it left is ended, as a finished one is.
  chassis_->Sync();
  const auto begun = chassis_->BackBoardWrites(0xB1000);
  const auto ended = chassis_->BackBoardWrites(0xB1009);
  ASSERT_EQ(begun.size(), 1u);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_GT(ended[0].line, begun[0].line);
}

TEST_F(ScreenCapture, StopAskedAfterTheRequestWasQueuedEndsItBeforeAnyWrite) {
  BUSL_ScreenManage &s = Screen({{kDf, 0, 0, 0}}, 1920, 1080);
  // As the file store leaves the record when it queues the request.
  g_CapturePgm_ProcessStatus.PGMCapture_status = STATUS_PGMCAPTURE_ING;
  g_CapturePgm_ProcessStatus.stop_pgmcapture = STATUS_PGMCAPTURE_START;
  g_pgm_capture_timing.stop_poll_ms = 10;
  g_pgm_capture_timing.sleep_us = [](std::uint32_t us) {
    if (us == g_pgm_capture_timing.stop_poll_ms * 1000)
      std::this_thread::sleep_for(std::chrono::microseconds(us));
  };
  const std::size_t before = CardWriteCount();
  en_err_code stopped = ACK_MANAGE_RAM_ERROR;
  std::thread stopper([&] { stopped = s.FUNC_PgmCaptureEnable(0); });
  while (CapturePgm_WithStatus([](CapturePgm_ProcessStatus &r) { return r.stop_pgmcapture; }) !=
         STATUS_PGMCAPTURE_STOP)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The listener takes the request only now.
  EXPECT_EQ(s.Func_PgmCpatureFileProt(Request(8)), ACK_MANAGE_MIO_ERROR);
  stopper.join();
  EXPECT_EQ(stopped, ACK_OK);
  EXPECT_EQ(g_CapturePgm_ProcessStatus.PGMCapture_status, STATUS_PGMCAPTURE_FAIL);
  EXPECT_EQ(CardWriteCount(), before);
  // The next request is the file store's again, and runs.
  g_CapturePgm_ProcessStatus.stop_pgmcapture = STATUS_PGMCAPTURE_START;
  EXPECT_EQ(s.Func_PgmCpatureFileProt(Request(8)), ACK_OK);
}

TEST_F(ScreenCapture, StopAfterTheLastLineSeesTheEndWhileItsClientHoldsTheRootLock) {
  BUSL_ScreenManage &s = Screen({{kDf, 0, 0, 0}}, 1920, 1080);
  // The card errors noted meanwhile are replayed with the root lock held exclusively, which a
  // client's request (a delete, a new capture) holds shared while it stops the capture.
  root_->IsRunning = 1;
  static std::atomic<bool> read_all;
  read_all = false;
  g_pgm_capture_timing.stop_poll_ms = 10;
  g_pgm_capture_timing.sleep_us = [](std::uint32_t us) {
    if (us == g_pgm_capture_timing.end_wait_ms * 1000) read_all = true;
    if (us == g_pgm_capture_timing.stop_poll_ms * 1000)
      std::this_thread::sleep_for(std::chrono::microseconds(us));
  };
  en_err_code captured = ACK_MANAGE_RAM_ERROR;
  std::thread capture;
  {
    MIO_LockGuard client(root_->rwlock_aux_tcp, ROOT_LOCK_NAME, EN_LOCK_R);
    capture = std::thread([&] { captured = s.Func_PgmCpatureFileProt(Request(8)); });
    while (!read_all) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(s.FUNC_PgmCaptureEnable(0), ACK_OK);
  }
  capture.join();
  EXPECT_EQ(captured, ACK_OK);
  EXPECT_EQ(g_CapturePgm_ProcessStatus.PGMCapture_status, STATUS_PGMCAPTURE_SUCCESS);
}

TEST_F(ScreenCapture, ScreenDeletedDuringTheCardSetUpWaitsForIt) {
  BUSL_ScreenManage &s = Screen({{kDf, 0, 0, 0}}, 1920, 1080);
  static std::atomic<bool> filling, deleted, deleted_while_filling;
  filling = deleted = deleted_while_filling = false;
  g_pgm_capture_timing.sleep_us = [](std::uint32_t us) {
    if (us != g_pgm_capture_timing.fill_wait_ms * 1000) return;
    filling = true;
    // Long enough for a deletion that does not wait to be done.
    for (int i = 0; i < 300 && !deleted; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    deleted_while_filling = deleted.load();
  };
  en_err_code captured = ACK_MANAGE_RAM_ERROR;
  std::thread capture([&] { captured = s.Func_PgmCpatureFileProt(Request(8)); });
  while (!filling) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread deleter([&] {
    lists().Func_DeleteScreen(3, NorScreenType);
    deleted = true;
  });
  capture.join();
  deleter.join();
  EXPECT_FALSE(deleted_while_filling) << "the screen went while its capture read it";
  EXPECT_EQ(captured, ACK_OK);
  EXPECT_EQ(lists().Func_SearchScreen(3, NorScreenType), nullptr);
}

TEST_F(ScreenCapture, ScreenDeletedBetweenItsLookupAndItsLockWaitsForTheCapture) {
  const std::vector<Out> outs = {{kDf, 0, 0, 0}};
  BUSL_ScreenManage &s = Screen(outs, 1920, 1080);
  static BUSL_ScreenListManage *screens;
  static std::thread deleter;
  static std::atomic<bool> deleted, deleted_before_lock;
  screens = &lists();
  deleted = deleted_before_lock = false;
  // The deletion comes once the capture has found its screen: it must not free it before
  // the capture holds it.
  g_pgm_capture_timing.screen_found = [] {
    deleter = std::thread([] {
      screens->Func_DeleteScreen(3, NorScreenType);
      deleted = true;
    });
    for (int i = 0; i < 300 && !deleted; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    deleted_before_lock = deleted.load();
  };
  const en_err_code captured = s.Func_PgmCpatureFileProt(Request(8));
  deleter.join();
  EXPECT_FALSE(deleted_before_lock) << "the screen went between its lookup and its lock";
  EXPECT_EQ(captured, ACK_OK);
  ExpectSame(File(), Expected(outs, 1920, 1080, 8), 1920 / 8);
  EXPECT_EQ(lists().Func_SearchScreen(3, NorScreenType), nullptr);
}

TEST_F(ScreenCapture, LineLongerThanTheBufferIsRefusedWhereverItsSizeWraps) {
  for (const int width : {262145, 0x40000001}) {
    BUSL_ScreenManage &s = Screen({{kDf, 0, 0, 0}}, width, 1080);
    EXPECT_EQ(s.Func_PgmCpatureFileProt(Request(1)), ACK_MANAGE_RAM_ERROR) << width;
    EXPECT_EQ(g_CapturePgm_ProcessStatus.PGMCapture_status, STATUS_PGMCAPTURE_FAIL) << width;
    lists().Func_DeleteScreen(3, NorScreenType);
  }
}

TEST_F(ScreenCapture, FileThatIsALinkOrAPipeIsNotWrittenThrough) {
  BUSL_ScreenManage &s = Screen({{kDf, 0, 0, 0}}, 1920, 1080);
  ASSERT_TRUE(MIO_CreateDirectory("./data/file/BKG/7"));
  testsupport::WriteFile("./elsewhere", "kept");
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "pipe" : "link");
    std::remove(kPath);
    ASSERT_EQ(pipe ? mkfifo(kPath, 0600) : symlink("../../../../elsewhere", kPath), 0);
    std::atomic<bool> done{false};
    en_err_code captured = ACK_OK;
    std::thread capture([&] {
      captured = s.Func_PgmCpatureFileProt(Request(8));
      done = true;
    });
    for (int i = 0; i < 3000 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(done) << "the capture waits on its file";
    if (!done) {
      // A reader lets the waiting open through; what it writes is drained.
      const int fd = ::open(kPath, O_RDONLY | O_NONBLOCK);
      char sink[4096];
      while (!done)
        if (::read(fd, sink, sizeof sink) <= 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ::close(fd);
    }
    capture.join();
    EXPECT_EQ(captured, ACK_MANAGE_MIO_ERROR);
    EXPECT_EQ(g_CapturePgm_ProcessStatus.PGMCapture_status, STATUS_PGMCAPTURE_FAIL);
  }
  EXPECT_TRUE(testsupport::ReadFile("./elsewhere") == "kept") << "written through the link";
}

TEST_F(ScreenCapture, FileThatCannotTakeAllItsBytesFailsTheCapture) {
  BUSL_ScreenManage &s = Screen({{kDf, 0, 0, 0}}, 1920, 1080);
  const rlim_t whole = 240u * 135 * 4;
  // The file may grow only so far, as on a full disk: the stream learns it when it flushes,
  // in a later line's write or at the close. The signal that would end the process is
  // ignored, so the write fails instead.
  struct sigaction ignore = {}, kept_action = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &kept_action), 0);
  rlimit kept_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &kept_limit), 0);
  for (const rlim_t limit : {whole / 2, whole - 1}) {
    SCOPED_TRACE(limit);
    g_CapturePgm_ProcessStatus = {};
    rlimit small = kept_limit;
    small.rlim_cur = limit;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const en_err_code captured = s.Func_PgmCpatureFileProt(Request(8));
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &kept_limit), 0);
    EXPECT_EQ(captured, ACK_MANAGE_MIO_ERROR);
    EXPECT_EQ(g_CapturePgm_ProcessStatus.PGMCapture_status, STATUS_PGMCAPTURE_FAIL);
  }
  sigaction(SIGXFSZ, &kept_action, nullptr);
}

TEST_F(ScreenCapture, StopFromAnotherThreadWaitsForTheCaptureToFail) {
  BUSL_ScreenManage &s = Screen({{kDf, 0, 0, 0}}, 1920, 1080);
  static std::atomic<bool> filling;
  static BUSL_ScreenManage *screen;
  filling = false;
  screen = &s;
  // The cards' fill wait holds the capture until the stop has been asked for.
  g_pgm_capture_timing.sleep_us = [](std::uint32_t us) {
    if (us != g_pgm_capture_timing.fill_wait_ms * 1000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return;
    }
    filling = true;
    for (CapturePgm_ProcessStatus st{}; st.stop_pgmcapture != STATUS_PGMCAPTURE_STOP;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      screen->Func_GetPgmCaptureInfo(&st);
    }
  };
  en_err_code captured = ACK_OK;
  std::thread capture([&] { captured = s.Func_PgmCpatureFileProt(Request(4)); });
  while (!filling) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(s.FUNC_PgmCaptureEnable(0), ACK_OK);
  capture.join();
  EXPECT_NE(captured, ACK_OK);
  CapturePgm_ProcessStatus st{};
  s.Func_GetPgmCaptureInfo(&st);
  EXPECT_EQ(st.PGMCapture_status, STATUS_PGMCAPTURE_FAIL);
  EXPECT_LT(File().size(), 480u * 270 * 4) << "ended within the first lines";
}

TEST_F(ScreenCapture, BusyCaptureDataFailsTheCapture) {
  BUSL_ScreenManage &s = Screen({{kDf, 0, 0, 0}}, 1920, 1080);
  chassis_->Command(R"({"cmd":"capture_not_ready","polls":5})");
  EXPECT_EQ(s.Func_PgmCpatureFileProt(Request(4)), static_cast<en_err_code>(-2));
  EXPECT_EQ(g_CapturePgm_ProcessStatus.PGMCapture_status, STATUS_PGMCAPTURE_FAIL);
}

TEST_F(ScreenCapture, AScreenDeletedDuringTheReadIsStillStoppedAndItsRunStillCounts) {
  // Two stacked outputs: two bands; the screen goes after the first one, and the status
  // query the store's progress pass makes then reads FAIL while the bands are still read.
  const std::vector<Out> outs = {{kDf, 0, 0, 0}, {kQ, 1, 0, 1080}};
  BUSL_ScreenManage &s = Screen(outs, 1920, 2160);
  g_pgm_capture_timing.stop_poll_ms = 1;
  static BUSL_ScreenListManage *screens;
  static int bands;
  static bool runs_while_failed;
  static en_err_code stop_answer;
  static std::thread stopper;
  screens = &lists();
  bands = 0;
  runs_while_failed = false;
  stop_answer = ACK_MANAGE_RAM_ERROR;
  g_pgm_capture_timing.sleep_us = [](std::uint32_t us) {
    if (us == g_pgm_capture_timing.stop_poll_ms * 1000) {
      std::this_thread::sleep_for(std::chrono::microseconds(us));
      return;
    }
    if (us != g_pgm_capture_timing.end_wait_ms * 1000 || ++bands != 1) return;
    screens->Func_DeleteScreen(3, NorScreenType);
    CapturePgm_ProcessStatus st{};
    EXPECT_EQ(screens->Func_GetPgmCaptureInfo(&st, 3, NorScreenType), ACK_MANAGE_RAM_ERROR);
    runs_while_failed = CapturePgm_WithStatus([](CapturePgm_ProcessStatus &r) {
                          return r.PGMCapture_status;
                        }) == STATUS_PGMCAPTURE_FAIL &&
                        BUSL_PgmCaptureRuns();
    // A client's delete or new request stops it from its own thread.
    stopper = std::thread([] { stop_answer = BUSL_ScreenManage::FUNC_PgmCaptureEnable(0); });
    while (CapturePgm_WithStatus([](CapturePgm_ProcessStatus &r) { return r.stop_pgmcapture; }) !=
           STATUS_PGMCAPTURE_STOP)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  EXPECT_EQ(s.Func_PgmCpatureFileProt(Request(8)), ACK_MANAGE_MIO_ERROR) << "stopped";
  stopper.join();
  EXPECT_TRUE(runs_while_failed) << "the card-error hold and the stop still see it run";
  EXPECT_EQ(stop_answer, ACK_OK) << "answered once the run has ended";
  EXPECT_EQ(bands, 1);
  EXPECT_FALSE(BUSL_PgmCaptureRuns());
  EXPECT_EQ(g_CapturePgm_ProcessStatus.PGMCapture_status, STATUS_PGMCAPTURE_FAIL);
}

TEST_F(ScreenCapture, PortsOfNoHeightMakeNoBandAndAreRefusedBeforeAnyWrite) {
  BUSL_ScreenManage &s = Screen({{kDf, 0, 0, 0}}, 1920, 1080);
  s.outputInfos[0].cropInfo = {0, 0, 1920, 0};
  ASSERT_TRUE(MIO_CreateDirectory("./data/file/BKG/7"));
  testsupport::WriteFile(kPath, "former picture");
  const std::size_t before = CardWriteCount();
  EXPECT_EQ(s.Func_PgmCpatureFileProt(Request(8)), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(g_CapturePgm_ProcessStatus.PGMCapture_status, STATUS_PGMCAPTURE_FAIL);
  EXPECT_EQ(CardWriteCount(), before);
  const std::string former = "former picture";
  EXPECT_EQ(File(), Bytes(former.begin(), former.end())) << "the file is left as it was";
}

}  // namespace

