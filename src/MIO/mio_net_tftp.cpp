// The TFTP server for card logs: requests, the option answer, and the data and
// acknowledgement steps of the one transfer. Only the receiver's thread runs it, so the
// transfer state takes no lock.
#include "mio_net_tftp.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BUSL_DeviceManage.h"
#include "MIO_Fd.h"
#include "MIO_Log.h"
#include "MIO_Paths.h"
#include "MIO_SDFile.h"
#include "MIO_UDPReceiver.h"

namespace {

constexpr std::uint32_t kDefaultBlock = 512;
constexpr std::uint32_t kLeastBlock = 8;
constexpr std::uint32_t kLargestBlock = 65464;
constexpr char kServedPrefix[] = "subcard_";
constexpr char kNoSize[] = "unable analysis file size";
constexpr char kWriteError[] = "Error occured while writing the file.";
constexpr char kReadError[] = "Error occured while reading the file.";
constexpr char kBadBlockSize[] = "blksize out of range";
constexpr char kTooLarge[] = "tsize over 33554432 bytes";
constexpr char kUnknownPeer[] = "Unknown transfer ID";
constexpr std::uint16_t kErrUnknownTid = 5;

tftp_rw_req_param_t g_transfer{};

std::uint16_t LoadBe16(const std::uint8_t *p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
void StoreBe16(std::uint8_t *p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

// The next NUL-terminated string at `*at` before `end`, or null when none ends there.
const char *NextString(const std::uint8_t **at, const std::uint8_t *end) {
  if (*at >= end) return nullptr;
  const void *nul = std::memchr(*at, 0, static_cast<std::size_t>(end - *at));
  if (nul == nullptr) return nullptr;
  const char *s = reinterpret_cast<const char *>(*at);
  *at = static_cast<const std::uint8_t *>(nul) + 1;
  return s;
}

// A decimal option value; false when it is not one or does not fit.
bool ParseDecimal(const char *text, long long *value) {
  if (*text < '0' || *text > '9') return false;
  errno = 0;
  char *end = nullptr;
  *value = std::strtoll(text, &end, 10);
  return errno == 0 && *end == '\0';
}

std::uint32_t BlockSize(const tftp_rw_req_param_t &t) {
  return t.blk_size != 0 ? t.blk_size : kDefaultBlock;
}

// Only a regular file with no other name is served or written: a second name could be a
// file's outside the card-log directory.
bool Servable(const struct stat &st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

// The served file's size, -1 for anything but a file a transfer can count.
std::int32_t ServedSize(const char *path) {
  struct stat st {};
  if (path[0] == '\0' || lstat(path, &st) != 0 || !Servable(st) || st.st_size > INT32_MAX)
    return -1;
  return static_cast<std::int32_t>(st.st_size);
}

// Opens the transfer's file, -1 when it is not one to serve (errno tells why).
int OpenServed(const char *path, int flags) {
  MIO_Fd fd(open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
  if (!fd.valid()) return -1;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return -1;
  if (!Servable(st)) {
    errno = EINVAL;
    return -1;
  }
  return fd.release();
}

// Pulls the log of the slot the name designates into the card-log directory.
void PullCardLog(const char *path) {
  const char *name = std::strrchr(path, '/');
  name = name == nullptr ? path : name + 1;
  char slot[3] = {};
  std::strncat(slot, name + sizeof kServedPrefix - 1, 2);
  char program[] = "cardlog";
  char *argv[] = {program, slot};
  cardlog(2, argv);
}

int Error(std::uint8_t *buffer, const char *message, std::uint16_t code = 0) {
  return make_ack_pack(EN_TFTP_ERROR, code, buffer, message);
}

// The next DATA block of the read transfer, or 0 when the last one was sent.
int NextBlock(tftp_rw_req_param_t &t, std::uint8_t *buffer) {
  const std::uint32_t block = BlockSize(t);
  const long long remaining =
      static_cast<long long>(t.size) - static_cast<long long>(block) * t.blk_send_cnt;
  if (remaining < 0) {
    t.active = 0;
    return 0;
  }
  const std::size_t count = static_cast<std::size_t>(std::min<long long>(block, remaining));
  MIO_Fd fd(OpenServed(t.path, O_RDONLY));
  if (!fd.valid()) {
    MLOG_ERROR("tftp r file open error:%d\r\n", errno);
    t.active = 0;
    return Error(buffer, kReadError);
  }
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = pread(fd.get(), buffer + 4 + got, count - got, t.offset + got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // A file that shrank must not send what it no longer holds.
  if (got != count) {
    MLOG_ERROR("tftp r file read error:%d\r\n", errno);
    t.active = 0;
    return Error(buffer, kReadError);
  }
  ++t.blk_send_cnt;
  t.offset += static_cast<std::int32_t>(count);
  return make_ack_pack(EN_TFTP_DATA, static_cast<std::uint16_t>(t.blk_send_cnt), buffer, nullptr) +
         static_cast<int>(count);
}

int Request(tftp_rw_req_param_t &t, const sockaddr_in &ip, std::uint16_t port, std::uint8_t *buffer,
            int length) {
  t = tftp_rw_req_param_t{};
  const char *refusal = rw_req_analysis(buffer, length, &t);
  t.peer_addr = ip.sin_addr.s_addr;
  t.peer_port = port;
  if (refusal != nullptr) {
    MLOG_WARN("tftp request refused: %s", refusal);
    return Error(buffer, refusal);
  }
  if (t.wr_op == 0) {
    PullCardLog(t.path);
    t.size = ServedSize(t.path);
  }
  // The name is the client's: control characters must not make lines of their own.
  char shown[sizeof t.path];
  std::size_t n = 0;
  for (; n + 1 < sizeof shown && t.path[n] != '\0'; ++n)
    shown[n] = std::isprint(static_cast<unsigned char>(t.path[n])) ? t.path[n] : '?';
  shown[n] = '\0';
  MLOG_INFO("tftp w path:%s  %dbytes", shown, t.size);
  if (t.size == -1) return Error(buffer, kNoSize);
  if (t.wr_op == 1) {
    MIO_Fd fd(OpenServed(t.path, O_WRONLY | O_CREAT));
    if (!fd.valid()) {
      MLOG_ERROR("tftp w file open error:%d\r\n", errno);
      return Error(buffer, kWriteError);
    }
  }
  t.active = 1;
  if (t.blk_size != 0 || (t.wr_op == 0 && t.tsize_asked)) {
    return make_ack_pack(EN_TFTP_OACK, 0, buffer, &t);
  }
  return t.wr_op == 1 ? make_ack_pack(EN_TFTP_ACK, 0, buffer, nullptr) : NextBlock(t, buffer);
}

int Data(tftp_rw_req_param_t &t, std::uint8_t *buffer, int length) {
  const std::uint16_t n = LoadBe16(buffer + 2);
  const std::uint32_t count = static_cast<std::uint32_t>(length - 4);
  if (n != static_cast<std::uint16_t>(t.blk_recv_cnt)) return Error(buffer, kWriteError);
  if (static_cast<long long>(t.file_recv) + count > t.size) {
    MLOG_ERROR("tftp w data beyond tsize %d", t.size);
    return Error(buffer, kWriteError);
  }
  // Block 1 empties the file only once it is known to be one to write.
  const bool first = t.blk_recv_cnt == 1;
  MIO_Fd fd(OpenServed(t.path, O_WRONLY | O_CREAT | (first ? 0 : O_APPEND)));
  if (!fd.valid()) {
    MLOG_ERROR("tftp w file open error:%d\r\n", errno);
    return Error(buffer, kWriteError);
  }
  if (first && ftruncate(fd.get(), 0) != 0) {
    MLOG_ERROR("tftp w file write error:%d\r\n", errno);
    return Error(buffer, kWriteError);
  }
  const std::uint8_t *data = buffer + 4;
  t.file_recv += count;
  const bool last = t.file_recv == static_cast<std::uint32_t>(t.size) || count < BlockSize(t);
  // Synced once the file is whole rather than block by block.
  if (MIO_WriteAll(fd.get(), data, count) != count || (last && fdatasync(fd.get()) != 0)) {
    t.file_recv -= count;
    MLOG_ERROR("tftp w file write error:%d\r\n", errno);
    return Error(buffer, kWriteError);
  }
  t.file_check = static_cast<std::uint16_t>(t.file_check + data_calc_addsum(data, length - 4));
  ++t.blk_recv_cnt;
  return make_ack_pack(EN_TFTP_ACK, n, buffer, nullptr);
}

}  // namespace

std::uint16_t data_calc_addsum(const std::uint8_t *data, int length) {
  std::uint16_t sum = 0;
  for (int i = 0; i < length; ++i) sum = static_cast<std::uint16_t>(sum + data[i]);
  return sum;
}

int make_ack_pack(std::uint16_t opcode, std::uint16_t number, std::uint8_t *buffer,
                  const void *pointer) {
  StoreBe16(buffer, opcode);
  if (opcode == EN_TFTP_OACK) {
    const auto *t = static_cast<const tftp_rw_req_param_t *>(pointer);
    int len = 2;
    // Each option as name, 0, decimal value, 0.
    auto option = [&](const char *name, long long value) {
      len += std::snprintf(reinterpret_cast<char *>(buffer + len), 32, "%s", name) + 1;
      len += std::snprintf(reinterpret_cast<char *>(buffer + len), 32, "%lld", value) + 1;
    };
    if (t->blk_size != 0) option("blksize", t->blk_size);
    if (t->wr_op == 0 && t->tsize_asked) option("tsize", t->size);
    return len;
  }
  StoreBe16(buffer + 2, number);
  if (opcode != EN_TFTP_ERROR) return 4;
  const char *message = pointer != nullptr ? static_cast<const char *>(pointer) : "";
  const std::size_t n = std::strlen(message);
  std::memcpy(buffer + 4, message, n + 1);
  return static_cast<int>(4 + n + 1);
}

const char *rw_req_analysis(const std::uint8_t *data, int length, tftp_rw_req_param_t *state) {
  tftp_rw_req_param_t &t = *state;
  t = tftp_rw_req_param_t{};
  t.size = -1;
  t.blk_recv_cnt = 1;
  t.wr_op = length >= 2 && LoadBe16(data) == EN_TFTP_WRQ ? 1 : 0;
  const std::uint8_t *at = data + 2;
  const std::uint8_t *end = data + std::max(length, 2);
  const char *name = NextString(&at, end);
  // Only names of the card-log directory itself, whole within the path.
  const std::string &dir = MIO_Paths().subcard_log_dir;
  if (name == nullptr || std::strncmp(name, kServedPrefix, sizeof kServedPrefix - 1) != 0 ||
      std::strchr(name, '/') != nullptr || dir.size() + std::strlen(name) >= sizeof t.path)
    return kNoSize;
  std::snprintf(t.path, sizeof t.path, "%s%s", dir.c_str(), name);
  const char *mode = NextString(&at, end);
  if (mode != nullptr && strcasecmp(mode, "octet") == 0) t.type = 1;
  // Options in any order; those not known here are passed over.
  while (const char *option = NextString(&at, end)) {
    const char *text = NextString(&at, end);
    if (text == nullptr) break;
    long long value = 0;
    const bool number = ParseDecimal(text, &value);
    if (strcasecmp(option, "blksize") == 0) {
      if (!number || value < kLeastBlock) return kBadBlockSize;
      t.blk_size = static_cast<std::uint32_t>(std::min<long long>(value, kLargestBlock));
    } else if (strcasecmp(option, "tsize") == 0) {
      t.tsize_asked = 1;
      if (t.wr_op == 0) continue;  // a read answers the file's own size
      if (!number) return kNoSize;
      if (value > TFTP_WRITE_MAX) return kTooLarge;
      t.size = static_cast<std::int32_t>(value);
    }
  }
  return nullptr;
}

void tftp_process(MIO_UDPSingleReceiver *receiver, const sockaddr_in &ip, std::uint16_t port,
                  std::uint8_t *buffer, int length) {
  if (receiver == nullptr || buffer == nullptr || length <= 0) return;
  tftp_rw_req_param_t &t = g_transfer;
  int answer = 0;
  const std::uint16_t opcode = length >= 2 ? LoadBe16(buffer) : 0;
  if (opcode == EN_TFTP_RRQ || opcode == EN_TFTP_WRQ) {
    answer = Request(t, ip, port, buffer, length);
  } else if ((opcode == EN_TFTP_DATA || opcode == EN_TFTP_ACK) && length >= 4 && t.active &&
             t.wr_op == (opcode == EN_TFTP_DATA ? 1 : 0)) {
    if (ip.sin_addr.s_addr != t.peer_addr || port != t.peer_port) {
      answer = Error(buffer, kUnknownPeer, kErrUnknownTid);
    } else if (opcode == EN_TFTP_DATA) {
      answer = Data(t, buffer, length);
    } else if (LoadBe16(buffer + 2) == static_cast<std::uint16_t>(t.blk_send_cnt)) {
      answer = NextBlock(t, buffer);
    }
  }
  // Nothing goes back for a packet that builds no answer.
  if (answer > 0) receiver->Response(buffer, static_cast<std::size_t>(answer));
}
