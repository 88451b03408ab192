// The platform call through the socket stand-in: one route (the read and three writes a
// connection takes) to the virtual chassis's chips, beside bare round trips of the same
// record on the same kind of socket to a peer that only echoes it.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "InProcessChassis.h"
#include "MIO_Fd.h"
#include "MIO_M21167.h"
#include "MIO_Paths.h"
#include "MIO_PlatReg.h"
#include "Runner.h"
#include "Scenario.h"
#include "TestSupport.h"

namespace {

constexpr int kRequestsPerRoute = 4;

MIO_Fd Listen(const std::string &path) {
  MIO_Fd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (bind(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
      listen(fd.get(), 1) != 0) {
    fd.reset();
  }
  return fd;
}

void BM_PlatRouteOverSocket(benchmark::State &state) {
  testsupport::TempDir dir;
  MIO_SetPathRoot(dir.path());  // no write-disable marker
  std::string error;
  auto scenario = vchassis::LoadScenarioFile(testsupport::DefaultScenarioPath(), &error);
  if (!scenario) return state.SkipWithError(error.c_str());
  vchassis::Runner runner(*scenario);
  const std::string path = dir / "platreg.sock";
  MIO_Fd listener = Listen(path);
  if (!listener.valid()) return state.SkipWithError("socket");
  MIO_Fd served;
  std::thread accepter([&] {
    served.reset(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (served.valid()) runner.AttachPlat(served.get());
  });
  const MIO_PlatRegHandler previous = MIO_SetPlatRegHandler(nullptr);
  MIO_SetPlatRegSocket(path);
  auto xp = MIO_M21167ClassCreate();
  std::uint8_t in = 0, was = 0;
  xp->Read_ASC_Channel(8, &was);  // connects
  accepter.join();
  for (auto _ : state) {
    xp->Read_ASC_Channel(8, &was);
    xp->SignelChannel_Enable(in, 8);
    in = static_cast<std::uint8_t>((in + 1) % 160);
  }
  state.counters["requests"] = kRequestsPerRoute;
  MIO_SetPlatRegSocket("");
  MIO_SetPlatRegHandler(previous);
  runner.Stop();
  MIO_SetPathRoot("");
}
BENCHMARK(BM_PlatRouteOverSocket);

// The floor: the same number of round trips of a crosspoint record, answered unchanged.
void BM_PlatBareRoundTrips(benchmark::State &state) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
    return state.SkipWithError("socketpair");
  MIO_Fd near(pair[0]), far(pair[1]);
  std::thread echo([&far] {
    std::vector<std::uint8_t> buf(4 + sizeof(spidev_ioctl_access_t));
    for (;;) {
      const ssize_t n = recv(far.get(), buf.data() + 4, buf.size() - 4, 0);
      if (n <= 0) return;
      std::memset(buf.data(), 0, 4);
      send(far.get(), buf.data(), static_cast<std::size_t>(n) + 4, MSG_NOSIGNAL);
    }
  });
  spidev_ioctl_access_t req{};
  req.header.length = sizeof(req);
  std::vector<std::uint8_t> answer(4 + sizeof(req));
  for (auto _ : state) {
    for (int i = 0; i < kRequestsPerRoute; ++i) {
      send(near.get(), &req, sizeof(req), MSG_NOSIGNAL);
      recv(near.get(), answer.data(), answer.size(), 0);
    }
  }
  state.counters["requests"] = kRequestsPerRoute;
  shutdown(near.get(), SHUT_RDWR);
  echo.join();
}
BENCHMARK(BM_PlatBareRoundTrips);

}  // namespace
