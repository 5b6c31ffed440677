// `vtprop network` (several sites over one grid: best server, overlap, C/I, or every site to
// one receiver) and `vtprop site-select` (the candidates that add the most coverage).
#include <memory>

#include "commands.hpp"
#include "dem_module.hpp"

namespace vtprop::cli {

namespace {

// Adds the options that network and site-select have in common on top of the map options. The
// values land in `o` while parsing, so `o` has to outlive this call; both callers pass a struct
// held by a shared_ptr.
void add_network_options(CLI::App& command, NetworkOptions& o, const std::string& output_help) {
  add_map_options(command, o.map, output_help, "Height of a site whose row gives none, m (default 30)");
  // Only rewords an option that add_map_options has declared. CLI11's get_option throws on an
  // unknown name, so this has to stay after that call.
  command.get_option("--radius-m")->description("Reach of a site whose row gives no radius_m, m");
  command.add_option("--format", o.format, "Format of the site files: csv or jsonl (default: the extension, else csv)")
      ->check(CLI::IsMember({"csv", "jsonl"}));
  command.add_option("--noise-floor-dbm", o.noise_floor_dbm, "Noise floor added to the interference of the SINR, dBm");
  // The range is not checked here: make_setup refuses a value below 1, and keeps the request's own
  // tile size when the option is absent.
  command.add_option("--tile-size", o.tile_size, "Cells a side of the tiles the maps are computed in (default 1024)");
}

}  // namespace

// CLI11 keeps references to the option fields and fills them while parsing, after this function
// has returned. The callback's copy of the shared_ptr keeps the struct alive until then.
void register_network_command(CLI::App& app) {
  auto options = std::make_shared<NetworkOptions>();
  CLI::App* command = app.add_subcommand(
      "network",
      "Several sites over one grid: each site's per-cell map and the composites (best server, "
      "second best, overlap, co-channel C/I and SINR, warning) as a multi-band GeoTIFF, PNGs with "
      "legends, previews, a KML and a per-site table; or, with --receiver, every site's link to one point");
  command->add_option("SITES", options->sites, "The site file (CSV or JSON Lines)")->required();
  // --output stays optional here because the table of --receiver can go to standard output;
  // run_network demands it once it knows that a map is wanted.
  add_network_options(*command, *options,
                      "Base name of the files: BASE.tif, BASE-best-server.png, BASE-overlap.png, "
                      "BASE-c-over-i.png, BASE-sinr.png (each with -legend.png and -preview.png), BASE.kml, "
                      "BASE-sites.csv; with --receiver the table's file (default standard output)");
  // The directory has to exist beforehand: a missing one is refused while parsing.
  command->add_option("--keep-site-maps", options->keep_site_maps,
                      "Also write each site's map, DIR/site-ROW.tif, on the network's grid")
      ->type_name("DIR")
      ->check(CLI::ExistingDirectory);
  // `--receiver 47.5,8.25` is split at the comma into {47.5, 8.25}, latitude first. A non-empty
  // list is also what switches run_network from the maps to the table.
  command->add_option("--receiver", options->receiver, "Predict each site's link to this point: LAT,LON")
      ->delimiter(',')
      ->expected(2);
  // dem_module() is called inside the callback, so registering the command does not need the
  // module yet.
  command->callback([options] { finish(dem_module().run_network(*options)); });
}

void register_site_select_command(CLI::App& app) {
  auto options = std::make_shared<SiteSelectOptions>();
  CLI::App* command = app.add_subcommand(
      "site-select",
      "Choose among candidate sites the ones that cover the most (area or weight), on top of "
      "existing sites, by lazy greedy selection; a ranked table, a plot of the covered share, the "
      "candidates on a preview and the network files of the chosen sites");
  // Fills the same field as the positional argument of network. It is not required, because
  // run_site_select takes either this file or --candidate-step-m and refuses both or neither.
  command->add_option("--candidates", options->network.sites, "Candidate sites: a site file (CSV or JSON Lines)")
      ->type_name("SITES");
  add_network_options(*command, options->network,
                      "Base name of the files: BASE-ranking.csv, BASE-share.png, "
                      "BASE-candidates-preview.png and the network files of the chosen sites");
  // Required here, unlike in network, because the names of the ranking, the plot and the preview
  // are built from this base. The option must already have been added by add_network_options.
  command->get_option("--output")->required();
  command->add_option("--candidate-step-m", options->candidate_step_m,
                      "Generate candidates every this many metres east and north");
  command->add_option("--candidate-box", options->candidate_box,
                      "Box of the generated candidates in the DEM's coordinates: MINX,MINY,MAXX,MAXY")
      ->delimiter(',')
      ->expected(4);
  command->add_option("--candidate-polygon", options->candidate_polygon,
                      "GeoJSON polygons the generated candidates must lie in")
      ->type_name("FILE");
  command->add_flag("--highest-point", options->highest_point,
                    "Each generated candidate at the highest DEM post of its step's square (default: its centre)");
  command->add_option("--candidate-template", options->candidate_template,
                      "A site file of one row whose values the candidates take where their own rows give none")
      ->type_name("SITES");
  command->add_option("--candidate-radius-m", options->candidate_radius_m,
                      "Reach of each candidate, m (default: --radius-m)");
  command->add_option("--existing", options->existing, "Existing sites, counted as covering already")
      ->type_name("SITES");
  // 0 passes this check, yet run_site_select reads it as not given: `-k 0` alone ends in an error,
  // while `-k 0 --target-share 0.8` selects by share.
  command->add_option("-k", options->k, "Choose this many sites (must-include ones among them)")
      ->check(CLI::NonNegativeNumber);
  // run_site_select enforces the range, above 0 and at most 1, and the rule that this option and a
  // positive -k exclude each other.
  command->add_option("--target-share", options->target_share,
                      "Choose sites until this share (0 to 1) of the cells with a value is covered");
  command->add_option("--weight", options->weight,
                      "A raster of counts per pixel (e.g. population) summed into the cells by area")
      ->type_name("RASTER");
  // `A,B` gives two ids, so an id with a comma in it cannot be named here. run_site_select turns
  // the ids into indices and stops at an unknown one.
  command->add_option("--must-include", options->must_include, "Candidates chosen first, by site_id")
      ->delimiter(',')
      ->type_name("IDS");
  command->add_option("--must-exclude", options->must_exclude, "Candidates never chosen, by site_id")
      ->delimiter(',')
      ->type_name("IDS");
  command->callback([options] { finish(dem_module().run_site_select(*options)); });
}

// Declares its options singly rather than through add_map_options, but stores the shared ones in
// the CoverageOptions within MeshOptions, so that run_mesh can pass them through the same
// make_setup as the maps.
void register_mesh_command(CLI::App& app) {
  auto options = std::make_shared<MeshOptions>();
  CoverageOptions& o = options->map;
  CLI::App* command = app.add_subcommand(
      "mesh",
      "Every pair of sites in both directions, each at the transmitting site's frequency, with the "
      "link budget (received power, margin, availability, Fresnel clearance) as rows, a KML and a "
      "picture of the links coloured by margin");
  command->add_option("SITES", options->sites, "The site file (CSV or JSON Lines)")->required();
  command->add_option("--dem", o.dem, "Elevation data: a raster, a VRT or a directory of SRTM tiles")
      ->type_name("SOURCE")
      ->required();
  add_output_option(*command, o.output);
  // Not to be confused with --format below: this one is for the table written, that one for the
  // site file read.
  add_format_option(*command, "--output-format", options->output_format, "Format of the output table: csv or jsonl");
  command->add_option("--format", options->format, "Format of the site file: csv or jsonl (default: the extension, else csv)")
      ->check(CLI::IsMember({"csv", "jsonl"}));
  command->add_option("--kml", options->kml, "A KML of the sites and the links coloured by margin")->type_name("FILE");
  command->add_option("--plot", options->plot, "A picture of the links coloured by margin over shaded relief")
      ->type_name("FILE");
  add_float_option(*command, "--tx-height-agl-m", o.tx_height_agl_m,
                   "Antenna height of a site whose row gives none, m (default 30)");
  command->add_option("--eirp", o.eirp, "Power of a site whose row gives none, relative to isotropic")->type_name("POWER");
  command->add_option("--erp", o.erp, "The same relative to a half-wave dipole")->type_name("POWER");
  command->add_option("--tx-power", o.tx_power, "The same as the transmitter's output into its line")->type_name("POWER");
  command->add_option("--tx-gain-dbi", o.tx_gain_dbi, "Transmitting gain of a site whose row gives none, dBi (default 0)");
  command->add_option("--rx-gain-dbi", o.rx_gain_dbi, "Receiving gain of a site whose row gives none, dBi (default 0)");
  // Kept beside the map options, not in them; run_mesh copies it into the defaults that the site
  // rows start from.
  command->add_option("--rx-sensitivity-dbm", options->rx_sensitivity_dbm,
                      "Sensitivity of a site whose row gives none, dBm (gives the margin and availability)");
  add_spacing_option(*command, o.spacing_m, "Profile spacing, m (default: the DEM's pixel size)");
  add_float_option(*command, "--void-fill-m", o.void_fill_m,
                   "Height used where the DEM has nodata (default: such paths are not predicted)");
  add_threads_option(*command, o.threads);
  add_system_options(*command, o.system, SystemParameters{});
  add_level_options(*command, o.levels, coverage_level_defaults());
  command->callback([options] { finish(dem_module().run_mesh(*options)); });
}

}  // namespace vtprop::cli
