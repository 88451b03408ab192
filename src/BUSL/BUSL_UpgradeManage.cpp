// The upgrade manager.
#include "BUSL_UpgradeManage.h"

#include <new>

std::unique_ptr<BUSL_UpgradeManage> BUSL_CreateUpgradeManageStruct() {
  return std::unique_ptr<BUSL_UpgradeManage>(new (std::nothrow) BUSL_UpgradeManage());
}

void BUSL_UpgradeManage::Init() {
  cfgList = ZListClassCreateSimple();
  MIO_pthread_lock_init(EN_LOCK_MUTEX, &mutex, nullptr, "BUSL_UpgradeManage");
}
