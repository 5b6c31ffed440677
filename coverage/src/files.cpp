// The GeoTIFF, the KML, the summary and the all-or-nothing writing of a map's files.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <unistd.h>

#include "vtprop/coverage.hpp"

namespace vtprop::coverage {
namespace fs = std::filesystem;

namespace {

// GDAL's errors for the duration of a write are collected, not printed.
class QuietGdal {
 public:
  QuietGdal() {
    static std::once_flag registered;
    std::call_once(registered, [] { GDALAllRegister(); });
    CPLPushErrorHandler(CPLQuietErrorHandler);
    CPLErrorReset();
  }
  ~QuietGdal() { CPLPopErrorHandler(); }
  static std::string last() {
    const char* message = CPLGetLastErrorMsg();
    return message && *message ? message : "unknown GDAL error";
  }
};

std::string temporary_name(const std::string& path) {
  return path + ".partial-" + std::to_string(::getpid());
}

}  // namespace

OutputPaths OutputPaths::from_base(const std::string& base) {
  return {base + ".tif", base + ".png", base + "-legend.png", base + ".kml", base + "-preview.png"};
}

void write_geotiff_bands(const Grid& grid, const std::string& crs_wkt, const std::string& title,
                         std::span<const GeotiffBand> bands, const std::string& path) {
  QuietGdal quiet;
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  if (!driver) throw CoverageError("GDAL has no GeoTIFF driver");
  CPLStringList options;
  options.AddNameValue("COMPRESS", "DEFLATE");
  options.AddNameValue("PREDICTOR", "3");
  options.AddNameValue("TILED", "YES");
  GDALDataset* dataset = driver->Create(path.c_str(), grid.width, grid.height, int(bands.size()),
                                        GDT_Float32, options.List());
  if (!dataset) throw CoverageError("cannot write " + path + ": " + QuietGdal::last());
  std::array<double, 6> gt = grid.geotransform();
  bool ok = dataset->SetGeoTransform(gt.data()) == CE_None;
  if (!crs_wkt.empty()) ok = ok && dataset->SetProjection(crs_wkt.c_str()) == CE_None;
  dataset->SetMetadataItem("TIFFTAG_IMAGEDESCRIPTION", title.c_str());
  for (std::size_t b = 0; b < bands.size() && ok; ++b) {
    GDALRasterBand* band = dataset->GetRasterBand(int(b) + 1);
    band->SetDescription(bands[b].description.c_str());
    if (!bands[b].unit.empty()) band->SetUnitType(bands[b].unit.c_str());
    ok = band->SetNoDataValue(static_cast<double>(kNodata)) == CE_None &&
         band->RasterIO(GF_Write, 0, 0, grid.width, grid.height, const_cast<float*>(bands[b].values->data()),
                        grid.width, grid.height, GDT_Float32, 0, 0) == CE_None;
  }
  dataset->FlushCache(true);
  ok = ok && CPLGetLastErrorType() < CE_Failure;
  const std::string message = ok ? "" : QuietGdal::last();
  GDALClose(dataset);
  if (!ok || CPLGetLastErrorType() >= CE_Failure)
    throw CoverageError("cannot write " + path + ": " + (ok ? QuietGdal::last() : message));
}

void write_geotiff(const Map& map, const std::string& path) {
  const std::string unit(quantity_unit(map.quantity));
  const GeotiffBand bands[2] = {
      {std::string(quantity_title(map.quantity)) + " (" + unit + ")", unit, &map.value},
      {"warning level (0 none to 4 out of range)", "", &map.warning}};
  write_geotiff_bands(map.grid, map.crs_wkt, map.title, bands, path);
}

void write_kml(const Map& map, const std::string& map_png_href, const std::string& legend_href,
               const std::string& path) {
  const auto [north, south, east, west] = map.bounds_deg;
  std::ostringstream k;
  k.precision(10);
  k << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    << "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
    << "<Document>\n"
    << "  <name>" << xml_escape(map.title) << "</name>\n"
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
    << "</Document>\n"
    << "</kml>\n";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << k.str();
  out.close();
  if (!out) throw CoverageError("cannot write " + path + ": " + std::strerror(errno));
}

void check_writable(const OutputPaths& paths) {
  for (const std::string* p : {&paths.geotiff, &paths.png, &paths.legend_png, &paths.kml, &paths.preview_png}) {
    if (p->empty()) continue;
    std::error_code ec;
    if (fs::is_directory(*p, ec)) throw CoverageError("cannot write " + *p + ": it is a directory");
    const std::string probe = temporary_name(*p);
    {
      std::ofstream out(probe, std::ios::binary | std::ios::trunc);
      if (!out) throw CoverageError("cannot write " + *p + ": " + std::strerror(errno));
    }
    fs::remove(probe, ec);
  }
}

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

std::string kml_href(const std::string& kml, const std::string& image) {
  const fs::path k = fs::absolute(kml).lexically_normal(), i = fs::absolute(image).lexically_normal();
  if (k.parent_path() == i.parent_path()) return i.filename().string();
  return i.string();
}

void write_outputs(const Map& map, const std::vector<float>& elevation_m, const OutputPaths& paths) {
  StagedFiles files;
  const ColourScale scale = make_colour_scale(map);
  files.add(paths.geotiff, [&](const std::string& t) { write_geotiff(map, t); });
  files.add(paths.png, [&](const std::string& t) { write_map_png(map, scale, t); });
  files.add(paths.legend_png, [&](const std::string& t) { write_legend_png(scale, t); });
  files.add(paths.kml, [&](const std::string& t) {
    write_kml(map, paths.png.empty() ? "" : kml_href(paths.kml, paths.png),
              paths.legend_png.empty() ? "" : kml_href(paths.kml, paths.legend_png), t);
  });
  files.add(paths.preview_png, [&](const std::string& t) { write_preview_png(map, scale, elevation_m, t); });
  files.commit();
}

StagedFiles::~StagedFiles() {
  std::error_code ec;
  for (const auto& [temporary, final_path] : written_) fs::remove(temporary, ec);
}

void StagedFiles::add(const std::string& final_path, const std::function<void(const std::string&)>& write) {
  if (final_path.empty()) return;
  written_.emplace_back(temporary_name(final_path), final_path);
  write(written_.back().first);
}

void StagedFiles::commit() {
  for (const auto& [temporary, final_path] : written_) {
    std::error_code ec;
    fs::rename(temporary, final_path, ec);
    if (ec) throw CoverageError("cannot write " + final_path + ": " + ec.message());
  }
  written_.clear();
}

std::string summary_text(const Map& map) {
  const Summary& s = map.summary;
  std::ostringstream out;
  out << "cells in the map: " << s.cells_in_extent << "\n"
      << "cells computed: " << s.cells_computed << "\n"
      << "cells without a prediction (nodata): " << s.cells_nodata << "\n";
  if (s.covered_area_km2) {
    char line[160];
    std::snprintf(line, sizeof line, "covered area: %.2f km2 (%zu cells where %s %s %g %s)\n",
                  *s.covered_area_km2, *s.covered_cells,
                  std::string(quantity_name(map.quantity)).c_str(),
                  map.quantity == Quantity::basic_loss ? "<=" : ">=", *map.threshold,
                  std::string(quantity_unit(map.quantity)).c_str());
    out << line;
  }
  char line[160];
  std::snprintf(line, sizeof line, "time: %.3f s on %u threads, %.0f cells/s\n", s.seconds, s.threads,
                s.cells_per_second);
  out << line;
  return out.str();
}

}  // namespace vtprop::coverage
