// HDR transfer curves (SMPTE ST 2084 PQ, the BT.2100 HLG OETF and system gamma, the
// BT.2390 EETF spline), the tables built from them and the gamut matrix, computed over the
// caller's work buffer. Every intermediate is a double; the primaries are single precision.
#include "hdr_cvt.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>

namespace {

constexpr std::uint32_t kN = HDR_CVT_TABLE_LEN;
constexpr std::uint32_t kBits = 10;
constexpr std::uint32_t kFull = 65535;  // 16-bit linear full scale
constexpr std::uint32_t kLevels = 65536;

// Where the work buffer keeps what, in this order.
constexpr std::size_t kInMatrix = 0;
constexpr std::size_t kInInverse = 72;
constexpr std::size_t kOutMatrix = 144;
constexpr std::size_t kOutInverse = 216;
constexpr std::size_t kHlgScratch = 288;
constexpr std::size_t kReorder = 4384;
constexpr std::size_t kForward = 6432;
constexpr std::size_t kSentinel = 10528;
constexpr std::uint32_t kBufLen = 10532;
static_assert(kHlgScratch == kOutInverse + 9 * sizeof(double));
static_assert(kReorder == kHlgScratch + kN * 4 && kForward == kReorder + kN * 2);
static_assert(kSentinel == kForward + kN * 4 && kBufLen == kSentinel + 4);

// Typed cells of the byte buffer; copied in and out, so its alignment does not matter.
template <typename T>
class Cells {
 public:
  explicit Cells(std::uint8_t *at) : at_(at) {}
  T operator[](std::size_t i) const {
    T v;
    std::memcpy(&v, at_ + i * sizeof(T), sizeof(T));
    return v;
  }
  void Set(std::size_t i, T v) { std::memcpy(at_ + i * sizeof(T), &v, sizeof(T)); }

 private:
  std::uint8_t *at_;
};

// Toward zero, held inside [lo, hi]; NaN gives lo. The inputs are checked beforehand, so
// the bounds only make sure no value outside the integer's range is ever converted.
std::uint32_t Trunc(double v, std::uint32_t lo, std::uint32_t hi) {
  if (!(v >= lo)) return lo;
  if (v >= hi) return hi;
  return static_cast<std::uint32_t>(v);
}

// --- Curves ---

constexpr double kM1 = 0.1593017578125;
constexpr double kM2 = 78.84375;
constexpr double kC1 = 0.8359375;
constexpr double kC2 = 18.8515625;
constexpr double kC3 = 18.6875;

// Signal code to linear light relative to 10000 cd/m².
double PQEOTF(std::uint32_t code, std::uint32_t n) {
  const double t = std::pow(static_cast<double>(code) / (n - 1), 1 / kM2);
  return std::pow(std::max(t - kC1, 0.0) / (kC2 - kC3 * t), 1 / kM1);
}

std::uint32_t InversePQEOTF(std::uint32_t x, std::uint32_t scale, std::uint32_t codes) {
  const double t = std::pow(static_cast<double>(x) / scale, kM1);
  const double v = std::pow((kC1 + kC2 * t) / (1 + kC3 * t), kM2);
  return Trunc(codes * v + 0.5, 0, 0xFFFF);
}

constexpr double kHlgA = 0.17883277;
constexpr double kHlgB = 1 - 4 * kHlgA;
const double kHlgC = 0.5 - kHlgA * std::log(4 * kHlgA);

double HLGOETF(double e) {
  return e <= 1.0 / 12 ? std::sqrt(3 * e) : kHlgA * std::log(12 * e - kHlgB) + kHlgC;
}

std::uint32_t HLGInvOETF(double signal, std::uint32_t bits) {
  const double e = signal <= 0.5 ? signal * signal / 3 : (std::exp((signal - kHlgC) / kHlgA) + kHlgB) / 12;
  const std::uint32_t top = (1u << bits) - 1;
  return Trunc(top * e, 0, top);
}

double ComputeP(double e, double max_lum, double ks) {
  const double t = (e - ks) / (1 - ks);
  const double t2 = t * t;
  const double t3 = t2 * t;
  return (2 * t3 - 3 * t2 + 1) * ks + (t3 - 2 * t2 + t) * (1 - ks) + (-2 * t3 + 3 * t2) * max_lum;
}

// The black lift fades out toward the top; no rescaling to the source range follows.
double EETF(double max_lum, double ks, double b, double e, double src_min, double src_max) {
  const double e1 = (e - src_min) / (src_max - src_min);
  const double e2 = e1 < ks ? e1 : ComputeP(e1, max_lum, ks);
  const double norm = ComputeP((1 - src_min) / (src_max - src_min), max_lum, ks);
  const double e3 = e2 + (1 - e2 / norm) * b * std::pow(1 - e2, 4);
  return std::clamp(e3, 0.0, 1.0);
}

std::uint32_t Gamma(std::uint32_t code, std::uint32_t out_scale, double gamma,
                    std::uint32_t in_max) {
  return Trunc(out_scale * std::pow(static_cast<double>(code) / in_max, gamma) + 0.5, 0,
               out_scale);
}

std::uint32_t InverseGamma(std::uint32_t code, std::uint32_t in_max, double gamma,
                           std::uint32_t out_scale) {
  return Trunc(out_scale * std::pow(static_cast<double>(code) / in_max, 1 / gamma) + 0.5, 0,
               out_scale);
}

// Scene-linear levels (0 .. 2^out_bits - 1) after an EETF in the HLG signal domain whose
// target is the OETF of `level`.
void HLGEOTFOpti(std::uint32_t bits, std::uint32_t out_bits, double level, double b,
                 Cells<std::int32_t> out) {
  const double max_lum = HLGOETF(level);
  const double ks = 1.5 * max_lum - 0.5 - 0.0001;
  const std::uint32_t top = (1u << bits) - 1;
  for (std::uint32_t i = 0; i <= top; ++i)
    out.Set(i, static_cast<std::int32_t>(
                   HLGInvOETF(EETF(max_lum, ks, b, static_cast<double>(i) / top, 0, 1), out_bits)));
}

// The screen's tone-mapping curve; what does not depend on the code is worked out once.
class ScreenPQEOTF {
 public:
  ScreenPQEOTF(std::uint16_t peak, std::uint32_t black, std::uint16_t ambient, std::uint32_t n)
      : n_(n), target_(hdr_cvt::ToneMappingTarget(peak, ambient)) {
    const double target_pq = static_cast<double>(InversePQEOTF(target_, 10000, n)) / n;
    black_pq_ = static_cast<double>(InversePQEOTF(black, kLevels, n)) / n;
    max_lum_ = (target_pq - black_pq_) / (1 - black_pq_);
    ks_ = 1.5 * max_lum_ - 0.5 - 0.0001;
    // The linear level of the black lift.
    ref_ = PQEOTF(Trunc((n - 1) * 0.098 + 0.5, 0, n - 1), n);
  }
  // Black maps to 0, the tone-mapping target to full scale.
  std::uint32_t operator()(std::uint32_t code) const {
    const double l = Core(static_cast<double>(code) / n_);
    const double v = std::min((l - ref_) * 10000 / target_ * kFull, static_cast<double>(kFull));
    return Trunc(std::round(v), 0, kFull);
  }

 private:
  double Core(double e) const {
    const double e3 = EETF(max_lum_, ks_, 0.098, e, black_pq_, 1);
    return PQEOTF(Trunc((n_ - 1) * e3, 0, n_ - 1), n_);
  }
  std::uint32_t n_;
  std::uint32_t target_;
  double black_pq_, max_lum_, ks_, ref_;
};

// --- Tables ---

struct Curve {
  std::uint16_t peak;
  std::uint16_t ambient;
  std::uint8_t hlg_ratio;
  double gamma;
  std::uint16_t max_cll;
};

template <typename Table>
void GetGammaMap(Table out, double gamma) {
  for (std::uint32_t i = 0; i < kN; ++i) out.Set(i, std::min(kFull, Gamma(i, kLevels, gamma, kN)));
}

template <typename Table>
void GetHDR10PQEOTFMap(Table out, const Curve &c) {
  for (std::uint32_t i = 0; i < kN; ++i) {
    const double l = std::min(PQEOTF(i, kN) * 10000, static_cast<double>(c.max_cll));
    out.Set(i, Trunc(std::round(l * kFull / c.max_cll), 0, kFull));
  }
}

template <typename Table>
void GetScreenPQEOTFMap(Table out, const Curve &c) {
  const ScreenPQEOTF curve(c.peak, 0, c.ambient, kN);
  for (std::uint32_t i = 0; i < kN; ++i) out.Set(i, curve(i));
}

// The BT.2100 system gamma of the grading peak Lw.
double HlgSystemGamma(std::uint16_t lw) { return 1.2 + 0.42 * std::log10(lw / 1000.0); }

template <typename Table>
void GetHLGEOTFMap(Table out, const Curve &c, Cells<std::int32_t> scratch) {
  HLGEOTFOpti(kBits, 16, 1 - c.hlg_ratio / 100.0, 0, scratch);
  const double g = HlgSystemGamma(c.peak);
  const double top = scratch[kN - 1];
  for (std::uint32_t i = 0; i < kN; ++i)
    out.Set(i, Trunc(kFull * std::pow(scratch[i] / top, g), 0, kFull));
}

// Plain output tables, written through the same interface as the buffer's cells.
template <typename T>
struct Plain {
  T *at;
  void Set(std::size_t i, std::uint32_t v) { at[i] = static_cast<T>(v); }
  T operator[](std::size_t i) const { return at[i]; }
};

// The inverse tables sample the 65536 linear levels in two segments: the first half of
// the entries one level apart from 0, the second half `step` apart from N/2, the entries
// past the last level repeating it. `fill(level, previous)` gives an entry's value.
constexpr std::uint32_t kHalf = kN / 2;
constexpr std::uint32_t kStep = (kLevels - kHalf) / kHalf + 1;
constexpr std::uint32_t kLastLevel = kHalf + (kLevels - 1 - kHalf) / kStep * kStep;

template <typename Table, typename Fill>
void Scan(Table out, Fill &&fill) {
  std::uint32_t e = 0;
  for (; e < kHalf; ++e) out.Set(e, fill(e));
  std::uint32_t last = 0;
  for (std::uint32_t v = kHalf; v < kLevels && e < kN; v += kStep) out.Set(e++, last = fill(v));
  for (; e < kN; ++e) out.Set(e, last);
}

// The card takes the even entries in the first half and the odd ones in the second.
template <typename Table>
void Reorder(Table table, Cells<std::uint16_t> scratch) {
  for (std::uint32_t k = 0; k < kHalf; ++k) {
    scratch.Set(k, static_cast<std::uint16_t>(table[2 * k]));
    scratch.Set(kHalf + k, static_cast<std::uint16_t>(table[2 * k + 1]));
  }
  for (std::uint32_t i = 0; i < kN; ++i) table.Set(i, scratch[i]);
}

void GetHDR10OOTFMap(Plain<std::uint32_t> out, std::uint16_t ambient,
                     Cells<std::uint16_t> scratch) {
  const double a = std::min<std::uint16_t>(ambient, 200) / 200.0;
  Scan(out, [a](std::uint32_t v) {
    const double x = static_cast<double>(v) / kLevels;
    const double y = a * x * x * x - 3 * a * x * x + (1 + 2 * a) * x;
    return std::min(kFull, Trunc(y * kLevels + 0.5, 0, kLevels));
  });
  Reorder(out, scratch);
}

void GetInverseGammaMap(Plain<std::uint16_t> out, Cells<std::uint16_t> scratch, double gamma) {
  Scan(out, [gamma](std::uint32_t v) {
    return std::min(InverseGamma(v, kLevels, gamma, kN), kN - 1);
  });
  Reorder(out, scratch);
  out.Set(kN - 1, kN - 1);
}

// Inverts the non-decreasing forward table F (with F[N] = 65536 behind it): the nearer of
// the two codes around each level, the lower on a tie.
void GetInverseHdrMap(Plain<std::uint16_t> out, Cells<std::uint32_t> forward,
                      Cells<std::uint16_t> scratch) {
  forward.Set(kN, kLevels);
  std::uint32_t j = 0;
  Scan(out, [&](std::uint32_t v) {
    while (j + 1 < kN && forward[j + 1] <= v) ++j;
    const std::uint32_t below = v > forward[j] ? v - forward[j] : forward[j] - v;
    const std::uint32_t above = forward[j + 1] - v;
    return below <= above ? j : std::min(j + 1, kN - 1);
  });
  Reorder(out, scratch);
  for (std::uint32_t i = kN - 4; i < kN; ++i) out.Set(i, kN - 1);
}

// --- Gamut matrix ---

struct Primaries {
  float x[3], y[3], z[3];  // red, green, blue
};
constexpr Primaries kPrimaries[] = {
    {{0.64f, 0.29f, 0.15f}, {0.33f, 0.60f, 0.06f}, {0.03f, 0.11f, 0.79f}},      // BT.601
    {{0.64f, 0.30f, 0.15f}, {0.33f, 0.60f, 0.06f}, {0.03f, 0.10f, 0.79f}},      // BT.709
    {{0.708f, 0.170f, 0.131f}, {0.292f, 0.797f, 0.046f}, {0.0f, 0.033f, 0.823f}},  // BT.2020
    {{0.680f, 0.265f, 0.150f}, {0.320f, 0.690f, 0.060f}, {0.0f, 0.045f, 0.790f}},  // DCI-P3
};
constexpr float kWhite[3] = {0.3127f, 0.329f, 0.3583f};  // D65

struct Matrix {
  double m[3][3];
};

Matrix Multiply(const Matrix &a, const Matrix &b) {
  Matrix r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
  return r;
}

// By cofactors and the adjugate; false for a singular matrix or one whose product with
// the result strays from the identity by more than 0.0002.
bool GetMatrixInverse(const Matrix &a, Matrix *inverse) {
  const auto &m = a.m;
  double cof[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int r0 = (i + 1) % 3, r1 = (i + 2) % 3, c0 = (j + 1) % 3, c1 = (j + 2) % 3;
      cof[i][j] = m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0];
    }
  const double det = m[0][0] * cof[0][0] + m[0][1] * cof[0][1] + m[0][2] * cof[0][2];
  if (det == 0) return false;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) inverse->m[i][j] = cof[j][i] / det;
  const Matrix check = Multiply(a, *inverse);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (std::fabs(check.m[i][j] - (i == j ? 1.0 : 0.0)) > 0.0002) return false;
  return true;
}

// RGB to XYZ of a space (SMPTE RP 177) and its inverse.
bool GetA(std::uint8_t space, Matrix *rgb_to_xyz, Matrix *xyz_to_rgb) {
  const Primaries &p = kPrimaries[space];
  Matrix chroma{};
  for (int c = 0; c < 3; ++c) {
    chroma.m[0][c] = p.x[c];
    chroma.m[1][c] = p.y[c];
    chroma.m[2][c] = p.z[c];
  }
  Matrix inverse{};
  if (!GetMatrixInverse(chroma, &inverse)) return false;
  const double white[3] = {static_cast<double>(kWhite[0]) / kWhite[1], 1.0,
                           static_cast<double>(kWhite[2]) / kWhite[1]};
  for (int c = 0; c < 3; ++c) {
    double s = 0;
    for (int k = 0; k < 3; ++k) s += inverse.m[c][k] * white[k];
    for (int r = 0; r < 3; ++r) rgb_to_xyz->m[r][c] = chroma.m[r][c] * s;
  }
  return GetMatrixInverse(*rgb_to_xyz, xyz_to_rgb);
}

void Store(const Matrix &a, std::uint8_t *at) {
  Cells<double> cells(at);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) cells.Set(3 * i + j, a.m[i][j]);
}

// Source RGB to XYZ, then XYZ to result RGB, x 1024 (row-major).
bool GetTransformMatrix(std::uint8_t in_space, std::uint8_t out_space, std::uint8_t *buffer,
                        std::int16_t out[9]) {
  Matrix in{}, in_inverse{}, result{}, result_inverse{};
  if (!GetA(in_space, &in, &in_inverse) || !GetA(out_space, &result, &result_inverse))
    return false;
  Store(in, buffer + kInMatrix);
  Store(in_inverse, buffer + kInInverse);
  Store(result, buffer + kOutMatrix);
  Store(result_inverse, buffer + kOutInverse);
  const Matrix k = Multiply(result_inverse, in);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      out[3 * i + j] = static_cast<std::int16_t>(std::trunc(k.m[i][j] * 1024 + 0.5));
  return true;
}

// Whether the conversion can be computed at all; checked before anything is written.
bool Computable(const HDR_CVT_MCU_IN &in, const HDR_CVT_MCU_OUT &out) {
  if (out.eotf_map == nullptr || out.oetf_map == nullptr || out.ootf_map == nullptr) return false;
  if (in.bit_lens != kBits) return false;
  if (in.in_color_space_type >= std::size(kPrimaries) ||
      in.out_color_space_type >= std::size(kPrimaries))
    return false;
  const bool power = (in.in_dynamic_type != HLG_T && in.in_dynamic_type != HDR10_T) ||
                     in.out_dynamic_type == GAMMA_T;
  if (power && in.gamma_rate == 0) return false;
  const bool hlg = in.in_dynamic_type == HLG_T || in.out_dynamic_type == HLG_T;
  if (hlg && (in.hlg_ratio >= 100 || !(HlgSystemGamma(in.screen_peak_luminance) > 0)))
    return false;
  return true;
}

}  // namespace

std::uint32_t GetHdrCvtMcuBufLens() { return kBufLen; }

std::uint32_t hdr_cvt::ToneMappingTarget(std::uint16_t peak, std::uint16_t ambient) {
  const std::uint32_t target =
      Trunc(0.9 * peak / std::pow(ambient + 1.0, 0.1), 0, 0xFFFFFFFFu);
  return target <= 149 ? 150 : target;
}

std::uint32_t hdr_cvt::ScanLevel(std::uint32_t entry) {
  if (entry < kHalf) return entry;
  return std::min(kHalf + (entry - kHalf) * kStep, kLastLevel);
}

bool HdrCvtMcuProcess(const HDR_CVT_MCU_IN *mcu_in, HDR_CVT_MCU_OUT *mcu_out,
                      std::uint8_t *buffer) {
  if (mcu_in == nullptr || mcu_out == nullptr || buffer == nullptr) return false;
  const HDR_CVT_MCU_IN &in = *mcu_in;
  HDR_CVT_MCU_OUT &out = *mcu_out;
  if (!Computable(in, out)) return false;
  std::int16_t matrix[9];
  if (!GetTransformMatrix(in.in_color_space_type, in.out_color_space_type, buffer, matrix))
    return false;

  const Curve curve{in.screen_peak_luminance, in.screen_env_lumiance, in.hlg_ratio,
                    in.gamma_rate / 100.0,
                    in.hdr10_metadata != nullptr ? in.hdr10_metadata->max_cll
                                                 : static_cast<std::uint16_t>(0)};
  const Cells<std::int32_t> hlg_scratch(buffer + kHlgScratch);
  const Cells<std::uint16_t> reorder(buffer + kReorder);
  const Cells<std::uint32_t> forward(buffer + kForward);
  const Plain<std::uint32_t> eotf{out.eotf_map};

  switch (in.in_dynamic_type) {
    case HDR10_T:
      if (curve.max_cll != 0) {
        GetHDR10OOTFMap(Plain<std::uint32_t>{out.ootf_map}, curve.ambient, reorder);
        GetHDR10PQEOTFMap(eotf, curve);
      } else {
        GetScreenPQEOTFMap(eotf, curve);
      }
      break;
    case HLG_T:
      GetHLGEOTFMap(eotf, curve, hlg_scratch);
      break;
    default:
      GetGammaMap(eotf, curve.gamma);
      break;
  }

  const Plain<std::uint16_t> oetf{out.oetf_map};
  switch (in.out_dynamic_type) {
    case GAMMA_T:
      GetInverseGammaMap(oetf, reorder, curve.gamma);
      break;
    case HDR10_T:
      if (curve.max_cll != 0)
        GetHDR10PQEOTFMap(forward, curve);
      else
        GetScreenPQEOTFMap(forward, curve);
      GetInverseHdrMap(oetf, forward, reorder);
      break;
    case HLG_T:
      GetHLGEOTFMap(forward, curve, hlg_scratch);
      GetInverseHdrMap(oetf, forward, reorder);
      break;
    default:
      break;
  }
  std::memcpy(out.trans_matrix_buf, matrix, sizeof matrix);
  return true;
}
