// A predictor making many links in a row gives, for each, what a one-shot predict_link
// gives on the same arguments, to the bit, whatever it predicted or refused before: the
// room it keeps between predictions never carries a value over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cases.hpp"
#include "vtprop/vtprop.hpp"

namespace {

using vtprop::Levels;
using vtprop::LinkResult;

// Compares the stored bits, so a NaN equals an identical NaN and 0.0f differs from -0.0f. Operator
// == would decide both the other way round.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The size check guards b[i] in the loop. A failed ASSERT leaves only this helper, so the caller
// goes on comparing its other fields.
void expect_same_floats(const std::vector<float>& a, const std::vector<float>& b, const char* what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(same_bits(a[i], b[i])) << what << "[" << i << "]";
}

// Every field of the two results, floats by their bits (a NaN loss included).
void expect_identical(const LinkResult& a, const LinkResult& b) {
  // The three counts are checked apart from the values because a list of 18 losses alone would not
  // tell 3 by 2 by 3 levels from 2 by 3 by 3.
  EXPECT_EQ(a.loss.time_count, b.loss.time_count);
  EXPECT_EQ(a.loss.location_count, b.loss.location_count);
  EXPECT_EQ(a.loss.confidence_count, b.loss.confidence_count);
  expect_same_floats(a.loss.loss_db, b.loss.loss_db, "loss_db");
  // Both arrays must list the same fields in the same order: the loop takes its length from the
  // first one and prints only the index. A failure at 4, for example, is
  // surface_refractivity_n_units.
  const float scalars_a[] = {
      a.free_space_loss_db,       a.reference_attenuation_db,     a.distance_km,
      a.terrain_irregularity_m,   a.surface_refractivity_n_units, a.earth_radius_factor,
      a.effective_earth_radius_km};
  const float scalars_b[] = {
      b.free_space_loss_db,       b.reference_attenuation_db,     b.distance_km,
      b.terrain_irregularity_m,   b.surface_refractivity_n_units, b.earth_radius_factor,
      b.effective_earth_radius_km};
  for (std::size_t i = 0; i < std::size(scalars_a); ++i)
    EXPECT_TRUE(same_bits(scalars_a[i], scalars_b[i])) << i;
  // Index 0 and index 1 are the two ends of the link, in the order the terminals were given.
  for (int j = 0; j < 2; ++j) {
    EXPECT_TRUE(same_bits(a.antenna_height_m[j], b.antenna_height_m[j]));
    EXPECT_TRUE(same_bits(a.effective_height_m[j], b.effective_height_m[j]));
    EXPECT_TRUE(same_bits(a.horizon_distance_km[j], b.horizon_distance_km[j]));
    EXPECT_TRUE(same_bits(a.horizon_elevation_mrad[j], b.horizon_elevation_mrad[j]));
  }
  EXPECT_EQ(a.climate, b.climate);
  EXPECT_EQ(a.path_type, b.path_type);
  EXPECT_EQ(a.dominant_mode, b.dominant_mode);
  EXPECT_EQ(a.warning, b.warning);
  // Must stop here on a mismatch, since the loop below indexes b by the size of a. Both lists are
  // printed as text because two differing counts would not say which cause is extra.
  ASSERT_EQ(a.warning_causes.size(), b.warning_causes.size())
      << vtprop::warning_causes_text(a.warning_causes) << " | "
      << vtprop::warning_causes_text(b.warning_causes);
  for (std::size_t i = 0; i < a.warning_causes.size(); ++i) {
    EXPECT_EQ(a.warning_causes[i].level, b.warning_causes[i].level);
    EXPECT_EQ(a.warning_causes[i].code, b.warning_causes[i].code);
    for (int k = 0; k < 3; ++k)
      EXPECT_TRUE(same_bits(a.warning_causes[i].values[k], b.warning_causes[i].values[k]));
  }
  // Once this holds, a missing budget in a means one missing in b too, so the early return skips
  // nothing and *b.budget below is valid.
  ASSERT_EQ(a.budget.has_value(), b.budget.has_value());
  if (!a.budget) return;
  const vtprop::BudgetResult& x = *a.budget;
  const vtprop::BudgetResult& y = *b.budget;
  // Same pairing by position as the scalars above: index 0 is the transmitter's gain and index 6
  // the EIRP.
  const float budget_a[] = {x.tx_gain_toward_rx_dbi,  x.rx_gain_toward_tx_dbi, x.tx_azimuth_to_rx_deg,
                            x.tx_elevation_to_rx_deg, x.rx_azimuth_to_tx_deg,  x.rx_elevation_to_tx_deg,
                            x.eirp_toward_rx_dbw};
  const float budget_b[] = {y.tx_gain_toward_rx_dbi,  y.rx_gain_toward_tx_dbi, y.tx_azimuth_to_rx_deg,
                            y.tx_elevation_to_rx_deg, y.rx_azimuth_to_tx_deg,  y.rx_elevation_to_tx_deg,
                            y.eirp_toward_rx_dbw};
  for (std::size_t i = 0; i < std::size(budget_a); ++i) EXPECT_TRUE(same_bits(budget_a[i], budget_b[i])) << i;
  // These lists are compared by size first, so entries left from an earlier, fuller budget would
  // show as a size difference even if the values in front agreed.
  expect_same_floats(x.rx_power_dbm, y.rx_power_dbm, "rx_power_dbm");
  expect_same_floats(x.field_dbuv_m, y.field_dbuv_m, "field_dbuv_m");
  expect_same_floats(x.margin_db, y.margin_db, "margin_db");
  expect_same_floats(x.availability_percent, y.availability_percent, "availability_percent");
  EXPECT_EQ(x.availability_limit, y.availability_limit);
  // Presence has to agree before either clearance is read; the block below tests only x.
  ASSERT_EQ(x.fresnel.has_value(), y.fresnel.has_value());
  if (x.fresnel) {
    EXPECT_TRUE(same_bits(x.fresnel->ratio, y.fresnel->ratio));
    EXPECT_TRUE(same_bits(x.fresnel->worst_km, y.fresnel->worst_km));
  }
}

// A budget with only its antennas; with a power; with a receiver too (and the Fresnel
// clearance); a receiver without a power, which every prediction refuses.
enum class Budget { none, angles_only, power, receiver, receiver_without_power };

// One prediction of the sequence: its profile, terminals, system, mode, levels and budget.
struct Step {
  // Labels the failures of the step and is the key that named() looks up, so it should be unique:
  // the lookup stops at the first match. The pointer is kept as it is, hence string literals.
  const char* name;
  vtprop::Profile profile;
  vtprop::Terminals terminals;
  vtprop::SystemParameters system;
  vtprop::Variability variability;
  Levels time, location, confidence;
  // With none, the overload without a budget argument is called, which is a different call from
  // passing a budget that is nearly empty.
  Budget budget = Budget::none;
};

vtprop::Profile given(std::vector<float> elevation_m, float spacing_m) {
  vtprop::Profile p;
  p.elevation_m = std::move(elevation_m);
  p.spacing_m = spacing_m;
  return p;
}

// There is one elevation more than there are intervals: 12 intervals at 30 m are 13 points over
// 360 m. The same seed and count give the same profile again, which lets steps differ in one
// argument only.
vtprop::Profile rough(int intervals, std::uint32_t seed, float spacing_m) {
  return given(cases::rough_elevations(intervals, seed), spacing_m);
}

vtprop::SystemParameters system_at(float frequency_mhz,
                                   vtprop::Climate climate = vtprop::Climate::continental_temperate,
                                   vtprop::Variant variant = vtprop::Variant::standard) {
  vtprop::SystemParameters s;
  s.frequency_mhz = frequency_mhz;
  s.climate = climate;
  s.variant = variant;
  return s;
}

// Builds up in stages and returns as soon as the kind has what it needs: antennas, then the power,
// then the receiver's sensitivity with the Fresnel request. The order of the early returns decides
// what each kind contains.
vtprop::LinkBudget budget_of(Budget kind) {
  vtprop::LinkBudget b;
  b.tx.pattern = vtprop::antenna::Pattern::parse(
      "sector:gain_dbi=15,h_beamwidth_deg=65,v_beamwidth_deg=7,electrical_tilt_deg=2");
  b.tx.pointing = {80.0, 2.0};
  // The two azimuths are 180 degrees apart, as for two ends facing each other.
  b.tx.azimuth_to_other_deg = 100.0;
  b.rx.azimuth_to_other_deg = 280.0;
  if (kind == Budget::angles_only) return b;
  // Only receiver_without_power skips this line, yet it still gets the sensitivity below. That
  // combination is the one meant to be refused.
  if (kind != Budget::receiver_without_power) b.power_dbw = 20.0;
  if (kind == Budget::power) return b;
  b.rx_sensitivity_dbm = -95.0f;
  b.fresnel = true;
  return b;
}

// The sequence: profiles long and short, level lists of several sizes, results with many
// warning causes and with none, budgets with and without their tables, and predictions
// every public check refuses, each next to ones it might leave something to.
std::vector<Step> sequence() {
  using M = vtprop::StatisticsMode;
  const vtprop::Variability broadcast{M::broadcast, false, false};
  const Levels three = Levels::percent({10.0f, 50.0f, 90.0f});
  const Levels one = Levels::percent({50.0f});
  // Feeds the many_causes step only: a low frequency, with a refractivity of 200 taken at the
  // surface instead of at sea level.
  vtprop::SystemParameters surface = system_at(10.0f);
  surface.refractivity_n_units = 200.0f;
  surface.refractivity_at_surface = true;
  // The NaN sits at index 12 of 41 elevations, away from both ends, so a check of the end points
  // alone would not find it.
  vtprop::Profile with_nan = rough(40, 7u, 100.0f);
  with_nan.elevation_m[12] = std::numeric_limits<float>::quiet_NaN();
  std::vector<Step> steps;
  // The profile is taken by value and moved into the step, while the level lists are copied, so
  // three and one can serve many steps.
  const auto add = [&](const char* name, vtprop::Profile profile, vtprop::Terminals terminals,
                       vtprop::SystemParameters system, vtprop::Variability variability, const Levels& time,
                       const Levels& location, const Levels& confidence, Budget budget = Budget::none) {
    steps.push_back(
        Step{name, std::move(profile), terminals, system, variability, time, location, confidence, budget});
  };
  // The large start: 601 elevations and 3 by 2 by 3 = 18 losses. The next step needs 13 elevations
  // and a single loss, so anything not cut back to size would show there.
  add("long_broadcast_three_by_two_by_three", rough(600, 1u, 90.0f), {30.0f, 10.0f}, system_at(600.0f),
      broadcast, three, Levels::percent({50.0f, 90.0f}), three);
  add("short_single_level", rough(12, 2u, 30.0f), {3.0f, 3.0f}, system_at(150.0f), {}, one, one, one);
  // Four points over 450 m, antennas at 0.2 m and 4000 m and deviates beyond 3 in size are chosen
  // to raise many warnings at once. The clean hop comes right after, where a cause carried over
  // would stand out.
  add("many_causes", given({0.0f, 5.0f, 2.0f, 9.0f}, 150.0f), {0.2f, 4000.0f}, surface, broadcast,
      Levels::deviates({3.5f}), Levels::deviates({-3.4f, 0.0f}), Levels::deviates({3.2f}));
  add("clean_hop", given(cases::kMicrowaveHopElevations, 500.0f), {40.0f, 35.0f}, system_at(4000.0f),
      vtprop::kLinkpredVariability, Levels::linkpred_defaults(), one, Levels::linkpred_defaults());
  add("refused_frequency", rough(200, 3u, 100.0f), {10.0f, 10.0f},
      system_at(std::numeric_limits<float>::quiet_NaN()), {}, one, one, one);
  add("troposcatter_linkpred_variant", given(cases::kTroposcatterElevations, 5000.0f), {30.0f, 30.0f},
      system_at(900.0f, vtprop::Climate::maritime_temperate_over_land, vtprop::Variant::linkpred),
      {M::single_message, false, true}, one, one, Levels::percent({5.0f, 50.0f, 95.0f, 99.0f}));
  // Levels of 3 by 1 by 2 give 6 losses, and the full budget fills the Fresnel clearance as well.
  // Later steps ask for less of the budget, or for none.
  add("budget_with_receiver", rough(300, 4u, 70.0f), {30.0f, 10.0f}, system_at(900.0f), {}, three, one,
      Levels::percent({50.0f, 90.0f}), Budget::receiver);
  add("refused_one_point", given({120.0f}, 100.0f), {10.0f, 10.0f}, system_at(600.0f), {}, one, one, one);
  add("budget_angles_only", rough(80, 5u, 100.0f), {20.0f, 5.0f}, system_at(1800.0f), {}, one, one, one,
      Budget::angles_only);
  // Repeats the profile, terminals and system of budget_angles_only, so the budget alone causes
  // the refusal.
  add("refused_budget_without_power", rough(80, 5u, 100.0f), {20.0f, 5.0f}, system_at(1800.0f), {}, one, one,
      one, Budget::receiver_without_power);
  add("budget_power", rough(250, 6u, 80.0f), {30.0f, 2.0f}, system_at(450.0f, vtprop::Climate::desert),
      broadcast, three, three, one, Budget::power);
  add("refused_nan_elevation", with_nan, {10.0f, 10.0f}, system_at(600.0f), {}, one, one, one);
  // Zero antenna heights are accepted, not refused, and lead to a loss that is not finite. This is
  // why results are compared by bits.
  add("masts_on_the_ground", rough(30, 8u, 100.0f), {0.0f, 0.0f}, system_at(300.0f), {}, three, one, one);
  add("refused_empty_levels", rough(30, 8u, 100.0f), {10.0f, 10.0f}, system_at(300.0f), {}, one, one,
      Levels::deviates({}));
  // Has the arguments of the first step again, now after budgets and refusals. In the reversed run
  // it comes first instead.
  add("no_budget_after_budgets", rough(600, 1u, 90.0f), {30.0f, 10.0f}, system_at(600.0f), broadcast, three,
      Levels::percent({50.0f, 90.0f}), three);
  return steps;
}

std::optional<vtprop::LinkBudget> budget_for(const Step& s) {
  if (s.budget == Budget::none) return std::nullopt;
  return budget_of(s.budget);
}

// The name must be in the sequence, as the search result is dereferenced without a check. The
// reference points into steps, so it must not be kept across the reversal.
const Step& named(const std::vector<Step>& steps, const std::string& name) {
  return *std::find_if(steps.begin(), steps.end(), [&](const Step& s) { return s.name == name; });
}

// Returns a result of its own, independent of any predictor, which makes it the reference for the
// reused one.
LinkResult one_shot(const Step& s) {
  const std::optional<vtprop::LinkBudget> b = budget_for(s);
  return b ? vtprop::predict_link(s.profile, s.terminals, s.system, s.variability, s.time, s.location,
                                  s.confidence, *b)
           : vtprop::predict_link(s.profile, s.terminals, s.system, s.variability, s.time, s.location,
                                  s.confidence);
}

// Hands back a reference, not a copy: the result belongs to the predictor, and the next successful
// prediction replaces it.
const LinkResult& reusing(vtprop::LinkPredictor& p, const Step& s) {
  const std::optional<vtprop::LinkBudget> b = budget_for(s);
  return b ? p.predict(s.profile.elevation_m, s.profile.spacing_m, s.terminals, s.system, s.variability,
                       s.time, s.location, s.confidence, *b)
           : p.predict(s.profile.elevation_m, s.profile.spacing_m, s.terminals, s.system, s.variability,
                       s.time, s.location, s.confidence);
}

// The whole sequence through one predictor, in the order given: each result the one-shot
// result, each refusal the one-shot refusal, leaving the result before it in place.
void run_through(const std::vector<Step>& steps) {
  vtprop::LinkPredictor predictor;
  // Two views are needed: after a refusal, comparing the predictor's result with itself would
  // prove nothing, so the separate copy records what it should still hold.
  const LinkResult* held = nullptr;  // the predictor's own result
  std::optional<LinkResult> last;    // a copy of it
  std::uint32_t last_bits = 0;
  std::size_t refused = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    std::optional<LinkResult> expected;
    std::optional<vtprop::Error> expected_error;
    // The one-shot call runs first and decides which branch the step takes. Only vtprop::Error
    // counts as a refusal; another exception would end the test.
    try {
      expected = one_shot(s);
    } catch (const vtprop::Error& e) {
      expected_error = e;
    }
    if (expected_error) {
      ++refused;
      try {
        reusing(predictor, s);
        // ADD_FAILURE does not return, so the remaining steps are still run.
        ADD_FAILURE() << "not refused: " << expected_error->what();
      } catch (const vtprop::Error& e) {
        EXPECT_EQ(e.status(), expected_error->status());
        EXPECT_EQ(e.argument(), expected_error->argument());
        EXPECT_STREQ(e.what(), expected_error->what());
      }
      // held and last are set together, so this test covers both. It is null only while no step
      // has succeeded; both orders used here begin with a step that does.
      if (held != nullptr) {
        expect_identical(*held, *last);
        EXPECT_EQ(predictor.warning_cause_bits(), last_bits);
      }
      continue;
    }
    held = &reusing(predictor, s);
    expect_identical(*held, *expected);
    // The predictor's bits are checked against bits worked out from the one-shot causes, not from
    // its own list.
    EXPECT_EQ(predictor.warning_cause_bits(), vtprop::warning_cause_bits(expected->warning_causes));
    // The move must follow the last use of expected. It stands in for a copy of *held, because the
    // two have just been compared bit for bit.
    last = std::move(expected);
    last_bits = predictor.warning_cause_bits();
  }
  // Without this count, a step that stopped being refused would go unnoticed: both ways of
  // predicting would accept it and agree.
  EXPECT_EQ(refused, 5u);  // the steps named "refused_" are refused
}

TEST(LinkPredictor, EachPredictionInARowIsTheOneShotPredictionToTheBit) {
  std::vector<Step> steps = sequence();
  // The sequence reaches what it is meant to: many causes, none, a loss that is not finite.
  EXPECT_GE(one_shot(named(steps, "many_causes")).warning_causes.size(), 5u);
  EXPECT_TRUE(one_shot(named(steps, "clean_hop")).warning_causes.empty());
  EXPECT_FALSE(std::isfinite(one_shot(named(steps, "masts_on_the_ground")).loss.at(0, 0, 0)));
  run_through(steps);
  // Each step also follows the ones it came before.
  std::reverse(steps.begin(), steps.end());
  // Reversal makes each neighbouring pair run the other way round, so the 13-point profile now
  // comes just before the 601-point one and room has to grow as well as shrink.
  run_through(steps);
}

}  // namespace
