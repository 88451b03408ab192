// The layer record pool and its image file, and the main-run flag.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "MIO_ErrCode.h"
#include "MIO_SDFile.h"
#include "TestSupport.h"
#include "busl_ddr_manage.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Init() also reads the image file if there is one, so calling this a second time in a test acts
// like a restart of the program.
std::unique_ptr<busl_ddrmanage> NewPool() {
  std::unique_ptr<busl_ddrmanage> pool(busl_creat_ddrmanage_struct());
  pool->Init();
  return pool;
}

// Turns a record pointer into its position: a record 3 * LAYER_RECORD_SIZE bytes after the start
// gives 3. The division rounds down and nothing is checked, so pass only pointers handed out by
// this same pool.
int IndexOf(busl_ddrmanage &pool, void *record) {
  return static_cast<int>((static_cast<std::uint8_t *>(record) - pool.base.start_addr) /
                          LAYER_RECORD_SIZE);
}

// A separate directory per test matters because some tests write an image that the next NewPool()
// would load, while others count on finding none.
class Pool : public ::testing::Test {
 protected:
  TempDir dir_{true};
};

TEST_F(Pool, StartsEmptyWithoutAnImage) {
  auto pool = NewPool();
  // A null from ddr_search means the record is not in use; the lookup does not reserve it.
  for (int i = 0; i < DDR_LAYER_UNIT_NUM; ++i) EXPECT_EQ(pool->ddr_search(EN_DDR_LAYER, i), nullptr);
  EXPECT_EQ(pool->ddr_search(EN_DDR_LAYER, -1), nullptr);
  EXPECT_EQ(pool->ddr_search(EN_DDR_TYPE_INVALID, 0), nullptr);
  EXPECT_EQ(pool->ddr_register(EN_DDR_TYPE_INVALID), nullptr);
}

TEST_F(Pool, HandsOutEveryRecordOnceAndZeroesReturnedOnes) {
  auto pool = NewPool();
  std::vector<void *> records;
  for (int i = 0; i < DDR_LAYER_UNIT_NUM; ++i) {
    records.push_back(pool->ddr_register(EN_DDR_LAYER));
    ASSERT_NE(records.back(), nullptr) << i;
    EXPECT_EQ(IndexOf(*pool, records.back()), i);
  }
  // All 316 records are out, so the pool answers null instead of reusing one.
  EXPECT_EQ(pool->ddr_register(EN_DDR_LAYER), nullptr) << "the 317th";
  // Filling the record with a non-zero byte first makes the later zero check mean something. Since
  // record 5 is the only free one, the next request has to return it.
  std::memset(records[5], 0xAB, LAYER_RECORD_SIZE);
  EXPECT_EQ(pool->ddr_unregister(EN_DDR_LAYER, records[5]), ACK_OK);
  void *again = pool->ddr_register(EN_DDR_LAYER);
  EXPECT_EQ(again, records[5]);
  EXPECT_TRUE(std::all_of(static_cast<std::uint8_t *>(again),
                          static_cast<std::uint8_t *>(again) + LAYER_RECORD_SIZE,
                          [](std::uint8_t b) { return b == 0; }));
  // Anything that is not a record in use is refused and changes nothing.
  EXPECT_EQ(pool->ddr_unregister(EN_DDR_LAYER, static_cast<std::uint8_t *>(records[7]) + 1),
            ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(pool->ddr_unregister(EN_DDR_TYPE_INVALID, records[7]), ACK_MANAGE_RAM_ERROR);
  // After the refused calls record 7 is still in use at the same address.
  EXPECT_EQ(pool->ddr_search(EN_DDR_LAYER, 7), records[7]);
  pool->ddr_unregister(EN_DDR_LAYER, records[7]);
  // The second return of the same record is refused because it is no longer in use.
  EXPECT_EQ(pool->ddr_unregister(EN_DDR_LAYER, records[7]), ACK_MANAGE_RAM_ERROR);
}

TEST_F(Pool, ImageRoundTrip) {
  {
    auto pool = NewPool();
    for (int i = 0; i < 4; ++i) pool->ddr_register(EN_DDR_LAYER);
    // Freeing record 1 leaves a gap between used records, so the image has to keep which records
    // are in use and not just how many.
    pool->ddr_unregister(EN_DDR_LAYER, pool->ddr_search(EN_DDR_LAYER, 1));
    std::memset(pool->ddr_search(EN_DDR_LAYER, 3), 0x5A, LAYER_RECORD_SIZE);
    ASSERT_EQ(pool->SaveLayerFullDetail(), ACK_OK);
    EXPECT_EQ(pool->save_flag, 0);
  }
  EXPECT_EQ(MIO_GetFileSize(DDR_FILE_PATH), DDR_FILE_SIZE);
  const std::string image = ReadFile(DDR_FILE_PATH);
  EXPECT_EQ(static_cast<std::uint8_t>(image[DDR_FILE_SIZE - 2]), 0x86);
  EXPECT_EQ(static_cast<std::uint8_t>(image[DDR_FILE_SIZE - 1]), 0xAE);
  // The image begins with the in-use marks, one every 8 bytes: record 0 at byte 0, record 1 at
  // byte 8, record 2 at byte 16. Only the freed record 1 reads 0.
  EXPECT_EQ(image[0], 1);
  EXPECT_EQ(image[8], 0);
  EXPECT_EQ(image[16], 1);

  auto back = NewPool();
  EXPECT_NE(back->ddr_search(EN_DDR_LAYER, 0), nullptr);
  EXPECT_EQ(back->ddr_search(EN_DDR_LAYER, 1), nullptr);
  auto *r3 = static_cast<std::uint8_t *>(back->ddr_search(EN_DDR_LAYER, 3));
  ASSERT_NE(r3, nullptr);
  EXPECT_EQ(r3[0], 0x5A);
  // Checking the first and the last byte shows that the record came back in full and at the right
  // offset.
  EXPECT_EQ(r3[LAYER_RECORD_SIZE - 1], 0x5A);
  EXPECT_EQ(back->ddr_search(EN_DDR_LAYER, 4), nullptr);
  EXPECT_EQ(IndexOf(*back, back->ddr_register(EN_DDR_LAYER)), 1) << "the freed one is first";
}

TEST_F(Pool, RejectsImagesOfTheWrongSizeOrTrailer) {
  {
    auto pool = NewPool();
    pool->ddr_register(EN_DDR_LAYER);
    pool->SaveLayerFullDetail();
  }
  const std::string good = ReadFile(DDR_FILE_PATH);
  std::string bad_trailer = good;
  bad_trailer.back() = static_cast<char>(0xAF);
  // One byte short, one byte long, and the right size with its last byte changed from 0xAE to
  // 0xAF. The last one can only be caught by looking at the trailer.
  for (const std::string &image : {good.substr(0, good.size() - 1), good + "x", bad_trailer}) {
    WriteFile(DDR_FILE_PATH, image);
    auto pool = NewPool();
    // A rejected image leaves the pool empty but usable; the reason shows only when the read is
    // asked for directly, as in the next line.
    EXPECT_EQ(pool->ddr_search(EN_DDR_LAYER, 0), nullptr) << image.size();
    EXPECT_EQ(pool->ddr_file_process(DDR_FILE_READ), ACK_MANAGE_RAM_ERROR);
  }
}

// A save that dies between writing and renaming leaves the previous image whole.
TEST_F(Pool, InterruptedSaveLeavesThePreviousImage) {
  auto pool = NewPool();
  pool->ddr_register(EN_DDR_LAYER);
  ASSERT_EQ(pool->SaveLayerFullDetail(), ACK_OK);
  const std::string previous = ReadFile(DDR_FILE_PATH);
  // A second record makes the new image differ from the previous one, so a file replaced too early
  // would be noticed.
  pool->ddr_register(EN_DDR_LAYER);
  const pid_t pid = testsupport::ForkWhenQuiet();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The hook runs in the child only and ends it at the rename step, when the new content has
    // been written but has not taken the old file's place.
    MIO_SetFileFaultHook([](MIO_FileStage stage, const char *) -> bool {
      if (stage == MIO_FileStage::Rename) _exit(0);
      return false;
    });
    pool->SaveLayerFullDetail();
    // Reached only if the hook did not end the process. Exit code 1 then fails the check in the
    // parent. _exit also keeps the child from running destructors such as the one of the shared
    // TempDir.
    _exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadFile(DDR_FILE_PATH), previous);
  // A failed write is not retried by itself: the mark is clear, the next save writes again.
  MIO_SetFileFaultHook([](MIO_FileStage s, const char *) { return s == MIO_FileStage::Write; });
  EXPECT_NE(pool->SaveLayerFullDetail(), ACK_OK);
  // The hook stays set until it is cleared, so leaving it in place would make later saves fail
  // too.
  MIO_SetFileFaultHook(nullptr);
  EXPECT_EQ(pool->save_flag, 0);
  EXPECT_EQ(pool->SaveLayerFullDetail(), ACK_OK);
  EXPECT_NE(ReadFile(DDR_FILE_PATH), previous);
}

// A write that fails at any step, or cannot start because the folder cannot be made,
// answers the pool's own code and keeps the previous image.
TEST_F(Pool, FailedSaveAnswersRamError) {
  auto pool = NewPool();
  pool->ddr_register(EN_DDR_LAYER);
  ASSERT_EQ(pool->SaveLayerFullDetail(), ACK_OK);
  const std::string previous = ReadFile(DDR_FILE_PATH);
  pool->ddr_register(EN_DDR_LAYER);
  // A lambda without captures cannot see the loop variable, so the stage to fail at is passed
  // through a static.
  static MIO_FileStage failing;
  for (MIO_FileStage stage : {MIO_FileStage::Write, MIO_FileStage::Sync, MIO_FileStage::Rename}) {
    failing = stage;
    MIO_SetFileFaultHook([](MIO_FileStage s, const char *) { return s == failing; });
    EXPECT_EQ(pool->SaveLayerFullDetail(), ACK_MANAGE_RAM_ERROR) << static_cast<int>(stage);
    MIO_SetFileFaultHook(nullptr);
    EXPECT_EQ(ReadFile(DDR_FILE_PATH), previous) << static_cast<int>(stage);
  }
  // A plain file named "data" blocks the creation of the folder. The real folder has to go first,
  // as both cannot share the name.
  std::filesystem::remove_all("data");
  WriteFile("data", "a file where the folder belongs");
  EXPECT_EQ(pool->SaveLayerFullDetail(), ACK_MANAGE_RAM_ERROR);
}

TEST_F(Pool, ConcurrentUsersNeverShareARecord) {
  auto pool = NewPool();
  constexpr int kThreads = 6, kRounds = 2000;
  // Sized before the threads start, so the outer vector does not move, and thread t touches
  // held[t] alone. No lock is needed here.
  std::vector<std::vector<void *>> held(kThreads);
  std::atomic<int> conflicts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it. The references stay valid since
    // all threads are joined before the function ends.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if (void *r = pool->ddr_register(EN_DDR_LAYER)) {
          // Each holder stamps its record; another stamp would mean a shared record.
          auto *b = static_cast<std::uint8_t *>(r);
          // Records are handed out zeroed and stamps run from 1 to 6, so a non-zero first byte
          // means that somebody else still holds this one.
          if (b[0] != 0) ++conflicts;
          b[0] = static_cast<std::uint8_t>(t + 1);
          held[t].push_back(r);
        }
        // Caps a thread at 41 records for a moment, 6 * 41 = 246 in all, below the 316 of the
        // pool. The release on every third round mixes returns with requests from the start.
        if (held[t].size() > 40 || (i % 3 == 0 && !held[t].empty())) {
          void *r = held[t].back();
          held[t].pop_back();
          if (static_cast<std::uint8_t *>(r)[0] != t + 1) ++conflicts;
          if (pool->ddr_unregister(EN_DDR_LAYER, r) != ACK_OK) ++conflicts;
        }
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(conflicts, 0);
  // The set drops duplicates, so its size matches the sum of the lists only if no record is held
  // twice.
  std::set<void *> all;
  for (auto &h : held) all.insert(h.begin(), h.end());
  size_t total = 0;
  for (auto &h : held) total += h.size();
  EXPECT_EQ(all.size(), total);
}

TEST(MainRunFlag, StaysSetWhileAnyHolderRemains) {
  EXPECT_FALSE(get_mainrun_flag());
  EXPECT_EQ(get_mainrun_flag_pri(), EN_MAINRUN_PRI_INVALID);
  // A request ending while the image loader holds the flag leaves it set.
  cfg_mainrun_flag(1, EN_MAINRUN_PRI_HIGH);
  // The reported priority is the highest one held, so a later LOW does not hide HIGH.
  cfg_mainrun_flag(1, EN_MAINRUN_PRI_LOW);
  EXPECT_EQ(get_mainrun_flag_pri(), EN_MAINRUN_PRI_HIGH);
  cfg_mainrun_flag(0, EN_MAINRUN_PRI_LOW);
  EXPECT_TRUE(get_mainrun_flag());
  cfg_mainrun_flag(0, EN_MAINRUN_PRI_HIGH);
  EXPECT_FALSE(get_mainrun_flag());
  EXPECT_EQ(get_mainrun_flag_pri(), EN_MAINRUN_PRI_INVALID);
  // Two requests at once: the first to end does not clear it for the other.
  cfg_mainrun_flag(1, EN_MAINRUN_PRI_LOW);
  // Holders are counted per priority: two sets need two clears, and after the first clear LOW is
  // still reported.
  cfg_mainrun_flag(1, EN_MAINRUN_PRI_LOW);
  cfg_mainrun_flag(0, EN_MAINRUN_PRI_LOW);
  EXPECT_TRUE(get_mainrun_flag());
  EXPECT_EQ(get_mainrun_flag_pri(), EN_MAINRUN_PRI_LOW);
  cfg_mainrun_flag(0, EN_MAINRUN_PRI_LOW);
  EXPECT_FALSE(get_mainrun_flag());
  // A clear without a holder changes nothing.
  cfg_mainrun_flag(0, EN_MAINRUN_PRI_HIGH);
  cfg_mainrun_flag(1, EN_MAINRUN_PRI_MID);
  // Clearing HIGH must not release the MID holder. The extra HIGH clear before it must not leave a
  // count below zero either.
  cfg_mainrun_flag(0, EN_MAINRUN_PRI_HIGH);
  EXPECT_TRUE(get_mainrun_flag());
  cfg_mainrun_flag(0, EN_MAINRUN_PRI_MID);
  EXPECT_FALSE(get_mainrun_flag());
}

}  // namespace
