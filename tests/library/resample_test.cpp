// Measured profiles resampled to an even spacing: worked interpolations, the interval
// count at whole ratios, the default spacing, and what is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <string>
#include <vector>

#include "vtprop/resample.hpp"

namespace {

// Runs resample_profile and interval_count against tables of worked numbers. One table gives
// inputs with the exact profile expected, the other gives inputs that must throw, with the status
// and argument the error has to carry. Each table feeds its own parameterized test, and a plain
// test between them pins down how a ratio within rounding error of a whole number is counted.
struct ResampleCase {
  const char* why;
  std::vector<double> distance_km, height_m;
  // Left empty, it asks for the default spacing, the median interval of the data.
  std::optional<double> spacing_m;
  std::vector<float> expected_m;
  // Can be smaller than the spacing asked for, since the length is divided into whole intervals:
  // 120 m at 50 m comes out at 40 m.
  float expected_spacing_m;
};

class Resample : public ::testing::TestWithParam<ResampleCase> {};

TEST_P(Resample, InterpolatesLinearlyAtEvenlySpacedPoints) {
  const ResampleCase& c = GetParam();
  const vtprop::Profile p = vtprop::resample_profile(c.distance_km, c.height_m, c.spacing_m);
  EXPECT_FLOAT_EQ(p.spacing_m, c.expected_spacing_m);
  // Stops on a wrong count, because the loop reads the result by the index of the expected list.
  ASSERT_EQ(p.elevation_m.size(), c.expected_m.size());
  for (std::size_t k = 0; k < c.expected_m.size(); ++k) {
    EXPECT_FLOAT_EQ(p.elevation_m[k], c.expected_m[k]) << "point " << k;
  }
}

// The case coarser than the data shows that points are sampled, not averaged: at 0, 100 and 200 m
// the heights are 0, 7 and 4, and the 5 and 9 between them drop out. Tests are named by index
// because a test name cannot hold the spaces of the descriptions, so a case inserted in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Resample,
    ::testing::Values(
        // At 50 m: 40 + (12 - 40) * 20 / 70 = 32.
        ResampleCase{"uneven points", {0.0, 0.03, 0.1}, {10.0, 40.0, 12.0}, 50.0, {10.0f, 32.0f, 12.0f}, 50.0f},
        // L = 120 m, s = 50 m: ceil(2.4) = 3 intervals of 40 m.
        ResampleCase{"a spacing that does not divide the length", {0.0, 0.04, 0.08, 0.12},
                     {1.0, 2.0, 4.0, 8.0}, 50.0, {1.0f, 2.0f, 4.0f, 8.0f}, 40.0f},
        ResampleCase{"coarser than the data", {0.0, 0.05, 0.1, 0.15, 0.2}, {0.0, 5.0, 7.0, 9.0, 4.0},
                     100.0, {0.0f, 7.0f, 4.0f}, 100.0f},
        ResampleCase{"a profile not starting at 0 km", {1.0, 1.05, 1.1}, {3.0, 6.0, 9.0}, 50.0,
                     {3.0f, 6.0f, 9.0f}, 50.0f},
        // Intervals 50, 50, 50, 450 m: the median 50 m, not the widest gap; h = 2 d.
        ResampleCase{"default: the median interval, one wide gap", {0.0, 0.05, 0.1, 0.15, 0.6},
                     {0.0, 100.0, 200.0, 300.0, 1200.0}, std::nullopt,
                     {0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200}, 50.0f},
        // Intervals 40 and 60 m: an even count, the median is their mean, 50 m.
        ResampleCase{"default: an even count of intervals", {0.0, 0.04, 0.1}, {0.0, 4.0, 10.0},
                     std::nullopt, {0.0f, 5.0f, 10.0f}, 50.0f}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Resample, AWholeRatioIsNotRoundedUp) {
  // 8.05 km / 50 m is 161 although 8.05 * 1000 / 50 computes as 161.00000000000003.
  EXPECT_EQ(vtprop::interval_count(8.05 * 1000.0, 50.0), 161u);
  EXPECT_EQ(vtprop::interval_count(120.0, 50.0), 3u);
  // A length shorter than the spacing still gives one interval, here from a ratio of 0.1.
  EXPECT_EQ(vtprop::interval_count(10.0, 100.0), 1u);
  // Within 1e-9 of a whole ratio, on either side, it is that number; beyond, the next.
  struct Near {
    double ratio;
    std::size_t intervals;
  };
  // Only the ratios just above 1000 show the tolerance at work: 0.9e-9 over stays 1000, while
  // 1.1e-9 over becomes 1001. Below 1000, rounding up gives the same answer with or without it.
  for (const Near n : {Near{1000.0 + 0.75e-9, 1000}, Near{1000.0 + 0.9e-9, 1000},
                       Near{1000.0 + 1.1e-9, 1001}, Near{1000.0 - 0.9e-9, 1000},
                       Near{1000.0 - 1.1e-9, 1000}, Near{999.5, 1000}}) {
    // Multiplying by 25 makes a length whose ratio to the spacing is n.ratio again, with an error
    // far below the 0.1e-9 margins. Seventeen digits are printed because the default six would
    // show most of these ratios as 1000.
    EXPECT_EQ(vtprop::interval_count(n.ratio * 25.0, 25.0), n.intervals)
        << std::setprecision(17) << n.ratio;
  }
  // The same ratio through the whole function: 161 points from 0 to 8 km, then 8.05 written out so
  // that the length is exactly that double. The 161 intervals need 162 points; rounding up would
  // give 163.
  std::vector<double> distance;
  for (int i = 0; i <= 160; ++i) distance.push_back(i * 0.05);
  distance.push_back(8.05);
  const vtprop::Profile p = vtprop::resample_profile(distance, std::vector<double>(162, 0.0), 50.0);
  EXPECT_EQ(p.elevation_m.size(), 162u);
}

struct RefusedCase {
  const char* why;
  std::vector<double> distance_km, height_m;
  std::optional<double> spacing_m;
  vtprop::Status status;
  const char* argument;
};

class ResampleRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ResampleRefuses, NamingTheArgument) {
  const RefusedCase& c = GetParam();
  try {
    vtprop::resample_profile(c.distance_km, c.height_m, c.spacing_m);
    // Reached only when nothing was thrown. FAIL records the failure and returns; it does not
    // throw into the handler below.
    FAIL() << "accepted";
  } catch (const vtprop::Error& e) {
    EXPECT_EQ(e.status(), c.status) << e.what();
    EXPECT_EQ(e.argument(), c.argument) << e.what();
  }
}

// Every ordering comparison with NaN is false, so a check that only looks for a distance not above
// the last, or a spacing not above zero, can let it through. Hence a NaN case for each input.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// In the last case the gaps are 1 mm, 1 mm and about 10 000 km, so the default median is 1 mm and
// the count would be 1e10. The error names spacing_m although the caller gave none.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResampleRefuses,
    ::testing::Values(
        RefusedCase{"one point", {0.0}, {1.0}, 50.0, vtprop::Status::too_few_points, "distance_km"},
        RefusedCase{"heights and distances differ in number", {0.0, 0.1}, {1.0}, 50.0,
                    vtprop::Status::invalid_argument, "height_m"},
        RefusedCase{"a repeated distance", {0.0, 0.05, 0.05, 0.1}, {0, 0, 0, 0}, 50.0,
                    vtprop::Status::invalid_argument, "distance_km"},
        RefusedCase{"a distance going back", {0.0, 0.1, 0.05}, {0, 0, 0}, 50.0,
                    vtprop::Status::invalid_argument, "distance_km"},
        RefusedCase{"a NaN distance", {0.0, kNaN, 0.1}, {0, 0, 0}, 50.0,
                    vtprop::Status::invalid_argument, "distance_km"},
        RefusedCase{"a NaN height", {0.0, 0.05, 0.1}, {0, kNaN, 0}, 50.0,
                    vtprop::Status::invalid_argument, "height_m"},
        RefusedCase{"finer than the data", {0.0, 0.05, 0.1}, {0, 0, 0}, 30.0,
                    vtprop::Status::invalid_argument, "spacing_m"},
        RefusedCase{"a zero spacing", {0.0, 0.05, 0.1}, {0, 0, 0}, 0.0,
                    vtprop::Status::invalid_argument, "spacing_m"},
        RefusedCase{"a NaN spacing", {0.0, 0.05, 0.1}, {0, 0, 0}, kNaN,
                    vtprop::Status::invalid_argument, "spacing_m"},
        RefusedCase{"too many intervals: 1 mm steps over 10 000 km", {0.0, 1e-6, 2e-6, 1e4}, {0, 0, 0, 0},
                    std::nullopt,
                    vtprop::Status::invalid_argument, "spacing_m"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
