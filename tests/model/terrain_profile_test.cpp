// Horizons, least-squares lines, terrain irregularity and rank selection on terrain
// profiles.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "vt/model.hpp"

namespace {

using fixtures::make_profile;

std::vector<float> flat(int intervals, float height = 0.0f) {
  return std::vector<float>(static_cast<std::size_t>(intervals) + 1, height);
}

// Curvature of the effective earth for a surface refractivity of 301 N-units.
constexpr float kCurvature = 1.1775e-7f;

// ---------------------------------------------------------------------------------
// HZNS

class HorizonTest : public ::testing::Test {
 protected:
  // Sets the path fields HZNS reads and runs it on the profile.
  void run(const std::vector<float>& profile, float h1, float h2) {
    model.path.antenna_height[0] = h1;
    model.path.antenna_height[1] = h2;
    model.path.effective_curvature = kCurvature;
    model.path.distance = profile[0] * profile[1];
    vt::HZNS(model, profile.data());
  }
  vt::Model model{vt::Variant::standard};
};

TEST_F(HorizonTest, ShortFlatPathSeesAcrossOnTheDirectRay) {
  // 10 km: the bulge at mid-path, 0.5 x curvature x (5 km)^2 = 1.5 m, stays under the
  // 10 m antennas, so no point rises above the direct ray.
  const auto profile = make_profile(1000.0f, flat(10));
  run(profile, 10.0f, 10.0f);
  const double direct_ray = -0.5 * kCurvature * 10000.0;
  for (int j = 0; j < 2; ++j) {
    EXPECT_EQ(model.path.horizon_distance[j], 10000.0f) << "terminal " << j;
    EXPECT_NEAR(model.path.horizon_elevation[j], direct_ray, 1e-9) << "terminal " << j;
  }
}

TEST_F(HorizonTest, LongFlatPathHasTheEarthsBulgeAsHorizon) {
  // 100 km: the smooth-earth horizon of a 10 m antenna, sqrt(2 x 10 / curvature), is
  // 13.03 km; the nearest profile point, 13 km, grazes the ray, whose angle is the
  // elevation of that point below the tangent plane.
  const auto profile = make_profile(1000.0f, flat(100));
  run(profile, 10.0f, 10.0f);
  const double angle = -10.0 / 13000.0 - 0.5 * kCurvature * 13000.0;
  for (int j = 0; j < 2; ++j) {
    EXPECT_EQ(model.path.horizon_distance[j], 13000.0f) << "terminal " << j;
    EXPECT_NEAR(model.path.horizon_elevation[j], angle, 1e-8) << "terminal " << j;
  }
}

TEST_F(HorizonTest, OneIntervalSetsOnlyTheDirectRay) {
  // No interior point: the ray from 10 m above 0 to 20 m above 50 over 5 km, less the
  // earth's bulge, and both horizons at the full distance.
  const auto profile = make_profile(5000.0f, {0.0f, 50.0f});
  run(profile, 10.0f, 20.0f);
  const double slope = (70.0 - 10.0) / 5000.0;
  const double bulge = 0.5 * kCurvature * 5000.0;
  EXPECT_EQ(model.path.horizon_distance[0], 5000.0f);
  EXPECT_EQ(model.path.horizon_distance[1], 5000.0f);
  EXPECT_NEAR(model.path.horizon_elevation[0], slope - bulge, 1e-9);
  EXPECT_NEAR(model.path.horizon_elevation[1], -bulge - slope, 1e-9);
}

TEST_F(HorizonTest, SingleObstacleIsBothHorizons) {
  auto elevations = flat(10);
  elevations[5] = 500.0f;
  const auto profile = make_profile(1000.0f, elevations);
  run(profile, 10.0f, 10.0f);
  const double angle = 490.0 / 5000.0 - 0.5 * kCurvature * 5000.0;
  for (int j = 0; j < 2; ++j) {
    EXPECT_EQ(model.path.horizon_distance[j], 5000.0f) << "terminal " << j;
    EXPECT_NEAR(model.path.horizon_elevation[j], angle, 1e-7) << "terminal " << j;
  }
}

TEST_F(HorizonTest, HorizonIsThePointOfGreatestElevationAngle) {
  // From terminal 1, the 400 m peak at 7 km (angle 0.056) beats the 100 m knoll at
  // 2 km (0.045) although the knoll obstructs first; from terminal 2 the peak at 3 km
  // (0.13) beats the knoll at 8 km (0.011).
  auto elevations = flat(10);
  elevations[2] = 100.0f;
  elevations[7] = 400.0f;
  const auto profile = make_profile(1000.0f, elevations);
  run(profile, 10.0f, 10.0f);
  EXPECT_EQ(model.path.horizon_distance[0], 7000.0f);
  EXPECT_EQ(model.path.horizon_distance[1], 3000.0f);
  EXPECT_NEAR(model.path.horizon_elevation[0], 390.0 / 7000.0 - 0.5 * kCurvature * 7000.0,
              1e-7);
  EXPECT_NEAR(model.path.horizon_elevation[1], 390.0 / 3000.0 - 0.5 * kCurvature * 3000.0,
              1e-7);
}

TEST_F(HorizonTest, DistancesAreRunningSumsOfTheInterval) {
  // Seven intervals of 10 km / 7 = 1428.5714 m, obstacle at point 4. Terminal 2's
  // distance is 10 000 m less the interval four times, each difference rounded:
  // 4285.71484375, whereas 10 000 - 4 x 1428.5714 would be 4285.71435546875.
  auto elevations = flat(7);
  elevations[4] = 300.0f;
  const float interval = 10000.0f / 7.0f;
  const auto profile = make_profile(interval, elevations);
  run(profile, 10.0f, 10.0f);
  ASSERT_EQ(model.path.distance, 10000.0f);
  EXPECT_EQ(model.path.horizon_distance[0], 5714.28564453125f);
  EXPECT_EQ(model.path.horizon_distance[1], 4285.71484375f);
}

// ---------------------------------------------------------------------------------
// ZLSQ1

// Least-squares line through points first..last of the elevations with half weight at
// the two end points, by the normal equations in double precision; returns its heights
// at point 0 and at point xn.
void reference_line(const std::vector<float>& z, int first, int last, double xn, double& z0,
                    double& zn) {
  double sw = 0, sx = 0, sxx = 0, sy = 0, sxy = 0;
  for (int k = first; k <= last; ++k) {
    const double w = (k == first || k == last) ? 0.5 : 1.0;
    sw += w;
    sx += w * k;
    sxx += w * k * k;
    sy += w * z[static_cast<std::size_t>(k)];
    sxy += w * k * z[static_cast<std::size_t>(k)];
  }
  const double slope = (sw * sxy - sx * sy) / (sw * sxx - sx * sx);
  const double intercept = (sy - slope * sx) / sw;
  z0 = intercept;
  zn = intercept + slope * xn;
}

TEST(ZLSQ1, StraightLineIsReturnedWhateverTheStretch) {
  // Heights 100 + 3k over ten intervals of 50 m: 100 at point 0, 130 at point 10.
  std::vector<float> elevations;
  for (int k = 0; k <= 10; ++k) elevations.push_back(100.0f + 3.0f * static_cast<float>(k));
  const auto profile = make_profile(50.0f, elevations);
  const struct {
    float x1, x2;
  } stretches[] = {{0.0f, 500.0f}, {120.0f, 380.0f}, {260.0f, 270.0f},
                   {250.0f, 250.0f}, {0.0f, 0.0f},   {500.0f, 500.0f}};
  for (const auto& s : stretches) {
    float z0 = 0.0f, zn = 0.0f;
    vt::ZLSQ1(profile.data(), s.x1, s.x2, z0, zn);
    EXPECT_NEAR(z0, 100.0f, 1e-4f) << s.x1 << " .. " << s.x2;
    EXPECT_NEAR(zn, 130.0f, 1e-4f) << s.x1 << " .. " << s.x2;
  }
}

TEST(ZLSQ1, StretchSelectsAndWidensThePointsItFits) {
  // Uneven heights, so that every choice of points gives another line.
  const std::vector<float> elevations = {3.0f, 11.0f, 4.0f, 20.0f, 9.0f, 15.0f,
                                         2.0f, 18.0f, 7.0f, 25.0f, 6.0f};
  const float interval = 100.0f;
  const auto profile = make_profile(interval, elevations);
  const struct {
    float x1, x2;
    int first, last;
    const char* why;
  } cases[] = {
      {150.0f, 620.0f, 1, 7, "points at or before x1 and at or after x2"},
      {-80.0f, 1300.0f, 0, 10, "limits outside the profile take the end points"},
      {320.0f, 370.0f, 3, 4, "both limits inside one interval: its two bounding points"},
      {500.0f, 500.0f, 4, 6, "both limits at point 5: points 4 to 6"},
      {0.0f, 0.0f, 0, 1, "both at the first point: the first two points"},
      {1000.0f, 1000.0f, 9, 10, "both at the last point: the last two points"},
  };
  for (const auto& c : cases) {
    float z0 = 0.0f, zn = 0.0f;
    vt::ZLSQ1(profile.data(), c.x1, c.x2, z0, zn);
    double e0 = 0.0, en = 0.0;
    reference_line(elevations, c.first, c.last, 10.0, e0, en);
    EXPECT_NEAR(z0, e0, 2e-4) << c.why;
    EXPECT_NEAR(zn, en, 2e-4) << c.why;
  }
}

TEST(ZLSQ1, UndefinedLimitsGiveAnUndefinedLine) {
  const auto profile = make_profile(100.0f, {3.0f, 11.0f, 4.0f, 20.0f, 9.0f});
  const struct {
    float x1, x2;
  } cases[] = {{NAN, 300.0f}, {100.0f, NAN}, {NAN, NAN}};
  for (const auto& c : cases) {
    float z0 = 0.0f, zn = 0.0f;
    vt::ZLSQ1(profile.data(), c.x1, c.x2, z0, zn);
    EXPECT_TRUE(std::isnan(z0)) << c.x1 << " .. " << c.x2;
    EXPECT_TRUE(std::isnan(zn)) << c.x1 << " .. " << c.x2;
  }
}

// ---------------------------------------------------------------------------------
// DLTHX

// A tent: 0 at the ends, h at the middle point, straight in between.
std::vector<float> tent(int intervals, float h) {
  std::vector<float> z;
  const float half = static_cast<float>(intervals) / 2.0f;
  for (int k = 0; k <= intervals; ++k) {
    z.push_back(h * (1.0f - std::fabs(static_cast<float>(k) - half) / half));
  }
  return z;
}

// The scaling of a stretch of the given length in metres up to the full irregularity.
double short_stretch_factor(double length) { return 1.0 - 0.8 * std::exp(-length / 50000.0); }

TEST(DLTHX, StretchesShorterThanTwoIntervalsMeasureNothing) {
  const auto one_interval = make_profile(100.0f, {0.0f, 80.0f});
  EXPECT_EQ(vt::DLTHX(one_interval.data(), 0.0f, 100.0f), 0.0f);
  const auto profile = make_profile(100.0f, tent(2, 100.0f));
  EXPECT_EQ(vt::DLTHX(profile.data(), 0.0f, 190.0f), 0.0f);  // 1.9 intervals
}

TEST(DLTHX, InterdecileRangeOfATent) {
  // A symmetric tent has no trend, so the result is the ka-th largest minus the ka-th
  // smallest sample of the tent h (1 - |j - c| / c), j = 0 .. n - 1, c = (n - 1) / 2,
  // scaled for the stretch length. The ranks are counted by hand:
  //   2 intervals:   ka 4,  n 35 (c 17):   15/17 h - 1/17 h      = 14/17 h
  //   100 intervals: ka 10, n 95 (c 47):   42/47 h - 4/47 h      = 38/47 h
  //   600 intervals: ka 25 (limited), n 245 (c 122): 110/122 h - 12/122 h = 98/122 h
  const float h = 100.0f;
  const float interval = 100.0f;
  const struct {
    int intervals;
    double fraction;
  } cases[] = {{2, 14.0 / 17.0}, {100, 38.0 / 47.0}, {600, 98.0 / 122.0}};
  for (const auto& c : cases) {
    const auto profile = make_profile(interval, tent(c.intervals, h));
    const float length = static_cast<float>(c.intervals) * interval;
    const double expected = c.fraction * h / short_stretch_factor(length);
    EXPECT_NEAR(vt::DLTHX(profile.data(), 0.0f, length), expected, 1e-4 * expected)
        << c.intervals << " intervals";
  }
}

TEST(DLTHX, StretchInsideTheProfileSamplesBetweenPoints) {
  // Twenty intervals, a tent of 100 m from point 5 to point 15 and flat ground around
  // it; the stretch 5.5 .. 14.5 intervals gives 35 samples at 5.5 + 9 j / 34, valued
  // h (1 - 9 |j - 17| / 170): 4th largest 152/170 h, 4th smallest 26/170 h.
  std::vector<float> elevations = flat(20);
  for (int k = 5; k <= 15; ++k) {
    elevations[static_cast<std::size_t>(k)] =
        100.0f * (1.0f - std::fabs(static_cast<float>(k) - 10.0f) / 5.0f);
  }
  const auto profile = make_profile(100.0f, elevations);
  const double expected = 126.0 / 170.0 * 100.0 / short_stretch_factor(900.0);
  EXPECT_NEAR(vt::DLTHX(profile.data(), 550.0f, 1450.0f), expected, 1e-4 * expected);
}

// Single-precision rounding of heights near 1000 m, enlarged up to five times by the
// short-stretch scaling, leaves a few hundredths of a metre on an even slope; any
// trend left in, or a height read from outside the profile, leaves metres.
constexpr float kRoundingOfASlope = 0.05f;

TEST(DLTHX, EvenSlopeHasNoIrregularity) {
  std::vector<float> elevations;
  for (int k = 0; k <= 100; ++k) elevations.push_back(1000.0f + 5.0f * static_cast<float>(k));
  const auto profile = make_profile(100.0f, elevations);
  EXPECT_NEAR(vt::DLTHX(profile.data(), 150.0f, 9850.0f), 0.0f, kRoundingOfASlope);
  EXPECT_NEAR(vt::DLTHX(profile.data(), 0.0f, 10000.0f), 0.0f, kRoundingOfASlope);
}

TEST(DLTHX, StretchBeyondTheEndsContinuesTheEndIntervals) {
  // A foreground limit below 0 (a negative antenna height) or past the far end: the
  // samples outside the profile continue the slope of the end interval instead of
  // reading the interval length or the count as heights. On an even slope that keeps
  // the irregularity at 0.
  std::vector<float> elevations;
  for (int k = 0; k <= 20; ++k) elevations.push_back(1000.0f + 5.0f * static_cast<float>(k));
  const auto profile = make_profile(100.0f, elevations);
  EXPECT_NEAR(vt::DLTHX(profile.data(), -150.0f, 1900.0f), 0.0f, kRoundingOfASlope);
  EXPECT_NEAR(vt::DLTHX(profile.data(), -450.0f, 2300.0f), 0.0f, kRoundingOfASlope);
  EXPECT_NEAR(vt::DLTHX(profile.data(), 2100.0f, 2600.0f), 0.0f, kRoundingOfASlope);
}

TEST(DLTHX, UndefinedLimitsGiveAnUndefinedIrregularity) {
  const auto profile = make_profile(100.0f, tent(20, 100.0f));
  EXPECT_TRUE(std::isnan(vt::DLTHX(profile.data(), NAN, 1500.0f)));
  EXPECT_TRUE(std::isnan(vt::DLTHX(profile.data(), 200.0f, NAN)));
}

// ---------------------------------------------------------------------------------
// QTILE

TEST(QTILE, RanksCountFromTheLargestAndAreLimitedToTheArray) {
  const struct {
    std::int32_t rank;
    float expected;
  } cases[] = {{0, 9.0f},  {1, 9.0f}, {2, 7.0f}, {3, 5.0f},
               {5, 1.0f},  {10, 1.0f}, {-4, 9.0f}};
  for (const auto& c : cases) {
    float a[] = {3.0f, 9.0f, 1.0f, 7.0f, 5.0f};
    EXPECT_EQ(vt::QTILE(5, a, c.rank), c.expected) << "rank " << c.rank;
  }
}

TEST(QTILE, EqualValuesAreNotExchanged) {
  // +0 and -0 compare equal; any exchange would show in the sign bits.
  float a[] = {0.0f, -0.0f, 0.0f, -0.0f, -0.0f, 0.0f};
  float before[6];
  std::memcpy(before, a, sizeof a);
  for (std::int32_t rank = 0; rank <= 7; ++rank) {
    EXPECT_EQ(vt::QTILE(6, a, rank), 0.0f);
    EXPECT_EQ(std::memcmp(a, before, sizeof a), 0) << "rank " << rank;
  }
}

TEST(QTILE, SelectsAndPartitionsLikeASort) {
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> small_values(0, 9);  // many ties
  std::uniform_real_distribution<float> values(-100.0f, 100.0f);
  for (int trial = 0; trial < 300; ++trial) {
    const int n = 1 + trial % 40;
    std::vector<float> original(static_cast<std::size_t>(n));
    for (auto& v : original) {
      v = trial % 2 == 0 ? static_cast<float>(small_values(random)) : values(random);
    }
    std::vector<float> sorted = original;
    std::sort(sorted.begin(), sorted.end(), std::greater<float>());
    for (int k = 1; k <= n; ++k) {
      std::vector<float> a = original;
      const float q = vt::QTILE(n, a.data(), k);
      ASSERT_EQ(q, sorted[static_cast<std::size_t>(k - 1)]) << "n " << n << " k " << k;
      ASSERT_EQ(a[static_cast<std::size_t>(k - 1)], q);
      for (int p = 0; p < k - 1; ++p) ASSERT_GE(a[static_cast<std::size_t>(p)], q);
      for (int p = k; p < n; ++p) ASSERT_LE(a[static_cast<std::size_t>(p)], q);
      std::vector<float> after = a;
      std::sort(after.begin(), after.end(), std::greater<float>());
      ASSERT_EQ(after, sorted) << "values lost or duplicated";
    }
  }
}

TEST(QTILE, TwoRanksGiveTheSameValuesInEitherOrder) {
  const std::vector<float> original = {4.0f, -2.0f, 8.0f, 8.0f, 0.5f, 3.0f, -7.0f,
                                       6.0f, 1.0f,  2.0f, 9.0f, -1.0f};
  std::vector<float> a = original;
  const float upper_first = vt::QTILE(12, a.data(), 3);
  const float lower_second = vt::QTILE(12, a.data(), 10);
  std::vector<float> b = original;
  const float lower_first = vt::QTILE(12, b.data(), 10);
  const float upper_second = vt::QTILE(12, b.data(), 3);
  EXPECT_EQ(upper_first, 8.0f);
  EXPECT_EQ(lower_second, -1.0f);
  EXPECT_EQ(upper_second, upper_first);
  EXPECT_EQ(lower_first, lower_second);
}

TEST(QTILE, EmptyArrayHasNoRank) {
  float a[1] = {5.0f};
  EXPECT_TRUE(std::isnan(vt::QTILE(0, a, 1)));
  EXPECT_EQ(a[0], 5.0f);
}

}  // namespace
