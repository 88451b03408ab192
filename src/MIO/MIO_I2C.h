// An I2C character-device driver (Linux i2c-dev): register writes and reads of 8- or
// 16-bit values, one transfer at a time under the object's lock. Only the clock chips'
// direct path uses it.
#pragma once

#include <cstdint>
#include <memory>

#include "MIO_Pthread_Lock.h"

class MIO_I2CClass {
 public:
  char name[50] = {};  // device path
  int fd = -1;
  std::uint16_t addr = 0;  // 7- or 10-bit bus address
  std::uint8_t mode = 0;   // 1: 10-bit addressing
  MIO_pthread_mutex_t mutex{};

  void Init(const char *path, std::uint8_t addressing);
  // 0, or the failed call's negative result.
  int Open(std::uint16_t address);
  void Dispose();
  // The register then the data in one transfer: n when all went, else 0.
  int Write(std::uint8_t reg, const std::uint8_t *data, int n);
  int WriteOne(std::uint8_t reg, std::uint8_t data);
  // Register and values big-endian: n when all went, else 0.
  int WriteShort(std::uint16_t reg, const std::uint16_t *values, int n);
  int WriteShortOne(std::uint16_t reg, std::uint16_t value);
  // The register written, then n bytes read: n, else 0.
  int Read(std::uint8_t reg, std::uint8_t *buf, int n);
  // The byte read; 0 on failure.
  std::uint8_t ReadOne(std::uint8_t reg);
  // The register written big-endian, then n big-endian values read: n, else 0.
  int ReadShort(std::uint16_t reg, std::uint16_t *buf, int n);
  // The value read; 0 on failure.
  std::uint16_t ReadShortOne(std::uint16_t reg);

 private:
  bool lock_made_ = false;
  // One write of `bytes` then, with `in`, one read of `in_n` bytes, under the lock.
  bool Transfer(const std::uint8_t *bytes, std::size_t n, std::uint8_t *in, std::size_t in_n);
};

std::unique_ptr<MIO_I2CClass> MIO_I2CClassCreate();
