// Conversions between upper-tail probabilities and standard normal deviates.
#include <cmath>

#include "vt/arith.hpp"
#include "vt/model.hpp"

namespace vt {

float QERF(float z) {
  const float x = z;
  float t = std::fabs(x);
  float result = 0.0f;
  if (!(t >= 10.0f)) {
    // Five-term polynomial approximation of the normal tail; rp is the reciprocal of
    // the published formula's constant. b4 is the model's own -1.821256.
    constexpr float rp = 4.317008f;
    constexpr float b1 = 0.31938153f, b2 = -0.356563782f, b3 = 1.781477937f,
                    b4 = -1.821256f, b5 = 1.330274429f;
    t = rp / (t + rp);
    result = std::exp(-0.5f * x * x) * 0.3989423f * t *
             (b1 + t * (b2 + t * (b3 + t * (b4 + t * b5))));
  }
  if (x < 0.0f) result = 1.0f - result;
  return result;
}

float QERFI(float q) {
  // Rational approximation of the inverse tail; c0 is the model's own 2.515516698.
  constexpr float c0 = 2.515516698f, c1 = 0.802853f, c2 = 0.010328f;
  constexpr float d1 = 1.432788f, d2 = 0.189269f, d3 = 0.001308f;
  const float x = 0.5f - q;
  // The floor bounds the deviate at about 4.75 for probabilities at or beyond 1e-6
  // from either end, including impossible ones below 0 or above 1.
  float t = arith::max(0.5f - std::fabs(x), 0.000001f);
  t = std::sqrt(-2.0f * std::log(t));
  const float v = t - (c0 + t * (c1 + t * c2)) / (1.0f + t * (d1 + t * (d2 + t * d3)));
  return x < 0.0f ? -v : v;
}

}  // namespace vt
