// The protocol manager.
#include "BUSL_ProtocolManage.h"

#include <new>

#include "BUSL_BoxManage.h"
#include "DAT_ProtocolQuor.h"
#include "DAT_ProtocolUdp.h"
#include "MIO_Log.h"
#include "mio_net_tftp.h"

std::unique_ptr<BUSL_ProtocolManage> BUSL_CreateProtocolManageStruct() {
  return std::unique_ptr<BUSL_ProtocolManage>(new (std::nothrow) BUSL_ProtocolManage());
}

namespace {

bool g_loopback_for_tests = false;

// The accept check goes in before the server listens, so that no connection is ever
// served without it.
MIO_TCPServer *StartServer(BUSL_ProtocolManage *manager, int port,
                           MIO_TCPServer::AcceptFn accept_check = nullptr) {
  MIO_TCPServer *server = MIO_TCPServerCreate();
  if (server == nullptr) {
    MLOG_ERROR("FAULT: TCP server of port %d not created", port);
    return nullptr;
  }
  // A port that cannot be bound is still started: its accept thread reports it.
  if (g_loopback_for_tests) {
    server->Init2("127.0.0.1", 0);
    server->port = port;
  } else if (port == PORT_PANEL) {
    // The front panel's process runs on the device, and its port passes every gate but
    // the power gate: nothing from the network may reach it.
    server->InitLoopback(port);
  } else {
    server->Init(port);
  }
  server->SetObject(manager);
  server->CallbackReceiveData = DAT_ProtocolQuorProcess;
  server->CallbackAcceptCheck = accept_check;
  server->StartListen();
  return server;
}

MIO_UDPSingleReceiver *StartReceiver(BUSL_ProtocolManage *manager, int port,
                                     MIO_UDPSingleReceiver::ReceiveFn callback) {
  MIO_UDPSingleReceiver *receiver = MIO_UDPSingleReceiverCreate();
  if (receiver == nullptr) {
    MLOG_ERROR("FAULT: UDP receiver of port %d not created", port);
    return nullptr;
  }
  if (g_loopback_for_tests)
    receiver->Init2("127.0.0.1", 0);
  else
    receiver->Init(port);
  receiver->SetObject(manager);
  receiver->CallbackReceiveData = callback;
  receiver->StartListen();
  return receiver;
}

}  // namespace

void BUSL_ProtocolListenOnLoopbackForTests(bool on) { g_loopback_for_tests = on; }

void BUSL_ProtocolManage::Init() {
  // The saved reply is ready before any server can take a request.
  saved_buffer_.reset(new (std::nothrow) std::uint8_t[TCP_WORK_BUFFER_SIZE]());
  protocolForDevide.buffer = saved_buffer_.get();
  protocolForDevide.size = saved_buffer_ ? TCP_WORK_BUFFER_SIZE : 0;
  protocolForDevide.reply.Buf = saved_buffer_.get();
  TCPServer = StartServer(this, PORT_LEGACY);
  TCPServer2 = StartServer(this, PORT_CONTROL, TCP_register_check);
  if (TCPServer2 != nullptr) initlinkInfo(TCPServer2);
  TCPServerGUI = StartServer(this, PORT_PANEL);
  tftp = StartReceiver(this, PORT_TFTP, tftp_process);
  UDPReceiver = StartReceiver(this, PORT_DISCOVERY, DAT_Protocol4UDPBroadcast);
  Func_EventReport_init();
}

BUSL_ProtocolManage::~BUSL_ProtocolManage() { Dispose(); }

void BUSL_ProtocolManage::Dispose() {
  event_report_ready.store(0);
  stop_events_.store(true);
  if (event_thread_started_) {
    // Wakes the sender whether it waits for an event or for an acknowledgement.
    sem_post(&event_report_sem);
    sem_post(&event_report_ack_sem);
    MIO_Phread_join(thread_Ctrl, nullptr, "event_report");
    event_thread_started_ = false;
  }
  for (MIO_TCPServer **server : {&TCPServer, &TCPServer2, &TCPServerGUI}) {
    if (*server != nullptr) (*server)->Dispose();
    *server = nullptr;
  }
  for (MIO_UDPSingleReceiver **receiver : {&UDPReceiver, &tftp}) {
    if (*receiver != nullptr) (*receiver)->Dispose();
    *receiver = nullptr;
  }
}

void BUSL_ProtocolManage::thread_busy_set(int status) {
  if (gpBoxManage == nullptr || gpBoxManage->ProtocolManage == nullptr) return;
  std::atomic<int> &holders = gpBoxManage->ProtocolManage->isThreadBusy;
  // Each long operation holds the busy state; one ending leaves the others' in place.
  if (status == 1) {
    ++holders;
    return;
  }
  int n = holders.load();
  while (n > 0 && !holders.compare_exchange_weak(n, n - 1)) {
  }
}
