// A prediction from coordinates is the library's prediction on the profile between them.
#include <gtest/gtest.h>

#include <GeographicLib/Geodesic.hpp>
#include <cmath>
#include <string>

#include "rasters.hpp"
#include "vtprop/terrain.hpp"

namespace {

using vtprop::GeoPoint;

// Gently rolling ground over half a degree square of 3 arc-second posts.
const std::string& hills_tif() {
  // The function-local static writes the raster on the first call only, and later tests reuse its
  // path. 600 posts of 1/1200 degree span longitudes -113.25 to -112.75 and latitudes 37.0 to
  // 37.5, so the valid terminals below lie inside it.
  static const std::string path = rasters::write_geotiff(
      "hills.tif", rasters::Grid{-113.25, 37.5, 1.0 / 1200, 1.0 / 1200, 600, 600},
      [](double x, double y) { return 1500.0 + 200.0 * std::sin(40.0 * x) * std::cos(55.0 * y); });
  return path;
}

// Inputs shared by the tests below. The three level lists have different lengths (3, 1 and 2), so
// a result with its time and confidence axes swapped would fail the count checks.
struct LinkSetup {
  vtprop::SystemParameters system;
  vtprop::Levels time = vtprop::Levels::percent({10.0f, 50.0f, 90.0f});
  vtprop::Levels location = vtprop::Levels::percent({50.0f});
  vtprop::Levels confidence = vtprop::Levels::percent({50.0f, 90.0f});
  LinkSetup() { system.frequency_mhz = 450.0f; }
};

TEST(CoordinateLink, IsTheLibrarysPredictionOnTheSameProfile) {
  vtprop::TerrainSource source = vtprop::TerrainSource::open(hills_tif());
  const LinkSetup s;
  const GeoPoint tx{37.1, -113.2}, rx{37.4, -112.9};
  const vtprop::CoordinateLinkResult r = vtprop::predict_link(
      source, tx, 10.0f, rx, 3.0f, s.system, vtprop::kLinkpredVariability, s.time, s.location,
      s.confidence);

  // Compared exactly, without a tolerance: the combined call must sample the same points as a
  // separate profile_between with default options.
  EXPECT_EQ(r.profile.profile.elevation_m,
            vtprop::profile_between(source, tx, rx).profile.elevation_m);
  // The returned profile goes back in through the overload that takes a profile, with the heights
  // in transmitter, receiver order, so any difference in the results comes from the coordinate
  // overload itself.
  const vtprop::LinkResult by_hand = vtprop::predict_link(
      r.profile.profile, vtprop::Terminals{10.0f, 3.0f}, s.system, vtprop::kLinkpredVariability,
      s.time, s.location, s.confidence);
  EXPECT_EQ(r.link.loss.loss_db, by_hand.loss.loss_db);
  EXPECT_EQ(r.link.loss.time_count, 3u);
  EXPECT_EQ(r.link.loss.confidence_count, 2u);
  EXPECT_EQ(r.link.free_space_loss_db, by_hand.free_space_loss_db);
  EXPECT_EQ(r.link.path_type, by_hand.path_type);
  // The transmitter is the profile's first point.
  EXPECT_EQ(r.link.antenna_height_m[0], 10.0f);
  EXPECT_EQ(r.link.antenna_height_m[1], 3.0f);
  // One side is in kilometres and the other in metres; 1e-3 km allows a metre of difference.
  EXPECT_NEAR(r.link.distance_km, r.profile.length_m / 1000.0, 1e-3);
}

// With a budget, each end's antenna is read toward the geodesic's azimuth at that end.
TEST(CoordinateLink, TheBudgetTakesTheGeodesicsAzimuthsAtBothEnds) {
  vtprop::TerrainSource source = vtprop::TerrainSource::open(hills_tif());
  const LinkSetup s;
  const GeoPoint tx{37.1, -113.2}, rx{37.4, -112.9};
  double azi1 = 0, azi2 = 0;
  // Inverse gives both azimuths in the direction of travel, so azi2 at the receiver points onward,
  // away from the transmitter. Adding 180 turns it back toward the transmitter.
  GeographicLib::Geodesic::WGS84().Inverse(tx.lat_deg, tx.lon_deg, rx.lat_deg, rx.lon_deg, azi1, azi2);
  vtprop::LinkBudget budget;
  budget.tx.pattern = vtprop::antenna::Pattern::parse(
      "sector:gain_dbi=15,h_beamwidth_deg=65,v_beamwidth_deg=10");
  budget.tx.pointing.azimuth_deg = azi1;  // at the receiver
  budget.rx.pattern = budget.tx.pattern;
  budget.rx.pointing.azimuth_deg = azi2 + 180.0 - 30.0;  // 30 degrees off the transmitter
  budget.tx.azimuth_to_other_deg = 999.0;  // replaced by the geodesic's
  const vtprop::CoordinateLinkResult r = vtprop::predict_link(
      source, tx, 10.0f, rx, 3.0f, s.system, vtprop::kLinkpredVariability, s.time, s.location,
      s.confidence, {}, budget);
  // An assertion that ends the test here, because the lines below dereference the budget.
  ASSERT_TRUE(r.link.budget);
  EXPECT_NEAR(r.profile.start_azimuth_deg, azi1, 1e-9);
  // azi2 lies between -180 and 180, so the sum is never negative and fmod alone brings it into the
  // compass range.
  EXPECT_NEAR(r.profile.end_azimuth_deg, std::fmod(azi2 + 180.0, 360.0), 1e-9);
  EXPECT_NEAR(r.link.budget->tx_azimuth_to_rx_deg, azi1, 1e-4);
  // Pointed at each other but for the receiver's 30 degrees.
  const auto& b = *r.link.budget;
  // The expected pattern loses 12 * (angle / beamwidth)^2 dB, which is 3 dB at half the beamwidth.
  // The 10 here is v_beamwidth_deg from the pattern string.
  const double v_tx = 12.0 * std::pow(static_cast<double>(b.tx_elevation_to_rx_deg) / 10.0, 2);
  const double v_rx = 12.0 * std::pow(static_cast<double>(b.rx_elevation_to_tx_deg) / 10.0, 2);
  EXPECT_NEAR(b.tx_gain_toward_rx_dbi, 15.0 - v_tx, 0.02);
  // The 30 degree offset against a 65 degree beamwidth costs 12 * 0.213 = 2.56 dB, leaving about
  // 12.44 dBi before the elevation term.
  EXPECT_NEAR(b.rx_gain_toward_tx_dbi, 15.0 - 12.0 * (30.0 / 65.0) * (30.0 / 65.0) - v_rx, 0.05);
  // The budget must leave the path loss itself unchanged, so the same call without one gives
  // identical values.
  EXPECT_EQ(r.link.loss.loss_db, vtprop::predict_link(source, tx, 10.0f, rx, 3.0f, s.system,
                                                      vtprop::kLinkpredVariability, s.time,
                                                      s.location, s.confidence)
                                     .link.loss.loss_db);
}

TEST(CoordinateLink, BadTerminalsAreNamed) {
  vtprop::TerrainSource source = vtprop::TerrainSource::open(hills_tif());
  const LinkSetup s;
  // Caught by hand because EXPECT_THROW alone would not check the kind and the message. Longitude
  // 200 is beyond 180, and only the transmitter has it.
  try {
    vtprop::predict_link(source, {37.1, 200.0}, 10.0f, {37.4, -112.9}, 3.0f, s.system, {}, s.time,
                         s.location, s.confidence);
    FAIL() << "accepted";
  } catch (const vtprop::TerrainError& e) {
    EXPECT_EQ(e.kind(), vtprop::TerrainError::Kind::invalid_coordinates);
    EXPECT_NE(std::string(e.what()).find("transmitter"), std::string::npos) << e.what();
  }
  // Both positions are valid here, so the negative transmitter height is what must be refused.
  EXPECT_THROW(vtprop::predict_link(source, {37.1, -113.2}, -1.0f, {37.4, -112.9}, 3.0f, s.system,
                                    {}, s.time, s.location, s.confidence),
               vtprop::Error);
}

}  // namespace
