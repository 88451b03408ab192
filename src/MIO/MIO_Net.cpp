// Interface queries and bound sockets.
#include "MIO_Net.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "MIO_Fd.h"

namespace {

// Looks up interface hardware addresses and opens bound IPv4 sockets. A lookup goes to the
// installed reader if there is one, otherwise to the kernel. That reader pointer is the only state
// shared between calls, and it is atomic so it can be swapped while lookups run.
std::atomic<MIO_HwAddrReader> g_reader{nullptr};

bool KernelHwAddr(const char *ifname, std::uint8_t mac[6]) {
  // The socket is never connected; it only gives the ioctl a descriptor to work on.
  MIO_Fd sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) return false;
  ifreq request{};
  // The name field holds 16 bytes, so a name over 15 characters is cut and still ends in a zero.
  std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", ifname);
  if (ioctl(sock.get(), SIOCGIFHWADDR, &request) != 0) return false;
  std::memcpy(mac, request.ifr_hwaddr.sa_data, 6);
  return true;
}

}  // namespace

bool MIO_GetInterfaceHwAddr(const char *ifname, std::uint8_t mac[6]) {
  if (ifname == nullptr || mac == nullptr) return false;
  // Loaded once, so a reset to null cannot slip in between the test and the call.
  const MIO_HwAddrReader reader = g_reader.load();
  return reader != nullptr ? reader(ifname, mac) : KernelHwAddr(ifname, mac);
}

void MIO_SetHwAddrReaderForTests(MIO_HwAddrReader reader) { g_reader.store(reader); }

int MIO_BoundSocket(int type, in_addr_t addr, int port, sockaddr_in *address) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Address reuse for a given port only: a port the system picks for a reusing socket
  // may be one that another reusing socket holds already.
  const int on = 1;
  if (port != 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  *address = sockaddr_in{};
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = addr;
  address->sin_port = htons(static_cast<std::uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr *>(address), sizeof *address) != 0) {
    // close may change errno, and the caller needs the reason why bind failed.
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}
