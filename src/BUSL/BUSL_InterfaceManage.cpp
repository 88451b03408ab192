// The interface manager.
#include "BUSL_InterfaceManage.h"

#include <cstdio>
#include <new>

#include "BUSL_BoxManage.h"
#include "MIO_Log.h"
#include "MIO_Pthread_Lock.h"
#include "nq_sigslot.h"

namespace {

void CaptureInput_Handle(gpointer /*request*/) { MLOG_INFO("FUNCTION: CaptureInput_Handle"); }

void *thread_CaptureInput(void *) {
  MIO_SetThreadName("thread_CaptureInput");
  NQThreadContext *context = nq_thread_context_new();
  nq_sigslot_listen(context, NQ_SIGNAL_CAPTURE_INPUT, CaptureInput_Handle);
  nq_sigslot_run(context);
}

bool ValidTriple(std::uint8_t slot, std::uint8_t connector, std::uint8_t split) {
  return slot < SLOT_NUM && connector < 4 && split == 0;
}

}  // namespace

std::unique_ptr<BUSL_InterfaceManage> BUSL_CreateInterfaceManageStruct() {
  return std::unique_ptr<BUSL_InterfaceManage>(new (std::nothrow) BUSL_InterfaceManage());
}

BUSL_InterfaceManage *BUSL_RootInterfaces() {
  return gpBoxManage != nullptr ? gpBoxManage->InterfaceManage.get() : nullptr;
}

BUSL_InterfaceManage::~BUSL_InterfaceManage() = default;

void BUSL_InterfaceManage::Init(const char *data_dir) {
  std::snprintf(path, sizeof path, "%s", data_dir ? data_dir : "");
  MIO_pthread_t thread;
  if (MIO_Phread_create(&thread, nullptr, thread_CaptureInput, this, "thread_CaptureInput") == 0)
    MIO_Phread_detach(thread, "thread_CaptureInput");
}

en_err_code BUSL_InterfaceManage::BUSL_CreateAndLoadInterface(std::uint8_t slotID,
                                                              std::uint8_t connectorID,
                                                              std::uint8_t splitID,
                                                              std::uint16_t modelID,
                                                              std::uint8_t /*load_en*/) {
  if (!ValidTriple(slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  BUSL_ConnectorData &record = ConnectorData[slotID * 4 + connectorID];
  if (record.IsCreate) return ACK_MANAGE_RAM_ERROR;
  record.IsCreate = 1;
  record.modelID = modelID;
  return ACK_OK;
}

en_err_code BUSL_InterfaceManage::BUSL_DeleteInterface(std::uint8_t slotID,
                                                       std::uint8_t connectorID,
                                                       std::uint8_t splitID,
                                                       std::uint8_t /*resetEn*/,
                                                       std::uint8_t /*rm_en*/) {
  if (!ValidTriple(slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  BUSL_ConnectorData &record = ConnectorData[slotID * 4 + connectorID];
  if (!record.IsCreate) return ACK_MANAGE_RAM_ERROR;
  record.IsCreate = 0;
  return ACK_OK;
}

bool BUSL_InterfaceManage::BUSL_GetInterfaceiSignal(std::uint8_t, std::uint8_t, std::uint8_t) {
  return false;
}

en_err_code BUSL_InterfaceManage::BUSL_SetInterfaceOutputiSignal(std::uint8_t, std::uint8_t,
                                                                 std::uint8_t, std::uint8_t) {
  return ACK_OK;
}

en_err_code BUSL_InterfaceManage::Func_GetInterfaceActualTiming(std::uint8_t, std::uint8_t,
                                                                std::uint8_t,
                                                                InterfaceTimingChangeInfo *) {
  return ACK_OK;
}

void BUSL_InterfaceManage::InterfaceDirectory(std::uint8_t slotID, std::uint8_t connectorID,
                                              std::uint8_t splitID, char *out,
                                              std::size_t size) const {
  std::snprintf(out, size, "%sInterface%02x%02x%02x%02x/", path, 0, slotID, connectorID, splitID);
}
