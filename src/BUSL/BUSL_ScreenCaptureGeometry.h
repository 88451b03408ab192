// Where a screen's picture lies in its output cards' memory: the ports (card sub-channel
// and the screen rectangle it holds), the horizontal bands within which the set of
// ports does not change, and the part of a picture line each port fills. Computation
// only: LiveCaptureInit reads the screen and the slot and connector records, the rest
// works on the records it is handed and writes to no card.
#pragma once

#include <cstdint>

#include "BUSL_DeviceTypes.h"
#include "BUSL_ScreenManage.h"
#include "Chassis.h"
#include "MIO_ErrCode.h"

// One port: a card sub-channel and the rectangle of the screen it holds (relative to the
// screen origin). In a band port res_v_start is the band's first line inside the port and
// res_v_width the band height.
struct SL_PORT_T {
  std::uint8_t SlotId;
  std::uint16_t ModeId;
  std::uint8_t Channel;
  std::uint8_t Zoder;
  std::uint32_t res_h_start;
  std::uint32_t res_v_start;
  std::uint32_t res_h_width;
  std::uint32_t res_v_width;
};

// At most one port per screen output place; every port gives two band edges.
inline constexpr int CAPTURE_PORT_NUM = SCREEN_OUTPUT_NUM;
inline constexpr int CAPTURE_EDGE_NUM = 2 * CAPTURE_PORT_NUM;
// Card sub-channels per output slot.
inline constexpr int CAPTURE_CHANNEL_NUM = 4;

// The work record of one capture, zeroed before use.
struct LIVECAPTURE_T {
  std::uint32_t tick_ms;
  std::uint32_t hres_start;
  std::uint32_t vres_start;
  std::uint32_t hres_width;  // the mosaic window
  std::uint32_t vres_width;
  std::uint32_t ptr_hres_read;
  std::uint32_t ptr_vres_read;
  std::uint32_t nums_Interface;
  SL_PORT_T sl_port[CAPTURE_PORT_NUM];
  SL_PORT_T retangle[CAPTURE_PORT_NUM];
  std::uint32_t retangle_port_num;
  std::uint32_t retangle_start[CAPTURE_EDGE_NUM];
  std::uint32_t retangle_start_num;
  std::uint32_t zoom_ratio;
  std::uint32_t bytes_deal;
};

// What the geometry reads of one screen output.
struct capture_output_t {
  output_info_t info;  // raster position and size, crop
  std::uint8_t slot;
  std::uint8_t connector;
  std::uint16_t model;                    // the connector record's card model
  en_intreaface_capacity_mode capacity;   // the slot record's connector capacity
  en_intreaface_choose_mode choose_mode;  // the card's interface mode
};

// The card sub-channel of sub-channel s of an output split N ways (BUSL_CapacityStrips); 18 when
// the numbering leaves 0-3 (a dual-link or 4K output on a connector the card pairs otherwise), *ch
// untouched.
en_err_code BUSL_CaptureSubChannel(const capture_output_t &out, std::uint8_t N, std::uint8_t s,
                                   std::uint8_t *ch);
// The vertical strips a cropped output's raster is cut into: 4 on a 4K connector of the
// 4-strip models, else 2.
std::uint32_t BUSL_CaptureStripCount(const capture_output_t &out);

// The visible part of strip j of the output, x in strip coordinates; all 0 for a strip
// the output does not have.
void GetCropInfo(const capture_output_t &out, std::uint8_t j, std::uint32_t *x, std::uint32_t *y,
                 std::uint32_t *width, std::uint32_t *height);
// Appends the port of strip port_id of a cropped output on sub-channel `channel`, or
// nothing when the strip shows no part of the screen; 19 when the list is full.
en_err_code UpdatePortCropInfo(LIVECAPTURE_T *param, const capture_output_t &out, int screen_x,
                               int screen_y, std::uint8_t channel, std::uint8_t port_id);
// The record and port list from the outputs in mosaic order. 19 without a record or zoom
// ratio 0 or when the ports outgrow the list, 18 for a sub-channel outside 0-3; a refused
// record holds no ports.
en_err_code BUSL_CaptureBuildPorts(LIVECAPTURE_T *param, const capture_output_t *outs, int num,
                                   std::uint32_t window_w, std::uint32_t window_h, int screen_x,
                                   int screen_y, std::uint8_t N, std::uint32_t zoom);
// The outputs of the screen as the geometry reads them; 1 for an output id out of range,
// 19 without a manager.
en_err_code BUSL_CaptureOutputs(BUSL_ScreenManage *stu, capture_output_t *outs, int *num);
// BUSL_CaptureBuildPorts over the screen's outputs and mosaic window, zoom from the
// request; 19 for a missing record or screen.
en_err_code LiveCaptureInit(LIVECAPTURE_T *param, BUSL_ScreenManage *stu, std::uint8_t screenType,
                            const PgmCaptureFileInfo_t &request);
// Stable ascending order by Zoder.
en_err_code SortInterfaceRange(LIVECAPTURE_T *param);
// The distinct top and bottom edges of the ports, ascending.
en_err_code GetVerticalRetangleStart(LIVECAPTURE_T *param);
// The ports that span the band [line_start, line_end) as band ports; 19 for a band
// outside the picture.
en_err_code UpdateReadRetanglePort(LIVECAPTURE_T *param, std::uint32_t line_start,
                                   std::uint32_t line_end);

// One port's piece of a picture line, in bytes. The stream gives `stream` bytes for it;
// bytes [skip, skip + copy) of those land at `dst`. When the zoom ratio does not divide
// the port's width, the last streamed pixel is repeated right after the piece (at
// `repeat_dst` when `repeat`). Whatever would fall outside the line is dropped.
struct capture_piece_t {
  std::uint32_t stream;
  std::uint32_t skip;
  std::uint32_t copy;
  std::uint32_t dst;
  bool repeat;
  std::uint32_t repeat_dst;
};
capture_piece_t BUSL_CapturePiece(const SL_PORT_T &port, std::uint32_t zoom,
                                  std::uint32_t line_bytes);
