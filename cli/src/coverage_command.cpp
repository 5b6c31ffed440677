// `vtprop coverage`: a map of loss, field strength or received power around a
// transmitter over a DEM, written as a GeoTIFF, a PNG with a KML overlay and legend, and
// a preview picture; the summary goes to standard output.
#include <memory>

#include "commands.hpp"
#include "dem_module.hpp"

namespace vtprop::cli {

// Declares the command line of the coverage map and hands the parsed values to the elevation data
// module. Each option is bound by reference to a field of one CoverageOptions, so that object must
// outlive the parse. The options shared with other map commands are added first; the coverage
// command then adds its transmitter, antenna and method. Rules that span several options are left
// to make_request, which runs after parsing.
void add_map_options(CLI::App& command, CoverageOptions& o, const std::string& output_help,
                     const std::string& tx_height_help) {
  command.add_option("--dem", o.dem, "Elevation data: a raster, a VRT or a directory of SRTM tiles")
      ->type_name("SOURCE")
      ->required();
  command.add_option("-o,--output", o.output, output_help)->type_name("BASE");
  add_float_option(command, "--tx-height-agl-m", o.tx_height_agl_m, tx_height_help);
  add_float_option(command, "--rx-height-agl-m", o.rx_height_agl_m,
                   "Receiver antenna height above ground, m (default 10)");
  add_radius_option(command, o.radius_m, "The map's radius around the transmitter, m");
  // Neither this nor the radius is marked required, because exactly one must be given:
  // make_request refuses both and refuses neither.
  command.add_option("--box", o.box, "The map's box in the DEM's coordinates: MINX,MINY,MAXX,MAXY")
      ->delimiter(',')
      ->expected(4);
  command.add_option("--cell-size", o.cell_size,
                     "Cell size in the DEM's coordinate units (default: the DEM's pixel size)");
  command.add_option("--quantity", o.quantity,
                     "loss (Lb, dB), field (E, dBuV/m), power (Pr, dBm) or margin (Pr over "
                     "--rx-sensitivity-dbm, dB) (default loss)");
  // A loss map refuses any of the three power options, while field, power and margin need at least
  // one.
  command.add_option("--eirp", o.eirp, "Radiated power relative to isotropic: W, kW, dBW or dBm")
      ->type_name("POWER");
  command.add_option("--erp", o.erp, "Radiated power relative to a half-wave dipole (EIRP - 2.15 dB)")
      ->type_name("POWER");
  command.add_option("--tx-power", o.tx_power, "Transmitter power into the antenna (with --tx-gain-dbi)")
      ->type_name("POWER");
  // Keep the default at 0: make_request takes any other value as given and refuses it beside
  // --tx-antenna.
  command.add_option("--tx-gain-dbi", o.tx_gain_dbi, "Transmitting antenna gain with --tx-power, dBi (default 0)");
  command.add_option("--rx-gain-dbi", o.rx_gain_dbi, "Receiving antenna gain for power, dBi (default 0)");
  add_float_option(command, "--rx-sensitivity-dbm", o.rx_sensitivity_dbm,
                   "Receivers' sensitivity for --quantity margin, dBm");
  command.add_option("--threshold", o.threshold,
                     "Covered where field or power is at least it, or loss at most it; gives the covered area");
  // Spacing drives the run time. estimate_line counts 2.3 us a cell plus 9 ns a profile point: a
  // 30 km radius has a mean path of 20 km, so 100 m spacing gives 200 points and 4.1 us, and 50 m
  // gives 400 points and 5.9 us.
  add_spacing_option(command, o.spacing_m, "Profile spacing of the per-cell method, m (default: the DEM's pixel size)");
  add_float_option(command, "--void-fill-m", o.void_fill_m,
                   "Height used where the DEM has nodata (default: such cells are nodata)");
  command.add_option("--max-memory-mb", o.max_memory_mb,
                     "The most the computation may hold at once, MB (default 2000)");
  add_threads_option(command, o.threads);
  command.add_flag("-q,--quiet", o.quiet, "No progress line");
  add_system_options(command, o.system, SystemParameters{});
  add_level_options(command, o.levels, coverage_level_defaults());
}

void register_coverage_command(CLI::App& app) {
  // Shared ownership keeps the bound fields alive after this function returns, since parsing
  // happens later.
  auto options = std::make_shared<CoverageOptions>();
  CLI::App* command = app.add_subcommand(
      "coverage",
      "A coverage map around a transmitter over a DEM: basic transmission loss, field strength, "
      "received power or margin in every cell, as a GeoTIFF, a PNG with a KML overlay and legend, and "
      "a preview picture; a summary on standard output");
  command->add_option("--tx-lat", options->tx_lat_deg, "Transmitter latitude, degrees north")->required();
  command->add_option("--tx-lon", options->tx_lon_deg, "Transmitter longitude, degrees east")->required();
  add_map_options(*command, *options,
                  "Base name of the files: BASE.tif, BASE.png, BASE-legend.png, BASE.kml, BASE-preview.png",
                  "Transmitter antenna height above ground, m (default 30)");
  // Must follow add_map_options, which creates the option; CLI11 throws when asked for an unknown
  // name.
  command->get_option("--output")->required();
  command->add_option("--tx-antenna", options->tx_antenna,
                      "Transmitting antenna, read toward every cell: omni[:gain_dbi=G], "
                      "sector:gain_dbi=G,h_beamwidth_deg=B,v_beamwidth_deg=V[,...] or a pattern "
                      "file (not with --tx-gain-dbi)")
      ->type_name("ANTENNA");
  add_float_option(*command, "--tx-azimuth-deg", options->tx_azimuth_deg,
                   "Transmitting antenna's boresight, degrees clockwise from true north (default 0)");
  add_float_option(*command, "--tx-mech-tilt-deg", options->tx_mech_tilt_deg,
                   "Transmitting antenna's mechanical tilt, degrees, positive down (default 0)");
  // per-cell computes and writes one row of tiles at a time, and its memory check covers just that
  // row; radial holds the whole grid, so a large map can pass the limit with one and fail with the
  // other.
  command->add_option("--method", options->method,
                      "per-cell (each cell the link to its centre, default) or radial (a quicker preview "
                      "along radials)");
  // Capturing the pointer by value makes the callback its lasting owner. The module is loaded only
  // here, so help and parse errors don't pay for it.
  command->callback([options] { dem_module().run_coverage(*options); });
}

}  // namespace vtprop::cli
