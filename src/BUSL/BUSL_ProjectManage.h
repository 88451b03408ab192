// The project manager: export and import of the whole configuration as an archive.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <memory>

#include "MIO_Pthread_Lock.h"

struct Project_Status_t {
  // 1 while a project is applied or created.
  std::atomic<int> isProjecting{0};
};

class BUSL_ProjectManage {
 public:
  Project_Status_t project;
  sem_t sem{};
  MIO_pthread_mutex_t mutex{};

  void Init();
};

std::unique_ptr<BUSL_ProjectManage> BUSL_CreateProjectManageStruct();
