// Terrain profiles from synthetic rasters written at test time: elevations known in
// closed form (a plane is reproduced exactly by bilinear interpolation), the same surface
// as one raster, as tiles, as SRTM tiles and as a projected copy, voids, bad input, and
// geodesic positions against GeographicLib's direct solution.
#include <GeographicLib/Geodesic.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "rasters.hpp"
#include "vtprop/terrain.hpp"

namespace {

using rasters::Grid;
using vtprop::GeoPoint;
using vtprop::ProfileOptions;
using vtprop::TerrainError;
using vtprop::TerrainProfile;
using vtprop::TerrainSource;

const GeographicLib::Geodesic& wgs84() { return GeographicLib::Geodesic::WGS84(); }

// Half a degree square of 3 arc-second posts in rugged mid-latitude country.
constexpr double kPost = 1.0 / 1200.0;
const Grid kGeographic{-113.25, 37.5, kPost, kPost, 600, 600};

// A steep plane (about 0.18 m/m east, 0.27 m/m north), so that a shift of a fraction of
// a pixel shows as metres.
double plane(double lon, double lat) { return 1000.0 + 20000.0 * (lon + 113.25) + 30000.0 * (lat - 37.0); }

const std::string& plane_tif() {
  static const std::string path = rasters::write_geotiff(
      "plane.tif", kGeographic, [](double x, double y) { return plane(x, y); });
  return path;
}

// A cone of 1 in 20 around (37.25 N, 113 W), distances on a local flat approximation.
double cone(double lon, double lat) {
  const double north_m = (lat - 37.25) * 111000.0;
  const double east_m = (lon + 113.0) * 111000.0 * std::cos(37.25 * std::numbers::pi / 180.0);
  return 3000.0 - 0.05 * std::hypot(north_m, east_m);
}

double geodesic_distance_m(GeoPoint a, GeoPoint b) {
  double s12 = 0;
  wgs84().Inverse(a.lat_deg, a.lon_deg, b.lat_deg, b.lon_deg, s12);
  return s12;
}

ProfileOptions spacing(double s) {
  ProfileOptions o;
  o.spacing_m = s;
  return o;
}

// --- A plane: exact elevations, spacing and end points ---------------------------------

struct PlaneCase {
  const char* why;
  GeoPoint from, to;
  double spacing_m;  // 0: default
};

class PlaneProfile : public ::testing::TestWithParam<PlaneCase> {};

TEST_P(PlaneProfile, ElevationsLieOnThePlaneAtEvenlySpacedGeodesicPoints) {
  const PlaneCase& c = GetParam();
  TerrainSource source = TerrainSource::open(plane_tif());
  ProfileOptions options;
  options.spacing_m = c.spacing_m;
  const TerrainProfile p = vtprop::profile_between(source, c.from, c.to, options);

  const double length_m = geodesic_distance_m(c.from, c.to);
  const double spacing_m = c.spacing_m > 0 ? c.spacing_m : source.default_spacing_m();
  const auto np = static_cast<std::size_t>(std::ceil(length_m / spacing_m));
  EXPECT_NEAR(p.length_m, length_m, 1e-6);
  ASSERT_EQ(p.points.size(), np + 1);
  ASSERT_EQ(p.profile.elevation_m.size(), np + 1);
  EXPECT_EQ(p.profile.spacing_m, static_cast<float>(length_m / static_cast<double>(np)));
  EXPECT_NEAR(p.points.front().lat_deg, c.from.lat_deg, 1e-12);
  EXPECT_NEAR(p.points.front().lon_deg, c.from.lon_deg, 1e-12);
  EXPECT_NEAR(p.points.back().lat_deg, c.to.lat_deg, 1e-9);
  EXPECT_NEAR(p.points.back().lon_deg, c.to.lon_deg, 1e-9);
  for (std::size_t k = 0; k < p.points.size(); ++k) {
    // Float posts of values up to 16 000 m: a few millimetres of rounding.
    ASSERT_NEAR(p.profile.elevation_m[k], plane(p.points[k].lon_deg, p.points[k].lat_deg), 4e-3)
        << "sample " << k;
  }
  for (std::size_t k = 1; k < p.points.size(); ++k) {
    ASSERT_NEAR(geodesic_distance_m(p.points[k - 1], p.points[k]), length_m / static_cast<double>(np), 1e-3)
        << "interval " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PlaneProfile,
    ::testing::Values(
        PlaneCase{"west to east, the raster's spacing", {37.2, -113.2}, {37.2, -112.8}, 0},
        PlaneCase{"north to south along a meridian, finer than the posts", {37.45, -113.0},
                  {37.05, -113.0}, 30},
        PlaneCase{"diagonal, coarser than the posts", {37.02, -113.23}, {37.48, -112.77}, 250},
        PlaneCase{"shorter than one spacing: one interval", {37.3, -113.1}, {37.3, -113.0995}, 0}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(PlaneProfile, AWholeNumberOfSpacingsIsNotRoundedUp) {
  TerrainSource source = TerrainSource::open(plane_tif());
  // Exactly 1000 m north along the meridian, in 100 m steps: 10 intervals, not 11.
  double lat2 = 0, lon2 = 0;
  wgs84().Direct(37.3, -113.1, 0.0, 1000.0, lat2, lon2);
  ProfileOptions options;
  options.spacing_m = 100.0;
  const TerrainProfile p = vtprop::profile_between(source, {37.3, -113.1}, {lat2, lon2}, options);
  EXPECT_EQ(p.points.size(), 11u);
  EXPECT_FLOAT_EQ(p.profile.spacing_m, 100.0f);
}

TEST(PlaneProfile, AzimuthAndLengthGiveTheSameProfileAsTheEndPoint) {
  TerrainSource source = TerrainSource::open(plane_tif());
  const GeoPoint from{37.1, -113.2};
  double lat2 = 0, lon2 = 0;
  wgs84().Direct(from.lat_deg, from.lon_deg, 40.0, 30000.0, lat2, lon2);
  const TerrainProfile along = vtprop::profile_along(source, from, 40.0, 30000.0);
  const TerrainProfile between = vtprop::profile_between(source, from, {lat2, lon2});
  ASSERT_EQ(along.points.size(), between.points.size());
  EXPECT_DOUBLE_EQ(along.length_m, 30000.0);
  for (std::size_t k = 0; k < along.points.size(); ++k) {
    ASSERT_NEAR(along.points[k].lat_deg, between.points[k].lat_deg, 1e-9);
    ASSERT_NEAR(along.points[k].lon_deg, between.points[k].lon_deg, 1e-9);
    ASSERT_NEAR(along.profile.elevation_m[k], between.profile.elevation_m[k], 2e-3);
  }
}

// --- A ramp: where the posts sit and what the edges give -------------------------------

// Rising 10 m a post eastwards: post (col, row) holds 10 * (col + 1).
const Grid kRampGrid{10.0, 50.0, 0.01, 0.01, 20, 10};
const std::string& ramp_tif() {
  static const std::string path = rasters::write_geotiff("ramp.tif", kRampGrid, [](double x, double) {
    return 10.0 * (std::round((x - kRampGrid.west) / kRampGrid.pixel_x - 0.5) + 1.0);
  });
  return path;
}

struct RampCase {
  const char* why;
  double lon_deg;
  std::optional<double> elevation_m;
};

class RampEdges : public ::testing::TestWithParam<RampCase> {};

TEST_P(RampEdges, SamplesSitAtPixelCentresAndTheOuterHalfPixelHoldsTheEdge) {
  TerrainSource source = TerrainSource::open(ramp_tif());
  const std::optional<double> z = source.elevation_m({49.95, GetParam().lon_deg});
  ASSERT_EQ(z.has_value(), GetParam().elevation_m.has_value());
  if (z) {
    EXPECT_NEAR(*z, *GetParam().elevation_m, 1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Points, RampEdges,
    ::testing::Values(RampCase{"centre of the first post", 10.005, 10.0},
                      RampCase{"a quarter of the way to the second post", 10.0075, 12.5},
                      RampCase{"three quarters of the way", 10.0125, 17.5},
                      RampCase{"outer half pixel: the edge post", 10.002, 10.0},
                      RampCase{"the raster's west edge", 10.0, 10.0},
                      RampCase{"just beyond the west edge", 9.9999, std::nullopt},
                      RampCase{"centre of the last post", 10.195, 200.0},
                      RampCase{"the raster's east edge", 10.2, 200.0},
                      RampCase{"just beyond the east edge", 10.2001, std::nullopt}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(RampEdges, DefaultSpacingIsOnePixelOfMeridianArcAtTheCentre) {
  TerrainSource source = TerrainSource::open(plane_tif());
  // One post (1/1200 degree) of meridian centred on latitude 37.25.
  const double expected = geodesic_distance_m({37.25 - kPost / 2, -113.0}, {37.25 + kPost / 2, -113.0});
  EXPECT_NEAR(source.default_spacing_m(), expected, 1e-6);
  EXPECT_EQ(source.width(), 600);
  EXPECT_EQ(source.height(), 600);
  EXPECT_FALSE(source.nodata().has_value());
  const std::array<double, 6> t = source.geotransform();
  EXPECT_DOUBLE_EQ(t[0], -113.25);
  EXPECT_DOUBLE_EQ(t[3], 37.5);
  const std::array<double, 2> xy = source.from_geographic({37.3, -113.1});
  EXPECT_DOUBLE_EQ(xy[0], -113.1);  // identity for EPSG:4326, longitude first
  EXPECT_DOUBLE_EQ(xy[1], 37.3);
}

// --- The same surface from tiles -------------------------------------------------------

// The cone split into a 2 x 2 grid of tiles that meet at the apex.
std::vector<std::string> cone_tiles() {
  std::vector<std::string> files;
  for (int ty = 0; ty < 2; ++ty) {
    for (int tx = 0; tx < 2; ++tx) {
      const Grid tile{kGeographic.west + tx * 300 * kPost, kGeographic.north - ty * 300 * kPost,
                      kPost, kPost, 300, 300};
      files.push_back(rasters::write_geotiff("cone-" + std::to_string(ty) + std::to_string(tx) + ".tif",
                                             tile, [](double x, double y) { return cone(x, y); }));
    }
  }
  return files;
}

void expect_same_profile(TerrainSource& a, TerrainSource& b, GeoPoint from, GeoPoint to) {
  const TerrainProfile pa = vtprop::profile_between(a, from, to);
  const TerrainProfile pb = vtprop::profile_between(b, from, to);
  ASSERT_EQ(pa.profile.elevation_m.size(), pb.profile.elevation_m.size());
  EXPECT_EQ(pa.profile.spacing_m, pb.profile.spacing_m);
  for (std::size_t k = 0; k < pa.profile.elevation_m.size(); ++k) {
    ASSERT_EQ(pa.profile.elevation_m[k], pb.profile.elevation_m[k]) << "sample " << k;
  }
}

TEST(Tiles, ATileListAndAVrtGiveTheSingleRastersProfile) {
  TerrainSource single = TerrainSource::open(rasters::write_geotiff(
      "cone.tif", kGeographic, [](double x, double y) { return cone(x, y); }));
  const std::vector<std::string> files = cone_tiles();
  TerrainSource list = TerrainSource::open(files);
  TerrainSource vrt = TerrainSource::open(rasters::write_vrt("cone.vrt", files));
  // Through all four tiles, across both seams and over the apex.
  const GeoPoint from{37.03, -113.22}, to{37.47, -112.78};
  expect_same_profile(single, list, from, to);
  expect_same_profile(single, vrt, from, to);
  // Over the apex the profile peaks at the cone's height, less what one sample misses.
  const TerrainProfile p = vtprop::profile_between(list, from, to);
  const float peak = *std::max_element(p.profile.elevation_m.begin(), p.profile.elevation_m.end());
  EXPECT_NEAR(peak, 3000.0, 0.05 * p.profile.spacing_m);
}

TEST(Tiles, ADirectoryOfSrtmTilesGivesTheSingleRastersProfile) {
  // Two one-degree tiles sharing the column of posts at 113 W, and one raster of the same
  // posts; a cone of whole metres so that the 16-bit posts hold it exactly.
  const auto rounded_cone = [](double x, double y) { return std::round(cone(x, y - 0.25) - 2000.0); };
  const std::filesystem::path directory = rasters::scratch() / "srtm";
  rasters::write_hgt(directory, 37, -114, rounded_cone);
  rasters::write_hgt(directory, 37, -113, rounded_cone);
  const Grid both{-114.0 - kPost / 2, 38.0 + kPost / 2, kPost, kPost, 2401, 1201};
  TerrainSource single =
      TerrainSource::open(rasters::write_geotiff("srtm-both.tif", both, rounded_cone, GDT_Int16));
  TerrainSource tiles = TerrainSource::open(directory.string());
  EXPECT_EQ(tiles.width(), 2401);
  EXPECT_EQ(tiles.nodata(), std::optional<double>(-32768.0));
  expect_same_profile(single, tiles, {37.3, -113.6}, {37.7, -112.4});
}

// --- A projected copy ------------------------------------------------------------------

TEST(Projected, AUtmCopyAgreesWithTheGeographicRasterToInterpolationError) {
  // The plane sampled at the centres of 90 m pixels of UTM zone 12 north.
  const rasters::Projection utm(32612);
  const std::array<double, 2> corner = utm.forward(-113.2, 37.45);
  const Grid grid{std::floor(corner[0]), std::ceil(corner[1]), 90.0, 90.0, 400, 500, 32612};
  TerrainSource projected = TerrainSource::open(rasters::write_geotiff(
      "plane-utm.tif", grid, [&](double x, double y) {
        const std::array<double, 2> lonlat = utm.inverse(x, y);
        return plane(lonlat[0], lonlat[1]);
      }));
  EXPECT_NEAR(projected.default_spacing_m(), 90.0, 1e-9);
  TerrainSource geographic = TerrainSource::open(plane_tif());

  const GeoPoint from{37.1, -113.15}, to{37.4, -112.85};
  const TerrainProfile pg = vtprop::profile_between(geographic, from, to, spacing(60.0));
  const TerrainProfile pp = vtprop::profile_between(projected, from, to, spacing(60.0));
  ASSERT_EQ(pg.points.size(), pp.points.size());
  // The plane is nearly flat in UTM too: bilinear error far below a millimetre, while a
  // quarter-pixel shift would cost metres.
  for (std::size_t k = 0; k < pg.points.size(); ++k) {
    ASSERT_NEAR(pp.profile.elevation_m[k], pg.profile.elevation_m[k], 0.01) << "sample " << k;
  }
  const std::array<double, 2> xy = projected.from_geographic({37.3, -113.0});
  const std::array<double, 2> expected = utm.forward(-113.0, 37.3);
  EXPECT_NEAR(xy[0], expected[0], 1e-6);
  EXPECT_NEAR(xy[1], expected[1], 1e-6);
  const GeoPoint back = projected.to_geographic(xy[0], xy[1]);
  EXPECT_NEAR(back.lat_deg, 37.3, 1e-9);
  EXPECT_NEAR(back.lon_deg, -113.0, 1e-9);
}

// --- A nodata hole ---------------------------------------------------------------------

// The plane with a void over posts rows 200..229, columns 290..309.
constexpr int kHoleTop = 200, kHoleBottom = 229, kHoleWest = 290, kHoleEast = 309;
const std::string& holed_tif() {
  static const std::string path = rasters::write_geotiff(
      "holed.tif", kGeographic,
      [](double x, double y) -> std::optional<double> {
        const int col = static_cast<int>(std::floor((x - kGeographic.west) / kPost));
        const int row = static_cast<int>(std::floor((kGeographic.north - y) / kPost));
        if (row >= kHoleTop && row <= kHoleBottom && col >= kHoleWest && col <= kHoleEast) return std::nullopt;
        return plane(x, y);
      },
      GDT_Float32, -9999.0);
  return path;
}

// Southwards along the meridian through the centres of column 300.
const GeoPoint kHoleFrom{kGeographic.y(150), kGeographic.x(300)};
const GeoPoint kHoleTo{kGeographic.y(280), kGeographic.x(300)};

// A sample between post rows r and r + 1 uses both: it meets the void from row
// coordinate kHoleTop - 1 to just before kHoleBottom + 1.
bool in_void(const GeoPoint& p) {
  const double v = (kGeographic.north - p.lat_deg) / kPost - 0.5;
  return v >= kHoleTop - 1 && v < kHoleBottom + 1;
}

TEST(Nodata, TheFirstVoidSampleOnThePathIsReported) {
  TerrainSource source = TerrainSource::open(holed_tif());
  EXPECT_EQ(source.nodata(), std::optional<double>(-9999.0));
  ProfileOptions filled;
  filled.spacing_m = 37.0;  // out of step with the posts, so no sample sits on a boundary
  filled.void_fill_m = -5.0f;
  const TerrainProfile p = vtprop::profile_between(source, kHoleFrom, kHoleTo, filled);
  std::size_t first_void = p.points.size();
  for (std::size_t k = 0; k < p.points.size(); ++k) {
    if (in_void(p.points[k])) {
      first_void = std::min(first_void, k);
      ASSERT_EQ(p.profile.elevation_m[k], -5.0f) << "sample " << k;
    } else {
      ASSERT_NEAR(p.profile.elevation_m[k], plane(p.points[k].lon_deg, p.points[k].lat_deg), 4e-3)
          << "sample " << k;
    }
  }
  ASSERT_LT(first_void, p.points.size());

  ProfileOptions strict;
  strict.spacing_m = 37.0;
  try {
    vtprop::profile_between(source, kHoleFrom, kHoleTo, strict);
    FAIL() << "nodata on the path went unreported";
  } catch (const TerrainError& e) {
    EXPECT_EQ(e.kind(), TerrainError::Kind::nodata);
    const std::string what = e.what();
    EXPECT_NE(what.find("sample " + std::to_string(first_void) + " of"), std::string::npos) << what;
    char position[64];
    std::snprintf(position, sizeof position, "latitude %.6f", p.points[first_void].lat_deg);
    EXPECT_NE(what.find(position), std::string::npos) << what;
    EXPECT_NE(what.find("holed.tif"), std::string::npos) << what;
  }
  EXPECT_FALSE(source.elevation_m({kGeographic.y(215), kGeographic.x(300)}).has_value());
}

// --- Bad input -------------------------------------------------------------------------

struct BadCase {
  const char* why;
  std::function<void()> call;
  TerrainError::Kind kind;
  const char* names;  // a fragment the message must hold
};

class BadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInput, IsAnErrorOfItsKindNamingWhatAndWhere) {
  try {
    GetParam().call();
    FAIL() << "no error";
  } catch (const TerrainError& e) {
    EXPECT_EQ(e.kind(), GetParam().kind) << e.what();
    EXPECT_NE(std::string(e.what()).find(GetParam().names), std::string::npos) << e.what();
  }
}

void between(GeoPoint a, GeoPoint b, ProfileOptions o = {}) {
  TerrainSource source = TerrainSource::open(plane_tif());
  vtprop::profile_between(source, a, b, o);
}

void along(double azimuth, double length) {
  TerrainSource source = TerrainSource::open(plane_tif());
  vtprop::profile_along(source, {37.2, -113.0}, azimuth, length);
}

// A PCIDSK file may hold no band at all.
const std::string& bandless_file() {
  static const std::string path = [] {
    const std::string p = rasters::path_of("bandless.pix");
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("PCIDSK");
    GDALClose(driver->Create(p.c_str(), 10, 10, 0, GDT_Byte, nullptr));
    return p;
  }();
  return path;
}

const GeoPoint kInside{37.2, -113.0};
const double kNan = std::nan("");

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(
        BadCase{"a file that does not exist", [] { TerrainSource::open(rasters::path_of("missing.tif")); },
                TerrainError::Kind::open_failed, "missing.tif"},
        BadCase{"a raster without bands", [] { TerrainSource::open(bandless_file()); },
                TerrainError::Kind::no_elevation_band, "bandless.pix"},
        BadCase{"a directory without tiles", [] { TerrainSource::open(rasters::scratch().string()); },
                TerrainError::Kind::open_failed, "no .hgt tiles"},
        BadCase{"an empty tile list", [] { TerrainSource::open(std::vector<std::string>{}); },
                TerrainError::Kind::open_failed, "empty list"},
        BadCase{"one bad tile in a list",
                [] { TerrainSource::open(std::vector<std::string>{plane_tif(), rasters::path_of("nope.tif")}); },
                TerrainError::Kind::open_failed, "nope.tif"},
        BadCase{"tiles of two coordinate systems",
                [] {
                  const std::string utm = rasters::write_geotiff(
                      "utm-tile.tif", Grid{300000.0, 4100000.0, 90.0, 90.0, 10, 10, 32612},
                      [](double, double) { return 0.0; });
                  TerrainSource::open(std::vector<std::string>{plane_tif(), utm});
                },
                TerrainError::Kind::open_failed, "utm-tile.tif"},
        BadCase{"a path leaving the raster", [] { between(kInside, {37.2, -112.5}); },
                TerrainError::Kind::outside_raster, "leaves the raster of"},
        BadCase{"a path starting outside", [] { between({36.9, -113.0}, kInside); },
                TerrainError::Kind::outside_raster, "sample 0 of"},
        BadCase{"latitude beyond 90", [] { between({91.0, -113.0}, kInside); },
                TerrainError::Kind::invalid_coordinates, "start latitude 91"},
        BadCase{"longitude beyond 180", [] { between(kInside, {37.2, 181.0}); },
                TerrainError::Kind::invalid_coordinates, "end latitude 37.2"},
        BadCase{"a NaN latitude", [] { between({kNan, -113.0}, kInside); },
                TerrainError::Kind::invalid_coordinates, "nan"},
        BadCase{"a NaN azimuth", [] { along(kNan, 1000.0); }, TerrainError::Kind::invalid_coordinates,
                "azimuth"},
        BadCase{"a negative spacing", [] { between(kInside, {37.3, -113.0}, spacing(-1.0)); },
                TerrainError::Kind::invalid_spacing, "-1 m"},
        BadCase{"a NaN spacing", [] { between(kInside, {37.3, -113.0}, spacing(kNan)); },
                TerrainError::Kind::invalid_spacing, "nan"},
        BadCase{"an infinite spacing", [] { between(kInside, {37.3, -113.0}, spacing(INFINITY)); },
                TerrainError::Kind::invalid_spacing, "inf"},
        BadCase{"a spacing needing too many points", [] { between(kInside, {37.3, -113.0}, spacing(1e-4)); },
                TerrainError::Kind::invalid_spacing, "intervals"},
        BadCase{"both ends at one point", [] { between(kInside, kInside); },
                TerrainError::Kind::path_too_short, "0 m"},
        BadCase{"a zero length", [] { along(10.0, 0.0); }, TerrainError::Kind::path_too_short, "too short"},
        BadCase{"a negative length", [] { along(10.0, -50.0); }, TerrainError::Kind::path_too_short, "-50"},
        BadCase{"a NaN length", [] { along(10.0, kNan); }, TerrainError::Kind::path_too_short, "nan"},
        BadCase{"a point lookup at a NaN longitude",
                [] { TerrainSource::open(plane_tif()).elevation_m({37.0, kNan}); },
                TerrainError::Kind::invalid_coordinates, "longitude nan"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// --- Geodesic positions ----------------------------------------------------------------

// The whole earth in one-degree pixels, flat.
const std::string& world_tif() {
  static const std::string path = rasters::write_geotiff(
      "world.tif", Grid{-180.0, 90.0, 1.0, 1.0, 360, 180}, [](double, double) { return 0.0; });
  return path;
}

struct LineCase {
  double lat_deg, lon_deg, azimuth_deg, length_m, spacing_m;
};

class GeodesicPositions : public ::testing::TestWithParam<LineCase> {};

TEST_P(GeodesicPositions, StayWithinTheStatedErrorOfTheExactGeodesic) {
  const LineCase& c = GetParam();
  TerrainSource world = TerrainSource::open(world_tif());
  const TerrainProfile p = vtprop::profile_along(world, {c.lat_deg, c.lon_deg}, c.azimuth_deg,
                                                 c.length_m, spacing(c.spacing_m));
  const std::size_t np = p.points.size() - 1;
  double worst_m = 0;
  for (std::size_t k = 0; k <= np; ++k) {
    double lat = 0, lon = 0, miss_m = 0;
    wgs84().Direct(c.lat_deg, c.lon_deg, c.azimuth_deg, c.length_m * static_cast<double>(k) / static_cast<double>(np), lat, lon);
    wgs84().Inverse(lat, lon, p.points[k].lat_deg, p.points[k].lon_deg, miss_m);
    worst_m = std::max(worst_m, miss_m);
    ASSERT_GE(p.points[k].lon_deg, -180.0);
    ASSERT_LT(p.points[k].lon_deg, 180.0);
  }
  // The stated bound: 1 cm, a thousandth of the finest SRTM pixel.
  EXPECT_LT(worst_m, 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, GeodesicPositions,
    ::testing::Values(LineCase{0.0, 10.0, 45.0, 300e3, 90.0},       // equator, oblique
                      LineCase{37.2, -113.0, 30.0, 60e3, 90.0},     // the Zion case
                      LineCase{37.2, -113.0, 30.0, 2e6, 1000.0},    // long, gaps capped at 20 km
                      LineCase{60.0, 25.0, 89.0, 500e3, 30.0},      // almost along a parallel
                      LineCase{-75.0, 100.0, 135.0, 1e6, 500.0},    // far south
                      LineCase{80.0, 0.0, 80.0, 300e3, 90.0},       // far north, fast longitude
                      LineCase{83.9, 0.0, 200.0, 50e3, 1000.0},     // just below the exact band
                      LineCase{86.0, 0.0, 90.0, 400e3, 90.0},       // every sample exact
                      LineCase{10.0, 179.8, 90.0, 60e3, 90.0},      // across the antimeridian
                      LineCase{-20.0, -179.9, 270.0, 60e3, 90.0}),  // and back westwards
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(GeodesicPositions, PublishedDistanceAndEndPoint) {
  TerrainSource world = TerrainSource::open(world_tif());
  // Wellington, New Zealand, to Salamanca, Spain: 19 959 679.267 m.
  const TerrainProfile wellington = vtprop::profile_between(world, {-41.32, 174.81}, {40.96, -5.50});
  EXPECT_NEAR(wellington.length_m, 19959679.267, 1e-3);
  // 20 000 km south-west of Perth, Australia, ends at 32.11195529 N, 63.95925278 W.
  const TerrainProfile perth = vtprop::profile_along(world, {-32.06, 115.74}, 225.0, 20000e3);
  EXPECT_NEAR(perth.points.back().lat_deg, 32.11195529, 1e-8);
  EXPECT_NEAR(perth.points.back().lon_deg, -63.95925278, 1e-8);
}

// --- Handles and the cache -------------------------------------------------------------

TEST(Handles, ReopenedHandlesOnOtherThreadsGiveTheSameProfiles) {
  // A tile list and a VRT file: mosaics whose tiles GDAL would otherwise share.
  std::vector<TerrainSource> sources;
  sources.push_back(TerrainSource::open(cone_tiles()));
  sources.push_back(TerrainSource::open(rasters::write_vrt("cone-threads.vrt", cone_tiles())));
  const GeoPoint from{37.03, -113.22}, to{37.47, -112.78};
  for (TerrainSource& source : sources) {
    const TerrainProfile expected = vtprop::profile_between(source, from, to);
    std::vector<TerrainProfile> results(4);
    std::vector<std::thread> threads;
    for (TerrainProfile& result : results) {
      threads.emplace_back([&result, from, to, handle = source.reopen()]() mutable {
        for (int i = 0; i < 20; ++i) result = vtprop::profile_between(handle, from, to);
      });
    }
    for (std::thread& t : threads) t.join();
    for (const TerrainProfile& result : results) {
      EXPECT_EQ(result.profile.elevation_m, expected.profile.elevation_m) << source.description();
    }
    TerrainSource moved = std::move(source);
    EXPECT_EQ(vtprop::profile_between(moved, from, to).profile.elevation_m, expected.profile.elevation_m);
  }
}

TEST(Handles, ProfilesStayRightWhileTheCacheReplacesBlocks) {
  // 3000 x 3000 posts holding col + 2 row (a plane in whole metres): 36 blocks, more than
  // the cache keeps, visited by a zigzag and then again from the start.
  const Grid big{0.0, 3.0, 0.001, 0.001, 3000, 3000};
  const auto grid_plane = [&](double x, double y) {
    return std::floor((x - big.west) / big.pixel_x) + 2.0 * std::floor((big.north - y) / big.pixel_y);
  };
  TerrainSource source =
      TerrainSource::open(rasters::write_geotiff("big.tif", big, grid_plane, GDT_Int16));
  std::vector<std::pair<GeoPoint, GeoPoint>> legs;
  for (int i = 0; i < 12; ++i) {
    const double y0 = 2.9 - 0.23 * i, y1 = y0 - 0.2;
    legs.push_back({{y0, 0.1}, {y1, 2.9}});
    legs.push_back({{y1, 2.9}, {y1 - 0.02, 0.1}});
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& [from, to] : legs) {
      const TerrainProfile p = vtprop::profile_between(source, from, to, spacing(500.0));
      for (std::size_t k = 0; k < p.points.size(); ++k) {
        // Bilinear on a plane of the post indices, at the point's post coordinates.
        const double u = (p.points[k].lon_deg - big.west) / big.pixel_x - 0.5;
        const double v = (big.north - p.points[k].lat_deg) / big.pixel_y - 0.5;
        ASSERT_NEAR(p.profile.elevation_m[k], u + 2.0 * v, 1e-3) << "pass " << pass << " sample " << k;
      }
    }
  }
}

}  // namespace
