// The file store: its directory, the keep-user-data marker, the stored files' records
// (the EDID blocks the interfaces import and export) and the list of running operations
// that other managers look into (a capture in progress, a log export).
#include "BUSL_FileManage.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "BUSL_DeviceManage.h"
#include "DAT_ProtocolFile.h"
#include "MIO_Log.h"
#include "MIO_SDFile.h"

namespace {
constexpr const char *kKeepUserDataMarker = "./data/restore_factory_with_userdata";
}

std::unique_ptr<BUSL_FileManage> BUSL_CreatefileManageStruct() {
  return std::unique_ptr<BUSL_FileManage>(new (std::nothrow) BUSL_FileManage());
}

void BUSL_FileManage::Init(const char *data_dir) {
  std::snprintf(path, sizeof path, "%s", data_dir ? data_dir : "");
  DAT_Protocol_File_Init();
}

void BUSL_FileManage::Load() {
  if (MIO_FileExist(kKeepUserDataMarker)) {
    MIO_DeleteFile(kKeepUserDataMarker);
    MLOG_INFO("FUNCTION: user data kept by the factory reset is in place");
  }
}

void BUSL_FileManage::LoadAllImageToDdr() {}

void BUSL_FileManage::func_lock_tempfile(const char *caller, int line, OPT_LOCK_T opt_lock) {
  if (opt_lock != EN_OPT_R_LOCK && opt_lock != EN_OPT_W_LOCK) return;
  if (MIO_pthread_lock(EN_LOCK_RW, &rwlock_TempFile, rwlock_TempFile_name,
                       opt_lock == EN_OPT_R_LOCK ? EN_LOCK_R : EN_LOCK_W, LOG_OFF) != ACK_OK)
    MLOG_ERROR("FAULT: %s not taken for %s:%d", rwlock_TempFile_name, caller ? caller : "", line);
}

void BUSL_FileManage::func_unlock_tempfile(const char * /*caller*/, int /*line*/) {
  MIO_pthread_unlock(EN_LOCK_RW, &rwlock_TempFile, rwlock_TempFile_name, LOG_OFF);
}

bool BUSL_FileManage::LockFor(OPT_LOCK_T opt_lock, bool write) {
  switch (opt_lock) {
    case EN_OPT_SELF_LOCK:
      MIO_pthread_lock(EN_LOCK_RW, &rwlock_TempFile, rwlock_TempFile_name,
                       write ? EN_LOCK_W : EN_LOCK_R, LOG_OFF);
      return true;
    case EN_OPT_R_LOCK:
    case EN_OPT_W_LOCK:
      func_lock_tempfile(__func__, __LINE__, opt_lock);
      return false;
    default:
      return false;
  }
}

void BUSL_FileManage::DropLastLocked(temp_type_t temp_type) {
  for (auto it = temp_files_.rbegin(); it != temp_files_.rend(); ++it) {
    if ((*it)->temp_type != temp_type) continue;
    temp_files_.erase(std::next(it).base());
    return;
  }
}

BUSL_TempFile *BUSL_FileManage::Func_TempFileCreat(OPT_LOCK_T opt_lock, temp_type_t temp_type) {
  const bool release = LockFor(opt_lock, true);
  BUSL_TempFile *created = nullptr;
  if (Func_TempFileSearchByTempType(EN_OPT_NULL, temp_type) != nullptr) {
    MLOG_WARN("USER:TempFile temp_type(%d) is repeaqt ", temp_type);
    DropLastLocked(temp_type);
  }
  auto file = std::unique_ptr<BUSL_TempFile>(new (std::nothrow) BUSL_TempFile());
  if (file == nullptr) {
    MLOG_ERROR("FAULT:TempFile is NULL");
  } else {
    file->temp_type = temp_type;
    created = file.get();
    temp_files_.push_back(std::move(file));
  }
  if (release) func_unlock_tempfile(__func__, __LINE__);
  return created;
}

BUSL_TempFile *BUSL_FileManage::Func_TempFileSearchByTempType(OPT_LOCK_T opt_lock,
                                                              temp_type_t temp_type) {
  const bool release = LockFor(opt_lock, false);
  BUSL_TempFile *found = nullptr;
  for (const auto &file : temp_files_) {
    if (file->temp_type == temp_type) {
      found = file.get();
      break;
    }
  }
  if (release) func_unlock_tempfile(__func__, __LINE__);
  return found;
}

int BUSL_FileManage::Func_TempFileDelList(OPT_LOCK_T opt_lock, temp_type_t temp_type) {
  const bool release = LockFor(opt_lock, true);
  DropLastLocked(temp_type);
  if (release) func_unlock_tempfile(__func__, __LINE__);
  return 0;
}

en_err_code BUSL_FileManage::DAT_W_Json_CreatLog(std::uint8_t fileType, std::uint8_t fileId,
                                                 const MIO_JSON *item) {
  MIO_LockGuard lock(rwlock_TempFile, rwlock_TempFile_name, EN_LOCK_W, LOG_OFF);
  if (Func_TempFileCreat(EN_OPT_NULL, T_CREAT_LOG) == nullptr) {
    MLOG_ERROR("FAULT:TempFile is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  if (MIO_JSON_GetObjectItem(item, "general") == nullptr) {
    MLOG_ERROR("POINT: pJsonObject is NULL");
    return ACK_PROTOCOL_JSON_INCOMPLETE;
  }
  MLOG_INFO("BUSLFILE: log Type=%d Id=%d created", fileType, fileId);
  return ACK_OK;
}

en_err_code BUSL_FileManage::DAT_W_Json_FileDel(std::uint8_t fileType, std::uint8_t fileId) {
  MIO_LockGuard lock(rwlock_TempFile, rwlock_TempFile_name, EN_LOCK_W, LOG_OFF);
  if (fileType == FILE_LogFile && fileId == FILE_ID_ALL &&
      Func_TempFileSearchByTempType(EN_OPT_NULL, T_CREAT_LOG) != nullptr) {
    MLOG_INFO("USER:stop T_CREAT_LOG");
    BUSL_DeviceManage::Func_LogExportCancel();
    Func_TempFileDelList(EN_OPT_NULL, T_CREAT_LOG);
  }
  return ACK_OK;
}

// ---------------------------------------------------------------------------------------
// Stored files

void BUSL_FileManage::func_lock_file(const char *caller, int line, OPT_LOCK_T opt_lock) {
  if (opt_lock != EN_OPT_R_LOCK && opt_lock != EN_OPT_W_LOCK) return;
  if (MIO_pthread_lock(EN_LOCK_RW, &rwlock_File, rwlock_File_name,
                       opt_lock == EN_OPT_R_LOCK ? EN_LOCK_R : EN_LOCK_W, LOG_OFF) != ACK_OK) {
    MLOG_ERROR("FAULT: %s not taken for %s:%d", rwlock_File_name, caller ? caller : "", line);
    return;
  }
  ++times_rwlock_file_;
}

void BUSL_FileManage::func_unlock_file(const char *caller, int line) {
  // A release without a counted hold would free someone else's.
  std::uint32_t held = times_rwlock_file_.load();
  do {
    if (held == 0) return;
  } while (!times_rwlock_file_.compare_exchange_weak(held, held - 1));
  MLOG_DEBUG("UN_LOCK,stu->times_rwlock_file = %u,%s:%d", held - 1, caller ? caller : "", line);
  MIO_pthread_unlock(EN_LOCK_RW, &rwlock_File, rwlock_File_name, LOG_OFF);
}

void BUSL_FileManage::FileLockFor(OPT_LOCK_T opt_lock, bool write,
                                  std::optional<MIO_LockGuard> &self) {
  if (opt_lock == EN_OPT_SELF_LOCK)
    self.emplace(rwlock_File, rwlock_File_name, write ? EN_LOCK_W : EN_LOCK_R);
  else
    func_lock_file(__func__, __LINE__, opt_lock);
}

bool BUSL_FileManage::InStore(const char *file) const {
  const std::size_t root = std::strlen(path);
  if (file == nullptr || root == 0 || std::strncmp(file, path, root) != 0 || file[root] == '\0')
    return false;
  std::string_view rest(file);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    if (rest.substr(0, slash) == "..") return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // A link inside the store, to a folder or a file, would lead out of it; parts that do
  // not exist yet are made as folders by the writers.
  const std::string whole(file);
  for (std::size_t end = whole.find('/', root); ; end = whole.find('/', end + 1)) {
    const std::string part = whole.substr(0, end);
    struct stat st {};
    if (part.size() > root && lstat(part.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      MLOG_ERROR("FAULT: %s leads through the link %s", file, part.c_str());
      return false;
    }
    if (end == std::string::npos) break;
  }
  return true;
}

BUSL_FileData *BUSL_FileManage::Func_FileSearch(OPT_LOCK_T opt_lock, file_type_t type,
                                                std::uint8_t fileId) {
  if (type >= FILE_TYPE_MAX || fileId == FILE_ID_ALL) return nullptr;
  std::optional<MIO_LockGuard> self;
  FileLockFor(opt_lock, false, self);
  BUSL_FileData *found = nullptr;
  for (const auto &file : files_) {
    if (file->fileType == type && file->fileId == fileId) {
      found = file.get();
      MLOG_DEBUG("BUSLFILE:file is serched Type=%d, Id=%d", type, fileId);
      break;
    }
  }
  return found;
}

en_err_code BUSL_FileManage::Func_FileDel(OPT_LOCK_T opt_lock, file_type_t type,
                                          std::uint8_t fileId) {
  if (type >= FILE_TYPE_MAX) {
    MLOG_ERROR("FAULT:Type=%d,Id=%d", type, fileId);
    return ACK_MANAGE_RAM_ERROR;
  }
  std::optional<MIO_LockGuard> self;
  FileLockFor(opt_lock, true, self);
  for (auto it = files_.end(); it != files_.begin();) {
    --it;
    const BUSL_FileData &file = **it;
    if (file.fileType != type || (fileId != FILE_ID_ALL && file.fileId != fileId)) continue;
    // A record naming content outside the store loses its record, never someone's file.
    if (!InStore(file.srcPath))
      MLOG_ERROR("FAULT: Type=%d,Id=%d: %s lies outside the store, not removed", type, file.fileId,
                 file.srcPath);
    else if (MIO_FileExist(file.srcPath) && !MIO_DeleteFile(file.srcPath))
      MLOG_ERROR("FAULT: Type=%d,Id=%d: %s not removed", type, file.fileId, file.srcPath);
    it = files_.erase(it);
  }
  return ACK_OK;
}

BUSL_FileData *BUSL_FileManage::Func_FileRecordAdd(OPT_LOCK_T opt_lock, file_type_t type,
                                                   std::uint8_t fileId, const char *srcPath) {
  if (type >= FILE_TYPE_MAX || fileId == FILE_ID_ALL || srcPath == nullptr) return nullptr;
  auto record = std::unique_ptr<BUSL_FileData>(new (std::nothrow) BUSL_FileData());
  if (record == nullptr) {
    MLOG_ERROR("FAULT:Node is NULL");
    return nullptr;
  }
  if (std::snprintf(record->srcPath, sizeof record->srcPath, "%s", srcPath) >=
      static_cast<int>(sizeof record->srcPath)) {
    MLOG_ERROR("FAULT: Type=%d,Id=%d: path too long", type, fileId);
    return nullptr;
  }
  record->fileType = type;
  record->fileId = fileId;
  std::optional<MIO_LockGuard> self;
  FileLockFor(opt_lock, true, self);
  for (auto it = files_.begin(); it != files_.end();) {
    if ((*it)->fileType == type && (*it)->fileId == fileId)
      it = files_.erase(it);
    else
      ++it;
  }
  BUSL_FileData *added = record.get();
  files_.push_back(std::move(record));
  MLOG_INFO("BUSLFILE:file addtolist OK!Type=%d,Id=%d,path=%s ", type, fileId, added->srcPath);
  return added;
}
