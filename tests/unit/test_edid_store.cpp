// EDID files and the store's confinement: fifos and links inside its folder are refused,
// an offline card exports nothing, and a Q card's no-signal pulse uses the Q reset code.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "BUSL_BoxManage.h"
#include "BUSL_CardAddress.h"
#include "BUSL_FileManage.h"
#include "BUSL_InterfaceManage.h"
#include "InterfaceOnChassis.h"
#include "MIO_SDFile.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class EdidStore : public testsupport::InterfaceOnChassis {
 protected:
  static constexpr std::uint8_t kIn = 1;  // 0x7701
  static constexpr std::uint8_t kEdidId = 0x0B;
  static constexpr std::uint8_t kOutQ = OUTPUT_SLOT_FIRST;  // 0x774F, Q

  void SetUp() override {
    InterfaceOnChassis::SetUp();
    saved_ = g_signal_timing;
    g_signal_timing.novs_pulse_ms = 0;
    Place({{kIn, 0x7701}, {kOutQ, 0x774F, true}});
    root_->FileManage = BUSL_CreatefileManageStruct();
    root_->FileManage->Init("./data/file/");
    root_->BoxManage_LoadFinshFlag = 1;
  }
  void TearDown() override {
    g_signal_timing = saved_;
    InterfaceOnChassis::TearDown();
  }
  BUSL_FileManage &Files() { return *root_->FileManage; }
  BUSL_SignalTiming saved_;
};

// A fifo in the EDID folder is refused at once (19), not waited on with the store's lock
// held.
TEST_F(EdidStore, AFifoAsTheEdidSourceIsRefusedWithoutWaiting) {
  fs::create_directories("./data/file/EDID/11");
  const char *fifo = "./data/file/EDID/11/file.src";
  ASSERT_EQ(mkfifo(fifo, 0600), 0);
  ASSERT_NE(Files().Func_FileRecordAdd(EN_OPT_SELF_LOCK, FILE_EDID, kEdidId, fifo), nullptr);
  auto done = std::async(std::launch::async, [&] { return im().func_set_interface_edid(kEdidId); });
  const bool returned = done.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready;
  if (!returned) {
    // Unblock the reader: a writer that opens and closes gives it end of file.
    const int fd = open(fifo, O_WRONLY);
    if (fd >= 0) close(fd);
  }
  EXPECT_TRUE(returned) << "the import waited on the fifo";
  EXPECT_EQ(done.get(), ACK_MANAGE_RAM_ERROR);
}

// A folder link inside the store would lead outside it: the export refuses it (20).
TEST_F(EdidStore, AnExportThroughALinkedFolderIsRefused) {
  fs::create_directories("./data/file/EDID");
  fs::create_directories("./outside");
  fs::create_directory_symlink(fs::absolute("./outside"), "./data/file/EDID/link");
  EXPECT_EQ(im().func_get_interface_edid("./data/file/EDID/link/file.src", kEdidId),
            ACK_MANAGE_MIO_ERROR);
  EXPECT_FALSE(fs::exists("./outside/file.src")) << "written outside the store";
}

// A linked file inside the store: its target outside the store never reaches the card.
TEST_F(EdidStore, AnImportOfALinkedFileIsRefused) {
  testsupport::WriteFile("./secret.bin", std::string(256, 's'));
  fs::create_directories("./data/file/EDID/11");
  fs::create_symlink(fs::absolute("./secret.bin"), "./data/file/EDID/11/file.src");
  Files().Func_FileRecordAdd(EN_OPT_SELF_LOCK, FILE_EDID, kEdidId, "./data/file/EDID/11/file.src");
  const std::size_t from = CardRequests(kIn).size();
  EXPECT_EQ(im().func_set_interface_edid(kEdidId), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(CardRequests(kIn).size(), from) << "content from outside the store was sent";
}

// An offline input card reads nothing: the export answers 20, writes no file and leaves
// the export record unset.
TEST_F(EdidStore, AnExportOfAnOfflineCardAnswers20AndWritesNothing) {
  SetOnline(kIn, false);
  const char *path = "./data/file/EDID/11/file.src";
  EXPECT_EQ(im().func_get_interface_edid(path, kEdidId), ACK_MANAGE_MIO_ERROR);
  EXPECT_EQ(Files().gst_edid_export_info.n_isValid, 0);
  EXPECT_FALSE(fs::exists(path));
}

// The Q card's no-signal reset pulse goes out with the Q function code.
TEST_F(EdidStore, QCardPulsesWithTheQResetCode) {
  EXPECT_EQ(func_check_card_sys_version(kOutQ), EN_CARD_VERSION_Q);
  EXPECT_EQ(im().Func_SetInterfacenoVS(kOutQ, 0, 0, 1), ACK_OK);
  const std::size_t from = CardRequests(kOutQ).size();
  EXPECT_EQ(im().Func_SetInterfacenoVS(kOutQ, 0, 0, 0), ACK_OK);
  const auto sent = CardRequests(kOutQ);
  ASSERT_EQ(sent.size(), from + 3);
  EXPECT_EQ(sent[from + 1].addr, sent[from + 2].addr);
  EXPECT_EQ(sent[from + 1].addr, 0xEF002600);  // the Q reset code's register
}

}  // namespace
