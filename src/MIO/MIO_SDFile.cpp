// File and directory operations over system calls.
#include "MIO_SDFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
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

// A new file beside `path`, named so that no listing of visible names picks it up;
// created with the mode an ordinary create would give, or the existing file's mode.
int OpenTempBeside(const std::string &path, std::string &temp) {
  const std::string dir = ParentOf(path);
  const std::string prefix = (dir.empty() ? "" : dir + "/") + "." + BaseName(path) + ".tmp";
  static thread_local std::minstd_rand rng{std::random_device{}()};
  struct stat st {};
  const bool keep_mode = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = prefix + std::to_string(rng() % 1000000);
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

bool RemoveTree(const std::string &path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return true;
  if (S_ISREG(st.st_mode)) {
    unlink(path.c_str());
    return true;
  }
  if (!S_ISDIR(st.st_mode)) return true;  // links and device nodes stay
  DirPtr dir(opendir(path.c_str()));
  if (!dir) return false;
  bool ok = true;
  while (dirent *e = readdir(dir.get())) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    ok = RemoveTree(path + "/" + e->d_name) && ok;
  }
  dir.reset();
  rmdir(path.c_str());  // fails, and the directory stays, while it still holds a link
  return ok;
}

bool CopyTree(const std::string &src, const std::string &dst) {
  DirPtr dir(opendir(src.c_str()));
  if (!dir) return false;
  if (!MakeDirectoryChain(dst, 0700)) return false;
  bool ok = true;
  while (dirent *e = readdir(dir.get())) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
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
  bool ok = true;
  while (dirent *e = readdir(d.get())) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // The shell's pattern leaves hidden names alone unless the prefix spells the dot.
    if (prefix.empty() && name[0] == '.') continue;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    ok = RemoveTree(dir + name) && ok;
  }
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
  if (rename(from.c_str(), to.c_str()) != 0) {
    if (errno != EXDEV) return false;
    struct stat st {};
    if (lstat(from.c_str(), &st) != 0) return false;
    const bool copied =
        S_ISDIR(st.st_mode) ? CopyTree(from, to) : MIO_CopyFile(from.c_str(), to.c_str());
    if (!copied || !RemoveTree(from)) return false;
  }
  SyncDirectory(ParentOf(to));
  return true;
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
