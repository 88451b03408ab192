// Card requests and card addresses: a manager describes what it wants written with a
// function code, the card's model and slot, a channel and a packet position; this turns
// it into the card address of the frame and, for Q cards, into a Q direct address or a Q
// register record. It is the card register map of the system.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MIO_AuxFPGA.h"  // en_card_sys_version
#include "MIO_ErrCode.h"

enum en_func_module : std::uint8_t {
  RES = 0,
  TIMING = 1,
  SOURCE_INFO = 2,
  INPUT_MVR = 3,
  PGM_MVR = 4,
  PVW_MVR = 5,
  MVR_RES = 6,
  MVR_FRAME = 7,
  ALPHA_CMD = 8,
  CSC = 9,
  TEST_PATTERN = 10,
  YCBCR = 11,
  GAMMA_CMD = 12,
  GAMMA_TALBE = 13,
  UMD = 14,
  ALPHA_DATA = 15,
  PGM_BLENDER = 16,
  PVW_BLENDER = 17,
  ZORDER = 18,
  LAYER_CSC = 19,
  PVW2PGM = 20,
  LYAER_COLORKEY = 21,
  BLEND_OUT_CH = 22,
  PGM_PVW_BG_COLOR = 23,
  CROP = 24,
  SPEC_CMD = 25,
  SUBCARD_SENSOR = 26,
  BLENDER_OP = 27,
  BKG_PGM_BLENDER = 28,
  BKG_PVW_BLENDER = 29,
  LOGO_PGM_BLENDER = 30,
  LOGO_PVW_BLENDER = 31,
  IMAGE_DATA = 32,
  BKG_BASE = 33,
  LOGO_BASE = 34,
  SCREEN_FTB = 35,
  GEN_FTB = 36,
  SETIMAGE = 37,
  FREEZE = 38,
  CUTOUT_VIDEO = 39,
  GET_PIXEL_RGB = 40,
  SLOT_FUNCTION = 41,
  HDCPENCRYPTION = 42,
  SUB_CARD_VERSION = 43,
  PGM_CAPTURE = 44,
  PGM_CAPTURE4K1K = 45,
  FPGA_DMA_CTRL = 46,
  FPGA_DMA_EDN = 47,
  BORDER_FEATHER_ENABLE = 48,
  BORDER_FEATHER_ALPHA = 49,
  BORDER_FEATHER_ALPHA_TARN = 50,
  BKG_SCALER_PARA = 51,
  BKG_SCALER_CONFIG = 52,
  PGM_BORDER = 53,
  SHRINK_PARAM = 54,
  ZOOM_PARAM = 55,
  SUBCARD_CHARACTER_CODE = 56,
  INPUT_FPGA_SELFTEST = 57,
  INPUT_MCU_SELFTEST = 58,
  AUX_CARD_FPGA_SELFTEST = 59,
  OUTPUT_FPGA_A_SELFTEST = 60,
  OUTPUT_FPGA_B_SELFTEST = 61,
  OUTPUT_MCU_SELFTEST = 62,
  OUTPUT_INTERFACE_CONNECT = 63,
  MVR_BLENDER_MODE = 64,
  INPUT_TEMP_GET = 65,
  OUTPUT_TEMP_GET = 66,
  PGM_SERDES_TIMING = 67,
  OUTPUT_TIMING_POSE = 68,
  FIBEROPTIC_PARAM = 69,
  OUTPUT_GENLOCK_STATUS = 70,
  GET_PIXEL_RGB_FPGA = 71,
  GET_PIXEL_RGB_FPGA_2x4K2KINPUT = 72,
  OUTPUT_INTERFACE_MODE = 73,
  AUXLAYER_FREEZE = 74,
  FIBEROPTIC_MODE_PARAM = 75,
  INPUT_SOURCE_TEST = 76,
  INPUT_LIVECAPTURE = 77,
  INPUT_LIVECAPTURE_DATA = 78,
  SUBCARD_LOG_SIZE = 79,
  SUBCARD_LOG_READ = 80,
  AUX_SECREN_FTB = 81,
  RELEASE_SCALER = 82,
  PVW2PGM_CARD = 83,
  SET3GSDILEVEL = 84,
  NOVS_RESET_IC = 85,
  EDID_IMPORT = 86,
  EDID_EXPORT = 87,
  Q_BORDER_FEATHER_ALPHA_TARN = 88,
  Q_BORDER_FEATHER_ALPHA = 89,
  SDI_INTERLACE = 90,
  Q_NOVS_RESET_IC = 91,
  Q_LAYER_CSC = 92,
  TLV_GENLOCK_SET = 93,
  TLV_SET_FILE_ATTRIBUTE = 94,
  Q_FILE_SEND = 95,
  TLV_OUTPUT_GENLOCK_STATUS = 96,
  UMD0_IN_FONT_BIN = 97,
  UMD1_IN_FONT_BIN = 98,
  UMD2_IN_FONT_BIN = 99,
  UMD0_OUT_PVW_FONT_BIN = 100,
  UMD1_OUT_PVW_FONT_BIN = 101,
  UMD2_OUT_PVW_FONT_BIN = 102,
  UMD0_OUT_PGM_FONT_BIN = 103,
  UMD1_OUT_PGM_FONT_BIN = 104,
  UMD2_OUT_PGM_FONT_BIN = 105,
  UMD0_IN_CFG = 106,
  UMD1_IN_CFG = 107,
  UMD2_IN_CFG = 108,
  UMD0_OUT_PVW_CFG = 109,
  UMD1_OUT_PVW_CFG = 110,
  UMD2_OUT_PVW_CFG = 111,
  UMD0_OUT_PGM_CFG = 112,
  UMD1_OUT_PGM_CFG = 113,
  UMD2_OUT_PGM_CFG = 114,
  UMD_IN_CFG_UPDATE = 115,
  INPUT_COLOR_DEPTH = 116,
  INPUT_HDR_INFO = 117,
  OUTPUT_HDR_GAMUT = 118,
  OUTPUT_HDR_DRM = 119,
  INPUT_COLOR_RANGE = 120,
  OUTPUT_COLOR_RANGE = 121,
  FUNC_MODULE_NUM = 122,
};

enum en_ch_num : std::uint8_t {
  CH_00 = 0,
  CH_01,
  CH_02,
  CH_03,
  CH_04,
  CH_05,
  CH_06,
  CH_07,
  CH_08,
  CH_09,
  CH_10,
  CH_11,
  CH_12,
  CH_13,
  CH_14,
  CH_15,
  CH_16,
  CH_17,
  CH_18,
  CH_19,
  CH_20,
  CH_21,
  CH_22,
  CH_23,
};

struct _write_subcard_info_t {
  std::uint16_t model_id;
  std::uint8_t slot_id;  // 255 broadcast; 254 slot-id assignment
  en_ch_num channel;
  std::uint32_t data_len;  // bytes to write, or to read
  std::uint8_t *pdata;     // the caller's data, or its buffer for a read
  std::uint8_t df_q_flag;  // family when the slot cannot tell (slot 255, file attributes)
  std::uint32_t q_read_len;
};

// One card request.
struct pro_subcard_t {
  en_func_module func_code;
  _write_subcard_info_t subcard_info;
  std::uint16_t pack_size;
  std::uint16_t pack_num;
};

// A request of one function code to one card, for `len` bytes of `data` (the data to
// write, or the buffer a read fills).
inline pro_subcard_t BUSL_CardRequest(en_func_module code, std::uint16_t model, std::uint8_t slot,
                                      en_ch_num channel, std::uint8_t *data, std::uint32_t len) {
  pro_subcard_t r{};
  r.func_code = code;
  r.subcard_info.model_id = model;
  r.subcard_info.slot_id = slot;
  r.subcard_info.channel = channel;
  r.subcard_info.data_len = len;
  r.subcard_info.pdata = data;
  return r;
}

// Card addresses of the Q register record, for writes and for reads.
inline constexpr std::uint32_t Q_RECORD_WRITE_ADDR = 0xA0000000;
inline constexpr std::uint32_t Q_RECORD_READ_ADDR = 0xA0000001;
inline constexpr std::uint32_t Q_RECORD_HEAD = 7;  // FPGA index, 24-bit address, length

// A model id of an input card (0x770x).
bool BUSL_IsInputCard(std::uint16_t model_id);

// The address rule of a function code for a card family: base + pack_size * pack_num +
// step * channel (fixed entries without the terms). False, with *addr untouched, for a
// code that has no rule here: the UMD codes (97-115, see GetUmdCardProtoAddr) and codes
// outside the table.
bool BUSL_FuncCodeAddress(en_card_sys_version family, std::uint16_t model_id, en_func_module code,
                          std::uint8_t channel, std::uint16_t pack_size, std::uint16_t pack_num,
                          std::uint32_t *addr);
// The same for a slot, with the slot's family; 0 for a code without a rule.
std::uint32_t GetSubCardProtoAddr(std::uint8_t slot, std::uint16_t model_id, en_func_module code,
                                  std::uint8_t channel, std::uint16_t pack_size,
                                  std::uint16_t pack_num);
// The UMD addresses (codes 97-115). False when no table row serves the model; *data_len
// is replaced by the configuration's length for the configuration codes.
bool GetUmdCardProtoAddr(std::uint16_t model_id, en_func_module code, std::uint8_t channel,
                         std::uint16_t pack_size, std::uint16_t pack_num, std::uint32_t *addr,
                         std::uint32_t *data_len);

// The family a request goes out in: its df_q_flag for file attributes and slot 255,
// otherwise the slot's.
en_card_sys_version get_subcard_sys_version(const pro_subcard_t &request);
// Codes whose Q address is used without conversion.
bool q_check_funcCode2val(en_func_module code);

// The request's address (UMD codes through their tables, which may set the length);
// ACK_MANAGE_PARAM_INVALID (logged) for a code without an address or a UMD miss, so that
// nothing goes to a made-up address.
en_err_code get_subcard_busl_addr(pro_subcard_t &request, std::uint32_t *addr);

// The Q write conversion of an address. For a record the work buffer (at least
// data_len + 7 bytes) receives it, the request's pdata points at the buffer, its data_len
// grows by 7 and the address becomes Q_RECORD_WRITE_ADDR. ACK_MANAGE_RAM_ERROR without a
// work buffer where one is needed.
en_err_code func_q_write_fpga_proc(pro_subcard_t &request, std::uint32_t *addr, std::uint8_t *work,
                                   std::size_t work_size);
// The address of a write in the given family, with the Q conversion where it applies.
en_err_code write_analyse_conv_addr_data(pro_subcard_t &request, en_card_sys_version family,
                                         std::uint32_t *addr, std::uint8_t *work,
                                         std::size_t work_size);
// The Q read conversion: a read record's 7-byte head in the work buffer followed by a
// copy of the request's data; the address becomes Q_RECORD_READ_ADDR. *is_record says
// whether a record was built.
en_err_code func_q_read_fpga_proc(pro_subcard_t &request, std::uint32_t *addr, std::uint8_t *work,
                                  std::size_t work_size, bool *is_record);
// The address of a read in the given family; fills the work buffer (what the read frame
// carries) and the number of bytes to request: data_len (DF), q_read_len (direct-Q
// codes) or 7 (Q records).
en_err_code read_analyse_conv_addr_data(pro_subcard_t &request, en_card_sys_version family,
                                        std::uint32_t *addr, std::uint8_t *work,
                                        std::size_t work_size, std::uint32_t *request_len);
