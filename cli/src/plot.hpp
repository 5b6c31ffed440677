// A picture of a terrain profile: the ground drawn over the earth's curvature, both
// antennas and the line of sight between their tops, as a PNG.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vtprop/vtprop.hpp"

#include "vtprop/antenna.hpp"

namespace vtprop::cli {

// The earth's radius the drawing's factor multiplies, km.
inline constexpr double kEarthRadiusKm = 6370.0;

struct ProfilePlot {
  std::vector<double> distance_km;
  std::vector<float> elevation_m;
  float tx_height_agl_m = 10.0f;
  float rx_height_agl_m = 10.0f;
  // Effective earth radius over the actual one (4/3 for the standard atmosphere).
  double earth_radius_factor = 4.0 / 3.0;
  std::string title;
  // The first Fresnel zone about the line of sight, its 0.6 line and the worst clearance,
  // when a frequency is given (the clearance is the library's, over the same earth).
  std::optional<float> fresnel_frequency_mhz;
  FresnelClearance fresnel_worst;
};

// The height in metres by which the earth's surface rises above the chord between the
// ends, at `x_km` of a path of `length_km`, for the effective radius k times 6370 km.
double earth_bulge_m(double x_km, double length_km, double earth_radius_factor);

// Writes the picture; throws std::runtime_error when it cannot.
void write_profile_plot(const std::string& path, const ProfilePlot& plot);

// A picture of a pattern: both cuts in polar form, the gain relative to the main beam on
// rings labelled in dB, the horizontal cut seen from above (boresight up, clockwise), the
// vertical cut seen from the side (the horizon to the right, downward clockwise). Throws
// std::runtime_error when it cannot write it.
void write_antenna_plot(const std::string& path, const antenna::Pattern& pattern,
                        const std::string& title);

}  // namespace vtprop::cli
