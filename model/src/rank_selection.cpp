#include "rank_selection.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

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
#endif

}  // namespace

Gather fastest_gather() {
#if defined(__x86_64__) && defined(__GNUC__)
  // A property of the processor, found once.
  static const Gather fastest = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")
                                    ? Gather::eight_at_a_time
                                    : Gather::one_by_one;
  return fastest;
#else
  return Gather::one_by_one;
#endif
}

// When at least ka values lie at or above the upper threshold, the ka-th largest of the
// whole array is the ka-th largest of those (every other value is smaller), and likewise
// below the lower one. The thresholds are ranks of a few evenly spaced values, so that
// about twice the values needed lie beyond them. QTILE returns the value of a rank, which
// any selection finds, but for the sign of a zero and for arrays holding a NaN.
bool select_beyond_thresholds(std::int32_t n, const float* a, std::int32_t ka, std::int32_t kb,
                              float& upper, float& lower, Gather gather) {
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
  std::nth_element(probes, probes + high_rank - 1, probes + kProbes, std::greater<float>());
  const float high = probes[high_rank - 1];
  // The first selection leaves the smaller probes behind its rank.
  std::nth_element(probes + high_rank, probes + low_rank - 1, probes + kProbes, std::greater<float>());
  const float low = probes[low_rank - 1];

  float above[kKeptSize];
  float below[kKeptSize];  // negated, so that the kl-th smallest is QTILE's kl-th largest
  Kept kept;
#if defined(__x86_64__) && defined(__GNUC__)
  const bool ordered = gather == Gather::eight_at_a_time
                           ? keep_beyond_8(n, a, high, low, above, below, kept)
                           : keep_beyond(0, n, a, high, low, above, below, kept);
#else
  const bool ordered = keep_beyond(0, n, a, high, low, above, below, kept);
#endif
  if (!ordered || kept.above < ka || kept.below < kl) return false;
  std::nth_element(above, above + ka - 1, above + kept.above, std::greater<float>());
  std::nth_element(below, below + kl - 1, below + kept.below, std::greater<float>());
  upper = above[ka - 1];
  lower = -below[kl - 1];
  return upper != 0.0f && lower != 0.0f;
}

}  // namespace vt::rank_selection
