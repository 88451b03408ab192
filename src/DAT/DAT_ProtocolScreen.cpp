// The screen command group 0x13: the settings of every screen as one array, the writes of
// one section to a list of screens, the deletion of screens, and the answers of the screen
// event reports. Writes latch the cards with one global update at the end, also when an
// item stops the list, so that the items before it are shown.
//
// Locks: a handler holds the read lock of a screen's list for as long as it uses the
// screen, so that no deletion from another port frees it meanwhile, and the screen's own
// lock (for writing in the writes, for reading in the reads) so that two ports never change
// one screen at once. The enable finds or creates its screen under the list's write lock,
// then updates it as the others do. The deletion holds no lock: Func_DeleteScreen takes
// the list's write lock itself.
#include "DAT_ProtocolScreen.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "BUSL_BackBoardManage.h"
#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_DeviceSources.h"
#include "BUSL_ScreenListManage.h"
#include "BUSL_ScreenManage.h"
#include "DAT_ProtocolHelper.h"
#include "MIO_JSON.h"
#include "MIO_Log.h"

en_err_code _get_screen_id_type_from_json(const MIO_JSON *item, std::uint8_t *id,
                                          std::uint8_t *type) {
  if (item == nullptr || id == nullptr || type == nullptr) {
    MLOG_ERROR("FAULT: MIO_JSON pJson is NULL");
    return ACK_MANAGE_PARAM_INVALID;
  }
  const MIO_JSON *screen_id = MIO_JSON_GetObjectItem(item, "screenId");
  const MIO_JSON *screen_type = MIO_JSON_GetObjectItem(item, "screenType");
  if (!cJSON_IsNumber(screen_id) || !cJSON_IsNumber(screen_type)) {
    MLOG_ERROR("FAULT: MIO_JSON pNode is NULL");
    return ACK_MANAGE_PARAM_INVALID;
  }
  *id = static_cast<std::uint8_t>(screen_id->valueint & 0xFF);
  *type = static_cast<std::uint8_t>(screen_type->valueint & 0xFF);
  return ACK_OK;
}

namespace {

constexpr std::uint8_t kScreenGroup = 0x13;
constexpr std::uint8_t kAllScreens = 255;
constexpr std::uint8_t kProgramScene = 2;
// An item's status that stands for a screen the item names but no list holds.
constexpr int kNoScreen = -1;

BUSL_ScreenListManage *Lists() {
  BUSL_ScreenListManage *lists =
      gpBoxManage != nullptr ? gpBoxManage->ScreenListManage.get() : nullptr;
  if (lists == nullptr) MLOG_ERROR("FAULT: POINT: BUSL_ScreenListManage is NULL");
  return lists;
}

}  // namespace

DAT_ScreenListHold::DAT_ScreenListHold(std::uint8_t type)
    : lists_(Lists()),
      type_(type),
      ref_(RefOf(lists_, type)),
      lock_(ref_.lock, ref_.name, EN_LOCK_R) {}

BUSL_ScreenManage *DAT_ScreenListHold::Find(std::uint8_t id) const {
  return lock_.Held() ? lists_->Func_SearchScreen(id, type_) : nullptr;
}

BUSL_ScreenManage *DAT_ScreenListHold::At(int index) const {
  return lock_.Held() && index < ref_.list->count
             ? BUSL_ScreenListManage::Func_SearchScreen_index(ref_.list, index)
             : nullptr;
}

int DAT_ScreenListHold::Count() const { return lock_.Held() ? ref_.list->count.load() : 0; }

BUSL_ScreenListManage::ListLock DAT_ScreenListHold::RefOf(BUSL_ScreenListManage *lists,
                                                          std::uint8_t type) {
  const BUSL_ScreenListManage::ListLock ref =
      lists != nullptr ? lists->ListOf(type) : BUSL_ScreenListManage::ListLock{};
  return ref.list != nullptr ? ref : BUSL_ScreenListManage::ListLock{};
}

DAT_ScreenHold::DAT_ScreenHold(std::uint8_t id, std::uint8_t type, en_lock_op_t op)
    : list(type),
      screen(list.Find(id)),
      own(screen != nullptr ? &screen->rwlock : nullptr, screen != nullptr ? screen->lock_name : "",
          op) {}

namespace {

// What an item leaves: its status, and whether the list ends with it.
struct Step {
  int status;
  bool stop = false;
};

// A section merged into a setting object of the screen and saved; 19 without the object.
int Store(DAT_DataClass *data, const MIO_JSON *section) {
  if (data == nullptr) {
    MLOG_ERROR("FAULT: POINT: DAT_DataClass is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  data->JsonToData(section);
  _SaveDataInScreen(data);
  return ACK_OK;
}

// One write command: the section each item must carry (none: the item alone), and the
// item's work on its screen, which reports a missing screen as kNoScreen.
struct WriteRow {
  const char *section;
  Step (*apply)(MIO_JSON *item, std::uint8_t id, std::uint8_t type);
  // A missing screen ends the list (else the next item is taken).
  bool missing_stops = false;
  // A missing item's answer.
  int missing_item = ACK_PROTOCOL_JSON_INCOMPLETE;
  // The layer record pool saved before the global update.
  bool save_layers = false;
  // Before the items, and after them with their count.
  void (*before)() = nullptr;
  void (*after)(int count) = nullptr;
};

void GlobalUpdate() {
  if (BUSL_BackBoardManage *board = BUSL_RootBackBoard()) board->FpgaGlobalUpdate();
}

Step Item(const WriteRow &row, MIO_JSON *item) {
  if (!cJSON_IsObject(item)) {
    MLOG_ERROR("FAULT: POINT: MIO_JSON pScreen is NULL");
    return {row.missing_item, true};
  }
  std::uint8_t id = 0, type = 0;
  // Answered 19, as the clients know it.
  if (_get_screen_id_type_from_json(item, &id, &type) != ACK_OK)
    return {ACK_MANAGE_RAM_ERROR, true};
  if (row.section != nullptr && MIO_JSON_GetObjectItem(item, row.section) == nullptr) {
    MLOG_ERROR("FAULT: POINT: MIO_JSON is NULL");
    return {ACK_PROTOCOL_JSON_INCOMPLETE, true};
  }
  Step step = row.apply(item, id, type);
  if (step.status == kNoScreen) {
    MLOG_ERROR("FAULT: POINT: BUSL_ScreenManage is NULL");
    step = {ACK_PROTOCOL_ID_NOTEXIST, row.missing_stops};
  }
  return step;
}

// The items in order; the answer is the last one's status. Whatever the items sent is
// latched, also when one of them ends the list.
int WriteItems(DAT_ProtocolQuor *request, const WriteRow &row) {
  MIO_JSONPtr items(MIO_JSON_Parse(reinterpret_cast<const char *>(request->App4th.apro_data)));
  // An object's members would pass for items: anything but an array is refused as text
  // that does not parse.
  if (!items || !cJSON_IsArray(items.get())) {
    MLOG_ERROR("FAULT: POINT: pJsonRootArray is NULL");
    return ACK_PROTOCOL_JSON_INCOMPLETE;
  }
  if (row.before != nullptr) row.before();
  const int count = MIO_JSON_GetArraySize(items.get());
  int status = ACK_OK;
  for (int i = 0; i < count; ++i) {
    const Step step = Item(row, MIO_JSON_GetArrayItem(items.get(), i));
    status = step.status;
    if (step.stop) break;
  }
  if (row.after != nullptr) row.after(count);
  if (row.save_layers) BUSL_DeviceManage::BUSL_SaveLayerFullDetailToFlash();
  GlobalUpdate();
  return status;
}

MIO_JSON *Section(MIO_JSON *item, const char *key) { return MIO_JSON_GetObjectItem(item, key); }

// ---------------------------------------------------------------------------------------
// The items' work

Step Enable(MIO_JSON *item, std::uint8_t id, std::uint8_t type) {
  if (Section(item, "mosaic") == nullptr) {
    MLOG_ERROR("FAULT: POINT: MIO_JSON pScreen mosaic is NULL");
    return {ACK_MANAGE_RAM_ERROR, true};
  }
  if (Section(item, "physicalSize") == nullptr) {
    MLOG_ERROR("FAULT: POINT: MIO_JSON pScreen pScreen_physicalSize is NULL");
    return {ACK_MANAGE_RAM_ERROR, true};
  }
  // Refused before a screen is made or anything stored.
  if (const en_err_code valid = BUSL_CheckScreenEnableItem(item); valid != ACK_OK)
    return {valid, true};
  BUSL_ScreenListManage *lists = Lists();
  if (lists == nullptr || lists->Func_SearchOrCreateScreen(id, type) == nullptr) {
    MLOG_ERROR("FAULT: POINT: MIO_JSON Creat Screen Node fail");
    return {ACK_MANAGE_RAM_ERROR, true};
  }
  // A deletion from another port may come between: the screen is then missing.
  DAT_ScreenHold held(id, type, EN_LOCK_W);
  if (held.screen == nullptr) return {kNoScreen};
  const en_err_code result = held.screen->DAT_UpdateScreenEnable(item);
  held.screen->func_scan_screen_scene_noVS(kProgramScene);
  return {result};
}

using Writer = en_err_code (BUSL_ScreenManage::*)();

// A section (the whole item without a key) stored into one setting object of the screen.
template <DAT_DataClass *BUSL_ScreenManage::*field>
Step StoreSection(const char *key, MIO_JSON *item, std::uint8_t id, std::uint8_t type) {
  DAT_ScreenHold held(id, type, EN_LOCK_W);
  if (held.screen == nullptr) return {kNoScreen};
  return {Store(held.screen->*field, key != nullptr ? Section(item, key) : item)};
}

// The same, then the screen's writer of it: its answer is the item's status.
template <DAT_DataClass *BUSL_ScreenManage::*field, Writer writer>
Step StoreAndWrite(const char *key, MIO_JSON *item, std::uint8_t id, std::uint8_t type) {
  DAT_ScreenHold held(id, type, EN_LOCK_W);
  if (held.screen == nullptr) return {kNoScreen};
  const int stored = Store(held.screen->*field, key != nullptr ? Section(item, key) : item);
  if (stored != ACK_OK) return {stored};
  return {(held.screen->*writer)()};
}

Step General(MIO_JSON *item, std::uint8_t id, std::uint8_t type) {
  DAT_ScreenHold held(id, type, EN_LOCK_W);
  if (held.screen == nullptr) return {kNoScreen};
  return {held.screen->DAT_UpdateScreenGeneral(Section(item, "general"))};
}

// The screen's update of a section, then `write`: its answer is the item's status. A
// refused update ends the list with `refused`, logged as `why`.
template <class Write>
Step UpdateThenWrite(MIO_JSON *item, std::uint8_t id, std::uint8_t type, const char *key,
                     en_err_code (BUSL_ScreenManage::*update)(const MIO_JSON *), int refused,
                     const char *why, Write &&write) {
  DAT_ScreenHold held(id, type, EN_LOCK_W);
  if (held.screen == nullptr) return {kNoScreen};
  if ((held.screen->*update)(Section(item, key)) != ACK_OK) {
    MLOG_ERROR("%s", why);
    return {refused, true};
  }
  return {write(*held.screen)};
}

Step BackgroundColor(MIO_JSON *item, std::uint8_t id, std::uint8_t type) {
  return UpdateThenWrite(item, id, type, "backgroundColor",
                         &BUSL_ScreenManage::DAT_UpdateScreenBackgroundColor,
                         ACK_MANAGE_DATA_MISMATCH, "FAULT: POINT: MIO_JSON WritUpdate fail",
                         [](BUSL_ScreenManage &s) { return s.Func_SetScreenBackgroundColor(); });
}

Step Layout(MIO_JSON *item, std::uint8_t id, std::uint8_t type) {
  return StoreSection<&BUSL_ScreenManage::pScreenLayoutData>("layout", item, id, type);
}

Step PhysicalSize(MIO_JSON *item, std::uint8_t id, std::uint8_t type) {
  return StoreSection<&BUSL_ScreenManage::pScreenPhysicalSizeData>("physicalSize", item, id, type);
}

// The whole item goes into the base object.
Step PgmEdit(MIO_JSON *item, std::uint8_t id, std::uint8_t type) {
  return StoreSection<&BUSL_ScreenManage::pScreenBaseData>(nullptr, item, id, type);
}

void CancelSelections() {
  if (BUSL_ScreenListManage *lists = Lists()) lists->BUSL_CancelALLScreenSelect();
}

Step Select(MIO_JSON *item, std::uint8_t id, std::uint8_t type) {
  const MIO_JSON *selected = Section(item, "selected");
  if (!cJSON_IsNumber(selected)) {
    MLOG_ERROR("FAULT: POINT: MIO_JSON is NULL");
    return {ACK_PROTOCOL_JSON_INCOMPLETE, true};
  }
  DAT_ScreenHold held(id, type, EN_LOCK_W);
  if (held.screen == nullptr) return {kNoScreen};
  return {held.screen->DAT_UpdateScreenSelected(static_cast<std::uint8_t>(selected->valueint))};
}

Step ImageQuality(MIO_JSON *item, std::uint8_t id, std::uint8_t type) {
  return StoreAndWrite<&BUSL_ScreenManage::pScreenImageQualityData,
                       &BUSL_ScreenManage::Func_SetScreenImageQuality>("imageQuality", item, id,
                                                                       type);
}

Step TestPattern(MIO_JSON *item, std::uint8_t id, std::uint8_t type) {
  return StoreAndWrite<&BUSL_ScreenManage::pScreenTestPattenData,
                       &BUSL_ScreenManage::Func_SetScreenTestPattern>("testPattern", item, id,
                                                                      type);
}

Step SwitchEffect(MIO_JSON *item, std::uint8_t id, std::uint8_t type) {
  return StoreSection<&BUSL_ScreenManage::pScreenSwitchEffectData>("switchEffect", item, id, type);
}

Step Hdr(MIO_JSON *item, std::uint8_t id, std::uint8_t type) {
  return UpdateThenWrite(item, id, type, "HDR", &BUSL_ScreenManage::DAT_UpdateScreenHDR,
                         ACK_MANAGE_MIO_ERROR, "FAULT: MIO_JSON Write Update screen HDR failed",
                         [](BUSL_ScreenManage &s) { return s.Func_SetScreenHDR(); });
}

Step NoVS(MIO_JSON *item, std::uint8_t id, std::uint8_t type) {
  return UpdateThenWrite(
      item, id, type, "screenNoVS", &BUSL_ScreenManage::dat_update_screen_noVS,
      ACK_MANAGE_DATA_MISMATCH, "FAULT: POINT: dat_update_screen_noVS Fail",
      [](BUSL_ScreenManage &s) { return s.func_scan_screen_scene_noVS(kProgramScene); });
}

// Calls fn(screen) for every screen of the kind, ids 0-254, that is selected, each under
// its own lock.
template <class Fn>
void ForEachSelected(std::uint8_t type, Fn &&fn) {
  const DAT_ScreenListHold list(type);
  for (int id = 0; id < kAllScreens; ++id) {
    BUSL_ScreenManage *screen = list.Find(static_cast<std::uint8_t>(id));
    if (screen == nullptr) continue;
    MIO_LockGuard own(screen->rwlock, screen->lock_name, EN_LOCK_W);
    if (screen->pScreenBaseData == nullptr || screen->pScreenFtbData == nullptr ||
        screen->pScreenBaseData->GetInt("selected", 0) == 0)
      continue;
    fn(*screen, *screen->pScreenBaseData, *screen->pScreenFtbData);
  }
}

Step Freeze(MIO_JSON *item, std::uint8_t id, std::uint8_t type) {
  const MIO_JSON *freeze = Section(item, "freeze");
  if (!cJSON_IsNumber(freeze)) {
    MLOG_ERROR("FAULT: POINT: MIO_JSON is NULL");
    return {ACK_PROTOCOL_JSON_INCOMPLETE, true};
  }
  const int f = freeze->valueint;
  if (id == kAllScreens) {
    // A frozen screen shows no fade to black.
    ForEachSelected(type, [f](BUSL_ScreenManage &s, DAT_DataClass &base, DAT_DataClass &ftb) {
      if (base.GetInt("freeze", 0) == f) return;
      if (ftb.GetInt("enable", 0) != 0) {
        ftb.SetInt("enable", 0);
        _SaveDataInScreen(&ftb);
        s.Func_SetScreenFtb();
      }
      base.SetInt("freeze", f);
      _SaveDataInScreen(&base);
      s.Func_SetScreenFreeze();
    });
    return {ACK_OK};
  }
  return StoreAndWrite<&BUSL_ScreenManage::pScreenBaseData,
                       &BUSL_ScreenManage::Func_SetScreenFreeze>(nullptr, item, id, type);
}

Step Ftb(MIO_JSON *item, std::uint8_t id, std::uint8_t type) {
  MIO_JSON *section = Section(item, "FTB");
  const MIO_JSON *enable = MIO_JSON_GetObjectItem(section, "enable");
  if (!cJSON_IsNumber(enable)) {
    MLOG_ERROR("FAULT: POINT: MIO_JSON is NULL");
    return {ACK_PROTOCOL_JSON_INCOMPLETE, true};
  }
  const int e = enable->valueint;
  if (id == kAllScreens) {
    // A screen fading to black is not frozen.
    ForEachSelected(type, [e](BUSL_ScreenManage &s, DAT_DataClass &base, DAT_DataClass &ftb) {
      if (ftb.GetInt("enable", e) == e) return;
      if (base.GetInt("freeze", 0) != 0) {
        base.SetInt("freeze", 0);
        _SaveDataInScreen(&base);
        s.Func_SetScreenFreeze();
      }
      ftb.SetInt("enable", e);
      _SaveDataInScreen(&ftb);
      s.Func_SetScreenFtb();
    });
    return {ACK_OK};
  }
  return StoreAndWrite<&BUSL_ScreenManage::pScreenFtbData, &BUSL_ScreenManage::Func_SetScreenFtb>(
      "FTB", item, id, type);
}

Step Delete(MIO_JSON *, std::uint8_t id, std::uint8_t type) {
  std::vector<int> slots;
  {
    DAT_ScreenHold held(id, type, EN_LOCK_R);
    if (held.screen == nullptr) {
      MLOG_INFO("ParserScreen_DeleteScreen_W pScreenManageTmp is NULL");
      return {ACK_OK};
    }
    DAT_DataClass *mosaic = held.screen->pScreenMosaicData;
    const int n = mosaic != nullptr ? mosaic->GetArrayValidNum("outputs") : 0;
    for (int k = 0; k < n && k < SCREEN_OUTPUT_NUM; ++k)
      slots.push_back(mosaic->GetArray3Int("outputs", k, "interfaceId", "slotId", 0));
  }
  BUSL_ScreenListManage *lists = Lists();
  const int result = lists != nullptr ? lists->Func_DeleteScreen(id, type) : ACK_MANAGE_RAM_ERROR;
  if (result != ACK_OK) {
    MLOG_ERROR("FAULT: Delete screenId=%d screen_type=%d fail", id, type);
    return {result};
  }
  // The freed outputs repeat their slot's main connectors again.
  BUSL_DeviceManage *device = BUSL_RootDevice();
  for (std::size_t k = 0; device != nullptr && k < slots.size(); ++k) {
    if (k > 0 && slots[k] == slots[k - 1]) continue;
    MLOG_INFO("mydebug copy: update screen slotid:%d", slots[k]);
    device->BUSL_SetSlotInterfaceCopyMode(static_cast<std::uint8_t>(slots[k]), 1);
  }
  return {ACK_OK};
}

void Renumber(int count) {
  BUSL_ScreenListManage *lists = Lists();
  if (count > 0 && lists != nullptr) lists->func_sort_screens_index();
}

// ---------------------------------------------------------------------------------------
// Reads

// The members of a screen in the read of all screens, in the order clients read them.
struct Member {
  const char *key;
  DAT_DataClass *BUSL_ScreenManage::*field;
};
constexpr Member kMembers[] = {
    {"general", &BUSL_ScreenManage::pScreenGeneralData},
    {"mosaic", &BUSL_ScreenManage::pScreenMosaicData},
    {"backgroundColor", &BUSL_ScreenManage::pScreenBKgroundColorData},
    {"layout", &BUSL_ScreenManage::pScreenLayoutData},
    {"physicalSize", &BUSL_ScreenManage::pScreenPhysicalSizeData},
    {"imageQuality", &BUSL_ScreenManage::pScreenImageQualityData},
    {"testPattern", &BUSL_ScreenManage::pScreenTestPattenData},
    {"FTB", &BUSL_ScreenManage::pScreenFtbData},
    {"switchEffect", &BUSL_ScreenManage::pScreenSwitchEffectData},
    {"tbar", &BUSL_ScreenManage::pScreenTbarData},
    {"HDR", &BUSL_ScreenManage::pScreenHdrData},
    {"genlockSignal", &BUSL_ScreenManage::p_screen_genlockSignal_data},
    {"screenNoVS", &BUSL_ScreenManage::pScreenNoVSData},
};

MIO_JSONPtr Number(int value) { return MIO_JSONPtr(MIO_JSON_CreateNumber(value)); }

// One screen as the read of all screens gives it; none when it cannot be built.
MIO_JSONPtr ScreenJson(const BUSL_ScreenManage &screen) {
  MIO_JSONPtr node(screen.pScreenBaseData != nullptr ? screen.pScreenBaseData->DataToJson()
                                                     : MIO_JSON_CreateObject());
  if (!node) return nullptr;
  for (const Member &m : kMembers) {
    const DAT_DataClass *data = screen.*m.field;
    if (data != nullptr && !DAT_JsonPut(node.get(), m.key, MIO_JSONPtr(data->DataToJson())))
      return nullptr;
  }
  return node;
}

int ParserScreen_All_R(DAT_ProtocolQuor *request) {
  const cAppFuction &a = request->App4th;
  const std::uint8_t kinds = *a.AproArg1;
  const int first = *a.AproArg2, last = *a.AproArg3;
  MIO_JSONPtr all(MIO_JSON_CreateArray());
  if (!all) {
    MLOG_ERROR("FAULT: POINT: pJsonRootArray is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  // Bits 1-4: normal, AUX, multiviewer and the reserved kind.
  for (int bit = 1; bit <= 4; ++bit) {
    if ((kinds & 1 << bit) == 0) continue;
    const DAT_ScreenListHold list(static_cast<std::uint8_t>(1 << bit));
    for (int id = first; id <= last; ++id) {
      BUSL_ScreenManage *screen = list.Find(static_cast<std::uint8_t>(id));
      if (screen == nullptr) continue;
      MIO_LockGuard own(screen->rwlock, screen->lock_name, EN_LOCK_R);
      MIO_JSONPtr node = ScreenJson(*screen);
      if (!node || !DAT_JsonPut(all.get(), nullptr, std::move(node))) {
        MLOG_ERROR("FAULT: POINT: pScreenNode is NULL");
        return ACK_MANAGE_RAM_ERROR;
      }
    }
  }
  return DAT_AnswerJson(request, all.get(), ACK_MANAGE_MIO_ERROR);
}

// The event's screen and one of its setting objects, as a one-object array.
struct EventMember {
  const char *key;
  DAT_DataClass *BUSL_ScreenManage::*field;
  const char *no_object;
  const char *no_data;
  const char *no_json;
};

int EventRead(DAT_ProtocolQuor *request, const EventMember &m) {
  const std::uint8_t id = *request->App4th.AproArg2, type = *request->App4th.AproArg3;
  MIO_JSONPtr array(MIO_JSON_CreateArray());
  if (!array) {
    MLOG_ERROR("FAULT: POINT: p_json_root_array is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  MIO_JSONPtr object(MIO_JSON_CreateObject());
  if (!object) {
    MLOG_ERROR("%s", m.no_object);
    return ACK_MANAGE_RAM_ERROR;
  }
  const DAT_ScreenHold held(id, type, EN_LOCK_R);
  if (held.screen == nullptr) {
    MLOG_ERROR("FAULT: POINT: BUSL_ScreenManage is NULL");
    return ACK_PROTOCOL_ID_NOTEXIST;
  }
  const DAT_DataClass *data = held.screen->*m.field;
  if (data == nullptr) {
    MLOG_ERROR("%s", m.no_data);
    return ACK_MANAGE_RAM_ERROR;
  }
  MIO_JSONPtr json(data->DataToJson());
  if (!json) {
    MLOG_ERROR("%s", m.no_json);
    return ACK_MANAGE_RAM_ERROR;
  }
  if (!DAT_JsonPut(object.get(), "screenId", Number(id)) ||
      !DAT_JsonPut(object.get(), "screenType", Number(type)) ||
      !DAT_JsonPut(object.get(), m.key, std::move(json)) ||
      !DAT_JsonPut(array.get(), nullptr, std::move(object)))
    return ACK_MANAGE_RAM_ERROR;
  return DAT_AnswerJson(request, array.get(), ACK_MANAGE_RAM_ERROR);
}

// ---------------------------------------------------------------------------------------
// Take and T-bar: the items name the screens (id 255 with a take: the selected, unfrozen
// ones of a kind), each screen's section is stored, then one switch runs over them all.
// The three lists stay held for reading from the first item to the answer, so that no
// screen of the switch is deleted meanwhile; the engine takes each screen's own lock
// itself, so the handler holds none while it runs.

struct HeldLists {
  DAT_ScreenListHold normal{NorScreenType};
  DAT_ScreenListHold aux{AuxScreenType};
  DAT_ScreenListHold mvr{MvrScreenType};
  const DAT_ScreenListHold *Of(std::uint8_t type) const {
    switch (type) {
      case NorScreenType:
        return &normal;
      case AuxScreenType:
        return &aux;
      case MvrScreenType:
        return &mvr;
      default:
        return nullptr;
    }
  }
};

// The AUX layers that show a program or an input, before or after the switch; freed with
// the object.
struct AuxSources {
  layer_info_list_t *pgm;
  layer_info_list_t *input;
  AuxSources()
      : pgm(BUSL_CreatAndGetInterfaceUsingAuxList(BUSL_RootDevice(), SOURCE_PGM)),
        input(BUSL_CreatAndGetInterfaceUsingAuxList(BUSL_RootDevice(), SOURCE_INPUT)) {}
  ~AuxSources() {
    BUSL_DelateInterfaceUsingAuxList(pgm);
    BUSL_DelateInterfaceUsingAuxList(input);
  }
  AuxSources(const AuxSources &) = delete;
  AuxSources &operator=(const AuxSources &) = delete;
};

// The screens of one switch in joining order, each once, within the engine's work lists.
class SwitchScreens {
 public:
  // Whether the screen is in, or would not take the switch past a list's room.
  bool Fits(const BUSL_ScreenManage *screen) const {
    if (Has(screen)) return true;
    const bool normal = screen->screen_Type == NorScreenType;
    return count_ < SWITCH_SCREEN_MAX &&
           (normal ? normal_ < SWITCH_NORMAL_MAX : count_ - normal_ < SWITCH_FREEZE_MAX);
  }
  // Callers check Fits first, before they change the screen.
  void Join(BUSL_ScreenManage *screen) {
    if (Has(screen) || !Fits(screen)) return;
    screens_[count_++] = screen;
    normal_ += screen->screen_Type == NorScreenType ? 1 : 0;
  }
  BUSL_ScreenManage **data() { return screens_; }
  std::uint8_t count() const { return static_cast<std::uint8_t>(count_); }

 private:
  bool Has(const BUSL_ScreenManage *screen) const {
    return std::find(screens_, screens_ + count_, screen) != screens_ + count_;
  }
  BUSL_ScreenManage *screens_[SWITCH_SCREEN_MAX] = {};
  int count_ = 0;
  int normal_ = 0;
};

struct SwitchRow {
  const char *section;
  // More items, or more screens, than a switch takes.
  int overflow;
  const char *overflow_log;
  // The item's screens joined, its section stored: kNoScreen for a named screen that does
  // not exist, -2 past the switch's room.
  int (*apply)(const HeldLists &lists, MIO_JSON *item, std::uint8_t id, std::uint8_t type,
               SwitchScreens &joined);
  en_err_code (*run)(BUSL_ScreenManage **screens, std::uint8_t count);
};
constexpr int kNoRoom = -2;

int TakeItem(const HeldLists &lists, MIO_JSON *item, std::uint8_t id, std::uint8_t type,
             SwitchScreens &joined) {
  const MIO_JSON *effect = Section(item, "switchEffect");
  const MIO_JSON *kind = MIO_JSON_GetObjectItem(effect, "type");
  const MIO_JSON *direction = MIO_JSON_GetObjectItem(effect, "direction");
  if (!cJSON_IsNumber(kind) || !cJSON_IsNumber(direction)) {
    MLOG_ERROR("FAULT: POINT: MIO_JSON is NULL");
    return ACK_PROTOCOL_JSON_INCOMPLETE;
  }
  if (id != kAllScreens) {
    const DAT_ScreenListHold *list = lists.Of(type);
    BUSL_ScreenManage *screen = list != nullptr ? list->Find(id) : nullptr;
    if (screen == nullptr) return kNoScreen;
    // A screen refused for want of room keeps its effect and its file.
    if (!joined.Fits(screen)) return kNoRoom;
    {
      MIO_LockGuard own(screen->rwlock, screen->lock_name, EN_LOCK_W);
      if (const int stored = Store(screen->pScreenSwitchEffectData, effect); stored != ACK_OK)
        return stored;
    }
    joined.Join(screen);
    return ACK_OK;
  }
  const DAT_ScreenListHold *list =
      type == NorScreenType || type == AuxScreenType ? lists.Of(type) : nullptr;
  if (list == nullptr) {
    MLOG_INFO("Screen type not support, skip.");
    return ACK_OK;
  }
  for (int i = 0; i < list->Count(); ++i) {
    BUSL_ScreenManage *screen = list->At(i);
    if (screen == nullptr) continue;
    {
      MIO_LockGuard own(screen->rwlock, screen->lock_name, EN_LOCK_W);
      DAT_DataClass *base = screen->pScreenBaseData;
      DAT_DataClass *data = screen->pScreenSwitchEffectData;
      if (base == nullptr || data == nullptr || base->GetInt("selected", 0) == 0 ||
          base->GetInt("freeze", 0) != 0) {
        MLOG_INFO("Screen(ID%d) is freezed or unselected, Take/Cut unable to action.",
                  screen->screenId);
        continue;
      }
      if (!joined.Fits(screen)) return kNoRoom;
      data->SetInt("type", kind->valueint);
      data->SetInt("direction", direction->valueint);
      _SaveDataInScreen(data);
    }
    joined.Join(screen);
  }
  return ACK_OK;
}

int TbarItem(const HeldLists &lists, MIO_JSON *item, std::uint8_t id, std::uint8_t type,
             SwitchScreens &joined) {
  const DAT_ScreenListHold *list = lists.Of(type);
  BUSL_ScreenManage *screen = list != nullptr ? list->Find(id) : nullptr;
  if (screen == nullptr) return kNoScreen;
  // A screen refused for want of room keeps its bar's position.
  if (!joined.Fits(screen)) return kNoRoom;
  {
    // Kept in memory only: the bar moves many times a second.
    MIO_LockGuard own(screen->rwlock, screen->lock_name, EN_LOCK_W);
    if (screen->pScreenTbarData == nullptr) {
      MLOG_ERROR("FAULT: POINT: DAT_DataClass is NULL");
      return ACK_MANAGE_RAM_ERROR;
    }
    screen->pScreenTbarData->JsonToData(Section(item, "tbar"));
  }
  joined.Join(screen);
  return ACK_OK;
}

const SwitchRow kTakeRow = {"switchEffect", ACK_PROTOCOL_JSON_INCOMPLETE,
                            "FAULT: screen num overflow", TakeItem,
                            BUSL_ScreenListManage::Func_Take};
const SwitchRow kTbarRow = {"tbar", ACK_PROTOCOL_LENGTH_ERROR, "FAULT: Screen number overflow",
                            TbarItem, BUSL_ScreenListManage::Func_Tbar};

// One item's checks and work; an answer other than 0 ends the request.
int SwitchItem(const SwitchRow &row, const HeldLists &lists, MIO_JSON *item,
               SwitchScreens &joined) {
  if (!cJSON_IsObject(item) || !cJSON_IsNumber(MIO_JSON_GetObjectItem(item, "screenId"))) {
    MLOG_ERROR("FAULT: POINT: MIO_JSON is NULL");
    return ACK_PROTOCOL_JSON_INCOMPLETE;
  }
  if (!cJSON_IsNumber(MIO_JSON_GetObjectItem(item, "screenType"))) {
    MLOG_ERROR("FAULT: POINT: MIO_JSON pScreen is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  if (!cJSON_IsObject(Section(item, row.section))) {
    MLOG_ERROR("FAULT: POINT: MIO_JSON is NULL");
    return ACK_PROTOCOL_JSON_INCOMPLETE;
  }
  std::uint8_t id = 0, type = 0;
  _get_screen_id_type_from_json(item, &id, &type);
  const int status = row.apply(lists, item, id, type, joined);
  if (status == kNoScreen) {
    MLOG_ERROR("FAULT: POINT: BUSL_ScreenManage is NULL");
    return ACK_PROTOCOL_ID_NOTEXIST;
  }
  if (status == kNoRoom) {
    MLOG_ERROR("%s", row.overflow_log);
    return row.overflow;
  }
  return status;
}

// The items, then the switch over the screens they named, the layer records saved, the
// cards latched and the multiviewer's AUX tags brought in line with what the AUX screens
// show now; the answer is the switch's. An item that fails ends the request with its
// answer before anything is switched (the sections stored before it stay; a screen that
// would not fit in the switch is left as it was).
int SwitchItems(DAT_ProtocolQuor *request, const SwitchRow &row) {
  MIO_JSONPtr items(MIO_JSON_Parse(reinterpret_cast<const char *>(request->App4th.apro_data)));
  if (!items || !cJSON_IsArray(items.get())) {
    MLOG_ERROR("FAULT: POINT: pJsonRootArray is NULL");
    return ACK_PROTOCOL_JSON_INCOMPLETE;
  }
  const int count = MIO_JSON_GetArraySize(items.get());
  if (count > SWITCH_SCREEN_MAX) {
    MLOG_ERROR("%s", row.overflow_log);
    return row.overflow;
  }
  const HeldLists lists;
  const AuxSources before;
  SwitchScreens joined;
  for (int i = 0; i < count; ++i)
    if (const int status = SwitchItem(row, lists, MIO_JSON_GetArrayItem(items.get(), i), joined);
        status != ACK_OK)
      return status;
  const en_err_code result = joined.count() > 0 ? row.run(joined.data(), joined.count()) : ACK_OK;
  BUSL_DeviceManage::BUSL_SaveLayerFullDetailToFlash();
  GlobalUpdate();
  const AuxSources after;
  BUSL_UpdateAuxLayerListInMvr(before.pgm, after.pgm, SOURCE_PGM);
  BUSL_UpdateAuxLayerListInMvr(before.input, after.input, SOURCE_INPUT);
  return result;
}

// ---------------------------------------------------------------------------------------
// The rows' handlers

int ParserScreen_Enable_W(DAT_ProtocolQuor *r) {
  return WriteItems(r, {nullptr, Enable, false, ACK_MANAGE_RAM_ERROR});
}
int ParserScreen_General_W(DAT_ProtocolQuor *r) {
  return WriteItems(r, {"general", General, false, ACK_PROTOCOL_JSON_INCOMPLETE, true});
}
int ParserScreen_BackGroundColor_W(DAT_ProtocolQuor *r) {
  return WriteItems(r, {"backgroundColor", BackgroundColor});
}
int ParserScreen_Layout_W(DAT_ProtocolQuor *r) { return WriteItems(r, {"layout", Layout}); }
int ParserScreen_PhysicalSize_W(DAT_ProtocolQuor *r) {
  return WriteItems(r, {"physicalSize", PhysicalSize});
}
int ParserScreen_PgmEdit_W(DAT_ProtocolQuor *r) { return WriteItems(r, {"PGMEdit", PgmEdit}); }
int ParserScreen_Select_W(DAT_ProtocolQuor *r) {
  return WriteItems(
      r, {"selected", Select, true, ACK_PROTOCOL_JSON_INCOMPLETE, false, CancelSelections});
}
int ParserScreen_ImageQualite_W(DAT_ProtocolQuor *r) {
  return WriteItems(r, {"imageQuality", ImageQuality, true});
}
int ParserScreen_Freeze_W(DAT_ProtocolQuor *r) { return WriteItems(r, {"freeze", Freeze}); }
int ParserScreen_FTB_W(DAT_ProtocolQuor *r) { return WriteItems(r, {"FTB", Ftb}); }
int ParserScreen_TestPattern_W(DAT_ProtocolQuor *r) {
  return WriteItems(r, {"testPattern", TestPattern, true});
}
int ParserScreen_SwitchEffict_W(DAT_ProtocolQuor *r) {
  return WriteItems(r, {"switchEffect", SwitchEffect, true});
}
int ParserScreen_Tbar_W(DAT_ProtocolQuor *r) { return SwitchItems(r, kTbarRow); }
int ParserScreen_Take_W(DAT_ProtocolQuor *r) { return SwitchItems(r, kTakeRow); }
int ParserScreen_DeleteScreen_W(DAT_ProtocolQuor *r) {
  return WriteItems(
      r, {nullptr, Delete, false, ACK_PROTOCOL_JSON_INCOMPLETE, true, nullptr, Renumber});
}
int ParserScreen_HDR_W(DAT_ProtocolQuor *r) { return WriteItems(r, {"HDR", Hdr, true}); }
int ParserScreen_noVS_W(DAT_ProtocolQuor *r) { return WriteItems(r, {"screenNoVS", NoVS, true}); }

int ParserScreen_GenlockSignal_E_R(DAT_ProtocolQuor *r) {
  return EventRead(r, {"genlockSignal", &BUSL_ScreenManage::p_screen_genlockSignal_data,
                       "FAULT: POINT: p_json_screen_genlock_signal is NULL",
                       "FAULT: POINT: p_screen_genlockSignal_data is NULL",
                       "FAULT: POINT: p_json_genlock_signal is NULL"});
}
int ParserScreen_noVS_E_R(DAT_ProtocolQuor *r) {
  MLOG_INFO("noVS: screenId = %d, screen_Type = %d", *r->App4th.AproArg2, *r->App4th.AproArg3);
  return EventRead(
      r, {"screenNoVS", &BUSL_ScreenManage::pScreenNoVSData,
          "FAULT: POINT: p_json_screen_noVS is NULL", "FAULT: POINT: pScreenNoVSData is NULL",
          "FAULT: POINT: p_json_noVS is NULL"});
}

const DAT_ProcessorStru kScreenRows[] = {
    {0x00, "Screen All", ParserScreen_All_R, nullptr, nullptr, nullptr, nullptr, nullptr},
    {0x01, "Screen Enable", nullptr, ParserScreen_Enable_W, nullptr, nullptr, nullptr, nullptr},
    {0x02, "Screen Genaral", nullptr, ParserScreen_General_W, nullptr, nullptr, nullptr, nullptr},
    {0x03, "Screen BackGroundColor", nullptr, ParserScreen_BackGroundColor_W, nullptr, nullptr,
     nullptr, nullptr},
    {0x04, "Screen Layout", nullptr, ParserScreen_Layout_W, nullptr, nullptr, nullptr, nullptr},
    {0x05, "Screen PhysicalSize", nullptr, ParserScreen_PhysicalSize_W, nullptr, nullptr, nullptr,
     nullptr},
    {0x06, "Screen PgmEdit", nullptr, ParserScreen_PgmEdit_W, nullptr, nullptr, nullptr, nullptr},
    {0x07, "Screen Select", nullptr, ParserScreen_Select_W, nullptr, nullptr, nullptr, nullptr},
    {0x08, "Screen ImageQualite", nullptr, ParserScreen_ImageQualite_W, nullptr, nullptr, nullptr,
     nullptr},
    {0x09, "Screen Freeze", nullptr, ParserScreen_Freeze_W, nullptr, nullptr, nullptr, nullptr},
    {0x0A, "Screen FTB", nullptr, ParserScreen_FTB_W, nullptr, nullptr, nullptr, nullptr},
    {0x0B, "Screen TestPatten", nullptr, ParserScreen_TestPattern_W, nullptr, nullptr, nullptr,
     nullptr},
    {0x0C, "Screen SwitchEffect", nullptr, ParserScreen_SwitchEffict_W, nullptr, nullptr, nullptr,
     nullptr},
    {0x0D, "Screen Tbar", nullptr, ParserScreen_Tbar_W, nullptr, nullptr, nullptr, nullptr},
    {0x0E, "Screen Take", nullptr, ParserScreen_Take_W, nullptr, nullptr, nullptr, nullptr},
    {0x0F, "Screen_Delete", nullptr, ParserScreen_DeleteScreen_W, nullptr, nullptr, nullptr,
     nullptr},
    {0x10, "Screen HDR", nullptr, ParserScreen_HDR_W, nullptr, nullptr, nullptr, nullptr},
    {0x13, "Screen GenlockSignal", nullptr, nullptr, nullptr, nullptr,
     ParserScreen_GenlockSignal_E_R, nullptr},
    {0x14, "Screen_noVS", nullptr, ParserScreen_noVS_W, nullptr, nullptr, ParserScreen_noVS_E_R,
     nullptr},
};
static_assert(sizeof kScreenRows / sizeof kScreenRows[0] == 19);

}  // namespace

void DAT_Protocol_Screen_Init() {
  DAT_RegisterProcessor(kScreenGroup, kScreenRows,
                        static_cast<int>(sizeof kScreenRows / sizeof kScreenRows[0]));
}
