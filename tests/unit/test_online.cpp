// Card presence polling and identification against the virtual chassis played
// in-process, one poll at a time: the start with three cards, identification failures and
// their retries, model changes against the stored layout, missing polls, board ids, the
// card wait's quiet count and the two upgrade flags; and a Q card whose hardware record
// carries high bits in its model, against a scripted card.
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/socket.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_DeviceOnline.h"
#include "BUSL_SlotCatalogue.h"
#include "FakeFpga.h"
#include "InProcessChassis.h"
#include "MIO_Net.h"
#include "MIO_Paths.h"
#include "QueuedEvents.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::InProcessChassis;
using testsupport::LogCapture;
using testsupport::TempDir;
using Request = InProcessChassis::Request;

constexpr std::uint8_t kInput = INPUT_SLOT_FIRST;
constexpr std::uint8_t kOutput = OUTPUT_SLOT_FIRST;

bool NoInterface(const char *, std::uint8_t *) { return false; }

struct Card {
  int slot;
  std::uint16_t model;
  vchassis::Family family = vchassis::Family::kDF;
};

// The device manager with its back board, a protocol manager whose events stay queued,
// and the poll driven by the test.
class Online : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::InstallNodeFiles(dir_.path());
    // No serial port: the presence the back board reports is what the test dispatches.
    MIO_SetPathRoot(dir_.path() + "/root");
    saved_backboard_ = g_backboard_timing;
    saved_link_ = g_aux_timing;
    g_aux_timing.reply_wait_ms = 150;
    g_backboard_timing.state_retry_ms = 1;
    g_backboard_timing.reply_wait_ms = 1;
    g_backboard_timing.power_cycle_pause_ms = 1;
    MIO_SetHwAddrReaderForTests(NoInterface);
    root_ = BUSL_CreateBoxManageStruct();
    root_->pDataList = ZListClassCreateSimple();
    sem_init(&root_->semSubCardOnlineFlag, 0, 0);
    root_->IsRunning = 1;
    root_->ProtocolManage = testsupport::UndrainedProtocolManage();
    gpBoxManage = root_;
  }
  void TearDown() override {
    poll_.reset();
    root_->DeviceManage.reset();
    chassis_.reset();
    root_->ProtocolManage.reset();
    gpBoxManage = nullptr;
    root_->Dispose();
    MIO_SetHwAddrReaderForTests(nullptr);
    g_backboard_timing = saved_backboard_;
    g_aux_timing = saved_link_;
    MIO_SetPathRoot("");
  }

  void Start(const std::vector<Card> &cards,
             const std::function<void(vchassis::Scenario &)> &edit = nullptr) {
    chassis_ = std::make_unique<InProcessChassis>([&](vchassis::Scenario &s) {
      s.cards.clear();
      for (const Card &card : cards) {
        vchassis::CardConfig c;
        c.slot = card.slot;
        c.model = card.model;
        c.family = card.family;
        s.cards.push_back(c);
      }
      if (edit) edit(s);
    });
    root_->DeviceManage = BUSL_CreateDeviceManageStruct();
    device().Init("./data/Device/");
    BackBoardWrites(0);  // the power cycle of the start has reached the chassis
    poll_ = std::make_unique<BUSL_SlotPoll>(device());
  }
  BUSL_DeviceManage &device() { return *root_->DeviceManage; }

  // The back board learns the chassis's presence, less the slots in `hidden`.
  void Present(const std::vector<int> &hidden = {}) {
    testsupport::ReportPresence(*chassis_, *device().BackBoardData, hidden);
  }
  // One poll with the presence given.
  void PollWith(const std::vector<int> &hidden = {}) {
    Present(hidden);
    poll_->Poll();
  }

  slot_info_t Record(std::uint8_t slot) {
    slot_info_t r{};
    device().BUSL_GetSlotInfoFromData(slot, &r);
    return r;
  }
  void Store(std::uint8_t slot, slot_info_t record) {
    record.slotId = slot;
    record.online = EN_CARD_OFFLINE;
    record.cardType = EN_CARD_UNVAILD;
    device().BUSL_SetSlotInfoToData(slot, &record);
  }
  en_cardHpd_t Hpd(std::uint8_t slot) {
    en_cardHpd_t hpd = EN_CARD_HPD_NUM;
    device().BUSL_GetSlotHdpInfo(slot, &hpd);
    return hpd;
  }
  // The card events queued so far: (kind, slot).
  std::vector<std::pair<int, int>> CardEvents() {
    std::vector<std::pair<int, int>> out;
    for (const event_report_t &e : root_->ProtocolManage->event_list) {
      if (e.event_arg1 != 0x1102) continue;
      EXPECT_EQ(e.ack_need, 0x18);
      EXPECT_EQ(e.event_arg2 & 0xFF00FFFF, 0u) << "slot << 16, device id MASTER";
      out.emplace_back(e.event_type, static_cast<int>(e.event_arg2 >> 16));
    }
    return out;
  }
  // Identity reads (DF, then Q) of one slot, or of every slot with -1, in order.
  std::vector<int> IdentityReads(int slot = -1) {
    std::vector<int> out;
    for (const Request &r : chassis_->Requests("card"))
      if (r.addr == 2 && r.len == 65 && (slot < 0 || r.slot == slot)) out.push_back(r.slot);
    return out;
  }
  // Back-board writes to one register; every frame sent before has reached the chassis.
  std::size_t BackBoardWrites(long addr) {
    std::uint8_t version[7];
    chassis_->link()->readBackBoard(AUX_ADDR_VERSION, version, sizeof version);
    return chassis_->BackBoardWrites(addr).size();
  }
  int SemValue() {
    int v = -1;
    sem_getvalue(&root_->semSubCardOnlineFlag, &v);
    return v;
  }
  static bool SameLayout(const slot_info_t &a, const slot_info_t &b) {
    return std::memcmp(a.connectors, b.connectors, sizeof a.connectors) == 0;
  }

  TempDir dir_{true};
  testsupport::FakeCommandRunner runner_;
  LogCapture log_;
  BUSL_BackBoardTiming saved_backboard_;
  MIO_AuxTiming saved_link_;
  BUSL_BoxManage *root_ = nullptr;
  std::unique_ptr<InProcessChassis> chassis_;
  std::unique_ptr<BUSL_SlotPoll> poll_;
};

// The example of three cards at bits 0, 3 and 12 of the presence word (slots 0, 3 and 12
// on C17; 14, 2 and 11 on C15): one poll identifies them in bit order, tells the auxiliary
// FPGA which slots hold cards and raises one event per card.
TEST_F(Online, ThreeCardsAtStartAreIdentifiedInOrderInOnePoll) {
  const int aux = PresenceBitSlot(0), input = PresenceBitSlot(3), output = PresenceBitSlot(12);
  Start({{aux, 0x7749}, {input, 0x7706}, {output, 0x774C, vchassis::Family::kQ}});
  PollWith();

  EXPECT_EQ(IdentityReads(), (std::vector<int>{aux, input, output}));
  ASSERT_EQ(BackBoardWrites(0xE0000), 1u);
  const auto presence = chassis_->BackBoardWrites(0xE0000);
  Bytes expected(PRESENCE_BIT_NUM - 1, 0);
  expected[2] = expected[11] = 1;
  EXPECT_EQ(presence[0].data, expected);
  EXPECT_EQ(CardEvents(),
            (std::vector<std::pair<int, int>>{{EVENT_REPORT_SUBCARD_ONLINE, aux},
                                              {EVENT_REPORT_SUBCARD_ONLINE, input},
                                              {EVENT_REPORT_SUBCARD_ONLINE, output}}));
  const struct {
    int slot;
    std::uint16_t model;
    en_slot_card_type type;
    int family;
  } want[] = {{aux, 0x7749, EN_CARD_AUX, 0},
              {input, 0x7706, EN_CARD_INPUT, 0},
              {output, 0x774C, EN_CARD_OUTPUT, 1}};
  for (const auto &w : want) {
    const slot_info_t r = Record(static_cast<std::uint8_t>(w.slot));
    EXPECT_EQ(+r.online, EN_CARD_ONLINE) << w.slot;
    EXPECT_EQ(+r.modelId, w.model) << w.slot;
    EXPECT_EQ(+r.cardType, w.type) << w.slot;
    EXPECT_EQ(+r.slotId, w.slot);
    EXPECT_EQ(device().protocol_version[w.slot], w.family) << w.slot;
  }
  EXPECT_EQ(poll_->old_phy_state(), 1u | 1u << 3 | 1u << 12);
  // Only the input card gets the background colour.
  int colours = 0;
  for (const Request &r : chassis_->Requests("card"))
    if (r.addr == 0x1900053D) {
      ++colours;
      EXPECT_EQ(r.slot, input);
      EXPECT_EQ(r.data, (Bytes{0x1E, 0x1E, 0x1E}));
    }
  EXPECT_EQ(colours, 1);

  // An unchanged presence costs no card request and no event.
  const std::size_t requests = chassis_->Requests("card").size();
  PollWith();
  EXPECT_EQ(chassis_->Requests("card").size(), requests);
  EXPECT_EQ(CardEvents().size(), 3u);
}

// The multiviewer and fibre scenario of this build's chassis: one poll brings every card
// online as its model and family, without a request the chassis calls bad, and the
// multiviewer slot's card is one the screen lists make multiviewer screens for (online,
// its first connector valid and single-link, not the 3G-SDI model).
TEST_F(Online, TheFibreScenarioComesOnlineWithAQualifyingMultiviewerCard) {
  const vchassis::Scenario scenario = testsupport::LoadScenario("fibre");
  Start({}, [&](vchassis::Scenario &s) { s = scenario; });
  PollWith();
  ASSERT_GE(scenario.cards.size(), 9u);
  for (const vchassis::CardConfig &card : scenario.cards) {
    SCOPED_TRACE(card.slot);
    const slot_info_t r = Record(static_cast<std::uint8_t>(card.slot));
    EXPECT_EQ(+r.online, EN_CARD_ONLINE);
    EXPECT_EQ(+r.modelId, card.model);
    EXPECT_EQ(device().protocol_version[card.slot], card.family == vchassis::Family::kQ ? 1 : 0);
  }
  EXPECT_TRUE(chassis_->Requests("bad").empty());
  const slot_info_t mvr = Record(MVR_SLOT);
  EXPECT_EQ(+mvr.modelId, 0x774B);
  EXPECT_EQ(+mvr.cardType, EN_CARD_OUTPUT);
  EXPECT_NE(+mvr.connectors[0].type, EN_INTERFACE_INVAILD);
  EXPECT_EQ(+mvr.connectors[0].capacityMode, EN_INTERFACE_SL);
}

// A DF card whose identity names another slot is a link error, tried once per poll; the
// tenth failure in a row is the last try. Writes are off, so slot ids are never assigned
// and the card keeps naming the other slot.
TEST_F(Online, ACardNamingAnotherSlotIsTriedTenTimes) {
  testsupport::WriteFile(MIO_Paths().fpga_write_unenable, "");
  Start({}, [](vchassis::Scenario &s) {
    vchassis::CardConfig c;
    c.slot = kOutput;
    c.model = 0x7746;
    c.reportsSlot = kOutput + 1;
    s.cards.push_back(c);
  });
  for (int poll = 1; poll <= 10; ++poll) {
    PollWith();
    EXPECT_EQ(IdentityReads(kOutput).size(), static_cast<std::size_t>(poll));
    EXPECT_EQ(+Record(kOutput).online, EN_CARD_LINK_ERROR);
  }
  // Every failed attempt was reported as well.
  EXPECT_EQ(CardEvents().size(), 10u);
  for (int poll = 0; poll < 3; ++poll) PollWith();
  EXPECT_EQ(IdentityReads(kOutput).size(), 10u);
  EXPECT_EQ(CardEvents().size(), 10u);
}

// What identification makes of the stored record when the card's model is another, or
// the same.
TEST_F(Online, TheModelFoundAgainstTheStoredLayout) {
  const struct {
    const char *name;
    std::uint8_t slot;
    int stored_row;  // gSlotInfoList
    std::uint16_t card;
    en_slot_online_state state;
    std::uint16_t model;
    int layout_row;  // the layout afterwards
    en_cardHpd_t hpd;
    bool input_changed;
  } cases[] = {
      {"fibre pair: layout kept, model taken", kOutput, 27, 0x774D, EN_CARD_ONLINE, 0x774D, 27,
       EN_CARD_HPD_ENABLE, false},
      {"another output model: its first layout", kOutput, 27, 0x774B, EN_CARD_ONLINE, 0x774B, 20,
       EN_CARD_HPD_NO, false},
      {"same model: stored settings", kOutput, 27, 0x774C, EN_CARD_ONLINE, 0x774C, 27,
       EN_CARD_HPD_ENABLE, false},
      {"model outside the family: type error, record kept", kOutput, 18, 0x7646, EN_CARD_TYPE_ERROR,
       0x7746, 18, EN_CARD_HPD_NO, false},
      {"another input model: the slot's mosaic changes", kInput, 2, 0x7708, EN_CARD_ONLINE, 0x7708,
       6, EN_CARD_HPD_NO, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Start({{c.slot, c.card}});
    slot_info_t stored = gSlotInfoList[c.stored_row];
    Store(c.slot, stored);
    PollWith();
    const slot_info_t r = Record(c.slot);
    EXPECT_EQ(+r.online, c.state);
    EXPECT_EQ(+r.modelId, c.model);
    EXPECT_TRUE(SameLayout(r, gSlotInfoList[c.layout_row]));
    EXPECT_EQ(+r.cardType, gSlotInfoList[c.layout_row].cardType);
    EXPECT_EQ(Hpd(c.slot), c.hpd);
    if (c.slot == kInput) {
      EXPECT_EQ(device().inputcard_change_info.slot_change_flag[kInput - INPUT_SLOT_FIRST] != 0,
                c.input_changed);
    }
    poll_.reset();
    root_->DeviceManage.reset();
    chassis_.reset();
  }
}

// Only missing polls in a row count: five take the card offline at the fifth, and a
// card seen in between starts counting again.
TEST_F(Online, OnlyConsecutiveMissingPollsTakeACardOffline) {
  const struct {
    const char *name;
    const char *polls;  // M: the card's bit missing, P: present
    bool online;
  } cases[] = {
      {"four missing, then present", "MMMMP", true},
      {"five missing", "MMMMM", false},
      {"four missing twice, seen between", "MMMMPMMMMP", true},
      {"single drop-outs", "MPMPMPMPMPMP", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Start({{kOutput, 0x7746}});
    PollWith();
    ASSERT_EQ(+Record(kOutput).online, EN_CARD_ONLINE);
    for (const char *p = c.polls; *p != '\0'; ++p) {
      PollWith(*p == 'M' ? std::vector<int>{kOutput} : std::vector<int>{});
      if (p[1] != '\0') {
        EXPECT_EQ(+Record(kOutput).online, EN_CARD_ONLINE) << "before the end";
      }
    }
    const slot_info_t r = Record(kOutput);
    EXPECT_EQ(+r.online, c.online ? EN_CARD_ONLINE : EN_CARD_OFFLINE);
    EXPECT_EQ(+r.cardType, c.online ? EN_CARD_OUTPUT : EN_CARD_UNVAILD);
    EXPECT_EQ(CardEvents().back().first,
              c.online ? EVENT_REPORT_SUBCARD_ONLINE : EVENT_REPORT_SUBCARD_OFFLINE);
    EXPECT_EQ(IdentityReads().size(), 1u) << "a tolerated drop-out is no new identification";
    root_->ProtocolManage->event_list.clear();
    poll_.reset();
    root_->DeviceManage.reset();
    chassis_.reset();
  }
}

// A card taken offline keeps its model and layout; the same model inserted again comes
// back with them and its interfaces' stored settings. A slot already offline is not
// processed again.
TEST_F(Online, ReinsertedCardOfTheSameModel) {
  Start({{kOutput, 0x774C}});
  Store(kOutput, gSlotInfoList[28]);
  PollWith();
  for (int i = 0; i < 5; ++i) PollWith({kOutput});
  slot_info_t r = Record(kOutput);
  ASSERT_EQ(+r.online, EN_CARD_OFFLINE);
  EXPECT_EQ(+r.modelId, 0x774C);
  EXPECT_TRUE(SameLayout(r, gSlotInfoList[28]));
  EXPECT_EQ(Hpd(kOutput), EN_CARD_HPD_NO);
  for (int i = 0; i < 6; ++i) PollWith({kOutput});
  EXPECT_EQ(CardEvents().size(), 2u) << "online, offline";

  PollWith();
  r = Record(kOutput);
  EXPECT_EQ(+r.online, EN_CARD_ONLINE);
  EXPECT_TRUE(SameLayout(r, gSlotInfoList[28]));
  EXPECT_EQ(Hpd(kOutput), EN_CARD_HPD_ENABLE);
  EXPECT_EQ(IdentityReads().size(), 2u);
}

TEST_F(Online, BoardIdsThatMeanNoneAreStoredAsThree) {
  const struct {
    std::uint8_t read, stored;
  } cases[] = {{0, 3}, {1, 3}, {3, 3}, {255, 3}, {2, 2}, {4, 4}};
  std::vector<Card> cards;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    cards.push_back({static_cast<int>(kOutput + i), 0x7746});
  Start(cards, [&](vchassis::Scenario &s) {
    for (std::size_t i = 0; i < std::size(cases); ++i) s.cards[i].boardId = cases[i].read;
  });
  PollWith();
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(+Record(static_cast<std::uint8_t>(kOutput + i)).boardId, cases[i].stored)
        << "read " << +cases[i].read;
}

// The card wait is posted on the 27th quiet poll with a card present, then every 26th;
// never while every slot is empty.
TEST_F(Online, TheCardWaitIsPostedAfterQuietPollsWithACard) {
  Start({});
  for (int i = 0; i < 60; ++i) PollWith();
  EXPECT_EQ(SemValue(), 0);
  poll_.reset();
  root_->DeviceManage.reset();
  chassis_.reset();

  Start({{kInput, 0x7706}});
  PollWith();  // identification: not quiet
  for (int i = 0; i < 26; ++i) PollWith();
  EXPECT_EQ(SemValue(), 0);
  PollWith();
  EXPECT_EQ(SemValue(), 1);
  for (int i = 0; i < 25; ++i) PollWith();
  EXPECT_EQ(SemValue(), 1);
  PollWith();
  EXPECT_EQ(SemValue(), 2);
}

// While card firmware is written nothing new is identified, no slot ids are assigned and
// no update is sent, but missing cards still go offline; while any upgrade runs the
// presence bytes are not written and an identified card gets no work mode.
TEST_F(Online, UpgradeFlagsHoldBackPartsOfThePoll) {
  Start({{kInput, 0x7706}, {kOutput, 0x7746}});
  root_->UpgradeManage = BUSL_CreateUpgradeManageStruct();
  root_->BoxManage_LoadFinshFlag = 1;  // global updates reach the chassis
  PollWith({kInput});
  ASSERT_EQ(+Record(kOutput).online, EN_CARD_ONLINE);
  const std::size_t assigns = BackBoardWrites(0x2FFFE), updates = BackBoardWrites(0x2FFFC);
  ASSERT_GT(assigns, 0u);
  ASSERT_GT(updates, 0u);

  root_->UpgradeManage->subcard_start_flag = 1;
  for (int i = 0; i < 5; ++i) PollWith({kOutput});
  EXPECT_EQ(+Record(kOutput).online, EN_CARD_OFFLINE);
  EXPECT_TRUE(IdentityReads(kInput).empty());
  EXPECT_EQ(BackBoardWrites(0x2FFFE), assigns);
  EXPECT_EQ(BackBoardWrites(0x2FFFC), updates);

  root_->UpgradeManage->subcard_start_flag = 0;
  root_->UpgradeManage->sta = UPGRADEING;
  const std::size_t presence = BackBoardWrites(0xE0000);
  PollWith({kOutput});
  EXPECT_EQ(+Record(kInput).online, EN_CARD_ONLINE);
  EXPECT_EQ(BackBoardWrites(0xE0000), presence);
  EXPECT_EQ(log_.Count("at Upgrade Period, don't SetSlotFunction"), 1);
}

// A Q card's hardware record read whole from a scripted card: its model is the low half of
// modelid, whatever the high half holds.
class QCard : public Online {
 protected:
  void SetUp() override {
    Online::SetUp();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    const std::uint8_t mac[6] = {2, 0, 0, 0, 0, 0x19};
    link_ = MIO_AuxFPGAClassCreateOnFd(pair[0], mac);
    link_->CardFamily = func_check_card_sys_version;
    link_->SetCardFamily = BUSL_SetCardProtocolVersion;
    fpga_ = std::make_unique<testsupport::ScriptedFpga>(pair[1]);
    fpga_->SetHandler([this](const Bytes &request) -> std::vector<Bytes> {
      if (testsupport::ScriptedFpga::Addr(request) != AUX_ADDR_CARD) return {};
      return {testsupport::AuxFrame(AUX_ADDR_CARD, 1,
                                    Answer(testsupport::ScriptedFpga::Data(request)))};
    });
    root_->DeviceManage = BUSL_CreateDeviceManageStruct();
    device().Init("./data/Device/");
    device().hotplugEn = 1;
    device().BackBoardData->auxFPGA = link_;
  }
  void TearDown() override {
    root_->DeviceManage.reset();
    link_->Dispose();
    fpga_.reset();
    Online::TearDown();
  }
  // A Q card: a DF frame is refused; reads of the record and the board id answer.
  Bytes Answer(const Bytes &f) {
    const bool q = f[1] == 0xBB;
    const std::uint8_t slot = f[4], code = f[6];
    const std::uint32_t addr = testsupport::Get32(&f[7]);
    if (!q) return testsupport::CardReply(false, 1, 0xFFFF, slot, code, addr, {});
    if (code == 3) return testsupport::CardReply(true, 0, 0xFFFF, slot, code, addr, {});
    Bytes record;
    if (addr == 0) {
      record.assign(sizeof(device_hard_info_t), 0);
      device_hard_info_t info{};
      info.modelid = modelid_;
      info.slotid = slot;
      std::memcpy(record.data(), &info, sizeof info);
    } else {
      record = {2};
    }
    return testsupport::CardReply(true, 0, 0xFFFF, slot, code, addr,
                                  testsupport::QReplyData(record));
  }

  std::atomic<std::uint32_t> modelid_{0};
  MIO_AuxFPGAClass *link_ = nullptr;
  std::unique_ptr<testsupport::ScriptedFpga> fpga_;
};

TEST_F(QCard, HighBitsOfTheModelAreNoChangeOfModel) {
  Store(kOutput, gSlotInfoList[27]);
  modelid_ = 0x0001774C;
  ASSERT_EQ(GetSubcardDeviceInfor(&device(), kOutput), ACK_OK);
  slot_info_t r = Record(kOutput);
  EXPECT_EQ(+r.online, EN_CARD_ONLINE);
  EXPECT_EQ(+r.modelId, 0x774C);
  EXPECT_TRUE(SameLayout(r, gSlotInfoList[27]));
  EXPECT_EQ(Hpd(kOutput), EN_CARD_HPD_ENABLE) << "the interfaces keep their stored settings";
  EXPECT_EQ(device().protocol_version[kOutput], 1);

  // Another model, high bits or not: a Q card has no fibre-pair case, the layout resets.
  BUSL_UpdateSlotHdpInfo(&device(), kOutput, EN_CARD_HPD_NO);
  modelid_ = 0x0002774D;
  ASSERT_EQ(GetSubcardDeviceInfor(&device(), kOutput), ACK_OK);
  r = Record(kOutput);
  EXPECT_EQ(+r.modelId, 0x774D);
  EXPECT_TRUE(SameLayout(r, gSlotInfoList[30]));
  EXPECT_EQ(Hpd(kOutput), EN_CARD_HPD_NO);
  EXPECT_EQ(+r.boardId, 2);
}

}  // namespace
