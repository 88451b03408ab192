// Named locks with per-name logging, and the thread wrapper.
#include "MIO_Pthread_Lock.h"

#include <sys/prctl.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "MIO_Log.h"

// Wraps pthread locks and threads behind calls that carry a name. Lock, try-lock and unlock check
// their arguments, report to a shared table when the caller switches logging on, make the pthread
// call, report again with its result, and then reduce that result to an ACK code. The table is
// consulted for logging only, so a name without a row still locks. The thread calls pass pthread's
// own error numbers through instead, and creation can be made to fail by name.
#define LOCK_ROW(n) \
  { n, EN_DEBUG_NOTICE, 0, 0, 0 }
// A new name needs a row here and a higher LOCK_CTL_EVENT_NUM. One row too many does not compile,
// while one too few leaves a row with an empty name.
log_event_ctl_t lock_ctl_event[LOCK_CTL_EVENT_NUM] = {
    LOCK_ROW("BUSL_DeviceManage"),
    LOCK_ROW("BUSL_AuxiliaryFuncManage"),
    LOCK_ROW("BUSL_InterfaceListManage"),
    LOCK_ROW("BUSL_ScalerManage"),
    LOCK_ROW("BUSL_ScenePlayManage"),
    LOCK_ROW("BUSL_UpgradeManage"),
    LOCK_ROW("ByteBufferClass"),
    LOCK_ROW("event_report_mutex"),
    LOCK_ROW("baseResponsePkgListMutex"),
    LOCK_ROW("subResponsePkgListMutex"),
    LOCK_ROW("auxIOMutex"),
    LOCK_ROW("MIO_ComClass"),
    LOCK_ROW("MIO_I2CClass"),
    LOCK_ROW("MIO_SpiClass"),
    LOCK_ROW("MIO_SpiClass2"),
    LOCK_ROW("MIO_TCPServer"),
    LOCK_ROW("MIO_TCPServer2"),
    LOCK_ROW("MIO_UDPSingleReceiver"),
    LOCK_ROW("MIO_UDPSingleReceiver2"),
    LOCK_ROW("ZListClass"),
    LOCK_ROW("rwlock_File"),
    LOCK_ROW("rwlock_TempFile"),
    LOCK_ROW("rwlock_DdrSend"),
    LOCK_ROW("rwlock_ListLoad"),
    LOCK_ROW("BUSL_NorScreenListManage"),
    LOCK_ROW("BUSL_AUXScreenListManage"),
    LOCK_ROW("BUSL_MVRScreenListManage"),
    LOCK_ROW("BUSL_ScreenManage"),
    LOCK_ROW("BUSL_ProjectManage"),
};
#undef LOCK_ROW

namespace {

bool EventLoggable(int event) { return event >= EN_LOCK_INIT && event <= EN_UNOLOCK; }

// The grade is used directly as an index, so kLevels must keep the order of en_log_grade_t:
// EN_DEBUG_WARN is 3 and picks the fourth entry. A grade outside 0 to 5 gives -1, which silences
// the before and after lines but not the counters.
int GradeLevel(en_log_grade_t grade) {
  static constexpr int kLevels[] = {ZLOG_LEVEL_DEBUG, ZLOG_LEVEL_INFO,  ZLOG_LEVEL_NOTICE,
                                    ZLOG_LEVEL_WARN,  ZLOG_LEVEL_ERROR, ZLOG_LEVEL_FATAL};
  return (grade >= EN_DEBUG && grade <= EN_DEBUG_FATAL) ? kLevels[grade] : -1;
}

// The lock's address as the log lines show it.
int LockId(const void *lock) { return static_cast<int>(reinterpret_cast<std::uintptr_t>(lock)); }

// One report of a lock event, before (EN_LOCK_START) or after (EN_LOCK_END) the call.
void LockReport(int event, int state, int kind, int op, const char *name, const void *lock,
                int ack) {
  log_event_ctl_t *row = nullptr;
  // The match is exact and the first one wins. The scan runs only for calls that have logging on.
  for (auto &r : lock_ctl_event) {
    if (std::strcmp(r.name_id, name) == 0) {
      row = &r;
      break;
    }
  }
  if (row == nullptr) {
    MLOG_ERROR("LOCK: log_grade error!");
    return;
  }
  if (!EventLoggable(event)) {
    MLOG_ERROR("LOCK: lock_attach error!");
    return;
  }
  const char *what = event == EN_UNOLOCK ? "UNLOCK" : "LOCK";
  const int level = GradeLevel(row->log_grade);
  if (level >= 0) {
    if (state == EN_LOCK_START)
      MIO_LOG(level, "%s: lock_type=%d,op=%d,name=%s,lock=%d", what, kind, op, row->name_id,
              LockId(lock));
    else
      MIO_LOG(level, "%s: lock_type=%d,op=%d,name=%s,lock=%d,ack=%d", what, kind, op, row->name_id,
              LockId(lock), ack);
  }
  // Only a call that succeeded is counted, so a busy try-lock (ack EBUSY) leaves the counters
  // alone. A successful try-lock raises lock_timer, because LockCommon reports both forms as
  // EN_LOCK.
  if (state == EN_LOCK_END && ack == 0) {
    // The counters only feed this line; relaxed increments are enough.
    int *counter = event == EN_UNOLOCK ? &row->unlock_timer : &row->lock_timer;
    // The increment must be atomic because the lock itself does not protect the row: several
    // readers may hold it at once, and the unlock report runs after the release.
    __atomic_fetch_add(counter, 1, __ATOMIC_RELAXED);
    MLOG_NOTICE("LOCKTIME: name=%s,lock=%d,unlock=%d", row->name_id,
                __atomic_load_n(&row->lock_timer, __ATOMIC_RELAXED),
                __atomic_load_n(&row->unlock_timer, __ATOMIC_RELAXED));
  }
}

// The checks every operation starts with: name, then lock, then kind.
int CheckArgs(int kind, const void *lock, const char *name) {
  // Checked first because the message for a bad kind prints the name.
  if (name == nullptr) {
    MLOG_ERROR("FAULT: name is NULL");
    return ACK_MANAGE_PARAM_INVALID;
  }
  if (lock == nullptr) {
    MLOG_ERROR("FAULT: lock is NULL");
    return ACK_MANAGE_PARAM_INVALID;
  }
  if (kind != EN_LOCK_RW && kind != EN_LOCK_MUTEX) {
    MLOG_ERROR("%s lock_type is unvaild", name);
    return ACK_MANAGE_PARAM_INVALID;
  }
  return ACK_OK;
}

// Callers can't tell a busy lock from another pthread failure by this code; the raw number appears
// only in the log line's ack.
int PlatformResult(int rc) { return rc == 0 ? ACK_OK : ACK_MANAGE_MIO_ERROR; }

// Takes the lock, blocking or not; `op` has been checked against the kind.
int TakeLock(int kind, void *lock, int op, bool block) {
  if (kind == EN_LOCK_RW) {
    auto *rw = static_cast<pthread_rwlock_t *>(lock);
    if (op == EN_LOCK_R) return block ? pthread_rwlock_rdlock(rw) : pthread_rwlock_tryrdlock(rw);
    return block ? pthread_rwlock_wrlock(rw) : pthread_rwlock_trywrlock(rw);
  }
  auto *mutex = static_cast<pthread_mutex_t *>(lock);
  return block ? pthread_mutex_lock(mutex) : pthread_mutex_trylock(mutex);
}

int LockCommon(const char *fn, int kind, void *lock, const char *name, int op, int log_sw,
               bool block) {
  if (int rc = CheckArgs(kind, lock, name); rc != ACK_OK) return rc;
  // The operation must fit the kind: EN_MUTEX (2) on a read-write lock is refused, and so is
  // EN_LOCK_R (0) on a mutex. TakeLock relies on this, since it treats whatever is not EN_LOCK_R
  // as a write.
  const bool op_ok = kind == EN_LOCK_RW ? (op == EN_LOCK_R || op == EN_LOCK_W) : op == EN_MUTEX;
  if (!op_ok) {
    MLOG_ERROR("%s op is unvaild", name);
    // A try-lock of a read-write lock answers a bad operation like a busy lock.
    return (!block && kind == EN_LOCK_RW) ? ACK_MANAGE_MIO_ERROR : ACK_MANAGE_PARAM_INVALID;
  }
  // LOG_ON is 0, so passing 0 or false as the switch turns logging on.
  const bool log = log_sw == LOG_ON;
  if (log) {
    MLOG_NOTICE("%s: lock_type=%d,name=%s,op=%d", fn, kind, name, op);
    LockReport(EN_LOCK, EN_LOCK_START, kind, op, name, lock, 0);
  }
  const int rc = TakeLock(kind, lock, op, block);
  // On success this report is written while the lock is already held, so logging lengthens the
  // time others wait.
  if (log) LockReport(EN_LOCK, EN_LOCK_END, kind, op, name, lock, rc);
  return PlatformResult(rc);
}

}  // namespace

// The attributes must be of the type that belongs to the kind, as they are cast unchecked; null
// gives pthread's defaults.
int MIO_pthread_lock_init(int kind, void *lock, const void *attr, const char *name) {
  if (int rc = CheckArgs(kind, lock, name); rc != ACK_OK) return rc;
  MLOG_NOTICE("MIO_pthread_lock_init: lock_type=%d,name=%s", kind, name);
  if (kind == EN_LOCK_RW)
    return PlatformResult(pthread_rwlock_init(static_cast<pthread_rwlock_t *>(lock),
                                              static_cast<const pthread_rwlockattr_t *>(attr)));
  return PlatformResult(pthread_mutex_init(static_cast<pthread_mutex_t *>(lock),
                                           static_cast<const pthread_mutexattr_t *>(attr)));
}

const pthread_rwlockattr_t *MIO_ReaderFirstRwlockAttr() {
  // Built once, on the first call, and shared by every caller afterwards, so it must not be
  // changed or destroyed.
  static const pthread_rwlockattr_t attr = [] {
    pthread_rwlockattr_t a;
    pthread_rwlockattr_init(&a);
    pthread_rwlockattr_setkind_np(&a, PTHREAD_RWLOCK_PREFER_READER_NP);
    return a;
  }();
  return &attr;
}

// As pthread requires, nobody may hold the lock or wait for it at this point.
int MIO_pthread_lock_destroy(int kind, void *lock, const char *name) {
  if (int rc = CheckArgs(kind, lock, name); rc != ACK_OK) return rc;
  MLOG_NOTICE("MIO_pthread_lock_destroy: lock_type=%d,name=%s", kind, name);
  if (kind == EN_LOCK_RW)
    return PlatformResult(pthread_rwlock_destroy(static_cast<pthread_rwlock_t *>(lock)));
  return PlatformResult(pthread_mutex_destroy(static_cast<pthread_mutex_t *>(lock)));
}

int MIO_pthread_lock(int kind, void *lock, const char *name, int op, int log_sw) {
  return LockCommon("MIO_pthread_lock", kind, lock, name, op, log_sw, true);
}

int MIO_pthread_trylock(int kind, void *lock, const char *name, int op, int log_sw) {
  return LockCommon("MIO_pthread_trylock", kind, lock, name, op, log_sw, false);
}

int MIO_pthread_unlock(int kind, void *lock, const char *name, int log_sw) {
  if (int rc = CheckArgs(kind, lock, name); rc != ACK_OK) return rc;
  const bool log = log_sw == LOG_ON;
  if (log) {
    MLOG_NOTICE("MIO_pthread_unlock: lock_type=%d,name=%s", kind, name);
    // Unlocking has no operation, so the 0 only fills the op field of the log line and does not
    // mean EN_LOCK_R.
    LockReport(EN_UNOLOCK, EN_LOCK_START, kind, 0, name, lock, 0);
  }
  const int rc = kind == EN_LOCK_RW ? pthread_rwlock_unlock(static_cast<pthread_rwlock_t *>(lock))
                                    : pthread_mutex_unlock(static_cast<pthread_mutex_t *>(lock));
  if (log) LockReport(EN_UNOLOCK, EN_LOCK_END, kind, 0, name, lock, rc);
  return PlatformResult(rc);
}

namespace {
// Holds the caller's pointer, not a copy, so the text must stay valid until another value is set.
std::atomic<const char *> g_create_fault{nullptr};
}

void MIO_SetThreadCreateFaultForTests(const char *name) { g_create_fault.store(name); }

// Returns 0 or an errno value, never an ACK code. A missing thread pointer or start routine gives
// EINVAL without a log line.
int MIO_Phread_create(MIO_pthread_t *thread, const pthread_attr_t *attr,
                      void *(*start_routine)(void *), void *arg, const char *name) {
  if (thread == nullptr || start_routine == nullptr) return EINVAL;
  const char *fault = g_create_fault.load();
  // Names are compared by content, and a thread without a name never matches. The simulated
  // failure is EAGAIN, which pthread_create itself gives when resources run out, and `*thread` is
  // left unwritten.
  const int rc = fault != nullptr && name != nullptr && std::strcmp(fault, name) == 0
                     ? EAGAIN
                     : pthread_create(thread, attr, start_routine, arg);
  if (rc != 0) MLOG_ERROR("ERROR: thread %s not started, error %d", name ? name : "", rc);
  return rc;
}

void MIO_Phread_exit(void *value, const char * /*name*/) { pthread_exit(value); }

// Success means only that the request was delivered; the thread may still be running until a join
// returns.
int MIO_Phread_cancel(MIO_pthread_t thread, const char * /*name*/) {
  return pthread_cancel(thread);
}

// A detached thread can no longer be joined.
int MIO_Phread_detach(MIO_pthread_t thread, const char * /*name*/) {
  return pthread_detach(thread);
}

int MIO_Phread_join(MIO_pthread_t thread, void **result, const char * /*name*/) {
  return pthread_join(thread, result);
}

// Acts on the calling thread only, so it has to run inside the thread being named. Null keeps the
// present name.
void MIO_SetThreadName(const char *name) {
  if (name != nullptr) prctl(PR_SET_NAME, name, 0, 0, 0);
}
