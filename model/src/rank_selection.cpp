#include "rank_selection.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "processor.hpp"

namespace vt::rank_selection {

namespace {

// Room for the values a side may keep, with a vector's width to spare for whole stores.
constexpr std::int32_t kKeptSize = kLargest + 8;

// The values that lie beyond the two thresholds, in array order: those at or above high
// into above, those at or below low negated into below. Returns false when some value is
// not a number.
struct Kept {
  std::int32_t above = 0;
  std::int32_t below = 0;
};
bool keep_beyond(std::int32_t first, std::int32_t n, const float* a, float high, float low,
                 float* above, float* below, Kept& kept) {
  std::int32_t ordered = 0;
  for (std::int32_t i = first; i < n; ++i) {
    const float v = a[i];
    above[kept.above] = v;
    below[kept.below] = -v;
    kept.above += v >= high ? 1 : 0;
    kept.below += v <= low ? 1 : 0;
    ordered += v == v ? 1 : 0;
  }
  return ordered == n - first;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same, eight values at a time where the processor has 256-bit vectors: a value
// kept is moved to the front of its vector by a permutation chosen by the mask of the
// comparison, and the whole vector stored; the count moves on by the kept ones.
struct Compaction {
  std::uint8_t index[256][8];
  constexpr Compaction() : index{} {
    for (int mask = 0; mask < 256; ++mask) {
      int kept = 0;
      for (int lane = 0; lane < 8; ++lane) {
        if ((mask >> lane) & 1) index[mask][kept++] = static_cast<std::uint8_t>(lane);
      }
    }
  }
};
constexpr Compaction kCompaction;

[[gnu::target("avx2,popcnt")]] bool keep_beyond_8(std::int32_t n, const float* a, float high,
                                                 float low, float* above, float* below,
                                                 Kept& kept) {
  const __m256 highs = _mm256_set1_ps(high);
  const __m256 lows = _mm256_set1_ps(low);
  const __m256 sign = _mm256_set1_ps(-0.0f);
  __m256 unordered = _mm256_setzero_ps();
  float* up_end = above;
  float* down_end = below;
  std::int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_loadu_ps(a + i);
    unordered = _mm256_or_ps(unordered, _mm256_cmp_ps(v, v, _CMP_UNORD_Q));
    const auto up = static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(v, highs, _CMP_GE_OQ)));
    const auto down = static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(v, lows, _CMP_LE_OQ)));
    const __m256i to_front_up = _mm256_cvtepu8_epi32(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompaction.index[up])));
    const __m256i to_front_down = _mm256_cvtepu8_epi32(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompaction.index[down])));
    _mm256_storeu_ps(up_end, _mm256_permutevar8x32_ps(v, to_front_up));
    _mm256_storeu_ps(down_end, _mm256_permutevar8x32_ps(_mm256_xor_ps(v, sign), to_front_down));
    up_end += __builtin_popcount(up);
    down_end += __builtin_popcount(down);
  }
  kept.above = static_cast<std::int32_t>(up_end - above);
  kept.below = static_cast<std::int32_t>(down_end - below);
  if (_mm256_movemask_ps(unordered) != 0) return false;
  return keep_beyond(i, n, a, high, low, above, below, kept);
}

// Sorting 64 values, largest first, in eight 256-bit registers with a bitonic network:
// no branch depends on the values. Equal values (a zero and a negative zero among them)
// may come out in either order; no value may be a NaN.
namespace bitonic {

constexpr int kRegisters = 8;
constexpr int kSize = 8 * kRegisters;

// Larger to a, smaller to b.
[[gnu::target("avx2"), gnu::always_inline]] inline void exchange(__m256& a, __m256& b) {
  const __m256 larger = _mm256_max_ps(a, b);
  b = _mm256_min_ps(a, b);
  a = larger;
}

// A compare-exchange of every lane with the lane `distance` away inside the register,
// the lower lane keeping the larger value.
template <int kDistance>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 exchange_lanes(__m256 v) {
  if constexpr (kDistance == 4) {
    const __m256 partner = _mm256_permute2f128_ps(v, v, 1);
    return _mm256_blend_ps(_mm256_max_ps(v, partner), _mm256_min_ps(v, partner), 0xF0);
  } else if constexpr (kDistance == 2) {
    const __m256 partner = _mm256_permute_ps(v, _MM_SHUFFLE(1, 0, 3, 2));
    return _mm256_blend_ps(_mm256_max_ps(v, partner), _mm256_min_ps(v, partner), 0xCC);
  } else {
    const __m256 partner = _mm256_permute_ps(v, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm256_blend_ps(_mm256_max_ps(v, partner), _mm256_min_ps(v, partner), 0xAA);
  }
}

// A register holding a bitonic sequence, sorted.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 clean(__m256 v) {
  return exchange_lanes<1>(exchange_lanes<2>(exchange_lanes<4>(v)));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256 reversed(__m256 v) {
  return _mm256_permute_ps(_mm256_permute2f128_ps(v, v, 1), _MM_SHUFFLE(0, 1, 2, 3));
}

// Registers r[kFirst .. kFirst + 2 kCount) hold two sorted runs of kCount registers each;
// afterwards they hold one.
template <int kFirst, int kCount>
[[gnu::target("avx2"), gnu::always_inline]] inline void merge(__m256* r) {
  // The first run against the second one reversed: the larger of each pair form a
  // bitonic sequence of the largest values, the smaller (put back in the second run's
  // order, which keeps them bitonic) one of the rest.
#pragma GCC unroll 8
  for (int i = 0; i < kCount; ++i) {
    __m256 a = r[kFirst + i];
    __m256 b = reversed(r[kFirst + 2 * kCount - 1 - i]);
    exchange(a, b);
    r[kFirst + i] = a;
    r[kFirst + 2 * kCount - 1 - i] = reversed(b);
  }
  // Each bitonic half cleaned: across registers, then inside each.
#pragma GCC unroll 8
  for (int half = kFirst; half < kFirst + 2 * kCount; half += kCount) {
#pragma GCC unroll 8
    for (int distance = kCount / 2; distance >= 1; distance /= 2) {
#pragma GCC unroll 8
      for (int i = half; i < half + kCount; ++i) {
        if (((i - half) & distance) == 0) exchange(r[i], r[i + distance]);
      }
    }
#pragma GCC unroll 8
    for (int i = half; i < half + kCount; ++i) r[i] = clean(r[i]);
  }
}

[[gnu::target("avx2")]] void sort(float* v) {
  __m256 r[kRegisters];
#pragma GCC unroll 8
  for (int i = 0; i < kRegisters; ++i) r[i] = _mm256_loadu_ps(v + 8 * i);
  // Each lane position sorted across the registers (a 19-exchange network for eight)...
  constexpr int kNetwork[19][2] = {{0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6},
                                   {3, 7}, {0, 1}, {2, 3}, {4, 5}, {6, 7}, {2, 4}, {3, 5},
                                   {1, 4}, {3, 6}, {1, 2}, {3, 4}, {5, 6}};
#pragma GCC unroll 19
  for (const auto& pair : kNetwork) exchange(r[pair[0]], r[pair[1]]);
  // ... then transposed, so that each register holds a sorted run of eight.
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
  r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
  r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
  r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
  r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
  r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
  r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
  r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
  // Runs of one register merged into runs of two, four, eight.
  merge<0, 1>(r);
  merge<2, 1>(r);
  merge<4, 1>(r);
  merge<6, 1>(r);
  merge<0, 2>(r);
  merge<4, 2>(r);
  merge<0, 4>(r);
#pragma GCC unroll 8
  for (int i = 0; i < kRegisters; ++i) _mm256_storeu_ps(v + 8 * i, r[i]);
}

}  // namespace bitonic
#endif

// The rank-th largest of the count values at v (room for 64 at least), reordering them.
float largest(float* v, std::int32_t count, std::int32_t rank, Kernel kernel) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (kernel == Kernel::avx2 && count <= bitonic::kSize) {
    std::fill(v + count, v + bitonic::kSize, -INFINITY);
    bitonic::sort(v);
    return v[rank - 1];
  }
#endif
  (void)kernel;
  std::nth_element(v, v + rank - 1, v + count, std::greater<float>());
  return v[rank - 1];
}

}  // namespace

void sort_descending_64(float* values) {
#if defined(__x86_64__) && defined(__GNUC__)
  bitonic::sort(values);
#else
  std::sort(values, values + 64, std::greater<float>());
#endif
}

Kernel fastest_kernel() {
  return processor::has_256_bit_vectors() ? Kernel::avx2 : Kernel::portable;
}

// When at least ka values lie at or above the upper threshold, the ka-th largest of the
// whole array is the ka-th largest of those (every other value is smaller), and likewise
// below the lower one. The thresholds are ranks of a few evenly spaced values, so that
// about twice the values needed lie beyond them. QTILE returns the value of a rank, which
// any selection finds, but for the sign of a zero and for arrays holding a NaN.
bool select_beyond_thresholds(std::int32_t n, const float* a, std::int32_t ka, std::int32_t kb,
                              float& upper, float& lower, Kernel kernel) {
  constexpr std::int32_t kProbes = 32;
  if (!(n >= 2 * kProbes && n <= kLargest && ka >= 1 && ka < kb && kb <= n)) return false;
  const std::int32_t kl = n - kb + 1;  // the lower rank counted from the smallest

  // Probe ranks with about twice the share of the array's ranks, at least 6 of 32.
  const auto probe_rank = [n](std::int32_t rank) {
    return std::min(kProbes / 2, std::max(6, (2 * kProbes * rank + n - 1) / n));
  };
  float probes[kProbes];
  std::int32_t ordered_probes = 0;  // the probes are ordered before the whole array is checked
  for (std::int32_t i = 0; i < kProbes; ++i) {
    probes[i] = a[(i * n) / kProbes];
    ordered_probes += probes[i] == probes[i] ? 1 : 0;
  }
  if (ordered_probes != kProbes) return false;
  const std::int32_t high_rank = probe_rank(ka);
  const std::int32_t low_rank = kProbes + 1 - probe_rank(kl);  // counted from the largest
  float high;
  float low;
#if defined(__x86_64__) && defined(__GNUC__)
  if (kernel == Kernel::avx2) {
    alignas(32) float sorted[bitonic::kSize];
    std::copy(probes, probes + kProbes, sorted);
    std::fill(sorted + kProbes, sorted + bitonic::kSize, -INFINITY);
    bitonic::sort(sorted);
    high = sorted[high_rank - 1];
    low = sorted[low_rank - 1];
  } else
#endif
  {
    std::nth_element(probes, probes + high_rank - 1, probes + kProbes, std::greater<float>());
    high = probes[high_rank - 1];
    // The first selection leaves the smaller probes behind its rank.
    std::nth_element(probes + high_rank, probes + low_rank - 1, probes + kProbes,
                     std::greater<float>());
    low = probes[low_rank - 1];
  }

  float above[kKeptSize];
  float below[kKeptSize];  // negated, so that the kl-th smallest is QTILE's kl-th largest
  Kept kept;
#if defined(__x86_64__) && defined(__GNUC__)
  const bool ordered = kernel == Kernel::avx2
                           ? keep_beyond_8(n, a, high, low, above, below, kept)
                           : keep_beyond(0, n, a, high, low, above, below, kept);
#else
  const bool ordered = keep_beyond(0, n, a, high, low, above, below, kept);
#endif
  if (!ordered || kept.above < ka || kept.below < kl) return false;
  upper = largest(above, kept.above, ka, kernel);
  lower = -largest(below, kept.below, kl, kernel);
  return upper != 0.0f && lower != 0.0f;
}

}  // namespace vt::rank_selection
