// The radial plan: every point within reach has a radial point within one cell.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "vtprop/coverage.hpp"

namespace cv = vtprop::coverage;

namespace {

// Checks how plan_radials and nearest_radial_point together stand in for a grid of cells. Each
// PlanCase is planned once, then 20000 pseudo-random positions are mapped to their nearest radial
// point and the largest miss is held to the half-diagonal of a cell. Separate tests pin the wrap
// of azimuths, the rounding of distances and the refusal of a useless cell size.
struct PlanCase {
  double cell_m;
  double reach_m;
};

void PrintTo(const PlanCase& c, std::ostream* out) { *out << c.cell_m << " m cells to " << c.reach_m << " m"; }

class RadialPlanTest : public testing::TestWithParam<PlanCase> {};

TEST_P(RadialPlanTest, NearestRadialPointIsWithinOneCell) {
  const auto [cell, reach] = GetParam();
  const cv::RadialPlan plan = cv::plan_radials(cell, reach);
  EXPECT_EQ(plan.radial_count % 8, 0);
  EXPECT_GE(plan.points_per_radial, 2);
  // Point 0 is the centre, so n points span n - 1 steps; the outermost must lie at or beyond the
  // reach, even for the 3 m reach with 10 m cells.
  EXPECT_GE((plan.points_per_radial - 1) * plan.spacing_m, reach);
  // Points spread over the disc; positions on a plane in polar coordinates.
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  double worst = 0;
  for (int i = 0; i < 20000; ++i) {
    // The square root spreads the points evenly by area: a draw of 0.25 gives half the reach, and
    // the inner disc of that radius holds a quarter of the area.
    const double d = reach * std::sqrt(unit(random)), az = 360.0 * unit(random);
    const cv::RadialIndex at = cv::nearest_radial_point(plan, d, az);
    ASSERT_GE(at.radial, 0);
    ASSERT_LT(at.radial, plan.radial_count);
    const double r = at.point * plan.spacing_m;
    const double a = at.radial * 2 * std::numbers::pi / plan.radial_count, b = az * std::numbers::pi / 180;
    // Azimuth 0 is north and grows clockwise, hence sine for the east part and cosine for the
    // north part.
    const double gap = std::hypot(r * std::sin(a) - d * std::sin(b), r * std::cos(a) - d * std::cos(b));
    worst = std::max(worst, gap);
  }
  // Half a cell along and half a cell across at most: sqrt(2) / 2 of a cell.
  EXPECT_LE(worst, cell * std::sqrt(0.5) * (1 + 1e-9));
}

INSTANTIATE_TEST_SUITE_P(Cells, RadialPlanTest,
                         testing::Values(PlanCase{30.9, 19700.0}, PlanCase{24.6, 19700.0},
                                         PlanCase{92.6, 60000.0}, PlanCase{10.0, 3.0},
                                         PlanCase{90.0, 1000.0}));

TEST(RadialPlan, AzimuthsWrapAroundNorth) {
  const cv::RadialPlan plan = cv::plan_radials(100.0, 10000.0);
  EXPECT_EQ(cv::nearest_radial_point(plan, 500, 359.999).radial, 0);
  EXPECT_EQ(cv::nearest_radial_point(plan, 500, -0.001).radial, 0);
  // The count is a multiple of 8, so the quarter turns are exact radials: -90 degrees is 270, and
  // 450 is 90.
  EXPECT_EQ(cv::nearest_radial_point(plan, 500, -90.0).radial, plan.radial_count * 3 / 4);
  EXPECT_EQ(cv::nearest_radial_point(plan, 500, 450.0).radial, plan.radial_count / 4);
  // With steps of about 100 m, 549 m is 5.49 steps and rounds down while 551 m rounds up.
  EXPECT_EQ(cv::nearest_radial_point(plan, 549, 0).point, 5);
  EXPECT_EQ(cv::nearest_radial_point(plan, 551, 0).point, 6);
}

TEST(RadialPlan, RejectsACellOfNoSize) {
  EXPECT_THROW(cv::plan_radials(0.0, 1000.0), cv::CoverageError);
  // NaN fails every ordered comparison, so a plain "not above zero" and "at or below zero" test
  // differ here.
  EXPECT_THROW(cv::plan_radials(std::nan(""), 1000.0), cv::CoverageError);
}

}  // namespace
