// `vtprop network`, `vtprop site-select` on the bundled Zion terrain: each cell's best value
// is, bit for bit, the best site's `vtprop coverage` map alone; a bad site file stops the run
// listing every bad row; the receiver table ranks the sites; the chosen sites' covered area
// is the network's.
#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include <ogr_spatialref.h>

#include "tool_run.hpp"
#include "vtprop/network.hpp"

namespace fs = std::filesystem;

namespace {

// The adjacent string literals join at compile time, so VTPROP_DATA_DIR has to be defined by the
// build as a quoted string.
const std::string kZion = VTPROP_DATA_DIR "/zion-srtm3.tif";

using test_support::Outcome;
using test_support::slurp;

// Each band is stored row by row, so column c of row r is at r * width + c. gt is GDAL's
// geotransform: gt[0] and gt[3] are the grid's corner, gt[1] the cell width and gt[5] the row
// step, negative when the rows run from north to south.
struct Raster {
  double gt[6];
  int width = 0, height = 0;
  std::vector<std::vector<float>> bands;
  std::vector<std::string> descriptions;
};

// Failures are thrown instead of asserted because a fatal gtest assertion can't be used in a
// function that returns a value; gtest reports the exception as a failure of the running test.
Raster read_raster(const fs::path& path) {
  GDALAllRegister();
  std::unique_ptr<GDALDataset> d(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  if (!d) throw std::runtime_error("cannot open " + path.string());
  Raster r;
  d->GetGeoTransform(r.gt);
  r.width = d->GetRasterXSize();
  r.height = d->GetRasterYSize();
  // GDAL numbers bands from 1, so file band b ends up in bands[b - 1].
  for (int b = 1; b <= d->GetRasterCount(); ++b) {
    std::vector<float> v(std::size_t(r.width) * std::size_t(r.height));
    // GDAL converts to 32-bit float whatever the stored type; a band stored as float comes through
    // unchanged, which the exact comparisons below rely on.
    if (d->GetRasterBand(b)->RasterIO(GF_Read, 0, 0, r.width, r.height, v.data(), r.width, r.height, GDT_Float32, 0,
                                      0) != CE_None)
      throw std::runtime_error("cannot read " + path.string());
    r.bands.push_back(std::move(v));
    r.descriptions.push_back(d->GetRasterBand(b)->GetDescription());
  }
  return r;
}

// Gives each test its own scratch directory with a four-site CSV file, and runs the built tool as
// a separate process. Tests look at the exit status, the captured output and the files left in the
// directory.
class NetworkCommand : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // files. Removing the directory first clears what an aborted run with the same id may have
    // left.
    dir_ = fs::temp_directory_path() / ("network-command-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the tool reads it. Data rows count from 1 without the header: Lava Point is 1, Kolob
    // 2, Off 3 and Springdale 4, and the tests find these numbers in the best-server band and the
    // kept maps' names. Springdale's antenna is quoted because it contains commas.
    std::ofstream(dir_ / "sites.csv")
        << "site_id,lat_deg,lon_deg,tx_height_agl_m,frequency_mhz,power,power_reference,radius_m,channel,enabled,"
           "tx_antenna,tx_azimuth_deg\n"
        << "Lava Point,37.3839,-113.0330,30,450,50W,erp,6000,A,,,\n"
        << "Kolob,37.43,-113.08,30,450,50W,erp,5000,A,true,,\n"
        << "Off,37.40,-113.05,30,450,50W,erp,5000,A,false,,\n"
        << "Springdale,37.30,-112.99,40,300,20dBW,eirp,5000,,,"
           "\"sector:gain_dbi=12,h_beamwidth_deg=90,v_beamwidth_deg=20\",300\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  Outcome run(const std::string& arguments) const { return test_support::run_tool(VTPROP_TOOL, arguments, dir_); }
  fs::path dir_;
};

// Runs the network once, then each enabled site by itself with the coverage command, and compares
// the two cell by cell after shifting the single map onto the network's grid. Exact equality is
// meant: a tolerance would hide a different order of calculation or a different sampling of the
// terrain.
TEST_F(NetworkCommand, BestValuesAreEachSiteAloneBitForBit) {
  // Shared by both commands, because a different quantity, threshold or cell size on one side
  // would make the cells incomparable.
  const std::string common = " --dem " + kZion + " --quantity field --threshold 40 --cell-size 0.002 -q";
  fs::create_directories(dir_ / "kept");
  ASSERT_EQ(run("network " + (dir_ / "sites.csv").string() + " -o " + (dir_ / "net").string() + common +
                " --keep-site-maps " + (dir_ / "kept").string())
                .status,
            0);
  EXPECT_FALSE(fs::exists(dir_ / "kept" / "site-3.tif"));  // the disabled site
  const Raster net = read_raster(dir_ / "net.tif");
  // Fatal, since the code below indexes bands 0 to 6 by position: 0 is the best server's row
  // number, 1 its value, 3 the overlap, 4 C/I and 6 the warning.
  ASSERT_EQ(net.bands.size(), 7u);
  EXPECT_EQ(net.descriptions, (std::vector<std::string>{"best_server", "best", "second", "overlap", "c_over_i_db",
                                                        "sinr_db", "warning"}));
  struct Alone {
    int row;
    std::string options;
  };
  // These options repeat the rows of sites.csv by hand, so a change there has to be made here too.
  // The first two leave out the transmitter height although their rows give 30, so they match only
  // if the command's default height gives the same values.
  const Alone sites[] = {{1, "--tx-lat 37.3839 --tx-lon -113.0330 --erp 50W --frequency-mhz 450 --radius-m 6000"},
                         {2, "--tx-lat 37.43 --tx-lon -113.08 --erp 50W --frequency-mhz 450 --radius-m 5000"},
                         {4, "--tx-lat 37.30 --tx-lon -112.99 --eirp 20dBW --frequency-mhz 300 --radius-m 5000 "
                             "--tx-height-agl-m 40 --tx-antenna sector:gain_dbi=12,h_beamwidth_deg=90,v_beamwidth_deg=20 "
                             "--tx-azimuth-deg 300"}};
  std::size_t served_total = 0;
  for (const Alone& a : sites) {
    const fs::path base = dir_ / ("alone" + std::to_string(a.row));
    ASSERT_EQ(run("coverage --method per-cell " + a.options + " -o " + base.string() + common).status, 0);
    const Raster alone = read_raster(base.string() + ".tif");
    // Offset of the single map's corner in whole cells of the network's grid. With cells of 0.002
    // degree and a corner 0.02 degree further east, dc is 10, and network column 12 is column 2 of
    // the single map. Rounding removes the error of the division; it presumes that both grids lie
    // on the same lattice of cells.
    const long dc = std::lround((alone.gt[0] - net.gt[0]) / net.gt[1]);
    // For a map that starts further south both the difference and gt[5] are negative, so the row
    // offset comes out positive, counted downwards.
    const long dr = std::lround((alone.gt[3] - net.gt[3]) / net.gt[5]);
    // The kept map of the site is its map alone, placed on the network's grid.
    const Raster kept = read_raster(dir_ / "kept" / ("site-" + std::to_string(a.row) + ".tif"));
    // The kept map is indexed with the network's width below, so another width would compare the
    // wrong cells.
    ASSERT_EQ(kept.width, net.width);
    for (int r = 0; r < net.height; ++r)
      for (int c = 0; c < net.width; ++c) {
        // Signed on purpose: left of or above the single map the index is negative, which the
        // range test must see before the casts to std::size_t.
        const long ac = c - dc, ar = r - dr;
        const bool inside = ac >= 0 && ar >= 0 && ac < alone.width && ar < alone.height;
        // Beyond the site's own map the kept map must hold kNodata. Comparing it with == works
        // only because kNodata is an ordinary number; a NaN would be unequal to itself.
        const float expected =
            inside ? alone.bands[0][std::size_t(ar) * std::size_t(alone.width) + std::size_t(ac)] : vtprop::coverage::kNodata;
        ASSERT_EQ(kept.bands[0][std::size_t(r) * std::size_t(net.width) + std::size_t(c)], expected)
            << "site row " << a.row << ", cell " << c << ", " << r;
      }
    std::size_t served = 0;
    for (int r = 0; r < net.height; ++r)
      for (int c = 0; c < net.width; ++c) {
        const std::size_t i = std::size_t(r) * std::size_t(net.width) + std::size_t(c);
        // The band stores the row number as a float, which is exact for such small integers.
        if (net.bands[0][i] != float(a.row)) continue;
        const long ac = c - dc, ar = r - dr;
        // A site can't serve a cell that its own map doesn't reach; the check also keeps the two
        // reads below within the single map's bands.
        ASSERT_TRUE(ac >= 0 && ar >= 0 && ac < alone.width && ar < alone.height);
        ASSERT_EQ(net.bands[1][i], alone.bands[0][std::size_t(ar) * std::size_t(alone.width) + std::size_t(ac)])
            << "site row " << a.row << ", cell " << c << ", " << r;
        // The warning has to come from the same site as the best value; the coverage map carries
        // it in its second band.
        ASSERT_EQ(net.bands[6][i], alone.bands[1][std::size_t(ar) * std::size_t(alone.width) + std::size_t(ac)]);
        ++served;
      }
    // Without a lower bound the loop would also pass if the site served no cell and nothing had
    // been compared.
    EXPECT_GT(served, 100u) << "site row " << a.row;
    served_total += served;
  }
  // The disabled site (row 3) serves nowhere; every cell with a value has one of the others.
  std::size_t with_value = 0;
  // Row numbers start at 1, so a positive value marks a served cell; adding the bool counts it.
  for (const float v : net.bands[0]) {
    with_value += v > 0;
    EXPECT_NE(v, 3.0f);
  }
  // A cell names one server, so the three counts can't overlap. Their sum equals the number of
  // served cells only if no number other than 1, 2 and 4 occurs.
  EXPECT_EQ(served_total, with_value);
  // Lava Point and Kolob share channel A: C/I where they meet; Springdale is alone at 300 MHz.
  std::size_t ci = 0;
  for (std::size_t i = 0; i < net.bands[4].size(); ++i)
    if (net.bands[4][i] != vtprop::coverage::kNodata) {
      // Counted so that the check on the server can't pass merely because no cell has a ratio.
      ++ci;
      EXPECT_NE(net.bands[0][i], 4.0f);
    }
  EXPECT_GT(ci, 0u);
  for (const char* file : {"net-best-server.png", "net-best-server-legend.png", "net-best-server-preview.png",
                           "net-overlap.png", "net-c-over-i.png", "net.kml", "net-sites.csv"})
    EXPECT_TRUE(fs::exists(dir_ / file)) << file;
  const std::string table = slurp(dir_ / "net-sites.csv");
  EXPECT_EQ(table.substr(0, table.find('\n')),
            "site_id,row,enabled,covered_area_km2,best_server_area_km2,mean_c_over_i_db,c_over_i_p10_db");
  // A disabled site keeps its line and its row number, with the four statistics left empty.
  EXPECT_NE(table.find("\nOff,3,false,,,,\n"), std::string::npos);
  const std::string kml = slurp(dir_ / "net.kml");
  for (const char* name : {"<name>Lava Point</name>", "<name>Kolob</name>", "<name>Springdale</name>",
                           "<name>Best server</name>", "<name>Overlap</name>", "<name>C/I</name>"})
    EXPECT_NE(kml.find(name), std::string::npos) << name;
}

// With a single site there is nothing to choose between, so the best band must equal that site's
// margin map over the whole grid, including kNodata outside its radius. The second half checks
// that the quantity and the sensitivity are refused when one comes without the other.
TEST_F(NetworkCommand, AMarginNetworkIsTheSitesMarginMapAlone) {
  std::ofstream(dir_ / "one.csv") << "site_id,lat_deg,lon_deg,frequency_mhz,power,power_reference,radius_m\n"
                                  << "Lava Point,37.3839,-113.0330,450,50W,erp,6000\n";
  // The sensitivity is given as an option here because one.csv has no column for it.
  const std::string common = " --dem " + kZion + " --quantity margin --rx-sensitivity-dbm -95 --cell-size 0.002 -q";
  ASSERT_EQ(run("network " + (dir_ / "one.csv").string() + " -o " + (dir_ / "net").string() + common).status, 0);
  ASSERT_EQ(run("coverage --tx-lat 37.3839 --tx-lon -113.0330 --erp 50W --frequency-mhz 450 --radius-m 6000 -o " +
                (dir_ / "alone").string() + common)
                .status,
            0);
  const Raster net = read_raster(dir_ / "net.tif");
  const Raster alone = read_raster(dir_ / "alone.tif");
  const long dc = std::lround((alone.gt[0] - net.gt[0]) / net.gt[1]);
  const long dr = std::lround((alone.gt[3] - net.gt[3]) / net.gt[5]);
  std::size_t served = 0;
  for (int r = 0; r < net.height; ++r)
    for (int c = 0; c < net.width; ++c) {
      const long ac = c - dc, ar = r - dr;
      const bool inside = ac >= 0 && ar >= 0 && ac < alone.width && ar < alone.height;
      const float expected =
          inside ? alone.bands[0][std::size_t(ar) * std::size_t(alone.width) + std::size_t(ac)] : vtprop::coverage::kNodata;
      const std::size_t i = std::size_t(r) * std::size_t(net.width) + std::size_t(c);
      ASSERT_EQ(net.bands[1][i], expected) << "cell " << c << ", " << r;
      // The only site is row 1, so this counts the cells it serves; the bound after the loop rules
      // out a match of two nearly empty maps.
      served += net.bands[0][i] == 1.0f;
    }
  EXPECT_GT(served, 1000u);
  // A margin needs the receivers' sensitivity, and the sensitivity a margin.
  for (const char* options : {" --quantity margin", " --quantity power --rx-sensitivity-dbm -95"}) {
    // Neither run may get as far as computing: both must end with status 2 and a message naming
    // the option, whether it is missing or out of place.
    const Outcome o = run("network " + (dir_ / "one.csv").string() + " --dem " + kZion + options + " -o " +
                          (dir_ / "bad").string());
    EXPECT_EQ(o.status, 2) << options;
    EXPECT_NE(o.err.find("--rx-sensitivity-dbm"), std::string::npos) << o.err;
  }
}

// Runs the network four times on the same output base and compares the whole directory after each
// run, so a file left over from an earlier run fails the test just as a missing one does.
TEST_F(NetworkCommand, ARunLeavesOnlyItsOwnFilesOfTheBase) {
  fs::create_directories(dir_ / "maps");
  // Reads the directory afresh at each call; the set makes the comparison independent of the order
  // in which the file system lists the entries.
  const auto files = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "maps")) names.insert(e.path().filename().string());
    return names;
  };
  std::ofstream(dir_ / "one.csv") << "site_id,lat_deg,lon_deg,frequency_mhz,power,power_reference,radius_m\n"
                                  << "Lava Point,37.3839,-113.0330,450,50W,erp,6000\n";
  // The name starts with the output base but is not an output of the tool, so a cleanup that
  // deleted everything matching net-* would be caught here.
  std::ofstream(dir_ / "maps" / "net-notes.txt") << "mine\n";
  const std::string common = " --dem " + kZion + " --quantity field --cell-size 0.003 -q -o " + (dir_ / "maps" / "net").string();
  struct Layer {
    const char* stem;
    const char* kml_name;
  };
  // The stem appears in file names and the other name in the KML, so both are needed to check that
  // a layer is absent as well as present.
  const Layer every_layer[] = {{"overlap", "Overlap"}, {"c-over-i", "C/I"}, {"sinr", "SINR"}};
  // One run after another on the same base: the overlap needs a threshold, C/I two sites on a
  // channel (A), SINR a noise floor (one site alone has one: the noise is its only interference).
  struct Run {
    const char* sites;
    const char* options;
    std::set<std::string> layers;
  };
  // The order matters. The first run writes all three layers, 16 files with the notes; the second
  // must remove the three SINR files; the third brings SINR back and drops the other two layers;
  // the last leaves only the 7 files common to all runs.
  const Run runs[] = {
      {"sites.csv", " --threshold 40 --noise-floor-dbm -100", {"overlap", "c-over-i", "sinr"}},
      {"sites.csv", " --threshold 40", {"overlap", "c-over-i"}},
      {"one.csv", " --noise-floor-dbm -100.5", {"sinr"}},
      {"one.csv", "", {}},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(std::string(r.sites) + r.options);
    ASSERT_EQ(run("network " + (dir_ / r.sites).string() + common + r.options).status, 0);
    std::set<std::string> expected = {"net.tif", "net.kml", "net-sites.csv", "net-notes.txt", "net-best-server.png",
                                      "net-best-server-legend.png", "net-best-server-preview.png"};
    for (const std::string& layer : r.layers)
      for (const char* end : {".png", "-legend.png", "-preview.png"}) expected.insert("net-" + layer + end);
    EXPECT_EQ(files(), expected);
    // Each layer a folder of the KML, the best server alone shown when it is opened.
    const std::string kml = slurp(dir_ / "maps" / "net.kml");
    EXPECT_NE(kml.find("<name>Best server</name>\n    <visibility>1</visibility>"), std::string::npos);
    for (const Layer& l : every_layer) {
      // The text includes the line break and the indentation between the two elements, so this
      // check depends on the exact layout of the KML writer.
      const std::string folder = std::string("<name>") + l.kml_name + "</name>\n    <visibility>0</visibility>";
      // Both sides are truth values: the folder must be there if the run has the layer and must be
      // missing if it hasn't.
      EXPECT_EQ(kml.find(folder) != std::string::npos, r.layers.count(l.stem) == 1) << l.kml_name;
      EXPECT_EQ(kml.find(std::string("net-") + l.stem + "-legend.png") != std::string::npos, r.layers.count(l.stem) == 1)
          << l.stem;
    }
  }
}

// Eight rows hold nine problems in six of them, with rows 1 and 7 valid. The run must report them
// all in one go, instead of stopping at the first, and write no map.
TEST_F(NetworkCommand, BadSiteRowsAreAllListedAndNothingIsComputed) {
  std::ofstream(dir_ / "bad.jsonl") << R"({"site_id": "A", "lat_deg": 37.3, "lon_deg": -113, "radius_m": 5000})" "\n"
                                    << R"({"site_id": "A", "lat_deg": 95, "lon_deg": -113, "radius_m": 5000})" "\n"
                                    << R"({"site_id": "C", "lon_deg": -113, "radius_m": 5000, "enabled": "maybe"})" "\n"
                                    << R"({"site_id": "D", "lat_deg": 37.3, "lon_deg": -113, "radius_m": [1, 2]})" "\n"
                                    << R"({"site_id": "E", "lat_deg": 37.3, "lon_deg": -113.1, "power": "5 parsecs"})" "\n"
                                    << R"({"site_id": "F", "lat_deg": 37.3, "lon_deg": -113.1, "radius_m": 9000, "colour": 1})" "\n"
                                    << R"({"site_id": "G", "lat_deg": 37.3, "lon_deg": -113, "radius_m": 5000, "enabled": false})" "\n"
                                    << R"({"site_id": "H", "lat_deg": true, "lon_deg": -113, "radius_m": 5000, "enabled": true})" "\n";
  const Outcome o = run("network " + (dir_ / "bad.jsonl").string() + " --dem " + kZion + " -o " +
                        (dir_ / "net").string());
  EXPECT_EQ(o.status, 2);
  // One line per problem, then the count; each problem once.
  const std::string file = "vtprop network: " + (dir_ / "bad.jsonl").string();
  // Listed in the order the tool must print them: by row and, within a row, in a fixed order of
  // checks. The duplicate id is charged to the second use, row 2, not to row 1. For the power only
  // the start of the line is compared, leaving the wording of the reason free.
  const std::string expected[] = {
      file + ": row 2 (line 2), column lat_deg: a latitude from -90 to 90 degrees expected\n",
      file + ": row 2 (line 2), column site_id: site_id \"A\" is given twice\n",
      file + ": row 3 (line 3), column lat_deg: every site needs its latitude\n",
      file + ": row 3 (line 3), column enabled: true or false (1 or 0, yes or no) expected, not \"maybe\"\n",
      file + ": row 4 (line 4), column radius_m: an array where one value is expected\n",
      file + ": row 5 (line 5), column power: ",
      file + ": row 5 (line 5), column radius_m: no radius: give the column or a default radius (--radius-m)\n",
      file + ": row 6 (line 6), column colour: unknown key\n",
      file + ": row 8 (line 8), column lat_deg: a true or false where a number or text is expected\n"};
  std::size_t at = 0;
  for (const std::string& line : expected) {
    // Searching from the previous match checks the order as well as the presence. After a miss the
    // position stays where it was, so the remaining lines are still looked for.
    const std::size_t found = o.err.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << "\nin:\n" << o.err;
    if (found != std::string::npos) at = found;
  }
  // Nine problem lines and the closing count make ten line ends; any extra message, or a problem
  // reported twice, would raise the number.
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 10) << o.err;
  EXPECT_NE(o.err.find(file + ": 6 bad rows of 8, nothing computed\n"), std::string::npos) << o.err;
  EXPECT_FALSE(fs::exists(dir_ / "net.tif"));
}

// With a receiver position the command prints a CSV table to standard output, with no output base
// given. The test checks the ranking, then feeds the same sites in as JSON Lines and expects
// identical text.
TEST_F(NetworkCommand, ReceiverTableRanksTheSites) {
  const Outcome o = run("network " + (dir_ / "sites.csv").string() + " --dem " + kZion +
                        " --quantity power --receiver 37.40,-113.05");
  ASSERT_EQ(o.status, 0) << o.err;
  std::istringstream lines(o.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "site_id,value,unit,rank,best,c_over_i_db");
  std::vector<std::string> rows;
  while (std::getline(lines, line)) rows.push_back(line);
  ASSERT_EQ(rows.size(), 3u);  // the disabled site is left out
  // One site ranks first and is the best; Springdale has no co-channel site.
  std::size_t best = 0;
  // The pattern spans two columns, rank 1 followed by best true, so a first-ranked site that is
  // not marked best wouldn't count.
  for (const std::string& r : rows) best += r.find(",1,true,") != std::string::npos;
  EXPECT_EQ(best, 1u);
  EXPECT_EQ(rows[2].substr(0, 11), "Springdale,");
  // The ratio is the last column, so a line that ends in a comma has none.
  EXPECT_EQ(rows[2].back(), ',');

  // The same sites as JSON Lines, `enabled` as JSON booleans, give the same table.
  std::ofstream(dir_ / "sites.jsonl")
      << R"({"site_id": "Lava Point", "lat_deg": 37.3839, "lon_deg": -113.0330, "tx_height_agl_m": 30, )"
         R"("frequency_mhz": 450, "power": "50W", "power_reference": "erp", "radius_m": 6000, "channel": "A"})" "\n"
      << R"({"site_id": "Kolob", "lat_deg": 37.43, "lon_deg": -113.08, "tx_height_agl_m": 30, "frequency_mhz": 450, )"
         R"("power": "50W", "power_reference": "erp", "radius_m": 5000, "channel": "A", "enabled": true})" "\n"
      << R"({"site_id": "Off", "lat_deg": 37.40, "lon_deg": -113.05, "tx_height_agl_m": 30, "frequency_mhz": 450, )"
         R"("power": "50W", "power_reference": "erp", "radius_m": 5000, "channel": "A", "enabled": false})" "\n"
      << R"({"site_id": "Springdale", "lat_deg": 37.30, "lon_deg": -112.99, "tx_height_agl_m": 40, "frequency_mhz": 300, )"
         R"("power": "20dBW", "power_reference": "eirp", "radius_m": 5000, )"
         R"("tx_antenna": "sector:gain_dbi=12,h_beamwidth_deg=90,v_beamwidth_deg=20", "tx_azimuth_deg": 300})" "\n";
  const Outcome json = run("network " + (dir_ / "sites.jsonl").string() + " --dem " + kZion +
                           " --quantity power --receiver 37.40,-113.05");
  ASSERT_EQ(json.status, 0) << json.err;
  // Comparing the whole text also covers the numbers' formatting and the order of the lines.
  EXPECT_EQ(json.out, o.out);
}

// Chooses three sites from a grid of candidates and checks the ranking file against the summary of
// the resulting network, two outputs that must describe the same covered area.
TEST_F(NetworkCommand, SiteSelectionCoversWhatItsNetworkCovers) {
  const Outcome o = run("site-select --dem " + kZion + " -o " + (dir_ / "sel").string() +
                        " --candidate-step-m 4000 --candidate-box=-113.12,37.25,-112.95,37.42 --highest-point"
                        " --candidate-radius-m 5000 --quantity field --erp 50W --frequency-mhz 450 --threshold 45"
                        " -k 3 --cell-size 0.002 -q");
  ASSERT_EQ(o.status, 0) << o.err;
  std::istringstream table(slurp(dir_ / "sel-ranking.csv"));
  std::string line;
  std::getline(table, line);
  EXPECT_EQ(line, "rank,site_id,lat_deg,lon_deg,gain_area_km2,gain_weight,cumulative_share,runner_up_site_id,"
                  "runner_up_gain_weight");
  double gains = 0;
  int rows = 0;
  // Larger than any possible gain, so the first row passes the comparison.
  double previous = 1e300;
  while (std::getline(table, line)) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string x; std::getline(fields, x, ',');) f.push_back(x);
    // The last two columns, on the runner-up, may be empty, and getline yields no field after a
    // final comma. The seven before them must be there.
    ASSERT_GE(f.size(), 7u);
    const double gain = std::stod(f[4]);
    // A gain counts only the area that earlier choices left uncovered, so what a candidate can add
    // shrinks or stays the same as sites are chosen.
    EXPECT_LE(gain, previous);  // greedy gains never grow
    previous = gain;
    gains += gain;
    ++rows;
  }
  EXPECT_EQ(rows, 3);
  // The summary of the chosen network: its covered area is the sum of the gains.
  const std::string marker = "covered area (at least one site): ";
  const std::size_t at = o.out.find(marker);
  ASSERT_NE(at, std::string::npos) << o.out;
  // Both figures are read back from printed decimals, hence a tolerance instead of equality.
  EXPECT_NEAR(std::stod(o.out.substr(at + marker.size())), gains, 0.006);
  for (const char* file : {"sel-share.png", "sel-candidates-preview.png", "sel.tif", "sel-best-server.png"})
    EXPECT_TRUE(fs::exists(dir_ / file)) << file;
}

// Builds a weight raster, lets the tool select sites by it, then recomputes the covered weight
// from the chosen network's map with the library's own resampling. The gains in the ranking must
// add up to that sum.
TEST_F(NetworkCommand, WeightedSelectionGainsAreTheWeightOfTheCellsItsNetworkCovers) {
  // Counts on pixels of 0.0037 degree (not the cells' 0.002), more in the west.
  const std::string weights = (dir_ / "people.tif").string();
  {
    GDALAllRegister();
    GDALDataset* d = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(weights.c_str(), 60, 60, 1,
                                                                               GDT_Float32, nullptr);
    // North-up raster of 60 by 60 pixels, reaching from 113.14 to 112.918 degrees west and from
    // 37.44 down to 37.218 north, which contains the whole candidate box.
    double gt[6] = {-113.14, 0.0037, 0, 37.44, 0, -0.0037};
    d->SetGeoTransform(gt);
    OGRSpatialReference srs;
    srs.importFromEPSG(4326);
    d->SetSpatialRef(&srs);
    std::vector<float> v(3600);
    // k % 60 is the column, so each row falls from 60 at the western edge to 1 at the eastern one.
    // Uneven weights make a mix-up of columns or a plain area sum show up.
    for (int k = 0; k < 3600; ++k) v[std::size_t(k)] = float(60 - k % 60);
    ASSERT_EQ(d->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 60, 60, v.data(), 60, 60, GDT_Float32, 0, 0), CE_None);
    // Closing writes the buffered pixels to disk; the tool, a separate process, would otherwise
    // read an incomplete file.
    GDALClose(d);
  }
  const Outcome o = run("site-select --dem " + kZion + " -o " + (dir_ / "sel").string() + " --weight " + weights +
                        " --candidate-step-m 5000 --candidate-box=-113.12,37.25,-112.95,37.42"
                        " --candidate-radius-m 5000 --quantity field --erp 50W --frequency-mhz 450 --threshold 45"
                        " -k 3 --cell-size 0.002 -q");
  ASSERT_EQ(o.status, 0) << o.err;
  std::istringstream table(slurp(dir_ / "sel-ranking.csv"));
  std::string line;
  std::getline(table, line);
  double gained = 0;
  while (std::getline(table, line)) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string x; std::getline(fields, x, ',');) f.push_back(x);
    // Column 5 is the gain in weight; column 4 is the gain in area, used by the unweighted test.
    gained += std::stod(f[5]);
  }
  // The weights summed into the chosen network's grid, over the cells it covers.
  const Raster net = read_raster(dir_ / "sel.tif");
  // The grid takes a positive cell height, while the geotransform's row step is negative, hence
  // the sign change.
  const vtprop::coverage::Grid grid{net.gt[0], net.gt[3], net.gt[1], -net.gt[5], net.width, net.height};
  std::unique_ptr<GDALDataset> dem(GDALDataset::Open(kZion.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  char* wkt = nullptr;
  // The output grid is in the terrain's coordinate system, which the weights' pixels have to be
  // related to. GDAL allocates the text, so it must be released with CPLFree.
  dem->GetSpatialRef()->exportToWkt(&wkt);
  const std::vector<double> w = vtprop::network::weights_from_raster(weights, grid, wkt);
  CPLFree(wkt);
  double covered = 0;
  for (std::size_t i = 0; i < w.size(); ++i)
    if (net.bands[3][i] >= 1) covered += w[i];
  // The tolerance below is relative to the gain, so a selection that gained nothing would match an
  // empty map without this check.
  EXPECT_GT(gained, 0);
  EXPECT_NEAR(covered, gained, gained * 1e-9);
}

// Each ordered pair of enabled sites is a link of its own: frequency, power and antenna come from
// the transmitting row, the sensitivity from the receiving one. The rows differ in these columns
// so that swapped ends would show.
TEST_F(NetworkCommand, MeshPredictsEveryPairWithTheBudgetOfItsEnds) {
  // A sector antenna on Lava Point pointing south-east; a bad pattern on another row is an
  // error of that row.
  std::ofstream(dir_ / "mesh.csv")
      << "site_id,lat_deg,lon_deg,tx_height_agl_m,frequency_mhz,power,power_reference,rx_sensitivity_dbm,tx_antenna,"
         "tx_azimuth_deg,enabled\n"
      << "Lava Point,37.3839,-113.0330,30,450,50W,erp,-140,\"sector:gain_dbi=14,h_beamwidth_deg=65,v_beamwidth_deg=10\","
         "135,\n"
      << "Kolob,37.43,-113.08,30,300,50W,erp,-140,,,\n"
      << "Off,37.40,-113.05,30,450,50W,erp,-140,,,false\n"
      << "Springdale,37.30,-112.99,40,450,20dBW,eirp,,,,\n";
  const Outcome o = run("mesh " + (dir_ / "mesh.csv").string() + " --dem " + kZion + " --kml " +
                        (dir_ / "mesh.kml").string() + " --plot " + (dir_ / "mesh.png").string());
  ASSERT_EQ(o.status, 0) << o.err;
  std::istringstream lines(o.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "tx_site_id,rx_site_id,distance_km,frequency_mhz,loss_db,eirp_toward_rx_dbw,tx_gain_toward_rx_dbi,"
                  "rx_gain_toward_tx_dbi,rx_power_dbm,field_dbuv_m,margin_db,availability_percent,fresnel_ratio,"
                  "fresnel_worst_km,warning_level");
  std::map<std::string, std::vector<std::string>> rows;
  while (std::getline(lines, line)) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    // getline gives no field after a final comma, so short rows are padded to the header's 15
    // columns before they are read by index.
    for (std::string x; std::getline(fields, x, ',');) f.push_back(x);
    while (f.size() < 15) f.push_back("");
    // Keyed by transmitter and receiver, so the two directions of a pair stay separate entries.
    rows[f[0] + ">" + f[1]] = f;
  }
  ASSERT_EQ(rows.size(), 6u);  // three enabled sites, both directions
  // Each direction at its transmitter's frequency.
  EXPECT_EQ(rows["Kolob>Lava Point"][3], "300");
  EXPECT_EQ(rows["Lava Point>Kolob"][3], "450");
  // Lava Point's sector: 14 dBi toward Springdale (south-east), less toward Kolob
  // (north-west, behind it); the others are omni 0 dBi.
  EXPECT_GT(std::stod(rows["Lava Point>Springdale"][6]), std::stod(rows["Lava Point>Kolob"][6]) + 10);
  EXPECT_EQ(rows["Kolob>Springdale"][6], "0");
  // The margin needs the receiving site's sensitivity: none at Springdale.
  EXPECT_EQ(rows["Lava Point>Springdale"][10], "");
  // The margin is the received power less the sensitivity of -140 dBm at Lava Point: a power of
  // -100 dBm would give 40 dB.
  EXPECT_NEAR(std::stod(rows["Springdale>Lava Point"][10]), std::stod(rows["Springdale>Lava Point"][8]) + 140, 1e-3);
  EXPECT_NE(rows["Springdale>Lava Point"][12], "");  // the Fresnel clearance
  EXPECT_TRUE(fs::exists(dir_ / "mesh.png"));
  const std::string kml = slurp(dir_ / "mesh.kml");
  EXPECT_NE(kml.find("<name>Lava Point to Springdale</name>"), std::string::npos);

  std::ofstream(dir_ / "bad.csv") << "site_id,lat_deg,lon_deg,tx_antenna\nA,37.3,-113,no-such-pattern.txt\n"
                                  << "B,37.35,-113,omni\n";
  const Outcome bad = run("mesh " + (dir_ / "bad.csv").string() + " --dem " + kZion);
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("row 1 (line 2), column tx_antenna: "), std::string::npos) << bad.err;
}

}  // namespace
