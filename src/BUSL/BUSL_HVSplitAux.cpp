// The AUX-screen layer pipeline: a program layer of an AUX screen shrunk into the AUX card's
// memory by the card's own shrink scalers, read back onto the AUX outputs by the zoom
// scaler of each connector, its source's lanes routed to those shrink scalers, and the
// screen's frame memory erased around a change. The AUX bindings, memory blocks and erase
// ranges change under the AUX slot's scaler mutex; card writes and erases that need no
// binding run without it. A failed allocation leaves the screen holding no AUX scaler.
#include <algorithm>
#include <cstring>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_HVSplitScalers.h"
#include "BUSL_ScreenListManage.h"
#include "MIO_Log.h"

namespace {

using u32 = std::uint32_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

// Extra columns and lines a part reads before its own, unless it starts at the source's
// edge (where a screen's program still carries them).
constexpr u32 kEdgeExtra = 4;
// Erases of the last frame buffer after a take, one after another.
constexpr int kFreezeCleanErases = 5;

// Yields the scaler pool of the card in the AUX slot. It can be null, and each caller tests for
// that before touching the pool or its mutex.
BUSL_ScalerManage *AuxPool() { return BUSL_CardScalers(static_cast<std::uint8_t>(AUX_SLOT)); }

bool OnAuxScreen(const BUSL_ScreenManage &screen) { return screen.screen_Type == AuxScreenType; }

// A screen's frame memory: four frame buffers of a quarter of `size` each from `start`.
struct AuxMemory {
  // Both values count card address units, of which 8 hold 16 pixels. The size is a whole number of
  // AUX_DDR_BLOCK_SIZE blocks.
  u32 start = 0;
  u32 size = 0;
  u32 Quarter() const { return size / AUX_FRAME_BUFFER_NUM; }
  // Where pixel (x, y) of a picture of this pitch lies in frame k: 16 pixels per 8 bytes.
  u32 Pixel(int k, u32 pitch, i32 x, i32 y) const {
    // Rows are pitch / 16 * 8 units apart, and x is rounded down to its group of 16 pixels. With a
    // pitch of 1920, pixel (40, 2) of frame 1 lies at start + Quarter() + 2 * 960 + 16. The 8
    // pixels lost by the rounding are not in the address, so the blocks also carry the exact
    // column. x and y must not be negative, as both are cast to unsigned.
    return start + static_cast<u32>(k) * Quarter() + static_cast<u32>(y) * (pitch / 16) * 8 +
           static_cast<u32>(x) / 16 * 8;
  }
};

// The screen's blocks, read under the pool's mutex; false when it has none.
bool ScreenMemory(BUSL_ScalerManage &pool, std::uint8_t screen_id, AuxMemory *out) {
  // The mutex is taken in here, so callers come without it. AUXShrinkScalerChannalApply, which
  // already holds it when it needs the blocks, asks DDRBlockInfoGet directly instead. When the
  // screen has no blocks, *out is left as it was.
  MIO_LockGuard lock(pool.mutex, SCALER_POOL_LOCK);
  u32 start = 0;
  const int blocks = pool.DDRBlockInfoGet(screen_id, &start);
  if (blocks <= 0) return false;
  out->start = start;
  out->size = static_cast<u32>(blocks) * AUX_DDR_BLOCK_SIZE;
  return true;
}

// The picture's pitch in memory: its shrunk width up to a multiple of 16.
u32 Pitch(const _LayerCalc_t &calc) {
  // Part 0's src_out_width is the width of the whole shrunk picture, not of one part, so it serves
  // every part. The shrink side writes and the zoom side reads with this same value; if only one
  // of them changed, the rows would shear. A width of 950 gives a pitch of 960.
  return BUSL_ScalerLineLength(calc.shrink_in_para[0].src_out_width);
}

// A bind_times of 0 is what _AUXShrinkPoolAlloc counts as free, so the scaler can be handed out
// again as soon as the mutex, which the caller must hold, is let go. Part and scaler numbers stay
// behind and are overwritten by the next binding.
void FreeShrink(ShrinkScalerInfo_t &x) {
  x.bind_times = 0;
  x.layer_id_list[0] = x.layer_id_list[1] = SCALER_UNBOUND;
  x.screen_id = SCALER_UNBOUND;
}

// One axis of a window [w0, w0 + wn) on an output [o0, o0 + on) that it overlaps: where the
// output's part starts in the layer, where it starts on the output, its size, and whether
// it holds the layer's first and last samples.
struct Cover {
  // The start is counted from the layer's own first sample and out_pos from the output's first
  // pixel, so at most one of the two is above zero.
  i64 start, out_pos, size;
  bool first, last;
};
// Take a window of 1600 at 100 over two outputs of 960. The output at 0 gets start 0, out_pos 100,
// size 860 and holds the first sample; the output at 960 gets start 860, out_pos 0, size 740 and
// holds the last. The sizes add up to 1600. Without an overlap the size would come out zero or
// negative, so AUX_SpiteCalc tests for one beforehand.
Cover CoverAxis(i64 w0, i64 wn, i64 o0, i64 on) {
  // An output that ends exactly where the window ends still holds its last sample, hence the
  // negated strict comparison.
  const bool last = !(o0 + on < w0 + wn);
  if (w0 < o0) return {o0 - w0, 0, last ? w0 + wn - o0 : on, false, last};
  return {0, w0 - o0, last ? wn : o0 + on - w0, true, last};
}

// Bit c for every AUX connector c among the screen's outputs.
std::uint8_t ConnectorMask(const BUSL_ScreenManage &screen) {
  // Outputs on connectors 0 and 2 give 0x05. Outputs on other slots are left out, and connectors
  // from 8 up have no bit in the 8-bit mask.
  std::uint8_t mask = 0;
  const int n = std::min<int>(screen.OutInterfaceNum, SCREEN_OUTPUT_NUM);
  for (int i = 0; i < n; ++i) {
    const screen_output_id_t id = BUSL_SplitOutputId(screen.OutInterfaceId[i]);
    if (id.slot == AUX_SLOT && id.connector < 8)
      mask = static_cast<std::uint8_t>(mask | 1u << id.connector);
  }
  return mask;
}

// The block of source part `part`, written at `mem`.
_AUXShrinkScalerParam_t ShrinkBlock(const _LayerCalc_t &calc, int part, const AuxMemory &mem,
                                    bool screen_source, std::uint8_t connectors) {
  // The same part index picks the input and the output side of the shrink calculation, and the
  // caller sends the block to the scaler bound for that part.
  const _ShrinkScalerIn_t &n = calc.shrink_in_para[part];
  const _ShrinkScalerOut_t &s = calc.shrink_out_para[part];
  const u32 pitch = Pitch(calc);
  // Zeroed first, so the crop origin is 0 when the ratio test below skips it.
  _AUXShrinkScalerParam_t b{};
  b.scaler_down_vin_h_disp = static_cast<std::uint16_t>(s.scaler_hin_dis);
  b.scaler_down_vin_v_disp = static_cast<std::uint16_t>(s.scaler_vin_dis);
  b.scaler_down_vout_h_disp = static_cast<std::uint16_t>(s.scaler_hout_dis);
  b.scaler_down_vout_v_disp = static_cast<std::uint16_t>(s.scaler_vout_dis);
  b.scaler_down_h_ratio = static_cast<u32>(s.scaler_h_ratio);
  b.scaler_down_v_ratio = static_cast<u32>(s.scaler_v_ratio);
  b.scaler_down_h_phase = static_cast<u32>(s.scaler_h_phase);
  b.scaler_down_v_phase = static_cast<u32>(s.scaler_v_phase);
  // A horizontal ratio of zero leaves the crop origin at 0, 0; this one test decides for both
  // axes.
  if (s.scaler_h_ratio != 0) {
    // A border flag of 1 drops the extra samples only for a source that is not a screen's program.
    // For a program source the 4 columns and 4 lines are added at every part.
    const u32 left = n.src_left_bord == 1 && !screen_source ? 0 : kEdgeExtra;
    const u32 top = n.src_up_bord == 1 && !screen_source ? 0 : kEdgeExtra;
    // The crop is counted from the start of the part's own sub-picture. With no layer crop, an
    // input position of 956 and a sub-picture starting at 960, the sum is 0 + 956 - 960 + 4 = 0.
    // The arithmetic is unsigned, so the step below zero wraps and the added 4 brings it back.
    b.scaler_down_crop_x = static_cast<std::uint16_t>(
        static_cast<u32>(n.layer_crop_h_pos) + static_cast<u32>(s.scaler_hin_pos) -
        static_cast<u32>(n.src_split_sub_h_pos) + left);
    b.scaler_down_crop_y = static_cast<std::uint16_t>(
        static_cast<u32>(n.layer_crop_v_pos) + static_cast<u32>(s.scaler_vin_pos) -
        static_cast<u32>(n.src_split_sub_v_pos) + top);
  }
  b.scaler_down_crop_width = static_cast<std::uint16_t>(s.scaler_hin_dis);
  b.scaler_down_crop_height = static_cast<std::uint16_t>(s.scaler_vin_dis);
  // The four addresses name the same pixel in each of the four frames. Parts of one picture differ
  // only in their output position, so together they fill one picture in memory.
  b.scaler_down_membase_addr0 = mem.Pixel(0, pitch, s.scaler_hout_pos, s.scaler_vout_pos);
  b.scaler_down_membase_addr1 = mem.Pixel(1, pitch, s.scaler_hout_pos, s.scaler_vout_pos);
  b.scaler_down_membase_addr2 = mem.Pixel(2, pitch, s.scaler_hout_pos, s.scaler_vout_pos);
  b.scaler_down_membase_addr3 = mem.Pixel(3, pitch, s.scaler_hout_pos, s.scaler_vout_pos);
  b.scaler_down_wrh_len = static_cast<std::uint16_t>(pitch);
  // The full column goes along because the addresses above are rounded down to 16 pixels. An
  // output position of 40 gives an address offset of 16 units, which is column 32, and a ddr_pos
  // of 40.
  b.scaler_down_ddr_pos = static_cast<std::uint16_t>(s.scaler_hout_pos);
  b.scaler_down_inf_sel = connectors;
  return b;
}

// The block of port `k`'s one zoom job.
_AUXZoomScalerParam_t ZoomBlock(const _LayerCalc_t &calc, int k, const AuxMemory &mem) {
  // Only job 0 is read, which fits AUX_SpiteCalc: it gives each port exactly one sub-area.
  const _PortScalerCalc_t &p = calc.port_scaler_calc[k];
  const _ZoomScalerOut_t &z = p.zoom_scaler_out[0];
  const u32 pitch = Pitch(calc);
  _AUXZoomScalerParam_t b{};
  b.scaler_up_vin_h_disp = static_cast<std::uint16_t>(z.scaler_hin_dis);
  b.scaler_up_vin_v_disp = static_cast<std::uint16_t>(z.scaler_vin_dis);
  b.scaler_up_vout_h_disp = static_cast<std::uint16_t>(z.scaler_hout_dis);
  b.scaler_up_vout_v_disp = static_cast<std::uint16_t>(z.scaler_vout_dis);
  b.scaler_up_h_ratio = static_cast<u32>(z.scaler_h_ratio);
  b.scaler_up_v_ratio = static_cast<u32>(z.scaler_v_ratio);
  b.scaler_up_h_phase = static_cast<u32>(z.scaler_h_phase);
  b.scaler_up_v_phase = static_cast<u32>(z.scaler_v_phase);
  // These addresses follow the same layout as ShrinkBlock's, from the same memory and pitch but at
  // the zoom job's input position. As there, the exact column is passed separately, in
  // scaler_up_wrh_pos.
  b.scaler_up_membase_addr0 = mem.Pixel(0, pitch, z.scaler_hin_pos, z.scaler_vin_pos);
  b.scaler_up_membase_addr1 = mem.Pixel(1, pitch, z.scaler_hin_pos, z.scaler_vin_pos);
  b.scaler_up_membase_addr2 = mem.Pixel(2, pitch, z.scaler_hin_pos, z.scaler_vin_pos);
  b.scaler_up_membase_addr3 = mem.Pixel(3, pitch, z.scaler_hin_pos, z.scaler_vin_pos);
  b.scaler_up_wrh_len = static_cast<std::uint16_t>(pitch);
  b.scaler_up_wrh_pos = static_cast<std::uint16_t>(z.scaler_hin_pos);
  // The job's output position counts from the layer's start, so the start of this output's part is
  // subtracted and its place on the output added. For a part that begins 860 into the layer and at
  // 0 on the output, a job at 860 lands at 0 + 860 - 860 = 0.
  b.scaler_up_h_pos = static_cast<std::uint16_t>(static_cast<u32>(p.layer_out_hpos) +
                                                 static_cast<u32>(z.scaler_hout_pos) -
                                                 static_cast<u32>(p.middle_in_para.layer_h_pos));
  b.scaler_up_v_pos = static_cast<std::uint16_t>(static_cast<u32>(p.layer_out_vpos) +
                                                 static_cast<u32>(z.scaler_vout_pos) -
                                                 static_cast<u32>(p.middle_in_para.layer_v_pos));
  return b;
}

void LogShrink(std::uint8_t scaler, const _AUXShrinkScalerParam_t &b) {
  MLOG_INFO("aux shrink %d: in %d x %d, out %d x %d, ratio %u, %u, crop %d, %d", scaler,
            b.scaler_down_vin_h_disp, b.scaler_down_vin_v_disp, b.scaler_down_vout_h_disp,
            b.scaler_down_vout_v_disp, b.scaler_down_h_ratio, b.scaler_down_v_ratio,
            b.scaler_down_crop_x, b.scaler_down_crop_y);
  MLOG_INFO("aux shrink %d: membase 0x%x, 0x%x, 0x%x, 0x%x, wrh_len %d, ddr_pos %d, inf 0x%x",
            scaler, b.scaler_down_membase_addr0, b.scaler_down_membase_addr1,
            b.scaler_down_membase_addr2, b.scaler_down_membase_addr3, b.scaler_down_wrh_len,
            b.scaler_down_ddr_pos, b.scaler_down_inf_sel);
}

// Only frame 0's address is logged; the other three follow at steps of one quarter of the screen's
// memory.
void LogZoom(std::uint8_t scaler, const _AUXZoomScalerParam_t &b) {
  MLOG_INFO("aux zoom %d: in %d x %d, out %d x %d at %d, %d, membase 0x%x, wrh %d/%d", scaler,
            b.scaler_up_vin_h_disp, b.scaler_up_vin_v_disp, b.scaler_up_vout_h_disp,
            b.scaler_up_vout_v_disp, b.scaler_up_h_pos, b.scaler_up_v_pos,
            b.scaler_up_membase_addr0, b.scaler_up_wrh_len, b.scaler_up_wrh_pos);
}

}  // namespace

// Runs the whole chain for one layer: shrink calculation, split over the outputs, zoom
// calculation, release of what the screen held, binding and sending of both kinds of scaler, and
// routing. A refusal by the scene check or by ShrinkParamCalc comes before the release, so the
// screen's present bindings are untouched by it.
en_err_code AuxCalcWinParam(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer,
                            Layer_Identi_t layer_Identi) {
  MIO_UniqueBuffer<_LayerCalc_t> area = BUSL_NewLayerCalc(layer_Identi.layerId);
  if (!area) return ACK_MANAGE_RAM_ERROR;
  _LayerCalc_t *calc = area.get();
  MLOG_DEBUG("Begian CalcPara");
  if (pScreen == nullptr || pLayer == nullptr ||
      pLayer->layer_info.layer_Identi.screenType != AuxScreenType)
    return ACK_MANAGE_RAM_ERROR;
  // The scene is taken from the caller's identity, not from the one stored in the layer, and is
  // passed on to the release and apply steps.
  const _en_Layer_Status_t scene = layer_Identi.sceneType;
  // Only the program is on the AUX card: a preview layer would bind scalers nothing frees.
  if (scene != LAYER_IN_PGM) {
    MLOG_ERROR("FAULT: AUX layer %d is not in the program (scene %d)", layer_Identi.layerId, scene);
    return ACK_MANAGE_PARAM_INVALID;
  }
  if (en_err_code r = ShrinkParamCalc(pScreen, pLayer, calc); r != ACK_OK) return r;
  // The split reads the shrunk picture's size from shrink_in_para[0] and fills zoom_scaler_in,
  // which ZoomParamCalc then works from. The three calculations therefore have to stay in this
  // order.
  AUX_SpiteCalc(pScreen, pLayer, calc);
  ZoomParamCalc(calc);
  // The release goes by screen, not by layer: it frees the scalers of whatever layer the screen
  // showed, and the screen's memory. Done before the apply, it lets the new layer use the scalers
  // the old one held.
  AUXLayerScalerChannalRelaese(pScreen, pLayer, scene);
  // Without its shrink scalers or memory the zoom scalers would show what memory holds.
  if (AUXShrinkScalerChannalApply(pScreen, pLayer, calc, 0xFF, scene) != ACK_OK) {
    MLOG_ERROR("FAULT: AUX layer %d of screen %d has no scalers or memory", layer_Identi.layerId,
               pScreen->screenId);
    return ACK_MANAGE_PARAM_INVALID;
  }
  // Needs the memory that the shrink step has just allocated, since it looks up the screen's
  // blocks again by screen id.
  AUXZoomScalerChannalApply(pScreen, pLayer, calc, scene);
  // Comes after the binding because it finds the shrink scalers to feed by searching the pool for
  // this layer and screen.
  AUXSwitchCrossPoint(pScreen, pLayer, calc, scene);
  return ACK_OK;
}

// Turns the layer's window into one port entry for each output it covers. Entries are packed, so
// port k need not be output k: with only outputs 1 and 3 covered, they become ports 0 and 1. A
// window covering no output leaves the port count at 0 and still succeeds.
en_err_code AUX_SpiteCalc(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer,
                          _LayerCalc_t *calc) {
  if (pScreen == nullptr || pLayer == nullptr || calc == nullptr) {
    MLOG_ERROR("FAULT: AUX_SpiteCalc: NULL check Error");
    return ACK_MANAGE_PARAM_INVALID;
  }
  size_pos_info_t win{};
  if (en_err_code r = BUSL_GetLayerWindowInfo(pLayer, &win); r != ACK_OK) {
    MLOG_ERROR("BUSL_GetLayerWindowInfo Error");
    return r;
  }
  calc->valid_port_num = 0;
  // Widened to 64 bits so that the sums of positions and sizes below cannot overflow.
  const i64 wx = win.h_start, wy = win.v_start, ww = win.h_width, wh = win.v_width;
  const _ShrinkScalerIn_t &source = calc->shrink_in_para[0];
  const int outputs = std::min<int>(pScreen->OutInterfaceNum, SCREEN_OUTPUT_NUM);
  for (int i = 0; i < outputs; ++i) {
    const screen_output_id_t id = BUSL_SplitOutputId(pScreen->OutInterfaceId[i]);
    const output_pos_info_t &pos = pScreen->outputInfos[i].posInfo;
    const i64 ox = pos.x, oy = pos.y, ow = pos.width, oh = pos.height;
    // All comparisons are strict: an output ending at 960 and a window starting at 960 only touch
    // and do not count. An empty window covers nothing, whatever its position.
    const bool covered =
        ox < wx + ww && wx < ox + ow && oy < wy + wh && wy < oy + oh && ww > 0 && wh > 0;
    if (!covered) continue;
    // Tested before the port entry is taken, so the array is never indexed past its end.
    if (calc->valid_port_num >= LAYER_CALC_PORT_NUM) {
      MLOG_ERROR("FAULT: AUX layer %d covers more outputs than the work area's %d",
                 pLayer->layer_info.layer_Identi.layerId, LAYER_CALC_PORT_NUM);
      return ACK_MANAGE_PARAM_INVALID;
    }
    const Cover h = CoverAxis(wx, ww, ox, ow);
    const Cover v = CoverAxis(wy, wh, oy, oh);
    _PortScalerCalc_t &port = calc->port_scaler_calc[calc->valid_port_num];
    port.slot_id = id.slot;
    port.output_id = id.connector;
    // This is the number that picks the zoom scaler: _AUXZoomPoolAlloc uses it directly as the
    // scaler's index.
    port.output_pos = id.connector;
    port.out_sub_num = 1;
    port.middle_in_para = {};
    // Only the two start positions are filled in here; ZoomBlock subtracts them to turn layer
    // positions into output positions.
    port.middle_in_para.layer_h_pos = static_cast<i32>(h.start);
    port.middle_in_para.layer_v_pos = static_cast<i32>(v.start);
    port.layer_out_hpos = static_cast<std::uint16_t>(h.out_pos);
    port.layer_out_vpos = static_cast<std::uint16_t>(v.out_pos);
    _ZoomScalerIn_t &z = port.zoom_scaler_in[0];
    z = {};
    z.src_left_bord = h.first;
    z.src_right_bord = h.last;
    z.src_up_bord = v.first;
    z.src_down_bord = v.last;
    // The zoom goes from the whole shrunk picture to the whole window, and out_sub_* marks the
    // stretch this output shows. A picture shrunk to 800 under a window of 1600 is thus enlarged
    // twice on every output, whichever part the output holds, and the parts meet without a seam in
    // scale.
    z.src_in_width = source.src_out_width;
    z.src_in_height = source.src_out_height;
    z.src_out_width = static_cast<i32>(ww);
    z.src_out_height = static_cast<i32>(wh);
    z.out_sub_hstart_pos = static_cast<i32>(h.start);
    z.out_sub_width = static_cast<i32>(h.size);
    z.out_sub_vstart_pos = static_cast<i32>(v.start);
    z.out_sub_height = static_cast<i32>(v.size);
    z.scaler_r_extra_data = 1;
    z.scaler_d_extra_data = 1;
    MLOG_DEBUG("AUX_SpiteCalc: output %d (connector %d) from %d, %d at %d, %d, %d x %d", i,
               id.connector, static_cast<int>(h.start), static_cast<int>(v.start),
               static_cast<int>(h.out_pos), static_cast<int>(v.out_pos), static_cast<int>(h.size),
               static_cast<int>(v.size));
    // Counted only once the entry is complete, so the count never includes a half-filled port.
    ++calc->valid_port_num;
  }
  return ACK_OK;
}

// Frees everything the screen holds on the AUX card: shrink scalers, zoom scalers and the memory
// record. A second call finds nothing bound to the screen and sends no blocks. Without a pool only
// the layer's own list is cleared.
en_err_code AUXLayerScalerChannalRelaese(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer,
                                         _en_Layer_Status_t layer_stata) {
  if (pScreen == nullptr || pLayer == nullptr || !OnAuxScreen(*pScreen) ||
      layer_stata != LAYER_IN_PGM) {
    MLOG_ERROR("FAULT: AUXLayerScalerChannalRelaese: not a program layer of an AUX screen");
    return ACK_MANAGE_PARAM_INVALID;
  }
  const std::uint8_t screen_id = pScreen->screenId;
  if (BUSL_ScalerManage *pool = AuxPool()) {
    // Zeroed before anyone can bind them again, so no zero block lands on another's block.
    MIO_LockGuard lock(pool->mutex, SCALER_POOL_LOCK);
    AuxScalerInfo_t &aux = pool->AuxScalerInfo;
    for (int s = 0; s < AUX_SHRINK_SCALER_NUM; ++s) {
      ShrinkScalerInfo_t &x = aux.shrink_scaler[s];
      // Scalers of other AUX screens share this pool, so the screen id decides as well as the
      // binding; those scalers keep running.
      if (x.bind_times == 0 || x.screen_id != screen_id) continue;
      MLOG_INFO("release aux shrink_scaler %d of screen %d", s, screen_id);
      AUXShrinkScalerParamSend(static_cast<std::uint8_t>(s), _AUXShrinkScalerParam_t{});
      FreeShrink(x);
    }
    for (int z = 0; z < AUX_ZOOM_SCALER_NUM; ++z) {
      ZoomScalerInfo_t &x = aux.zoom_scaler[z];
      if (x.bind_sta == 0 || x.screen_id != screen_id) continue;
      MLOG_INFO("release aux zoom_scaler %d of screen %d", z, screen_id);
      AUXZoomScalerParamSend(static_cast<std::uint8_t>(z), _AUXZoomScalerParam_t{});
      x.bind_sta = 0;
      x.layer_id = SCALER_UNBOUND;
      x.screen_id = SCALER_UNBOUND;
    }
    // Freed in the same hold as the scalers, so nobody who takes the mutex sees the screen with
    // its scalers gone and its memory still recorded.
    pool->DDRRecordFree(screen_id);
  }
  // The list named the zoom scalers that have just been unbound, so it is emptied along with them.
  layer_Scaler_info_t &lists = pLayer->layerScalerInfo;
  lists.old_intf_num = 0;
  std::memset(lists.old_intf, 0, sizeof lists.old_intf);
  return ACK_OK;
}

// Binds the lowest free scalers to parts 0, 1 and so on, and lists them in psrc_list, which needs
// room for src_num entries. With scalers 0 and 2 taken and two parts wanted, a pool of at least
// four gives the list {1, 3}. It binds all parts or none.
en_err_code _AUXShrinkPoolAlloc(std::uint8_t screen_id, std::uint8_t layer_id,
                                _en_Layer_Status_t layer_status, std::uint8_t src_num,
                                std::uint8_t *psrc_list) {
  BUSL_ScalerManage *pool = AuxPool();
  if (psrc_list == nullptr || pool == nullptr || src_num == 0) {
    MLOG_ERROR("FAULT: _AUXShrinkPoolAlloc: nothing to bind (%d parts)", src_num);
    return ACK_MANAGE_PARAM_INVALID;
  }
  // Counted and bound in one hold: what was counted free is still free.
  MIO_LockGuard lock(pool->mutex, SCALER_POOL_LOCK);
  ShrinkScalerInfo_t *scalers = pool->AuxScalerInfo.shrink_scaler;
  const auto free = std::count_if(scalers, scalers + AUX_SHRINK_SCALER_NUM,
                                  [](const ShrinkScalerInfo_t &x) { return x.bind_times == 0; });
  // Refused before the first binding, so there is nothing to undo here.
  if (free < src_num) {
    MLOG_ERROR("AUX Scaler num apply Error (need %d but has %d)", src_num, static_cast<int>(free));
    return ACK_MANAGE_PARAM_INVALID;
  }
  std::uint8_t k = 0;
  for (int s = 0; s < AUX_SHRINK_SCALER_NUM && k < src_num; ++s) {
    ShrinkScalerInfo_t &x = scalers[s];
    if (x.bind_times != 0) continue;
    x.layer_id_list[0] = layer_id;
    // A fresh binding has one layer, which matches the bind_times of 1; the second place stays
    // unbound.
    x.layer_id_list[1] = SCALER_UNBOUND;
    x.bind_times = 1;
    // The part number is kept with the scaler because AUXSwitchCrossPoint later uses it to choose
    // the source lane for that scaler.
    x.src_part_id = k;
    x.scaler_id = static_cast<std::uint8_t>(s);
    x.screen_id = screen_id;
    x.layer_status = layer_status;
    psrc_list[k++] = static_cast<std::uint8_t>(s);
    MLOG_INFO("apply aux shrink_scaler_id == %d", s);
  }
  return ACK_OK;
}

// Binds one shrink scaler for each source part, gets the screen's memory, then sends the blocks.
// The two poolings use separate holds of the mutex; in between, the scalers are already marked as
// bound, so nobody else can take them.
en_err_code AUXShrinkScalerChannalApply(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer,
                                        _LayerCalc_t *calc, std::uint8_t copy_layer_id,
                                        _en_Layer_Status_t layer_stata) {
  (void)copy_layer_id;
  BUSL_ScalerManage *pool = AuxPool();
  if (pScreen == nullptr || pLayer == nullptr || calc == nullptr || !OnAuxScreen(*pScreen) ||
      pool == nullptr) {
    MLOG_ERROR("FAULT: AUXShrinkScalerChannalApply: not a layer of an AUX screen");
    return ACK_MANAGE_PARAM_INVALID;
  }
  const std::uint8_t screen_id = pScreen->screenId;
  const int parts = std::min<int>(calc->src_port_num, LAYER_CALC_SRC_NUM);
  // Filled by the pool with one entry for each part. The size test just below runs before the pool
  // is called, so the list cannot be overrun; zero parts are refused by the pool itself.
  std::uint8_t scalers[AUX_SHRINK_SCALER_NUM];
  if (parts > AUX_SHRINK_SCALER_NUM ||
      _AUXShrinkPoolAlloc(screen_id, pLayer->layer_info.layer_Identi.layerId, layer_stata,
                          static_cast<std::uint8_t>(parts), scalers) != ACK_OK)
    return ACK_MANAGE_PARAM_INVALID;

  AuxMemory mem;
  bool have_memory = false;
  {
    MIO_LockGuard lock(pool->mutex, SCALER_POOL_LOCK);
    // One block is asked for per output of the screen. A return of 0 is taken as success, but the
    // start and size are then read back, and without at least one block the step counts as failed.
    if (pool->DDRBlockAlloc(screen_id, pScreen->OutInterfaceNum) == 0) {
      u32 start = 0;
      const int blocks = pool->DDRBlockInfoGet(screen_id, &start);
      have_memory = blocks > 0;
      mem.start = start;
      mem.size = static_cast<u32>(blocks) * AUX_DDR_BLOCK_SIZE;
    }
    // No block was sent to the scalers bound above: they go back as they came.
    if (!have_memory)
      for (int k = 0; k < parts; ++k) FreeShrink(pool->AuxScalerInfo.shrink_scaler[scalers[k]]);
  }
  if (!have_memory) {
    MLOG_ERROR("FAULT: no AUX memory for screen %d (%d blocks)", screen_id,
               pScreen->OutInterfaceNum);
    return ACK_MANAGE_PARAM_INVALID;
  }
  // Tells ShrinkBlock to keep the extra edge columns and lines even at the borders of the source.
  const bool screen_source = pLayer->layer_info.layer_source.type == SOURCE_PGM;
  // The mask covers all AUX connectors of the screen, not just those under this layer's window.
  const std::uint8_t connectors = ConnectorMask(*pScreen);
  for (int k = 0; k < parts; ++k) {
    // The blocks go out with the mutex released. Entry k of the list, part k of the calculation
    // and block k belong together.
    const _AUXShrinkScalerParam_t block = ShrinkBlock(*calc, k, mem, screen_source, connectors);
    LogShrink(scalers[k], block);
    AUXShrinkScalerParamSend(scalers[k], block);
  }
  return ACK_OK;
}

// Nothing is searched here: connector n has zoom scaler n. Zero ports are accepted and bind
// nothing.
en_err_code _AUXZoomPoolAlloc(std::uint8_t screen_id, std::uint8_t layer_id, std::uint8_t src_num,
                              std::uint8_t *psrc_list, const _LayerCalc_t *calc) {
  BUSL_ScalerManage *pool = AuxPool();
  // Limits the ports to the number of zoom scalers, which is also the size of the list the caller
  // passes.
  if (psrc_list == nullptr || calc == nullptr || pool == nullptr ||
      src_num >= AUX_ZOOM_SCALER_NUM + 1) {
    MLOG_ERROR("FAULT: _AUXZoomPoolAlloc: %d ports", src_num);
    return ACK_MANAGE_PARAM_INVALID;
  }
  // All connectors are checked before the first is bound, so a refusal leaves every binding as it
  // was.
  for (int k = 0; k < src_num; ++k) {
    if (calc->port_scaler_calc[k].output_pos >= AUX_ZOOM_SCALER_NUM) {
      MLOG_ERROR("FAULT: _AUXZoomPoolAlloc: connector %d has no zoom scaler",
                 calc->port_scaler_calc[k].output_pos);
      return ACK_MANAGE_PARAM_INVALID;
    }
  }
  // A connector's zoom scaler is the screen's whoever held it: a connector shows one screen.
  MIO_LockGuard lock(pool->mutex, SCALER_POOL_LOCK);
  // A scaler bound elsewhere is taken over without a check, and only its record changes here; the
  // block that makes it show the new screen is sent by the caller.
  for (int k = 0; k < src_num; ++k) {
    const std::uint8_t z = calc->port_scaler_calc[k].output_pos;
    ZoomScalerInfo_t &x = pool->AuxScalerInfo.zoom_scaler[z];
    x.bind_sta = 1;
    x.screen_id = screen_id;
    x.scaler_id = z;
    x.layer_id = layer_id;
    psrc_list[k] = z;
  }
  return ACK_OK;
}

// Binds the zoom scaler of each covered connector, sends its block and notes it in the layer's
// old_intf list. It relies on the screen's memory already being allocated.
en_err_code AUXZoomScalerChannalApply(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer,
                                      _LayerCalc_t *calc, _en_Layer_Status_t layer_stata) {
  (void)layer_stata;
  if (pScreen == nullptr || pLayer == nullptr || calc == nullptr) {
    MLOG_ERROR("FAULT: AUXZoomScalerChannalApply: NULL check Error");
    return ACK_MANAGE_PARAM_INVALID;
  }
  layer_Scaler_info_t &lists = pLayer->layerScalerInfo;
  // Emptied before anything can fail, so after an error the list does not name scalers of an
  // earlier layout.
  lists.old_intf_num = 0;
  std::memset(lists.old_intf, 0, sizeof lists.old_intf);
  BUSL_ScalerManage *pool = AuxPool();
  AuxMemory mem;
  // Read first: a zoom scaler bound to a screen without memory would read another's.
  if (pool == nullptr || !ScreenMemory(*pool, pScreen->screenId, &mem)) {
    MLOG_ERROR("FAULT: AUX screen %d has no memory", pScreen->screenId);
    return ACK_MANAGE_PARAM_INVALID;
  }
  const int ports = std::min<int>(calc->valid_port_num, LAYER_CALC_PORT_NUM);
  std::uint8_t zooms[AUX_ZOOM_SCALER_NUM];
  if (_AUXZoomPoolAlloc(pScreen->screenId, pLayer->layer_info.layer_Identi.layerId,
                        static_cast<std::uint8_t>(ports), zooms, calc) != ACK_OK)
    return ACK_MANAGE_PARAM_INVALID;
  for (int k = 0; k < ports; ++k) {
    const _AUXZoomScalerParam_t block = ZoomBlock(*calc, k, mem);
    LogZoom(zooms[k], block);
    AUXZoomScalerParamSend(zooms[k], block);
    // Records the port's slot and the zoom scaler's number. The number of ports was already
    // limited by the pool to the number of zoom scalers.
    lists.old_intf[lists.old_intf_num++] = {1, calc->port_scaler_calc[k].slot_id, zooms[k],
                                            zooms[k], zooms[k]};
  }
  return ACK_OK;
}

// The block arrives by value, so a caller can pass a temporary, as the release does with a zeroed
// one. The scaler number is checked here because it becomes the channel of the request.
en_err_code AUXShrinkScalerParamSend(std::uint8_t scaler_id, _AUXShrinkScalerParam_t shrink_param) {
  if (scaler_id >= AUX_SHRINK_SCALER_NUM) {
    MLOG_ERROR("AUXShrinkScalerParamSend scaler_id ERROR (%d)", scaler_id);
    return ACK_MANAGE_PARAM_INVALID;
  }
  return BUSL_SendScalerBlock(SHRINK_PARAM, static_cast<std::uint8_t>(AUX_SLOT), scaler_id,
                              &shrink_param, sizeof shrink_param, "ShrinkScalerParamSend");
}

en_err_code AUXZoomScalerParamSend(std::uint8_t scaler_id, _AUXZoomScalerParam_t zoom_param) {
  if (scaler_id >= AUX_ZOOM_SCALER_NUM) {
    MLOG_ERROR("AUXZoomScalerParamSend scaler_id ERROR (%d)", scaler_id);
    return ACK_MANAGE_PARAM_INVALID;
  }
  return BUSL_SendScalerBlock(ZOOM_PARAM, static_cast<std::uint8_t>(AUX_SLOT), scaler_id,
                              &zoom_param, sizeof zoom_param, "ZoomScalerParamSend");
}

// Connects each bound shrink scaler to the source lane of its part. It only reads the bindings, so
// it has to follow AUXShrinkScalerChannalApply.
en_err_code AUXSwitchCrossPoint(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer,
                                _LayerCalc_t *calc, _en_Layer_Status_t layer_stata) {
  (void)layer_stata;
  if (pScreen == nullptr || pLayer == nullptr || calc == nullptr) {
    MLOG_ERROR("FAULT: AUXSwitchCrossPoint: NULL check Error");
    return ACK_MANAGE_RAM_ERROR;
  }
  const layer_info_t &info = pLayer->layer_info;
  const Layer_Source_type type = info.layer_source.type;
  BUSL_DeviceManage *device = BUSL_RootDevice();
  SourceLanes lanes;
  std::uint8_t input_slot = 0;
  switch (type) {
    // A layer without a source takes the same way as an input: whatever lanes its id yields are
    // routed, and if there are none the check below refuses.
    case SOURCE_NO_SOURCE:
    case SOURCE_INPUT:
      BUSL_InputSourceLanes(info.layer_source.id, device, &lanes);
      // For an input, all lanes come from the one slot in the source id. The lanes of a program
      // each carry their own slot, which is why the two switch calls below differ.
      input_slot = BUSL_SplitOutputId(info.layer_source.id).slot;
      break;
    case SOURCE_PGM:
      if (en_err_code r = BUSL_ProgramSourceLanes(info.layer_source.id, device, &lanes);
          r != ACK_OK)
        return r;
      break;
    default:
      MLOG_ERROR("FAULT: AUX layer %d has source type %d: nothing to route",
                 info.layer_Identi.layerId, type);
      return ACK_MANAGE_PARAM_INVALID;
  }
  if (lanes.num == 0) {
    MLOG_ERROR("src_port_num == 0");
    return ACK_MANAGE_PARAM_INVALID;
  }
  BUSL_CrossManage *cross = gpBoxManage != nullptr ? gpBoxManage->CrossManage.get() : nullptr;
  BUSL_ScalerManage *pool = AuxPool();
  // Without a cross manager or pool nothing is routed, yet the answer is ACK_OK.
  if (cross == nullptr || pool == nullptr) {
    MLOG_ERROR("FAULT: BUSL_CrossManage is NULL");
    return ACK_OK;
  }
  // A copy of the scaler and part numbers, taken under the mutex so that the switching below can
  // run without it.
  struct Holding {
    std::uint8_t scaler;
    std::uint8_t part;
  };
  Holding held[AUX_SHRINK_SCALER_NUM];
  int held_num = 0;
  {
    MIO_LockGuard lock(pool->mutex, SCALER_POOL_LOCK);
    for (int s = 0; s < AUX_SHRINK_SCALER_NUM; ++s) {
      const ShrinkScalerInfo_t &x = pool->AuxScalerInfo.shrink_scaler[s];
      // Both ids must match: the pool holds the bindings of all AUX screens.
      if (x.bind_times != 0 && x.layer_id_list[0] == info.layer_Identi.layerId &&
          x.screen_id == pScreen->screenId)
        held[held_num++] = {static_cast<std::uint8_t>(s), x.src_part_id};
    }
  }
  const auto aux = static_cast<std::uint8_t>(AUX_SLOT);
  for (int h = 0; h < held_num; ++h) {
    // A part without a lane of its own is left unrouted. With two lanes, parts 0 and 1 are
    // connected and a part 2 is passed over.
    if (held[h].part >= lanes.num) continue;
    const SourceLane &l = lanes.lane[held[h].part];
    if (type == SOURCE_PGM)
      cross->PGM2AUX_Channel_Switch(l.slot, l.lane, aux, held[h].scaler);
    else
      cross->Source_Channel_Switch(input_slot, l.lane, aux, held[h].scaler, 0);
  }
  return ACK_OK;
}

// Erases in two steps. Type 0 erases the first three frames and notes the fourth; any other type
// erases the noted range. With 0x400000 units of memory, the first call erases 0x300000 from the
// start and stores a range of 0x100000 beginning at start + 0x300000 for the second.
void Aux_ddr_use_ease(BUSL_LayerManage *pLayer, std::uint8_t ddr_type) {
  BUSL_ScalerManage *pool = AuxPool();
  if (pLayer == nullptr || pool == nullptr) return;
  const std::uint8_t screen_id = pLayer->layer_info.layer_Identi.screenID;
  AuxMemory mem;
  if (!ScreenMemory(*pool, screen_id, &mem)) return;
  const u32 q = mem.Quarter();
  if (ddr_type == 0) {
    // Runs before the mutex is taken, so the pool is not blocked for the length of an erase.
    pool->FPGAErase(mem.start, 3 * q);
    // Kept per screen: two AUX screens changed at once each erase their own memory.
    MIO_LockGuard lock(pool->mutex, SCALER_POOL_LOCK);
    pool->AuxEraseRange[screen_id] = {mem.start + 3 * q, q};
    return;
  }
  aux_erase_range_t range{};
  {
    MIO_LockGuard lock(pool->mutex, SCALER_POOL_LOCK);
    // Copied out under the mutex, for the same reason: the erase that uses it runs without the
    // lock.
    range = pool->AuxEraseRange[screen_id];
  }
  // A length of zero means that no type 0 call has noted a range for this screen.
  if (range.length == 0) {
    MLOG_ERROR("FAULT: AUX screen %d has no erase range left", screen_id);
    return;
  }
  pool->FPGAErase(range.start, range.length);
}

// Erases the screen's fourth frame again and again, kFreezeCleanErases times in all. Having no
// pool or no memory is not an error: the loop then erases nothing and the answer is still ACK_OK.
en_err_code AuxFreezeDdrClean(BUSL_ScreenManage *pScreen, _en_Layer_Status_t layer_stata) {
  (void)layer_stata;
  if (pScreen == nullptr || !OnAuxScreen(*pScreen) || pScreen->BUSL_isMVRAuxScreen()) {
    MLOG_ERROR("FAULT: AuxFreezeDdrClean: not an AUX screen of the AUX card");
    return ACK_MANAGE_RAM_ERROR;
  }
  BUSL_ScalerManage *pool = AuxPool();
  for (int n = 0; pool != nullptr && n < kFreezeCleanErases; ++n) {
    AuxMemory mem;
    // The memory is looked up afresh each round, since the mutex is free between rounds and the
    // blocks may be released or moved meanwhile. A round that finds none is simply skipped.
    if (!ScreenMemory(*pool, pScreen->screenId, &mem)) continue;
    const u32 q = mem.Quarter();
    pool->FPGAErase(mem.start + 3 * q, q);
  }
  return ACK_OK;
}
