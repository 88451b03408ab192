// The protocol manager's event reports: a queue filled from any thread and one sender
// thread that turns each event into an event frame, has the request processor answer it
// and send the answer to the control port's clients, and for events that ask for it waits
// for a client's acknowledgement and sends once more.
#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "BUSL_ProtocolManage.h"
#include "DAT_ProtocolQuor.h"
#include "MIO_Bytes.h"
#include "MIO_Log.h"
#include "MIO_Time.h"

// Holds the waits of the sender: before the slow kinds, after each event, and for an
// acknowledgement. The event thread reads it without a lock, so change it only while no event is
// being sent.
BUSL_EventTiming g_event_timing;
// The label last given out; starting from 0, the first frame carries 1.
std::atomic<std::uint8_t> eventReportLabel{0};

namespace {

void Pause(unsigned ms) {
  // A pause function, when set, takes the place of the real sleep.
  if (g_event_timing.pause != nullptr)
    g_event_timing.pause(ms);
  else
    MIO_Sleep_ms(ms);
}

// 255 is never used: the numbers run 1 to 254, then 0.
std::uint8_t NextLabel() {
  // 253 is followed by 254, then 254 + 1 = 255 is replaced by 0, and the next is 1. Load and store
  // are separate steps, so two callers at once could get the same label.
  std::uint8_t label = static_cast<std::uint8_t>(eventReportLabel.load() + 1);
  if (label == 255) label = 0;
  eventReportLabel.store(label);
  return label;
}

}  // namespace

void BUSL_BuildEventFrame(std::uint8_t *f, std::uint16_t code, std::uint32_t argument,
                          std::uint8_t ack_need, std::uint8_t label) {
  // The buffer must hold at least EVENT_FRAME_SIZE bytes. Bytes not set below stay 0, which
  // matters because the same buffer is used again for each event.
  std::memset(f, 0, EVENT_FRAME_SIZE);
  f[0] = 0x55;
  f[1] = 0xAA;
  // An acknowledgement is matched by this number in WaitEventAck.
  f[3] = label;
  f[5] = 0xFE;
  f[6] = 4;
  f[7] = 0xFF;
  MIO_StoreU16(f + 8, 0xFFFF);
  f[10] = ack_need;
  f[11] = PACKET_TYPE_EVENT;
  MIO_StoreU32(f + 12, 0xFFFFFFFF);
  MIO_StoreU16(f + 16, PROTOCOL_APP_HEAD_SIZE);
  MIO_StoreU16(f + 18, 0xFFFF);
  f[20] = JSON_EVENT_READ;
  MIO_StoreU32(f + 21, 1);
  MIO_StoreU16(f + 29, code);  // Sel, then Base
  MIO_StoreU32(f + 31, argument);
  MIO_StoreU16(f + 36, 0xFFFF);
}

void *event_report_process(void *arg) {
  static_cast<BUSL_ProtocolManage *>(arg)->EventLoop();
  return nullptr;
}

void BUSL_ProtocolManage::Func_EventReport_init() {
  // Stays 0 on every early return below, so after a failed init EventReport drops events with a
  // warning and does not touch a semaphore or mutex that was never set up.
  event_report_ready.store(0);
  if (sem_init(&event_report_sem, 0, 0) != 0) {
    MLOG_ERROR("EVENT: event_report_sem init failed. EventReport init failed");
    return;
  }
  if (sem_init(&event_report_ack_sem, 0, 0) != 0) {
    MLOG_ERROR("EVENT: event_report_ack_sem init failed. EventReport init failed");
    return;
  }
  MIO_pthread_lock_init(EN_LOCK_MUTEX, &event_report_mutex, nullptr, "event_report_mutex");
  event_buffer_.reset(new (std::nothrow) std::uint8_t[TCP_WORK_BUFFER_SIZE]());
  if (!event_buffer_) {
    MLOG_ERROR("EVENT: no frame buffer. EventReport init failed");
    return;
  }
  // Cleared before the thread is created, since EventLoop tests it first and would otherwise end
  // at once.
  stop_events_.store(false);
  if (MIO_Phread_create(&thread_Ctrl, nullptr, event_report_process, this, "event_report") != 0) {
    MLOG_ERROR(
        "EVENT: thread for the event report process created failed. EventReport init failed");
    return;
  }
  event_thread_started_ = true;
  // Set last, when the queue, its lock and the sender all exist.
  event_report_ready.store(1);
  MLOG_INFO("EVENT: thread for the event report process created OK! EventReport init OK");
}

void BUSL_ProtocolManage::EventReport(int event_type, std::uint32_t event_arg1,
                                      std::uint32_t event_arg2, std::uint8_t ack_need) {
  if (event_report_ready.load() == 0) {
    MLOG_WARN("EVENT: EventReport engine is not ready (type %d, 0x%x, 0x%x, 0x%x)", event_type,
              event_arg1, event_arg2, ack_need);
    return;
  }
  {
    // The event is queued before the semaphore is posted, so the woken sender finds it. The first
    // argument is cut to 16 bits: 0x12345 is sent as 0x2345.
    MIO_LockGuard lock(event_report_mutex, "event_report_mutex", LOG_OFF);
    event_list.push_back(
        {event_type, static_cast<std::uint16_t>(event_arg1), event_arg2, ack_need});
  }
  sem_post(&event_report_sem);
}

int BUSL_ProtocolManage::createEventReportPacket(std::uint8_t *buffer, int type, std::uint16_t code,
                                                 std::uint32_t argument, std::uint8_t ack_need,
                                                 std::uint8_t *sequence) {
  if (TCPServer2 == nullptr || buffer == nullptr) {
    MLOG_ERROR("EVENT: no control-port server, event dropped (type %d, 0x%x)", type, code);
    return ACK_MANAGE_RAM_ERROR;
  }
  // Each call takes a new label, so a repeated event goes out under another number than its first
  // send.
  const std::uint8_t label = NextLabel();
  BUSL_BuildEventFrame(buffer, code, argument, ack_need, label);
  if (sequence != nullptr) *sequence = label;
  return DAT_ProtocolQuorProcessEvent(TCPServer2, buffer, static_cast<int>(EVENT_FRAME_SIZE));
}

BUSL_ProtocolManage::AckWait BUSL_ProtocolManage::WaitEventAck(std::uint8_t sequence) {
  // The deadline is fixed once for the whole wait, so acknowledgements that do not match cannot
  // extend it, and the monotonic clock keeps changes of the system time out of it.
  const timespec deadline = MIO_DeadlineIn(CLOCK_MONOTONIC, g_event_timing.ack_wait_ms);
  for (;;) {
    if (sem_clockwait(&event_report_ack_sem, CLOCK_MONOTONIC, &deadline) != 0) {
      if (errno == EINTR) continue;
      return AckWait::kTimedOut;
    }
    // A stop is noticed only after a wake, so this semaphore must be posted as well to end the
    // wait before its deadline.
    if (stop_events_.load()) return AckWait::kStopped;
    std::deque<event_ack_t> acks;
    {
      MIO_LockGuard lock(event_report_mutex, "event_report_mutex", LOG_OFF);
      // Takes the whole list at once, so a later wake may find it empty and simply waits again.
      // Entries that do not match are dropped, not put back.
      acks.swap(event_ack_list);
    }
    bool acknowledged = false;
    for (const event_ack_t &ack : acks) {
      if (ack.event_ack == ACK_OK && ack.event_seqNum == sequence) {
        MLOG_INFO("EVENT: receive ack ok, send other.");
        acknowledged = true;
      } else {
        MLOG_WARN("EVENT: ack is not OK or seqNum is not equal.");
      }
    }
    if (acknowledged) return AckWait::kAcknowledged;
    MLOG_INFO("EVENT: ack list has no right ack, wait ack sem again");
  }
}

void BUSL_ProtocolManage::SendEvent(const event_report_t &e) {
  // Kinds run from 1 to EVENT_REPORT_max; 0 and negative values are dropped.
  if (e.event_type <= 0 || e.event_type > EVENT_REPORT_max) {
    MLOG_WARN("EVENT: event of kind %d dropped", e.event_type);
    return;
  }
  // This runs on the only sender thread, so the events queued behind wait as well.
  if (e.event_type == EVENT_REPORT_GENLOCK_SYNC || e.event_type == EVENT_REPORT_GROUPINFOS_CHANGED)
    Pause(g_event_timing.before_slow_kind_ms);
  std::uint8_t *buffer = event_buffer_.get();
  const bool wait = e.ack_need == EVENT_ACK_REQUEST;
  if (wait) {
    // Only acknowledgements that come from now on are for this event.
    MIO_LockGuard lock(event_report_mutex, "event_report_mutex", LOG_OFF);
    // List and semaphore are emptied together under the lock, so no count from an earlier event is
    // left to wake this wait.
    event_ack_list.clear();
    while (sem_trywait(&event_report_ack_sem) == 0) {
    }
    event_ack_waiting.store(true);
  }
  std::uint8_t sequence = 0;
  createEventReportPacket(buffer, e.event_type, e.event_arg1, e.event_arg2, e.ack_need, &sequence);
  MLOG_INFO("EVENT: send 1st seqNum = %d", sequence);
  if (wait) {
    AckWait result = WaitEventAck(sequence);
    // Only a timeout leads to the second send; a stop ends the event here. `sequence` is replaced
    // by the new label, so a late acknowledgement of the first send no longer matches.
    if (result == AckWait::kTimedOut) {
      MLOG_WARN("EVENT: event report ack receive TIMEOUT at 1st send, send again.");
      createEventReportPacket(buffer, e.event_type, e.event_arg1, e.event_arg2, e.ack_need,
                              &sequence);
      MLOG_INFO("EVENT: send 2nd seqNum = %d", sequence);
      result = WaitEventAck(sequence);
      if (result == AckWait::kTimedOut)
        MLOG_WARN("EVENT: event report ack receive TIMEOUT at 2nd send.");
    }
    event_ack_waiting.store(false);
  }
}

void BUSL_ProtocolManage::EventLoop() {
  MIO_SetThreadName("event_report");
  MLOG_INFO("Create thread: event_report[%d]", static_cast<int>(getpid()));
  MLOG_INFO("FUNCTION: report event start");
  while (!stop_events_.load()) {
    // sem_wait also returns when a signal interrupts it, so it is repeated until a post has really
    // been taken.
    while (sem_wait(&event_report_sem) != 0) {
    }
    if (stop_events_.load()) break;
    MLOG_DEBUG("EVENT: a new report event");
    // Each wake sends everything queued so far; the later posts then find the list empty.
    std::deque<event_report_t> taken;
    {
      MIO_LockGuard lock(event_report_mutex, "event_report_mutex", LOG_OFF);
      // Swapping keeps the lock short: other threads can queue events while these are sent. With
      // three events queued before the first wake, all three are taken here and the next two wakes
      // find nothing.
      taken.swap(event_list);
    }
    for (const event_report_t &e : taken) {
      // On a stop, the events already taken but not yet sent are discarded.
      if (stop_events_.load()) break;
      SendEvent(e);
      Pause(g_event_timing.after_event_ms);
    }
  }
}
