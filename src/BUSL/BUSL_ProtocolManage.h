// The protocol manager: the control protocol's servers, the device's data version, the
// event reports to clients and the busy flag that holds back control hand-over.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "DAT_ProtocolQuor4th.h"
#include "MIO_TCPServer.h"
#include "MIO_UDPReceiver.h"

// Event kinds; the kinds nobody raises are kept for their numbers.
enum event_report_type {
  EVENT_REPORT_SUBCARD_ONLINE = 1,
  EVENT_REPORT_SUBCARD_OFFLINE = 2,
  EVENT_REPORT_INPUTSOURCE_ISUSED = 3,
  EVENT_REPORT_INPUTCARD_FUNCTIONTYPE = 4,
  EVENT_REPORT_OUTPUTSOURCE_ISUSED = 5,
  EVENT_REPORT_OUTPUT_LINKED = 6,
  EVENT_REPORT_MVR_LINKED = 7,
  EVENT_REPORT_AUX_LINKED = 8,
  EVENT_REPORT_IP_CHANGED = 9,
  EVENT_REPORT_POWER_CHANGED = 10,
  EVENT_REPORT_GENLOCK_LINKED = 11,
  EVENT_REPORT_GENLOCK_SYNC = 12,
  EVENT_REPORT_GENLOCK_SOURCE = 13,
  EVENT_REPORT_RETURN_FACTORY = 14,
  EVENT_REPORT_REBOOT = 15,
  EVENT_REPORT_TIMING_CHANGED = 16,
  EVENT_REPORT_COLOR_CHANGED = 17,
  EVENT_REPORT_COLOR_SETSUCCESS = 18,
  EVENT_REPORT_IMAGE_LOAD = 19,
  EVENT_REPORT_MATTING_COLOR = 20,
  EVENT_REPORT_INPUTCROP_CHANGED = 21,
  EVENT_REPORT_PROJECT_APPLY = 22,
  EVENT_REPORT_PROJECT_EXPORT = 23,
  EVENT_REPORT_HDCP_STATUS = 24,
  EVENT_REPORT_GROUPINFOS_CHANGED = 25,
  EVENT_REPORT_HDR_STATUS = 26,
  EVENT_REPORT_INTERFACE_RELATION = 27,
  EVENT_REPORT_SCREEN_GENLOCK_SIGNAL = 28,
  EVENT_REPORT_SCREEN_NOVS = 29,
  EVENT_REPORT_LOGEXPORT_EXPORT = 30,
  EVENT_REPORT_max = 31,
};

// One queued event, and one acknowledgement a client sent.
struct event_report_t {
  int event_type;
  std::uint16_t event_arg1;  // the event code, Base << 8 | Sel
  std::uint32_t event_arg2;
  std::uint8_t ack_need;
};
struct event_ack_t {
  std::uint8_t event_ack;  // 0: accepted
  std::uint32_t event_seqNum;
};

// The event frame: a bare event read (access code 5) of the event's code and argument.
inline constexpr std::size_t EVENT_FRAME_SIZE = 38;
// Only events raised with this request wait for a client's acknowledgement.
inline constexpr std::uint8_t EVENT_ACK_REQUEST = 0x10;
// Builds the event frame into `buffer` (at least EVENT_FRAME_SIZE bytes).
void BUSL_BuildEventFrame(std::uint8_t *buffer, std::uint16_t code, std::uint32_t argument,
                          std::uint8_t ack_need, std::uint8_t label);
// The sequence number of the last event frame built: 1 to 254, then 0.
extern std::atomic<std::uint8_t> eventReportLabel;

// The event sender's pauses and its wait for an acknowledgement (the device's values).
// Every pause goes through `pause`, so tests can shorten them and see which were taken.
struct BUSL_EventTiming {
  unsigned before_slow_kind_ms = 1000;  // before a genlock-sync or group-infos event
  unsigned after_event_ms = 10;
  unsigned ack_wait_ms = 10000;
  void (*pause)(unsigned ms) = nullptr;  // none: sleep
};
extern BUSL_EventTiming g_event_timing;

class BUSL_ProtocolManage {
 public:
  MIO_TCPServer *TCPServer = nullptr;            // port 5200
  MIO_TCPServer *TCPServer2 = nullptr;           // port 5400: the client records
  MIO_TCPServer *TCPServerGUI = nullptr;         // port 8082
  MIO_UDPSingleReceiver *UDPReceiver = nullptr;  // port 3800
  MIO_UDPSingleReceiver *tftp = nullptr;         // port 69
  // The saved large read reply, served piece by piece on port 5400.
  DAT_SavedReply protocolForDevide;
  // The device's data version: one up before and after every accepted write on 5400.
  std::atomic<std::uint32_t> mainDataVersion{0};
  sem_t event_report_sem{};
  sem_t event_report_ack_sem{};
  std::deque<event_report_t> event_list;
  std::deque<event_ack_t> event_ack_list;
  MIO_pthread_mutex_t event_report_mutex{};
  // 1 once the event machinery runs; events raised before are refused.
  std::atomic<int> event_report_ready{0};
  // True while the sender waits for a client's acknowledgement: acknowledgements that
  // come at any other time are not kept.
  std::atomic<bool> event_ack_waiting{false};
  // The long operations under way: while there is any, no client can take control.
  std::atomic<int> isThreadBusy{0};
  MIO_pthread_t thread_Ctrl{};

  ~BUSL_ProtocolManage();
  // Starts the servers, the UDP receiver and the event machinery; the root object calls
  // it last.
  void Init();
  void Dispose();
  // Queues an event report for the clients.
  void EventReport(int event_type, std::uint32_t event_arg1, std::uint32_t event_arg2,
                   std::uint8_t ack_need);
  // Builds the event frame with the next sequence number (stored in *sequence) into
  // `buffer` (TCP_WORK_BUFFER_SIZE bytes: the reply is built in it) and has the request
  // processor run it and send the reply to the control port's clients. Without that
  // server the event is dropped (ACK_MANAGE_RAM_ERROR).
  int createEventReportPacket(std::uint8_t *buffer, int type, std::uint16_t code,
                              std::uint32_t argument, std::uint8_t ack_need,
                              std::uint8_t *sequence);
  // 1 marks a long operation as started, any other value as ended; the device is busy
  // while any is under way.
  static void thread_busy_set(int status);

 private:
  friend void *event_report_process(void *arg);
  void Func_EventReport_init();
  void EventLoop();
  void SendEvent(const event_report_t &event);
  enum class AckWait { kAcknowledged, kTimedOut, kStopped };
  AckWait WaitEventAck(std::uint8_t sequence);
  std::unique_ptr<std::uint8_t[]> saved_buffer_;
  // The event frames are built, and their replies made, here.
  std::unique_ptr<std::uint8_t[]> event_buffer_;
  std::atomic<bool> stop_events_{false};
  bool event_thread_started_ = false;
};

std::unique_ptr<BUSL_ProtocolManage> BUSL_CreateProtocolManageStruct();

// Tests only: the servers listen on free ports of the loopback address instead of the
// device's ports, keeping each port's rules.
void BUSL_ProtocolListenOnLoopbackForTests(bool on);
