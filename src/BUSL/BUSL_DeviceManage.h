// The device manager: device-wide settings kept in data objects under "./data/Device/",
// the slot records, the back-board manager through which every card request travels, the
// device's identity and its worker threads.
#pragma once

#include <semaphore.h>
#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "BUSL_BackBoardManage.h"
#include "BUSL_DeviceTypes.h"
#include "Chassis.h"
#include "DAT_DataStruct.h"
#include "MIO_ErrCode.h"
#include "MIO_JSON.h"
#include "MIO_Pthread_Lock.h"
#include "MIO_System.h"

// The network change's pauses (the device's values); tests shorten them.
struct BUSL_NetworkTiming {
  unsigned apply_delay_ms = 5000;   // from a change to eth1, for the client's answer to leave
  unsigned dhcp_stop_gap_us = 500;  // before the DHCP client is stopped the second time
};
extern BUSL_NetworkTiming g_network_timing;

// Card polling's pace, the quiet polls after which the card wait is posted, and the AUX
// card's connector watch (the device's values); tests shorten them.
struct BUSL_OnlineTiming {
  unsigned poll_ms = 500;
  unsigned quiet_polls = 25;  // the wait is posted when the quiet count exceeds this
  unsigned aux_watch_ms = 1000;
  unsigned connect_read_delay_ms = 10;  // before an output card's connect-status read
};
extern BUSL_OnlineTiming g_online_timing;

// The external genlock poll's period (the device's value); tests shorten it.
struct BUSL_GenlockTiming {
  unsigned poll_ms = 2000;
};
extern BUSL_GenlockTiming g_genlock_timing;

// The log export's progress period and the cancel's wait for the export to stop (the
// device's values); tests shorten them.
struct BUSL_LogExportTiming {
  unsigned rate_period_ms = 1000;
  unsigned cancel_poll_ms = 100;
  unsigned cancel_polls = 20;
};
extern BUSL_LogExportTiming g_log_export_timing;

// The time of day the cards' clocks are set from (the system's); tests fix it.
struct BUSL_CardClock {
  void (*now)(timeval *now);
};
extern BUSL_CardClock g_card_clock;

// A cell of the input mosaic, or a layer's window.
struct size_pos_info_t {
  int h_width;
  int v_width;
  int h_start;
  int v_start;
};

// One input-backup pair: type 1 works both ways, an entry of four zeros is empty.
struct inputbackup_relation_t {
  std::uint32_t type;
  std::uint32_t interfaceA;
  std::uint32_t interfaceB;
  std::uint32_t actualInterface;
};
inline constexpr int INPUTBACKUP_RELATION_NUM = 16;
// The input-backup hold-off in seconds, from start and from a paired input's new timing.
inline constexpr std::uint32_t INPUTBACKUP_HOLD_OFF_S = 15;

class BUSL_DeviceManage {
 public:
  // The data directory given to Init ("./data/Device/").
  char path[256] = {};
  DAT_DataClass *generalData = nullptr;
  DAT_DataClass *swapData = nullptr;
  DAT_DataClass *presetApplyTypeData = nullptr;
  DAT_DataClass *genlockData = nullptr;
  DAT_DataClass *genlockSignalData = nullptr;
  DAT_DataClass *dynamicRangConversionData = nullptr;
  DAT_DataClass *groupInfosData[DEVICE_GROUPINFOS_NUM] = {};
  DAT_DataClass *interfaceMappingData = nullptr;
  DAT_DataClass *networksData = nullptr;
  DAT_DataClass *slotsData[SLOT_NUM] = {};
  DAT_DataClass *powersData[POWER_NUM] = {};
  DAT_DataClass *interfaceRelationData = nullptr;
  DAT_DataClass *noVSEnableData = nullptr;
  // Card polling's switches: hot-plug handling, may act, is handling a change. The root
  // object pauses polling by clearing checkEn and waiting for checking to fall.
  std::atomic<std::uint8_t> hotplugEn{0};
  std::atomic<std::uint8_t> checkEn{0};
  std::atomic<std::uint8_t> checking{0};
  // 1 from a network change until the last change is applied.
  std::atomic<std::uint8_t> set_ip_state{0};
  // Input-backup hold-off countdown in seconds; changed under "inputbackup", read without.
  std::atomic<std::uint32_t> inputbackup_timer{0};
  auxErr_pause_t auxErr_pause{};
  en_cardHpd_t hotPlugCardState[SLOT_NUM] = {};
  // Hundredths of a hertz; 0 without a reference.
  std::atomic<std::uint16_t> ext_genlock_freq{0};
  std::atomic<std::uint16_t> genlock_sync_freq{0};
  std::uint8_t ETH_Mac[6] = {};
  std::uint8_t Device_SN[8] = {};
  std::uint8_t subcards_log_num = 0;
  std::uint8_t subcards_logFinish_num = 0;
  std::uint8_t subcards_logFinishFail_num = 0;
  std::uint8_t subcards_logPercent = 0;
  char logDefaultValue[50] = {};
  LogExport_Status_t LogExport{};
  CreartLogInfo_t CreartLogInfo{};
  sem_t LogExport_sem{};
  inputcard_change_info_t inputcard_change_info{};
  log_export_info_stru_t log_export_info{};
  MIO_pthread_rwlock_t rwlock{};
  char rwlock_name[50] = "BUSL_DeviceManage";
  MIO_pthread_rwlock_t rwlock_auxErr{};
  char rwlock_auxErr_name[50] = "AuxErrPause";
  MIO_pthread_rwlock_t rwlock_inputbackup_timer{};
  char rwlock_inputbackup_timer_name[50] = "inputbackup";
  slot_info_t slot_info[SLOT_NUM] = {};
  // Card protocol family per slot: 0 DF, any other value Q.
  std::atomic<std::uint8_t> protocol_version[SLOT_NUM] = {};
  std::unique_ptr<BUSL_BackBoardManage> BackBoardData;
  MIO_pthread_t thread_GetOnline{};
  MIO_pthread_t thread_SetDeviceIp{};
  MIO_pthread_t thread_InquireExtGenlockSignal{};
  MIO_pthread_t thread_AuxErr{};
  MIO_pthread_t thread_subCardLog{};
  MIO_pthread_t thread_logExportRate{};

  ~BUSL_DeviceManage();

  // Builds the data objects with their node defaults, the locks and the back board, and
  // registers the device command group.
  void Init(const char *data_dir);
  // Reads the value files, resets the slots to offline, reads the identity and starts the
  // card polling, card error and genlock threads.
  void Load();
  void Dispose();
  // Starts the AUX card's connector watch, once for the manager's life: later calls find
  // it running. Dispose ends it.
  void StartAuxConnectWatch();
  // Sleeps for up to ms; false once Dispose is stopping the manager's threads.
  bool PauseThread(unsigned ms) const;

  // Device settings from a client's JSON. Each writes its value file.
  en_err_code DAT_UpdateDeviceGeneral(const MIO_JSON *json);
  en_err_code DAT_UpdateDeviceGenlock(const MIO_JSON *json);
  en_err_code DAT_UpdateDeviceNetWorks(const MIO_JSON *json, std::uint8_t networkId);
  en_err_code DAT_UpdateDeviceSwap(const MIO_JSON *json);
  en_err_code dat_update_device_preset_apply_type(const MIO_JSON *json);
  en_err_code dat_update_device_groupinfos(const MIO_JSON *json, std::uint8_t n_groupId);
  en_err_code dat_clear_device_groupinfos();

  // Input backup. A client write clears the pairs (the cards first) and then updates them
  // from its "interfaceRelation" object; both answer 0 once the relation data exists.
  en_err_code dat_update_device_interfaceRelation(const MIO_JSON *json);
  en_err_code dat_clear_device_interfaceRelation();
  // Every non-empty pair to the interface manager, on or off; its answers are not examined.
  en_err_code func_send_device_interfaceRelation();
  en_err_code func_clear_device_interfaceRelation();
  // At start: the pairs of input cards that did not come online are cleared.
  bool func_inputbackup_refresh_info();
  // The partner of an input (false while the countdown runs, or when backup is off).
  static bool func_inputbackup_search_backup_intf(std::uint32_t interfaceId,
                                                  std::uint32_t *partner);
  // The partner and the member in use, whatever the countdown.
  static bool func_inputbackup_search_backup_actual_intf(std::uint32_t interfaceId,
                                                         std::uint32_t *partner,
                                                         std::uint32_t *actual);
  // B is A's partner, and A has no signal while B has one / neither has one.
  static bool func_inputbackup_a_down_b_up(std::uint32_t interfaceA, std::uint32_t interfaceB);
  static bool func_inputbackup_a_down_b_down(std::uint32_t interfaceA, std::uint32_t interfaceB);
  // Records the member in use of A's pair (memory only; saved with the next change).
  static bool func_inputbackup_set_actual_intf(std::uint32_t interfaceA, std::uint32_t interfaceB,
                                               std::uint32_t actual);
  void func_inputbackup_timer_reset();
  static std::uint32_t func_inputbackup_timer_get();
  // The one-second tick of the countdown, from the main loop; reaching 0 rescans the
  // screens' input backup and no-signal state.
  static void func_inputbackup_timer();

  // Applying settings.
  // The stored genlock choice applied to every normal screen; 0.
  en_err_code BUSL_SetSlotInterfaceGenlock();
  // Applies the stored network setting to eth1 after a delay, on the thread "setDeviceIp";
  // changes that come meanwhile go to the same thread, the last one wins. Answers 0.
  en_err_code BUSL_SetDeviceNetWorks();

  // Power supplies and the external genlock reference.
  // Both supplies matched against the known models and stored: 0 when both are known, 18
  // when one is not, 19 without the back board.
  en_err_code BUSL_GetPowerInfo();
  // One pass of the genlock poll: the reference measured, changes reported and the
  // genlock applied again when the reference came, went or moved.
  void InquireExtGenlockSignal_Pass();
  // The frequency the screens lock to for `choice`, with `signal` marked failed where the
  // reference cannot be followed.
  std::uint16_t func_check_genlock_freq(genlockSignal_info_t *signal, genlock_info_t choice);
  // The 3G-SDI rule over the normal screens: a screen whose first output is on a 3G-SDI
  // card fails and zeroes `freq` unless it is one of the card's frame rates.
  genlockSignal_info_t Func_Check3GSDIGenlockStatus(ZListClass *screens, std::uint32_t *freq,
                                                    genlockSignal_info_t signal);
  // The reference frequency of a genlock choice into *freq (left as it was where the
  // choice gives none); 18 for a connector outside the table.
  en_err_code BUSL_GetGenlockRefInfo(genlock_info_t choice, genlockSignal_info_t signal,
                                     std::uint16_t *freq);

  // Slot records.
  en_err_code BUSL_SetSlotInfoToData(std::uint8_t slotId, const slot_info_t *info);
  // Only the connector layout of `info`, or only its identity (slot, model, board, card
  // type, online state), onto the record as it stands.
  en_err_code BUSL_SetSlotLayoutToData(std::uint8_t slotId, const slot_info_t *info);
  en_err_code BUSL_SetSlotIdentityToData(std::uint8_t slotId, const slot_info_t *info);
  en_err_code BUSL_GetSlotInfoFromData(std::uint8_t slotId, slot_info_t *info);
  // The record's online state; the special ids 254 (slot-id assignment) and 255
  // (broadcast) count as online, every other id outside the chassis as offline.
  en_err_code BUSL_GetSlotOnlineInfoFromData(std::uint8_t slotId, en_slot_online_state *online);
  en_err_code BUSL_GetSlotHdpInfo(std::uint8_t slotId, en_cardHpd_t *hpd);
  std::uint8_t BUSL_GetStartSerdesByConnector(std::uint8_t slotId, std::uint8_t connectorId);

  // A slot's interface objects (connectors 0-3), made and removed through the interface
  // manager.
  en_err_code CreateSlotInterfaces(std::uint8_t slotID, std::uint8_t load_en);
  en_err_code DeleteSlotInterfaces(std::uint8_t slotID, std::uint8_t resetEn, std::uint8_t rm_en);
  // How often screens and layers use each connector (index slot * 4 + connector). Never
  // waits: a busy lock leaves the last complete table (and a non-zero answer).
  en_err_code BUSL_InterfaceUsedAnalysis(int *interfaceUsedTable, int array_size);
  // Work modes and copy modes of a slot's connectors.
  // A client's connector layout for a slot: stored, the changed connectors' interfaces
  // made again, the card's slot function and the copy mode applied.
  en_err_code DAT_UpdateDeviceSlotInterfaceWorkMode(std::uint8_t slotId, const MIO_JSON *json);
  // Programs a card's slot function from its layout; the card's answer, or 18/19.
  en_err_code BUSL_SetSlotInterfaceWorkMode(std::uint8_t slotId);
  // Makes each copy connector's settings equal to its source's; copyMode 1 also programs
  // the copy registers and timing.
  en_err_code BUSL_SetSlotInterfaceCopyMode(std::uint8_t slotId, std::uint8_t copyMode);
  // The card function code and output-interface choice of the slot's layout.
  en_err_code BUSL_GetSubcardInterfaceMode(std::uint8_t slotId, Subcard_Interface_Mode_t *mode);
  // The device-wide interface test pattern: stored, applied, saved whatever the answer.
  en_err_code DAT_UpdateDeviceTestPattern(const MIO_JSON *json);

  // Dynamic range conversion and the noVS switch.
  // Stores the switch, applies it to every HDR-capable card, saves it; 0 once stored.
  en_err_code DAT_UpdateDeviceDynamicRangConversion(const MIO_JSON *json);
  en_err_code BUSL_GetDynamicRangConversion(en_HDR_status *status);
  en_err_code BUSL_SetDeviceDynamicRangConversion();
  // One slot's HDR bypass and, on output slots, its HDMI announcements; no status: the
  // stored switch decides.
  en_err_code BUSL_SetSlotHdrBypass(slot_info_t slot, const en_HDR_status *status);
  en_err_code dat_update_device_noVSEnable(const MIO_JSON *json);

  // A card's clock, and its log through the card's log window.
  en_err_code BUSL_SetSubCardDate(slot_info_t slot);
  en_err_code BUSL_GetSlotLogSize(slot_info_t slot, std::uint32_t *size);
  en_err_code BUSL_SetSlotLogOffset(slot_info_t slot, std::uint32_t offset);
  // Reads `size` bytes of the card's log into its file under the card-log directory;
  // an existing file is not read again. A cancelled log export stops the read between two
  // blocks unless the reader is not the export (`export_read` false: the TFTP pull).
  en_err_code BUSL_GetSlotLogData(slot_info_t slot, std::uint32_t size, bool export_read = true);
  // The offset written and `size` bytes read from it, holding the slot's card-log lock, so
  // that no other reader moves the card's log window in between.
  en_err_code BUSL_ReadSlotLogWindow(slot_info_t slot, std::uint32_t offset, std::uint32_t size);
  // The slot's card-log lock; every read of a card's log window holds it.
  MIO_pthread_mutex_t &SlotLogLock(std::uint8_t slotId);

  // The log export. ON 1 marks it running (device status 5, the protocol service busy),
  // any other value ended.
  void SetLogExportStatus(std::uint8_t ON);
  // Asks the running export to stop and ends the step it waits on; 0 once the export
  // has stopped, 20 when it has not within the wait.
  static en_err_code Func_LogExportCancel();

  // Device settings, read and written.
  en_err_code BUSL_GetSwapMode(en_Switch_status *swap);
  en_err_code BUSL_GetDeviceGeneral(char *name, std::uint8_t length);
  en_err_code BUSL_GetGenlockInfoFromData(genlock_info_t *info);
  en_err_code BUSL_GetGenlockSignalInfoFromData(genlockSignal_info_t *info);
  en_err_code BUSL_SetGenlockSignalInfoToData(const genlockSignal_info_t *info);
  // The device-wide no-signal switch ("noVSEnable") and the input-backup switch ("enable"
  // of the relation object); 19 without the object.
  en_err_code BUSL_GetNoVSEnableFromData(int *enable);
  en_err_code BUSL_GetInputBackupEnableFromData(int *enable);
  en_err_code BUSL_GetNetWorkInfoFromData(net_info_t *info);
  en_err_code BUSL_SetNetWorkInfoToData(const net_info_t *info);
  en_err_code BUSL_SetPowerInfoToData(const power_info_t *info, std::uint8_t powerId);
  en_err_code busl_set_device_general_save(en_general_status status, en_param_status_t save);
  // Refreshes the network object's live values from eth1 (memory only).
  en_err_code BUSL_GetInternetInfoFromDevice();

  // Identity, read by Load.
  en_err_code GetSN();
  en_err_code get_MAC();

  // Handles the card interrupts held back while a capture ran; the capture code calls it
  // when its capture ends, holding no root lock.
  static void scanCardAuxErr();

  // Saves the layer records now (after every change that moves layers).
  static en_err_code BUSL_SaveLayerFullDetailToFlash();

 private:
  friend std::unique_ptr<BUSL_DeviceManage> BUSL_CreateDeviceManageStruct();
  BUSL_DeviceManage() = default;
  DAT_DataClass *CreateData(const char *node_file, const char *what);
  en_err_code StoreSlot(std::uint8_t slotId, const slot_info_t *info, bool identity, bool layout);
  // Value-file path of one object, stored as its dataFileName.
  bool SetFileName(DAT_DataClass *data, const char *what, const char *format, ...);
  void LoadOne(DAT_DataClass *data, const char *what, bool write_back);
  void StartThreads();
  // The relation data as lookups read it, kept equal to interfaceRelationData; both under
  // the device lock.
  int relation_enable_ = 0;
  inputbackup_relation_t relation_table_[INPUTBACKUP_RELATION_NUM] = {};
  // Copies the relation data into the table; the caller holds the device lock exclusively.
  void ReadRelationTable();
  // The lookups' checks from the slot on and the search, under the device lock shared.
  static bool SearchPartner(std::uint32_t interfaceId, std::uint32_t *partner,
                            std::uint32_t *actual);
  // Every non-empty pair to the interface manager, taken under the lock and sent without.
  en_err_code SendRelations(std::uint8_t on);
  friend bool func_inputbackup_search_clear_intf(std::uint32_t interfaceId);
  // The records' online states, read on every card request without the device lock.
  std::atomic<en_slot_online_state> slot_online_[SLOT_NUM] = {};
  friend en_err_code _slotsDataToStruct(BUSL_DeviceManage *, std::uint8_t);
  std::atomic<bool> stop_threads_{false};
  MIO_pthread_t thread_LogExport_{};
  bool log_export_started_ = false;
  bool load_threads_started_ = false;
  friend void *thread_LogExport(void *);
  // The listener of "log_Export", registered by Init before its thread starts.
  struct NQThreadContext *log_export_context_ = nullptr;
  bool ListenLogExport();
  struct SlotLogMutex {
    MIO_pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  };
  SlotLogMutex slot_log_lock_[SLOT_NUM];
  // The export's copy, move and zip children, which the cancel ends.
  MIO_ChildGroup log_export_children_;
  friend en_err_code DAT_LogExport(CreartLogInfo_t info);
  friend void *LogExportRateThread(void *);
  // The progress thread: started by an export, ended by the next export or Dispose when
  // the export that started it never finished.
  bool rate_started_ = false;
  std::atomic<bool> rate_stop_{false};
  void EndRateThread();
  // The protocol service's busy hold, taken once per export.
  std::atomic<bool> busy_held_{false};
  friend void *GetSlotOnlineSta_Pthread(void *);
  friend void *AuxCard_intf_conn_status_Pthread(void *);
  MIO_pthread_t thread_AuxConnect_{};
  std::atomic<bool> aux_watch_started_{false};
  friend void *threadAuxErr(void *);
  friend void *InquireExtGenlockSignal_Pthread(void *);
  // The network change waiting for the applier, counted so that it sees newer ones;
  // under the device lock.
  net_info_t network_pending_{};
  std::uint64_t network_change_ = 0;
  bool network_applier_running_ = false;
  bool network_applier_started_ = false;
  friend void *setDeviceIpThread(void *);
  void ApplyNetworkChanges();
  // The network record as stored; the caller holds the device lock.
  void ReadNetworkRecord(net_info_t *info);
  static void ApplyNetwork(const net_info_t &values);
};

std::unique_ptr<BUSL_DeviceManage> BUSL_CreateDeviceManageStruct();
// The root object's device manager, or none.
BUSL_DeviceManage *BUSL_RootDevice();
// The device's genlock event `kind` (12 sync, 11 linked) as code 0x1105 with the device id in
// the top byte, queued for the clients; nothing before the protocol manager exists.
void BUSL_QueueGenlockEvent(int kind);

// A client update of one of the device's data objects: the JSON merged into the object
// and the object saved, each under the device lock; an apply step runs between the two
// with the lock released, as it reaches the screens and the cards, and its answer goes to
// *applied. A merged setting that `accept` refuses is put back as it was: 18, nothing
// stored or applied. 19 without the JSON or the object, else 0.
en_err_code UpdateAndSave(BUSL_DeviceManage &device, DAT_DataClass *data, const char *what,
                          const MIO_JSON *json, en_err_code (BUSL_DeviceManage::*apply)() = nullptr,
                          bool (*accept)(DAT_DataClass &) = nullptr,
                          en_err_code *applied = nullptr);

// Hundredths of a hertz of a reference period counted in 125 MHz ticks (its low 16 bits);
// 0 for a count of 0.
std::uint16_t BUSL_GenlockCountFreq(std::uint32_t count);

// A slot's card family (through the root object): Q when its protocol_version entry is
// not 0, DF otherwise and for slots outside the chassis.
en_card_sys_version func_check_card_sys_version(std::uint8_t slotid);
// The root object's data list, through which the device's data objects are saved.
ZListClass *BUSL_DeviceSaveList();
// Records the family a card showed (0 DF, 1 Q); ids outside the chassis are ignored.
void BUSL_SetCardProtocolVersion(std::uint8_t slotid, std::uint8_t version);
// Fills the in-memory record of a slot from its data object.
en_err_code _slotsDataToStruct(BUSL_DeviceManage *stu, std::uint8_t slotId);
en_err_code BUSL_UpdateSlotHdpInfo(BUSL_DeviceManage *stu, std::uint8_t slotId, en_cardHpd_t hpd);

// Control-card network: the MAC address of eth1 as text, and its live values.
en_err_code BUSL_GetMacAddr(BUSL_DeviceManage *stu, net_info_t *info);
en_err_code BUSL_GetMacAddrU16(BUSL_DeviceManage *stu, std::uint8_t mac[6]);
// The external genlock poll: the thread "InquireExtGenlockSignal", one pass a period.
void *InquireExtGenlockSignal_Pthread(void *arg);
// Card presence polling and identification: the thread "GetSlotOnlineSta", and one card.
void *GetSlotOnlineSta_Pthread(void *arg);
std::uint8_t GetSubcardDeviceInfor(BUSL_DeviceManage *stu, std::uint8_t slotId);
// The AUX card's connector watch (once a second), and one refresh of its connect state
// when the AUX card is online.
void *AuxCard_intf_conn_status_Pthread(void *arg);
void auxcard_connect_check(BUSL_DeviceManage *stu);

// Card interface objects and output connect status.
en_err_code _CreateSlotInterfaces(BUSL_DeviceManage *stu, std::uint8_t slotID,
                                  std::uint8_t load_en);
en_err_code _CreateOneInterfaces(BUSL_DeviceManage *stu, std::uint8_t slotID,
                                 std::uint8_t connectorID, std::uint8_t load_en);
en_err_code _DeleteSlotInterfaces(BUSL_DeviceManage *stu, std::uint8_t slotID, std::uint8_t resetEn,
                                  std::uint8_t rm_en);
en_err_code _DeleteOneInterface(BUSL_DeviceManage *stu, std::uint8_t slotID,
                                std::uint8_t connectorID, std::uint8_t resetEn, std::uint8_t rm_en);
en_err_code _UpdateInterfaceConnectStatus(BUSL_DeviceManage *stu, std::uint8_t slotId);

// Copy routines of the output copy modes (destination first, source second, split 0 on a
// slot's own connectors); they never fail towards their caller.
en_err_code func_update_copy_interface_timing(std::uint8_t slotId, std::uint8_t srcConnector,
                                              std::uint8_t dstConnector);
en_err_code BUSL_InterfaceHdcpCopy(std::uint8_t dstSlot, std::uint8_t dstConnector,
                                   std::uint8_t dstSplit, std::uint8_t srcSlot,
                                   std::uint8_t srcConnector, std::uint8_t srcSplit);
en_err_code BUSL_InterfaceTestpatternCopy(std::uint8_t dstSlot, std::uint8_t dstConnector,
                                          std::uint8_t dstSplit, std::uint8_t srcSlot,
                                          std::uint8_t srcConnector, std::uint8_t srcSplit);
en_err_code BUSL_InterfaceImageQualityCopy(std::uint8_t dstSlot, std::uint8_t dstConnector,
                                           std::uint8_t dstSplit, std::uint8_t srcSlot,
                                           std::uint8_t srcConnector, std::uint8_t srcSplit);
en_err_code BUSL_InterfaceColorParaCopy(std::uint8_t dstSlot, std::uint8_t dstConnector,
                                        std::uint8_t dstSplit, std::uint8_t srcSlot,
                                        std::uint8_t srcConnector, std::uint8_t srcSplit);
en_err_code busl_interface_hdr_copy(std::uint8_t dstSlot, std::uint8_t dstConnector,
                                    std::uint8_t dstSplit, std::uint8_t srcSlot,
                                    std::uint8_t srcConnector, std::uint8_t srcSplit);
class BUSL_InterfaceManage;
// The source's HDR card parameters written to the destination's output card.
en_err_code func_copy_set_hdr_subcard_ic(BUSL_InterfaceManage *interfaces, std::uint8_t dstSlot,
                                         std::uint8_t dstConnector, std::uint8_t dstSplit,
                                         std::uint8_t srcSlot, std::uint8_t srcConnector,
                                         std::uint8_t srcSplit);
// The copy connectors named by the mask take their copy timing; 0.
en_err_code Func_UpdataFPGATiming(const slot_info_t *slot, std::uint8_t mask);
en_err_code Func_UpdataFPGATiming_Check(const slot_info_t *slot, std::uint8_t flag,
                                        std::uint8_t connector);

// The input cards' multiviewer mosaic: the canvas and chain, each connector's cell.
void BUSL_Init_MVR2_ForInput();
en_err_code _SetMVR2ResConfig_ForInput(std::uint8_t mvr_group);
en_err_code _CaclInputMvrPos(std::uint8_t src_id, size_pos_info_t *winPos);
en_err_code _SetMVR2ChannelConfig_ForInput(std::uint8_t mvr_id, std::uint8_t src_id);

// The TFTP server's hook: reads the current log of the slot named by argv[1]'s leading
// digits into its file, replacing an older one.
void cardlog(std::uint8_t argc, char **argv);

// The log export. The listener of "log_Export" (the thread "thread_LogExport"), its slot,
// one whole export on the calling thread (0, 18 or 20), and the progress thread.
void *thread_LogExport(void *arg);
void Func_LogExportHandle(void *data);
en_err_code DAT_LogExport(CreartLogInfo_t info);
void *LogExportRateThread(void *arg);
// One second of progress: the percentage after `percent` in step `period`, with `total`
// card logs asked for and `finished` read.
float LogExportRateStep(int period, float percent, int total, int finished);

// Clears the input-backup relations naming the interface; true when one did.
bool func_inputbackup_search_clear_intf(std::uint32_t interfaceId);
// The network thread's body.
void *setDeviceIpThread(void *arg);
// Apply an address with its gateway, or a mask, to eth1 and the system configuration;
// values that eth1 must not take are ignored.
void BUSL_DeviceInterfaceSetIP(const std::uint8_t address[4], const std::uint8_t gateway[4]);
void BUSL_DeviceInterfaceSetNetMask(const std::uint8_t mask[4]);
// Adds the live address block ("ip", "subnetMask", "gateway" as four numbers each, and
// "dhcp") to the caller's object; the device manager is the root's.
en_err_code BUSL_GetDeviceIPInfo(BUSL_DeviceManage *stu, MIO_JSON *object);
void BUSL_DeviceInterfaceGetIP(std::uint8_t address[4]);
void BUSL_DeviceInterfaceGetNetMask(std::uint8_t mask[4]);
void BUSL_DeviceInterfaceGetGateway(std::uint8_t gateway[4]);
int BUSL_DeviceInterfaceGetEthMode();
// Runs a fixed command, retrying its start up to 11 times; false when it never started.
bool BUSL_CommandOutput(const char *command, std::string &output, std::size_t max_output);
// Runs one fixed command and copies up to 100 bytes of its output (NUL-terminated).
void quor_sysconf(const char *command, char *buffer, std::size_t size);
