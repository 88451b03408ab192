// The upgrade manager.
#include "BUSL_UpgradeManage.h"

#include <new>

#include "MIO_Log.h"
#include "MIO_Paths.h"
#include "MIO_SDFile.h"

std::unique_ptr<BUSL_UpgradeManage> BUSL_CreateUpgradeManageStruct() {
  return std::unique_ptr<BUSL_UpgradeManage>(new (std::nothrow) BUSL_UpgradeManage());
}

void BUSL_UpgradeManage::Init() {
  cfgList = ZListClassCreateSimple();
  MIO_pthread_lock_init(EN_LOCK_MUTEX, &mutex, nullptr, "BUSL_UpgradeManage");
}

int Update_back_mcu() {
  const char *path = MIO_Paths().back_mcu_firmware.c_str();
  FILE *fp = MIO_OpenReadFile(path);
  if (fp == nullptr) {
    MLOG_ERROR("ERROR:file MIO_OpenReadFile error(%s)\n", path);
    return 1;
  }
  MIO_CloseFile(fp);
  // The stored copy is encrypted; its decryption comes with the firmware upgrade, and
  // nothing is sent to the microcontroller before it can be decrypted.
  MLOG_ERROR("BACKBOARD: firmware %s cannot be decrypted yet, not sent", path);
  return 1;
}
