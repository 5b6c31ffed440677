// ASCAT, H0F and AHD: the frequency-gain columns, the ranges of the distance function,
// the set-up values, the no-scatter guard in both variants, worked scatter losses and
// the memory of the frequency gain.
//
// Worked values come from an independent double-precision evaluation of the formulas.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "vt/model.hpp"

namespace {

using vt::Variant;

using fixtures::above;
using fixtures::below;

struct GainCase {
  float r;
  float e;
  float expected;
  const char* why;
};

TEST(H0F, ColumnsAndInterpolation) {
  // r = 1: 4.343 ln(a[n] + b[n] + 1) for column n; r = 0.5: x = 4.
  const GainCase cases[] = {
      {1.0f, 1.0f, 16.98992f, "column 1"},
      {1.0f, 0.5f, 16.98992f, "below 1: column 1"},
      {1.0f, -3.0f, 16.98992f, "negative: column 1"},
      {1.0f, 2.5f, 22.45681f, "halfway between columns 2 and 3"},
      {1.0f, 3.0f, 23.90965f, "integral: column 3 alone"},
      {1.0f, 4.5f, 27.93349f, "halfway between columns 4 and 5"},
      {1.0f, 5.0f, 29.09058f, "column 5"},
      {1.0f, 50.0f, 29.09058f, "beyond 5: column 5"},
      {1.0f, 1e12f, 29.09058f, "beyond the integer range: column 5"},
      {0.5f, 1.0f, 26.96391f, "column 1"},
      {0.5f, 2.5f, 33.28398f, "halfway between columns 2 and 3"},
      {0.5f, 3.0f, 34.92106f, "column 3"},
      {0.5f, 4.5f, 39.45278f, "halfway between columns 4 and 5"},
      {0.5f, 5.0f, 40.68275f, "column 5"},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(vt::H0F(c.r, c.e), c.expected, 2e-4f) << c.why << " (r " << c.r << ")";
  }
  // Just below 5 the fraction of column 5 is nearly 1.
  EXPECT_NEAR(vt::H0F(1.0f, below(5.0f)), 29.09058f, 2e-4f);
}

struct DistanceCase {
  float td;
  float expected;
  const char* why;
};

TEST(AHD, RangesOfAngularDistance) {
  const DistanceCase cases[] = {
      {1000.0f, 103.73162f, "range 1"},
      {10000.0f, 96.71949f, "10000 is still range 1"},
      {above(10000.0f), 96.71757f, "range 2 just beyond"},
      {70000.0f, 107.32431f, "70000 is still range 2"},
      {above(70000.0f), 107.01022f, "range 3 just beyond"},
      {200000.0f, 129.69938f, "range 3"},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(vt::AHD(c.td), c.expected, 1e-4f) << c.why;
  }
}

// A 100 MHz area-mode path (see the diffraction tests): effective heights 10 m and 20 m,
// horizons at 10.564 km and 15.888 km, surface refractivity 301, bending angle stored by
// hand.
vt::Model make_path(Variant variant = Variant::standard) {
  vt::Model m(variant);
  vt::PropagationPath& p = m.path;
  p.effective_height[0] = 10.0f;
  p.effective_height[1] = 20.0f;
  p.wave_number = 2.0964f;
  p.surface_refractivity = 301.0f;
  p.effective_curvature = 1.1775e-7f;
  p.horizon_distance[0] = 10564.0f;
  p.horizon_distance[1] = 15887.6f;
  p.horizon_elevation[0] = -0.00048569f;
  p.horizon_elevation[1] = -0.0016622f;
  m.region.total_bending_angle = -0.00214789f;
  return m;
}

TEST(ASCAT, SetUpOrientsTheAsymmetry) {
  struct Case {
    float horizon1, horizon2;
    float difference, ratio;
  };
  const Case cases[] = {
      {10564.0f, 15887.6f, 5323.6f, 0.5f},  // terminal 2 sees farther: 1 / (20 / 10)
      {15887.6f, 10564.0f, 5323.6f, 2.0f},
      {13000.0f, 13000.0f, 0.0f, 2.0f},
  };
  for (const auto& c : cases) {
    vt::Model m = make_path();
    m.path.horizon_distance[0] = c.horizon1;
    m.path.horizon_distance[1] = c.horizon2;
    const vt::PropagationPath path = m.path;
    EXPECT_EQ(vt::ASCAT(m, 0.0f), 0.0f);
    EXPECT_EQ(std::memcmp(&path, &m.path, sizeof path), 0);
    EXPECT_NEAR(m.scatter.horizon_difference, c.difference, 1e-3f);
    EXPECT_EQ(m.scatter.height_ratio, c.ratio);
    // (5.67e-6 x 301 - 2.32e-3) x 301 + 0.031
    EXPECT_NEAR(m.scatter.refractivity_factor, -0.1536123f, 1e-6f);
    EXPECT_EQ(m.scatter.previous_frequency_gain, -15.0f);
  }
}

TEST(ASCAT, WorkedLossesInTheFittingOrder) {
  // The reference attenuation asks for the farther distance first.
  vt::Model m = make_path();
  vt::ASCAT(m, 0.0f);
  EXPECT_NEAR(vt::ASCAT(m, 426451.6f), 75.59250f, 2e-3f);  // scatter volume 2.50
  EXPECT_NEAR(m.scatter.previous_frequency_gain, 10.15548f, 1e-3f);
  EXPECT_NEAR(vt::ASCAT(m, 226451.6f), 65.04664f, 2e-3f);  // volume 0.67: blended
  EXPECT_NEAR(m.scatter.previous_frequency_gain, 11.67039f, 1e-3f);
}

TEST(ASCAT, EqualHorizonsNeedNoAsymmetryCorrection) {
  vt::Model m = make_path();
  m.path.horizon_distance[0] = 13000.0f;
  m.path.horizon_distance[1] = 13000.0f;
  vt::ASCAT(m, 0.0f);
  EXPECT_NEAR(vt::ASCAT(m, 200000.0f), 64.05701f, 2e-3f);
  EXPECT_NEAR(m.scatter.previous_frequency_gain, 12.33365f, 1e-3f);
}

TEST(ASCAT, LargeGainAfterAModerateOneIsNotTrusted) {
  // Alone, 100 km gives a gain of 17.6 dB; after 400 km (10.2 dB) it keeps 10.2 dB.
  vt::Model alone = make_path();
  vt::ASCAT(alone, 0.0f);
  EXPECT_NEAR(vt::ASCAT(alone, 100000.0f), 60.84139f, 2e-3f);
  EXPECT_NEAR(alone.scatter.previous_frequency_gain, 17.61811f, 1e-3f);

  vt::Model after = make_path();
  vt::ASCAT(after, 0.0f);
  EXPECT_NEAR(vt::ASCAT(after, 400000.0f), 74.04457f, 2e-3f);
  const float moderate = after.scatter.previous_frequency_gain;
  EXPECT_NEAR(moderate, 10.16274f, 1e-3f);
  EXPECT_NEAR(vt::ASCAT(after, 100000.0f), 53.38602f, 2e-3f);
  EXPECT_EQ(after.scatter.previous_frequency_gain, moderate);
}

TEST(ASCAT, RememberedLargeGainServesEveryLaterDistance) {
  vt::Model m = make_path();
  vt::ASCAT(m, 0.0f);
  vt::ASCAT(m, 100000.0f);
  const float large = m.scatter.previous_frequency_gain;
  ASSERT_GT(large, 15.0f);
  EXPECT_NEAR(vt::ASCAT(m, 400000.0f), 81.49994f, 2e-3f);  // 74.04 - 10.16 + 17.62
  EXPECT_EQ(m.scatter.previous_frequency_gain, large);
  // Even a geometry without scatter is not looked at any more.
  m.path.effective_height[0] = 1e-3f;
  m.path.effective_height[1] = 1e-3f;
  EXPECT_NE(vt::ASCAT(m, 400000.0f), 1001.0f);
  // A new set-up forgets it.
  vt::ASCAT(m, 0.0f);
  EXPECT_EQ(m.scatter.previous_frequency_gain, -15.0f);
}

TEST(ASCAT, StronglyAsymmetricPathIsClamped) {
  // Horizons at 2 km and 60 km, evaluated at 65 km with steep horizon rays (0.35 rad
  // each): the asymmetry ratio 0.057 is held at 0.1 and the height ratio 35 at 10.
  struct Case {
    float he1, he2;
    float expected;
    const char* why;
  };
  const Case cases[] = {
      {1.0f, 0.5f, 123.0001f, "the correction is held by both clamps"},
      {5.0f, 2.5f, 116.6847f, "a correction beyond the gain leaves a gain of 0"},
  };
  for (const auto& c : cases) {
    vt::Model m = make_path();
    m.path.effective_height[0] = c.he1;
    m.path.effective_height[1] = c.he2;
    m.path.horizon_distance[0] = 2000.0f;
    m.path.horizon_distance[1] = 60000.0f;
    m.path.horizon_elevation[0] = 0.35f;
    m.path.horizon_elevation[1] = 0.35f;
    m.region.total_bending_angle = 0.7f;
    vt::ASCAT(m, 0.0f);
    EXPECT_NEAR(vt::ASCAT(m, 65000.0f), c.expected, 2e-3f) << c.why;
  }
}

// Both horizon rays leave at 0, the path bends by exactly 1 rad at 65536 m, the wave
// number is 1: r1 = 2 x he1 and r2 = 2 x he2 exactly.
vt::Model guard_path(Variant variant, float he1, float he2) {
  vt::Model m(variant);
  m.path.wave_number = 1.0f;
  m.path.effective_curvature = 1.0f / 65536.0f;
  m.path.effective_height[0] = he1;
  m.path.effective_height[1] = he2;
  m.path.horizon_distance[0] = 1000.0f;
  m.path.horizon_distance[1] = 1000.0f;
  m.path.surface_refractivity = 301.0f;
  return m;
}

TEST(ASCAT, NoScatterGuardInBothVariants) {
  struct Case {
    Variant variant;
    float he1, he2;
    bool guarded;
    const char* why;
  };
  const float low = below(0.1f);
  const Case cases[] = {
      {Variant::standard, low, 0.05f, true, "both below 0.2"},
      {Variant::standard, 0.05f, low, true, "both below 0.2, the other way"},
      {Variant::standard, 0.1f, 0.05f, false, "r1 exactly 0.2 is evaluated"},
      {Variant::standard, 0.05f, 0.1f, false, "r2 exactly 0.2 is evaluated"},
      {Variant::linkpred, 0.1f, 0.05f, true, "linkpred: at most 0.2"},
      {Variant::linkpred, 0.1f, 0.1f, true, "linkpred: both exactly 0.2"},
      {Variant::linkpred, above(0.1f), 0.05f, false, "linkpred: r1 just above 0.2"},
      {Variant::standard, 10.0f, 20.0f, false, "ordinary heights"},
  };
  for (const auto& c : cases) {
    vt::Model m = guard_path(c.variant, c.he1, c.he2);
    vt::ASCAT(m, 0.0f);
    const float value = vt::ASCAT(m, 65536.0f);
    if (c.guarded) {
      EXPECT_EQ(value, 1001.0f) << c.why;
      EXPECT_EQ(m.scatter.previous_frequency_gain, -15.0f) << c.why;
    } else {
      EXPECT_NE(value, 1001.0f) << c.why;
      EXPECT_TRUE(std::isfinite(value)) << c.why;
      EXPECT_NE(m.scatter.previous_frequency_gain, -15.0f) << c.why;
    }
  }
}

TEST(ASCAT, GuardedCallLeavesTheGainMemory) {
  vt::Model m = make_path();
  vt::ASCAT(m, 0.0f);
  vt::ASCAT(m, 400000.0f);
  const float gain = m.scatter.previous_frequency_gain;
  m.path.effective_height[0] = 1e-3f;
  m.path.effective_height[1] = 1e-3f;
  EXPECT_EQ(vt::ASCAT(m, 400000.0f), 1001.0f);
  EXPECT_EQ(m.scatter.previous_frequency_gain, gain);
}

}  // namespace
