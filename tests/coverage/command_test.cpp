// The `vtprop coverage` subcommand: bad input gives one clear error and no files; the
// per-cell reference map equals `vtprop link` on the same coordinates.
#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "vtprop/coverage.hpp"

namespace fs = std::filesystem;

namespace {

// The data directory macro has to expand to a string literal, because it is joined to the file
// name by literal concatenation.
const std::string kZion = VTPROP_DATA_DIR "/zion-srtm3.tif";

// Result of one run of the tool. A status of -1 means the process did not exit normally, so it
// cannot be confused with an exit code of 0 to 255.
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

// Gives each test its own scratch directory, named by process and test. The captured streams go
// into the directory itself and the tool's outputs into its maps subdirectory, so maps() lists
// only what the command wrote.
class CoverageCommand : public testing::Test {
 protected:
  void SetUp() override {
    // The name of a parameterised test contains a slash, which makes this path nested;
    // create_directories below makes the parents too.
    dir_ = fs::temp_directory_path() / ("coverage-command-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "maps");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The arguments go through the shell as they stand, so the caller must quote any value that
  // needs it.
  Outcome run(const std::string& arguments) const {
    const std::string command = std::string(VTPROP_TOOL) + " " + arguments + " > " + (dir_ / "out").string() +
                                " 2> " + (dir_ / "err").string();
    const int raw = std::system(command.c_str());
    // std::system returns a wait status, not the exit code, so it has to be unpacked before it can
    // be compared with 0 or 2.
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

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes.
void PrintTo(const BadCase& c, std::ostream* out) { *out << c.name; }

class BadInput : public CoverageCommand, public testing::WithParamInterface<BadCase> {};

// Starts from a complete set of options and applies one case's change, so the change alone
// accounts for the error. RadiusZero, for example, turns 3000 into 0 and leaves the other five
// options as they are.
TEST_P(BadInput, IsOneClearErrorAndNoFiles) {
  std::map<std::string, std::string> options{{"--dem", kZion},        {"--tx-lat", "37.4175"},
                                             {"--tx-lon", "-113.0667"}, {"--radius-m", "3000"},
                                             {"--quantity", "loss"},    {"-o", (dir_ / "maps" / "map").string()}};
  // Indexing replaces an option that is present and adds one that is not.
  for (const auto& [option, value] : GetParam().change) options[option] = value;
  std::string arguments = "coverage -q";
  for (const auto& [option, value] : options)
    if (!value.empty()) arguments += " " + option + " '" + value + "'";
  const Outcome r = run(arguments);
  EXPECT_EQ(r.status, 2);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(r.err.rfind("vtprop coverage: ", 0), 0u) << r.err;
  // One newline means the message is a single terminated line, with no usage text or second error
  // after it.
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
                    BadCase{"MissingDem", {{"--dem", "/nonexistent-directory/dem.tif"}}, "nonexistent-directory/dem.tif"}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// Maps a small area, samples its cells, sends the same receivers through `link` as a table, and
// compares the two losses row by row.
TEST_F(CoverageCommand, PerCellReferenceEqualsLinkOnTheSameCoordinates) {
  const Outcome map = run("coverage -q --dem " + kZion +
                      " --tx-lat 37.4175 --tx-lon -113.0667 --tx-height-agl-m 30 --rx-height-agl-m 10"
                      " --frequency-mhz 600 --radius-m 3000 --method per-cell --quantity loss"
                      " --threshold 120 -o " + (dir_ / "maps" / "ref").string());
  ASSERT_EQ(map.status, 0) << map.err;
  EXPECT_NE(map.out.find("cells computed: "), std::string::npos) << map.out;
  EXPECT_NE(map.out.find("covered area: "), std::string::npos) << map.out;

  GDALAllRegister();
  std::unique_ptr<GDALDataset> tif(GDALDataset::Open((dir_ / "maps" / "ref.tif").string().c_str(), GDAL_OF_RASTER));
  ASSERT_TRUE(tif);
  const int w = tif->GetRasterXSize(), h = tif->GetRasterYSize();
  // Both factors are widened first so that the product is not computed in int. The cells are
  // stored row by row: index i is column i % w of row i / w.
  std::vector<float> loss(std::size_t(w) * std::size_t(h));
  ASSERT_EQ(tif->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, w, h, loss.data(), w, h, GDT_Float32, 0, 0), CE_None);
  double gt[6];
  tif->GetGeoTransform(gt);

  // Every 61st cell with a value, as a row of the link table at the cell's centre.
  std::ofstream table(dir_ / "cells.csv");
  table << "id,frequency_mhz,tx_height_agl_m,rx_height_agl_m,tx_lat_deg,tx_lon_deg,rx_lat_deg,rx_lon_deg\n";
  std::vector<float> expected;
  for (std::size_t i = 0; i < loss.size(); i += 61) {
    // A cell without a prediction has no loss to compare, so it gets no row in the table and no
    // entry in the expected list.
    if (loss[i] == vtprop::coverage::kNodata) continue;
    char row[200];
    // 17 significant digits bring a double back unchanged, so `link` reads the exact centre. With
    // w = 100, i = 161 is row 1, column 61: 1.5 cells down and 61.5 across from the corner.
    std::snprintf(row, sizeof row, "%zu,600,30,10,37.4175,-113.0667,%.17g,%.17g\n", i,
                  gt[3] + (double(i / std::size_t(w)) + 0.5) * gt[5], gt[0] + (double(i % std::size_t(w)) + 0.5) * gt[1]);
    table << row;
    expected.push_back(loss[i]);
  }
  // Flushes the rows to disk before the child process reads them.
  table.close();
  // Guards against a comparison that passes because hardly any cell had a value.
  ASSERT_GT(expected.size(), 50u);
  // The map's defaults, spelled out for `link` (whose own defaults are the point-to-point
  // program's).
  const Outcome link = run("link -q " + (dir_ / "cells.csv").string() + " --dem " + kZion +
                       " --variant standard --n0-n-units 301 --mode broadcast -t 50 -l 50 -c 50"
                       " --location-variability on --situation-variance on");
  ASSERT_EQ(link.status, 0) << link.err;
  std::istringstream lines(link.out);
  std::string line;
  std::getline(lines, line);
  // The loop below takes the loss from the second column, so the header must confirm that position
  // first.
  ASSERT_EQ(line.rfind("id,loss_db_t50_l50_c50,", 0), 0u) << line;
  std::size_t k = 0;
  while (std::getline(lines, line)) {
    // Stops the test before an extra output row could index past the end of the expected values.
    ASSERT_LT(k, expected.size());
    const std::size_t comma = line.find(',');
    // stof stops at the next comma. Rows are matched by order, not by id, and the comparison is
    // exact, so the printed loss must carry enough digits to restore the float.
    EXPECT_EQ(std::stof(line.substr(comma + 1)), expected[k]) << line;
    ++k;
  }
  // Catches output with fewer rows than the table; the check inside the loop catches only extra
  // ones.
  EXPECT_EQ(k, expected.size());
}

}  // namespace
