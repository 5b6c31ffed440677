// The map computation: the cells' distances and azimuths, the radials (or one profile a
// cell), predictions on every thread with one terrain handle each, and the quantity.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/PolygonArea.hpp>
#include <GeographicLib/Rhumb.hpp>
#include <ogr_spatialref.h>

#include "vtprop/coverage.hpp"

namespace vtprop::coverage {
namespace {

constexpr std::uint32_t kNoSlot = std::numeric_limits<std::uint32_t>::max();
constexpr float kNotPredicted = std::numeric_limits<float>::quiet_NaN();

// Runs body(handle, task) for every task on `handles.size()` threads, each with its own
// terrain handle; body returns the cells it finished. The calling thread reports progress
// and rethrows the first exception of any worker.
template <class Body>
void parallel_tasks(std::vector<TerrainSource>& handles, std::size_t tasks, std::size_t total_cells,
                    const Request& request, Body body) {
  std::atomic<std::size_t> next{0}, done{0};
  std::atomic<bool> failed{false};
  std::exception_ptr error;
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t running = handles.size();
  const auto worker = [&](TerrainSource& handle) {
    try {
      for (;;) {
        const std::size_t task = next.fetch_add(1, std::memory_order_relaxed);
        if (task >= tasks || failed.load(std::memory_order_relaxed)) break;
        done.fetch_add(body(handle, task), std::memory_order_relaxed);
      }
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!error) error = std::current_exception();
      failed = true;
    }
    std::lock_guard lock(mutex);
    if (--running == 0) finished.notify_all();
  };
  std::vector<std::thread> pool;
  pool.reserve(handles.size());
  for (TerrainSource& handle : handles) pool.emplace_back(worker, std::ref(handle));
  {
    std::unique_lock lock(mutex);
    while (!finished.wait_for(lock, std::chrono::milliseconds(200), [&] { return running == 0; }))
      if (request.progress) request.progress(done.load(), total_cells);
  }
  for (std::thread& thread : pool) thread.join();
  if (error) std::rethrow_exception(error);
  if (request.progress) request.progress(total_cells, total_cells);
}

struct CrsFacts {
  bool geographic = true;
  double metres_per_unit = 1.0;
};

CrsFacts crs_facts(const std::string& wkt) {
  CrsFacts facts;
  OGRSpatialReference srs;
  if (wkt.empty() || srs.importFromWkt(wkt.c_str()) != OGRERR_NONE) return facts;
  facts.geographic = srs.IsGeographic() != 0;
  if (!facts.geographic) facts.metres_per_unit = srs.GetLinearUnits();
  return facts;
}

// A radial's profile out to `intervals` points of `spacing_m`, or the longest prefix of it
// that lies on the elevation model without nodata (found by halving); empty when not even
// one interval does.
TerrainProfile radial_profile(TerrainSource& terrain, GeoPoint tx, double azimuth_deg,
                              int intervals, double spacing_m, ProfileOptions options) {
  // Asking for a hair more than the spacing keeps ceil(L / s) at `intervals` whatever the
  // rounding of L; the intervals stay L / intervals = spacing_m.
  options.spacing_m = spacing_m * (1.0 + 1e-9);
  const auto attempt = [&](int n) -> std::optional<TerrainProfile> {
    try {
      return profile_along(terrain, tx, azimuth_deg, n * spacing_m, options);
    } catch (const TerrainError& e) {
      if (e.kind() == TerrainError::Kind::outside_raster || e.kind() == TerrainError::Kind::nodata)
        return std::nullopt;
      throw;
    }
  };
  if (auto whole = attempt(intervals)) return std::move(*whole);
  int good = 0, bad = intervals;
  std::optional<TerrainProfile> best;
  while (bad - good > 1) {
    const int mid = good + (bad - good) / 2;
    if (auto p = attempt(mid)) {
      good = mid;
      best = std::move(p);
    } else {
      bad = mid;
    }
  }
  return best ? std::move(*best) : TerrainProfile{};
}

std::string format_title(const Request& request) {
  char text[256];
  const GeoPoint tx = request.transmitter;
  std::snprintf(text, sizeof text, "%s (%s), %g MHz, transmitter at %.4f %c %.4f %c, %g m above ground",
                std::string(quantity_title(request.quantity)).c_str(),
                std::string(quantity_unit(request.quantity)).c_str(),
                double(request.system.frequency_mhz), std::abs(tx.lat_deg), tx.lat_deg < 0 ? 'S' : 'N',
                std::abs(tx.lon_deg), tx.lon_deg < 0 ? 'W' : 'E', double(request.tx_height_agl_m));
  return text;
}

// Where a cell centre (x, y) lies from the transmitter, and whether it is in the map: within
// the radius, when the extent is one.
struct CellPlace {
  double distance_m = 0;
  double azimuth_deg = 0;
  bool in_extent = false;
};

CellPlace place_of(const TerrainSource& terrain, const GeographicLib::Geodesic& geod,
                   const Request& request, double x, double y) {
  const GeoPoint p = terrain.to_geographic(x, y);
  CellPlace place;
  double azi2 = 0;
  geod.Inverse(request.transmitter.lat_deg, request.transmitter.lon_deg, p.lat_deg, p.lon_deg,
               place.distance_m, place.azimuth_deg, azi2);
  place.in_extent = request.extent.box || !request.extent.radius_m ||
                    place.distance_m <= *request.extent.radius_m;
  return place;
}

}  // namespace

CellCounts count_cells(const TerrainSource& terrain, const Request& request) {
  const Grid grid = make_grid(terrain, request);
  const std::array<double, 6> gt = terrain.geotransform();
  const double min_x = gt[0], max_x = gt[0] + gt[1] * terrain.width();
  const double max_y = gt[3], min_y = gt[3] + gt[5] * terrain.height();
  const GeographicLib::Geodesic& geod = GeographicLib::Geodesic::WGS84();
  CellCounts counts;
  counts.in_grid = grid.cell_count();
  for (int row = 0; row < grid.height; ++row) {
    const double y = grid.centre_y(row);
    for (int col = 0; col < grid.width; ++col) {
      const double x = grid.centre_x(col);
      if (!place_of(terrain, geod, request, x, y).in_extent) continue;
      ++counts.in_extent;
      counts.on_model += x >= min_x && x <= max_x && y >= min_y && y <= max_y;
    }
  }
  return counts;
}

Map compute(TerrainSource& terrain, const Request& request) {
  const auto start = std::chrono::steady_clock::now();
  const Levels time = Levels::percent({request.time_percent});
  const Levels location = Levels::percent({request.location_percent});
  const Levels confidence = Levels::percent({request.confidence_percent});
  if (!(request.tx_height_agl_m >= 0.0f) || !(request.rx_height_agl_m >= 0.0f) ||
      !std::isfinite(request.tx_height_agl_m) || !std::isfinite(request.rx_height_agl_m))
    throw CoverageError("antenna heights must be finite and not negative");
  if (request.threshold && !std::isfinite(*request.threshold))
    throw CoverageError("the threshold is not a finite number");
  const double eirp = request.quantity == Quantity::basic_loss
                          ? 0.0
                          : eirp_dbw(request.power, request.tx_gain_dbi);

  Map map;
  const Grid whole = make_grid(terrain, request);
  map.grid = whole;
  if (const std::optional<Window>& w = request.window) {
    if (w->column < 0 || w->row < 0 || w->width < 1 || w->height < 1 ||
        w->column > whole.width - w->width || w->row > whole.height - w->height)
      throw CoverageError("the window of " + std::to_string(w->width) + " x " + std::to_string(w->height) +
                          " cells at column " + std::to_string(w->column) + ", row " +
                          std::to_string(w->row) + " is not inside the map's grid of " +
                          std::to_string(whole.width) + " x " + std::to_string(whole.height) + " cells");
    map.grid.origin_x = whole.origin_x + w->column * whole.cell_x;
    map.grid.origin_y = whole.origin_y - w->row * whole.cell_y;
    map.grid.width = w->width;
    map.grid.height = w->height;
  }
  const Grid& grid = map.grid;
  map.crs_wkt = terrain.crs_wkt();
  const CrsFacts crs = crs_facts(map.crs_wkt);
  map.geographic = crs.geographic;
  map.quantity = request.quantity;
  map.threshold = request.threshold;
  map.transmitter = request.transmitter;
  map.title = format_title(request);
  map.transmitter_xy = terrain.from_geographic(request.transmitter);
  {
    const double col = std::floor((map.transmitter_xy[0] - grid.origin_x) / grid.cell_x);
    const double row = std::floor((grid.origin_y - map.transmitter_xy[1]) / grid.cell_y);
    if (col >= 0 && col < grid.width && row >= 0 && row < grid.height) {
      map.transmitter_column = int(col);
      map.transmitter_row = int(row);
    }
  }

  const unsigned threads = request.threads ? request.threads
                                           : std::max(1u, std::thread::hardware_concurrency());
  std::vector<TerrainSource> handles;
  handles.reserve(threads);
  for (unsigned t = 0; t < threads; ++t) handles.push_back(terrain.reopen());

  const GeographicLib::Geodesic& geod = GeographicLib::Geodesic::WGS84();
  const GeoPoint tx = request.transmitter;

  // Corners and bounds of the map; cell sizes in metres and the farthest distance of the
  // whole grid, so that every window of it gets the same radial plan.
  double farthest = 0;
  {
    const auto corner = [&](double x, double y) { return terrain.to_geographic(x, y); };
    const double x0 = grid.origin_x, x1 = grid.origin_x + grid.width * grid.cell_x;
    const double y0 = grid.origin_y, y1 = grid.origin_y - grid.height * grid.cell_y;
    double north = -90, south = 90, east = -1e9, west = 1e9;
    for (const GeoPoint p : {corner(x0, y0), corner(x1, y0), corner(x0, y1), corner(x1, y1)}) {
      north = std::max(north, p.lat_deg), south = std::min(south, p.lat_deg);
      east = std::max(east, p.lon_deg), west = std::min(west, p.lon_deg);
    }
    map.bounds_deg = {north, south, east, west};
    const auto side_m = [&](double x, double y, double dx, double dy) {
      const GeoPoint a = terrain.to_geographic(x - dx / 2, y - dy / 2);
      const GeoPoint b = terrain.to_geographic(x + dx / 2, y + dy / 2);
      double s = 0;
      geod.Inverse(a.lat_deg, a.lon_deg, b.lat_deg, b.lon_deg, s);
      return s;
    };
    double smallest = std::numeric_limits<double>::infinity();
    for (const int row : {0, whole.height - 1})
      for (const int col : {0, whole.width - 1}) {
        const double cx = whole.centre_x(col), cy = whole.centre_y(row);
        smallest = std::min({smallest, side_m(cx, cy, whole.cell_x, 0), side_m(cx, cy, 0, whole.cell_y)});
        const GeoPoint p = terrain.to_geographic(cx, cy);
        double s = 0;
        geod.Inverse(tx.lat_deg, tx.lon_deg, p.lat_deg, p.lon_deg, s);
        farthest = std::max(farthest, s);
      }
    const double mx = whole.origin_x + whole.width * whole.cell_x / 2;
    const double my = whole.origin_y - whole.height * whole.cell_y / 2;
    map.cell_width_m = side_m(mx, my, whole.cell_x, 0);
    map.cell_height_m = side_m(mx, my, 0, whole.cell_y);
    map.plan.cell_size_m = std::min({smallest, map.cell_width_m, map.cell_height_m});
  }

  // Distance and azimuth of every cell centre; cells outside a radius are not in the map.
  const std::size_t cells = grid.cell_count();
  std::vector<double> distance_m(cells);
  std::vector<float> azimuth_deg(cells);
  std::vector<std::uint8_t> inside(cells);
  const std::optional<double> radius = request.extent.box ? std::nullopt : request.extent.radius_m;
  parallel_tasks(handles, std::size_t(grid.height), 0, Request{},
                 [&](TerrainSource& handle, std::size_t row) -> std::size_t {
                   const double y = grid.centre_y(int(row));
                   for (int col = 0; col < grid.width; ++col) {
                     const std::size_t i = row * std::size_t(grid.width) + std::size_t(col);
                     const CellPlace place = place_of(handle, geod, request, grid.centre_x(col), y);
                     distance_m[i] = place.distance_m;
                     azimuth_deg[i] = static_cast<float>(place.azimuth_deg);
                     inside[i] = place.in_extent;
                   }
                   return 0;
                 });
  std::size_t in_extent = 0;
  for (std::size_t i = 0; i < cells; ++i) in_extent += inside[i];
  // No cell of a radius is farther than it; the farthest cell centre of a box is a corner's
  // (the margin covers rounding).
  farthest = radius ? *radius : farthest * (1 + 1e-9);
  map.summary.cells_in_extent = in_extent;
  map.summary.threads = threads;

  // Basic transmission loss and warning level per cell (NaN where not predicted).
  std::vector<float> loss(cells, kNotPredicted);
  std::vector<std::uint8_t> warning(cells, 0);
  std::atomic<std::size_t> predictions{0};
  const Terminals terminals{request.tx_height_agl_m, request.rx_height_agl_m};

  if (request.method == Method::radial) {
    map.plan = plan_radials(map.plan.cell_size_m, farthest);
    const RadialPlan& plan = map.plan;
    const std::size_t points = std::size_t(plan.points_per_radial);
    const std::size_t slots = std::size_t(plan.radial_count) * points;
    std::vector<std::uint32_t> slot_of_cell(cells, kNoSlot);
    std::vector<std::uint8_t> needed(slots, 0);
    std::vector<int> last_point(std::size_t(plan.radial_count), 0);
    std::vector<std::size_t> cells_of_radial(std::size_t(plan.radial_count), 0);
    for (std::size_t i = 0; i < cells; ++i) {
      if (!inside[i]) continue;
      const RadialIndex at = nearest_radial_point(plan, static_cast<double>(distance_m[i]),
                                                  static_cast<double>(azimuth_deg[i]));
      if (at.point == 0) continue;  // the transmitter's own point: no path to predict
      const std::size_t slot = std::size_t(at.radial) * points + std::size_t(at.point);
      slot_of_cell[i] = std::uint32_t(slot);
      needed[slot] = 1;
      last_point[std::size_t(at.radial)] = std::max(last_point[std::size_t(at.radial)], at.point);
      ++cells_of_radial[std::size_t(at.radial)];
    }
    std::vector<float> slot_loss(slots, kNotPredicted);
    std::vector<std::uint8_t> slot_warning(slots, 0);
    parallel_tasks(
        handles, std::size_t(plan.radial_count), in_extent, request,
        [&](TerrainSource& handle, std::size_t radial) -> std::size_t {
          const int last = last_point[radial];
          if (last == 0) return cells_of_radial[radial];
          // The radial's whole length, whatever this map needs of it, so that every window
          // predicts on the same profile.
          const double azimuth = double(radial) * 360.0 / plan.radial_count;
          const TerrainProfile radial_terrain = radial_profile(
              handle, tx, azimuth, plan.points_per_radial - 1, plan.spacing_m, request.profile);
          const std::vector<float>& elevation = radial_terrain.profile.elevation_m;
          const int reach = int(elevation.size()) - 1;
          std::size_t runs = 0;
          for (int j = 1; j <= std::min(last, reach); ++j) {
            const std::size_t slot = radial * points + std::size_t(j);
            if (!needed[slot]) continue;
            const Path path(std::span<const float>(elevation.data(), std::size_t(j) + 1),
                            radial_terrain.profile.spacing_m, terminals);
            const LinkResult result =
                path.predict(request.system, request.variability, time, location, confidence);
            slot_loss[slot] = result.loss.at(0, 0, 0);
            slot_warning[slot] = std::uint8_t(result.warning.level);
            ++runs;
          }
          predictions.fetch_add(runs, std::memory_order_relaxed);
          return cells_of_radial[radial];
        });
    for (std::size_t i = 0; i < cells; ++i)
      if (slot_of_cell[i] != kNoSlot) {
        loss[i] = slot_loss[slot_of_cell[i]];
        warning[i] = slot_warning[slot_of_cell[i]];
      }
  } else {
    ProfileOptions options = request.profile;
    const double spacing = options.spacing_m > 0 ? options.spacing_m : terrain.default_spacing_m();
    parallel_tasks(
        handles, std::size_t(grid.height), in_extent, request,
        [&](TerrainSource& handle, std::size_t row) -> std::size_t {
          std::size_t done = 0, runs = 0;
          const double y = grid.centre_y(int(row));
          for (int col = 0; col < grid.width; ++col) {
            const std::size_t i = row * std::size_t(grid.width) + std::size_t(col);
            if (!inside[i]) continue;
            ++done;
            // Closer than half an interval: the nearest profile point is the transmitter's.
            if (distance_m[i] < spacing / 2) continue;
            const GeoPoint rx = handle.to_geographic(grid.centre_x(col), y);
            try {
              const CoordinateLinkResult r =
                  predict_link(handle, tx, request.tx_height_agl_m, rx, request.rx_height_agl_m,
                               request.system, request.variability, time, location, confidence,
                               options);
              loss[i] = r.link.loss.at(0, 0, 0);
              warning[i] = std::uint8_t(r.link.warning.level);
              ++runs;
            } catch (const TerrainError& e) {
              if (e.kind() != TerrainError::Kind::outside_raster &&
                  e.kind() != TerrainError::Kind::nodata &&
                  e.kind() != TerrainError::Kind::path_too_short)
                throw;
            }
          }
          predictions.fetch_add(runs, std::memory_order_relaxed);
          return done;
        });
  }
  map.summary.predictions = predictions.load();

  // The quantity, the counts and the covered area.
  map.value.assign(cells, kNodata);
  map.warning.assign(cells, kNodata);
  const auto frequency = static_cast<double>(request.system.frequency_mhz);
  std::vector<double> row_area_km2;
  if (request.threshold) row_area_km2 = row_cell_areas_km2(grid, map.crs_wkt);
  std::size_t computed = 0, covered = 0;
  double covered_km2 = 0;
  for (std::size_t i = 0; i < cells; ++i) {
    if (!inside[i] || !std::isfinite(loss[i])) continue;
    ++computed;
    const auto lb = static_cast<double>(loss[i]);
    double v = lb;
    if (request.quantity == Quantity::field_strength) v = field_strength_dbuv_per_m(eirp, lb, frequency);
    if (request.quantity == Quantity::received_power) v = received_power_dbm(eirp, request.rx_gain_dbi, lb);
    map.value[i] = static_cast<float>(v);
    map.warning[i] = float(warning[i]);
    if (request.threshold && is_covered(request.quantity, v, *request.threshold)) {
      ++covered;
      covered_km2 += row_area_km2[i / std::size_t(grid.width)];
    }
  }
  map.summary.cells_computed = computed;
  map.summary.cells_nodata = in_extent - computed;
  if (request.threshold) {
    map.summary.covered_cells = covered;
    map.summary.covered_area_km2 = covered_km2;
  }
  map.summary.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  map.summary.cells_per_second =
      map.summary.seconds > 0 ? double(computed) / map.summary.seconds : 0.0;
  return map;
}

std::vector<double> row_cell_areas_km2(const Grid& grid, const std::string& crs_wkt) {
  std::vector<double> area_km2(std::size_t(grid.height), 0.0);
  const CrsFacts crs = crs_facts(crs_wkt);
  if (crs.geographic) {
    const GeographicLib::Rhumb& rhumb = GeographicLib::Rhumb::WGS84();
    for (int row = 0; row < grid.height; ++row) {
      GeographicLib::PolygonAreaRhumb polygon(rhumb);
      const double top = grid.origin_y - row * grid.cell_y, bottom = top - grid.cell_y;
      polygon.AddPoint(top, 0.0);
      polygon.AddPoint(top, grid.cell_x);
      polygon.AddPoint(bottom, grid.cell_x);
      polygon.AddPoint(bottom, 0.0);
      double perimeter = 0, area = 0;
      polygon.Compute(false, true, perimeter, area);
      area_km2[std::size_t(row)] = std::abs(area) / 1e6;
    }
  } else {
    const double a = grid.cell_x * grid.cell_y * crs.metres_per_unit * crs.metres_per_unit / 1e6;
    std::fill(area_km2.begin(), area_km2.end(), a);
  }
  return area_km2;
}

std::vector<float> sample_elevations(TerrainSource& terrain, const Grid& grid) {
  std::vector<float> elevation(grid.cell_count(), std::numeric_limits<float>::quiet_NaN());
  for (int row = 0; row < grid.height; ++row)
    for (int col = 0; col < grid.width; ++col) {
      const GeoPoint p = terrain.to_geographic(grid.centre_x(col), grid.centre_y(row));
      if (const std::optional<double> h = terrain.elevation_m(p))
        elevation[std::size_t(row) * std::size_t(grid.width) + std::size_t(col)] = static_cast<float>(*h);
    }
  return elevation;
}

}  // namespace vtprop::coverage
