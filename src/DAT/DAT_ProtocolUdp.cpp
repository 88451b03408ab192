// Discovery, link and control requests on UDP port 3800, and the control notice.
#include "DAT_ProtocolUdp.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

#include "BUSL_BoxManage.h"
#include "DAT_ProtocolQuor.h"
#include "MIO_Bytes.h"
#include "MIO_Fd.h"
#include "MIO_Log.h"
#include "MIO_Time.h"

// Answers requests that arrive as datagrams and, when control is granted, announces it to the
// network. The callback picks a branch by the keyword at the start of the datagram. Short requests
// get a small fixed packet, while the others go through one builder that copies the server's
// identity and client records while holding its mutex. The builder refreshes only the device name
// and the client data, so the identity must have been filled in by the start-up routine first.
// Pauses and sends happen after that mutex is released.
DAT_UdpTiming g_udp_timing;

namespace {

constexpr char kShortRequest[] = "rqTalVo:";
// The colon is part of the match: it keeps a link or control request, which has an underscore
// there, from being taken for discovery.
constexpr char kDiscovery[] = "reqQUORVEST:";
constexpr char kLink[] = "reqQUORVEST_LINK:";
constexpr char kControl[] = "reqQUORVEST_CTRL:";
constexpr std::size_t kAnswerFixed = sizeof(_udpInfo_fixed_t);

bool StartsWith(const std::uint8_t *buffer, int length, const char *keyword) {
  // The length is compared first, so a datagram shorter than the keyword is never read past its
  // end.
  const std::size_t n = std::strlen(keyword);
  return length >= static_cast<int>(n) && std::memcmp(buffer, keyword, n) == 0;
}

enum class Answer { kDiscovery, kLink, kControl };

// Builds one answer under the control server's mutex; *granted tells whether a control
// request succeeded.
std::vector<std::uint8_t> Build(Answer kind, const sockaddr_in &sender, std::uint16_t port,
                                bool *granted) {
  // Without a control server the result is empty and *granted keeps the caller's value.
  std::vector<std::uint8_t> out;
  MIO_TCPServer *server = DAT_ControlServer();
  if (server == nullptr) return out;
  MIO_LockGuard lock(server->mutex, "MIO_TCPServer", LOG_OFF);
  _udpInfo_fixed_t &info = server->linkInfo.info;
  info.deviceNameLen = sizeof info.deviceName;
  if (BUSL_DeviceManage *device = BUSL_RootDevice())
    device->BUSL_GetDeviceGeneral(info.deviceName, sizeof info.deviceName);
  // Cleared for each answer, so a port that takes no connections reports zero clients.
  info.clientIpNum = 0;
  if (server->connEnable != 0) {
    DAT_ClientRecordMaintenance(server);
    // Registration and control requests run before the copy below, so what they change in the
    // records already shows in this answer. With a null `granted`, control is not requested at
    // all.
    if (kind == Answer::kLink) link_register(sender, port);
    if (kind == Answer::kControl && granted != nullptr) *granted = ctrl_request(sender, port) == 0;
  }
  // While the port takes no connections the answer is the identity without clients.
  const auto *fixed = reinterpret_cast<const std::uint8_t *>(&info);
  out.assign(fixed, fixed + kAnswerFixed);
  if (server->connEnable == 0) return out;
  for (const _clientArray_t &r : server->linkInfo.clientArray) {
    if ((r.ctrlByte & CLIENT_REGISTERED) == 0) continue;
    _clientArray_send_t entry{};
    std::memcpy(entry.IpAddr, r.IpAddr, 4);
    entry.IpSrcPort = r.IpSrcPort;
    // The shift drops the lowest bit and moves the other flags down: 0x06 goes out as 0x03.
    entry.ctrlByte = static_cast<std::uint8_t>(r.ctrlByte >> 1);
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(&entry);
    out.insert(out.end(), bytes, bytes + sizeof entry);
  }
  return out;
}

// The answer of a granted control request, broadcast to the requester's /24 so that the
// other clients learn who holds control.
void ControlNotice(const sockaddr_in &sender, const std::vector<std::uint8_t> &answer) {
  MIO_Fd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) return;
  const int on = 1;
  // Without this option the kernel refuses a send to a broadcast address.
  setsockopt(sock.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(g_udp_timing.notice_port));
  to.sin_addr = sender.sin_addr;
  // The address is in network order, so byte 3 is the host part: a sender ending in .20 gives
  // .255.
  if (!g_udp_timing.notice_to_sender)
    reinterpret_cast<std::uint8_t *>(&to.sin_addr.s_addr)[3] = 255;
  // UDP confirms no delivery, hence three copies. The gaps fall only between them, 400 ms in all
  // by default.
  for (int i = 0; i < 3; ++i) {
    if (i > 0) MIO_Sleep_ms(g_udp_timing.notice_gap_ms);
    const long sent = sendto(sock.get(), answer.data(), answer.size(), 0,
                             reinterpret_cast<const sockaddr *>(&to), sizeof to);
    MLOG_INFO(
        "MultiControl: CTRL Request Broadcast[3800]: sendtoAck[%ld], s_addr[%x], sin_port[%d]",
        sent, to.sin_addr.s_addr, ntohs(to.sin_port));
  }
}

void ShortAnswer(MIO_UDPSingleReceiver *receiver) {
  std::uint8_t answer[28] = {};
  // Copies the 16 characters without a terminator; the card model follows at byte 16, and bytes 18
  // to 20 stay zero.
  std::memcpy(answer, "rpTalVo:App,0161", 16);
  MIO_StoreU16(answer + 16, CTRL_CARD);
  answer[21] = 1;
  answer[22] = 5;
  answer[23] = 3;
  std::size_t length = 24;
  if (MIO_TCPServer *server = DAT_ControlServer()) {
    MIO_LockGuard lock(server->mutex, "MIO_TCPServer", LOG_OFF);
    // A length still at 24 means no peer has been found, so the loop ends at the first connected
    // slot, whose address makes the answer 28 bytes.
    for (int slot = 0; server->connEnable == 1 && slot < TCP_CONN_MAX && length == 24; ++slot) {
      sockaddr_in peer{};
      if (!server->SlotPeer(slot, &peer)) continue;
      MIO_ClientIp(peer, answer + 24);
      length = 28;
    }
  }
  receiver->Response(answer, length);
}

}  // namespace

void initlinkInfo(MIO_TCPServer *server) {
  if (server == nullptr) return;
  // The serial number under the device lock (a legacy write may be storing it), taken
  // before the server's lock so the two are never held the other way round.
  std::uint8_t sn[sizeof _udpInfo_fixed_t{}.SN] = {};
  std::uint8_t mac[sizeof _udpInfo_fixed_t{}.Mac] = {};
  if (BUSL_DeviceManage *device = BUSL_RootDevice()) {
    {
      MIO_LockGuard device_lock(device->rwlock, device->rwlock_name, EN_LOCK_R, LOG_OFF);
      std::memcpy(sn, device->Device_SN, sizeof sn);
    }
    BUSL_GetMacAddrU16(device, mac);
  }
  MIO_LockGuard lock(server->mutex, "MIO_TCPServer", LOG_OFF);
  _udpInfo_fixed_t &info = server->linkInfo.info;
  info = _udpInfo_fixed_t{};
  std::memcpy(info.replyHead, "rspQUORVEST:", 12);
  info.UDPVersion = 0x0300;
  MIO_StoreU16(info.modeId, CTRL_CARD);
  std::memcpy(info.SN, sn, sizeof info.SN);
  std::memcpy(info.Mac, mac, sizeof info.Mac);
  if (gpBoxManage != nullptr && gpBoxManage->AuxiliaryManage != nullptr) {
    const char *v = gpBoxManage->AuxiliaryManage->deviceVersion.version;
    for (int i = 0; i < 4; ++i) info.Version[i] = static_cast<std::uint8_t>(v[6 - 2 * i] - '0');
  }
  info.ProtocolVersion[0] = 2;
  info.ProtocolVersion[1] = 3;
  info.port = PORT_CONTROL;
  info.packageSize = HUGE_PACKET_SIZE;
}

std::vector<std::uint8_t> DAT_DiscoveryAnswer() {
  // Discovery never uses the sender, so an empty one will do, but client record maintenance still
  // runs while the port takes connections.
  return Build(Answer::kDiscovery, sockaddr_in{}, 0, nullptr);
}

void DAT_Protocol4UDPBroadcast(MIO_UDPSingleReceiver *receiver, const sockaddr_in &sender,
                               std::uint16_t /*sender_port*/, std::uint8_t *buffer, int length) {
  if (receiver == nullptr || buffer == nullptr) return;
  BUSL_DeviceManage *device = BUSL_RootDevice();
  // During a network change nobody is answered.
  if (device != nullptr && device->set_ip_state == 1) return;
  if (StartsWith(buffer, length, kShortRequest)) {
    ShortAnswer(receiver);
  } else if (StartsWith(buffer, length, kDiscovery)) {
    const std::vector<std::uint8_t> answer = Build(Answer::kDiscovery, sender, 0, nullptr);
    receiver->Response(answer.data(), answer.size());
  } else if (StartsWith(buffer, length, kLink) || StartsWith(buffer, length, kControl)) {
    const bool link = StartsWith(buffer, length, kLink);
    // The keyword fills bytes 0 to 16, the version sits at 18 and 19 and the port at 20 and 21, so
    // 22 bytes are the least that can be read. A refused request returns without the closing
    // pause.
    if (length < 22 || buffer[18] != 0x00 || buffer[19] != 0x03) {
      MLOG_WARN("MultiControl: udpVersion(0x%x-0x%x) is not support", length > 18 ? buffer[18] : 0,
                length > 19 ? buffer[19] : 0);
      return;
    }
    const std::uint16_t port = MIO_LoadU16(buffer + 20);
    bool granted = false;
    // Waits before building, so the mutex is not held meanwhile and the answer shows the clients
    // as they are after the pause.
    if (link) g_udp_timing.pause(g_udp_timing.before_link_answer_ms);
    const std::vector<std::uint8_t> answer =
        Build(link ? Answer::kLink : Answer::kControl, sender, port, &granted);
    receiver->Response(answer.data(), answer.size());
    // The requester has its answer before the notice starts, and the notice repeats the same
    // bytes.
    if (!link && granted) ControlNotice(sender, answer);
  } else {
    return;
  }
  // Only an answered request holds the port, so datagrams that ask for nothing cannot
  // keep discovery silent.
  g_udp_timing.pause(g_udp_timing.after_datagram_ms);
}
