// Named locks: argument refusals, per-name logging and the scope guard.
#include <gtest/gtest.h>

#include "MIO_Pthread_Lock.h"
#include "TestSupport.h"

namespace {

using testsupport::LogCapture;

// Gives each test one read-write lock and one mutex, both free at the start. Tests must release
// what they take, since TearDown destroys both.
class NamedLock : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MIO_pthread_lock_init(EN_LOCK_RW, &rw, nullptr, "rw"), ACK_OK);
    ASSERT_EQ(MIO_pthread_lock_init(EN_LOCK_MUTEX, &mutex, nullptr, "mutex"), ACK_OK);
  }
  void TearDown() override {
    MIO_pthread_lock_destroy(EN_LOCK_RW, &rw, "rw");
    MIO_pthread_lock_destroy(EN_LOCK_MUTEX, &mutex, "mutex");
  }
  // True when nobody holds the read-write lock in any mode.
  bool RwFree() {
    // A write lock is refused while any reader or writer holds the lock, so one attempt covers
    // both modes. It is released at once, and LOG_OFF keeps the probe out of captured logs and
    // counters.
    if (MIO_pthread_trylock(EN_LOCK_RW, &rw, "rw", EN_LOCK_W, LOG_OFF) != ACK_OK) return false;
    MIO_pthread_unlock(EN_LOCK_RW, &rw, "rw", LOG_OFF);
    return true;
  }
  MIO_pthread_rwlock_t rw{};
  MIO_pthread_mutex_t mutex{};
};

TEST_F(NamedLock, RefusesBadArgumentsWithoutTakingTheLock) {
  struct Case {
    const char *what;
    bool try_lock;
    int kind;
    bool null_lock;
    const char *name;
    int op;
    int expected;
  };
  // The same mistake does not always give the same code: a mutex operation on the read-write lock
  // is ACK_MANAGE_PARAM_INVALID when locking but ACK_MANAGE_MIO_ERROR when trying. Callers that
  // compare codes depend on this difference.
  const Case cases[] = {
      {"rw lock with mutex op", false, EN_LOCK_RW, false, "rw", EN_MUTEX, ACK_MANAGE_PARAM_INVALID},
      {"rw try-lock with mutex op", true, EN_LOCK_RW, false, "rw", EN_MUTEX, ACK_MANAGE_MIO_ERROR},
      {"mutex with write op", false, EN_LOCK_MUTEX, false, "mutex", EN_LOCK_W,
       ACK_MANAGE_PARAM_INVALID},
      {"mutex try-lock with read op", true, EN_LOCK_MUTEX, false, "mutex", EN_LOCK_R,
       ACK_MANAGE_PARAM_INVALID},
      {"unknown kind", false, 7, false, "rw", EN_LOCK_R, ACK_MANAGE_PARAM_INVALID},
      {"no name", false, EN_LOCK_RW, false, nullptr, EN_LOCK_R, ACK_MANAGE_PARAM_INVALID},
      {"no lock", false, EN_LOCK_RW, true, "rw", EN_LOCK_R, ACK_MANAGE_PARAM_INVALID},
  };
  for (const auto &c : cases) {
    // The unknown kind 7 gets the read-write lock, so that only its kind is wrong.
    void *lock = c.null_lock ? nullptr : (c.kind == EN_LOCK_MUTEX ? static_cast<void *>(&mutex)
                                                                  : static_cast<void *>(&rw));
    const int rc = c.try_lock ? MIO_pthread_trylock(c.kind, lock, c.name, c.op, LOG_OFF)
                              : MIO_pthread_lock(c.kind, lock, c.name, c.op, LOG_OFF);
    EXPECT_EQ(rc, c.expected) << c.what;
    // Both locks are probed after every case, whichever was passed, to show that the refusal came
    // before anything was taken.
    EXPECT_TRUE(RwFree()) << c.what;
    // Taken with the plain pthread call, where 0 means it was free, then released so that the next
    // case starts from the same state.
    EXPECT_EQ(pthread_mutex_trylock(&mutex), 0) << c.what;
    pthread_mutex_unlock(&mutex);
  }
}

TEST_F(NamedLock, UnlockWithoutNameReleasesNothing) {
  ASSERT_EQ(MIO_pthread_lock(EN_LOCK_RW, &rw, "rw", EN_LOCK_W, LOG_OFF), ACK_OK);
  EXPECT_EQ(MIO_pthread_unlock(EN_LOCK_RW, &rw, nullptr, LOG_OFF), ACK_MANAGE_PARAM_INVALID);
  // Even a reader is turned away, which proves the write lock survived the refused unlock.
  EXPECT_EQ(MIO_pthread_trylock(EN_LOCK_RW, &rw, "rw", EN_LOCK_R, LOG_OFF), ACK_MANAGE_MIO_ERROR);
  EXPECT_EQ(MIO_pthread_unlock(EN_LOCK_RW, &rw, "rw", LOG_OFF), ACK_OK);
  EXPECT_TRUE(RwFree());
}

TEST_F(NamedLock, SharedHoldersExcludeWriters) {
  ASSERT_EQ(MIO_pthread_lock(EN_LOCK_RW, &rw, "rw", EN_LOCK_R, LOG_OFF), ACK_OK);
  // Two shared holds are now open on the same lock, so two unlocks are needed below before a
  // writer can enter.
  EXPECT_EQ(MIO_pthread_trylock(EN_LOCK_RW, &rw, "rw", EN_LOCK_R, LOG_OFF), ACK_OK);
  EXPECT_EQ(MIO_pthread_trylock(EN_LOCK_RW, &rw, "rw", EN_LOCK_W, LOG_OFF), ACK_MANAGE_MIO_ERROR);
  MIO_pthread_unlock(EN_LOCK_RW, &rw, "rw", LOG_OFF);
  MIO_pthread_unlock(EN_LOCK_RW, &rw, "rw", LOG_OFF);
  EXPECT_TRUE(RwFree());
}

TEST_F(NamedLock, LogsTableNamesAndCountsSuccessfulOperations) {
  LogCapture log;
  log_event_ctl_t &row = lock_ctl_event[10];
  // The row is reached by position; this stops the test if the table order has changed, before
  // another name's counters are compared.
  ASSERT_STREQ(row.name_id, "auxIOMutex");
  // The counters belong to a global table and may already have moved, so the test compares against
  // these starting values.
  const int locks = row.lock_timer, unlocks = row.unlock_timer;

  ASSERT_EQ(MIO_pthread_lock(EN_LOCK_MUTEX, &mutex, "auxIOMutex", EN_MUTEX, LOG_ON), ACK_OK);
  ASSERT_EQ(MIO_pthread_unlock(EN_LOCK_MUTEX, &mutex, "auxIOMutex", LOG_ON), ACK_OK);

  EXPECT_EQ(row.lock_timer, locks + 1);
  EXPECT_EQ(row.unlock_timer, unlocks + 1);
  EXPECT_EQ(row.try_lock_timer, 0);
  // Before and after each call, at the row's grade (notice).
  EXPECT_EQ(log.Count("NOTICE LOCK: lock_type=1,op=2,name=auxIOMutex,lock="), 2);
  EXPECT_EQ(log.Count("NOTICE UNLOCK: lock_type=1,op=0,name=auxIOMutex,lock="), 2);
  // Only the line written after a call carries the result, so one lock and one unlock give two.
  EXPECT_EQ(log.Count(",ack=0"), 2);
  // The counts are logged after each operation. Starting from 5 and 5, the lock logs
  // lock=6,unlock=5 and the unlock then logs lock=6,unlock=6.
  EXPECT_EQ(log.Count("LOCKTIME: name=auxIOMutex,lock=" + std::to_string(locks + 1) +
                      ",unlock=" + std::to_string(unlocks)),
            1);
  EXPECT_EQ(log.Count("LOCKTIME: name=auxIOMutex,lock=" + std::to_string(locks + 1) +
                      ",unlock=" + std::to_string(unlocks + 1)),
            1);
  EXPECT_EQ(log.Count("log_grade error"), 0);
}

TEST_F(NamedLock, UnknownNameLogsAnErrorAndStillLocks) {
  LogCapture log;
  ASSERT_EQ(MIO_pthread_lock(EN_LOCK_RW, &rw, "not_in_table", EN_LOCK_W, LOG_ON), ACK_OK);
  // Shows that the lock was really taken, despite the error logged for its name.
  EXPECT_FALSE(RwFree());
  ASSERT_EQ(MIO_pthread_unlock(EN_LOCK_RW, &rw, "not_in_table", LOG_ON), ACK_OK);
  EXPECT_TRUE(RwFree());
  // Two errors for each call, over one lock and one unlock. With no table row there is nothing to
  // count, hence no LOCKTIME line.
  EXPECT_EQ(log.Count("ERROR LOCK: log_grade error!"), 4);
  EXPECT_EQ(log.Count("LOCKTIME"), 0);
}

TEST_F(NamedLock, LogOffWritesNothingAndCountsNothing) {
  LogCapture log;
  log_event_ctl_t &row = lock_ctl_event[10];
  const int locks = row.lock_timer;
  ASSERT_EQ(MIO_pthread_lock(EN_LOCK_MUTEX, &mutex, "auxIOMutex", EN_MUTEX, LOG_OFF), ACK_OK);
  // The read-write lock borrows the mutex's name: the name selects the log row and need not belong
  // to the lock passed.
  ASSERT_EQ(MIO_pthread_trylock(EN_LOCK_RW, &rw, "auxIOMutex", EN_LOCK_R, LOG_OFF), ACK_OK);
  MIO_pthread_unlock(EN_LOCK_RW, &rw, "auxIOMutex", LOG_OFF);
  MIO_pthread_unlock(EN_LOCK_MUTEX, &mutex, "auxIOMutex", LOG_OFF);
  EXPECT_EQ(row.lock_timer, locks);
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(NamedLock, GuardReleasesOnScopeExitAndOnlyWhatItHolds) {
  {
    MIO_LockGuard guard(rw, "rw", EN_LOCK_W);
    EXPECT_TRUE(guard.Held());
    EXPECT_FALSE(RwFree());
  }
  EXPECT_TRUE(RwFree());
  {
    MIO_LockGuard guard(mutex, "mutex");
    // A nonzero result means the guard holds the mutex.
    EXPECT_NE(pthread_mutex_trylock(&mutex), 0);
    guard.Unlock();
    // Taken and released by the test while the guard is still in scope; after an early Unlock the
    // guard no longer owns the mutex and must leave it alone at scope exit.
    EXPECT_EQ(pthread_mutex_trylock(&mutex), 0);
    pthread_mutex_unlock(&mutex);
  }
  {
    // A refused lock is not released by the guard.
    MIO_LockGuard guard(rw, nullptr, EN_LOCK_R);
    EXPECT_EQ(guard.Result(), ACK_MANAGE_PARAM_INVALID);
    // The test takes the lock itself inside the refused guard's scope. If the guard's destructor
    // released it, the lock would be free after the block and the check there would fail.
    ASSERT_EQ(MIO_pthread_lock(EN_LOCK_RW, &rw, "rw", EN_LOCK_W, LOG_OFF), ACK_OK);
  }
  EXPECT_FALSE(RwFree());
  MIO_pthread_unlock(EN_LOCK_RW, &rw, "rw", LOG_OFF);
}

}  // namespace
