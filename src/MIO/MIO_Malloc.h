// Allocation wrappers and the null-pointer check that logs.
#pragma once

#include <cstddef>
#include <memory>

// Uninitialised memory, or null when none is left.
void *MIO_Malloc(size_t size);
// Releases memory from MIO_Malloc (and texts printed by the JSON layer); null is allowed.
void MIO_Free(void *ptr);
// True when the pointer is set; otherwise logs "FAULT: <name> is NULL".
bool MIO_Point_Assert(const void *ptr, const char *name);

struct MIO_FreeDeleter {
  void operator()(void *ptr) const { MIO_Free(ptr); }
};
// Owns a block from MIO_Malloc.
template <typename T>
using MIO_UniqueBuffer = std::unique_ptr<T, MIO_FreeDeleter>;
