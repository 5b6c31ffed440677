// The map's grid and the radial geometry.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include <GeographicLib/Geodesic.hpp>

#include "vtprop/coverage.hpp"

namespace vtprop::coverage {
namespace {

// Gives the position in the form that make_grid's error messages share.
std::string where(GeoPoint point) {
  return "latitude " + number_text(point.lat_deg) + ", longitude " + number_text(point.lon_deg);
}

// The first and one-past-last pixel index of [low, high) on an axis starting at `origin`
// with `step` per pixel (step may be negative, as a north-up raster's y step is).
std::pair<long long, long long> pixel_span(double origin, double step, double low, double high) {
  // Dividing by a negative step reverses the order of the two bounds, so they are swapped back
  // before rounding outwards.
  double a = (low - origin) / step, b = (high - origin) / step;
  if (a > b) std::swap(a, b);
  // A bound within a millionth of a pixel of an edge is on that edge.
  const auto snap = [](double v) {
    // Without the snap, a bound at 3.0000000001 pixels would round up to 4 and add a cell that the
    // extent does not really reach.
    const double r = std::round(v);
    return std::abs(v - r) < 1e-6 ? r : v;
  };
  return {static_cast<long long>(std::floor(snap(a))), static_cast<long long>(std::ceil(snap(b)))};
}

}  // namespace

// Checks the request first, then finds the wanted extent in the elevation model's coordinates, and
// last widens it to whole cells. Bad input ends in a CoverageError.
Grid make_grid(const TerrainSource& terrain, const Request& request) {
  const GeoPoint tx = request.transmitter;
  if (!std::isfinite(tx.lat_deg) || !std::isfinite(tx.lon_deg) || std::abs(tx.lat_deg) > 90.0 ||
      std::abs(tx.lon_deg) > 360.0)
    throw CoverageError("the transmitter's coordinates (" + where(tx) + ") are not a position");
  const std::array<double, 6> gt = terrain.geotransform();
  // The two rotation terms must be zero, x must grow with the column and y must fall with the row;
  // the bounds and cell edges below are computed on that basis. The negated comparisons also
  // reject NaN.
  if (gt[2] != 0.0 || gt[4] != 0.0 || !(gt[1] > 0.0) || !(gt[5] < 0.0))
    throw CoverageError("the elevation model is not a north-up grid; coverage maps need one");

  const Extent& extent = request.extent;
  double cell_x = gt[1], cell_y = -gt[5];
  if (extent.cell_size) {
    const double size = *extent.cell_size;
    if (!(size > 0.0) || !std::isfinite(size))
      throw CoverageError("the cell size must be greater than zero, not " + number_text(size));
    // A requested size gives square cells; otherwise the cells take the elevation model's own
    // width and height, which may differ.
    cell_x = cell_y = size;
  }

  // The transmitter must stand on the elevation model (the source's own bounds).
  const std::array<double, 2> txy = terrain.from_geographic(tx);
  const double dem_min_x = gt[0], dem_max_x = gt[0] + gt[1] * terrain.width();
  const double dem_max_y = gt[3], dem_min_y = gt[3] + gt[5] * terrain.height();
  // A transmitter exactly on the model's edge is accepted, while a box that only touches the edge
  // is refused further down.
  if (!(txy[0] >= dem_min_x && txy[0] <= dem_max_x && txy[1] >= dem_min_y && txy[1] <= dem_max_y))
    throw CoverageError("the transmitter (" + where(tx) + ") is outside the elevation model");

  double min_x, min_y, max_x, max_y;
  if (extent.box) {
    if (extent.radius_m) throw CoverageError("give the map's extent as a radius or a box, not both");
    const auto& b = *extent.box;
    for (double v : b)
      if (!std::isfinite(v)) throw CoverageError("the map's box has a coordinate that is not a number");
    if (!(b[2] > b[0]) || !(b[3] > b[1]))
      throw CoverageError("the map's box is empty: its maximum x and y must exceed its minimum");
    min_x = b[0], min_y = b[1], max_x = b[2], max_y = b[3];
    // A partial overlap is enough. The box is not cut to the elevation model, so the map may reach
    // beyond it.
    if (!(max_x > dem_min_x && min_x < dem_max_x && max_y > dem_min_y && min_y < dem_max_y))
      throw CoverageError("the map's box lies entirely off the elevation model");
  } else {
    if (!extent.radius_m) throw CoverageError("the map's extent needs a radius or a box");
    const double r = *extent.radius_m;
    if (!(r > 0.0) || !std::isfinite(r))
      throw CoverageError("the map's radius must be greater than zero, not " + number_text(r));
    // The box of the geodesic circle, from points around it, one cell wider each side for
    // the parallels' curvature between the points.
    const GeographicLib::Geodesic& geod = GeographicLib::Geodesic::WGS84();
    // The box starts as the transmitter's own point and grows with each of the 72 points, one
    // every 5 degrees of azimuth.
    min_x = max_x = txy[0];
    min_y = max_y = txy[1];
    for (int i = 0; i < 72; ++i) {
      double lat = 0, lon = 0;
      geod.Direct(tx.lat_deg, tx.lon_deg, i * 5.0, r, lat, lon);
      const std::array<double, 2> p = terrain.from_geographic(GeoPoint{lat, lon});
      min_x = std::min(min_x, p[0]), max_x = std::max(max_x, p[0]);
      min_y = std::min(min_y, p[1]), max_y = std::max(max_y, p[1]);
    }
    min_x -= cell_x, max_x += cell_x, min_y -= cell_y, max_y += cell_y;
  }

  // Cell edges at whole cells from the elevation model's origin.
  const auto [c0, c1] = pixel_span(gt[0], cell_x, min_x, max_x);
  // With an origin of 5000 and 30 m cells, y from 4880 to 4970 gives rows 1 to 4: three rows, the
  // first with its upper edge at 4970. The indices are negative for cells north or west of the
  // model's origin.
  const auto [r0, r1] = pixel_span(gt[3], -cell_y, min_y, max_y);
  const long long width = c1 - c0, height = r1 - r0;
  if (width < 1 || height < 1) throw CoverageError("the map's extent holds no cell");
  if (width * height > (1LL << 31))
    throw CoverageError("the map would have " + std::to_string(width * height) +
                        " cells; at most 2^31 are possible");
  Grid grid;
  grid.origin_x = gt[0] + double(c0) * cell_x;
  grid.origin_y = gt[3] - double(r0) * cell_y;
  grid.cell_x = cell_x;
  grid.cell_y = cell_y;
  grid.width = int(width);
  grid.height = int(height);
  return grid;
}

// For 100 m cells out to 1000 m this gives 11 points per radial, and 63 radials rounded up to 64.
// Neighbouring radials are then about 98 m apart at the far end, so no more than a cell.
RadialPlan plan_radials(double cell_size_m, double max_distance_m) {
  if (!(cell_size_m > 0.0) || !std::isfinite(cell_size_m))
    throw CoverageError("the cell size in metres must be greater than zero");
  RadialPlan plan;
  plan.cell_size_m = cell_size_m;
  plan.max_distance_m = std::max(max_distance_m, 0.0);
  plan.spacing_m = cell_size_m;
  // The extra one counts the point at distance zero; rounding up puts the last point at or beyond
  // the largest distance.
  plan.points_per_radial = int(std::ceil(plan.max_distance_m / plan.spacing_m)) + 1;
  // A distance of zero would leave a single point, so a radial keeps at least two.
  if (plan.points_per_radial < 2) plan.points_per_radial = 2;
  const double needed = std::ceil(2.0 * std::numbers::pi * plan.max_distance_m / cell_size_m);
  plan.radial_count = std::max(8, int(std::ceil(needed / 8.0)) * 8);
  return plan;
}

// With 64 radials the step is 5.625 degrees: azimuth -90 becomes 270 and gives radial 48.
RadialIndex nearest_radial_point(const RadialPlan& plan, double distance_m, double azimuth_deg) {
  double az = std::fmod(azimuth_deg, 360.0);
  if (az < 0) az += 360.0;
  const double step = 360.0 / plan.radial_count;
  int radial = int(std::lround(az / step));
  // Rounding can reach the count itself, which is north again: 358 degrees rounds to radial 64 and
  // becomes radial 0.
  if (radial >= plan.radial_count) radial -= plan.radial_count;
  int point = int(std::lround(distance_m / plan.spacing_m));
  // Distances beyond the radial's end take its last point.
  point = std::min(point, plan.points_per_radial - 1);
  return {radial, point};
}

}  // namespace vtprop::coverage
