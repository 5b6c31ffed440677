// Cases shared by the library's tests: the report cases of the point-to-point program
// and a generated rough profile.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "textio/format.hpp"

namespace cases {

// A whole file as text; empty when it cannot be read.
inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A value as the reports print it: right-aligned in `width` with `decimals` decimals.
inline std::string fixed(float value, int width, int decimals) {
  std::string out;
  textio::append_fixed(out, value, width, decimals);
  return out;
}

// The 12 km line-of-sight microwave hop of examples/line_of_sight_microwave_hop.deck:
// 25 elevations 500 m apart, masts 40 m and 35 m, 4000 MHz, horizontal polarization,
// climate 6, sea-level refractivity 320, ground 15 and 0.005 S/m.
inline const std::vector<float> kMicrowaveHopElevations = {
    95, 95, 92, 85, 78, 74, 73, 73, 71, 65, 58, 53, 51,
    51, 50, 45, 38, 32, 29, 29, 29, 25, 18, 11, 7};

// The 350 km troposcatter link of examples/troposcatter_350_km_seven_confidences.deck:
// 71 elevations 5 km apart, 30 m antennas, 900 MHz, vertical polarization, climate 6,
// sea-level refractivity 320, ground 15 and 0.005 S/m.
inline const std::vector<float> kTroposcatterElevations = {
    60,  77,  88,  91,  87,  79,  73,  71,  73,  74,  71,  62,  48,  35,  29,
    32,  43,  58,  72,  80,  81,  80,  79,  83,  90,  97,  99,  92,  79,  62,
    48,  41,  43,  51,  60,  66,  68,  67,  68,  74,  86,  100, 111, 114, 107,
    94,  79,  68,  64,  65,  68,  68,  65,  59,  55,  58,  68,  85,  102, 114,
    117, 112, 103, 94,  91,  91,  92,  90,  82,  70,  59};

// The point-to-point program's default confidences 50, 90 and 10 % are stored deviates.
inline const std::vector<float> kDefaultConfidenceDeviates = {0.0f, -1.28155f, 1.28155f};

// `intervals` intervals of `spacing_m`: rolling hills with short-wave roughness and a
// ridge two thirds along, so the horizons, the irregularity fit and the trans-horizon
// branch all do their full work.
inline std::vector<float> rough_elevations(int intervals, std::uint32_t seed = 12345u) {
  std::vector<float> z;
  for (int k = 0; k <= intervals; ++k) {
    seed = seed * 1664525u + 1013904223u;
    const float noise = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    const float x = static_cast<float>(k) / static_cast<float>(intervals);
    const float r = (x - 0.66f) / 0.05f;
    z.push_back(120.0f + 40.0f * std::sin(17.0f * x) + 15.0f * std::sin(61.0f * x) +
                20.0f * noise + 180.0f * std::exp(-r * r));
  }
  return z;
}

}  // namespace cases
