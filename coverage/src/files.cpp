// The KML and the summary of a map.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "vtprop/coverage.hpp"

namespace vtprop::coverage {

// Escapes in one pass over the characters, so the ampersands it adds are not escaped again. Text
// that is already escaped gets escaped once more: "&lt;" comes out as "&amp;lt;".
std::string xml_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Leaves the Document element open: the caller appends its features and closes the text with
// kKmlEnd, as write_kml does.
std::string kml_begin(std::string_view name) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n<Document>\n  <name>" +
         xml_escape(name) + "</name>\n";
}

void write_kml(const Map& map, const std::string& map_png_href, const std::string& legend_href,
               const std::string& path) {
  const auto [north, south, east, west] = map.bounds_deg;
  std::ostringstream k;
  // Ten significant digits leave seven decimals on a three-digit longitude, about a centimetre on
  // the ground. The stream's default of six would leave three, about a hundred metres.
  k.precision(10);
  // KML writes a colour as alpha, blue, green, red, so b3ffffff keeps the image's colours and
  // shows them at about 70 percent opacity. A Point's coordinates go longitude first, then
  // latitude.
  k << kml_begin(map.title)
    << "  <GroundOverlay>\n"
    << "    <name>" << xml_escape(quantity_title(map.quantity)) << "</name>\n"
    << "    <color>b3ffffff</color>\n"
    << "    <Icon><href>" << xml_escape(map_png_href) << "</href></Icon>\n"
    << "    <LatLonBox>\n"
    << "      <north>" << north << "</north>\n"
    << "      <south>" << south << "</south>\n"
    << "      <east>" << east << "</east>\n"
    << "      <west>" << west << "</west>\n"
    << "    </LatLonBox>\n"
    << "  </GroundOverlay>\n"
    << "  <ScreenOverlay>\n"
    << "    <name>Legend</name>\n"
    << "    <Icon><href>" << xml_escape(legend_href) << "</href></Icon>\n"
    << "    <overlayXY x=\"0\" y=\"0\" xunits=\"fraction\" yunits=\"fraction\"/>\n"
    << "    <screenXY x=\"0.02\" y=\"0.05\" xunits=\"fraction\" yunits=\"fraction\"/>\n"
    << "    <size x=\"0\" y=\"0\" xunits=\"pixels\" yunits=\"pixels\"/>\n"
    << "  </ScreenOverlay>\n"
    << "  <Placemark>\n"
    << "    <name>Transmitter</name>\n"
    << "    <Point><coordinates>" << map.transmitter.lon_deg << "," << map.transmitter.lat_deg
    << ",0</coordinates></Point>\n"
    << "  </Placemark>\n"
    << kKmlEnd;
  // The file is opened, and an earlier one truncated, only after the whole text has been built in
  // memory.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << k.str();
  // Closing flushes the buffer, so a write that fails only then, on a full disk for instance,
  // still shows in the stream's state tested next.
  out.close();
  if (!out) throw CoverageError("cannot write " + path + ": " + std::strerror(errno));
}

std::string summary_text(const Map& map) {
  const Summary& s = map.summary;
  std::ostringstream out;
  out << "method: " << method_name(map.method)
      << (map.method == Method::per_cell ? " (each cell the link to its centre)\n"
                                         : " (a preview along radials)\n")
      << "cells in the map: " << s.cells_in_extent << "\n"
      << "cells computed: " << s.cells_computed << "\n"
      << "cells without a prediction (nodata): " << s.cells_nodata << "\n";
  // The block reads covered_cells and map.threshold without a check, so whoever sets
  // covered_area_km2 must set both of them too.
  if (s.covered_area_km2) {
    char line[160];
    std::snprintf(line, sizeof line, "covered area: %.2f km2 (%zu cells where %s %s %g %s)\n",
                  *s.covered_area_km2, *s.covered_cells,
                  std::string(quantity_name(map.quantity)).c_str(),
                  map.quantity == Quantity::basic_loss ? "<=" : ">=", *map.threshold,
                  std::string(quantity_unit(map.quantity)).c_str());
    out << line;
  }
  if (!s.warning_causes.empty()) {
    out << "cells with a warning, by cause:";
    for (std::size_t k = 0; k < s.warning_causes.size(); ++k) {
      // A space goes before the first cause and a semicolon between causes, as in "by cause: a 3;
      // b 5".
      out << (k == 0 ? " " : "; ") << s.warning_causes[k].first << " " << s.warning_causes[k].second;
    }
    out << "\n";
  }
  char line[160];
  std::snprintf(line, sizeof line, "time: %.3f s on %u threads, %.0f cells/s\n", s.seconds, s.threads,
                s.cells_per_second);
  out << line;
  return out.str();
}

}  // namespace vtprop::coverage
