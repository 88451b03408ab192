// Control commands: argument checking as a table, then the effect of each command as the
// program would see it on the links.
#include <gtest/gtest.h>

#include "Fixture.h"

namespace {

using vchassis_test::Bench;
using vchassis_test::kC17Mixed;
using vchassis_test::Num;
using vchassis_test::Str;
using wire::Bytes;

// Each row is a command and a part of the error it must give. The rows run in order on one
// chassis, so an accepted command changes what later rows meet: slot 3 must be occupied before the
// pull row empties it, and slot 10 needs its card before the bkg rows. Check the rows below when
// you insert or move one.
TEST(Control, CommandsAreCheckedBeforeTheyAct) {
  struct Case {
    const char *command;
    const char *error;  // nullptr: accepted
  };
  // Slot 7 is filled by an early row, yet later inserts there expect complaints about the model or
  // family. The arguments are thus checked before the slot's occupancy. The refuse rows name slot
  // 3 after its card was pulled, so that command does not need a card in place.
  const Case cases[] = {
      {R"({"cmd":"state"})", nullptr},
      {R"(not json)", "not a JSON object"},
      {R"({"slot":1})", "cmd missing"},
      {R"({"cmd":"explode"})", "unknown command explode"},
      {R"({"cmd":"insert","slot":7,"model":"0x7706","family":"Q","boardId":3})", nullptr},
      {R"({"cmd":"insert","slot":3,"model":"0x7706"})", "slot 3 is occupied"},
      {R"({"cmd":"insert","slot":17,"model":1})", "slot out of range"},
      {R"({"cmd":"insert","slot":7})", "model missing"},
      {R"({"cmd":"insert","slot":7,"model":"0x10000"})", "model out of range"},
      {R"({"cmd":"insert","slot":7,"model":1,"family":"X"})", "family"},
      {R"({"cmd":"pull","slot":4})", "slot 4 is empty"},
      {R"({"cmd":"pull","slot":3})", nullptr},
      {R"({"cmd":"model","slot":5,"model":30471})", nullptr},
      {R"({"cmd":"model","slot":6,"model":1})", "slot 6 is empty"},
      {R"({"cmd":"log","slot":5,"size":70000})", nullptr},
      {R"({"cmd":"log","slot":6,"size":1})", "slot 6 is empty"},
      {R"({"cmd":"log","slot":5})", "size missing"},
      {R"({"cmd":"insert","slot":8,"model":1,"logSize":4})", nullptr},
      {R"({"cmd":"insert","slot":9,"model":1,"log":"a","logSize":1})", "exclude each other"},
      {R"({"cmd":"card_error","slots":[1,16]})", nullptr},
      {R"({"cmd":"card_error","slots":[0]})", "slot 0 has no bit"},
      {R"({"cmd":"card_error","slots":[]})", "slots is empty"},
      {R"({"cmd":"card_error"})", "slots must be an array"},
      {R"({"cmd":"genlock","stable":0,"count":0})", nullptr},
      {R"({"cmd":"genlock","count":-1})", "count out of range"},
      {R"({"cmd":"temps","fanCard":1,"temps":[1,2,3,4]})", nullptr},
      {R"({"cmd":"temps","fanCard":2,"temps":[1,2,3,4]})", "fanCard out of range"},
      {R"({"cmd":"temps","fanCard":0,"temps":[1,2,3]})", "temps needs four values"},
      {R"({"cmd":"condition","mcu":70,"fpga":71,"crosspoint":72})", nullptr},
      {R"({"cmd":"power","index":1,"present":false})", nullptr},
      {R"({"cmd":"power","index":2})", "index out of range"},
      {R"({"cmd":"power","index":0,"mfrId":"A name much too long"})", "14 characters"},
      {R"({"cmd":"fault","link":"both","mode":"drop","count":1})", nullptr},
      {R"({"cmd":"fault","link":"usb","mode":"drop"})", "link must be"},
      {R"({"cmd":"fault","link":"eth","mode":"explode"})", "mode must be"},
      {R"({"cmd":"fault","mode":"drop"})", "link missing"},
      {R"({"cmd":"fault","link":"eth","mode":"stray","slot":3,"addr":256,"as":"code"})", nullptr},
      {R"({"cmd":"fault","link":"serial","mode":"length"})", "is for the eth link"},
      {R"({"cmd":"fault","link":"eth","mode":"mute"})", "mute needs slot"},
      {R"({"cmd":"fault","link":"eth","mode":"stray","as":"ack"})", "as must be"},
      {R"({"cmd":"fault","link":"eth","mode":"drop","as":"slot"})", "as is for stray"},
      {R"({"cmd":"refuse","slot":3,"ack":5,"count":2})", nullptr},
      {R"({"cmd":"refuse","slot":3})", "ack missing"},
      {R"({"cmd":"refuse","slot":3,"ack":0})", "ack out of range"},
      {R"({"cmd":"refuse","ack":5})", "slot missing"},
      {R"({"cmd":"fault","link":"serial","mode":"coalesce","count":3})", nullptr},
      {R"({"cmd":"fault","link":"serial","mode":"split","ms":20})", nullptr},
      {R"({"cmd":"fault","link":"serial","mode":"stray"})", nullptr},
      {R"({"cmd":"fault","link":"both","mode":"oversize"})", "is for the serial link"},
      {R"({"cmd":"fault","link":"serial","mode":"drop","slot":3})", "are for the eth link"},
      {R"({"cmd":"silent","on":false})", nullptr},
      {R"({"cmd":"silent"})", "on missing"},
      {R"({"cmd":"read_mem","slot":5,"addr":0,"len":4,"fpga":1})", nullptr},
      {R"({"cmd":"read_mem","slot":0,"addr":0,"len":4,"fpga":1})", "fpga applies to Q cards"},
      {R"({"cmd":"read_mem","slot":4,"addr":0,"len":4})", "slot 4 is empty"},
      {R"({"cmd":"read_mem","addr":0})", "len missing"},
      {R"({"cmd":"read_mem","slot":5,"addr":0,"len":4,"applied":true})", nullptr},
      {R"({"cmd":"read_mem","addr":0,"len":4,"applied":true})", "applied needs a slot"},
      {R"({"cmd":"read_mem","slot":5,"addr":0,"len":4,"applied":"yes"})",
       "applied must be a boolean"},
      {R"({"cmd":"write_mem","slot":5,"addr":0,"data":"0g"})", "data is not hex"},
      {R"({"cmd":"write_mem","slot":4,"addr":0,"data":"00"})", "slot 4 is empty"},
      {R"({"cmd":"write_mem","slot":0,"addr":0,"data":"00","fpga":0})", "fpga applies to Q cards"},
      {R"({"cmd":"write_mem","slot":5,"addr":0})", "data missing"},
      {R"({"cmd":"insert","slot":8,"model":1,"reportsSlot":256})", "reportsSlot out of range"},
      {R"({"cmd":"insert","slot":8,"model":1,"identitySlot":256})", "identitySlot out of range"},
      {R"({"cmd":"insert","slot":8,"model":1,"modelHigh":1})", "modelHigh applies to Q cards"},
      {R"({"cmd":"insert","slot":8,"model":1,"family":"Q","modelHigh":65536})",
       "modelHigh out of range"},
      {R"({"cmd":"insert","slot":10,"model":"0x774C","family":"Q"})", nullptr},
      {R"({"cmd":"bkg","slot":10,"polls":2,"done":false})", nullptr},
      {R"({"cmd":"bkg","slot":5,"polls":2})", "slot 5 holds no output card"},
      {R"({"cmd":"bkg","slot":4,"done":true})", "slot 4 is empty"},
      {R"({"cmd":"bkg","slot":10,"polls":-1})", "polls out of range"},
      {R"({"cmd":"bkg","slot":10,"done":"no"})", "done must be a boolean"},
      {R"({"cmd":"bkg","slot":10,"pols":1})", "unknown member pols"},
      {R"({"cmd":"bkg","polls":1})", "slot missing"},
      {R"({"cmd":"capture_not_ready","polls":3})", nullptr},
      {R"({"cmd":"capture_not_ready"})", "polls missing"},
      {R"({"cmd":"capture_not_ready","polls":-1})", "polls out of range"},
  };
  // The bench is created outside the loop on purpose, because the rows depend on the state earlier
  // rows leave. Faults armed by some rows do not disturb the others, since control answers travel
  // over neither link.
  Bench b(kC17Mixed);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    auto answer = b.Command(c.command);
    // Even text that is not JSON has to get a JSON answer, so a null pointer here ends the test
    // before it is used.
    ASSERT_TRUE(answer);
    bool ok = cJSON_IsTrue(cJSON_GetObjectItem(answer.get(), "ok"));
    EXPECT_EQ(ok, c.error == nullptr);
    if (c.error) {
      // The table holds just the telling part of each message, so the comparison is a search and
      // the wording around it may change.
      EXPECT_NE(Str(answer.get(), "error").find(c.error), std::string::npos)
          << Str(answer.get(), "error");
    }
  }
}

TEST(Control, InsertPullAndModelChangeWhatTheProgramFinds) {
  Bench b(kC17Mixed);
  // The same request is sent before and after the cards change. In the answer byte 0 has the input
  // slots and byte 1 the output slots, one bit a slot.
  const Bytes phy = wire::McuRead(1, 0x0105, 4);
  ASSERT_TRUE(
      b.CommandOk(R"({"cmd":"insert","slot":9,"model":"0x774C","family":"Q","boardId":5})"));
  EXPECT_EQ(b.Mcu(phy).data[1], 0x01);  // output PHY bit 0: slot 9
  Bytes info = wire::QRecordOf(b.Card(wire::QFrame(0xFFFF, 9, 2, 0, {0})).data);
  ASSERT_EQ(info.size(), 24u);
  EXPECT_EQ(wire::Get32(info, 1), 0x774Cu);
  // The board id given to the insert command appears in the hardware record, as one from the
  // scenario would.
  EXPECT_EQ(wire::Get16(info, 9), 5u);

  ASSERT_TRUE(b.CommandOk(R"({"cmd":"model","slot":3,"model":"0x774B"})"));
  // The identity read is built from the card's current model, so the change is visible at once
  // without pulling the card.
  EXPECT_EQ(wire::Get16(b.Card(wire::DfRead(0xFFFF, 3, 2, 65)).data, 0), 0x774Bu);

  ASSERT_TRUE(b.CommandOk(R"({"cmd":"pull","slot":3})"));
  // Slot 5 is bit 4, which gives 0x10; slot 3 would be bit 2, 0x04, and has to be gone after the
  // pull.
  EXPECT_EQ(b.Mcu(phy).data[0], 0x10);  // only slot 5 is left among the inputs
  EXPECT_TRUE(b.Eth(wire::CardWrite(wire::DfRead(0xFFFF, 3, 2, 65))).empty());
}

TEST(Control, MeasurementsChangeTheRegistersThatCarryThem) {
  Bench b(kC17Mixed);
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"genlock","stable":0,"count":1234})"));
  // 1234 is 0x04D2 and stands low byte first from byte 2; the bytes before it are the stable
  // value.
  EXPECT_EQ(b.BackboardRead(0xFF8, 6), (Bytes{0, 0, 0xD2, 0x04, 0, 0}));

  // The negative value is there for its encoding: the registers hold sign and magnitude, not two's
  // complement. -80 becomes 0x8050, the top bit for the sign and 0x50 for 80, where two's
  // complement would give 0xFFB0.
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"temps","fanCard":1,"temps":[40,41,42,-80]})"));
  Bytes fan = b.Mcu(wire::McuRead(1, 0x0108, 74)).data;
  ASSERT_EQ(fan.size(), 74u);
  EXPECT_EQ(wire::Get16(fan, 50), 40u);
  // The first temperature is at byte 50 and the fourth at byte 62, which fits a step of four bytes
  // from one to the next.
  EXPECT_EQ(wire::Get16(fan, 62), 0x8050u);

  ASSERT_TRUE(b.CommandOk(R"({"cmd":"condition","mcu":70,"fpga":71,"crosspoint":72})"));
  Bytes cond = b.Mcu(wire::McuRead(2, 0x0104, 10)).data;
  ASSERT_EQ(cond.size(), 10u);
  // Each reading takes 16 bits with the low byte first, in the order MCU, FPGA, crosspoint.
  EXPECT_EQ(Bytes(cond.begin(), cond.begin() + 6), (Bytes{70, 0, 71, 0, 72, 0}));

  ASSERT_TRUE(b.CommandOk(R"({"cmd":"power","index":1,"present":true,"volIn":85,
                              "mfrId":"ARTESYN","mfrModel":"X1","verId":[6,0,5,0,0,5]})"));
  // verId needs exactly six values, each fitting a byte. This command has too few and the next one
  // has 256; both must be refused without touching what is stored, which the final check on the
  // six bytes confirms.
  EXPECT_FALSE(b.CommandOk(R"({"cmd":"power","index":1,"verId":[6,0,5]})"));
  EXPECT_FALSE(b.CommandOk(R"({"cmd":"power","index":1,"verId":[6,0,5,0,0,256]})"));
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"power","index":0,"present":false})"));
  // The 98 bytes are two power supply blocks of 49 each, so index 1 starts at byte 49. A block
  // begins with the present flag.
  Bytes pwr = b.Mcu(wire::McuRead(3, 0x0106, 98)).data;
  ASSERT_EQ(pwr.size(), 98u);
  EXPECT_EQ(pwr[0], 0);
  EXPECT_EQ(pwr[49], 1);
  // The maker's name starts two bytes into the block, at 49 + 2 = 51, and its seven letters end
  // before 58.
  EXPECT_EQ(std::string(pwr.begin() + 51, pwr.begin() + 58), "ARTESYN");
  EXPECT_EQ(wire::Get16(pwr, 49 + 31), 85u);
  // verId fills the last six bytes of the block, from 43 up to 49, so for the second supply it
  // also ends the whole answer.
  EXPECT_EQ(Bytes(pwr.begin() + 49 + 43, pwr.end()), (Bytes{6, 0, 5, 0, 0, 5}));
}

TEST(Control, FaultsActOnTheNextRepliesOfTheirLinkOnly) {
  Bench b(kC17Mixed);
  const Bytes eth_read = wire::BackboardRead(0xFF8, 6);
  const Bytes mcu_read = wire::McuRead(1, 0x0105, 4);

  ASSERT_TRUE(b.CommandOk(R"({"cmd":"fault","link":"eth","mode":"drop","count":2})"));
  EXPECT_EQ(b.Eth(wire::BackboardWrite(0x100, {1})).size(), 1u);  // a write's echo: not counted
  // The drop is armed for the eth link, so a serial reply in between neither gets lost nor uses up
  // one of the two counts.
  EXPECT_EQ(b.Serial(mcu_read).size(), 1u);                       // other link untouched
  EXPECT_TRUE(b.Eth(eth_read).empty());
  EXPECT_EQ(Str(b.LastRecord().get(), "fault"), "drop");
  // This uses up the second count, so the read after it is answered again and its record has no
  // fault member.
  EXPECT_TRUE(b.Eth(eth_read).empty());
  EXPECT_EQ(b.Eth(eth_read).size(), 1u);
  EXPECT_FALSE(vchassis_test::Has(b.LastRecord().get(), "fault"));

  ASSERT_TRUE(b.CommandOk(R"({"cmd":"fault","link":"serial","mode":"corrupt"})"));
  auto corrupt = b.Serial(mcu_read);
  ASSERT_EQ(corrupt.size(), 1u);
  const Bytes &f = corrupt[0];
  // The stored checksum is the last two bytes and covers everything from byte 2 up to it. A
  // corrupted reply keeps coming but must fail exactly this comparison.
  EXPECT_NE(wire::Get16(f, f.size() - 2), wire::Sum(f, 2, f.size() - 2));
  EXPECT_EQ(Str(b.LastRecord().get(), "fault"), "corrupt");
  EXPECT_EQ(b.Mcu(mcu_read).ack, 0u);  // count 1 by default: next reply is good

  // On top of the card link's base latency, 300 us unless the scenario gives another.
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"fault","link":"both","mode":"delay","count":1,"ms":250})"));
  auto delayed = b.EthRaw(eth_read);
  ASSERT_EQ(delayed.size(), 1u);
  // The 250 ms of the fault and the 300 us of the link add up to 250300 us.
  EXPECT_EQ(delayed[0].delay_us, 250300u);
  // The link is fed directly here because the delays of the separate outgoing pieces matter, and
  // these are what the returned list holds.
  auto serial = b.chassis->OnSerialBytes(mcu_read.data(), mcu_read.size());
  ASSERT_FALSE(serial.empty());
  EXPECT_GE(serial[0].delay_us, 250000u);  // then paced, 18 bytes at 115200 baud
  // At 115200 baud a byte takes ten bits with start and stop bit, about 87 us, so the 18 bytes of
  // the reply must all be out within 18 * 87 = 1566 us after the delay.
  EXPECT_LT(serial.back().delay_us, 250000u + 18 * 87);
  // The delay had a count of 1 for "both", yet the serial reply was delayed after the eth reply
  // had used it, so each link keeps its own count. This second eth read is back at the base
  // latency.
  EXPECT_EQ(b.EthRaw(eth_read)[0].delay_us, 300u);

  ASSERT_TRUE(b.CommandOk(R"({"cmd":"fault","link":"eth","mode":"drop","count":5})"));
  // Mode "none" clears the five drops still waiting, so the next read is answered straight away.
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"fault","link":"eth","mode":"none"})"));
  EXPECT_EQ(b.Eth(eth_read).size(), 1u);
}

TEST(Control, SilentChassisAnswersNothingButStillRecords) {
  Bench b(kC17Mixed);
  // Silence is a switch and not a counted fault: it covers both links and lasts until it is turned
  // off.
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"silent","on":true})"));
  EXPECT_TRUE(b.Eth(wire::CardWrite(wire::DfRead(0xFFFF, 3, 2, 65))).empty());
  EXPECT_EQ(Str(b.LastRecord().get(), "fault"), "silent");
  EXPECT_TRUE(b.Serial(wire::McuRead(1, 0x0105, 4)).empty());
  // The request is decoded and recorded under its usual kind, so a test can still see what the
  // program sent while it got no answer.
  EXPECT_EQ(Str(b.LastRecord().get(), "kind"), "mcu");
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"silent","on":false})"));
  EXPECT_EQ(b.Serial(wire::McuRead(2, 0x0105, 4)).size(), 1u);
}

TEST(Control, StateReportsCardsPowerFirmwareDutiesAndCounts) {
  Bench b(kC17Mixed);
  // The three data bytes are the fan card, the fan and its duty, which is why the check below
  // looks at entry 3 of list 1 for 77.
  b.Serial(wire::McuWrite(1, 0x0102, {1, 3, 77}));
  b.Eth(wire::BackboardRead(0xFF8, 6));
  b.Eth(wire::CardWrite(wire::DfRead(0xFFFF, 3, 2, 65)));
  // This powers the cards down, so it has to come after the card read above if that one is to be
  // answered; the state then reports powered as false.
  b.Eth(wire::BackboardWrite(512, {0x5A}));
  auto s = b.Command(R"({"cmd":"state"})");
  ASSERT_TRUE(s);
  EXPECT_EQ(Str(s.get(), "chassis"), "C17");
  cJSON *cards = cJSON_GetObjectItem(s.get(), "cards");
  ASSERT_EQ(cJSON_GetArraySize(cards), 3);
  // The cards are listed by rising slot, so the Q card in slot 5 is the last of the three.
  cJSON *q = cJSON_GetArrayItem(cards, 2);
  EXPECT_EQ(Num(q, "slot"), 5);
  EXPECT_EQ(Num(q, "model"), 0x770C);
  EXPECT_EQ(Str(q, "family"), "Q");
  EXPECT_EQ(Num(q, "boardId"), 4);
  cJSON *duties = cJSON_GetObjectItem(s.get(), "fanDuties");
  EXPECT_EQ(cJSON_GetArrayItem(cJSON_GetArrayItem(duties, 1), 3)->valueint, 77);
  EXPECT_FALSE(cJSON_IsTrue(cJSON_GetObjectItem(s.get(), "powered")));
  EXPECT_FALSE(cJSON_IsTrue(cJSON_GetObjectItem(s.get(), "needsFirmware")));
  cJSON *counts = cJSON_GetObjectItem(s.get(), "counts");
  EXPECT_EQ(Num(counts, "mcu"), 1);
  EXPECT_EQ(Num(counts, "backboard"), 2);
  EXPECT_EQ(Num(counts, "card"), 1);
  // Every frame on the card link counts as eth, and again under what it carries: two backboard
  // frames and one card frame make 3. The serial write counts under mcu alone.
  EXPECT_EQ(Num(counts, "eth"), 3);
}

TEST(Control, CardErrorReportCarriesTheChassisBitmapToTheLastRequester) {
  struct Case {
    const char *name;
    const char *chassis;
    const char *slots;
    unsigned bitmap;
    const char *refused;  // a slot list that has no bit
  };
  // On the C17, slots 1 and 16 set bits 0 and 15, giving 0x8001. On the C15, slots 0 and 13 set
  // bits 0 and 13, giving 0x2001. The refused lists name a slot outside each chassis's bitmap.
  const Case cases[] = {
      {"C17: bit n is slot n + 1", "C17", "[1,16]", 0x8001, "[0]"},
      {"C15: bit n is slot n", "C15", "[0,13]", 0x2001, "[14]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The scenario has no cards at all, so the report follows the slots named in the command and
    // not the cards present.
    Bench b(std::string(R"({"chassis":")") + c.chassis + "\"}");
    b.Eth(wire::BackboardRead(0xFF8, 6));  // makes the program's MAC known
    ASSERT_TRUE(b.CommandOk(std::string(R"({"cmd":"card_error","slots":)") + c.slots + "}"));
    // No request is waiting for this frame, so it is fetched from the chassis's list of
    // unsolicited frames instead of coming back from a call to Eth.
    auto out = b.chassis->TakeUnsolicited();
    ASSERT_EQ(out.size(), 1u);
    wire::AuxReply r = wire::ReadAux(out[0].bytes);
    EXPECT_EQ(r.dst, wire::kProgramMac);
    EXPECT_EQ(r.addr, 0x1FFF2u);
    EXPECT_NE(r.code, 3u);
    // The 16-bit bitmap is sent low byte first, so 0x8001 arrives as 0x01, 0x80.
    EXPECT_EQ(r.data, (Bytes{static_cast<uint8_t>(c.bitmap), static_cast<uint8_t>(c.bitmap >> 8)}));
    EXPECT_FALSE(b.CommandOk(std::string(R"({"cmd":"card_error","slots":)") + c.refused + "}"));
    // The earlier call took the first report away, so a frame found here could come only from the
    // refused command, which must send nothing.
    EXPECT_TRUE(b.chassis->TakeUnsolicited().empty());
  }
}

}  // namespace
