// Synthetic elevation models written through GDAL at test time.
#pragma once

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace coverage_test {

// The WKT of WGS 84 longitude-latitude (EPSG:4326).
inline std::string wgs84_wkt() {
  OGRSpatialReference srs;
  srs.importFromEPSG(4326);
  char* wkt = nullptr;
  srs.exportToWkt(&wkt);
  std::string text = wkt;
  CPLFree(wkt);
  return text;
}

// A longitude-latitude GeoTIFF of `width` x `height` pixels of `pixel_deg`, upper-left
// corner at (west, north), elevation(col, row) in metres; optional nodata value.
inline std::string write_dem(const std::string& path, int width, int height, double west,
                             double north, double pixel_deg,
                             const std::function<float(int, int)>& elevation,
                             std::optional<float> nodata = std::nullopt) {
  // The GeoTIFF driver can be looked up only after the drivers are registered; calling this again
  // for a later model does no harm.
  GDALAllRegister();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  GDALDataset* dataset = driver->Create(path.c_str(), width, height, 1, GDT_Float32, nullptr);
  // The negative row step puts row 0 at the north edge, with latitude falling as rows increase.
  double gt[6] = {west, pixel_deg, 0, north, 0, -pixel_deg};
  dataset->SetGeoTransform(gt);
  OGRSpatialReference srs;
  srs.importFromEPSG(4326);
  dataset->SetSpatialRef(&srs);
  std::vector<float> data(std::size_t(width) * std::size_t(height));
  // Fills the buffer row by row, as RasterIO expects, while the callback takes the column first.
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) data[std::size_t(r) * std::size_t(width) + std::size_t(c)] = elevation(c, r);
  GDALRasterBand* band = dataset->GetRasterBand(1);
  // This only declares the value; the elevation callback must itself return it wherever a hole is
  // wanted.
  if (nodata) band->SetNoDataValue(*nodata);
  if (band->RasterIO(GF_Write, 0, 0, width, height, data.data(), width, height, GDT_Float32, 0, 0) != CE_None)
    throw std::runtime_error("cannot write the test elevation model " + path);
  // Closing flushes the file, which must be complete before a test opens it by path.
  GDALClose(dataset);
  return path;
}

// The process number keeps test programs that run at the same time apart. An existing directory is
// accepted and not emptied, and removing it is left to the caller.
inline std::filesystem::path scratch_directory(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace coverage_test
