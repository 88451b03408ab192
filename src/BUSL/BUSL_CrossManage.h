// The crosspoint manager: routes between card lanes through the back board's crosspoint
// switch chip.
#pragma once

#include <memory>

class BUSL_CrossManage {
 public:
  void Init();
};

std::unique_ptr<BUSL_CrossManage> BUSL_CreateCrossManageStruct();
