// JSON wrappers and JSON files.
#include "MIO_JSON.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "MIO_Log.h"
#include "MIO_SDFile.h"
#include "MIO_Time.h"

namespace {

// Puts a null check in front of cJSON and adds reading and writing of whole JSON files. Wrappers
// pass their pointer arguments to Present, which logs a null at debug level, and then answer null,
// 0, false or the caller's default instead of calling cJSON. The nested getters resolve one key
// and leave the rest to the getter one level shallower. The file functions keep the complete text
// in memory between the disk and the tree.
bool Present(const void *p) {
  if (p != nullptr) return true;
  MLOG_DEBUG("MIO_JSON_Assert ERROR,param = NULL.");
  return false;
}

// Checks from left to right and stops at the first null, so one call logs at most one message. The
// recursion ends in the single-pointer overload.
template <typename... P>
bool Present(const void *p, P... rest) {
  return Present(p) && Present(rest...);
}

}  // namespace

MIO_JSON *MIO_JSON_Parse(const char *text) { return Present(text) ? cJSON_Parse(text) : nullptr; }

char *MIO_JSON_Print(const MIO_JSON *tree) { return Present(tree) ? cJSON_Print(tree) : nullptr; }

char *MIO_JSON_PrintUnformatted(const MIO_JSON *tree) {
  return Present(tree) ? cJSON_PrintUnformatted(tree) : nullptr;
}

bool MIO_JSON_PrintPreallocated(MIO_JSON *tree, char *buffer, int len) {
  if (!Present(tree, buffer) || len < 1) return false;
  return cJSON_PrintPreallocated(tree, buffer, len, false) != 0;
}

void MIO_JSON_Delete(MIO_JSON *tree) {
  // Null is accepted without a log line, unlike in the wrappers that use Present.
  if (tree != nullptr) cJSON_Delete(tree);
}

int MIO_JSON_GetArraySize(const MIO_JSON *array) {
  return Present(array) ? cJSON_GetArraySize(array) : 0;
}

MIO_JSON *MIO_JSON_GetArrayItem(const MIO_JSON *array, int index) {
  return Present(array) ? cJSON_GetArrayItem(array, index) : nullptr;
}

const char *MIO_JSON_GetKeyFormItem(const MIO_JSON *item) {
  // The key still belongs to the item. An item that was never given one, such as a parsed array
  // element, yields null.
  return Present(item) ? item->string : nullptr;
}

int MIO_JSON_GetTypeFormItem(const MIO_JSON *item) {
  // cJSON keeps ownership flags above the low byte, so the mask leaves only the kind: a string
  // held by reference is 16 | 256 = 272, and 272 & 0xFF = 16.
  return Present(item) ? (item->type & 0xFF) : 0;
}

MIO_JSON *MIO_JSON_GetObjectItem(const MIO_JSON *object, const char *key) {
  return Present(object, key) ? cJSON_GetObjectItem(object, key) : nullptr;
}

int MIO_JSON_GetObjectItemInt(const MIO_JSON *object, const char *key, int def) {
  if (!Present(object, key)) return def;
  const MIO_JSON *item = cJSON_GetObjectItem(object, key);
  if (item == nullptr) {
    MLOG_ERROR("MIO_JSON_GetObjectItemInt string ERROR.");
    return def;
  }
  if (!cJSON_IsNumber(item)) {
    MLOG_ERROR("MIO_JSON_GetObjectItemInt type ERROR.");
    return def;
  }
  // cJSON fills valueint by dropping the fraction and clamping to the int range, so 2.9 reads as 2
  // and 1e12 as INT_MAX.
  return item->valueint;
}

int MIO_JSON_GetObject2ItemInt(const MIO_JSON *object, const char *key1, const char *key2,
                               int def) {
  if (!Present(object, key1, key2)) return def;
  const MIO_JSON *inner = cJSON_GetObjectItem(object, key1);
  if (inner == nullptr) {
    MLOG_ERROR("MIO_JSON_GetObjectItemInt string ERROR.");
    return def;
  }
  // For {"a":{"b":5}} with keys a and b, inner is the object under a and this call returns 5. If a
  // held a plain number, it would have no members and the default would come back.
  return MIO_JSON_GetObjectItemInt(inner, key2, def);
}

int MIO_JSON_GetObject3ItemInt(const MIO_JSON *object, const char *key1, const char *key2,
                               const char *key3, int def) {
  if (!Present(object, key1, key2, key3)) return def;
  const MIO_JSON *inner = cJSON_GetObjectItem(object, key1);
  if (inner == nullptr) {
    MLOG_ERROR("MIO_JSON_GetObjectItemInt string ERROR.");
    return def;
  }
  // One level is used up here, so the remaining two keys go to the two-key getter with the same
  // default.
  return MIO_JSON_GetObject2ItemInt(inner, key2, key3, def);
}

const char *MIO_JSON_GetObjectItemStr(const MIO_JSON *object, const char *key) {
  if (!Present(object, key)) return nullptr;
  const MIO_JSON *item = cJSON_GetObjectItem(object, key);
  if (item == nullptr) {
    MLOG_ERROR("MIO_JSON_GetObjectItemStr string ERROR.");
    return nullptr;
  }
  if (!cJSON_IsString(item)) {
    MLOG_ERROR("MIO_JSON_GetObjectItemStr type ERROR.");
    return nullptr;
  }
  return item->valuestring;
}

const char *MIO_JSON_GetObject2ItemStr(const MIO_JSON *object, const char *key1, const char *key2) {
  if (!Present(object, key1, key2)) return nullptr;
  const MIO_JSON *inner = cJSON_GetObjectItem(object, key1);
  if (inner == nullptr) {
    MLOG_ERROR("MIO_JSON_GetObjectItemStr string ERROR.");
    return nullptr;
  }
  return MIO_JSON_GetObjectItemStr(inner, key2);
}

MIO_JSON *MIO_JSON_CreateObject() { return cJSON_CreateObject(); }
MIO_JSON *MIO_JSON_CreateArray() { return cJSON_CreateArray(); }
MIO_JSON *MIO_JSON_CreateNumber(double number) { return cJSON_CreateNumber(number); }

MIO_JSON *MIO_JSON_CreateString(const char *text) {
  return Present(text) ? cJSON_CreateString(text) : nullptr;
}

bool MIO_JSON_AddItemToArray(MIO_JSON *array, MIO_JSON *item) {
  return Present(array, item) && cJSON_AddItemToArray(array, item) != 0;
}

bool MIO_JSON_AddItemToObject(MIO_JSON *object, const char *key, MIO_JSON *item) {
  return Present(object, key, item) && cJSON_AddItemToObject(object, key, item) != 0;
}

MIO_JSON *MIO_JSON_DetachItemFromArray(MIO_JSON *array, int index) {
  // cJSON answers null for a negative index or one past the end, and the array then stays as it
  // was.
  return Present(array) ? cJSON_DetachItemFromArray(array, index) : nullptr;
}

MIO_JSON *MIO_JSON_DetachItemFromObject(MIO_JSON *object, const char *key) {
  return Present(object, key) ? cJSON_DetachItemFromObject(object, key) : nullptr;
}

MIO_JSON *MIO_JSON_DetachItemViaPointer(MIO_JSON *parent, MIO_JSON *item) {
  return Present(parent, item) ? cJSON_DetachItemViaPointer(parent, item) : nullptr;
}

void MIO_JSON_DeleteItemFromObject(MIO_JSON *object, const char *key) {
  if (Present(object, key)) cJSON_DeleteItemFromObject(object, key);
}

MIO_JSON *MIO_JSON_Copy(const MIO_JSON *tree) {
  // The true asks for a recursive copy, so the children are duplicated too and the copy can be
  // changed or deleted apart from the original.
  return Present(tree) ? cJSON_Duplicate(tree, true) : nullptr;
}

bool MIO_JSON_DEBUG_READ(const MIO_JSON *tree) {
  // A null tree and a failed print both arrive here as an empty owner, so one test covers them.
  // True means that the tree was printed to text, even when logging is off and no line is written.
  MIO_JSONText text(MIO_JSON_PrintUnformatted(tree));
  if (!text) return false;
  MLOG_DUMP("READ: %s", text.get());
  return true;
}

bool MIO_JSON_DEBUG_WRITE(const MIO_JSON *tree) {
  MIO_JSONText text(MIO_JSON_PrintUnformatted(tree));
  if (!text) return false;
  MLOG_DUMP("WRITE: %s", text.get());
  return true;
}

MIO_JSON *MIO_JSON_FromFile(const char *path) {
  if (!Present(path)) return nullptr;
  // Non-blocking, so a fifo in a settings folder cannot hold the caller until a writer comes.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    MLOG_ERROR("ERROR:%s - %s:file open error", __FILE__, __func__);
    return nullptr;
  }
  std::string text;
  struct stat st {};
  // Opening a directory or a fifo read-only can succeed, so the kind is checked on the open
  // descriptor before any read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    MLOG_ERROR("ERROR:%s - %s:%s is not a regular file", __FILE__, __func__, path);
    close(fd);
    return nullptr;
  }
  // The size is only a hint to avoid regrowing the string; the loop below reads until end of file,
  // so a file that grows meanwhile is still read to its end.
  if (st.st_size > 0) text.reserve(static_cast<size_t>(st.st_size));
  char buf[16 * 1024];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) != 0) {
    if (n < 0) {
      // A signal can interrupt the read before any byte arrives; that is no error, so the read is
      // repeated.
      if (errno == EINTR) continue;
      break;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  // Parsing goes by length. An empty file gives length 0, which cJSON refuses, so it ends as null
  // with the error logged.
  MIO_JSON *tree = cJSON_ParseWithLength(text.data(), text.size());
  if (tree == nullptr) MLOG_ERROR("ERROR:%s - %s:cJSON_Parse error", __FILE__, __func__);
  return tree;
}

bool MIO_JSON_ToFile(const char *path, const MIO_JSON *tree) {
  if (!Present(path, tree)) return false;
  MIO_JSONText text(cJSON_PrintUnformatted(tree));
  // The null test has to come first, because strlen needs a real text. The length leaves out the
  // terminating zero, so the file holds only the JSON.
  if (!text || !MIO_WriteFileAtomic(path, text.get(), std::strlen(text.get()))) {
    MLOG_ERROR("ERROR:%s - %s:file write error", __FILE__, __func__);
    return false;
  }
  return true;
}

bool MIO_JSON_ToFileRetrying(const char *path, const MIO_JSON *tree) {
  for (int attempt = 0; attempt < 6; ++attempt) {
    // The pause falls between attempts, not before the first: six failures include five pauses, at
    // least 5 ms in all.
    if (attempt > 0) MIO_Sleep_ms(1);
    if (MIO_JSON_ToFile(path, tree)) return true;
  }
  return false;
}
