// The screen-list manager: the three lists and their locks, loading at start with the
// multiviewer screens of a first start, creation and deletion, the "MVR_en" file, the
// start-up clean-up of layer records and the display order; and the fan-outs that carry
// one change to every screen or layer of a kind, one call per item into the screen or the
// layer, which do the card work.
#include "BUSL_ScreenListManage.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "BUSL_AuxiliaryFuncManage.h"
#include "BUSL_BackBoardManage.h"
#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_InterfaceManage.h"
#include "BUSL_LayerManage.h"
#include "DAT_ProtocolLayer.h"
#include "DAT_ProtocolScreen.h"
#include "MIO_Log.h"
#include "MIO_SDFile.h"
#include "busl_ddr_manage.h"
#include "nq_sigslot.h"

// Process-wide, so whatever replaces settle_sleep_ms changes the waits of every manager; the crop
// reset below makes both of its waits through it.
BUSL_ScreenListTiming g_screenlist_timing;

namespace {

// One value, three uses: all screens when given as a screen id, all sources of a type when given
// as a source id to Selects, and "nothing framed" in MVRFrameInfo.
constexpr std::uint8_t kAll = 255;
constexpr std::uint8_t kAnyType = 255;
// Counts as a wildcard only together with kAnyType. Under a concrete source type the wildcard id
// is kAll, and this value is compared like an ordinary id.
constexpr std::uint32_t kAnyId = 0xFFFFFFFF;
constexpr std::uint16_t k3GSdiModel = 0x774E;
// Start value for a search for the lowest frame rate, in hundredths of a hertz: 12000 is 120 Hz. A
// screen slower than this lowers it; with no such screen it stands.
constexpr std::uint16_t kSlowestFrame = 12000;
// Stands in for a lowest frame rate of 0, which would otherwise be a divisor in the crop reset.
constexpr std::uint16_t kDefaultFrame = 6000;

void *thread_CapturePgm(void *) {
  MIO_SetThreadName("thread_CapturePgm");
  NQThreadContext *context = nq_thread_context_new();
  // Connected before the loop is entered, because nothing after nq_sigslot_run could still do it.
  nq_sigslot_listen(context, NQ_SIGNAL_CAPTURE_PGM, BUSL_ScreenListManage::Func_PgmCaptureHandle);
  nq_sigslot_run(context);
}

// One listener per process: its slot reads the request it is handed, never a manager.
MIO_pthread_t StartCapturePgmListener() {
  // A function-local static is initialised once, even with concurrent callers, so a second
  // manager's Init gets the same handle back and no second thread starts.
  static const MIO_pthread_t thread = [] {
    MIO_pthread_t t{};
    // Detached only when creation succeeded, as nothing joins this thread. After a failure the
    // zero-initialised handle is what the static keeps, so later calls do not try again.
    if (MIO_Phread_create(&t, nullptr, thread_CapturePgm, nullptr, "CapturePgm") == 0)
      MIO_Phread_detach(t, "CapturePgm");
    return t;
  }();
  return thread;
}

// The text serves twice in a path, as the directory of the kind and as the prefix of each screen's
// directory: screen 3 of the normal kind lives in NorScreen/NorScreen3/. Load passes the same
// texts to _LoadScreenList, so a change here must be made there too. An unknown type gives null,
// which CreateInHeldList takes as a refusal.
const char *KindOf(std::uint8_t screenType) {
  switch (screenType) {
    case NorScreenType:
      return "NorScreen";
    case AuxScreenType:
      return "AUXScreen";
    case MvrScreenType:
      return "MVRScreen";
    default:
      return nullptr;
  }
}

// The largest id is itself allowed. The -1 for an unknown type makes every unsigned id too large,
// so a range test with > refuses it without a special case.
int MaxIdOf(std::uint8_t screenType) {
  switch (screenType) {
    case NorScreenType:
      return NOR_SCREEN_MAX_ID;
    case AuxScreenType:
      return AUX_SCREEN_MAX_ID;
    case MvrScreenType:
      return MVR_SCREEN_MAX_ID;
    default:
      return -1;
  }
}

// The screen id a directory name gives: the kind followed by a decimal number without a
// leading zero, in the kind's range. A project import writes these names, so anything else
// is refused rather than read.
bool ScreenIdOfName(const char *name, const char *kind, int maxId, int *id) {
  const std::size_t n = std::strlen(kind);
  if (std::strncmp(name, kind, n) != 0) return false;
  const char *digits = name + n;
  const std::size_t len = std::strlen(digits);
  // At most three digits keep the value at 999 or less, so the sum below cannot overflow. "0"
  // passes while "00" and "07" do not, which leaves one spelling per id: two directories can never
  // load as the same screen.
  if (len == 0 || len > 3 || (digits[0] == '0' && len > 1)) return false;
  int value = 0;
  // For "NorScreen12" the digits are "12": value goes 0, then 1, then 1 * 10 + 2 = 12. A sign, a
  // space or a trailing letter ends in refusal.
  for (const char *c = digits; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + (*c - '0');
  }
  // The id is written only after this last test, so a refused name leaves the caller's variable as
  // it was.
  if (value > maxId) return false;
  *id = value;
  return true;
}

// A missing node and a node without a screen both come out as null, so callers need one test for
// the two cases.
BUSL_ScreenManage *ScreenOf(ZNodeClass *node) {
  return node == nullptr ? nullptr : static_cast<BUSL_ScreenManage *>(node->content);
}

// Calls fn(screen) for every screen of the list in order, under the list's own lock.
template <class Fn>
void ForEachScreen(ZListClass *list, Fn &&fn) {
  // The manager's read-write lock for this list is not taken here. A caller that must keep screens
  // from being deleted during the walk has to hold it.
  if (list == nullptr) return;
  // Foreach takes a plain function pointer, so the lambda captures nothing and fn travels as an
  // untyped pointer to this frame's object. Fn is a reference type when the caller passes a named
  // lambda, hence remove_reference before the cast back. Returning 1 on each node, with or without
  // a screen, keeps the walk going.
  list->Foreach(&fn, nullptr, [](ZListClass *, ZNodeClass *node, int, void *, void *f, void *) {
    if (BUSL_ScreenManage *screen = ScreenOf(node))
      (*static_cast<std::remove_reference_t<Fn> *>(f))(*screen);
    return 1;
  });
}

// Calls fn(screen) for every screen of one kind in order, under that list's read lock and
// each screen's own lock for writing, as the screen command group changes screens: a
// second port's request never changes the same screen meanwhile. By position, so that no
// list walk is held while a screen's lock is awaited.
template <class Fn>
void ForEachHeldScreen(BUSL_ScreenListManage &m, std::uint8_t type, Fn &&fn) {
  const BUSL_ScreenListManage::ListLock ref = m.ListOf(type);
  if (ref.list == nullptr) return;
  // Held for the whole walk, while each screen's lock below lasts for one turn of the loop. The
  // order is list first, then screen; fn runs with both held and must not take either of them
  // again for writing.
  MIO_LockGuard lock(*ref.lock, ref.name, EN_LOCK_R);
  for (int i = 0; i < ref.list->count; ++i) {
    BUSL_ScreenManage *screen = BUSL_ScreenListManage::Func_SearchScreen_index(ref.list, i);
    if (screen == nullptr) continue;
    MIO_LockGuard own(screen->rwlock, screen->lock_name, EN_LOCK_W);
    fn(*screen);
  }
}

// Calls fn(layer) for every layer of one scene in z order, under the scene list's lock.
template <class Fn>
void ForEachLayer(BUSL_ScenePlayManage *scene, Fn &&fn) {
  // A scene that was never made, or one without a layer list, counts as a scene without layers.
  if (scene == nullptr || scene->pLayerList == nullptr) return;
  scene->pLayerList->Foreach(
      &fn, nullptr, [](ZListClass *, ZNodeClass *node, int, void *, void *f, void *) {
        auto *layer = node == nullptr ? nullptr : static_cast<BUSL_LayerManage *>(node->content);
        if (layer != nullptr) (*static_cast<std::remove_reference_t<Fn> *>(f))(*layer);
        return 1;
      });
}

// Both scenes of the screen, scene list 0 then 1.
template <class Fn>
void ForEachLayer(BUSL_ScreenManage &screen, Fn &&fn) {
  // fn is handed on as an lvalue because it is called for two scenes; state it captures carries
  // over from the first to the second.
  for (BUSL_ScenePlayManage *scene : screen.ScenePlayManage) ForEachLayer(scene, fn);
}

// The source selector of the recalculation and the AUX-tag refresh; the backup clause
// also takes a layer whose own input is down while the given one is its live backup.
bool Selects(const layer_source_t &source, std::uint32_t id, std::uint8_t type, bool backup) {
  // With type 255, id 0xFFFFFFFF takes every layer, and id 5 takes each layer whose source id is
  // 5, whatever its type. Here 255 is a plain id and no wildcard.
  if (type == kAnyType) return id == kAnyId || source.id == id;
  if (source.type != type) return false;
  // With a concrete type, id 255 takes all layers of that type. For SOURCE_INPUT and 255, a layer
  // showing input 0x20100 passes, while one showing a PGM source has already failed the type test
  // above.
  if (id == kAll || source.id == id) return true;
  return backup && BUSL_DeviceManage::func_inputbackup_a_down_b_up(source.id, id);
}

void GlobalUpdate() {
  // Without a back board this does nothing, so callers need not test for one.
  if (BUSL_BackBoardManage *board = BUSL_RootBackBoard()) board->FpgaGlobalUpdate();
}

ZListClass *SaveList() { return gpBoxManage != nullptr ? gpBoxManage->pDataList : nullptr; }

BUSL_AuxiliaryFuncManage *Auxiliary() {
  return gpBoxManage != nullptr ? gpBoxManage->AuxiliaryManage.get() : nullptr;
}

// Each screen's answer overwrites the one before, so an error of an earlier screen shows in the
// log at most, not in the result. Read-locking matters: the HDCP update of a layer showing a
// normal screen may read-lock the normal list again, which Init's lock attribute allows for a
// reader but which would block under a write lock.
en_err_code ForEachHdcp(BUSL_ScreenListManage::ListLock ref) {
  en_err_code result = ACK_OK;
  if (ref.list == nullptr) return result;
  MIO_LockGuard lock(*ref.lock, ref.name, EN_LOCK_R);
  for (int i = 0; i < ref.list->count; ++i)
    if (BUSL_ScreenManage *screen = BUSL_ScreenListManage::Func_SearchScreen_index(ref.list, i))
      result = screen->Func_UpdateScreenHdcpState();
  return result;
}

// The HDCP pattern pass at start: normal, multiviewer, then AUX screens; the last answer.
en_err_code _ForeachAllScreenHdcpPattern(BUSL_ScreenListManage &m) {
  en_err_code result = ACK_OK;
  for (std::uint8_t type : {NorScreenType, MvrScreenType, AuxScreenType}) {
    const BUSL_ScreenListManage::ListLock ref = m.ListOf(type);
    // An empty list is passed over, so the answer of the previous kind stands instead of being
    // replaced by ACK_OK.
    if (ref.list != nullptr && ref.list->count > 0) result = ForEachHdcp(ref);
  }
  return result;
}

// The test-pattern label of a freed output: its whole timing, on no screen.
void FreeOutputLabel(BUSL_AuxiliaryFuncManage &aux, BUSL_DeviceManage &device,
                     std::uint32_t interfaceId) {
  // The id packs the slot in bits 16 to 23 and the connector in bits 8 to 15: 0x020100 gives slot
  // 2, connector 1.
  const auto slot = static_cast<std::uint8_t>(interfaceId >> 16);
  const auto connector = static_cast<std::uint8_t>(interfaceId >> 8);
  // Both values index fixed arrays further down, so they are bounded before anything is read or
  // written.
  if (slot >= SLOT_NUM || connector >= 4) return;
  slot_info_t record{};
  device.BUSL_GetSlotInfoFromData(slot, &record);
  // These sizes stand when there is no interface manager or the output has no preset timing.
  int width = 1920;
  int height = 1080;
  if (BUSL_InterfaceManage *im = BUSL_RootInterfaces()) {
    // The hold covers only the reading of the timing and ends with this block, so the mapping
    // write to the card below runs without it. The timing pointer must not be used past the block.
    BUSL_InterfaceHold hold(*im, slot, connector);
    if (DAT_DataClass *timing = hold.data().presetTimingData) {
      width = timing->GetObjectInt("horizontal", "addTime", width);
      height = timing->GetObjectInt("vertical", "addTime", height);
    }
  }
  // A reference into the auxiliary manager's own table: the size and the cleared screen flag stay
  // there for later mapping calculations, unlike the copy made next.
  xypos_info_buf_def &pos = aux.mapping_xypos_info_stru.xypos_info_buf[slot];
  pos.timing_hv_stru.h[connector] = static_cast<std::uint16_t>(width);
  pos.timing_hv_stru.v[connector] = static_cast<std::uint16_t>(height);
  pos.en_screen_flag[connector] = 0;
  // The calculation runs on a copy, so the stored mapping of the slot keeps its content and only
  // the card receives the freed output's label.
  mapping_write_stru_def copy = aux.mapping_write_stru[slot];
  func_slot_mapping_calc(1, &copy, slot, connector, &record);
  pro_subcard_t request{};
  func_slot_mapping_write(&record, &request, 1, &copy);
}

// A normal screen's deletion in the device's genlock state: no screen left stops it (off,
// or failed where it was following); screens left that failed try again.
void GenlockAfterDeletion(BUSL_DeviceManage &device, bool screensLeft) {
  genlockSignal_info_t signal{};
  genlock_info_t genlock{};
  device.BUSL_GetGenlockSignalInfoFromData(&signal);
  device.BUSL_GetGenlockInfoFromData(&genlock);
  // With no screen left, a choice of off gives OFF, while SYNCING or SYNCED turns into FAILED
  // because nothing follows the reference any more. A status that is already FAILED or OFF is
  // reported unchanged.
  if (!screensLeft) {
    if (genlock.type == EN_GENLOCK_OFF)
      signal.status = EN_GENLOCK_SIGNAL_OFF;
    else if (signal.status == EN_GENLOCK_SIGNAL_SYNCING ||
             signal.status == EN_GENLOCK_SIGNAL_SYNCED)
      signal.status = EN_GENLOCK_SIGNAL_FAILED;
    // Stored and reported as the enables report, so their next report compares with it.
    BUSL_ReportScreenGenlockStatus(device, signal, true);
  } else if (genlock.type != EN_GENLOCK_OFF && signal.status == EN_GENLOCK_SIGNAL_FAILED) {
    // The deleted screen may have been the one that could not follow the reference, so the check
    // is run again over the screens that remain. A status other than FAILED needs no second try.
    device.BUSL_SetSlotInterfaceGenlock();
  }
}

// Whether the card in the multiviewer slot can show the multiviewer screens.
bool MvrCardQualifies(BUSL_DeviceManage *device) {
  slot_info_t record{};
  if (device == nullptr || device->BUSL_GetSlotInfoFromData(MVR_SLOT, &record) != ACK_OK)
    return false;
  // All four conditions must hold, and only connector 0 is looked at. Load uses the answer to
  // decide whether multiviewer screens are loaded or made at all.
  return record.online == EN_CARD_ONLINE && record.connectors[0].type != EN_INTERFACE_INVAILD &&
         record.connectors[0].capacityMode == EN_INTERFACE_SL && record.modelId != k3GSdiModel;
}

}  // namespace

std::unique_ptr<BUSL_ScreenListManage> BUSL_CreateScreenListManageStruct() {
  // The nothrow form gives an empty pointer when memory runs out, so the caller has to test it.
  // The object is not usable yet: its lists, locks and path are set by Init.
  return std::unique_ptr<BUSL_ScreenListManage>(new (std::nothrow) BUSL_ScreenListManage());
}

// Builds the enable settings of one multiviewer screen with a single 1920x1080 output, in the form
// DAT_UpdateScreenEnable takes. Load passes id 1 with number 2 and connector 1, which gives "MVR
// 2" on the second connector. The caller owns the parsed tree; Load puts it in a MIO_JSONPtr.
MIO_JSON *_gCreateMVRJSON(std::uint8_t id, int number, std::uint8_t slot, std::uint8_t connector) {
  char text[512];
  // The filled text stays well below 512 characters for any argument values. A longer template
  // needs a larger buffer, since snprintf would cut the text and leave it unparsable.
  std::snprintf(text, sizeof text,
                R"({"screenId":%d,"screenType":8,"selected":1,"general":{"name":"MVR %d"},)"
                R"("mosaic":{"type":8,"splice":{"row":1,"column":1},"size":{"width":0,"height":0},)"
                R"("outputs":[{"interfaceId":{"slotId":%d,"connectorId":%d,"splitId":0},)"
                R"("pos":{"x":0,"y":0},"crop":{"x":0,"y":0,"width":1920,"height":1080},)"
                R"("feather":[]}]}})",
                id, number, slot, connector);
  return MIO_JSON_Parse(text);
}

// The caller must keep the returned guard in a named variable for as long as it reads the list; a
// discarded guard releases the lock at once.
MIO_LockGuard BUSL_ReadNormalScreenList(ZListClass *list) {
  BUSL_ScreenListManage *lists =
      gpBoxManage != nullptr ? gpBoxManage->ScreenListManage.get() : nullptr;
  // The list is recognised by its address. Any other list, such as one a test built for itself,
  // gets a guard without a lock, so the same passes run on it without a box manager.
  const bool normal = lists != nullptr && list != nullptr && list == lists->p_Normal_ScreenHead;
  return MIO_LockGuard(normal ? &lists->rwlock_normal : nullptr,
                       normal ? lists->rwlock_normal_name : "", EN_LOCK_R);
}

void BUSL_ForEachNormalScreen(ZListClass *list,
                              const std::function<void(BUSL_ScreenManage *screen)> &fn) {
  if (list == nullptr) return;
  const MIO_LockGuard lock = BUSL_ReadNormalScreenList(list);
  // fn also gets a null pointer for a position whose node or screen is missing and must test for
  // it. It runs under the read lock of the normal list, so it must not create or delete a normal
  // screen; the screens' own locks are left to it.
  for (int i = 0; i < list->count; ++i) fn(ScreenOf(list->SearchNode(i)));
}

// Only names the lock that belongs to the list; taking it is up to the caller. An unknown type
// gives three nulls, so the list has to be tested before the lock is dereferenced, as the callers
// here do.
BUSL_ScreenListManage::ListLock BUSL_ScreenListManage::ListOf(std::uint8_t screenType) {
  switch (screenType) {
    case NorScreenType:
      return {p_Normal_ScreenHead, &rwlock_normal, rwlock_normal_name};
    case AuxScreenType:
      return {p_AUX_ScreenHead, &rwlock_AUX, rwlock_AUX_name};
    case MvrScreenType:
      return {p_MVR_ScreenHead, &rwlock_MVR, rwlock_MVR_name};
    default:
      return {nullptr, nullptr, nullptr};
  }
}

void BUSL_ScreenListManage::Init() {
  // A reader of one list may read-lock the normal list again (the HDCP state of a layer
  // that shows a normal screen): its readers must never wait behind a queued deletion.
  const pthread_rwlockattr_t *readers_first = MIO_ReaderFirstRwlockAttr();
  // True only when all three locks were made, since the chain stops at the first failure. The
  // destructor destroys the locks on this condition, so it never touches one that was not
  // initialised.
  locks_made_ =
      MIO_pthread_lock_init(EN_LOCK_RW, &rwlock_normal, readers_first, rwlock_normal_name) ==
          ACK_OK &&
      MIO_pthread_lock_init(EN_LOCK_RW, &rwlock_AUX, readers_first, rwlock_AUX_name) == ACK_OK &&
      MIO_pthread_lock_init(EN_LOCK_RW, &rwlock_MVR, readers_first, rwlock_MVR_name) == ACK_OK;
  PgmCaptureFileInfo = PgmCaptureFileInfo_t{};
  // The screen directories are formed by appending the kind straight to this path, with no
  // separator in between, so a separator has to come from SCREEN_LIST_DIR itself.
  std::snprintf(path, sizeof path, "%s", SCREEN_LIST_DIR);
  for (ZListClass **list : {&p_Normal_ScreenHead, &p_MVR_ScreenHead, &p_AUX_ScreenHead}) {
    *list = ZListClassCreateSimple();
    if (*list != nullptr) (*list)->owner = this;
  }
  // 255 in MVRId means that no multiviewer layer is framed; Func_CloseMVRFrameSelect returns early
  // on it, so a close before the first frame writes nothing to the card.
  MVRFrameInfo = {kAll, kAll, kAll, kAll};
  DAT_Protocol_Screen_Init();
  DAT_Protocol_Layer_Init();
  thread_CapturePgm = StartCapturePgmListener();
}

BUSL_ScreenListManage::~BUSL_ScreenListManage() {
  // The locks go before the lists, so no other thread may still be using this manager when it is
  // destroyed.
  if (locks_made_) {
    MIO_pthread_lock_destroy(EN_LOCK_RW, &rwlock_normal, rwlock_normal_name);
    MIO_pthread_lock_destroy(EN_LOCK_RW, &rwlock_AUX, rwlock_AUX_name);
    MIO_pthread_lock_destroy(EN_LOCK_RW, &rwlock_MVR, rwlock_MVR_name);
  }
  for (ZListClass *list : {p_Normal_ScreenHead, p_MVR_ScreenHead, p_AUX_ScreenHead}) {
    if (list == nullptr) {
      MLOG_ERROR("FAULT: POINT: screenlist->p_ScreenHead is NULL");
      continue;
    }
    list->Clear();
    list->Dispose();
  }
}

// Works in two rounds: first every valid directory becomes a screen in the list, then each listed
// screen loads its data. A bad directory is logged and skipped without stopping the others. The
// caller holds this list's write lock; the function takes none, so calling it unlocked would let
// readers see a half-filled list.
void BUSL_ScreenListManage::_LoadScreenList(EN_ScreenType type, const char *kind) {
  ZListClass *list = ListOf(type).list;
  if (list == nullptr) return;
  char dir[512];
  std::snprintf(dir, sizeof dir, "%s%s/", path, kind);
  MLOG_INFO("RECOVER: screenType[%d] load data begin:path[%s]", type, dir);
  ZListClass *names = ZListClassCreateSimple();
  if (names == nullptr) return;
  MIO_GetDirectories(dir, names);
  for (int i = 0; i < names->count; ++i) {
    ZNodeClass *node = names->SearchNode(i);
    const char *name = node != nullptr ? static_cast<const char *>(node->content) : nullptr;
    if (name == nullptr) continue;
    int id = 0;
    if (!ScreenIdOfName(name, kind, MaxIdOf(type), &id)) {
      MLOG_ERROR("FAULT: %s%s is not a screen directory of %s0-%s%d, skipped", dir, name, kind,
                 kind, MaxIdOf(type));
      continue;
    }
    // Built from the id, never from the name.
    char screenDir[600];
    std::snprintf(screenDir, sizeof screenDir, "%s%s%d/", dir, kind, id);
    char base[700];
    std::snprintf(base, sizeof base, "%sbase.json", screenDir);
    MLOG_INFO("DAT_LoadAllScreen filename=%s", name);
    if (!is_dir(screenDir)) {
      MLOG_ERROR("FAULT: File not exist %s", screenDir);
      continue;
    }
    // A screen directory without settings is passed over and left on disk, so its id is free for a
    // later creation.
    if (!is_file(base) || MIO_GetFileSize(base) <= 0) {
      MLOG_ERROR("FAULT: File is empty:%s", base);
      continue;
    }
    BUSL_ScreenManage *screen = BUSL_CreateScreenManageStruct();
    if (screen == nullptr) {
      MLOG_ERROR("FAULT: POINT: BUSL_ScreenManage is NULL");
      continue;
    }
    // Kept even when incomplete: its stored files must not be emptied by a release.
    screen->Init(screenDir, static_cast<std::uint8_t>(id), type);
    // From here the node carries the screen along with the callback that frees it. Until the node
    // exists the screen has no other owner, which is why the failure branch releases it by hand.
    ZNodeClass *screenNode = ZNodeClassCreateSimple(screen, _DisposeScreen);
    if (screenNode == nullptr) {
      screen->Release();  // its stored files stay for the next start
      continue;
    }
    list->AppendNode(screenNode);
  }
  names->Clear();
  names->Dispose();
  // 3 is bit 0 plus bit 1, one for each of the two multiviewer screens. Writing it here means that
  // Load then finds a state file and does not go on to make the screens again. With only one
  // stored screen the state is left alone.
  if (type == MvrScreenType && list->count == 2) {
    MVR_en = 3;
    BUSL_SaveMVR_en();
  }
  // The second round starts only now, so a screen's Load runs with all screens of its kind already
  // in the list.
  for (int i = 0; i < list->count; ++i)
    if (BUSL_ScreenManage *screen = Func_SearchScreen_index(list, i)) screen->Load();
  MLOG_INFO("RECOVER: DAT_LoadAllScreen screenType[%d] count[%d]", type, list->count.load());
}

void BUSL_ScreenListManage::Load() {
  {
    // Each kind is loaded in a block of its own, so that one list lock is released before the next
    // is taken.
    MIO_LockGuard lock(rwlock_normal, rwlock_normal_name, EN_LOCK_W);
    _LoadScreenList(NorScreenType, "NorScreen");
  }
  {
    MIO_LockGuard lock(rwlock_AUX, rwlock_AUX_name, EN_LOCK_W);
    _LoadScreenList(AuxScreenType, "AUXScreen");
  }
  BUSL_DeviceManage *device = BUSL_RootDevice();
  // Without a suitable card the stored multiviewer screens stay out of the list and MVR_en is
  // neither read nor written.
  if (MvrCardQualifies(device)) {
    {
      // Released before the creation loop below, because Func_CreateScreen takes this same lock
      // for writing and would otherwise wait for its own thread.
      MIO_LockGuard lock(rwlock_MVR, rwlock_MVR_name, EN_LOCK_W);
      _LoadScreenList(MvrScreenType, "MVRScreen");
    }
    // No state: the multiviewer screens were never made. A screen stored without it (a
    // project import) is kept and counted, the others are made. A failed creation stops
    // the rest: the state then records what exists, and the start goes on.
    if (!BUSL_LoadMVR_en()) {
      for (std::uint8_t id = 0; id <= MVR_SCREEN_MAX_ID; ++id) {
        if (Func_SearchScreen(id, MvrScreenType) != nullptr) {
          MIO_LockGuard lock(rwlock_MVR, rwlock_MVR_name, EN_LOCK_W);
          // The shift binds tighter than the or: with MVR_en 1 and id 1 this is 1 | 2 = 3. Screens
          // that Func_CreateScreen makes get their bit in CreateInHeldList instead.
          MVR_en = static_cast<std::uint8_t>(MVR_en | 1u << id);
          BUSL_SaveMVR_en();
          continue;
        }
        BUSL_ScreenManage *screen = Func_CreateScreen(id, MvrScreenType);
        if (screen == nullptr) {
          MLOG_ERROR("FAULT: POINT: MIO_JSON Creat Screen Node fail");
          break;
        }
        // Each multiviewer screen takes the connector with its own number, and its displayed name
        // counts from 1.
        MIO_JSONPtr setting(_gCreateMVRJSON(id, id + 1, MVR_SLOT, id));
        screen->DAT_UpdateScreenEnable(setting.get());
      }
    }
  }
  // Needs the normal screens and their layers, so it comes after the loading above.
  BUSL_LoadNorScreenLayerSelect(kAll);
  if (BUSL_AuxiliaryFuncManage *aux = Auxiliary()) {
    // The test pattern is sent as off at each start, whatever the stored setting was.
    // Func_DeleteScreen reads the same flag to decide whether freed outputs need a label.
    aux->set_interface_test_pattern_stru.test_pattern_stru.enable = 0;
    BUSL_SetTestPattern(aux, &aux->set_interface_test_pattern_stru);
  }
  if (device != nullptr)
    for (int slot = OUTPUT_SLOT_FIRST; slot <= OUTPUT_SLOT_LAST; ++slot)
      device->BUSL_SetSlotInterfaceCopyMode(static_cast<std::uint8_t>(slot), 1);
  // Must follow the loading of the lists. A layer record is kept only if its screen is found, so
  // with empty lists this call would free every record.
  func_layer_check();
  _ForeachAllScreenHdcpPattern(*this);
  // Comes last because the genlock passes go over the normal screens, which have to be loaded and
  // have their outputs by then.
  if (device != nullptr) device->BUSL_SetSlotInterfaceGenlock();
}

void BUSL_ScreenListManage::SaveAllScreenMosicModeID() {
  for (ZListClass *list : {p_Normal_ScreenHead, p_AUX_ScreenHead, p_MVR_ScreenHead})
    ForEachScreen(list, [](BUSL_ScreenManage &screen) { screen.SaveMosicModeID(); });
}

// Stores the state as a single byte. The callers hold the multiviewer list's write lock, so the
// byte written matches the screens listed. A failed write is only logged: the value in memory
// stands and the file keeps its earlier state.
void BUSL_ScreenListManage::BUSL_SaveMVR_en() {
  char file[320];
  std::snprintf(file, sizeof file, "%s/%s", path, MVR_EN_FILE);
  if (!MIO_WriteFileAtomic(file, &MVR_en, 1)) MLOG_ERROR("open file false:%s", file);
}

// False tells Load that the multiviewer screens still have to be made, so each doubtful case must
// end in false rather than in a state of 0.
bool BUSL_ScreenListManage::BUSL_LoadMVR_en() {
  char file[320];
  std::snprintf(file, sizeof file, "%s/%s", path, MVR_EN_FILE);
  if (!MIO_FileExist(file)) {
    MLOG_ERROR("FAULT: MVR_en file is not exit. (path = %s)", file);
    return false;
  }
  std::uint8_t value = 0;
  // An empty or unreadable file says nothing: read as no file, so the screens get made.
  if (MIO_ReadRegularFile(file, &value, 1) != 1) {
    MLOG_ERROR("FAULT: MVR_en file has no state byte: %s", file);
    return false;
  }
  // Assigned only after a full read, so a failure leaves the bits already set in memory as they
  // were.
  MVR_en = value;
  return true;
}

en_err_code BUSL_ScreenListManage::BUSL_GertMvrEnState(std::uint8_t *enable) {
  if (enable == nullptr) {
    MLOG_ERROR("FAULT: POINT: enable is NULL");
    return ACK_MANAGE_PARAM_INVALID;
  }
  // Creation and deletion change MVR_en under this lock. The answer is 1 only when both screens
  // exist: with just screen 0 the state is 1, with just screen 1 it is 2, and both are reported as
  // 0.
  MIO_LockGuard lock(rwlock_MVR, rwlock_MVR_name, EN_LOCK_W);
  *enable = MVR_en == 3 ? 1 : 0;
  return ACK_OK;
}

// Does not look for an existing screen with this id, so the caller must know that there is none;
// Func_SearchOrCreateScreen is the way in when that is open. The new screen is returned after the
// lock is released.
BUSL_ScreenManage *BUSL_ScreenListManage::Func_CreateScreen(std::uint8_t screenId,
                                                            std::uint8_t screenType) {
  const ListLock ref = ListOf(screenType);
  if (ref.list == nullptr) return nullptr;
  MIO_LockGuard lock(*ref.lock, ref.name, EN_LOCK_W);
  return CreateInHeldList(screenId, screenType);
}

// Search and creation happen under one write lock, so two requests for the same new id cannot both
// find it missing and add it twice. *created stays false for a screen that was found as well as
// for a refused or failed creation; the returned pointer tells those apart.
BUSL_ScreenManage *BUSL_ScreenListManage::Func_SearchOrCreateScreen(std::uint8_t screenId,
                                                                    std::uint8_t screenType,
                                                                    bool *created) {
  if (created != nullptr) *created = false;
  const ListLock ref = ListOf(screenType);
  if (ref.list == nullptr) return nullptr;
  MIO_LockGuard lock(*ref.lock, ref.name, EN_LOCK_W);
  // The search takes none of the manager's locks, so it can be called with this one held.
  if (BUSL_ScreenManage *screen = Func_SearchScreen(screenId, screenType)) return screen;
  BUSL_ScreenManage *screen = CreateInHeldList(screenId, screenType);
  if (created != nullptr) *created = screen != nullptr;
  return screen;
}

// The caller must hold the write lock of the list for this type. The screen is appended only after
// its Init and its node have succeeded, so each failure returns null with the list and MVR_en
// unchanged.
BUSL_ScreenManage *BUSL_ScreenListManage::CreateInHeldList(std::uint8_t screenId,
                                                           std::uint8_t screenType) {
  const char *kind = KindOf(screenType);
  if (kind == nullptr) return nullptr;
  if (screenId > MaxIdOf(screenType)) {
    MLOG_ERROR("FAULT: POINT: BUSL_ScreenListManage is NULL or screenId overflow");
    return nullptr;
  }
  char dir[512];
  // Gives, for normal screen 3, the list path followed by NorScreen/NorScreen3/. _LoadScreenList
  // builds the same text, so a screen made here is found again at the next start.
  std::snprintf(dir, sizeof dir, "%s%s/%s%d/", path, kind, kind, screenId);
  BUSL_ScreenManage *screen = BUSL_CreateScreenManageStruct();
  if (screen == nullptr) {
    MLOG_ERROR("FAULT: POINT: BUSL_ScreenManage is NULL");
    return nullptr;
  }
  // Released, not disposed: the directory may hold a stored screen's files.
  if (screen->Init(dir, screenId, static_cast<EN_ScreenType>(screenType)) != ACK_OK) {
    MLOG_ERROR("FAULT: screen %d (type %d) not created: its Init failed", screenId, screenType);
    screen->Release();
    return nullptr;
  }
  ZNodeClass *node = ZNodeClassCreateSimple(screen, _DisposeScreen);
  if (node == nullptr) {
    screen->Release();
    return nullptr;
  }
  ListOf(screenType).list->AppendNode(node);
  // Under the list's lock, as deletion changes it.
  if (screenType == MvrScreenType) {
    // Making screen 0 and then screen 1 takes the state from 0 to 1 and then to 1 | 2 = 3, the
    // value BUSL_GertMvrEnState reports as enabled.
    MVR_en = static_cast<std::uint8_t>(MVR_en | 1u << screenId);
    BUSL_SaveMVR_en();
  }
  return screen;
}

// Works in two parts: the screen is taken out and destroyed under the list's write lock, then its
// traces in other layers, in genlock and on its outputs are cleared with the lock released. A type
// without a list gives ACK_OK, an id not found gives ACK_PROTOCOL_ID_NOTEXIST. The caller must not
// hold this list's lock or the screen's own.
en_err_code BUSL_ScreenListManage::Func_DeleteScreen(std::uint8_t screenId,
                                                     std::uint8_t screenType) {
  const ListLock ref = ListOf(screenType);
  if (ref.list == nullptr) return ACK_OK;
  // The outputs are copied here because the clean-up at the end needs them when the screen no
  // longer exists.
  std::vector<std::uint32_t> freed;
  {
    MIO_LockGuard lock(*ref.lock, ref.name, EN_LOCK_W);
    ZNodeClass *node = ref.list->ForeachSearchID(Func_ScreenAssertID, screenId);
    if (node == nullptr) return ACK_PROTOCOL_ID_NOTEXIST;
    BUSL_ScreenManage *screen = ScreenOf(node);
    if (screen == nullptr) {
      MLOG_ERROR(screenType == NorScreenType ? "FAULT: POINT: ScreenManage is NULL"
                                             : "FAULT: POINT: BUSL_ScreenManage is NULL");
      return ACK_PROTOCOL_ID_NOTEXIST;
    }
    freed.assign(screen->OutInterfaceId, screen->OutInterfaceId + screen->OutInterfaceNum);
    if (screenType == MvrScreenType) {
      // Clears only this screen's bit: deleting screen 1 from state 3 gives 3 & ~2 = 1, so
      // BUSL_GertMvrEnState reports 0 from then on.
      MVR_en = static_cast<std::uint8_t>(MVR_en & ~(1u << screenId));
      BUSL_SaveMVR_en();
    } else if (screenType == NorScreenType) {
      // Has to come before the disposal, while the screen can still act on its outputs.
      screen->func_set_screen_noVS(2, 0);
    }
    screen->Func_DisposeScreen();
    // Unlinked first, so that the list no longer leads to the screen while the node and then the
    // screen are destroyed below. Both pointers remain in use until then.
    ref.list->DeleteNode(node);
    // Deletion empties the screen's files, which only Dispose does; the node goes alone.
    node->CallbackDisposeContent = nullptr;
    node->Dispose();
    screen->Dispose();
  }
  // Other screens' layers, under their own locks, with this list released.
  if (screenType == NorScreenType) BUSL_RemoveLayersShowingScreen(screenId);
  // The genlock passes read this list: they run only once it is released.
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (screenType == NorScreenType && device != nullptr)
    GenlockAfterDeletion(*device, ref.list->count > 0);
  BUSL_AuxiliaryFuncManage *aux = Auxiliary();
  // Labels are drawn only while the test pattern is on; with it off there is none to redraw for
  // the freed outputs.
  if (aux != nullptr && device != nullptr &&
      aux->set_interface_test_pattern_stru.test_pattern_stru.enable == 1)
    for (std::uint32_t id : freed) FreeOutputLabel(*aux, *device, id);
  if (BUSL_InterfaceManage *im = BUSL_RootInterfaces()) {
    for (std::uint32_t id : freed) {
      const auto slot = static_cast<std::uint8_t>(id >> 16);
      const auto connector = static_cast<std::uint8_t>(id >> 8);
      // Func_UpdateScreenHdcpState may have switched a pattern on for this output. With the screen
      // gone no later update of it would switch the pattern off, so both source kinds are cleared
      // here.
      im->Func_SetHdcpPatternState(slot, connector, SOURCE_INPUT, 0);
      im->Func_SetHdcpPatternState(slot, connector, SOURCE_PVW, 0);
    }
  }
  return ACK_OK;
}

int BUSL_ScreenListManage::Func_ScreenAssertID(ZNodeClass *node, long screenId) {
  const BUSL_ScreenManage *screen = ScreenOf(node);
  // The match function for ForeachSearchID: 1 for the wanted screen, 0 otherwise. A node without a
  // screen never matches, so a search cannot end on one.
  return screen != nullptr && screen->screenId == screenId ? 1 : 0;
}

// Takes none of the manager's locks. The pointer stays good only while the caller keeps the screen
// from being deleted, usually by holding the list's lock. An unknown type, an unknown id and an
// empty list all give null.
BUSL_ScreenManage *BUSL_ScreenListManage::Func_SearchScreen(std::uint8_t screenId,
                                                            std::uint8_t screenType) {
  ZListClass *list = ListOf(screenType).list;
  if (list == nullptr) return nullptr;
  return ScreenOf(list->ForeachSearchID(Func_ScreenAssertID, screenId));
}

BUSL_ScreenManage *BUSL_ScreenListManage::Func_SearchScreen_index(ZListClass *list, int index) {
  if (list == nullptr) return nullptr;
  // The range is tested here, so a walk whose list became shorter gets null and a log line rather
  // than a bad access. A node that exists but has no screen gives null without a log line.
  ZNodeClass *node = index < 0 || index >= list->count ? nullptr : list->SearchNode(index);
  if (node == nullptr) {
    MLOG_ERROR("FAULT: POINT: ZNodeClass is NULL");
    return nullptr;
  }
  return ScreenOf(node);
}

en_err_code BUSL_ScreenListManage::func_layer_check() {
  if (p_busl_ddrmanage == nullptr) {
    MLOG_ERROR("FAULT: POINT: busl_ddrmanage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  for (int i = 0; i < DDR_LAYER_UNIT_NUM; ++i) {
    auto *layer = static_cast<BUSL_LayerManage *>(p_busl_ddrmanage->ddr_search(EN_DDR_LAYER, i));
    // The loop goes over all record places, and a place without a record is skipped.
    if (layer == nullptr) continue;
    // A reference into the record, so the log line has to come before the unregister call; it must
    // not be used after that.
    const Layer_Identi_t &identi = layer->layer_info.layer_Identi;
    // A record with an unknown screen type is freed too, because no list belongs to it and the
    // search comes back empty.
    if (Func_SearchScreen(identi.screenID, identi.screenType) != nullptr) continue;
    MLOG_INFO("FUNCTION: layer record %d of screen (%d, %d) freed: no such screen", i,
              identi.screenID, identi.screenType);
    p_busl_ddrmanage->ddr_unregister(EN_DDR_LAYER, layer);
  }
  return ACK_OK;
}

// Gives normal and AUX screens one common order. The stored indexes are collected, sorted without
// holding a lock, and written back as positions. Func_sort holds no lock between the two walks, so
// a screen created in between is not among the entries and keeps the index it has.
en_err_code BUSL_ScreenListManage::func_sort_screens_index() {
  if (p_Normal_ScreenHead == nullptr) {
    MLOG_ERROR("POINT: gpBoxManage->ScreenListManage->p_Normal_ScreenHead is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  if (p_AUX_ScreenHead == nullptr) {
    MLOG_ERROR("POINT: gpBoxManage->ScreenListManage->p_AUX_ScreenHead is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  struct Entry {
    std::uint8_t id;
    std::uint8_t type;
    int index;
  };
  // Each list read under its own lock, one at a time; a screen deleted before its new
  // index is written is passed over.
  std::vector<Entry> entries;
  // Normal screens are collected before AUX screens, so where two indexes are equal the normal
  // screen comes first.
  for (std::uint8_t type : {NorScreenType, AuxScreenType})
    ForEachHeldScreen(*this, type, [&](BUSL_ScreenManage &s) {
      // A screen without general data sorts as index 0, near the front; it still takes up a
      // position, though there is nothing to write it to.
      const int index =
          s.pScreenGeneralData != nullptr ? s.pScreenGeneralData->GetInt("index", 0) : 0;
      entries.push_back({s.screenId, s.screen_Type, index});
    });
  MLOG_INFO("n_screen_num = %d", static_cast<int>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i)
    MLOG_INFO("the %d arr_screenId[%d], arr_screenType[%d], index[%d]", static_cast<int>(i),
              entries[i].id, entries[i].type, entries[i].index);
  if (entries.empty()) {
    MLOG_INFO("0 screen, return");
    return ACK_OK;
  }
  // Neighbours swap only when strictly out of order: equal indexes keep the list order.
  for (std::size_t pass = 0; pass + 1 < entries.size(); ++pass)
    for (std::size_t j = 0; j + 1 < entries.size() - pass; ++j)
      if (entries[j].index > entries[j + 1].index) std::swap(entries[j], entries[j + 1]);
  MLOG_INFO("sort screen finish: n_screen_num = %d", static_cast<int>(entries.size()));
  for (std::uint8_t type : {NorScreenType, AuxScreenType})
    ForEachHeldScreen(*this, type, [&](BUSL_ScreenManage &s) {
      for (std::size_t p = 0; p < entries.size(); ++p) {
        // Ids are unique only within a kind: normal screen 0 and AUX screen 0 can both be listed,
        // so the type has to match as well.
        if (entries[p].id != s.screenId || entries[p].type != type) continue;
        if (s.pScreenGeneralData == nullptr) return;
        // The position becomes the new index, which closes gaps and splits ties: stored indexes 4,
        // 0, 4 sort to the second, first and third screen, which then get 0, 1 and 2.
        s.pScreenGeneralData->SetInt("index", static_cast<int>(p));
        // A failed save is logged and the walk goes on. The new index stands in memory, while the
        // file keeps the old one until a later save.
        if (!s.pScreenGeneralData->Save(SaveList()))
          MLOG_ERROR("FAULT: SaveDataToJSON Error (%s)", s.pScreenGeneralData->dataFileName);
        return;
      }
    });
  MLOG_INFO("rewrite index finish: n_screen_num = %d", static_cast<int>(entries.size()));
  return ACK_OK;
}

// Recalculates the layers that show a source, in one screen or, with screenId 255, in all screens
// of the type. Only the second form also renews the screens' HDCP state. The answer is ACK_OK even
// when the list or the screen is missing; the log alone tells. The manager's locks are not taken
// here.
en_err_code BUSL_ScreenListManage::Func_CalcParamScreenLayerForSource(std::uint8_t screenType,
                                                                      std::uint8_t screenId,
                                                                      std::uint32_t sourceId,
                                                                      std::uint8_t sourceType) {
  MLOG_INFO(
      "FUNCTION: Func_CalcParamScreenLayerForSource(screenType=%d,screenId=%d,"
      "sourceId=0x%x,sourceType=%d)",
      screenType, screenId, sourceId, sourceType);
  ZListClass *list = ListOf(screenType).list;
  if (list == nullptr) {
    MLOG_ERROR("FAULT: screen list of type %d is NULL", screenType);
    return ACK_OK;
  }
  auto recalc = [&](BUSL_ScreenManage &screen) {
    ForEachLayer(screen, [&](BUSL_LayerManage &layer) {
      if (Selects(layer.layer_info.layer_source, sourceId, sourceType, true))
        layer.Func_setLayerCalcParam(layer.layer_info.layer_Identi, 1);
    });
  };
  if (screenId != kAll) {
    BUSL_ScreenManage *screen = Func_SearchScreen(screenId, screenType);
    if (screen == nullptr)
      MLOG_ERROR("FAULT: Func_SearchScreen error. (screenId = %d, screenType = %d)", screenId,
                 screenType);
    else
      recalc(*screen);
    return ACK_OK;
  }
  ForEachScreen(list, [&](BUSL_ScreenManage &screen) {
    recalc(screen);
    // Comes after the layers of the same screen, so the HDCP decision is made once they are
    // recalculated.
    screen.Func_UpdateScreenHdcpState();
  });
  return ACK_OK;
}

en_err_code BUSL_ScreenListManage::Func_CalcParamScreenLayerUmdForSource(std::uint8_t screenType,
                                                                         std::uint8_t screenId,
                                                                         std::uint32_t sourceId,
                                                                         std::uint8_t sourceType) {
  MLOG_INFO(
      "FUNCTION: Func_CalcParamScreenLayerUmdForSource(screenType=%d,screenId=%d,"
      "sourceId=0x%x,sourceType=%d)",
      screenType, screenId, sourceId, sourceType);
  ZListClass *list = ListOf(screenType).list;
  if (list == nullptr) {
    MLOG_ERROR("FAULT: screen list of type %d is NULL", screenType);
    return ACK_OK;
  }
  // Its one caller refreshes every screen.
  if (screenId != kAll) return ACK_OK;
  ForEachScreen(list, [&](BUSL_ScreenManage &screen) {
    ForEachLayer(screen, [&](BUSL_LayerManage &layer) {
      // The backup clause is off here: a layer is refreshed only for the source it is set to, not
      // for an input that is standing in for it.
      if (Selects(layer.layer_info.layer_source, sourceId, sourceType, false))
        layer.Func_setLayerAuxUmdParam(layer.layer_info.layer_Identi);
    });
  });
  return ACK_OK;
}

// Freezes or releases the layers that show exactly this source. p_miniFrame may be null; otherwise
// it goes in as a start value and comes out as the lowest frame rate among the screens visited, so
// the caller must set it high beforehand.
en_err_code BUSL_ScreenListManage::Func_FreezeScreenLayerForSource(
    std::uint8_t screenType, std::uint8_t screenId, std::uint32_t sourceId, std::uint8_t sourceType,
    std::uint8_t freezeEn, std::uint16_t *p_miniFrame) {
  const FreezeLayerForSource_info_t info{sourceId, sourceType, freezeEn, p_miniFrame};
  auto freeze = [&info](BUSL_ScreenManage &screen) {
    // Held at 0 while the layer calls below run and set to the new state only after them, so those
    // calls do not meet a value left from an earlier freeze.
    screen.is_unvalid_freeze = 0;
    ForEachLayer(screen, [&](BUSL_LayerManage &layer) {
      const layer_source_t &source = layer.layer_info.layer_source;
      // An exact match of id and type. The wildcards of Selects do not apply, so 255 is an
      // ordinary id here.
      if (source.id != info.sourceId || source.type != info.sourceType) return;
      const Layer_Identi_t &identi = layer.layer_info.layer_Identi;
      screen.BUSL_FreezeLayerScalerAndNoUsedScaler(identi.layerId, identi.sceneType, info.freezeEn);
    });
    // Starting from 12000, screens at 6000 and 5000 leave 5000. A negative rate is stored as 0,
    // for which the crop reset has a default. The screen counts even if none of its layers shows
    // the source.
    if (info.p_miniFrame != nullptr && screen.frame_rate < *info.p_miniFrame)
      *info.p_miniFrame = static_cast<std::uint16_t>(screen.frame_rate < 0 ? 0 : screen.frame_rate);
    screen.is_unvalid_freeze = info.freezeEn != 0 ? 1 : 0;
  };
  if (screenId != kAll) {
    BUSL_ScreenManage *screen = Func_SearchScreen(screenId, screenType);
    if (screen == nullptr) {
      MLOG_ERROR("FAULT: Func_SearchScreen error. (screenId = %d, screenType = %d)", screenId,
                 screenType);
      return ACK_OK;
    }
    freeze(*screen);
    return ACK_OK;
  }
  // An unknown type has no list, which ForEachScreen treats as no screens, so *p_miniFrame comes
  // back as it went in.
  ForEachScreen(ListOf(screenType).list, freeze);
  return ACK_OK;
}

en_err_code BUSL_ScreenListManage::Func_ResetAllScreenLayerCropForSource(std::uint8_t screenType,
                                                                         std::uint32_t sourceId,
                                                                         std::uint8_t sourceType) {
  MLOG_INFO(
      "FUNCTION: Func_ResetAllScreenLayerCropForSource(screenType = %d, sourceId = %d, "
      "sourceType = %d)",
      screenType, sourceId, sourceType);
  ZListClass *list = ListOf(screenType).list;
  if (list == nullptr) {
    MLOG_ERROR("FAULT: POINT: pScreenHead is NULL");
    return ACK_OK;
  }
  // Normal screens hold the layers still while their crop changes, for three frames of
  // the slowest screen after each step.
  const bool frozen = screenType == NorScreenType;
  unsigned settle = 0;
  if (frozen) {
    std::uint16_t slowest = kSlowestFrame;
    Func_FreezeScreenLayerForSource(screenType, kAll, sourceId, sourceType, 1, &slowest);
    GlobalUpdate();
    // Three frames in milliseconds with the rate in hundredths of a hertz: 3 * 1000 * 100 =
    // 300000. At 6000 this is 50 ms, at 5000 it is 60 ms, and with no slower screen than 12000 it
    // is 25 ms.
    settle = 300000u / (slowest == 0 ? kDefaultFrame : slowest);
    g_screenlist_timing.settle_sleep_ms(settle);
  }
  // Runs between the two freeze steps, and for the other screen types without them. Layers showing
  // other sources are passed too; the source id and type given let the reset tell them apart.
  ForEachScreen(list, [&](BUSL_ScreenManage &screen) {
    ForEachLayer(screen, [&](BUSL_LayerManage &layer) {
      BUSL_ResetLayerCrop(&layer, sourceId, sourceType);
    });
  });
  if (frozen) {
    // Only there because the call takes it; the wait below reuses the time worked out for the
    // first step.
    std::uint16_t slowest = kSlowestFrame;
    Func_FreezeScreenLayerForSource(screenType, kAll, sourceId, sourceType, 0, &slowest);
    // Sent before the wait, as in the first step, so that the three frames are counted from the
    // update that releases the layers.
    GlobalUpdate();
    g_screenlist_timing.settle_sleep_ms(settle);
  }
  return ACK_OK;
}

en_err_code BUSL_ScreenListManage::Func_removeLayerByPicID(int picId, std::uint8_t sourceType) {
  BUSL_ScreenListManage *m = gpBoxManage != nullptr ? gpBoxManage->ScreenListManage.get() : nullptr;
  // Works on the box manager's own screen list rather than on the object it is called through, so
  // without a box manager there is nothing to search.
  if (m == nullptr || m->p_Normal_ScreenHead == nullptr) return ACK_MANAGE_RAM_ERROR;
  // By position: the walk changes the scenes' layer lists, never the screen list.
  MIO_LockGuard lock(m->rwlock_normal, m->rwlock_normal_name, EN_LOCK_R);
  for (int i = 0; i < m->p_Normal_ScreenHead->count; ++i) {
    BUSL_ScreenManage *screen = Func_SearchScreen_index(m->p_Normal_ScreenHead, i);
    if (screen == nullptr) continue;
    for (BUSL_ScenePlayManage *scene : screen->ScenePlayManage) {
      if (scene == nullptr) continue;
      // 0 means that nothing was deleted; such a scene keeps its order and costs no update of the
      // cards.
      if (scene->Func_SearchAndDeleteLayer_sourceId(
              picId, static_cast<Layer_Source_type>(sourceType)) == 0)
        continue;
      // The remaining layers are put in order again before the update is sent, so the cards get
      // the removal and the new order together.
      scene->BUSL_SortLayerByZorder();
      GlobalUpdate();
    }
  }
  return ACK_OK;
}

en_err_code BUSL_ScreenListManage::BUSL_CancelALLScreenSelect() {
  // One list after another, each with its own lock, and each screen changed under its write lock.
  // A caller that already holds a screen's lock would wait here for itself.
  for (std::uint8_t type : {NorScreenType, AuxScreenType, MvrScreenType})
    ForEachHeldScreen(*this, type,
                      [](BUSL_ScreenManage &screen) { screen.DAT_UpdateScreenSelected(0); });
  return ACK_OK;
}

en_err_code BUSL_ScreenListManage::BUSL_CancelNormalandAuxScreenSelect() {
  // Multiviewer screens are left out, so their selection survives.
  for (std::uint8_t type : {NorScreenType, AuxScreenType})
    ForEachHeldScreen(*this, type,
                      [](BUSL_ScreenManage &screen) { screen.DAT_UpdateScreenSelected(0); });
  return ACK_OK;
}

en_err_code BUSL_ScreenListManage::BUSL_CancelALLScreenLayerSelect() {
  // Both scenes of each screen are covered. Unlike the two functions above, this one takes neither
  // the manager's list locks nor the screens' own.
  for (ZListClass *list : {p_Normal_ScreenHead, p_AUX_ScreenHead, p_MVR_ScreenHead})
    ForEachScreen(list, [](BUSL_ScreenManage &screen) {
      ForEachLayer(screen, [](BUSL_LayerManage &layer) {
        layer.DAT_UpdateLayerSelect(0, layer.layer_info.layer_Identi, 1);
      });
    });
  return ACK_OK;
}

en_err_code BUSL_ScreenListManage::BUSL_LoadNorScreenLayerSelect(std::uint8_t screenId) {
  // A frame is drawn only where one layer of the scene is selected.
  auto reload = [](BUSL_ScreenManage &screen) {
    for (Layer_Status_t scene : {LAYER_IN_PGM, LAYER_IN_PVW}) {
      // PGM and PVW are counted separately, so one scene can get its frame back while the other
      // gets none.
      const int selected = screen.BUSL_GetSelectLayerNum(scene);
      MLOG_INFO("screen (screenId = %d, screenType = %d) %s selectNum = %d", screen.screenId,
                screen.screen_Type, scene == LAYER_IN_PGM ? "PGM" : "PVW", selected);
      // With no layer selected there is nothing to frame, and with two or more the scene is a
      // group selection without a single frame; both are skipped.
      if (selected != 1) continue;
      ForEachLayer(screen.SceneOf(scene), [](BUSL_LayerManage &layer) {
        if (layer.layer_info.selected != 0)
          layer.Func_setLayerSelect(layer.layer_info.selected, layer.layer_info.layer_Identi);
      });
    }
  };
  if (screenId == kAll) {
    ForEachScreen(p_Normal_ScreenHead, reload);
    return ACK_OK;
  }
  BUSL_ScreenManage *screen = Func_SearchScreen(screenId, NorScreenType);
  if (screen == nullptr) {
    MLOG_ERROR("FAULT: POINT: Func_SearchScreen pScreen is NULL");
    return ACK_MANAGE_DATA_MISMATCH;
  }
  reload(*screen);
  return ACK_OK;
}

// Takes the frame of a selected layer off the multiviewer. Scene type 255 closes it without
// conditions; any other value closes it only when the framed layer belongs to that scene.
// MVRFrameInfo is left as it is, so a repeated call sends the same request again.
en_err_code BUSL_ScreenListManage::Func_CloseMVRFrameSelect(std::uint8_t sceneType) {
  // Channel 255 would address registers of another of the card's functions.
  if (MVRFrameInfo.MVRId == kAll) {
    MLOG_INFO("FUNCTION: Func_CloseMVRFrameSelect: no layer framed");
    return ACK_OK;
  }
  if (sceneType != kAll) {
    BUSL_ScreenManage *screen = Func_SearchScreen(MVRFrameInfo.selectScreenId, NorScreenType);
    if (screen == nullptr) {
      MLOG_ERROR("FAULT: POINT: pScreenManage is NULL");
      return ACK_MANAGE_RAM_ERROR;
    }
    // The layer is looked for in the PGM scene only. If it has been deleted since it was framed,
    // the call ends with an error and the frame is not touched.
    BUSL_ScenePlayManage *pgm = screen->SceneOf(LAYER_IN_PGM);
    BUSL_LayerManage *layer =
        pgm != nullptr ? pgm->Func_SearchLayer(MVRFrameInfo.selectLayerId, en_NorLayer) : nullptr;
    if (layer == nullptr) {
      MLOG_ERROR("FAULT: POINT: pLayerManage is NULL");
      return ACK_MANAGE_RAM_ERROR;
    }
    // A frame that stands for a PVW selection is left in place here whatever scene is given. A
    // mismatch is no error, so the answer is ACK_OK.
    if (layer->layer_info.layer_Identi.sceneType != sceneType ||
        MVRFrameInfo.selectSceneType == LAYER_IN_PVW) {
      MLOG_INFO("FUNCTION: sceneType not match");
      return ACK_OK;
    }
  }
  BUSL_BackBoardManage *board = BUSL_RootBackBoard();
  BUSL_InterfaceManage *im = BUSL_RootInterfaces();
  if (board == nullptr || im == nullptr) return ACK_OK;
  std::uint16_t model = 0;
  {
    // The hold ends before the card is written; only the model number is carried out of it.
    BUSL_InterfaceHold hold(*im, MVR_SLOT, 0);
    model = hold.record().modelID;
  }
  std::uint8_t frame[23] = {};
  frame[17] = 0xFF;
  frame[20] = 225;
  frame[21] = 245;
  frame[22] = 5;
  // The frame's own number is used as the channel of the request, which is why 255 has to be
  // turned away at the top.
  const pro_subcard_t request = BUSL_CardRequest(
      MVR_FRAME, model, MVR_SLOT, static_cast<en_ch_num>(MVRFrameInfo.MVRId), frame, sizeof frame);
  board->WriteOutputCard(&request);
  return ACK_OK;
}

en_err_code BUSL_ScreenListManage::busl_scan_all_screen_scene_noVS(std::uint8_t scene) {
  ForEachScreen(p_Normal_ScreenHead, [scene](BUSL_ScreenManage &screen) {
    // Screens whose Tbar_finish is 0 are left out of the scan.
    if (screen.Tbar_finish != 0) screen.func_scan_screen_scene_noVS(scene);
  });
  return ACK_OK;
}

en_err_code BUSL_ScreenListManage::busl_scan_all_screen_for_inputbackup() {
  ForEachScreen(p_Normal_ScreenHead,
                [](BUSL_ScreenManage &screen) { screen.func_scan_screen_inputbackup(); });
  return ACK_OK;
}

en_err_code BUSL_ScreenListManage::busl_set_all_screen_noVS(std::uint8_t enable) {
  // Passes the same first argument, 2, as Func_DeleteScreen does when it switches a single screen
  // off, so the two act on the same scope.
  ForEachScreen(p_Normal_ScreenHead,
                [enable](BUSL_ScreenManage &screen) { screen.func_set_screen_noVS(2, enable); });
  return ACK_OK;
}
