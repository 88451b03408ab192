// A UDP socket with one listener thread that hands each datagram to its owner's callback;
// answers go back to the sender of the last datagram.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "MIO_Pthread_Lock.h"

class MIO_UDPSingleReceiver {
 public:
  using ReceiveFn = void (*)(MIO_UDPSingleReceiver *receiver, const sockaddr_in &sender,
                             std::uint16_t sender_port, std::uint8_t *buffer, int length);

  sockaddr_in address{};
  int sendtimeout = 0;
  int receivetimeout = 0;
  bool standby = false;  // bound
  int sock = -1;
  std::atomic<int> isrunning{0};
  std::atomic<int> run{0};
  MIO_pthread_mutex_t singlereceivemutex{};
  MIO_pthread_t thread{};
  sockaddr_in clientAddr{};  // the sender of the last datagram
  ReceiveFn CallbackReceiveData = nullptr;

  void *GetObject() const { return object_; }
  void SetObject(void *object) { object_ = object; }
  // Binds to any local address on the port (SO_REUSEADDR).
  bool Init(int port);
  // The same on one IPv4 address; port 0 takes a free port (BoundPort tells which).
  bool Init2(const char *address_text, int port);
  int BoundPort() const;
  void StartListen();
  // One datagram to the sender of the last one; bytes sent or -1.
  long Response(const void *buffer, std::size_t length);
  // Ends the listener, closes the socket and frees the receiver.
  void Dispose();

 private:
  friend MIO_UDPSingleReceiver *MIO_UDPSingleReceiverCreate();
  friend void *UdpSingleListen(void *arg);
  MIO_UDPSingleReceiver() = default;
  ~MIO_UDPSingleReceiver() = default;
  bool Bind(in_addr_t addr, int port, const char *lock_name);
  void Listen();
  void *object_ = nullptr;
  bool thread_started_ = false;
};

MIO_UDPSingleReceiver *MIO_UDPSingleReceiverCreate();
