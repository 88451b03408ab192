// Input backup: the countdown, partner lookups over duplicates, empty and invalid entries,
// what reaches the interface manager, the clear of one interface, the start-up refresh, the
// recording of the member in use, the signal tests, and lookups while a client rewrites
// the pairs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "BUSL_DeviceOnline.h"
#include "BUSL_InterfaceManage.h"
#include "DeviceOnChassis.h"
#include "MIO_JSON.h"
#include "TestSupport.h"

namespace {

using testsupport::ReadFile;

// Connector c of the n-th input slot.
std::uint32_t Id(int n, int c) {
  // The slot goes into bits 16 and up and the connector into bits 8 to 15, leaving the low byte
  // for the split, which is 0 here. Tests set split 1 with `| 1`.
  return static_cast<std::uint32_t>(INPUT_SLOT_FIRST + n) << 16 | static_cast<std::uint32_t>(c)
                                                                      << 8;
}
// An id on the first slot past the input slots.
const std::uint32_t kPastInputs = static_cast<std::uint32_t>(INPUT_SLOT_LAST + 1) << 16;

// An actual of 0 means that no member is recorded as in use. Lookups match entries of type 1 only,
// so a type 0 pair is present but never found.
std::string Pair(int type, std::uint32_t a, std::uint32_t b, std::uint32_t actual = 0) {
  return "{\"type\":" + std::to_string(type) + ",\"interfaceA\":" + std::to_string(a) +
         ",\"interfaceB\":" + std::to_string(b) + ",\"actualInterface\":" + std::to_string(actual) +
         "}";
}
// The comma goes before each entry but the first, so an empty list still gives valid JSON with an
// empty relation array.
std::string Relations(int enable, const std::vector<std::string> &pairs) {
  std::string out = "{\"enable\":" + std::to_string(enable) + ",\"relation\":[";
  for (std::size_t i = 0; i < pairs.size(); ++i) out += (i ? "," : "") + pairs[i];
  return out + "]}";
}

// Fixture for the pair tests. A test writes pairs through the device as a client would, ends the
// countdown that holds lookups back, then checks three separate places: the lookups (memory), Told
// (what the interface manager holds) and StoredField (the file). They can differ on purpose, since
// some changes reach only one or two of them.
class InputBackup : public testsupport::DeviceOnChassis {
 protected:
  // The base set-up and Start come first, because the interface manager and the device's data hang
  // on what they create.
  void SetUp() override {
    DeviceOnChassis::SetUp();
    // Two cards in the chassis, for the tests that poll; the slots of the others only
    // recorded as online.
    Start({{INPUT_SLOT_FIRST, 0x7706}, {INPUT_SLOT_FIRST + 1, 0x7706}});
    root_->InterfaceManage = BUSL_CreateInterfaceManageStruct();
    root_->InterfaceManage->Init("./data/Interfaces/");
    // Where the device's load puts it.
    std::snprintf(device().interfaceRelationData->dataFileName, DAT_DataClass::kDataFileNameSize,
                  "%s", kFile);
    // Slots 0 to 5 count as online input cards, so pairs among them are accepted. Slots 6 and 7
    // stay empty, which the test of refused pairs relies on.
    for (int n = 0; n < 6; ++n) Online(static_cast<std::uint8_t>(INPUT_SLOT_FIRST + n), 0x7706);
  }

  // A client's write of the pairs: the old ones cleared, then the new ones taken.
  void Write(const std::string &relations) {
    // An ASSERT here leaves only this helper, not the calling test. The thread test depends on
    // that: it still reaches its joins when a write fails.
    MIO_JSONPtr json(MIO_JSON_Parse(relations.c_str()));
    ASSERT_TRUE(json);
    // The clear and the update are two calls, so a lookup running between them may find no pair at
    // all.
    ASSERT_EQ(device().dat_clear_device_interfaceRelation(), ACK_OK);
    ASSERT_EQ(device().dat_update_device_interfaceRelation(json.get()), ACK_OK);
  }
  // Partner lookups fail while the countdown runs. Without this call a test expecting "no partner"
  // would pass because of the pause and not because of the pairs.
  void EndCountdown() {
    while (BUSL_DeviceManage::func_inputbackup_timer_get() != 0)
      BUSL_DeviceManage::func_inputbackup_timer();
  }
  static bool Partner(std::uint32_t id, std::uint32_t *partner) {
    return BUSL_DeviceManage::func_inputbackup_search_backup_intf(id, partner);
  }
  // The input-backup status the interface manager holds for a connector.
  int Told(std::uint32_t id) const {
    // Four connectors per slot lie side by side, so the index is slot x 4 + connector, and the
    // split is ignored. Pass connectors 0 to 3 only: connector 4 of one slot would read connector
    // 0 of the next.
    return root_->InterfaceManage->ConnectorData[(id >> 16) * 4 + (id >> 8 & 0xFF)]
        .inputbackup_status;
  }
  void Signal(std::uint32_t id, bool on) {
    DAT_DataClass *actual = root_->InterfaceManage->ConnectorData[(id >> 16) * 4 + (id >> 8 & 0xFF)]
                                .InterfaceData[0]
                                .actualTimingData;
    // Only the refresh differs between signal and no signal. The size stays at 1920 by 1080 either
    // way, so the signal tests must decide by the refresh.
    actual->SetInt("refresh", on ? 6000 : 0);
    actual->SetObjectInt("horizontal", "addTime", 1920);
    actual->SetObjectInt("vertical", "addTime", 1080);
  }
  // One card poll, with the back board reporting the chassis's cards less `hidden`.
  void PollWithout(BUSL_SlotPoll &poll, std::vector<int> hidden) {
    // The presence report has to be in place before the poll, which works from it. Slots in
    // `hidden` count as one missed poll each time this runs.
    testsupport::ReportPresence(*chassis_, *device().BackBoardData, hidden);
    poll.Poll();
  }
  // The stored entry i's field, or -1 when the file or the entry is not there.
  int StoredField(int i, const char *key) const {
    // The file is parsed again on every call, so this shows what was really saved and not what the
    // device holds in memory. A key missing from an entry also gives -1.
    MIO_JSONPtr tree(MIO_JSON_FromFile(kFile));
    const MIO_JSON *list = tree ? MIO_JSON_GetObjectItem(tree.get(), "relation") : nullptr;
    const MIO_JSON *entry = list ? MIO_JSON_GetArrayItem(list, i) : nullptr;
    return entry ? MIO_JSON_GetObjectItemInt(entry, key, -1) : -1;
  }
  // SetUp copies this same path into the device's data, so saves land where StoredField reads and
  // where tests delete the file.
  static constexpr const char *kFile = "./data/Device//interfaceRelation.json";
};

TEST_F(InputBackup, NoPartnerIsFoundUntilTheCountdownEnds) {
  Write(Relations(1, {Pair(1, Id(0, 0), Id(1, 0), Id(0, 0))}));
  Signal(Id(0, 0), false);
  Signal(Id(1, 0), true);
  std::uint32_t partner = 0, actual = 0;
  // Each pass checks before it ticks, so the first sees the full count of 15 and the last sees 1.
  // The fifteenth tick then reaches 0, which is logged once.
  for (int tick = 0; tick < 15; ++tick) {
    EXPECT_FALSE(Partner(Id(0, 0), &partner)) << tick;
    // The signals already fit, A off and B on, yet the answer is false because this test depends
    // on the paused partner lookup.
    EXPECT_FALSE(BUSL_DeviceManage::func_inputbackup_a_down_b_up(Id(0, 0), Id(1, 0)));
    // The in-use lookup answers meanwhile.
    EXPECT_TRUE(
        BUSL_DeviceManage::func_inputbackup_search_backup_actual_intf(Id(0, 0), &partner, &actual));
    EXPECT_EQ(partner, Id(1, 0));
    EXPECT_EQ(actual, Id(0, 0));
    BUSL_DeviceManage::func_inputbackup_timer();
  }
  EXPECT_GE(log_.Count("inputbackup is pause"), 15);
  EXPECT_EQ(log_.Count("inputbackup: timer become 0"), 1);
  ASSERT_TRUE(Partner(Id(0, 0), &partner));
  EXPECT_EQ(partner, Id(1, 0));
  EXPECT_TRUE(BUSL_DeviceManage::func_inputbackup_a_down_b_up(Id(0, 0), Id(1, 0)));

  // A paired input's new timing starts it again.
  device().func_inputbackup_timer_reset();
  EXPECT_FALSE(Partner(Id(0, 0), &partner));
}

TEST_F(InputBackup, LookupsTakeTheFirstEntryOfTypeOneAndTheASideFirst) {
  // Inputs 1, 2 and 4 each stand in more than one entry or on both sides, so the expected partners
  // show which match wins: entry order counts first, and the side only within an entry.
  Write(Relations(
      1, {Pair(0, Id(0, 0), Id(0, 1)), Pair(1, Id(1, 0), Id(2, 0)), Pair(1, Id(2, 0), Id(3, 0)),
          Pair(1, Id(1, 0), Id(4, 0)), Pair(1, Id(4, 1), kPastInputs)}));
  EndCountdown();
  const struct {
    std::uint32_t id;
    bool found;
    std::uint32_t partner;
  } cases[] = {
      {Id(0, 0), false, 0},           // type 0
      {Id(1, 0), true, Id(2, 0)},     // entry 1 before entry 3
      {Id(2, 0), true, Id(1, 0)},     // entry 1's B side before entry 2's A side
      {Id(3, 0), true, Id(2, 0)},     // found on the B side
      {Id(4, 0), true, Id(1, 0)},     // a later entry
      {Id(4, 1), true, kPastInputs},  // stored as the client wrote it
      {kPastInputs, false, 0},        // not an input slot
      {Id(5, 0), false, 0},           // in no pair
      {Id(1, 0) | 1, false, 0},       // another split is another interface
  };
  for (const auto &c : cases) {
    std::uint32_t partner = 0, actual = 0;
    EXPECT_EQ(Partner(c.id, &partner), c.found) << std::hex << c.id;
    // The partner is compared only when a lookup succeeds; nothing is assumed about the output
    // after a failed one.
    EXPECT_EQ(c.found ? partner : 0u, c.partner) << std::hex << c.id;
    EXPECT_EQ(
        BUSL_DeviceManage::func_inputbackup_search_backup_actual_intf(c.id, &partner, &actual),
        c.found)
        << std::hex << c.id;
  }
  EXPECT_FALSE(Partner(Id(1, 0), nullptr));
  // With a first input slot of 0 there is no slot before it, and Id(-1, 0) would wrap to a huge
  // number instead of naming a neighbour.
  if (INPUT_SLOT_FIRST > 0) {
    std::uint32_t partner = 0;
    EXPECT_FALSE(Partner(Id(-1, 0), &partner));
  }
  EXPECT_GE(log_.Count("is invalid"), 1);
}

TEST_F(InputBackup, BackupOffFindsNoPartnerButEveryNonEmptyEntryReachesTheCards) {
  Write(Relations(0, {Pair(1, Id(0, 0), Id(1, 0)), Pair(0, Id(2, 0), Id(3, 0))}));
  EndCountdown();
  std::uint32_t partner = 0, actual = 0;
  EXPECT_FALSE(Partner(Id(0, 0), &partner));
  EXPECT_FALSE(
      BUSL_DeviceManage::func_inputbackup_search_backup_actual_intf(Id(0, 0), &partner, &actual));
  EXPECT_GE(log_.Count("inputbackup is disable."), 1);
  EXPECT_FALSE(BUSL_DeviceManage::func_inputbackup_set_actual_intf(Id(0, 0), Id(0, 0), Id(0, 0)));
  // The type 0 pair and the disabled switch make no difference here: all four connectors are told
  // 1. Type and "enable" only limit the lookups.
  for (std::uint32_t id : {Id(0, 0), Id(1, 0), Id(2, 0), Id(3, 0)}) EXPECT_EQ(Told(id), 1);
  EXPECT_EQ(Told(Id(0, 1)), 0);

  // The start sends them again the same way, whatever "enable" says.
  root_->InterfaceManage->ConnectorData[Id(2, 0) >> 16 << 2].inputbackup_status = INPUTBACKUP_OFF;
  // One status was set to off just before, so seeing 1 again proves that this call sends the pairs
  // anew.
  EXPECT_EQ(device().func_send_device_interfaceRelation(), ACK_OK);
  EXPECT_EQ(Told(Id(2, 0)), 1);
}

TEST_F(InputBackup, AClientWriteDropsTheOldPairsFromTheCardsAndTheFile) {
  Write(Relations(1, {Pair(1, Id(0, 0), Id(1, 0)), Pair(1, Id(2, 0), Id(3, 0), Id(3, 0))}));
  EXPECT_EQ(StoredField(1, "actualInterface"), static_cast<int>(Id(3, 0)));
  Write(Relations(1, {Pair(1, Id(4, 0), Id(5, 0))}));
  // The new list names none of these four connectors, so their 0 can only come from the clear that
  // precedes the update.
  for (std::uint32_t id : {Id(0, 0), Id(1, 0), Id(2, 0), Id(3, 0)}) EXPECT_EQ(Told(id), 0);
  EXPECT_EQ(Told(Id(4, 0)), 1);
  EXPECT_EQ(Told(Id(5, 0)), 1);
  EXPECT_EQ(StoredField(0, "interfaceA"), static_cast<int>(Id(4, 0)));
  for (const char *key : {"type", "interfaceA", "interfaceB", "actualInterface"})
    EXPECT_LE(StoredField(1, key), 0) << key;  // 0 or not stored, which reads as 0
  // The countdown must be over, so that the failed lookup below shows the old pair is gone and not
  // merely paused.
  EndCountdown();
  std::uint32_t partner = 0;
  EXPECT_FALSE(Partner(Id(2, 0), &partner));

  // The clear alone: "enable" and every entry 0.
  ASSERT_EQ(device().dat_clear_device_interfaceRelation(), ACK_OK);
  MIO_JSONPtr tree(MIO_JSON_FromFile(kFile));
  EXPECT_EQ(MIO_JSON_GetObjectItemInt(tree.get(), "enable", -1), 0);
  EXPECT_EQ(StoredField(0, "interfaceA"), 0);
  EXPECT_EQ(Told(Id(4, 0)), 0);
}

TEST_F(InputBackup, TheCardsAreToldOnlyOfPairsOfMainInputConnectors) {
  slot_info_t copying = Online(static_cast<std::uint8_t>(INPUT_SLOT_FIRST + 6), 0x7706);
  // `copying` is a local record, so the changed work mode takes effect only once it is stored
  // back.
  copying.connectors[0].workMode = EN_INTERFACE_COPY;
  device().BUSL_SetSlotInfoToData(copying.slotId, &copying);
  Online(OUTPUT_SLOT_FIRST, 0x7746);
  const std::uint32_t output = static_cast<std::uint32_t>(OUTPUT_SLOT_FIRST) << 16;
  const struct {
    std::uint32_t a, b;
    en_err_code result;
  } cases[] = {
      {Id(0, 0), Id(1, 2), ACK_OK},
      {Id(0, 0), Id(0, 4), ACK_PROTOCOL_VERIFY_ERROR},      // connector 4
      {Id(0, 0) | 1, Id(1, 0), ACK_PROTOCOL_VERIFY_ERROR},  // split 1
      {Id(0, 0), static_cast<std::uint32_t>(SLOT_NUM) << 16, ACK_PROTOCOL_VERIFY_ERROR},
      {Id(0, 0), output, ACK_PROTOCOL_VERIFY_ERROR},    // an output card
      {Id(0, 0), Id(7, 0), ACK_PROTOCOL_VERIFY_ERROR},  // an empty slot
      {Id(6, 0), Id(0, 1), ACK_MANAGE_DATA_MISMATCH},   // not in main mode
  };
  for (const auto &c : cases) {
    // Shifting right by 16 and left by 2 gives slot x 4, the index of connector 0. The status is
    // reset for each case, or the 1 left by the accepted first pair would hide a refusal.
    root_->InterfaceManage->ConnectorData[Id(0, 0) >> 16 << 2].inputbackup_status = INPUTBACKUP_OFF;
    EXPECT_EQ(root_->InterfaceManage->func_send_intf_interfaceRelation(c.a, c.b, 1), c.result)
        << std::hex << c.a << " " << c.b;
    // A refused pair is dropped whole: the A side stays 0 even where only the B side is at fault,
    // as with the output card.
    EXPECT_EQ(Told(Id(0, 0)), c.result == ACK_OK ? 1 : 0) << std::hex << c.a << " " << c.b;
  }
  EXPECT_EQ(Told(Id(1, 2)), 1);
  // A last argument of 0 withdraws the pair from its connectors, where 1 announced it.
  EXPECT_EQ(root_->InterfaceManage->func_send_intf_interfaceRelation(Id(0, 0), Id(1, 2), 0),
            ACK_OK);
  EXPECT_EQ(Told(Id(1, 2)), 0);
}

TEST_F(InputBackup, ClearingAnInterfaceZeroesItsFirstPairOnlyAndTellsNoCard) {
  Write(Relations(
      1, {Pair(1, Id(0, 0), Id(1, 0)), Pair(1, Id(2, 0), Id(0, 0)), Pair(0, Id(3, 0), Id(4, 0))}));
  EndCountdown();
  // Input 0 stands in entries 0 and 1. Only entry 0 is zeroed, so the next lookup matches the B
  // side of entry 1 and answers input 2.
  EXPECT_TRUE(func_inputbackup_search_clear_intf(Id(0, 0)));
  for (const char *key : {"type", "interfaceA", "interfaceB", "actualInterface"})
    EXPECT_EQ(StoredField(0, key), 0) << key;
  // The clear changes the pairs and the file but not the interface manager, so both connectors
  // keep their 1.
  EXPECT_EQ(Told(Id(0, 0)), 1);
  EXPECT_EQ(Told(Id(1, 0)), 1);
  std::uint32_t partner = 0;
  ASSERT_TRUE(Partner(Id(0, 0), &partner));
  EXPECT_EQ(partner, Id(2, 0));
  EXPECT_FALSE(Partner(Id(1, 0), &partner));

  // Type 0 entries are not cleared; an id no entry names still rewrites the file.
  std::remove(kFile);
  // The file was deleted just before, so finding the entry in it afterwards proves the save took
  // place although nothing was cleared.
  EXPECT_FALSE(func_inputbackup_search_clear_intf(Id(3, 0)));
  EXPECT_EQ(StoredField(2, "interfaceA"), static_cast<int>(Id(3, 0)));
  std::remove(kFile);
  // An id outside the input slots is turned away before the save, so the deleted file stays
  // missing.
  EXPECT_FALSE(func_inputbackup_search_clear_intf(kPastInputs));
  EXPECT_EQ(ReadFile(kFile), "<missing>");
}

TEST_F(InputBackup, ACardGoneLosesThePairsOfItsConnectorsAndNoCardIsTold) {
  BUSL_SlotPoll poll(device());
  // A first poll with every card present gives the later misses a card that is there to lose.
  PollWithout(poll, {});
  Write(Relations(
      1, {Pair(1, Id(0, 0), Id(1, 0)), Pair(1, Id(2, 0), Id(0, 3)), Pair(1, Id(3, 0), Id(4, 0))}));
  EndCountdown();
  // Missed polls short of taking it offline keep its pairs.
  for (int n = 0; n < 4; ++n) PollWithout(poll, {INPUT_SLOT_FIRST});
  std::uint32_t partner = 0;
  EXPECT_TRUE(Partner(Id(1, 0), &partner));
  // This is the fifth miss in a row after four that changed nothing, and it takes the card
  // offline.
  PollWithout(poll, {INPUT_SLOT_FIRST});
  slot_info_t record{};
  device().BUSL_GetSlotInfoFromData(INPUT_SLOT_FIRST, &record);
  // The unary plus hands the macro a promoted copy, so it neither binds a reference to the
  // record's field nor prints it as a character.
  ASSERT_EQ(+record.online, EN_CARD_OFFLINE);
  EXPECT_FALSE(Partner(Id(1, 0), &partner));
  EXPECT_FALSE(Partner(Id(2, 0), &partner));
  EXPECT_TRUE(Partner(Id(3, 0), &partner));
  EXPECT_EQ(StoredField(0, "interfaceA"), 0);
  // The lost card was only the B side here, on connector 3, yet the whole entry goes: any
  // connector on either side is enough.
  EXPECT_EQ(StoredField(1, "interfaceB"), 0);
  for (std::uint32_t id : {Id(1, 0), Id(2, 0)}) EXPECT_EQ(Told(id), 1);
}

TEST_F(InputBackup, AtStartTheInputCardsThatAreNotOnlineLoseTheirPairs) {
  Write(Relations(
      1, {Pair(1, Id(0, 0), Id(1, 3)), Pair(1, Id(2, 1), Id(3, 1)), Pair(1, Id(4, 2), Id(5, 2))}));
  EndCountdown();
  slot_info_t record{};
  // Offline and link error both count as lost. Slot 1 is the B side of the first pair and slot 5
  // the B side of the third.
  for (int n : {1, 5}) {  // identified as input cards, then lost
    device().BUSL_GetSlotInfoFromData(static_cast<std::uint8_t>(INPUT_SLOT_FIRST + n), &record);
    record.online = n == 1 ? EN_CARD_OFFLINE : EN_CARD_LINK_ERROR;
    device().BUSL_SetSlotInfoToData(static_cast<std::uint8_t>(INPUT_SLOT_FIRST + n), &record);
  }
  device().BUSL_GetSlotInfoFromData(static_cast<std::uint8_t>(INPUT_SLOT_FIRST + 2), &record);
  // Slot 2 is offline too, but without a card type it does not count as a lost input card, so its
  // pair survives the refresh.
  record.cardType = EN_CARD_UNVAILD;  // never identified
  record.online = EN_CARD_OFFLINE;
  device().BUSL_SetSlotInfoToData(static_cast<std::uint8_t>(INPUT_SLOT_FIRST + 2), &record);

  EXPECT_TRUE(device().func_inputbackup_refresh_info());
  std::uint32_t partner = 0;
  EXPECT_FALSE(Partner(Id(0, 0), &partner));
  EXPECT_TRUE(Partner(Id(2, 1), &partner));
  EXPECT_FALSE(Partner(Id(4, 2), &partner));
  EXPECT_EQ(StoredField(0, "interfaceA"), 0);
  EXPECT_EQ(StoredField(2, "interfaceA"), 0);
}

TEST_F(InputBackup, TheMemberInUseIsSavedWithTheNextChange) {
  Write(Relations(1, {Pair(1, Id(0, 0), Id(1, 0)), Pair(1, Id(2, 0), Id(3, 0))}));
  // The pair is found through its B side, and the new member is held in memory only; the file
  // still says 0 below.
  EXPECT_TRUE(BUSL_DeviceManage::func_inputbackup_set_actual_intf(Id(1, 0), Id(1, 0), Id(1, 0)));
  EXPECT_FALSE(BUSL_DeviceManage::func_inputbackup_set_actual_intf(kPastInputs, 0, 0));
  std::uint32_t partner = 0, actual = 0;
  ASSERT_TRUE(
      BUSL_DeviceManage::func_inputbackup_search_backup_actual_intf(Id(0, 0), &partner, &actual));
  EXPECT_EQ(actual, Id(1, 0));
  EXPECT_EQ(StoredField(0, "actualInterface"), 0);
  // Clearing the other pair saves the whole list, which carries the member recorded earlier into
  // the file.
  func_inputbackup_search_clear_intf(Id(2, 0));
  EXPECT_EQ(StoredField(0, "actualInterface"), static_cast<int>(Id(1, 0)));
}

TEST_F(InputBackup, SignalTestsAskThePartnerFirst) {
  Write(Relations(1, {Pair(1, Id(0, 0), Id(1, 0)), Pair(1, Id(2, 0), Id(3, 0))}));
  EndCountdown();
  const struct {
    bool a, b, down_up, down_down;
  } cases[] = {{false, true, true, false},
               {false, false, false, true},
               {true, true, false, false},
               {true, false, false, false}};
  // An A side with signal makes both tests false whatever B does. With A down, B's signal decides
  // which of the two is true.
  for (const auto &c : cases) {
    Signal(Id(0, 0), c.a);
    Signal(Id(1, 0), c.b);
    EXPECT_EQ(BUSL_DeviceManage::func_inputbackup_a_down_b_up(Id(0, 0), Id(1, 0)), c.down_up);
    EXPECT_EQ(BUSL_DeviceManage::func_inputbackup_a_down_b_down(Id(0, 0), Id(1, 0)), c.down_down);
  }
  // B must be A's own partner.
  Signal(Id(3, 0), false);
  EXPECT_FALSE(BUSL_DeviceManage::func_inputbackup_a_down_b_down(Id(0, 0), Id(3, 0)));
}

TEST_F(InputBackup, LookupsSeeOneWholeSetOfPairsWhileAClientRewritesThem) {
  const std::string first =
      Relations(1, {Pair(1, Id(0, 0), Id(1, 0)), Pair(1, Id(2, 0), Id(3, 0))});
  // Both sets hold inputs 0 and 2 but in swapped entries with other partners. A lookup mixing the
  // A side of the first set's entry 0 with the B side from this one would pair input 0 with input
  // 4, which belongs to neither set.
  const std::string second =
      Relations(1, {Pair(1, Id(2, 0), Id(4, 0)), Pair(1, Id(0, 0), Id(5, 0))});
  Write(first);
  EndCountdown();
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, found{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    // The reader's number is captured by value because the loop goes on changing it. The rest is
    // captured by reference, which holds because the threads are joined before the test returns.
    readers.emplace_back([&, r] {
      for (unsigned pass = 0; !stop.load(); ++pass) {
        std::uint32_t partner = 0, actual = 0;
        // Finding no partner is not counted as torn: a lookup may fall between clear and update,
        // or follow a reader's own clear.
        if (Partner(Id(0, 0), &partner)) {
          ++found;
          if (partner != Id(1, 0) && partner != Id(5, 0)) ++torn;
        }
        if (BUSL_DeviceManage::func_inputbackup_search_backup_actual_intf(Id(2, 0), &partner,
                                                                          &actual) &&
            partner != Id(3, 0) && partner != Id(4, 0))
          ++torn;
        if (r == 0) BUSL_DeviceManage::func_inputbackup_set_actual_intf(Id(2, 0), 0, Id(2, 0));
        // A card going, now and then: its save would keep the others waiting.
        if (r == 1 && pass % 64 == 0) func_inputbackup_search_clear_intf(Id(5, 0));
        // The device lock lets readers in ahead of a waiting writer: bursts, with gaps.
        if (pass % 128 == 127) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  // The first set is already stored, so round 0 writes the second and odd rounds the first: each
  // write changes the pairs.
  for (int round = 0; round < 100; ++round) Write(round % 2 ? first : second);
  // The readers loop until this is set, so it must come before the joins or they would never
  // return.
  stop = true;
  for (std::thread &t : readers) t.join();
  // Without a successful lookup the torn count would be 0 for lack of anything to check.
  EXPECT_GT(found.load(), 0);
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
