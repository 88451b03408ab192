// Background layers: the image cut into pieces the background scalers can take, the
// scaler records sent to the output cards in batches, and the compositors switched over.
#include <algorithm>
#include <cstring>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_FileManage.h"
#include "BUSL_HVSplitScalers.h"
#include "MIO_Log.h"

namespace {

using u32 = std::uint32_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

static_assert(LAYER_CALC_PORT_NUM >= SCREEN_OUTPUT_NUM, "a piece per port");

slot_info_t SlotRecord(std::uint8_t slot) {
  slot_info_t record{};
  if (BUSL_DeviceManage *device = BUSL_RootDevice()) device->BUSL_GetSlotInfoFromData(slot, &record);
  return record;
}

struct Size {
  i64 w = 0, h = 0;
};
Size WindowOf(const BUSL_ScreenManage &screen) {
  DAT_DataClass *mosaic = screen.pScreenMosaicData;
  if (mosaic == nullptr) return {};
  return {mosaic->GetObjectInt("window", "width", 0), mosaic->GetObjectInt("window", "height", 0)};
}
Size ImageOf(const BUSL_FileData &file) {
  return {MIO_JSON_GetObjectItemInt(file.sizeData.get(), "width", 0),
          MIO_JSON_GetObjectItemInt(file.sizeData.get(), "height", 0)};
}
// Pieces of each output: 1, 2 or 4 by the screen's capacity.
int PiecesPerOutput(const BUSL_ScreenManage &screen) {
  return std::max(1, BUSL_CapacityStrips(screen.screen_src_cap));
}

// Every output on an output card's connector and no more pieces than a screen holds; the
// piece, channel and flag arrays are sized for nothing else. 18 (logged) otherwise.
en_err_code CheckOutputs(const BUSL_ScreenManage &screen) {
  const int outputs = screen.OutInterfaceNum;
  if (outputs * PiecesPerOutput(screen) > SCREEN_OUTPUT_NUM) {
    MLOG_ERROR("FAULT: screen %d has %d outputs of %d pieces (room for %d)", screen.screenId,
               outputs, PiecesPerOutput(screen), SCREEN_OUTPUT_NUM);
    return ACK_MANAGE_PARAM_INVALID;
  }
  for (int i = 0; i < outputs; ++i) {
    const screen_output_id_t id = BUSL_SplitOutputId(screen.OutInterfaceId[i]);
    if (id.slot < OUTPUT_SLOT_FIRST || id.slot > OUTPUT_SLOT_LAST ||
        id.connector >= SLOT_VIDEO_CONNECTOR_NUM) {
      MLOG_ERROR("FAULT: output 0x%x of screen %d is not an output card's", screen.OutInterfaceId[i],
                 screen.screenId);
      return ACK_MANAGE_PARAM_INVALID;
    }
  }
  return ACK_OK;
}

// Rows or columns of a piece: one up to BKG_SUB_SRC_MAX source pixels, else enough for it.
i64 Cuts(i64 source) {
  const i64 max = BKG_SUB_SRC_MAX;
  return source <= max ? 1 : (source + max - 1) / max;
}
i64 CeilDiv(i64 a, i64 b) { return (a + b - 1) / b; }

}  // namespace

en_err_code ScalerFilterCalc(std::uint32_t h_ratio, std::uint32_t v_ratio, std::uint8_t zoominout,
                             std::uint8_t *psel) {
  if (psel == nullptr) return ACK_MANAGE_RAM_ERROR;
  if (zoominout != 1) return ACK_OK;
  const auto table = [](u32 ratio) -> std::uint8_t {
    if (ratio == 100) return 0;
    if (ratio >= 85) return 3;
    if (ratio >= 80) return 5;
    if (ratio >= 50) return 6;
    return 7;
  };
  *psel = static_cast<std::uint8_t>(*psel | table(h_ratio) | table(v_ratio) << 4);
  return ACK_OK;
}

en_err_code HV_BKG_MiddleCalcParm(_MiddleModleCalcIn_t m, _ZoomScalerIn_t *pzoom_in,
                                  std::uint16_t *psub_num, const _LayerCalc_t *calc) {
  if (pzoom_in == nullptr || psub_num == nullptr || calc == nullptr) {
    MLOG_ERROR("POINT NULL check Error");
    return ACK_MANAGE_RAM_ERROR;
  }
  const i64 HW = m.layer_h_width, VH = m.layer_v_height;
  const i64 lw = m.layer_width, lh = m.layer_height;
  const i64 img_w = calc->shrink_in_para[0].src_out_width;
  const i64 img_h = calc->shrink_in_para[0].src_out_height;
  if (HW <= 0 || VH <= 0 || lw <= 0 || lh <= 0 || img_w <= 0 || img_h <= 0) {
    MLOG_ERROR("FAULT: background piece of no size (%d x %d of %d x %d, image %d x %d)",
               static_cast<int>(lw), static_cast<int>(lh), static_cast<int>(HW),
               static_cast<int>(VH), static_cast<int>(img_w), static_cast<int>(img_h));
    return ACK_MANAGE_PARAM_INVALID;
  }
  const i64 hn = Cuts(lw * img_w / HW), vn = Cuts(lh * img_h / VH);
  const i64 col = CeilDiv(lw, hn), row = CeilDiv(lh, vn);
  const i64 last_col = lw - col * (hn - 1), last_row = lh - row * (vn - 1);
  if (hn * vn > LAYER_CALC_ZOOM_NUM || last_col <= 0 || last_row <= 0) {
    MLOG_ERROR("FAULT: background piece cut %d x %d (room for %d sub-areas)", static_cast<int>(hn),
               static_cast<int>(vn), LAYER_CALC_ZOOM_NUM);
    return ACK_MANAGE_PARAM_INVALID;
  }
  int n = 0;
  for (i64 r = 0; r < vn; ++r) {
    for (i64 c = 0; c < hn; ++c) {
      _ZoomScalerIn_t &z = pzoom_in[n++];
      z = {};
      z.out_sub_hstart_pos = static_cast<i32>(m.layer_h_pos + c * col);
      z.out_sub_vstart_pos = static_cast<i32>(m.layer_v_pos + r * row);
      z.out_sub_width = static_cast<i32>(c == hn - 1 ? last_col : col);
      z.out_sub_height = static_cast<i32>(r == vn - 1 ? last_row : row);
      z.src_left_bord = m.layer_h_pos == 0 && c == 0;
      z.src_up_bord = m.layer_v_pos == 0 && r == 0;
      z.src_right_bord = z.out_sub_hstart_pos + z.out_sub_width == HW;
      z.src_down_bord = z.out_sub_vstart_pos + z.out_sub_height == VH;
      z.src_in_width = static_cast<i32>(img_w);
      z.src_in_height = static_cast<i32>(img_h);
      z.src_out_width = static_cast<i32>(HW);
      z.src_out_height = static_cast<i32>(VH);
      z.scaler_r_extra_data = 1;
      z.scaler_d_extra_data = 1;
      z.supportShrinkEn = 1;
      z.src_port_index = static_cast<i32>(r);
    }
  }
  *psub_num = static_cast<std::uint16_t>(n);
  return ACK_OK;
}

en_err_code BKG_SpiteCalc(BUSL_ScreenManage *pScreen, const BUSL_FileData *pFile,
                          _LayerCalc_t *calc) {
  if (pScreen == nullptr || pFile == nullptr || calc == nullptr) {
    MLOG_ERROR("POINT NULL check Error");
    return ACK_MANAGE_RAM_ERROR;
  }
  const BUSL_ScreenManage &s = *pScreen;
  if (const en_err_code r = CheckOutputs(s); r != ACK_OK) return r;
  const Size win = WindowOf(s), img = ImageOf(*pFile);
  if (win.w <= 0 || win.h <= 0 || img.w <= 0 || img.h <= 0) {
    MLOG_ERROR("FAULT: background of no size: window %d x %d, image %d x %d",
               static_cast<int>(win.w), static_cast<int>(win.h), static_cast<int>(img.w),
               static_cast<int>(img.h));
    return ACK_MANAGE_PARAM_INVALID;
  }
  // The multiviewer's AUX screen feeds one card: its pieces need no blending margin.
  const i64 m = s.BUSL_isMVRAuxScreen() ? 0 : BKG_CANVAS_MARGIN;
  const i64 L = s.screen_x + m, R = L + win.w, T = s.screen_y + m, B = T + win.h;
  calc->shrink_in_para[0].src_out_width = static_cast<i32>(img.w);
  calc->shrink_in_para[0].src_out_height = static_cast<i32>(img.h);
  calc->valid_port_num = 0;
  const int pieces = PiecesPerOutput(s);
  for (int i = 0; i < s.OutInterfaceNum; ++i) {
    const screen_output_id_t id = BUSL_SplitOutputId(s.OutInterfaceId[i]);
    const std::uint16_t model = SlotRecord(id.slot).modelId;
    const output_info_t &o = s.outputInfos[i];
    const i64 x = o.posInfo.x, y = o.posInfo.y, h = o.posInfo.height;
    const i64 pw = o.posInfo.width / static_cast<u32>(pieces);
    const i64 cx0 = x + o.cropInfo.cropX, cy0 = y + o.cropInfo.cropY;
    const i64 cx1 = cx0 + o.cropInfo.cropW, cy1 = cy0 + o.cropInfo.cropH;
    for (int k = 0; k < pieces; ++k) {
      const i64 oL = x + k * pw, oR = x + (k + 1) * pw + 2 * m, oT = y, oB = y + h + 2 * m;
      const bool meets = oL < R - m && L - m < oR - 2 * m && oT < B - m && T - m < oB - 2 * m;
      const bool shown = s.screen_x < cx1 && s.screen_y < cy1 && cx0 < s.screen_x + win.w &&
                         cy0 < s.screen_y + win.h;
      if (!meets || !shown) continue;
      _PortScalerCalc_t &port = calc->port_scaler_calc[calc->valid_port_num];
      port.slot_id = id.slot;
      port.output_id = id.connector;
      port.output_pos = BUSL_StripPosition(pieces, k, id.connector, model);
      _MiddleModleCalcIn_t &mp = port.middle_in_para;
      mp = {};
      mp.layer_h_width = static_cast<i32>(win.w);
      mp.layer_v_height = static_cast<i32>(win.h);
      const BUSL_StripPlacement ph = BUSL_PlaceOnStrip(L, R, oL, oR, false);
      const BUSL_StripPlacement pv = BUSL_PlaceOnStrip(T, B, oT, oB, false);
      mp.layer_h_pos = static_cast<i32>(ph.pos);
      mp.layer_width = static_cast<i32>(ph.size);
      mp.layer_v_pos = static_cast<i32>(pv.pos);
      mp.layer_height = static_cast<i32>(pv.size);
      port.layer_out_hpos = static_cast<std::uint16_t>(ph.out_pos);
      port.layer_out_vpos = static_cast<std::uint16_t>(pv.out_pos);
      port.out_sub_num = 0;
      if (const en_err_code r = HV_BKG_MiddleCalcParm(mp, port.zoom_scaler_in, &port.out_sub_num, calc);
          r != ACK_OK)
        return r;
      ++calc->valid_port_num;
    }
  }
  return ACK_OK;
}

// Still to come: the records and compositors are not sent yet.
en_err_code BKG_CalcPara_New(BUSL_ScreenManage *, BUSL_LayerManage *, Layer_Identi_t) {
  return ACK_OK;
}

en_err_code BKGConfigInfoRelease(BUSL_ScreenManage *, BUSL_LayerManage *) { return ACK_OK; }
