// Synthetic elevation rasters written through GDAL at test time: any function of position
// sampled at pixel centres, in geographic or projected coordinates, as GeoTIFF, SRTM .hgt
// tiles or a VRT, in a scratch directory removed when the test program ends.
#pragma once

#include <gdal_priv.h>
#include <gdal_utils.h>
#include <ogr_spatialref.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace rasters {

// A raster's grid: the corner of its first pixel and its pixel size, in its own
// coordinates (degrees of longitude and latitude for EPSG:4326).
struct Grid {
  double west, north;
  double pixel_x, pixel_y;  // both positive; rows go south
  int width, height;
  int epsg = 4326;

  // The centre of pixel (col, row).
  double x(int col) const { return west + (col + 0.5) * pixel_x; }
  double y(int row) const { return north - (row + 0.5) * pixel_y; }
};

// A scratch directory for one test program.
inline const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    GDALAllRegister();
    auto d = std::filesystem::temp_directory_path() /
             ("vtprop-terrain-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    static struct Cleanup {
      std::filesystem::path path;
      ~Cleanup() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
      }
    } cleanup{d};
    return d;
  }();
  return dir;
}

inline std::string path_of(const std::string& name) { return (scratch() / name).string(); }

inline OGRSpatialReference srs_of(int epsg) {
  OGRSpatialReference srs;
  if (srs.importFromEPSG(epsg) != OGRERR_NONE) throw std::runtime_error("unknown EPSG code");
  return srs;
}

// `value(x, y)` at every pixel centre (raster coordinates), written as `type` with an
// optional nodata value; `value` may return nullopt for a nodata post.
using Surface = std::function<std::optional<double>(double x, double y)>;

inline GDALDataset* fill(GDALDataset* ds, const Grid& grid, const Surface& value,
                         std::optional<double> nodata) {
  const double transform[6] = {grid.west, grid.pixel_x, 0.0, grid.north, 0.0, -grid.pixel_y};
  ds->SetGeoTransform(const_cast<double*>(transform));
  const OGRSpatialReference srs = srs_of(grid.epsg);
  ds->SetSpatialRef(&srs);
  GDALRasterBand* band = ds->GetRasterBand(1);
  if (nodata) band->SetNoDataValue(*nodata);
  std::vector<double> row(static_cast<std::size_t>(grid.width));
  for (int r = 0; r < grid.height; ++r) {
    for (int c = 0; c < grid.width; ++c) {
      const std::optional<double> z = value(grid.x(c), grid.y(r));
      row[static_cast<std::size_t>(c)] = z ? *z : *nodata;
    }
    if (band->RasterIO(GF_Write, 0, r, grid.width, 1, row.data(), grid.width, 1, GDT_Float64, 0,
                       0, nullptr) != CE_None) {
      throw std::runtime_error("cannot write a raster row");
    }
  }
  return ds;
}

inline std::string write_geotiff(const std::string& name, const Grid& grid, const Surface& value,
                                 GDALDataType type = GDT_Float32,
                                 std::optional<double> nodata = std::nullopt) {
  const std::string path = path_of(name);
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  const char* options[] = {"TILED=YES", "COMPRESS=DEFLATE", nullptr};
  GDALDataset* ds = driver->Create(path.c_str(), grid.width, grid.height, 1, type,
                                   const_cast<char**>(options));
  if (ds == nullptr) throw std::runtime_error("cannot create " + path);
  GDALClose(fill(ds, grid, value, nodata));
  return path;
}

// An SRTM3 tile (1201 x 1201 16-bit posts, one degree, named after its south-west
// corner) in `directory`.
inline std::string write_hgt(const std::filesystem::path& directory, int south, int west,
                             const Surface& value) {
  std::filesystem::create_directories(directory);
  char name[32];
  std::snprintf(name, sizeof name, "%c%02d%c%03d.hgt", south >= 0 ? 'N' : 'S', std::abs(south),
                west >= 0 ? 'E' : 'W', std::abs(west));
  const std::string path = (directory / name).string();
  const Grid grid{west - 0.5 / 1200, south + 1 + 0.5 / 1200, 1.0 / 1200, 1.0 / 1200, 1201, 1201};
  GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
  GDALDataset* ds = fill(mem->Create("", 1201, 1201, 1, GDT_Int16, nullptr), grid, value, -32768);
  GDALDriver* hgt = GetGDALDriverManager()->GetDriverByName("SRTMHGT");
  GDALDataset* out = hgt->CreateCopy(path.c_str(), ds, FALSE, nullptr, nullptr, nullptr);
  GDALClose(ds);
  if (out == nullptr) throw std::runtime_error("cannot write " + path);
  GDALClose(out);
  return path;
}

// A VRT file joining `files`.
inline std::string write_vrt(const std::string& name, const std::vector<std::string>& files) {
  const std::string path = path_of(name);
  std::vector<const char*> names;
  for (const std::string& f : files) names.push_back(f.c_str());
  int usage_error = 0;
  GDALDatasetH ds = GDALBuildVRT(path.c_str(), static_cast<int>(names.size()), nullptr,
                                 names.data(), nullptr, &usage_error);
  if (ds == nullptr) throw std::runtime_error("cannot write " + path);
  GDALClose(ds);
  return path;
}

// WGS 84 longitude, latitude to and from a projected coordinate system.
class Projection {
 public:
  explicit Projection(int epsg) : projected_(srs_of(epsg)) {
    wgs84_.SetWellKnownGeogCS("WGS84");
    wgs84_.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    projected_.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    forward_.reset(OGRCreateCoordinateTransformation(&wgs84_, &projected_));
    inverse_.reset(OGRCreateCoordinateTransformation(&projected_, &wgs84_));
  }
  std::array<double, 2> forward(double lon, double lat) const {
    forward_->Transform(1, &lon, &lat);
    return {lon, lat};
  }
  std::array<double, 2> inverse(double x, double y) const {
    inverse_->Transform(1, &x, &y);
    return {x, y};
  }

 private:
  OGRSpatialReference wgs84_, projected_;
  std::unique_ptr<OGRCoordinateTransformation> forward_, inverse_;
};

}  // namespace rasters
