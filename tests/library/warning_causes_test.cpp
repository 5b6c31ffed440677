// The causes of a point-to-point warning: each check named with its code, value and limit,
// and together they account for the level the engine raised.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cases.hpp"
#include "vtprop/vtprop.hpp"

namespace {

using vtprop::WarningLevel;

// One row of the parameterized test: the inputs handed to predict() and the warning expected back.
// An empty codes list means that no cause may be reported. An empty text skips the wording check,
// which suits rows whose reported value follows from the terrain or the quantile and is not
// written out here.
struct CauseCase {
  const char* name;
  float frequency_mhz;
  float tx_height_m, rx_height_m;
  float refractivity_n_units;
  bool at_surface;
  std::vector<float> time_percent;
  float cliff_m;  // added before the receiver: a steep horizon in front of it
  float spacing_m;
  WarningLevel level;
  std::vector<std::string> codes;  // among the causes
  std::string text;  // of the first code's cause, when given
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of CauseCase. A failing row then prints its name instead of a dump of its members.
void PrintTo(const CauseCase& c, std::ostream* os) { *os << c.name; }

// Both the table and the random sweep go through this one path, so a change to the terrain shifts
// the expectations of both. The two level lists after the time levels stay at 50 percent, the
// median, so of the level checks only the time one can be provoked by a caller.
vtprop::LinkResult predict(float frequency_mhz, float tx_height_m, float rx_height_m,
                           float refractivity, bool at_surface, const std::vector<float>& time,
                           float cliff_m, float spacing_m,
                           vtprop::Variability variability = vtprop::kLinkpredVariability) {
  // A hill halfway: horizons where the smooth earth would put them.
  std::vector<float> z(201);
  // The ground is 200 m at both ends and 320 m at k = 100. There are 201 points but 200 intervals,
  // so a spacing of 100 m makes a path of 20 km and one of 4 m makes 0.8 km.
  for (std::size_t k = 0; k <= 200; ++k) z[k] = 200.0f + 120.0f * std::sin(3.14159265f * static_cast<float>(k) / 200.0f);
  // The raised block stops at 194, leaving the receiver at 200 on its old ground, six intervals
  // behind the edge. With 600 m added and 100 m spacing, the edge stands about 600 m above the
  // antenna at 600 m distance, a slope near 1 against a limit of 200 mrad. A negative value digs a
  // trench instead.
  for (std::size_t k = 170; k <= 194; ++k) z[k] += cliff_m;
  const vtprop::Path path({z, spacing_m}, {tx_height_m, rx_height_m});
  vtprop::SystemParameters system;
  system.frequency_mhz = frequency_mhz;
  system.refractivity_n_units = refractivity;
  // Decides whether the refractivity counts as given or is first reduced for the elevation of the
  // terrain.
  system.refractivity_at_surface = at_surface;
  return path.predict(system, variability, vtprop::Levels::percent(time),
                      vtprop::Levels::percent({50.0f}), vtprop::Levels::percent({50.0f}));
}

class CauseChecks : public ::testing::TestWithParam<CauseCase> {};

TEST_P(CauseChecks, NameTheCheckTheValueAndTheLimit) {
  const CauseCase& c = GetParam();
  const vtprop::LinkResult r = predict(c.frequency_mhz, c.tx_height_m, c.rx_height_m,
                                       c.refractivity_n_units, c.at_surface, c.time_percent,
                                       c.cliff_m, c.spacing_m);
  EXPECT_EQ(r.warning.level, c.level);
  const std::string all = vtprop::warning_causes_text(r.warning_causes);
  // Checked in both directions: a row without codes must give no causes, and a row with codes must
  // give some. Causes beyond the listed ones are tolerated.
  EXPECT_EQ(r.warning_causes.empty(), c.codes.empty()) << all;
  for (const std::string& code : c.codes) {
    const auto cause = std::find_if(r.warning_causes.begin(), r.warning_causes.end(),
                                    [&](const vtprop::WarningCause& w) { return w.code == code; });
    // Has to be an ASSERT: it leaves the test before the end iterator is dereferenced below.
    ASSERT_NE(cause, r.warning_causes.end()) << code << " not among " << all;
    // Comparing addresses picks out the first code even if a later one had equal text. It works
    // only because the loop binds code by reference; a copy would never match and the wording
    // would go unchecked.
    if (&code == &c.codes.front() && !c.text.empty()) {
      EXPECT_EQ(cause->text(), c.text);
    }
  }
}

// Rows depart from "none" by what their check needs. 30 MHz clears the hard limit of 20 but not
// the soft one of 40, hence nearly_out_of_range. A time level of 99.95 % lies beyond 99.9 %.
INSTANTIATE_TEST_SUITE_P(
    Checks, CauseChecks,
    ::testing::Values(
        CauseCase{"none", 100.0f, 10.0f, 10.0f, 301.0f, false, {50.0f}, 0.0f, 100.0f,
                  WarningLevel::none, {}, ""},
        CauseCase{"low_frequency", 10.0f, 10.0f, 10.0f, 301.0f, false, {50.0f}, 0.0f, 100.0f,
                  WarningLevel::out_of_range, {"frequency"}, "frequency 10 MHz, below 20 MHz"},
        CauseCase{"nearly_low_frequency", 30.0f, 10.0f, 10.0f, 301.0f, false, {50.0f}, 0.0f, 100.0f,
                  WarningLevel::nearly_out_of_range, {"frequency"}, "frequency 30 MHz, below about 40 MHz"},
        CauseCase{"short_mast", 100.0f, 0.3f, 10.0f, 301.0f, false, {50.0f}, 0.0f, 100.0f,
                  WarningLevel::out_of_range, {"tx_antenna_height"}, "transmitter antenna height 0.3 m, below 0.5 m"},
        CauseCase{"thin_air", 100.0f, 10.0f, 10.0f, 235.0f, true, {50.0f}, 0.0f, 100.0f,
                  WarningLevel::out_of_range, {"surface_refractivity"},
                  "surface refractivity 235 N-units, below 250"},
        CauseCase{"thin_air_reduced", 100.0f, 10.0f, 10.0f, 240.0f, false, {50.0f}, 0.0f, 100.0f,
                  WarningLevel::out_of_range, {"surface_refractivity"}, ""},
        CauseCase{"rare_time", 100.0f, 10.0f, 10.0f, 301.0f, false, {50.0f, 99.95f}, 0.0f, 100.0f,
                  WarningLevel::nearly_out_of_range, {"time_level"}, ""},
        CauseCase{"cliff", 100.0f, 10.0f, 10.0f, 301.0f, false, {50.0f}, 600.0f, 100.0f,
                  WarningLevel::combination_out_of_range, {"rx_horizon_elevation"}, ""},
        CauseCase{"too_short", 100.0f, 10.0f, 10.0f, 301.0f, false, {50.0f}, 0.0f, 4.0f,
                  WarningLevel::out_of_range, {"distance"}, "path distance 0.8 km, under 1 km"}));

// Whatever raised the warning has its cause: over many predictions, the highest cause
// level is the warning level, and a result without warning has no cause.
TEST(WarningCauses, AccountForTheLevelOfEveryPrediction) {
  // The fixed seed lets a failing case number be met again when the same build is rerun.
  std::mt19937 random(2027u);
  const auto uniform = [&](float low, float high) {
    return std::uniform_real_distribution<float>(low, high)(random);
  };
  const vtprop::StatisticsMode modes[] = {
      vtprop::StatisticsMode::single_message, vtprop::StatisticsMode::accidental,
      vtprop::StatisticsMode::mobile, vtprop::StatisticsMode::broadcast};
  std::size_t raised = 0;
  for (int k = 0; k < 3000; ++k) {
    // Drawn evenly in the logarithm so that the low end is reached often: about 15 % of the draws
    // fall below 20 MHz, where a linear draw would put about 0.04 %. The heights below follow the
    // same scheme.
    const float frequency = std::exp(uniform(std::log(5.0f), std::log(40000.0f)));
    const float tx = std::exp(uniform(std::log(0.1f), std::log(5000.0f)));
    const float rx = std::exp(uniform(std::log(0.1f), std::log(5000.0f)));
    const float n = uniform(200.0f, 450.0f);
    const std::vector<float> time = {uniform(0.01f, 99.99f)};
    // The periods 4, 3 and 5 share no factor, so each mode meets each pair of flags within 60
    // cases.
    const vtprop::Variability variability{modes[k % 4], k % 3 == 0, k % 5 == 0};
    // With 200 intervals, the spacing gives paths from 0.4 km to 2400 km, past both distance
    // limits.
    const vtprop::LinkResult r = predict(frequency, tx, rx, n, k % 2 == 0, time,
                                         uniform(-300.0f, 900.0f), uniform(2.0f, 12000.0f), variability);
    WarningLevel highest = WarningLevel::none;
    for (const auto& cause : r.warning_causes) {
      // std::max compares the enumerators by value, so this relies on their order being that of
      // severity.
      highest = std::max(highest, cause.level);
      EXPECT_FALSE(cause.code.empty());
      EXPECT_FALSE(cause.text().empty());
    }
    // Starting from none, this also fails when a level is raised without a cause. The ASSERT stops
    // at the first mismatch.
    ASSERT_EQ(highest, r.warning.level) << "case " << k << ": " << vtprop::warning_causes_text(r.warning_causes);
    raised += r.warning.level != WarningLevel::none;
  }
  // Without this count, predictions that never warned would satisfy the loop.
  EXPECT_GT(raised, 1000u);  // the sweep reaches every level, not only none
}

TEST(WarningCauses, JoinAsCodeAndTextSeparatedBySemicolons) {
  // The second cause carries 0 where the first carries its limit, yet its text says 200 mrad: that
  // limit comes from the code, not from the values.
  const std::vector<vtprop::WarningCause> causes = {
      {WarningLevel::out_of_range, "frequency", {10.0f, 20.0f, 0.0f}},
      {WarningLevel::combination_out_of_range, "rx_horizon_elevation", {257.8f, 0.0f, 0.0f}}};
  EXPECT_EQ(vtprop::warning_causes_text(causes),
            "frequency: frequency 10 MHz, below 20 MHz; rx_horizon_elevation: receiver horizon "
            "elevation 257.8 mrad, above 200 mrad");
  EXPECT_EQ(vtprop::warning_causes_text({}), "");
}

// Every code has its text, naming the value and the limit.
TEST(WarningCauses, EveryCodeHasItsText) {
  // The values choose the wording: -250 gives "below -200", and 40 km exceeds 3 times 12.5, or
  // 37.5 km. For distance_for_heights, 2.5 km is already the fivefold difference.
  const std::pair<vtprop::WarningCause, const char*> cases[] = {
      {{WarningLevel::nearly_out_of_range, "frequency", {15000.0f, 10000.0f}}, "frequency 1.5e+04 MHz, above about 10 GHz"},
      {{WarningLevel::out_of_range, "tx_antenna_height", {0.3f, 0.5f}}, "transmitter antenna height 0.3 m, below 0.5 m"},
      {{WarningLevel::combination_out_of_range, "rx_horizon_distance", {40.0f, 12.5f, 3.0f}},
       "receiver horizon distance 40 km, over 3 times its smooth-earth distance of 12.5 km"},
      {{WarningLevel::combination_out_of_range, "tx_horizon_elevation", {-250.0f}}, "transmitter horizon elevation -250 mrad, below -200 mrad"},
      {{WarningLevel::out_of_range, "ground", {15.0f, 0.005f, 100.0f}},
       "ground of permittivity 15 and conductivity 0.005 S/m, not a lossy dielectric at 100 MHz"},
      {{WarningLevel::out_of_range, "earth_curvature", {60.5f}}, "effective earth curvature 60.5e-9 per m, below 75e-9"},
      {{WarningLevel::out_of_range, "surface_refractivity", {235.0f, 1.0f}},
       "surface refractivity 235 N-units after the elevation reduction, below 250"},
      {{WarningLevel::nearly_out_of_range, "location_level", {-3.29f}},
       "location level at a deviate of -3.29, beyond 3.1 (under 0.1 % or over 99.9 %)"},
      {{WarningLevel::nearly_out_of_range, "distance", {1500.0f, 1000.0f}}, "path distance 1500 km, over 1000 km"},
      {{WarningLevel::combination_out_of_range, "distance_for_heights", {2.0f, 2.5f}},
       "path distance 2 km, shorter than 5 times the difference of the effective heights, 2.5 km"},
      {{WarningLevel::out_of_range, "loss_not_finite", {}}, "a loss of the result is not finite"},
  };
  for (const auto& [cause, text] : cases) EXPECT_EQ(cause.text(), text) << cause.code;
}

}  // namespace
