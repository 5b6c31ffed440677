// Coverage map speed: a 1000 x 1000-cell map at 1 arc-second cells around the centre of
// the Zion elevation model. The per-cell method (the map's definition) at the model's
// default profile spacing on 1, 2, 4 ... up to min(8, cores) threads, then both methods
// on one thread at the radial method's spacing (the cell width), and their ratio; each
// figure the best of three runs taken in turn with the others. Prints
// cells per second, per thread, the scaling (cells per second per thread over the
// one-thread figure), and the load average and core count the figures were taken at.
//
//   coverage_bench [path/to/zion-srtm3.tif]
//   coverage_bench [path] --only per-cell|radial [--threads N] [--spacing-m S]
//                  [--cells-across N] [--cell-arcsec A]
//
// The second form maps the square once with one method, for a profiler; a smaller square
// of coarser cells over the same ground (say 100 cells of 10 arc-seconds) suits one that
// counts instructions.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "vtprop/coverage.hpp"

namespace cv = vtprop::coverage;

namespace {

// A square of cells_across x cells_across cells of `cell_arcsec` around the model's
// centre (snapped to a cell edge, so the square holds exactly that many cells).
cv::Request zion_request(const vtprop::TerrainSource& dem, int cells_across, double cell_arcsec,
                         cv::Method method, unsigned threads) {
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
  r.method = method;
  r.threads = threads;
  return r;
}

// One map: cells computed per second of wall time.
double rate_of(vtprop::TerrainSource& dem, const cv::Request& request, cv::Map* kept = nullptr) {
  cv::Map map = cv::compute(dem, request);
  const double rate = double(map.summary.cells_computed) / map.summary.seconds;
  if (kept) *kept = std::move(map);
  return rate;
}

void print_load() {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3) std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = VTPROP_ZION_DEM, only;
  unsigned only_threads = 1;
  double only_spacing = 0;
  int only_cells = 1000;
  double only_arcsec = 1.0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--only" && i + 1 < argc) only = argv[++i];
    else if (a == "--threads" && i + 1 < argc) only_threads = unsigned(std::atoi(argv[++i]));
    else if (a == "--spacing-m" && i + 1 < argc) only_spacing = std::atof(argv[++i]);
    else if (a == "--cells-across" && i + 1 < argc) only_cells = std::atoi(argv[++i]);
    else if (a == "--cell-arcsec" && i + 1 < argc) only_arcsec = std::atof(argv[++i]);
    else path = a;
  }
  vtprop::TerrainSource dem = vtprop::TerrainSource::open(path);
  if (!only.empty()) {
    cv::Request r = zion_request(dem, only_cells, only_arcsec, only == "radial" ? cv::Method::radial : cv::Method::per_cell,
                                 only_threads);
    r.profile.spacing_m = only_spacing;
    const cv::Map map = cv::compute(dem, r);
    std::printf("%s, %u threads: %.3f s, %.0f cells/s\n", only.c_str(), only_threads, map.summary.seconds,
                map.summary.cells_per_second);
    return 0;
  }

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned most = std::min(8u, cores);
  std::printf("Zion model %s, %u cores\n", path.c_str(), cores);
  print_load();
  std::printf("per-cell method, 1000 x 1000 cells of 1 arc-second, the model's spacing (%.1f m):\n",
              dem.default_spacing_m());
  std::printf("%8s %10s %14s %18s %10s\n", "threads", "seconds", "cells/s", "cells/s/thread", "scaling");
  // Three rounds over the thread counts and three alternating runs of the two methods, the
  // best of each kept: a shared machine's speed drifts over a run, and taking the rounds in
  // turn lets every figure see the same drift rather than one of them all of it.
  constexpr int kRounds = 3;
  std::vector<unsigned> counts;
  for (unsigned t = 1; t < most; t *= 2) counts.push_back(t);
  counts.push_back(most);
  std::vector<double> rates(counts.size(), 0.0);
  std::vector<cv::Map> maps(counts.size());
  for (int round = 0; round < kRounds; ++round)
    for (std::size_t k = 0; k < counts.size(); ++k)
      rates[k] = std::max(rates[k], rate_of(dem, zion_request(dem, 1000, 1.0, cv::Method::per_cell, counts[k]), &maps[k]));
  const double single = rates[0];
  for (std::size_t k = 0; k < counts.size(); ++k) {
    const unsigned threads = counts[k];
    std::printf("%8u %10.3f %14.0f %18.0f %9.2fx  (%zu cells, %zu nodata)\n", threads,
                double(maps[k].summary.cells_computed) / rates[k], rates[k], rates[k] / threads,
                rates[k] / single / threads, maps[k].summary.cells_computed, maps[k].summary.cells_nodata);
  }
  // Both methods at the radial method's spacing, one thread.
  cv::Map radial_map;
  const cv::Request radial_request = zion_request(dem, 1000, 1.0, cv::Method::radial, 1);
  double radial = rate_of(dem, radial_request, &radial_map);
  cv::Request same = zion_request(dem, 1000, 1.0, cv::Method::per_cell, 1);
  same.profile.spacing_m = radial_map.plan.spacing_m;
  double per_cell = rate_of(dem, same);
  for (int round = 1; round < kRounds; ++round) {
    radial = std::max(radial, rate_of(dem, radial_request));
    per_cell = std::max(per_cell, rate_of(dem, same));
  }
  std::printf("one thread at the radial method's spacing (%.1f m): radial %.0f cells/s, per-cell %.0f "
              "cells/s, per-cell over radial %.2f\n",
              radial_map.plan.spacing_m, radial, per_cell, per_cell / radial);
  print_load();
  return 0;
}
