// The device manager: its data objects and their files, start-up (Init, Load), the
// device's identity, its worker threads, and the save of the layer records.
#include "BUSL_DeviceManage.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceAuxErr.h"
#include "BUSL_SlotCatalogue.h"
#include "DAT_ProtocolDevice.h"
#include "MIO_Log.h"
#include "MIO_Net.h"
#include "MIO_System.h"
#include "MIO_Time.h"
#include "busl_ddr_manage.h"

namespace {

constexpr const char *kSnRead = "sysconfig get device_sn";
constexpr const char *kSnBootRead =
    "/usr/quor/bin/fw_printenv device_sn|awk -F '[=]' '{print $NF}'";

// Refuses only the two uniform patterns, all 0x00 and all 0xFF. Seven zero bytes and one 0x01
// pass.
bool SnValid(const std::uint8_t sn[8]) {
  bool zeros = true, ones = true;
  for (int i = 0; i < 8; ++i) {
    zeros = zeros && sn[i] == 0x00;
    ones = ones && sn[i] == 0xFF;
  }
  return !zeros && !ones;
}

// One source of the serial number: 16 hexadecimal digits and a line end. True with a
// valid number in `sn`.
bool ReadSn(const char *command, const char *open_error, const char *invalid, std::uint8_t sn[8]) {
  std::string output;
  if (!BUSL_CommandOutput(command, output, 18)) {
    MLOG_ERROR("%s", open_error);
    return false;
  }
  // 17 is the 16 digits plus the line end; a number without its line end is refused too.
  if (output.size() != 17) {
    MLOG_ERROR("FAULT: Error read sysconfig get device_sn");
    return false;
  }
  // Scanning stops at the first text that is not hexadecimal and leaves the rest as it was. With
  // the bytes cleared first, output without any digits ends as all zeros, which SnValid refuses.
  std::memset(sn, 0, 8);
  std::sscanf(output.c_str(), "%02hhx%02hhx%02hhx%02hhx%02hhx%02hhx%02hhx%02hhx", &sn[0], &sn[1],
              &sn[2], &sn[3], &sn[4], &sn[5], &sn[6], &sn[7]);
  if (!SnValid(sn)) {
    MLOG_ERROR("%s", invalid);
    return false;
  }
  return true;
}

}  // namespace

// The list handed to every Save in these methods; nullptr as long as there is no box.
ZListClass *BUSL_DeviceSaveList() {
  return gpBoxManage != nullptr ? gpBoxManage->pDataList : nullptr;
}

// Failed allocation gives an empty pointer instead of an exception, so the caller has to test the
// result.
std::unique_ptr<BUSL_DeviceManage> BUSL_CreateDeviceManageStruct() {
  return std::unique_ptr<BUSL_DeviceManage>(new (std::nothrow) BUSL_DeviceManage());
}

// The worker threads were started with this as their argument, so Dispose has to join them before
// the members go away.
BUSL_DeviceManage::~BUSL_DeviceManage() { Dispose(); }

// A failure is only logged. The member then stays nullptr, and SetFileName and LoadOne pass over
// it later.
DAT_DataClass *BUSL_DeviceManage::CreateData(const char *node_file, const char *what) {
  DAT_DataClass *data = DAT_DataClassCreateFromNode(node_file);
  if (data == nullptr) MLOG_ERROR("FAULT: POINT: DAT_DataClass %s is NULL", what);
  return data;
}

// Returns false when there is no object or no name buffer; Load uses that to skip the loading and
// saving of that object.
bool BUSL_DeviceManage::SetFileName(DAT_DataClass *data, const char *what, const char *format,
                                    ...) {
  if (data == nullptr) {
    MLOG_ERROR("FAULT: POINT: DAT_DataClass %s is NULL", what);
    return false;
  }
  if (data->dataFileName == nullptr) {
    MLOG_ERROR("FAULT: POINT: dataFileName is NULL");
    return false;
  }
  va_list args;
  va_start(args, format);
  // A name longer than the buffer is cut off, not rejected.
  std::vsnprintf(data->dataFileName, DAT_DataClass::kDataFileNameSize, format, args);
  va_end(args);
  return true;
}

// Takes the write lock itself, so it must be called without holding rwlock. With write_back the
// loaded data is saved again at once under the same hold; without it the file is left alone.
void BUSL_DeviceManage::LoadOne(DAT_DataClass *data, const char *what, bool write_back) {
  if (data == nullptr || data->dataFileName == nullptr) return;
  MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_W, LOG_OFF);
  data->LoadDataFromJSON(data->dataFileName);
  if (write_back && !data->Save(BUSL_DeviceSaveList())) MLOG_ERROR("FAULT: %s not saved", what);
}

// Has to run before Load, which relies on the locks, the path and the data objects set up here. A
// null directory returns before any of them exists.
void BUSL_DeviceManage::Init(const char *data_dir) {
  if (data_dir == nullptr) {
    MLOG_ERROR("FAULT: POINT: path is NULL");
    return;
  }
  // The locks come first because the guard below already uses rwlock.
  MIO_pthread_lock_init(EN_LOCK_RW, &rwlock, nullptr, rwlock_name);
  MIO_pthread_lock_init(EN_LOCK_RW, &rwlock_auxErr, nullptr, rwlock_auxErr_name);
  MIO_pthread_lock_init(EN_LOCK_RW, &rwlock_inputbackup_timer, nullptr,
                        rwlock_inputbackup_timer_name);
  {
    MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_W, LOG_OFF);
    std::snprintf(path, sizeof path, "%s", data_dir);
    generalData = CreateData("./node/deviceGeneral.json", "generalData");
    swapData = CreateData("./node/deviceSwap.json", "swapData");
    genlockData = CreateData("./node/deviceGenlock.json", "genlockData");
    genlockSignalData = CreateData("./node/deviceGenlockSignal.json", "genlockSignalData");
    // Each group gets an object of its own, all made from the same node file; slots and powers
    // below work the same way.
    for (auto &group : groupInfosData)
      group = CreateData("./node/deviceGroupInfos.json", "groupInfosData");
    networksData = CreateData("./node/deviceNetworks.json", "networksData");

    // Without a backboard manager the set-up goes on, so users of BackBoardData have to check it
    // for null.
    BackBoardData = BUS_BackBoardManageCreate();
    if (BackBoardData == nullptr)
      MLOG_FATAL("FAULT: BUSL_BackBoardManage is NULL");
    else
      BackBoardData->Init();

    for (auto &slot : slotsData) slot = CreateData("./node/deviceSlot.json", "slotsData");
    for (auto &power : powersData) power = CreateData("./node/devicePower.json", "powersData");
    interfaceMappingData = CreateData("./node/deviceInterfaceMapping.json", "interfaceMappingData");
    dynamicRangConversionData =
        CreateData("./node/deviceDynamicRangConversion.json", "dynamicRangConversionData");
    interfaceRelationData =
        CreateData("./node/deviceInterfaceRelation.json", "interfaceRelationData");
    noVSEnableData = CreateData("./node/deviceNoVSEnable.json", "noVSEnableData");
    presetApplyTypeData = CreateData("./node/devicePresetApplyType.json", "presetApplyTypeData");

    // A thread that cannot start costs its own work only: the rest of the device, its
    // command group included, is still set up.
    if (ListenLogExport() && MIO_Phread_create(&thread_LogExport_, nullptr, thread_LogExport, this,
                                               "thread_LogExport") == 0)
      log_export_started_ = true;
    else
      MLOG_ERROR("LogExport: thread for the thread LogExport created failed");
    sem_init(&LogExport_sem, 0, 0);
  }
  // Called after the block above has released rwlock.
  func_inputbackup_timer_reset();
  DAT_Protocol_Device_Init();
  MLOG_INFO("Device Init finish");
}

// Names each file, then loads, corrects or saves it as that object needs, and starts the worker
// threads last. The names join path with and without a slash: a path of /data/ gives
// /data/general.json and /data//slots/slot0.json, and the double slash is harmless.
void BUSL_DeviceManage::Load() {
  std::memset(&inputcard_change_info, 0, sizeof inputcard_change_info);

  // Loading, setting the status and saving happen under one hold of the lock, which is why LoadOne
  // is not used. The status left in the file by an earlier run is overwritten.
  if (SetFileName(generalData, "generalData", "%s%s.json", path, "general")) {
    MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_W, LOG_OFF);
    generalData->LoadDataFromJSON(generalData->dataFileName);
    generalData->SetInt("status", EN_DEVICE_INITING);
    generalData->Save(BUSL_DeviceSaveList());
  }
  const struct {
    DAT_DataClass *data;
    const char *what;
    const char *name;
  } plain[] = {{swapData, "swapData", "swap"},
               {genlockData, "genlockData", "genlock"},
               {genlockSignalData, "genlockSignalData", "genlockSignal"},
               {dynamicRangConversionData, "dynamicRangConversionData", "dynamicRangConversion"}};
  // These four are loaded and written straight back.
  for (const auto &p : plain)
    if (SetFileName(p.data, p.what, "%s%s.json", path, p.name)) LoadOne(p.data, p.what, true);

  if (SetFileName(networksData, "networksData", "%s/%s/%s%d.json", path, "networks", "network",
                  0)) {
    LoadOne(networksData, "networksData", false);
    net_info_t network{};
    // The record goes from the loaded data through BUSL_GetMacAddr and back into the data; storing
    // it earlier would lose what that call changes in it.
    BUSL_GetNetWorkInfoFromData(&network);
    BUSL_GetMacAddr(this, &network);
    BUSL_SetNetWorkInfoToData(&network);  // which saves the file
    BUSL_GetInternetInfoFromDevice();
  }

  // Each slot's record is loaded, checked, repaired if needed and stored again with this start's
  // values.
  for (int n = 0; n < SLOT_NUM; ++n) {
    if (!SetFileName(slotsData[n], "slotsData", "%s/%s/%s%d.json", path, "slots", "slot", n))
      continue;
    LoadOne(slotsData[n], "slotsData", false);
    _slotsDataToStruct(this, static_cast<std::uint8_t>(n));
    // Starts zeroed, so the check below never sees uninitialised memory if the read fails.
    slot_info_t record{};
    BUSL_GetSlotInfoFromData(static_cast<std::uint8_t>(n), &record);
    if (SlotInfoValidCheck(&record) != ACK_OK) {
      MLOG_ERROR("FAULT: slot[%d] data is false", n);
      SlotInfoRecover(&record);
    }
    // The record describes this slot, whatever an earlier file said.
    record.slotId = static_cast<std::uint8_t>(n);
    // Card type and online state from the file belong to an earlier run. While a slot is offline,
    // BUSL_SetDeviceDynamicRangConversion passes it over.
    record.cardType = EN_CARD_UNVAILD;
    record.online = EN_CARD_OFFLINE;
    BUSL_SetSlotInfoToData(static_cast<std::uint8_t>(n), &record);
  }

  {
    MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_W, LOG_OFF);
    // The power files are written without being loaded, so their earlier contents are replaced by
    // the objects' current data.
    for (int n = 0; n < POWER_NUM; ++n)
      if (SetFileName(powersData[n], "powersData", "%s/%s/%s%d.json", path, "powers", "power", n))
        powersData[n]->Save(BUSL_DeviceSaveList());
  }
  // Only the first group is given a file name and loaded here.
  if (SetFileName(groupInfosData[0], "groupInfosData", "%s/%s/%s%d.json", path, "groupinfos",
                  "groupinfo", 0))
    LoadOne(groupInfosData[0], "groupInfosData", false);
  if (SetFileName(interfaceRelationData, "interfaceRelationData", "%s/%s.json", path,
                  "interfaceRelation")) {
    LoadOne(interfaceRelationData, "interfaceRelationData", false);
    // Taken only after LoadOne has returned, since that takes and releases the same lock itself.
    MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_W, LOG_OFF);
    ReadRelationTable();
  }
  if (SetFileName(noVSEnableData, "noVSEnableData", "%s/%s.json", path, "noVSEnable"))
    LoadOne(noVSEnableData, "noVSEnableData", false);
  if (SetFileName(presetApplyTypeData, "presetApplyTypeData", "%s%s.json", path, "preset"))
    LoadOne(presetApplyTypeData, "presetApplyTypeData", true);
  {
    // The mapping only gets its file name here; it is neither loaded nor saved.
    MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_W, LOG_OFF);
    SetFileName(interfaceMappingData, "interfaceMappingData", "%s/%s.json", path,
                "interfaceMapping");
  }

  GetSN();
  get_MAC();
  // Last, so that the threads find the data already loaded.
  StartThreads();
  MLOG_INFO("RECOVER: Device load data finish:path(%s)", path);
}

void BUSL_DeviceManage::StartThreads() {
  // A second Load starts no second set of threads, whose handles would overwrite the first ones
  // and leave those unjoinable.
  if (load_threads_started_) return;
  MIO_Phread_create(&thread_GetOnline, nullptr, GetSlotOnlineSta_Pthread, this, "GetSlotOnlineSta");
  MIO_Phread_create(&thread_AuxErr, nullptr, threadAuxErr, this, "AuxErr");
  MIO_Phread_create(&thread_InquireExtGenlockSignal, nullptr, InquireExtGenlockSignal_Pthread, this,
                    "InquireExtGenlockSignal");
  load_threads_started_ = true;
}

// Works in a fixed order: raise the stop flag, join the threads, dispose of the backboard, then
// release the data. Releasing data earlier would pull it from under a thread still running.
void BUSL_DeviceManage::Dispose() {
  // Nothing in the device calls this; tests end the manager's threads with it.
  stop_threads_.store(true);
  // Joins only what was started, and clears the flag so that a second call does not join the same
  // thread twice.
  if (load_threads_started_) {
    MIO_Phread_join(thread_GetOnline, nullptr, "GetSlotOnlineSta");
    MIO_Phread_join(thread_AuxErr, nullptr, "AuxErr");
    MIO_Phread_join(thread_InquireExtGenlockSignal, nullptr, "InquireExtGenlockSignal");
    load_threads_started_ = false;
  }
  // Started by card polling (or a test's poll), so joined after it.
  if (aux_watch_started_.exchange(false))
    MIO_Phread_join(thread_AuxConnect_, nullptr, "AuxCardConnect");
  if (log_export_started_) {
    MIO_Phread_join(thread_LogExport_, nullptr, "thread_LogExport");
    log_export_started_ = false;
  }
  EndRateThread();
  bool applier = false;
  {
    // A network change still waiting is dropped; the applier ends after its pause.
    MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_W, LOG_OFF);
    // The flag is copied and cleared under the lock, but the join waits until the lock is
    // released; joining inside would hang if the applier needed rwlock to finish.
    applier = network_applier_started_;
    network_applier_started_ = false;
  }
  if (applier) MIO_Phread_join(thread_SetDeviceIp, nullptr, "setDeviceIp");
  if (BackBoardData != nullptr) BackBoardData->Dispose();
  MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_W, LOG_OFF);
  // Holds the addresses of the members, not their values, so the loop can also set each member to
  // nullptr and a later call skips it.
  DAT_DataClass **singles[] = {&generalData,           &swapData,
                               &presetApplyTypeData,   &genlockData,
                               &genlockSignalData,     &dynamicRangConversionData,
                               &interfaceMappingData,  &networksData,
                               &interfaceRelationData, &noVSEnableData};
  for (DAT_DataClass **data : singles) {
    if (*data != nullptr) (*data)->Dispose();
    *data = nullptr;
  }
  for (auto &data : groupInfosData)
    if (data != nullptr) data->Dispose(), data = nullptr;
  for (auto &data : slotsData)
    if (data != nullptr) data->Dispose(), data = nullptr;
  for (auto &data : powersData)
    if (data != nullptr) data->Dispose(), data = nullptr;
}

// Tries sysconfig first and the boot environment second. ACK_OK means sysconfig holds a valid
// number, either found there or just written back.
en_err_code BUSL_DeviceManage::GetSN() {
  std::uint8_t sn[8] = {};
  en_err_code result = ACK_OK;
  if (!ReadSn(kSnRead, "FAULT: Error open sysconfig get device_sn",
              "FAULT: SN invaild in sysconfig", sn)) {
    // Stands as the result unless the repair below succeeds.
    result = ACK_MANAGE_MIO_ERROR;
    if (ReadSn(kSnBootRead, "FAULT: Error open /usr/quor/bin/fw_printenv device_sn",
               "FAULT: SN invaild in fw_printenv", sn)) {
      // 16 digits and the terminating zero.
      char digits[17];
      // Two digits per byte keep leading zeros, so 0x0A becomes 0a. Without them the number would
      // be shorter than the 16 digits ReadSn demands on the next start.
      std::snprintf(digits, sizeof digits, "%02x%02x%02x%02x%02x%02x%02x%02x", sn[0], sn[1], sn[2],
                    sn[3], sn[4], sn[5], sn[6], sn[7]);
      // Written back from the boot environment; the repair is the result.
      if (MIO_CommandSucceeded(MIO_RunProgram({"sysconfig", "set", "device_sn", digits})))
        result = ACK_OK;
      else
        MLOG_ERROR("FAULT: SN not written back to sysconfig");
    } else {
      // A number that could not be read is not kept as if it were one.
      std::memset(sn, 0, sizeof sn);
    }
  }
  // The lock is taken only now, so it is not held while the commands run. A valid boot number is
  // kept even if writing it back failed and the result is an error.
  MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_W, LOG_OFF);
  std::memcpy(Device_SN, sn, sizeof Device_SN);
  return result;
}

en_err_code BUSL_DeviceManage::get_MAC() {
  // Read into a local first, so ETH_Mac keeps its old value when eth1 cannot be read.
  std::uint8_t mac[6];
  if (!MIO_GetInterfaceHwAddr("eth1", mac)) return ACK_MANAGE_RAM_ERROR;
  std::memcpy(ETH_Mac, mac, sizeof ETH_Mac);
  return ACK_OK;
}

// ACK_OK says only that the save was called; no outcome of SaveLayerFullDetail is reported.
en_err_code BUSL_DeviceManage::BUSL_SaveLayerFullDetailToFlash() {
  if (gpBoxManage == nullptr || gpBoxManage->ddr_manage == nullptr) {
    MLOG_ERROR("FUNCTION: BUSL_SaveLayerFullDetailToFlash ddr_manage not exist.");
    return ACK_MANAGE_RAM_ERROR;
  }
  gpBoxManage->ddr_manage->SaveLayerFullDetail();
  return ACK_OK;
}

// The pointer is borrowed: the box keeps ownership, so callers must neither delete it nor use it
// after the box is gone. It is nullptr before the box or its device manager exists.
BUSL_DeviceManage *BUSL_RootDevice() {
  return gpBoxManage != nullptr ? gpBoxManage->DeviceManage.get() : nullptr;
}

// Any non-zero stored version means EN_CARD_VERSION_Q. Zero, a slot out of range and a missing
// device all give EN_CARD_VERSION_DF.
en_card_sys_version func_check_card_sys_version(std::uint8_t slotid) {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (device == nullptr || slotid >= SLOT_NUM) return EN_CARD_VERSION_DF;
  return device->protocol_version[slotid] != 0 ? EN_CARD_VERSION_Q : EN_CARD_VERSION_DF;
}

// A slot out of range or a missing device is ignored without a message. Storing 0 puts the slot
// back to EN_CARD_VERSION_DF in the check above.
void BUSL_SetCardProtocolVersion(std::uint8_t slotid, std::uint8_t version) {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (device != nullptr && slotid < SLOT_NUM) device->protocol_version[slotid] = version;
}
