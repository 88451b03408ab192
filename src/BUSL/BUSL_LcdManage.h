// The front-panel manager: the front-panel GUI's settings under "./data/Lcd/" and its
// command group, and the reading of the card logs that it (and the main loop) can ask for.
#pragma once

#include <memory>

class BUSL_LcdManage {
 public:
  char path[256] = {};

  void Init(const char *data_dir);
  void Load();
};

std::unique_ptr<BUSL_LcdManage> BUSL_CreateLcdManageStruct();

// Starts the thread that reads the cards' logs into the card-log directory.
void get_subcard_log_resevred();
