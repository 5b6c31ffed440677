// Area-mode geometry from the antenna heights, the siting criteria and the terrain
// irregularity.
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "vt/model.hpp"

namespace {

// Curvature of the effective earth for 301 N-units, as the ground preparation gives it.
const float kCurvature = static_cast<float>(157e-9 * (1.0 - 0.04665 * std::exp(301.0 / 179.3)));

class AreaTest : public ::testing::Test {
 protected:
  void run(float h1, std::int32_t siting1, float h2, std::int32_t siting2, float dh) {
    model.path.antenna_height[0] = h1;
    model.path.antenna_height[1] = h2;
    model.path.terrain_irregularity = dh;
    model.path.effective_curvature = kCurvature;
    const std::int32_t siting[2] = {siting1, siting2};
    vt::QVTA(model, siting, 0, -1);
  }
  vt::Model model{vt::Variant::standard};
};

TEST_F(AreaTest, WorkedValuesOfAThreeMetreMast) {
  // dh = 90 m. Random siting keeps 3 m: smooth-earth horizon 7.14 km, horizon 5.30 km
  // and elevation 0.00199 rad. Careful siting at 3 m gains (1 + 4 sin(0.94248)) x
  // exp(-6/90) = 3.963 m.
  run(3.0f, 0, 3.0f, 1, 90.0f);
  const auto& path = model.path;
  EXPECT_EQ(path.effective_height[0], 3.0f);
  EXPECT_NEAR(path.horizon_distance[0], 5300.0f, 10.0f);
  EXPECT_NEAR(path.horizon_elevation[0], 0.00199f, 0.000005f);
  EXPECT_NEAR(path.effective_height[1], 6.96f, 0.005f);

  // The same in double precision from the formulas.
  const double he[2] = {3.0, 3.0 + (1.0 + 4.0 * std::sin(0.3141593 * 3.0)) * std::exp(-6.0 / 90.0)};
  for (int j = 0; j < 2; ++j) {
    const double smooth = std::sqrt(2.0 * he[j] / kCurvature);
    const double horizon = smooth * std::exp(-0.07 * std::sqrt(90.0 / std::fmax(he[j], 5.0)));
    const double angle = (0.65 * 90.0 * (smooth / horizon - 1.0) - 2.0 * he[j]) / smooth;
    EXPECT_NEAR(path.effective_height[j], he[j], 1e-5 * he[j]) << "terminal " << j;
    EXPECT_NEAR(path.horizon_distance[j], horizon, 1e-5 * horizon) << "terminal " << j;
    EXPECT_NEAR(path.horizon_elevation[j], angle, 1e-8) << "terminal " << j;
  }
  EXPECT_NEAR(std::sqrt(2.0 * 3.0 / kCurvature), 7140.0, 5.0);
}

TEST_F(AreaTest, SitingGainsAboveFiveMetres) {
  // 10 m masts on 90 m terrain: gain factor 4 (careful) or 9 (very careful) and
  // 10 + (1 + q) exp(-20 / 90).
  const struct {
    std::int32_t siting;
    double expected;
    const char* why;
  } cases[] = {
      {0, 10.0, "random"},
      {-5, 10.0, "below 1 is random"},
      {1, 10.0 + 5.0 * std::exp(-20.0 / 90.0), "careful: about 14.0 m"},
      {2, 10.0 + 10.0 * std::exp(-20.0 / 90.0), "very careful: about 18.0 m"},
      {6, 10.0 + 10.0 * std::exp(-20.0 / 90.0), "above 1 is very careful"},
  };
  for (const auto& c : cases) {
    run(10.0f, c.siting, 10.0f, 0, 90.0f);
    EXPECT_NEAR(model.path.effective_height[0], c.expected, 1e-5 * c.expected) << c.why;
    EXPECT_EQ(model.path.effective_height[1], 10.0f) << c.why;
  }
}

TEST_F(AreaTest, SitedMastOfZeroHeightStandsOneMetreHigh) {
  // At 0 m the gain factor tapers to 0 and the exponent is 0: 0 + (1 + 0) x 1.
  for (std::int32_t siting : {1, 2}) {
    run(0.0f, siting, 0.0f, siting, 90.0f);
    for (int j = 0; j < 2; ++j) {
      EXPECT_EQ(model.path.effective_height[j], 1.0f) << "siting " << siting;
      const double smooth = std::sqrt(2.0 / kCurvature);
      const double horizon = smooth * std::exp(-0.07 * std::sqrt(90.0 / 5.0));
      EXPECT_NEAR(model.path.horizon_distance[j], horizon, 1e-5 * horizon);
    }
  }
}

TEST_F(AreaTest, SmoothTerrainGivesTheSmoothEarthHorizon) {
  // dh = 0: the siting gain is damped by exp(-20), the horizon is the smooth-earth one
  // and the ray leaves at -2 x height / horizon.
  for (std::int32_t siting : {0, 1, 2}) {
    run(10.0f, siting, 30.0f, siting, 0.0f);
    const double heights[2] = {10.0, 30.0};
    for (int j = 0; j < 2; ++j) {
      const double smooth = std::sqrt(2.0 * heights[j] / kCurvature);
      EXPECT_NEAR(model.path.effective_height[j], heights[j], 1e-6 * heights[j])
          << "siting " << siting;
      EXPECT_NEAR(model.path.horizon_distance[j], smooth, 1e-6 * smooth) << "siting " << siting;
      EXPECT_NEAR(model.path.horizon_elevation[j], -2.0 * heights[j] / smooth, 1e-9)
          << "siting " << siting;
    }
  }
}

TEST_F(AreaTest, EntersAreaModeWithItsSetUpPending) {
  model.path.mode = 0;
  run(10.0f, 0, 10.0f, 0, 90.0f);
  EXPECT_EQ(model.path.mode, 1);
}

TEST(QVTA, PassesClimateAndStatisticsModeOn) {
  const std::int32_t siting[2] = {0, 0};
  for (const auto& c : fixtures::kPassOnCases) {
    vt::Model model(vt::Variant::standard);
    model.path.antenna_height[0] = 10.0f;
    model.path.antenna_height[1] = 10.0f;
    model.path.terrain_irregularity = 90.0f;
    model.path.effective_curvature = kCurvature;
    model.control.change_level = c.level_before;
    model.control.climate = 4;
    model.control.variability_mode = 2;
    vt::QVTA(model, siting, c.climate, c.variability_mode);
    EXPECT_EQ(model.control.change_level, c.level_after) << c.why;
    EXPECT_EQ(model.control.climate, c.climate_after) << c.why;
    EXPECT_EQ(model.control.variability_mode, c.variability_mode_after) << c.why;
  }
}

}  // namespace
