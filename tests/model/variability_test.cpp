// AVAR: climates, statistics modes, warning levels, the cached set-up levels, the far
// tail and the compression of gains over free space.
//
// Worked values come from an independent double-precision evaluation of the variability
// formulas, with the climate constants transcribed separately.
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "vt/model.hpp"

namespace {

using vt::Variant;

// A 100 km path at 100 MHz (wave number 2.0964), effective heights 10 m and 20 m over
// terrain of 90 m irregularity, a reference attenuation of 40 dB; climate 5.
vt::Model make_model(Variant variant = Variant::standard) {
  vt::Model m(variant);
  m.path.wave_number = 2.0964f;
  m.path.effective_height[0] = 10.0f;
  m.path.effective_height[1] = 20.0f;
  m.path.distance = 100000.0f;
  m.path.terrain_irregularity = 90.0f;
  m.path.reference_attenuation = 40.0f;
  m.control.climate = 5;
  m.control.variability_mode = 1;
  m.control.change_level = 5;
  return m;
}

struct ClimateCase {
  std::int32_t climate;
  float zt, zl, zc;
  float expected;
};

TEST(AVAR, EachClimateColumnInBroadcastMode) {
  // Zero deviates show the median rows; -1.28 the negative time sigma; 1.5 the
  // positive one (beyond the far-tail deviate 1.282 except in climates 2 and 4); a
  // confidence of -1 the situation variance.
  const ClimateCase cases[] = {
      {1, 0.0f, 0.0f, 0.0f, 39.52634f}, {1, -1.2816f, 0.0f, 0.0f, 45.55838f},
      {1, 1.5f, 0.0f, 0.0f, 32.81039f}, {1, 0.0f, 0.0f, -1.0f, 45.32287f},
      {2, 0.0f, 0.0f, 0.0f, 38.31643f}, {2, -1.2816f, 0.0f, 0.0f, 46.23942f},
      {2, 1.5f, 0.0f, 0.0f, 22.86729f}, {2, 0.0f, 0.0f, -1.0f, 44.11296f},
      {3, 0.0f, 0.0f, 0.0f, 37.27889f}, {3, -1.2816f, 0.0f, 0.0f, 44.00065f},
      {3, 1.5f, 0.0f, 0.0f, 27.10413f}, {3, 0.0f, 0.0f, -1.0f, 43.07541f},
      {4, 0.0f, 0.0f, 0.0f, 40.71221f}, {4, -1.2816f, 0.0f, 0.0f, 49.92026f},
      {4, 1.5f, 0.0f, 0.0f, 25.59742f}, {4, 0.0f, 0.0f, -1.0f, 46.50873f},
      {5, 0.0f, 0.0f, 0.0f, 38.31643f}, {5, -1.2816f, 0.0f, 0.0f, 45.56719f},
      {5, 1.5f, 0.0f, 0.0f, 25.36473f}, {5, 0.0f, 0.0f, -1.0f, 44.11296f},
      {6, 0.0f, 0.0f, 0.0f, 39.57480f}, {6, -1.2816f, 0.0f, 0.0f, 46.46831f},
      {6, 1.5f, 0.0f, 0.0f, 29.76868f}, {6, 0.0f, 0.0f, -1.0f, 45.37133f},
      {7, 0.0f, 0.0f, 0.0f, 37.16065f}, {7, -1.2816f, 0.0f, 0.0f, 47.34204f},
      {7, 1.5f, 0.0f, 0.0f, 25.21673f}, {7, 0.0f, 0.0f, -1.0f, 42.95717f},
  };
  for (const auto& c : cases) {
    vt::Model m = make_model();
    m.control.climate = c.climate;
    m.control.variability_mode = 3;
    EXPECT_NEAR(vt::AVAR(m, c.zt, c.zl, c.zc), c.expected, 3e-4f)
        << "climate " << c.climate << " zt " << c.zt << " zc " << c.zc;
    EXPECT_EQ(m.path.error_code, 0);
    EXPECT_EQ(m.control.climate, c.climate);
  }
}

struct ModeCase {
  std::int32_t variability_mode;
  float expected;
  float confidence_sigma;
};

TEST(AVAR, EveryStatisticsModeWithBothFlags) {
  // Deviates zt -1, zl 0.5, zc -0.8 in climate 5. With location variability off the
  // three modes 1 to 3 coincide, since they differ only in how Sl enters.
  const ModeCase cases[] = {
      {0, 48.32260f, 12.50771f},  {1, 52.94685f, 11.21605f},  {2, 54.30297f, 6.39447f},
      {3, 44.28143f, 6.18599f},   {10, 44.91510f, 8.24834f},  {11, 48.86594f, 6.11491f},
      {12, 48.86594f, 6.11491f},  {13, 48.86594f, 6.11491f},  {20, 47.18320f, 11.08346f},
      {21, 51.65568f, 9.60209f},  {22, 51.34733f, 2.69992f},  {23, 41.06085f, 2.16026f},
      {30, 43.01097f, 5.86817f},  {31, 45.53195f, 1.94742f},  {32, 45.53195f, 1.94742f},
      {33, 45.53195f, 1.94742f},
  };
  for (const auto& c : cases) {
    vt::Model m = make_model();
    m.control.variability_mode = c.variability_mode;
    EXPECT_NEAR(vt::AVAR(m, -1.0f, 0.5f, -0.8f), c.expected, 3e-4f)
        << "mode " << c.variability_mode;
    EXPECT_NEAR(m.control.confidence_sigma, c.confidence_sigma, 1e-4f)
        << "mode " << c.variability_mode;
    EXPECT_EQ(m.path.error_code, 0) << "mode " << c.variability_mode;
  }
}

TEST(AVAR, ZeroDeviatesGiveTheMedianAdjustmentInEveryMode) {
  for (std::int32_t mode : {0, 1, 2, 3}) {
    vt::Model m = make_model();
    m.control.variability_mode = mode;
    EXPECT_NEAR(vt::AVAR(m, 0.0f, 0.0f, 0.0f), 40.0f - 1.683567f, 1e-4f) << mode;
  }
}

TEST(AVAR, SingleMessageModeHearsOnlyTheConfidenceDeviate) {
  vt::Model m = make_model();
  m.control.variability_mode = 0;
  const float reference = vt::AVAR(m, 0.0f, 0.0f, -0.8f);
  // Out-of-range time and location deviates are replaced before the range check.
  EXPECT_EQ(vt::AVAR(m, 5.0f, -5.0f, -0.8f), reference);
  EXPECT_EQ(m.path.error_code, 0);
  EXPECT_NEAR(reference, 48.32260f, 3e-4f);
}

struct SubstitutionCase {
  std::int32_t climate;
  std::int32_t variability_mode;
  std::int32_t expected_climate;
  std::int32_t expected_mode;
  bool location_off;
  bool situation_base_off;
  std::int32_t expected_level;
};

TEST(AVAR, ImpossibleClimatesAndModesAreReplacedAtLevelTwo) {
  const SubstitutionCase cases[] = {
      {0, 1, 5, 1, false, false, 2},    // no climate
      {8, 1, 5, 1, false, false, 2},    // beyond the table
      {-3, 1, 5, 1, false, false, 2},
      {7, 1, 7, 1, false, false, 0},    // last column is valid
      {1, 11, 1, 1, true, false, 0},    // the point-to-point program's mode
      {5, 24, 5, 0, false, true, 2},    // 4 is not a mode; the flag stays
      {5, 14, 5, 0, true, false, 2},
      {5, 4, 5, 0, false, false, 2},
      {5, -1, 5, 0, false, false, 2},
      {5, 33, 5, 3, true, true, 0},
      {5, 43, 5, 0, true, true, 2},     // 43 - 20 - 10 = 13
  };
  for (const auto& c : cases) {
    vt::Model m = make_model();
    m.control.climate = c.climate;
    m.control.variability_mode = c.variability_mode;
    vt::AVAR(m, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(m.control.climate, c.expected_climate) << c.climate << "/" << c.variability_mode;
    EXPECT_EQ(m.variability.statistics_mode, c.expected_mode)
        << c.climate << "/" << c.variability_mode;
    EXPECT_EQ(m.variability.location_variability_off, c.location_off)
        << c.climate << "/" << c.variability_mode;
    EXPECT_EQ(m.variability.situation_base_off, c.situation_base_off)
        << c.climate << "/" << c.variability_mode;
    EXPECT_EQ(m.path.error_code, c.expected_level) << c.climate << "/" << c.variability_mode;
  }
}

TEST(AVAR, SubstitutedClimateComputesAsClimateFive) {
  vt::Model m = make_model();
  m.control.climate = 0;
  m.control.variability_mode = 3;
  EXPECT_NEAR(vt::AVAR(m, -1.2816f, 0.0f, 0.0f), 45.56719f, 3e-4f);
}

struct DeviateCheckCase {
  std::int32_t variability_mode;
  float zt, zl, zc;
  std::int32_t expected_level;
};

TEST(AVAR, DeviatesBeyondThreePointOneRaiseLevelOne) {
  const float just_over = std::nextafter(3.1f, 4.0f);
  const DeviateCheckCase cases[] = {
      {3, 3.1f, -3.1f, 3.1f, 0},       // exactly 3.1 passes
      {3, just_over, 0.0f, 0.0f, 1},
      {3, 0.0f, -just_over, 0.0f, 1},
      {3, 0.0f, 0.0f, just_over, 1},
      {1, 0.0f, 4.0f, 0.0f, 0},        // accidental: zl is replaced by zc
      {1, 0.0f, 0.0f, -4.0f, 1},       // ... which is then out of range
      {2, 0.0f, 4.0f, 0.0f, 0},        // mobile: zl is replaced by zt
      {2, -4.0f, 0.0f, 0.0f, 1},
      {0, 5.0f, 5.0f, 0.0f, 0},        // single-message: only zc counts
      {0, 0.0f, 0.0f, 3.2f, 1},
  };
  for (const auto& c : cases) {
    vt::Model m = make_model();
    m.control.variability_mode = c.variability_mode;
    vt::AVAR(m, c.zt, c.zl, c.zc);
    EXPECT_EQ(m.path.error_code, c.expected_level)
        << "mode " << c.variability_mode << " " << c.zt << " " << c.zl << " " << c.zc;
  }
}

TEST(AVAR, WarningLevelOnlyRises) {
  vt::Model m = make_model();
  m.path.error_code = 3;
  m.control.climate = 9;  // would raise level 2
  vt::AVAR(m, 4.0f, 0.0f, 0.0f);  // would raise level 1
  EXPECT_EQ(m.path.error_code, 3);

  vt::Model n = make_model();
  n.control.climate = 0;
  vt::AVAR(n, 0.0f, 0.0f, 0.0f);
  EXPECT_EQ(n.path.error_code, 2);
  vt::AVAR(n, 4.0f, 0.0f, 0.0f);
  EXPECT_EQ(n.path.error_code, 2);

  vt::Model p = make_model();
  p.path.error_code = 4;
  vt::AVAR(p, 0.0f, 0.0f, 0.0f);
  EXPECT_EQ(p.path.error_code, 4);
}

TEST(AVAR, ChangeLevelIsClearedAndZeroReusesTheCache) {
  vt::Model m = make_model();
  const float first = vt::AVAR(m, -1.0f, 0.0f, 0.0f);
  EXPECT_EQ(m.control.change_level, 0);
  // Without a raised level a new distance is not seen.
  m.path.distance = 300000.0f;
  EXPECT_EQ(vt::AVAR(m, -1.0f, 0.0f, 0.0f), first);
  // Level 1 picks it up.
  m.control.change_level = 1;
  const float moved = vt::AVAR(m, -1.0f, 0.0f, 0.0f);
  EXPECT_NE(moved, first);
  EXPECT_EQ(m.control.change_level, 0);
  vt::Model fresh = make_model();
  fresh.path.distance = 300000.0f;
  EXPECT_EQ(vt::AVAR(fresh, -1.0f, 0.0f, 0.0f), moved);
}

TEST(AVAR, ChangeLevelAboveFiveStartsAtTheClimate) {
  vt::Model m = make_model();
  m.control.change_level = 9;
  m.control.climate = 0;
  vt::AVAR(m, 0.0f, 0.0f, 0.0f);
  EXPECT_EQ(m.control.climate, 5);
  EXPECT_EQ(m.path.error_code, 2);
  EXPECT_EQ(m.control.change_level, 0);
}

TEST(AVAR, ChangeLevelBelowZeroSkipsTheSetUp) {
  vt::Model m = make_model();
  const float first = vt::AVAR(m, -1.0f, 0.0f, 0.0f);
  m.path.distance = 300000.0f;
  m.control.change_level = -2;
  EXPECT_EQ(vt::AVAR(m, -1.0f, 0.0f, 0.0f), first);
  EXPECT_EQ(m.control.change_level, -2);
}

TEST(AVAR, EachLevelRedoesItselfAndTheLevelsBelowOnly) {
  // After a full set-up in climate 5, mode 1, change the inputs of every level, then
  // redo from one level down: the inputs of the higher levels are not read again.
  for (std::int32_t level = 1; level <= 5; ++level) {
    vt::Model m = make_model();
    vt::AVAR(m, 0.0f, 0.0f, 0.0f);
    const vt::VariabilityState before = m.variability;
    m.control.climate = 7;
    m.control.variability_mode = 23;
    m.path.wave_number = 20.0f;
    m.path.effective_height[0] = 100.0f;
    m.path.distance = 300000.0f;
    m.control.change_level = level;
    vt::AVAR(m, 0.0f, 0.0f, 0.0f);
    const vt::VariabilityState& after = m.variability;
    SCOPED_TRACE(level);
    EXPECT_EQ(after.climate.median_c2 != before.climate.median_c2, level >= 5);
    EXPECT_EQ(after.statistics_mode != before.statistics_mode, level >= 4);
    EXPECT_EQ(after.situation_base_off != before.situation_base_off, level >= 4);
    EXPECT_EQ(after.frequency_factor_pos != before.frequency_factor_pos, level >= 3);
    EXPECT_EQ(after.distance_scale != before.distance_scale, level >= 2);
    EXPECT_NE(after.effective_distance, before.effective_distance);
    EXPECT_NE(after.sigma_location, before.sigma_location);
  }
}

TEST(AVAR, ClimateChangeWithoutLevelFiveKeepsTheOldClimate) {
  vt::Model m = make_model();
  m.control.variability_mode = 3;
  vt::AVAR(m, 0.0f, 0.0f, 0.0f);
  m.control.climate = 4;
  m.control.change_level = 2;
  // Still climate 5's median and time sigma.
  EXPECT_NEAR(vt::AVAR(m, -1.2816f, 0.0f, 0.0f), 45.56719f, 3e-4f);
  m.control.change_level = 5;
  EXPECT_NEAR(vt::AVAR(m, -1.2816f, 0.0f, 0.0f), 49.92026f, 3e-4f);
}

TEST(AVAR, DistanceScaleJoinsBothEffectiveDistanceFormulas) {
  vt::Model m = make_model();
  vt::AVAR(m, 0.0f, 0.0f, 0.0f);
  const float scale = m.variability.distance_scale;
  // sqrt(18e6 * 10) + sqrt(18e6 * 20) + (575.7e12 / 2.0964)^(1/3)
  EXPECT_NEAR(scale, 97389.198f, 0.016f);

  m.path.distance = scale;
  m.control.change_level = 1;
  vt::AVAR(m, 0.0f, 0.0f, 0.0f);
  EXPECT_NEAR(m.variability.effective_distance, 130000.0f, 0.016f);

  // Below it the path is stretched, above it the excess is added one to one.
  m.path.distance = 0.5f * scale;
  m.control.change_level = 1;
  vt::AVAR(m, 0.0f, 0.0f, 0.0f);
  EXPECT_NEAR(m.variability.effective_distance, 65000.0f, 0.01f);
  m.path.distance = scale + 10000.0f;
  m.control.change_level = 1;
  vt::AVAR(m, 0.0f, 0.0f, 0.0f);
  EXPECT_NEAR(m.variability.effective_distance, 140000.0f, 0.02f);
}

TEST(AVAR, LinkpredOneThirdExponentLowersTheDistanceScale) {
  vt::Model standard = make_model(Variant::standard);
  vt::Model linkpred = make_model(Variant::linkpred);
  vt::AVAR(standard, 0.0f, 0.0f, 0.0f);
  vt::AVAR(linkpred, 0.0f, 0.0f, 0.0f);
  // (575.7e12 / 2.0964)^e for e = 0.333333343 and e = 0.333333313: 0.064 m apart.
  EXPECT_NEAR(standard.variability.distance_scale, 97389.198f, 0.016f);
  EXPECT_NEAR(linkpred.variability.distance_scale, 97389.133f, 0.016f);
  EXPECT_LT(linkpred.variability.distance_scale, standard.variability.distance_scale);
}

// Evaluation alone, on kept values set by hand: accidental mode, no location
// variability, no situation variance, median adjustment 0.
vt::Model hand_set_model() {
  vt::Model m = make_model();
  vt::AVAR(m, 0.0f, 0.0f, 0.0f);  // loads climate 5: tail_deviate 1.282
  m.control.change_level = 0;
  m.variability.statistics_mode = 1;
  m.variability.median_adjustment = 0.0f;
  m.variability.sigma_time_neg = 5.0f;
  m.variability.sigma_time_pos = 4.0f;
  m.variability.sigma_time_tail = 6.0f;
  m.variability.tail_coefficient = (4.0f - 6.0f) * 1.282f;
  m.variability.sigma_location = 0.0f;
  m.variability.situation_variance_base = 0.0f;
  return m;
}

struct TailCase {
  float zt;
  float expected;
  const char* why;
};

TEST(AVAR, TimeSigmaBySideAndFarTail) {
  const TailCase cases[] = {
      {-1.0f, 40.0f + 5.0f, "negative deviate: sigma_time_neg"},
      {0.0f, 40.0f, "zero: sigma_time_pos, no shift"},
      {1.0f, 40.0f - 4.0f, "below the tail deviate: sigma_time_pos"},
      {1.282f, 40.0f - 4.0f * 1.282f, "exactly the tail deviate: sigma_time_pos"},
      {2.5f, 40.0f - (6.0f * 2.5f - 2.0f * 1.282f), "far tail: 6 + (4 - 6) 1.282 / 2.5"},
  };
  for (const auto& c : cases) {
    vt::Model m = hand_set_model();
    EXPECT_NEAR(vt::AVAR(m, c.zt, 0.0f, 0.0f), c.expected, 2e-5f) << c.why;
  }
  // With a tail coefficient of 0 the far tail is sigma_time_tail itself, which shows
  // on which side of the comparison the tail deviate falls.
  {
    vt::Model t = hand_set_model();
    t.variability.tail_coefficient = 0.0f;
    EXPECT_NEAR(vt::AVAR(t, 1.282f, 0.0f, 0.0f), 40.0f - 4.0f * 1.282f, 2e-5f);
    const float beyond = std::nextafter(1.282f, 2.0f);
    EXPECT_NEAR(vt::AVAR(t, beyond, 0.0f, 0.0f), 40.0f - 6.0f * beyond, 2e-5f);
  }
  // The far-tail rule joins continuously at the tail deviate.
  vt::Model m = hand_set_model();
  const float at = vt::AVAR(m, 1.282f, 0.0f, 0.0f);
  const float beyond = vt::AVAR(m, std::nextafter(1.282f, 2.0f), 0.0f, 0.0f);
  EXPECT_NEAR(beyond, at, 1e-5f);
}

TEST(AVAR, ClimateFourNeverReachesTheFarTail) {
  vt::Model m = make_model();
  m.control.climate = 4;  // tail_deviate 20
  m.control.variability_mode = 13;
  vt::AVAR(m, 0.0f, 0.0f, 0.0f);
  EXPECT_EQ(m.variability.climate.tail_deviate, 20.0f);
  // Climate 4's tail ratio of 1 would hide the rule; make the far tail visible.
  m.variability.sigma_time_tail = 99.0f;
  m.variability.tail_coefficient = 0.0f;
  m.path.reference_attenuation = 100.0f;
  const float sigma = m.variability.sigma_time_pos;
  const float median = m.path.reference_attenuation - m.variability.median_adjustment;
  EXPECT_NEAR(vt::AVAR(m, 4.75f, 0.0f, 0.0f), median - 4.75f * sigma, 1e-4f);
}

struct CompressionCase {
  float median_offset;
  float expected;
};

TEST(AVAR, GainsOverFreeSpaceAreCompressed) {
  // A (29 - A) / (29 - 10 A) for negative A.
  const CompressionCase cases[] = {
      {-10.0f, -390.0f / 129.0f},  // about -3.02
      {-1.0f, -30.0f / 39.0f},     // about -0.769
      {-100.0f, -12900.0f / 1029.0f},
      {0.0f, 0.0f},
      {2.0f, 2.0f},  // losses pass unchanged
  };
  for (const auto& c : cases) {
    vt::Model m = hand_set_model();
    m.path.reference_attenuation = c.median_offset;
    EXPECT_NEAR(vt::AVAR(m, 0.0f, 0.0f, 0.0f), c.expected, 1e-5f) << c.median_offset;
  }
}

TEST(AVAR, ConfidenceSigmaComesFromTheLastCall) {
  vt::Model m = hand_set_model();
  m.variability.situation_variance_base = 9.0f;
  vt::AVAR(m, 0.0f, 0.0f, 0.0f);
  EXPECT_NEAR(m.control.confidence_sigma, 3.0f, 1e-6f);
  // zt -1, zc 1: V = 9 + 25 / 8.8
  const float result = vt::AVAR(m, -1.0f, 0.0f, 1.0f);
  const float sigma = std::sqrt(9.0f + 25.0f / 8.8f);
  EXPECT_NEAR(m.control.confidence_sigma, sigma, 1e-5f);
  EXPECT_NEAR(result, 40.0f + 5.0f - sigma, 1e-4f);
}

}  // namespace
