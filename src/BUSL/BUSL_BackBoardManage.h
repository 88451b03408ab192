// The back-board manager: the one way to the back board, its microcontroller and, through
// the auxiliary-FPGA link, every card. Created and started by the device manager.
#pragma once

#include <memory>

#include "MIO_AuxFPGA.h"

class BUSL_BackBoardManage {
 public:
  MIO_AuxFPGAClass *auxFPGA = nullptr;

  void Init();
  // Makes the cards take over what was written since the last update. Sends nothing
  // before the end of start-up.
  void FpgaGlobalUpdate();
};

std::unique_ptr<BUSL_BackBoardManage> BUS_BackBoardManageCreate();

// The back-board FPGA reset with PHY check, run once at start after the device manager.
void BackBoardPhyCtl();
