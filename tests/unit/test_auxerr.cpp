// Card error recovery against the in-process chassis: interrupts held back during a capture
// and their replay, which connectors are read, what a timing change brings up to date, the
// genlock that follows an input, output slots and slots without recovery, upgrades, the
// root lock that keeps client writes waiting, and the listener on the signal bus.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "BUSL_BoxManage.h"
#include "BUSL_CardAddress.h"
#include "BUSL_CrossManage.h"
#include "BUSL_DeviceAuxErr.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_FileManage.h"
#include "BUSL_InterfaceManage.h"
#include "BUSL_ScreenListManage.h"
#include "DeviceOnChassis.h"
#include "MIO_M21167.h"
#include "MIO_Time.h"
#include "nq_sigslot.h"

namespace {

using Read = std::pair<int, int>;  // slot, connector
using Reads = std::vector<Read>;
using Recalc = std::pair<int, std::uint32_t>;  // screen kind, interface id

constexpr std::uint16_t kQuad = 0x7706;  // four inputs, each of them live
constexpr std::uint16_t kOutputCard = 0x7746;
constexpr std::uint8_t kInputA = 1, kInputB = 2, kInputC = 3, kOutput = 12;

std::uint32_t InterfaceId(int slot, int connector) {
  return static_cast<std::uint32_t>(slot << 16 | connector << 8);
}

void *Datum(int slot) { return reinterpret_cast<void *>(static_cast<std::intptr_t>(slot)); }

// What recovery asked of its neighbours.
struct Seen {
  Reads reads;
  std::set<Read> changed;  // connectors whose read reports a new timing
  std::vector<Recalc> recalcs;
  int rescans = 0;
  int genlock_applies = 0;
  std::function<void()> on_read;  // runs inside each read, while recovery is under way
};
Seen *g_seen = nullptr;

en_err_code SeenRead(BUSL_InterfaceManage &, std::uint8_t slot, std::uint8_t connector,
                     InfaceTimingChange *change) {
  g_seen->reads.emplace_back(slot, connector);
  if (g_seen->changed.count({slot, connector}) != 0) {
    change->changeStatu = 1;
    change->interfaceId = InterfaceId(slot, connector);
    change->freq = 6000;
  }
  if (g_seen->on_read) g_seen->on_read();
  return ACK_OK;
}
en_err_code SeenRecalc(BUSL_ScreenListManage &, std::uint8_t type, std::uint32_t id) {
  g_seen->recalcs.emplace_back(type, id);
  return ACK_OK;
}
int SeenRescan(BUSL_ScreenListManage &) { return ++g_seen->rescans, 0; }
en_err_code SeenGenlock(BUSL_DeviceManage &) { return ++g_seen->genlock_applies, ACK_OK; }

class AuxErr : public testsupport::DeviceOnChassis {
 protected:
  void SetUp() override {
    DeviceOnChassis::SetUp();
    saved_calls_ = g_auxerr_calls;
    g_seen = &seen_;
    g_auxerr_calls = {SeenRead, SeenRecalc, SeenRescan, SeenGenlock};
    Start({{kInputA, kQuad}, {kInputB, kQuad}, {kInputC, kQuad}, {kOutput, kOutputCard}});
    for (std::uint8_t slot : {kInputA, kInputB, kInputC}) Online(slot, kQuad);
    Online(kOutput, kOutputCard);
    root_->IsRunning = 1;
    root_->BoxManage_LoadFinshFlag = 1;
    root_->InterfaceManage = BUSL_CreateInterfaceManageStruct();
    root_->InterfaceManage->Init("./data/Interfaces/");
    root_->ScreenListManage = BUSL_CreateScreenListManageStruct();
    root_->FileManage = BUSL_CreatefileManageStruct();
    root_->UpgradeManage = BUSL_CreateUpgradeManageStruct();
    root_->CrossManage = BUSL_CreateCrossManageStruct();
    root_->CrossManage->M21167 = MIO_M21167ClassCreate();
  }
  void TearDown() override {
    root_->DeviceManage.reset();  // its threads end before the managers they use
    CapturePgm_WithStatus([](CapturePgm_ProcessStatus &s) { s = {}; });
    g_auxerr_calls = saved_calls_;
    g_seen = nullptr;
    DeviceOnChassis::TearDown();
  }

  // A picture capture from this source runs from now on (CAPTURE_IDLE: one that has not
  // started taking its picture; a status other than TRANSMITTING: one that has ended as the
  // store last saw it; `runs` false: one whose own record has ended, the store not knowing
  // yet).
  void StartCapture(source_type_t source, std::uint8_t status = TRANSMITTING, bool runs = true) {
    const std::uint32_t input = InterfaceId(kInputA, 0);
    ASSERT_EQ(root_->InterfaceManage->BUSL_SetInterfaceCaptureStatus(
                  input, runs ? STATUS_CAPTURE_ING : STATUS_CAPTURE_SUCCESS, 0),
              ACK_OK);
    CapturePgm_WithStatus([runs](CapturePgm_ProcessStatus &s) {
      s.PGMCapture_status = runs ? STATUS_PGMCAPTURE_ING : STATUS_PGMCAPTURE_FAIL;
    });
    BUSL_FileManage &files = *root_->FileManage;
    BUSL_TempFile *capture = files.Func_TempFileCreat(EN_OPT_W_LOCK, T_CREAT_PIC);
    ASSERT_NE(capture, nullptr);
    capture->sourceType = source;
    capture->sourceId = source == CAPTURE_Input ? input : 0;
    capture->status = status;
    files.func_unlock_tempfile(__func__, __LINE__);
  }
  void EndCapture() { root_->FileManage->Func_TempFileDelList(EN_OPT_SELF_LOCK, T_CREAT_PIC); }

  void SetConnector(std::uint8_t slot, int k, en_intreaface_work_mode work,
                    en_intreaface_capacity_mode capacity) {
    slot_info_t record{};
    ASSERT_EQ(device().BUSL_GetSlotInfoFromData(slot, &record), ACK_OK);
    record.connectors[k].workMode = work;
    record.connectors[k].capacityMode = capacity;
    ASSERT_EQ(device().BUSL_SetSlotInfoToData(slot, &record), ACK_OK);
  }
  std::vector<std::uint8_t> Noted() const {
    const auto &list = root_->DeviceManage->auxErr_pause.cardIdlist;
    return {std::begin(list), std::end(list)};
  }
  int LayerSaves() const {
    return log_.Count("FUNCTION: BUSL_SaveLayerFullDetailToFlash ddr_manage not exist.");
  }
  // The card requests so far, those nobody answers included.
  std::vector<testsupport::InProcessChassis::Request> Sent(int slot = -1) {
    std::uint8_t version[7];
    chassis_->link()->readBackBoard(AUX_ADDR_VERSION, version, sizeof version);
    return CardRequests(slot);
  }
  std::size_t GlobalUpdates() {
    Sent();
    return chassis_->BackBoardWrites(0x2FFFC).size();
  }
  // Canvas records sent to the input cards: each refresh of the input mosaic sends one to
  // every online input card.
  std::size_t MosaicRefreshes() {
    std::uint32_t canvas = 0;
    EXPECT_TRUE(BUSL_FuncCodeAddress(EN_CARD_VERSION_DF, kQuad, MVR_RES, 1, 0, 0, &canvas));
    std::size_t n = 0;
    for (const auto &r : Sent())
      if (r.addr == static_cast<long>(canvas)) ++n;
    return n;
  }
  // Whether another thread could take the lock now.
  static bool Free(MIO_pthread_rwlock_t &lock, const char *name, en_lock_op_t op) {
    bool free = false;
    std::thread([&] {
      free = MIO_pthread_trylock(EN_LOCK_RW, &lock, name, op, LOG_OFF) == ACK_OK;
      if (free) MIO_pthread_unlock(EN_LOCK_RW, &lock, name, LOG_OFF);
    }).join();
    return free;
  }
  bool RootFreeForAClientWrite() const {
    return Free(root_->rwlock_aux_tcp, ROOT_LOCK_NAME, EN_LOCK_R);
  }
  bool PauseFree() const {
    return Free(root_->DeviceManage->rwlock_auxErr, root_->DeviceManage->rwlock_auxErr_name,
                EN_LOCK_W);
  }

  Seen seen_;

 private:
  BUSL_AuxErrCalls saved_calls_{};
};

// A capture that takes its picture holds interrupts back: they are noted once per slot and
// nothing else happens; the end of the capture handles each noted slot and clears it.
TEST_F(AuxErr, InterruptsDuringACaptureAreNotedAndReplayedOnce) {
  for (source_type_t source : {CAPTURE_PGM, CAPTURE_Input}) {
    SCOPED_TRACE(source);
    seen_ = {};
    const std::size_t requests = Sent().size();
    const int saves = LayerSaves();
    StartCapture(source);
    OnAuxError(Datum(kInputC));
    OnAuxError(Datum(kInputC));
    OnAuxError(Datum(kOutput));
    std::vector<std::uint8_t> noted(SLOT_NUM, 0);
    noted[kInputC] = noted[kOutput] = 1;
    EXPECT_EQ(Noted(), noted);
    EXPECT_TRUE(seen_.reads.empty());
    EXPECT_EQ(Sent().size(), requests);
    EXPECT_EQ(LayerSaves(), saves);

    EndCapture();
    seen_.changed = {{kInputC, 0}};
    BUSL_DeviceManage::scanCardAuxErr();
    EXPECT_EQ(seen_.reads, (Reads{{kInputC, 0}, {kInputC, 1}, {kInputC, 2}, {kInputC, 3}}));
    EXPECT_EQ(seen_.recalcs.size(), 3u);
    EXPECT_EQ(seen_.rescans, 0) << "the replay rescans no no-signal state";
    EXPECT_GT(Sent(kOutput).size(), 0u) << "the output's connect status";
    EXPECT_EQ(Noted(), std::vector<std::uint8_t>(SLOT_NUM, 0));
    EXPECT_EQ(LayerSaves(), saves + 1) << "saved once, at the end";
    BUSL_DeviceManage::scanCardAuxErr();  // nothing noted any more
    EXPECT_EQ(seen_.reads.size(), 4u);
  }
  // A capture operation that is not taking its picture, or whose capture has ended (its
  // operation waiting for its file to be committed, or the capture's own record ended
  // before the store's next look), defers nothing.
  const struct {
    source_type_t source;
    status_type_t status;
    bool runs;
  } ended[] = {{CAPTURE_IDLE, TRANSMITTING, true},
               {CAPTURE_Input, TRANSMIT_SUCCESS, true},
               {CAPTURE_PGM, TRANSMIT_FAIL, true},
               {CAPTURE_Input, TRANSMITTING, false},
               {CAPTURE_PGM, TRANSMITTING, false}};
  for (const auto &[source, status, runs] : ended) {
    SCOPED_TRACE(testing::Message() << source << "/" << status << "/" << runs);
    seen_ = {};
    StartCapture(source, status, runs);
    OnAuxError(Datum(kInputC));
    EXPECT_EQ(Noted(), std::vector<std::uint8_t>(SLOT_NUM, 0));
    EXPECT_EQ(seen_.reads.size(), 4u);
  }
}

// The interrupt reads only connectors that carry a picture out; the replay reads those that
// do not as well. Neither reads a connector the layout leaves out.
TEST_F(AuxErr, ConnectorWithoutOutputIsReadByTheReplayOnly) {
  SetConnector(kInputB, 1, EN_INTERFACE_NO_OUT, EN_INTERFACE_SL);
  SetConnector(kInputB, 3, EN_INTERFACE_MAIN, EN_INTERFACE_CAPACITY_MODE_UNVAILD);
  OnAuxError(Datum(kInputB));
  EXPECT_EQ(seen_.reads, (Reads{{kInputB, 0}, {kInputB, 2}}));

  seen_.reads.clear();
  StartCapture(CAPTURE_Input);
  OnAuxError(Datum(kInputB));
  EndCapture();
  BUSL_DeviceManage::scanCardAuxErr();
  EXPECT_EQ(seen_.reads, (Reads{{kInputB, 0}, {kInputB, 1}, {kInputB, 2}}));
}

// Only a changed timing brings the layers, the no-signal state and the input mosaic up to
// date; the layer records are saved and the cards updated either way.
TEST_F(AuxErr, TimingChangeRecomputesWhatShowsTheInput) {
  const std::uint32_t id = InterfaceId(kInputA, 2);
  const struct {
    const char *what;
    std::set<Read> changed;
    std::vector<Recalc> recalcs;
    int rescans;
    bool mosaic;
  } cases[] = {
      {"unchanged", {}, {}, 0, false},
      {"connector 2 changed",
       {{kInputA, 2}},
       {{NorScreenType, id}, {AuxScreenType, id}, {MvrScreenType, id}},
       1,
       true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    seen_ = {};
    seen_.changed = c.changed;
    const int saves = LayerSaves();
    const std::size_t mosaic = MosaicRefreshes(), updates = GlobalUpdates();
    OnAuxError(Datum(kInputA));
    EXPECT_EQ(seen_.reads.size(), 4u);
    EXPECT_EQ(seen_.recalcs, c.recalcs);
    EXPECT_EQ(seen_.rescans, c.rescans);
    EXPECT_EQ(MosaicRefreshes() > mosaic, c.mosaic);
    EXPECT_EQ(LayerSaves(), saves + 1);
    EXPECT_EQ(GlobalUpdates(), updates + 1);
  }
}

// A genlock that follows an input is applied again when that connector's timing changes,
// whatever device byte its id carries; no other change and no other genlock is.
TEST_F(AuxErr, GenlockFollowingTheChangedConnectorIsAppliedAgain) {
  const struct {
    en_genlock_type type;
    std::uint32_t followed;
    int changed_connector;
    int applies;
  } cases[] = {
      {EN_GENLOCK_INPUT, 0x00010100, 1, 1}, {EN_GENLOCK_INPUT, 0x00010100, 0, 0},
      {EN_GENLOCK_INPUT, 0x01010100, 1, 1}, {EN_GENLOCK_GENLOCK, 0x00010100, 1, 0},
      {EN_GENLOCK_OFF, 0x00010100, 1, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.type << " " << std::hex << c.followed << " changed " << c.changed_connector);
    ASSERT_TRUE(device().genlockData->SetInt("type", c.type));
    ASSERT_TRUE(device().genlockData->SetInt("interfaceId", static_cast<int>(c.followed)));
    seen_ = {};
    seen_.changed = {{1, c.changed_connector}};
    OnAuxError(Datum(1));
    EXPECT_EQ(seen_.genlock_applies, c.applies);
  }
}

// An output card's interrupt reads that card's connect status and no other card; the AUX
// slot and ids beyond the chassis's outputs have no recovery.
TEST_F(AuxErr, OutputSlotIsRefreshedAloneOtherSlotsNotAtAll) {
  std::size_t before = Sent().size();
  const int saves = LayerSaves();
  OnAuxError(Datum(kOutput));
  const auto requests = Sent();
  ASSERT_GT(requests.size(), before);
  for (std::size_t i = before; i < requests.size(); ++i) EXPECT_EQ(requests[i].slot, kOutput);
  EXPECT_TRUE(seen_.reads.empty());
  EXPECT_EQ(LayerSaves(), saves);

  for (int slot : {AUX_SLOT, SLOT_NUM, 255}) {
    SCOPED_TRACE(slot);
    before = Sent().size();
    const std::size_t updates = GlobalUpdates();
    OnAuxError(Datum(slot));
    EXPECT_EQ(Sent().size(), before);
    EXPECT_EQ(GlobalUpdates(), updates);
    EXPECT_TRUE(seen_.reads.empty());
    EXPECT_TRUE(RootFreeForAClientWrite());
  }
}

// Interrupts while an upgrade runs are dropped, not deferred; those of a stopping program
// are ignored.
TEST_F(AuxErr, UpgradeAndStopDropInterrupts) {
  const struct {
    std::uint8_t upgrade;
    int running;
    bool handled;
  } cases[] = {
      {UPGRADEING, 1, false},
      {UPGRADE_END, 1, true},
      {NO_UPGRADE, 0, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.upgrade) << " running " << c.running);
    seen_ = {};
    root_->UpgradeManage->sta = c.upgrade;
    root_->IsRunning = c.running;
    OnAuxError(Datum(kInputA));
    EXPECT_EQ(seen_.reads.size(), c.handled ? 4u : 0u);
    EXPECT_EQ(Noted(), std::vector<std::uint8_t>(SLOT_NUM, 0));
  }
}

// While an interrupt is handled the root lock is held exclusively, so a client write
// (a shared holder) waits; the pause lock is not held meanwhile.
TEST_F(AuxErr, ClientWritesWaitWhileAnInterruptIsHandled) {
  std::vector<bool> root_free, pause_free;
  seen_.on_read = [&] {
    root_free.push_back(RootFreeForAClientWrite());
    pause_free.push_back(PauseFree());
  };
  OnAuxError(Datum(kInputA));
  EXPECT_EQ(root_free, std::vector<bool>(4, false));
  EXPECT_EQ(pause_free, std::vector<bool>(4, true));
  EXPECT_TRUE(RootFreeForAClientWrite());
}

// The replay recomputes under the root lock, held exclusively as by an interrupt, and
// without the pause lock, so client writes wait and new interrupts can still be noted.
TEST_F(AuxErr, ReplayHoldsTheRootLockAndNotThePause) {
  StartCapture(CAPTURE_PGM);
  OnAuxError(Datum(kInputA));
  EndCapture();
  std::vector<bool> root_free, pause_free;
  seen_.on_read = [&] {
    root_free.push_back(RootFreeForAClientWrite());
    pause_free.push_back(PauseFree());
  };
  BUSL_DeviceManage::scanCardAuxErr();
  EXPECT_EQ(root_free, std::vector<bool>(4, false));
  EXPECT_EQ(pause_free, std::vector<bool>(4, true));
  EXPECT_TRUE(RootFreeForAClientWrite());
  EXPECT_TRUE(PauseFree());
}

// A card error raised in the chassis reaches the handler through the signal bus.
TEST_F(AuxErr, ListenerHandlesTheCardErrorsTheChassisRaises) {
  nq_sigslot_init();
  device().Load();
  // The listener may not have registered yet: an error raised before is lost.
  const std::string handled = "INT: OnAuxError:Interrupt cardId[12]";
  for (int i = 0; i < 100 && log_.Count(handled) == 0; ++i) {
    chassis_->Command(R"({"cmd":"card_error","slots":[12]})");
    MIO_Sleep_ms(50);
  }
  EXPECT_GE(log_.Count(handled), 1);
}

}  // namespace
