// Reference attenuation: the median loss relative to free space, from three range
// curves (line of sight, diffraction, troposcatter) fitted once per path set-up.
#include <cmath>
#include <cstdint>

#include "vt/arith.hpp"
#include "vt/model.hpp"

namespace vt {
namespace {

// The warning level only rises within a prediction.
void raise_warning(PropagationPath& path, std::int32_t level) {
  path.error_code = path.error_code < level ? level : path.error_code;
}

// Horizon sums, validity checks, the diffraction line.
void set_up(Model& model) {
  PropagationPath& path = model.path;
  RegionCoefficients& region = model.region;
  ReferenceState& kept = model.reference;

  for (int j = 0; j < 2; ++j) {
    region.smooth_horizon_distance[j] =
        std::sqrt(2.0f * path.effective_height[j] / path.effective_curvature);
  }
  region.smooth_horizon_sum =
      region.smooth_horizon_distance[0] + region.smooth_horizon_distance[1];
  region.total_horizon_distance = path.horizon_distance[0] + path.horizon_distance[1];
  region.total_bending_angle =
      arith::max(path.horizon_elevation[0] + path.horizon_elevation[1],
                 -region.total_horizon_distance * path.effective_curvature);
  kept.los_ready = false;
  kept.scatter_ready = false;

  // Nearly out of range: about 40 MHz to 10 GHz, antennas of 1 m to 1 km.
  if (path.wave_number < 0.838f || path.wave_number > 210.0f) raise_warning(path, 1);
  for (int j = 0; j < 2; ++j) {
    if (path.antenna_height[j] < 1.0f || path.antenna_height[j] > 1000.0f)
      raise_warning(path, 1);
  }
  // Horizons the smooth-earth geometry cannot account for.
  for (int j = 0; j < 2; ++j) {
    if (path.horizon_distance[j] > 3.0f * region.smooth_horizon_distance[j] ||
        path.horizon_distance[j] < 0.1f * region.smooth_horizon_distance[j] ||
        std::fabs(path.horizon_elevation[j]) > 0.2f)
      raise_warning(path, 3);
  }
  // Out of range: about 20 MHz to 20 GHz, a ground that is not lossy-dielectric, an
  // implausible atmosphere.
  if (path.wave_number > 420.0f || path.wave_number < 0.419f ||
      !(path.ground_impedance.re > std::fabs(path.ground_impedance.im)) ||
      path.effective_curvature > 250e-9f || path.effective_curvature < 75e-9f ||
      path.surface_refractivity > 400.0f || path.surface_refractivity < 250.0f)
    path.error_code = 4;
  for (int j = 0; j < 2; ++j) {
    if (path.antenna_height[j] > 3000.0f || path.antenna_height[j] < 0.5f)
      path.error_code = 4;
  }

  // A shorter path would climb more steeply than 0.2 between the effective heights.
  kept.minimum_distance =
      std::fabs(path.effective_height[0] - path.effective_height[1]) / 0.2f;

  ADIFF(model, 0.0f);
  kept.diffraction_scale =
      std::pow(path.wave_number * path.effective_curvature * path.effective_curvature,
               -arith::one_third(model.variant()));
  // Two points beyond both horizons, one and three diffraction scales out.
  const float d3 = arith::max(region.smooth_horizon_sum,
                              1.3787f * kept.diffraction_scale + region.total_horizon_distance);
  const float d4 = d3 + 2.7574f * kept.diffraction_scale;
  const float a3 = ADIFF(model, d3);
  const float a4 = ADIFF(model, d4);
  region.diffraction_slope = (a4 - a3) / (d4 - d3);
  region.diffraction_intercept = a3 - region.diffraction_slope * d3;
}

// The curve a + b d + c ln d through the diffraction line's value at the smooth-earth
// horizon sum and one or two line-of-sight values.
void fit_line_of_sight(Model& model) {
  const PropagationPath& path = model.path;
  RegionCoefficients& region = model.region;
  const bool linkpred = model.variant() == Variant::linkpred;

  ALOS(model, 0.0f);
  const float d2 = region.smooth_horizon_sum;
  const float a2 = region.diffraction_intercept + region.diffraction_slope * d2;
  // Distance of the last two-ray interference maximum.
  float d0 = 1.908f * path.wave_number * path.effective_height[0] * path.effective_height[1];
  float d1;
  if (region.diffraction_intercept >= 0.0f) {
    d0 = arith::min(d0, 0.5f * region.total_horizon_distance);
    d1 = d0 + 0.25f * (region.total_horizon_distance - d0);
  } else {
    // Where the extended diffraction line crosses 0 dB, but a quarter of the way out
    // at least.
    d1 = arith::max(-region.diffraction_intercept / region.diffraction_slope,
                    0.25f * region.total_horizon_distance);
  }
  const float a1 = ALOS(model, d1);

  bool logarithmic = false;
  if (d0 < d1) {
    const float a0 = ALOS(model, d0);
    const float q = std::log(d2 / d0);
    region.los_slope2 = arith::max(
        0.0f, ((d2 - d0) * (a1 - a0) - (d1 - d0) * (a2 - a0)) /
                  ((d2 - d0) * std::log(d1 / d0) - (d1 - d0) * q));
    logarithmic = (linkpred ? region.diffraction_intercept >= 0.0f
                            : region.diffraction_intercept > 0.0f) ||
                  region.los_slope2 > 0.0f;
    if (logarithmic) {
      region.los_slope1 = (a2 - a0 - region.los_slope2 * q) / (d2 - d0);
      if (region.los_slope1 < 0.0f) {
        // The loss may not fall with distance: through (d0, a0) by the logarithm alone.
        region.los_slope1 = 0.0f;
        region.los_slope2 = arith::max(a2 - a0, 0.0f) / q;
        if (linkpred ? region.los_slope2 <= 0.0f : region.los_slope2 == 0.0f)
          region.los_slope1 = region.diffraction_slope;
      }
    }
  }
  if (!logarithmic) {
    if (linkpred) {
      region.los_slope1 = (a2 - a1) / (d2 - d1);
      if (region.los_slope1 <= 0.0f) region.los_slope1 = region.diffraction_slope;
    } else {
      region.los_slope1 = arith::max(a2 - a1, 0.0f) / (d2 - d1);
      if (region.los_slope1 == 0.0f) region.los_slope1 = region.diffraction_slope;
    }
    region.los_slope2 = 0.0f;
  }
  region.los_intercept =
      a2 - region.los_slope1 * d2 - region.los_slope2 * std::log(d2);
  model.reference.los_ready = true;
}

// The straight scatter line from two troposcatter values, joined to the diffraction
// line where the two cross.
void fit_scatter(Model& model) {
  const PropagationPath& path = model.path;
  RegionCoefficients& region = model.region;
  const ReferenceState& kept = model.reference;

  ASCAT(model, 0.0f);
  const float d5 = region.total_horizon_distance + 200000.0f;
  const float d6 = d5 + 200000.0f;
  // The farther distance first: its gain may be remembered for the nearer one.
  const float a6 = ASCAT(model, d6);
  const float a5 = ASCAT(model, d5);
  if (a5 < 1000.0f) {
    region.scatter_slope = (a6 - a5) / 200000.0f;
    region.scatter_distance = arith::max(
        region.smooth_horizon_sum,
        region.total_horizon_distance +
            0.3f * kept.diffraction_scale * std::log(47.7f * path.wave_number),
        (a5 - region.diffraction_intercept - region.scatter_slope * d5) /
            (region.diffraction_slope - region.scatter_slope));
    region.scatter_intercept =
        (region.diffraction_slope - region.scatter_slope) * region.scatter_distance +
        region.diffraction_intercept;
  } else {
    // No scatter value: the diffraction line serves the whole range.
    region.scatter_slope = region.diffraction_slope;
    region.scatter_intercept = region.diffraction_intercept;
    region.scatter_distance = 10000000.0f;
  }
  model.reference.scatter_ready = true;
}

}  // namespace

void VTPROP(Model& model, float distance) {
  PropagationPath& path = model.path;
  const RegionCoefficients& region = model.region;
  const ReferenceState& kept = model.reference;

  if (path.mode != 0) set_up(model);
  if (path.mode >= 0) {
    path.mode = 0;
    path.distance = distance;
  }

  const float d = path.distance;
  const bool check_distance =
      d > 0.0f || (model.variant() == Variant::linkpred && path.mode < 0);
  if (check_distance) {
    if (d > 1000000.0f) raise_warning(path, 1);
    if (d < kept.minimum_distance) raise_warning(path, 3);
    if (d < 1000.0f || d > 2000000.0f) path.error_code = 4;
  }

  if (d < region.smooth_horizon_sum) {
    if (!kept.los_ready) fit_line_of_sight(model);
    if (d > 0.0f) {
      path.reference_attenuation =
          region.los_intercept + region.los_slope1 * d + region.los_slope2 * std::log(d);
    }
  }
  // Beyond the line-of-sight range; a NaN distance lands here too, so that it yields
  // NaN rather than the attenuation of an earlier call.
  if (!(d < region.smooth_horizon_sum) || d <= 0.0f) {
    if (!kept.scatter_ready) fit_scatter(model);
    if (d > region.scatter_distance) {
      path.reference_attenuation = region.scatter_intercept + region.scatter_slope * d;
    } else {
      path.reference_attenuation =
          region.diffraction_intercept + region.diffraction_slope * d;
    }
  }

  // A median gain over free space is not predicted.
  path.reference_attenuation = arith::max(path.reference_attenuation, 0.0f);
}

}  // namespace vt
