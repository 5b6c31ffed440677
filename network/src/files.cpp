// The files of a network map: the multi-band GeoTIFF, the layers' pictures with legends and
// previews over relief, one KML with the sites and every layer, and the per-site table.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "vtprop/network.hpp"

namespace vtprop::network {

namespace cv = vtprop::coverage;

// A base of out/net gives out/net.tif, out/net.kml, out/net-sites.csv and, for each layer, names
// such as out/net-overlap.png, out/net-overlap-legend.png and out/net-overlap-preview.png.
OutputPaths OutputPaths::from_base(const std::string& base) {
  const auto layer = [&](const std::string& stem) {
    return LayerPaths{base + "-" + stem + ".png", base + "-" + stem + "-legend.png", base + "-" + stem + "-preview.png"};
  };
  OutputPaths p;
  p.geotiff = base + ".tif";
  p.best_server = layer("best-server");
  p.overlap = layer("overlap");
  p.c_over_i = layer("c-over-i");
  p.sinr = layer("sinr");
  p.kml = base + ".kml";
  p.site_table = base + "-sites.csv";
  return p;
}

namespace {

// 24 strong colours far apart from each other.
constexpr cv::Rgba kPalette[] = {
    {230, 25, 75, 255},   {60, 180, 75, 255},   {255, 200, 25, 255},  {0, 130, 200, 255},
    {245, 130, 48, 255},  {145, 30, 180, 255},  {70, 240, 240, 255},  {240, 50, 230, 255},
    {210, 245, 60, 255},  {200, 0, 120, 255}, {0, 128, 128, 255},   {80, 40, 160, 255},
    {170, 110, 40, 255},  {0, 90, 50, 255}, {128, 0, 0, 255},     {0, 200, 140, 255},
    {128, 128, 0, 255},   {90, 60, 0, 255}, {0, 0, 128, 255},     {128, 128, 128, 255},
    {255, 99, 71, 255},   {46, 139, 87, 255},   {106, 90, 205, 255},  {218, 165, 32, 255}};
constexpr std::size_t kColours = sizeof kPalette / sizeof kPalette[0];

// The slot depends on the id alone, so a site starts from the same colour in every run and
// wherever it stands in the list.
std::size_t colour_slot(const std::string& site_id) {
  std::uint32_t h = 2166136261u;  // FNV-1a
  // The cast keeps bytes above 127 from being sign-extended where char is signed, which would
  // change the hash between platforms.
  for (const char c : site_id) h = (h ^ std::uint8_t(c)) * 16777619u;
  return h % kColours;
}

}  // namespace

// Returns one colour per site, in the order of the sites. An enabled site takes the slot of its id
// or, if that is used up, the next free one, so two ids that both hash to slot 5 get 5 and 6. A
// disabled site shows the colour of its id without taking the slot from others.
std::vector<cv::Rgba> site_colours(const std::vector<Site>& sites) {
  std::vector<cv::Rgba> colours;
  std::vector<std::size_t> used(kColours, 0);
  std::size_t round = 0, enabled = 0;
  for (const Site& s : sites) {
    if (!s.enabled) {
      colours.push_back(kPalette[colour_slot(s.id)]);
      continue;
    }
    // Once every colour is taken, a second round of them begins.
    if (enabled++ % kColours == 0 && enabled > 1) ++round;
    // A slot is free while it has been used no more than `round` times. The 25th enabled site
    // raises the round to 1, which opens all 24 slots again; without that the search below would
    // never end.
    std::size_t slot = colour_slot(s.id);
    while (used[slot] > round) slot = (slot + 1) % kColours;
    ++used[slot];
    colours.push_back(kPalette[slot]);
  }
  return colours;
}

// One line per site of the request, disabled ones included, in the request's order. A figure that
// was not worked out is left as an empty field rather than 0, so the two can be told apart; the
// commas are written regardless to keep the columns aligned.
std::string site_table_csv(const Request& request, const NetworkMap& map) {
  std::string out = "site_id,row,enabled,covered_area_km2,best_server_area_km2,mean_c_over_i_db,c_over_i_p10_db\n";
  char number[64];
  for (std::size_t s = 0; s < request.sites.size(); ++s) {
    const Site& site = request.sites[s];
    const SiteStatistics& st = map.sites[s];
    std::string id = site.id;
    // An id with a comma, a quote or a line break is put in quotes and its own quotes are doubled,
    // as CSV readers expect; other ids are written as they are.
    if (id.find_first_of(",\"\r\n") != std::string::npos) {
      std::string quoted = "\"";
      for (const char c : id) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      id = quoted + "\"";
    }
    out += id + "," + std::to_string(site.row) + "," + (site.enabled ? "true" : "false") + ",";
    // Without a threshold nothing counts as covered, so the accumulated 0 would mislead and the
    // field stays empty.
    if (map.threshold && site.enabled) {
      // Six decimals of a square kilometre resolve one square metre.
      std::snprintf(number, sizeof number, "%.6f", st.covered_area_km2);
      out += number;
    }
    out += ",";
    if (site.enabled) {
      std::snprintf(number, sizeof number, "%.6f", st.best_server_area_km2);
      out += number;
    }
    out += ",";
    // Empty for a site that is nowhere best server with a co-channel interferer in reach, as it
    // then has no C/I samples.
    if (st.mean_c_over_i_db) {
      std::snprintf(number, sizeof number, "%.2f", *st.mean_c_over_i_db);
      out += number;
    }
    out += ",";
    if (st.c_over_i_p10_db) {
      std::snprintf(number, sizeof number, "%.2f", double(*st.c_over_i_p10_db));
      out += number;
    }
    out += "\n";
  }
  return out;
}

// Marker positions are taken from geographic coordinates to the terrain's CRS, the one the map's
// cells are in. Disabled sites get no marker, though the KML still lists them.
std::vector<cv::MapMarker> site_markers(const TerrainSource& terrain, const Request& request) {
  std::vector<cv::MapMarker> markers;
  for (const Site& site : request.sites)
    if (site.enabled) markers.push_back({terrain.from_geographic(site.position), site.id});
  return markers;
}

namespace {

// A layer as a coverage map, for the coverage pictures.
cv::Map layer(const NetworkMap& map, const std::vector<float>& values, const std::string& title,
              const std::vector<cv::MapMarker>& markers) {
  cv::Map m;
  m.grid = map.grid;
  m.crs_wkt = map.crs_wkt;
  m.geographic = map.geographic;
  m.quantity = cv::Quantity::received_power;  // higher is better in every layer's scale
  m.bounds_deg = map.bounds_deg;
  m.cell_width_m = map.cell_width_m;
  m.cell_height_m = map.cell_height_m;
  m.value = values;
  m.title = title;
  m.markers = markers;
  m.summary.cells_in_extent = map.grid.cell_count();
  // Adds 1 for each cell with a value. The test needs kNodata to be an ordinary number, since NaN
  // would compare unequal even to itself; add_decibel_layer relies on the same.
  for (const float v : values) m.summary.cells_computed += v != cv::kNodata;
  m.summary.cells_nodata = m.summary.cells_in_extent - m.summary.cells_computed;
  return m;
}

// Binary mode keeps the line ends as written on every platform.
void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closed before the test because buffered text may reach the disk only here, and a full disk
  // would otherwise go unnoticed.
  out.close();
  if (!out) throw cv::CoverageError("cannot write " + path + ": " + std::strerror(errno));
}

// A layer of the KML: its name, pictures and whether it shows when the KML is opened.
struct Layer {
  std::string name;
  // Not owned: it points into the OutputPaths given to write_outputs, which has to outlive the
  // list of layers.
  const LayerPaths* paths;
  bool visible;
};

// Each layer becomes a folder with its picture laid on the ground and its legend fixed to the
// screen; a last folder holds the sites. The picture references are built from the final paths in
// `paths`, not from the name this text is being written to.
std::string kml_text(const Request& request, const NetworkMap& map, const OutputPaths& paths,
                     const std::vector<Layer>& layers) {
  // The bounds are stored in the order north, south, east, west, and the names here must follow
  // it.
  const auto [north, south, east, west] = map.bounds_deg;
  std::ostringstream k;
  // The default of 6 digits would turn 12.345678 degrees into 12.3457, metres away; 10 digits keep
  // at least 7 decimals of any longitude.
  k.precision(10);
  k << cv::kml_begin("Network of " + std::to_string(request.sites.size()) + " sites");
  for (const Layer& l : layers) {
    // The visibility is repeated on the folder and both overlays, as each KML feature carries its
    // own flag. The colour is in the order alpha, blue, green, red, so b3ffffff leaves the
    // picture's colours alone and draws it about 70 percent opaque. The legend's lower left corner
    // sits 2 percent from the left and 5 percent from the bottom of the screen.
    k << "  <Folder>\n"
      << "    <name>" << cv::xml_escape(l.name) << "</name>\n"
      << "    <visibility>" << (l.visible ? 1 : 0) << "</visibility>\n"
      << "    <GroundOverlay>\n"
      << "      <name>" << cv::xml_escape(l.name) << "</name>\n"
      << "      <visibility>" << (l.visible ? 1 : 0) << "</visibility>\n"
      << "      <color>b3ffffff</color>\n"
      << "      <Icon><href>" << cv::xml_escape(cv::kml_href(paths.kml, l.paths->png)) << "</href></Icon>\n"
      << "      <LatLonBox><north>" << north << "</north><south>" << south << "</south><east>" << east
      << "</east><west>" << west << "</west></LatLonBox>\n"
      << "    </GroundOverlay>\n"
      << "    <ScreenOverlay>\n"
      << "      <name>" << cv::xml_escape(l.name) << " legend</name>\n"
      << "      <visibility>" << (l.visible ? 1 : 0) << "</visibility>\n"
      << "      <Icon><href>" << cv::xml_escape(cv::kml_href(paths.kml, l.paths->legend_png)) << "</href></Icon>\n"
      << "      <overlayXY x=\"0\" y=\"0\" xunits=\"fraction\" yunits=\"fraction\"/>\n"
      << "      <screenXY x=\"0.02\" y=\"0.05\" xunits=\"fraction\" yunits=\"fraction\"/>\n"
      << "      <size x=\"0\" y=\"0\" xunits=\"pixels\" yunits=\"pixels\"/>\n"
      << "    </ScreenOverlay>\n"
      << "  </Folder>\n";
  }
  k << "  <Folder>\n    <name>Sites</name>\n";
  for (const Site& site : request.sites) {
    // Disabled sites are listed too and marked as such. KML coordinates put longitude before
    // latitude.
    k << "    <Placemark>\n"
      << "      <name>" << cv::xml_escape(site.id) << "</name>\n"
      << "      <description>row " << site.row << (site.enabled ? "" : ", disabled") << ", "
      << site.frequency_mhz << " MHz, " << site.tx_height_agl_m << " m above ground"
      << (site.channel.empty() ? "" : ", channel " + cv::xml_escape(site.channel)) << "</description>\n"
      << "      <Point><coordinates>" << site.position.lon_deg << "," << site.position.lat_deg
      << ",0</coordinates></Point>\n"
      << "    </Placemark>\n";
  }
  k << "  </Folder>\n" << cv::kKmlEnd;
  return k.str();
}

// The pictures of a layer drawn in `scale`, and the layer in the KML.
void add_layer(cv::StagedFiles& files, std::vector<Layer>& layers, const std::string& name, bool visible,
               const cv::Map& m, const cv::ColourScale& scale, const std::vector<float>& elevation_m,
               const LayerPaths& paths) {
  // The writers refer to `m` and `scale`, which are locals of the callers' blocks, so they have to
  // run before those blocks end and cannot be put off until commit.
  files.add(paths.png, [&](const std::string& t) { cv::write_map_png(m, scale, t); });
  files.add(paths.legend_png, [&](const std::string& t) { cv::write_legend_png(scale, t); });
  files.add(paths.preview_png, [&](const std::string& t) { cv::write_preview_png(m, scale, elevation_m, t); });
  // A layer without a picture path has nothing for the KML to show and is left out of it.
  if (!paths.png.empty()) layers.push_back({name, &paths, visible});
}

// The pictures of a layer the map has not, which an earlier run of the same paths may have left.
void remove_layer(cv::StagedFiles& files, const LayerPaths& paths) {
  // Without this, a picture from earlier settings would lie beside the new files and seem to
  // belong to them.
  for (const std::string* p : {&paths.png, &paths.legend_png, &paths.preview_png}) files.remove_on_commit(*p);
}

// What a layer in dB over the interference is called in its pictures and the KML.
struct DecibelLayer {
  std::string name, title, legend_title, legend_unit;
};

// A layer in dB over the interference (C/I, SINR), where it has a value: in the coverage
// maps' colour scale over its values, hidden when the KML is opened.
void add_decibel_layer(cv::StagedFiles& files, std::vector<Layer>& layers, const NetworkMap& map,
                       const std::vector<float>& values, const DecibelLayer& names,
                       const std::vector<cv::MapMarker>& markers, const std::vector<float>& elevation_m,
                       const LayerPaths& paths) {
  // Also true for an empty band. A C/I band is without values when no served cell has a co-channel
  // interferer.
  if (std::none_of(values.begin(), values.end(), [](float v) { return v != cv::kNodata; })) {
    remove_layer(files, paths);
    return;
  }
  const cv::Map m = layer(map, values, names.title, markers);
  // The scale is made from the layer's values first, and its title and unit are replaced
  // afterwards because the layer passes as received power.
  cv::ColourScale scale = cv::make_colour_scale(m);
  scale.title = names.legend_title;
  scale.unit = names.legend_unit;
  add_layer(files, layers, names.name, false, m, scale, elevation_m, paths);
}

}  // namespace

// Writes all files of the map through one StagedFiles. The layers come first, since each adds
// itself to the list the KML is written from, and commit comes last, so an exception from a writer
// leaves before it is reached.
void write_outputs(const Request& request, const NetworkMap& map, const std::vector<cv::MapMarker>& markers,
                   const std::vector<float>& elevation_m, const OutputPaths& paths) {
  cv::StagedFiles files;
  const Bands& b = map.bands;
  const std::string unit(cv::quantity_unit(map.quantity));
  // The order here is the order of the bands in the GeoTIFF. The entries point into the map's
  // bands and copy nothing.
  const std::vector<cv::GeotiffBand> bands{
      {"best_server", "", &b.best_server},  {"best", unit, &b.best},
      {"second", unit, &b.second},          {"overlap", "", &b.overlap},
      {"c_over_i_db", "dB", &b.c_over_i_db}, {"sinr_db", "dB", &b.sinr_db},
      {"warning", "", &b.warning}};
  files.add(paths.geotiff, [&](const std::string& t) {
    cv::write_geotiff_bands(map.grid, map.crs_wkt, "Network of " + std::to_string(request.sites.size()) + " sites",
                            bands, t);
  });
  std::vector<Layer> layers;

  // Best server: one colour per enabled site, cells no site reaches left clear.
  {
    cv::ColourScale scale;
    scale.title = "Best server";
    scale.unit = "site (row in the site file)";
    const std::vector<cv::Rgba> colours = site_colours(request.sites);
    for (std::size_t k = 0; k < request.sites.size(); ++k) {
      const Site& site = request.sites[k];
      if (!site.enabled) continue;
      // Each class ends half a row above its site, and the first also needs a lower bound, so
      // there is one bound more than colours. With rows 2 and 4 enabled and 3 disabled the bounds
      // are 1.5, 2.5 and 4.5, and row 4 falls into the second class. This needs the sites in
      // ascending order of row.
      if (scale.bounds.empty()) scale.bounds.push_back(double(site.row) - 0.5);
      scale.bounds.push_back(double(site.row) + 0.5);
      scale.colours.push_back(colours[k]);
      scale.labels.push_back(std::to_string(site.row) + ": " + site.id);
    }
    // Works on a copy, so the GeoTIFF band keeps its 0 for cells without a server while the
    // picture leaves them clear.
    std::vector<float> served = b.best_server;
    for (float& v : served)
      if (v == 0.0f) v = cv::kNodata;
    const cv::Map m = layer(map, served, "Best server of " + std::to_string(scale.colours.size()) + " sites", markers);
    add_layer(files, layers, "Best server", true, m, scale, elevation_m, paths.best_server);
  }
  // Overlap: the count of sites covering each cell, up to "8 or more".
  if (map.threshold) {
    cv::ColourScale scale;
    scale.title = "Overlap";
    scale.unit = "sites at or above the threshold";
    float most = 0;
    for (const float v : b.overlap) most = std::max(most, v);
    // At least one class above 0 is kept even where nothing is covered, which also keeps the
    // division below from being by zero. Counts over 8 share the last class.
    const int classes = std::clamp(int(most), 1, 8);
    for (int n = 0; n <= classes; ++n) {
      scale.bounds.push_back(n - 0.5);
      // Runs up to 1 at the highest class and shades from light orange to dark magenta. With 8
      // classes, n = 4 gives 0.5 and the colour 225, 120, 120; n = 8 gives 195, 20, 150. Class 0
      // is grey, outside the ramp.
      const double t = double(n) / classes;
      scale.colours.push_back(n == 0 ? cv::Rgba{235, 235, 235, 255}
                                     : cv::Rgba{std::uint8_t(255 - 60 * t), std::uint8_t(220 - 200 * t),
                                                std::uint8_t(90 + 60 * t), 255});
      scale.labels.push_back(n == 0 ? "0 (not covered)" : n == classes && n == 8 ? "8 or more" : std::to_string(n));
    }
    // Closes the last class: 3 classes above 0 give the bounds -0.5, 0.5, 1.5, 2.5 and 3.5 for 4
    // colours.
    scale.bounds.push_back(classes + 0.5);
    const cv::Map m = layer(map, b.overlap, "Overlap: sites covering each cell", markers);
    add_layer(files, layers, "Overlap", false, m, scale, elevation_m, paths.overlap);
  } else {
    remove_layer(files, paths.overlap);
  }
  // C/I over the co-channel interferers, and SINR with the noise floor added to them (without
  // a noise floor the SINR band is C/I, and no picture of its own).
  add_decibel_layer(files, layers, map, b.c_over_i_db,
                    {"C/I", "C/I: best server over its co-channel sites", "C/I (co-channel)",
                     "dB, best server over the others"},
                    markers, elevation_m, paths.c_over_i);
  if (map.noise_floor_dbm) {
    const std::string noise = cv::number_text(*map.noise_floor_dbm) + " dBm";
    add_decibel_layer(files, layers, map, b.sinr_db,
                      {"SINR", "SINR: best server over its co-channel sites and a noise floor of " + noise,
                       "SINR (co-channel)", "dB, noise floor " + noise},
                      markers, elevation_m, paths.sinr);
  } else {
    remove_layer(files, paths.sinr);
  }
  // Must follow every add_layer call, because the text lists only the layers gathered so far.
  files.add(paths.kml, [&](const std::string& t) { write_text(t, kml_text(request, map, paths, layers)); });
  files.add(paths.site_table, [&](const std::string& t) { write_text(t, site_table_csv(request, map)); });
  files.commit();
}

}  // namespace vtprop::network
