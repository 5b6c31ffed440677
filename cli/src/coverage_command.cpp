// `vtprop coverage`: a map of loss, field strength or received power around a
// transmitter over a DEM, written as a GeoTIFF, a PNG with a KML overlay and legend, and
// a preview picture; the summary goes to standard output.
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "vtprop/coverage.hpp"

namespace vtprop::cli {

namespace {

namespace cv = vtprop::coverage;

struct CoverageOptions {
  std::string dem;
  // NaN: not given.
  double tx_lat_deg = std::nan(""), tx_lon_deg = std::nan("");
  std::optional<float> tx_height_agl_m, rx_height_agl_m;
  double radius_m = std::nan("");
  std::vector<double> box;
  double cell_size = std::nan("");
  std::string quantity = "loss";
  std::string eirp, erp, tx_power;
  double tx_gain_dbi = 0, rx_gain_dbi = 0;
  double threshold = std::nan("");
  std::string method = "radial";
  std::optional<float> spacing_m;
  std::optional<float> void_fill_m;
  std::string output;
  int threads = 0;
  bool quiet = false;
  SystemOptions system;
  LevelOptions levels;
};

// A single level of each kind: broadcast service at 50 % of time, locations, situations.
LevelDefaults coverage_level_defaults() {
  return {{50.0f}, {50.0f}, {50.0f}, Variability{StatisticsMode::broadcast, false, false}, false};
}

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
    if (!(*o.spacing_m > 0.0f)) throw FatalError("--spacing-m: must be a positive number");
    r.profile.spacing_m = static_cast<double>(*o.spacing_m);
  }
  r.profile.void_fill_m = o.void_fill_m;
  r.threads = unsigned(thread_count(o.threads));
  return r;
}

void run_coverage(const CoverageOptions& options) {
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
}

}  // namespace

void register_coverage_command(CLI::App& app) {
  auto options = std::make_shared<CoverageOptions>();
  CLI::App* command = app.add_subcommand(
      "coverage",
      "A coverage map around a transmitter over a DEM: basic transmission loss, field strength "
      "or received power in every cell, as a GeoTIFF, a PNG with a KML overlay and legend, and "
      "a preview picture; a summary on standard output");
  command->add_option("--dem", options->dem, "Elevation data: a raster, a VRT or a directory of SRTM tiles")
      ->type_name("SOURCE")
      ->required();
  command->add_option("-o,--output", options->output,
                      "Base name of the files: BASE.tif, BASE.png, BASE-legend.png, BASE.kml, "
                      "BASE-preview.png")
      ->type_name("BASE")
      ->required();
  command->add_option("--tx-lat", options->tx_lat_deg, "Transmitter latitude, degrees north")->required();
  command->add_option("--tx-lon", options->tx_lon_deg, "Transmitter longitude, degrees east")->required();
  add_float_option(*command, "--tx-height-agl-m", options->tx_height_agl_m,
                   "Transmitter antenna height above ground, m (default 30)");
  add_float_option(*command, "--rx-height-agl-m", options->rx_height_agl_m,
                   "Receiver antenna height above ground, m (default 10)");
  command->add_option("--radius-m", options->radius_m, "The map's radius around the transmitter, m");
  command->add_option("--box", options->box,
                      "The map's box in the DEM's coordinates: MINX,MINY,MAXX,MAXY")
      ->delimiter(',')
      ->expected(4);
  command->add_option("--cell-size", options->cell_size,
                      "Cell size in the DEM's coordinate units (default: the DEM's pixel size)");
  command->add_option("--quantity", options->quantity,
                      "loss (Lb, dB), field (E, dBuV/m) or power (Pr, dBm) (default loss)");
  command->add_option("--eirp", options->eirp, "Radiated power relative to isotropic: W, kW, dBW or dBm")
      ->type_name("POWER");
  command->add_option("--erp", options->erp, "Radiated power relative to a half-wave dipole (EIRP - 2.15 dB)")
      ->type_name("POWER");
  command->add_option("--tx-power", options->tx_power, "Transmitter power into the antenna (with --tx-gain-dbi)")
      ->type_name("POWER");
  command->add_option("--tx-gain-dbi", options->tx_gain_dbi, "Transmitting antenna gain with --tx-power, dBi (default 0)");
  command->add_option("--rx-gain-dbi", options->rx_gain_dbi, "Receiving antenna gain for power, dBi (default 0)");
  command->add_option("--threshold", options->threshold,
                      "Covered where field or power is at least it, or loss at most it; gives the covered area");
  command->add_option("--method", options->method,
                      "radial (profiles along radials, default) or per-cell (one profile a cell, the reference)");
  add_float_option(*command, "--spacing-m", options->spacing_m,
                   "Profile spacing of the per-cell method, m (default: the DEM's pixel size)");
  add_float_option(*command, "--void-fill-m", options->void_fill_m,
                   "Height used where the DEM has nodata (default: such cells are nodata)");
  command->add_option("-j,--threads", options->threads, "Worker threads (default: every core)")
      ->check(CLI::NonNegativeNumber);
  command->add_flag("-q,--quiet", options->quiet, "No progress line");
  add_system_options(*command, options->system, SystemParameters{});
  add_level_options(*command, options->levels, coverage_level_defaults());
  command->callback([options] { run_coverage(*options); });
}

}  // namespace vtprop::cli
