// A counted byte array: a buffer of fixed capacity and the number of bytes in use.
#pragma once

#include <cstdint>

class BytesClass {
 public:
  std::uint8_t *data = nullptr;
  int length = 0;      // capacity
  int dataLength = 0;  // bytes in use

  std::uint8_t *GetData() { return data; }
  int GetLength() const { return length; }
  int GetDataLength() const { return dataLength; }
  void SetDataLength(int n) { dataLength = n; }
  // Allocates n bytes; false when they cannot be had.
  bool Init(int n);
  void Dispose();

 private:
  friend BytesClass *BytesClassCreate();
  BytesClass() = default;
  ~BytesClass() = default;
};

BytesClass *BytesClassCreate();
