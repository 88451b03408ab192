// Forwards the device's control ports from the host's loopback into the sandbox's network
// namespace. Listening sockets are made in the host namespace before the process joins the
// sandbox's; every inside socket is then made in the sandbox. The device matches a control
// connection to its registration by address and source port, so each inside socket uses
// the source port that the client used on the host.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Owns one descriptor, with -1 for none. The move operations suppress copying, so a descriptor has
// one owner and is closed once.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  // The source is left at -1, so its destructor closes nothing.
  Fd(Fd &&o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd &operator=(Fd &&o) noexcept {
    // The swap hands the old descriptor to the source, which closes it when it is destroyed.
    std::swap(fd_, o.fd_);
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The ports in tcp and udp are the ones connected to inside. The offset is added on the host side
// alone: port 9000 with offset 10000 listens on 19000 and connects to 9000. An empty ready means
// no ready file.
struct Options {
  std::string netns;
  std::string host = "127.0.0.1";
  std::string target = "127.0.0.1";
  int offset = 0;
  std::vector<int> tcp, udp;
  std::string ready;
};

// Takes the port in host byte order, so callers that hold a peer's sin_port convert it with ntohs
// first. The address is dotted IPv4 text, as inet_pton looks up no names.
sockaddr_in Address(const std::string &ip, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

Fd Socket(int type) {
  Fd fd(socket(AF_INET, type | SOCK_CLOEXEC, 0));
  const int on = 1;
  // Lets an inside socket take a source port again while an earlier TCP connection from it is
  // still in TIME_WAIT.
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  return fd;
}

bool Bind(const Fd &fd, const sockaddr_in &a) {
  return bind(fd.get(), reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0;
}

// An inside socket with the client's source port where that port is free.
Fd InsideSocket(int type, int source_port) {
  Fd fd = Socket(type);
  // Port 0 has the kernel choose a free port, so the traffic can still flow, though from another
  // source port than the client's.
  if (!Bind(fd, Address("0.0.0.0", source_port))) Bind(fd, Address("0.0.0.0", 0));
  return fd;
}

// Copies both ways on one thread until either side ends. It owns both sockets, which close when it
// returns.
void Pump(Fd client, Fd inside) {
  pollfd p[2] = {{client.get(), POLLIN, 0}, {inside.get(), POLLIN, 0}};
  char buf[65536];
  for (;;) {
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    bool done = false;
    for (int i = 0; i < 2 && !done; ++i) {
      // Hang-up and error events count here as well as data. The read below then returns 0 or -1
      // and ends the loop.
      if (p[i].revents == 0) continue;
      const ssize_t n = read(p[i].fd, buf, sizeof buf);
      if (n <= 0) {
        done = true;
        break;
      }
      // A stream send may take only part of the buffer, so the rest is sent from off until all n
      // bytes are gone. Index 1 - i is the opposite socket.
      for (ssize_t off = 0; off < n;) {
        const ssize_t w = send(p[1 - i].fd, buf + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
        if (w <= 0) {
          done = true;
          break;
        }
        off += w;
      }
    }
    if (done) break;
  }
  shutdown(client.get(), SHUT_RDWR);
  shutdown(inside.get(), SHUT_RDWR);
}

void ServeTcp(Fd listener, std::string target, int port) {
  for (;;) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    Fd client(accept4(listener.get(), reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC));
    if (client.get() < 0) {
      // A signal, or a client that gave up before it was accepted, must not end the listener.
      // Other errors end this thread.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    Fd inside = InsideSocket(SOCK_STREAM, ntohs(peer.sin_port));
    const sockaddr_in to = Address(target, port);
    // On failure both Fds go out of scope, so the host client sees its connection close and the
    // loop takes the next one.
    if (connect(inside.get(), reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) continue;
    std::thread(Pump, std::move(client), std::move(inside)).detach();
  }
}

// Gives each client address and port its own inside socket, since one shared socket could neither
// keep the clients' source ports nor tell whose answer came back.
void ServeUdp(Fd outside, std::string target, int port) {
  std::mutex mutex;
  std::map<std::pair<uint32_t, uint16_t>, int> sessions;  // client -> inside socket
  char buf[65536];
  for (;;) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const ssize_t n =
        recvfrom(outside.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&peer), &len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Both parts stay in network byte order, as they serve only for comparison.
    const auto key = std::make_pair(peer.sin_addr.s_addr, peer.sin_port);
    int inside_fd;
    {
      std::lock_guard lock(mutex);
      auto it = sessions.find(key);
      if (it == sessions.end()) {
        Fd inside = InsideSocket(SOCK_DGRAM, ntohs(peer.sin_port));
        const sockaddr_in to = Address(target, port);
        // Connecting a datagram socket sends nothing. It fixes the destination for the plain send
        // below and has the kernel drop datagrams from other senders.
        connect(inside.get(), reinterpret_cast<const sockaddr *>(&to), sizeof to);
        inside_fd = inside.get();
        sessions.emplace(key, inside_fd);
        // Answers go back to the socket that asked; the session lives as long as we do.
        std::thread([inside = std::move(inside), out = outside.get(), peer] {
          // This thread owns the inside socket, while the map keeps just its number. The peer is
          // captured by value because the outer loop overwrites its own for each datagram.
          char reply[65536];
          for (;;) {
            const ssize_t r = recv(inside.get(), reply, sizeof reply, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && errno == ECONNREFUSED) continue;  // nothing listens yet
            if (r < 0) return;
            sendto(out, reply, static_cast<size_t>(r), 0,
                   reinterpret_cast<const sockaddr *>(&peer), sizeof peer);
          }
        }).detach();
      } else {
        inside_fd = it->second;
      }
    }
    send(inside_fd, buf, static_cast<size_t>(n), 0);
  }
}

// Reads "80,443" as 80 and 443: strtol stops at the comma and p steps over it. Text such as "80x"
// gives 80 and stops at the x, which would otherwise be parsed again. An empty string gives no
// ports.
std::vector<int> Ports(const char *list) {
  std::vector<int> ports;
  for (const char *p = list; *p;) {
    char *end = nullptr;
    ports.push_back(static_cast<int>(std::strtol(p, &end, 10)));
    p = *end == ',' ? end + 1 : end;
    if (end == p && *p) break;
  }
  return ports;
}

int Usage() {
  std::fprintf(stderr,
               "usage: portfwd --netns PATH [--host ADDR] [--target ADDR] [--offset N]\n"
               "               [--tcp P,P,...] [--udp P,...] [--ready FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const char *v = argv[i + 1];
    if (k == "--netns") o.netns = v;
    else if (k == "--host") o.host = v;
    else if (k == "--target") o.target = v;
    else if (k == "--offset") o.offset = std::atoi(v);
    else if (k == "--tcp") o.tcp = Ports(v);
    else if (k == "--udp") o.udp = Ports(v);
    else if (k == "--ready") o.ready = v;
    else return Usage();
  }
  // Options come in pairs, so an odd number of arguments means the last one has no value; the loop
  // above never looks at it.
  if (o.netns.empty() || (argc - 1) % 2 != 0) return Usage();
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::pair<Fd, int>> tcp, udp;
  for (int port : o.tcp) {
    Fd fd = Socket(SOCK_STREAM);
    if (!Bind(fd, Address(o.host, port + o.offset)) || listen(fd.get(), 16) != 0) {
      std::fprintf(stderr, "portfwd: cannot listen on %s:%d: %s\n", o.host.c_str(),
                   port + o.offset, std::strerror(errno));
      return 1;
    }
    tcp.emplace_back(std::move(fd), port);
  }
  for (int port : o.udp) {
    Fd fd = Socket(SOCK_DGRAM);
    if (!Bind(fd, Address(o.host, port + o.offset))) {
      std::fprintf(stderr, "portfwd: cannot bind %s:%d/udp: %s\n", o.host.c_str(),
                   port + o.offset, std::strerror(errno));
      return 1;
    }
    udp.emplace_back(std::move(fd), port);
  }

  Fd ns(open(o.netns.c_str(), O_RDONLY | O_CLOEXEC));
  // A socket stays in the namespace it was made in, so the listeners above keep serving the host.
  // setns moves only the calling thread, and new threads inherit its namespace, so this must come
  // before they start.
  if (ns.get() < 0 || setns(ns.get(), CLONE_NEWNET) != 0) {
    std::fprintf(stderr, "portfwd: cannot join %s: %s\n", o.netns.c_str(), std::strerror(errno));
    return 1;
  }

  std::vector<std::thread> threads;
  // Moving leaves -1 in the vector's entry, so the thread alone closes the listener.
  for (auto &[fd, port] : tcp) threads.emplace_back(ServeTcp, std::move(fd), o.target, port);
  for (auto &[fd, port] : udp) threads.emplace_back(ServeUdp, std::move(fd), o.target, port);
  // Written once the ports are bound and the sandbox is joined, so whoever waits for the file can
  // connect at once; the backlog holds early TCP clients.
  if (!o.ready.empty()) {
    if (FILE *f = std::fopen(o.ready.c_str(), "w")) {
      std::fputs("ready\n", f);
      std::fclose(f);
    }
  }
  for (auto &t : threads) t.join();
  return 0;
}
