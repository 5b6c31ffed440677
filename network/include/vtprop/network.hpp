// vtprop networks: several sites over one grid. Each site's map is the coverage map of that
// site alone (per-cell, computed tile by tile), and the composites are derived from those
// maps cell by cell: the best server and its value, the second-best value, the overlap
// count, the carrier-to-interference and signal-to-interference-plus-noise ratios, the best
// server's warning level, and a table per site. Site selection chooses, among candidate
// sites, the ones that add the most covered area or weight.
//
// Interference is co-channel only: the sites on the best server's channel are its
// interferers; adjacent-channel rejection is not modelled. An interferer counts in the cells
// of its own map, i.e. within its radius.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vtprop/antenna.hpp"
#include "vtprop/coverage.hpp"

namespace vtprop::network {

// ---------------------------------------------------------------------------------------
// Sites
// ---------------------------------------------------------------------------------------

// The antenna columns of a site as read: the pattern's name or file, its azimuth (degrees
// clockwise from north) and mechanical tilt (degrees, down positive).
struct AntennaColumns {
  std::string pattern;
  std::optional<antenna::Pattern> parsed;  // the pattern read (omni 0 dBi without one)
  std::optional<double> azimuth_deg;
  std::optional<double> mech_tilt_deg;
  bool given() const { return !pattern.empty() || azimuth_deg || mech_tilt_deg; }
};

// One site of a network, every value resolved (the file's, else the run's defaults).
struct Site {
  std::string id;
  long row = 0;                    // 1-based data row in the site file
  GeoPoint position{};
  float tx_height_agl_m = 30.0f;
  float frequency_mhz = 100.0f;
  Polarization polarization = Polarization::vertical;
  coverage::Power power{};
  double tx_gain_dbi = 0.0;        // with a conducted power
  double tx_line_loss_db = 0.0;    // between a conducted power and the antenna
  AntennaColumns tx_antenna;
  double radius_m = 0.0;           // the site's own reach: its map's radius
  std::string channel;             // sites on the same channel interfere; empty: the
                                   // channel of its frequency
  bool enabled = true;
  std::optional<double> rx_sensitivity_dbm;  // as a receiver of a mesh
  AntennaColumns rx_antenna;
  double rx_gain_dbi = 0.0;        // as a receiver of a mesh
};

// ---------------------------------------------------------------------------------------
// The request
// ---------------------------------------------------------------------------------------

struct Request {
  std::vector<Site> sites;  // in site-file order; disabled sites keep their place
  // What every site's map shares: receiver height and gain, levels and variability, the
  // system's ground and climate (each site brings its frequency and polarization), the
  // quantity and threshold, the extent (a box, or none for the union of the sites' radii)
  // and cell size, the profile options, the threads and the progress callback.
  coverage::Request base{};
  std::optional<double> noise_floor_dbm;
  int tile_size = 1024;  // cells a side of a tile
  // When given, compute writes each enabled site's map as a float32 GeoTIFF in this
  // directory, `site-ROW.tif` (band 1 the quantity, band 2 the warning level, on the
  // network's grid, nodata outside the site's own), tile by tile as they are computed.
  std::string keep_site_maps;
};

// The values a site takes where its row gives none: the base request's transmitter height,
// frequency, polarization, power and gains (no radius, no id).
Site default_site(const coverage::Request& base);

// The request of one site's map alone (as `vtprop coverage` would be asked for it): its
// position, height, frequency, polarization, power (less its line loss for a conducted
// power), antenna and pointing (or its omnidirectional gain), its radius, the per-cell
// method, and the network's quantity.
coverage::Request site_request(const Request& request, const Site& site);

// The network's grid: the request's box, or the union of the enabled sites' own grids.
// Every site grid lies on the same lattice (cell edges at whole cells from the elevation
// model's origin). Throws coverage::CoverageError.
coverage::Grid network_grid(const TerrainSource& terrain, const Request& request);


// ---------------------------------------------------------------------------------------
// Per-site tiles
// ---------------------------------------------------------------------------------------

// One site's values over a tile of the network grid, NaN where the site's map has none: the
// map's quantity, the received power (the same numbers when the quantity is power) and the
// warning level. The arrays are row-major over `reach`, the part of the tile the site's map
// meets (in the grid's cells), or over the whole tile when it is unset (values from
// elsewhere, which need not know it).
struct SiteTile {
  std::size_t site = 0;  // index into Request::sites
  coverage::Window tile{};
  std::optional<coverage::Window> reach;
  std::vector<float> value;
  std::vector<float> power_dbm;
  std::vector<std::uint8_t> warning;
  coverage::Window cells() const { return reach.value_or(tile); }
  // The arrays' index of the grid's cell (column, row), or none outside the cells (and
  // everywhere when the site tile is empty).
  std::optional<std::size_t> index_of(long long column, long long row) const {
    if (empty()) return std::nullopt;
    const coverage::Window c = cells();
    if (column < c.column || row < c.row || column >= c.column + c.width || row >= c.row + c.height) return std::nullopt;
    return std::size_t(row - c.row) * std::size_t(c.width) + std::size_t(column - c.column);
  }
  bool empty() const { return value.empty(); }  // the tile does not meet the site's map
};

// The site's map over `tile` (a window of `grid`, the network grid), computed through
// coverage::compute on the part of the site's own grid that the tile meets (a second map in
// received power unless that is the quantity), so every value is bit for bit that of the
// site's map alone. Empty when the tile does not meet it.
SiteTile compute_site_tile(TerrainSource& terrain, const Request& request, std::size_t site,
                           const coverage::Grid& grid, const coverage::Window& tile);

// A cell's width and height in metres at the grid's centre.
std::array<double, 2> cell_size_m(const TerrainSource& terrain, const coverage::Grid& grid);

// Runs body(handle, k) for k in [0, count) on `workers` threads, each with its own handle
// on the terrain; rethrows the first exception of any.
void for_each_parallel(const TerrainSource& terrain, std::size_t count, unsigned workers,
                       const std::function<void(TerrainSource&, std::size_t)>& body);
// As above, a thread per handle of `handles` (from handles_on), whose caches stay warm from
// one call to the next.
void for_each_parallel(std::vector<TerrainSource>& handles, std::size_t count,
                       const std::function<void(TerrainSource&, std::size_t)>& body);
std::vector<TerrainSource> handles_on(const TerrainSource& terrain, unsigned workers);

// The tiles of a grid in row-major order, `tile_size` cells a side (smaller at the edges).
std::vector<coverage::Window> tiles_of(const coverage::Grid& grid, int tile_size);

// ---------------------------------------------------------------------------------------
// Composites
// ---------------------------------------------------------------------------------------

// C/I (or SINR with a noise floor) in dB: the carrier over the sum of the interferers'
// powers (and the noise), each converted to milliwatts and summed in double in the order
// given, rounded to float once. nullopt with nothing to sum.
std::optional<float> carrier_over_interference_db(double carrier_dbm,
                                                  std::span<const double> interferers_dbm,
                                                  std::optional<double> noise_floor_dbm);

// Whether value `a` is a stronger signal than `b` in the quantity (a lower loss, a higher
// field strength or power).
bool stronger(coverage::Quantity quantity, float a, float b);

// The composite bands over the whole grid, each row-major, coverage::kNodata where there is
// no value. best_server is the 1-based site row number (0 where no site has a value);
// overlap counts the sites meeting the threshold where any site has a value (and needs a
// threshold).
struct Bands {
  std::vector<float> best_server, best, second, overlap, c_over_i_db, sinr_db, warning;
};
inline constexpr const char* kBandNames[7] = {"best_server", "best",    "second", "overlap",
                                              "c_over_i_db", "sinr_db", "warning"};

// A site's line of the per-site table.
struct SiteStatistics {
  double covered_area_km2 = 0;      // cells it covers (meets the threshold)
  double best_server_area_km2 = 0;  // cells it serves best
  std::optional<double> mean_c_over_i_db;  // over its best-server cells with a C/I, by area
  std::optional<float> c_over_i_p10_db;    // nearest rank, area-weighted
};

struct NetworkMap {
  coverage::Grid grid;
  std::string crs_wkt;
  bool geographic = true;
  coverage::Quantity quantity = coverage::Quantity::basic_loss;
  std::optional<double> threshold;
  std::optional<double> noise_floor_dbm;
  std::array<double, 4> bounds_deg{};          // north, south, east, west of the corners
  double cell_width_m = 0, cell_height_m = 0;  // at the grid's centre
  Bands bands;
  std::vector<SiteStatistics> sites;  // one per site of the request, disabled ones empty
  std::size_t site_values = 0;  // the sites' cells with a value, all sites together
  double seconds = 0;
};

// Accumulates the composites tile by tile: each tile's site tiles go in together (any
// order; the composer orders them by site), and nothing of a site's map is kept after its
// tile. Tiles may come in any order. A tile's cells are composed on the request's threads.
class Composer {
 public:
  Composer(const Request& request, const coverage::Grid& grid, std::string crs_wkt);
  void add_tile(const coverage::Window& tile, std::span<const SiteTile> site_tiles);
  NetworkMap finish();

 private:
  const Request& request_;
  NetworkMap map_;
  std::vector<double> row_area_km2_;
  std::vector<std::size_t> channel_;  // a channel number per site
  // Each site's best-server cells with a C/I: the value and the cell's area.
  std::vector<std::vector<std::pair<float, double>>> c_over_i_;
  // Each site's cells covered and served best, per row of the grid.
  std::vector<std::vector<std::uint32_t>> covered_cells_, best_server_cells_;
};

// A channel number per site: sites on the same channel (or, without one, at the same
// frequency) share it.
std::vector<std::size_t> channel_numbers(std::span<const Site> sites);

// Every site's map tile by tile and the composites: one call does it all on this machine
// (the sites of a tile one after another, each on every thread).
NetworkMap compute(TerrainSource& terrain, const Request& request);

// The area-weighted nearest-rank percentile (0 < percent <= 100) of values with areas: the
// smallest value whose cumulative area reaches percent of the total. nullopt when empty.
std::optional<float> weighted_percentile(std::vector<std::pair<float, double>> values, double percent);

// ---------------------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------------------

// The pictures of one layer: the map alone, its legend and the preview over relief.
struct LayerPaths {
  std::string png, legend_png, preview_png;
};

// The files of a network map, each written under a temporary name and renamed when every
// one is complete. Overlap files need a threshold, C/I files an interferer somewhere, SINR
// files a noise floor.
struct OutputPaths {
  std::string geotiff;  // one float32 band each of kBandNames, with their descriptions
  LayerPaths best_server, overlap, c_over_i, sinr;
  std::string kml;         // every site a placemark, each layer a switchable overlay
  std::string site_table;  // CSV, one row per site

  // base.tif, base-best-server.png, base-best-server-legend.png,
  // base-best-server-preview.png, the same for -overlap, -c-over-i and -sinr, base.kml,
  // base-sites.csv
  static OutputPaths from_base(const std::string& base);
};

// The colour of each site in the pictures, from a palette of 24 far-apart colours: the one
// its site_id hashes to, or, when an earlier enabled site already has that one, the next
// free one; so a site keeps its colour from one run to the next unless an earlier site
// takes it, and no two sites share a colour until all 24 are used.
std::vector<coverage::Rgba> site_colours(const std::vector<Site>& sites);

// The per-site table: site_id, row, enabled, covered_area_km2, best_server_area_km2,
// mean_c_over_i_db, c_over_i_p10_db (empty where there is none).
std::string site_table_csv(const Request& request, const NetworkMap& map);

// The site positions in the grid's CRS, for the pictures.
std::vector<coverage::MapMarker> site_markers(const TerrainSource& terrain, const Request& request);

// A plot of the covered share (percent) against the number of sites, step 0 being the
// existing sites alone. Throws coverage::CoverageError.
void write_share_plot(const std::vector<double>& share_percent, const std::string& title,
                      const std::string& path);

// Writes every non-empty path of the layers the map has: the overlap needs a threshold, C/I a
// cell with an interferer, SINR a noise floor and a cell with a value. The files of a layer
// it has not are removed where an earlier run left them, so that the paths' files are this
// map's. `elevation_m` (one per cell, NaN for none) is the previews' relief. Throws
// coverage::CoverageError.
void write_outputs(const Request& request, const NetworkMap& map, const std::vector<coverage::MapMarker>& markers,
                   const std::vector<float>& elevation_m, const OutputPaths& paths);

// ---------------------------------------------------------------------------------------
// Many sites to one receiver
// ---------------------------------------------------------------------------------------

struct ReceiverLink {
  std::size_t site = 0;
  std::optional<float> value;           // in the quantity; nullopt where not predictable
  std::optional<double> received_dbm;
  std::string failure;                  // why there is no value
};

// The link from each enabled site to the receiver's exact position, in site order, with the
// site's link budget toward a receiver of the request's height and gain.
std::vector<ReceiverLink> links_to_receiver(TerrainSource& terrain, const Request& request,
                                            GeoPoint receiver);

// The receiver's table: each link's rank among those with a value (strongest first, ties
// to the lower row; 0 without a value) and its C/I there as if its site served, over the
// received powers of the other sites on its channel.
struct ReceiverRow {
  std::size_t link = 0;  // index into the links
  long rank = 0;
  std::optional<float> c_over_i_db;
};
std::vector<ReceiverRow> receiver_table(const Request& request, const std::vector<ReceiverLink>& links);

// ---------------------------------------------------------------------------------------
// All pairs
// ---------------------------------------------------------------------------------------

// The link from one enabled site to another, at the transmitting site's frequency and
// polarization, with the link budget: the transmitting site's power, line loss, antenna
// and pointing, the receiving site's antenna (its tx_height_agl_m is the antenna's height),
// pointing, gain and sensitivity; the first Fresnel zone's clearance and, with a
// sensitivity, the margin and the time availability.
struct MeshLink {
  std::size_t tx = 0, rx = 0;      // indices into Request::sites
  double distance_km = 0;
  std::optional<LinkResult> result;  // nullopt where the path cannot be predicted
  std::string failure;
};

// Every ordered pair of enabled sites, transmitter-major in site order, on `threads`
// threads (0: every core). Throws Error for parameters no prediction can use.
std::vector<MeshLink> mesh(TerrainSource& terrain, const Request& request, unsigned threads);

// The colour of a link by its margin: red below 0 dB, orange to 10 dB, green above, grey
// without a margin.
coverage::Rgba margin_colour(std::optional<float> margin_db);
// A KML of the sites and every link as a line coloured by margin, and a picture of the
// same over shaded relief (`elevation_m` over `grid`, empty for none). Throw
// coverage::CoverageError.
void write_mesh_kml(const Request& request, const std::vector<MeshLink>& links, const std::string& path);
void write_mesh_png(const TerrainSource& terrain, const Request& request, const std::vector<MeshLink>& links,
                    const coverage::Grid& grid, const std::vector<float>& elevation_m, const std::string& path);

// A site's link budget as transmitter toward `rx`.
LinkBudget link_budget(const Site& tx, const Site& rx);

// ---------------------------------------------------------------------------------------
// Site selection
// ---------------------------------------------------------------------------------------

// The covered cells of one candidate, one bit a cell of the grid.
class CellSet {
 public:
  CellSet() = default;
  explicit CellSet(std::size_t cells) : cells_(cells), words_((cells + 63) / 64, 0) {}
  void set(std::size_t cell) { words_[cell / 64] |= std::uint64_t{1} << (cell % 64); }
  bool test(std::size_t cell) const { return (words_[cell / 64] >> (cell % 64)) & 1u; }
  void unite(const CellSet& other);
  std::size_t size() const { return cells_; }
  std::size_t count() const;
  const std::vector<std::uint64_t>& words() const { return words_; }

 private:
  std::size_t cells_ = 0;
  std::vector<std::uint64_t> words_;
};

// The weight of the cells of `set` not in `covered`, summed in cell order.
double gain_of(const CellSet& set, const CellSet& covered, std::span<const double> weight);

struct SelectionStep {
  std::size_t candidate = 0;
  double gain = 0;                          // newly covered weight
  std::optional<std::size_t> runner_up;     // the best other candidate at this step
  double runner_up_gain = 0;
  bool forced = false;                      // a must-include candidate
};

struct SelectionGoal {
  std::optional<std::size_t> count;         // choose this many
  std::optional<double> target_weight;      // or until the covered weight reaches this
  std::vector<std::size_t> must_include;    // chosen first, in the order given
  std::vector<std::size_t> must_exclude;    // never chosen
};

// Lazy greedy: the candidate of the largest gain in covered weight at each step, ties to the
// lowest candidate number, gains re-evaluated only when a stale upper bound reaches the top
// (gains only shrink as cells get covered). `covered` holds the existing sites' cells. With
// a count K, the newly covered weight is at least 1 - 1/e of the best K-subset's; with a
// target there is no constant bound (greedy is within a logarithmic factor of the fewest
// sites). Stops early when no candidate adds anything.
std::vector<SelectionStep> select_greedy(std::span<const CellSet> candidates,
                                         std::span<const double> weight, CellSet covered,
                                         const SelectionGoal& goal);

// A site's cells over `grid`, computed tile by tile as its map is: those with a value and
// those covered (meeting the request's threshold).
struct SiteCells {
  CellSet covered;
  CellSet with_value;
};
SiteCells site_cells(TerrainSource& terrain, const Request& request, std::size_t site,
                     const coverage::Grid& grid);
// Every enabled site's cells (empty sets for disabled ones), several sites side by side on
// the request's threads; `progress` is called now and then, from a thread of its own, with
// the sites done.
std::vector<SiteCells> all_site_cells(const TerrainSource& terrain, const Request& request, const coverage::Grid& grid,
                                      const std::function<void(std::size_t done, std::size_t total)>& progress = {});

// Candidate positions every `step_m` metres (east and north, measured at the area's centre)
// inside a box of the elevation model's CRS (min x, min y, max x, max y) and, when
// `polygon_path` names a GeoJSON file (or any vector source), inside its polygons, whose
// envelope is the box when none is given. Each candidate is its step square's centre or,
// with `highest_point`, the highest elevation post within the square (the first in row
// order among equals). Throws coverage::CoverageError.
std::vector<GeoPoint> grid_candidates(TerrainSource& terrain, std::optional<std::array<double, 4>> box,
                                      const std::string& polygon_path, double step_m, bool highest_point);

// Sums a raster of counts per pixel (any GDAL raster, any CRS) into the cells of `grid` (in
// `crs_wkt`) by area: in the grid's own CRS by the exact overlap of each pixel with the
// cells; in another, each pixel split into sub-pixels no larger than an eighth of a cell,
// each taking its share of the count to the cell holding its centre. The total of the
// pixels inside the grid is kept. Nodata, negative and non-finite values count 0. Throws
// coverage::CoverageError when it cannot be read.
std::vector<double> weights_from_raster(const std::string& path, const coverage::Grid& grid,
                                        const std::string& crs_wkt);

}  // namespace vtprop::network
