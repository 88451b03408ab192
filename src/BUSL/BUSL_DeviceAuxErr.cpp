// Card error recovery: an interrupt of an input card re-reads its connectors' timings and
// brings the layers, the input mosaic and a genlock that follows the input up to date; one
// of an output card refreshes its connect and genlock status. While a capture runs the
// slot is only noted, and the capture replays the noted slots when it ends.
#include "BUSL_DeviceAuxErr.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_FileManage.h"
#include "BUSL_InterfaceManage.h"
#include "BUSL_ScreenListManage.h"
#include "BUSL_Types.h"
#include "MIO_Log.h"
#include "nq_sigslot.h"

namespace {

en_err_code ReadTiming(BUSL_InterfaceManage &interfaces, std::uint8_t slotId,
                       std::uint8_t connectorId, InterfaceTimingChangeInfo *change) {
  return interfaces.Func_GetInterfaceActualTiming(slotId, connectorId, 0, change);
}
en_err_code RecalcLayers(BUSL_ScreenListManage &screens, std::uint8_t screenType,
                         std::uint32_t interfaceId) {
  return screens.Func_CalcParamScreenLayerForSource(screenType, 255, interfaceId, SOURCE_INPUT);
}
int RescanNoVS(BUSL_ScreenListManage &screens) {
  return screens.busl_scan_all_screen_scene_noVS(LAYER_IN_PGM);
}
en_err_code ApplyGenlock(BUSL_DeviceManage &device) {
  return device.BUSL_SetSlotInterfaceGenlock();
}

// How a slot comes to be handled: its interrupt, or the replay after a capture.
enum class Pass { kInterrupt, kReplay };

constexpr std::uint8_t kRecalcScreenTypes[] = {NorScreenType, AuxScreenType, MvrScreenType};
constexpr std::uint32_t kInterfaceIdMask = 0xFFFFFF;  // without the device byte

bool IsInputSlot(int slot) { return slot >= INPUT_SLOT_FIRST && slot <= INPUT_SLOT_LAST; }
bool IsOutputSlot(int slot) { return slot >= OUTPUT_SLOT_FIRST && slot <= OUTPUT_SLOT_LAST; }

// The dependants of an input whose timing changed.
void OnTimingChange(BUSL_DeviceManage &device, std::uint32_t interfaceId, Pass pass) {
  if (BUSL_ScreenListManage *screens = gpBoxManage->ScreenListManage.get()) {
    for (std::uint8_t type : kRecalcScreenTypes)
      g_auxerr_calls.recalc_layers(*screens, type, interfaceId);
    if (pass == Pass::kInterrupt) g_auxerr_calls.rescan_novs(*screens);
  }
  BUSL_Init_MVR2_ForInput();
  genlock_info_t genlock{};
  genlockSignal_info_t signal{};
  device.BUSL_GetGenlockInfoFromData(&genlock);
  device.BUSL_GetGenlockSignalInfoFromData(&signal);
  if (genlock.type == EN_GENLOCK_INPUT && (genlock.interfaceId & kInterfaceIdMask) == interfaceId)
    g_auxerr_calls.apply_genlock(device);
}

// Re-reads the timings of an input card's connectors; the interrupt skips connectors that
// carry no picture out, the replay reads them too.
void RecoverInputSlot(BUSL_DeviceManage &device, std::uint8_t slot, Pass pass) {
  slot_info_t record{};
  device.BUSL_GetSlotInfoFromData(slot, &record);
  BUSL_InterfaceManage *interfaces = BUSL_RootInterfaces();
  if (interfaces == nullptr) MLOG_ERROR("FAULT: POINT: BUSL_InterfaceManage is NULL");
  for (std::uint8_t k = 0; interfaces != nullptr && k < 4; ++k) {
    const card_connectors_info_t &connector = record.connectors[k];
    if (connector.capacityMode == EN_INTERFACE_CAPACITY_MODE_UNVAILD) continue;
    if (pass == Pass::kInterrupt && connector.workMode == EN_INTERFACE_NO_OUT) continue;
    InterfaceTimingChangeInfo change{};
    g_auxerr_calls.read_timing(*interfaces, slot, k, &change);
    if (change.changeStatu) OnTimingChange(device, change.interfaceId, pass);
  }
  if (pass == Pass::kInterrupt) BUSL_DeviceManage::BUSL_SaveLayerFullDetailToFlash();
  if (device.BackBoardData != nullptr) device.BackBoardData->FpgaGlobalUpdate();
}

// One slot's recovery; the caller holds the root lock exclusively.
void RecoverSlot(BUSL_DeviceManage &device, int slot, Pass pass) {
  const auto id = static_cast<std::uint8_t>(slot);
  if (IsInputSlot(slot)) {
    RecoverInputSlot(device, id, pass);
  } else if (IsOutputSlot(slot)) {
    _UpdateInterfaceConnectStatus(&device, id);
    UpdateInterfaceGenlockStatus(&device, id);
  }
}

// Whether the capture an operation asked for still runs, by the capture's own record: the
// operation's copy lags it by up to a progress period, and a card error noted after the
// capture's own replay would never be handled.
bool CaptureStillRuns(const BUSL_TempFile &capture) {
  if (capture.sourceType == CAPTURE_PGM)
    return BUSL_PgmCaptureRuns() || CapturePgm_WithStatus([](CapturePgm_ProcessStatus &s) {
             return s.PGMCapture_status == STATUS_PGMCAPTURE_ING;
           });
  if (capture.sourceType != CAPTURE_Input) return false;
  BUSL_InterfaceManage *interfaces = BUSL_RootInterfaces();
  inputCapture_info_t info{};
  return interfaces != nullptr &&
         interfaces->BUSL_GetInterfaceCaptureInfo(capture.sourceId, &info) == ACK_OK &&
         info.status == STATUS_CAPTURE_ING;
}

// The source of the picture capture that runs now; CAPTURE_IDLE when none does. A finished
// capture's operation stays until its file is committed, but holds nothing back.
source_type_t RunningCapture() {
  BUSL_FileManage *files = gpBoxManage->FileManage.get();
  if (files == nullptr) return CAPTURE_IDLE;
  const BUSL_TempFile *capture = files->Func_TempFileSearchByTempType(EN_OPT_R_LOCK, T_CREAT_PIC);
  const source_type_t source =
      capture != nullptr &&
              ((capture->status == TRANSMITTING && CaptureStillRuns(*capture)) ||
               // A program capture runs on even when the store's copy reads failed (its
               // screen deleted during the read).
               (capture->sourceType == CAPTURE_PGM && BUSL_PgmCaptureRuns()))
          ? capture->sourceType
          : CAPTURE_IDLE;
  files->func_unlock_tempfile(__func__, __LINE__);
  return source;
}

}  // namespace

BUSL_AuxErrCalls g_auxerr_calls = {ReadTiming, RecalcLayers, RescanNoVS, ApplyGenlock};

void OnAuxError(void *data) {
  const auto slot = static_cast<int>(reinterpret_cast<std::intptr_t>(data));
  if (gpBoxManage == nullptr || gpBoxManage->IsRunning == 0) return;
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (device == nullptr) {
    MLOG_ERROR("FAULT: POINT: BUSL_DeviceManage is NULL");
    return;
  }
  {
    MIO_LockGuard pause(device->rwlock_auxErr, device->rwlock_auxErr_name, EN_LOCK_W);
    const source_type_t capture = RunningCapture();
    if (capture == CAPTURE_PGM || capture == CAPTURE_Input) {
      MLOG_INFO("onAuxErr in Capture, type[%d], cardId[%d]", capture, slot);
      if (slot >= 0 && slot < SLOT_NUM) device->auxErr_pause.cardIdlist[slot] = 1;
      return;
    }
  }
  const BUSL_UpgradeManage *upgrade = gpBoxManage->UpgradeManage.get();
  if (upgrade != nullptr && upgrade->sta == UPGRADEING) {
    MLOG_INFO("at Upgrade Period, don't get Card AuxErr Info");
    return;
  }
  MLOG_INFO("INT: OnAuxError:Interrupt cardId[%d]", slot);
  MIO_LockGuard root(gpBoxManage->rwlock_aux_tcp, ROOT_LOCK_NAME, EN_LOCK_W);
  RecoverSlot(*device, slot, Pass::kInterrupt);
}

void BUSL_DeviceManage::scanCardAuxErr() {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (device == nullptr) {
    MLOG_ERROR("FAULT: POINT: BUSL_DeviceManage is NULL");
    return;
  }
  if (gpBoxManage->IsRunning == 0) return;
  std::uint8_t noted[SLOT_NUM];
  {
    MIO_LockGuard pause(device->rwlock_auxErr, device->rwlock_auxErr_name, EN_LOCK_W);
    std::memcpy(noted, device->auxErr_pause.cardIdlist, sizeof noted);
    std::memset(device->auxErr_pause.cardIdlist, 0, sizeof device->auxErr_pause.cardIdlist);
  }
  // Recomputed as an interrupt would be, with client writes held off; the pause lock is
  // never held with the root lock.
  MIO_LockGuard root(gpBoxManage->rwlock_aux_tcp, ROOT_LOCK_NAME, EN_LOCK_W);
  for (int s = 0; s < SLOT_NUM; ++s) {
    if (noted[s] != 1) continue;
    MLOG_INFO("INT: OnAuxError: Interrupt cardId[%d]", s);
    RecoverSlot(*device, s, Pass::kReplay);
  }
  BUSL_SaveLayerFullDetailToFlash();
}

void *threadAuxErr(void *arg) {
  MLOG_INFO("Create thread: threadAuxErr[%d]", static_cast<int>(getpid()));
  MIO_SetThreadName("AuxErr");
  auto *device = static_cast<BUSL_DeviceManage *>(arg);
  NQThreadContext *context = nq_thread_context_new();
  nq_sigslot_listen(context, NQ_SIGNAL_AUX_ERR, OnAuxError);
  // The device never leaves this loop; Dispose (tests) ends it.
  while (!device->stop_threads_.load()) nq_sigslot_dispatch_one(context, 100 * 1000);
  return nullptr;
}
