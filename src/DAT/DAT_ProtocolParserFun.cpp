// The power gate.
#include "DAT_ProtocolParserFun.h"

#include "BUSL_AuxiliaryFuncManage.h"
#include "DAT_ProtocolHelper.h"
#include "MIO_Log.h"

// Puts one power check before CommonClassProcess; a refusal is left in the request, from which the
// reply is built.
bool BaseFunctionsParser(DAT_ProtocolQuor *request) {
  if (BUSL_isPowerOn()) {
    CommonClassProcess(request);
    return true;
  }
  MLOG_WARN("CLIENT: Device power off.");
  request->Ack = ACK_DEVICE_POWER_OFF;
  request->AproDataLen = 0;
  return true;
}
