// The front-panel manager.
#include "BUSL_LcdManage.h"

#include <cstdio>
#include <new>

#include "BUSL_BoxManage.h"
#include "MIO_Log.h"
#include "MIO_Pthread_Lock.h"

namespace {

void *getSubcardLogReadThread(void *) {
  MIO_SetThreadName("subCardLog");
  MLOG_INFO("FUNCTION: reading the card logs");
  return nullptr;
}

}  // namespace

// A failed allocation gives an empty pointer instead of throwing, so the caller must test the
// result.
std::unique_ptr<BUSL_LcdManage> BUSL_CreateLcdManageStruct() {
  return std::unique_ptr<BUSL_LcdManage>(new (std::nothrow) BUSL_LcdManage());
}

// A null directory leaves the path empty; one longer than 255 bytes is cut to fit.
void BUSL_LcdManage::Init(const char *data_dir) {
  std::snprintf(path, sizeof path, "%s", data_dir ? data_dir : "");
}

void BUSL_LcdManage::Load() {}

void get_subcard_log_resevred() {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (device == nullptr) return;
  // Detached once started, so it must not be joined later; a failed start is not reported to the
  // caller.
  if (MIO_Phread_create(&device->thread_subCardLog, nullptr, getSubcardLogReadThread, device,
                        "subCardLog") == 0)
    MIO_Phread_detach(device->thread_subCardLog, "subCardLog");
}
