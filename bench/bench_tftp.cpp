// A 1 MiB card-log file read over the TFTP server on loopback in 512-byte blocks (request,
// OACK, 2048 full blocks and the empty last one, each after its ACK), against its floor in
// the same run: bare UDP request-replies of the same sizes to a receiver that only answers.
// "ratio" 1 means the server adds nothing to the datagrams themselves.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "MIO_Paths.h"
#include "MIO_UDPReceiver.h"
#include "TestClient.h"
#include "TestSupport.h"
#include "mio_net_tftp.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kFileSize = 1 << 20;
constexpr std::size_t kBlock = 512;

Bytes ReadRequest() {
  const char text[] =
      "subcard_9.log\0octet\0blksize\0"
      "512\0tsize\0"
      "0";
  return Bytes(text, text + sizeof text);
}
Bytes Ack(std::uint16_t n) {
  return {0, EN_TFTP_ACK, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

// The floor's receiver answers each datagram with as many bytes as its bytes 2 and 3 say.
void AnswerAsAsked(MIO_UDPSingleReceiver *receiver, const sockaddr_in &, std::uint16_t,
                   std::uint8_t *buffer, int length) {
  if (length < 4) return;
  const std::size_t n = static_cast<std::size_t>(buffer[2] << 8 | buffer[3]);
  if (n > 0) receiver->Response(buffer, n);
}

MIO_UDPSingleReceiver *Receiver(MIO_UDPSingleReceiver::ReceiveFn callback) {
  MIO_UDPSingleReceiver *r = MIO_UDPSingleReceiverCreate();
  r->Init2("127.0.0.1", 0);
  r->CallbackReceiveData = callback;
  r->StartListen();
  return r;
}

// One whole read; false when an answer is missing or not the block it should be.
bool TftpRead(qclient::UdpSocket &udp, std::uint16_t port) {
  Bytes request = ReadRequest();
  request.insert(request.begin(), {0, EN_TFTP_RRQ});
  if (!udp.Send("127.0.0.1", port, request)) return false;
  auto answer = udp.Receive(2000);
  if (!answer || (*answer)[1] != EN_TFTP_OACK) return false;
  for (std::uint16_t n = 0;; ++n) {
    udp.Send("127.0.0.1", port, Ack(n));
    answer = udp.Receive(2000);
    if (!answer || answer->size() < 4 || (*answer)[1] != EN_TFTP_DATA) return false;
    if (answer->size() < 4 + kBlock) break;
  }
  return udp.Send("127.0.0.1", port, Ack(kFileSize / kBlock + 1));
}

// The same datagrams, sizes and turns, each answer asked for by its size.
bool BareExchanges(qclient::UdpSocket &udp, std::uint16_t port, std::size_t oack_size) {
  auto ask = [&](Bytes datagram, std::size_t reply) {
    datagram[2] = static_cast<std::uint8_t>(reply >> 8);
    datagram[3] = static_cast<std::uint8_t>(reply);
    if (!udp.Send("127.0.0.1", port, datagram)) return false;
    if (reply == 0) return true;
    auto answer = udp.Receive(2000);
    return answer && answer->size() == reply;
  };
  Bytes request = ReadRequest();
  request.insert(request.begin(), {0, EN_TFTP_RRQ});
  if (!ask(request, oack_size)) return false;
  for (std::size_t n = 0; n < kFileSize / kBlock; ++n)
    if (!ask(Ack(0), 4 + kBlock)) return false;
  return ask(Ack(0), 4) && ask(Ack(0), 0);
}

void BM_TftpRead1MiB(benchmark::State &state) {
  testsupport::TempDir dir;
  MIO_SetPathRoot(dir.path());
  std::filesystem::create_directories(MIO_Paths().subcard_log_dir);
  testsupport::WriteFile(MIO_Paths().subcard_log_dir + "subcard_9.log",
                         std::string(kFileSize, 'L'));
  MIO_UDPSingleReceiver *tftp = Receiver(tftp_process);
  MIO_UDPSingleReceiver *bare = Receiver(AnswerAsAsked);
  qclient::UdpSocket udp;
  const auto tftp_port = static_cast<std::uint16_t>(tftp->BoundPort());
  const auto bare_port = static_cast<std::uint16_t>(bare->BoundPort());
  // "blksize" "512" and "tsize" "1048576", each with its zero, after the opcode.
  const std::size_t oack_size = 2 + 8 + 4 + 6 + 8;

  using Clock = std::chrono::steady_clock;
  using Millis = std::chrono::duration<double, std::milli>;
  const auto tftp_start = Clock::now();
  for (auto _ : state) {
    if (!TftpRead(udp, tftp_port)) {
      state.SkipWithError("the TFTP read did not complete");
      break;
    }
  }
  const Millis read = Clock::now() - tftp_start;
  const auto bare_start = Clock::now();
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) {
    if (!BareExchanges(udp, bare_port, oack_size)) {
      state.SkipWithError("a bare exchange was not answered");
      break;
    }
  }
  const Millis floor = Clock::now() - bare_start;
  const auto n = static_cast<double>(state.iterations());
  state.counters["read_ms"] = read.count() / n;
  state.counters["floor_ms"] = floor.count() / n;
  state.counters["ratio"] = floor.count() > 0 ? read.count() / floor.count() : 0;
  tftp->Dispose();
  bare->Dispose();
  MIO_SetPathRoot("");
}
BENCHMARK(BM_TftpRead1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
