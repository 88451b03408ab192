// The split arithmetic of the scaler pipelines and the normal-layer window calculation.
// Every split value is an unsigned 32-bit number that wraps; the middle stage's steps are
// signed 32-bit, formed without signed overflow. Nothing here takes a lock beyond an
// interface record's own while its settings are read, or keeps state between calls.
#include "BUSL_HVSplitCalcParm.h"

#include <algorithm>
#include <cstdint>

#include "MIO_Log.h"

namespace {

using u32 = std::uint32_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

// The output grid of one scaled axis: positions of output samples in the source.
struct Grid {
  u32 in;
  u32 step;
  // Output samples whose source position lies at or before sample x - 1.
  u32 n(u32 x) const { return ((x - 1) << 16) / step + 1; }
  // Integer source position of output sample k.
  u32 p(u32 k) const { return (k * step) >> 16; }
  // One past x, unless x is the source's last sample.
  u32 e(u32 x) const { return x + 1 == in ? x : x + 1; }
};

// An unscaled cell's windows: input and output are the same.
void Window(DDR_FRONT_SPLIT_PARM_OUT &r, u32 start, u32 size) {
  r.OutSrcInHStartPos = r.OutSrcOutHStartPos = start;
  r.OutFrontScalerHInSize = r.OutFrontScalerHOutSize = size;
}

void Extras(DDR_FRONT_SPLIT_PARM_OUT &r, u32 left, u32 right) {
  r.OutCellLeftExtraOutNum = static_cast<std::uint8_t>(left);
  r.OutCellRightExtraOutNum = static_cast<std::uint8_t>(right);
}

// An unscaled cell: its window grows by the cut extras where the source has samples.
void FrontUnscaled(const DDR_FRONT_SPLIT_PARM_IN &c, DDR_FRONT_SPLIT_PARM_OUT &r) {
  const u32 in = c.SrcInHSize, s = c.InCellStartHPos, len = c.InCellHSize;
  const u32 eL = c.SrcCutLeftExtraDataNum, eR = c.SrcCutRightExtraDataNum;
  const bool past_end = s + len + eR > in;
  r.OutFrontScalerHInitPhase = 0;
  if (c.SrcLeftBd && c.SrcRightBd) {
    Window(r, s, len);
    Extras(r, 0, 0);
  } else if (c.SrcLeftBd) {
    if (past_end) {
      Window(r, s, in - s);
      Extras(r, 0, in - len);
    } else {
      Window(r, s, len + eR);
      Extras(r, 0, eR);
    }
  } else if (c.SrcRightBd) {
    if (eL > s) {
      Window(r, 0, s + len);
      Extras(r, in - len, 0);
    } else {
      Window(r, s - eL, eL + len);
      Extras(r, eL, 0);
    }
  } else if (eL > s && past_end) {
    Window(r, 0, in);
    Extras(r, s, in - len - s);
  } else if (eL > s) {
    Window(r, 0, s + len + eR);
    Extras(r, s, eR);
  } else if (!past_end) {
    Window(r, s - eL, eL + len + eR);
    Extras(r, eL, eR);
  } else {
    Window(r, s - eL, eL + in - s);
    Extras(r, eL, in - len - s);
  }
}

void FrontWhole(DDR_FRONT_SPLIT_PARM_OUT &r, u32 in, u32 o) {
  r.OutFrontScalerHInitPhase = 0;
  r.OutSrcInHStartPos = 0;
  r.OutFrontScalerHInSize = in;
  r.OutSrcOutHStartPos = 0;
  r.OutFrontScalerHOutSize = o;
}

// A scaled cell that does not start at the source's first sample, the left cut inside
// the source: the cell's first output sample is found and the window placed around it.
// False when that sample lies beyond any position the step can reach.
bool FrontInner(const DDR_FRONT_SPLIT_PARM_IN &c, const Grid &g, DDR_FRONT_SPLIT_PARM_OUT &r) {
  const u32 in = c.SrcInHSize, s = c.InCellStartHPos, len = c.InCellHSize;
  const u32 eL = c.SrcCutLeftExtraDataNum, eR = c.SrcCutRightExtraDataNum;
  const u32 fL = c.ScalerCalLeftExtraDataNum, fR = c.ScalerCalRightExtraDataNum;
  const bool right = c.SrcRightBd;
  const u32 U = s - eL;
  // Positions are the upper 16 bits of k x step: past 0xFFFF the search below never ends.
  const std::uint64_t target = static_cast<std::uint64_t>(U) + fR - 1;
  if (target > 0xFFFF) return false;
  u32 k = g.n(U);
  while (g.p(k) < target) {
    if (static_cast<std::uint64_t>(k + 1) * g.step > 0xFFFFFFFFu) return false;
    ++k;
  }
  const u32 A = k * g.step;
  const u32 P = A >> 16;
  u32 M;
  if (right)
    M = g.n(in);
  else if (s + len + eR > in)
    M = std::max(g.n(in), k + 1);
  else
    M = std::max(g.n(s + len + eR - fR), k + 1);
  const u32 Q = g.p(M - 1);

  u32 start, out_start;
  if (fL > P) {
    start = 0;
    out_start = 0;
    r.OutFrontScalerHInSize = Q + fR + 1;
    r.OutFrontScalerHInitPhase = right ? A : 0;
  } else if (in - P - 1 > fR) {
    start = P - fL;
    r.OutFrontScalerHInitPhase = (fL << 16) + (A & 0xFFFF);
    r.OutFrontScalerHInSize = fL + (Q - P) + fR + 1;
    out_start = k;
  } else {
    // The window would run past the source end: it ends there, and the phase's integer
    // part carries the rest.
    start = (P - fL) + (in - P - fR) - 1;
    r.OutFrontScalerHInitPhase = (A & 0xFFFF) + ((P - in + fR + fL + 1) << 16);
    r.OutFrontScalerHInSize = fL + (Q - P) + fR + 1;
    out_start = k;
  }
  if (start + r.OutFrontScalerHInSize > in) r.OutFrontScalerHInSize = in - start;
  r.OutSrcInHStartPos = start;
  r.OutSrcOutHStartPos = out_start;
  r.OutFrontScalerHOutSize = M - k;
  if (right)
    Extras(r, g.n(g.e(s)) - k, 0);
  else
    Extras(r, g.n(s + 1) - k, M - g.n(g.e(s + len)));
  return true;
}

// --- The middle stage's signed arithmetic, formed in unsigned 32 bits ---

i32 Wrap(u32 v) { return static_cast<i32>(v); }
i32 Shl16(i32 v) { return Wrap(static_cast<u32>(v) << 16); }
i32 Sub(i32 a, i32 b) { return Wrap(static_cast<u32>(a) - static_cast<u32>(b)); }
i32 Add(i32 a, i32 b) { return Wrap(static_cast<u32>(a) + static_cast<u32>(b)); }
// Truncating signed division; the one quotient that does not fit wraps.
i32 Div(i32 a, i32 b) { return b == -1 ? Wrap(0u - static_cast<u32>(a)) : a / b; }

struct MiddleAxis {
  const i32 *first_bord, *last_bord, *pos, *dis;
  i32 *out_first, *out_last, *out_start, *out_size;
};

// One axis of the middle stage: 0, or 18 for a zero size or a part that needs a zero step.
int PlaceAxis(const MiddleAxis &a, i32 I, i32 O, bool minus_one, int src_num, const char *tag,
              const i32 *extra_first, const i32 *extra_last) {
  if (I <= 0 || O <= 0) return ACK_MANAGE_PARAM_INVALID;
  i32 step = 0;
  if (O > I)
    step = minus_one ? Div(Wrap(static_cast<u32>(I - 1) * 65536u), O - 1)
                     : Div(Wrap(static_cast<u32>(I) * 65536u), O);
  for (int i = 0; i < src_num; ++i) {
    const i32 pos = a.pos[i], dis = a.dis[i];
    MLOG_DEBUG("%s %d, %d, %d, %d, %d, %d \n", tag, a.first_bord[i], a.last_bord[i], pos, dis,
               extra_first[i], extra_last[i]);
    if (dis == 0) {
      a.out_size[i] = 0;
      a.out_start[i] = 0;
      continue;
    }
    const bool first = a.first_bord[i] != 0, last = a.last_bord[i] != 0;
    if (O > I && !(first && last) && step == 0) return ACK_MANAGE_PARAM_INVALID;
    a.out_first[i] = a.first_bord[i];
    a.out_last[i] = a.last_bord[i];
    if (O <= I) {
      a.out_start[i] = pos;
      a.out_size[i] = dis;
    } else if (first && last) {
      a.out_start[i] = 0;
      a.out_size[i] = O;
    } else if (first) {
      a.out_start[i] = pos;
      a.out_size[i] = Div(Shl16(dis), step);
    } else if (last) {
      a.out_start[i] = Div(Shl16(pos), step);
      a.out_size[i] = Sub(O, a.out_start[i]);
    } else {
      a.out_start[i] = Div(Shl16(pos), step);
      a.out_size[i] = Sub(Div(Shl16(Add(dis, pos)), step), a.out_start[i]);
    }
  }
  return ACK_OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The split analysis core

int DDRFrontSplit(const DDR_FRONT_SPLIT_PARM_IN *pin, DDR_FRONT_SPLIT_PARM_OUT *pout) {
  if (pin == nullptr || pout == nullptr) return TT_ERROR_FRONT_IN_PARM;
  const DDR_FRONT_SPLIT_PARM_IN &c = *pin;
  const u32 in = c.SrcInHSize, s = c.InCellStartHPos, len = c.InCellHSize;
  const u32 eR = c.SrcCutRightExtraDataNum;
  const u32 fL = c.ScalerCalLeftExtraDataNum, fR = c.ScalerCalRightExtraDataNum;
  if (in == 0 || c.SrcOutHSize == 0 || len == 0) return TT_ERROR_FRONT_IN_PARM;
  // Without enlargement the shrink scaler passes a smaller source through; the zoom stage
  // enlarges it.
  const u32 o = c.SupportMagnifyEn || in >= c.SrcOutHSize ? c.SrcOutHSize : in;
  if (o == 1) return TT_ERROR_FRONT_IN_PARM;
  const Grid g{in, ((in - 1) << 16) / (o - 1)};
  const bool both = c.SrcLeftBd && c.SrcRightBd;
  // Every cell but a whole one counts output samples by the step.
  if (o != in && !both && g.step == 0) return TT_ERROR_FRONT_IN_PARM;

  DDR_FRONT_SPLIT_PARM_OUT r{};
  r.OutFrontScalerHStep = g.step;
  if (o == in) {
    FrontUnscaled(c, r);
  } else if (both) {
    FrontWhole(r, in, o);
    Extras(r, 0, 0);
  } else if (c.SrcLeftBd) {
    if (s + len + eR >= in) {
      FrontWhole(r, in, o);
      Extras(r, 0, o - g.n(g.e(len)));
    } else {
      // A left-border cell starts at 0: its length stands for its end.
      const u32 M = ((len + eR - fR) << 16) / g.step + 1;
      u32 size = std::max(g.p(M - 1) + fR + 1, fL + fR + 1);
      if (s + size > in) size = in - s;
      r.OutFrontScalerHInitPhase = 0;
      r.OutSrcInHStartPos = r.OutSrcOutHStartPos = s;
      r.OutFrontScalerHInSize = size;
      r.OutFrontScalerHOutSize = M;
      Extras(r, 0, M - g.n(g.e(len)));
    }
  } else if (c.SrcCutLeftExtraDataNum >= s) {
    if (c.SrcRightBd) {
      FrontWhole(r, in, o);
      Extras(r, g.n(g.e(s)), 0);
    } else {
      const u32 N = s + len + eR > in ? ((in - 1) << 16) / g.step
                                      : ((s + len + eR - fR - 1) << 16) / g.step;
      r.OutFrontScalerHInitPhase = 0;
      r.OutSrcInHStartPos = r.OutSrcOutHStartPos = 0;
      r.OutFrontScalerHInSize = std::min(fR + g.p(N) + 1, in);
      r.OutFrontScalerHOutSize = N + 1;
      Extras(r, g.n(s + 1), N + 1 - g.n(g.e(s + len)));
    }
  } else if (!FrontInner(c, g, r)) {
    return TT_ERROR_FRONT_IN_PARM;
  }
  *pout = r;
  return TT_OK;
}

int DDRBackSplit(const DDR_BACK_SPLIT_PARM_IN *pin, DDR_BACK_SPLIT_PARM_OUT *pout) {
  if (pin == nullptr || pout == nullptr) return TT_ERROR_FRONT_IN_PARM;
  const DDR_BACK_SPLIT_PARM_IN &c = *pin;
  u32 in = c.SrcInHSize;
  const u32 out = c.SrcOutHSize, os = c.InCellOutStartHPos, oc = c.InCellOutHSize;
  const u32 fL = c.ScalerCalLeftExtraDataNum, fR = c.ScalerCalRightExtraDataNum;
  if (in == 0 || out == 0 || oc == 0 || out == 1) return TT_ERROR_FRONT_IN_PARM;
  bool unscaled;
  if (c.SupportShrinkEn) {
    unscaled = in == out;
  } else {
    // A shrunk image at least as large as the output is read as it is, cut to the output.
    unscaled = in >= out;
    if (unscaled) in = out;
  }
  const u32 step = ((in - 1) << 16) / (out - 1);

  DDR_BACK_SPLIT_PARM_OUT r{};
  r.OutBackScalerHStep = step;
  r.OutBackScalerHOutSize = oc;
  r.OutBackOutHStartPos = os;
  if (unscaled) {
    r.OutBackScalerHInSize = oc;
    r.OutBackInHStartPos = c.MirrorEn ? in - oc - os : os;
  } else if (c.SrcLeftBd && c.SrcRightBd) {
    r.OutBackInHStartPos = 0;
    r.OutBackScalerHInSize = in;
    r.OutBackOutHStartPos = 0;
    r.OutBackScalerHOutSize = out;
  } else if (c.SrcLeftBd) {
    const u32 Q = ((oc - 1) * step) >> 16;
    r.OutBackScalerHInSize = std::min(Q + 1 + fR, in);
    r.OutBackInHStartPos = c.MirrorEn ? in - r.OutBackScalerHInSize : 0;
    r.OutBackOutHStartPos = 0;
  } else {
    const u32 A = os * step;
    const u32 P = A >> 16;
    const u32 Q = ((os + oc - 1) * step) >> 16;
    const u32 T = Q - P + 1;
    u32 start, size;
    if (in - P - 1 <= fR) {
      start = (P - fL) + (in - P - fR) - 1;
      r.OutBackScalerHInitPhase = (A & 0xFFFF) + ((P - in + fR + fL + 1) << 16);
      size = fL + T + fR;
    } else if (fL > P) {
      start = 0;
      r.OutBackScalerHInitPhase = A;
      size = T + P + fR;
    } else {
      start = P - fL;
      r.OutBackScalerHInitPhase = (fL << 16) + (A & 0xFFFF);
      size = fL + T + fR;
    }
    if (start + size > in) size = in - start;
    r.OutBackScalerHInSize = size;
    r.OutBackInHStartPos = c.MirrorEn ? in - size - start : start;
  }
  *pout = r;
  return TT_OK;
}

int HVShrinkAnalysisParm(const _ShrinkScalerIn_t *pshrink_in, _ShrinkScalerOut_t *pshrink_out) {
  if (pshrink_in == nullptr || pshrink_out == nullptr) return 0;
  const _ShrinkScalerIn_t &j = *pshrink_in;
  const auto extra = static_cast<std::uint8_t>(j.src_in_extra_data);
  const DDR_FRONT_SPLIT_PARM_IN h{j.src_left_bord != 0,
                                  j.src_right_bord != 0,
                                  static_cast<u32>(j.src_in_width),
                                  static_cast<u32>(j.src_out_width),
                                  static_cast<u32>(j.in_sub_hstart_pos),
                                  static_cast<u32>(j.in_sub_width),
                                  extra,
                                  extra,
                                  static_cast<std::uint8_t>(j.scaler_l_extra_data),
                                  static_cast<std::uint8_t>(j.scaler_r_extra_data),
                                  false};
  const DDR_FRONT_SPLIT_PARM_IN v{j.src_up_bord != 0,
                                  j.src_down_bord != 0,
                                  static_cast<u32>(j.src_in_height),
                                  static_cast<u32>(j.src_out_height),
                                  static_cast<u32>(j.in_sub_vstart_pos),
                                  static_cast<u32>(j.in_sub_height),
                                  extra,
                                  extra,
                                  static_cast<std::uint8_t>(j.scaler_u_extra_data),
                                  static_cast<std::uint8_t>(j.scaler_d_extra_data),
                                  false};
  DDR_FRONT_SPLIT_PARM_OUT ho{}, vo{};
  const int rh = DDRFrontSplit(&h, &ho);
  const int rv = DDRFrontSplit(&v, &vo);
  _ShrinkScalerOut_t &o = *pshrink_out;
  o = {};
  // A refused axis leaves the job empty for the later stages.
  if (rh != TT_OK || rv != TT_OK) {
    MLOG_DEBUG("shrink job refused (H %d, V %d): cleared", rh, rv);
    return 0;
  }
  o.scaler_h_ratio = Wrap(ho.OutFrontScalerHStep);
  o.scaler_h_phase = Wrap(ho.OutFrontScalerHInitPhase);
  o.scaler_hin_dis = Wrap(ho.OutFrontScalerHInSize);
  o.scaler_hout_dis = Wrap(ho.OutFrontScalerHOutSize);
  o.scaler_hin_pos = Wrap(ho.OutSrcInHStartPos);
  o.scaler_hout_pos = Wrap(ho.OutSrcOutHStartPos);
  o.scaler_v_ratio = Wrap(vo.OutFrontScalerHStep);
  o.scaler_v_phase = Wrap(vo.OutFrontScalerHInitPhase);
  o.scaler_vin_dis = Wrap(vo.OutFrontScalerHInSize);
  o.scaler_vout_dis = Wrap(vo.OutFrontScalerHOutSize);
  o.scaler_vin_pos = Wrap(vo.OutSrcInHStartPos);
  o.scaler_vout_pos = Wrap(vo.OutSrcOutHStartPos);
  o.scaler_out_l_extra_data = ho.OutCellLeftExtraOutNum;
  o.scaler_out_r_extra_data = ho.OutCellRightExtraOutNum;
  o.scaler_out_u_extra_data = vo.OutCellLeftExtraOutNum;
  o.scaler_out_d_extra_data = vo.OutCellRightExtraOutNum;
  MLOG_DEBUG("shrink---H--- : %d, %d, %d, %d, %d, %d \n", o.scaler_h_ratio, o.scaler_h_phase,
             o.scaler_hin_dis, o.scaler_hout_dis, o.scaler_hin_pos, o.scaler_hout_pos);
  MLOG_DEBUG("shrink---V--- : %d, %d, %d, %d, %d, %d \n", o.scaler_v_ratio, o.scaler_v_phase,
             o.scaler_vin_dis, o.scaler_vout_dis, o.scaler_vin_pos, o.scaler_vout_pos);
  MLOG_DEBUG("shrink---EX--- : %d, %d, %d, %d \n", o.scaler_out_l_extra_data,
             o.scaler_out_r_extra_data, o.scaler_out_u_extra_data, o.scaler_out_d_extra_data);
  return 0;
}

int HVZoomAnalysisParm(const _ZoomScalerIn_t *pzoom_in, _ZoomScalerOut_t *pzoom_out) {
  if (pzoom_in == nullptr || pzoom_out == nullptr) return 0;
  const _ZoomScalerIn_t &j = *pzoom_in;
  const bool shrink = j.supportShrinkEn != 0;
  const DDR_BACK_SPLIT_PARM_IN h{j.src_left_bord != 0,
                                 j.src_right_bord != 0,
                                 static_cast<u32>(j.src_in_width),
                                 static_cast<u32>(j.src_out_width),
                                 static_cast<u32>(j.out_sub_hstart_pos),
                                 static_cast<u32>(j.out_sub_width),
                                 static_cast<std::uint8_t>(j.scaler_l_extra_data),
                                 static_cast<std::uint8_t>(j.scaler_r_extra_data),
                                 0,
                                 shrink,
                                 j.mirror_en != 0};
  const DDR_BACK_SPLIT_PARM_IN v{j.src_up_bord != 0,
                                 j.src_down_bord != 0,
                                 static_cast<u32>(j.src_in_height),
                                 static_cast<u32>(j.src_out_height),
                                 static_cast<u32>(j.out_sub_vstart_pos),
                                 static_cast<u32>(j.out_sub_height),
                                 static_cast<std::uint8_t>(j.scaler_u_extra_data),
                                 static_cast<std::uint8_t>(j.scaler_d_extra_data),
                                 0,
                                 shrink,
                                 false};
  DDR_BACK_SPLIT_PARM_OUT ho{}, vo{};
  const int rh = DDRBackSplit(&h, &ho);
  const int rv = DDRBackSplit(&v, &vo);
  _ZoomScalerOut_t &o = *pzoom_out;
  o = {};
  if (rh != TT_OK || rv != TT_OK) {
    MLOG_DEBUG("zoom job refused (H %d, V %d): cleared", rh, rv);
    return 0;
  }
  o.scaler_h_ratio = Wrap(ho.OutBackScalerHStep);
  o.scaler_h_phase = Wrap(ho.OutBackScalerHInitPhase);
  o.scaler_hin_dis = Wrap(ho.OutBackScalerHInSize);
  o.scaler_hout_dis = Wrap(ho.OutBackScalerHOutSize);
  o.scaler_hin_pos = Wrap(ho.OutBackInHStartPos);
  o.scaler_hout_pos = Wrap(ho.OutBackOutHStartPos);
  o.scaler_v_ratio = Wrap(vo.OutBackScalerHStep);
  o.scaler_v_phase = Wrap(vo.OutBackScalerHInitPhase);
  o.scaler_vin_dis = Wrap(vo.OutBackScalerHInSize);
  o.scaler_vout_dis = Wrap(vo.OutBackScalerHOutSize);
  o.scaler_vin_pos = Wrap(vo.OutBackInHStartPos);
  o.scaler_vout_pos = Wrap(vo.OutBackOutHStartPos);
  return 0;
}

int HVMiddleCalcParmOne(const _MiddleCalcIn_t *in, _MiddleCalcOut_t *out, int src_num) {
  if (src_num < 1) return ACK_OK;
  if (in == nullptr || out == nullptr || src_num > LAYER_CALC_SRC_NUM)
    return ACK_MANAGE_PARAM_INVALID;
  const MiddleAxis h{in->src_left_bord,      in->src_right_bord,     in->scaler_hin_pos,
                     in->scaler_hin_dis,     out->src_left_bord,     out->src_right_bord,
                     out->out_sub_hstart_pos, out->out_sub_width};
  if (int r = PlaceAxis(h, in->src_in_width, in->src_out_width, true, src_num, ":: H ::",
                        in->scaler_l_extra_in_num, in->scaler_r_extra_in_num);
      r != ACK_OK)
    return r;
  // The vertical step has no minus-one terms.
  const MiddleAxis v{in->src_up_bord,         in->src_down_bord,      in->scaler_vin_pos,
                     in->scaler_vin_dis,      out->src_up_bord,       out->src_down_bord,
                     out->out_sub_vstart_pos, out->out_sub_height};
  return PlaceAxis(v, in->src_in_height, in->src_out_height, false, src_num, " :: V ::",
                   in->scaler_u_extra_in_num, in->scaler_d_extra_in_num);
}

int HVMiddleCalcParmTwo(_MiddleModleCalcIn_t m, _ZoomScalerIn_t *pzoom_in, std::uint16_t *psub_num,
                        const _LayerCalc_t *calc) {
  if (pzoom_in == nullptr || psub_num == nullptr || calc == nullptr) return 0;
  const _MiddleCalcOut_t &parts = calc->middle_calc_param_out;
  const i64 x0 = m.layer_h_pos, x1 = x0 + m.layer_width;
  const i64 y0 = m.layer_v_pos, y1 = y0 + m.layer_height;
  const int n = std::min<int>(calc->src_port_num, LAYER_CALC_SRC_NUM);
  std::uint16_t jobs = 0;
  for (int i = 0; i < n; ++i) {
    const i64 hs = parts.out_sub_hstart_pos[i], vs = parts.out_sub_vstart_pos[i];
    const i64 he = hs + parts.out_sub_width[i], ve = vs + parts.out_sub_height[i];
    MLOG_DEBUG(" : src port = %d, %d, %d, %d \n", parts.out_sub_hstart_pos[i],
               parts.out_sub_vstart_pos[i], parts.out_sub_width[i], parts.out_sub_height[i]);
    // A part that only touches the rectangle at an edge gives nothing.
    if (!(he > x0 && hs < x1 && ve > y0 && vs < y1)) continue;
    _ZoomScalerIn_t &z = pzoom_in[jobs++];
    const i64 hstart = x0 > hs ? x0 : hs;
    const i64 vstart = y0 > vs ? y0 : vs;
    z.out_sub_hstart_pos = static_cast<i32>(hstart);
    z.src_left_bord = x0 > hs ? 0 : parts.src_left_bord[i];
    z.out_sub_vstart_pos = static_cast<i32>(vstart);
    z.src_up_bord = y0 > vs ? 0 : parts.src_up_bord[i];
    z.out_sub_width = static_cast<i32>((he <= x1 ? he : x1) - hstart);
    z.src_right_bord = he <= x1 ? parts.src_right_bord[i] : 0;
    z.out_sub_height = static_cast<i32>((ve <= y1 ? ve : y1) - vstart);
    z.src_down_bord = ve <= y1 ? parts.src_down_bord[i] : 0;
    // Every part shares one shrunk size.
    z.src_in_width = calc->shrink_in_para[0].src_out_width;
    z.src_in_height = calc->shrink_in_para[0].src_out_height;
    z.src_out_width = m.layer_h_width;
    z.src_out_height = m.layer_v_height;
    z.scaler_l_extra_data = 0;
    z.scaler_r_extra_data = 1;
    z.scaler_u_extra_data = 0;
    z.scaler_d_extra_data = 1;
    z.mirror_en = 0;
    // The shrunk size never exceeds the layer's, where either value splits alike.
    z.supportShrinkEn = 0;
    z.src_port_index = i;
  }
  *psub_num = jobs;
  MLOG_DEBUG(": sub_num = %d \n", jobs);
  return 0;
}
