// The link report: its records and columns, the path type and dominant mode, the
// warning, and the mean elevation of the central path. The model state is set by hand
// here, so the layout is checked apart from the model's numbers.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linkpred/deck.hpp"
#include "linkpred/report.hpp"
#include "vt/model.hpp"

namespace {

using linkpred::CaseResults;
using linkpred::LinkCase;
using linkpred::PathType;

std::string pad(std::string text, std::size_t width) {
  text.resize(std::max(width, text.size()), ' ');
  return text;
}

// The rendered records of a report: "\f" then "\n" for the new page, "\n\n" for the
// record with one empty line before it, then one line per record.
std::string lines(const std::vector<std::string>& visible) {
  std::string out = "\f\n\n\n";
  for (const auto& line : visible) out += line + "\n";
  return out;
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

struct Fixture {
  LinkCase c;
  vt::Model model{vt::Variant::standard};
  CaseResults results{};

  Fixture() { linkpred::start_case(c, model); }

  // A valid 20 km profile in 1 km intervals with a double-horizon diffraction path.
  void valid_case() {
    c.has_title = true;
    c.title = pad("PATH A TO B", 60);
    c.has_second_title = true;
    c.second_title = pad("SECOND", 60);
    c.frequency = 100.0f;
    c.path_distance_km = 20.0f;
    c.interval_km = 1.0f;
    c.last_point_index = 20;
    c.profile[0] = 20.0f;
    c.profile[1] = 1000.0f;
    c.profile_valid = true;
    c.reliability = {3, {50.0f, 90.0f, 99.0f}, {}};
    c.confidence = {2, {50.0f, 90.0f}, {}};
    model.path.antenna_height[0] = 10.0f;
    model.path.antenna_height[1] = 10.0f;
    model.path.effective_height[0] = 12.345f;
    model.path.effective_height[1] = 10.0f;
    model.path.terrain_irregularity = 93.6f;
    model.path.surface_refractivity = 301.2f;
    model.path.distance = 20000.0f;
    model.region.total_horizon_distance = 10000.0f;
    model.region.smooth_horizon_sum = 26000.0f;
    model.region.scatter_distance = 1e7f;
    model.path.error_code = 1;
    results.free_space_loss = 98.44f;
    results.k_factor = 1.333f;
    const float loss[3][2] = {{120.04f, 125.66f}, {130.0f, 135.55f}, {140.95f, 151.25f}};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 2; ++j) results.loss[i][j] = loss[i][j];
    }
  }

  std::string report(bool valid = true) {
    std::string out;
    linkpred::append_report(out, c, model, valid ? &results : nullptr);
    return out;
  }
};

TEST(Report, FullFormRecordByRecord) {
  Fixture f;
  f.valid_case();
  EXPECT_EQ(f.report(),
            lines({
                pad("  PATH A TO B", 62),
                "",
                pad("  SECOND", 62),
                "",
                "",
                "            DISTANCE        20.0 KM",
                "           FREQUENCY       100.0 MHZ",
                "     ANTENNA HEIGHTS    10.0    10.0 M",
                "   EFFECTIVE HEIGHTS    12.3    10.0 M",
                "    TERRAIN, DELTA H         94. M",
                "",
                "  POL=1, EPS=15., SGM= 0.005 S/M",
                "  CLIM=5, NS=301., K= 1.333",
                "  PROFILE- NP=  20, XI= 1.000 KM",
                "",
                pad("     A DOUBLE-HORIZON PATH", 55),
                pad("     DIFFRACTION IS THE DOMINANT MODE", 55),
                "",
                pad("  ESTIMATED QUANTILES OF BASIC TRANSMISSION LOSS (DB)", 64),
                "     FREE SPACE VALUE-   98.4 DB",
                "",
                "        RELIA-    WITH CONFIDENCE",
                "        BILITY     50.0    90.0",
                "",
                "         50.0     120.0   125.7",
                "         90.0     130.0   135.6",
                "         99.0     140.9   151.2",  // 140.95f lies below, 151.25f is a tie: to even
                "",
                pad("  **WARNING- SOME PARAMETERS ARE NEARLY OUT OF RANGE.", 64),
                pad("    RESULTS SHOULD BE USED WITH CAUTION.", 64),
            }));
}

TEST(Report, ErrorFormAfterTheInputEcho) {
  Fixture f;
  f.c.path_distance_km = 10.0f;
  f.c.interval_km = 1.0f;
  f.c.last_point_index = 12;
  f.model.path.error_code = 4;  // left from an earlier run: no warning in this form
  EXPECT_EQ(f.report(false),
            lines({
                "  LINK PREDICTIONS FROM THE VOSKAR-TELIN MODEL, VERSION 1.2.2   ",
                "",
                "",
                "            DISTANCE        10.0 KM",
                "           FREQUENCY       100.0 MHZ",
                "     ANTENNA HEIGHTS     3.0     3.0 M",
                "",
                "  PROFILE- NP=  12, XI= 1.000 KM",
                "     ERRORS--ANALYSIS CANNOT CONTINUE",
            }));
}

TEST(Report, AnInvalidProfileCallsNoModelRoutine) {
  Fixture f;
  f.model.path.error_code = 3;
  f.model.path.wave_number = -7.0f;  // QVTPS would overwrite it
  f.model.path.mode = 5;             // QVTPFL would set -1
  std::string out;
  linkpred::run_case(f.c, f.model, out);
  EXPECT_EQ(f.model.path.error_code, 3);
  EXPECT_EQ(f.model.path.wave_number, -7.0f);
  EXPECT_EQ(f.model.path.mode, 5);
  EXPECT_NE(out.find("  PROFILE- NP=  -1, XI= 0.000 KM\n"), std::string::npos);
}

TEST(Report, WarningOfTheFinalLevelOnly) {
  struct Row {
    int level;
    const char* first;
    const char* second;
  };
  const Row rows[] = {
      {1, "**WARNING- SOME PARAMETERS ARE NEARLY OUT OF RANGE.",
       "  RESULTS SHOULD BE USED WITH CAUTION."},
      {2, "**NOTE- DEFAULT PARAMETERS HAVE BEEN SUBSTITUTED", "  FOR IMPOSSIBLE ONES."},
      {3, "**WARNING- A COMBINATION OF PARAMETERS IS OUT OF RANGE.",
       "  RESULTS ARE PROBABLY INVALID."},
      {4, "**WARNING- SOME PARAMETERS ARE OUT OF RANGE.", "  RESULTS ARE PROBABLY INVALID."},
  };
  for (const Row& row : rows) {
    Fixture f;
    f.valid_case();
    f.model.path.error_code = row.level;
    const auto got = split(f.report());
    ASSERT_GE(got.size(), 4u);
    const std::size_t n = got.size();
    EXPECT_EQ(got[n - 4], "         99.0     140.9   151.2") << row.level;
    EXPECT_EQ(got[n - 3], "") << row.level;
    EXPECT_EQ(got[n - 2], pad(std::string("  ") + row.first, 64)) << row.level;
    EXPECT_EQ(got[n - 1], pad(std::string("  ") + row.second, 64)) << row.level;
  }
  Fixture f;
  f.valid_case();
  f.model.path.error_code = 0;
  const auto got = split(f.report());
  EXPECT_EQ(got.back(), "         99.0     140.9   151.2");
}

TEST(Report, TableColumnsStandUnderTheirConfidences) {
  Fixture f;
  f.valid_case();
  f.c.confidence = {7, {1, 5, 10, 50, 90, 95, 99}, {}};
  f.c.reliability = {1, {95}, {}};
  for (int j = 0; j < 7; ++j) f.results.loss[0][j] = 100.0f + 10.0f * float(j);
  const auto got = split(f.report());
  const std::size_t header = 25;  // lines 0 to 2 are the new page and the empty record
  ASSERT_EQ(got[header].substr(0, 15), "        BILITY ");
  const std::string& row = got[header + 2];
  ASSERT_EQ(got[header].size(), 71u);
  ASSERT_EQ(row.size(), 71u);
  EXPECT_EQ(row.substr(0, 13), "         95.0");
  // Each value ends in column 23 + 8(k - 1): its point is two columns before.
  for (int k = 0; k < 7; ++k) {
    const std::size_t point = 21 + 8 * static_cast<std::size_t>(k);
    EXPECT_EQ(got[header][point], '.') << k;
    EXPECT_EQ(row[point], '.') << k;
  }
}

TEST(Report, OneReliabilityAndOneConfidence) {
  Fixture f;
  f.valid_case();
  f.c.confidence = {1, {50}, {}};
  f.c.reliability = {1, {50}, {}};
  f.model.path.error_code = 0;
  const auto got = split(f.report());
  const std::size_t n = got.size();
  EXPECT_EQ(got[n - 3], "        BILITY     50.0");
  EXPECT_EQ(got[n - 2], "");
  EXPECT_EQ(got[n - 1], "         50.0     120.0");
}

TEST(Report, FieldsTooWideOrNotFinite) {
  Fixture f;
  f.valid_case();
  f.c.permittivity = 100.0f;
  f.model.path.effective_height[0] = NAN;
  f.model.path.surface_refractivity = INFINITY;
  f.c.last_point_index = 12345;
  const std::string out = f.report();
  EXPECT_NE(out.find("\n  POL=1, EPS=***, SGM= 0.005 S/M\n"), std::string::npos);
  EXPECT_NE(out.find("\n   EFFECTIVE HEIGHTS     NaN    10.0 M\n"), std::string::npos);
  EXPECT_NE(out.find("\n  CLIM=5, NS= Inf, K= 1.333\n"), std::string::npos);
  EXPECT_NE(out.find("\n  PROFILE- NP=****, XI= 1.000 KM\n"), std::string::npos);
}

TEST(Report, LineOfSightHasNoDominantMode) {
  Fixture f;
  f.valid_case();
  f.model.region.total_horizon_distance = 40000.0f;
  const auto got = split(f.report());
  EXPECT_EQ(got[18], pad("     A LINE-OF-SIGHT PATH", 55));
  EXPECT_EQ(got[19], "");
  EXPECT_EQ(got[20], pad("  ESTIMATED QUANTILES OF BASIC TRANSMISSION LOSS (DB)", 64));
}

struct PathRow {
  float interval_m;
  float total_horizon_distance;
  PathType expected;
};

TEST(PathType, WithinHalfAnIntervalIsASingleHorizon) {
  // distance 20 km; half an interval of 1 km is 500 m, of 3 km 1500 m.
  const PathRow rows[] = {
      {1000, 20501, PathType::line_of_sight},  {1000, 20500, PathType::single_horizon},
      {1000, 20000, PathType::single_horizon}, {1000, 19500, PathType::single_horizon},
      {1000, 19499, PathType::double_horizon}, {3000, 18500, PathType::single_horizon},
      {3000, 18499, PathType::double_horizon}, {3000, 21501, PathType::line_of_sight},
      // A NaN geometry is no line of sight: the report keeps its dominant-mode line.
      {1000, NAN, PathType::double_horizon},   {NAN, 20000, PathType::double_horizon},
  };
  for (const PathRow& row : rows) {
    vt::Model model(vt::Variant::standard);
    model.path.distance = 20000.0f;
    model.region.total_horizon_distance = row.total_horizon_distance;
    EXPECT_EQ(linkpred::path_type(model, row.interval_m), row.expected)
        << row.interval_m << " " << row.total_horizon_distance;
  }
}

TEST(DominantMode, ScatterBeyondBothDistances) {
  struct Row {
    float smooth_horizon_sum;
    float scatter_distance;
    bool scatter;
  };
  const Row rows[] = {
      {90000, 99999, true},     {90000, 100000, false},  // at the scatter distance
      {100000, 50000, false},   {90000, 1e7f, false},    // at the smooth horizons
      {NAN, 50000, false},
  };
  for (const Row& row : rows) {
    vt::Model model(vt::Variant::standard);
    model.path.distance = 100000.0f;
    model.region.smooth_horizon_sum = row.smooth_horizon_sum;
    model.region.scatter_distance = row.scatter_distance;
    EXPECT_EQ(linkpred::scatter_dominates(model), row.scatter)
        << row.smooth_horizon_sum << " " << row.scatter_distance;
  }
}

TEST(SystemElevation, MeanOfTheCentralPath) {
  // m = np / 10 rounded down elevations are left out at each end. The first and last
  // elevations kept are 1000, those inside 0, those left out a million, so an m one
  // too small or one too large shows.
  struct Row {
    int np;
    int m;
  };
  const Row rows[] = {{1, 0}, {9, 0}, {10, 1}, {19, 1}, {20, 2}, {100, 10}, {600, 60}};
  for (const Row& row : rows) {
    Fixture f;
    f.c.last_point_index = row.np;
    for (int k = 0; k <= row.np; ++k) {
      const bool outside = k < row.m || k > row.np - row.m;
      const bool edge = k == row.m || k == row.np - row.m;
      f.c.profile[2 + k] = outside ? 1e6f : edge ? 1000.0f : 0.0f;
    }
    const float expected = 2000.0f / static_cast<float>(row.np - 2 * row.m + 1);
    EXPECT_EQ(linkpred::system_elevation(f.c), expected) << row.np;
  }
}

}  // namespace

namespace {

// The 20 km hill path of the two-report example: 21 elevations at 1 km.
Fixture hill_path() {
  Fixture f;
  const float z[21] = {152, 160, 171, 190, 214, 241, 268, 291, 305, 298, 276,
                       250, 231, 220, 214, 209, 200, 193, 188, 184, 181};
  f.c.last_point_index = 20;
  f.c.profile[0] = 20.0f;
  f.c.profile[1] = 1000.0f;
  for (int k = 0; k <= 20; ++k) f.c.profile[2 + k] = z[k];
  f.c.path_distance_km = 20.0f;
  f.c.interval_km = 1.0f;
  f.c.profile_valid = true;
  f.c.sea_level_refractivity = 301.0f;
  f.c.reliability = {3, {50, 90, 99}, {vt::QERFI(0.5f), vt::QERFI(0.9f), vt::QERFI(0.99f)}};
  f.c.confidence = {2, {50, 90}, {vt::QERFI(0.5f), vt::QERFI(0.9f)}};
  f.model.path.antenna_height[0] = 10.0f;
  f.model.path.antenna_height[1] = 10.0f;
  return f;
}

TEST(CaseRun, DerivedQuantitiesAgreeWithTheirFormulas) {
  Fixture f = hill_path();
  f.model.path.error_code = 4;  // from an earlier run: cleared before this one
  const CaseResults r = linkpred::compute_case(f.c, f.model);
  const auto& path = f.model.path;
  EXPECT_EQ(path.error_code, 0);  // every parameter of this path is in range
  EXPECT_EQ(path.distance, 20000.0f);
  // Elevations 2 to 18 of the profile average 3959 / 17 m.
  const double ns = 301.0 * std::exp(-(3959.0 / 17.0) / 9460.0);
  EXPECT_NEAR(path.surface_refractivity, ns, 1e-3);
  EXPECT_NEAR(r.k_factor, 1.0 / (1.0 - 0.04665 * std::exp(path.surface_refractivity / 179.3)),
              1e-5);
  EXPECT_NEAR(r.free_space_loss, 20.0 * std::log10(2.0 * (100.0 / 47.7) * 20000.0), 1e-3);
  // A higher reliability or confidence never gives a smaller loss.
  EXPECT_LT(r.loss[0][0], r.loss[1][0]);
  EXPECT_LT(r.loss[1][0], r.loss[2][0]);
  EXPECT_LT(r.loss[0][0], r.loss[0][1]);
  EXPECT_GT(r.loss[0][0], r.free_space_loss);
}

TEST(CaseRun, AGivenSurfaceRefractivityIsUsedAsItStands) {
  Fixture f = hill_path();
  f.c.given_surface_refractivity = 330.0f;
  const CaseResults r = linkpred::compute_case(f.c, f.model);
  EXPECT_EQ(f.model.path.surface_refractivity, 330.0f);
  EXPECT_NEAR(r.k_factor, 1.0 / (1.0 - 0.04665 * std::exp(330.0 / 179.3)), 1e-5);
}

}  // namespace
