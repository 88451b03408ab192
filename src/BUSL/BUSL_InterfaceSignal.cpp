// Card masks built from a slot's four connectors (no-signal output and input backup), the
// output connectors' area of interest and feather, and the crop window a Q card's FPGAs
// take through the microcontroller's window. A mask is stored, built and written under the
// slot's lock; slot records and interface types are read before it is taken.
#include <chrono>
#include <thread>

#include "BUSL_BackBoardManage.h"
#include "BUSL_CardAddress.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_InterfaceInternal.h"
#include "BUSL_InterfaceManage.h"
#include "MIO_Log.h"

// Turns per-connector settings of a slot into one-byte card masks, and sends feather blocks and
// crop windows to the cards. A no-signal change is stored in its connector record, gathered with
// the other connectors into one mask and sent through WriteMaskByte; when the mask comes out as
// zero, a two-level reset pulse follows. The input backup mask is built from the same records but
// only returned to its caller. The crop path stands apart: fpga_choose_chn_set picks the channels,
// and func_itfc_crop_write_fpga writes each of them to two FPGAs, waits, and ends with a one-byte
// write for the connector.
BUSL_SignalTiming g_signal_timing;

// slotID must have been checked before: it indexes both arrays here without a test. records_
// points at the first of the slot's four entries, so slot 3 starts at entry 12.
BUSL_SlotHold::BUSL_SlotHold(BUSL_InterfaceManage &manage, std::uint8_t slotID)
    : records_(&manage.ConnectorData[slotID * 4]),
      guard_(manage.slot_locks_[slotID].lock, "InterfaceSlot") {}

namespace {

constexpr std::uint32_t kNoSignalMask = 0x19000400;
constexpr std::uint32_t kMicroFpgaWindow = 0xA0000000;
constexpr std::uint16_t kCropLen = sizeof(timing_crop_config_t);

void Sleep(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::uint8_t Bit(std::uint8_t status, int n) {
  // Only the lowest status bit counts: Bit(1, 3) is 0x8, while a status of 2 gives 0 at any
  // position.
  return static_cast<std::uint8_t>((status & 1) << n);
}

// The no-signal mask of an output card: which connector each bit stands for, by model.
std::uint8_t NoSignalMask(std::uint16_t model, BUSL_SlotHold &slot) {
  auto on = [&](std::uint8_t k, int n) { return Bit(slot.connector(k).noVS_status, n); };
  switch (model) {
    case 0x7745:
    case 0x7746:
    case 0x774A:
    case 0x774B:
    case 0x774E:
    case 0x774F:
      return static_cast<std::uint8_t>(on(0, 0) | on(1, 1) | on(2, 2) | on(3, 3));
    // Only two connectors count on this card: connector 1 fills bit 0 and connector 3 fills bit 1,
    // so connector 3 alone gives 0x2.
    case 0x7747:
      return static_cast<std::uint8_t>(on(1, 0) | on(3, 1));
    case 0x774C:
    case 0x774D:
      return static_cast<std::uint8_t>(on(2, 0) | on(3, 1));
    // A model not listed gives 0 whatever its connectors hold, which Func_SetInterfacenoVS takes
    // as "none on".
    default:
      return 0;
  }
}

bool SingleOrDual(en_intreaface_capacity_mode capacity) {
  return capacity == EN_INTERFACE_SL || capacity == EN_INTERFACE_DL;
}

bool PairsOnLink(std::uint16_t model) { return model == 0x7701 || model == 0x7706; }

}  // namespace

namespace busl_interface {

// Connectors 1 and 3 are the ones tested because their capacity decides in InputBackupMask whether
// connectors 0 and 2 keep a bit. Other models are never refused here.
bool InputBackupLayoutRefused(const slot_info_t &record) {
  return PairsOnLink(record.modelId) && (!SingleOrDual(record.connectors[1].capacityMode) ||
                                         !SingleOrDual(record.connectors[3].capacityMode));
}

// The layout and work modes come from the record copy, the backup states from the held slot, so
// both must belong to the same slot.
std::uint8_t InputBackupMask(const slot_info_t &record, BUSL_SlotHold &slot) {
  auto on = [&](std::uint8_t k, int n) { return Bit(slot.connector(k).inputbackup_status, n); };
  auto main = [&](std::uint8_t k) { return record.connectors[k].workMode == EN_INTERFACE_MAIN; };
  auto single = [&](std::uint8_t k) {
    return record.connectors[k].capacityMode == EN_INTERFACE_SL;
  };
  switch (record.modelId) {
    case 0x7707:
    case 0x7708:
    case 0x770B:
      return static_cast<std::uint8_t>(on(0, 0) | on(1, 1) | on(2, 2) | on(3, 3));
    case 0x7709:
      // Connectors 0 and 1 share bit 0: connector 0's state counts while it is in main mode,
      // otherwise connector 1's does.
      return main(0) ? on(0, 0) : on(1, 0);
    case 0x770A:
      return static_cast<std::uint8_t>((main(0) ? on(0, 0) : on(1, 0)) |
                                       (main(2) ? on(2, 1) : on(3, 1)));
    case 0x770C: {
      // A connector outside main mode has no bit, even with its backup on. All four on, with only
      // 0 and 2 in main mode, gives 0x5.
      std::uint8_t mask = 0;
      for (std::uint8_t k = 0; k < 4; ++k)
        if (main(k)) mask = static_cast<std::uint8_t>(mask | on(k, k));
      return mask;
    }
    // With all four on, connector 1 dual and connector 3 single, bit 0 drops out and the mask is
    // 0xE.
    case 0x7701:
    case 0x7706:
      // A dual-link connector takes its neighbour's lanes: the neighbour has no bit then.
      return static_cast<std::uint8_t>((single(1) ? on(0, 0) : 0) | on(1, 1) |
                                       (single(3) ? on(2, 2) : 0) | on(3, 3));
    default:
      return 0;
  }
}

en_err_code WriteMaskByte(std::uint16_t model, std::uint8_t slot, std::uint8_t channel,
                          std::uint32_t addr, std::uint8_t value, const char *what) {
  BUSL_BackBoardManage *board = Board();
  if (board == nullptr) return ACK_MANAGE_RAM_ERROR;
  const pro_subcard_t request =
      BUSL_CardRequest(RES, model, slot, static_cast<en_ch_num>(channel), &value, 1);
  const en_err_code ack = board->WriteCard_FPGA(&request, addr);
  if (ack == ACK_OK) return ACK_OK;
  // An offline card counts as written, as the other card writes have it: it takes its
  // masks again when it comes back.
  BUSL_DeviceManage *device = BUSL_RootDevice();
  // Starts as offline, so a missing device manager or a failed lookup also ends in ACK_OK. The
  // error is logged and returned only for a card known to be online.
  en_slot_online_state online = EN_CARD_OFFLINE;
  if (device == nullptr || device->BUSL_GetSlotOnlineInfoFromData(slot, &online) != ACK_OK ||
      online != EN_CARD_ONLINE)
    return ACK_OK;
  MLOG_ERROR("FAULT: %s: WriteCard_FPGA 0x%x := 0x%02x of slot %d Error (ack = %d)", what, addr,
             value, slot, ack);
  return ack;
}

}  // namespace busl_interface

using busl_interface::Board;
using busl_interface::ValidTriple;

en_err_code BUSL_InterfaceManage::Func_SetInterfacenoVS(std::uint8_t slotID,
                                                        std::uint8_t connectorID,
                                                        std::uint8_t splitID, std::uint8_t enable) {
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (device == nullptr) {
    MLOG_ERROR("%s: DeviceManage is NULL", __func__);
    return ACK_MANAGE_RAM_ERROR;
  }
  // Read before the slot hold because BUSL_GetInterfaceType takes a record hold of its own.
  const en_interface_type type = BUSL_GetInterfaceType(slotID, connectorID, splitID);
  if (type != INTERFACE_OUTPUT) {
    MLOG_WARN("NO SUPPORT: noVS: the Interface not support to the function. (interfaceType = %d)",
              type);
    return ACK_OK;
  }
  slot_info_t record{};
  if (device->BUSL_GetSlotInfoFromData(slotID, &record) != ACK_OK) return ACK_MANAGE_RAM_ERROR;
  std::uint8_t mask = 0;
  en_err_code result = ACK_OK;
  {
    // Store, mask and write share one hold. If the hold ended before the write, two connectors
    // changed at once could send their masks in the wrong order, and the card would keep the older
    // one.
    BUSL_SlotHold slot(*this, slotID);
    slot.connector(connectorID).noVS_status = enable != 0 ? NOVS_ON : NOVS_OFF;
    mask = NoSignalMask(record.modelId, slot);
    result = busl_interface::WriteMaskByte(record.modelId, slotID, connectorID, kNoSignalMask, mask,
                                           __func__);
  }
  BUSL_BackBoardManage *board = Board();
  if (board != nullptr) board->FpgaGlobalUpdate();
  if (mask != 0) return result;
  // No connector has it on any more: the card's no-signal reset is pulsed.
  const en_func_module reset =
      func_check_card_sys_version(slotID) == EN_CARD_VERSION_Q ? Q_NOVS_RESET_IC : NOVS_RESET_IC;
  // Level 0 goes out first, then level 1 after novs_pulse_ms. The wait sits before the second
  // send, so nothing is waited for once the pulse is complete.
  for (std::uint8_t level : {0, 1}) {
    if (level == 1) Sleep(g_signal_timing.novs_pulse_ms);
    const en_err_code ack = busl_interface::Send(false, reset, record.modelId, slotID, connectorID,
                                                 &level, 1, __func__);
    // The first failure is kept: a mask write that failed is still reported when both pulse steps
    // succeed.
    if (result == ACK_OK) result = ack;
  }
  return result;
}

en_err_code BUSL_InterfaceManage::Func_SetInterfaceAOIAndFeather(
    std::uint8_t slotID, std::uint8_t connectorID, std::uint8_t splitID,
    const interface_Feather_info_t *feather) {
  if (feather == nullptr) return ACK_MANAGE_RAM_ERROR;
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  const en_interface_type type = BUSL_GetInterfaceType(slotID, connectorID, splitID);
  if (type == INTERFACE_AUX_OUTPUT) {
    MLOG_WARN("NO SUPPORT: the Interface not support the function. (interfaceType = %d)", type);
    return ACK_OK;
  }
  slot_info_t record{};
  if (!busl_interface::SlotRecord(slotID, &record)) return ACK_MANAGE_RAM_ERROR;
  // The 0x7747 card's connectors always take theirs, whatever the layout says.
  if (record.connectors[connectorID].capacityMode == EN_INTERFACE_CAPACITY_MODE_UNVAILD &&
      record.modelId != 0x7747)
    return ACK_OK;
  // The request takes a non-const byte pointer, so the caller's const block is copied first.
  interface_Feather_info_t payload = *feather;
  BUSL_BackBoardManage *board = Board();
  if (board == nullptr) return ACK_MANAGE_RAM_ERROR;
  const pro_subcard_t request = BUSL_CardRequest(
      BORDER_FEATHER_ENABLE, record.modelId, slotID, static_cast<en_ch_num>(connectorID),
      reinterpret_cast<std::uint8_t *>(&payload), sizeof payload);
  const en_err_code ack = board->WriteOutputCard(&request);
  if (ack != ACK_OK)
    MLOG_ERROR("%s: Width = 0, WriteOutputCard Feather parameters Error, ack = 0x%x", __func__,
               ack);
  return ack;
}

std::uint8_t BUSL_InterfaceManage::fpga_choose_chn_set(std::uint8_t chn, en_fpga_sys_t fpga_sys,
                                                       en_intreaface_capacity_mode capacity,
                                                       std::uint16_t modelid) {
  if (chn >= 4) {
    MLOG_ERROR("Error: chn:%d >= SCREEN_IMAGE_CHN_MAX_NUM", chn);
    return 0;
  }
  // The result is a bit set of channels, bit 0 for channel 0. An empty set makes the crop writer
  // skip its channel loop.
  const auto one = static_cast<std::uint8_t>(1 << chn);
  if (fpga_sys == EN_FPGA_SYS_AUX) return one;
  if (fpga_sys != EN_FPGA_SYS_1P4) return 0;
  const bool sdi12g = modelid == 0x774F;
  switch (capacity) {
    case EN_INTERFACE_SL:
      // The 12G-SDI card spreads a single link over every other channel.
      if (sdi12g) return chn % 2 == 0 ? 0x5 : 0xA;
      return one;
    case EN_INTERFACE_DL:
      // A dual link uses the lower or upper pair of channels: connector 2 gives 0xC, channels 2
      // and 3.
      return chn < 2 ? 0x3 : 0xC;
    case EN_INTERFACE_4K:
      return sdi12g ? 0xF : 0;
    default:
      return 0;
  }
}

en_err_code BUSL_InterfaceManage::func_itfc_crop_write_fpga(en_fpga_sys_t fpga_sys,
                                                            std::uint8_t slotid,
                                                            std::uint8_t connectid,
                                                            const advance_timing_rw_t *timing) {
  if (timing == nullptr) return ACK_MANAGE_RAM_ERROR;
  if (slotid >= SLOT_NUM || connectid >= 4) {
    MLOG_ERROR("%s: interface id info Error: slotId = %d, connectorId = %d", __func__, slotid,
               connectid);
    return ACK_PROTOCOL_VERIFY_ERROR;
  }
  slot_info_t record{};
  if (!busl_interface::SlotRecord(slotid, &record)) {
    MLOG_ERROR("%s: slot %d record not read", __func__, slotid);
    return ACK_PROTOCOL_VERIFY_ERROR;
  }
  const en_intreaface_capacity_mode capacity = record.connectors[connectid].capacityMode;
  // The window starts at offset 4, so the ends are shifted by 4 too. A 3840x2160 timing on a dual
  // link ends at 3840 / 2 + 4 = 1924 across and 2164 down.
  timing_crop_config_t crop{4, 4, timing->h_active,
                            static_cast<std::uint16_t>(timing->v_active + 4)};
  switch (capacity) {
    case EN_INTERFACE_SL:
      crop.pos_xend = static_cast<std::uint16_t>(timing->h_active + 4);
      break;
    case EN_INTERFACE_DL:
      crop.pos_xend = static_cast<std::uint16_t>(timing->h_active / 2 + 4);
      break;
    case EN_INTERFACE_4K:
      crop.pos_xend = static_cast<std::uint16_t>(timing->h_active / 4 + 4);
      break;
    default:
      break;
  }
  if (fpga_sys == EN_FPGA_SYS_REV || fpga_sys > EN_FPGA_SYS_AUX) {
    MLOG_ERROR("ERR: FPGA sys err.");
    return ACK_MANAGE_PARAM_INVALID;
  }
  BUSL_BackBoardManage *board = Board();
  if (board == nullptr) return ACK_MANAGE_RAM_ERROR;
  // The card address is the same for each write; the FPGA and the register inside it travel in the
  // payload.
  auto write = [&](void *payload, std::uint32_t len) {
    const pro_subcard_t request =
        BUSL_CardRequest(RES, record.modelId, slotid, static_cast<en_ch_num>(connectid),
                         static_cast<std::uint8_t *>(payload), len);
    return board->WriteCard_FPGA(&request, kMicroFpgaWindow);
  };
  en_err_code ack = ACK_OK;
  if (fpga_sys != EN_FPGA_SYS_AUX) {
    const std::uint8_t channels =
        fpga_choose_chn_set(connectid, fpga_sys, capacity, record.modelId);
    // Each chosen channel gets the same window in FPGA A and FPGA B, with register blocks 0x30
    // apart. Channel 2 lands at 0x3A080 in A and 0x110080 in B.
    for (int ch = 3; ch >= 0; --ch) {
      if ((channels >> ch & 1) == 0) continue;
      w2fpga_crop_t a{0, 0x0003A020u + 0x30u * ch, kCropLen, crop};
      ack = write(&a, sizeof a);
      MLOG_INFO("Qmcu: Write FPGA_A addr:0x%x", a.fpga_addr);
      w2fpga_crop_t b{1, 0x00110020u + 0x30u * ch, kCropLen, crop};
      ack = write(&b, sizeof b);
      MLOG_INFO("Qmcu: Write FPGA_B addr:0x%x", b.fpga_addr);
    }
  }
  Sleep(g_signal_timing.crop_apply_ms);
  // This byte is placed by connector, not by channel: connector 3 uses 0xE001B + 0x60 = 0xE007B.
  // It goes out for the AUX system too, which skips the channel writes above.
  q_w_fpga_1byte_t apply{1, 0x000E001Bu + 0x20u * connectid, 1, 1};
  ack = write(&apply, sizeof apply);
  MLOG_INFO("Qmcu: WriteCard addr:0x%x, fpga_addr:0x%x, para:0x%x, connectid:%d, ack=%d",
            kMicroFpgaWindow, apply.fpga_addr, apply.para, connectid, ack);
  return ack;
}
