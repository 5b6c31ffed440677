// Line-of-sight attenuation: a two-ray field over rough ground, blended with the
// diffraction line extended back from beyond the horizons.
#include <cmath>

#include "vt/arith.hpp"
#include "vt/model.hpp"

namespace vt {

float ALOS(Model& model, float distance) {
  const PropagationPath& path = model.path;
  const RegionCoefficients& region = model.region;
  LineOfSightState& kept = model.line_of_sight;

  const bool setup_call = model.variant() == Variant::linkpred ? distance <= 0.0f
                                                               : distance == 0.0f;
  if (setup_call) {
    // Smooth terrain trusts the two rays; terrain rough on the scale of the wavelength
    // and of the path trusts the diffraction line.
    kept.two_ray_weight =
        0.021f / (0.021f + path.wave_number * path.terrain_irregularity /
                               arith::max(10000.0f, region.smooth_horizon_sum));
    return 0.0f;
  }

  // Terrain irregularity over this distance, then the rms roughness height.
  const float irregularity =
      (1.0f - 0.8f * std::exp(-distance / 50000.0f)) * path.terrain_irregularity;
  const float roughness =
      0.78f * irregularity * std::exp(-std::pow(irregularity / 16.0f, 0.25f));

  // Sine of the grazing angle of the ground-reflected ray.
  const float height_sum = path.effective_height[0] + path.effective_height[1];
  const float grazing_sine =
      height_sum / std::sqrt(distance * distance + height_sum * height_sum);

  // Plane-wave reflection coefficient of the ground, reduced for its roughness; the
  // reduction never goes below exp(-10).
  const Complex z = path.ground_impedance;
  Complex reflection = arith::divide({grazing_sine - z.re, -z.im},
                                     {grazing_sine + z.re, z.im});
  const float roughness_factor =
      std::exp(-arith::min(10.0f, path.wave_number * roughness * grazing_sine));
  reflection = {reflection.re * roughness_factor, reflection.im * roughness_factor};

  // The reflected ray never vanishes: a weak one keeps its phase and is held at a
  // squared magnitude equal to the grazing sine.
  const float magnitude_squared =
      reflection.re * reflection.re + reflection.im * reflection.im;
  if (magnitude_squared < grazing_sine || magnitude_squared < 0.25f) {
    const float scaling = std::sqrt(grazing_sine / magnitude_squared);
    reflection = {reflection.re * scaling, reflection.im * scaling};
  }

  const float extended_diffraction =
      region.diffraction_slope * distance + region.diffraction_intercept;

  // Phase difference of the direct and reflected rays; beyond pi/2 it bends smoothly
  // towards pi instead of growing without bound near the terminals.
  float phase = 2.0f * path.wave_number * path.effective_height[0] *
                path.effective_height[1] / distance;
  if (phase > 1.57f) phase = 3.14f - 2.4649f / phase;

  const float sum_re = std::cos(phase) + reflection.re;
  const float sum_im = -std::sin(phase) + reflection.im;
  const float two_ray_power = sum_re * sum_re + sum_im * sum_im;

  return extended_diffraction +
         kept.two_ray_weight * (-4.343f * std::log(two_ray_power) - extended_diffraction);
}

}  // namespace vt
