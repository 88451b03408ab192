// The back-board manager: the one way to the back board, its microcontroller (status,
// slot power, fans, its firmware) over the serial link and, through the auxiliary-FPGA
// link, every card. Created and started by the device manager.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>

#include "BUSL_CardAddress.h"
#include "DAT_ByteBufferClass.h"
#include "DAT_BytesClass.h"
#include "MIO_AuxFPGA.h"
#include "MIO_COM.h"
#include "MIO_Pthread_Lock.h"

static_assert(std::endian::native == std::endian::little,
              "the microcontroller's records are little-endian and read in place");

#pragma pack(push, 1)
// Register 0x0104.
struct BackBoard_Condition_t {
  std::uint16_t Temp_Mcu;
  std::uint16_t Temp_Fpga;
  std::uint16_t Temp_Crosspoint;
  std::uint16_t Volt;
  std::uint16_t Fan_Crosspoint;
};
// Register 0x0105. In GigaPHY, 0x10 means the back-board FPGA's gigabit link is in error,
// 0x20 without 0x10 that it is up.
struct PHY_LinkStatus_t {
  std::uint8_t InputPHY;
  std::uint8_t OutputPHY;
  std::uint8_t LinkPHY;
  std::uint8_t GigaPHY;
};
struct extpwr_info_t {
  std::uint8_t sta;  // non-zero: present
  char mfr_id[15];
  char mfr_model[15];
  std::uint16_t vol_in;
  std::uint16_t cur_in;
  std::uint16_t vol_out;
  std::uint16_t cur_out;
  std::uint16_t temp;
  std::uint16_t fan_speed;
  std::uint8_t ver_id[6];
};
// Register 0x0106: the two power supplies.
struct Ext_Power_Sta_t {
  extpwr_info_t pwr0_info;
  extpwr_info_t pwr1_info;
};
struct _fan_dev_t {
  std::uint16_t fan_id;
  std::uint16_t speed_rpm_max;
  std::uint8_t speed_grade;
  std::uint8_t reserved;
  std::uint16_t speed_rpm_det;
  std::uint16_t pwm_freq;
  std::uint16_t spd_sample_KHz;
};
struct _temp_dev_t {
  std::uint16_t temp_id;
  std::uint16_t temp_det;  // bit 15 set: minus the low 15 bits
};
// Registers 0x0107 and 0x0108: one fan card.
struct _fancard_condition_t {
  _fan_dev_t fan_speed[4];
  _temp_dev_t fan_temp[4];
  char fan_version[9];
  std::uint8_t reserved;
};
struct st_lib_param_t {
  std::uint8_t Type;
  std::uint16_t year;
  std::uint8_t month, day, hour, min, sec;
  std::uint16_t ide_cnt;
  std::uint8_t boardid, CheckRet, GoldenRet;
  std::uint8_t reserved[3];
};
struct st_save_ic_param_t {
  std::uint8_t type, check_ret, rev;
  std::uint16_t size;
  std::uint8_t reserved[11];
};
struct st_pwr_param_t {
  std::uint8_t sta;
  std::uint16_t vol_in, cur_in, vol_out, cur_out, temp, fan_speed;
  std::uint8_t reserved[3];
};
// Register 0x010A.
struct Backboard_self_test_param_t {
  std::uint8_t lib_num;
  std::uint8_t reserved0[15];
  st_lib_param_t lib[4];
  std::uint8_t save_ic_num;
  std::uint8_t reserved1[15];
  st_save_ic_param_t save_ic[4];
  std::uint8_t pwr_num;
  std::uint8_t reserved2[15];
  st_pwr_param_t pwr[5];
};
#pragma pack(pop)
static_assert(sizeof(BackBoard_Condition_t) == 10 && sizeof(PHY_LinkStatus_t) == 4);
static_assert(sizeof(extpwr_info_t) == 49 && sizeof(Ext_Power_Sta_t) == 98);
static_assert(sizeof(_fan_dev_t) == 12 && sizeof(_temp_dev_t) == 4);
static_assert(sizeof(_fancard_condition_t) == 74);
static_assert(sizeof(Backboard_self_test_param_t) == 256);

inline constexpr int BACKBOARD_VERSION_SIZE = 256;

struct AuxGenlockParam_t {
  std::uint8_t ext_stable;
  std::uint8_t input_stable;
  std::uint32_t ext_freq;
};

// A measurement written by the genlock poll and read by screen and protocol threads, always
// stored and loaded whole. A lock rather than an atomic: an atomic record of this size is
// not lock-free everywhere and would need the atomic library.
class AuxGenlockRecord {
 public:
  AuxGenlockParam_t load() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  void store(const AuxGenlockParam_t &value) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = value;
  }

 private:
  mutable std::mutex mutex_;
  AuxGenlockParam_t value_{};
};

enum DstDevPowerType_t : std::uint8_t {
  EN_PWR_EX_INPUT = 0,
  EN_PWR_INPUTCARD = 1,
  EN_PWR_OUTPUTCARD = 2,
  EN_PWR_LINK = 3,
  EN_PWR_KEYPAD = 4,
  EN_PWR_ALLCARD = 5,
};
enum PwrCtrlMode_t : std::uint8_t { EN_TURN_ON = 0, EN_TURN_OFF = 1 };

// Microcontroller registers.
enum : std::uint16_t {
  MCU_REG_STATE = 0x0000,
  MCU_REG_FAN_DUTY = 0x0102,
  MCU_REG_REINIT = 0x0103,
  MCU_REG_CONDITION = 0x0104,  // read: condition; write: slot power
  MCU_REG_PHY = 0x0105,
  MCU_REG_POWER = 0x0106,
  MCU_REG_FANCARD1 = 0x0107,
  MCU_REG_FANCARD2 = 0x0108,
  MCU_REG_SELFTEST = 0x010A,
  MCU_REG_VERSION = 0x010B,
  MCU_REG_FW_LENGTH = 0x0500,
  MCU_REG_FW_START = 0x0501,
  MCU_REG_FW_DATA = 0x0600,
};

// Back-board FPGA registers this manager writes.
inline constexpr std::uint32_t BACKBOARD_REG_POWER_DOWN = 512;
inline constexpr std::uint32_t BACKBOARD_REG_RESET = 547;

// The waits of the start-up and the query thread. The device's values; tests shorten
// them.
struct BUSL_BackBoardTiming {
  unsigned state_retry_ms = 1000;  // between the state reads
  unsigned reply_wait_ms = 1000;   // for the version and self-test replies
  unsigned power_cycle_pause_ms = 6000;
  unsigned query_period_ms = 1000;
  unsigned reader_idle_ms = 500;    // the reader's pace while the port is not open
  unsigned marker_wait_ms = 10000;  // for the FPGA configuration marker
  unsigned reset_step_ms = 500;     // inside and after the reset pulse
  unsigned phy_wait_ms = 1000;      // for the gigabit link after a reset
  unsigned phy_poll_ms = 50;
};
extern BUSL_BackBoardTiming g_backboard_timing;

class BUSL_BackBoardManage {
 public:
  MIO_ComClass *com0 = nullptr;
  ByteBufferClass *combuf = nullptr;
  BytesClass *packet = nullptr;
  MIO_AuxFPGAClass *auxFPGA = nullptr;
  std::uint8_t extSignal = 0;
  AuxGenlockRecord AuxGenlock;
  std::atomic<std::uint8_t> s_Lable{0};
  MIO_pthread_t thread_read{};
  MIO_pthread_t thread_write{};
  // Set while an input or program capture runs.
  std::atomic<std::uint8_t> readSubcardTemp_OFF{0};

  ~BUSL_BackBoardManage();

  void Init();
  // Ends the threads (they otherwise run for the life of the process) and closes the port.
  void Dispose();
  // Asks the microcontroller to initialise itself again; no reply is awaited.
  void SetBackboradReinit();
  // The microcontroller's firmware-update path: one frame of any register; answers what
  // the port's write answered (-1 when it is not open), 0 when nothing could be sent.
  int QueryBackcardHardwareUpdate(std::uint16_t addr, std::uint16_t vld_len,
                                  const std::uint8_t *data, std::uint8_t wirtorread);
  // Sends a read request; the reply comes through the reader thread.
  void QueryBackboard_Read(std::uint16_t register_addr, std::uint16_t valid_length);
  // The reply dispatcher.
  void Execute(const BytesClass &reply);
  // 1 when the microcontroller asks for its firmware or never answered, 0 when not.
  int GetBackMcuState();
  // 1 once the reply was stored, 0 when the microcontroller did not answer.
  int GetBackMcuVersion();
  int GetBackMcuSelfTest();

  // Card operations. A card that is not online is never addressed: the write and read
  // operations then answer 0 (the FPGA ones ACK_SUBCARD_TIMEOUT) without sending. A read
  // fills the request's pdata only from a reply that came.
  std::uint32_t GetSubCardProtoAddr(std::uint8_t slot, std::uint16_t model_id, en_func_module code,
                                    std::uint8_t channel, std::uint16_t pack_size,
                                    std::uint16_t pack_num);
  en_err_code WriteInputCard(const pro_subcard_t *request);
  en_err_code ReadInputCard(const pro_subcard_t *request);
  en_err_code WriteOutputCard(const pro_subcard_t *request);
  en_err_code WriteOutputCardLong(const pro_subcard_t *request);
  en_err_code WriteOutputCardForWithoutResponse(const pro_subcard_t *request);
  en_err_code ReadOutputCard(const pro_subcard_t *request);
  en_err_code WriteCard_FPGA(const pro_subcard_t *request, std::uint32_t addr);
  en_err_code ReadCard_FPGA(const pro_subcard_t *request, std::uint32_t addr);
  // Back-board registers; ACK_BACKBOARD_FPGA_ERROR when the link fails.
  en_err_code writeBackBoard(std::uint32_t addr, const std::uint8_t *data, std::uint16_t length);
  en_err_code readBackBoard(std::uint32_t addr, std::uint8_t *buffer, std::uint16_t length);
  // Makes the cards take over what was written since the last update. Sends nothing
  // before the end of start-up.
  void FpgaGlobalUpdate();
  // Lets the cards take their slot ids (and the AUX card its slot, with allotAux).
  void AllotSubcardSlotID(std::uint8_t allotAux);
  // Fills the template "2020.03.25 1 1 S03T03" with the auxiliary FPGA's version and date;
  // a failed read is reported and leaves the text as it was.
  en_err_code ReadAuxFPGAVersion(char *text);
  void SubcardPwrCtrl(DstDevPowerType_t dst_card_type, std::uint8_t slot_id, PwrCtrlMode_t sta);
#ifdef QUELMAR_CHASSIS_C15
  // The fan speed level last applied.
  int GetFanspeed() const;
#endif

  // The status records, each copied whole under the record lock.
  BackBoard_Condition_t Condition() const;
  PHY_LinkStatus_t PHYLinkStatus() const;
  Ext_Power_Sta_t ExtPowerStatus() const;
  // Fan card 1 (register 0x0107) or 2 (0x0108).
  _fancard_condition_t FancardCondition(int card) const;
  void Version(std::uint8_t out[BACKBOARD_VERSION_SIZE]) const;
  Backboard_self_test_param_t SelfTest() const;

  // Sends the next read of the query schedule (the index advances, wrapping).
  void QueryNext(int &index);
  // Sleeps for up to ms; false once the threads are being stopped.
  bool Pause(unsigned ms) const;
  bool Stopping() const { return stop_.load(); }

 private:
  friend std::unique_ptr<BUSL_BackBoardManage> BUS_BackBoardManageCreate();
  friend void *ReadComData(void *arg);
  BUSL_BackBoardManage() = default;

  int SendFrame(std::uint8_t code, std::uint16_t reg, std::uint16_t valid_length,
                const std::uint8_t *data, std::uint16_t data_len);
  // One read at start: 1 once the reply was stored, 0 when none came.
  int ReadAndStore(std::uint16_t reg, std::uint16_t len, const char *what);
  // Reads the port until a reply of `reg` is cut (left in `packet`) or wait_ms passed.
  // Other replies cut meanwhile are dispatched.
  bool AwaitReply(std::uint16_t reg, unsigned wait_ms);
  // Appends what a read brought; a chunk the ring has no room for is lost (logged).
  void Feed(const std::uint8_t *bytes, int n);
  void ReadLoop();
  void PowerReply(const std::uint8_t *data, int len);
  enum class OutputWriteKind { kAcknowledged, kLong, kWithoutResponse };
  en_err_code OutputWrite(const pro_subcard_t *request, OutputWriteKind kind);
  en_err_code InputCard(const pro_subcard_t *request, bool is_write);
  template <typename T>
  void StoreLocked(T &record, const std::uint8_t *data, int len);

  mutable MIO_pthread_mutex_t status_mutex_ = PTHREAD_MUTEX_INITIALIZER;
  BackBoard_Condition_t BackBoard_Condition{};
  PHY_LinkStatus_t PHYLinkSta{};
  Ext_Power_Sta_t ExtPower_Status{};
  _fancard_condition_t Fancard1_Condition{};
  _fancard_condition_t Fancard2_Condition{};
  std::uint8_t BackBoard_version[BACKBOARD_VERSION_SIZE] = {};
  Backboard_self_test_param_t BackBoard_selfTest{};

  std::atomic<bool> stop_{false};
  bool threads_started_ = false;
};

std::unique_ptr<BUSL_BackBoardManage> BUS_BackBoardManageCreate();
// The root object's back board, or none.
BUSL_BackBoardManage *BUSL_RootBackBoard();

// The link's results and the cards' refusals as result codes: time-out 49, a bad reply or
// a card's refusal 50, a request too long 18, a link that cannot send 33.
en_err_code BUSL_CardResult(int link);
// Back-board register results: any failure is 33.
en_err_code BUSL_BackBoardResult(int link);
// Card writes that other managers make directly: UMD data to an input card, and the HDCP
// pattern state to a card address.
en_err_code WriteUmdToInputCard(const pro_subcard_t *request);
en_err_code WriteHdcpPatternStateToSubCard(const pro_subcard_t *request, std::uint32_t addr);

// Slot power through the microcontroller; switching all cards off or on also sets the
// back-board power-down register and the crosspoint.
void BUSL_SubcardPwrCtrl(BUSL_BackBoardManage *stu, DstDevPowerType_t dst_card_type,
                         std::uint8_t slot_id, PwrCtrlMode_t sta);

// The back-board FPGA reset with PHY check, run once at start after the device manager.
void BackBoardPhyCtl();
void BackBoardPhyCtl(BUSL_BackBoardManage *stu);
// The reset pulse on register 547.
void BackboardRstOp(BUSL_BackBoardManage *stu);

// The query thread (chassis-specific): the status schedule once a period and the fan
// control after each query.
void *QueryBackboard_Pthread(void *arg);
// False while the device is not running or the main-run flag is held: the query thread
// then sends nothing.
bool BUSL_BackBoardQueryDue();
// The query thread's body for the board `arg`: a query once a period while they are
// due, each followed by `after_query` (the chassis's fan control) when there is one.
// Ends when the board is disposed.
void *BUSL_RunQueryThread(void *arg, void (*after_query)(BUSL_BackBoardManage *));

// Fan control, shared by both chassis.
struct PID {
  int SetPoint;
  double Kp, Ki, Kd;
  double LastError, PrevError, SumError;
};
void pidinit(PID &pid);
int PIDCalc(PID &pid, int measured);
// The representative of n (at most 10) sensors: the highest, unless it lies more than 30
// above the average of the middle ones, then the second highest.
int max_temp(const _temp_dev_t *temps, int n);
int BUSL_getFancardMaxTemp(const _fancard_condition_t &card);
// Sends one fan duty (fan card 1 upper, 0 lower; fans 0 to 3; 0 to 100).
void SetFanspeed(BUSL_BackBoardManage *stu, std::uint8_t fancard_id, std::uint8_t fan_id,
                 std::uint8_t speed);
void BUSL_turnOffFan();
void BUSL_turnOnFan();
bool BUSL_FansOn();
#ifndef QUELMAR_CHASSIS_C15
// One pass of the fan control (C17 chassis).
void SysFansAutoCtrl(BUSL_BackBoardManage *stu);
#endif
// Forgets the fan control's process-wide state (tests only).
void BUSL_ResetFanControlForTests();
