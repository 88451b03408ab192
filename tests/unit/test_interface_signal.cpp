// Card masks of a slot's connectors against the in-process chassis: the no-signal mask
// with its reset pulse, the input-backup masks of a pair's two cards, four threads on one
// card's connectors; then the cutout, the area of interest and feather, and the crop
// window a Q card's FPGAs take through the microcontroller's window.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "BUSL_BoxManage.h"
#include "BUSL_CardAddress.h"
#include "BUSL_InterfaceManage.h"
#include "InterfaceOnChassis.h"
#include "MIO_JSON.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps the low byte only. Window() relies on that to split a 16-bit value: 964 is 0x03C4, so
// U8(964) is 0xC4 and U8(964 >> 8) is 0x03.
std::uint8_t U8(int v) { return static_cast<std::uint8_t>(v); }
// Packs an interface id as the pair calls take it: slot from bit 16 up, connector in bits 8 to 15,
// split in the low byte. Id(20, 0) is 0x140000, and a split of 1 sets the lowest bit.
std::uint32_t Id(int slot, int connector, int split = 0) {
  return static_cast<std::uint32_t>(slot) << 16 | static_cast<std::uint32_t>(connector) << 8 |
         static_cast<std::uint32_t>(split);
}

// Both masks go out as a single byte for the whole card, so a test compares the full mask after a
// switch, not one connector's bit.
constexpr long kNoSignalMask = 0x19000400;
constexpr long kInputBackupMask = 0x1903C032;

// Fixture with one card of each kind the tests need. Tests take the request count before a call
// and pass it on as `from`, so that earlier traffic does not count.
class InterfaceMasks : public testsupport::InterfaceOnChassis {
 protected:
  // The model in each trailing comment must match the list in SetUp. 0x774C and 0x7707 each sit in
  // two slots, so a model number alone does not name a card here.
  static constexpr std::uint8_t kOut45 = OUTPUT_SLOT_FIRST;       // 0x7745
  static constexpr std::uint8_t kOut4C = OUTPUT_SLOT_FIRST + 1;   // 0x774C
  static constexpr std::uint8_t kOut47 = OUTPUT_SLOT_FIRST + 2;   // 0x7747
  static constexpr std::uint8_t kOut4F = OUTPUT_SLOT_FIRST + 3;   // 0x774F, Q
  static constexpr std::uint8_t kOut4CQ = OUTPUT_SLOT_FIRST + 4;  // 0x774C, Q
  static constexpr std::uint8_t kIn07 = INPUT_SLOT_FIRST;         // 0x7707
  static constexpr std::uint8_t kIn09 = INPUT_SLOT_FIRST + 1;     // 0x7709
  static constexpr std::uint8_t kIn01 = INPUT_SLOT_FIRST + 2;     // 0x7701
  static constexpr std::uint8_t kIn07b = INPUT_SLOT_FIRST + 3;    // 0x7707

  void SetUp() override {
    InterfaceOnChassis::SetUp();
    // Saved before the zeros go in, so TearDown can put the real timing back. With both waits at 0
    // the tests do not sleep; a test that measures a wait has to set its own timing.
    saved_timing_ = g_signal_timing;
    g_signal_timing.novs_pulse_ms = 0;
    g_signal_timing.crop_apply_ms = 0;
    // The third value is true for the two Q cards only; the crop tests read FPGA memory from those
    // two slots.
    Place({{kOut45, 0x7745},
                     {kOut4C, 0x774C},
                     {kOut47, 0x7747},
                     {kOut4F, 0x774F, true},
                     {kOut4CQ, 0x774C, true},
                     {U8(AUX_SLOT), 0x7749},
                     {kIn07, 0x7707},
                     {kIn09, 0x7709},
                     {kIn01, 0x7701},
                     {kIn07b, 0x7707}});
    // The global update acts once start-up has finished.
    root_->BoxManage_LoadFinshFlag = 1;
  }
  void TearDown() override {
    // The timing is a global that outlives the fixture, so zeros left here would carry over into
    // later tests of the same process.
    g_signal_timing = saved_timing_;
    InterfaceOnChassis::TearDown();
  }

  // The values the slot's card got at one address since request `from`.
  std::vector<int> ValuesAt(std::uint8_t slot, long addr, std::size_t from = 0) const {
    // Takes the first byte of each matching write, in sending order. An empty payload becomes -1,
    // which no byte can equal, so it cannot pass for a mask of 0.
    std::vector<int> out;
    for (const Write &w : Writes(slot, from))
      if (w.first == addr) out.push_back(w.second.empty() ? -1 : w.second[0]);
    return out;
  }
  // True when a global update came after the slot's last request and took its settings.
  bool UpdatedLast(std::uint8_t slot) const {
    // Sync comes before either list is read. A card that got no request answers false, since there
    // is nothing an update could have taken; an update with the same time stamp as the last
    // request counts as after it.
    chassis_->Sync();
    const std::vector<testsupport::InProcessChassis::Request> sent = CardRequests(slot);
    if (sent.empty()) return false;
    for (const auto &u : chassis_->Requests("update"))
      for (int s : u.slots)
        if (s == slot && u.t >= sent.back().t) return true;
    return false;
  }
  // Reads the stored backup state, not what the card was sent, so a test can tell the two apart.
  // The slot is held while the connector is read, and the status is returned by value as the hold
  // ends.
  _en_inputbackup_status_t Backup(std::uint8_t slot, int connector) {
    BUSL_SlotHold hold(im(), slot);
    return hold.connector(U8(connector)).inputbackup_status;
  }

  BUSL_SignalTiming saved_timing_;
};

// ---------------------------------------------------------------------------------------
// No-signal output

TEST_F(InterfaceMasks, NoSignalMaskHoldsEverySwitchedConnectorAndThenNeedsNoPulse) {
  EXPECT_EQ(im().Func_SetInterfacenoVS(kOut45, 0, 0, 1), ACK_OK);
  EXPECT_EQ(im().Func_SetInterfacenoVS(kOut45, 3, 0, 1), ACK_OK);
  // Counted after two switches, so the comparison below sees the third alone. Its mask still
  // carries all three connectors: 0 gives 0x01, 2 gives 0x04, 3 gives 0x08, together 0x0D. The
  // exact match also shows that switching on sends no pulse.
  const std::size_t from = CardRequests(kOut45).size();
  EXPECT_EQ(im().Func_SetInterfacenoVS(kOut45, 2, 0, 1), ACK_OK);
  EXPECT_EQ(Writes(kOut45, from), (std::vector<Write>{{kNoSignalMask, {0x0D}}}));
  EXPECT_TRUE(UpdatedLast(kOut45));
}

TEST_F(InterfaceMasks, TheLastSwitchOffWritesZeroThenPulsesTheResetAHundredMillisecondsApart) {
  // SetUp's zero wait would leave no gap to measure. TearDown restores the saved timing in any
  // case.
  g_signal_timing = BUSL_SignalTiming{};  // the device's wait
  EXPECT_EQ(im().Func_SetInterfacenoVS(kOut45, 1, 0, 1), ACK_OK);
  const std::size_t from = CardRequests(kOut45).size();
  // Connector 1 was the only one on, so its switch-off empties the mask. The pulse is a 0 and then
  // a 1 at that connector's own reset address.
  EXPECT_EQ(im().Func_SetInterfacenoVS(kOut45, 1, 0, 0), ACK_OK);
  const long reset = GetSubCardProtoAddr(kOut45, 0x7745, NOVS_RESET_IC, 1, 0, 0);
  EXPECT_EQ(Writes(kOut45, from),
            (std::vector<Write>{{kNoSignalMask, {0x00}}, {reset, {0}}, {reset, {1}}}));
  const auto sent = CardRequests(kOut45);
  // Must be an ASSERT, because the next line indexes up to from + 2. The entry at `from` is the
  // mask, the next two are the pulse. Only a lower bound is checked, so a slow machine does not
  // fail the test.
  ASSERT_EQ(sent.size(), from + 3);
  EXPECT_GE(sent[from + 2].t - sent[from + 1].t, 0.1);
}

// Bits are packed over the connectors a model switches, not numbered by connector: on 0x774C
// connector 2 takes bit 0 and connector 3 bit 1. The rows depend on their order, since the mask
// builds up within a card. A connector without a bit still causes a write, with the mask
// unchanged.
TEST_F(InterfaceMasks, NoSignalMaskBitsStandForTheConnectorsOfTheCardModel) {
  const struct {
    std::uint8_t slot;
    int connector;
    int mask;
  } steps[] = {
      // 0x774C: connectors 2 and 3 only.
      {kOut4C, 2, 0x01},
      {kOut4C, 3, 0x03},
      {kOut4C, 0, 0x03},
      {kOut4C, 1, 0x03},
      // 0x7747: connectors 1 and 3.
      {kOut47, 1, 0x01},
      {kOut47, 3, 0x03},
      {kOut47, 2, 0x03},
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(std::to_string(s.slot) + "/" + std::to_string(s.connector));
    const std::size_t from = CardRequests(s.slot).size();
    EXPECT_EQ(im().Func_SetInterfacenoVS(s.slot, U8(s.connector), 0, 1), ACK_OK);
    EXPECT_EQ(ValuesAt(s.slot, kNoSignalMask, from), std::vector<int>{s.mask});
  }
}

TEST_F(InterfaceMasks, NoSignalOfOtherInterfacesOrBadIdsWritesNothing) {
  // Counted over all cards, so a write that strayed to another slot would show as well.
  const std::size_t from = CardRequests().size();
  // An unsupported card is no error to the caller: it answers ACK_OK and leaves a log line. A bad
  // slot, connector 4 of 0 to 3, or a split other than 0 is refused instead.
  EXPECT_EQ(im().Func_SetInterfacenoVS(U8(AUX_SLOT), 0, 0, 1), ACK_OK);
  EXPECT_EQ(im().Func_SetInterfacenoVS(kIn07, 0, 0, 1), ACK_OK);
  EXPECT_EQ(log_.Count("NO SUPPORT: noVS: the Interface not support to the function."), 2);
  EXPECT_EQ(im().Func_SetInterfacenoVS(U8(SLOT_NUM), 0, 0, 1), ACK_PROTOCOL_VERIFY_ERROR);
  EXPECT_EQ(im().Func_SetInterfacenoVS(kOut45, 4, 0, 1), ACK_PROTOCOL_VERIFY_ERROR);
  EXPECT_EQ(im().Func_SetInterfacenoVS(kOut45, 0, 1, 1), ACK_PROTOCOL_VERIFY_ERROR);
  EXPECT_EQ(CardRequests().size(), from);
}

TEST_F(InterfaceMasks, NoSignalAnswersTheFirstFailureOfAnOnlineCard) {
  // A refusal is used up by one request. That is why it is set again for the next call, and why
  // the later switch-on succeeds without anything lifting it.
  Refuse(kOut45, kNoSignalMask, ACK_SUBCARD_MODELID_ERROR);
  EXPECT_EQ(im().Func_SetInterfacenoVS(kOut45, 0, 0, 1), ACK_SUBCARD_MODELID_ERROR);
  // The refused mask is the answer; the pulse still goes out.
  Refuse(kOut45, kNoSignalMask, ACK_SUBCARD_MODELID_ERROR);
  std::size_t from = CardRequests(kOut45).size();
  EXPECT_EQ(im().Func_SetInterfacenoVS(kOut45, 0, 0, 0), ACK_SUBCARD_MODELID_ERROR);
  // The refused mask is still recorded, so the three writes are the mask and both halves of the
  // pulse.
  EXPECT_EQ(Writes(kOut45, from).size(), 3u);
  // A refused pulse is the answer when the mask went through.
  EXPECT_EQ(im().Func_SetInterfacenoVS(kOut45, 0, 0, 1), ACK_OK);
  Refuse(kOut45, GetSubCardProtoAddr(kOut45, 0x7745, NOVS_RESET_IC, 0, 0, 0),
         ACK_SUBCARD_SLOTID_ERROR);
  EXPECT_EQ(im().Func_SetInterfacenoVS(kOut45, 0, 0, 0), ACK_SUBCARD_SLOTID_ERROR);
  // An offline card counts as written.
  SetOnline(kOut45, false);
  from = CardRequests(kOut45).size();
  // Nothing is sent, yet connector 2 is stored as on; the mask after the card's return depends on
  // it.
  EXPECT_EQ(im().Func_SetInterfacenoVS(kOut45, 2, 0, 1), ACK_OK);
  EXPECT_EQ(CardRequests(kOut45).size(), from);
  // Back online, the next switch writes every stored one.
  SetOnline(kOut45, true);
  EXPECT_EQ(im().Func_SetInterfacenoVS(kOut45, 3, 0, 1), ACK_OK);
  // 0x0C is connector 2 (0x04), switched while offline, plus connector 3 (0x08). Connector 0 is
  // absent, so the refused pulse did not undo its switch-off.
  EXPECT_EQ(ValuesAt(kOut45, kNoSignalMask, from), std::vector<int>{0x0C});
}

// ---------------------------------------------------------------------------------------
// Input backup

TEST_F(InterfaceMasks, APairWritesEachCardsMaskThenTheGlobalUpdate) {
  LayoutRow(kIn09, 9);  // connector 0 not in use, connector 1 main
  const std::size_t fromA = CardRequests(kIn07).size();
  const std::size_t fromB = CardRequests(kIn09).size();
  // The last argument sets or clears the pair. Both ends name connector 1 but get different bits:
  // the 0x7707 card uses bit 1 (0x02), while the 0x7709 card skips its unused connector 0 and uses
  // bit 0 (0x01).
  EXPECT_EQ(im().func_send_intf_interfaceRelation(Id(kIn07, 1), Id(kIn09, 1), 1), ACK_OK);
  EXPECT_EQ(Writes(kIn07, fromA), (std::vector<Write>{{kInputBackupMask, {0x02}}}));
  EXPECT_EQ(Writes(kIn09, fromB), (std::vector<Write>{{kInputBackupMask, {0x01}}}));
  EXPECT_TRUE(UpdatedLast(kIn07));
  EXPECT_TRUE(UpdatedLast(kIn09));
  EXPECT_EQ(Backup(kIn07, 1), INPUTBACKUP_ON);
  // Clearing the pair clears the bits.
  EXPECT_EQ(im().func_send_intf_interfaceRelation(Id(kIn07, 1), Id(kIn09, 1), 0), ACK_OK);
  // fromA and fromB still date from before the pairing, so each list holds the set and the clear
  // in order.
  EXPECT_EQ(ValuesAt(kIn07, kInputBackupMask, fromA), (std::vector<int>{0x02, 0x00}));
  EXPECT_EQ(ValuesAt(kIn09, kInputBackupMask, fromB), (std::vector<int>{0x01, 0x00}));
}

TEST_F(InterfaceMasks, ARefusedPairStoresAndWritesNothing) {
  LayoutRow(kIn09, 9);
  // Connector 3 of the 0x7701 card outside its layout: the mask could not place it.
  EditRecord(kIn01, [](slot_info_t &r) {
    r.connectors[3].capacityMode = EN_INTERFACE_CAPACITY_MODE_UNVAILD;
  });
  const struct {
    std::uint32_t a, b;
    en_err_code answer;
  } cases[] = {
      {Id(kIn07, 2), Id(20, 0), ACK_PROTOCOL_VERIFY_ERROR},
      {Id(kIn07, 2), Id(kIn09, 0, 1), ACK_PROTOCOL_VERIFY_ERROR},
      {Id(kOut45, 2), Id(kIn07, 2), ACK_PROTOCOL_VERIFY_ERROR},  // not an input card
      {Id(kIn07, 2), Id(kIn09, 0), ACK_MANAGE_DATA_MISMATCH},    // not main
      {Id(kIn07, 2), Id(kIn01, 1), ACK_MANAGE_DATA_MISMATCH},    // layout refused
  };
  const std::size_t from = CardRequests().size();
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b));
    EXPECT_EQ(im().func_send_intf_interfaceRelation(c.a, c.b, 1), c.answer);
    // In the rows with kIn07 as the first end that end is fine by itself, and it must stay off
    // too. Neither side may be stored until both have been checked.
    EXPECT_EQ(Backup(kIn07, 2), INPUTBACKUP_OFF);
    EXPECT_EQ(Backup(kIn01, 1), INPUTBACKUP_OFF);
  }
  EXPECT_EQ(CardRequests().size(), from);
  // Only the last row gets as far as the layout; the others are refused earlier and do not log
  // this.
  EXPECT_EQ(log_.Count("capacityMode is invalid"), 1);
}

TEST_F(InterfaceMasks, ADualLinkConnectorOf7701LeavesItsNeighbourWithoutABit) {
  std::size_t from = CardRequests(kIn01).size();
  EXPECT_EQ(im().func_send_intf_interfaceRelation(Id(kIn01, 0), Id(kIn07, 0), 1), ACK_OK);
  // In the layout the card starts with, connector 0 has bit 0. The pair is left on for the second
  // half of the test.
  EXPECT_EQ(ValuesAt(kIn01, kInputBackupMask, from), std::vector<int>{0x01});
  LayoutRow(kIn01, 1);  // connectors 1 and 3 dual-link
  from = CardRequests(kIn01).size();
  EXPECT_EQ(im().func_send_intf_interfaceRelation(Id(kIn01, 1), Id(kIn07, 1), 1), ACK_OK);
  // Connector 0 is still stored as on, so counting it would give 0x03. Unlike on the 0x7709 card,
  // connector 1 keeps bit 1 although its neighbour has dropped out.
  EXPECT_EQ(ValuesAt(kIn01, kInputBackupMask, from), std::vector<int>{0x02});
  EXPECT_EQ(Backup(kIn01, 0), INPUTBACKUP_ON) << "stored, only not in the mask";
}

TEST_F(InterfaceMasks, APairAnswersTheFirstFailureOfAnOnlineCard) {
  Refuse(kIn07b, kInputBackupMask, ACK_SUBCARD_MODELID_ERROR);
  std::size_t from = CardRequests(kIn07).size();
  EXPECT_EQ(im().func_send_intf_interfaceRelation(Id(kIn07, 0), Id(kIn07b, 0), 1),
            ACK_SUBCARD_MODELID_ERROR);
  // The second card's refusal is the answer, but it does not keep the first card from getting its
  // mask.
  EXPECT_EQ(ValuesAt(kIn07, kInputBackupMask, from), std::vector<int>{0x01});
  // An offline card counts as written; the other card still gets its mask.
  SetOnline(kIn07, false);
  from = CardRequests(kIn07).size();
  const std::size_t fromB = CardRequests(kIn07b).size();
  EXPECT_EQ(im().func_send_intf_interfaceRelation(Id(kIn07, 1), Id(kIn07b, 1), 1), ACK_OK);
  EXPECT_EQ(CardRequests(kIn07).size(), from);
  // 0x03 includes connector 0, whose mask this card refused earlier. The stored state survived the
  // refusal and goes out with the next mask.
  EXPECT_EQ(ValuesAt(kIn07b, kInputBackupMask, fromB), std::vector<int>{0x03});
}

// ---------------------------------------------------------------------------------------
// One card's connectors switched from four threads at once

class InterfaceMaskThreads : public InterfaceMasks {};

// Each thread owns one connector and ends on a switch-on, so every interleaving must finish with
// all four bits set. If a mask could be built, then overtaken by a newer one before being sent,
// the last write would lack a bit, for example 0x07. Masks in between depend on scheduling and are
// not checked.
TEST_F(InterfaceMaskThreads, TheLastMaskOfACardHoldsEveryConnectorsLastSwitch) {
  constexpr int kRounds = 8;
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    // k is captured by copy, because the loop changes its own k while the threads run.
    threads.emplace_back([this, k] {
      for (int round = 0; round < kRounds; ++round) {
        im().Func_SetInterfacenoVS(kOut45, U8(k), 0, 0);
        im().Func_SetInterfacenoVS(kOut45, U8(k), 0, 1);
        im().func_send_intf_interfaceRelation(Id(kIn07, k), Id(kIn07b, k), 0);
        im().func_send_intf_interfaceRelation(Id(kIn07, k), Id(kIn07b, k), 1);
      }
    });
  }
  // The masks are read only after every thread is done; destroying a thread that is still joinable
  // would also end the process.
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(ValuesAt(kOut45, kNoSignalMask).back(), 0x0F);
  EXPECT_EQ(ValuesAt(kIn07, kInputBackupMask).back(), 0x0F);
  EXPECT_EQ(ValuesAt(kIn07b, kInputBackupMask).back(), 0x0F);
}

// ---------------------------------------------------------------------------------------
// Cutout, feather and crop

TEST_F(InterfaceMasks, CutoutGoesToInputsAsAPixelRequestThenTheBlock) {
  // The smart pointer keeps the parsed tree; the call only borrows it through get(). Hue
  // background and foreground are percentages here and reach the card as fractions, 50 as 0.5.
  MIO_JSONPtr item(
      MIO_JSON_Parse(R"({"type":1,"enable":1,"brightness":{"threshold":10,"gain":300},)"
                     R"("hue":{"background":50,"foreground":25,"color":{"R":255,"G":0,"B":0}}})"));
  const std::size_t from = CardRequests(kIn07).size();
  EXPECT_EQ(im().DAT_UpdateInterfaceCutoutGeneral(kIn07, 1, 0, item.get()), ACK_OK);
  // Type 1 on; 0.5 and 0.25; clip 10, gain 300; red picked: hue 0, saturation and value 1.
  const Bytes block = {0x01, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0x3E, 0x0A,
                       0x2C, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                       0x00, 0x80, 0x3F, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00,
                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // The pixel request comes first and carries 40 zero bytes, as many as the block that follows.
  EXPECT_EQ(Writes(kIn07, from),
            (std::vector<Write>{
                {GetSubCardProtoAddr(kIn07, 0x7707, GET_PIXEL_RGB, 1, 0, 0), Bytes(40, 0)},
                {GetSubCardProtoAddr(kIn07, 0x7707, CUTOUT_VIDEO, 1, 0, 0), block}}));

  // Outputs, and connectors the layout leaves unused, get nothing.
  const std::size_t out = CardRequests(kOut45).size();
  EXPECT_EQ(im().Func_SetInterfaceCutoutGeneral(kOut45, 1, 0), ACK_OK);
  EXPECT_EQ(CardRequests(kOut45).size(), out);
  // Only connector 2 is taken out of use, so connector 1 still serves for the refusals below.
  EditRecord(kIn07, [](slot_info_t &r) {
    r.connectors[2].capacityMode = EN_INTERFACE_CAPACITY_MODE_UNVAILD;
  });
  const std::size_t unused = CardRequests(kIn07).size();
  EXPECT_EQ(im().Func_SetInterfaceCutoutGeneral(kIn07, 2, 0), ACK_OK);
  EXPECT_EQ(CardRequests(kIn07).size(), unused);
  // A refused block is the answer; the refused pixel request is not.
  Refuse(kIn07, GetSubCardProtoAddr(kIn07, 0x7707, GET_PIXEL_RGB, 1, 0, 0),
         ACK_SUBCARD_SLOTID_ERROR);
  // Uses up the refusal of the pixel request, so the next call can fail only through the block.
  EXPECT_EQ(im().Func_SetInterfaceCutoutGeneral(kIn07, 1, 0), ACK_OK);
  Refuse(kIn07, GetSubCardProtoAddr(kIn07, 0x7707, CUTOUT_VIDEO, 1, 0, 0),
         ACK_SUBCARD_SLOTID_ERROR);
  EXPECT_EQ(im().Func_SetInterfaceCutoutGeneral(kIn07, 1, 0), ACK_SUBCARD_SLOTID_ERROR);
}

TEST_F(InterfaceMasks, FeatherGoesAsTheCallerFilledItToEveryKindButAuxOutputs) {
  // The bytes follow the fields in order, low byte first and with no padding after the one-byte
  // fields: 1080 is 0x0438 and goes as 38 04. The whole comes to 22 bytes.
  interface_Feather_info_t feather{1080, 1920, 1, 10, 20, 1900, 1060, 1, 2, 3, 4, 1};
  const Bytes sent = {0x38, 0x04, 0x80, 0x07, 0x01, 0x0A, 0x00, 0x14, 0x00, 0x6C, 0x07,
                      0x24, 0x04, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x01};
  EditRecord(kOut45, [](slot_info_t &r) {
    r.connectors[2].capacityMode = EN_INTERFACE_CAPACITY_MODE_UNVAILD;
  });
  const struct {
    std::uint8_t slot;
    std::uint16_t model;
    int connector;
    bool sent;
  } cases[] = {
      {kOut45, 0x7745, 1, true},        {kIn07, 0x7707, 0, true},
      {U8(AUX_SLOT), 0x7749, 0, false}, {kOut45, 0x7745, 2, false},  // unused in the layout
      {kOut47, 0x7747, 0, true},  // unused too, but this card takes it
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.slot) + "/" + std::to_string(c.connector));
    const std::size_t from = CardRequests(c.slot).size();
    EXPECT_EQ(im().Func_SetInterfaceAOIAndFeather(c.slot, U8(c.connector), 0, &feather), ACK_OK);
    // Stays empty for the rows that send nothing. Those answer ACK_OK just as the others do, so
    // only the writes tell them apart.
    std::vector<Write> expected;
    if (c.sent)
      expected.push_back(
          {GetSubCardProtoAddr(c.slot, c.model, BORDER_FEATHER_ENABLE, U8(c.connector), 0, 0),
           sent});
    EXPECT_EQ(Writes(c.slot, from), expected);
  }
  Refuse(kOut45, GetSubCardProtoAddr(kOut45, 0x7745, BORDER_FEATHER_ENABLE, 1, 0, 0),
         ACK_SUBCARD_SLOTID_ERROR);
  EXPECT_EQ(im().Func_SetInterfaceAOIAndFeather(kOut45, 1, 0, &feather), ACK_SUBCARD_SLOTID_ERROR);
  EXPECT_EQ(log_.Count("Width = 0, WriteOutputCard Feather parameters Error"), 1);
  EXPECT_EQ(im().Func_SetInterfaceAOIAndFeather(kOut45, 4, 0, &feather), ACK_PROTOCOL_VERIFY_ERROR);
}

// The result is a bit set with channel n at bit n: 3 is channels 0 and 1, 10 is channels 1 and 3,
// 15 is all four. The same connector differs by card: single-link connector 2 gets channels 0 and
// 2 (5) on 0x774F but channel 2 alone (4) on 0x774C.
TEST_F(InterfaceMasks, FpgaChannelSetsFollowTheSystemCapacityAndCard) {
  const struct {
    int chn;
    en_fpga_sys_t sys;
    en_intreaface_capacity_mode capacity;
    std::uint16_t model;
    int channels;
  } cases[] = {
      {1, EN_FPGA_SYS_1P4, EN_INTERFACE_DL, 0x774C, 3},
      {2, EN_FPGA_SYS_1P4, EN_INTERFACE_DL, 0x774F, 12},
      {1, EN_FPGA_SYS_1P4, EN_INTERFACE_SL, 0x774F, 10},
      {2, EN_FPGA_SYS_1P4, EN_INTERFACE_SL, 0x774F, 5},
      {2, EN_FPGA_SYS_1P4, EN_INTERFACE_SL, 0x774C, 4},
      {0, EN_FPGA_SYS_1P4, EN_INTERFACE_4K, 0x774C, 0},
      {0, EN_FPGA_SYS_1P4, EN_INTERFACE_4K, 0x774F, 15},
      {0, EN_FPGA_SYS_1P4, EN_INTERFACE_CAPACITY_MODE_UNVAILD, 0x774C, 0},
      {3, EN_FPGA_SYS_AUX, EN_INTERFACE_4K, 0x774F, 8},
      {1, EN_FPGA_SYS_1P3, EN_INTERFACE_SL, 0x774C, 0},
      {1, EN_FPGA_SYS_REV, EN_INTERFACE_SL, 0x774C, 0},
      {4, EN_FPGA_SYS_AUX, EN_INTERFACE_SL, 0x774C, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.chn) + " sys " + std::to_string(c.sys) + " capacity " +
                 std::to_string(c.capacity) + " model " + std::to_string(c.model));
    EXPECT_EQ(BUSL_InterfaceManage::fpga_choose_chn_set(U8(c.chn), c.sys, c.capacity, c.model),
              c.channels);
  }
  // A set of 0 is not in itself an error: several rows return it, but only channel 4 logs this
  // line.
  EXPECT_EQ(log_.Count("Error: chn:4 >= SCREEN_IMAGE_CHN_MAX_NUM"), 1);
}

// A crop record's window as the FPGA registers hold it.
Bytes Window(int xend, int yend) {
  // Four 16-bit values, low byte first: the start is 4 in both directions, then come the two ends.
  // As the start is 4, an end is the size plus 4.
  return {0x04, 0x00, 0x04, 0x00, U8(xend), U8(xend >> 8), U8(yend), U8(yend >> 8)};
}

TEST_F(InterfaceMasks, Crop4KWindowLandsInBothFpgasOfEveryChannelThenIsApplied) {
  LayoutRow(kOut4F, 38);  // 0x774F in 4K
  advance_timing_rw_t timing{};
  // In 4K the four channels share the width: 3840 / 4 + 4 = 964. The height is not divided: 2160 +
  // 4 = 2164.
  timing.h_active = 3840;
  timing.v_active = 2160;
  const std::size_t from = CardRequests(kOut4F).size();
  EXPECT_EQ(im().func_itfc_crop_write_fpga(EN_FPGA_SYS_1P4, kOut4F, 0, &timing), ACK_OK);
  for (std::uint32_t ch = 0; ch < 4; ++ch) {
    SCOPED_TRACE(ch);
    // Channels lie 0x30 apart, so channel 3 is at 0x3A020 + 0x90 = 0x3A0B0. The last argument
    // picks the FPGA, 0 for A and 1 for B.
    EXPECT_EQ(chassis_->Memory(kOut4F, 0x3A020 + 0x30 * ch, 8, 0), Window(964, 2164));
    EXPECT_EQ(chassis_->Memory(kOut4F, 0x110020 + 0x30 * ch, 8, 1), Window(964, 2164));
  }
  EXPECT_EQ(chassis_->Memory(kOut4F, 0xE001B, 1, 1), Bytes{1});
  // Channel 3 first, FPGA A before B, the apply record last.
  std::vector<std::pair<int, long>> heads;
  for (const Write &w : Writes(kOut4F, from)) {
    // Every record goes to the same card address, so the real target has to be read from the
    // payload: byte 0 is the FPGA, bytes 1 to 4 the register address, low byte first. The size
    // check guards those five reads.
    ASSERT_EQ(w.first, 0xA0000000);
    ASSERT_GE(w.second.size(), 5u);
    heads.push_back({w.second[0], static_cast<long>(w.second[1] | w.second[2] << 8 |
                                                    w.second[3] << 16 | w.second[4] << 24)});
  }
  // With the apply record at the end, all eight windows are already in place when it arrives.
  EXPECT_EQ(heads, (std::vector<std::pair<int, long>>{{0, 0x3A0B0},
                                                      {1, 0x1100B0},
                                                      {0, 0x3A080},
                                                      {1, 0x110080},
                                                      {0, 0x3A050},
                                                      {1, 0x110050},
                                                      {0, 0x3A020},
                                                      {1, 0x110020},
                                                      {1, 0xE001B}}));
}

TEST_F(InterfaceMasks, CropWindowWidthFollowsTheCapacityAndSomeSystemsOnlyApply) {
  advance_timing_rw_t timing{};
  timing.h_active = 2560;
  timing.v_active = 1440;
  LayoutRow(kOut4CQ, 25);  // 0x774C dual link: connector 1 on channels 0 and 1
  // Two channels share the width: 2560 / 2 + 4 = 1284. The checks take channel 1 in FPGA A and
  // channel 0 in FPGA B, so both channels and both FPGAs are covered.
  EXPECT_EQ(im().func_itfc_crop_write_fpga(EN_FPGA_SYS_1P4, kOut4CQ, 1, &timing), ACK_OK);
  EXPECT_EQ(chassis_->Memory(kOut4CQ, 0x3A050, 8, 0), Window(1284, 1444));
  EXPECT_EQ(chassis_->Memory(kOut4CQ, 0x110020, 8, 1), Window(1284, 1444));
  // The apply register moves by 0x20 per connector: 0xE001B for 0, 0xE003B for 1, 0xE005B for 2.
  EXPECT_EQ(chassis_->Memory(kOut4CQ, 0xE003B, 1, 1), Bytes{1});
  LayoutRow(kOut4F, 39);  // 0x774F single link: connector 1 on channels 1 and 3
  // A single-link connector's channels each take the full width, 1920 + 4 = 1924. The height stays
  // at 1440 from above, hence 1444.
  timing.h_active = 1920;
  EXPECT_EQ(im().func_itfc_crop_write_fpga(EN_FPGA_SYS_1P4, kOut4F, 1, &timing), ACK_OK);
  EXPECT_EQ(chassis_->Memory(kOut4F, 0x3A0B0, 8, 0), Window(1924, 1444));
  EXPECT_EQ(chassis_->Memory(kOut4F, 0x3A020, 8, 0), Bytes(8, 0)) << "channel 0 not its";

  // A 4K connector of another card, the 1.3 and AUX systems: the apply record alone.
  LayoutRow(kOut4CQ, 28);
  // For the 1.4 system the channel set of a 4K connector on 0x774C is empty, so no window is
  // written. The apply record goes out all the same.
  for (en_fpga_sys_t sys : {EN_FPGA_SYS_1P4, EN_FPGA_SYS_1P3, EN_FPGA_SYS_AUX}) {
    SCOPED_TRACE(sys);
    const std::size_t from = CardRequests(kOut4CQ).size();
    EXPECT_EQ(im().func_itfc_crop_write_fpga(sys, kOut4CQ, 2, &timing), ACK_OK);
    const std::vector<Write> sent = Writes(kOut4CQ, from);
    ASSERT_EQ(sent.size(), 1u);
    // FPGA 1, then register 0xE005B low byte first, the apply register of connector 2.
    EXPECT_EQ(sent[0].second, (Bytes{1, 0x5B, 0x00, 0x0E, 0x00, 0x01, 0x00, 0x01}));
  }
}

TEST_F(InterfaceMasks, CropRefusesBadIdsSystemsAndAnUnreadableSlotRecordSendingNothing) {
  advance_timing_rw_t timing{};
  const std::size_t from = CardRequests().size();
  EXPECT_EQ(im().func_itfc_crop_write_fpga(EN_FPGA_SYS_REV, kOut4F, 0, &timing),
            ACK_MANAGE_PARAM_INVALID);
  // 4 lies outside the named systems and is refused like EN_FPGA_SYS_REV, with the same log line.
  EXPECT_EQ(im().func_itfc_crop_write_fpga(static_cast<en_fpga_sys_t>(4), kOut4F, 0, &timing),
            ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(log_.Count("ERR: FPGA sys err."), 2);
  EXPECT_EQ(im().func_itfc_crop_write_fpga(EN_FPGA_SYS_1P4, U8(SLOT_NUM), 0, &timing),
            ACK_PROTOCOL_VERIFY_ERROR);
  EXPECT_EQ(im().func_itfc_crop_write_fpga(EN_FPGA_SYS_1P4, kOut4F, 4, &timing),
            ACK_PROTOCOL_VERIFY_ERROR);
  EXPECT_EQ(im().func_itfc_crop_write_fpga(EN_FPGA_SYS_1P4, kOut4F, 0, nullptr),
            ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(CardRequests().size(), from);
  // Has to stay the last step: the calls above need the slot records that this reset takes away.
  root_->DeviceManage.reset();  // no slot record to read
  EXPECT_EQ(im().func_itfc_crop_write_fpga(EN_FPGA_SYS_1P4, kOut4F, 0, &timing),
            ACK_PROTOCOL_VERIFY_ERROR);
}

}  // namespace
