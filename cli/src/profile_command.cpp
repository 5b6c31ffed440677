// `vtprop profile`: the elevation profile between two points of a DEM, as a table and
// optionally as a picture.
#include <memory>
#include <string>

#include "commands.hpp"
#include "numbers.hpp"
#ifdef VTPROP_CLI_WITH_CAIRO
#include "plot.hpp"
#endif
#ifdef VTPROP_CLI_WITH_TERRAIN
#include "vtprop/terrain.hpp"
#endif

namespace vtprop::cli {

namespace {

struct ProfileCommandOptions {
  std::string dem;
  std::string from;
  std::string to;
  std::optional<float> spacing_m;
  std::string output = "-";
  std::string format;
  std::string plot;
  std::optional<float> tx_height_agl_m;
  std::optional<float> rx_height_agl_m;
  std::optional<float> earth_radius_factor;
};

// "LAT,LON" in degrees.
std::pair<double, double> coordinates(const std::string& text, const char* option) {
  const auto comma = text.find(',');
  const auto lat = comma == std::string::npos ? std::nullopt : parse_double(text.substr(0, comma));
  const auto lon = comma == std::string::npos ? std::nullopt : parse_double(text.substr(comma + 1));
  if (!lat || !lon) {
    throw FatalError(std::string(option) + ": \"" + text + "\" is not LAT,LON in degrees");
  }
  return {*lat, *lon};
}

int run_profile(const ProfileCommandOptions& o) {
  const auto [from_lat, from_lon] = coordinates(o.from, "--from");
  const auto [to_lat, to_lon] = coordinates(o.to, "--to");
#ifndef VTPROP_CLI_WITH_CAIRO
  if (!o.plot.empty()) throw FatalError("--plot: this build of vtprop draws no pictures");
#endif
#ifdef VTPROP_CLI_WITH_TERRAIN
  ProfileOptions profile_options;
  if (o.spacing_m) {
    if (!(*o.spacing_m > 0.0f)) throw FatalError("--spacing-m: must be a positive number");
    profile_options.spacing_m = static_cast<double>(*o.spacing_m);
  }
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
#else
  (void)from_lat, (void)from_lon, (void)to_lat, (void)to_lon;
  throw FatalError("this build of vtprop reads no elevation data");
#endif
}

}  // namespace

void register_profile_command(CLI::App& app) {
  auto options = std::make_shared<ProfileCommandOptions>();
  CLI::App* command = app.add_subcommand(
      "profile",
      "The elevation profile between two points of a DEM along the geodesic, as CSV or JSON "
      "Lines (distance_km, lat_deg, lon_deg, elevation_m), and optionally a PNG picture");
  command->add_option("--dem", options->dem,
                      "Elevation data: a raster, a VRT or a directory of SRTM tiles")
      ->type_name("SOURCE")
      ->required();
  command->add_option("--from", options->from, "Transmitter position, degrees")
      ->type_name("LAT,LON")
      ->required();
  command->add_option("--to", options->to, "Receiver position, degrees")
      ->type_name("LAT,LON")
      ->required();
  add_float_option(*command, "--spacing-m", options->spacing_m,
                   "Distance between profile points, m (default: the DEM's pixel size)");
  add_output_option(*command, options->output);
  add_format_option(*command, "-f,--format", options->format,
                    "Output format (default: the output file's extension, else csv)");
  command->add_option("--plot", options->plot,
                      "Also draw the profile as a PNG: terrain over the earth's curvature, "
                      "both antennas and the line of sight")
      ->type_name("FILE");
  add_float_option(*command, "--tx-height-agl-m", options->tx_height_agl_m,
                   "Antenna drawn at the start, m above ground (default 10)");
  add_float_option(*command, "--rx-height-agl-m", options->rx_height_agl_m,
                   "Antenna drawn at the end, m above ground (default 10)");
  add_float_option(*command, "--earth-radius-factor", options->earth_radius_factor,
                   "Effective earth radius over the actual one for the drawing (default 4/3)");
  on_run(*command, [options] { return run_profile(*options); });
}

}  // namespace vtprop::cli
