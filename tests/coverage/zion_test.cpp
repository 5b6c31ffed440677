// Maps over the real Zion elevation model: the radial map against the per-cell reference,
// and the transmitter's cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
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

struct EdgeCase {
  const char* name;
  GeoPoint transmitter;
  double radius_m;
};

void PrintTo(const EdgeCase& c, std::ostream* out) { *out << c.name; }

class RadialAtTheEdge : public testing::TestWithParam<EdgeCase> {};

// A cell has a value only where the profile to its centre can be sampled: the radial
// method, whose radial points lie up to 0.71 cell from the centres, never gives a value to
// a cell that the per-cell method leaves without one (centres off the model, paths that
// leave it, cells within half a profile interval of the transmitter).
TEST_P(RadialAtTheEdge, NeverValuesACellThePerCellMethodLeavesEmpty) {
  vtprop::TerrainSource dem = vtprop::TerrainSource::open(kZion);
  cv::Request r = summit_request(cv::Method::radial);
  r.transmitter = GetParam().transmitter;
  r.extent.radius_m = GetParam().radius_m;
  r.extent.cell_size = 1.0 / 3600;
  const cv::Map radial = cv::compute(dem, r);
  r.method = cv::Method::per_cell;
  const cv::Map per_cell = cv::compute(dem, r);
  ASSERT_EQ(radial.value.size(), per_cell.value.size());
  std::size_t empty = 0, valued_anyway = 0;
  for (std::size_t i = 0; i < radial.value.size(); ++i) {
    if (per_cell.value[i] != cv::kNodata) continue;
    ++empty;
    valued_anyway += radial.value[i] != cv::kNodata;
  }
  EXPECT_GT(empty, 1000u);
  EXPECT_EQ(valued_anyway, 0u) << "of " << empty << " cells without a value per cell";
}

INSTANTIATE_TEST_SUITE_P(
    Transmitters, RadialAtTheEdge,
    testing::Values(EdgeCase{"EastEdge", {37.2, -112.9867}, 15000.0},
                    EdgeCase{"NorthEdge", {37.49, -113.1}, 6000.0},
                    EdgeCase{"SouthWestCorner", {37.14, -113.22}, 5000.0}),
    [](const testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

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

namespace {

TEST(Zion, WindowsHoldTheWholeMapsCellsBitForBit) {
  vtprop::TerrainSource dem = vtprop::TerrainSource::open(kZion);
  cv::Request r = summit_request(cv::Method::radial);
  r.extent.radius_m = 5000.0;
  const cv::Map whole = cv::compute(dem, r);
  const int w = whole.grid.width, h = whole.grid.height;
  // Tiles of 40 x 30 cells cover the grid once; their cells and counts add up to the whole.
  std::size_t computed = 0, in_extent = 0;
  for (int row = 0; row < h; row += 30)
    for (int column = 0; column < w; column += 40) {
      r.window = cv::Window{column, row, std::min(40, w - column), std::min(30, h - row)};
      const cv::Map tile = cv::compute(dem, r);
      ASSERT_EQ(tile.grid.width, r.window->width);
      ASSERT_EQ(tile.grid.height, r.window->height);
      EXPECT_DOUBLE_EQ(tile.grid.origin_x, whole.grid.origin_x + column * whole.grid.cell_x);
      EXPECT_EQ(tile.plan.radial_count, whole.plan.radial_count);
      for (int y = 0; y < tile.grid.height; ++y)
        for (int x = 0; x < tile.grid.width; ++x) {
          const std::size_t i = std::size_t(y) * std::size_t(tile.grid.width) + std::size_t(x);
          const std::size_t j = std::size_t(row + y) * std::size_t(w) + std::size_t(column + x);
          ASSERT_EQ(std::bit_cast<std::uint32_t>(tile.value[i]), std::bit_cast<std::uint32_t>(whole.value[j]))
              << "cell " << column + x << ", " << row + y;
          ASSERT_EQ(tile.warning[i], whole.warning[j]);
        }
      computed += tile.summary.cells_computed;
      in_extent += tile.summary.cells_in_extent;
      if (tile.transmitter_column >= 0) {
        EXPECT_EQ(column + tile.transmitter_column, whole.transmitter_column);
        EXPECT_EQ(row + tile.transmitter_row, whole.transmitter_row);
      }
    }
  EXPECT_EQ(computed, whole.summary.cells_computed);
  EXPECT_EQ(in_extent, whole.summary.cells_in_extent);
}

TEST(Zion, AWindowOutsideTheGridIsOneClearError) {
  vtprop::TerrainSource dem = vtprop::TerrainSource::open(kZion);
  cv::Request r = summit_request(cv::Method::radial);
  r.extent.radius_m = 2000.0;
  const cv::Grid grid = cv::make_grid(dem, r);
  for (const cv::Window w : {cv::Window{0, 0, 0, 5}, cv::Window{-1, 0, 5, 5}, cv::Window{grid.width - 4, 0, 5, 5},
                             cv::Window{0, grid.height, 1, 1}}) {
    r.window = w;
    try {
      cv::compute(dem, r);
      FAIL() << "window at " << w.column << ", " << w.row << " accepted";
    } catch (const cv::CoverageError& e) {
      EXPECT_NE(std::string(e.what()).find("is not inside the map's grid"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
