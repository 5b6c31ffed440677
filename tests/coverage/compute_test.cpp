// Maps over synthetic elevation models: a flat plain, a plain with a nodata hole and an
// edge, and requests that cannot be mapped.
#include <gtest/gtest.h>

#include <GeographicLib/Geodesic.hpp>

#include <atomic>
#include <cmath>
#include <map>

#include "dem_fixture.hpp"
#include "vtprop/coverage.hpp"

namespace cv = vtprop::coverage;
using vtprop::GeoPoint;

namespace {

// 300 x 300 pixels of 3 arc-seconds at 1500 m, from 105.125 W, 40.125 N.
constexpr double kWest = -105.125, kNorth = 40.125, kPixel = 1.0 / 1200;
// One height everywhere makes the terrain the same in each direction, so the expected loss depends
// on distance alone.
constexpr float kGround = 1500.0f;

// Writes the elevation model once per suite and shares it between the tests, each of which opens
// its own source on it. A suite derived from this fixture runs the same set-up and tear-down, so
// it writes and removes its own copy.
class FlatPlain : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = coverage_test::scratch_directory("coverage-flat");
    coverage_test::write_dem((dir_ / "flat.tif").string(), 300, 300, kWest, kNorth, kPixel,
                             [](int, int) { return kGround; });
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  // The transmitter at the centre of pixel (150, 150).
  static cv::Request request(cv::Method method) {
    cv::Request r;
    // The extra half pixel moves from the pixel's corner to its centre: 40.125 - 150.5 / 1200 is
    // about 39.99958 degrees north.
    r.transmitter = GeoPoint{kNorth - 150.5 * kPixel, kWest + 150.5 * kPixel};
    r.tx_height_agl_m = 30.0f;
    r.rx_height_agl_m = 10.0f;
    r.system.frequency_mhz = 300.0f;
    // The model's edge is about 150 x 71 m = 10.7 km away to the east and west, so this circle
    // stays inside it and no cell is lost to the edge.
    r.extent.radius_m = 5000.0;
    r.method = method;
    r.threads = 4;
    return r;
  }

  // The library's prediction over a flat profile of `intervals` intervals.
  static float flat_loss(int intervals, float spacing_m, const cv::Request& r) {
    // A profile of n intervals has n + 1 points, both ends included.
    vtprop::Profile profile{std::vector<float>(std::size_t(intervals) + 1, kGround), spacing_m};
    // One level each of time, location and situation gives a single value, read at index (0, 0,
    // 0).
    return vtprop::predict_link(profile, vtprop::Terminals{r.tx_height_agl_m, r.rx_height_agl_m}, r.system,
                                r.variability, vtprop::Levels::percent({50}), vtprop::Levels::percent({50}),
                                vtprop::Levels::percent({50}))
        .loss.at(0, 0, 0);
  }

  // Geodesic distance in metres on the WGS 84 ellipsoid from the transmitter to a cell's centre.
  // It is worked out apart from the map code so that it can serve as a reference. Inverse takes
  // latitude before longitude, hence row before column.
  static double distance_to(const cv::Map& map, int col, int row) {
    const GeoPoint tx = map.transmitter;
    double s = 0;
    GeographicLib::Geodesic::WGS84().Inverse(tx.lat_deg, tx.lon_deg, map.grid.centre_y(row),
                                             map.grid.centre_x(col), s);
    return s;
  }

  // Static because the suite set-up is static, and inline so that it needs no definition outside
  // the class.
  static inline std::filesystem::path dir_;
};

// Checks the radial map in three ways: cells that share a radial point agree, mirrored cells
// agree, and a sample matches the library run directly on a flat profile.
TEST_F(FlatPlain, RadialMapIsSymmetricAndEqualsTheLibraryOnTheSameProfile) {
  vtprop::TerrainSource dem = vtprop::TerrainSource::open((dir_ / "flat.tif").string());
  const cv::Request r = request(cv::Method::radial);
  const cv::Map map = cv::compute(dem, r);
  const cv::Grid& g = map.grid;
  // A circle of 5 km radius covers 78.5 km2; at about 0.00658 km2 a cell that is some 11,900
  // cells.
  ASSERT_GT(map.summary.cells_computed, 10000u);
  // Only the transmitter's own cell is closer than half a profile interval.
  EXPECT_EQ(map.summary.cells_nodata, 1u);
  EXPECT_EQ(map.at(map.transmitter_column, map.transmitter_row), cv::kNodata);

  // Cells at the same distance (to the nearest radial point) have the same value, and
  // mirrored cells east and west of the transmitter are equal.
  std::map<long, float> by_point;
  std::size_t checked = 0;
  for (int row = 0; row < g.height; ++row)
    for (int col = 0; col < g.width; ++col) {
      const float v = map.at(col, row);
      const double d = distance_to(map, col, row);
      // Below half an interval the distance would round to radial point 0, which has no path to
      // predict, so such a cell must be nodata just like one beyond the radius.
      if (d > *r.extent.radius_m || d < map.plan.spacing_m / 2) {
        EXPECT_EQ(v, cv::kNodata);
        continue;
      }
      ASSERT_NE(v, cv::kNodata) << col << ", " << row;
      // Each cell takes the value of the nearest point on its radial. With points 90 m apart, a
      // cell at 1000 m gives 11.1 and uses point 11.
      const long point = std::lround(d / map.plan.spacing_m);
      // emplace keeps an existing entry, so the first cell seen at a point sets the value that
      // later cells must equal exactly.
      const auto [it, fresh] = by_point.emplace(point, v);
      if (!fresh) {
        EXPECT_EQ(it->second, v) << "point " << point;
      }
      // Reflects the column about the transmitter's: with the transmitter in column 70, column 73
      // pairs with 67. The range check covers a grid that reaches further on one side than on the
      // other.
      const int mirror = 2 * map.transmitter_column - col;
      if (mirror >= 0 && mirror < g.width) {
        EXPECT_EQ(map.at(mirror, row), v);
      }
      // Only every 37th cell runs the library again. Of some 11,900 cells that leaves about 320,
      // enough for the minimum of 200 checked below.
      if ((row * g.width + col) % 37 == 0) {
        EXPECT_NEAR(v, flat_loss(int(point), float(map.plan.spacing_m), r), 1e-3) << col << ", " << row;
        ++checked;
      }
    }
  EXPECT_GT(checked, 200u);
  // Loss grows with distance on a plain.
  EXPECT_LT(by_point.begin()->second, by_point.rbegin()->second);
}

// Here each path ends exactly at the cell's centre, so the expected interval length varies from
// cell to cell, unlike the fixed point spacing of the radial map.
TEST_F(FlatPlain, PerCellMapEqualsTheLibraryOnEachCellsProfile) {
  vtprop::TerrainSource dem = vtprop::TerrainSource::open((dir_ / "flat.tif").string());
  cv::Request r = request(cv::Method::per_cell);
  r.extent.radius_m = 2000.0;
  const cv::Map map = cv::compute(dem, r);
  const double spacing = dem.default_spacing_m();
  std::size_t checked = 0;
  // Every third row and column leaves about one cell in nine: of some 1,900 cells within 2 km
  // about 210 are compared, above the minimum of 100.
  for (int row = 0; row < map.grid.height; row += 3)
    for (int col = 0; col < map.grid.width; col += 3) {
      const double d = distance_to(map, col, row);
      if (d > 2000.0 || d < spacing / 2) continue;
      // Rounding up keeps the intervals no longer than the default spacing. With a spacing of 90
      // m, a cell at 1000 m gets 12 intervals of 83.3 m.
      const int intervals = int(std::ceil(d / spacing));
      EXPECT_NEAR(map.at(col, row), flat_loss(intervals, float(d / intervals), r), 1e-3);
      ++checked;
    }
  EXPECT_GT(checked, 100u);
}

// The summary counts the cells of each warning cause as the library gives the causes on
// each cell's profile: here the cells within a kilometre, under the model's distance, and
// the few nearest ones, too close for the antennas' heights.
TEST_F(FlatPlain, SummaryCountsTheCellsOfEachWarningCause) {
  vtprop::TerrainSource dem = vtprop::TerrainSource::open((dir_ / "flat.tif").string());
  cv::Request r = request(cv::Method::per_cell);
  r.extent.radius_m = 2000.0;
  const cv::Map map = cv::compute(dem, r);
  const double spacing = dem.default_spacing_m();
  std::map<std::string, std::size_t> expected;
  for (int row = 0; row < map.grid.height; ++row)
    for (int col = 0; col < map.grid.width; ++col) {
      const double d = distance_to(map, col, row);
      if (map.at(col, row) == cv::kNodata) continue;
      const int intervals = int(std::ceil(d / spacing));
      const vtprop::Profile profile{std::vector<float>(std::size_t(intervals) + 1, kGround),
                                    float(d / intervals)};
      const vtprop::LinkResult link = vtprop::predict_link(
          profile, vtprop::Terminals{r.tx_height_agl_m, r.rx_height_agl_m}, r.system, r.variability,
          vtprop::Levels::percent({50}), vtprop::Levels::percent({50}), vtprop::Levels::percent({50}));
      for (const auto& cause : link.warning_causes) ++expected[std::string(cause.code)];
    }
  const std::map<std::string, std::size_t> counted(map.summary.warning_causes.begin(),
                                                   map.summary.warning_causes.end());
  EXPECT_EQ(counted, expected);
  EXPECT_GT(counted.count("distance") ? counted.at("distance") : 0u, 400u);
  EXPECT_TRUE(counted.count("distance_for_heights"));
  EXPECT_NE(cv::summary_text(map).find("cells with a warning, by cause: "), std::string::npos);
}

// Computes three maps from one request, changing only the quantity and its settings between runs.
// Transmitter and extent stay the same, so index i is the same cell in all three.
TEST_F(FlatPlain, FieldStrengthAndReceivedPowerFollowFromTheLoss) {
  vtprop::TerrainSource dem = vtprop::TerrainSource::open((dir_ / "flat.tif").string());
  cv::Request r = request(cv::Method::radial);
  r.extent.radius_m = 1500.0;
  const cv::Map loss = cv::compute(dem, r);
  r.quantity = cv::Quantity::field_strength;
  r.power = cv::Power{1.0, cv::PowerUnit::kilowatt, cv::PowerReference::erp};
  // Applies to the field strength map only; it is reset before the received power run, which must
  // then report no covered area.
  r.threshold = 70.0;
  const cv::Map field = cv::compute(dem, r);
  r.quantity = cv::Quantity::received_power;
  r.power = cv::Power{40.0, cv::PowerUnit::dbm, cv::PowerReference::conducted};
  // Set only after the field strength map is done, so the gains enter the conducted power case
  // alone.
  r.tx_gain_dbi = 6.0, r.rx_gain_dbi = 2.0;
  r.threshold.reset();
  const cv::Map power = cv::compute(dem, r);
  std::size_t covered = 0;
  for (std::size_t i = 0; i < loss.value.size(); ++i) {
    // Changing the quantity must not give a value to a cell that has no loss.
    if (loss.value[i] == cv::kNodata) {
      EXPECT_EQ(field.value[i], cv::kNodata);
      continue;
    }
    // 1 kW ERP = 32.15 dBW EIRP; 20 log10(300) = 49.542 dB.
    EXPECT_NEAR(field.value[i], 32.15 - loss.value[i] + 20 * std::log10(300.0) + 107.2, 1e-4);
    // Conducted power leaves both antenna gains to be added: 40 + 6 + 2 = 48 dBm, so a loss of 120
    // dB gives -72 dBm.
    EXPECT_NEAR(power.value[i], 40.0 + 6.0 + 2.0 - loss.value[i], 1e-4);
    // Counts a cell that lies exactly on the threshold as covered; the summary's count must follow
    // the same rule.
    covered += field.value[i] >= 70.0f;
  }
  // Must stop the test when the count is absent, because the lines below dereference the optional.
  ASSERT_TRUE(field.summary.covered_cells.has_value());
  EXPECT_EQ(*field.summary.covered_cells, covered);
  // A 3 arc-second cell near 40 N: M dphi = 92.529 m by N cos(phi) dlambda = 71.162 m on the
  // WGS 84 ellipsoid, 0.0065845 km2; the cells lie within 0.02 degree of 40 N.
  EXPECT_NEAR(*field.summary.covered_area_km2 / double(covered), 0.0065845, 0.000003);
  EXPECT_FALSE(power.summary.covered_area_km2.has_value());
}

// A sector pointed east, tilted down: every cell of a per-cell map is the link to its
// centre with the budget, the antenna read along the geodesic; behind the antenna the
// margin is the front-to-back ratio lower than in front at the same distance. The radial
// preview reads it along each radial.
TEST_F(FlatPlain, TheTransmittingAntennaIsReadTowardEveryCell) {
  vtprop::TerrainSource dem = vtprop::TerrainSource::open((dir_ / "flat.tif").string());
  cv::Request r = request(cv::Method::per_cell);
  r.extent.radius_m = 1500.0;
  r.quantity = cv::Quantity::margin;
  r.power = cv::Power{10.0, cv::PowerUnit::watt, cv::PowerReference::conducted};
  r.tx_antenna = vtprop::antenna::Pattern::parse(
      "sector:gain_dbi=15,h_beamwidth_deg=65,v_beamwidth_deg=10,front_to_back_db=25,side_lobe_level_db=20");
  r.tx_pointing = {90.0, 2.0};
  r.rx_gain_dbi = 2.0;
  r.rx_sensitivity_dbm = -100.0;
  const cv::Map map = cv::compute(dem, r);
  vtprop::LinkBudget budget = cv::link_budget_of(r);
  std::size_t checked = 0;
  for (int row = 0; row < map.grid.height; row += 4)
    for (int col = 0; col < map.grid.width; col += 4) {
      if (map.at(col, row) == cv::kNodata) continue;
      const GeoPoint centre{map.grid.centre_y(row), map.grid.centre_x(col)};
      const vtprop::CoordinateLinkResult link = vtprop::predict_link(
          dem, r.transmitter, r.tx_height_agl_m, centre, r.rx_height_agl_m, r.system, r.variability,
          vtprop::Levels::percent({50}), vtprop::Levels::percent({50}), vtprop::Levels::percent({50}), {},
          budget);
      ASSERT_EQ(map.at(col, row), link.link.budget->margin_db[0]) << col << ", " << row;
      ++checked;
    }
  EXPECT_GT(checked, 50u);
  const int tx_col = map.transmitter_column, tx_row = map.transmitter_row;
  const float east = map.at(tx_col + 12, tx_row), west = map.at(tx_col - 12, tx_row);
  // Behind, the cap of 25 dB; in front, 850 m away, the receiver lies 1.35 degrees below
  // the horizon, 0.65 degrees above the tilted boresight: 12 (0.65 / 10)^2 = 0.05 dB.
  EXPECT_NEAR(east - west, 25.0 - 0.05, 0.03) << east << " " << west;

  r.method = cv::Method::radial;
  const cv::Map preview = cv::compute(dem, r);
  EXPECT_NEAR(preview.at(tx_col + 12, tx_row), east, 0.5);
  EXPECT_NEAR(preview.at(tx_col - 12, tx_row), west, 0.5);
}

// The covered cells are counted from the values as the map stores them: a threshold equal
// to a stored value covers that cell, whatever the value was before its rounding.
TEST_F(FlatPlain, CoveredCountIsOfTheValuesAsStored) {
  vtprop::TerrainSource dem = vtprop::TerrainSource::open((dir_ / "flat.tif").string());
  for (const cv::Quantity quantity : {cv::Quantity::received_power, cv::Quantity::field_strength}) {
    cv::Request r = request(cv::Method::per_cell);
    r.extent.radius_m = 1200.0;
    r.quantity = quantity;
    r.power = cv::Power{47.3, cv::PowerUnit::dbm, cv::PowerReference::eirp};
    const cv::Map plain = cv::compute(dem, r);
    std::vector<float> values;
    for (const float v : plain.value)
      if (v != cv::kNodata) values.push_back(v);
    ASSERT_GT(values.size(), 100u);
    for (std::size_t k = 0; k < 15; ++k) {
      const float threshold = values[k * values.size() / 15];
      r.threshold = static_cast<double>(threshold);
      const cv::Map map = cv::compute(dem, r);
      std::size_t covered = 0;
      for (const float v : map.value) covered += v != cv::kNodata && v >= threshold;
      ASSERT_TRUE(map.summary.covered_cells.has_value());
      EXPECT_EQ(*map.summary.covered_cells, covered) << cv::quantity_name(quantity) << " threshold " << threshold;
    }
  }
}

TEST_F(FlatPlain, TransmitterCellIsWhereItsCoordinatesSay) {
  vtprop::TerrainSource dem = vtprop::TerrainSource::open((dir_ / "flat.tif").string());
  cv::Request r = request(cv::Method::radial);
  // A point off any pixel centre, so that taking the wrong neighbour would show.
  r.transmitter = GeoPoint{40.01234, -105.04321};
  r.extent.radius_m = 800.0;
  const cv::Map map = cv::compute(dem, r);
  // The map's cells are the model's pixels: the transmitter's pixel counted from the
  // model's corner, less the map's offset from it.
  const int dem_col = int(std::floor((r.transmitter.lon_deg - kWest) / kPixel));
  // Floor picks the pixel that contains the point: (40.125 - 40.01234) x 1200 = 135.19 gives row
  // 135, and the longitude likewise gives 98.15 and column 98.
  const int dem_row = int(std::floor((kNorth - r.transmitter.lat_deg) / kPixel));
  // The map's corner should lie on a pixel corner, so this quotient is a whole number apart from
  // rounding error. Floor could drop a pixel when it comes out just below.
  const int offset_col = int(std::lround((map.grid.origin_x - kWest) / kPixel));
  const int offset_row = int(std::lround((kNorth - map.grid.origin_y) / kPixel));
  EXPECT_DOUBLE_EQ(map.grid.cell_x, kPixel);
  EXPECT_EQ(map.transmitter_column, dem_col - offset_col);
  EXPECT_EQ(map.transmitter_row, dem_row - offset_row);
  // Confirms that the map's corner really is a whole number of pixels from the model's; the
  // rounding above would hide a shift of a fraction of a pixel.
  EXPECT_NEAR(map.grid.origin_x, kWest + offset_col * kPixel, 1e-12);
}

TEST_F(FlatPlain, ACancelledMapStopsWithOneError) {
  vtprop::TerrainSource dem = vtprop::TerrainSource::open((dir_ / "flat.tif").string());
  std::atomic<bool> cancel{true};
  for (const cv::Method method : {cv::Method::radial, cv::Method::per_cell}) {
    cv::Request r = request(method);
    r.cancel = &cancel;
    try {  // set before it starts
      cv::compute(dem, r);
      FAIL() << "not cancelled";
    } catch (const cv::CoverageError& e) {
      EXPECT_STREQ(e.what(), "the map was cancelled");
    }
  }
  // Set from another thread (the calling one, reporting progress after 200 ms) while a
  // map of 14 km cell by cell on one thread, about a second, is computed.
  cv::Request r = request(cv::Method::per_cell);
  r.extent.radius_m = 14000.0;
  r.threads = 1;
  cancel = false;
  r.cancel = &cancel;
  std::size_t last_done = 0, total = 0;
  r.progress = [&](std::size_t done, std::size_t all) {
    last_done = done, total = all;
    cancel = true;
  };
  EXPECT_THROW(cv::compute(dem, r), cv::CoverageError);
  EXPECT_LT(last_done, total);  // it stopped before the end
  cancel = false;
  r.progress = nullptr;
  r.extent.radius_m = 2000.0;
  EXPECT_GT(cv::compute(dem, r).summary.cells_computed, 0u);  // a flag not set stops nothing
}

TEST(PlainWithHoleAndEdge, CellsBehindNodataOrOffTheModelAreNodataAndCounted) {
  const auto dir = coverage_test::scratch_directory("coverage-hole");
  // 200 x 200 pixels; nodata in pixels 120..130 east of the transmitter's row.
  const std::string path = coverage_test::write_dem(
      (dir / "hole.tif").string(), 200, 200, kWest, kNorth, kPixel,
      [](int c, int r) { return c >= 120 && c <= 130 && r >= 95 && r <= 105 ? -32768.0f : 800.0f; },
      -32768.0f);
  vtprop::TerrainSource dem = vtprop::TerrainSource::open(path);
  cv::Request r;
  // At pixel (100, 100); the radius reaches 40 pixels past the west edge.
  r.transmitter = GeoPoint{kNorth - 100.5 * kPixel, kWest + 100.5 * kPixel};
  r.extent.radius_m = 140 * kPixel * 85000;  // about 140 pixels of 71 m east-west
  r.threads = 3;
  const cv::Map map = cv::compute(dem, r);
  const auto cell = [&](int dem_col, int dem_row) {
    const int col = dem_col - int(std::lround((map.grid.origin_x - kWest) / kPixel));
    const int row = dem_row - int(std::lround((kNorth - map.grid.origin_y) / kPixel));
    return map.at(col, row);
  };
  EXPECT_NE(cell(110, 100), cv::kNodata);  // in front of the hole
  EXPECT_EQ(cell(125, 100), cv::kNodata);  // on it
  EXPECT_EQ(cell(160, 100), cv::kNodata);  // behind it
  EXPECT_NE(cell(160, 120), cv::kNodata);  // beside its shadow
  EXPECT_NE(cell(40, 100), cv::kNodata);   // west, before the edge
  EXPECT_EQ(cell(-10, 100), cv::kNodata);  // off the model
  EXPECT_GT(map.summary.cells_nodata, 500u);
  EXPECT_EQ(map.summary.cells_computed + map.summary.cells_nodata, map.summary.cells_in_extent);
  std::size_t valued = 0;
  for (float v : map.value) valued += v != cv::kNodata;
  EXPECT_EQ(valued, map.summary.cells_computed);

  // Counted without computing: the map's cells, and those of them on the model
  const cv::CellCounts counts = cv::count_cells(dem, r);
  std::size_t on_model = 0;
  for (int row = 0; row < map.grid.height; ++row)
    for (int col = 0; col < map.grid.width; ++col) {
      const double x = map.grid.centre_x(col), y = map.grid.centre_y(row);
      double s = 0;
      GeographicLib::Geodesic::WGS84().Inverse(r.transmitter.lat_deg, r.transmitter.lon_deg, y, x, s);
      on_model += s <= *r.extent.radius_m && x >= kWest && x <= kWest + 200 * kPixel &&
                  y <= kNorth && y >= kNorth - 200 * kPixel;
    }
  EXPECT_EQ(counts.in_grid, map.grid.cell_count());
  EXPECT_EQ(counts.in_extent, map.summary.cells_in_extent);
  EXPECT_EQ(counts.on_model, on_model);
  EXPECT_LT(counts.on_model, counts.in_extent);             // the circle crosses the west edge
  EXPECT_GT(counts.on_model, map.summary.cells_computed);  // the hole and its shadow
  // The radial preview values no cell that the per-cell map, the definition, leaves empty:
  // beside the hole its radial point may miss the hole that the cell's own path meets.
  r.method = cv::Method::radial;
  const cv::Map radial = cv::compute(dem, r);
  std::size_t valued_anyway = 0;
  for (std::size_t i = 0; i < map.value.size(); ++i)
    valued_anyway += map.value[i] == cv::kNodata && radial.value[i] != cv::kNodata;
  EXPECT_EQ(valued_anyway, 0u);
  std::filesystem::remove_all(dir);
}

// One way to spoil a valid request, with a part of the message it must cause.
struct BadRequest {
  const char* name;
  std::function<void(cv::Request&)> change;
  const char* message;
};

void PrintTo(const BadRequest& c, std::ostream* out) { *out << c.name; }

// Takes the flat model and the valid base request from FlatPlain, so each case differs from a
// working request only by its own change.
class BadRequestTest : public FlatPlain, public testing::WithParamInterface<BadRequest> {};

TEST_P(BadRequestTest, IsOneClearError) {
  vtprop::TerrainSource dem = vtprop::TerrainSource::open((dir_ / "flat.tif").string());
  cv::Request r = request(cv::Method::radial);
  GetParam().change(r);
  try {
    cv::compute(dem, r);
    // Reached only when compute returns. An exception of another type is not caught here, and
    // GoogleTest reports it as a failure.
    FAIL() << "accepted";
  } catch (const cv::CoverageError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, BadRequestTest,
    testing::Values(
        BadRequest{"TransmitterOutside", [](cv::Request& r) { r.transmitter = GeoPoint{41.0, -105.0}; },
                   "outside the elevation model"},
        BadRequest{"RadiusZero", [](cv::Request& r) { r.extent.radius_m = 0.0; }, "radius must be greater than zero"},
        BadRequest{"RadiusNegative", [](cv::Request& r) { r.extent.radius_m = -5.0; }, "radius must be greater"},
        BadRequest{"CellSizeZero", [](cv::Request& r) { r.extent.cell_size = 0.0; }, "cell size must be greater than zero"},
        BadRequest{"BoxEmpty",
                   [](cv::Request& r) {
                     // Removes the radius so that the box is the only extent given.
                     r.extent.radius_m.reset();
                     // The first and third numbers are equal, so the box has no width although its
                     // other side is 0.1 degree long.
                     r.extent.box = std::array<double, 4>{-105.0, 40.0, -105.0, 40.1};
                   },
                   "box is empty"},
        BadRequest{"NoExtent", [](cv::Request& r) { r.extent.radius_m.reset(); }, "needs a radius or a box"},
        BadRequest{"PowerZero",
                   [](cv::Request& r) {
                     r.quantity = cv::Quantity::field_strength;
                     r.power = cv::Power{0.0, cv::PowerUnit::watt, cv::PowerReference::eirp};
                   },
                   "greater than zero"}),
    [](const testing::TestParamInfo<BadRequest>& info) { return std::string(info.param.name); });

}  // namespace
