// The ports, bands and line pieces of a program-output capture. Sizes are unsigned 32-bit
// as the cards take them; a port left of or above the screen origin wraps its start, and
// the line pieces are where that is caught.
#include "BUSL_ScreenCaptureGeometry.h"

#include <algorithm>
#include <cstring>

#include "BUSL_DeviceManage.h"
#include "BUSL_InterfaceManage.h"
#include "MIO_Log.h"

namespace {

// A wider set than PairedModel: 0x774F can have four strips but takes the plain two-way channel
// numbering in BUSL_CaptureSubChannel.
bool FourStripModel(std::uint16_t model) {
  return model == 0x774C || model == 0x774D || model == 0x774F;
}

bool PairedModel(std::uint16_t model) { return model == 0x774C || model == 0x774D; }

// Subtracts in unsigned arithmetic, so a point before the origin wraps instead of overflowing a
// signed int: -10 against origin 0 gives 0xFFFFFFF6, which BUSL_CapturePiece turns back into -10.
std::uint32_t Rel(int a, int origin) {
  return static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(origin);
}

// The bound is checked before the write, so a full list stays as it was; BUSL_CaptureBuildPorts
// then empties it on the error.
en_err_code Append(LIVECAPTURE_T *param, const SL_PORT_T &port) {
  if (param->nums_Interface >= CAPTURE_PORT_NUM) {
    MLOG_ERROR("FAULT: capture ports are more than %d", CAPTURE_PORT_NUM);
    return ACK_MANAGE_RAM_ERROR;
  }
  param->sl_port[param->nums_Interface++] = port;
  return ACK_OK;
}

}  // namespace

// With any N other than 2 or 4 the connector number itself is the channel. The result is kept in a
// signed int so that a value below 0 can be refused before it is narrowed to a byte.
en_err_code BUSL_CaptureSubChannel(const capture_output_t &out, std::uint8_t N, std::uint8_t s,
                                   std::uint8_t *ch) {
  const int c = out.connector;
  int n = c;
  // On these models the card's interface mode decides how a pair shares channels. For connector 1,
  // parts 0 and 1 give 1 and 3 in HDMI or DP mode, but 1 and 2 in HDMIDP mode.
  if (N == 2 && PairedModel(out.model)) {
    switch (out.choose_mode) {
      case EN_INTERFACE_HDMI:
        n = 2 * s + c % 2;
        break;
      case EN_INTERFACE_DP:
        n = 2 * s + c;
        break;
      case EN_INTERFACE_HDMIDP:
        n = s + c;
        break;
      default:
        n = 0;  // not defined for this mode
        break;
    }
  } else if (N == 2) {
    // Connector 1 takes channels 0 and 1, connector 3 takes 2 and 3. Connector 0 gives -1 for part
    // 0 and is refused below.
    n = c + s - 1;
  } else if (N == 4) {
    // Connectors 0 and 2 both reach channels 0 to 3. Connector 1 starts at -1, and connector 3
    // ends at 4, so each fails on one part.
    n = c % 4 == 0 ? c + s : c + s - 2;
  }
  if (n < 0 || n >= CAPTURE_CHANNEL_NUM) {
    MLOG_ERROR("FAULT: capture sub-channel %d of slot %d connector %d (split %d, part %d)", n,
               out.slot, c, N, s);
    return ACK_MANAGE_PARAM_INVALID;
  }
  *ch = static_cast<std::uint8_t>(n);
  return ACK_OK;
}

// An unknown capacity also yields 2, since four strips need both the model and an explicit 4K
// capacity.
std::uint32_t BUSL_CaptureStripCount(const capture_output_t &out) {
  return FourStripModel(out.model) && out.capacity == EN_INTERFACE_4K ? 4 : 2;
}

// Intersects the crop with strip j. With a width of 3840, two strips, cropX 1000 and cropW 2000,
// strip 0 gives x 1000 and width 920, strip 1 gives x 0 and width 1080; the widths add up to the
// crop. A strip the crop misses gets width 0.
void GetCropInfo(const capture_output_t &out, std::uint8_t j, std::uint32_t *x, std::uint32_t *y,
                 std::uint32_t *width, std::uint32_t *height) {
  const std::uint32_t strips = BUSL_CaptureStripCount(out);
  if (j >= strips) {
    *x = *y = *width = *height = 0;
    return;
  }
  const output_crop_info_t &crop = out.info.cropInfo;
  // Signed 64-bit values let cx - left go negative and be clamped to 0; in unsigned arithmetic it
  // would wrap to a huge offset.
  const std::int64_t W = out.info.posInfo.width / strips;
  const std::int64_t left = j * W, right = (j + 1) * W;
  const std::int64_t cx = crop.cropX, cend = cx + crop.cropW;
  *x = static_cast<std::uint32_t>(std::clamp<std::int64_t>(cx - left, 0, W));
  *width = static_cast<std::uint32_t>(
      std::max<std::int64_t>(0, std::min(cend, right) - std::max(cx, left)));
  *y = static_cast<std::uint32_t>(crop.cropY);
  *height = crop.cropH;
}

// The strip width comes from BUSL_CaptureStripCount, not from the split N of the caller. A port_id
// past that count gets an empty rectangle and returns ACK_OK without adding a port.
en_err_code UpdatePortCropInfo(LIVECAPTURE_T *param, const capture_output_t &out, int screen_x,
                               int screen_y, std::uint8_t channel, std::uint8_t port_id) {
  if (param == nullptr) return ACK_MANAGE_RAM_ERROR;
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
  GetCropInfo(out, port_id, &x, &y, &w, &h);
  if (w == 0 || h == 0) return ACK_OK;
  const output_info_t &o = out.info;
  const std::int64_t W = o.posInfo.width / BUSL_CaptureStripCount(out);
  // The visible part starts at the later of the crop's left edge and the strip's own left edge.
  // With cropX 1000 and strips 1920 wide, strip 0 starts at 1000 and strip 1 at 1920, both
  // measured from the output's left edge.
  const std::int64_t first = std::max<std::int64_t>(o.cropInfo.cropX, port_id * W);
  SL_PORT_T port{};
  port.SlotId = out.slot;
  port.ModeId = out.model;
  port.Channel = channel;
  port.res_h_start = Rel(static_cast<int>(o.posInfo.x + first), screen_x);
  port.res_h_width = w;
  port.res_v_start = Rel(o.posInfo.y + o.cropInfo.cropY, screen_y);
  port.res_v_width = o.cropInfo.cropH;
  return Append(param, port);
}

en_err_code BUSL_CaptureBuildPorts(LIVECAPTURE_T *param, const capture_output_t *outs, int num,
                                   std::uint32_t window_w, std::uint32_t window_h, int screen_x,
                                   int screen_y, std::uint8_t N, std::uint32_t zoom) {
  if (param == nullptr || (outs == nullptr && num > 0)) return ACK_MANAGE_RAM_ERROR;
  // Cleared before the zoom and channel checks, so a refusal cannot leave ports from an earlier
  // capture behind.
  std::memset(param, 0, sizeof *param);
  param->hres_width = window_w;
  param->vres_width = window_h;
  param->zoom_ratio = zoom;
  if (zoom == 0) {
    MLOG_ERROR("FAULT: capture zoom ratio 0");
    return ACK_MANAGE_PARAM_INVALID;
  }
  for (int i = 0; i < num; ++i) {
    const capture_output_t &out = outs[i];
    const output_info_t &o = out.info;
    // Only the sizes are compared. A whole output is divided evenly by N, a cropped one with N
    // other than 1 goes strip by strip, and a cropped one with N of 1 becomes a single port
    // holding the crop.
    const bool whole = o.cropInfo.cropW == o.posInfo.width && o.cropInfo.cropH == o.posInfo.height;
    for (std::uint8_t s = 0; s < N; ++s) {
      std::uint8_t ch = 0;
      en_err_code rc = BUSL_CaptureSubChannel(out, N, s, &ch);
      if (rc == ACK_OK && !whole && N != 1) {
        rc = UpdatePortCropInfo(param, out, screen_x, screen_y, ch, s);
      } else if (rc == ACK_OK) {
        SL_PORT_T port{};
        port.SlotId = out.slot;
        port.ModeId = out.model;
        port.Channel = ch;
        if (whole) {
          // For a width of 3840 and N of 2, the ports start 0 and 1920 pixels from the output's
          // left edge and are 1920 wide each.
          const std::uint32_t part = o.posInfo.width / N;
          port.res_h_start = Rel(o.posInfo.x, screen_x) + s * part;
          port.res_h_width = part;
          port.res_v_start = Rel(o.posInfo.y, screen_y);
          port.res_v_width = o.posInfo.height;
        } else {
          port.res_h_start = Rel(o.posInfo.x + o.cropInfo.cropX, screen_x);
          port.res_v_start = Rel(o.posInfo.y + o.cropInfo.cropY, screen_y);
          port.res_h_width = o.cropInfo.cropW;
          port.res_v_width = o.cropInfo.cropH;
        }
        rc = Append(param, port);
      }
      // One refused part discards the ports of all outputs, so a caller never works from a partial
      // picture. The window size and zoom ratio stay set.
      if (rc != ACK_OK) {
        param->nums_Interface = 0;
        std::memset(param->sl_port, 0, sizeof param->sl_port);
        return rc;
      }
    }
  }
  return ACK_OK;
}

// The outs array must have room for SCREEN_OUTPUT_NUM entries. On a bad id, *num counts just the
// outputs accepted before it.
en_err_code BUSL_CaptureOutputs(BUSL_ScreenManage *stu, capture_output_t *outs, int *num) {
  BUSL_DeviceManage *device = BUSL_RootDevice();
  BUSL_InterfaceManage *interfaces = BUSL_RootInterfaces();
  if (stu == nullptr || outs == nullptr || num == nullptr || device == nullptr ||
      interfaces == nullptr)
    return ACK_MANAGE_RAM_ERROR;
  *num = 0;
  const int count = std::min<int>(stu->OutInterfaceNum, SCREEN_OUTPUT_NUM);
  for (int i = 0; i < count; ++i) {
    const screen_output_id_t id = BUSL_SplitOutputId(stu->OutInterfaceId[i]);
    // Checked before the id is used, because slot and connector index the interface and slot
    // records below.
    if (id.slot >= SLOT_NUM || id.connector >= SLOT_VIDEO_CONNECTOR_NUM || id.split != 0) {
      MLOG_ERROR("FAULT: interface id info Error: slotId = %d, connectorId = %d, splitId = %d",
                 id.slot, id.connector, id.split);
      return ACK_PROTOCOL_VERIFY_ERROR;
    }
    capture_output_t &out = outs[i];
    out = {};
    out.info = stu->outputInfos[i];
    out.slot = id.slot;
    out.connector = id.connector;
    {
      // The inner scope limits the hold on the interface record to reading the model; it ends
      // before the device manager is called.
      BUSL_InterfaceHold hold(*interfaces, id.slot, id.connector);
      out.model = hold.record().modelID;
    }
    slot_info_t record{};
    out.capacity = device->BUSL_GetSlotInfoFromData(id.slot, &record) == ACK_OK
                       ? record.connectors[id.connector].capacityMode
                       : EN_INTERFACE_CAPACITY_MODE_UNVAILD;
    // The result of the query is not checked, so the mode starts as EN_INTERFACE_CHOOSE_UNVAILD
    // rather than indeterminate.
    Subcard_Interface_Mode_t mode{0, EN_INTERFACE_CHOOSE_UNVAILD};
    device->BUSL_GetSubcardInterfaceMode(id.slot, &mode);
    out.choose_mode = mode.interface_choose_mode;
    ++*num;
  }
  return ACK_OK;
}

en_err_code LiveCaptureInit(LIVECAPTURE_T *param, BUSL_ScreenManage *stu, std::uint8_t screenType,
                            const PgmCaptureFileInfo_t &request) {
  if (param == nullptr || stu == nullptr) return ACK_MANAGE_RAM_ERROR;
  capture_output_t outs[SCREEN_OUTPUT_NUM];
  int num = 0;
  if (const en_err_code rc = BUSL_CaptureOutputs(stu, outs, &num); rc != ACK_OK) return rc;
  DAT_DataClass *mosaic = stu->pScreenMosaicData;
  const int w = mosaic != nullptr ? mosaic->GetObjectInt("window", "width", 0) : 0;
  const int h = mosaic != nullptr ? mosaic->GetObjectInt("window", "height", 0) : 0;
  return BUSL_CaptureBuildPorts(param, outs, num, static_cast<std::uint32_t>(std::max(w, 0)),
                                static_cast<std::uint32_t>(std::max(h, 0)), stu->screen_x,
                                stu->screen_y, screenType, request.Zoomratio);
}

en_err_code SortInterfaceRange(LIVECAPTURE_T *param) {
  if (param == nullptr) return ACK_MANAGE_RAM_ERROR;
  SL_PORT_T *first = param->sl_port;
  // Ports fresh from BUSL_CaptureBuildPorts all have Zoder 0, so stability keeps them in output
  // order.
  std::stable_sort(first, first + std::min<std::uint32_t>(param->nums_Interface, CAPTURE_PORT_NUM),
                   [](const SL_PORT_T &a, const SL_PORT_T &b) { return a.Zoder < b.Zoder; });
  return ACK_OK;
}

en_err_code GetVerticalRetangleStart(LIVECAPTURE_T *param) {
  if (param == nullptr) return ACK_MANAGE_RAM_ERROR;
  std::uint32_t *edges = param->retangle_start;
  std::uint32_t n = 0;
  const std::uint32_t ports = std::min<std::uint32_t>(param->nums_Interface, CAPTURE_PORT_NUM);
  for (std::uint32_t i = 0; i < ports; ++i) {
    const SL_PORT_T &p = param->sl_port[i];
    for (const std::uint32_t e : {p.res_v_start, p.res_v_start + p.res_v_width})
      if (std::find(edges, edges + n, e) == edges + n) edges[n++] = e;
  }
  std::sort(edges, edges + n);
  param->retangle_start_num = n;
  return ACK_OK;
}

// Expects line_end not below line_start, as the band height is their unsigned difference. A
// refused band leaves the previous retangle list in place, because the count is reset only after
// the check.
en_err_code UpdateReadRetanglePort(LIVECAPTURE_T *param, std::uint32_t line_start,
                                   std::uint32_t line_end) {
  if (param == nullptr) return ACK_MANAGE_RAM_ERROR;
  if (line_start < param->vres_start ||
      static_cast<std::uint64_t>(line_end) >
          static_cast<std::uint64_t>(param->vres_start) + param->vres_width) {
    MLOG_ERROR("FAULT: capture param is invaild");
    return ACK_MANAGE_RAM_ERROR;
  }
  param->retangle_port_num = 0;
  const std::uint32_t ports = std::min<std::uint32_t>(param->nums_Interface, CAPTURE_PORT_NUM);
  for (std::uint32_t i = 0; i < ports; ++i) {
    const SL_PORT_T &p = param->sl_port[i];
    // The sum is taken in 64 bits so that a start near the 32-bit limit does not wrap to a small
    // bottom edge.
    const std::uint64_t bottom = static_cast<std::uint64_t>(p.res_v_start) + p.res_v_width;
    // A port must cover the whole band; partial overlap is skipped. Bands cut at the edges from
    // GetVerticalRetangleStart have no partial overlaps.
    if (p.res_v_start > line_start || line_end > bottom) continue;
    SL_PORT_T band = p;
    band.res_v_start = line_start - p.res_v_start;
    band.res_v_width = line_end - line_start;
    param->retangle[param->retangle_port_num++] = band;
  }
  return ACK_OK;
}

capture_piece_t BUSL_CapturePiece(const SL_PORT_T &port, std::uint32_t zoom,
                                  std::uint32_t line_bytes) {
  capture_piece_t piece{};
  if (zoom == 0) return piece;
  const std::int64_t n = port.res_h_width / zoom;
  // Set even when nothing lands in the line, so the reader can still step over this port's bytes
  // in the stream. A pixel takes 4 bytes.
  piece.stream = static_cast<std::uint32_t>(n * 4);
  // A start that wrapped below the origin is read back as the negative offset it was.
  const std::int64_t start = static_cast<std::int32_t>(port.res_h_start);
  const std::int64_t zs = static_cast<std::int64_t>(zoom);
  // Rounds down for negative starts too, where plain division would round toward zero: -10 at zoom
  // 4 gives -3, not -2.
  const std::int64_t first_px = start >= 0 ? start / zs : -((-start + zs - 1) / zs);
  const std::int64_t line_px = line_bytes / 4;
  const std::int64_t lo = std::clamp<std::int64_t>(first_px, 0, line_px);
  const std::int64_t hi = std::clamp<std::int64_t>(first_px + n, 0, line_px);
  // With first_px -3, n 480 and a long enough line, skip is 12, copy is 1908 and dst is 0.
  if (hi > lo) {
    piece.skip = static_cast<std::uint32_t>((lo - first_px) * 4);
    piece.copy = static_cast<std::uint32_t>((hi - lo) * 4);
    piece.dst = static_cast<std::uint32_t>(lo * 4);
  }
  const std::int64_t after = first_px + n;
  // A width of 1922 at zoom 4 leaves 2 source pixels over, so one more output pixel is filled,
  // provided it lies inside the line.
  if (n > 0 && port.res_h_width % zoom != 0 && after >= 0 && after < line_px) {
    piece.repeat = true;
    piece.repeat_dst = static_cast<std::uint32_t>(after * 4);
  }
  return piece;
}
