// The device manager's settings: the getters, setters and client updates of its data
// objects, and the control card's live network values read back from eth1.
#include <cstdio>
#include <cstring>
#include <string>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "MIO_Log.h"
#include "MIO_Net.h"
#include "MIO_System.h"

namespace {

constexpr int kCommandStarts = 11;
constexpr std::size_t kCommandOutput = 100;

bool Present(const DAT_DataClass *data, const char *what) {
  if (data != nullptr) return true;
  MLOG_ERROR("FAULT: POINT: %s is NULL", what);
  return false;
}

// A client update needs its JSON and its data object.
bool Usable(const DAT_DataClass *data, const char *what, const MIO_JSON *json) {
  return json != nullptr && Present(data, what);
}

void FormatAddress(const std::uint8_t a[4], char *out, std::size_t size) {
  std::snprintf(out, size, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
}

// The numbers that parse replace those of the buffer; the others stay.
void ParseAddress(const char *text, std::uint8_t a[4]) {
  unsigned char v[4];
  const int n = std::sscanf(text, "%hhu.%hhu.%hhu.%hhu", &v[0], &v[1], &v[2], &v[3]);
  for (int i = 0; i < n && i < 4; ++i) a[i] = v[i];
}

// A client update: the JSON merged into the object and the object saved; an apply step
// runs between the two with the lock released, as it reaches the screens and the cards.
en_err_code UpdateAndSave(BUSL_DeviceManage &device, DAT_DataClass *data, const char *what,
                          const MIO_JSON *json,
                          en_err_code (BUSL_DeviceManage::*apply)() = nullptr) {
  if (!Usable(data, what, json)) return ACK_MANAGE_RAM_ERROR;
  {
    MIO_LockGuard lock(device.rwlock, device.rwlock_name, EN_LOCK_W, LOG_OFF);
    data->JsonToData(json);
    if (apply == nullptr) {
      data->Save(BUSL_DeviceSaveList());
      return ACK_OK;
    }
  }
  (device.*apply)();
  MIO_LockGuard lock(device.rwlock, device.rwlock_name, EN_LOCK_W, LOG_OFF);
  data->Save(BUSL_DeviceSaveList());
  return ACK_OK;
}

}  // namespace

en_err_code BUSL_DeviceManage::DAT_UpdateDeviceGeneral(const MIO_JSON *json) {
  return UpdateAndSave(*this, generalData, "generalData", json);
}

en_err_code BUSL_DeviceManage::DAT_UpdateDeviceSwap(const MIO_JSON *json) {
  return UpdateAndSave(*this, swapData, "swapData", json);
}

en_err_code BUSL_DeviceManage::dat_update_device_preset_apply_type(const MIO_JSON *json) {
  return UpdateAndSave(*this, presetApplyTypeData, "presetData", json);
}

en_err_code BUSL_DeviceManage::DAT_UpdateDeviceGenlock(const MIO_JSON *json) {
  return UpdateAndSave(*this, genlockData, "genlockData", json,
                       &BUSL_DeviceManage::BUSL_SetSlotInterfaceGenlock);
}

en_err_code BUSL_DeviceManage::DAT_UpdateDeviceNetWorks(const MIO_JSON *json,
                                                        std::uint8_t networkId) {
  if (networkId >= DEVICE_NETWORKS_NUM) {
    MLOG_ERROR("FAULT: networkId(%d) >= DEVICE_NETWORKS_NUM", networkId);
    return ACK_MANAGE_PARAM_INVALID;
  }
  return UpdateAndSave(*this, networksData, "networksData", json,
                       &BUSL_DeviceManage::BUSL_SetDeviceNetWorks);
}

en_err_code BUSL_DeviceManage::dat_update_device_groupinfos(const MIO_JSON *json,
                                                            std::uint8_t n_groupId) {
  if (n_groupId >= DEVICE_GROUPINFOS_NUM) {
    MLOG_ERROR("FAULT: n_groupId(%d) >= DEVICE_GROUPINFOS_NUM", n_groupId);
    return ACK_MANAGE_PARAM_INVALID;
  }
  return UpdateAndSave(*this, groupInfosData[n_groupId], "groupInfosData", json);
}

en_err_code BUSL_DeviceManage::dat_clear_device_groupinfos() {
  DAT_DataClass *group = groupInfosData[0];
  if (!Present(group, "groupInfosData")) return ACK_MANAGE_RAM_ERROR;
  MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_W, LOG_OFF);
  group->SetString("groupName", "");
  group->SetString("groupId", "");
  group->Save(BUSL_DeviceSaveList());
  return ACK_OK;
}

en_err_code BUSL_DeviceManage::BUSL_SetSlotInterfaceGenlock() {
  // The screens that follow the genlock choice come with the screen list; there is
  // nothing to apply it to before them.
  MLOG_DEBUG("GENLOCK: no screens to apply the genlock choice to");
  return ACK_OK;
}

en_err_code BUSL_DeviceManage::BUSL_SetDeviceNetWorks() {
  // Stored only: applying a network change to eth1 comes with the network settings.
  MLOG_WARN("NETWORK: change stored, not applied to eth1");
  return ACK_OK;
}

en_err_code BUSL_DeviceManage::BUSL_GetSwapMode(en_Switch_status *swap) {
  if (swap == nullptr || !Present(swapData, "swapData")) return ACK_MANAGE_RAM_ERROR;
  MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_W, LOG_OFF);
  *swap = static_cast<en_Switch_status>(swapData->GetInt("swap", 0));
  return ACK_OK;
}

en_err_code BUSL_DeviceManage::BUSL_GetDeviceGeneral(char *name, std::uint8_t length) {
  if (name == nullptr || !Present(generalData, "generalData")) return ACK_MANAGE_RAM_ERROR;
  MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_R, LOG_OFF);
  generalData->GetString("name", name, length);
  return ACK_OK;
}

en_err_code BUSL_DeviceManage::BUSL_GetGenlockInfoFromData(genlock_info_t *info) {
  if (info == nullptr || !Present(genlockData, "genlockData")) return ACK_MANAGE_RAM_ERROR;
  MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_R, LOG_OFF);
  info->type = static_cast<en_genlock_type>(genlockData->GetInt("type", 0));
  const auto id = static_cast<std::uint32_t>(genlockData->GetInt("interfaceId", 0));
  info->interface.slotId = static_cast<std::uint8_t>(id >> 16);
  info->interface.connectorId = static_cast<std::uint8_t>(id >> 8);
  info->interface.splitId = static_cast<std::uint8_t>(id);
  info->interfaceId = id;
  return ACK_OK;
}

en_err_code BUSL_DeviceManage::BUSL_GetGenlockSignalInfoFromData(genlockSignal_info_t *info) {
  if (info == nullptr || !Present(genlockSignalData, "genlockSignalData"))
    return ACK_MANAGE_RAM_ERROR;
  MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_R, LOG_OFF);
  info->extSignalIn = static_cast<std::uint32_t>(genlockSignalData->GetInt("extSignalIn", 0));
  info->status = static_cast<en_extSignalIn_status>(genlockSignalData->GetInt("status", 0));
  return ACK_OK;
}

en_err_code BUSL_DeviceManage::BUSL_SetGenlockSignalInfoToData(const genlockSignal_info_t *info) {
  if (info == nullptr || !Present(genlockSignalData, "genlockSignalData"))
    return ACK_MANAGE_RAM_ERROR;
  MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_W, LOG_OFF);
  genlockSignalData->SetInt("extSignalIn", static_cast<int>(info->extSignalIn));
  genlockSignalData->SetInt("status", static_cast<int>(info->status));
  genlockSignalData->Save(BUSL_DeviceSaveList());
  return ACK_OK;
}

en_err_code BUSL_DeviceManage::BUSL_GetNetWorkInfoFromData(net_info_t *info) {
  if (info == nullptr || !Present(networksData, "networksData")) return ACK_MANAGE_RAM_ERROR;
  MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_R, LOG_OFF);
  info->index = static_cast<std::uint8_t>(networksData->GetInt("index", 0));
  networksData->GetString("MAC", info->MAC, sizeof info->MAC);
  networksData->GetString("ip", info->ip, sizeof info->ip);
  networksData->GetString("subnetMask", info->subnetMask, sizeof info->subnetMask);
  networksData->GetString("gateway", info->gateway, sizeof info->gateway);
  info->dhcp = static_cast<std::uint32_t>(networksData->GetInt("dhcp", 0));
  return ACK_OK;
}

en_err_code BUSL_DeviceManage::BUSL_SetNetWorkInfoToData(const net_info_t *info) {
  if (info == nullptr || !Present(networksData, "networksData")) return ACK_MANAGE_RAM_ERROR;
  MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_W, LOG_OFF);
  networksData->SetInt("index", info->index);
  networksData->SetString("MAC", info->MAC);
  networksData->SetString("ip", info->ip);
  networksData->SetString("subnetMask", info->subnetMask);
  networksData->SetString("gateway", info->gateway);
  networksData->SetInt("dhcp", static_cast<int>(info->dhcp));
  networksData->Save(BUSL_DeviceSaveList());
  return ACK_OK;
}

en_err_code BUSL_DeviceManage::BUSL_SetPowerInfoToData(const power_info_t *info,
                                                       std::uint8_t powerId) {
  if (powerId >= POWER_NUM) {
    MLOG_ERROR("FAULT: powerId >= POWER_NUM");
    return ACK_MANAGE_PARAM_INVALID;
  }
  DAT_DataClass *power = powersData[powerId];
  if (info == nullptr || !Present(power, "powersData")) return ACK_MANAGE_RAM_ERROR;
  MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_W, LOG_OFF);
  power->SetInt("powerId", info->powerId);
  power->SetInt("iSignal", static_cast<int>(info->iSingal));
  power->SetInt("status", static_cast<int>(info->status));
  power->Save(BUSL_DeviceSaveList());
  return ACK_OK;
}

en_err_code BUSL_DeviceManage::busl_set_device_general_save(en_general_status status,
                                                            en_param_status_t save) {
  if (status >= EN_DEVICE_STATUS_NUM) {
    MLOG_ERROR("FAULT:  status[%d] out of range", static_cast<int>(status));
    return ACK_MANAGE_PARAM_INVALID;
  }
  if (save != EN_PARAM_SAVE && save != EN_PARAM_NOSAVE) {
    MLOG_ERROR("FAULT:  param_save[%d] out of range", static_cast<int>(save));
    return ACK_MANAGE_PARAM_INVALID;
  }
  if (!Present(generalData, "generalData")) return ACK_MANAGE_RAM_ERROR;
  MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_W, LOG_OFF);
  generalData->SetInt("status", static_cast<int>(status));
  if (save == EN_PARAM_SAVE) generalData->Save(BUSL_DeviceSaveList());
  return ACK_OK;
}

bool BUSL_CommandOutput(const char *command, std::string &output, std::size_t max_output) {
  for (int start = 0; start < kCommandStarts; ++start)
    if (MIO_ReadCommandOutput(command, output, max_output) != -1) return true;
  return false;
}

void quor_sysconf(const char *command, char *buffer, std::size_t size) {
  if (command == nullptr || buffer == nullptr || size == 0) return;
  std::string output;
  // A command that never starts leaves its value unread rather than holding the caller.
  BUSL_CommandOutput(command, output, kCommandOutput);
  std::snprintf(buffer, size, "%s", output.c_str());
}

void BUSL_DeviceInterfaceGetIP(std::uint8_t address[4]) {
  if (address == nullptr) {
    MLOG_ERROR("FAULT: POINT: ip is NULL");
    return;
  }
  char buffer[256] = {};
  quor_sysconf("ifconfig eth1|grep 'inet'|grep -v 'inet6' | awk '{print $2}' ", buffer,
               sizeof buffer);
  ParseAddress(buffer, address);
}

void BUSL_DeviceInterfaceGetNetMask(std::uint8_t mask[4]) {
  if (mask == nullptr) {
    MLOG_ERROR("FAULT: POINT: mask is NULL");
    return;
  }
  char buffer[256] = {};
  quor_sysconf("ifconfig eth1|grep 'inet'|grep -v 'inet6' | awk '{print $4}' ", buffer,
               sizeof buffer);
  ParseAddress(buffer, mask);
}

void BUSL_DeviceInterfaceGetGateway(std::uint8_t gateway[4]) {
  if (gateway == nullptr) {
    MLOG_ERROR("FAULT: POINT: gateway is NULL");
    return;
  }
  char buffer[256] = {};
  quor_sysconf("/usr/quor/bin/sysconfig get gateway_eth1", buffer, sizeof buffer);
  ParseAddress(buffer, gateway);
}

int BUSL_DeviceInterfaceGetEthMode() {
  char buffer[256] = {};
  quor_sysconf("/usr/quor/bin/sysconfig get ethmode_eth1 ", buffer, sizeof buffer);
  int mode = 0;
  if (std::sscanf(buffer, "%d", &mode) != 1) mode = 0;
  return mode;
}

en_err_code BUSL_DeviceManage::BUSL_GetInternetInfoFromDevice() {
  // Each value starts from 0.0.0.0, so one that cannot be read never shows another's
  // numbers.
  std::uint8_t address[4] = {}, netmask[4] = {}, via[4] = {};
  char ip[16], mask[16], gateway[16];
  BUSL_DeviceInterfaceGetIP(address);
  FormatAddress(address, ip, sizeof ip);
  BUSL_DeviceInterfaceGetNetMask(netmask);
  FormatAddress(netmask, mask, sizeof mask);
  BUSL_DeviceInterfaceGetGateway(via);
  FormatAddress(via, gateway, sizeof gateway);
  const int mode = BUSL_DeviceInterfaceGetEthMode();
  if (!Present(networksData, "networksData")) return ACK_MANAGE_RAM_ERROR;
  MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_W, LOG_OFF);
  networksData->SetString("ip", ip);
  networksData->SetString("subnetMask", mask);
  networksData->SetString("gateway", gateway);
  networksData->SetInt("dhcp", mode);
  return ACK_OK;
}

en_err_code BUSL_GetMacAddr(BUSL_DeviceManage *stu, net_info_t *info) {
  if (stu == nullptr || info == nullptr) {
    MLOG_ERROR("FAULT: POINT: %p %p", static_cast<void *>(stu), static_cast<void *>(info));
    return ACK_MANAGE_RAM_ERROR;
  }
  std::uint8_t mac[6];
  const en_err_code read = BUSL_GetMacAddrU16(stu, mac);
  if (read != ACK_OK) return read;
  std::snprintf(info->MAC, sizeof info->MAC, "%02x-%02x-%02x-%02x-%02x-%02x", mac[0], mac[1],
                mac[2], mac[3], mac[4], mac[5]);
  return ACK_OK;
}

en_err_code BUSL_GetMacAddrU16(BUSL_DeviceManage *stu, std::uint8_t mac[6]) {
  if (stu == nullptr || mac == nullptr) {
    MLOG_ERROR("FAULT: POINT: size is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  std::uint8_t read[6];
  if (!MIO_GetInterfaceHwAddr("eth1", read)) {
    MLOG_ERROR("FAULT: POINT: sock ioctl error");
    return ACK_MANAGE_RAM_ERROR;
  }
  std::memcpy(mac, read, sizeof read);
  return ACK_OK;
}
