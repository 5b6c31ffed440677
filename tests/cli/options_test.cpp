// Options shared by the subcommands: levels, names, area distances.
#include <gtest/gtest.h>

#include "commands.hpp"

namespace vtprop::cli {
namespace {

// The deviates are compared exactly with five-place constants, so these defaults must not be
// recomputed from the percentages. The sign runs against the percentage: 90 % gives -1.28155 and
// 10 % gives +1.28155.
TEST(Quantiles, LinkDefaultsAreThePointToPointProgramsStoredDeviates) {
  const Quantiles q = make_quantiles({}, link_level_defaults());
  EXPECT_EQ(q.time.percent_values, (std::vector<float>{50.0f, 90.0f, 10.0f}));
  EXPECT_EQ(q.time.deviate_values, (std::vector<float>{0.0f, -1.28155f, 1.28155f}));
  EXPECT_EQ(q.confidence.deviate_values, (std::vector<float>{0.0f, -1.28155f, 1.28155f}));
  EXPECT_EQ(q.location.percent_values, (std::vector<float>{50.0f}));
  EXPECT_EQ(q.variability.mode, StatisticsMode::accidental);
  EXPECT_TRUE(q.variability.location_variability_off);
  EXPECT_FALSE(q.variability.situation_variance_off);
}

// Lists that are given replace the defaults and go through Levels::percent. The switches are
// worded the other way round from the fields they set: "on" for location variability means
// location_variability_off is false.
TEST(Quantiles, GivenListsAreConvertedAndModesSwitched) {
  LevelOptions options;
  options.time_percent = {"90", "99"};
  options.mode = "broadcast";
  options.location_variability = "on";
  options.situation_variance = "off";
  const Quantiles q = make_quantiles(options, link_level_defaults());
  const Levels expected = Levels::percent({90.0f, 99.0f});
  EXPECT_EQ(q.time.deviate_values, expected.deviate_values);
  // 90 % of time: 1.2816 deviates below the median, within the model's approximation of
  // the inverse normal (the stored deviate is the exact value to five places).
  EXPECT_NEAR(q.time.deviate_values[0], -1.2816f, 5e-4f);
  EXPECT_EQ(q.variability.mode, StatisticsMode::broadcast);
  EXPECT_FALSE(q.variability.location_variability_off);
  EXPECT_TRUE(q.variability.situation_variance_off);
}

// Both ends are excluded because the normal deviate is infinite at 0 and 100 %. The bad entry
// stands after a good one, so checking only the first would not pass.
TEST(Quantiles, PercentagesOutOfRangeAreUsageErrors) {
  for (const char* bad : {"0", "100", "-5", "nan", "x"}) {
    LevelOptions options;
    options.confidence_percent = {"50", bad};
    EXPECT_THROW(make_quantiles(options, area_level_defaults()), FatalError) << bad;
  }
}

TEST(Quantiles, ColumnNamesUseTheShortestPercentText) {
  EXPECT_EQ(quantile_column("loss_db", 50.0f, 90.0f, 10.0f), "loss_db_t50_l90_c10");
  // 99.9f is not exactly 99.9, and printing it with more digits would put that error into the
  // column name.
  EXPECT_EQ(quantile_column("margin_db", 99.9f, 0.1f, 99.99f), "margin_db_t99.9_l0.1_c99.99");
}

// Numbers run from 1 to 7. In names, case does not matter and spaces and underscores are alike,
// but the whole name is needed: "temperate" alone fits several climates.
TEST(Names, ClimatesByNumberOrName) {
  EXPECT_EQ(parse_climate("1"), Climate::equatorial);
  EXPECT_EQ(parse_climate("continental_temperate"), Climate::continental_temperate);
  EXPECT_EQ(parse_climate("Maritime Temperate over Land"), Climate::maritime_temperate_over_land);
  EXPECT_EQ(parse_climate("desert"), Climate::desert);
  EXPECT_EQ(parse_climate("0"), std::nullopt);
  EXPECT_EQ(parse_climate("8"), std::nullopt);
  EXPECT_EQ(parse_climate("temperate"), std::nullopt);
}

TEST(Names, PolarizationsVariantsModes) {
  EXPECT_EQ(parse_polarization("v"), Polarization::vertical);
  EXPECT_EQ(parse_polarization("0"), Polarization::horizontal);
  EXPECT_EQ(parse_polarization("circular"), std::nullopt);
  EXPECT_EQ(parse_variant("LINKPRED"), Variant::linkpred);
  // A name that merely begins with a known variant is refused.
  EXPECT_EQ(parse_variant("linkpred32"), std::nullopt);
  EXPECT_EQ(parse_mode("single-message"), StatisticsMode::single_message);
  EXPECT_EQ(parse_mode("single_message"), StatisticsMode::single_message);
}

TEST(Spacing, IsKeptInDoublePrecisionAndMustBePositive) {
  // 1/998 of a 20.8 km path: its nearest float is shorter, and would give 999 intervals.
  const std::string text = "20.860325231161948";
  // Each call builds its own parser and optional, so no value is carried over from the text tried
  // before.
  const auto parse = [](const std::string& value) {
    CLI::App app;
    std::optional<double> spacing_m;
    add_spacing_option(app, spacing_m, "");
    app.parse(std::vector<std::string>{value, "--spacing-m"});  // given in reverse order
    return spacing_m;
  };
  EXPECT_EQ(parse(text), std::stod(text));
  for (const char* bad : {"0", "-1", "nan", "inf", "abc", ""}) {
    // Text that is no number must raise the same ValidationError as a number out of range, not a
    // separate conversion error.
    EXPECT_THROW(parse(bad), CLI::ValidationError) << bad;
  }
}

// The two refractivities set the same parameter, so giving both is refused rather than ranked.
// Once n0 is reset, ns alone replaces the default and sets the surface flag.
TEST(SystemParameters, BothRefractivitiesAreAUsageError) {
  SystemOptions options;
  options.n0_n_units = 301.0f;
  options.ns_n_units = 290.0f;
  EXPECT_THROW(make_system(options, SystemParameters{}), FatalError);
  options.n0_n_units.reset();
  const SystemParameters s = make_system(options, SystemParameters{});
  EXPECT_EQ(s.refractivity_n_units, 290.0f);
  EXPECT_TRUE(s.refractivity_at_surface);
}

struct DistancesCase {
  const char* text;
  std::vector<float> expected;
};

class Distances : public ::testing::TestWithParam<DistancesCase> {};

TEST_P(Distances, ValuesAndRanges) {
  // Exact float equality works because the steps used, such as 0.25, have exact binary forms.
  EXPECT_EQ(parse_distances(GetParam().text), GetParam().expected);
}

// In 1:1.25:1 the end lies 0.25 of a step past 1, so 2 is listed although it is beyond the end; in
// 1:1.2:1 it lies only 0.2 past and the list stops at 1. The last case shows that items keep the
// order given, without sorting.
INSTANTIATE_TEST_SUITE_P(
    Table, Distances,
    ::testing::Values(
        // the area program's default table: 10 to 150 by 10, then 200 to 500 by 50
        DistancesCase{"10:150:10,200:500:50",
                      {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 200,
                       250, 300, 350, 400, 450, 500}},
        DistancesCase{"5", {5}},
        DistancesCase{"1:2:0.25", {1, 1.25f, 1.5f, 1.75f, 2}},
        // the next distance counts once the end is a quarter of a step towards it
        DistancesCase{"1:1.25:1", {1, 2}},
        DistancesCase{"1:1.2:1", {1}},
        DistancesCase{"3,1:1:1", {3, 1}}));

// Covers distances that are not positive, a range with two or four parts, a zero step, an end
// before the start, and an empty item between commas.
TEST(Distances, NonsenseIsAUsageError) {
  for (const char* bad : {"", "0", "-1", "1:2", "1:2:0", "2:1:1", "1:2:x", "1,,2", "1:2:1:1"}) {
    EXPECT_THROW(parse_distances(bad), FatalError) << bad;
  }
}

}  // namespace
}  // namespace vtprop::cli
