// The control card's own network interfaces as the kernel reports them, and bound sockets.
#pragma once

#include <netinet/in.h>

#include <cstdint>

// The hardware address of the interface (SIOCGIFHWADDR on an IPv4 stream socket); false
// when the socket cannot be opened or the interface has none.
bool MIO_GetInterfaceHwAddr(const char *ifname, std::uint8_t mac[6]);

// Tests answer the question themselves instead of asking the host's kernel; null
// restores the kernel.
using MIO_HwAddrReader = bool (*)(const char *ifname, std::uint8_t mac[6]);
void MIO_SetHwAddrReaderForTests(MIO_HwAddrReader reader);

// A socket of `type` (SOCK_STREAM, SOCK_DGRAM) bound to addr:port (address reuse on for a
// port other than 0), close on exec; *address receives what it was bound to. -1 on failure,
// errno set, nothing left open.
int MIO_BoundSocket(int type, in_addr_t addr, int port, sockaddr_in *address);
