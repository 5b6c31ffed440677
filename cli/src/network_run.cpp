/*
 * Carries out the network, site-select and mesh subcommands on elevation data. Each run turns its
 * options into a request and site defaults, reads the site rows over those defaults, opens the
 * DEM, and hands the work to the vtprop::network functions. Site selection puts existing and
 * candidate sites on one grid, picks greedily among their covered cells, then feeds the chosen
 * sites to the same map writer that the network command uses. Library exceptions become FatalError
 * on the way out, while links that merely fail are reported singly and show in the exit status.
 */
#include "network_run.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <numeric>

#include "commands.hpp"
#include "map_request.hpp"
#include "numbers.hpp"
#include "site_file.hpp"
#include "vtprop/network.hpp"

namespace vtprop::cli {

namespace cv = vtprop::coverage;
namespace nw = vtprop::network;

namespace {

// The request of the shared options, and the defaults of a site row that leaves a column
// out.
struct Setup {
  // Its site list is still empty after make_setup; the run functions fill it, since reading the
  // rows needs the defaults below.
  nw::Request request;
  nw::Site defaults;
};

// Builds the request first, then derives the site defaults from it, so that shared options such as
// the heights reach the rows. A NaN radius_m means not given and leaves the radius of default_site
// in place.
Setup make_setup(const NetworkOptions& o, double radius_m) {
  Setup s;
  s.request.base = make_map_request(o.map);
  // NaN marks an option that was not given; the request then keeps its own noise floor.
  if (!std::isnan(o.noise_floor_dbm)) s.request.noise_floor_dbm = o.noise_floor_dbm;
  if (o.tile_size) {
    if (*o.tile_size < 1) throw FatalError("--tile-size: at least one cell");
    s.request.tile_size = *o.tile_size;
  }
  s.defaults = nw::default_site(s.request.base);
  nw::Site& d = s.defaults;
  if (!std::isnan(radius_m)) {
    // NaN has been ruled out above, so this refuses zero, negative and infinite radii.
    if (!(radius_m > 0) || !std::isfinite(radius_m)) throw FatalError("the default radius must be above 0 m");
    d.radius_m = radius_m;
  }
  return s;
}

// One line for the sites whose receiving antenna columns a map does not use (its receivers
// have --rx-gain-dbi; vtprop mesh uses them).
void warn_antennas(const std::string& command, const std::vector<nw::Site>& sites) {
  std::size_t count = 0;
  const nw::Site* first = nullptr;
  // Walks the whole list for the count but remembers just the first such site, so that a long file
  // gives one line and still a row to look at.
  for (const nw::Site& s : sites)
    if (s.rx_antenna.given()) {
      if (!first) first = &s;
      ++count;
    }
  if (!first) return;
  diagnostic(command, "warning: " + std::to_string(count) + (count == 1 ? " site gives" : " sites give") +
                          " receiving antenna columns (first: " + first->id + ", row " + std::to_string(first->row) +
                          ") that a map does not use: its receivers have --rx-gain-dbi (vtprop mesh uses them)");
}

// Each problem of a bad site row as a diagnostic line of the subcommand.
BadRowReport report_to(const std::string& command) {
  // Captures the name by value: the returned function outlives the argument, which is a temporary
  // string at the call sites.
  return [command](const std::string& line) { diagnostic(command, line); };
}

// Limits the block cache before the source is opened, so that the limit already holds for the
// first reads. A failure to open is reported under the option's name.
TerrainSource open_dem(const std::string& path) {
  keep_gdal_cache_small();
  try {
    return TerrainSource::open(path);
  } catch (const std::exception& e) {
    throw FatalError("--dem: " + std::string(e.what()));
  }
}

// The area of the cells where `covered` holds, km2.
double area_km2(const cv::Grid& grid, const std::string& crs_wkt, const std::function<bool(std::size_t)>& covered) {
  // One area per grid row, as cells of a row share theirs. With cells numbered row by row, i /
  // width is the row: at a width of 100, cell 250 lies in row 2, counted from 0.
  const std::vector<double> row_area = cv::row_cell_areas_km2(grid, crs_wkt);
  double sum = 0;
  for (std::size_t i = 0; i < grid.cell_count(); ++i)
    if (covered(i)) sum += row_area[i / std::size_t(grid.width)];
  return sum;
}

// Called before the DEM is opened, so that a path that cannot be written ends the run before the
// long computation rather than after it.
void check_network_outputs(const nw::OutputPaths& paths) {
  for (const std::string& p : {paths.geotiff, paths.kml, paths.site_table}) {
    // check_writable takes the path set of a single map, so each path is tried alone in the
    // geotiff slot of a fresh probe.
    cv::OutputPaths probe;
    probe.geotiff = p;
    try {
      cv::check_writable(probe);
    } catch (const std::exception& e) {
      throw FatalError(e.what());
    }
  }
}

// Computes and writes the network map, prints its summary.
void network_outputs(TerrainSource& dem, const nw::Request& request, const nw::OutputPaths& paths, bool quiet,
                     const std::string& command) {
  ProgressLine progress(!quiet, command);
  // A copy, because the callback set next refers to the local progress line and must not remain in
  // the caller's request. Being declared after the line, the copy is also destroyed before it.
  nw::Request r = request;
  r.base.progress = [&](std::size_t done, std::size_t total) { progress.show(done, total); };
  try {
    const nw::NetworkMap map = nw::compute(dem, r);
    // Cleared before anything is printed, or the summary would mix with the progress line on a
    // terminal.
    progress.clear();
    nw::write_outputs(r, map, nw::site_markers(dem, r), cv::sample_elevations(dem, map.grid), paths);
    std::size_t enabled = 0, served = 0;
    for (const nw::Site& s : r.sites) enabled += s.enabled;
    // A cell counts as served when its best_server value is above 0; zero, negative and NaN values
    // do not count.
    for (const float v : map.bands.best_server) served += v > 0;
    std::printf("sites: %zu (%zu enabled)\ngrid: %d x %d cells\ncells with a best server: %zu\n", r.sites.size(),
                enabled, map.grid.width, map.grid.height, served);
    // Without a threshold no cell can be called covered, so the area line is left out.
    if (map.threshold) {
      const double km2 = area_km2(map.grid, map.crs_wkt, [&](std::size_t i) { return map.bands.overlap[i] >= 1; });
      std::printf("covered area (at least one site): %.2f km2\n", km2);
    }
    std::printf("interference: co-channel only (sites on the same channel, or at the same frequency without one)\n");
  } catch (const cli::FatalError&) {
    // Passed on unchanged ahead of the general handler; the destructor of the progress line clears
    // it on this path.
    throw;
  } catch (const std::exception& e) {
    progress.clear();
    throw FatalError(e.what());
  }
}

// Writes one row for each link, including failed ones, whose value and rank stay empty. rows[k]
// belongs to links[k], and link.site is an index into request.sites, so neither list may be
// reordered or filtered alone.
int receiver_table(TerrainSource& dem, const nw::Request& request, const NetworkOptions& o) {
  if (o.receiver.size() != 2) throw FatalError("--receiver takes LAT,LON");
  const GeoPoint rx{o.receiver[0], o.receiver[1]};
  // Written as !(x <= limit) so that NaN is refused too. Longitudes up to 360 either way are
  // accepted, so 350 and -10 both pass.
  if (!(std::abs(rx.lat_deg) <= 90) || !(std::abs(rx.lon_deg) <= 360))
    throw FatalError("--receiver: not a position");
  std::vector<nw::ReceiverLink> links;
  try {
    links = nw::links_to_receiver(dem, request, rx);
  } catch (const std::exception& e) {
    throw FatalError(e.what());
  }
  const cv::Quantity q = request.base.quantity;
  const std::vector<nw::ReceiverRow> rows = nw::receiver_table(request, links);
  Output output(o.map.output.empty() ? "-" : o.map.output);
  RowWriter writer(TableFormat::csv, {"site_id", "value", "unit", "rank", "best", "c_over_i_db"});
  std::string text = writer.header();
  int failed = 0;
  for (std::size_t k = 0; k < links.size(); ++k) {
    const nw::ReceiverLink& link = links[k];
    const nw::Site& site = request.sites[link.site];
    writer.begin(text);
    writer.text(site.id);
    if (link.value) writer.number(*link.value);
    else writer.empty();
    writer.text(cv::quantity_unit(q));
    if (link.value) writer.integer(rows[k].rank);
    else writer.empty();
    writer.text(rows[k].rank == 1 ? "true" : "false");
    const std::optional<float>& ci = rows[k].c_over_i_db;
    if (ci) writer.number(*ci);
    else writer.empty();
    writer.end();
    // A failed link does not stop the table: its reason goes out as a diagnostic, and the count
    // decides the exit status at the end.
    if (!link.value) {
      ++failed;
      diagnostic("network", "site " + site.id + " (row " + std::to_string(site.row) + "): " + link.failure);
    }
  }
  // The rows are gathered in memory and written in one go, so an exception in the loop leaves no
  // half table behind it.
  output.write(text);
  output.close();
  return failed ? kExitRowsFailed : kExitSuccess;
}

}  // namespace

// Checks run from cheap to costly: options, site rows, output paths, and then the DEM. The
// receiver branch returns before --output is demanded, since its table can go to standard output.
int run_network(const NetworkOptions& o) {
  Setup setup = make_setup(o, o.map.radius_m);
  setup.request.sites = read_site_file(o.sites, o.format, setup.defaults, report_to("network"));
  warn_antennas("network", setup.request.sites);
  // Disabled rows stay in the list, so a file can have rows and still leave nothing to compute.
  if (std::none_of(setup.request.sites.begin(), setup.request.sites.end(), [](const nw::Site& s) { return s.enabled; }))
    throw FatalError(o.sites + ": no enabled site");
  if (!o.receiver.empty()) {
    TerrainSource dem = open_dem(o.map.dem);
    return receiver_table(dem, setup.request, o);
  }
  if (o.map.output.empty()) throw FatalError("--output is required for a map (or give --receiver)");
  const nw::OutputPaths paths = nw::OutputPaths::from_base(o.map.output);
  check_network_outputs(paths);
  setup.request.keep_site_maps = o.keep_site_maps;
  TerrainSource dem = open_dem(o.map.dem);
  network_outputs(dem, setup.request, paths, o.map.quiet, "vtprop network");
  return kExitSuccess;
}

// Selects among candidates in stages: settle the defaults, gather the candidates, compute the
// covered cells of each site on one grid, choose, then write the ranking, pictures and network
// maps. The later stages refer to candidates by index, so their list must not change once the ids
// have been resolved.
int run_site_select(const SiteSelectOptions& o) {
  // The time printed for the candidate maps counts from here, so it includes reading the site
  // files and opening the DEM.
  const auto start = std::chrono::steady_clock::now();
  const double default_radius = !std::isnan(o.candidate_radius_m) ? o.candidate_radius_m : o.network.map.radius_m;
  Setup setup = make_setup(o.network, default_radius);
  if (o.k < 0) throw FatalError("-k: not negative");
  const bool by_count = o.k > 0, by_share = !std::isnan(o.target_share);
  // Equal flags mean both or neither was given. As -k 0 counts as not given, it needs
  // --target-share beside it.
  if (by_count == by_share) throw FatalError("give -k or --target-share");
  if (by_share && !(o.target_share > 0 && o.target_share <= 1))
    throw FatalError("--target-share: a share above 0 and at most 1");
  if (!setup.request.base.threshold) throw FatalError("--threshold is needed: it defines a covered cell");
  if (o.network.map.output.empty()) throw FatalError("--output is required");

  // Existing sites with the network's defaults; candidates with the template's.
  nw::Site candidate_defaults = setup.defaults;
  if (!o.candidate_template.empty()) {
    // The template is itself read over the network's defaults, so a column it leaves out falls
    // back to those, and a candidate row in turn falls back to the template.
    const std::vector<nw::Site> t = read_site_file(o.candidate_template, "", setup.defaults, report_to("site-select"));
    if (t.size() != 1) throw FatalError(o.candidate_template + ": a template holds one site row");
    candidate_defaults = t[0];
    // Set again after the template is read, so that the option wins over a radius_m column of the
    // template.
    if (!std::isnan(o.candidate_radius_m)) candidate_defaults.radius_m = o.candidate_radius_m;
  }
  std::vector<nw::Site> existing;
  if (!o.existing.empty()) existing = read_site_file(o.existing, o.network.format, setup.defaults, report_to("site-select"));
  TerrainSource dem = open_dem(o.network.map.dem);
  std::vector<nw::Site> candidates;
  const bool generated = !std::isnan(o.candidate_step_m);
  // True in both wrong cases: a step with a site file (true == true), and neither of them (false
  // == false).
  if (generated == !o.network.sites.empty())
    throw FatalError("give the candidates as a site file or --candidate-step-m, not both or neither");
  if (generated) {
    std::optional<std::array<double, 4>> box;
    if (!o.candidate_box.empty()) {
      if (o.candidate_box.size() != 4) throw FatalError("--candidate-box takes MINX,MINY,MAXX,MAXY");
      box = std::array<double, 4>{o.candidate_box[0], o.candidate_box[1], o.candidate_box[2], o.candidate_box[3]};
    }
    // Generated candidates have no row of their own to give a radius, so the defaults must hold
    // one. The negated test refuses NaN as well.
    if (!(candidate_defaults.radius_m > 0))
      throw FatalError("generated candidates need --candidate-radius-m (or --radius-m, or a template's radius_m)");
    std::vector<GeoPoint> points;
    try {
      points = nw::grid_candidates(dem, box, o.candidate_polygon, o.candidate_step_m, o.highest_point);
    } catch (const std::exception& e) {
      throw FatalError(e.what());
    }
    for (std::size_t k = 0; k < points.size(); ++k) {
      nw::Site s = candidate_defaults;
      // Ids count from 1 in the order of the points, so `--must-include C3` names the third one,
      // points[2].
      s.id = "C" + std::to_string(k + 1);
      s.row = long(k) + 1;
      s.position = points[k];
      // Set outright, because the copied template row may be disabled and the candidate would then
      // be dropped below.
      s.enabled = true;
      candidates.push_back(s);
    }
  } else {
    candidates = read_site_file(o.network.sites, o.network.format, candidate_defaults, report_to("site-select"));
  }
  // Must come before any index is taken: the goal, covered_by and the selection steps refer to
  // positions in this list. It also means that a disabled candidate cannot be named in
  // --must-include.
  candidates.erase(std::remove_if(candidates.begin(), candidates.end(), [](const nw::Site& s) { return !s.enabled; }),
                   candidates.end());
  if (candidates.empty()) throw FatalError("no candidate");
  warn_antennas("site-select", candidates);
  warn_antennas("site-select", existing);
  // The first match wins if two candidates share an id. An unknown id is fatal rather than
  // ignored, so a typing error cannot quietly change the selection.
  const auto index_of = [&](const std::string& id) {
    for (std::size_t k = 0; k < candidates.size(); ++k)
      if (candidates[k].id == id) return k;
    throw FatalError("no candidate has site_id \"" + id + "\"");
  };
  nw::SelectionGoal goal;
  for (const std::string& id : o.must_include) goal.must_include.push_back(index_of(id));
  for (const std::string& id : o.must_exclude) goal.must_exclude.push_back(index_of(id));

  // One grid over the candidates and the existing sites.
  nw::Request all = setup.request;
  // The order matters: the loop over the computed cells tells existing sites from candidates by k
  // < existing.size().
  all.sites = existing;
  all.sites.insert(all.sites.end(), candidates.begin(), candidates.end());
  cv::Grid grid;
  try {
    // With one grid for every site, cell i is the same place in each set, which is what allows the
    // sets to be united and compared.
    grid = nw::network_grid(dem, all);
  } catch (const std::exception& e) {
    throw FatalError(e.what());
  }
  const std::size_t cells = grid.cell_count();
  ProgressLine progress(!o.network.map.quiet, "vtprop site-select");
  // covered_by[c] belongs to candidates[c]; existing sites go into the single set `covered`
  // instead.
  std::vector<nw::CellSet> covered_by;
  nw::CellSet covered(cells), with_value(cells);
  try {
    // Within this block `cells` is the list of sets per site and hides the cell count of the same
    // name outside.
    std::vector<nw::SiteCells> cells = nw::all_site_cells(dem, all, grid, [&](std::size_t done, std::size_t total) {
      progress.show(done, total, "sites");
    });
    for (std::size_t k = 0; k < cells.size(); ++k) {
      // Skips disabled existing sites. Candidates are all enabled by now, so none is skipped and
      // covered_by stays in step with their list.
      if (!all.sites[k].enabled) continue;
      with_value.unite(cells[k].with_value);
      if (k < existing.size()) covered.unite(cells[k].covered);
      else covered_by.push_back(std::move(cells[k].covered));
    }
  } catch (const std::exception& e) {
    progress.clear();
    throw FatalError(e.what());
  }
  progress.clear();
  const auto maps_done = std::chrono::steady_clock::now();

  const std::vector<double> row_area = cv::row_cell_areas_km2(grid, dem.crs_wkt());
  std::vector<double> area(cells);
  // Spreads the area of each row over its cells, because gain_of and the selection take one weight
  // per cell.
  for (std::size_t i = 0; i < cells; ++i) area[i] = row_area[i / std::size_t(grid.width)];
  std::vector<double> weight;
  if (!o.weight.empty()) {
    try {
      weight = nw::weights_from_raster(o.weight, grid, dem.crs_wkt());
    } catch (const std::exception& e) {
      throw FatalError("--weight: " + std::string(e.what()));
    }
  }
  // What the selection maximises: the raster's counts if --weight was given, otherwise km2. The
  // totals, gains and shares below are in this unit.
  const std::vector<double>& objective = weight.empty() ? area : weight;
  const nw::CellSet none(cells);
  // Measured against an empty set, the gain is the full weight of the cells, here of those where
  // at least one enabled site has a value.
  const double total = nw::gain_of(with_value, none, objective);
  const double existing_weight = nw::gain_of(covered, none, objective);
  // Shares are of the weight of the cells with a value.
  const auto share_of = [total](double w) { return total > 0 ? w / total : 0.0; };
  if (by_count) goal.count = std::size_t(o.k);
  else goal.target_weight = o.target_share * total - existing_weight;
  const std::vector<nw::SelectionStep> steps = nw::select_greedy(covered_by, objective, covered, goal);
  const auto selected = std::chrono::steady_clock::now();

  // The ranked table.
  Output table(o.network.map.output + "-ranking.csv");
  RowWriter writer(TableFormat::csv, {"rank", "site_id", "lat_deg", "lon_deg", "gain_area_km2", "gain_weight",
                                      "cumulative_share", "runner_up_site_id", "runner_up_gain_weight"});
  std::string text = writer.header();
  nw::CellSet so_far = covered;
  double cumulative = existing_weight;
  // Starts with the existing sites alone, so the plot has one point more than there are steps.
  // These values are percentages, while the table gives fractions of 1.
  std::vector<double> share{100.0 * share_of(existing_weight)};
  nw::Request chosen = setup.request;
  chosen.sites = existing;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const nw::SelectionStep& step = steps[k];
    const nw::Site& site = candidates[step.candidate];
    // Has to be taken before the set is united on the next line, or the site would be measured
    // against its own cells and gain nothing. It is in km2 even when --weight makes step.gain a
    // count.
    const double gain_area = nw::gain_of(covered_by[step.candidate], so_far, area);
    so_far.unite(covered_by[step.candidate]);
    cumulative += step.gain;
    share.push_back(100.0 * share_of(cumulative));
    writer.begin(text);
    writer.integer(long(k) + 1);
    writer.text(site.id);
    writer.number_double(site.position.lat_deg);
    writer.number_double(site.position.lon_deg);
    writer.number_double(gain_area);
    writer.number_double(step.gain);
    writer.number_double(share_of(cumulative));
    if (step.runner_up) {
      writer.text(candidates[*step.runner_up].id);
      writer.number_double(step.runner_up_gain);
    } else {
      writer.empty();
      writer.empty();
    }
    writer.end();
    // With 2 existing sites, the first chosen one stands third and becomes row 3 below; rows kept
    // from separate files could coincide.
    chosen.sites.push_back(site);
  }
  table.write(text);
  table.close();
  // The chosen network: the existing sites, then the chosen ones in their rank order.
  for (std::size_t k = 0; k < chosen.sites.size(); ++k) chosen.sites[k].row = long(k) + 1;
  try {
    nw::write_share_plot(share, "Covered share against sites chosen", o.network.map.output + "-share.png");
    // The candidates on the relief, the chosen ones numbered by rank, over the cells covered.
    std::vector<cv::MapMarker> markers;
    // A chosen candidate appears twice among the markers: here without a label, and again below
    // with its rank.
    for (const nw::Site& c : candidates) markers.push_back({dem.from_geographic(c.position), ""});
    for (const nw::Site& e : existing) markers.push_back({dem.from_geographic(e.position), e.id});
    for (std::size_t k = 0; k < steps.size(); ++k)
      markers.push_back({dem.from_geographic(candidates[steps[k].candidate].position), std::to_string(k + 1)});
    // A mask dressed as a map so that the preview writer can draw it: covered cells hold 1, the
    // others nodata. The quantity set here does not describe these values.
    cv::Map m;
    m.grid = grid;
    m.crs_wkt = dem.crs_wkt();
    m.quantity = cv::Quantity::received_power;
    m.value.assign(cells, cv::kNodata);
    for (std::size_t i = 0; i < cells; ++i)
      if (so_far.test(i)) m.value[i] = 1.0f;
    m.markers = markers;
    m.title = std::to_string(steps.size()) + " sites chosen of " + std::to_string(candidates.size()) + " candidates";
    const std::array<double, 2> size = nw::cell_size_m(dem, grid);
    m.cell_width_m = size[0];
    m.cell_height_m = size[1];
    m.summary.cells_in_extent = cells;
    m.summary.cells_computed = with_value.count();
    m.summary.cells_nodata = cells - m.summary.cells_computed;
    cv::ColourScale scale;
    scale.title = "Covered";
    scale.unit = "chosen and existing sites";
    // A single class around the mask's value: 1 lies between 0.5 and 1.5 and takes the one colour.
    scale.bounds = {0.5, 1.5};
    scale.colours = {cv::Rgba{40, 120, 220, 255}};
    scale.labels = {"covered"};
    cv::write_preview_png(m, scale, cv::sample_elevations(dem, grid), o.network.map.output + "-candidates-preview.png");
  } catch (const std::exception& e) {
    throw FatalError(e.what());
  }
  const double maps_s = std::chrono::duration<double>(maps_done - start).count();
  const double select_s = std::chrono::duration<double>(selected - maps_done).count();
  std::printf("candidates: %zu, existing sites: %zu, chosen: %zu\n", candidates.size(), existing.size(), steps.size());
  std::printf("covered share of the existing sites: %.4f\n", share_of(existing_weight));
  std::printf("covered share: %.4f (of the weight of the %zu cells with a value)\n", share_of(cumulative),
              with_value.count());
  std::printf("time: %.2f s for the candidate maps, %.3f s for the selection\n", maps_s, select_s);
  // With neither existing nor chosen sites there is no network to map; the ranking and the
  // pictures have been written by then.
  if (chosen.sites.empty()) return kExitSuccess;
  network_outputs(dem, chosen, nw::OutputPaths::from_base(o.network.map.output), o.network.map.quiet,
                  "vtprop site-select");
  return kExitSuccess;
}

// Predicts the links between sites and writes the table first, then the KML and the picture, so
// the table is already out if a picture fails. A failed link keeps its row and makes the exit
// status kExitRowsFailed.
int run_mesh(const MeshOptions& o) {
  NetworkOptions n;
  n.map = o.map;
  // A mesh has no radius option, so 1.0 merely gives the defaults a valid value; the picture sets
  // radii of its own further down.
  Setup setup = make_setup(n, 1.0);
  if (!std::isnan(o.rx_sensitivity_dbm)) setup.defaults.rx_sensitivity_dbm = o.rx_sensitivity_dbm;
  setup.request.sites = read_site_file(o.sites, o.format, setup.defaults, report_to("mesh"));
  std::size_t enabled = 0;
  for (const nw::Site& s : setup.request.sites) enabled += s.enabled;
  // Counts enabled rows only, since a link needs two ends. Disabled rows stay in the list, and
  // link.tx and link.rx are indices into it.
  if (enabled < 2) throw FatalError(o.sites + ": a mesh needs two enabled sites");
  TerrainSource dem = open_dem(o.map.dem);
  std::vector<nw::MeshLink> links;
  try {
    links = nw::mesh(dem, setup.request, setup.request.base.threads);
  } catch (const std::exception& e) {
    throw FatalError(e.what());
  }
  const std::string out_path = o.map.output.empty() ? "-" : o.map.output;
  Output output(out_path);
  RowWriter writer(choose_format(o.output_format, out_path, TableFormat::csv),
                   {"tx_site_id", "rx_site_id", "distance_km", "frequency_mhz", "loss_db", "eirp_toward_rx_dbw",
                    "tx_gain_toward_rx_dbi", "rx_gain_toward_tx_dbi", "rx_power_dbm", "field_dbuv_m",
                    "margin_db", "availability_percent", "fresnel_ratio", "fresnel_worst_km", "warning_level"});
  std::string text = writer.header();
  int failed = 0;
  for (const nw::MeshLink& link : links) {
    const nw::Site& tx = setup.request.sites[link.tx];
    const nw::Site& rx = setup.request.sites[link.rx];
    writer.begin(text);
    writer.text(tx.id);
    writer.text(rx.id);
    writer.number_double(link.distance_km);
    writer.number(tx.frequency_mhz);
    if (!link.result) {
      // Keeps the row as wide as the header: the 4 columns already written and these 11 make its
      // 15. A new result column has to be counted here too.
      for (int k = 0; k < 11; ++k) writer.empty();
      writer.end();
      ++failed;
      diagnostic("mesh", tx.id + " to " + rx.id + ": " + link.failure);
      continue;
    }
    const LinkResult& r = *link.result;
    const BudgetResult& b = *r.budget;
    writer.number(r.loss.at(0, 0, 0));
    writer.number(b.eirp_toward_rx_dbw);
    writer.number(b.tx_gain_toward_rx_dbi);
    writer.number(b.rx_gain_toward_tx_dbi);
    writer.number(b.rx_power_dbm.at(0));
    writer.number(b.field_dbuv_m.at(0));
    // An empty list leaves the column blank, as does an availability that is not finite, so no row
    // shifts its later columns.
    if (b.margin_db.empty()) writer.empty();
    else writer.number(b.margin_db[0]);
    if (b.availability_percent.empty() || !std::isfinite(b.availability_percent[0])) writer.empty();
    else writer.number(b.availability_percent[0]);
    if (b.fresnel) {
      writer.number(b.fresnel->ratio);
      writer.number(b.fresnel->worst_km);
    } else {
      writer.empty();
      writer.empty();
    }
    writer.integer(static_cast<long long>(r.warning.level));
    writer.end();
  }
  output.write(text);
  output.close();
  try {
    // Each writer gets the path to write to as `t`. The commit comes last, so an exception before
    // it skips it for the KML and the picture together.
    cv::StagedFiles files;
    files.add(o.kml, [&](const std::string& t) { nw::write_mesh_kml(setup.request, links, t); });
    if (!o.plot.empty()) {
      // The relief of the sites' box with a margin of a tenth of its size each side.
      nw::Request around = setup.request;
      double radius = 0;
      // A tenth of the longest link, in metres: 25 km gives 2500 m. The floor of 1000 m below
      // takes over for links under 10 km.
      for (const nw::MeshLink& l : links) radius = std::max(radius, l.distance_km * 1000.0 / 10.0);
      // Changes the copy only; the links and pictures are still written with the radii of
      // setup.request.
      for (nw::Site& s : around.sites) s.radius_m = std::max(radius, 1000.0);
      const cv::Grid whole = nw::network_grid(dem, around);
      cv::Grid grid = whole;
      // At most about 1000 cells a side for the picture.
      const int step = std::max(1, std::max(whole.width, whole.height) / 1000);
      // Coarser cells over the same area, with the counts rounded up so that no edge is lost. A
      // grid of 3500 x 2100 has a step of 3 and becomes 1167 x 700, where 1167 * 3 = 3501 still
      // spans the width.
      grid.cell_x *= step, grid.cell_y *= step;
      grid.width = (whole.width + step - 1) / step, grid.height = (whole.height + step - 1) / step;
      files.add(o.plot, [&](const std::string& t) {
        nw::write_mesh_png(dem, setup.request, links, grid, cv::sample_elevations(dem, grid), t);
      });
    }
    files.commit();
  } catch (const std::exception& e) {
    throw FatalError(e.what());
  }
  return failed ? kExitRowsFailed : kExitSuccess;
}

}  // namespace vtprop::cli
