// vchassis-ctl: sends control commands to a running virtual chassis and prints the
// answers, one line each. For system tests and for poking at the chassis by hand.
//   vchassis-ctl SOCKET '{"cmd":"state"}' ['{"cmd":"pull","slot":3}' ...]
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vchassis-ctl SOCKET JSON...\n");
    return 2;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (std::strlen(argv[1]) >= sizeof addr.sun_path) {
    std::fprintf(stderr, "vchassis-ctl: socket path too long\n");
    return 2;
  }
  std::strcpy(addr.sun_path, argv[1]);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    std::perror("vchassis-ctl: connect");
    return 1;
  }
  int status = 0;
  std::string pending;
  for (int i = 2; i < argc; ++i) {
    const std::string line = std::string(argv[i]) + "\n";
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
    // One answer line per command. Only the bytes just read are searched for its end: an
    // answer of the records command can run to megabytes.
    for (size_t searched = 0;;) {
      const size_t nl = pending.find('\n', searched);
      searched = pending.size();
      if (nl != std::string::npos) {
        const std::string answer = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        std::printf("%s\n", answer.c_str());
        if (answer.find("\"ok\":true") == std::string::npos) status = 1;
        break;
      }
      char buf[4096];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return 1;
      pending.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return status;
}
