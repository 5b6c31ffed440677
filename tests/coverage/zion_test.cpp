// Maps over the real Zion elevation model: the radial map against the per-cell reference,
// and the transmitter's cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "vtprop/coverage.hpp"

namespace cv = vtprop::coverage;
using vtprop::GeoPoint;

namespace {

const std::string kZion = VTPROP_DATA_DIR "/zion-srtm3.tif";
// The highest post of the model's central part, 2703 m.
constexpr GeoPoint kSummit{37.4175, -113.0667};

cv::Request summit_request(cv::Method method) {
  cv::Request r;
  r.transmitter = kSummit;
  r.tx_height_agl_m = 30.0f;
  r.rx_height_agl_m = 10.0f;
  r.system.frequency_mhz = 600.0f;
  r.extent.radius_m = 8000.0;
  r.method = method;
  return r;
}

struct Difference {
  std::size_t cells = 0;
  double mean_db = 0, largest_db = 0, p95_db = 0;
};

Difference compare(const cv::Map& a, const cv::Map& b) {
  std::vector<double> d;
  for (std::size_t i = 0; i < a.value.size(); ++i)
    if (a.value[i] != cv::kNodata && b.value[i] != cv::kNodata) d.push_back(std::abs(double(a.value[i]) - b.value[i]));
  Difference out;
  out.cells = d.size();
  if (d.empty()) return out;
  std::sort(d.begin(), d.end());
  double sum = 0;
  for (double v : d) sum += v;
  out.mean_db = sum / double(d.size());
  out.largest_db = d.back();
  out.p95_db = d[std::size_t(0.95 * double(d.size() - 1))];
  return out;
}

TEST(Zion, RadialMapStaysWithinItsStatedDifferenceFromThePerCellReference) {
  vtprop::TerrainSource dem = vtprop::TerrainSource::open(kZion);
  const cv::Map radial = cv::compute(dem, summit_request(cv::Method::radial));
  const cv::Map reference = cv::compute(dem, summit_request(cv::Method::per_cell));
  ASSERT_EQ(radial.grid.width, reference.grid.width);
  ASSERT_EQ(radial.summary.cells_in_extent, reference.summary.cells_in_extent);
  const Difference d = compare(radial, reference);
  std::printf("radial against per-cell over %zu cells: mean %.2f dB, 95th percentile %.2f dB, largest %.2f dB\n",
              d.cells, d.mean_db, d.p95_db, d.largest_db);
  // Both methods predict every cell but the transmitter's own.
  EXPECT_EQ(d.cells, radial.summary.cells_in_extent - 1);
  // The bounds docs/coverage.md states (measured: 1.55, 5.67 and 80.6 dB). The largest
  // differences are at cliff edges, where the radial point half a cell from the centre is
  // on the other side of the rim.
  EXPECT_LE(d.mean_db, 2.0);
  EXPECT_LE(d.p95_db, 7.0);
  EXPECT_LE(d.largest_db, 90.0);
}

TEST(Zion, TransmitterCellIsTheModelsPixelUnderTheSummit) {
  vtprop::TerrainSource dem = vtprop::TerrainSource::open(kZion);
  cv::Request r = summit_request(cv::Method::radial);
  r.extent.radius_m = 1000.0;
  const cv::Map map = cv::compute(dem, r);
  // The summit's post is pixel (207, 114) of the model (column, row from its upper-left
  // corner), 2703 m, its highest in the central half.
  const std::array<double, 6> gt = dem.geotransform();
  EXPECT_EQ(int(std::lround((map.grid.origin_x - gt[0]) / gt[1])) + map.transmitter_column, 207);
  EXPECT_EQ(int(std::lround((map.grid.origin_y - gt[3]) / gt[5])) + map.transmitter_row, 114);
  EXPECT_EQ(dem.elevation_m(GeoPoint{gt[3] + 114.5 * gt[5], gt[0] + 207.5 * gt[1]}), 2703.0);
  EXPECT_EQ(map.at(map.transmitter_column, map.transmitter_row), cv::kNodata);
  EXPECT_EQ(map.summary.cells_nodata, 1u);
}

}  // namespace
