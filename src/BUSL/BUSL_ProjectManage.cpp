// The project manager.
#include "BUSL_ProjectManage.h"

#include <new>

#include "MIO_Log.h"

// Creates the project manager, empty when memory runs out; Init readies its mutex and a semaphore
// whose first wait blocks.
std::unique_ptr<BUSL_ProjectManage> BUSL_CreateProjectManageStruct() {
  return std::unique_ptr<BUSL_ProjectManage>(new (std::nothrow) BUSL_ProjectManage());
}

void BUSL_ProjectManage::Init() {
  if (sem_init(&sem, 0, 0) != 0) MLOG_ERROR("ERROR: project semaphore not created");
  MIO_pthread_lock_init(EN_LOCK_MUTEX, &mutex, nullptr, "project_mutex");
}
