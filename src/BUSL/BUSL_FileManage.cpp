// The file store.
#include "BUSL_FileManage.h"

#include <cstdio>
#include <new>

#include "MIO_Log.h"
#include "MIO_SDFile.h"

namespace {
constexpr const char *kKeepUserDataMarker = "./data/restore_factory_with_userdata";
}

std::unique_ptr<BUSL_FileManage> BUSL_CreatefileManageStruct() {
  return std::unique_ptr<BUSL_FileManage>(new (std::nothrow) BUSL_FileManage());
}

void BUSL_FileManage::Init(const char *data_dir) {
  std::snprintf(path, sizeof path, "%s", data_dir ? data_dir : "");
}

void BUSL_FileManage::Load() {
  if (MIO_FileExist(kKeepUserDataMarker)) {
    MIO_DeleteFile(kKeepUserDataMarker);
    MLOG_INFO("FUNCTION: user data kept by the factory reset is in place");
  }
}

void BUSL_FileManage::LoadAllImageToDdr() {}
