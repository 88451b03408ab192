// Test client of the binary control protocol: builds and cuts control frames, and holds one
// TCP connection that matches replies to requests by label, fetches multi-packet replies piece
// by piece and keeps aside the event frames that arrive meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace qclient {

inline constexpr uint8_t kApplicationPacket = 0x30;
inline constexpr uint8_t kEventPacket = 0x32;
inline constexpr size_t kHeaderSize = 18;     // frame header, before the data area
inline constexpr size_t kAppHeaderSize = 18;  // application header, at the start of the data area
inline constexpr size_t kChecksumSize = 2;
inline constexpr size_t kPieceSize = 61440;  // payload bytes per piece of a multi-packet reply

// Access codes of the application header.
enum Access : uint8_t {
  kJsonRead = 1,
  kJsonWrite = 2,
  kJsonReadData = 3,
  kJsonWriteData = 4,
  kJsonEventRead = 5,
  kJsonEventWrite = 6,
};

// 16-bit sum of bytes 2 .. frame_len-3 plus 0x5555; 0 for a null frame.
uint16_t Checksum(const uint8_t *frame, size_t frame_len);

// Name of a result code, "ACK_UNKNOWN" for a value outside the table.
const char *AckName(uint8_t ack);

struct Request {
  uint8_t code = 0;  // 0 read, 1 write
  uint8_t packet_type = kApplicationPacket;
  uint8_t label = 0;
  uint8_t dev_type = 0;
  uint8_t source_add = 0, dest_add = 0;
  uint32_t reg_address = 0;
  uint8_t access = kJsonRead;
  uint8_t base = 0;
  uint8_t sel = 0;
  uint32_t arg = 0;  // goes out as AproArg4..AproArg1, bits 0-7 first
  uint32_t packet_sum = 0, packet_seq = 0;
  std::string ext;
  std::string payload;
};

// Application frame: header, application header, extension data, payload, checksum.
// DataLength (and AproExplen) keep only their low 16 (8) bits, as the fields are that wide;
// every byte is still emitted, so oversized frames can be made on purpose.
std::vector<uint8_t> BuildFrame(const Request &req);

// Legacy register frame from the header fields of `req` (packet_type must be set to the wanted
// legacy value). A read (code 0) carries no data and DataLength is `read_length`; a write
// carries `req.payload` and DataLength is its size.
std::vector<uint8_t> BuildLegacyFrame(const Request &req, uint16_t read_length = 0);

struct Reply {
  uint8_t head0 = 0, head1 = 0;
  uint8_t ack = 0;
  uint8_t label = 0;
  uint8_t source_add = 0, dest_add = 0;
  uint8_t dev_type = 0;
  uint8_t port_add = 0;
  uint16_t board_add = 0;
  uint8_t code = 0;
  uint8_t packet_type = 0;
  uint32_t reg_address = 0;
  uint16_t data_length = 0;

  // Application header: present for PacketType 0x30/0x32 with at least 18 data bytes.
  bool has_app_header = false;
  uint16_t data_length2 = 0;
  uint8_t access = 0;
  uint32_t packet_sum = 0, packet_seq = 0;
  uint8_t sel = 0, base = 0;
  uint32_t arg = 0;
  std::string ext;  // cut to the data present if AproExplen overruns it

  std::string payload;  // after the extension data; the whole data area without an app header
  std::vector<uint8_t> raw;
  bool checksum_ok = false;

  // An event frame keeps the request magic 55 AA.
  bool IsEvent() const { return packet_type == kEventPacket && head0 == 0x55 && head1 == 0xAA; }
};

// Cuts the first frame (DataLength + 20 bytes) from `data`. Returns nullopt with *consumed 0
// while the frame is incomplete, or nullopt with *consumed > 0 when the leading bytes do not
// start with a magic (55 AA or AA 55) and should be discarded.
std::optional<Reply> ParseFrame(const uint8_t *data, size_t len, size_t *consumed);

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  // The receive buffer (bytes) the next Connect asks for before its handshake, so that the
  // window it offers stays that small; 0 leaves the system's size.
  void set_receive_buffer(int bytes) { receive_buffer_ = bytes; }
  // IPv4 connection; with local_port the socket is bound to it first (and closed with a reset,
  // so that the next run can bind the same port at once).
  bool Connect(const std::string &host, uint16_t port, uint16_t local_port = 0,
               int timeout_ms = 3000);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  bool Send(const std::vector<uint8_t> &frame);
  bool SendSplit(const std::vector<uint8_t> &bytes, size_t split_at);  // two writes, short pause
  bool SendRaw(const void *bytes, size_t len);

  // Next complete frame, buffered across calls; nullopt on timeout or when the peer closed.
  std::optional<Reply> Receive(int timeout_ms);
  // True when the peer closed the connection within the time; bytes read meanwhile are kept.
  bool Closed(int timeout_ms);
  bool peer_closed() const { return peer_closed_; }

  // Sends an application request and waits for the frame with its label. Event frames met on
  // the way go to events(), other frames to unmatched(). For a request of PacketType 0x32 the
  // answer keeps the event magic, so the first frame with the label is taken, whatever it is.
  std::optional<Reply> Call(const Request &req, int timeout_ms = 3000);
  std::optional<Reply> WaitReply(uint8_t label, int timeout_ms, bool event_request = false);

  // Read of a possibly multi-packet reply: starts at piece 0 and, when the answer has
  // packet_sum > 1, asks for pieces 1 .. sum-1 with the sum repeated. Returns the whole payload
  // (nullopt if any piece is missing or out of place); *first receives the first answer.
  std::optional<std::string> ReadAll(Request req, int timeout_ms = 3000, Reply *first = nullptr);

  // A peer that stops reading: sends the frame again and again, reading nothing, until no
  // byte has left for `stall_ms` (the other side no longer takes frames, since it cannot
  // get its answers out). Answers the frames sent whole by then, or -1 when the
  // connection ended first or `max_frames` went out without a stall.
  long SendUntilStalled(const std::vector<uint8_t> &frame, int stall_ms, long max_frames);
  // Whether the peer ended the connection within the time, reading nothing meanwhile.
  bool EndedUnread(int timeout_ms);

  // Acknowledges an event: its header with magic AA 55, ACK = ack, no data.
  bool AckEvent(const Reply &event, uint8_t ack = 0);

  std::deque<Reply> &events() { return events_; }
  std::deque<Reply> &unmatched() { return unmatched_; }
  size_t discarded_bytes() const { return discarded_; }  // bytes that started no frame

 private:
  bool ReadSome(int timeout_ms);  // false on timeout or close

  int fd_ = -1;
  int receive_buffer_ = 0;
  std::vector<uint8_t> in_;
  bool peer_closed_ = false;
  bool reset_on_close_ = false;
  size_t discarded_ = 0;
  std::deque<Reply> events_;
  std::deque<Reply> unmatched_;
};

// The discovery port's link and control requests: the keyword with its 0 byte, one byte
// that is not examined, the UDP version (00 03) and the announced TCP port, low byte first.
std::vector<uint8_t> RegistrationDatagram(const char *keyword, uint16_t port, uint8_t version = 3);

// A local TCP port that nothing holds now, to announce and then connect from.
uint16_t FreeTcpPort();

// One UDP socket for the discovery requests and the control notice (address reuse on
// when it is bound to a given port).
class UdpSocket {
 public:
  explicit UdpSocket(const std::string &local = "127.0.0.1", uint16_t port = 0);
  ~UdpSocket();
  UdpSocket(const UdpSocket &) = delete;
  UdpSocket &operator=(const UdpSocket &) = delete;

  uint16_t port() const;  // the bound port
  bool Send(const std::string &to, uint16_t to_port, const std::vector<uint8_t> &datagram);
  // The next datagram; nullopt on timeout.
  std::optional<std::vector<uint8_t>> Receive(int timeout_ms);

 private:
  int fd_ = -1;
};

// The ctrlByte (bit 0 control, bit 1 connected, bit 2 Companion) of the client entry with
// this TCP port in a discovery, link or control answer, or -1 when none has it.
int ClientEntry(const std::vector<uint8_t> &answer, uint16_t port);

// How a PC client comes to work on the control port: registers over the discovery port
// from a fresh announced port, connects from that port, asks for control and syncs by
// reading the device full detail, every piece of it.
struct PcJoin {
  enum Step { kDone, kLink, kConnect, kControl, kSync };
  Step failed_at = kDone;  // the first step that did not succeed
  uint16_t port = 0;       // the announced port, the connection's own
  Reply sync;              // the full-detail read's first answer
  std::string full_detail;
};
const char *PcJoinStepName(PcJoin::Step step);
// The device paces its discovery answers a second or two apart, so each waits `udp_wait_ms`.
PcJoin JoinAsPc(Connection &conn, const std::string &host, uint16_t udp_port, uint16_t tcp_port,
                int timeout_ms = 3000, int udp_wait_ms = 5000);

}  // namespace qclient
