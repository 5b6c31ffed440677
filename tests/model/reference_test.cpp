// VTPROP: the set-up geometry, the three range curves and how they join, the calling
// modes, the warning levels and the points where the library variants part.
//
// Worked values come from an independent double-precision evaluation of the model on
// the same path.
#include <cmath>
#include <cstdint>
#include <functional>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "vt/model.hpp"

namespace {

using vt::Variant;

using fixtures::above;
using fixtures::below;

vt::Model make_path(Variant variant = Variant::standard) {
  return fixtures::hundred_mhz_area_path(variant);
}

// The same path measured point to point: the effective heights equal the structural
// ones, so the diffraction weight and every curve are those of area mode.
vt::Model make_point_to_point(Variant variant = Variant::standard) {
  vt::Model m = make_path(variant);
  m.path.mode = -1;
  m.path.distance = 100000.0f;
  return m;
}

float relative(float expected, float tolerance) { return std::fabs(expected) * tolerance; }

TEST(VTPROP, SetUpGeometry) {
  vt::Model m = make_path();
  vt::VTPROP(m, 100000.0f);
  const vt::RegionCoefficients& r = m.region;
  // sqrt(2 x 10 / 1.1775e-7) and sqrt(2 x 20 / 1.1775e-7)
  EXPECT_NEAR(r.smooth_horizon_distance[0], 13032.704f, 0.01f);
  EXPECT_NEAR(r.smooth_horizon_distance[1], 18431.027f, 0.01f);
  EXPECT_NEAR(r.smooth_horizon_sum, 31463.731f, 0.01f);
  EXPECT_NEAR(r.total_horizon_distance, 26451.6f, 0.01f);
  // The horizon elevations sum to more than -26451.6 x 1.1775e-7 = -0.0031147.
  EXPECT_NEAR(r.total_bending_angle, -0.00214789f, 1e-9f);
  EXPECT_NEAR(m.reference.minimum_distance, 50.0f, 1e-4f);  // |10 - 20| / 0.2
  // (2.0964 x 1.1775e-7^2)^(-1/3)
  EXPECT_NEAR(m.reference.diffraction_scale, 32523.814f, 0.01f);

  // Horizon rays pointing far down: the smooth-earth bending angle takes over.
  vt::Model low = make_path();
  low.path.horizon_elevation[0] = -0.01f;
  low.path.horizon_elevation[1] = -0.01f;
  vt::VTPROP(low, 100000.0f);
  EXPECT_NEAR(low.region.total_bending_angle, -26451.6f * 1.1775e-7f, 1e-9f);
}

TEST(VTPROP, DiffractionScaleExponentByVariant) {
  vt::Model standard = make_path(Variant::standard);
  vt::Model linkpred = make_path(Variant::linkpred);
  vt::VTPROP(standard, 100000.0f);
  vt::VTPROP(linkpred, 100000.0f);
  // Exponents -0.333333343 and -0.333333313: 0.030 m apart.
  EXPECT_NEAR(standard.reference.diffraction_scale, 32523.814f, 0.006f);
  EXPECT_NEAR(linkpred.reference.diffraction_scale, 32523.784f, 0.006f);
}

TEST(VTPROP, DiffractionLineThroughTwoDiffractionLosses) {
  vt::Model m = make_path();
  vt::VTPROP(m, 100000.0f);
  // a3 = 44.15820 dB at d3 = 71292.17 m, a4 = 69.13439 dB at d4 = 160973.31 m.
  EXPECT_NEAR(m.region.diffraction_slope, 2.7849996e-4f, relative(2.785e-4f, 1e-4f));
  EXPECT_NEAR(m.region.diffraction_intercept, 24.30333f, 2e-3f);
  // The line meets the diffraction routine at both fitting distances.
  const float scale = m.reference.diffraction_scale;
  const float d3 = 1.3787f * scale + m.region.total_horizon_distance;
  for (float d : {d3, d3 + 2.7574f * scale}) {
    EXPECT_NEAR(m.region.diffraction_intercept + m.region.diffraction_slope * d,
                vt::ADIFF(m, d), 1e-3f)
        << d;
  }
  EXPECT_NEAR(vt::ADIFF(m, d3), 44.15820f, 2e-3f);
}

TEST(VTPROP, LineOfSightCurveThroughThreePoints) {
  vt::Model m = make_path();
  vt::VTPROP(m, 20000.0f);
  ASSERT_TRUE(m.reference.los_ready);
  const vt::RegionCoefficients& r = m.region;
  EXPECT_NEAR(r.los_slope1, 2.1644561e-4f, 2e-7f);
  EXPECT_NEAR(r.los_slope2, 5.478228f, 2e-3f);
  EXPECT_NEAR(r.los_intercept, -30.47997f, 2e-2f);
  EXPECT_NEAR(m.path.reference_attenuation, 28.10250f, 2e-3f);

  auto curve = [&r](float d) {
    return r.los_intercept + r.los_slope1 * d + r.los_slope2 * std::log(d);
  };
  // Through the line-of-sight losses at d0 = 1.908 k he1 he2 and at d1, and through
  // the diffraction line at the smooth-earth horizon sum.
  const float d0 = 1.908f * 2.0964f * 10.0f * 20.0f;
  const float d1 = d0 + 0.25f * (r.total_horizon_distance - d0);
  EXPECT_NEAR(curve(d0), 6.31291f, 5e-3f);
  EXPECT_NEAR(curve(d1), 19.74775f, 5e-3f);
  EXPECT_NEAR(curve(d0), vt::ALOS(m, d0), 5e-3f);
  EXPECT_NEAR(curve(d1), vt::ALOS(m, d1), 5e-3f);
  EXPECT_NEAR(curve(r.smooth_horizon_sum),
              r.diffraction_intercept + r.diffraction_slope * r.smooth_horizon_sum, 1e-3f);
}

TEST(VTPROP, ScatterLineJoinsTheDiffractionLine) {
  vt::Model m = make_path();
  vt::VTPROP(m, 300000.0f);
  ASSERT_TRUE(m.reference.scatter_ready);
  const vt::RegionCoefficients& r = m.region;
  // a6 = 75.59250 dB at 426451.6 m, a5 = 65.04664 dB at 226451.6 m; the lines cross at
  // 127.6 km, beyond the other two candidates (31.5 km and 71.4 km).
  EXPECT_NEAR(r.scatter_slope, 5.272928e-5f, 2e-8f);
  EXPECT_NEAR(r.scatter_distance, 127574.93f, 20.0f);
  EXPECT_NEAR(r.scatter_intercept, 53.10601f, 5e-3f);
  EXPECT_NEAR(m.path.reference_attenuation, 68.92480f, 3e-3f);
  // The scatter line passes through the scatter loss at d5.
  EXPECT_NEAR(r.scatter_intercept + r.scatter_slope * 226451.6f, 65.04664f, 3e-3f);
}

TEST(VTPROP, ScatterFitAsksForTheFartherDistanceFirst) {
  // Antennas of 5 m and 10 m: the gain at d6 already exceeds 15 dB, so d5 reuses it;
  // in the other order d5 would keep its own gain and the line would move by 1 dB.
  vt::Model m = make_path();
  m.path.antenna_height[0] = 5.0f;
  m.path.antenna_height[1] = 10.0f;
  m.path.effective_height[0] = 5.0f;
  m.path.effective_height[1] = 10.0f;
  m.path.horizon_distance[0] = 6847.636f;
  m.path.horizon_distance[1] = 10564.105f;
  m.path.horizon_elevation[0] = 0.00110998f;
  m.path.horizon_elevation[1] = -0.00048569f;
  vt::VTPROP(m, 300000.0f);
  // a6 = 83.61987 dB at 417411.7 m, a5 = 72.01221 dB at d5 = 217411.7 m.
  EXPECT_NEAR(m.region.scatter_slope, 5.80383e-5f, 2e-8f);
  EXPECT_NEAR(m.region.scatter_intercept + m.region.scatter_slope * 217411.7f, 72.01221f,
              3e-3f);
  EXPECT_NEAR(m.path.reference_attenuation, 76.80550f, 3e-3f);
}

TEST(VTPROP, RangesJoinWithoutJumps) {
  vt::Model m = make_path();
  vt::VTPROP(m, 20000.0f);
  vt::VTPROP(m, 300000.0f);
  auto at = [&m](float d) {
    vt::VTPROP(m, d);
    return m.path.reference_attenuation;
  };
  const vt::RegionCoefficients& r = m.region;
  const float shs = r.smooth_horizon_sum;
  const float sd = r.scatter_distance;
  // At the smooth-earth horizon sum itself the diffraction line is used.
  EXPECT_EQ(at(shs), r.diffraction_intercept + r.diffraction_slope * shs);
  EXPECT_NEAR(at(below(shs)), at(shs), 2e-3f);
  // At the scatter distance itself the diffraction line is still used.
  EXPECT_EQ(at(sd), r.diffraction_intercept + r.diffraction_slope * sd);
  EXPECT_EQ(at(above(sd)), r.scatter_intercept + r.scatter_slope * above(sd));
  EXPECT_NEAR(at(above(sd)), at(sd), 2e-3f);
}

TEST(VTPROP, WorkedReferenceAttenuations) {
  struct Case {
    float distance;
    float expected;
  };
  const Case cases[] = {
      {5000.0f, 17.26138f},    // line of sight
      {20000.0f, 28.10250f},
      {50000.0f, 38.22833f},   // diffraction
      {100000.0f, 52.15333f},
      {300000.0f, 68.92480f},  // troposcatter
      {600000.0f, 84.74358f},
  };
  for (const auto& c : cases) {
    vt::Model m = make_path();
    vt::VTPROP(m, c.distance);
    EXPECT_NEAR(m.path.reference_attenuation, c.expected, 3e-3f) << c.distance;
  }
}

TEST(VTPROP, UnusableScatterLeavesTheDiffractionLine) {
  // Antennas of 0.6 m: at d6 and d5 both normalised heights are at most 0.15, below
  // 0.2, so neither distance has a scatter value.
  vt::Model m = make_path();
  for (int j = 0; j < 2; ++j) {
    m.path.antenna_height[j] = 0.6f;
    m.path.effective_height[j] = 0.6f;
    m.path.horizon_distance[j] = 2372.0f;
    m.path.horizon_elevation[j] = 0.005959f;
  }
  vt::VTPROP(m, 2000000.0f);
  const vt::RegionCoefficients& r = m.region;
  EXPECT_EQ(r.scatter_distance, 10000000.0f);
  EXPECT_EQ(r.scatter_slope, r.diffraction_slope);
  EXPECT_EQ(r.scatter_intercept, r.diffraction_intercept);
  EXPECT_EQ(m.path.reference_attenuation,
            r.diffraction_intercept + r.diffraction_slope * 2000000.0f);
}

// Coefficients stored by hand in area mode after the set-up: VTPROP only evaluates.
vt::Model hand_fitted() {
  vt::Model m = make_path();
  m.path.mode = 0;
  m.reference.los_ready = true;
  m.reference.scatter_ready = true;
  vt::RegionCoefficients& r = m.region;
  r.smooth_horizon_sum = 30000.0f;
  r.scatter_distance = 150000.0f;
  r.los_intercept = -20.0f;
  r.los_slope1 = 2e-4f;
  r.los_slope2 = 5.0f;
  r.diffraction_intercept = 25.0f;
  r.diffraction_slope = 3e-4f;
  r.scatter_intercept = 40.0f;
  r.scatter_slope = 1e-4f;
  return m;
}

TEST(VTPROP, EvaluationByRangeAndClamp) {
  struct Case {
    float distance;
    float expected;
    const char* why;
  };
  const Case cases[] = {
      {10000.0f, -20.0f + 2.0f + 5.0f * 9.2103404f, "line of sight"},
      {2.0f, 0.0f, "a fitted gain is stored as 0"},
      {30000.0f, 25.0f + 9.0f, "at smooth_horizon_sum: diffraction line"},
      {150000.0f, 25.0f + 45.0f, "at scatter_distance: diffraction line"},
      {200000.0f, 40.0f + 20.0f, "beyond: scatter line"},
      {0.0f, 25.0f, "0: the diffraction line at 0"},
      {-5000.0f, 25.0f - 1.5f, "negative: the diffraction line there"},
  };
  for (const auto& c : cases) {
    vt::Model m = hand_fitted();
    vt::VTPROP(m, c.distance);
    EXPECT_NEAR(m.path.reference_attenuation, c.expected, 1e-4f) << c.why;
    EXPECT_EQ(m.path.distance, c.distance) << c.why;
    EXPECT_EQ(m.path.mode, 0) << c.why;
  }
  vt::Model negative = hand_fitted();
  negative.region.diffraction_intercept = -5.0f;
  vt::VTPROP(negative, 10000.0f + 30000.0f);
  EXPECT_NEAR(negative.path.reference_attenuation, 7.0f, 1e-5f);  // -5 + 12
  vt::VTPROP(negative, 1000.0f);
  EXPECT_NEAR(negative.path.reference_attenuation, -20.0f + 0.2f + 5.0f * 6.9077553f, 1e-4f);
  negative.region.diffraction_intercept = -50.0f;
  vt::VTPROP(negative, 40000.0f);
  EXPECT_EQ(negative.path.reference_attenuation, 0.0f);
}

TEST(VTPROP, NaNDistanceGivesNaN) {
  vt::Model m = hand_fitted();
  m.path.reference_attenuation = 12.0f;
  vt::VTPROP(m, NAN);
  EXPECT_TRUE(std::isnan(m.path.reference_attenuation));
}

TEST(VTPROP, AreaModeSetsUpOnceAndFitsEachRangeOnDemand) {
  vt::Model m = make_path();
  vt::VTPROP(m, 100000.0f);
  EXPECT_EQ(m.path.mode, 0);
  EXPECT_EQ(m.path.distance, 100000.0f);
  EXPECT_FALSE(m.reference.los_ready);  // no line-of-sight distance asked yet
  EXPECT_TRUE(m.reference.scatter_ready);
  const vt::RegionCoefficients first = m.region;

  vt::VTPROP(m, 20000.0f);
  EXPECT_TRUE(m.reference.los_ready);
  EXPECT_EQ(m.path.distance, 20000.0f);
  EXPECT_NEAR(m.path.reference_attenuation, 28.10250f, 2e-3f);
  EXPECT_EQ(m.region.smooth_horizon_sum, first.smooth_horizon_sum);
  EXPECT_EQ(m.region.diffraction_slope, first.diffraction_slope);
  EXPECT_EQ(m.region.scatter_distance, first.scatter_distance);
}

TEST(VTPROP, AreaModeSecondCallKeepsTheSetUp) {
  vt::Model m = make_path();
  vt::VTPROP(m, 100000.0f);
  const vt::RegionCoefficients first = m.region;
  const float minimum = m.reference.minimum_distance;
  // New inputs without a new area-mode preparation are not seen, and the validity
  // checks are not repeated.
  m.path.effective_height[0] = 50.0f;
  m.path.wave_number = 1000.0f;
  m.path.error_code = 0;
  vt::VTPROP(m, 200000.0f);
  EXPECT_EQ(m.region.smooth_horizon_sum, first.smooth_horizon_sum);
  EXPECT_EQ(m.region.diffraction_intercept, first.diffraction_intercept);
  EXPECT_EQ(m.region.diffraction_slope, first.diffraction_slope);
  EXPECT_EQ(m.reference.minimum_distance, minimum);
  EXPECT_EQ(m.path.error_code, 0);
  EXPECT_EQ(m.path.reference_attenuation,
            first.scatter_intercept + first.scatter_slope * 200000.0f);
}

TEST(VTPROP, PointToPointIgnoresTheArgumentAndSetsUpEveryCall) {
  vt::Model m = make_point_to_point();
  vt::VTPROP(m, 0.0f);
  const float loss = m.path.reference_attenuation;
  EXPECT_NEAR(loss, 52.15333f, 3e-3f);
  EXPECT_EQ(m.path.mode, -1);
  vt::VTPROP(m, 5000.0f);
  EXPECT_EQ(m.path.reference_attenuation, loss);
  EXPECT_EQ(m.path.distance, 100000.0f);
  EXPECT_EQ(m.path.mode, -1);
  // Every call redoes the set-up from the path.
  m.path.effective_height[1] = 40.0f;
  vt::VTPROP(m, 0.0f);
  EXPECT_NEAR(m.region.smooth_horizon_distance[1], 26065.41f, 0.02f);
}

struct WarningCase {
  const char* why;
  std::function<void(vt::Model&)> change;
  float distance;
  std::int32_t expected;
};

TEST(VTPROP, WarningLevels) {
  auto none = [](vt::Model&) {};
  auto wave = [](float k) { return [k](vt::Model& m) { m.path.wave_number = k; }; };
  auto antenna = [](int j, float h) {
    return [j, h](vt::Model& m) { m.path.antenna_height[j] = h; };
  };
  const WarningCase cases[] = {
      {"all in range", none, 100000.0f, 0},
      {"30 MHz", wave(30.0f / 47.7f), 100000.0f, 1},
      {"15 MHz", wave(15.0f / 47.7f), 100000.0f, 4},
      {"wave number 0.838", wave(0.838f), 100000.0f, 0},
      {"just below 0.838", wave(below(0.838f)), 100000.0f, 1},
      {"wave number 210", wave(210.0f), 100000.0f, 0},
      {"just above 210", wave(above(210.0f)), 100000.0f, 1},
      {"wave number 420", wave(420.0f), 100000.0f, 1},
      {"just above 420", wave(above(420.0f)), 100000.0f, 4},
      {"wave number 0.419", wave(0.419f), 100000.0f, 1},
      {"just below 0.419", wave(below(0.419f)), 100000.0f, 4},
      {"antenna 0.8 m", antenna(0, 0.8f), 100000.0f, 1},
      {"antenna 0.4 m", antenna(0, 0.4f), 100000.0f, 4},
      {"antenna 2000 m", antenna(1, 2000.0f), 100000.0f, 1},
      {"antenna 3500 m", antenna(1, 3500.0f), 100000.0f, 4},
      {"antenna 1 m", antenna(0, 1.0f), 100000.0f, 0},
      {"antenna 1000 m", antenna(1, 1000.0f), 100000.0f, 0},
      {"antenna 0.5 m", antenna(0, 0.5f), 100000.0f, 1},
      {"antenna 3000 m", antenna(1, 3000.0f), 100000.0f, 1},
      {"horizon beyond 3 smooth-earth horizons",
       [](vt::Model& m) { m.path.horizon_distance[0] = 40000.0f; }, 100000.0f, 3},
      {"horizon within a tenth of the smooth-earth horizon",
       [](vt::Model& m) { m.path.horizon_distance[1] = 1800.0f; }, 100000.0f, 3},
      {"horizon elevation above 0.2",
       [](vt::Model& m) { m.path.horizon_elevation[0] = 0.21f; }, 100000.0f, 3},
      {"horizon elevation below -0.2",
       [](vt::Model& m) { m.path.horizon_elevation[1] = -0.21f; }, 100000.0f, 3},
      {"horizon elevation 0.2",
       [](vt::Model& m) { m.path.horizon_elevation[0] = 0.2f; }, 100000.0f, 0},
      {"impedance with real part equal to |imaginary part|",
       [](vt::Model& m) { m.path.ground_impedance = {1.0f, -1.0f}; }, 100000.0f, 4},
      {"impedance with real part just greater",
       [](vt::Model& m) { m.path.ground_impedance = {1.0f, 0.999f}; }, 100000.0f, 0},
      {"curvature 260e-9",
       [](vt::Model& m) { m.path.effective_curvature = 260e-9f; }, 100000.0f, 4},
      {"curvature 70e-9",
       [](vt::Model& m) { m.path.effective_curvature = 70e-9f; }, 100000.0f, 4},
      {"refractivity 401",
       [](vt::Model& m) { m.path.surface_refractivity = 401.0f; }, 100000.0f, 4},
      {"refractivity 249",
       [](vt::Model& m) { m.path.surface_refractivity = 249.0f; }, 100000.0f, 4},
      {"refractivity 250",
       [](vt::Model& m) { m.path.surface_refractivity = 250.0f; }, 100000.0f, 0},
      {"refractivity 400",
       [](vt::Model& m) { m.path.surface_refractivity = 400.0f; }, 100000.0f, 0},
      {"1500 km", none, 1500000.0f, 1},
      {"1000 km", none, 1000000.0f, 0},
      {"2000 km", none, 2000000.0f, 1},
      {"2500 km", none, 2500000.0f, 4},
      {"0.5 km", none, 500.0f, 4},
      {"1 km", none, 1000.0f, 0},
      {"shorter than the minimum distance",
       [](vt::Model& m) { m.path.effective_height[1] = 600.0f; }, 2000.0f, 3},
      {"at the minimum distance",
       [](vt::Model& m) { m.path.effective_height[1] = 600.0f; }, 2950.0f, 0},
      {"a level 3 and a later level 1",
       [](vt::Model& m) { m.path.horizon_elevation[0] = 0.21f; }, 1500000.0f, 3},
      {"level 4 then nearly out of range",
       [](vt::Model& m) { m.path.surface_refractivity = 401.0f; }, 1500000.0f, 4},
  };
  for (const auto& c : cases) {
    vt::Model m = make_path();
    c.change(m);
    vt::VTPROP(m, c.distance);
    EXPECT_EQ(m.path.error_code, c.expected) << c.why;
  }
}

TEST(VTPROP, WarningLevelOnlyRises) {
  vt::Model m = make_path();
  m.path.error_code = 3;
  m.path.antenna_height[0] = 0.8f;  // level 1
  vt::VTPROP(m, 100000.0f);
  EXPECT_EQ(m.path.error_code, 3);
  vt::VTPROP(m, 1500000.0f);  // level 1
  EXPECT_EQ(m.path.error_code, 3);

  vt::Model clean = make_path();
  clean.path.error_code = 2;
  vt::VTPROP(clean, 100000.0f);
  EXPECT_EQ(clean.path.error_code, 2);
}

TEST(VTPROP, PointToPointDistanceOfZeroOrLessRaisesLevelFourOnlyInLinkpred) {
  struct Case {
    Variant variant;
    std::int32_t mode;
    float distance;
    std::int32_t expected;
  };
  const Case cases[] = {
      {Variant::standard, -1, 0.0f, 0},
      {Variant::linkpred, -1, 0.0f, 4},
      {Variant::linkpred, -1, -100.0f, 4},
      {Variant::linkpred, -1, 100000.0f, 0},
      {Variant::linkpred, 1, 0.0f, 0},  // area mode checks positive distances only
  };
  for (const auto& c : cases) {
    vt::Model m = make_path(c.variant);
    m.path.mode = c.mode;
    m.path.distance = c.distance;
    vt::VTPROP(m, c.distance);
    EXPECT_EQ(m.path.error_code, c.expected)
        << (c.variant == Variant::linkpred ? "linkpred " : "standard ") << c.mode << " "
        << c.distance;
  }
}

// The line-of-sight fit alone, in area mode after the set-up, on a diffraction line and
// horizon sums stored by hand over smooth ground (the two-ray weight is 1).
vt::Model hand_line(Variant variant, float shs, float thd, float intercept, float slope) {
  vt::Model m = make_path(variant);
  m.path.terrain_irregularity = 0.0f;
  m.path.mode = 0;
  m.reference.scatter_ready = true;
  m.region.smooth_horizon_sum = shs;
  m.region.total_horizon_distance = thd;
  m.region.diffraction_intercept = intercept;
  m.region.diffraction_slope = slope;
  m.region.scatter_distance = 1e7f;
  return m;
}

TEST(VTPROP, LineOfSightFitDistancesAndFallbacks) {
  struct Case {
    float shs, thd, intercept, slope;
    float slope1, slope2, los_intercept;
    const char* why;
  };
  // Over smooth ground d0 = 1.908 k he1 he2 = 800 m; the line-of-sight losses come from
  // the two rays alone (0.073 dB at 800 m, 17.80 dB at 6.5 km, 21.53 dB at 10 km).
  const Case cases[] = {
      {30000.0f, 26000.0f, -1.0f, 2e-3f, 0.0014614405f, 4.4844555f, -31.073254f,
       "negative intercept: d1 a quarter of the horizons (6.5 km), beyond the 0 dB point"},
      {30000.0f, 26000.0f, -1.0f, 5e-3f, 0.0055830790f, 0.0f, -18.492370f,
       "points bending the wrong way for a logarithm: straight through (d1, a1)"},
      // In the rows below the loss would fall with distance, so the curve runs through
      // (d0, a0) and (d2, a2) by the logarithm alone.
      {30000.0f, 26000.0f, -2.0f, 2e-4f, 0.0f, 1.0836003f, -7.170784f,
       "negative intercept: d1 at the 0 dB point (10 km)"},
      {30000.0f, 1000.0f, 1.0f, 2e-4f, 0.0f, 2.5129261f, -18.905636f,
       "d0 held at half the horizons (500 m)"},
      {30000.0f, 26000.0f, 0.01f, 1e-6f, 1e-6f, 0.0f, 0.01f,
       "a2 below a0: no logarithm either, the diffraction slope"},
  };
  for (const auto& c : cases) {
    vt::Model m = hand_line(Variant::standard, c.shs, c.thd, c.intercept, c.slope);
    vt::VTPROP(m, 20000.0f);
    EXPECT_NEAR(m.region.los_slope1, c.slope1, 2e-9f) << c.why;
    EXPECT_NEAR(m.region.los_slope2, c.slope2, 1e-4f) << c.why;
    EXPECT_NEAR(m.region.los_intercept, c.los_intercept, 2e-3f) << c.why;
  }
}

TEST(VTPROP, ScatterDistanceIsTheLargestOfThreeCandidates) {
  struct Case {
    float shs, intercept;
    float expected;
    const char* why;
  };
  // Scatter losses of the path: 75.59 dB at 426.5 km and 65.05 dB at 226.5 km.
  const Case cases[] = {
      {31463.73f, 24.30333f, 127574.9f, "where the lines cross"},
      {31463.73f, 60.0f, 71384.74f, "horizons plus 0.3 scales x ln(frequency in MHz)"},
      {100000.0f, 60.0f, 100000.0f, "the smooth-earth horizon sum"},
  };
  for (const auto& c : cases) {
    vt::Model m = make_path();
    m.path.mode = 0;
    m.reference.los_ready = true;
    m.reference.diffraction_scale = 32523.814f;
    m.region.smooth_horizon_sum = c.shs;
    m.region.total_horizon_distance = 26451.6f;
    m.region.total_bending_angle = -0.00214789f;
    m.region.diffraction_intercept = c.intercept;
    m.region.diffraction_slope = 2.785e-4f;
    vt::VTPROP(m, 300000.0f);
    EXPECT_NEAR(m.region.scatter_distance, c.expected, 25.0f) << c.why;
    // Joined to the diffraction line there.
    EXPECT_NEAR(m.region.scatter_intercept + m.region.scatter_slope * c.expected,
                c.intercept + 2.785e-4f * c.expected, 1e-3f)
        << c.why;
  }
}

TEST(VTPROP, LinkpredTakesTheLogarithmicFitForAZeroIntercept) {
  // Intercept 0, slope 1e-2: the points (800 m, 0.073 dB), (7100 m, 18.56 dB) and
  // (30 km, 300 dB) bend the wrong way for a logarithm, so its coefficient is 0.
  vt::Model standard = hand_line(Variant::standard, 30000.0f, 26000.0f, 0.0f, 1e-2f);
  vt::Model linkpred = hand_line(Variant::linkpred, 30000.0f, 26000.0f, 0.0f, 1e-2f);
  vt::VTPROP(standard, 20000.0f);
  vt::VTPROP(linkpred, 20000.0f);
  EXPECT_EQ(standard.region.los_slope2, 0.0f);
  EXPECT_EQ(linkpred.region.los_slope2, 0.0f);
  // Standard: the straight line through (d1, a1) and (d2, a2).
  EXPECT_NEAR(standard.region.los_slope1, (300.0f - 18.56266f) / (30000.0f - 7099.9897f),
              1e-7f);
  EXPECT_NEAR(standard.region.los_intercept, -68.69504f, 3e-3f);
  // linkpred: the logarithmic fit with no logarithm, through (d0, a0) and (d2, a2).
  EXPECT_NEAR(linkpred.region.los_slope1, (300.0f - 0.0726444f) / (30000.0f - 799.98624f),
              1e-7f);
  EXPECT_NEAR(linkpred.region.los_intercept, -8.14440f, 3e-3f);
}

TEST(VTPROP, LinkpredReplacesANonPositiveLinearSlope) {
  // Horizons far beyond the smooth-earth sum of 100 m: d1 = 500 m lies beyond d2, and
  // d0 = 800 m is not below d1, so the fit is linear with d2 - d1 < 0.
  vt::Model standard = hand_line(Variant::standard, 100.0f, 1000.0f, -0.1f, 2e-4f);
  vt::Model linkpred = hand_line(Variant::linkpred, 100.0f, 1000.0f, -0.1f, 2e-4f);
  vt::VTPROP(standard, 50.0f);
  vt::VTPROP(linkpred, 50.0f);
  // a2 = -0.08 dB at 100 m, a1 = -3.2888 dB at 500 m.
  EXPECT_NEAR(standard.region.los_slope1, (-0.08f + 3.288785f) / (100.0f - 500.0f), 2e-7f);
  EXPECT_EQ(linkpred.region.los_slope1, 2e-4f);
  EXPECT_EQ(standard.region.los_slope2, 0.0f);
  EXPECT_EQ(linkpred.region.los_slope2, 0.0f);
}

TEST(VTPROP, LinkpredReplacesANonPositiveLogarithmInTheFallback) {
  // d0 = 800 m beyond the smooth-earth sum of 500 m: ln(d2 / d0) < 0, so the recomputed
  // logarithmic coefficient max(a2 - a0, 0) / q is negative.
  vt::Model standard = hand_line(Variant::standard, 500.0f, 4000.0f, 0.5f, 2e-4f);
  vt::Model linkpred = hand_line(Variant::linkpred, 500.0f, 4000.0f, 0.5f, 2e-4f);
  vt::VTPROP(standard, 400.0f);
  vt::VTPROP(linkpred, 400.0f);
  const float expected_log = (0.6f - 0.0726444f) / std::log(500.0f / 799.98624f);
  EXPECT_NEAR(standard.region.los_slope2, expected_log, 1e-4f);
  EXPECT_NEAR(linkpred.region.los_slope2, expected_log, 1e-4f);
  EXPECT_EQ(standard.region.los_slope1, 0.0f);
  EXPECT_EQ(linkpred.region.los_slope1, 2e-4f);
}

TEST(VTPROP, VariantsAgreeOnAnOrdinaryPath) {
  for (float d : {5000.0f, 20000.0f, 100000.0f, 300000.0f}) {
    vt::Model a = make_path(Variant::standard);
    vt::Model b = make_path(Variant::linkpred);
    vt::VTPROP(a, d);
    vt::VTPROP(b, d);
    EXPECT_NEAR(a.path.reference_attenuation, b.path.reference_attenuation, 1e-3f) << d;
    EXPECT_EQ(a.path.error_code, b.path.error_code) << d;
  }
}

}  // namespace
