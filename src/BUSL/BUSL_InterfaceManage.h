// The interface manager: the settings of every input and output connector, their files
// under "./data/Interfaces/", and input capture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "BUSL_DeviceTypes.h"
#include "BUSL_InterfaceHdr.h"
#include "BUSL_Types.h"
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

// HDCP versions a connector offers (inputs) or uses (outputs).
enum en_hdcp_state_t : std::uint8_t {
  en_HDCP_OFF = 0,
  en_HDCP_1p4 = 1,
  en_HDCP_1p3 = 2,
  en_HDCP_1p4_2p2 = 3,
  en_HDCP_TRYPE_NUM = 4,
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
// The output format of an output connector.
struct Output_image {
  std::uint8_t sampling_rate;
  std::uint8_t space_type;
  std::uint32_t color_deep;
};
// Colour correction as DF output cards take it: alone, the multiviewer card's output and
// layer colour; followed by the colour format, a DF connector's.
struct output_csc_info_t {
  std::uint8_t csc_bypass;
  std::uint8_t csc_mode;
  std::uint8_t brightness;
  std::uint8_t brightness_r;
  std::uint8_t brightness_g;
  std::uint8_t brightness_b;
  std::uint8_t contrast;
  std::uint8_t contrast_r;
  std::uint8_t contrast_g;
  std::uint8_t contrast_b;
  std::uint8_t saturation;
  std::int16_t hue;
};
using layer_csc_info_t = output_csc_info_t;
// Colour correction of a DF card's connector.
struct interface_csc_info_t {
  output_csc_info_t colour;
  std::uint8_t color_depth;
  std::uint8_t color_space;
};
// Colour correction of a Q card's connector.
struct q_interface_csc_info_t {
  std::uint8_t interface_id;
  std::uint8_t input_color;
  std::uint8_t output_color;
  std::uint8_t brightness;
  std::uint8_t brightness_r;
  std::uint8_t brightness_g;
  std::uint8_t brightness_b;
  std::uint8_t contrast;
  std::uint8_t contrast_r;
  std::uint8_t contrast_g;
  std::uint8_t contrast_b;
  std::uint8_t saturation;
  std::uint16_t hue;
  std::uint16_t color_temperature;
  std::uint8_t red_gain;
  std::uint8_t green_gain;
  std::uint8_t blue_gain;
};
struct interface_gamma_info_t {
  std::uint8_t mode;
  std::uint8_t type;
  std::uint16_t coef;
};
// The timing an input card's receiver expects; pixel_clk in 10 kHz.
struct input_timing_info_t {
  std::uint16_t pixel_clk;
  std::uint8_t HPolarity;
  std::uint8_t VPolarity;
  std::uint16_t h_addr;
  std::uint16_t h_left_border;
  std::uint16_t h_frontporch;
  std::uint16_t h_sync;
  std::uint16_t h_backporch;
  std::uint16_t h_right_lborder;
  std::uint16_t v_addr;
  std::uint16_t v_bottom_border;
  std::uint16_t v_frontporch;
  std::uint16_t v_sync;
  std::uint16_t v_backporch;
  std::uint16_t v_top_border;
  std::uint8_t CompatMode;
};
// An output connector's timing, and (same layout) its serial link's.
struct output_timing_info_t {
  std::uint16_t hs_total;
  std::uint16_t hs_active;
  std::uint16_t hs_sync;
  std::uint16_t hs_frontporch;
  std::uint16_t vs_total;
  std::uint16_t vs_active;
  std::uint16_t vs_sync;
  std::uint16_t vs_frontporch;
  std::uint16_t freqx100;
  std::uint8_t sync_polarity;
  std::uint8_t reg_pre_de_num;
};
using output_serdes_timing_info_t = output_timing_info_t;
struct output_3gsdi_timing_info_t {
  output_timing_info_t timing;
  std::uint8_t is_interlaced;
};
// Where the picture lies inside the serial-link frame.
struct output_pose {
  std::uint16_t h_start;
  std::uint16_t v_start;
  std::uint16_t h_end;
  std::uint16_t v_end;
};
enum FormatMapping3GSDI_enum : std::uint32_t { _3GSDI_LEVELA = 0, _3GSDI_LEVELB = 1 };
#pragma pack(pop)
static_assert(sizeof(video_timing_t) == 28 && sizeof(interface_hdcp_para_t) == 3 &&
              sizeof(output_test_pattern_info_t) == 11);
static_assert(sizeof(Output_image) == 6 && sizeof(output_csc_info_t) == 13 &&
              sizeof(interface_csc_info_t) == 15 && sizeof(q_interface_csc_info_t) == 19 &&
              sizeof(interface_gamma_info_t) == 4);
static_assert(sizeof(input_timing_info_t) == 29 && sizeof(output_timing_info_t) == 20 &&
              sizeof(output_3gsdi_timing_info_t) == 21 && sizeof(output_pose) == 8 &&
              sizeof(FormatMapping3GSDI_enum) == 4);

// The HDR state last computed for an interface's card: gamut code and DRM InfoFrame.
inline constexpr int HDR_DRM_BUF_LEN = 32;
struct hdr_set_ic_para_t {
  std::uint8_t color_gamut;
  std::uint8_t drm_buf[HDR_DRM_BUF_LEN];
};

// What the general setting's "type" says a connector is.
enum en_interface_type : std::uint8_t {
  INTERFACE_IDLE = 0,
  INTERFACE_INPUT = 2,
  INTERFACE_OUTPUT = 4,
  INTERFACE_AUX_OUTPUT = 8,
  INTERFACE_MVR_OUTPUT = 16,
};

// An input's crop as ratios of the source, in 1/100000 (full size 100000).
inline constexpr std::uint32_t CROP_RATIO_FULL = 100000;
struct input_crop_info_t {
  std::uint8_t cropEn;
  std::uint32_t cropXRatio;
  std::uint32_t cropYRatio;
  std::uint32_t cropWRatio;
  std::uint32_t cropHRatio;
};

// HDCP-pattern flags of a connector: bit 0 its own output path, bit 1 the multiviewer path.
struct hdcp_connect_info_t {
  std::uint8_t flags;
};
enum _en_noVS_status_t : std::uint8_t { NOVS_OFF = 0, NOVS_ON = 1 };
enum _en_inputbackup_status_t : std::uint8_t { INPUTBACKUP_OFF = 0, INPUTBACKUP_ON = 1 };

enum capture_status_t : std::uint8_t {
  STATUS_CAPTURE_SUCCESS = 0,
  STATUS_CAPTURE_ING = 1,
  STATUS_CAPTURE_FAIL = 2,
};
inline constexpr int CAPTURE_PATH_LEN = 512;
struct inputCapture_info_t {
  std::uint8_t enable;
  capture_status_t status;
  std::uint8_t percent;
  char path[CAPTURE_PATH_LEN];
};

// A picked keying colour.
struct MattingColor_t {
  std::uint8_t R;
  std::uint8_t G;
  std::uint8_t B;
};

#pragma pack(push, 1)
// The cutout (keying) block an input card takes as it stands; floats are IEEE single.
struct cutout_info_t {
  std::uint8_t cutout_type;
  float colour_bamp1;
  float colour_bamp2;
  std::uint8_t bright_clip;
  std::uint16_t bright_gain;
  std::uint8_t colour_pick_R;
  std::uint8_t colour_pick_G;
  std::uint8_t colour_pick_B;
  float colour_pick_H;
  float colour_pick_S;
  float colour_pick_V;
  std::uint16_t colour_pickhux_x;
  std::uint16_t colour_pickhux_Y;
  std::uint8_t cross_enable;
  std::uint16_t cross_pos_x;
  std::uint16_t cross_pos_y;
  std::uint8_t line_width;
  std::uint8_t line_color_B;
  std::uint8_t line_color_G;
  std::uint8_t line_color_R;
};
// Area of interest and edge feathering of one output card channel.
struct interface_Feather_info_t {
  std::uint16_t disp_v_active;
  std::uint16_t disp_h_active;
  std::uint8_t crop_en;
  std::uint16_t crop_x;
  std::uint16_t crop_y;
  std::uint16_t crop_width;
  std::uint16_t crop_height;
  std::uint16_t up_width;
  std::uint16_t down_width;
  std::uint16_t left_width;
  std::uint16_t right_width;
  std::uint8_t enable;
};
// A fibre output's parameter and mode blocks, kept for the screens' fibre outputs.
struct FiberOptic_param_Info_t {
  std::uint16_t modle_id;
  std::uint16_t device_version;
  std::uint8_t SLorDL;
  std::uint8_t SideIndex;
  std::uint16_t h_res;
  std::uint16_t v_res;
  std::uint16_t frame_rate;
  std::uint16_t color_space;
  std::uint16_t bit_depth;
  std::uint16_t color_gamut;
  std::uint16_t sync_pol;
  std::uint16_t port_index;
  std::uint16_t portToScreen_x_start;
  std::uint16_t portToscreen_x_end;
  std::uint16_t portToScreen_y_start;
  std::uint16_t portToscreen_y_end;
  std::uint16_t port_valid_x_start;
  std::uint16_t port_valid_x_end;
  std::uint16_t port_valid_y_start;
  std::uint16_t port_valid_y_end;
  std::uint8_t fiber_linkstatus;
  std::uint16_t temp;
  std::uint8_t capacity;
  std::uint16_t HTotal;
  std::uint16_t HSync;
  std::uint16_t HFrontProch;
  std::uint16_t HBackProch;
  std::uint16_t VTotal;
  std::uint16_t VSync;
  std::uint16_t VFrontProch;
  std::uint16_t VBackProch;
  std::uint8_t n_stable;
  std::uint8_t n_ppcnum;
  std::uint16_t update;
};
struct FiberMode_param_Info_t {
  std::uint8_t output_mode;
  std::uint8_t hdmi_mode;
  std::uint8_t dp_mode;
  std::uint16_t hdmi_de;
  std::uint16_t dp_de;
  std::uint16_t hdmi_active;
  std::uint16_t dp_active;
};
#pragma pack(pop)
static_assert(sizeof(cutout_info_t) == 40 && sizeof(interface_Feather_info_t) == 22 &&
              sizeof(FiberOptic_param_Info_t) == 62 && sizeof(FiberMode_param_Info_t) == 11);

// Which FPGA set a Q card's microcontroller window reaches.
enum en_fpga_sys_t : std::uint8_t {
  EN_FPGA_SYS_REV = 0,
  EN_FPGA_SYS_1P3 = 1,
  EN_FPGA_SYS_1P4 = 2,
  EN_FPGA_SYS_AUX = 3,
};

#pragma pack(push, 1)
// The timing a crop window is cut from; only the active sizes are read.
struct advance_timing_rw_t {
  std::uint8_t interface_id;
  std::uint16_t h_total;
  std::uint16_t h_active;
  std::uint16_t h_sync;
  std::uint16_t h_front_porch;
  std::uint16_t v_total;
  std::uint16_t v_active;
  std::uint16_t v_sync;
  std::uint16_t v_front_porch;
  std::uint16_t freq_x100;
  std::uint8_t h_sync_polarity;
  std::uint8_t v_sync_polarity;
  std::uint8_t pre_de_num;
};
struct timing_crop_config_t {
  std::uint16_t pos_xstart;
  std::uint16_t pos_ystart;
  std::uint16_t pos_xend;
  std::uint16_t pos_yend;
};
// Records of the microcontroller's FPGA window (card address 0xA0000000): a crop window
// for one FPGA channel, and the one-byte write that applies the crop registers.
struct w2fpga_crop_t {
  std::uint8_t fpga_index;
  std::uint32_t fpga_addr;
  std::uint16_t len;
  timing_crop_config_t crop;
};
struct q_w_fpga_1byte_t {
  std::uint8_t fpga_index;
  std::uint32_t fpga_addr;
  std::uint16_t len;
  std::uint8_t para;
};
#pragma pack(pop)
static_assert(sizeof(advance_timing_rw_t) == 22 && sizeof(timing_crop_config_t) == 8 &&
              sizeof(w2fpga_crop_t) == 15 && sizeof(q_w_fpga_1byte_t) == 8);

// One interface (split 0): its fourteen setting objects, in this order, and its card state.
struct BUSL_InterfaceData {
  DAT_DataClass *idData = nullptr;
  DAT_DataClass *generalData = nullptr;
  DAT_DataClass *color_depth_data = nullptr;
  DAT_DataClass *color_space_data = nullptr;
  DAT_DataClass *color_range_data = nullptr;
  DAT_DataClass *format_mapping = nullptr;
  DAT_DataClass *hdr_data = nullptr;
  DAT_DataClass *HDCPData = nullptr;
  DAT_DataClass *presetTimingData = nullptr;
  DAT_DataClass *actualTimingData = nullptr;
  DAT_DataClass *cropData = nullptr;
  DAT_DataClass *cutoutGeneralData = nullptr;
  DAT_DataClass *imageQualityData = nullptr;
  DAT_DataClass *testPatternData = nullptr;
  std::uint8_t slotID = 0;
  std::uint8_t connectorID = 0;
  std::uint8_t splitID = 0;
  cutout_info_t cutout{};
  inputCapture_info_t captureInfo{};
  std::uint8_t refVS_sta = 0;
  std::uint8_t refVS_value = 0;
  std::uint8_t needGenLock = 0;
  std::uint8_t genLockType = 0;
  std::uint8_t genLockStatus = 0;
  FiberOptic_param_Info_t FiberOptic_param{};
  FiberMode_param_Info_t FiberMode_param{};
  hdr_set_ic_para_t hdr_set_ic_para{};
};
// A setting object of an interface, named by its field.
using BUSL_InterfaceClass = DAT_DataClass *BUSL_InterfaceData::*;
inline constexpr int INTERFACE_CLASS_NUM = 14;

struct BUSL_ConnectorData {
  BUSL_InterfaceData InterfaceData[1];
  // 1 while the interface is live.
  std::uint8_t IsCreate = 0;
  // The card model given at creation; the interface's card requests carry it.
  std::uint16_t modelID = 0;
  input_crop_info_t crop_info{0, 0, 0, CROP_RATIO_FULL, CROP_RATIO_FULL};
  // The card-mask switches of the connector: changed and read only under its slot's lock
  // (BUSL_SlotHold), as each card mask is built from all four connectors of the slot.
  hdcp_connect_info_t dhcp_pattern{};
  _en_noVS_status_t noVS_status = NOVS_OFF;
  _en_inputbackup_status_t inputbackup_status = INPUTBACKUP_OFF;
  // The record's leaf lock: held only while its setting objects or its crop, cutout and
  // capture fields are read, merged, rendered or saved (BUSL_InterfaceHold), never across
  // a card request or a call into another manager.
  MIO_pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
};

class BUSL_InterfaceManage;

// Holds one record's leaf lock for a scope. Takes ids the caller has checked.
class BUSL_InterfaceHold {
 public:
  BUSL_InterfaceHold(BUSL_InterfaceManage &manage, std::uint8_t slotID, std::uint8_t connectorID);
  BUSL_InterfaceHold(const BUSL_InterfaceHold &) = delete;
  BUSL_InterfaceHold &operator=(const BUSL_InterfaceHold &) = delete;

  BUSL_ConnectorData &record() { return record_; }
  BUSL_InterfaceData &data() { return record_.InterfaceData[0]; }
  // A setting object of the interface (null when it could not be made).
  DAT_DataClass *Class(BUSL_InterfaceClass field) { return data().*field; }

 private:
  BUSL_ConnectorData &record_;
  MIO_LockGuard guard_;
};

// Waits of the capture stop and of the card between the capture's arm and start (the
// device's values), and where the capture's staging buffer comes from; tests shorten the
// waits and make the allocation fail.
struct BUSL_CaptureTiming {
  unsigned stop_poll_ms = 100;
  unsigned stop_polls = 30;
  unsigned arm_wait_ms = 500;
  void *(*alloc)(std::size_t size) = nullptr;  // none: MIO_Malloc
};
extern BUSL_CaptureTiming g_capture_timing;

// Holds one slot's lock for a scope: the four connectors' card-mask switches are stored,
// the mask built from them and written under it, so that the last mask a card gets holds
// every stored switch. Held across that card write (a card time-out keeps it for the link's
// wait) and the online read beside it, never around a call into the device, screen or file
// managers. Takes a checked slot.
class BUSL_SlotHold {
 public:
  BUSL_SlotHold(BUSL_InterfaceManage &manage, std::uint8_t slotID);
  BUSL_SlotHold(const BUSL_SlotHold &) = delete;
  BUSL_SlotHold &operator=(const BUSL_SlotHold &) = delete;

  BUSL_ConnectorData &connector(std::uint8_t connectorID) { return records_[connectorID]; }

 private:
  BUSL_ConnectorData *records_;
  MIO_LockGuard guard_;
};

// Waits of the no-signal reset pulse and the crop apply (the device's values); tests
// shorten them.
struct BUSL_SignalTiming {
  unsigned novs_pulse_ms = 100;
  unsigned crop_apply_ms = 50;
};
extern BUSL_SignalTiming g_signal_timing;

class BUSL_InterfaceManage {
 public:
  char path[256] = {};
  BUSL_ConnectorData ConnectorData[INTERFACE_CONNECTOR_NUM];
  // The capture listener; one per process, so a second manager (tests) shares the first's.
  MIO_pthread_t thread_CaptureInput{};

  // Releases every record's setting objects.
  ~BUSL_InterfaceManage();

  // Keeps the data directory, gives every record its fourteen setting objects at their
  // template values (stored values are loaded when the interface is created), registers
  // the interface command group and starts the input-capture listener.
  void Init(const char *data_dir);

  // --- Setting classes and their files ---
  // A new setting object from `nodeFilePath` whose value file is `dataFileName` in the
  // interface's directory; null for a missing argument or when it cannot be made.
  DAT_DataClass *_initDataClassInInterface(std::uint32_t interfaceId, const char *nodeFilePath,
                                           const char *dataFileName) const;
  // Merges the interface's stored `dataFileName` into the object; false (values kept) for a
  // missing argument or a file that is missing or does not parse.
  static bool _LoadDataClassInInterface(const char *interfacePath, std::uint8_t slotID,
                                        std::uint8_t connectorID, std::uint8_t splitID,
                                        DAT_DataClass *dataInInterface, const char *dataFileName);
  // The crop object as ratios (missing or out-of-range keys give the full frame); 19 for a
  // missing argument. The caller holds the record's lock.
  static en_err_code interface_crop_datatostruct(DAT_DataClass *cropData,
                                                 input_crop_info_t *p_crop_info);
  // Timing object to the packed record and back (the latter saves at once); 19 for a
  // missing argument. Each takes the lock of the record that owns the object.
  en_err_code func_timingDataToStruct(DAT_DataClass *dataTiming, video_timing_t *structTiming);
  en_err_code func_copy_timing_struct_2_data(const video_timing_t *str_timing,
                                             DAT_DataClass *data_preset_timing);
  // The card's pattern code of a stored test-pattern "type" (category << 8 | index).
  static std::uint16_t _output_test_mode_convert(std::uint16_t test_mode);

  // --- Life of an interface ---
  // Makes (slot, connector, split) live for a card of `modelID`: 0; 1 for ids out of
  // range; 19 when it is live already.
  en_err_code BUSL_CreateAndLoadInterface(std::uint8_t slotID, std::uint8_t connectorID,
                                          std::uint8_t splitID, std::uint16_t modelID,
                                          std::uint8_t load_en);
  // Marks the interface not live; resetEn first resets its settings to their templates,
  // rm_en removes its data directory. The last reset's answer; 19 when it is not live, 1
  // for ids out of range.
  en_err_code BUSL_DeleteInterface(std::uint8_t slotID, std::uint8_t connectorID,
                                   std::uint8_t splitID, std::uint8_t resetEn, std::uint8_t rm_en);

  // --- Resets: the template's values through the class's update ---
  en_err_code BUSL_ResetInterfaceImageInfo(std::uint8_t slotID, std::uint8_t connectorID,
                                           std::uint8_t splitID);
  en_err_code BUSL_ResetInterfaceTestPattern(std::uint8_t slotID, std::uint8_t connectorID,
                                             std::uint8_t splitID);
  en_err_code BUSL_ResetInterfacePresetTiming(std::uint8_t slotID, std::uint8_t connectorID,
                                              std::uint8_t splitID);
  en_err_code BUSL_ResetInterfaceActualTiming(std::uint8_t slotID, std::uint8_t connectorID,
                                              std::uint8_t splitID);
  en_err_code BUSL_ResetInterfaceImageQuality(std::uint8_t slotID, std::uint8_t connectorID,
                                              std::uint8_t splitID);
  en_err_code BUSL_ResetInterfaceCrop(std::uint8_t slotID, std::uint8_t connectorID,
                                      std::uint8_t splitID);
  en_err_code BUSL_ResetInterfaceCutoutGeneral(std::uint8_t slotID, std::uint8_t connectorID,
                                               std::uint8_t splitID);
  // Output interfaces: every card channel of the connector back to the full frame, no
  // feather; 17 for other interface types.
  en_err_code BUSL_ResetInterfaceAOIAndFeather(std::uint8_t slotID, std::uint8_t connectorID,
                                               std::uint8_t splitID);
  en_err_code BUSL_ResetInterfaceHDCP(std::uint8_t slotID, std::uint8_t connectorID,
                                      std::uint8_t splitID);
  en_err_code BUSL_ResetInterfaceHDR(std::uint8_t slotID, std::uint8_t connectorID,
                                     std::uint8_t splitID);

  // --- Updates: store the item, program the card, save the class; the card's answer ---
  en_err_code DAT_UpdateInterfaceGeneral(std::uint8_t slotID, std::uint8_t connectorID,
                                         std::uint8_t splitID, const MIO_JSON *json);
  en_err_code DAT_UpdateInterfaceTestPattern(std::uint8_t slotID, std::uint8_t connectorID,
                                             std::uint8_t splitID, const MIO_JSON *json);
  en_err_code DAT_UpdateInterfacePresetTiming(std::uint8_t slotID, std::uint8_t connectorID,
                                              std::uint8_t splitID, const MIO_JSON *json);
  en_err_code DAT_UpdateInterfaceImageQuality(std::uint8_t slotID, std::uint8_t connectorID,
                                              std::uint8_t splitID, const MIO_JSON *json);
  // The actual timing is what the card measures: a client's is refused with 17 and
  // nothing is stored or sent.
  en_err_code DAT_UpdateInterfaceActualResolution(std::uint8_t slotID, std::uint8_t connectorID,
                                                  std::uint8_t splitID, const MIO_JSON *json);
  // Input interfaces only (others: 0, nothing changed).
  en_err_code DAT_UpdateInterfaceCrop(std::uint8_t slotID, std::uint8_t connectorID,
                                      std::uint8_t splitID, const MIO_JSON *json);
  en_err_code DAT_UpdateInterfaceCutoutGeneral(std::uint8_t slotID, std::uint8_t connectorID,
                                               std::uint8_t splitID, const MIO_JSON *json);
  en_err_code DAT_UpdateInterfaceHDCP(std::uint8_t slotID, std::uint8_t connectorID,
                                      std::uint8_t splitID, const MIO_JSON *json);
  en_err_code DAT_UpdateInterfaceColorDepth(std::uint8_t slotID, std::uint8_t connectorID,
                                            std::uint8_t splitID, const MIO_JSON *json);
  en_err_code DAT_UpdateInterfaceColorSpace(std::uint8_t slotID, std::uint8_t connectorID,
                                            std::uint8_t splitID, const MIO_JSON *json);
  en_err_code DAT_UpdateInterfaceColorRange(std::uint8_t slotID, std::uint8_t connectorID,
                                            std::uint8_t splitID, const MIO_JSON *json);
  // The item is the format-mapping number itself.
  en_err_code DAT_UpdateInterfaceFormatMapping(std::uint8_t slotID, std::uint8_t connectorID,
                                               std::uint8_t splitID, const MIO_JSON *json);
  // Without `p_hdr_cvt_para` the conversion is computed from the class: an input's source
  // to SDR BT.709, SDR BT.709 to an output's preset; 18 with nothing sent when it cannot be
  // computed, 1 for a slot of neither kind. The screens pass their own parameters.
  en_err_code DAT_UpdateInterfaceHDR(std::uint8_t slotID, std::uint8_t connectorID,
                                     std::uint8_t splitID, const MIO_JSON *json,
                                     interface_hdr_cvt_para_t *p_hdr_cvt_para = nullptr);

  // --- Getters and setters ---
  // The general "type"; 0 when it cannot be read, 1 (as a number) for a bad id.
  en_interface_type BUSL_GetInterfaceType(std::uint8_t slotID, std::uint8_t connectorID,
                                          std::uint8_t splitID);
  en_err_code BUSL_GetInterfaceCropInfo(std::uint8_t slotID, std::uint8_t connectorID,
                                        std::uint8_t splitID, input_crop_info_t *info);
  // The record's crop for input slots, stable for the manager's life; null otherwise.
  // Read it whole through BUSL_GetInterfaceCropInfo where a change may run beside.
  input_crop_info_t *busl_interface_getcropstruct_ptr(std::uint8_t slotID, std::uint8_t connectorID,
                                                      std::uint8_t splitID);
  en_err_code BUSL_SetInterfaceCutoutColorInfo(std::uint8_t slotID, std::uint8_t connectorID,
                                               std::uint8_t splitID, MattingColor_t colorInfo);
  en_err_code BUSL_GetInterfaceCutoutInfoForSubcard(std::uint8_t slotID, std::uint8_t connectorID,
                                                    std::uint8_t splitID,
                                                    cutout_info_t *pInputCutoutInfo);
  // Actual and preset timing of an interface id (its device byte is not looked at).
  en_err_code BUSL_GetInterfaceRealTiming(std::uint32_t interfaceId, video_timing_t *timing);
  en_err_code BUSL_GetInterfacePreTiming(std::uint32_t interfaceId, video_timing_t *timing);
  // True when the connector's measured timing has a refresh and an active size.
  bool BUSL_GetInterfaceiSignal(std::uint8_t slotID, std::uint8_t connectorID,
                                std::uint8_t splitID);
  // Output and AUX slots: iSignal 0 clears the actual timing, any other value copies the
  // preset's; saves the timing and queues the timing-change event. Other slots: 0, nothing.
  en_err_code BUSL_SetInterfaceOutputiSignal(std::uint8_t slotID, std::uint8_t connectorID,
                                             std::uint8_t splitID, std::uint8_t iSignal);
  en_err_code BUSL_GetInterfaceCaptureInfo(std::uint32_t interfaceId,
                                           inputCapture_info_t *pCaptureInfo);
  en_err_code BUSL_SetInterfaceCapturePath(std::uint32_t interfaceId, const char *capturePath);
  en_err_code BUSL_SetInterfaceCaptureStatus(std::uint32_t interfaceId, std::uint8_t status,
                                             std::uint8_t percent);
  // Enable 0 waits for a running capture to stop: 65 (busy) when it did not in time.
  en_err_code BUSL_SetInterfaceCaptureEnable(std::uint32_t interfaceId, std::uint8_t enable);

  // --- Input frame capture (BUSL_InterfaceCapture.cpp) ---
  // The "capture_Input" slot of the root's interface manager; `request` points to the
  // interface id. Card temperature reads pause and card errors are only noted for the
  // capture's length; a capture left running is failed, then the noted errors handled.
  static void CaptureInput_Handle(void *request);
  // One capture of the interface's frame (its actual timing's size, 4 bytes a pixel) into
  // its capture path, the capture state moved as it goes: 0, or the code that failed it
  // (status FAIL); without a staging buffer it answers 19 with the status left running.
  en_err_code _Func_CaptureInput(std::uint32_t interfaceId);

  // Reads what arrives on an input connector (resolution, refresh, interlace, colour,
  // HDCP, HDR) into its actual-state classes, notes a timing change in `change` and
  // reports each change to the clients; an HDR change reprograms the card's conversion,
  // an HDCP change the HDCP pattern. 0, also for interfaces other than inputs (nothing
  // read); the card's answer when its source information cannot be read (nothing
  // stored); 19 for an interface that is not live.
  en_err_code Func_GetInterfaceActualTiming(std::uint8_t slotID, std::uint8_t connectorID,
                                            std::uint8_t splitID,
                                            InterfaceTimingChangeInfo *change);
  // A timing change of the input the device genlock follows applies the genlock to every
  // screen again and marks it syncing (event 12 / 0x1105 when it was not). Always 0.
  en_err_code Func_SetGenlockFollowInput(InterfaceTimingChangeInfo change);

  // --- Card programming (each answers the card, 0 when nothing was due) ---
  en_err_code Func_SetInterface3GSDILevel(std::uint8_t slotID, std::uint8_t connectorID,
                                          std::uint8_t splitID);
  en_err_code Func_SetInterfaceImageInfo(std::uint8_t slotID, std::uint8_t connectorID,
                                         std::uint8_t splitID);
  en_err_code Func_SetInterfaceImageQuality(std::uint8_t slotID, std::uint8_t connectorID,
                                            std::uint8_t splitID, std::uint8_t gammaChanged);
  en_err_code func_set_interface_color_range(std::uint8_t slotID, std::uint8_t connectorID,
                                             std::uint8_t splitID);
  en_err_code Func_SetInterfaceTestPattern(std::uint8_t slotID, std::uint8_t connectorID,
                                           std::uint8_t splitID, std::uint8_t flag);
  en_err_code Func_SetInterfacePresetTiming(std::uint8_t slotID, std::uint8_t connectorID,
                                            std::uint8_t splitID);
  // Inputs only (others: 0): a pixel request with the still-empty block, then the
  // cutout block.
  en_err_code Func_SetInterfaceCutoutGeneral(std::uint8_t slotID, std::uint8_t connectorID,
                                             std::uint8_t splitID);
  // The HDCP byte: 0 when "enable" is 0, else "presetType"; inputs take it on channel
  // connector << 4.
  en_err_code Func_SetInterfaceHDCP(std::uint8_t slotID, std::uint8_t connectorID,
                                    std::uint8_t splitID);
  // The HDR register block of the connector's card from `p_hdr_cvt_para`, then the output's
  // InfoFrame, copy mode 0 and a global update: the first refused block write, else the
  // InfoFrame's answer; 18 (nothing written) for a card without an HDR block.
  en_err_code Func_SetInterfaceHDR(std::uint8_t slotID, std::uint8_t connectorID,
                                   std::uint8_t splitID, interface_hdr_cvt_para_t *p_hdr_cvt_para);
  // An output's gamut (only when the block says it changed) and DRM InfoFrame, kept in
  // its hdr_set_ic_para; the last write's answer. Slots without outputs: 0, nothing sent.
  en_err_code func_set_hdr_subcard_ic(std::uint8_t slotID, std::uint8_t connectorID,
                                      std::uint8_t splitID,
                                      const interface_hdr_cvt_para_t *p_hdr_cvt_para);

  // The caller's area of interest and feather block to the connector's card, as it stands:
  // AUX outputs (0) and, but on card 0x7747, connectors the layout leaves unused get none.
  en_err_code Func_SetInterfaceAOIAndFeather(std::uint8_t slotID, std::uint8_t connectorID,
                                             std::uint8_t splitID,
                                             const interface_Feather_info_t *feather);
  // The crop window of a Q card's connector, written into its FPGAs through the
  // microcontroller's window, then applied: the last request's answer; 1 for a bad id or
  // a slot record that cannot be read, 18 for an FPGA system it does not serve.
  en_err_code func_itfc_crop_write_fpga(en_fpga_sys_t fpga_sys, std::uint8_t slotid,
                                        std::uint8_t connectid, const advance_timing_rw_t *timing);
  // The FPGA channels (bit n: channel n) that carry connector `chn`; 0 where none does.
  static std::uint8_t fpga_choose_chn_set(std::uint8_t chn, en_fpga_sys_t fpga_sys,
                                          en_intreaface_capacity_mode capacity,
                                          std::uint16_t modelid);

  // --- Card masks of a slot's four connectors ---
  // Switches an output connector's no-signal handling and writes its card's mask; the
  // card's reset is pulsed when no connector has it on. The first failure of an online
  // card; 0 for interfaces other than outputs.
  en_err_code Func_SetInterfacenoVS(std::uint8_t slotID, std::uint8_t connectorID,
                                    std::uint8_t splitID, std::uint8_t enable);
  // Stores the input-backup status of two input connectors and writes both cards' masks:
  // the first failure of an online card; 1 for ids out of range or slots without input
  // cards, 17 for a connector not in main work mode or a card layout the mask refuses
  // (nothing stored then).
  en_err_code func_send_intf_interfaceRelation(std::uint32_t interfaceA, std::uint32_t interfaceB,
                                               std::uint8_t on);
  // Sets or clears the HDCP-pattern flag of a connector (source type SOURCE_INPUT: its own
  // path, any other: the multiviewer path) and of those showing the same picture, and
  // writes the slot's pattern register when the byte it would carry changed. A bad id
  // changes nothing. Always false.
  bool Func_SetHdcpPatternState(std::uint8_t slotId, std::uint8_t connectorId,
                                Layer_Source_type source_type, std::uint8_t state);
  // The pattern flags of a connector (bit 0 own path, bit 1 multiviewer); 0 for a bad id.
  std::uint8_t HdcpPatternFlags(std::uint8_t slotId, std::uint8_t connectorId);

  // --- HDCP and EDID ---
  // The HDCP state of an input's source: the reported type, and the preset type where
  // HDCP is on (0 where it is off); 19 without the HDCP object, 1 for a bad id.
  en_err_code Func_GetInputSrcHdcpState(std::uint8_t slotID, std::uint8_t connectorID,
                                        std::uint8_t splitID, hdcp_info_t *info);
  // The default preset HDCP version of a connector: by the output or input table (model
  // AND 0xF0) for the largest connector type the catalogue allows there.
  static en_hdcp_state_t Func_GetCardDefaultHdcpState(std::uint16_t model_id, std::uint8_t slot_id,
                                                      std::uint8_t connector_id);
  // EDID file `file_id` (slot << 3 | connector) to its input card. The caller holds the
  // file store's lock. 19 without the file or its source, 1 for a bad id.
  en_err_code func_set_interface_edid(std::uint8_t file_id);
  // The input's EDID into the file `PathSrc`, which must lie in the file store; records
  // the export in the store. 20 when the card refused or the file was not written.
  en_err_code func_get_interface_edid(const char *PathSrc, std::uint8_t fileId);
  // Deletes the connector's EDID file from the store: the store's answer. The caller holds
  // the store's lock for writing (func_lock_file), as for every Func_FileDel without one.
  en_err_code func_del_edid_file(std::uint8_t slotid, std::uint8_t connectid);

  // --- What the output copy modes compare and copy. Destination first, source second; a
  // copy answers 17 when it changed the destination, 0 when both were equal, 19 for
  // missing data, 1 for a bad id. ---
  en_err_code Func_GetInterfaceHdcpPara(std::uint8_t slotID, std::uint8_t connectorID,
                                        std::uint8_t splitID, interface_hdcp_para_t *para);
  en_err_code Func_SetInterfaceHdcpParaAndUpdate(std::uint8_t slotID, std::uint8_t connectorID,
                                                 std::uint8_t splitID,
                                                 const interface_hdcp_para_t *para);
  // Output and AUX interfaces only; the stored form, sized by the preset timing.
  en_err_code Func_GetInterfaceTestPatternPara(std::uint8_t slotID, std::uint8_t connectorID,
                                               std::uint8_t splitID,
                                               output_test_pattern_info_t *para);
  // Stores and saves the record's pattern (its size stays the preset timing's).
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
  // Copies in memory only: the caller programs the card.
  en_err_code dat_copy_interface_hdr_Para(std::uint8_t dstSlot, std::uint8_t dstConnector,
                                          std::uint8_t dstSplit, std::uint8_t srcSlot,
                                          std::uint8_t srcConnector, std::uint8_t srcSplit);
  // Programs the copy connector with its copyId source's preset timing; 19 when that
  // timing is missing, 1 for a bad id.
  en_err_code Func_SetInterfaceCopyTiming(const slot_info_t *slot, std::uint8_t connector);

  // Clears the fields a card's pattern code does not use; 19 for a missing record.
  static en_err_code func_testpattern_check(output_test_pattern_info_t *info);
  // 0 when the 3G-SDI output card can send the timing, 18 when it cannot, 19 for none.
  static std::uint8_t Func_CheckChange3GSDIOutTimming(const video_timing_t *timing);
  // Copies the colour values of a main connector to its copying one, in memory only.
  en_err_code func_set_color_copy(std::uint8_t a_slotid, std::uint8_t a_main_connectid,
                                  std::uint8_t a_copy_connectid, std::uint8_t a_splitid);

  // HDR codes from one domain into another (only the directions the cards and the
  // mathematics need; any other pair gives 0, logged); an unknown code is logged.
  static std::uint8_t BUSL_GetHdrType(en_hdr_paratype_t target, en_hdr_paratype_t origin,
                                      std::uint8_t code);
  static std::uint8_t BUSL_GetHdrGamut(en_hdr_paratype_t target, en_hdr_paratype_t origin,
                                       std::uint8_t code);
  // Takes an input card's report of its source into the HDR class's actual gamut, dynamic
  // range and MaxCLL; true when one of them changed. Not saved here. The caller holds the
  // record's lock.
  static bool _InputHdrChangeStatus(const inputcard_interface_info_t *interface_info,
                                    DAT_DataClass *hdrData);

  // The checksum byte of a 32-byte InfoFrame: minus the sum of bytes 0-30 except byte 3,
  // modulo 256; -1 for a missing buffer.
  static int func_set_hdr_subcard_ic_cal_verify(const std::uint8_t *buf);

  // The HDR parameters last sent to an interface's card; false for a bad id.
  bool HdrIcPara(std::uint8_t slotID, std::uint8_t connectorID, hdr_set_ic_para_t *out);
  bool SetHdrIcPara(std::uint8_t slotID, std::uint8_t connectorID, const hdr_set_ic_para_t &in);

  // The measured timing of connector entry `index` (slot * 4 + connector), read under the
  // record's lock; a value not measured keeps what `out` holds (the caller's default).
  // False for an index outside the table.
  bool MeasuredTiming(unsigned index, BUSL_MeasuredTiming *out);

  // The data directory of an interface ("<path>Interface" + device, slot, connector and
  // split as two hex digits each + "/"), into `out`.
  void InterfaceDirectory(std::uint8_t slotID, std::uint8_t connectorID, std::uint8_t splitID,
                          char *out, std::size_t size) const;

  // The fourteen setting objects with their templates and value files, in field order.
  struct ClassFile {
    BUSL_InterfaceClass field;
    const char *node;
    const char *file;
  };
  static const ClassFile kClassFiles[INTERFACE_CLASS_NUM];

 private:
  friend class BUSL_InterfaceHold;
  friend class BUSL_SlotHold;
  struct SlotLock {
    MIO_pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  };
  SlotLock slot_locks_[SLOT_NUM];
  // The record that owns a setting object, or none.
  BUSL_ConnectorData *RecordOf(const DAT_DataClass *data);
};

std::unique_ptr<BUSL_InterfaceManage> BUSL_CreateInterfaceManageStruct();

class BUSL_DeviceManage;
// An output slot's lock states from its card into its connectors, then the device's
// genlock signal status from every output connector and normal screen, stored, with event
// 12 / 0x1105 when it changed. 5 for a slot outside the output slots; 18 (nothing changed)
// when a Q card's read fails; a failed DF read counts as not locked. Else the last
// screen check's answer.
en_err_code UpdateInterfaceGenlockStatus(BUSL_DeviceManage *stu, std::uint8_t slotId);
// A Q output card's lock code as the connectors keep it: 3 failed stays 3, 1 is not
// locked (0), any other locked (1).
std::uint8_t func_q_genlock_sta_conv(std::uint8_t status);
// Runs every normal screen's lock-state check for the output slot, under the normal
// list's read lock: a failed screen fails the device status, a screen whose reference is
// unstable raises event 28 / 0x1313. The last check's answer; 0 without screens.
en_err_code func_check_screen_sta(std::uint8_t slot, genlockSignal_info_t *signal);
// The root object's interface manager, or none.
BUSL_InterfaceManage *BUSL_RootInterfaces();
