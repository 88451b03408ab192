// HDCP and EDID of the interfaces against the in-process chassis: the HDCP byte and its
// channel, the default versions, the copy-mode reads and writes, the source state, the
// pattern flags with their mirrors, folds and registers, and the EDID import, export and
// delete through the file store's records.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "BUSL_BoxManage.h"
#include "BUSL_CardAddress.h"
#include "BUSL_FileManage.h"
#include "BUSL_InterfaceManage.h"
#include "InterfaceOnChassis.h"
#include "MIO_JSON.h"
#include "MIO_SDFile.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Narrows on purpose: the tests count in int and pass table values and SLOT_NUM, while the calls
// take one byte.
std::uint8_t U8(int v) { return static_cast<std::uint8_t>(v); }

class InterfaceHdcp : public testsupport::InterfaceOnChassis {
 protected:
  // Slot 1 is an input slot on both chassis, as EDID file 0x0B names it.
  static constexpr std::uint8_t kIn = 1;                         // 0x7701
  static constexpr std::uint8_t kIn09 = 2;                       // 0x7709
  static constexpr std::uint8_t kIn0A = 3;                       // 0x770A
  static constexpr std::uint8_t kOut47 = OUTPUT_SLOT_FIRST;      // 0x7747
  static constexpr std::uint8_t kOut45 = OUTPUT_SLOT_FIRST + 1;  // 0x7745
  static constexpr std::uint8_t kOut4C = OUTPUT_SLOT_FIRST + 2;  // 0x774C
  static constexpr std::uint8_t kOut4B = OUTPUT_SLOT_FIRST + 3;  // 0x774B

  void SetUp() override {
    InterfaceOnChassis::SetUp();
    Place({{kIn, 0x7701},
                     {kIn09, 0x7709},
                     {kIn0A, 0x770A},
                     {kOut47, 0x7747},
                     {kOut45, 0x7745},
                     {kOut4C, 0x774C},
                     {kOut4B, 0x774B}});
    root_->FileManage = BUSL_CreatefileManageStruct();
    root_->FileManage->Init("./data/file/");
  }

  BUSL_FileManage &Files() { return *root_->FileManage; }
  // The flags of one connector. Bit 0 (value 1) is its own path, set through SOURCE_INPUT; bit 1
  // (value 2) is the multiviewer path, set through SOURCE_PVW or SOURCE_PGM.
  std::uint8_t Flags(std::uint8_t slot, int k) { return im().HdcpPatternFlags(slot, U8(k)); }
  // The position in the result is the connector, so {0, 1, 0, 1} means that connectors 1 and 3
  // have their own path on.
  std::vector<int> AllFlags(std::uint8_t slot) {
    std::vector<int> out;
    for (int k = 0; k < 4; ++k) out.push_back(Flags(slot, k));
    return out;
  }
};

// ---------------------------------------------------------------------------------------
// The HDCP setting

TEST_F(InterfaceHdcp, TheByteIsOffOrThePresetOnTheChannelOfTheInterfaceKind) {
  // With "enable" 0 the card gets 0 whatever the preset says; with 1 it gets the preset. Connector
  // 2 is used throughout, so an input has channel 2 * 16 = 0x20 and an output has channel 2.
  const struct {
    std::uint8_t slot;
    std::uint16_t model;
    const char *item;
    std::uint8_t sent;
    std::uint8_t channel;
  } cases[] = {
      // Inputs take the byte sixteen channels per connector apart.
      {kIn, 0x7701, R"({"enable":0,"presetType":3})", 0, 0x20},
      {kIn, 0x7701, R"({"enable":1,"presetType":3})", 3, 0x20},
      {kOut45, 0x7745, R"({"enable":0,"presetType":3})", 0, 2},
      {kOut45, 0x7745, R"({"enable":1,"presetType":3})", 3, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.slot) + " " + c.item);
    // The number of requests so far. Writes then looks only at what came after it, so the set-up
    // and the earlier cases do not count.
    const std::size_t from = CardRequests(c.slot).size();
    MIO_JSONPtr item(MIO_JSON_Parse(c.item));
    EXPECT_EQ(im().DAT_UpdateInterfaceHDCP(c.slot, 2, 0, item.get()), ACK_OK);
    const long addr = GetSubCardProtoAddr(c.slot, c.model, HDCPENCRYPTION, c.channel, 0, 0);
    EXPECT_EQ(Writes(c.slot, from), (std::vector<Write>{{addr, {c.sent}}}));
  }
}

TEST_F(InterfaceHdcp, ARefusedSettingStaysSavedAndAnUnusedConnectorGetsNothing) {
  const long addr = GetSubCardProtoAddr(kOut45, 0x7745, HDCPENCRYPTION, 1, 0, 0);
  // The refusal sits on the HDCP address of connector 1, so the error code can be followed from
  // the card to the caller.
  Refuse(kOut45, addr, ACK_SUBCARD_MODELID_ERROR);
  MIO_JSONPtr item(MIO_JSON_Parse(R"({"enable":1,"presetType":2})"));
  EXPECT_EQ(im().DAT_UpdateInterfaceHDCP(kOut45, 1, 0, item.get()), ACK_SUBCARD_MODELID_ERROR);
  // Read back from the data file and not from memory: the setting is saved even though the card
  // did not take it.
  MIO_JSONPtr saved(MIO_JSON_FromFile(data(kOut45, 1).HDCPData->dataFileName));
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(saved.get(), "presetType", -1), 2);

  // With its capacity mode marked invalid, connector 3 counts as unused. Setting HDCP then
  // succeeds without sending a request.
  EditRecord(kOut45, [](slot_info_t &r) {
    r.connectors[3].capacityMode = EN_INTERFACE_CAPACITY_MODE_UNVAILD;
  });
  const std::size_t from = CardRequests(kOut45).size();
  EXPECT_EQ(im().Func_SetInterfaceHDCP(kOut45, 3, 0), ACK_OK);
  EXPECT_EQ(CardRequests(kOut45).size(), from);
}

TEST_F(InterfaceHdcp, DefaultVersionIsTheTableRowOfTheLargestConnectorType) {
  // The first and the last row record the same type on the same card. Connector 0 gets 1.3 from
  // it, while connector 1 has a layout with dual-link DVI, which outranks the recorded type and is
  // off in the input table.
  const struct {
    std::uint16_t model;  // chooses the table
    std::uint8_t slot, connector;
    en_intreaface_type recorded;  // the record's own type, where no layout offers more
    en_hdcp_state_t expected;
  } cases[] = {
      {0x7701, kIn, 0, EN_INTERFACE_HDMI1_4, en_HDCP_1p3},
      {0x7745, kOut45, 0, EN_INTERFACE_SL_DVI, en_HDCP_1p4},
      {0x7745, kOut45, 0, EN_INTERFACE_3G_SDI, en_HDCP_OFF},  // in neither table
      {0x7701, kIn, 0, EN_INTERFACE_3G_SDI, en_HDCP_OFF},
      // Layouts that offer more than single link name the type: 4K HDMI 2.0 on both cards,
      // dual-link DVI on the input card (off there).
      {0x774C, kOut4C, 2, EN_INTERFACE_SL_DVI, en_HDCP_1p4_2p2},
      {0x7709, kIn09, 1, EN_INTERFACE_SL_DVI, en_HDCP_1p4_2p2},
      {0x7701, kIn, 1, EN_INTERFACE_HDMI1_4, en_HDCP_OFF},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.model) + "/" + std::to_string(c.connector));
    // Only the recorded type is changed. The layouts stay as the card has them, so they can still
    // name a larger type.
    EditRecord(c.slot, [&](slot_info_t &r) { r.connectors[c.connector].type = c.recorded; });
    EXPECT_EQ(BUSL_InterfaceManage::Func_GetCardDefaultHdcpState(c.model, c.slot, c.connector),
              c.expected);
  }
}

TEST_F(InterfaceHdcp, CopyModeParametersAreReadAndAppliedThroughTheUpdate) {
  // Starts zeroed, so the enable of 1 must come from the read.
  interface_hdcp_para_t para{};
  EXPECT_EQ(im().Func_GetInterfaceHdcpPara(kOut45, 0, 0, &para), ACK_OK);
  EXPECT_EQ(para.enable, 1);  // the template's
  const std::size_t from = CardRequests(kOut45).size();
  // Enable, preset and actual type all differ from one another, so a mix-up of two fields would
  // show.
  const interface_hdcp_para_t copied{1, 2, 3};
  EXPECT_EQ(im().Func_SetInterfaceHdcpParaAndUpdate(kOut45, 0, 0, &copied), ACK_OK);
  // HDCP is on, so the card gets the preset, 2. The actual type, 3, is stored but not sent.
  EXPECT_EQ(
      Writes(kOut45, from),
      (std::vector<Write>{{GetSubCardProtoAddr(kOut45, 0x7745, HDCPENCRYPTION, 0, 0, 0), {2}}}));
  EXPECT_EQ(im().Func_GetInterfaceHdcpPara(kOut45, 0, 0, &para), ACK_OK);
  EXPECT_EQ((std::vector<int>{para.enable, para.preset_type, para.actual_type}),
            (std::vector<int>{1, 2, 3}));
  // The copied actual type is saved to the file too, although it is a value that the card reports.
  MIO_JSONPtr saved(MIO_JSON_FromFile(data(kOut45, 0).HDCPData->dataFileName));
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(saved.get(), "actualType", -1), 3);
}

TEST_F(InterfaceHdcp, SourceStateIsTheReportedTypeAndThePresetWhereHdcpIsOn) {
  // The expected values are the source state, the interface state and the source number. In the
  // second row HDCP is off: the reported 3 still comes through, but the interface state drops to 0
  // although the preset is 2.
  const struct {
    int enable, preset, actual;
    hdcp_info_t expected;
  } cases[] = {{1, 2, 3, {3, 2, 0}}, {0, 2, 3, {3, 0, 0}}, {1, 0, 0, {0, 0, 0}}};
  for (const auto &c : cases) {
    BUSL_InterfaceData &i = data(kIn, 1);
    ASSERT_TRUE(i.HDCPData->SetInt("enable", c.enable));
    ASSERT_TRUE(i.HDCPData->SetInt("presetType", c.preset));
    ASSERT_TRUE(i.HDCPData->SetInt("actualType", c.actual));
    // The fields start at values that no case expects, so a field left unwritten is noticed. The
    // source number has to keep its 7.
    hdcp_info_t info{9, 9, 7};
    EXPECT_EQ(im().Func_GetInputSrcHdcpState(kIn, 1, 0, &info), ACK_OK);
    EXPECT_EQ(info.src_hdcp_state, c.expected.src_hdcp_state);
    EXPECT_EQ(info.interface_state, c.expected.interface_state);
    EXPECT_EQ(info.src_num, 7u) << "not this operation's";
  }
  // Ids from a stored layer record that name no interface: 1, nothing read.
  for (auto [slot, connector, split] : {std::tuple{SLOT_NUM, 0, 0}, {kIn, 4, 0}, {kIn, 0, 1}}) {
    hdcp_info_t info{9, 9, 0};
    EXPECT_EQ(im().Func_GetInputSrcHdcpState(U8(slot), U8(connector), U8(split), &info),
              ACK_PROTOCOL_VERIFY_ERROR);
    // The 9 is still there, so a refused id leaves the caller's structure as it was.
    EXPECT_EQ(info.src_hdcp_state, 9);
  }
}

// ---------------------------------------------------------------------------------------
// Pattern flags and registers

TEST_F(InterfaceHdcp, PatternOnA7747PairWritesItsOwnAndTheCombinedRegister) {
  // The multiviewer path of connectors 2 and 3 is on already.
  std::size_t from = CardRequests(kOut47).size();
  // The multiviewer bits of connectors 2 and 3 make 0b1100, and the register takes the inverse,
  // 0xF3. No own-path bit changes, so only the combined register is written.
  im().Func_SetHdcpPatternState(kOut47, 2, SOURCE_PVW, 1);
  EXPECT_EQ(Writes(kOut47, from), (std::vector<Write>{{0x1A0A0300, {0xF3}}}));

  from = CardRequests(kOut47).size();
  EXPECT_FALSE(im().Func_SetHdcpPatternState(kOut47, 1, SOURCE_INPUT, 1));
  // Only connector 1 was named, but connector 0 has the bit as well because the two are a pair.
  // Connectors 2 and 3 keep their multiviewer bit.
  EXPECT_EQ(AllFlags(kOut47), (std::vector<int>{1, 1, 2, 2}));
  // 0xFC: NOT 0b0011; then NOT (0b1100 OR 0b0011).
  EXPECT_EQ(Writes(kOut47, from), (std::vector<Write>{{0x1903C060, {0xFC}}, {0x1A0A0300, {0xF0}}}));

  // The same state again changes no bit: nothing is written.
  from = CardRequests(kOut47).size();
  // Connector 0 was not named before; it got its bit as the partner of connector 1, so setting it
  // directly changes nothing either.
  im().Func_SetHdcpPatternState(kOut47, 0, SOURCE_INPUT, 1);
  im().Func_SetHdcpPatternState(kOut47, 1, SOURCE_INPUT, 1);
  EXPECT_EQ(Writes(kOut47, from), std::vector<Write>{});

  // 0x7745 has its combined register elsewhere and no mirror.
  from = CardRequests(kOut45).size();
  // Connector 1 alone is bit 1, and NOT 0b0010 is 0xFD. No multiviewer bit is on, so the own and
  // the combined register get the same byte.
  im().Func_SetHdcpPatternState(kOut45, 1, SOURCE_INPUT, 1);
  EXPECT_EQ(Writes(kOut45, from), (std::vector<Write>{{0x1903C060, {0xFD}}, {0x1903C061, {0xFD}}}));
  EXPECT_EQ(AllFlags(kOut45), (std::vector<int>{0, 1, 0, 0}));
}

TEST_F(InterfaceHdcp, PatternReachesTheConnectorsThatShowTheSamePicture) {
  const struct {
    // The flags are listed by connector. In the first row connector 1 also reaches 1 + 2 = 3; in
    // the second, connector 2 reaches back to 0. The last row is single link, where the connector
    // stays alone.
    std::uint8_t slot;
    en_intreaface_capacity_mode capacity;
    en_intreaface_choose_mode choice;
    int connector;
    Layer_Source_type source;
    std::vector<int> flags;
  } cases[] = {
      // Two positions away; every connector in 4K.
      {kOut4C, EN_INTERFACE_DL, EN_INTERFACE_HDMI, 1, SOURCE_INPUT, {0, 1, 0, 1}},
      {kOut4C, EN_INTERFACE_DL, EN_INTERFACE_HDMI, 2, SOURCE_PGM, {2, 0, 2, 0}},
      {kOut4C, EN_INTERFACE_4K, EN_INTERFACE_HDMI, 1, SOURCE_INPUT, {1, 1, 1, 1}},
      // Dual link: the pair on the own path, two positions away on the multiviewer path.
      {kOut4B, EN_INTERFACE_DL, EN_INTERFACE_CHOOSE_UNVAILD, 3, SOURCE_INPUT, {0, 0, 1, 1}},
      {kOut4B, EN_INTERFACE_DL, EN_INTERFACE_CHOOSE_UNVAILD, 0, SOURCE_PVW, {2, 0, 2, 0}},
      {kOut4B, EN_INTERFACE_SL, EN_INTERFACE_CHOOSE_UNVAILD, 0, SOURCE_INPUT, {1, 0, 0, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.slot) + " capacity " + std::to_string(c.capacity) +
                 " connector " + std::to_string(c.connector));
    Layout(c.slot, c.capacity, c.choice);
    // Rows share a card and its flags outlive a change of layout, so both paths of each connector
    // are cleared before the one call under test.
    for (int k = 0; k < 4; ++k) {
      im().Func_SetHdcpPatternState(c.slot, U8(k), SOURCE_INPUT, 0);
      im().Func_SetHdcpPatternState(c.slot, U8(k), SOURCE_PVW, 0);
    }
    im().Func_SetHdcpPatternState(c.slot, U8(c.connector), c.source, 1);
    EXPECT_EQ(AllFlags(c.slot), c.flags);
  }
}

TEST_F(InterfaceHdcp, InputCardsFoldTheirPairsIntoTheRegisterOfThePath) {
  // The steps build on each other: the flags set by one are still on in the next. An empty list
  // means that the step may send nothing.
  const struct {
    std::uint8_t slot;
    int connector;
    Layer_Source_type source;
    std::vector<Write> writes;
  } steps[] = {
      {kIn, 2, SOURCE_INPUT, {{0x1903C030, {0xFB}}}},
      {kIn, 1, SOURCE_PGM, {{0x1903C031, {0xFD}}}},
      // 0x7709: either connector shows the one picture.
      {kIn09, 1, SOURCE_INPUT, {{0x1903C030, {0xFE}}}},
      {kIn09, 1, SOURCE_INPUT, {}},
      {kIn09, 0, SOURCE_INPUT, {}},
      // 0x770A: a bit per pair; the own path keeps connectors 2 and 3 beside.
      {kIn0A, 2, SOURCE_INPUT, {{0x1903C030, {0xF9}}}},
      {kIn0A, 3, SOURCE_PVW, {{0x1903C031, {0xFD}}}},
      {kIn0A, 2, SOURCE_PVW, {}},
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(std::to_string(s.slot) + "/" + std::to_string(s.connector));
    // Taken for each step, so that a write made by an earlier step on the same card is not counted
    // again.
    const std::size_t from = CardRequests(s.slot).size();
    im().Func_SetHdcpPatternState(s.slot, U8(s.connector), s.source, 1);
    // On 0x770A connector 2 sets bit 1 for its pair and bit 2 for itself, and NOT 0b0110 is 0xF9.
    // On the multiviewer path only the pair bit counts, so connector 3 gives 0xFD and connector 2
    // then adds nothing.
    EXPECT_EQ(Writes(s.slot, from), s.writes);
  }
}

TEST_F(InterfaceHdcp, ABadIdChangesNoFlagAndAnOfflineCardTakesTheWholeByteLater) {
  std::vector<std::vector<int>> before;
  // The flags of every slot are kept, not just those of one card, so a bad index that landed on
  // some other slot's data would be found.
  for (int slot = 0; slot < SLOT_NUM; ++slot) before.push_back(AllFlags(U8(slot)));
  const std::size_t sent = CardRequests().size();
  // A slot just past the last, a connector just past the last, and both at the largest value of a
  // byte.
  for (auto [slot, connector] : {std::pair{SLOT_NUM, 0}, {kOut45, 4}, {255, 255}})
    EXPECT_FALSE(im().Func_SetHdcpPatternState(U8(slot), U8(connector), SOURCE_INPUT, 1));
  std::vector<std::vector<int>> after;
  for (int slot = 0; slot < SLOT_NUM; ++slot) after.push_back(AllFlags(U8(slot)));
  EXPECT_EQ(after, before);
  EXPECT_EQ(CardRequests().size(), sent);

  // While the card is offline the flag is still recorded but no request goes out.
  SetOnline(kOut45, false);
  const std::size_t from = CardRequests(kOut45).size();
  im().Func_SetHdcpPatternState(kOut45, 0, SOURCE_INPUT, 1);
  EXPECT_EQ(AllFlags(kOut45), (std::vector<int>{1, 0, 0, 0}));
  EXPECT_EQ(CardRequests(kOut45).size(), from);
  SetOnline(kOut45, true);
  im().Func_SetHdcpPatternState(kOut45, 2, SOURCE_INPUT, 1);
  // The count from before the card went offline is used, so both calls are covered. The byte is
  // built from the recorded flags: connector 0 from the offline call and connector 2 from this one
  // give NOT 0b0101, which is 0xFA.
  EXPECT_EQ(Writes(kOut45, from), (std::vector<Write>{{0x1903C060, {0xFA}}, {0x1903C061, {0xFA}}}));
}

// ---------------------------------------------------------------------------------------
// EDID

constexpr std::uint8_t kEdidId = 0x0B;  // slot 1, connector 3
// The folder is the file id in decimal: slot 1 shifted left by three, plus connector 3, is 11.
constexpr const char *kEdidPath = "./data/file/EDID/11/file.src";

// The bytes run 1, 8, 15 and so on. Since 7 is odd, 256 in a row are all different, so a shifted
// or shortened copy does not match.
Bytes Pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return b;
}

TEST_F(InterfaceHdcp, EdidImportSendsTheFilesFirst256BytesToTheConnectorItsIdNames) {
  // 44 bytes longer than what is sent, so the cut at 256 is really tested.
  const Bytes content = Pattern(300);
  testsupport::WriteFile(kEdidPath, std::string(content.begin(), content.end()));
  ASSERT_NE(Files().Func_FileRecordAdd(EN_OPT_SELF_LOCK, FILE_EDID, kEdidId, kEdidPath), nullptr);
  // The import runs here with the file lock already held for reading by the caller, which also
  // releases it afterwards.
  Files().func_lock_file(__func__, __LINE__, EN_OPT_R_LOCK);
  const std::size_t from = CardRequests(kIn).size();
  EXPECT_EQ(im().func_set_interface_edid(kEdidId), ACK_OK);
  Files().func_unlock_file(__func__, __LINE__);
  // One write to the import address of connector 3 on slot 1, both taken from the file id: 0x0B is
  // 1 * 8 + 3.
  EXPECT_EQ(Writes(kIn, from),
            (std::vector<Write>{{GetSubCardProtoAddr(kIn, 0x7701, EDID_IMPORT, 3, 0, 0),
                                 Bytes(content.begin(), content.begin() + 256)}}));
}

TEST_F(InterfaceHdcp, EdidImportWithoutItsRecordOrFileOrForABadIdSendsNothing) {
  // The total over all cards, so a request sent to a wrong slot would be noticed too.
  const std::size_t from = CardRequests().size();
  // No record.
  EXPECT_EQ(im().func_set_interface_edid(kEdidId), ACK_MANAGE_RAM_ERROR);
  // A record whose file is missing, and one naming a file outside the store.
  Files().Func_FileRecordAdd(EN_OPT_SELF_LOCK, FILE_EDID, kEdidId, kEdidPath);
  EXPECT_EQ(im().func_set_interface_edid(kEdidId), ACK_MANAGE_RAM_ERROR);
  // This file really exists and is long enough, so only its place outside the store can be the
  // reason for the refusal.
  testsupport::WriteFile("outside.src", std::string(256, 'x'));
  Files().Func_FileRecordAdd(EN_OPT_SELF_LOCK, FILE_EDID, kEdidId, "./data/file/../../outside.src");
  EXPECT_EQ(im().func_set_interface_edid(kEdidId), ACK_MANAGE_RAM_ERROR);
  // Three imports have been refused so far, but the open fault is logged twice: for the missing
  // file and for the path that leaves the store.
  EXPECT_EQ(log_.Count("ERR: src open fault, fileid:0xb"), 2);
  // Connector 5 of slot 1; slot 31.
  EXPECT_EQ(im().func_set_interface_edid(0x0D), ACK_PROTOCOL_VERIFY_ERROR);
  EXPECT_EQ(im().func_set_interface_edid(0xF8), ACK_PROTOCOL_VERIFY_ERROR);
  EXPECT_EQ(CardRequests().size(), from);
}

TEST_F(InterfaceHdcp, EdidExportWritesTheCardsBytesAndRecordsTheExport) {
  const Bytes edid = Pattern(256);
  const long addr = GetSubCardProtoAddr(kIn, 0x7701, EDID_EXPORT, 3, 0, 0);
  // The bytes are put at the export address of connector 3 on the card, so a read from elsewhere
  // would not return this pattern.
  ASSERT_TRUE(chassis_->SetMemory(kIn, static_cast<std::uint32_t>(addr), edid));
  EXPECT_EQ(im().func_get_interface_edid(kEdidPath, kEdidId), ACK_OK);
  // The whole file is compared, so its length has to be right as well as its content.
  EXPECT_EQ(testsupport::ReadFile(kEdidPath), std::string(edid.begin(), edid.end()));
  // A successful export leaves its file id here with the valid mark set. The next test expects the
  // mark to stay 0 when exports fail.
  EXPECT_EQ(Files().gst_edid_export_info.n_isValid, 1);
  EXPECT_EQ(Files().gst_edid_export_info.n_edid_fileId, kEdidId);
}

// Fails the atomic replace's rename, so the target never changes.
bool FailRename(MIO_FileStage stage, const char *) { return stage == MIO_FileStage::Rename; }

TEST_F(InterfaceHdcp, EdidExportThatIsRefusedOrNotWrittenAnswers20AndLeavesNoFile) {
  const long addr = GetSubCardProtoAddr(kIn, 0x7701, EDID_EXPORT, 3, 0, 0);
  // The first failure is on the card's side: the read is refused, so there is nothing to write.
  // The hook below then fails the file's side.
  Refuse(kIn, addr, ACK_SUBCARD_MODELID_ERROR);
  EXPECT_EQ(im().func_get_interface_edid(kEdidPath, kEdidId), ACK_MANAGE_MIO_ERROR);
  EXPECT_FALSE(fs::exists(kEdidPath));

  // The hook is set for the whole process and not for one call, so it is cleared straight after
  // the export; otherwise later file writes would fail too.
  MIO_SetFileFaultHook(FailRename);
  EXPECT_EQ(im().func_get_interface_edid(kEdidPath, kEdidId), ACK_MANAGE_MIO_ERROR);
  MIO_SetFileFaultHook(nullptr);
  EXPECT_FALSE(fs::exists(kEdidPath));

  // A path from outside the store is never written.
  EXPECT_EQ(im().func_get_interface_edid("./data/file/../outside.src", kEdidId),
            ACK_MANAGE_MIO_ERROR);
  // The path before this one starts inside the store and climbs out; this one does not start there
  // at all. Both get the same answer.
  EXPECT_EQ(im().func_get_interface_edid("./elsewhere.src", kEdidId), ACK_MANAGE_MIO_ERROR);
  EXPECT_FALSE(fs::exists("./data/outside.src"));
  EXPECT_FALSE(fs::exists("./elsewhere.src"));
  // None of the failed exports may leave a mark, or a client could take an old or missing file for
  // a new export.
  EXPECT_EQ(Files().gst_edid_export_info.n_isValid, 0);
  // Here the path is good and the id is not: 0x0D is connector 5 of slot 1. It answers with a
  // different code than a failed read or write.
  EXPECT_EQ(im().func_get_interface_edid(kEdidPath, 0x0D), ACK_PROTOCOL_VERIFY_ERROR);
}

TEST_F(InterfaceHdcp, EdidDeleteRemovesTheConnectorsFileAndRecord) {
  testsupport::WriteFile(kEdidPath, std::string(256, 'e'));
  Files().Func_FileRecordAdd(EN_OPT_SELF_LOCK, FILE_EDID, kEdidId, kEdidPath);
  // A record for connector 2 of the same slot, 1 * 8 + 2 = 0x0A. It must outlive the deletion of
  // its neighbour.
  Files().Func_FileRecordAdd(EN_OPT_SELF_LOCK, FILE_EDID, 0x0A, "./data/file/EDID/10/file.src");
  // The call takes slot and connector, and 1 and 3 together give the file id 0x0B that the record
  // was added under.
  EXPECT_EQ(im().func_del_edid_file(kIn, 3), ACK_OK);
  EXPECT_EQ(Files().Func_FileSearch(EN_OPT_SELF_LOCK, FILE_EDID, kEdidId), nullptr);
  EXPECT_NE(Files().Func_FileSearch(EN_OPT_SELF_LOCK, FILE_EDID, 0x0A), nullptr);
  EXPECT_FALSE(fs::exists(kEdidPath));
  // Nothing left to delete is no failure.
  EXPECT_EQ(im().func_del_edid_file(kIn, 3), ACK_OK);
  // A slot past the last is refused, unlike an existing connector that merely has no file.
  EXPECT_EQ(im().func_del_edid_file(U8(SLOT_NUM), 0), ACK_PROTOCOL_VERIFY_ERROR);
  EXPECT_NE(Files().Func_FileSearch(EN_OPT_SELF_LOCK, FILE_EDID, 0x0A), nullptr);
}

}  // namespace
