// The written files of a small hand-made map: GeoTIFF, map PNG, legend, KML, and the
// all-or-nothing writing.
#include <gtest/gtest.h>

#include <cairo.h>
#include <cpl_minixml.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dem_fixture.hpp"
#include "vtprop/coverage.hpp"

namespace cv = vtprop::coverage;
namespace fs = std::filesystem;

namespace {

using coverage_test::wgs84_wkt;

// 20 x 10 cells of 0.001 degree, loss rising eastwards by 1 dB a cell and southwards by
// 0.5 dB a row; two cells without a prediction; warnings on the east half.
cv::Map small_map() {
  // The map is filled by hand, not computed, so the file tests need no terrain, and each expected
  // value follows from a cell's column and row.
  cv::Map map;
  // The origin is the upper-left corner. 20 columns of 0.001 degree reach from -113.0 to -112.98
  // and 10 rows from 37.5 down to 37.49, which must agree with bounds_deg below.
  map.grid = cv::Grid{-113.0, 37.5, 0.001, 0.001, 20, 10};
  map.crs_wkt = wgs84_wkt();
  map.quantity = cv::Quantity::basic_loss;
  map.transmitter = vtprop::GeoPoint{37.495, -112.99};
  // This pair is x then y, so longitude comes first, the reverse of the GeoPoint above.
  map.transmitter_xy = {-112.99, 37.495};
  // The transmitter lies 0.010 degree east and 0.005 degree south of the origin, hence column 10
  // and row 5.
  map.transmitter_column = 10, map.transmitter_row = 5;
  map.cell_width_m = 88.6, map.cell_height_m = 111.0;
  // The order is north, south, east, west; the KML test reads the same four numbers back.
  map.bounds_deg = {37.5, 37.49, -112.98, -113.0};
  map.title = "Basic transmission loss (dB), test map";
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 20; ++c) {
      // Cells are pushed row by row, so cell (c, r) has index r * 20 + c. Cell (3, 2) holds 100 +
      // 3 + 1 = 104. Steps of 0.5 are exact in a float, which allows comparison without a
      // tolerance.
      map.value.push_back(100.0f + float(c) + 0.5f * float(r));
      map.warning.push_back(c >= 10 ? 1.0f : 0.0f);
    }
  // Both layers get nodata in the same cells: the upper-left corner here, and index 110, the
  // transmitter's cell, on the next line. The summary's 198 computed and 2 nodata cells depend on
  // these two assignments.
  map.value[0] = map.warning[0] = cv::kNodata;
  map.value[5 * 20 + 10] = map.warning[5 * 20 + 10] = cv::kNodata;
  map.summary.cells_in_extent = 200, map.summary.cells_computed = 198, map.summary.cells_nodata = 2;
  return map;
}

// Gives each test an empty directory of its own. The process id and the test name keep parallel
// runs apart, and listing() can then prove exactly which files a call left behind.
class FilesTest : public testing::Test {
 protected:
  void SetUp() override {
    GDALAllRegister();
    dir_ = fs::temp_directory_path() /
           ("coverage-files-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can be reused, so leftovers of an interrupted run are removed first; they would
    // upset the listing checks.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted to compare with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

TEST_F(FilesTest, GeoTiffHoldsTheValuesWarningsGeoreferencingAndNodata) {
  const cv::Map map = small_map();
  cv::write_outputs(map, nullptr, cv::OutputPaths{path("map.tif"), "", "", "", "", ""});
  std::unique_ptr<GDALDataset> dataset(GDALDataset::Open(path("map.tif").c_str(), GDAL_OF_RASTER));
  ASSERT_TRUE(dataset);
  ASSERT_EQ(dataset->GetRasterXSize(), 20);
  ASSERT_EQ(dataset->GetRasterYSize(), 10);
  ASSERT_EQ(dataset->GetRasterCount(), 2);
  double gt[6];
  ASSERT_EQ(dataset->GetGeoTransform(gt), CE_None);
  EXPECT_EQ(gt[0], -113.0);
  EXPECT_EQ(gt[1], 0.001);
  EXPECT_EQ(gt[3], 37.5);
  // Rows run southwards from the upper-left corner, so the pixel height is negative.
  EXPECT_EQ(gt[5], -0.001);
  OGRSpatialReference wgs84;
  wgs84.importFromEPSG(4326);
  ASSERT_NE(dataset->GetSpatialRef(), nullptr);
  // An EPSG:4326 reference built from the code puts latitude first, while the dataset's may map
  // its data to longitude first. IsSame would count that difference without this option.
  const char* ignore_axis_order[] = {"IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES", nullptr};
  EXPECT_TRUE(dataset->GetSpatialRef()->IsSame(&wgs84, ignore_axis_order));
  for (int b = 1; b <= 2; ++b) {
    GDALRasterBand* band = dataset->GetRasterBand(b);
    EXPECT_EQ(band->GetRasterDataType(), GDT_Float32);
    // GetNoDataValue returns a number even for a band that has none; only this flag tells the two
    // apart.
    int has = 0;
    EXPECT_EQ(band->GetNoDataValue(&has), double(cv::kNodata));
    EXPECT_TRUE(has);
    std::vector<float> read(200);
    ASSERT_EQ(band->RasterIO(GF_Read, 0, 0, 20, 10, read.data(), 20, 10, GDT_Float32, 0, 0), CE_None);
    // Band 1 holds the values and band 2 the warnings. Float32 storage loses nothing, so whole
    // vectors are compared exactly, nodata cells included; that works only while kNodata is not a
    // NaN.
    EXPECT_EQ(read, b == 1 ? map.value : map.warning);
  }
  EXPECT_EQ(listing(), std::vector<std::string>{"map.tif"});
}

TEST_F(FilesTest, MapPngHasOnePixelPerCellInTheScaleAndClearNodata) {
  const cv::Map map = small_map();
  // The scale is built here from the same map, so the expected colours hold only if the writer
  // derives its scale in the same way.
  const cv::ColourScale scale = cv::make_colour_scale(map);
  cv::write_outputs(map, nullptr, cv::OutputPaths{"", path("map.png"), path("legend.png"), "", "", ""});
  cairo_surface_t* png = cairo_image_surface_create_from_png(path("map.png").c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  ASSERT_EQ(cairo_image_surface_get_width(png), 20);
  ASSERT_EQ(cairo_image_surface_get_height(png), 10);
  const unsigned char* data = cairo_image_surface_get_data(png);
  const int stride = cairo_image_surface_get_stride(png);
  // Cairo stores a pixel as a 32-bit word with alpha in the top byte, then red, green and blue. A
  // row may be padded, so the row offset is added in bytes, by stride, before the cast to words.
  const auto pixel = [&](int c, int r) { return reinterpret_cast<const std::uint32_t*>(data + r * stride)[c]; };
  EXPECT_EQ(pixel(0, 0) >> 24, 0u);    // nodata: transparent
  EXPECT_EQ(pixel(10, 5) >> 24, 0u);
  // These cells hold 104, 123.5 and 101. Cairo premultiplies colour by alpha, which changes
  // nothing at alpha 255, so the channels can be compared directly.
  for (const auto& [c, r] : {std::pair{3, 2}, std::pair{19, 9}, std::pair{1, 0}}) {
    const cv::Rgba want = scale.colour_of(map.at(c, r));
    const std::uint32_t p = pixel(c, r);
    EXPECT_EQ(p >> 24, 255u);
    EXPECT_EQ((p >> 16) & 255u, want.r);
    EXPECT_EQ((p >> 8) & 255u, want.g);
    EXPECT_EQ(p & 255u, want.b);
  }
  cairo_surface_destroy(png);
  cairo_surface_t* legend = cairo_image_surface_create_from_png(path("legend.png").c_str());
  EXPECT_EQ(cairo_surface_status(legend), CAIRO_STATUS_SUCCESS);
  EXPECT_GT(cairo_image_surface_get_height(legend), int(scale.colours.size()) * 10);
  cairo_surface_destroy(legend);
}

TEST_F(FilesTest, KmlParsesAndNamesItsImagesTheBoxAndTheTransmitter) {
  const cv::Map map = small_map();
  cv::write_outputs(map, nullptr, cv::OutputPaths::from_base(path("zion")));
  // The list must be in listing()'s sorted order: '-' sorts before '.', and "cog" before "kml", so
  // the optional copy goes in at index 2.
  std::vector<std::string> files{"zion-legend.png", "zion-preview.png", "zion.kml", "zion.png", "zion.tif"};
  // The Cloud-Optimized copy where GDAL has the driver.
  if (GetGDALDriverManager()->GetDriverByName("COG")) files.insert(files.begin() + 2, "zion.cog.tif");
  EXPECT_EQ(listing(), files);
  std::ifstream in(path("zion.kml"));
  std::stringstream text;
  text << in.rdbuf();
  CPLXMLNode* root = CPLParseXMLString(text.str().c_str());
  ASSERT_NE(root, nullptr);
  // The leading '=' in a path makes the search start at the root's own level instead of among its
  // children. A missing element gives "(missing)", which fails a string comparison and makes
  // std::stod throw.
  const auto value = [&](const char* at) { return std::string(CPLGetXMLValue(root, at, "(missing)")); };
  // The link is a bare file name, so it resolves beside the KML file wherever the directory is
  // moved.
  EXPECT_EQ(value("=kml.Document.GroundOverlay.Icon.href"), "zion.png");
  EXPECT_EQ(value("=kml.Document.ScreenOverlay.Icon.href"), "zion-legend.png");
  EXPECT_DOUBLE_EQ(std::stod(value("=kml.Document.GroundOverlay.LatLonBox.north")), 37.5);
  EXPECT_DOUBLE_EQ(std::stod(value("=kml.Document.GroundOverlay.LatLonBox.south")), 37.49);
  EXPECT_DOUBLE_EQ(std::stod(value("=kml.Document.GroundOverlay.LatLonBox.east")), -112.98);
  EXPECT_DOUBLE_EQ(std::stod(value("=kml.Document.GroundOverlay.LatLonBox.west")), -113.0);
  // KML writes longitude, latitude, altitude.
  EXPECT_EQ(value("=kml.Document.Placemark.Point.coordinates"), "-112.99,37.495,0");
  CPLDestroyXMLNode(root);
}

TEST_F(FilesTest, AFailingOutputLeavesNoNewFileAndKeepsTheOldOnes) {
  { std::ofstream(path("zion.tif")) << "an earlier map"; }
  cv::OutputPaths paths = cv::OutputPaths::from_base(path("zion"));
  // Only this path is impossible; the others could all be written. The earlier zion.tif must
  // therefore survive although its own replacement would have succeeded.
  paths.preview_png = (dir_ / "no-such-directory" / "zion-preview.png").string();
  try {
    cv::write_outputs(small_map(), nullptr, paths);
    FAIL() << "an output in a missing directory was written";
  } catch (const cv::CoverageError& e) {
    EXPECT_NE(std::string(e.what()).find("no-such-directory/zion-preview.png"), std::string::npos) << e.what();
  }
  // Neither finished outputs nor temporary files may remain, only the earlier map, whose content
  // is checked next.
  EXPECT_EQ(listing(), std::vector<std::string>{"zion.tif"});
  std::ifstream in(path("zion.tif"));
  std::string old;
  std::getline(in, old);
  EXPECT_EQ(old, "an earlier map");
}

TEST_F(FilesTest, CheckWritableNamesTheFirstPathThatCannotBeWritten) {
  cv::OutputPaths paths = cv::OutputPaths::from_base(path("zion"));
  EXPECT_NO_THROW(cv::check_writable(paths));
  // The check must leave no trace, even where it succeeds.
  EXPECT_TRUE(listing().empty());
  paths.kml = (dir_ / "missing" / "zion.kml").string();
  EXPECT_THROW(
      {
        try {
          cv::check_writable(paths);
        } catch (const cv::CoverageError& e) {
          EXPECT_NE(std::string(e.what()).find("missing/zion.kml"), std::string::npos) << e.what();
          // Rethrown so that EXPECT_THROW still sees the exception after its message has been
          // checked.
          throw;
        }
      },
      cv::CoverageError);
  // This path exists but is a directory, so testing for the parent directory alone would not catch
  // it.
  paths.kml = dir_.string();
  EXPECT_THROW(cv::check_writable(paths), cv::CoverageError);
  EXPECT_TRUE(listing().empty());
}

// The lowest and highest prediction of a map, with the threshold if one is set.
struct ScaleCase {
  cv::Quantity quantity;
  float low, high;
  std::optional<double> threshold;
};

void PrintTo(const ScaleCase& c, std::ostream* out) {
  *out << cv::quantity_name(c.quantity) << " " << c.low << " to " << c.high;
  if (c.threshold) *out << ", threshold " << *c.threshold;
}

class ColourScaleTest : public testing::TestWithParam<ScaleCase> {};

TEST_P(ColourScaleTest, RoundStepsCoverTheValuesWithABoundOnTheThreshold) {
  const ScaleCase& c = GetParam();
  cv::Map map = small_map();
  map.quantity = c.quantity;
  map.threshold = c.threshold;
  // Two predictions and one nodata cell replace the 200 values. The vector no longer fits the
  // grid, so this map serves only to build a scale.
  map.value = {c.low, c.high, cv::kNodata};
  const cv::ColourScale scale = cv::make_colour_scale(map);
  const std::size_t classes = scale.colours.size();
  ASSERT_EQ(scale.bounds.size(), classes + 1);
  EXPECT_GE(classes, 1u);
  EXPECT_LE(classes, 12u);
  EXPECT_LE(scale.bounds.front(), c.low);
  // The last bound must lie strictly above the highest value, so even the range 60 to 60 needs a
  // class of some width.
  EXPECT_GT(scale.bounds.back(), c.high);
  const double step = scale.bounds[1] - scale.bounds[0];
  // Dividing by the power of ten below the step leaves its leading digit: 20 / 10 = 2, and 0.5 /
  // 0.1 = 5. Only 1, 2 and 5 count as round.
  const double mantissa = step / std::pow(10.0, std::floor(std::log10(step)));
  EXPECT_TRUE(std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 || std::abs(mantissa - 5) < 1e-9)
      << step;
  if (c.threshold) {
    bool on_a_bound = false;
    // With a bound on the threshold, no class mixes covered and uncovered values. For 143 and a
    // step of 10, bounds from 93 to 193 would do.
    for (double b : scale.bounds) on_a_bound = on_a_bound || std::abs(b - *c.threshold) < 1e-9;
    EXPECT_TRUE(on_a_bound);
  }
  // The strongest signal takes the last colour of the ramp: the highest class for field
  // strength, the lowest for loss.
  const cv::Rgba strong = scale.colour_of(c.quantity == cv::Quantity::basic_loss ? c.low : c.high);
  const cv::Rgba weak = scale.colour_of(c.quantity == cv::Quantity::basic_loss ? c.high : c.low);
  // With a single class both ends share one colour, so there is nothing to compare.
  if (classes > 1) {
    EXPECT_GT(strong.r, weak.r);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, ColourScaleTest,
    testing::Values(ScaleCase{cv::Quantity::basic_loss, 96.3f, 187.2f, std::nullopt},
                    ScaleCase{cv::Quantity::basic_loss, 96.3f, 187.2f, 143.0},
                    ScaleCase{cv::Quantity::field_strength, -12.0f, 88.0f, 47.0},
                    ScaleCase{cv::Quantity::received_power, -131.0f, -40.5f, std::nullopt},
                    ScaleCase{cv::Quantity::field_strength, 60.0f, 60.0f, std::nullopt},
                    ScaleCase{cv::Quantity::basic_loss, 120.01f, 120.04f, std::nullopt}));

}  // namespace
