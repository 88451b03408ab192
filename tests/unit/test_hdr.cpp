// Dynamic range conversion against the in-process chassis: each HDR-capable model's bypass
// and apply registers in order, the HDMI announcements of output cards (the standard
// InfoFrame, or the connector's own parameters), models without HDR, the device-wide pass
// over the slots, refused card writes, interface creation's bypass and the noVS switch.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "BUSL_CardAddress.h"
#include "BUSL_InterfaceManage.h"
#include "DeviceOnChassis.h"
#include "MIO_JSON.h"

namespace {

using testsupport::InProcessChassis;
using Bytes = std::vector<std::uint8_t>;

using Write = testsupport::CardWrite;
namespace fs = std::filesystem;

// These 32 bytes are what an HDMI connector announces while HDR is off, whatever parameters of its
// own it holds; they are compared as a whole.
const Bytes kSdrInfoFrame = {0x87, 0x01, 0x1A, 0x45, 0x00, 0x00, 0x47, 0x8A, 0x07, 0x39, 0x34,
                             0x21, 0xAA, 0x9B, 0x96, 0x19, 0xFC, 0x08, 0x12, 0x3D, 0x42, 0x40,
                             0x54, 0x00, 0x00, 0x00, 0x64, 0x00, 0x32, 0x00, 0x00, 0x00};

constexpr std::uint8_t kInput = INPUT_SLOT_FIRST;
constexpr std::uint8_t kOutput = OUTPUT_SLOT_FIRST;

class Hdr : public testsupport::DeviceOnChassis {
 protected:
  void SetUp() override {
    DeviceOnChassis::SetUp();
    root_->BoxManage_LoadFinshFlag = 1;  // global updates reach the chassis
  }
  // The chassis with these cards, each marked online; the interface manager beside.
  void Cards(const std::vector<Card> &cards) {
    // Each call starts the chassis and the interface manager afresh, so the recorded writes begin
    // at nothing and connector parameters must be set after it. The cards are marked online only
    // once the chassis is running.
    Start(cards);
    for (const Card &c : cards) Online(static_cast<std::uint8_t>(c.slot), c.model);
    // The switches' file names are set here so that saving them writes where the tests read them
    // back.
    std::snprintf(device().dynamicRangConversionData->dataFileName,
                  DAT_DataClass::kDataFileNameSize, "%s", kRangeFile);
    std::snprintf(device().noVSEnableData->dataFileName, DAT_DataClass::kDataFileNameSize, "%s",
                  kNoVsFile);
    root_->InterfaceManage = BUSL_CreateInterfaceManageStruct();
    root_->InterfaceManage->Init("./data/Interfaces/");
  }
  // The result is a copy: changes to it reach the device only when it is stored again.
  slot_info_t Record(std::uint8_t slot) {
    slot_info_t r{};
    device().BUSL_GetSlotInfoFromData(slot, &r);
    return r;
  }
  // The writes pile up from the start of the chassis, so a test that makes several calls has to
  // remember how many there were before.
  std::vector<Write> Writes() { return CardWrites(); }
  std::size_t Updates() { return GlobalUpdates(); }
  // Whether the last global update came after every card request.
  bool LastIsUpdate() {
    SyncLink();
    const auto cards = chassis_->Requests("card");
    const auto updates = chassis_->BackBoardWrites(0x2FFFD);
    // Without any update the answer is false. With no card request, one update is enough;
    // otherwise the last update must be strictly later than the last card request.
    return !updates.empty() && (cards.empty() || updates.back().t > cards.back().t);
  }
  void Store(int enable) {
    ASSERT_TRUE(device().dynamicRangConversionData->SetInt("enable", enable));
  }
  static Write Fpga(int slot, long addr, std::uint8_t value) { return {slot, addr, {value}}; }
  // An announcement is two writes in a fixed order, the gamut byte and then the 32 byte block, at
  // addresses that depend on slot, model and connector.
  static std::vector<Write> Announce(int slot, std::uint16_t model, int connector,
                                     std::uint8_t gamut, const Bytes &drm) {
    return {{slot, GetSubCardProtoAddr(slot, model, OUTPUT_HDR_GAMUT, connector, 0, 0), {gamut}},
            {slot, GetSubCardProtoAddr(slot, model, OUTPUT_HDR_DRM, connector, 0, 0), drm}};
  }
  static std::vector<Write> Join(std::vector<std::vector<Write>> parts) {
    std::vector<Write> out;
    for (auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
  static constexpr const char *kRangeFile = "./data/Device/dynamicRangConversion.json";
  static constexpr const char *kNoVsFile = "./data/Device//noVSEnable.json";
};

// Bypass byte(s), then 1 to the apply register(s); on output slots the main HDMI-type
// connectors of the model's first layout announce, then one global update.
TEST_F(Hdr, EachModelsRegistersInOrderThenTheAnnouncementsAndOneUpdate) {
  const struct {
    std::uint8_t slot;
    std::uint16_t model;
    // Where a model has two register pairs, both bypass writes come before the first apply.
    // Switching 0x770A off therefore writes 1 to 0x19240001, 0x19242001, 0x19240000 and
    // 0x19242000, in that order.
    std::vector<long> bypass, apply;
    std::vector<int> announcing;
  } cases[] = {
      {kInput, 0x7709, {0x19240001}, {0x19240000}, {}},
      {kInput, 0x770A, {0x19240001, 0x19242001}, {0x19240000, 0x19242000}, {}},
      {kOutput, 0x774C, {0x19040001}, {0x19040000}, {2, 3}},
      {kOutput, 0x774D, {0x19040001}, {0x19040000}, {2, 3}},
      {kOutput, 0x774F, {0x19040001}, {0x19040000}, {}},  // SDI only
  };
  for (const auto &c : cases) {
    for (const en_HDR_status status : {EN_HDR_OFF, EN_HDR_ON}) {
      SCOPED_TRACE(testing::Message() << std::hex << c.model << " status " << status);
      Cards({{c.slot, c.model}});
      hdr_set_ic_para_t own{};
      // The connector's parameters are easy to recognise: gamut 7 differs from the 2 sent with HDR
      // off, and the bytes 1, 2, 3 and so on would show a shift or a cut.
      own.color_gamut = 7;
      for (int k = 0; k < HDR_DRM_BUF_LEN; ++k) own.drm_buf[k] = static_cast<std::uint8_t>(k + 1);
      for (int connector : c.announcing)
        root_->InterfaceManage->SetHdrIcPara(c.slot, static_cast<std::uint8_t>(connector), own);
      EXPECT_EQ(device().BUSL_SetSlotHdrBypass(Record(c.slot), &status), ACK_OK);

      std::vector<Write> expected;
      // A bypass is the opposite of the switch: HDR off writes 1, HDR on writes 0. The apply
      // register gets 1 either way.
      for (long a : c.bypass) expected.push_back(Fpga(c.slot, a, status == EN_HDR_OFF ? 1 : 0));
      for (long a : c.apply) expected.push_back(Fpga(c.slot, a, 1));
      for (int connector : c.announcing) {
        // With HDR off the fixed block goes out and the connector's own is ignored; with HDR on it
        // is the other way round.
        const Bytes drm =
            status == EN_HDR_OFF ? kSdrInfoFrame : Bytes(own.drm_buf, own.drm_buf + 32);
        expected = Join({expected, Announce(c.slot, c.model, connector,
                                            status == EN_HDR_OFF ? 2 : own.color_gamut, drm)});
      }
      EXPECT_EQ(Writes(), expected);
      // The slot gets one update for all its writes, and it must be the last thing sent, after the
      // announcements.
      EXPECT_EQ(Updates(), 1u);
      EXPECT_TRUE(LastIsUpdate());
    }
  }
}

// Only connectors 0-3 of type DL_HDMI1_4 or HDMI2_0 in main mode, and only on output slots.
TEST_F(Hdr, OnlyMainHdmiConnectorsOfOutputSlotsAnnounce) {
  const struct {
    std::uint8_t slot;
    std::uint16_t model;
    en_intreaface_type type[5];
    en_intreaface_work_mode mode[5];
    // In the first case connector 0 qualifies, 1 and 2 have a fitting type but are not in main
    // mode, 3 is main but not HDMI, and 4 fits in both yet lies past the last connector looked at.
    // In the second, HDMI1_4 in main mode does not count, which leaves connector 2.
    std::vector<int> announcing;
  } cases[] = {
      {kOutput,
       0x774C,
       {EN_INTERFACE_HDMI2_0, EN_INTERFACE_HDMI2_0, EN_INTERFACE_DL_HDMI1_4, EN_INTERFACE_DL_DP1_1,
        EN_INTERFACE_HDMI2_0},
       {EN_INTERFACE_MAIN, EN_INTERFACE_COPY, EN_INTERFACE_NO_OUT, EN_INTERFACE_MAIN,
        EN_INTERFACE_MAIN},
       {0}},
      {kOutput,
       0x774F,
       {EN_INTERFACE_HDMI1_4, EN_INTERFACE_DL_HDMI1_4, EN_INTERFACE_HDMI2_0, EN_INTERFACE_12G_SDI,
        EN_INTERFACE_FIBER},
       {EN_INTERFACE_MAIN, EN_INTERFACE_BACKUP, EN_INTERFACE_MAIN, EN_INTERFACE_MAIN,
        EN_INTERFACE_MAIN},
       {2}},
      // Not an output position: the bypass alone.
      {kInput,
       0x774C,
       {EN_INTERFACE_HDMI2_0, EN_INTERFACE_HDMI2_0, EN_INTERFACE_DL_HDMI1_4,
        EN_INTERFACE_DL_HDMI1_4, EN_INTERFACE_HDMI2_0},
       {EN_INTERFACE_MAIN, EN_INTERFACE_MAIN, EN_INTERFACE_MAIN, EN_INTERFACE_MAIN,
        EN_INTERFACE_MAIN},
       {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << c.model << " in slot " << std::dec << static_cast<int>(c.slot));
    Cards({{c.slot, c.model}});
    slot_info_t record = Record(c.slot);
    for (int k = 0; k < 5; ++k) {
      record.connectors[k].type = c.type[k];
      record.connectors[k].workMode = c.mode[k];
    }
    // The changed record is stored as well as passed in, so the call finds the same connectors in
    // both places.
    ASSERT_EQ(device().BUSL_SetSlotInfoToData(c.slot, &record), ACK_OK);
    const en_HDR_status off = EN_HDR_OFF;
    EXPECT_EQ(device().BUSL_SetSlotHdrBypass(record, &off), ACK_OK);
    // The registers follow the model and the announcements follow the slot: 0x774C in an input
    // slot still gets its 0x1904 registers.
    std::vector<Write> expected = {Fpga(c.slot, 0x19040001, 1), Fpga(c.slot, 0x19040000, 1)};
    for (int connector : c.announcing)
      expected = Join({expected, Announce(c.slot, c.model, connector, 2, kSdrInfoFrame)});
    EXPECT_EQ(Writes(), expected);
    EXPECT_EQ(Updates(), 1u);
  }
}

TEST_F(Hdr, ModelsWithoutHdrAnswer18AndWriteNothing) {
  for (const auto &[slot, model] : {std::pair{kOutput, 0x774E}, std::pair{kOutput, 0x7745},
                                    std::pair{kOutput, 0x7747}, std::pair{kInput, 0x7706}}) {
    SCOPED_TRACE(testing::Message() << std::hex << model);
    Cards({{slot, static_cast<std::uint16_t>(model)}});
    for (const en_HDR_status status : {EN_HDR_OFF, EN_HDR_ON})
      EXPECT_EQ(device().BUSL_SetSlotHdrBypass(Record(slot), &status), ACK_MANAGE_PARAM_INVALID);
    // Without a status the model is refused too, so the stored switch cannot lead to a write on
    // such a card.
    EXPECT_EQ(device().BUSL_SetSlotHdrBypass(Record(slot), nullptr), ACK_MANAGE_PARAM_INVALID);
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(Updates(), 0u);
    char text[64];
    std::snprintf(text, sizeof text, "HDR Debug: modelID:0x%x not support", model);
    // Off, on and no status make three refusals. The text contains the model, so earlier cases are
    // not counted.
    EXPECT_EQ(log_.Count(text), 3);
  }
}

// Without a status the stored switch decides.
TEST_F(Hdr, TheStoredSwitchDecidesWithoutAStatus) {
  Cards({{kInput, 0x7709}});
  for (const int enable : {1, 0}) {
    Store(enable);
    const std::size_t before = Writes().size();
    EXPECT_EQ(device().BUSL_SetSlotHdrBypass(Record(kInput), nullptr), ACK_OK);
    const std::vector<Write> writes = Writes();
    // The new writes start at index before: the bypass, then the apply. The size is asserted first
    // because the next line indexes into the list.
    ASSERT_EQ(writes.size(), before + 2);
    EXPECT_EQ(writes[before], Fpga(kInput, 0x19240001, enable ? 0 : 1));
  }
  EXPECT_EQ(log_.Count("HDR_Status is NULL, get config from data."), 2);
}

// Every slot but the AUX card's, in order; offline slots and models without HDR skipped.
TEST_F(Hdr, TheDeviceWideSwitchVisitsEveryOnlineHdrCardButTheAux) {
  // The last slot is listed first so that the expected order can only come from the pass going by
  // slot number.
  const int last = OUTPUT_SLOT_LAST;
  Cards({{last, 0x774D},
         {kInput, 0x770A},
         {kInput + 1, 0x7706},
         {kOutput, 0x774E},
         {kOutput + 1, 0x774F},
         {kOutput + 2, 0x774C},
         {AUX_SLOT, 0x774C}});
  // The card is there, its record not online.
  slot_info_t away = Record(kOutput + 2);
  // The model supports HDR and the card would answer, so being offline in the record is the only
  // reason for the pass to leave it out.
  away.online = EN_CARD_OFFLINE;
  ASSERT_EQ(device().BUSL_SetSlotInfoToData(kOutput + 2, &away), ACK_OK);
  Store(1);

  // Cards without HDR are skipped without spoiling the answer, whereas a direct call for such a
  // slot returns an error.
  EXPECT_EQ(device().BUSL_SetDeviceDynamicRangConversion(), ACK_OK);
  const std::set<long> bypass = {0x19240001, 0x19242001, 0x19040001};
  std::vector<int> order;
  for (const Write &w : Writes()) {
    // Apply and announcement writes are left out, since the bypass registers alone show which
    // slots were visited.
    if (bypass.count(w.addr) == 0) continue;
    EXPECT_EQ(w.data, Bytes{0}) << w;
    // A card with two bypass registers, such as 0x770A, writes twice in a row and is noted once.
    if (order.empty() || order.back() != w.slot) order.push_back(w.slot);
  }
  EXPECT_EQ(order, (std::vector<int>{kInput, kOutput + 1, last}));
  // Each of the three programmed slots sends its own update; the pass does not gather them into
  // one.
  EXPECT_EQ(Updates(), 3u);
  EXPECT_EQ(log_.Count("HDR Debug: modelID:0x7706 not support, skip"), 1);
  EXPECT_EQ(log_.Count("HDR Debug: modelID:0x774e not support, skip"), 1);
}

// A refused write is answered; every write after it still goes out.
TEST_F(Hdr, ARefusedWriteIsAnsweredAndTheRestStillSent) {
  const long gamut2 = GetSubCardProtoAddr(kOutput, 0x774C, OUTPUT_HDR_GAMUT, 2, 0, 0);
  const long drm3 = GetSubCardProtoAddr(kOutput, 0x774C, OUTPUT_HDR_DRM, 3, 0, 0);
  // One address from each step is refused in turn: the bypass, the apply, the first connector's
  // gamut and the last connector's block.
  for (const long refused : {0x19040001L, 0x19040000L, gamut2, drm3}) {
    SCOPED_TRACE(testing::Message() << std::hex << refused);
    Cards({{kOutput, 0x774C}});
    chassis_->Command(R"({"cmd":"refuse","slot":)" + std::to_string(kOutput) + R"(,"addr":)" +
                      std::to_string(refused) + R"(,"ack":3})");
    const en_HDR_status off = EN_HDR_OFF;
    EXPECT_EQ(device().BUSL_SetSlotHdrBypass(Record(kOutput), &off), static_cast<en_err_code>(3));
    // The expected list is the same for each refused address: the refused write was sent and so is
    // recorded, and neither the later writes nor the update are given up.
    EXPECT_EQ(Writes(), Join({{Fpga(kOutput, 0x19040001, 1), Fpga(kOutput, 0x19040000, 1)},
                              Announce(kOutput, 0x774C, 2, 2, kSdrInfoFrame),
                              Announce(kOutput, 0x774C, 3, 2, kSdrInfoFrame)}));
    EXPECT_EQ(Updates(), 1u);
  }
}

// The client's write stores and saves the switch, programs every card and answers the
// first slot that failed.
TEST_F(Hdr, TheClientsWriteIsStoredThenAnswersTheFirstFailingSlot) {
  Cards({{kInput, 0x7709}, {kOutput, 0x774F}});
  // Only the output card's apply register is refused, so the 5 has to be carried past the input
  // card, which succeeds.
  chassis_->Command(R"({"cmd":"refuse","slot":)" + std::to_string(kOutput) + R"(,"addr":)" +
                    std::to_string(0x19040000) + R"(,"ack":5})");
  MIO_JSONPtr on(MIO_JSON_Parse(R"({"enable":1})"));
  EXPECT_EQ(device().DAT_UpdateDeviceDynamicRangConversion(on.get()), static_cast<en_err_code>(5));
  en_HDR_status status = EN_HDR_OFF;
  // The switch reads as on and is saved as 1 although a card failed: storing comes first and is
  // not undone.
  EXPECT_EQ(device().BUSL_GetDynamicRangConversion(&status), ACK_OK);
  EXPECT_EQ(status, EN_HDR_ON);
  MIO_JSONPtr saved(MIO_JSON_FromFile(kRangeFile));
  ASSERT_TRUE(saved);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(saved.get(), "enable", -1), 1);
  // The input slot comes first, and 0x774F adds no announcement because its connectors are SDI.
  EXPECT_EQ(Writes(),
            (std::vector<Write>{Fpga(kInput, 0x19240001, 0), Fpga(kInput, 0x19240000, 1),
                                Fpga(kOutput, 0x19040001, 0), Fpga(kOutput, 0x19040000, 1)}));

  // Cards that take it: 0.
  MIO_JSONPtr off(MIO_JSON_Parse(R"({"enable":0})"));
  // Both cards are still in place and the same registers are written again, so this answer relies
  // on the refusal having been used up by the first pass.
  EXPECT_EQ(device().DAT_UpdateDeviceDynamicRangConversion(off.get()), ACK_OK);
  saved.reset(MIO_JSON_FromFile(kRangeFile));
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(saved.get(), "enable", -1), 0);
  EXPECT_EQ(device().DAT_UpdateDeviceDynamicRangConversion(nullptr), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(device().BUSL_GetDynamicRangConversion(nullptr), ACK_MANAGE_RAM_ERROR);
}

// Each interface made follows the stored switch, its own HDR parameters (those its
// creation's HDR update worked out from its stored BT.2020 preset) read with the interface
// records unlocked; a model without HDR answers 18 there and in the update, only logged.
TEST_F(Hdr, InterfaceCreationSetsTheBypassFromTheStoredSwitch) {
  Cards({{kOutput, 0x774C}, {kOutput + 1, 0x774E}});
  // The switch and the preset file have to be in place before the interfaces are made, because
  // creation reads both.
  Store(1);
  char dir[320];
  root_->InterfaceManage->InterfaceDirectory(kOutput, 2, 0, dir, sizeof dir);
  fs::create_directories(dir);
  testsupport::WriteFile(std::string(dir) + "HDR.json", R"({"colorGamut":{"presetColorGamut":3}})");

  // The device-wide switch is never called here; whatever is written comes from creating the
  // interfaces.
  ASSERT_EQ(device().CreateSlotInterfaces(kOutput, 1), ACK_OK);
  // Creation succeeds on a card without HDR as well; the refusal of its bypass is not passed on.
  ASSERT_EQ(device().CreateSlotInterfaces(kOutput + 1, 0), ACK_OK);
  int bypasses = 0;
  std::vector<Bytes> announced;  // connector 2's gamut, by each creation's bypass
  std::set<int> slots;
  for (const Write &w : Writes()) {
    if (w.addr == 0x19040001) {
      slots.insert(w.slot);
      ++bypasses;
      EXPECT_EQ(w.data, Bytes{0});
    }
    if (w.addr == GetSubCardProtoAddr(kOutput, 0x774C, OUTPUT_HDR_GAMUT, 2, 0, 0))
      announced.push_back(w.data);
  }
  // Each of the four interfaces sets the bypass of the whole slot again, so the same register is
  // written four times.
  EXPECT_EQ(bypasses, 4);  // one per interface
  // Connectors 0 and 1 come first, while connector 2 has nothing worked out yet; from its
  // own creation on, its BT.2020 (9).
  EXPECT_EQ(announced, (std::vector<Bytes>{{0}, {0}, {9}, {9}}));
  EXPECT_EQ(slots, std::set<int>{kOutput});
  // Four interfaces are refused twice each, once in the HDR update and once for the bypass.
  EXPECT_EQ(log_.Count("HDR Debug: modelID:0x774e not support"), 8);
}

TEST_F(Hdr, NoVsIsStoredAndSavedOnly) {
  Cards({{kOutput, 0x774C}});
  MIO_JSONPtr on(MIO_JSON_Parse(R"({"noVSEnable":1})"));
  EXPECT_EQ(device().dat_update_device_noVSEnable(on.get()), ACK_OK);
  EXPECT_EQ(device().noVSEnableData->GetInt("noVSEnable", -1), 1);
  MIO_JSONPtr saved(MIO_JSON_FromFile(kNoVsFile));
  ASSERT_TRUE(saved);
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(saved.get(), "noVSEnable", -1), 1);
  // Unlike the HDR switch, this one reaches neither a card nor the back board: it changes the
  // stored value and its file.
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(Updates(), 0u);
  EXPECT_EQ(device().dat_update_device_noVSEnable(nullptr), ACK_MANAGE_RAM_ERROR);
}

}  // namespace
