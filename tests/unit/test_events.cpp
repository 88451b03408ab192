// Event reports from EventReport to the frames the clients receive: the frame, its
// sequence numbers, the kinds that are dropped, the pauses, the wait for an
// acknowledgement and its one resend, the handler's result in the frame, and who receives
// what. The protocol manager serves on the loopback address; its pauses are recorded
// instead of slept.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "BUSL_AuxiliaryFuncManage.h"
#include "BUSL_BoxManage.h"
#include "DAT_ProtocolHelper.h"
#include "DAT_ProtocolQuor.h"
#include "MIO_Bytes.h"
#include "TestClient.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::LogCapture;

constexpr std::uint8_t kEventGroup = 0xE2;
constexpr std::uint16_t kStateEvent = kEventGroup << 8 | 0x01;
constexpr std::uint16_t kGroupInfosEvent = 0x110A;
constexpr std::uint8_t kRaisersFlag = 0x18;

// The event's argument, as the handler read it from the frame.
int StateRead(DAT_ProtocolQuor *r) {
  const std::uint32_t arg = MIO_LoadU32(r->App4th.AproArg4);  // bits 0-7 first
  std::snprintf(reinterpret_cast<char *>(r->App4th.apro_data), 64, "{\"argument\":%u}", arg);
  return ACK_OK;
}
int RefusingRead(DAT_ProtocolQuor *r) {
  std::strcpy(reinterpret_cast<char *>(r->App4th.apro_data), "{}");
  return ACK_MANAGE_PARAM_INVALID;
}
// More JSON than one frame's DataLength can count.
int OversizedRead(DAT_ProtocolQuor *r) {
  char *out = reinterpret_cast<char *>(r->App4th.apro_data);
  out[0] = '"';
  std::memset(out + 1, 'e', 69998);
  std::strcpy(out + 69999, "\"");
  return ACK_OK;
}
const DAT_ProcessorStru kRows[] = {
    {0x01, "Event state", nullptr, nullptr, nullptr, nullptr, StateRead, nullptr},
    {0x02, "Event refused", nullptr, nullptr, nullptr, nullptr, RefusingRead, nullptr},
    {0x03, "Event oversized", nullptr, nullptr, nullptr, nullptr, OversizedRead, nullptr},
};

// Every pause the sender takes, with the number of the last frame built by then.
std::mutex g_pauses_lock;
std::vector<std::pair<unsigned, int>> g_pauses;
void RecordPause(unsigned ms) {
  std::lock_guard lock(g_pauses_lock);
  g_pauses.emplace_back(ms, eventReportLabel.load());
}
std::size_t PausesTaken() {
  std::lock_guard lock(g_pauses_lock);
  return g_pauses.size();
}

sockaddr_in Loopback() {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

class Events : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { DAT_RegisterProcessor(kEventGroup, kRows, 3); }
  void SetUp() override {
    saved_ = g_event_timing;
    g_event_timing.pause = RecordPause;
    {
      std::lock_guard lock(g_pauses_lock);
      g_pauses.clear();
    }
    eventReportLabel = 0;
    BUSL_ProtocolListenOnLoopbackForTests(true);
    root_ = BUSL_CreateBoxManageStruct();
    MIO_pthread_lock_init(EN_LOCK_RW, &root_->rwlock_aux_tcp, nullptr, ROOT_LOCK_NAME);
    root_->AuxiliaryManage = BUSL_CreateAuxiliaryFuncManageStruct();
    root_->AuxiliaryManage->Init();
    root_->AuxiliaryManage->Load();  // powered on
    gpBoxManage = root_;
    root_->ProtocolManage = BUSL_CreateProtocolManageStruct();
    manager_ = root_->ProtocolManage.get();
  }
  void TearDown() override {
    root_->ProtocolManage.reset();
    gpBoxManage = nullptr;
    root_->Dispose();
    BUSL_ProtocolListenOnLoopbackForTests(false);
    g_event_timing = saved_;
  }
  // The timing is set before the sender starts.
  void Start() { manager_->Init(); }

  // A client of the control port, registered and connected; the first holds control.
  std::unique_ptr<qclient::Connection> Join() {
    const std::uint16_t port = qclient::FreeTcpPort();
    {
      MIO_LockGuard lock(manager_->TCPServer2->mutex, "MIO_TCPServer", LOG_OFF);
      EXPECT_EQ(link_register(Loopback(), port), 0);
    }
    auto c = std::make_unique<qclient::Connection>();
    EXPECT_TRUE(c->Connect("127.0.0.1",
                           static_cast<std::uint16_t>(manager_->TCPServer2->BoundPort()), port));
    // Any answer shows the connection was accepted (the group infos need no control).
    EXPECT_TRUE(c->Call(GroupInfosRead(0xF0)).has_value());
    return c;
  }
  static qclient::Request GroupInfosRead(std::uint8_t label) {
    qclient::Request r;
    r.label = label;
    r.base = 0x11;
    r.sel = 0x0A;
    return r;
  }
  // The next event frame on the connection, also one met while waiting for a reply.
  static std::optional<qclient::Reply> NextEvent(qclient::Connection &c, int timeout_ms = 5000) {
    if (!c.events().empty()) {
      qclient::Reply r = c.events().front();
      c.events().pop_front();
      return r;
    }
    auto r = c.Receive(timeout_ms);
    EXPECT_TRUE(!r || r->IsEvent()) << "a frame that is no event";
    return r;
  }
  void Raise(int kind, std::uint16_t code, std::uint32_t arg, std::uint8_t flag = kRaisersFlag) {
    manager_->EventReport(kind, code, arg, flag);
  }
  static std::string Argument(std::uint32_t arg) {
    return "{\"argument\":" + std::to_string(arg) + "}";
  }

  LogCapture log_;
  BUSL_EventTiming saved_;
  BUSL_BoxManage *root_ = nullptr;
  BUSL_ProtocolManage *manager_ = nullptr;
};

TEST(EventFrame, BytesOfTheFrame) {
  Bytes f(EVENT_FRAME_SIZE, 0xCC);
  BUSL_BuildEventFrame(f.data(), 0x1103, 0x11223344, 0x18, 7);
  const Bytes expected = {0x55, 0xAA, 0,    7,    0,    0xFE, 4,    0xFF, 0xFF, 0xFF,
                          0x18, 0x32, 0xFF, 0xFF, 0xFF, 0xFF, 18,   0,    0xFF, 0xFF,
                          5,    1,    0,    0,    0,    0,    0,    0,    0,    0x03,
                          0x11, 0x44, 0x33, 0x22, 0x11, 0,    0xFF, 0xFF};
  EXPECT_EQ(f, expected);
  EXPECT_EQ(MIO_CheckPackLength(f.data(), f.size()), PACK_COMPLETE);
}

// 256 events, queued at once, leave in order with the numbers 1 to 254, then 0 and 1; the
// frames are the processor's replies to the event frames.
TEST_F(Events, NumbersAcrossTwoHundredAndFiftySixFrames) {
  Start();
  auto controller = Join();
  for (std::uint32_t i = 0; i < 256; ++i) Raise(EVENT_REPORT_SUBCARD_ONLINE, kStateEvent, i);
  std::vector<int> labels;
  for (std::uint32_t i = 0; i < 256; ++i) {
    auto e = NextEvent(*controller);
    ASSERT_TRUE(e) << "event " << i;
    EXPECT_EQ(e->payload, Argument(i)) << "in order, with the argument";
    labels.push_back(e->label);
    if (i == 0) {
      EXPECT_EQ(e->ack, ACK_OK);
      EXPECT_EQ(e->base, kEventGroup);
      EXPECT_EQ(e->sel, 0x01);
      EXPECT_EQ(e->access, JSON_EVENT_READ);
      EXPECT_EQ(e->code, kRaisersFlag);
      EXPECT_TRUE(e->checksum_ok);
    }
  }
  std::vector<int> expected;
  for (int n = 1; n <= 254; ++n) expected.push_back(n);
  expected.push_back(0);
  expected.push_back(1);
  EXPECT_EQ(labels, expected);
}

TEST_F(Events, KindsOutsideTheRangeAreDropped) {
  Start();
  auto controller = Join();
  Raise(0, kStateEvent, 100);
  Raise(40, kStateEvent, 200);
  Raise(EVENT_REPORT_max, kStateEvent, 300);
  auto e = NextEvent(*controller);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->payload, Argument(300));
  EXPECT_EQ(e->label, 1) << "the dropped ones used no number";
  EXPECT_EQ(log_.Count("dropped"), 2);
}

// Genlock-sync and group-infos events wait 1 s before they are sent; every event is
// followed by 10 ms.
TEST_F(Events, PausesBeforeTheSlowKindsAndAfterEachEvent) {
  Start();
  auto controller = Join();
  Raise(EVENT_REPORT_GENLOCK_SYNC, kStateEvent, 1);
  Raise(EVENT_REPORT_GENLOCK_LINKED, kStateEvent, 2);
  Raise(EVENT_REPORT_GROUPINFOS_CHANGED, kStateEvent, 3);
  for (std::uint32_t arg = 1; arg <= 3; ++arg) {
    auto e = NextEvent(*controller);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->payload, Argument(arg));
  }
  for (int i = 0; i < 500 && PausesTaken() < 5; ++i) usleep(10000);
  std::lock_guard lock(g_pauses_lock);
  const std::vector<std::pair<unsigned, int>> expected = {
      {1000, 0}, {10, 1}, {10, 2}, {1000, 2}, {10, 3}};
  EXPECT_EQ(g_pauses, expected);
}

TEST_F(Events, AnAcknowledgedEventIsSentOnce) {
  Start();
  auto controller = Join();
  Raise(EVENT_REPORT_SUBCARD_ONLINE, kStateEvent, 1, EVENT_ACK_REQUEST);
  auto e = NextEvent(*controller);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, EVENT_ACK_REQUEST);
  ASSERT_TRUE(controller->AckEvent(*e, ACK_OK));
  Raise(EVENT_REPORT_SUBCARD_ONLINE, kStateEvent, 2);
  auto next = NextEvent(*controller);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->payload, Argument(2)) << "no second copy of the first";
  EXPECT_EQ(next->label, 2);
  EXPECT_EQ(log_.Count("EVENT: receive ack ok"), 1);
  EXPECT_FALSE(manager_->event_ack_waiting.load());
}

// An answer with another number or a non-zero ACK is no acknowledgement: the event is sent
// once more with a new number, then given up.
TEST_F(Events, AnUnacknowledgedEventIsSentOnceMoreThenGivenUp) {
  g_event_timing.ack_wait_ms = 300;
  Start();
  auto controller = Join();
  Raise(EVENT_REPORT_SUBCARD_ONLINE, kStateEvent, 1, EVENT_ACK_REQUEST);
  std::vector<int> labels;
  for (int send = 0; send < 2; ++send) {
    auto e = NextEvent(*controller);
    ASSERT_TRUE(e) << "send " << send;
    EXPECT_EQ(e->payload, Argument(1));
    labels.push_back(e->label);
    qclient::Reply other_number = *e;
    other_number.label = static_cast<std::uint8_t>(e->label + 7);
    ASSERT_TRUE(controller->AckEvent(other_number, ACK_OK));
    ASSERT_TRUE(controller->AckEvent(*e, ACK_PROTOCOL_VERIFY_ERROR));
  }
  EXPECT_EQ(labels, (std::vector<int>{1, 2}));
  Raise(EVENT_REPORT_SUBCARD_ONLINE, kStateEvent, 2);
  auto next = NextEvent(*controller);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->payload, Argument(2)) << "no third copy";
  EXPECT_EQ(log_.Count("TIMEOUT at 1st send"), 1);
  EXPECT_EQ(log_.Count("TIMEOUT at 2nd send"), 1);
  EXPECT_EQ(log_.Count("EVENT: receive ack ok"), 0);
  EXPECT_GE(log_.Count("ack is not OK or seqNum is not equal"), 2);
}

// Once the machinery runs, an event that was refused before reaches the controller.
TEST_F(Events, AnEventRaisedBeforeInitIsDropped) {
  Raise(EVENT_REPORT_SUBCARD_ONLINE, kStateEvent, 1);
  EXPECT_EQ(log_.Count("EVENT: EventReport engine is not ready"), 1);
  Start();
  auto controller = Join();
  Raise(EVENT_REPORT_SUBCARD_ONLINE, kStateEvent, 2);
  auto e = NextEvent(*controller);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->payload, Argument(2));
}

// The frame goes out whatever the handler answered, with its result in ACK; a reply that
// one frame cannot carry goes out with ACK 2 and no payload rather than a wrapped length.
TEST_F(Events, TheHandlersResultTravelsInTheFrame) {
  Start();
  auto controller = Join();
  struct Case {
    const char *what;
    std::uint8_t sel;
    bool power_off;
    std::uint8_t ack;
    std::string payload;
  };
  const Case cases[] = {
      {"answered", 0x01, false, ACK_OK, Argument(5)},
      {"refused by the handler", 0x02, false, ACK_MANAGE_PARAM_INVALID, ""},
      {"too long for one frame", 0x03, false, ACK_PROTOCOL_LENGTH_ERROR, ""},
      {"no handler", 0x7F, false, ACK_PROTOCOL_NOTVALIDCMD, ""},
      {"powered off", 0x01, true, ACK_DEVICE_POWER_OFF, ""},
  };
  for (const Case &c : cases) {
    if (c.power_off) BUSL_DevicePwrOff();
    Raise(EVENT_REPORT_SUBCARD_ONLINE, static_cast<std::uint16_t>(kEventGroup << 8 | c.sel), 5);
    auto e = NextEvent(*controller);
    ASSERT_TRUE(e) << c.what;
    EXPECT_EQ(e->ack, c.ack) << c.what;
    EXPECT_EQ(e->payload, c.payload) << c.what;
    EXPECT_EQ(e->data_length, 18u + e->payload.size()) << c.what;
    EXPECT_EQ(e->raw.size(), e->data_length + 20u) << c.what;
    EXPECT_EQ(e->sel, c.sel) << c.what;
  }
}

// A card event reaches the control port's client in control; the group-infos event every
// control-port client; the legacy and the panel port never receive events.
TEST_F(Events, WhoReceivesWhichEvent) {
  Start();
  auto controller = Join();
  auto other = Join();
  qclient::Connection panel, legacy;
  ASSERT_TRUE(
      panel.Connect("127.0.0.1", static_cast<std::uint16_t>(manager_->TCPServerGUI->BoundPort())));
  ASSERT_TRUE(
      legacy.Connect("127.0.0.1", static_cast<std::uint16_t>(manager_->TCPServer->BoundPort())));
  ASSERT_TRUE(panel.Call(GroupInfosRead(1)));
  ASSERT_TRUE(legacy.Call(GroupInfosRead(1)));

  Raise(EVENT_REPORT_SUBCARD_ONLINE, kStateEvent, 1);
  Raise(EVENT_REPORT_GROUPINFOS_CHANGED, kGroupInfosEvent, 2);
  // Sent after the others have gone everywhere they go.
  Raise(EVENT_REPORT_SUBCARD_ONLINE, kStateEvent, 3);
  for (std::uint32_t arg : {1u, 2u, 3u}) {
    auto e = NextEvent(*controller);
    ASSERT_TRUE(e) << arg;
    EXPECT_EQ(e->arg, arg);
  }
  auto e = NextEvent(*other);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->arg, 2u) << "the client without control has only the group-infos event";
  EXPECT_EQ(e->base, 0x11);
  EXPECT_EQ(e->sel, 0x0A);
  // Whatever had been sent to them would come before these answers.
  for (qclient::Connection *c : {other.get(), &panel, &legacy}) {
    ASSERT_TRUE(c->Call(GroupInfosRead(2)));
    EXPECT_TRUE(c->events().empty());
    EXPECT_TRUE(c->unmatched().empty());
  }
}

}  // namespace
