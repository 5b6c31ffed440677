// Positions and distances written into error messages.
#pragma once

#include <cstdio>
#include <string>

#include "vtprop/terrain.hpp"

namespace vtprop::terrain_detail {

// "latitude 37.512345, longitude -113.000000" (six decimals: about 0.1 m).
inline std::string format(const GeoPoint& point) {
  char text[96];
  std::snprintf(text, sizeof text, "latitude %.6f, longitude %.6f", point.lat_deg,
                point.lon_deg);
  return text;
}

// Throws TerrainError invalid_coordinates unless the point is a WGS 84 position; `what`
// names it in the message ("transmitter", "start", ...).
void check_coordinates(const GeoPoint& point, const char* what);

}  // namespace vtprop::terrain_detail
