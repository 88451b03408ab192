// Interface queries.
#include "MIO_Net.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "MIO_Fd.h"

namespace {

std::atomic<MIO_HwAddrReader> g_reader{nullptr};

bool KernelHwAddr(const char *ifname, std::uint8_t mac[6]) {
  MIO_Fd sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) return false;
  ifreq request{};
  std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", ifname);
  if (ioctl(sock.get(), SIOCGIFHWADDR, &request) != 0) return false;
  std::memcpy(mac, request.ifr_hwaddr.sa_data, 6);
  return true;
}

}  // namespace

bool MIO_GetInterfaceHwAddr(const char *ifname, std::uint8_t mac[6]) {
  if (ifname == nullptr || mac == nullptr) return false;
  const MIO_HwAddrReader reader = g_reader.load();
  return reader != nullptr ? reader(ifname, mac) : KernelHwAddr(ifname, mac);
}

void MIO_SetHwAddrReaderForTests(MIO_HwAddrReader reader) { g_reader.store(reader); }
