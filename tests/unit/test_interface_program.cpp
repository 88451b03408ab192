// Card programming of interfaces against the in-process chassis: image format, colour
// correction, gamma and range; the copy of image quality and colour; the test pattern;
// input and output timing with the serial link and the picture's place in it, the 3G-SDI
// checks and level; the copy timing; and what a card's refusal leaves of each sequence.
// Payloads are spelled out byte by byte; Q cards' as the card access layer converts them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "BUSL_CardAddress.h"
#include "BUSL_InterfaceManage.h"
#include "InterfaceOnChassis.h"
#include "MIO_JSON.h"
#include "TestSupport.h"

namespace {

using testsupport::InProcessChassis;
using testsupport::Json;
using testsupport::Render;
using testsupport::Stored;
using testsupport::WriteFile;
using Bytes = std::vector<std::uint8_t>;
using D = BUSL_InterfaceData;

// These slots are filled by SetUp; the trailing notes give the model placed in each. kDpHdmi and
// kQ hold the same model number, and only the family flag in SetUp tells them apart.
constexpr std::uint8_t kIn = INPUT_SLOT_FIRST;           // 0x7701
constexpr std::uint8_t kSl = OUTPUT_SLOT_FIRST;          // 0x7746
constexpr std::uint8_t kDpHdmi = OUTPUT_SLOT_FIRST + 1;  // 0x774C
constexpr std::uint8_t kSdi = OUTPUT_SLOT_FIRST + 2;     // 0x774E
constexpr std::uint8_t kQ = OUTPUT_SLOT_FIRST + 3;       // 0x774C of the Q family
constexpr std::uint8_t kDvi = OUTPUT_SLOT_FIRST + 4;     // 0x7747
constexpr std::uint8_t k12g = OUTPUT_SLOT_FIRST + 5;     // 0x774F

// The refusal tests arm this code on a card address and expect it back unchanged, which shows that
// the answer is the card's own and not one made by the manager.
constexpr en_err_code kSlotIdRefused = ACK_SUBCARD_SLOTID_ERROR;  // 52

// The slot goes into bits 16 and up, the connector into bits 8 to 15, and the low byte stays 0:
// slot 2, connector 1 gives 0x00020100.
std::uint32_t Id(int slot, int connector) {
  return static_cast<std::uint32_t>(slot) << 16 | static_cast<std::uint32_t>(connector) << 8;
}

// Little-endian fields in order, as a card reads them.
struct Le {
  // Each call appends to this buffer and returns the builder, so the order of the calls in a chain
  // is the order of the bytes on the link.
  Bytes b;
  Le &u8(int v) {
    b.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  // Low byte first: 300 is 0x012C and becomes 2C 01. Bits above the sixteenth are dropped by the
  // masks.
  Le &u16(int v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
  // The low half goes first, so 1 becomes 01 00 00 00.
  Le &u32(std::uint32_t v) {
    return u16(static_cast<int>(v & 0xFFFF)).u16(static_cast<int>(v >> 16));
  }
  // Lets a finished chain be returned or passed wherever Bytes is expected, without a closing
  // call.
  operator Bytes() const { return b; }
};

// A timing as the preset-timing object holds it.
struct Timing {
  // The order matters, as the tests fill this by position: total, active, sync and front porch for
  // each direction, then the refresh in hundredths of a hertz. The back porch is not held; it is
  // what remains, for k1080p 2200 - 1920 - 44 - 88 = 148 across and 1125 - 1080 - 5 - 8 = 32 down.
  int ht, ha, hs, hf, vt, va, vs, vf, freq;
  // Defaulted so that nine values make a complete timing. A row with twelve values goes on through
  // both polarities to the interlace flag, as the 1080i rows do.
  int hpol = 0, vpol = 0, interlaced = 0, compat = 0;
};
// 1920 x 1080 at 60 Hz, every porch 5 or more: sent as it is.
constexpr Timing k1080p{2200, 1920, 44, 88, 1125, 1080, 5, 8, 6000};

// All thirteen fields are written, so merging the result replaces every value an earlier case left
// behind and no case depends on the one before it.
std::string TimingJson(const Timing &t) {
  // The keys and thirteen numbers of five digits stay well under 400 characters, so snprintf cuts
  // nothing off.
  char out[400];
  std::snprintf(
      out, sizeof out,
      R"({"interlaced":%d,"refresh":%d,"compatMode":%d,)"
      R"("horizontal":{"totalTime":%d,"addTime":%d,"sync":%d,"frontPorch":%d,"syncPolarity":%d},)"
      R"("vertical":{"totalTime":%d,"addTime":%d,"sync":%d,"frontPorch":%d,"syncPolarity":%d}})",
      t.interlaced, t.freq, t.compat, t.ht, t.ha, t.hs, t.hf, t.hpol, t.vt, t.va, t.vs, t.vf,
      t.vpol);
  return out;
}
// The 20-byte output (and serial-link) timing.
Bytes Output20(const Timing &t) {
  // Nine 16-bit fields make 18 bytes. The polarity byte has horizontal in bit 0 and vertical in
  // bit 1, so both set give 3, and a constant 2 closes the record. The interlace flag and the
  // compatibility mode are not part of this form.
  return Le()
      .u16(t.ht)
      .u16(t.ha)
      .u16(t.hs)
      .u16(t.hf)
      .u16(t.vt)
      .u16(t.va)
      .u16(t.vs)
      .u16(t.vf)
      .u16(t.freq)
      .u8(t.hpol | t.vpol << 1)
      .u8(2);
}
// The 21-byte 3G-SDI form: the same and the interlace flag.
Bytes Sdi21(const Timing &t) {
  Bytes b = Output20(t);
  b.push_back(static_cast<std::uint8_t>(t.interlaced));
  return b;
}
// The end is the start plus the picture size, not the last pixel: a 1920 x 1080 picture placed at
// 4, 4 ends at 1924, 1084.
Bytes Pose(int h_start, int v_start, int h_end, int v_end) {
  return Le().u16(h_start).u16(v_start).u16(h_end).u16(v_end);
}

// One card request as the link carried it; an address of -1 stands for a global update.
struct Sent {
  // Signed, so that -1 can never be mistaken for the 32-bit address of a real card request.
  long addr;
  Bytes data;
  // Compares address and payload together, so one EXPECT_EQ on two vectors checks the number, the
  // order and the content of the requests.
  bool operator==(const Sent &) const = default;
};
// Found by gtest when a comparison fails. The bytes are cast to int because a stream would print
// uint8_t as characters, and std::dec is restored because std::hex stays set on the stream.
std::ostream &operator<<(std::ostream &os, const Sent &s) {
  if (s.addr < 0) return os << "{update}";
  os << "{0x" << std::hex << s.addr << ":";
  for (std::uint8_t b : s.data) os << " " << static_cast<int>(b);
  return os << std::dec << "}";
}
// Updates carry no address or data worth comparing, so Timeline puts this one value in for each of
// them and the expected lists use it too.
const Sent kUpdate{-1, {}};

// Most tests here follow one pattern: put settings into the objects without programming, take a
// Mark, call the function under test, and compare SentTo with the exact list of requests. Only the
// copy timing tests need Timeline, because global updates are not card requests.
class InterfaceProgram : public testsupport::InterfaceOnChassis {
 protected:
  void SetUp() override {
    InterfaceOnChassis::SetUp();
    root_->BoxManage_LoadFinshFlag = 1;  // global updates reach the chassis
    // A third value of true places a card of the Q family; without it kQ would be
    // indistinguishable from kDpHdmi and its payloads would not be converted.
    Place({{kIn, 0x7701},
           {kSl, 0x7746},
           {kDpHdmi, 0x774C},
           {kSdi, 0x774E},
           {kQ, 0x774C, true},
           {kDvi, 0x7747},
           {k12g, 0x774F}});
  }
  // The check for bad requests comes before the base class tears down, and it applies to every
  // test, including those that expect a refusal.
  void TearDown() override {
    ExpectNoBadRequests();
    InterfaceOnChassis::TearDown();
  }

  // The address depends on the slot, its model, the function code and the channel, so expected
  // addresses are worked out per slot and cannot be shared between cards.
  long Addr(std::uint8_t slot, en_func_module code, int channel) {
    return GetSubCardProtoAddr(slot, Model(slot), code, static_cast<std::uint8_t>(channel), 0, 0);
  }
  // An output-card write as the card access layer sends it, converted for the slot's family.
  Sent Out(std::uint8_t slot, en_func_module code, int channel, Bytes payload) {
    // The request is built and converted by the same functions the program uses, so tests can
    // state the payload in its unconverted form for either family.
    pro_subcard_t r = BUSL_CardRequest(code, Model(slot), slot, static_cast<en_ch_num>(channel),
                                       payload.data(), static_cast<std::uint32_t>(payload.size()));
    // A converted Q record can be longer than the payload by its head, hence the extra room. The
    // buffer has to live until the bytes are copied out below, as the request may point into it.
    Bytes work(payload.size() + Q_RECORD_HEAD);
    std::uint32_t addr = 0;
    EXPECT_EQ(write_analyse_conv_addr_data(r, get_subcard_sys_version(r), &addr, work.data(),
                                           work.size()),
              ACK_OK);
    // Address and data are read after the conversion, from the request and not from the payload,
    // since the conversion can change both.
    const std::uint8_t *data = r.subcard_info.pdata;
    return {addr, Bytes(data, data + r.subcard_info.data_len)};
  }
  // An input-card write: the address as it stands.
  Sent In(std::uint8_t slot, en_func_module code, int channel, Bytes payload) {
    // Used for the input-only codes. The colour correction of an input card is built with Out
    // instead.
    return {Addr(slot, code, channel), std::move(payload)};
  }
  // The position in the slot's request list before an action. SentTo with this value leaves out
  // what earlier steps of the same test have sent.
  std::size_t Mark(std::uint8_t slot) { return CardRequests(slot).size(); }
  // The slot's card requests from request `from` on.
  std::vector<Sent> SentTo(std::uint8_t slot, std::size_t from) {
    std::vector<Sent> out;
    const auto requests = CardRequests(slot);
    for (std::size_t n = from; n < requests.size(); ++n)
      out.push_back({requests[n].addr, requests[n].data});
    return out;
  }
  // The slot's card requests and the global updates, in order, with a read behind them so
  // that the unanswered update writes are recorded.
  std::vector<Sent> Timeline(std::uint8_t slot) {
    std::uint8_t version[7];
    chassis_->link()->readBackBoard(AUX_ADDR_VERSION, version, sizeof version);
    std::vector<Sent> out;
    // Both kinds are fetched in one call to keep their order relative to each other. An update
    // names no slot, so it is kept for any slot asked for, while card requests of other slots are
    // dropped.
    for (const InProcessChassis::Request &r : chassis_->RequestsOf({"card", "update"})) {
      if (r.kind == "update") out.push_back(kUpdate);
      if (r.kind == "card" && r.slot == slot) out.push_back({r.addr, r.data});
    }
    return out;
  }
  // Arms one refusal: the chassis answers the next request to this address with the given code.
  // Tests that loop over refusals rely on it being spent by then, as a later case sends to the
  // same address and expects success. A failed ASSERT here leaves only this helper, not the
  // calling test.
  void Refuse(std::uint8_t slot, long addr, int ack) {
    ASSERT_EQ(
        chassis_->Command(R"({"cmd":"refuse","slot":)" + std::to_string(slot) + R"(,"addr":)" +
                          std::to_string(addr) + R"(,"ack":)" + std::to_string(ack) + "}"),
        R"({"ok":true})");
  }

  // The item merged into one setting object, as an update would, without programming.
  void Merge(std::uint8_t slot, std::uint8_t k, BUSL_InterfaceClass field,
             const std::string &item) {
    // Keys that are not in the item keep their value, so a test can set everything once and then
    // change gamma or hue alone. Nothing is saved or sent by this.
    MIO_JSONPtr json = Json(item);
    BUSL_InterfaceHold hold(im(), slot, k);
    ASSERT_TRUE(hold.Class(field)->JsonToData(json.get()));
  }
  // Only stores the timing in memory; the cards see it when a test calls the function that
  // programs it.
  void SetTiming(std::uint8_t slot, std::uint8_t k, const Timing &t) {
    Merge(slot, k, &D::presetTimingData, TimingJson(t));
  }
  // One setting object replaced by one made from a template with only these keys, so that
  // the others are missing.
  void Without(std::uint8_t slot, std::uint8_t k, BUSL_InterfaceClass field,
               const std::string &node) {
    // Each partial object gets a template file of its own, so a second call in the same test does
    // not overwrite the template an earlier object was made from.
    const std::string path = "./node/partial" + std::to_string(partials_++) + ".json";
    WriteFile(path, node);
    DAT_DataClass *partial = DAT_DataClassCreateFromNode(path.c_str());
    ASSERT_NE(partial, nullptr);
    // The hold covers the whole exchange, from disposing of the old object to putting in the new
    // one, so the connector is not used in between.
    BUSL_InterfaceHold hold(im(), slot, k);
    (hold.data().*field)->Dispose();
    // From here on the connector has the new object in place of the disposed one, and this helper
    // must not dispose of it.
    hold.data().*field = partial;
  }
  // Image quality values that differ from each other and from the defaults.
  void DistinctQuality(std::uint8_t slot, std::uint8_t k) {
    // With every value different, two swapped fields show up in the payload. Hue -5 also proves
    // the sign: as 16 bits it is 0xFFFB, sent as FB FF. Gamma 300 needs both of its bytes, 2C 01.
    Merge(slot, k, &D::imageQualityData,
          R"({"brightness":{"all":10,"R":11,"G":12,"B":13},"contrast":{"all":20,"R":21,"G":22,)"
          R"("B":23},"saturation":30,"hue":-5,"gamma":300})");
  }

 private:
  // Names the template files of Without. It starts at 0 in each test, since gtest builds a new
  // fixture object for each.
  int partials_ = 0;
};

// ---------------------------------------------------------------------------------------
// Image format and colour

TEST_F(InterfaceProgram, OutputImageFormatMapsTheColourSpaceThenRefreshesTheColourCorrection) {
  DistinctQuality(kSl, 1);
  // The first two format bytes come from the colour space, the third is the depth and the rest are
  // 0. Space 2 with depth 10 gives 00 01 0A, while 255 gives FF FF. Spaces 4 and 254 have no
  // mapping and are refused.
  const struct {
    int space, depth;
    Bytes format;  // empty: refused with 17
  } cases[] = {
      {2, 10, {0x00, 0x01, 0x0A, 0x00, 0x00, 0x00}},
      {0, 8, {0x00, 0x00, 0x08, 0x00, 0x00, 0x00}},
      {1, 12, {0x01, 0x01, 0x0C, 0x00, 0x00, 0x00}},
      {3, 10, {0x03, 0x01, 0x0A, 0x00, 0x00, 0x00}},
      {255, 255, {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00}},
      {4, 10, {}},
      {254, 8, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.space) + "/" + std::to_string(c.depth));
    Merge(kSl, 1, &D::color_space_data, "{\"presetColorSpace\":" + std::to_string(c.space) + "}");
    Merge(kSl, 1, &D::color_depth_data, "{\"presetColorDepth\":" + std::to_string(c.depth) + "}");
    // Taken after both merges and anew for each case, so that the comparison sees only the
    // requests of one call.
    const std::size_t from = Mark(kSl);
    if (c.format.empty()) {
      // Not even the colour correction.
      EXPECT_EQ(im().Func_SetInterfaceImageInfo(kSl, 1, 0), ACK_MANAGE_DATA_MISMATCH);
      EXPECT_EQ(SentTo(kSl, from), std::vector<Sent>{});
      continue;
    }
    EXPECT_EQ(im().Func_SetInterfaceImageInfo(kSl, 1, 0), ACK_OK);
    // Two zeros, brightness for all, R, G and B, the same four for contrast, saturation, and hue
    // as a signed 16-bit value. Depth and colour space follow.
    Bytes csc = {0, 0, 10, 11, 12, 13, 20, 21, 22, 23, 30, 0xFB, 0xFF};  // hue -5
    csc.push_back(static_cast<std::uint8_t>(c.depth));
    // The correction carries the colour space as stored, not as mapped for the format: for space 2
    // it ends in 0A 02 although the format record began with 00 01.
    csc.push_back(static_cast<std::uint8_t>(c.space));
    EXPECT_EQ(SentTo(kSl, from),
              (std::vector<Sent>{Out(kSl, SETIMAGE, 1, c.format), Out(kSl, CSC, 1, csc)}));
  }
}

TEST_F(InterfaceProgram, MissingColourKeysTakeTheDefaultsOfTheCardKind) {
  // An empty template leaves objects that exist but hold no key at all, which is a different case
  // from a missing object.
  for (std::uint8_t slot : {kIn, kSl}) {
    Without(slot, 2, &D::color_depth_data, "{}");
    Without(slot, 2, &D::color_space_data, "{}");
  }
  // An input: depth 255 to the card, and a colour correction with 255 / 255.
  std::size_t from = Mark(kIn);
  EXPECT_EQ(im().Func_SetInterfaceImageInfo(kIn, 2, 0), ACK_OK);
  EXPECT_EQ(SentTo(kIn, from), (std::vector<Sent>{In(kIn, INPUT_COLOR_DEPTH, 2, {0xFF})}));
  from = Mark(kIn);
  // The nine values of 50 in the expected record are the eight levels and the saturation of the
  // template; only the closing depth and colour space come from the defaults for missing keys.
  EXPECT_EQ(im().Func_SetInterfaceImageQuality(kIn, 2, 0, 0), ACK_OK);
  EXPECT_EQ(SentTo(kIn, from),
            (std::vector<Sent>{
                Out(kIn, CSC, 2, {0, 0, 50, 50, 50, 50, 50, 50, 50, 50, 50, 0, 0, 0xFF, 0xFF})}));
  // An output: format depth 0 and RGB, its colour correction 8-bit RGB.
  from = Mark(kSl);
  // The same missing depth is read with two defaults: 0 in the format record and 8 in the colour
  // correction. A shared default would break one of the two.
  EXPECT_EQ(im().Func_SetInterfaceImageInfo(kSl, 2, 0), ACK_OK);
  EXPECT_EQ(SentTo(kSl, from),
            (std::vector<Sent>{
                Out(kSl, SETIMAGE, 2, {0, 0, 0, 0, 0, 0}),
                Out(kSl, CSC, 2, {0, 0, 50, 50, 50, 50, 50, 50, 50, 50, 50, 0, 0, 8, 0})}));
}

// Space 4 would be refused on an output. Here it changes nothing, and the call ends after one
// single-byte request with no colour correction behind it.
TEST_F(InterfaceProgram, AnInputsImageFormatIsItsDepthAlone) {
  Merge(kIn, 0, &D::color_depth_data, R"({"presetColorDepth":10})");
  Merge(kIn, 0, &D::color_space_data, R"({"presetColorSpace":4})");  // no check on inputs
  const std::size_t from = Mark(kIn);
  EXPECT_EQ(im().Func_SetInterfaceImageInfo(kIn, 0, 0), ACK_OK);
  EXPECT_EQ(SentTo(kIn, from), (std::vector<Sent>{In(kIn, INPUT_COLOR_DEPTH, 0, {0x0A})}));
}

TEST_F(InterfaceProgram, QCardsTakeTheLongColourCorrectionAndNoGamma) {
  DistinctQuality(kQ, 2);
  // The long form has no place for the depth, so the 10 set here must not turn up at the end of
  // the record as it does on other cards.
  Merge(kQ, 2, &D::color_depth_data, R"({"presetColorDepth":10})");
  const std::size_t from = Mark(kQ);
  // The last argument says that the gamma changed. One request in the answer therefore shows that
  // the family, not the flag, keeps the gamma from being sent.
  EXPECT_EQ(im().Func_SetInterfaceImageQuality(kQ, 2, 0, 1), ACK_OK);
  // Connector, two zeros, the eight levels, saturation, hue, 6500 K, three zero gains.
  const Bytes csc = {2, 0, 0, 10, 11, 12, 13, 20, 21, 22, 23, 30, 0xFB, 0xFF, 0x64, 0x19, 0, 0, 0};
  EXPECT_EQ(SentTo(kQ, from), (std::vector<Sent>{Out(kQ, CSC, 2, csc)}));
}

TEST_F(InterfaceProgram, DfGammaFollowsOnlyAChangeTheCardAcceptedTheColourCorrectionFor) {
  DistinctQuality(kSl, 0);
  const Bytes csc = {0, 0, 10, 11, 12, 13, 20, 21, 22, 23, 30, 0xFB, 0xFF, 8, 0};
  // Two zeros, then the gamma as 16 bits: 300 is 0x012C.
  const Sent gamma = Out(kSl, GAMMA_CMD, 0, {0, 0, 0x2C, 0x01});  // 300
  // The gamma is sent only when the flag is set and the correction before it was accepted. A
  // refused request still reaches the card, so it stays in the expected list, and the card's code
  // becomes the answer of the call.
  const struct {
    const char *what;
    std::uint8_t changed;
    en_func_module refused;  // RES: none
    en_err_code answer;
    std::vector<Sent> sent;
  } cases[] = {
      {"unchanged", 0, RES, ACK_OK, {Out(kSl, CSC, 0, csc)}},
      {"changed", 1, RES, ACK_OK, {Out(kSl, CSC, 0, csc), gamma}},
      {"correction refused", 1, CSC, static_cast<en_err_code>(3), {Out(kSl, CSC, 0, csc)}},
      {"gamma refused", 1, GAMMA_CMD, static_cast<en_err_code>(3), {Out(kSl, CSC, 0, csc), gamma}},
  };
  Merge(kSl, 0, &D::color_depth_data, R"({"presetColorDepth":8})");
  Merge(kSl, 0, &D::color_space_data, R"({"presetColorSpace":0})");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Armed inside the loop, just before the call, because a refusal is used up by the request it
    // hits.
    if (c.refused != RES) Refuse(kSl, Addr(kSl, c.refused, 0), 3);
    const std::size_t from = Mark(kSl);
    EXPECT_EQ(im().Func_SetInterfaceImageQuality(kSl, 0, 0, c.changed), c.answer);
    EXPECT_EQ(SentTo(kSl, from), c.sent);
  }

  // The image-quality update says whether the gamma changed.
  const struct {
    const char *item;
    std::size_t requests;
  } updates[] = {{R"({"gamma":250})", 2}, {R"({"gamma":250,"hue":7})", 1}, {R"({"hue":8})", 1}};
  for (const auto &u : updates) {
    SCOPED_TRACE(u.item);
    const std::size_t from = Mark(kSl);
    MIO_JSONPtr item = Json(u.item);
    EXPECT_EQ(im().DAT_UpdateInterfaceImageQuality(kSl, 0, 0, item.get()), ACK_OK);
    EXPECT_EQ(SentTo(kSl, from).size(), u.requests);
  }
}

// Values 0 and 1 pass through and anything else becomes 2, so both 7 and 255 are sent as 2.
TEST_F(InterfaceProgram, ColourRangeReachesInputCardsAsZeroOneOrTwo) {
  const struct {
    int range;
    std::uint8_t sent;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {7, 2}, {255, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.range);
    Merge(kIn, 1, &D::color_range_data, "{\"presetColorRange\":" + std::to_string(c.range) + "}");
    const std::size_t from = Mark(kIn);
    EXPECT_EQ(im().func_set_interface_color_range(kIn, 1, 0), ACK_OK);
    EXPECT_EQ(SentTo(kIn, from), (std::vector<Sent>{In(kIn, INPUT_COLOR_RANGE, 1, {c.sent})}));
  }
  // Outputs and connectors of no kind: nothing, and 0.
  for (int type : {INTERFACE_OUTPUT, INTERFACE_AUX_OUTPUT, INTERFACE_MVR_OUTPUT, INTERFACE_IDLE}) {
    SCOPED_TRACE(type);
    // Changes only what the connector is said to be; the card in the slot stays the same. The
    // range below is set to a real value so that a wrongly sent request would be seen.
    ASSERT_TRUE(data(kSl, 1).generalData->SetInt("type", type));
    Merge(kSl, 1, &D::color_range_data, R"({"presetColorRange":1})");
    const std::size_t from = Mark(kSl);
    EXPECT_EQ(im().func_set_interface_color_range(kSl, 1, 0), ACK_OK);
    EXPECT_EQ(SentTo(kSl, from), std::vector<Sent>{});
  }
}

// The destination comes first in the argument list and the source second: connector 1 is copied
// onto connector 0. Both start equal, so each merge creates exactly one difference.
TEST_F(InterfaceProgram, ImageQualityCopyTakesAGammaDifferenceInMemoryAndTheRestIntoTheFile) {
  DistinctQuality(kSl, 1);
  DistinctQuality(kSl, 0);
  // Kept because the pointer in the connector is cleared further down and has to be put back.
  DAT_DataClass *copy = data(kSl, 0).imageQualityData;
  // The saved text before the copy; comparing it afterwards shows that the gamma was taken in
  // memory without touching the file.
  const std::string file_before = Stored(copy);
  const std::size_t from = Mark(kSl);

  // Gamma alone differs: copied in memory, the flag set, nothing saved, 0.
  Merge(kSl, 1, &D::imageQualityData, R"({"gamma":400})");
  std::uint8_t gamma_changed = 0;
  EXPECT_EQ(im().Func_CopyInterfaceImageQualityPara(kSl, 0, 0, kSl, 1, 0, &gamma_changed), ACK_OK);
  EXPECT_EQ(gamma_changed, 1);
  EXPECT_EQ(copy->GetInt("gamma", -1), 400);
  EXPECT_EQ(Stored(copy), file_before);

  // Hue alone differs: all ten values taken, saved with the gamma, 17.
  Merge(kSl, 1, &D::imageQualityData, R"({"hue":45})");
  gamma_changed = 0;
  // The gammas are equal by now from the copy above, so the flag must stay 0. The mismatch code is
  // not a failure here: it reports that something other than the gamma differed and was taken.
  EXPECT_EQ(im().Func_CopyInterfaceImageQualityPara(kSl, 0, 0, kSl, 1, 0, &gamma_changed),
            ACK_MANAGE_DATA_MISMATCH);
  EXPECT_EQ(gamma_changed, 0);
  EXPECT_EQ(Render(copy), Render(data(kSl, 1).imageQualityData));
  EXPECT_EQ(Stored(copy), Render(copy));
  EXPECT_EQ(SentTo(kSl, from), std::vector<Sent>{}) << "a copy programs nothing";

  // A missing object answers 19 before a connector without capacity answers 0.
  Capacity(kSl, 1, EN_INTERFACE_CAPACITY_MODE_UNVAILD);
  // Asked first with both objects present, so that the 0 is known to come from the missing
  // capacity. The next call has both conditions at once, and the missing object wins.
  EXPECT_EQ(im().Func_CopyInterfaceImageQualityPara(kSl, 0, 0, kSl, 1, 0, &gamma_changed), ACK_OK);
  data(kSl, 0).imageQualityData = nullptr;
  EXPECT_EQ(im().Func_CopyInterfaceImageQualityPara(kSl, 0, 0, kSl, 1, 0, &gamma_changed),
            ACK_MANAGE_RAM_ERROR);
  // Put back so that the teardown finds the connector complete and the object is not lost.
  data(kSl, 0).imageQualityData = copy;
}

// Source connector 1, destination connector 3. All values differ from one another, so a preset
// taken for an actual value would show.
TEST_F(InterfaceProgram, ColourCopyTakesPresetAndActualValuesInMemoryOnly) {
  Merge(kSl, 1, &D::color_space_data, R"({"presetColorSpace":2,"actualColorSpace":3})");
  Merge(kSl, 1, &D::color_depth_data, R"({"presetColorDepth":10,"actualColorDepth":12})");
  Merge(kSl, 1, &D::color_range_data, R"({"presetColorRange":1,"actualColorRange":2})");
  const BUSL_InterfaceClass fields[] = {&D::color_space_data, &D::color_depth_data,
                                        &D::color_range_data};
  // The files as they stand before the copy. They must read the same afterwards even though the
  // objects in memory have changed.
  std::vector<std::string> stored;
  for (BUSL_InterfaceClass field : fields) stored.push_back(Stored(data(kSl, 3).*field));
  const std::size_t from = Mark(kSl);
  EXPECT_EQ(im().func_set_color_copy(kSl, 1, 3, 0), ACK_OK);
  for (std::size_t n = 0; n < std::size(fields); ++n) {
    EXPECT_EQ(Render(data(kSl, 3).*fields[n]), Render(data(kSl, 1).*fields[n]));
    EXPECT_EQ(Stored(data(kSl, 3).*fields[n]), stored[n]);
  }
  EXPECT_EQ(SentTo(kSl, from), std::vector<Sent>{});

  // A missing object ends the copy there with 19; the objects before it are taken.
  Merge(kSl, 1, &D::color_space_data, R"({"presetColorSpace":1})");
  Merge(kSl, 1, &D::color_depth_data, R"({"presetColorDepth":8})");
  DAT_DataClass *range = data(kSl, 1).color_range_data;
  // Range is the last of the three to be copied. With its source gone, the new space and depth
  // must still arrive, which shows that the copy works in the order space, depth, range and undoes
  // nothing.
  data(kSl, 1).color_range_data = nullptr;
  EXPECT_EQ(im().func_set_color_copy(kSl, 1, 3, 0), ACK_MANAGE_RAM_ERROR);
  data(kSl, 1).color_range_data = range;
  EXPECT_EQ(data(kSl, 3).color_space_data->GetInt("presetColorSpace", -1), 1);
  EXPECT_EQ(data(kSl, 3).color_depth_data->GetInt("presetColorDepth", -1), 8);
}

// ---------------------------------------------------------------------------------------
// Test pattern

TEST_F(InterfaceProgram, TestPatternRecordTakesConvertedSettingsAndThePresetSize) {
  SetTiming(kSl, 2, {1650, 1280, 40, 110, 750, 720, 5, 5, 6000});
  // Settings whose stored and sent forms differ: type 256 is sent as mode 0x20, and brightness and
  // speed are converted as well. The picture size is not a pattern setting; it is read from the
  // timing set above.
  Merge(kSl, 2, &D::testPatternData,
        R"({"type":256,"bright":1,"gridLineWidth":3,"speed":2,"grid":300})");
  const std::size_t from = Mark(kSl);
  EXPECT_EQ(im().Func_SetInterfaceTestPattern(kSl, 2, 0, 0), ACK_OK);
  // Mode 0x20, bright 3 - 1, width 3, speed 5 - 2, 1280 x 720, grid 300.
  EXPECT_EQ(
      SentTo(kSl, from),
      (std::vector<Sent>{Out(kSl, TEST_PATTERN, 2,
                             {0x20, 0x00, 0x02, 0x03, 0x03, 0x00, 0x05, 0xD0, 0x02, 0x2C, 0x01})}));

  // Brightness counts down, speed runs the other way with 0 kept.
  const struct {
    int bright, speed;
    std::uint8_t sent_bright, sent_speed;
  } cases[] = {{0, 0, 3, 0}, {3, 1, 0, 4}, {2, 4, 1, 1}, {1, 5, 2, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.bright) + "/" + std::to_string(c.speed));
    Merge(
        kSl, 2, &D::testPatternData,
        "{\"bright\":" + std::to_string(c.bright) + ",\"speed\":" + std::to_string(c.speed) + "}");
    const std::size_t at = Mark(kSl);
    EXPECT_EQ(im().Func_SetInterfaceTestPattern(kSl, 2, 0, 0), ACK_OK);
    const std::vector<Sent> sent = SentTo(kSl, at);
    // The length checks have to be fatal, as the lines below index into the request and its data.
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].data.size(), 11u);
    // Bytes 0 and 1 are the mode, byte 2 the brightness, byte 3 the line width and byte 4 the
    // speed.
    EXPECT_EQ(sent[0].data[2], c.sent_bright);
    EXPECT_EQ(sent[0].data[4], c.sent_speed);
  }
}

TEST_F(InterfaceProgram, TestPatternModesClearTheFieldsTheyDoNotUse) {
  // Types 0, 2 and 4 use neither grid nor line width nor speed; 5 to 7 use the grid alone; the
  // rest use everything. 0x0008 stands for a type that the mapping does not list, which is sent as
  // 0x200.
  const struct {
    int type, mode;
    bool grid, width_and_speed;  // kept
  } cases[] = {
      {0x0000, 0x00, false, false}, {0x0002, 0x02, false, false}, {0x0004, 0x04, false, false},
      {0x0005, 0x05, true, false},  {0x0006, 0x06, true, false},  {0x0007, 0x07, true, false},
      {0x0100, 0x20, true, true},   {0x0200, 0x10, true, true},   {0x0008, 0x200, true, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    Merge(kSl, 3, &D::testPatternData,
          "{\"type\":" + std::to_string(c.type) +
              R"(,"bright":3,"gridLineWidth":9,"speed":1,"grid":600})");
    const std::size_t from = Mark(kSl);
    EXPECT_EQ(im().Func_SetInterfaceTestPattern(kSl, 3, 0, 0), ACK_OK);
    // Every setting is stored as non-zero, so a 0 in the record means it was cleared. The stored
    // speed 1 becomes 4, and brightness 3 becomes 0 by conversion, not by clearing.
    const Bytes pattern = Le().u16(c.mode)
                              .u8(0)
                              .u8(c.width_and_speed ? 9 : 0)
                              .u8(c.width_and_speed ? 4 : 0)
                              .u16(1920)
                              .u16(1080)
                              .u16(c.grid ? 600 : 0);
    EXPECT_EQ(SentTo(kSl, from), (std::vector<Sent>{Out(kSl, TEST_PATTERN, 3, pattern)}));
  }
  EXPECT_EQ(BUSL_InterfaceManage::func_testpattern_check(nullptr), ACK_MANAGE_RAM_ERROR);
}

// Stored type 257 would normally go out as 0x21 with its grid. The flag replaces it with mode 0
// for this one request, and the fields that mode 0 does not use are cleared with it; brightness 2
// is still sent as 1.
TEST_F(InterfaceProgram, TestPatternFlagOneSendsModeZeroAndKeepsTheStoredType) {
  Merge(kSl, 0, &D::testPatternData,
        R"({"type":257,"bright":2,"gridLineWidth":9,"speed":1,"grid":600})");
  const std::size_t from = Mark(kSl);
  EXPECT_EQ(im().Func_SetInterfaceTestPattern(kSl, 0, 0, 1), ACK_OK);
  EXPECT_EQ(SentTo(kSl, from),
            (std::vector<Sent>{Out(kSl, TEST_PATTERN, 0,
                                   Le().u16(0).u8(1).u8(0).u8(0).u16(1920).u16(1080).u16(0))}));
  // The override must work on a copy of the settings, otherwise switching the pattern back on
  // would have no type to return to.
  EXPECT_EQ(data(kSl, 0).testPatternData->GetInt("type", -1), 257);
}

TEST_F(InterfaceProgram, TestPatternSizeDefaultsWhereThePresetTimingLacksIt) {
  // Only the active height is present, as 720. The width is missing and falls back to 1920, so the
  // record carries 1920 x 720: each dimension has its own default.
  Without(kSl, 1, &D::presetTimingData,
          R"({"vertical": {"type": 7, "param": {)"
          R"("addTime": {"type": 0, "min": 0, "max": 65535, "default": 720}}}})");
  const std::size_t from = Mark(kSl);
  EXPECT_EQ(im().Func_SetInterfaceTestPattern(kSl, 1, 0, 0), ACK_OK);
  // The template's pattern: no mode of the table, bright 0 sent as 3.
  EXPECT_EQ(SentTo(kSl, from),
            (std::vector<Sent>{Out(kSl, TEST_PATTERN, 1,
                                   Le().u16(0x200).u8(3).u8(0).u8(0).u16(1920).u16(720).u16(0))}));
}

TEST_F(InterfaceProgram, TestPatternReachesOutputAndAuxConnectorsOnly) {
  const struct {
    int type;
    std::size_t requests;
  } cases[] = {{INTERFACE_OUTPUT, 1},
               {INTERFACE_AUX_OUTPUT, 1},
               {INTERFACE_MVR_OUTPUT, 0},
               {INTERFACE_INPUT, 0},
               {INTERFACE_IDLE, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    // The same connector runs through all the types in turn, so the type alone decides whether a
    // request is sent.
    ASSERT_TRUE(data(kDpHdmi, 2).generalData->SetInt("type", c.type));
    const std::size_t from = Mark(kDpHdmi);
    EXPECT_EQ(im().Func_SetInterfaceTestPattern(kDpHdmi, 2, 0, 0), ACK_OK);
    EXPECT_EQ(SentTo(kDpHdmi, from).size(), c.requests);
  }
}

TEST_F(InterfaceProgram, TestPatternRecordWriteChangesTheFileButNotTheCard) {
  // In the record's order: type, brightness, line width, speed, width, height, grid. The size of 1
  // x 1 is deliberately wrong, as the write does not take it over.
  output_test_pattern_info_t record{0x0101, 2, 7, 3, 1, 1, 40};
  const std::size_t from = Mark(kSl);
  EXPECT_EQ(im().Func_SetInterfaceTestPatternParaAndUpdate(kSl, 1, 0, &record), ACK_OK);
  DAT_DataClass *pattern = data(kSl, 1).testPatternData;
  EXPECT_EQ(Stored(pattern), Render(pattern));
  output_test_pattern_info_t back{};
  EXPECT_EQ(im().Func_GetInterfaceTestPatternPara(kSl, 1, 0, &back), ACK_OK);
  // The stored form, unconverted; the size is the preset timing's.
  EXPECT_EQ(Bytes(reinterpret_cast<std::uint8_t *>(&back),
                  reinterpret_cast<std::uint8_t *>(&back) + sizeof back),
            Bytes(Le().u16(0x0101).u8(2).u8(7).u8(3).u16(1920).u16(1080).u16(40)));
  EXPECT_EQ(SentTo(kSl, from), std::vector<Sent>{});
  // The stored values are converted only at this point: type 0x0101 to 0x21, brightness 2 to 1 and
  // speed 3 to 2, with the width of 7 and the grid of 40 as they are.
  EXPECT_EQ(im().Func_SetInterfaceTestPattern(kSl, 1, 0, 0), ACK_OK);
  EXPECT_EQ(SentTo(kSl, from),
            (std::vector<Sent>{Out(kSl, TEST_PATTERN, 1,
                                   Le().u16(0x21).u8(1).u8(7).u8(2).u16(1920).u16(1080).u16(40))}));
}

// ---------------------------------------------------------------------------------------
// Timing

TEST_F(InterfaceProgram, InputTimingCarriesTheClockAndBackPorchesAndNothingFollows) {
  Timing t = k1080p;
  // An output would raise this porch to 5 and lengthen the total. An input sends the 4 untouched,
  // and the back porch is 1125 - 1080 - 5 - 4 = 36.
  t.vf = 4;
  t.hpol = 1;
  t.interlaced = 1;  // not the input card's business
  // Closes the record as its last byte, the only place where the compatibility mode is sent.
  t.compat = 3;
  SetTiming(kIn, 0, t);
  const std::size_t from = Mark(kIn);
  EXPECT_EQ(im().Func_SetInterfacePresetTiming(kIn, 0, 0), ACK_OK);
  // The clock is 2200 x 1125 x 60 Hz = 148.5 MHz, in units of 10 kHz 14850, or 0x3A02. With the
  // fields that follow, the record is 29 bytes long.
  const Bytes timing = {0x02, 0x3A,              // 14850 x 10 kHz
                        0x01, 0x00,              // polarities
                        0x80, 0x07, 0x00, 0x00,  // 1920, no border
                        0x58, 0x00, 0x2C, 0x00,  // front porch 88, sync 44
                        0x94, 0x00, 0x00, 0x00,  // back porch 148, no border
                        0x38, 0x04, 0x00, 0x00,  // 1080, no border
                        0x04, 0x00, 0x05, 0x00,  // front porch 4, sync 5
                        0x24, 0x00, 0x00, 0x00,  // back porch 36, no border
                        0x03};
  EXPECT_EQ(SentTo(kIn, from), (std::vector<Sent>{In(kIn, TIMING, 0, timing)}));
}

TEST_F(InterfaceProgram, InputPixelClockIsRoundedAndOneThatDoesNotFitIsRefused) {
  // The clock is total width x total height x stored refresh / 1000000, rounded: 1650 x 750 x 5994
  // gives 7417.575 and so 7418. The product needs more than 32 bits in every row. The limit
  // applies to the rounded value, which is why 65535.48 still passes.
  const struct {
    int ht, vt, freq;
    long clock;  // -1: refused
  } cases[] = {
      {1650, 750, 5994, 7418},     // 7417.575
      {4400, 2250, 6000, 59400},   // 594 MHz
      {1017, 2685, 24000, 65535},  // 65535.48
      {1000, 21845, 3000, 65535},  // 65535.0, the largest that fits
      {1000, 21846, 3000, -1},     // 65538
      {5500, 2250, 6000, -1},      // 742.5 MHz would wrap to 87.1 MHz
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.ht) + "x" + std::to_string(c.vt) + "@" + std::to_string(c.freq));
    // Active size, sync and front porch leave room in every total, so the clock is the only reason
    // for a refusal.
    SetTiming(kIn, 1, {c.ht, 800, 40, 40, c.vt, 600, 5, 5, c.freq});
    const std::size_t from = Mark(kIn);
    if (c.clock < 0) {
      EXPECT_EQ(im().Func_SetInterfacePresetTiming(kIn, 1, 0), ACK_MANAGE_PARAM_INVALID);
      EXPECT_EQ(SentTo(kIn, from), std::vector<Sent>{});
      continue;
    }
    EXPECT_EQ(im().Func_SetInterfacePresetTiming(kIn, 1, 0), ACK_OK);
    const std::vector<Sent> timing = SentTo(kIn, from);
    ASSERT_EQ(timing.size(), 1u);
    ASSERT_EQ(timing[0].data.size(), 29u);
    // The clock is the first field of the record, low byte first.
    EXPECT_EQ(timing[0].data[0] | timing[0].data[1] << 8, c.clock);
  }
}

TEST_F(InterfaceProgram, PorchesThatOverrunTheTotalAreRefusedBeforeAnythingIsSent) {
  Timing h = k1080p;
  // One pixel too many is enough; the vertical case below is over by one line in the same way.
  h.hf = 237;  // 1920 + 44 + 237 = 2201
  Timing v = k1080p;
  v.vf = 41;  // 1080 + 5 + 41 = 1126
  // Totals without room for the porch adjustments and the serial link's extra pixels.
  const Timing wide{65535, 65533, 0, 0, 1125, 1080, 5, 8, 6000};
  // The porch adjustments alone would bring this total to 65526 + 5 + 4 = 65535, which still fits
  // 16 bits, so it is the serial link's share that finds no room.
  const Timing tall{2200, 1920, 44, 88, 65526, 65520, 5, 0, 6000};
  // One input, one plain output and one 3G-SDI output. The rule is the same for all three,
  // although an input neither grows its porches nor has a serial link timing.
  for (std::uint8_t slot : {kIn, kSl, kSdi}) {
    for (const Timing &t : {h, v, wide, tall}) {
      SCOPED_TRACE(std::to_string(slot) + " " + TimingJson(t));
      SetTiming(slot, 2, t);
      const std::size_t from = Mark(slot);
      EXPECT_EQ(im().Func_SetInterfacePresetTiming(slot, 2, 0), ACK_MANAGE_PARAM_INVALID);
      EXPECT_EQ(SentTo(slot, from), std::vector<Sent>{});
    }
  }
  // Adding up to the total exactly is a back porch of 0.
  Timing exact = k1080p;
  // 1920 + 44 + 236 = 2200. An input accepts this and sends the 0 in bytes 12 and 13, where an
  // output would raise it to 5.
  exact.hf = 236;
  SetTiming(kIn, 2, exact);
  const std::size_t from = Mark(kIn);
  EXPECT_EQ(im().Func_SetInterfacePresetTiming(kIn, 2, 0), ACK_OK);
  const std::vector<Sent> sent = SentTo(kIn, from);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].data[12] | sent[0].data[13] << 8, 0);
}

TEST_F(InterfaceProgram, OutputPorchesOfLessThanFiveGrowTheTotalAndAreNeverWrittenBack) {
  // Gives a changed copy of k1080p, so each row shows only the fields that matter to it.
  auto with = [](auto change) {
    Timing t = k1080p;
    change(t);
    return t;
  };
  // A porch below 5 is raised to 5 and the total grows by the difference, front and back each on
  // its own. With front 2 and back 3 the total goes from 1969 to 1969 + 3 + 2 = 1974. Active size
  // and sync stay as they are.
  const struct {
    const char *what;
    Timing stored, sent;
  } cases[] = {
      {"nothing to adjust", k1080p, k1080p},
      {"horizontal back porch 3", with([](Timing &t) { t.hf = 233; }),
       with([](Timing &t) { t.hf = 233, t.ht = 2202; })},
      {"vertical back porch 3", with([](Timing &t) { t.vf = 37; }),
       with([](Timing &t) { t.vf = 37, t.vt = 1127; })},
      {"horizontal front porch 2", with([](Timing &t) { t.hf = 2; }),
       with([](Timing &t) { t.hf = 5, t.ht = 2203; })},
      {"vertical front porch 0", with([](Timing &t) { t.vf = 0; }),
       with([](Timing &t) { t.vf = 5, t.vt = 1130; })},
      {"back porch 3 and front porch 2", with([](Timing &t) { t.hf = 2, t.ht = 1969; }),
       with([](Timing &t) { t.hf = 5, t.ht = 1974; })},
      {"back porch 0", with([](Timing &t) { t.ht = 2052; }), with([](Timing &t) { t.ht = 2057; })},
      {"polarities", with([](Timing &t) { t.hpol = 1, t.vpol = 1; }),
       with([](Timing &t) { t.hpol = 1, t.vpol = 1; })},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    SetTiming(kSl, 0, c.stored);
    // The adjustment belongs to what is sent. If it were stored, the user would see a total that
    // was never entered.
    const std::string stored = Render(data(kSl, 0).presetTimingData);
    const std::size_t from = Mark(kSl);
    EXPECT_EQ(im().Func_SetInterfacePresetTiming(kSl, 0, 0), ACK_OK);
    const std::vector<Sent> sent = SentTo(kSl, from);
    // Timing, test pattern, serial link and pose; only the first is compared here.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], Out(kSl, TIMING, 0, Output20(c.sent)));
    EXPECT_EQ(Render(data(kSl, 0).presetTimingData), stored);
  }
}

TEST_F(InterfaceProgram, OutputsGetTheirTimingTestPatternSerialLinkAndPoseByModel) {
  // The frame takes its 8 pixels and 8 lines from the porches, 4 on each side, while total and
  // sync stay. Across, the front porch goes from 88 to 84 and the back porch from 148 to 144.
  Timing link = k1080p;  // the picture with a 4-pixel frame around it
  link.ha = 1928, link.va = 1088, link.hf = 84, link.vf = 4;
  // A front porch of 4 is sent as 5 with the total one larger; the link follows that.
  Timing tight = k1080p;
  tight.vf = 4;
  Timing tight_sent = tight;
  tight_sent.vf = 5, tight_sent.vt = 1126;
  // Derived from the adjusted timing, not the stored one: front porch 5 less the frame's 4 leaves
  // 1, and the total is 1126.
  Timing tight_link = tight_sent;
  tight_link.ha = 1928, tight_link.va = 1088, tight_link.hf = 84, tight_link.vf = 1;
  // The pose places the picture inside the serial link's active area, so it starts at 4, 4 where
  // the link has the frame and at 0, 0 where link and output timing are the same.
  const Bytes framed = Pose(4, 4, 1924, 1084);  // the stored size
  const Bytes whole = Pose(0, 0, 1920, 1080);
  const struct {
    const char *what;
    std::uint8_t slot;
    int type;
    Timing stored;
    Bytes timing, link, pose;
    bool pattern;
  } cases[] = {
      {"0x7746", kSl, INTERFACE_OUTPUT, k1080p, Output20(k1080p), Output20(link), framed, true},
      {"0x7746, adjusted", kSl, INTERFACE_OUTPUT, tight, Output20(tight_sent), Output20(tight_link),
       framed, true},
      {"0x774C: the serial link is the output timing", kDpHdmi, INTERFACE_OUTPUT, k1080p,
       Output20(k1080p), Output20(k1080p), whole, true},
      {"0x774C of the Q family", kQ, INTERFACE_OUTPUT, k1080p, Output20(k1080p), Output20(k1080p),
       whole, true},
      {"0x774E: the 3G-SDI form", kSdi, INTERFACE_OUTPUT, k1080p, Sdi21(k1080p), Output20(link),
       framed, true},
      {"AUX output", kSl, INTERFACE_AUX_OUTPUT, k1080p, Output20(k1080p), Output20(link), framed,
       true},
      {"multiviewer output: no test pattern", kSl, INTERFACE_MVR_OUTPUT, k1080p, Output20(k1080p),
       Output20(link), framed, false},
  };
  // The template's pattern: no mode of the table, bright 0 sent as 3.
  const Bytes pattern = Le().u16(0x200).u8(3).u8(0).u8(0).u16(1920).u16(1080).u16(0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    SetTiming(c.slot, 1, c.stored);
    ASSERT_TRUE(data(c.slot, 1).generalData->SetInt("type", c.type));
    const std::size_t from = Mark(c.slot);
    EXPECT_EQ(im().Func_SetInterfacePresetTiming(c.slot, 1, 0), ACK_OK);
    // The order is part of the contract. The output timing goes first, and the pose comes last
    // because it refers to the link timing sent just before it.
    std::vector<Sent> expected = {Out(c.slot, TIMING, 1, c.timing)};
    if (c.pattern) expected.push_back(Out(c.slot, TEST_PATTERN, 1, pattern));
    expected.push_back(Out(c.slot, PGM_SERDES_TIMING, 1, c.link));
    expected.push_back(Out(c.slot, OUTPUT_TIMING_POSE, 1, c.pose));
    EXPECT_EQ(SentTo(c.slot, from), expected);
  }
  // A connector of no kind gets nothing.
  ASSERT_TRUE(data(kSl, 1).generalData->SetInt("type", INTERFACE_IDLE));
  const std::size_t from = Mark(kSl);
  EXPECT_EQ(im().Func_SetInterfacePresetTiming(kSl, 1, 0), ACK_OK);
  EXPECT_EQ(SentTo(kSl, from), std::vector<Sent>{});
}

TEST_F(InterfaceProgram, ThreeGigabitSdiTimingsOutsideTheTableAreRefused) {
  // Size, interlace flag and refresh count together. 1920 x 1080 takes 2400 as progressive but not
  // as interlaced, and 2399 is refused although 2398 is in the table: there is no tolerance.
  const struct {
    int width, height, interlaced, freq;
    std::uint8_t answer;
  } table[] = {
      {720, 480, 1, 5994, 0},   {1440, 480, 0, 5994, 0},   {720, 480, 0, 6000, 18},
      {720, 576, 1, 5000, 0},   {1440, 576, 0, 5994, 18},  {720, 720, 0, 5000, 18},
      {1280, 720, 0, 2398, 0},  {1280, 720, 1, 6000, 0},   {1280, 720, 0, 2997, 0},
      {1280, 720, 0, 2399, 18}, {1280, 1080, 0, 6000, 18}, {1920, 1080, 0, 2400, 0},
      {1920, 1080, 0, 5994, 0}, {1920, 1080, 0, 4800, 18}, {1920, 1080, 1, 2400, 18},
      {1920, 1080, 1, 5000, 0}, {1920, 1080, 1, 5994, 0},  {1920, 1080, 2, 1234, 0},
      {1920, 720, 0, 6000, 18}, {3840, 2160, 0, 6000, 18}, {2048, 1080, 0, 2400, 18},
  };
  for (const auto &c : table) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " i" +
                 std::to_string(c.interlaced) + " @" + std::to_string(c.freq));
    // Only these four fields are filled and the rest stay 0, so the answer cannot depend on
    // porches or totals.
    video_timing_t t{};
    t.HActive = static_cast<std::uint16_t>(c.width);
    t.VActive = static_cast<std::uint16_t>(c.height);
    t.interlaced = static_cast<std::uint8_t>(c.interlaced);
    t.freq = static_cast<std::uint16_t>(c.freq);
    EXPECT_EQ(BUSL_InterfaceManage::Func_CheckChange3GSDIOutTimming(&t), c.answer);
  }
  EXPECT_EQ(BUSL_InterfaceManage::Func_CheckChange3GSDIOutTimming(nullptr), ACK_MANAGE_RAM_ERROR);

  // On the card: a refusal sends nothing; 0x774F takes any timing in the 3G-SDI form.
  const struct {
    std::uint8_t slot;
    Timing t;
    en_err_code answer;
  } cards[] = {
      {kSdi, {2200, 1920, 44, 88, 1125, 1080, 5, 8, 2400, 0, 0, 1}, ACK_MANAGE_PARAM_INVALID},
      {kSdi, {1650, 1280, 40, 110, 750, 720, 5, 5, 2398}, ACK_OK},
      {kSdi, {4400, 3840, 88, 176, 2250, 2160, 10, 8, 6000}, ACK_MANAGE_PARAM_INVALID},
      {k12g, {4400, 3840, 88, 176, 2250, 2160, 10, 8, 6000}, ACK_OK},
  };
  for (const auto &c : cards) {
    SCOPED_TRACE(std::to_string(c.slot) + " " + TimingJson(c.t));
    SetTiming(c.slot, 0, c.t);
    const std::size_t from = Mark(c.slot);
    EXPECT_EQ(im().Func_SetInterfacePresetTiming(c.slot, 0, 0), c.answer);
    const std::vector<Sent> sent = SentTo(c.slot, from);
    if (c.answer != ACK_OK) {
      EXPECT_EQ(sent, std::vector<Sent>{});
      continue;
    }
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], Out(c.slot, TIMING, 0, Sdi21(c.t)));
  }
}

TEST_F(InterfaceProgram, AGridPatternIsClampedToAQuarterOfTheNewWidth) {
  // A quarter of 1920 is 480. With grid type 1 anything above that is cut to 480, and 480 itself
  // stays. With grid type 0 the stored 600 is left alone.
  const struct {
    int grid_type, grid, kept;
  } cases[] = {{1, 600, 480}, {1, 481, 480}, {1, 480, 480}, {0, 600, 600}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.grid_type) + " " + std::to_string(c.grid));
    SetTiming(kSl, 2, k1080p);
    Merge(kSl, 2, &D::testPatternData,
          "{\"type\":256,\"gridType\":" + std::to_string(c.grid_type) +
              ",\"grid\":" + std::to_string(c.grid) + "}");
    const std::size_t from = Mark(kSl);
    // The clamp happens while the timing is being programmed, before the pattern request goes out,
    // so the stored setting and the sent record must agree.
    EXPECT_EQ(im().Func_SetInterfacePresetTiming(kSl, 2, 0), ACK_OK);
    EXPECT_EQ(data(kSl, 2).testPatternData->GetInt("grid", -1), c.kept);
    const std::vector<Sent> sent = SentTo(kSl, from);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[1].addr, Addr(kSl, TEST_PATTERN, 2));
    // The grid is in the last two bytes of the pattern record. Type 256 is a mode that keeps it,
    // so the value is not cleared on the way.
    EXPECT_EQ(sent[1].data[9] | sent[1].data[10] << 8, c.kept);
  }
}

// The answer is 0 and not an error, so a caller can go through all the connectors of a card
// without knowing which ones the layout uses.
TEST_F(InterfaceProgram, AConnectorTheLayoutLeavesUnusedGetsNothingAndAnswersZero) {
  const struct {
    const char *what;
    std::uint8_t slot;
    std::function<en_err_code()> op;
  } ops[] = {
      {"image format (input)", kIn, [&] { return im().Func_SetInterfaceImageInfo(kIn, 3, 0); }},
      {"image format (output)", kSl, [&] { return im().Func_SetInterfaceImageInfo(kSl, 3, 0); }},
      {"image quality", kSl, [&] { return im().Func_SetInterfaceImageQuality(kSl, 3, 0, 1); }},
      {"colour range", kIn, [&] { return im().func_set_interface_color_range(kIn, 3, 0); }},
      {"test pattern", kSl, [&] { return im().Func_SetInterfaceTestPattern(kSl, 3, 0, 0); }},
      {"timing (input)", kIn, [&] { return im().Func_SetInterfacePresetTiming(kIn, 3, 0); }},
      {"timing (output)", kSl, [&] { return im().Func_SetInterfacePresetTiming(kSl, 3, 0); }},
      {"3G-SDI level", kSdi, [&] { return im().Func_SetInterface3GSDILevel(kSdi, 3, 0); }},
  };
  // The operations above are only stored as functions; they run in the loop below, after the
  // capacity has been taken away.
  for (std::uint8_t slot : {kIn, kSl, kSdi}) Capacity(slot, 3, EN_INTERFACE_CAPACITY_MODE_UNVAILD);
  for (const auto &o : ops) {
    SCOPED_TRACE(o.what);
    const std::size_t from = Mark(o.slot);
    EXPECT_EQ(o.op(), ACK_OK);
    EXPECT_EQ(SentTo(o.slot, from), std::vector<Sent>{});
  }
}

TEST_F(InterfaceProgram, FormatMappingTwoIsLevelBAndEveryOtherLevelA) {
  const struct {
    int mapping;
    std::uint32_t level;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mapping);
    // Only the value 2 gives level 1. The level itself is sent as 32 bits, so mapping 2 arrives as
    // 01 00 00 00.
    Merge(kSdi, 1, &D::format_mapping, "{\"formatMapping\":" + std::to_string(c.mapping) + "}");
    const std::size_t from = Mark(kSdi);
    EXPECT_EQ(im().Func_SetInterface3GSDILevel(kSdi, 1, 0), ACK_OK);
    EXPECT_EQ(SentTo(kSdi, from),
              (std::vector<Sent>{Out(kSdi, SET3GSDILEVEL, 1, Le().u32(c.level))}));
  }
  // The update sends it on the 3G-SDI card alone.
  MIO_JSONPtr b = Json("2");
  for (std::uint8_t slot : {kSdi, kSl}) {
    SCOPED_TRACE(slot);
    const std::size_t from = Mark(slot);
    // This update takes a bare number instead of an object with a key. On a card without 3G-SDI it
    // still answers 0 but sends nothing.
    EXPECT_EQ(im().DAT_UpdateInterfaceFormatMapping(slot, 2, 0, b.get()), ACK_OK);
    EXPECT_EQ(SentTo(slot, from), slot == kSdi
                                      ? std::vector<Sent>{Out(kSdi, SET3GSDILEVEL, 2, Le().u32(1))}
                                      : std::vector<Sent>{});
  }
}

TEST_F(InterfaceProgram, CopyTimingWritesEachChannelThenUpdatesAndStoresWhatItSent) {
  // A front porch of 2 tells the two forms apart: the 20-byte cards get it raised to 5, while the
  // SDI cards get the timing as it stands.
  Timing tight = k1080p;  // front porch 2, made 5 with the total 3 larger
  tight.hf = 2;
  Timing adjusted = tight;
  adjusted.hf = 5, adjusted.ht = 2203;
  // 1280 x 720 at 60 Hz is in the 3G-SDI table; the short front porch is kept to show that it is
  // not adjusted.
  Timing hd = tight;  // a timing the 3G-SDI card takes
  hd.ht = 1650, hd.ha = 1280, hd.vt = 750, hd.va = 720;
  // The copy id is set on one connector of the record and names the main one. The connector that
  // takes the timing follows from the main one and the model: main + 2 on 0x7747, main - 1 on most
  // others. In the last row connector 0 holds the id for main 2, yet connector 1 takes the timing.
  const struct {
    const char *what;
    std::uint8_t slot;
    std::uint8_t connector, main, copying;
    int first, second;
    Timing main_timing, sent;
    bool sdi;
    int copy_slot;  // the slot the copy id names
  } cases[] = {
      {"0x7747: main + 2", kDvi, 1, 1, 3, 3, 1, tight, adjusted, false, kDvi},
      {"0x774F: the connector itself, channels main - 1 and 0", k12g, 2, 3, 2, 2, 0, tight, tight,
       true, k12g},
      {"0x774E: main - 1", kSdi, 0, 1, 0, 0, 1, hd, hd, true, kSdi},
      {"any other: main - 1", kSl, 2, 3, 2, 2, 3, tight, adjusted, false, kSl},
      // A copy repeats a connector of its own card, whatever slot the id names.
      {"a copy id without the slot", kSl, 0, 2, 1, 1, 2, tight, adjusted, false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    SetTiming(c.slot, c.main, c.main_timing);
    // A clearly different timing on the copying connector, so the comparison at the end can only
    // pass if the copy really replaced it.
    SetTiming(c.slot, c.copying, {2000, 1600, 40, 40, 1000, 900, 5, 5, 5000});
    slot_info_t record{};
    ASSERT_EQ(device().BUSL_GetSlotInfoFromData(c.slot, &record), ACK_OK);
    // Changed only in this local record, which is what the function is given; the copy id is not
    // written back to the device.
    record.connectors[c.connector].copyId = Id(c.copy_slot, c.main);
    // Empties the event queue, so that the list read at the end holds only what this copy
    // reported.
    Events();
    const std::size_t before = Timeline(c.slot).size();
    EXPECT_EQ(im().Func_SetInterfaceCopyTiming(&record, c.connector), ACK_OK);
    std::vector<Sent> timeline = Timeline(c.slot);
    // Timeline starts from the beginning of the recording, so the requests of SetUp and earlier
    // rows are cut off by their count.
    timeline.erase(timeline.begin(), timeline.begin() + static_cast<long>(before));
    const Bytes payload = c.sdi ? Sdi21(c.sent) : Output20(c.sent);
    // Each write is followed by its own global update. Writing both channels and updating once
    // would not pass.
    EXPECT_EQ(timeline, (std::vector<Sent>{Out(c.slot, TIMING, c.first, payload), kUpdate,
                                           Out(c.slot, TIMING, c.second, payload), kUpdate}));
    // The copying connector keeps the timing as sent, saved, and shows it.
    DAT_DataClass *copy = data(c.slot, c.copying).presetTimingData;
    // Built from the same template as the connector's object, so the comparison covers all its
    // fields, including those that the timing does not set.
    DAT_DataClass *expected = DAT_DataClassCreateFromNode("./node/interfacePresetTiming.json");
    ASSERT_NE(expected, nullptr);
    MIO_JSONPtr sent = Json(TimingJson(c.sent));
    expected->JsonToData(sent.get());
    EXPECT_EQ(Render(copy), Render(expected));
    expected->Dispose();
    EXPECT_EQ(Stored(copy), Render(copy));
    // Exactly one event, and it names the connector that took the timing, not the main one and not
    // the one that holds the copy id.
    EXPECT_EQ(Events(), (std::vector<testsupport::QueuedEvent>{
                            {EVENT_REPORT_TIMING_CHANGED, 0x1204, Id(c.slot, c.copying), 0x18}}));
  }
}

// Main 0 has no connector before it, so main - 1 does not exist. The other rows have a valid pair
// but a timing that fails: one is outside the 3G-SDI table, the other needs 1920 + 44 + 300 = 2264
// of a total of 2200.
TEST_F(InterfaceProgram, CopyTimingWithNoCopyingConnectorOrAnSdiRefusalSendsNothing) {
  const struct {
    const char *what;
    std::uint8_t slot, connector, main;
    Timing t;
  } cases[] = {
      {"0x7746 main 0", kSl, 1, 0, k1080p},
      {"0x774F main 0", k12g, 2, 0, k1080p},
      {"0x774E main 0", kSdi, 1, 0, k1080p},
      {"0x774E 1080i at 24 Hz", kSdi, 0, 1, {2200, 1920, 44, 88, 1125, 1080, 5, 8, 2400, 0, 0, 1}},
      {"porches over the total", kSl, 2, 3, {2200, 1920, 44, 300, 1125, 1080, 5, 8, 6000}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    SetTiming(c.slot, c.main, c.t);
    slot_info_t record{};
    ASSERT_EQ(device().BUSL_GetSlotInfoFromData(c.slot, &record), ACK_OK);
    record.connectors[c.connector].copyId = Id(c.slot, c.main);
    std::vector<std::string> presets;
    // All four connectors are compared, since a wrongly computed target could be any of them.
    for (int k = 0; k < 4; ++k) presets.push_back(Render(data(c.slot, k).presetTimingData));
    const std::size_t before = Timeline(c.slot).size();
    EXPECT_EQ(im().Func_SetInterfaceCopyTiming(&record, c.connector), ACK_MANAGE_PARAM_INVALID);
    // Timeline counts global updates as well, so this also rules out an update without a timing
    // write.
    EXPECT_EQ(Timeline(c.slot).size(), before);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(Render(data(c.slot, k).presetTimingData), presets[k]);
  }
}

// ---------------------------------------------------------------------------------------
// A card's refusal

TEST_F(InterfaceProgram, ARefusedTestPatternUpdateAnswersTheCardsCodeAndIsSaved) {
  // The update stores and saves first, and its answer is that of the card. The file must therefore
  // hold the new values even though the card has refused them.
  Refuse(kSl, Addr(kSl, TEST_PATTERN, 1), kSlotIdRefused);
  MIO_JSONPtr item = Json(R"({"type":257,"grid":20,"speed":2})");
  EXPECT_EQ(im().DAT_UpdateInterfaceTestPattern(kSl, 1, 0, item.get()), kSlotIdRefused);
  const std::vector<InProcessChassis::Request> requests = CardRequests(kSl);
  ASSERT_FALSE(requests.empty());
  // Makes sure that the code came from the armed refusal and not from some other check that
  // answers the same number.
  EXPECT_NE(requests.back().fault.find("refuse"), std::string::npos) << requests.back().fault;
  // Read from the file on disk, as the object in memory would hold the new values whether or not
  // they were saved.
  MIO_JSONPtr file(MIO_JSON_FromFile(data(kSl, 1).testPatternData->dataFileName));
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(file.get(), "type", -1), 257);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(file.get(), "grid", -1), 20);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(file.get(), "speed", -1), 2);
}

TEST_F(InterfaceProgram, ARefusedColourRangeIsTheUpdatesAnswerThoughTheCorrectionFollows) {
  Refuse(kIn, Addr(kIn, INPUT_COLOR_RANGE, 1), kSlotIdRefused);
  const std::size_t from = Mark(kIn);
  MIO_JSONPtr item = Json(R"({"presetColorRange":1})");
  // Two requests follow one update. The accepted colour correction must not cover the refusal of
  // the range before it.
  EXPECT_EQ(im().DAT_UpdateInterfaceColorRange(kIn, 1, 0, item.get()), kSlotIdRefused);
  EXPECT_EQ(SentTo(kIn, from),
            (std::vector<Sent>{
                In(kIn, INPUT_COLOR_RANGE, 1, {1}),
                Out(kIn, CSC, 1, {0, 0, 50, 50, 50, 50, 50, 50, 50, 50, 50, 0, 0, 0xFF, 0xFF})}));
  DAT_DataClass *range = data(kIn, 1).color_range_data;
  EXPECT_EQ(Stored(range), Render(range));
  EXPECT_EQ(range->GetInt("presetColorRange", -1), 1);
}

TEST_F(InterfaceProgram, ARefusalEndsTheTimingSequenceAndTheUpdateStillSaves) {
  // The order in which the requests go out. Every case expects the first so many of these steps,
  // so the count alone says where the sequence ended.
  const en_func_module steps[] = {TIMING, TEST_PATTERN, PGM_SERDES_TIMING, OUTPUT_TIMING_POSE};
  const struct {
    en_func_module refused;
    std::size_t sent;
    en_err_code answer;
  } cases[] = {
      {TIMING, 1, kSlotIdRefused},
      {TEST_PATTERN, 4, ACK_OK},  // logged, and the sequence goes on
      {PGM_SERDES_TIMING, 3, kSlotIdRefused},
      {OUTPUT_TIMING_POSE, 4, kSlotIdRefused},
  };
  // Raised before each update, so every case brings a real change and the file check cannot pass
  // on a value saved by an earlier case.
  int refresh = 5000;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.refused);
    Refuse(kSl, Addr(kSl, c.refused, 2), kSlotIdRefused);
    const std::size_t from = Mark(kSl);
    MIO_JSONPtr item = Json("{\"refresh\":" + std::to_string(++refresh) + "}");
    EXPECT_EQ(im().DAT_UpdateInterfacePresetTiming(kSl, 2, 0, item.get()), c.answer);
    const std::vector<Sent> sent = SentTo(kSl, from);
    ASSERT_EQ(sent.size(), c.sent);
    // Holds for the shortened sequences too: whatever was sent has to be the beginning of the full
    // one, with no step skipped.
    for (std::size_t n = 0; n < sent.size(); ++n)
      EXPECT_EQ(sent[n].addr, Addr(kSl, steps[n], 2)) << n;
    MIO_JSONPtr file(MIO_JSON_FromFile(data(kSl, 2).presetTimingData->dataFileName));
    EXPECT_EQ(MIO_JSON_GetObjectItemInt(file.get(), "refresh", -1), refresh);
  }
}

// This differs from a colour space without a mapping, which stops both requests before the card is
// asked. Once the format has been sent, the correction follows in any case, and the refusal
// remains the answer.
TEST_F(InterfaceProgram, ARefusedImageFormatStillRefreshesTheColourCorrection) {
  Merge(kSl, 0, &D::color_space_data, R"({"presetColorSpace":2})");
  Refuse(kSl, Addr(kSl, SETIMAGE, 0), kSlotIdRefused);
  const std::size_t from = Mark(kSl);
  EXPECT_EQ(im().Func_SetInterfaceImageInfo(kSl, 0, 0), kSlotIdRefused);
  const std::vector<Sent> sent = SentTo(kSl, from);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].addr, Addr(kSl, SETIMAGE, 0));
  EXPECT_EQ(sent[1].addr, Addr(kSl, CSC, 0));
}

}  // namespace
