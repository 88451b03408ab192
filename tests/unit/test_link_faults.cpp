// The card link against the in-process virtual chassis when replies go wrong: duplicated,
// stray, cut to another length, for another slot, address or code, refused, missing, or
// late. Each must give its result code and leave nothing behind for the next request.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "InProcessChassis.h"
#include "MIO_AuxFPGA.h"
#include "MIO_Paths.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::InProcessChassis;

constexpr std::uint8_t kDf = OUTPUT_SLOT_FIRST;
constexpr std::uint8_t kQ = OUTPUT_SLOT_FIRST + 1;
constexpr std::uint16_t kDfModel = 0x7746;
constexpr std::uint16_t kQModel = 0x774C;
constexpr std::uint32_t kAddr = 0x2000700;
constexpr std::uint32_t kQAddr = 0xEF001A00;

en_card_sys_version Family(std::uint8_t slot) {
  return slot == kQ ? EN_CARD_VERSION_Q : EN_CARD_VERSION_DF;
}

class LinkFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    MIO_SetPathRoot(dir_.path());
    saved_ = g_aux_timing;
    g_aux_timing.reply_wait_ms = 500;
  }
  void TearDown() override {
    chassis_.reset();
    g_aux_timing = saved_;
    MIO_SetPathRoot("");
  }

  void Start(const std::function<void(vchassis::Scenario &)> &edit = nullptr) {
    chassis_.reset();
    chassis_ = std::make_unique<InProcessChassis>(
        [&](vchassis::Scenario &s) {
          s.cards.clear();
          for (auto [slot, model, family] : {std::tuple{kDf, kDfModel, vchassis::Family::kDF},
                                             std::tuple{kQ, kQModel, vchassis::Family::kQ}}) {
            vchassis::CardConfig c;
            c.slot = slot;
            c.model = model;
            c.family = family;
            s.cards.push_back(c);
          }
          if (edit) edit(s);
        },
        false);
    link_ = chassis_->link();
    link_->CardFamily = Family;
  }
  void Command(const std::string &json) {
    ASSERT_EQ(chassis_->Command(json), R"({"ok":true})") << json;
  }
  // Once this returns, every reply the chassis sent before has been taken in.
  void Sync() {
    std::uint8_t version[7];
    ASSERT_EQ(link_->readBackBoard(AUX_ADDR_VERSION, version, sizeof version), AUX_OK);
  }
  int WriteDf(const Bytes &value) { return link_->write(kDfModel, kDf, kAddr, 4, value.data()); }
  int ReadDf(Bytes *value) { return link_->read(kDfModel, kDf, kAddr, 4, value->data()); }
  int ReadQ(Bytes *value) { return link_->read(kQModel, kQ, kQAddr, 4, value->data()); }

  testsupport::TempDir dir_;
  MIO_AuxTiming saved_;
  std::unique_ptr<InProcessChassis> chassis_;
  MIO_AuxFPGAClass *link_ = nullptr;
};

const Bytes kValue = {0x11, 0x22, 0x33, 0x44};

// Card frames carry no sequence number: a reply left over from an earlier request to the
// same slot, code and address looks like the answer to the next one.
TEST_F(LinkFaults, LeftoverReplyOfAnEarlierRequestIsNotTheAnswerToTheNext) {
  struct Case {
    const char *name;
    const char *fault;  // on the first write
    bool wait;          // the first write waits for its acknowledgement
  };
  const Case cases[] = {
      {"a duplicated acknowledgement", R"({"cmd":"fault","link":"eth","mode":"duplicate"})", true},
      {"the acknowledgement of a write sent without waiting", nullptr, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    if (c.fault) Command(c.fault);
    if (c.wait) {
      ASSERT_EQ(WriteDf(kValue), AUX_OK);
    } else {
      ASSERT_EQ(link_->writeWithoutResponse(kDfModel, kDf, kAddr, 4, kValue.data()), AUX_OK);
    }
    Sync();
    Command(R"({"cmd":"refuse","slot":)" + std::to_string(kDf) + R"(,"ack":7})");
    EXPECT_EQ(WriteDf(kValue), AUX_CARD_ACK + 7);
    EXPECT_EQ(WriteDf(kValue), AUX_OK) << "nor is the refusal left for the write after";
  }
}

// A stray reply (another slot's, another address's, another code's) arrives first; the
// wait skips it and takes the real one, here a refusal so that an early end would show.
TEST_F(LinkFaults, StrayReplyIsSkippedAndTheWaitGoesOnToTheRealOne) {
  Start();
  ASSERT_EQ(WriteDf(kValue), AUX_OK);
  ASSERT_EQ(link_->write(kQModel, kQ, kQAddr, 4, kValue.data()), AUX_OK);
  for (const char *as : {"slot", "addr", "code"}) {
    SCOPED_TRACE(as);
    const std::string stray =
        std::string(R"({"cmd":"fault","link":"eth","mode":"stray","as":")") + as + "\"}";
    Command(stray);
    Bytes df(4);
    EXPECT_EQ(ReadDf(&df), AUX_OK);
    EXPECT_EQ(df, kValue);
    Command(stray);
    Bytes q(4);
    EXPECT_EQ(ReadQ(&q), AUX_OK);
    EXPECT_EQ(q, kValue);
    Command(stray);
    Command(R"({"cmd":"refuse","slot":)" + std::to_string(kDf) + R"(,"ack":9})");
    EXPECT_EQ(WriteDf(kValue), AUX_CARD_ACK + 9);
  }
}

TEST_F(LinkFaults, WrongOrMissingReplyGivesItsResult) {
  const std::string df = std::to_string(kDf), q = std::to_string(kQ);
  struct Case {
    std::string command;
    std::function<int(Bytes *)> request;
    int result;
  };
  auto read_df = [this](Bytes *b) { return ReadDf(b); };
  auto read_q = [this](Bytes *b) { return ReadQ(b); };
  auto write_df = [this](Bytes *) { return WriteDf(kValue); };
  const Case cases[] = {
      {R"({"cmd":"fault","link":"eth","mode":"length"})", read_df, AUX_ERR_REPLY_LENGTH},
      {R"({"cmd":"fault","link":"eth","mode":"length"})", read_q, AUX_ERR_REPLY_LENGTH},
      // A DF write reply is taken as carrying no data: its length field is not read.
      {R"({"cmd":"fault","link":"eth","mode":"length"})", write_df, AUX_OK},
      {R"({"cmd":"fault","link":"eth","mode":"corrupt"})", read_df, AUX_ERR_CHECKSUM},
      {R"({"cmd":"refuse","slot":)" + df + R"(,"ack":5})", read_df, AUX_CARD_ACK + 5},
      {R"({"cmd":"refuse","slot":)" + q + R"(,"ack":255})", read_q, AUX_CARD_ACK + 255},
      {R"({"cmd":"refuse","slot":)" + df + R"(,"ack":1})", write_df, AUX_CARD_ACK + 1},
      {R"({"cmd":"fault","link":"eth","mode":"mute","slot":)" + df + "}", read_df, AUX_ERR_TIMEOUT},
      {R"({"cmd":"fault","link":"eth","mode":"mute","slot":)" + df + "}", write_df,
       AUX_ERR_TIMEOUT},
      // Replies that match no request are skipped to the end of the wait.
      {R"({"cmd":"fault","link":"eth","mode":"slot"})", read_df, AUX_ERR_TIMEOUT},
      {R"({"cmd":"fault","link":"eth","mode":"addr"})", write_df, AUX_ERR_TIMEOUT},
      {R"({"cmd":"fault","link":"eth","mode":"code"})", read_q, AUX_ERR_TIMEOUT},
  };
  Start();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    Command(c.command);
    Bytes buffer(4, 0xEE);
    EXPECT_EQ(c.request(&buffer), c.result);
    EXPECT_EQ(buffer, Bytes(4, 0xEE)) << "the caller's buffer is kept";
    Bytes after(4);
    EXPECT_EQ(ReadDf(&after), AUX_OK) << "the next request is answered as ever";
  }
}

TEST_F(LinkFaults, LateRepliesStillAnswerEveryOperation) {
  Start([](vchassis::Scenario &s) { s.latencyUs = 50000; });
  EXPECT_EQ(WriteDf(kValue), AUX_OK);
  Bytes df(4);
  EXPECT_EQ(ReadDf(&df), AUX_OK);
  EXPECT_EQ(df, kValue);
  EXPECT_EQ(link_->write(kQModel, kQ, kQAddr, 4, kValue.data()), AUX_OK);
  Bytes q(4);
  EXPECT_EQ(ReadQ(&q), AUX_OK);
  EXPECT_EQ(q, kValue);
  Bytes two_pieces(2048);
  for (std::size_t i = 0; i < two_pieces.size(); ++i) two_pieces[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(link_->write_long(kDfModel, kDf, 0x4000000, 2048, two_pieces.data(), 1), AUX_OK);
  Bytes back(2048);
  EXPECT_EQ(link_->read(kDfModel, kDf, 0x4000000, 2048, back.data()), AUX_OK);
  EXPECT_EQ(back, two_pieces);
  const std::uint8_t one = 1;
  EXPECT_EQ(link_->write(0xFFFF, CARD_SLOT_BROADCAST, 0x18000000, 1, &one), AUX_OK);
  std::uint8_t version[7] = {};
  EXPECT_EQ(link_->readBackBoard(AUX_ADDR_VERSION, version, sizeof version), AUX_OK);
  EXPECT_NE(version[4], 0);
}

}  // namespace
