// `vtprop profile`: the elevation profile between two points of a DEM, as a table and
// optionally as a picture.
#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <string>

#include "commands.hpp"
#include "dem_module.hpp"
#include "numbers.hpp"

namespace vtprop::cli {

namespace {

// "LAT,LON" in degrees.
std::pair<double, double> coordinates(const std::string& text, const char* option) {
  // The cut is at the first comma: in "48.1,11.5" it is at index 4, so the latitude is characters
  // 0 to 3 and the longitude starts at 5. No range is checked here.
  const auto comma = text.find(',');
  const auto lat = comma == std::string::npos ? std::nullopt : parse_double(text.substr(0, comma));
  const auto lon = comma == std::string::npos ? std::nullopt : parse_double(text.substr(comma + 1));
  // A text without a comma leaves both values empty, so this one test covers it as well as a
  // number that does not parse.
  if (!lat || !lon) {
    throw FatalError(std::string(option) + ": \"" + text + "\" is not LAT,LON in degrees");
  }
  return {*lat, *lon};
}

// The drawing's antennas are checked as a prediction checks its terminals (finite, at
// least 0 m), by the library's own check, and its earth as a prediction's effective earth
// (a positive finite radius), before any elevation is read.
void check_drawing(const ProfileCommandOptions& o) {
  // The Path is a temporary, built only for what its constructor throws. Two points of level
  // ground 1 m apart take the place of terrain, and a height left out is checked as 0, which
  // passes.
  try {
    const float flat[2] = {0.0f, 0.0f};
    Path(std::span<const float>(flat), 1.0f,
         Terminals{o.tx_height_agl_m.value_or(0.0f), o.rx_height_agl_m.value_or(0.0f)});
  } catch (const Error& e) {
    // "tx_height_agl_m: nan is not ..." as "--tx-height-agl-m: nan is not ...".
    std::string option = "--" + e.argument();
    std::replace(option.begin(), option.end(), '_', '-');
    // Relies on what() beginning with the argument's name: for tx_height_agl_m its first 15
    // characters are dropped and the dashed option takes their place. If what() were shorter than
    // the name, substr would throw std::out_of_range.
    throw FatalError(option + std::string(e.what()).substr(e.argument().size()));
  }
  // isfinite is needed for infinity, which would pass the test against 0; a NaN fails either one.
  if (o.earth_radius_factor &&
      !(std::isfinite(*o.earth_radius_factor) && *o.earth_radius_factor > 0.0f)) {
    throw FatalError("--earth-radius-factor: " + float_text(*o.earth_radius_factor) +
                     " is not a positive finite number");
  }
}

// Settles what the options alone can decide, each refusal a FatalError, before dem_module() is
// called; the return value is the module's.
int run_profile(const ProfileCommandOptions& o) {
  const auto [from_lat, from_lon] = coordinates(o.from, "--from");
  const auto [to_lat, to_lon] = coordinates(o.to, "--to");
  check_drawing(o);
#ifndef VTPROP_CLI_WITH_CAIRO
  // --plot is registered whatever the build, so one without Cairo refuses it here and not in the
  // option parser.
  if (!o.plot.empty()) throw FatalError("--plot: this build of vtprop draws no pictures");
#endif
  if (o.system.frequency_mhz && o.earth_radius_factor) {
    throw FatalError("give --earth-radius-factor or --frequency-mhz, not both: the Fresnel zone "
                     "is drawn over the prediction's effective earth");
  }
  // Either refractivity needs the frequency, but with one given both pass together: this test does
  // not choose between them.
  if ((o.system.n0_n_units || o.system.ns_n_units) && !o.system.frequency_mhz) {
    throw FatalError("a refractivity is for the Fresnel zone's prediction: give --frequency-mhz");
  }
#ifdef VTPROP_CLI_WITH_TERRAIN
  return dem_module().run_profile(o, from_lat, from_lon, to_lat, to_lon);
#else
  (void)from_lat, (void)from_lon, (void)to_lat, (void)to_lon;
  // The checks above run in this build too, so a malformed --from is reported before the lack of
  // elevation data.
  throw FatalError("this build of vtprop reads no elevation data");
#endif
}

}  // namespace

void register_profile_command(CLI::App& app) {
  // The options are bound to these members by reference and filled when the command line is
  // parsed, after this function has returned; a local struct would leave those references
  // dangling.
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
  add_spacing_option(*command, options->spacing_m,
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
                   "Effective earth radius over the actual one for the drawing (default 4/3; "
                   "not with --frequency-mhz, whose prediction has its own)");
  add_float_option(*command, "--frequency-mhz", options->system.frequency_mhz,
                   "Also draw the first Fresnel zone at this frequency, MHz, and its 0.6 line "
                   "over the prediction's effective earth, and mark the worst clearance");
  // Taken from the library's own default, so the help follows it when it changes; the 10 m and 4/3
  // above are typed in by hand.
  const std::string refractivity = float_text(SystemParameters{}.refractivity_n_units);
  add_float_option(*command, "--n0-n-units", options->system.n0_n_units,
                   "With --frequency-mhz: surface refractivity at sea level, reduced with the "
                   "path's mean elevation (default " + refractivity + ")");
  add_float_option(*command, "--ns-n-units", options->system.ns_n_units,
                   "With --frequency-mhz: surface refractivity used as it stands");
  // The lambda's copy of the shared_ptr keeps the options alive once this function's own is gone;
  // capturing by reference would not.
  on_run(*command, [options] { return run_profile(*options); });
}

}  // namespace vtprop::cli
