// Allocation wrappers.
#include "MIO_Malloc.h"

#include <cstdlib>

#include "MIO_Log.h"

// Forwards to the C heap, so MIO_Free releases malloc blocks, and reports null pointers through
// the log.
void *MIO_Malloc(size_t size) { return std::malloc(size); }

void MIO_Free(void *ptr) { std::free(ptr); }

bool MIO_Point_Assert(const void *ptr, const char *name) {
  if (ptr != nullptr) return true;
  MLOG_ERROR("FAULT: %s is NULL", name ? name : "");
  return false;
}
