// Input frame capture: the "capture_Input" listener, and one capture of an input connector's
// frame into its capture path. The input card freezes a frame into its memory at the start;
// the frame is read back in 1024-byte blocks through a 64 KiB staging buffer and written
// to the file, the interface's capture state showing the progress.
#include <algorithm>
#include <cstring>
#include <utility>

#include "BUSL_BackBoardManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_InterfaceInternal.h"
#include "BUSL_InterfaceManage.h"
#include "MIO_Log.h"
#include "MIO_Malloc.h"
#include "MIO_Pthread_Lock.h"
#include "MIO_SDFile.h"
#include "MIO_Time.h"
#include "nq_sigslot.h"

namespace {

constexpr std::uint32_t kCaptureArm = 0x07000100;
constexpr std::uint32_t kCaptureRequestSize = 20;
constexpr std::uint8_t kArm[kCaptureRequestSize] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x10,
                                                    0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                    0x00, 0x05, 0x00, 0x00, 0x00, 0x00};
constexpr std::uint8_t kStart[kCaptureRequestSize] = {0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x10,
                                                      0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                      0x00, 0x00, 0x03, 0x00, 0x00, 0x00};
constexpr std::size_t kStaging = 64 * 1024;
constexpr std::uint32_t kBlock = 1024;

void *thread_CaptureInput(void *) {
  MIO_SetThreadName("thread_CaptureInput");
  NQThreadContext *context = nq_thread_context_new();
  if (context == nullptr) {
    MLOG_ERROR("%s: void NQThreadContext is NULL", __func__);
    return nullptr;
  }
  nq_sigslot_listen(context, NQ_SIGNAL_CAPTURE_INPUT, BUSL_InterfaceManage::CaptureInput_Handle);
  nq_sigslot_run(context);
}

// What one capture holds: its file, its staging buffer and the bytes waiting in it.
struct Transfer {
  FILE *fp = nullptr;
  MIO_UniqueBuffer<std::uint8_t> buffer;
  std::uint32_t held = 0;     // bytes in the buffer
  std::uint64_t written = 0;  // bytes in the file

  // Writes what the buffer holds after what the file holds; false when the write failed.
  bool Flush() {
    if (held == 0) return true;
    const bool ok = MIO_WriteCharToSD(fp, static_cast<long>(written), held, buffer.get()) == 1;
    if (ok) written += held;
    held = 0;
    return ok;
  }
  // Closes the file with its data on storage; false when some of it did not get there.
  bool Close() { return MIO_CloseFile(std::exchange(fp, nullptr)); }
  ~Transfer() { MIO_CloseFile(fp); }
};

bool SlotOnline(std::uint8_t slot) {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  en_slot_online_state state = EN_CARD_OFFLINE;
  return device != nullptr && device->BUSL_GetSlotOnlineInfoFromData(slot, &state) == ACK_OK &&
         state == EN_CARD_ONLINE;
}

}  // namespace

MIO_pthread_t busl_interface::StartCaptureListener() {
  // Each capture request must run once, however many managers a process makes.
  static const MIO_pthread_t thread = [] {
    MIO_pthread_t t{};
    if (MIO_Phread_create(&t, nullptr, thread_CaptureInput, nullptr, "thread_CaptureInput") == 0)
      MIO_Phread_detach(t, "thread_CaptureInput");
    return t;
  }();
  return thread;
}

void BUSL_InterfaceManage::CaptureInput_Handle(void *request) {
  if (request == nullptr) {
    MLOG_ERROR("%s: NULL check Error", __func__);
    return;
  }
  const std::uint32_t id = *static_cast<const std::uint32_t *>(request);
  BUSL_InterfaceManage *interfaces = BUSL_RootInterfaces();
  BUSL_BackBoardManage *board = busl_interface::Board();
  if (interfaces == nullptr) {
    MLOG_ERROR("%s: NULL check Error", __func__);
    return;
  }
  // Card temperatures are not read meanwhile, and the device only notes card errors.
  if (board != nullptr) board->readSubcardTemp_OFF.store(1);
  interfaces->_Func_CaptureInput(id);
  inputCapture_info_t info{};
  // A capture that ended without its result (no staging buffer) has failed.
  if (interfaces->BUSL_GetInterfaceCaptureInfo(id, &info) == ACK_OK &&
      info.status == STATUS_CAPTURE_ING)
    interfaces->BUSL_SetInterfaceCaptureStatus(id, STATUS_CAPTURE_FAIL, 0);
  BUSL_DeviceManage::scanCardAuxErr();
  if (board != nullptr) board->readSubcardTemp_OFF.store(0);
}

en_err_code BUSL_InterfaceManage::_Func_CaptureInput(std::uint32_t interfaceId) {
  const auto slot = static_cast<std::uint8_t>(interfaceId >> 16);
  const auto connector = static_cast<std::uint8_t>(interfaceId >> 8);
  if (!busl_interface::ValidTriple(__func__, slot, connector,
                                   static_cast<std::uint8_t>(interfaceId)))
    return ACK_PROTOCOL_VERIFY_ERROR;
  auto fail = [&](en_err_code rc) {
    BUSL_SetInterfaceCaptureStatus(interfaceId, STATUS_CAPTURE_FAIL, 0);
    return rc;
  };
  BUSL_SetInterfaceCaptureStatus(interfaceId, STATUS_CAPTURE_ING, 0);

  inputCapture_info_t info{};
  bool created = false;
  std::uint16_t model = 0;
  int width = 0, height = 0;
  {
    BUSL_InterfaceHold hold(*this, slot, connector);
    info = hold.data().captureInfo;
    created = hold.record().IsCreate != 0;
    model = hold.record().modelID;
    if (DAT_DataClass *actual = hold.data().actualTimingData) {
      width = actual->GetObjectInt("horizontal", "addTime", 0);
      height = actual->GetObjectInt("vertical", "addTime", 0);
    }
  }
  if (info.enable != 1) {
    MLOG_ERROR("%s: interface capture is inenable. (enable = %d)", __func__, info.enable);
    return fail(ACK_MANAGE_PARAM_INVALID);
  }
  if (!created) {
    MLOG_ERROR("%s: the interface has not been created.", __func__);
    return fail(ACK_MANAGE_PARAM_INVALID);
  }
  // Only an input card freezes a live picture; another card gets none of its requests.
  if (!busl_interface::IsInputSlot(slot)) {
    MLOG_ERROR("%s: slot %d holds no input card.", __func__, slot);
    return fail(ACK_MANAGE_PARAM_INVALID);
  }
  if (width <= 0 || height <= 0) {
    MLOG_ERROR("%s: the interface is no singnal. width = %d, height = %d", __func__, width, height);
    return fail(ACK_MANAGE_PARAM_INVALID);
  }

  BUSL_BackBoardManage *board = busl_interface::Board();
  if (board == nullptr) return fail(ACK_MANAGE_RAM_ERROR);
  std::uint8_t arm[kCaptureRequestSize], start[kCaptureRequestSize];
  std::memcpy(arm, kArm, sizeof arm);
  std::memcpy(start, kStart, sizeof start);
  const pro_subcard_t arm_request = BUSL_CardRequest(
      INPUT_LIVECAPTURE, model, slot, static_cast<en_ch_num>(connector), arm, sizeof arm);
  en_err_code rc = board->WriteCard_FPGA(&arm_request, kCaptureArm + connector);
  if (rc != ACK_OK) {
    MLOG_ERROR("%s: set input capture error: ack(%d)", __func__, rc);
    return fail(rc);
  }
  MIO_Sleep_ms(g_capture_timing.arm_wait_ms);
  const pro_subcard_t start_request = BUSL_CardRequest(
      INPUT_LIVECAPTURE, model, slot, static_cast<en_ch_num>(connector), start, sizeof start);
  rc = board->WriteInputCard(&start_request);
  if (rc != ACK_OK) {
    MLOG_ERROR("%s: set input capture error: ack(%d)", __func__, rc);
    return fail(rc);
  }

  const std::uint64_t total =
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4;
  Transfer t;
  void *(*alloc)(std::size_t) = g_capture_timing.alloc ? g_capture_timing.alloc : MIO_Malloc;
  t.buffer.reset(static_cast<std::uint8_t *>(alloc(kStaging)));
  if (t.buffer == nullptr) {
    MLOG_ERROR("FAULT: buff is NULL");
    return ACK_MANAGE_RAM_ERROR;  // the handler's clean-up fails the capture
  }
  // Only a file of its own: a link would write elsewhere, a pipe hold the capture up.
  t.fp = MIO_OpenRegularWriteFile(info.path, true);
  if (t.fp == nullptr) {
    MLOG_ERROR("%s: MIO_FILE fp is NULL (path = %s)", __func__, info.path);
    return fail(ACK_MANAGE_MIO_ERROR);
  }
  std::uint64_t received = 0;
  while (rc == ACK_OK && received < total) {
    inputCapture_info_t now{};
    BUSL_GetInterfaceCaptureInfo(interfaceId, &now);
    if (now.enable == 0) {
      MLOG_INFO("input caputer stop.");
      t.Flush();  // the file keeps every block read, closed before the end is told
      t.Close();
      return fail(ACK_MANAGE_PARAM_INVALID);
    }
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(total - received, kBlock));
    std::uint8_t *block = t.buffer.get() + t.held;
    // Nothing of the heap goes to a card (a Q read carries its buffer) or into the file.
    std::memset(block, 0, n);
    const pro_subcard_t read =
        BUSL_CardRequest(INPUT_LIVECAPTURE_DATA, model, slot, static_cast<en_ch_num>(0), block, n);
    rc = board->ReadInputCard(&read);
    // A card taken out answers every read with nothing read: not a part of the frame.
    if (rc == ACK_OK && !SlotOnline(slot)) {
      MLOG_ERROR("%s: the card of slot %d went offline", __func__, slot);
      rc = ACK_SUBCARD_TIMEOUT;
    }
    if (rc != ACK_OK) break;
    BUSL_SetInterfaceCaptureStatus(interfaceId, STATUS_CAPTURE_ING,
                                   static_cast<std::uint8_t>(received * 100 / total));
    received += n;
    t.held += n;
    if (t.held + kBlock > kStaging && !t.Flush()) rc = ACK_MANAGE_MIO_ERROR;
  }
  // The file keeps every block read, also when a read failed. It is closed before the end
  // is told: a reader of a finished capture finds all of it, and a write that storage
  // refused at the close fails the capture instead of passing for a whole frame.
  if (!t.Flush() && rc == ACK_OK) rc = ACK_MANAGE_MIO_ERROR;
  if (!t.Close() && rc == ACK_OK) rc = ACK_MANAGE_MIO_ERROR;
  const auto len = static_cast<unsigned long long>(received);
  const auto all = static_cast<unsigned long long>(total);
  if (rc == ACK_OK) {
    BUSL_SetInterfaceCaptureStatus(interfaceId, STATUS_CAPTURE_SUCCESS, 100);
    MLOG_INFO("-- slot id=%d;interface pos=%d res=%d recv file len=%llu,total file len=%llu", slot,
              connector, rc, len, all);
    return ACK_OK;
  }
  MLOG_ERROR("Fault:-- slot id=%d;interface pos=%d res=%d recv file len=%llu,total file len=%llu",
             slot, connector, rc, len, all);
  return fail(rc);
}
