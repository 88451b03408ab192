// The application header inside application and event frames (group, command, access
// code, piece of a multi-packet reply), and the replies built in place in the request's
// buffer: read replies, write replies, and the pieces of a read reply too large for one
// frame, which a control-port client fetches one by one.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "DAT_ProtocolQuor.h"

// Sends one frame on the request's connection; answers what the send answered.
using DAT_SendFn = std::function<long(const std::uint8_t *frame, std::size_t length)>;

// Points the request's App4th at the application header (which starts at frame offset
// 18) and ends the request payload with a 0 byte, so that handlers can parse it as text.
bool ExtractOrrinData2Buffer(std::uint8_t *app_header, DAT_ProtocolQuor *request);

// Builds the read reply in place: the request's headers, the handler's payload. A payload
// that does not fit the frame buffer, or does not fit DataLength where the reply cannot go
// in pieces (other ports than the control port, and event replies), is refused with
// ACK_PROTOCOL_LENGTH_ERROR and an empty payload.
bool parserReturnResponseFromReadCommand(DAT_ProtocolQuor *request);
// Builds the write reply in place: the headers and the extension data, no payload.
bool parserReturnResponseFromWriteCommand(DAT_ProtocolQuor *request);

// True for a JSON read (or write) request; otherwise the Ack becomes
// ACK_PROTOCOL_NOTVALIDCMD.
bool DAT_Protocol_IsReadJson(DAT_ProtocolQuor *request);
bool DAT_Protocol_IsWriteJson(DAT_ProtocolQuor *request);

// Pieces of a read reply: every piece carries HUGE_PACKET_SIZE payload bytes but the last.
std::uint32_t DAT_PieceCount(std::uint32_t payload_len);
// Builds piece `index` of `count` of the reply held in `reply` (its Buf holds the reply's
// headers, extension data and payload) into `out` (TCP_FRAME_MAX bytes); answers the
// frame length, 0 for an index not below the count.
std::size_t DAT_BuildReplyPiece(const DAT_ProtocolQuor &reply, std::uint8_t *out,
                                std::uint32_t count, std::uint32_t index, std::uint8_t label);

// The one saved reply of the device, fetched piece by piece on the control port. Every
// connection's receive thread reaches it, so saving, dropping and serving it happen under
// its lock, and each piece is built from the fields as they stand under that lock.
struct DAT_SavedReply {
  std::mutex lock;
  DAT_ProtocolQuor reply;  // reply.Buf is `buffer`; AproDataLen 0 while none is saved
  std::uint8_t *buffer = nullptr;
  std::size_t size = 0;
};

// Sends piece 0 of a large reply and saves it for the rest; a reply that does not fit the
// saved buffer is answered ACK_PROTOCOL_LENGTH_ERROR instead. Answers the send's result.
long DAT_SendFirstPieceAndSave(MIO_TCPServer *server, DAT_SavedReply &saved,
                               DAT_ProtocolQuor *request, const DAT_SendFn &send);
// Serves a request for piece k (k > 0) of the saved reply: nothing is sent for a piece
// outside the reply or a piece count that does not match it. The saved reply is dropped
// when its last piece is built. Sets *last_sent when the reply's last piece went out, and
// *pending (when given) to whether a reply was saved at all: when none was, nothing is
// sent and the request is the caller's to run as a new read.
long DAT_SendSavedPiece(MIO_TCPServer *server, DAT_SavedReply &saved, DAT_ProtocolQuor *request,
                        const DAT_SendFn &send, bool *last_sent, bool *pending = nullptr);
// Saves a large reply; false when it does not fit the saved buffer.
bool SetPacketDevide(MIO_TCPServer *server, DAT_SavedReply &saved, const DAT_ProtocolQuor &request);
void ClearPacketDevide(MIO_TCPServer *server, DAT_SavedReply &saved);
