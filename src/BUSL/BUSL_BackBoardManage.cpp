// The back-board manager.
#include "BUSL_BackBoardManage.h"

#include <new>

#include "BUSL_BoxManage.h"
#include "MIO_Log.h"
#include "MIO_Paths.h"
#include "MIO_SDFile.h"
#include "MIO_Time.h"

std::unique_ptr<BUSL_BackBoardManage> BUS_BackBoardManageCreate() {
  return std::unique_ptr<BUSL_BackBoardManage>(new (std::nothrow) BUSL_BackBoardManage());
}

void BUSL_BackBoardManage::Init() {
  auxFPGA = MIO_GetAuxFPGAClassInstance();
  // The link reads and records the slots' card families in the slot records.
  auxFPGA->CardFamily = func_check_card_sys_version;
  auxFPGA->SetCardFamily = BUSL_SetCardProtocolVersion;
}

void BUSL_BackBoardManage::FpgaGlobalUpdate() {
  MLOG_DEBUG("FUNCTION: FpgaGlobalUpdate");
  if (gpBoxManage == nullptr || gpBoxManage->BoxManage_LoadFinshFlag == 0) return;
}

void BackBoardPhyCtl() {
  // The marker may appear a little after start: look for it for up to 10 s.
  const std::string &marker = MIO_Paths().fpga_cfg0;
  const std::uint64_t deadline = MIO_GetMonotonic_ms() + 10000;
  char state = 0;
  for (;;) {
    FILE *fp = MIO_OpenReadFile(marker.c_str());
    if (fp != nullptr) {
      const int got = MIO_ReadCharFromSD(fp, 0, 1, &state);
      MIO_CloseFile(fp);
      if (got == 1) break;
      MLOG_ERROR("BACKBOARD: backboard fpga reset failed!");
    }
    if (MIO_GetMonotonic_ms() >= deadline) return;
    MIO_Sleep_ms(100);
  }
  if (state != '1') {
    MLOG_INFO("BACKBOARD: backboard fpga driver ok, dont need reset!");
    return;
  }
  MLOG_WARN("BACKBOARD: backboard fpga needs a reset");
}
