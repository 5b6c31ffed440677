// Coverage map speed: a 1000 x 1000-cell map at 1 arc-second cells around the centre of
// the Zion elevation model, radial method, on 1, 2, 4 ... up to min(8, cores) threads,
// and the per-cell reference method on the same square at coarser cells. Prints cells per
// second and the scaling (cells per second per thread over the one-thread figure).
//
//   coverage_bench [path/to/zion-srtm3.tif]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "vtprop/coverage.hpp"

namespace cv = vtprop::coverage;

namespace {

// A square of cells_across x cells_across cells of `cell_arcsec` around the model's
// centre (snapped to a cell edge, so the square holds exactly that many cells).
cv::Request zion_request(const vtprop::TerrainSource& dem, int cells_across, double cell_arcsec,
                         unsigned threads) {
  const std::array<double, 6> gt = dem.geotransform();
  const double cell = cell_arcsec / 3600, half = cells_across * cell / 2;
  const double cx = gt[0] + std::round(gt[1] * dem.width() / 2 / cell) * cell;
  const double cy = gt[3] - std::round(-gt[5] * dem.height() / 2 / cell) * cell;
  cv::Request r;
  r.transmitter = vtprop::GeoPoint{cy, cx};
  r.tx_height_agl_m = 30.0f;
  r.rx_height_agl_m = 10.0f;
  r.system.frequency_mhz = 600.0f;
  r.extent.box = std::array<double, 4>{cx - half, cy - half, cx + half, cy + half};
  r.extent.cell_size = cell;
  r.threads = threads;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : VTPROP_ZION_DEM;
  vtprop::TerrainSource dem = vtprop::TerrainSource::open(path);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned most = std::min(8u, cores);
  std::printf("Zion model %s, %u cores\n", path.c_str(), cores);
  std::printf("radial method, 1000 x 1000 cells of 1 arc-second:\n");
  std::printf("%8s %10s %14s %18s %10s\n", "threads", "seconds", "cells/s", "cells/s/thread", "scaling");
  double single = 0;
  std::vector<unsigned> counts;
  for (unsigned t = 1; t < most; t *= 2) counts.push_back(t);
  counts.push_back(most);
  for (const unsigned threads : counts) {
    double best = 1e300;
    cv::Map map;
    for (int run = 0; run < 2; ++run) {
      map = cv::compute(dem, zion_request(dem, 1000, 1.0, threads));
      best = std::min(best, map.summary.seconds);
    }
    const double rate = double(map.summary.cells_computed) / best;
    if (threads == 1) single = rate;
    std::printf("%8u %10.3f %14.0f %18.0f %9.2fx  (%zu cells, %zu nodata, %zu predictions)\n", threads,
                best, rate, rate / threads, rate / single / threads, map.summary.cells_computed,
                map.summary.cells_nodata, map.summary.predictions);
  }
  // The reference on the same square at 10 arc-second cells: the same spread of path
  // lengths in a hundredth of the cells.
  cv::Request reference = zion_request(dem, 100, 10.0, 1);
  reference.method = cv::Method::per_cell;
  const cv::Map map = cv::compute(dem, reference);
  std::printf("per-cell reference, the same square at 100 x 100 cells of 10 arc-seconds, 1 thread, "
              "the DEM's spacing (%.1f m): %.3f s, %.0f cells/s\n",
              dem.default_spacing_m(), map.summary.seconds, map.summary.cells_per_second);
  // And at the radials' spacing (the cell width of the 1 arc-second map).
  const cv::Map radial = cv::compute(dem, zion_request(dem, 10, 1.0, 1));
  reference.profile.spacing_m = radial.plan.spacing_m;
  const cv::Map fine = cv::compute(dem, reference);
  std::printf("per-cell reference as above at the radials' spacing (%.1f m): %.3f s, %.0f cells/s\n",
              radial.plan.spacing_m, fine.summary.seconds, fine.summary.cells_per_second);
  return 0;
}
