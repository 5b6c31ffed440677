// The many-point sampler against the one-point one: the same elevations to the bit and
// the same first point that is off the raster or nodata, with and without vectors, over a
// raster of several cache blocks with nodata posts, at and beyond its edges.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include "rasters.hpp"
#include "source_impl.hpp"

namespace {

using vtprop::TerrainSource;
using vtprop::terrain_detail::BilinearSampler;
using vtprop::terrain_detail::SampleStatus;

TEST(ManyPointSampler, EqualsTheOnePointSamplerWhateverItsWidth) {
  // 1100 x 700 posts (three blocks across, two down), a nodata post every 97th.
  const rasters::Grid grid{-106.0, 41.0, 0.001, 0.001, 1100, 700};
  const std::string path = rasters::write_geotiff(
      "sampler.tif", grid,
      [](double x, double y) {
        const double v = 1500 + 300 * std::sin(x * 211.0) * std::cos(y * 173.0);
        return std::fmod(std::abs(x * 1e5 + y * 3e4), 97.0) < 1.0 ? -32768.0 : v;
      },
      GDT_Float32, -32768.0);
  TerrainSource source = TerrainSource::open(path);
  std::mt19937_64 random(7);
  // Runs of points along random lines, as profiles lie, some of them leaving the raster.
  for (int run = 0; run < 400; ++run) {
    std::uniform_real_distribution<double> x0(-106.05, -104.85), y0(40.25, 41.05), step(-3e-4, 3e-4);
    const std::size_t count = 1 + random() % 300;
    std::vector<double> xs(count), ys(count);
    double x = x0(random), y = y0(random);
    const double dx = step(random), dy = step(random);
    for (std::size_t k = 0; k < count; ++k) xs[k] = x + double(k) * dx, ys[k] = y + double(k) * dy;
    // The one-point sampler: elevations up to the first point that is not ok.
    std::vector<float> expected(count, -1.0f);
    std::size_t first_bad = count;
    {
      BilinearSampler one(source.impl());
      for (std::size_t k = 0; k < count; ++k) {
        double e = 0;
        if (one.at(xs[k], ys[k], e) != SampleStatus::ok) {
          first_bad = k;
          break;
        }
        expected[k] = static_cast<float>(e);
      }
    }
    for (const BilinearSampler::Width width :
         {BilinearSampler::Width::one, BilinearSampler::Width::four, BilinearSampler::Width::eight}) {
      if (width == BilinearSampler::Width::eight && !vtprop::terrain_detail::has_avx512()) continue;
      BilinearSampler many(source.impl());
      std::vector<float> got(count, -1.0f);
      ASSERT_EQ(many.at_many(xs.data(), ys.data(), count, got.data(), width), first_bad) << "run " << run;
      for (std::size_t k = 0; k < first_bad; ++k)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got[k]), std::bit_cast<std::uint32_t>(expected[k]))
            << "run " << run << ", point " << k;
    }
  }
}

}  // namespace

namespace {

using vtprop::terrain_detail::cubic_positions;

// The positions of a profile's cubic runs: the same to the bit four or eight at a time as
// one at a time, runs of every length around the vectors' widths, across the antimeridian.
TEST(CubicPositions, AreTheSameWhateverTheWidth) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  for (int run = 0; run < 2000; ++run) {
    const int n = 1 + run % 260;
    const double lat_c[4] = {60 * value(random), 1e-3 * value(random), 1e-7 * value(random), 1e-11 * value(random)};
    // Some runs start near 180 degrees and cross it.
    const double lon_c[4] = {run % 5 == 0 ? 179.99 : 170 * value(random), 1e-3 * value(random),
                             1e-7 * value(random), 1e-11 * value(random)};
    const auto size = static_cast<std::size_t>(n);
    std::vector<double> lat1(size), lon1(size), lat_wide(size), lon_wide(size);
    cubic_positions(lat_c, lon_c, n, lat1.data(), lon1.data(), BilinearSampler::Width::one);
    for (int j = 0; j < n; ++j) ASSERT_TRUE(lon1[std::size_t(j)] >= -180.0 && lon1[std::size_t(j)] < 180.0);
    for (const BilinearSampler::Width width : {BilinearSampler::Width::four, BilinearSampler::Width::eight}) {
      if (width == BilinearSampler::Width::eight && !vtprop::terrain_detail::has_avx512()) continue;
      cubic_positions(lat_c, lon_c, n, lat_wide.data(), lon_wide.data(), width);
      for (int j = 0; j < n; ++j) {
        const auto i = std::size_t(j);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(lat1[i]), std::bit_cast<std::uint64_t>(lat_wide[i])) << "run " << run;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(lon1[i]), std::bit_cast<std::uint64_t>(lon_wide[i])) << "run " << run;
      }
    }
  }
}

}  // namespace
