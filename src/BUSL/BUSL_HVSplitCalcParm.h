// The split and scaler calculation of one layer: the per-axis split arithmetic shared by
// every scaler pipeline (shrink into card memory, zoom back onto the outputs), and the
// normal-layer pipeline that cuts a layer's source into parts and its window into ports.
// The arithmetic is unsigned 32-bit with wrap, truncating division and logical shifts; the
// pipeline works in a work area of its own per call and keeps no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "BUSL_CardAddress.h"
#include "BUSL_DeviceTypes.h"
#include "BUSL_LayerManage.h"
#include "BUSL_Types.h"
#include "Chassis.h"
#include "MIO_ErrCode.h"

class BUSL_ScreenManage;
struct output_info_t;
struct output_channel_info_t;

// Zoom jobs one output port has room for (never more than the source parts are used).
inline constexpr int LAYER_CALC_ZOOM_NUM = 100;

enum TT_SPLIT_ERROR : int {
  TT_OK = 0,
  TT_ERROR_FRONT_IN_PARM = 1,
};

// --- One axis of a split; the names are the horizontal ones and serve the vertical too ---

// One source cell of the shrink scaler.
struct DDR_FRONT_SPLIT_PARM_IN {
  bool SrcLeftBd;                       // the cell touches the source's first sample
  bool SrcRightBd;                      // ... or its last
  std::uint32_t SrcInHSize;             // source size at the scaler input
  std::uint32_t SrcOutHSize;            // wanted size at the scaler output
  std::uint32_t InCellStartHPos;        // first source sample of the cell
  std::uint32_t InCellHSize;            // its samples
  std::uint8_t SrcCutLeftExtraDataNum;  // extra samples the zoom stage wants beyond it
  std::uint8_t SrcCutRightExtraDataNum;
  std::uint8_t ScalerCalLeftExtraDataNum;  // extra input samples the filter needs
  std::uint8_t ScalerCalRightExtraDataNum;
  bool SupportMagnifyEn;  // the shrink scaler may also enlarge
};
struct DDR_FRONT_SPLIT_PARM_OUT {
  std::uint32_t OutFrontScalerHStep;       // 16.16
  std::uint32_t OutFrontScalerHInitPhase;  // 16.16, from the input window's start
  std::uint32_t OutFrontScalerHInSize;
  std::uint32_t OutFrontScalerHOutSize;
  std::uint32_t OutSrcInHStartPos;      // input window start in the source
  std::uint32_t OutSrcOutHStartPos;     // output window start in the shrunk image
  std::uint8_t OutCellLeftExtraOutNum;  // output samples beyond the cell, modulo 256
  std::uint8_t OutCellRightExtraOutNum;
};

// One output cell of the zoom scaler, in layer output coordinates.
struct DDR_BACK_SPLIT_PARM_IN {
  bool SrcLeftBd;  // the cell touches the layer's first output sample
  bool SrcRightBd;
  std::uint32_t SrcInHSize;   // size of the shrunk image
  std::uint32_t SrcOutHSize;  // layer size on the output
  std::uint32_t InCellOutStartHPos;
  std::uint32_t InCellOutHSize;
  std::uint8_t ScalerCalLeftExtraDataNum;
  std::uint8_t ScalerCalRightExtraDataNum;
  std::uint8_t ScalerUnvalidDataNum;  // every caller leaves it 0
  bool SupportShrinkEn;               // the zoom scaler may also reduce
  bool MirrorEn;                      // the input window is mirrored (horizontal flip)
};
struct DDR_BACK_SPLIT_PARM_OUT {
  std::uint32_t OutBackScalerHStep;
  std::uint32_t OutBackScalerHInitPhase;
  std::uint32_t OutBackScalerHInSize;
  std::uint32_t OutBackScalerHOutSize;
  std::uint32_t OutBackInHStartPos;
  std::uint32_t OutBackOutHStartPos;
  std::uint8_t OutBackOutLeftUnVldNum;  // 0
  std::uint8_t OutBackOutRightUnVldNum;
};

// --- Job records of the work area ---

// One source part: the cell of the source it takes, and where on its input lane it lies.
struct _ShrinkScalerCalcIn_t {
  std::int32_t src_left_bord, src_right_bord, src_up_bord, src_down_bord;
  std::int32_t src_in_width, src_out_width, in_sub_hstart_pos, in_sub_width;
  std::int32_t src_in_height, src_out_height, in_sub_vstart_pos, in_sub_height;
  std::int32_t src_in_extra_data;  // beyond the part, for the zoom stage, on every side
  std::int32_t scaler_l_extra_data, scaler_r_extra_data, scaler_u_extra_data,
      scaler_d_extra_data;  // filter extras
  // The strip or sub-channel of the source that carries the part.
  std::int32_t src_split_sub_h_pos, src_split_sub_v_pos, src_split_sub_width, src_split_sub_height;
  // Offset of the used picture in the source.
  std::int32_t layer_crop_h_pos, layer_crop_v_pos;
};
using _ShrinkScalerIn_t = _ShrinkScalerCalcIn_t;

struct _ShrinkScalerCalcOut_t {
  std::int32_t scaler_h_ratio, scaler_h_phase, scaler_hin_dis, scaler_hout_dis, scaler_hin_pos,
      scaler_hout_pos;
  std::int32_t scaler_v_ratio, scaler_v_phase, scaler_vin_dis, scaler_vout_dis, scaler_vin_pos,
      scaler_vout_pos;
  std::int32_t scaler_out_l_extra_data, scaler_out_r_extra_data, scaler_out_u_extra_data,
      scaler_out_d_extra_data;
};
using _ShrinkScalerOut_t = _ShrinkScalerCalcOut_t;

// One zoom job: what one source part shows on one sub-area of one port.
struct _ZoomScalerCalcIn_t {
  std::int32_t src_left_bord, src_right_bord, src_up_bord, src_down_bord;
  std::int32_t src_in_width, src_out_width, out_sub_hstart_pos, out_sub_width;
  std::int32_t src_in_height, src_out_height, out_sub_vstart_pos, out_sub_height;
  std::int32_t scaler_l_extra_data, scaler_r_extra_data, scaler_u_extra_data, scaler_d_extra_data;
  std::int32_t mirror_en;
  std::int32_t supportShrinkEn;
  std::int32_t src_port_index;  // the source part that feeds the job
};
using _ZoomScalerIn_t = _ZoomScalerCalcIn_t;

struct _ZoomScalerCalcOut_t {
  std::int32_t scaler_h_ratio, scaler_h_phase, scaler_hin_dis, scaler_hout_dis, scaler_hout_pos,
      scaler_hin_pos;
  std::int32_t scaler_v_ratio, scaler_v_phase, scaler_vin_dis, scaler_vout_dis, scaler_vout_pos,
      scaler_vin_pos;
};
using _ZoomScalerOut_t = _ZoomScalerCalcOut_t;

// The middle stage: each source part's shrunk window placed in layer coordinates.
struct _MiddleCalcIn_t {
  std::int32_t src_left_bord[LAYER_CALC_SRC_NUM];
  std::int32_t src_right_bord[LAYER_CALC_SRC_NUM];
  std::int32_t src_up_bord[LAYER_CALC_SRC_NUM];
  std::int32_t src_down_bord[LAYER_CALC_SRC_NUM];
  std::int32_t src_in_width;   // shrunk size
  std::int32_t src_out_width;  // layer size
  std::int32_t src_in_height;
  std::int32_t src_out_height;
  std::int32_t scaler_hin_dis[LAYER_CALC_SRC_NUM];
  std::int32_t scaler_hin_pos[LAYER_CALC_SRC_NUM];
  std::int32_t scaler_vin_dis[LAYER_CALC_SRC_NUM];
  std::int32_t scaler_vin_pos[LAYER_CALC_SRC_NUM];
  // Carried along; no result depends on them.
  std::int32_t scaler_l_extra_in_num[LAYER_CALC_SRC_NUM];
  std::int32_t scaler_r_extra_in_num[LAYER_CALC_SRC_NUM];
  std::int32_t scaler_u_extra_in_num[LAYER_CALC_SRC_NUM];
  std::int32_t scaler_d_extra_in_num[LAYER_CALC_SRC_NUM];
};
struct _MiddleCalcOut_t {
  std::int32_t src_left_bord[LAYER_CALC_SRC_NUM];
  std::int32_t src_right_bord[LAYER_CALC_SRC_NUM];
  std::int32_t src_up_bord[LAYER_CALC_SRC_NUM];
  std::int32_t src_down_bord[LAYER_CALC_SRC_NUM];
  std::int32_t out_sub_hstart_pos[LAYER_CALC_SRC_NUM];
  std::int32_t out_sub_vstart_pos[LAYER_CALC_SRC_NUM];
  std::int32_t out_sub_width[LAYER_CALC_SRC_NUM];
  std::int32_t out_sub_height[LAYER_CALC_SRC_NUM];
  // Never read.
  std::int32_t scaler_l_extra_out_num[LAYER_CALC_SRC_NUM];
  std::int32_t scaler_r_extra_out_num[LAYER_CALC_SRC_NUM];
  std::int32_t scaler_u_extra_out_num[LAYER_CALC_SRC_NUM];
  std::int32_t scaler_d_extra_out_num[LAYER_CALC_SRC_NUM];
};
// The layer on one output port.
struct _MiddleModleCalcIn_t {
  std::int32_t layer_h_width, layer_v_height;  // the whole window
  // The part of the layer on this port, in layer coordinates.
  std::int32_t layer_width, layer_h_pos, layer_height, layer_v_pos;
  std::int32_t split_extra_l_data, split_extra_r_data, split_extra_u_data,
      split_extra_d_data;  // 0, not read
};

// One output port (an FPGA strip of one output) the layer covers.
struct _PortScalerCalc_t {
  std::uint8_t slot_id;
  std::uint8_t output_id;     // connector
  std::uint8_t output_pos;    // port on its card
  std::uint16_t out_sub_num;  // zoom jobs used
  _MiddleModleCalcIn_t middle_in_para;
  std::uint16_t layer_out_hpos;  // where the layer part starts on the port
  std::uint16_t layer_out_vpos;
  _ZoomScalerIn_t zoom_scaler_in[LAYER_CALC_ZOOM_NUM];
  _ZoomScalerOut_t zoom_scaler_out[LAYER_CALC_ZOOM_NUM];
};

// The work area of one layer calculation (some 400 KB): allocated per calculation, never
// on the stack.
struct _LayerCalc_t {
  std::uint8_t valid_port_num;  // entries of port_scaler_calc
  std::uint16_t src_port_num;   // entries of shrink_in_para and shrink_out_para
  _PortScalerCalc_t port_scaler_calc[LAYER_CALC_PORT_NUM];
  _ShrinkScalerIn_t shrink_in_para[LAYER_CALC_SRC_NUM];
  _ShrinkScalerOut_t shrink_out_para[LAYER_CALC_SRC_NUM];
  _MiddleCalcIn_t middle_calc_param_in;
  _MiddleCalcOut_t middle_calc_param_out;
};
static_assert(LAYER_CALC_PORT_NUM <= 255 && LAYER_CALC_SRC_NUM <= LAYER_CALC_ZOOM_NUM,
              "the port count is a byte and a port holds a job per source part");

// --- The split analysis core ---

// TT_OK, or TT_ERROR_FRONT_IN_PARM with `out` untouched (a zero size, an effective output of
// 1, a cell that would need a zero step, a cell whose first output sample no step count
// within 32 bits reaches).
int DDRFrontSplit(const DDR_FRONT_SPLIT_PARM_IN *in, DDR_FRONT_SPLIT_PARM_OUT *out);
// TT_OK, or TT_ERROR_FRONT_IN_PARM with `out` untouched (a zero size, an output of 1).
int DDRBackSplit(const DDR_BACK_SPLIT_PARM_IN *in, DDR_BACK_SPLIT_PARM_OUT *out);
// Both axes of one shrink or zoom job. A job an axis refuses comes out all zero, which the
// later stages take as empty. Always 0.
int HVShrinkAnalysisParm(const _ShrinkScalerIn_t *pshrink_in, _ShrinkScalerOut_t *pshrink_out);
int HVZoomAnalysisParm(const _ZoomScalerIn_t *pzoom_in, _ZoomScalerOut_t *pzoom_out);
// Places the first `src_num` parts in layer coordinates: 0, or 18 for a zero size, a part
// that would need a zero step or more parts than the records hold (parts done keep their
// values).
int HVMiddleCalcParmOne(const _MiddleCalcIn_t *in, _MiddleCalcOut_t *out, int src_num);
// The zoom jobs of one port into `pzoom_in` (one per source part that falls on the port's
// rectangle), their number at `psub_num`. Always 0.
int HVMiddleCalcParmTwo(_MiddleModleCalcIn_t middle_in_para, _ZoomScalerIn_t *pzoom_in,
                        std::uint16_t *psub_num, const _LayerCalc_t *calc);

// --- The normal-layer pipeline ---

// Places a normal layer, a cut layer or a layer of the multiviewer's AUX screen on its
// screen: 19 without screen or layer or when no work area can be had, 18 when the layer
// needs more source parts or ports than the work area holds or its shrink scalers cannot be
// placed (none left, or more cards or outputs than the layer's lists hold), else what the
// shrink-job stage refuses with, 0 otherwise. A refusal before the scaler stages leaves the
// layer's old scalers as they were; one of the shrink allocation leaves it holding none.
en_err_code CalcWinParam(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer,
                         Layer_Identi_t layer_Identi);
// The layer's source as shrink jobs. 17 for a screen source beyond the screens a layer can
// show, 18 for one with more parts than the work area holds, 19 for a missing argument;
// a source it cannot use gives no parts and 0.
en_err_code ShrinkParamCalc(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer,
                            _LayerCalc_t *calc);
// Sub-channel callback: one shrink job for one card strip of the source screen's output
// (parameter 1 the work area, 2 the layer). 19 for a missing pointer, 18 for a job beyond
// the work area.
en_err_code ForeachChannelShrinkParamCalc(BUSL_ScreenManage *stu, output_info_t outputInfo,
                                          output_channel_info_t channelInfo, void *parameter1,
                                          void *parameter2);
// The output ports the layer covers and their zoom jobs: 19 for a missing argument, 18 when
// the ports outnumber the work area's (the ports so far written, no more).
en_err_code SpiteCalc(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer, _LayerCalc_t *calc);
// Every zoom job of every port through its split. 0.
en_err_code ZoomParamCalc(_LayerCalc_t *calc);
// The distinct card slots of the ports, in order of first appearance, and their number;
// with no ports the number is left as it was. 0.
en_err_code _LayerCrossSlotCacl(std::uint8_t *pslot_num, std::uint8_t *slot_list,
                                const _LayerCalc_t *calc);

// --- The scaler stages the pipeline runs ---
// Every output card has 16 shrink scalers in two banks of 8 (0-7, 8-15), each with 4 zoom
// scalers, one per output position of the card. A layer's scene and its screen's
// PlayPGMIndex choose the bank; the multiviewer's AUX screen uses shrink scalers 12-15.
// Each card's pool (its slot's BUSL_ScalerManage) changes only under the pool's mutex,
// never two cards' at once, and no layer is recalculated while one is held.

inline constexpr int SCALER_BANK_NUM = 8;
inline constexpr int ZOOM_SCALER_NUM = 4;
// Card memory of shrink scaler s: 0x1000000 + (s AND 7) x 0xC00000 (s and s + 8 share it).
inline constexpr std::uint32_t SCALER_MEM_BASE = 0x1000000;
inline constexpr std::uint32_t SCALER_MEM_STEP = 0xC00000;

#pragma pack(push, 1)
// SHRINK_PARAM (54): one shrink scaler; card channel = the scaler (0-15). All zero: off.
struct _ShrinkScalerParam_t {
  std::uint32_t scaler_down_h_ratio;  // 16.16
  std::uint32_t scaler_down_v_ratio;
  std::uint32_t scaler_down_h_phase;  // 16.16
  std::uint32_t scaler_down_v_phase;
  std::uint16_t scaler_down_vin_h_disp;  // input size
  std::uint16_t scaler_down_vin_v_disp;
  std::uint16_t scaler_down_vout_h_disp;  // output size
  std::uint16_t scaler_down_vout_v_disp;
  std::uint16_t scaler_down_h_pos;  // first input column and line on the card's input lane
  std::uint16_t scaler_down_v_pos;
  std::uint16_t scaler_down_h_len;  // the input size again
  std::uint16_t scaler_down_v_len;
  std::uint8_t scaler_down_lut_sel;   // 0
  std::uint16_t scaler_down_wrh_len;  // memory line length: the output width up to 16
  std::uint32_t scaler_down_membase_addr;
  std::uint8_t scaler_down_alpha_off;       // 0
  std::uint8_t scaler_down_cutfill_type;    // 1 cut layer, 2 fill layer, 0 neither
  std::uint8_t scaler_down_cutfill_offset;  // 0, 1, 2, ... over the card's blocks of the layer
};

// The border part of a ZOOM_PARAM block.
struct _ScalerBorder_t {
  std::uint32_t scaler_border_h_step;  // types 3 and 5
  std::uint32_t scaler_border_v_step;
  std::uint16_t scaler_border_in_h_pos;  // the inner rectangle on the port
  std::uint16_t scaler_border_in_v_pos;
  std::uint16_t scaler_border_in_h_end;
  std::uint16_t scaler_border_in_v_end;
  std::uint32_t scaler_border_top_init_phase;
  std::uint32_t scaler_border_bottom_init_phase;
  std::uint32_t scaler_border_left_init_phase;
  std::uint32_t scaler_border_right_init_phase;
  std::uint32_t scaler_border_color;  // alpha << 24 | red << 16 | green << 8 | blue
  std::uint8_t scaler_border_en;
  std::uint8_t scaler_border_mode;  // 1 type 0, 2 type 3, 3 type 5, 0 otherwise
};

// ZOOM_PARAM (55): one zoom scaler; card channel = shrink scaler x 16 + zoom scaler. All
// zero: off.
struct _ZoomScalerParam_t {
  std::uint32_t scaler_up_h_ratio;  // 16.16
  std::uint32_t scaler_up_v_ratio;
  std::uint32_t scaler_up_h_phase;
  std::uint32_t scaler_up_v_phase;
  std::uint16_t scaler_up_vin_h_disp;  // read from memory
  std::uint16_t scaler_up_vin_v_disp;
  std::uint16_t scaler_up_vout_h_disp;  // onto the port
  std::uint16_t scaler_up_vout_v_disp;
  std::uint16_t scaler_up_h_pos;  // first output column and line on the port
  std::uint16_t scaler_up_v_pos;
  std::uint16_t scaler_up_wrh_len;         // line length of the shrunk picture
  std::uint16_t scaler_up_wrh_pos;         // first column read, in the shrunk picture
  std::uint32_t scaler_down_membase_addr;  // address of the first line read
  std::uint32_t scaler_up_image_color;     // red bits 22-31, green 10-21, blue 0-9
  std::uint8_t scaler_up_image_ctrl;       // bit 0 no source, bit 1 inverse, bits 2-3 flip
  std::uint8_t scaler_up_blend_en;
  std::uint8_t scaler_up_layer_alpha;  // 0-128
  std::uint8_t scaler_up_layer_pri;    // z-order
  std::uint16_t scaler_up_mask_h_pos;  // the visible part, relative to the job's output
  std::uint16_t scaler_up_mask_v_pos;
  std::uint16_t scaler_up_mask_h_end;
  std::uint16_t scaler_up_mask_v_end;
  _ScalerBorder_t border;
};
#pragma pack(pop)
static_assert(sizeof(_ShrinkScalerParam_t) == 42 && sizeof(_ZoomScalerParam_t) == 90 &&
              sizeof(_ScalerBorder_t) == 38);
static_assert(offsetof(_ShrinkScalerParam_t, scaler_down_lut_sel) == 32 &&
              offsetof(_ShrinkScalerParam_t, scaler_down_wrh_len) == 33 &&
              offsetof(_ShrinkScalerParam_t, scaler_down_membase_addr) == 35 &&
              offsetof(_ShrinkScalerParam_t, scaler_down_cutfill_type) == 40);
static_assert(offsetof(_ZoomScalerParam_t, scaler_down_membase_addr) == 32 &&
              offsetof(_ZoomScalerParam_t, scaler_up_image_ctrl) == 40 &&
              offsetof(_ZoomScalerParam_t, scaler_up_mask_h_pos) == 44 &&
              offsetof(_ZoomScalerParam_t, border) == 52 &&
              offsetof(_ZoomScalerParam_t, border.scaler_border_top_init_phase) == 68 &&
              offsetof(_ZoomScalerParam_t, border.scaler_border_color) == 84 &&
              offsetof(_ZoomScalerParam_t, border.scaler_border_mode) == 89);

// A run of free shrink scalers, indices relative to the region searched.
struct empty_scaler_space_stru_t {
  std::uint8_t start;
  std::uint8_t end;
  std::uint8_t length;
};
using empty_scaler_space_t = empty_scaler_space_stru_t;

// Unbinds the layer from its shrink and zoom scalers on every card of its slot list (the
// bank of `layer_stata`; 12-15 for an AUX layer in the program), sends the all-zero blocks
// of those that come free and empties the layer's slot and output lists. 19 for a missing
// argument, else 0.
en_err_code LayerScalerChannalRelaese(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer,
                                      _en_Layer_Status_t layer_stata);
// Binds, on every card the layer's ports reach, a shrink scaler of the scene's bank to each
// source part the card needs and sends its block. 19 for a missing argument; 18 when a card
// lacks scalers, when the layer would need more cards or outputs than its lists hold, or for
// a layer copy (copy_layer_id naming a layer; 0xFF for none). A refusal leaves the layer
// bound to nothing.
en_err_code ShrinkScalerChannalApply(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer,
                                     _LayerCalc_t *calc, std::uint8_t copy_layer_id,
                                     _en_Layer_Status_t layer_stata);
// Binds `src_num` free scalers of one card's bank (start_id 0 or 8) to the parts of
// `src_part_list`, with the cut&fill placement, the scaler of each part into `psrc_list`.
// 0 (also when nothing is asked, or for a slot or bank start outside the chassis: nothing is
// bound then), 17 with nothing bound (scaler_less set on layer and screen when the bank
// has too few free scalers), or 19 for a null argument.
en_err_code _ShrinkPoolApply(BUSL_ScreenManage *pScreen, std::uint8_t slot_id,
                             BUSL_LayerManage *pLayer, std::uint8_t src_num,
                             const std::uint8_t *src_part_list, std::uint8_t start_id,
                             std::uint8_t *psrc_list);
// A run of `n_need_res` adjacent free scalers for a fill layer in [n_start_id, n_start_id +
// n_sort_length) of the card, recalculating the layers in the way when the free ones are
// scattered (at most seven nested attempts). 0 with the run (relative to the region), 17 or
// 18 when none can be made, 19 for a missing argument or screen.
en_err_code apply_cutfill_shrink_scaler(BUSL_ScreenManage *p_screen_manage,
                                        BUSL_LayerManage *p_fill_layer, std::uint8_t slot_id,
                                        std::uint8_t n_start_id, std::uint8_t n_sort_length,
                                        std::uint8_t n_need_res,
                                        empty_scaler_space_t *p_target_space,
                                        std::uint8_t call_depth);
// The first run of `n_need_space` free entries (0 free, else bound) among the first
// `n_find_length` (1-8); false when there is none.
bool find_empty_shrink_scaler_space(const std::uint8_t *arr_scaler_bind, std::uint8_t n_find_length,
                                    std::uint8_t n_need_space,
                                    empty_scaler_space_t *p_target_space);
// One SHRINK_PARAM block to a card: the card's answer, or 18 for a slot outside the chassis
// or a scaler above 15.
en_err_code ShrinkScalerParamSend(std::uint8_t slot_id, std::uint8_t scaler_id,
                                  _ShrinkScalerParam_t shrink_param);

// Binds, for every zoom job of every port, the zoom scaler at the port's position of the
// shrink scaler that holds the job's part, and sends its block; the layer's output list
// names them. 17 for a layer id above the chassis's or a zoom scaler found bound (the
// blocks sent stay), 18 when the output list would overflow, 19 for a null argument,
// else 0. At most 8 jobs of a port are taken.
en_err_code ZoomScalerChannalApply(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer,
                                   _LayerCalc_t *calc, _en_Layer_Status_t layer_stata);
// The block's scaling and position from zoom job `sub_port_id` of port `output_port_id`,
// the jobs mirrored for a horizontal flip. 0.
int _ZoomParamConvert(std::uint8_t output_port_id, std::uint16_t sub_port_id,
                      _ZoomScalerParam_t *pzoom_param, const _LayerCalc_t *calc,
                      std::uint8_t fliptype);
// The block's visible part under the layer's mask. 0.
int _MaskParamCalc(std::uint8_t output_port_id, std::uint16_t sub_port_id,
                   const BUSL_LayerManage *pLayer, _ZoomScalerParam_t *pzoom_param,
                   const _LayerCalc_t *calc);
// The block's border part; 0, or what the border getter refuses with.
int _BorderParamCalc(std::uint8_t output_port_id, std::uint16_t sub_port_id,
                     const BUSL_LayerManage *pLayer, _ZoomScalerParam_t *zoom_param,
                     const _LayerCalc_t *calc);
// One ZOOM_PARAM block to a card: the card's answer, or 18 for a slot outside the chassis,
// a shrink scaler above 15 or a zoom scaler above 3.
en_err_code ZoomScalerParamSend(std::uint8_t slot_id, std::uint8_t shrink_scaler_id,
                                std::uint8_t zoom_scaler_id, _ZoomScalerParam_t zoom_param);

// Routes the source's lanes (an input's, or the output cards' of a screen shown) to the
// shrink scalers the layer holds for each part. 19 for a missing source screen, 18 for a
// source it cannot route (an empty one), 17 when the source gives no part, else 0.
en_err_code SwitchCrossPoint(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer,
                             _LayerCalc_t *calc, _en_Layer_Status_t layer_stata);

// Where tests make those stages answer instead (to see which ran and with what), and where
// the work area comes from (to make its allocation fail).
struct BUSL_SplitStageHooks {
  std::function<en_err_code(BUSL_LayerManage &, _en_Layer_Status_t)> LayerScalerChannalRelaese;
  std::function<en_err_code(BUSL_LayerManage &, const _LayerCalc_t &, std::uint8_t,
                            _en_Layer_Status_t)>
      ShrinkScalerChannalApply;
  std::function<en_err_code(BUSL_LayerManage &, const _LayerCalc_t &, _en_Layer_Status_t)>
      ZoomScalerChannalApply;
  std::function<en_err_code(BUSL_LayerManage &, const _LayerCalc_t &, _en_Layer_Status_t)>
      SwitchCrossPoint;
  void *(*alloc)(std::size_t size) = nullptr;  // none: MIO_Malloc
};
extern BUSL_SplitStageHooks g_split_stage_hooks;

// --- The AUX-screen pipeline (BUSL_HVSplitAux.cpp) ---
// The AUX card (slot AUX_SLOT) has a scaler set of its own, kept in its slot's
// BUSL_ScalerManage::AuxScalerInfo: 16 shrink scalers writing a layer's source into the
// card's memory and 4 zoom scalers reading it back, one per AUX connector. An AUX screen
// owns as many consecutive 8 MB memory blocks as it has outputs, used as four frame buffers
// of a quarter each. One program layer per AUX screen: a calculation or a release frees
// every AUX scaler and block of its screen first. The bindings and the blocks change under
// the AUX slot's scaler mutex.

inline constexpr int AUX_SHRINK_SCALER_NUM = 16;
inline constexpr int AUX_ZOOM_SCALER_NUM = 4;
inline constexpr std::uint32_t AUX_DDR_BLOCK_SIZE = 0x800000;
inline constexpr int AUX_FRAME_BUFFER_NUM = 4;

#pragma pack(push, 1)
// SHRINK_PARAM (54) to the AUX card; card channel = the AUX shrink scaler. All zero: off.
struct _AUXShrinkScalerParam_t {
  std::uint16_t scaler_down_vin_h_disp;  // input size
  std::uint16_t scaler_down_vin_v_disp;
  std::uint16_t scaler_down_vout_h_disp;  // output size
  std::uint16_t scaler_down_vout_v_disp;
  std::uint32_t scaler_down_h_ratio;  // 16.16
  std::uint32_t scaler_down_v_ratio;
  std::uint32_t scaler_down_h_phase;
  std::uint32_t scaler_down_v_phase;
  std::uint8_t scaler_down_lut_sel;  // 0
  std::uint16_t scaler_down_crop_x;  // first source column and line taken
  std::uint16_t scaler_down_crop_y;
  std::uint16_t scaler_down_crop_width;  // the input size again
  std::uint16_t scaler_down_crop_height;
  std::uint32_t scaler_down_membase_addr0;  // the part's first output pixel in frames 0-3
  std::uint32_t scaler_down_membase_addr1;
  std::uint32_t scaler_down_membase_addr2;
  std::uint32_t scaler_down_membase_addr3;
  std::uint16_t scaler_down_wrh_len;  // the picture's pitch in memory
  std::uint16_t scaler_down_ddr_pos;  // first output column of the part
  std::uint8_t scaler_down_inf_sel;   // bit c: AUX connector c shows the screen
};

// ZOOM_PARAM (55) to the AUX card; card channel = the AUX zoom scaler (its connector). All
// zero: off.
struct _AUXZoomScalerParam_t {
  std::uint16_t scaler_up_vin_h_disp;  // read from memory
  std::uint16_t scaler_up_vin_v_disp;
  std::uint16_t scaler_up_vout_h_disp;  // onto the output
  std::uint16_t scaler_up_vout_v_disp;
  std::uint32_t scaler_up_h_ratio;  // 16.16
  std::uint32_t scaler_up_v_ratio;
  std::uint32_t scaler_up_h_phase;
  std::uint32_t scaler_up_v_phase;
  std::uint8_t scaler_up_lut_sel;         // 0
  std::uint32_t scaler_up_membase_addr0;  // first pixel read, in frames 0-3
  std::uint32_t scaler_up_membase_addr1;
  std::uint32_t scaler_up_membase_addr2;
  std::uint32_t scaler_up_membase_addr3;
  std::uint16_t scaler_up_wrh_len;  // the picture's pitch in memory
  std::uint16_t scaler_up_wrh_pos;  // first column read
  std::uint16_t scaler_up_h_pos;    // output column and line where the picture starts
  std::uint16_t scaler_up_v_pos;
};
#pragma pack(pop)
static_assert(sizeof(_AUXShrinkScalerParam_t) == 54 && sizeof(_AUXZoomScalerParam_t) == 49);
static_assert(offsetof(_AUXShrinkScalerParam_t, scaler_down_h_ratio) == 8 &&
              offsetof(_AUXShrinkScalerParam_t, scaler_down_v_phase) == 20 &&
              offsetof(_AUXShrinkScalerParam_t, scaler_down_lut_sel) == 24 &&
              offsetof(_AUXShrinkScalerParam_t, scaler_down_crop_x) == 25 &&
              offsetof(_AUXShrinkScalerParam_t, scaler_down_crop_height) == 31 &&
              offsetof(_AUXShrinkScalerParam_t, scaler_down_membase_addr0) == 33 &&
              offsetof(_AUXShrinkScalerParam_t, scaler_down_membase_addr3) == 45 &&
              offsetof(_AUXShrinkScalerParam_t, scaler_down_wrh_len) == 49 &&
              offsetof(_AUXShrinkScalerParam_t, scaler_down_ddr_pos) == 51 &&
              offsetof(_AUXShrinkScalerParam_t, scaler_down_inf_sel) == 53);
static_assert(offsetof(_AUXZoomScalerParam_t, scaler_up_h_ratio) == 8 &&
              offsetof(_AUXZoomScalerParam_t, scaler_up_v_phase) == 20 &&
              offsetof(_AUXZoomScalerParam_t, scaler_up_lut_sel) == 24 &&
              offsetof(_AUXZoomScalerParam_t, scaler_up_membase_addr0) == 25 &&
              offsetof(_AUXZoomScalerParam_t, scaler_up_membase_addr3) == 37 &&
              offsetof(_AUXZoomScalerParam_t, scaler_up_wrh_len) == 41 &&
              offsetof(_AUXZoomScalerParam_t, scaler_up_wrh_pos) == 43 &&
              offsetof(_AUXZoomScalerParam_t, scaler_up_h_pos) == 45 &&
              offsetof(_AUXZoomScalerParam_t, scaler_up_v_pos) == 47);

// Places a program-scene layer of an AUX screen (not the multiviewer's) on the AUX card:
// 19 without screen or layer, for a layer not of an AUX screen or when no work area can be
// had; 18 for a layer outside the program scene, or when its shrink scalers or the screen's
// memory cannot be had (the call then leaves the screen holding no AUX scaler and sends no
// zoom block and no route); else what the source's shrink jobs are refused with, 0
// otherwise.
en_err_code AuxCalcWinParam(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer,
                            Layer_Identi_t layer_Identi);
// The AUX outputs the layer's window covers, one port with one zoom job each. 18 without
// screen, layer or work area, or when the ports outnumber the work area's; the window
// getter's refusal; else 0.
en_err_code AUX_SpiteCalc(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer, _LayerCalc_t *calc);
// Every AUX shrink and zoom scaler bound to the layer's screen gets its all-zero block and
// comes free, the screen's memory blocks too; the layer's output list is emptied. 18
// without screen or layer, for a screen that is not an AUX screen or a status other than
// the program's; else 0.
en_err_code AUXLayerScalerChannalRelaese(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer,
                                         _en_Layer_Status_t layer_stata);
// Binds the first `src_num` free AUX shrink scalers, ascending, to parts 0 to src_num - 1
// of the layer, the scaler of part k into psrc_list[k]. 18 with nothing bound when fewer
// are free (or none is asked, or without a list or the AUX pool); else 0.
en_err_code _AUXShrinkPoolAlloc(std::uint8_t screen_id, std::uint8_t layer_id,
                                _en_Layer_Status_t layer_status, std::uint8_t src_num,
                                std::uint8_t *psrc_list);
// Binds a shrink scaler per source part, gives the screen its memory and sends each part's
// block. 18 without screen, layer or work area, for a screen that is not an AUX screen, or
// when the scalers or the memory cannot be had (nothing then stays bound); else 0.
// copy_layer_id is not used (0xFF).
en_err_code AUXShrinkScalerChannalApply(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer,
                                        _LayerCalc_t *calc, std::uint8_t copy_layer_id,
                                        _en_Layer_Status_t layer_stata);
// Binds to each port of the work area the zoom scaler of its connector, bound before or
// not, the scaler of port k into psrc_list[k]. 18 with nothing bound for 5 or more ports, a
// connector above 3, or without a list, work area or the AUX pool; else 0.
en_err_code _AUXZoomPoolAlloc(std::uint8_t screen_id, std::uint8_t layer_id, std::uint8_t src_num,
                              std::uint8_t *psrc_list, const _LayerCalc_t *calc);
// Binds the ports' zoom scalers and sends their blocks; the layer's output list names them.
// 18 without screen, layer or work area, when the screen has no memory (nothing bound then)
// or the zoom scalers cannot be bound; else 0.
en_err_code AUXZoomScalerChannalApply(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer,
                                      _LayerCalc_t *calc, _en_Layer_Status_t layer_stata);
// One block to AUX shrink scaler (below 16) or zoom scaler (below 4): the card's answer, or
// 18 for an index beyond the card's.
en_err_code AUXShrinkScalerParamSend(std::uint8_t scaler_id, _AUXShrinkScalerParam_t shrink_param);
en_err_code AUXZoomScalerParamSend(std::uint8_t scaler_id, _AUXZoomScalerParam_t zoom_param);
// Routes the source's lanes (an input connector's, or the output cards' of a normal screen
// shown) to the AUX shrink scalers the layer holds for each part. 18 for an empty or unknown
// source or one that gives no part, 19 for a missing argument or source screen, else 0.
en_err_code AUXSwitchCrossPoint(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer,
                                _LayerCalc_t *calc, _en_Layer_Status_t layer_stata);
// The frame memory around a change of the layer's screen: type 0 erases its first three
// frame buffers and remembers the last one for that screen; any other type erases what the
// screen's last type 0 remembered. Nothing for a screen without memory.
void Aux_ddr_use_ease(BUSL_LayerManage *pLayer, std::uint8_t ddr_type);
// Erases the screen's last frame buffer five times, after a take unfroze it: 19 for a
// missing screen, one that is not an AUX screen or the multiviewer's; else 0.
en_err_code AuxFreezeDdrClean(BUSL_ScreenManage *pScreen, _en_Layer_Status_t layer_stata);

// --- Background layers (BUSL_HVSplitBkg.cpp) ---
// A background image already in card memory, stretched over the screen window by each
// output card's own background scaler into a buffer per output channel that the card's
// background compositor then shows; two buffers per channel, the one not on air written.

// Computes and sends everything for one background layer; its address's scene selects the
// bank.
en_err_code BKG_CalcPara_New(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer,
                             Layer_Identi_t layer_identi);
// Switches off every compositor channel the layer was last written to.
en_err_code BKGConfigInfoRelease(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer);

// --- Logo layers (BUSL_HVSplitLogo.cpp) ---
// A logo image already in card memory, laid unscaled by the output cards' logo blenders
// over the output channels its window covers.

// Each output channel's canvas is a box: the channel with LOGO_BOX_MARGIN pixels on every
// side. The work area is sized by the chassis: a box per screen output, SPLIT_CELL_NUM
// parts per axis, a card record per output slot with one inside part per channel.

inline constexpr int LOGO_BOX_MARGIN = 4;
inline constexpr int LOGO_CARD_PART_NUM = 4;
// Blender layer numbers: channel c of bank b is c + LOGO_BANK_LAYER_STEP x b.
inline constexpr int LOGO_BANK_LAYER_STEP = 4;
inline constexpr std::uint8_t LOGO_GLOBAL_ALPHA = 128;
static_assert(OUTPUT_SLOT_NUM * LOGO_CARD_PART_NUM <= SCREEN_OUTPUT_NUM,
              "every inside part of every card has a blender entry");

// One output channel's canvas in screen coordinates (margins included).
struct _box_info_t {
  std::int32_t x, y;
  std::int32_t h_width, v_height;
  std::uint32_t interfaceId;
  std::uint8_t slot_id;
  std::uint8_t intf_pos;                        // the card channel
  std::int32_t crop_x, crop_y, crop_w, crop_h;  // 0
};
// The layer window, the boxes it is cut against, the screen window and the image size.
struct _Layer_Spilit_InParam_t {
  std::int32_t x, y, h, v;
  std::uint8_t box_num;
  _box_info_t box[SCREEN_OUTPUT_NUM];
  std::int32_t h_res, v_res;
  std::int32_t src_h, src_v;
  std::int32_t src_x, src_y;  // 0
};
// Running part counts of one split.
struct _Scaler_Num_t {
  std::uint8_t hscaler_num;
  std::uint8_t vscaler_num;
};
// The layer cut against one box, per axis: each part's start relative to the box
// (negative left of it), its start inside the box, its size and the box's output.
struct _split_sub_pos_size_t {
  std::int32_t out_sub_width[SPLIT_CELL_NUM];
  std::int32_t out_sub_height[SPLIT_CELL_NUM];
  std::int32_t out_sub_h_pos[SPLIT_CELL_NUM];
  std::int32_t out_sub_v_pos[SPLIT_CELL_NUM];
  std::int32_t out_sub_x[SPLIT_CELL_NUM];
  std::int32_t out_sub_y[SPLIT_CELL_NUM];
  std::uint32_t out_sub_interface_id_x[SPLIT_CELL_NUM];
  std::uint32_t out_sub_interface_id_y[SPLIT_CELL_NUM];
  std::uint8_t out_sub_intf_pos_x[SPLIT_CELL_NUM];
  std::uint8_t out_sub_intf_pos_y[SPLIT_CELL_NUM];
};
// The image rectangle read and the layer window it goes to.
struct _RecScaler_InParam_t {
  std::int32_t src_x, src_y, src_width, src_height;
  std::int32_t layer_x, layer_y, layer_width, layer_height;
};
// Where the image's parts start and how large they are.
struct _RecScaler_OutParam_t {
  std::uint8_t h_num, v_num;
  std::int32_t h_pos[SPLIT_CELL_NUM], width[SPLIT_CELL_NUM];
  std::int32_t v_pos[SPLIT_CELL_NUM], height[SPLIT_CELL_NUM];
};
struct _OutScaler_InParam_t {
  std::int32_t src_x, src_y, src_width, src_height;
  std::int32_t layer_x, layer_y, layer_width, layer_height;
  const _split_sub_pos_size_t *split;  // the box's parts
};

// The split analysis: an input size resampled to an output size cut into parts.
struct N_SCALER_PARM_T {
  std::int32_t coeff_lut_sel;
  std::int32_t init_v_phase, init_h_phase;  // 6 fraction bits
  std::int32_t scaler_h_num, scaler_v_num;
  std::int32_t in_width, in_height;
  std::int32_t out_width, out_height;
  std::int32_t out_sub_width[SPLIT_CELL_NUM];
  std::int32_t out_sub_height[SPLIT_CELL_NUM];
};
// Per part: where its input starts and how much it reads, what it writes, and the output
// samples before its own that it repeats (the first part none).
struct N_SCALER_T {
  std::int64_t h_ratio, v_ratio;  // 16.16
  std::int32_t coeff_lut_sel;
  std::int32_t init_h_phase[SPLIT_CELL_NUM];  // 16.16 fraction
  std::int32_t vin_h_disp[SPLIT_CELL_NUM];
  std::int32_t vout_h_disp[SPLIT_CELL_NUM];
  std::int32_t vin_start_h_pos[SPLIT_CELL_NUM];
  std::int32_t lft_pix_unvld_num[SPLIT_CELL_NUM];
  std::int32_t vout_start_h_pos[SPLIT_CELL_NUM];
  std::int32_t init_v_phase[SPLIT_CELL_NUM];
  std::int32_t vin_v_disp[SPLIT_CELL_NUM];
  std::int32_t vout_v_disp[SPLIT_CELL_NUM];
  std::int32_t vin_start_v_pos[SPLIT_CELL_NUM];
  std::int32_t top_line_unvld_num[SPLIT_CELL_NUM];
  std::int32_t vout_start_v_pos[SPLIT_CELL_NUM];
};

// One box's calculation.
struct ScalerAllParam_T {
  _split_sub_pos_size_t Split_outparam;
  _RecScaler_InParam_t RecScaler_InParam;
  _RecScaler_OutParam_t RecScaler_OutParam;
  _OutScaler_InParam_t OutScaler_InParam;
  _Scaler_Num_t tmp_zoom_scaler_num;
  N_SCALER_PARM_T HVS_In_Shrink_Para;
  N_SCALER_PARM_T HVS_In_Zoom_Para;
  N_SCALER_T HVS_Out_Shrink_Para;
  N_SCALER_T HVS_Out_Zoom_Para;
};

struct _interface_pos_t {
  std::uint8_t slot_id;
  std::uint8_t interface_pos;
};
struct _Scaler_Calc_InParam_t {
  std::int32_t h_res, v_res;
  std::uint8_t vpu_src_type;  // the bank
  _interface_pos_t *vpu_used_intf;
  std::uint8_t src_cap;
  std::int32_t src_h, src_v;
};

#pragma pack(push, 1)
// LOGO_PGM_BLENDER (30) or LOGO_PVW_BLENDER (31) to one output channel: the rectangle of
// the image read and where it lies on the channel's canvas. A release is all zero but
// layer_no.
struct logo_blender_info_t {
  std::uint8_t layer_no;           // channel, + 4 for bank 1
  std::uint8_t layer_mix_type;     // 0
  std::uint32_t logo_membaseaddr;  // the first pixel read
  std::uint16_t logo_hinpos;
  std::uint16_t logo_hindisp;
  std::uint16_t logo_htotal;  // image width
  std::uint16_t logo_vinpos;
  std::uint16_t logo_vindisp;
  std::uint16_t logo_vtotal;  // image height
  std::uint8_t logo_configure_done;
  std::uint8_t logo_global_alpha;
  std::uint16_t logo_hori_pos;  // on the canvas, end exclusive
  std::uint16_t logo_vert_pos;
  std::uint16_t logo_hori_end;
  std::uint16_t logo_vert_end;
  std::uint8_t logo_en;
};
#pragma pack(pop)
static_assert(sizeof(logo_blender_info_t) == 29);
static_assert(offsetof(logo_blender_info_t, logo_membaseaddr) == 2 &&
              offsetof(logo_blender_info_t, logo_hinpos) == 6 &&
              offsetof(logo_blender_info_t, logo_hindisp) == 8 &&
              offsetof(logo_blender_info_t, logo_htotal) == 10 &&
              offsetof(logo_blender_info_t, logo_vinpos) == 12 &&
              offsetof(logo_blender_info_t, logo_vindisp) == 14 &&
              offsetof(logo_blender_info_t, logo_vtotal) == 16 &&
              offsetof(logo_blender_info_t, logo_configure_done) == 18 &&
              offsetof(logo_blender_info_t, logo_global_alpha) == 19 &&
              offsetof(logo_blender_info_t, logo_hori_pos) == 20 &&
              offsetof(logo_blender_info_t, logo_vert_pos) == 22 &&
              offsetof(logo_blender_info_t, logo_hori_end) == 24 &&
              offsetof(logo_blender_info_t, logo_vert_end) == 26 &&
              offsetof(logo_blender_info_t, logo_en) == 28);

struct _Image_Calc_OutParam_t {
  logo_blender_info_t logo_blender[SCREEN_OUTPUT_NUM];
  std::uint8_t used_blender_num;
};
// The output cards the layer shows on, in order of first meeting.
struct split_crosscard_info {
  std::uint8_t cross_card_num;
  std::uint8_t cross_card_slot[OUTPUT_SLOT_NUM];
};
struct split_part_scaler_t {
  std::uint8_t h, v;  // part indices of the box
};
// One output card's inside parts (indexed by slot - OUTPUT_SLOT_FIRST).
struct split_card_info {
  std::uint8_t slot_id;
  std::uint8_t part_num;
  std::uint8_t intf_num;
  std::uint8_t part_intf[LOGO_CARD_PART_NUM];
  split_part_scaler_t part_scaler[LOGO_CARD_PART_NUM];
  std::uint8_t box_index[LOGO_CARD_PART_NUM];
};

// The work area of one logo calculation: allocated per call (through the split stages'
// allocator), zeroed, freed on every return.
struct ScalerAllParam_forBox_T {
  _Layer_Spilit_InParam_t Split_inparam;
  _Scaler_Num_t tmp_shrink_scaler_num;
  _Scaler_Calc_InParam_t Scaler_calc_inparam;
  _Image_Calc_OutParam_t Image_Calc_OutParam;
  ScalerAllParam_T ScalerAllParam_forBox[SCREEN_OUTPUT_NUM];
  _interface_pos_t Out_intf_list[SCREEN_OUTPUT_NUM];
  split_crosscard_info Split_Cross_Card_Info;
  split_card_info Split_Card_Info[OUTPUT_SLOT_NUM];
};

// Cuts the layer's window against every output channel of the screen, switches off the
// blenders of its last calculation and writes one blender block per channel it shows on.
// 19 without screen, layer or logo file; 18 for a source that is no logo, no work area, a
// layer in neither scene, an empty window, screen window or image, or a screen beyond the
// work area (an output outside the output slots, more channels than boxes, more than four
// parts on one card): all before any card write. Holds "rwlock_File" for reading
// throughout. The blocks' write results are not looked at.
en_err_code Logo_CalcPara(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer,
                          Layer_Identi_t layer_identi);
// Sub-channel callback: appends the channel's canvas as a box of the work area (parameter
// 1). 19 without screen or work area; 18, with nothing appended, for an output outside the
// output slots or a box beyond the work area's, also written to parameter 2 (an
// en_err_code, may be null).
en_err_code _ForeachSubChannelGetInfo(BUSL_ScreenManage *pScreen, output_info_t outputInfo,
                                      output_channel_info_t channelInfo, void *parameter1,
                                      void *parameter2);
// The layer window cut against box `box_index` into parts appended at the running counts:
// 0; 18, with nothing appended, when the layer does not meet the box, for a box beyond the
// boxes, or when the parts would pass SPLIT_CELL_NUM on an axis; 19 for a missing pointer.
en_err_code LayerSplitParamCalc(const _Layer_Spilit_InParam_t *in, _split_sub_pos_size_t *out,
                                _Scaler_Num_t *num, std::uint8_t box_index);
// The image cut into parts by the capacity (SL 1 x 1, DL 2 x 1, 4K 4 x 1) and shrunk to the
// window: 1; 18 for another capacity or what the split analysis refuses, 19 for a missing
// pointer.
int RecSplitParamCalc(const _RecScaler_InParam_t *in, _RecScaler_OutParam_t *out,
                      _Scaler_Num_t *num, en_intreaface_capacity_mode src_cap,
                      ScalerAllParam_T *box);
// The shrunk image enlarged to the window, cut as the box's parts: 1; 18 for a shrink of
// ratio 0 or what the split analysis refuses, 19 for a missing pointer. src_cap is not
// used.
int OutSplitParamCalc(const _OutScaler_InParam_t *in, _Scaler_Num_t *num,
                      en_intreaface_capacity_mode src_cap, ScalerAllParam_T *box);
// Both axes in 16.16 held in 64 bits: 0; 18 (with the result cleared) for a size of 0 or
// less, a part count outside 1 to SPLIT_CELL_NUM, a part of size 0 or less, parts that do
// not add up to the output, a phase outside [0, 1), a ratio of 0 or a missing pointer.
en_err_code HVSplitAnalysisParm(const N_SCALER_PARM_T *in, N_SCALER_T *out);
// A release block for every used entry of the list, to bank 0's or bank 1's blender.
void ReleaseLogoSrc(layer_Scaler_info_t info, std::uint8_t bank);
// The output cards with a part inside one of their boxes, in order of first meeting: 0; 1
// without screen or work area.
int SplitCrossCardCount(BUSL_ScreenManage *pScreen, ScalerAllParam_forBox_T *work);
// The blocks of every inside part, and the layer's list of them: 0; 19 without screen,
// layer, work area or logo file; 18, with the layer's list untouched, for more than four
// parts on one card.
en_err_code _Image_BlenderParamConvert(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer,
                                       ScalerAllParam_forBox_T *work);
// Every block of the list to its card: 0 (the write results are not looked at), 19 without
// the list.
en_err_code ImageBlenderParam_Send2Subcard(const _Image_Calc_OutParam_t *blenders,
                                           const _interface_pos_t *intf_list,
                                           en_func_module func_code,
                                           const ScalerAllParam_forBox_T *work);
// Switches off the blenders of the layer's last calculation, in the bank of its scene: 19
// without screen or layer; 18, with nothing sent and the list kept, for a layer in neither
// scene; else 0 (the write results are not looked at).
en_err_code LogoScalerChannalRelaese(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer);
