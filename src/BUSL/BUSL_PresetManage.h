// The preset manager: stored presets and their replay.
#pragma once

#include <memory>

class BUSL_PresetManage {
 public:
  void Init();
};

std::unique_ptr<BUSL_PresetManage> BUSL_CreatePresetManageStruct();
