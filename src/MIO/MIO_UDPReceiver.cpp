// The UDP receiver.
#include "MIO_UDPReceiver.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "MIO_Log.h"
#include "MIO_Net.h"
#include "MIO_Time.h"

namespace {
constexpr std::size_t kBufferSize = 2097152;
}

MIO_UDPSingleReceiver *MIO_UDPSingleReceiverCreate() {
  return new (std::nothrow) MIO_UDPSingleReceiver();
}

// `standby` becomes true only with a bound socket; until then StartListen does nothing.
bool MIO_UDPSingleReceiver::Bind(in_addr_t addr, int port, const char *lock_name) {
  MIO_pthread_lock_init(EN_LOCK_MUTEX, &singlereceivemutex, nullptr, lock_name);
  sock = MIO_BoundSocket(SOCK_DGRAM, addr, port, &address);
  if (sock < 0) {
    MLOG_ERROR("UDP: bind port %d: %s", port, strerror(errno));
    return false;
  }
  standby = true;
  return true;
}

bool MIO_UDPSingleReceiver::Init(int port) {
  return Bind(htonl(INADDR_ANY), port, "MIO_UDPSingleReceiver");
}

bool MIO_UDPSingleReceiver::Init2(const char *address_text, int port) {
  in_addr a{};
  if (address_text == nullptr || inet_pton(AF_INET, address_text, &a) != 1) return false;
  return Bind(a.s_addr, port, "MIO_UDPSingleReceiver2");
}

int MIO_UDPSingleReceiver::BoundPort() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (sock < 0 || getsockname(sock, reinterpret_cast<sockaddr *>(&a), &len) != 0) return -1;
  return ntohs(a.sin_port);
}

void *UdpSingleListen(void *arg) {
  static_cast<MIO_UDPSingleReceiver *>(arg)->Listen();
  return nullptr;
}

void MIO_UDPSingleReceiver::StartListen() {
  if (!standby) return;
  // Set before the thread exists, because Listen leaves its loop as soon as `run` is not 1.
  run = 1;
  thread_started_ =
      MIO_Phread_create(&thread, nullptr, UdpSingleListen, this, "UdpSingleListen") == 0;
}

void MIO_UDPSingleReceiver::Listen() {
  MIO_SetThreadName("UdpSingleListen");
  isrunning = 1;
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kBufferSize]());
  if (!buffer) {
    MLOG_ERROR("UDP: no receive buffer");
    isrunning = 0;
    return;
  }
  while (run == 1) {
    socklen_t len = sizeof clientAddr;
    const ssize_t n = recvfrom(sock, buffer.get(), kBufferSize - 1, 0,
                               reinterpret_cast<sockaddr *>(&clientAddr), &len);
    // Tested before the result is looked at, so a receive that Dispose woke neither reaches the
    // callback nor waits out the error pause.
    if (run != 1) break;
    if (n < 0) {
      // A signal is retried at once; other errors pause for a second so that a lasting one does
      // not keep the thread spinning.
      if (errno != EINTR) MIO_Sleep_ms(1000);
      continue;
    }
    // The receive asks for one byte less than the buffer has, so this closing 0 always fits. It is
    // not counted in the length passed on.
    buffer[static_cast<std::size_t>(n)] = 0;
    if (CallbackReceiveData != nullptr)
      CallbackReceiveData(this, clientAddr, ntohs(clientAddr.sin_port), buffer.get(),
                          static_cast<int>(n));
  }
  isrunning = 0;
}

// Each receive overwrites `clientAddr`. Called from within the callback, this answers the datagram
// being handled, since the listener does not receive again until the callback returns.
long MIO_UDPSingleReceiver::Response(const void *buffer, std::size_t length) {
  if (sock < 0 || buffer == nullptr) return -1;
  return sendto(sock, buffer, length, 0, reinterpret_cast<const sockaddr *>(&clientAddr),
                sizeof clientAddr);
}

void MIO_UDPSingleReceiver::Dispose() {
  // `run` is cleared before the shutdown so that the woken listener sees it. The thread is joined
  // before the socket is closed and the object freed, as it uses both.
  run = 0;
  // The listener notices when its receive fails on the socket being shut down.
  if (sock >= 0) shutdown(sock, SHUT_RDWR);
  if (thread_started_) MIO_Phread_join(thread, nullptr, "UdpSingleListen");
  if (sock >= 0) close(sock);
  MIO_pthread_lock_destroy(EN_LOCK_MUTEX, &singlereceivemutex, "MIO_UDPSingleReceiver");
  delete this;
}
