// Selection of a pair of ranks, the upper and the lower decile of the irregularity
// samples, among the few values beyond two thresholds instead of the whole array.
#pragma once

#include <cstdint>

namespace vt::rank_selection {

// The largest array the selection serves: the irregularity's at most 245 samples.
constexpr std::int32_t kLargest = 247;

// How the values beyond the thresholds are gathered: one at a time, or eight at a time
// with 256-bit vectors where the processor has them. Both gather the same values in the
// same order.
enum class Gather { one_by_one, eight_at_a_time };

// Eight at a time when this processor can, otherwise one by one.
Gather fastest_gather();

// The ka-th largest (upper) and the kb-th largest (lower) of the n values of a, as
// QTILE(n, a, ka) and then QTILE(n, a, kb) give them, to the bit, leaving a as it is.
// Returns false, with nothing selected, where it cannot vouch for that: arrays holding a
// NaN, a result that is a zero (whose sign the order of QTILE's partitions sets),
// thresholds that leave too few values, and sizes (below 64 or above kLargest) or ranks
// (unless 1 <= ka < kb <= n) it does not serve.
bool select_beyond_thresholds(std::int32_t n, const float* a, std::int32_t ka, std::int32_t kb,
                              float& upper, float& lower, Gather gather = fastest_gather());

}  // namespace vt::rank_selection
