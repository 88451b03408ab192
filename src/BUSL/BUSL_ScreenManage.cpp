// The screen object's life: its setting objects and raw files in its directory, start-up
// (Load: what was stored, the outputs still present, their geometry on the cards, and the
// shown state reset), the start-up check of the outputs' cards, and disposal.
#include "BUSL_ScreenManage.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_InterfaceManage.h"
#include "BUSL_ScreenListManage.h"
#include "MIO_Bytes.h"
#include "MIO_Log.h"
#include "MIO_Malloc.h"
#include "MIO_SDFile.h"

// This table drives the setting objects' whole life: Init creates one object per row, Load reads
// each row's data file, and Free unlists, empties and disposes them in the same order. A new
// setting object needs its member, its row and a matching kClassNum. If the count exceeded the
// rows, the spare rows would hold null member pointers, which those loops would then apply to the
// screen.
const BUSL_ScreenManage::ClassFile BUSL_ScreenManage::kClassFiles[kClassNum] = {
    {&BUSL_ScreenManage::pScreenBaseData, "./node/screenBase.json", "base.json"},
    {&BUSL_ScreenManage::pScreenGeneralData, "./node/screenGeneral.json", "general.json"},
    {&BUSL_ScreenManage::pScreenBKgroundColorData, "./node/screenBackgroundColor.json",
     "backgroundColor.json"},
    {&BUSL_ScreenManage::pScreenFtbData, "./node/screenFTB.json", "FTB.json"},
    {&BUSL_ScreenManage::pScreenImageQualityData, "./node/screenImageQuality.json",
     "imageQuality.json"},
    {&BUSL_ScreenManage::pScreenLayoutData, "./node/screenLayout.json", "layout.json"},
    {&BUSL_ScreenManage::pScreenMosaicData, "./node/screenMosaic.json", "mosaic.json"},
    {&BUSL_ScreenManage::pScreenPhysicalSizeData, "./node/screenPhysicalSize.json",
     "physicalSize.json"},
    {&BUSL_ScreenManage::pScreenSwitchEffectData, "./node/screenSwitchEffect.json",
     "switchEffect.json"},
    {&BUSL_ScreenManage::pScreenTbarData, "./node/screenTbar.json", "Tbar.json"},
    {&BUSL_ScreenManage::pScreenTestPattenData, "./node/screenTestPattern.json",
     "testPattern.json"},
    {&BUSL_ScreenManage::pScreenHdrData, "./node/screenHDR.json", "HDR.json"},
    {&BUSL_ScreenManage::p_screen_genlockSignal_data, "./node/screenGenlockSignal.json",
     "GenlockSignal.json"},
    {&BUSL_ScreenManage::pScreenNoVSData, "./node/screenNoVS.json", "noVS.json"},
};

namespace {

// The multiviewer card's connectors that a multiviewer screen shows on.
constexpr std::uint8_t kMvrConnectorNum = 3;
constexpr int kCleanPathSize = 512;

// Null until the root object exists, so callers must test the result before using it.
ZListClass *SaveList() { return gpBoxManage != nullptr ? gpBoxManage->pDataList : nullptr; }

// "<screen path>/<name>": the raw files sit beside the data files.
void RawFilePath(const BUSL_ScreenManage &screen, const char *name, char *out, std::size_t size) {
  // Callers pass 320-byte buffers. The longest result is 255 characters of path, a slash, a
  // 17-character file name and the terminator, 274 bytes in all, so neither raw file name is cut.
  std::snprintf(out, size, "%s/%s", screen.path, name);
}

// The cast drops everything above the slot byte: id 0x050200 gives slot 5.
std::uint8_t SlotOf(std::uint32_t interfaceId) {
  return static_cast<std::uint8_t>(interfaceId >> 16);
}

// The output's interface id as a mosaic "outputs" item names it.
std::uint32_t MosaicOutputId(const MIO_JSON *item) {
  const MIO_JSON *id = MIO_JSON_GetObjectItem(item, "interfaceId");
  auto part = [&](const char *key) {
    return static_cast<std::uint8_t>(MIO_JSON_GetObjectItemInt(id, key, 0));
  };
  // Slot 5, connector 2, split 0 gives 0x050200, the form SlotOf and the connector shift in Load
  // take apart again.
  return BUSL_JoinOutputId(part("slotId"), part("connectorId"), part("splitId"));
}

// True when the four feather items of a mosaic "outputs" item name the sides 0-3 once
// each: only then do the maps make one blend. An item the array does not hold names no
// side.
bool FeatherNamesEverySide(const MIO_JSON *item) {
  const MIO_JSON *feather = MIO_JSON_GetObjectItem(item, "feather");
  const int held = MIO_JSON_GetArraySize(feather);
  // One bit per side seen. Types 2, 0, 3, 1 give binary 1111, which is 15 and passes. Types 0, 1,
  // 1, 3 give 1011, which is 11 and fails, so a duplicate shows up as the side it displaced.
  unsigned sides = 0;
  for (int k = 0; k < FEATHER_SIDE_NUM && k < held; ++k) {
    const int side = MIO_JSON_GetObjectItemInt(MIO_JSON_GetArrayItem(feather, k), "type", -1);
    // The range test also keeps the -1 default out of the shift, which is undefined for a negative
    // count.
    if (side >= 0 && side < FEATHER_SIDE_NUM) sides |= 1u << side;
  }
  return sides == (1u << FEATHER_SIDE_NUM) - 1;
}

// The multiviewer card's three outputs made again with their HDCP settings, once both
// multiviewer screens exist (screen 0 does it for both).
void RebuildMvrInterfaces(BUSL_ScreenManage &screen) {
  BUSL_InterfaceManage *im = BUSL_RootInterfaces();
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (im == nullptr || device == nullptr) {
    MLOG_ERROR("FAULT: POINT: interface or device manager is NULL");
    return;
  }
  int enable[kMvrConnectorNum];
  int presetType[kMvrConnectorNum];
  // The settings are copied out before the reset, because deleting the interfaces takes their HDCP
  // objects with them. A value of -1 marks one that could not be read.
  for (std::uint8_t k = 0; k < kMvrConnectorNum; ++k) {
    enable[k] = presetType[k] = -1;
    // The hold lasts for one pass of the loop, so none is left when _ResetMvrCardInterfaces
    // deletes these interfaces.
    BUSL_InterfaceHold hold(*im, MVR_SLOT, k);
    if (DAT_DataClass *hdcp = hold.data().HDCPData) {
      enable[k] = hdcp->GetInt("enable", -1);
      presetType[k] = hdcp->GetInt("presetType", -1);
    } else {
      MLOG_ERROR("%s: HDCPData NULL", "FAULT");
    }
  }
  _ResetMvrCardInterfaces(&screen, 1);
  for (std::uint8_t k = 0; k < kMvrConnectorNum; ++k) {
    // A connector with either value unread is skipped whole: nothing is stored and no HDCP call is
    // made, so it keeps what the new interface was created with.
    if (enable[k] < 0 || presetType[k] < 0) continue;
    {
      // The inner block ends the hold before Func_SetInterfaceHDCP is called for the same
      // connector.
      BUSL_InterfaceHold hold(*im, MVR_SLOT, k);
      DAT_DataClass *hdcp = hold.data().HDCPData;
      if (hdcp == nullptr) {
        MLOG_ERROR("%s: HDCPData NULL after Interface create", "FAULT");
        continue;
      }
      hdcp->SetInt("enable", enable[k]);
      hdcp->SetInt("presetType", presetType[k]);
      // Stored too: the data directory went with the old interface, and the next start
      // reads the setting from there.
      _SaveDataInScreen(hdcp);
    }
    if (im->Func_SetInterfaceHDCP(MVR_SLOT, k, 0) != ACK_OK)
      MLOG_ERROR("%s: Func_SetInterfaceHDCP Error", "FAULT");
  }
}

// Empties one of the screen's files in place (a new empty file renamed over it). Only a
// regular file: a link would empty a file elsewhere, and a fifo or device would hold the
// deleting thread under the list's lock. A file never written stays absent.
void EmptyScreenFile(const char *file) {
  struct stat st {};
  // lstat looks at the link itself, where stat would follow it and report the target as a regular
  // file.
  if (lstat(file, &st) != 0) {
    if (errno != ENOENT) MLOG_ERROR("FAULT: %s cannot be examined (errno %d)", file, errno);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    MLOG_ERROR("FAULT: %s is not a regular file: left as it is", file);
    return;
  }
  if (!MIO_WriteFileAtomic(file, nullptr, 0)) MLOG_ERROR("FAULT: %s not emptied", file);
}

// The mosaic's value file, keeping the first outputs the chassis drives: the data class
// would refuse a longer array whole and leave the screen without outputs.
void LoadMosaicFile(DAT_DataClass &mosaic) {
  MIO_JSONPtr tree(MIO_JSON_FromFile(mosaic.dataFileName));
  // Without a tree the data class's own load says why.
  if (!tree) {
    mosaic.LoadDataFromJSON(mosaic.dataFileName);
    return;
  }
  MIO_JSON *outputs = MIO_JSON_GetObjectItem(tree.get(), "outputs");
  const int stored = cJSON_IsArray(outputs) ? MIO_JSON_GetArraySize(outputs) : 0;
  if (stored > SCREEN_OUTPUT_NUM) {
    MLOG_WARN("SCREEN: %s holds %d outputs, keeps the first %d", mosaic.dataFileName, stored,
              SCREEN_OUTPUT_NUM);
    // Each detach moves the later items down one, so the index stays at SCREEN_OUTPUT_NUM while n
    // only counts: three items too many mean three passes. A detached item no longer belongs to
    // the tree and has to be deleted here.
    for (int n = stored; n > SCREEN_OUTPUT_NUM; --n)
      MIO_JSON_Delete(MIO_JSON_DetachItemFromArray(outputs, SCREEN_OUTPUT_NUM));
  }
  // The trimmed tree is loaded, not the file, so the file itself still holds the longer array
  // until the mosaic is next saved.
  mosaic.DAT_LoadDataFromMioJson(tree.get());
}

// A missing device manager, a refused read and a value other than 1 all count as disabled.
bool DeviceNoVSEnabled() {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  int enable = 0;
  return device != nullptr && device->BUSL_GetNoVSEnableFromData(&enable) == ACK_OK && enable == 1;
}

}  // namespace

// Needs OutInterfaceId[index] set beforehand. The JSON item only decides whether the feather maps
// are sent; the geometry itself comes from the record computed here.
void _SendOutputGeometryInScreen(BUSL_ScreenManage *screen, std::uint8_t index,
                                 const MIO_JSON *item) {
  if (screen == nullptr || index >= SCREEN_OUTPUT_NUM) return;
  const std::uint32_t id = screen->OutInterfaceId[index];
  // The record has to come first, since the crop walk and the feather maps both read
  // outputInfos[index]. On failure nothing is sent for this output.
  if (_GetOutputInfoInScreen(screen, index) != ACK_OK) {
    MLOG_ERROR("FAULT: BUSL_GetOutputInfoInScreen Error (interfaceId = %d)", id);
    return;
  }
  screen->BUSL_ForeachInterfaceSubChannel(id, index, nullptr, nullptr, _SetInterfaceCropInScreen);
  // The crop has already gone out at this point, so an incomplete feather list costs the output
  // its blend but not its picture position.
  if (!FeatherNamesEverySide(item)) {
    MLOG_WARN("SCREEN: outputs[%d] (interfaceId = 0x%x) does not name the four feather sides",
              index, id);
    return;
  }
  for (int side = 0; side < FEATHER_SIDE_NUM; ++side)
    _SendOutputFeatherSideInScreen(screen, index, side);
}

void _ResetMvrCardInterfaces(BUSL_ScreenManage *screen, std::uint8_t enable) {
  BUSL_InterfaceManage *im = BUSL_RootInterfaces();
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (im == nullptr || device == nullptr) {
    MLOG_ERROR("FAULT: POINT: interface or device manager is NULL");
    return;
  }
  // The order matters: the old interfaces go while the card is still in its old mode,
  // MVR_SetEnable then switches it and stores the slot's card type, and only then are the slot's
  // interfaces made, so that they match the new mode.
  for (std::uint8_t k = 0; k < kMvrConnectorNum; ++k)
    im->BUSL_DeleteInterface(MVR_SLOT, k, 0, 1, 1);
  MVR_SetEnable(screen, enable);
  _CreateSlotInterfaces(device, MVR_SLOT, 0);
}

BUSL_ScreenManage *BUSL_CreateScreenManageStruct() {
  // Returns null when memory runs out instead of throwing. The constructor is private, so screens
  // are made only here, on the heap, which the "delete this" in Free relies on.
  return new (std::nothrow) BUSL_ScreenManage();
}

void _DisposeScreen(void *content) {
  if (content != nullptr) static_cast<BUSL_ScreenManage *>(content)->Release();
}

DAT_DataClass *_initDataClassInScreen(BUSL_ScreenManage *screen, const char *nodeFilePath,
                                      const char *dataFileName) {
  if (screen == nullptr || nodeFilePath == nullptr || dataFileName == nullptr) {
    MLOG_ERROR("FAULT: char *nodeFilePath is NULL");
    return nullptr;
  }
  DAT_DataClass *data = DAT_DataClassCreate();
  if (data != nullptr) {
    // The node path must be in place before Init, which builds the object from it.
    std::snprintf(data->filename, sizeof data->filename, "%s", nodeFilePath);
    if (!data->Init()) {
      // A half-made object is disposed at once, so the caller gets either an initialised object or
      // null.
      data->Dispose();
      data = nullptr;
    }
  }
  if (data == nullptr) {
    MLOG_ERROR("FAULT: DAT_DataClass is NULL (%s)", nodeFilePath);
    return nullptr;
  }
  // Only the name of the data file is set here. Reading it is left to Load, so a new screen starts
  // from its node defaults.
  if (data->dataFileName != nullptr)
    std::snprintf(data->dataFileName, DAT_DataClass::kDataFileNameSize, "%s/%s", screen->path,
                  dataFileName);
  return data;
}

void _DisposeDataClassInScreen(DAT_DataClass *data) {
  if (data != nullptr) data->Dispose();
}

// A failing step does not end the function: it clears `complete` and the remaining steps still
// run. The caller therefore gets the error together with a screen that Dispose or Release can take
// apart, its missing members being null.
en_err_code BUSL_ScreenManage::Init(const char *dir, std::uint8_t id, EN_ScreenType type) {
  std::snprintf(path, sizeof path, "%s", dir == nullptr ? "" : dir);
  std::snprintf(lock_name, sizeof lock_name, "%s", "BUSL_ScreenManage");
  bool complete = MIO_pthread_lock_init(EN_LOCK_RW, &rwlock, nullptr, lock_name) == ACK_OK;
  screenId = id;
  screen_Type = type;
  Tbar_finish = 1;
  for (const ClassFile &c : kClassFiles) {
    this->*c.field = _initDataClassInScreen(this, c.node, c.file);
    complete = complete && this->*c.field != nullptr;
  }
  for (int i = 0; i < 2; ++i) {
    ScenePlayManage[i] = BUSL_CreateScenePlayManageStruct();
    if (ScenePlayManage[i] == nullptr) {
      complete = false;
      continue;
    }
    char scene_dir[512];
    std::snprintf(scene_dir, sizeof scene_dir, "%s/%s%d/", path, "ScenePlay", i);
    // The Init call stands left of the &&, so the second scene list is initialised even when
    // something earlier has failed.
    complete = ScenePlayManage[i]->Init(scene_dir, this, i) && complete;
  }
  if (!complete) {
    MLOG_ERROR("FAULT: screen %d (type %d) could not be made whole: %s", id, type, path);
    return ACK_MANAGE_RAM_ERROR;
  }
  return ACK_OK;
}

// The steps build on each other: stored values first, then the removal of outputs whose card is
// gone, then the geometry of those that remain, and last the shown state and the scenes. Init must
// have run, since it names the data files read here.
void BUSL_ScreenManage::Load() {
  MLOG_INFO("FUNCTION: BUSL_ScreenManage Load(screenId=%d,screenType=%d)", screenId, screen_Type);
  // Read early because SceneOf uses PlayPGMIndex to tell the program scene from the preview.
  BUSL_LoadPlayPGMIndex();
  for (const ClassFile &c : kClassFiles) {
    DAT_DataClass *data = this->*c.field;
    if (data == nullptr) continue;
    if (data == pScreenMosaicData)
      LoadMosaicFile(*data);
    else
      data->LoadDataFromJSON(data->dataFileName);
  }
  // The stored origin must be known before ScreenMatchDeal, which starts from screen_x and
  // screen_y when it recomputes the window.
  if (pScreenMosaicData != nullptr) {
    screen_x = pScreenMosaicData->GetObjectInt("window", "x", 0);
    screen_y = pScreenMosaicData->GetObjectInt("window", "y", 0);
  }
  ScreenMatchDeal();

  if (screen_Type == MvrScreenType) {
    BUSL_ScreenListManage *lists =
        gpBoxManage != nullptr ? gpBoxManage->ScreenListManage.get() : nullptr;
    if (lists != nullptr && lists->MVR_en == 3 && screenId == 0) RebuildMvrInterfaces(*this);
    Func_SetScreenBackgroundColor();
  }

  BUSL_DeviceManage *device = BUSL_RootDevice();
  BUSL_InterfaceManage *im = BUSL_RootInterfaces();
  // Read from a copy, as the output records are: the data class's array getters add the
  // items a position lacks.
  MIO_JSONPtr mosaic(pScreenMosaicData != nullptr ? pScreenMosaicData->DataToJson() : nullptr);
  // Points into the tree owned by `mosaic`, as do the items taken from it below, so none of them
  // may outlive that copy. It is taken after ScreenMatchDeal and no longer holds the dropped
  // outputs.
  const MIO_JSON *outputs = MIO_JSON_GetObjectItem(mosaic.get(), "outputs");
  const int stored = MIO_JSON_GetArraySize(outputs);
  if (stored > SCREEN_OUTPUT_NUM)
    MLOG_WARN("SCREEN: screen %d keeps %d outputs, takes the first %d", screenId, stored,
              SCREEN_OUTPUT_NUM);
  OutInterfaceNum =
      static_cast<std::uint8_t>(stored > SCREEN_OUTPUT_NUM ? SCREEN_OUTPUT_NUM : stored);
  for (std::uint8_t i = 0; i < OutInterfaceNum; ++i) {
    const MIO_JSON *item = MIO_JSON_GetArrayItem(outputs, i);
    const std::uint32_t id = MosaicOutputId(item);
    // Stored before the geometry call below, which looks the id up by index.
    OutInterfaceId[i] = id;
    const std::uint8_t connector = static_cast<std::uint8_t>(id >> 8);
    slot_info_t record{};
    // The connector is tested before it indexes the record. When the lookup fails or the connector
    // is out of range, screen_src_cap keeps the value of an earlier output.
    if (device != nullptr && device->BUSL_GetSlotInfoFromData(SlotOf(id), &record) == ACK_OK &&
        connector < SLOT_CONNECTOR_NUM)
      screen_src_cap = record.connectors[connector].capacityMode;
    video_timing_t timing{};
    // Unlike the capacity, this is overwritten on each pass: if the first output gives 6000 and
    // the last has no readable timing, the screen ends with 0.
    frame_rate =
        im != nullptr && im->BUSL_GetInterfacePreTiming(id, &timing) == ACK_OK ? timing.freq : 0;
    _SendOutputGeometryInScreen(this, i, item);
  }

  // Kept as the cards expect it: the sync takes a screen whose last output is on the AUX
  // card, although it looks at the first.
  if (screen_Type == AuxScreenType && OutInterfaceNum > 0 &&
      SlotOf(OutInterfaceId[OutInterfaceNum - 1]) == AUX_SLOT)
    _SyncAuxScreenTiming(this);

  // A screen starts shown: no fade to black, no test pattern, not frozen.
  if (screen_Type == NorScreenType || screen_Type == AuxScreenType) {
    if (pScreenFtbData != nullptr) {
      // Cleared before Func_SetScreenFtb, which applies whatever is stored. In the other order a
      // fade left from the last run would go to the outputs again.
      pScreenFtbData->SetInt("enable", 0);
      _SaveDataInScreen(pScreenFtbData);
    }
    Func_SetScreenFtb();
    Func_SetScreenBlendingOutCh();
    Func_SetScreenMix(0, 1);
    if (pScreenTestPattenData != nullptr) {
      pScreenTestPattenData->SetInt("enable", 0);
      pScreenTestPattenData->SetInt("type", 65535);
      _SaveDataInScreen(pScreenTestPattenData);
    }
  }
  if (screen_Type == NorScreenType && DeviceNoVSEnabled()) func_set_screen_noVS(2, 1);
  // Relies on the capacity gathered in the output loop above, so it cannot move ahead of that
  // loop.
  if (screen_src_cap == EN_INTERFACE_DL || screen_src_cap == EN_INTERFACE_4K) {
    Func_SetScreenFiberOptParam();
    Func_SetScreenFiberOptModeParam();
  }
  // The scenes load after the outputs' geometry is in place. An entry can be null if Init could
  // not create it.
  for (BUSL_ScenePlayManage *scene : ScenePlayManage)
    if (scene != nullptr) scene->Load();
  if (pScreenBaseData != nullptr) {
    // Func_SetScreenFreeze applies the stored value, so the stored freeze is cleared first.
    pScreenBaseData->SetInt("freeze", 0);
    _SaveDataInScreen(pScreenBaseData);
  }
  Func_SetScreenFreeze();
}

// Works on a JSON copy of the mosaic and writes it back only if an output was dropped. The data
// files are not saved here, so an output whose card returns can come back at a later start.
void BUSL_ScreenManage::ScreenMatchDeal() {
  if (screen_Type != NorScreenType && screen_Type != AuxScreenType) return;
  if (pScreenMosaicData == nullptr) return;
  MIO_JSONPtr mosaic(pScreenMosaicData->DataToJson());
  MIO_JSON *outputs = MIO_JSON_GetObjectItem(mosaic.get(), "outputs");
  if (!cJSON_IsArray(outputs)) return;
  const int stored = MIO_JSON_GetArraySize(outputs);
  // Fills MosicModeID, which the comparison below needs. An empty wall has nothing to compare and
  // skips the file.
  if (stored > 0) LoadMosicModeID();
  BUSL_DeviceManage *device = BUSL_RootDevice();
  bool dropped = false;
  // p walks the array as it shrinks; s is the item's place in the stored array.
  int p = 0;
  // With outputs A, B, C and B's card offline, s=1 drops B at p=1. At s=2, C now stands at p=1 and
  // is still checked against MosicModeID[2], the entry stored for it.
  for (int s = 0; s < stored; ++s) {
    MIO_JSON *item = MIO_JSON_GetArrayItem(outputs, p);
    if (item == nullptr) break;
    const int slot =
        MIO_JSON_GetObjectItemInt(MIO_JSON_GetObjectItem(item, "interfaceId"), "slotId", 255);
    slot_info_t record{};
    // A record that cannot be read (no such slot, no device manager) is no card.
    const bool readable =
        device != nullptr && slot >= 0 && slot < 256 &&
        device->BUSL_GetSlotInfoFromData(static_cast<std::uint8_t>(slot), &record) == ACK_OK;
    const bool online = readable && record.online == EN_CARD_ONLINE;
    // Zero accepts any model, so an item beyond the model table only has to be online.
    const std::uint16_t want = s < SCREEN_OUTPUT_NUM ? MosicModeID[s] : 0;
    const std::uint16_t model = record.modelId;
    if (online && (want == 0 || want == model)) {
      ++p;
      continue;
    }
    if (!online)
      MLOG_WARN("Card Not online:slotId=%d,slot_info.online=%d", slot,
                static_cast<int>(record.online));
    else
      MLOG_WARN("Card DisMatch :slotId=%d,slot_info.modelId=%d", slot, model);
    // Detaching hands the item over, so it is deleted here. p is not advanced, because the next
    // item has moved into this place.
    MIO_JSON_Delete(MIO_JSON_DetachItemFromArray(outputs, p));
    dropped = true;
  }
  // With nothing dropped, the stored window and physical size stay exactly as they were loaded.
  if (!dropped) return;

  pScreenMosaicData->DAT_LoadDataFromMioJson(mosaic.get());
  const int kept = MIO_JSON_GetArraySize(outputs);
  OutInterfaceNum = static_cast<std::uint8_t>(kept > SCREEN_OUTPUT_NUM ? SCREEN_OUTPUT_NUM : kept);
  std::uint32_t right = 0;
  std::uint32_t bottom = 0;
  for (int i = 0; i < kept; ++i) {
    MIO_JSON *item = MIO_JSON_GetArrayItem(outputs, i);
    MIO_JSON *pos = MIO_JSON_GetObjectItem(item, "pos");
    MIO_JSON *crop = MIO_JSON_GetObjectItem(item, "crop");
    // The visible edge is the raster position plus the crop offset. With pos x 1920, crop x 100
    // and crop width 1820, the left edge is 2020 and the right edge 3840.
    const int left =
        MIO_JSON_GetObjectItemInt(pos, "x", 0) + MIO_JSON_GetObjectItemInt(crop, "x", 0);
    const int top =
        MIO_JSON_GetObjectItemInt(pos, "y", 0) + MIO_JSON_GetObjectItemInt(crop, "y", 0);
    // The origin starts at the stored window and can only move left or up. Dropping the left one
    // of two 1920-wide outputs at 0 and 1920 leaves the origin at 0 and the width at 3840, so the
    // remaining output keeps its place in the window.
    if (left < screen_x) screen_x = left;
    if (top < screen_y) screen_y = top;
    const auto r = static_cast<std::uint32_t>(left + MIO_JSON_GetObjectItemInt(crop, "width", 0));
    const auto b = static_cast<std::uint32_t>(top + MIO_JSON_GetObjectItemInt(crop, "height", 0));
    if (r > right) right = r;
    if (b > bottom) bottom = b;
  }
  // With every output dropped the screen is empty where its window was; a negative size
  // would be refused and leave the old one.
  const auto extent = [&](std::uint32_t far, int origin) {
    // The unsigned subtraction wraps and gives the right distance for a negative origin too: a far
    // edge of 1820 with origin -100 yields 1920.
    const auto n = static_cast<int>(far - static_cast<std::uint32_t>(origin));
    return kept == 0 || n < 0 ? 0 : n;
  };
  const int width = extent(right, screen_x);
  const int height = extent(bottom, screen_y);
  pScreenMosaicData->SetObjectInt("window", "x", screen_x);
  pScreenMosaicData->SetObjectInt("window", "y", screen_y);
  pScreenMosaicData->SetObjectInt("window", "width", width);
  pScreenMosaicData->SetObjectInt("window", "height", height);
  // The physical size follows the window, so that both settings describe the same extent.
  if (pScreenPhysicalSizeData != nullptr) {
    pScreenPhysicalSizeData->SetInt("width", width);
    pScreenPhysicalSizeData->SetInt("height", height);
  }
  MLOG_INFO("Change ScreenSize To:ScreenId=%d,stu->screen_x=%d,stu->screen_y=%d,width=%d,height=%d",
            screenId, screen_x, screen_y, width, height);
}

void BUSL_ScreenManage::Dispose() { Free(true); }

void BUSL_ScreenManage::Release() { Free(false); }

// Shared end of Dispose and Release, which differ only in whether the files are emptied. The
// screen is deleted at the end, so the caller must not use its pointer afterwards.
void BUSL_ScreenManage::Free(bool empty_files) {
  ZListClass *saves = SaveList();
  // Comes first, so that the save list holds no pointer to an object about to be freed, and no
  // queued save can refill a file emptied below.
  for (const ClassFile &c : kClassFiles)
    if (DAT_DataClass *data = this->*c.field; data != nullptr && saves != nullptr)
      data->RemoveDataFromSaveList(saves);
  // Emptied, not removed: the lists skip a directory whose "base.json" is empty.
  if (empty_files) {
    // A separate pass before the disposal, because the file names live inside the objects.
    for (const ClassFile &c : kClassFiles) {
      DAT_DataClass *data = this->*c.field;
      if (data != nullptr && data->dataFileName != nullptr) EmptyScreenFile(data->dataFileName);
    }
    // Without a directory the name would become "/ScreenBlendeIndex", a file in the root of the
    // file system.
    if (path[0] != '\0') {
      char blend[320];
      RawFilePath(*this, SCREEN_BLEND_INDEX_FILE, blend, sizeof blend);
      EmptyScreenFile(blend);
    }
  }
  for (const ClassFile &c : kClassFiles) {
    _DisposeDataClassInScreen(this->*c.field);
    this->*c.field = nullptr;
  }
  // Taken by reference, so that the array entry itself is cleared and not a copy of it.
  for (BUSL_ScenePlayManage *&scene : ScenePlayManage) {
    if (scene != nullptr) scene->Dispose();
    scene = nullptr;
  }
  MIO_pthread_lock_destroy(EN_LOCK_RW, &rwlock, lock_name);
  delete this;
}

// Entries the file does not supply keep their present values, whether it is missing, short or
// unreadable.
void BUSL_ScreenManage::LoadMosicModeID() {
  char file[320];
  RawFilePath(*this, SCREEN_MOSAIC_MODE_FILE, file, sizeof file);
  if (!MIO_FileExist(file)) {
    const std::uint8_t zero = 0;
    // Leaves a one-byte file for the next start. MosicModeID is not touched.
    if (!MIO_WriteFileAtomic(file, &zero, 1)) MLOG_ERROR("FAULT: open file false:%s", file);
    return;
  }
  MLOG_INFO("SCREEN: the file exist: %s", file);
  // A shorter file overwrites only the first entries.
  std::uint8_t bytes[SCREEN_MOSAIC_MODE_BYTES];
  // The buffer is filled with the current entries first, so a short read changes only what it
  // covers: a 4-byte file replaces entries 0 and 1, and the rest convert back to the values they
  // had.
  for (int i = 0; i < SCREEN_OUTPUT_NUM; ++i) MIO_StoreU16(bytes + 2 * i, MosicModeID[i]);
  if (MIO_ReadRegularFile(file, bytes, sizeof bytes) < 0) {
    MLOG_ERROR("FAULT: open file false:%s", file);
    return;
  }
  for (int i = 0; i < SCREEN_OUTPUT_NUM; ++i) MosicModeID[i] = MIO_LoadU16(bytes + 2 * i);
}

// Writes all SCREEN_OUTPUT_NUM entries whatever OutInterfaceNum is, so the file has a fixed length
// and an entry's position is its output index.
void BUSL_ScreenManage::SaveMosicModeID() {
  char file[320];
  RawFilePath(*this, SCREEN_MOSAIC_MODE_FILE, file, sizeof file);
  std::uint8_t bytes[SCREEN_MOSAIC_MODE_BYTES];
  for (int i = 0; i < SCREEN_OUTPUT_NUM; ++i) MIO_StoreU16(bytes + 2 * i, MosicModeID[i]);
  if (!MIO_WriteFileAtomic(file, bytes, sizeof bytes))
    MLOG_ERROR("FAULT: open file false:%s", file);
}

void BUSL_ScreenManage::BUSL_LoadPlayPGMIndex() {
  char file[320];
  RawFilePath(*this, SCREEN_BLEND_INDEX_FILE, file, sizeof file);
  if (!MIO_FileExist(file)) {
    const std::uint8_t zero = 0;
    if (!MIO_WriteFileAtomic(file, &zero, 1)) MLOG_ERROR("FAULT: open file false:%s", file);
    return;
  }
  MLOG_INFO("SCREEN: the file exist: %s", file);
  std::uint8_t index = 0;
  const long long n = MIO_ReadRegularFile(file, &index, 1);
  if (n < 0) MLOG_ERROR("FAULT: open file false:%s", file);
  // An emptied file reads as 0 bytes and a failed read is negative. Both leave PlayPGMIndex alone,
  // and any non-zero byte selects the second scene list as the program.
  if (n == 1) PlayPGMIndex = index != 0;
}

void BUSL_ScreenManage::BUSL_SavePlayPGMIndex() {
  char file[320];
  RawFilePath(*this, SCREEN_BLEND_INDEX_FILE, file, sizeof file);
  const std::uint8_t index = PlayPGMIndex ? 1 : 0;
  if (!MIO_WriteFileAtomic(file, &index, 1)) MLOG_ERROR("FAULT: open file false:%s", file);
}

void BUSL_ScreenManage::BUSL_AddPathToCleanList(const char *file_path) {
  if (file_path == nullptr) {
    MLOG_ERROR("FAULT: file_path is NULL");
    return;
  }
  ZListClass *list = gpBoxManage != nullptr ? gpBoxManage->pCleanDataList : nullptr;
  if (list == nullptr) return;
  // A linear search keeps each path in the list once, so a repeated call changes nothing and one
  // removal is enough.
  for (int i = 0; i < list->count; ++i) {
    ZNodeClass *node = list->SearchNode(i);
    if (node != nullptr && node->content != nullptr &&
        std::strcmp(static_cast<const char *>(node->content), file_path) == 0)
      return;
  }
  auto *copy = static_cast<char *>(MIO_Malloc(kCleanPathSize));
  if (copy == nullptr) {
    MLOG_ERROR("FAULT: path is NULL");
    return;
  }
  // The node needs its own copy, as the caller's string may not last. The copy holds at most 511
  // characters and the terminator.
  std::snprintf(copy, kCleanPathSize, "%s", file_path);
  ZNodeClass *node = ZNodeClassCreateSimple(copy, ZNodeNodeContentCommonDispose);
  if (node == nullptr) {
    // The node would have owned the copy and released it through its dispose function. Without a
    // node it has to be freed here.
    MIO_Free(copy);
    return;
  }
  list->AppendNode(node);
}

void BUSL_ScreenManage::BUSL_RemovePathToCleanList(const char *file_path) {
  ZListClass *list = gpBoxManage != nullptr ? gpBoxManage->pCleanDataList : nullptr;
  if (list == nullptr || file_path == nullptr) return;
  for (int i = 0; i < list->count; ++i) {
    ZNodeClass *node = list->SearchNode(i);
    if (node == nullptr || node->content == nullptr ||
        std::strcmp(static_cast<const char *>(node->content), file_path) != 0)
      continue;
    // The node is unlinked first and then disposed, which releases its path. Returning at once
    // matters, since the positions after i have shifted.
    list->DeleteNode(node);
    node->Dispose();
    return;
  }
}

// With PlayPGMIndex false, the program is entry 0 and the preview entry 1; flipping the flag swaps
// both roles without moving a scene list. Null for another scene, and also for a list that Init
// could not create.
BUSL_ScenePlayManage *BUSL_ScreenManage::SceneOf(Layer_Status_t scene) const {
  const int pgm = PlayPGMIndex ? 1 : 0;
  if (scene == LAYER_IN_PGM) return ScenePlayManage[pgm];
  if (scene == LAYER_IN_PVW) return ScenePlayManage[1 - pgm];
  return nullptr;
}

en_err_code _SendOutputFeatherSideInScreen(BUSL_ScreenManage *screen, std::uint8_t index,
                                           int side) {
  if (screen == nullptr || index >= SCREEN_OUTPUT_NUM || side < 0 || side >= FEATHER_SIDE_NUM)
    return ACK_MANAGE_RAM_ERROR;
  // The record must already have been computed by _GetOutputInfoInScreen: the width, and the
  // interface id that chooses the channels, are read from it.
  const output_info_t &output = screen->outputInfos[index];
  const std::uint32_t width = output.featherInfo[side].width;
  MIO_UniqueBuffer<std::uint16_t> map;
  // A side of width 0 gets no map, but the walk below still runs with a null one. Otherwise the
  // map takes two bytes per ramp pixel, so a width of 100 needs 200 bytes.
  if (width != 0) {
    map.reset(static_cast<std::uint16_t *>(MIO_Malloc(width * sizeof(std::uint16_t))));
    if (map == nullptr) {
      MLOG_ERROR("FAULT: feather map of %u is NULL", width);
      return ACK_MANAGE_RAM_ERROR;
    }
    // An unfilled map would put whatever the memory held on the card.
    const en_err_code computed =
        _CalcFeatherGammaMap(static_cast<std::uint8_t>(side), output, map.get());
    if (computed != ACK_OK) return computed;
  }
  // The offsets start at 0 on each call, so a left or right band begins at the first map entry and
  // continues from strip to strip.
  screen_feather_walk_t walk{side, 0, 0};
  // The map is freed when this function returns, so the callback must not keep the pointer.
  return screen->BUSL_ForeachInterfaceSubChannel(output.interfaceId, index, &walk, map.get(),
                                                 _SetInterfaceFeatherInScreen);
}
