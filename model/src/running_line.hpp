// The removal of a straight line from the irregularity samples, its heights the running
// sum of the line's start and slope; declared here so that the test can hold it to the
// one-sample-at-a-time loop.
#pragma once

#include <cstdint>

namespace vt::running_line {

// values[j] - f(j) for j = 0 .. n - 1, where f(0) = start and f(j + 1) = f(j) + step,
// each operation rounded on its own: the same floats as the loop that subtracts and adds
// one sample at a time, without its chain of additions wherever the additions are exact
// translations.
void subtract(float* values, std::int32_t n, float start, float step);

}  // namespace vt::running_line
