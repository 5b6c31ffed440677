// A weight raster summed into a grid's cells by area: the total kept, the counts spread by
// area across cells the pixels straddle, nodata and negative values counted 0, and a raster
// in another coordinate system.
#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <cmath>
#include <numeric>

#include "../coverage/dem_fixture.hpp"
#include "vtprop/network.hpp"

namespace cv = vtprop::coverage;
namespace nw = vtprop::network;

namespace {

using coverage_test::wgs84_wkt;

// A raster of `width` x `height` pixels in EPSG `epsg`, upper-left at (x0, y0).
void write_raster(const std::string& path, int epsg, double x0, double y0, double pixel, int width, int height,
                  const std::function<float(int, int)>& value, std::optional<float> nodata = std::nullopt) {
  GDALAllRegister();
  GDALDataset* d = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), width, height, 1,
                                                                             GDT_Float32, nullptr);
  double gt[6] = {x0, pixel, 0, y0, 0, -pixel};
  d->SetGeoTransform(gt);
  OGRSpatialReference srs;
  srs.importFromEPSG(epsg);
  d->SetSpatialRef(&srs);
  std::vector<float> v(std::size_t(width) * std::size_t(height));
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) v[std::size_t(r) * std::size_t(width) + std::size_t(c)] = value(c, r);
  if (nodata) d->GetRasterBand(1)->SetNoDataValue(*nodata);
  if (d->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, width, height, v.data(), width, height, GDT_Float32, 0, 0) !=
      CE_None)
    throw std::runtime_error("cannot write " + path);
  GDALClose(d);
}

class Weights : public testing::Test {
 protected:
  void SetUp() override { dir_ = coverage_test::scratch_directory("network-weights"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
  // 40 x 30 cells of 0.01 degree from 10 E, 47 N.
  cv::Grid grid{10.0, 47.0, 0.01, 0.01, 40, 30};
};

TEST_F(Weights, TotalKeptAndCountsSpreadByArea) {
  // Pixels of 0.007 degree, not aligned with the cells, inside the grid; one nodata pixel
  // and one negative pixel count nothing.
  const std::string path = (dir_ / "people.tif").string();
  write_raster(path, 4326, 10.0031, 46.9957, 0.007, 50, 40, [](int c, int r) {
    if (c == 3 && r == 4) return -9999.0f;
    if (c == 5 && r == 5) return -20.0f;
    return 10.0f + float((c * 7 + r * 3) % 11);
  }, -9999.0f);
  double total = 0;
  for (int r = 0; r < 40; ++r)
    for (int c = 0; c < 50; ++c)
      if (!(c == 3 && r == 4) && !(c == 5 && r == 5)) total += 10.0 + double((c * 7 + r * 3) % 11);
  const std::vector<double> w = nw::weights_from_raster(path, grid, wgs84_wkt());
  ASSERT_EQ(w.size(), grid.cell_count());
  const double sum = std::accumulate(w.begin(), w.end(), 0.0);
  EXPECT_NEAR(sum, total, total * 1e-3);

  // A uniform density: each cell wholly inside the raster takes its area's share.
  write_raster(path, 4326, 10.0031, 46.9957, 0.007, 50, 40, [](int, int) { return 49.0f; });
  const std::vector<double> u = nw::weights_from_raster(path, grid, wgs84_wkt());
  const double per_cell = 49.0 * (0.01 * 0.01) / (0.007 * 0.007);
  for (int r = 2; r < 25; ++r)
    for (int c = 2; c < 30; ++c) EXPECT_NEAR(u[std::size_t(r) * 40 + std::size_t(c)], per_cell, per_cell * 0.03);
}

TEST_F(Weights, RasterInAnotherCoordinateSystem) {
  // 1 km pixels of UTM zone 32 N around 10.2 E, 46.9 N, all inside the grid.
  const std::string path = (dir_ / "utm.tif").string();
  write_raster(path, 32632, 580000, 5197000, 1000, 8, 6, [](int c, int) { return float(c + 1); });
  const std::vector<double> w = nw::weights_from_raster(path, grid, wgs84_wkt());
  EXPECT_NEAR(std::accumulate(w.begin(), w.end(), 0.0), 6 * 36.0, 36 * 6 * 1e-3);
  EXPECT_THROW(nw::weights_from_raster((dir_ / "none.tif").string(), grid, wgs84_wkt()), cv::CoverageError);
}

}  // namespace
