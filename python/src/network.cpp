// Networks of sites and site selection over a terrain source: the whole network map, or its
// pieces (the grid, one site's tile, the composition of tiles, a site's covered cells, the
// greedy choice) that the distributed version spreads over a cluster.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "bindings.hpp"
#include "convert.hpp"
#include "commands.hpp"
#include "site_file.hpp"
#include "vtprop/network.hpp"

namespace vtprop::python {
namespace {

namespace cv = vtprop::coverage;
namespace nw = vtprop::network;

// The request of a network: the sites (the text of a site file, CSV or JSON Lines, with the
// directory of its relative pattern files) and the options of coverage_map, with
// `radius_m` the reach of a site whose row gives none and `noise_floor_dbm`, `tile_size`.
nw::Request network_request(const std::string& sites, const std::string& format, const std::string& directory,
                            py::kwargs options) {
  // Returned complete: base options first, then the defaults derived from them, then the sites
  // read with those defaults. Every site function calls this anew, so a site index means the same
  // site only between calls given the same text.
  nw::Request r;
  // Held aside because the default site it belongs to can be made only after the base request.
  std::optional<double> radius;
  // This key and the next two are removed from the dict once read, so that coverage_request below
  // receives only its own options. None counts as not given, but the key is removed all the same.
  if (options.contains("radius_m")) {
    if (!options["radius_m"].is_none()) radius = to_double(options["radius_m"], "radius_m");
    PyDict_DelItemString(options.ptr(), "radius_m");
  }
  // Left alone when absent or None, so the value that a new Request starts with applies.
  if (options.contains("noise_floor_dbm")) {
    if (!options["noise_floor_dbm"].is_none()) r.noise_floor_dbm = to_double(options["noise_floor_dbm"], "noise_floor_dbm");
    PyDict_DelItemString(options.ptr(), "noise_floor_dbm");
  }
  if (options.contains("tile_size")) {
    // Checked here, before any terrain is opened: a size of 0 or less could not divide the grid
    // into tiles.
    r.tile_size = options["tile_size"].cast<int>();
    if (r.tile_size < 1) throw_value_error("tile_size", "tile_size must be at least 1 cell");
    PyDict_DelItemString(options.ptr(), "tile_size");
  }
  // Must come after the removals above. The positions of a network come from its sites, so plain
  // zeros are passed for the two leading arguments.
  r.base = coverage_request(py::float_(0.0), py::float_(0.0), options);
  // Set after the options are read, so a network uses this method whatever they said.
  r.base.method = cv::Method::per_cell;
  // The default site is derived from the finished base; the two explicit values below then
  // override it. Order matters, since a later assignment wins.
  nw::Site defaults = nw::default_site(r.base);
  // as vtprop mesh --rx-sensitivity-dbm: the sensitivity of a site whose row gives none
  if (r.base.rx_sensitivity_dbm) defaults.rx_sensitivity_dbm = *r.base.rx_sensitivity_dbm;
  if (radius) defaults.radius_m = *radius;
  // The reader takes a file: the text goes through an anonymous temporary one.
  std::unique_ptr<std::FILE, decltype(&std::fclose)> in(std::tmpfile(), &std::fclose);
  // The null test comes first, so the write is tried only on an open file. The flush brings out a
  // failure, such as a full disk, that a buffered write alone would not show. The unique_ptr
  // closes the file on every way out, and tmpfile removes it on closing.
  if (!in || std::fwrite(sites.data(), 1, sites.size(), in.get()) != sites.size() || std::fflush(in.get()) != 0)
    throw std::runtime_error("cannot hold the sites in a temporary file");
  // After writing, the position is at the end; without going back, the reader would find no text.
  // C also requires a repositioning or a flush between writing and reading one stream.
  std::rewind(in.get());
  // Catches the reader's own error type, which belongs to the command line, and hands its message
  // to Python as a ValueError.
  try {
    // Relative pattern files are looked up from `directory`, as the temporary file has no useful
    // place of its own. Exactly "jsonl" selects JSON Lines; other words are read as CSV.
    r.sites = cli::read_sites(in.get(), "sites", directory,
                              format == "jsonl" ? cli::TableFormat::jsonl : cli::TableFormat::csv, defaults);
  } catch (const cli::FatalError& e) {
    throw py::value_error(e.what());
  }
  return r;
}

// The order of these six numbers is a contract with grid_of: Python receives this tuple from one
// call and passes it back to the next.
py::tuple grid_tuple(const cv::Grid& g) {
  return py::make_tuple(g.origin_x, g.origin_y, g.cell_x, g.cell_y, g.width, g.height);
}

// The inverse of grid_tuple. Width and height arrive as doubles because all six share one array; a
// double holds any int exactly, so the round trip loses nothing.
cv::Grid grid_of(const std::array<double, 6>& v) {
  cv::Grid g;
  g.origin_x = v[0], g.origin_y = v[1], g.cell_x = v[2], g.cell_y = v[3];
  g.width = int(v[4]), g.height = int(v[5]);
  return g;
}

// Takes the four numbers in the order column, row, width, height, the order in which _network_grid
// lists its tiles, so a tile can be passed back unchanged.
cv::Window window_of(const std::array<int, 4>& w) { return {w[0], w[1], w[2], w[3]}; }

// A band as a 2-D array, NaN where it has no value.
py::array_t<float> band_array(const std::vector<float>& band, const cv::Grid& g) {
  // The memory is not preset; the loop fills it, which needs a band with one value for each of the
  // grid's width * height cells.
  py::array_t<float> out({py::ssize_t(g.height), py::ssize_t(g.width)});
  float* o = out.mutable_data();
  // Cells run row by row: on a grid 4 wide, cell 9 is row 2, column 1. The comparison is exact
  // because a missing value is stored as the marker itself, not computed.
  for (std::size_t i = 0; i < band.size(); ++i) o[i] = band[i] == cv::kNodata ? NAN : band[i];
  return out;
}

// The Python form of a finished map, shared by the direct computation and the composer so that
// both return the same keys. The request must be the one the map was made from, as sites are
// matched by position.
py::dict map_dict(const nw::Request& request, const nw::NetworkMap& map) {
  py::dict bands;
  // The pointers must stand in the order of kBandNames, which supplies the keys below; a swap
  // would compile and give a band the wrong name.
  const std::vector<float>* b[7] = {&map.bands.best_server, &map.bands.best, &map.bands.second, &map.bands.overlap,
                                    &map.bands.c_over_i_db, &map.bands.sinr_db, &map.bands.warning};
  for (int k = 0; k < 7; ++k) bands[nw::kBandNames[k]] = band_array(*b[k], map.grid);
  py::list sites;
  // Disabled sites are listed too, marked by `enabled`, so the list has the same indices as the
  // request.
  for (std::size_t s = 0; s < request.sites.size(); ++s) {
    const nw::SiteStatistics& st = map.sites[s];
    sites.append(py::dict(py::arg("site_id") = request.sites[s].id, py::arg("row") = request.sites[s].row,
                          py::arg("enabled") = request.sites[s].enabled,
                          py::arg("covered_area_km2") = st.covered_area_km2,
                          py::arg("best_server_area_km2") = st.best_server_area_km2,
                          py::arg("mean_c_over_i_db") = st.mean_c_over_i_db,
                          py::arg("c_over_i_p10_db") = st.c_over_i_p10_db));
  }
  return py::dict(py::arg("bands") = bands, py::arg("sites") = sites, py::arg("grid") = grid_tuple(map.grid),
                  py::arg("geotransform") = py::tuple(py::cast(map.grid.geotransform())),
                  py::arg("crs_wkt") = map.crs_wkt, py::arg("geographic") = map.geographic,
                  py::arg("quantity") = std::string(cv::quantity_name(map.quantity)),
                  py::arg("unit") = std::string(cv::quantity_unit(map.quantity)));
}

// Copies the bitset, 64 cells per word, so the array outlives the CellSet. cell_set reads this
// form back.
py::array_t<std::uint64_t> words(const nw::CellSet& set) {
  return py::array_t<std::uint64_t>(py::ssize_t(set.words().size()), set.words().data());
}

// The inverse of words. The number of cells has to be given, because the array tells only how many
// words there are.
nw::CellSet cell_set(py::handle array, std::size_t cells) {
  const auto a = py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>::ensure(array);
  // Rounds up to whole words: 100 cells need (100 + 63) / 64 = 2 words, and 128 also need 2. A
  // failed conversion leaves a null array, which the first test catches before size() is asked.
  if (!a || std::size_t(a.size()) != (cells + 63) / 64) throw_value_error("cells", "a bitset of the grid's cells expected");
  nw::CellSet set(cells);
  // Cell 70 is bit 6 of word 1. The loop stops at the last cell, so spare bits at the end of the
  // last word are ignored.
  for (std::size_t i = 0; i < cells; ++i)
    if ((a.data()[i / 64] >> (i % 64)) & 1u) set.set(i);
  return set;
}

}  // namespace

// A distributed map runs in this order: _network_grid gives the grid, the enabled sites and the
// tiles; _network_site_tile is called for each site and tile; _NetworkComposer adds the tiles and
// finishes the map. For site selection, _network_site_cells supplies the bitsets that
// _select_greedy takes.
void bind_network(py::module_& m) {
  m.def("_network_map",
        [](py::object terrain, const std::string& sites, const std::string& format, const std::string& directory,
           py::kwargs options) {
          // Base path of the output files; it stays empty when no files are wanted. The key is
          // removed before network_request, which has no use for it.
          std::string files;
          if (options.contains("files")) {
            if (!options["files"].is_none()) files = options["files"].cast<std::string>();
            PyDict_DelItemString(options.ptr(), "files");
          }
          const nw::Request r = network_request(sites, format, directory, options);
          // The files are written inside the callback because markers and elevations are read from
          // the terrain source, which is lent only for that time. An error in writing therefore
          // ends the call without returning the map.
          const nw::NetworkMap map = with_terrain(terrain, [&](TerrainSource& t) {
            nw::NetworkMap computed = nw::compute(t, r);
            // the files vtprop network writes, from the same writers
            if (!files.empty())
              nw::write_outputs(r, computed, nw::site_markers(t, r), cv::sample_elevations(t, computed.grid),
                                nw::OutputPaths::from_base(files));
            return computed;
          });
          return map_dict(r, map);
        },
        py::arg("terrain"), py::arg("sites"), py::arg("format"), py::arg("directory"));
  m.def("_network_grid",
        [](py::object terrain, const std::string& sites, const std::string& format, const std::string& directory,
           py::kwargs options) {
          const nw::Request r = network_request(sites, format, directory, options);
          const cv::Grid g = with_terrain(terrain, [&](TerrainSource& t) { return nw::network_grid(t, r); });
          py::list enabled;
          // These are indices into the full list of sites, not a count of enabled ones: with site
          // 1 of three disabled the result is [0, 2]. The other functions expect the same
          // numbering.
          for (std::size_t s = 0; s < r.sites.size(); ++s)
            if (r.sites[s].enabled) enabled.append(s);
          py::list windows;
          for (const cv::Window& w : nw::tiles_of(g, r.tile_size)) windows.append(py::make_tuple(w.column, w.row, w.width, w.height));
          return py::dict(py::arg("grid") = grid_tuple(g), py::arg("enabled") = enabled, py::arg("tiles") = windows);
        },
        py::arg("terrain"), py::arg("sites"), py::arg("format"), py::arg("directory"));
  m.def("_network_site_tile",
        [](py::object terrain, const std::string& sites, const std::string& format, const std::string& directory,
           std::size_t site, const std::array<double, 6>& grid, const std::array<int, 4>& window, py::kwargs options) {
          const nw::Request r = network_request(sites, format, directory, options);
          // The index comes from Python and is checked before the terrain is used.
          if (site >= r.sites.size()) throw_value_error("site", "no such site");
          const nw::SiteTile t = with_terrain(terrain, [&](TerrainSource& source) {
            return nw::compute_site_tile(source, r, site, grid_of(grid), window_of(window));
          });
          // None tells the caller that this site adds nothing to the tile; such a part is left out
          // of the list given to add_tile.
          if (t.empty()) return py::object(py::none());
          // The cells that the arrays cover, which can be fewer than the window asked for; they
          // travel with the arrays so that the composer can place them.
          const cv::Window c = t.cells();
          // add_tile expects the site index in front of these four entries, so the caller has to
          // prepend it. The arrays are copies and one-dimensional.
          return py::object(py::make_tuple(py::array_t<float>(py::ssize_t(t.value.size()), t.value.data()),
                                           py::array_t<float>(py::ssize_t(t.power_dbm.size()), t.power_dbm.data()),
                                           py::array_t<std::uint8_t>(py::ssize_t(t.warning.size()), t.warning.data()),
                                           py::make_tuple(c.column, c.row, c.width, c.height)));
        },
        py::arg("terrain"), py::arg("sites"), py::arg("format"), py::arg("directory"), py::arg("site"),
        py::arg("grid"), py::arg("window"));
  // The composition of a network's tiles as they arrive, each dropped once added.
  struct PyComposer {
    // Kept for as long as the composer, which is constructed from it, and needed again by finish
    // for the ids and rows of the sites. Declared first, so it is destroyed after the composer.
    nw::Request request;
    std::unique_ptr<nw::Composer> composer;
  };
  py::class_<PyComposer>(m, "_NetworkComposer")
      .def(py::init([](py::object terrain, const std::string& sites, const std::string& format,
                       const std::string& directory, const std::array<double, 6>& grid, py::kwargs options) {
             // Allocated before it is filled, so the request already has its final address when
             // the composer is given it.
             auto c = std::make_unique<PyComposer>();
             c->request = network_request(sites, format, directory, options);
             // The terrain is needed only for its coordinate system; composing works on the tiles
             // alone.
             const std::string crs = with_terrain(terrain, [&](TerrainSource& t) { return t.crs_wkt(); });
             c->composer = std::make_unique<nw::Composer>(c->request, grid_of(grid), crs);
             return c;
           }),
           py::arg("terrain"), py::arg("sites"), py::arg("format"), py::arg("directory"), py::arg("grid"))
      .def("add_tile",
           [](PyComposer& c, const std::array<int, 4>& window_values, const py::list& parts) {
             // One window for all parts of the call: they are different sites' values over the
             // same tile.
             const cv::Window window = window_of(window_values);
             std::vector<nw::SiteTile> tiles;
             for (const py::handle p : parts) {
               const py::tuple part = p.cast<py::tuple>();
               nw::SiteTile t;
               // A part is (site, value, power_dbm, warning) with an optional fifth entry, the
               // cells. The arrays are copied out of Python into vectors.
               t.site = part[0].cast<std::size_t>();
               t.tile = window;
               t.value = part[1].cast<std::vector<float>>();
               t.power_dbm = part[2].cast<std::vector<float>>();
               t.warning = part[3].cast<std::vector<std::uint8_t>>();
               // The cells the arrays are of (the whole tile when not given).
               if (part.size() > 4) t.reach = window_of(part[4].cast<std::array<int, 4>>());
               // Asked for after `reach` has been set, since the answer depends on it.
               const cv::Window c = t.cells();
               const std::size_t cells = std::size_t(c.width) * std::size_t(c.height);
               // The cells must lie wholly inside the tile. For a tile of columns 256 to 511,
               // cells from column 500 with a width of 20 end at 520, beyond 512, and are refused.
               if (c.column < window.column || c.row < window.row || c.column + c.width > window.column + window.width ||
                   c.row + c.height > window.row + window.height)
                 throw_value_error("parts", "a part's cells are not within its tile");
               // The three arrays are parallel, one entry per cell, so a cell index has to be
               // valid in each of them.
               if (t.value.size() != cells || t.power_dbm.size() != cells || t.warning.size() != cells)
                 throw_value_error("parts", "a part's arrays must hold one value per cell of its cells");
               tiles.push_back(std::move(t));
             }
             // Reached only when every part has passed the checks, so a bad part raises before the
             // composer has taken anything from this tile.
             c.composer->add_tile(window, tiles);
           },
           py::arg("window"), py::arg("parts"))
      .def("finish", [](PyComposer& c) { return map_dict(c.request, c.composer->finish()); });
  m.def("_network_site_cells",
        [](py::object terrain, const std::string& sites, const std::string& format, const std::string& directory,
           std::size_t site, const std::array<double, 6>& grid, py::kwargs options) {
          const nw::Request r = network_request(sites, format, directory, options);
          if (site >= r.sites.size()) throw_value_error("site", "no such site");
          const nw::SiteCells c = with_terrain(terrain, [&](TerrainSource& t) {
            return nw::site_cells(t, r, site, grid_of(grid));
          });
          // Two bitsets over the same grid, covered cells first. The covered one can serve as a
          // candidate of _select_greedy.
          return py::make_tuple(words(c.covered), words(c.with_value));
        },
        py::arg("terrain"), py::arg("sites"), py::arg("format"), py::arg("directory"), py::arg("site"),
        py::arg("grid"));
  m.def("_select_greedy",
        [](const py::list& candidates, const std::vector<double>& weight, py::handle covered,
           std::optional<std::size_t> count, std::optional<double> target_weight,
           const std::vector<std::size_t>& must_include, const std::vector<std::size_t>& must_exclude) {
          // The order of the candidates is kept, and the indices in must_include, must_exclude and
          // the returned steps refer to it.
          std::vector<nw::CellSet> sets;
          // The length of `weight` sets the number of cells for the whole call; candidates and the
          // initial `covered` set must all be bitsets of that size.
          for (const py::handle c : candidates) sets.push_back(cell_set(c, weight.size()));
          for (const std::size_t c : must_include)
            if (c >= sets.size()) throw_value_error("must_include", "no such candidate");
          for (const std::size_t c : must_exclude)
            if (c >= sets.size()) throw_value_error("must_exclude", "no such candidate");
          // Filled by position. The count and the target weight are both optional and are passed
          // on as they are, so an absent one stays absent.
          nw::SelectionGoal goal{count, target_weight, must_include, must_exclude};
          const auto steps = nw::select_greedy(sets, weight, cell_set(covered, weight.size()), goal);
          py::list out;
          for (const nw::SelectionStep& s : steps)
            out.append(py::dict(py::arg("candidate") = s.candidate, py::arg("gain") = s.gain,
                                py::arg("runner_up") = s.runner_up, py::arg("runner_up_gain") = s.runner_up_gain,
                                py::arg("forced") = s.forced));
          return out;
        },
        py::arg("candidates"), py::arg("weight"), py::arg("covered"), py::arg("count"), py::arg("target_weight"),
        py::arg("must_include"), py::arg("must_exclude"));
  m.def("_network_site_colours",
        [](const std::string& sites, const std::string& format, const std::string& directory, py::kwargs options) {
          const nw::Request r = network_request(sites, format, directory, options);
          py::list colours;
          for (const cv::Rgba& c : nw::site_colours(r.sites)) {
            // Exactly room for "#", six hexadecimal digits and the closing zero. The colour (255,
            // 128, 0) becomes #ff8000; the alpha channel is not written.
            char text[8];
            std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
            colours.append(std::string(text));
          }
          return colours;
        },
        py::arg("sites"), py::arg("format"), py::arg("directory"),
        "The colour of each site in the network's pictures (its best-server cells), as #rrggbb.");
  m.def("_network_grid_candidates",
        [](py::object terrain, std::optional<std::array<double, 4>> box, const std::string& polygon_path,
           double step_m, bool highest_point) {
          // The points are collected while the terrain is lent and turned into Python tuples
          // afterwards. The box is optional and passes through as given.
          const std::vector<GeoPoint> points = with_terrain(terrain, [&](TerrainSource& t) {
            return nw::grid_candidates(t, box, polygon_path, step_m, highest_point);
          });
          py::list out;
          for (const GeoPoint& p : points) out.append(py::make_tuple(p.lat_deg, p.lon_deg));
          return out;
        },
        py::arg("terrain"), py::arg("box"), py::arg("polygon_path"), py::arg("step_m"),
        py::arg("highest_point"),
        "Candidate positions (lat, lon) every step_m metres in a box of the terrain's CRS and/or "
        "a polygon file, as vtprop site-select makes them.");
  m.def("_network_mesh",
        [](py::object terrain, const std::string& sites, const std::string& format, const std::string& directory,
           py::kwargs options) {
          const nw::Request r = network_request(sites, format, directory, options);
          const std::vector<nw::MeshLink> links =
              with_terrain(terrain, [&](TerrainSource& t) { return nw::mesh(t, r, r.base.threads); });
          // Gives None both for a value that was not computed and for one that is infinite or NaN,
          // so Python sees a usable number or None.
          const auto value = [](bool given, double v) { return given && std::isfinite(v) ? py::object(py::float_(v)) : py::object(py::none()); };
          py::list out;
          for (const nw::MeshLink& link : links) {
            // The names, distance, frequency, failure and colour are set for each link; the rest
            // is added only when there is a result with a budget. Readers must expect those keys
            // to be missing.
            py::dict row;
            row["tx_site_id"] = r.sites[link.tx].id;
            row["rx_site_id"] = r.sites[link.rx].id;
            row["distance_km"] = link.distance_km;
            row["frequency_mhz"] = r.sites[link.tx].frequency_mhz;
            row["failure"] = link.failure;
            std::optional<float> margin;
            if (link.result && link.result->budget) {
              const LinkResult& l = *link.result;
              const BudgetResult& b = *l.budget;
              // The first entry stands for the link, as with the other lists below and the loss at
              // (0, 0, 0): the first of each requested level.
              if (!b.margin_db.empty()) margin = b.margin_db[0];
              row["loss_db"] = value(true, l.loss.at(0, 0, 0));
              row["eirp_toward_rx_dbw"] = value(true, b.eirp_toward_rx_dbw);
              row["tx_gain_toward_rx_dbi"] = value(true, b.tx_gain_toward_rx_dbi);
              row["rx_gain_toward_tx_dbi"] = value(true, b.rx_gain_toward_tx_dbi);
              // The emptiness test appears twice because both arguments are evaluated before the
              // call: the first alone would not stop the second from reading an empty vector.
              row["rx_power_dbm"] = value(!b.rx_power_dbm.empty(), b.rx_power_dbm.empty() ? 0 : b.rx_power_dbm[0]);
              row["field_dbuv_m"] = value(!b.field_dbuv_m.empty(), b.field_dbuv_m.empty() ? 0 : b.field_dbuv_m[0]);
              row["margin_db"] = value(bool(margin), margin.value_or(0));
              row["availability_percent"] = value(!b.availability_percent.empty(),
                                                  b.availability_percent.empty() ? 0 : b.availability_percent[0]);
              row["fresnel_ratio"] = value(bool(b.fresnel), b.fresnel ? b.fresnel->ratio : 0);
              row["fresnel_worst_km"] = value(bool(b.fresnel), b.fresnel ? b.fresnel->worst_km : 0);
              row["warning_level"] = static_cast<int>(l.warning.level);
            }
            // Outside the block above, so a link without a margin gets a colour too, chosen from
            // the empty optional.
            const cv::Rgba c = nw::margin_colour(margin);
            char text[8];
            std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
            row["colour"] = std::string(text);
            out.append(row);
          }
          return out;
        },
        py::arg("terrain"), py::arg("sites"), py::arg("format"), py::arg("directory"),
        "Every ordered pair of enabled sites, as vtprop mesh gives them, each with its colour by margin.");
  m.def("_network_receiver",
        [](py::object terrain, const std::string& sites, const std::string& format, const std::string& directory,
           double lat_deg, double lon_deg, py::kwargs options) {
          const nw::Request r = network_request(sites, format, directory, options);
          const std::vector<nw::ReceiverLink> links = with_terrain(
              terrain, [&](TerrainSource& t) { return nw::links_to_receiver(t, r, GeoPoint{lat_deg, lon_deg}); });
          // Indexed in parallel with `links` below: rows[k] is the ranking of links[k].
          const std::vector<nw::ReceiverRow> rows = nw::receiver_table(r, links);
          py::list out;
          for (std::size_t k = 0; k < links.size(); ++k) {
            const nw::ReceiverLink& link = links[k];
            py::dict row;
            row["site_id"] = r.sites[link.site].id;
            // A link without a value stays in the list with None as both value and rank, so that
            // its failure text still reaches the caller.
            row["value"] = link.value ? py::object(py::float_(*link.value)) : py::object(py::none());
            row["unit"] = std::string(cv::quantity_unit(r.base.quantity));
            row["rank"] = link.value ? py::object(py::int_(rows[k].rank)) : py::object(py::none());
            row["best"] = rows[k].rank == 1;
            row["c_over_i_db"] = rows[k].c_over_i_db ? py::object(py::float_(*rows[k].c_over_i_db)) : py::object(py::none());
            row["failure"] = link.failure;
            out.append(row);
          }
          return out;
        },
        py::arg("terrain"), py::arg("sites"), py::arg("format"), py::arg("directory"), py::arg("lat_deg"),
        py::arg("lon_deg"),
        "Each enabled site's link to one receiver, as vtprop network --receiver gives them.");
  m.def("_cell_areas_km2",
        [](const std::array<double, 6>& grid, const std::string& crs_wkt) {
          const cv::Grid g = grid_of(grid);
          // One area per row suffices, as the cells of a row are treated as equal in size.
          const std::vector<double> rows = cv::row_cell_areas_km2(g, crs_wkt);
          std::vector<double> cells(g.cell_count());
          // Spreads the row areas over the cells: on a grid 4 wide, cells 8 to 11 all take
          // rows[2]. The result has the cell order of the bitsets, so it can be passed to
          // _select_greedy as weights.
          for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = rows[i / std::size_t(g.width)];
          return cells;
        },
        py::arg("grid"), py::arg("crs_wkt"));
  // An alternative source of weights, read from a raster for the same grid, which is given in the
  // six-number form of grid_tuple.
  m.def("_weights_from_raster",
        [](const std::string& path, const std::array<double, 6>& grid, const std::string& crs_wkt) {
          return nw::weights_from_raster(path, grid_of(grid), crs_wkt);
        },
        py::arg("path"), py::arg("grid"), py::arg("crs_wkt"));
}

}  // namespace vtprop::python
