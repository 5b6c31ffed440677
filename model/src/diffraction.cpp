// Diffraction attenuation beyond the radio horizons: a weighted mix of a double
// knife-edge loss and a rounded-earth loss, plus a roughness term.
#include <cmath>
#include <complex>

#include "vt/arith.hpp"
#include "vt/model.hpp"

namespace vt {

float ADIFF(Model& model, float distance) {
  const PropagationPath& path = model.path;
  const RegionCoefficients& region = model.region;
  DiffractionState& kept = model.diffraction;
  const float third = arith::one_third(model.variant());

  if (distance == 0.0f) {
    // Set-up: everything that depends only on the path.
    float height_product = path.antenna_height[0] * path.antenna_height[1];
    const float height_excess =
        path.effective_height[0] * path.effective_height[1] - height_product;
    // A measured profile gets 10 m^2 more in the denominator, which damps the weight
    // of sites that stand well above their surroundings.
    if (path.mode < 0) height_product = height_product + 10.0f;
    kept.height_weight = std::sqrt(1.0f + height_excess / height_product);
    // Distance at which the two horizon rays would meet over the effective earth.
    kept.weight_distance =
        region.total_horizon_distance + region.total_bending_angle / path.effective_curvature;
    // Terrain irregularity over the smooth-earth horizons, then the rms roughness
    // height it stands for.
    float roughness =
        (1.0f - 0.8f * std::exp(-region.smooth_horizon_sum / 50000.0f)) *
        path.terrain_irregularity;
    roughness = 0.78f * roughness * std::exp(-std::pow(roughness / 16.0f, 0.25f));
    // The plain product of the structural heights, without the 10 added above.
    kept.roughness_term = arith::min(
        15.0f, 2.171f * std::log(1.0f + 4.77e-4f * path.antenna_height[0] *
                                            path.antenna_height[1] * path.wave_number *
                                            roughness));
    kept.inverse_impedance = 1.0f / std::abs(std::complex<float>(
                                        path.ground_impedance.re, path.ground_impedance.im));
    kept.height_gain_total = 20.0f;
    kept.horizon_x_total = 0.0f;
    for (int j = 0; j < 2; ++j) {
      // Radius of the earth that fits the terminal's horizon, in the wave's units.
      const float radius = 0.5f * arith::square(path.horizon_distance[j]) /
                           path.effective_height[j];
      const float scale = std::pow(radius * path.wave_number, third);
      const float admittance = kept.inverse_impedance / scale;
      const float x = (1.607f - admittance) * 151.0f * scale * path.horizon_distance[j] /
                      radius;
      kept.horizon_x_total = kept.horizon_x_total + x;
      kept.height_gain_total = kept.height_gain_total + FHT(model.variant(), x, admittance);
    }
    return 0.0f;
  }

  // Angle between the two horizon rays at this distance, and the stretch beyond them.
  const float theta = region.total_bending_angle + distance * path.effective_curvature;
  const float beyond = distance - region.total_horizon_distance;
  const float v = 0.0795775f * path.wave_number * beyond * arith::square(theta);
  const float knife =
      AKNFE(model.variant(),
            v * path.horizon_distance[0] / (beyond + path.horizon_distance[0])) +
      AKNFE(model.variant(),
            v * path.horizon_distance[1] / (beyond + path.horizon_distance[1]));

  const float radius = beyond / theta;
  const float scale = std::pow(radius * path.wave_number, third);
  const float admittance = kept.inverse_impedance / scale;
  const float x = (1.607f - admittance) * 151.0f * scale * theta + kept.horizon_x_total;
  const float rounded = 0.05751f * x - 4.343f * std::log(x) - kept.height_gain_total;

  // The rougher the terrain (in wavelengths), the more the knife edges count.
  const float g =
      (kept.height_weight + kept.weight_distance / distance) *
      arith::min(6283.2f, (1.0f - 0.8f * std::exp(-distance / 50000.0f)) *
                              path.terrain_irregularity * path.wave_number);
  const float weight = 25.1f / (25.1f + std::sqrt(g));
  return weight * rounded + (1.0f - weight) * knife + kept.roughness_term;
}

float AKNFE(Variant variant, float v) {
  const bool square_root_branch = variant == Variant::linkpred ? v <= 5.76f : v < 5.76f;
  if (square_root_branch) return 6.02f + 9.11f * std::sqrt(v) - 1.27f * v;
  return 12.953f + 4.343f * std::log(v);
}

float FHT(Variant variant, float x, float k) {
  if (x < 200.0f) {
    const float w = -std::log(k);
    // A nearly perfect conductor, or a height far above the ground: the asymptotic
    // height gain.
    const bool conductor = variant == Variant::linkpred ? k <= 1e-5f : k < 1e-5f;
    if (conductor || x * arith::cube(w) > 5495.0f) {
      float result = -117.0f;
      if (x > 1.0f) result = -117.0f + 17.372f * std::log(x);
      return result;
    }
    return 2.5e-5f * arith::square(x) / k - 8.686f * w - 15.0f;
  }
  const float f = 0.05751f * x - 4.343f * std::log(x);
  if (x < 2000.0f) {
    // Blend towards the asymptote, fading out as x grows.
    const float w = 0.0134f * x * std::exp(-0.005f * x);
    return (1.0f - w) * f + w * (17.372f * std::log(x) - 117.0f);
  }
  return f;
}

}  // namespace vt
