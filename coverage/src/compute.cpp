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

// Marks a cell that takes no prediction, either because it is outside the extent or because its
// nearest radial point is the transmitter itself.
constexpr std::uint32_t kNoSlot = std::numeric_limits<std::uint32_t>::max();
// Stays in a loss array until a prediction overwrites it. The closing loop of compute tests with
// isfinite, so an infinite loss is treated like a missing one.
constexpr float kNotPredicted = std::numeric_limits<float>::quiet_NaN();

bool cancelled(const Request& request) {
  return request.cancel && request.cancel->load(std::memory_order_relaxed);
}

// The budget's value of a map's quantity on a prediction made with the map's budget.
float budget_quantity(Quantity quantity, const LinkResult& result) {
  const BudgetResult& b = *result.budget;
  switch (quantity) {
    case Quantity::field_strength:
      return b.field_dbuv_m[0];
    case Quantity::received_power:
      return b.rx_power_dbm[0];
    case Quantity::margin:
      return b.margin_db[0];
    case Quantity::basic_loss:
      break;
  }
  return result.loss.at(0, 0, 0);
}

// Runs body(worker, task) for every task on `workers` threads (worker 0 .. workers - 1,
// each with its own terrain handle); body returns the cells it finished. The calling
// thread reports progress and rethrows the first exception of any worker.
template <class Body>
void parallel_tasks(std::size_t workers, std::size_t tasks, std::size_t total_cells,
                    const Request& request, Body body) {
  std::atomic<std::size_t> next{0}, done{0};
  std::atomic<bool> failed{false};
  std::exception_ptr error;
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t running = workers;
  const auto worker = [&](std::size_t index) {
    try {
      for (;;) {
        const std::size_t task = next.fetch_add(1, std::memory_order_relaxed);
        if (task >= tasks || failed.load(std::memory_order_relaxed) || cancelled(request)) break;
        done.fetch_add(body(index, task), std::memory_order_relaxed);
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
  pool.reserve(workers);
  for (std::size_t w = 0; w < workers; ++w) pool.emplace_back(worker, w);
  {
    std::unique_lock lock(mutex);
    while (!finished.wait_for(lock, std::chrono::milliseconds(200), [&] { return running == 0; }))
      if (request.progress) request.progress(done.load(), total_cells);
  }
  for (std::thread& thread : pool) thread.join();
  if (error) std::rethrow_exception(error);
  if (cancelled(request)) throw CoverageError("the map was cancelled");
  if (request.progress) request.progress(total_cells, total_cells);
}

// Whether a terrain error means the cell has no prediction (rather than a fault).
bool leaves_nodata(const TerrainError& e) {
  return e.kind() == TerrainError::Kind::outside_raster || e.kind() == TerrainError::Kind::nodata ||
         e.kind() == TerrainError::Kind::path_too_short;
}

// The defaults are what an empty or unreadable coordinate system gets: geographic, with a unit
// factor of 1.
struct CrsFacts {
  bool geographic = true;
  double metres_per_unit = 1.0;
};

CrsFacts crs_facts(const std::string& wkt) {
  CrsFacts facts;
  OGRSpatialReference srs;
  if (wkt.empty() || srs.importFromWkt(wkt.c_str()) != OGRERR_NONE) return facts;
  facts.geographic = srs.IsGeographic() != 0;
  // The factor turns projected units into metres, for example 0.3048 for the international foot.
  // The cell area in compute needs it squared.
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
  // Only leaving the raster and meeting nodata count as "too long" here. Other terrain errors pass
  // through and end the whole computation by way of parallel_tasks.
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
  // The invariant is that a prefix of good intervals works and one of bad intervals fails. With 10
  // intervals and terrain for 6, mid goes 5 (works), 7 (fails), 6 (works), and the loop stops at
  // good 6, bad 7.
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
  // best is set exactly when good rose above 0. The empty profile makes reach -1 in compute, so
  // that radial predicts nothing and its cells become nodata.
  return best ? std::move(*best) : TerrainProfile{};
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

// The grid's box in its coordinates: min x, min y, max x, max y.
std::array<double, 4> map_box(const Grid& g) {
  return {g.origin_x, g.origin_y - g.height * g.cell_y, g.origin_x + g.width * g.cell_x, g.origin_y};
}

// The title of the map's pictures and files: what, at which frequency and power, from
// where, at which heights and levels.
std::string format_title(const Request& request) {
  const auto g = [](double v) { return number_text(v); };
  const GeoPoint tx = request.transmitter;
  std::string title = std::string(quantity_title(request.quantity)) + " (" +
                      std::string(quantity_unit(request.quantity)) + "), " +
                      g(double(request.system.frequency_mhz)) + " MHz";
  if (request.quantity != Quantity::basic_loss) {
    static constexpr const char* units[] = {"W", "kW", "dBW", "dBm"};
    const Power& p = request.power;
    title += ", " + g(p.value) + " " + units[int(p.unit)] +
             (p.reference == PowerReference::eirp  ? " EIRP"
              : p.reference == PowerReference::erp ? " ERP"
              : request.tx_gain_dbi != 0.0 ? " into a " + g(request.tx_gain_dbi) + " dBi antenna"
                                           : " into the antenna");
  }
  if (request.tx_antenna.kind() != antenna::Pattern::Kind::omni || request.tx_antenna.gain_dbi() != 0.0) {
    title += ", antenna " + request.tx_antenna.name() + " pointed " + g(request.tx_pointing.azimuth_deg) +
             " deg, tilted " + g(request.tx_pointing.mech_tilt_deg) + " deg";
  }
  if (request.quantity == Quantity::margin && request.rx_sensitivity_dbm) {
    title += ", sensitivity " + g(*request.rx_sensitivity_dbm) + " dBm";
  }
  char where[96];
  std::snprintf(where, sizeof where, ", transmitter at %.4f %c %.4f %c", std::abs(tx.lat_deg),
                tx.lat_deg < 0 ? 'S' : 'N', std::abs(tx.lon_deg), tx.lon_deg < 0 ? 'W' : 'E');
  title += where;
  title += ", " + g(double(request.tx_height_agl_m)) + " m above ground, receivers " +
           g(double(request.rx_height_agl_m)) + " m, " + g(double(request.time_percent)) + " % time, " +
           g(double(request.location_percent)) + " % locations, " + g(double(request.confidence_percent)) +
           " % situations";
  return title;
}

// The map of `grid` (the whole grid, or a window of it) with everything but its values:
// georeferencing, transmitter, bounds, cell sizes in metres (of the whole grid) and title.
// `farthest` receives the distance of the whole grid's farthest corner cell centre.
Map header_of(TerrainSource& terrain, const Request& request, const Grid& whole, const Grid& grid,
              double& farthest) {
  Map map;
  map.grid = grid;
  map.crs_wkt = terrain.crs_wkt();
  map.geographic = crs_facts(map.crs_wkt).geographic;
  map.quantity = request.quantity;
  map.threshold = request.threshold;
  map.transmitter = request.transmitter;
  map.method = request.method;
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
  const GeographicLib::Geodesic& geod = GeographicLib::Geodesic::WGS84();
  const GeoPoint tx = request.transmitter;
  farthest = 0;

  // Corners and bounds of the map; cell sizes in metres and the farthest distance of the
  // whole grid, so that every window of it gets the same radial plan.
  {
    map.bounds_deg = corner_bounds_deg(terrain, grid);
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

  return map;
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
  // A quantity other than the loss is the link budget's on each cell's link.
  std::optional<LinkBudget> budget;
  if (request.quantity != Quantity::basic_loss) budget = link_budget_of(request);

  const Grid whole = make_grid(terrain, request);
  Grid grid = whole;
  if (const std::optional<Window>& w = request.window) {
    if (w->column < 0 || w->row < 0 || w->width < 1 || w->height < 1 ||
        w->column > whole.width - w->width || w->row > whole.height - w->height)
      throw CoverageError("the window of " + std::to_string(w->width) + " x " + std::to_string(w->height) +
                          " cells at column " + std::to_string(w->column) + ", row " +
                          std::to_string(w->row) + " is not inside the map's grid of " +
                          std::to_string(whole.width) + " x " + std::to_string(whole.height) + " cells");
    grid.origin_x = whole.origin_x + w->column * whole.cell_x;
    grid.origin_y = whole.origin_y - w->row * whole.cell_y;
    grid.width = w->width;
    grid.height = w->height;
  }
  // Cell centres of the window are those of the whole grid, so that a cell has the same
  // centre, to the bit, in every window that holds it.
  const int first_column = request.window ? request.window->column : 0;
  const int first_row = request.window ? request.window->row : 0;
  const auto centre_x = [&](int column) { return whole.centre_x(first_column + column); };
  const auto centre_y = [&](int row) { return whole.centre_y(first_row + row); };
  double farthest = 0;
  Map map = header_of(terrain, request, whole, grid, farthest);
  const GeographicLib::Geodesic& geod = GeographicLib::Geodesic::WGS84();
  const GeoPoint tx = request.transmitter;

  const unsigned threads = request.threads ? request.threads
                                           : std::max(1u, std::thread::hardware_concurrency());
  // A handle per thread; on one thread the caller's own, whose cache is already warm (a map
  // of a network's tile is one of many on the same handle).
  std::vector<TerrainSource> reopened;
  std::vector<TerrainSource*> handles{&terrain};
  if (threads > 1) {
    reopened.reserve(threads);
    handles.clear();
    for (unsigned t = 0; t < threads; ++t) handles.push_back(&reopened.emplace_back(terrain.reopen()));
  }

  const std::size_t cells = grid.cell_count();
  const std::optional<double> radius = request.extent.box ? std::nullopt : request.extent.radius_m;
  // No cell of a radius is farther than it; the farthest cell centre of a box is a corner's
  // (the margin covers rounding).
  farthest = radius ? *radius : farthest * (1 + 1e-9);
  if (request.method == Method::radial) map.plan = plan_radials(map.plan.cell_size_m, farthest);
  check_memory(grid.cell_count(), map.plan, request);
  map.summary.threads = threads;
  map.method = request.method;

  // Basic transmission loss and warning level per cell (NaN where not predicted), and
  // which cells are in the map's extent.
  std::vector<float> loss(cells, kNotPredicted);
  std::vector<float> budget_value(budget ? cells : 0, kNotPredicted);  // the quantity's
  std::vector<std::uint8_t> warning(cells, 0);
  std::vector<std::uint32_t> causes(cells, 0);  // bit k: warning_cause_codes()[k]
  std::vector<std::uint8_t> inside(cells, 0);
  std::atomic<std::size_t> predictions{0};
  const Terminals terminals{request.tx_height_agl_m, request.rx_height_agl_m};
  // The spacing of every cell's own profile: within half of it from the transmitter, a
  // cell's nearest profile point is the transmitter's, and it has no prediction.
  const double spacing = request.profile.spacing_m > 0 ? request.profile.spacing_m : terrain.default_spacing_m();
  std::vector<ProfileFan> fans;
  fans.reserve(threads);
  for (unsigned t = 0; t < threads; ++t) fans.emplace_back(*handles[t], tx, request.profile);
  // Each worker's predictions, made one after another in the room of the one before, and
  // its copy of the budget, pointed anew for each link.
  std::vector<LinkPredictor> predictors(threads);
  std::vector<LinkBudget> links(budget ? threads : 0, budget.value_or(LinkBudget{}));

  if (request.method == Method::radial) {
    // Distance and azimuth of every cell centre; cells outside a radius are not in the map.
    std::vector<double> distance_m(cells);
    std::vector<float> azimuth_deg(cells);
    parallel_tasks(threads, std::size_t(grid.height), 0, Request{},
                   [&](std::size_t worker, std::size_t row) -> std::size_t {
                     const double y = centre_y(int(row));
                     for (int col = 0; col < grid.width; ++col) {
                       const std::size_t i = row * std::size_t(grid.width) + std::size_t(col);
                       const CellPlace place = place_of(*handles[worker], geod, request, centre_x(col), y);
                       distance_m[i] = place.distance_m;
                       azimuth_deg[i] = static_cast<float>(place.azimuth_deg);
                       inside[i] = place.in_extent;
                     }
                     return 0;
                   });
    std::size_t in_extent = 0;
    for (std::size_t i = 0; i < cells; ++i) in_extent += inside[i];
    const RadialPlan& plan = map.plan;
    const std::size_t points = std::size_t(plan.points_per_radial);
    const std::size_t slots = std::size_t(plan.radial_count) * points;
    std::vector<std::uint32_t> slot_of_cell(cells, kNoSlot);
    std::vector<std::uint8_t> needed(slots, 0);
    std::vector<int> last_point(std::size_t(plan.radial_count), 0);
    std::vector<std::size_t> cells_of_radial(std::size_t(plan.radial_count), 0);
    for (std::size_t i = 0; i < cells; ++i) {
      if (!inside[i] || distance_m[i] < spacing / 2) continue;
      const RadialIndex at = nearest_radial_point(plan, distance_m[i], static_cast<double>(azimuth_deg[i]));
      if (at.point == 0) continue;  // the transmitter's own point: no path to predict
      const std::size_t slot = std::size_t(at.radial) * points + std::size_t(at.point);
      slot_of_cell[i] = std::uint32_t(slot);
      needed[slot] = 1;
      last_point[std::size_t(at.radial)] = std::max(last_point[std::size_t(at.radial)], at.point);
      ++cells_of_radial[std::size_t(at.radial)];
    }
    std::vector<float> slot_loss(slots, kNotPredicted);
    std::vector<float> slot_value(budget ? slots : 0, kNotPredicted);
    std::vector<std::uint8_t> slot_warning(slots, 0);
    std::vector<std::uint32_t> slot_causes(slots, 0);
    parallel_tasks(
        threads, std::size_t(plan.radial_count), in_extent, request,
        [&](std::size_t worker, std::size_t radial) -> std::size_t {
          const int last = last_point[radial];
          if (last == 0) return cells_of_radial[radial];
          // The radial's whole length, whatever this map needs of it, so that every window
          // predicts on the same profile.
          const double azimuth = double(radial) * 360.0 / plan.radial_count;
          const TerrainProfile radial_terrain = radial_profile(
              *handles[worker], tx, azimuth, plan.points_per_radial - 1, plan.spacing_m, request.profile);
          // The radial's points are seen from the transmitter along its azimuth.
          if (budget) {
            links[worker].tx.azimuth_to_other_deg = azimuth;
            links[worker].rx.azimuth_to_other_deg = std::fmod(azimuth + 180.0, 360.0);
          }
          const std::vector<float>& elevation = radial_terrain.profile.elevation_m;
          const float spacing_m = radial_terrain.profile.spacing_m;
          const int reach = int(elevation.size()) - 1;
          std::size_t runs = 0;
          LinkPredictor& predictor = predictors[worker];
          for (int j = 1; j <= std::min(last, reach); ++j) {
            const std::size_t slot = radial * points + std::size_t(j);
            if (!needed[slot]) continue;
            // The path to the radial's j-th point: its first j intervals.
            const std::span<const float> to_point(elevation.data(), std::size_t(j) + 1);
            const LinkResult& result =
                budget ? predictor.predict(to_point, spacing_m, terminals, request.system, request.variability, time,
                                           location, confidence, links[worker])
                       : predictor.predict(to_point, spacing_m, terminals, request.system, request.variability, time,
                                           location, confidence);
            slot_loss[slot] = result.loss.at(0, 0, 0);
            if (budget) slot_value[slot] = budget_quantity(request.quantity, result);
            slot_warning[slot] = std::uint8_t(result.warning.level);
            slot_causes[slot] = predictor.warning_cause_bits();
            ++runs;
          }
          predictions.fetch_add(runs, std::memory_order_relaxed);
          return cells_of_radial[radial];
        });
    // A radial point may be on the model where the cell's centre, or the path to it, is
    // not: such a cell has no value, as its own profile could not be sampled. Only a path
    // near the model's edge, or over a model holding nodata, can fail where the centre is
    // on it; those are sampled to see.
    const std::array<double, 6> gt = terrain.geotransform();
    const double dem_w = terrain.width(), dem_h = terrain.height();
    const bool holes = !request.profile.void_fill_m && terrain.nodata_in(map_box(grid));
    const double pixel_m = std::min(map.cell_width_m * gt[1] / grid.cell_x, map.cell_height_m * -gt[5] / grid.cell_y);
    parallel_tasks(threads, std::size_t(grid.height), 0, Request{},
                   [&](std::size_t worker, std::size_t row) -> std::size_t {
                     TerrainSource& handle = *handles[worker];
                     const double y = centre_y(int(row));
                     for (int col = 0; col < grid.width; ++col) {
                       const std::size_t i = row * std::size_t(grid.width) + std::size_t(col);
                       if (slot_of_cell[i] == kNoSlot || !std::isfinite(slot_loss[slot_of_cell[i]])) continue;
                       const double x = centre_x(col);
                       const double px = (x - gt[0]) / gt[1], py = (y - gt[3]) / gt[5];
                       const double edge = std::min({px, dem_w - px, py, dem_h - py});
                       const GeoPoint centre = handle.to_geographic(x, y);
                       bool ok = handle.elevation_m(centre).has_value();
                       if (ok && (holes || edge < 2 + 0.05 * distance_m[i] / pixel_m)) {
                         try {
                           fans[worker].aim(centre);
                           fans[worker].profile();
                         } catch (const TerrainError& e) {
                           if (!leaves_nodata(e)) throw;
                           ok = false;
                         }
                       }
                       if (ok) {
                         loss[i] = slot_loss[slot_of_cell[i]];
                         if (budget) budget_value[i] = slot_value[slot_of_cell[i]];
                         warning[i] = slot_warning[slot_of_cell[i]];
                         causes[i] = slot_causes[slot_of_cell[i]];
                       }
                     }
                     return 0;
                   });
  } else {
    // One profile from the transmitter to each cell's centre: the link to that centre.
    parallel_tasks(
        threads, std::size_t(grid.height), cells, request,
        [&](std::size_t worker, std::size_t row) -> std::size_t {
          TerrainSource& handle = *handles[worker];
          ProfileFan& fan = fans[worker];
          LinkPredictor& predictor = predictors[worker];
          std::size_t runs = 0;
          const double y = centre_y(int(row));
          for (int col = 0; col < grid.width; ++col) {
            const std::size_t i = row * std::size_t(grid.width) + std::size_t(col);
            const GeoPoint rx = handle.to_geographic(centre_x(col), y);
            const double s = fan.aim(rx);
            if (radius && !(s <= *radius)) continue;
            inside[i] = 1;
            if (s < spacing / 2) continue;
            try {
              const TerrainProfile& path = fan.profile();
              const std::vector<float>& elevation = path.profile.elevation_m;
              const float spacing_m = path.profile.spacing_m;
              if (budget) {
                // The link to the centre, each end's antenna read along the geodesic.
                links[worker].tx.azimuth_to_other_deg = path.start_azimuth_deg;
                links[worker].rx.azimuth_to_other_deg = path.end_azimuth_deg;
              }
              const LinkResult& r =
                  budget ? predictor.predict(elevation, spacing_m, terminals, request.system, request.variability,
                                             time, location, confidence, links[worker])
                         : predictor.predict(elevation, spacing_m, terminals, request.system, request.variability,
                                             time, location, confidence);
              if (budget) budget_value[i] = budget_quantity(request.quantity, r);
              loss[i] = r.loss.at(0, 0, 0);
              warning[i] = std::uint8_t(r.warning.level);
              causes[i] = predictor.warning_cause_bits();
              ++runs;
            } catch (const TerrainError& e) {
              if (!leaves_nodata(e)) throw;
            }
          }
          predictions.fetch_add(runs, std::memory_order_relaxed);
          return std::size_t(grid.width);
        });
  }
  map.summary.predictions = predictions.load();
  std::size_t in_extent = 0;
  for (std::size_t i = 0; i < cells; ++i) in_extent += inside[i];
  map.summary.cells_in_extent = in_extent;

  // The quantity, the counts and the covered area.
  map.value.assign(cells, kNodata);
  map.warning.assign(cells, kNodata);
  std::vector<double> row_area_km2;
  if (request.threshold) row_area_km2 = row_cell_areas_km2(grid, map.crs_wkt);
  std::size_t computed = 0, covered = 0;
  double covered_km2 = 0;
  const std::span<const std::string_view> codes = warning_cause_codes();
  std::vector<std::size_t> cells_of_cause(codes.size(), 0);
  for (std::size_t i = 0; i < cells; ++i) {
    if (!inside[i] || !std::isfinite(loss[i])) continue;
    ++computed;
    for (std::size_t k = 0; k < codes.size(); ++k) cells_of_cause[k] += (causes[i] >> k) & 1u;
    // The value as stored is the one the map shows and the count is of.
    map.value[i] = budget ? budget_value[i] : loss[i];
    map.warning[i] = float(warning[i]);
    if (request.threshold && is_covered(request.quantity, static_cast<double>(map.value[i]), *request.threshold)) {
      ++covered;
      covered_km2 += row_area_km2[i / std::size_t(grid.width)];
    }
  }
  map.summary.cells_computed = computed;
  for (std::size_t k = 0; k < codes.size(); ++k) {
    if (cells_of_cause[k] > 0) map.summary.warning_causes.emplace_back(codes[k], cells_of_cause[k]);
  }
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

Map map_header(TerrainSource& terrain, const Request& request) {
  const Grid whole = make_grid(terrain, request);
  double farthest = 0;
  Map map = header_of(terrain, request, whole, whole, farthest);
  if (request.method == Method::radial) {
    const bool radius = request.extent.radius_m && !request.extent.box;
    map.plan = plan_radials(map.plan.cell_size_m, radius ? *request.extent.radius_m : farthest * (1 + 1e-9));
  }
  return map;
}

std::size_t estimate_memory_bytes(std::size_t cells, Method method, const RadialPlan& plan) {
  // Per cell: the loss, budget value, warning, warning causes and extent flag of the
  // computation, the value and warning of the map; the radial method adds each cell's
  // distance, azimuth and radial point, and a loss, value, warning, causes and flag for
  // every point of its plan.
  if (method == Method::per_cell) return cells * 22;
  return cells * 38 + std::size_t(plan.radial_count) * std::size_t(plan.points_per_radial) * 14;
}

void check_memory(std::size_t cells, const RadialPlan& plan, const Request& request) {
  const std::size_t held = estimate_memory_bytes(cells, request.method, plan);
  if (double(held) > request.memory_limit_mb * 1e6)
    throw MemoryLimitError("the map would hold about " + std::to_string((held + 999999) / 1000000) +
                           " MB at once, above the limit of " + number_text(request.memory_limit_mb) +
                           " MB; give a smaller extent or coarser cells, or raise the limit");
}

std::array<double, 4> corner_bounds_deg(const TerrainSource& terrain, const Grid& grid) {
  const auto corner = [&](double x, double y) { return terrain.to_geographic(x, y); };
  const double x0 = grid.origin_x, x1 = grid.origin_x + grid.width * grid.cell_x;
  const double y0 = grid.origin_y, y1 = grid.origin_y - grid.height * grid.cell_y;
  double north = -90, south = 90, east = -1e9, west = 1e9;
  for (const GeoPoint p : {corner(x0, y0), corner(x1, y0), corner(x0, y1), corner(x1, y1)}) {
    north = std::max(north, p.lat_deg), south = std::min(south, p.lat_deg);
    east = std::max(east, p.lon_deg), west = std::min(west, p.lon_deg);
  }
  return {north, south, east, west};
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

// Elevation at each cell centre in the same row-major order as the map's layers, read one by one
// through the caller's handle. Cells without an elevation stay NaN.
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
