// The protocol manager.
#include "BUSL_ProtocolManage.h"

#include <new>

#include "BUSL_BoxManage.h"
#include "MIO_Log.h"

std::unique_ptr<BUSL_ProtocolManage> BUSL_CreateProtocolManageStruct() {
  return std::unique_ptr<BUSL_ProtocolManage>(new (std::nothrow) BUSL_ProtocolManage());
}

namespace {

bool g_loopback_for_tests = false;

MIO_TCPServer *StartServer(BUSL_ProtocolManage *manager, int port) {
  MIO_TCPServer *server = MIO_TCPServerCreate();
  if (server == nullptr) {
    MLOG_ERROR("FAULT: TCP server of port %d not created", port);
    return nullptr;
  }
  // A port that cannot be bound is still started: its accept thread reports it.
  if (g_loopback_for_tests) {
    server->Init2("127.0.0.1", 0);
    server->port = port;
  } else {
    server->Init(port);
  }
  server->SetObject(manager);
  server->CallbackReceiveData = DAT_ProtocolQuorProcess;
  server->StartListen();
  return server;
}

}  // namespace

void BUSL_ProtocolListenOnLoopbackForTests(bool on) { g_loopback_for_tests = on; }

void BUSL_ProtocolManage::Init() {
  TCPServer = StartServer(this, PORT_LEGACY);
  TCPServerGUI = StartServer(this, PORT_PANEL);
  saved_buffer_.reset(new (std::nothrow) std::uint8_t[TCP_WORK_BUFFER_SIZE]());
  protocolForDevide.buffer = saved_buffer_.get();
  protocolForDevide.size = saved_buffer_ ? TCP_WORK_BUFFER_SIZE : 0;
  protocolForDevide.reply.Buf = saved_buffer_.get();
}

void BUSL_ProtocolManage::Dispose() {
  for (MIO_TCPServer **server : {&TCPServer, &TCPServer2, &TCPServerGUI}) {
    if (*server != nullptr) (*server)->Dispose();
    *server = nullptr;
  }
}

void BUSL_ProtocolManage::EventReport(int event_type, std::uint32_t event_arg1,
                                      std::uint32_t event_arg2, std::uint8_t ack_need) {
  if (event_report_ready.load() == 0) {
    MLOG_WARN("EVENT: EventReport engine is not ready (type %d, 0x%x, 0x%x, 0x%x)", event_type,
              event_arg1, event_arg2, ack_need);
    return;
  }
  // No sender runs yet: the event is accounted for and dropped.
  MLOG_INFO("EVENT: report dropped, no sender (type %d, 0x%x, 0x%x, 0x%x)", event_type, event_arg1,
            event_arg2, ack_need);
}

void BUSL_ProtocolManage::thread_busy_set(int status) {
  if (gpBoxManage == nullptr || gpBoxManage->ProtocolManage == nullptr) return;
  gpBoxManage->ProtocolManage->isThreadBusy.store(status == 1 ? 1 : 0);
}
