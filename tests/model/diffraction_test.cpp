// ADIFF, AKNFE and FHT: the knife-edge and height-gain functions at their branch
// points in both library variants, the set-up values, and worked diffraction losses.
//
// Worked values come from an independent double-precision evaluation of the formulas.
#include <cmath>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "vt/model.hpp"

namespace {

using vt::Variant;

using fixtures::above;
using fixtures::below;

struct KnifeCase {
  Variant variant;
  float v;
  float expected;
  const char* why;
};

TEST(AKNFE, BranchesInBothVariants) {
  // 6.02 + 9.11 sqrt(v) - 1.27 v below the threshold, 12.953 + 4.343 ln v above it.
  const KnifeCase cases[] = {
      {Variant::standard, 0.0f, 6.02f, "no obstruction"},
      {Variant::standard, 1.0f, 13.86f, "6.02 + 9.11 - 1.27"},
      {Variant::standard, below(5.76f), 20.56880f, "just below: square root"},
      {Variant::standard, 5.76f, 20.55732f, "at 5.76: logarithm"},
      {Variant::linkpred, 5.76f, 20.56880f, "linkpred keeps 5.76 on the square-root side"},
      {Variant::linkpred, above(5.76f), 20.55732f, "just above: logarithm"},
      {Variant::standard, 100.0f, 32.95325f, "12.953 + 4.343 ln 100"},
      {Variant::linkpred, 100.0f, 32.95325f, "alike away from the threshold"},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(vt::AKNFE(c.variant, c.v), c.expected, 2e-5f) << c.why;
  }
}

struct HeightGainCase {
  Variant variant;
  float x;
  float k;
  float expected;
  const char* why;
};

TEST(FHT, BranchesInBothVariants) {
  const HeightGainCase cases[] = {
      {Variant::standard, 0.5f, 1e-6f, -117.0f, "conductor, x at most 1"},
      {Variant::standard, 1.0f, 1e-6f, -117.0f, "x of exactly 1 gets no logarithm"},
      {Variant::standard, 2.0f, 1e-6f, -104.95865f, "-117 + 17.372 ln 2"},
      {Variant::standard, 0.5f, 1e-5f, -114.37627f, "k = 1e-5 is not below 1e-5"},
      {Variant::linkpred, 0.5f, 1e-5f, -117.0f, "linkpred: k up to and including 1e-5"},
      {Variant::standard, 0.5f, below(1e-5f), -117.0f, "just below 1e-5"},
      {Variant::linkpred, 0.5f, above(1e-5f), -114.37627f, "just above 1e-5"},
      {Variant::standard, 50.0f, 0.01f, -48.75051f, "x w^3 = 4883, below 5495"},
      {Variant::standard, 60.0f, 0.01f, -45.87305f, "x w^3 = 5860: asymptote"},
      {Variant::standard, below(200.0f), 0.1f, -25.00026f, "last of the first branch"},
      {Variant::standard, 200.0f, 0.1f, -24.76823f, "x = 200: blended second branch"},
      {Variant::linkpred, 200.0f, 0.1f, -24.76823f, "alike at 200"},
      {Variant::standard, below(2000.0f), 0.1f, 81.92779f, "still blended"},
      {Variant::standard, 2000.0f, 0.1f, 82.00928f, "x = 2000: no blending"},
      {Variant::linkpred, 2000.0f, 0.1f, 82.00928f, "alike at 2000"},
      {Variant::standard, 5000.0f, 0.1f, 250.55983f, "0.05751 x - 4.343 ln x"},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(vt::FHT(c.variant, c.x, c.k), c.expected, 1e-4f) << c.why;
  }
  EXPECT_EQ(vt::FHT(Variant::standard, 0.5f, 1e-6f), -117.0f);
}

// The 100 MHz area-mode path with the horizon sums that the reference attenuation's
// set-up would store, stored by hand.
vt::Model make_path(Variant variant = Variant::standard) {
  vt::Model m = fixtures::hundred_mhz_area_path(variant);
  m.region.smooth_horizon_sum = 31463.73f;
  m.region.total_horizon_distance = 26451.6f;
  m.region.total_bending_angle = -0.00214789f;
  return m;
}

TEST(ADIFF, SetUpReturnsZeroAndKeepsThePathValues) {
  vt::Model m = make_path();
  const vt::PropagationPath path_before = m.path;
  const vt::RegionCoefficients region_before = m.region;
  EXPECT_EQ(vt::ADIFF(m, 0.0f), 0.0f);
  EXPECT_EQ(std::memcmp(&path_before, &m.path, sizeof path_before), 0);
  EXPECT_EQ(std::memcmp(&region_before, &m.region, sizeof region_before), 0);

  const vt::DiffractionState& d = m.diffraction;
  EXPECT_FLOAT_EQ(d.height_weight, 1.0f);  // effective heights equal the structural ones
  EXPECT_NEAR(d.weight_distance, 26451.6f - 0.00214789f / 1.1775e-7f, 0.01f);
  EXPECT_NEAR(d.roughness_term, 2.462031f, 2e-5f);
  EXPECT_NEAR(d.inverse_impedance, 0.2669855f, 1e-6f);
  EXPECT_NEAR(d.height_gain_total, -46.90016f, 5e-4f);
  EXPECT_NEAR(d.horizon_x_total, 248.5988f, 2e-3f);
}

TEST(ADIFF, HeightWeightDenominatorByMode) {
  // Heights 10 m and 20 m raised to 15 m and 30 m: Q = 450 - 200 = 250.
  struct Case {
    std::int32_t mode;
    float expected;
  };
  const Case cases[] = {
      {1, 1.5f},              // area mode: sqrt(1 + 250 / 200)
      {0, 1.5f},
      {-1, 1.4800257f},       // point-to-point: sqrt(1 + 250 / 210)
  };
  for (const auto& c : cases) {
    vt::Model m = make_path();
    m.path.mode = c.mode;
    m.path.effective_height[0] = 15.0f;
    m.path.effective_height[1] = 30.0f;
    vt::ADIFF(m, 0.0f);
    EXPECT_NEAR(m.diffraction.height_weight, c.expected, 1e-6f) << "mode " << c.mode;
    // The roughness term takes the structural heights, which have not changed.
    EXPECT_NEAR(m.diffraction.roughness_term, 2.462031f, 2e-5f) << "mode " << c.mode;
  }
}

TEST(ADIFF, WorkedLossesBeyondTheHorizons) {
  struct Case {
    float distance;
    float expected;
  };
  const Case cases[] = {
      {71292.17f, 44.15820f},    // the first fitting distance of the diffraction line
      {100000.0f, 51.95598f},
      {160973.31f, 69.13439f},   // the second one
      {200000.0f, 80.33339f},
  };
  vt::Model m = make_path();
  vt::ADIFF(m, 0.0f);
  for (const auto& c : cases) {
    EXPECT_NEAR(vt::ADIFF(m, c.distance), c.expected, 2e-3f) << c.distance;
  }
}

TEST(ADIFF, SmoothTerrainGivesTheRoundedEarthLossAlone) {
  vt::Model m = make_path();
  m.path.terrain_irregularity = 0.0f;
  vt::ADIFF(m, 0.0f);
  EXPECT_EQ(m.diffraction.roughness_term, 0.0f);
  // Weight 1 on the rounded earth: 0.05751 X - 4.343 ln X - height gains.
  EXPECT_NEAR(vt::ADIFF(m, 100000.0f), 65.81166f, 2e-3f);
}

TEST(ADIFF, RoughnessTermAndTerrainFactorAreCapped) {
  // Tall antennas over very rough terrain: the roughness term stops at 15 dB and the
  // terrain factor of the weight at 6283.2, so more irregularity changes nothing.
  auto loss = [](float irregularity) {
    vt::Model m = make_path();
    for (int j = 0; j < 2; ++j) {
      m.path.antenna_height[j] = 150.0f;
      m.path.effective_height[j] = 150.0f;
    }
    m.path.terrain_irregularity = irregularity;
    vt::ADIFF(m, 0.0f);
    EXPECT_EQ(m.diffraction.roughness_term, 15.0f);
    return vt::ADIFF(m, 200000.0f);
  };
  EXPECT_EQ(loss(5000.0f), loss(10000.0f));
  EXPECT_TRUE(std::isfinite(loss(5000.0f)));
}

TEST(ADIFF, EvaluationLeavesTheKeptValues) {
  vt::Model m = make_path();
  vt::ADIFF(m, 0.0f);
  const vt::DiffractionState kept = m.diffraction;
  const float first = vt::ADIFF(m, 100000.0f);
  vt::ADIFF(m, 300000.0f);
  EXPECT_EQ(std::memcmp(&kept, &m.diffraction, sizeof kept), 0);
  EXPECT_EQ(vt::ADIFF(m, 100000.0f), first);
}

TEST(ADIFF, VariantsPartOnlyInTheLastBitsOfTheCubeRoot) {
  vt::Model standard = make_path(Variant::standard);
  vt::Model linkpred = make_path(Variant::linkpred);
  vt::ADIFF(standard, 0.0f);
  vt::ADIFF(linkpred, 0.0f);
  const float a = vt::ADIFF(standard, 100000.0f);
  const float b = vt::ADIFF(linkpred, 100000.0f);
  EXPECT_NEAR(a, b, 1e-3f);
  EXPECT_NEAR(b, 51.95598f, 2e-3f);
}

}  // namespace
