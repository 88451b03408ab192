// Power supplies and the external genlock: which supplies are known models, the poll of
// the back board's reference measurement, the genlock applied to the normal screens, and
// the frequency checks the screens' genlock code uses.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_ScreenGenlock.h"
#include "BUSL_ScreenListManage.h"
#include "BUSL_ScreenManage.h"
#include "MIO_Bytes.h"
#include "MIO_Log.h"
#include "busl_ddr_manage.h"

// Checks the power supplies against a table of known models and keeps the genlock state in step
// with the external reference. A polling thread reads the back board, stores the measurement in
// AuxGenlock, and on a real change updates the stored signal state, applies the genlock to the
// normal screens and queues an event. The frequency checks later work from that stored measurement
// or, for an input reference, from the connector's measured timing. The signal state must be
// stored before the genlock is applied, because applying it reads the state back from the store.
BUSL_GenlockTiming g_genlock_timing;

namespace {

// The connector-table index of a genlock choice; false for a connector the table lacks (a
// connector number above 3 would otherwise name another slot's connector).
bool ConnectorIndex(const genlock_interface_t &connector, unsigned *index) {
  *index = connector.slotId * 4u + connector.connectorId;
  // The index is written even when the answer is false, so callers must test the result before
  // using it. Slot 0 with connector 5 would give 5, the place of slot 1's connector 1.
  return connector.connectorId < 4 && *index < INTERFACE_CONNECTOR_NUM;
}

enum en_power_match : std::uint8_t { NO_NEED_CHECK = 0, NEED_CHECK = 1 };

// One known supply. The manufacturer is compared for each row, the model and version only where
// their flag says so. The texts must keep their ending zero because StartsWith measures them with
// strlen; a 14-character model such as U1A-D10800-DRB just fits.
struct power_firm_t {
  char mfr_id[15];
  char mfr_model[15];
  en_power_match check_mfr_model;
  std::uint8_t ver_id[6];
  en_power_match check_ver_id;
};

const power_firm_t power_firm_info[] = {
    {"Great Wall", "GW-CRPS800N2", NEED_CHECK, {}, NO_NEED_CHECK},
    {"Great Wall", "CRPS1300D2", NEED_CHECK, {}, NO_NEED_CHECK},
    {"ASPOWER", "U1A-D10800-DRB", NEED_CHECK, {}, NO_NEED_CHECK},
    {"ASPOWER", "U1A-D11200-DRB", NEED_CHECK, {}, NO_NEED_CHECK},
    {"ARTESYN", "", NO_NEED_CHECK, {0x06, 0x00, 0x05, 0x00, 0x00, 0x05}, NEED_CHECK},
};

// The record's text starts with the row's (the record's field need not end in a zero).
bool StartsWith(const char (&field)[15], const char *row) {
  // Only the row's length is compared, so a supply that reports extra characters after a known
  // model name still matches.
  const std::size_t n = std::strlen(row);
  return n <= sizeof field && std::memcmp(field, row, n) == 0;
}

bool Recognised(const extpwr_info_t &supply, const power_firm_t &row) {
  // A row that asks for neither check would accept a supply on its manufacturer's name alone, so
  // it matches nothing.
  if (row.check_mfr_model != NEED_CHECK && row.check_ver_id != NEED_CHECK) return false;
  if (!StartsWith(supply.mfr_id, row.mfr_id)) return false;
  if (row.check_mfr_model == NEED_CHECK && !StartsWith(supply.mfr_model, row.mfr_model))
    return false;
  return row.check_ver_id != NEED_CHECK ||
         std::memcmp(supply.ver_id, row.ver_id, sizeof row.ver_id) == 0;
}

// Frame rates a genlocked 3G-SDI output card can follow.
constexpr std::uint16_t k3GSdiModel = 0x774E;
constexpr std::uint32_t k3GSdiRates[] = {2398, 2400, 2500, 2997, 3000, 5000, 5994, 6000};

BUSL_ScreenListManage *ScreenList() {
  return gpBoxManage != nullptr ? gpBoxManage->ScreenListManage.get() : nullptr;
}

bool HasNormalScreens() {
  BUSL_ScreenListManage *list = ScreenList();
  return list != nullptr && list->p_Normal_ScreenHead != nullptr &&
         list->p_Normal_ScreenHead->count > 0;
}

// The slot of a screen's first output; false for a screen without outputs.
bool FirstOutputSlot(const BUSL_ScreenManage &screen, std::uint8_t *slot) {
  DAT_DataClass *mosaic = screen.pScreenMosaicData;
  // A read past the outputs would add one.
  if (mosaic == nullptr || mosaic->GetArrayValidNum("outputs") <= 0) return false;
  const int id = mosaic->GetArray3Int("outputs", 0, "interfaceId", "slotId", -1);
  // The -1 default for a missing slot id is refused here, as is a number beyond the slot table.
  if (id < 0 || id >= SLOT_NUM) return false;
  *slot = static_cast<std::uint8_t>(id);
  return true;
}

}  // namespace

// Turns the count of a 125 MHz clock over one reference period into hundredths of a hertz,
// dropping the fraction: 2500000 gives 50 Hz, returned as 5000. Zero is answered first to avoid
// the division. The result keeps 16 bits, so a count below 190735 would exceed 65535 and wrap;
// going through 64 bits keeps that conversion defined.
std::uint16_t BUSL_GenlockCountFreq(std::uint32_t count) {
  if (count == 0) return 0;
  const double freq = 125000000.0 / count * 100;
  return static_cast<std::uint16_t>(static_cast<std::uint64_t>(freq) & 0xFFFF);
}

// Both supplies are judged and stored even when the first is unknown; one unknown supply is enough
// to make the result ACK_MANAGE_PARAM_INVALID.
en_err_code BUSL_DeviceManage::BUSL_GetPowerInfo() {
  if (BackBoardData == nullptr) {
    MLOG_ERROR("FAULT: POINT: BackBoardData is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  const Ext_Power_Sta_t status = BackBoardData->ExtPowerStatus();
  const extpwr_info_t *supplies[POWER_NUM] = {&status.pwr0_info, &status.pwr1_info};
  en_err_code result = ACK_OK;
  for (int i = 0; i < POWER_NUM; ++i) {
    // The status starts as an error and only a matching row clears it. The supply's own signal is
    // stored beside it and plays no part in the match.
    power_info_t power{static_cast<std::uint8_t>(i), static_cast<en_power_signal>(supplies[i]->sta),
                       EN_POWER_ERROR};
    for (const power_firm_t &row : power_firm_info) {
      if (!Recognised(*supplies[i], row)) continue;
      power.status = EN_POWER_OK;
      break;
    }
    if (power.status != EN_POWER_OK) {
      MLOG_ERROR("FAULT: i >= power_info");
      result = ACK_MANAGE_PARAM_INVALID;
    }
    BUSL_SetPowerInfoToData(&power, static_cast<std::uint8_t>(i));
  }
  return result;
}

void BUSL_DeviceManage::InquireExtGenlockSignal_Pass() {
  if (get_mainrun_flag()) return;
  if (BackBoardData == nullptr) {
    MLOG_ERROR("FAULT: POINT: BackBoardData is NULL");
    return;
  }
  // The old measurement must be taken before the new one replaces it. An unstable one counts as 0,
  // so a returning signal shows up as a change of its whole count.
  const AuxGenlockParam_t before = BackBoardData->AuxGenlock.load();
  const std::uint32_t previous = before.ext_stable != 0 ? before.ext_freq : 0;
  std::uint8_t raw[6] = {};
  const en_err_code res = BackBoardData->readBackBoard(AUX_ADDR_GENLOCK, raw, sizeof raw);
  // A failed read leaves the last measurement and the signal state as they were, so one bad
  // transfer is not taken for a lost reference.
  if (res != ACK_OK) {
    MLOG_ERROR("FAULT: InquireExtGenlockSignal ERR(res=%d) \n", res);
    return;
  }
  AuxGenlockParam_t now{raw[0], raw[1], MIO_LoadU32(raw + 2)};
  // An unstable signal clears both frequencies. A stable one with a zero count leaves
  // ext_genlock_freq at its earlier value.
  if (now.ext_stable == 0) {
    now.ext_freq = 0;
    ext_genlock_freq = 0;
  } else if (now.ext_freq != 0) {
    ext_genlock_freq = BUSL_GenlockCountFreq(now.ext_freq);
  }
  BackBoardData->AuxGenlock.store(now);

  // The read, change and store of the signal state and the re-apply as one genlock pass.
  const BUSL_GenlockHold hold;
  genlockSignal_info_t signal{};
  genlock_info_t choice{};
  BUSL_GetGenlockSignalInfoFromData(&signal);
  BUSL_GetGenlockInfoFromData(&choice);
  if (signal.status != EN_GENLOCK_SIGNAL_OFF && choice.type == EN_GENLOCK_GENLOCK) {
    // Subtracting the smaller count from the larger keeps the unsigned difference from wrapping.
    const std::uint32_t change =
        now.ext_freq > previous ? now.ext_freq - previous : previous - now.ext_freq;
    // Differences of up to 15 counts from the previous pass are treated as jitter: 2500000 to
    // 2500010 does nothing, 2500000 to 2500016 applies the genlock again.
    if (now.ext_stable == 1 && change > 15 && now.ext_freq != 0) {
      signal.extSignalIn = EN_EXTSIGNAL_ACCESS;
      // With no normal screen there is nothing to synchronise, so the state goes straight to
      // failed.
      signal.status = HasNormalScreens() ? EN_GENLOCK_SIGNAL_SYNCING : EN_GENLOCK_SIGNAL_FAILED;
      BUSL_SetGenlockSignalInfoToData(&signal);
      BUSL_SetSlotInterfaceGenlock();
      BUSL_QueueGenlockEvent(EVENT_REPORT_GENLOCK_SYNC);
    } else {
      MLOG_DEBUG("GENLOCK: extGenlock failed ext_stable=%d,extSignalIn=%d", now.ext_stable,
                 static_cast<int>(signal.extSignalIn));
      // Acts once per loss: extSignalIn is cleared below, so later passes without a signal no
      // longer differ. It may hold a frequency instead of a flag, which still differs from 0.
      if (now.ext_stable != signal.extSignalIn && now.ext_stable == 0) {
        signal.status = EN_GENLOCK_SIGNAL_FAILED;
        signal.extSignalIn = 0;
        BUSL_SetGenlockSignalInfoToData(&signal);
        BUSL_QueueGenlockEvent(EVENT_REPORT_GENLOCK_SYNC);
        BUSL_SetSlotInterfaceGenlock();
      }
    }
  }
  // Reports presence whatever the genlock choice is, even when genlock is off. A loss handled
  // above has already set extSignalIn to 0 and is not reported again as a link change.
  if ((now.ext_stable == 1 && signal.extSignalIn == 0) ||
      (now.ext_stable == 0 && signal.extSignalIn != 0)) {
    signal.extSignalIn = now.ext_stable;
    BUSL_SetGenlockSignalInfoToData(&signal);
    BUSL_QueueGenlockEvent(EVENT_REPORT_GENLOCK_LINKED);
  }
}

void *InquireExtGenlockSignal_Pthread(void *arg) {
  MIO_SetThreadName("InquireExtGenlockSignal");
  auto *device = static_cast<BUSL_DeviceManage *>(arg);
  if (device == nullptr) {
    MLOG_ERROR("FAULT: POINT: BUSL_DeviceManage is NULL");
    return nullptr;
  }
  // The first pass runs before any wait; the thread ends when PauseThread answers false.
  do {
    device->InquireExtGenlockSignal_Pass();
  } while (device->PauseThread(g_genlock_timing.poll_ms));
  return nullptr;
}

// Answers ACK_OK even when the genlock could not be applied, so callers must look at the stored
// signal state for the outcome. Without a screen list there are no screens to report, so the
// method stores and reports the state itself.
en_err_code BUSL_DeviceManage::BUSL_SetSlotInterfaceGenlock() {
  genlockSignal_info_t signal{};
  genlock_info_t choice{};
  BUSL_GetGenlockSignalInfoFromData(&signal);
  BUSL_GetGenlockInfoFromData(&choice);
  BUSL_ScreenListManage *list = ScreenList();
  if (list == nullptr) {
    MLOG_ERROR("ERR: pScreenList is NULL");
    signal.status =
        choice.type == EN_GENLOCK_OFF ? EN_GENLOCK_SIGNAL_OFF : EN_GENLOCK_SIGNAL_FAILED;
    BUSL_SetGenlockSignalInfoToData(&signal);
    BUSL_QueueGenlockEvent(EVENT_REPORT_GENLOCK_SYNC);
    return ACK_OK;
  }
  // The screens report their own outcome in the signal state they store.
  Func_SetAllScreenGenlock(list->p_Normal_ScreenHead, &signal, choice);
  return ACK_OK;
}

// Returns the frequency of the chosen reference and marks the signal failed when it cannot be
// used. An external reference is computed from the last polled count, an input reference from its
// connector's measured timing. Only the caller's signal is changed; nothing is stored.
std::uint16_t BUSL_DeviceManage::func_check_genlock_freq(genlockSignal_info_t *signal,
                                                         genlock_info_t choice) {
  if (signal == nullptr) return 0;
  if (choice.type == EN_GENLOCK_GENLOCK) {
    const std::uint32_t count =
        BackBoardData != nullptr ? BackBoardData->AuxGenlock.load().ext_freq : 0;
    const std::uint16_t freq = BUSL_GenlockCountFreq(count);
    // The frequency stands for "present".
    if (count != 0) signal->extSignalIn = freq;
    if (freq == 0) signal->status = EN_GENLOCK_SIGNAL_FAILED;
    // The check gets a copy, so a rate the output cards cannot follow fails the signal while the
    // measured frequency is still returned. The input case below passes its own variable and
    // returns 0 then.
    std::uint32_t copy = freq;
    BUSL_ScreenListManage *list = ScreenList();
    *signal = Func_Check3GSDIGenlockStatus(list != nullptr ? list->p_Normal_ScreenHead : nullptr,
                                           &copy, *signal);
    return freq;
  }
  // A choice written by a client may name a connector the table does not have.
  unsigned index = 0;
  // These values stand when there is no interface manager to supply a measurement.
  BUSL_MeasuredTiming timing{60, 1920, 1080};
  BUSL_InterfaceManage *interfaces = BUSL_RootInterfaces();
  if (!ConnectorIndex(choice.interface, &index)) {
    MLOG_ERROR("FAULT: genlock interface slotId[%d],connectorId[%d] outside the connector table",
               choice.interface.slotId, choice.interface.connectorId);
    signal->status = EN_GENLOCK_SIGNAL_FAILED;
    return 0;
  }
  if (interfaces != nullptr) interfaces->MeasuredTiming(index, &timing);
  // Other choice types get the refresh value alone, without the output card check or a change of
  // status.
  if (choice.type != EN_GENLOCK_INPUT) return static_cast<std::uint16_t>(timing.refresh);
  std::uint32_t freq = static_cast<std::uint16_t>(timing.refresh);
  BUSL_ScreenListManage *list = ScreenList();
  *signal = Func_Check3GSDIGenlockStatus(list != nullptr ? list->p_Normal_ScreenHead : nullptr,
                                         &freq, *signal);
  if (timing.width == 0 || timing.height == 0 || freq == 0)
    signal->status = EN_GENLOCK_SIGNAL_FAILED;
  return static_cast<std::uint16_t>(freq);
}

// Checks the rate against the card behind each normal screen's first output; further outputs of a
// screen are not examined. The signal comes in and goes back by value, while a refused rate is set
// to 0 through the pointer. A 3G-SDI card accepts 5000, but 4800 fails the signal.
genlockSignal_info_t BUSL_DeviceManage::Func_Check3GSDIGenlockStatus(ZListClass *screens,
                                                                     std::uint32_t *freq,
                                                                     genlockSignal_info_t signal) {
  if (screens == nullptr || freq == nullptr) return signal;
  // A return inside the callback ends only that screen's check. Once the rate is 0, later 3G-SDI
  // screens refuse it too, so a failure is not undone.
  BUSL_ForEachNormalScreen(screens, [&](BUSL_ScreenManage *screen) {
    if (screen == nullptr) {
      *freq = 0;
      return;
    }
    std::uint8_t slot = 0;
    if (!FirstOutputSlot(*screen, &slot)) return;
    slot_info_t record{};
    // Screens with another card model, or whose slot record cannot be read, put no limit on the
    // rate.
    if (BUSL_GetSlotInfoFromData(slot, &record) != ACK_OK || record.modelId != k3GSdiModel) return;
    if (std::find(std::begin(k3GSdiRates), std::end(k3GSdiRates), *freq) != std::end(k3GSdiRates))
      return;
    signal.status = EN_GENLOCK_SIGNAL_FAILED;
    *freq = 0;
  });
  return signal;
}

// Gives the reference frequency for a choice and signal state that the caller supplies. On an
// error, *freq is left untouched.
en_err_code BUSL_DeviceManage::BUSL_GetGenlockRefInfo(genlock_info_t choice,
                                                      genlockSignal_info_t signal,
                                                      std::uint16_t *freq) {
  if (freq == nullptr) {
    MLOG_ERROR("FAULT: POINT: freq is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  switch (choice.type) {
    case EN_GENLOCK_GENLOCK:
      // Without an external signal *freq keeps the caller's value although the answer is ACK_OK,
      // so it should be initialised before the call.
      if (signal.extSignalIn != 0)
        *freq = BUSL_GenlockCountFreq(
            BackBoardData != nullptr ? BackBoardData->AuxGenlock.load().ext_freq : 0);
      break;
    case EN_GENLOCK_INPUT: {
      // Every connector of the table may be the reference, input slot 8's included.
      unsigned index = 0;
      BUSL_MeasuredTiming timing{60, 1920, 1080};
      if (!ConnectorIndex(choice.interface, &index)) {
        MLOG_ERROR("FAULT: slotId[%d],connectorId[%d]", choice.interface.slotId,
                   choice.interface.connectorId);
        return ACK_MANAGE_PARAM_INVALID;
      }
      BUSL_InterfaceManage *interfaces = BUSL_RootInterfaces();
      if (interfaces != nullptr) interfaces->MeasuredTiming(index, &timing);
      *freq = static_cast<std::uint16_t>(timing.refresh);
      break;
    }
    default:
      *freq = 0;
      break;
  }
  return ACK_OK;
}

// Events are dropped silently while the box or its protocol manager does not exist. The device id
// goes in the top byte, so id 3 becomes 0x03000000; widening it to unsigned first keeps ids of 128
// and above out of a sign bit.
void BUSL_QueueGenlockEvent(int kind) {
  if (gpBoxManage == nullptr || gpBoxManage->ProtocolManage == nullptr) return;
  gpBoxManage->ProtocolManage->EventReport(
      kind, 0x1105, static_cast<std::uint32_t>(gpBoxManage->DeviceID) << 24, 0x18);
}
