// The auxiliary-functions manager.
#include "BUSL_AuxiliaryFuncManage.h"

#include <new>

namespace {
std::atomic<int> s_isPowerOn{0};
}

std::unique_ptr<BUSL_AuxiliaryFuncManage> BUSL_CreateAuxiliaryFuncManageStruct() {
  return std::unique_ptr<BUSL_AuxiliaryFuncManage>(new (std::nothrow) BUSL_AuxiliaryFuncManage());
}

void BUSL_AuxiliaryFuncManage::Init() {
  MIO_pthread_lock_init(EN_LOCK_RW, &rwlock, nullptr, "BUSL_AuxiliaryFuncManage");
}

void BUSL_AuxiliaryFuncManage::Load() { s_isPowerOn.store(1); }

int BUSL_isPowerOn() { return s_isPowerOn.load(); }
