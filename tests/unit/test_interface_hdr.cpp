// Interface HDR against the in-process chassis: the code maps, an input card's report of
// its source, the update that computes a conversion from the HDR class (inputs to SDR
// BT.709, SDR BT.709 to an output's preset) and writes the card's register block, the
// output's InfoFrame and gamut, copy mode 0 and the global update; models without a block,
// parameters that cannot be computed, refused writes, the screens' own parameters and the
// copy of one connector's HDR values to another.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "BUSL_CardAddress.h"
#include "BUSL_InterfaceManage.h"
#include "HdrBlock.h"
#include "InterfaceSettings.h"
#include "InterfaceOnChassis.h"
#include "MIO_JSON.h"
#include "hdr_cvt.h"

namespace {

using testsupport::CardWrite;
using Bytes = std::vector<std::uint8_t>;
using M = BUSL_InterfaceManage;

constexpr std::uint8_t kOut = OUTPUT_SLOT_FIRST;       // 0x774C
constexpr std::uint8_t kSdi = OUTPUT_SLOT_FIRST + 1;   // 0x774E, no HDR block
constexpr std::uint8_t kIn = INPUT_SLOT_FIRST;         // 0x770A
constexpr std::uint8_t kIn2 = INPUT_SLOT_FIRST + 1;    // 0x7709
constexpr long kOutBase = 0x19040000;

// The SDR InfoFrame the device's bypass sends too: BT.2020 primaries, D65, mastering
// peak 84, MaxCLL 100, MaxFALL 50.
const Bytes kSdrInfoFrame = {0x87, 0x01, 0x1A, 0x45, 0x00, 0x00, 0x47, 0x8A, 0x07, 0x39, 0x34,
                             0x21, 0xAA, 0x9B, 0x96, 0x19, 0xFC, 0x08, 0x12, 0x3D, 0x42, 0x40,
                             0x54, 0x00, 0x00, 0x00, 0x64, 0x00, 0x32, 0x00, 0x00, 0x00};

using testsupport::Half16;
using Expected = testsupport::HdrBlockExpected;

class InterfaceHdr : public testsupport::InterfaceOnChassis {
 protected:
  void SetUp() override {
    InterfaceOnChassis::SetUp();
    Place({{kOut, 0x774C}, {kSdi, 0x774E}, {kIn, 0x770A}, {kIn2, 0x7709}});
    root_->BoxManage_LoadFinshFlag = 1;  // global updates reach the chassis
  }
  en_err_code Update(std::uint8_t slot, std::uint8_t connector, const std::string &item,
                     interface_hdr_cvt_para_t *para = nullptr) {
    MIO_JSONPtr json(MIO_JSON_Parse(item.c_str()));
    EXPECT_TRUE(json) << item;
    return im().DAT_UpdateInterfaceHDR(slot, connector, 0, json.get(), para);
  }
  // The writes since `from` (an index into the slot's card writes).
  std::vector<CardWrite> WritesSince(int slot, std::size_t from) {
    std::vector<CardWrite> all = CardWrites(slot);
    return {all.begin() + static_cast<long>(std::min(from, all.size())), all.end()};
  }
  static CardWrite Gamut(int slot, int connector, std::uint8_t gamut) {
    return {slot, GetSubCardProtoAddr(slot, 0x774C, OUTPUT_HDR_GAMUT, connector, 0, 0), {gamut}};
  }
  static CardWrite Drm(int slot, int connector, const Bytes &frame) {
    return {slot, GetSubCardProtoAddr(slot, 0x774C, OUTPUT_HDR_DRM, connector, 0, 0), frame};
  }
  // The file an HDR class was saved to, as one line of JSON.
  static std::string Stored(const DAT_DataClass *d) {
    MIO_JSONPtr tree(MIO_JSON_FromFile(d->dataFileName));
    MIO_JSONText text(tree ? MIO_JSON_PrintUnformatted(tree.get()) : nullptr);
    return text ? text.get() : "<none>";
  }
  static std::string Rendered(const DAT_DataClass *d) {
    MIO_JSONPtr tree(d->DataToJson());
    MIO_JSONText text(MIO_JSON_PrintUnformatted(tree.get()));
    return text.get();
  }
  // Connector 3 of the output card copies connector 2, both HDMI 2.0.
  void CopyingHdmiPair() {
    slot_info_t record{};
    ASSERT_EQ(device().BUSL_GetSlotInfoFromData(kOut, &record), ACK_OK);
    record.connectors[2].type = record.connectors[3].type = EN_INTERFACE_HDMI2_0;
    record.connectors[2].workMode = EN_INTERFACE_MAIN;
    record.connectors[3].workMode = EN_INTERFACE_COPY;
    ASSERT_EQ(device().BUSL_SetSlotInfoToData(kOut, &record), ACK_OK);
  }
  // Starts over with this card alone, its connector 2 live.
  void Alone(const Card &card) {
    Start({card});
    root_->InterfaceManage = BUSL_CreateInterfaceManageStruct();
    im().Init("./data/Interfaces/");
    const auto slot = static_cast<std::uint8_t>(card.slot);
    Online(slot, card.model, card.q);
    ASSERT_EQ(im().BUSL_CreateAndLoadInterface(slot, 2, 0, card.model, 0), ACK_OK);
  }
  static std::vector<CardWrite> Join(std::vector<std::vector<CardWrite>> parts) {
    std::vector<CardWrite> out;
    for (auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
};

TEST_F(InterfaceHdr, CodeMapsBetweenTheDomains) {
  const struct {
    bool gamut;
    en_hdr_paratype_t target, origin;
    std::vector<int> codes, expected;
    const char *log;  // logged for every code given, or null
  } cases[] = {
      {false, EN_HDR_MID, EN_HDR_MCU, {0, 1, 2, 3}, {0, 0, 1, 2}, nullptr},
      {false, EN_HDR_MID, EN_HDR_MCU, {4, 255}, {0, 0}, "Value OriginType not valid"},
      {false, EN_HDR_CVT, EN_HDR_MID, {0, 1, 2}, {0, 2, 1}, nullptr},
      {false, EN_HDR_CVT, EN_HDR_MID, {3, 255}, {0, 0}, "Value OriginType not valid"},
      {false, EN_HDR_MCU, EN_HDR_CVT, {1}, {0}, "BUSL_GetHdrType Operation Not Support!"},
      {false, EN_HDR_MID, EN_HDR_CVT, {2}, {0}, "BUSL_GetHdrType Operation Not Support!"},
      {true, EN_HDR_CVT, EN_HDR_MID, {0, 1, 2, 3}, {0, 1, 3, 2}, nullptr},
      {true, EN_HDR_CVT, EN_HDR_MID, {4, 255}, {0, 0}, "Value OriginGamut not valid"},
      {true, EN_HDR_MCU, EN_HDR_CVT, {0, 1, 2, 3}, {1, 2, 9, 11}, nullptr},
      {true, EN_HDR_MCU, EN_HDR_CVT, {4}, {0}, "Value OriginGamut not valid"},
      {true, EN_HDR_MID, EN_HDR_MCU, {1, 3, 5, 6, 2, 4, 8, 9, 11, 7}, {0, 0, 0, 0, 1, 1, 3, 3, 2, 255},
       nullptr},
      {true, EN_HDR_MID, EN_HDR_MCU, {0, 255}, {255, 255}, "Subcard MCU get invalid gamut!"},
      {true, EN_HDR_MID, EN_HDR_MCU, {10, 12, 100}, {255, 255, 255},
       "Subcard MCU get unsupported gamut!"},
      {true, EN_HDR_CVT, EN_HDR_MCU, {2}, {0}, "BUSL_GetHdrGamut Operation Not Support!"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.gamut ? "gamut " : "type ") << c.origin << " to "
                                    << c.target);
    const int logged = c.log != nullptr ? log_.Count(c.log) : 0;
    for (std::size_t n = 0; n < c.codes.size(); ++n) {
      const auto code = static_cast<std::uint8_t>(c.codes[n]);
      EXPECT_EQ(c.gamut ? M::BUSL_GetHdrGamut(c.target, c.origin, code)
                        : M::BUSL_GetHdrType(c.target, c.origin, code),
                c.expected[n])
          << c.codes[n];
    }
    if (c.log != nullptr) {
      EXPECT_EQ(log_.Count(c.log) - logged, static_cast<int>(c.codes.size()));
    }
  }
  EXPECT_EQ(log_.Count("not valid"), 7);
  EXPECT_EQ(log_.Count("get invalid gamut"), 2) << "7 gives 255 quietly";
}

TEST_F(InterfaceHdr, AnInputCardsReportChangesTheStoredActualStateOnly) {
  DAT_DataClass &hdr = *data(kIn, 0).hdr_data;
  const std::string stored = Stored(&hdr);
  auto report = [](int gamut, int eotf, int max_cll) {
    inputcard_interface_info_t info{};
    info.colorimetry = static_cast<std::uint16_t>(0x300 | gamut);  // the high byte is not read
    info.hdr_drm_info[4] = static_cast<std::uint8_t>(eotf);
    info.hdr_drm_info[26] = static_cast<std::uint8_t>(max_cll & 0xFF);
    info.hdr_drm_info[27] = static_cast<std::uint8_t>(max_cll >> 8);
    return info;
  };
  auto actual = [&] {
    return std::vector<int>{
        hdr.GetObjectInt("colorGamut", "actualColorGamut", -1),
        hdr.GetObject3Int("dynamicRange", "actualDynamicRange", "type", -1),
        hdr.GetObject4Int("dynamicRange", "actualDynamicRange", "HDR10", "pqMaxCll", -1)};
  };
  const struct {
    const char *name;
    int gamut, eotf, max_cll;
    bool changed;
    std::vector<int> after;  // gamut, type, MaxCLL
  } steps[] = {
      // The template's actual state is BT.709 SDR.
      {"the same", 2, 1, 500, false, {1, 0, 0}},
      {"BT.2020", 9, 0, 500, true, {3, 0, 0}},
      {"PQ takes its MaxCLL", 9, 2, 500, true, {3, 1, 500}},
      {"a new MaxCLL", 9, 2, 600, true, {3, 1, 600}},
      {"HLG keeps the last MaxCLL", 9, 3, 700, true, {3, 2, 600}},
      {"HLG again, another MaxCLL", 9, 3, 800, false, {3, 2, 600}},
      {"an unknown gamut", 0, 3, 800, true, {255, 2, 600}},
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(s.name);
    const inputcard_interface_info_t info = report(s.gamut, s.eotf, s.max_cll);
    EXPECT_EQ(M::_InputHdrChangeStatus(&info, &hdr), s.changed);
    EXPECT_EQ(actual(), s.after);
  }
  EXPECT_EQ(log_.Count("FUNCTION: Color Gamut Changed: current 3, previous 1"), 1);
  EXPECT_EQ(log_.Count("FUNCTION: Dynamic Range Changed: current 2, previous 1"), 1);
  EXPECT_EQ(Stored(&hdr), stored) << "the caller saves";
  const inputcard_interface_info_t info{};
  EXPECT_FALSE(M::_InputHdrChangeStatus(nullptr, &hdr));
  EXPECT_FALSE(M::_InputHdrChangeStatus(&info, nullptr));
  EXPECT_EQ(log_.Count("Pointers: interface_info or hdrData is NULL."), 2);
}

// Preset SDR in BT.709: the identity and the SDR InfoFrame, after the block in the order
// the card takes it; then copy mode 0 hands the connector that copies it the same frame,
// and one global update follows everything.
TEST_F(InterfaceHdr, AnSdrOutputGetsTheIdentityAndTheSdrInfoFrameAfterItsBlock) {
  CopyingHdmiPair();
  const std::size_t updates = GlobalUpdates();
  const std::size_t start = CardWrites(kOut).size();  // behind the creation's pushes
  const int off = log_.Count("DynamicRangeConverion function not turned on");
  ASSERT_EQ(Update(kOut, 2, R"({"colorGamut":{"presetColorGamut":1},)"
                            R"("dynamicRange":{"presetDynamicRange":{"type":0}}})"),
            ACK_OK);
  Expected e;
  const std::vector<CardWrite> block = e.Block(kOut, kOutBase);
  EXPECT_EQ(std::vector<std::int16_t>(e.out.trans_matrix_buf, e.out.trans_matrix_buf + 9),
            (std::vector<std::int16_t>{1024, 0, 0, 0, 1024, 0, 0, 0, 1024}));
  // BT.709 is what the output was created with, so its gamut is not written again; the
  // copying connector always takes both.
  EXPECT_EQ(WritesSince(kOut, start), Join({block,
                                        {Drm(kOut, 2, kSdrInfoFrame)},
                                        {Gamut(kOut, 3, 2), Drm(kOut, 3, kSdrInfoFrame)}}));
  for (std::size_t n = 0; n < block.size(); ++n)
    EXPECT_EQ(block[n].data.size(), (std::vector<std::size_t>{12, 18, 1024, 1024, 1024, 1024,
                                                               1024, 1024, 1})[n]);
  // The frame announces SDR at 84 cd/m², and its checksum zeroes its byte sum.
  EXPECT_EQ(kSdrInfoFrame[4], 0);
  EXPECT_EQ(kSdrInfoFrame[22] | kSdrInfoFrame[23] << 8, 84);
  EXPECT_EQ(std::accumulate(kSdrInfoFrame.begin(), kSdrInfoFrame.begin() + 31, 0) % 256, 0);
  hdr_set_ic_para_t kept{};
  ASSERT_TRUE(im().HdrIcPara(kOut, 2, &kept));
  EXPECT_EQ(kept.color_gamut, 2);
  EXPECT_EQ(Bytes(kept.drm_buf, kept.drm_buf + 32), kSdrInfoFrame);
  EXPECT_EQ(GlobalUpdates(), updates + 1);
  SyncLink();
  EXPECT_GT(chassis_->BackBoardWrites(0x2FFFD).back().t, chassis_->Requests("card").back().t);
  // The conversion switch is off: said, and programmed all the same.
  EXPECT_EQ(log_.Count("DynamicRangeConverion function not turned on") - off, 1);

  // Dynamic range alone: the frame but not the gamut. Then the gamut alone: both.
  ASSERT_TRUE(device().dynamicRangConversionData->SetInt("enable", 1));
  std::size_t from = CardWrites(kOut).size();
  ASSERT_EQ(Update(kOut, 2, R"({"dynamicRange":{"presetDynamicRange":{"type":2}}})"), ACK_OK);
  std::vector<CardWrite> after = WritesSince(kOut, from);
  ASSERT_GE(after.size(), 10u);
  EXPECT_EQ(after[9].addr, Drm(kOut, 2, {}).addr) << "no gamut before the frame";
  EXPECT_EQ(after[9].data[4], 3) << "HLG";
  from = CardWrites(kOut).size();
  ASSERT_EQ(Update(kOut, 2, R"({"colorGamut":{"presetColorGamut":3}})"), ACK_OK);
  after = WritesSince(kOut, from);
  ASSERT_GE(after.size(), 11u);
  EXPECT_EQ(after[9], Gamut(kOut, 2, 9));  // BT.2020
  EXPECT_EQ(after[10].addr, Drm(kOut, 2, {}).addr);
  EXPECT_EQ(log_.Count("DynamicRangeConverion function not turned on") - off, 1);
  EXPECT_EQ(GlobalUpdates(), updates + 3);

  // The template's "automatic" (255) on an output is SDR BT.709, not an invalid code.
  const int invalid = log_.Count("not valid");
  ASSERT_EQ(im().BUSL_ResetInterfaceHDR(kOut, 2, 0), ACK_OK);
  EXPECT_EQ(log_.Count("not valid"), invalid);
  ASSERT_TRUE(im().HdrIcPara(kOut, 2, &kept));
  EXPECT_EQ(kept.color_gamut, 2);
  EXPECT_EQ(Bytes(kept.drm_buf, kept.drm_buf + 32), kSdrInfoFrame);
}

// The PQ result's frame carries the screen's values; without tone mapping and with no
// MaxCLL the screen curve at the default peak 1000 is used.
TEST_F(InterfaceHdr, PqOutputsTakeTheirToneMappingValues) {
  const struct {
    const char *name;
    int tone_mapping, pq_max_cll, peak_brightness, ambient_light;
    std::uint16_t max_cll, peak, ambient;  // what the conversion takes
  } cases[] = {
      {"tone mapping off, MaxCLL 0", 0, 0, 4000, 0, 0, 1000, 0},
      {"tone mapping off", 0, 2000, 4000, 30, 2000, 1000, 30},
      {"tone mapping on", 1, 2000, 600, 0, 0, 600, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t from = CardWrites(kOut).size();
    const std::string hdr10 = "\"toneMapping\":" + std::to_string(c.tone_mapping) +
                              ",\"pqMaxCll\":" + std::to_string(c.pq_max_cll) +
                              ",\"screenPeakBrightness\":" + std::to_string(c.peak_brightness) +
                              ",\"ambientLight\":" + std::to_string(c.ambient_light);
    ASSERT_EQ(Update(kOut, 2,
                     R"({"colorGamut":{"presetColorGamut":3},"dynamicRange":{"presetDynamicRange":)"
                     R"({"type":1,"HDR10":{)" +
                         hdr10 + "}}}}"),
              ACK_OK);
    Expected e;
    e.in.out_dynamic_type = HDR10_T;
    e.in.out_color_space_type = HDR_CVT_BT2020;
    e.metadata.max_cll = c.max_cll;
    e.in.screen_peak_luminance = c.peak;
    e.in.screen_env_lumiance = c.ambient;
    const std::vector<CardWrite> got = WritesSince(kOut, from);
    const std::vector<CardWrite> block = e.Block(kOut, kOutBase);
    ASSERT_GE(got.size(), block.size() + 1);
    EXPECT_EQ(std::vector<CardWrite>(got.begin(), got.begin() + 9), block);
    const Bytes &frame = got.back().data;
    ASSERT_EQ(got.back().addr, Drm(kOut, 2, {}).addr);
    EXPECT_EQ(frame[4], 2);
    EXPECT_EQ(frame[22] | frame[23] << 8, c.peak);
    EXPECT_EQ(frame[26] | frame[27] << 8, c.max_cll);
    EXPECT_EQ(frame[28] | frame[29] << 8, 500);
    EXPECT_EQ(std::accumulate(frame.begin(), frame.begin() + 31, 0) % 256, 0);
  }
}

// A source the card reports as HLG in BT.2020, followed by the preset's "auto": HLG to SDR
// BT.709 with the preset's HLG values, the ratio held at 95. Connectors 2-3 of the 0x770A
// have their own block; inputs get no InfoFrame.
TEST_F(InterfaceHdr, AnInputFollowsItsSourceIntoTheIntermediateFormat) {
  const int off = log_.Count("mydebug hdr: inputcard can not set ic");  // the creations'
  inputcard_interface_info_t hlg{};
  hlg.colorimetry = 9;
  hlg.hdr_drm_info[4] = 3;
  const struct {
    std::uint8_t slot, connector;
    long base;
    int ambient, ratio;
  } cases[] = {{kIn, 2, 0x19242000, 120, 95},
               {kIn, 0, 0x19240000, 95, 95},
               {kIn2, 0, 0x19240000, 40, 40}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.slot) << "/" << int(c.connector));
    {
      BUSL_InterfaceHold hold(im(), c.slot, c.connector);
      ASSERT_TRUE(M::_InputHdrChangeStatus(&hlg, hold.data().hdr_data));
    }
    const std::size_t from = CardWrites(c.slot).size();
    ASSERT_EQ(Update(c.slot, c.connector,
                     R"({"colorGamut":{"presetColorGamut":255},"dynamicRange":{)"
                     R"("presetDynamicRange":{"type":255,"HLG":{"ambientLight":)" +
                         std::to_string(c.ambient) + R"(,"grade":2000}}}})"),
              ACK_OK);
    Expected e;
    e.in.in_dynamic_type = HLG_T;
    e.in.in_color_space_type = HDR_CVT_BT2020;
    e.in.hlg_ratio = static_cast<std::uint8_t>(c.ratio);
    e.in.screen_peak_luminance = 2000;
    EXPECT_EQ(WritesSince(c.slot, from), e.Block(c.slot, c.base));
    EXPECT_EQ(Rendered(data(c.slot, c.connector).hdr_data),
              Stored(data(c.slot, c.connector).hdr_data));
  }
  EXPECT_EQ(log_.Count("mydebug hdr: inputcard can not set ic") - off, 3);
}

TEST_F(InterfaceHdr, WhatCannotBeProgrammedIsStoredAndAnswered) {
  const struct {
    const char *name;
    std::uint8_t slot, connector;
    std::string item;
    en_err_code answer;
    const char *log;
    const char *stored;
  } cases[] = {
      // Neither an input nor an output position: the AUX card's.
      {"the AUX slot", AUX_SLOT, 1, R"({"colorGamut":{"presetColorGamut":2}})",
       ACK_PROTOCOL_VERIFY_ERROR, "NO SUPPORT: Card Type Not Support: slot_id = ",
       R"("presetColorGamut":2)"},
      {"no HDR block", kSdi, 0, R"({"colorGamut":{"presetColorGamut":2}})",
       ACK_MANAGE_PARAM_INVALID, "HDR Debug: modelID:0x774e not support",
       R"("presetColorGamut":2)"},
      // A grade of 1 gives HLG a negative system gamma.
      {"HLG graded at 1", kOut, 2,
       R"({"dynamicRange":{"presetDynamicRange":{"type":2,"HLG":{"grade":1}}}})",
       ACK_MANAGE_PARAM_INVALID, "cannot be computed", R"("grade":1})"},
      {"an HLG source graded at 1", kIn, 0,
       R"({"dynamicRange":{"presetDynamicRange":{"type":2,"HLG":{"grade":1}}}})",
       ACK_MANAGE_PARAM_INVALID, "cannot be computed", R"("grade":1})"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t writes = CardWrites().size();
    const std::size_t updates = GlobalUpdates();
    const int logged = log_.Count(c.log);
    EXPECT_EQ(Update(c.slot, c.connector, c.item), c.answer);
    EXPECT_EQ(log_.Count(c.log) - logged, 1);
    EXPECT_EQ(CardWrites().size(), writes);
    EXPECT_EQ(GlobalUpdates(), updates);
    DAT_DataClass *hdr = data(c.slot, c.connector).hdr_data;
    EXPECT_EQ(Stored(hdr), Rendered(hdr));
    EXPECT_NE(Stored(hdr).find(c.stored), std::string::npos) << Stored(hdr);
  }
  // A connector the card's layout does not use gets nothing and answers 0.
  slot_info_t record{};
  ASSERT_EQ(device().BUSL_GetSlotInfoFromData(kIn, &record), ACK_OK);
  const en_intreaface_capacity_mode capacity = record.connectors[1].capacityMode;  // packed
  ASSERT_EQ(capacity, EN_INTERFACE_CAPACITY_MODE_UNVAILD);
  const std::size_t writes = CardWrites().size();
  EXPECT_EQ(Update(kIn, 1, R"({"colorGamut":{"presetColorGamut":2}})"), ACK_OK);
  EXPECT_EQ(CardWrites().size(), writes);
}

// Every write of the block is made; the first refusal is the answer.
TEST_F(InterfaceHdr, ARefusedWriteIsTheAnswerAndTheOthersStillGoOut) {
  const struct {
    long addr;
    int ack;
    const char *log;
  } cases[] = {
      {kOutBase + 0x420, 3, "FAULT: WriteCard_FPGA HDR EOTF Error"},
      {kOutBase + 0x2, 4, "FAULT: WriteCard_FPGA HDR Config Error"},
      {kOutBase + 0x1420, 5, "FAULT: WriteCard_FPGA HDR OETF Error"},
      {kOutBase + 0x0, 6, "FAULT: WriteCard_FPGA Set HDR config end error"},
      {GetSubCardProtoAddr(kOut, 0x774C, OUTPUT_HDR_DRM, 2, 0, 0), 7,
       "FAULT: WriteOutputCard HDR Config Error"},
      // The frame after a refused gamut is accepted: the gamut's refusal is the answer.
      {GetSubCardProtoAddr(kOut, 0x774C, OUTPUT_HDR_GAMUT, 2, 0, 0), 8,
       "FAULT: WriteOutputCard HDR Config Error"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.log);
    Alone({kOut, 0x774C});
    chassis_->Command(R"({"cmd":"refuse","slot":)" + std::to_string(kOut) + R"(,"addr":)" +
                      std::to_string(c.addr) + R"(,"ack":)" + std::to_string(c.ack) + "}");
    const int logged = log_.Count(c.log);
    const std::size_t from = CardWrites(kOut).size();
    const std::size_t updates = GlobalUpdates();
    // A gamut other than the output's default BT.709, so that the gamut is written too.
    EXPECT_EQ(Update(kOut, 2, R"({"colorGamut":{"presetColorGamut":3}})"),
              static_cast<en_err_code>(c.ack));
    EXPECT_EQ(log_.Count(c.log) - logged, 1);
    EXPECT_EQ(WritesSince(kOut, from).size(), 11u) << "nine block writes, gamut and frame";
    EXPECT_EQ(GlobalUpdates(), updates + 1);
  }
}

// A Q card takes each write of the block as a register record of its first FPGA.
TEST_F(InterfaceHdr, AQCardHoldsTheBlockWhereItsRegistersAre) {
  Alone({kOut, 0x774C, {}, true});
  const std::size_t from = chassis_->Requests("card").size();
  ASSERT_EQ(Update(kOut, 2, R"({"colorGamut":{"presetColorGamut":1}})"), ACK_OK);
  Expected e;
  for (const CardWrite &w : e.Block(kOut, kOutBase)) {
    SCOPED_TRACE(testing::Message() << std::hex << w.addr);
    EXPECT_EQ(chassis_->Memory(kOut, static_cast<std::uint32_t>(w.addr & 0xFFFFFF),
                               static_cast<int>(w.data.size()), 0),
              w.data);
  }
  const auto requests = chassis_->Requests("card");
  int records = 0;
  for (std::size_t n = from; n < requests.size(); ++n)
    if (requests[n].addr == Q_RECORD_WRITE_ADDR) ++records;
  EXPECT_EQ(records, 9);
}

// The screens hand their own parameters: written as given, the gamut flag from the
// update, also (logged) on an input.
TEST_F(InterfaceHdr, TheScreensParametersAreWrittenAsGiven) {
  std::vector<std::uint16_t> eotf(1024), ootf(1024), oetf(1024);
  for (int i = 0; i < 1024; ++i) {
    eotf[i] = static_cast<std::uint16_t>(64 * i);
    ootf[i] = static_cast<std::uint16_t>(65535 - i);
    oetf[i] = static_cast<std::uint16_t>(1023 - i);
  }
  interface_hdr_cvt_para_t p{};
  p.src_dynamic_range = GAMMA_T;
  p.dest_dynamic_range = HDR10_T;
  p.dest_gamut = HDR_CVT_DCI_P3;
  p.gamut_changed = 1;  // the update decides
  p.meta_max_cll = 0x1234;
  p.screen_peak_luminance = 0x0567;
  p.screen_env_luminance = 9;
  const std::int16_t coef[9] = {1, -2, 3, -4, 5, -6, 7, -8, 9};
  std::memcpy(p.color_coef, coef, sizeof coef);
  p.eotf_lut = eotf.data();
  p.ootf_lut = ootf.data();
  p.oetf_lut = oetf.data();

  const std::size_t from = CardWrites(kOut).size();
  ASSERT_EQ(Update(kOut, 2, R"({"dynamicRange":{"presetDynamicRange":{"type":0}}})", &p),
            ACK_OK);
  EXPECT_EQ(p.gamut_changed, 0);
  const std::vector<CardWrite> got = WritesSince(kOut, from);
  ASSERT_EQ(got.size(), 10u) << "no gamut";
  EXPECT_EQ(got[0].data, (Bytes{0, 2, 0x34, 0x12, 0, 0, 0x67, 0x05, 9, 0, 0, 0}));
  EXPECT_EQ(got[1].data, (Bytes{1, 0, 0xFE, 0xFF, 3, 0, 0xFC, 0xFF, 5, 0, 0xFA, 0xFF, 7, 0, 0xF8,
                                0xFF, 9, 0}));
  EXPECT_EQ(got[2].data, Half16(eotf, 0));
  EXPECT_EQ(got[5].data, Half16(ootf, 1));
  EXPECT_EQ(got[7].data, Half16(oetf, 1));
  EXPECT_EQ(got[9].data[22] | got[9].data[23] << 8, 0x0567);
  EXPECT_EQ(log_.Count("HDR_Debug: illegal operation!"), 0);

  const std::size_t input_from = CardWrites(kIn).size();
  ASSERT_EQ(Update(kIn, 0, R"({"colorGamut":{"presetColorGamut":3}})", &p), ACK_OK);
  EXPECT_EQ(p.gamut_changed, 1);
  EXPECT_EQ(log_.Count("HDR_Debug: illegal operation!"), 1);
  const std::vector<CardWrite> input = WritesSince(kIn, input_from);
  ASSERT_EQ(input.size(), 9u) << "the block alone";
  EXPECT_EQ(input[0].addr, 0x19240002);

  p.oetf_lut = nullptr;
  EXPECT_EQ(im().Func_SetInterfaceHDR(kOut, 2, 0, &p), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(im().BUSL_DeleteInterface(kOut, 1, 0, 0, 0), ACK_OK);
  p.oetf_lut = oetf.data();
  EXPECT_EQ(im().Func_SetInterfaceHDR(kOut, 1, 0, &p), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(log_.Count("Func_SetInterfaceHDR: the interface has been deleted."), 1);
}

// Each of the ten values a copy compares makes the copy on its own; copied, not saved.
TEST_F(InterfaceHdr, TheCopyComparesAndTakesEachOfItsTenValues) {
  using S = BUSL_InterfaceSettings;
  const struct {
    const char *name;
    void (*change)(S &);
  } values[] = {
      {"colour depth", [](S &s) { s.color.presetColorDepth = 12; }},
      {"gamut", [](S &s) { s.hdr.presetColorGamut = 3; }},
      {"type", [](S &s) { s.hdr.presetType = 2; }},
      {"SDR gamma", [](S &s) { s.hdr.sdrGamma = 240; }},
      {"tone mapping", [](S &s) { s.hdr.hdr10ToneMapping = 1; }},
      {"screen peak", [](S &s) { s.hdr.hdr10ScreenPeakBrightness = 600; }},
      {"HDR10 ambient", [](S &s) { s.hdr.hdr10AmbientLight = 20; }},
      {"MaxCLL", [](S &s) { s.hdr.hdr10PqMaxCll = 4000; }},
      {"HLG ambient", [](S &s) { s.hdr.hlgAmbientLight = 30; }},
      {"HLG grade", [](S &s) { s.hdr.hlgGrade = 2000; }},
  };
  const S base = BUSL_DefaultInterfaceSettings();
  for (const auto &v : values) {
    SCOPED_TRACE(v.name);
    ASSERT_TRUE(testsupport::WriteSettings(im(), kOut, 0, base));
    ASSERT_TRUE(testsupport::WriteSettings(im(), kOut, 1, base));
    S changed = base;
    v.change(changed);
    ASSERT_TRUE(testsupport::WriteSettings(im(), kOut, 1, changed));
    const std::string stored = Stored(data(kOut, 0).hdr_data);
    EXPECT_EQ(im().dat_copy_interface_hdr_Para(kOut, 0, 0, kOut, 1, 0), ACK_MANAGE_DATA_MISMATCH);
    S now{};
    ASSERT_TRUE(testsupport::ReadSettings(im(), kOut, 0, &now));
    EXPECT_EQ(now.hdr, changed.hdr);
    EXPECT_EQ(now.color.presetColorDepth, changed.color.presetColorDepth);
    EXPECT_EQ(Stored(data(kOut, 0).hdr_data), stored);
    EXPECT_EQ(im().dat_copy_interface_hdr_Para(kOut, 0, 0, kOut, 1, 0), ACK_OK);
  }
  EXPECT_EQ(log_.Count("PARA DIFF: hdr info is diff."), 10);
}

}  // namespace
