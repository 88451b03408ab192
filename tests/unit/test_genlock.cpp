// Power supplies and the external genlock against the in-process chassis: which supplies
// count as known models, the reference poll's reports and re-applies as the chassis's
// genlock registers change, the frequency checks the screens lock to, and the all-screen
// pass's stored state.
#include <gtest/gtest.h>

#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BUSL_ScreenGenlock.h"
#include "BUSL_ScreenManage.h"
#include "DeviceOnChassis.h"
#include "FixtureScreen.h"
#include "MIO_JSON.h"

namespace {

using testsupport::DeviceOnChassis;
using Event = testsupport::QueuedEvent;

// The two events differ only in their kind, so a comparison with the queue tells a sync report
// from a link report while also checking the remaining fields.
const Event kSync{EVENT_REPORT_GENLOCK_SYNC, 0x1105, 0, 0x18};
const Event kLinked{EVENT_REPORT_GENLOCK_LINKED, 0x1105, 0, 0x18};

// The device with a protocol manager whose event queue nobody drains.
class Genlock : public DeviceOnChassis {
 protected:
  // The protocol manager is put in place before the device starts, so reports raised from then on
  // stay in its queue until a test takes them.
  void SetUp() override {
    DeviceOnChassis::SetUp();
    root_->ProtocolManage = testsupport::UndrainedProtocolManage();
    Start({});
  }
  // The manager is dropped while root_ still exists, before the base class takes the device down.
  void TearDown() override {
    root_->ProtocolManage.reset();
    DeviceOnChassis::TearDown();
  }

  // Taking the events also empties the queue, so each call returns just what was reported since
  // the previous one.
  std::vector<Event> Events() { return testsupport::TakeQueuedEvents(*root_->ProtocolManage); }
  void WithInterfaces() {
    root_->InterfaceManage = BUSL_CreateInterfaceManageStruct();
    root_->InterfaceManage->Init("./data/Interfaces/");
  }
};

// Supply 0 as the case says; supply 1 a known model, so the answer is supply 0's.
struct PowerCase {
  // The texts are what the supply reports. A known maker and model must each be the beginning of
  // the reported text, so extra characters at the end are accepted and missing ones are not.
  const char *name;
  bool present;
  const char *id;
  const char *model;
  const char *version;
  en_power_status status;
};

TEST_F(Genlock, PowerSuppliesAreKnownByTheirTextPrefixesOrTheVersionAlone) {
  // Maker and model count as a pair, which is why a known model under another maker fails. The
  // version row ignores the model text but needs all six numbers: a last number of 4 instead of 5
  // is enough to fail.
  const PowerCase cases[] = {
      {"exact model", true, "Great Wall", "GW-CRPS800N2", "[0,0,0,0,0,0]", EN_POWER_OK},
      {"model goes on", true, "Great Wall", "GW-CRPS800N2-X", "[0,0,0,0,0,0]", EN_POWER_OK},
      {"second row", true, "Great Wall", "CRPS1300D2", "[1,2,3,4,5,6]", EN_POWER_OK},
      {"model cut short", true, "Great Wall", "GW-CRPS800", "[0,0,0,0,0,0]", EN_POWER_ERROR},
      {"id cut short", true, "Great", "GW-CRPS800N2", "[0,0,0,0,0,0]", EN_POWER_ERROR},
      {"other maker's model", true, "ASPOWER", "GW-CRPS800N2", "[0,0,0,0,0,0]", EN_POWER_ERROR},
      {"version row", true, "ARTESYN", "whatever", "[6,0,5,0,0,5]", EN_POWER_OK},
      {"version row, other version", true, "ARTESYN", "whatever", "[6,0,5,0,0,4]", EN_POWER_ERROR},
      {"absent", false, "", "", "[0,0,0,0,0,0]", EN_POWER_ERROR},
  };
  for (const PowerCase &c : cases) {
    SCOPED_TRACE(c.name);
    // The maker and model are put in quotes here, while the version is already a JSON array and is
    // pasted in as it stands.
    chassis_->Command(std::string(R"({"cmd":"power","index":0,"present":)") +
                      (c.present ? "true" : "false") + R"(,"mfrId":")" + c.id +
                      R"(","mfrModel":")" + c.model + R"(","verId":)" + c.version + "}");
    // The microcontroller's power reply, as the back board's query takes it in.
    const vchassis::Bytes block = chassis_->runner().chassis().Edit(
        [](vchassis::ChassisModel &m) { return m.mcu.Read(vchassis::kMcuPower, m.Phy()).data; });
    // The block read from the chassis model is framed as a reply and handed straight to the back
    // board data, so the supplies are judged on exactly this case's values.
    const std::vector<std::uint8_t> frame = testsupport::McuReply(MCU_REG_POWER, block);
    BytesClass *packet = BytesClassCreate();
    // The buffer has to exist before the raw copy, and the length is set afterwards because memcpy
    // leaves the packet's own length untouched.
    packet->Init(1000);
    std::memcpy(packet->data, frame.data(), frame.size());
    packet->SetDataLength(static_cast<int>(frame.size()));
    device().BackBoardData->Execute(*packet);
    packet->Dispose();

    // This call must come before the fields are read, as it judges the supplies. Supply 1 is fine
    // in each case, so the overall answer follows supply 0.
    EXPECT_EQ(device().BUSL_GetPowerInfo(),
              c.status == EN_POWER_OK ? ACK_OK : ACK_MANAGE_PARAM_INVALID);
    DAT_DataClass *p0 = device().powersData[0];
    DAT_DataClass *p1 = device().powersData[1];
    EXPECT_EQ(p0->GetInt("powerId", -1), 0);
    // The signal tells only whether the supply is present: a present but unknown model gives
    // iSignal 1 with an error status. The default of -1 is never expected, so a missing field
    // fails.
    EXPECT_EQ(p0->GetInt("iSignal", -1), c.present ? 1 : 0);
    EXPECT_EQ(p0->GetInt("status", -1), static_cast<int>(c.status));
    EXPECT_EQ(p1->GetInt("powerId", -1), 1);
    EXPECT_EQ(p1->GetInt("status", -1), EN_POWER_OK);
  }
}

// One reference change seen by the poll: the reports, the re-applies (each, without a
// screen list, stores its state and reports a sync) and the state left stored.
struct PollCase {
  // The "before" values set up a first, silent pass and the "after" values the pass under test.
  // The signal pair is the stored state around that second pass, and applies is counted from the
  // log.
  const char *name;
  en_genlock_type choice;
  int stable_before;
  int stable_after;
  std::uint32_t count_after;
  genlockSignal_info_t signal_before;
  std::vector<Event> events;
  genlockSignal_info_t signal_after;
  int applies;
};

TEST_F(Genlock, PollReportsAndReappliesAsTheReferenceChanges) {
  // Counts are periods, so a higher count is a lower frequency. Count times frequency in
  // hundredths of a hertz is about 12,500,000,000: 2083333 gives 6000 and 2500000 gives 5000.
  constexpr std::uint32_t kCount = 2083333;  // 60 Hz
  // A move of 15 counts is tolerated and one of 16 is not. With genlock on, a change gives two
  // syncs, one from the poll and one from the re-apply, which ends as failed for want of screens.
  // With genlock off, a moved count is ignored and only a change of presence is reported, as a
  // link event.
  const PollCase cases[] = {
      {"moved by 15",
       EN_GENLOCK_GENLOCK,
       1,
       1,
       kCount + 15,
       {1, EN_GENLOCK_SIGNAL_SYNCING},
       {},
       {1, EN_GENLOCK_SIGNAL_SYNCING},
       0},
      {"moved by 16",
       EN_GENLOCK_GENLOCK,
       1,
       1,
       kCount - 16,
       {1, EN_GENLOCK_SIGNAL_SYNCING},
       {kSync, kSync},
       {1, EN_GENLOCK_SIGNAL_FAILED},
       1},
      {"moved by 16, genlock off",
       EN_GENLOCK_OFF,
       1,
       1,
       kCount + 16,
       {1, EN_GENLOCK_SIGNAL_OFF},
       {},
       {1, EN_GENLOCK_SIGNAL_OFF},
       0},
      {"unplugged, genlock on",
       EN_GENLOCK_GENLOCK,
       1,
       0,
       kCount,
       {1, EN_GENLOCK_SIGNAL_SYNCING},
       {kSync, kSync},
       {0, EN_GENLOCK_SIGNAL_FAILED},
       1},
      {"unplugged, genlock off",
       EN_GENLOCK_OFF,
       1,
       0,
       kCount,
       {1, EN_GENLOCK_SIGNAL_OFF},
       {kLinked},
       {0, EN_GENLOCK_SIGNAL_OFF},
       0},
      {"plugged, genlock off",
       EN_GENLOCK_OFF,
       0,
       1,
       kCount,
       {0, EN_GENLOCK_SIGNAL_OFF},
       {kLinked},
       {1, EN_GENLOCK_SIGNAL_OFF},
       0},
  };
  for (const PollCase &c : cases) {
    SCOPED_TRACE(c.name);
    // A first pass, with genlock off and the presence as stored, takes the measurement
    // the case starts from without reporting anything.
    Choose(EN_GENLOCK_OFF);
    StoreSignal(static_cast<std::uint32_t>(c.stable_before), EN_GENLOCK_SIGNAL_OFF);
    Reference(c.stable_before, kCount);
    device().InquireExtGenlockSignal_Pass();
    // Any event left over here would be mistaken for the second pass's report, so the case stops
    // at once.
    ASSERT_EQ(Events(), std::vector<Event>{});
    EXPECT_EQ(device().ext_genlock_freq, c.stable_before ? 6000 : 0);
    // The choice is made only after the first pass. Coming from the previous case's kCount - 16
    // back to kCount is itself a move of 16 and would cause a re-apply if genlock were already on.
    Choose(c.choice);
    StoreSignal(c.signal_before.extSignalIn, c.signal_before.status);

    // The log keeps growing from case to case, so re-applies are counted as the difference across
    // the second pass.
    const int applies = log_.Count("ERR: pScreenList is NULL");
    Reference(c.stable_after, c.count_after);
    device().InquireExtGenlockSignal_Pass();
    EXPECT_EQ(Events(), c.events);
    EXPECT_EQ(log_.Count("ERR: pScreenList is NULL") - applies, c.applies);
    const genlockSignal_info_t s = StoredSignal();
    EXPECT_EQ(s.extSignalIn, c.signal_after.extSignalIn);
    EXPECT_EQ(s.status, c.signal_after.status);
    EXPECT_EQ(device().ext_genlock_freq, c.stable_after ? BUSL_GenlockCountFreq(c.count_after) : 0);
  }
}

TEST_F(Genlock, PollSkipsItsPassWhileTheBackBoardReadFails) {
  Choose(EN_GENLOCK_OFF);
  StoreSignal(0, EN_GENLOCK_SIGNAL_OFF);
  // The fault drops a single exchange, the poll's read. The command's answer is checked first,
  // because a rejected fault would leave the link working and the test meaningless.
  ASSERT_EQ(
      chassis_->Command(R"({"cmd":"fault","link":"eth","mode":"drop","count":1})").find("error"),
      std::string::npos);
  device().InquireExtGenlockSignal_Pass();
  EXPECT_EQ(log_.Count("FAULT: InquireExtGenlockSignal ERR(res=33)"), 1);
  EXPECT_EQ(Events(), std::vector<Event>{});
  // Without a measurement there is nothing to compare, so the stored presence stays as it was and
  // nothing is reported.
  EXPECT_EQ(StoredSignal().extSignalIn, 0u);
}

TEST_F(Genlock, ExternalReferenceFrequencyComesFromTheMeasuredCount) {
  Reference(1, 2083333);
  // The frequency check works from the poll's last measurement, so a pass has to run between a
  // change of the reference and the check.
  device().InquireExtGenlockSignal_Pass();
  genlockSignal_info_t s{1, EN_GENLOCK_SIGNAL_SYNCING};
  const genlock_info_t external{EN_GENLOCK_GENLOCK, {}, 0};
  EXPECT_EQ(device().func_check_genlock_freq(&s, external), 6000);
  // The field comes in as a presence flag of 1 and goes out holding the frequency, 6000. When the
  // check fails, as further down, it keeps the 1 and only the status changes.
  EXPECT_EQ(s.extSignalIn, 6000u);
  EXPECT_EQ(s.status, EN_GENLOCK_SIGNAL_SYNCING);

  Reference(0, 2083333);
  device().InquireExtGenlockSignal_Pass();
  // The first check overwrote the signal, so it is set again before the second.
  s = {1, EN_GENLOCK_SIGNAL_SYNCING};
  EXPECT_EQ(device().func_check_genlock_freq(&s, external), 0);
  EXPECT_EQ(s.extSignalIn, 1u);
  EXPECT_EQ(s.status, EN_GENLOCK_SIGNAL_FAILED);
}

// An input reference: its connector's measured timing.
struct InputCase {
  // Refresh rates are in hundredths of a hertz, so 5994 is 59.94 Hz. The expected frequency can be
  // nonzero while the status is failed, as in "no width", so a caller has to look at the status
  // too.
  const char *name;
  int slot, connector;
  int refresh, width, height;
  std::uint16_t freq;
  en_extSignalIn_status status;
};

TEST_F(Genlock, InputReferenceFrequencyComesFromItsConnectorAndAChoiceOutsideTheTableFails) {
  WithInterfaces();
  // The table is flat with four connectors to a slot, so entry slot * 4 + connector exists only
  // for slots below this one.
  const int beyond = INTERFACE_CONNECTOR_NUM / 4;  // the first slot the table lacks
  const InputCase cases[] = {
      {"measured", 1, 2, 5994, 1920, 1080, 5994, EN_GENLOCK_SIGNAL_SYNCING},
      {"no width", 1, 2, 5994, 0, 1080, 5994, EN_GENLOCK_SIGNAL_FAILED},
      {"no refresh", 1, 2, 0, 1920, 1080, 0, EN_GENLOCK_SIGNAL_FAILED},
      {"slot 8", 8, 3, 5000, 3840, 2160, 5000, EN_GENLOCK_SIGNAL_SYNCING},
      {"outside the table", beyond, 0, 5000, 1920, 1080, 0, EN_GENLOCK_SIGNAL_FAILED},
      {"far outside", 255, 255, 5000, 1920, 1080, 0, EN_GENLOCK_SIGNAL_FAILED},
      // Slot 1's connector 5 is no connector, not slot 2's connector 1.
      {"connector 5", 1, 5, 5000, 1920, 1080, 0, EN_GENLOCK_SIGNAL_FAILED},
  };
  for (const InputCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Timings are set only where the flat index exists. Slot 1's connector 5 has index 9 and
    // passes, so it fails later for its connector number and not for lack of a timing.
    if (c.slot * 4 + c.connector < INTERFACE_CONNECTOR_NUM)
      Measured(c.slot, c.connector, c.refresh, c.width, c.height);
    genlockSignal_info_t s{0, EN_GENLOCK_SIGNAL_SYNCING};
    // The reference names its connector twice, as separate bytes and packed into one number: slot
    // 1, connector 2 gives 0x10200.
    const genlock_info_t input{
        EN_GENLOCK_INPUT,
        {static_cast<std::uint8_t>(c.slot), static_cast<std::uint8_t>(c.connector), 0},
        static_cast<std::uint32_t>(c.slot << 16 | c.connector << 8)};
    EXPECT_EQ(device().func_check_genlock_freq(&s, input), c.freq);
    EXPECT_EQ(s.status, c.status);
  }
  // One message each for the two slots beyond the table and for connector 5; the failures caused
  // by a missing width or refresh do not log it.
  EXPECT_EQ(log_.Count("outside the connector table"), 3);
}

TEST_F(Genlock, ReferenceQueryAcceptsEveryConnectorOfTheTable) {
  WithInterfaces();
  Measured(8, 1, 2500, 1920, 1080);
  const auto input = [](int slot, int connector) {
    return genlock_info_t{
        EN_GENLOCK_INPUT,
        {static_cast<std::uint8_t>(slot), static_cast<std::uint8_t>(connector), 0},
        static_cast<std::uint32_t>(slot << 16 | connector << 8)};
  };
  // The value 1 is no frequency used here, so it shows whether a query wrote its result or left it
  // alone.
  std::uint16_t freq = 1;
  EXPECT_EQ(device().BUSL_GetGenlockRefInfo(input(8, 1), {}, &freq), ACK_OK);
  EXPECT_EQ(freq, 2500);

  freq = 1;
  EXPECT_EQ(device().BUSL_GetGenlockRefInfo(input(INTERFACE_CONNECTOR_NUM / 4, 0), {}, &freq),
            ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(freq, 1);
  EXPECT_EQ(log_.Count("FAULT: slotId[" + std::to_string(INTERFACE_CONNECTOR_NUM / 4) +
                       "],connectorId[0]"),
            1);
  Measured(2, 1, 2500, 1920, 1080);  // what slot 1's "connector 5" would alias
  // Slot 1's connector 5 and slot 2's connector 1 both work out to index 9. A check of the index
  // alone would answer 2500 here.
  EXPECT_EQ(device().BUSL_GetGenlockRefInfo(input(1, 5), {}, &freq), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(freq, 1);

  // The external reference: its frequency only while it is present.
  Reference(1, 2500000);
  device().InquireExtGenlockSignal_Pass();
  const genlock_info_t external{EN_GENLOCK_GENLOCK, {}, 0};
  freq = 1;
  // Presence is taken from the signal passed in, not from the measurement: the reference is
  // running, yet a 0 leaves freq untouched and the answer is still ACK_OK.
  EXPECT_EQ(device().BUSL_GetGenlockRefInfo(external, {0, EN_GENLOCK_SIGNAL_OFF}, &freq), ACK_OK);
  EXPECT_EQ(freq, 1);
  EXPECT_EQ(device().BUSL_GetGenlockRefInfo(external, {1, EN_GENLOCK_SIGNAL_OFF}, &freq), ACK_OK);
  EXPECT_EQ(freq, 5000);
  // With genlock off the frequency is written as 0, unlike an absent reference, which leaves the
  // old value.
  EXPECT_EQ(device().BUSL_GetGenlockRefInfo({EN_GENLOCK_OFF, {}, 0}, {}, &freq), ACK_OK);
  EXPECT_EQ(freq, 0);
  EXPECT_EQ(device().BUSL_GetGenlockRefInfo(external, {}, nullptr), ACK_MANAGE_RAM_ERROR);
}

TEST_F(Genlock, AllScreenPassStoresTheStateAndReportsIt) {
  Reference(1, 2083333);
  device().InquireExtGenlockSignal_Pass();
  // The poll's own reports are thrown away so that the cases see only what the all-screen pass
  // sends.
  Events();
  ZListClass *screens = ZListClassCreateSimple();
  const struct {
    en_genlock_type type;
    en_extSignalIn_status status;
    std::uint16_t sync_freq;
  } cases[] = {{EN_GENLOCK_OFF, EN_GENLOCK_SIGNAL_OFF, 60},
               {EN_GENLOCK_GENLOCK, EN_GENLOCK_SIGNAL_FAILED, 6000}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    // A starting value that neither case expects proves that the pass itself sets the frequency.
    device().genlock_sync_freq = 1;
    genlockSignal_info_t s{1, EN_GENLOCK_SIGNAL_SYNCING};
    // The list is empty but not null. With genlock on and no screen to lock, the pass still
    // succeeds while the status becomes failed, both in the caller's copy and in the stored one.
    EXPECT_EQ(Func_SetAllScreenGenlock(screens, &s, {c.type, {}, 0}), ACK_OK);
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(StoredSignal().status, c.status);
    EXPECT_EQ(device().genlock_sync_freq, c.sync_freq);
    EXPECT_EQ(Events(), std::vector<Event>{kSync});
  }
  screens->Dispose();
}

using Screen = testsupport::FixtureScreen;

TEST_F(Genlock, AllScreenPassWithScreensFailsWithoutAReferenceFrequency) {
  WithInterfaces();  // the output's preset timing: 1080p at 60 Hz
  Screen screen(OUTPUT_SLOT_FIRST);
  ZListClass *screens = ZListClassCreateSimple();
  screens->AppendNode(ZNodeClassCreateSimple(screen.screen, nullptr));
  const struct {
    const char *name;
    int stable;
    en_extSignalIn_status status;
  } cases[] = {{"reference present", 1, EN_GENLOCK_SIGNAL_SYNCING},
               {"reference lost", 0, EN_GENLOCK_SIGNAL_FAILED}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Reference(c.stable, 2083333);
    device().InquireExtGenlockSignal_Pass();
    genlockSignal_info_t s{};
    // The signal comes from the stored data, where the poll has just put the presence, so each
    // case starts from the state its reference produced.
    device().BUSL_GetGenlockSignalInfoFromData(&s);
    // A lost reference does not turn the answer into an error; only the status tells the two cases
    // apart.
    EXPECT_EQ(Func_SetAllScreenGenlock(screens, &s, {EN_GENLOCK_GENLOCK, {}, 0}), ACK_OK);
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(StoredSignal().status, c.status);
  }
  // The node is taken off before the list is disposed of; the screen belongs to the local fixture
  // object, which outlives the list.
  screens->Clear();
  screens->Dispose();
}

TEST_F(Genlock, ThreeGSdiCardFollowsOnlyItsFrameRates) {
  const auto sdi = static_cast<std::uint8_t>(OUTPUT_SLOT_FIRST);
  const auto other = static_cast<std::uint8_t>(OUTPUT_SLOT_FIRST + 1);
  ASSERT_EQ(testsupport::MarkCardOnline(device(), sdi, 0x774E, false), ACK_OK);
  ASSERT_EQ(testsupport::MarkCardOnline(device(), other, 0x7746, false), ACK_OK);
  // The same 4800 is refused on the first card, with the frequency set to 0 and a failed status,
  // and passes unchanged on the other model. A missing screen also zeroes the frequency but leaves
  // the status alone.
  const struct {
    const char *name;
    int slot;  // of the screen's first output; -1: an empty list entry
    std::uint32_t freq_before, freq_after;
    en_extSignalIn_status status;
  } cases[] = {
      {"allowed rate", sdi, 5994, 5994, EN_GENLOCK_SIGNAL_SYNCING},
      {"other rate", sdi, 4800, 0, EN_GENLOCK_SIGNAL_FAILED},
      {"other model", other, 4800, 4800, EN_GENLOCK_SIGNAL_SYNCING},
      {"missing screen", -1, 6000, 0, EN_GENLOCK_SIGNAL_SYNCING},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ZListClass *screens = ZListClassCreateSimple();
    // The screen is held outside the if so that it lives until the list pointing to it is gone.
    std::unique_ptr<Screen> screen;
    if (c.slot >= 0) screen = std::make_unique<Screen>(c.slot);
    screens->AppendNode(ZNodeClassCreateSimple(screen ? screen->screen : nullptr, nullptr));
    std::uint32_t freq = c.freq_before;
    // The frequency is changed in place, while the signal goes in by value and comes back as the
    // result. The 7 is a marker that has to return unchanged.
    const genlockSignal_info_t s =
        device().Func_Check3GSDIGenlockStatus(screens, &freq, {7, EN_GENLOCK_SIGNAL_SYNCING});
    EXPECT_EQ(freq, c.freq_after);
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.extSignalIn, 7u);
    screens->Clear();
    screens->Dispose();
  }
}

// The poll stores the measurement while screen and protocol threads read it.
TEST_F(Genlock, MeasurementIsReadWholeWhileThePollStoresIt) {
  std::atomic<bool> done{false};
  std::thread reader([&] {
    const genlock_info_t external{EN_GENLOCK_GENLOCK, {}, 0};
    while (!done.load()) {
      std::uint16_t freq = 0;
      // The signal passed in says present, so each query goes on to the measurement even while the
      // poll is storing an absent reference.
      device().BUSL_GetGenlockRefInfo(external, {1, EN_GENLOCK_SIGNAL_OFF}, &freq);
      // Each count the poll stores is one of the two below, never a mix of them.
      EXPECT_TRUE(freq == 0 || freq == 6000 || freq == 5000) << freq;
    }
  });
  for (int i = 0; i < 20; ++i) {
    // Four steps repeat: absent, present at 60 Hz, absent, present at 50 Hz. Both the presence and
    // the count therefore keep changing under the reader.
    Reference(i % 2, i % 4 < 2 ? 2083333 : 2500000);
    device().InquireExtGenlockSignal_Pass();
  }
  // The reader loops until this is set, so it has to come before the join.
  done = true;
  reader.join();
}

}  // namespace
