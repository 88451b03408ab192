// The control port's clients against the protocol manager served on the loopback address:
// discovery and registration over UDP, connecting from the announced port, control and
// its hand-over, the data-version, busy and power gates, Companion clients, record
// maintenance, events and their acknowledgements, multi-packet replies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BUSL_AuxiliaryFuncManage.h"
#include "BUSL_BoxManage.h"
#include "DAT_ProtocolHelper.h"
#include "DAT_ProtocolQuor.h"
#include "DAT_ProtocolUdp.h"
#include "ProtocolFrames.h"
#include "TestClient.h"
#include "TestSupport.h"
#include "busl_ddr_manage.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::LogCapture;

constexpr std::uint8_t kTestGroup = 0xEE;
constexpr std::size_t kHugeReply = 100000;
int g_writes = 0;
int g_event_reads = 0;

int HugeRead(DAT_ProtocolQuor *r) {
  char *out = reinterpret_cast<char *>(r->App4th.apro_data);
  out[0] = '"';
  std::memset(out + 1, 'q', kHugeReply - 2);
  out[kHugeReply - 1] = '"';
  out[kHugeReply] = '\0';
  return ACK_OK;
}
// An answer that just fits one frame on the panel port.
int FrameRead(DAT_ProtocolQuor *r) {
  char *out = reinterpret_cast<char *>(r->App4th.apro_data);
  std::memset(out, ' ', 60000);
  std::memcpy(out + 59998, "{}", 3);
  return ACK_OK;
}
int CountedWrite(DAT_ProtocolQuor *) {
  ++g_writes;
  return ACK_OK;
}
int EventRead(DAT_ProtocolQuor *r) {
  ++g_event_reads;
  std::strcpy(reinterpret_cast<char *>(r->App4th.apro_data), "{\"event\":1}");
  return ACK_OK;
}
const DAT_ProcessorStru kTestRows[] = {
    {0x01, "Test huge read", HugeRead, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x02, "Test write", nullptr, CountedWrite, nullptr, nullptr, EventRead, nullptr},
    {0x03, "Test frame read", FrameRead, nullptr, nullptr, nullptr, nullptr, nullptr},
};
// The device group: a full detail large enough for pieces, and the group-infos event,
// which goes to every client.
const DAT_ProcessorStru kDeviceRows[] = {
    {0x00, "Device Full Detail", HugeRead, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x0A, "Device Group Infos", nullptr, nullptr, nullptr, nullptr, EventRead, nullptr},
};

using Udp = qclient::UdpSocket;
using qclient::FreeTcpPort;
using qclient::RegistrationDatagram;

qclient::Request Write(std::uint8_t base, std::uint8_t sel, std::uint8_t label) {
  qclient::Request r;
  r.code = 1;
  r.label = label;
  r.access = qclient::kJsonWrite;
  r.base = base;
  r.sel = sel;
  r.payload = "{}";
  return r;
}
qclient::Request Read(std::uint8_t base, std::uint8_t sel, std::uint8_t label) {
  qclient::Request r;
  r.code = 0;
  r.label = label;
  r.access = qclient::kJsonRead;
  r.base = base;
  r.sel = sel;
  return r;
}

// The pacing pauses the port took, in order. The recorder does not sleep: the pauses'
// lengths are only tags.
constexpr unsigned kAfterAnswer = 7, kBeforeLinkAnswer = 11;
std::mutex g_pauses_mutex;
std::vector<unsigned> g_pauses;
void RecordPause(unsigned ms) {
  std::lock_guard<std::mutex> lock(g_pauses_mutex);
  g_pauses.push_back(ms);
}
std::vector<unsigned> Pauses(std::size_t at_least) {
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard<std::mutex> lock(g_pauses_mutex);
      if (g_pauses.size() >= at_least) return g_pauses;
    }
    usleep(10000);
  }
  std::lock_guard<std::mutex> lock(g_pauses_mutex);
  return g_pauses;
}

class Clients : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DAT_RegisterProcessor(kTestGroup, kTestRows, 3);
    DAT_RegisterProcessor(0x11, kDeviceRows, 2);
  }
  void SetUp() override {
    saved_ = g_udp_timing;
    g_udp_timing.after_datagram_ms = kAfterAnswer;
    g_udp_timing.before_link_answer_ms = kBeforeLinkAnswer;
    g_udp_timing.pause = RecordPause;
    {
      std::lock_guard<std::mutex> lock(g_pauses_mutex);
      g_pauses.clear();
    }
    g_udp_timing.notice_gap_ms = 0;
    g_udp_timing.notice_to_sender = true;
    g_udp_timing.notice_port = notice_.port();
    g_writes = g_event_reads = 0;
    BUSL_ProtocolListenOnLoopbackForTests(true);
    root_ = BUSL_CreateBoxManageStruct();
    MIO_pthread_lock_init(EN_LOCK_RW, &root_->rwlock_aux_tcp, nullptr, ROOT_LOCK_NAME);
    root_->AuxiliaryManage = BUSL_CreateAuxiliaryFuncManageStruct();
    root_->AuxiliaryManage->Init();
    root_->AuxiliaryManage->Load();  // powered on
    root_->ProjectManage = BUSL_CreateProjectManageStruct();
    root_->UpgradeManage = BUSL_CreateUpgradeManageStruct();
    gpBoxManage = root_;
    root_->ProtocolManage = BUSL_CreateProtocolManageStruct();
    root_->ProtocolManage->Init();
    manager_ = root_->ProtocolManage.get();
    control_port_ = manager_->TCPServer2->BoundPort();
    udp_port_ = manager_->UDPReceiver->BoundPort();
  }
  void TearDown() override {
    root_->ProtocolManage.reset();
    gpBoxManage = nullptr;
    root_->Dispose();
    BUSL_ProtocolListenOnLoopbackForTests(false);
    g_udp_timing = saved_;
  }

  Bytes Ask(Udp &udp, const Bytes &datagram) {
    udp.Send("127.0.0.1", static_cast<std::uint16_t>(udp_port_), datagram);
    auto answer = udp.Receive(10000);
    EXPECT_TRUE(answer.has_value()) << "no answer to a datagram";
    // A missing answer still has the answer's largest size, so the checks on it fail
    // without reading past it.
    return answer.value_or(Bytes(77 + 7 * TCP_CONN_MAX, 0xFF));
  }
  Bytes Discover(Udp &udp) {
    const char *k = "reqQUORVEST:";
    return Ask(udp, Bytes(k, k + 12));
  }
  // Registers and connects from the announced port.
  std::unique_ptr<qclient::Connection> Join(Udp &udp, Bytes *answer = nullptr) {
    const std::uint16_t port = FreeTcpPort();
    Bytes a = Ask(udp, RegistrationDatagram("reqQUORVEST_LINK:", port));
    if (answer != nullptr) *answer = a;
    auto c = std::make_unique<qclient::Connection>();
    EXPECT_TRUE(c->Connect("127.0.0.1", static_cast<std::uint16_t>(control_port_), port));
    // Any answer shows the connection was accepted (the group infos need no control).
    EXPECT_TRUE(c->Call(Read(0x11, 0x0A, 0xF0)).has_value());
    ports_.push_back(port);
    return c;
  }
  std::uint8_t AckOf(qclient::Connection &c, const qclient::Request &r) {
    auto reply = c.Call(r);
    return reply ? reply->ack : 0xFF;
  }
  _clientArray_t &Record(int i) { return manager_->TCPServer2->linkInfo.clientArray[i]; }

  LogCapture log_;
  DAT_UdpTiming saved_;
  Udp notice_;
  BUSL_BoxManage *root_ = nullptr;
  BUSL_ProtocolManage *manager_ = nullptr;
  int control_port_ = 0;
  int udp_port_ = 0;
  std::vector<std::uint16_t> ports_;
};

TEST_F(Clients, DiscoveryAnswerLayout) {
  Udp udp;
  const Bytes empty = Discover(udp);
  ASSERT_EQ(empty.size(), 77u);
  EXPECT_EQ(std::string(empty.begin(), empty.begin() + 13), std::string("rspQUORVEST:\0", 13));
  EXPECT_EQ(Bytes(empty.begin() + 13, empty.begin() + 15), (Bytes{0x00, 0x03}));
  EXPECT_EQ(Bytes(empty.begin() + 15, empty.begin() + 17),
            (Bytes{static_cast<std::uint8_t>(CTRL_CARD), 0x75}));
  EXPECT_EQ(Bytes(empty.begin() + 31, empty.begin() + 35), (Bytes{0, 0, 0, 1}));  // "1.0.0.0"
  EXPECT_EQ(Bytes(empty.begin() + 35, empty.begin() + 43),
            (Bytes{2, 3, 0x18, 0x15, 0x00, 0xF0, 0x00, 0x00}));
  EXPECT_EQ(empty[43], 32);
  EXPECT_EQ(empty[76], 0);

  Udp a, b;
  auto first = Join(a);
  auto second = Join(b);
  const Bytes two = Discover(udp);
  ASSERT_EQ(two.size(), 91u);
  EXPECT_EQ(two[76], 2);
  // Address reversed, the announced port, control and connected for the first client.
  EXPECT_EQ(Bytes(two.begin() + 77, two.begin() + 81), (Bytes{1, 0, 0, 127}));
  EXPECT_EQ(two[81] | two[82] << 8, ports_[0]);
  EXPECT_EQ(two[83], 0x03);
  EXPECT_EQ(two[90], 0x02);  // the second: connected, not in control
}

TEST_F(Clients, ControlIsHandedOverAndTheDataVersionGuardsWrites) {
  Udp a, b;
  auto first = Join(a);
  // The only client holds control, and the device's version starts at the client's.
  EXPECT_EQ(AckOf(*first, Write(kTestGroup, 0x02, 1)), ACK_OK);
  EXPECT_EQ(g_writes, 1);
  EXPECT_EQ(manager_->mainDataVersion, 2u);
  auto second = Join(b);
  EXPECT_EQ(AckOf(*second, Write(kTestGroup, 0x02, 2)), ACK_DEVICE_IS_CONTROLLED);
  EXPECT_EQ(AckOf(*second, Read(kTestGroup, 0x01, 3)), ACK_DEVICE_IS_CONTROLLED);
  // The group infos are read without control.
  EXPECT_EQ(AckOf(*second, Read(0x11, 0x0A, 4)), ACK_PROTOCOL_NOTVALIDCMD);

  const Bytes granted = Ask(b, RegistrationDatagram("reqQUORVEST_CTRL:", ports_[1]));
  ASSERT_EQ(granted.size(), 91u);
  EXPECT_EQ(granted[90], 0x03);
  // The notice: the same answer three times.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(notice_.Receive(10000).value_or(Bytes{}), granted);
  // In control now, but behind the device's data.
  EXPECT_EQ(AckOf(*second, Write(kTestGroup, 0x02, 5)), ACK_NEED_SYNC);
  EXPECT_EQ(AckOf(*first, Write(kTestGroup, 0x02, 6)), ACK_DEVICE_IS_CONTROLLED);
  EXPECT_EQ(g_writes, 1);
  // The system-time write needs no sync (its group is not here: it answers "not valid").
  EXPECT_EQ(AckOf(*second, Write(0xFC, 0x0C, 7)), ACK_PROTOCOL_NOTVALIDCMD);
  // Reading the whole device state, all its pieces, brings the client in step.
  ASSERT_TRUE(second->ReadAll(Read(0x11, 0x00, 8)).has_value());
  EXPECT_EQ(AckOf(*second, Write(kTestGroup, 0x02, 9)), ACK_OK);
}

TEST_F(Clients, RefusedControlRequestsAreAnsweredWithoutANotice) {
  Udp a, b;
  auto first = Join(a);
  auto second = Join(b);
  BUSL_ProtocolManage::thread_busy_set(1);  // e.g. a log export
  BUSL_ProtocolManage::thread_busy_set(1);  // and a capture
  BUSL_ProtocolManage::thread_busy_set(0);  // the capture ends: still busy
  const Bytes refused = Ask(b, RegistrationDatagram("reqQUORVEST_CTRL:", ports_[1]));
  ASSERT_EQ(refused.size(), 91u);
  EXPECT_EQ(refused[90], 0x02);
  EXPECT_FALSE(notice_.Receive(300).has_value());
  BUSL_ProtocolManage::thread_busy_set(2);  // the export ends
  EXPECT_EQ(Ask(b, RegistrationDatagram("reqQUORVEST_CTRL:", ports_[1]))[90], 0x03);
  // A request of another UDP version is not answered.
  b.Send("127.0.0.1", static_cast<std::uint16_t>(udp_port_),
         RegistrationDatagram("reqQUORVEST_CTRL:", ports_[1], 2));
  EXPECT_FALSE(b.Receive(300).has_value());
}

TEST_F(Clients, ProjectUpgradeAndPowerGates) {
  Udp a;
  auto c = Join(a);
  root_->ProjectManage->project.isProjecting = 1;
  EXPECT_EQ(AckOf(*c, Write(kTestGroup, 0x02, 1)), ACK_DEVICE_BUSY);
  EXPECT_EQ(AckOf(*c, Write(0xFC, 0x0C, 2)), ACK_DEVICE_BUSY);
  root_->ProjectManage->project.isProjecting = 0;
  root_->UpgradeManage->sta = UPGRADEING;
  EXPECT_EQ(AckOf(*c, Write(kTestGroup, 0x02, 3)), ACK_DEVICE_BUSY);
  EXPECT_EQ(AckOf(*c, Write(0xFC, 0x0C, 4)), ACK_PROTOCOL_NOTVALIDCMD);  // passes the gate
  root_->UpgradeManage->sta = NO_UPGRADE;
  BUSL_DevicePwrOff();
  EXPECT_EQ(AckOf(*c, Write(kTestGroup, 0x02, 5)), ACK_DEVICE_POWER_OFF);
  auto read = c->Call(Read(kTestGroup, 0x01, 6));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->ack, ACK_DEVICE_POWER_OFF);
  EXPECT_TRUE(read->payload.empty());
  root_->AuxiliaryManage->Load();
  EXPECT_EQ(g_writes, 0);
}

TEST_F(Clients, OnlyRegisteredPeersAreServed) {
  qclient::Connection stranger;
  ASSERT_TRUE(stranger.Connect("127.0.0.1", static_cast<std::uint16_t>(control_port_)));
  EXPECT_TRUE(stranger.Closed(2000));
  // Four records at most; the same client announcing the same port again gets none more.
  Udp u[5];
  std::vector<std::uint16_t> ports;
  for (int i = 0; i < 4; ++i) {
    ports.push_back(FreeTcpPort());
    Ask(u[i], RegistrationDatagram("reqQUORVEST_LINK:", ports.back()));
  }
  EXPECT_EQ(Discover(u[0])[76], 4);
  EXPECT_EQ(Ask(u[4], RegistrationDatagram("reqQUORVEST_LINK:", FreeTcpPort()))[76], 4);
  EXPECT_EQ(Ask(u[0], RegistrationDatagram("reqQUORVEST_LINK:", ports[0]))[76], 4);
  EXPECT_EQ(log_.Count("LINK is Register at 2times"), 1);
  // Registered more than 5 s ago and never connected: freed by the next request.
  {
    MIO_LockGuard lock(manager_->TCPServer2->mutex, "MIO_TCPServer", LOG_OFF);
    for (int i = 0; i < 4; ++i) Record(i).regTime.tv_sec -= 6;
  }
  EXPECT_EQ(Discover(u[0])[76], 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Record(i).dataVersion, 0u);
}

TEST_F(Clients, CompanionTakesControlWithEachWriteAndIsNeverVersionChecked) {
  Udp a, b;
  auto first = Join(a);
  EXPECT_EQ(AckOf(*first, Write(kTestGroup, 0x02, 1)), ACK_OK);  // the device's version moves
  Ask(b, RegistrationDatagram("reqQUORVEST_LINK:", CLIENT_PORT_COMPANION));
  qclient::Connection companion;
  ASSERT_TRUE(
      companion.Connect("127.0.0.1", static_cast<std::uint16_t>(control_port_), FreeTcpPort()));
  EXPECT_EQ(AckOf(companion, Write(kTestGroup, 0x02, 2)), ACK_OK);
  EXPECT_EQ(AckOf(*first, Write(kTestGroup, 0x02, 3)), ACK_DEVICE_IS_CONTROLLED);
  EXPECT_EQ(AckOf(companion, Write(kTestGroup, 0x02, 4)), ACK_OK);
  EXPECT_EQ(g_writes, 3);
  const Bytes answer = Discover(a);
  ASSERT_EQ(answer.size(), 91u);
  EXPECT_EQ(answer[90], 0x07);  // control, connected, Companion
}

TEST_F(Clients, UpgradeClientGetsControlBackWhenItRegistersAgain) {
  Udp a, b;
  auto first = Join(a);
  root_->UpgradeManage->sta = UPGRADEING;
  std::memcpy(root_->UpgradeManage->ctrlClient.IpAddr, "\x01\x00\x00\x7f", 4);
  Bytes answer;
  auto again = Join(b, &answer);
  ASSERT_EQ(answer.size(), 91u);
  EXPECT_EQ(answer[83], 0x02);  // the first record lost control: connected only
  EXPECT_EQ(answer[90], 0x01);  // the new one has it (not connected yet at the answer)
  root_->UpgradeManage->sta = NO_UPGRADE;
}

TEST_F(Clients, ShortDiscoveryAndNetworkChange) {
  Udp u;
  const char *k = "rqTalVo:";
  Bytes shortq(k, k + 8);
  Bytes lone = Ask(u, shortq);
  ASSERT_EQ(lone.size(), 24u);
  EXPECT_EQ(std::string(lone.begin(), lone.begin() + 16), "rpTalVo:App,0161");
  auto c = Join(u);
  const Bytes with = Ask(u, shortq);
  ASSERT_EQ(with.size(), 28u);
  EXPECT_EQ(Bytes(with.begin() + 24, with.end()), (Bytes{1, 0, 0, 127}));
}

Bytes Cut(Bytes datagram, std::size_t length) {
  datagram.resize(length);
  return datagram;
}

TEST_F(Clients, OnlyAnsweredRequestsHoldThePort) {
  Udp u;
  const char *partial = "reqQUORVEST";
  const Bytes dropped[] = {
      Bytes{},
      Bytes{'j', 'u', 'n', 'k'},
      Bytes(partial, partial + 11),
      RegistrationDatagram("reqQUORVEST_LINK:", FreeTcpPort(), 2),
      RegistrationDatagram("reqQUORVEST_CTRL:", FreeTcpPort(), 2),
      // Cut before or inside the announced port, which would be read from stale bytes.
      Cut(RegistrationDatagram("reqQUORVEST_LINK:", FreeTcpPort()), 20),
      Cut(RegistrationDatagram("reqQUORVEST_CTRL:", FreeTcpPort()), 21),
  };
  for (const Bytes &d : dropped) u.Send("127.0.0.1", static_cast<std::uint16_t>(udp_port_), d);
  EXPECT_EQ(Discover(u).size(), 77u);
  EXPECT_EQ(Ask(u, RegistrationDatagram("reqQUORVEST_LINK:", FreeTcpPort())).size(), 84u);
  // The discovery answer's pause, and the link answer's two.
  EXPECT_EQ(Pauses(3), (std::vector<unsigned>{kAfterAnswer, kBeforeLinkAnswer, kAfterAnswer}));
}

TEST_F(Clients, EventFramesEnterOnlyFromTheSender) {
  Udp a, b;
  auto first = Join(a);
  auto second = Join(b);
  // A client cannot pass a frame off as an internal event: it is only an acknowledgement.
  qclient::Request forged = Read(kTestGroup, 0x02, 9);
  forged.packet_type = qclient::kEventPacket;
  forged.access = qclient::kJsonEventRead;
  ASSERT_TRUE(first->Send(qclient::BuildFrame(forged)));
  EXPECT_FALSE(first->Receive(300).has_value());
  EXPECT_EQ(g_event_reads, 0);
  {
    MIO_LockGuard lock(manager_->event_report_mutex, "event_report_mutex");
    EXPECT_TRUE(manager_->event_ack_list.empty());  // nothing waits for one
  }
  // Acknowledgements are kept only while the sender waits, and then a bounded few.
  manager_->event_ack_waiting = true;
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(first->Send(qclient::BuildFrame(forged)));
  auto kept = [this] {
    MIO_LockGuard lock(manager_->event_report_mutex, "event_report_mutex");
    return manager_->event_ack_list.size();
  };
  for (int i = 0; i < 100 && kept() < 16; ++i) usleep(10000);
  usleep(50000);
  EXPECT_EQ(kept(), 16u);
  manager_->event_ack_waiting = false;

  // The sender's frame: to the client in control; the group infos to every client.
  for (const auto &[base, sel] :
       {std::pair<std::uint8_t, std::uint8_t>{kTestGroup, 0x02}, {0x11, 0x0A}}) {
    Bytes frame = testsupport::AppFrame(0, JSON_EVENT_READ, base, sel, "");
    frame[11] = PACKET_TYPE_EVENT;
    // The sender builds its frame in a buffer the reply fits in.
    std::vector<std::uint8_t> work(TCP_WORK_BUFFER_SIZE);
    std::memcpy(work.data(), frame.data(), frame.size());
    DAT_ProtocolQuorProcessEvent(manager_->TCPServer2, work.data(), static_cast<int>(frame.size()));
    auto to_first = first->Receive(10000);
    ASSERT_TRUE(to_first) << +sel;
    EXPECT_TRUE(to_first->IsEvent());
    EXPECT_EQ(to_first->payload, "{\"event\":1}");
    EXPECT_EQ(second->Receive(300).has_value(), sel == 0x0A) << +sel;
  }
}

TEST_F(Clients, LargeReadsComeInPieces) {
  Udp a;
  auto c = Join(a);
  qclient::Reply first_piece;
  auto all = c->ReadAll(Read(kTestGroup, 0x01, 1), 3000, &first_piece);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), kHugeReply);
  EXPECT_EQ(first_piece.packet_sum, 2u);
}

// The one saved reply under two clients at once: one reads the large reply piece by piece,
// the other, without control, drops it and asks for its pieces through the group-infos
// read. Every request gets one answer and every piece is whole.
TEST_F(Clients, TwoClientsShareTheSavedReplySafely) {
  Udp ua, ub;
  auto reader = Join(ua);
  auto other = Join(ub);
  auto whole = [](const qclient::Reply &r) {
    if (!r.checksum_ok || r.raw.size() != r.data_length + 20u) return false;
    if (r.base != kTestGroup) return true;  // the group-infos answer itself
    if (r.packet_sum != 2 || r.packet_seq > 1) return false;
    const std::size_t offset = r.packet_seq * qclient::kPieceSize;
    if (r.payload.size() != (r.packet_seq == 0 ? qclient::kPieceSize : kHugeReply - offset))
      return false;
    for (std::size_t i = 0; i < r.payload.size(); ++i) {
      const std::size_t at = offset + i;
      if (r.payload[i] != (at == 0 || at == kHugeReply - 1 ? '"' : 'q')) return false;
    }
    return true;
  };
  std::atomic<bool> stop{false};
  std::atomic<int> broken{0}, unanswered{0};
  std::thread dropper([&] {
    for (int i = 0; !stop; ++i) {
      qclient::Request r = Read(0x11, 0x0A, static_cast<std::uint8_t>(i));
      if (i % 2 == 1) r.packet_sum = 2, r.packet_seq = 1;
      auto reply = other->Call(r, 2000);
      if (!reply)
        ++unanswered;
      else if (!whole(*reply))
        ++broken;
    }
  });
  for (int i = 0; i < 150; ++i) {
    for (std::uint32_t seq = 0; seq < 2; ++seq) {
      qclient::Request r = Read(kTestGroup, 0x01, static_cast<std::uint8_t>(2 * i + seq));
      r.packet_sum = seq == 0 ? 0 : 2;
      r.packet_seq = seq;
      auto reply = reader->Call(r, 2000);
      if (!reply)
        ++unanswered;
      else if (!whole(*reply))
        ++broken;
    }
  }
  stop = true;
  dropper.join();
  EXPECT_EQ(broken, 0);
  EXPECT_EQ(unanswered, 0);
}

// A panel client that sends requests and never reads holds a request, and with it the
// main-run flag the pollers wait on, only until the send time-out closes its connection,
// whether its requests are application reads or legacy register reads.
TEST_F(Clients, APanelClientThatNeverReadsIsClosedAndTheDeviceGoesOn) {
  const unsigned device_value = g_tcp_timing.send_timeout_ms;
  // Well above the 100 ms the client takes to see its own sends stall, even under the
  // sanitizers on a loaded machine: the device must not give up before the client stops.
  g_tcp_timing.send_timeout_ms = 1500;
  qclient::Request legacy;
  legacy.packet_type = 0x00;  // the basic information, asked for at one frame's length
  const struct {
    const char *what;
    Bytes frame;
  } cases[] = {
      {"application read", qclient::BuildFrame(Read(kTestGroup, 0x03, 1))},
      {"legacy read", qclient::BuildLegacyFrame(legacy, 60000)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    qclient::Connection panel;
    panel.set_receive_buffer(4096);
    ASSERT_TRUE(panel.Connect("127.0.0.1",
                              static_cast<std::uint16_t>(manager_->TCPServerGUI->BoundPort())));
    ASSERT_GT(panel.SendUntilStalled(c.frame, 100, 10000000), 0);
    EXPECT_TRUE(get_mainrun_flag()) << "a request is held in its send";
    EXPECT_TRUE(panel.EndedUnread(6000));
    EXPECT_FALSE(get_mainrun_flag());
  }
  EXPECT_EQ(log_.Count("connection closed"), 2);
  g_tcp_timing.send_timeout_ms = device_value;
}

// An application frame too short for its application header is malformed: no answer,
// rather than one to whatever an earlier frame left in the buffer.
TEST_F(Clients, AFrameWithoutItsApplicationHeaderIsNotAnswered) {
  Udp a;
  auto c = Join(a);
  for (std::uint16_t data_length : {0, 17}) {
    Bytes bare = qclient::BuildFrame(Read(0x11, 0x0A, 0x21));
    bare.resize(18 + data_length + 2);
    bare[16] = static_cast<std::uint8_t>(data_length);
    bare[17] = 0;
    ASSERT_TRUE(c->Send(bare));
    EXPECT_FALSE(c->Receive(300).has_value()) << data_length;
  }
  EXPECT_EQ(AckOf(*c, Read(0x11, 0x0A, 0x22)), ACK_PROTOCOL_NOTVALIDCMD) << "still served";
}

}  // namespace
