// Network and site-selection speed (a timed program).
//
//   network_bench zion [DEM [TILE]] 20 sites over the Zion model at its own grid: the network
//                                   against the sum of the 20 single per-cell maps on the
//                                   same threads, the network on 1 and 8 threads, and the 20
//                                   maps side by side on 8 threads (the machine's own scaling)
//   network_bench synthetic N SIDE  N sites over a synthetic SIDE x SIDE-post DEM (written
//                                   under /tmp through GDAL), with the peak resident memory
//   network_bench select [DEM]      500 candidates on a 1 km grid in a 20 x 25 km box at the
//                                   Zion model's centre, 10 km each, K = 10: the candidate
//                                   maps and the selection's share of the time
//
// Every figure is wall time (the zion part's the best of three runs); the load average is
// printed with them.
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <sys/resource.h>

#include <GeographicLib/Geodesic.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "vtprop/network.hpp"

namespace cv = vtprop::coverage;
namespace nw = vtprop::network;

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

nw::Site site_at(int k, vtprop::GeoPoint p, double radius_m) {
  nw::Site s;
  s.id = "S" + std::to_string(k + 1);
  s.row = k + 1;
  s.position = p;
  s.frequency_mhz = 450.0f;
  s.power = cv::Power{50.0, cv::PowerUnit::watt, cv::PowerReference::erp};
  s.radius_m = radius_m;
  s.channel = std::string(1, char('A' + k % 4));
  return s;
}

nw::Request base_request(unsigned threads) {
  nw::Request r;
  // Received power: the quantity C/I needs, one map per site (another quantity adds a map
  // in power).
  r.base.quantity = cv::Quantity::received_power;
  r.base.threshold = -95.0;
  r.base.threads = threads;
  r.base.method = cv::Method::per_cell;
  return r;
}

// Positions drawn from a seed inside the middle 80 % of the DEM.
std::vector<vtprop::GeoPoint> positions(const vtprop::TerrainSource& dem, int count, unsigned seed) {
  const std::array<double, 6> gt = dem.geotransform();
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(0.1, 0.9);
  std::vector<vtprop::GeoPoint> out;
  for (int k = 0; k < count; ++k)
    out.push_back(dem.to_geographic(gt[0] + gt[1] * dem.width() * u(random), gt[3] + gt[5] * dem.height() * u(random)));
  return out;
}

// The best of three runs of `run`, seconds: a run this short moves by tens of milliseconds
// with whatever else the machine does.
template <class Run>
double best_of_three(Run run) {
  double best = 1e300;
  for (int k = 0; k < 3; ++k) {
    const double t0 = now();
    run();
    best = std::min(best, now() - t0);
  }
  return best;
}

int zion(const std::string& path, int tile_size) {
  vtprop::TerrainSource dem = vtprop::TerrainSource::open(path);
  const auto at = positions(dem, 20, 20270103);
  const unsigned most = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
  std::printf("20 sites, 6 km each, over %s at its own grid, best of three runs each; load average %s, %u cores\n",
              path.c_str(), load_average().c_str(), std::thread::hardware_concurrency());
  double one_thread = 0, singles_one_thread = 0;
  for (const unsigned threads : {1u, most}) {
    nw::Request r = base_request(threads);
    r.tile_size = tile_size;
    for (int k = 0; k < 20; ++k) r.sites.push_back(site_at(k, at[std::size_t(k)], 6000.0));
    // The 20 single maps one after another, each on the same threads.
    const double singles = best_of_three([&] {
      for (const nw::Site& s : r.sites) {
        cv::Request alone = nw::site_request(r, s);
        alone.threads = threads;
        (void)cv::compute(dem, alone);
      }
    });
    cv::Grid grid;
    const double network = best_of_three([&] { grid = nw::compute(dem, r).grid; });
    std::printf("%u threads: network %.3f s, sum of the 20 single maps %.3f s, ratio %.3f (grid %d x %d)\n", threads,
                network, singles, network / singles, grid.width, grid.height);
    if (threads == 1) {
      one_thread = network;
      singles_one_thread = singles;
      continue;
    }
    std::printf("scaling on %u threads: %.2f of linear\n", threads, one_thread / network / threads);
    // What the machine gives the same work when nothing is shared: the 20 single maps side
    // by side, each on one thread with a handle of its own.
    const double side_by_side = best_of_three([&] {
      std::atomic<int> next{0};
      std::vector<std::thread> pool;
      for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
          vtprop::TerrainSource handle = dem.reopen();
          for (int k; (k = next++) < 20;) {
            cv::Request alone = nw::site_request(r, r.sites[std::size_t(k)]);
            alone.threads = 1;
            (void)cv::compute(handle, alone);
          }
        });
      for (std::thread& t : pool) t.join();
    });
    std::printf("the 20 single maps side by side on %u threads, one each: %.3f s, %.2f of linear\n", threads,
                side_by_side, singles_one_thread / side_by_side / threads);
  }
  std::printf("load average after: %s\n", load_average().c_str());
  return 0;
}

int synthetic(int count, int side) {
  const std::string path = "/tmp/network-bench-" + std::to_string(side) + ".tif";
  {
    GDALAllRegister();
    GDALDataset* d = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
        path.c_str(), side, side, 1, GDT_Float32, nullptr);
    const double pixel = 1.0 / 1200;
    double gt[6] = {-110.0, pixel, 0, 40.0, 0, -pixel};
    d->SetGeoTransform(gt);
    OGRSpatialReference srs;
    srs.importFromEPSG(4326);
    d->SetSpatialRef(&srs);
    std::vector<float> row(static_cast<std::size_t>(side));
    for (int r = 0; r < side; ++r) {
      for (int c = 0; c < side; ++c)
        row[std::size_t(c)] = 1500.0f + 300.0f * std::sin(float(c) / 61.0f) * std::cos(float(r) / 47.0f) +
                              80.0f * std::sin(float(c + 3 * r) / 13.0f);
      if (d->GetRasterBand(1)->RasterIO(GF_Write, 0, r, side, 1, row.data(), side, 1, GDT_Float32, 0, 0) != CE_None)
        return 1;
    }
    GDALClose(d);
  }
  vtprop::TerrainSource dem = vtprop::TerrainSource::open(path);
  const auto at = positions(dem, count, 7);
  nw::Request r = base_request(0);
  for (int k = 0; k < count; ++k) r.sites.push_back(site_at(k, at[std::size_t(k)], 5000.0));
  std::printf("%d sites, 5 km each, over a synthetic %d x %d-post DEM (3 arc-seconds); load average %s, %u cores\n",
              count, side, side, load_average().c_str(), std::thread::hardware_concurrency());
  const double rss_before = peak_rss_mb();
  const double t0 = now();
  const nw::NetworkMap map = nw::compute(dem, r);
  const double seconds = now() - t0;
  std::size_t served = 0;
  for (const float v : map.bands.best_server) served += v > 0;
  std::printf("grid %d x %d cells, %zu with a best server, %zu site values: %.1f s on every core; peak RSS %.0f MB "
              "(%.0f MB before the network)\n",
              map.grid.width, map.grid.height, served, map.site_values, seconds, peak_rss_mb(), rss_before);
  std::printf("load average after: %s\n", load_average().c_str());
  return 0;
}

int select(const std::string& path) {
  vtprop::TerrainSource dem = vtprop::TerrainSource::open(path);
  const std::array<double, 6> gt = dem.geotransform();
  const vtprop::GeoPoint centre =
      dem.to_geographic(gt[0] + gt[1] * dem.width() / 2, gt[3] + gt[5] * dem.height() / 2);
  // 20 km east-west by 25 km north-south, 1 km apart: 20 x 25 = 500 candidates.
  const GeographicLib::Geodesic& g = GeographicLib::Geodesic::WGS84();
  nw::Request r = base_request(0);
  int k = 0;
  for (int row = 0; row < 25; ++row)
    for (int col = 0; col < 20; ++col) {
      double lat = 0, lon = 0, lat2 = 0, lon2 = 0;
      g.Direct(centre.lat_deg, centre.lon_deg, 0.0, (row - 12) * 1000.0, lat, lon);
      g.Direct(lat, lon, 90.0, (col - 9.5) * 1000.0, lat2, lon2);
      r.sites.push_back(site_at(k++, {lat2, lon2}, 10000.0));
    }
  std::printf("500 candidates, 10 km each, K = 10, over %s; load average %s, %u cores\n", path.c_str(),
              load_average().c_str(), std::thread::hardware_concurrency());
  const double t0 = now();
  const cv::Grid grid = nw::network_grid(dem, r);
  std::vector<nw::CellSet> covered;
  for (nw::SiteCells& c : nw::all_site_cells(dem, r, grid)) covered.push_back(std::move(c.covered));
  const double t1 = now();
  std::vector<double> area(grid.cell_count());
  const std::vector<double> rows = cv::row_cell_areas_km2(grid, dem.crs_wkt());
  for (std::size_t i = 0; i < area.size(); ++i) area[i] = rows[i / std::size_t(grid.width)];
  nw::SelectionGoal goal;
  goal.count = 10;
  const auto steps = nw::select_greedy(covered, area, nw::CellSet(grid.cell_count()), goal);
  const double t2 = now();
  std::printf("grid %d x %d: candidate maps %.1f s (%.1f %%), selection %.3f s (%.2f %%), %zu chosen\n", grid.width,
              grid.height, t1 - t0, 100 * (t1 - t0) / (t2 - t0), t2 - t1, 100 * (t2 - t1) / (t2 - t0), steps.size());
  std::printf("load average after: %s\n", load_average().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "zion";
  if (mode == "zion") return zion(argc > 2 ? argv[2] : VTPROP_ZION_DEM, argc > 3 ? std::atoi(argv[3]) : nw::Request{}.tile_size);
  if (mode == "synthetic") return synthetic(argc > 2 ? std::atoi(argv[2]) : 200, argc > 3 ? std::atoi(argv[3]) : 4000);
  if (mode == "select") return select(argc > 2 ? argv[2] : VTPROP_ZION_DEM);
  std::fprintf(stderr, "network_bench zion|synthetic|select\n");
  return 2;
}
