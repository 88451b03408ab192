// Counted byte arrays.
#include "DAT_BytesClass.h"

#include <new>

// Allocates zeroed storage without throwing and frees it together with the object, whose pointer
// is dead after Dispose.
BytesClass *BytesClassCreate() { return new (std::nothrow) BytesClass(); }

bool BytesClass::Init(int n) {
  data = new (std::nothrow) std::uint8_t[n > 0 ? n : 1]();
  length = data ? n : 0;
  dataLength = 0;
  return data != nullptr;
}

void BytesClass::Dispose() {
  delete[] data;
  delete this;
}
