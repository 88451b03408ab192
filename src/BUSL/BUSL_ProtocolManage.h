// The protocol manager: the control protocol's servers, the device's data version, the
// event reports to clients and the busy flag that holds back control hand-over.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "DAT_ProtocolQuor4th.h"
#include "MIO_TCPServer.h"

class BUSL_ProtocolManage {
 public:
  MIO_TCPServer *TCPServer = nullptr;     // port 5200
  MIO_TCPServer *TCPServer2 = nullptr;    // port 5400
  MIO_TCPServer *TCPServerGUI = nullptr;  // port 8082
  // The saved large read reply, served piece by piece on port 5400.
  DAT_SavedReply protocolForDevide;
  std::atomic<std::uint32_t> mainDataVersion{0};
  // 1 once the event machinery runs; events raised before are refused.
  std::atomic<int> event_report_ready{0};
  // 1 while a long operation runs: no client can take control meanwhile.
  std::atomic<std::uint8_t> isThreadBusy{0};

  // Starts the servers; the root object calls it last.
  void Init();
  void Dispose();
  // Queues an event report for the clients.
  void EventReport(int event_type, std::uint32_t event_arg1, std::uint32_t event_arg2,
                   std::uint8_t ack_need);
  // 1 sets the busy flag of the root object's protocol manager, any other value clears it.
  static void thread_busy_set(int status);

 private:
  std::unique_ptr<std::uint8_t[]> saved_buffer_;
};

std::unique_ptr<BUSL_ProtocolManage> BUSL_CreateProtocolManageStruct();

// Tests only: the servers listen on free ports of the loopback address instead of the
// device's ports on every address, keeping each port's rules.
void BUSL_ProtocolListenOnLoopbackForTests(bool on);
