// UDP port 3800: discovery, link (registration) and control requests of the PC clients,
// answered with the device's identity and its registered clients.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "MIO_TCPServer.h"
#include "MIO_Time.h"
#include "MIO_UDPReceiver.h"

inline constexpr int PORT_DISCOVERY = 3800;
inline constexpr int PORT_CONTROL_NOTICE = 18971;

// The pauses clients expect around each answer (the device's values), and where the
// control notice goes; tests shorten, watch and redirect them.
struct DAT_UdpTiming {
  unsigned after_datagram_ms = 1000;  // after each answered request
  unsigned before_link_answer_ms = 1000;
  // How the pacing pauses are taken.
  void (*pause)(unsigned ms) = MIO_Sleep_ms;
  unsigned notice_gap_ms = 200;
  int notice_port = PORT_CONTROL_NOTICE;
  // Tests on the loopback address send the notice there instead of the /24 broadcast.
  bool notice_to_sender = false;
};
extern DAT_UdpTiming g_udp_timing;

// Fills the fixed part of the discovery answer, once, at start.
void initlinkInfo(MIO_TCPServer *server);
// The port-3800 callback.
void DAT_Protocol4UDPBroadcast(MIO_UDPSingleReceiver *receiver, const sockaddr_in &sender,
                               std::uint16_t sender_port, std::uint8_t *buffer, int length);
// The discovery answer as it stands (77 bytes and 7 per registered client), for tests.
std::vector<std::uint8_t> DAT_DiscoveryAnswer();
