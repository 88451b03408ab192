// The TFTP server for card logs on UDP port 69: reads of "subcard_" files pull the card's
// log first; writes land in the card-log directory. One transfer at a time, no timers and
// no retransmission: a client repeats its last packet or sends a new request.
#pragma once

#include <netinet/in.h>

#include <cstdint>

class MIO_UDPSingleReceiver;

inline constexpr int PORT_TFTP = 69;

enum en_tftp_opcode_t : std::uint16_t {
  EN_TFTP_RRQ = 1,
  EN_TFTP_WRQ = 2,
  EN_TFTP_DATA = 3,
  EN_TFTP_ACK = 4,
  EN_TFTP_ERROR = 5,
  EN_TFTP_OACK = 6,
};

// The one transfer in progress, reset by every request.
struct tftp_rw_req_param_t {
  char path[250];              // empty when the name is not served
  std::uint8_t wr_op;          // 1 write, 0 read
  std::uint8_t type;           // 1 for mode "octet"; every transfer is byte for byte
  std::int32_t offset;         // read position of the next data block
  std::int32_t size;           // read: the file's size; write: "tsize"; -1 when none
  std::uint32_t blk_size;      // asked with "blksize"; 0 when not asked (512 bytes then)
  std::uint32_t blk_recv_cnt;  // the data block expected next
  std::uint32_t file_recv;     // bytes received
  std::uint32_t blk_send_cnt;  // the data block sent last
  std::uint16_t file_check;    // 16-bit sum of the bytes received
  std::uint8_t tsize_asked;    // the client sent "tsize"
  std::uint8_t active;         // a transfer is in progress
  std::uint32_t peer_addr;     // who started it (network order), the only one it serves
  std::uint16_t peer_port;
};

// The most a write may bring: as much of a card log as the log export keeps.
inline constexpr std::int32_t TFTP_WRITE_MAX = 32 * 1024 * 1024;

// The receive callback: handles one datagram and answers its sender when it builds an
// answer, in the same buffer (which must hold a block and its header).
void tftp_process(MIO_UDPSingleReceiver *receiver, const sockaddr_in &ip, std::uint16_t port,
                  std::uint8_t *buffer, int length);
// Parses a read or write request into a fresh `state`: the served path, the mode and the
// options. Null when the request may go on, else the message of the ERROR refusing it.
const char *rw_req_analysis(const std::uint8_t *data, int length, tftp_rw_req_param_t *state);
// Builds at the start of `buffer` an ACK of block `number`, a DATA header of block
// `number`, an ERROR with code `number` and the message `pointer` (a C string), or an OACK
// naming what the request `pointer` (a tftp_rw_req_param_t) asked; answers its length.
int make_ack_pack(std::uint16_t opcode, std::uint16_t number, std::uint8_t *buffer,
                  const void *pointer);
// The 16-bit sum of the bytes.
std::uint16_t data_calc_addsum(const std::uint8_t *data, int length);
