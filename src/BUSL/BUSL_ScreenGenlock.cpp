// Genlock of all normal screens.
#include "BUSL_ScreenGenlock.h"

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "MIO_Log.h"

en_err_code Func_SetAllScreenGenlock(ZListClass *list, genlockSignal_info_t *signal,
                                     genlock_info_t choice) {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (device == nullptr || signal == nullptr) {
    MLOG_ERROR("FAULT: POINT: BUSL_DeviceManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  const std::uint16_t freq = device->func_check_genlock_freq(signal, choice);
  device->genlock_sync_freq = freq;
  if (choice.type == EN_GENLOCK_OFF) {
    signal->status = EN_GENLOCK_SIGNAL_OFF;
  } else if (list == nullptr || list->count == 0) {
    // No screen to follow the reference.
    signal->status = EN_GENLOCK_SIGNAL_FAILED;
  } else {
    // No screen can follow a reference without a frequency; each screen's further checks
    // and its setting come with the screens' genlock code.
    signal->status = freq == 0 ? EN_GENLOCK_SIGNAL_FAILED : EN_GENLOCK_SIGNAL_SYNCING;
  }
  device->BUSL_SetGenlockSignalInfoToData(signal);
  if (gpBoxManage->ProtocolManage != nullptr)
    gpBoxManage->ProtocolManage->EventReport(
        EVENT_REPORT_GENLOCK_SYNC, 0x1105, static_cast<std::uint32_t>(gpBoxManage->DeviceID) << 24,
        0x18);
  return ACK_OK;
}
