// A card's clock, and reading its log through the card's log window (size, read offset,
// data port) into one file per slot under the card-log directory. A log is read into a
// temporary name and takes the slot's name only when complete, so a file under that name
// is always a whole log and is never read again. The window is one per card: each reader
// holds the slot's card-log lock from its offset to its last data read.
#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <ctime>

#include "BUSL_DeviceManage.h"
#include "MIO_Bytes.h"
#include "MIO_Log.h"
#include "MIO_Paths.h"
#include "MIO_SDFile.h"

namespace {

constexpr std::uint32_t kCardDateAddr = 0x1000;
constexpr std::uint32_t kCardLogSizeAddr = 0x1050;
constexpr std::uint32_t kCardLogOffsetAddr = 0x1054;
constexpr std::uint32_t kCardLogDataAddr = 0x1060;
constexpr std::uint32_t kLogBlock = 1024;
constexpr std::uint32_t kLargestLog = 0x20000000;

void SystemNow(timeval *now) { gettimeofday(now, nullptr); }

pro_subcard_t FpgaRequest(const slot_info_t &slot, std::uint8_t *data, std::uint32_t len) {
  return BUSL_CardRequest(SLOT_FUNCTION, slot.modelId, slot.slotId, CH_00, data, len);
}

// Removes the unfinished log when the read ends early.
class PartialLog {
 public:
  PartialLog(const char *path, FILE *fp) : path_(path), fp_(fp) {}
  ~PartialLog() {
    if (fp_ != nullptr) MIO_CloseFile(fp_);
    if (!kept_) MIO_DeleteFile(path_);
  }
  PartialLog(const PartialLog &) = delete;
  PartialLog &operator=(const PartialLog &) = delete;
  FILE *fp() const { return fp_; }
  // Closes the file and moves it to `final_path`; false when that failed.
  bool Keep(const char *final_path) {
    const bool closed = MIO_CloseFile(fp_);
    fp_ = nullptr;
    kept_ = closed && MIO_RenameFile(path_, final_path);
    return kept_;
  }

 private:
  const char *path_;
  FILE *fp_;
  bool kept_ = false;
};

}  // namespace

BUSL_CardClock g_card_clock{SystemNow};

en_err_code BUSL_DeviceManage::BUSL_SetSubCardDate(slot_info_t slot) {
  BUSL_BackBoardManage *board = BackBoardData.get();
  if (board == nullptr) return ACK_MANAGE_RAM_ERROR;
  timeval now{};
  g_card_clock.now(&now);
  std::tm local{};
  const std::time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  // Rounded to the nearest millisecond, so the last half millisecond reads 1000.
  const int ms = static_cast<int>((now.tv_usec + 500) / 1000);
  std::uint8_t record[9] = {};
  MIO_StoreU16(record, static_cast<std::uint16_t>(local.tm_year + 1900));
  record[2] = static_cast<std::uint8_t>(local.tm_mon + 1);
  record[3] = static_cast<std::uint8_t>(local.tm_mday);
  record[4] = static_cast<std::uint8_t>(local.tm_hour);
  record[5] = static_cast<std::uint8_t>(local.tm_min);
  record[6] = static_cast<std::uint8_t>(local.tm_sec);
  MIO_StoreU16(record + 7, static_cast<std::uint16_t>(ms));
  MLOG_DEBUG("TIMER: %d-%d-%d-%d-%d-%d.%d\n", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
             local.tm_hour, local.tm_min, local.tm_sec, ms);
  const pro_subcard_t request = FpgaRequest(slot, record, sizeof record);
  const en_err_code rc = board->WriteCard_FPGA(&request, kCardDateAddr);
  if (rc == ACK_OK)
    MLOG_INFO("DATE_PARAM WriteCard. slotId = %d,cardType=%d", slot.slotId, slot.cardType);
  else
    MLOG_ERROR("FAULT: DATE_PARAM WriteCard Error. slotId = %d", slot.slotId);
  return rc;
}

en_err_code BUSL_DeviceManage::BUSL_GetSlotLogSize(slot_info_t slot, std::uint32_t *size) {
  BUSL_BackBoardManage *board = BackBoardData.get();
  if (board == nullptr) return ACK_MANAGE_RAM_ERROR;
  if (size == nullptr) {
    MLOG_ERROR("FAULT: POINT: size is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  std::uint8_t value[4] = {};
  const pro_subcard_t request = FpgaRequest(slot, value, sizeof value);
  const en_err_code rc = board->ReadCard_FPGA(&request, kCardLogSizeAddr);
  if (rc == ACK_OK) {
    *size = MIO_LoadU32(value);
    MLOG_INFO("LOGSIZE_PARAM WriteCard Ok. slotId = %d,cardType=%d", slot.slotId, slot.cardType);
  } else {
    MLOG_ERROR("FAULT: LOGSIZE_PARAM WriteCard Error. slotId = %d", slot.slotId);
  }
  return rc;
}

en_err_code BUSL_DeviceManage::BUSL_SetSlotLogOffset(slot_info_t slot, std::uint32_t offset) {
  BUSL_BackBoardManage *board = BackBoardData.get();
  if (board == nullptr) return ACK_MANAGE_RAM_ERROR;
  std::uint8_t value[4] = {};
  MIO_StoreU32(value, offset);
  const pro_subcard_t request = FpgaRequest(slot, value, sizeof value);
  const en_err_code rc = board->WriteCard_FPGA(&request, kCardLogOffsetAddr);
  if (rc == ACK_OK)
    MLOG_INFO("LOGSIZE_PARAM WriteCard Ok. slotId = %d,cardType=%d", slot.slotId, slot.cardType);
  else
    MLOG_ERROR("FAULT: LOGSIZE_PARAM WriteCard Error. slotId = %d", slot.slotId);
  return rc;
}

en_err_code BUSL_DeviceManage::BUSL_GetSlotLogData(slot_info_t slot, std::uint32_t size,
                                                   bool export_read) {
  BUSL_BackBoardManage *board = BackBoardData.get();
  if (board == nullptr) return ACK_MANAGE_RAM_ERROR;
  const char *dir = MIO_Paths().subcard_log_dir.c_str();
  char path[512];
  char part[512];
  std::snprintf(path, sizeof path, "%ssubcard_%d.log", dir, slot.slotId);
  if (MIO_FileExist(path)) {
    MLOG_INFO("%s exist do not creat\r\n", path);
    return ACK_OK;
  }
  // A hidden name of its own, outside the names the TFTP server serves; start-up clears
  // what a power cut leaves.
  FILE *fp = MIO_OpenTempBeside(path, part, sizeof part);
  if (fp == nullptr) {
    MLOG_ERROR("FAULT: POINT: MIO_FILE is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  PartialLog log(part, fp);
  std::uint8_t block[kLogBlock];
  std::atomic<int> &cancel = LogExport.cancel;
  for (std::uint32_t done = 0; done < size;) {
    const std::uint32_t len = size - done < kLogBlock ? size - done : kLogBlock;
    const pro_subcard_t request = FpgaRequest(slot, block, len);
    const en_err_code rc = board->ReadCard_FPGA(&request, kCardLogDataAddr);
    if (rc != ACK_OK) {
      MLOG_ERROR("FAULT: LOGSIZE_PARAM ReadCard Error. slotId = %d", slot.slotId);
      return rc;
    }
    if (std::fwrite(block, 1, len, log.fp()) != len) {
      MLOG_ERROR("FAULT: card log write failed. slotId = %d", slot.slotId);
      return ACK_MANAGE_MIO_ERROR;
    }
    done += len;
    MLOG_INFO("LOGSIZE_PARAM ReadCard Ok. slotId = %d,cardType=%d", slot.slotId, slot.cardType);
    int requested = 1;
    if (export_read && cancel.compare_exchange_strong(requested, 2)) {
      MLOG_WARN("LogExport is canceled, stop subcard log export. slotId = %d", slot.slotId);
      return ACK_OK;
    }
  }
  if (!log.Keep(path)) {
    MLOG_ERROR("FAULT: card log not stored. slotId = %d", slot.slotId);
    return ACK_MANAGE_MIO_ERROR;
  }
  return ACK_OK;
}

MIO_pthread_mutex_t &BUSL_DeviceManage::SlotLogLock(std::uint8_t slotId) {
  return slot_log_lock_[slotId].lock;
}

en_err_code BUSL_DeviceManage::BUSL_ReadSlotLogWindow(slot_info_t slot, std::uint32_t offset,
                                                      std::uint32_t size) {
  if (slot.slotId >= SLOT_NUM) return ACK_MANAGE_PARAM_INVALID;
  MIO_LockGuard lock(SlotLogLock(slot.slotId), "cardLog");
  const en_err_code rc = BUSL_SetSlotLogOffset(slot, offset);
  if (rc != ACK_OK) return rc;
  return BUSL_GetSlotLogData(slot, size);
}

void cardlog(std::uint8_t argc, char **argv) {
  if (argc != 2 || argv == nullptr || argv[1] == nullptr) return;
  // The slot is the argument's leading digits ("1." of "subcard_1.log" is slot 1).
  const char *p = argv[1];
  if (*p < '0' || *p > '9') return;
  int slot = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    slot = slot * 10 + (*p - '0');
    if (slot >= SLOT_NUM) return;
  }
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (device == nullptr) return;
  slot_info_t info{};
  if (device->BUSL_GetSlotInfoFromData(static_cast<std::uint8_t>(slot), &info) != ACK_OK ||
      info.online != EN_CARD_ONLINE)
    return;
  // The card's log as it is now: an earlier or a written file under the slot's name goes,
  // and the window starts at the beginning wherever the last reader left it.
  MIO_LockGuard lock(device->SlotLogLock(static_cast<std::uint8_t>(slot)), "cardLog");
  char path[512];
  std::snprintf(path, sizeof path, "%ssubcard_%d.log", MIO_Paths().subcard_log_dir.c_str(), slot);
  MIO_DeleteFile(path);
  std::uint32_t size = 0;
  if (device->BUSL_GetSlotLogSize(info, &size) != ACK_OK || size < 1 || size > kLargestLog) return;
  if (device->BUSL_SetSlotLogOffset(info, 0) != ACK_OK) return;
  // The export's cancel is the export's own read to see.
  device->BUSL_GetSlotLogData(info, size, false);
}
