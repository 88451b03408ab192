// Unit tests of the protocol test client: checksum, frame bytes against hand-written layouts,
// stream cutting, and the connection against a small fake server on 127.0.0.1.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "TestClient.h"

namespace qclient {
namespace {

using Bytes = std::vector<uint8_t>;

// Needed after any change to a finished frame's bytes between magic and checksum. The checksum
// takes the last two bytes, low byte first: 0x55B0 is stored as B0 55.
void Reseal(Bytes &f) {
  const uint16_t sum = Checksum(f.data(), f.size());
  f[f.size() - 2] = static_cast<uint8_t>(sum);
  f[f.size() - 1] = static_cast<uint8_t>(sum >> 8);
}

// A reply shaped as the device builds it: the request's headers echoed, magic AA 55, result.
Bytes ReplyTo(const Reply &req, uint8_t ack, const std::string &payload, uint32_t sum,
              uint32_t seq) {
  // BuildFrame makes a request frame, so the echoed fields go through it first and the three
  // leading bytes are then overwritten. The result code in f[2] is covered by the checksum, hence
  // the Reseal. sum and seq come from the caller, which lets a test number the pieces itself.
  Request r;
  r.code = req.code;
  r.packet_type = req.packet_type;
  r.label = req.label;
  r.access = req.access;
  r.base = req.base;
  r.sel = req.sel;
  r.arg = req.arg;
  r.ext = req.ext;
  r.payload = payload;
  r.packet_sum = sum;
  r.packet_seq = seq;
  Bytes f = BuildFrame(r);
  f[0] = 0xAA;
  f[1] = 0x55;
  f[2] = ack;
  Reseal(f);
  return f;
}

// One-connection TCP server on an ephemeral loopback port; `handler` runs on its thread for
// every complete frame received, and may answer through Send.
class FakeServer {
 public:
  using Handler = std::function<void(FakeServer &, const Reply &)>;

  // Listens before the constructor returns, so a test may connect at once: the kernel queues the
  // connection until the thread accepts it. The thread starts last because it uses the descriptor
  // opened here.
  explicit FakeServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port was left at 0, so bind picks a free one and getsockname reads back which.
    if (::bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(listen_fd_, 1) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
      ADD_FAILURE() << "fake server cannot listen";
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // The thread must end before the descriptors are closed, as it may still be polling them. It
  // sees stop_ within about 50 ms unless a handler is running.
  ~FakeServer() {
    stop_ = true;
    thread_.join();
    CloseClient();
    ::close(listen_fd_);
  }

  uint16_t port() const { return port_; }
  uint16_t peer_port() const { return peer_port_; }  // of the accepted client, 0 before
  // Returns a copy taken under the lock, because the server thread may append while the test looks
  // at the list.
  std::vector<Reply> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Called from the handler only.
  void Send(const Bytes &f) {
    for (size_t sent = 0; sent < f.size();) {
      // send may take only part of a large piece, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed peer into an error return; otherwise SIGPIPE would end the whole test program.
      ssize_t n = ::send(client_fd_, f.data() + sent, f.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }
  // Called by handlers and again by the destructor. The -1 makes a second call harmless and ends
  // both loops in Serve.
  void CloseClient() {
    if (client_fd_ >= 0) ::close(client_fd_);
    client_fd_ = -1;
  }

 private:
  bool Wait(int fd) {
    // The short wait is what lets the loops in Serve notice stop_ when nothing arrives.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 50) == 1;
  }

  // Accepts a single client, then gathers its bytes and hands over each complete frame. A frame
  // split over several reads stays in the buffer until the rest has come.
  void Serve() {
    while (!stop_ && client_fd_ < 0)
      if (Wait(listen_fd_)) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        client_fd_ = ::accept4(listen_fd_, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
        peer_port_ = ntohs(peer.sin_port);
      }
    Bytes in;
    while (!stop_ && client_fd_ >= 0) {
      if (!Wait(client_fd_)) continue;
      uint8_t chunk[4096];
      ssize_t n = ::recv(client_fd_, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      in.insert(in.end(), chunk, chunk + n);
      size_t used = 0;
      // One read may bring several frames, so parsing goes on until none is complete. The
      // descriptor is tested each time because the handler may have closed it.
      while (client_fd_ >= 0) {
        std::optional<Reply> req = ParseFrame(in.data(), in.size(), &used);
        // Erased before the test for a frame, since ParseFrame can report bytes to discard without
        // returning one.
        in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(used));
        if (!req) break;
        {
          // The request is stored before its handler runs, so a test that has received the answer
          // is sure to find the request in requests(). The lock ends with this block and is not
          // held while the handler sends.
          std::lock_guard lock(mutex_);
          requests_.push_back(*req);
        }
        handler_(*this, *req);
      }
    }
  }

  Handler handler_;
  int listen_fd_ = -1;
  int client_fd_ = -1;
  uint16_t port_ = 0;
  // Atomic because it is written on the server thread and read by the tests and by FakeDiscovery's
  // thread.
  std::atomic<uint16_t> peer_port_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Reply> requests_;
  std::thread thread_;
};

// The sum starts from 0x5555, which is what an all-zero frame gives, and leaves out two bytes at
// each end.
TEST(ClientFrame, ChecksumSumsBytesTwoToThreeBeforeTheEnd) {
  struct Case {
    const char *name;
    Bytes frame;
    uint16_t expected;
  };
  Bytes zero(20, 0);
  Bytes label1 = zero;
  label1[3] = 1;
  Bytes edges = zero;  // magic and checksum bytes are outside the sum
  edges[0] = edges[1] = edges[18] = edges[19] = 0xFF;
  // 176 bytes less two at each end leave 172, and 172 * 255 is 0xAB54. Adding 0x5555 gives
  // 0x100A9, of which the low 16 bits, 0x00A9, remain.
  Bytes wraps(176, 0xFF);  // 172 summed bytes of 0xFF carry past 16 bits
  const Case cases[] = {
      {"zero", zero, 0x5555},
      {"label 1", label1, 0x5556},
      {"edges not summed", edges, 0x5555},
      {"wraps", wraps, 0x00A9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Checksum(c.frame.data(), c.frame.size()), c.expected);
  }
  // A null pointer gives 0 whatever the length, not the 0x5555 of an empty sum.
  EXPECT_EQ(Checksum(nullptr, 20), 0);
}

// Compares whole frames with bytes written out by hand, so a moved field, a wrong byte order or a
// wrong length shows up. For the application read the summed bytes are 07, 30, 12, 01 and 11,
// together 0x5B; 0x5555 + 0x5B is 0x55B0, stored as B0 55.
TEST(ClientFrame, BuildsTheTableLayouts) {
  Request read;
  read.label = 7;
  read.access = kJsonRead;
  read.base = 0x11;
  read.sel = 0x00;

  // Nearly every field gets a value of its own, so two swapped fields cannot cancel out. The data
  // length is 27: 18 header bytes, 2 of extension and 7 of payload.
  Request write;
  write.code = 1;
  write.label = 0x42;
  write.source_add = 1;
  write.dest_add = 2;
  write.dev_type = 4;
  write.reg_address = 0x11223344;
  write.access = kJsonWrite;
  write.base = 0x12;
  write.sel = 0x09;
  write.arg = 0x0A0B0C0D;
  write.packet_sum = 3;
  write.packet_seq = 2;
  write.ext = "\xDE\xAD";
  write.payload = R"({"a":1})";

  Request legacy_read;
  legacy_read.packet_type = 0x01;
  legacy_read.label = 3;
  legacy_read.reg_address = 0x100;

  // Copies the read, so packet type 0x01 and register address 0x100 carry over.
  Request legacy_write = legacy_read;
  legacy_write.code = 1;
  legacy_write.label = 4;
  legacy_write.payload = "\x12\x34";

  struct Case {
    const char *name;
    Bytes built;
    Bytes expected;
  };
  const Case cases[] = {
      {"application read",
       BuildFrame(read),
       {0x55, 0xAA, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,        // magic .. BoardAdd
        0x00, 0x30, 0x00, 0x00, 0x00, 0x00, 0x12, 0x00,                    // Code .. DataLength 18
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // .. PacketSequece
        0x00, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00,                          // Sel .. Explen
        0xB0, 0x55}},
      {"application write with extension",
       BuildFrame(write),
       {0x55, 0xAA, 0x00, 0x42, 0x01, 0x02, 0x04, 0x00, 0x00, 0x00,        // magic .. BoardAdd
        0x01, 0x30, 0x44, 0x33, 0x22, 0x11, 0x1B, 0x00,                    // Code .. DataLength 27
        0x00, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  // .. PacketSequece
        0x09, 0x12, 0x0D, 0x0C, 0x0B, 0x0A, 0x02,                          // Sel .. Explen
        0xDE, 0xAD, '{',  '"',  'a',  '"',  ':',  '1',  '}',               // ext, payload
        0x79, 0x5A}},
      {"legacy read",
       BuildLegacyFrame(legacy_read, 8),
       {0x55, 0xAA, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
        0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x08, 0x00,              // asks 8 bytes, has none
        0x62, 0x55}},
      {"legacy write",
       BuildLegacyFrame(legacy_write),
       {0x55, 0xAA, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
        0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x12, 0x34,  //
        0xA4, 0x55}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.built, c.expected);
  }
}

TEST(ClientFrame, CutsFramesFromAStream) {
  // The length 21 is made up of 18 header bytes, 1 of extension and 2 of payload. With the 18
  // bytes before it and the checksum the frame has 41 bytes.
  const Bytes app_reply = {0xAA, 0x55, 0x43, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00,
                           0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x00, 0x15, 0x00,  // DataLength 21
                           0xFF, 0xFF, 0x01, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00,
                           0x00, 0x00, 0x0A, 0x11, 0x78, 0x56, 0x34, 0x12, 0x01,  // Sel .. Explen 1
                           'x',  'o',  'k',  0x68, 0x5A};
  const Bytes legacy_reply = {0xAA, 0x55, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                              0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0xBE, 0xEF, 0x09, 0x57};
  // Two frames back to back, as one read from a socket may deliver them; the first must be cut
  // without touching the second.
  Bytes stream = app_reply;
  stream.insert(stream.end(), legacy_reply.begin(), legacy_reply.end());

  size_t used = 0;
  std::optional<Reply> r = ParseFrame(stream.data(), stream.size(), &used);
  ASSERT_TRUE(r);
  EXPECT_EQ(used, app_reply.size());
  EXPECT_TRUE(r->checksum_ok);
  EXPECT_EQ(r->ack, 67);
  EXPECT_EQ(r->label, 7);
  EXPECT_EQ(r->data_length, 21);
  ASSERT_TRUE(r->has_app_header);
  EXPECT_EQ(r->access, 1);
  EXPECT_EQ(r->packet_sum, 2u);
  EXPECT_EQ(r->packet_seq, 1u);
  EXPECT_EQ(r->base, 0x11);
  EXPECT_EQ(r->sel, 0x0A);
  EXPECT_EQ(r->arg, 0x12345678u);
  EXPECT_EQ(r->ext, "x");
  EXPECT_EQ(r->payload, "ok");
  EXPECT_EQ(r->raw, app_reply);

  // used serves as the offset going in and is overwritten by the call. The result counts from the
  // pointer passed, not from the start of the stream.
  r = ParseFrame(stream.data() + used, stream.size() - used, &used);
  ASSERT_TRUE(r);
  EXPECT_EQ(used, legacy_reply.size());
  EXPECT_TRUE(r->checksum_ok);
  EXPECT_FALSE(r->has_app_header);
  EXPECT_EQ(r->payload, "\xBE\xEF");

  // One byte short, or not even a header: wait for more, consume nothing.
  EXPECT_FALSE(ParseFrame(app_reply.data(), app_reply.size() - 1, &used));
  EXPECT_EQ(used, 0u);
  // The smallest frame has 20 bytes, 18 of header and 2 of checksum, so 19 can never be complete.
  EXPECT_FALSE(ParseFrame(app_reply.data(), 19, &used));
  EXPECT_EQ(used, 0u);

  // Bytes before a magic are reported for discarding; a bad checksum is parsed and flagged.
  Bytes noisy = {0x00, 0x13};
  noisy.insert(noisy.end(), legacy_reply.begin(), legacy_reply.end());
  noisy.back() ^= 0xFF;
  // Noise yields no frame even though a complete one follows it. The caller has to drop the
  // reported 2 bytes and call again, as the next lines do.
  EXPECT_FALSE(ParseFrame(noisy.data(), noisy.size(), &used));
  EXPECT_EQ(used, 2u);
  r = ParseFrame(noisy.data() + 2, noisy.size() - 2, &used);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->checksum_ok);
}

TEST(ClientFrame, NamesResultCodes) {
  EXPECT_STREQ(AckName(0), "ACK_OK");
  EXPECT_STREQ(AckName(33), "ACK_BACKBOARD_FPGA_ERROR");
  EXPECT_STREQ(AckName(68), "ACK_NEED_SYNC");
  EXPECT_STREQ(AckName(7), "ACK_UNKNOWN");
}

TEST(ClientConnection, ReadAllFetchesEveryPiece) {
  struct Case {
    size_t size;
    uint32_t pieces;
  };
  // The sizes sit on the edge of a piece: 61440 bytes just fit in one, one byte more needs a
  // second, and 100000 leaves a second piece of 38560 bytes.
  for (const Case c : {Case{61440, 1}, Case{61441, 2}, Case{100000, 2}}) {
    SCOPED_TRACE(c.size);
    std::string body(c.size, '\0');
    // 251 does not divide the piece size, so the second piece starts with the value 196 instead of
    // 0. A piece repeated or put in the wrong place therefore changes the body.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 251);

    // Answers as the device does: one frame up to a piece's size, else numbered pieces, and
    // silence for a piece request that does not match the pending reply.
    FakeServer fake([&body](FakeServer &s, const Reply &req) {
      if (req.packet_seq == 0 && body.size() <= kPieceSize) {
        s.Send(ReplyTo(req, 0, body, req.packet_sum, 0));
        return;
      }
      // Division rounded up: (100000 + 61439) / 61440 gives 2.
      const auto sum = static_cast<uint32_t>((body.size() + kPieceSize - 1) / kPieceSize);
      const uint32_t k = req.packet_seq;
      // The first request may carry any total, as the client cannot know it yet. A later one must
      // repeat the total from the first reply, or ReadAll runs into its time-out and the test
      // fails.
      if (k != 0 && (k >= sum || req.packet_sum != sum)) return;
      s.Send(ReplyTo(req, 0, body.substr(k * kPieceSize, kPieceSize), sum, k));
    });
    Connection conn;
    ASSERT_TRUE(conn.Connect("127.0.0.1", fake.port()));

    Request req;
    req.label = 21;
    req.access = kJsonRead;
    req.base = 0x11;
    req.sel = 0x00;
    Reply first;
    std::optional<std::string> all = conn.ReadAll(req, 3000, &first);
    ASSERT_TRUE(all);
    // A plain truth test keeps up to 100000 bytes of body out of the failure message; only the
    // size is shown.
    EXPECT_TRUE(*all == body) << "payload of " << all->size() << " bytes differs";
    // Holds for all three cases, because each body fills at least one whole piece.
    EXPECT_EQ(first.data_length, kAppHeaderSize + kPieceSize);

    const std::vector<Reply> asked = fake.requests();
    ASSERT_EQ(asked.size(), c.pieces);
    for (uint32_t k = 0; k < asked.size(); ++k) {
      EXPECT_EQ(asked[k].packet_seq, k);
      if (k > 0) {
        EXPECT_EQ(asked[k].packet_sum, c.pieces);
      }
      EXPECT_EQ(asked[k].label, 21);
      EXPECT_EQ(asked[k].base, 0x11);
      EXPECT_EQ(asked[k].sel, 0x00);
      EXPECT_EQ(asked[k].access, kJsonRead);
    }
  }
}

// The server announces two pieces, sends one and hangs up. ReadAll must fail instead of returning
// half a payload, yet still fill in the first reply, whose total of 2 is checked.
TEST(ClientConnection, ReadAllFailsWhenThePeerClosesBetweenPieces) {
  FakeServer fake([](FakeServer &s, const Reply &req) {
    s.Send(ReplyTo(req, 0, std::string(kPieceSize, 'x'), 2, 0));
    s.CloseClient();
  });
  Connection conn;
  ASSERT_TRUE(conn.Connect("127.0.0.1", fake.port()));
  Request req;
  req.base = 0x11;
  Reply first;
  EXPECT_FALSE(conn.ReadAll(req, 3000, &first));
  EXPECT_EQ(first.packet_sum, 2u);
  EXPECT_TRUE(conn.Closed(3000));
  EXPECT_FALSE(conn.Receive(100));
}

// Puts an event and an answer with a foreign label ahead of the real answer. Call has to pass over
// both, keep each in its own list and return only the reply with its label.
TEST(ClientConnection, CallSetsEventsAsideAndAcknowledgesThem) {
  FakeServer fake([](FakeServer &s, const Reply &req) {
    if (req.packet_type == kEventPacket) return;  // an acknowledgement has no answer
    // Only the first request, label 5, triggers the extra frames; the later one with label 7 gets
    // a plain answer.
    if (req.label == 5) {
      Request ev;
      ev.code = 0x18;
      ev.packet_type = kEventPacket;
      ev.label = 9;
      ev.dev_type = 4;
      ev.dest_add = 0xFE;
      ev.access = kJsonEventRead;
      ev.base = 0x11;
      ev.sel = 0x02;
      ev.arg = 3;
      ev.payload = R"({"slot":3})";
      s.Send(BuildFrame(ev));
      // A copy of the request with another label, so the answer built from it differs from the
      // real one in the label the client matches on.
      Reply stray = req;
      stray.label = 6;
      s.Send(ReplyTo(stray, 0, "", 0, 0));
    }
    s.Send(ReplyTo(req, 0, R"({"ok":1})", 0, 0));
  });
  Connection conn;
  ASSERT_TRUE(conn.Connect("127.0.0.1", fake.port()));

  Request req;
  req.label = 5;
  req.base = 0x11;
  std::optional<Reply> r = conn.Call(req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->label, 5);
  EXPECT_EQ(r->payload, R"({"ok":1})");
  EXPECT_TRUE(r->checksum_ok);

  ASSERT_EQ(conn.events().size(), 1u);
  // A copy, so the acknowledgement below does not depend on the connection's list staying
  // unchanged.
  const Reply event = conn.events().front();
  EXPECT_TRUE(event.IsEvent());
  EXPECT_EQ(event.label, 9);
  EXPECT_EQ(event.base, 0x11);
  EXPECT_EQ(event.sel, 0x02);
  EXPECT_EQ(event.arg, 3u);
  EXPECT_EQ(event.payload, R"({"slot":3})");
  ASSERT_EQ(conn.unmatched().size(), 1u);
  EXPECT_EQ(conn.unmatched().front().label, 6);

  ASSERT_TRUE(conn.AckEvent(event, 0));
  // A request split in two writes arrives whole; its answer also proves the ack was read.
  req.label = 7;
  // The cut after 10 bytes falls inside the 18-byte header, so the server must hold the first part
  // until the second arrives.
  ASSERT_TRUE(conn.SendSplit(BuildFrame(req), 10));
  ASSERT_TRUE(conn.WaitReply(7, 3000));
  // Nothing further may come: the acknowledgement gets no answer, and the peer is expected to keep
  // the connection open.
  EXPECT_FALSE(conn.Receive(50));
  EXPECT_FALSE(conn.peer_closed());

  const std::vector<Reply> got = fake.requests();
  ASSERT_EQ(got.size(), 3u);
  // The order of arrival is request 5, acknowledgement, request 7. The acknowledgement carries the
  // reply magic AA 55 and the event's label 9, and its 20 bytes are header and checksum with no
  // data.
  const Reply &ack = got[1];
  EXPECT_EQ(ack.head0, 0xAA);
  EXPECT_EQ(ack.head1, 0x55);
  EXPECT_EQ(ack.ack, 0);
  EXPECT_EQ(ack.label, 9);
  EXPECT_EQ(ack.packet_type, kEventPacket);
  EXPECT_EQ(ack.dev_type, 4);
  EXPECT_EQ(ack.raw.size(), 20u);
  EXPECT_TRUE(ack.checksum_ok);
  EXPECT_EQ(got[2].label, 7);
}

// The discovery port on an ephemeral loopback port, answering as the device does: the 77
// fixed bytes, then one 7-byte entry per registered client. A link request registers the
// announced port; a control request grants control when `grant` is set. An entry shows
// "connected" once `tcp` has accepted a connection from its port.
class FakeDiscovery {
 public:
  // Keeps a reference to the server, which must outlive this object; a test has to declare the
  // FakeServer first. As there, the socket is bound before the thread starts, so a datagram sent
  // early waits in the socket.
  FakeDiscovery(const FakeServer &tcp, bool answer_link, bool grant)
      : tcp_(tcp), answer_link_(answer_link), grant_(grant) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
      ADD_FAILURE() << "fake discovery cannot bind";
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // Joined before the close, since the thread may still be polling or sending on the socket.
  ~FakeDiscovery() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  std::vector<std::string> keywords() {
    std::lock_guard lock(mutex_);
    return keywords_;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      uint8_t in[256];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n =
          ::recvfrom(fd_, in, sizeof in, 0, reinterpret_cast<sockaddr *>(&from), &len);
      // The port sits in bytes 20 and 21, so a shorter datagram cannot hold one and is ignored.
      if (n < 22) continue;
      // Both keywords are 17 characters long, colon included.
      const std::string keyword(reinterpret_cast<const char *>(in), 17);
      // Low byte first: D8 0E is 0x0ED8, port 3800.
      const auto port = static_cast<uint16_t>(in[20] | in[21] << 8);
      {
        std::lock_guard lock(mutex_);
        keywords_.push_back(keyword);
      }
      if (keyword == "reqQUORVEST_LINK:") {
        // The keyword is recorded but nothing is registered or sent back, so the join has to give
        // up at its link step.
        if (!answer_link_) continue;
        registered_ = port;
      } else if (keyword == "reqQUORVEST_CTRL:") {
        // Like the device, slow enough that a connection made just before is accepted.
        for (int i = 0; i < 100 && tcp_.peer_port() != registered_; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Control goes only to the registered port, and a request from another port takes it away
        // again.
        control_ = grant_ && port == registered_;
      }
      // With no client registered the answer is just these 77 bytes; a registered one makes it 84.
      Bytes answer(77, 0);
      std::memcpy(answer.data(), "rspQUORVEST:", 12);
      if (registered_ != 0) {
        answer[76] = 1;
        // Bit 0 is control and bit 1 is connected, so a client with both shows 0x03.
        const uint8_t ctrl = static_cast<uint8_t>((control_ ? 0x01 : 0) |
                                                  (tcp_.peer_port() == registered_ ? 0x02 : 0));
        // Four address bytes, the port low byte first and the flags make up the 7 bytes.
        const Bytes entry = {
            127, 0, 0, 1, static_cast<uint8_t>(registered_), static_cast<uint8_t>(registered_ >> 8),
            ctrl};
        answer.insert(answer.end(), entry.begin(), entry.end());
      }
      ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr *>(&from), len);
    }
  }

  const FakeServer &tcp_;
  const bool answer_link_, grant_;
  int fd_ = -1;
  uint16_t port_ = 0;
  // This and control_ are touched only by the serving thread, so they need no lock.
  uint16_t registered_ = 0;
  bool control_ = false;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> keywords_;
  std::thread thread_;
};

// Each failing case breaks one step and expects the join to name that step and go no further. The
// request count proves it: no read reaches the server unless control was granted, and a refused
// first read is not followed by a second.
TEST(ClientJoin, RegistersConnectsFromTheAnnouncedPortTakesControlAndSyncs) {
  struct Case {
    const char *name;
    bool answer_link, grant;
    uint8_t sync_ack;
    PcJoin::Step failed_at;
    size_t requests;  // reads the device got
  };
  const Case cases[] = {
      {"joined", true, true, 0, PcJoin::kDone, 2},
      {"no link answer", false, true, 0, PcJoin::kLink, 0},
      {"control refused", true, false, 0, PcJoin::kControl, 0},
      {"full detail refused", true, true, 68, PcJoin::kSync, 1},
  };
  std::string body(100000, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The full detail in two pieces, as the device serves a reply above a piece's size.
    FakeServer tcp([&body, &c](FakeServer &s, const Reply &req) {
      if (c.sync_ack != 0) {
        s.Send(ReplyTo(req, c.sync_ack, "", 0, 0));
        return;
      }
      const uint32_t k = req.packet_seq;
      // The total is fixed at 2, which fits the body: 100000 bytes are one full piece of 61440 and
      // one of 38560.
      s.Send(ReplyTo(req, 0, body.substr(k * kPieceSize, kPieceSize), 2, k));
    });
    // Declared after tcp and so destroyed before it, which keeps the reference it holds valid
    // until its thread has ended.
    FakeDiscovery udp(tcp, c.answer_link, c.grant);
    Connection conn;
    const PcJoin join = JoinAsPc(conn, "127.0.0.1", udp.port(), tcp.port(), 3000, 500);
    EXPECT_EQ(join.failed_at, c.failed_at) << PcJoinStepName(join.failed_at);
    const std::vector<Reply> reads = tcp.requests();
    EXPECT_EQ(reads.size(), c.requests);
    // The checks below are about a completed join and would fail for the other cases.
    if (c.failed_at != PcJoin::kDone) continue;

    // The server must have seen the connection come from the very port that was announced over
    // UDP.
    EXPECT_EQ(tcp.peer_port(), join.port);
    // Comparing the whole list shows that each request was sent exactly once, with the link before
    // control.
    EXPECT_EQ(udp.keywords(), (std::vector<std::string>{"reqQUORVEST_LINK:", "reqQUORVEST_CTRL:"}));
    EXPECT_TRUE(join.full_detail == body) << join.full_detail.size() << " bytes";
    EXPECT_EQ(join.sync.packet_sum, 2u);
    for (const Reply &r : reads) {
      EXPECT_EQ(r.base, 0x11);
      EXPECT_EQ(r.sel, 0x00);
      EXPECT_EQ(r.access, kJsonRead);
      EXPECT_EQ(r.code, 0);
    }
  }
}

}  // namespace
}  // namespace qclient
