// The TCP server on the loopback address: frames handed over whole and in order, the
// connection limit, turning connections off and on, and whole frames from several writers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MIO_TCPServer.h"
#include "MIO_Time.h"
#include "ProtocolFrames.h"
#include "TestClient.h"

namespace {

using testsupport::AppFrame;
using testsupport::FrameU16;

// Talks over real loopback sockets to a server on a port the kernel picks. Echo, its handler,
// records the label byte of each frame and sends the frame back, so a test can check the order of
// arrival as well as the reply. It runs on the server's threads, hence the lock around the labels
// and the atomic one-shot switch. The fixture sets the handler before StartListen, so no
// connection can come in without one, and closes the client sockets before it disposes of the
// server.
std::mutex g_lock;
std::vector<int> g_labels;
std::atomic<int> g_disable_self{0};

// Echoes every frame back, records its label.
int Echo(MIO_TCPServer *server, int conn, std::uint8_t *buffer, int length) {
  {
    std::lock_guard lock(g_lock);
    g_labels.push_back(buffer[3]);
  }
  if (g_disable_self.exchange(0)) server->setConnEnable(0);
  return server->SendData(conn, buffer, static_cast<std::size_t>(length)) < 0 ? -1 : 0;
}

int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads one whole frame; empty on close or after 3 s.
std::vector<std::uint8_t> ReadFrame(int fd, int timeout_ms = 3000) {
  std::vector<std::uint8_t> f;
  // 18 bytes take in the 16-bit length at offset 16, and the whole frame is that length plus 20.
  // With 20000 bytes of text the length is 20018 and the frame 20038: 36 bytes before the text and
  // 2 after it.
  std::size_t want = 18;
  while (f.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return {};
    std::uint8_t buf[4096];
    // Never asks for more than is missing, so bytes of a following frame stay in the socket for
    // the next call.
    const ssize_t n = read(fd, buf, std::min(sizeof buf, want - f.size()));
    if (n <= 0) return {};
    f.insert(f.end(), buf, buf + n);
    if (f.size() == 18) want = FrameU16(&f[16]) + 20u;
  }
  return f;
}

bool ClosedByPeer(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 3000) <= 0) return false;
  std::uint8_t b;
  return read(fd, &b, 1) == 0;
}

class TcpServer : public ::testing::Test {
 protected:
  void SetUp() override {
    g_labels.clear();
    server_ = MIO_TCPServerCreate();
    ASSERT_TRUE(server_->Init2("127.0.0.1", 0));
    port_ = server_->BoundPort();
    server_->CallbackReceiveData = Echo;
    server_->StartListen();
  }
  void TearDown() override {
    for (int fd : fds_) close(fd);
    server_->Dispose();
  }
  int Open() {
    const int fd = Connect(port_);
    fds_.push_back(fd);
    return fd;
  }
  MIO_TCPServer *server_ = nullptr;
  int port_ = 0;
  std::vector<int> fds_;
};

TEST_F(TcpServer, FramesInOneSegmentAreAllHandledInOrder) {
  const int fd = Open();
  std::vector<std::uint8_t> two = AppFrame(0, 1, 0xFD, 0, "", 1);
  const auto second = AppFrame(1, 2, 0xFD, 1, "[]", 2);
  two.insert(two.end(), second.begin(), second.end());
  // A third frame split across two sends.
  const auto third = AppFrame(0, 1, 0xFD, 0, "{}", 3);
  // These 20 bytes include the length field but not the end of the frame, so the server must keep
  // the fragment until the rest comes.
  two.insert(two.end(), third.begin(), third.begin() + 20);
  ASSERT_EQ(write(fd, two.data(), two.size()), static_cast<ssize_t>(two.size()));
  MIO_Sleep_ms(50);
  ASSERT_EQ(write(fd, third.data() + 20, third.size() - 20),
            static_cast<ssize_t>(third.size() - 20));
  for (int label : {1, 2, 3}) {
    const auto reply = ReadFrame(fd);
    ASSERT_FALSE(reply.empty()) << label;
    EXPECT_EQ(reply[3], label);
  }
  std::lock_guard lock(g_lock);
  EXPECT_EQ(g_labels, (std::vector<int>{1, 2, 3}));
}

TEST_F(TcpServer, FourConnectionsAtMost) {
  std::vector<int> open;
  for (int i = 0; i < 4; ++i) open.push_back(Open());
  // connect returns once the kernel has the connection, which can be before the server counts it,
  // so the count is polled.
  for (int i = 0; i < 50 && server_->getConnNum() < 4; ++i) MIO_Sleep_ms(20);
  EXPECT_EQ(server_->getConnNum(), 4);
  const int fifth = Open();
  EXPECT_TRUE(ClosedByPeer(fifth));
  close(open[0]);
  // The descriptor is closed already and its number may be given to the next Open; left in the
  // list, it would be closed twice in TearDown.
  fds_.erase(fds_.begin());
  for (int i = 0; i < 50 && server_->getConnNum() > 3; ++i) MIO_Sleep_ms(20);
  const int again = Open();
  const auto frame = AppFrame(0, 1, 0xFD, 0, "", 9);
  ASSERT_EQ(write(again, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  EXPECT_FALSE(ReadFrame(again).empty());
}

TEST_F(TcpServer, ConnectionsOffAndOnAgain) {
  const int fd = Open();
  for (int i = 0; i < 50 && server_->getConnNum() < 1; ++i) MIO_Sleep_ms(20);
  server_->setConnEnable(0);
  EXPECT_EQ(server_->getConnNum(), 0) << "returns once the receive threads have ended";
  EXPECT_TRUE(ClosedByPeer(fd));
  // The server has to accept and then close: had connect been refused, the descriptor would be -1,
  // which poll skips, and the check would time out as false.
  EXPECT_TRUE(ClosedByPeer(Open())) << "no new connection while off";
  server_->setConnEnable(1);
  const int later = Open();
  const auto frame = AppFrame(0, 1, 0xFD, 0, "", 4);
  write(later, frame.data(), frame.size());
  EXPECT_FALSE(ReadFrame(later).empty());
}

TEST_F(TcpServer, AHandlerMayTurnItsOwnServerOff) {
  const int fd = Open();
  // Echo takes this flag with exchange, so one frame uses it up. It then calls setConnEnable on
  // the thread that runs the handler, where waiting for that thread itself would hang.
  g_disable_self = 1;
  const auto frame = AppFrame(0, 1, 0xFD, 0, "", 5);
  write(fd, frame.data(), frame.size());
  EXPECT_TRUE(ClosedByPeer(fd));
  EXPECT_EQ(server_->connEnable, 0);
}

TEST_F(TcpServer, SeveralWritersNeverInterleaveFrames) {
  const int fd = Open();
  for (int i = 0; i < 50 && server_->getConnNum() < 1; ++i) MIO_Sleep_ms(20);
  int conn = 0;
  // SendData needs the server's own descriptor for the connection, not the client's fd.
  for (const conn_fd_info &slot : server_->conn_fds)
    if (slot.conn_fd > 0) conn = slot.conn_fd;
  ASSERT_GT(conn, 0);
  constexpr int kWriters = 4, kFrames = 50;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      const auto frame = AppFrame(0, 1, 0xFD, 0, std::string(20000, static_cast<char>('a' + w)),
                                  static_cast<std::uint8_t>(w));
      for (int i = 0; i < kFrames; ++i) server_->SendData(conn, frame.data(), frame.size());
    });
  }
  int frames = 0;
  for (; frames < kWriters * kFrames; ++frames) {
    const auto f = ReadFrame(fd);
    if (f.empty()) break;
    const char expected = static_cast<char>('a' + f[3]);
    ASSERT_EQ(std::string(f.begin() + 36, f.end() - 2), std::string(20000, expected));
  }
  for (auto &t : writers) t.join();
  EXPECT_EQ(frames, kWriters * kFrames);
}

// A peer that sends and never reads fills both sides' buffers. The server's send gives up
// after its time-out and closes that connection, so the handler returns and the slot frees.
TEST_F(TcpServer, APeerThatNeverReadsIsClosedAfterTheSendTimeOut) {
  const unsigned device_value = g_tcp_timing.send_timeout_ms;
  g_tcp_timing.send_timeout_ms = 500;
  qclient::Connection peer;
  peer.set_receive_buffer(4096);
  ASSERT_TRUE(peer.Connect("127.0.0.1", static_cast<std::uint16_t>(port_)));
  const auto frame = AppFrame(0, 1, 0xFD, 0, std::string(30000, 'x'));
  // Echo answers each frame, and with nobody reading the replies the server's send blocks once the
  // buffers are full; the shortened time-out then lets the slot free within the 5 s polled below.
  ASSERT_GT(peer.SendUntilStalled(frame, 100, 100000), 0);
  for (int i = 0; i < 100 && server_->getConnNum() > 0; ++i) MIO_Sleep_ms(50);
  EXPECT_EQ(server_->getConnNum(), 0);
  g_tcp_timing.send_timeout_ms = device_value;
}

// The control port serves only registered clients: without its check it serves no one.
TEST(ControlPort, NoConnectionIsServedWithoutTheRegistrationCheck) {
  MIO_TCPServer *server = MIO_TCPServerCreate();
  ASSERT_TRUE(server->Init2("127.0.0.1", 0));
  // The socket is bound by now, so this does not move it; the client still connects through
  // BoundPort.
  server->port = 5400;
  server->CallbackReceiveData = Echo;
  server->StartListen();
  const int fd = Connect(server->BoundPort());
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(ClosedByPeer(fd));
  EXPECT_EQ(server->getConnNum(), 0);
  close(fd);
  server->Dispose();
}

}  // namespace
