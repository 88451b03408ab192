// The interface manager: the settings of every input and output connector, their files
// under "./data/Interfaces/", and input capture.
#pragma once

#include <cstdint>
#include <memory>

#include "BUSL_DeviceTypes.h"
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

enum en_sync_polarity : std::uint32_t { POSITIVE = 0, NEGATIVE = 1 };

#pragma pack(push, 1)
// The packed timing record of interfaces and screens; freq in hundredths of a hertz.
struct video_timing_t {
  std::uint8_t interlaced;
  std::uint16_t HTotal;
  std::uint16_t HSync;
  std::uint16_t HActive;
  std::uint16_t HFrontporch;
  en_sync_polarity HPolarity;
  std::uint16_t VTotal;
  std::uint16_t VSync;
  std::uint16_t VActive;
  std::uint16_t VFrontporch;
  en_sync_polarity VPolarity;
  std::uint16_t freq;
  std::uint8_t CompatMode;
};
struct interface_hdcp_para_t {
  std::uint8_t enable;
  std::uint8_t preset_type;
  std::uint8_t actual_type;
};
struct output_test_pattern_info_t {
  std::uint16_t mode;
  std::uint8_t bright;
  std::uint8_t grid_width;
  std::uint8_t speed;
  std::uint16_t HActive;
  std::uint16_t VActive;
  std::uint16_t grid;
};
#pragma pack(pop)
static_assert(sizeof(video_timing_t) == 28 && sizeof(interface_hdcp_para_t) == 3 &&
              sizeof(output_test_pattern_info_t) == 11);

// The HDR state last computed for an interface's card: gamut code and DRM InfoFrame.
inline constexpr int HDR_DRM_BUF_LEN = 32;
struct hdr_set_ic_para_t {
  std::uint8_t color_gamut;
  std::uint8_t drm_buf[HDR_DRM_BUF_LEN];
};

// An "all, R, G, B" quadruple of the image quality.
struct interface_rgb_value_t {
  std::uint16_t all;
  std::uint16_t R;
  std::uint16_t G;
  std::uint16_t B;
  bool operator==(const interface_rgb_value_t &) const = default;
};
struct interface_image_quality_t {
  std::uint16_t gamma;
  std::uint16_t hue;
  std::uint16_t saturation;
  interface_rgb_value_t brightness;
  interface_rgb_value_t contrast;
  bool operator==(const interface_image_quality_t &) const = default;
};
// The colour settings a copy makes equal: preset depth, range and space.
struct interface_color_para_t {
  std::uint8_t presetColorDepth;
  std::uint8_t presetColorRange;
  std::uint8_t presetColorSpace;
  bool operator==(const interface_color_para_t &) const = default;
};
// The preset HDR settings a copy makes equal (with the colour depth).
struct interface_hdr_para_t {
  std::uint8_t presetColorGamut;
  std::uint8_t presetType;
  std::uint16_t sdrGamma;
  std::uint16_t hdr10ToneMapping;
  std::uint16_t hdr10ScreenPeakBrightness;
  std::uint16_t hdr10AmbientLight;
  std::uint16_t hdr10PqMaxCll;
  std::uint16_t hlgAmbientLight;
  std::uint16_t hlgGrade;
  bool operator==(const interface_hdr_para_t &) const = default;
};

// The settings of one interface kept in memory (until their setting classes come): what
// the output copy modes compare and copy.
struct BUSL_InterfaceSettings {
  interface_hdcp_para_t hdcp;
  output_test_pattern_info_t testPattern;
  interface_image_quality_t imageQuality;
  interface_color_para_t color;
  interface_hdr_para_t hdr;
};
// The settings every interface starts with.
BUSL_InterfaceSettings BUSL_DefaultInterfaceSettings();

// One interface (split 0): its setting objects and its ids.
struct BUSL_InterfaceData {
  DAT_DataClass *presetTimingData = nullptr;
  DAT_DataClass *actualTimingData = nullptr;
  BUSL_InterfaceSettings settings = BUSL_DefaultInterfaceSettings();
  hdr_set_ic_para_t hdr_set_ic_para{};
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

  // Copy-mode operations. Destination first, source second; a copy answers 17 when it
  // changed the destination, 0 when both were equal, 19 for missing data, 1 for a bad id.
  // The card-programming halves only log until the interface settings reach the cards.
  en_err_code func_timingDataToStruct(DAT_DataClass *dataTiming, video_timing_t *structTiming);
  // Writes the record into the timing object and saves it at once.
  en_err_code func_copy_timing_struct_2_data(const video_timing_t *str_timing,
                                             DAT_DataClass *data_preset_timing);
  en_err_code Func_GetInterfaceHdcpPara(std::uint8_t slotID, std::uint8_t connectorID,
                                        std::uint8_t splitID, interface_hdcp_para_t *para);
  en_err_code Func_SetInterfaceHdcpParaAndUpdate(std::uint8_t slotID, std::uint8_t connectorID,
                                                 std::uint8_t splitID,
                                                 const interface_hdcp_para_t *para);
  en_err_code Func_GetInterfaceTestPatternPara(std::uint8_t slotID, std::uint8_t connectorID,
                                               std::uint8_t splitID,
                                               output_test_pattern_info_t *para);
  en_err_code Func_SetInterfaceTestPatternParaAndUpdate(std::uint8_t slotID,
                                                        std::uint8_t connectorID,
                                                        std::uint8_t splitID,
                                                        const output_test_pattern_info_t *para);
  en_err_code Func_CopyInterfaceImageQualityPara(std::uint8_t dstSlot, std::uint8_t dstConnector,
                                                 std::uint8_t dstSplit, std::uint8_t srcSlot,
                                                 std::uint8_t srcConnector, std::uint8_t srcSplit,
                                                 std::uint8_t *gammaChanged);
  en_err_code DAT_CopyInterfaceColorPara(std::uint8_t dstSlot, std::uint8_t dstConnector,
                                         std::uint8_t dstSplit, std::uint8_t srcSlot,
                                         std::uint8_t srcConnector, std::uint8_t srcSplit);
  en_err_code Func_SetInterfaceImageInfo(std::uint8_t slotID, std::uint8_t connectorID,
                                         std::uint8_t splitID);
  en_err_code dat_copy_interface_hdr_Para(std::uint8_t dstSlot, std::uint8_t dstConnector,
                                          std::uint8_t dstSplit, std::uint8_t srcSlot,
                                          std::uint8_t srcConnector, std::uint8_t srcSplit);
  // Programs the copy connector with its copyId source's preset timing; 19 when that
  // timing is missing, 1 for a bad id.
  en_err_code Func_SetInterfaceCopyTiming(const slot_info_t *slot, std::uint8_t connector);

  // The checksum byte of a 32-byte InfoFrame: minus the sum of bytes 0-30 except byte 3,
  // modulo 256; -1 for a missing buffer.
  static int func_set_hdr_subcard_ic_cal_verify(const std::uint8_t *buf);

  // One interface's in-memory settings and HDR card parameters, read and replaced whole
  // (false for a bad id): for the HDR and copy code, and for tests.
  bool ReadSettings(std::uint8_t slotID, std::uint8_t connectorID, BUSL_InterfaceSettings *out,
                    hdr_set_ic_para_t *hdr = nullptr);
  bool WriteSettings(std::uint8_t slotID, std::uint8_t connectorID,
                     const BUSL_InterfaceSettings &in, const hdr_set_ic_para_t *hdr = nullptr);

  // The measured timing of connector entry `index` (slot * 4 + connector), read under the
  // manager's lock; a value not measured keeps what `out` holds (the caller's default).
  // False for an index outside the table.
  bool MeasuredTiming(unsigned index, BUSL_MeasuredTiming *out);

  // The data directory of an interface ("<path>Interface" + device, slot, connector and
  // split as two hex digits each + "/"), into `out`.
  void InterfaceDirectory(std::uint8_t slotID, std::uint8_t connectorID, std::uint8_t splitID,
                          char *out, std::size_t size) const;

 private:
  // The split-0 interface of (slot, connector); the caller has checked both.
  BUSL_InterfaceData &Interface(std::uint8_t slotID, std::uint8_t connectorID) {
    return ConnectorData[slotID * 4 + connectorID].InterfaceData[0];
  }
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
