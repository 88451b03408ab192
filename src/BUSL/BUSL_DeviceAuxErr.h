// Card error recovery: the listener of "aux-err", the handler of one card interrupt and
// the replay of the interrupts a capture held back.
#pragma once

#include <cstdint>

#include "MIO_ErrCode.h"

class BUSL_DeviceManage;
class BUSL_InterfaceManage;
class BUSL_ScreenListManage;
struct InfaceTimingChange;

// The calls recovery makes into the interfaces, the screens and the genlock, whose
// effects tests cannot see yet; the device's values call through, tests watch them.
struct BUSL_AuxErrCalls {
  // An input connector's actual timing, read from its card (split 0).
  en_err_code (*read_timing)(BUSL_InterfaceManage &interfaces, std::uint8_t slotId,
                             std::uint8_t connectorId, InfaceTimingChange *change);
  // The layers that show an input, recomputed on every screen of one kind.
  en_err_code (*recalc_layers)(BUSL_ScreenListManage &screens, std::uint8_t screenType,
                               std::uint32_t interfaceId);
  // The no-signal state of the normal screens' program scenes, scanned again.
  int (*rescan_novs)(BUSL_ScreenListManage &screens);
  // The genlock choice applied again to every screen's outputs.
  en_err_code (*apply_genlock)(BUSL_DeviceManage &device);
};
extern BUSL_AuxErrCalls g_auxerr_calls;

// Handles one card interrupt; the datum is the card's slot id as a value.
void OnAuxError(void *data);
// Body of the thread "AuxErr": listens to "aux-err" until the device manager is disposed.
void *threadAuxErr(void *arg);
