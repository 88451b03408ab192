// Zoom scaler programming: each zoom job of a layer's ports goes to the zoom scaler, at the
// port's position on the card, of the shrink scaler holding the job's part, with one
// ZOOM_PARAM block carrying the layer's scaling, flip, mask, border, opacity, z-order and
// test colour. A job is searched, bound and written under its card's mutex.
#include <algorithm>
#include <cstring>

#include "BUSL_HVSplitScalers.h"
#include "MIO_Log.h"

namespace {

using u32 = std::uint32_t;
using i32 = std::int32_t;
using u16 = std::uint16_t;

// The block buffers of one port: more jobs than a bank has scalers are never taken.
constexpr int kPortJobs = SCALER_BANK_NUM;

// Going through u32 makes the wrap defined: values are kept modulo 65536, so -3 becomes 65533. A
// position that dips below zero in one step comes back right when a later step adds enough, since
// the sums wrap the same way.
u16 U16(i32 v) { return static_cast<u16>(static_cast<u32>(v)); }

// Flip codes: 1 mirrors horizontally, 2 vertically, 3 both ways; other values mirror nothing.
bool HFlip(std::uint8_t flip) { return flip == 1 || flip == 3; }
bool VFlip(std::uint8_t flip) { return flip == 2 || flip == 3; }

// Where a job lies in layer coordinates, counted from the far end under a flip.
struct Span {
  // Half-open ranges: h1 and v1 are one past the last sample, so h1 - h0 is the job's output
  // width.
  i32 h0, h1, v0, v1;
};
// Mask and border are laid out on the layer as shown, so a mirrored job must be measured from the
// opposite edge. In a layer 1920 wide, a job at 0 with width 960 spans [0, 960) unflipped and
// [960, 1920) under a horizontal flip. Each axis is turned on its own.
Span JobSpan(const _PortScalerCalc_t &port, const _ZoomScalerOut_t &o, std::uint8_t flip) {
  const _MiddleModleCalcIn_t &m = port.middle_in_para;
  Span s{};
  s.h0 =
      HFlip(flip) ? m.layer_h_width - (o.scaler_hout_pos + o.scaler_hout_dis) : o.scaler_hout_pos;
  s.h1 = s.h0 + o.scaler_hout_dis;
  s.v0 =
      VFlip(flip) ? m.layer_v_height - (o.scaler_vout_pos + o.scaler_vout_dis) : o.scaler_vout_pos;
  s.v1 = s.v0 + o.scaler_vout_dis;
  return s;
}

// The visible part of one axis of a job [t0, t1) under the mask [m0, m1), relative to the
// job; `shift` when the job's first sample moves to the part's start.
struct MaskAxis {
  // Offsets from the job's first sample, not layer coordinates; equal values mean that nothing of
  // the job shows.
  i32 start, end;
  bool shift;
};
// With a visible range [100, 1800), a job [0, 960) gives start 100, end 960 and a shift, while a
// job [960, 1920) gives start 0, end 840 and none. A job starting exactly at m1 gets end 0, the
// same empty result as the wholly masked case.
MaskAxis Masked(i32 t0, i32 t1, i32 m0, i32 m1, i32 size) {
  if (t0 > m0) {
    if (t0 <= m1) return {0, t1 < m1 ? size : m1 - t0, false};
    return {0, 0, false};  // wholly masked
  }
  // Here the job starts at or before the mask. Ending inside it cuts the near side only; reaching
  // past m1 falls to the last return, which cuts both sides.
  if (t1 < m1) return t1 >= m0 ? MaskAxis{m0 - t0, size, true} : MaskAxis{0, 0, false};
  return {m0 - t0, m1 - t0, true};
}

// The inner edge of a border of thickness w across an axis of length W, on the port (P is
// the job's first sample there). `rounded`: the border types that draw their corners.
struct Inner {
  i32 pos, end;
};
// With w = 10, W = 1920 and an unsplit origin at 0, job [0, 960) has its inner area from 10 to 960
// and job [960, 1920) at P = 960 has it from 960 to 1910. A job touching neither border keeps its
// full extent, P to P + size.
Inner InnerEdge(i32 P, i32 t0, i32 t1, i32 w, i32 W, i32 size, bool rounded) {
  if (t0 <= w) {
    if (t1 >= W - w) return {P + (w - t0), P + (W - w - t0)};
    if (t1 >= w) return {P + (w - t0), P + size};
    // The job lies wholly inside the near border, so its inner area is empty. The rounded types
    // put the empty area at the job's far end, the plain type at its start.
    return rounded ? Inner{P + size, P + size} : Inner{P, P};
  }
  if (t0 <= W - w) return {P, t1 >= W - w ? P + (W - w - t0) : P + size};
  // Wholly inside the far border: an empty inner area at the job's start, for all types.
  return {P, P};
}

// Steps and phases of the drawn borders: 261632 over the thickness less one.
u32 BorderStep(i32 w) {
  // Thickness 1 needs its own case because the general formula would divide by zero. The result is
  // truncated: w = 5 gives 261632 / 4 = 65408.
  if (w == 0) return 512;
  if (w == 1) return 261632;
  return static_cast<u32>(261632.0 / (w - 1));
}
struct Phases {
  u32 first, last;
};
// A job can begin part way through a border, so its phase starts at the distance already covered
// times the step. With w = 5, W = 1920 and step 65408, t0 = 2 gives first = 130816, and t0 = 1917
// is 2 samples past 1915, giving last = 130816. Between the borders both are 0.
Phases BorderPhases(i32 t0, i32 w, i32 W, u32 step) {
  if (t0 <= w) return {static_cast<u32>(t0) * step, 0};
  if (t0 <= W - w) return {0, 0};
  return {0, static_cast<u32>(t0 - (W - w)) * step};
}

void LogBlock(const _ZoomScalerParam_t &b) {
  MLOG_INFO("zoom: ratio %u, %u, phase %u, %u, in %d x %d, out %d x %d, pos %d, %d",
            b.scaler_up_h_ratio, b.scaler_up_v_ratio, b.scaler_up_h_phase, b.scaler_up_v_phase,
            b.scaler_up_vin_h_disp, b.scaler_up_vin_v_disp, b.scaler_up_vout_h_disp,
            b.scaler_up_vout_v_disp, b.scaler_up_h_pos, b.scaler_up_v_pos);
  MLOG_INFO("zoom: wrh %d, %d, membase 0x%x, colour 0x%x, ctrl %d, blend %d, alpha %d, pri %d",
            b.scaler_up_wrh_len, b.scaler_up_wrh_pos, b.scaler_down_membase_addr,
            b.scaler_up_image_color, b.scaler_up_image_ctrl, b.scaler_up_blend_en,
            b.scaler_up_layer_alpha, b.scaler_up_layer_pri);
  MLOG_INFO("zoom: mask %d, %d, %d, %d", b.scaler_up_mask_h_pos, b.scaler_up_mask_v_pos,
            b.scaler_up_mask_h_end, b.scaler_up_mask_v_end);
}

// What every block of the layer carries.
struct LayerLook {
  std::uint8_t flip, zorder, inverse, opacity;
  bool no_source;
  u32 colour;
};
// Read once per apply, so all blocks of one call carry the same look even though they are sent
// port by port.
LayerLook LookOf(const BUSL_LayerManage &layer) {
  const layer_info_t &info = layer.layer_info;
  LayerLook look{};
  look.flip = info.layer_general.flipType;
  look.zorder = info.zorder;
  look.inverse = info.layer_general.isInverse;
  // A cut&fill pair is keyed, never blended.
  look.opacity = info.layer_cutFill.enable != 0 ? 100 : info.opacity;
  MLOG_DEBUG("transparency = %d", look.opacity);
  look.no_source =
      info.layer_source.type == SOURCE_EMPTY || info.layer_source.type == SOURCE_NO_SOURCE;
  const layer_testColor_t &c = info.layer_testColor;
  // Each 0 to 255 channel is stretched to 10, 12 and 10 bits, truncating, then placed at bits 22,
  // 10 and 0. Full white gives 1023, 4095 and 1023, packed as 0xFFFFFFFF. A channel above 255
  // would spill into its neighbour.
  const auto r = static_cast<u32>(c.R / 255.0 * 1023.0);
  const auto g = static_cast<u32>(c.G / 255.0 * 4095.0);
  const auto b = static_cast<u32>(c.B / 255.0 * 1023.0);
  look.colour = r * 0x400000u + g * 0x400u + b;
  return look;
}

}  // namespace

en_err_code ZoomScalerParamSend(std::uint8_t slot_id, std::uint8_t shrink_scaler_id,
                                std::uint8_t zoom_scaler_id, _ZoomScalerParam_t zoom_param) {
  // All three indexes are checked before packing; the target byte holds the shrink scaler times 16
  // plus the zoom scaler, so shrink 3 with zoom 2 becomes 50.
  if (slot_id >= SLOT_NUM || shrink_scaler_id >= SCALER_NUM || zoom_scaler_id >= ZOOM_SCALER_NUM)
    return ACK_MANAGE_PARAM_INVALID;
  return BUSL_SendScalerBlock(ZOOM_PARAM, slot_id,
                              static_cast<std::uint8_t>(shrink_scaler_id * 16 + zoom_scaler_id),
                              &zoom_param, sizeof zoom_param, "ZoomScalerParamSend");
}

// Fills ratios, phases, sizes and position from the calculated job. The result is 0 even for
// refused input, and then the block is left untouched, so a caller can't tell the two apart by the
// return value.
int _ZoomParamConvert(std::uint8_t output_port_id, std::uint16_t sub_port_id,
                      _ZoomScalerParam_t *pzoom_param, const _LayerCalc_t *calc,
                      std::uint8_t fliptype) {
  if (pzoom_param == nullptr || calc == nullptr || output_port_id >= LAYER_CALC_PORT_NUM) return 0;
  const _PortScalerCalc_t &port = calc->port_scaler_calc[output_port_id];
  const int n = std::min<int>(port.out_sub_num, LAYER_CALC_ZOOM_NUM);
  if (sub_port_id >= n) return 0;
  const _ZoomScalerOut_t &o = port.zoom_scaler_out[sub_port_id];
  _ZoomScalerParam_t &b = *pzoom_param;
  b.scaler_up_h_ratio = static_cast<u32>(o.scaler_h_ratio);
  b.scaler_up_v_ratio = static_cast<u32>(o.scaler_v_ratio);
  b.scaler_up_h_phase = static_cast<u32>(o.scaler_h_phase);
  b.scaler_up_v_phase = static_cast<u32>(o.scaler_v_phase);
  b.scaler_up_vin_h_disp = U16(o.scaler_hin_dis);
  b.scaler_up_vin_v_disp = U16(o.scaler_vin_dis);
  b.scaler_up_vout_h_disp = U16(o.scaler_hout_dis);
  b.scaler_up_vout_v_disp = U16(o.scaler_vout_dis);
  // A vertical flip alone keeps the calculated positions; ZoomScalerChannalApply handles it by
  // starting the memory read at the last line.
  if (!HFlip(fliptype)) {
    b.scaler_up_h_pos = U16(o.scaler_hout_pos);
    b.scaler_up_v_pos = U16(o.scaler_vout_pos);
    return 0;
  }
  // Mirrored: job j takes the place of job n - 1 - j.
  const _ZoomScalerOut_t &first = port.zoom_scaler_out[0];
  // Swapping places only works directly for equal widths, so the difference between first and last
  // job corrects it. For widths 700, 700, 520 at 0, 700, 1400 the offset is 180: job 0 goes to
  // 1400 - 180 = 1220, job 1 to 700 - 180 = 520.
  const _ZoomScalerOut_t &last = port.zoom_scaler_out[n - 1];
  const i32 offset_h = first.scaler_hout_dis - last.scaler_hout_dis;
  const i32 offset_v = first.scaler_vout_dis - last.scaler_vout_dis;
  MLOG_DEBUG("====zoom====offset_h =  %d,  offset_v = %d\n", offset_h, offset_v);
  const _ZoomScalerOut_t &m = port.zoom_scaler_out[n - 1 - sub_port_id];
  // The last job takes job 0's place at the start, which needs no correction. A single job is its
  // own mirror and keeps its position.
  const bool is_last = sub_port_id == n - 1;
  b.scaler_up_h_pos = U16(m.scaler_hout_pos - (is_last ? 0 : offset_h));
  b.scaler_up_v_pos = U16(m.scaler_vout_pos - (is_last ? 0 : offset_v));
  return 0;
}

// Expects the block's position to be final on entry, since it adds to it; calling it twice for one
// block would shift the position twice.
int _MaskParamCalc(std::uint8_t output_port_id, std::uint16_t sub_port_id,
                   const BUSL_LayerManage *pLayer, _ZoomScalerParam_t *pzoom_param,
                   const _LayerCalc_t *calc) {
  if (pLayer == nullptr || pzoom_param == nullptr || calc == nullptr ||
      output_port_id >= LAYER_CALC_PORT_NUM || sub_port_id >= LAYER_CALC_ZOOM_NUM)
    return 0;
  const _PortScalerCalc_t &port = calc->port_scaler_calc[output_port_id];
  const _ZoomScalerOut_t &o = port.zoom_scaler_out[sub_port_id];
  _ZoomScalerParam_t &b = *pzoom_param;
  const layer_mask_t &mask = pLayer->layer_info.layer_mask;
  // Without a mask the whole job is visible and the position stays put.
  if (mask.enable == 0) {
    b.scaler_up_mask_h_pos = 0;
    b.scaler_up_mask_v_pos = 0;
    b.scaler_up_mask_h_end = U16(o.scaler_hout_dis);
    b.scaler_up_mask_v_end = U16(o.scaler_vout_dis);
    return 0;
  }
  const layer_window_t &win = pLayer->layer_info.layer_window;
  // Right and bottom are margins from the far edges: width 1920 with right 120 ends the visible
  // range at 1800.
  const i32 mh0 = mask.left, mh1 = win.width - mask.right;
  const i32 mv0 = mask.top, mv1 = win.height - mask.bottom;
  MLOG_DEBUG("mask in %d, %d, %d, %d", mh0, mh1, mv0, mv1);
  const Span t = JobSpan(port, o, pLayer->layer_info.layer_general.flipType);
  MLOG_DEBUG("zoom in %d, %d, %d, %d", t.h0, t.h1, t.v0, t.v1);
  MLOG_DEBUG("zoom pos %d, %d", b.scaler_up_h_pos, b.scaler_up_v_pos);
  const MaskAxis h = Masked(t.h0, t.h1, mh0, mh1, o.scaler_hout_dis);
  const MaskAxis v = Masked(t.v0, t.v1, mv0, mv1, o.scaler_vout_dis);
  b.scaler_up_mask_h_pos = U16(h.start);
  b.scaler_up_mask_h_end = U16(h.end);
  b.scaler_up_mask_v_pos = U16(v.start);
  b.scaler_up_mask_v_end = U16(v.end);
  // When the near side is cut, the output position moves on by the same amount, so the visible
  // part stays where it was on the screen: a job at 0 with start 100 is placed at 100.
  if (h.shift) b.scaler_up_h_pos = U16(b.scaler_up_h_pos + h.start);
  if (v.shift) b.scaler_up_v_pos = U16(b.scaler_up_v_pos + v.start);
  MLOG_DEBUG("mask out    %d, %d, %d, %d", h.start, h.end, v.start, v.end);
  return 0;
}

// Must run after _MaskParamCalc: it takes the position as shifted by the mask and, without a
// border, the mask's extent as well. A failed border lookup returns its code before the block is
// touched.
int _BorderParamCalc(std::uint8_t output_port_id, std::uint16_t sub_port_id,
                     const BUSL_LayerManage *pLayer, _ZoomScalerParam_t *zoom_param,
                     const _LayerCalc_t *calc) {
  layer_border_basic_info_t info{};
  if (const en_err_code r = BUSL_GetLayerBorderInfo(pLayer, &info); r != ACK_OK) {
    MLOG_ERROR("BUSL_GetLayerBorderInfo ERROR");
    return r;
  }
  if (zoom_param == nullptr || calc == nullptr || output_port_id >= LAYER_CALC_PORT_NUM ||
      sub_port_id >= LAYER_CALC_ZOOM_NUM)
    return 0;
  MLOG_DEBUG("borderInfo.width = %d", info.width);
  const _PortScalerCalc_t &port = calc->port_scaler_calc[output_port_id];
  const _ZoomScalerOut_t &o = port.zoom_scaler_out[sub_port_id];
  _ZoomScalerParam_t &z = *zoom_param;
  _ScalerBorder_t &b = z.border;
  // Clearing first leaves zero steps and phases for the plain type, and zero colour and mode when
  // nothing is drawn.
  b = {};
  const layer_window_t &win = pLayer->layer_info.layer_window;
  const i32 w = info.width, h = info.height, W = win.width, H = win.height;
  const Span t = JobSpan(port, o, pLayer->layer_info.layer_general.flipType);
  const i32 P = z.scaler_up_h_pos, Q = z.scaler_up_v_pos;
  const argb_val_t &c = info.border_color;
  const u32 colour = static_cast<u32>(c.a_val) << 24 | static_cast<u32>(c.r_val) << 16 |
                     static_cast<u32>(c.g_val) << 8 | c.b_val;
  // Only types 0, 3 and 5 are drawn; another type, even when enabled, takes the no-border path.
  const bool drawn = info.enable != 0 && (info.type == 0 || info.type == 3 || info.type == 5);
  if (drawn) {
    const bool rounded = info.type != 0;
    const Inner ih = InnerEdge(P, t.h0, t.h1, w, W, o.scaler_hout_dis, rounded);
    const Inner iv = InnerEdge(Q, t.v0, t.v1, h, H, o.scaler_vout_dis, rounded);
    b.scaler_border_in_h_pos = U16(ih.pos);
    b.scaler_border_in_h_end = U16(ih.end);
    b.scaler_border_in_v_pos = U16(iv.pos);
    b.scaler_border_in_v_end = U16(iv.end);
    b.scaler_border_en = 1;
    b.scaler_border_color = colour;
    // Types 0, 3 and 5 map to modes 1, 2 and 3.
    b.scaler_border_mode = info.type == 0 ? 1 : info.type == 3 ? 2 : 3;
    if (rounded) {
      b.scaler_border_h_step = BorderStep(w);
      b.scaler_border_v_step = BorderStep(h);
      const Phases ph = BorderPhases(t.h0, w, W, b.scaler_border_h_step);
      const Phases pv = BorderPhases(t.v0, h, H, b.scaler_border_v_step);
      b.scaler_border_left_init_phase = ph.first;
      b.scaler_border_right_init_phase = ph.last;
      b.scaler_border_top_init_phase = pv.first;
      b.scaler_border_bottom_init_phase = pv.last;
      // At thickness 1 BorderPhases yields 0 for the far side of a job starting within the layer,
      // so the phase is set to the full step instead, for every job of the layer.
      if (w == 1) b.scaler_border_right_init_phase = b.scaler_border_h_step;
      if (h == 1) b.scaler_border_bottom_init_phase = b.scaler_border_v_step;
    }
  } else {
    // No border: the inner rectangle is the visible part.
    b.scaler_border_in_h_pos = U16(P);
    // The position already includes the mask shift, so only the visible length is added: position
    // 100 with mask 100 to 960 ends at 960.
    b.scaler_border_in_h_end = U16(P + z.scaler_up_mask_h_end - z.scaler_up_mask_h_pos);
    b.scaler_border_in_v_pos = U16(Q);
    b.scaler_border_in_v_end = U16(Q + z.scaler_up_mask_v_end - z.scaler_up_mask_v_pos);
    b.scaler_border_en = 1;
  }
  MLOG_DEBUG("border ======= %d, %d, %d, %d, %d, %d, %d \n", b.scaler_border_h_step,
             b.scaler_border_v_step, b.scaler_border_in_h_pos, b.scaler_border_in_v_pos,
             b.scaler_border_in_h_end, b.scaler_border_in_v_end, b.scaler_border_color);
  MLOG_DEBUG("border phase ======= %d, %d, %d, %d, %d, %d\n", b.scaler_border_top_init_phase,
             b.scaler_border_bottom_init_phase, b.scaler_border_left_init_phase,
             b.scaler_border_right_init_phase, b.scaler_border_en, b.scaler_border_mode);
  return 0;
}

// Walks ports, then jobs, then the scaler bank, and rebuilds the layer's output list on the way.
// The shrink stage must have bound its scalers first, because a job is placed by finding the
// shrink scaler that holds its part. An installed hook replaces all of this.
en_err_code ZoomScalerChannalApply(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer,
                                   _LayerCalc_t *calc, _en_Layer_Status_t layer_stata) {
  if (pScreen == nullptr || pLayer == nullptr || calc == nullptr) {
    MLOG_ERROR("FAULT: ZoomScalerChannalApply: NULL check Error");
    return ACK_MANAGE_RAM_ERROR;
  }
  if (const auto &hook = g_split_stage_hooks.ZoomScalerChannalApply)
    return hook(*pLayer, *calc, layer_stata);
  const Layer_Identi_t &id = pLayer->layer_info.layer_Identi;
  if (id.layerId > LAYER_ID_MAX) return ACK_MANAGE_DATA_MISMATCH;
  const ScalerBank bank = BUSL_SceneScalerBank(*pScreen, layer_stata, true);
  // Nothing to program counts as success, and the output list is left as it was.
  if (bank.empty()) return ACK_OK;
  layer_Scaler_info_t &lists = pLayer->layerScalerInfo;
  lists.old_intf_num = 0;
  std::memset(lists.old_intf, 0, sizeof lists.old_intf);
  const LayerLook look = LookOf(*pLayer);
  const std::uint8_t screen_id = pScreen->screenId;

  const int ports = std::min<int>(calc->valid_port_num, LAYER_CALC_PORT_NUM);
  for (int p = 0; p < ports; ++p) {
    const _PortScalerCalc_t &port = calc->port_scaler_calc[p];
    const std::uint8_t pos = port.output_pos;
    BUSL_ScalerManage *pool = BUSL_CardScalers(port.slot_id);
    if (pool == nullptr || pos >= ZOOM_SCALER_NUM) {
      MLOG_ERROR("FAULT: no zoom scalers at slot %d position %d", port.slot_id, pos);
      // Only this port is skipped; the others go on and the result can still be ACK_OK.
      continue;
    }
    // Zeroed per port and kept across its jobs, because under a horizontal flip each job after the
    // first is placed left of the previous block: 1220 less its own width 700 gives 520. Jobs must
    // therefore run in ascending order.
    _ZoomScalerParam_t blocks[kPortJobs] = {};
    const int jobs = std::min<int>(port.out_sub_num, kPortJobs);
    for (int j = 0; j < jobs; ++j) {
      const i32 part = port.zoom_scaler_in[j].src_port_index;
      if (part < 0 || part >= LAYER_CALC_SRC_NUM) continue;
      const _ZoomScalerOut_t &zo = port.zoom_scaler_out[j];
      const _ShrinkScalerOut_t &so = calc->shrink_out_para[part];
      // Taken per job and released at the end of each pass; the error returns unlock early so that
      // logging happens outside the mutex.
      MIO_LockGuard lock(pool->mutex, SCALER_POOL_LOCK);
      // The bank's last index is included, and the search goes on after a match, so every shrink
      // scaler holding this part gets its zoom scaler programmed.
      for (int k = bank.first; k <= bank.last; ++k) {
        const ShrinkScalerInfo_t &shrink = pool->ScalerInfo[k].shrink_scaler;
        if (!BUSL_ScalerBoundTo(shrink, screen_id, *pLayer) || shrink.src_part_id != part) continue;
        ZoomScalerInfo_t &zoom = pool->ScalerInfo[k].zoom_scaler[pos];
        if (zoom.bind_sta != 0) {
          lock.Unlock();
          MLOG_ERROR("ZoomScalerChannalApply : zoom_scaler has been binded.");
          return ACK_MANAGE_DATA_MISMATCH;
        }
        // The shrink stage refuses a layer with more outputs than this list holds.
        if (lists.old_intf_num >= LAYER_OLD_INTF_NUM) {
          lock.Unlock();
          MLOG_ERROR("FAULT: layer %d uses more than %d outputs", id.layerId, LAYER_OLD_INTF_NUM);
          return ACK_MANAGE_PARAM_INVALID;
        }
        const auto shrink_no = static_cast<std::uint8_t>(k);
        lists.old_intf[lists.old_intf_num++] = {1, port.slot_id, pos, shrink_no, shrink_no};
        zoom.bind_sta = 1;
        zoom.layer_id = id.layerId;
        zoom.scaler_id = pos;

        _ZoomScalerParam_t &b = blocks[j];
        // Sets the position afresh, so the offsets added below don't pile up when the same job
        // matches a second shrink scaler.
        _ZoomParamConvert(static_cast<std::uint8_t>(p), static_cast<std::uint16_t>(j), &b, calc,
                          look.flip);
        // Moves the job from the calculation's layer origin to the one on the output: position 500
        // with layer_h_pos 400 and layer_out_hpos 100 becomes 200.
        b.scaler_up_h_pos =
            U16(b.scaler_up_h_pos + port.layer_out_hpos - port.middle_in_para.layer_h_pos);
        b.scaler_up_v_pos =
            U16(b.scaler_up_v_pos + port.layer_out_vpos - port.middle_in_para.layer_v_pos);
        // The line length follows the shrink scaler's output width, not the zoom input, because
        // the zoom jobs read from the picture that scaler produced. The read offsets are likewise
        // relative to that part: input at 1000 in a part starting at 960 gives 40.
        b.scaler_up_wrh_len = BUSL_ScalerLineLength(so.scaler_hout_dis);
        b.scaler_up_wrh_pos = U16(zo.scaler_hin_pos - so.scaler_hout_pos);
        const u32 first_line = U16(zo.scaler_vin_pos - so.scaler_vout_pos);
        // Memory is addressed in units of 16 samples, 8 address units each.
        const u32 line = (b.scaler_up_wrh_len >> 4) * 8u;
        u32 address = SCALER_MEM_BASE + (k % 8u) * SCALER_MEM_STEP + first_line * line +
                      (b.scaler_up_wrh_pos >> 4) * 8u;
        // A vertical flip starts at the job's last input line: 540 lines move the address 539
        // lines on.
        if (VFlip(look.flip)) address += (b.scaler_up_vin_v_disp - 1u) * line;
        b.scaler_down_membase_addr = address;
        b.scaler_up_image_color = look.colour;
        // Bit 0 marks a missing source, bit 1 inversion, and the flip code starts at bit 2; all
        // set with flip 3 gives 1 + 2 + 12 = 15.
        b.scaler_up_image_ctrl = static_cast<std::uint8_t>(
            (look.no_source ? 1 : 0) | (look.inverse & 1) << 1 | look.flip << 2);
        // Blending is on for every job, and the alpha runs from 0 to 128 with rounding: 50 percent
        // gives 64, 33 percent gives 42.
        b.scaler_up_blend_en = 1;
        // Opacity is a percentage; a larger stored value is taken as full.
        b.scaler_up_layer_alpha =
            static_cast<std::uint8_t>(std::min<int>(look.opacity, 100) * 1.28 + 0.5);
        b.scaler_up_layer_pri = look.zorder;
        // Mirrored jobs follow one another leftwards.
        if (HFlip(look.flip) && j > 0)
          b.scaler_up_h_pos = U16(blocks[j - 1].scaler_up_h_pos - b.scaler_up_vout_h_disp);
        _MaskParamCalc(static_cast<std::uint8_t>(p), static_cast<std::uint16_t>(j), pLayer, &b,
                       calc);
        _BorderParamCalc(static_cast<std::uint8_t>(p), static_cast<std::uint16_t>(j), pLayer, &b,
                         calc);
        LogBlock(b);
        MLOG_INFO("applay slot_id(%d):shrink scaler ID = %d ,  zoom scaler ID = %d", port.slot_id,
                  k, pos);
        ZoomScalerParamSend(port.slot_id, shrink_no, pos, b);
      }
    }
  }
  return ACK_OK;
}
