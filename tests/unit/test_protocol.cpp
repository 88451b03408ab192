// The control frame, replies, multi-packet replies, the command registry and the power
// gate, checked against frames built by hand from the protocol's tables.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BUSL_AuxiliaryFuncManage.h"
#include "DAT_ProtocolHelper.h"
#include "DAT_ProtocolParserFun.h"
#include "DAT_ProtocolQuor.h"
#include "DAT_ProtocolQuor4th.h"
#include "ProtocolFrames.h"

namespace {

using testsupport::AppFrame;
using testsupport::ChecksumOk;
using testsupport::FrameU16;
using testsupport::FrameU32;

// With only the magic set the checksum is 0x5555. Setting byte 3 to 1 raises it to 0x5556, which
// is stored low byte first in the last two bytes of the frame. A null buffer gives 0.
TEST(Frame, ChecksumOfTheHeaderExamples) {
  std::uint8_t frame[20] = {0x55, 0xAA};
  EXPECT_EQ(CounterChecksum(frame, 16), 0x5555);
  frame[3] = 1;
  DAT_SetFrameChecksum(frame, sizeof frame);
  EXPECT_EQ(frame[18], 0x56);
  EXPECT_EQ(frame[19], 0x55);
  EXPECT_EQ(CounterChecksum(nullptr, 4), 0);
}

// Byte 10 marks a write and bytes 16 and 17 hold the data length, low byte first. A legacy read
// carries no data, so its length of 200 is only the amount asked for and 20 bytes are enough. A
// write with length 10 needs 10 + 20 = 30 bytes. An application read does carry data, so its first
// 20 bytes alone are incomplete. Wrong magic is reported even on a frame too short to be whole,
// but a single byte cannot be judged yet.
TEST(Frame, CompletenessRules) {
  struct Case {
    const char *what;
    std::vector<std::uint8_t> bytes;
    int expected;
  };
  std::vector<std::uint8_t> legacy_read(20, 0);
  legacy_read[0] = 0xAA, legacy_read[1] = 0x55, legacy_read[16] = 200;  // asks for 200 bytes
  std::vector<std::uint8_t> legacy_write(30, 0);
  legacy_write[0] = 0x55, legacy_write[1] = 0xAA, legacy_write[10] = 1, legacy_write[16] = 10;
  const std::vector<std::uint8_t> app_read = AppFrame(0, 1, 0xFD, 0, "{}");
  const Case cases[] = {
      {"legacy read of 20 bytes, AA 55", legacy_read, PACK_COMPLETE},
      {"legacy read, 19 bytes", {legacy_read.begin(), legacy_read.end() - 1}, PACK_INCOMPLETE},
      {"write needs DataLength + 20", {legacy_write.begin(), legacy_write.end() - 1},
       PACK_INCOMPLETE},
      {"write complete at 30", legacy_write, PACK_COMPLETE},
      {"application read cut after 20 bytes", {app_read.begin(), app_read.begin() + 20},
       PACK_INCOMPLETE},
      {"application read whole", app_read, PACK_COMPLETE},
      {"bad magic", {0x12, 0x34, 0, 0}, PACK_BAD_MAGIC},
      {"one byte", {0x55}, PACK_INCOMPLETE},
  };
  for (const auto &c : cases)
    EXPECT_EQ(MIO_CheckPackLength(c.bytes.data(), c.bytes.size()), c.expected) << c.what;
}

TEST(Frame, HeaderCheckRefusesOtherDevTypesAndShortFrames) {
  QuorProtocol3thHead head;
  // Device types 0 and 4 are accepted and type 1 is refused. A null buffer is refused even when a
  // plausible length comes with it.
  for (std::uint8_t dev : {0, 4}) {
    const auto f = AppFrame(0, 1, 0xFD, 0, "", 1, "", 0, 0, dev);
    EXPECT_TRUE(Handle3thHead(f.data(), f.size(), &head)) << int(dev);
  }
  const auto other = AppFrame(0, 1, 0xFD, 0, "", 1, "", 0, 0, 1);
  EXPECT_FALSE(Handle3thHead(other.data(), other.size(), &head));
  EXPECT_FALSE(Handle3thHead(other.data(), 19, &head));
  EXPECT_FALSE(Handle3thHead(nullptr, 20, &head));
}

// The callback runs once for each whole frame, in order, and the held count is reduced to what
// remains. The second frame is 52 bytes long (20 + 18 + 14), so its 25-byte copy at the end has a
// full head but not all its data and must wait at the front for more bytes.
TEST(Frame, CuttingKeepsOrderAndWhatFollows) {
  auto a = AppFrame(0, 1, 0xFD, 0, "", 7);
  const auto b = AppFrame(1, 2, 0xFD, 1, R"([{"levels":2}])", 8);
  std::vector<std::uint8_t> buf(a);
  buf.insert(buf.end(), b.begin(), b.end());
  buf.insert(buf.end(), b.begin(), b.begin() + 25);  // a third frame, not complete
  std::size_t held = buf.size();
  std::vector<int> labels;
  EXPECT_TRUE(MIO_CutFrames(buf.data(), held, [&](const std::uint8_t *f, std::size_t len) {
    labels.push_back(f[3]);
    EXPECT_EQ(len, FrameU16(f + 16) + 20u);
    return true;
  }));
  EXPECT_EQ(labels, (std::vector<int>{7, 8}));
  EXPECT_EQ(held, 25u);
  EXPECT_EQ(buf[3], 8) << "the incomplete frame moved to the front";

  // Bytes without a valid magic are thrown away, not kept, since they would otherwise stay at the
  // front and block the frames after them.
  std::vector<std::uint8_t> junk = {0x01, 0x02, 0x03};
  std::size_t junk_held = junk.size();
  MIO_CutFrames(junk.data(), junk_held, [](const std::uint8_t *, std::size_t) { return true; });
  EXPECT_EQ(junk_held, 0u);
}

// A request context over a frame in a full-size buffer, as the processor makes it.
struct Request {
  // The buffer is zeroed and far larger than the frame, because replies are built in this same
  // memory.
  std::unique_ptr<std::uint8_t[]> buf{new std::uint8_t[TCP_WORK_BUFFER_SIZE]()};
  DAT_ProtocolQuor r;
  explicit Request(const std::vector<std::uint8_t> &frame) {
    std::memcpy(buf.get(), frame.data(), frame.size());
    r.Buf = buf.get();
    // The result of the header check is ignored here, so callers must pass a frame that it
    // accepts.
    Handle3thHead(r.Buf, frame.size(), &r.Head3th);
    ExtractOrrinData2Buffer(r.Buf + 18, &r);
  }
};

TEST(Reply, WriteReplyCarriesTheExtensionBack) {
  Request req(AppFrame(1, 2, 0xFD, 1, R"([{"levels":1}])", 9, "ABCD"));
  // The payload length counts the 14 JSON bytes only, without the four extension bytes in front of
  // them.
  EXPECT_EQ(req.r.App4th.OpValidLength4th, 14);
  EXPECT_STREQ(reinterpret_cast<char *>(req.r.App4th.apro_data), R"([{"levels":1}])");
  req.r.Ack = ACK_MANAGE_MIO_ERROR;
  parserReturnResponseFromWriteCommand(&req.r);
  const std::uint8_t *f = req.r.Buf;
  EXPECT_EQ(f[0], 0xAA);
  EXPECT_EQ(f[1], 0x55);
  EXPECT_EQ(f[2], ACK_MANAGE_MIO_ERROR);
  EXPECT_EQ(f[3], 9);
  // The reply sends back the application header and the extension but no payload: 18 + 4 = 22.
  // Head and checksum add 20, which gives the 42 bytes checked below.
  EXPECT_EQ(FrameU16(f + 16), 22);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(f + 36), 4), "ABCD");
  EXPECT_EQ(req.r.AckLen, 42u);
  EXPECT_TRUE(ChecksumOk(f, req.r.AckLen));
}

// The length field has 16 bits and also counts the 18-byte application header, so 65517 payload
// bytes still fit in one frame and 65518 do not. A refused reply carries ack 2 and no payload.
// Splitting lifts this limit for reads on the control port, but not the one set by the work
// buffer: a payload as large as the buffer leaves no room for the headers.
TEST(Reply, ReadRepliesThatDoNotFitAreRefused) {
  struct Case {
    int port;
    std::uint32_t payload;
    std::uint8_t ack;
    std::uint8_t packet_type = PACKET_TYPE_APP;
  };
  // The control port's reads go out in pieces; its event replies cannot.
  for (const Case c : {Case{PORT_PANEL, 65535 - 18, ACK_OK}, Case{PORT_PANEL, 65535 - 17, 2},
                       Case{PORT_LEGACY, 70000, 2}, Case{PORT_CONTROL, 70000, ACK_OK},
                       Case{PORT_CONTROL, TCP_WORK_BUFFER_SIZE, 2},
                       Case{PORT_CONTROL, 65535 - 18, ACK_OK, PACKET_TYPE_EVENT},
                       Case{PORT_CONTROL, 65535 - 17, 2, PACKET_TYPE_EVENT}}) {
    const std::uint8_t access = c.packet_type == PACKET_TYPE_EVENT ? JSON_EVENT_READ : JSON_READ;
    Request req(AppFrame(0, access, 0xFD, 0, "", 1, "", 0, 0, 0, c.packet_type));
    MIO_TCPServer *server = MIO_TCPServerCreate();
    server->port = c.port;
    // The reply code takes the port from the server, so the server must stay alive until the reply
    // is built.
    req.r.server = server;
    req.r.AproDataLen = c.payload;
    parserReturnResponseFromReadCommand(&req.r);
    EXPECT_EQ(req.r.Buf[2], c.ack) << c.port << " " << c.payload << " " << +c.packet_type;
    if (c.ack != ACK_OK) {
      EXPECT_EQ(req.r.AproDataLen, 0u);
    }
    server->Dispose();
  }
}

// Other replies swap the magic to AA 55, but an event reply keeps the 55 AA of its request. The
// length is 18 + 2 = 20.
TEST(Reply, EventFramesKeepTheRequestMagic) {
  Request req(AppFrame(0, 5, 0x11, 2, "", 3, "", 0, 0, 0, 0x32));
  std::strcpy(reinterpret_cast<char *>(req.r.App4th.apro_data), "{}");
  req.r.AproDataLen = 2;
  parserReturnResponseFromReadCommand(&req.r);
  EXPECT_EQ(req.r.Buf[0], 0x55);
  EXPECT_EQ(req.r.Buf[1], 0xAA);
  EXPECT_EQ(FrameU16(req.r.Buf + 16), 20);
}

class MultiPacket : public ::testing::Test {
 protected:
  // A read reply of `len` payload bytes, byte i holding i modulo 251.
  std::unique_ptr<Request> Reply(std::uint32_t len) {
    auto req = std::make_unique<Request>(AppFrame(0, 1, 0x11, 0, "", 5));
    // As 251 does not divide the piece size, a piece cut at a wrong offset shows up in its first
    // byte: the second piece starts with 61440 % 251 = 196, not 0.
    for (std::uint32_t i = 0; i < len; ++i) req->r.App4th.apro_data[i] = static_cast<std::uint8_t>(i % 251);
    req->r.AproDataLen = len;
    return req;
  }
  void SetUp() override {
    // The saved reply only borrows this memory; the fixture owns it.
    saved.buffer = saved_buf.get();
    saved.size = TCP_WORK_BUFFER_SIZE;
  }
  std::unique_ptr<std::uint8_t[]> saved_buf{new std::uint8_t[TCP_WORK_BUFFER_SIZE]()};
  DAT_SavedReply saved;
  std::vector<std::vector<std::uint8_t>> sent;
  // Stands in for the socket. It copies each frame, since the sender may reuse its buffer, and
  // reports the full length as sent.
  DAT_SendFn send = [this](const std::uint8_t *f, std::size_t len) {
    sent.emplace_back(f, f + len);
    return static_cast<long>(len);
  };
};

// A piece holds up to 61440 payload bytes and the count is rounded up. One byte more starts a
// second piece, while exactly twice the limit needs no empty third.
TEST_F(MultiPacket, PieceCounts) {
  EXPECT_EQ(DAT_PieceCount(61440), 1u);
  EXPECT_EQ(DAT_PieceCount(61441), 2u);
  EXPECT_EQ(DAT_PieceCount(100000), 2u);
  EXPECT_EQ(DAT_PieceCount(122880), 2u);
}

TEST_F(MultiPacket, FirstPieceThenTheRestOnRequest) {
  auto reply = Reply(100000);
  ASSERT_GT(DAT_SendFirstPieceAndSave(nullptr, saved, &reply->r, send), 0);
  ASSERT_EQ(sent.size(), 1u);
  const auto &p0 = sent[0];
  // The length is 61440 + 18. The number of pieces stands at byte 21 and the index of this piece,
  // counted from 0, at byte 25, both four bytes wide.
  EXPECT_EQ(FrameU16(&p0[16]), 61458);
  EXPECT_EQ(FrameU32(&p0[21]), 2u);
  EXPECT_EQ(FrameU32(&p0[25]), 0u);
  EXPECT_EQ(p0[3], 5);
  EXPECT_EQ(p0[36 + 61439], 61439 % 251);
  EXPECT_TRUE(ChecksumOk(p0.data(), p0.size()));

  // A piece count that does not match the saved reply gets nothing and keeps it.
  Request wrong(AppFrame(0, 1, 0x11, 0, "", 6, "", 3, 1));
  // Starts as true so that the false expected below proves the call has written it.
  bool last = true;
  EXPECT_EQ(DAT_SendSavedPiece(nullptr, saved, &wrong.r, send, &last), 0);
  EXPECT_FALSE(last);
  EXPECT_EQ(sent.size(), 1u);

  Request next(AppFrame(0, 1, 0x11, 0, "", 7, "", 2, 1));
  EXPECT_GT(DAT_SendSavedPiece(nullptr, saved, &next.r, send, &last), 0);
  ASSERT_EQ(sent.size(), 2u);
  const auto &p1 = sent[1];
  // The rest of the reply: 100000 - 61440 = 38560 bytes, plus the application header.
  EXPECT_EQ(FrameU16(&p1[16]), 38560 + 18);
  EXPECT_EQ(FrameU32(&p1[25]), 1u);
  EXPECT_EQ(p1[3], 7) << "the piece carries the asking request's label";
  EXPECT_EQ(p1[36], 61440 % 251);
  EXPECT_EQ(p1[36 + 38559], 99999 % 251);
  EXPECT_TRUE(last);
  EXPECT_EQ(saved.reply.AproDataLen, 0u) << "the saved reply is gone after the last piece";
}

// The smallest reply that needs splitting: the second piece carries a single byte. Null is passed
// for the last-piece flag, which is optional.
TEST_F(MultiPacket, OneByteOverTheLimitMakesTwoPieces) {
  auto reply = Reply(61441);
  DAT_SendFirstPieceAndSave(nullptr, saved, &reply->r, send);
  Request next(AppFrame(0, 1, 0x11, 0, "", 7, "", 2, 1));
  DAT_SendSavedPiece(nullptr, saved, &next.r, send, nullptr);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(FrameU16(&sent[0][16]), 61440 + 18);
  EXPECT_EQ(FrameU16(&sent[1][16]), 1 + 18);
  EXPECT_EQ(FrameU32(&sent[1][21]), 2u);
}

TEST_F(MultiPacket, APieceOutsideTheReplyIsNotAnswered) {
  auto reply = Reply(100000);
  DAT_SendFirstPieceAndSave(nullptr, saved, &reply->r, send);
  // The count of 2 matches the saved reply, but valid indexes are 0 and 1. Nothing is sent and the
  // saved reply stays whole, so a correct request can still fetch its piece.
  Request beyond(AppFrame(0, 1, 0x11, 0, "", 7, "", 2, 2));
  EXPECT_EQ(DAT_SendSavedPiece(nullptr, saved, &beyond.r, send, nullptr), 0);
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(saved.reply.AproDataLen, 100000u);
}

TEST_F(MultiPacket, ExtensionDataTravelsWithEveryPiece) {
  auto req = std::make_unique<Request>(AppFrame(0, 1, 0x11, 0, "", 5, "XY"));
  std::memset(req->r.App4th.apro_data, 'p', 70000);
  req->r.AproDataLen = 70000;
  DAT_SendFirstPieceAndSave(nullptr, saved, &req->r, send);
  const auto &p0 = sent[0];
  // The extension comes on top of the 61440 payload bytes and takes nothing from them. The whole
  // frame is 36 header bytes, 2 of extension, the payload and 2 of checksum, with the payload
  // starting right behind the extension.
  EXPECT_EQ(FrameU16(&p0[16]), 61440 + 18 + 2);
  EXPECT_EQ(p0.size(), 61440 + 36 + 2 + 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&p0[36]), 3), "XYp");
}

// Counts the runs of ReplyJson, so that a test can tell a handler that was held back from one that
// ran.
int g_calls = 0;
int ReplyJson(DAT_ProtocolQuor *r) {
  ++g_calls;
  std::strcpy(reinterpret_cast<char *>(r->App4th.apro_data), R"({"ok":1})");
  return 0;
}
// Leaves text behind and then fails, to show that the dispatcher drops a handler's output when its
// result is an error.
int Refuse(DAT_ProtocolQuor *r) {
  std::strcpy(reinterpret_cast<char *>(r->App4th.apro_data), "{}");
  return ACK_MANAGE_PARAM_INVALID;
}
// Serves only as a function pointer to compare against; no test here runs it.
int Other(DAT_ProtocolQuor *) { return 99; }

// The first registration wins for each access column, not for the whole row. The second table
// cannot replace the read handler or the name of selector 0x01, but it does fill the write column
// that the first left empty.
TEST(Registry, FirstRegistrationWinsAndDispatchSetsTheResult) {
  static const DAT_ProcessorStru rows[] = {
      {0x01, "Test Read", ReplyJson, nullptr, nullptr, nullptr, nullptr, nullptr},
      {0x02, "Test Refuse", Refuse, nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  static const DAT_ProcessorStru again[] = {
      {0x01, "Test Again", Other, Other, nullptr, nullptr, nullptr, nullptr}};
  DAT_RegisterProcessor(0xE0, rows, 2);
  DAT_RegisterProcessor(0xE0, again, 1);
  EXPECT_EQ(DAT_GetProcessor(0xE0, 0x01, 1), ReplyJson);
  EXPECT_EQ(DAT_GetProcessor(0xE0, 0x01, 2), Other) << "a column the first row left empty";
  EXPECT_STREQ(DAT_GetProcessor_info(0xE0, 0x01, 15), "Test Read");
  EXPECT_EQ(DAT_GetProcessor(0xE0, 0x03, 1), nullptr);

  Request read(AppFrame(0, 1, 0xE0, 0x01, ""));
  EXPECT_EQ(CommonClassProcess(&read.r), 0);
  EXPECT_EQ(read.r.AproDataLen, 8u) << "the length of the text the handler wrote";
  Request refused(AppFrame(0, 1, 0xE0, 0x02, ""));
  EXPECT_EQ(CommonClassProcess(&refused.r), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(refused.r.AproDataLen, 0u);
  EXPECT_EQ(refused.r.Ack, ACK_MANAGE_PARAM_INVALID);
  // Three ways to find no handler: a selector without a row, a known selector without a write
  // handler, and an access column that neither table filled.
  for (auto [sel, access] : {std::pair{0x03, 1}, std::pair{0x02, 2}, std::pair{0x01, 3}}) {
    Request none(AppFrame(0, access, 0xE0, sel, ""));
    EXPECT_EQ(CommonClassProcess(&none.r), ACK_PROTOCOL_NOTVALIDCMD);
    EXPECT_EQ(none.r.Ack, ACK_PROTOCOL_NOTVALIDCMD);
  }
}

TEST(PowerGate, NothingRunsWhilePoweredOff) {
  static const DAT_ProcessorStru rows[] = {
      {0x01, "Test Read", ReplyJson, nullptr, nullptr, nullptr, nullptr, nullptr}};
  // The registry is shared by the whole process, so this test uses a group of its own and does not
  // meet the rows of the registry test.
  DAT_RegisterProcessor(0xE1, rows, 1);
  // The registry test also runs ReplyJson, so the count must be cleared before it can prove
  // anything.
  g_calls = 0;
  // The first half needs the power still off, so no earlier test in this process may have loaded
  // the auxiliary functions.
  ASSERT_EQ(BUSL_isPowerOn(), 0) << "off until the auxiliary functions load";
  Request off(AppFrame(0, 1, 0xE1, 0x01, ""));
  // The gate sits in front of the dispatcher: the request counts as handled and gets a power-off
  // ack without payload, and the handler is not reached.
  EXPECT_TRUE(BaseFunctionsParser(&off.r));
  EXPECT_EQ(off.r.Ack, ACK_DEVICE_POWER_OFF);
  EXPECT_EQ(off.r.AproDataLen, 0u);
  EXPECT_EQ(g_calls, 0);
  auto aux = BUSL_CreateAuxiliaryFuncManageStruct();
  aux->Load();
  // A fresh request is built because the first one already holds the refused reply.
  Request on(AppFrame(0, 1, 0xE1, 0x01, ""));
  BaseFunctionsParser(&on.r);
  EXPECT_EQ(on.r.Ack, ACK_OK);
  EXPECT_EQ(g_calls, 1);
}

}  // namespace
