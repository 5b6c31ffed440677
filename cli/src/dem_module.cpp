// The module of the tool's work on elevation data and pictures: profiles, coverage maps and
// the link rows given by coordinates, over the terrain component (and Cairo and the
// coverage component when they are built).
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "dem_module.hpp"
#ifdef VTPROP_CLI_WITH_COVERAGE
#include "map_request.hpp"
#endif
#ifdef VTPROP_CLI_WITH_NETWORK
#include "network_run.hpp"
#endif
#include "vtprop/terrain.hpp"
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
    return predict_link(source_, GeoPoint{r.tx_lat_deg, r.tx_lon_deg}, r.terminals.tx_height_agl_m,
                        GeoPoint{r.rx_lat_deg, r.rx_lon_deg}, r.terminals.rx_height_agl_m,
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

int run_coverage(const CoverageOptions& options) {
  cv::Request request = make_map_request(options);
  request.transmitter = GeoPoint{options.tx_lat_deg, options.tx_lon_deg};
  if (request.quantity != cv::Quantity::basic_loss && options.eirp.empty() && options.erp.empty() &&
      options.tx_power.empty())
    throw FatalError("--quantity " + options.quantity + " needs the power: --eirp, --erp or --tx-power");
  const bool radius = !std::isnan(options.radius_m);
  if (radius && !options.box.empty()) throw FatalError("give --radius-m or --box, not both");
  if (!radius && options.box.empty()) throw FatalError("the map needs --radius-m or --box");
  if (radius) request.extent.radius_m = options.radius_m;
  if (options.method == "radial") request.method = cv::Method::radial;
  else if (options.method == "per-cell") request.method = cv::Method::per_cell;
  else throw FatalError("--method: use radial or per-cell");
  if (options.spacing_m && request.method == cv::Method::radial)
    throw FatalError("--spacing-m applies to --method per-cell; radials take the cell size");
  if (options.output.empty()) throw FatalError("--output is required");
  const cv::OutputPaths paths = cv::OutputPaths::from_base(options.output);
  std::optional<TerrainSource> dem;
  try {
    cv::check_writable(paths);
    dem.emplace(TerrainSource::open(options.dem));
  } catch (const std::exception& e) {
    throw FatalError(e.what());
  }
  ProgressLine progress(!options.quiet, "vtprop coverage");
  request.progress = [&](std::size_t done, std::size_t total) { progress.show(done, total); };
  try {
    const cv::Map map = cv::compute(*dem, request);
    progress.clear();
    cv::write_outputs(map, cv::sample_elevations(*dem, map.grid), paths);
    std::fputs(cv::summary_text(map).c_str(), stdout);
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
#ifdef VTPROP_CLI_WITH_NETWORK
                            run_network, run_site_select, run_mesh
#else
                            nullptr, nullptr, nullptr
#endif
};

}  // namespace

}  // namespace vtprop::cli

extern "C" __attribute__((visibility("default"))) const vtprop::cli::DemModule* vtprop_cli_dem_module() {
  return &vtprop::cli::kModule;
}
