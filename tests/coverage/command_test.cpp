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

#include "tool_run.hpp"
#include "vtprop/coverage.hpp"

namespace fs = std::filesystem;

namespace {

// Runs the built tool as a separate process and judges it from outside, by its exit status, its
// output and the files it leaves. Each test gets its own scratch directory, and map outputs go to
// its `maps` subdirectory, so an empty `maps` means that no output was left. Bad input is tested
// by spoiling one valid set of options. The signal test spawns the tool itself because it needs
// the process id. The last test reads the finished GeoTIFFs back through GDAL, writes sampled cell
// centres to a table and compares the map values with what `link` prints for them.
const std::string kZion = VTPROP_DATA_DIR "/zion-srtm3.tif";

using test_support::Outcome;
using test_support::slurp;

class CoverageCommand : public testing::Test {
 protected:
  // The process id and test name keep concurrent runs apart. A parameterised test's name contains
  // a slash, so the path gains a level, which `create_directories` can build in one call.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("coverage-command-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "maps");
  }
  void TearDown() override { fs::remove_all(dir_); }

  Outcome run(const std::string& arguments) const { return test_support::run_tool(VTPROP_TOOL, arguments, dir_); }
  // Bare file names in no particular order. Temporary files count as well as finished ones, but
  // other files placed directly in `dir_`, such as the link table, do not.
  std::vector<std::string> maps() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ / "maps")) names.push_back(entry.path().filename().string());
    return names;
  }
  fs::path dir_;
};

struct BadCase {
  // Also becomes the suffix of the test's name, so it must be unique and made of letters, digits
  // or underscores.
  const char* name;
  std::map<std::string, std::string> change;  // option -> value ("" drops it)
  // A part of the expected error text, searched for anywhere in it.
  const char* message;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const BadCase& c, std::ostream* out) { *out << c.name; }

class BadInput : public CoverageCommand, public testing::WithParamInterface<BadCase> {};

TEST_P(BadInput, IsOneClearErrorAndNoFiles) {
  // A complete, valid loss request, so that the error can come only from the case's change.
  std::map<std::string, std::string> options{{"--dem", kZion},        {"--tx-lat", "37.4175"},
                                             {"--tx-lon", "-113.0667"}, {"--radius-m", "3000"},
                                             {"--quantity", "loss"},    {"-o", (dir_ / "maps" / "map").string()}};
  // Replaces an option or adds a new one. BoxOffTheModel, for example, blanks `--radius-m`, which
  // the next loop then skips, and adds `--box`.
  for (const auto& [option, value] : GetParam().change) options[option] = value;
  std::string arguments = "coverage -q";
  for (const auto& [option, value] : options)
    if (!value.empty()) arguments += " " + option + " '" + value + "'";
  const Outcome r = run(arguments);
  EXPECT_EQ(r.status, 2);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(r.err.rfind("vtprop coverage: ", 0), 0u) << r.err;
  // Exactly one newline means the error is a single line, with no usage text or second message
  // after it.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_TRUE(maps().empty());
}

// Some cases change two options to isolate the fault: MarginWithoutSensitivity also gives `--erp`,
// so that the sensitivity is what is missing.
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
                    BadCase{"PowerForALossMap", {{"--erp", "1kW"}}, "--erp applies to --quantity field, power or margin"},
                    BadCase{"BoxOffTheModel", {{"--radius-m", ""}, {"--box", "-110,30,-109,31"}},
                            "the map's box lies entirely off the elevation model"},
                    BadCase{"MemoryBeyondTheLimit",
                            {{"--radius-m", "100000"}, {"--method", "radial"}, {"--max-memory-mb", "100"}},
                            "above the limit of 100 MB; give a smaller extent or coarser cells, or raise the "
                            "limit with --max-memory-mb"},
                    BadCase{"MemoryLimitNotPositive", {{"--max-memory-mb", "-1"}}, "--max-memory-mb: -1 is not a positive"},
                    BadCase{"MarginWithoutSensitivity", {{"--quantity", "margin"}, {"--erp", "1kW"}},
                            "--quantity margin needs the receivers' --rx-sensitivity-dbm"},
                    BadCase{"SensitivityWithoutMargin", {{"--rx-sensitivity-dbm", "-90"}},
                            "--rx-sensitivity-dbm applies to --quantity margin"},
                    BadCase{"GainAndPattern", {{"--tx-antenna", "omni"}, {"--tx-gain-dbi", "3"}},
                            "give --tx-antenna or --tx-gain-dbi, not both"},
                    BadCase{"BadPattern", {{"--tx-antenna", "sector:gain_dbi=3"}},
                            "--tx-antenna: sector:gain_dbi=3: h_beamwidth_deg is required"}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

class Interrupted : public CoverageCommand, public testing::WithParamInterface<int> {};

// A map interrupted while its files are written leaves none of its partial files, and the
// run ends by the signal.
TEST_P(Interrupted, WhileWritingLeavesNoPartialFile) {
  const std::string base = (dir_ / "maps" / "big").string();
  // Small cells over a 12 km radius make a large raster, so that writing it lasts long enough for
  // the polling below to catch it.
  std::vector<std::string> args{VTPROP_TOOL, "coverage", "-q", "--dem", kZion, "--tx-lat", "37.3",
                                "--tx-lon", "-113.05", "--radius-m", "12000", "--cell-size", "0.0002",
                                "--method", "radial", "-o", base};
  // These pointers refer to the strings in `args`, which must stay alive and unchanged until the
  // spawn. The list must end with a null pointer.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Spawned directly, without a shell between, so `pid` is the tool's own and both the signal and
  // the wait status concern the tool.
  ASSERT_EQ(posix_spawn(&pid, VTPROP_TOOL, nullptr, nullptr, argv.data(), environ), 0);
  // Waits until a partial file holds data (the GeoTIFF being written), then interrupts. The
  // tool creates and removes each partial file once before it computes (its check that the
  // outputs can be written), so a file listed here may be gone when its size is asked.
  bool seen = false;
  // Gives up after 20000 polls of at least 0.5 ms, about 10 seconds or more.
  for (int i = 0; i < 20000 && !seen; ++i) {
    for (const auto& entry : fs::directory_iterator(dir_ / "maps")) {
      std::error_code gone;
      const auto size = fs::file_size(entry.path(), gone);
      // `gone` must be tested as well as the size: on failure `file_size` returns the largest
      // unsigned value, which would pass as greater than zero.
      if (entry.path().string().find(".partial-") != std::string::npos && !gone && size > 0) seen = true;
    }
    if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  ASSERT_TRUE(seen) << "no partial file appeared";
  ::kill(pid, GetParam());
  int status = 0;
  // The directory may be judged only after the process has ended, since its cleanup could still be
  // running before that.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // True only if the signal itself ended the process. A handler that cleans up and then exits with
  // a status code would fail here.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam()) << status;
  // The message is evaluated only when the check fails, so `front()` is not called on an empty
  // list.
  EXPECT_TRUE(maps().empty()) << maps().front();
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

// The fields of a CSV line, quoted fields unquoted.
std::vector<std::string> csv_fields(const std::string& line) {
  // Starts with one empty field, so an empty line gives one field and a trailing comma gives an
  // empty last one.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // Inside quotes a doubled quote stands for one, and the extra increment skips its second half.
    // So `a,"b ""c"", d",e` gives three fields: `a`, `b "c", d` and `e`.
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') fields.back() += '"', ++i;
    else if (c == '"') quoted = !quoted;
    else if (c == ',' && !quoted) fields.emplace_back();
    else fields.back() += c;
  }
  return fields;
}

// The map's definition: a cell's value is the link from the transmitter to its centre.
// Sampled cells of a loss, a field-strength and a received-power map against `vtprop link
// --dem` rows to the cells' centres (given as their shortest round-trip decimals), with the
// map's parameters and power spelled out for `link`, whose own defaults are the
// point-to-point program's: each cell equal to what the row's column reads back as (the
// loss, and the link budget's received power and field strength).
TEST_F(CoverageCommand, EveryQuantityEqualsLinkOnTheCellCentres) {
  // The position, heights and frequency here are repeated as literals in the link table's rows
  // below, and the two must change together.
  const std::string common = "coverage -q --dem " + kZion +
                             " --tx-lat 37.4175 --tx-lon -113.0667 --tx-height-agl-m 30 --rx-height-agl-m 10"
                             " --frequency-mhz 600 --radius-m 3000 --threshold 100 ";
  struct Quantity {
    const char* name;
    const char* map_options;
    const char* link_options;
    const char* column;
  };
  const std::vector<Quantity> quantities{
      {"loss", "--quantity loss", "", "loss_db_t50_l50_c50"},
      {"field", "--quantity field --erp 1kW", "--power 1kW --power-reference erp", "field_dbuv_m_t50_l50_c50"},
      {"power", "--quantity power --tx-power 40dBm --tx-gain-dbi 6 --rx-gain-dbi 2",
       "--power 40dBm --power-reference tx --tx-gain-dbi 6 --rx-gain-dbi 2", "rx_power_dbm_t50_l50_c50"},
  };
  // The bands are kept per quantity, but the size and geotransform are those of the last map read.
  // This relies on the three maps sharing one grid, as they share extent and cell options.
  std::map<std::string, std::vector<float>> bands;
  int w = 0, h = 0;
  double gt[6];
  GDALAllRegister();
  for (const Quantity& q : quantities) {
    const Outcome map = run(common + q.map_options + " -o " + (dir_ / "maps" / q.name).string());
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
    // The shortest form of a double needs at most 24 characters. `to_chars` writes no terminating
    // null, hence the string built from the range.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return std::string(text, end);
  };
  std::ofstream table(dir_ / "cells.csv");
  table << "id,frequency_mhz,tx_height_agl_m,rx_height_agl_m,tx_lat_deg,tx_lon_deg,rx_lat_deg,rx_lon_deg\n";
  std::vector<std::size_t> cells;
  for (std::size_t i = 0; i < bands["loss"].size(); i += 61) {
    // Empty cells are judged by the loss map alone, and the same cells are then compared in the
    // other maps.
    if (bands["loss"][i] == vtprop::coverage::kNodata) continue;
    // The band is stored row by row, and the half steps move from a cell's corner to its centre.
    // With a width of 100, cell 305 is row 3, column 5, so its centre is 3.5 rows and 5.5 columns
    // from the origin.
    const double lat = gt[3] + (double(i / std::size_t(w)) + 0.5) * gt[5];
    const double lon = gt[0] + (double(i % std::size_t(w)) + 0.5) * gt[1];
    table << i << ",600,30,10,37.4175,-113.0667," << shortest(lat) << "," << shortest(lon) << "\n";
    cells.push_back(i);
  }
  // Flushes the table to disk before the tool reads it.
  table.close();
  // Keeps the comparison from passing on an almost empty sample.
  ASSERT_GT(cells.size(), 50u);
  for (const Quantity& q : quantities) {
    const Outcome link = run("link -q " + (dir_ / "cells.csv").string() + " --dem " + kZion +
                             " --variant standard --n0-n-units 301 --mode broadcast -t 50 -l 50 -c 50"
                             " --location-variability on --situation-variance on " + q.link_options);
    ASSERT_EQ(link.status, 0) << link.err;
    std::istringstream lines(link.out);
    std::string line;
    std::getline(lines, line);
    const std::vector<std::string> header = csv_fields(line);
    // A missing column gives the header's size, which the next check rejects.
    const auto column = std::find(header.begin(), header.end(), q.column) - header.begin();
    ASSERT_LT(std::size_t(column), header.size()) << line;
    std::size_t k = 0;
    while (std::getline(lines, line)) {
      ASSERT_LT(k, cells.size());
      // Exact float equality, with no tolerance. Rows are paired with cells by position and not by
      // the id column, so `link` must print them in input order.
      EXPECT_EQ(bands[q.name][cells[k]], std::stof(csv_fields(line).at(std::size_t(column)))) << q.name << ": " << line;
      ++k;
    }
    // Catches output that ends early, which the loop alone would accept.
    EXPECT_EQ(k, cells.size()) << q.name;
  }
}

}  // namespace
