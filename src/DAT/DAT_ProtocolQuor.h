// The control frame (an 18-byte header, data, a 16-bit checksum), the request context
// handed to every command handler, and the request processor that the TCP servers call
// with each complete frame: it applies the gates in front of the handlers and sends the
// reply on the same connection.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "MIO_ErrCode.h"
#include "MIO_TCPServer.h"

static_assert(std::endian::native == std::endian::little, "frames are laid out little-endian");

#pragma pack(push, 1)
struct QuorProtocol3thHead {
  std::uint8_t Head0;
  std::uint8_t Head1;
  std::uint8_t ACK;
  std::uint8_t Labels;
  std::uint8_t SourceAdd;
  std::uint8_t DestAdd;
  std::uint8_t DevType;
  std::uint8_t PortAdd;
  std::uint16_t BoardAdd;
  std::uint8_t Code;
  std::uint8_t PacketType;
  std::uint32_t RegAddress;
  std::uint16_t DataLength;
};
#pragma pack(pop)
static_assert(sizeof(QuorProtocol3thHead) == 18);

inline constexpr std::size_t PROTOCOL_HEAD_SIZE = 18;
inline constexpr std::size_t PROTOCOL_APP_HEAD_SIZE = 18;
inline constexpr std::uint8_t PACKET_TYPE_APP = 0x30;
inline constexpr std::uint8_t PACKET_TYPE_EVENT = 0x32;
inline constexpr int PORT_LEGACY = 5200;
inline constexpr int PORT_CONTROL = 5400;
inline constexpr int PORT_PANEL = 8082;
// Read replies above this size are served in pieces on the control port.
inline constexpr std::uint32_t HUGE_PACKET_SIZE = 61440;
// The most a handler may print into a read reply.
inline constexpr std::size_t PROTOCOL_REPLY_PAYLOAD_MAX = 409600;

// Access codes of the application header.
enum Protocal4thAproCode : std::uint8_t {
  JSON_READ = 1,
  JSON_WRITE = 2,
  JSON_READ_DATA = 3,
  JSON_WRITE_DATA = 4,
  JSON_EVENT_READ = 5,
  JSON_EVENT_WRITE = 6,
};

// Pointers into the application header inside the request's buffer. Multi-byte fields
// are read and written through the helpers below, since they are not aligned.
struct cAppFuction {
  std::uint8_t *data_explen = nullptr;
  std::uint8_t *AproCode4th = nullptr;
  std::uint8_t *AproPacketSum4th = nullptr;
  std::uint8_t *AproPacketSequece4th = nullptr;
  std::uint8_t *AproFucntionBase4th = nullptr;
  std::uint8_t *AproFucntionSel4th = nullptr;
  std::uint8_t *AproArg1 = nullptr;
  std::uint8_t *AproArg2 = nullptr;
  std::uint8_t *AproArg3 = nullptr;
  std::uint8_t *AproArg4 = nullptr;
  std::uint8_t *AproExplen = nullptr;
  std::uint8_t *apro_data = nullptr;
  std::uint8_t *apro_expdata = nullptr;
  // The request's payload length: DataLength - AproExplen - 18.
  std::uint16_t OpValidLength4th = 0;
  // 1 for access codes 1, 2 and 5.
  std::uint8_t IsJsonWanted = 0;
};

// One request, as every handler receives it.
struct DAT_ProtocolQuor {
  QuorProtocol3thHead Head3th{};
  cAppFuction App4th{};
  // The frame buffer (TCP_WORK_BUFFER_SIZE bytes); the reply is built in it.
  std::uint8_t *Buf = nullptr;
  std::uint8_t Ack = 0;
  std::uint32_t AproDataLen = 0;
  // Length of the reply frame to send; 0 means no reply.
  std::uint32_t AckLen = 0;
  int connfd = 0;
  // The server the request came on (none for the internal event frame).
  MIO_TCPServer *server = nullptr;
};

// The 16-bit sum of `count` bytes from frame offset 2, plus 0x5555; 0 for no buffer.
std::uint16_t CounterChecksum(const std::uint8_t *frame, std::size_t count);
// Writes the checksum into the last two bytes of a frame of `frame_len` bytes.
void DAT_SetFrameChecksum(std::uint8_t *frame, std::size_t frame_len);
// Copies the header when the frame may be processed (magic 55 AA or AA 55, DevType 0 or
// 4, at least 20 bytes).
bool Handle3thHead(const std::uint8_t *buffer, std::size_t length, QuorProtocol3thHead *header);

// The request processor, the servers' receive callback: 0, or the negative result of a
// failed send, which closes the connection.
int DAT_ProtocolQuorProcess(MIO_TCPServer *server, int connfd, std::uint8_t *buffer, int length);

// The internal event frame, from the event sender, in a TCP_WORK_BUFFER_SIZE buffer (the
// reply is built in it): run as an event read and sent to the control port's clients that
// hold control (the group-infos event to every client).
int DAT_ProtocolQuorProcessEvent(MIO_TCPServer *server, std::uint8_t *buffer, int length);

// Client records of the control port (up to four). Operations marked "locked" expect the
// caller to hold the control server's mutex; the others take it themselves.
// Registers a client with the TCP port it announced: 0, or -1 when refused (locked).
int link_register(const sockaddr_in &client, std::uint16_t port);
// Hands control to the client's record: 0 when it holds control afterwards (locked).
int ctrl_request(const sockaddr_in &client, std::uint16_t port);
// Whether a client may proceed: every client of the front-panel port; on the other ports
// a client that holds control, or a Companion client's write (which takes control).
bool TCP_CTRL_check(MIO_TCPServer *server, const sockaddr_in &peer, bool is_write);
// Whether a new connection on the control port may be served (locked: the accept thread).
bool TCP_register_check(MIO_TCPServer *server, const sockaddr_in &peer);
// Record maintenance before every UDP answer, in this order (locked).
void clear_all_link_status(MIO_TCPServer *server);
void refresh_all_link_status(MIO_TCPServer *server);
void delete_timeout_unlink_register(MIO_TCPServer *server);
void refresh_link_register(MIO_TCPServer *server);
void detect_link_but_unregister(MIO_TCPServer *server);
void DAT_ClientRecordMaintenance(MIO_TCPServer *server);
// The control port's server, or none.
MIO_TCPServer *DAT_ControlServer();

int WriteReqCommandAnalysisFouth(DAT_ProtocolQuor *request);
int ReadReqCommandAnalysisFouth(DAT_ProtocolQuor *request);
int WriteReqCommandJustAck(DAT_ProtocolQuor *request);
int ReadReqCommandJustAck(DAT_ProtocolQuor *request);

// Legacy register requests (a PacketType other than 0x30 and 0x32; Code 0 reads, 1
// writes): they set the reply's ACK and DataLength in the request's header copy and build
// the reply in its buffer, or leave AckLen 0 for no reply. A read is answered with the
// length it asked for, zeros where the register has nothing.
int ReadReqCommandAnalysis(DAT_ProtocolQuor *request);
int WriteReqCommandAnalysis(DAT_ProtocolQuor *request);
// The legacy reply: magic AA 55, source and destination exchanged, the header's DataLength
// bytes of data after it, the checksum.
void parserReturnResponsePacket(DAT_ProtocolQuor *request);
// The first `length` bytes (at most the register's size) of registers 0 (the 512-byte
// basic-information record), 2 (the model id), 22 (the serial number) and 61 (0xA8 and
// the MAC address).
void ReadHWBasicCfgInfo(std::uint8_t *out, std::size_t length);
void ReadHWModelId(std::uint8_t *out, std::size_t length);
void ReadHWSn(std::uint8_t *out, std::size_t length);
void ReadHWMac(std::uint8_t *out, std::size_t length);
// An identity write: the serial number (register 0, 256 bytes, at record offset 22) or the
// MAC address (register 61, 7 bytes, after one byte) goes to the system configuration, the
// boot environment, the identity file and its copy, and the device manager; any other
// length stores nothing. ACK_PROTOCOL_NOTVALIDCMD for 512 bytes or more;
// ACK_MANAGE_MIO_ERROR when a tool or a file did not take the value (the other steps
// still run).
en_err_code WriteHWBasicCfgInfo(DAT_ProtocolQuor *request);
