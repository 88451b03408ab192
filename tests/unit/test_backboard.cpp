// The back-board manager against the virtual chassis played in-process: the serial frame,
// the reply dispatcher and its records, start-up against silent, healthy and
// firmware-hungry microcontrollers, slot power, the query schedule, the power-supply
// rule, the fan control and the back-board FPGA reset.
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BUSL_BackBoardManage.h"
#include "BUSL_BoxManage.h"
#include "InProcessChassis.h"
#include "MIO_Paths.h"
#include "MIO_Time.h"
#include "TestSupport.h"
#include "busl_ddr_manage.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testsupport::FakeCommandRunner;
using testsupport::InProcessChassis;
using testsupport::LogCapture;
using testsupport::McuReply;
using testsupport::TempDir;
using testsupport::WriteFile;
using Request = InProcessChassis::Request;

// Polls every 5 ms and tests the condition before the clock, so it is called at least once even
// with a limit of 0. The callable may run many times, so any side effect in it repeats;
// AskAndAwait relies on that.
bool Eventually(const std::function<bool()> &done, unsigned limit_ms = 5000) {
  const std::uint64_t until = MIO_GetMonotonic_ms() + limit_ms;
  while (!done()) {
    if (MIO_GetMonotonic_ms() > until) return false;
    MIO_Sleep_ms(5);
  }
  return true;
}

// A reply as the reader hands it to the dispatcher.
struct Packet {
  // The copy is not checked against the 1000-byte buffer, so a test frame must stay below that
  // size; the longest here carries 200 data bytes. The destructor disposes the buffer, so a Packet
  // must not be copied.
  explicit Packet(const Bytes &frame) : bytes(BytesClassCreate()) {
    bytes->Init(1000);
    std::memcpy(bytes->data, frame.data(), frame.size());
    bytes->SetDataLength(static_cast<int>(frame.size()));
  }
  ~Packet() { bytes->Dispose(); }
  BytesClass *bytes;
};

// Each test gets its own path root, shortened timings and a box manager whose queries are stopped.
// The board and the chassis are left to the test, since many need a setting in place before
// start-up.
class BackBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    MIO_SetPathRoot(dir_.path());
    // The timings are a global, so TearDown must put them back or the short values would leak into
    // whatever test runs next.
    saved_timing_ = g_backboard_timing;
    g_backboard_timing.state_retry_ms = 250;  // a paced reply on a loaded machine still comes within one attempt
    g_backboard_timing.reply_wait_ms = 300;
    g_backboard_timing.power_cycle_pause_ms = 5;
    g_backboard_timing.query_period_ms = 10;
    g_backboard_timing.reset_step_ms = 5;
    g_backboard_timing.phy_wait_ms = 200;
    g_backboard_timing.phy_poll_ms = 5;
    g_backboard_timing.marker_wait_ms = 50;
    BUSL_ResetFanControlForTests();
    root_ = BUSL_CreateBoxManageStruct();
    root_->ProtocolManage = BUSL_CreateProtocolManageStruct();
    root_->IsRunning = 0;  // queries start when a test lets them
    gpBoxManage = root_;
  }
  // The order matters: the board goes first because it still holds the serial line to the chassis,
  // then the chassis, and the global pointer is cleared before the box manager behind it is
  // disposed. Tests that dispose their own board leave board_ null, which is allowed for here.
  void TearDown() override {
    if (board_ != nullptr) board_->Dispose();
    board_.reset();
    chassis_.reset();
    gpBoxManage = nullptr;
    root_->Dispose();
    g_backboard_timing = saved_timing_;
    MIO_SetPathRoot("");
  }

  // Must run before the board is initialised, because this is where the port path is pointed at
  // the chassis's serial line.
  void Play(const std::function<void(vchassis::Scenario &)> &edit = nullptr) {
    chassis_ = std::make_unique<InProcessChassis>(edit);
    MIO_PathsForTests().back_mcu_port = chassis_->serial_path();
  }
  // Returns after Init, so the start-up reads and the power cycle have already been issued. Tests
  // that count frames therefore take a baseline first. In a loop, the previous board and chassis
  // must be disposed before the next call.
  void Start(const std::function<void(vchassis::Scenario &)> &edit = nullptr) {
    Play(edit);
    board_ = BUS_BackBoardManageCreate();
    board_->Init();
  }

  // Code 0 selects reads and 1 selects writes; a negative argument matches everything. The result
  // is a snapshot in order of arrival, so a test can note its size, act, and look only at the
  // entries from that index on.
  std::vector<Request> Mcu(int code = -1, long reg = -1) const {
    std::vector<Request> out;
    for (Request &r : chassis_->Requests("mcu"))
      if ((code < 0 || r.code == code) && (reg < 0 || r.addr == reg)) out.push_back(r);
    return out;
  }
  // Everything the board sent before this call, on either link, has reached the chassis
  // once it returns.
  void Sync() {
    // The re-init write serves as a marker: serial bytes arrive in order, so once the count of
    // these writes grows, everything sent earlier has arrived too. It adds one write to the log,
    // which tests that count all frames must allow for.
    const size_t before = Mcu(1, MCU_REG_REINIT).size();
    board_->SetBackboradReinit();
    ASSERT_TRUE(Eventually([&] { return Mcu(1, MCU_REG_REINIT).size() > before; }));
    std::uint8_t version[7];
    // The FPGA link needs its own marker; a read that has been answered shows that the requests
    // before it were handled. A failed ASSERT here leaves only this helper, and the calling test
    // carries on.
    ASSERT_EQ(chassis_->link()->readBackBoard(4080, version, sizeof version), AUX_OK);
  }
  // The temporary Packet lives until the end of the full expression, so its buffer is disposed
  // only after Execute has returned.
  void Dispatch(const Bytes &frame) { board_->Execute(*Packet(frame).bytes); }
  // Sends reads and waits until `stored` holds, sending a write now and then so bytes keep
  // coming (as the query thread does): a reader may leave replies that came together for
  // its next read. Returns once those writes have reached the chassis, so none of them
  // takes a fault set next.
  bool AskAndAwait(const std::vector<std::uint16_t> &regs, const std::function<bool()> &stored) {
    // Counted before anything is sent, so the final wait can demand exactly the writes added by
    // this call.
    const size_t before = Mcu(1, MCU_REG_REINIT).size();
    for (std::uint16_t reg : regs) {
      // The lengths are those of the records: any register not named here is taken for a fan card
      // and read as 74 bytes.
      const std::uint16_t len = reg == MCU_REG_CONDITION ? 10
                                : reg == MCU_REG_PHY     ? 4
                                : reg == MCU_REG_POWER   ? 98
                                                         : 74;
      board_->QueryBackboard_Read(reg, len);
    }
    size_t sent = 0;
    // The write comes before the test of `stored`, so at least one is sent even if the record
    // already holds the value, and one more goes out at each 5 ms poll.
    const bool done = Eventually([&] {
      board_->SetBackboradReinit();
      ++sent;
      return stored();
    });
    // The wait stands to the left of `&& done` so that it also runs when the replies never came;
    // otherwise writes still under way could take the next fault.
    return Eventually([&] { return Mcu(1, MCU_REG_REINIT).size() >= before + sent; }) && done;
  }

  TempDir dir_;
  FakeCommandRunner runner_;
  // Counts cover the whole test, not one chassis or board, so a test that starts several boards
  // must add up its expected totals.
  LogCapture log_;
  BUSL_BackBoardTiming saved_timing_;
  // Owned by the fixture and released through Dispose in TearDown, while gpBoxManage only points
  // at it.
  BUSL_BoxManage *root_ = nullptr;
  std::unique_ptr<InProcessChassis> chassis_;
  std::unique_ptr<BUSL_BackBoardManage> board_;
};

TEST_F(BackBoard, AReadRequestIsFourteenBytesWithTheLabelAndChecksum) {
  // A pseudo-terminal stands in for the serial port: the board opens the slave end by name and the
  // test reads what it sent from the master end.
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios raw{};
  tcgetattr(slave, &raw);
  // Without raw mode the terminal layer could translate or echo bytes, and the binary frame would
  // not come through unchanged.
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  auto board = BUS_BackBoardManageCreate();
  // Init is not called, so there is no start-up traffic and the port has to be attached by hand;
  // the request is the only thing on the line.
  board->com0 = MIO_ComClassCreate();
  board->com0->Init(ttyname(slave));
  ASSERT_EQ(board->com0->Open(), 0);
  board->s_Lable = 0xFF;
  board->QueryBackboard_Read(0x0105, 4);
  // The buffer is larger than the fourteen bytes expected, so surplus bytes would show up in the
  // comparison.
  Bytes frame(64);
  frame.resize(static_cast<size_t>(read(master, frame.data(), frame.size())));
  const Bytes header = {0x00, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x05, 0x01, 0x04, 0x00};
  // The sum starts at 0x5555 and covers the ten bytes after 55 AA. Here they add up to 0x10A,
  // giving 0x565F, which goes out low byte first as 5F 56. The register and the length are low
  // byte first as well.
  unsigned sum = 0x5555;
  for (std::uint8_t b : header) sum += b;
  Bytes expected = {0x55, 0xAA};
  expected.insert(expected.end(), header.begin(), header.end());
  expected.push_back(static_cast<std::uint8_t>(sum));
  expected.push_back(static_cast<std::uint8_t>(sum >> 8));
  EXPECT_EQ(frame, expected);
  EXPECT_EQ(board->s_Lable, 0);  // wraps
  board->Dispose();
  close(master);
  close(slave);
}

TEST_F(BackBoard, DispatcherStoresEachRecordAsTheRegisterMapSays) {
  // Without Init there is neither port nor reader, so each Dispatch runs the dispatcher directly
  // on the test's thread and the record can be checked at once.
  board_ = BUS_BackBoardManageCreate();
  Dispatch(McuReply(MCU_REG_CONDITION, {45, 0, 50, 0, 48, 0, 12, 0, 0xB8, 0x0B}));
  EXPECT_EQ(+board_->Condition().Temp_Fpga, 50);
  // Fields are two bytes, low byte first: B8 0B is 0x0BB8, or 3000.
  EXPECT_EQ(+board_->Condition().Fan_Crosspoint, 3000);
  // The same register takes power control: the answer to that write is no condition, even
  // one that carries the bytes written.
  Dispatch(McuReply(MCU_REG_CONDITION, {EN_PWR_INPUTCARD, 3, EN_TURN_OFF}, 0, 1));
  // Had the write's answer been stored, its second byte, 3, would be the high byte of this field
  // and make it at least 768.
  EXPECT_EQ(+board_->Condition().Temp_Mcu, 45);
  EXPECT_EQ(+board_->Condition().Temp_Fpga, 50);

  Dispatch(McuReply(MCU_REG_PHY, {1, 2, 3, 0x20}));
  Dispatch(McuReply(MCU_REG_PHY, {9, 9, 9, 0x10}, 3));  // an error reply changes nothing
  Dispatch(McuReply(0x1105, {9, 9, 9, 0x10}));          // nor a register with 0xF000 bits
  Dispatch(McuReply(0x0109, {9, 9, 9, 0x10}));          // nor one outside the map
  // 0x20 comes from the first PHY reply. Each of the three refused packets carries 0x10 and 9, so
  // storing one of them would show here. 0x1105 differs from the PHY register 0x0105 only in its
  // top four bits, so a dispatcher that masked them off would accept it.
  EXPECT_EQ(board_->PHYLinkStatus().GigaPHY, 0x20);
  EXPECT_EQ(board_->PHYLinkStatus().InputPHY, 1);

  // A short reply fills the first bytes of most records, but a fan card starts afresh.
  Dispatch(McuReply(MCU_REG_PHY, {7}));
  EXPECT_EQ(board_->PHYLinkStatus().InputPHY, 7);
  EXPECT_EQ(board_->PHYLinkStatus().GigaPHY, 0x20);
  Dispatch(McuReply(MCU_REG_FANCARD2, Bytes(74, 0x11)));
  Dispatch(McuReply(MCU_REG_FANCARD2, {0x22, 0x00}));
  EXPECT_EQ(+board_->FancardCondition(2).fan_speed[0].fan_id, 0x22);
  // The earlier reply filled this field with 0x11 bytes; zero shows that the two-byte reply
  // cleared the record before filling its start.
  EXPECT_EQ(+board_->FancardCondition(2).fan_temp[0].temp_det, 0);
  // A longer reply than the record takes no more than the record holds.
  Dispatch(McuReply(MCU_REG_FANCARD1, Bytes(200, 0x33)));
  EXPECT_EQ(board_->FancardCondition(1).reserved, 0x33);
  // The neighbouring card is checked as well, because a copy of all 200 bytes could run past the
  // 74-byte record of card 1.
  EXPECT_EQ(+board_->FancardCondition(2).fan_speed[0].fan_id, 0x22);
}

// Builds the data of a power reply: two records of 49 bytes, 98 in all, with presence at offset 0,
// texts at 1 and 16, input voltage at 31 and output current at 37, both low byte first.
Bytes PowerBlock(std::uint8_t sta0, std::uint16_t vol0, std::uint8_t sta1, std::uint16_t vol1,
                 std::uint16_t cur_out = 30) {
  Bytes b(98, 0);
  const struct {
    std::uint8_t sta;
    std::uint16_t vol;
  } supplies[2] = {{sta0, vol0}, {sta1, vol1}};
  for (int i = 0; i < 2; ++i) {
    std::uint8_t *r = b.data() + 49 * i;
    r[0] = supplies[i].sta;
    // The count byte 0x0a is the ten characters that follow, so 11 bytes are copied and the zeroed
    // buffer supplies the terminator. A hex escape swallows every hex digit after it, so a text
    // beginning with a digit or A to F would need a split literal.
    std::memcpy(r + 1, "\x0aGreat Wall", 11);  // a count byte before the text
    std::memcpy(r + 16, "\x0cGW-CRPS800N2", 13);
    r[31] = static_cast<std::uint8_t>(supplies[i].vol);
    r[32] = static_cast<std::uint8_t>(supplies[i].vol >> 8);
    r[37] = static_cast<std::uint8_t>(cur_out);
    r[38] = static_cast<std::uint8_t>(cur_out >> 8);
  }
  return b;
}

TEST_F(BackBoard, PowerSuppliesKeepTheirReadingsAndRaiseAnEventOnlyOnAChange) {
  board_ = BUS_BackBoardManageCreate();
  // No event engine runs in these tests, so the complaint logged by each attempt to report is what
  // counts the events.
  const std::string event = "EventReport engine is not ready (type 10, 0x1103, 0x10000, 0x18)";

  Dispatch(McuReply(MCU_REG_POWER, PowerBlock(1, 220, 1, 221)));
  Ext_Power_Sta_t p = board_->ExtPowerStatus();
  EXPECT_EQ(p.pwr0_info.sta, 1);
  EXPECT_STREQ(p.pwr0_info.mfr_id, "Great Wall");  // the count byte is not kept
  EXPECT_STREQ(p.pwr1_info.mfr_model, "GW-CRPS800N2");
  // The records start empty, so the first reply is itself a change from absent to present.
  EXPECT_EQ(log_.Count(event), 1);

  // Same presence: no event, but the new readings are kept.
  Dispatch(McuReply(MCU_REG_POWER, PowerBlock(1, 230, 1, 221, 31)));
  p = board_->ExtPowerStatus();
  // EXPECT_EQ takes its arguments by reference, and this field lies at the odd offset 31 of the
  // record; the unary plus passes a plain value instead.
  EXPECT_EQ(+p.pwr0_info.vol_in, 230);
  EXPECT_EQ(+p.pwr0_info.cur_out, 31);
  EXPECT_EQ(log_.Count(event), 1);

  // Present but at 85 V counts as offline: a change.
  Dispatch(McuReply(MCU_REG_POWER, PowerBlock(1, 85, 1, 221)));
  p = board_->ExtPowerStatus();
  // The reply said 1: the stored presence is the board's verdict from the voltage, while the
  // voltage itself is kept as received.
  EXPECT_EQ(p.pwr0_info.sta, 0);
  EXPECT_EQ(+p.pwr0_info.vol_in, 85);
  EXPECT_EQ(log_.Count("POWER: pwr0 OffLine 85"), 1);
  EXPECT_EQ(log_.Count(event), 2);

  // The device id goes into the event's top byte.
  root_->DeviceID = SLAVE;
  // Both supplies change in this one packet, supply 0 back to present and supply 1 to absent, yet
  // a single event follows. SLAVE turns 0x10000 into 0x1010000.
  Dispatch(McuReply(MCU_REG_POWER, PowerBlock(1, 220, 0, 0)));
  EXPECT_EQ(log_.Count("(type 10, 0x1103, 0x1010000, 0x18)"), 1);
}

TEST_F(BackBoard, HealthyStartReadsVersionAndSelfTestAndCyclesTheCardPower) {
  Start([](vchassis::Scenario &s) { s.mcu.version = "MCU-2.3.4.5"; });
  Sync();
  // One state read means the first attempt was answered, so nothing was retried and no firmware
  // was looked for.
  EXPECT_EQ(Mcu(0, MCU_REG_STATE).size(), 1u);
  EXPECT_EQ(log_.Count("ERROR:file MIO_OpenReadFile error"), 0);
  std::uint8_t version[BACKBOARD_VERSION_SIZE];
  board_->Version(version);
  // The version record holds the four numbers in bytes 4 to 7 and the text from byte 8 on.
  EXPECT_EQ(Bytes(version + 4, version + 8), (Bytes{2, 3, 4, 5}));
  EXPECT_STREQ(reinterpret_cast<char *>(version + 8), "MCU-2.3.4.5");
  EXPECT_EQ(log_.Count("BACKBOARD: mcu version 2.3.4.5"), 1);
  EXPECT_EQ(board_->SelfTest().pwr_num, 2);

  const std::vector<Request> power = Mcu(1, MCU_REG_CONDITION);
  // Power is cycled over three channels: a serial frame of target, slot and mode, the FPGA
  // power-down register, and the external tool. Each must show off before on. Sync has already
  // flushed both links, so the counts are final.
  ASSERT_EQ(power.size(), 2u);
  EXPECT_EQ(power[0].data, (Bytes{EN_PWR_ALLCARD, 0, EN_TURN_OFF}));
  EXPECT_EQ(power[1].data, (Bytes{EN_PWR_ALLCARD, 0, EN_TURN_ON}));
  const std::vector<Request> power_down = chassis_->BackBoardWrites(BACKBOARD_REG_POWER_DOWN);
  ASSERT_EQ(power_down.size(), 2u);
  EXPECT_EQ(power_down[0].data, Bytes{0x5A});
  EXPECT_EQ(power_down[1].data, Bytes{0x00});
  EXPECT_EQ(runner_.commands, (std::vector<std::string>{"crosspoint_test write 0 3 0x01",
                                                        "crosspoint_test write 0 3 0x00"}));
}

TEST_F(BackBoard, StartUpRepliesThatOutlastTheirReadsAreStoredWhenTheyComplete) {
  // The two limits lie on either side of the 250 ms pause: the state read waits long enough to get
  // its reply at the first attempt, while the version read gives up after 100 ms.
  g_backboard_timing.state_retry_ms = 1000;
  g_backboard_timing.reply_wait_ms = 100;
  // The state, version and self-test replies each pause 250 ms half-way.
  Start([](vchassis::Scenario &s) {
    s.mcu.version = "MCU-4.5.6.7";
    s.faults = {R"({"link":"serial","mode":"split","count":3,"ms":250})"};
  });
  EXPECT_EQ(Mcu(0, MCU_REG_STATE).size(), 1u);
  EXPECT_EQ(log_.Count("mcu asks for its firmware"), 0);
  EXPECT_EQ(log_.Count("mcu did not answer the version read"), 1);
  // Giving up on a read does not discard its reply: the reader keeps the first half and stores the
  // record when the rest arrives, after Init has stopped waiting for it.
  EXPECT_TRUE(Eventually([&] {
    std::uint8_t version[BACKBOARD_VERSION_SIZE];
    board_->Version(version);
    return version[4] == 4 && version[7] == 7 && board_->SelfTest().pwr_num == 2;
  }));
}

TEST_F(BackBoard, SilentMicrocontrollerMeansThreeUpdatePassesAndFailedReads) {
  g_backboard_timing.state_retry_ms = 40;  // nothing answers: no reply to wait for
  WriteFile(MIO_Paths().fpga_write_unenable, "");  // and no power cycle
  // Start would initialise the board at once, and the chassis must be silenced before that, so the
  // steps are done separately.
  Play();
  chassis_->Command(R"({"cmd":"silent","on":true})");
  board_ = BUS_BackBoardManageCreate();
  board_->Init();
  // Six unanswered state reads per pass, three passes.
  EXPECT_EQ(Mcu(0, MCU_REG_STATE).size(), 18u);
  // Each pass ends in a search for stored firmware, and the temporary root holds none.
  EXPECT_EQ(log_.Count("ERROR:file MIO_OpenReadFile error"), 3);
  EXPECT_EQ(log_.Count("mcu did not answer the version read"), 1);
  EXPECT_EQ(log_.Count("mcu did not answer the self-test read"), 1);
  EXPECT_TRUE(Mcu(1, MCU_REG_CONDITION).empty());
  EXPECT_TRUE(runner_.commands.empty());
}

TEST_F(BackBoard, FirmwareHungryMicrocontrollerGetsTheUpdateHandOffThreeTimes) {
  struct Case {
    const char *name;
    bool firmware_stored;
    const char *log;
  } cases[] = {
      {"no stored firmware", false, "ERROR:file MIO_OpenReadFile error"},
      {"stored firmware it cannot decrypt yet", true, "cannot be decrypted yet"},
  };
  // The log runs on across both cases, so this message reaches 3 and then 6, while each new
  // chassis starts its request list from zero.
  int passes = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.firmware_stored) WriteFile(MIO_Paths().back_mcu_firmware, "encrypted");
    Start([](vchassis::Scenario &s) { s.mcu.needsFirmware = true; });
    passes += 3;
    // The state read is answered every time, so each of the three passes needs just one, against
    // six when nothing answers.
    EXPECT_EQ(Mcu(0, MCU_REG_STATE).size(), 3u);
    EXPECT_EQ(log_.Count(c.log), 3);
    EXPECT_EQ(log_.Count("mcu asks for its firmware"), passes);
    // Start-up goes on: the version is still read.
    EXPECT_EQ(Mcu(0, MCU_REG_VERSION).size(), 1u);
    board_->Dispose();
    board_.reset();
    chassis_.reset();
  }
}

TEST_F(BackBoard, TheReaderDispatchesEveryReplyOfAChunkAndWaitsForSplitOnes) {
  // Queries are stopped, so after start-up only the injected bytes reach the reader.
  Start();
  const Bytes phy = McuReply(MCU_REG_PHY, {4, 5, 6, 0x30});
  const Bytes condition = McuReply(MCU_REG_CONDITION, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0});
  Bytes both = phy;
  both.insert(both.end(), condition.begin(), condition.end());
  chassis_->InjectSerial(both);
  EXPECT_TRUE(Eventually([&] {
    return board_->PHYLinkStatus().GigaPHY == 0x30 && board_->Condition().Fan_Crosspoint == 5;
  }));

  const Bytes fan = McuReply(MCU_REG_FANCARD1, Bytes(74, 0x44));
  chassis_->InjectSerial(Bytes(fan.begin(), fan.begin() + 40));
  // Gives the reader time to see the first 40 bytes; the record must stay at zero, as a frame is
  // stored only when it is complete.
  MIO_Sleep_ms(100);
  EXPECT_EQ(board_->FancardCondition(1).reserved, 0);
  chassis_->InjectSerial(Bytes(fan.begin() + 40, fan.end()));
  EXPECT_TRUE(Eventually([&] { return board_->FancardCondition(1).reserved == 0x44; }));
}

// The chassis reports values the board has not seen before.
void DistinctReadings(InProcessChassis &chassis) {
  chassis.Command(R"({"cmd":"condition","mcu":71,"fpga":72,"crosspoint":73})");
  chassis.Command(R"({"cmd":"temps","fanCard":0,"temps":[41,42,43,44]})");
  chassis.Command(R"({"cmd":"temps","fanCard":1,"temps":[45,46,47,48]})");
  chassis.Command(R"({"cmd":"power","index":0,"volIn":231})");
}

TEST_F(BackBoard, CoalescedAndSplitRepliesAreAllDispatched) {
  Start();
  // Start-up frames must be through before a fault is set, or one of them could use it up.
  Sync();
  DistinctReadings(*chassis_);
  chassis_->Command(R"({"cmd":"fault","link":"serial","mode":"coalesce","count":3})");
  ASSERT_TRUE(AskAndAwait({MCU_REG_PHY, MCU_REG_CONDITION, MCU_REG_FANCARD1}, [&] {
    return board_->PHYLinkStatus().GigaPHY == 0x21 && board_->Condition().Temp_Mcu == 71 &&
           board_->FancardCondition(1).fan_temp[3].temp_det == 44;
  }));
  // The fault count matches the number of reads that follow. This is set only after AskAndAwait
  // has seen its extra writes arrive, so none of them can take a share.
  chassis_->Command(R"({"cmd":"fault","link":"serial","mode":"split","count":2,"ms":150})");
  ASSERT_TRUE(AskAndAwait({MCU_REG_POWER, MCU_REG_FANCARD2}, [&] {
    return board_->ExtPowerStatus().pwr0_info.vol_in == 231 &&
           board_->FancardCondition(2).fan_temp[0].temp_det == 45;
  }));
  std::vector<std::string> faults;
  // Only reads are listed, so the exact result also proves that no write took a fault: a read
  // would then lack its mark.
  for (const Request &r : Mcu(0))
    if (!r.fault.empty()) faults.push_back(r.fault);
  EXPECT_EQ(faults,
            (std::vector<std::string>{"coalesce", "coalesce", "coalesce", "split", "split"}));
}

TEST_F(BackBoard, StrayBytesAndAnOversizeFrameCostOnlyThemselves) {
  Start();
  Sync();
  DistinctReadings(*chassis_);
  chassis_->Command(R"({"cmd":"fault","link":"serial","mode":"stray"})");
  // The reply that comes with the stray bytes must itself be stored, not just the ones after it.
  ASSERT_TRUE(AskAndAwait({MCU_REG_CONDITION}, [&] { return board_->Condition().Temp_Mcu == 71; }));
  chassis_->Command(R"({"cmd":"fault","link":"serial","mode":"oversize","count":2})");
  // Both replies are hit by the oversize fault, and both records must still fill, so the reader
  // has to find the real frame each time.
  ASSERT_TRUE(AskAndAwait({MCU_REG_FANCARD1, MCU_REG_POWER}, [&] {
    return board_->FancardCondition(1).fan_temp[3].temp_det == 44 &&
           board_->ExtPowerStatus().pwr0_info.vol_in == 231;
  }));
  std::vector<std::string> faults;
  for (const Request &r : Mcu(0))
    if (!r.fault.empty()) faults.push_back(r.fault);
  EXPECT_EQ(faults, (std::vector<std::string>{"stray", "oversize", "oversize"}));
}

TEST_F(BackBoard, WriteRepliesInTheStreamChangeNoStatusField) {
  Start();
  Sync();
  // Waiting for the fan card is enough for both records: it is asked last, and the replies come
  // back in order.
  ASSERT_TRUE(AskAndAwait({MCU_REG_CONDITION, MCU_REG_FANCARD1},
                          [&] { return board_->FancardCondition(1).fan_temp[0].temp_det != 0; }));
  const BackBoard_Condition_t condition = board_->Condition();
  const _fancard_condition_t fans = board_->FancardCondition(1);
  const Backboard_self_test_param_t self_test = board_->SelfTest();
  // The power cycle at start-up has already produced answers for this register, so only the
  // increase counts.
  const auto power_replies = log_.Count("reply code 1, register 0x0104");

  // Writes of every kind, then a read: its reply comes after all of theirs.
  board_->SubcardPwrCtrl(EN_PWR_INPUTCARD, 3, static_cast<PwrCtrlMode_t>(2));
  SetFanspeed(board_.get(), 1, 2, 30);
  const std::uint8_t length[4] = {0, 8, 0, 0}, start = 0, data[8] = {};
  board_->QueryBackcardHardwareUpdate(MCU_REG_FW_START, 1, &start, 1);
  board_->QueryBackcardHardwareUpdate(MCU_REG_FW_LENGTH, 4, length, 1);
  board_->QueryBackcardHardwareUpdate(MCU_REG_FW_DATA, 8, data, 1);
  chassis_->Command(R"({"cmd":"power","index":1,"volIn":232})");
  // The power record is the one this read changes, so it is left out of the comparisons below. Its
  // 232 V, not reported before, marks the moment when all the write replies have been processed.
  board_->QueryBackboard_Read(MCU_REG_POWER, sizeof(Ext_Power_Sta_t));
  ASSERT_TRUE(Eventually([&] { return board_->ExtPowerStatus().pwr1_info.vol_in == 232; }));

  EXPECT_EQ(log_.Count("reply code 1, register 0x0104"), power_replies + 1);
  EXPECT_EQ(log_.Count("reply code 1, register 0x0600"), 1);
  EXPECT_EQ(log_.Count("WARN BACKBOARD: reply code 1"), 0);  // a write's answer is no warning
  const BackBoard_Condition_t condition_now = board_->Condition();
  // Comparing whole records also catches a change in a field that the test does not name.
  EXPECT_EQ(std::memcmp(&condition, &condition_now, sizeof condition), 0);
  const _fancard_condition_t fans_now = board_->FancardCondition(1);
  EXPECT_EQ(std::memcmp(&fans, &fans_now, sizeof fans), 0);
  const Backboard_self_test_param_t self_test_now = board_->SelfTest();
  EXPECT_EQ(std::memcmp(&self_test, &self_test_now, sizeof self_test), 0);
}

TEST_F(BackBoard, QueriesFollowTheScheduleAndStopWhileTheMainRunFlagIsHeld) {
  Start();
  const size_t before = Mcu(0).size();  // the start-up reads
  root_->IsRunning = 1;
  ASSERT_TRUE(Eventually([&] { return Mcu(0).size() >= before + 18; }));
  const std::vector<Request> reads = Mcu(0);
  // One round is nine reads: PHY and power alternate, and every third read goes to one of the
  // condition and the two fan cards in turn. Eighteen reads cover two rounds, which shows that the
  // schedule repeats.
  const std::vector<long> cycle = {0x0105, 0x0106, 0x0104, 0x0105, 0x0106,
                                   0x0107, 0x0105, 0x0106, 0x0108};
  for (size_t i = 0; i < 18; ++i) {
    EXPECT_EQ(reads[before + i].addr, cycle[i % 9]) << "query " << i;
    EXPECT_EQ(reads[before + i].len, std::vector<int>({4, 98, 10, 4, 98, 74, 4, 98, 74})[i % 9]);
  }
  // The replies fill the records.
  EXPECT_TRUE(Eventually([&] { return board_->ExtPowerStatus().pwr0_info.sta == 1; }));

  // IsRunning stays 1, so it is this flag alone that stops the queries. It is not part of the
  // fixture's state, so it must be released again below.
  cfg_mainrun_flag(1, EN_MAINRUN_PRI_MID);
  MIO_Sleep_ms(50);  // a query in flight may still land
  Sync();
  const size_t held = Mcu().size();
  MIO_Sleep_ms(200);  // twenty periods
  Sync();
  EXPECT_EQ(Mcu().size(), held + 1);  // only the sync frame
  cfg_mainrun_flag(0, EN_MAINRUN_PRI_MID);
  EXPECT_TRUE(Eventually([&] { return Mcu(0).size() > held; }));
}

TEST_F(BackBoard, SlotPowerControl) {
  Start();
  Sync();
  // Start-up has already run the tool for its own power cycle; the list is cleared and the other
  // channels get baselines so that only the next call is measured.
  runner_.commands.clear();
  const size_t frames = Mcu(1, MCU_REG_CONDITION).size();
  const size_t power_down = chassis_->BackBoardWrites(BACKBOARD_REG_POWER_DOWN).size();
  // Any mode but on and off sends the frame and leaves the register and the tool alone.
  board_->SubcardPwrCtrl(EN_PWR_INPUTCARD, 3, static_cast<PwrCtrlMode_t>(2));
  Sync();
  ASSERT_EQ(Mcu(1, MCU_REG_CONDITION).size(), frames + 1);
  EXPECT_EQ(Mcu(1, MCU_REG_CONDITION).back().data, (Bytes{EN_PWR_INPUTCARD, 3, 2}));
  EXPECT_EQ(chassis_->BackBoardWrites(BACKBOARD_REG_POWER_DOWN).size(), power_down);
  EXPECT_TRUE(runner_.commands.empty());
  EXPECT_EQ(log_.Count("BACKBOARD: sta = 2,do nothing to powerDown Reg"), 1);
}

TEST_F(BackBoard, UpdateFramesAreBoundedByTheFrameBuffer) {
  Start();
  const Bytes data(4083, 0xAB);
  // A frame adds 14 bytes to its data, so 4082 bytes make exactly 4096 and 4083 do not fit. A
  // refused frame returns 0 and sends nothing, as does null data; success returns the size of the
  // whole frame.
  EXPECT_EQ(board_->QueryBackcardHardwareUpdate(MCU_REG_FW_DATA, 4083, data.data(), 1), 0);
  EXPECT_EQ(board_->QueryBackcardHardwareUpdate(MCU_REG_FW_DATA, 4082, data.data(), 1), 4096);
  EXPECT_EQ(board_->QueryBackcardHardwareUpdate(MCU_REG_FW_DATA, 4, nullptr, 1), 0);
  Sync();
  const std::vector<Request> sent = Mcu(1, MCU_REG_FW_DATA);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].data, Bytes(4082, 0xAB));
}

TEST_F(BackBoard, WithoutAPortEveryFrameFailsAndStartUpStillEnds) {
  MIO_PathsForTests().back_mcu_port = dir_ / "no-tty";
  // Nothing will ever answer, and every failed attempt waits its time out, so the waits are kept
  // minimal.
  g_backboard_timing.state_retry_ms = 5;
  g_backboard_timing.reply_wait_ms = 5;
  board_ = BUS_BackBoardManageCreate();
  board_->Init();
  const std::uint8_t byte = 1;
  // A frame that cannot be sent gives -1, unlike the 0 of a frame refused for its size or data.
  EXPECT_EQ(board_->QueryBackcardHardwareUpdate(MCU_REG_FW_START, 1, &byte, 1), -1);
  EXPECT_EQ(log_.Count("ERROR:file MIO_OpenReadFile error"), 3);
}

TEST_F(BackBoard, PhyResetOnlyWhenTheMarkerAsksAndUntilTheGigabitLinkIsUp) {
  struct Case {
    const char *name;
    const char *marker;  // nullptr: no marker file
    bool link_error;
    size_t reset_writes;  // two per pulse
  } cases[] = {
      {"no marker", nullptr, false, 0},
      {"marker 0", "0", false, 0},
      {"marker 1, link up after the first reset", "1", false, 2},
      {"marker 1, link never up: five tries", "1", true, 10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the marker of the previous case; removing a file that does not exist is no error.
    fs::remove(MIO_Paths().fpga_cfg0);
    if (c.marker != nullptr) WriteFile(MIO_Paths().fpga_cfg0, c.marker);
    const bool error = c.link_error;
    // A link that comes up ends the wait at once, so its window may be wide enough for a
    // loaded machine; one that never does waits each window out.
    g_backboard_timing.phy_wait_ms = error ? 200 : 3000;
    Start([error](vchassis::Scenario &s) { s.mcu.gigaLinkError = error; });
    // Must come before the call below, which learns from this record whether the link is up.
    root_->IsRunning = 1;  // the query thread keeps the PHY record fresh
    BackBoardPhyCtl(board_.get());
    const std::vector<Request> resets = chassis_->BackBoardWrites(BACKBOARD_REG_RESET);
    // A pulse writes 0 and then 1. With a link that never comes up there are five pulses, so ten
    // writes and five re-init requests.
    ASSERT_EQ(resets.size(), c.reset_writes);
    for (size_t i = 0; i < resets.size(); ++i)
      EXPECT_EQ(resets[i].data, Bytes{static_cast<std::uint8_t>(i % 2)});
    // The serial line may still carry the last request when the link is already up.
    EXPECT_TRUE(Eventually([&] { return Mcu(1, MCU_REG_REINIT).size() >= c.reset_writes / 2; }));
    // The wait above accepts more than enough, so the exact count is checked separately.
    EXPECT_EQ(Mcu(1, MCU_REG_REINIT).size(), c.reset_writes / 2);
    // Queries are off again before the next case starts its board, as in a fresh fixture.
    root_->IsRunning = 0;
    board_->Dispose();
    board_.reset();
    chassis_.reset();
  }
}

TEST(FanMaths, RepresentativeTemperatureAndController) {
  // The top bit is a sign, not part of a two's complement number: 0x8005 is -5. The last two cases
  // fix the limit for the hottest sensor: 30 above the middle average is kept, 31 is dropped and
  // the next highest counts.
  struct Case {
    std::vector<std::uint16_t> sensors;
    int expected;
  } cases[] = {
      {{40, 41, 42, 80}, 42},  // 80 lies 39 above the middle average 41
      {{35, 36, 37, 50}, 50},  // 14 above 36: kept
      {{0x8005, 10, 12, 14}, 14}, {{0x8005, 0x8006, 0x8007, 0x8008}, -5},
      {{20, 20, 20, 51}, 20},     {{20, 20, 20, 50}, 50},
  };
  for (const Case &c : cases) {
    std::vector<_temp_dev_t> temps;
    for (std::uint16_t s : c.sensors) temps.push_back({0, s});
    EXPECT_EQ(max_temp(temps.data(), static_cast<int>(temps.size())), c.expected)
        << c.sensors[0] << " " << c.sensors[3];
  }
  PID pid;
  pidinit(pid);
  // The result is negated and amounts to 4 for each degree above 30: 42 gives 48, 50 gives 80 and
  // 20 gives -40. The calls share one controller, so these values also show that earlier errors
  // have no influence.
  EXPECT_EQ(-PIDCalc(pid, 42), 48);
  EXPECT_EQ(-PIDCalc(pid, 50), 80);
  EXPECT_EQ(-PIDCalc(pid, 20), -40);
  // Each call has an error of 1030, so a hundred of them would reach 103000 without the limit.
  for (int i = 0; i < 100; ++i) PIDCalc(pid, -1000);
  EXPECT_EQ(pid.SumError, 2000.0);  // limited, and without weight at Ki 0
}

#ifndef QUELMAR_CHASSIS_C15

// Starts the board with its queries stopped, so the fan control runs only when a test calls Pass
// and every duty frame belongs to a known pass.
class Fans : public BackBoard {
 protected:
  void SetUp() override {
    BackBoard::SetUp();
    Start();
  }
  // Makes fan card 1 report these sensors.
  void Sensors(const std::vector<int> &t) {
    chassis_->Command(R"({"cmd":"temps","fanCard":0,"temps":[)" + std::to_string(t[0]) + "," +
                      std::to_string(t[1]) + "," + std::to_string(t[2]) + "," +
                      std::to_string(t[3]) + "]}");
    board_->QueryBackboard_Read(MCU_REG_FANCARD1, sizeof(_fancard_condition_t));
    ASSERT_TRUE(Eventually([&] {
      const _fancard_condition_t card = board_->FancardCondition(1);
      return card.fan_temp[3].temp_det == vchassis::EncodeTemp(t[3]) &&
             card.fan_temp[0].temp_det == vchassis::EncodeTemp(t[0]);
    }));
  }
  // One pass; the duty frames it sent, as (card, fan, duty).
  std::vector<Bytes> Pass() {
    const size_t before = Mcu(1, MCU_REG_FAN_DUTY).size();
    SysFansAutoCtrl(board_.get());
    // The duty frames have no wait of their own, so the link is flushed before they are collected.
    Sync();
    std::vector<Bytes> sent;
    const std::vector<Request> all = Mcu(1, MCU_REG_FAN_DUTY);
    for (size_t i = before; i < all.size(); ++i) sent.push_back(all[i].data);
    return sent;
  }
  // Lists card 0 before card 1 and fans 0 to 3 within each, so comparing with it checks the
  // sending order as well.
  static std::vector<Bytes> AllFans(std::uint8_t duty) {
    std::vector<Bytes> out;
    for (std::uint8_t card : {0, 1})
      for (std::uint8_t fan = 0; fan < 4; ++fan) out.push_back({card, fan, duty});
    return out;
  }
};

TEST_F(Fans, DutyFollowsTheHottestTrustedSensor) {
  Sensors({40, 41, 42, 80});
  // 80 is dropped as an outlier, leaving 42, and 12 degrees above 30 give a duty of 48.
  EXPECT_EQ(Pass(), AllFans(48));
  EXPECT_EQ(log_.Count("BACKBOARD: Auto Ctrl Fanspeed -> [48]"), 1);
  EXPECT_TRUE(Pass().empty());  // unchanged: nothing sent
  Sensors({35, 36, 37, 50});
  EXPECT_EQ(Pass(), AllFans(80));
}

TEST_F(Fans, TemperatureFileLimitsAndSlowDecay) {
  // The steps build on each other, because each pass starts from the duty the last one left. 60
  // would give 120 and is limited to 100; 20 asks for 0, but the duty falls by only 2 per pass, to
  // 98, 96 and 94.
  struct Step {
    const char *temperature;
    std::vector<Bytes> sent;
  } steps[] = {
      {"25", {}},  // 30 or below: duty 0, as already sent
      {"60", AllFans(100)},
      {"20", AllFans(98)},
      {"20", AllFans(96)},
      {"20", AllFans(94)},
      {"31", AllFans(92)},    // 4 is below the decayed duty
      {"55", AllFans(100)},   // faster at once
      {"junk", AllFans(98)},  // unreadable counts as 0
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.temperature);
    WriteFile(MIO_Paths().fan_temp, s.temperature);
    EXPECT_EQ(Pass(), s.sent);
  }
}

TEST_F(Fans, SwitchedOffTheFansSlowDownToZero) {
  WriteFile(MIO_Paths().fan_temp, "35");
  EXPECT_EQ(Pass(), AllFans(20));
  BUSL_turnOffFan();
  // The temperature file still asks for 20, but once switched off the target is 0, reached in ten
  // passes of 2. The pass that arrives at 0 still sends it.
  for (int duty = 18; duty >= 0; duty -= 2)
    EXPECT_EQ(Pass(), AllFans(static_cast<std::uint8_t>(duty)));
  EXPECT_TRUE(Pass().empty());
}

TEST_F(Fans, DutyFileOverridesTheControl) {
  WriteFile(MIO_Paths().fan_temp, "40");
  // The first line holds the duties of card 1 and the second those of card 0, which is also the
  // order of sending.
  WriteFile(MIO_Paths().fan_duty, "10 20 30 40\n50 60 70 80\n");
  std::vector<Bytes> expected = {{1, 0, 10}, {1, 1, 20}, {1, 2, 30}, {1, 3, 40},
                                 {0, 0, 50}, {0, 1, 60}, {0, 2, 70}, {0, 3, 80}};
  EXPECT_EQ(Pass(), expected);
  EXPECT_TRUE(Pass().empty());
  // Only what changed; out-of-range duties are clamped, missing numbers count as 0.
  WriteFile(MIO_Paths().fan_duty, "10 20 30 250\n-7 60\n");
  // 250 becomes 100 and -7 becomes 0. Fan 1 of card 0 stays at 60 and is not sent, while the two
  // numbers left out take fans 2 and 3 from 70 and 80 to 0.
  expected = {{1, 3, 100}, {0, 0, 0}, {0, 2, 0}, {0, 3, 0}};
  EXPECT_EQ(Pass(), expected);
  // Without the file the automatic duty goes to all eight fans again.
  fs::remove(MIO_Paths().fan_duty);
  EXPECT_EQ(Pass(), AllFans(40));
}

TEST_F(Fans, WithoutTheDutyFileAZeroDutyLeavesTheFileDuties) {
  WriteFile(MIO_Paths().fan_temp, "20");
  WriteFile(MIO_Paths().fan_duty, "10 20 30 40\n50 60 70 80\n");
  EXPECT_EQ(Pass().size(), 8u);
  fs::remove(MIO_Paths().fan_duty);
  // The automatic duty for 20 degrees is 0, the value it already had before the file took over, so
  // nothing is sent and the fans keep their file duties.
  EXPECT_TRUE(Pass().empty());
}

TEST_F(Fans, TheQueryThreadRunsTheControlAfterEachQuery) {
  WriteFile(MIO_Paths().fan_temp, "45");
  root_->IsRunning = 1;
  EXPECT_TRUE(Eventually([&] { return Mcu(1, MCU_REG_FAN_DUTY).size() >= 8; }));
  // 45 degrees give a duty of 60, and card 1 fan 3 is the last of the eight. Later passes find the
  // duty unchanged and add nothing, so this stays the last frame.
  EXPECT_EQ(Mcu(1, MCU_REG_FAN_DUTY).back().data, (Bytes{1, 3, 60}));
}

#else

TEST_F(BackBoard, SmallerChassisQueriesButSendsNoFanDutyYet) {
  Start();
  // This is the value reported straight after start-up, before any query has run.
  EXPECT_EQ(board_->GetFanspeed(), 50);
  // Counted before the query thread may start its round, whose first read is 0x0105.
  const size_t before = Mcu(0).size();
  root_->IsRunning = 1;
  // Waits for a full round of nine reads, so the absence of duty frames is not merely a matter of
  // looking too early.
  ASSERT_TRUE(Eventually([&] { return Mcu(0).size() >= before + 9; }));
  EXPECT_EQ(Mcu(0)[before].addr, 0x0105);
  EXPECT_TRUE(Mcu(1, MCU_REG_FAN_DUTY).empty());
}

#endif

}  // namespace
