// Application header, replies and multi-packet replies.
#include "DAT_ProtocolQuor4th.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "MIO_Bytes.h"
#include "MIO_Log.h"

namespace {

// Frame offset of the extension data: 18 bytes of frame header plus 18 of application header. A
// reply's payload starts `explen` bytes after it.
constexpr std::size_t kReplyStart = PROTOCOL_HEAD_SIZE + PROTOCOL_APP_HEAD_SIZE;  // 36
constexpr std::uint8_t kFrontPanelGroup = 0xFB;

// Gives 0 until ExtractOrrinData2Buffer has set the pointers, so a reply can also be built for a
// request whose application header was never parsed.
std::uint8_t Explen(const DAT_ProtocolQuor &r) {
  return r.App4th.AproExplen ? *r.App4th.AproExplen : 0;
}

// The reply's frame header: the request's, with the reply magic (event frames keep the
// request's) and the result.
void ReplyHeader(DAT_ProtocolQuor &r, std::uint8_t *out, std::uint16_t data_length) {
  // Works on a copy, so the request's own header stays as received. SourceAdd and DestAdd are
  // echoed unchanged, not exchanged as in the legacy reply.
  QuorProtocol3thHead head = r.Head3th;
  const bool event = head.PacketType == PACKET_TYPE_EVENT;
  head.Head0 = event ? 0x55 : 0xAA;
  head.Head1 = event ? 0xAA : 0x55;
  head.ACK = r.Ack;
  head.DataLength = data_length;
  std::memcpy(out, &head, sizeof head);
}

}  // namespace

// Needs Head3th filled first, because the payload length comes from its DataLength. The pointers
// refer into the request's buffer and are valid only as long as it is.
bool ExtractOrrinData2Buffer(std::uint8_t *h, DAT_ProtocolQuor *request) {
  cAppFuction &a = request->App4th;
  a.data_explen = h;
  a.AproCode4th = h + 2;
  a.AproPacketSum4th = h + 3;
  a.AproPacketSequece4th = h + 7;
  a.AproFucntionSel4th = h + 11;
  a.AproFucntionBase4th = h + 12;
  a.AproArg4 = h + 13;
  a.AproArg3 = h + 14;
  a.AproArg2 = h + 15;
  a.AproArg1 = h + 16;
  a.AproExplen = h + 17;
  a.apro_expdata = h + PROTOCOL_APP_HEAD_SIZE;
  a.apro_data = h + PROTOCOL_APP_HEAD_SIZE + *a.AproExplen;
  // Computed as a signed int so that a DataLength too small for the headers gives 0 instead of
  // wrapping. With DataLength 50 and 4 extension bytes the payload is 28 bytes at frame offset 40,
  // and the terminator lands at 68, the first checksum byte.
  const int payload = static_cast<int>(request->Head3th.DataLength) - *a.AproExplen -
                      static_cast<int>(PROTOCOL_APP_HEAD_SIZE);
  a.OpValidLength4th = static_cast<std::uint16_t>(std::max(payload, 0));
  const std::uint8_t code = *a.AproCode4th;
  a.IsJsonWanted = (code == JSON_READ || code == JSON_WRITE || code == JSON_EVENT_READ) ? 1 : 0;
  // The checksum that followed the payload has served its turn.
  a.apro_data[a.OpValidLength4th] = 0;
  if (*a.AproFucntionBase4th != kFrontPanelGroup)
    MLOG_DEBUG("CLIENT: protocol->App4th.AproCode4th = %d", code);
  return true;
}

bool parserReturnResponseFromReadCommand(DAT_ProtocolQuor *r) {
  const std::uint8_t explen = Explen(*r);
  // What remains of the work buffer after both headers, the extension data and the two checksum
  // bytes.
  const std::size_t payload_room = TCP_WORK_BUFFER_SIZE - kReplyStart - explen - 2;
  // Only the control port's reads may pass DataLength: they go out in pieces. An event
  // reply is always one frame.
  const bool in_pieces = r->server != nullptr && r->server->port == PORT_CONTROL &&
                         r->Head3th.PacketType != PACKET_TYPE_EVENT;
  const std::size_t data_length = r->AproDataLen + explen + PROTOCOL_APP_HEAD_SIZE;
  // Without extension data, a reply that must fit one frame can hold at most 65535 - 18 = 65517
  // payload bytes. The refusal happens before the header is built, so the error code and the zero
  // length go into it.
  if (r->AproDataLen > payload_room || (!in_pieces && data_length > 0xFFFF)) {
    MLOG_ERROR("CLIENT: reply of %u bytes does not fit", r->AproDataLen);
    r->Ack = ACK_PROTOCOL_LENGTH_ERROR;
    r->AproDataLen = 0;
  }
  const auto length = static_cast<std::uint16_t>(
      (r->AproDataLen % 65536 + explen + PROTOCOL_APP_HEAD_SIZE) & 0xFFFF);
  ReplyHeader(*r, r->Buf, length);
  // DataLength leaves out the frame header and checksum: 100 payload bytes with 4 of extension
  // give DataLength 122 and a frame of 142 bytes.
  r->AckLen = length + PROTOCOL_HEAD_SIZE + 2;
  DAT_SetFrameChecksum(r->Buf, r->AckLen);
  return true;
}

// The application header and extension data already in the buffer are sent back as they stand. The
// checksum overwrites the start of the request's payload, so handlers must be done with it by now.
// With 4 extension bytes DataLength is 22 and the frame 42 bytes.
bool parserReturnResponseFromWriteCommand(DAT_ProtocolQuor *r) {
  const auto length = static_cast<std::uint16_t>(Explen(*r) + PROTOCOL_APP_HEAD_SIZE);
  QuorProtocol3thHead head = r->Head3th;
  head.Head0 = 0xAA;
  head.Head1 = 0x55;
  head.ACK = r->Ack;
  head.DataLength = length;
  std::memcpy(r->Buf, &head, sizeof head);
  r->AckLen = length + PROTOCOL_HEAD_SIZE + 2;
  DAT_SetFrameChecksum(r->Buf, r->AckLen);
  return true;
}

bool DAT_Protocol_IsReadJson(DAT_ProtocolQuor *r) {
  // IsJsonWanted alone is not enough: it is also 1 for writes and event reads, which must be
  // refused here.
  if (r->App4th.AproCode4th && *r->App4th.AproCode4th == JSON_READ && r->App4th.IsJsonWanted)
    return true;
  r->Ack = ACK_PROTOCOL_NOTVALIDCMD;
  return false;
}

bool DAT_Protocol_IsWriteJson(DAT_ProtocolQuor *r) {
  if (r->App4th.AproCode4th && *r->App4th.AproCode4th == JSON_WRITE && r->App4th.IsJsonWanted)
    return true;
  r->Ack = ACK_PROTOCOL_NOTVALIDCMD;
  return false;
}

std::uint32_t DAT_PieceCount(std::uint32_t payload_len) {
  // Rounds up: 61440 bytes make one piece, 61441 make two, and an empty payload makes none.
  return (payload_len + HUGE_PACKET_SIZE - 1) / HUGE_PACKET_SIZE;
}

// A piece carries the reply's extension data before its bytes, so that its DataLength,
// which counts the extension, describes what the frame holds.
std::size_t DAT_BuildReplyPiece(const DAT_ProtocolQuor &reply, std::uint8_t *out,
                                std::uint32_t count, std::uint32_t index, std::uint8_t label) {
  if (index >= count) {
    MLOG_ERROR("CLIENT: packet_num(%u) >= sequence_sum(%u)", index, count);
    return 0;
  }
  // Read from the buffer rather than through App4th, whose pointers are cleared in a saved reply.
  const std::uint8_t explen = reply.Buf[kReplyStart - 1];
  const std::uint32_t offset = index * HUGE_PACKET_SIZE;
  // The last piece takes the remainder: 150000 bytes in 3 pieces leave 150000 - 122880 = 27120.
  // This holds only when `count` is DAT_PieceCount of the same AproDataLen.
  const std::uint32_t piece =
      index + 1 < count ? HUGE_PACKET_SIZE : reply.AproDataLen - (count - 1) * HUGE_PACKET_SIZE;
  DAT_ProtocolQuor r = reply;
  r.Head3th.Labels = label;
  // A full piece with the longest extension gives 61440 + 255 + 18 = 61713, which still fits the
  // 16-bit DataLength.
  ReplyHeader(r, out, static_cast<std::uint16_t>(piece + explen + PROTOCOL_APP_HEAD_SIZE));
  std::memcpy(out + PROTOCOL_HEAD_SIZE, reply.Buf + PROTOCOL_HEAD_SIZE,
              PROTOCOL_APP_HEAD_SIZE + explen);
  // Must follow the header copy, which would otherwise put back the request's own piece count and
  // index.
  MIO_StoreU32(out + PROTOCOL_HEAD_SIZE + 3, count);
  MIO_StoreU32(out + PROTOCOL_HEAD_SIZE + 7, index);
  std::memcpy(out + kReplyStart + explen, reply.Buf + kReplyStart + explen + offset, piece);
  const std::size_t length = kReplyStart + explen + piece + 2;
  DAT_SetFrameChecksum(out, length);
  return length;
}

namespace {

// The saved reply's lock is held by the callers of these two.
bool SaveLocked(MIO_TCPServer *server, DAT_SavedReply &saved, const DAT_ProtocolQuor &request) {
  // The checksum is not saved, since each piece gets its own. A reply that does not fit is refused
  // before anything is touched, leaving an earlier saved reply in place.
  const std::size_t bytes = kReplyStart + Explen(request) + request.AproDataLen;
  if (saved.buffer == nullptr || bytes > saved.size) return false;
  std::memcpy(saved.buffer, request.Buf, bytes);
  saved.reply = request;
  // The copied pointers still refer to the request's buffer, so Buf is redirected to the saved
  // bytes and App4th is emptied.
  saved.reply.Buf = saved.buffer;
  saved.reply.App4th = {};
  if (server != nullptr) server->isSubPacketStatus = 1;
  MLOG_INFO("CLIENT: SetPacketDevide OK");
  return true;
}

void ClearLocked(MIO_TCPServer *server, DAT_SavedReply &saved) {
  if (saved.buffer != nullptr) std::memset(saved.buffer, 0, std::min(saved.size, TCP_FRAME_MAX));
  // This zero is what marks the reply as gone; the wipe above covers at most TCP_FRAME_MAX bytes
  // of the buffer.
  saved.reply.AproDataLen = 0;
  if (server != nullptr) server->isSubPacketStatus = 0;
}

}  // namespace

bool SetPacketDevide(MIO_TCPServer *server, DAT_SavedReply &saved,
                     const DAT_ProtocolQuor &request) {
  // The mutex is not recursive, so code already holding it must call SaveLocked or ClearLocked
  // instead.
  std::lock_guard lock(saved.lock);
  return SaveLocked(server, saved, request);
}

void ClearPacketDevide(MIO_TCPServer *server, DAT_SavedReply &saved) {
  std::lock_guard lock(saved.lock);
  ClearLocked(server, saved);
}

long DAT_SendFirstPieceAndSave(MIO_TCPServer *server, DAT_SavedReply &saved,
                               DAT_ProtocolQuor *request, const DAT_SendFn &send) {
  const std::uint32_t count = DAT_PieceCount(request->AproDataLen);
  MLOG_INFO("CLIENT: protocol(%u) is larger than HUGE_PACKET_SIZE, devide to %u packets",
            request->AproDataLen, count);
  // Saved before piece 0 is sent, so that a client asking for piece 1 at once finds the reply.
  if (!SetPacketDevide(server, saved, *request)) {
    request->Ack = ACK_PROTOCOL_LENGTH_ERROR;
    request->AproDataLen = 0;
    parserReturnResponseFromReadCommand(request);
    return send(request->Buf, request->AckLen);
  }
  // Piece 0 is cut from the request's own buffer, which no other thread reaches.
  std::vector<std::uint8_t> piece(TCP_FRAME_MAX);
  const std::size_t length =
      DAT_BuildReplyPiece(*request, piece.data(), count, 0, request->Head3th.Labels);
  return send(piece.data(), length);
}

long DAT_SendSavedPiece(MIO_TCPServer *server, DAT_SavedReply &saved, DAT_ProtocolQuor *request,
                        const DAT_SendFn &send, bool *last_sent, bool *pending) {
  if (last_sent != nullptr) *last_sent = false;
  if (pending != nullptr) *pending = false;
  ExtractOrrinData2Buffer(request->Buf + PROTOCOL_HEAD_SIZE, request);
  const std::uint32_t asked_sum = MIO_LoadU32(request->App4th.AproPacketSum4th);
  const std::uint32_t index = MIO_LoadU32(request->App4th.AproPacketSequece4th);
  std::vector<std::uint8_t> piece;
  std::size_t length = 0;
  bool last = false;
  {
    std::lock_guard lock(saved.lock);
    if (saved.reply.AproDataLen == 0) return 0;
    // Set before the checks below, so that a refused piece request is not mistaken for a new read.
    if (pending != nullptr) *pending = true;
    // Together with the count comparison below, this keeps the index inside the reply; a claimed
    // count of 0 also ends here.
    if (index >= asked_sum) return 0;
    const std::uint32_t count = DAT_PieceCount(saved.reply.AproDataLen);
    if (count != asked_sum) {
      MLOG_ERROR("CLIENT: packet_sum[%u] is not equal to valid[%u]", asked_sum, count);
      return 0;
    }
    piece.resize(TCP_FRAME_MAX);
    // The piece carries the label of the request that asked for it, not that of the original read.
    length = DAT_BuildReplyPiece(saved.reply, piece.data(), count, index, request->Head3th.Labels);
    if (length == 0) return 0;
    // Dropped as its last piece is cut, so that no second request is served from it.
    last = index + 1 == count;
    // Comes after the piece is built, because clearing wipes the bytes it is cut from. Asking for
    // the last index drops the reply even if earlier pieces were never fetched.
    if (last) ClearLocked(server, saved);
  }
  // Sent from the local copy after the lock is released, so a slow connection does not hold up
  // other threads that need the saved reply.
  const long sent = send(piece.data(), length);
  if (last_sent != nullptr) *last_sent = last;
  return sent;
}
