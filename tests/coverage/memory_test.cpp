// Maps larger than memory: `vtprop coverage` maps 16 M and 64 M cells over an elevation
// model generated here; the larger map's peak memory is within 64 MB of the smaller one's
// and below the size of its two float32 bands (512 MB), and sampled cells of it equal
// single links to their centres.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <gdal_priv.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dem_fixture.hpp"
#include "vtprop/coverage.hpp"

namespace fs = std::filesystem;

namespace {

// Hills of 0.01-degree pixels, so that profiles are short and 64 M cells take seconds.
constexpr double kWest = -100.1, kNorth = 40.1, kPixel = 0.01, kCell = 0.0001;
const vtprop::GeoPoint kTx{39.5, -99.5};

struct Outcome {
  int status = -1;
  long peak_kb = 0;
};

// Runs the tool with `args`, standard output to `out`; its status and peak resident memory.
Outcome run_tool(std::vector<std::string> args, const fs::path& out) {
  args.insert(args.begin(), VTPROP_TOOL);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  Outcome run;
  if (posix_spawn(&pid, VTPROP_TOOL, &files, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.peak_kb = usage.ru_maxrss;
  }
  posix_spawn_file_actions_destroy(&files);
  return run;
}

std::string shortest(double v) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

TEST(LargeMaps, MemoryStaysFlatAndCellsAreLinks) {
  const fs::path dir = coverage_test::scratch_directory("coverage-large");
  const std::string dem = coverage_test::write_dem((dir / "hills.tif").string(), 120, 120, kWest, kNorth, kPixel,
                                                   [](int c, int r) {
                                                     return float(800 + 300 * std::sin(c * 0.21) * std::cos(r * 0.17) +
                                                                  2 * c);
                                                   });
  long peak_kb[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    const int side = k == 0 ? 4096 : 8192;  // 16 M and 64 M cells
    const double half = side * kCell / 2;
    const std::string box = shortest(kTx.lon_deg - half) + "," + shortest(kTx.lat_deg - half) + "," +
                            shortest(kTx.lon_deg + half) + "," + shortest(kTx.lat_deg + half);
    const Outcome run = run_tool({"coverage", "-q", "--dem", dem, "--tx-lat", shortest(kTx.lat_deg), "--tx-lon",
                              shortest(kTx.lon_deg), "--box", box, "--cell-size", shortest(kCell),
                              "--frequency-mhz", "600", "-o", (dir / ("map" + std::to_string(side))).string()},
                             dir / "summary.txt");
    ASSERT_EQ(run.status, 0);
    peak_kb[k] = run.peak_kb;
  }
  std::printf("peak resident memory: %ld MB at 16 M cells, %ld MB at 64 M cells\n", peak_kb[0] / 1024,
              peak_kb[1] / 1024);
  EXPECT_LT(peak_kb[1] - peak_kb[0], 64 * 1024);
  EXPECT_LT(peak_kb[1], 512 * 1024);

  // Sampled cells of the larger map against the link to each centre.
  GDALAllRegister();
  std::unique_ptr<GDALDataset> tif(GDALDataset::Open((dir / "map8192.tif").string().c_str(), GDAL_OF_RASTER));
  ASSERT_TRUE(tif);
  ASSERT_EQ(tif->GetRasterXSize(), 8192);
  EXPECT_GT(tif->GetRasterBand(1)->GetOverviewCount(), 3);
  double gt[6];
  tif->GetGeoTransform(gt);
  std::ofstream table(dir / "cells.csv");
  table << "id,frequency_mhz,tx_height_agl_m,rx_height_agl_m,tx_lat_deg,tx_lon_deg,rx_lat_deg,rx_lon_deg\n";
  std::vector<float> expected;
  for (int k = 0; k < 60; ++k) {
    const int column = (k * 2731 + 17) % 8192, row = (k * 1777 + 5) % 8192;
    float value = 0;
    ASSERT_EQ(tif->GetRasterBand(1)->RasterIO(GF_Read, column, row, 1, 1, &value, 1, 1, GDT_Float32, 0, 0), CE_None);
    if (value == vtprop::coverage::kNodata) continue;
    table << k << ",600,30,10," << shortest(kTx.lat_deg) << "," << shortest(kTx.lon_deg) << ","
          << shortest(gt[3] + (row + 0.5) * gt[5]) << "," << shortest(gt[0] + (column + 0.5) * gt[1])
          << "\n";
    expected.push_back(value);
  }
  table.close();
  ASSERT_GT(expected.size(), 50u);
  // The map's parameters spelled out for `link`, whose defaults are the point-to-point
  // program's.
  const Outcome link = run_tool({"link", "-q", (dir / "cells.csv").string(), "--dem", dem, "--variant", "standard",
                             "--n0-n-units", "301", "--mode", "broadcast", "-t", "50", "-l", "50", "-c", "50",
                             "--location-variability", "on", "--situation-variance", "on"},
                            dir / "links.csv");
  ASSERT_EQ(link.status, 0);
  std::ifstream rows(dir / "links.csv");
  std::string line;
  std::getline(rows, line);
  ASSERT_EQ(line.rfind("id,loss_db_t50_l50_c50,", 0), 0u) << line;
  std::size_t k = 0;
  while (std::getline(rows, line)) {
    ASSERT_LT(k, expected.size());
    const std::size_t comma = line.find(',');
    EXPECT_EQ(std::stof(line.substr(comma + 1)), expected[k]) << line;
    ++k;
  }
  EXPECT_EQ(k, expected.size());
  fs::remove_all(dir);
}

}  // namespace
