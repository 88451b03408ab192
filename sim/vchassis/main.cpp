// vchassis: the virtual chassis as a program. Plays a scenario on a raw Ethernet interface
// and a pseudo-terminal, records every request, and takes control commands on a unix
// socket; SIGTERM or SIGINT stops it cleanly.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "Fd.h"
#include "Runner.h"
#include "Scenario.h"

namespace {

using vchassis::UniqueFd;

struct Options {
  std::string scenario;
  std::string eth;
  std::string pty_link;
  std::string record;
  std::string control;
  std::string ready;
  std::string platreg;
};

void Usage() {
  std::fprintf(stderr,
               "usage: vchassis --scenario FILE [--eth IFNAME] [--pty-link FILE] "
               "[--record FILE] [--control SOCKET] [--platreg SOCKET] [--ready FILE]\n");
}

std::optional<Options> ParseArgs(int argc, char **argv) {
  Options o;
  const std::map<std::string, std::string *> flags = {
      {"--scenario", &o.scenario}, {"--eth", &o.eth},         {"--pty-link", &o.pty_link},
      {"--record", &o.record},     {"--control", &o.control}, {"--ready", &o.ready},
      {"--platreg", &o.platreg}};
  for (int i = 1; i < argc; ++i) {
    auto it = flags.find(argv[i]);
    if (it == flags.end() || i + 1 >= argc) {
      std::fprintf(stderr, "vchassis: bad argument %s\n", argv[i]);
      return std::nullopt;
    }
    *it->second = argv[++i];
  }
  if (o.scenario.empty()) {
    std::fprintf(stderr, "vchassis: --scenario is required\n");
    return std::nullopt;
  }
  return o;
}

bool Fail(const std::string &what) {
  std::fprintf(stderr, "vchassis: %s: %s\n", what.c_str(), std::strerror(errno));
  return false;
}

// Written beside the target and renamed, so a reader never sees half a file.
bool WriteFileAtomic(const std::string &path, const std::string &content) {
  std::string tmp = path + ".tmp";
  UniqueFd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return Fail(tmp);
  if (write(fd.get(), content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    return Fail(tmp);
  }
  fd.Reset();
  if (rename(tmp.c_str(), path.c_str()) != 0) return Fail(path);
  return true;
}

// A raw socket on the interface for every protocol; the chassis keeps only its EtherType.
bool OpenEthernet(const std::string &ifname, UniqueFd *out, vchassis::Mac *mac) {
  UniqueFd s(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL)));
  if (!s.valid()) return Fail("raw socket");
  ifreq ifr{};
  if (ifname.size() >= IFNAMSIZ) {
    errno = ENAMETOOLONG;
    return Fail(ifname);
  }
  std::memcpy(ifr.ifr_name, ifname.c_str(), ifname.size());
  if (ioctl(s.get(), SIOCGIFINDEX, &ifr) != 0) return Fail(ifname + ": interface index");
  int index = ifr.ifr_ifindex;
  if (ioctl(s.get(), SIOCGIFHWADDR, &ifr) != 0) return Fail(ifname + ": MAC address");
  std::memcpy(mac->data(), ifr.ifr_hwaddr.sa_data, mac->size());
  sockaddr_ll sll{};
  sll.sll_family = AF_PACKET;
  sll.sll_protocol = htons(ETH_P_ALL);
  sll.sll_ifindex = index;
  if (bind(s.get(), reinterpret_cast<sockaddr *>(&sll), sizeof sll) != 0) {
    return Fail(ifname + ": bind");
  }
#ifdef PACKET_IGNORE_OUTGOING
  int one = 1;  // our own replies need not come back to us
  setsockopt(s.get(), SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
#endif
  *out = std::move(s);
  return true;
}

// The pty pair whose slave the program opens as its serial port. We hold the slave open
// too, so the master does not hang up between two runs of the program. The terminal stays
// as the kernel makes it (cooked): making it raw is the program's job.
bool OpenPty(const std::string &link_file, UniqueFd *master, UniqueFd *slave) {
  UniqueFd m(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!m.valid()) return Fail("posix_openpt");
  if (grantpt(m.get()) != 0 || unlockpt(m.get()) != 0) return Fail("grantpt/unlockpt");
  char name[128];
  if (ptsname_r(m.get(), name, sizeof name) != 0) return Fail("ptsname");
  UniqueFd s(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!s.valid()) return Fail(name);
  if (!WriteFileAtomic(link_file, std::string(name) + "\n")) return false;
  *master = std::move(m);
  *slave = std::move(s);
  return true;
}

// A listening unix socket served by a thread of its own until Stop(); Run() is the
// server's loop, which ends when the wake descriptor is written.
class UnixServer {
 public:
  UnixServer(vchassis::Runner &runner, std::string path)
      : runner_(runner), path_(std::move(path)) {}
  virtual ~UnixServer() = default;

  void Stop() {
    if (thread_.joinable()) {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = write(wake_.get(), &one, sizeof one);
      thread_.join();
    }
    if (bound_) unlink(path_.c_str());
    bound_ = false;
  }

 protected:
  bool Listen(int type, int backlog, const char *what) {
    sockaddr_un addr{};
    if (path_.size() >= sizeof addr.sun_path) {
      errno = ENAMETOOLONG;
      return Fail(path_);
    }
    struct stat st {};
    if (lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path_.c_str());
    listen_.Reset(socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    if (!listen_.valid()) return Fail(what);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.c_str(), path_.size());
    if (bind(listen_.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listen_.get(), backlog) != 0) {
      return Fail(path_);
    }
    bound_ = true;
    wake_.Reset(eventfd(0, EFD_CLOEXEC));
    if (!wake_.valid()) return Fail("eventfd");
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  virtual void Run() = 0;

  vchassis::Runner &runner_;
  std::string path_;
  UniqueFd listen_;
  UniqueFd wake_;

 private:
  bool bound_ = false;
  std::thread thread_;
};

// Control commands on a unix stream socket: one JSON object per line in, one line out.
class ControlServer : public UnixServer {
 public:
  using UnixServer::UnixServer;
  ~ControlServer() override { Stop(); }

  bool Start() { return Listen(SOCK_STREAM, 8, "control socket"); }

 private:
  struct Client {
    UniqueFd fd;
    std::string in;
  };
  static constexpr size_t kMaxLine = 1 << 20;

  void Run() override {
    std::map<int, Client> clients;
    for (;;) {
      std::vector<pollfd> fds = {{wake_.get(), POLLIN, 0}, {listen_.get(), POLLIN, 0}};
      for (auto &[fd, c] : clients) fds.push_back({fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        Fail("control poll");
        return;
      }
      if (fds[0].revents) return;
      if (fds[1].revents & POLLIN) {
        int fd = accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) clients[fd].fd.Reset(fd);
      }
      for (size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents && !Serve(clients[fds[i].fd])) clients.erase(fds[i].fd);
      }
    }
  }

  // False when the client is gone or misbehaves.
  bool Serve(Client &c) {
    char buf[4096];
    ssize_t n = read(c.fd.get(), buf, sizeof buf);
    if (n <= 0) return false;
    c.in.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = c.in.find('\n')) != std::string::npos) {
      std::string line = c.in.substr(0, nl);
      c.in.erase(0, nl + 1);
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      std::string answer = runner_.Command(line) + "\n";
      if (send(c.fd.get(), answer.data(), answer.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(answer.size())) {
        return false;
      }
    }
    return c.in.size() <= kMaxLine;
  }
};

// The platform call's socket: the program connects once (again if it lost the connection);
// the newest connection is the one served.
class PlatServer : public UnixServer {
 public:
  using UnixServer::UnixServer;
  // Before the runner stops: the served descriptor stays open until then.
  ~PlatServer() override { Stop(); }

  bool Start() { return Listen(SOCK_SEQPACKET, 4, "platform socket"); }

 private:
  void Run() override {
    for (;;) {
      pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {listen_.get(), POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        Fail("platform poll");
        return;
      }
      if (fds[0].revents) return;
      if (fds[1].revents & POLLIN) {
        UniqueFd fd(accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd.valid()) continue;
        runner_.AttachPlat(fd.get());
        served_ = std::move(fd);  // the one it replaced is no longer read
      }
    }
  }

  UniqueFd served_;
};

int Main(const Options &o) {
  std::string error;
  auto scenario = vchassis::LoadScenarioFile(o.scenario, &error);
  if (!scenario) {
    std::fprintf(stderr, "vchassis: %s\n", error.c_str());
    return 1;
  }
  // The signals are taken by sigwait() below, never by a link thread.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  UniqueFd eth, master, slave;
  vchassis::Mac mac{};
  if (!o.eth.empty() && !OpenEthernet(o.eth, &eth, &mac)) return 1;
  if (!o.pty_link.empty() && !OpenPty(o.pty_link, &master, &slave)) return 1;

  vchassis::Runner runner(*scenario);
  if (!runner.error().empty()) {
    std::fprintf(stderr, "vchassis: %s: %s\n", o.scenario.c_str(), runner.error().c_str());
    return 1;
  }
  if (!o.record.empty() && !runner.chassis().OpenRecordFile(o.record, &error)) {
    std::fprintf(stderr, "vchassis: record: %s\n", error.c_str());
    return 1;
  }
  if (eth.valid()) {
    runner.chassis().SetMac(mac);
    runner.AttachEthernet(eth.get());
  }
  if (master.valid()) runner.AttachSerial(master.get());
  ControlServer control(runner, o.control);
  if (!o.control.empty() && !control.Start()) return 1;
  PlatServer platreg(runner, o.platreg);
  if (!o.platreg.empty() && !platreg.Start()) return 1;
  if (!o.ready.empty() && !WriteFileAtomic(o.ready, "ready\n")) return 1;
  std::fprintf(stderr, "vchassis: %s chassis with %zu cards running\n",
               vchassis::ChassisName(scenario->chassis), scenario->cards.size());

  int sig = 0;
  sigwait(&stop_signals, &sig);
  std::fprintf(stderr, "vchassis: signal %d, stopping\n", sig);
  control.Stop();
  platreg.Stop();
  runner.Stop();
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  auto options = ParseArgs(argc, argv);
  if (!options) {
    Usage();
    return 2;
  }
  return Main(*options);
}
