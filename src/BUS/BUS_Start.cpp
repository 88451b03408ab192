// Start-up markers and the main loop's pass. Every step is built so that a power cut at
// any point leaves something the next start can finish: a marker stays until the step it
// stands for is done. The folders that take the place of ./data are renamed to exactly
// that name, so a ./data that could not be removed is never moved into (an empty one, a
// mount point, takes their entries).
#include "BUS_Start.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "BUSL_BoxManage.h"
#include "BUSL_LcdManage.h"
#include "MIO_Log.h"
#include "MIO_Paths.h"
#include "MIO_SDFile.h"
#include "MIO_System.h"

namespace {

namespace fs = std::filesystem;

constexpr const char *kData = "./data";
constexpr const char *kFactoryMarker = "./data/restore_factory";
constexpr const char *kKeepMarker = "./data/restore_factory_with_userdata";
constexpr const char *kKeepDir = "./data_keep";
constexpr const char *kKeepFiles = "./data_keep/file";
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

bool IsEmptyDirectory(const char *path) {
  std::error_code ec;
  return fs::is_directory(path, ec) && fs::is_empty(path, ec) && !ec;
}

// Removes ./data; one that stays empty (a mount point) counts as removed.
bool RemoveData() { return MIO_DeleteDirectory(kData) || IsEmptyDirectory(kData); }

// Puts the folder `from` where ./data was. A ./data that could not be removed but stayed
// empty (a mount point) takes `from`'s entries instead, `first` before the others; one
// that still holds anything is refused, so nothing ever lands inside old data.
bool PutInPlaceOfData(const std::string &from, const char *first) {
  if (MIO_RenameFile(from.c_str(), kData)) return true;
  if (!IsEmptyDirectory(kData)) return false;
  std::error_code ec;
  std::vector<std::string> names;
  for (const fs::directory_entry &e : fs::directory_iterator(from, ec))
    names.push_back(e.path().filename().string());
  if (ec) return false;
  std::stable_partition(names.begin(), names.end(),
                        [first](const std::string &n) { return first != nullptr && n == first; });
  for (const std::string &name : names) {
    const std::string to = std::string(kData) + "/" + name;
    if (!MIO_RenameFile((from + "/" + name).c_str(), to.c_str())) return false;
  }
  return MIO_DeleteDirectory(from.c_str());
}

// Gathers the user's files and then the marker in ./data_keep, each renamed to its exact
// place, so that a folder that cannot be made or a move that fails stops the reset before
// anything is removed; the marker then stays in ./data and the next start tries again.
bool KeepUserFiles() {
  MIO_CreateDirectory(kKeepDir);
  MIO_CreateDirectory(kKeepFiles);
  if (!MIO_DirectoryExist(kKeepFiles)) {
    MLOG_ERROR("RESTORE: %s could not be made; reset tried again at the next start", kKeepFiles);
    return false;
  }
  for (const char *kind : {"BKG", "Logo", "EDID"}) {
    const std::string from = std::string("./data/file/") + kind;
    const std::string kept = std::string(kKeepFiles) + "/" + kind;
    if (!MIO_DirectoryExist(from.c_str()) || MIO_FileExist(kept.c_str())) continue;
    if (!MIO_RenameFile(from.c_str(), kept.c_str())) {
      MLOG_ERROR("RESTORE: %s not kept; reset tried again at the next start", from.c_str());
      return false;
    }
  }
  const bool marker_kept = MIO_FileExist(kKeptMarker) ? MIO_DeleteFile(kKeepMarker)
                                                      : MIO_RenameFile(kKeepMarker, kKeptMarker);
  if (!marker_kept) {
    MLOG_ERROR("RESTORE: %s not moved; reset tried again at the next start", kKeepMarker);
    return false;
  }
  sync();
  return true;
}

// The user's stored background, logo and EDID files survive; everything else goes. Once
// the marker is in the kept folder a restart finds it there and finishes the swap; the
// marker goes into the new ./data first, so the file store finds it there.
void KeepUserDataReset() {
  if (MIO_FileExist(kKeepMarker) && !KeepUserFiles()) return;
  if (!RemoveData()) MLOG_ERROR("RESTORE: %s could not be removed whole", kData);
  if (!PutInPlaceOfData(kKeepDir, "restore_factory_with_userdata"))
    MLOG_ERROR("RESTORE: %s not moved to %s; tried again at the next start", kKeepDir, kData);
  sync();
}

// Puts the archive's data folder in place of the failed import's ./data, which goes first
// so that the flash needs room for the archive and one copy of the data only. Answers
// what went wrong, or null.
const char *RestoreFromArchive() {
  if (!RemoveData()) return "the failed import's ./data could not be removed";
  if (!MIO_DeleteDirectory(kRollBackStaging)) return "./data-rollback could not be emptied";
  const bool unpacked = MIO_CommandSucceeded(
      MIO_RunProgram({"unzip", "-o", "-qq", kRollBackArchive, "-d", kRollBackStaging}));
  const std::string restored = std::string(kRollBackStaging) + "/data";
  if (!unpacked || !MIO_DirectoryExist(restored.c_str())) return "the archive did not unpack";
  if (!PutInPlaceOfData(restored, nullptr)) return "the restored folder was not moved to ./data";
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
    MLOG_WARN("Remove non-user data in folder \"data\" because of factory restore flag exist! ...");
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
