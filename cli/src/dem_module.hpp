// The tool's work on elevation data and pictures (vtprop profile, vtprop coverage and the
// link rows given by coordinates) is built as a module of its own and loaded by the first
// run that needs it. The raster library brings a hundred-odd shared libraries whose
// loading and symbol binding take tens of milliseconds at every start; a run of links on
// their own profiles, or an area table, needs none of them.
#pragma once

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "link_rows.hpp"

namespace vtprop::cli {

struct ProfileCommandOptions {
  std::string dem;
  std::string from;
  std::string to;
  std::optional<double> spacing_m;
  std::string output = "-";
  std::string format;
  std::string plot;
  std::optional<float> tx_height_agl_m;
  std::optional<float> rx_height_agl_m;
  std::optional<float> earth_radius_factor;
  // With a frequency, the first Fresnel zone over the prediction's effective earth, whose
  // refractivity these give (the other system options have no part in the drawing).
  SystemOptions system;
};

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
  std::string tx_antenna;
  std::optional<float> tx_azimuth_deg, tx_mech_tilt_deg, rx_sensitivity_dbm;
  std::optional<double> threshold;
  std::string method = "per-cell";
  double max_memory_mb = 0;  // 0: the library's default limit
  std::optional<double> spacing_m;
  std::optional<float> void_fill_m;
  std::string output;
  int threads = 0;
  bool quiet = false;
  SystemOptions system;
  LevelOptions levels;
};

// The map options of vtprop coverage, network and site-select, with the help of -o and of
// --tx-height-agl-m as the subcommand means them; built with the coverage component.
void add_map_options(CLI::App& command, CoverageOptions& options, const std::string& output_help,
                     const std::string& tx_height_help);

// vtprop network: the site file and what the map options leave out.
struct NetworkOptions {
  std::string sites;
  std::string format;
  CoverageOptions map;  // radius_m: the reach of a site whose row gives none
  double noise_floor_dbm = std::nan("");
  std::vector<double> receiver;  // LAT,LON
  std::optional<int> tile_size;  // the library's default when not given
  std::string keep_site_maps;    // a directory for each site's map
};

// vtprop site-select.
struct SiteSelectOptions {
  NetworkOptions network;  // sites: the candidates' file, or empty for generated ones
  std::string candidate_template;
  double candidate_step_m = std::nan("");
  std::vector<double> candidate_box;
  std::string candidate_polygon;
  bool highest_point = false;
  double candidate_radius_m = std::nan("");
  std::string existing;
  int k = 0;
  double target_share = std::nan("");
  std::string weight;
  std::vector<std::string> must_include, must_exclude;
};

// vtprop mesh.
struct MeshOptions {
  std::string sites;
  std::string format;
  CoverageOptions map;  // output: the table; the heights, powers, gains and system
  std::string output_format;
  std::string kml, plot;
  double rx_sensitivity_dbm = std::nan("");
};

// Elevation data for the link rows given by coordinates; one handle per worker thread.
class LinkTerrain {
 public:
  virtual ~LinkTerrain() = default;
  // Another handle on the same data, with its own cache, for another thread.
  virtual std::unique_ptr<LinkTerrain> reopen() const = 0;
  // The link between the request's coordinates over the profile drawn from the data
  // (`spacing_m`, or the data's pixel size). Throws as the library does.
  virtual LinkResult predict(const LinkRequest& request, const Quantiles& quantiles,
                             std::optional<double> spacing_m) = 0;
};

// What the module offers.
struct DemModule {
  // Throws what the terrain library throws for data it cannot open.
  std::unique_ptr<LinkTerrain> (*open_link_terrain)(const std::string& source);
  // vtprop profile, its two points already read as degrees latitude and longitude.
  int (*run_profile)(const ProfileCommandOptions& options, double from_lat, double from_lon,
                     double to_lat, double to_lon);
  // vtprop coverage; null in a build without the coverage component.
  int (*run_coverage)(const CoverageOptions& options);
  // The picture of vtprop antenna --plot; null in a build without Cairo. Throws
  // std::runtime_error when it cannot write it.
  void (*write_antenna_plot)(const std::string& path, const antenna::Pattern& pattern,
                             const std::string& title);
  // vtprop network and vtprop site-select; null in a build without the network component.
  int (*run_network)(const NetworkOptions& options);
  int (*run_site_select)(const SiteSelectOptions& options);
  int (*run_mesh)(const MeshOptions& options);
};

// The C name of the module's entry point, a `const DemModule* ()`.
inline constexpr char kDemModuleEntry[] = "vtprop_cli_dem_module";

// The module, loaded on the first call from beside the executable (in the build tree) or
// from its installed directory. Throws FatalError when it cannot be loaded.
const DemModule& dem_module();

}  // namespace vtprop::cli
