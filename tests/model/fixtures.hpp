// Paths, profiles and cases shared by the model's tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "vt/model.hpp"

namespace fixtures {

// Curvature of the effective earth for a surface refractivity of 301 N-units.
constexpr float kCurvature301 = 1.1775e-7f;

// The float just below and just above x, for both sides of a comparison.
inline float below(float x) { return std::nextafter(x, -INFINITY); }
inline float above(float x) { return std::nextafter(x, INFINITY); }

// Values for the rank selections, drawn in one of kValueKinds ways: spread out, few
// values with zeros, zeros of both signs, zeros among others, infinities, a few NaNs, one
// long tail, all equal.
constexpr int kValueKinds = 8;
inline float draw_value(std::mt19937& random, int kind) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const float u = unit(random);
  switch (kind) {
    case 0: return 200.0f * u - 100.0f;
    case 1: return std::floor(6.0f * u) - 3.0f;
    case 2: return u < 0.5f ? 0.0f : -0.0f;
    case 3: return u < 0.3f ? (u < 0.15f ? 0.0f : -0.0f) : 10.0f * u;
    case 4: return u < 0.05f ? INFINITY : (u > 0.95f ? -INFINITY : u);
    case 5: return u < 0.02f ? NAN : 50.0f * u;
    case 6: return u < 0.9f ? 1.0f : 1000.0f * u;
    default: return 7.0f;
  }
}

// A profile in the model's layout: np, interval length, then np + 1 elevations.
inline std::vector<float> make_profile(float interval, const std::vector<float>& elevations) {
  std::vector<float> profile;
  profile.push_back(static_cast<float>(elevations.size() - 1));
  profile.push_back(interval);
  profile.insert(profile.end(), elevations.begin(), elevations.end());
  return profile;
}

// A 100 MHz area-mode path over terrain of 90 m irregularity: structural and effective
// heights 10 m and 20 m, surface refractivity 301, ground of permittivity 15 and
// conductivity 0.005 S/m with horizontal polarization, horizons as the area-mode
// geometry places them.
inline vt::Model hundred_mhz_area_path(vt::Variant variant = vt::Variant::standard) {
  vt::Model m(variant);
  vt::PropagationPath& p = m.path;
  p.mode = 1;
  p.antenna_height[0] = 10.0f;
  p.antenna_height[1] = 20.0f;
  p.effective_height[0] = 10.0f;
  p.effective_height[1] = 20.0f;
  p.wave_number = 2.0964f;
  p.terrain_irregularity = 90.0f;
  p.surface_refractivity = 301.0f;
  p.effective_curvature = kCurvature301;
  p.ground_impedance = {3.7436f, 0.11997f};
  p.horizon_distance[0] = 10564.0f;
  p.horizon_distance[1] = 15887.6f;
  p.horizon_elevation[0] = -0.00048569f;
  p.horizon_elevation[1] = -0.0016622f;
  return m;
}

// What a path preparation (point to point or area mode) passes on to the variability
// routine, from a state of climate 4 and statistics mode 2.
struct PassOnCase {
  std::int32_t level_before, climate, variability_mode;
  std::int32_t level_after, climate_after, variability_mode_after;
  const char* why;
};

inline const PassOnCase kPassOnCases[] = {
    {0, 0, -1, 3, 4, 2, "geometry changed: level 3, climate and mode kept"},
    {5, 0, -1, 5, 4, 2, "a higher pending level stays"},
    {0, 0, 11, 4, 4, 11, "a statistics mode is stored and raises to 4"},
    {0, 0, 1, 4, 4, 1, "a plain statistics mode likewise"},
    {0, 0, 0, 4, 4, 0, "mode 0 counts as given"},
    {4, -3, -1, 4, 4, 2, "a climate of 0 or less is not given"},
    {0, 3, -1, 5, 3, 2, "a climate is stored and sets 5"},
    {1, 7, 23, 5, 7, 23, "both given"},
};

}  // namespace fixtures
