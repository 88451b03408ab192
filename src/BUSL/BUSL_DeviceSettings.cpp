// The device manager's settings: the getters, setters and client updates of its data
// objects, and the control card's network: a change applied to eth1 and the system
// configuration, and the live values read back from them.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "MIO_Log.h"
#include "MIO_Net.h"
#include "MIO_System.h"
#include "MIO_Time.h"

// Keeps the device's settings objects and carries a network change from a client's JSON to the
// eth1 interface. Client updates go through UpdateAndSave, which merges the JSON under rwlock, may
// check or apply the result, and saves it. An accepted network record is copied to
// network_pending_, and one background thread applies it after a delay taken from
// g_network_timing, so that clients get their answer first. Reading runs the other way: shell
// commands fetch the live values, which are written into networksData and handed out from there.
// The slow commands for setting and reading eth1 run without rwlock held.
BUSL_NetworkTiming g_network_timing;

namespace {

// Counts the first start as well, so a command that fails to start gets ten more tries.
constexpr int kCommandStarts = 11;
constexpr std::size_t kCommandOutput = 100;

bool Present(const DAT_DataClass *data, const char *what) {
  if (data != nullptr) return true;
  MLOG_ERROR("FAULT: POINT: %s is NULL", what);
  return false;
}

// A client update needs its JSON and its data object.
bool Usable(const DAT_DataClass *data, const char *what, const MIO_JSON *json) {
  // The JSON is tested first, so a call without one is refused with no log line; only a missing
  // data object is logged.
  return json != nullptr && Present(data, what);
}

void FormatAddress(const std::uint8_t a[4], char *out, std::size_t size) {
  std::snprintf(out, size, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
}

// The numbers that parse replace those of the buffer; the others stay.
void ParseAddress(const char *text, std::uint8_t a[4]) {
  // Only the first n entries are set by sscanf. The text "10.20" gives n = 2 and replaces a[0] and
  // a[1] alone; empty text gives a negative n, and the loop does not run.
  unsigned char v[4];
  const int n = std::sscanf(text, "%hhu.%hhu.%hhu.%hhu", &v[0], &v[1], &v[2], &v[3]);
  for (int i = 0; i < n && i < 4; ++i) a[i] = v[i];
}

// The four numbers of a dotted text in writing order; a text that is no address gives
// 255.255.255.255, which every check below refuses.
void AddressBytes(const char *text, std::uint8_t a[4]) {
  const in_addr_t address = inet_addr(text);
  std::memcpy(a, &address, 4);
}

// Commands get their addresses from here, built from four checked bytes rather than from the
// stored text, so an argument holds nothing but digits and dots.
std::string Dotted(const std::uint8_t a[4]) {
  char text[16];
  std::snprintf(text, sizeof text, "%hhu.%hhu.%hhu.%hhu", a[0], a[1], a[2], a[3]);
  return text;
}

bool PrivateFirstNumber(std::uint8_t n) { return n == 10 || n == 172 || n == 192; }

bool AddressAndGatewayAccepted(const std::uint8_t address[4], const std::uint8_t gateway[4]) {
  return PrivateFirstNumber(address[0]) && address[3] != 0 && address[3] != 1 &&
         address[3] != 255 && PrivateFirstNumber(gateway[0]) && gateway[3] != 0 &&
         gateway[3] != 255;
}

// Ones from the top, then at least one zero and nothing but zeros.
bool MaskAccepted(const std::uint8_t mask[4]) {
  const std::uint32_t bits = static_cast<std::uint32_t>(mask[0]) << 24 |
                             static_cast<std::uint32_t>(mask[1]) << 16 |
                             static_cast<std::uint32_t>(mask[2]) << 8 | mask[3];
  const std::uint32_t zeros = ~bits;
  return zeros != 0 && (zeros & (zeros + 1)) == 0;
}

// A static setting is taken only when eth1 would take all of it; a DHCP one leaves the
// three values unused.
bool NetworkSettingAccepted(DAT_DataClass &network) {
  // The same test for exactly 1 as in ApplyNetwork; the two must agree, or a setting could skip
  // the checks here and still be applied as a static one.
  if (network.GetInt("dhcp", 0) == 1) return true;
  char ip[16] = {}, mask[16] = {}, gateway[16] = {};
  network.GetString("ip", ip, sizeof ip);
  network.GetString("subnetMask", mask, sizeof mask);
  network.GetString("gateway", gateway, sizeof gateway);
  std::uint8_t a[4], m[4], g[4];
  AddressBytes(ip, a);
  AddressBytes(mask, m);
  AddressBytes(gateway, g);
  // These are the checks the eth1 setters repeat. The setters return silently on a bad value, and
  // long after the client was answered, so this is the place where a refusal can still reach it.
  if (AddressAndGatewayAccepted(a, g) && MaskAccepted(m)) return true;
  MLOG_ERROR("FAULT: network setting refused: ip(%s) subnetMask(%s) gateway(%s)", ip, mask,
             gateway);
  return false;
}

}  // namespace

// Merges the JSON, lets accept judge the result, runs apply and saves. Both functions are
// optional. ACK_OK means that the values were taken and saved, not that apply succeeded; its
// result goes to applied alone.
en_err_code UpdateAndSave(BUSL_DeviceManage &device, DAT_DataClass *data, const char *what,
                          const MIO_JSON *json, en_err_code (BUSL_DeviceManage::*apply)(),
                          bool (*accept)(DAT_DataClass &), en_err_code *applied) {
  if (!Usable(data, what, json)) return ACK_MANAGE_RAM_ERROR;
  {
    // This hold ends with the block, before apply is called, because an apply step such as
    // BUSL_SetDeviceNetWorks takes the same lock itself.
    MIO_LockGuard lock(device.rwlock, device.rwlock_name, EN_LOCK_W, LOG_OFF);
    // The copy to go back to is made only when a check could refuse the new values. If it cannot
    // be made, the call ends before anything has changed.
    MIO_JSONPtr before(accept != nullptr ? data->DataToJson() : nullptr);
    if (accept != nullptr && !before) return ACK_MANAGE_RAM_ERROR;
    data->JsonToData(json);
    if (accept != nullptr && !accept(*data)) {
      // Put back under the same hold as the merge, so no other holder of the lock gets to see the
      // refused values.
      data->JsonToData(before.get());
      return ACK_MANAGE_PARAM_INVALID;
    }
    if (apply == nullptr) {
      data->Save(BUSL_DeviceSaveList());
      return ACK_OK;
    }
  }
  const en_err_code result = (device.*apply)();
  // The result is passed out but does not stop the save: the new values are kept even when
  // applying them failed.
  if (applied != nullptr) *applied = result;
  // The lock was free while apply ran, so another update may have come in between; the object can
  // hold newer values by now than those merged above.
  MIO_LockGuard lock(device.rwlock, device.rwlock_name, EN_LOCK_W, LOG_OFF);
  data->Save(BUSL_DeviceSaveList());
  return ACK_OK;
}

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
  // There is no accept step here, so merged values stay whatever the interface call returns.
  return UpdateAndSave(*this, genlockData, "genlockData", json,
                       &BUSL_DeviceManage::BUSL_SetSlotInterfaceGenlock);
}

en_err_code BUSL_DeviceManage::DAT_UpdateDeviceNetWorks(const MIO_JSON *json,
                                                        std::uint8_t networkId) {
  // The id is only checked for its range; networksData is updated for any id that passes.
  if (networkId >= DEVICE_NETWORKS_NUM) {
    MLOG_ERROR("FAULT: networkId(%d) >= DEVICE_NETWORKS_NUM", networkId);
    return ACK_MANAGE_PARAM_INVALID;
  }
  return UpdateAndSave(*this, networksData, "networksData", json,
                       &BUSL_DeviceManage::BUSL_SetDeviceNetWorks, NetworkSettingAccepted);
}

en_err_code BUSL_DeviceManage::dat_update_device_groupinfos(const MIO_JSON *json,
                                                            std::uint8_t n_groupId) {
  // Must come before the id is used as an index into groupInfosData.
  if (n_groupId >= DEVICE_GROUPINFOS_NUM) {
    MLOG_ERROR("FAULT: n_groupId(%d) >= DEVICE_GROUPINFOS_NUM", n_groupId);
    return ACK_MANAGE_PARAM_INVALID;
  }
  return UpdateAndSave(*this, groupInfosData[n_groupId], "groupInfosData", json);
}

en_err_code BUSL_DeviceManage::dat_clear_device_groupinfos() {
  // Only the entry at index 0 is cleared, and of it only the name and the id.
  DAT_DataClass *group = groupInfosData[0];
  if (!Present(group, "groupInfosData")) return ACK_MANAGE_RAM_ERROR;
  MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_W, LOG_OFF);
  group->SetString("groupName", "");
  group->SetString("groupId", "");
  group->Save(BUSL_DeviceSaveList());
  return ACK_OK;
}

// Hands the stored record to the applier thread and returns without waiting for eth1. The caller
// must not hold rwlock.
en_err_code BUSL_DeviceManage::BUSL_SetDeviceNetWorks() {
  if (!Present(networksData, "networksData")) return ACK_MANAGE_RAM_ERROR;
  MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_W, LOG_OFF);
  // The values as stored now, read under the same hold that hands them on, so two changes
  // close together never leave the older one pending; a read-back of the live values
  // meanwhile does not undo them.
  ReadNetworkRecord(&network_pending_);
  // The applier compares this counter with the value it last saw; a difference tells it that
  // network_pending_ has been replaced.
  ++network_change_;
  // Discovery falls silent with the client's answer, not only once the applier runs.
  set_ip_state = 1;
  // A running applier takes the newer values; there is never a second one.
  if (network_applier_running_) return ACK_OK;
  // An earlier applier has ended its work but still has to be joined before its handle is reused.
  // Joining with the lock held cannot block on it: it clears network_applier_running_ as its last
  // act under the lock and never takes the lock again.
  if (network_applier_started_) MIO_Phread_join(thread_SetDeviceIp, nullptr, "setDeviceIp");
  // The new thread first waits for the lock held here, so the counter value it starts from already
  // includes this change.
  network_applier_started_ =
      MIO_Phread_create(&thread_SetDeviceIp, nullptr, setDeviceIpThread, this, "setDeviceIp") == 0;
  network_applier_running_ = network_applier_started_;
  if (!network_applier_started_) {
    MLOG_ERROR("NETWORK: thread setDeviceIp not started, change not applied");
    // With no applier to clear the state later, it has to be reset here, or discovery would stay
    // silent.
    set_ip_state = 0;
  }
  return ACK_OK;
}

void *setDeviceIpThread(void *arg) {
  MIO_SetThreadName("setDeviceIp");
  static_cast<BUSL_DeviceManage *>(arg)->ApplyNetworkChanges();
  return nullptr;
}

// Body of the applier thread. It waits until a full delay has passed with no new change, then
// applies the latest values once. With two changes half a delay apart, the first wait ends with a
// changed counter, a second wait follows, and only the second change reaches eth1.
void BUSL_DeviceManage::ApplyNetworkChanges() {
  std::uint64_t seen = 0;
  {
    MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_W, LOG_OFF);
    seen = network_change_;
  }
  for (;;) {
    // Every change waits its full delay, so its client has the answer before eth1 moves.
    MIO_Sleep_ms(g_network_timing.apply_delay_ms);
    net_info_t values{};
    {
      MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_W, LOG_OFF);
      // Leaving here drops a change that is still waiting. The guard is released by the break, so
      // the lock can be taken again below the loop.
      if (stop_threads_.load()) break;
      // A newer change came during the wait: remember it and start the delay again.
      if (network_change_ != seen) {
        seen = network_change_;
        continue;
      }
      // Copied under the lock, so that the commands can run without it and a change arriving
      // meanwhile cannot alter the values halfway.
      values = network_pending_;
    }
    ApplyNetwork(values);
    MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_W, LOG_OFF);
    // A change made while ApplyNetwork ran found this applier marked as running and started no
    // other, so it has to be picked up here.
    if (network_change_ != seen && !stop_threads_.load()) {
      seen = network_change_;
      continue;
    }
    // Given up under the same hold as the last look, so that a change coming after it
    // finds no applier and starts one.
    network_applier_running_ = false;
    set_ip_state = 0;
    return;
  }
  // Reached only through the stop request; the normal end returns from inside the loop.
  MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_W, LOG_OFF);
  network_applier_running_ = false;
  set_ip_state = 0;
}

// Runs on the applier thread without the lock, on a copy of the values. For a static setting the
// order matters: DHCP client stopped, address and gateway, mask, route, then the stored mode.
void BUSL_DeviceManage::ApplyNetwork(const net_info_t &values) {
  if (values.dhcp == 1) {
    MLOG_INFO("NETWORK: eth1 by DHCP");
    // The environment file is sourced in the same shell that runs set_dhcp, so its settings are
    // there for that command.
    MIO_SystemOperation(". /usr/c17/bin/c17panel_env.sh && set_dhcp eth1");
    return;
  }
  MLOG_INFO("NETWORK: eth1 static ip(%s) subnetMask(%s) gateway(%s)", values.ip, values.subnetMask,
            values.gateway);
  std::uint8_t address[4], gateway[4], mask[4];
  AddressBytes(values.ip, address);
  AddressBytes(values.gateway, gateway);
  AddressBytes(values.subnetMask, mask);
  // A DHCP client still running could put its lease back over the static address.
  MIO_SystemOperation("killall -9 dhclient");
  BUSL_DeviceInterfaceSetIP(address, gateway);
  // Has to follow the address: ifconfig sets the default mask of the address class when given an
  // address alone, which would replace a mask set earlier.
  BUSL_DeviceInterfaceSetNetMask(mask);
  // A new mask puts eth1's address back, and the kernel drops the default route through it
  // on the way: the route is laid again once the mask stands (where it survived, the add
  // only fails).
  if (AddressAndGatewayAccepted(address, gateway) && MaskAccepted(mask))
    MIO_RunProgram({"route", "add", "default", "gw", Dotted(gateway)});
  // Mode 0 is stored as the counterpart of dhcp = 1; BUSL_DeviceInterfaceGetEthMode reads it back.
  MIO_SystemOperation("/usr/quor/bin/sysconfig set ethmode_eth1 0");
  MIO_Sleep_us(g_network_timing.dhcp_stop_gap_us);
  // The second kill catches a client that was started since the first one.
  MIO_SystemOperation("killall -9 dhclient");
}

void BUSL_DeviceInterfaceSetIP(const std::uint8_t address[4], const std::uint8_t gateway[4]) {
  // Address and gateway are taken together or not at all; one bad value leaves both the interface
  // and the configuration as they were.
  if (address == nullptr || gateway == nullptr || !AddressAndGatewayAccepted(address, gateway))
    return;
  const std::string ip = Dotted(address), via = Dotted(gateway);
  // The address comes before the route, because a gateway can only be added once it is reachable
  // through an interface. Each value is set live and also stored with sysconfig.
  MIO_RunProgram({"ifconfig", "eth1", ip});
  MIO_RunProgram({"/usr/quor/bin/sysconfig", "set", "ipaddr_eth1", ip});
  // Every default route goes, so the new gateway replaces the old one.
  MIO_SystemOperation("route del default");
  MIO_RunProgram({"route", "add", "default", "gw", via});
  MIO_RunProgram({"/usr/quor/bin/sysconfig", "set", "gateway_eth1", via});
  MIO_SystemOperation("sync");
}

void BUSL_DeviceInterfaceSetNetMask(const std::uint8_t mask[4]) {
  // A refused mask changes neither the live interface nor the stored value.
  if (mask == nullptr || !MaskAccepted(mask)) return;
  const std::string text = Dotted(mask);
  MIO_RunProgram({"ifconfig", "eth1", "netmask", text});
  MIO_RunProgram({"/usr/quor/bin/sysconfig", "set", "netmask_eth1", text});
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
  // The length is a single byte, so a caller can offer at most 255 bytes for the name.
  generalData->GetString("name", name, length);
  return ACK_OK;
}

en_err_code BUSL_DeviceManage::BUSL_GetGenlockInfoFromData(genlock_info_t *info) {
  if (info == nullptr || !Present(genlockData, "genlockData")) return ACK_MANAGE_RAM_ERROR;
  MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_R, LOG_OFF);
  info->type = static_cast<en_genlock_type>(genlockData->GetInt("type", 0));
  const auto id = static_cast<std::uint32_t>(genlockData->GetInt("interfaceId", 0));
  // The id packs three bytes, and the casts cut off what lies above each: 0x00020301 gives slot 2,
  // connector 3 and split 1. The full id is kept beside them.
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
  // Stored as an int and cast back when read, so a value above the int range returns unchanged:
  // 3000000000 is held as -1294967296.
  genlockSignalData->SetInt("extSignalIn", static_cast<int>(info->extSignalIn));
  genlockSignalData->SetInt("status", static_cast<int>(info->status));
  genlockSignalData->Save(BUSL_DeviceSaveList());
  return ACK_OK;
}

en_err_code BUSL_DeviceManage::BUSL_GetNoVSEnableFromData(int *enable) {
  if (enable == nullptr || !Present(noVSEnableData, "noVSEnableData")) return ACK_MANAGE_RAM_ERROR;
  MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_R, LOG_OFF);
  *enable = noVSEnableData->GetInt("noVSEnable", 0);
  return ACK_OK;
}

en_err_code BUSL_DeviceManage::BUSL_GetInputBackupEnableFromData(int *enable) {
  if (enable == nullptr || !Present(interfaceRelationData, "interfaceRelationData"))
    return ACK_MANAGE_RAM_ERROR;
  MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_R, LOG_OFF);
  *enable = interfaceRelationData->GetInt("enable", 0);
  return ACK_OK;
}

en_err_code BUSL_DeviceManage::BUSL_GetNetWorkInfoFromData(net_info_t *info) {
  if (info == nullptr || !Present(networksData, "networksData")) return ACK_MANAGE_RAM_ERROR;
  MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_R, LOG_OFF);
  // The helper takes no lock of its own, which is why it is called inside this hold.
  ReadNetworkRecord(info);
  return ACK_OK;
}

// The caller must hold rwlock and have checked networksData. BUSL_SetDeviceNetWorks relies on this
// to read the record within its own write hold.
void BUSL_DeviceManage::ReadNetworkRecord(net_info_t *info) {
  info->index = static_cast<std::uint8_t>(networksData->GetInt("index", 0));
  networksData->GetString("MAC", info->MAC, sizeof info->MAC);
  networksData->GetString("ip", info->ip, sizeof info->ip);
  networksData->GetString("subnetMask", info->subnetMask, sizeof info->subnetMask);
  networksData->GetString("gateway", info->gateway, sizeof info->gateway);
  info->dhcp = static_cast<std::uint32_t>(networksData->GetInt("dhcp", 0));
}

// Stores and saves the record only: unlike DAT_UpdateDeviceNetWorks it neither checks the
// addresses nor starts an applier.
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
  // The argument picks the object, after its range check; the powerId inside the record is stored
  // as given.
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
  // Without EN_PARAM_SAVE the status changes in the data object, but this call asks for no save.
  if (save == EN_PARAM_SAVE) generalData->Save(BUSL_DeviceSaveList());
  return ACK_OK;
}

// Only a result of -1 leads to another try; any other result counts as success, even with empty
// output. The tries follow one another without a pause, and false is returned after the last.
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
  // The output goes through "%s", so a percent sign in it is not taken as a format; it is cut to
  // fit and always terminated.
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
  // If eth1 has no address the text is empty and the caller's numbers stay, so callers should fill
  // the buffer beforehand.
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
  // Read from the system configuration, not from the routing table: it is the value that
  // BUSL_DeviceInterfaceSetIP stored, whatever route is live.
  quor_sysconf("/usr/quor/bin/sysconfig get gateway_eth1", buffer, sizeof buffer);
  ParseAddress(buffer, gateway);
}

int BUSL_DeviceInterfaceGetEthMode() {
  char buffer[256] = {};
  quor_sysconf("/usr/quor/bin/sysconfig get ethmode_eth1 ", buffer, sizeof buffer);
  int mode = 0;
  // Text that is no number counts as mode 0, the same value ApplyNetwork stores for a static
  // setting.
  if (std::sscanf(buffer, "%d", &mode) != 1) mode = 0;
  return mode;
}

en_err_code BUSL_DeviceManage::BUSL_GetInternetInfoFromDevice() {
  // Each value starts from 0.0.0.0, so one that cannot be read never shows another's
  // numbers.
  std::uint8_t address[4] = {}, netmask[4] = {}, via[4] = {};
  char ip[16], mask[16], gateway[16];
  // All four reads are done before the lock is taken, since each runs a command and may retry it.
  BUSL_DeviceInterfaceGetIP(address);
  FormatAddress(address, ip, sizeof ip);
  BUSL_DeviceInterfaceGetNetMask(netmask);
  FormatAddress(netmask, mask, sizeof mask);
  BUSL_DeviceInterfaceGetGateway(via);
  FormatAddress(via, gateway, sizeof gateway);
  const int mode = BUSL_DeviceInterfaceGetEthMode();
  if (!Present(networksData, "networksData")) return ACK_MANAGE_RAM_ERROR;
  MIO_LockGuard lock(rwlock, rwlock_name, EN_LOCK_W, LOG_OFF);
  // The live values replace those in the data object, with no save requested.
  networksData->SetString("ip", ip);
  networksData->SetString("subnetMask", mask);
  networksData->SetString("gateway", gateway);
  networksData->SetInt("dhcp", mode);
  return ACK_OK;
}

// The first argument is ignored; the root device is used. The reply holds one block per address,
// such as "ip": {"ip0": 192, "ip1": 168, "ip2": 0, "ip3": 10}, and the number "dhcp".
en_err_code BUSL_GetDeviceIPInfo(BUSL_DeviceManage * /*stu*/, MIO_JSON *object) {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  if (device == nullptr || object == nullptr) {
    MLOG_ERROR("FAULT: POINT: %p %p", static_cast<void *>(device), static_cast<void *>(object));
    return ACK_MANAGE_RAM_ERROR;
  }
  // Refreshes the data object first, so that the read below returns the live values.
  device->BUSL_GetInternetInfoFromDevice();
  net_info_t info{};
  device->BUSL_GetNetWorkInfoFromData(&info);
  const struct {
    const char *key;
    const char *text;
  } blocks[] = {{"ip", info.ip}, {"subnetMask", info.subnetMask}, {"gateway", info.gateway}};
  for (const auto &b : blocks) {
    std::uint8_t numbers[4];
    AddressBytes(b.text, numbers);
    MIO_JSONPtr block(MIO_JSON_CreateObject());
    if (!block) return ACK_MANAGE_RAM_ERROR;
    for (int i = 0; i < 4; ++i) {
      const std::string key = b.key + std::to_string(i);
      MIO_JSONPtr number(MIO_JSON_CreateNumber(numbers[i]));
      if (!number || !MIO_JSON_AddItemToObject(block.get(), key.c_str(), number.get()))
        return ACK_MANAGE_RAM_ERROR;
      // Once added, the number belongs to the block; without the release it would be freed twice.
      // The block and the dhcp number below follow the same rule, and on a failed add the pointer
      // still frees its item.
      number.release();
    }
    // A failure here or later leaves the blocks added so far in the caller's object.
    if (!MIO_JSON_AddItemToObject(object, b.key, block.get())) return ACK_MANAGE_RAM_ERROR;
    block.release();
  }
  MIO_JSONPtr dhcp(MIO_JSON_CreateNumber(info.dhcp & 0xFF));
  if (!dhcp || !MIO_JSON_AddItemToObject(object, "dhcp", dhcp.get())) return ACK_MANAGE_RAM_ERROR;
  dhcp.release();
  return ACK_OK;
}

en_err_code BUSL_GetMacAddr(BUSL_DeviceManage *stu, net_info_t *info) {
  if (stu == nullptr || info == nullptr) {
    MLOG_ERROR("FAULT: POINT: %p %p", static_cast<void *>(stu), static_cast<void *>(info));
    return ACK_MANAGE_RAM_ERROR;
  }
  std::uint8_t mac[6];
  const en_err_code read = BUSL_GetMacAddrU16(stu, mac);
  // On failure info->MAC keeps its earlier text.
  if (read != ACK_OK) return read;
  // Lower-case hex with dashes, for example 00-1a-2b-3c-4d-5e: 17 characters and the terminator.
  std::snprintf(info->MAC, sizeof info->MAC, "%02x-%02x-%02x-%02x-%02x-%02x", mac[0], mac[1],
                mac[2], mac[3], mac[4], mac[5]);
  return ACK_OK;
}

en_err_code BUSL_GetMacAddrU16(BUSL_DeviceManage *stu, std::uint8_t mac[6]) {
  if (stu == nullptr || mac == nullptr) {
    MLOG_ERROR("FAULT: POINT: size is NULL");
    return ACK_MANAGE_RAM_ERROR;
  }
  // Read into a local buffer first, so a failed query leaves the caller's six bytes untouched.
  std::uint8_t read[6];
  if (!MIO_GetInterfaceHwAddr("eth1", read)) {
    MLOG_ERROR("FAULT: POINT: sock ioctl error");
    return ACK_MANAGE_RAM_ERROR;
  }
  std::memcpy(mac, read, sizeof read);
  return ACK_OK;
}
