// The control frame and the request processor with its gates.
#include "DAT_ProtocolQuor.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>
#include <utility>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "DAT_ProtocolParserFun.h"
#include "DAT_ProtocolQuor4th.h"
#include "MIO_Bytes.h"
#include "MIO_Log.h"
#include "busl_ddr_manage.h"

namespace {

constexpr std::uint8_t kDeviceGroup = 0x11;
constexpr std::uint8_t kFullDetail = 0x00;
constexpr std::uint8_t kGroupInfos = 0x0A;
constexpr std::uint8_t kAuxFuncGroup = 0xFC;
constexpr std::uint8_t kSystemTime = 0x0C;
constexpr std::size_t kEventAcksKept = 16;

std::uint8_t Base(const DAT_ProtocolQuor &r) { return r.Buf[30]; }
std::uint8_t Sel(const DAT_ProtocolQuor &r) { return r.Buf[29]; }

long Send(DAT_ProtocolQuor &r) {
  if (r.AckLen == 0) {
    MLOG_DEBUG("CLIENT: protocol.AckLen = 0, no ack");
    return 0;
  }
  return r.server->SendData(r.connfd, r.Buf, r.AckLen);
}

bool Peer(int connfd, sockaddr_in *peer) {
  socklen_t len = sizeof *peer;
  return getpeername(connfd, reinterpret_cast<sockaddr *>(peer), &len) == 0;
}

// The writes of the control port: the client must be in step with the device's data and
// no project or upgrade may run. The version moves before and after every accepted write,
// so the writer stays in step and every other client falls behind.
int ControlPortWrite(DAT_ProtocolQuor &r, const sockaddr_in &peer) {
  BUSL_ProtocolManage *manager = gpBoxManage->ProtocolManage.get();
  const bool system_time = Base(r) == kAuxFuncGroup && Sel(r) == kSystemTime;
  if (!system_time && manager != nullptr &&
      r.server->dataVersion_compare(peer, manager->mainDataVersion) != 0) {
    MLOG_WARN("MultiControl: dataVersion check Error, Need Sync");
    r.Ack = ACK_NEED_SYNC;
    return WriteReqCommandJustAck(&r);
  }
  BUSL_ProjectManage *project = gpBoxManage->ProjectManage.get();
  BUSL_UpgradeManage *upgrade = gpBoxManage->UpgradeManage.get();
  if (project == nullptr || upgrade == nullptr) {
    MLOG_WARN("ProjectManage or UpgradeManage is NULL!");
  } else if (project->project.isProjecting == 1) {
    MLOG_WARN("Device is Applying or Creating Project , can't Write");
    r.Ack = ACK_DEVICE_BUSY;
    return WriteReqCommandJustAck(&r);
  } else if (upgrade->sta == UPGRADEING && !system_time) {
    MLOG_WARN("at Upgrade Period, can't Write");
    r.Ack = ACK_DEVICE_BUSY;
    return WriteReqCommandJustAck(&r);
  }
  r.server->isBusy = IS_WRITING;
  if (manager != nullptr) r.server->dataVersion_set(peer, ++manager->mainDataVersion);
  WriteReqCommandAnalysisFouth(&r);
  if (manager != nullptr) r.server->dataVersion_set(peer, ++manager->mainDataVersion);
  r.server->isBusy = IS_NOT_BUSY;
  return r.Ack;
}

long WritePath(DAT_ProtocolQuor &r) {
  MIO_LockGuard root_lock(gpBoxManage->rwlock_aux_tcp, ROOT_LOCK_NAME, EN_LOCK_R);
  sockaddr_in peer{};
  Peer(r.connfd, &peer);
  if (!TCP_CTRL_check(r.server, peer, true)) {
    MLOG_WARN("MultiControl: Device is controlled by other client, can't Write");
    r.Ack = ACK_DEVICE_IS_CONTROLLED;
    WriteReqCommandJustAck(&r);
  } else if (r.server->port == PORT_PANEL) {
    WriteReqCommandAnalysisFouth(&r);
  } else {
    ControlPortWrite(r, peer);
  }
  return Send(r);
}

long ReadPath(DAT_ProtocolQuor &r) {
  sockaddr_in peer{};
  Peer(r.connfd, &peer);
  const bool group_infos = Base(r) == kDeviceGroup && Sel(r) == kGroupInfos;
  if (!group_infos && !TCP_CTRL_check(r.server, peer, false)) {
    MLOG_WARN("MultiControl: Device is controlled by other client, can't Read");
    r.Ack = ACK_DEVICE_IS_CONTROLLED;
    ReadReqCommandJustAck(&r);
    return Send(r);
  }
  const bool control = r.server->port == PORT_CONTROL && gpBoxManage->ProtocolManage != nullptr;
  const DAT_SendFn send = [&r](const std::uint8_t *frame, std::size_t length) {
    return r.server->SendData(r.connfd, frame, length);
  };
  if (control) {
    DAT_SavedReply &saved = gpBoxManage->ProtocolManage->protocolForDevide;
    if (MIO_LoadU32(r.Buf + PROTOCOL_HEAD_SIZE + 7) != 0) {
      bool pending = false, last = false;
      const long sent = DAT_SendSavedPiece(r.server, saved, &r, send, &last, &pending);
      // The whole device state has reached the client once its last piece has.
      if (last && Base(r) == kDeviceGroup && Sel(r) == kFullDetail) {
        r.server->dataVersion_set(peer, gpBoxManage->ProtocolManage->mainDataVersion);
        MLOG_INFO("dataVersion: Read 0x1100 success. dataVersion update");
      }
      if (pending) return sent;
    } else if (r.server->isSubPacketStatus == 1) {
      ClearPacketDevide(r.server, saved);
    }
  }
  const bool panel = r.server->port == PORT_PANEL;
  if (!panel) r.server->isBusy = IS_READING;
  ReadReqCommandAnalysisFouth(&r);
  if (!panel) r.server->isBusy = IS_NOT_BUSY;
  if (control && r.AproDataLen > HUGE_PACKET_SIZE)
    return DAT_SendFirstPieceAndSave(r.server, gpBoxManage->ProtocolManage->protocolForDevide, &r,
                                     send);
  parserReturnResponseFromReadCommand(&r);
  // A client that read the whole device state is in step with it again.
  if (r.AckLen != 0 && r.Ack == ACK_OK && !panel && Base(r) == kDeviceGroup &&
      Sel(r) == kFullDetail && gpBoxManage->ProtocolManage != nullptr) {
    r.server->dataVersion_set(peer, gpBoxManage->ProtocolManage->mainDataVersion);
    MLOG_INFO("dataVersion: Read 0x1100 success. dataVersion update");
  }
  return Send(r);
}

// Legacy register requests are served by their own handlers; until then they are refused.
long LegacyPath(DAT_ProtocolQuor &r, int length) {
  QuorProtocol3thHead head = r.Head3th;
  head.Head0 = 0xAA;
  head.Head1 = 0x55;
  std::swap(head.SourceAdd, head.DestAdd);
  head.ACK = ACK_PROTOCOL_NOTVALIDCMD;
  head.DataLength = 0;
  std::memcpy(r.Buf, &head, sizeof head);
  r.AckLen = PROTOCOL_HEAD_SIZE + 2;
  DAT_SetFrameChecksum(r.Buf, r.AckLen);
  const long sent = Send(r);
  // A bare status read (20 bytes) also refreshes the AUX card's connector state.
  if (length == 20) auxcard_connect_check();
  return sent;
}

// A client's frame of the event type is only ever an acknowledgement of an event report:
// the internal event frames enter through DAT_ProtocolQuorProcessEvent, never here. Kept
// only while the sender waits for one, and then at most a few.
long EventPath(DAT_ProtocolQuor &r) {
  MLOG_DEBUG("CLIENT: ack = %d, seqNum = %d", r.Head3th.ACK, r.Head3th.Labels);
  BUSL_ProtocolManage *manager = gpBoxManage->ProtocolManage.get();
  if (manager == nullptr || !manager->event_ack_waiting.load()) return 0;
  {
    MIO_LockGuard lock(manager->event_report_mutex, "event_report_mutex", LOG_OFF);
    if (manager->event_ack_list.size() >= kEventAcksKept) manager->event_ack_list.pop_front();
    manager->event_ack_list.push_back({r.Head3th.ACK, r.Head3th.Labels});
  }
  sem_post(&manager->event_report_ack_sem);
  return 0;
}

// An application frame must hold its whole application header and extension data;
// otherwise they would be read from whatever an earlier frame left in the buffer. (A
// client's event acknowledgement is a bare header.)
bool HoldsAppHeader(const std::uint8_t *frame, int length, const QuorProtocol3thHead &head) {
  const std::size_t data = head.DataLength;
  // AproExplen is the application header's last byte.
  const std::uint8_t explen = frame[PROTOCOL_HEAD_SIZE + PROTOCOL_APP_HEAD_SIZE - 1];
  if (static_cast<std::size_t>(length) < data + PROTOCOL_HEAD_SIZE + 2 ||
      data < PROTOCOL_APP_HEAD_SIZE + explen) {
    MLOG_ERROR("CLIENT: frame of %d bytes too short for its application header", length);
    return false;
  }
  return true;
}

}  // namespace

std::uint16_t CounterChecksum(const std::uint8_t *frame, std::size_t count) {
  if (frame == nullptr) return 0;
  return MIO_Sum5555(frame + 2, count);
}

void DAT_SetFrameChecksum(std::uint8_t *frame, std::size_t frame_len) {
  if (frame == nullptr || frame_len < PROTOCOL_HEAD_SIZE + 2) return;
  MIO_StoreU16(frame + frame_len - 2, CounterChecksum(frame, frame_len - 4));
}

bool Handle3thHead(const std::uint8_t *buffer, std::size_t length, QuorProtocol3thHead *header) {
  if (buffer == nullptr || header == nullptr) {
    MLOG_ERROR("FAULT: ptr is NULL");
    return false;
  }
  if (length < PROTOCOL_HEAD_SIZE + 2) {
    MLOG_ERROR("CLIENT: length is small:%d", static_cast<int>(length));
    return false;
  }
  std::memcpy(header, buffer, sizeof *header);
  const bool magic = (header->Head0 == 0x55 && header->Head1 == 0xAA) ||
                     (header->Head0 == 0xAA && header->Head1 == 0x55);
  if (!magic || (header->DevType != 0 && header->DevType != 4)) {
    MLOG_ERROR("CLIENT: cmd data head error.");
    return false;
  }
  return true;
}

int WriteReqCommandAnalysisFouth(DAT_ProtocolQuor *r) {
  r->Ack = ACK_OK;
  ExtractOrrinData2Buffer(r->Buf + PROTOCOL_HEAD_SIZE, r);
  const std::uint8_t code = *r->App4th.AproCode4th;
  if (code == JSON_WRITE || code == JSON_WRITE_DATA)
    BaseFunctionsParser(r);
  else
    r->Ack = ACK_PROTOCOL_NOTVALIDCMD;
  parserReturnResponseFromWriteCommand(r);
  return r->Ack;
}

int ReadReqCommandAnalysisFouth(DAT_ProtocolQuor *r) {
  r->Ack = ACK_OK;
  ExtractOrrinData2Buffer(r->Buf + PROTOCOL_HEAD_SIZE, r);
  const std::uint8_t code = *r->App4th.AproCode4th;
  if (code != JSON_READ && code != JSON_EVENT_READ && code != JSON_READ_DATA &&
      code != JSON_EVENT_WRITE) {
    r->Ack = ACK_PROTOCOL_NOTVALIDCMD;
    MLOG_ERROR("CLIENT: App4th.AproCode4th return ERROR");
  }
  if (r->Ack == ACK_OK) BaseFunctionsParser(r);
  return r->Ack;
}

int WriteReqCommandJustAck(DAT_ProtocolQuor *r) {
  ExtractOrrinData2Buffer(r->Buf + PROTOCOL_HEAD_SIZE, r);
  parserReturnResponseFromWriteCommand(r);
  return r->Ack;
}

int ReadReqCommandJustAck(DAT_ProtocolQuor *r) {
  ExtractOrrinData2Buffer(r->Buf + PROTOCOL_HEAD_SIZE, r);
  const std::uint8_t code = *r->App4th.AproCode4th;
  if (code != JSON_READ && code != JSON_EVENT_READ && code != JSON_READ_DATA &&
      code != JSON_EVENT_WRITE)
    r->Ack = ACK_PROTOCOL_NOTVALIDCMD;
  r->AproDataLen = 0;
  parserReturnResponseFromReadCommand(r);
  return r->Ack;
}

int DAT_ProtocolQuorProcess(MIO_TCPServer *server, int connfd, std::uint8_t *buffer, int length) {
  cfg_mainrun_flag(1, EN_MAINRUN_PRI_LOW);
  long sent = 0;
  DAT_ProtocolQuor r;
  r.connfd = connfd;
  r.server = server;
  if (server != nullptr && gpBoxManage != nullptr && length > 0 &&
      Handle3thHead(buffer, static_cast<std::size_t>(length), &r.Head3th)) {
    r.Buf = buffer;
    const bool app = r.Head3th.PacketType == PACKET_TYPE_APP;
    const bool event = r.Head3th.PacketType == PACKET_TYPE_EVENT;
    if (app && !HoldsAppHeader(buffer, length, r.Head3th)) {
      // A malformed frame gets no answer.
    } else if (app) {
      if (r.Head3th.Code == 1)
        sent = WritePath(r);
      else if (r.Head3th.Code == 0)
        sent = ReadPath(r);
    } else if (event) {
      sent = EventPath(r);
    } else {
      sent = LegacyPath(r, length);
    }
  }
  cfg_mainrun_flag(0, EN_MAINRUN_PRI_LOW);
  return sent < 0 ? static_cast<int>(sent) : 0;
}

int DAT_ProtocolQuorProcessEvent(MIO_TCPServer *server, std::uint8_t *buffer, int length) {
  if (server == nullptr || gpBoxManage == nullptr || buffer == nullptr || length <= 0) return 0;
  DAT_ProtocolQuor r;
  r.server = server;
  if (!Handle3thHead(buffer, static_cast<std::size_t>(length), &r.Head3th)) return 0;
  r.Buf = buffer;
  const bool everyone = Base(r) == kDeviceGroup && Sel(r) == kGroupInfos;
  ReadReqCommandAnalysisFouth(&r);
  parserReturnResponseFromReadCommand(&r);
  if (r.AckLen == 0) return 0;
  if (everyone) MLOG_INFO("CLIENT: group infos changed event, send to every client connected");
  // The receivers, chosen under the server's lock; the sends go out without it.
  int targets[TCP_CONN_MAX];
  sockaddr_in peers[TCP_CONN_MAX];
  int count = 0;
  {
    MIO_LockGuard lock(server->mutex, "MIO_TCPServer", LOG_OFF);
    for (int slot = 0; slot < TCP_CONN_MAX; ++slot) {
      if (!server->SlotPeer(slot, &peers[count])) continue;
      targets[count++] = server->conn_fds[slot].conn_fd;
    }
  }
  for (int i = 0; i < count; ++i)
    if (everyone || TCP_CTRL_check(server, peers[i], false))
      server->SendData(targets[i], r.Buf, r.AckLen);
  return 0;
}
