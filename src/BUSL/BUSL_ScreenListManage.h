// The screen-list manager: the lists of normal, AUX and multiviewer screens, their files
// under "./data/ScreenList/", and program-output capture.
#pragma once

#include <memory>

#include "MIO_Pthread_Lock.h"
#include "ZListClass.h"

class BUSL_ScreenListManage {
 public:
  ZListClass *p_Normal_ScreenHead = nullptr;
  ZListClass *p_MVR_ScreenHead = nullptr;
  ZListClass *p_AUX_ScreenHead = nullptr;
  MIO_pthread_rwlock_t rwlock_normal{};
  MIO_pthread_rwlock_t rwlock_MVR{};
  MIO_pthread_rwlock_t rwlock_AUX{};
  char rwlock_normal_name[50] = "BUSL_NorScreenListManage";
  char rwlock_MVR_name[50] = "BUSL_MVRScreenListManage";
  char rwlock_AUX_name[50] = "BUSL_AUXScreenListManage";

  // Locks, lists and the program-capture listener.
  void Init();
  // Creates the stored screens; called with the root lock held shared.
  void Load();
};

std::unique_ptr<BUSL_ScreenListManage> BUSL_CreateScreenListManageStruct();
