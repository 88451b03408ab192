// The control frame, the request processor with its gates, and the legacy register
// requests with the identity writes.
#include "DAT_ProtocolQuor.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "Chassis.h"
#include "DAT_ProtocolParserFun.h"
#include "DAT_ProtocolQuor4th.h"
#include "MIO_Bytes.h"
#include "MIO_Log.h"
#include "MIO_Paths.h"
#include "MIO_SDFile.h"
#include "MIO_System.h"
#include "MIO_Time.h"
#include "busl_ddr_manage.h"

namespace {

// Checks the frames that clients send, runs their commands and builds each reply in the buffer the
// request came in. DAT_ProtocolQuorProcess sorts by packet type: application frames go to
// WritePath or ReadPath, event frames to EventPath, the rest to LegacyPath. A DAT_ProtocolQuor
// made for each frame carries the header, result code and reply length from step to step, so the
// result must be set before the reply is built. Internal events enter through
// DAT_ProtocolQuorProcessEvent, which runs a command once and sends the result to several clients.
// The data version and the saved long reply live in the shared protocol manager.
constexpr std::uint8_t kDeviceGroup = 0x11;
constexpr std::uint8_t kFullDetail = 0x00;
constexpr std::uint8_t kGroupInfos = 0x0A;
constexpr std::uint8_t kAuxFuncGroup = 0xFC;
constexpr std::uint8_t kSystemTime = 0x0C;
constexpr std::size_t kEventAcksKept = 16;

// Read straight from the frame, so a gate can test the command before ExtractOrrinData2Buffer has
// run. Base is the high byte and Sel the low one: 0x11 and 0x00 are the read the log calls 0x1100.
std::uint8_t Base(const DAT_ProtocolQuor &r) { return r.Buf[30]; }
std::uint8_t Sel(const DAT_ProtocolQuor &r) { return r.Buf[29]; }

long Send(DAT_ProtocolQuor &r) {
  // A length of 0 is how a handler asks for silence; it returns 0, which the caller does not take
  // for a failed send.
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
  // Setting the time is exempt from the version check and from the upgrade check, but a running
  // project still refuses it.
  const bool system_time = Base(r) == kAuxFuncGroup && Sel(r) == kSystemTime;
  if (!system_time && manager != nullptr &&
      r.server->dataVersion_compare(peer, manager->mainDataVersion) != 0) {
    MLOG_WARN("MultiControl: dataVersion check Error, Need Sync");
    r.Ack = ACK_NEED_SYNC;
    // The reply is built from the Ack set just above and the command itself never runs, so the
    // data version stays as it was.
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
  // With the version at 7, the writer is set to 8 here and to 9 after the command, while a client
  // last in step at 7 no longer matches. Both steps happen whatever result the command gives.
  if (manager != nullptr) r.server->dataVersion_set(peer, ++manager->mainDataVersion);
  WriteReqCommandAnalysisFouth(&r);
  if (manager != nullptr) r.server->dataVersion_set(peer, ++manager->mainDataVersion);
  r.server->isBusy = IS_NOT_BUSY;
  return r.Ack;
}

long WritePath(DAT_ProtocolQuor &r) {
  // Held until the function returns, so the gates, the command and the sending of the reply all
  // run under the one read lock.
  MIO_LockGuard root_lock(gpBoxManage->rwlock_aux_tcp, ROOT_LOCK_NAME, EN_LOCK_R);
  sockaddr_in peer{};
  Peer(r.connfd, &peer);
  // Asked before the ports are told apart, so the panel can be refused here too. The version,
  // project and upgrade checks in ControlPortWrite apply only to the other ports.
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
  // Group infos can be read by a client that is not in control, in line with the event path, which
  // sends them to every connected client.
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
    // A non-zero value here marks a request for a further piece of a saved reply. Zero starts a
    // new read, and pieces still saved from an earlier one are then dropped.
    if (MIO_LoadU32(r.Buf + PROTOCOL_HEAD_SIZE + 7) != 0) {
      bool pending = false, last = false;
      const long sent = DAT_SendSavedPiece(r.server, saved, &r, send, &last, &pending);
      // The whole device state has reached the client once its last piece has.
      if (last && Base(r) == kDeviceGroup && Sel(r) == kFullDetail) {
        r.server->dataVersion_set(peer, gpBoxManage->ProtocolManage->mainDataVersion);
        MLOG_INFO("dataVersion: Read 0x1100 success. dataVersion update");
      }
      // When nothing is pending for this request, it falls through and is run as an ordinary read.
      if (pending) return sent;
    } else if (r.server->isSubPacketStatus == 1) {
      ClearPacketDevide(r.server, saved);
    }
  }
  const bool panel = r.server->port == PORT_PANEL;
  if (!panel) r.server->isBusy = IS_READING;
  ReadReqCommandAnalysisFouth(&r);
  if (!panel) r.server->isBusy = IS_NOT_BUSY;
  // A long reply leaves here in pieces, past the ordinary reply building below. For a full state
  // read the client's version is therefore not set now but in the branch above, once the last
  // piece has been sent.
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

// Legacy register requests pass no gate on any port: production tools speak them.
long LegacyPath(DAT_ProtocolQuor &r, int length) {
  // Cleared first because a code other than 0 or 1 runs no handler; Send then finds 0 and stays
  // silent.
  r.AckLen = 0;
  if (r.Head3th.Code == 1)
    WriteReqCommandAnalysis(&r);
  else if (r.Head3th.Code == 0)
    ReadReqCommandAnalysis(&r);
  const long sent = Send(r);
  // A bare status read (20 bytes) also refreshes the AUX card's connector state.
  if (length == 20) auxcard_connect_check(BUSL_RootDevice());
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
    // With 16 entries held, the next acknowledgement pushes out the oldest, so the list cannot
    // grow while the sender is slow to read it.
    if (manager->event_ack_list.size() >= kEventAcksKept) manager->event_ack_list.pop_front();
    manager->event_ack_list.push_back({r.Head3th.ACK, r.Head3th.Labels});
  }
  // Posted after the entry is in the list and the mutex is free, so the woken sender finds it and
  // need not wait for the lock. Each acknowledgement posts once, even one that displaced an older
  // entry, so the count can exceed the entries left.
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
  // The first test wants the header, the announced data and the 2 checksum bytes to have arrived;
  // the second wants the data to cover the application header and its extension. With an extension
  // of 4, data must be at least PROTOCOL_APP_HEAD_SIZE + 4. In a short frame the extension byte
  // may be a leftover, but it cannot let the frame pass: data that covers the application header,
  // in a frame that holds all its data, includes that byte.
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
  // The sum starts after the two magic bytes, so it is the same for both magic orders; count is
  // the number of bytes summed from there.
  return MIO_Sum5555(frame + 2, count);
}

void DAT_SetFrameChecksum(std::uint8_t *frame, std::size_t frame_len) {
  if (frame == nullptr || frame_len < PROTOCOL_HEAD_SIZE + 2) return;
  // The 4 bytes left out are the 2 magic bytes and the 2 of the checksum itself. In a 30-byte
  // frame, bytes 2 to 27 are summed and the result goes to bytes 28 and 29.
  MIO_StoreU16(frame + frame_len - 2, CounterChecksum(frame, frame_len - 4));
}

bool Handle3thHead(const std::uint8_t *buffer, std::size_t length, QuorProtocol3thHead *header) {
  if (buffer == nullptr || header == nullptr) {
    MLOG_ERROR("FAULT: ptr is NULL");
    return false;
  }
  // The smallest frame is a header and a 2-byte checksum with no data between them.
  if (length < PROTOCOL_HEAD_SIZE + 2) {
    MLOG_ERROR("CLIENT: length is small:%d", static_cast<int>(length));
    return false;
  }
  // Copied before the magic is tested, so the header is filled even when the answer is false; use
  // it only after true.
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
  // Must come before the next line: it sets the App4th pointers that the code is read through.
  ExtractOrrinData2Buffer(r->Buf + PROTOCOL_HEAD_SIZE, r);
  const std::uint8_t code = *r->App4th.AproCode4th;
  if (code == JSON_WRITE || code == JSON_WRITE_DATA)
    BaseFunctionsParser(r);
  else
    r->Ack = ACK_PROTOCOL_NOTVALIDCMD;
  // Also reached for an invalid code, so a refused write still gets its reply frame. The read
  // counterpart leaves this step to its caller.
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
  // No reply frame is built here: ReadPath must first see the payload length to decide whether to
  // split it, and the event path builds its own.
  if (r->Ack == ACK_OK) BaseFunctionsParser(r);
  return r->Ack;
}

int WriteReqCommandJustAck(DAT_ProtocolQuor *r) {
  // Leaves Ack alone, so the caller has to set the reason for the refusal beforehand.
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
  // Paired with the call that clears the flag at the end. Every refusal below falls through to
  // that call; an early return would leave the flag set.
  cfg_mainrun_flag(1, EN_MAINRUN_PRI_LOW);
  long sent = 0;
  DAT_ProtocolQuor r;
  r.connfd = connfd;
  r.server = server;
  // The order matters: the length is known to be positive before it is cast to an unsigned type,
  // and the header is filled before the packet type is read from it.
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
  // Only a failed send is reported, as its negative value; the number of bytes sent becomes 0.
  return sent < 0 ? static_cast<int>(sent) : 0;
}

int DAT_ProtocolQuorProcessEvent(MIO_TCPServer *server, std::uint8_t *buffer, int length) {
  if (server == nullptr || gpBoxManage == nullptr || buffer == nullptr || length <= 0) return 0;
  DAT_ProtocolQuor r;
  r.server = server;
  if (!Handle3thHead(buffer, static_cast<std::size_t>(length), &r.Head3th)) return 0;
  r.Buf = buffer;
  // Worked out before the command runs, because the reply is later written over the request in the
  // same buffer.
  const bool everyone = Base(r) == kDeviceGroup && Sel(r) == kGroupInfos;
  ReadReqCommandAnalysisFouth(&r);
  parserReturnResponseFromReadCommand(&r);
  if (r.AckLen == 0) return 0;
  if (everyone) MLOG_INFO("CLIENT: group infos changed event, send to every client connected");
  // The receivers, chosen under the server's lock and held by their objects, so a closed
  // connection's descriptor cannot reach a newer client; the sends go out without the lock.
  std::shared_ptr<MIO_TCPConnection> targets[TCP_CONN_MAX];
  sockaddr_in peers[TCP_CONN_MAX];
  int count = 0;
  {
    MIO_LockGuard lock(server->mutex, "MIO_TCPServer", LOG_OFF);
    for (int slot = 0; slot < TCP_CONN_MAX; ++slot) {
      // count moves on only for a slot with a peer, so an entry without one is overwritten by the
      // next, and targets and peers keep matching indexes.
      if (!server->SlotPeer(slot, &peers[count])) continue;
      targets[count++] = server->conn_fds[slot].conn;
    }
  }
  // Control is checked for each receiver at sending time, except for group infos. A failed send
  // does not stop the others and is not reported.
  for (int i = 0; i < count; ++i)
    if (everyone || TCP_CTRL_check(server, peers[i], false))
      server->SendData(targets[i], r.Buf, r.AckLen);
  return 0;
}

// Legacy register requests: the device's identity, a temporary EDID buffer and one
// constant, read and written by register number.
namespace {

constexpr std::uint32_t kRegBasicInfo = 0;
constexpr std::uint32_t kRegModelId = 2;
constexpr std::uint32_t kRegSn = 0x16;
constexpr std::uint32_t kRegMac = 0x3D;
constexpr std::uint32_t kRegTmpEdid = 0x13015000;
constexpr std::uint32_t kRegConstant = 0x18000000;
constexpr std::size_t kBasicInfoSize = 512;
// The whole write is 256 bytes long, although only the 8 serial number bytes at offset 22 are
// used.
constexpr std::size_t kSnWriteLength = 256;
// One leading byte and the 6 address bytes, the same layout that ReadHWMac returns.
constexpr std::size_t kMacWriteLength = 7;
constexpr std::uint8_t kMacSign = 0xA8;
constexpr const char *kBootEnvWriter = "/usr/quor/bin/fw_setenv";

// The identity block of the basic-information record.
struct _basic_info_hw_t {
  std::uint16_t vendor_id;
  std::uint16_t model_id;
  std::uint16_t protocol_ver;
  std::uint16_t huge_packet_support;
  std::uint16_t packet_max_len;
  std::uint16_t lang_hw_support;
  std::uint8_t boot_app_mode;
  std::uint8_t refresh_mode;
};
constexpr _basic_info_hw_t _sys_basic_info_hw = {0x3609, CTRL_CARD, 0x0203, 0x00A8,
                                                 0xF000, 0,         0x66,   0x55};

// Guards the buffer below, which is one for all clients: what one writes, another reads back. It
// holds zeros until the first write.
std::mutex tmp_edid_lock;
std::uint8_t tmp_edid_file[kBasicInfoSize] = {};

// Addresses 0 and 255 are both taken as meant for this board.
bool OtherBoard(const QuorProtocol3thHead &h) { return h.DestAdd >= 1 && h.DestAdd <= 254; }

// The serial number and MAC address as the device manager holds them (zeros without one).
void Identity(std::uint8_t sn[8], std::uint8_t mac[6]) {
  std::memset(sn, 0, 8);
  std::memset(mac, 0, 6);
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (device == nullptr) return;
  // Both values are copied under one read lock, so a reader cannot catch WriteSn or WriteMac
  // halfway through changing one.
  MIO_LockGuard lock(device->rwlock, device->rwlock_name, EN_LOCK_R, LOG_OFF);
  std::memcpy(sn, device->Device_SN, 8);
  std::memcpy(mac, device->ETH_Mac, 6);
}

// Copies the first `length` bytes of `bytes` (of `size`) to the reply data.
void Fill(std::uint8_t *out, std::size_t length, const std::uint8_t *bytes, std::size_t size) {
  // Bytes past size are left as they were; in register reads they are the zeros set beforehand.
  // Asking for 4 bytes of the serial number gives its first 4, asking for 20 gives all 8 and 12
  // zeros.
  std::memcpy(out, bytes, std::min(length, size));
}

// The text in the identity file and its copy, each replaced whole.
bool WriteIdentityFiles(const std::string &file, const std::string &copy, const std::string &text) {
  // Both writes are done before the results are joined; a single && expression would skip the copy
  // when the first file fails.
  const bool file_ok = MIO_WriteFileAtomic(file.c_str(), text.data(), text.size());
  const bool copy_ok = MIO_WriteFileAtomic(copy.c_str(), text.data(), text.size());
  return file_ok && copy_ok;
}

// Runs the tools that store an identity value, then writes its file and the file's copy.
// Every step runs; any that did not take the value makes the answer 20.
en_err_code StoreIdentity(std::initializer_list<std::vector<std::string>> tools,
                          const std::string &file, const std::string &copy, const std::string &text,
                          const char *file_failed) {
  en_err_code result = ACK_OK;
  for (const std::vector<std::string> &argv : tools) {
    // Each list is a program followed by its arguments. A success moves on at once; a failure is
    // only noted, so a later success cannot hide it.
    if (MIO_CommandSucceeded(MIO_RunProgram(argv))) continue;
    MLOG_ERROR("CLIENT: %s did not take the identity", argv[0].c_str());
    result = ACK_MANAGE_MIO_ERROR;
  }
  MIO_Sleep_ms(10);
  if (!WriteIdentityFiles(file, copy, text)) {
    MLOG_ERROR("%s", file_failed);
    result = ACK_MANAGE_MIO_ERROR;
  }
  return result;
}

en_err_code WriteSn(const std::uint8_t sn[8]) {
  // 8 bytes give 16 hex digits, plus the terminating zero. Bytes 0x01 and 0xAB at the front give
  // "01ab".
  char digits[17];
  std::snprintf(digits, sizeof digits, "%02x%02x%02x%02x%02x%02x%02x%02x", sn[0], sn[1], sn[2],
                sn[3], sn[4], sn[5], sn[6], sn[7]);
  const en_err_code result = StoreIdentity(
      {{"sysconfig", "set", "device_sn", digits}, {kBootEnvWriter, "device_sn", digits}},
      MIO_Paths().device_sn, MIO_Paths().device_sn_bak, digits, "CLIENT: write SN to file failed");
  // The value in memory is replaced even if a tool or file failed, so reads show the new number at
  // once while the reply reports the error. The lock is taken only for this copy, not while the
  // tools run.
  if (BUSL_DeviceManage *device = BUSL_RootDevice(); device != nullptr) {
    MIO_LockGuard lock(device->rwlock, device->rwlock_name, EN_LOCK_W, LOG_OFF);
    std::memcpy(device->Device_SN, sn, sizeof device->Device_SN);
  }
  return result;
}

en_err_code WriteMac(const std::uint8_t mac[6]) {
  // 12 hex digits, 5 colons and the terminating zero.
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  // The first tool stores the address in the boot environment, the second puts it on the running
  // eth1.
  const en_err_code result = StoreIdentity(
      {{kBootEnvWriter, "ethaddr", text}, {"ifconfig", "eth1", "hw", "ether", text}},
      MIO_Paths().device_mac, MIO_Paths().device_mac_bak, text, "CLIENT: write MAC to file failed");
  if (BUSL_DeviceManage *device = BUSL_RootDevice(); device != nullptr) {
    MIO_LockGuard lock(device->rwlock, device->rwlock_name, EN_LOCK_W, LOG_OFF);
    std::memcpy(device->ETH_Mac, mac, sizeof device->ETH_Mac);
  }
  return result;
}

}  // namespace

void ReadHWBasicCfgInfo(std::uint8_t *out, std::size_t length) {
  // Starts as zeros, so every offset not filled below reads as 0. The low register numbers match
  // offsets in this record: 2 is the model, 0x16 is 22, where the serial number starts, and 0x3D
  // is 61, the byte before the MAC address at 62.
  std::uint8_t record[kBasicInfoSize] = {};
  const _basic_info_hw_t &hw = _sys_basic_info_hw;
  MIO_StoreU16(record + 0, hw.vendor_id);
  MIO_StoreU16(record + 2, hw.model_id);
  MIO_StoreU16(record + 4, hw.protocol_ver);
  // The field has 16 bits but the record only one byte for it, here and at offset 9. The layout is
  // therefore set by these offsets and not by the struct, which cannot be copied over as a block.
  record[6] = static_cast<std::uint8_t>(hw.huge_packet_support);
  MIO_StoreU16(record + 7, hw.packet_max_len);
  record[9] = static_cast<std::uint8_t>(hw.lang_hw_support);
  Identity(record + 22, record + 62);
  record[30] = hw.boot_app_mode;
  record[31] = hw.refresh_mode;
  Fill(out, length, record, sizeof record);
}

void ReadHWModelId(std::uint8_t *out, std::size_t length) {
  std::uint8_t id[2];
  MIO_StoreU16(id, _sys_basic_info_hw.model_id);
  Fill(out, length, id, sizeof id);
}

void ReadHWSn(std::uint8_t *out, std::size_t length) {
  std::uint8_t sn[8], mac[6];
  Identity(sn, mac);
  Fill(out, length, sn, sizeof sn);
}

void ReadHWMac(std::uint8_t *out, std::size_t length) {
  // Identity fills both values at once, so the serial number needs a place here although it is not
  // used. The address goes in behind the sign byte.
  std::uint8_t sign_and_mac[7] = {kMacSign}, sn[8];
  Identity(sn, sign_and_mac + 1);
  Fill(out, length, sign_and_mac, sizeof sign_and_mac);
}

void parserReturnResponsePacket(DAT_ProtocolQuor *r) {
  // Works on a copy, so r->Head3th keeps the addresses as received. ACK and DataLength must be
  // final by now, and any data must already stand behind the header in Buf.
  QuorProtocol3thHead head = r->Head3th;
  head.Head0 = 0xAA;
  head.Head1 = 0x55;
  std::swap(head.SourceAdd, head.DestAdd);
  std::memcpy(r->Buf, &head, sizeof head);
  // Header, data and the 2-byte checksum: 8 data bytes make a reply of PROTOCOL_HEAD_SIZE + 10.
  // The checksum comes last because it covers the header just written.
  r->AckLen = head.DataLength + PROTOCOL_HEAD_SIZE + 2;
  DAT_SetFrameChecksum(r->Buf, r->AckLen);
}

int ReadReqCommandAnalysis(DAT_ProtocolQuor *r) {
  QuorProtocol3thHead &h = r->Head3th;
  const std::size_t length = h.DataLength;
  r->Ack = ACK_OK;
  // A read for another board is answered with an error and no data, whereas a write for one gets
  // no answer at all.
  if (OtherBoard(h)) {
    r->Ack = ACK_PROTOCOL_VERIFY_ERROR;
    h.DataLength = 0;
  } else {
    // The reply has the length asked for; what no register fills is 0.
    std::uint8_t *data = r->Buf + PROTOCOL_HEAD_SIZE;
    // The reply shares the request's buffer, so without this the bytes no register fills would
    // send back old frame contents.
    std::memset(data, 0, length);
    // Device type 4, the other one the header check lets in, gets zeros and ACK_OK.
    if (h.DevType == 0 && length > 0) {
      switch (h.RegAddress) {
        case kRegBasicInfo:
          ReadHWBasicCfgInfo(data, length);
          break;
        case kRegModelId:
          ReadHWModelId(data, length);
          break;
        case kRegSn:
          ReadHWSn(data, length);
          break;
        case kRegMac:
          ReadHWMac(data, length);
          break;
        case kRegTmpEdid:
          // A longer request skips the copy and is answered with zeros alone.
          if (length <= sizeof tmp_edid_file) {
            std::lock_guard lock(tmp_edid_lock);
            Fill(data, length, tmp_edid_file, sizeof tmp_edid_file);
          }
          break;
        case kRegConstant:
          if (length <= kBasicInfoSize) {
            std::uint8_t value[8] = {};
            // The 3 sits in the second half of the 8 bytes, so a read of 4 returns only zeros and
            // a read of 8 is needed to see it.
            MIO_StoreU32(value + 4, 3);
            Fill(data, length, value, sizeof value);
          }
          break;
        default:
          break;
      }
    }
  }
  h.ACK = r->Ack;
  parserReturnResponsePacket(r);
  return r->Ack;
}

int WriteReqCommandAnalysis(DAT_ProtocolQuor *r) {
  QuorProtocol3thHead &h = r->Head3th;
  // A write for another board is that board's to answer.
  if (OtherBoard(h)) {
    // A length of 0 makes Send stay silent.
    r->AckLen = 0;
    return ACK_OK;
  }
  const std::size_t length = h.DataLength;
  r->Ack = ACK_OK;
  if (h.DevType == 0) {
    if (h.RegAddress == kRegTmpEdid && length <= sizeof tmp_edid_file) {
      std::lock_guard lock(tmp_edid_lock);
      // A write shorter than the buffer replaces only its start: after one of 128 bytes, bytes 128
      // to 511 still hold what was there before.
      std::memcpy(tmp_edid_file, r->Buf + PROTOCOL_HEAD_SIZE, length);
    } else if ((h.RegAddress == kRegBasicInfo || h.RegAddress == kRegMac) && length > 0) {
      r->Ack = WriteHWBasicCfgInfo(r);
    }
  }
  h.ACK = r->Ack;
  // Cleared only now, because WriteHWBasicCfgInfo takes the length of the data from this field.
  // The reply to a write is a bare header with its checksum.
  h.DataLength = 0;
  parserReturnResponsePacket(r);
  return r->Ack;
}

en_err_code WriteHWBasicCfgInfo(DAT_ProtocolQuor *r) {
  const std::size_t length = r->Head3th.DataLength;
  // Keeps the copy below within the record.
  if (length >= kBasicInfoSize) {
    MLOG_ERROR("CLIENT: identity write of %u bytes refused", static_cast<unsigned>(length));
    return ACK_PROTOCOL_NOTVALIDCMD;
  }
  // The zeroed record is larger than either accepted length, so the offsets used below lie inside
  // it.
  std::uint8_t record[kBasicInfoSize] = {};
  std::memcpy(record, r->Buf + PROTOCOL_HEAD_SIZE, length);
  en_err_code result = ACK_OK;
  // Only an exact length stores anything. A 256-byte write to register 0 takes the serial number
  // from bytes 22 to 29; a 7-byte write to 0x3D passes over the first byte and takes the address
  // from bytes 1 to 6.
  if (r->Head3th.RegAddress == kRegBasicInfo && length == kSnWriteLength)
    result = WriteSn(record + 22);
  else if (r->Head3th.RegAddress == kRegMac && length == kMacWriteLength)
    result = WriteMac(record + 1);
  else
    return ACK_OK;  // another length stores nothing
  // The tools keep what they stored in files of their own.
  MIO_SystemOperation("sync");
  MIO_SystemOperation("sync");
  return result;
}
