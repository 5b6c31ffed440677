// ALOS: the two-ray weight, worked line-of-sight losses, the phase bend, the held
// reflection coefficient and the set-up rule of each library variant.
//
// Worked values come from an independent double-precision evaluation of the formulas.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "vt/model.hpp"

namespace {

using vt::Variant;

// A 100 MHz path over terrain of 90 m irregularity, effective heights 10 m and 20 m,
// ground of permittivity 15 and conductivity 0.005 S/m (horizontal polarization), and a
// diffraction line of 30 dB + 0.2 dB/km stored by hand.
vt::Model make_path(Variant variant = Variant::standard) {
  vt::Model m(variant);
  m.path.wave_number = 2.0964f;
  m.path.terrain_irregularity = 90.0f;
  m.path.effective_height[0] = 10.0f;
  m.path.effective_height[1] = 20.0f;
  m.path.ground_impedance = {3.7436f, 0.11997f};
  m.region.smooth_horizon_sum = 31463.73f;
  m.region.diffraction_intercept = 30.0f;
  m.region.diffraction_slope = 2e-4f;
  return m;
}

constexpr vt::Complex vertical_impedance = {0.24916f, -0.0069216f};

TEST(ALOS, SetUpReturnsZeroAndOnlyStoresTheWeight) {
  vt::Model m = make_path();
  const vt::PropagationPath path = m.path;
  const vt::RegionCoefficients region = m.region;
  EXPECT_EQ(vt::ALOS(m, 0.0f), 0.0f);
  EXPECT_EQ(std::memcmp(&path, &m.path, sizeof path), 0);
  EXPECT_EQ(std::memcmp(&region, &m.region, sizeof region), 0);
}

TEST(ALOS, TwoRayWeight) {
  // 0.021 / (0.021 + k dh / max(10000, smooth_horizon_sum))
  struct Case {
    float smooth_horizon_sum;
    float irregularity;
    float expected;
  };
  const Case cases[] = {
      {31463.73f, 90.0f, 0.7778752f},
      {10000.0f, 90.0f, 0.5267435f},
      {5000.0f, 90.0f, 0.5267435f},  // short horizons count as 10 km
      {31463.73f, 0.0f, 1.0f},       // smooth ground: the two rays alone
  };
  for (const auto& c : cases) {
    vt::Model m = make_path();
    m.region.smooth_horizon_sum = c.smooth_horizon_sum;
    m.path.terrain_irregularity = c.irregularity;
    vt::ALOS(m, 0.0f);
    EXPECT_NEAR(m.line_of_sight.two_ray_weight, c.expected, 1e-6f)
        << c.smooth_horizon_sum << " " << c.irregularity;
  }
}

struct LossCase {
  float irregularity;
  bool vertical;
  float distance;
  float expected;
  const char* why;
};

TEST(ALOS, WorkedLosses) {
  const LossCase cases[] = {
      {90.0f, false, 1000.0f, 8.69766f, "rough, near"},
      {90.0f, false, 5000.0f, 18.49227f, "rough"},
      {90.0f, false, 20000.0f, 27.71967f, "rough, towards the horizon"},
      {0.0f, false, 5000.0f, 15.52612f, "smooth: pure two-ray loss"},
      {0.0f, false, 20000.0f, 27.54749f, "smooth, towards the horizon"},
      {0.0f, false, 838.56f, 0.44128f, "phase 1, kept"},
      {0.0f, false, 465.87f, -3.65372f, "phase 1.8 bent to 1.7706"},
      {0.0f, false, 279.52f, -5.02333f, "phase 3 bent to 3.14 - 2.4649 / 3"},
      {0.0f, false, 14.5f, -5.79488f, "|r|^2 0.38 below the grazing sine 0.90: raised to it"},
      {90.0f, true, 500.0f, 6.35905f, "|r|^2 0.10 below 0.25: held at the grazing sine"},
      {90.0f, true, 1000.0f, 8.67533f, "|r|^2 0.32: as it is"},
      {0.0f, true, 116.0f, 1.14950f, "near the Brewster angle: held at the grazing sine"},
  };
  for (const auto& c : cases) {
    vt::Model m = make_path();
    m.path.terrain_irregularity = c.irregularity;
    if (c.vertical) m.path.ground_impedance = vertical_impedance;
    vt::ALOS(m, 0.0f);
    EXPECT_NEAR(vt::ALOS(m, c.distance), c.expected, 5e-4f) << c.why;
  }
}

TEST(ALOS, PhaseBendJoinsWithoutAJump) {
  // 2 k he1 he2 = 838.56: the phase passes 1.57 at about 534.1 m.
  vt::Model m = make_path();
  m.path.terrain_irregularity = 0.0f;
  vt::ALOS(m, 0.0f);
  const float kept = vt::ALOS(m, 534.15f);
  const float bent = vt::ALOS(m, 534.05f);
  EXPECT_NEAR(kept, bent, 2e-3f);
  EXPECT_NEAR(kept, -2.8833f, 2e-3f);
}

TEST(ALOS, VeryRoughTerrainFollowsTheDiffractionLine) {
  vt::Model m = make_path();
  m.path.terrain_irregularity = 1e6f;
  vt::ALOS(m, 0.0f);
  EXPECT_LT(m.line_of_sight.two_ray_weight, 1e-3f);
  EXPECT_NEAR(vt::ALOS(m, 5000.0f), 31.0f, 1e-2f);  // 30 + 2e-4 x 5000
}

TEST(ALOS, WeightChangesOnlyOnASetUpCall) {
  vt::Model m = make_path();
  vt::ALOS(m, 0.0f);
  const float weight = m.line_of_sight.two_ray_weight;
  m.path.terrain_irregularity = 0.0f;
  const float evaluated = vt::ALOS(m, 5000.0f);
  EXPECT_EQ(m.line_of_sight.two_ray_weight, weight);
  // The old weight over the smooth two-ray loss and the line: 31 + w (15.526 - 31).
  EXPECT_NEAR(evaluated, 31.0f + 0.7778752f * (15.52612f - 31.0f), 5e-4f);
}

TEST(ALOS, NegativeDistanceIsASetUpCallOnlyInLinkpred) {
  vt::Model linkpred = make_path(Variant::linkpred);
  EXPECT_EQ(vt::ALOS(linkpred, -100.0f), 0.0f);
  EXPECT_NEAR(linkpred.line_of_sight.two_ray_weight, 0.7778752f, 1e-6f);

  vt::Model standard = make_path(Variant::standard);
  const float value = vt::ALOS(standard, -100.0f);
  EXPECT_NE(value, 0.0f);
  EXPECT_EQ(standard.line_of_sight.two_ray_weight, 0.0f);  // never set up
}

TEST(ALOS, VariantsAgreeOnOrdinaryDistances) {
  for (float d : {1000.0f, 5000.0f, 20000.0f}) {
    vt::Model a = make_path(Variant::standard);
    vt::Model b = make_path(Variant::linkpred);
    vt::ALOS(a, 0.0f);
    vt::ALOS(b, 0.0f);
    EXPECT_EQ(vt::ALOS(a, d), vt::ALOS(b, d)) << d;
  }
}

}  // namespace
