// The serial link's ring buffer and reply cutting.
#include "DAT_ByteBufferClass.h"

#include <algorithm>
#include <new>

#include "MIO_Log.h"

namespace {
// Queues serial bytes in a fixed ring and cuts checked reply frames out of it. Write appends at
// iput, Read and GetPacket consume at iget, and datalength tells a full ring from an empty one,
// since both have equal indexes. These three lock the mutex, so Init must have succeeded first.
constexpr const char *kLockName = "ByteBufferClass";
}

ByteBufferClass *ByteBufferClassCreate() { return new (std::nothrow) ByteBufferClass(); }

bool ByteBufferClass::Init(int n) {
  iput = iget = 0;
  head = end = -1;
  datalength = 0;
  bytes = BytesClassCreate();
  if (bytes == nullptr || !bytes->Init(n)) return false;
  bufferlength = bytes->GetLength();
  MIO_pthread_lock_init(EN_LOCK_MUTEX, &mutex, nullptr, kLockName);
  return true;
}

void ByteBufferClass::Dispose() {
  MIO_pthread_lock_destroy(EN_LOCK_MUTEX, &mutex, kLockName);
  if (bytes != nullptr) bytes->Dispose();
  delete this;
}

std::uint8_t ByteBufferClass::At(int offset) const {
  return bytes->data[(iget + offset) % bufferlength];
}

// Callers must hold the mutex and have at least one byte queued.
void ByteBufferClass::DropOne() {
  iget = (iget + 1) % bufferlength;
  --datalength;
}

int ByteBufferClass::Write(const std::uint8_t *in, int n) {
  if (in == nullptr || n <= 0) return 0;
  MIO_LockGuard lock(mutex, kLockName, LOG_OFF);
  if (n + datalength > bufferlength) return 0;
  for (int i = 0; i < n; ++i) {
    bytes->data[iput] = in[i];
    iput = (iput + 1) % bufferlength;
  }
  datalength += n;
  return n;
}

int ByteBufferClass::Read(std::uint8_t *out, int n) {
  if (out == nullptr) return 0;
  MIO_LockGuard lock(mutex, kLockName, LOG_OFF);
  const int count = std::min(n, datalength);
  for (int i = 0; i < count; ++i) {
    out[i] = bytes->data[iget];
    DropOne();
  }
  return count;
}

int ByteBufferClass::GetPacket(BytesClass *target) {
  if (target == nullptr || bytes == nullptr) return 0;
  MIO_LockGuard lock(mutex, kLockName, LOG_OFF);
  // Fourteen queued bytes guarantee that the length at offsets 10 and 11 has arrived. head stays
  // set between calls, so a frame still incomplete is not searched for again.
  while (head == -1 && datalength >= BYTEBUFFER_PACKET_MIN) {
    if (At(0) == 0xAA && At(1) == 0x55) {
      head = (iget + 1) % bufferlength;
      break;
    }
    DropOne();
  }
  if (head == -1) return 0;
  // Length bytes 04 00 give 4 + 14 = 18: the checksum then covers offsets 2 to 15 and stands at 16
  // and 17, low byte first.
  packetlength = (At(10) | At(11) << 8) + BYTEBUFFER_PACKET_MIN;
  auto forget = [this] {
    head = end = -1;
    packetlength = 0;
    DropOne();  // the 0xAA: a real frame may start right after it
  };
  if (packetlength >= BYTEBUFFER_PACKET_MAX || packetlength > target->GetLength()) {
    forget();
    return 0;
  }
  if (datalength < packetlength) {
    end = -1;
    return 0;
  }
  std::uint32_t sum = 0x5555;
  for (int i = 2; i < packetlength - 2; ++i) sum += At(i);
  const std::uint16_t carried =
      static_cast<std::uint16_t>(At(packetlength - 2) | At(packetlength - 1) << 8);
  // The sum is cut to 16 bits before the compare, as the carried one has only 16.
  if (static_cast<std::uint16_t>(sum) != carried) {
    forget();
    return 0;
  }
  end = (iget + packetlength - 1) % bufferlength;
  // Moved straight into the target: the length was checked against its size above.
  for (int i = 0; i < packetlength; ++i) {
    target->data[i] = bytes->data[iget];
    DropOne();
  }
  head = -1;
  target->SetDataLength(packetlength);
  return packetlength;
}
