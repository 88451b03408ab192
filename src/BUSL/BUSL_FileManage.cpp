// The file store: its directory, the keep-user-data marker, the stored files' records
// (the EDID blocks the interfaces import and export), the list of running operations that
// other managers look into (a capture in progress, a log export), the picture captures'
// requests and the progress thread that follows them.
#include "BUSL_FileManage.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_InterfaceManage.h"
#include "BUSL_ScreenListManage.h"
#include "DAT_ProtocolFile.h"
#include "MIO_Log.h"
#include "MIO_SDFile.h"
#include "MIO_Time.h"
#include "nq_sigslot.h"

// Keeps two separately locked lists: stored file records under rwlock_File and running operations
// under rwlock_TempFile. A capture request checks its JSON, stops the capture before it, enters a
// new operation, builds the target path and signals a listener with its own copy of the data. The
// thread started by Init then copies percent and status back into the operation until the
// destructor ends it. Init has to come first, since InStore refuses every path while the directory
// is empty. Where the operations' lock and the screen list's lock are both held, the operations'
// lock is taken first.
BUSL_FileTiming g_file_timing;

namespace {

// Relative to the working directory, not to the directory given to Init.
constexpr const char *kKeepUserDataMarker = "./data/restore_factory_with_userdata";

// CaptureFile takes its buffer as a reference to an array of exactly CAPTURE_PATH_LEN chars, so an
// operation's srcPath can only be passed to it while the two sizes agree.
static_assert(sizeof BUSL_TempFile{}.srcPath == CAPTURE_PATH_LEN,
              "a capture's path fits the interface's request whenever it fits the operation's");

// "BKG/<id>/file.src" of the store into `out`, its folder made. False when the path does
// not fit (a cut one would name another file), leads through a link out of the store, names
// something other than a file (a pipe would hold the capture up for good) or the folder
// cannot be made.
bool CaptureFile(const BUSL_FileManage &store, std::uint8_t id, char (&out)[CAPTURE_PATH_LEN]) {
  const char *root = store.path;
  const int n =
      std::snprintf(out, sizeof out, "%sBKG/%u/file.src", root, static_cast<unsigned>(id));
  char dir[CAPTURE_PATH_LEN];
  // snprintf returns the length the whole path would have had, so a result equal to the buffer
  // size already means that the last character was lost to the terminator.
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof out) {
    MLOG_ERROR("FAULT: the capture path of %sBKG/%u/ does not fit", root,
               static_cast<unsigned>(id));
    out[0] = '\0';
    return false;
  }
  // Tested before the folder is made, so that a path leading out of the store creates nothing
  // there. Parts that do not exist yet pass this test.
  if (!store.InStore(out)) {
    MLOG_ERROR("FAULT: the capture path %s leads out of the store", out);
    return false;
  }
  if (MIO_GetDirname(out, dir, sizeof dir) != 1 || !MIO_CreateDirectory(dir)) {
    MLOG_ERROR("FAULT: the folder of %s not made", out);
    return false;
  }
  // A missing file is the normal case and passes; an existing regular file is accepted as the
  // target too.
  if (MIO_FileExist(out) && !is_file(out)) {
    MLOG_ERROR("FAULT: %s is no file to capture into", out);
    return false;
  }
  return true;
}

// Null while the box manager or its screen list does not exist; both callers test for it.
BUSL_ScreenListManage *Screens() {
  return gpBoxManage != nullptr ? gpBoxManage->ScreenListManage.get() : nullptr;
}

}  // namespace

// Null when memory runs out. The new store has no directory and no thread until Init is called.
std::unique_ptr<BUSL_FileManage> BUSL_CreatefileManageStruct() {
  return std::unique_ptr<BUSL_FileManage>(new (std::nothrow) BUSL_FileManage());
}

void *Func_TempFile_Thread(void *arg) {
  MIO_SetThreadName("Func_TempFile_Thread");
  auto &files = *static_cast<BUSL_FileManage *>(arg);
  while (!files.stop_.load()) {
    files.Func_TempFileProgressPass();
    // The period in slices, so that the store's end need not wait for it.
    for (unsigned waited = 0; waited < g_file_timing.progress_ms && !files.stop_.load();
         waited += 10) {
      // The last slice is cut to what remains: a period of 25 ms sleeps 10, 10 and 5, the default
      // of 250 ms sleeps 25 times 10. The stop flag is read between slices, so an ending store
      // waits for about one slice plus any pass that is running.
      const unsigned left = g_file_timing.progress_ms - waited;
      MIO_Sleep_ms(left < 10 ? left : 10);
    }
  }
  return nullptr;
}

BUSL_FileManage::~BUSL_FileManage() {
  // The flag goes up before the join, or the thread would loop on and the join would not return.
  // The join runs in the destructor's body, while the lists and locks the thread uses still exist.
  stop_.store(true);
  if (thread_started_) MIO_Phread_join(thread_TempFile_, nullptr, "Func_TempFile_Thread");
}

void BUSL_FileManage::Init(const char *data_dir) {
  // A null directory becomes an empty path, with which InStore turns down every file.
  std::snprintf(path, sizeof path, "%s", data_dir ? data_dir : "");
  DAT_Protocol_File_Init();
  // A second Init only replaces the directory, because two threads on one store could not both be
  // joined through the single handle. When creation fails the flag stays false, so the destructor
  // joins nothing and a later Init tries again.
  if (!thread_started_)
    thread_started_ = MIO_Phread_create(&thread_TempFile_, nullptr, Func_TempFile_Thread, this,
                                        "Func_TempFile_Thread") == 0;
}

void BUSL_FileManage::Load() {
  // Only the marker's presence counts; its content is not read. Without it nothing happens here.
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

// Only EN_OPT_SELF_LOCK yields true, which tells the operation to unlock at its end. Under
// EN_OPT_R_LOCK and EN_OPT_W_LOCK the hold outlives the operation and the caller ends it with
// func_unlock_tempfile; under EN_OPT_NULL the caller must hold the lock already.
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
    // A reverse iterator's base() is the element after the one it shows, hence the step first.
    // With three operations and a match on the last, it.base() is the end of the vector while
    // next(it).base() is index 2, the match itself.
    temp_files_.erase(std::next(it).base());
    return;
  }
}

// A pointer to an operation of the same kind held from before is dead after this call, as the old
// one is destroyed, even if the new allocation then fails. With EN_OPT_SELF_LOCK the lock is gone
// on return, so another thread may drop the result; callers that fill it in keep the exclusive
// lock themselves and pass EN_OPT_NULL.
BUSL_TempFile *BUSL_FileManage::Func_TempFileCreat(OPT_LOCK_T opt_lock, temp_type_t temp_type) {
  const bool release = LockFor(opt_lock, true);
  BUSL_TempFile *created = nullptr;
  // Searched with EN_OPT_NULL because the lock was settled above; asking for it again on this
  // thread while holding it exclusively would block.
  if (Func_TempFileSearchByTempType(EN_OPT_NULL, temp_type) != nullptr) {
    MLOG_WARN("USER:TempFile temp_type(%d) is repeaqt ", temp_type);
    DropLastLocked(temp_type);
  }
  auto file = std::unique_ptr<BUSL_TempFile>(new (std::nothrow) BUSL_TempFile());
  if (file == nullptr) {
    MLOG_ERROR("FAULT:TempFile is NULL");
  } else {
    file->temp_type = temp_type;
    // The raw pointer is taken before the move empties the unique_ptr. It survives growth of the
    // vector, since only the owning pointers are relocated.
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
  // Held to the end of the function, which is why the creation below passes EN_OPT_NULL.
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
  // Compared with what the capture writes, not with what is stored: while background 7 is being
  // captured, a delete of background 3 leaves it running and returns ACK_OK, whereas 7 or 255
  // stops it. StopCaptureLocked may answer ACK_DEVICE_BUSY, which is passed on.
  const BUSL_TempFile *capture = Func_TempFileSearchByTempType(EN_OPT_NULL, T_CREAT_PIC);
  if (capture != nullptr && capture->fileType == fileType &&
      (fileId == FILE_ID_ALL || capture->fileId == fileId)) {
    MLOG_INFO("USER:stop CreatBKG");
    return StopCaptureLocked();
  }
  return ACK_OK;
}

// ---------------------------------------------------------------------------------------
// Picture captures

en_err_code BUSL_FileManage::StopCaptureLocked() {
  const BUSL_TempFile *op = Func_TempFileSearchByTempType(EN_OPT_NULL, T_CREAT_PIC);
  if (op == nullptr) return ACK_OK;
  bool still_running = false;
  // For an input only ACK_DEVICE_BUSY counts as still running; other codes, or no interface
  // manager at all, let the operation be dropped. For a program capture any code but ACK_OK keeps
  // it.
  if (op->sourceType == CAPTURE_Input) {
    if (BUSL_InterfaceManage *interfaces = BUSL_RootInterfaces())
      still_running =
          interfaces->BUSL_SetInterfaceCaptureEnable(op->sourceId, 0) == ACK_DEVICE_BUSY;
  } else if (op->sourceType == CAPTURE_PGM) {
    // The program status is the process's, not the screen's: a capture whose screen was
    // deleted during its read is stopped all the same.
    still_running = BUSL_ScreenManage::FUNC_PgmCaptureEnable(0) != ACK_OK;
  }
  if (still_running) {
    // Its file and source are still in use: re-arming them for another request would let
    // the old capture run on and report its end as the new one's.
    MLOG_ERROR("FAULT: the running capture did not stop");
    return ACK_DEVICE_BUSY;
  }
  // Destroys the operation, so `op` must not be used after this.
  Func_TempFileDelList(EN_OPT_NULL, T_CREAT_PIC);
  return ACK_OK;
}

en_err_code BUSL_FileManage::DAT_W_Json_CreatBKG(std::uint8_t fileType, std::uint8_t fileId,
                                                 const MIO_JSON *item) {
  const MIO_JSON *source = MIO_JSON_GetObjectItem(item, "source");
  const int type = MIO_JSON_GetObjectItemInt(source, "type", CAPTURE_IDLE);
  if (source == nullptr || (type != CAPTURE_Input && type != CAPTURE_PGM)) {
    MLOG_ERROR("FAULT:pJsonObject is NULL");
    return ACK_PROTOCOL_JSON_INCOMPLETE;
  }
  // Checked before the lock and before the stop, so that a refused request leaves a running
  // capture undisturbed. Id 255 names a whole kind and cannot be one capture's target.
  if (fileType != FILE_BKG || fileId == FILE_ID_ALL) {
    MLOG_ERROR("FAULT:Type=%d,Id=%d is no background image", fileType, fileId);
    return ACK_MANAGE_PARAM_INVALID;
  }
  MIO_LockGuard lock(rwlock_TempFile, rwlock_TempFile_name, EN_LOCK_W, LOG_OFF);
  // Has to precede the creation: Func_TempFileCreat would drop the earlier operation from the list
  // without stopping its capture, and nothing would then know what to stop.
  if (const en_err_code stopped = StopCaptureLocked(); stopped != ACK_OK) return stopped;
  BUSL_TempFile *op = Func_TempFileCreat(EN_OPT_NULL, T_CREAT_PIC);
  if (op == nullptr) {
    MLOG_ERROR("FAULT:TempFile is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  op->fileType = static_cast<file_type_t>(fileType);
  op->fileId = fileId;
  op->sourceType = static_cast<source_type_t>(type);
  // A missing id becomes 0 and a negative one wraps: -1 turns into 4294967295, which the program
  // path refuses as larger than a byte.
  op->sourceId = static_cast<std::uint32_t>(MIO_JSON_GetObjectItemInt(source, "id", 0));
  // The exclusive lock is still held during either request, so the reference stays valid. A
  // request that fails leaves its operation in the list, where its status can be looked up.
  return type == CAPTURE_Input ? RequestInputCapture(*op) : RequestPgmCapture(*op, item);
}

en_err_code BUSL_FileManage::RequestInputCapture(BUSL_TempFile &op) {
  BUSL_InterfaceManage *interfaces = BUSL_RootInterfaces();
  if (interfaces == nullptr) {
    MLOG_ERROR("FAULT: POINT: BUSL_InterfaceManage is NULL");
    op.status = TRANSMIT_FAIL;
    return ACK_MANAGE_RAM_ERROR;
  }
  // Each step runs only if the one before succeeded, and `rc` keeps the first failure. The
  // listener is signalled after all of them, so it finds the capture enabled and its path set.
  en_err_code rc = CaptureFile(*this, op.fileId, op.srcPath) ? ACK_OK : ACK_MANAGE_RAM_ERROR;
  if (rc == ACK_OK) rc = interfaces->BUSL_SetInterfaceCaptureEnable(op.sourceId, 1);
  if (rc == ACK_OK)
    rc = interfaces->BUSL_SetInterfaceCaptureStatus(op.sourceId, STATUS_CAPTURE_ING, 0);
  if (rc == ACK_OK) rc = interfaces->BUSL_SetInterfaceCapturePath(op.sourceId, op.srcPath);
  if (rc != ACK_OK) {
    // The failure goes into the interface's record as well as the operation: the next progress
    // pass copies the record's status over op.status, and a failure noted only there could be
    // lost.
    interfaces->BUSL_SetInterfaceCaptureStatus(op.sourceId, STATUS_CAPTURE_FAIL, 0);
    op.status = TRANSMIT_FAIL;
    return rc;
  }
  // The listener gets a copy of its own: the operation may be dropped (by a newer capture
  // or a delete) before the signal is handled.
  auto *id = static_cast<std::uint32_t *>(g_malloc(sizeof(std::uint32_t)));
  *id = op.sourceId;
  nq_sigslot_emit(NQ_SIGNAL_CAPTURE_INPUT, id, g_free);
  return ACK_OK;
}

namespace {
// A program capture request as the capture listener receives it (the request first).
struct PgmCaptureMessage {
  // Must stay the first member: the signal carries the address of the whole message, which the
  // listener reads as the address of this request.
  PgmCaptureFileInfo_t info;
  char path[512];
};
}  // namespace

en_err_code BUSL_FileManage::RequestPgmCapture(BUSL_TempFile &op, const MIO_JSON *item) {
  BUSL_ScreenListManage *screens = Screens();
  const bool made = CaptureFile(*this, op.fileId, op.srcPath);
  // Both failures end the same way, with the process-wide program status and the operation's own
  // set to failed, because the progress pass copies the former over the latter.
  if (screens == nullptr || !made) {
    if (screens == nullptr) MLOG_ERROR("FAULT: POINT: BUSL_ScreenListManage is NULL");
    CapturePgm_WithStatus(
        [](CapturePgm_ProcessStatus &s) { s.PGMCapture_status = STATUS_PGMCAPTURE_FAIL; });
    op.status = TRANSMIT_FAIL;
    return ACK_MANAGE_RAM_ERROR;
  }
  std::snprintf(pgm_capture_path_, sizeof pgm_capture_path_, "%s", op.srcPath);
  const std::uint32_t zoom =
      static_cast<std::uint32_t>(MIO_JSON_GetObjectItemInt(item, "zoomRatio", 1));
  MLOG_INFO("AAAA_PgmCapture_start: sourceId=%u, TemfilePath+%s,zoomRatio=%u", op.sourceId,
            op.srcPath, zoom);
  PgmCaptureFileInfo_t &request = screens->PgmCaptureFileInfo;
  request.path = pgm_capture_path_;
  request.objectId = request.screenId = static_cast<std::uint8_t>(op.sourceId);
  request.Zoomratio = zoom;
  request.stu = screens;
  request.screenType = NorScreenType;
  // Reset before the signal is sent, so that these starting values cannot overwrite progress the
  // listener has already reported.
  CapturePgm_WithStatus([](CapturePgm_ProcessStatus &s) {
    s.PGMCapture_status = STATUS_PGMCAPTURE_ING;
    s.PGMCapture_rate = 0;
    s.stop_pgmcapture = STATUS_PGMCAPTURE_START;
  });
  // The list's read hold keeps the screen from being deleted while its window is read (the
  // progress pass takes the two locks in the same order).
  MIO_LockGuard list(screens->rwlock_normal, screens->rwlock_normal_name, EN_LOCK_R);
  // An id above 255 is not looked up, because cutting it to a byte would find another screen: 300
  // would become 44.
  BUSL_ScreenManage *screen =
      op.sourceId <= 0xFF
          ? screens->Func_SearchScreen(static_cast<std::uint8_t>(op.sourceId), NorScreenType)
          : nullptr;
  if (screen == nullptr) {
    MLOG_ERROR("FAULT: normal screen %u not found", op.sourceId);
    CapturePgm_WithStatus(
        [](CapturePgm_ProcessStatus &s) { s.PGMCapture_status = STATUS_PGMCAPTURE_FAIL; });
    op.status = TRANSMIT_FAIL;
    return ACK_PROTOCOL_ID_NOTEXIST;
  }
  // A screen without mosaic data, or without a window size in it, gives 0 by 0, and the capture is
  // still requested.
  DAT_DataClass *mosaic = screen->pScreenMosaicData;
  const int width = mosaic != nullptr ? mosaic->GetObjectInt("window", "width", 0) : 0;
  const int height = mosaic != nullptr ? mosaic->GetObjectInt("window", "height", 0) : 0;
  // Both numbers are copied by now; `screen` and `mosaic` must not be touched after this, as the
  // screen may be deleted once the hold ends.
  list.Unlock();
  op.sizeData.reset(MIO_JSON_CreateObject());
  MIO_JSON_AddItemToObject(op.sizeData.get(), "width", MIO_JSON_CreateNumber(width));
  MIO_JSON_AddItemToObject(op.sizeData.get(), "height", MIO_JSON_CreateNumber(height));
  // Four bytes per pixel: 1920 by 1080 gives 8294400. The product is formed as a double because an
  // int would overflow at sizes such as 32768 by 16384, which needs 2147483648.
  MIO_JSON_AddItemToObject(op.sizeData.get(), "length",
                           MIO_JSON_CreateNumber(static_cast<double>(width) * height * 4));
  // The listener gets a copy of its own: a next request rewrites the list's record and
  // the path buffer while this capture may still be read on the listener's thread.
  auto *message = new PgmCaptureMessage{request, {}};
  std::snprintf(message->path, sizeof message->path, "%s", pgm_capture_path_);
  // The copied request still points at the store's shared buffer until this line turns it to the
  // message's own path.
  message->info.path = message->path;
  // The message comes from new, so its release function uses delete with the real type; g_free
  // would not match.
  nq_sigslot_emit(NQ_SIGNAL_CAPTURE_PGM, message,
                  [](gpointer p) { delete static_cast<PgmCaptureMessage *>(p); });
  return ACK_OK;
}

void BUSL_FileManage::Func_TempFileProgressPass() {
  MIO_LockGuard lock(rwlock_TempFile, rwlock_TempFile_name, EN_LOCK_W, LOG_OFF);
  for (const auto &op : temp_files_) {
    if (op->temp_type != T_CREAT_PIC) continue;
    if (op->sourceType == CAPTURE_Input) {
      // Status and percent come from one hold of the interface record, never apart.
      BUSL_InterfaceManage *interfaces = BUSL_RootInterfaces();
      inputCapture_info_t info{};
      // Without a readable record the operation keeps the percent and status of the last pass.
      if (interfaces == nullptr ||
          interfaces->BUSL_GetInterfaceCaptureInfo(op->sourceId, &info) != ACK_OK)
        continue;
      op->percent = info.percent;
      op->status = info.status;
    } else if (op->sourceType == CAPTURE_PGM) {
      BUSL_ScreenListManage *screens = Screens();
      if (screens == nullptr) continue;
      CapturePgm_ProcessStatus status{};
      // The list's read hold keeps the screen from being deleted while it is asked.
      MIO_LockGuard list(screens->rwlock_normal, screens->rwlock_normal_name, EN_LOCK_R);
      // Unlike an input, a screen that cannot be asked marks the operation as failed, which covers
      // a screen deleted during its capture. The `continue` also releases the list's hold.
      if (op->sourceId > 0xFF ||
          screens->Func_GetPgmCaptureInfo(&status, static_cast<std::uint8_t>(op->sourceId),
                                          NorScreenType) != ACK_OK) {
        op->status = TRANSMIT_FAIL;
        continue;
      }
      op->percent = status.PGMCapture_rate;
      op->status = status.PGMCapture_status;
    }
  }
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
  // Counted only once the lock is really held, so a failed attempt gives func_unlock_file nothing
  // to release.
  ++times_rwlock_file_;
}

void BUSL_FileManage::func_unlock_file(const char *caller, int line) {
  // A release without a counted hold would free someone else's.
  std::uint32_t held = times_rwlock_file_.load();
  // One count is claimed before the lock is released. If two threads release at a count of 1, one
  // brings it to 0; the other's exchange fails, reloads `held` as 0 and returns without unlocking.
  do {
    if (held == 0) return;
  } while (!times_rwlock_file_.compare_exchange_weak(held, held - 1));
  MLOG_DEBUG("UN_LOCK,stu->times_rwlock_file = %u,%s:%d", held - 1, caller ? caller : "", line);
  MIO_pthread_unlock(EN_LOCK_RW, &rwlock_File, rwlock_File_name, LOG_OFF);
}

// A hold taken in `self` is not counted in times_rwlock_file_ and ends with the caller's scope, so
// func_unlock_file must not be called for it.
void BUSL_FileManage::FileLockFor(OPT_LOCK_T opt_lock, bool write,
                                  std::optional<MIO_LockGuard> &self) {
  if (opt_lock == EN_OPT_SELF_LOCK)
    self.emplace(rwlock_File, rwlock_File_name, write ? EN_LOCK_W : EN_LOCK_R);
  else
    func_lock_file(__func__, __LINE__, opt_lock);
}

bool BUSL_FileManage::InStore(const char *file) const {
  const std::size_t root = std::strlen(path);
  // The directory alone is refused as well: something has to follow it.
  if (file == nullptr || root == 0 || std::strncmp(file, path, root) != 0 || file[root] == '\0')
    return false;
  std::string_view rest(file);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    // Whole parts are compared, so a name like "..a" passes. The directory's own parts are
    // included, which means a store set up with ".." in its path accepts no file.
    if (rest.substr(0, slash) == "..") return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // A link inside the store, to a folder or a file, would lead out of it; parts that do
  // not exist yet are made as folders by the writers.
  const std::string whole(file);
  // Tests each longer prefix below the directory. For "./data/file/" (12 characters) and
  // "BKG/3/file.src" these are "./data/file/BKG", "./data/file/BKG/3" and the whole path, for
  // which `end` is npos. lstat looks at the link itself where stat would follow it.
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
  // Returns before any lock is taken, whereas a valid search that finds nothing under
  // EN_OPT_R_LOCK leaves the lock held.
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
  // With EN_OPT_SELF_LOCK the hold ends here, so a caller that goes on using the record needs a
  // hold of its own.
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
  // Walks backwards, stepping before each look so that end() is not read. After an erase `it` is
  // the following element and the next step reaches the one before the gap: with A, B, C, erasing
  // B yields C, then A.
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
    // The record goes even when its content could not be removed; the result stays ACK_OK and only
    // the log tells.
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
  // A path of 511 characters fits with its terminator; one of 512 is refused instead of being cut
  // to another file's name.
  if (std::snprintf(record->srcPath, sizeof record->srcPath, "%s", srcPath) >=
      static_cast<int>(sizeof record->srcPath)) {
    MLOG_ERROR("FAULT: Type=%d,Id=%d: path too long", type, fileId);
    return nullptr;
  }
  record->fileType = type;
  record->fileId = fileId;
  std::optional<MIO_LockGuard> self;
  // Taken only after the record is complete, so every refusal above returns without a hold,
  // whichever option was passed.
  FileLockFor(opt_lock, true, self);
  // Removes the record only; the content of a replaced one stays on disk, and pointers to that
  // record are dead afterwards.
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
