// Named locks and the thread wrapper. Every lock of the program is taken through these
// calls with its name, which selects optional per-lock logging from a fixed table.
#pragma once

#include <pthread.h>

#include "MIO_ErrCode.h"

typedef pthread_rwlock_t MIO_pthread_rwlock_t;
typedef pthread_mutex_t MIO_pthread_mutex_t;
typedef pthread_t MIO_pthread_t;

enum en_pthread_lock_type_t { EN_LOCK_RW = 0, EN_LOCK_MUTEX = 1 };
enum en_lock_op_t { EN_LOCK_R = 0, EN_LOCK_W = 1, EN_MUTEX = 2 };
enum en_log_sw_t { LOG_ON = 0, LOG_OFF = 1 };
enum en_lock_event_t {
  EN_LOCK_INIT = 0,
  EN_LOCK = 1,
  EN_TRYLOCK = 2,
  EN_UNOLOCK = 3,
  EN_LOCK_DESTROY = 4
};
enum _en_lock_state_t { EN_LOCK_START = 0, EN_LOCK_END = 1 };
enum en_log_grade_t {
  EN_DEBUG = 0,
  EN_DEBUG_INFO = 1,
  EN_DEBUG_NOTICE = 2,
  EN_DEBUG_WARN = 3,
  EN_DEBUG_ERROR = 4,
  EN_DEBUG_FATAL = 5,
};

// One row of the lock-logging table.
struct log_event_ctl_t {
  char name_id[50];
  en_log_grade_t log_grade;
  int lock_timer;
  int try_lock_timer;
  int unlock_timer;
};

inline constexpr int LOCK_CTL_EVENT_NUM = 29;
extern log_event_ctl_t lock_ctl_event[LOCK_CTL_EVENT_NUM];

// The lock argument is a MIO_pthread_rwlock_t or a MIO_pthread_mutex_t, as the kind says.
// Results: 0, ACK_MANAGE_PARAM_INVALID for a bad argument, ACK_MANAGE_MIO_ERROR when the
// platform call fails (or, for try-lock, the lock is busy).
int MIO_pthread_lock_init(int kind, void *lock, const void *attr, const char *name);
int MIO_pthread_lock_destroy(int kind, void *lock, const char *name);
int MIO_pthread_lock(int kind, void *lock, const char *name, int op, int log_sw);
int MIO_pthread_trylock(int kind, void *lock, const char *name, int op, int log_sw);
int MIO_pthread_unlock(int kind, void *lock, const char *name, int log_sw);
// Attributes of a read-write lock whose readers never queue behind a waiting writer, for
// locks that a thread may take for reading again while it already holds them so.
const pthread_rwlockattr_t *MIO_ReaderFirstRwlockAttr();

// Holds a named lock for a scope, so that no early return can leave it held.
class MIO_LockGuard {
 public:
  MIO_LockGuard(MIO_pthread_rwlock_t &lock, const char *name, en_lock_op_t op,
                en_log_sw_t log_sw = LOG_OFF)
      : kind_(EN_LOCK_RW), lock_(&lock), name_(name), log_sw_(log_sw) {
    result_ = MIO_pthread_lock(kind_, lock_, name_, op, log_sw_);
  }
  // The same for a lock that may be missing: nothing is held then.
  MIO_LockGuard(MIO_pthread_rwlock_t *lock, const char *name, en_lock_op_t op,
                en_log_sw_t log_sw = LOG_OFF)
      : kind_(EN_LOCK_RW), lock_(lock), name_(name), log_sw_(log_sw) {
    result_ = lock != nullptr ? MIO_pthread_lock(kind_, lock_, name_, op, log_sw_)
                              : ACK_MANAGE_PARAM_INVALID;
  }
  MIO_LockGuard(MIO_pthread_mutex_t &lock, const char *name, en_log_sw_t log_sw = LOG_OFF)
      : kind_(EN_LOCK_MUTEX), lock_(&lock), name_(name), log_sw_(log_sw) {
    result_ = MIO_pthread_lock(kind_, lock_, name_, EN_MUTEX, log_sw_);
  }
  ~MIO_LockGuard() { Unlock(); }
  MIO_LockGuard(const MIO_LockGuard &) = delete;
  MIO_LockGuard &operator=(const MIO_LockGuard &) = delete;

  // The result of taking the lock; the guard releases only a lock it holds.
  int Result() const { return result_; }
  bool Held() const { return result_ == ACK_OK; }
  void Unlock() {
    if (result_ == ACK_OK) {
      MIO_pthread_unlock(kind_, lock_, name_, log_sw_);
      result_ = ACK_MANAGE_PARAM_INVALID;
    }
  }

 private:
  int kind_;
  void *lock_;
  const char *name_;
  int log_sw_;
  int result_;
};

// Thread wrapper. The name texts are for the reader of the call only: each thread body
// names itself with MIO_SetThreadName as its first action.
int MIO_Phread_create(MIO_pthread_t *thread, const pthread_attr_t *attr,
                      void *(*start_routine)(void *), void *arg, const char *name);
void MIO_Phread_exit(void *value, const char *name);
int MIO_Phread_cancel(MIO_pthread_t thread, const char *name);
int MIO_Phread_detach(MIO_pthread_t thread, const char *name);
int MIO_Phread_join(MIO_pthread_t thread, void **result, const char *name);

// Makes the creation of threads started under this name fail (tests only; null ends it).
void MIO_SetThreadCreateFaultForTests(const char *name);

// Names the calling thread (prctl PR_SET_NAME; the kernel keeps 15 characters).
void MIO_SetThreadName(const char *name);
