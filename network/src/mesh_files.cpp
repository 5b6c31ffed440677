// The KML and the picture of a mesh: the sites and their links coloured by margin.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "vtprop/network.hpp"

namespace vtprop::network {

namespace cv = vtprop::coverage;

// The lower bound of each class belongs to it: -0.1 dB is red, 0 and 9.9 are orange, 10 is green.
// No margin, or one that is not finite, is grey.
cv::Rgba margin_colour(std::optional<float> margin_db) {
  if (!margin_db || !std::isfinite(*margin_db)) return {150, 150, 150, 255};
  if (*margin_db < 0) return {215, 40, 40, 255};
  if (*margin_db < 10) return {240, 150, 20, 255};
  return {30, 160, 60, 255};
}

namespace {

// Takes the first margin, the only one when the link was predicted for single time, location and
// confidence levels as mesh() does. A failed link, or one without a budget or margin, gives
// nullopt.
std::optional<float> margin_of(const MeshLink& link) {
  if (!link.result || !link.result->budget || link.result->budget->margin_db.empty()) return std::nullopt;
  return link.result->budget->margin_db[0];
}

}  // namespace

// Assembles the whole document in memory and opens the file only at the end. The link indices must
// refer to the same request.sites the mesh was made from.
void write_mesh_kml(const Request& request, const std::vector<MeshLink>& links, const std::string& path) {
  std::ostringstream k;
  // The default of 6 significant digits would cut a longitude such as 12.345678 to 12.3457.
  k.precision(10);
  k << cv::kml_begin("Links between " + std::to_string(request.sites.size()) + " sites");
  // The style ids are the ones the link placemarks refer to below. Each gets its colour by passing
  // margin_colour a sample from the class: -1, 5, 20 or no margin.
  for (const char* style : {"below0", "below10", "above10", "nomargin"}) {
    const cv::Rgba c = margin_colour(std::string(style) == "below0"    ? std::optional<float>(-1.0f)
                                     : std::string(style) == "below10" ? std::optional<float>(5.0f)
                                     : std::string(style) == "above10" ? std::optional<float>(20.0f)
                                                                       : std::nullopt);
    char colour[16];
    // The bytes go out in reverse, opaque alpha first: red {215, 40, 40} becomes ff2828d7.
    std::snprintf(colour, sizeof colour, "ff%02x%02x%02x", c.b, c.g, c.r);  // KML is aabbggrr
    k << "  <Style id=\"" << style << "\"><LineStyle><color>" << colour << "</color><width>2</width></LineStyle></Style>\n";
  }
  k << "  <Folder>\n    <name>Sites</name>\n";
  for (const Site& s : request.sites)
    if (s.enabled)
      k << "    <Placemark><name>" << cv::xml_escape(s.id) << "</name><Point><coordinates>" << s.position.lon_deg
        << "," << s.position.lat_deg << ",0</coordinates></Point></Placemark>\n";
  k << "  </Folder>\n  <Folder>\n    <name>Links (colour by margin)</name>\n";
  for (const MeshLink& link : links) {
    const Site& tx = request.sites[link.tx];
    const Site& rx = request.sites[link.rx];
    const std::optional<float> m = margin_of(link);
    // The limits 0 and 10 repeat those of margin_colour; change them together.
    const char* style = !m ? "nomargin" : *m < 0 ? "below0" : *m < 10 ? "below10" : "above10";
    k << "    <Placemark><name>" << cv::xml_escape(tx.id + " to " + rx.id) << "</name><description>";
    if (m) k << "margin " << *m << " dB";
    else k << (link.result ? "no sensitivity" : cv::xml_escape(link.failure));
    k << "</description><styleUrl>#" << style << "</styleUrl><LineString><coordinates>" << tx.position.lon_deg << ","
      << tx.position.lat_deg << ",0 " << rx.position.lon_deg << "," << rx.position.lat_deg
      << ",0</coordinates></LineString></Placemark>\n";
  }
  k << "  </Folder>\n" << cv::kKmlEnd;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << k.str();
  // Closing flushes the buffer, so a write that fails only at this point is still caught by the
  // check after it. A failed open also ends up there.
  out.close();
  if (!out) throw cv::CoverageError("cannot write " + path + ": " + std::strerror(errno));
}

// Draws one line per pair of sites, where the KML has one per direction. It relies on links
// holding both directions of a pair, as mesh() returns them.
void write_mesh_png(const TerrainSource& terrain, const Request& request, const std::vector<MeshLink>& links,
                    const cv::Grid& grid, const std::vector<float>& elevation_m, const std::string& path) {
  // The relief under the sites as a coverage preview without values, then the links on top.
  cv::Map m;
  m.grid = grid;
  m.crs_wkt = terrain.crs_wkt();
  // No cell has a value, which leaves only the relief to show under the lines.
  m.value.assign(grid.cell_count(), cv::kNodata);
  const std::array<double, 2> size = cell_size_m(terrain, grid);
  m.cell_width_m = size[0];
  m.cell_height_m = size[1];
  m.markers = site_markers(terrain, request);
  m.title = "Links between " + std::to_string(m.markers.size()) + " sites, coloured by margin";
  m.summary.cells_in_extent = grid.cell_count();
  cv::ColourScale scale;
  scale.title = "Margin";
  scale.unit = "dB (the worse direction)";
  // Five bounds enclose four classes, centred on 0, 1, 2 and 3. They are class numbers, not
  // decibels; the labels carry the real ranges.
  scale.bounds = {-0.5, 0.5, 1.5, 2.5, 3.5};
  for (const std::optional<float> v : {std::optional<float>(-1.0f), std::optional<float>(5.0f),
                                       std::optional<float>(20.0f), std::optional<float>()})
    scale.colours.push_back(margin_colour(v));
  // Same order as the sample margins that gave the colours above.
  scale.labels = {"below 0", "0 to 10", "10 and above", "no sensitivity"};
  // Each pair once, in the colour of its worse direction.
  for (const MeshLink& a : links) {
    // Of 2 to 5 and 5 to 2 only the first passes; the reverse is looked up in the inner loop.
    if (a.tx > a.rx) continue;
    std::optional<float> worst = margin_of(a);
    for (const MeshLink& b : links)
      if (b.tx == a.rx && b.rx == a.tx) {
        const std::optional<float> mb = margin_of(b);
        // A margin that exists beats a missing one, so the pair is grey only when neither
        // direction has a usable figure. With 12 dB one way and 4 dB the other, worst is 4 and the
        // line is orange.
        if (mb && (!worst || *mb < *worst)) worst = mb;
      }
    const cv::Rgba c = margin_colour(worst);
    // Line ends are converted from geographic coordinates to the terrain's own, and the colour's
    // alpha is dropped.
    m.lines.push_back({terrain.from_geographic(request.sites[a.tx].position),
                       terrain.from_geographic(request.sites[a.rx].position), {c.r, c.g, c.b}});
  }
  std::size_t closing = 0, with_margin = 0;
  // Counts directions, not pairs, so these totals can be twice the number of lines drawn. A margin
  // of exactly 0 dB counts as closing.
  for (const MeshLink& l : links)
    if (const std::optional<float> margin = margin_of(l)) ++with_margin, closing += *margin >= 0;
  m.note = "Grey: shaded relief. " + std::to_string(links.size()) + " links, " + std::to_string(with_margin) +
           " with a margin, " + std::to_string(closing) + " of them at 0 dB or more.";
  cv::write_preview_png(m, scale, elevation_m, path);
}

}  // namespace vtprop::network
