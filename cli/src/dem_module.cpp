// The module of the tool's work on elevation data and pictures: profiles, coverage maps and
// the link rows given by coordinates, over the terrain component (and Cairo and the
// coverage component when they are built).
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <algorithm>
#include <thread>

#include "commands.hpp"
#include "dem_module.hpp"
#include "interrupt_cleanup.hpp"
#ifdef VTPROP_CLI_WITH_COVERAGE
#include "map_request.hpp"
#endif
#include "vtprop/terrain.hpp"
#ifdef VTPROP_CLI_WITH_NETWORK
#include "network_run.hpp"
#endif
#ifdef VTPROP_CLI_WITH_CAIRO
#include "plot.hpp"
#endif
#ifdef VTPROP_CLI_WITH_COVERAGE
#include "vtprop/coverage.hpp"
#endif

namespace vtprop::cli {

namespace {

class SourceLinkTerrain final : public LinkTerrain {
 public:
  explicit SourceLinkTerrain(TerrainSource source) : source_(std::move(source)) {}

  std::unique_ptr<LinkTerrain> reopen() const override {
    return std::make_unique<SourceLinkTerrain>(source_.reopen());
  }

  LinkResult predict(const LinkRequest& r, const Quantiles& q,
                     std::optional<double> spacing_m) override {
    ProfileOptions options;
    if (spacing_m) options.spacing_m = *spacing_m;
    const GeoPoint tx{r.tx_lat_deg, r.tx_lon_deg}, rx{r.rx_lat_deg, r.rx_lon_deg};
    if (r.budget) {
      // Each antenna is read toward the geodesic's azimuth at its end.
      return predict_link(source_, tx, r.terminals.tx_height_agl_m, rx, r.terminals.rx_height_agl_m,
                          r.system, q.variability, q.time, q.location, q.confidence, options,
                          *r.budget)
          .link;
    }
    return predict_link(source_, tx, r.terminals.tx_height_agl_m, rx, r.terminals.rx_height_agl_m,
                        r.system, q.variability, q.time, q.location, q.confidence, options)
        .link;
  }

 private:
  TerrainSource source_;
};

std::unique_ptr<LinkTerrain> open_link_terrain(const std::string& source) {
  return std::make_unique<SourceLinkTerrain>(TerrainSource::open(source));
}

int run_profile(const ProfileCommandOptions& o, double from_lat, double from_lon, double to_lat,
                double to_lon) {
  ProfileOptions profile_options;
  if (o.spacing_m) profile_options.spacing_m = *o.spacing_m;
  TerrainProfile profile;
  try {
    TerrainSource source = TerrainSource::open(o.dem);
    profile = profile_between(source, GeoPoint{from_lat, from_lon}, GeoPoint{to_lat, to_lon},
                              profile_options);
  } catch (const std::exception& e) {
    throw FatalError(e.what());
  }
  const std::size_t n = profile.profile.elevation_m.size();
  const std::size_t intervals = n - 1;
  std::vector<double> distance_km(n);
  for (std::size_t i = 0; i < n; ++i) {
    distance_km[i] = profile.length_m / 1000.0 * static_cast<double>(i) / static_cast<double>(intervals);
  }

  Output output(o.output);
  const TableFormat format = choose_format(o.format, o.output, TableFormat::csv);
  RowWriter writer(format, {"distance_km", "lat_deg", "lon_deg", "elevation_m"});
  std::string text = writer.header();
  for (std::size_t i = 0; i < n; ++i) {
    // Doubles keep the geodesic positions and distances to their last digit.
    writer.begin(text);
    writer.number_double(distance_km[i]);
    writer.number_double(profile.points[i].lat_deg);
    writer.number_double(profile.points[i].lon_deg);
    writer.number(profile.profile.elevation_m[i]);
    writer.end();
  }
  output.write(text);
  output.close();
#ifdef VTPROP_CLI_WITH_CAIRO
  if (!o.plot.empty()) {
    ProfilePlot plot;
    plot.distance_km = distance_km;
    plot.elevation_m = profile.profile.elevation_m;
    if (o.tx_height_agl_m) plot.tx_height_agl_m = *o.tx_height_agl_m;
    if (o.rx_height_agl_m) plot.rx_height_agl_m = *o.rx_height_agl_m;
    if (o.earth_radius_factor) {
      plot.earth_radius_factor = static_cast<double>(*o.earth_radius_factor);
    }
    if (o.system.frequency_mhz) {
      // The prediction's effective earth: the ground is drawn over it and the zone's
      // clearance measured from it.
      const SystemParameters system = make_system(o.system, SystemParameters{});
      const Terminals terminals{plot.tx_height_agl_m, plot.rx_height_agl_m};
      LinkResult link;
      try {
        link = predict_link(profile.profile, terminals, system, kLinkpredVariability,
                            Levels::percent({50.0f}), Levels::percent({50.0f}),
                            Levels::percent({50.0f}));
      } catch (const Error& e) {
        throw FatalError(e.what());
      }
      const double radius_km = static_cast<double>(link.effective_earth_radius_km);
      plot.earth_radius_factor = radius_km / kEarthRadiusKm;
      plot.fresnel_frequency_mhz = system.frequency_mhz;
      plot.fresnel_worst =
          fresnel_clearance(profile.profile, terminals, system.frequency_mhz, radius_km * 1000.0);
    }
    plot.title = "Profile from " + o.from + " to " + o.to;
    try {
      write_profile_plot(o.plot, plot);
    } catch (const std::exception& e) {
      throw FatalError("--plot: " + std::string(e.what()));
    }
  }
#endif
  return kExitSuccess;
}

#ifdef VTPROP_CLI_WITH_COVERAGE

namespace cv = vtprop::coverage;

// Maps of at least this many cells have their estimate said before they start.
constexpr std::size_t kAnnouncedCells = 4'000'000;

// The request of one map around the transmitter: the shared map options, the transmitter,
// its power (which only field, power and margin take) and antenna, and the radius or box.
cv::Request make_request(const CoverageOptions& o) {
  cv::Request r = make_map_request(o);
  r.transmitter = GeoPoint{o.tx_lat_deg, o.tx_lon_deg};
  const bool power_given = !o.eirp.empty() || !o.erp.empty() || !o.tx_power.empty();
  if (power_given && r.quantity == cv::Quantity::basic_loss) {
    const char* given = !o.eirp.empty() ? "--eirp" : !o.erp.empty() ? "--erp" : "--tx-power";
    throw FatalError(std::string(given) + " applies to --quantity field, power or margin; a loss map takes no power");
  }
  if (!power_given && r.quantity != cv::Quantity::basic_loss)
    throw FatalError("--quantity " + o.quantity + " needs the power: --eirp, --erp or --tx-power");
  if (!o.tx_antenna.empty()) {
    if (o.tx_gain_dbi != 0.0) {
      throw FatalError("give --tx-antenna or --tx-gain-dbi, not both: a pattern carries its gain");
    }
    try {
      r.tx_antenna = antenna::Pattern::parse(o.tx_antenna);
    } catch (const antenna::PatternError& e) {
      throw FatalError("--tx-antenna: " + std::string(e.what()));
    }
  }
  if (o.tx_azimuth_deg) r.tx_pointing.azimuth_deg = static_cast<double>(*o.tx_azimuth_deg);
  if (o.tx_mech_tilt_deg) r.tx_pointing.mech_tilt_deg = static_cast<double>(*o.tx_mech_tilt_deg);
  const bool radius = !std::isnan(o.radius_m);
  if (radius && !o.box.empty()) throw FatalError("give --radius-m or --box, not both");
  if (!radius && o.box.empty()) throw FatalError("the map needs --radius-m or --box");
  if (radius) r.extent.radius_m = o.radius_m;
  return r;
}

// What a large map will take, said before it starts: its cells, a time from the
// per-cell cost on an unloaded core (about 2.3 us and 9 ns a profile point) and the disk
// its files take (about 13 bytes a cell for the two GeoTIFFs and the PNG).
std::string estimate_line(const cv::Map& header, const cv::Request& request, const TerrainSource& dem) {
  const cv::Grid& g = header.grid;
  const double ground_w = g.width * header.cell_width_m, ground_h = g.height * header.cell_height_m;
  const double mean_m = request.extent.box ? std::hypot(ground_w, ground_h) / 4 : *request.extent.radius_m * 2 / 3;
  const double spacing = request.profile.spacing_m > 0 ? request.profile.spacing_m : dem.default_spacing_m();
  const double threads = request.threads ? request.threads : std::max(1u, std::thread::hardware_concurrency());
  const double seconds = double(g.cell_count()) * (2.3e-6 + 9e-9 * mean_m / spacing) / threads;
  char line[200];
  std::snprintf(line, sizeof line, "estimate: %zu cells (%d x %d), about %.0f s on %.0f threads, up to about %.0f MB of files\n",
                g.cell_count(), g.width, g.height, std::ceil(seconds), threads,
                std::ceil(double(g.cell_count()) * 13 / 1e6));
  return line;
}

int run_coverage(const CoverageOptions& options) {
  cv::Request request = make_request(options);
  if (options.output.empty()) throw FatalError("--output is required");
  const cv::OutputPaths paths = cv::OutputPaths::from_base(options.output);
  // An interrupted map leaves no partial file behind (the first ones are the probes of
  // check_writable).
  const RemoveOnInterrupt cleanup(paths.temporaries());
  keep_gdal_cache_small();
  std::optional<TerrainSource> dem;
  try {
    cv::check_writable(paths);
    dem.emplace(TerrainSource::open(options.dem));
  } catch (const std::exception& e) {
    throw FatalError(e.what());
  }
  ProgressLine progress(!options.quiet, "vtprop coverage");
  try {
    cv::Map header = cv::map_header(*dem, request);
    const cv::Grid& grid = header.grid;
    // The per-cell method holds a row of tiles at a time, the radial method the whole map.
    const bool by_rows = request.method == cv::Method::per_cell;
    cv::check_memory(by_rows ? std::size_t(std::min(cv::kTileCells, grid.height)) * std::size_t(grid.width)
                             : grid.cell_count(),
                     header.plan, request);
    if (grid.cell_count() >= kAnnouncedCells) {
      std::fputs(estimate_line(header, request, *dem).c_str(), stdout);
      std::fflush(stdout);
    }
    cv::MapWriter writer(header, paths);
    if (by_rows) {
      // Whole rows of tiles at a time, each the whole map's cells, written as they come.
      for (int row = 0; row < grid.height; row += cv::kTileCells) {
        const int rows = std::min(cv::kTileCells, grid.height - row);
        request.window = cv::Window{0, row, grid.width, rows};
        const std::size_t before = std::size_t(row) * std::size_t(grid.width);
        request.progress = [&](std::size_t done, std::size_t) { progress.show(before + done, grid.cell_count()); };
        writer.write_rows(row, cv::compute(*dem, request));
      }
    } else {
      request.progress = [&](std::size_t done, std::size_t total) { progress.show(done, total); };
      writer.write_rows(0, cv::compute(*dem, request));
    }
    progress.clear();
    writer.finish(&*dem);
    header.summary = writer.summary();
    std::fputs(cv::summary_text(header).c_str(), stdout);
  } catch (const cv::MemoryLimitError& e) {
    progress.clear();
    throw FatalError(std::string(e.what()) + " with --max-memory-mb");
  } catch (const std::exception& e) {
    progress.clear();
    throw FatalError(e.what());
  }
  return kExitSuccess;
}

#endif

constexpr DemModule kModule{open_link_terrain, run_profile,
#ifdef VTPROP_CLI_WITH_COVERAGE
                            run_coverage,
#else
                            nullptr,
#endif
#ifdef VTPROP_CLI_WITH_CAIRO
                            write_antenna_plot,
#else
                            nullptr,
#endif
#ifdef VTPROP_CLI_WITH_NETWORK
                            run_network, run_site_select, run_mesh
#else
                            nullptr, nullptr, nullptr
#endif
};

}  // namespace

}  // namespace vtprop::cli

// The loader looks this function up by text, so the name must equal kDemModuleEntry; C linkage
// keeps it unmangled and default visibility keeps it exported. The table it points to is static
// and stays valid because the loader does not close the module.
extern "C" __attribute__((visibility("default"))) const vtprop::cli::DemModule* vtprop_cli_dem_module() {
  return &vtprop::cli::kModule;
}
