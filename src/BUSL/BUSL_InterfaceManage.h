// The interface manager: the settings of every input and output connector, their files
// under "./data/Interfaces/", and input capture.
#pragma once

#include <cstdint>
#include <memory>

#include "Chassis.h"
#include "DAT_DataStruct.h"
#include "MIO_ErrCode.h"
#include "MIO_Pthread_Lock.h"

// One record per slot and connector (index slot * 4 + connector).
inline constexpr int INTERFACE_CONNECTOR_NUM = SLOT_NUM * 4;

// The HDCP state of a source, and how many sources a walk found.
struct hdcp_info_t {
  std::uint8_t src_hdcp_state;
  std::uint8_t interface_state;
  std::uint32_t src_num;
};

// A connector's measured frame rate (hundredths of a hertz) and active size.
struct BUSL_MeasuredTiming {
  int refresh;
  int width;
  int height;
};

// What a timing read found: set (never cleared) when a connector's timing changed.
struct InfaceTimingChange {
  std::uint8_t changeStatu;
  std::uint32_t interfaceId;
  std::uint16_t freq;
};
using InterfaceTimingChangeInfo = InfaceTimingChange;

// One interface (split 0): its setting objects and its ids.
struct BUSL_InterfaceData {
  DAT_DataClass *presetTimingData = nullptr;
  DAT_DataClass *actualTimingData = nullptr;
  std::uint8_t slotID = 0;
  std::uint8_t connectorID = 0;
  std::uint8_t splitID = 0;
};

struct BUSL_ConnectorData {
  BUSL_InterfaceData InterfaceData[1];
  // 1 while the interface is live.
  std::uint8_t IsCreate = 0;
  // The card model given at creation; the interface's card requests carry it.
  std::uint16_t modelID = 0;
  // The source's HDCP state as last learnt for this input; zeros until HDCP is read.
  hdcp_info_t hdcpState{};
  // 1 while the connector is a member of an input-backup pair that is on.
  std::uint8_t inputbackup_status = 0;
};

class BUSL_InterfaceManage {
 public:
  char path[256] = {};
  BUSL_ConnectorData ConnectorData[INTERFACE_CONNECTOR_NUM];

  ~BUSL_InterfaceManage();

  // Keeps the data directory, creates every connector's setting objects from the node
  // files (their values are loaded when the interface is created) and starts the
  // input-capture listener.
  void Init(const char *data_dir);

  // Makes (slot, connector, split) live for a card of `modelID`: 0; 1 for ids out of
  // range; 19 when it is live already.
  en_err_code BUSL_CreateAndLoadInterface(std::uint8_t slotID, std::uint8_t connectorID,
                                          std::uint8_t splitID, std::uint16_t modelID,
                                          std::uint8_t load_en);
  // Marks the interface not live; resetEn first resets its settings to their templates,
  // rm_en removes its data directory. 19 when it is not live, 1 for ids out of range.
  en_err_code BUSL_DeleteInterface(std::uint8_t slotID, std::uint8_t connectorID,
                                   std::uint8_t splitID, std::uint8_t resetEn, std::uint8_t rm_en);
  // True when the connector's measured timing has a refresh and an active size.
  bool BUSL_GetInterfaceiSignal(std::uint8_t slotID, std::uint8_t connectorID,
                                std::uint8_t splitID);
  // Output and AUX slots: iSignal 0 clears the actual timing, any other value copies the
  // preset's; saves the timing and queues the timing-change event. Other slots: 0, nothing.
  en_err_code BUSL_SetInterfaceOutputiSignal(std::uint8_t slotID, std::uint8_t connectorID,
                                             std::uint8_t splitID, std::uint8_t iSignal);
  // Reads an input's timing from its card and notes a change in `change`; 19 for an
  // interface that is not live.
  en_err_code Func_GetInterfaceActualTiming(std::uint8_t slotID, std::uint8_t connectorID,
                                            std::uint8_t splitID,
                                            InterfaceTimingChangeInfo *change);

  // Stores the input-backup status of two input connectors and tells their cards: 1 for
  // ids out of range or slots without input cards, 17 for a connector not in main work mode.
  en_err_code func_send_intf_interfaceRelation(std::uint32_t interfaceA, std::uint32_t interfaceB,
                                               std::uint8_t on);
  // The HDCP state of an input's source (zeros where HDCP is off).
  en_err_code Func_GetInputSrcHdcpState(std::uint8_t slotID, std::uint8_t connectorID,
                                        std::uint8_t splitID, hdcp_info_t *info);

  // The measured timing of connector entry `index` (slot * 4 + connector), read under the
  // manager's lock; a value not measured keeps what `out` holds (the caller's default).
  // False for an index outside the table.
  bool MeasuredTiming(unsigned index, BUSL_MeasuredTiming *out);

  // The data directory of an interface ("<path>Interface" + device, slot, connector and
  // split as two hex digits each + "/"), into `out`.
  void InterfaceDirectory(std::uint8_t slotID, std::uint8_t connectorID, std::uint8_t splitID,
                          char *out, std::size_t size) const;

 private:
  // Puts the interface's two timing classes back to their templates and saves them; the
  // caller holds mutex_.
  en_err_code ResetTimingsLocked(BUSL_InterfaceData &interface);
  // Guards the records: creation, deletion and the signal state come from card polling,
  // the AUX watch and clients.
  MIO_pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

std::unique_ptr<BUSL_InterfaceManage> BUSL_CreateInterfaceManageStruct();

class BUSL_DeviceManage;
// An output slot's genlock status from its card, into its output interfaces.
en_err_code UpdateInterfaceGenlockStatus(BUSL_DeviceManage *stu, std::uint8_t slotId);
// The root object's interface manager, or none.
BUSL_InterfaceManage *BUSL_RootInterfaces();
