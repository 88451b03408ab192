// The auxiliary-FPGA link against an FPGA played in-process on a socket pair: the
// back-board exchange, card frames of both families byte for byte, reply matching and
// time-outs, long writes, broadcasts, card-error reports, malformed frames, a capture
// read beside a card read, and a set-up that stops early.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <utility>

#include "FakeFpga.h"
#include "MIO_AuxFPGA.h"
#include "MIO_Paths.h"
#include "MIO_Time.h"
#include "TestSupport.h"
#include "nq_sigslot.h"

namespace {

using testsupport::AuxFrame;
using testsupport::Bytes;
using testsupport::CardReply;
using testsupport::Put16;
using testsupport::Put32;
using testsupport::QReplyData;
using testsupport::ScriptedFpga;
using testsupport::TempDir;
using testsupport::WriteFile;

// The link is created with this address, and a sent frame carries it as bytes 6 to 11, right after
// six 0xFF bytes.
const std::uint8_t kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// The card frame inside a request to 0x20000.
Bytes CardFrame(const Bytes &request) { return ScriptedFpga::Data(request); }

// Nonzero stands for Q and zero for DF. Both hooks below work on this table, so a test can preset
// what the link believes about a slot and read back what the link has recorded.
std::atomic<std::uint8_t> g_family[SLOT_NUM];
en_card_sys_version Family(std::uint8_t slot) {
  return g_family[slot] ? EN_CARD_VERSION_Q : EN_CARD_VERSION_DF;
}
void SetFamily(std::uint8_t slot, std::uint8_t v) { g_family[slot] = v; }

// Puts the link on one end of a socket pair and a ScriptedFpga on the other. Until a test sets a
// handler, requests are recorded but nobody answers them, which the time-out tests rely on.
class Link : public ::testing::Test {
 protected:
  void SetUp() override {
    MIO_SetPathRoot(dir_.path());
    // The timing is a global shared with other tests, so it is kept here and put back in TearDown.
    saved_timing_ = g_aux_timing;
    g_aux_timing.reply_wait_ms = 500;  // the time-outs tested here need not take seconds
    // The table outlives a test, so a family marked by the previous test would otherwise decide
    // how this one frames its requests.
    for (auto &f : g_family) f = 0;
    int pair[2];
    // SOCK_SEQPACKET keeps message boundaries: one send arrives as one frame, as on a raw Ethernet
    // socket. A stream socket could merge or split frames.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    link_ = MIO_AuxFPGAClassCreateOnFd(pair[0], kMac);
    // Both hooks are set before the test body sends anything, because the choice between DF and Q
    // framing depends on them.
    link_->CardFamily = Family;
    link_->SetCardFamily = SetFamily;
    fpga_ = std::make_unique<ScriptedFpga>(pair[1]);
  }
  void TearDown() override {
    // The link is disposed of while its peer still exists, and the timing and path root are put
    // back only after that, so the link never runs on restored settings.
    link_->Dispose();
    fpga_.reset();
    g_aux_timing = saved_timing_;
    MIO_SetPathRoot("");
  }
  // Answers card requests with `reply(card frame)` wrapped at 0x20000.
  void AnswerCards(std::function<Bytes(const Bytes &)> reply) {
    // The handler holds its own copy of `reply`, but whatever `reply` captured by reference must
    // live as long as the handler. Requests to addresses other than the card address get no
    // answer, so a back-board read under this handler times out.
    fpga_->SetHandler([reply](const Bytes &req) -> std::vector<Bytes> {
      if (ScriptedFpga::Addr(req) != AUX_ADDR_CARD) return {};
      return {AuxFrame(AUX_ADDR_CARD, 1, reply(CardFrame(req)))};
    });
  }
  TempDir dir_;
  MIO_AuxTiming saved_timing_;
  MIO_AuxFPGAClass *link_ = nullptr;
  std::unique_ptr<ScriptedFpga> fpga_;
};

TEST_F(Link, BackBoardWriteFrameAndTheWriteSwitch) {
  const std::uint8_t data[3] = {1, 2, 3};
  EXPECT_EQ(link_->writeBackBoard(0x2FFFE, data, 3), AUX_OK);
  // A back-board write returns without waiting for a reply, so the FPGA side may not have recorded
  // it yet; this allows up to 100 x 5 ms.
  for (int i = 0; i < 100 && fpga_->Requests().empty(); ++i) MIO_Sleep_ms(5);
  ASSERT_EQ(fpga_->Requests().size(), 1u);
  Bytes expected(6, 0xFF);
  expected.insert(expected.end(), kMac, kMac + 6);
  // After the two addresses come three fixed bytes, the register address low byte first (FE FF 02
  // 00 is 0x2FFFE), code 1 for a write, the length as 03 00, and then the data.
  expected.insert(expected.end(), {0xA0, 0x00, 0xFD, 0xFE, 0xFF, 0x02, 0x00, 0x01, 0x03, 0x00, 1, 2, 3});
  EXPECT_EQ(fpga_->Requests()[0], expected);

  // The presence of the file is enough, empty as it is, and it takes effect on a link that is
  // already running.
  WriteFile(MIO_Paths().fpga_write_unenable, "");
  EXPECT_FALSE(link_->getWriteEnable());
  // A write held back by the switch still answers AUX_OK, so a caller cannot tell from the result
  // that nothing was sent.
  EXPECT_EQ(link_->writeBackBoardByte(0x2FFFC, 0xFF), AUX_OK);
  EXPECT_EQ(link_->write(0x7746, 3, 0x2001600, 3, data), AUX_OK);
  std::uint8_t version[7];
  link_->readBackBoard(AUX_ADDR_VERSION, version, 7);  // reads still go out
  const auto requests = fpga_->Requests();
  // One write from before the switch plus the version read. The read went out after the two
  // held-back writes, so either of them would have shown up before it.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(ScriptedFpga::Code(requests[1]), 0);
  EXPECT_EQ(ScriptedFpga::Length(requests[1]), 7);
  // Enabling again through the link is enough; the test does not remove the file itself.
  link_->setWriteEnable(true);
  EXPECT_TRUE(link_->getWriteEnable());
}

TEST_F(Link, BackBoardReadSkipsRepliesOfOtherRequests) {
  fpga_->SetHandler([](const Bytes &req) -> std::vector<Bytes> {
    // All three frames carry seven bytes, so length cannot tell them apart: the first has the
    // wrong address, the second the right address but code 3, and only the third matches on both.
    return {AuxFrame(0x1234, 0, {9, 9, 9, 9, 9, 9, 9}),       // another register
            AuxFrame(ScriptedFpga::Addr(req), 3, Bytes(7, 8)),  // a signal frame
            AuxFrame(ScriptedFpga::Addr(req), 0, {3, 3, 1, 1, 0x20, 0x03, 0x25})};
  });
  std::uint8_t v[7] = {};
  ASSERT_EQ(link_->readBackBoard(AUX_ADDR_VERSION, v, 7), AUX_OK);
  EXPECT_EQ(Bytes(v, v + 7), (Bytes{3, 3, 1, 1, 0x20, 0x03, 0x25}));
  // Address and code match but only six of the seven bytes come back. That is reported as a length
  // error, not skipped until the time-out.
  fpga_->SetHandler([](const Bytes &req) -> std::vector<Bytes> {
    return {AuxFrame(ScriptedFpga::Addr(req), 0, Bytes(6, 1))};
  });
  EXPECT_EQ(link_->readBackBoard(AUX_ADDR_VERSION, v, 7), AUX_ERR_REPLY_LENGTH);
  // The handler would still answer with six bytes, so getting AUX_ERR_LENGTH instead of
  // AUX_ERR_REPLY_LENGTH shows that the requested size itself is refused.
  EXPECT_EQ(link_->readBackBoard(AUX_ADDR_VERSION, v, 1493), AUX_ERR_LENGTH);
}

// With no handler set, each of the two reads waits out the 500 ms reply time from SetUp.
TEST_F(Link, SilenceTimesOut) {
  std::uint8_t v[7];
  EXPECT_EQ(link_->readBackBoard(AUX_ADDR_VERSION, v, 7), AUX_ERR_TIMEOUT);
  EXPECT_EQ(link_->read(0x7746, 4, 0x2001600, 4, v), AUX_ERR_TIMEOUT);
}

TEST_F(Link, DfWriteIsTheExampleFrame) {
  // The reply must repeat the request's slot (byte 4), code (byte 6) and address (bytes 7 to 10),
  // or the link would not take it as the answer to this write.
  AnswerCards([](const Bytes &f) { return CardReply(false, 0, 0x7746, f[4], f[6], testsupport::Get32(&f[7]), {}); });
  const std::uint8_t data[4] = {0xD0, 0xD1, 0xD2, 0xD3};
  ASSERT_EQ(link_->write(0x7746, 3, 0x2001600, 4, data), AUX_OK);
  const Bytes req = fpga_->Requests().back();
  EXPECT_EQ(ScriptedFpga::Addr(req), AUX_ADDR_CARD);
  EXPECT_EQ(ScriptedFpga::Code(req), 1);
  // Two marker bytes, card type 0x7746 low byte first, slot 3, a zero, code 1 for write, address
  // 0x02001600 low byte first, length 4 and the data make 17 bytes; the sum brings the frame to
  // 19.
  Bytes frame = {0x55, 0xAA, 0x46, 0x77, 0x03, 0x00, 0x01, 0x00, 0x16, 0x00, 0x02,
                 0x04, 0x00, 0xD0, 0xD1, 0xD2, 0xD3};
  testsupport::PutSum(frame, 2);
  EXPECT_EQ(CardFrame(req), frame);
  EXPECT_EQ(frame.size(), 19u);

  // A nonzero status from the card comes back with 0x100 added, so status 3 becomes 0x103 and
  // stays apart from the link's own results.
  AnswerCards([](const Bytes &f) { return CardReply(false, 3, 0x7746, f[4], f[6], testsupport::Get32(&f[7]), {}); });
  EXPECT_EQ(link_->write(0x7746, 3, 0x2001600, 4, data), 0x103);
  // The same status 3 is reported as AUX_ERR_WAIT when the write is addressed to card type 0x7501.
  EXPECT_EQ(link_->write(0x7501, 3, 0x2001600, 4, data), AUX_ERR_WAIT);
  Bytes big(1478, 0);
  const size_t before = fpga_->Requests().size();
  // An oversized write is refused before anything is sent, which the unchanged request count
  // confirms.
  EXPECT_EQ(link_->write(0x7746, 3, 0x2001600, 1478, big.data()), AUX_ERR_LENGTH);
  EXPECT_EQ(fpga_->Requests().size(), before);
}

TEST_F(Link, DfReadsCheckLengthAndMarkTheFamily) {
  g_family[3] = 1;  // believed Q: a DF reply says otherwise
  // Whatever length is asked for, this card returns three bytes; the reads below vary only what
  // they expect.
  AnswerCards([](const Bytes &f) {
    return CardReply(false, 0, 0xFFFF, f[4], f[6], testsupport::Get32(&f[7]), {0x06, 0x77, 3});
  });
  std::uint8_t id[3] = {};
  g_family[3] = 0;
  ASSERT_EQ(link_->read(0xFFFF, 3, 2, 3, id), AUX_OK);
  EXPECT_EQ(Bytes(id, id + 3), (Bytes{0x06, 0x77, 3}));
  // 13 bytes of head and two of sum. The length asked for travels in the head alone.
  EXPECT_EQ(CardFrame(fpga_->Requests().back()).size(), 15u) << "a DF read carries no data";
  std::uint8_t eight[8];
  // Eight bytes asked for and three received is an error, not a short read.
  EXPECT_EQ(link_->read(0xFFFF, 3, 2, 8, eight), AUX_ERR_REPLY_LENGTH);
  std::uint8_t untouched[4] = {7, 7, 7, 7};
  // For card type 0x7501 the same mismatch, three bytes against four, is accepted and the caller's
  // buffer is left as it was.
  EXPECT_EQ(link_->read(0x7501, 3, 2, 4, untouched), AUX_OK);
  EXPECT_EQ(untouched[0], 7);
}

TEST_F(Link, QReadIsBoundedByTheCallersBuffer) {
  g_family[2] = 1;
  // A Q record is one leading byte, a four-byte address (here 0x1000), a two-byte data length
  // (here 4), both low byte first, and then the data: 7 + 4 = 11 bytes.
  const Bytes record = {0, 0x00, 0x10, 0x00, 0x00, 4, 0, 1, 2, 3, 4};  // head and 4 bytes
  AnswerCards([&](const Bytes &f) {
    return CardReply(true, 0, 0x770C, f[4], f[6], testsupport::Get32(&f[7]), QReplyData(record));
  });
  // The buffer goes in holding the seven-byte record head that the request sends, and comes back
  // holding the whole record, so it must have room for head and data.
  std::uint8_t buf[11] = {0, 0x00, 0x10, 0x00, 0x00, 4, 0};
  ASSERT_EQ(link_->read(0x770C, 2, 0xA0000001, 7, buf, sizeof buf), AUX_OK);
  EXPECT_EQ(Bytes(buf, buf + 11), record);
  const Bytes frame = CardFrame(fpga_->Requests().back());
  // A 13-byte head, the 15 bytes its length field counts (7 of record head plus 8) and a two-byte
  // sum.
  EXPECT_EQ(frame.size(), 30u);
  EXPECT_EQ(frame[6], 2) << "Q read code";
  EXPECT_EQ(testsupport::Get16(&frame[11]), 15) << "length field n + 8";
  // A record longer than the buffer, or one whose length fields disagree, is refused.
  std::uint8_t small[8] = {};
  // The eleven-byte record does not fit in eight, so the read fails instead of cutting it short.
  EXPECT_EQ(link_->read(0x770C, 2, 0xA0000001, 7, small, sizeof small), AUX_ERR_REPLY_LENGTH);
  AnswerCards([&](const Bytes &f) {
    return CardReply(true, 0, 0x770C, f[4], f[6], testsupport::Get32(&f[7]), QReplyData(record, 40));
  });
  EXPECT_EQ(link_->read(0x770C, 2, 0xA0000001, 7, buf, sizeof buf), AUX_ERR_REPLY_LENGTH);
  // A Q reply to a read of address 0 marks the slot Q.
  g_family[5] = 0;
  AnswerCards([](const Bytes &f) {
    return CardReply(true, 0, 0xFFFF, f[4], f[6], 0, QReplyData(Bytes(24, 1)));
  });
  g_family[5] = 1;
  std::uint8_t info[24];
  // One byte is asked for and 24 come back. For Q the limit is the buffer size passed last, not
  // the requested count.
  ASSERT_EQ(link_->read(0xFFFF, 5, 0, 1, info, sizeof info), AUX_OK);
  EXPECT_EQ(g_family[5], 1);
}

TEST_F(Link, RepliesOfOtherSlotsAreDroppedAndDoNotExtendTheWait) {
  fpga_->SetHandler([](const Bytes &req) -> std::vector<Bytes> {
    const Bytes f = CardFrame(req);
    // The reply for slot 5 differs from the right one only in slot and data, so the slot alone
    // decides.
    return {AuxFrame(AUX_ADDR_CARD, 1, CardReply(false, 0, 0x7746, 5, f[6], testsupport::Get32(&f[7]), {1, 2})),
            AuxFrame(AUX_ADDR_CARD, 1, CardReply(false, 0, 0x7746, 4, f[6], testsupport::Get32(&f[7]), {3, 4}))};
  });
  std::uint8_t two[2];
  ASSERT_EQ(link_->read(0x7746, 4, 0x2001600, 2, two), AUX_OK);
  EXPECT_EQ(two[0], 3);

  // A stream of stray replies: the wait still ends at its deadline.
  fpga_->SetHandler([](const Bytes &) { return std::vector<Bytes>{}; });
  std::atomic<bool> stop{false};
  // A stray arrives every 100 ms, well inside the 500 ms wait, so a wait that started over with
  // each frame would never end.
  std::thread stray([&] {
    while (!stop) {
      fpga_->Send(AuxFrame(AUX_ADDR_CARD, 1, CardReply(false, 0, 0x7746, 6, 0, 0x2001600, {1, 2})));
      MIO_Sleep_ms(100);
    }
  });
  EXPECT_EQ(link_->read(0x7746, 4, 0x2001600, 2, two), AUX_ERR_TIMEOUT);
  // The thread uses `fpga_` and locals of this test, so it has to end before the body does. The
  // check above is an EXPECT, so a failure still gets here.
  stop = true;
  stray.join();
}

TEST_F(Link, MalformedFramesAreDropped) {
  fpga_->SetHandler([](const Bytes &req) -> std::vector<Bytes> {
    const Bytes f = CardFrame(req);
    (void)f;
    // The outer frame claims 900 bytes and holds three. It is dropped without a result, so the
    // read ends in a time-out.
    return {AuxFrame(AUX_ADDR_CARD, 1, {1, 2, 3}, 900)};  // length field beyond the frame
  });
  std::uint8_t two[2];
  EXPECT_EQ(link_->read(0x7746, 4, 0x2001600, 2, two), AUX_ERR_TIMEOUT);
  // Here the outer frame is sound and the card frame inside claims 200 bytes. The read now has a
  // reply to judge, so it fails at once with its own error.
  AnswerCards([](const Bytes &f) {
    return CardReply(false, 0, 0x7746, 4, f[6], testsupport::Get32(&f[7]), {1, 2}, 200);
  });
  EXPECT_EQ(link_->read(0x7746, 4, 0x2001600, 2, two), AUX_ERR_REPLY_LENGTH)
      << "a card reply whose length claims more than it holds";
  AnswerCards([](const Bytes &f) {
    Bytes r = CardReply(false, 0, 0x7746, 4, f[6], testsupport::Get32(&f[7]), {1, 2});
    // Flipping the last byte damages only the sum; slot, code, address and length still match.
    r.back() ^= 0xFF;
    return r;
  });
  EXPECT_EQ(link_->read(0x7746, 4, 0x2001600, 2, two), AUX_ERR_CHECKSUM);
}

TEST_F(Link, LongWritesArePieces) {
  // The second frame byte tells the family, 0xBB for Q and 0xAA for DF, and the reply is built in
  // the same family.
  AnswerCards([](const Bytes &f) { return CardReply(f[1] == 0xBB, 0, 0x7746, f[4], f[6], testsupport::Get32(&f[7]), {}); });
  Bytes data(2048);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  // The pieces are 1024 bytes each, and the second address moves on by as much: 0x4000000 + 1024 =
  // 0x4000400.
  ASSERT_EQ(link_->write_long(0x7746, 9, 0x4000000, 2048, data.data(), 1), AUX_OK);
  auto requests = fpga_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(testsupport::Get32(&CardFrame(requests[0])[7]), 0x4000000u);
  EXPECT_EQ(testsupport::Get32(&CardFrame(requests[1])[7]), 0x4000400u);
  EXPECT_EQ(testsupport::Get16(&CardFrame(requests[1])[11]), 1024);
  EXPECT_EQ(CardFrame(requests[1])[13], data[1024]);

  // A Q record of 7 head bytes and 1024 data bytes: the first 1024 bytes as they are,
  // then a record of its own for the last 7 data bytes.
  g_family[10] = 1;
  Bytes record = {0};
  Put32(record, 0x39FF4);
  Put16(record, 1024);
  for (int i = 0; i < 1024; ++i) record.push_back(static_cast<std::uint8_t>(i * 3));
  // 1031 bytes are 7 of head and 1024 of data. The first piece takes the head and 1017 data bytes,
  // leaving 7 for a second record.
  ASSERT_EQ(link_->write_long(0x774C, 10, 0xA0000000, 1031, record.data(), 1), AUX_OK);
  requests = fpga_->Requests();
  ASSERT_EQ(requests.size(), 4u);
  const Bytes first = CardFrame(requests[2]), second = CardFrame(requests[3]);
  // In a Q write the record length sits at byte 19 and the record starts at 21, eight bytes
  // further on than the data of a DF frame.
  EXPECT_EQ(testsupport::Get16(&first[19]), 1024);
  EXPECT_EQ(Bytes(first.begin() + 21, first.begin() + 21 + 1024), Bytes(record.begin(), record.begin() + 1024));
  // A new seven-byte head plus the seven remaining data bytes.
  EXPECT_EQ(testsupport::Get16(&second[19]), 14);
  const Bytes tail(second.begin() + 21, second.end() - 2);
  EXPECT_EQ(tail[0], 0);
  // The second record's address skips the 1017 bytes already sent: 0x39FF4 + 1017 = 0x3A3ED.
  EXPECT_EQ(testsupport::Get32(&tail[1]), 0x39FF4u + 1017);
  EXPECT_EQ(testsupport::Get16(&tail[5]), 7);
  EXPECT_EQ(Bytes(tail.begin() + 7, tail.end()), Bytes(record.begin() + 1024, record.end()));
}

// Names slots 3 and 5 as the ones being upgraded; the return value is how many entries were filled
// in.
int UpgradeSlots(std::uint8_t *slots, int) {
  slots[0] = 3;
  slots[1] = 5;
  return 2;
}

TEST_F(Link, BroadcastReplyHasOneResultBytePerSlot) {
  Bytes results(16, 0);
  // A slot's result sits at its number less BROADCAST_SLOT_OFFSET.
  results[5 - BROADCAST_SLOT_OFFSET] = 7;
  // `results` is captured by reference, so clearing slot 5's byte further down changes later
  // replies without a new handler.
  fpga_->SetHandler([&](const Bytes &req) -> std::vector<Bytes> {
    if (ScriptedFpga::Addr(req) != AUX_ADDR_CARD) return {};
    return {AuxFrame(AUX_ADDR_BROADCAST, 1, results)};
  });
  const std::uint8_t d[1] = {1};
  // The reply already reports 7 for slot 5, yet a write to an ordinary address does not look at
  // it.
  EXPECT_EQ(link_->write(0xFFFF, 255, 0x2000700, 1, d), AUX_OK) << "an ordinary broadcast";
  link_->UpgradeSlots = UpgradeSlots;
  EXPECT_EQ(link_->write(0xFFFF, 255, 0x18200000, 1, d), 7) << "slot 5's result";
  results[5 - BROADCAST_SLOT_OFFSET] = 0;
  EXPECT_EQ(link_->write(0xFFFF, 255, 0x18200000, 1, d), AUX_OK);
  EXPECT_EQ(CardFrame(fpga_->Requests().back())[1], 0xAA) << "broadcasts to other addresses are DF";
  // This address is broadcast with the Q marker; only the frame is checked, not the result.
  link_->write(0xFFFF, 255, 0x2000100, 1, d);
  EXPECT_EQ(CardFrame(fpga_->Requests().back())[1], 0xBB);
}

// A broadcast write answers the slots' results only for the upgrade addresses, from the
// first reply that has content, or the wait's own failure; any other address answers
// its send, whatever the wait brings.
TEST_F(Link, BroadcastWriteAnswers) {
  Bytes failed(16, 0);
  failed[5 - BROADCAST_SLOT_OFFSET] = 7;
  struct Case {
    // `replies` are the frames sent for one request, in order. An empty list means silence, while
    // an empty entry is a frame that arrives without data.
    const char *what;
    std::uint32_t addr;
    std::vector<Bytes> replies;
    int expected;
  };
  const Case cases[] = {
      {"ordinary address, reply dropped", 0x2000700, {}, AUX_OK},
      {"upgrade address, reply dropped", 0x18200000, {}, AUX_ERR_TIMEOUT},
      {"upgrade address, an empty entry before the results", 0x18200000, {{}, failed}, 7},
      {"upgrade address, only empty entries", 0x1F0000C, {{}, {}}, AUX_ERR_TIMEOUT},
  };
  link_->UpgradeSlots = UpgradeSlots;
  const std::uint8_t d[1] = {1};
  for (const Case &c : cases) {
    // `c` refers into `cases`, which lives until the test ends, so a handler stays valid until the
    // next iteration replaces it.
    fpga_->SetHandler([&c](const Bytes &req) -> std::vector<Bytes> {
      std::vector<Bytes> frames;
      if (ScriptedFpga::Addr(req) == AUX_ADDR_CARD)
        for (const Bytes &r : c.replies) frames.push_back(AuxFrame(AUX_ADDR_BROADCAST, 1, r));
      return frames;
    });
    EXPECT_EQ(link_->write(0xFFFF, 255, c.addr, 1, d), c.expected) << c.what;
  }
}

std::mutex g_err_lock;
std::vector<long> g_err_slots;
// The pointer value is itself the slot number and must not be dereferenced.
void OnAuxErr(gpointer slot) {
  std::lock_guard lock(g_err_lock);
  g_err_slots.push_back(reinterpret_cast<long>(slot));
}

TEST_F(Link, CardErrorReportsBecomeSignalsPerSlot) {
  nq_sigslot_init();
  NQThreadContext *context = nq_thread_context_new();
  // Listening starts before the report is sent, because a signal raised with no listener is lost.
  nq_sigslot_listen(context, NQ_SIGNAL_AUX_ERR, OnAuxErr);
  const std::uint16_t top_bit = 1u << (ERR_BITMAP_BITS - 1);
  Bytes bitmap;
  // Sets the lowest and the highest bit that stand for a slot; bit n means slot n +
  // ERR_BITMAP_SLOT_OFFSET.
  Put16(bitmap, 1u | top_bit);
  fpga_->Send(AuxFrame(AUX_ADDR_CARD_ERROR, 1, bitmap));
  // Each set bit becomes a signal of its own, so one frame needs two dispatches, lower slot first.
  ASSERT_TRUE(nq_sigslot_dispatch_one(context, 3'000'000));
  ASSERT_TRUE(nq_sigslot_dispatch_one(context, 3'000'000));
  const long first = ERR_BITMAP_SLOT_OFFSET, last = ERR_BITMAP_BITS - 1 + ERR_BITMAP_SLOT_OFFSET;
  EXPECT_EQ(g_err_slots, (std::vector<long>{first, last}));
  EXPECT_EQ(link_->SlotErrorCount(static_cast<int>(first)), 1u);
  EXPECT_EQ(link_->SlotErrorCount(static_cast<int>(last)), 1u);
  EXPECT_EQ(last, CHASSIS_ID == 17 ? 16 : 13);
}

TEST_F(Link, SignalFrameCarriesTheDataItsLengthFieldSays) {
  testsupport::LogCapture log;
  Bytes frame = AuxFrame(0x1000, 3, Bytes(15, 0xAB));
  // The length field still says 15; only the frame grows, by zero bytes that must not be logged as
  // data.
  frame.resize(60, 0);  // padded to the Ethernet minimum, as the FPGA sends it
  fpga_->Send(frame);
  // The link logs the frame on its own time, so the counts are taken only after the end line has
  // appeared, for which up to two seconds are allowed.
  for (int i = 0; i < 400 && log.Count("Qmcu: aux_signal: end") == 0; ++i) MIO_Sleep_ms(5);
  EXPECT_EQ(log.Count("Qmcu: aux_signal: 0xab"), 15);
  EXPECT_EQ(log.Count("Qmcu: aux_signal: 0x00"), 0) << "the padding is no data";
}

TEST_F(Link, CaptureReads) {
  std::atomic<int> status_reads{0};
  std::atomic<std::uint8_t> status{1};
  fpga_->SetHandler([&](const Bytes &req) -> std::vector<Bytes> {
    const std::uint32_t addr = ScriptedFpga::Addr(req);
    if (addr == AUX_ADDR_CAPTURE_STATUS && ScriptedFpga::Code(req) == 0) {
      ++status_reads;
      return {AuxFrame(addr, 0, {status.load()})};
    }
    // Every request to the capture address yields a full 1024-byte block, whatever length the
    // caller wants in total.
    if (addr == AUX_ADDR_CAPTURE) return {AuxFrame(AUX_ADDR_CAPTURE, 0, Bytes(1024, 0x42))};
    return {};
  });
  // A read answered means every frame sent before it has been seen.
  auto end_writes = [&] {
    std::uint8_t sync;
    link_->readBackBoard(AUX_ADDR_CAPTURE_STATUS, &sync, 1);
    int n = 0;
    for (const Bytes &r : fpga_->Requests())
      n += ScriptedFpga::Addr(r) == AUX_ADDR_CAPTURE_END && ScriptedFpga::Code(r) == 1;
    return n;
  };
  std::vector<std::uint8_t> buf(4096);
  // The status stays at 1, so the read polls until it gives up; it still sends the end write.
  EXPECT_EQ(link_->readPGMCaptureData(4096, buf.data(), 0, 0), AUX_ERR_TIMEOUT);
  EXPECT_EQ(end_writes(), 1);
  // Has to come after the `end_writes()` check above, whose own status read is the sixth.
  EXPECT_EQ(status_reads, 6) << "five polls and the one of the count";
  status = 0;
  ASSERT_EQ(link_->readPGMCaptureData(4096, buf.data(), 0, 0), AUX_OK);
  EXPECT_EQ(buf[4095], 0x42);
  EXPECT_EQ(end_writes(), 1) << "a whole group ends without the end write";
  // 2048 bytes are two blocks of the four that made up the whole group above, so here the end
  // write is needed.
  ASSERT_EQ(link_->readPGMCaptureData(2048, buf.data(), 0, 0), AUX_OK);
  EXPECT_EQ(end_writes(), 2);
  // A length that is not whole blocks fills the caller's buffer and nothing beyond it.
  std::vector<std::uint8_t> exact(1500);
  ASSERT_EQ(link_->readPGMCaptureData(1500, exact.data(), 0, 0), AUX_OK);
  EXPECT_EQ(exact[1499], 0x42);
}

// Holds the card read after its first piece (where the family is recorded) while a
// capture read starts beside it.
std::function<void()> g_hold;
void SetFamilyThenHold(std::uint8_t slot, std::uint8_t v) {
  SetFamily(slot, v);
  // The hook is emptied before it is called, so it runs for the first piece only and the second
  // passes straight through.
  if (auto hold = std::exchange(g_hold, nullptr)) hold();
}

// The card answers both pieces of a 2048-byte read at once, so the second reply is
// queued while the read handles the first; a capture read that starts then must leave
// it there.
TEST_F(Link, CaptureReadLeavesAWaitingCardReadItsReply) {
  fpga_->SetHandler([](const Bytes &req) -> std::vector<Bytes> {
    const std::uint32_t addr = ScriptedFpga::Addr(req);
    if (addr == AUX_ADDR_CAPTURE_STATUS && ScriptedFpga::Code(req) == 0)
      return {AuxFrame(addr, 0, {0})};
    if (addr == AUX_ADDR_CAPTURE) return {AuxFrame(AUX_ADDR_CAPTURE, 0, Bytes(1024, 0x42))};
    if (addr != AUX_ADDR_CARD) return {};
    const Bytes f = CardFrame(req);
    const std::uint32_t card_addr = testsupport::Get32(&f[7]);
    // The second piece's request, at 0x4000400, gets no answer of its own; its reply was already
    // sent with the first. If the capture read discarded that reply, the card read would time out.
    if (card_addr != 0x4000000) return {};
    return {
        AuxFrame(AUX_ADDR_CARD, 1, CardReply(false, 0, 0x7746, 4, 0, card_addr, Bytes(1024, 1))),
        AuxFrame(AUX_ADDR_CARD, 1,
                 CardReply(false, 0, 0x7746, 4, 0, card_addr + 1024, Bytes(1024, 2)))};
  });
  std::thread capture;
  std::atomic<bool> capture_began{false};
  std::atomic<int> capture_rc{1};
  std::vector<std::uint8_t> pgm(4096);
  g_hold = [&] {
    capture = std::thread([&] {
      capture_began = true;
      capture_rc = link_->readPGMCaptureData(4096, pgm.data(), 0, 0);
    });
    while (!capture_began) MIO_Sleep_ms(1);
    MIO_Sleep_ms(100);  // the capture read gets as far as it can while the card read waits
  };
  link_->SetCardFamily = SetFamilyThenHold;
  std::vector<std::uint8_t> buf(2048);
  EXPECT_EQ(link_->read(0x7746, 4, 0x4000000, 2048, buf.data()), AUX_OK);
  // If the hook never ran it would still refer to this test's locals, so it is dropped before they
  // go away.
  g_hold = nullptr;
  EXPECT_EQ(buf[0], 1);
  // The last byte comes from the second reply, so this shows that the queued frame survived the
  // capture read.
  EXPECT_EQ(buf[2047], 2);
  // The thread exists only if the hook ran; without it the test would have proved nothing about
  // the two reads overlapping.
  ASSERT_TRUE(capture.joinable());
  capture.join();
  EXPECT_EQ(capture_rc, AUX_OK);
  EXPECT_EQ(pgm[4095], 0x42);
}

// The set-up's interface requests, answered for a child in a network namespace of its
// own: "eth0" is that namespace's loopback, and one flag request fails.
unsigned long g_failing_request = 0;
bool g_failing_reached = false;
int FakeIfRequest(int, unsigned long request, ifreq *ifr) {
  // Tested first, so the chosen request fails even where a case below would answer it.
  if (request == g_failing_request) {
    g_failing_reached = true;
    errno = EPERM;
    return -1;
  }
  if (request == SIOCGIFINDEX && std::strcmp(ifr->ifr_name, "eth0") == 0) {
    // A new network namespace has only its loopback interface, so its index stands in for that of
    // "eth0".
    ifr->ifr_ifindex = static_cast<int>(if_nametoindex("lo"));
    return ifr->ifr_ifindex > 0 ? 0 : -1;
  }
  if (request == SIOCGIFFLAGS) {
    ifr->ifr_flags = IFF_UP | IFF_LOOPBACK;
    return 0;
  }
  errno = EINVAL;
  return -1;
}

// Exit codes of the set-up child.
enum : int {
  // The parent learns only the number: 3 is a socket left open, then 4, 5 and 6 for a back-board
  // write, back-board read and card write that did not fail as expected. 1 is left unused.
  kSetUpStopped = 0,
  kNotReached = 2,
  kSocketKept,
  kWriteBackBoard,
  kReadBackBoard,
  kCardWrite,
  kNoNamespace = 77
};

// Runs the process's link set-up in a forked child that first enters a network namespace
// of its own, so the raw socket never sees the host's interfaces.
int SetUpInOwnNetwork(unsigned long failing_request) {
  const pid_t pid = testsupport::ForkWhenQuiet();
  if (pid < 0) return -1;
  if (pid == 0) {
    // A network namespace of its own normally needs privileges; the second try gets them by
    // entering a new user namespace as well.
    if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
      _exit(kNoNamespace);
    g_failing_request = failing_request;
    // The replacement has to be in place before the instance is asked for, because making the
    // instance runs the set-up.
    MIO_SetAuxFPGAIfRequestForTests(FakeIfRequest);
    MIO_SetAuxFPGAClassInstance(nullptr);  // the process's link is made here, afresh
    MIO_AuxFPGAClass *link = MIO_GetAuxFPGAClassInstance();
    // Without this check, a set-up that stopped earlier for another reason would also leave no
    // socket and pass.
    if (!g_failing_reached) _exit(kNotReached);
    if (link->socket != -1) _exit(kSocketKept);
    std::uint8_t b[7] = {};
    if (link->writeBackBoard(0x2FFFE, b, 1) != AUX_ERR_SEND) _exit(kWriteBackBoard);
    if (link->readBackBoard(AUX_ADDR_VERSION, b, 7) != AUX_ERR_SEND) _exit(kReadBackBoard);
    if (link->write(0x7746, 3, 0x2001600, 1, b) != AUX_ERR_SEND) _exit(kCardWrite);
    _exit(kSetUpStopped);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which equals none of the exit codes and so fails the test.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A failed read or write of the interface flags stops the set-up: no socket, and every
// request fails at once with a send error.
TEST(LinkSetUp, FailedFlagRequestStopsIt) {
  TempDir dir;
  MIO_SetPathRoot(dir.path());
  const int read_fails = SetUpInOwnNetwork(SIOCGIFFLAGS);
  const int write_fails = SetUpInOwnNetwork(SIOCSIFFLAGS);
  // Put back before the skip, which returns from the test.
  MIO_SetPathRoot("");
  if (read_fails == kNoNamespace) GTEST_SKIP() << "no network namespace of its own for the child";
  EXPECT_EQ(read_fails, kSetUpStopped) << "flag read fails";
  EXPECT_EQ(write_fails, kSetUpStopped) << "flag write fails";
}

TEST(PhyPosition, SlotBits) {
  if (CHASSIS_ID == 17) {
    EXPECT_EQ(GetTargetCardPHYposition(0, 0), 0u);
    EXPECT_EQ(GetTargetCardPHYposition(0, 1), 1u);
    // Slots count from 1 here, so slot n is bit n - 1; slots 0 and 17 are out of range and give no
    // bit.
    EXPECT_EQ(GetTargetCardPHYposition(0, 16), 1u << 15);
    EXPECT_EQ(GetTargetCardPHYposition(0, 17), 0u);
  } else {
    EXPECT_EQ(GetTargetCardPHYposition(0, 0), 1u);
    EXPECT_EQ(GetTargetCardPHYposition(0, 13), 1u << 13);
    // Slots 0 to 13 map to the bit of the same number, but slot 14 jumps to bit 16 instead of bit
    // 14, and slot 15 has none.
    EXPECT_EQ(GetTargetCardPHYposition(0, 14), 0x10000u);
    EXPECT_EQ(GetTargetCardPHYposition(0, 15), 0u);
  }
}

}  // namespace
