// The file store: typed files under "./data/file/" (background and logo images, EDID,
// presets, projects, logs), the operations running on them and the loading of images into
// back-board memory. Stored files are records in memory that name their content's path.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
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

// Kinds of stored files; a kind is valid below FILE_TYPE_MAX. Id 255 names every file of
// a kind.
enum file_type_t : std::uint8_t {
  FILE_BKG = 0,
  FILE_BKGThumb = 1,
  FILE_LOGO = 2,
  FILE_LOGOThumb = 3,
  FILE_OSD = 4,
  FILE_OSDThumb = 5,
  FILE_PresetPVW = 6,
  FILE_PresetPVWThumb = 7,
  FILE_PresetPGM = 8,
  FILE_PresetPGMThumb = 9,
  FILE_UMD = 10,
  FILE_ProjectFile = 11,
  FILE_keypad = 12,
  FILE_UpgradeFile = 13,
  FILE_LogFile = 14,
  FILE_TEMP = 15,
  FILE_DeviceGroupFile = 16,
  FILE_EDID = 17,
  FILE_TYPE_MAX = 20,
};
inline constexpr std::uint8_t FILE_ID_ALL = 255;

// Where a stored image lies in card memory once it is loaded.
struct BUSL_FileDdrInfo {
  std::uint32_t AddrStart = 0;
};

// One stored file: its kind, its id (an EDID file's is slot << 3 | connector), where its
// content lies and, for an image, where it lies in card memory and its size in pixels
// ("width", "height"; none until the image is known).
struct BUSL_FileData {
  file_type_t fileType = FILE_BKG;
  std::uint8_t fileId = 0;
  char srcPath[512] = {};
  BUSL_FileDdrInfo ddrInfo;
  MIO_JSONPtr sizeData;
};

// The last EDID read from an input into a file.
struct edid_export_info_t {
  std::uint8_t n_isValid;
  std::uint8_t n_edid_fileId;
};

// A running operation's status; a picture capture's is its capture's own (0 done, 1
// running, 2 failed; a program capture also 3 stopped, 4 started).
enum status_type_t : std::uint8_t {
  TRANSMIT_SUCCESS = 0,
  TRANSMITTING = 1,
  TRANSMIT_FAIL = 2,
};

// One running operation of the store, owned by the store's list.
struct BUSL_TempFile {
  temp_type_t temp_type = T_FILE_IMPORT;
  // A capture's input interface id or normal screen id.
  std::uint32_t sourceId = 0;
  source_type_t sourceType = CAPTURE_IDLE;
  // The file it makes ("file.src" in its kind's folder) and its progress, as the progress
  // thread last copied it.
  file_type_t fileType = FILE_BKG;
  std::uint8_t fileId = 0;
  std::uint8_t percent = 0;
  std::uint8_t status = TRANSMITTING;
  char srcPath[512] = {};
  // A program capture's picture: "width", "height", "length" (bytes).
  MIO_JSONPtr sizeData;
};

// The progress thread's period (the device's value); tests shorten it.
struct BUSL_FileTiming {
  unsigned progress_ms = 250;
};
extern BUSL_FileTiming g_file_timing;

class BUSL_FileManage {
 public:
  // Ends the progress thread.
  ~BUSL_FileManage();

  // Guards the stored files' list and the records in it. Read holds may nest on one
  // thread (the lock prefers readers).
  MIO_pthread_rwlock_t rwlock_File = PTHREAD_RWLOCK_INITIALIZER;
  char rwlock_File_name[50] = "rwlock_File";
  char path[256] = {};
  // Guards the list of running operations and every operation in it.
  MIO_pthread_rwlock_t rwlock_TempFile = PTHREAD_RWLOCK_INITIALIZER;
  char rwlock_TempFile_name[50] = "rwlock_TempFile";

  // Keeps the directory (ending in "/") and starts the progress thread.
  void Init(const char *data_dir);
  // Reads the store back; ends a keep-user-data factory reset by removing its marker.
  void Load();
  // Queues every stored image for loading into back-board memory (last step of start-up).
  void LoadAllImageToDdr();

  // The stored files' lock for a caller that keeps a record past a call: EN_OPT_R_LOCK
  // shared, EN_OPT_W_LOCK exclusive, the others nothing. The unlock releases only while
  // a hold is counted (the count covers every thread's holds together).
  void func_lock_file(const char *caller, int line, OPT_LOCK_T opt_lock);
  void func_unlock_file(const char *caller, int line);
  // The stored file of this kind and id, or none (also for an invalid kind or id 255).
  BUSL_FileData *Func_FileSearch(OPT_LOCK_T opt_lock, file_type_t type, std::uint8_t fileId);
  // Deletes the stored file (its content when it lies in the store) and its record; 0
  // also when there is none, 19 for an invalid kind. Id 255: every file of the kind.
  en_err_code Func_FileDel(OPT_LOCK_T opt_lock, file_type_t type, std::uint8_t fileId);
  // Enters a file whose content lies at `srcPath`, replacing a record of the same kind
  // and id; none for an invalid kind or id or a path that does not fit.
  BUSL_FileData *Func_FileRecordAdd(OPT_LOCK_T opt_lock, file_type_t type, std::uint8_t fileId,
                                    const char *srcPath);
  // True for a path below the store's directory that climbs no "..": the only files the
  // store's operations and their callers read, write or delete.
  bool InStore(const char *file) const;

  // Set by the interface manager's EDID export, read by the store's EDID creation.
  edid_export_info_t gst_edid_export_info = {};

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
  // (id 255) while its creation runs cancels the log export. Deleting the file a picture
  // capture makes (its kind, its id or 255) stops the capture and drops its operation; the
  // file keeps what was captured. 0.
  en_err_code DAT_W_Json_FileDel(std::uint8_t fileType, std::uint8_t fileId);

  // A background image (kind FILE_BKG) made by a capture into "BKG/<id>/file.src" of the
  // store: "source" {"type": CAPTURE_Input with "id" an input's interface id, or
  // CAPTURE_PGM with "id" a normal screen's id}, and for a screen "zoomRatio" (default 1).
  // A capture that runs is stopped first; the new one is the T_CREAT_PIC operation. 4 for
  // an item without "source" or another source type, 18 for another kind or id 255, 19
  // when the operation, its folder or its path cannot be had (the capture's status FAIL),
  // 5 (program status FAIL) for a screen id without a normal screen, an input's own code
  // for an id it refuses; else 0 and the capture's listener is signalled.
  en_err_code DAT_W_Json_CreatBKG(std::uint8_t fileType, std::uint8_t fileId, const MIO_JSON *item);
  // One pass of the progress thread: each picture capture's percent and status copied from
  // its capture's record into its operation.
  void Func_TempFileProgressPass();

 private:
  // Takes the list's lock as the option asks (`write` for a change under
  // EN_OPT_SELF_LOCK); true when the operation must release it before it returns.
  bool LockFor(OPT_LOCK_T opt_lock, bool write);
  // The stored files' lock as the option asks: held in `self` for the operation's length
  // under EN_OPT_SELF_LOCK, left to the caller under EN_OPT_R_LOCK and EN_OPT_W_LOCK.
  void FileLockFor(OPT_LOCK_T opt_lock, bool write, std::optional<MIO_LockGuard> &self);
  std::vector<std::unique_ptr<BUSL_FileData>> files_;
  std::atomic<std::uint32_t> times_rwlock_file_{0};
  // The caller holds rwlock_TempFile exclusively.
  void DropLastLocked(temp_type_t temp_type);
  std::vector<std::unique_ptr<BUSL_TempFile>> temp_files_;
  // Under rwlock_TempFile held exclusively: stops the capture the running T_CREAT_PIC
  // operation asked for and drops the operation (0, also when none runs). A capture that
  // does not stop keeps its operation: ACK_DEVICE_BUSY.
  en_err_code StopCaptureLocked();
  en_err_code RequestInputCapture(BUSL_TempFile &op);
  en_err_code RequestPgmCapture(BUSL_TempFile &op, const MIO_JSON *item);
  // The path a program capture writes to: the screen list's request points here, which
  // lives as long as the store (an operation may go while the capture still runs).
  char pgm_capture_path_[512] = {};
  MIO_pthread_t thread_TempFile_{};
  bool thread_started_ = false;
  std::atomic<bool> stop_{false};
  friend void *Func_TempFile_Thread(void *arg);
};

std::unique_ptr<BUSL_FileManage> BUSL_CreatefileManageStruct();
