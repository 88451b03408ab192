// The crosspoint manager.
#include "BUSL_CrossManage.h"

#include <new>

std::unique_ptr<BUSL_CrossManage> BUSL_CreateCrossManageStruct() {
  return std::unique_ptr<BUSL_CrossManage>(new (std::nothrow) BUSL_CrossManage());
}

void BUSL_CrossManage::Init() {}
