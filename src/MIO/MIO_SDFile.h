// File and directory operations. Paths are relative to the working directory (the
// install directory) unless they start with "/". Everything that writes ends with a
// data sync: the device may lose power at any moment. No operation here runs a shell,
// so a name that came from a client or a file is only ever a name.
#pragma once

#include <cstddef>
#include <cstdio>

class ZListClass;

// Streams; null when the path is none or the open fails.
FILE *MIO_OpenReadFile(const char *path);
FILE *MIO_OpenWriteFile(const char *path);
// Read and write, truncated or created; the file's directory chain is created first.
FILE *MIO_OpenRWNewFile(const char *path);
FILE *MIO_OpenRWNewBinFile(const char *path);
FILE *MIO_TailAddforFile(const char *path);
// A new, hidden file beside `path` for writing, never one that existed before (no link or
// pipe is opened); its name goes to `temp`. Null when none could be made.
FILE *MIO_OpenTempBeside(const char *path, char *temp, size_t temp_size);
// A regular file of its own for writing at any offset: never through a link named by the
// path, never a pipe or a device (refused at once, never waited on), never a file that has a
// second name elsewhere. `fresh` creates or empties it, else it must exist and keeps what it
// holds. Null otherwise.
FILE *MIO_OpenRegularWriteFile(const char *path, bool fresh);
// Flushes, syncs the data to storage and closes; none is ignored. True when all of it
// succeeded, so a writer learns of a write that did not reach the file.
bool MIO_CloseFile(FILE *fp);
// True when the stream is set; otherwise logs the file name.
bool mio_filefd_assert(FILE *fp, const char *filename);

// Reads and writes at a byte offset from the start.
// 1 when the whole record was written, 0 otherwise or without a stream.
int MIO_WriteStructToSD(FILE *fp, long offset, size_t size, const void *record);
// 1 when a whole record was read, 0 when not, -1 without a stream.
int MIO_ReadStructFromSD(FILE *fp, long offset, size_t size, void *record);
// 1 when all the bytes were written, 0 otherwise or without a stream.
int MIO_WriteCharToSD(FILE *fp, long offset, size_t count, const void *bytes);
// The number of bytes read, -1 without a stream.
int MIO_ReadCharFromSD(FILE *fp, long offset, size_t count, void *bytes);

bool MIO_FileExist(const char *path);
bool MIO_DirectoryExist(const char *path);
// True for a regular file (a symbolic link is not one).
bool is_file(const char *path);
// True for a directory (a symbolic link to one is not one).
bool is_dir(const char *path);
// Creates the directory (and any missing parents); true when it exists afterwards.
bool MIO_CreateDirectory(const char *path);
// Removes the entries of a directory given with a trailing "/", as the shell pattern
// "<path>*" would: names that begin with "." stay. Without the trailing "/" the last
// part is a name prefix. Refuses the empty path and anything that names the root.
// Entries go as MIO_DeleteDirectory removes them; false when any of them remains.
bool MIO_ClearDirectory(const char *path);
// Removes the path, whatever kind of entry it is, a directory with everything below it,
// depth first. A symbolic link is removed itself and never followed, also when it is the
// path (with or without a trailing "/"). True when nothing of it remains (or nothing was
// there), false when anything could not be removed.
bool MIO_DeleteDirectory(const char *path);
bool MIO_DeleteFile(const char *path);
// Truncates the file to length 0, creating it when missing; true when that worked.
bool MIO_ClearFile(const char *path);
// Copies a file, creating the destination's directory when missing. The destination is
// replaced whole or not at all: a failed copy leaves it as it was.
bool MIO_CopyFile(const char *src, const char *dst);
// Moves a file or directory like "mv -f": into `dst` when that is an existing directory,
// across file systems by copying every kind of entry (links as links, fifos, sockets and
// device nodes as new nodes, modes kept). True when the source is gone and the target is
// there; a copy that fails is removed again and leaves the source whole.
bool MIO_MoveFile(const char *src, const char *dst);
// Renames `src` to exactly `dst`, refusing a `dst` that exists (of any kind, an empty
// directory too), so nothing ever lands inside it; across file systems like MIO_MoveFile.
bool MIO_RenameFile(const char *src, const char *dst);
// Copies the tree `src` into `dst` as dst/<last part of src>; with a trailing "/" on
// `src` its entries land directly in `dst`. False for paths of 512 characters or more,
// an unreadable source, or any copy that failed.
bool MIO_cp_dir(const char *src, const char *dst);
// Appends one node per subdirectory name (512-byte buffers, released with the node), in
// alphabetical order; answers how many.
int MIO_GetDirectories(const char *dir, ZListClass *list);
// The part before the last "/" (empty when none); 0, or -1 for a missing argument or a
// result that does not fit.
int MIO_GetFiledir(const char *path, char *out, size_t out_size);
// The part up to and including the last "/", or the whole path when it has none; 1, or
// -1 for a missing argument or a result that does not fit.
int MIO_GetDirname(const char *path, char *out, size_t out_size);
// Size in bytes, -1 when the file cannot be examined.
long long MIO_GetFileSize(const char *path);
// Reads up to `max` bytes from the start of a regular file that is not a link: the bytes
// read, -1 for anything else (a fifo or device is refused at once, never waited on).
long long MIO_ReadRegularFile(const char *path, void *out, size_t max);

// Replaces a file's content as one step: a temporary file beside it is written, synced
// and renamed over it, so a power cut leaves the old or the new content, never a torn
// file. The file's directory chain is created when missing.
bool MIO_WriteFileAtomic(const char *path, const void *data, size_t len);
// The same for content held in several pieces, written in order.
struct MIO_FilePiece {
  const void *data;
  size_t len;
};
bool MIO_WriteFilePiecesAtomic(const char *path, const MIO_FilePiece *pieces, size_t count);

// Fault injection for tests of the atomic replace: called before each step; answering
// true makes that step fail.
enum class MIO_FileStage { Write, Sync, Rename };
using MIO_FileFaultHook = bool (*)(MIO_FileStage stage, const char *path);
void MIO_SetFileFaultHook(MIO_FileFaultHook hook);
