// The back-board manager: the microcontroller's serial frames and replies, the start-up
// sequence, slot power, the back-board FPGA reset, and what both chassis share of the
// monitoring and the fan control.
#include "BUSL_BackBoardManage.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_UpgradeManage.h"
#include "DAT_ProtocolQuor.h"
#include "MIO_Bytes.h"
#include "MIO_Log.h"
#include "MIO_Paths.h"
#include "MIO_SDFile.h"
#include "MIO_System.h"
#include "MIO_Time.h"
#include "busl_ddr_manage.h"

// Drives the back board over two paths: framed serial requests to the microcontroller and register
// access through auxFPGA. Init opens the port and runs its start-up exchanges on the calling
// thread, then starts two threads: one sends status reads in a fixed rotation, the other cuts
// replies from the ring combuf into packet and hands them to Execute. Execute stores the records
// under status_mutex_, and the getters return copies. AwaitReply and the reader thread use the
// same port, ring and packet, so they must not run together. Dispose joins the threads before it
// releases these.
BUSL_BackBoardTiming g_backboard_timing;

namespace {

constexpr const char *kStatusLock = "BackBoardStatus";
constexpr int kPacketSize = 1000;
constexpr int kRingSize = 2000;
constexpr int kReadChunk = 1024;
constexpr int kFrameBuffer = 4096;
constexpr int kFrameOverhead = 14;  // magic, 10-byte header, checksum
constexpr std::uint8_t kStateUpdateWanted = 0x55;
constexpr int kStateFlagByte = 12 + 30;  // data byte 30 of the state block
constexpr std::uint16_t kMinPowerVoltage = 90;
constexpr int kUpdatePasses = 3;
constexpr int kStateAttempts = 6;
constexpr int kResetTries = 5;

// The status registers the query thread asks, and their lengths.
struct Query {
  std::uint16_t reg;
  std::uint16_t len;
};
// kSchedule refers to these entries by position, so reordering them means changing the schedule
// too.
constexpr Query kQueries[] = {{MCU_REG_CONDITION, sizeof(BackBoard_Condition_t)},
                              {MCU_REG_PHY, sizeof(PHY_LinkStatus_t)},
                              {MCU_REG_POWER, sizeof(Ext_Power_Sta_t)},
                              {MCU_REG_FANCARD1, sizeof(_fancard_condition_t)},
                              {MCU_REG_FANCARD2, sizeof(_fancard_condition_t)}};
// PHY status and supplies every third second, the condition and each fan card every ninth.
constexpr int kSchedule[] = {1, 2, 0, 1, 2, 3, 1, 2, 4};
constexpr int kScheduleLength = sizeof kSchedule / sizeof kSchedule[0];

std::atomic<bool> g_fans_on{true};

// Low byte first: the bytes 0x34, 0x12 give 0x1234. Reading byte by byte also works at odd
// addresses.
std::uint16_t Le16(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// A stored record takes at most its own size; a short reply fills its first bytes.
template <typename T>
void StoreRecord(T &record, const std::uint8_t *data, int len) {
  // len must not be negative, as the cast would make it a huge count; Execute ensures this by
  // refusing frames shorter than the overhead.
  std::memcpy(&record, data, static_cast<std::size_t>(std::min<int>(len, sizeof(T))));
}

// Keeps bytes 1 to 14 of a received 15-byte text and ends it.
void KeepText(char (&field)[15], const char (&received)[15]) {
  // The two arrays must be different objects, since memcpy does not allow the shifted copy to
  // overlap its source.
  std::memcpy(field, received + 1, 14);
  field[14] = '\0';
}

}  // namespace

std::unique_ptr<BUSL_BackBoardManage> BUS_BackBoardManageCreate() {
  std::unique_ptr<BUSL_BackBoardManage> stu(new (std::nothrow) BUSL_BackBoardManage());
  // The lock is set up at creation rather than in Init, so the status getters can be called before
  // Init has run.
  if (stu != nullptr)
    MIO_pthread_lock_init(EN_LOCK_MUTEX, &stu->status_mutex_, nullptr, kStatusLock);
  return stu;
}

// Dispose clears its flag and pointers, so running it again here after an explicit call finds
// nothing left to join or release.
BUSL_BackBoardManage::~BUSL_BackBoardManage() { Dispose(); }

// Builds one frame on the stack and writes it in a single call. Returns what the port's Write
// returns, 0 for a frame that does not fit and -1 without a port. With 14 bytes of overhead, up to
// 4082 data bytes fit.
int BUSL_BackBoardManage::SendFrame(std::uint8_t code, std::uint16_t reg,
                                    std::uint16_t valid_length, const std::uint8_t *data,
                                    std::uint16_t data_len) {
  if (data_len + kFrameOverhead > kFrameBuffer) {
    MLOG_ERROR("BACKBOARD: frame of %u bytes for register 0x%04x refused", data_len, reg);
    return 0;
  }
  std::uint8_t frame[kFrameBuffer];
  frame[0] = 0x55;
  frame[1] = 0xAA;
  frame[2] = 0;  // ack
  // The label tells frames apart in the log; replies are matched by register, not by label.
  frame[3] = s_Lable.fetch_add(1);
  frame[4] = code;
  frame[5] = 0;  // pack_type
  frame[6] = 0;  // source_addr
  frame[7] = 1;  // dest_addr
  MIO_StoreU16(frame + 8, reg);
  // valid_length is kept apart from data_len because a read names the length it wants but carries
  // no data: the state read asks for 40 bytes in a frame of 14.
  MIO_StoreU16(frame + 10, valid_length);
  if (data_len > 0) std::memcpy(frame + 12, data, data_len);
  MIO_StoreU16(frame + 12 + data_len,
               CounterChecksum(frame, static_cast<std::size_t>(10 + data_len)));
  if (com0 == nullptr) return -1;
  return com0->Write(frame, data_len + kFrameOverhead);
}

void BUSL_BackBoardManage::QueryBackboard_Read(std::uint16_t register_addr,
                                               std::uint16_t valid_length) {
  SendFrame(0, register_addr, valid_length, nullptr, 0);
}

void BUSL_BackBoardManage::SetBackboradReinit() {
  const std::uint8_t reinit = 1;
  SendFrame(1, MCU_REG_REINIT, 1, &reinit, 1);
}

// vld_len is both the length field and the number of bytes copied from data. wirtorread becomes
// the frame's code, where 1 is a write.
int BUSL_BackBoardManage::QueryBackcardHardwareUpdate(std::uint16_t addr, std::uint16_t vld_len,
                                                      const std::uint8_t *data,
                                                      std::uint8_t wirtorread) {
  if (data == nullptr) {
    MLOG_ERROR("FAULT: NULL pointers: %p", static_cast<const void *>(data));
    return 0;
  }
  return SendFrame(wirtorread, addr, vld_len, data, vld_len);
}

template <typename T>
void BUSL_BackBoardManage::StoreLocked(T &record, const std::uint8_t *data, int len) {
  MIO_LockGuard lock(status_mutex_, kStatusLock);
  StoreRecord(record, data, len);
}

// Works on a local copy first, so the corrected presence flags can be compared with the stored
// ones before these are replaced. Bytes missing from a short reply read as zero.
void BUSL_BackBoardManage::PowerReply(const std::uint8_t *data, int len) {
  Ext_Power_Sta_t received{};
  StoreRecord(received, data, len);
  extpwr_info_t *supplies[2] = {&received.pwr0_info, &received.pwr1_info};
  for (int i = 0; i < 2; ++i) {
    // A supply that reports itself present but has an input reading below 90 counts as absent: 89
    // clears sta, 90 keeps it. Doing this before the comparison makes a lost input an event, and
    // later replies with the same low reading raise no further one.
    if (supplies[i]->sta != 0 && supplies[i]->vol_in < kMinPowerVoltage) {
      supplies[i]->sta = 0;
      MLOG_WARN("POWER: pwr%d OffLine %d", i, supplies[i]->vol_in);
    }
  }
  bool changed;
  {
    MIO_LockGuard lock(status_mutex_, kStatusLock);
    // Must come before the assignment below, which overwrites the old presence flags.
    changed = received.pwr0_info.sta != ExtPower_Status.pwr0_info.sta ||
              received.pwr1_info.sta != ExtPower_Status.pwr1_info.sta;
    // The readings are kept at every reply; only a change of presence is an event.
    ExtPower_Status = received;
    // The plain assignment above copied the texts as received, so each is rewritten from the local
    // copy without its first byte and with a terminator.
    KeepText(ExtPower_Status.pwr0_info.mfr_id, received.pwr0_info.mfr_id);
    KeepText(ExtPower_Status.pwr0_info.mfr_model, received.pwr0_info.mfr_model);
    KeepText(ExtPower_Status.pwr1_info.mfr_id, received.pwr1_info.mfr_id);
    KeepText(ExtPower_Status.pwr1_info.mfr_model, received.pwr1_info.mfr_model);
  }
  // The status lock is already released, so threads reading the status are not held up while the
  // event is reported.
  if (!changed || gpBoxManage == nullptr || gpBoxManage->ProtocolManage == nullptr) return;
  // The device number goes into the top byte: DeviceID 2 gives 0x02010000.
  gpBoxManage->ProtocolManage->EventReport(
      EVENT_REPORT_POWER_CHANGED, 0x1103,
      static_cast<std::uint32_t>(gpBoxManage->DeviceID) << 24 | 0x10000, 24);
}

// Takes one complete frame, checks it and stores its data by register. The data starts at offset
// 12 and ends before the two checksum bytes, so a frame of 14 bytes has len 0.
void BUSL_BackBoardManage::Execute(const BytesClass &reply) {
  const int length = reply.GetDataLength();
  if (reply.data == nullptr || length < kFrameOverhead) return;
  const std::uint8_t *frame = reply.data;
  const std::uint8_t ack = frame[2];
  const std::uint8_t label = frame[3];
  const std::uint8_t code = frame[4];
  const std::uint16_t reg = Le16(frame + 8);
  const std::uint8_t *data = frame + 12;
  const int len = length - kFrameOverhead;
  // A reply that carries an error is dropped, so the records keep their last good values.
  if (ack != 0) return;
  // Every write is answered with code 1: an everyday reply, so no warning.
  if (code != 0)
    MLOG_DEBUG("BACKBOARD: reply code %u, register 0x%04x, label %u, error %u", code, reg, label,
               ack);
  // Registers from 0x1000 up are ignored, those up to 0x00FF are only logged, and the range
  // between goes to the switch.
  if ((reg & 0xF000) != 0) return;
  if (reg <= 0x00FF) {
    for (int i = 0; i < len; ++i)
      MLOG_DEBUG("BACKBOARD: reg 0x%04x [%d] = 0x%02x", reg, i, data[i]);
    return;
  }
  switch (reg) {
    case MCU_REG_CONDITION:
      // The register also takes power control: the answer to that write is no condition.
      if (code == 0) StoreLocked(BackBoard_Condition, data, len);
      break;
    case MCU_REG_PHY:
      StoreLocked(PHYLinkSta, data, len);
      break;
    case MCU_REG_POWER:
      PowerReply(data, len);
      break;
    case MCU_REG_FANCARD1:
    case MCU_REG_FANCARD2: {
      // Starts from zero, so a short reply clears the rest of the fan card's record; StoreLocked
      // instead leaves the bytes beyond the reply as they were.
      _fancard_condition_t card{};
      StoreRecord(card, data, len);
      MIO_LockGuard lock(status_mutex_, kStatusLock);
      (reg == MCU_REG_FANCARD1 ? Fancard1_Condition : Fancard2_Condition) = card;
      break;
    }
    case MCU_REG_SELFTEST:
      StoreLocked(BackBoard_selfTest, data, len);
      break;
    case MCU_REG_VERSION: {
      {
        MIO_LockGuard lock(status_mutex_, kStatusLock);
        std::memcpy(BackBoard_version, data,
                    static_cast<std::size_t>(std::min(len, BACKBOARD_VERSION_SIZE)));
      }
      // The logged version is bytes 4 to 7, so at least 8 must have arrived.
      if (len >= 8)
        MLOG_INFO("BACKBOARD: mcu version %u.%u.%u.%u", data[4], data[5], data[6], data[7]);
      break;
    }
    default:
      break;  // outside the map
  }
}

void BUSL_BackBoardManage::Feed(const std::uint8_t *bytes, int n) {
  // combuf is null when the port did not open or the buffers could not be had; the bytes are then
  // discarded.
  if (combuf == nullptr || n <= 0) return;
  if (combuf->Write(bytes, n) == 0) MLOG_WARN("BACKBOARD: %d bytes dropped, receive ring full", n);
}

// Reads the port on the calling thread until a reply for reg arrives or the time is up. The
// awaited reply is left in packet, not executed, for the caller to use; other replies met on the
// way are executed as usual. Since combuf and packet are set or cleared together, true also means
// that packet is not null.
bool BUSL_BackBoardManage::AwaitReply(std::uint16_t reg, unsigned wait_ms) {
  const std::uint64_t deadline = MIO_GetMonotonic_ms() + wait_ms;
  std::uint8_t buffer[kPacketSize];
  for (;;) {
    const std::uint64_t now = MIO_GetMonotonic_ms();
    // The deadline is fixed at entry and checked on each pass, so unrelated traffic cannot extend
    // the wait.
    if (now >= deadline) return false;
    const int left = static_cast<int>(deadline - now);
    if (com0 == nullptr || !com0->GetIsOpen()) {
      // A closed port still uses up the whole wait, in steps of at most 50 ms, instead of
      // spinning.
      MIO_Sleep_ms(static_cast<unsigned>(std::min(left, 50)));
      continue;
    }
    if (!com0->WaitReadable(left)) continue;
    const int n = com0->Read(buffer, sizeof buffer);
    if (n <= 0) continue;
    Feed(buffer, n);
    while (combuf != nullptr && combuf->GetPacket(packet) > 0) {
      if (Le16(packet->data + 8) == reg) return true;
      Execute(*packet);
    }
  }
}

// Returns 1 when the firmware should be written and 0 when it need not be. Each of up to six
// attempts sends a new request, and a microcontroller that stays silent through all of them also
// counts as needing firmware.
int BUSL_BackBoardManage::GetBackMcuState() {
  for (int attempt = 0; attempt < kStateAttempts; ++attempt) {
    QueryBackboard_Read(MCU_REG_STATE, 40);
    if (!AwaitReply(MCU_REG_STATE, g_backboard_timing.state_retry_ms)) continue;
    // The flag is byte 42 of the frame. A reply too short to hold it reads as 0, which means no
    // update.
    const std::uint8_t flag =
        packet->GetDataLength() > kStateFlagByte ? packet->data[kStateFlagByte] : 0;
    if (flag == kStateUpdateWanted) {
      MLOG_WARN("BACKBOARD: mcu asks for its firmware");
      return 1;
    }
    MLOG_INFO("BACKBOARD: mcu state 0x%02x, no update needed", flag);
    return 0;
  }
  MLOG_ERROR("BACKBOARD: mcu did not answer its state reads");
  return 1;
}

int BUSL_BackBoardManage::ReadAndStore(std::uint16_t reg, std::uint16_t len, const char *what) {
  QueryBackboard_Read(reg, len);
  if (!AwaitReply(reg, g_backboard_timing.reply_wait_ms)) {
    MLOG_ERROR("BACKBOARD: mcu did not answer the %s read", what);
    return 0;
  }
  // AwaitReply leaves the awaited reply unexecuted, so it is stored here. The result 1 says that a
  // reply came, even if Execute dropped it for its error.
  Execute(*packet);
  return 1;
}

int BUSL_BackBoardManage::GetBackMcuVersion() {
  return ReadAndStore(MCU_REG_VERSION, BACKBOARD_VERSION_SIZE, "version");
}

int BUSL_BackBoardManage::GetBackMcuSelfTest() {
  return ReadAndStore(MCU_REG_SELFTEST, sizeof(Backboard_self_test_param_t), "self-test");
}

void BUSL_BackBoardManage::ReadLoop() {
  MIO_SetThreadName("ReadComData");
  std::uint8_t buffer[kReadChunk];
  while (!Stopping()) {
    if (com0 == nullptr || !com0->GetIsOpen()) {
      // Pause rather than a plain sleep, so that a stop request ends the wait early.
      Pause(g_backboard_timing.reader_idle_ms);
      continue;
    }
    // Short waits, so that Dispose is not held up by the port's read time-out.
    if (!com0->WaitReadable(100)) continue;
    const int n = com0->Read(buffer, sizeof buffer);
    if (n <= 0) continue;
    Feed(buffer, n);
    // Every complete reply held, so replies that came together build no backlog.
    while (combuf != nullptr && combuf->GetPacket(packet) > 0) Execute(*packet);
  }
}

// The argument is the manager itself, which must outlive the thread; Dispose joins it for that
// reason.
void *ReadComData(void *arg) {
  static_cast<BUSL_BackBoardManage *>(arg)->ReadLoop();
  return nullptr;
}

// The order matters: port and buffers first, then the firmware check and the version and self-test
// reads, then card power, and the threads last, because a running reader would take the replies
// AwaitReply is waiting for.
void BUSL_BackBoardManage::Init() {
  com0 = MIO_ComClassCreate();
  if (com0 == nullptr) {
    MLOG_FATAL("FAULT: MIO_ComClass is NULL");
    return;
  }
  com0->Init(MIO_Paths().back_mcu_port.c_str());
  com0->SetSpeed(6);  // 115200 baud
  com0->SetParity(0);
  com0->SetStopbits(0);
  com0->SetDatabits(0);
  com0->SetTimeout(5);
  // Open answers 0 on success. If it fails, com0 stays but closed, and the start-up goes on with
  // its serial reads timing out.
  if (com0->Open() == 0) {
    packet = BytesClassCreate();
    combuf = ByteBufferClassCreate();
    if (packet == nullptr || !packet->Init(kPacketSize) || combuf == nullptr ||
        !combuf->Init(kRingSize)) {
      MLOG_FATAL("FAULT: serial buffers not allocated");
      // Both buffers are given up when either fails, so code that checks combuf alone may use
      // packet.
      if (packet != nullptr) packet->Dispose();
      if (combuf != nullptr) combuf->Dispose();
      packet = nullptr;
      combuf = nullptr;
    }
  } else {
    MLOG_ERROR("BACKBOARD: %s not open", MIO_Paths().back_mcu_port.c_str());
  }
  s_Lable.store(0);
  auxFPGA = MIO_GetAuxFPGAClassInstance();
  // The link reads and records the slots' card families in the slot records.
  auxFPGA->CardFamily = func_check_card_sys_version;
  auxFPGA->SetCardFamily = BUSL_SetCardProtocolVersion;

  // The state is read again before each pass, so a further pass runs only if the last update
  // failed and the microcontroller still asks or stays silent. After three passes the start-up
  // continues regardless.
  for (int pass = 1; pass <= kUpdatePasses; ++pass) {
    if (GetBackMcuState() == 0) break;
    MLOG_WARN("BACKBOARD: mcu firmware update, pass %d", pass);
    if (Update_back_mcu() == 0) break;
  }
  GetBackMcuVersion();
  GetBackMcuSelfTest();

  // All cards are power-cycled only while the link allows writes. The permission is asked again
  // after switching off, and without it the switch-on is skipped.
  if (auxFPGA->getWriteEnable()) {
    BUSL_SubcardPwrCtrl(this, EN_PWR_ALLCARD, 0, EN_TURN_OFF);
    if (auxFPGA->getWriteEnable()) {
      MIO_Sleep_ms(g_backboard_timing.power_cycle_pause_ms);
      BUSL_SubcardPwrCtrl(this, EN_PWR_ALLCARD, 0, EN_TURN_ON);
    }
  }

  // Must precede the thread creation: threads that found the stop flag set would end at once.
  stop_.store(false);
  const bool reader =
      MIO_Phread_create(&thread_read, nullptr, ReadComData, this, "ReadComData") == 0;
  const bool query = MIO_Phread_create(&thread_write, nullptr, QueryBackboard_Pthread, this,
                                       "QueryBackboard") == 0;
  if (!reader || !query) {
    // Never half started: a lone thread would outlive Dispose.
    stop_.store(true);
    if (reader) MIO_Phread_join(thread_read, nullptr, "ReadComData");
    if (query) MIO_Phread_join(thread_write, nullptr, "QueryBackboard");
    return;
  }
  // Set only when both threads run, because Dispose joins both on the strength of this flag.
  threads_started_ = true;
}

void BUSL_BackBoardManage::Dispose() {
  // The flag goes up before the joins, which would otherwise wait on loops that do not end.
  stop_.store(true);
  if (threads_started_) {
    MIO_Phread_join(thread_read, nullptr, "ReadComData");
    MIO_Phread_join(thread_write, nullptr, "QueryBackboard");
    threads_started_ = false;
  }
  // Released after the joins, since both threads use the port without a lock and the reader uses
  // the buffers.
  if (com0 != nullptr) com0->Dispose();
  if (combuf != nullptr) combuf->Dispose();
  if (packet != nullptr) packet->Dispose();
  com0 = nullptr;
  combuf = nullptr;
  packet = nullptr;
}

// True when the full time has passed, false when a stop came first. Sleeping in slices of at most
// 50 ms bounds how long a stop goes unnoticed.
bool BUSL_BackBoardManage::Pause(unsigned ms) const {
  const std::uint64_t deadline = MIO_GetMonotonic_ms() + ms;
  while (!Stopping()) {
    const std::uint64_t now = MIO_GetMonotonic_ms();
    if (now >= deadline) return true;
    MIO_Sleep_ms(static_cast<unsigned>(std::min<std::uint64_t>(deadline - now, 50)));
  }
  return false;
}

// Holds the queries back until the box manager exists and is running, and while the main-run flag
// is set.
bool BUSL_BackBoardQueryDue() {
  return gpBoxManage != nullptr && gpBoxManage->IsRunning.load() != 0 && !get_mainrun_flag();
}

// The query thread's body, taking the part that differs between callers as after_query, which may
// be null. The first query goes out without a pause. While queries are not due the index stays
// put, so the rotation resumes where it stopped.
void *BUSL_RunQueryThread(void *arg, void (*after_query)(BUSL_BackBoardManage *)) {
  auto *stu = static_cast<BUSL_BackBoardManage *>(arg);
  if (stu == nullptr) {
    MLOG_ERROR("FAULT: NULL pointers: %p", arg);
    return nullptr;
  }
  MLOG_INFO("BACKBOARD: Create thread: QueryBackboard[%d]", static_cast<int>(getpid()));
  MIO_SetThreadName("QueryBackboard");
  int index = 0;
  do {
    if (BUSL_BackBoardQueryDue()) {
      stu->QueryNext(index);
      if (after_query != nullptr) after_query(stu);
    }
  } while (stu->Pause(g_backboard_timing.query_period_ms));
  return nullptr;
}

// Sends only the request; the reader thread stores the answer later. An index out of range
// restarts the rotation, and index 8 asks for the second fan card and wraps to 0.
void BUSL_BackBoardManage::QueryNext(int &index) {
  if (index < 0 || index >= kScheduleLength) index = 0;
  const Query &q = kQueries[kSchedule[index]];
  QueryBackboard_Read(q.reg, q.len);
  index = (index + 1) % kScheduleLength;
}

// Returns a copy made under the lock, so the caller never sees a record half replaced by the
// reader thread. The getters below work the same way.
BackBoard_Condition_t BUSL_BackBoardManage::Condition() const {
  MIO_LockGuard lock(status_mutex_, kStatusLock);
  return BackBoard_Condition;
}

PHY_LinkStatus_t BUSL_BackBoardManage::PHYLinkStatus() const {
  MIO_LockGuard lock(status_mutex_, kStatusLock);
  return PHYLinkSta;
}

Ext_Power_Sta_t BUSL_BackBoardManage::ExtPowerStatus() const {
  MIO_LockGuard lock(status_mutex_, kStatusLock);
  return ExtPower_Status;
}

_fancard_condition_t BUSL_BackBoardManage::FancardCondition(int card) const {
  MIO_LockGuard lock(status_mutex_, kStatusLock);
  // Any number other than 2 gives the first card.
  return card == 2 ? Fancard2_Condition : Fancard1_Condition;
}

// out must have room for BACKBOARD_VERSION_SIZE bytes; the array parameter is a plain pointer and
// its size is not checked.
void BUSL_BackBoardManage::Version(std::uint8_t out[BACKBOARD_VERSION_SIZE]) const {
  MIO_LockGuard lock(status_mutex_, kStatusLock);
  std::memcpy(out, BackBoard_version, BACKBOARD_VERSION_SIZE);
}

Backboard_self_test_param_t BUSL_BackBoardManage::SelfTest() const {
  MIO_LockGuard lock(status_mutex_, kStatusLock);
  return BackBoard_selfTest;
}

// Goes over the auxFPGA link, not the serial port, and turns the link's answer into an error code.
en_err_code BUSL_BackBoardManage::writeBackBoard(std::uint32_t addr, const std::uint8_t *data,
                                                 std::uint16_t length) {
  if (auxFPGA == nullptr || data == nullptr) {
    MLOG_ERROR("FAULT: NULL pointers: %p %p", static_cast<void *>(auxFPGA),
               static_cast<const void *>(data));
    return ACK_MANAGE_RAM_ERROR;
  }
  MLOG_DEBUG("SUBCARD: WriteBackBoard:Addr:%x,len:%d", addr, length);
  const int ack = auxFPGA->writeBackBoard(addr, data, length);
  MLOG_DEBUG("SUBCARD: WriteBackBoard:Addr:%x,len:%d,ack:%d", addr, length, ack);
  return BUSL_BackBoardResult(ack);
}

en_err_code BUSL_BackBoardManage::readBackBoard(std::uint32_t addr, std::uint8_t *buffer,
                                                std::uint16_t length) {
  if (auxFPGA == nullptr || buffer == nullptr) {
    MLOG_ERROR("FAULT: NULL pointers: %p %p", static_cast<void *>(auxFPGA),
               static_cast<void *>(buffer));
    return ACK_MANAGE_RAM_ERROR;
  }
  return BUSL_BackBoardResult(auxFPGA->readBackBoard(addr, buffer, length));
}

void BUSL_BackBoardManage::SubcardPwrCtrl(DstDevPowerType_t dst_card_type, std::uint8_t slot_id,
                                          PwrCtrlMode_t sta) {
  BUSL_SubcardPwrCtrl(this, dst_card_type, slot_id, sta);
}

// Switches power in up to three steps: the request to the microcontroller, the power-down register
// over the auxFPGA link, and the crosspoint command. The results of the steps are not checked.
void BUSL_SubcardPwrCtrl(BUSL_BackBoardManage *stu, DstDevPowerType_t dst_card_type,
                         std::uint8_t slot_id, PwrCtrlMode_t sta) {
  if (stu == nullptr) {
    MLOG_ERROR("FAULT: NULL pointers: %p", static_cast<void *>(stu));
    return;
  }
  const std::uint8_t request[3] = {dst_card_type, slot_id, sta};
  // This write shares its register with the condition read, and Execute tells the answers apart by
  // their code.
  stu->QueryBackcardHardwareUpdate(MCU_REG_CONDITION, sizeof request, request, 1);
  std::uint8_t power_down;
  const char *crosspoint;
  if (sta == EN_TURN_OFF) {
    power_down = 0x5A;
    crosspoint = "crosspoint_test write 0 3 0x01";
  } else if (sta == EN_TURN_ON) {
    power_down = 0x00;
    crosspoint = "crosspoint_test write 0 3 0x00";
  } else {
    // For any other mode the serial request has already gone out, but the register and the
    // crosspoint stay as they are.
    MLOG_INFO("BACKBOARD: sta = %d,do nothing to powerDown Reg", sta);
    return;
  }
  stu->writeBackBoard(BACKBOARD_REG_POWER_DOWN, &power_down, 1);
  MIO_SystemOperation(crosspoint);
}

// Pulses the reset register, 0 and then 1, with a pause after each level. The second reading
// replaces the first and is the one logged.
void BackboardRstOp(BUSL_BackBoardManage *stu) {
  if (stu == nullptr || stu->auxFPGA == nullptr) return;
  std::uint8_t value = 0;
  stu->auxFPGA->writeBackBoardByte(BACKBOARD_REG_RESET, 0);
  stu->auxFPGA->readBackBoard(BACKBOARD_REG_RESET, &value, 1);
  MIO_Sleep_ms(g_backboard_timing.reset_step_ms);
  stu->auxFPGA->writeBackBoardByte(BACKBOARD_REG_RESET, 1);
  MIO_Sleep_ms(g_backboard_timing.reset_step_ms);
  stu->auxFPGA->readBackBoard(BACKBOARD_REG_RESET, &value, 1);
  MLOG_DEBUG("BACKBOARD: reset register reads 0x%02x", value);
}

void BackBoardPhyCtl() { BackBoardPhyCtl(BUSL_RootBackBoard()); }

// Blocks the caller while it waits for the marker file, then resets the FPGA if the file's first
// character is '1'. Without a marker before the deadline it returns and does nothing.
void BackBoardPhyCtl(BUSL_BackBoardManage *stu) {
  // The marker may appear a little after start: look for it for a while.
  const std::string &marker = MIO_Paths().fpga_cfg0;
  const std::uint64_t deadline = MIO_GetMonotonic_ms() + g_backboard_timing.marker_wait_ms;
  char state = 0;
  for (;;) {
    FILE *fp = MIO_OpenReadFile(marker.c_str());
    if (fp != nullptr) {
      const int got = MIO_ReadCharFromSD(fp, 0, 1, &state);
      MIO_CloseFile(fp);
      // A file that opens but yields no character is tried again like a missing one, until the
      // deadline.
      if (got == 1) break;
      MLOG_ERROR("BACKBOARD: backboard fpga reset failed!");
    }
    // Checked after the attempt, so the marker is looked for at least once even with a wait of 0.
    if (MIO_GetMonotonic_ms() >= deadline) return;
    MIO_Sleep_ms(100);
  }
  if (state != '1') {
    MLOG_INFO("BACKBOARD: backboard fpga driver ok, dont need reset!");
    return;
  }
  if (stu == nullptr) {
    MLOG_ERROR("FAULT: NULL pointers: %p", static_cast<void *>(stu));
    return;
  }
  for (int attempt = 0; attempt < kResetTries; ++attempt) {
    BackboardRstOp(stu);
    stu->SetBackboradReinit();
    MIO_Sleep_ms(g_backboard_timing.reset_step_ms);
    const std::uint64_t until = MIO_GetMonotonic_ms() + g_backboard_timing.phy_wait_ms;
    while (MIO_GetMonotonic_ms() < until) {
      // This record changes only when the query thread asks for the PHY status and the reader
      // stores the reply, so both must be running for the loop to see a result.
      const std::uint8_t giga = stu->PHYLinkStatus().GigaPHY;
      // Success needs bit 0x20 set and bit 0x10 clear: 0x20 ends the wait, 0x30 is logged as an
      // error and 0x00 as still configuring. An error does not end the try early, as the link may
      // still come up within the wait.
      if ((giga & 0x10) == 0 && (giga & 0x20) != 0) {
        MLOG_INFO("BACKBOARD: backboard fpga reset success!");
        return;
      }
      if ((giga & 0x10) != 0)
        MLOG_ERROR("BACKBOARD: AUX LINK : error 0x%02x", giga);
      else
        MLOG_INFO("BACKBOARD: AUX LINK : cfging");
      MIO_Sleep_ms(g_backboard_timing.phy_poll_ms);
    }
  }
  MLOG_ERROR("BACKBOARD: backboard fpga reset gave up after %d tries", kResetTries);
}

void pidinit(PID &pid) {
  pid.SetPoint = 30;
  pid.Kp = 4.0;
  // With Ki and Kd at zero the controller is purely proportional.
  pid.Ki = pid.Kd = 0.0;
  pid.LastError = pid.PrevError = pid.SumError = 0.0;
}

// The error is set point minus measurement, so heat gives a negative result: with the values of
// pidinit, 40 gives -40 and 25 gives 20. The fraction is cut off towards zero.
int PIDCalc(PID &pid, int measured) {
  const int error = pid.SetPoint - measured;
  // The limit keeps the sum from growing without bound while the temperature stays on one side of
  // the set point.
  pid.SumError = std::clamp(pid.SumError + error, -2000.0, 2000.0);
  const double change = error - pid.LastError;
  // The old error moves on before it is overwritten, and change above has to be taken before
  // either assignment.
  pid.PrevError = pid.LastError;
  pid.LastError = error;
  return static_cast<int>(pid.Kp * error + pid.Ki * pid.SumError + pid.Kd * change);
}

// Returns the highest temperature, but takes the second highest when the top reading stands too
// far above the middle ones, so one faulty sensor does not set the result. Null or no sensors give
// 0.
int max_temp(const _temp_dev_t *temps, int n) {
  if (temps == nullptr || n <= 0) return 0;
  // The local array holds ten values; sensors beyond the tenth are not looked at.
  n = std::min(n, 10);
  int values[10];
  for (int i = 0; i < n; ++i) {
    const std::uint16_t raw = temps[i].temp_det;
    // The readings are sign and magnitude, not two's complement: 0x8005 is -5 and 0x0019 is 25.
    values[i] = (raw & 0x8000) != 0 ? -(raw & 0x7FFF) : raw;
  }
  std::sort(values, values + n);
  // Fewer than three sensors have no middle to compare with.
  if (n < 3) return values[n - 1];
  int sum = 0;
  for (int i = 1; i < n - 1; ++i) sum += values[i];
  const int average = sum / (n - 2);
  // The average leaves out the lowest and highest values. For 20, 30, 32, 70 it is 31, and 70 lies
  // 39 above it, so 32 is returned; with 60 on top the gap is 29 and 60 stands. A gap of exactly
  // 30 still keeps the top value.
  return values[n - 1] - average > 30 ? values[n - 2] : values[n - 1];
}

int BUSL_getFancardMaxTemp(const _fancard_condition_t &card) { return max_temp(card.fan_temp, 4); }

void SetFanspeed(BUSL_BackBoardManage *stu, std::uint8_t fancard_id, std::uint8_t fan_id,
                 std::uint8_t speed) {
  if (stu == nullptr) return;
  const std::uint8_t request[3] = {fancard_id, fan_id, speed};
  stu->QueryBackcardHardwareUpdate(MCU_REG_FAN_DUTY, sizeof request, request, 1);
}

// Only the flag changes and no frame is sent, so code that drives the fans has to ask BUSL_FansOn.
void BUSL_turnOffFan() { g_fans_on.store(false); }
void BUSL_turnOnFan() { g_fans_on.store(true); }
bool BUSL_FansOn() { return g_fans_on.load(); }
