// The file store: typed files under "./data/file/" (background and logo images, EDID,
// presets, projects, logs), the operations running on them and the loading of images into
// back-board memory.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "MIO_ErrCode.h"
#include "MIO_JSON.h"
#include "MIO_Pthread_Lock.h"

// How a list operation of the store treats the list's lock: none taken (the caller holds
// it), taken and released inside, or taken shared or exclusive and left for the caller.
enum OPT_LOCK_T : std::uint8_t {
  EN_OPT_NULL = 0,
  EN_OPT_SELF_LOCK = 1,
  EN_OPT_R_LOCK = 2,
  EN_OPT_W_LOCK = 3,
};

// Kinds of running (temporary-file) operations.
enum temp_type_t : std::uint8_t {
  T_FILE_IMPORT = 0,
  T_FILE_EXPORT = 1,
  T_FILE_COVER = 2,
  T_CREAT_PIC = 3,
  T_CREAT_PRESET = 4,
  T_CREAT_PROJECT = 5,
  T_CREAT_LOG = 6,
  T_APPLY_PRESET = 7,
  T_APPLY_PROJECT = 8,
  T_CREAT_EDID = 9,
};

// What a picture capture takes its picture from.
enum source_type_t : std::uint8_t {
  CAPTURE_IDLE = 0,
  CAPTURE_PGM = 1,
  CAPTURE_Input = 2,
};

// The kind of the stored log archive; id 255 names every file of a kind.
inline constexpr std::uint8_t FILE_LogFile = 14;
inline constexpr std::uint8_t FILE_ID_ALL = 255;

// One running operation of the store, owned by the store's list.
struct BUSL_TempFile {
  temp_type_t temp_type = T_FILE_IMPORT;
  // A capture's input interface id or normal screen id.
  std::uint32_t sourceId = 0;
  source_type_t sourceType = CAPTURE_IDLE;
};

class BUSL_FileManage {
 public:
  char path[256] = {};
  // Guards the list of running operations and every operation in it.
  MIO_pthread_rwlock_t rwlock_TempFile = PTHREAD_RWLOCK_INITIALIZER;
  char rwlock_TempFile_name[50] = "rwlock_TempFile";

  void Init(const char *data_dir);
  // Reads the store back; ends a keep-user-data factory reset by removing its marker.
  void Load();
  // Queues every stored image for loading into back-board memory (last step of start-up).
  void LoadAllImageToDdr();

  // The running-operation list's lock, for a caller that works on several operations or
  // keeps one past a call; EN_OPT_NULL and EN_OPT_SELF_LOCK take nothing here.
  void func_lock_tempfile(const char *caller, int line, OPT_LOCK_T opt_lock);
  void func_unlock_tempfile(const char *caller, int line);
  // Starts an operation of this kind, replacing one of the same kind; none when memory
  // runs out. The target file is not kept yet.
  BUSL_TempFile *Func_TempFileCreat(OPT_LOCK_T opt_lock, temp_type_t temp_type);
  // The first running operation of this kind, or none.
  BUSL_TempFile *Func_TempFileSearchByTempType(OPT_LOCK_T opt_lock, temp_type_t temp_type);
  // Drops the last operation of this kind from the list (0 also when there is none).
  int Func_TempFileDelList(OPT_LOCK_T opt_lock, temp_type_t temp_type);

  // The log archive's creation: its running operation, replacing an earlier one; 4 for an
  // item without "general", 19 when none could be made.
  en_err_code DAT_W_Json_CreatLog(std::uint8_t fileType, std::uint8_t fileId, const MIO_JSON *item);
  // A client's delete of one kind and id. Only the log file has a store yet: deleting it
  // (id 255) while its creation runs cancels the log export. 0.
  en_err_code DAT_W_Json_FileDel(std::uint8_t fileType, std::uint8_t fileId);

 private:
  // Takes the list's lock as the option asks (`write` for a change under
  // EN_OPT_SELF_LOCK); true when the operation must release it before it returns.
  bool LockFor(OPT_LOCK_T opt_lock, bool write);
  // The caller holds rwlock_TempFile exclusively.
  void DropLastLocked(temp_type_t temp_type);
  std::vector<std::unique_ptr<BUSL_TempFile>> temp_files_;
};

std::unique_ptr<BUSL_FileManage> BUSL_CreatefileManageStruct();
