// The protocol manager's event queue as tests read it: a manager whose queue no sender
// drains, and the events taken off it.
#pragma once

#include <semaphore.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "BUSL_ProtocolManage.h"
#include "MIO_Pthread_Lock.h"

namespace testsupport {

struct QueuedEvent {
  int kind;
  int code;
  std::uint32_t arg;
  int flag;
  bool operator==(const QueuedEvent &) const = default;
};
inline std::ostream &operator<<(std::ostream &os, const QueuedEvent &e) {
  return os << "{" << e.kind << ", 0x" << std::hex << e.code << ", 0x" << e.arg << ", 0x" << e.flag
            << std::dec << "}";
}

// A protocol manager that takes events into its queue with no sender to drain it.
inline std::unique_ptr<BUSL_ProtocolManage> UndrainedProtocolManage() {
  std::unique_ptr<BUSL_ProtocolManage> pm = BUSL_CreateProtocolManageStruct();
  sem_init(&pm->event_report_sem, 0, 0);
  pm->event_report_ready = 1;
  return pm;
}

// The events queued so far, taken off the manager's queue.
inline std::vector<QueuedEvent> TakeQueuedEvents(BUSL_ProtocolManage &pm) {
  std::vector<QueuedEvent> out;
  MIO_LockGuard lock(pm.event_report_mutex, "event_report_mutex");
  for (const event_report_t &e : pm.event_list)
    out.push_back({e.event_type, e.event_arg1, e.event_arg2, e.ack_need});
  pm.event_list.clear();
  return out;
}

}  // namespace testsupport
