// Start-up markers and the main loop's pass. Every step is built so that a power cut at
// any point leaves something the next start can finish: a marker stays until the step it
// stands for is done. The folders that take the place of ./data are renamed to exactly
// that name, so a ./data that could not be removed is never moved into.
#include "BUS_Start.h"

#include <unistd.h>

#include <string>

#include "BUSL_BoxManage.h"
#include "BUSL_LcdManage.h"
#include "MIO_Log.h"
#include "MIO_Paths.h"
#include "MIO_SDFile.h"
#include "MIO_System.h"

namespace {

constexpr const char *kData = "./data";
constexpr const char *kFactoryMarker = "./data/restore_factory";
constexpr const char *kKeepMarker = "./data/restore_factory_with_userdata";
constexpr const char *kKeepDir = "./data_keep";
constexpr const char *kKeptMarker = "./data_keep/restore_factory_with_userdata";
constexpr const char *kProjectPrepare = "./projectPrepare";
constexpr const char *kProjectRmData = "./projectRMdata";
constexpr const char *kRollBackArchive = "./data-old.zip";
constexpr const char *kRollBackStaging = "./data-rollback";
constexpr const char *kRolledBack = "./projectFailandRollBack";

void CreateEmptyFile(const char *path) {
  FILE *fp = MIO_TailAddforFile(path);
  MIO_CloseFile(fp);
}

// The user's stored background, logo and EDID files survive; everything else goes. The
// marker moves into the kept folder last, so until then a restart starts over, and from
// then on a restart finds the kept folder and finishes the swap.
void KeepUserDataReset() {
  if (MIO_FileExist(kKeepMarker)) {
    MIO_CreateDirectory(kKeepDir);
    MIO_CreateDirectory("./data_keep/file");
    for (const char *kind : {"BKG", "Logo", "EDID"}) {
      const std::string from = std::string("./data/file/") + kind;
      const std::string kept = std::string("./data_keep/file/") + kind;
      if (MIO_DirectoryExist(from.c_str()) && !MIO_FileExist(kept.c_str()))
        MIO_MoveFile(from.c_str(), "./data_keep/file");
    }
    MIO_MoveFile(kKeepMarker, kKeepDir);
    sync();
  }
  if (!MIO_DeleteDirectory(kData)) MLOG_ERROR("RESTORE: %s could not be removed whole", kData);
  // The kept marker stays inside ./data_keep until the rename, so a refused one is retried.
  if (!MIO_RenameFile(kKeepDir, kData))
    MLOG_ERROR("RESTORE: %s not moved to %s; tried again at the next start", kKeepDir, kData);
  sync();
}

// Puts the archive's data folder in place of the failed import's ./data, which goes first
// so that the flash needs room for the archive and one copy of the data only. Answers
// what went wrong, or null.
const char *RestoreFromArchive() {
  if (!MIO_DeleteDirectory(kData)) return "the failed import's ./data could not be removed";
  if (!MIO_DeleteDirectory(kRollBackStaging)) return "./data-rollback could not be emptied";
  const bool unpacked = MIO_CommandSucceeded(
      MIO_RunProgram({"unzip", "-o", "-qq", kRollBackArchive, "-d", kRollBackStaging}));
  const std::string restored = std::string(kRollBackStaging) + "/data";
  if (!unpacked || !MIO_DirectoryExist(restored.c_str())) return "the archive did not unpack";
  if (!MIO_RenameFile(restored.c_str(), kData))
    return "the restored folder was not moved to ./data";
  return nullptr;
}

// Restores ./data from the backup the import made. A missing or damaged archive changes
// nothing. The marker stays until the restored folder is in place, so a roll-back that
// failed or was cut short is done again by the next start.
void RollBackProjectImport() {
  if (!MIO_FileExist(kRollBackArchive)) {
    MLOG_ERROR("PROJECT: roll back not possible, %s is missing; ./data and %s kept",
               kRollBackArchive, kProjectRmData);
    return;
  }
  if (!MIO_CommandSucceeded(MIO_RunProgram({"unzip", "-tqq", kRollBackArchive}))) {
    MLOG_ERROR("PROJECT: roll back not possible, %s is damaged; ./data and %s kept",
               kRollBackArchive, kProjectRmData);
    return;
  }
  const char *failed = RestoreFromArchive();
  MIO_DeleteDirectory(kRollBackStaging);
  sync();
  if (failed != nullptr) {
    MLOG_FATAL("PROJECT: roll back failed, %s; %s kept, tried again at the next start", failed,
               kProjectRmData);
    return;
  }
  MIO_DeleteFile(kProjectRmData);
  sync();
  CreateEmptyFile(kRolledBack);
  sync();
  MLOG_WARN("Roll back data folder because ProjectIn Failed");
}

}  // namespace

void BUS_HandleStartMarkers() {
  MLOG_INFO("Check factory restore flag...");
  if (MIO_FileExist(kFactoryMarker)) {
    MIO_DeleteDirectory(kData);
    sync();
    MLOG_WARN("Remove folder \"data\" because of factory restore flag exist! ...");
  }
  if (MIO_FileExist(kKeepMarker) || MIO_FileExist(kKeptMarker)) {
    MLOG_WARN(
        "Remove non-user data in folder \"data\" because of factory restore flag exist! ...");
    KeepUserDataReset();
  }
  if (MIO_FileExist(kProjectRmData)) RollBackProjectImport();
  if (MIO_FileExist(kProjectPrepare)) {
    MIO_DeleteFile(kProjectPrepare);
    sync();
  }
  MIO_ClearDirectory(MIO_Paths().subcard_log_dir.c_str());
}

void BUS_MainLoopPass() {
  const std::string &trigger = MIO_Paths().subcard_log_trigger;
  if (MIO_FileExist(trigger.c_str())) {
    MIO_DeleteFile(trigger.c_str());
    get_subcard_log_resevred();
  }
  if (gpBoxManage != nullptr && gpBoxManage->DeviceManage != nullptr)
    BUSL_DeviceManage::func_inputbackup_timer();
}
