// Formulas shared by the two path preparations, from a measured profile and from siting
// criteria: the horizons of an effective antenna height over irregular terrain, and the
// hand-over of a new geometry to the variability routine.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "vt/arith.hpp"
#include "vt/model.hpp"

namespace vt::path_geometry {

// Horizon distance over a smooth earth of the effective curvature, m.
inline float smooth_horizon(float effective_height, float effective_curvature) {
  return std::sqrt(2.0f * effective_height / effective_curvature);
}

// Horizon distance over irregular terrain: the terrain shortens the smooth-earth
// distance the more, the rougher it is relative to the antenna height.
inline float terrain_horizon(float smooth, float effective_height, float terrain_irregularity) {
  return smooth * std::exp(-0.07f * std::sqrt(terrain_irregularity /
                                              arith::max(effective_height, 5.0f)));
}

// Elevation angle of the horizon ray, rad: below the horizontal by the earth's bulge,
// raised by the terrain that hides the smooth-earth horizon.
inline float horizon_elevation(float smooth, float horizon_distance, float effective_height,
                               float terrain_irregularity) {
  return (0.65f * terrain_irregularity * (smooth / horizon_distance - 1.0f) -
          2.0f * effective_height) /
         smooth;
}

// A new geometry makes the variability set-up redo its frequency terms and everything
// below; a given statistics mode (0 or more) is stored and redoes the mode decoding too;
// a given climate (above 0) is stored and redoes everything.
inline void pass_on_to_variability(Model& model, std::int32_t requested_climate,
                                   std::int32_t requested_variability_mode) {
  VariabilityControl& control = model.control;
  control.change_level = std::max(control.change_level, 3);
  if (requested_variability_mode >= 0) {
    control.variability_mode = requested_variability_mode;
    control.change_level = std::max(control.change_level, 4);
  }
  if (requested_climate > 0) {
    control.climate = requested_climate;
    control.change_level = 5;
  }
}

}  // namespace vt::path_geometry
