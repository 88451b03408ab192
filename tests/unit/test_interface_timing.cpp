// The input timing poll and the output genlock status against the in-process chassis: what
// an input card reports (snapped, checked, stored, reported), the retries of its source
// information, HDCP and HDR changes with what they reprogram; an output card's lock states
// and the device genlock status the scan of the output connectors derives from them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "BUSL_CardAddress.h"
#include "BUSL_InterfaceManage.h"
#include "FixtureScreen.h"
#include "InterfaceOnChassis.h"

namespace {

using testsupport::QueuedEvent;
using testsupport::Render;
using testsupport::Stored;
using Bytes = std::vector<std::uint8_t>;

// Several pairs of slots share behaviour but not kind: kOut2 and kQOut carry the same model number
// 0x774C and differ only in the Q flag given to Place, so the two ways of reading an output card
// can be compared without a change of model.
constexpr std::uint8_t kIn = INPUT_SLOT_FIRST;         // 0x7701
constexpr std::uint8_t kHdrIn = INPUT_SLOT_FIRST + 1;  // 0x7709, with an HDR block
constexpr std::uint8_t kOut = OUTPUT_SLOT_FIRST;       // 0x7746
constexpr std::uint8_t kOut2 = OUTPUT_SLOT_FIRST + 1;  // 0x774C
constexpr std::uint8_t kQIn = INPUT_SLOT_FIRST + 2;    // 0x770A, Q
constexpr std::uint8_t kQOut = OUTPUT_SLOT_FIRST + 2;  // 0x774C, Q
constexpr std::uint32_t kHdrBase = 0x19240000;
constexpr std::uint32_t kInputPattern = 0x1903C030;

// Packs the slot into bits 16-23 and the connector into bits 8-15, leaving the low byte and the
// top device byte 0. Slot 2, connector 3 gives 0x00020300. Timing, colour, HDCP and HDR events
// carry this value as their argument.
std::uint32_t Id(std::uint8_t slot, std::uint8_t connector) {
  return static_cast<std::uint32_t>(slot) << 16 | static_cast<std::uint32_t>(connector) << 8;
}

// What an input card is made to report of one connector.
struct Source {
  // The order of the fields matters, since tests fill them by position: {1920, 1080, 6000, 0, 0,
  // 0, 0, 1} sets hdcp, the eighth. An empty {} is a progressive 1920 x 1080 source at 60 Hz. The
  // refresh is in hundredths of a hertz, so 5994 is 59.94 Hz.
  int width = 1920;
  int height = 1080;
  int refresh = 6000;
  int interlace = 0;
  // Codes 0 to 3 are stored as 8, 10, 12 and 16 bits; a code above 3 is stored as 8 bits and
  // logged.
  int depth = 0;  // card code 0-3
  int space = 0;
  int range = 0;
  int hdcp = 0;
  int gamut = 2;  // the card's BT.709 code, as the HDR class starts
  int eotf = 0;   // SDR
};

// Tests here follow one pattern: Put sets what the card answers, Poll runs the timing read, and
// Actual, Colour, Stored and Events show what came of it. Events() takes what has been queued so
// far, so it is called once after the preparation to drop events the step under test did not
// raise.
class InterfaceTiming : public testsupport::InterfaceOnChassis {
 protected:
  // The base class has to be set up first, since Place and root_ belong to it. The third value of
  // an entry makes the card a Q card.
  void SetUp() override {
    InterfaceOnChassis::SetUp();
    Place({{kIn, 0x7701},
           {kHdrIn, 0x7709},
           {kQIn, 0x770A, true},
           {kOut, 0x7746},
           {kOut2, 0x774C},
           {kQOut, 0x774C, true}});
    root_->BoxManage_LoadFinshFlag = 1;
  }

  // Takes the model from the slot itself, so the same function code gives the address that belongs
  // to the card placed there.
  std::uint32_t Addr(std::uint8_t slot, en_func_module code, std::uint8_t channel) {
    return GetSubCardProtoAddr(slot, Model(slot), code, channel, 0, 0);
  }
  // What the card reports of the connector from now on.
  void Put(std::uint8_t slot, std::uint8_t k, const Source &s) {
    // Braced initialisation does not accept an int variable for a narrower field, hence the casts.
    // A value too large for its field would wrap without a message.
    const auto u8 = [](int v) { return static_cast<std::uint8_t>(v); };
    const auto u16 = [](int v) { return static_cast<std::uint16_t>(v); };
    // A failed ASSERT leaves only this helper, not the test that called it; the test is marked
    // failed but runs on. The same holds for Locks and StoreStatus below.
    ASSERT_TRUE(chassis_->Signal(slot, {.connector = k,
                                        .width = u16(s.width),
                                        .height = u16(s.height),
                                        .refresh = u16(s.refresh),
                                        .hdcp = u8(s.hdcp),
                                        .colorSpace = u8(s.space),
                                        .colorDepth = u8(s.depth),
                                        .interlace = u8(s.interlace),
                                        .range = u8(s.range),
                                        .colorimetry = u16(s.gamut),
                                        .eotf = u8(s.eotf)}));
  }
  // Clears the result before the call, so a field found set afterwards was set by this poll and
  // not left from an earlier one.
  en_err_code Poll(std::uint8_t slot, std::uint8_t k, InterfaceTimingChangeInfo *change) {
    *change = {};
    return im().Func_GetInterfaceActualTiming(slot, k, 0, change);
  }
  // The connector's actual timing as {width, height, refresh, interlaced}, with the totals
  // checked against the active sizes.
  std::vector<int> Actual(std::uint8_t slot, std::uint8_t k) {
    // The default of -1 makes a missing key visible: an absent active size comes back as -1 in the
    // result, which no expected vector contains, even though the comparison with an equally absent
    // total would pass.
    DAT_DataClass *t = data(slot, k).actualTimingData;
    const int w = t->GetObjectInt("horizontal", "addTime", -1);
    const int h = t->GetObjectInt("vertical", "addTime", -1);
    EXPECT_EQ(t->GetObjectInt("horizontal", "totalTime", -1), w);
    EXPECT_EQ(t->GetObjectInt("vertical", "totalTime", -1), h);
    return {w, h, t->GetInt("refresh", -1), t->GetInt("interlaced", -1)};
  }
  // In the order depth in bits, space code, range code.
  std::vector<int> Colour(std::uint8_t slot, std::uint8_t k) {
    BUSL_InterfaceData &d = data(slot, k);
    return {d.color_depth_data->GetInt("actualColorDepth", -1),
            d.color_space_data->GetInt("actualColorSpace", -1),
            d.color_range_data->GetInt("actualColorRange", -1)};
  }
  // The pairs used below are 16/0x1204 for a timing, 17/0x1209, 0x120A and 0x120B for colour
  // depth, space and range, 24/0x1208 for HDCP, 26/0x120D for HDR, 12/0x1105 for the device
  // genlock status and 28/0x1313 for an unstable screen reference.
  static QueuedEvent Event(int kind, int code, std::uint32_t arg) {
    return {kind, code, arg, 0x18};
  }
  // The addresses of the slot's card requests from `from` on.
  std::vector<long> Addresses(std::uint8_t slot, std::size_t from) {
    std::vector<long> out;
    for (const Write &w : Writes(slot, from)) out.push_back(w.first);
    return out;
  }
};

TEST_F(InterfaceTiming, ReportedRatesAreSnappedCheckedAndStoredWithTheirColourDepth) {
  // A reported rate is first moved to a nearby standard one and then checked: 5995 becomes 5994,
  // and 12001 becomes 12000 and stays valid, while 12050 is not moved and is rejected. The depth
  // is handled apart from the rate, so 2300 gives no signal but its code 3 is still stored as 16
  // bits.
  const struct {
    int reported;
    int stored;  // 0: outside the valid range, no signal
    int interlace;
    int depth_code;
    int depth_bits;
  } cases[] = {
      {5995, 5994, 0, 1, 10}, {6004, 6000, 0, 0, 8},   {2397, 2398, 1, 2, 12},
      {2300, 0, 0, 3, 16},    {12001, 12000, 0, 0, 8}, {12050, 0, 0, 5, 8},
  };
  const std::uint8_t k = 2;
  // The same table runs on a Q card too, as both kinds must end in the same stored values, events
  // and pair of reads.
  for (const std::uint8_t slot : {kIn, kQIn})
    for (const auto &c : cases) {
      SCOPED_TRACE(std::to_string(slot) + ": " + std::to_string(c.reported));
      const std::uint32_t id = Id(slot, k);
      // From a known state: 1280 x 720 at 50 Hz, 8 bits.
      InterfaceTimingChangeInfo change{};
      Put(slot, k, {1280, 720, 5000});
      ASSERT_EQ(Poll(slot, k, &change), ACK_OK);
      Events();
      // Taken while the depth is 8 bits, so that a later write of the file for 10, 12 or 16 bits
      // would show as a difference.
      const std::string colour_file = Stored(data(slot, k).color_depth_data);
      // The log keeps growing over the cases, so only the increase from here on is compared.
      const int depth_lines = log_.Count("Read color_depth not compose, chenge to 8bit");

      Source s;
      s.refresh = c.reported;
      s.interlace = c.interlace;
      s.depth = c.depth_code;
      Put(slot, k, s);
      const std::size_t from = Writes(slot).size();
      ASSERT_EQ(Poll(slot, k, &change), ACK_OK);

      const bool valid = c.stored != 0;
      // An invalid rate clears the sizes as well: 2300 at 1920 x 1080 is stored as 0 x 0 at 0.
      EXPECT_EQ(Actual(slot, k),
                (std::vector<int>{valid ? 1920 : 0, valid ? 1080 : 0, c.stored, c.interlace}));
      // Unlike the colour classes, the timing is written to its file by the poll, so file and
      // memory must agree.
      EXPECT_EQ(Stored(data(slot, k).actualTimingData), Render(data(slot, k).actualTimingData));
      EXPECT_EQ(change.changeStatu, 1);
      EXPECT_EQ(change.interfaceId, id);
      EXPECT_EQ(change.freq, c.stored);
      EXPECT_EQ(Colour(slot, k), (std::vector<int>{c.depth_bits, 0, 0}));
      // The colour classes follow the card in memory only.
      EXPECT_EQ(Stored(data(slot, k).color_depth_data), colour_file);
      EXPECT_EQ(log_.Count("Read color_depth not compose, chenge to 8bit") - depth_lines,
                c.depth_code > 3 ? 1 : 0);
      // Each case differs from the 1280 x 720 at 50 Hz it starts from, even those that end as no
      // signal, so the timing event is always due.
      std::vector<QueuedEvent> events{Event(16, 0x1204, id)};
      // The depth event depends on the stored bits, not on the reported code: code 5 differs from
      // the earlier 0 but is stored as 8 bits again, so it raises nothing.
      if (c.depth_bits != 8) events.push_back(Event(17, 0x1209, id));
      EXPECT_EQ(Events(), events);
      // One RES and one SOURCE_INFO read of the connector.
      EXPECT_EQ(Addresses(slot, from),
                (std::vector<long>{Addr(slot, RES, k), Addr(slot, SOURCE_INFO, k)}));
    }
  ExpectNoBadRequests();
}

TEST_F(InterfaceTiming, ColourSpaceAndRangeOutsideTheirCodesAreStoredAsTheirDefaultsEachReported) {
  const std::uint8_t k = 0;
  const std::uint32_t id = Id(kIn, k);
  InterfaceTimingChangeInfo change{};
  Put(kIn, k, {});
  ASSERT_EQ(Poll(kIn, k, &change), ACK_OK);
  Events();
  Source s;
  s.space = 2;
  s.range = 1;
  Put(kIn, k, s);
  ASSERT_EQ(Poll(kIn, k, &change), ACK_OK);
  EXPECT_EQ(Colour(kIn, k), (std::vector<int>{8, 2, 1}));
  // changeStatu tells of a new size or rate. A colour, HDCP or HDR change leaves it 0, so a caller
  // that looks only at this field does not learn of them.
  EXPECT_EQ(change.changeStatu, 0);
  EXPECT_EQ(Events(), (std::vector<QueuedEvent>{Event(17, 0x120A, id), Event(17, 0x120B, id)}));

  // Codes the card should not report: space 0 (RGB 4:4:4) and range 1 (full).
  s.space = 7;
  s.range = 9;
  s.depth = 3;
  Put(kIn, k, s);
  ASSERT_EQ(Poll(kIn, k, &change), ACK_OK);
  EXPECT_EQ(Colour(kIn, k), (std::vector<int>{16, 0, 1}));
  // The range has no event here: 9 is replaced by 1, which is what the connector already held.
  // Space goes from 2 to 0 and depth from 8 to 16 bits, so these two are reported.
  EXPECT_EQ(Events(), (std::vector<QueuedEvent>{Event(17, 0x1209, id), Event(17, 0x120A, id)}));
  // Counted before the poll below, in which the card reports the same bad codes again.
  EXPECT_EQ(log_.Count("Read color_space not compose, chenge to rgb444"), 1);
  EXPECT_EQ(log_.Count("Read color_range not compose, chenge to full"), 1);

  // Nothing new: no event, the timing file written again all the same.
  ASSERT_EQ(Poll(kIn, k, &change), ACK_OK);
  EXPECT_EQ(change.changeStatu, 0);
  EXPECT_TRUE(Events().empty());
}

// A refused SOURCE_INFO restarts the pair, not just the second read, so that resolution and source
// information come from the same attempt. The request lists below therefore alternate.
TEST_F(InterfaceTiming, SourceInformationIsTriedThreeTimesWithItsResolution) {
  const std::uint8_t k = 1;
  const std::uint32_t res = Addr(kIn, RES, k), source = Addr(kIn, SOURCE_INFO, k);
  InterfaceTimingChangeInfo change{};
  Put(kIn, k, {1280, 720, 5000});
  ASSERT_EQ(Poll(kIn, k, &change), ACK_OK);
  Events();

  // Refused twice: the third pair's values are stored.
  Put(kIn, k, {3840, 2160, 3000});
  // The last argument is the number of refusals. With 2, the first and second attempts fail and
  // the third succeeds, which makes six requests; with 3, no attempt is left.
  Refuse(kIn, source, ACK_SUBCARD_VERIFY_ERROR, 2);
  std::size_t from = Writes(kIn).size();
  ASSERT_EQ(Poll(kIn, k, &change), ACK_OK);
  EXPECT_EQ(Addresses(kIn, from), (std::vector<long>{res, source, res, source, res, source}));
  EXPECT_EQ(Actual(kIn, k), (std::vector<int>{3840, 2160, 3000, 0}));
  EXPECT_EQ(change.changeStatu, 1);
  EXPECT_EQ(Events(), (std::vector<QueuedEvent>{Event(16, 0x1204, Id(kIn, k))}));

  // Refused three times: the card's answer, nothing stored, nothing reported.
  Put(kIn, k, {1920, 1080, 6000, 0, 0, 0, 0, 1});
  const std::string file = Stored(data(kIn, k).actualTimingData);
  Refuse(kIn, source, ACK_SUBCARD_VERIFY_ERROR, 3);
  from = Writes(kIn).size();
  EXPECT_EQ(Poll(kIn, k, &change), ACK_SUBCARD_VERIFY_ERROR);
  EXPECT_EQ(Addresses(kIn, from), (std::vector<long>{res, source, res, source, res, source}));
  EXPECT_EQ(Actual(kIn, k), (std::vector<int>{3840, 2160, 3000, 0}));
  // Still the value from before: HDCP is not taken over from a failed poll either.
  EXPECT_EQ(data(kIn, k).HDCPData->GetInt("actualType", -1), 0);
  EXPECT_EQ(Stored(data(kIn, k).actualTimingData), file);
  EXPECT_EQ(change.changeStatu, 0);
  EXPECT_TRUE(Events().empty());
  // 50 is the number of ACK_SUBCARD_VERIFY_ERROR. One line stands for the three attempts together,
  // and the earlier poll that recovered on its third attempt added none.
  EXPECT_EQ(log_.Count("ERROR:ack=50,slotId[" + std::to_string(kIn) + "],Interface[1]"), 1);
}

// A refused resolution is treated differently from refused source information: the poll still
// answers ACK_OK, overwrites the stored timing with zeros and reports the change, where the other
// case keeps the old timing and returns the error.
TEST_F(InterfaceTiming, AResolutionThatCannotBeReadIsNoSignal) {
  const std::uint8_t k = 3;
  InterfaceTimingChangeInfo change{};
  Put(kIn, k, {});
  ASSERT_EQ(Poll(kIn, k, &change), ACK_OK);
  // Makes sure a real timing is stored first; otherwise zeros after the refusal would prove
  // nothing.
  ASSERT_EQ(Actual(kIn, k), (std::vector<int>{1920, 1080, 6000, 0}));
  Events();
  Refuse(kIn, Addr(kIn, RES, k), ACK_SUBCARD_VERIFY_ERROR);
  ASSERT_EQ(Poll(kIn, k, &change), ACK_OK);
  EXPECT_EQ(Actual(kIn, k), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(change.freq, 0);
  EXPECT_FALSE(im().BUSL_GetInterfaceiSignal(kIn, k, 0));
  EXPECT_EQ(Events(), (std::vector<QueuedEvent>{Event(16, 0x1204, Id(kIn, k))}));
}

TEST_F(InterfaceTiming, OnlyLiveInputsArePolled) {
  InterfaceTimingChangeInfo change{};
  Events();
  // An output connector: nothing read.
  std::size_t from = Writes(kOut).size();
  EXPECT_EQ(Poll(kOut, 0, &change), ACK_OK);
  EXPECT_TRUE(Writes(kOut, from).empty());
  // A connector of an input card made idle.
  ASSERT_TRUE(data(kIn, 0).generalData->SetInt("type", INTERFACE_IDLE));
  // Used by both checks that follow, so the second one also shows that deleting the interface sent
  // nothing to this card.
  from = Writes(kIn).size();
  EXPECT_EQ(Poll(kIn, 0, &change), ACK_OK);
  EXPECT_TRUE(Writes(kIn, from).empty());
  // Deleted.
  ASSERT_EQ(im().BUSL_DeleteInterface(kIn, 1, 0, 0, 0), ACK_OK);
  // A deleted connector is an error to the caller, whereas an output or idle one is passed over
  // with ACK_OK.
  EXPECT_EQ(Poll(kIn, 1, &change), ACK_MANAGE_RAM_ERROR);
  EXPECT_TRUE(Writes(kIn, from).empty());
  EXPECT_EQ(change.changeStatu, 0);
  EXPECT_TRUE(Events().empty());
}

TEST_F(InterfaceTiming, AnHdcpChangeAloneIsATimingAndAnHdcpEventAndSwitchesThePattern) {
  const std::uint8_t k = 2;
  const std::uint32_t id = Id(kIn, k);
  InterfaceTimingChangeInfo change{};
  Put(kIn, k, {});
  ASSERT_EQ(Poll(kIn, k, &change), ACK_OK);
  Events();
  // The connector's HDCP is on with no preset version: it does not decrypt the source.
  ASSERT_TRUE(data(kIn, k).HDCPData->SetInt("enable", 1));
  ASSERT_TRUE(data(kIn, k).HDCPData->SetInt("presetType", 0));

  const struct {
    int hdcp;
    std::uint8_t flags;
    // One bit for each connector: for connector 2 the register goes from 0xFF to 0xFF & ~(1 << 2)
    // = 0xFB, and back to 0xFF when the source drops HDCP.
    Bytes pattern;  // the input's pattern register (a 0 bit shows it)
  } cases[] = {{2, 1, {0xFB}}, {0, 0, {0xFF}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.hdcp);
    Source s;
    s.hdcp = c.hdcp;
    Put(kIn, k, s);
    const std::size_t from = CardWrites(kIn).size();
    ASSERT_EQ(Poll(kIn, k, &change), ACK_OK);
    // The timing event is raised although neither size nor rate changed, so the event and
    // changeStatu do not always go together.
    EXPECT_EQ(change.changeStatu, 0);
    EXPECT_EQ(Events(), (std::vector<QueuedEvent>{Event(16, 0x1204, id), Event(24, 0x1208, id)}));
    EXPECT_EQ(data(kIn, k).HDCPData->GetInt("actualType", -1), c.hdcp);
    EXPECT_NE(Stored(data(kIn, k).HDCPData).find("\"actualType\":" + std::to_string(c.hdcp)),
              std::string::npos);
    EXPECT_EQ(im().HdcpPatternFlags(kIn, k), c.flags);
    const std::vector<testsupport::CardWrite> writes = CardWrites(kIn);
    // Compares all writes since the poll began: the pattern register is written once and nothing
    // else on the card is touched.
    EXPECT_EQ(
        std::vector<testsupport::CardWrite>(writes.begin() + static_cast<long>(from), writes.end()),
        (std::vector<testsupport::CardWrite>{{kIn, kInputPattern, c.pattern}}));
  }

  // With the source's version preset the connector decrypts it: no pattern.
  ASSERT_TRUE(data(kIn, k).HDCPData->SetInt("presetType", 2));
  Source s;
  s.hdcp = 2;
  Put(kIn, k, s);
  ASSERT_EQ(Poll(kIn, k, &change), ACK_OK);
  // The same source gave 1 in the first case above; only the preset version differs.
  EXPECT_EQ(im().HdcpPatternFlags(kIn, k), 0);
}

TEST_F(InterfaceTiming, AnHdrChangeIsStoredReportedAndReprogramsTheCardsConversion) {
  const std::uint8_t k = 0;
  const std::uint32_t id = Id(kHdrIn, k);
  InterfaceTimingChangeInfo change{};
  Put(kHdrIn, k, {});
  ASSERT_EQ(Poll(kHdrIn, k, &change), ACK_OK);
  Events();

  // HDR10 (PQ) in BT.2020.
  Source s;
  // The card's codes are not the stored ones: gamut 9 is stored as 3 and eotf 2 as type 1, as
  // checked below.
  s.gamut = 9;
  s.eotf = 2;
  Put(kHdrIn, k, s);
  const std::size_t from = CardWrites(kHdrIn).size();
  ASSERT_EQ(Poll(kHdrIn, k, &change), ACK_OK);
  EXPECT_EQ(change.changeStatu, 0);
  EXPECT_EQ(Events(), (std::vector<QueuedEvent>{Event(26, 0x120D, id)}));
  DAT_DataClass *hdr = data(kHdrIn, k).hdr_data;
  EXPECT_EQ(hdr->GetObject3Int("dynamicRange", "actualDynamicRange", "type", -1), 1);
  EXPECT_EQ(hdr->GetObjectInt("colorGamut", "actualColorGamut", -1), 3);
  // The HDR class is saved by the poll, in contrast to colour depth, space and range, which change
  // in memory only.
  EXPECT_EQ(Stored(hdr), Render(hdr));

  // The card's block converts the source (PQ, BT.2020) to SDR BT.709, and is committed.
  const std::vector<testsupport::CardWrite> all = CardWrites(kHdrIn);
  std::vector<testsupport::CardWrite> block(all.begin() + static_cast<long>(from), all.end());
  // Has to stop the test when nothing was written, because front() and back() of an empty vector
  // are undefined.
  ASSERT_FALSE(block.empty());
  EXPECT_EQ(block.front().addr, kHdrBase + 0x2);
  EXPECT_EQ(Bytes(block.front().data.begin(), block.front().data.begin() + 2), (Bytes{2, 0}));
  // The write of 1 to the base address must come last, after the values it puts into effect.
  EXPECT_EQ(block.back(), (testsupport::CardWrite{kHdrIn, kHdrBase, {1}}));

  // The same source again changes nothing and writes no block.
  const std::size_t after = CardWrites(kHdrIn).size();
  ASSERT_EQ(Poll(kHdrIn, k, &change), ACK_OK);
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(CardWrites(kHdrIn).size(), after);
}

// ---------------------------------------------------------------------------------------
// Output genlock status

class OutputGenlockStatus : public InterfaceTiming {
 protected:
  // The screens placed by a test are locals of its body and are gone by now, so the list that was
  // filled with them is released before the base class takes down the rest.
  void TearDown() override {
    root_->ScreenListManage.reset();
    InterfaceTiming::TearDown();
  }
  // The card's lock states of its first connectors from now on.
  void Locks(std::uint8_t slot, const Bytes &states) {
    for (std::size_t k = 0; k < states.size(); ++k)
      ASSERT_TRUE(chassis_->Lock(slot, static_cast<int>(k), states[k]));
  }
  // The two fields are what the scan looks at: a connector with need 0 is passed over, and one
  // with need 1 but type 0 makes the device status failed.
  void Needs(std::uint8_t slot, std::uint8_t k, std::uint8_t need, std::uint8_t type) {
    BUSL_InterfaceHold hold(im(), slot, k);
    hold.data().needGenLock = need;
    hold.data().genLockType = type;
  }
  void StoreStatus(en_extSignalIn_status status) {
    const genlockSignal_info_t signal{0, status};
    ASSERT_EQ(device().BUSL_SetGenlockSignalInfoToData(&signal), ACK_OK);
  }
  int Status() {
    genlockSignal_info_t signal{};
    device().BUSL_GetGenlockSignalInfoFromData(&signal);
    return signal.status;
  }
  std::vector<int> LockStates(std::uint8_t slot) {
    std::vector<int> out;
    for (std::uint8_t k = 0; k < 4; ++k) out.push_back(data(slot, k).genLockStatus);
    return out;
  }
  // Carries the device number in the top byte. The event raised when a followed input changes has
  // argument 0 instead, which lets the tests tell which path raised it.
  QueuedEvent GenlockEvent() {
    return Event(12, 0x1105, static_cast<std::uint32_t>(root_->DeviceID) << 24);
  }
};

TEST_F(OutputGenlockStatus, TheScanOfTheOutputsDerivesTheDeviceStatus) {
  struct Need {
    std::uint8_t slot, connector, need, type;
  };
  // `stored` is the device status before the scan and `status` the one after it. Lock state 0 is
  // not locked, 1 locked and 3 failed. Only kOut is read in a pass; connectors of kOut2 count with
  // the state already held in memory, which is why a need on kOut2 can keep the device syncing
  // while the one on kOut is locked.
  const struct {
    const char *what;
    en_extSignalIn_status stored;
    std::vector<Need> needs;
    Bytes states;  // of the first output card
    int status;
  } cases[] = {
      {"the first needing genlock is not locked",
       EN_GENLOCK_SIGNAL_SYNCED,
       {{kOut, 1, 1, 1}, {kOut2, 0, 1, 1}},
       {1, 0, 1, 1},
       EN_GENLOCK_SIGNAL_SYNCING},
      {"locked ones go on to one not locked",
       EN_GENLOCK_SIGNAL_SYNCED,
       {{kOut, 0, 1, 2}, {kOut2, 3, 1, 2}},
       {1, 0, 0, 0},
       EN_GENLOCK_SIGNAL_SYNCING},
      {"all locked",
       EN_GENLOCK_SIGNAL_SYNCING,
       {{kOut, 0, 1, 1}, {kOut, 3, 1, 1}},
       {1, 0, 0, 1},
       EN_GENLOCK_SIGNAL_SYNCED},
      {"needing genlock without a type",
       EN_GENLOCK_SIGNAL_SYNCED,
       {{kOut, 2, 1, 0}},
       {1, 1, 1, 1},
       EN_GENLOCK_SIGNAL_FAILED},
      {"the card reports the lock failed",
       EN_GENLOCK_SIGNAL_SYNCED,
       {{kOut, 0, 1, 1}},
       {3, 0, 0, 0},
       EN_GENLOCK_SIGNAL_FAILED},
      {"no connector needs genlock",
       EN_GENLOCK_SIGNAL_SYNCED,
       {},
       {0, 0, 0, 0},
       EN_GENLOCK_SIGNAL_SYNCED},
      {"failed stays failed where none needs it",
       EN_GENLOCK_SIGNAL_FAILED,
       {},
       {1, 1, 1, 1},
       EN_GENLOCK_SIGNAL_FAILED},
      {"off is never changed",
       EN_GENLOCK_SIGNAL_OFF,
       {{kOut, 0, 1, 1}},
       {0, 0, 0, 0},
       EN_GENLOCK_SIGNAL_OFF},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one fixture, so needs left by the case before would otherwise take part in
    // this scan.
    for (std::uint8_t slot : {kOut, kOut2})
      for (std::uint8_t k = 0; k < 4; ++k) Needs(slot, k, 0, 0);
    for (const Need &n : c.needs) Needs(n.slot, n.connector, n.need, n.type);
    StoreStatus(c.stored);
    Events();
    Locks(kOut, c.states);
    EXPECT_EQ(UpdateInterfaceGenlockStatus(&device(), kOut), ACK_OK);
    // The states are stored whatever the needs are and even when the device status is off; needs
    // and status only decide what is derived from them.
    EXPECT_EQ(LockStates(kOut),
              (std::vector<int>{c.states[0], c.states[1], c.states[2], c.states[3]}));
    EXPECT_EQ(Status(), c.status);
    // An event goes out only when the derived status differs from the stored one, so repeated
    // scans of a steady system stay silent.
    EXPECT_EQ(Events(), c.status != static_cast<int>(c.stored)
                            ? std::vector<QueuedEvent>{GenlockEvent()}
                            : std::vector<QueuedEvent>{});
  }
}

TEST_F(OutputGenlockStatus, OnlyOutputSlotsAreRead) {
  // Includes the neighbours just outside the output range, to catch a bound that is off by one.
  const int slots[] = {kIn, 3, AUX_SLOT, OUTPUT_SLOT_FIRST - 1, OUTPUT_SLOT_LAST + 1, 255};
  StoreStatus(EN_GENLOCK_SIGNAL_SYNCED);
  Events();
  // Counts the requests of all slots, so a read sent to the wrong card would be noticed as well.
  const std::size_t requests = CardRequests().size();
  for (int slot : slots) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(UpdateInterfaceGenlockStatus(&device(), static_cast<std::uint8_t>(slot)),
              ACK_PROTOCOL_ID_NOTEXIST);
  }
  EXPECT_EQ(UpdateInterfaceGenlockStatus(nullptr, kOut), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(CardRequests().size(), requests);
  EXPECT_EQ(Status(), EN_GENLOCK_SIGNAL_SYNCED);
  EXPECT_TRUE(Events().empty());
}

TEST_F(OutputGenlockStatus, AFailedReadOfADfCardCountsAsNotLocked) {
  Needs(kOut, 0, 1, 1);
  StoreStatus(EN_GENLOCK_SIGNAL_SYNCING);
  Locks(kOut, {1, 1, 1, 1});
  ASSERT_EQ(UpdateInterfaceGenlockStatus(&device(), kOut), ACK_OK);
  // The card must be seen locked first, so that the zeros below can only come from the failed
  // read.
  ASSERT_EQ(LockStates(kOut), (std::vector<int>{1, 1, 1, 1}));
  ASSERT_EQ(Status(), EN_GENLOCK_SIGNAL_SYNCED);
  Events();

  Refuse(kOut, Addr(kOut, OUTPUT_GENLOCK_STATUS, 0), ACK_SUBCARD_VERIFY_ERROR);
  // The failure is not returned: the caller gets ACK_OK, all four states drop from 1 to 0, and the
  // status goes from synced to syncing.
  EXPECT_EQ(UpdateInterfaceGenlockStatus(&device(), kOut), ACK_OK);
  EXPECT_EQ(LockStates(kOut), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(Status(), EN_GENLOCK_SIGNAL_SYNCING);
  EXPECT_EQ(Events(), (std::vector<QueuedEvent>{GenlockEvent()}));
  EXPECT_EQ(log_.Count("UpdateOutputGenlockStatus ERROR: modeid[7746] slotId[" +
                       std::to_string(kOut) + "] state[50]"),
            1);
}

TEST_F(OutputGenlockStatus, OneReadOfEightBytesOfADfCard) {
  const std::size_t from = CardRequests(kOut2).size();
  ASSERT_EQ(UpdateInterfaceGenlockStatus(&device(), kOut2), ACK_OK);
  const std::vector<testsupport::InProcessChassis::Request> all = CardRequests(kOut2);
  ASSERT_EQ(all.size(), from + 1);
  EXPECT_EQ(all.back().addr, Addr(kOut2, OUTPUT_GENLOCK_STATUS, 0));
  // A single request covers the whole card, where a Q card needs one for each connector.
  EXPECT_EQ(all.back().len, 8);
}

TEST_F(OutputGenlockStatus, AQCardIsAskedPerConnectorAndItsCodesAreConverted) {
  // Kept on the card as the program keeps them; it answers 1 for not locked, 2 for locked,
  // 3 for failed and any other byte as it is.
  ASSERT_TRUE(chassis_->SetMemory(kQOut, vchassis::kOutputLock, {0, 1, 3, 7}));
  Needs(kQOut, 1, 1, 1);
  Needs(kQOut, 2, 1, 1);
  StoreStatus(EN_GENLOCK_SIGNAL_SYNCING);
  Events();
  const std::size_t from = CardRequests(kQOut).size();
  ASSERT_EQ(UpdateInterfaceGenlockStatus(&device(), kQOut), ACK_OK);
  EXPECT_EQ(LockStates(kQOut), (std::vector<int>{0, 1, 3, 1}));
  // Connector 1 locked, connector 2 failed.
  EXPECT_EQ(Status(), EN_GENLOCK_SIGNAL_FAILED);
  EXPECT_EQ(Events(), (std::vector<QueuedEvent>{GenlockEvent()}));
  const std::vector<testsupport::InProcessChassis::Request> all = CardRequests(kQOut);
  // The requests share one address; the connector is chosen by the data byte, which counts up from
  // 0.
  ASSERT_EQ(all.size(), from + SLOT_CONNECTOR_NUM);
  for (int i = 0; i < SLOT_CONNECTOR_NUM; ++i) {
    SCOPED_TRACE(i);
    const testsupport::InProcessChassis::Request &r = all[from + static_cast<std::size_t>(i)];
    EXPECT_EQ(r.addr, vchassis::kQLockRead);
    EXPECT_EQ(r.len, 1);
    ASSERT_FALSE(r.data.empty());
    EXPECT_EQ(r.data[0], i);
  }
  ExpectNoBadRequests();
}

// The opposite of the failed read of a DF card: the error is returned, and neither the connector
// states nor the device status are touched.
TEST_F(OutputGenlockStatus, AFailedReadOfAQCardAnswers18AndChangesNothing) {
  Needs(kQOut, 0, 1, 1);
  StoreStatus(EN_GENLOCK_SIGNAL_SYNCING);
  Locks(kQOut, {1, 1, 1, 1});
  ASSERT_EQ(UpdateInterfaceGenlockStatus(&device(), kQOut), ACK_OK);
  ASSERT_EQ(Status(), EN_GENLOCK_SIGNAL_SYNCED);
  Events();

  // The card now holds unlocked states, so a value that slipped through despite the refusal would
  // show as 0.
  Locks(kQOut, {0, 0, 0, 0});
  Refuse(kQOut, vchassis::kQLockRead, ACK_SUBCARD_VERIFY_ERROR);
  EXPECT_EQ(UpdateInterfaceGenlockStatus(&device(), kQOut), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(LockStates(kQOut), (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(Status(), EN_GENLOCK_SIGNAL_SYNCED);
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(log_.Count("ERR: read 0x1010100 err,ack=50"), 1);
}

TEST_F(OutputGenlockStatus, TheNormalScreensChecksFailTheStatusOrReportAnUnstableReference) {
  // On another output card than the one that reported, so that their own checks leave them.
  testsupport::FixtureScreen failed(kOut2, 0), unstable(kOut2, 1), fine(kOut2, 2);
  failed.screen->screenId = 1;
  failed.screen->screen_genlock_info.genlock_signal_info.status = EN_GENLOCK_SIGNAL_FAILED;
  unstable.screen->screenId = 4;
  unstable.screen->screen_Type = NorScreenType;
  unstable.screen->screen_genlock_info.genlock_fail = EN_FREQ_UNSTABLE;
  fine.screen->screenId = 5;
  fine.screen->screen_genlock_info.genlock_signal_info.status = EN_GENLOCK_SIGNAL_SYNCED;
  // The failed screen is left out at first, to show that an unstable reference raises an event but
  // does not by itself stop the status from becoming synced.
  testsupport::PlaceNormalScreens(*root_, {&unstable, &fine});
  Needs(kOut, 0, 1, 1);
  Locks(kOut, {1});
  StoreStatus(EN_GENLOCK_SIGNAL_SYNCING);
  Events();

  // The screen type goes into bits 8-15 and the screen number, here 4, into bits 16-23.
  const std::uint32_t unstable_arg = static_cast<std::uint32_t>(NorScreenType) << 8 | 4u << 16;
  ASSERT_EQ(UpdateInterfaceGenlockStatus(&device(), kOut), ACK_OK);
  EXPECT_EQ(Status(), EN_GENLOCK_SIGNAL_SYNCED);
  EXPECT_EQ(Events(), (std::vector<QueuedEvent>{Event(28, 0x1313, unstable_arg), GenlockEvent()}));

  // The failed screen stands before the unstable one, so the second event list shows that the walk
  // goes on after a failure. It also shows that an unstable reference is reported on each pass,
  // not just once.
  testsupport::PlaceNormalScreens(*root_, {&fine, &failed, &unstable});
  ASSERT_EQ(UpdateInterfaceGenlockStatus(&device(), kOut), ACK_OK);
  EXPECT_EQ(Status(), EN_GENLOCK_SIGNAL_FAILED);
  EXPECT_EQ(Events(), (std::vector<QueuedEvent>{Event(28, 0x1313, unstable_arg), GenlockEvent()}));
}

// The walk over the normal screens beside the list's writers.
using OutputGenlockThreads = OutputGenlockStatus;

// No connector needs genlock here, so the failed status can only come from the walk over the
// screens. That makes the status a marker for whether the walk has taken place.
TEST_F(OutputGenlockThreads, TheScreensAreWalkedWhileNoScreenIsCreatedOrDeleted) {
  testsupport::FixtureScreen failed(kOut2, 0);
  failed.screen->screen_genlock_info.genlock_signal_info.status = EN_GENLOCK_SIGNAL_FAILED;
  testsupport::PlaceNormalScreens(*root_, {&failed});
  StoreStatus(EN_GENLOCK_SIGNAL_SYNCED);
  BUSL_ScreenListManage &lists = *root_->ScreenListManage;
  const std::size_t requests = CardRequests(kOut).size();
  std::atomic<bool> done{false};
  en_err_code result = ACK_MANAGE_MIO_ERROR;
  // Declared outside the block so that it can be joined after the writer lock is released; a join
  // inside would wait for a thread that is itself waiting for the lock.
  std::thread poll;
  {
    // As a screen's creation or deletion holds it.
    MIO_LockGuard writer(lists.rwlock_normal, lists.rwlock_normal_name, EN_LOCK_W);
    poll = std::thread([&] {
      result = UpdateInterfaceGenlockStatus(&device(), kOut);
      done = true;
    });
    // The card is read before the walk; the walk then waits for the writer.
    while (CardRequests(kOut).size() == requests)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Gives a walk that ignored the lock enough time to finish and be noticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // EXPECT and not ASSERT: leaving the test here would destroy a thread that is still joinable,
    // which ends the whole program.
    EXPECT_FALSE(done.load());
    EXPECT_EQ(Status(), EN_GENLOCK_SIGNAL_SYNCED);
  }
  // `result` is not atomic, so it may be read only after the join.
  poll.join();
  EXPECT_EQ(result, ACK_OK);
  EXPECT_EQ(Status(), EN_GENLOCK_SIGNAL_FAILED);
}

// ---------------------------------------------------------------------------------------
// Following an input

TEST_F(OutputGenlockStatus, ATimingChangeOfTheFollowedInputMarksTheGenlockSyncing) {
  const std::uint32_t followed = Id(kIn, 1);
  // The change always concerns kIn connector 1. It takes effect only if the type is
  // EN_GENLOCK_INPUT, the configured interface is the same one, the change flag is set and the
  // status is not syncing yet. The device byte is ignored in the comparison: followed | 0x1000000
  // still matches.
  const struct {
    const char *what;
    int type;
    std::uint32_t configured;
    std::uint8_t changed;
    en_extSignalIn_status before;
    bool follows;
  } cases[] = {
      {"the followed input changed", EN_GENLOCK_INPUT, followed, 1, EN_GENLOCK_SIGNAL_SYNCED, true},
      {"with the device byte", EN_GENLOCK_INPUT, followed | 0x1000000u, 1, EN_GENLOCK_SIGNAL_FAILED,
       true},
      {"syncing already", EN_GENLOCK_INPUT, followed, 1, EN_GENLOCK_SIGNAL_SYNCING, false},
      {"another input", EN_GENLOCK_INPUT, Id(kIn, 0), 1, EN_GENLOCK_SIGNAL_SYNCED, false},
      {"the external reference", EN_GENLOCK_GENLOCK, followed, 1, EN_GENLOCK_SIGNAL_SYNCED, false},
      {"no change", EN_GENLOCK_INPUT, followed, 0, EN_GENLOCK_SIGNAL_SYNCED, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(device().genlockData->SetInt("type", c.type));
    ASSERT_TRUE(device().genlockData->SetInt("interfaceId", static_cast<int>(c.configured)));
    StoreStatus(c.before);
    Events();
    InterfaceTimingChangeInfo change{c.changed, followed, 6000};
    EXPECT_EQ(im().Func_SetGenlockFollowInput(change), ACK_OK);
    EXPECT_EQ(Status(), c.follows ? EN_GENLOCK_SIGNAL_SYNCING : c.before);
    // Expected with argument 0, without the device number that GenlockEvent() adds.
    EXPECT_EQ(Events(), c.follows ? std::vector<QueuedEvent>{Event(12, 0x1105, 0)}
                                  : std::vector<QueuedEvent>{});
  }
}

// The re-apply's pass stores the state it finds and raises its own event: without a normal
// screen it fails, and the failure stays rather than being marked syncing after it.
TEST_F(OutputGenlockStatus, AFailureTheReapplyStoresStays) {
  // An empty list is placed, so the re-apply has a list to look through but finds no screen in it.
  testsupport::PlaceNormalScreens(*root_, {});
  ASSERT_TRUE(device().genlockData->SetInt("type", EN_GENLOCK_INPUT));
  ASSERT_TRUE(device().genlockData->SetInt("interfaceId", static_cast<int>(Id(kIn, 1))));
  // Off is included because the re-apply does replace it by failed, although the scan of the
  // outputs leaves an off status alone.
  for (const en_extSignalIn_status before : {EN_GENLOCK_SIGNAL_SYNCED, EN_GENLOCK_SIGNAL_OFF}) {
    SCOPED_TRACE(before);
    StoreStatus(before);
    Events();
    EXPECT_EQ(im().Func_SetGenlockFollowInput({1, Id(kIn, 1), 6000}), ACK_OK);
    EXPECT_EQ(Status(), EN_GENLOCK_SIGNAL_FAILED);
    // Exactly one event, with the device number: a later marking as syncing would have added one
    // with argument 0.
    EXPECT_EQ(Events(), std::vector<QueuedEvent>{GenlockEvent()});
  }
}

}  // namespace
