// Arithmetic rules of the model, shared by its routines and the programs that report on
// its values.
#pragma once

#include <cmath>

#include "vt/model.hpp"

namespace vt::arith {

// "The larger of" and "the smaller of": a NaN operand gives NaN, so a NaN never turns
// into a finite-looking loss (std::max, std::min, std::fmax and std::fmin all can).
inline float max(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return NAN;
  return a < b ? b : a;
}
inline float min(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return NAN;
  return b < a ? b : a;
}
inline float max(float a, float b, float c) { return max(max(a, b), c); }
inline float min(float a, float b, float c) { return min(min(a, b), c); }

// Integer powers are repeated single-precision multiplications, never pow.
inline float square(float x) { return x * x; }
inline float cube(float x) { return x * x * x; }
inline float fourth(float x) { return (x * x) * (x * x); }
inline float sixth(float x) { return ((x * x) * x) * ((x * x) * x); }

// The one-third exponent: the float nearest to 1/3 (0.333333343) in the standard build;
// linkpred's constant 0.3333333 is one unit lower in the last place (0.333333313).
inline float one_third(Variant variant) {
  return variant == Variant::linkpred ? 0.3333333f : 1.0f / 3.0f;
}

// Complex division by the scaled rule, which keeps the quotient's rounding independent
// of the standard library's operator/.
inline Complex divide(Complex num, Complex den) {
  const float a = num.re, b = num.im, c = den.re, d = den.im;
  if (std::fabs(c) < std::fabs(d)) {
    const float r = c / d;
    const float t = c * r + d;
    return {(a * r + b) / t, (b * r - a) / t};
  }
  const float r = d / c;
  const float t = d * r + c;
  return {(b * r + a) / t, (b - a * r) / t};
}

}  // namespace vt::arith
