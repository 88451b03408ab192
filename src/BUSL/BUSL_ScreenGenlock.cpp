// Genlock of the normal screens: the all-screen pass (every screen checked against the
// reference, then every screen set), each screen's check, its setting or free-run on the
// auxiliary FPGA's port routing and its output cards, the blanking while the lock is
// acquired, the lock state the cards report, and the release of a screen or of one output.
#include "BUSL_ScreenGenlock.h"

#include <cstdlib>

#include "BUSL_BackBoardManage.h"
#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_InterfaceManage.h"
#include "BUSL_ScreenListManage.h"
#include "BUSL_ScreenManage.h"
#include "MIO_Log.h"

std::atomic<std::uint16_t> g_genlock_last_freq{0};

namespace {

MIO_pthread_mutex_t g_genlock_pass = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
constexpr const char *kGenlockPassName = "genlock_pass_mutex";

ZListClass *RootNormalList() {
  BUSL_ScreenListManage *lists =
      gpBoxManage != nullptr ? gpBoxManage->ScreenListManage.get() : nullptr;
  return lists != nullptr ? lists->p_Normal_ScreenHead : nullptr;
}

// The 12G-SDI output card: its FPGA may lose stability (lock state 3), which forces
// free-run, and it needs a pass after the reference appears before it can be set.
constexpr std::uint16_t k12GSdi = 0x774F;
// The input card that numbers its reference connectors in pairs, at its own register.
constexpr std::uint16_t kPairedRefInput = 0x770A;
constexpr std::uint32_t kRefSelectAddr = 0x190007FF;
constexpr std::uint32_t kRefSelectPairAddr = 0x19000010;
// The pixel clock a genlocked output may run at: from the floor to its capacity's ceiling.
constexpr std::uint64_t kPixelClockFloor = 25000000;
constexpr std::uint64_t kPixelClockSl = 165000000;
constexpr std::uint64_t kPixelClockDl = 297000000;
constexpr std::uint64_t kPixelClock4k = 594000000;

bool SlotOnline(std::uint8_t slot) {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  en_slot_online_state online = EN_CARD_OFFLINE;
  return device != nullptr && device->BUSL_GetSlotOnlineInfoFromData(slot, &online) == ACK_OK &&
         online == EN_CARD_ONLINE;
}

Subcard_Interface_Mode_t InterfaceMode(std::uint8_t slot) {
  Subcard_Interface_Mode_t mode{};
  mode.interface_choose_mode = EN_INTERFACE_CHOOSE_UNVAILD;
  if (BUSL_DeviceManage *device = BUSL_RootDevice())
    device->BUSL_GetSubcardInterfaceMode(slot, &mode);
  return mode;
}

// True, with the missing object's message logged, when `p` is null.
bool Missing(const void *p, const char *message) {
  if (p != nullptr) return false;
  MLOG_ERROR("%s", message);
  return true;
}

// Card sub-channels per output: 2 for DL, 4 for 4K, 1 otherwise.
std::uint8_t SplitNumber(en_intreaface_capacity_mode capacity) {
  return capacity == EN_INTERFACE_DL ? 2 : capacity == EN_INTERFACE_4K ? 4 : 1;
}

// The output of interface id `id` of the screen, or false (logged) when it is not on an
// output card's slot: its port would fall outside the auxiliary FPGA's ports and its
// channels outside the root's masks.
bool GenlockOutput(const BUSL_ScreenManage &s, std::uint32_t id, screen_output_id_t *out) {
  const screen_output_id_t o = BUSL_SplitOutputId(id);
  if (o.slot < OUTPUT_SLOT_FIRST || o.slot > OUTPUT_SLOT_LAST ||
      o.connector >= SLOT_VIDEO_CONNECTOR_NUM) {
    MLOG_ERROR("FAULT: genlock: screen %d output 0x%x is not on an output card: skipped",
               s.screenId, id);
    return false;
  }
  *out = o;
  return true;
}

// Calls fn(i, output) for each output of the screen on an output card, in screen order.
template <class Fn>
void ForEachGenlockOutput(const BUSL_ScreenManage &s, Fn &&fn) {
  for (int i = 0; i < s.OutInterfaceNum && i < SCREEN_OUTPUT_NUM; ++i) {
    screen_output_id_t o{};
    if (GenlockOutput(s, s.OutInterfaceId[i], &o)) fn(i, o);
  }
}

// Calls fn(i, output, record) for each output of the screen whose slot is online, in
// screen order, with its slot record.
template <class Fn>
void ForEachOnlineOutput(BUSL_ScreenManage &s, Fn &&fn) {
  ForEachGenlockOutput(s, [&](int i, const screen_output_id_t &o) {
    if (SlotOnline(o.slot)) fn(i, o, BUSL_ScreenSlotRecord(o.slot));
  });
}

// Calls fn(index) for each card sub-channel of output i, parts 0 to splitNum - 1 in order;
// a part without a sub-channel (logged where it is numbered) is skipped.
template <class Fn>
void ForEachSubChannel(BUSL_ScreenManage &s, std::uint8_t splitNum, int i, std::uint8_t slot,
                       Fn &&fn) {
  const Subcard_Interface_Mode_t mode = InterfaceMode(slot);
  for (std::uint8_t k = 0; k < splitNum; ++k) {
    const std::uint32_t index =
        getSubCardSplitIndex(&s, splitNum, static_cast<std::uint32_t>(i), k, mode);
    if (index < SLOT_VIDEO_CONNECTOR_NUM) fn(static_cast<int>(index));
  }
}

std::uint8_t ChannelId(std::uint8_t slot, int index) {
  return static_cast<std::uint8_t>(slot * 4 + index);
}

// The connector's genlock flags in its interface record.
void MarkGenlock(const screen_output_id_t &o, std::uint8_t need, std::uint8_t type) {
  BUSL_InterfaceManage *im = BUSL_RootInterfaces();
  if (im == nullptr || o.slot >= SLOT_NUM || o.connector >= SLOT_VIDEO_CONNECTOR_NUM) return;
  BUSL_InterfaceHold hold(*im, o.slot, o.connector);
  hold.data().needGenLock = need;
  hold.data().genLockType = type;
}

// The screen's fibre blocks again, carrying `rate` as its frame rate.
void ResendFibre(BUSL_ScreenManage &s, std::uint16_t model, int rate) {
  s.frame_rate = rate;
  s.Func_SetScreenFiberOptParam();
  if (BUSL_IsFibreHdmiDpModel(model)) s.Func_SetScreenFiberOptModeParam();
}

// The refresh of the output's measured timing, as the fibre cards are told after a release.
int RealRefresh(const screen_output_id_t &o) {
  video_timing_t timing{};
  BUSL_InterfaceManage *im = BUSL_RootInterfaces();
  if (im != nullptr)
    im->BUSL_GetInterfaceRealTiming(BUSL_JoinOutputId(o.slot, o.connector), &timing);
  return timing.freq;
}

// The reference input card told which of its connectors is the reference.
void SelectReferenceInput(const genlock_info_t &genlock) {
  BUSL_BackBoardManage *board = BUSL_RootBackBoard();
  if (board == nullptr) return;
  const std::uint8_t slot = genlock.interface.slotId;
  // A choice a client wrote may name a slot the chassis does not have.
  if (slot >= SLOT_NUM) {
    MLOG_ERROR("FAULT: genlock reference slot %d is not a slot of the chassis", slot);
    return;
  }
  const slot_info_t record = BUSL_ScreenSlotRecord(slot);
  const bool paired = record.modelId == kPairedRefInput;
  std::uint8_t connector =
      paired ? genlock.interface.connectorId / 2 : genlock.interface.connectorId;
  const pro_subcard_t request = BUSL_CardRequest(RES, record.modelId, slot, CH_00, &connector, 1);
  const en_err_code sent =
      board->WriteCard_FPGA(&request, paired ? kRefSelectPairAddr : kRefSelectAddr);
  if (sent != ACK_OK)
    MLOG_ERROR("FAULT: genlock reference select of slot %d Error (%d)", slot, sent);
}

// Releases the genlock of one output of the screen, on connector `o` of its card: its
// channels lose genlock and sync type; a fibre card is told the measured frame rate.
void ReleaseOutput(BUSL_ScreenManage &s, const screen_output_id_t &o, std::uint8_t splitNum,
                   bool lock) {
  if (!SlotOnline(o.slot)) return;
  const slot_info_t record = BUSL_ScreenSlotRecord(o.slot);
  if (BUSL_IsFibreModel(record.modelId)) {
    const int rate = RealRefresh(o);
    {
      MIO_LockGuard own(lock ? &s.rwlock : nullptr, s.lock_name, EN_LOCK_W);
      s.frame_rate = rate;
    }
    s.Func_SetScreenFiberOptParam();
    if (BUSL_IsFibreHdmiDpModel(record.modelId)) s.Func_SetScreenFiberOptModeParam();
  }
  const Subcard_Interface_Mode_t mode = InterfaceMode(o.slot);
  for (std::uint8_t k = 0; k < splitNum; ++k) {
    const std::uint32_t index = getConnectorSplitIndex(o.connector, splitNum, k, mode);
    if (index >= SLOT_VIDEO_CONNECTOR_NUM) continue;
    const std::uint8_t channel = ChannelId(o.slot, static_cast<int>(index));
    Func_SubOutput_GenlockENSta(channel, 0);
    Func_SubOutput_genlock_synctype(channel, 0, 0, BUSL_DeviceGenlockStatus());
  }
  MarkGenlock(o, 0, 0);
}

// Sub-channels per output for a release; 0 for a capacity that has none.
std::uint8_t ReleaseSplitNumber(const BUSL_ScreenManage &s) {
  switch (s.screen_src_cap) {
    case EN_INTERFACE_SL:
      return 1;
    case EN_INTERFACE_DL:
      return 2;
    case EN_INTERFACE_4K:
      return 4;
    default:
      MLOG_ERROR("FAULT: BUSL_ScreenManage screen_src_cap[%d] is unvalid", s.screen_src_cap);
      return 0;
  }
}

void SaveGenlockSignal(BUSL_ScreenManage &s, int status) {
  if (s.p_screen_genlockSignal_data == nullptr) return;
  s.p_screen_genlockSignal_data->SetInt("status", status);
  _SaveDataInScreen(s.p_screen_genlockSignal_data);
}

}  // namespace

en_err_code func_check_genlock_freq(std::uint16_t itfc_freq, std::uint16_t input_freq) {
  // An output without a refresh cannot be compared: it cannot follow.
  if (itfc_freq == 0) return ACK_MANAGE_DATA_MISMATCH;
  const int rate = 1000 * std::abs(itfc_freq - input_freq) / itfc_freq;
  return rate < 6 ? ACK_OK : ACK_MANAGE_DATA_MISMATCH;
}

// --- The passes over the list ---

BUSL_GenlockHold::BUSL_GenlockHold() : BUSL_GenlockHold(RootNormalList()) {}

// The list first: a deletion holds it for writing and must find no pass under way.
BUSL_GenlockHold::BUSL_GenlockHold(ZListClass *list)
    : list_(BUSL_ReadNormalScreenList(list)), pass_(g_genlock_pass, kGenlockPassName) {}

en_err_code Func_SetAllScreenGenlock(ZListClass *list, genlockSignal_info_t *signal,
                                     genlock_info_t choice) {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (Missing(device, "FAULT: POINT: BUSL_DeviceManage is NULL")) return ACK_MANAGE_RAM_ERROR;
  if (Missing(signal, "FAULT: genlockSignal_info is NULL")) return ACK_MANAGE_RAM_ERROR;
  // One hold over the whole pass, so that its check and its setting see the same screens
  // and no other pass rewrites them meanwhile.
  const BUSL_GenlockHold hold(list);
  const std::uint16_t freq = device->func_check_genlock_freq(signal, choice);
  device->genlock_sync_freq = freq;
  if (choice.type == EN_GENLOCK_OFF) {
    signal->status = EN_GENLOCK_SIGNAL_OFF;
  } else {
    int flag = 0;
    const en_err_code checked = func_check_all_screen_genlock(list, signal, choice, freq, &flag);
    signal->status =
        checked == ACK_OK && flag != -1 ? EN_GENLOCK_SIGNAL_SYNCING : EN_GENLOCK_SIGNAL_FAILED;
  }
  device->BUSL_SetGenlockSignalInfoToData(signal);
  const en_err_code result = func_set_all_screen_genlock(list, signal, choice, freq);
  BUSL_QueueGenlockEvent(EVENT_REPORT_GENLOCK_SYNC);
  return result;
}

en_err_code func_check_all_screen_genlock(ZListClass *list, genlockSignal_info_t *signal,
                                          genlock_info_t genlock, std::uint16_t freq, int *flag) {
  MLOG_INFO("FUNCTION: func_check_all_screen_genlock(screens=%d,type=%d,freq=%d)",
            list != nullptr ? list->count.load() : 0, genlock.type, freq);
  if (Missing(signal, "FAULT: genlockSignal_info is NULL")) return ACK_MANAGE_RAM_ERROR;
  en_err_code result = ACK_MANAGE_RAM_ERROR;
  int entries = 0;
  BUSL_ForEachNormalScreen(list, [&](BUSL_ScreenManage *s) {
    ++entries;
    if (s == nullptr) {
      MLOG_ERROR("FAULT: POINT: BUSL_ScreenManage is NULL");
      return;
    }
    s->screen_genlock_info.genlock_fail = EN_NORMAL;
    result = s->Func_check_screen_genlock(signal, genlock, freq);
    if (s->screen_genlock_info.genlock_fail != EN_NORMAL && flag != nullptr) *flag = -1;
  });
  if (entries == 0) {
    // No screen to follow the reference.
    signal->status = EN_GENLOCK_SIGNAL_FAILED;
    return ACK_MANAGE_RAM_ERROR;
  }
  return result;
}

en_err_code func_set_all_screen_genlock(ZListClass *list, genlockSignal_info_t *signal,
                                        genlock_info_t genlock, std::uint16_t freq) {
  MLOG_INFO("FUNCTION: func_set_all_screen_genlock(screens=%d,type=%d,freq=%d)",
            list != nullptr ? list->count.load() : 0, genlock.type, freq);
  if (Missing(signal, "FAULT: genlockSignal_info is NULL")) return ACK_MANAGE_RAM_ERROR;
  // With genlock off there is no reference to acquire, whatever the device measured at the
  // chosen connector: nothing is blanked.
  const std::uint16_t reference = genlock.type == EN_GENLOCK_OFF ? 0 : freq;
  // The 12G-SDI card is set only from the pass after the one in which the reference came.
  const bool reference_came = g_genlock_last_freq.load() == 0 && reference != 0 &&
                              gpBoxManage != nullptr && gpBoxManage->BoxManage_LoadFinshFlag == 1;
  BUSL_ForEachNormalScreen(list, [&](BUSL_ScreenManage *s) {
    if (s == nullptr) {
      MLOG_ERROR("FAULT: POINT: BUSL_ScreenManage is NULL");
      return;
    }
    if (reference_came && s->OutInterfaceNum > 0 &&
        BUSL_ScreenSlotRecord(BUSL_SplitOutputId(s->OutInterfaceId[0]).slot).modelId == k12GSdi) {
      MLOG_INFO("mydebug genlock: screen %d on the 12G-SDI card waits for the next pass",
                s->screenId);
      return;
    }
    if (reference != 0) s->func_set_screen_gen_ftb(IT_BLACK);
    // A screen that failed its check runs free whatever the device's choice.
    genlock_info_t own = genlock;
    if (genlock.type != EN_GENLOCK_OFF) own.type = s->screen_genlock_info.genlock_info.type;
    const en_extSignalIn_status device_status = signal->status;
    signal->status = s->screen_genlock_info.genlock_signal_info.status;
    s->Func_SetScreenGenlock(signal, own, freq);
    signal->status = device_status;
  });
  g_genlock_last_freq = reference;
  return ACK_OK;
}

// Nothing calls it; kept as the lists' operation, logging only.
en_err_code BUSL_ScreenListManage::Func_BlackAllScreen() {
  MLOG_INFO("FUNCTION: Func_BlackAllScreen");
  return ACK_OK;
}

// --- One screen ---

en_err_code BUSL_ScreenManage::Func_check_screen_genlock(genlockSignal_info_t *signal,
                                                         genlock_info_t genlock,
                                                         std::uint16_t freq) {
  MLOG_INFO("FUNCTION: Func_check_screen_genlock(screenId=%d,type=%d,freq=%d)", screenId,
            genlock.type, freq);
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (Missing(signal, "FAULT: genlockSignal_info is NULL")) return ACK_MANAGE_RAM_ERROR;
  if (Missing(device, "FAULT: POINT: BUSL_DeviceManage is NULL")) return ACK_MANAGE_RAM_ERROR;
  screen_genlock_info_t &g = screen_genlock_info;
  if (freq == 0) g.genlock_fail = EN_FREQ_0_ABNORMAL;
  const en_err_code r = Func_CheckTimingParamForSync(signal, freq, genlock);
  if (r != ACK_OK) {
    signal->status = EN_GENLOCK_SIGNAL_FAILED;
    if (r == ACK_MANAGE_PARAM_INVALID) g.genlock_fail = EN_BANDWIDTH_ABNORMAL;
    if (r == ACK_MANAGE_DATA_MISMATCH) g.genlock_fail = EN_FREQ_DIFF_ABNORMAL;
  }
  g.genlock_info.interfaceId = genlock.interfaceId;
  g.genlock_info.type = genlock.type;
  g.genlock_signal_info.extSignalIn = device->ext_genlock_freq;
  if (g.genlock_fail == EN_NORMAL) {
    g.genlock_signal_info.status = EN_GENLOCK_SIGNAL_SYNCING;
  } else {
    g.genlock_signal_info.status = EN_GENLOCK_SIGNAL_FAILED;
    g.genlock_info.type = EN_GENLOCK_OFF;
  }
  return r;
}

en_err_code BUSL_ScreenManage::Func_CheckTimingParamForSync(genlockSignal_info_t *signal,
                                                            std::uint16_t freq, genlock_info_t) {
  MLOG_INFO("FUNCTION: Func_CheckTimingParamForSync(screenId=%d,freq=%d)", screenId, freq);
  BUSL_InterfaceManage *im = BUSL_RootInterfaces();
  if (Missing(signal, "FAULT: genlockSignal_info is NULL")) return ACK_MANAGE_RAM_ERROR;
  if (Missing(im, "FAULT: pInterfaceManage is NULL")) return ACK_MANAGE_RAM_ERROR;
  en_err_code r = ACK_OK;
  for (int i = 0; i < OutInterfaceNum && i < SCREEN_OUTPUT_NUM; ++i) {
    screen_output_id_t o{};
    if (!GenlockOutput(*this, OutInterfaceId[i], &o)) continue;
    std::uint16_t htotal = 1920, vtotal = 1080, refresh = 0;
    {
      BUSL_InterfaceHold hold(*im, o.slot, o.connector);
      if (DAT_DataClass *t = hold.data().presetTimingData) {
        htotal = static_cast<std::uint16_t>(t->GetObjectInt("horizontal", "totalTime", 1920));
        vtotal = static_cast<std::uint16_t>(t->GetObjectInt("vertical", "totalTime", 1080));
        refresh = static_cast<std::uint16_t>(t->GetInt("refresh", 0));
      }
    }
    if (htotal == 0 || vtotal == 0) {
      signal->status = EN_GENLOCK_SIGNAL_FAILED;
      return ACK_MANAGE_PARAM_INVALID;
    }
    if (func_check_genlock_freq(refresh, freq) == ACK_MANAGE_DATA_MISMATCH)
      return ACK_MANAGE_DATA_MISMATCH;
    // Whole hertz: 5994 counts as 59, 5995 as 60. In 64 bits, so that large totals fail the
    // ceiling rather than wrap into range.
    const std::uint64_t clock = static_cast<std::uint64_t>((freq + 5) / 100) * vtotal * htotal;
    std::uint64_t ceiling = 0;
    switch (BUSL_ScreenSlotRecord(o.slot).connectors[o.connector].capacityMode) {
      case EN_INTERFACE_SL:
        ceiling = kPixelClockSl;
        break;
      case EN_INTERFACE_DL:
        ceiling = kPixelClockDl;
        break;
      case EN_INTERFACE_4K:
        ceiling = kPixelClock4k;
        break;
      default:
        break;
    }
    if (clock < kPixelClockFloor || clock > ceiling) {
      MLOG_ERROR("mydebug genlock: screen %d output 0x%x pixel clock %llu outside %llu-%llu",
                 screenId, OutInterfaceId[i], static_cast<unsigned long long>(clock),
                 static_cast<unsigned long long>(kPixelClockFloor),
                 static_cast<unsigned long long>(ceiling));
      signal->status = EN_GENLOCK_SIGNAL_FAILED;
      r = ACK_MANAGE_PARAM_INVALID;
    }
  }
  return r;
}

en_err_code BUSL_ScreenManage::Func_SetScreenGenlock(genlockSignal_info_t *signal,
                                                     genlock_info_t genlock,
                                                     std::uint16_t input_refreshRate) {
  MLOG_INFO("FUNCTION: Func_SetScreenGenlock(screenId=%d,type=%d,refresh=%d)", screenId,
            genlock.type, input_refreshRate);
  if (Missing(signal, "FAULT: genlockSignal_info is NULL")) return ACK_MANAGE_RAM_ERROR;
  const std::uint8_t splitNum = SplitNumber(screen_src_cap);
  switch (genlock.type) {
    case EN_GENLOCK_GENLOCK:
      reference_VS = 0;
      break;
    case EN_GENLOCK_OFF:
      return Func_SetScreenFreeRun(this, signal, genlock, input_refreshRate, splitNum);
    case EN_GENLOCK_INPUT:
      reference_VS = genlock.interface.slotId;
      SelectReferenceInput(genlock);
      break;
    default:
      break;
  }
  ForEachOnlineOutput(*this, [&](int i, const screen_output_id_t &o, const slot_info_t &record) {
    if (BUSL_IsFibreModel(record.modelId)) ResendFibre(*this, record.modelId, input_refreshRate);
    ForEachSubChannel(*this, splitNum, i, o.slot, [&](int index) {
      BUSL_SetGenlockPortRef(GenlockPort(o.slot, index), reference_VS);
      Func_SubOutput_genlock_synctype(ChannelId(o.slot, index), 1, 1, signal->status);
    });
    MarkGenlock(o, 1, 1);
  });
  BUSL_ApplyGenlockPorts();
  BUSL_ClearGenlockResetMasks();
  ForEachOnlineOutput(*this, [&](int i, const screen_output_id_t &o, const slot_info_t &) {
    ForEachSubChannel(*this, splitNum, i, o.slot,
                      [&](int index) { Func_SubOutput_GenlockENSta(ChannelId(o.slot, index), 1); });
  });
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::func_set_screen_gen_ftb(ftb_mode mode) {
  MLOG_INFO("FUNCTION: func_set_screen_gen_ftb(screenId=%d,mode=%d)", screenId, mode);
  BUSL_BackBoardManage *board = BUSL_RootBackBoard();
  if (Missing(board, "FAULT: BUSL_BackBoardManage is NULL")) return ACK_MANAGE_RAM_ERROR;
  en_err_code result = ACK_OK;
  ForEachGenlockOutput(*this, [&](int, const screen_output_id_t &o) {
    std::uint8_t payload[2] = {o.connector, mode};
    MLOG_INFO("mydebug genlock: set gen_ftb slotid:%d, connectid:%d, mode:%d", o.slot, o.connector,
              mode);
    const pro_subcard_t request = BUSL_CardRequest(GEN_FTB, BUSL_ScreenSlotRecord(o.slot).modelId,
                                                   o.slot, CH_00, payload, sizeof payload);
    result = board->WriteOutputCard(&request);
  });
  board->FpgaGlobalUpdate();
  return result;
}

en_err_code BUSL_ScreenManage::func_check_screen_gen_sta(std::uint8_t onauxerr_slotid,
                                                         genlockSignal_info_t *signal) {
  MLOG_INFO("FUNCTION: func_check_screen_gen_sta(screenId=%d,slotId=%d)", screenId,
            onauxerr_slotid);
  BUSL_DeviceManage *device = BUSL_RootDevice();
  BUSL_InterfaceManage *im = BUSL_RootInterfaces();
  if (Missing(signal, "FAULT: genlockSignal_info is NULL")) return ACK_MANAGE_RAM_ERROR;
  if (Missing(device, "FAULT: POINT: BUSL_DeviceManage is NULL")) return ACK_MANAGE_RAM_ERROR;
  if (Missing(im, "FAULT: pInterfaceManage is NULL")) return ACK_MANAGE_RAM_ERROR;
  genlock_info_t setting{};
  device->BUSL_GetGenlockInfoFromData(&setting);
  const bool device_on = setting.type != EN_GENLOCK_OFF;
  const bool sdi12g = BUSL_ScreenSlotRecord(onauxerr_slotid).modelId == k12GSdi;
  enum : int { kLocked = 1, kWaiting = 2, kFree = 4, kUnstable = 8 };
  int flags = 0;
  bool matched = false;
  ForEachGenlockOutput(*this, [&](int, const screen_output_id_t &o) {
    if (o.slot != onauxerr_slotid) return;
    std::uint8_t n = 0, t = 0, st = 0;
    {
      BUSL_InterfaceHold hold(*im, o.slot, o.connector);
      n = hold.data().needGenLock;
      t = hold.data().genLockType;
      st = hold.data().genLockStatus;
    }
    if ((n == 1 && t == 0) || (device_on && n == 0 && t == 0))
      flags |= kFree;
    else if ((n == 1 && t != 0 && st != 1) || (n == 0 && t == 0 && st != 1))
      flags |= kWaiting;
    else if (n == 1 && t != 0 && st == 1)
      flags |= kLocked;
    if (sdi12g) {
      if (st == 3) {
        flags |= kUnstable;
        SaveGenlockSignal(*this, EN_GENLOCK_SIGNAL_FAILED);
      } else {
        SaveGenlockSignal(*this, EN_GENLOCK_SIGNAL_SYNCED);
        screen_genlock_info.genlock_fail = EN_NORMAL;
      }
    }
    matched = true;
  });
  if (!matched) return ACK_OK;
  en_extSignalIn_status &status = screen_genlock_info.genlock_signal_info.status;
  if ((flags & kUnstable) != 0) {
    genlockSignal_info_t device_signal{};
    genlock_info_t device_setting{};
    device->BUSL_GetGenlockSignalInfoFromData(&device_signal);
    device->BUSL_GetGenlockInfoFromData(&device_setting);
    status = EN_GENLOCK_SIGNAL_FAILED;
    screen_genlock_info.genlock_fail = EN_FREQ_UNSTABLE;
    MLOG_INFO("mydebug genlock: 12GSDI Screen fpga stable is 0, set freerun.");
    genlockSignal_info_t copy = device_signal;
    copy.status = EN_GENLOCK_SIGNAL_OFF;
    // One sub-channel per output unless 4K, even for a dual-link screen.
    Func_SetScreenFreeRun(this, &copy, device_setting, 0,
                          screen_src_cap == EN_INTERFACE_4K ? 4 : 1);
  } else if ((flags & kFree) != 0) {
    status = EN_GENLOCK_SIGNAL_FAILED;
    func_set_screen_gen_ftb(IT_LIGHT);
  } else if ((flags & kWaiting) != 0) {
    status = EN_GENLOCK_SIGNAL_SYNCING;
  } else if ((flags & kLocked) != 0) {
    status = EN_GENLOCK_SIGNAL_SYNCED;
    func_set_screen_gen_ftb(IT_LIGHT);
    if (!device_on) status = EN_GENLOCK_SIGNAL_OFF;
  } else {
    status = EN_GENLOCK_SIGNAL_OFF;
    func_set_screen_gen_ftb(IT_LIGHT);
  }
  if (signal->status != EN_GENLOCK_SIGNAL_FAILED && status == EN_GENLOCK_SIGNAL_FAILED) {
    MLOG_ERROR("screen genlock failed, iftcid:%d", OutInterfaceId[0]);
    signal->status = EN_GENLOCK_SIGNAL_FAILED;
  }
  return ACK_OK;
}

en_err_code BUSL_ScreenManage::Func_CleanScreenGenlock() {
  MLOG_INFO("FUNCTION: Func_CleanScreenGenlock(screenId=%d)", screenId);
  std::uint8_t splitNum = 0;
  {
    MIO_LockGuard own(rwlock, lock_name, EN_LOCK_W);
    reference_VS = 0;
    splitNum = ReleaseSplitNumber(*this);
  }
  if (splitNum == 0) return ACK_MANAGE_PARAM_INVALID;
  ForEachGenlockOutput(
      *this, [&](int, const screen_output_id_t &o) { ReleaseOutput(*this, o, splitNum, true); });
  return ACK_OK;
}

// --- Free-run and the release of one output ---

en_err_code Func_SetScreenFreeRun(BUSL_ScreenManage *screen, genlockSignal_info_t *signal,
                                  genlock_info_t, std::uint16_t input_refreshRate,
                                  std::uint8_t splitNum) {
  MLOG_INFO("FUNCTION: Func_SetScreenFreeRun(screenId=%d,refresh=%d,splitNum=%d)",
            screen != nullptr ? screen->screenId : 255, input_refreshRate, splitNum);
  if (Missing(screen, "FAULT: BUSL_ScreenManage is NULL")) return ACK_MANAGE_RAM_ERROR;
  if (Missing(signal, "FAULT: genlockSignal_info is NULL")) return ACK_MANAGE_RAM_ERROR;
  BUSL_ScreenManage &s = *screen;
  if (s.OutInterfaceNum == 0) {
    MLOG_INFO("mydebug genlock: screen %d has no output to run free on", s.screenId);
    return ACK_OK;
  }
  // Every output follows the first sub-channel of the first output.
  screen_output_id_t first{};
  if (!GenlockOutput(s, s.OutInterfaceId[0], &first)) return ACK_OK;
  const std::uint32_t s0 = getSubCardSplitIndex(&s, splitNum, 0, 0, InterfaceMode(first.slot));
  if (s0 >= SLOT_VIDEO_CONNECTOR_NUM) return ACK_OK;
  s.reference_VS = static_cast<std::uint8_t>(GENLOCK_PORT_CODE_BASE +
                                             GenlockPort(first.slot, static_cast<int>(s0)));
  if (BUSL_InterfaceManage *im = BUSL_RootInterfaces()) {
    BUSL_InterfaceHold hold(*im, first.slot, first.connector);
    hold.data().refVS_sta = 1;
    hold.data().refVS_value = s.reference_VS;
  }
  const std::uint16_t first_model = BUSL_ScreenSlotRecord(first.slot).modelId;
  if (BUSL_IsFibreModel(first_model)) ResendFibre(s, first_model, RealRefresh(first));

  ForEachOnlineOutput(s, [&](int i, const screen_output_id_t &o, const slot_info_t &) {
    ForEachSubChannel(s, splitNum, i, o.slot, [&](int index) {
      BUSL_SetGenlockPortRef(GenlockPort(o.slot, index), s.reference_VS);
    });
  });
  BUSL_ApplyGenlockPorts();
  BUSL_ClearGenlockResetMasks();
  ForEachOnlineOutput(s, [&](int i, const screen_output_id_t &o, const slot_info_t &record) {
    // These cards take sync type 0 on one channel only: the one the others follow.
    const bool single = BUSL_IsFibreHdmiDpModel(record.modelId) || record.modelId == k12GSdi;
    int k = 0;
    ForEachSubChannel(s, splitNum, i, o.slot, [&](int index) {
      const std::uint8_t channel = ChannelId(o.slot, index);
      Func_SubOutput_GenlockENSta(channel, 1);
      const std::uint8_t sync = i == 0 && (!single || k == 0) ? 0 : 1;
      Func_SubOutput_genlock_synctype(channel, 1, sync, signal->status);
      ++k;
    });
    MarkGenlock(o, 0, 0);
  });
  return ACK_OK;
}

en_err_code Func_CleanOutputGenlock(BUSL_ScreenManage *screen, std::uint32_t interfaceId) {
  MLOG_INFO("FUNCTION: Func_CleanOutputGenlock(screenId=%d,interfaceId=0x%x)",
            screen != nullptr ? screen->screenId : 255, interfaceId);
  if (Missing(screen, "FAULT: BUSL_ScreenManage is NULL")) return ACK_MANAGE_RAM_ERROR;
  // The enable that removes the output holds the screen for writing already.
  const std::uint8_t splitNum = ReleaseSplitNumber(*screen);
  if (splitNum == 0) return ACK_MANAGE_PARAM_INVALID;
  screen_output_id_t o{};
  if (GenlockOutput(*screen, interfaceId, &o)) ReleaseOutput(*screen, o, splitNum, false);
  return ACK_OK;
}
