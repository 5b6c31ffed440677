// Point-to-point predictions through the library: against the reports of the
// point-to-point programs, against the engine's recipe run by hand, and object by object
// without shared state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cases.hpp"
#include "vt/model.hpp"
#include "vtprop/vtprop.hpp"

namespace {

using cases::fixed;

// ---------------------------------------------------------------------------------------
// The report cases: the same case through the library prints the report's numbers.

struct ReportCase {
  const char* name;                  // for the test name
  // Two cases may name the same report: both variants are held to the hop's printed numbers.
  const char* report;                // file under tests/linkpred/cases
  vtprop::Variant variant;
  // Points to one of the profiles in cases.hpp. Only the address is stored when the case is
  // registered; the vector is read when the test runs.
  const std::vector<float>* elevation_m;
  float spacing_m;
  float tx_height_m, rx_height_m, frequency_mhz;
  vtprop::Polarization polarization;
  vtprop::Climate climate;
  // One report row per entry, in this order.
  std::vector<float> reliability_percent;
  std::vector<float> confidence_percent;  // empty: the program's stored default deviates
  // Searched for in the report but not derived from the result; the result's own path type is
  // checked against mode_line being empty.
  const char* path_type_line;
  const char* mode_line;                  // empty for a line-of-sight path
};

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages; without
// it the parameter would appear as raw bytes.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ReportAgreement : public ::testing::TestWithParam<ReportCase> {};

// Rebuilds lines of the stored report from the library's result and looks for them in the text.
// Agreement is therefore to the printed decimals; the bit-for-bit comparison is left to
// EngineRecipe.
TEST_P(ReportAgreement, PrintsTheReportsNumbers) {
  const ReportCase& c = GetParam();
  const std::string report = cases::read_text(std::string(LINKPRED_CASES) + "/" + c.report);
  // read_text gives an empty string for a missing file. Stopping here reports the file's name
  // instead of a long list of missing lines.
  ASSERT_FALSE(report.empty()) << c.report;

  vtprop::SystemParameters system;
  system.frequency_mhz = c.frequency_mhz;
  system.polarization = c.polarization;
  system.relative_permittivity = 15.0f;
  system.conductivity_s_per_m = 0.005f;
  system.refractivity_n_units = 320.0f;
  system.climate = c.climate;
  system.variant = c.variant;
  // An empty list selects the stored deviates instead of converting 50, 90 and 10 %, because the
  // program uses the rounded 1.28155 and a conversion need not give the same value.
  const vtprop::Levels confidence =
      c.confidence_percent.empty() ? vtprop::Levels::deviates(cases::kDefaultConfidenceDeviates)
                                   : vtprop::Levels::percent(c.confidence_percent);
  const vtprop::LinkResult r = vtprop::predict_link(
      {*c.elevation_m, c.spacing_m}, {c.tx_height_m, c.rx_height_m}, system,
      vtprop::kLinkpredVariability, vtprop::Levels::percent(c.reliability_percent),
      vtprop::Levels::percent({50.0f}), confidence);

  // Finds the line anywhere in the report, so order and position are not checked. The brackets in
  // the message make differences in spacing visible.
  auto expect_in_report = [&](const std::string& line) {
    EXPECT_NE(report.find(line), std::string::npos) << "missing: [" << line << "]";
  };
  // Widths and decimals must repeat the report's columns, because blanks count in the search:
  // masts of 40 and 35 m give "ANTENNA HEIGHTS    40.0    35.0 M".
  expect_in_report("ANTENNA HEIGHTS" + fixed(r.antenna_height_m[0], 8, 1) +
                   fixed(r.antenna_height_m[1], 8, 1) + " M");
  expect_in_report("EFFECTIVE HEIGHTS" + fixed(r.effective_height_m[0], 8, 1) +
                   fixed(r.effective_height_m[1], 8, 1) + " M");
  expect_in_report("TERRAIN, DELTA H" + fixed(r.terrain_irregularity_m, 12, 0) + " M");
  // The enumerator's number is printed, so the values of vtprop::Climate have to equal the
  // program's climate codes: 6 for these cases.
  expect_in_report("CLIM=" + std::to_string(static_cast<int>(r.climate)) +
                   ", NS=" + fixed(r.surface_refractivity_n_units, 4, 0) +
                   ", K=" + fixed(r.earth_radius_factor, 6, 3));
  expect_in_report("FREE SPACE VALUE-" + fixed(r.free_space_loss_db, 7, 1) + " DB");
  expect_in_report(c.path_type_line);
  if (std::strlen(c.mode_line) > 0) expect_in_report(c.mode_line);
  // Ties the path type to the case data in both directions: line of sight exactly when the case
  // has no mode line.
  EXPECT_EQ(r.path_type == vtprop::PathType::line_of_sight, std::strlen(c.mode_line) == 0);
  // n elevations make n - 1 intervals: for the hop 24 x 500 m / 1000 = 12 km, for the troposcatter
  // link 70 x 5000 m / 1000 = 350 km.
  EXPECT_FLOAT_EQ(r.distance_km, c.spacing_m * static_cast<float>(c.elevation_m->size() - 1) /
                                     1000.0f);

  // Fatal checks, because the loop below indexes the reliabilities by the result's time count.
  ASSERT_EQ(r.loss.time_count, c.reliability_percent.size());
  ASSERT_EQ(r.loss.location_count, 1u);
  for (std::size_t t = 0; t < r.loss.time_count; ++t) {
    // A row is the reliability in ten columns, the first loss in ten and the others in eight. For
    // the hop that is 99.0 followed by 126.4, 135.9 and 123.2.
    std::string row = fixed(c.reliability_percent[t], 10, 1);
    for (std::size_t k = 0; k < r.loss.confidence_count; ++k) {
      row += fixed(r.loss.at(t, 0, k), k == 0 ? 10 : 8, 1);
    }
    // The newline ends the match at the last confidence, so a report row with further columns
    // would not pass.
    expect_in_report(row + "\n");
  }
  // Neither case raises a warning; the reports print none.
  EXPECT_EQ(r.warning.level, vtprop::WarningLevel::none);
  EXPECT_EQ(report.find("WARNING"), std::string::npos);
}

// The hop runs under both variants against one report; the troposcatter link adds several
// reliabilities, seven explicit confidences and a path beyond the horizon. The lambda at the end
// names the tests after the case, so names must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportAgreement,
    ::testing::Values(
        ReportCase{"microwave_hop_linkpred", "line_of_sight_microwave_hop.out",
                   vtprop::Variant::linkpred, &cases::kMicrowaveHopElevations, 500.0f, 40.0f,
                   35.0f, 4000.0f, vtprop::Polarization::horizontal,
                   vtprop::Climate::maritime_temperate_over_land, {99.0f}, {},
                   "A LINE-OF-SIGHT PATH", ""},
        ReportCase{"microwave_hop_standard", "line_of_sight_microwave_hop.out",
                   vtprop::Variant::standard, &cases::kMicrowaveHopElevations, 500.0f, 40.0f,
                   35.0f, 4000.0f, vtprop::Polarization::horizontal,
                   vtprop::Climate::maritime_temperate_over_land, {99.0f}, {},
                   "A LINE-OF-SIGHT PATH", ""},
        ReportCase{"troposcatter_linkpred", "troposcatter_350_km_seven_confidences.out",
                   vtprop::Variant::linkpred, &cases::kTroposcatterElevations, 5000.0f, 30.0f,
                   30.0f, 900.0f, vtprop::Polarization::vertical,
                   vtprop::Climate::maritime_temperate_over_land, {50.0f, 90.0f, 99.0f, 99.9f},
                   {5.0f, 10.0f, 50.0f, 70.0f, 90.0f, 95.0f, 99.0f}, "A DOUBLE-HORIZON PATH",
                   "TROPOSPHERIC SCATTER IS THE DOMINANT MODE"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// The engine's recipe by hand: every field bit for bit.

struct RecipeCase {
  vtprop::Variant variant;
  vtprop::Climate climate;
  vtprop::Variability variability;
  // When true, the refractivity is taken as it stands at the surface, and the run by hand passes
  // an elevation of zero instead of the terrain's mean.
  bool refractivity_at_surface;
  float frequency_mhz;
};

// Used by GoogleTest for its messages. The enumerations are cast to int because they have no
// stream output of their own here.
void PrintTo(const RecipeCase& c, std::ostream* os) {
  *os << "variant " << static_cast<int>(c.variant) << " climate " << static_cast<int>(c.climate)
      << " mode " << static_cast<int>(c.variability.mode) << " f " << c.frequency_mhz;
}

// Stricter than ==: it tells 0.0 from -0.0 and accepts two NaNs with equal bits. Any change in the
// order or precision of the arithmetic can make it fail.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class EngineRecipe : public ::testing::TestWithParam<RecipeCase> {};

// Computes one prediction twice, through vtprop::Path and with direct calls on a vt::Model, and
// compares the outcomes. A change in the library's order of steps, constants or unit conversions
// shows up here even when it is too small for a printed report.
TEST_P(EngineRecipe, EqualsTheEngineRunByHand) {
  const RecipeCase& c = GetParam();
  // 600 intervals give 601 points, and at 100 m spacing a path of 60 km.
  const std::vector<float> z = cases::rough_elevations(600);
  const float spacing = 100.0f;
  // Three times, two locations and two confidences, with different values in each list, so
  // mixed-up indices in the table give wrong losses. Passing deviates keeps the percentage
  // conversion out of this comparison.
  const std::vector<float> time = {1.28155f, 0.0f, -2.3f};
  const std::vector<float> location = {0.7f, -0.4f};
  const std::vector<float> confidence = {1.0f, -1.28155f};

  // Polarization, ground constants and refractivity stay at their defaults; the literals passed to
  // QVTPS below have to agree with those defaults.
  vtprop::SystemParameters system;
  system.frequency_mhz = c.frequency_mhz;
  system.refractivity_at_surface = c.refractivity_at_surface;
  system.climate = c.climate;
  system.variant = c.variant;
  const vtprop::Path path({z, spacing}, {10.0f, 20.0f});
  const vtprop::LinkResult r =
      path.predict(system, c.variability, vtprop::Levels::deviates(time),
                   vtprop::Levels::deviates(location), vtprop::Levels::deviates(confidence));

  // By hand: the engine's routines in their documented order on a new instance.
  std::vector<float> profile = {600.0f, spacing};
  // The engine reads one flat array: the number of intervals, the spacing in metres, then the
  // elevations. The first entry is 600, not the 601 points that follow.
  profile.insert(profile.end(), z.begin(), z.end());
  // A new model for each case, so nothing from an earlier run can enter the expected values.
  vt::Model m(c.variant == vtprop::Variant::linkpred ? vt::Variant::linkpred
                                                     : vt::Variant::standard);
  // Heights and the change level are set on the model before QVTPFL runs, since they are not among
  // its arguments.
  m.path.antenna_height[0] = 10.0f;
  m.path.antenna_height[1] = 20.0f;
  m.control.change_level = 5;
  float elevation = 0.0f;
  if (!c.refractivity_at_surface) {
    // The central 481 points (a tenth left out at each end), summed in order.
    float sum = 0.0f;
    // Both ends are included: 540 - 60 + 1 = 481 points. Single-precision sums depend on the
    // order, so the loop runs from the transmitter end and uses a float; a double or another order
    // could change the last bits.
    for (int k = 60; k <= 540; ++k) sum += z[static_cast<std::size_t>(k)];
    elevation = sum / 481.0f;
  }
  // Has to come before QVTPFL, which works on the same model. With refractivity given at the
  // surface, elevation is still 0 here.
  vt::QVTPS(m, c.frequency_mhz, elevation, 301.0f, 1, 15.0f, 0.005f);
  // Packs the mode and two switches into one number: the mode itself, plus 10 with location
  // variability off, plus 20 with situation variance off. Mobile mode with only the situation
  // variance off becomes mode + 20.
  const int code = static_cast<int>(c.variability.mode) +
                   (c.variability.location_variability_off ? 10 : 0) +
                   (c.variability.situation_variance_off ? 20 : 0);
  vt::QVTPFL(m, profile.data(), static_cast<int>(c.climate), code);
  // The textbook form 20 log10(2kd), with 20 / ln 10 = 8.68589 computed on the spot. It confirms
  // the value independently, within a tolerance, because the engine's rounded constant differs in
  // the last digits.
  const float free_space = 20.0f / std::log(10.0f) * std::log(2.0f * m.path.wave_number *
                                                                m.path.distance);
  EXPECT_NEAR(r.free_space_loss_db, free_space, 1e-4f);
  // The same formula with the engine's constant 8.6858902, which is what the exact comparison
  // needs. The loop below adds this value, not free_space.
  const float engine_free_space =
      8.6858902f * std::log(2.0f * m.path.wave_number * m.path.distance);
  EXPECT_TRUE(same_bits(r.free_space_loss_db, engine_free_space));

  // 3 x 2 x 2 = 12 losses. Fatal, so a table of the wrong size is not indexed.
  ASSERT_EQ(r.loss.loss_db.size(), time.size() * location.size() * confidence.size());
  for (std::size_t t = 0; t < time.size(); ++t) {
    for (std::size_t l = 0; l < location.size(); ++l) {
      for (std::size_t k = 0; k < confidence.size(); ++k) {
        // AVAR gives the attenuation relative to free space, so the free-space loss is added to
        // get the loss the library reports. The call order matches the nesting of the table: time,
        // location, confidence.
        const float expected = vt::AVAR(m, time[t], location[l], confidence[k]) + engine_free_space;
        EXPECT_TRUE(same_bits(r.loss.at(t, l, k), expected))
            << t << "," << l << "," << k << ": " << r.loss.at(t, l, k) << " vs " << expected;
      }
    }
  }
  EXPECT_TRUE(same_bits(r.reference_attenuation_db, m.path.reference_attenuation));
  EXPECT_TRUE(same_bits(r.distance_km, m.path.distance / 1000.0f));
  for (int j = 0; j < 2; ++j) {
    EXPECT_TRUE(same_bits(r.effective_height_m[j], m.path.effective_height[j]));
    // The engine keeps metres and radians, the result kilometres and milliradians. The conversion
    // must be this single division or multiplication in float to give equal bits.
    EXPECT_TRUE(same_bits(r.horizon_distance_km[j], m.path.horizon_distance[j] / 1000.0f));
    EXPECT_TRUE(same_bits(r.horizon_elevation_mrad[j], m.path.horizon_elevation[j] * 1000.0f));
  }
  EXPECT_TRUE(same_bits(r.terrain_irregularity_m, m.path.terrain_irregularity));
  EXPECT_TRUE(same_bits(r.surface_refractivity_n_units, m.path.surface_refractivity));
  // The engine stores a curvature and the result a radius factor, so the value is a quotient: a
  // smaller effective curvature gives a larger factor.
  EXPECT_TRUE(same_bits(r.earth_radius_factor, 1.57e-7f / m.path.effective_curvature));
  EXPECT_EQ(r.climate, c.climate);
  EXPECT_EQ(static_cast<int>(r.warning.level), m.path.error_code);
  // Compared only where the mean was computed above; otherwise elevation is just its initial zero.
  if (!c.refractivity_at_surface) {
    EXPECT_TRUE(same_bits(path.mean_elevation_m(), elevation));
  }
}

// The cases spread over both variants, four modes besides the preset variability, surface and
// reduced refractivity, and 20 to 3000 MHz, without running every combination.
INSTANTIATE_TEST_SUITE_P(
    Modes, EngineRecipe,
    ::testing::Values(
        RecipeCase{vtprop::Variant::standard, vtprop::Climate::continental_temperate,
                   {vtprop::StatisticsMode::broadcast, false, false}, false, 100.0f},
        RecipeCase{vtprop::Variant::linkpred, vtprop::Climate::continental_temperate,
                   vtprop::kLinkpredVariability, false, 100.0f},
        RecipeCase{vtprop::Variant::standard, vtprop::Climate::equatorial,
                   {vtprop::StatisticsMode::single_message, false, false}, true, 900.0f},
        RecipeCase{vtprop::Variant::standard, vtprop::Climate::desert,
                   {vtprop::StatisticsMode::mobile, false, true}, false, 3000.0f},
        RecipeCase{vtprop::Variant::linkpred, vtprop::Climate::maritime_temperate_over_sea,
                   {vtprop::StatisticsMode::accidental, false, false}, true, 20.0f}));

// ---------------------------------------------------------------------------------------
// Objects share nothing: another climate, variant or path never leaks into a prediction.

vtprop::LinkResult predict_on(const vtprop::Path& path, vtprop::Climate climate,
                              vtprop::Variant variant = vtprop::Variant::standard) {
  // Frequency, polarization and ground stay at their defaults, so two calls differ only in path,
  // climate and variant.
  vtprop::SystemParameters system;
  system.climate = climate;
  system.variant = variant;
  // Default variability and a table of 3 x 1 x 2 = 6 losses.
  return path.predict(system, {}, vtprop::Levels::percent({10.0f, 50.0f, 90.0f}),
                      vtprop::Levels::percent({50.0f}), vtprop::Levels::percent({50.0f, 90.0f}));
}

// Compares the losses and the reference attenuation by bits, then climate and warning. The other
// result fields are not looked at.
void expect_same(const vtprop::LinkResult& a, const vtprop::LinkResult& b) {
  // Leaves this helper before unequal tables are indexed. A fatal failure here does not stop the
  // calling test, which carries on with its next statement.
  ASSERT_EQ(a.loss.loss_db.size(), b.loss.loss_db.size());
  for (std::size_t i = 0; i < a.loss.loss_db.size(); ++i) {
    EXPECT_TRUE(same_bits(a.loss.loss_db[i], b.loss.loss_db[i])) << i;
  }
  EXPECT_TRUE(same_bits(a.reference_attenuation_db, b.reference_attenuation_db));
  EXPECT_EQ(a.climate, b.climate);
  EXPECT_EQ(a.warning, b.warning);
}

// Both paths have the same terrain and antennas, so a difference between them can come only from
// what was done with the object before.
TEST(FreshObjects, AnotherClimateOnTheSameOrAnotherPathLeavesNothingBehind) {
  const std::vector<float> z = cases::rough_elevations(300);
  const vtprop::Path first({z, 100.0f}, {10.0f, 20.0f});
  const vtprop::Path second({z, 100.0f}, {10.0f, 20.0f});

  const vtprop::LinkResult temperate = predict_on(first, vtprop::Climate::continental_temperate);
  // The climate must take effect on an object used before with another one ...
  const vtprop::LinkResult desert_reused = predict_on(first, vtprop::Climate::desert);
  // The second path has made no prediction yet and serves as the reference for the reused one.
  const vtprop::LinkResult desert_fresh = predict_on(second, vtprop::Climate::desert);
  EXPECT_EQ(desert_reused.climate, vtprop::Climate::desert);
  // Without this, a library that ignored the climate in its losses would still pass the equality
  // checks below.
  EXPECT_NE(desert_reused.loss.at(0, 0, 0), temperate.loss.at(0, 0, 0));
  expect_same(desert_reused, desert_fresh);
  // ... and the first climate comes back unchanged, after the other variant in between.
  predict_on(first, vtprop::Climate::equatorial, vtprop::Variant::linkpred);
  // Goes back to the first climate after desert and equatorial runs; the result from the very
  // first call is the yardstick.
  expect_same(predict_on(first, vtprop::Climate::continental_temperate), temperate);
  // A copy predicts what its original does.
  const vtprop::Path copy = first;
  expect_same(predict_on(copy, vtprop::Climate::continental_temperate), temperate);
}

TEST(FreshObjects, PathOwnsItsProfile) {
  std::vector<float> z = cases::rough_elevations(50);
  const vtprop::Path path(z, 200.0f, {10.0f, 20.0f});
  const vtprop::LinkResult before = predict_on(path, vtprop::Climate::continental_temperate);
  // Overwrites the caller's vector after the path was built. If the path still referred to it, the
  // second prediction would see flat ground at height zero.
  std::fill(z.begin(), z.end(), 0.0f);
  expect_same(predict_on(path, vtprop::Climate::continental_temperate), before);
  // 50 intervals x 200 m = 10 km, and 50 intervals have 51 points.
  EXPECT_FLOAT_EQ(path.distance_km(), 10.0f);
  EXPECT_EQ(path.profile().elevation_m.size(), 51u);
}

// ---------------------------------------------------------------------------------------
// Levels: percentages converted as QERFI(p / 100) in single precision.

TEST(Levels, PercentagesBecomeTheEnginesDeviates) {
  const vtprop::Levels levels = vtprop::Levels::percent({0.1f, 10.0f, 50.0f, 99.9f});
  ASSERT_EQ(levels.deviate_values.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    // The division by 100 has to stay in float: doing it in double could change the argument and
    // with it the last bits of the deviate.
    EXPECT_TRUE(same_bits(levels.deviate_values[i], vt::QERFI(levels.percent_values[i] / 100.0f)));
  }
  // 10 % of the time exceeded: the upper-tail deviate 1.2816 (normal tables).
  EXPECT_NEAR(levels.deviate_values[1], 1.2816f, 2e-3f);
  // The median has deviate zero; the tolerance allows for QERFI being an approximation.
  EXPECT_NEAR(levels.deviate_values[2], 0.0f, 1e-6f);
  // The sign runs against the percentage: +1.2816 belongs to 10 %, so -1.2816 has to come back as
  // 90 %.
  const vtprop::Levels back = vtprop::Levels::deviates({-1.2816f});
  EXPECT_NEAR(back.percent_values[0], 90.0f, 0.01f);
}

}  // namespace
