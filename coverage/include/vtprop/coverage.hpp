// vtprop coverage maps: basic transmission loss, field strength or received power in
// every cell of a grid around a transmitter over an elevation model, and the files a
// planner opens (a georeferenced GeoTIFF, a PNG in a colour scale with a KML overlay and
// legend, and a preview picture over shaded relief).
//
// The grid is in the elevation model's coordinate system and units: cell (column c, row r)
// spans x in [origin_x + c * cell_x, origin_x + (c + 1) * cell_x) and y downwards from
// origin_y by cell_y per row, and its value is the prediction at the cell's centre.
//
// Two methods compute a map:
// - per_cell (the default, and the map's definition): a cell's value is the link from the
//   transmitter to the cell's centre, as terrain's predict_link (and `vtprop link --dem`)
//   gives it: one profile along the geodesic to the centre, predicted with the request's
//   heights, system, mode and levels; field strength and power follow from that loss in
//   double precision, rounded once to float.
// - radial (a preview): profiles along radials from the transmitter, each extracted once;
//   the prediction at a radial point uses the profile from the transmitter to that point
//   (the radial's prefix), and each cell takes the radial point nearest its centre. The
//   radial count and the point spacing follow from the cell size so that this point is
//   always within one cell of the centre (at most half a cell along and across the radial).
//   It never gives a value to a cell the per-cell method leaves without one.
//
// Cells the model cannot predict are nodata in every output: a cell whose centre is
// closer to the transmitter than half a profile interval (its nearest profile point is the
// transmitter's own), whose centre is outside the elevation model, or whose path leaves it
// or meets nodata.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vtprop/terrain.hpp"
#include "vtprop/vtprop.hpp"

namespace vtprop::coverage {

// ---------------------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------------------

// Bad input or an output that cannot be written; `what()` is one sentence naming what.
class CoverageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A map that would hold more memory at once than its request allows; `what()` gives the
// estimate and the limit.
class MemoryLimitError : public CoverageError {
 public:
  using CoverageError::CoverageError;
};

// ---------------------------------------------------------------------------------------
// Quantities
// ---------------------------------------------------------------------------------------

enum class Quantity : std::uint8_t {
  basic_loss,      // Lb, dB
  field_strength,  // E, dBuV/m
  received_power,  // Pr, dBm
  margin,          // Pr - the receiver's sensitivity, dB
};

// "loss" (or "lb"), "field" (or "e"), "power" (or "pr"), "margin"; nullopt for anything
// else.
std::optional<Quantity> parse_quantity(std::string_view name);
std::string_view quantity_name(Quantity quantity);  // "loss", "field", "power", "margin"
std::string_view quantity_unit(Quantity quantity);  // "dB", "dBuV/m", "dBm", "dB"
std::string_view quantity_title(Quantity quantity);  // "Basic transmission loss", ...

enum class PowerUnit : std::uint8_t { watt, kilowatt, dbw, dbm };

// What a given transmitter power is: radiated relative to an isotropic antenna (EIRP),
// relative to a half-wave dipole (ERP = EIRP - 2.15 dB), or delivered to the antenna
// (conducted; the EIRP adds the transmitting antenna's gain).
enum class PowerReference : std::uint8_t { eirp, erp, conducted };

struct Power {
  double value = 1.0;
  PowerUnit unit = PowerUnit::kilowatt;
  PowerReference reference = PowerReference::erp;
};

// "100W", "1.5kW", "50dBW", "80dBm" (case-insensitive unit, optional space). Throws
// CoverageError for an unknown unit, a non-number, or a power of zero or less in W or kW.
Power parse_power(std::string_view text, PowerReference reference);

// The power in dBW. Throws CoverageError for a non-finite value or, in W and kW, a
// value of zero or less.
double power_dbw(double value, PowerUnit unit);

// Whether a cell's value meets the threshold: E, Pr or the margin at least it, Lb at most it.
bool is_covered(Quantity quantity, double value, double threshold);

// ---------------------------------------------------------------------------------------
// The grid
// ---------------------------------------------------------------------------------------

struct Grid {
  double origin_x = 0, origin_y = 0;  // upper-left corner, in the elevation model's CRS
  double cell_x = 0, cell_y = 0;      // > 0; rows go towards smaller y
  int width = 0, height = 0;

  std::array<double, 6> geotransform() const {
    return {origin_x, cell_x, 0.0, origin_y, 0.0, -cell_y};
  }
  double centre_x(int column) const { return origin_x + (column + 0.5) * cell_x; }
  double centre_y(int row) const { return origin_y - (row + 0.5) * cell_y; }
  std::size_t cell_count() const { return std::size_t(width) * std::size_t(height); }
};

// The map's extent: a geodesic radius around the transmitter in metres (cells whose
// centre lies within it) or a box in the elevation model's CRS (min x, min y, max x,
// max y). The cell size is in CRS units; without one, the elevation model's pixel size. The
// grid's cell edges are aligned to the elevation model's pixel edges whenever the cell
// size divides them, so a map at the model's own grid has its cells on its pixels.
struct Extent {
  std::optional<double> radius_m;
  std::optional<std::array<double, 4>> box;
  std::optional<double> cell_size;
};

// ---------------------------------------------------------------------------------------
// The request and the map
// ---------------------------------------------------------------------------------------

enum class Method : std::uint8_t { radial, per_cell };
std::string_view method_name(Method method);  // "radial", "per-cell"

// The default limit on what a map's computation holds at once.
inline constexpr double kDefaultMemoryLimitMb = 2000.0;

// A part of the map's grid, in cells from its upper-left corner: a tile. A map of a window
// holds that window's cells only (its grid is the window's), each equal bit for bit to the
// same cell of the whole map: the radial plan and every radial's profile are the whole
// map's, whatever the window.
struct Window {
  int column = 0, row = 0;
  int width = 0, height = 0;
};

struct Request {
  GeoPoint transmitter{};
  float tx_height_agl_m = 30.0f;
  float rx_height_agl_m = 10.0f;
  SystemParameters system{};
  Variability variability{StatisticsMode::broadcast, false, false};
  float time_percent = 50.0f;
  float location_percent = 50.0f;
  float confidence_percent = 50.0f;

  Quantity quantity = Quantity::basic_loss;
  Power power{};              // field strength, received power and margin
  double tx_gain_dbi = 0.0;   // an omnidirectional transmitting antenna's (not with tx_antenna)
  double rx_gain_dbi = 0.0;   // the receivers' omnidirectional antenna
  // The transmitting antenna, applied toward every cell: its pattern and pointing (the
  // azimuth clockwise from true north, the tilt positive down).
  antenna::Pattern tx_antenna;
  antenna::Pointing tx_pointing;
  std::optional<double> rx_sensitivity_dbm;  // the margin's
  std::optional<double> threshold;  // in the quantity's unit

  Extent extent{};
  Method method = Method::per_cell;  // the map's definition; radial is a preview
  std::optional<Window> window;  // the whole grid when not given
  unsigned threads = 0;       // 0: every core
  ProfileOptions profile{};   // void filling; the per-cell method's spacing (0: the model's)
  // The most the computation may hold at once, in MB (1e6 bytes); see estimate_memory_bytes.
  double memory_limit_mb = kDefaultMemoryLimitMb;

  // Called now and then from the calling thread with the cells done and the total.
  std::function<void(std::size_t done, std::size_t total)> progress;
  // When given and set (from any thread), compute stops as soon as each of its threads has
  // finished the radial or row in hand, and throws CoverageError "the map was cancelled".
  const std::atomic<bool>* cancel = nullptr;
};

// The link budget of every cell's link: the power, the transmitting antenna (an
// omnidirectional tx_gain_dbi when no pattern is given), receivers with rx_gain_dbi and
// the sensitivity. A cell's field strength, received power or margin is the budget's
// value on the link to its centre (per cell) or to the nearest radial point (radial).
// Throws CoverageError for a gain given with a pattern, or a margin without a
// sensitivity.
LinkBudget link_budget_of(const Request& request);

// The radial geometry the radial method used (zero counts for the per-cell method).
struct RadialPlan {
  int radial_count = 0;         // evenly spaced azimuths from north, clockwise
  int points_per_radial = 0;    // including the transmitter's point
  double spacing_m = 0;         // between the points of a radial
  double cell_size_m = 0;       // the smallest cell side in metres over the whole grid
  double max_distance_m = 0;    // the radius, or the farthest corner cell centre of a box
};

struct Summary {
  std::size_t cells_in_extent = 0;
  std::size_t cells_computed = 0;
  std::size_t cells_nodata = 0;          // in the extent but not predictable
  std::size_t predictions = 0;           // model runs
  std::optional<double> covered_area_km2;
  std::optional<std::size_t> covered_cells;
  double seconds = 0;
  double cells_per_second = 0;           // cells computed per second of wall time
  unsigned threads = 0;
  // The cells whose prediction had each warning cause, by code (vtprop::WarningCause), in
  // the order of vtprop::warning_cause_codes(), the causes of no cell left out.
  std::vector<std::pair<std::string, std::size_t>> warning_causes;
};

inline constexpr float kNodata = -9999.0f;  // in every output and in Map::value

// A named point drawn on the preview (the sites of a network), a small dot when unnamed.
struct MapMarker {
  std::array<double, 2> xy{};  // in the CRS
  std::string name;
};

// A line drawn on the preview under the markers (a link between two sites).
struct MapLine {
  std::array<double, 2> from{}, to{};  // in the CRS
  std::array<std::uint8_t, 3> rgb{};
};

struct Map {
  Grid grid;
  std::string crs_wkt;
  bool geographic = true;        // the CRS's x, y are longitude, latitude in degrees
  Quantity quantity = Quantity::basic_loss;
  std::optional<double> threshold;
  GeoPoint transmitter{};
  int transmitter_column = -1;   // the cell holding the transmitter, -1 when outside
  int transmitter_row = -1;
  std::array<double, 2> transmitter_xy{};  // in the CRS
  double cell_width_m = 0, cell_height_m = 0;  // at the grid's centre
  std::array<double, 4> bounds_deg{};  // north, south, east, west of the grid's corners
  std::vector<float> value;      // row-major, kNodata where not predicted
  std::vector<float> warning;    // the model's warning level 0..4 of each cell, or kNodata
  Method method = Method::per_cell;
  RadialPlan plan;
  Summary summary;
  std::string title;             // for the preview and the KML
  std::vector<MapMarker> markers;  // drawn on the preview instead of the transmitter when given
  std::vector<MapLine> lines;      // drawn on the preview under the markers
  std::string note;                // the line under the preview; empty: the method and counts

  float at(int column, int row) const { return value[std::size_t(row) * grid.width + column]; }
};

// The whole grid a request covers over a terrain source (its window aside). Throws CoverageError for a zero or
// negative radius or cell size, a transmitter outside the source, an empty box, or a
// grid larger than 2^31 cells.
Grid make_grid(const TerrainSource& terrain, const Request& request);

// The cells of a request's whole grid (its window aside): all of them, those in the map
// (whose centre is within the radius; every cell of a box), and of these the ones whose
// centre is on the elevation model (inside the source's bounds), which are the cells the
// map computes. As make_grid, with one geodesic per cell; nothing is predicted.
struct CellCounts {
  std::size_t in_grid = 0;
  std::size_t in_extent = 0;
  std::size_t on_model = 0;
};
CellCounts count_cells(const TerrainSource& terrain, const Request& request);

// North, south, east and west, in degrees, of the four corners of the grid.
std::array<double, 4> corner_bounds_deg(const TerrainSource& terrain, const Grid& grid);

// The area of one cell of each row of the grid, km2, on the WGS84 ellipsoid for a
// longitude-latitude grid (a cell is bounded by meridians and parallels, whose rhumb polygon
// is exact), else the cell's plane area in the CRS's linear unit.
std::vector<double> row_cell_areas_km2(const Grid& grid, const std::string& crs_wkt);

// Computes the map (or the request's window of it). Throws CoverageError for bad requests
// (see make_grid; a window not inside the grid; a threshold that is not finite; more
// memory than the request's limit) and Error (from the library) for parameters no
// prediction can use.
Map compute(TerrainSource& terrain, const Request& request);

// The whole map of a request (its window aside) with everything but its values and
// counts: grid, georeferencing, transmitter, bounds, cell sizes, title, method and radial
// plan, for a writer that takes the map part by part. Throws as compute does.
Map map_header(TerrainSource& terrain, const Request& request);

// What computing `cells` cells with a method holds at once, in bytes (the radial method
// with its plan), checked against Request::memory_limit_mb before anything is allocated.
std::size_t estimate_memory_bytes(std::size_t cells, Method method, const RadialPlan& plan);
// Throws MemoryLimitError when that estimate is above the request's limit.
void check_memory(std::size_t cells, const RadialPlan& plan, const Request& request);

// ---------------------------------------------------------------------------------------
// Radial geometry (used by compute; public so it can be checked on its own)
// ---------------------------------------------------------------------------------------

// The radial count and spacing for cells no smaller than `cell_size_m` out to
// `max_distance_m`: the spacing is the cell size, and neighbouring radials are at most one
// cell apart at the farthest distance, so the nearest radial point to any point within
// reach is at most half a cell along and half a cell across, i.e. within 0.71 cell.
// The radial count is a multiple of 8, so mirrored cells use mirrored radials.
RadialPlan plan_radials(double cell_size_m, double max_distance_m);

// The radial and point nearest to a point at `distance_m` and `azimuth_deg` from the
// transmitter.
struct RadialIndex {
  int radial;
  int point;
};
RadialIndex nearest_radial_point(const RadialPlan& plan, double distance_m, double azimuth_deg);

// ---------------------------------------------------------------------------------------
// Outputs
// ---------------------------------------------------------------------------------------

struct Rgba {
  std::uint8_t r, g, b, a;
};

// Colour steps: class i covers [bounds[i], bounds[i + 1]) and is drawn in colours[i];
// values below the first bound take the first colour, at or above the last the last one.
// The colours run from weak signal (high loss) to strong signal for every quantity.
struct ColourScale {
  std::vector<double> bounds;
  std::vector<Rgba> colours;
  std::string unit;
  std::string title;
  // For categories (a network's sites, counts): class i's name in the legend, which then
  // lists the classes in their order; empty for a scale of value ranges.
  std::vector<std::string> labels;
  Rgba colour_of(double value) const;
};

// Round steps (1, 2, 5 or 10 times a power of ten) over values from `lowest` to
// `highest`, at most 12 classes; with a threshold, one bound falls on it.
ColourScale make_colour_scale(Quantity quantity, std::optional<double> threshold, double lowest,
                              double highest);
// The same over the map's values.
ColourScale make_colour_scale(const Map& map);

// The side of the GeoTIFF's square tiles, in cells: rows given to a MapWriter in whole
// multiples of it (from row 0) fill whole tiles, written and freed as they come.
inline constexpr int kTileCells = 256;

// The longest side of BASE.png with one pixel per cell; a larger map is drawn nearest-
// neighbour at this size (the KML overlays that picture).
inline constexpr int kLongestMapPicture = 8192;
// The longest side of the preview's map, in pixels.
inline constexpr int kLongestPreview = 900;

// The files of one map. Each is written under a temporary name beside its final one and
// renamed only when every file is complete; a failure removes the temporary files and
// leaves any earlier file of that name as it was.
struct OutputPaths {
  std::string geotiff;      // band 1 the quantity, band 2 the warning level; float32, tiled,
                            // DEFLATE, nearest-neighbour overviews of both bands
  std::string png;          // the map alone in the colour scale (see kLongestMapPicture)
  std::string legend_png;   // the colour steps with their unit
  std::string kml;          // GroundOverlay of png, ScreenOverlay of legend_png, transmitter
  std::string preview_png;  // map over shaded relief, legend, covered edge, north arrow, scale bar, title
  std::string cog;          // a Cloud-Optimized GeoTIFF copy of geotiff, where GDAL has the COG driver

  // base.tif, base.png, base-legend.png, base.kml, base-preview.png, base.cog.tif
  static OutputPaths from_base(const std::string& base);
  // The temporary names the files are written under (PATH.partial-PID), for a caller that
  // removes them when the process is interrupted.
  std::vector<std::string> temporaries() const;
};

// Ground elevation at every cell centre (NaN where the source has none), for a relief.
std::vector<float> sample_elevations(TerrainSource& terrain, const Grid& grid);

// Checks that every output's directory exists and accepts a new file, before any work.
// Throws CoverageError naming the first path that cannot be written.
void check_writable(const OutputPaths& paths);

// Writes a map's files part by part, so that no step holds the whole map: the GeoTIFF
// takes rows of cells as they are computed and frees them once written; the pictures are
// drawn from the finished GeoTIFF a strip of rows at a time (the preview and the relief
// under it at the preview's size). A destroyed writer that did not finish removes its
// temporary files. One thread at a time.
class MapWriter {
 public:
  // `header`: the whole map without values (map_header). Throws CoverageError.
  MapWriter(const Map& header, const OutputPaths& paths);
  MapWriter(const MapWriter&) = delete;
  MapWriter& operator=(const MapWriter&) = delete;
  ~MapWriter();

  // Rows first_row .. first_row + part.grid.height - 1 of the map, whole rows (a window
  // of the full width, as compute gives it); any order, each row once. Adds the part's
  // counts to the summary.
  void write_rows(int first_row, const Map& part);
  // The map's counts so far (its seconds, the sum of the parts').
  const Summary& summary() const;
  // Overviews, the COG copy, the pictures (the preview's relief from `relief`, a plain
  // background without it), then every file renamed to its final name. Throws
  // CoverageError.
  void finish(TerrainSource* relief);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A whole map's files at once (MapWriter with one part).
void write_outputs(const Map& map, TerrainSource* relief, const OutputPaths& paths);

// Files written under temporary names beside their final ones and renamed together once
// every one is complete; when any fails (or commit() is never reached) the temporary files
// are removed and earlier files of those names stay as they were.
class StagedFiles {
 public:
  StagedFiles() = default;
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;
  ~StagedFiles();
  // Calls write(temporary path) for a non-empty final path.
  void add(const std::string& final_path, const std::function<void(const std::string&)>& write);
  // Names a file of the set that this run does not write (a layer it has nothing for): an
  // earlier file of that name is removed on commit, so that the files left are the run's.
  // An empty path is ignored.
  void remove_on_commit(const std::string& final_path);
  // Renames every file to its final name, then removes the files named by
  // remove_on_commit. Throws CoverageError.
  void commit();

 private:
  std::vector<std::pair<std::string, std::string>> written_;  // temporary, final
  std::vector<std::string> stale_;
};

// How a KML file names an image: by file name when it sits beside the KML, else its path.
std::string kml_href(const std::string& kml, const std::string& image);
// Text with XML's five special characters escaped.
std::string xml_escape(std::string_view text);
// The opening of a KML document named `name` (escaped), up to its first element, and its end.
std::string kml_begin(std::string_view name);
inline constexpr char kKmlEnd[] = "</Document>\n</kml>\n";

// A float32 GeoTIFF of any bands over a grid held whole (a network's composites), each
// band with its description, unit and kNodata as its nodata value; tiled, DEFLATE.
struct GeotiffBand {
  std::string description;
  std::string unit;
  const std::vector<float>* values;
};
void write_geotiff_bands(const Grid& grid, const std::string& crs_wkt, const std::string& title,
                         std::span<const GeotiffBand> bands, const std::string& path);

// Pictures of a map held whole, in a given colour scale: the map alone (one pixel per cell,
// nodata transparent) and the preview over the relief `elevation_m` (one per cell, NaN for
// none; empty for a plain background), with the map's markers, lines and note.
void write_map_png(const Map& map, const ColourScale& scale, const std::string& path);
void write_preview_png(const Map& map, const ColourScale& scale, const std::vector<float>& elevation_m,
                       const std::string& path);

// The legend and the KML on their own, each to the given path directly.
void write_legend_png(const ColourScale& scale, const std::string& path);
void write_kml(const Map& map, const std::string& map_png_href, const std::string& legend_href,
               const std::string& path);

// A number as a message shows it: the shortest of %g's digits that reads back the same.
std::string number_text(double value);

// The lines of the summary printed after a map ("cells computed: ...").
std::string summary_text(const Map& map);

}  // namespace vtprop::coverage
