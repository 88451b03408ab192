// The split arithmetic of the scaler pipelines and the normal-layer window calculation.
// Every split value is an unsigned 32-bit number that wraps; the middle stage's steps are
// signed 32-bit, formed without signed overflow. Nothing here takes a lock beyond an
// interface record's own while its settings are read, or keeps state between calls.
#include "BUSL_HVSplitCalcParm.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_HVSplitScalers.h"
#include "BUSL_InterfaceManage.h"
#include "BUSL_ScreenListManage.h"
#include "BUSL_ScreenManage.h"
#include "MIO_Log.h"
#include "MIO_Malloc.h"

// Turns one layer's source and window into the settings of its scalers. CalcWinParam drives it
// through one zeroed work area: shrink jobs are made for the parts of the source, the shrunk parts
// are placed on the layer, that layout is cut by the output ports it covers, and the resulting
// pieces become zoom jobs. The later stages read what the earlier ones left in the area, so the
// order is fixed. Underneath, the front split goes from an input cell to the output samples it
// yields, and the back split from an output cell to the input samples it needs.
BUSL_SplitStageHooks g_split_stage_hooks;

namespace {

using u32 = std::uint32_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

// The output grid of one scaled axis: positions of output samples in the source.
struct Grid {
  u32 in;
  // Distance between neighbouring output samples in the source, as 16.16 fixed point. Shrinking 17
  // samples to 9 gives (16 << 16) / 8 = 0x20000, so samples sit at 0, 2, 4 and so on: n(9) = 8 / 2
  // + 1 = 5 and p(3) = 6. n() divides by the step, so paths that call it need a nonzero one.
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

// Counts of output samples produced beyond the cell's own edges. They are stored in 8 bits;
// MiddleStage later subtracts them so that neighbouring parts meet without overlap.
void Extras(DDR_FRONT_SPLIT_PARM_OUT &r, u32 left, u32 right) {
  r.OutCellLeftExtraOutNum = static_cast<std::uint8_t>(left);
  r.OutCellRightExtraOutNum = static_cast<std::uint8_t>(right);
}

// An unscaled cell: its window grows by the cut extras where the source has samples.
void FrontUnscaled(const DDR_FRONT_SPLIT_PARM_IN &c, DDR_FRONT_SPLIT_PARM_OUT &r) {
  const u32 in = c.SrcInHSize, s = c.InCellStartHPos, len = c.InCellHSize;
  const u32 eL = c.SrcCutLeftExtraDataNum, eR = c.SrcCutRightExtraDataNum;
  // Tells whether the cell plus its right extra would read past the last source sample; the window
  // then ends at the source end and the right extra shrinks to what is really there.
  const bool past_end = s + len + eR > in;
  r.OutFrontScalerHInitPhase = 0;
  if (c.SrcLeftBd && c.SrcRightBd) {
    Window(r, s, len);
    Extras(r, 0, 0);
  } else if (c.SrcLeftBd) {
    if (past_end) {
      Window(r, s, in - s);
      // With a left-border cell starting at 0, in - len is exactly the number of samples to its
      // right.
      Extras(r, 0, in - len);
    } else {
      // For a 1920 source with a cell of 0 to 960 and an extra of 4, the window is 0 to 964 and 4
      // samples are reported as extra.
      Window(r, s, len + eR);
      Extras(r, 0, eR);
    }
  } else if (c.SrcRightBd) {
    // When the left extra reaches before sample 0, the window starts at 0. Testing this first
    // keeps s - eL in the other branch from wrapping.
    if (eL > s) {
      Window(r, 0, s + len);
      Extras(r, in - len, 0);
    } else {
      // For the right half of a 1920 source, s = 960 and eL = 4 give a window starting at 956 with
      // 964 samples, 4 of them extra.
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

// The cell reads the whole source and yields the whole output with phase 0. The extras are left to
// the caller, which alone knows how much of that output lies beyond the cell.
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
  // First source sample the left cut allows. DDRFrontSplit comes here only with eL < s, so U is at
  // least 1 and the x - 1 inside n() does not wrap.
  const u32 U = s - eL;
  // Positions are the upper 16 bits of k x step: past 0xFFFF the search below never ends.
  const std::uint64_t target = static_cast<std::uint64_t>(U) + fR - 1;
  if (target > 0xFFFF) return false;
  // Starts at the first output sample past U - 1 and moves on until its position reaches the
  // target. With extras 1 and 2 the target is U + 1, so the one sample the filter reads on the
  // left is still inside the cut. At step 0x20000 with s = 8 and eL = 4: U = 4, k starts at 2
  // (position 4), the target is 5, so k becomes 3 (position 6).
  u32 k = g.n(U);
  while (g.p(k) < target) {
    // The next product is checked in 64 bits, because p() works in 32 and would wrap to a small
    // position, sending the search round again.
    if (static_cast<std::uint64_t>(k + 1) * g.step > 0xFFFFFFFFu) return false;
    ++k;
  }
  // A is the 16.16 source position of the first output sample and P its integer part; the window
  // start and the phase below are both built from them.
  const u32 A = k * g.step;
  const u32 P = A >> 16;
  // M is one past the last output sample of the cell. Away from the right border it stops fR
  // samples before the end of the right cut, so the filter's right-hand reads stay inside, and the
  // k + 1 floor keeps at least one output sample. Q is then the source position of that last
  // sample.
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
    // The phase is the first sample's position measured from the window start. As the window
    // begins fL samples before P, its integer part is fL; for P = 6, fL = 1 and no fraction it is
    // 0x10000 with the window starting at 5.
    r.OutFrontScalerHInitPhase = (fL << 16) + (A & 0xFFFF);
    r.OutFrontScalerHInSize = fL + (Q - P) + fR + 1;
    out_start = k;
  } else {
    // The window would run past the source end: it ends there, and the phase's integer
    // part carries the rest.
    start = (P - fL) + (in - P - fR) - 1;
    // The start reduces to in - fL - fR - 1 whatever P is, and the phase's integer part makes up
    // the difference, so start plus that part is again P. For in = 17, fL = 1, fR = 2 and P = 15
    // the start is 13 and the integer part 2.
    r.OutFrontScalerHInitPhase = (A & 0xFFFF) + ((P - in + fR + fL + 1) << 16);
    r.OutFrontScalerHInSize = fL + (Q - P) + fR + 1;
    out_start = k;
  }
  // The size formula counts the filter's right-hand reads even where the source has ended, so the
  // window is cut to the source here. In the case of in = 17, start 13 and Q = 16, the size drops
  // from 5 to 4.
  if (start + r.OutFrontScalerHInSize > in) r.OutFrontScalerHInSize = in - start;
  r.OutSrcInHStartPos = start;
  r.OutSrcOutHStartPos = out_start;
  r.OutFrontScalerHOutSize = M - k;
  // The left extra counts the samples from k up to the cell's start. A right-border cell has
  // nothing beyond it and reports no right extra; another cell reports those from its end up to M.
  if (right)
    Extras(r, g.n(g.e(s)) - k, 0);
  else
    Extras(r, g.n(s + 1) - k, M - g.n(g.e(s + len)));
  return true;
}

// --- The middle stage's signed arithmetic, formed in unsigned 32 bits ---

i32 Wrap(u32 v) { return static_cast<i32>(v); }
// Shifting through unsigned keeps large or negative values defined: the upper bits simply drop
// out. 40000 becomes 2621440000, which reads back as a negative number.
i32 Shl16(i32 v) { return Wrap(static_cast<u32>(v) << 16); }
i32 Sub(i32 a, i32 b) { return Wrap(static_cast<u32>(a) - static_cast<u32>(b)); }
i32 Add(i32 a, i32 b) { return Wrap(static_cast<u32>(a) + static_cast<u32>(b)); }
// Truncating signed division; the one quotient that does not fit wraps.
i32 Div(i32 a, i32 b) { return b == -1 ? Wrap(0u - static_cast<u32>(a)) : a / b; }

// One axis of a split, as the job records keep it.
struct AxisResult {
  // Common form of a front and a back result, so that Store can serve both. The two Axis overloads
  // fill it by position, so a change in the field order must be made in them too.
  u32 step, phase, in_size, out_size, in_start, out_start;
};
// The front and back records hold the same six values under different names; choosing the overload
// by record type is what lets StoreAxes be a single template.
AxisResult Axis(const DDR_FRONT_SPLIT_PARM_OUT &r) {
  return {r.OutFrontScalerHStep,    r.OutFrontScalerHInitPhase, r.OutFrontScalerHInSize,
          r.OutFrontScalerHOutSize, r.OutSrcInHStartPos,        r.OutSrcOutHStartPos};
}
AxisResult Axis(const DDR_BACK_SPLIT_PARM_OUT &r) {
  return {r.OutBackScalerHStep,    r.OutBackScalerHInitPhase, r.OutBackScalerHInSize,
          r.OutBackScalerHOutSize, r.OutBackInHStartPos,      r.OutBackOutHStartPos};
}
void Store(const AxisResult &a, i32 &ratio, i32 &phase, i32 &in_dis, i32 &out_dis, i32 &in_pos,
           i32 &out_pos) {
  ratio = Wrap(a.step);
  phase = Wrap(a.phase);
  in_dis = Wrap(a.in_size);
  out_dis = Wrap(a.out_size);
  in_pos = Wrap(a.in_start);
  out_pos = Wrap(a.out_start);
}

// One axis of a job as its split takes it: sizes and positions as unsigned, extras as
// their low 8 bits.
DDR_FRONT_SPLIT_PARM_IN FrontAxis(i32 first, i32 last, i32 in, i32 out, i32 start, i32 size,
                                  i32 cut_extra, i32 filter_first, i32 filter_last) {
  // The job has one cut extra, and it is used for both the left and the right side.
  const auto cut = static_cast<std::uint8_t>(cut_extra);
  // Filled by position: the order must follow the members of the structure. A swap of two
  // neighbouring sizes would compile without a warning.
  return {first != 0,
          last != 0,
          static_cast<u32>(in),
          static_cast<u32>(out),
          static_cast<u32>(start),
          static_cast<u32>(size),
          cut,
          cut,
          static_cast<std::uint8_t>(filter_first),
          static_cast<std::uint8_t>(filter_last),
          false};
}
// Here start and size describe a cell of the output, not of the input as in FrontAxis. The
// vertical axis passes its top and bottom as first and last.
DDR_BACK_SPLIT_PARM_IN BackAxis(i32 first, i32 last, i32 in, i32 out, i32 start, i32 size,
                                i32 filter_first, i32 filter_last, bool shrink, bool mirror) {
  return {first != 0,
          last != 0,
          static_cast<u32>(in),
          static_cast<u32>(out),
          static_cast<u32>(start),
          static_cast<u32>(size),
          static_cast<std::uint8_t>(filter_first),
          static_cast<std::uint8_t>(filter_last),
          0,
          shrink,
          mirror};
}
// Both axes into a shrink or zoom job's output, which name them alike.
template <typename Split, typename Job>
void StoreAxes(const Split &h, const Split &v, Job &o) {
  Store(Axis(h), o.scaler_h_ratio, o.scaler_h_phase, o.scaler_hin_dis, o.scaler_hout_dis,
        o.scaler_hin_pos, o.scaler_hout_pos);
  Store(Axis(v), o.scaler_v_ratio, o.scaler_v_phase, o.scaler_vin_dis, o.scaler_vout_dis,
        o.scaler_vin_pos, o.scaler_vout_pos);
}
// Horizontal, then vertical; false (logged) when either refuses.
template <typename In, typename Out>
bool BothAxes(int (*split)(const In *, Out *), const In &h, const In &v, Out &ho, Out &vo) {
  // Both axes are split before either answer is tested, so the log shows the two codes together.
  const int rh = split(&h, &ho);
  const int rv = split(&v, &vo);
  if (rh == TT_OK && rv == TT_OK) return true;
  MLOG_DEBUG("split job refused (H %d, V %d): cleared", rh, rv);
  return false;
}

// Views into the caller's arrays for one direction, so that the same code places columns and rows.
// The output pointers are written in place, one entry per part.
struct MiddleAxis {
  const i32 *first_bord, *last_bord, *pos, *dis;
  i32 *out_first, *out_last, *out_start, *out_size;
};

// One axis of the middle stage: 0, or 18 for a zero size or a part that needs a zero step.
int PlaceAxis(const MiddleAxis &a, i32 I, i32 O, bool minus_one, int src_num, const char *tag,
              const i32 *extra_first, const i32 *extra_last) {
  // Sizes below 1 are refused first. Enlarging then means O > I >= 1, so O is at least 2 and the
  // divisor O - 1 cannot be zero.
  if (I <= 0 || O <= 0) return ACK_MANAGE_PARAM_INVALID;
  i32 step = 0;
  // The step exists only when the layer is larger than the shrunk image. Horizontally, 961 to 1921
  // gives 960 x 65536 / 1920 = 32768; vertically, 540 to 1080 gives 540 x 65536 / 1080 = 32768. A
  // horizontal size of 1 yields a step of 0, which the loop refuses for parts that have to divide
  // by it.
  if (O > I)
    step = minus_one ? Div(Wrap(static_cast<u32>(I - 1) * 65536u), O - 1)
                     : Div(Wrap(static_cast<u32>(I) * 65536u), O);
  for (int i = 0; i < src_num; ++i) {
    const i32 pos = a.pos[i], dis = a.dis[i];
    MLOG_DEBUG("%s %d, %d, %d, %d, %d, %d \n", tag, a.first_bord[i], a.last_bord[i], pos, dis,
               extra_first[i], extra_last[i]);
    // An empty part gets a zero size and start and does not end the loop, so part indexes stay
    // aligned with the shrink jobs. Its border flags are left unwritten.
    if (dis == 0) {
      a.out_size[i] = 0;
      a.out_start[i] = 0;
      continue;
    }
    const bool first = a.first_bord[i] != 0, last = a.last_bord[i] != 0;
    // A refusal can come after earlier parts were written; the caller has to drop the whole
    // result, as SpiteCalc does by making no zoom jobs.
    if (O > I && !(first && last) && step == 0) return ACK_MANAGE_PARAM_INVALID;
    a.out_first[i] = a.first_bord[i];
    a.out_last[i] = a.last_bord[i];
    // The image already has at least the layer's size, so the parts keep their places and no step
    // is needed.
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
      // The last part takes whatever remains up to O, which absorbs the rounding of the divisions
      // before it.
      a.out_size[i] = Sub(O, a.out_start[i]);
    } else {
      a.out_start[i] = Div(Shl16(pos), step);
      // The end is rounded by the same formula as the next part's start, so neighbours meet
      // without a gap. For rows 300 to 700 the step is 28086: three parts of 100 start at 0, 233
      // and 466 and get 233, 233 and 234 rows, 700 together.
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
  // A zero length is refused here because the formulas below subtract 1 from sizes and would wrap.
  if (in == 0 || c.SrcOutHSize == 0 || len == 0) return TT_ERROR_FRONT_IN_PARM;
  // Without enlargement the shrink scaler passes a smaller source through; the zoom stage
  // enlarges it.
  const u32 o = c.SupportMagnifyEn || in >= c.SrcOutHSize ? c.SrcOutHSize : in;
  // The step divides by o - 1, so an output of a single sample cannot be split.
  if (o == 1) return TT_ERROR_FRONT_IN_PARM;
  // Taking 1 from both sizes puts the last output sample on the last source sample, apart from the
  // rounding down: 1920 to 960 gives 125763584 / 959 = 131140, slightly more than 2.0.
  const Grid g{in, ((in - 1) << 16) / (o - 1)};
  const bool both = c.SrcLeftBd && c.SrcRightBd;
  // Every cell but a whole one counts output samples by the step.
  if (o != in && !both && g.step == 0) return TT_ERROR_FRONT_IN_PARM;

  // The result is built in a local and copied out only at the end, so a refusal leaves the
  // caller's record as it was.
  DDR_FRONT_SPLIT_PARM_OUT r{};
  r.OutFrontScalerHStep = g.step;
  if (o == in) {
    FrontUnscaled(c, r);
  } else if (both) {
    FrontWhole(r, in, o);
    Extras(r, 0, 0);
  } else if (c.SrcLeftBd) {
    // Cell and extra already cover the source, so the entire output is made. With 17 samples to 9,
    // len = 14 and eR = 4, the samples up to position 14 number 8, leaving 1 as the right extra.
    if (s + len + eR >= in) {
      FrontWhole(r, in, o);
      Extras(r, 0, o - g.n(g.e(len)));
    } else {
      // A left-border cell starts at 0: its length stands for its end.
      const u32 M = ((len + eR - fR) << 16) / g.step + 1;
      // The window runs from 0 to the last kept sample plus the filter's right-hand reads, and is
      // at least one full filter wide. At step 0x20000 with len = 8, eR = 4 and fR = 2: M = 6, its
      // last sample sits at 10, and the size is 13.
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
      // N is the index of the last output sample, not a count, hence the N + 1 below. At step
      // 0x20000 with s = 2, len = 6, eR = 4 and fR = 2: N = 9 / 2 = 4, at position 8, which gives
      // 11 input samples and 5 output samples.
      const u32 N =
          s + len + eR > in ? ((in - 1) << 16) / g.step : ((s + len + eR - fR - 1) << 16) / g.step;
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

// Works backwards from DDRFrontSplit: the output cell is given, and the first and last source
// positions it touches decide the input window. A refusal leaves *pout untouched.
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
    // Treating the input as exactly output-sized makes the step 1.0, and the mirrored start below
    // then counts from the cut edge instead of the larger image's.
    if (unscaled) in = out;
  }
  const u32 step = ((in - 1) << 16) / (out - 1);

  DDR_BACK_SPLIT_PARM_OUT r{};
  r.OutBackScalerHStep = step;
  r.OutBackScalerHOutSize = oc;
  r.OutBackOutHStartPos = os;
  if (unscaled) {
    r.OutBackScalerHInSize = oc;
    // Mirroring reads the cell from the opposite side: for 1920 samples, a cell at 0 with 480
    // samples is read from 1440.
    r.OutBackInHStartPos = c.MirrorEn ? in - oc - os : os;
  } else if (c.SrcLeftBd && c.SrcRightBd) {
    r.OutBackInHStartPos = 0;
    r.OutBackScalerHInSize = in;
    r.OutBackOutHStartPos = 0;
    r.OutBackScalerHOutSize = out;
  } else if (c.SrcLeftBd) {
    // Source position of the cell's last output sample. For 961 to 1921 the step is 32768, so 960
    // samples end at 479; with fR = 1 the window is 481 samples, and mirrored it starts at 480.
    const u32 Q = ((oc - 1) * step) >> 16;
    r.OutBackScalerHInSize = std::min(Q + 1 + fR, in);
    r.OutBackInHStartPos = c.MirrorEn ? in - r.OutBackScalerHInSize : 0;
    r.OutBackOutHStartPos = 0;
  } else {
    const u32 A = os * step;
    const u32 P = A >> 16;
    // Last source position of the cell, so T is the number of source samples from the first to the
    // last output sample, before the filter's extras.
    const u32 Q = ((os + oc - 1) * step) >> 16;
    const u32 T = Q - P + 1;
    u32 start, size;
    // Near the right end the window start is held at in - fL - fR - 1 and the phase's integer part
    // grows instead; start plus that part still equals P. The phase is unsigned, so the sum relies
    // on wrapping arithmetic.
    if (in - P - 1 <= fR) {
      start = (P - fL) + (in - P - fR) - 1;
      r.OutBackScalerHInitPhase = (A & 0xFFFF) + ((P - in + fR + fL + 1) << 16);
      size = fL + T + fR;
    } else if (fL > P) {
      // There are fewer than fL samples before P, so the window starts at 0 and the phase carries
      // the full position A. The size then also covers the P samples before the first one used.
      start = 0;
      r.OutBackScalerHInitPhase = A;
      size = T + P + fR;
    } else {
      start = P - fL;
      r.OutBackScalerHInitPhase = (fL << 16) + (A & 0xFFFF);
      size = fL + T + fR;
    }
    // Cuts off filter reads beyond the source. For 961 to 1921, a cell at 960 with 961 samples, fL
    // = 0 and fR = 1 starts at 480 and asks for 482; the source has 481 left.
    if (start + size > in) size = in - start;
    r.OutBackScalerHInSize = size;
    r.OutBackInHStartPos = c.MirrorEn ? in - size - start : start;
  }
  *pout = r;
  return TT_OK;
}

// Returns 0 whatever happens, so callers see a refusal only as a zeroed output. Such a job has a
// size of 0, which MiddleStage passes on and PlaceAxis turns into an empty part.
int HVShrinkAnalysisParm(const _ShrinkScalerIn_t *pshrink_in, _ShrinkScalerOut_t *pshrink_out) {
  if (pshrink_in == nullptr || pshrink_out == nullptr) return 0;
  const _ShrinkScalerIn_t &j = *pshrink_in;
  const DDR_FRONT_SPLIT_PARM_IN h = FrontAxis(
      j.src_left_bord, j.src_right_bord, j.src_in_width, j.src_out_width, j.in_sub_hstart_pos,
      j.in_sub_width, j.src_in_extra_data, j.scaler_l_extra_data, j.scaler_r_extra_data);
  // The vertical axis reuses the horizontal split with top as left and bottom as right; the cut
  // extra is the same value for both directions.
  const DDR_FRONT_SPLIT_PARM_IN v = FrontAxis(
      j.src_up_bord, j.src_down_bord, j.src_in_height, j.src_out_height, j.in_sub_vstart_pos,
      j.in_sub_height, j.src_in_extra_data, j.scaler_u_extra_data, j.scaler_d_extra_data);
  DDR_FRONT_SPLIT_PARM_OUT ho{}, vo{};
  _ShrinkScalerOut_t &o = *pshrink_out;
  o = {};
  // A refused axis leaves the job empty for the later stages.
  if (!BothAxes(DDRFrontSplit, h, v, ho, vo)) return 0;
  StoreAxes(ho, vo, o);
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

// Like the shrink side it returns 0 in every case and leaves a zeroed output when an axis is
// refused. Mirroring applies to the horizontal axis only; the vertical one is passed false.
int HVZoomAnalysisParm(const _ZoomScalerIn_t *pzoom_in, _ZoomScalerOut_t *pzoom_out) {
  if (pzoom_in == nullptr || pzoom_out == nullptr) return 0;
  const _ZoomScalerIn_t &j = *pzoom_in;
  const bool shrink = j.supportShrinkEn != 0;
  const DDR_BACK_SPLIT_PARM_IN h = BackAxis(
      j.src_left_bord, j.src_right_bord, j.src_in_width, j.src_out_width, j.out_sub_hstart_pos,
      j.out_sub_width, j.scaler_l_extra_data, j.scaler_r_extra_data, shrink, j.mirror_en != 0);
  const DDR_BACK_SPLIT_PARM_IN v = BackAxis(
      j.src_up_bord, j.src_down_bord, j.src_in_height, j.src_out_height, j.out_sub_vstart_pos,
      j.out_sub_height, j.scaler_u_extra_data, j.scaler_d_extra_data, shrink, false);
  DDR_BACK_SPLIT_PARM_OUT ho{}, vo{};
  _ZoomScalerOut_t &o = *pzoom_out;
  o = {};
  if (!BothAxes(DDRBackSplit, h, v, ho, vo)) return 0;
  StoreAxes(ho, vo, o);
  return 0;
}

int HVMiddleCalcParmOne(const _MiddleCalcIn_t *in, _MiddleCalcOut_t *out, int src_num) {
  // Having no parts is not an error, and this is tested before the pointers, so a layer without a
  // source passes.
  if (src_num < 1) return ACK_OK;
  if (in == nullptr || out == nullptr || src_num > LAYER_CALC_SRC_NUM)
    return ACK_MANAGE_PARAM_INVALID;
  const MiddleAxis h{in->src_left_bord,       in->src_right_bord, in->scaler_hin_pos,
                     in->scaler_hin_dis,      out->src_left_bord, out->src_right_bord,
                     out->out_sub_hstart_pos, out->out_sub_width};
  // If the horizontal axis is refused, the vertical results are not written at all; the output is
  // usable only after ACK_OK.
  if (int r = PlaceAxis(h, in->src_in_width, in->src_out_width, true, src_num,
                        ":: H ::", in->scaler_l_extra_in_num, in->scaler_r_extra_in_num);
      r != ACK_OK)
    return r;
  // The vertical step has no minus-one terms.
  const MiddleAxis v{in->src_up_bord,         in->src_down_bord,  in->scaler_vin_pos,
                     in->scaler_vin_dis,      out->src_up_bord,   out->src_down_bord,
                     out->out_sub_vstart_pos, out->out_sub_height};
  return PlaceAxis(v, in->src_in_height, in->src_out_height, false, src_num,
                   " :: V ::", in->scaler_u_extra_in_num, in->scaler_d_extra_in_num);
}

// Intersects the port's rectangle, in layer coordinates, with the placed parts and writes one zoom
// job per overlap. pzoom_in needs room for one job per part, up to LAYER_CALC_SRC_NUM, because no
// smaller bound is checked here.
int HVMiddleCalcParmTwo(_MiddleModleCalcIn_t m, _ZoomScalerIn_t *pzoom_in, std::uint16_t *psub_num,
                        const _LayerCalc_t *calc) {
  if (pzoom_in == nullptr || psub_num == nullptr || calc == nullptr) return 0;
  const _MiddleCalcOut_t &parts = calc->middle_calc_param_out;
  // Edges are formed in 64 bits so that position plus size cannot overflow.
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
    // Jobs are packed without gaps, so a job's index is not its part's index; src_port_index below
    // keeps the link to the source part.
    _ZoomScalerIn_t &z = pzoom_in[jobs++];
    const i64 hstart = x0 > hs ? x0 : hs;
    const i64 vstart = y0 > vs ? y0 : vs;
    z.out_sub_hstart_pos = static_cast<i32>(hstart);
    // A border flag survives only where the part's own edge is kept. A part from 100 to 300 in a
    // port rectangle from 200 to 500 gives a job at 200 of width 100: the left flag is cleared
    // because the cut is inside the part, the right one is copied.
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
    // The whole layer's size, not the port's share: the zoom step must be the same on neighbouring
    // ports or the picture would not line up between them.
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

// ---------------------------------------------------------------------------------------
// The normal-layer window calculation

namespace {

// Extra source samples each part reads beyond itself for the zoom stage, and the shrink
// filter's extras (left, right, top, bottom).
constexpr i32 kCutExtra = 4;
constexpr i32 kFilterExtra[4] = {1, 2, 1, 2};
// The samples each port's part of the layer is widened by on every side, so that ports
// blend without seams.
constexpr i64 kPortMargin = 4;
// A source without a picture of its own: the empty source, a cut layer without a source.
constexpr u32 kPlainWidth = 1920;
constexpr u32 kPlainHeight = 1080;

// The part of the source a layer shows, within its whole frame.
struct SourceRect {
  // The shown rectangle, relative to the frame below. Left at zero it yields jobs with empty
  // cells, which Analyse clears instead of splitting.
  u32 width = 0, height = 0, x = 0, y = 0;
  u32 frame_width = 0, frame_height = 0;
  // Number of side-by-side strips the frame arrives in. StripJobs divides by it, so InputSource
  // turns down a count of 0.
  int strips = 1;
};

SourceRect PlainSource() { return {kPlainWidth, kPlainHeight, 0, 0, kPlainWidth, kPlainHeight, 1}; }

// a x q / 100000 rounded half up: the product wraps in 32 bits, the division is double.
u32 Ratio(u32 a, u32 q) { return static_cast<u32>(static_cast<double>(a * q) / 100000.0 + 0.5); }

i32 Smaller(i64 a, i64 b) { return static_cast<i32>(std::min(a, b)); }

void SetExtras(_ShrinkScalerIn_t &j) {
  j.src_in_extra_data = kCutExtra;
  j.scaler_l_extra_data = kFilterExtra[0];
  j.scaler_r_extra_data = kFilterExtra[1];
  j.scaler_u_extra_data = kFilterExtra[2];
  j.scaler_d_extra_data = kFilterExtra[3];
}

// The job's output from its input; a part with nothing of the source stays empty.
void Analyse(_LayerCalc_t &calc, int k) {
  // An empty cell bypasses the split and gets a zeroed output, but is still counted, so the later
  // loops over src_port_num see its slot as well.
  const _ShrinkScalerIn_t &j = calc.shrink_in_para[k];
  if (j.in_sub_width != 0 && j.in_sub_height != 0)
    HVShrinkAnalysisParm(&j, &calc.shrink_out_para[k]);
  else
    calc.shrink_out_para[k] = {};
  ++calc.src_port_num;
}

// The strip [pos, pos + size) clipped to the rectangle [x, x + width), in rectangle
// coordinates.
void Clip(u32 pos, u32 size, u32 x, u32 width, i32 *start, i32 *length) {
  u32 s = 0, n = 0;
  // For a rectangle at 800 with width 600 and strips of 960: the strip at 0 gives start 0, length
  // 960 - 800 = 160; the strip at 960 gives start 160, length 1400 - 960 = 440. Together they
  // cover the 600 samples. A strip that only touches the rectangle gets length 0.
  if (pos < x) {
    if (pos + size < x)
      n = 0;
    else if (x + width < pos + size)
      n = width;
    else
      n = pos + size - x;
  } else if (x + width >= pos) {
    s = pos - x;
    n = x + width < pos + size ? x + width - pos : size;
  }
  *start = Wrap(s);
  *length = Wrap(n);
}

// One shrink job per strip of the source frame.
void StripJobs(_LayerCalc_t &calc, const SourceRect &src, const layer_window_t &window) {
  constexpr int v = 1;
  const auto sw = static_cast<std::uint16_t>(src.frame_width / static_cast<u32>(src.strips));
  const auto sh = static_cast<std::uint16_t>(src.frame_height / v);
  for (int i = 0; i < src.strips; ++i) {
    for (int row = 0; row < v; ++row) {
      const int k = row + v * i;
      const auto hpos = static_cast<std::uint16_t>(sw * i);
      const auto vpos = static_cast<std::uint16_t>(sh * row);
      _ShrinkScalerIn_t &j = calc.shrink_in_para[k];
      // Border flags go by the strip's place in the frame, whatever rectangle the layer shows.
      j.src_left_bord = i == 0;
      j.src_right_bord = i == src.strips - 1;
      j.src_up_bord = row == 0;
      j.src_down_bord = row == v - 1;
      j.src_in_width = Wrap(src.width);
      j.src_in_height = Wrap(src.height);
      // The shrink stage only reduces: a 1920 source in a 960 window goes down to 960, while in a
      // 3840 window it stays at 1920 and the zoom stage enlarges it.
      j.src_out_width = Smaller(src.width, window.width);
      j.src_out_height = Smaller(src.height, window.height);
      Clip(hpos, sw, src.x, src.width, &j.in_sub_hstart_pos, &j.in_sub_width);
      Clip(vpos, sh, src.y, src.height, &j.in_sub_vstart_pos, &j.in_sub_height);
      j.src_split_sub_h_pos = hpos;
      j.src_split_sub_v_pos = vpos;
      j.src_split_sub_width = sw;
      j.src_split_sub_height = sh;
      j.layer_crop_h_pos = Wrap(src.x);
      j.layer_crop_v_pos = Wrap(src.y);
      SetExtras(j);
      Analyse(calc, k);
    }
  }
}

// The rectangle of an input (or of no source): false when the layer gets no parts.
bool InputSource(BUSL_LayerManage &layer, SourceRect *out) {
  // False means no parts, not a failure: ShrinkParamCalc then answers ACK_OK with a part count of
  // 0.
  layer_info_t &info = layer.layer_info;
  const u32 id = info.layer_source.id;
  MLOG_DEBUG("sourceId = %d", id);
  if (info.layer_source.type == SOURCE_NO_SOURCE && info.layer_Identi.layerType == en_CutLayer &&
      info.layer_cutFill.enable) {
    MLOG_INFO("Source is NO_SOURCE CUT layer, set to SL capacity");
    // This writes to the layer's own record, not to a copy, so the changed mode outlasts the
    // calculation.
    info.layer_source.capacityMode = EN_INTERFACE_SL;
    *out = PlainSource();
    return true;
  }
  const screen_output_id_t src = BUSL_SplitOutputId(id);
  // Layer records come back from the pool image, which a project import replaces.
  if (src.slot >= SLOT_NUM || src.connector >= 4) {
    MLOG_ERROR("FAULT: layer %d names source 0x%x outside the chassis", info.layer_Identi.layerId,
               id);
    return false;
  }
  u32 W = 0, H = 0;
  bool have_crops = false;
  input_crop_info_t crop{};
  const layer_source_crop_t *layer_crop =
      BUSL_GetLayerCropInfo(&layer, id, static_cast<std::uint8_t>(info.layer_source.type));
  if (BUSL_InterfaceManage *im = BUSL_RootInterfaces()) {
    const input_crop_info_t *record =
        im->busl_interface_getcropstruct_ptr(src.slot, src.connector, src.split);
    // The hold lasts until the end of this block. The crop record is therefore copied by value
    // inside it, since it is used again further down.
    BUSL_InterfaceHold hold(*im, src.slot, src.connector);
    if (DAT_DataClass *actual = hold.data().actualTimingData) {
      W = static_cast<u32>(actual->GetObjectInt("horizontal", "addTime", 0));
      H = static_cast<u32>(actual->GetObjectInt("vertical", "addTime", 0));
    }
    have_crops = record != nullptr && layer_crop != nullptr;
    if (have_crops) crop = *record;
    // With no current timing the preset one supplies the size, but only if both crop records
    // exist; without them the rectangle stays empty anyway.
    if ((W == 0 || H == 0) && have_crops) {
      MLOG_INFO("4KResource: Resolution = 0");
      DAT_DataClass *preset = hold.data().presetTimingData;
      W = preset != nullptr ? static_cast<u32>(preset->GetObjectInt("horizontal", "addTime", 0))
                            : 0;
      H = preset != nullptr ? static_cast<u32>(preset->GetObjectInt("vertical", "addTime", 0)) : 0;
    }
  }
  // Zeroed first, so that without a device manager the capacity is read as 0 and not as stray
  // memory.
  slot_info_t record{};
  if (BUSL_DeviceManage *device = BUSL_RootDevice())
    device->BUSL_GetSlotInfoFromData(src.slot, &record);
  const std::uint8_t capacity = record.connectors[src.connector].capacityMode;
  MLOG_DEBUG("tmp_src_cap = %d", capacity);

  SourceRect r;
  if (have_crops) {
    if (crop.cropEn) {
      // Ratios are in units of 1/100000 of the full frame: 50000 of 1920 gives 960.
      r.width = Ratio(W, crop.cropWRatio);
      r.height = Ratio(H, crop.cropHRatio);
      r.x = Ratio(W, crop.cropXRatio);
      r.y = Ratio(H, crop.cropYRatio);
    } else {
      r.width = W;
      r.height = H;
    }
    // An enabled layer crop replaces the input's crop outright. Its ratios also refer to the full
    // frame, so the two crops do not multiply.
    if (layer_crop->enable) {
      r.width = Ratio(W, layer_crop->widthRatio);
      r.height = Ratio(H, layer_crop->heightRatio);
      r.x = Ratio(W, layer_crop->xRatio);
      r.y = Ratio(H, layer_crop->yRatio);
    }
    r.frame_width = W;
    r.frame_height = H;
  }
  r.strips = BUSL_CapacityStrips(capacity);
  if (r.strips == 0) {
    MLOG_ERROR("FAULT: source 0x%x has capacity %d: no parts", id, capacity);
    return false;
  }
  *out = r;
  return true;
}

BUSL_ScreenListManage *ScreenLists() {
  return gpBoxManage != nullptr ? gpBoxManage->ScreenListManage.get() : nullptr;
}

// A layer showing a normal screen's program: one job per card strip of the screen's outputs.
en_err_code ScreenSource(BUSL_LayerManage &layer, _LayerCalc_t &calc) {
  const auto id = static_cast<std::uint8_t>(layer.layer_info.layer_source.id);
  if (id > LAYER_PGM_SOURCE_MAX_ID) {
    MLOG_ERROR("SOURCE_PGM : error sourceId (%d)", id);
    return ACK_MANAGE_DATA_MISMATCH;
  }
  BUSL_ScreenListManage *lists = ScreenLists();
  BUSL_ScreenManage *source =
      lists != nullptr ? lists->Func_SearchScreen(id, NorScreenType) : nullptr;
  // A screen that cannot be found leaves the layer without parts and still answers ACK_OK, so the
  // calculation goes on.
  if (source == nullptr) {
    MLOG_ERROR("SOURCE_PGM : pNomalScreen is NULL (%d)", id);
    return ACK_OK;
  }
  // A job's index is its output's position times the output's strips plus its own: every
  // one must lie in the work area, and so must their count.
  const int n = std::min<int>(source->OutInterfaceNum, SCREEN_OUTPUT_NUM);
  // Two limits are gathered before anything is written: the number of parts and the highest job
  // index plus one. They can differ, as a single output at position 3 with 2 strips gives 2 parts
  // but needs slots up to 8.
  int parts = 0, end = 0;
  for (int i = 0; i < n; ++i) {
    const output_info_t &o = source->outputInfos[i];
    parts += o.channelNum;
    end = std::max(end, (o.index + 1) * o.channelNum);
  }
  if (parts > LAYER_CALC_SRC_NUM || end > LAYER_CALC_SRC_NUM) {
    MLOG_ERROR("FAULT: screen %d gives %d source parts (up to %d), the work area holds %d", id,
               parts, end, LAYER_CALC_SRC_NUM);
    return ACK_MANAGE_PARAM_INVALID;
  }
  // The work area and the layer travel as untyped pointers, and ForeachChannelShrinkParamCalc
  // casts them back by position; swapping them here would still compile.
  for (int i = 0; i < n; ++i)
    source->BUSL_ForeachInterfaceSubChannel(source->OutInterfaceId[i], static_cast<std::uint8_t>(i),
                                            &calc, &layer, ForeachChannelShrinkParamCalc);
  return ACK_OK;
}

// The middle stage's input from the shrink jobs; its answer.
int MiddleStage(_LayerCalc_t &calc, const size_pos_info_t &win) {
  _MiddleCalcIn_t &m = calc.middle_calc_param_in;
  const int n = std::min<int>(calc.src_port_num, LAYER_CALC_SRC_NUM);
  // The jobs are made with one common shrunk size, so the first stands for the rest. Without parts
  // the size is 0, and HVMiddleCalcParmOne returns before looking at it.
  m.src_in_width = n > 0 ? calc.shrink_in_para[0].src_out_width : 0;
  m.src_in_height = n > 0 ? calc.shrink_in_para[0].src_out_height : 0;
  m.src_out_width = win.h_width;
  m.src_out_height = win.v_width;
  for (int i = 0; i < n; ++i) {
    const _ShrinkScalerIn_t &j = calc.shrink_in_para[i];
    const _ShrinkScalerOut_t &o = calc.shrink_out_para[i];
    m.src_left_bord[i] = j.src_left_bord;
    m.src_right_bord[i] = j.src_right_bord;
    m.src_up_bord[i] = j.src_up_bord;
    m.src_down_bord[i] = j.src_down_bord;
    // Removes the cut extras so that only the part's own samples are placed: a window at 956 of
    // 964 samples with 4 left extras becomes 960 and 960. A part that starts at 0 without being
    // the left border is treated apart, because a scaled split reports n(1) = 1 left extra there
    // though nothing lies before it; subtracting it would lose the first column.
    if (j.src_left_bord == 1 || j.in_sub_hstart_pos != 0) {
      m.scaler_hin_dis[i] =
          Sub(Sub(o.scaler_hout_dis, o.scaler_out_l_extra_data), o.scaler_out_r_extra_data);
      m.scaler_hin_pos[i] = Add(o.scaler_hout_pos, o.scaler_out_l_extra_data);
    } else {
      m.scaler_hin_dis[i] = Sub(o.scaler_hout_dis, o.scaler_out_r_extra_data);
      m.scaler_hin_pos[i] = o.scaler_hout_pos;
    }
    m.scaler_vin_dis[i] =
        Sub(Sub(o.scaler_vout_dis, o.scaler_out_u_extra_data), o.scaler_out_d_extra_data);
    m.scaler_vin_pos[i] = Add(o.scaler_vout_pos, o.scaler_out_u_extra_data);
    m.scaler_l_extra_in_num[i] = o.scaler_out_l_extra_data;
    m.scaler_r_extra_in_num[i] = o.scaler_out_r_extra_data;
    m.scaler_u_extra_in_num[i] = o.scaler_out_u_extra_data;
    m.scaler_d_extra_in_num[i] = o.scaler_out_d_extra_data;
  }
  return HVMiddleCalcParmOne(&m, &calc.middle_calc_param_out, n);
}

}  // namespace

en_err_code ShrinkParamCalc(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer,
                            _LayerCalc_t *calc) {
  // The count is reset before the arguments are checked, so after a refusal the later stages find
  // no parts in the area.
  if (calc != nullptr) calc->src_port_num = 0;
  if (pScreen == nullptr || pLayer == nullptr || calc == nullptr) return ACK_MANAGE_RAM_ERROR;
  const Layer_Source_type type = pLayer->layer_info.layer_source.type;
  MLOG_DEBUG("layer_source_type = %d", type);
  SourceRect src;
  switch (type) {
    case SOURCE_EMPTY:
      src = PlainSource();
      break;
    case SOURCE_INPUT:
    case SOURCE_NO_SOURCE:
      if (!InputSource(*pLayer, &src)) return ACK_OK;
      break;
    case SOURCE_PGM:
      // A screen source writes its own jobs, one per output strip, and so does not go through
      // StripJobs.
      return ScreenSource(*pLayer, *calc);
    default:
      return ACK_OK;
  }
  StripJobs(*calc, src, pLayer->layer_info.layer_window);
  return ACK_OK;
}

en_err_code ForeachChannelShrinkParamCalc(BUSL_ScreenManage *stu, output_info_t outputInfo,
                                          output_channel_info_t channelInfo, void *parameter1,
                                          void *parameter2) {
  if (stu == nullptr || parameter1 == nullptr || parameter2 == nullptr) {
    MLOG_ERROR("POINT NULL check Error");
    return ACK_MANAGE_RAM_ERROR;
  }
  auto &calc = *static_cast<_LayerCalc_t *>(parameter1);
  const auto &layer = *static_cast<const BUSL_LayerManage *>(parameter2);
  // Outputs take consecutive blocks of channelNum slots: output 1 with 2 strips uses slots 2 and
  // 3.
  const int k = outputInfo.index * outputInfo.channelNum + channelInfo.index;
  if (k >= LAYER_CALC_SRC_NUM || calc.src_port_num >= LAYER_CALC_SRC_NUM) {
    MLOG_ERROR("FAULT: source part %d beyond the work area's %d", k, LAYER_CALC_SRC_NUM);
    return ACK_MANAGE_PARAM_INVALID;
  }
  DAT_DataClass *mosaic = stu->pScreenMosaicData;
  const i64 sw = mosaic != nullptr ? mosaic->GetObjectInt("window", "width", 0) : 0;
  const i64 sh = mosaic != nullptr ? mosaic->GetObjectInt("window", "height", 0) : 0;
  const i64 cx = channelInfo.x, cy = channelInfo.y;
  const i64 cw = channelInfo.width, ch = channelInfo.height;
  const layer_window_t &window = layer.layer_info.layer_window;

  _ShrinkScalerIn_t &j = calc.shrink_in_para[k];
  // Borders are found by comparing coordinates: on a 3840 wide screen at 0, a channel at 1920 with
  // width 1920 ends at 3840 and is therefore the right border.
  j.src_left_bord = cx == stu->screen_x;
  j.src_right_bord = cx + cw == stu->screen_x + sw;
  j.src_up_bord = cy == stu->screen_y;
  j.src_down_bord = cy + ch == stu->screen_y + sh;
  j.src_in_width = static_cast<i32>(sw);
  j.src_out_width = Smaller(sw, window.width);
  j.src_in_height = static_cast<i32>(sh);
  j.src_out_height = Smaller(sh, window.height);
  // Positions are made relative to the screen's origin, which is the coordinate system the split
  // expects.
  j.in_sub_hstart_pos = static_cast<i32>(cx - stu->screen_x);
  j.in_sub_width = static_cast<i32>(cw);
  j.in_sub_vstart_pos = static_cast<i32>(cy - stu->screen_y);
  j.in_sub_height = static_cast<i32>(ch);
  SetExtras(j);
  j.src_split_sub_h_pos = j.in_sub_hstart_pos;
  j.src_split_sub_v_pos = j.in_sub_vstart_pos;
  j.src_split_sub_width = j.in_sub_width;
  j.src_split_sub_height = j.in_sub_height;
  const output_pos_info_t &pos = outputInfo.posInfo;
  // Offset of the channel inside its own strip. For an output at 0 with width 3840 and 2 strips,
  // channel 1 starting at 1930 gives 1930 - 1920 = 10.
  j.layer_crop_h_pos = static_cast<i32>(
      cx - pos.x - static_cast<i64>(pos.width / outputInfo.channelNum) * channelInfo.index);
  j.layer_crop_v_pos = static_cast<i32>(cy - pos.y);
  MLOG_DEBUG("***ShrinkParamCalc : shrink_in_para = %d, %d, %d, %d \n", j.in_sub_hstart_pos,
             j.in_sub_vstart_pos, j.in_sub_width, j.in_sub_height);
  Analyse(calc, k);
  return ACK_OK;
}

en_err_code SpiteCalc(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer, _LayerCalc_t *calc) {
  if (pScreen == nullptr || pLayer == nullptr || calc == nullptr) return ACK_MANAGE_RAM_ERROR;
  const std::uint8_t flip = pLayer->layer_info.layer_general.flipType;
  const bool hflip = flip == 1 || flip == 3, vflip = flip == 2 || flip == 3;
  size_pos_info_t win{};
  if (en_err_code r = BUSL_GetLayerWindowInfo(pLayer, &win); r != ACK_OK) {
    MLOG_ERROR("BUSL_GetLayerWindowInfo Error");
    return r;
  }
  // The multiviewer's AUX screen feeds one card: its ports need no blending.
  const i64 m = pScreen->BUSL_isMVRAuxScreen() ? 0 : kPortMargin;
  // The layer is moved by the margin instead of moving the ports, so a port window can begin at
  // its unwidened position and still reach m samples further on both sides. Strip 1 of width 1920
  // with m = 4 runs from 1920 to 3848 here, which is 1916 to 3844 on the screen.
  const i64 lx0 = m + win.h_start, lx1 = lx0 + win.h_width;
  const i64 ly0 = m + win.v_start, ly1 = ly0 + win.v_width;
  // Zoom jobs come only from placed parts.
  const bool placed = MiddleStage(*calc, win) == ACK_OK;

  calc->valid_port_num = 0;
  int strips = 1;
  if (pScreen->screen_src_cap == EN_INTERFACE_DL) strips = 2;
  if (pScreen->screen_src_cap == EN_INTERFACE_4K) strips = 4;
  const int outputs = std::min<int>(pScreen->OutInterfaceNum, SCREEN_OUTPUT_NUM);
  for (int i = 0; i < outputs; ++i) {
    const screen_output_id_t id = BUSL_SplitOutputId(pScreen->OutInterfaceId[i]);
    slot_info_t record{};
    if (BUSL_DeviceManage *device = BUSL_RootDevice())
      device->BUSL_GetSlotInfoFromData(id.slot, &record);
    const std::uint16_t model = record.modelId;
    const output_info_t &out = pScreen->outputInfos[i];
    const i64 ox = out.posInfo.x, oy = out.posInfo.y;
    const i64 oh = out.posInfo.height;
    const i64 pw = out.posInfo.width / static_cast<u32>(strips);
    const i64 cx0 = ox + out.cropInfo.cropX, cy0 = oy + out.cropInfo.cropY;
    const i64 cx1 = cx0 + out.cropInfo.cropW, cy1 = cy0 + out.cropInfo.cropH;
    for (int j = 0; j < strips; ++j) {
      // The end grows by twice the margin because the layer's shift has already used one of them
      // on the left.
      const i64 bx0 = ox + j * pw, bx1 = ox + pw * (j + 1) + 2 * m;
      const i64 by0 = oy, by1 = oy + oh + 2 * m;
      MLOG_DEBUG("SpiteCalc : layer = %d, %d, %d, %d   output = %d, %d, %d, %d \n",
                 static_cast<int>(lx0), static_cast<int>(lx1), static_cast<int>(ly0),
                 static_cast<int>(ly1), static_cast<int>(bx0), static_cast<int>(bx1),
                 static_cast<int>(by0), static_cast<int>(by1));
      // The margins are taken off again, so a port counts only if the layer covers part of its
      // real strip; touching just the widened edge is not enough.
      const bool overlaps =
          bx0 < lx1 - m && lx0 - m < bx1 - 2 * m && by0 < ly1 - m && ly0 - m < by1 - 2 * m;
      // Besides the strip, the layer must reach the output's crop area; this one is compared in
      // plain screen coordinates, without the margin shift.
      const bool visible = win.h_start < cx1 && win.v_start < cy1 &&
                           cx0 < static_cast<i64>(win.h_start) + win.h_width &&
                           cy0 < static_cast<i64>(win.v_start) + win.v_width;
      if (!overlaps || !visible) continue;
      // The bound is checked before the entry is written. ACK_MANAGE_PARAM_INVALID is the answer
      // CalcWinParam stops on, before it releases any scaler.
      if (calc->valid_port_num >= LAYER_CALC_PORT_NUM) {
        MLOG_ERROR("FAULT: layer %d covers more ports than the work area's %d",
                   pLayer->layer_info.layer_Identi.layerId, LAYER_CALC_PORT_NUM);
        return ACK_MANAGE_PARAM_INVALID;
      }
      _PortScalerCalc_t &port = calc->port_scaler_calc[calc->valid_port_num];
      port.slot_id = id.slot;
      port.output_id = id.connector;
      port.output_pos = BUSL_StripPosition(strips, j, id.connector, model);
      _MiddleModleCalcIn_t &mp = port.middle_in_para;
      mp = {};
      mp.layer_h_width = win.h_width;
      mp.layer_v_height = win.v_width;
      // The port takes its strip widened by the margin on each side, clipped to the layer.
      const BUSL_StripPlacement h = BUSL_PlaceOnStrip(lx0, lx1, bx0, bx1, hflip);
      const BUSL_StripPlacement v = BUSL_PlaceOnStrip(ly0, ly1, by0, by1, vflip);
      // Position and size inside the layer go to the middle stage, while out_pos is where the
      // picture begins in the port's widened window.
      mp.layer_h_pos = static_cast<i32>(h.pos);
      mp.layer_width = static_cast<i32>(h.size);
      mp.layer_v_pos = static_cast<i32>(v.pos);
      mp.layer_height = static_cast<i32>(v.size);
      port.layer_out_hpos = static_cast<std::uint16_t>(h.out_pos);
      port.layer_out_vpos = static_cast<std::uint16_t>(v.out_pos);
      MLOG_DEBUG("SpiteCalc: spite result : %d, %d, %d, %d \n", mp.layer_h_pos, mp.layer_width,
                 mp.layer_v_pos, mp.layer_height);
      MLOG_DEBUG("SpiteCalc : in output : %d, %d \n", port.layer_out_hpos, port.layer_out_vpos);
      port.out_sub_num = 0;
      // Without placed parts the port stays listed with no zoom jobs, so it is still known to
      // belong to the layer.
      if (placed) HVMiddleCalcParmTwo(mp, port.zoom_scaler_in, &port.out_sub_num, calc);
      ++calc->valid_port_num;
    }
  }
  return ACK_OK;
}

en_err_code ZoomParamCalc(_LayerCalc_t *calc) {
  if (calc == nullptr) return ACK_OK;
  // Both counts are clamped to their array sizes before they are used as loop limits.
  const int ports = std::min<int>(calc->valid_port_num, LAYER_CALC_PORT_NUM);
  for (int p = 0; p < ports; ++p) {
    _PortScalerCalc_t &port = calc->port_scaler_calc[p];
    const int jobs = std::min<int>(port.out_sub_num, LAYER_CALC_ZOOM_NUM);
    for (int j = 0; j < jobs; ++j)
      HVZoomAnalysisParm(&port.zoom_scaler_in[j], &port.zoom_scaler_out[j]);
  }
  return ACK_OK;
}

// Lists the distinct slots in the order first met: ports on slots 3, 5, 3 give 3, 5 and a count of
// 2. slot_list needs room for one entry per port. Without ports neither output is written, so the
// caller has to set the count beforehand.
en_err_code _LayerCrossSlotCacl(std::uint8_t *pslot_num, std::uint8_t *slot_list,
                                const _LayerCalc_t *calc) {
  if (pslot_num == nullptr || slot_list == nullptr || calc == nullptr) return ACK_OK;
  const int ports = std::min<int>(calc->valid_port_num, LAYER_CALC_PORT_NUM);
  if (ports == 0) return ACK_OK;
  int n = 0;
  for (int p = 0; p < ports; ++p) {
    const std::uint8_t slot = calc->port_scaler_calc[p].slot_id;
    if (std::find(slot_list, slot_list + n, slot) == slot_list + n) slot_list[n++] = slot;
  }
  *pslot_num = static_cast<std::uint8_t>(n);
  return ACK_OK;
}

// Expects ranges that overlap, which SpiteCalc checks first. A layer from 1004 to 3004 on a strip
// from 0 to 1928 gives position 0, size 924 and output position 1004; on the strip from 1920 to
// 3848 it gives 916, 1084 and 0. The sizes add up to 2008, the layer plus two margins of 4. When
// flipped, the position is measured from the layer's far end, so the first strip reads from 3004 -
// 1928 = 1076.
BUSL_StripPlacement BUSL_PlaceOnStrip(std::int64_t l0, std::int64_t l1, std::int64_t b0,
                                      std::int64_t b1, bool flip) {
  if (l0 < b0 && b0 < l1 && l1 <= b1) return {flip ? 0 : b0 - l0, l1 - b0, 0};
  if (l0 < b0 && b1 < l1) return {flip ? l1 - b1 : b0 - l0, b1 - b0, 0};
  if (b0 <= l0 && l1 <= b1) return {0, l1 - l0, l0 - b0};
  return {flip ? l1 - b1 : 0, b1 - l0, l0 - b0};
}

std::uint8_t BUSL_StripPosition(int strips, int strip, std::uint8_t connector,
                                std::uint16_t model) {
  if (strips == 4) return static_cast<std::uint8_t>(strip);
  if (strips == 2) {
    // Two numbering schemes for a pair of strips. By parity, connector 1 gets positions 1 and 3;
    // otherwise connectors 2 and 3 both get 2 and 3, as the connector is rounded down to an even
    // number.
    const bool by_parity = model == 0x774C || model == 0x774D || model == 0x774F;
    return static_cast<std::uint8_t>(by_parity ? strip * 2 + connector % 2
                                               : strip + connector / 2 * 2);
  }
  return connector;
}

void *BUSL_SplitAllocZeroed(std::size_t size) {
  // A hook, when set, replaces the default allocator; its memory is zeroed below in the same way.
  void *(*alloc)(std::size_t) = g_split_stage_hooks.alloc ? g_split_stage_hooks.alloc : MIO_Malloc;
  void *area = alloc(size);
  // Cleared once, so that no stage can read what an earlier one left unwritten.
  if (area != nullptr) std::memset(area, 0, size);
  return area;
}

MIO_UniqueBuffer<_LayerCalc_t> BUSL_NewLayerCalc(std::uint8_t layer_id) {
  // The returned owner holds the area, so the early returns in CalcWinParam need no release of
  // their own. It is empty when the allocation failed.
  MIO_UniqueBuffer<_LayerCalc_t> area(
      static_cast<_LayerCalc_t *>(BUSL_SplitAllocZeroed(sizeof(_LayerCalc_t))));
  if (!area) MLOG_ERROR("FAULT: no memory for the calculation of layer %d", layer_id);
  return area;
}

en_err_code CalcWinParam(BUSL_ScreenManage *pScreen, BUSL_LayerManage *pLayer,
                         Layer_Identi_t layer_Identi) {
  MIO_UniqueBuffer<_LayerCalc_t> area = BUSL_NewLayerCalc(layer_Identi.layerId);
  if (!area) return ACK_MANAGE_RAM_ERROR;
  _LayerCalc_t *calc = area.get();
  MLOG_DEBUG("Begian CalcPara");
  if (pScreen == nullptr || pLayer == nullptr) return ACK_MANAGE_RAM_ERROR;
  // Nothing has been released at this point, so a refused source leaves the layer's scalers as
  // they were.
  if (en_err_code r = ShrinkParamCalc(pScreen, pLayer, calc); r != ACK_OK) return r;
  const _en_Layer_Status_t scene = layer_Identi.sceneType;
  // Too many ports is refused before the old scalers go, so the layer keeps what it showed.
  if (!pLayer->quick_switch) {
    // Only this one code ends the sequence; another answer from SpiteCalc goes on with the port
    // count the area holds, which is 0 if it returned before listing ports.
    if (SpiteCalc(pScreen, pLayer, calc) == ACK_MANAGE_PARAM_INVALID)
      return ACK_MANAGE_PARAM_INVALID;
    ZoomParamCalc(calc);
    // The old scalers go back before new ones are requested, so the layer can take up the same
    // ones again. From here on a refusal can no longer keep the old picture.
    LayerScalerChannalRelaese(pScreen, pLayer, scene);
    if (ShrinkScalerChannalApply(pScreen, pLayer, calc, 0xFF, scene) == ACK_MANAGE_PARAM_INVALID)
      return ACK_MANAGE_PARAM_INVALID;
    ZoomScalerChannalApply(pScreen, pLayer, calc, scene);
    SwitchCrossPoint(pScreen, pLayer, calc, scene);
  } else {
    // An input-backup switch only re-routes the source lanes; the scalers stay.
    MLOG_INFO("inputbackup: quick switch CalcWinParam begin");
    // The ports are still worked out because the crosspoint switch reads them from the area, but
    // zoom settings are not computed, as no scaler is programmed on this path.
    if (SpiteCalc(pScreen, pLayer, calc) == ACK_MANAGE_PARAM_INVALID)
      return ACK_MANAGE_PARAM_INVALID;
    SwitchCrossPoint(pScreen, pLayer, calc, scene);
    MLOG_INFO("inputbackup: quick switch CalcWinParam finish");
  }
  return ACK_OK;
}
