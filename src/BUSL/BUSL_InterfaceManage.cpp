// The interface manager: one record per connector position with the fourteen setting
// objects of its interface, the record's leaf lock, creation and deletion, the output
// signal state, the input-backup relation, the copy-mode reads and writes; the
// input-capture listener is started here (BUSL_InterfaceCapture.cpp).
#include "BUSL_InterfaceManage.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "BUSL_BackBoardManage.h"
#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_InterfaceInternal.h"
#include "BUSL_LayerManage.h"
#include "DAT_ProtocolInterface.h"
#include "MIO_JSON.h"
#include "MIO_Log.h"
#include "MIO_Pthread_Lock.h"
#include "MIO_SDFile.h"
#include "nq_sigslot.h"

namespace busl_interface {

// The bounds here are those of the ConnectorData index, slot * 4 + connector, with four connectors
// to a slot and one split. BUSL_InterfaceHold makes no check of its own, so ids from outside pass
// through this test, or an equal one, before a record is held.
bool ValidTriple(const char *what, std::uint8_t slot, std::uint8_t connector, std::uint8_t split) {
  if (slot < SLOT_NUM && connector < 4 && split == 0) return true;
  MLOG_ERROR("%s: interface id info Error: slotId = %d, connectorId = %d, splitId = %d", what, slot,
             connector, split);
  return false;
}

bool ValidHdrTriple(const char *what, std::uint8_t slot, std::uint8_t connector,
                    std::uint8_t split) {
  if (slot < SLOT_NUM && connector < 4 && split == 0) return true;
  MLOG_ERROR("%s: interface id info Error: slot_id = %d, connector_id = %d, split_id = %d", what,
             slot, connector, split);
  return false;
}

// The live flag and the model are read under one hold, so they belong together, but the answer is
// a snapshot: the interface may be deleted once this returns. *model is left as it was when the
// answer is false.
bool LiveModel(BUSL_InterfaceManage &m, std::uint8_t slot, std::uint8_t connector,
               const char *what, std::uint16_t *model) {
  BUSL_InterfaceHold hold(m, slot, connector);
  if (!hold.record().IsCreate) {
    MLOG_ERROR("%s: the interface has been deleted.", what);
    return false;
  }
  *model = hold.record().modelID;
  return true;
}

// A null object answers false without a log line, which lets callers pass a class whose template
// could not be made. A failed write leaves the new values in memory, and most callers here go on
// after the logged fault.
bool Save(DAT_DataClass *data) {
  if (data == nullptr) return false;
  if (data->Save(BUSL_DeviceSaveList())) return true;
  MLOG_ERROR("FAULT: %s not saved", data->dataFileName != nullptr ? data->dataFileName : "?");
  return false;
}

// Answers false both without a device manager and when the manager cannot give the record, so a
// caller that goes on regardless should hand in a zeroed record, as BUSL_CreateAndLoadInterface
// does.
bool SlotRecord(std::uint8_t slot, slot_info_t *out) {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  return device != nullptr && device->BUSL_GetSlotInfoFromData(slot, out) == ACK_OK;
}

}  // namespace busl_interface

using busl_interface::Save;
using busl_interface::TimingFromData;
using busl_interface::ValidTriple;

namespace {

// Handed to every guard on a record's lock, whether taken through BUSL_InterfaceHold or directly
// by the two timing converters below.
constexpr const char *kLockName = "InterfaceRecord";

// The timing keys an output's signal state moves between preset and actual timing
// ("compatMode" stays).
constexpr const char *kTimingTopKeys[] = {"interlaced", "refresh"};
// Crossed with the five side keys this gives ten values, and with the two top keys twelve. They
// are the thirteen fields of TimingFromData less "compatMode".
constexpr const char *kTimingSides[] = {"horizontal", "vertical"};
constexpr const char *kTimingSideKeys[] = {"totalTime", "sync", "addTime", "frontPorch",
                                           "syncPolarity"};

// Becomes the first two hex digits of an interface's directory name. Both places that build that
// name call this, so that loading looks where saving writes; a DeviceID above 255 keeps its low
// byte only.
std::uint8_t DeviceByte() {
  return gpBoxManage != nullptr ? static_cast<std::uint8_t>(gpBoxManage->DeviceID) : 0;
}

}  // namespace

// Must stay in step with TimingToData, key for key. Values are cut to the width of the packed
// field, so a stored 65536 would read as 0 in a 16-bit one. "addTime" is the active size, not a
// blanking part.
void busl_interface::TimingFromData(DAT_DataClass &d, video_timing_t &t) {
  t.interlaced = static_cast<std::uint8_t>(d.GetInt("interlaced", 0));
  t.HTotal = static_cast<std::uint16_t>(d.GetObjectInt("horizontal", "totalTime", 0));
  t.HSync = static_cast<std::uint16_t>(d.GetObjectInt("horizontal", "sync", 0));
  t.HActive = static_cast<std::uint16_t>(d.GetObjectInt("horizontal", "addTime", 0));
  t.HFrontporch = static_cast<std::uint16_t>(d.GetObjectInt("horizontal", "frontPorch", 0));
  t.HPolarity = static_cast<en_sync_polarity>(d.GetObjectInt("horizontal", "syncPolarity", 0));
  t.VTotal = static_cast<std::uint16_t>(d.GetObjectInt("vertical", "totalTime", 0));
  t.VSync = static_cast<std::uint16_t>(d.GetObjectInt("vertical", "sync", 0));
  t.VActive = static_cast<std::uint16_t>(d.GetObjectInt("vertical", "addTime", 0));
  t.VFrontporch = static_cast<std::uint16_t>(d.GetObjectInt("vertical", "frontPorch", 0));
  t.VPolarity = static_cast<en_sync_polarity>(d.GetObjectInt("vertical", "syncPolarity", 0));
  // The refresh rate is in hundredths of a hertz: 6000 is 60.00 Hz, and 16 bits reach up to 655.35
  // Hz.
  t.freq = static_cast<std::uint16_t>(d.GetInt("refresh", 0));
  t.CompatMode = static_cast<std::uint8_t>(d.GetInt("compatMode", 0));
}

namespace {

// The inverse of TimingFromData, "compatMode" included. It changes the object in memory only and
// takes no lock: the caller holds the record's lock where there is one, and saves afterwards.
void TimingToData(const video_timing_t &t, DAT_DataClass &d) {
  d.SetInt("interlaced", t.interlaced);
  d.SetObjectInt("horizontal", "totalTime", t.HTotal);
  d.SetObjectInt("horizontal", "sync", t.HSync);
  d.SetObjectInt("horizontal", "addTime", t.HActive);
  d.SetObjectInt("horizontal", "frontPorch", t.HFrontporch);
  d.SetObjectInt("horizontal", "syncPolarity", static_cast<int>(t.HPolarity));
  d.SetObjectInt("vertical", "totalTime", t.VTotal);
  d.SetObjectInt("vertical", "sync", t.VSync);
  d.SetObjectInt("vertical", "addTime", t.VActive);
  d.SetObjectInt("vertical", "frontPorch", t.VFrontporch);
  d.SetObjectInt("vertical", "syncPolarity", static_cast<int>(t.VPolarity));
  d.SetInt("refresh", t.freq);
  d.SetInt("compatMode", t.CompatMode);
}

}  // namespace

// Each row ties a member of BUSL_InterfaceData to its template and to its value file inside the
// interface's directory. Init, the destructor, RecordOf and FileOf all walk this table, so a class
// is created, disposed, found and named by its row alone. There must be exactly
// INTERFACE_CLASS_NUM rows: a shorter list would compile and leave rows with a null member
// pointer, which the loops would then apply.
const BUSL_InterfaceManage::ClassFile BUSL_InterfaceManage::kClassFiles[INTERFACE_CLASS_NUM] = {
    {&BUSL_InterfaceData::idData, "./node/interfaceId.json", "interfaceId.json"},
    {&BUSL_InterfaceData::generalData, "./node/interfaceGeneral.json", "general.json"},
    {&BUSL_InterfaceData::color_depth_data, "./node/interfaceColorDepth.json", "colorDepth.json"},
    {&BUSL_InterfaceData::color_space_data, "./node/interfaceColorSpace.json", "colorSpace.json"},
    {&BUSL_InterfaceData::color_range_data, "./node/interfaceColorRange.json", "colorRange.json"},
    {&BUSL_InterfaceData::format_mapping, "./node/interfaceFormatMapping.json",
     "formatMapping.json"},
    {&BUSL_InterfaceData::hdr_data, "./node/interfaceHDR.json", "HDR.json"},
    {&BUSL_InterfaceData::HDCPData, "./node/interfaceHDCP.json", "HDCP.json"},
    {&BUSL_InterfaceData::presetTimingData, "./node/interfacePresetTiming.json",
     "presetTiming.json"},
    {&BUSL_InterfaceData::actualTimingData, "./node/interfaceActualTiming.json",
     "actualTiming.json"},
    {&BUSL_InterfaceData::cropData, "./node/interfaceCrop.json", "crop.json"},
    {&BUSL_InterfaceData::cutoutGeneralData, "./node/interfaceCutoutGeneral.json",
     "cutoutGeneral.json"},
    {&BUSL_InterfaceData::imageQualityData, "./node/interfaceImageQuality.json",
     "imageQuality.json"},
    {&BUSL_InterfaceData::testPatternData, "./node/interfaceTestPattern.json", "testPattern.json"},
};

// Slot 3, connector 2 gives record 3 * 4 + 2 = 14. The ids are not checked here, so the caller
// must have done it. The guard is built from record_.lock, so record_ has to be initialised before
// guard_; the record stays locked for as long as this object lives.
BUSL_InterfaceHold::BUSL_InterfaceHold(BUSL_InterfaceManage &manage, std::uint8_t slotID,
                                       std::uint8_t connectorID)
    : record_(manage.ConnectorData[slotID * 4 + connectorID]), guard_(record_.lock, kLockName) {}

// Uses the non-throwing new, so lack of memory shows as an empty pointer and a log line instead of
// an exception; the caller has to test the result. The manager has no setting objects until Init
// has run.
std::unique_ptr<BUSL_InterfaceManage> BUSL_CreateInterfaceManageStruct() {
  std::unique_ptr<BUSL_InterfaceManage> manage(new (std::nothrow) BUSL_InterfaceManage());
  if (!manage) MLOG_ERROR("%s: BUSL_InterfaceManage is NULL", __func__);
  return manage;
}

BUSL_InterfaceManage *BUSL_RootInterfaces() {
  return gpBoxManage != nullptr ? gpBoxManage->InterfaceManage.get() : nullptr;
}

// The records own the objects Init made. A null entry is a class whose template could not be read
// and is skipped. No record lock is taken, so nothing else may be using the manager by now.
BUSL_InterfaceManage::~BUSL_InterfaceManage() {
  for (BUSL_ConnectorData &record : ConnectorData) {
    for (BUSL_InterfaceData &interface : record.InterfaceData) {
      for (const ClassFile &c : kClassFiles) {
        DAT_DataClass *&data = interface.*c.field;
        if (data != nullptr) data->Dispose();
        data = nullptr;
      }
    }
  }
}

// The object knows two files: `filename` is the shared template, read by Init(), and
// `dataFileName` is the interface's own value file. Only the template is read here; stored values
// come later through _LoadDataClassInInterface. The caller owns the object returned.
DAT_DataClass *BUSL_InterfaceManage::_initDataClassInInterface(std::uint32_t interfaceId,
                                                               const char *nodeFilePath,
                                                               const char *dataFileName) const {
  if (nodeFilePath == nullptr || dataFileName == nullptr) return nullptr;
  // A template that is missing or does not parse leaves the class out (null), so its
  // operations answer 19 instead of saving and answering for an object with no keys.
  DAT_DataClass *data = DAT_DataClassCreate();
  if (data != nullptr) {
    // The template's path has to be in place before Init(), which reads it.
    std::snprintf(data->filename, sizeof data->filename, "%s", nodeFilePath);
    if (!data->Init()) {
      data->Dispose();
      data = nullptr;
    }
  }
  if (data == nullptr) {
    MLOG_ERROR("FAULT: POINT: DAT_DataClass %s is NULL", nodeFilePath);
    return nullptr;
  }
  char dir[320];
  // The id packs slot, connector and split into one byte each: 0x030200 is slot 3, connector 2,
  // split 0, and each cast keeps just the low byte after the shift. The directory is built from
  // `path`, which must therefore be set before any object is made.
  InterfaceDirectory(static_cast<std::uint8_t>(interfaceId >> 16),
                     static_cast<std::uint8_t>(interfaceId >> 8),
                     static_cast<std::uint8_t>(interfaceId), dir, sizeof dir);
  if (data->dataFileName != nullptr)
    std::snprintf(data->dataFileName, DAT_DataClass::kDataFileNameSize, "%s%s", dir, dataFileName);
  return data;
}

// Composes the same directory name as InterfaceDirectory, which the value file's path was built
// from; a change to one format needs the same change in the other. The caller holds the record's
// lock. False covers a null argument as well as a file that could not be loaded, and the caller
// then falls back to defaults.
bool BUSL_InterfaceManage::_LoadDataClassInInterface(const char *interfacePath, std::uint8_t slotID,
                                                     std::uint8_t connectorID, std::uint8_t splitID,
                                                     DAT_DataClass *dataInInterface,
                                                     const char *dataFileName) {
  if (interfacePath == nullptr || dataInInterface == nullptr || dataFileName == nullptr)
    return false;
  char file[DAT_DataClass::kDataFileNameSize];
  std::snprintf(file, sizeof file, "%sInterface%02x%02x%02x%02x/%s", interfacePath, DeviceByte(),
                slotID, connectorID, splitID, dataFileName);
  return dataInInterface->LoadDataFromJSON(file);
}

// Builds every record before the protocol interface is initialised and the capture listener is
// started. A null directory leaves everything as it was, and no listener is started.
void BUSL_InterfaceManage::Init(const char *data_dir) {
  if (data_dir == nullptr) {
    MLOG_ERROR("%s: NULL check Error", __func__);
    return;
  }
  // Comes first because each object made below composes its value file's path from it. The
  // directory must end in its own separator, as none is added later.
  std::snprintf(path, sizeof path, "%s", data_dir);
  for (int r = 0; r < INTERFACE_CONNECTOR_NUM; ++r) {
    const auto slot = static_cast<std::uint8_t>(r / 4);
    const auto connector = static_cast<std::uint8_t>(r % 4);
    BUSL_InterfaceHold hold(*this, slot, connector);
    // No interface is live after Init; BUSL_CreateAndLoadInterface raises the flag connector by
    // connector.
    hold.record().IsCreate = 0;
    BUSL_InterfaceData &interface = hold.data();
    interface.slotID = slot;
    interface.connectorID = connector;
    interface.splitID = 0;
    // Shifts bind tighter than the bitwise or: slot 3 and connector 2 give 0x030000 | 0x0200 =
    // 0x030200, the form _initDataClassInInterface takes apart again. The split byte stays 0.
    const std::uint32_t id = static_cast<std::uint32_t>(slot) << 16 | connector << 8;
    for (const ClassFile &c : kClassFiles) {
      DAT_DataClass *&data = interface.*c.field;
      // On a second Init the pointer still holds the earlier object, which would leak if it were
      // merely overwritten.
      if (data != nullptr) data->Dispose();
      data = _initDataClassInInterface(id, c.node, c.file);
    }
    if (interface.idData != nullptr) {
      // The ids are set in memory only; the id file is written when the interface is created.
      interface.idData->SetInt("slotId", slot);
      interface.idData->SetInt("connectorId", connector);
      interface.idData->SetInt("splitId", 0);
    }
    // crop_info is a plain copy of the crop object's values, so it has to be refilled whenever the
    // object is loaded or reset. Here it takes the template's values.
    if (interface.cropData != nullptr)
      interface_crop_datatostruct(interface.cropData, &hold.record().crop_info);
  }
  DAT_Protocol_Interface_Init();
  // Started last, when the records it may look into have their objects.
  thread_CaptureInput = busl_interface::StartCaptureListener();
}

// Finds the owner by the object's address, comparing it with every class of every record. None
// means the object stands outside the records. The pointers are read without the locks, which
// relies on them staying as Init set them.
BUSL_ConnectorData *BUSL_InterfaceManage::RecordOf(const DAT_DataClass *data) {
  if (data == nullptr) return nullptr;
  for (BUSL_ConnectorData &record : ConnectorData)
    for (const ClassFile &c : kClassFiles)
      if (record.InterfaceData[0].*c.field == data) return &record;
  return nullptr;
}

// Takes no lock: callers hold the record that owns both sides. A missing width or height reads as
// CROP_RATIO_FULL and a missing offset as 0, so an object without these keys describes the whole
// picture and not an empty one.
en_err_code BUSL_InterfaceManage::interface_crop_datatostruct(DAT_DataClass *cropData,
                                                              input_crop_info_t *p_crop_info) {
  if (cropData == nullptr || p_crop_info == nullptr) return ACK_MANAGE_RAM_ERROR;
  p_crop_info->cropEn = static_cast<std::uint8_t>(cropData->GetInt("enable", 0));
  p_crop_info->cropXRatio = static_cast<std::uint32_t>(cropData->GetInt("xRatio", 0));
  p_crop_info->cropYRatio = static_cast<std::uint32_t>(cropData->GetInt("yRatio", 0));
  p_crop_info->cropWRatio =
      static_cast<std::uint32_t>(cropData->GetInt("widthRatio", CROP_RATIO_FULL));
  p_crop_info->cropHRatio =
      static_cast<std::uint32_t>(cropData->GetInt("heightRatio", CROP_RATIO_FULL));
  return ACK_OK;
}

// Finds the record that owns the object and locks it for the read, so the thirteen values come
// from one moment. An object of no record has no such lock and is read as it is. Code that already
// holds the record uses TimingFromData instead.
en_err_code BUSL_InterfaceManage::func_timingDataToStruct(DAT_DataClass *dataTiming,
                                                          video_timing_t *structTiming) {
  if (dataTiming == nullptr || structTiming == nullptr) return ACK_MANAGE_RAM_ERROR;
  BUSL_ConnectorData *owner = RecordOf(dataTiming);
  if (owner == nullptr) {
    TimingFromData(*dataTiming, *structTiming);
    return ACK_OK;
  }
  MIO_LockGuard lock(owner->lock, kLockName);
  TimingFromData(*dataTiming, *structTiming);
  return ACK_OK;
}

// The way back from func_timingDataToStruct, with the same choice between locked and plain access.
// Setting and saving happen under one lock, so no other holder of the record changes the object
// between the two. A failed save is logged by Save and the answer is still ACK_OK.
en_err_code BUSL_InterfaceManage::func_copy_timing_struct_2_data(
    const video_timing_t *str_timing, DAT_DataClass *data_preset_timing) {
  if (str_timing == nullptr || data_preset_timing == nullptr) return ACK_MANAGE_RAM_ERROR;
  BUSL_ConnectorData *owner = RecordOf(data_preset_timing);
  if (owner == nullptr) {
    TimingToData(*str_timing, *data_preset_timing);
    Save(data_preset_timing);
    return ACK_OK;
  }
  MIO_LockGuard lock(owner->lock, kLockName);
  TimingToData(*str_timing, *data_preset_timing);
  Save(data_preset_timing);
  return ACK_OK;
}

// The high byte is a category and the low byte an index within it. 0x0003 gives 3, 0x0103 gives
// 0x23 and 0x0202 gives 0x13. An index past its category's end (0x0008, 0x0206) or a category
// above 2 gives 0x200, so 0xFFFF does too.
std::uint16_t BUSL_InterfaceManage::_output_test_mode_convert(std::uint16_t test_mode) {
  constexpr std::uint16_t kNone = 0x200;
  // Not a plain offset: indexes 2 and 3 are crossed, 0x0202 giving 0x13 and 0x0203 giving 0x12, so
  // the table cannot be replaced by adding 0x10.
  constexpr std::uint16_t kCategory2[] = {0x10, 0x11, 0x13, 0x12, 0x14, 0x15};
  const unsigned category = test_mode >> 8;
  const unsigned index = test_mode & 0xFF;
  switch (category) {
    case 0:
      return index < 8 ? static_cast<std::uint16_t>(index) : kNone;
    case 1:
      return index < 8 ? static_cast<std::uint16_t>(0x20 + index) : kNone;
    case 2:
      return index < std::size(kCategory2) ? kCategory2[index] : kNone;
    default:
      return kNone;
  }
}

namespace {

// The preset timings a connector starts with when it has none stored: progressive, 60.00 Hz,
// positive polarity, by card kind and connector capacity.
#define QUELMAR_TIMING(h_add, h_total, h_front, h_sync, v_add, v_total, v_front, v_sync) \
  "{\"interlaced\":0,\"refresh\":6000,\"horizontal\":{\"addTime\":" #h_add               \
  ",\"totalTime\":" #h_total ",\"frontPorch\":" #h_front ",\"sync\":" #h_sync            \
  ",\"syncPolarity\":0},\"vertical\":{\"addTime\":" #v_add ",\"totalTime\":" #v_total    \
  ",\"frontPorch\":" #v_front ",\"sync\":" #v_sync ",\"syncPolarity\":0}}"
// Totals include blanking, and the back porch is not stored but follows: 2080 - 1920 - 48 - 32 =
// 80 pixels. 2080 x 1111 at 60 Hz needs about 138.7 MHz, against 148.5 MHz for the 2200 x 1125
// raster of the output default below.
constexpr const char *_gDefault_Input_Timing = QUELMAR_TIMING(1920, 2080, 48, 32, 1080, 1111, 3, 5);
constexpr const char *_gDefault_Input4K1K_Timing =
    QUELMAR_TIMING(3840, 4000, 48, 32, 1080, 1111, 3, 10);
constexpr const char *_gDefault_Input4K2K_Timing =
    QUELMAR_TIMING(3840, 4000, 48, 32, 2160, 2222, 3, 5);
constexpr const char *_gDefault_Output_Timing =
    QUELMAR_TIMING(1920, 2200, 88, 44, 1080, 1125, 4, 5);
constexpr const char *_gDefault_Output4K1K_Timing =
    QUELMAR_TIMING(3840, 4000, 48, 32, 1080, 1111, 3, 10);
// 4400 x 2250 at 60 Hz is a 594 MHz pixel clock, four times that of the 1080-line output default,
// while the input default of the same size gets by with 4000 x 2222, about 533 MHz.
constexpr const char *_gDefault_Output4K2K_Timing =
    QUELMAR_TIMING(3840, 4400, 176, 88, 2160, 2250, 8, 10);
#undef QUELMAR_TIMING

// The models treated apart here. The first two are forced to 10-bit YUV at creation; kSdi3gOutput
// also starts with HDCP disabled, and kFibreOutput is set up even when its connector is in the
// no-output mode. The others matter for the numbers in connector names only.
constexpr std::uint16_t kSdi3gOutput = 0x774E;
constexpr std::uint16_t kFibreOutput = 0x774F;
constexpr std::uint16_t kTripleOutput = 0x7747;
constexpr std::uint16_t kQOutputs[] = {0x774C, 0x774D};

// Judges by the card type in the slot record, unlike IsOutputSlot, which goes by the slot number
// alone.
bool IsOutputKind(en_slot_card_type type) {
  return type == EN_CARD_OUTPUT || type == EN_CARD_MVR || type == EN_CARD_AUX;
}

// The default timing of a connector; none where the card kind or capacity has none.
const char *DefaultTiming(en_slot_card_type type, en_intreaface_capacity_mode capacity) {
  // Decided before the capacity is looked at, so an MVR card gets 1920 x 1080 whatever its
  // connector reports.
  if (type == EN_CARD_MVR) return _gDefault_Output_Timing;
  const bool input = type == EN_CARD_INPUT;
  if (!input && type != EN_CARD_OUTPUT && type != EN_CARD_AUX) return nullptr;
  // AUX connectors share the output defaults: a dual-link one starts at 3840 x 1080 in the 4000 x
  // 1111 raster. For any other capacity the null answer makes creation leave the preset timing
  // untouched.
  switch (capacity) {
    case EN_INTERFACE_SL:
      return input ? _gDefault_Input_Timing : _gDefault_Output_Timing;
    case EN_INTERFACE_DL:
      return input ? _gDefault_Input4K1K_Timing : _gDefault_Output4K1K_Timing;
    case EN_INTERFACE_4K:
      return input ? _gDefault_Input4K2K_Timing : _gDefault_Output4K2K_Timing;
    default:
      return nullptr;
  }
}

// The number an output connector's name carries: the models whose connectors mirror in
// pairs count only the connectors that show a picture of their own.
int OutputNameNumber(std::uint16_t model, std::uint8_t connector) {
  // On this model connector 1 is named 1 and connector 3 is named 2; connectors 0 and 2 fall
  // through to the plain count and give 1 and 3.
  if (model == kTripleOutput && (connector == 1 || connector == 3)) return connector == 1 ? 1 : 2;
  // On these models connectors 2 and 3 are numbered 1 and 2, the same numbers that connectors 0
  // and 1 get from the plain count.
  for (std::uint16_t q : kQOutputs)
    if (model == q && (connector == 2 || connector == 3)) return connector == 2 ? 1 : 2;
  return connector + 1;
}

// The general setting a connector starts with: its name, and for inputs the name as
// hexadecimal text. Slot numbers count from each kind's first slot.
void GeneralDefaults(DAT_DataClass &general, en_slot_card_type type, std::uint16_t model,
                     std::uint8_t slot, std::uint8_t connector) {
  char name[64] = {};
  int kind = INTERFACE_IDLE;
  switch (type) {
    case EN_CARD_INPUT:
      // Both numbers are shown from 1: the third input slot's first connector becomes "Input 3-1".
      std::snprintf(name, sizeof name, "Input %d-%d", slot - INPUT_SLOT_FIRST + 1, connector + 1);
      kind = INTERFACE_INPUT;
      break;
    case EN_CARD_OUTPUT:
      std::snprintf(name, sizeof name, "Output %d-%d", slot - OUTPUT_SLOT_FIRST + 1,
                    OutputNameNumber(model, connector));
      kind = INTERFACE_OUTPUT;
      break;
    case EN_CARD_AUX:
      std::snprintf(name, sizeof name, "AUX %d-%d", 1, connector + 1);
      kind = INTERFACE_AUX_OUTPUT;
      break;
    case EN_CARD_MVR:
      // MVR cards are counted from the first output slot, like output cards, so the number is the
      // position among those slots and not a count of MVR cards.
      std::snprintf(name, sizeof name, "MVR %d-%d", slot - OUTPUT_SLOT_FIRST + 1, connector + 1);
      kind = INTERFACE_MVR_OUTPUT;
      break;
    default:
      // A card of another kind keeps the template's name and type; INTERFACE_IDLE is never stored
      // from here.
      return;
  }
  general.SetString("name", name);
  if (type == EN_CARD_INPUT) {
    // Two hex digits for each byte of the name plus the terminator: 2 * 64 + 1 = 129 characters,
    // enough for the longest name the buffer can hold.
    char hex[2 * sizeof name + 1] = {};
    ascii_stringtohex(name, hex, sizeof hex);
    general.SetString("nameGB2312", hex);
  }
  general.SetInt("type", kind);
}

// Keeps the file names in kClassFiles alone, so that creation loads from the very name Init gave
// the object. A field without a row gives an empty name.
const char *FileOf(BUSL_InterfaceClass field) {
  for (const BUSL_InterfaceManage::ClassFile &c : BUSL_InterfaceManage::kClassFiles)
    if (c.field == field) return c.file;
  return "";
}

// Logs a push the card refused; creation goes on.
void Pushed(en_err_code result, const char *what, const char *push) {
  if (result != ACK_OK) MLOG_ERROR("FAULT: %s: %s ERROR", what, push);
}

}  // namespace

// Every class but the id class comes from its file when `load_en` asks and the file reads;
// otherwise it starts from its template, takes the defaults of this card and connector
// and is written at once. The record's lock is held while classes are read and set, and
// let go for each push, as the pushes take it themselves.
en_err_code BUSL_InterfaceManage::BUSL_CreateAndLoadInterface(std::uint8_t slotID,
                                                              std::uint8_t connectorID,
                                                              std::uint8_t splitID,
                                                              std::uint16_t modelID,
                                                              std::uint8_t load_en) {
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  {
    // Test and mark are made under one hold, so of two creations running at once only one gets
    // past. The flag is up before any setting is loaded, and the model is stored with it, so
    // LiveModel never pairs a live flag with the previous card's model.
    BUSL_InterfaceHold hold(*this, slotID, connectorID);
    if (hold.record().IsCreate) {
      MLOG_ERROR("%s: the interface has been created.", __func__);
      return ACK_MANAGE_RAM_ERROR;
    }
    hold.record().IsCreate = 1;
    hold.record().modelID = modelID;
  }
  // An unreadable record is logged and creation goes on with the zeroed one. The record is copied
  // once, so all decisions below rest on the same card type, work mode and capacity.
  slot_info_t slot{};
  if (!busl_interface::SlotRecord(slotID, &slot))
    MLOG_ERROR("FAULT: %s: slot record of %d not read", __func__, slotID);
  const en_slot_card_type type = slot.cardType;
  const card_connectors_info_t connector = slot.connectors[connectorID];
  const bool input = type == EN_CARD_INPUT;
  // An output connector that is neither main nor copy stays marked as created, but none of its
  // settings are loaded, saved or pushed, and the answer is ACK_OK. Inputs are not held back here,
  // whatever their work mode.
  if (IsOutputKind(type) && connector.workMode != EN_INTERFACE_MAIN &&
      connector.workMode != EN_INTERFACE_COPY &&
      !(modelID == kFibreOutput && connector.workMode == EN_INTERFACE_NO_OUT)) {
    MLOG_INFO("this interface is not MAIN output.");
    return ACK_OK;
  }

  // Reads the class from its file, or gives it its template's values and this card's
  // defaults and writes it; true when read. The record may hold what a card of another
  // model left, as a deletion for a changed model resets nothing.
  const auto load_or_default = [&](BUSL_InterfaceHold &hold, BUSL_InterfaceClass field,
                                   auto &&defaults) {
    DAT_DataClass *data = hold.Class(field);
    // A class whose template could not be read at Init has no object: there is nothing to load,
    // set or save.
    if (data == nullptr) return false;
    // With load_en at 0 the stored file is not even opened, and the values written below replace
    // it. When the file is read the defaults are skipped, which is what preserves a stored choice.
    if (load_en != 0 &&
        _LoadDataClassInInterface(path, slotID, connectorID, splitID, data, FileOf(field)))
      return true;
    // The reset must come before the defaults, which it would otherwise overwrite. If the template
    // cannot be made, the old values stay and the defaults still go on top of them.
    if (!busl_interface::ResetToTemplate(*this, slotID, connectorID, field, *data))
      MLOG_ERROR("FAULT: %s: template of %s not read", __func__, FileOf(field));
    defaults(*data);
    Save(data);
    return false;
  };
  const auto none = [](DAT_DataClass &) {};

  {
    BUSL_InterfaceHold hold(*this, slotID, connectorID);
    // The id class is written from what Init put into it and never read back, so a stored id file
    // cannot move a record to another slot.
    Save(hold.data().idData);
    load_or_default(hold, &BUSL_InterfaceData::color_depth_data,
                    [&](DAT_DataClass &d) { d.SetInt("presetColorDepth", input ? 255 : 8); });
    load_or_default(hold, &BUSL_InterfaceData::color_space_data,
                    [&](DAT_DataClass &d) { d.SetInt("presetColorSpace", input ? 255 : 0); });
    load_or_default(hold, &BUSL_InterfaceData::color_range_data,
                    [&](DAT_DataClass &d) { d.SetInt("presetColorRange", input ? 255 : 1); });
    load_or_default(hold, &BUSL_InterfaceData::format_mapping,
                    [](DAT_DataClass &d) { d.SetInt("formatMapping", 0); });
    // These cards always start with 10-bit YUV, whatever was stored.
    if (modelID == kSdi3gOutput || modelID == kFibreOutput) {
      // Has to stand after the loads above, which would otherwise bring the stored depth and
      // colour space back. Saving again brings the value files into line with what the object now
      // holds.
      if (DAT_DataClass *depth = hold.data().color_depth_data) {
        depth->SetInt("presetColorDepth", 10);
        Save(depth);
      }
      if (DAT_DataClass *space = hold.data().color_space_data) {
        space->SetInt("presetColorSpace", 1);
        Save(space);
      }
    }
    // A name read from the file is kept; the generated one, "Output 1-2" for instance, is for a
    // connector without a stored general setting.
    load_or_default(hold, &BUSL_InterfaceData::generalData, [&](DAT_DataClass &d) {
      GeneralDefaults(d, type, modelID, slotID, connectorID);
    });
  }
  Pushed(Func_SetInterfaceImageInfo(slotID, connectorID, splitID), __func__,
         "Func_SetInterfaceImageInfo");
  Pushed(Func_SetInterface3GSDILevel(slotID, connectorID, splitID), __func__,
         "Func_SetInterface3GSDILevel");

  // Read from the card catalogue before the record is locked.
  const en_hdcp_state_t state = Func_GetCardDefaultHdcpState(slot.modelId, slotID, connectorID);
  {
    BUSL_InterfaceHold hold(*this, slotID, connectorID);
    // For the models named here, and kSdi3gOutput, HDCP starts disabled; all others keep the
    // template's "enable". The preset type comes from the card catalogue. None of this touches a
    // state that was read from the file.
    load_or_default(hold, &BUSL_InterfaceData::HDCPData, [&](DAT_DataClass &d) {
      if ((input && (modelID == 0x7706 || modelID == 0x7701)) ||
          (type == EN_CARD_OUTPUT && modelID == kSdi3gOutput))
        d.SetInt("enable", 0);
      d.SetInt("presetType", state);
      MLOG_INFO("****************************************");
      MLOG_INFO("card id[%x] slot[%d] cont[%d] conn_type[%d] hdcp_state[%d]", slot.modelId, slotID,
                connectorID, connector.type, state);
    });
  }
  Pushed(Func_SetInterfaceHDCP(slotID, connectorID, splitID), __func__, "Func_SetInterfaceHDCP");

  // The preset timing does not go through load_or_default: its default is applied as an update
  // through DAT_UpdateInterfacePresetTiming, which must run with the record let go.
  bool timing_loaded = false;
  {
    BUSL_InterfaceHold hold(*this, slotID, connectorID);
    DAT_DataClass *timing = hold.data().presetTimingData;
    timing_loaded = timing != nullptr && load_en != 0 &&
                    _LoadDataClassInInterface(path, slotID, connectorID, splitID, timing,
                                              FileOf(&BUSL_InterfaceData::presetTimingData));
  }
  if (timing_loaded) {
    Pushed(Func_SetInterfacePresetTiming(slotID, connectorID, splitID), __func__,
           "Func_SetInterfacePresetTiming");
    // Sets the signal state again as it stands: with a signal the actual timing takes over the
    // preset just loaded, without one it is zeroed. On an input slot the call logs that it is not
    // supported and changes nothing.
    BUSL_SetInterfaceOutputiSignal(slotID, connectorID, splitID,
                                   BUSL_GetInterfaceiSignal(slotID, connectorID, splitID) ? 1 : 0);
  } else if (const char *text = DefaultTiming(type, connector.capacityMode)) {
    {
      // The default names no "compatMode": that, too, comes from the template.
      BUSL_InterfaceHold hold(*this, slotID, connectorID);
      if (DAT_DataClass *timing = hold.data().presetTimingData)
        busl_interface::ResetToTemplate(*this, slotID, connectorID,
                                        &BUSL_InterfaceData::presetTimingData, *timing);
    }
    // The parsed tree belongs to this pointer and is only lent to the update. The block above has
    // ended by now, so the record is not locked during the call.
    MIO_JSONPtr timing(MIO_JSON_Parse(text));
    if (timing) DAT_UpdateInterfacePresetTiming(slotID, connectorID, splitID, timing.get());
  }

  {
    BUSL_InterfaceHold hold(*this, slotID, connectorID);
    // Crop has no defaults of its own for a card: without a stored file the template's values
    // stand. The next step refreshes crop_info in either case, so the copy follows the object
    // under the same hold.
    load_or_default(hold, &BUSL_InterfaceData::cropData, none);
    if (hold.data().cropData != nullptr)
      interface_crop_datatostruct(hold.data().cropData, &hold.record().crop_info);
    load_or_default(hold, &BUSL_InterfaceData::cutoutGeneralData, none);
  }
  Pushed(Func_SetInterfaceCutoutGeneral(slotID, connectorID, splitID), __func__,
         "Func_SetInterfaceCutoutGeneral");
  Pushed(func_set_interface_color_range(slotID, connectorID, splitID), __func__,
         "func_set_interface_color_range");

  {
    BUSL_InterfaceHold hold(*this, slotID, connectorID);
    load_or_default(hold, &BUSL_InterfaceData::imageQualityData, none);
  }
  Pushed(Func_SetInterfaceImageQuality(slotID, connectorID, splitID, 1), __func__,
         "Func_SetInterfaceImageQuality");

  {
    // No connector comes up showing a test pattern.
    BUSL_InterfaceHold hold(*this, slotID, connectorID);
    load_or_default(hold, &BUSL_InterfaceData::testPatternData, none);
    // Done after a successful load as well, so a pattern that was stored as enabled is switched
    // off in the object and in its file before the push below.
    if (DAT_DataClass *pattern = hold.data().testPatternData) {
      pattern->SetInt("enable", 0);
      pattern->SetInt("type", 65535);
      Save(pattern);
    }
  }
  Pushed(Func_SetInterfaceTestPattern(slotID, connectorID, splitID, 0), __func__,
         "Func_SetInterfaceTestPattern");

  // Carries the HDR setting out of the locked block as a tree of its own, because the update that
  // applies it must be called with the record let go.
  MIO_JSONPtr hdr;
  {
    BUSL_InterfaceHold hold(*this, slotID, connectorID);
    // Only input and output cards get a gamut here; MVR and AUX connectors keep the template's.
    load_or_default(hold, &BUSL_InterfaceData::hdr_data, [&](DAT_DataClass &d) {
      if (input || type == EN_CARD_OUTPUT)
        d.SetObjectInt("colorGamut", "presetColorGamut", input ? 255 : 1);
    });
    if (hold.data().hdr_data != nullptr) hdr.reset(hold.data().hdr_data->DataToJson());
  }
  if (hdr)
    Pushed(DAT_UpdateInterfaceHDR(slotID, connectorID, splitID, hdr.get(), nullptr), __func__,
           "DAT_UpdateInterfaceHDR");
  hdr.reset();

  // The device's stored dynamic-range switch decides the slot's bypass.
  if (BUSL_DeviceManage *device = BUSL_RootDevice())
    Pushed(device->BUSL_SetSlotHdrBypass(slot, nullptr), __func__, "BUSL_SetSlotHdrBypass");
  // Refused pushes have only been logged. An error is answered just for bad ids or an interface
  // that is already live.
  return ACK_OK;
}

// Works in a fixed order: the interface is marked as gone, then its settings are reset if asked,
// and the directory is removed last, since a reset that saves would otherwise put files back into
// it. With both switches at 0 only the flag changes, and the values stay for the next creation.
en_err_code BUSL_InterfaceManage::BUSL_DeleteInterface(std::uint8_t slotID,
                                                       std::uint8_t connectorID,
                                                       std::uint8_t splitID, std::uint8_t resetEn,
                                                       std::uint8_t rm_en) {
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  {
    BUSL_InterfaceHold hold(*this, slotID, connectorID);
    // Test and clearing share one hold, so a second deletion is turned away here before it resets
    // or removes anything.
    if (!hold.record().IsCreate) {
      MLOG_WARN("NO SUPPORT: the interface has been deleted.");
      return ACK_MANAGE_RAM_ERROR;
    }
    hold.record().IsCreate = 0;
  }
  en_err_code result = ACK_OK;
  if (resetEn) {
    using Reset = en_err_code (BUSL_InterfaceManage::*)(std::uint8_t, std::uint8_t, std::uint8_t);
    // The resets run in the order of the rows; the name beside each is there for the log only.
    static constexpr struct {
      Reset reset;
      const char *name;
    } kResets[] = {
        {&BUSL_InterfaceManage::BUSL_ResetInterfaceImageInfo, "BUSL_ResetInterfaceImageInfo"},
        {&BUSL_InterfaceManage::BUSL_ResetInterfaceTestPattern, "BUSL_ResetInterfaceTestPattern"},
        {&BUSL_InterfaceManage::BUSL_ResetInterfacePresetTiming, "BUSL_ResetInterfacePresetTiming"},
        {&BUSL_InterfaceManage::BUSL_ResetInterfaceActualTiming, "BUSL_ResetInterfaceActualTiming"},
        {&BUSL_InterfaceManage::BUSL_ResetInterfaceImageQuality, "BUSL_ResetInterfaceImageQuality"},
        {&BUSL_InterfaceManage::BUSL_ResetInterfaceCrop, "BUSL_ResetInterfaceCrop"},
        {&BUSL_InterfaceManage::BUSL_ResetInterfaceCutoutGeneral,
         "BUSL_ResetInterfaceCutoutGeneral"},
        {&BUSL_InterfaceManage::BUSL_ResetInterfaceHDCP, "BUSL_ResetInterfaceHDCP"},
        {&BUSL_InterfaceManage::BUSL_ResetInterfaceAOIAndFeather,
         "BUSL_ResetInterfaceAOIAndFeather"},
        {&BUSL_InterfaceManage::BUSL_ResetInterfaceHDR, "BUSL_ResetInterfaceHDR"},
    };
    for (const auto &r : kResets) {
      // A refused reset does not stop the loop, so the settings after it are still put back. Each
      // pass replaces the answer: the caller gets that of the last row, the HDR reset, and earlier
      // refusals are found in the log.
      result = (this->*r.reset)(slotID, connectorID, splitID);
      if (result != ACK_OK)
        MLOG_WARN("%s: %s of (%d, %d) answered %d", __func__, r.name, slotID, connectorID, result);
    }
  }
  if (rm_en) {
    char dir[320];
    InterfaceDirectory(slotID, connectorID, splitID, dir, sizeof dir);
    // Under the record's lock, so no save of this record lands half-way through the removal.
    // Links inside are removed, never followed, so nothing outside the directory goes.
    BUSL_InterfaceHold hold(*this, slotID, connectorID);
    if (!MIO_DeleteDirectory(dir)) MLOG_ERROR("FAULT: %s not removed", dir);
  }
  return result;
}

// A signal means that refresh, active width and active height of the actual timing are all
// non-zero: 6000, 1920 and 1080 count as one, and any single 0 does not. Bad ids and a missing
// object answer false without a log line, unlike the setter below.
bool BUSL_InterfaceManage::BUSL_GetInterfaceiSignal(std::uint8_t slotID, std::uint8_t connectorID,
                                                    std::uint8_t splitID) {
  if (slotID >= SLOT_NUM || connectorID >= 4 || splitID != 0) return false;
  BUSL_InterfaceHold hold(*this, slotID, connectorID);
  DAT_DataClass *actual = hold.data().actualTimingData;
  if (actual == nullptr) return false;
  return actual->GetInt("refresh", 0) != 0 &&
         actual->GetObjectInt("horizontal", "addTime", 0) != 0 &&
         actual->GetObjectInt("vertical", "addTime", 0) != 0;
}

// There is no separate signal flag: the state is expressed through the actual timing, which takes
// the preset's values for a non-zero iSignal and zeros otherwise. That is exactly what
// BUSL_GetInterfaceiSignal tests.
en_err_code BUSL_InterfaceManage::BUSL_SetInterfaceOutputiSignal(std::uint8_t slotID,
                                                                 std::uint8_t connectorID,
                                                                 std::uint8_t splitID,
                                                                 std::uint8_t iSignal) {
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  // Input connectors answer ACK_OK with nothing changed, so creation can call this for any card.
  if (!busl_interface::IsOutputSlot(slotID)) {
    MLOG_WARN("NO SUPPORT: slot %d has no output interfaces", slotID);
    return ACK_OK;
  }
  {
    BUSL_InterfaceHold hold(*this, slotID, connectorID);
    DAT_DataClass *actual = hold.data().actualTimingData;
    DAT_DataClass *preset = hold.data().presetTimingData;
    // Both objects are needed even for switching off, and the test comes before the first write,
    // so the actual timing is never half changed.
    if (actual == nullptr || preset == nullptr) return ACK_MANAGE_RAM_ERROR;
    for (const char *key : kTimingTopKeys)
      actual->SetInt(key, iSignal ? preset->GetInt(key, 0) : 0);
    for (const char *side : kTimingSides)
      for (const char *key : kTimingSideKeys)
        actual->SetObjectInt(side, key, iSignal ? preset->GetObjectInt(side, key, 0) : 0);
    Save(actual);
  }
  // Reported after the record is let go, and also when the values were the same as before. The id
  // has the usual packing without a split: slot 20, connector 1 gives 0x140100.
  if (gpBoxManage != nullptr && gpBoxManage->ProtocolManage != nullptr)
    gpBoxManage->ProtocolManage->EventReport(
        EVENT_REPORT_TIMING_CHANGED, 0x1204,
        static_cast<std::uint32_t>(connectorID) << 8 | static_cast<std::uint32_t>(slotID) << 16,
        0x18);
  return ACK_OK;
}

// The four numbers are two hex digits each: device 0, slot 20, connector 1, split 0 gives
// "Interface00140100/" after the data directory. The closing slash is part of the result, as file
// names are appended directly.
void BUSL_InterfaceManage::InterfaceDirectory(std::uint8_t slotID, std::uint8_t connectorID,
                                              std::uint8_t splitID, char *out,
                                              std::size_t size) const {
  std::snprintf(out, size, "%sInterface%02x%02x%02x%02x/", path, DeviceByte(), slotID, connectorID,
                splitID);
}

// Takes the flat record number: 14 is slot 3, connector 2. False means only that the index or the
// pointer is bad, so a caller can count upwards until it comes.
bool BUSL_InterfaceManage::MeasuredTiming(unsigned index, BUSL_MeasuredTiming *out) {
  if (out == nullptr || index >= INTERFACE_CONNECTOR_NUM) return false;
  BUSL_InterfaceHold hold(*this, static_cast<std::uint8_t>(index / 4),
                          static_cast<std::uint8_t>(index % 4));
  DAT_DataClass *actual = hold.data().actualTimingData;
  // Still a valid connector, so the answer is true with *out unchanged. Missing keys keep the
  // caller's values too, so the caller must fill *out before the call.
  if (actual == nullptr) return true;
  out->refresh = actual->GetInt("refresh", out->refresh);
  out->width = actual->GetObjectInt("horizontal", "addTime", out->width);
  out->height = actual->GetObjectInt("vertical", "addTime", out->height);
  return true;
}

// Copies the whole block under the record's lock, so a reader never sees one that SetHdrIcPara has
// half written. Bad ids answer false without a log line, and *out is then untouched.
bool BUSL_InterfaceManage::HdrIcPara(std::uint8_t slotID, std::uint8_t connectorID,
                                     hdr_set_ic_para_t *out) {
  if (slotID >= SLOT_NUM || connectorID >= 4 || out == nullptr) return false;
  BUSL_InterfaceHold hold(*this, slotID, connectorID);
  *out = hold.data().hdr_set_ic_para;
  return true;
}

bool BUSL_InterfaceManage::SetHdrIcPara(std::uint8_t slotID, std::uint8_t connectorID,
                                        const hdr_set_ic_para_t &in) {
  if (slotID >= SLOT_NUM || connectorID >= 4) return false;
  BUSL_InterfaceHold hold(*this, slotID, connectorID);
  // Kept in memory only: nothing is saved to a file or sent to a card from here.
  hold.data().hdr_set_ic_para = in;
  return true;
}

// Works in passes over both interfaces: ids, slot records, work modes and layouts are all checked
// before the first status is stored, so a refusal on either side leaves both as they were. Then
// the statuses are set, the masks written and the board updated.
en_err_code BUSL_InterfaceManage::func_send_intf_interfaceRelation(std::uint32_t interfaceA,
                                                                   std::uint32_t interfaceB,
                                                                   std::uint8_t on) {
  constexpr std::uint32_t kInputBackupMask = 0x1903C032;
  const std::uint32_t ids[2] = {interfaceA, interfaceB};
  const char *const side[2] = {"a", "b"};
  std::uint8_t slots[2] = {};
  std::uint8_t connectors[2] = {};
  for (int n = 0; n < 2; ++n) {
    // 0x030200 unpacks to slot 3, connector 2, split 0; bits 24 and above are ignored.
    slots[n] = static_cast<std::uint8_t>(ids[n] >> 16);
    connectors[n] = static_cast<std::uint8_t>(ids[n] >> 8);
    const auto split = static_cast<std::uint8_t>(ids[n]);
    if (slots[n] >= SLOT_NUM || connectors[n] >= 4 || split != 0) {
      MLOG_ERROR(
          "inputbackup: interface_%s id info Error: slotId = %d, connectorId = %d, "
          "splitId = %d",
          side[n], slots[n], connectors[n], split);
      return ACK_PROTOCOL_VERIFY_ERROR;
    }
  }
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (device == nullptr) {
    MLOG_ERROR("inputbackup: DeviceManage is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  slot_info_t records[2] = {};
  // The records read here also serve the layout checks and the mask calculation, so all of these
  // see the same state of the card.
  for (int n = 0; n < 2; ++n) {
    if (device->BUSL_GetSlotInfoFromData(slots[n], &records[n]) != ACK_OK ||
        records[n].cardType != EN_CARD_INPUT) {
      MLOG_ERROR("inputbackup: slot_%s(%d) is not inputcard", side[n], slots[n]);
      return ACK_PROTOCOL_VERIFY_ERROR;
    }
  }
  for (int n = 0; n < 2; ++n) {
    if (records[n].connectors[connectors[n]].workMode != EN_INTERFACE_MAIN) {
      MLOG_ERROR("inputbackup: slot_%s(%d)-connect_%s(%d) is not EN_INTERFACE_MAIN", side[n],
                 slots[n], side[n], connectors[n]);
      return ACK_MANAGE_DATA_MISMATCH;
    }
  }
  // Both layouts are checked before anything is stored, so that no status stands that a
  // mask could not carry.
  for (int n = 0; n < 2; ++n) {
    if (busl_interface::InputBackupLayoutRefused(records[n])) {
      MLOG_ERROR("inputbackup: slot_%s(%d)-connect_%s(%d) capacityMode is invalid", side[n],
                 slots[n], side[n], connectors[n]);
      return ACK_MANAGE_DATA_MISMATCH;
    }
  }
  for (int n = 0; n < 2; ++n) {
    // All statuses are set before any mask is worked out, because a mask covers all connectors of
    // its slot: with both interfaces on one card, a mask made in this loop's first round would
    // miss the second. Each hold ends with its round, so two slots are never locked together here.
    BUSL_SlotHold slot(*this, slots[n]);
    slot.connector(connectors[n]).inputbackup_status = on ? INPUTBACKUP_ON : INPUTBACKUP_OFF;
  }
  en_err_code result = ACK_OK;
  for (int n = 0; n < 2; ++n) {
    // The slot stays held from reading the statuses to writing the byte, so no status can change
    // between the two and leave an outdated mask on the card.
    BUSL_SlotHold slot(*this, slots[n]);
    const std::uint8_t mask = busl_interface::InputBackupMask(records[n], slot);
    const en_err_code ack = busl_interface::WriteMaskByte(
        records[n].modelId, slots[n], connectors[n], kInputBackupMask, mask, __func__);
    // Keeps the first refusal, yet the second card is still written.
    if (result == ACK_OK) result = ack;
  }
  // Called once, after both bytes have gone out, whatever the cards answered.
  if (device->BackBoardData != nullptr) device->BackBoardData->FpgaGlobalUpdate();
  return result;
}

en_err_code BUSL_InterfaceManage::Func_GetInputSrcHdcpState(std::uint8_t slotID,
                                                            std::uint8_t connectorID,
                                                            std::uint8_t splitID,
                                                            hdcp_info_t *info) {
  if (info == nullptr) return ACK_MANAGE_RAM_ERROR;
  // The ids come from stored layer records: a bad one must not reach another record.
  if (!ValidTriple(__func__, slotID, connectorID, splitID)) return ACK_PROTOCOL_VERIFY_ERROR;
  BUSL_InterfaceHold hold(*this, slotID, connectorID);
  DAT_DataClass *hdcp = hold.data().HDCPData;
  if (hdcp == nullptr) return ACK_MANAGE_RAM_ERROR;
  info->src_hdcp_state = static_cast<std::uint8_t>(hdcp->GetInt("actualType", 0));
  // The preset type counts only while "enable" is exactly 1; otherwise the interface state is 0,
  // even though a type is stored.
  info->interface_state =
      hdcp->GetInt("enable", 0) == 1 ? static_cast<std::uint8_t>(hdcp->GetInt("presetType", 0)) : 0;
  return ACK_OK;
}

// Gives the byte that brings the sum of bytes 0 to 30, without byte 3, to a multiple of 256. Byte
// 3 is where an HDMI InfoFrame carries its checksum, so it must not count itself. The buffer needs
// at least 31 bytes. A null one gives -1, which cannot be confused with a result, as those run
// from 0 to 255.
int BUSL_InterfaceManage::func_set_hdr_subcard_ic_cal_verify(const std::uint8_t *buf) {
  if (buf == nullptr) {
    MLOG_ERROR("FAULT: cal hdr verify , buf is NULL");
    return -1;
  }
  unsigned sum = 0;
  for (int k = 0; k <= 30; ++k)
    if (k != 3) sum += buf[k];
  // A sum of 0x1F5 keeps 0xF5 and gives 0x0B, and 0xF5 + 0x0B = 0x100. The outer mask is for a low
  // byte of 0, where the subtraction alone would give 0x100 instead of 0.
  return static_cast<int>((0x100 - (sum & 0xFF)) & 0xFF);
}
