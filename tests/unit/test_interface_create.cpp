// Interface creation against the in-process chassis: the classes taken from their files or
// from the defaults of the card kind, model and capacity, the overrides that stand either
// way, the names, the connectors left out as not main, the pushes and their order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "BUSL_CardAddress.h"
#include "BUSL_InterfaceManage.h"
#include "BUSL_LayerManage.h"
#include "InterfaceOnChassis.h"
#include "MIO_JSON.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Json;
using testsupport::Render;
using testsupport::Stored;
using testsupport::WriteFile;
using D = BUSL_InterfaceData;

// The offset of each slot within its kind shows up in the expected names: kSdi is
// OUTPUT_SLOT_FIRST + 3, so its connector 1 is "Output 4-2". The model beside each constant has to
// match what SetUp places there.
constexpr std::uint8_t kIn = INPUT_SLOT_FIRST;           // 0x7701
constexpr std::uint8_t kIn06 = INPUT_SLOT_FIRST + 1;     // 0x7706
constexpr std::uint8_t kTriple = OUTPUT_SLOT_FIRST;      // 0x7747
constexpr std::uint8_t kSl = OUTPUT_SLOT_FIRST + 1;      // 0x7746
constexpr std::uint8_t kDpHdmi = OUTPUT_SLOT_FIRST + 2;  // 0x774C
constexpr std::uint8_t kSdi = OUTPUT_SLOT_FIRST + 3;     // 0x774E
constexpr std::uint8_t k12g = OUTPUT_SLOT_FIRST + 4;     // 0x774F
constexpr std::uint8_t kMvr = MVR_SLOT;                  // 0x774B as the multiviewer

// A preset timing as the class holds it.
struct Timing {
  // Active, total, front porch and sync, first horizontal, then vertical. The back porch is not
  // held but follows from the rest: kInputSl leaves 2080 - 1920 - 48 - 32 = 80 pixels and 1111 -
  // 1080 - 3 - 5 = 23 lines.
  int ha, ht, hf, hs, va, vt, vf, vs;
  bool operator==(const Timing &) const = default;
};
// GoogleTest finds this operator when an EXPECT_EQ on two timings fails, and prints readable
// numbers instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const Timing &t) {
  return os << t.ha << "/" << t.ht << "/" << t.hf << "/" << t.hs << " x " << t.va << "/" << t.vt
            << "/" << t.vf << "/" << t.vs;
}
// At single link the input and output defaults share the active size but not the totals, 2080 x
// 1111 against 2200 x 1125, so a default taken from the wrong card kind fails the comparison. The
// two dual-link defaults are equal and cannot show that mistake.
constexpr Timing kInputSl{1920, 2080, 48, 32, 1080, 1111, 3, 5};
constexpr Timing kInputDl{3840, 4000, 48, 32, 1080, 1111, 3, 10};
constexpr Timing kInput4k{3840, 4000, 48, 32, 2160, 2222, 3, 5};
constexpr Timing kOutputSl{1920, 2200, 88, 44, 1080, 1125, 4, 5};
constexpr Timing kOutputDl{3840, 4000, 48, 32, 1080, 1111, 3, 10};
constexpr Timing kOutput4k{3840, 4400, 176, 88, 2160, 2250, 8, 10};

// Reads the class in memory, not its file. The fallback of -1 is a value that no expected timing
// holds, so a missing key cannot pass for a match.
Timing TimingOf(DAT_DataClass *d) {
  const auto h = [&](const char *k) { return d->GetObjectInt("horizontal", k, -1); };
  const auto v = [&](const char *k) { return d->GetObjectInt("vertical", k, -1); };
  return {h("addTime"), h("totalTime"), h("frontPorch"), h("sync"),
          v("addTime"), v("totalTime"), v("frontPorch"), v("sync")};
}

// Parses the class's file again on every call, so it proves what was written to disk, where GetInt
// on the class shows only memory. It looks up top-level keys; nested values are checked through
// TimingOf or by comparing Stored with Render.
int StoredInt(DAT_DataClass *d, const char *key) {
  MIO_JSONPtr tree(MIO_JSON_FromFile(d->dataFileName));
  return MIO_JSON_GetObjectItemInt(tree.get(), key, -1);
}

// Places one card of each kind the tests need but creates no interface, so each test decides which
// connectors to make, and can edit records, seed files or refuse addresses before creation reads
// them.
class InterfaceCreate : public testsupport::InterfaceOnChassis {
 protected:
  void SetUp() override {
    InterfaceOnChassis::SetUp();
    root_->BoxManage_LoadFinshFlag = 1;
    Place({{kIn, 0x7701},
           {kIn06, 0x7706},
           {AUX_SLOT, 0x7749},
           {kTriple, 0x7747},
           {kSl, 0x7746},
           {kDpHdmi, 0x774C},
           {kSdi, 0x774E},
           {k12g, 0x774F},
           {kMvr, 0x774B}},
          false);
    // Has to follow Place, which puts the card in the slot. The cases that expect an MVR name,
    // type and timing take this card type as given.
    EditRecord(kMvr, [](slot_info_t &r) { r.cardType = EN_CARD_MVR; });
  }
  // Takes the model from the slot's card, so a test cannot pass one that disagrees with it. With
  // load 1 the stored files are used where they can be read; with 0 the defaults replace them.
  en_err_code Create(std::uint8_t slot, std::uint8_t k, std::uint8_t load) {
    return im().BUSL_CreateAndLoadInterface(slot, k, 0, Model(slot), load);
  }
  // Can be called before the interface is created, which is how a test seeds files for a load. The
  // path already ends in a separator, so file names are appended to it directly.
  std::string Directory(std::uint8_t slot, std::uint8_t k) {
    char out[320];
    im().InterfaceDirectory(slot, k, 0, out, sizeof out);
    return out;
  }
  // Records lie flat, four connectors to a slot: slot 2, connector 3 is record 11. The reference
  // is to the manager's own record, so it shows later changes too.
  BUSL_ConnectorData &record(std::uint8_t slot, std::uint8_t k) {
    return im().ConnectorData[slot * 4 + k];
  }
  // The buffer starts zeroed, so a key that yields nothing reads as an empty string. The check
  // that only inputs carry nameGB2312 relies on that.
  std::string Name(std::uint8_t slot, std::uint8_t k, const char *key = "name") {
    char out[128] = {};
    data(slot, k).generalData->GetString(key, out, sizeof out);
    return out;
  }
};

TEST_F(InterfaceCreate, AnInputStartsFromItsDefaultsAndItsCardTakesTheTiming) {
  ASSERT_EQ(Create(kIn, 0, 0), ACK_OK);
  D &d = data(kIn, 0);
  // Stored equal to Render means the file on disk and the class in memory agree, so creation has
  // saved what it set.
  EXPECT_EQ(Stored(d.idData), Render(d.idData));
  EXPECT_EQ(StoredInt(d.idData, "slotId"), kIn);
  EXPECT_EQ(StoredInt(d.color_depth_data, "presetColorDepth"), 255);
  EXPECT_EQ(StoredInt(d.color_space_data, "presetColorSpace"), 255);
  EXPECT_EQ(StoredInt(d.color_range_data, "presetColorRange"), 255);
  EXPECT_EQ(StoredInt(d.format_mapping, "formatMapping"), 0);
  EXPECT_EQ(Name(kIn, 0), "Input 1-1");
  // Two hexadecimal digits per character of "Input 1-1": 49 is I, 6E is n, 20 the space, and
  // 312D31 the closing 1-1.
  EXPECT_EQ(Name(kIn, 0, "nameGB2312"), "496E70757420312D31");
  EXPECT_EQ(StoredInt(d.generalData, "type"), INTERFACE_INPUT);
  EXPECT_EQ(StoredInt(d.HDCPData, "enable"), 0);  // the 0x7701 card's own default
  EXPECT_EQ(StoredInt(d.HDCPData, "presetType"),
            BUSL_InterfaceManage::Func_GetCardDefaultHdcpState(0x7701, kIn, 0));
  EXPECT_EQ(TimingOf(d.presetTimingData), kInputSl);
  EXPECT_EQ(StoredInt(d.presetTimingData, "refresh"), 6000);
  EXPECT_EQ(StoredInt(d.testPatternData, "enable"), 0);
  EXPECT_EQ(StoredInt(d.testPatternData, "type"), 65535);
  EXPECT_EQ(d.hdr_data->GetObjectInt("colorGamut", "presetColorGamut", -1), 255);
  for (DAT_DataClass *c : {d.hdr_data, d.HDCPData, d.presetTimingData, d.cropData,
                           d.cutoutGeneralData, d.imageQualityData, d.generalData})
    EXPECT_EQ(Stored(c), Render(c)) << c->dataFileName;
  // The measured timing is the poll's to write.
  EXPECT_FALSE(fs::exists(d.actualTimingData->dataFileName));
  EXPECT_EQ(record(kIn, 0).IsCreate, 1);
  EXPECT_EQ(record(kIn, 0).modelID, 0x7701);

  // The card got the timing: 1920 x 1080 in 2080 x 1111 at 60 Hz.
  const long timing = GetSubCardProtoAddr(kIn, 0x7701, TIMING, 0, 0, 0);
  // Counted because the loop alone would also pass if the timing had never been sent; the check
  // after it demands exactly one write.
  int sent = 0;
  for (const Write &w : Writes(kIn)) {
    if (w.first != timing) continue;
    ++sent;
    input_timing_info_t t{};
    ASSERT_EQ(w.second.size(), sizeof t);
    std::memcpy(&t, w.second.data(), sizeof t);
    EXPECT_EQ(t.h_addr, 1920);
    EXPECT_EQ(t.v_addr, 1080);
    // The card is sent the back porch rather than the total, so the total is rebuilt from the four
    // parts: 1920 + 48 + 32 + 80 = 2080.
    EXPECT_EQ(t.h_addr + t.h_frontporch + t.h_sync + t.h_backporch, 2080);
    EXPECT_EQ(t.v_addr + t.v_frontporch + t.v_sync + t.v_backporch, 1111);
    // 2080 x 1111 x 60 is 138,652,800 Hz, or 13865.28 units of 10 kHz, which rounds to 13865.
    EXPECT_EQ(t.pixel_clk, 13865);  // 2080 x 1111 x 60 Hz in 10 kHz
  }
  EXPECT_EQ(sent, 1);
}

// The card requests of a creation are those of its pushes made one by one in this order.
TEST_F(InterfaceCreate, ThePushesReachTheCardInTheirOrderAndNothingElse) {
  const struct {
    std::uint8_t slot, connector;
  } cases[] = {{kIn, 1}, {kSl, 0}, {kDpHdmi, 2}, {kSdi, 1}, {AUX_SLOT, 3}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.slot) + "-" + std::to_string(c.connector));
    const std::uint8_t s = c.slot, k = c.connector;
    // The request log keeps growing from case to case, so positions in it mark the parts: from up
    // to made is the creation, and everything after made is the replay.
    const std::size_t from = CardRequests(s).size();
    ASSERT_EQ(Create(s, k, 0), ACK_OK);
    const std::size_t made = CardRequests(s).size();
    // Without this, a creation and a replay that both sent nothing would compare equal and the
    // case would prove nothing.
    EXPECT_GT(made, from);

    slot_info_t slot{};
    ASSERT_EQ(device().BUSL_GetSlotInfoFromData(s, &slot), ACK_OK);
    // The vectors are compared position by position, so exchanging two of these calls breaks the
    // test, as does a push added to creation but not here. Their results are not checked, since
    // some models refuse some pushes, as 0x7746 does with HDR, and do so in creation as well.
    im().Func_SetInterfaceImageInfo(s, k, 0);
    im().Func_SetInterface3GSDILevel(s, k, 0);
    im().Func_SetInterfaceHDCP(s, k, 0);
    im().Func_SetInterfacePresetTiming(s, k, 0);
    im().Func_SetInterfaceCutoutGeneral(s, k, 0);
    im().func_set_interface_color_range(s, k, 0);
    im().Func_SetInterfaceImageQuality(s, k, 0, 1);
    im().Func_SetInterfaceTestPattern(s, k, 0, 0);
    {
      // This update takes JSON, so the class's current contents are handed back to it unchanged,
      // and the card is sent the values creation used.
      MIO_JSONPtr hdr(data(s, k).hdr_data->DataToJson());
      im().DAT_UpdateInterfaceHDR(s, k, 0, hdr.get(), nullptr);
    }
    device().BUSL_SetSlotHdrBypass(slot, nullptr);
    const std::vector<Write> all = Writes(s);
    // These positions were counted on CardRequests but index Writes, so both must list a slot's
    // requests one for one and in the same order.
    const std::vector<Write> creation(all.begin() + static_cast<long>(from),
                                      all.begin() + static_cast<long>(made));
    const std::vector<Write> replay(all.begin() + static_cast<long>(made), all.end());
    EXPECT_EQ(creation, replay);
  }
}

TEST_F(InterfaceCreate, StoredClassesAreLoadedButTheSdiCardsColourAndTheTestPatternAreNot) {
  // The files have to be in place before Create, which reads them because load is 1. The seeded
  // depth 12, space 2 and enabled pattern all differ from the expected results, so an override
  // that did not happen would show.
  const std::string dir = Directory(kSdi, 1);
  WriteFile(dir + "colorDepth.json", R"({"presetColorDepth":12,"actualColorDepth":12})");
  WriteFile(dir + "colorSpace.json", R"({"presetColorSpace":2,"actualColorSpace":2})");
  WriteFile(dir + "general.json", R"({"name":"Stored","nameGB2312":"","type":4})");
  WriteFile(dir + "testPattern.json", R"({"enable":1,"type":3})");
  WriteFile(dir + "presetTiming.json",
            R"({"interlaced":0,"refresh":5000,"horizontal":{"addTime":1280,"totalTime":1980,)"
            R"("frontPorch":440,"sync":40,"syncPolarity":0},"vertical":{"addTime":720,)"
            R"("totalTime":750,"frontPorch":5,"sync":5,"syncPolarity":0}})");
  WriteFile(dir + "crop.json", "not json");
  ASSERT_EQ(Create(kSdi, 1, 1), ACK_OK);
  D &d = data(kSdi, 1);
  // Depth 12 becomes 10 and space 2 becomes 1, in memory and in the file alike, so a later load
  // does not bring the old values back.
  EXPECT_EQ(d.color_depth_data->GetInt("presetColorDepth", -1), 10);
  EXPECT_EQ(StoredInt(d.color_depth_data, "presetColorDepth"), 10);
  EXPECT_EQ(d.color_space_data->GetInt("presetColorSpace", -1), 1);
  EXPECT_EQ(StoredInt(d.color_space_data, "presetColorSpace"), 1);
  EXPECT_EQ(StoredInt(d.testPatternData, "enable"), 0);
  EXPECT_EQ(StoredInt(d.testPatternData, "type"), 65535);
  // Loaded classes keep what was stored, the file too.
  EXPECT_EQ(Name(kSdi, 1), "Stored");
  // Compares the raw text, so even rewriting the same values in another layout would fail.
  EXPECT_EQ(testsupport::ReadFile(dir + "general.json"),
            R"({"name":"Stored","nameGB2312":"","type":4})");
  EXPECT_EQ(TimingOf(d.presetTimingData), (Timing{1280, 1980, 440, 40, 720, 750, 5, 5}));
  // A damaged file heals with the defaults; a missing one is written.
  EXPECT_EQ(Stored(d.cropData), Render(d.cropData));
  // No file was seeded for this class, so the value can only come from the default written during
  // the load.
  EXPECT_EQ(StoredInt(d.color_range_data, "presetColorRange"), 1);
  EXPECT_EQ(StoredInt(d.HDCPData, "enable"), 0);  // the 0x774E card's own default

  // Without the load flag the stored classes give way to the defaults.
  ASSERT_EQ(im().BUSL_DeleteInterface(kSdi, 1, 0, 0, 0), ACK_OK);
  ASSERT_EQ(Create(kSdi, 1, 0), ACK_OK);
  EXPECT_EQ(Name(kSdi, 1), "Output 4-2");
  EXPECT_EQ(StoredInt(d.generalData, "type"), INTERFACE_OUTPUT);
  EXPECT_EQ(TimingOf(d.presetTimingData), kOutputSl);
  EXPECT_EQ(StoredInt(d.presetTimingData, "refresh"), 6000);
}

// A card replaced by one of another model is deleted without a reset and made again without
// load: every class starts from its template again, not from what the old card left.
TEST_F(InterfaceCreate, AConnectorMadeAgainWithoutLoadStartsFromItsTemplates) {
  // Connector 1 is made once, so its classes are the templates with the defaults.
  ASSERT_EQ(Create(kIn, 1, 0), ACK_OK);
  ASSERT_EQ(Create(kIn, 0, 0), ACK_OK);
  // Each row dirties one key of connector 0. The member pointer lets a single loop reach different
  // classes, and a null object selects SetInt instead of SetObjectInt.
  const struct {
    BUSL_InterfaceClass field;
    const char *object;  // none: a top-level key
    const char *key;
    int value;
  } left[] = {
      {&D::color_depth_data, nullptr, "actualColorDepth", 8},
      {&D::HDCPData, nullptr, "actualType", 2},
      {&D::presetTimingData, nullptr, "compatMode", 3},
      {&D::cropData, nullptr, "enable", 1},
      {&D::cropData, nullptr, "xRatio", 777},
      {&D::cutoutGeneralData, "brightness", "gain", 9},
      {&D::imageQualityData, nullptr, "saturation", 11},
      {&D::testPatternData, nullptr, "grid", 5},
      {&D::hdr_data, "colorGamut", "actualColorGamut", 3},
  };
  for (const auto &l : left) {
    DAT_DataClass *d = data(kIn, 0).*l.field;
    // A set that failed would leave nothing to clear, and the comparison after the second creation
    // would then pass without proving anything.
    ASSERT_TRUE(l.object ? d->SetObjectInt(l.object, l.key, l.value) : d->SetInt(l.key, l.value))
        << l.key;
  }
  ASSERT_EQ(im().BUSL_DeleteInterface(kIn, 0, 0, 0, 1), ACK_OK);
  ASSERT_EQ(Create(kIn, 0, 0), ACK_OK);
  for (const auto &l : left) {
    SCOPED_TRACE(l.key);
    // Connector 1 was never dirtied, so it serves as the reference. The id and general classes are
    // left out of the table because they differ between connectors by nature, the name for one.
    EXPECT_EQ(Render(data(kIn, 0).*l.field), Render(data(kIn, 1).*l.field));
    EXPECT_EQ(Stored(data(kIn, 0).*l.field), Render(data(kIn, 0).*l.field));
  }
  // The record's crop follows the fresh class.
  EXPECT_EQ(record(kIn, 0).crop_info.cropEn, 0);
  EXPECT_EQ(record(kIn, 0).crop_info.cropXRatio, 0u);
}

TEST_F(InterfaceCreate, ANameCountsTheSlotsOfItsKindAndThePairedModelsConnectors) {
  // The paired models number differently. On 0x7747 connectors 1 and 3 become 1 and 2, while
  // 0x774C starts again at connector 2, so its connectors 0 and 2 are both "Output 3-1". A name is
  // therefore not a unique key. The multiviewer's number is its place counted from the first
  // output slot.
  const struct {
    std::uint8_t slot, connector;
    std::string name;
    int type;
  } cases[] = {
      {kIn06, 3, "Input 2-4", INTERFACE_INPUT},
      {kTriple, 1, "Output 1-1", INTERFACE_OUTPUT},
      {kTriple, 3, "Output 1-2", INTERFACE_OUTPUT},
      {kSl, 2, "Output 2-3", INTERFACE_OUTPUT},
      {kDpHdmi, 0, "Output 3-1", INTERFACE_OUTPUT},
      {kDpHdmi, 2, "Output 3-1", INTERFACE_OUTPUT},
      {kDpHdmi, 3, "Output 3-2", INTERFACE_OUTPUT},
      {AUX_SLOT, 2, "AUX 1-3", INTERFACE_AUX_OUTPUT},
      {kMvr, 1, "MVR " + std::to_string(kMvr - OUTPUT_SLOT_FIRST + 1) + "-2", INTERFACE_MVR_OUTPUT},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Create(c.slot, c.connector, 0), ACK_OK);
    EXPECT_EQ(Name(c.slot, c.connector), c.name);
    EXPECT_EQ(StoredInt(data(c.slot, c.connector).generalData, "type"), c.type);
    EXPECT_EQ(im().BUSL_GetInterfaceType(c.slot, c.connector, 0), c.type);
    // Only inputs carry the name as hexadecimal text.
    EXPECT_EQ(Name(c.slot, c.connector, "nameGB2312").empty(), c.type != INTERFACE_INPUT);
  }
}

TEST_F(InterfaceCreate, AnOutputThatIsNotMainCountsAsCreatedWithNothingStoredOrSent) {
  // The work modes have to be set before Create, which decides from the record whether a connector
  // is made or skipped.
  EditRecord(kSl, [](slot_info_t &r) {
    r.connectors[1].workMode = EN_INTERFACE_NO_OUT;
    r.connectors[2].workMode = EN_INTERFACE_BACKUP;
  });
  EditRecord(k12g, [](slot_info_t &r) { r.connectors[3].workMode = EN_INTERFACE_BACKUP; });
  const struct {
    std::uint8_t slot, connector;
    bool skipped;
  } cases[] = {{kSl, 1, true},
               {kSl, 2, true},
               {kTriple, 0, true},  // no port of its own
               {k12g, 2, false},    // this card's connectors without output are still made
               {k12g, 3, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.slot) + "-" + std::to_string(c.connector));
    const std::size_t from = CardRequests(c.slot).size();
    // The log is shared by the cases, so the expected count is this earlier one plus one for a
    // skipped connector.
    const int lines = log_.Count("this interface is not MAIN output.");
    ASSERT_EQ(Create(c.slot, c.connector, 1), ACK_OK);
    EXPECT_EQ(record(c.slot, c.connector).IsCreate, 1);
    EXPECT_EQ(record(c.slot, c.connector).modelID, Model(c.slot));
    EXPECT_EQ(fs::exists(Directory(c.slot, c.connector)), !c.skipped);
    EXPECT_EQ(CardRequests(c.slot).size() == from, c.skipped);
    EXPECT_EQ(log_.Count("this interface is not MAIN output."), lines + (c.skipped ? 1 : 0));
    // Made once, whatever it did.
    const std::size_t sent = CardRequests(c.slot).size();
    // A skipped connector is marked created as well, so it too answers the second call with an
    // error and sends nothing.
    EXPECT_EQ(Create(c.slot, c.connector, 1), ACK_MANAGE_RAM_ERROR);
    EXPECT_EQ(CardRequests(c.slot).size(), sent);
  }
}

TEST_F(InterfaceCreate, TheDefaultTimingFollowsTheCardKindAndCapacity) {
  constexpr auto kNone = EN_INTERFACE_CAPACITY_MODE_UNVAILD;
  const struct {
    std::uint8_t slot;
    en_intreaface_capacity_mode capacity;
    const Timing *timing;  // none: nothing applied, no file
  } cases[] = {
      {kIn, EN_INTERFACE_SL, &kInputSl},
      {kIn, EN_INTERFACE_DL, &kInputDl},
      {kIn, EN_INTERFACE_4K, &kInput4k},
      {kIn, kNone, nullptr},
      {kSl, EN_INTERFACE_SL, &kOutputSl},
      {kSl, EN_INTERFACE_DL, &kOutputDl},
      {kSl, EN_INTERFACE_4K, &kOutput4k},
      {kSl, kNone, nullptr},
      {AUX_SLOT, EN_INTERFACE_4K, &kOutput4k},
      {kMvr, EN_INTERFACE_SL, &kOutputSl},
      {kMvr, EN_INTERFACE_DL, &kOutputSl},
      {kMvr, EN_INTERFACE_4K, &kOutputSl},
      {kMvr, kNone, &kOutputSl},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.slot) + " capacity " + std::to_string(c.capacity));
    // Must come before Create, which picks the default timing from the connector's capacity. The
    // multiviewer rows expect the single-link output timing whatever is set here.
    Capacity(c.slot, 0, c.capacity);
    // A preset that no default has, so that one not applied shows.
    ASSERT_TRUE(data(c.slot, 0).presetTimingData->SetObjectInt("horizontal", "addTime", 640));
    ASSERT_EQ(Create(c.slot, 0, 0), ACK_OK);
    DAT_DataClass *preset = data(c.slot, 0).presetTimingData;
    if (c.timing == nullptr) {
      EXPECT_EQ(preset->GetObjectInt("horizontal", "addTime", -1), 640);
      // In the kIn and kSl rows without capacity, earlier rows have already stored a timing for
      // the same connector, so this also shows that their file is gone by now.
      EXPECT_FALSE(fs::exists(preset->dataFileName));
    } else {
      EXPECT_EQ(TimingOf(preset), *c.timing);
      EXPECT_EQ(Stored(preset), Render(preset));
    }
    // The rows reuse connector 0 of the same slots, and without the deletion the next Create would
    // be refused.
    ASSERT_EQ(im().BUSL_DeleteInterface(c.slot, 0, 0, 0, 1), ACK_OK);
  }
}

TEST_F(InterfaceCreate, RefusedPushesAreLoggedAndTheRestIsStillSent) {
  Refuse(kSl, GetSubCardProtoAddr(kSl, 0x7746, SETIMAGE, 0, 0, 0), ACK_SUBCARD_VERIFY_ERROR);
  ASSERT_EQ(Create(kSl, 0, 0), ACK_OK);
  EXPECT_EQ(log_.Count("FAULT: BUSL_CreateAndLoadInterface: Func_SetInterfaceImageInfo ERROR"), 1);
  // The model has neither an HDR block nor a dynamic-range bypass: both answered 18,
  // logged, and creation is done.
  EXPECT_EQ(log_.Count("FAULT: BUSL_CreateAndLoadInterface: DAT_UpdateInterfaceHDR ERROR"), 1);
  EXPECT_EQ(log_.Count("FAULT: BUSL_CreateAndLoadInterface: BUSL_SetSlotHdrBypass ERROR"), 1);
  // The prefix matches every refusal that creation logs: the image push refused above, the HDR
  // update and the bypass make three, so no other push failed.
  EXPECT_EQ(log_.Count("FAULT: BUSL_CreateAndLoadInterface:"), 3);
  // The last push still reached the card.
  ASSERT_FALSE(Writes(kSl).empty());
  // Test pattern comes before HDR and the bypass in creation, but those two send nothing on this
  // model, so its write is the last one.
  EXPECT_EQ(Writes(kSl).back().first, GetSubCardProtoAddr(kSl, 0x7746, TEST_PATTERN, 0, 0, 0));
  EXPECT_EQ(record(kSl, 0).IsCreate, 1);
}

// The name's hexadecimal form, as far as the buffer holds it.
TEST(AsciiStringToHex, TwoUpperCaseDigitsPerByteWithinTheBuffer) {
  // The answer is the number of digits written, without the terminator. A buffer of n holds (n -
  // 1) / 2 source bytes: 7 takes all three of "abc", 6 only two, 1 just the terminator. The bytes
  // above 0x7F catch a sign extension, which would print more than two digits.
  const struct {
    const char *text;
    std::size_t size;
    const char *hex;
    int answer;
  } cases[] = {
      {"Input 1-1", 64, "496E70757420312D31", 18},
      {"", 8, "", 0},
      {"\xB9\xFA", 8, "B9FA", 4},  // GB2312 bytes as they stand
      {"abc", 7, "616263", 6},
      {"abc", 6, "6162", 4},  // no room for the last byte and the end
      {"abc", 1, "", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    char out[64];
    // Filled with x so that the string comparison holds only if the function ended the text
    // itself.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(ascii_stringtohex(c.text, out, c.size), c.answer);
    EXPECT_STREQ(out, c.hex);
  }
  // Refused arguments must leave the buffer alone, unlike an empty text, which still writes a
  // terminator. With size 0 not even that may be written, so "zz" has to survive.
  char out[4] = "zz";
  EXPECT_EQ(ascii_stringtohex(nullptr, out, sizeof out), 0);
  EXPECT_EQ(ascii_stringtohex("a", nullptr, 4), 0);
  EXPECT_EQ(ascii_stringtohex("a", out, 0), 0);
  EXPECT_STREQ(out, "zz");
}

}  // namespace
