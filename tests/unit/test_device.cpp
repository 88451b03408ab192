// The device manager: the files of a first and a second start, the slot records after
// validation and recovery, the serial number and MAC address, the settings' getters,
// setters and updates with their refusal codes, the slot record operations, and network
// changes applied to eth1 against the command runner.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_SlotCatalogue.h"
#include "DAT_ProtocolHelper.h"
#include "MIO_JSON.h"
#include "MIO_Net.h"
#include "MIO_Paths.h"
#include "MIO_Time.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FakeCommandRunner;
using testsupport::LogCapture;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// The path ends in a slash and goes to Init as it stands, so the load message checked below
// contains it verbatim. Where a test appends a path that begins with a slash, the doubled slash
// still names the same file.
const std::string kDir = "./data/Device/";

// Kept outside the fixture because FakeHwAddr is a free function and has no fixture to look into.
// SetUp sets it to true again, so a test that clears it does not affect the next one.
bool g_has_eth1 = true;
// Writes to mac only on success; on a refusal the caller's bytes stay as they were.
bool FakeHwAddr(const char *ifname, std::uint8_t mac[6]) {
  if (!g_has_eth1 || std::strcmp(ifname, "eth1") != 0) return false;
  const std::uint8_t fixed[6] = {0x02, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  std::memcpy(mac, fixed, 6);
  return true;
}

// The returned pointer owns the tree. In a call such as Update(Json(...).get()) the temporary
// lives until the end of the full expression, so the raw pointer is good for that call and no
// longer.
MIO_JSONPtr Json(const char *text) { return MIO_JSONPtr(MIO_JSON_Parse(text)); }

// A value of a stored file, or -1 when it is not there.
int StoredInt(const std::string &file, const char *key) {
  // Parses the file again at every call, so the result is what is on disk and not what the device
  // manager holds in memory. A value that is not a number also gives -1.
  MIO_JSONPtr tree(MIO_JSON_FromFile(file.c_str()));
  const MIO_JSON *item = tree ? MIO_JSON_GetObjectItem(tree.get(), key) : nullptr;
  return item != nullptr && cJSON_IsNumber(item) ? item->valueint : -1;
}
std::string StoredText(const std::string &file, const char *key) {
  MIO_JSONPtr tree(MIO_JSON_FromFile(file.c_str()));
  const MIO_JSON *item = tree ? MIO_JSON_GetObjectItem(tree.get(), key) : nullptr;
  return item != nullptr && cJSON_IsString(item) ? item->valuestring : "<none>";
}

// Paths are relative to dir and directories themselves are left out. Comparing the whole set makes
// an unexpected extra file fail a test just as a missing one does.
std::set<std::string> FilesUnder(const std::string &dir) {
  std::set<std::string> out;
  for (const auto &e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), dir).string());
  return out;
}

class Device : public ::testing::Test {
 protected:
  // Everything a start reads has to be in place before Start: the node files, the path root, the
  // short timings and the command answers. SetUp itself does not start the manager, so a test can
  // still change answers first.
  void SetUp() override {
    testsupport::InstallNodeFiles(dir_.path());
    // The back board's port and markers live under a root that has none of them.
    MIO_SetPathRoot(dir_.path() + "/root");
    // MIO_Paths() is asked after the root was set, so this empty marker is created below the
    // temporary directory.
    WriteFile(MIO_Paths().fpga_write_unenable, "");
    // The timings are global to the process. They are saved here and put back in TearDown, and
    // shortened in between so that waiting for a back board that does not answer costs about a
    // millisecond a step.
    saved_timing_ = g_backboard_timing;
    g_backboard_timing.state_retry_ms = 1;
    g_backboard_timing.reply_wait_ms = 1;
    saved_network_timing_ = g_network_timing;
    g_network_timing.apply_delay_ms = 0;
    g_network_timing.dhcp_stop_gap_us = 0;
    g_has_eth1 = true;
    MIO_SetHwAddrReaderForTests(FakeHwAddr);
    // A later On with the same command replaces the answer, which is how tests change a value
    // before a start or between two calls.
    runner_.On("sysconfig get device_sn", {0, "0123456789abcdef\n"});
    // In the inet line of ifconfig the second field is the address and the fourth is the mask,
    // which is why the two commands differ only in the awk field.
    runner_.On("ifconfig eth1|grep 'inet'|grep -v 'inet6' | awk '{print $2}'", {0, "10.1.2.3\n"});
    runner_.On("ifconfig eth1|grep 'inet'|grep -v 'inet6' | awk '{print $4}'",
               {0, "255.255.0.0\n"});
    runner_.On("/usr/quor/bin/sysconfig get gateway_eth1", {0, "10.1.0.1\n"});
    runner_.On("/usr/quor/bin/sysconfig get ethmode_eth1", {0, "0\n"});
    root_ = BUSL_CreateBoxManageStruct();
    root_->pDataList = ZListClassCreateSimple();
    // The code under test also finds the root through this global, for example in the static save
    // of the layer records and in the address block, so it must be set before Start.
    gpBoxManage = root_;
  }
  void TearDown() override {
    // The manager goes first, while the root and the global pointer to it still stand; the root
    // itself is disposed of after that. The faked reader, the thread fault and the timings are
    // reset last so that the next test begins with none of them.
    root_->DeviceManage.reset();
    gpBoxManage = nullptr;
    root_->Dispose();
    MIO_SetHwAddrReaderForTests(nullptr);
    MIO_SetThreadCreateFaultForTests(nullptr);
    g_backboard_timing = saved_timing_;
    g_network_timing = saved_network_timing_;
    MIO_SetPathRoot("");
  }

  // Also serves as a restart. The old manager is destroyed before the new one is created, and the
  // files stay in the directory, so a second call loads what the first run left. A reference
  // returned earlier is dangling after that.
  BUSL_DeviceManage &Start() {
    root_->DeviceManage.reset();
    root_->DeviceManage = BUSL_CreateDeviceManageStruct();
    root_->DeviceManage->Init(kDir.c_str());
    root_->DeviceManage->Load();
    return *root_->DeviceManage;
  }
  // Looks the manager up at each call, so it is right after a restart too, but it may be used only
  // once Start has run.
  BUSL_DeviceManage &device() { return *root_->DeviceManage; }
  std::string SlotFile(int n) const { return kDir + "/slots/slot" + std::to_string(n) + ".json"; }

  // Declared first and therefore destroyed last: the directory outlives the command runner and the
  // log capture.
  TempDir dir_{true};
  FakeCommandRunner runner_;
  LogCapture log_;
  BUSL_BackBoardTiming saved_timing_;
  BUSL_NetworkTiming saved_network_timing_;
  // Released through Dispose in TearDown, not by a destructor of the fixture.
  BUSL_BoxManage *root_ = nullptr;
};

TEST_F(Device, FirstStartWritesTheListedFilesWithTheirDefaults) {
  Start();
  std::set<std::string> expected = {"general.json",
                                    "swap.json",
                                    "genlock.json",
                                    "genlockSignal.json",
                                    "dynamicRangConversion.json",
                                    "preset.json",
                                    "networks/network0.json",
                                    "powers/power0.json",
                                    "powers/power1.json"};
  for (int n = 0; n < SLOT_NUM; ++n) expected.insert("slots/slot" + std::to_string(n) + ".json");
  // No group file is in the set: a first start does not write one. The settings test below finds
  // it after the first group update.
  EXPECT_EQ(FilesUnder(kDir), expected);
  EXPECT_EQ(StoredInt(kDir + "general.json", "status"), EN_DEVICE_INITING);
  EXPECT_EQ(StoredText(kDir + "general.json", "name"), "Quelmar");
  for (int n = 0; n < SLOT_NUM; ++n) {
    EXPECT_EQ(StoredInt(SlotFile(n), "cardType"), EN_CARD_UNVAILD);
    EXPECT_EQ(StoredInt(SlotFile(n), "online"), EN_CARD_OFFLINE);
    EXPECT_EQ(StoredInt(SlotFile(n), "slotId"), n);
  }
  // The MAC text is refreshed in the file; the live address only in memory.
  const std::string network = kDir + "networks/network0.json";
  EXPECT_EQ(StoredText(network, "MAC"), "02-1a-2b-3c-4d-5e");
  EXPECT_EQ(StoredText(network, "ip"), "192.168.0.10");
  net_info_t live{};
  // The answers of the fake commands end in a line feed, and the texts compared here have none, so
  // the reader strips it.
  ASSERT_EQ(device().BUSL_GetNetWorkInfoFromData(&live), ACK_OK);
  EXPECT_STREQ(live.ip, "10.1.2.3");
  EXPECT_STREQ(live.subnetMask, "255.255.0.0");
  EXPECT_STREQ(live.gateway, "10.1.0.1");
  const std::uint8_t mac[6] = {0x02, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  EXPECT_EQ(std::memcmp(device().ETH_Mac, mac, 6), 0);
  EXPECT_EQ(log_.Count("RECOVER: Device load data finish:path(./data/Device/)"), 1);
  EXPECT_EQ(log_.Count("Device Init finish"), 1);
  // The device command group is known to the registry by its commands' names.
  EXPECT_STREQ(DAT_GetProcessor_info(0x11, 0x0E, DAT_PROCESSOR_INFO_COLUMN),
               "Device Preset apply type");
}

// Stores a value that differs from the default for each setting, starts again and separates what
// survives (name, swap mode, slot layouts) from what a start sets anew (status, power state, card
// type and online state).
TEST_F(Device, SecondStartKeepsSettingsAndLayoutsButFindsEveryCardAgain) {
  Start();
  ASSERT_EQ(device().DAT_UpdateDeviceGeneral(Json(R"({"name":"Studio A"})").get()), ACK_OK);
  // Saved to the file on purpose: the initialising status read after the restart then proves that
  // the start overwrote it.
  ASSERT_EQ(device().busl_set_device_general_save(EN_DEVICE_PROJECT_APPLYING, EN_PARAM_SAVE),
            ACK_OK);
  ASSERT_EQ(device().DAT_UpdateDeviceSwap(Json(R"({"swap":1})").get()), ACK_OK);
  const power_info_t power{1, EN_POWER_ACCESS, EN_POWER_ERROR};
  ASSERT_EQ(device().BUSL_SetPowerInfoToData(&power, 1), ACK_OK);
  // Slot 3: an input card with a layout of its own; slot 9: an output card whose stored
  // layout the catalogue does not know; slot 10: a model it does not know at all.
  slot_info_t input = gSlotInfoList[11];
  input.slotId = 3;
  input.connectors[0].workMode = EN_INTERFACE_NO_OUT;
  slot_info_t output = gSlotInfoList[26];
  output.slotId = 9;
  output.connectors[1].capacityMode = EN_INTERFACE_4K;
  // The connectors are still those of row 18, so the check further down can tell whether the
  // record was kept or replaced.
  slot_info_t unknown = gSlotInfoList[18];
  unknown.slotId = 10;
  unknown.modelId = 0x1234;
  for (const slot_info_t *r : {&input, &output, &unknown})
    ASSERT_EQ(device().BUSL_SetSlotInfoToData(r->slotId, r), ACK_OK);

  // The first start already logs this message for the empty record of slot 9, so the test compares
  // against a count taken before the restart and expects exactly one more.
  const int repaired_before = log_.Count("FAULT: slot[9] data is false");  // empty at first
  Start();
  char name[32] = {};
  ASSERT_EQ(device().BUSL_GetDeviceGeneral(name, sizeof name), ACK_OK);
  EXPECT_STREQ(name, "Studio A");
  EXPECT_EQ(StoredInt(kDir + "general.json", "status"), EN_DEVICE_INITING);
  en_Switch_status swap = COPY_TAKE_MODE;
  EXPECT_EQ(device().BUSL_GetSwapMode(&swap), ACK_OK);
  EXPECT_EQ(swap, SWAP_TAKE_MODE);
  // Power files are written with the defaults at every start.
  EXPECT_EQ(StoredInt(kDir + "/powers/power1.json", "status"), EN_POWER_OK);

  slot_info_t got{};
  ASSERT_EQ(device().BUSL_GetSlotInfoFromData(3, &got), ACK_OK);
  // The unary plus passes gtest a promoted copy of the member instead of a reference to it, and
  // makes a byte-sized value print as a number.
  EXPECT_EQ(+got.modelId, 0x770C);
  EXPECT_EQ(+got.connectors[0].workMode, EN_INTERFACE_NO_OUT);  // any input layout stays
  // The layout survives, but the card counts as unknown and offline until it is found again.
  EXPECT_EQ(+got.cardType, EN_CARD_UNVAILD);
  EXPECT_EQ(+got.online, EN_CARD_OFFLINE);

  ASSERT_EQ(device().BUSL_GetSlotInfoFromData(9, &got), ACK_OK);
  // Recovery takes the whole catalogue row, not just the connector that was wrong. The expected
  // record is that row with the slot number and the cleared card state, compared byte by byte.
  slot_info_t recovered = gSlotInfoList[25];  // the model's first layout
  recovered.slotId = 9;
  recovered.cardType = EN_CARD_UNVAILD;
  recovered.online = EN_CARD_OFFLINE;
  EXPECT_EQ(std::memcmp(&got, &recovered, sizeof got), 0);
  EXPECT_EQ(log_.Count("FAULT: slot[9] data is false"), repaired_before + 1);

  // An unknown model is not replaced by a catalogue row: its number and connectors stay, and just
  // the card state is cleared, in memory and in the file.
  ASSERT_EQ(device().BUSL_GetSlotInfoFromData(10, &got), ACK_OK);
  EXPECT_EQ(+got.modelId, 0x1234);
  EXPECT_EQ(+got.connectors[0].type, +gSlotInfoList[18].connectors[0].type);
  EXPECT_EQ(+got.online, EN_CARD_OFFLINE);
  EXPECT_EQ(StoredInt(SlotFile(10), "online"), EN_CARD_OFFLINE);
}

// The system configuration is asked first. A number of all zeros or all f, or an answer that
// cannot be read, leads to the boot environment, and a good number found there is written back to
// the system configuration.
TEST_F(Device, SerialNumberFromTheSystemConfigurationOrTheBootEnvironment) {
  const std::string boot = "/usr/quor/bin/fw_printenv device_sn";
  struct Case {
    const char *name;
    // An answer is the exit status and the output; -1 stands for a command that could not be
    // started.
    FakeCommandRunner::Answer sysconfig, bootenv;
    std::uint8_t sn[8];
    en_err_code result;
    const char *repair;  // the write-back asked for, or nullptr
  } cases[] = {
      {"valid",
       {0, "0123456789abcdef\n"},
       {0, ""},
       {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef},
       ACK_OK,
       nullptr},
      {"zeros, repaired from the boot environment",
       {0, "0000000000000000\n"},
       {0, "1122334455667788\n"},
       {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
       ACK_OK,
       "sysconfig set device_sn 1122334455667788"},
      {"all f, repaired",
       {0, "ffffffffffffffff\n"},
       {0, "a1b2c3d4e5f60718\n"},
       {0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x07, 0x18},
       ACK_OK,
       "sysconfig set device_sn a1b2c3d4e5f60718"},
      {"16 digits without the line end are unreadable",
       {0, "0123456789abcdef"},
       {0, "0000000000000000\n"},
       {},
       ACK_MANAGE_MIO_ERROR,
       nullptr},
      {"the tool does not start",
       {-1, ""},
       {0, "ffffffffffffffff\n"},
       {},
       ACK_MANAGE_MIO_ERROR,
       nullptr},
  };
  Start();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The manager is started once, and every case then replaces both answers and calls GetSN
    // again, so the cases run on the state that the one before left.
    runner_.On("sysconfig get device_sn", c.sysconfig);
    runner_.On(boot, c.bootenv);
    // Drops the commands of earlier cases, so that a write-back found below belongs to this one.
    runner_.commands.clear();
    EXPECT_EQ(device().GetSN(), c.result);
    // In the failing cases c.sn is all zeros, while the case before the first of them left a1 b2
    // c3 d4 and so on in Device_SN. The comparison therefore also proves that a failed read clears
    // the old number.
    EXPECT_EQ(std::memcmp(device().Device_SN, c.sn, 8), 0);
    const bool repaired =
        std::count_if(runner_.commands.begin(), runner_.commands.end(), [](const std::string &l) {
          // rfind with position 0 matches only at the beginning of the line, so this is a prefix
          // test.
          return l.rfind("sysconfig set device_sn", 0) == 0;
        }) > 0;
    EXPECT_EQ(repaired, c.repair != nullptr);
    if (c.repair != nullptr) {
      // The write-back is the last command of the call and carries the 16 digits without their
      // line end.
      EXPECT_EQ(runner_.commands.back(), c.repair);
    }
  }
  // Only the case with status -1 logs this. The answer without a line end fails too, but the
  // command itself did start.
  EXPECT_EQ(log_.Count("FAULT: Error open sysconfig get device_sn"), 1);
}

TEST_F(Device, WithoutEth1TheMacStaysAsStored) {
  Start();
  net_info_t network{};
  device().BUSL_GetNetWorkInfoFromData(&network);
  // Differs from the address FakeHwAddr gives, so a refresh of the stored text at the second start
  // would show. The rest of the record is read first and written back unchanged.
  std::snprintf(network.MAC, sizeof network.MAC, "aa-bb-cc-dd-ee-ff");
  device().BUSL_SetNetWorkInfoToData(&network);
  g_has_eth1 = false;
  Start();
  EXPECT_EQ(StoredText(kDir + "/networks/network0.json", "MAC"), "aa-bb-cc-dd-ee-ff");
  const std::uint8_t zero[6] = {};
  // The stored text is not a source for the binary address: with no interface to ask, the new
  // manager's bytes stay zero.
  EXPECT_EQ(std::memcmp(device().ETH_Mac, zero, 6), 0);
  EXPECT_EQ(device().get_MAC(), ACK_MANAGE_RAM_ERROR);
}

TEST_F(Device, LiveValuesThatCannotBeReadShowAsZeros) {
  // Two ways to have no value: a command that succeeds with an empty line, and one that exits with
  // 1. Each value falls back by itself, so the address is still the live one.
  runner_.On("ifconfig eth1|grep 'inet'|grep -v 'inet6' | awk '{print $4}'", {0, "\n"});
  runner_.On("/usr/quor/bin/sysconfig get gateway_eth1", {1, ""});  // never set
  runner_.On("/usr/quor/bin/sysconfig get ethmode_eth1", {0, "1\n"});
  Start();
  net_info_t live{};
  device().BUSL_GetNetWorkInfoFromData(&live);
  EXPECT_STREQ(live.ip, "10.1.2.3");
  EXPECT_STREQ(live.subnetMask, "0.0.0.0");
  EXPECT_STREQ(live.gateway, "0.0.0.0");
  EXPECT_EQ(live.dhcp, 1u);
}

TEST_F(Device, UpdatesAndSettersRefuseWhatIsOutOfRange) {
  Start();
  const std::string network = kDir + "/networks/network0.json";
  const std::string before = ReadFile(network);
  MIO_JSONPtr json = Json(R"({"ip":"10.9.9.9"})");
  // The record is valid, so it is the index 2 that gets refused.
  const power_info_t power{0, EN_POWER_ACCESS, EN_POWER_OK};
  // The calls stand in the initialisers, so all of them have run, in the order written, before the
  // loop compares the first result. The file checks after the loop thus cover every case together.
  struct Case {
    const char *name;
    en_err_code got;
    en_err_code want;
  } cases[] = {
      {"network 1", device().DAT_UpdateDeviceNetWorks(json.get(), 1), ACK_MANAGE_PARAM_INVALID},
      {"group 1", device().dat_update_device_groupinfos(json.get(), 1), ACK_MANAGE_PARAM_INVALID},
      {"power 2", device().BUSL_SetPowerInfoToData(&power, 2), ACK_MANAGE_PARAM_INVALID},
      {"status 6", device().busl_set_device_general_save(EN_DEVICE_STATUS_NUM, EN_PARAM_SAVE),
       ACK_MANAGE_PARAM_INVALID},
      {"save mode 2",
       device().busl_set_device_general_save(EN_DEVICE_NOMAL, static_cast<en_param_status_t>(2)),
       ACK_MANAGE_PARAM_INVALID},
      {"no JSON", device().DAT_UpdateDeviceSwap(nullptr), ACK_MANAGE_RAM_ERROR},
      {"no record", device().BUSL_GetGenlockInfoFromData(nullptr), ACK_MANAGE_RAM_ERROR},
      {"slot outside the chassis", device().BUSL_GetSlotInfoFromData(SLOT_NUM, nullptr),
       ACK_MANAGE_RAM_ERROR},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  EXPECT_EQ(ReadFile(network), before);
  EXPECT_FALSE(fs::exists(kDir + "/powers/power2.json"));
  EXPECT_FALSE(fs::exists(kDir + "/groupinfos/groupinfo1.json"));
  // The refusal happens before anything is stored or applied, hence the unchanged file and the
  // idle state.
  EXPECT_EQ(log_.Count("FAULT: networkId(1) >= DEVICE_NETWORKS_NUM"), 1);
  EXPECT_EQ(device().set_ip_state, 0);  // no network change started
}

TEST_F(Device, BusyStatusInMemoryTravelsWithTheNextWrite) {
  Start();
  // Changes the status in memory alone; the file keeps the value written at the start.
  ASSERT_EQ(device().busl_set_device_general_save(EN_DEVICE_PROJECT_CREATING, EN_PARAM_NOSAVE),
            ACK_OK);
  EXPECT_EQ(StoredInt(kDir + "general.json", "status"), EN_DEVICE_INITING);
  // The update names just the name, but the whole general record is written from memory, so the
  // status set above reaches the file with it.
  ASSERT_EQ(device().DAT_UpdateDeviceGeneral(Json(R"({"name":"Hall"})").get()), ACK_OK);
  EXPECT_EQ(StoredInt(kDir + "general.json", "status"), EN_DEVICE_PROJECT_CREATING);
  EXPECT_EQ(StoredText(kDir + "general.json", "name"), "Hall");
}

TEST_F(Device, GenlockNetworkAndGroupSettings) {
  Start();
  ASSERT_EQ(device().DAT_UpdateDeviceGenlock(
                Json(R"({"type":2,"interfaceId":196866})").get()),  // 3 << 16 | 1 << 8 | 2
            ACK_OK);
  genlock_info_t genlock{};
  ASSERT_EQ(device().BUSL_GetGenlockInfoFromData(&genlock), ACK_OK);
  EXPECT_EQ(genlock.type, EN_GENLOCK_INPUT);
  // The number and its three parts describe the same interface: 196866 >> 16 is 3, the next byte
  // is 1 and the lowest byte is 2.
  EXPECT_EQ(genlock.interface.slotId, 3);
  EXPECT_EQ(genlock.interface.connectorId, 1);
  EXPECT_EQ(genlock.interface.splitId, 2);
  EXPECT_EQ(genlock.interfaceId, 196866u);
  EXPECT_EQ(StoredInt(kDir + "genlock.json", "interfaceId"), 196866);

  const genlockSignal_info_t signal{6000, EN_GENLOCK_SIGNAL_SYNCED};
  ASSERT_EQ(device().BUSL_SetGenlockSignalInfoToData(&signal), ACK_OK);
  genlockSignal_info_t read{};
  device().BUSL_GetGenlockSignalInfoFromData(&read);
  EXPECT_EQ(read.extSignalIn, 6000u);
  EXPECT_EQ(StoredInt(kDir + "genlockSignal.json", "status"), EN_GENLOCK_SIGNAL_SYNCED);

  ASSERT_EQ(device().DAT_UpdateDeviceNetWorks(Json(R"({"ip":"192.168.1.20","dhcp":1})").get(), 0),
            ACK_OK);
  // The setting is stored by the time the call returns; running its commands on eth1 is left to
  // the background.
  EXPECT_EQ(StoredText(kDir + "/networks/network0.json", "ip"), "192.168.1.20");

  const std::string group = kDir + "/groupinfos/groupinfo0.json";
  ASSERT_EQ(device().dat_update_device_groupinfos(
                Json(R"({"groupName":"Stage","groupId":"g-1"})").get(), 0),
            ACK_OK);
  EXPECT_EQ(StoredText(group, "groupName"), "Stage");
  ASSERT_EQ(device().dat_clear_device_groupinfos(), ACK_OK);
  EXPECT_EQ(StoredText(group, "groupName"), "");
  EXPECT_EQ(StoredText(group, "groupId"), "");

  // A value the node file's range refuses is left alone; the update still answers 0.
  EXPECT_EQ(device().DAT_UpdateDeviceSwap(Json(R"({"swap":7})").get()), ACK_OK);
  EXPECT_EQ(StoredInt(kDir + "swap.json", "swap"), 0);
}

TEST_F(Device, SlotRecordsOnlineStatesAndHotPlug) {
  Start();
  slot_info_t record = gSlotInfoList[2];
  record.slotId = 4;
  // Makes the record differ from the catalogue row, so that a plain copy of the row could not pass
  // the comparison.
  record.boardId = 7;
  ASSERT_EQ(device().BUSL_SetSlotInfoToData(4, &record), ACK_OK);
  slot_info_t got{};
  ASSERT_EQ(device().BUSL_GetSlotInfoFromData(4, &got), ACK_OK);
  EXPECT_EQ(std::memcmp(&got, &record, sizeof got), 0);
  EXPECT_EQ(StoredInt(SlotFile(4), "boardId"), 7);
  // The file says what memory says.
  ASSERT_EQ(_slotsDataToStruct(&device(), 4), ACK_OK);
  // Read once more after the reload from the file: all bytes of the record must survive the way
  // through JSON and back.
  ASSERT_EQ(device().BUSL_GetSlotInfoFromData(4, &got), ACK_OK);
  EXPECT_EQ(std::memcmp(&got, &record, sizeof got), 0);

  struct Online {
    std::uint8_t slot;
    en_slot_online_state state;
    en_err_code result;
  } online[] = {
      {4, EN_CARD_ONLINE, ACK_OK},
      {5, EN_CARD_OFFLINE, ACK_OK},
      {SLOT_NUM, EN_CARD_OFFLINE, ACK_MANAGE_PARAM_INVALID},  // not a slot of this chassis
      {253, EN_CARD_OFFLINE, ACK_MANAGE_PARAM_INVALID},
      {254, EN_CARD_ONLINE, ACK_OK},  // slot-id assignment
      {255, EN_CARD_ONLINE, ACK_OK},  // broadcast
  };
  for (const Online &o : online) {
    // Starts from a value that no case expects. A getter that left the state alone would fail, so
    // the refused slots too must be answered with offline.
    en_slot_online_state state = EN_CARD_STATE_NUM;
    EXPECT_EQ(device().BUSL_GetSlotOnlineInfoFromData(o.slot, &state), o.result) << +o.slot;
    EXPECT_EQ(state, o.state) << +o.slot;
  }
  // With a valid record the slot number is what gets refused. The table of refusals above passes
  // SLOT_NUM with a null record and gets the RAM error, so the pointer is checked first.
  EXPECT_EQ(device().BUSL_GetSlotInfoFromData(SLOT_NUM, &got), ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(device().BUSL_SetSlotInfoToData(SLOT_NUM, &record), ACK_MANAGE_PARAM_INVALID);

  en_cardHpd_t hpd = EN_CARD_HPD_NUM;
  ASSERT_EQ(device().BUSL_GetSlotHdpInfo(4, &hpd), ACK_OK);
  EXPECT_EQ(hpd, EN_CARD_HPD_NO);
  // Set through the free function and read back through the method; both work on the same state of
  // slot 4.
  ASSERT_EQ(BUSL_UpdateSlotHdpInfo(&device(), 4, EN_CARD_HPD_ENABLE), ACK_OK);
  ASSERT_EQ(device().BUSL_GetSlotHdpInfo(4, &hpd), ACK_OK);
  EXPECT_EQ(hpd, EN_CARD_HPD_ENABLE);
  EXPECT_EQ(BUSL_UpdateSlotHdpInfo(&device(), SLOT_NUM, EN_CARD_HPD_ENABLE),
            ACK_MANAGE_PARAM_INVALID);
  EXPECT_EQ(func_check_card_sys_version(5), EN_CARD_VERSION_DF);  // never identified

  // The first lane of a connector and the largest-capacity type, through the record.
  slot_info_t sdi = gSlotInfoList[11];  // 0x770C, four 3G-SDI
  sdi.slotId = 6;
  ASSERT_EQ(device().BUSL_SetSlotInfoToData(6, &sdi), ACK_OK);
  EXPECT_EQ(device().BUSL_GetStartSerdesByConnector(6, 3), 6);
  // The stored layout has 3G-SDI connectors, yet the answer is 12G: it is the largest type the
  // card can have, not the one in use. A slot outside the chassis gives the invalid type.
  EXPECT_EQ(BUSL_GetCardInterfaceMaxCapacityType(6, 0), EN_INTERFACE_12G_SDI);
  EXPECT_EQ(BUSL_GetCardInterfaceMaxCapacityType(SLOT_NUM, 0), EN_INTERFACE_INVAILD);
}

TEST_F(Device, AThreadThatCannotStartCostsOnlyItsOwnWork) {
  // Must be set before Start, which creates the thread. TearDown removes the fault again.
  MIO_SetThreadCreateFaultForTests("thread_LogExport");
  Start();
  EXPECT_EQ(log_.Count("LogExport: thread for the thread LogExport created failed"), 1);
  // These checks stand for the rest of the start: the timer value, the command registry and the
  // end of loading do not depend on the export thread.
  EXPECT_EQ(BUSL_DeviceManage::func_inputbackup_timer_get(), 15u);
  EXPECT_STREQ(DAT_GetProcessor_info(0x11, 0x00, DAT_PROCESSOR_INFO_COLUMN), "Device Full Detail");
  EXPECT_EQ(log_.Count("RECOVER: Device load data finish"), 1);
}

TEST_F(Device, LayerRecordsAreSavedOnlyWhenThePoolExists) {
  Start();
  EXPECT_EQ(BUSL_DeviceManage::BUSL_SaveLayerFullDetailToFlash(), ACK_MANAGE_RAM_ERROR);
  EXPECT_EQ(log_.Count("FUNCTION: BUSL_SaveLayerFullDetailToFlash ddr_manage not exist."), 1);
  // The root takes ownership of the pool. The save is a static function with no manager passed in,
  // so it can find the pool only through the global root.
  root_->ddr_manage.reset(busl_creat_ddrmanage_struct());
  root_->ddr_manage->Init();
  EXPECT_EQ(BUSL_DeviceManage::BUSL_SaveLayerFullDetailToFlash(), ACK_OK);
  EXPECT_TRUE(fs::exists("./data/ddrfile.struct"));
}

// Holds the first command that starts with `held` until Release, so that a test can act
// while a network change is in the middle of its commands.
class HoldingRunner : public FakeCommandRunner {
 public:
  explicit HoldingRunner(std::string held) : held_(std::move(held)) {}
  int Shell(const std::string &line, std::string *output, size_t max_output) override {
    // Holding comes before the call is passed on, so a held command is not yet in the recorded
    // list while the test acts.
    Hold(line);
    return FakeCommandRunner::Shell(line, output, max_output);
  }
  int Exec(const std::vector<std::string> &argv, std::string *output, size_t max_output) override {
    // The arguments are joined with spaces only to compare them with the held prefix; the base
    // class gets the original list.
    std::string line;
    for (const auto &a : argv) line += (line.empty() ? "" : " ") + a;
    Hold(line);
    return FakeCommandRunner::Exec(argv, output, max_output);
  }
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers a command that was held before this call and wakeups without cause.
    // After 10 seconds the result is false, so a command that does not come fails the test instead
    // of blocking it.
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return holding_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stays true, so a matching command that comes after the release passes without waiting.
    released_ = true;
    changed_.notify_all();
  }

 private:
  void Hold(const std::string &line) {
    std::unique_lock<std::mutex> lock(mutex_);
    // holding_ is not cleared again, so just the first match blocks. A static change runs killall
    // twice, and its second one goes straight through.
    if (holding_ || line.compare(0, held_.size(), held_) != 0) return;
    holding_ = true;
    changed_.notify_all();
    // The wait gives up the mutex while it blocks; otherwise WaitHeld and Release could not get
    // in.
    changed_.wait(lock, [this] { return released_; });
  }
  std::string held_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool released_ = false;
};

// A command as the runner saw it, and whether it went through the shell.
struct Ran {
  // The line alone would not show whether client text went through a shell, so the way it ran is
  // part of the equality.
  std::string line;
  bool shell;
  bool operator==(const Ran &o) const { return line == o.line && shell == o.shell; }
};
// gtest finds this operator and uses it to print both lists when a comparison fails.
std::ostream &operator<<(std::ostream &out, const Ran &r) {
  return out << (r.shell ? "sh: " : "argv: ") << r.line;
}

// What the address and mask steps run, in order: numbers from the client travel as
// arguments, fixed lines through the shell.
std::vector<Ran> AddressCommands(const std::string &ip, const std::string &gateway) {
  // The old default route is deleted before the new one is added, and sync comes after both values
  // were stored.
  return {{"ifconfig eth1 " + ip, false},
          {"/usr/quor/bin/sysconfig set ipaddr_eth1 " + ip, false},
          {"route del default", true},
          {"route add default gw " + gateway, false},
          {"/usr/quor/bin/sysconfig set gateway_eth1 " + gateway, false},
          {"sync", true}};
}
std::vector<Ran> MaskCommands(const std::string &mask) {
  return {{"ifconfig eth1 netmask " + mask, false},
          {"/usr/quor/bin/sysconfig set netmask_eth1 " + mask, false}};
}
std::vector<Ran> StaticChange(const std::string &ip, const std::string &gateway,
                              const std::string &mask) {
  // An applied static change is 12 commands: this one, six for the address, two for the mask and
  // the three at the end.
  std::vector<Ran> out = {{"killall -9 dhclient", true}};
  const std::vector<Ran> address = AddressCommands(ip, gateway), netmask = MaskCommands(mask);
  out.insert(out.end(), address.begin(), address.end());
  out.insert(out.end(), netmask.begin(), netmask.end());
  // The route is added a second time, after the mask. The DHCP client is stopped at both ends of
  // the sequence, and the last stop is also the last command, which the race test below uses as
  // its signal.
  out.insert(out.end(), {{"route add default gw " + gateway, false},
                         {"/usr/quor/bin/sysconfig set ethmode_eth1 0", true},
                         {"killall -9 dhclient", true}});
  return out;
}

// Compares settings as text, so bytes behind the end of the strings do not count. The MAC is left
// out.
std::string Setting(const net_info_t &n) {
  return std::string(n.ip) + " " + n.subnetMask + " " + n.gateway + " dhcp " +
         std::to_string(n.dhcp);
}

class Network : public Device {
 protected:
  void SetUp() override {
    Device::SetUp();
    // The commands of the start itself are recorded by runner_ too, so the mark is set after it.
    Start();
    Mark(runner_);
  }
  // Commands from here on are the ones a test looks at.
  void Mark(const FakeCommandRunner &runner) { mark_ = runner.commands.size(); }
  // commands and argvs run in parallel, one entry for each command; an argument list that begins
  // with /bin/sh is a shell line. The lists are read without a lock, so the applier should be done
  // before this is called.
  std::vector<Ran> Since(const FakeCommandRunner &runner) const {
    std::vector<Ran> out;
    for (std::size_t i = mark_; i < runner.commands.size(); ++i)
      out.push_back({runner.commands[i], runner.argvs[i][0] == "/bin/sh"});
    return out;
  }
  // Waits until no change is left to apply; the runner is the test's again after it.
  bool Applied() {
    // Polls every 10 ms, at most 1000 times, so about 10 seconds. The state is read once more
    // afterwards, which makes a timeout return false.
    for (int i = 0; i < 1000 && device().set_ip_state != 0; ++i) MIO_Sleep_ms(10);
    return device().set_ip_state == 0;
  }
  en_err_code Change(const char *json) {
    return device().DAT_UpdateDeviceNetWorks(Json(json).get(), 0);
  }
  // The record in memory, which after a start holds the live address, unlike the file.
  net_info_t Stored() {
    net_info_t n{};
    device().BUSL_GetNetWorkInfoFromData(&n);
    return n;
  }
  const std::string file_ = kDir + "/networks/network0.json";
  std::size_t mark_ = 0;
};

TEST_F(Network, StaticChangeRunsItsCommandsInOrderAndReplacesTheDefaultRoute) {
  // The address is the one the default file already has, while memory holds the live 10.1.2.3. The
  // full sequence has to run all the same.
  ASSERT_EQ(Change(R"({"dhcp":0,"ip":"192.168.0.10","gateway":"192.168.0.1",)"
                   R"("subnetMask":"255.255.255.0"})"),
            ACK_OK);
  ASSERT_TRUE(Applied());
  EXPECT_EQ(Since(runner_), StaticChange("192.168.0.10", "192.168.0.1", "255.255.255.0"));
  EXPECT_EQ(StoredText(file_, "ip"), "192.168.0.10");
  EXPECT_EQ(StoredInt(file_, "dhcp"), 0);
}

TEST_F(Network, DhcpRunsOnlyTheSwitch) {
  ASSERT_EQ(Change(R"({"dhcp":1})"), ACK_OK);
  ASSERT_TRUE(Applied());
  // No DHCP client is stopped and no address, route or mask command runs.
  EXPECT_EQ(Since(runner_),
            (std::vector<Ran>{{". /usr/c17/bin/c17panel_env.sh && set_dhcp eth1", true}}));
}

TEST_F(Network, RefusedStaticSettingsAreNeitherStoredNorApplied) {
  // The stored setting is the live one: 10.1.2.3, 255.255.0.0, gateway 10.1.0.1, static.
  const char *refused[] = {
      R"({"ip":"192.168.0.1"})",               // an address ending in 1
      R"({"dhcp":0,"ip":"11.0.0.5"})",         // outside 10, 172 and 192
      R"({"dhcp":0,"gateway":"10.1.0.255"})",  // a gateway ending in 255
      R"({"dhcp":0,"subnetMask":"255.255.0.255"})",
      R"({"dhcp":0,"ip":"no address"})",  // reads as 255.255.255.255
  };
  const std::string file = ReadFile(file_);
  const std::string memory = Setting(Stored());
  // Each request names just some fields, and the rest comes from the stored setting. The first one
  // does not mention dhcp and is still checked as static, because the stored mode is static.
  for (const char *json : refused) {
    EXPECT_EQ(Change(json), ACK_MANAGE_PARAM_INVALID) << json;
    EXPECT_EQ(device().set_ip_state, 0) << json;
  }
  EXPECT_EQ(ReadFile(file_), file);
  EXPECT_EQ(Setting(Stored()), memory);
  EXPECT_EQ(log_.Count("FAULT: network setting refused"), 5);
  // Nothing was started by them: an accepted change afterwards is the only one applied.
  ASSERT_EQ(Change(R"({"subnetMask":"0.0.0.0"})"), ACK_OK);
  ASSERT_TRUE(Applied());
  EXPECT_EQ(Since(runner_), StaticChange("10.1.2.3", "10.1.0.1", "0.0.0.0"));
}

TEST_F(Network, AddressAndGatewayAreAppliedOnlyWhenEth1MayTakeThem) {
  const struct {
    const char *address, *gateway;
    bool applied;
  } cases[] = {
      {"192.168.0.10", "192.168.0.1", true}, {"10.0.0.2", "10.0.0.254", true},
      {"172.16.0.2", "172.16.0.1", true},    {"192.168.0.1", "192.168.0.254", false},
      {"192.168.0.0", "192.168.0.1", false}, {"192.168.0.255", "192.168.0.1", false},
      {"11.0.0.5", "10.0.0.1", false},       {"10.0.0.5", "11.0.0.1", false},
      {"10.0.0.5", "10.0.0.0", false},       {"10.0.0.5", "10.0.0.255", false},
  };
  for (const auto &c : cases) {
    std::uint8_t address[4], gateway[4];
    std::sscanf(c.address, "%hhu.%hhu.%hhu.%hhu", &address[0], &address[1], &address[2],
                &address[3]);
    std::sscanf(c.gateway, "%hhu.%hhu.%hhu.%hhu", &gateway[0], &gateway[1], &gateway[2],
                &gateway[3]);
    Mark(runner_);
    // Called directly in this thread, so the list can be read at once. One bad value of the two
    // stops all six commands, not just its own.
    BUSL_DeviceInterfaceSetIP(address, gateway);
    EXPECT_EQ(Since(runner_),
              c.applied ? AddressCommands(c.address, c.gateway) : std::vector<Ran>{})
        << c.address << " via " << c.gateway;
  }
}

TEST_F(Network, OnlyAMaskOfLeadingOnesWithAZeroIsApplied) {
  const struct {
    std::uint8_t mask[4];
    bool applied;
  } cases[] = {
      {{255, 255, 255, 0}, true},  {{255, 255, 255, 254}, true}, {{128, 0, 0, 0}, true},
      {{0, 0, 0, 0}, true},        {{255, 255, 0, 255}, false},  {{255, 255, 255, 255}, false},
      {{0, 255, 255, 255}, false}, {{255, 254, 255, 0}, false},
  };
  for (const auto &c : cases) {
    Mark(runner_);
    BUSL_DeviceInterfaceSetNetMask(c.mask);
    // Holds the longest form, 15 characters, and the terminating zero.
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", c.mask[0], c.mask[1], c.mask[2], c.mask[3]);
    EXPECT_EQ(Since(runner_), c.applied ? MaskCommands(text) : std::vector<Ran>{}) << text;
  }
}

TEST_F(Network, ChangesDuringAnApplicationWaitForItAndTheLastOneWins) {
  // killall is the first command of a static change, so the applier stops before it has touched
  // eth1.
  HoldingRunner runner("killall");
  // This runner has its own, still empty list; the mark taken from runner_ would skip commands of
  // it.
  Mark(runner);
  ASSERT_EQ(Change(R"({"dhcp":0,"ip":"192.168.0.20","gateway":"192.168.0.1",)"
                   R"("subnetMask":"255.255.255.0"})"),
            ACK_OK);
  // Checked with EXPECT, not ASSERT: leaving the test here would destroy the runner while the
  // applier still waits inside it. Release has to be reached.
  const bool held = runner.WaitHeld();
  EXPECT_TRUE(held);
  EXPECT_EQ(Change(R"({"ip":"10.0.0.5","gateway":"10.0.0.1","subnetMask":"255.0.0.0"})"), ACK_OK);
  EXPECT_EQ(Change(R"({"ip":"172.16.0.9","gateway":"172.16.0.1","subnetMask":"255.255.0.0"})"),
            ACK_OK);
  // Discovery stays silent until the last change is on eth1.
  EXPECT_EQ(device().set_ip_state, 1);
  runner.Release();
  ASSERT_TRUE(Applied());
  std::vector<Ran> want = StaticChange("192.168.0.20", "192.168.0.1", "255.255.255.0");
  const std::vector<Ran> last = StaticChange("172.16.0.9", "172.16.0.1", "255.255.0.0");
  want.insert(want.end(), last.begin(), last.end());
  EXPECT_EQ(Since(runner), want);
  EXPECT_EQ(StoredText(file_, "ip"), "172.16.0.9");
}

// Counts the DHCP client stops, two to an applied static change, and answers every
// command at once; it keeps no command list, so that it can serve many changes.
class StopCountingRunner : public MIO_CommandRunner {
 public:
  // Takes the place of the current runner and puts it back at the end, so the applier must be idle
  // when this object goes.
  StopCountingRunner() : previous_(MIO_SetCommandRunner(this)) {}
  ~StopCountingRunner() override { MIO_SetCommandRunner(previous_); }
  int Shell(const std::string &line, std::string *output, size_t) override {
    // The stops are fixed lines and go through the shell, so counting here is enough; Exec needs
    // no check.
    if (line.rfind("killall", 0) == 0) stops.fetch_add(1);
    if (output != nullptr) output->clear();
    return 0;
  }
  int Exec(const std::vector<std::string> &, std::string *output, size_t) override {
    if (output != nullptr) output->clear();
    return 0;
  }
  // Written by the applier's thread while the test polls it.
  std::atomic<int> stops{0};

 private:
  MIO_CommandRunner *previous_;
};

// A change that comes just as the applier finishes the one before is applied too: the
// applier either sees it or has gone, so that the change starts one of its own.
TEST_F(Network, AChangeAsTheApplierFinishesIsNotLost) {
  // Makes the stored setting a static one, so that the bare calls in the loop have a full change
  // to apply. It is done before the counting runner exists, and its stops are not counted.
  ASSERT_EQ(Change(R"({"dhcp":0,"ip":"192.168.0.10","gateway":"192.168.0.1",)"
                   R"("subnetMask":"255.255.255.0"})"),
            ACK_OK);
  ASSERT_TRUE(Applied());
  StopCountingRunner runner;
  // Spins instead of sleeping, since a pause of milliseconds would miss the short moment in which
  // the applier ends.
  const auto wait_until = [](const auto &done) {
    while (!done()) std::this_thread::yield();
  };
  int lost = 0;
  // The second change of each round lands a little later into the first one's end.
  for (int round = 0; round < 2000 && lost == 0; ++round) {
    const int before = runner.stops.load();
    device().BUSL_SetDeviceNetWorks();
    // The second stop is the last command of a change, so at this point the applier has nothing
    // left to do but finish.
    wait_until([&] { return runner.stops.load() >= before + 2; });
    // Shifts the second request by 0 to 199 empty turns, and 2000 rounds go through that range ten
    // times. The empty asm keeps the compiler from removing the loop.
    for (int spin = 0; spin < round % 200; ++spin) asm volatile("");
    const int second = runner.stops.load();
    device().BUSL_SetDeviceNetWorks();
    wait_until([&] { return device().set_ip_state == 0; });
    // A lost request leaves the state idle with fewer than two new stops. The round is stored plus
    // one, so that 0 can mean that none was lost, even for the first round.
    if (runner.stops.load() < second + 2) lost = round + 1;
  }
  EXPECT_EQ(lost, 0) << "the change of round " << lost << " was never applied";
}

TEST_F(Network, AddressBlockFromTheLiveValues) {
  runner_.On("ifconfig eth1|grep 'inet'|grep -v 'inet6' | awk '{print $2}'", {0, "172.16.5.6\n"});
  runner_.On("/usr/quor/bin/sysconfig get gateway_eth1", {1, ""});  // never set
  MIO_JSONPtr block(MIO_JSON_CreateObject());
  // The device manager is the root's, whatever the caller passes.
  ASSERT_EQ(BUSL_GetDeviceIPInfo(nullptr, block.get()), ACK_OK);
  MIO_JSONText text(MIO_JSON_PrintUnformatted(block.get()));
  // Compared as text, so the order of the keys counts as well. The gateway that was not set
  // appears as four zeros, not as missing keys.
  EXPECT_STREQ(text.get(), R"({"ip":{"ip0":172,"ip1":16,"ip2":5,"ip3":6},)"
                           R"("subnetMask":{"subnetMask0":255,"subnetMask1":255,"subnetMask2":0,)"
                           R"("subnetMask3":0},"gateway":{"gateway0":0,"gateway1":0,"gateway2":0,)"
                           R"("gateway3":0},"dhcp":0})");
  EXPECT_EQ(BUSL_GetDeviceIPInfo(&device(), nullptr), ACK_MANAGE_RAM_ERROR);
}

}  // namespace
