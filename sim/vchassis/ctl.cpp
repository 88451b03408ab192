// vchassis-ctl: sends control commands to a running virtual chassis and prints the
// answers, one line each. For system tests and for poking at the chassis by hand.
//   vchassis-ctl SOCKET '{"cmd":"state"}' ['{"cmd":"pull","slot":3}' ...]
//   vchassis-ctl SOCKET --frame SLOT FILE: writes the frame the input card in SLOT froze at
//     its last capture start to FILE (created by this tool, with its user's rights)
#include <cJSON.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Picture.h"

namespace {

// One answer line per command. Only the bytes just read are searched for its end: an
// answer of the records command can run to megabytes.
std::optional<std::string> Ask(int fd, const std::string &command, std::string &pending) {
  const std::string line = command + "\n";
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {};
  for (size_t searched = 0;;) {
    const size_t nl = pending.find('\n', searched);
    searched = pending.size();
    if (nl != std::string::npos) {
      std::string answer = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      return answer;
    }
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return {};
    pending.append(buf, static_cast<size_t>(n));
  }
}

bool Ok(const std::string &answer) { return answer.find("\"ok\":true") != std::string::npos; }

// The frame as the chassis describes it, made by its pattern into the file.
int WriteFrame(int fd, const char *slot, const char *path) {
  char *end = nullptr;
  const long n = std::strtol(slot, &end, 10);
  if (*slot == '\0' || *end != '\0' || n < 0 || n > 255) {
    std::fprintf(stderr, "vchassis-ctl: bad slot %s\n", slot);
    return 2;
  }
  std::string pending;
  const auto answer = Ask(fd, "{\"cmd\":\"frame\",\"slot\":" + std::to_string(n) + "}", pending);
  if (!answer) return 1;
  if (!Ok(*answer)) {
    std::printf("%s\n", answer->c_str());
    return 1;
  }
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> a(cJSON_Parse(answer->c_str()), cJSON_Delete);
  auto number = [&](const char *key) {
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(a.get(), key);
    return cJSON_IsNumber(v) ? v->valuedouble : -1.0;
  };
  const double width = number("width"), source = number("source"), size = number("size");
  if (width < 0 || source < 0 || size < 0) return 1;
  std::unique_ptr<FILE, decltype(&std::fclose)> out(std::fopen(path, "wb"), std::fclose);
  if (!out) {
    std::perror(path);
    return 1;
  }
  std::vector<uint8_t> block(1 << 16);
  const auto total = static_cast<uint64_t>(size);
  for (uint64_t pos = 0; pos < total;) {
    size_t k = 0;
    for (; k < block.size() && pos < total; ++k, ++pos)
      block[k] =
          vchassis::PatternByte(static_cast<uint8_t>(source), static_cast<uint32_t>(width), pos);
    if (std::fwrite(block.data(), 1, k, out.get()) != k) return 1;
  }
  std::printf("%s\n", answer->c_str());
  return std::fclose(out.release()) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  const bool frame = argc >= 3 && std::strcmp(argv[2], "--frame") == 0;
  if (argc < 3 || (frame && argc != 5)) {
    std::fprintf(stderr,
                 "usage: vchassis-ctl SOCKET JSON...\n"
                 "       vchassis-ctl SOCKET --frame SLOT FILE\n");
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
  if (frame) {
    status = WriteFrame(fd, argv[3], argv[4]);
  } else {
    std::string pending;
    for (int i = 2; i < argc; ++i) {
      const auto answer = Ask(fd, argv[i], pending);
      if (!answer) return 1;
      std::printf("%s\n", answer->c_str());
      if (!Ok(*answer)) status = 1;
    }
  }
  close(fd);
  return status;
}
