// The `vtprop coverage` subcommand: bad input gives one clear error and no files; the
// per-cell reference map equals `vtprop link` on the same coordinates.
#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "vtprop/coverage.hpp"

namespace fs = std::filesystem;

namespace {

const std::string kZion = VTPROP_DATA_DIR "/zion-srtm3.tif";

struct Outcome {
  int status;
  std::string out, err;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class CoverageCommand : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("coverage-command-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "maps");
  }
  void TearDown() override { fs::remove_all(dir_); }

  Outcome run(const std::string& arguments) const {
    const std::string command = std::string(VTPROP_TOOL) + " " + arguments + " > " + (dir_ / "out").string() +
                                " 2> " + (dir_ / "err").string();
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir_ / "out"), slurp(dir_ / "err")};
  }
  std::vector<std::string> maps() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ / "maps")) names.push_back(entry.path().filename().string());
    return names;
  }
  fs::path dir_;
};

struct BadCase {
  const char* name;
  std::map<std::string, std::string> change;  // option -> value ("" drops it)
  const char* message;
};

void PrintTo(const BadCase& c, std::ostream* out) { *out << c.name; }

class BadInput : public CoverageCommand, public testing::WithParamInterface<BadCase> {};

TEST_P(BadInput, IsOneClearErrorAndNoFiles) {
  std::map<std::string, std::string> options{{"--dem", kZion},        {"--tx-lat", "37.4175"},
                                             {"--tx-lon", "-113.0667"}, {"--radius-m", "3000"},
                                             {"--quantity", "loss"},    {"-o", (dir_ / "maps" / "map").string()}};
  for (const auto& [option, value] : GetParam().change) options[option] = value;
  std::string arguments = "coverage -q";
  for (const auto& [option, value] : options)
    if (!value.empty()) arguments += " " + option + " '" + value + "'";
  const Outcome r = run(arguments);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("vtprop coverage: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_TRUE(maps().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    testing::Values(BadCase{"TransmitterOutside", {{"--tx-lat", "38.5"}}, "outside the elevation model"},
                    BadCase{"RadiusZero", {{"--radius-m", "0"}}, "radius must be greater than zero"},
                    BadCase{"CellSizeZero", {{"--cell-size", "0"}}, "cell size must be greater than zero"},
                    BadCase{"UnknownQuantity", {{"--quantity", "dbu"}}, "unknown quantity \"dbu\""},
                    BadCase{"FieldWithoutPower", {{"--quantity", "field"}}, "needs the power"},
                    BadCase{"UnwritableOutput", {{"-o", "/nonexistent-directory/map"}},
                            "cannot write /nonexistent-directory/map.tif"},
                    BadCase{"MissingDem", {{"--dem", "/nonexistent-directory/dem.tif"}}, "nonexistent-directory/dem.tif"},
                    BadCase{"ThresholdNotANumber", {{"--threshold", "nan"}}, "--threshold: nan is not a finite number"},
                    BadCase{"PowerForALossMap", {{"--erp", "1kW"}}, "--erp applies to --quantity field or power"},
                    BadCase{"BoxOffTheModel", {{"--radius-m", ""}, {"--box", "-110,30,-109,31"}},
                            "the map's box lies entirely off the elevation model"},
                    BadCase{"MemoryBeyondTheLimit",
                            {{"--radius-m", "100000"}, {"--method", "radial"}, {"--max-memory-mb", "100"}},
                            "above the limit of 100 MB; give a smaller extent or coarser cells, or raise the "
                            "limit with --max-memory-mb"},
                    BadCase{"MemoryLimitNotPositive", {{"--max-memory-mb", "-1"}}, "--max-memory-mb: -1 is not a positive"}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

class Interrupted : public CoverageCommand, public testing::WithParamInterface<int> {};

// A map interrupted while its files are written leaves none of its partial files, and the
// run ends by the signal.
TEST_P(Interrupted, WhileWritingLeavesNoPartialFile) {
  const std::string base = (dir_ / "maps" / "big").string();
  std::vector<std::string> args{VTPROP_TOOL, "coverage", "-q", "--dem", kZion, "--tx-lat", "37.3",
                                "--tx-lon", "-113.05", "--radius-m", "12000", "--cell-size", "0.0002",
                                "--method", "radial", "-o", base};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, VTPROP_TOOL, nullptr, nullptr, argv.data(), environ), 0);
  // Waits until a partial file holds data (the GeoTIFF being written), then interrupts. The
  // tool creates and removes each partial file once before it computes (its check that the
  // outputs can be written), so a file listed here may be gone when its size is asked.
  bool seen = false;
  for (int i = 0; i < 20000 && !seen; ++i) {
    for (const auto& entry : fs::directory_iterator(dir_ / "maps")) {
      std::error_code gone;
      const auto size = fs::file_size(entry.path(), gone);
      if (entry.path().string().find(".partial-") != std::string::npos && !gone && size > 0) seen = true;
    }
    if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  ASSERT_TRUE(seen) << "no partial file appeared";
  ::kill(pid, GetParam());
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam()) << status;
  EXPECT_TRUE(maps().empty()) << maps().front();
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

// The map's definition: a cell's value is the link from the transmitter to its centre.
// Sampled cells of a loss, a field-strength and a received-power map against `vtprop link
// --dem` rows to the cells' centres (given as their shortest round-trip decimals), with the
// map's parameters spelled out for `link`, whose own defaults are the point-to-point
// program's: the loss as the row's text reads back, field and power as their formulas
// applied to that loss in double precision and rounded once.
TEST_F(CoverageCommand, EveryQuantityEqualsLinkOnTheCellCentres) {
  const std::string common = "coverage -q --dem " + kZion +
                             " --tx-lat 37.4175 --tx-lon -113.0667 --tx-height-agl-m 30 --rx-height-agl-m 10"
                             " --frequency-mhz 600 --radius-m 3000 --threshold 100 ";
  struct Quantity {
    const char* name;
    const char* options;
    std::function<double(double)> from_loss;
  };
  const std::vector<Quantity> quantities{
      {"loss", "--quantity loss", [](double lb) { return lb; }},
      // E = EIRP - Lb + 20 log10 f + 107.2, 1 kW ERP being 30 + 2.15 dBW EIRP.
      {"field", "--quantity field --erp 1kW",
       [](double lb) { return (30.0 + 2.15) - lb + 20 * std::log10(600.0) + 107.2; }},
      // Pr = EIRP (dBW) + 30 + Gr - Lb, 40 dBm into a 6 dBi antenna being 10 + 6 dBW EIRP.
      {"power", "--quantity power --tx-power 40dBm --tx-gain-dbi 6 --rx-gain-dbi 2",
       [](double lb) { return (40.0 - 30.0) + 6.0 + 30.0 + 2.0 - lb; }},
  };
  std::map<std::string, std::vector<float>> bands;
  int w = 0, h = 0;
  double gt[6];
  GDALAllRegister();
  for (const Quantity& q : quantities) {
    const Outcome map = run(common + q.options + " -o " + (dir_ / "maps" / q.name).string());
    ASSERT_EQ(map.status, 0) << map.err;
    std::unique_ptr<GDALDataset> tif(
        GDALDataset::Open((dir_ / "maps" / (std::string(q.name) + ".tif")).string().c_str(), GDAL_OF_RASTER));
    ASSERT_TRUE(tif);
    w = tif->GetRasterXSize(), h = tif->GetRasterYSize();
    tif->GetGeoTransform(gt);
    std::vector<float>& band = bands[q.name];
    band.resize(std::size_t(w) * std::size_t(h));
    ASSERT_EQ(tif->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, w, h, band.data(), w, h, GDT_Float32, 0, 0), CE_None);
  }

  // Every 61st cell with a value, as a row of the link table at the cell's centre.
  const auto shortest = [](double v) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return std::string(text, end);
  };
  std::ofstream table(dir_ / "cells.csv");
  table << "id,frequency_mhz,tx_height_agl_m,rx_height_agl_m,tx_lat_deg,tx_lon_deg,rx_lat_deg,rx_lon_deg\n";
  std::vector<std::size_t> cells;
  for (std::size_t i = 0; i < bands["loss"].size(); i += 61) {
    if (bands["loss"][i] == vtprop::coverage::kNodata) continue;
    const double lat = gt[3] + (double(i / std::size_t(w)) + 0.5) * gt[5];
    const double lon = gt[0] + (double(i % std::size_t(w)) + 0.5) * gt[1];
    table << i << ",600,30,10,37.4175,-113.0667," << shortest(lat) << "," << shortest(lon) << "\n";
    cells.push_back(i);
  }
  table.close();
  ASSERT_GT(cells.size(), 50u);
  const Outcome link = run("link -q " + (dir_ / "cells.csv").string() + " --dem " + kZion +
                           " --variant standard --n0-n-units 301 --mode broadcast -t 50 -l 50 -c 50"
                           " --location-variability on --situation-variance on");
  ASSERT_EQ(link.status, 0) << link.err;
  std::istringstream lines(link.out);
  std::string line;
  std::getline(lines, line);
  ASSERT_EQ(line.rfind("id,loss_db_t50_l50_c50,", 0), 0u) << line;
  std::size_t k = 0;
  while (std::getline(lines, line)) {
    ASSERT_LT(k, cells.size());
    const std::size_t comma = line.find(',');
    const float loss = std::stof(line.substr(comma + 1, line.find(',', comma + 1) - comma - 1));
    for (const Quantity& q : quantities)
      EXPECT_EQ(bands[q.name][cells[k]], static_cast<float>(q.from_loss(static_cast<double>(loss))))
          << q.name << ": " << line;
    ++k;
  }
  EXPECT_EQ(k, cells.size());
}

}  // namespace
