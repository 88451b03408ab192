// Card settings and slot ids: writes wait for the global update (the back board's pair
// of registers, the AUX card's own pair), the writes that act at once, reads of the
// applied settings, and slot ids that come from the assignment.
#include <gtest/gtest.h>

#include "Fixture.h"

namespace {

using vchassis_test::Bench;
using vchassis_test::Has;
using vchassis_test::kC17Mixed;
using vchassis_test::Num;
using vchassis_test::Str;
using wire::Bytes;

// The two halves of the global update. Both must be sent, this one first and each with 0xFF; other
// sequences leave the settings waiting.
const Bytes kUpdateArm = wire::BackboardWrite(0x2FFFC, {0xFF});
const Bytes kUpdateGo = wire::BackboardWrite(0x2FFFD, {0xFF});

// The slots an update record names.
std::vector<int> Slots(const cJSON *update) {
  // An update without a slots list gives an empty vector, as the cJSON loop does nothing on a null
  // array.
  std::vector<int> out;
  const cJSON *s = nullptr;
  cJSON_ArrayForEach(s, cJSON_GetObjectItem(update, "slots")) out.push_back(s->valueint);
  return out;
}

TEST(Settings, WritesWaitForTheBackBoardUpdateAndAreAppliedAfterIt) {
  Bench b(kC17Mixed);
  EXPECT_EQ(b.Card(wire::DfWrite(0x7746, 3, 0x2001A00, {1, 2})).ack, 0u);
  EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(b.LastRecord().get(), "pending")));
  // A Q card is written in two ways here: a record naming FPGA 0 and an address inside it, sent
  // through 0xA0000000, and below it a plain address.
  b.Card(wire::QFrame(0x770C, 5, 3, 0xA0000000, wire::Record(0, 0x0B0000, 2, {3, 4})));
  b.Card(wire::QFrame(0x770C, 5, 3, 0xEF001A00, {5}));
  EXPECT_EQ(b.Pending(3), 1);
  // Writes are counted, not bytes: slot 5 received three bytes in two writes, slot 3 two bytes in
  // one.
  EXPECT_EQ(b.Pending(5), 2);
  // The fourth argument picks the view: false shows what was written, true what has been taken
  // over. Between write and update the two differ.
  EXPECT_EQ(b.Memory(3, 0x2001A00, 2, false), "0102");  // as written
  EXPECT_EQ(b.Memory(3, 0x2001A00, 2, true), "0000");   // not yet taken over

  b.Eth(kUpdateArm);
  b.Eth(kUpdateGo);
  auto update = b.LastRecord();
  EXPECT_EQ(Str(update.get(), "kind"), "update");
  // The record names the slots that had settings waiting.
  EXPECT_EQ(Slots(update.get()), (std::vector<int>{3, 5}));
  EXPECT_EQ(b.Pending(3), 0);
  EXPECT_EQ(b.Pending(5), 0);
  EXPECT_EQ(b.Memory(3, 0x2001A00, 2, true), "0102");
  // The final 0 is the FPGA the record was addressed to, needed to find its memory again.
  EXPECT_EQ(b.Memory(5, 0x0B0000, 2, true, 0), "0304");
  EXPECT_EQ(b.Memory(5, 0xEF001A00, 1, true), "05");

  // A broadcast is a setting on every card it reaches.
  b.Eth(wire::CardWrite(wire::DfWrite(0xFFFF, 255, 0x2002000, {9})));
  // The wait applies to a broadcast too: slot 3 counts one write although it was not addressed by
  // number.
  EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(b.LastRecord().get(), "pending")));
  EXPECT_EQ(b.Pending(3), 1);
  b.Eth(kUpdateArm);
  b.Eth(kUpdateGo);
  EXPECT_EQ(b.Memory(3, 0x2002000, 1, true), "09");
}

TEST(Settings, OnlyTheWholeBackBoardSequenceTakesSettingsOver) {
  struct Case {
    const char *name;
    std::vector<Bytes> frames;
    bool applied;
  };
  // The first row is the one that works; the others change the order, a value or one of the
  // registers. A new Bench per row keeps a first half sent by one row from completing the next.
  const Case cases[] = {
      {"0xFF to 0x2FFFC then to 0x2FFFD", {kUpdateArm, kUpdateGo}, true},
      {"the second register alone", {kUpdateGo}, false},
      {"the pair the wrong way round", {kUpdateGo, kUpdateArm}, false},
      {"another value first", {wire::BackboardWrite(0x2FFFC, {0x01}), kUpdateGo}, false},
      {"another value second", {kUpdateArm, wire::BackboardWrite(0x2FFFD, {0x00})}, false},
      {"the first register twice", {kUpdateArm, kUpdateArm}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bench b(kC17Mixed);
    b.Card(wire::DfWrite(0x7746, 3, 0x2001A00, {1}));
    for (const Bytes &f : c.frames) b.Eth(f);
    // The two checks go together: a setting taken over no longer counts as waiting, and one not
    // taken over still does.
    EXPECT_EQ(b.Memory(3, 0x2001A00, 1, true), c.applied ? "01" : "00");
    EXPECT_EQ(b.Pending(3), c.applied ? 0 : 1);
  }
}

TEST(Settings, TheAuxCardTakesItsSettingsOverAtItsOwnUpdatePair) {
  Bench b(kC17Mixed);
  b.Card(wire::DfWrite(0x7749, 0, 0x19000080, {4}));
  b.Card(wire::DfWrite(0x7746, 3, 0x2001A00, {1}));
  b.Eth(kUpdateArm);
  b.Eth(kUpdateGo);
  // Settings wait on slots 0 and 3, but the back board's update names slot 3 alone; the AUX card's
  // write stays pending.
  EXPECT_EQ(Slots(b.LastRecord().get()), (std::vector<int>{3}));
  EXPECT_EQ(b.Pending(0), 1);

  EXPECT_EQ(b.Card(wire::DfWrite(0x7749, 0, 0x190000FE, {0xFF})).ack, 0u);
  // Still 1 and not 2: the first register of the AUX pair takes nothing over, and is not itself
  // counted as a waiting setting.
  EXPECT_EQ(b.Pending(0), 1);
  // The second register is written with 1 here, unlike the back board's pair, where it takes 0xFF.
  EXPECT_EQ(b.Card(wire::DfWrite(0x7749, 0, 0x190000FF, {1})).ack, 0u);
  auto update = b.LastRecord();
  EXPECT_EQ(Str(update.get(), "kind"), "update");
  EXPECT_EQ(Slots(update.get()), (std::vector<int>{0}));
  EXPECT_EQ(b.Pending(0), 0);
  EXPECT_EQ(b.Memory(0, 0x19000080, 1, true), "04");

  // The second register alone does not.
  b.Card(wire::DfWrite(0x7749, 0, 0x19000080, {5}));
  b.Card(wire::DfWrite(0x7749, 0, 0x190000FF, {1}));
  // The 0x190000FE write above was used up by the update it completed, so a new pair is needed for
  // the new setting.
  EXPECT_EQ(b.Pending(0), 1);
}

TEST(Settings, WritesThatActAtOnceNeverWait) {
  struct Case {
    const char *name;
    Bytes frame;
    int slot;
    uint32_t addr;  // where read_mem shows it applied; 0: nothing to show
    int fpga;
    const char *applied;
  };
  // The clock rows read back just the first two bytes, E8 07, which must come out in the order
  // written: "e807".
  const Bytes date = {0xE8, 0x07, 3, 5, 14, 7, 9, 0xE8, 3};
  // The erase start rows write a single 1 but expect "0101": the card sets the byte after the
  // start register itself, as the done flag. An FPGA of -1 goes with the plain addresses, and 0
  // with the Q record, which names one.
  const Case cases[] = {
      {"slot-id assignment", wire::DfWrite(0xFFFF, 254, 2, {0}), 0, 0, -1, ""},
      {"DF clock", wire::DfWrite(0x7746, 3, 0x1000, date), 3, 0x1000, -1, "e807"},
      {"Q clock", wire::QFrame(0x770C, 5, 3, 0x1000, date), 5, 0x1000, -1, "e807"},
      {"DF log offset", wire::DfWrite(0x7746, 3, 0x1054, {2, 0, 0, 0}), 3, 0, -1, ""},
      {"Q log offset", wire::QFrame(0x770C, 5, 3, 0xEF101054, {2, 0, 0, 0}), 5, 0, -1, ""},
      {"erase set-up", wire::DfWrite(0x7749, 0, 0x19060000, {1, 2}), 0, 0x19060000, -1, "0102"},
      {"erase start and its done flag", wire::DfWrite(0x7749, 0, 0x19060008, {1}), 0, 0x19060008,
       -1, "0101"},
      {"Q erase start, as a record",
       wire::QFrame(0x770C, 5, 3, 0xA0000000, wire::Record(0, 0x060008, 1, {1})), 5, 0x060008, 0,
       "0101"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bench b(kC17Mixed);
    auto out = b.Eth(wire::CardWrite(c.frame));
    ASSERT_EQ(out.size(), 1u);
    // The answer is wrapped twice: the outer frame is opened first, then the card's reply inside
    // it is read for its ack.
    EXPECT_EQ(wire::ReadCard(wire::ReadAux(out[0]).data).ack, 0u);
    // The key must be missing altogether; a record of a waiting write has it set to true.
    EXPECT_FALSE(Has(b.LastRecord().get(), "pending"));
    EXPECT_EQ(b.Pending(c.slot), 0);
    if (c.addr != 0) {
      // Two hex digits make a byte, so the length to read is half the text: "0101" reads 2 bytes.
      EXPECT_EQ(b.Memory(c.slot, c.addr, static_cast<int>(std::string(c.applied).size() / 2), true,
                         c.fpga),
                c.applied);
    }
  }
}

TEST(Settings, ReadsAppliedMakesCardReadsAnswerTheSettingsTakenOver) {
  Bench b(R"({"readsApplied":true,"cards":[{"slot":3,"model":"0x7746"},
              {"slot":5,"model":"0x770C","family":"Q"}]})");
  b.Card(wire::DfWrite(0x7746, 3, 0x2001A00, {1, 2}));
  b.Card(wire::QFrame(0x770C, 5, 3, 0xA0000000, wire::Record(1, 0x20, 1, {7})));
  // The same read is sent before and after the update, so a change in the answer can come only
  // from the settings being taken over.
  auto q_read = [&] {
    return wire::QRecordOf(
        b.Card(wire::QFrame(0x770C, 5, 2, 0xA0000001, wire::Record(1, 0x20, 1))).data);
  };
  // The written bytes 1, 2 are held back and the read gives the applied value, still zero.
  EXPECT_EQ(b.Card(wire::DfRead(0x7746, 3, 0x2001A00, 2)).data, (Bytes{0, 0}));
  EXPECT_EQ(q_read(), wire::Record(1, 0x20, 1, {0}));
  b.Eth(kUpdateArm);
  b.Eth(kUpdateGo);
  EXPECT_EQ(b.Card(wire::DfRead(0x7746, 3, 0x2001A00, 2)).data, (Bytes{1, 2}));
  EXPECT_EQ(q_read(), wire::Record(1, 0x20, 1, {7}));
  // What acts at once reads back at once.
  b.Card(wire::DfWrite(0x7746, 3, 0x1000, {0xE9}));
  // No update was sent after this write: address 0x1000 is among those that act at once, so its
  // applied value is already the new one.
  EXPECT_EQ(b.Card(wire::DfRead(0x7746, 3, 0x1000, 1)).data, Bytes{0xE9});
}

// The slot a card's identity reports: DF identity byte 2, Q hardware information slotid.
unsigned Reported(Bench &b, int slot, bool q) {
  // Model 0xFFFF stands for any model, so the slot alone picks the card. A reply that is too short
  // makes at() throw instead of reading past the end.
  if (!q) return b.Card(wire::DfRead(0xFFFF, static_cast<uint8_t>(slot), 2, 65)).data.at(2);
  return wire::QRecordOf(b.Card(wire::QFrame(0xFFFF, static_cast<uint8_t>(slot), 2, 0, {0})).data)
      .at(5);
}

TEST(SlotIds, AnUnassignedCardReportsItsScenarioSlotUntilTheAssignment) {
  Bench b(R"({"cards":[{"slot":0,"model":"0x7749","reportsSlot":4},
              {"slot":3,"model":"0x7746","reportsSlot":7},
              {"slot":5,"model":"0x770C","family":"Q","reportsSlot":9},
              {"slot":6,"model":"0x7706"}]})");
  EXPECT_EQ(Reported(b, 3, false), 7u);
  EXPECT_EQ(Reported(b, 5, true), 9u);
  EXPECT_EQ(Reported(b, 6, false), 6u);  // no reportsSlot: its own
  // The AUX card is told its slot by the assignment's card write.
  EXPECT_EQ(Reported(b, 0, false), 4u);
  // The card write goes to slot 254 with the new id as data. It changes the AUX card from 4 to 0
  // and leaves slot 3 at its 7.
  EXPECT_EQ(b.Card(wire::DfWrite(0xFFFF, 254, 2, {0})).ack, 0u);
  EXPECT_EQ(Reported(b, 0, false), 0u);
  EXPECT_EQ(Reported(b, 3, false), 7u);
  // The back board's register assigns every card present.
  b.Eth(wire::BackboardWrite(0x2FFFE, {254}));
  EXPECT_EQ(Reported(b, 3, false), 3u);
  EXPECT_EQ(Reported(b, 5, true), 5u);

  // A card inserted afterwards is unassigned until the next assignment.
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"pull","slot":3})"));
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"insert","slot":3,"model":"0x7746","reportsSlot":11})"));
  // The new card starts with its own 11, although slot 3 had been assigned before: the id belongs
  // to the card and not to the slot. Slot 5 was not touched and keeps its 5.
  EXPECT_EQ(Reported(b, 3, false), 11u);
  EXPECT_EQ(Reported(b, 5, true), 5u);
  b.Eth(wire::BackboardWrite(0x2FFFE, {254}));
  EXPECT_EQ(Reported(b, 3, false), 3u);
}

// A card that never takes its slot id: what its identity reports stays wrong through
// every assignment, whether it sat there from the start or was inserted later.
TEST(SlotIds, AnIdentitySlotIsReportedWhateverTheAssignment) {
  // Slot 3 has both keys with different values, so the 7 it reports shows that identitySlot wins
  // over reportsSlot.
  Bench b(R"({"cards":[{"slot":0,"model":"0x7749"},
              {"slot":3,"model":"0x7746","identitySlot":7,"reportsSlot":9},
              {"slot":5,"model":"0x770C","family":"Q","identitySlot":2}]})");
  ASSERT_TRUE(b.CommandOk(R"({"cmd":"insert","slot":6,"model":"0x7706","identitySlot":1})"));
  EXPECT_EQ(Reported(b, 3, false), 7u);
  // Both ways of assigning are used, the back board's register and the AUX card's write, so
  // neither may change the fixed identities.
  b.Eth(wire::BackboardWrite(0x2FFFE, {254}));
  EXPECT_EQ(b.Card(wire::DfWrite(0xFFFF, 254, 2, {0})).ack, 0u);
  EXPECT_EQ(Reported(b, 3, false), 7u);
  EXPECT_EQ(Reported(b, 5, true), 2u);
  EXPECT_EQ(Reported(b, 6, false), 1u);
  EXPECT_EQ(Reported(b, 0, false), 0u);  // the others take their ids as before
}

TEST(SlotIds, AnAssignmentOfAnotherFormIsRecordedAsBadAndAssignsNothing) {
  struct Case {
    const char *name;
    Bytes frame;
    const char *reason;
    bool answered;
  };
  // The accepted forms are the single byte 254 to the back board, or model 0xFFFF, slot 254,
  // address 2 and data 0 to the card. Each row departs from one of them in one point.
  const Case cases[] = {
      {"another value to the back board", wire::BackboardWrite(0x2FFFE, {1}),
       "slot-id assignment value", false},
      {"two bytes to the back board", wire::BackboardWrite(0x2FFFE, {254, 254}),
       "slot-id assignment value", false},
      {"the AUX card's model instead of any", wire::CardWrite(wire::DfWrite(0x7749, 254, 2, {0})),
       "slot-id assignment form", true},
      {"another slot than the AUX card's", wire::CardWrite(wire::DfWrite(0xFFFF, 254, 2, {3})),
       "slot-id assignment form", true},
      {"another address", wire::CardWrite(wire::DfWrite(0xFFFF, 254, 7, {0})),
       "slot-id assignment form", true},
      {"a read", wire::CardWrite(wire::DfRead(0xFFFF, 254, 2, 65)), "slot-id assignment form",
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The reported slots 4 and 7 differ from the real ones, 0 and 3, so an assignment carried out
    // by mistake would show.
    Bench b(R"({"cards":[{"slot":0,"model":"0x7749","reportsSlot":4},
                {"slot":3,"model":"0x7746","reportsSlot":7}]})");
    auto out = b.Eth(c.frame);
    auto bad = b.LastRecord();
    EXPECT_EQ(Str(bad.get(), "kind"), "bad");
    EXPECT_EQ(Str(bad.get(), "reason"), c.reason);
    if (c.answered) {
      ASSERT_EQ(out.size(), 1u);
      // A card frame in the wrong form still gets its reply, with ack 2 as the refusal.
      EXPECT_EQ(wire::ReadCard(wire::ReadAux(out[0]).data).ack, 2u);
    }
    EXPECT_EQ(Reported(b, 0, false), 4u);
    EXPECT_EQ(Reported(b, 3, false), 7u);
  }
}

}  // namespace
