// Terrain profile analysis: the radio horizons seen from both terminals, the
// least-squares line through a stretch of the profile, the terrain irregularity of a
// stretch and the selection of a rank from an array.
//
// A profile holds np (as a float) in element 0, the interval length in element 1 and
// the elevations z(0) .. z(np) from element 2 on.
#include <cmath>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <utility>

#include "vt/arith.hpp"
#include "vt/model.hpp"
#include "horizon_search.hpp"
#include "irregularity.hpp"
#include "processor.hpp"
#include "rank_selection.hpp"
#include "running_line.hpp"

namespace vt {
namespace {

// Truncates v towards zero and limits the result to lo .. hi (|lo|, |hi| at most 2^24);
// a NaN gives lo. Indices
// into a profile go through here, so that a stretch reaching past either end reads the
// end point and never memory outside the profile.
std::int32_t truncate_within(float v, std::int32_t lo, std::int32_t hi) {
  if (!(v >= static_cast<float>(lo))) return lo;
  if (v > static_cast<float>(hi)) return hi;
  return static_cast<std::int32_t>(v);
}

// The profile's own interval count: element 0 truncated.
std::int32_t interval_count(const float* profile) {
  return static_cast<std::int32_t>(profile[0]);
}

// Largest index a profile may claim; keeps every index exactly representable as a float.
constexpr std::int32_t kMaxIndex = 1 << 24;

// Room of the work array of DLTHX: its two header elements and at most 245 samples.
constexpr std::int32_t kWorkSize = 247;

// The running rays of the horizon search and the horizons they have reached.
struct Rays {
  float elevation_a;
  float elevation_b;
  float horizon_a;
  float horizon_b;
};

// Heights of several points above one ray, side by side. Every lane rounds each
// operation on its own, exactly as the scalar expression
//   h - (qc * x + elevation) * x - z_antenna
// does; the answer has bit k set when the point k is above 0 (a NaN is not). The walk
// over the points is compiled once for each width.
namespace narrow_lanes {
namespace lanes {
#if defined(__SSE2__)
constexpr std::int32_t kWidth = 4;
inline unsigned above(const float* h, const float* x, float qc, float elevation,
                     float z_antenna) {
  const __m128 xs = _mm_load_ps(x);
  const __m128 ray = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(qc), xs),
                                           _mm_set1_ps(elevation)),
                                xs);
  const __m128 q = _mm_sub_ps(_mm_sub_ps(_mm_loadu_ps(h), ray), _mm_set1_ps(z_antenna));
  return static_cast<unsigned>(_mm_movemask_ps(_mm_cmpgt_ps(q, _mm_setzero_ps())));
}
// The distances of points k .. k + kWidth - 1 from both terminals as multiples of the
// interval: k x xi and (np - k) x xi.
inline void multiples(std::int32_t k, std::int32_t np, float xi, float* from_a, float* from_b) {
  const __m128i index = _mm_add_epi32(_mm_set1_epi32(k), _mm_setr_epi32(0, 1, 2, 3));
  const __m128 step = _mm_set1_ps(xi);
  _mm_store_ps(from_a, _mm_mul_ps(_mm_cvtepi32_ps(index), step));
  _mm_store_ps(from_b,
               _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(_mm_set1_epi32(np), index)), step));
}
#else
constexpr std::int32_t kWidth = 1;
inline unsigned above(const float* h, const float* x, float qc, float elevation,
                     float z_antenna) {
  return h[0] - (qc * x[0] + elevation) * x[0] - z_antenna > 0.0f ? 1u : 0u;
}
inline void multiples(std::int32_t k, std::int32_t np, float xi, float* from_a, float* from_b) {
  from_a[0] = static_cast<float>(k) * xi;
  from_b[0] = static_cast<float>(np - k) * xi;
}
#endif
}  // namespace lanes
#include "horizon_walk.inc"
}  // namespace narrow_lanes

#if defined(__x86_64__) && defined(__GNUC__)
// Eight lanes, for processors with 256-bit vectors; the walk is compiled for them here.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace eight_lanes {
namespace lanes {
constexpr std::int32_t kWidth = 8;
inline unsigned above(const float* h, const float* x, float qc, float elevation,
                     float z_antenna) {
  const __m256 xs = _mm256_loadu_ps(x);
  const __m256 ray = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(qc), xs),
                                                 _mm256_set1_ps(elevation)),
                                   xs);
  const __m256 q = _mm256_sub_ps(_mm256_sub_ps(_mm256_loadu_ps(h), ray), _mm256_set1_ps(z_antenna));
  return static_cast<unsigned>(
      _mm256_movemask_ps(_mm256_cmp_ps(q, _mm256_setzero_ps(), _CMP_GT_OQ)));
}
inline void multiples(std::int32_t k, std::int32_t np, float xi, float* from_a, float* from_b) {
  const __m256i index = _mm256_add_epi32(_mm256_set1_epi32(k), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256 step = _mm256_set1_ps(xi);
  _mm256_storeu_ps(from_a, _mm256_mul_ps(_mm256_cvtepi32_ps(index), step));
  _mm256_storeu_ps(from_b,
                   _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_set1_epi32(np), index)), step));
}
}  // namespace lanes
#include "horizon_walk.inc"

// Samples at the exact positions (m + 1) g, (m + 1 + m_step) g, ... eight at a time, as
// sample_at takes each: the interval i = m >> s, the rest (m & mask) - mask (above -2^24,
// so its low 32 bits convert exactly, as the 64-bit value does) scaled by g, and
// z(i + 1) + (z(i + 1) - z(i)) xa, each operation rounded on its own. m stays at or above
// 0, so the logical shift is the arithmetic one. Returns how many samples it took, a
// multiple of eight at most count.
std::int32_t exact_samples(const float* z, float* samples, std::int32_t count, std::int64_t m,
                           std::int64_t m_step, std::int32_t s, float unit) {
  const __m128i shift = _mm_cvtsi32_si128(s);
  const __m256i mask = _mm256_set1_epi64x((std::int64_t{1} << s) - 1);
  const __m256i eight_steps = _mm256_set1_epi64x(8 * m_step);
  const __m256i low_halves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  const __m256 scale = _mm256_set1_ps(unit);
  __m256i first = _mm256_add_epi64(_mm256_set1_epi64x(m), _mm256_setr_epi64x(0, m_step, 2 * m_step, 3 * m_step));
  __m256i second = _mm256_add_epi64(first, _mm256_set1_epi64x(4 * m_step));
  // The low 32 bits of both sets of four, in order.
  const auto pack = [low_halves](__m256i a, __m256i b) {
    return _mm256_permute2x128_si256(_mm256_permutevar8x32_epi32(a, low_halves),
                                     _mm256_permutevar8x32_epi32(b, low_halves), 0x20);
  };
  std::int32_t j = 0;
  for (; j + 8 <= count; j += 8) {
    const __m256i i = pack(_mm256_srl_epi64(first, shift), _mm256_srl_epi64(second, shift));
    const __m256i rest = pack(_mm256_sub_epi64(_mm256_and_si256(first, mask), mask),
                              _mm256_sub_epi64(_mm256_and_si256(second, mask), mask));
    const __m256 xa = _mm256_mul_ps(_mm256_cvtepi32_ps(rest), scale);
    const __m256 below = _mm256_i32gather_ps(z, i, 4);
    const __m256 above = _mm256_i32gather_ps(z + 1, i, 4);
    _mm256_storeu_ps(samples + j, _mm256_add_ps(above, _mm256_mul_ps(_mm256_sub_ps(above, below), xa)));
    first = _mm256_add_epi64(first, eight_steps);
    second = _mm256_add_epi64(second, eight_steps);
  }
  return j;
}
}  // namespace eight_lanes
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

// The trapezoidal least-squares line through heights one interval apart: the two end
// points count half, and offsets are counted from the middle of the stretch, where the
// line's slope and mean are uncorrelated. The end points come first, then the interior
// points in order.
class LineFit {
 public:
  LineFit(float span, float first, float last)
      : span_(span), x_(-0.5f * span), a_(0.5f * (first + last)), b_(0.5f * (first - last) * x_) {}

  void add(float h) {
    x_ = x_ + 1.0f;
    a_ = a_ + h;
    b_ = b_ + h * x_;
  }

  // The fitted line's height z0 at distance 0 and zn at distance xn (in intervals), mid
  // being the distance of the stretch's middle.
  void line(float mid, float xn, float& z0, float& zn) const {
    // Mean height; slope per interval, 12 / ((span^2 + 2) span) being the reciprocal of
    // the trapezoidal sum of the squared offsets.
    const float a = a_ / span_;
    const float b = b_ * 12.0f / ((arith::square(span_) + 2.0f) * span_);
    z0 = a - b * mid;
    zn = a + b * (xn - mid);
  }

 private:
  float span_;
  float x_;
  float a_;
  float b_;
};

// The sample at the exact position N g = (m + 1) g, g = 2^-s: between z(i) and z(i + 1),
// i + 1 the position rounded up and xa = N g - (i + 1), xa in -1 .. 0.
float sample_at(const float* z, std::int64_t m, std::int64_t mask, std::int32_t s, float unit) {
  const std::int64_t i = m >> s;
  const float xa = static_cast<float>((m & mask) - mask) * unit;
  return z[i + 1] + (z[i + 1] - z[i]) * xa;
}

// The count samples at the exact positions from (m + 1) g on, m_step apart, eight at a
// time with lanes_of_eight. Returns m after the last sample.
std::int64_t sample_at_exact_positions(const float* z, float* samples, std::int32_t count,
                                       std::int64_t m, std::int64_t m_step, std::int32_t s,
                                       float unit, bool lanes_of_eight) {
  std::int32_t j = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (lanes_of_eight) {
    j = eight_lanes::exact_samples(z, samples, count, m, m_step, s, unit);
    m += static_cast<std::int64_t>(j) * m_step;
  }
#else
  static_cast<void>(lanes_of_eight);
#endif
  const std::int64_t mask = (std::int64_t{1} << s) - 1;
#pragma GCC unroll 4
  for (; j < count; ++j) {
    samples[j] = sample_at(z, m, mask, s, unit);
    m += m_step;
  }
  return m;
}

// The points ZLSQ1 fits over the stretch x1 .. x2 of a profile: from `first` to
// first + count (indices of the heights), span intervals long, with its middle at mid.
struct Stretch {
  std::int32_t first;
  std::int32_t count;
  float span;
  float mid;
};

Stretch stretch_of(const float* z, float x1, float x2) {
  const float xn = z[0];
  const float xi = z[1];
  const std::int32_t last = truncate_within(xn, 0, kMaxIndex);  // last point present

  // The points at or before x1 and at or after x2, inside the profile.
  float xa = std::trunc(arith::max(x1 / xi, 0.0f));
  float xb = xn - std::trunc(arith::max(xn - x2 / xi, 0.0f));

  // A stretch inside one point takes in one more interval on each side.
  if (!(xb > xa)) {
    xa = arith::max(xa - 1.0f, 0.0f);
    xb = xn - arith::max(xn - (xb + 1.0f), 0.0f);
  }

  const std::int32_t ja = truncate_within(xa, 0, last);
  const std::int32_t jb = truncate_within(xb, 0, last);
  const float span = xb - xa;
  return {ja, jb - ja, span, xb - 0.5f * span};
}

// The fit of a stretch before its interior points are added.
LineFit start_fit(const float* h, const Stretch& s) {
  return LineFit(s.span, h[s.first], h[s.first + s.count]);
}

// The running sum v, v + step, (v + step) + step, ... rounds every addition. Inside one
// binade of v (the floats of one exponent, u apart), one unit clear of its lower edge,
// every addition adds the same multiple r of u, step rounded to the spacing, unless step
// lies exactly halfway between two multiples (whose rounding to even depends on v).
// Returns how many additions from v on give v + i r exactly (i = 1 .. the count), r
// being set; 0 where that cannot be vouched for: v zero, subnormal, very large or not a
// number, a step that is not finite or is a tie. Each v + i r is then a float itself,
// with no rounding: both terms are multiples of u, and so is the sum, inside the binade.
std::int32_t exact_additions(float v, float step, float& r) {
  r = 0.0f;
  const float magnitude = std::fabs(v);
  if (!(magnitude >= 0x1p-100f && magnitude < 0x1p100f && std::fabs(step) < 0x1p100f)) return 0;
  const auto bits = std::bit_cast<std::uint32_t>(v);
  const auto exponent = static_cast<std::int32_t>((bits >> 23) & 0xFFu) - 127;  // 2^exponent <= |v|
  const auto significand = static_cast<std::int32_t>((bits & 0x7FFFFFu) | 0x800000u);  // |v| / u
  const bool negative = (bits >> 31) != 0;
  // The step in units of u, towards larger magnitudes of v (the rounding is the same on
  // both sides of 0): a power-of-two scaling, exact unless it falls far below one unit.
  const float to_units = std::bit_cast<float>(static_cast<std::uint32_t>(127 + 23 - exponent) << 23);
  const float units = (negative ? -step : step) * to_units;
  if (!(std::fabs(units) < 4194304.0f)) return 0;
  const float whole = std::trunc(units);
  const float rest = units - whole;  // exact
  if (std::fabs(rest) == 0.5f) return 0;
  const std::int32_t k = static_cast<std::int32_t>(whole) + (rest > 0.5f ? 1 : 0) - (rest < -0.5f ? 1 : 0);
  // Every sum keeps its significand in lowest .. highest, so that the exact sum before
  // rounding lies inside the binade, where the spacing is u.
  constexpr std::int32_t lowest = (1 << 23) + 1;
  constexpr std::int32_t highest = (1 << 24) - 1;
  std::int32_t count = 0;
  if (k == 0) {
    count = significand >= lowest ? kMaxIndex : 0;
  } else if (k > 0) {
    count = (highest - significand) / k;
  } else {
    count = significand >= lowest ? (significand - lowest) / -k : 0;
  }
  const float u = std::bit_cast<float>(static_cast<std::uint32_t>(127 + exponent - 23) << 23);
  r = static_cast<float>(negative ? -k : k) * u;  // exact: |k| below 2^22
  return count;
}

}  // namespace

void horizon_search::search(Model& model, TerrainProfile profile, bool lanes_of_eight) {
  PropagationPath& path = model.path;
  const std::int32_t np = interval_count(profile);
  const float xi = profile[1];
  const float* z = profile + 2;

  // Heights of the two antennas above sea level.
  const float za = z[0] + path.antenna_height[0];
  const float zb = z[np] + path.antenna_height[1];

  // The earth's bulge below the chord: qc x d1 x d2 at distances d1 and d2 from the ends.
  const float qc = 0.5f * path.effective_curvature;
  const float q = qc * path.distance;

  // Start from the direct ray between the antennas over the curved earth. The walk keeps
  // the running rays and horizons in locals, so that the search over the points needs no
  // store through the path record (which the elevations could alias).
  const float distance = path.distance;
  const float direct = (zb - za) / distance;
  Rays rays{direct - q, -q - direct, distance, distance};

  // Without an interior point nothing can obstruct the path.
  if (np >= 2) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (lanes_of_eight) {
      eight_lanes::walk(z, np, xi, distance, qc, za, zb, rays);
    } else
#endif
    {
      narrow_lanes::walk(z, np, xi, distance, qc, za, zb, rays);
    }
  }
  path.horizon_elevation[0] = rays.elevation_a;
  path.horizon_elevation[1] = rays.elevation_b;
  path.horizon_distance[0] = rays.horizon_a;
  path.horizon_distance[1] = rays.horizon_b;
}

void HZNS(Model& model, TerrainProfile profile) {
  horizon_search::search(model, profile, processor::has_256_bit_vectors());
}

void ZLSQ1(const float* z, float x1, float x2, float& z0, float& zn) {
  const float xn = z[0];  // not truncated: the line is evaluated at distance xn
  const float* h = z + 2;
  const Stretch s = stretch_of(z, x1, x2);
  LineFit fit = start_fit(h, s);
#pragma GCC unroll 4
  for (std::int32_t interior = 1; interior < s.count; ++interior) fit.add(h[s.first + interior]);
  fit.line(s.mid, xn, z0, zn);
}

void ZLSQ1_PAIR(const float* z, float x1, float x2, float x3, float x4, float& z0_first,
                float& zn_first, float& z0_second, float& zn_second) {
  const float xn = z[0];
  const float* h = z + 2;
  const Stretch first = stretch_of(z, x1, x2);
  const Stretch second = stretch_of(z, x3, x4);
  LineFit one = start_fit(h, first);
  LineFit two = start_fit(h, second);
  // Each fit adds its own interior points in order; while both have points left, one
  // step adds a point to each, so that the two running sums, which share nothing,
  // overlap in the processor instead of waiting for each other.
  const std::int32_t both = std::min(first.count, second.count);
  std::int32_t interior = 1;
#pragma GCC unroll 2
  for (; interior < both; ++interior) {
    one.add(h[first.first + interior]);
    two.add(h[second.first + interior]);
  }
#pragma GCC unroll 4
  for (std::int32_t k = interior; k < first.count; ++k) one.add(h[first.first + k]);
#pragma GCC unroll 4
  for (std::int32_t k = interior; k < second.count; ++k) two.add(h[second.first + k]);
  one.line(first.mid, xn, z0_first, zn_first);
  two.line(second.mid, xn, z0_second, zn_second);
}

float DLTHX(TerrainProfile profile, float x1, float x2) {
  return irregularity::measure(profile, x1, x2, processor::has_256_bit_vectors());
}

float irregularity::measure(TerrainProfile profile, float x1, float x2, bool lanes_of_eight) {
  const std::int32_t np = interval_count(profile);
  const float xi = profile[1];
  const float* z = profile + 2;
  float xa = x1 / xi;        // positions in intervals
  const float xb = x2 / xi;

  // Too short a stretch to hold two deciles.
  if (xb - xa < 2.0f) return 0.0f;

  // About ten samples per decile: n = 10 ka - 5, so that ka-th largest and ka-th
  // smallest bound the central eight tenths.
  const std::int32_t ka = truncate_within(0.1f * (xb - xa + 8.0f), 4, 25);
  const std::int32_t n = 10 * ka - 5;
  const std::int32_t kb = n - ka + 1;
  const float sn = static_cast<float>(n - 1);

  // The samples in profile layout, so that the line can be fitted to them: n - 1 sample
  // intervals of unit length.
  float work[kWorkSize];
  work[0] = sn;
  work[1] = 1.0f;
  float* samples = work + 2;

  const float step = (xb - xa) / sn;  // sample spacing in intervals

  // A sample lies at k + xa, xa between -1 and 0, between z(k - 1) and z(k). Samples
  // outside the profile continue the line of the end interval.
  std::int32_t k = truncate_within(xa + 1.0f, 1, np);
  xa = xa - static_cast<float>(k);

  // Once a sample lies within its interval (xa in -1 .. 0), the next one lies between
  // step - 1 and step beyond it, so it moves on by c or c + 1 intervals, c the whole
  // intervals of step rounded up, less one: c + 1 exactly when xa + step exceeds c. The
  // samples that meet this (and do not reach the end of the profile) take the count
  // from one comparison; it is the count the general rule below gives, so the running
  // position is the same to the bit, and the chain from sample to sample stays short.
  const bool steady = step > 0.0f && step < 4194304.0f;
  const std::int32_t c = steady ? truncate_within(step, 0, kMaxIndex) -
                                      (static_cast<float>(truncate_within(step, 0, kMaxIndex)) < step ? 0 : 1)
                                : 0;
  const float c_low = static_cast<float>(c);
  const float c_high = c_low + 1.0f;
  const float lowest = c_low - 1.0f;
  // One sample the way the running position gives it: move on to the interval that
  // holds it, take it, step on.
  auto take = [&](std::int32_t j) {
    if (steady && xa > lowest && xa <= c_high && k + c < np) {
      const bool beyond = xa > c_low;
      xa = beyond ? xa - c_high : xa - c_low;
      k = k + c + (beyond ? 1 : 0);
    } else if (xa < 8388608.0f) {
      // Move on one interval at a time while the sample lies beyond z(k): subtract 1
      // from xa and count k up, at most up to np. Below 2^23 every subtraction but the
      // last is exact, so c subtractions round as the one subtraction of c does, and the
      // count is taken at once: the whole part of xa rounded up, at most the intervals
      // left.
      const float positive = xa > 0.0f ? xa : 0.0f;  // also 0 for a NaN
      const auto whole = static_cast<std::int32_t>(positive);
      const std::int32_t up = whole + (static_cast<float>(whole) < positive ? 1 : 0);
      const std::int32_t steps = std::min(up, np - k);
      xa = xa - static_cast<float>(steps);
      k = k + steps;
    } else {
      while (xa > 0.0f && k < np) {
        xa = xa - 1.0f;
        k = k + 1;
      }
    }
    samples[j] = z[k] + (z[k] - z[k - 1]) * xa;
    xa = xa + step;
  };

  // A step of at least half an interval (and below 2^22) has a significand M and a unit
  // g = 2^-s with step = M g. Once the running position k + xa is a multiple of g, with
  // xa in 0 .. step, every later sum xa + step is exact: both terms are multiples of g,
  // and the sum, below 2^24 g, is a float. Moving on by whole intervals is exact too.
  // From there on the positions are the exact multiples N g, N = N0 + M j, counted in
  // integers without a running float sum: the interval is N g rounded up, xa the
  // (non-positive) rest, the same floats the running sum gives, as long as the position
  // does not pass the end of the profile.
  const auto step_bits = std::bit_cast<std::uint32_t>(step);
  const auto step_exponent = static_cast<std::int32_t>(step_bits >> 23) - 127;
  const bool exact_multiples = step >= 0.5f && step < 4194304.0f;
  const std::int32_t s = 23 - step_exponent;  // 2 .. 24 when exact_multiples
  const float to_units = exact_multiples ? std::bit_cast<float>(static_cast<std::uint32_t>(127 + s) << 23) : 0.0f;
  const float unit = exact_multiples ? std::bit_cast<float>(static_cast<std::uint32_t>(127 - s) << 23) : 0.0f;
  bool counted = !exact_multiples;  // the exact count has run or cannot run

  std::int32_t j = 0;
  while (j < n) {
    if (!counted && j > 0 && xa > 0.0f && xa <= step) {
      const float units = xa * to_units;  // exact: a power-of-two scaling
      if (units == std::trunc(units)) {
        counted = true;
        const std::int64_t m_step = static_cast<std::int64_t>((step_bits & 0x7FFFFFu) | 0x800000u);
        const std::int64_t end = static_cast<std::int64_t>(np) << s;
        // m = N - 1, so that the interval is (m >> s) + 1 and the rest (m & mask) - mask.
        std::int64_t m = (static_cast<std::int64_t>(k) << s) + static_cast<std::int64_t>(units) - 1;
        // The samples whose position N g stays within the profile, N <= np 2^s.
        const std::int64_t within = m < end ? (end - 1 - m) / m_step + 1 : 0;
        const auto last = static_cast<std::int32_t>(std::min<std::int64_t>(n - j, within)) + j;
        if (last > j) {
          m = sample_at_exact_positions(z, samples + j, last - j, m, m_step, s, unit, lanes_of_eight);
          k = static_cast<std::int32_t>((m - m_step) >> s) + 1;
          j = last;
        }
        // Hand the running position on to the general rule: k and xa as the running sum
        // has them before the next sample.
        xa = static_cast<float>(static_cast<std::int32_t>(m + 1 - (static_cast<std::int64_t>(k) << s))) * unit;
        continue;
      }
    }
    take(j);
    ++j;
  }

  // Remove the straight-line trend of the samples, the line's heights a running sum.
  float fa = 0.0f;
  float fb = 0.0f;
  ZLSQ1(work, 0.0f, sn, fa, fb);
  running_line::subtract(samples, n, fa, (fb - fa) / sn);

  // Interdecile range of the detrended heights.
  float upper_decile = 0.0f;
  float lower_decile = 0.0f;
  QTILE_PAIR(n, samples, ka, kb, upper_decile, lower_decile);
  float irregularity = upper_decile - lower_decile;

  // A short stretch shows only part of the terrain's full irregularity.
  irregularity = irregularity / (1.0f - 0.8f * std::exp(-(x2 - x1) / 50000.0f));
  return irregularity;
}

void running_line::subtract(float* values, std::int32_t n, float start, float step) {
  float f = start;
  std::int32_t j = 0;
  while (j < n) {
    // A run of exact additions: the heights f + i r, each a float without rounding, are
    // the running sum's own, and side by side they need no chain of additions.
    float r = 0.0f;
    const std::int32_t run = std::min(n - j, exact_additions(f, step, r));
    if (run > 0) {
      for (std::int32_t i = 0; i < run; ++i) {
        values[j + i] = values[j + i] - (f + static_cast<float>(i) * r);
      }
      f = f + static_cast<float>(run) * r;
      j += run;
    } else {
      values[j] = values[j] - f;
      f = f + step;
      ++j;
    }
  }
}

float QTILE(std::int32_t n, float* a, std::int32_t ir) {
  // An empty array holds no rank to select.
  if (n < 1) return NAN;

  // Positions count from 1.
  auto at = [a](std::int32_t position) -> float& { return a[position - 1]; };

  std::int32_t m = 1;
  std::int32_t top = n;
  const std::int32_t k = ir < 1 ? 1 : (ir > n ? n : ir);

  for (;;) {
    // Partition positions m .. top around the value now at position k: larger values
    // to the front, smaller ones to the back.
    const float q = at(k);
    std::int32_t i0 = m;
    std::int32_t j1 = top;
    std::int32_t i = top;
    std::int32_t j = m;
    for (;;) {
      i = top;
      for (std::int32_t p = i0; p <= top; ++p) {
        if (at(p) < q) {
          i = p;
          break;
        }
      }
      j = m;
      for (std::int32_t p = j1; p >= m; --p) {
        if (at(p) > q) {
          j = p;
          break;
        }
      }
      if (!(i < j)) break;
      std::swap(at(i), at(j));
      i0 = i + 1;
      j1 = j - 1;
    }

    // q belongs at position i or j; keep on with the part that holds position k.
    if (i < k) {
      at(k) = at(i);
      at(i) = q;
      m = i + 1;
      continue;
    }
    if (j > k) {
      at(k) = at(j);
      at(j) = q;
      top = j - 1;
      continue;
    }
    return q;
  }
}

void QTILE_PAIR(std::int32_t n, float* a, std::int32_t ka, std::int32_t kb, float& upper,
                float& lower) {
  if (rank_selection::select_beyond_thresholds(n, a, ka, kb, upper, lower)) return;
  upper = QTILE(n, a, ka);
  // The selection leaves the n - ka smallest values behind rank ka, so rank kb is the
  // (n - kb + 1)-th smallest of those. QTILE returns the value of the rank, and any
  // selection finds the same value: only a zero can differ, in its sign (which depends
  // on the order of QTILE's partitions), and a value that is not a number spoils the
  // order. Those cases select again on the whole array, as it stands.
  if (ka >= 1 && ka < kb && kb <= n && n - ka <= kWorkSize) {
    const std::int32_t rest = n - ka;
    float negated[kWorkSize];  // the smallest first, for QTILE's largest-first ranks
    std::uint32_t unordered = 0;
    for (std::int32_t p = 0; p < rest; ++p) {
      const float v = a[ka + p];
      negated[p] = -v;
      unordered |= v != v ? 1u : 0u;
    }
    for (std::int32_t p = 0; p < ka; ++p) unordered |= a[p] != a[p] ? 1u : 0u;
    if (unordered == 0) {
      const float value = -QTILE(rest, negated, n - kb + 1);
      if (value != 0.0f) {
        lower = value;
        return;
      }
    }
  }
  lower = QTILE(n, a, kb);
}

}  // namespace vt
