// Forward-scatter attenuation far beyond the horizons: a function of the angular
// distance, a frequency-and-angle term, a refractivity correction and a frequency gain.
#include <cmath>
#include <cstdint>

#include "vt/arith.hpp"
#include "vt/model.hpp"

namespace vt {
namespace {

// Frequency-gain coefficients by column n = 1..5 of the scatter-volume parameter.
constexpr float gain_a[5] = {25.0f, 80.0f, 177.0f, 395.0f, 705.0f};
constexpr float gain_b[5] = {24.0f, 45.0f, 68.0f, 80.0f, 105.0f};

// Distance-function constants for the three ranges of angular distance.
constexpr float distance_a[3] = {133.4f, 104.6f, 71.8f};
constexpr float distance_b[3] = {0.000332f, 0.000212f, 0.000157f};
constexpr float distance_c[3] = {-4.343f, -1.086f, 2.171f};

}  // namespace

float ASCAT(Model& model, float distance) {
  const PropagationPath& path = model.path;
  const RegionCoefficients& region = model.region;
  ScatterState& kept = model.scatter;

  if (distance == 0.0f) {
    // Set-up: the path asymmetry, oriented so that the difference is not negative.
    float difference = path.horizon_distance[0] - path.horizon_distance[1];
    kept.height_ratio = path.effective_height[1] / path.effective_height[0];
    if (difference < 0.0f) {
      difference = -difference;
      kept.height_ratio = 1.0f / kept.height_ratio;
    }
    kept.horizon_difference = difference;
    const float ns = path.surface_refractivity;
    kept.refractivity_factor = (5.67e-6f * ns - 2.32e-3f) * ns + 0.031f;
    // Below 0: the first evaluation keeps whatever gain it computes.
    kept.previous_frequency_gain = -15.0f;
    return 0.0f;
  }

  float gain;
  if (kept.previous_frequency_gain > 15.0f) {
    // A gain above 15 dB, once remembered, serves every later distance of this path.
    gain = kept.previous_frequency_gain;
  } else {
    const float theta1 =
        path.horizon_elevation[0] + path.horizon_elevation[1] +
        distance * path.effective_curvature;
    // Terminal heights above the scatter volume's lower edge, in wave units.
    const float r1 = 2.0f * path.wave_number * theta1 * path.effective_height[0];
    const float r2 = 2.0f * path.wave_number * theta1 * path.effective_height[1];
    // Both terminals too low for the formulas: no scatter value for this geometry.
    const bool too_low = model.variant() == Variant::linkpred
                             ? r1 <= 0.2f && r2 <= 0.2f
                             : r1 < 0.2f && r2 < 0.2f;
    if (too_low) return 1001.0f;

    const float difference = kept.horizon_difference;
    float asymmetry = (distance - difference) / (distance + difference);
    float height_ratio = kept.height_ratio / asymmetry;
    asymmetry = arith::max(0.1f, asymmetry);
    height_ratio = arith::min(10.0f, arith::max(0.1f, height_ratio));

    // Height of the crossing of the horizon rays, and the scatter-volume parameter.
    const float crossing_height =
        (distance - difference) * (distance + difference) * theta1 * 0.25f / distance;
    const float volume =
        (kept.refractivity_factor *
             std::exp(-arith::sixth(arith::min(1.7f, crossing_height / 8000.0f))) +
         1.0f) *
        crossing_height / 1755.6f;

    const float volume_m = arith::max(volume, 1.0f);
    gain = (H0F(r1, volume_m) + H0F(r2, volume_m)) * 0.5f;
    // Correction for an asymmetric path; the gain is never a loss.
    gain = gain + arith::min(gain, (1.38f - std::log(volume_m)) * std::log(asymmetry) *
                                       std::log(height_ratio) * 0.49f);
    gain = arith::max(gain, 0.0f);
    // A small scatter volume: blend towards the limiting form for low heights.
    if (volume < 1.0f) {
      gain = volume * gain +
             (1.0f - volume) * 4.343f *
                 std::log(arith::square((1.0f + 1.4142f / r1) * (1.0f + 1.4142f / r2)) *
                          (r1 + r2) / (r1 + r2 + 2.8284f));
    }
    // A gain above 15 dB after one of 0..15 dB is not trusted: keep the earlier one.
    if (gain > 15.0f && kept.previous_frequency_gain >= 0.0f)
      gain = kept.previous_frequency_gain;
  }
  kept.previous_frequency_gain = gain;

  const float theta = region.total_bending_angle + distance * path.effective_curvature;
  return AHD(theta * distance) +
         4.343f * std::log(47.7f * path.wave_number * arith::fourth(theta)) -
         0.1f * (path.surface_refractivity - 301.0f) *
             std::exp(-theta * distance / 40000.0f) +
         gain;
}

float H0F(float r, float e) {
  // Column of the scatter-volume parameter, truncated towards zero. Values beyond the
  // integer range (and NaN) are sorted before the conversion, which they would not
  // survive; they land in the same columns as truncation gives.
  std::int32_t n;
  if (e >= 5.0f) {
    n = 5;
  } else if (e > -1.0f) {
    n = static_cast<std::int32_t>(e);
  } else {
    n = 0;
  }
  float fraction;
  if (n <= 0) {
    n = 1;
    fraction = 0.0f;
  } else if (n >= 5) {
    n = 5;
    fraction = 0.0f;
  } else {
    fraction = e - static_cast<float>(n);
  }
  const float x = arith::square(1.0f / r);
  float h = 4.343f * std::log((gain_a[n - 1] * x + gain_b[n - 1]) * x + 1.0f);
  if (fraction != 0.0f) {
    h = (1.0f - fraction) * h +
        fraction * 4.343f * std::log((gain_a[n] * x + gain_b[n]) * x + 1.0f);
  }
  return h;
}

float AHD(float td) {
  int i = 2;
  if (td <= 10000.0f) {
    i = 0;
  } else if (td <= 70000.0f) {
    i = 1;
  }
  return distance_a[i] + distance_b[i] * td + distance_c[i] * std::log(td);
}

}  // namespace vt
