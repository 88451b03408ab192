// The protocol manager's event reports: a queue filled from any thread and one sender
// thread. The frames that carry an event to the clients come with the event sender; until
// then the sender takes each queued event and drops it, logged.
#include "BUSL_ProtocolManage.h"

#include <unistd.h>

#include "MIO_Log.h"

void *event_report_process(void *arg) {
  static_cast<BUSL_ProtocolManage *>(arg)->EventLoop();
  return nullptr;
}

void BUSL_ProtocolManage::Func_EventReport_init() {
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
  stop_events_.store(false);
  if (MIO_Phread_create(&thread_Ctrl, nullptr, event_report_process, this, "event_report") != 0) {
    MLOG_ERROR(
        "EVENT: thread for the event report process created failed. EventReport init failed");
    return;
  }
  event_thread_started_ = true;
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
    MIO_LockGuard lock(event_report_mutex, "event_report_mutex", LOG_OFF);
    event_list.push_back(
        {event_type, static_cast<std::uint16_t>(event_arg1), event_arg2, ack_need});
  }
  sem_post(&event_report_sem);
}

void BUSL_ProtocolManage::EventLoop() {
  MLOG_INFO("Create thread: event_report[%d]", static_cast<int>(getpid()));
  MIO_SetThreadName("event_report");
  MLOG_INFO("FUNCTION: report event start");
  while (!stop_events_.load()) {
    while (sem_wait(&event_report_sem) != 0) {
    }
    if (stop_events_.load()) break;
    std::deque<event_report_t> taken;
    {
      MIO_LockGuard lock(event_report_mutex, "event_report_mutex", LOG_OFF);
      taken.swap(event_list);
    }
    for (const event_report_t &e : taken)
      MLOG_INFO("EVENT: report dropped, no sender yet (type %d, 0x%x, 0x%x, 0x%x)", e.event_type,
                e.event_arg1, e.event_arg2, e.ack_need);
  }
}
