// The control port's client records: registration, control hand-over, the standing check
// of every request, the accept rule of new connections, data versions and maintenance.
#include <arpa/inet.h>
#include <time.h>

#include <cstring>

#include "BUSL_BoxManage.h"
#include "DAT_ProtocolQuor.h"
#include "MIO_Log.h"

namespace {

// The age is compared in whole seconds with a strict greater-than: a record registered at second
// 100 survives a maintenance pass at second 105 and is freed at second 106.
constexpr time_t kUnlinkedLife_s = 5;

// True when the record has the whole mask. Negated with two bits, it means that at least one is
// missing, not that both are.
bool Has(const _clientArray_t &r, std::uint8_t bits) { return (r.ctrlByte & bits) == bits; }

// "%d.%d.%d.%d" in dotted order, then the port.
#define CLIENT_FMT "IP = %d.%d.%d.%d, src_port = %d"
// The bytes are listed from index 3 down to 0 because the address is held with its first dotted
// number last: {10, 0, 168, 192} prints as 192.168.0.10.
#define CLIENT_ARGS(ip, port) (ip)[3], (ip)[2], (ip)[1], (ip)[0], (port)

BUSL_ProtocolManage *Manager() {
  return gpBoxManage != nullptr ? gpBoxManage->ProtocolManage.get() : nullptr;
}

void Free(_clientArray_t &r) {
  // A freed record starts again as a never-used one, so the next client to take it does
  // not inherit this one's data version.
  r = _clientArray_t{};
}

// Clears control everywhere and gives it to the records matching (ip, port).
void GiveControl(_udpInfo_t &info, const std::uint8_t ip[4], std::uint16_t port, const char *tag) {
  // Clearing comes first, so a target that already held control loses it here and gets it back in
  // the second loop. If no record matches, nobody holds control afterwards.
  for (_clientArray_t &r : info.clientArray) {
    if (!Has(r, CLIENT_CONTROL)) continue;
    r.ctrlByte = static_cast<std::uint8_t>(r.ctrlByte & ~CLIENT_CONTROL);
    MLOG_INFO("MultiControl: %sLINK CTRL is Delete! " CLIENT_FMT, tag,
              CLIENT_ARGS(r.IpAddr, r.IpSrcPort));
  }
  for (_clientArray_t &r : info.clientArray)
    if (MIO_ClientMatches(r, ip, port)) r.ctrlByte |= CLIENT_CONTROL;
}

// Returns 0 when the client holds control at the end and -1 otherwise. It takes no lock itself, so
// TCP_CTRL_check can call it while holding the server's mutex.
int CtrlRequestOn(MIO_TCPServer *server, const std::uint8_t ip[4], std::uint16_t port) {
  BUSL_ProtocolManage *manager = Manager();
  for (_clientArray_t &r : server->linkInfo.clientArray) {
    if (!MIO_ClientMatches(r, ip, port)) continue;
    // This test stands before the busy tests, so the present holder gets its 0 even while a read
    // or write is running.
    if (Has(r, CLIENT_REGISTERED | CLIENT_CONNECTED | CLIENT_CONTROL)) {
      MLOG_INFO("MultiControl: LINK CTRL is already OK! " CLIENT_FMT, CLIENT_ARGS(ip, port));
      return 0;
    }
    if (!Has(r, CLIENT_REGISTERED | CLIENT_CONNECTED)) continue;
    // A busy manager or server blocks the hand-over, and control stays where it is. The loop then
    // goes on, finds no other usable record and ends in the warning and -1.
    if (manager != nullptr && manager->isThreadBusy > 0) {
      MLOG_WARN("MultiControl: THREAD_IS_BUSY, can't CTRL");
      continue;
    }
    if (server->isBusy == IS_READING) {
      MLOG_WARN("MultiControl: IS_READING, can't CTRL");
      continue;
    }
    if (server->isBusy == IS_WRITING) {
      MLOG_WARN("MultiControl: IS_WRITING, can't CTRL");
      continue;
    }
    GiveControl(server->linkInfo, ip, port, "");
    MLOG_INFO("MultiControl: LINK CTRL is OK! " CLIENT_FMT, CLIENT_ARGS(ip, port));
    return 0;
  }
  MLOG_WARN(
      "MultiControl: LINK CTRL fail, can't find the link and register ip or Device is "
      "busy(%d.%d.%d.%d), port(0x%x)",
      ip[3], ip[2], ip[1], ip[0], port);
  return -1;
}

}  // namespace

MIO_TCPServer *DAT_ControlServer() {
  BUSL_ProtocolManage *manager = Manager();
  return manager != nullptr ? manager->TCPServer2 : nullptr;
}

// The port has to be in host byte order, since the checks below compare records with ntohs of the
// peer's port. Returns -1 without a server, for a repeated registration and when no record is
// free.
int link_register(const sockaddr_in &client, std::uint16_t port) {
  MIO_TCPServer *server = DAT_ControlServer();
  if (server == nullptr) return -1;
  _udpInfo_t &info = server->linkInfo;
  std::uint8_t ip[4];
  MIO_ClientIp(client, ip);
  for (const _clientArray_t &r : info.clientArray) {
    // The same client announces the same TCP port again: one record is enough.
    if (Has(r, CLIENT_REGISTERED) && MIO_ClientMatches(r, ip, port)) {
      MLOG_WARN("MultiControl: LINK is Register at 2times, not register this time! " CLIENT_FMT,
                CLIENT_ARGS(ip, port));
      return -1;
    }
  }
  _clientArray_t *record = nullptr;
  // The loop has no break; the null test is what keeps the first free record instead of the last.
  for (_clientArray_t &r : info.clientArray)
    if (record == nullptr && !Has(r, CLIENT_REGISTERED)) record = &r;
  if (record == nullptr) return -1;
  *record = _clientArray_t{};
  // The record is not marked connected yet. TCP_register_check or the maintenance pass does that,
  // and until then the age set from regTime counts against it.
  record->ctrlByte = CLIENT_REGISTERED;
  std::memcpy(record->IpAddr, ip, 4);
  record->IpSrcPort = port;
  clock_gettime(CLOCK_REALTIME, &record->regTime);
  MLOG_INFO("MultiControl: LINK is Register! " CLIENT_FMT, CLIENT_ARGS(ip, port));
  ++info.info.clientIpNum;
  // The client that brings the count to 1 gets control without asking. Its record was just reset,
  // so the whole byte can be assigned.
  if (info.info.clientIpNum == 1) {
    record->ctrlByte = CLIENT_REGISTERED | CLIENT_CONTROL;
    MLOG_INFO("MultiControl: LINK Register is CTRL because only 1 LINK! " CLIENT_FMT,
              CLIENT_ARGS(ip, port));
    return 0;
  }
  // During an upgrade the comparison uses the address alone, so the upgrading client regains
  // control even from a new port. GiveControl is called directly, without the busy tests of
  // CtrlRequestOn.
  BUSL_UpgradeManage *upgrade = gpBoxManage != nullptr ? gpBoxManage->UpgradeManage.get() : nullptr;
  if (upgrade != nullptr && upgrade->sta == UPGRADEING &&
      std::memcmp(upgrade->ctrlClient.IpAddr, ip, 4) == 0) {
    GiveControl(info, ip, port, "(Upgrade)");
    MLOG_INFO(
        "MultiControl: (Upgrade)LINK Register is CTRL because it's upgrade ctrlClient! " CLIENT_FMT,
        CLIENT_ARGS(ip, port));
  }
  return 0;
}

int ctrl_request(const sockaddr_in &client, std::uint16_t port) {
  MIO_TCPServer *server = DAT_ControlServer();
  if (server == nullptr) return -1;
  std::uint8_t ip[4];
  MIO_ClientIp(client, ip);
  return CtrlRequestOn(server, ip, port);
}

bool TCP_CTRL_check(MIO_TCPServer *server, const sockaddr_in &peer, bool is_write) {
  if (server == nullptr) return false;
  // Requests on the panel port pass before the lock is taken and without a client record.
  if (server->port == PORT_PANEL) return true;
  std::uint8_t ip[4];
  MIO_ClientIp(peer, ip);
  const std::uint16_t port = ntohs(peer.sin_port);
  MIO_LockGuard lock(server->mutex, "MIO_TCPServer", LOG_OFF);
  MIO_TCPServer *control = DAT_ControlServer();
  // The first record that matches the peer decides. A peer without a record is refused without a
  // log line.
  for (_clientArray_t &r : server->linkInfo.clientArray) {
    if (!MIO_ClientMatches(r, ip, port)) continue;
    if (Has(r, CLIENT_CONTROL)) return true;
    // A Companion client takes control with each of its writes.
    if (is_write && Has(r, CLIENT_COMPANION) && control == server)
      return CtrlRequestOn(server, ip, port) == 0;
    MLOG_WARN("MultiControl: TCP_CTRL_check fail, can't control.");
    return false;
  }
  return false;
}

// Exact matches are tried before the two placeholder ports, so a client whose real port is already
// recorded is not taken for a new one. A repeated exact match is logged but still accepted.
bool TCP_register_check(MIO_TCPServer *server, const sockaddr_in &peer) {
  if (server == nullptr) return false;
  std::uint8_t ip[4];
  MIO_ClientIp(peer, ip);
  const std::uint16_t port = ntohs(peer.sin_port);
  for (_clientArray_t &r : server->linkInfo.clientArray) {
    if (!MIO_ClientMatches(r, ip, port)) continue;
    if (!Has(r, CLIENT_REGISTERED | CLIENT_CONNECTED)) {
      r.ctrlByte |= CLIENT_CONNECTED;
      MLOG_INFO("MultiControl: TCP_register_check OK");
    } else {
      MLOG_WARN("MultiControl: TCP is connect repeat at 2 times!");
    }
    return true;
  }
  // A record registered with the placeholder port 0xFFFF accepts a connection from its address on
  // whatever port it comes. The real port then replaces the placeholder: after a connection from
  // port 50000, TCP_CTRL_check finds the record under 50000.
  for (_clientArray_t &r : server->linkInfo.clientArray) {
    if (!MIO_ClientMatches(r, ip, CLIENT_PORT_CUSTOM_CTRL)) continue;
    if (Has(r, CLIENT_REGISTERED | CLIENT_CONNECTED)) {
      MLOG_WARN(
          "MultiControl: (CustomCTRL)TCP(port=0xFFFF) is already connect, this "
          "time(port=%d) can't link!",
          port);
      return false;
    }
    r.ctrlByte |= CLIENT_CONNECTED;
    r.IpSrcPort = port;
    MLOG_INFO("MultiControl: (CustomCTRL)TCP_register_check OK");
    return true;
  }
  for (_clientArray_t &r : server->linkInfo.clientArray) {
    if (!MIO_ClientMatches(r, ip, CLIENT_PORT_COMPANION)) continue;
    if (Has(r, CLIENT_REGISTERED | CLIENT_CONNECTED | CLIENT_COMPANION)) {
      MLOG_WARN(
          "MultiControl: (Companion)TCP(port=0xFFFE) is already connect, this "
          "time(port=%d) can't link!",
          port);
      return false;
    }
    // The companion bit set here is what later lets TCP_CTRL_check hand control over on a write.
    // The registered bit is set as well, because the timeout and the count look at it.
    r.ctrlByte |= CLIENT_REGISTERED | CLIENT_CONNECTED | CLIENT_COMPANION;
    r.IpSrcPort = port;
    MLOG_INFO("MultiControl: (Companion)TCP_register_check OK");
    return true;
  }
  return false;
}

void clear_all_link_status(MIO_TCPServer *server) {
  for (_clientArray_t &r : server->linkInfo.clientArray)
    r.ctrlByte = static_cast<std::uint8_t>(r.ctrlByte & ~CLIENT_CONNECTED);
}

void refresh_all_link_status(MIO_TCPServer *server) {
  for (int slot = 0; slot < TCP_CONN_MAX; ++slot) {
    sockaddr_in peer{};
    if (!server->SlotPeer(slot, &peer)) continue;
    std::uint8_t ip[4];
    MIO_ClientIp(peer, ip);
    for (_clientArray_t &r : server->linkInfo.clientArray)
      if (MIO_ClientMatches(r, ip, ntohs(peer.sin_port))) r.ctrlByte |= CLIENT_CONNECTED;
  }
}

// Both times come from CLOCK_REALTIME, as in link_register, so their difference is the record's
// age. Connected records are skipped whatever their age.
void delete_timeout_unlink_register(MIO_TCPServer *server) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  for (_clientArray_t &r : server->linkInfo.clientArray) {
    if (!Has(r, CLIENT_REGISTERED) || Has(r, CLIENT_CONNECTED)) continue;
    if (now.tv_sec - r.regTime.tv_sec > kUnlinkedLife_s) Free(r);
  }
}

void refresh_link_register(MIO_TCPServer *server) {
  for (const _clientArray_t &r : server->linkInfo.clientArray)
    if (Has(r, CLIENT_REGISTERED)) ++server->linkInfo.info.clientIpNum;
}

void detect_link_but_unregister(MIO_TCPServer *server) {
  for (const _clientArray_t &r : server->linkInfo.clientArray)
    if (Has(r, CLIENT_CONNECTED) && !Has(r, CLIENT_REGISTERED))
      MLOG_WARN("MultiControl: LINK is not Register! " CLIENT_FMT,
                CLIENT_ARGS(r.IpAddr, r.IpSrcPort));
}

void DAT_ClientRecordMaintenance(MIO_TCPServer *server) {
  if (server == nullptr) return;
  // The order matters: the connected bits are rebuilt from the server's live slots before the
  // timeout looks at them. Without the refresh, a connected client older than the limit would lose
  // its record.
  clear_all_link_status(server);
  refresh_all_link_status(server);
  delete_timeout_unlink_register(server);
  refresh_link_register(server);
  detect_link_but_unregister(server);
}
