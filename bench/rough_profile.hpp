// The benchmarks' terrain: 60 km in 100 m steps of rolling hills with short-wave
// roughness and a ridge two thirds along the path, so that the horizons, the
// irregularity fit and the trans-horizon branch all do their full work.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace rough_profile {

constexpr int kIntervals = 600;

// In the model's layout: the interval count, the interval in metres, the elevations.
inline std::array<float, kIntervals + 3> make() {
  std::array<float, kIntervals + 3> profile{};
  profile[0] = static_cast<float>(kIntervals);
  profile[1] = 100.0f;
  std::uint32_t seed = 12345u;
  for (int k = 0; k <= kIntervals; ++k) {
    seed = seed * 1664525u + 1013904223u;
    const float noise = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    const float x = static_cast<float>(k) / kIntervals;
    const float ridge = 180.0f * std::exp(-((x - 0.66f) / 0.05f) * ((x - 0.66f) / 0.05f));
    profile[static_cast<std::size_t>(k) + 2] =
        120.0f + 40.0f * std::sin(17.0f * x) + 15.0f * std::sin(61.0f * x) + 20.0f * noise +
        ridge;
  }
  return profile;
}

}  // namespace rough_profile
