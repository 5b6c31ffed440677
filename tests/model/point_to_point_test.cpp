// Path geometry of a measured profile: distance, horizons, effective heights, terrain
// irregularity, and what the preparation tells the reference and variability routines.
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "vt/model.hpp"

namespace {

using fixtures::make_profile;
constexpr float kCurvature = fixtures::kCurvature301;

// Smooth-earth horizon distance of an effective height, in double precision.
double smooth_horizon(double effective_height) {
  return std::sqrt(2.0 * effective_height / kCurvature);
}

class PointToPointTest : public ::testing::TestWithParam<vt::Variant> {
 protected:
  void run(const std::vector<float>& profile, float h1, float h2) {
    model.path.antenna_height[0] = h1;
    model.path.antenna_height[1] = h2;
    model.path.effective_curvature = kCurvature;
    vt::QVTPFL(model, profile.data(), 0, 11);
  }
  vt::Model model{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(BothVariants, PointToPointTest,
                         ::testing::Values(vt::Variant::standard, vt::Variant::linkpred));

TEST_P(PointToPointTest, UnobstructedFlatPathTakesTheSmoothEarthHorizons) {
  // Nothing rises above the rays (horizon sum 2 x distance): the horizons are those of
  // the effective heights, here the structural 10 m over flat ground.
  run(make_profile(1000.0f, std::vector<float>(11, 0.0f)), 10.0f, 10.0f);
  const auto& path = model.path;
  EXPECT_EQ(path.distance, 10000.0f);
  EXPECT_EQ(path.terrain_irregularity, 0.0f);
  const double horizon = smooth_horizon(10.0);  // 13.03 km
  for (int j = 0; j < 2; ++j) {
    EXPECT_EQ(path.effective_height[j], 10.0f) << "terminal " << j;
    EXPECT_NEAR(path.horizon_distance[j], horizon, 1e-5 * horizon) << "terminal " << j;
    EXPECT_NEAR(path.horizon_elevation[j], -20.0 / horizon, 1e-9) << "terminal " << j;
  }
}

TEST_P(PointToPointTest, LineOfSightHeightsAreMeasuredFromTheFittedLine) {
  // 100 m masts: the foreground of each terminal (a tenth of the 10 km horizon) leaves
  // out the end points, so the line is fitted to the flat ground at 0 m between them.
  // Terminal 1 stands in a pit 30 m below it and keeps its mast height; terminal 2
  // stands on a 30 m bump and gains it.
  std::vector<float> elevations(11, 0.0f);
  elevations[0] = -30.0f;
  elevations[10] = 30.0f;
  run(make_profile(1000.0f, elevations), 100.0f, 100.0f);
  const auto& path = model.path;
  EXPECT_NEAR(path.terrain_irregularity, 0.0f, 1e-3f);
  EXPECT_EQ(path.effective_height[0], 100.0f);
  EXPECT_EQ(path.effective_height[1], 130.0f);
  for (int j = 0; j < 2; ++j) {
    const double horizon = smooth_horizon(path.effective_height[j]);
    EXPECT_NEAR(path.horizon_distance[j], horizon, 1e-4 * horizon) << "terminal " << j;
    EXPECT_NEAR(path.horizon_elevation[j], -2.0 * path.effective_height[j] / horizon, 1e-7)
        << "terminal " << j;
  }
}

TEST_P(PointToPointTest, ShortHorizonsAreLiftedToSpanTheDistance) {
  // One interval of 100 km: nothing obstructs, but the smooth-earth horizons of 10 m
  // and 20 m (13.0 and 18.4 km) fall far short. Both heights are multiplied by
  // c = (distance / (s1 + s2))^2, so that the horizons become distance x s_j / (s1 + s2).
  run(make_profile(100000.0f, {0.0f, 0.0f}), 10.0f, 20.0f);
  const auto& path = model.path;
  EXPECT_EQ(path.terrain_irregularity, 0.0f);  // a single interval is not measured
  const double s[2] = {smooth_horizon(10.0), smooth_horizon(20.0)};
  const double c = std::pow(100000.0 / (s[0] + s[1]), 2.0);  // about 10.1
  const double hg[2] = {10.0, 20.0};
  for (int j = 0; j < 2; ++j) {
    const double height = c * hg[j];
    const double horizon = 100000.0 * s[j] / (s[0] + s[1]);
    EXPECT_NEAR(path.effective_height[j], height, 1e-5 * height) << "terminal " << j;
    EXPECT_NEAR(path.horizon_distance[j], horizon, 1e-5 * horizon) << "terminal " << j;
    EXPECT_NEAR(path.horizon_elevation[j], -2.0 * height / horizon, 1e-8) << "terminal " << j;
  }
  EXPECT_NEAR(path.horizon_distance[0] + path.horizon_distance[1], 100000.0f, 2.0f);
}

TEST_P(PointToPointTest, TransHorizonPathKeepsTheProfileHorizons) {
  // A 500 m peak at mid-path: horizon sum 10 km, below 1.5 x 10 km. The foreground
  // left out of the irregularity is 15 masts (150 m) for a 10 m mast, but a tenth of
  // the 5 km horizon (500 m) for a 100 m mast.
  const struct {
    float mast;
    double foreground;  // intervals
  } cases[] = {{10.0f, 0.15}, {100.0f, 0.5}};
  std::vector<float> elevations(11, 0.0f);
  elevations[5] = 500.0f;
  const auto profile = make_profile(1000.0f, elevations);
  for (const auto& c : cases) {
    run(profile, c.mast, c.mast);
    const auto& path = model.path;
    const double angle = (500.0 - c.mast) / 5000.0 - 0.5 * kCurvature * 5000.0;
    for (int j = 0; j < 2; ++j) {
      EXPECT_EQ(path.horizon_distance[j], 5000.0f) << "terminal " << j;
      EXPECT_NEAR(path.horizon_elevation[j], angle, 1e-7) << "terminal " << j;
      // Line through points 0 .. 5 (0, 0, 0, 0, 0, 500 with half weight at the ends):
      // -800/9 m at the terminal, which stands 800/9 m above it.
      EXPECT_NEAR(path.effective_height[j], c.mast + 800.0 / 9.0, 1e-3) << "terminal " << j;
    }
    // 35 samples from the foreground limit on, symmetric about the peak, 1/34 of the
    // stretch apart: the 4th largest lies two steps from the peak, the 4th smallest on
    // the flat ground.
    const double step = (10.0 - 2.0 * c.foreground) / 34.0;
    const double range = 500.0 * (1.0 - 2.0 * step);
    const double length = 1000.0 * (10.0 - 2.0 * c.foreground);
    const double irregularity = range / (1.0 - 0.8 * std::exp(-length / 50000.0));
    EXPECT_NEAR(path.terrain_irregularity, irregularity, 1e-4 * irregularity)
        << "mast " << c.mast;
  }
}

TEST_P(PointToPointTest, TransHorizonHeightsComeFromEachTerminalsOwnGround) {
  // Terminal 2's ground rises to 20 m. Its line through points 5 .. 10 (500, 0, 0, 0,
  // 0, 20) is the mirror of terminal 1's plus the line through a lone 20 at the end,
  // 68/9 m there: -800/9 + 68/9 m, and the terminal stands 20 m above ground.
  std::vector<float> elevations(11, 0.0f);
  elevations[5] = 500.0f;
  elevations[10] = 20.0f;
  run(make_profile(1000.0f, elevations), 10.0f, 10.0f);
  const auto& path = model.path;
  EXPECT_EQ(path.horizon_distance[0], 5000.0f);
  EXPECT_EQ(path.horizon_distance[1], 5000.0f);
  EXPECT_NEAR(path.effective_height[0], 10.0 + 800.0 / 9.0, 1e-3);
  EXPECT_NEAR(path.effective_height[1], 10.0 + 20.0 + 800.0 / 9.0 - 68.0 / 9.0, 1e-3);
}

TEST_P(PointToPointTest, HorizonSumOfExactlyOneAndAHalfDistances) {
  // Obstructed horizons never add up to more than the distance, unobstructed ones to
  // twice it, so the sum equals 1.5 x distance only on a path of length 0 (interval 0),
  // where both are 0. linkpred takes it as line of sight and replaces the horizons by
  // smooth-earth ones (undefined here: NaN); the other build keeps the profile's 0.
  run(make_profile(0.0f, {0.0f, 0.0f, 0.0f}), 10.0f, 10.0f);
  const auto& path = model.path;
  ASSERT_EQ(path.distance, 0.0f);
  for (int j = 0; j < 2; ++j) {
    if (GetParam() == vt::Variant::linkpred) {
      EXPECT_TRUE(std::isnan(path.horizon_distance[j])) << "terminal " << j;
    } else {
      EXPECT_EQ(path.horizon_distance[j], 0.0f) << "terminal " << j;
    }
  }
}

TEST_P(PointToPointTest, DistanceAndModeAreSetWhateverTheyWere) {
  model.path.distance = 123.0f;
  model.path.mode = 1;
  run(make_profile(250.0f, std::vector<float>(9, 40.0f)), 10.0f, 10.0f);
  EXPECT_EQ(model.path.distance, 2000.0f);
  EXPECT_EQ(model.path.mode, -1);
}

TEST(QVTPFL, PassesClimateAndStatisticsModeOn) {
  const auto profile = make_profile(1000.0f, std::vector<float>(11, 0.0f));
  for (const auto& c : fixtures::kPassOnCases) {
    vt::Model model(vt::Variant::standard);
    model.path.antenna_height[0] = 10.0f;
    model.path.antenna_height[1] = 10.0f;
    model.path.effective_curvature = kCurvature;
    model.control.change_level = c.level_before;
    model.control.climate = 4;
    model.control.variability_mode = 2;
    vt::QVTPFL(model, profile.data(), c.climate, c.variability_mode);
    EXPECT_EQ(model.control.change_level, c.level_after) << c.why;
    EXPECT_EQ(model.control.climate, c.climate_after) << c.why;
    EXPECT_EQ(model.control.variability_mode, c.variability_mode_after) << c.why;
  }
}

}  // namespace
