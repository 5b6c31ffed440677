// Selection of a pair of ranks, the upper and the lower decile of the irregularity
// samples, among the few values beyond two thresholds instead of the whole array.
#pragma once

#include <cstdint>

namespace vt::rank_selection {

// The largest array the selection serves: the irregularity's at most 245 samples.
constexpr std::int32_t kLargest = 247;

// How the work is done: portable code, or 256-bit vectors where the processor has them
// (the values beyond the thresholds gathered eight at a time, and sets of up to 64 values
// sorted by a network without branches). Both give the same results.
enum class Kernel { portable, avx2 };

// The vectors when this processor has them, otherwise the portable code.
Kernel fastest_kernel();

// Sorts the 64 values at `values` in place, largest first, with a network of 256-bit
// vector operations and no branch on the values. Only where fastest_kernel() is avx2; no
// value may be a NaN. Equal values may come out in either order.
void sort_descending_64(float* values);

// The ka-th largest (upper) and the kb-th largest (lower) of the n values of a, as
// QTILE(n, a, ka) and then QTILE(n, a, kb) give them, to the bit, leaving a as it is.
// Returns false, with nothing selected, where it cannot vouch for that: arrays holding a
// NaN, a result that is a zero (whose sign the order of QTILE's partitions sets),
// thresholds that leave too few values, and sizes (below 64 or above kLargest) or ranks
// (unless 1 <= ka < kb <= n) it does not serve.
bool select_beyond_thresholds(std::int32_t n, const float* a, std::int32_t ka, std::int32_t kb,
                              float& upper, float& lower, Kernel kernel = fastest_kernel());

}  // namespace vt::rank_selection
