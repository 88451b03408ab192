// A TCP listener with one accept thread and up to four connections, each served by a
// receive thread of its own that cuts control frames out of the byte stream and hands
// each one to the owner's callback, in order. Replies and event reports go out through
// SendData, one whole frame at a time per connection.
#pragma once

#include <netinet/in.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "MIO_Pthread_Lock.h"

// What the processor is doing on a server: a client cannot take control meanwhile.
enum MIO_PROTOCOL_BUSY : std::uint8_t { IS_NOT_BUSY = 0, IS_WRITING = 1, IS_READING = 2 };

inline constexpr int TCP_CONN_MAX = 4;
// Bytes a frame may have; a longer one can never be completed.
inline constexpr std::size_t TCP_FRAME_MAX = 65536;
// The buffer every frame is handed over in; replies are built in it.
inline constexpr std::size_t TCP_WORK_BUFFER_SIZE = 0x80000;

// How long one frame may take to leave: a peer that stops reading would otherwise hold
// the sending thread, and whatever it holds, for as long as its connection stays open.
// The device's value; tests shorten it.
struct MIO_TCPTiming {
  unsigned send_timeout_ms = 5000;
};
extern MIO_TCPTiming g_tcp_timing;

// Answers of MIO_CheckPackLength.
enum : int { PACK_INCOMPLETE = 2, PACK_COMPLETE = 3, PACK_BAD_MAGIC = 4 };
// 4 when the bytes do not start with 55 AA or AA 55, 2 when more are needed, 3 when a
// whole frame is held. An application or event frame needs all its DataLength + 20
// bytes; a legacy read carries no data and is whole at 20.
int MIO_CheckPackLength(const std::uint8_t *buffer, std::size_t received);

// Cuts every complete frame from the front of the `held` bytes, in order, and hands each
// to `take`; bytes that cannot start a frame are dropped, an incomplete frame is kept at
// the front. False when `take` answered false (the connection is to be closed).
bool MIO_CutFrames(std::uint8_t *buffer, std::size_t &held,
                   const std::function<bool(const std::uint8_t *frame, std::size_t len)> &take);

struct MIO_TCPConnection;

// The discovery answer's fixed part (77 bytes as sent) and the client records that follow
// it on the control port's server.
#pragma pack(push, 1)
struct _udpInfo_fixed_t {
  char replyHead[13];  // "rspQUORVEST:" and a 0 byte
  std::uint16_t UDPVersion;
  std::uint8_t modeId[2];
  std::uint8_t SN[8];
  std::uint8_t Mac[6];
  std::uint8_t Version[4];  // d, c, b, a of the version a.b.c.d
  std::uint8_t ProtocolVersion[2];
  std::uint16_t port;
  std::uint32_t packageSize;
  std::uint8_t deviceNameLen;
  char deviceName[32];
  std::uint8_t clientIpNum;
};
// One registered client as the answer lists it.
struct _clientArray_send_t {
  std::uint8_t IpAddr[4];
  std::uint16_t IpSrcPort;
  std::uint8_t ctrlByte;  // bit 0 control, bit 1 connected, bit 2 Companion
};
#pragma pack(pop)
static_assert(sizeof(_udpInfo_fixed_t) == 77 && sizeof(_clientArray_send_t) == 7);

// ctrlByte of a client record.
enum : std::uint8_t {
  CLIENT_REGISTERED = 1,
  CLIENT_CONTROL = 2,
  CLIENT_CONNECTED = 4,
  CLIENT_COMPANION = 8,
};
// Announced ports that bind a record to the first connection from its address.
inline constexpr std::uint16_t CLIENT_PORT_CUSTOM_CTRL = 0xFFFF;
inline constexpr std::uint16_t CLIENT_PORT_COMPANION = 0xFFFE;

struct _clientArray_t {
  std::uint8_t IpAddr[4];  // reversed: [0] is the last number of the dotted address
  std::uint16_t IpSrcPort;
  std::uint8_t ctrlByte;  // 0: free
  timespec regTime;
  std::uint32_t dataVersion;
};

// The peer's address in the records' reversed order.
void MIO_ClientIp(const sockaddr_in &peer, std::uint8_t ip[4]);
// Whether an occupied record is the client at (ip, port).
bool MIO_ClientMatches(const _clientArray_t &record, const std::uint8_t ip[4], std::uint16_t port);

struct _udpInfo_t {
  _udpInfo_fixed_t info;
  _clientArray_t clientArray[TCP_CONN_MAX];
};

struct conn_fd_info {
  int conn_fd = 0;
  std::shared_ptr<MIO_TCPConnection> conn;
};

class MIO_TCPServer {
 public:
  // Hands one complete frame, copied to the start of a TCP_WORK_BUFFER_SIZE buffer, to the
  // owner; a negative answer closes the connection.
  using ReceiveFn = int (*)(MIO_TCPServer *server, int connfd, std::uint8_t *buffer, int length);
  // Decides whether a new connection may be served (the port-5400 registration rule).
  using AcceptFn = bool (*)(MIO_TCPServer *server, const sockaddr_in &peer);

  std::atomic<int> isrunning{0};
  sockaddr_in address{};
  int port = 0;
  // 1 while a saved large reply waits to be fetched piece by piece.
  std::atomic<int> isSubPacketStatus{0};
  int sockfd = -1;
  int connfd = 0;
  conn_fd_info conn_fds[TCP_CONN_MAX];
  // Guards conn_fds, connEnable and the client records.
  MIO_pthread_mutex_t mutex{};
  MIO_pthread_t thread{};
  std::atomic<int> connEnable{0};
  std::atomic<std::uint8_t> isBusy{IS_NOT_BUSY};
  ReceiveFn CallbackReceiveData = nullptr;
  AcceptFn CallbackAcceptCheck = nullptr;
  // The client records (control port only) and the discovery answer's fixed part; under
  // `mutex`.
  _udpInfo_t linkInfo{};

  void *GetObject() const { return object_; }
  void SetObject(void *object) { object_ = object; }
  // Binds to any local address on the port and listens; false (connEnable 0) on failure.
  bool Init(int listen_port);
  // The same on the loopback address only, for a port that serves this device's own
  // processes.
  bool InitLoopback(int listen_port);
  // The same, bound to one IPv4 address; the port is not recorded, so no per-port rule
  // applies. Port 0 takes any free port (BoundPort tells which).
  bool Init2(const char *address_text, int listen_port);
  int BoundPort() const;
  void StartListen();
  // Sends a whole buffer on the connection, under that connection's send lock so that
  // frames of several writers never interleave. Answers the bytes sent or -1; a buffer
  // that has not left within the send time-out closes the connection.
  long SendData(int conn, const void *buffer, std::size_t length);
  // The same on a connection held by its object, which keeps its descriptor from being
  // closed and given to a newer connection meanwhile.
  long SendData(const std::shared_ptr<MIO_TCPConnection> &c, const void *buffer,
                std::size_t length);
  int getConnNum();
  // The peer of the connection in a slot; false when the slot holds none. The caller
  // holds `mutex`.
  bool SlotPeer(int slot, sockaddr_in *peer) const;
  // 0 refuses new connections and closes the open ones, waiting for their receive threads
  // to end (except the caller's own); 1 accepts again.
  void setConnEnable(int value);
  // Only stores the value: open connections stay until their next receive.
  void setR47ConnEnable(int value);
  // The data version of the first record matching the peer, under `mutex`. compare: 0
  // equal (or a Companion client), 1 the client's is higher, 255 lower, 254 no record.
  // The others answer whether a record matched; clear only logs the version it keeps.
  bool dataVersion_add(const sockaddr_in &peer);
  bool dataVersion_set(const sockaddr_in &peer, std::uint32_t version);
  bool dataVersion_clear(const sockaddr_in &peer);
  int dataVersion_compare(const sockaddr_in &peer, std::uint32_t version);
  // Closes everything, ends the threads and frees the server.
  void Dispose();

 private:
  friend MIO_TCPServer *MIO_TCPServerCreate();
  friend void *MIO_TCPServerAccept(void *);
  friend void *MIO_TCPServerRecv(void *);
  MIO_TCPServer() = default;
  ~MIO_TCPServer() = default;
  bool Listen(in_addr_t addr, int listen_port, const char *lock_name);
  void AcceptLoop();
  void Serve(const std::shared_ptr<MIO_TCPConnection> &conn);
  void Release(const std::shared_ptr<MIO_TCPConnection> &conn);
  std::shared_ptr<MIO_TCPConnection> Find(int conn);
  template <typename F>
  auto WithRecord(const sockaddr_in &peer, F &&f);
  void *object_ = nullptr;
  std::atomic<bool> stopping_{false};
  bool thread_started_ = false;
};

MIO_TCPServer *MIO_TCPServerCreate();
