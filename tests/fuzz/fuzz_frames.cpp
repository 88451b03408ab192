// Fuzz target: bytes as a TCP connection delivers them, in chunks, through the frame
// cutter, the header check, the application header and the reply builders, and through
// the legacy register requests, as the receive thread and the request processor use
// them. Nothing may read or write outside its buffers, whatever the bytes say.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DAT_ProtocolQuor.h"
#include "DAT_ProtocolQuor4th.h"
#include "FuzzHost.h"
#include "MIO_Paths.h"
#include "MIO_SDFile.h"

namespace {

std::string g_root;
void RemoveRoot() { MIO_DeleteDirectory(g_root.c_str()); }

// The identity writes run nothing, and their files go below a directory of our own.
void KeepOffTheHost() {
  static fuzzhost::NoCommands runner;
  MIO_SetCommandRunner(&runner);
  char dir[] = "/tmp/fuzz-frames-XXXXXX";
  if (mkdtemp(dir) == nullptr) abort();
  g_root = dir;
  MIO_SetPathRoot(g_root);
  atexit(RemoveRoot);
}

void HandleFrame(const std::uint8_t *frame, std::size_t len, std::uint8_t *work) {
  std::memcpy(work, frame, len);
  DAT_ProtocolQuor r;
  if (!Handle3thHead(work, len, &r.Head3th)) return;
  r.Buf = work;
  if (r.Head3th.PacketType != PACKET_TYPE_APP && r.Head3th.PacketType != PACKET_TYPE_EVENT) {
    if (r.Head3th.Code == 1)
      WriteReqCommandAnalysis(&r);
    else if (r.Head3th.Code == 0)
      ReadReqCommandAnalysis(&r);
    return;
  }
  ExtractOrrinData2Buffer(work + PROTOCOL_HEAD_SIZE, &r);
  // Pretend a handler answered with as many bytes as the request carried.
  r.AproDataLen = r.App4th.OpValidLength4th;
  if (r.Head3th.Code == 1)
    parserReturnResponseFromWriteCommand(&r);
  else
    parserReturnResponseFromReadCommand(&r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static std::unique_ptr<std::uint8_t[]> recv(new std::uint8_t[TCP_FRAME_MAX]);
  static std::unique_ptr<std::uint8_t[]> work(new std::uint8_t[TCP_WORK_BUFFER_SIZE]);
  static const bool kept_off = (KeepOffTheHost(), true);
  (void)kept_off;
  if (size == 0) return 0;
  // The first byte chooses the chunk size, so frames also arrive split and joined.
  const std::size_t chunk = 1 + data[0] % 97;
  std::size_t held = 0;
  for (std::size_t pos = 1; pos < size; pos += chunk) {
    const std::size_t n = std::min({chunk, size - pos, TCP_FRAME_MAX - held});
    if (n == 0) held = 0;  // a full buffer without a frame: the connection would close
    std::memcpy(recv.get() + held, data + pos, n);
    held += n;
    MIO_CutFrames(recv.get(), held, [](const std::uint8_t *f, std::size_t len) {
      HandleFrame(f, len, work.get());
      return true;
    });
  }
  return 0;
}
