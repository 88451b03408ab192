// The input timing poll and the output genlock status. The poll asks an input card what
// arrives on one connector, keeps it in the interface's actual-state classes and tells the
// clients what changed; the genlock status takes an output card's lock states into its
// connectors and derives the device's genlock signal status from every output and screen.
// Both run in the device manager's threads under its locks and take only record locks.
#include <cstring>
#include <iterator>

#include "BUSL_BackBoardManage.h"
#include "BUSL_BoxManage.h"
#include "BUSL_CardAddress.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_DeviceSources.h"
#include "BUSL_InterfaceInternal.h"
#include "BUSL_InterfaceManage.h"
#include "BUSL_ProtocolManage.h"
#include "BUSL_ScreenGenlock.h"
#include "BUSL_ScreenListManage.h"
#include "BUSL_ScreenManage.h"
#include "MIO_Bytes.h"
#include "MIO_JSON.h"
#include "MIO_Log.h"

using busl_interface::Save;
using busl_interface::ValidTriple;

namespace {

// ---------------------------------------------------------------------------------------
// What an input card reports

constexpr int kSourceTries = 3;
constexpr std::size_t kResBytes = 6;
constexpr std::size_t kSourcePresetBytes = 6;
constexpr std::uint8_t kSourcePreset = 0xFE;

// Reported rates near a fractional rate are that rate; the rest are rounded to whole hertz.
struct RefreshSnap {
  std::uint16_t low;
  std::uint16_t high;
  std::uint16_t stored;
};
constexpr RefreshSnap kRefreshSnaps[] = {{2396, 2399, 2398}, {2995, 2998, 2997},
                                         {4793, 4796, 4795}, {5992, 5995, 5994},
                                         {7191, 7194, 7193}, {11986, 11989, 11988}};
constexpr std::uint16_t kRefreshLowest = 2398;
constexpr std::uint16_t kRefreshHighest = 12000;

std::uint16_t SnapRefresh(std::uint16_t reported) {
  for (const RefreshSnap &s : kRefreshSnaps)
    if (reported >= s.low && reported <= s.high) return s.stored;
  // In the field's 16 bits: the preset of a read that failed (0xFFFF) wraps to 0.
  const auto up = static_cast<std::uint16_t>(reported + 50);
  return static_cast<std::uint16_t>(up / 100 * 100);
}

struct InputReport {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t refresh = 0;
  inputcard_interface_info_t source{};
};

// RES, then SOURCE_INFO, the pair again while SOURCE_INFO fails, three tries in all. A
// RES read that fails keeps its 0xFFFF preset, which the validity check turns into no
// signal. The answer of the last SOURCE_INFO read.
en_err_code ReadReport(BUSL_BackBoardManage &board, std::uint16_t model, std::uint8_t slot,
                       std::uint8_t connector, InputReport *out) {
  en_err_code source_ack = ACK_OK;
  for (int attempt = 0; attempt < kSourceTries; ++attempt) {
    std::uint8_t res[kResBytes];
    std::memset(res, 0xFF, sizeof res);
    pro_subcard_t request =
        BUSL_CardRequest(RES, model, slot, static_cast<en_ch_num>(connector), res, sizeof res);
    const en_err_code res_ack = board.ReadInputCard(&request);
    if (res_ack != ACK_OK)
      MLOG_ERROR("%s: modeid[%x] slotId[%d] state[%d]\n", "RES", model, slot, res_ack);

    inputcard_interface_info_t source{};
    std::memset(&source, kSourcePreset, kSourcePresetBytes);
    request = BUSL_CardRequest(SOURCE_INFO, model, slot, static_cast<en_ch_num>(connector),
                               reinterpret_cast<std::uint8_t *>(&source), sizeof source);
    source_ack = board.ReadInputCard(&request);
    if (source_ack != ACK_OK) {
      MLOG_ERROR("%s: modeid[%x] slotId[%d] state[%d]\n", "SOURCE_INFO", model, slot, source_ack);
      continue;
    }
    out->width = MIO_LoadU16(res);
    out->height = MIO_LoadU16(res + 2);
    out->refresh = MIO_LoadU16(res + 4);
    out->source = source;
    return ACK_OK;
  }
  return source_ack;
}

// The card's colour codes as the colour classes keep them.
struct Colour {
  int depth;
  int space;
  int range;
};
constexpr int kDepthBits[] = {8, 10, 12, 16};

Colour ColourOf(const inputcard_interface_info_t &source) {
  Colour c{8, source.color_space, source.range};
  if (source.color_deep < std::size(kDepthBits)) {
    c.depth = kDepthBits[source.color_deep];
  } else {
    MLOG_WARN("Read color_depth not compose, chenge to 8bit");
  }
  if (c.space > 3) {
    MLOG_WARN("Read color_space not compose, chenge to rgb444");
    c.space = 0;
  }
  if (c.range > 1) {
    MLOG_WARN("Read color_range not compose, chenge to full");
    c.range = 1;
  }
  return c;
}

// What one poll changed.
struct Changes {
  bool timing = false;
  bool depth = false;
  bool space = false;
  bool range = false;
  bool hdcp = false;
  bool hdr = false;
};

// The HDCP states the class holds; a report beyond them is not a state the clients know.
constexpr int kHdcpStateLast = en_HDCP_TRYPE_NUM - 1;

// Takes the report into the record's actual-state classes and writes the actual timing,
// and the HDCP and HDR classes when they changed, to their files. The caller holds the
// record's lock. The HDR class as JSON in *hdr_json when it changed.
Changes Store(BUSL_InterfaceData &d, const InputReport &report, MIO_JSONPtr *hdr_json) {
  Changes c;
  DAT_DataClass *timing = d.actualTimingData;
  // A value other than 1 (the preset of a read that brought nothing among them) is
  // progressive.
  const int interlaced = report.source.interlace == 1 ? 1 : 0;
  if (timing != nullptr) {
    c.timing = timing->GetObjectInt("horizontal", "addTime", 0) != report.width ||
               timing->GetObjectInt("vertical", "addTime", 0) != report.height ||
               timing->GetInt("refresh", 0) != report.refresh ||
               timing->GetInt("interlaced", 0) != interlaced;
    if (c.timing) {
      // The card reports no blanking: the totals are the active size.
      for (const char *key : {"addTime", "totalTime"}) {
        timing->SetObjectInt("horizontal", key, report.width);
        timing->SetObjectInt("vertical", key, report.height);
      }
      timing->SetInt("refresh", report.refresh);
      timing->SetInt("interlaced", interlaced);
    }
  }

  const Colour colour = ColourOf(report.source);
  if (d.color_depth_data != nullptr && d.color_space_data != nullptr &&
      d.color_range_data != nullptr) {
    c.depth = d.color_depth_data->GetInt("actualColorDepth", 0) != colour.depth;
    c.space = d.color_space_data->GetInt("actualColorSpace", 0) != colour.space;
    c.range = d.color_range_data->GetInt("actualColorRange", 0) != colour.range;
    if (c.depth || c.space || c.range) {
      MLOG_INFO("mydebug interface: Color deep/space/range changed.");
      // Kept in memory only: the next poll brings them again.
      d.color_depth_data->SetInt("actualColorDepth", colour.depth);
      d.color_space_data->SetInt("actualColorSpace", colour.space);
      d.color_range_data->SetInt("actualColorRange", colour.range);
    }
  }

  const int hdcp_state = report.source.encrypte_state;
  if (d.HDCPData != nullptr) {
    const int before = d.HDCPData->GetInt("actualType", 0);
    if (hdcp_state > kHdcpStateLast) {
      MLOG_WARN("HDCP state %d not known, actualType stays %d", hdcp_state, before);
    } else if (hdcp_state != before) {
      MLOG_INFO("HDCP state Changed: oldType[%d] NowType[%d]", before, hdcp_state);
      c.hdcp = true;
      d.HDCPData->SetInt("actualType", hdcp_state);
      Save(d.HDCPData);
    }
  }

  if (d.hdr_data != nullptr &&
      BUSL_InterfaceManage::_InputHdrChangeStatus(&report.source, d.hdr_data)) {
    MLOG_INFO("Input HDR state Changed.");
    c.hdr = true;
    Save(d.hdr_data);
    hdr_json->reset(d.hdr_data->DataToJson());
  }

  if (timing != nullptr) Save(timing);
  return c;
}

void Report(event_report_type kind, std::uint16_t code, std::uint32_t arg) {
  if (gpBoxManage != nullptr && gpBoxManage->ProtocolManage != nullptr)
    gpBoxManage->ProtocolManage->EventReport(kind, code, arg, 0x18);
}

// The clients hear of each change, in the order they expect.
void ReportChanges(const Changes &c, std::uint32_t interfaceId) {
  if (c.timing || c.hdcp) Report(EVENT_REPORT_TIMING_CHANGED, 0x1204, interfaceId);
  if (c.depth) Report(EVENT_REPORT_COLOR_CHANGED, 0x1209, interfaceId);
  if (c.space) Report(EVENT_REPORT_COLOR_CHANGED, 0x120A, interfaceId);
  if (c.range) Report(EVENT_REPORT_COLOR_CHANGED, 0x120B, interfaceId);
  if (c.hdcp) Report(EVENT_REPORT_HDCP_STATUS, 0x1208, interfaceId);
  if (c.hdr) Report(EVENT_REPORT_HDR_STATUS, 0x120D, interfaceId);
}

// ---------------------------------------------------------------------------------------
// Output lock states

constexpr std::uint32_t kQLockStateAddr = 0x01010100;
// The Q code of "not locked": what a Q read that brings nothing (an offline card) leaves,
// so that it counts as a DF card's would.
constexpr std::uint8_t kQNotLocked = 1;

// One state byte per connector position of the slot (the video connectors' are used).
using LockStates = std::uint8_t[SLOT_CONNECTOR_NUM];

// The card's lock states: a DF card's in one read (a failed one leaves them 0), a Q card's
// one connector position at a time (a failed read answers 18).
en_err_code ReadLockStates(BUSL_BackBoardManage &board, const slot_info_t &record,
                           std::uint8_t slot, LockStates states) {
  std::memset(states, 0, sizeof(LockStates));
  if (func_check_card_sys_version(slot) == EN_CARD_VERSION_Q) {
    MLOG_INFO("Qmcu read genlock status");
    for (std::uint8_t i = 0; i < SLOT_CONNECTOR_NUM; ++i) {
      std::uint8_t answer[2] = {i, kQNotLocked};
      pro_subcard_t request = BUSL_CardRequest(TLV_OUTPUT_GENLOCK_STATUS, record.modelId, slot,
                                               CH_00, answer, sizeof answer);
      request.subcard_info.q_read_len = 1;
      const en_err_code ack = board.ReadOutputCard(&request);
      if (ack != ACK_OK) {
        MLOG_ERROR("ERR: read 0x%x err,ack=%d", kQLockStateAddr, ack);
        return ACK_MANAGE_PARAM_INVALID;
      }
      states[i] = func_q_genlock_sta_conv(answer[1]);
    }
    return ACK_OK;
  }
  std::uint8_t read[SLOT_CONNECTOR_NUM] = {};
  const pro_subcard_t request =
      BUSL_CardRequest(OUTPUT_GENLOCK_STATUS, record.modelId, slot, CH_00, read, sizeof read);
  const en_err_code ack = board.ReadOutputCard(&request);
  if (ack != ACK_OK) {
    MLOG_ERROR("UpdateOutputGenlockStatus ERROR: modeid[%x] slotId[%d] state[%d]\n", record.modelId,
               slot, ack);
    return ACK_OK;
  }
  std::memcpy(states, read, sizeof read);
  return ACK_OK;
}

// The device's genlock status from the output connectors, in slot and connector order: a
// connector that needs genlock but has no type fails it, the first one not locked leaves
// it syncing, locked ones make it synced. A connector whose card reports its lock failed
// fails it too.
void ScanOutputs(BUSL_InterfaceManage &m, genlockSignal_info_t *signal) {
  for (int slot = OUTPUT_SLOT_FIRST; slot <= OUTPUT_SLOT_LAST; ++slot) {
    for (std::uint8_t k = 0; k < SLOT_VIDEO_CONNECTOR_NUM; ++k) {
      std::uint8_t need = 0, type = 0, lock = 0;
      {
        BUSL_InterfaceHold hold(m, static_cast<std::uint8_t>(slot), k);
        need = hold.data().needGenLock;
        type = hold.data().genLockType;
        lock = hold.data().genLockStatus;
      }
      bool stop = false;
      if (need == 0) {
        stop = signal->status == EN_GENLOCK_SIGNAL_FAILED;
      } else if (type == 0) {
        signal->status = EN_GENLOCK_SIGNAL_FAILED;
        stop = true;
      } else if (lock == 0) {
        signal->status = EN_GENLOCK_SIGNAL_SYNCING;
        stop = true;
      } else if (lock == 1) {
        signal->status = EN_GENLOCK_SIGNAL_SYNCED;
      } else {
        signal->status = EN_GENLOCK_SIGNAL_FAILED;
        stop = true;
      }
      MLOG_DEBUG("GenlockStatus_temp[%d]", signal->status);
      if (stop) return;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The timing poll

en_err_code BUSL_InterfaceManage::Func_GetInterfaceActualTiming(std::uint8_t slotID,
                                                                std::uint8_t connectorID,
                                                                std::uint8_t splitID,
                                                                InterfaceTimingChangeInfo *change) {
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  std::uint16_t model = 0;
  if (!busl_interface::LiveModel(*this, slotID, connectorID, __func__, &model))
    return ACK_MANAGE_RAM_ERROR;
  if (BUSL_GetInterfaceType(slotID, connectorID, splitID) != INTERFACE_INPUT) return ACK_OK;
  BUSL_BackBoardManage *board = busl_interface::Board();
  if (board == nullptr) return ACK_MANAGE_RAM_ERROR;

  InputReport report;
  const en_err_code ack = ReadReport(*board, model, slotID, connectorID, &report);
  if (ack != ACK_OK) {
    MLOG_ERROR("ERROR:ack=%d,slotId[%d],Interface[%d]", ack, slotID, connectorID);
    return ack;
  }
  report.refresh = SnapRefresh(report.refresh);
  if (report.refresh < kRefreshLowest || report.refresh > kRefreshHighest) {
    MLOG_INFO("Offline:ack=%d,slotId[%d],Interface[%d]", ack, slotID, connectorID);
    report.width = report.height = report.refresh = 0;
  }

  const std::uint32_t interfaceId = BUSL_JoinOutputId(slotID, connectorID, splitID);
  Changes changed;
  MIO_JSONPtr hdr_json;
  {
    BUSL_InterfaceHold hold(*this, slotID, connectorID);
    changed = Store(hold.data(), report, &hdr_json);
  }
  if (changed.timing && change != nullptr) {
    change->changeStatu = 1;
    change->interfaceId = interfaceId;
    change->freq = report.refresh;
  }
  ReportChanges(changed, interfaceId);
  if (changed.hdr && hdr_json) {
    // The card's conversion follows the new source.
    MLOG_INFO("HDR Debug: HDR source changed, reconfig interface.");
    DAT_UpdateInterfaceHDR(slotID, connectorID, splitID, hdr_json.get());
  }
  if (changed.hdcp) {
    hdcp_info_t hdcp{};
    Func_GetInputSrcHdcpState(slotID, connectorID, splitID, &hdcp);
    // An encrypted source on a connector that does not decrypt it shows the pattern.
    const bool pattern = hdcp.src_hdcp_state != 0 && hdcp.interface_state == 0;
    Func_SetHdcpPatternState(slotID, connectorID, SOURCE_INPUT, pattern ? 1 : 0);
    for (std::uint8_t layerType : {en_NorLayer, en_AuxLayer, en_MvrLayer})
      BUSL_ForeachLayerHdcpPattern(layerType);
  }
  return ACK_OK;
}

// ---------------------------------------------------------------------------------------
// Output genlock status

std::uint8_t func_q_genlock_sta_conv(std::uint8_t status) {
  switch (status) {
    case 3:
      return 3;
    case 1:
      return 0;
    default:
      return 1;
  }
}

en_err_code func_check_screen_sta(std::uint8_t slot, genlockSignal_info_t *signal) {
  BUSL_ScreenListManage *lists =
      gpBoxManage != nullptr ? gpBoxManage->ScreenListManage.get() : nullptr;
  if (lists == nullptr || signal == nullptr) return ACK_OK;
  en_err_code result = ACK_OK;
  // Creation and deletion change the list only under its write lock.
  BUSL_ForEachNormalScreen(lists->p_Normal_ScreenHead, [&](BUSL_ScreenManage *screen) {
    if (screen == nullptr) return;
    result = screen->func_check_screen_gen_sta(slot, signal);
    const screen_genlock_info_t &own = screen->screen_genlock_info;
    MLOG_INFO("mydebug genlock: check iftcid:0x%x, sta:%d", screen->OutInterfaceId[0],
              own.genlock_signal_info.status);
    if (own.genlock_signal_info.status == EN_GENLOCK_SIGNAL_FAILED)
      signal->status = EN_GENLOCK_SIGNAL_FAILED;
    if (own.genlock_fail == EN_FREQ_UNSTABLE)
      Report(EVENT_REPORT_SCREEN_GENLOCK_SIGNAL, 0x1313,
             static_cast<std::uint32_t>(screen->screen_Type) << 8 |
                 static_cast<std::uint32_t>(screen->screenId) << 16);
  });
  return result;
}

en_err_code UpdateInterfaceGenlockStatus(BUSL_DeviceManage *stu, std::uint8_t slotId) {
  if (slotId < OUTPUT_SLOT_FIRST || slotId > OUTPUT_SLOT_LAST) return ACK_PROTOCOL_ID_NOTEXIST;
  if (stu == nullptr) {
    MLOG_ERROR("%s: BUSL_DeviceManage is NULL", __func__);
    return ACK_MANAGE_RAM_ERROR;
  }
  BUSL_InterfaceManage *interfaces = BUSL_RootInterfaces();
  BUSL_BackBoardManage *board = stu->BackBoardData.get();
  if (interfaces == nullptr || board == nullptr) {
    MLOG_ERROR("%s: BUSL_InterfaceManage is NULL", __func__);
    return ACK_MANAGE_RAM_ERROR;
  }
  slot_info_t record{};
  stu->BUSL_GetSlotInfoFromData(slotId, &record);
  LockStates states;
  const en_err_code read = ReadLockStates(*board, record, slotId, states);
  if (read != ACK_OK) return read;
  for (std::uint8_t k = 0; k < SLOT_VIDEO_CONNECTOR_NUM; ++k) {
    BUSL_InterfaceHold hold(*interfaces, slotId, k);
    std::uint8_t &stored = hold.data().genLockStatus;
    if (stored != states[k])
      MLOG_INFO("genlock: slot %d connector %d lock state %d -> %d", slotId, k, stored, states[k]);
    stored = states[k];
  }

  // From the stored signal state to its store, no genlock pass may store another.
  const BUSL_GenlockHold hold;
  genlockSignal_info_t signal{};
  stu->BUSL_GetGenlockSignalInfoFromData(&signal);
  const en_extSignalIn_status before = signal.status;
  if (before != EN_GENLOCK_SIGNAL_OFF) ScanOutputs(*interfaces, &signal);
  const en_err_code result = func_check_screen_sta(slotId, &signal);
  stu->BUSL_SetGenlockSignalInfoToData(&signal);
  MLOG_INFO("GENLOCK: statusTmp[%d],genlockSignal_info.status[%d]", before, signal.status);
  if (signal.status != before) BUSL_QueueGenlockEvent(EVENT_REPORT_GENLOCK_SYNC);
  return result;
}

en_err_code BUSL_InterfaceManage::Func_SetGenlockFollowInput(InterfaceTimingChangeInfo change) {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (device == nullptr || change.changeStatu != 1) return ACK_OK;
  genlock_info_t genlock{};
  device->BUSL_GetGenlockInfoFromData(&genlock);
  // The stored id may carry the device byte.
  constexpr std::uint32_t kWithoutDevice = 0xFFFFFF;
  if (genlock.type != EN_GENLOCK_INPUT ||
      (genlock.interfaceId & kWithoutDevice) != (change.interfaceId & kWithoutDevice))
    return ACK_OK;
  const BUSL_GenlockHold hold;
  bool applied = false;
  if (gpBoxManage == nullptr || gpBoxManage->ScreenListManage == nullptr) {
    MLOG_ERROR("%s: BUSL_ScreenListManage is NULL", __func__);
  } else {
    device->BUSL_SetSlotInterfaceGenlock();
    applied = true;
  }
  genlockSignal_info_t signal{};
  device->BUSL_GetGenlockSignalInfoFromData(&signal);
  // The re-apply stored the state it found and raised its event: a FAILED it stored stays.
  if (signal.status == EN_GENLOCK_SIGNAL_SYNCING ||
      (applied && signal.status == EN_GENLOCK_SIGNAL_FAILED))
    return ACK_OK;
  Report(EVENT_REPORT_GENLOCK_SYNC, 0x1105, 0);
  signal.status = EN_GENLOCK_SIGNAL_SYNCING;
  device->BUSL_SetGenlockSignalInfoToData(&signal);
  return ACK_OK;
}
