// The preset manager.
#include "BUSL_PresetManage.h"

#include <new>

// Creates the preset manager, giving an empty pointer when memory runs out.
std::unique_ptr<BUSL_PresetManage> BUSL_CreatePresetManageStruct() {
  return std::unique_ptr<BUSL_PresetManage>(new (std::nothrow) BUSL_PresetManage());
}

void BUSL_PresetManage::Init() {}
