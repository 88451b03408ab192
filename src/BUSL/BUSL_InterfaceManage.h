// The interface manager: the settings of every input and output connector, their files
// under "./data/Interfaces/", and input capture.
#pragma once

#include <memory>

class BUSL_InterfaceManage {
 public:
  char path[256] = {};

  // Keeps the data directory and starts the input-capture listener.
  void Init(const char *data_dir);
};

std::unique_ptr<BUSL_InterfaceManage> BUSL_CreateInterfaceManageStruct();
