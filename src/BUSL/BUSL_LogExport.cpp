// The log export: the listener of "log_Export", one export (staging tree, card logs read
// over the card bus with their progress file, the control card's files, the encrypted
// archive published in the web folder), its progress thread and its cancel. Copies, moves
// and zip run as children in a process group of the export's own, which the cancel ends.
#include <cstdio>
#include <string>
#include <vector>

#include "BUSL_AuxiliaryFuncManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_ProtocolManage.h"
#include "MIO_Archive.h"
#include "MIO_Log.h"
#include "MIO_Paths.h"
#include "MIO_SDFile.h"
#include "MIO_System.h"
#include "MIO_Time.h"
#include "nq_sigslot.h"

BUSL_LogExportTiming g_log_export_timing;

namespace {

// Only a log's last 32 MiB is kept; a log above 512 MiB is not read.
constexpr std::uint32_t kLogKept = 33554432;
constexpr std::uint32_t kLogLargest = 536870912;

std::string RatePath() { return MIO_Paths().subcard_log_dir + "Rate.json"; }

// Rewrites the progress file from the counters; the caller holds the device lock.
bool WriteRate(BUSL_DeviceManage &device) {
  const int len =
      std::snprintf(device.logDefaultValue, sizeof device.logDefaultValue,
                    "{\"total\":%d,\"finish\":%d,\"percent\":%d}", device.subcards_log_num,
                    device.subcards_logFinish_num, device.subcards_logPercent);
  return len > 0 && MIO_WriteFileAtomic(RatePath().c_str(), device.logDefaultValue,
                                        static_cast<std::size_t>(len));
}

class Export {
 public:
  Export(BUSL_DeviceManage &device, MIO_ChildGroup &children)
      : device_(device), status_(device.LogExport), children_(children) {
    options_.group = &children_;
  }

  // A copy or move step as a child of the export; skipped once a cancel is asked for.
  void Step(const std::string &line) {
    const bool ran =
        status_.cancel.load() == 0 && MIO_RunChild({"/bin/sh", "-c", line}, options_) != -1;
    if (ran)
      MLOG_INFO("%s OK", line.c_str());
    else
      MLOG_ERROR("%s Error", line.c_str());
  }

  // The archive of the staging tree, encrypted under the archive password, which only
  // zip's environment holds. False when zip could not run or failed.
  bool Zip() {
    const std::string &stage = MIO_Paths().log_export_dir;
    const std::vector<std::string> argv = {"zip", "-q", "-r", stage + "log.zip", stage};
    std::string line;
    for (const auto &a : argv) line += (line.empty() ? "" : " ") + a;
    MIO_ChildOptions options = options_;
    options.cwd = stage;
    options.env = {MIO_ArchivePasswordEnv()};
    const int status = MIO_RunChild(argv, options);
    if (status == -1) {
      MLOG_ERROR("%s Error", line.c_str());
      return false;
    }
    MLOG_INFO("%s OK", line.c_str());
    if (MIO_CommandSucceeded(status)) {
      MLOG_INFO("log export, zip ok");
      return true;
    }
    MLOG_ERROR("ifexited:%d, subprocess exited, exit code: %d", WIFEXITED(status) ? 1 : 0,
               WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return false;
  }

  // The export has stopped for a cancel; the cancel operation sets the result.
  en_err_code AcknowledgeCancel() {
    status_.cancel.store(0);
    device_.SetLogExportStatus(0);
    MLOG_WARN("LogExport is canceled, quit DAT_LogExport");
    return ACK_OK;
  }

  // The progress file could not be written: the export ends failed, the device free.
  en_err_code RateFailed() {
    MLOG_ERROR("FAULT: MIO_FILE is NULL");
    device_.SetLogExportStatus(0);
    status_.result.store(LOGEXPORT_STS_FINISH_WITH_ERR);
    return ACK_MANAGE_PARAM_INVALID;
  }

  // One card's log, its last 32 MiB at most; true when it was read.
  bool ReadCard(const slot_info_t &slot) {
    std::uint32_t size = 0;
    if (device_.BUSL_GetSlotLogSize(slot, &size) != ACK_OK || size == 0 || size > kLogLargest)
      return false;
    std::uint32_t offset = 0;
    if (size > kLogKept) {
      offset = size - kLogKept;
      size = kLogKept;
    }
    return device_.BUSL_ReadSlotLogWindow(slot, offset, size) == ACK_OK;
  }

 private:
  BUSL_DeviceManage &device_;
  LogExport_Status_t &status_;
  MIO_ChildGroup &children_;
  MIO_ChildOptions options_;
};

}  // namespace

void BUSL_DeviceManage::SetLogExportStatus(std::uint8_t ON) {
  if (ON == 1) {
    MLOG_INFO("Log exporting, thread is busy.");
    LogExport.isLogExporting.store(LOGEXPORT_IS_CREATE);
    busl_set_device_general_save(EN_DEVICE_LOGEXPORT, EN_PARAM_NOSAVE);
    if (!busy_held_.exchange(true)) BUSL_ProtocolManage::thread_busy_set(1);
    return;
  }
  MLOG_INFO("Log export finish, thread is idle.");
  LogExport.isLogExporting.store(LOGEXPORT_IS_IDLE);
  busl_set_device_general_save(EN_DEVICE_NOMAL, EN_PARAM_NOSAVE);
  if (busy_held_.exchange(false)) BUSL_ProtocolManage::thread_busy_set(0);
}

void BUSL_DeviceManage::EndRateThread() {
  if (!rate_started_) return;
  rate_stop_.store(true);
  MIO_Phread_join(thread_logExportRate, nullptr, "LogExportRate");
  rate_started_ = false;
  rate_stop_.store(false);
}

float LogExportRateStep(int period, float percent, int total, int finished) {
  auto up_to = [percent](float ceiling) { return percent + 1 < ceiling ? percent + 1 : ceiling; };
  switch (period) {
    case LOGEXPORT_PERIOD_PREPARE:
      return up_to(5);
    case LOGEXPORT_PERIOD_CP_SUBCARD:
    case LOGEXPORT_PERIOD_CP_SUBCARD_OnceEnd: {
      if (total <= 0) return percent;
      const int lo = finished * 80 / total + 5;
      int hi = (finished + 1) * 80 / total + 5;
      if (hi > 85) hi = 85;
      if (percent < static_cast<float>(lo)) percent = static_cast<float>(lo);
      percent += 1.0f / static_cast<float>(total);
      return percent < static_cast<float>(hi) ? percent : static_cast<float>(hi);
    }
    case LOGEXPORT_PERIOD_CP_DATA:
      return up_to(88);
    case LOGEXPORT_PERIOD_CP_CORE:
      return up_to(92);
    case LOGEXPORT_PERIOD_CP_LOG:
      return up_to(95);
    case LOGEXPORT_PERIOD_ZIP:
      return up_to(99);
    default:
      return percent;
  }
}

void *LogExportRateThread(void *arg) {
  MIO_SetThreadName("LogExportRate");
  auto &device = *static_cast<BUSL_DeviceManage *>(arg);
  LogExport_Status_t &status = device.LogExport;
  auto finished = [&status] {
    const int result = status.result.load();
    return result == LOGEXPORT_STS_FINISH_OK || result == LOGEXPORT_STS_FINISH_WITH_ERR;
  };
  while (!finished()) {
    // The period in slices, so that the next export or Dispose need not wait for it.
    for (unsigned waited = 0; waited < g_log_export_timing.rate_period_ms; waited += 10) {
      if (device.rate_stop_.load() || device.stop_threads_.load()) return nullptr;
      const unsigned left = g_log_export_timing.rate_period_ms - waited;
      MIO_Sleep_ms(left < 10 ? left : 10);
    }
    int total = 0, done = 0;
    {
      MIO_LockGuard lock(device.rwlock, device.rwlock_name, EN_LOCK_R, LOG_OFF);
      total = device.subcards_log_num;
      done = device.subcards_logFinish_num;
    }
    status.percent.store(
        LogExportRateStep(status.period.load(), status.percent.load(), total, done));
  }
  status.period.store(LOGEXPORT_PERIOD_FINISH);
  status.percent.store(100);
  if (status.result.load() == LOGEXPORT_STS_FINISH_OK)
    MLOG_INFO("LogExport: Log Export success");
  else
    MLOG_WARN("LogExport: Log Export finish with err");
  return nullptr;
}

en_err_code DAT_LogExport(CreartLogInfo_t info) {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (device == nullptr) {
    MLOG_ERROR("FAULT: POINT: BUSL_DeviceManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  LogExport_Status_t &status = device->LogExport;
  const MIO_DevicePaths &paths = MIO_Paths();
  const std::string &stage = paths.log_export_dir;
  Export run(*device, device->log_export_children_);

  device->EndRateThread();
  device->SetLogExportStatus(1);
  status.result.store(LOGEXPORT_STS_ING);
  status.period.store(LOGEXPORT_PERIOD_PREPARE);
  status.percent.store(0);
  // A cancel that came between the request and this start is this export's: it stops
  // before anything is copied or published.
  if (status.cancel.load() != 0) return run.AcknowledgeCancel();
  device->log_export_children_.Reset();
  if (MIO_Phread_create(&device->thread_logExportRate, nullptr, LogExportRateThread, device,
                        "LogExportRate") == 0)
    device->rate_started_ = true;
  else
    MLOG_ERROR("LogExport: thread LogExportRate created failed");

  MIO_SystemOperation(("rm -rf " + stage + "log.zip").c_str());
  MIO_SystemOperation(
      ("mkdir -p " + stage + "log/apipc " + stage + "log/gui " + stage + "log/subcard").c_str());
  MIO_SystemOperation(("mkdir -p " + stage + "data/Middleware/ " + stage + "data/C17_Panel_GUI/ " +
                       stage + "data/Upgrade/")
                          .c_str());
  MIO_SystemOperation(("mkdir -p " + stage + "core/Middleware/ " + stage + "core/C17_Panel_GUI/ " +
                       stage + "core/webd/")
                          .c_str());
  MIO_SystemOperation(("echo 7507 > " + stage + "info").c_str());

  status.period.store(LOGEXPORT_PERIOD_CP_SUBCARD);
  const int parts = info.Parts_Num < LOG_EXPORT_PARTS_MAX ? info.Parts_Num : LOG_EXPORT_PARTS_MAX;
  bool cards_wanted = false, control_wanted = false;
  for (int i = 0; i < parts; ++i) {
    const std::uint8_t type = info.Parts_type[i];
    if (type == EN_LOG_INPUTCARD || type == EN_LOG_OUTPUTCARD) cards_wanted = true;
    if (type == EN_LOG_MAINCONTROL && info.parts_slotId[i] == 0) control_wanted = true;
  }

  // Any online card whose log could not be read makes the result an error; the counters
  // tell which.
  bool card_failed = false;
  if (cards_wanted) {
    const char *dir = paths.subcard_log_dir.c_str();
    MIO_CreateDirectory(dir);
    MIO_ClearDirectory(dir);
    {
      MIO_LockGuard lock(device->rwlock, device->rwlock_name, EN_LOCK_W, LOG_OFF);
      if (!WriteRate(*device)) {
        // Ending the export sets the device status, which takes this lock.
        lock.Unlock();
        return run.RateFailed();
      }
    }
    updateSelfTestData();
    for (int i = 0; i < parts; ++i) {
      const std::uint8_t type = info.Parts_type[i];
      if (type != EN_LOG_INPUTCARD && type != EN_LOG_OUTPUTCARD) continue;
      const std::uint8_t slot = info.parts_slotId[i];
      slot_info_t record{};
      if (device->BUSL_GetSlotInfoFromData(slot, &record) != ACK_OK ||
          record.online != EN_CARD_ONLINE) {
        MLOG_INFO("SBUCARD_LOG: slotId=%d is not online, continue...", slot);
        continue;
      }
      if (!run.ReadCard(record)) {
        card_failed = true;
        MIO_LockGuard lock(device->rwlock, device->rwlock_name, EN_LOCK_W, LOG_OFF);
        ++device->subcards_logFinishFail_num;
        continue;
      }
      if (status.cancel.load() != 0) return run.AcknowledgeCancel();
      MIO_LockGuard lock(device->rwlock, device->rwlock_name, EN_LOCK_W, LOG_OFF);
      ++device->subcards_logFinish_num;
      status.period.store(LOGEXPORT_PERIOD_CP_SUBCARD_OnceEnd);
      if (!WriteRate(*device)) {
        lock.Unlock();
        return run.RateFailed();
      }
    }
    run.Step("mv " + paths.subcard_log_dir + "subcard* " + stage + "log/subcard/");
  }

  if (control_wanted) {
    {
      MIO_LockGuard lock(device->rwlock, device->rwlock_name, EN_LOCK_R, LOG_OFF);
      MLOG_INFO("LogExport: card logs %d asked for, %d read, %d failed", device->subcards_log_num,
                device->subcards_logFinish_num, device->subcards_logFinishFail_num);
    }
    // The program's data and core files come from its own install directory.
    const std::string &install = paths.install_dir;
    status.period.store(LOGEXPORT_PERIOD_CP_DATA);
    run.Step("cp -rf " + install + "/data " + stage + "data/Middleware/");
    run.Step("cp " + paths.panel_dir + "*.json " + stage + "data/C17_Panel_GUI/");
    run.Step("cp " + paths.upgrade_dir + "*.json " + stage + "data/Upgrade/");
    status.period.store(LOGEXPORT_PERIOD_CP_CORE);
    run.Step("cp " + install + "/core* " + stage + "core/Middleware/");
    run.Step("cp " + paths.panel_dir + "core* " + stage + "core/C17_Panel_GUI/");
    run.Step("cp " + paths.bin_dir + "core* " + stage + "core/webd/");
    status.period.store(LOGEXPORT_PERIOD_CP_LOG);
    run.Step("cp " + paths.gui_log_dir + "C17_Panel_GUI.* " + stage + "log/gui/");
    run.Step("cp " + paths.syslog + " " + stage + "log/");
    run.Step("cp " + paths.kern_log + " " + stage + "log/");
    run.Step("cp " + paths.apipc_log_dir + "Quelmar.* " + stage + "log/apipc/");
  }

  status.period.store(LOGEXPORT_PERIOD_ZIP);
  if (status.cancel.load() != 0) return run.AcknowledgeCancel();
  en_err_code rc = ACK_OK;
  const bool zipped = run.Zip();
  // A zip ended by the cancel, or one that finished as the cancel came, is not published.
  if (status.cancel.load() != 0) return run.AcknowledgeCancel();
  if (zipped) {
    run.Step("rm -rf " + stage + "core " + stage + "data " + stage + "info " + stage + "log");
  } else {
    status.period.store(LOGEXPORT_ERR_ZIP);
    rc = ACK_MANAGE_MIO_ERROR;
  }
  if (!MIO_DirectoryExist(paths.web_dir.c_str())) run.Step("mkdir -p  " + paths.web_dir);
  run.Step("mv " + stage + "log.zip " + paths.web_dir);
  // A cancel that came while the archive was cleaned up or moved has skipped the rest.
  if (status.cancel.load() != 0) return run.AcknowledgeCancel();

  status.percent.store(100);
  status.period.store(LOGEXPORT_PERIOD_FINISH);
  device->SetLogExportStatus(0);
  status.result.store(rc == ACK_OK && !card_failed ? LOGEXPORT_STS_FINISH_OK
                                                   : LOGEXPORT_STS_FINISH_WITH_ERR);
  return rc;
}

void Func_LogExportHandle(void *data) {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (data == nullptr || device == nullptr) {
    MLOG_ERROR("FAULT: POINT: log export request is NULL");
    return;
  }
  CreartLogInfo_t info{};
  {
    MIO_LockGuard lock(device->rwlock, device->rwlock_name, EN_LOCK_R, LOG_OFF);
    info = *static_cast<const CreartLogInfo_t *>(data);
  }
  DAT_LogExport(info);
}

bool BUSL_DeviceManage::ListenLogExport() {
  log_export_context_ = nq_thread_context_new();
  if (log_export_context_ == nullptr) {
    MLOG_ERROR("FAULT: LogExport listener context not created");
    return false;
  }
  nq_sigslot_listen(log_export_context_, NQ_SIGNAL_LOG_EXPORT, Func_LogExportHandle);
  return true;
}

void *thread_LogExport(void *arg) {
  MIO_SetThreadName("thread_LogExport");
  auto *device = static_cast<BUSL_DeviceManage *>(arg);
  // Listening since Init, so that no request made once Init returned is missed.
  NQThreadContext *context = device->log_export_context_;
  // The device never leaves this loop; Dispose (tests) ends it.
  while (!device->stop_threads_.load()) nq_sigslot_dispatch_one(context, 100 * 1000);
  return nullptr;
}

en_err_code BUSL_DeviceManage::Func_LogExportCancel() {
  MLOG_INFO("Function: Func_LogExportCancel");
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (device == nullptr) {
    MLOG_ERROR("FAULT: POINT: BUSL_DeviceManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  LogExport_Status_t &status = device->LogExport;
  status.cancel.store(1);
  // Only the export's own copy, move or zip is ended, never another program's.
  device->log_export_children_.Stop();
  for (unsigned i = 0; i < g_log_export_timing.cancel_polls; ++i) {
    MIO_Sleep_ms(g_log_export_timing.cancel_poll_ms);
    if (status.cancel.load() == 0) {
      status.result.store(LOGEXPORT_STS_FINISH_OK);
      MLOG_INFO("LogExport: cancle success.");
      return ACK_OK;
    }
  }
  // Nobody took the request: it is withdrawn, so it cannot stop a later export.
  int requested = 1;
  status.cancel.compare_exchange_strong(requested, 0);
  MLOG_WARN("LogExport: cancle timeout.");
  return ACK_MANAGE_MIO_ERROR;
}
