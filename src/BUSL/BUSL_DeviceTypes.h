// The device's records and enumerations: the slot record and its connectors, the card
// catalogue's rows, and the device settings as the getters and setters carry them.
#pragma once

#include <atomic>
#include <cstdint>

#include "Chassis.h"
#include "MIO_AuxFPGA.h"  // en_card_sys_version

enum en_slot_card_type : std::uint32_t {
  EN_CARD_UNVAILD = 0,
  EN_CARD_EXP = 1,
  EN_CARD_INPUT = 2,
  EN_CARD_OUTPUT = 3,
  EN_CARD_SENDER = 4,
  EN_CARD_MVR = 5,
  EN_CARD_AUX = 6,
  EN_CARD_TYPE_NUM = 7,
};

enum en_slot_online_state : std::uint32_t {
  EN_CARD_OFFLINE = 0,
  EN_CARD_ONLINE = 1,
  EN_CARD_LINK_ERROR = 2,
  EN_CARD_TYPE_ERROR = 4,
  EN_CARD_STATE_NUM = 5,
};

enum en_intreaface_type : std::uint32_t {
  EN_INTERFACE_INVAILD = 0,
  EN_INTERFACE_EXP = 1,
  EN_INTERFACE_SL_DVI = 2,
  EN_INTERFACE_DL_DVI = 3,
  EN_INTERFACE_HDMI1_3 = 4,
  EN_INTERFACE_HDMI1_4 = 5,
  EN_INTERFACE_HDMI2_0 = 6,
  EN_INTERFACE_SL_DP1_1 = 7,
  EN_INTERFACE_DP1_2 = 8,
  EN_INTERFACE_3G_SDI = 9,
  EN_INTERFACE_VGA = 10,
  EN_INTERFACE_CVBS = 11,
  EN_INTERFACE_YPbPr = 12,
  EN_INTERFACE_12G_SDI = 13,
  EN_INTERFACE_6G_SDI = 14,
  EN_INTERFACE_USB = 15,
  EN_INTERFACE_HDBaseT = 16,
  EN_INTERFACE_DL_DP1_1 = 17,
  EN_INTERFACE_FIBER = 18,
  EN_INTERFACE_DVI1_4 = 19,
  EN_INTERFACE_DL_DVI1_4 = 20,
  EN_INTERFACE_DL_HDMI1_4 = 21,
  EN_INTERFACE_AUX_DVI1_3 = 22,
  EN_INTERFACE_AUX_HDMI1_3 = 23,
  EN_INTERFACE_TYPE_NUM = 24,
};

enum en_intreaface_work_mode : std::uint32_t {
  EN_INTERFACE_MAIN = 0,
  EN_INTERFACE_COPY = 1,
  EN_INTERFACE_NO_OUT = 2,
  EN_INTERFACE_BACKUP = 3,
  EN_CARD_WORK_MODE_NUM = 4,
};

enum en_intreaface_capacity_mode : std::uint32_t {
  EN_INTERFACE_SL = 0,
  EN_INTERFACE_DL = 1,
  EN_INTERFACE_4K = 2,
  EN_INTERFACE_CAPACITY_MODE_UNVAILD = 255,
};
// The card strips (FPGA ports) a connector of this capacity spans: 1, 2 or 4; 0 for a
// connector not usable in its card's layout.
constexpr int BUSL_CapacityStrips(std::uint32_t capacity) {
  return capacity == EN_INTERFACE_SL   ? 1
         : capacity == EN_INTERFACE_DL ? 2
         : capacity == EN_INTERFACE_4K ? 4
                                       : 0;
}

enum en_intreaface_choose_mode : std::uint32_t {
  EN_INTERFACE_HDMI = 0,
  EN_INTERFACE_DP = 1,
  EN_INTERFACE_HDMIDP = 2,
  EN_INTERFACE_CHOOSE_UNVAILD = 255,
};

enum en_cardHpd_t : std::uint32_t {
  EN_CARD_HPD_NO = 0,
  EN_CARD_HPD_ENABLE = 1,
  EN_CARD_HPD_NUM = 2,
};

// The output card models built on the second board layout: they take lane set B on the
// crosspoint, keep their background and multiviewer windows at their own addresses and hold
// scalers 0 to 7 on their first FPGA.
inline constexpr bool BUSL_OutputModelSetB(std::uint16_t model) {
  switch (model) {
    case 0x7747:
    case 0x774A:
    case 0x774B:
    case 0x774D:
    case 0x774E:
    case 0x774F:
      return true;
    default:
      return false;
  }
}

inline constexpr int SLOT_CONNECTOR_NUM = 8;  // 0-3 video, 4-7 fibre ports
inline constexpr int SLOT_VIDEO_CONNECTOR_NUM = 4;

#pragma pack(push, 1)
struct card_connectors_info_t {
  std::uint8_t index;
  en_intreaface_type type;
  std::uint32_t copyId;  // interface id of the connector a COPY connector repeats
  en_intreaface_work_mode workMode;
  en_intreaface_capacity_mode capacityMode;
};

// One slot record.
struct slot_info_t {
  std::uint8_t slotId;
  std::uint16_t modelId;
  std::uint8_t boardId;
  en_slot_card_type cardType;
  en_slot_online_state online;
  card_connectors_info_t connectors[SLOT_CONNECTOR_NUM];
};
#pragma pack(pop)
static_assert(sizeof(card_connectors_info_t) == 17 && sizeof(slot_info_t) == 148);

// A catalogue layout's card function code and output-connector choice.
struct Subcard_type_for_card_t {
  std::uint16_t modelId;
  std::uint8_t type_function;
  en_intreaface_choose_mode interface_choose_mode;
  card_connectors_info_t connectors[SLOT_VIDEO_CONNECTOR_NUM];
};

struct Subcard_Interface_Mode_t {
  std::uint8_t type_function;
  en_intreaface_choose_mode interface_choose_mode;
};

// Device settings.
enum en_general_status : std::uint32_t {
  EN_DEVICE_INITING = 0,
  EN_DEVICE_NOMAL = 1,
  EN_DEVICE_UPDATEING = 2,
  EN_DEVICE_PROJECT_CREATING = 3,
  EN_DEVICE_PROJECT_APPLYING = 4,
  EN_DEVICE_LOGEXPORT = 5,
  EN_DEVICE_STATUS_NUM = 6,
};
enum en_param_status_t : std::uint32_t { EN_PARAM_SAVE = 0, EN_PARAM_NOSAVE = 1 };
enum en_Switch_status : std::uint32_t { COPY_TAKE_MODE = 0, SWAP_TAKE_MODE = 1 };

enum en_genlock_type : std::uint32_t {
  EN_GENLOCK_OFF = 0,
  EN_GENLOCK_GENLOCK = 1,  // the external reference
  EN_GENLOCK_INPUT = 2,
};
struct genlock_interface_t {
  std::uint8_t slotId;
  std::uint8_t connectorId;
  std::uint8_t splitId;
};
struct genlock_info_t {
  en_genlock_type type;
  genlock_interface_t interface;
  std::uint32_t interfaceId;  // slot << 16 | connector << 8 | split
};

enum en_extSignalIn_status : std::uint32_t {
  EN_GENLOCK_SIGNAL_OFF = 0,
  EN_GENLOCK_SIGNAL_SYNCING = 1,
  EN_GENLOCK_SIGNAL_SYNCED = 2,
  EN_GENLOCK_SIGNAL_FAILED = 3,
};
inline constexpr std::uint32_t EN_EXTSIGNAL_ACCESS = 1;
struct genlockSignal_info_t {
  // 0 without an external reference; 1 or its frequency in hundredths of a hertz with one.
  std::uint32_t extSignalIn;
  en_extSignalIn_status status;
};

enum en_power_signal : std::uint32_t { EN_POWER_UNACCESS = 0, EN_POWER_ACCESS = 1 };
enum en_power_status : std::uint32_t { EN_POWER_OK = 0, EN_POWER_ERROR = 1 };
struct power_info_t {
  std::uint8_t powerId;
  en_power_signal iSingal;  // stored as "iSignal"
  en_power_status status;
};

struct net_info_t {
  std::uint8_t index;
  char MAC[18];        // "%02x-%02x-%02x-%02x-%02x-%02x"
  std::uint32_t dhcp;  // 1 by DHCP, 0 static
  char ip[16];
  char subnetMask[16];
  char gateway[16];
};

enum en_HDR_status : std::uint32_t { EN_HDR_OFF = 0, EN_HDR_ON = 1 };

inline constexpr int DEVICE_NETWORKS_NUM = 1;
inline constexpr int DEVICE_GROUPINFOS_NUM = 1;
inline constexpr int POWER_NUM = 2;

// State of other parts of the device manager, kept in its record.
struct auxErr_pause_t {
  std::uint8_t auxErrPause;
  std::uint8_t cardIdlist[SLOT_NUM];
};
// The log export's steps, in the order they run: 16, 17/18, 20, 21, 19, 22, 23.
enum en_logExport_period_type : int {
  LOGEXPORT_PERIOD_PREPARE = 16,
  LOGEXPORT_PERIOD_CP_SUBCARD = 17,
  LOGEXPORT_PERIOD_CP_SUBCARD_OnceEnd = 18,
  LOGEXPORT_PERIOD_CP_LOG = 19,
  LOGEXPORT_PERIOD_CP_DATA = 20,
  LOGEXPORT_PERIOD_CP_CORE = 21,
  LOGEXPORT_PERIOD_ZIP = 22,
  LOGEXPORT_PERIOD_FINISH = 23,
  LOGEXPORT_ERR_ZIP = 246,
};
enum en_LogExportSts_type : int {
  LOGEXPORT_STS_NO = 0,
  LOGEXPORT_STS_ING = 1,
  LOGEXPORT_STS_FINISH_OK = 2,
  LOGEXPORT_STS_FINISH_WITH_ERR = 3,
};
enum en_is_LogExporting : int { LOGEXPORT_IS_IDLE = 0, LOGEXPORT_IS_CREATE = 1 };
enum en_logExport_type : std::uint8_t {
  EN_LOG_MAINCONTROL = 1,
  EN_LOG_INPUTCARD = 2,
  EN_LOG_OUTPUTCARD = 3,
};
// Shared by the export, its progress thread, the cancel and the file store without a
// lock: each field is read and written whole.
struct LogExport_Status_t {
  std::atomic<int> period{0};
  std::atomic<float> percent{0};
  std::atomic<int> result{LOGEXPORT_STS_NO};
  std::atomic<int> isLogExporting{LOGEXPORT_IS_IDLE};
  // 0 none, 1 cancel asked for, 2 the card-log reader stopped for it
  std::atomic<int> cancel{0};
};
inline constexpr int LOG_EXPORT_PARTS_MAX = 16;
struct CreartLogInfo_t {
  std::uint8_t Parts_Num;
  std::uint8_t Parts_type[16];
  std::uint8_t parts_slotId[16];
};
struct inputcard_change_info_t {
  std::uint8_t slot_change_flag[8];
};
struct log_export_info_stru_t {
  std::uint8_t n_log_num;
  std::uint8_t n_log_index;
  std::uint8_t n_log_type[16];
  std::uint8_t n_log_slotid[16];
  std::uint8_t n_log_fileid[16];
  std::uint8_t n_log_status[16];
  float f_log_percent[16];
};
