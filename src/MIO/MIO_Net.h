// The control card's own network interfaces as the kernel reports them.
#pragma once

#include <cstdint>

// The hardware address of the interface (SIOCGIFHWADDR on an IPv4 stream socket); false
// when the socket cannot be opened or the interface has none.
bool MIO_GetInterfaceHwAddr(const char *ifname, std::uint8_t mac[6]);

// Tests answer the question themselves instead of asking the host's kernel; null
// restores the kernel.
using MIO_HwAddrReader = bool (*)(const char *ifname, std::uint8_t mac[6]);
void MIO_SetHwAddrReaderForTests(MIO_HwAddrReader reader);
