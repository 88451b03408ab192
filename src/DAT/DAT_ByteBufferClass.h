// The ring buffer of the back-board serial link: bytes are appended as they arrive, and
// complete microcontroller replies (AA 55, a 10-byte header ending in the data length,
// the data, a 16-bit checksum) whose checksum is right are cut out of it.
#pragma once

#include <cstdint>

#include "DAT_BytesClass.h"
#include "MIO_Pthread_Lock.h"

// A reply is shorter than this; a longer "length" means the start was not a reply.
inline constexpr int BYTEBUFFER_PACKET_MAX = 500;
inline constexpr int BYTEBUFFER_PACKET_MIN = 14;

class ByteBufferClass {
 public:
  BytesClass *bytes = nullptr;
  int bufferlength = 0;
  int datalength = 0;
  int iput = 0;
  int iget = 0;
  int head = -1;  // index of the 0x55 of a frame start found at iget, or -1
  int end = -1;   // index of the last byte of a checked frame, or -1
  int packetlength = 0;
  MIO_pthread_mutex_t mutex{};

  bool Init(int n);
  void Dispose();
  // Appends the bytes when they all fit (answers n); otherwise appends nothing (0).
  int Write(const std::uint8_t *in, int n);
  // Moves up to n of the oldest bytes out; answers how many.
  int Read(std::uint8_t *out, int n);
  // Cuts the next complete reply into the target; answers its length, or 0 when no
  // complete reply is held. A false start or a bad checksum costs one byte.
  int GetPacket(BytesClass *target);

 private:
  friend ByteBufferClass *ByteBufferClassCreate();
  ByteBufferClass() = default;
  ~ByteBufferClass() = default;
  std::uint8_t At(int offset) const;
  void DropOne();
};

ByteBufferClass *ByteBufferClassCreate();
