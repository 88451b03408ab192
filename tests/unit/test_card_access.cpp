// The back board's card operations and the scaler bookkeeping against the virtual chassis
// played in-process: what reaches a card of either family, the online check, the result
// codes, the global update, slot-id assignment, the version text, the freeze masks, the
// AUX memory erase and its blocks; and the link against the chassis's stricter answers
// (settings that wait for the update, refused addresses, padded and echoed replies, a
// capture buffer that is not ready).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "BUSL_BoxManage.h"
#include "BUSL_CardAddress.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_InterfaceHdr.h"
#include "BUSL_ScalerManage.h"
#include "BUSL_SlotCatalogue.h"
#include "CardSlots.h"
#include "InProcessChassis.h"
#include "MIO_Net.h"
#include "MIO_Paths.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::FakeCommandRunner;
using testsupport::InProcessChassis;
using testsupport::LogCapture;
using testsupport::TempDir;
using Request = InProcessChassis::Request;

// Slots of this build's chassis for the cards the tests place.
constexpr std::uint8_t kDfOutput = OUTPUT_SLOT_FIRST;
constexpr std::uint8_t kQOutput = OUTPUT_SLOT_FIRST + 1;
constexpr std::uint8_t kFreezeOutput = OUTPUT_SLOT_FIRST + 2;
constexpr std::uint8_t kDfInput = INPUT_SLOT_FIRST;
constexpr std::uint8_t kQInput = INPUT_SLOT_FIRST + 1;

bool NoInterface(const char *, std::uint8_t *) { return false; }

pro_subcard_t Req(en_func_module code, std::uint16_t model, std::uint8_t slot, std::uint8_t *data,
                  std::uint32_t len, std::uint8_t channel = 0, std::uint16_t size = 0,
                  std::uint16_t num = 0) {
  pro_subcard_t r{};
  r.func_code = code;
  r.subcard_info.model_id = model;
  r.subcard_info.slot_id = slot;
  r.subcard_info.channel = static_cast<en_ch_num>(channel);
  r.subcard_info.data_len = len;
  r.subcard_info.pdata = data;
  r.pack_size = size;
  r.pack_num = num;
  return r;
}

class Cards : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::InstallNodeFiles(dir_.path());
    MIO_SetPathRoot(dir_.path() + "/root");
    saved_timing_ = g_backboard_timing;
    saved_link_timing_ = g_aux_timing;
    g_aux_timing.reply_wait_ms = 500;
    g_backboard_timing.state_retry_ms = 1;
    g_backboard_timing.reply_wait_ms = 1;
    g_backboard_timing.power_cycle_pause_ms = 1;
    MIO_SetHwAddrReaderForTests(NoInterface);
    BUSL_ScalerManage::erase_poll_ms = 1;
    root_ = BUSL_CreateBoxManageStruct();
    root_->pDataList = ZListClassCreateSimple();
    gpBoxManage = root_;
  }
  void TearDown() override {
    root_->DeviceManage.reset();
    chassis_.reset();
    gpBoxManage = nullptr;
    root_->Dispose();
    MIO_SetHwAddrReaderForTests(nullptr);
    BUSL_ScalerManage::erase_poll_ms = 10;
    g_backboard_timing = saved_timing_;
    g_aux_timing = saved_link_timing_;
    MIO_SetPathRoot("");
  }

  // The chassis with the test's cards; the device manager started against it.
  void Start(const std::function<void(vchassis::Scenario &)> &edit = nullptr) {
    chassis_ = std::make_unique<InProcessChassis>([&](vchassis::Scenario &s) {
      auto place = [&s](int slot, std::uint16_t model, vchassis::Family family) {
        testsupport::AddCard(s, slot, model, family);
      };
      s.cards.clear();
      place(AUX_SLOT, 0x7749, vchassis::Family::kDF);
      place(kDfOutput, 0x7746, vchassis::Family::kDF);
      place(kQOutput, 0x774C, vchassis::Family::kQ);
      place(kFreezeOutput, 0x774A, vchassis::Family::kDF);
      place(kDfInput, 0x7706, vchassis::Family::kDF);
      place(kQInput, 0x7708, vchassis::Family::kQ);
      if (edit) edit(s);
    });
    root_->DeviceManage = BUSL_CreateDeviceManageStruct();
    root_->DeviceManage->Init("./data/Device/");
    board_ = root_->DeviceManage->BackBoardData.get();
  }
  // A fresh chassis (and device manager) in place of the one running.
  void Restart(const std::function<void(vchassis::Scenario &)> &edit) {
    root_->DeviceManage.reset();
    chassis_.reset();
    Start(edit);
  }
  // Marks a slot online with its model's first layout, as identification would.
  void Online(std::uint8_t slot, std::uint16_t model, bool q) {
    testsupport::MarkCardOnline(*root_->DeviceManage, slot, model, q);
  }
  void AllOnline() {
    Online(AUX_SLOT, 0x7749, false);
    Online(kDfOutput, 0x7746, false);
    Online(kQOutput, 0x774C, true);
    Online(kFreezeOutput, 0x774A, false);
    Online(kDfInput, 0x7706, false);
    Online(kQInput, 0x7708, true);
  }
  // Frames nobody answers have reached the chassis once this returns.
  void Sync() {
    std::uint8_t version[7];
    chassis_->link()->readBackBoard(AUX_ADDR_VERSION, version, sizeof version);
  }
  std::vector<Request> CardFrames(int slot) const {
    std::vector<Request> out;
    for (Request &r : chassis_->Requests("card"))
      if (r.slot == slot) out.push_back(r);
    return out;
  }
  Bytes Memory(int slot, std::uint32_t addr, int len, int fpga = -1, bool applied = false) {
    return chassis_->Memory(slot, addr, len, fpga, applied);
  }

  // Why the chassis recorded requests as bad, in order.
  std::vector<std::string> BadReasons() const {
    std::vector<std::string> out;
    for (const Request &r : chassis_->Requests("bad")) out.push_back(r.reason);
    return out;
  }
  // The slot a card's identity reports, as identification reads it: DF identity byte 2,
  // Q hardware information slotid.
  int ReportedSlot(std::uint8_t slot, bool q) {
    std::uint8_t info[65] = {};
    const int rc = q ? chassis_->link()->read(0xFFFF, slot, 0, 1, info, sizeof info)
                     : chassis_->link()->read(0xFFFF, slot, 2, 65, info);
    return rc == AUX_OK ? info[q ? 5 : 2] : -rc;
  }

  TempDir dir_{true};
  FakeCommandRunner runner_;
  LogCapture log_;
  BUSL_BackBoardTiming saved_timing_;
  MIO_AuxTiming saved_link_timing_;
  BUSL_BoxManage *root_ = nullptr;
  std::unique_ptr<InProcessChassis> chassis_;
  BUSL_BackBoardManage *board_ = nullptr;
};

TEST_F(Cards, AnOfflineSlotIsNeverAddressed) {
  Start();
  std::uint8_t data[4] = {1, 2, 3, 4};
  std::uint8_t buffer[4] = {9, 9, 9, 9};
  pro_subcard_t write = Req(ZOOM_PARAM, 0x7746, kDfOutput, data, 4);
  pro_subcard_t read = Req(ZOOM_PARAM, 0x7746, kDfOutput, buffer, 4);
  EXPECT_EQ(board_->WriteOutputCard(&write), ACK_OK);
  EXPECT_EQ(board_->WriteInputCard(&write), ACK_OK);
  EXPECT_EQ(board_->ReadOutputCard(&read), ACK_OK);
  EXPECT_EQ(board_->WriteCard_FPGA(&write, 0x19000000), ACK_SUBCARD_TIMEOUT);
  EXPECT_EQ(board_->ReadCard_FPGA(&read, 0x19000000), ACK_SUBCARD_TIMEOUT);
  EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{9, 9, 9, 9}));
  EXPECT_TRUE(CardFrames(kDfOutput).empty());
  // Neither is a slot outside the chassis, but the broadcast and assignment ids pass.
  pro_subcard_t outside = Req(ZOOM_PARAM, 0x7746, SLOT_NUM, data, 4);
  EXPECT_EQ(board_->WriteOutputCard(&outside), ACK_OK);
  EXPECT_TRUE(CardFrames(SLOT_NUM).empty());
}

TEST_F(Cards, WritesReachTheConvertedAddressOfEitherFamily) {
  Start();
  AllOnline();
  std::uint8_t zoom[6] = {1, 2, 3, 4, 5, 6};
  // DF: base + 90 * 3 + 2.
  pro_subcard_t df = Req(ZOOM_PARAM, 0x7746, kDfOutput, zoom, 6, 2, 90, 3);
  ASSERT_EQ(board_->WriteOutputCard(&df), ACK_OK);
  ASSERT_EQ(CardFrames(kDfOutput).size(), 1u);
  EXPECT_EQ(CardFrames(kDfOutput)[0].addr, 0x2001B10);
  EXPECT_EQ(CardFrames(kDfOutput)[0].data, Bytes(zoom, zoom + 6));
  // Q, a direct code: the Q address with the caller's data.
  pro_subcard_t q = Req(ZOOM_PARAM, 0x774C, kQOutput, zoom, 6, 2, 90, 3);
  ASSERT_EQ(board_->WriteOutputCard(&q), ACK_OK);
  EXPECT_EQ(Memory(kQOutput, 0xEF001B10, 6), Bytes(zoom, zoom + 6));
  // Q, another code: a register record for the first FPGA.
  std::uint8_t alpha[3] = {0xA1, 0xA2, 0xA3};
  pro_subcard_t record = Req(BORDER_FEATHER_ALPHA, 0x774C, kQOutput, alpha, 3, 1);
  ASSERT_EQ(board_->WriteOutputCard(&record), ACK_OK);
  EXPECT_EQ(CardFrames(kQOutput).back().addr, Q_RECORD_WRITE_ADDR);
  EXPECT_EQ(Memory(kQOutput, 0x0B4000, 3, 0), Bytes(alpha, alpha + 3));
  // The caller's request is left as it was.
  EXPECT_EQ(record.subcard_info.data_len, 3u);
  EXPECT_EQ(record.subcard_info.pdata, alpha);
  // Input cards: the address rule without conversion.
  std::uint8_t timing[2] = {7, 8};
  pro_subcard_t input = Req(TIMING, 0x7706, kDfInput, timing, 2, 1);
  ASSERT_EQ(board_->WriteInputCard(&input), ACK_OK);
  EXPECT_EQ(CardFrames(kDfInput).back().addr, 0x1000101);
  pro_subcard_t qinput = Req(TIMING, 0x7708, kQInput, timing, 2, 1);
  ASSERT_EQ(board_->WriteInputCard(&qinput), ACK_OK);
  EXPECT_EQ(Memory(kQInput, 0xEF010101, 2), Bytes(timing, timing + 2));
}

// The same settings sent to a DF and a Q output card read back from the record query as
// the same writes: a direct code of either block, and records of either FPGA.
TEST_F(Cards, TheRecordQueryShowsBothFamiliesWritesAlike) {
  Start();
  AllOnline();
  std::uint8_t zoom[6] = {1, 2, 3, 4, 5, 6};
  std::uint8_t function[1] = {2};
  std::uint8_t alpha[3] = {0xA1, 0xA2, 0xA3};
  std::uint8_t second[2] = {0xB1, 0xB2};
  const std::size_t mark = chassis_->Mark();
  for (const auto &[slot, model] : {std::pair{kDfOutput, 0x7746}, std::pair{kQOutput, 0x774C}}) {
    pro_subcard_t z = Req(ZOOM_PARAM, model, slot, zoom, 6, 2, 90, 3);
    pro_subcard_t f = Req(SLOT_FUNCTION, model, slot, function, 1);
    pro_subcard_t a = Req(BORDER_FEATHER_ALPHA, model, slot, alpha, 3, 1);
    pro_subcard_t b = Req(ZOOM_PARAM, model, slot, second, 2);
    ASSERT_EQ(board_->WriteOutputCard(&z), ACK_OK);
    ASSERT_EQ(board_->WriteOutputCard(&f), ACK_OK);
    ASSERT_EQ(board_->WriteOutputCard(&a), ACK_OK);
    ASSERT_EQ(board_->WriteCard_FPGA(&b, 0x1A0C0110), ACK_OK);
  }
  using Write = std::tuple<std::uint32_t, Bytes>;
  const std::vector<Write> want = {{0x2001B10, Bytes(zoom, zoom + 6)},
                                   {0x1000300, Bytes{2}},
                                   {0x190B4000, Bytes(alpha, alpha + 3)},
                                   {0x1A0C0110, Bytes(second, second + 2)}};
  auto writes = [&](int slot) {
    std::vector<Write> out;
    for (const auto &w : chassis_->CardWrites({.slot = slot, .from = mark}))
      out.emplace_back(w.addr, w.data);
    return out;
  };
  EXPECT_EQ(writes(kDfOutput), want);
  EXPECT_EQ(writes(kQOutput), want);
  // What the Q card was sent, and the filter on the DF form.
  std::vector<std::tuple<int, int, std::uint32_t>> sent;
  for (const auto &w : chassis_->CardWrites({.slot = kQOutput, .from = mark}))
    sent.emplace_back(w.code, w.fpga, w.sent);
  EXPECT_EQ(sent, (std::vector<std::tuple<int, int, std::uint32_t>>{{3, -1, 0xEF001B10},
                                                                    {3, -1, 0xEF010300},
                                                                    {3, 0, Q_RECORD_WRITE_ADDR},
                                                                    {3, 1, Q_RECORD_WRITE_ADDR}}));
  const auto records =
      chassis_->CardWrites({.addrFrom = 0x19000000, .addrTo = 0x1AFFFFFF, .from = mark});
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].slot, kDfOutput);
  EXPECT_EQ(records[0].fpga, -1);
  EXPECT_EQ(records[3].slot, kQOutput);
  EXPECT_EQ(records[3].fpga, 1);
  // The chassis's control command answers the same, decoded.
  const std::string answer =
      chassis_->Command(R"({"cmd":"records","kind":"card","slot":)" + std::to_string(kQOutput) +
                        R"(,"addr":"0x1A0C0110","from":)" + std::to_string(mark) + "}");
  EXPECT_NE(answer.find(R"("fpga":1)"), std::string::npos) << answer;
  EXPECT_NE(answer.find(R"("data":"b1b2")"), std::string::npos) << answer;
}

TEST_F(Cards, ReadsFillTheCallersBufferFromTheReply) {
  Start();
  AllOnline();
  std::uint8_t value[4] = {0x11, 0x22, 0x33, 0x44};
  pro_subcard_t write = Req(BORDER_FEATHER_ALPHA, 0x774C, kQOutput, value, 4);
  ASSERT_EQ(board_->WriteOutputCard(&write), ACK_OK);
  std::uint8_t got[4] = {};
  pro_subcard_t read = Req(BORDER_FEATHER_ALPHA, 0x774C, kQOutput, got, 4);
  ASSERT_EQ(board_->ReadOutputCard(&read), ACK_OK);
  EXPECT_EQ(Bytes(got, got + 4), Bytes(value, value + 4));  // after the record head

  pro_subcard_t dfwrite = Req(MVR_FRAME, 0x7746, kDfOutput, value, 4);
  ASSERT_EQ(board_->WriteOutputCard(&dfwrite), ACK_OK);
  std::uint8_t dfgot[4] = {};
  pro_subcard_t dfread = Req(MVR_FRAME, 0x7746, kDfOutput, dfgot, 4);
  ASSERT_EQ(board_->ReadOutputCard(&dfread), ACK_OK);
  EXPECT_EQ(Bytes(dfgot, dfgot + 4), Bytes(value, value + 4));

  std::uint8_t fpga[2] = {};
  pro_subcard_t fpgaread = Req(RES, 0x774C, kQOutput, fpga, 2);
  std::uint8_t two[2] = {0x5A, 0xA5};
  pro_subcard_t fpgawrite = Req(RES, 0x774C, kQOutput, two, 2);
  ASSERT_EQ(board_->WriteCard_FPGA(&fpgawrite, 0x1A000010), ACK_OK);
  EXPECT_EQ(Memory(kQOutput, 0x000010, 2, 1), Bytes(two, two + 2));
  ASSERT_EQ(board_->ReadCard_FPGA(&fpgaread, 0x1A000010), ACK_OK);
  EXPECT_EQ(Bytes(fpga, fpga + 2), Bytes(two, two + 2));
}

// What the chassis is told arrives on an input connector is what the input-card reads
// fill in, on either family and through the record form of a Q read as well.
TEST_F(Cards, InputReadsAnswerTheSignalTheChassisIsGiven) {
  Start();
  AllOnline();
  for (std::uint8_t slot : {kDfInput, kQInput}) {
    ASSERT_TRUE(chassis_->Signal(slot, {.connector = 1,
                                        .width = 1920,
                                        .height = 1080,
                                        .refresh = 6000,
                                        .hdcp = 1,
                                        .colorSpace = 2,
                                        .colorDepth = 1,
                                        .range = 1,
                                        .colorimetry = 9,
                                        .eotf = 2,
                                        .maxCll = 1000}));
    ASSERT_TRUE(
        chassis_->Signal(slot, {.connector = 2, .width = 3840, .height = 2160, .refresh = 5994}));
  }
  struct Case {
    std::uint8_t slot;
    std::uint16_t model;
    bool output_read;  // through the output-card read, which converts for a Q card
  };
  for (const Case &c : {Case{kDfInput, 0x7706, false}, Case{kQInput, 0x7708, false},
                        Case{kDfInput, 0x7706, true}, Case{kQInput, 0x7708, true}}) {
    SCOPED_TRACE(testing::Message() << "slot " << int(c.slot) << (c.output_read ? " output" : ""));
    auto read = [&](pro_subcard_t &r) {
      return c.output_read ? board_->ReadOutputCard(&r) : board_->ReadInputCard(&r);
    };
    std::uint16_t res[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    pro_subcard_t res_read =
        Req(RES, c.model, c.slot, reinterpret_cast<std::uint8_t *>(res), sizeof res, 1);
    ASSERT_EQ(read(res_read), ACK_OK);
    EXPECT_EQ(std::vector<std::uint16_t>(res, res + 3),
              (std::vector<std::uint16_t>{1920, 1080, 6000}));
    res_read.subcard_info.channel = CH_02;
    ASSERT_EQ(read(res_read), ACK_OK);
    EXPECT_EQ(std::vector<std::uint16_t>(res, res + 3),
              (std::vector<std::uint16_t>{3840, 2160, 5994}));
    inputcard_interface_info_t info{};
    std::memset(&info, 0xFE, 6);
    pro_subcard_t info_read =
        Req(SOURCE_INFO, c.model, c.slot, reinterpret_cast<std::uint8_t *>(&info), sizeof info, 1);
    ASSERT_EQ(read(info_read), ACK_OK);
    EXPECT_EQ(info.encrypte_state, 1);
    EXPECT_EQ(info.color_space, 2);
    EXPECT_EQ(info.interface_capacity, 0);
    EXPECT_EQ(info.color_deep, 1);
    EXPECT_EQ(info.interlace, 0);
    EXPECT_EQ(info.range, 1);
    EXPECT_EQ(info.colorimetry, 9);
    EXPECT_EQ(info.hdr_drm_info[4], 2);
    EXPECT_EQ(info.hdr_drm_info[26] | info.hdr_drm_info[27] << 8, 1000);
  }
  // No signal: the resolution reads 0 x 0 at 0 Hz, the source record stays.
  ASSERT_TRUE(chassis_->NoSignal(kQInput, 1));
  std::uint16_t res[3] = {0xFFFF, 0xFFFF, 0xFFFF};
  pro_subcard_t res_read =
      Req(RES, 0x7708, kQInput, reinterpret_cast<std::uint8_t *>(res), sizeof res, 1);
  ASSERT_EQ(board_->ReadInputCard(&res_read), ACK_OK);
  EXPECT_EQ(std::vector<std::uint16_t>(res, res + 3), (std::vector<std::uint16_t>{0, 0, 0}));
  EXPECT_TRUE(BadReasons().empty());
}

// A DF output card's lock states come in one read of all its connectors; a Q card's one
// connector at a time, in codes the program's conversion maps back to the same states.
TEST_F(Cards, OutputLockStatesReadBackInEachFamilysForm) {
  Start();
  AllOnline();
  const std::uint8_t states[4] = {1, 0, 3, 1};
  for (std::uint8_t k = 0; k < 4; ++k) {
    ASSERT_TRUE(chassis_->Lock(kDfOutput, k, states[k]));
    ASSERT_TRUE(chassis_->Lock(kQOutput, k, states[3 - k]));
  }
  std::uint8_t all[8];
  std::memset(all, 0xEE, sizeof all);
  pro_subcard_t df = Req(OUTPUT_GENLOCK_STATUS, 0x7746, kDfOutput, all, sizeof all);
  ASSERT_EQ(board_->ReadOutputCard(&df), ACK_OK);
  EXPECT_EQ(Bytes(all, all + 8), (Bytes{1, 0, 3, 1, 0, 0, 0, 0}));
  std::uint32_t addr = 0;
  ASSERT_TRUE(
      BUSL_FuncCodeAddress(EN_CARD_VERSION_Q, 0x774C, TLV_OUTPUT_GENLOCK_STATUS, 0, 0, 0, &addr));
  auto program_state = [](std::uint8_t q) -> std::uint8_t { return q == 3 ? 3 : q == 1 ? 0 : 1; };
  for (std::uint8_t k = 0; k < 4; ++k) {
    std::uint8_t buffer[2] = {k, 0xEE};
    ASSERT_EQ(chassis_->link()->read(0x774C, kQOutput, addr, 1, buffer, sizeof buffer), AUX_OK);
    EXPECT_EQ(buffer[0], k);
    EXPECT_EQ(program_state(buffer[1]), states[3 - k]) << "connector " << int(k);
  }
  EXPECT_TRUE(BadReasons().empty());
}

// The reply faults and refusals reach source-information reads: the read fails with the
// link's or the card's code, leaves the caller's buffer alone, and the next read is whole.
TEST_F(Cards, SourceInfoReadsFailUnderRefusalsAndReplyFaults) {
  Start();
  AllOnline();
  const std::uint32_t at = 0x1000200 + 3;
  const struct {
    const char *command;
    en_err_code result;
  } cases[] = {
      {R"({"cmd":"refuse","ack":4)", static_cast<en_err_code>(4)},
      {R"({"cmd":"fault","link":"eth","mode":"drop")", ACK_SUBCARD_TIMEOUT},
      {R"({"cmd":"fault","link":"eth","mode":"corrupt")", ACK_SUBCARD_VERIFY_ERROR},
      {R"({"cmd":"fault","link":"eth","mode":"length")", ACK_SUBCARD_VERIFY_ERROR},
  };
  for (const auto &[slot, model] : {std::pair{kDfInput, 0x7706}, std::pair{kQInput, 0x7708}}) {
    ASSERT_TRUE(chassis_->Signal(slot, {.connector = 3, .hdcp = 2}));
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << "slot " << int(slot) << ": " << c.command);
      const std::string command = std::string(c.command) + R"(,"slot":)" + std::to_string(slot) +
                                  R"(,"addr":)" + std::to_string(at) + "}";
      ASSERT_NE(chassis_->Command(command).find("\"ok\":true"), std::string::npos);
      inputcard_interface_info_t info{};
      std::memset(&info, 0xFE, 6);
      pro_subcard_t read = Req(SOURCE_INFO, static_cast<std::uint16_t>(model), slot,
                               reinterpret_cast<std::uint8_t *>(&info), sizeof info, 3);
      EXPECT_EQ(board_->ReadInputCard(&read), c.result);
      EXPECT_EQ(info.encrypte_state, 0xFE);
      EXPECT_EQ(board_->ReadInputCard(&read), ACK_OK);
      EXPECT_EQ(info.encrypte_state, 2);
    }
  }
}

TEST_F(Cards, FailuresAreResultCodesAndLeaveTheBufferAlone) {
  Start();
  AllOnline();
  std::uint8_t data[2] = {1, 2};
  // A code without an address is refused before anything is sent.
  pro_subcard_t unknown = Req(static_cast<en_func_module>(200), 0x7746, kDfOutput, data, 2);
  EXPECT_EQ(board_->WriteOutputCard(&unknown), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(board_->WriteInputCard(&unknown), ACK_MANAGE_PARAM_INVALID);
  EXPECT_TRUE(CardFrames(kDfOutput).empty());
  // A card spoken to in the other family refuses, and its own code is the answer.
  root_->DeviceManage->protocol_version[kDfOutput] = 1;
  pro_subcard_t zoom = Req(ZOOM_PARAM, 0x7746, kDfOutput, data, 2);
  EXPECT_EQ(board_->WriteOutputCard(&zoom), static_cast<en_err_code>(1));
  root_->DeviceManage->protocol_version[kDfOutput] = 0;
  // A card that does not answer: a time-out, and the caller's buffer keeps its bytes.
  chassis_->Command(R"({"cmd":"silent","on":true})");
  std::uint8_t buffer[2] = {0xEE, 0xEE};
  pro_subcard_t read = Req(MVR_FRAME, 0x7746, kDfOutput, buffer, 2);
  EXPECT_EQ(board_->ReadOutputCard(&read), ACK_SUBCARD_TIMEOUT);
  EXPECT_EQ(Bytes(buffer, buffer + 2), (Bytes{0xEE, 0xEE}));
  char text[] = "2020.03.25 1 1 S03T03";
  EXPECT_EQ(board_->ReadAuxFPGAVersion(text), ACK_BACKBOARD_FPGA_ERROR);
  EXPECT_STREQ(text, "2020.03.25 1 1 S03T03");
  // The HDCP pattern state goes only to cards of the video range.
  pro_subcard_t odd = Req(RES, 0x7501, kDfOutput, data, 2);
  EXPECT_EQ(WriteHdcpPatternStateToSubCard(&odd, 0x19000000), ACK_SUBCARD_MODELID_ERROR);
}

TEST_F(Cards, VersionTextFromTheAuxiliaryFpga) {
  struct Case {
    std::array<std::uint8_t, 7> bytes;
    const char *text;
  } cases[] = {
      {{3, 3, 1, 1, 0x20, 0x03, 0x25}, "2020.03.25 1 1 S03T03"},
      {{1, 2, 3, 4, 0x21, 0x12, 0x31}, "2021.12.31 3 4 S01T02"},
      {{0x0A, 0x10, 0, 9, 0x05, 0x01, 0x09}, "2005.01.09 0 9 S0AT10"},  // year kept at two digits
  };
  for (const Case &c : cases) {
    root_->DeviceManage.reset();
    chassis_.reset();
    Start([&c](vchassis::Scenario &s) { s.auxVersion = c.bytes; });
    char text[] = "2020.03.25 1 1 S03T03";
    EXPECT_EQ(board_->ReadAuxFPGAVersion(text), ACK_OK);
    EXPECT_STREQ(text, c.text);
  }
}

TEST_F(Cards, GlobalUpdateAfterStartUpOnlyAndSlotIdAssignment) {
  Start();
  board_->FpgaGlobalUpdate();  // during start-up
  Sync();
  EXPECT_TRUE(chassis_->BackBoardWrites(0x2FFFC).empty());
  root_->BoxManage_LoadFinshFlag = 1;
  board_->FpgaGlobalUpdate();  // AUX card offline: the back board alone
  Sync();
  EXPECT_EQ(chassis_->BackBoardWrites(0x2FFFC).size(), 1u);
  EXPECT_EQ(chassis_->BackBoardWrites(0x2FFFD).size(), 1u);
  EXPECT_TRUE(CardFrames(AUX_SLOT).empty());
  Online(AUX_SLOT, 0x7749, false);
  board_->FpgaGlobalUpdate();
  Sync();
  const std::vector<Request> aux = CardFrames(AUX_SLOT);
  ASSERT_EQ(aux.size(), 2u);
  EXPECT_EQ(aux[0].addr, 0x190000FE);
  EXPECT_EQ(aux[0].data, Bytes{0xFF});
  EXPECT_EQ(aux[1].addr, 0x190000FF);
  EXPECT_EQ(aux[1].data, Bytes{1});
  EXPECT_EQ(chassis_->BackBoardWrites(0x2FFFC).back().data, Bytes{0xFF});

  board_->AllotSubcardSlotID(1);
  Sync();
  const std::vector<Request> assign = CardFrames(254);
  ASSERT_EQ(assign.size(), 1u);
  EXPECT_EQ(assign[0].model, 0xFFFF);
  EXPECT_EQ(assign[0].addr, 2);
  EXPECT_EQ(assign[0].data, Bytes{static_cast<std::uint8_t>(AUX_SLOT)});
  EXPECT_EQ(chassis_->BackBoardWrites(0x2FFFE).back().data, Bytes{254});
}

TEST_F(Cards, UmdDataToAnInputCard) {
  Start();
  AllOnline();
  std::uint8_t font[3] = {1, 2, 3};
  pro_subcard_t umd = Req(UMD0_IN_FONT_BIN, 0x7706, kDfInput, font, 3, 1, 16, 2);
  ASSERT_EQ(WriteUmdToInputCard(&umd), ACK_OK);
  EXPECT_EQ(CardFrames(kDfInput).back().addr, 0x190A0000 + 32 + 0x1000);
  // A configuration takes the table's length (9 bytes here): a shorter buffer is refused
  // rather than read past.
  std::uint8_t cfg[13] = {};
  pro_subcard_t shorter = Req(UMD0_IN_CFG, 0x7706, kDfInput, cfg, 4);
  EXPECT_EQ(WriteUmdToInputCard(&shorter), ACK_MANAGE_PARAM_INVALID);
  pro_subcard_t output = Req(UMD0_OUT_PGM_CFG, 0x7746, kDfOutput, cfg, 4);
  EXPECT_EQ(board_->WriteOutputCard(&output), ACK_MANAGE_PARAM_INVALID);
  pro_subcard_t whole = Req(UMD0_OUT_PGM_CFG, 0x7746, kDfOutput, cfg, 13);
  EXPECT_EQ(board_->WriteOutputCard(&whole), ACK_OK);
}

TEST_F(Cards, FreezeMasksFollowTheCardsFpgaHalves) {
  Start();
  AllOnline();
  auto scalers = BUSL_CreateScalerManageStruct();
  scalers->Init(kFreezeOutput);
  const std::uint8_t nine[] = {9};
  // 0x774A keeps scalers 8-15 on its second FPGA.
  ASSERT_EQ(scalers->ScalerFreeze(NorScreenType, kFreezeOutput, nine, 1, 1), ACK_OK);
  EXPECT_EQ(scalers->FPGA_B_Freeze, 0x02);
  EXPECT_EQ(scalers->ScalerInfo[9].shrink_scaler.isFreee, 1);
  std::vector<Request> frames = CardFrames(kFreezeOutput);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].addr, 0x19039FF4);
  EXPECT_EQ(frames[0].data, Bytes{0x00});
  EXPECT_EQ(frames[1].addr, 0x1A039FF4);
  EXPECT_EQ(frames[1].data, Bytes{0x02});
  // 0x7746 has them the other way round.
  auto other = BUSL_CreateScalerManageStruct();
  other->Init(kDfOutput);
  ASSERT_EQ(other->ScalerFreeze(NorScreenType, kDfOutput, nine, 1, 1), ACK_OK);
  EXPECT_EQ(other->FPGA_A_Freeze, 0x02);
  // A count outside 1-15 changes nothing.
  const std::uint8_t many[16] = {};
  EXPECT_EQ(scalers->ScalerFreeze(NorScreenType, kFreezeOutput, many, 16, 0),
            ACK_MANAGE_DATA_MISMATCH);
  EXPECT_EQ(scalers->FPGA_B_Freeze, 0x02);
  EXPECT_EQ(CardFrames(kFreezeOutput).size(), 2u);
  // AUX screens freeze the AUX card's zoom scalers; indexes from 4 up are skipped.
  const std::uint8_t aux[] = {2, 5};
  ASSERT_EQ(scalers->ScalerFreeze(AuxScreenType, kFreezeOutput, aux, 2, 1), ACK_OK);
  EXPECT_EQ(scalers->FPGA_A_Freeze, 0x04);
  EXPECT_EQ(CardFrames(AUX_SLOT).back().addr, 0x19000080);
  EXPECT_EQ(CardFrames(AUX_SLOT).back().data, Bytes{0x04});
  // Releasing clears the bit again.
  ASSERT_EQ(scalers->ScalerFreeze(NorScreenType, kFreezeOutput, nine, 1, 0), ACK_OK);
  EXPECT_EQ(scalers->FPGA_B_Freeze, 0x00);
  EXPECT_EQ(scalers->ScalerFreeze(MvrScreenType, kFreezeOutput, nine, 1, 1), ACK_OK);
}

TEST_F(Cards, AuxMemoryEraseWaitsForTheDoneFlag) {
  struct Case {
    const char *name;
    bool done;
    int polls;  // that read the flag still clear
    en_err_code result;
  };
  const Case cases[] = {
      {"done at the first poll", true, 0, ACK_OK},
      {"done at the last of the 300 polls", true, 299, ACK_OK},
      {"done one poll too late", true, 300, ACK_SUBCARD_TIMEOUT},
      {"never done", false, 0, ACK_SUBCARD_TIMEOUT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Restart([&c](vchassis::Scenario &s) {
      for (auto &card : s.cards) {
        if (card.slot != AUX_SLOT) continue;
        card.eraseDone = c.done;
        card.erasePolls = c.polls;
      }
    });
    Online(AUX_SLOT, 0x7749, false);
    auto scalers = BUSL_CreateScalerManageStruct();
    scalers->Init(kDfOutput);  // any slot's object erases the AUX card's memory
    EXPECT_EQ(scalers->FPGAErase(0x1000000, 0x1800000), c.result);
    EXPECT_EQ(Memory(AUX_SLOT, 0x19060000, 9),
              (Bytes{0x00, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01}));  // then the start
  }
}

// The background scaler's window through the program's raw FPGA access, in both families:
// a cell is card memory at once; the start byte and the completion polls are what the
// card's scenario keys say.
TEST_F(Cards, BackgroundWindowAnswersTheRawFpgaAccessOfEitherFamily) {
  struct Case {
    const char *name;
    std::uint8_t slot;
    std::uint16_t model;
    bool q;
    std::uint32_t base;
    int polls;  // that read the byte still clear
  };
  const Case cases[] = {
      {"DF 0x7746 at 0x1A0D0000", kDfOutput, 0x7746, false, 0x1A0D0000, 0},
      {"DF 0x774A at 0x19900000", kFreezeOutput, 0x774A, false, 0x19900000, 2},
      {"Q 0x774C at 0x1A0D0000 (FPGA 1)", kQOutput, 0x774C, true, 0x1A0D0000, 3},
      {"Q 0x774F at 0x19900000 (FPGA 0)", kQOutput, 0x774F, true, 0x19900000, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Restart([&c](vchassis::Scenario &s) {
      for (auto &card : s.cards) {
        if (card.slot != c.slot) continue;
        card.model = c.model;
        card.bkgPolls = c.polls;
      }
    });
    Online(c.slot, c.model, c.q);
    std::uint8_t cell[64];
    for (std::size_t i = 0; i < sizeof cell; ++i) cell[i] = static_cast<std::uint8_t>(0x80 + i);
    pro_subcard_t write = Req(BKG_SCALER_PARA, c.model, c.slot, cell, sizeof cell);
    ASSERT_EQ(board_->WriteCard_FPGA(&write, c.base + 2 * 64), ACK_OK);
    const int fpga = c.q ? (c.base >> 24 == 0x1A ? 1 : 0) : -1;
    const std::uint32_t at = c.q ? c.base & 0xFFFFFF : c.base;
    EXPECT_EQ(Memory(c.slot, at + 2 * 64, 64, fpga, true), Bytes(cell, cell + 64));
    std::uint8_t start = 1;
    pro_subcard_t go = Req(BKG_SCALER_PARA, c.model, c.slot, &start, 1);
    ASSERT_EQ(board_->WriteCard_FPGA(&go, c.base + 0xFFF0), ACK_OK);
    std::vector<int> reads;
    for (int i = 0; i <= c.polls; ++i) {
      std::uint8_t done = 0xEE;
      pro_subcard_t poll = Req(BKG_SCALER_PARA, c.model, c.slot, &done, 1);
      ASSERT_EQ(board_->ReadCard_FPGA(&poll, c.base + 0xFFF0), ACK_OK);
      reads.push_back(done);
    }
    std::vector<int> want(c.polls, 0);
    want.push_back(1);
    EXPECT_EQ(reads, want);
    for (const auto &w : chassis_->CardWrites({.slot = c.slot})) EXPECT_FALSE(w.pending);
  }
}

TEST_F(Cards, SettingsReachTheCardsOnlyThroughTheGlobalUpdate) {
  Start([](vchassis::Scenario &s) { s.readsApplied = true; });
  AllOnline();
  root_->BoxManage_LoadFinshFlag = 1;
  std::uint8_t zoom[6] = {1, 2, 3, 4, 5, 6};
  std::uint8_t alpha[3] = {0xA1, 0xA2, 0xA3};
  pro_subcard_t df = Req(ZOOM_PARAM, 0x7746, kDfOutput, zoom, 6);
  pro_subcard_t q = Req(BORDER_FEATHER_ALPHA, 0x774C, kQOutput, alpha, 3);
  ASSERT_EQ(board_->WriteOutputCard(&df), ACK_OK);
  ASSERT_EQ(board_->WriteOutputCard(&q), ACK_OK);
  EXPECT_TRUE(CardFrames(kDfOutput).back().pending);
  EXPECT_TRUE(CardFrames(kQOutput).back().pending);
  auto read_back = [&] {
    std::uint8_t got[9] = {};  // the DF card's six bytes, then the Q card's three
    pro_subcard_t rd = Req(ZOOM_PARAM, 0x7746, kDfOutput, got, 6);
    pro_subcard_t rq = Req(BORDER_FEATHER_ALPHA, 0x774C, kQOutput, got + 6, 3);
    EXPECT_EQ(board_->ReadOutputCard(&rd), ACK_OK);
    EXPECT_EQ(board_->ReadOutputCard(&rq), ACK_OK);
    return Bytes(got, got + 9);
  };
  const Bytes written = {1, 2, 3, 4, 5, 6, 0xA1, 0xA2, 0xA3};
  // Without the update the cards still hold their old settings...
  EXPECT_EQ(read_back(), Bytes(9, 0));
  // ... and half an update (the second register alone) does not take them over.
  chassis_->link()->writeBackBoardByte(0x2FFFD, 0xFF);
  EXPECT_EQ(read_back(), Bytes(9, 0));
  board_->FpgaGlobalUpdate();
  Sync();
  const std::vector<Request> updates = chassis_->Requests("update");
  ASSERT_FALSE(updates.empty());
  EXPECT_EQ(updates.back().slots, (std::vector<int>{kDfOutput, kQOutput}));
  EXPECT_EQ(read_back(), written);
  EXPECT_EQ(Memory(kQOutput, 0x0B0000, 3, 0, true), Bytes(alpha, alpha + 3));
  EXPECT_TRUE(BadReasons().empty());
}

TEST_F(Cards, EachFamilyRefusesAddressesTheProgramMustHaveConverted) {
  Start();
  AllOnline();
  MIO_AuxFPGAClass *link = chassis_->link();
  std::uint8_t two[2] = {1, 2};
  std::uint8_t buffer[16] = {};
  // The link used the wrong way: plain DF addresses sent as they stand to a Q card, and a
  // Q record to a DF card.
  EXPECT_EQ(link->write(0x774C, kQOutput, 0x2001A00, 2, two), AUX_CARD_ACK + 2);
  EXPECT_EQ(link->read(0x774C, kQOutput, 0x190B0000, 7, buffer), AUX_CARD_ACK + 2);
  EXPECT_EQ(link->write(0x7746, kDfOutput, Q_RECORD_WRITE_ADDR, 2, two), AUX_CARD_ACK + 2);
  EXPECT_EQ(BadReasons(),
            (std::vector<std::string>{"address not for a Q card", "address not for a Q card",
                                      "address not for a DF card"}));
  // The program's own paths convert them and are taken.
  pro_subcard_t zoom = Req(ZOOM_PARAM, 0x774C, kQOutput, two, 2);
  pro_subcard_t alpha = Req(BORDER_FEATHER_ALPHA, 0x774C, kQOutput, two, 2);
  pro_subcard_t read = Req(BORDER_FEATHER_ALPHA, 0x774C, kQOutput, buffer, 2);
  pro_subcard_t fpga = Req(RES, 0x774C, kQOutput, buffer, 2);
  pro_subcard_t input = Req(TIMING, 0x7708, kQInput, two, 2);
  EXPECT_EQ(board_->WriteOutputCard(&zoom), ACK_OK);
  EXPECT_EQ(board_->WriteOutputCard(&alpha), ACK_OK);
  EXPECT_EQ(board_->ReadOutputCard(&read), ACK_OK);
  EXPECT_EQ(board_->WriteCard_FPGA(&fpga, 0x1A000010), ACK_OK);
  EXPECT_EQ(board_->ReadCard_FPGA(&fpga, 0x190B0000), ACK_OK);
  EXPECT_EQ(board_->WriteInputCard(&input), ACK_OK);
  EXPECT_EQ(BadReasons().size(), 3u);
}

TEST_F(Cards, ADfWriteReplyIsTakenAsCarryingNoData) {
  Start();
  AllOnline();
  // The program's write waits for the reply and takes it.
  const std::uint8_t five[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(chassis_->link()->write(0x7746, kDfOutput, 0x2001A00, 5, five), AUX_OK);
  std::uint8_t back[5] = {};
  EXPECT_EQ(chassis_->link()->read(0x7746, kDfOutput, 0x2001A00, 5, back), AUX_OK);
  EXPECT_EQ(Bytes(back, back + 5), Bytes(five, five + 5));
  // The same write answered to a probe: a reader that takes the length field's bytes as
  // data finds neither the data nor the checksum where it looks.
  Bytes card = {0x55, 0xAA, 0x46, 0x77, kDfOutput, 0, 1, 0x00, 0x1A, 0x00, 0x02, 5, 0};
  card.insert(card.end(), five, five + 5);
  std::uint32_t sum = 0x5555;
  for (std::size_t i = 2; i < card.size(); ++i) sum += card[i];
  card.push_back(static_cast<std::uint8_t>(sum));
  card.push_back(static_cast<std::uint8_t>(sum >> 8));
  // Broadcast destination, a source of our own, EtherType 0xA000, then the auxiliary
  // write of the card frame to 0x20000.
  Bytes frame = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 2,
                 0,    0,    0,    0,    7,    0xA0, 0x00,
                 0xFD, 0x00, 0x00, 0x02, 0x00, 1,    static_cast<std::uint8_t>(card.size()),
                 0};
  frame.insert(frame.end(), card.begin(), card.end());
  auto out = chassis_->runner().chassis().OnEthernetFrame(frame.data(), frame.size());
  ASSERT_EQ(out.size(), 1u);
  const Bytes &f = out[0].bytes;
  const std::size_t aux_len = f[20] | f[21] << 8;
  ASSERT_EQ(aux_len, 16u);
  const Bytes reply(f.begin() + 22, f.begin() + 22 + static_cast<std::ptrdiff_t>(aux_len));
  const std::size_t m = reply[12] | reply[13] << 8;
  EXPECT_EQ(m, 5u);
  EXPECT_GT(14 + m + 2, reply.size()) << "the length field's data is not there";
  sum = 0x5555;
  for (std::size_t i = 2; i < 14; ++i) sum += reply[i];
  EXPECT_EQ(reply[14] | reply[15] << 8, sum & 0xFFFF) << "checksum over bytes 2 to 13";
}

TEST_F(Cards, SlotIdsComeFromTheAssignment) {
  Start([](vchassis::Scenario &s) {
    for (vchassis::CardConfig &c : s.cards) {
      if (c.slot == kDfOutput) c.reportsSlot = 3;
      if (c.slot == kQOutput) c.reportsSlot = 4;
    }
  });
  AllOnline();
  EXPECT_EQ(ReportedSlot(kDfOutput, false), 3);
  EXPECT_EQ(ReportedSlot(kQOutput, true), 4);
  // Assignments of the wrong form are recorded and assign nothing.
  const std::uint8_t one = 1, aux = AUX_SLOT;
  chassis_->link()->writeBackBoard(0x2FFFE, &one, 1);
  chassis_->link()->write(0x7749, CARD_SLOT_ANY, 2, 1, &aux);  // the AUX card's model
  EXPECT_EQ(ReportedSlot(kDfOutput, false), 3);
  EXPECT_EQ(BadReasons(),
            (std::vector<std::string>{"slot-id assignment value", "slot-id assignment form"}));
  // The program's assignment.
  board_->AllotSubcardSlotID(1);
  EXPECT_EQ(ReportedSlot(kDfOutput, false), kDfOutput);
  EXPECT_EQ(ReportedSlot(kQOutput, true), kQOutput);
  EXPECT_EQ(BadReasons().size(), 2u);
}

TEST_F(Cards, ANotReadyCaptureBufferIsPolledUpToFiveTimes) {
  Start();
  struct Case {
    std::uint32_t not_ready;
    int result;
    std::size_t polls, ends;  // status reads, capture ends written
  } cases[] = {{4, AUX_OK, 5, 0}, {5, AUX_ERR_TIMEOUT, 5, 1}, {0, AUX_OK, 1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.not_ready);
    auto count = [&](long addr, int code) {
      std::size_t n = 0;
      for (const Request &r : chassis_->Requests("backboard"))
        n += r.addr == addr && r.code == code;
      return n;
    };
    const std::size_t polls = count(AUX_ADDR_CAPTURE_STATUS, 0);
    const std::size_t ends = count(AUX_ADDR_CAPTURE_END, 1);
    chassis_->Command(R"({"cmd":"capture_not_ready","polls":)" + std::to_string(c.not_ready) + "}");
    std::vector<std::uint8_t> buffer(4096);
    EXPECT_EQ(chassis_->link()->readPGMCaptureData(4096, buffer.data(), 0, 0), c.result);
    Sync();
    EXPECT_EQ(count(AUX_ADDR_CAPTURE_STATUS, 0) - polls, c.polls);
    EXPECT_EQ(count(AUX_ADDR_CAPTURE_END, 1) - ends, c.ends);
    if (c.ends == 1) {
      EXPECT_EQ(chassis_->BackBoardWrites(AUX_ADDR_CAPTURE_END).back().data, Bytes{1});
    }
  }
}

TEST_F(Cards, PaddedRepliesAndCardRepliesAt0x10000AreTaken) {
  for (const std::uint32_t reply_addr : {0x20000u, 0x10000u}) {
    SCOPED_TRACE(reply_addr);
    root_->DeviceManage.reset();
    chassis_.reset();
    Start([reply_addr](vchassis::Scenario &s) { s.cardReplyAddress = reply_addr; });
    AllOnline();
    // One-byte values, so every reply below is shorter than the Ethernet minimum.
    std::uint8_t value = 0x5A, got = 0;
    pro_subcard_t write = Req(MVR_FRAME, 0x7746, kDfOutput, &value, 1);
    pro_subcard_t read = Req(MVR_FRAME, 0x7746, kDfOutput, &got, 1);
    ASSERT_EQ(board_->WriteOutputCard(&write), ACK_OK);
    ASSERT_EQ(board_->ReadOutputCard(&read), ACK_OK);
    EXPECT_EQ(got, 0x5A);
    got = 0;
    pro_subcard_t qwrite = Req(RES, 0x774C, kQOutput, &value, 1);
    pro_subcard_t qread = Req(RES, 0x774C, kQOutput, &got, 1);
    ASSERT_EQ(board_->WriteCard_FPGA(&qwrite, 0x19000010), ACK_OK);
    ASSERT_EQ(board_->ReadCard_FPGA(&qread, 0x19000010), ACK_OK);
    EXPECT_EQ(got, 0x5A);
    std::uint8_t status = 0xEE;
    EXPECT_EQ(chassis_->link()->readBackBoard(AUX_ADDR_CAPTURE_STATUS, &status, 1), AUX_OK);
    EXPECT_EQ(status, 0);
  }
}

// Replies nobody waits for (back-board write echoes, answers to writes sent without
// waiting) must not pile up between reads: a device that only writes for days would grow.
TEST_F(Cards, RepliesNobodyWaitsForDoNotPileUp) {
  Start();
  AllOnline();
  MIO_AuxFPGAClass *link = chassis_->link();
  const std::uint8_t one = 1;
  // A back-board read is the barrier for card replies (it leaves the card list alone), a
  // card write the barrier for back-board echoes: what came before them is in.
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(link->writeWithoutResponse(0x7746, kDfOutput, 0x2001A00, 1, &one), AUX_OK);
  }
  Sync();
  EXPECT_LT(link->HeldReplies(), 100u) << "held without bound";
  for (int i = 0; i < 200; ++i) ASSERT_EQ(link->writeBackBoard(0x300, &one, 1), AUX_OK);
  ASSERT_EQ(link->write(0x7746, kDfOutput, 0x2001A00, 1, &one), AUX_OK);
  EXPECT_LT(link->HeldReplies(), 100u) << "held without bound";
}

TEST_F(Cards, BackBoardWriteRepliesDoNotDisturbTheNextRead) {
  Start();
  AllOnline();
  MIO_AuxFPGAClass *link = chassis_->link();
  // Each write is answered with its address, code 1 and the two bytes written.
  const std::uint8_t two[2] = {7, 8};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(link->writeBackBoard(0x300, two, 2), AUX_OK);
  std::uint8_t got = 0;
  EXPECT_EQ(link->readBackBoard(0x300, &got, 1), AUX_OK);
  EXPECT_EQ(got, 7);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(link->writeBackBoard(0x300, two, 2), AUX_OK);
  std::uint8_t card[2] = {};
  pro_subcard_t read = Req(MVR_FRAME, 0x7746, kDfOutput, card, 2);
  EXPECT_EQ(board_->ReadOutputCard(&read), ACK_OK);
  char text[] = "2020.03.25 1 1 S03T03";
  EXPECT_EQ(board_->ReadAuxFPGAVersion(text), ACK_OK);
}

// The link's results for replies that go wrong, as the card operations pass them on.
TEST_F(Cards, ReplyFaultsReachTheCallerAsResultCodes) {
  Start();
  AllOnline();
  const std::string df = std::to_string(kDfOutput), q = std::to_string(kQOutput);
  const Bytes value = {0x11, 0x22, 0x33, 0x44};
  auto request = [&value](bool is_q, std::uint8_t *data) {
    return is_q ? Req(BORDER_FEATHER_ALPHA, 0x774C, kQOutput, data, 4)
                : Req(MVR_FRAME, 0x7746, kDfOutput, data, 4);
  };
  for (bool is_q : {false, true}) {
    Bytes data = value;
    pro_subcard_t write = request(is_q, data.data());
    ASSERT_EQ(board_->WriteOutputCard(&write), ACK_OK);
  }
  struct Case {
    std::string command;
    bool read, q;
    en_err_code result;
  };
  const Case cases[] = {
      {R"({"cmd":"fault","link":"eth","mode":"length"})", true, false, ACK_SUBCARD_VERIFY_ERROR},
      {R"({"cmd":"fault","link":"eth","mode":"length"})", true, true, ACK_SUBCARD_VERIFY_ERROR},
      // A card's refusal answers the card's own code.
      {R"({"cmd":"refuse","slot":)" + df + R"(,"ack":52})", false, false, ACK_SUBCARD_SLOTID_ERROR},
      {R"({"cmd":"refuse","slot":)" + q + R"(,"ack":3})", true, true, static_cast<en_err_code>(3)},
      {R"({"cmd":"fault","link":"eth","mode":"mute","slot":)" + df + "}", false, false,
       ACK_SUBCARD_TIMEOUT},
      {R"({"cmd":"fault","link":"eth","mode":"mute","slot":)" + q + "}", true, true,
       ACK_SUBCARD_TIMEOUT},
      {R"({"cmd":"fault","link":"eth","mode":"stray"})", true, false, ACK_OK},
      {R"({"cmd":"fault","link":"eth","mode":"stray","as":"addr"})", false, true, ACK_OK},
      {R"({"cmd":"fault","link":"eth","mode":"duplicate"})", true, true, ACK_OK},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command + (c.q ? " Q" : " DF") + (c.read ? " read" : " write"));
    ASSERT_EQ(chassis_->Command(c.command), R"({"ok":true})");
    Bytes data = c.read ? Bytes(4, 0xEE) : value;
    pro_subcard_t r = request(c.q, data.data());
    EXPECT_EQ(c.read ? board_->ReadOutputCard(&r) : board_->WriteOutputCard(&r), c.result);
    if (c.read) {
      EXPECT_EQ(data, c.result == ACK_OK ? value : Bytes(4, 0xEE));
    }
  }
}

TEST_F(Cards, AWriteIsNotAnsweredByTheDuplicateOfThePreviousOnesAcknowledgement) {
  Start();
  AllOnline();
  std::uint8_t data[4] = {1, 2, 3, 4};
  pro_subcard_t write = Req(MVR_FRAME, 0x7746, kDfOutput, data, 4);
  ASSERT_EQ(chassis_->Command(R"({"cmd":"fault","link":"eth","mode":"duplicate"})"),
            R"({"ok":true})");
  ASSERT_EQ(board_->WriteOutputCard(&write), ACK_OK);
  Sync();  // the duplicate is in
  ASSERT_EQ(
      chassis_->Command(R"({"cmd":"refuse","slot":)" + std::to_string(kDfOutput) + R"(,"ack":2})"),
      R"({"ok":true})");
  EXPECT_EQ(board_->WriteOutputCard(&write), static_cast<en_err_code>(2));
  EXPECT_EQ(board_->WriteOutputCard(&write), ACK_OK);
}

TEST(AuxMemoryBlocks, AllocationFreeingAndLookups) {
  auto scalers = BUSL_CreateScalerManageStruct();
  scalers->Init(0);
  for (int owner : scalers->AuxDDRBlockScnID) EXPECT_EQ(owner, -1);
  auto owners = [&](std::initializer_list<int> o) {
    std::copy(o.begin(), o.end(), scalers->AuxDDRBlockScnID);
  };
  struct Case {
    const char *name;
    std::vector<int> before;
    int screen, n, result;
    std::vector<int> after;
  } cases[] = {
      {"first run of two free blocks", {7, -1, 8, -1, -1, 9}, 3, 2, 0, {7, -1, 8, 3, 3, 9}},
      {"no run long enough", {1, 1, 2, 2, -1, -1}, 3, 3, -1, {1, 1, 2, 2, -1, -1}},
      {"own blocks are freed first", {3, 3, 2, -1, -1, -1}, 3, 2, 0, {3, 3, 2, -1, -1, -1}},
      {"failing frees the old blocks", {3, 2, 2, 2, 2, 2}, 3, 2, -1, {-1, 2, 2, 2, 2, 2}},
      {"none asked", {-1, -1, -1, -1, -1, -1}, 3, 0, -1, {-1, -1, -1, -1, -1, -1}},
  };
  for (const Case &c : cases) {
    std::copy(c.before.begin(), c.before.end(), scalers->AuxDDRBlockScnID);
    EXPECT_EQ(scalers->DDRBlockAlloc(c.screen, c.n), c.result) << c.name;
    EXPECT_EQ(std::vector<int>(scalers->AuxDDRBlockScnID, scalers->AuxDDRBlockScnID + 6), c.after)
        << c.name;
  }
  owners({-1, -1, 4, 4, -1, -1});
  std::uint32_t start = 0xDEAD;
  EXPECT_EQ(scalers->DDRBlockInfoGet(4, &start), 2);
  EXPECT_EQ(start, 0x1000000u);
  start = 0xDEAD;
  EXPECT_EQ(scalers->DDRBlockInfoGet(5, &start), 0);
  EXPECT_EQ(start, 0xDEADu);
  int run = 0;
  scalers->checkSeriesSpace(4, &run);
  EXPECT_EQ(run, 2);
  scalers->checkSeriesSpace(4, nullptr);
  EXPECT_EQ(scalers->screenErase(5), ACK_OK);  // owns nothing: nothing to erase
  scalers->DDRRecordFree(4);
  for (int owner : scalers->AuxDDRBlockScnID) EXPECT_EQ(owner, -1);
}

}  // namespace
