// File and directory operations over system calls.
#include "MIO_SDFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "MIO_Fd.h"
#include "MIO_Log.h"
#include "MIO_Malloc.h"
#include "ZListClass.h"

namespace {

std::atomic<MIO_FileFaultHook> g_fault_hook{nullptr};

bool Fault(MIO_FileStage stage, const char *path) {
  MIO_FileFaultHook hook = g_fault_hook.load(std::memory_order_relaxed);
  if (hook == nullptr || !hook(stage, path)) return false;
  errno = EIO;
  return true;
}

struct DirCloser {
  void operator()(DIR *d) const { closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

bool IsDirectory(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The part before the last "/", "" when there is none.
std::string ParentOf(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string TrimTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string BaseName(const std::string &path) {
  const std::string trimmed = TrimTrailingSlashes(path);
  const size_t slash = trimmed.find_last_of('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// Creates `path` with `mode`, making missing parents first as "mkdir -p" does.
bool MakeDirectoryChain(const std::string &path, mode_t mode) {
  if (path.empty()) return false;
  if (mkdir(path.c_str(), mode) == 0 || IsDirectory(path)) return true;
  if (errno != ENOENT) return false;
  const std::string parent = ParentOf(TrimTrailingSlashes(path));
  if (parent.empty() || parent == path || !MakeDirectoryChain(parent, 0777)) return false;
  return mkdir(path.c_str(), mode) == 0 || IsDirectory(path);
}

bool EnsureParentDirectory(const std::string &path, mode_t mode) {
  const std::string dir = ParentOf(path);
  return dir.empty() || IsDirectory(dir) || MakeDirectoryChain(dir, mode);
}

void SyncDirectory(const std::string &dir) {
  MIO_Fd fd(open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) fsync(fd.get());
}

// A name beside `path` that no listing of visible names picks up; each call draws another.
std::string TempNameBeside(const std::string &path) {
  const std::string dir = ParentOf(path);
  static thread_local std::minstd_rand rng{std::random_device{}()};
  return (dir.empty() ? "" : dir + "/") + "." + BaseName(path) + ".tmp" +
         std::to_string(rng() % 1000000);
}

// A new file beside `path`, created with the mode an ordinary create would give, or the
// existing file's mode.
int OpenTempBeside(const std::string &path, std::string &temp) {
  struct stat st {};
  const bool keep_mode = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = TempNameBeside(path);
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (keep_mode) fchmod(fd, st.st_mode & 07777);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Writes a temporary file with `fill`, syncs it and renames it over `path`.
template <typename Fill>
bool ReplaceFile(const std::string &path, Fill &&fill) {
  std::string temp;
  MIO_Fd fd(OpenTempBeside(path, temp));
  if (fd.get() < 0) return false;
  bool ok = !Fault(MIO_FileStage::Write, path.c_str()) && fill(fd.get());
  ok = ok && !Fault(MIO_FileStage::Sync, path.c_str()) && fdatasync(fd.get()) == 0;
  ok = close(fd.release()) == 0 && ok;
  ok = ok && !Fault(MIO_FileStage::Rename, path.c_str()) && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    const int saved = errno;
    unlink(temp.c_str());
    errno = saved;
    return false;
  }
  SyncDirectory(ParentOf(path));
  return true;
}

bool CopyContent(int in, int out) {
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (MIO_WriteAll(out, buf, static_cast<size_t>(n)) != static_cast<size_t>(n)) return false;
  }
}

bool RemoveAt(int dirfd, const char *name);

bool IsDotOrDotDot(const char *name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Removes the entries of an open directory whose names `pick` accepts. True when all of
// them went.
template <typename Pick>
bool RemoveEntries(DIR *dir, Pick &&pick) {
  bool ok = true;
  while (dirent *e = readdir(dir)) {
    if (IsDotOrDotDot(e->d_name) || !pick(e->d_name)) continue;
    ok = RemoveAt(dirfd(dir), e->d_name) && ok;
  }
  return ok;
}

// Removes `name` of the directory `dirfd`, whatever kind of entry it is, with everything
// below it. A link is removed itself and never gone through, so nothing outside is
// touched. True when nothing of it remains.
bool RemoveAt(int dirfd, const char *name) {
  struct stat st {};
  if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return unlinkat(dirfd, name, 0) == 0 || errno == ENOENT;
  MIO_Fd fd(openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return false;
  DirPtr dir(fdopendir(fd.get()));
  if (!dir) return false;
  fd.release();  // the stream owns it now
  const bool emptied = RemoveEntries(dir.get(), [](const char *) { return true; });
  dir.reset();
  return emptied && (unlinkat(dirfd, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

// A link named with a trailing "/" is still removed as the link.
bool RemoveTree(const std::string &path) {
  return RemoveAt(AT_FDCWD, TrimTrailingSlashes(path).c_str());
}

bool CopyEntry(const std::string &from, const std::string &to);

// Removes what a failed copy made of `to`, keeping the copy's errno.
bool Undo(const std::string &to) {
  const int saved = errno;
  RemoveTree(to);
  errno = saved;
  return false;
}

bool CopyFolder(const std::string &from, const std::string &to, mode_t mode) {
  // Owner-only while it fills; the source's mode once everything is in.
  if (mkdir(to.c_str(), 0700) != 0) return false;
  DirPtr dir(opendir(from.c_str()));
  if (!dir) return Undo(to);
  errno = 0;
  while (dirent *e = readdir(dir.get())) {
    if (IsDotOrDotDot(e->d_name)) continue;
    if (!CopyEntry(from + "/" + e->d_name, to + "/" + e->d_name)) return Undo(to);
    errno = 0;
  }
  if (errno != 0) return Undo(to);
  SyncDirectory(to);
  return chmod(to.c_str(), mode) == 0 || Undo(to);
}

bool CopyRegular(const std::string &from, const std::string &to, mode_t mode) {
  MIO_Fd in(open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in.valid()) return false;
  MIO_Fd out(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out.valid()) return false;
  const bool ok = CopyContent(in.get(), out.get()) && fchmod(out.get(), mode) == 0 &&
                  fdatasync(out.get()) == 0 && close(out.release()) == 0;
  return ok || Undo(to);
}

bool CopyLink(const std::string &from, const std::string &to) {
  char target[PATH_MAX];
  const ssize_t n = readlink(from.c_str(), target, sizeof target);
  if (n < 0) return false;
  if (static_cast<size_t>(n) == sizeof target) {
    errno = ENAMETOOLONG;
    return false;
  }
  target[n] = '\0';
  return symlink(target, to.c_str()) == 0;
}

// Makes `to`, which must not exist, a copy of `from` of the same kind and mode: a folder
// with everything below it, a file with its content, a link with the same target (never
// gone through), a fifo, socket or device node as a new node. On failure nothing of `to`
// is left and errno tells why.
bool CopyEntry(const std::string &from, const std::string &to) {
  struct stat st {};
  if (lstat(from.c_str(), &st) != 0) return false;
  const mode_t mode = st.st_mode & 07777;
  switch (st.st_mode & S_IFMT) {
    case S_IFDIR:
      return CopyFolder(from, to, mode);
    case S_IFREG:
      return CopyRegular(from, to, mode);
    case S_IFLNK:
      return CopyLink(from, to);
    case S_IFIFO:
      if (mkfifo(to.c_str(), mode) != 0) return false;
      break;
    default:  // sockets, character and block devices
      if (mknod(to.c_str(), st.st_mode, st.st_rdev) != 0) return false;
      break;
  }
  return chmod(to.c_str(), mode) == 0 || Undo(to);  // the creation mask took bits away
}

// Renames; with `replace` unset an existing `to`, of any kind, is refused (EEXIST).
bool RenamePath(const std::string &from, const std::string &to, bool replace) {
  if (replace) return rename(from.c_str(), to.c_str()) == 0;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system that does not take the flag: looked at first instead.
  struct stat st {};
  if (lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return rename(from.c_str(), to.c_str()) == 0;
}

// Renames `from` to `to`; across file systems carries it over whole and then removes it.
// The copy is made under a hidden name beside `to` and renamed into place, so a copy cut
// short never stands under the target's name and undoing it removes only what it made.
// The source is removed only once all of it is in place.
bool MovePath(const std::string &from, const std::string &to, bool replace) {
  if (RenamePath(from, to, replace)) {
    SyncDirectory(ParentOf(to));
    return true;
  }
  if (errno != EXDEV) return false;
  struct stat st {};
  if (lstat(from.c_str(), &st) != 0) return false;
  if (!replace && lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  std::string temp;
  bool copied = false;
  for (int attempt = 0; attempt < 100 && !copied; ++attempt) {
    temp = TempNameBeside(to);
    copied = CopyEntry(from, temp);
    struct stat taken {};
    if (!copied && (errno != EEXIST || lstat(temp.c_str(), &taken) != 0)) return false;
  }
  if (!copied) return false;
  if (!RenamePath(temp, to, replace)) return Undo(temp);
  SyncDirectory(ParentOf(to));
  if (!RemoveTree(from)) {
    MLOG_ERROR("FILE: %s carried to %s, but not all of the source could be removed", from.c_str(),
               to.c_str());
    return false;
  }
  SyncDirectory(ParentOf(from));
  return true;
}

bool CopyTree(const std::string &src, const std::string &dst) {
  DirPtr dir(opendir(src.c_str()));
  if (!dir) return false;
  if (!MakeDirectoryChain(dst, 0700)) return false;
  bool ok = true;
  while (dirent *e = readdir(dir.get())) {
    if (IsDotOrDotDot(e->d_name)) continue;
    const std::string from = src + "/" + e->d_name;
    const std::string to = dst + "/" + e->d_name;
    struct stat st {};
    if (lstat(from.c_str(), &st) != 0) {
      ok = false;
    } else if (S_ISDIR(st.st_mode)) {
      ok = CopyTree(from, to) && ok;
    } else if (S_ISREG(st.st_mode)) {
      ok = MIO_CopyFile(from.c_str(), to.c_str()) && ok;
    }
  }
  return ok;
}

FILE *Open(const char *path, const char *mode) {
  if (path == nullptr) return nullptr;
  return std::fopen(path, mode);
}

bool Seek(FILE *fp, long offset) { return std::fseek(fp, offset, SEEK_SET) == 0; }

int CopyOut(const std::string &value, char *out, size_t out_size, int ok) {
  if (value.size() >= out_size) return -1;
  std::memcpy(out, value.c_str(), value.size() + 1);
  return ok;
}

}  // namespace

FILE *MIO_OpenReadFile(const char *path) { return Open(path, "r"); }
FILE *MIO_OpenWriteFile(const char *path) { return Open(path, "w"); }
FILE *MIO_TailAddforFile(const char *path) { return Open(path, "a"); }
FILE *MIO_OpenRWNewBinFile(const char *path) { return Open(path, "wb+"); }

FILE *MIO_OpenTempBeside(const char *path, char *temp, size_t temp_size) {
  if (path == nullptr || temp == nullptr) return nullptr;
  std::string name;
  MIO_Fd fd(OpenTempBeside(path, name));
  if (fd.get() < 0) return nullptr;
  if (CopyOut(name, temp, temp_size, 0) != 0) {
    unlink(name.c_str());
    return nullptr;
  }
  FILE *fp = fdopen(fd.get(), "w");
  if (fp == nullptr) {
    unlink(name.c_str());
    return nullptr;
  }
  fd.release();
  return fp;
}

FILE *MIO_OpenRegularWriteFile(const char *path, bool fresh) {
  if (path == nullptr) return nullptr;
  // Non-blocking, so that a pipe without a reader fails at once instead of waiting; not
  // emptied on opening: what is found must first prove to be a file of its own.
  const int flags =
      O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (fresh ? O_CREAT : 0);
  MIO_Fd fd(open(path, flags, 0666));
  struct stat st {};
  if (!fd.valid() || fstat(fd.get(), &st) != 0) return nullptr;
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    errno = EINVAL;
    return nullptr;
  }
  if (fresh && ftruncate(fd.get(), 0) != 0) return nullptr;
  if (fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) return nullptr;
  FILE *fp = fdopen(fd.get(), "w");
  if (fp != nullptr) fd.release();
  return fp;
}

FILE *MIO_OpenRWNewFile(const char *path) {
  if (path == nullptr) return nullptr;
  EnsureParentDirectory(path, 0775);
  return Open(path, "w+");
}

bool MIO_CloseFile(FILE *fp) {
  if (fp == nullptr) return true;
  bool ok = std::fflush(fp) == 0;
  ok = fdatasync(fileno(fp)) == 0 && ok;
  return std::fclose(fp) == 0 && ok;
}

bool mio_filefd_assert(FILE *fp, const char *filename) {
  if (fp != nullptr) return true;
  if (filename != nullptr)
    MLOG_ERROR("FILE OPEN ERROR: %s is NULL", filename);
  else
    MLOG_ERROR("FILE OPEN ERROR: filename is null");
  return false;
}

int MIO_WriteStructToSD(FILE *fp, long offset, size_t size, const void *record) {
  if (fp == nullptr || record == nullptr) return 0;
  Seek(fp, offset);
  return std::fwrite(record, size, 1, fp) == 1 ? 1 : 0;
}

int MIO_ReadStructFromSD(FILE *fp, long offset, size_t size, void *record) {
  if (fp == nullptr) return -1;
  if (record == nullptr) return 0;
  Seek(fp, offset);  // has no effect on a pipe, which is read where it stands
  return std::fread(record, size, 1, fp) == 1 ? 1 : 0;
}

int MIO_WriteCharToSD(FILE *fp, long offset, size_t count, const void *bytes) {
  if (fp == nullptr || bytes == nullptr) return 0;
  Seek(fp, offset);
  return std::fwrite(bytes, 1, count, fp) == count && count > 0 ? 1 : 0;
}

int MIO_ReadCharFromSD(FILE *fp, long offset, size_t count, void *bytes) {
  if (fp == nullptr) return -1;
  if (bytes == nullptr) return 0;
  Seek(fp, offset);
  return static_cast<int>(std::fread(bytes, 1, count, fp));
}

long long MIO_ReadRegularFile(const char *path, void *out, size_t max) {
  if (path == nullptr || (out == nullptr && max > 0)) return -1;
  MIO_Fd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  auto *bytes = static_cast<unsigned char *>(out);
  size_t done = 0;
  while (done < max) {
    const ssize_t n = read(fd.get(), bytes + done, max - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<long long>(done);
}

bool MIO_FileExist(const char *path) {
  struct stat st {};
  return path != nullptr && stat(path, &st) == 0;
}

bool MIO_DirectoryExist(const char *path) {
  if (path == nullptr) return false;
  DirPtr dir(opendir(path));
  return dir != nullptr;
}

bool is_file(const char *path) {
  struct stat st {};
  return path != nullptr && lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const char *path) {
  if (path == nullptr) return false;
  // With a trailing "/" lstat would look through a link.
  struct stat st {};
  return lstat(TrimTrailingSlashes(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MIO_CreateDirectory(const char *path) {
  return path != nullptr && MakeDirectoryChain(path, 0766);
}

bool MIO_ClearDirectory(const char *path) {
  if (path == nullptr || path[0] == '\0') return false;
  const std::string p(path);
  if (p == "*" || p == "\\*" || p == "/*") return false;
  // "<dir>/<prefix>": the entries of dir whose names start with prefix.
  const size_t slash = p.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "./" : p.substr(0, slash + 1);
  const std::string prefix = slash == std::string::npos ? p : p.substr(slash + 1);
  char resolved[PATH_MAX];
  if (realpath(dir.c_str(), resolved) == nullptr) return false;
  if (std::strcmp(resolved, "/") == 0) {
    MLOG_ERROR("FAULT: refusing to clear %s", path);
    return false;
  }
  DirPtr d(opendir(dir.c_str()));
  if (!d) return false;
  const bool ok = RemoveEntries(d.get(), [&](const char *name) {
    // The shell's pattern leaves hidden names alone unless the prefix spells the dot.
    if (prefix.empty() && name[0] == '.') return false;
    return std::strncmp(name, prefix.c_str(), prefix.size()) == 0;
  });
  d.reset();
  SyncDirectory(dir);
  return ok;
}

bool MIO_DeleteDirectory(const char *path) { return path != nullptr && RemoveTree(path); }

bool MIO_DeleteFile(const char *path) { return path != nullptr && unlink(path) == 0; }

bool MIO_ClearFile(const char *path) {
  if (path == nullptr) return false;
  MIO_Fd fd(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  return fd.get() >= 0 && fdatasync(fd.get()) == 0;
}

bool MIO_CopyFile(const char *src, const char *dst) {
  if (src == nullptr || dst == nullptr) return false;
  MIO_Fd in(open(src, O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return false;
  if (!EnsureParentDirectory(dst, 0766)) return false;
  return ReplaceFile(dst, [&](int out) { return CopyContent(in.get(), out); });
}

bool MIO_MoveFile(const char *src, const char *dst) {
  if (src == nullptr || dst == nullptr) return false;
  const std::string from = TrimTrailingSlashes(src);
  std::string to = TrimTrailingSlashes(dst);
  if (IsDirectory(to)) to += "/" + BaseName(from);
  return MovePath(from, to, true);
}

bool MIO_RenameFile(const char *src, const char *dst) {
  if (src == nullptr || dst == nullptr) return false;
  return MovePath(TrimTrailingSlashes(src), TrimTrailingSlashes(dst), false);
}

bool MIO_cp_dir(const char *src, const char *dst) {
  if (src == nullptr || dst == nullptr) return false;
  if (std::strlen(src) >= 512 || std::strlen(dst) >= 512) return false;
  const std::string from(src);
  const bool contents_only = !from.empty() && from.back() == '/';
  const std::string to =
      contents_only ? std::string(dst) : TrimTrailingSlashes(dst) + "/" + BaseName(from);
  return CopyTree(TrimTrailingSlashes(from), to);
}

int MIO_GetDirectories(const char *dir, ZListClass *list) {
  if (dir == nullptr || list == nullptr) return 0;
  dirent **names = nullptr;
  const int n = scandir(dir, &names, nullptr, alphasort);
  if (n < 0) {
    std::perror("scandir");
    return 0;
  }
  int added = 0;
  for (int i = 0; i < n; ++i) {
    const char *name = names[i]->d_name;
    const bool skip = std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
                      !IsDirectory(std::string(dir) + "/" + name);
    if (!skip) {
      auto *buf = static_cast<char *>(MIO_Malloc(512));
      if (buf != nullptr) {
        std::snprintf(buf, 512, "%s", name);
        list->AppendNode(ZNodeClassCreateSimple(buf, ZNodeNodeContentCommonDispose));
        ++added;
      }
    }
    std::free(names[i]);
  }
  std::free(names);
  return added;
}

int MIO_GetFiledir(const char *path, char *out, size_t out_size) {
  if (path == nullptr || out == nullptr) return -1;
  const std::string p(path);
  const size_t slash = p.find_last_of('/');
  return CopyOut(slash == std::string::npos ? "" : p.substr(0, slash), out, out_size, 0);
}

int MIO_GetDirname(const char *path, char *out, size_t out_size) {
  if (path == nullptr || out == nullptr) return -1;
  const std::string p(path);
  const size_t slash = p.find_last_of('/');
  return CopyOut(slash == std::string::npos ? p : p.substr(0, slash + 1), out, out_size, 1);
}

long long MIO_GetFileSize(const char *path) {
  struct stat st {};
  if (path == nullptr || stat(path, &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

bool MIO_WriteFileAtomic(const char *path, const void *data, size_t len) {
  const MIO_FilePiece piece{data, len};
  return MIO_WriteFilePiecesAtomic(path, &piece, 1);
}

bool MIO_WriteFilePiecesAtomic(const char *path, const MIO_FilePiece *pieces, size_t count) {
  if (path == nullptr || (pieces == nullptr && count > 0)) return false;
  for (size_t i = 0; i < count; ++i)
    if (pieces[i].data == nullptr && pieces[i].len > 0) return false;
  if (!EnsureParentDirectory(path, 0775)) return false;
  return ReplaceFile(path, [&](int fd) {
    for (size_t i = 0; i < count; ++i)
      if (MIO_WriteAll(fd, pieces[i].data, pieces[i].len) != pieces[i].len) return false;
    return true;
  });
}

void MIO_SetFileFaultHook(MIO_FileFaultHook hook) { g_fault_hook.store(hook); }
