// The protocol manager.
#include "BUSL_ProtocolManage.h"

#include <new>

#include "BUSL_BoxManage.h"
#include "MIO_Log.h"

std::unique_ptr<BUSL_ProtocolManage> BUSL_CreateProtocolManageStruct() {
  return std::unique_ptr<BUSL_ProtocolManage>(new (std::nothrow) BUSL_ProtocolManage());
}

void BUSL_ProtocolManage::Init() {}

void BUSL_ProtocolManage::EventReport(int event_type, std::uint32_t event_arg1,
                                      std::uint32_t event_arg2, std::uint8_t /*ack_need*/) {
  if (event_report_ready.load() != 1) {
    MLOG_WARN("EVENT: report refused, not ready (type %d, 0x%x, 0x%x)", event_type, event_arg1,
              event_arg2);
    return;
  }
}

void BUSL_ProtocolManage::thread_busy_set(int status) {
  if (gpBoxManage == nullptr || gpBoxManage->ProtocolManage == nullptr) return;
  gpBoxManage->ProtocolManage->isThreadBusy.store(status == 1 ? 1 : 0);
}
