// Genlock of the normal screens: the all-screen pass and each screen's part.
#include "BUSL_ScreenGenlock.h"

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_ScreenListManage.h"
#include "BUSL_ScreenManage.h"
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

en_err_code func_check_all_screen_genlock(ZListClass *list, genlockSignal_info_t *,
                                          genlock_info_t genlock, std::uint16_t freq, int *) {
  MLOG_INFO("FUNCTION: func_check_all_screen_genlock(screens=%d,type=%d,freq=%d)",
            list != nullptr ? list->count.load() : 0, genlock.type, freq);
  return ACK_OK;
}

en_err_code func_set_all_screen_genlock(ZListClass *list, genlockSignal_info_t *,
                                        genlock_info_t genlock, std::uint16_t freq) {
  MLOG_INFO("FUNCTION: func_set_all_screen_genlock(screens=%d,type=%d,freq=%d)",
            list != nullptr ? list->count.load() : 0, genlock.type, freq);
  return ACK_OK;
}

// Nothing calls it; kept as the lists' operation, logging only.
en_err_code BUSL_ScreenListManage::Func_BlackAllScreen() {
  MLOG_INFO("FUNCTION: Func_BlackAllScreen");
  return ACK_OK;
}

// One screen's genlock: the check, the setting, free-run, the lock state the cards report
// and the release. Each logs and answers 0 for now, without card traffic.
en_err_code BUSL_ScreenManage::Func_check_screen_genlock(genlockSignal_info_t *,
                                                         genlock_info_t genlock,
                                                         std::uint16_t freq) {
  MLOG_INFO("FUNCTION: Func_check_screen_genlock(screenId=%d,type=%d,freq=%d)", screenId,
            genlock.type, freq);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::Func_CheckTimingParamForSync(genlockSignal_info_t *,
                                                            std::uint16_t freq, genlock_info_t) {
  MLOG_INFO("FUNCTION: Func_CheckTimingParamForSync(screenId=%d,freq=%d)", screenId, freq);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::Func_SetScreenGenlock(genlockSignal_info_t *, genlock_info_t genlock,
                                                     std::uint16_t input_refreshRate) {
  MLOG_INFO("FUNCTION: Func_SetScreenGenlock(screenId=%d,type=%d,refresh=%d)", screenId,
            genlock.type, input_refreshRate);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::func_set_screen_gen_ftb(ftb_mode mode) {
  MLOG_INFO("FUNCTION: func_set_screen_gen_ftb(screenId=%d,mode=%d)", screenId, mode);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::func_check_screen_gen_sta(std::uint8_t onauxerr_slotid,
                                                         genlockSignal_info_t *) {
  MLOG_INFO("FUNCTION: func_check_screen_gen_sta(screenId=%d,slotId=%d)", screenId,
            onauxerr_slotid);
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::Func_CleanScreenGenlock() {
  MLOG_INFO("FUNCTION: Func_CleanScreenGenlock(screenId=%d)", screenId);
  return ACK_OK;
}

en_err_code Func_SetScreenFreeRun(BUSL_ScreenManage *screen, genlockSignal_info_t *, genlock_info_t,
                                  std::uint16_t input_refreshRate, std::uint8_t splitNum) {
  MLOG_INFO("FUNCTION: Func_SetScreenFreeRun(screenId=%d,refresh=%d,splitNum=%d)",
            screen != nullptr ? screen->screenId : 255, input_refreshRate, splitNum);
  return ACK_OK;
}

en_err_code Func_CleanOutputGenlock(BUSL_ScreenManage *screen, std::uint32_t interfaceId) {
  MLOG_INFO("FUNCTION: Func_CleanOutputGenlock(screenId=%d,interfaceId=0x%x)",
            screen != nullptr ? screen->screenId : 255, interfaceId);
  return ACK_OK;
}
