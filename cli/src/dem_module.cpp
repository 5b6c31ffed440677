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

// The progress line on standard error when it is a terminal, cleared at the end.
class ProgressLine {
 public:
  explicit ProgressLine(bool wanted) : on_(wanted && ::isatty(::fileno(stderr))) {}
  ~ProgressLine() { clear(); }
  void show(std::size_t done, std::size_t total) {
    if (!on_ || total == 0) return;
    std::fprintf(stderr, "\rvtprop coverage: %3.0f %% of %zu cells", 100.0 * double(done) / double(total), total);
    std::fflush(stderr);
    shown_ = true;
  }
  void clear() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
  }

 private:
  bool on_;
  bool shown_ = false;
};

cv::Request make_request(const CoverageOptions& o) {
  cv::Request r;
  r.transmitter = GeoPoint{o.tx_lat_deg, o.tx_lon_deg};
  if (o.tx_height_agl_m) r.tx_height_agl_m = *o.tx_height_agl_m;
  if (o.rx_height_agl_m) r.rx_height_agl_m = *o.rx_height_agl_m;
  r.system = make_system(o.system, SystemParameters{});
  const Quantiles q = make_quantiles(o.levels, coverage_level_defaults());
  if (q.time.percent_values.size() != 1 || q.location.percent_values.size() != 1 ||
      q.confidence.percent_values.size() != 1)
    throw FatalError("a map takes one percentage each of time, locations and situations");
  r.variability = q.variability;
  r.time_percent = q.time.percent_values[0];
  r.location_percent = q.location.percent_values[0];
  r.confidence_percent = q.confidence.percent_values[0];

  const std::optional<cv::Quantity> quantity = cv::parse_quantity(o.quantity);
  if (!quantity)
    throw FatalError("--quantity: unknown quantity \"" + o.quantity + "\"; use loss, field or power");
  r.quantity = *quantity;
  const int powers = !o.eirp.empty() + !o.erp.empty() + !o.tx_power.empty();
  if (powers > 1) throw FatalError("give one of --eirp, --erp and --tx-power");
  if (r.quantity != cv::Quantity::basic_loss) {
    if (powers == 0)
      throw FatalError("--quantity " + o.quantity + " needs the power: --eirp, --erp or --tx-power");
    try {
      if (!o.eirp.empty()) r.power = cv::parse_power(o.eirp, cv::PowerReference::eirp);
      if (!o.erp.empty()) r.power = cv::parse_power(o.erp, cv::PowerReference::erp);
      if (!o.tx_power.empty()) r.power = cv::parse_power(o.tx_power, cv::PowerReference::conducted);
    } catch (const cv::CoverageError& e) {
      throw FatalError(e.what());
    }
  }
  r.tx_gain_dbi = o.tx_gain_dbi;
  r.rx_gain_dbi = o.rx_gain_dbi;
  if (!std::isnan(o.threshold)) r.threshold = o.threshold;

  const bool radius = !std::isnan(o.radius_m);
  if (radius && !o.box.empty()) throw FatalError("give --radius-m or --box, not both");
  if (!radius && o.box.empty()) throw FatalError("the map needs --radius-m or --box");
  if (radius) r.extent.radius_m = o.radius_m;
  if (!o.box.empty()) {
    if (o.box.size() != 4) throw FatalError("--box takes four numbers: MINX,MINY,MAXX,MAXY");
    r.extent.box = std::array<double, 4>{o.box[0], o.box[1], o.box[2], o.box[3]};
  }
  if (!std::isnan(o.cell_size)) r.extent.cell_size = o.cell_size;
  if (o.method == "radial") r.method = cv::Method::radial;
  else if (o.method == "per-cell") r.method = cv::Method::per_cell;
  else throw FatalError("--method: use radial or per-cell");
  if (o.spacing_m) {
    if (r.method == cv::Method::radial)
      throw FatalError("--spacing-m applies to --method per-cell; radials take the cell size");
    r.profile.spacing_m = *o.spacing_m;
  }
  r.profile.void_fill_m = o.void_fill_m;
  r.threads = unsigned(thread_count(o.threads));
  return r;
}

int run_coverage(const CoverageOptions& options) {
  cv::Request request = make_request(options);
  if (options.output.empty()) throw FatalError("--output is required");
  const cv::OutputPaths paths = cv::OutputPaths::from_base(options.output);
  std::optional<TerrainSource> dem;
  try {
    cv::check_writable(paths);
    dem.emplace(TerrainSource::open(options.dem));
  } catch (const std::exception& e) {
    throw FatalError(e.what());
  }
  ProgressLine progress(!options.quiet);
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
#ifdef VTPROP_CLI_WITH_CAIRO
                            write_antenna_plot
#else
                            nullptr
#endif
};

}  // namespace

}  // namespace vtprop::cli

extern "C" __attribute__((visibility("default"))) const vtprop::cli::DemModule* vtprop_cli_dem_module() {
  return &vtprop::cli::kModule;
}
